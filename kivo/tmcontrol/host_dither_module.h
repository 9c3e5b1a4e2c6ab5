#pragma once
// A studio's output dither: per bus the word length, dither mode, noise type, filter type and
// dither option, kept host-side for reading back and mirrored into dsp's dither record in the
// kernel state, which the engine's dither routine reads each period inside the output patch gain.
// The module also keeps the studio's rate, which picks the rate-dependent coefficients.
//
// Host words are plain stores the engine reads without a lock; the routine clears its state when
// it sees the codes change. Each change ends with the kernel's update counter.

#include <cstdint>
#include <memory>
#include <mutex>

#include "dsp/kernel/dither.h"
#include "kivo/tmcontrol/host_dither_types.h"
#include "kivo/tmcontrol/host_kernel.h"
#include "kivo/tmcontrol/host_module_records.h"
#include "platform/com/unknown.h"
#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "kivo/tmcontrol/memory_allocator_interface.h"

namespace kivo {

// ---- interfaces -----------------------------------------------------------------------------

// Dither settings of a studio's buses. Setters take a bus index or -1 (0xFFFFFFFF) for every
// bus; readers of one bus answer S_FALSE for -1 without writing, E_FAIL for an index at or past
// the bus count, E_INVALIDARG for a null out pointer. Slots in declared order.
class ITarnDither : public IUnknown {
public:
    virtual HRESULT SetBusDither(ULONG wordLength, ULONG bus) = 0;
    virtual HRESULT SetDither(ULONG wordLength) = 0;
    virtual HRESULT GetBusDither(ULONG* wordLength, ULONG bus) = 0;
    virtual HRESULT GetDither(ULONG* wordLength) = 0;
    virtual HRESULT SetBusDitherMode(LONG mode, ULONG bus) = 0;
    virtual HRESULT SetDitherMode(LONG mode) = 0;
    virtual HRESULT GetBusDitherMode(LONG* mode, ULONG bus) = 0;
    virtual HRESULT GetDitherMode(LONG* mode) = 0;
    virtual HRESULT SetBusNoiseType(__tagTarnMTrDitherNoiseType type, ULONG bus) = 0;
    virtual HRESULT SetNoiseType(__tagTarnMTrDitherNoiseType type) = 0;
    virtual HRESULT GetBusNoiseType(__tagTarnMTrDitherNoiseType* type, ULONG bus) = 0;
    virtual HRESULT GetNoiseType(__tagTarnMTrDitherNoiseType* type) = 0;
    virtual HRESULT SetBusFilterType(__tagTarnMTrDitherFilterType type, ULONG bus) = 0;
    virtual HRESULT SetFilterType(__tagTarnMTrDitherFilterType type) = 0;
    virtual HRESULT GetBusFilterType(__tagTarnMTrDitherFilterType* type, ULONG bus) = 0;
    virtual HRESULT GetFilterType(__tagTarnMTrDitherFilterType* type) = 0;
    virtual HRESULT SetBusDitherOption(LONG option, ULONG bus) = 0;
    virtual HRESULT SetDitherOption(LONG option) = 0;
    virtual HRESULT GetBusDitherOption(LONG* option, ULONG bus) = 0;
    virtual HRESULT GetDitherOption(LONG* option) = 0;

protected:
    ~ITarnDither() = default;
};

class ITarnDitherEx : public ITarnDither {
public:
    // E_FAIL for a null pointer.
    virtual HRESULT GetBusCount(ULONG* count) = 0;

protected:
    ~ITarnDitherEx() = default;
};

// The bus that means every bus.
inline constexpr ULONG kAllBuses = 0xFFFFFFFFu;

// Word lengths the quantiser can take.
inline constexpr ULONG kMinDitherWordLength = 1;
inline constexpr ULONG kMaxDitherWordLength = 32;

// The coefficient tables and rate-dependent sets, by rate: below 64000 Hz or not.
struct DitherRateSets {
    float a[5];
    std::uint32_t order1;
    float taps1[9];
    std::uint32_t order2;
    float taps2[9];
};
const DitherRateSets& DitherSetsForRate(std::uint32_t rateHz);
// The nine error-feedback coefficients of a filter type at a rate; zeros for no filter and for
// any value that is no filter type.
void DitherCoefficients(LONG filterType, std::uint32_t rateHz, float (&out)[9]);

// ---- settings -------------------------------------------------------------------------------

// The settings object. Its storage exists between the module's Init and Uninit; before that the
// setters and readers answer E_FAIL and change nothing.
class CDither : public ITarnDitherEx {
public:
    HRESULT SetBusDither(ULONG wordLength, ULONG bus) override;
    HRESULT SetDither(ULONG wordLength) override;
    HRESULT GetBusDither(ULONG* wordLength, ULONG bus) override;
    HRESULT GetDither(ULONG* wordLength) override;
    HRESULT SetBusDitherMode(LONG mode, ULONG bus) override;
    HRESULT SetDitherMode(LONG mode) override;
    HRESULT GetBusDitherMode(LONG* mode, ULONG bus) override;
    HRESULT GetDitherMode(LONG* mode) override;
    HRESULT SetBusNoiseType(__tagTarnMTrDitherNoiseType type, ULONG bus) override;
    HRESULT SetNoiseType(__tagTarnMTrDitherNoiseType type) override;
    HRESULT GetBusNoiseType(__tagTarnMTrDitherNoiseType* type, ULONG bus) override;
    HRESULT GetNoiseType(__tagTarnMTrDitherNoiseType* type) override;
    HRESULT SetBusFilterType(__tagTarnMTrDitherFilterType type, ULONG bus) override;
    HRESULT SetFilterType(__tagTarnMTrDitherFilterType type) override;
    HRESULT GetBusFilterType(__tagTarnMTrDitherFilterType* type, ULONG bus) override;
    HRESULT GetFilterType(__tagTarnMTrDitherFilterType* type) override;
    HRESULT SetBusDitherOption(LONG option, ULONG bus) override;
    HRESULT SetDitherOption(LONG option) override;
    HRESULT GetBusDitherOption(LONG* option, ULONG bus) override;
    HRESULT GetDitherOption(LONG* option) override;
    HRESULT GetBusCount(ULONG* count) override;

    // 0; nothing without a record; 160 for a bus at or past the count (nothing written).
    std::int32_t EnableDither(ULONG bus, LONG enable);
    // 0 with the flag; 160 for a bus at or past the count or a null pointer; 41 before Init.
    std::int32_t IsDitherEnabled(ULONG bus, LONG* enabled);

protected:
    explicit CDither(const std::uint32_t* rateHz) : rateHz_(rateHz) {}
    ~CDither() = default;
    CDither(const CDither&) = delete;
    CDither& operator=(const CDither&) = delete;

    enum class Field { WordLength, Mode, Noise, Filter, Option };

    template <class T>
    HRESULT Read(Field field, T* out, ULONG bus);
    HRESULT Write(Field field, LONG value, ULONG bus);
    // Under lock_; E_FAIL without a record.
    HRESULT Set(Field field, LONG value, ULONG bus);
    HRESULT Get(Field field, LONG* out, ULONG bus);
    void WriteCoefficients(std::uint32_t bus);
    void WriteRateSets();
    void WriteEnabled(std::uint32_t bus, LONG enable);
    // Tells the engine something moved.
    virtual void Changed() = 0;

    // The engine's side: the record and its per-bus tables.
    struct EngineTables {
        dsp::DitherBusSettings* main = nullptr;
        dsp::DitherNoiseSettings* noise = nullptr;
        dsp::DitherFeedbackState* shaper = nullptr;
        std::uint32_t* optionCodes = nullptr;
        dsp::DitherFilterState* optionState = nullptr;
    };
    // The host's side, one entry a bus, as last set.
    struct HostArrays {
        std::unique_ptr<LONG[]> wordLength, mode, noise, filter, option, enabled;
    };

    std::mutex lock_;
    std::uint32_t handle_ = 0;
    dsp::DitherRecord* record_ = nullptr;
    std::uint32_t buses_ = 0;
    EngineTables engine_;
    HostArrays host_;
    const std::uint32_t* const rateHz_;
};

// ---- module ---------------------------------------------------------------------------------

class CHostDitherModule final : public CHostServiceModule,
                                public CDither,
                                public ITarnMemoryAllocator {
public:
    explicit CHostDitherModule(CHostKernel* kernel);
    ~CHostDitherModule() override;

    std::uint32_t GetKind() override { return kModuleDither; }
    // 0, also at once when the state has a dither record already; 8 when memory runs out
    // (nothing kept); 41 without a state or without the mixer's record and bus tables.
    std::int32_t Init(std::uint32_t routine) override;
    std::int32_t Uninit() override;

    // A tagTarnSamplingRate index. E_INVALIDARG for an index outside the table (rate and
    // coefficients kept); else the rate-dependent sets and every bus's coefficients follow.
    HRESULT SetSamplingRate(LONG rateIndex);
    std::uint32_t SamplingRateHz() const { return rate_; }
    // The buses below `value` are dithered. 0; 160 past the bus count; nothing before Init.
    std::int32_t SetBusPartition(std::uint32_t value);

    // The module lives as long as its studio's kernel: counts answer 1 and never end it.
    // IUnknown and the allocator share one identity; nothing else is answered.
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }

    // The kernel allocator's memory, as host addresses.
    HRESULT GetMappingOffset(LONG_PTR* pnOffset) override;
    HRESULT AllocMemory(ULONG uSize, void** ppMemory) override;
    HRESULT FreeMemory(void* pMemory) override;

    dsp::DitherRecord* Record() const { return record_; }
    std::uint32_t RecordHandle() const { return handle_; }

private:
    void Changed() override;
    void ReleaseStorage();

    std::uint32_t rate_ = 48000;
    CHostRecordBlocks blocks_;
};

}  // namespace kivo
