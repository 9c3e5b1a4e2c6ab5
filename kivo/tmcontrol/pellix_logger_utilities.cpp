/*
 * Drives a logger record whose control words the engine also uses, and keeps a host copy of the
 * newest interval. The constructor maps and zeroes the record, Configure takes the meter's format,
 * SetOption picks the units and StartLogging sets the origin and the enable word. UpdateLog then
 * copies the picked units, acknowledges the interval and converts the copy, which GetLogRecord
 * hands out. Configure belongs before SetOption, because a changed format clears the options. One
 * mutex guards the host state.
 */
#include "kivo/tmcontrol/pellix_logger_utilities.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "dsp/pellix/pellix_loudness.h"

namespace kivo {
namespace {

constexpr float kDbFloor = -144.5f;

// Acquire pairs with a release store of the same word, so whatever was written before that store
// is visible after this load. The const_cast only satisfies atomic_ref, which needs a non-const
// object; nothing is written.
template <class T>
T Load(const T& word) {
    return std::atomic_ref<T>(const_cast<T&>(word)).load(std::memory_order_acquire);
}
template <class T>
void Store(T& word, T value) {
    std::atomic_ref<T>(word).store(value, std::memory_order_release);
}

// The units an option fills in a logger of `channels` channels: first and count.
struct Units {
    std::uint32_t first;
    std::uint32_t count;
};
// Options 10 to 15 fill one unit per channel from fixed starts, options 0 to 9 and 16 to 18 a
// single unit. With 2 channels option 13 covers units 28 and 29, while option 16 stays at 34,
// after room for six channels.
Units UnitsOf(std::uint32_t option, std::uint32_t channels) {
    static constexpr std::uint32_t kFirst[] = {10, 16, 22, 28, 35, 42};
    if (option < 10) return {option, 1};
    if (option < 16) return {kFirst[option - 10], channels};
    return {option == 16 ? 34u : option == 17 ? 41u : 48u, 1};
}

// The meter switch an option's family turns on.
HRESULT SwitchMeter(CPellixUtilities& meter, std::uint32_t option, std::int32_t v) {
    if (option < 10) return meter.SetCorrelationLogEnable(v);
    switch (option) {
        case 10: return meter.SetPeakLogEnable(v);
        case 11: return meter.SetRmsLogEnable(v);
        case 12: return meter.SetTruePeakLogEnable(v);
        case 13: case 16: return meter.SetMomentaryLogEnable(v);
        case 14: case 17: return meter.SetShortTermLogEnable(v);
        // Options 15 and 18 land here.
        default: return meter.SetUserWindowLogEnable(v);
    }
}

// Scale is 10 for powers and 20 for amplitudes: 0.5 at 20 gives about -6.02 dB. Zero, negative and
// NaN inputs fail the comparison and give the floor, so log10 never sees them.
float Db(float value, float scale) {
    return value > 0.0f ? std::max(kDbFloor, scale * std::log10(value)) : kDbFloor;
}

float FloatOf(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
std::uint32_t BitsOf(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

}  // namespace

CPellixLoggerUtilities::CPellixLoggerUtilities(ITarnMemoryAllocator* allocator,
                                               std::uint32_t record, CPellixUtilities* meter)
    : allocator_(allocator), record_(record), meter_(meter) {
    if (allocator_ != nullptr) {
        allocator_->AddRef();
        LONG_PTR offset = 0;
        if (record != 0 && SUCCEEDED(allocator_->GetMappingOffset(&offset))) {
            const std::intptr_t host = static_cast<std::intptr_t>(record) + offset;
            // A misaligned address leaves logger_ null; SetOption then changes nothing, and
            // starting, stopping and updating return E_FAIL.
            if (host % alignof(dsp::PellixLogger) == 0)
                logger_ = reinterpret_cast<dsp::PellixLogger*>(host);
        }
    }
    Clear();
}

CPellixLoggerUtilities::~CPellixLoggerUtilities() {
    if (allocator_ != nullptr) allocator_->Release();
}

// The caller holds lock_, which is not recursive, so locked methods must use this and not Clear.
// Zeroing makes both interval counters equal, so UpdateLog finds nothing new until the next
// publication.
void CPellixLoggerUtilities::ClearLocked() {
    if (logger_ != nullptr) std::memset(static_cast<void*>(logger_), 0, sizeof(*logger_));
    for (bool& o : options_) o = false;
    units_.Reset();
    time_ = CTimeValue::Invalid;
}

void CPellixLoggerUtilities::Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    ClearLocked();
}

HRESULT CPellixLoggerUtilities::Configure(std::uint32_t interval) {
    std::lock_guard<std::mutex> hold(lock_);
    std::uint32_t channels = 0, block = 0, rate = 0;
    const bool known = meter_ != nullptr && SUCCEEDED(meter_->GetChannelCount(&channels)) &&
                       SUCCEEDED(meter_->GetBlockLength(&block)) &&
                       SUCCEEDED(meter_->GetSamplingRate(&rate));
    if (!known || interval == 0 || interval > INT32_MAX) {
        ClearLocked();
        // Forgetting the format keeps a later valid call from matching the old one and returning
        // early.
        channels_ = block_ = rate_ = 0;
        return E_INVALIDARG;
    }
    // An unchanged format leaves the options and the last record alone.
    if (channels == channels_ && block == block_ && rate == rate_) return S_OK;
    ClearLocked();
    channels_ = channels;
    block_ = block;
    rate_ = rate;
    if (logger_ != nullptr) Store(logger_->intervalLength, static_cast<std::int32_t>(interval));
    return S_OK;
}

HRESULT CPellixLoggerUtilities::SetOption(std::uint32_t option, bool flag) {
    if (option >= kPellixLoggerOptions) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(lock_);
    if (logger_ == nullptr || options_[option] == flag) return S_OK;
    options_[option] = flag;
    if (meter_ != nullptr) SwitchMeter(*meter_, option, flag ? 1 : 0);
    const std::uint32_t word = flag ? 1u : 0u;
    if (Load(logger_->groupEnables[option]) != word) {
        Store(logger_->groupEnables[option], word);
        // The change count moves after the enable word, so a reader that acquires the new count
        // also sees the new setting.
        Store(logger_->groupChanges[option], Load(logger_->groupChanges[option]) + 1);
    }
    return S_OK;
}

bool CPellixLoggerUtilities::Option(std::uint32_t option) const {
    std::lock_guard<std::mutex> hold(lock_);
    return option < kPellixLoggerOptions && options_[option];
}

HRESULT CPellixLoggerUtilities::StartLogging(std::int64_t position) {
    std::lock_guard<std::mutex> hold(lock_);
    if (logger_ == nullptr) return E_FAIL;
    Store(logger_->origin, position);
    // Enable goes last: whoever acquires it as 1 also sees the origin stored above.
    Store(logger_->enable, 1u);
    return S_OK;
}

HRESULT CPellixLoggerUtilities::StopLogging() {
    std::lock_guard<std::mutex> hold(lock_);
    if (logger_ == nullptr) return E_FAIL;
    Store(logger_->enable, 0u);
    return S_OK;
}

HRESULT CPellixLoggerUtilities::UpdateLog() {
    std::lock_guard<std::mutex> hold(lock_);
    if (logger_ == nullptr) return E_FAIL;
    dsp::PellixLogger& l = *logger_;
    const std::uint32_t published = Load(l.intervalCounter);
    const std::uint32_t taken = Load(l.acknowledged);
    if (published == taken || Load(l.newInterval) == 0) {
        Store(l.acknowledged, published);
        return S_FALSE;
    }
    // The engine writes nothing of the published record until it is acknowledged.
    DataUnit* out = units_.Units();
    // Units of options that are off are not touched and keep their earlier contents.
    for (std::uint32_t o = 0; o < kPellixLoggerOptions; ++o) {
        if (!options_[o]) continue;
        const Units u = UnitsOf(o, channels_);
        for (std::uint32_t i = u.first; i < u.first + u.count && i < kDataUnitCount; ++i) {
            std::memcpy(&out[i], &l.published[i], sizeof(DataUnit));
        }
    }
    const std::int64_t position = Load(l.publishedStart);
    const LONGLONG ticksPerSample =
        PellixMeterRateSupported(rate_) ? CTimeValue::kTicksPerSecond / rate_ : 0;
    // An invalid time, as for an unsupported rate, makes GetLogRecord fail.
    time_ = ticksPerSample != 0 ? CTimeValue(position * ticksPerSample) : CTimeValue::Invalid;
    // Must follow the copying above, since it lets the engine overwrite the record; the
    // conversions below work on the host's copy.
    Store(l.acknowledged, published);

    const auto convert = [&](std::uint32_t option, auto&& f, bool both) {
        if (!options_[option]) return;
        const Units u = UnitsOf(option, channels_);
        for (std::uint32_t i = u.first; i < u.first + u.count && i < kDataUnitCount; ++i) {
            out[i].a = BitsOf(f(FloatOf(out[i].a)));
            if (both) out[i].b = BitsOf(f(FloatOf(out[i].b)));
        }
    };
    // RMS arrives as a power, true peak as an amplitude. Options 0 to 10 keep their published
    // bits.
    convert(11, [](float v) { return Db(v, 10.0f); }, false);
    convert(12, [](float v) { return Db(v, 20.0f); }, false);
    for (std::uint32_t w = 0; w < 3; ++w) {
        const std::uint32_t windowBlocks = Load(l.windowPeriodCopies[w]);
        // Window length in samples, which turns a summed power into a mean: 256-sample blocks
        // times 300 is 76800, so a sum of 768 becomes 0.01. A zero length gives the loudness floor
        // instead of a division by zero.
        const double length = static_cast<double>(block_) * windowBlocks;
        const auto lufs = [length](float v) {
            return length > 0 ? dsp::PowerToLoudness(static_cast<float>(v / length))
                              : dsp::kLoudnessFloor;
        };
        convert(13 + w, lufs, true);
        convert(16 + w, lufs, true);
    }
    return S_OK;
}

HRESULT CPellixLoggerUtilities::GetLogRecord(IDataUnitArray* array, LONGLONG* time) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (time_.GetTicks() == CTimeValue::Invalid.GetTicks()) return E_FAIL;
    if (array != nullptr) {
        // Copying comes first, so a failure leaves the caller's time unwritten.
        const HRESULT hr = array->CopyIn(units_.Units());
        if (FAILED(hr)) return hr;
    }
    if (time != nullptr) *time = time_.GetTicks();
    return S_OK;
}

}  // namespace kivo
