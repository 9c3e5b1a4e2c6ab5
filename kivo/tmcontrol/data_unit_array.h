#pragma once
// One Pellix log record as a counted object: 49 units of two 32-bit words.

#include <atomic>
#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/core/guid.h"
#include "platform/core/types.h"

// {E6701738-EECA-4D8D-886F-D467DD6BB1C5}
inline constexpr IID IID_IDataUnitArray{
    0xE6701738, 0xEECA, 0x4D8D, {0x88, 0x6F, 0xD4, 0x67, 0xDD, 0x6B, 0xB1, 0xC5}};

inline constexpr std::uint32_t kDataUnitCount = 49;
inline constexpr std::uint32_t kDataUnitBytes = kDataUnitCount * 8;

struct DataUnit {
    std::uint32_t a;
    std::uint32_t b;
};
static_assert(sizeof(DataUnit) == 8);

class IDataUnitArray : public IUnknown {
public:
    virtual HRESULT Reset() = 0;
    // E_INVALIDARG for a null pointer or an index past 48.
    virtual HRESULT GetUnit(ULONG index, DataUnit* unit) = 0;
    virtual HRESULT GetData(DataUnit** units) = 0;
    // 392 bytes out of or into the array.
    virtual HRESULT CopyOut(void* destination) = 0;
    virtual HRESULT CopyIn(const void* source) = 0;
    virtual HRESULT CopyToArray(IDataUnitArray* other) = 0;
    virtual HRESULT CopyFromArray(IDataUnitArray* other) = 0;

protected:
    ~IDataUnitArray() = default;
};

TARN_DECLARE_IID(IDataUnitArray, IID_IDataUnitArray);

namespace kivo {

// Made with count 0: its maker adds the first reference. An array embedded in another object is
// never released through Release.
class CDataUnitArray final : public IDataUnitArray {
public:
    CDataUnitArray() = default;
    CDataUnitArray(const CDataUnitArray&) = delete;
    CDataUnitArray& operator=(const CDataUnitArray&) = delete;

    // IUnknown and IDataUnitArray, one identity; a successful query adds a reference.
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT Reset() override;
    HRESULT GetUnit(ULONG index, DataUnit* unit) override;
    HRESULT GetData(DataUnit** units) override;
    HRESULT CopyOut(void* destination) override;
    HRESULT CopyIn(const void* source) override;
    HRESULT CopyToArray(IDataUnitArray* other) override;
    HRESULT CopyFromArray(IDataUnitArray* other) override;

    DataUnit* Units() { return units_; }
    const DataUnit* Units() const { return units_; }

private:
    ~CDataUnitArray() = default;
    friend class CPellixLoggerUtilities;  // embeds one

    DataUnit units_[kDataUnitCount]{};
    std::atomic<ULONG> count_{0};
};

}  // namespace kivo
