/*
 * Measures the level of DSD and DXD channels by running FIR filters at a few points of a 512-word
 * window, and turns DSD64 bytes into float samples through lookup tables. The build functions must
 * run first: they fill static tables once and publish them with a release store, which the readers
 * check with an acquire load. Until then the meters return the floor and the decimators write
 * silence. Each channel keeps its own state, which an initialiser must prepare; it holds the
 * history that lets short periods add up to a window, and the last result, which is repeated while
 * the meter waits.
 */
#include "dsp/kernel/level_meters.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "dsp/dsd_decimator.h"
#include "vncommon/time/audio_format.h"

namespace dsp {
namespace {

// ---- filter design --------------------------------------------------------------------------
//
// Windowed-sinc designs (Blackman window), rounded to integers scaled by 2^-29. The DC sum is
// then set exactly by the centre taps: 2^29 for the low-pass filters, so that a constant DSD
// input reads exactly +-1, and 0 for the band-pass ones.

constexpr double kDsdRate = 2822400.0;
// One eighth of the DSD rate: one DXD sample spans the same time as one DSD byte.
constexpr double kDxdRate = 352800.0;
constexpr double kPi = 3.14159265358979323846;

struct Band {
    double low;   // Hz; 0 for a low-pass
    double high;  // Hz
    double dcGain;
};

// The audio band, then an octave above it, then the octave above that.
constexpr Band kBands[3] = {{0.0, 25000.0, 1.0}, {25000.0, 50000.0, 0.0}, {50000.0, 100000.0, 0.0}};
// The DXD audio-band filter leaves DC slightly above unity, as the host's level scale expects.
constexpr double kDxdAudioBandDcGain = 1.0069;

// One tap of an ideal low-pass, with the cutoff as a fraction of the sample rate. t is the
// distance from the filter's centre; it is 0 only at the middle tap of an odd filter, where
// sin(x)/x would divide 0 by 0 and its limit of 1 is used.
double LowPassTap(std::uint32_t k, std::uint32_t taps, double cutoff) {
    const double t = static_cast<double>(k) - (taps - 1) / 2.0;
    const double x = 2.0 * cutoff * t;
    const double sinc = t == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
    return 2.0 * cutoff * sinc;
}

// Designs one filter into out. A band-pass is the difference of two low-passes, one for each band
// edge. taps must be at least 2, because the window divides by taps - 1, and at most the 2096 that
// h holds.
void Design(std::uint32_t taps, double rate, const Band& band, double dcGain, std::int32_t* out) {
    double h[2096];
    double sum = 0.0;
    for (std::uint32_t k = 0; k < taps; ++k) {
        const double w = 0.42 - 0.5 * std::cos(2.0 * kPi * k / (taps - 1)) +
                         0.08 * std::cos(4.0 * kPi * k / (taps - 1));
        double v = LowPassTap(k, taps, band.high / rate);
        if (band.low > 0.0) v -= LowPassTap(k, taps, band.low / rate);
        h[k] = v * w;
        sum += h[k];
    }
    // A band-pass sums to nearly 0, so dividing by its sum would blow the taps up; it keeps scale
    // 1.
    const double scale = dcGain > 0.0 ? dcGain / sum : 1.0;
    std::int64_t total = 0;
    for (std::uint32_t k = 0; k < taps; ++k) {
        out[k] = static_cast<std::int32_t>(std::llround(h[k] * scale * (1 << 29)));
        total += out[k];
    }
    // Put the rounding left over into the centre (one tap, or both halves of an even filter).
    const std::int64_t want = std::llround(dcGain * (1 << 29));
    // Each tap was rounded by itself, so the integer total can miss the wanted DC sum by a few
    // units.
    const std::int64_t rest = want - total;
    if (taps % 2 == 1) {
        out[taps / 2] += static_cast<std::int32_t>(rest);
    } else {
        // A symmetric even filter sums to an even number, so the rest splits evenly.
        out[taps / 2 - 1] += static_cast<std::int32_t>(rest / 2);
        out[taps / 2] += static_cast<std::int32_t>(rest / 2);
    }
}

// ---- tables ---------------------------------------------------------------------------------

constexpr std::uint32_t kDsdGroups[3] = {150, 262, 225};
// 512 less the filter's groups: 512 - 150 = 362, 512 - 262 = 250, 512 - 225 = 287. At one byte a
// word, a point starting there ends exactly at the window's end.
constexpr std::uint32_t kDsdSpreadEnd[3] = {362, 250, 287};  // last fixed offset, words
// Largest points * taps that still gets a random start. The limits lie below the full window (4096
// bits, or 512 samples for DXD) so that the range left over is at least 1: (4096 - 4088) / 8 = 1
// word. A range of 0 would be read as fixed offsets.
constexpr std::uint32_t kDsdFixedLimit[3] = {4080, 4080, 4088};
constexpr std::uint32_t kDxdFixedLimit[3] = {511, 508, 510};

// A row of groups holds the answer of eight neighbouring taps to each possible byte, so a filter
// point costs one look-up per byte instead of eight multiplications. The rows of the three filters
// follow one another.
struct DsdTables {
    std::int32_t coefficients[3][2096];
    float groups[150 + 262 + 225][256];
    std::uint8_t bitCounts[256];
};

struct DxdFilters {
    std::int32_t coefficients[3][284];
    float taps[3][284];
};

// Written only inside the once-only builders and read only after the matching ready flag is seen
// set, so readers take no lock.
DsdTables g_dsd;
DxdFilters g_dxd;
std::atomic<bool> g_dsdReady{false};
std::atomic<bool> g_dxdReady{false};
std::once_flag g_dsdOnce;
std::once_flag g_dxdOnce;

// First row of a filter in DsdTables::groups: 0, 150 and 412.
constexpr std::uint32_t DsdGroupBase(std::uint32_t filter) {
    return filter == 0 ? 0 : filter == 1 ? kDsdGroups[0] : kDsdGroups[0] + kDsdGroups[1];
}

// Bit k of a byte goes with tap 8 * g + k; a set bit counts as +1 and a clear one as -1. Byte 0xFF
// therefore gives the plain sum of the eight taps and byte 0 its negative. Sums are kept in double
// and rounded to float once.
void BuildDsd() {
    for (std::uint32_t f = 0; f < 3; ++f) {
        Design(kDsdMeterTaps[f], kDsdRate, kBands[f], kBands[f].dcGain, g_dsd.coefficients[f]);
        for (std::uint32_t g = 0; g < kDsdGroups[f]; ++g) {
            for (std::uint32_t v = 0; v < 256; ++v) {
                double sum = 0.0;
                for (std::uint32_t k = 0; k < 8; ++k) {
                    const double c = g_dsd.coefficients[f][8 * g + k] * kMeterCoefficientScale;
                    sum += (v >> k & 1) ? c : -c;
                }
                g_dsd.groups[DsdGroupBase(f) + g][v] = static_cast<float>(sum);
            }
        }
    }
    for (std::uint32_t v = 0; v < 256; ++v) {
        g_dsd.bitCounts[v] = static_cast<std::uint8_t>(__builtin_popcount(v));
    }
    // Must stay last: a thread that sees the flag also sees the finished tables.
    g_dsdReady.store(true, std::memory_order_release);
}

void BuildDxd() {
    for (std::uint32_t f = 0; f < 3; ++f) {
        // Replaces the band's own gain of 1.0 for the audio band; the other two filters still
        // block DC.
        const double dc = f == 0 ? kDxdAudioBandDcGain : 0.0;
        Design(kDxdMeterTaps[f], kDxdRate, kBands[f], dc, g_dxd.coefficients[f]);
        for (std::uint32_t k = 0; k < kDxdMeterTaps[f]; ++k) {
            g_dxd.taps[f][k] =
                static_cast<float>(g_dxd.coefficients[f][k] * kMeterCoefficientScale);
        }
    }
    g_dxdReady.store(true, std::memory_order_release);
}

// ---- random points --------------------------------------------------------------------------

// Initial-exec: no lazily allocated thread storage on the period path, even inside a library
// that a host loads.
constinit thread_local std::uint32_t t_random __attribute__((tls_model("initial-exec"))) = 1;

// A linear congruential step, wrapping modulo 2^32. The result is taken from bits 16 to 30 because
// the low bits of such a generator repeat quickly. From state 1 the first value is 16838; the
// range is 0 to 32767.
std::uint32_t Random15() {
    t_random = t_random * 1103515245u + 12345u;
    return (t_random >> 16) & 0x7FFF;
}

// ---- shared steps ---------------------------------------------------------------------------

std::uint32_t Points(std::uint32_t stored) {
    // Clamped at each use as well as at initialisation, since the state is shared and this count
    // bounds the point loops.
    return stored < 1 ? 1 : stored > kMeterMaxPoints ? kMeterMaxPoints : stored;
}

// Spreads `points` fixed offsets from 0 to `end`.
void SpreadOffsets(std::uint32_t points, std::uint32_t end, std::uint32_t* offsets) {
    offsets[0] = 0;
    // Divides the distance left by the gaps left, so rounding does not pile up at the end: 4
    // points up to 250 give 0, 83, 166, 250.
    for (std::uint32_t i = 1; i + 1 < points; ++i) {
        offsets[i] = offsets[i - 1] + (end - offsets[i - 1]) / (points - i);
    }
    if (points > 1) offsets[points - 1] = end;
}

// Sets the stored result to the floor, so that a meter still waiting for its first window reports
// the floor and not the zeros left by memset. result may be null.
void SetResults(MeterResult* result, MeterResult& last) {
    for (MeterPair& pair : last.filter) pair = {kMeterFloor, kMeterFloor};
    if (result != nullptr) *result = last;
}

// The 512 words to evaluate, or null when the meter waits: a buffered meter collects periods
// in its history; a direct one needs a whole window in the period.
template <class Word>
const Word* Window(const Word* samples, std::uint32_t count, std::uint32_t buffered, Word* history,
                   std::uint32_t& historyCount, std::uint32_t& available) {
    // A direct meter reads the caller's samples in place and copies nothing.
    if (!buffered) {
        available = count;
        return count >= kMeterWindow ? samples : nullptr;
    }
    // The state is shared: the count bounded is the count used.
    const std::uint32_t stored =
        std::atomic_ref<std::uint32_t>(historyCount).load(std::memory_order_relaxed);
    // A count beyond the history's size cannot be genuine; the history then starts again from
    // empty.
    std::uint32_t held = stored <= kMeterHistoryWords ? stored : 0;
    // A full window here was handed out by the previous call, so it is dropped and the remainder
    // moves to the front; successive windows do not overlap. With periods of 128 the count runs
    // 128, 256, 384, 512 (evaluated), then 128 again.
    if (held > kMeterWindow - 1) {
        std::memmove(history, history + kMeterWindow, (held - kMeterWindow) * sizeof(Word));
        held -= kMeterWindow;
    }
    // A period that does not fit is left out whole; what is held stays for the next call.
    if (count > kMeterHistoryWords - held) {
        historyCount = held;
        return nullptr;
    }
    std::memcpy(history + held, samples, std::size_t{count} * sizeof(Word));
    held += count;
    historyCount = held;
    available = held;
    return held >= kMeterWindow ? history : nullptr;
}

// Where point i starts, or false when the state places it outside the window.
bool PointStart(std::uint32_t i, std::int32_t range, const std::uint32_t* offsets,
                std::uint64_t spacing, std::uint32_t random, std::uint64_t span,
                std::uint32_t available, std::uint64_t& start) {
    // Range 0 selects the fixed offsets. Otherwise the points lie spacing apart and all share one
    // random shift of 0 to range - 1: range 100 with random 16384 shifts by 50. The arithmetic is
    // 64-bit, so an absurd offset or a negative range from the state yields a large start that
    // fails the check below instead of wrapping round.
    if (range == 0) {
        start = offsets[i];
    } else {
        start = spacing * i + std::uint64_t{random} * static_cast<std::uint32_t>(range) / 32768;
    }
    return start + span <= available;
}

// ---- DSD ------------------------------------------------------------------------------------

// y at one point: bytes taken from the words in order, `perWord` bytes a word.
float DsdPoint(const std::uint32_t* words, std::uint32_t groups, std::uint32_t base,
               std::uint32_t perWord) {
    // Convolution runs against time: the first byte meets the last group and the newest byte meets
    // group 0. Within a word the low byte comes first, so with 4 bytes a word j = 5 reads bits 8
    // to 15 of word 1.
    float y = 0.0f;
    for (std::uint32_t j = 0; j < groups; ++j) {
        const std::uint32_t word = words[j / perWord];
        const std::uint32_t byte = word >> (8 * (j % perWord)) & 0xFF;
        y += g_dsd.groups[base + groups - 1 - j][byte];
    }
    return y;
}

// Common body of the DSD meters; perWord is the number of data bytes in each 32-bit word. On a
// null argument or unbuilt tables it returns the floor and leaves result and state alone.
float DsdMeter(const std::uint32_t* samples, std::uint32_t count, MeterResult* result,
               DsdMeterState* state, std::uint32_t filter, std::uint32_t perWord) {
    if (samples == nullptr || result == nullptr || state == nullptr ||
        !g_dsdReady.load(std::memory_order_acquire)) {
        return kMeterFloor;
    }
    std::uint32_t available = 0;
    const std::uint32_t* window =
        Window(samples, count, state->buffered, state->history, state->historyCount, available);
    // No full window yet: the last measurement is repeated, so the display holds between windows.
    if (window == nullptr) {
        *result = state->last;
        return state->last.filter[filter].peak;
    }

    const DsdMeterFilter& f = state->filters[filter];
    const std::uint32_t groups = kDsdGroups[filter];
    // Words one point covers, rounded up: 150 bytes take 150 words at 1 byte each, 75 at 2 and 38
    // at 4.
    const std::uint32_t span = (groups + perWord - 1) / perWord;
    float peak = 0.0f;
    float energy = 0.0f;
    if (f.randomRange != kMeterFilterOff) {
        const std::uint32_t points = Points(state->points);
        // Drawn once per window, and not at all for fixed offsets, so those leave the thread's
        // random sequence untouched.
        const std::uint32_t random = f.randomRange != 0 ? Random15() : 0;
        for (std::uint32_t i = 0; i < points; ++i) {
            std::uint64_t start = 0;
            // A point that would run past the available words is skipped and adds nothing to peak
            // or energy.
            if (!PointStart(i, f.randomRange, f.offsets, kDsdMeterTaps[filter] / 8, random, span,
                            available, start)) {
                continue;
            }
            const float y = DsdPoint(window + start, groups, DsdGroupBase(filter), perWord);
            peak = std::fabs(y) > peak ? std::fabs(y) : peak;
            // A sum over the points, not a mean.
            energy += y * y;
        }
    }
    // Applied before the doubling below, so the lowest peak reported from a window is twice
    // kMeterFloor.
    if (!(peak > kMeterFloor)) peak = kMeterFloor;
    if (!(energy > kMeterFloor)) energy = filter == 0 ? -200.0f : kMeterFloor;

    // Only the measured filter's pair is filled in; earlier values of the other filters are not
    // carried over.
    MeterResult fresh{};
    fresh.filter[filter] = {2.0f * peak, energy};
    state->last = fresh;
    *result = fresh;
    return 2.0f * peak;
}

// ---- DXD ------------------------------------------------------------------------------------

float DxdPoint(const float* x, const float* h, std::uint32_t m) {
    // Uses the filter's symmetry: samples at equal distance from the centre share a tap and are
    // added first, which halves the multiplications. With m = 5 the pairs are (0,4) and (1,3), and
    // sample 2 is handled alone.
    float y = 0.0f;
    for (std::uint32_t k = 0; k < m / 2; ++k) y += h[m - 1 - k] * (x[k] + x[m - 1 - k]);
    if (m % 2 == 1) y += h[m / 2] * x[m / 2];
    return y;
}

// 2/7 of the largest |0.5 x[i] + x[i+1] + x[i+2] + x[i+3]| at i = 4, 12, 20, 28 of each block of
// 32 samples, over the first (count - 8) / 32 + 1 blocks, never past `count`.
float QuickEstimate(const float* x, std::uint32_t count) {
    // Also keeps the unsigned count - 8 below from wrapping.
    if (count < 8) return 0.0f;
    const std::uint32_t blocks = (count - 8) / 32 + 1;
    float largest = 0.0f;
    for (std::uint32_t b = 0; b < blocks; ++b) {
        for (std::uint32_t i = 32 * b + 4; i < 32 * b + 32 && i + 3 < count; i += 8) {
            const float v = std::fabs(0.5f * x[i] + x[i + 1] + x[i + 2] + x[i + 3]);
            largest = v > largest ? v : largest;
        }
    }
    // The weights 0.5 + 1 + 1 + 1 add up to 3.5, and 2/7 is its inverse, so a constant 0.5 reads
    // 0.5.
    return largest * (2.0f / 7.0f);
}

// Two thresholds give hysteresis: between them the meter keeps its present method, so a level near
// one limit does not make it flip at each window.
constexpr float kQuickOn = 0.25f;
constexpr float kQuickOff = 0.177828f;

}  // namespace

// ---- builders -------------------------------------------------------------------------------

void BuildDsdMeterTables() {
    // Callers that arrive together wait for the one build; later calls return at once.
    std::call_once(g_dsdOnce, BuildDsd);
}
// The tables are static storage, so there is nothing to release and the meters stay usable
// afterwards.
void FreeDsdMeterTables() {}
void BuildDxdMeterFilters() {
    std::call_once(g_dxdOnce, BuildDxd);
}
void FreeDxdMeterFilters() {}

// Null for a filter above 2 or before the build; the pointer stays valid for the program's life.
const std::int32_t* DsdMeterCoefficients(std::uint32_t filter) {
    if (filter > 2 || !g_dsdReady.load(std::memory_order_acquire)) return nullptr;
    return g_dsd.coefficients[filter];
}

const std::int32_t* DxdMeterCoefficients(std::uint32_t filter) {
    if (filter > 2 || !g_dxdReady.load(std::memory_order_acquire)) return nullptr;
    return g_dxd.coefficients[filter];
}

const std::uint8_t* DsdBitCounts() {
    return g_dsdReady.load(std::memory_order_acquire) ? g_dsd.bitCounts : nullptr;
}

// Affects the calling thread only, so it must be called on the thread that runs the meters.
void SeedMeterRandom(std::uint32_t seed) {
    t_random = seed;
}

// ---- initialisers ---------------------------------------------------------------------------

int InitDsdMeter(int points, int periodLength, DsdMeterState* state, MeterResult* result) {
    // Fails before anything is written, so state and result keep their old contents.
    if (state == nullptr || periodLength < 1) return -1;
    std::memset(state, 0, sizeof *state);
    // The window is 4096 bits, 512 words of one byte; a shorter period has to be collected in the
    // history.
    state->buffered = periodLength <= 4095 ? 1 : 0;
    const std::uint32_t n = points < 1 ? 1 : points > 32 ? 32 : static_cast<std::uint32_t>(points);
    state->points = n;
    for (std::uint32_t f = 0; f < 3; ++f) {
        DsdMeterFilter& filter = state->filters[f];
        filter.lengthBits = kDsdMeterTaps[f];
        filter.lengthBytes = kDsdGroups[f];
        // If the points fit side by side, the spare room becomes the random range: 3 points of
        // 1200 taps leave (4096 - 3600) / 8 = 62 words. With 4 points, 4800 bits do not fit, so
        // the points overlap at evenly spread fixed offsets.
        if (n * kDsdMeterTaps[f] > kDsdFixedLimit[f]) {
            filter.randomRange = 0;
            SpreadOffsets(n, kDsdSpreadEnd[f], filter.offsets);
        } else {
            filter.randomRange = static_cast<std::int32_t>((4096 - n * kDsdMeterTaps[f]) / 8);
        }
    }
    state->word428 = 0;
    state->word432 = 28;
    SetResults(result, state->last);
    return 0;
}

int InitDxdMeter(int points, int periodLength, DxdMeterState* state, MeterResult* result) {
    if (state == nullptr || periodLength < 1) return -1;
    std::memset(state, 0, sizeof *state);
    state->buffered = periodLength < 512 ? 1 : 0;
    const std::uint32_t n = points < 1 ? 1 : points > 32 ? 32 : static_cast<std::uint32_t>(points);
    state->points = n;
    // Decibel offset that turns an energy summed over n points into a mean: 0 for 1 point, about
    // -6.02 for 4. DxdMeter itself returns the plain sum.
    state->normalisation = static_cast<float>(10.0 * std::log10(1.0 / n));
    for (std::uint32_t f = 0; f < 3; ++f) {
        DxdMeterFilter& filter = state->filters[f];
        const std::uint32_t m = kDxdMeterTaps[f];
        filter.length = m;
        if (n * m > kDxdFixedLimit[f]) {
            filter.randomRange = 0;
            // The last point starts at window - m and so ends on the window's last sample.
            SpreadOffsets(n, kMeterWindow - m, filter.offsets);
        } else {
            filter.randomRange = static_cast<std::int32_t>(kMeterWindow - n * m);
        }
    }
    SetResults(result, state->last);
    return 0;
}

// ---- meters ---------------------------------------------------------------------------------

float DsdMeter64(const std::uint32_t* samples, std::uint32_t count, MeterResult* result,
                 DsdMeterState* state, std::uint32_t vuMode) {
    // Any mode other than 1 or 2 falls back to the audio band, whereas DxdMeter rejects modes
    // above 2.
    const std::uint32_t filter = vuMode == 1 || vuMode == 2 ? vuMode : 0;
    return DsdMeter(samples, count, result, state, filter, 1);
}

float DsdMeter128_256(const std::uint32_t* samples, std::uint32_t count, MeterResult* result,
                      DsdMeterState* state, std::uint32_t dsdMode) {
    // Mode 3 packs 2 bytes in a word and mode 4 packs 4; both measure the audio band only. For
    // other modes result is not written.
    if (dsdMode != 3 && dsdMode != 4) return kMeterFloor;
    return DsdMeter(samples, count, result, state, 0, dsdMode == 3 ? 2 : 4);
}

float DxdMeter(const float* samples, std::uint32_t count, MeterResult* result, DxdMeterState* state,
               std::uint32_t vuMode) {
    // Rejected calls return the floor without touching result or the history.
    if (samples == nullptr || result == nullptr || state == nullptr || vuMode > 2 ||
        !g_dxdReady.load(std::memory_order_acquire)) {
        return kMeterFloor;
    }
    const std::uint32_t filter = vuMode;
    std::uint32_t available = 0;
    const float* window =
        Window(samples, count, state->buffered, state->history, state->historyCount, available);
    if (window == nullptr) {
        *result = state->last;
        return state->last.filter[filter].peak;
    }

    const DxdMeterFilter& f = state->filters[filter];
    const std::uint32_t m = kDxdMeterTaps[filter];
    const std::uint32_t points = Points(state->points);
    float peak = 0.0f;
    float energy = 0.0f;
    if (f.randomRange != kMeterFilterOff) {
        const std::uint32_t random = f.randomRange != 0 ? Random15() : 0;
        for (std::uint32_t i = 0; i < points; ++i) {
            std::uint64_t start = 0;
            if (!PointStart(i, f.randomRange, f.offsets, m, random, m, available, start)) continue;
            const float y = DxdPoint(window + start, g_dxd.taps[filter], m);
            peak = std::fabs(y) > peak ? std::fabs(y) : peak;
            energy += y * y;
        }
    }
    if (!(peak > kMeterFloor)) peak = kMeterFloor;

    // With a single point the filter sees only part of the window, so at high levels a coarse scan
    // supplies the peak instead. An estimate of 0.3 switches this on, 0.2 keeps it, 0.17 ends it.
    // Energy still comes from the filter.
    if (filter == 0 && points == 1) {
        const float quick = QuickEstimate(window, count < available ? count : available);
        if (quick > kQuickOn) state->quickEstimate = 1;
        if (quick < kQuickOff) state->quickEstimate = 0;
        if (state->quickEstimate) peak = quick;
    }

    MeterResult fresh{};
    fresh.filter[filter] = {peak, energy};
    state->last = fresh;
    *result = fresh;
    return peak;
}

// ---- DSD64 table decimators -----------------------------------------------------------------

namespace {

std::int32_t g_decimatorTables[6][256];
std::atomic<bool> g_decimatorReady{false};
std::once_flag g_decimatorOnce;

// Same byte tables as the meters', but in integers scaled by 2^28, so adding six entries is exact.
// The six groups read taps 0 to 47.
void BuildDecimator() {
    std::int32_t taps[kDsdTableDecimatorTaps];
    for (int i = 0; i < kDsdTableDecimatorTaps; ++i) {
        taps[i] = static_cast<std::int32_t>(std::llround(kDsdFirstStageTaps[i] * double(1 << 28)));
    }
    for (int g = 0; g < 6; ++g) {
        for (int v = 0; v < 256; ++v) {
            std::int32_t sum = 0;
            for (int k = 0; k < 8; ++k) sum += (v >> k & 1) ? taps[8 * g + k] : -taps[8 * g + k];
            g_decimatorTables[g][v] = sum;
        }
    }
    g_decimatorReady.store(true, std::memory_order_release);
}

// Makes one float per input word from its low byte and the five bytes before it. The state carries
// those bytes across calls, so consecutive periods join without a break. A channel with a null
// input or output is skipped and its state stays as it was.
template <int Channels>
void Decimate(const std::uint32_t* const in[], float* const out[], std::uint32_t count,
              DsdTableDecimatorState states[]) {
    if (in == nullptr || out == nullptr || states == nullptr) return;
    const bool ready = g_decimatorReady.load(std::memory_order_acquire);
    for (int c = 0; c < Channels; ++c) {
        if (in[c] == nullptr || out[c] == nullptr) continue;
        // Without tables the output is silence and the history does not advance.
        if (!ready) {
            std::memset(out[c], 0, std::size_t{count} * sizeof(float));
            continue;
        }
        DsdTableDecimatorState& s = states[c];
        // Keeps a stored phase from indexing outside the six history bytes.
        std::uint32_t phase = s.phase < 6 ? s.phase : 0;
        for (std::uint32_t n = 0; n < count; ++n) {
            // Moved on before the store, so phase marks the newest byte and table t meets the byte
            // from t words ago: phase 1 with t = 3 reads slot 4.
            phase = phase == 5 ? 0 : phase + 1;
            s.history[phase] = static_cast<std::uint8_t>(in[c][n]);
            std::int32_t sum = 0;
            for (std::uint32_t t = 0; t < 6; ++t) {
                sum += g_decimatorTables[t][s.history[(phase + 6 - t) % 6]];
            }
            out[c][n] = static_cast<float>(sum) * 0x1.0p-28f;
        }
        s.phase = static_cast<std::uint8_t>(phase);
    }
}

}  // namespace

void BuildDsdDecimatorTables() {
    std::call_once(g_decimatorOnce, BuildDecimator);
}
void FreeDsdDecimatorTables() {}

void ResetDsdDecimator(DsdTableDecimatorState* state) {
    if (state == nullptr) return;
    // Zero bytes would not be silent: each clear bit counts as -1, a full negative level.
    std::memset(state->history, vncommon::kDsdSilenceByte, sizeof state->history);
    state->phase = 0;
}

// The four entry points differ only in channel count, which is fixed at compile time; each array
// must hold that many elements.
void DsdDecimate1(const std::uint32_t* const in[1], float* const out[1], std::uint32_t count,
                  DsdTableDecimatorState states[1]) {
    Decimate<1>(in, out, count, states);
}
void DsdDecimate2(const std::uint32_t* const in[2], float* const out[2], std::uint32_t count,
                  DsdTableDecimatorState states[2]) {
    Decimate<2>(in, out, count, states);
}
void DsdDecimate4(const std::uint32_t* const in[4], float* const out[4], std::uint32_t count,
                  DsdTableDecimatorState states[4]) {
    Decimate<4>(in, out, count, states);
}
void DsdDecimate8(const std::uint32_t* const in[8], float* const out[8], std::uint32_t count,
                  DsdTableDecimatorState states[8]) {
    Decimate<8>(in, out, count, states);
}

}  // namespace dsp
