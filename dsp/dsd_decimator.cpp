/*
 * Converts packed one-bit samples to float PCM by table lookup, with an optional second filter
 * that thins the result. Initialising folds the gain and the first filter's taps into the tables,
 * so processing a byte takes six lookups and five additions. Each processing call first checks the
 * state, then runs the first stage over the whole input, saves the newest bytes and lets the
 * second stage decimate the output buffer in place. The saved bytes and the second stage's own
 * lines carry the stream from one call to the next, so a state serves one stream and must be
 * initialised before its first block.
 */
#include "dsp/dsd_decimator.h"
#include "vncommon/time/audio_format.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace dsp {
namespace {

constexpr double kFirstStageHalf[24] = {
    -4.15947937e-07, -1.40211637e-06, -1.77820118e-06, 2.69721386e-06, 2.30963815e-05,
    8.22226575e-05,  0.000220741917,  0.000503439864,  0.00102403038,  0.00190648902,
    0.00330083095,   0.00537174195,   0.00827955455,   0.0121546416,   0.0170680936,
    0.0230031703,    0.0298330039,    0.037310034,     0.0450714491,   0.0526625589,
    0.0595769994,    0.0653092861,    0.0694126934,    0.0715535656,
};

// Odd taps 1..23 of the half-band filter; the even ones are 0 except the centre.
constexpr double kHalfBandOdd[12] = {
    -0.000100538346, 0.000387037697, -0.00102140277, 0.00222855411, -0.00430901395, 0.00766107161,
    -0.0128413197,   0.0207355935,   -0.033069171,   0.0542019084,  -0.100171,      0.316288054,
};

// Taps 1..47 of the quarter-band filter that are not multiples of 4, in order.
constexpr double kQuarterBandNonZero[36] = {
    -2.23552324e-05, -5.02691728e-05, -5.27936572e-05, 0.000102562321,  0.000193518848,
    0.000178689224,  -0.000289593212, -0.000510701386, -0.00044517612,  0.000656923512,
    0.00111427705,   0.0009380384,    -0.00130364625,  -0.00215450698,  -0.00177113293,
    0.00236071181,   0.0038305358,    0.00309637398,   -0.00400748011,  -0.00642065983,
    -0.00513143279,  0.00651823869,   0.0103677968,    0.00823850464,   -0.0103980498,
    -0.0165345855,   -0.0131662227,   0.0168352723,    0.0271009542,    0.0219590031,
    -0.029729126,    -0.0500854999,   -0.0432546213,   0.0739578381,    0.158144027,
    0.224720925,
};

// The 48 taps mirror between 23 and 24: tap 24 reads entry 23 and tap 47 reads entry 0.
constexpr double FirstStageTap(int i) {
    return i < 24 ? kFirstStageHalf[i] : kFirstStageHalf[47 - i];
}

// Symmetric about tap 24, so tap 0 has no partner and is 0. Odd taps pair as i and 48 - i: 23 and
// 25 both read entry 11. The centre is tested first because 24 is even and would otherwise come
// out as 0.
constexpr double HalfBandTap(int i) {
    if (i == 24) return 0.5;
    if (i % 2 == 0) return 0.0;
    return i < 24 ? kHalfBandOdd[(i - 1) / 2] : kHalfBandOdd[(47 - i) / 2];
}

// Subtracting j / 4 closes the gaps left by the skipped multiples of 4: tap 3 reads entry 2, tap 5
// reads entry 3 and tap 47 reads entry 35. The centre, 48, is itself a multiple of 4 and so has to
// be tested first.
constexpr double QuarterBandTap(int i) {
    if (i == 48) return 0.25;
    if (i % 4 == 0) return 0.0;
    const int j = i < 48 ? i : 96 - i;  // 49..95 mirror 47..1
    return kQuarterBandNonZero[j - 1 - j / 4];
}

template <std::size_t N, class F>
constexpr std::array<float, N> FloatTaps(F tap) {
    std::array<float, N> taps{};
    for (std::size_t i = 0; i < N; ++i) taps[i] = static_cast<float>(tap(static_cast<int>(i)));
    return taps;
}

// y(n) = sum_k T_k[x(n - k)], table 0 with the newest byte. `history` holds the T - 1 bytes
// before input[0], oldest first.
template <int T>
void FirstStage(const float (*tables)[256], const std::uint8_t* history, const std::uint8_t* input,
                std::size_t bytes, float* output) {
    // The first T - 1 outputs reach back into the history.
    std::uint8_t joined[2 * (T - 1)];
    std::memcpy(joined, history, T - 1);
    // Input shorter than the history is finished here: 4 bytes give 4 outputs and the second loop
    // does not run.
    const std::size_t head = std::min<std::size_t>(bytes, T - 1);
    std::memcpy(joined + (T - 1), input, head);
    for (std::size_t n = 0; n < head; ++n) {
        const std::uint8_t* x = joined + (T - 1) + n;
        float y = tables[0][x[0]];
        for (int k = 1; k < T; ++k) y += tables[k][x[-k]];
        output[n] = y;
    }
    // From here x[-k] stays inside the input. The lookups are added in the same order as above, so
    // both loops round alike.
    for (std::size_t n = T - 1; n < bytes; ++n) {
        const std::uint8_t* x = input + n;
        float y = tables[0][x[0]];
        for (int k = 1; k < T; ++k) y += tables[k][x[-k]];
        output[n] = y;
    }
}

// Guards the values that Process uses as indices or to choose its path. The slots are checked for
// range only, not for forming one complete ring. With factor 1 the second stage is not looked at,
// since it is never run.
bool StateIsSound(const DsdDecimator& s) {
    if (s.initialised != 1 || s.tableCount != kDsdTableCount) return false;
    if (s.historyPosition < 0 || s.historyPosition >= s.tableCount) return false;
    for (int i = 0; i < s.tableCount; ++i) {
        if (s.nextSlot[i] < 0 || s.nextSlot[i] >= s.tableCount) return false;
    }
    const int factor = s.secondStageFactor;
    if (factor == 1) return true;
    return (factor == 2 || factor == 4) && s.secondStage.Factor() == factor;
}

}  // namespace

const std::array<float, kDsdFirstStageTapCount> kDsdFirstStageTaps =
    FloatTaps<kDsdFirstStageTapCount>(FirstStageTap);
// Mirrored taps come from the same double and so become equal floats, which FirDecimator::Init
// needs to recognise the symmetry by exact comparison. It then keeps 13 terms for this filter and
// 37 for the quarter-band one.
const std::array<float, 48> kDsdHalfBandTaps = FloatTaps<48>(HalfBandTap);
const std::array<float, 96> kDsdQuarterBandTaps = FloatTaps<96>(QuarterBandTap);

void DsdDecimatorClear(DsdDecimator* state) {
    if (state == nullptr) return;
    state->initialised = 0;
    state->mode = -1;
    state->tapCount = 0;
    state->taps = nullptr;
    state->tableCount = 0;
    std::memset(state->tables, 0, sizeof state->tables);
    state->historyPosition = 0;
    std::memset(state->byteHistory, 0, sizeof state->byteHistory);
    std::memset(state->nextSlot, 0, sizeof state->nextSlot);
    state->secondStageFactor = 1;
    state->secondStage = FirDecimator{};
}

// Clears before checking the mode, so a rejected mode also wipes a state that was working.
int DsdDecimatorInit(DsdDecimator* state, int mode, float gain) {
    if (state == nullptr) return -1;
    DsdDecimatorClear(state);
    if (mode < 0 || mode > 2) return -1;

    state->tapCount = kDsdFirstStageTapCount;
    state->taps = kDsdFirstStageTaps.data();
    state->tableCount = kDsdTableCount;
    // DSD silence: the filter starts as if it had been fed silence for ever.
    std::memset(state->byteHistory, vncommon::kDsdSilenceByte, sizeof state->byteHistory);
    for (int i = 0; i < kDsdTableCount; ++i) state->nextSlot[i] = (i + 1) % kDsdTableCount;

    // A set bit stands for +1 and a clear one for -1; built in double from the exact taps.
    const double scale = 2.0 * static_cast<double>(gain);
    // Table k covers taps 8k to 8k + 7 for the byte that arrived k bytes before the newest. Bit 0
    // is the latest sample in a byte and meets the lowest tap: in table 0, byte 0x01 gives scale x
    // (tap 0 - taps 1 to 7).
    for (int k = 0; k < kDsdTableCount; ++k) {
        for (int j = 0; j < 256; ++j) {
            double sum = 0.0;
            for (int b = 0; b < 8; ++b) {
                const double tap = FirstStageTap(8 * k + b);
                sum += (j >> b) & 1 ? tap : -tap;
            }
            state->tables[k][j] = static_cast<float>(scale * sum);
        }
    }

    // The second stage takes at most 96 taps and a factor of 4, which mode 2 uses in full; a
    // longer filter needs larger limits in FirDecimator.
    if (mode != 0) {
        const int factor = mode == 1 ? 2 : 4;
        const std::array<float, 48>& half = kDsdHalfBandTaps;
        const std::array<float, 96>& quarter = kDsdQuarterBandTaps;
        const bool ready = factor == 2 ? state->secondStage.Init(half.data(), 48, 2)
                                       : state->secondStage.Init(quarter.data(), 96, 4);
        if (!ready) {
            DsdDecimatorClear(state);
            return -1;
        }
        state->secondStageFactor = factor;
    }
    state->mode = mode;
    state->initialised = 1;
    return 0;
}

// Input and output must not overlap: each input byte becomes a four-byte float, which would
// overwrite bytes still to be read.
int DsdDecimatorProcess(DsdDecimator* state, std::uint32_t words, const void* input,
                        std::uint32_t* count, float* output) {
    if (count != nullptr) *count = 0;
    if (state == nullptr || words == 0 || input == nullptr || count == nullptr ||
        output == nullptr || !StateIsSound(*state)) {
        return -1;
    }
    constexpr int T = kDsdTableCount;
    const std::size_t bytes = std::size_t{words} * 4;
    const auto* in = static_cast<const std::uint8_t*>(input);

    // The ring, oldest byte first, starts after the newest one.
    std::uint8_t ring[T];
    // After Init the walk starts at slot 1 and ends at slot 0; after a processed block it runs
    // from slot 0 to slot 5.
    for (int i = 0, slot = state->nextSlot[state->historyPosition]; i < T;
         ++i, slot = state->nextSlot[slot]) {
        ring[i] = state->byteHistory[slot];
    }
    // Six tables need only the five bytes before the current one, so the oldest in the ring is
    // skipped.
    FirstStage<T>(state->tables, ring + 1, in, bytes, output);

    // Keep the newest T bytes, oldest in slot 0.
    if (bytes >= T) {
        // Input comes in fours, so only a single word takes the other branch: its 4 bytes join the
        // last 2 of the old ring.
        std::memcpy(state->byteHistory, in + bytes - T, T);
    } else {
        std::uint8_t joined[2 * T];
        std::memcpy(joined, ring, T);
        std::memcpy(joined + T, in, bytes);
        std::memcpy(state->byteHistory, joined + bytes, T);
    }
    for (int i = 0; i < T; ++i) state->nextSlot[i] = (i + 1) % T;
    state->historyPosition = T - 1;

    std::size_t produced = bytes;
    if (state->secondStageFactor > 1) {
        // Each call brings a multiple of 4 samples, so the second stage ends every call on a whole
        // group: one word gives 2 outputs at factor 2 and 1 at factor 4.
        produced = state->secondStage.Process(output, bytes, output);
    }
    *count = static_cast<std::uint32_t>(produced);
    return 0;
}
}  // namespace dsp
