#pragma once
// The host side of one Pellix meter's logger: its options (each also switching the measurement
// it needs in the meter), start and stop, and taking the engine's published interval records
// into a data-unit array in dB, LUFS and a tick time. The engine side is dsp::PellixLoggerStep.

#include <cstdint>
#include <mutex>

#include "dsp/pellix/pellix_records.h"
#include "kivo/tmcontrol/data_unit_array.h"
#include "kivo/tmcontrol/memory_allocator_interface.h"
#include "kivo/tmcontrol/pellix_utilities.h"
#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "vncommon/time/audio_format.h"
#include "vncommon/time/time_value.h"

namespace kivo {

inline constexpr std::uint32_t kPellixLoggerOptions = 19;
// The logger interval at a rate: 7200 samples times its rate family; 0 for a rate of none.
constexpr std::uint32_t PellixLogInterval(std::uint32_t rateHz) {
    return 7200 * vncommon::RateFactorOfHz(rateHz).value_or(0);
}

class CPellixLoggerUtilities {
public:
    // `record`: engine address of the logger record. Holds a reference on `allocator`.
    CPellixLoggerUtilities(ITarnMemoryAllocator* allocator, std::uint32_t record,
                           CPellixUtilities* meter);
    virtual ~CPellixLoggerUtilities();
    CPellixLoggerUtilities(const CPellixLoggerUtilities&) = delete;
    CPellixLoggerUtilities& operator=(const CPellixLoggerUtilities&) = delete;

    void Clear();
    // Takes the meter's channel count, block and rate; E_INVALIDARG (cleared) without them or
    // for an interval of 0.
    HRESULT Configure(std::uint32_t interval);
    // Options 0..18, flag 0 or 1. E_INVALIDARG past 18.
    HRESULT SetOption(std::uint32_t option, bool flag);
    bool Option(std::uint32_t option) const;
    HRESULT StartLogging(std::int64_t position);
    HRESULT StopLogging();
    // 0 with a new record taken, 1 when none was published, E_FAIL without a record.
    HRESULT UpdateLog();
    // E_FAIL while no record was taken; either output may be null.
    HRESULT GetLogRecord(IDataUnitArray* array, LONGLONG* time) const;

    dsp::PellixLogger* Record() const { return logger_; }
    const CDataUnitArray& LastRecord() const { return units_; }

private:
    void ClearLocked();

    mutable std::mutex lock_;
    ITarnMemoryAllocator* allocator_ = nullptr;
    std::uint32_t record_ = 0;
    dsp::PellixLogger* logger_ = nullptr;
    CPellixUtilities* meter_ = nullptr;
    bool options_[kPellixLoggerOptions]{};
    CDataUnitArray units_;
    CTimeValue time_ = CTimeValue::Invalid;
    std::uint32_t channels_ = 0, block_ = 0, rate_ = 0;
};

}  // namespace kivo
