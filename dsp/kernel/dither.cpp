/*
 * Walks the buses of a call, adds noise to each sample and rounds it to the bus's word length,
 * working in 32-bit fixed point between float input and float output. Both stage entry points
 * reach one function that opens the record, resolves the per-bus tables and hands each bus to the
 * routine of its mode and filter type. All routines end in the same quantiser. Two kinds of state
 * outlive a call: the noise generators, kept per core and seeded on first use, and the filter or
 * error history, kept per bus in shared tables and cleared when its settings change or it stops
 * being finite.
 */
#include "dsp/kernel/dither.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace dsp {

// The bit pattern is 34 float steps of 2^-24 below 1, about 0.999998.
const float kFilteredDitherLimit = std::bit_cast<float>(0x3F7FFFDEu);

namespace {

constexpr float kToFloat = 0x1.0p-31f;
constexpr std::int64_t kInt32Min = -(std::int64_t{1} << 31);
constexpr std::int64_t kInt32Max = (std::int64_t{1} << 31) - 1;

// Sums are formed in 64 bits and clamped here, so an overflow sticks at full scale instead of
// wrapping to the opposite sign.
std::int64_t Saturate(std::int64_t v) {
    return v < kInt32Min ? kInt32Min : v > kInt32Max ? kInt32Max : v;
}

// Advances `x` by a fixed step and returns a scrambled copy. Every scrambling step is reversible,
// so different values of `x` give different results.
std::uint32_t SplitMix(std::uint32_t& x) {
    std::uint32_t z = (x += 0x9E3779B9u);
    z = (z ^ (z >> 16)) * 0x85EBCA6Bu;
    z = (z ^ (z >> 13)) * 0xC2B2AE35u;
    return z ^ (z >> 16);
}

bool Finite(const float* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) return false;
    }
    return true;
}

// The feedback value from the newest error and the history (newest first), `taps` taps.
float Feedback(const float* c, std::uint32_t taps, float newest, const float* history) {
    // `c[0]` weighs the newest error and `c[i]` the error i samples before it, so `history` must
    // hold at least taps - 1 values and must not contain `newest`.
    float sum = c[0] * newest;
    for (std::uint32_t i = 1; i < taps; ++i) sum += c[i] * history[i - 1];
    return sum;
}

// `length` must be at least 1, since length - 1 is unsigned. The oldest value drops off the end;
// the ranges overlap, hence memmove.
void Push(float* history, std::uint32_t length, float value) {
    std::memmove(history + 1, history, (length - 1) * sizeof(float));
    history[0] = value;
}

// One state record serves all three filter types, so the recursion and the error history are
// cleared together. `filterType` is left for the caller to set.
void ClearFilterState(DitherFilterState& state) {
    state.l = state.m = state.h = 0.0f;
    for (float& e : state.errors) e = 0.0f;
    state.feedback = 0.0f;
}

// High-pass and noise shaping: TPDF noise from two successive generator values, error feedback.
void FilteredFeedback(const DitherBus& bus, const DitherRecord& record, DitherFilterState& state,
                      DitherNoise& noise, std::uint32_t filterType, const float* taps,
                      std::uint32_t count) {
    if (state.filterType != filterType) ClearFilterState(state);
    const std::uint32_t w = bus.wordLength;
    const std::int64_t lsb = std::int64_t{1} << (32 - w);
    // Multiplier and increment come from the record but the running state from the core, so the
    // sequence carries on from bus to bus and period to period once it is stored back below.
    LcgGenerator lcg = record.lcg;
    lcg.state = noise.lcg;
    float feedback = state.feedback;
    for (std::uint32_t k = 0; k < bus.samples; ++k) {
        const std::uint32_t now = LcgNext(&lcg, true);
        const std::uint32_t next = LcgNext(&lcg, false);
        // The sum of two uniform values is triangular. For W = 16 each is 0..65535, so n runs from
        // -65536 to 65534, which is one LSB (65536) either way.
        const std::int64_t n = std::int64_t{now >> w} + (next >> w) - lsb;
        float error = 0.0f;
        bus.output[k] = QuantiseSample(bus.input[k] - feedback, kFilteredDitherLimit,
                                       static_cast<std::int32_t>(Saturate(n)), w, &error);
        // The history must still be without the new error here, because Feedback takes that
        // separately; pushing first would count it twice. With nine taps the eight stored errors
        // are just enough.
        feedback = Feedback(taps, count, error, state.errors);
        Push(state.errors, 8, error);
    }
    noise.lcg = lcg.state;
    state.feedback = feedback;
    state.filterType = filterType;
    // A filter driven unstable by its taps starts again rather than feeding NaN on.
    if (!std::isfinite(feedback) || !Finite(state.errors, 8)) ClearFilterState(state);
}

}  // namespace

// ---- pieces ---------------------------------------------------------------------------------

float QuantiseSample(float x, float limit, std::int32_t noise, std::uint32_t wordLength,
                     float* error) {
    // NaN has to go first, as it would pass both comparisons and reach the integer conversion. The
    // limit must be below 1, because 1.0 x 2^31 does not fit in 32 signed bits.
    if (std::isnan(x)) x = 0.0f;
    if (x < -1.0f) x = -1.0f;
    if (x > limit) x = limit;
    const auto s = static_cast<std::int32_t>(x * 0x1.0p31f);
    const std::int64_t lsb = std::int64_t{1} << (32 - wordLength);
    const std::int64_t v = Saturate(std::int64_t{s} + noise);
    // Adding half an LSB and clearing the low bits rounds to nearest, ties upwards. For W = 16, s
    // = 40000 without noise gives 72768, masked to 65536, an error of 25536. Near the top the
    // saturation holds the sum at 0x7FFFFFFF, which masks to the top code 0x7FFF0000 instead of
    // wrapping.
    const std::int64_t q = Saturate(v + lsb / 2) & ~(lsb - 1);
    // The error is measured from the clamped sample, so the part cut off by clipping does not
    // enter the feedback.
    if (error != nullptr) *error = static_cast<float>(static_cast<double>(q - s) * 0x1.0p-31);
    const float out = static_cast<float>(static_cast<double>(q) * 0x1.0p-31);
    // Above 24 bits the nearest float to a top code can be 1.0 itself.
    return out < 1.0f ? out : kDitherLimit;
}

// The seeds differ per core because the multiplier is odd, and core + 1 keeps core 0 from starting
// at zero. The early return lets a running sequence continue across periods.
void SeedDitherNoise(DitherNoise& noise, std::uint32_t core) {
    if (noise.seeded) return;
    std::uint32_t x = 0x6D2B79F5u * (core + 1);
    // The words come from distinct values of `x`, so at most one of them can be zero. An all-zero
    // table would yield nothing but zeros from the XOR generator.
    for (std::uint32_t& word : noise.words) word = SplitMix(x);
    noise.position = 0;
    noise.lcg = SplitMix(x);
    noise.seeded = 1;
}

// Updates the word at the current position with the one seven places back, then steps on and
// returns the word found there, which is itself updated on the next call. From position 0, word 0
// is XORed with word 25 and word 1 is returned.
std::uint32_t DitherXorNext(DitherNoise& noise) {
    std::uint32_t p = noise.position & 31;
    noise.words[p] ^= noise.words[(p + 32 - 7) & 31];
    p = (p + 1) & 31;
    noise.position = p;
    return noise.words[p];
}

// The two 16-bit halves of the word act as independent uniform values. For W = 16, RPDF takes the
// upper half as 0..65535 less 32768; TPDF adds both halves, giving 0..131070 less 65536. `b` is
// halved first so that the sum still fits in 32 bits. The result is in units of the 32-bit sample.
std::int32_t DitherNoiseValue(std::uint32_t type, std::uint32_t word, std::uint32_t wordLength) {
    const std::uint32_t w = wordLength;
    const std::uint32_t a = (word & 0xFFFFu) << 15;
    const std::uint32_t b = word & 0xFFFF0000u;
    if (type == kDitherNoiseRpdf) {
        return static_cast<std::int32_t>(std::int64_t{b >> w} - (std::int64_t{1} << (31 - w)));
    }
    if (type == kDitherNoiseTpdf) {
        return static_cast<std::int32_t>(std::int64_t{(b / 2 + a) >> (w - 1)} -
                                         (std::int64_t{1} << (32 - w)));
    }
    return 0;
}

// ---- per-bus routines -----------------------------------------------------------------------

void ErrorFeedbackDither(const DitherBus& bus, const DitherNoiseSettings& settings,
                         DitherFeedbackState& state, DitherNoise& noise) {
    const std::uint32_t type = settings.noiseType;
    const std::uint32_t code = settings.filterCode;
    // Errors gathered under other settings would be wrong input for the new filter. The test looks
    // at the type and the code, so new taps under an unchanged code keep the history.
    if (state.noiseType != type || state.filterCode != code) {
        for (float& e : state.errors) e = 0.0f;
        state.feedback = 0.0f;
    }
    float taps[9];
    std::memcpy(taps, settings.taps, sizeof taps);
    float feedback = state.feedback;
    for (std::uint32_t k = 0; k < bus.samples; ++k) {
        const std::int32_t n = DitherNoiseValue(type, DitherXorNext(noise), bus.wordLength);
        float error = 0.0f;
        bus.output[k] =
            QuantiseSample(bus.input[k] - feedback, kDitherLimit, n, bus.wordLength, &error);
        // Here the push comes first, so the newest error is `errors[0]` and the history starts one
        // further on. The sign works out because the quantiser's error is output minus input: with
        // k0 = 1 and the other taps 0, the output carries e[k] - e[k-1], which moves the noise
        // towards high frequencies.
        Push(state.errors, 9, error);
        feedback = Feedback(taps, 9, state.errors[0], state.errors + 1);
    }
    state.feedback = feedback;
    state.noiseType = type;
    state.filterCode = code;
    if (!std::isfinite(feedback) || !Finite(state.errors, 9)) {
        for (float& e : state.errors) e = 0.0f;
        state.feedback = 0.0f;
    }
}

// Shapes the dither itself rather than the quantisation error: `h`, from a second-order recursion
// over earlier dither values, is subtracted from the next uniform value, so nothing of the signal
// enters the state.
void FilteredDitherNone(const DitherBus& bus, const DitherRecord& record, DitherFilterState& state,
                        DitherNoise& noise) {
    if (state.filterType != kDitherFilterNone) ClearFilterState(state);
    const std::uint32_t w = bus.wordLength;
    const std::int64_t half = std::int64_t{1} << (31 - w);
    const float e = record.e, f = record.f, c = record.c, d = record.d, g = record.g;
    LcgGenerator lcg = record.lcg;
    lcg.state = noise.lcg;
    float l = state.l, m = state.m, h = state.h;
    for (std::uint32_t k = 0; k < bus.samples; ++k) {
        const std::uint32_t s = LcgNext(&lcg, true);
        // For W = 16 the uniform part is -32768..32767, half an LSB either way, scaled to full
        // scale 1 before the filter value is taken off.
        const float dither = static_cast<float>(std::int64_t{s >> w} - half) * kToFloat - h;
        const float ln = l * c + dither + m * d;
        h = ln * e + l * f;
        // Pulls `h` back in proportion to its square, with the sign kept, so `g` has little effect
        // on small values and more on large ones.
        h = h - std::fabs(h) * h * g;
        // `m` must take the old `l` before `l` is overwritten.
        m = l;
        l = ln;
        float x = bus.input[k] + dither;
        // The dither is already in `x`, so the quantiser gets noise 0 and only rounds.
        x = QuantiseSample(x, kFilteredDitherLimit, 0, w, nullptr);
        // Rounding can lift a sample above the limit again: at W = 20 the limit rounds up to 1 -
        // 2^-19.
        bus.output[k] = x > kFilteredDitherLimit ? kFilteredDitherLimit : x;
    }
    noise.lcg = lcg.state;
    state.l = l;
    state.m = m;
    state.h = h;
    state.filterType = kDitherFilterNone;
    if (!std::isfinite(l) || !std::isfinite(m) || !std::isfinite(h)) ClearFilterState(state);
}

void FilteredDitherHighPass(const DitherBus& bus, const DitherRecord& record,
                            DitherFilterState& state, DitherNoise& noise) {
    FilteredFeedback(bus, record, state, noise, kDitherFilterHighPass, record.highPassTaps,
                     record.highPassOrder == 4 ? 5 : 3);
}

void FilteredDitherNoiseShaping(const DitherBus& bus, const DitherRecord& record,
                                DitherFilterState& state, DitherNoise& noise) {
    FilteredFeedback(bus, record, state, noise, kDitherFilterNoiseShaping, record.shapingTaps,
                     record.shapingOrder == 8 ? 9 : 5);
}

// ---- the stage ------------------------------------------------------------------------------

namespace {

// The first three tables are required and checked once by the caller. The others may be null and
// are tested by the mode that needs them.
struct DitherTables {
    const std::uint32_t* inputs;
    const std::uint32_t* outputs;
    DitherBusSettings* settings;
    DitherNoiseSettings* noise;
    std::uint32_t* filterTypes;
    DitherFeedbackState* feedback;
    DitherFilterState* filters;
};

void DitherBusAt(const ModuleCall& call, const DitherRecord& record, const DitherTables& t,
                 std::uint32_t i, std::uint32_t offset, DitherNoise& noise) {
    // The settings lie in shared memory; working on a copy means the word length checked is the
    // one used for the shifts.
    const DitherBusSettings settings = t.settings[i];
    if (!settings.enabled) return;
    const std::uint32_t w = settings.wordLength;
    if (w < 1 || w > 31) return;  // a 32-bit word has no half LSB to round with
    const std::int64_t shift = std::int64_t{offset} * 4;
    const float* in = call.Period(OffsetCoreAddress(t.inputs[i], shift));
    float* out = call.Period(OffsetCoreAddress(t.outputs[i], shift));
    if (in == nullptr || out == nullptr) return;
    const DitherBus bus{in, out, call.Samples(), w};
    if (settings.mode == kDitherModeErrorFeedback) {
        if (t.noise != nullptr && t.feedback != nullptr) {
            ErrorFeedbackDither(bus, t.noise[i], t.feedback[i], noise);
        }
    } else if (settings.mode == kDitherModeFiltered) {
        if (t.filterTypes == nullptr || t.filters == nullptr) return;
        switch (t.filterTypes[i]) {
            case kDitherFilterNone:
                FilteredDitherNone(bus, record, t.filters[i], noise);
                break;
            case kDitherFilterHighPass:
                FilteredDitherHighPass(bus, record, t.filters[i], noise);
                break;
            case kDitherFilterNoiseShaping:
                FilteredDitherNoiseShaping(bus, record, t.filters[i], noise);
                break;
            default:
                // With an unknown type, as with an unknown mode or a missing table, nothing is
                // written to the bus's output.
                break;
        }
    }
}

std::int32_t Dither(KernelEngineInstance* instance, std::uint32_t core, std::uint32_t address,
                    std::uint32_t offset, bool allBuses) {
    ModuleCall call;
    DitherRecord* record = nullptr;
    if (!call.Open(instance, core, address, record)) return 0;
    const std::uint32_t count = LoadShared(record->header.count);
    const std::uint32_t busCount = LoadShared(record->busCount);
    // With 8 entries and a bus count of 6, buses 0 to 5 are eligible while the tables are still
    // resolved for all 8 entries, so a bus count above the table size cannot lead past their end.
    const std::uint32_t partition = busCount < count ? busCount : count;
    const ChannelRange range =
        allBuses ? ClipRange(0, partition, partition) : call.Outputs(partition);
    if (range.Empty()) return 0;

    DitherTables t{};
    t.inputs = call.Table<std::uint32_t>(record->header.table1, count);
    t.outputs = call.Table<std::uint32_t>(record->header.table2, count);
    t.settings = call.Table<DitherBusSettings>(record->busSettings, count);
    if (t.inputs == nullptr || t.outputs == nullptr || t.settings == nullptr) return 0;
    t.noise = call.Table<DitherNoiseSettings>(record->noiseSettings, count);
    t.filterTypes = call.Table<std::uint32_t>(record->filterTypes, count);
    t.feedback = call.Table<DitherFeedbackState>(record->feedbackStates, count);
    t.filters = call.Table<DitherFilterState>(record->filterStates, count);

    DitherNoise& noise = instance->ditherNoise[core];
    SeedDitherNoise(noise, core);
    // The buses draw one after another from the same generators, so each gets a different stretch
    // of the noise.
    for (std::uint32_t i = range.first; i < range.end; ++i) {
        DitherBusAt(call, *record, t, i, offset, noise);
    }
    return 0;
}

}  // namespace

std::int32_t DitherProcess(KernelEngineInstance* instance, std::uint32_t core, std::uint32_t record,
                           std::uint32_t offset, std::uint32_t, std::uint32_t) {
    return Dither(instance, core, record, offset, false);
}

std::int32_t DitherAllBuses(KernelEngineInstance* instance, std::uint32_t record,
                            std::uint32_t offset) {
    return Dither(instance, 0, record, offset, true);
}

}  // namespace dsp
