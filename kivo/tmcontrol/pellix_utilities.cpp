/*
 * Keeps the settings of an audio meter in params_ and mirrors them into the words of a
 * PellixMeterBlock in mapped memory. A setter checks its value, stores it in params_, then
 * rewrites the mirror word through Publish, which marks and advances the change counter of the
 * field's group. The kFields table ties a parameter index to its mirror, counter and kind of
 * check. Configure supplies the format and lays the storage out, after which the whole of params_
 * is applied again. Resets signal by moving counters in the block. Methods ending in Locked expect
 * the caller to hold lock_.
 */
#include "kivo/tmcontrol/pellix_utilities.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "dsp/pellix/pellix_setup.h"

namespace kivo {
namespace {

using dsp::PellixMeterBlock;

// Selects the check SetFieldLocked applies. Flag takes any integer, Hold takes -1 and up, Window
// takes 0 to MaxUserWindowBlocks, Release takes 0 up to but not including 1, Unit takes above 0 up
// to 1, RmsWindow takes 0.05 to 1, and Gate is clamped instead of refused.
enum class Kind { Flag, Hold, Window, Release, Unit, RmsWindow, Gate };

// One row of kFields. Both offsets are in bytes from the start of the block and are handed to
// Word, so they must name 4-byte words.
struct Field {
    Kind kind;
    std::uint16_t mirror;   // byte offset of the word that mirrors the field
    std::uint16_t counter;  // byte offset of its change counter
};

// Counters of the groups.
constexpr std::size_t kScopeChange = offsetof(PellixMeterBlock, peakChange);
constexpr std::size_t kCorrelationChange = offsetof(PellixMeterBlock, correlationChange);
constexpr std::size_t kRmsChange = offsetof(PellixMeterBlock, rmsChange);
// Mind the crossed names: the peak settings here belong to the block's qp group, while the block's
// own peak members are counted by kScopeChange.
constexpr std::size_t kPeakChange = offsetof(PellixMeterBlock, qpChange);
constexpr std::size_t kTruePeakChange = offsetof(PellixMeterBlock, tpChange);
constexpr std::size_t kLoudnessChange = offsetof(PellixMeterBlock, loudnessChange);
constexpr std::size_t kPausedWord = offsetof(PellixMeterBlock, paused);

#define KIVO_MIRROR(member) static_cast<std::uint16_t>(offsetof(PellixMeterBlock, member))

// A row's position is the parameter index and also the word position of the field in
// PellixMeterParams. Moving a row means changing the setter indices, the 5 to 7 range in
// ApplyLocked and the special cases for 27 to 32 in SetFieldLocked along with it.
constexpr Field kFields[kPellixParamCount] = {
    {Kind::Flag, KIVO_MIRROR(correlationEnable), kCorrelationChange},        // 0
    {Kind::Flag, KIVO_MIRROR(correlationLogEnable), kCorrelationChange},     // 1
    {Kind::Flag, KIVO_MIRROR(peakEnable), kScopeChange},                     // 2
    {Kind::Flag, KIVO_MIRROR(qpEnable), kPeakChange},                        // 3
    {Kind::Flag, KIVO_MIRROR(qpLogEnable), kPeakChange},                     // 4
    {Kind::Release, KIVO_MIRROR(qpDecay), kPeakChange},                      // 5
    {Kind::Unit, KIVO_MIRROR(qpAttack), kPeakChange},                        // 6
    {Kind::Unit, KIVO_MIRROR(qpSmoothing), kPeakChange},                     // 7
    {Kind::Hold, KIVO_MIRROR(qpHoldSamples), kPeakChange},                   // 8
    {Kind::Flag, KIVO_MIRROR(rmsEnable), kRmsChange},                        // 9
    {Kind::Flag, KIVO_MIRROR(rmsLogEnable), kRmsChange},                     // 10
    {Kind::Release, KIVO_MIRROR(rmsRelease), kRmsChange},                    // 11
    {Kind::RmsWindow, KIVO_MIRROR(rmsWindowSeconds), kRmsChange},            // 12
    {Kind::Hold, KIVO_MIRROR(rmsHoldSamples), kRmsChange},                   // 13
    {Kind::Flag, KIVO_MIRROR(tpLogEnable), kTruePeakChange},                 // 14
    {Kind::Flag, KIVO_MIRROR(tpEnable), kTruePeakChange},                    // 15
    {Kind::Release, KIVO_MIRROR(tpRelease), kTruePeakChange},                // 16
    {Kind::Hold, KIVO_MIRROR(tpHoldSamples), kTruePeakChange},               // 17
    {Kind::Flag, KIVO_MIRROR(momentaryEnable), kLoudnessChange},             // 18
    {Kind::Flag, KIVO_MIRROR(shortTermEnable), kLoudnessChange},             // 19
    {Kind::Flag, KIVO_MIRROR(thirdEnable), kLoudnessChange},                 // 20
    {Kind::Flag, KIVO_MIRROR(momentaryLogEnable), kLoudnessChange},          // 21
    {Kind::Flag, KIVO_MIRROR(shortTermLogEnable), kLoudnessChange},          // 22
    {Kind::Flag, KIVO_MIRROR(thirdLogEnable), kLoudnessChange},              // 23
    {Kind::Gate, KIVO_MIRROR(relativeGateFactor), kLoudnessChange},          // 24
    {Kind::Window, KIVO_MIRROR(thirdWindowPeriods), kLoudnessChange},        // 25
    {Kind::Hold, KIVO_MIRROR(loudnessHoldSamples), kLoudnessChange},         // 26
    {Kind::Flag, KIVO_MIRROR(momentaryIntegrationEnable), kLoudnessChange},  // 27
    {Kind::Flag, KIVO_MIRROR(shortTermIntegrationEnable), kLoudnessChange},  // 28
    {Kind::Flag, KIVO_MIRROR(momentaryMaximumEnable), kLoudnessChange},      // 29
    {Kind::Flag, KIVO_MIRROR(shortTermMaximumEnable), kLoudnessChange},      // 30
    {Kind::Flag, KIVO_MIRROR(tpMaximumEnable), kTruePeakChange},             // 31
    {Kind::Flag, KIVO_MIRROR(paused), kLoudnessChange},                      // 32 (and 108)
};
#undef KIVO_MIRROR

// The words the host reads back as the meter record's fixed offsets.
static_assert(offsetof(PellixMeterBlock, peakChange) == 8);
static_assert(offsetof(PellixMeterBlock, correlationLogEnable) == 20);
static_assert(offsetof(PellixMeterBlock, rmsLogEnable) == 36);
static_assert(offsetof(PellixMeterBlock, rmsChange) == 44);
static_assert(offsetof(PellixMeterBlock, rmsRelease) == 48);
static_assert(offsetof(PellixMeterBlock, rmsHoldSamples) == 52);
static_assert(offsetof(PellixMeterBlock, qpLogEnable) == 68);
static_assert(offsetof(PellixMeterBlock, qpAttack) == 76);
static_assert(offsetof(PellixMeterBlock, qpSmoothing) == 80);
static_assert(offsetof(PellixMeterBlock, qpHoldSamples) == 88);
static_assert(offsetof(PellixMeterBlock, tpLogEnable) == 104);
static_assert(offsetof(PellixMeterBlock, tpHoldSamples) == 116);
static_assert(offsetof(PellixMeterBlock, tpHoldReset) == 120);
static_assert(offsetof(PellixMeterBlock, tpMaximumEnable) == 124);
static_assert(offsetof(PellixMeterBlock, shortTermEnable) == 136);
static_assert(offsetof(PellixMeterBlock, thirdEnable) == 140);
static_assert(offsetof(PellixMeterBlock, momentaryLogEnable) == 144);
static_assert(offsetof(PellixMeterBlock, shortTermLogEnable) == 148);
static_assert(offsetof(PellixMeterBlock, thirdLogEnable) == 152);
static_assert(offsetof(PellixMeterBlock, loudnessHoldReset) == 172);
static_assert(offsetof(PellixMeterBlock, shortTermIntegrationEnable) == 184);
static_assert(offsetof(PellixMeterBlock, shortTermMaximumEnable) == 192);
static_assert(offsetof(PellixMeterBlock, momentaryMaximumReset) == 200);

constexpr std::uint32_t kMeterRates[] = {44100,  48000,  88200,  96000,
                                         176400, 192000, 352800, 384000};
constexpr float kGateFloor = -144.5f;

// A new float kind has to be listed here. Otherwise SetFieldLocked would treat its bit pattern as
// an integer and skip the NaN and range checks.
bool IsFloat(Kind k) {
    return k == Kind::Release || k == Kind::Unit || k == Kind::RmsWindow || k == Kind::Gate;
}

// Settings travel as raw 32-bit patterns, so one path serves integers and floats. 1.0f becomes
// 0x3F800000 and -1 becomes 0xFFFFFFFF.
std::uint32_t Bits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}
std::uint32_t Bits(std::int32_t i) {
    return static_cast<std::uint32_t>(i);
}

}  // namespace

// Attack and smoothing must be above 0 and the RMS window at least 0.05, so zeros there would be
// refused when these values are applied. The meter starts out paused.
PellixMeterParams PellixMeterParams::Initial() {
    PellixMeterParams p{};
    p.PeakAttack = 1.0f;
    p.PeakSmoothing = 1.0f;
    p.RmsWindow = 0.05f;
    p.RelativeGate = 9.0f;
    p.UserWindowBlocks = 1;
    p.Paused = 1;
    return p;
}

// Zero is not in the table, so callers that test rate_ with this also turn away an object that has
// no format set.
bool PellixMeterRateSupported(std::uint32_t rate) {
    for (const std::uint32_t r : kMeterRates) {
        if (r == rate) return true;
    }
    return false;
}

// Gives the factor that, applied once per block, shrinks a value to 10^-blocksPerTime over the
// given seconds. With 1 s, 48000 Hz, blocks of 480 and blocksPerTime 1, the result is 10^-0.01,
// about 0.977, and 100 such blocks multiply to 0.1. The output is written only on success.
HRESULT PellixDecayFromSeconds(double seconds, std::uint32_t rate, std::uint32_t block,
                               double blocksPerTime, float& out) {
    if (std::isnan(seconds) || seconds < 0.0) return E_INVALIDARG;
    // Zero seconds means an instant drop, and would divide by zero below. Answering it before the
    // rate check lets it work with no format set.
    if (seconds == 0.0) {
        out = 0.0f;
        return S_OK;
    }
    if (rate == 0 || block == 0) return E_FAIL;
    out = static_cast<float>(
        std::pow(10.0, -blocksPerTime * static_cast<double>(block) / (seconds * rate)));
    return S_OK;
}

// Converts a hold time to whole samples, cutting off the fraction: 1.5 s at 48000 Hz gives 72000,
// and a positive time shorter than one sample gives 0. The values -1 and 0 pass through unchanged
// and need no rate.
HRESULT PellixHoldFromSeconds(double seconds, std::uint32_t rate, std::int32_t& out) {
    if (seconds == -1.0 || seconds == 0.0) {
        out = static_cast<std::int32_t>(seconds);
        return S_OK;
    }
    if (!(seconds > 0.0)) return E_INVALIDARG;  // NaN and other negatives
    if (rate == 0) return E_FAIL;
    // A count past 31 bits would wrap to a negative one and read as "hold until reset".
    const double samples = std::trunc(seconds * rate);
    // The limit is exact as a double, so whatever passes fits the cast. At 48000 Hz it falls near
    // 44739 s, and infinity is refused here too.
    if (!(samples <= static_cast<double>(std::numeric_limits<std::int32_t>::max()))) {
        return E_INVALIDARG;
    }
    out = static_cast<std::int32_t>(samples);
    return S_OK;
}

// Clamps the gate to -144.5 to 0 dB and derives the power ratio from it, so -10 dB yields 0.1. At
// or below the floor the ratio is exactly 0 instead of a tiny remainder. NaN would fall through to
// the last branch, so the caller must reject it first.
void PellixRelativeGate(float db, float& stored, float& factor) {
    if (db <= kGateFloor) {
        stored = kGateFloor;
        factor = 0.0f;
    } else if (db >= 0.0f) {
        stored = 0.0f;
        factor = 1.0f;
    } else {
        stored = db;
        factor = static_cast<float>(std::pow(10.0, static_cast<double>(db) / 10.0));
    }
}

// ---- the block's words ----------------------------------------------------------------------

namespace {

// Views a block word as an atomic without changing the block's type. The word must be suitably
// aligned, which is why the constructor refuses a misaligned host address.
std::atomic_ref<std::uint32_t> Word(PellixMeterBlock* block, std::size_t offset) {
    return std::atomic_ref<std::uint32_t>(
        *reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::byte*>(block) + offset));
}

// Rewrites a group under its counters: marked while `write` runs, then one further.
template <class Write>
void Publish(PellixMeterBlock* block, std::initializer_list<std::size_t> counters, Write write) {
    // Room for two counters, the most a caller passes; a third would write past the array.
    std::uint32_t old[2] = {};
    std::size_t i = 0;
    for (const std::size_t c : counters) {
        old[i] = Word(block, c).load(std::memory_order_relaxed) & ~kPellixPublishing;
        Word(block, c).store(old[i] | kPellixPublishing, std::memory_order_relaxed);
        ++i;
    }
    // Keeps the marks ahead of the relaxed stores made by write. Without the fence a reader could
    // see a new field while the counter still looked unmarked and unchanged.
    std::atomic_thread_fence(std::memory_order_release);
    write();
    i = 0;
    for (const std::size_t c : counters) {
        // The release store puts the new fields before the new count, so a reader that acquires
        // the count sees them whole. Masking again keeps the mark clear even if the increment
        // carries into it.
        Word(block, c).store((old[i] + 1) & ~kPellixPublishing, std::memory_order_release);
        ++i;
    }
}

// Relaxed is enough only because the callers run inside Publish, whose fence and final release
// store supply the ordering.
void Store(PellixMeterBlock* block, std::size_t offset, std::uint32_t bits) {
    Word(block, offset).store(bits, std::memory_order_relaxed);
}

// The load and the store are separate steps, so two writers at once could lose a count. Callers
// hold lock_ to prevent that.
void Bump(PellixMeterBlock* block, std::size_t counter) {
    auto word = Word(block, counter);
    word.store(word.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

}  // namespace

// ---- object ---------------------------------------------------------------------------------

CPellixUtilities::CPellixUtilities(ITarnMemoryAllocator* allocator, std::uint32_t record)
    : record_(record), params_(PellixMeterParams::Initial()) {
    LONG_PTR offset = 0;
    bool mapped = false;
    if (allocator != nullptr) {
        allocator->AddRef();
        mapped = SUCCEEDED(allocator->GetMappingOffset(&offset));
        if (!mapped) offset = 0;
    }
    memory_ = CTarnAllocatorList(allocator, offset);
    if (mapped && record != 0) {
        const std::intptr_t host = static_cast<std::intptr_t>(record) + offset;
        if (host % alignof(PellixMeterBlock) == 0) {
            block_ = reinterpret_cast<PellixMeterBlock*>(host);
        }
    }
}

// The storage has to go first, because releasing it works through memory_, which still uses the
// allocator whose reference is dropped afterwards.
CPellixUtilities::~CPellixUtilities() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        ReleaseStorageLocked();
    }
    if (memory_.Allocator() != nullptr) memory_.Allocator()->Release();
}

// Runs when the block is laid out anew and when the integration is reset, so the counts held in
// this object start over together with those in the block.
void CPellixUtilities::ClearHistograms() {
    momentaryHistogram_.fill(0);
    shortTermHistogram_.fill(0);
}

// Also forgets the format, so a caller that wants to lay the block out again must save or set
// rate_, blockLength_ and channels_ itself. params_ is left alone and survives into the next
// layout.
void CPellixUtilities::ReleaseStorageLocked() {
    if (laidOut_) dsp::ReleasePellixMeter(memory_, record_);
    laidOut_ = false;
    readings_ = PellixReadings();
    rate_ = 0;
    blockLength_ = 0;
    channels_ = 0;
}

// At 48000 Hz with blocks of 480 the limit is 1001. While no format is set there is nothing to
// measure against, so any non-negative count is let through, and it is checked again when
// Configure applies params_.
std::uint32_t CPellixUtilities::MaxUserWindowBlocks() const {
    if (rate_ == 0 || blockLength_ == 0) return static_cast<std::uint32_t>(INT32_MAX);
    // The engine's ring holds rate x 10 / block + 2 blocks and measures one fewer.
    return static_cast<std::uint32_t>(std::uint64_t{rate_} * 10 / blockLength_ + 1);
}

HRESULT CPellixUtilities::Configure(std::uint32_t rate, std::uint32_t block,
                                    std::uint32_t channels) {
    std::lock_guard<std::mutex> hold(lock_);
    if (memory_.Allocator() == nullptr || record_ == 0 || block_ == nullptr) return E_FAIL;
    if (rate == 0 || block == 0 || channels == 0) return E_INVALIDARG;
    // Asking for the current format again is a no-op, so running measurements are not lost.
    if (laidOut_ && rate == rate_ && block == blockLength_ && channels == channels_) return S_OK;
    // The old storage goes before the new format is judged, so an unsupported rate or channel
    // count leaves the object with no layout. Zero arguments are refused earlier and leave the old
    // layout in place.
    ReleaseStorageLocked();
    if (!PellixMeterRateSupported(rate) ||
        (channels != dsp::kPellixStereoChannels && channels != dsp::kPellixSurroundChannels)) {
        return E_FAIL;
    }
    rate_ = rate;
    blockLength_ = block;
    channels_ = channels;
    return RestartLocked();
}

HRESULT CPellixUtilities::Restart() {
    std::lock_guard<std::mutex> hold(lock_);
    return RestartLocked();
}

// Lays the block out again in the current format and applies params_. If the setup call fails, the
// format stays cleared and a later Restart fails until Configure supplies one. If only a parameter
// is refused, the failure is returned but the block stays laid out.
HRESULT CPellixUtilities::RestartLocked() {
    if (block_ == nullptr || blockLength_ == 0 || channels_ == 0 ||
        !PellixMeterRateSupported(rate_)) {
        return E_FAIL;
    }
    // Laying the block out afresh zeroes every measurement and counter along with the storage.
    const std::uint32_t rate = rate_, block = blockLength_, channels = channels_;
    ReleaseStorageLocked();
    if (!dsp::SetUpPellixMeter(memory_, record_, rate, block, channels)) return E_FAIL;
    laidOut_ = true;
    rate_ = rate;
    blockLength_ = block;
    channels_ = channels;
    ClearHistograms();
    return ApplyLocked();
}

HRESULT CPellixUtilities::ApplyParameters() {
    std::lock_guard<std::mutex> hold(lock_);
    return ApplyLocked();
}

// Sends all of params_ to the block and then fires the resets. One refusal does not stop the rest,
// and the first failure is what gets returned. Fields whose mirror already matches are not
// published again, but the resets run regardless, so even unchanged settings restart integration,
// maxima and holds.
HRESULT CPellixUtilities::ApplyLocked(const PellixMeterParams* fallback) {
    HRESULT first = S_OK;
    // Works from a copy because the setters and keep write to params_ while the loops run.
    const PellixMeterParams p = params_;
    // Reads the struct as an array of 32-bit words, which holds only while its fields are 4 bytes
    // wide and in the order of kFields.
    const std::uint32_t* raw = reinterpret_cast<const std::uint32_t*>(&p);
    auto* stored = reinterpret_cast<std::uint32_t*>(&params_);
    const auto* previous = reinterpret_cast<const std::uint32_t*>(fallback);
    // A refused field keeps the value it had, so it fails no later application.
    auto keep = [&](HRESULT hr, std::uint32_t from, std::uint32_t to) {
        if (SUCCEEDED(hr)) return;
        if (SUCCEEDED(first)) first = hr;
        if (previous != nullptr) {
            for (std::uint32_t i = from; i <= to; ++i) stored[i] = previous[i];
        }
    };
    for (std::uint32_t i = 0; i <= 4; ++i) keep(SetFieldLocked(i, raw[i]), i, i);
    // The three ballistics go as one group, so a bad value in one refuses all three and the
    // fallback restores words 5 to 7 together. The arguments run attack, release, smoothing, while
    // the indices run release, attack, smoothing.
    keep(SetBallisticsLocked(p.PeakAttack, p.PeakRelease, p.PeakSmoothing), 5, 7);
    for (std::uint32_t i = 8; i <= 31; ++i) keep(SetFieldLocked(i, raw[i]), i, i);
    keep(SetFieldLocked(31, raw[31]), 31, 31);
    keep(SetFieldLocked(32, raw[32]), 32, 32);
    using B = PellixMeterBlock;
    keep(ResetIntegrationLocked(), 0, 0);
    keep(ResetLocked(offsetof(B, qpHoldReset)), 0, 0);
    keep(ResetLocked(offsetof(B, rmsHoldReset)), 0, 0);
    keep(ResetLocked(offsetof(B, tpHoldReset)), 0, 0);
    keep(ResetLocked(offsetof(B, loudnessHoldReset)), 0, 0);
    return first;
}

// A null pointer restores the initial settings and lays the block out again, which fails if no
// format is set, though params_ has already changed by then. Otherwise the new set replaces
// params_ as a whole before it is applied, and the old one serves as the fallback for refused
// fields.
HRESULT CPellixUtilities::SetParameters(const PellixMeterParams* params) {
    std::lock_guard<std::mutex> hold(lock_);
    if (params == nullptr) {
        params_ = PellixMeterParams::Initial();
        return RestartLocked();
    }
    const PellixMeterParams previous = params_;
    params_ = *params;
    return ApplyLocked(&previous);
}

PellixMeterParams CPellixUtilities::Parameters() const {
    std::lock_guard<std::mutex> hold(lock_);
    return params_;
}

// ---- setters --------------------------------------------------------------------------------

HRESULT CPellixUtilities::SetField(std::uint32_t index, std::uint32_t bits) {
    std::lock_guard<std::mutex> hold(lock_);
    return SetFieldLocked(index, bits);
}

// Checks a value, stores it, then publishes it if the block differs. A refused value returns
// before params_ or the block is touched.
HRESULT CPellixUtilities::SetFieldLocked(std::uint32_t index, std::uint32_t bits) {
    if (index >= kPellixParamCount) return E_INVALIDARG;
    const Field& f = kFields[index];
    std::uint32_t mirror = bits;
    std::uint32_t stored = bits;
    if (IsFloat(f.kind)) {
        const float x = std::bit_cast<float>(bits);
        if (std::isnan(x)) return E_INVALIDARG;
        switch (f.kind) {
            case Kind::Release:
                if (!(x >= 0.0f && x < 1.0f)) return E_INVALIDARG;
                break;
            case Kind::Unit:
                if (!(x > 0.0f && x <= 1.0f)) return E_INVALIDARG;
                break;
            case Kind::RmsWindow:
                if (!(x >= 0.05f && x <= 1.0f)) return E_INVALIDARG;
                break;
            default: {  // the gate
                float clamped = 0.0f, factor = 0.0f;
                PellixRelativeGate(x, clamped, factor);
                // The gate is the one kind whose two copies differ: params_ keeps the clamped
                // decibels and the block gets the ratio. For -200 dB that is -144.5 and 0.
                stored = Bits(clamped);
                mirror = Bits(factor);
                break;
            }
        }
    } else {
        const auto v = static_cast<std::int32_t>(bits);
        if (f.kind == Kind::Hold && v < -1) return E_INVALIDARG;
        if (f.kind == Kind::Window &&
            (v < 0 || static_cast<std::uint32_t>(v) > MaxUserWindowBlocks())) {
            return E_INVALIDARG;
        }
    }
    std::memcpy(reinterpret_cast<std::uint32_t*>(&params_) + index, &stored, 4);
    // With no mapped block the setting lives in params_ alone and the call still succeeds.
    if (block_ == nullptr) return S_OK;
    // Compares bit patterns against the block, so setting a value it already holds does not
    // advance the counter and signal a change that never happened.
    if (Word(block_, f.mirror).load(std::memory_order_relaxed) == mirror) return S_OK;
    // The five flags from 27 to 31 carry the pause word with them, so a change to one of them
    // publishes the current pause state under the same counter.
    const bool pausedToo = index >= 27 && index <= 31;
    const std::uint32_t paused = Bits(params_.Paused);
    auto write = [&] {
        Store(block_, f.mirror, mirror);
        if (pausedToo) Store(block_, kPausedWord, paused);
    };
    if (index == 32) {
        // The pause word concerns two groups, so both counters are marked before it is written and
        // both advance afterwards.
        Publish(block_, {kLoudnessChange, kTruePeakChange}, write);
    } else {
        Publish(block_, {f.counter}, write);
    }
    return S_OK;
}

// Checks all three values before storing any, then writes them under one mark, so a reader that
// honours the counter does not pair a new attack with an old release. One differing word is enough
// to rewrite all three.
HRESULT CPellixUtilities::SetBallisticsLocked(float attack, float release, float smoothing) {
    if (std::isnan(attack) || std::isnan(release) || std::isnan(smoothing)) return E_INVALIDARG;
    if (!(attack > 0.0f && attack <= 1.0f) || !(release >= 0.0f && release < 1.0f) ||
        !(smoothing > 0.0f && smoothing <= 1.0f)) {
        return E_INVALIDARG;
    }
    params_.PeakAttack = attack;
    params_.PeakRelease = release;
    params_.PeakSmoothing = smoothing;
    if (block_ == nullptr) return S_OK;
    using B = PellixMeterBlock;
    const std::size_t words[3] = {offsetof(B, qpAttack), offsetof(B, qpDecay),
                                  offsetof(B, qpSmoothing)};
    const std::uint32_t values[3] = {Bits(attack), Bits(release), Bits(smoothing)};
    bool differs = false;
    for (int i = 0; i < 3; ++i) {
        differs |= Word(block_, words[i]).load(std::memory_order_relaxed) != values[i];
    }
    if (!differs) return S_OK;
    Publish(block_, {kPeakChange}, [&] {
        for (int i = 0; i < 3; ++i) Store(block_, words[i], values[i]);
    });
    return S_OK;
}

HRESULT CPellixUtilities::SetPeakBallistics(float attack, float release, float smoothing) {
    std::lock_guard<std::mutex> hold(lock_);
    return SetBallisticsLocked(attack, release, smoothing);
}

// The index is the only link between a setter and its row in kFields; a wrong one would compile
// and write another field.
#define KIVO_INT_SETTER(Name, index)                      \
    HRESULT CPellixUtilities::Set##Name(std::int32_t v) { \
        return SetField(index, Bits(v));                  \
    }
#define KIVO_FLOAT_SETTER(Name, index)             \
    HRESULT CPellixUtilities::Set##Name(float v) { \
        return SetField(index, Bits(v));           \
    }

// Setter names and block members do not always match: ScopeEnable at 2 writes peakEnable,
// PeakEnable at 3 writes qpEnable, and IntegratedEnable at 27 writes momentaryIntegrationEnable.
// Indices 5 to 7 are absent because the ballistics have their own setters below.
KIVO_INT_SETTER(CorrelationEnable, 0)
KIVO_INT_SETTER(CorrelationLogEnable, 1)
KIVO_INT_SETTER(ScopeEnable, 2)
KIVO_INT_SETTER(PeakEnable, 3)
KIVO_INT_SETTER(PeakLogEnable, 4)
KIVO_INT_SETTER(PeakHoldSamples, 8)
KIVO_INT_SETTER(RmsEnable, 9)
KIVO_INT_SETTER(RmsLogEnable, 10)
KIVO_FLOAT_SETTER(RmsDecay, 11)
KIVO_FLOAT_SETTER(RmsWindow, 12)
KIVO_INT_SETTER(RmsHoldSamples, 13)
KIVO_INT_SETTER(TruePeakLogEnable, 14)
KIVO_INT_SETTER(TruePeakEnable, 15)
KIVO_FLOAT_SETTER(TruePeakDecay, 16)
KIVO_INT_SETTER(TruePeakHoldSamples, 17)
KIVO_INT_SETTER(MomentaryEnable, 18)
KIVO_INT_SETTER(ShortTermEnable, 19)
KIVO_INT_SETTER(UserWindowEnable, 20)
KIVO_INT_SETTER(MomentaryLogEnable, 21)
KIVO_INT_SETTER(ShortTermLogEnable, 22)
KIVO_INT_SETTER(UserWindowLogEnable, 23)
KIVO_FLOAT_SETTER(RelativeGate, 24)
KIVO_INT_SETTER(UserWindowBlocks, 25)
KIVO_INT_SETTER(LoudnessHoldSamples, 26)
KIVO_INT_SETTER(IntegratedEnable, 27)
KIVO_INT_SETTER(LoudnessRangeEnable, 28)
KIVO_INT_SETTER(MaxMomentaryEnable, 29)
KIVO_INT_SETTER(MaxShortTermEnable, 30)
KIVO_INT_SETTER(TruePeakMaximumEnable, 31)
KIVO_INT_SETTER(Paused, 32)
#undef KIVO_INT_SETTER
#undef KIVO_FLOAT_SETTER

HRESULT CPellixUtilities::SetPeakRelease(float v) {
    // Taking the lock before reading the other two values keeps a concurrent setter's change from
    // being overwritten with stale ones.
    std::lock_guard<std::mutex> hold(lock_);
    return SetBallisticsLocked(params_.PeakAttack, v, params_.PeakSmoothing);
}
HRESULT CPellixUtilities::SetPeakAttack(float v) {
    std::lock_guard<std::mutex> hold(lock_);
    return SetBallisticsLocked(v, params_.PeakRelease, params_.PeakSmoothing);
}
HRESULT CPellixUtilities::SetPeakSmoothing(float v) {
    std::lock_guard<std::mutex> hold(lock_);
    return SetBallisticsLocked(params_.PeakAttack, params_.PeakRelease, v);
}

// Stores the per-block factor, not the seconds, so after a change of rate or block length the time
// has to be set again. A time so long that the factor rounds to 1.0f is refused by the Release
// check.
HRESULT CPellixUtilities::SetTruePeakDecayTime(double seconds) {
    std::lock_guard<std::mutex> hold(lock_);
    float decay = 0.0f;
    const HRESULT hr = PellixDecayFromSeconds(seconds, rate_, blockLength_, 1.0, decay);
    return FAILED(hr) ? hr : SetFieldLocked(16, Bits(decay));
}
// Passes 2 where the true peak passes 1, so the value falls to 0.01 over the given time instead of
// 0.1. For 1 s at 48000 Hz and blocks of 480 the factor is 10^-0.02, about 0.955.
HRESULT CPellixUtilities::SetRmsDecayTime(double seconds) {
    std::lock_guard<std::mutex> hold(lock_);
    float decay = 0.0f;
    const HRESULT hr = PellixDecayFromSeconds(seconds, rate_, blockLength_, 2.0, decay);
    return FAILED(hr) ? hr : SetFieldLocked(11, Bits(decay));
}

// The sample count is fixed at the rate in force now. A later Configure applies the same count
// again, so 48000 samples last 1 s at 48000 Hz but only half a second at 96000 Hz.
#define KIVO_HOLD_TIME(Name, index)                                        \
    HRESULT CPellixUtilities::Set##Name(double seconds) {                  \
        std::lock_guard<std::mutex> hold(lock_);                           \
        std::int32_t samples = 0;                                          \
        const HRESULT hr = PellixHoldFromSeconds(seconds, rate_, samples); \
        return FAILED(hr) ? hr : SetFieldLocked(index, Bits(samples));     \
    }
KIVO_HOLD_TIME(PeakHoldTime, 8)
KIVO_HOLD_TIME(RmsHoldTime, 13)
KIVO_HOLD_TIME(TruePeakHoldTime, 17)
KIVO_HOLD_TIME(LoudnessHoldTime, 26)
#undef KIVO_HOLD_TIME

HRESULT CPellixUtilities::SetUserWindowTime(double seconds) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!PellixMeterRateSupported(rate_) || blockLength_ == 0) return E_FAIL;
    // Written as a negation so that NaN is refused along with negative times.
    if (!(seconds >= 0.0)) return E_INVALIDARG;
    const double blocks = std::trunc(static_cast<double>(rate_) * seconds / blockLength_);
    if (!(blocks <= static_cast<double>(INT32_MAX))) return E_INVALIDARG;
    return SetFieldLocked(25, Bits(static_cast<std::int32_t>(blocks)));
}

// ---- resets ---------------------------------------------------------------------------------

HRESULT CPellixUtilities::ResetLocked(std::size_t counter) {
    if (block_ == nullptr) return E_FAIL;
    Bump(block_, counter);
    return S_OK;
}

HRESULT CPellixUtilities::ResetIntegrationLocked() {
    if (block_ == nullptr) return E_FAIL;
    // The maxima restart with the integration, each announced to its group.
    using B = PellixMeterBlock;
    // The reset counter moves before the group's change counter, whose release store then
    // guarantees that a reader seeing the new count also sees the reset. The empty write is
    // deliberate, since only the count has to move. In total the loudness counter advances by
    // three and the true peak counter by one.
    Bump(block_, offsetof(B, integrationReset));
    Publish(block_, {kLoudnessChange}, [] {});
    ClearHistograms();
    Bump(block_, offsetof(B, momentaryMaximumReset));
    Publish(block_, {kLoudnessChange}, [] {});
    Bump(block_, offsetof(B, shortTermMaximumReset));
    Publish(block_, {kLoudnessChange}, [] {});
    Bump(block_, offsetof(B, tpMaximumReset));
    Publish(block_, {kTruePeakChange}, [] {});
    return S_OK;
}

HRESULT CPellixUtilities::ResetIntegration() {
    std::lock_guard<std::mutex> hold(lock_);
    return ResetIntegrationLocked();
}
HRESULT CPellixUtilities::ResetTruePeakHold() {
    std::lock_guard<std::mutex> hold(lock_);
    return ResetLocked(offsetof(PellixMeterBlock, tpHoldReset));
}
HRESULT CPellixUtilities::ResetPeakHold() {
    std::lock_guard<std::mutex> hold(lock_);
    return ResetLocked(offsetof(PellixMeterBlock, qpHoldReset));
}
HRESULT CPellixUtilities::ResetRmsHold() {
    std::lock_guard<std::mutex> hold(lock_);
    return ResetLocked(offsetof(PellixMeterBlock, rmsHoldReset));
}
HRESULT CPellixUtilities::ResetLoudnessHold() {
    std::lock_guard<std::mutex> hold(lock_);
    return ResetLocked(offsetof(PellixMeterBlock, loudnessHoldReset));
}

// ---- getters --------------------------------------------------------------------------------

HRESULT CPellixUtilities::GetSamplingRate(float* rate) const {
    if (rate == nullptr) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(lock_);
    if (rate_ == 0) return E_FAIL;
    *rate = static_cast<float>(rate_);
    return S_OK;
}
HRESULT CPellixUtilities::GetSamplingRate(std::uint32_t* rate) const {
    if (rate == nullptr) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(lock_);
    if (rate_ == 0) return E_FAIL;
    *rate = rate_;
    return S_OK;
}
HRESULT CPellixUtilities::GetBlockLength(std::uint32_t* block) const {
    if (block == nullptr) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(lock_);
    if (blockLength_ == 0) return E_FAIL;
    *block = blockLength_;
    return S_OK;
}
HRESULT CPellixUtilities::GetChannelCount(std::uint32_t* channels) const {
    if (channels == nullptr) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(lock_);
    if (channels_ == 0) return E_FAIL;
    *channels = channels_;
    return S_OK;
}
// Answers from params_ and not from the block, so it works with no block mapped and with no format
// set.
HRESULT CPellixUtilities::GetPaused(std::int32_t* paused) const {
    if (paused == nullptr) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(lock_);
    *paused = params_.Paused;
    return S_OK;
}

}  // namespace kivo
