// The host's readings of one Pellix meter: copies of what the engine accumulated in the meter
// block, converted to dB and LUFS, and the read counters that restart the engine's quantities
// "since the last read".

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>

#include "dsp/pellix/pellix_loudness.h"
#include "kivo/tmcontrol/pellix_utilities.h"

namespace kivo {
namespace {

using dsp::PellixMeterBlock;

// About -86 dB as an amplitude. UpdateStereoScope reports a peak below this as 1, so that scaling
// by it does not blow near-silence up to full size.
constexpr float kSilent = 5e-5f;

// A word the engine may be writing, read once.
template <class T>
T Load(const T& word) {
    // atomic_ref needs a non-const type, hence the cast, though nothing is written. Relaxed order
    // keeps a single word whole but says nothing about its neighbours, so values read one after
    // another may come from two different engine updates.
    return std::atomic_ref<T>(const_cast<T&>(word)).load(std::memory_order_relaxed);
}

// The engine compares read counters with its copies; the host only moves them on.
void Bump(std::uint32_t& counter) {
    // A separate load and store, not one atomic increment, so only one thread at a time may move a
    // counter; the callers here hold lock_. The release order keeps the reads of the meter's
    // values ahead of the new count.
    std::atomic_ref<std::uint32_t> word(counter);
    word.store(word.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

float Db(float x, double scale) {
    // Written as a negated comparison so that NaN lands on the floor together with zero and
    // negative input. The scale is 10 for powers and 20 for amplitudes: 0.01 gives -20 dB as a
    // power and -40 dB as an amplitude.
    if (!(x > 0.0f)) return PellixReadings::kDbFloor;
    const double db = scale * std::log10(double{x});
    return db < PellixReadings::kDbFloor ? PellixReadings::kDbFloor : static_cast<float>(db);
}

// Indices into readings_.windows; UpdateLoudness lists its sums, held values and periods in this
// same order, so the two must change together.
constexpr std::size_t kMomentary = 0, kShortTerm = 1, kUser = 2;

}  // namespace

PellixReadings::PellixReadings() {
    // A getter called before the first update then reports silence; a zero would read as full
    // scale in dB. `peak` and `peakHeld` are not in the list because UpdatePeak stores them
    // without converting to dB.
    rms.fill(kDbFloor);
    rmsHeld.fill(kDbFloor);
    truePeak.fill(kDbFloor);
    truePeakHeld.fill(kDbFloor);
    for (Window& w : windows) {
        w.values.fill(dsp::kLoudnessFloor);
        w.maxima.fill(dsp::kLoudnessFloor);
    }
}

// Rebins by differences of a running integral, so a source bin that straddles two output bins is
// shared between them in proportion. out[j] covers the stretch that ends at edge j x kBins / bins,
// which makes out[0] always 0. At full resolution out[j] equals counts[j] from j = 1 on; at half
// of it, out[1] is counts[1] + counts[2]. Returns the largest output, 0 for an empty histogram.
float PellixResampleHistogram(const std::uint32_t* counts, std::uint32_t bins, float* out) {
    constexpr std::uint32_t kBins = dsp::kPellixHistogramBins;
    // below[x]: the integral of the step function from 0 to x, count k covering (k - 1, k].
    std::array<double, kBins> below{};
    for (std::uint32_t k = 1; k < kBins; ++k) below[k] = below[k - 1] + counts[k];
    auto integral = [&](double x) {
        // The cap and the test on the next line keep both array reads in bounds; in the last bin
        // there is no following count to take a part of.
        const auto whole = std::min(static_cast<std::uint32_t>(x), kBins - 1);
        const double part = whole + 1 < kBins ? (x - whole) * counts[whole + 1] : 0.0;
        return below[whole] + part;
    };
    float largest = 0.0f;
    double previous = 0.0;
    for (std::uint32_t j = 0; j < bins; ++j) {
        // Each edge is computed from j afresh instead of by adding a step, so rounding errors do
        // not pile up over the bins.
        const double at = integral(static_cast<double>(j) * kBins / bins);
        out[j] = static_cast<float>(at - previous);
        largest = std::max(largest, out[j]);
        previous = at;
    }
    return largest;
}

// ---- levels -----------------------------------------------------------------------------------

HRESULT CPellixUtilities::UpdateRms() {
    // Copies first and bumps last. The bump lets the engine restart what it gathers between reads,
    // so doing it earlier could reset values still being copied. A failed mapping returns before
    // the bump, and the running interval simply goes on.
    std::lock_guard<std::mutex> hold(lock_);
    if (!ReadyLocked()) return E_FAIL;
    PellixMeterBlock& b = *block_;
    const float* values = memory_.MapObjects<float>(b.rmsValues, channels_);
    const float* held = memory_.MapObjects<float>(b.rmsHeld, channels_);
    if (values == nullptr || held == nullptr) return E_FAIL;
    for (std::uint32_t ch = 0; ch < channels_; ++ch) {
        // The engine's RMS values are powers, so the factor is 10: 0.25 becomes about -6 dB.
        readings_.rms[ch] = Db(Load(values[ch]), 10.0);
        readings_.rmsHeld[ch] = Db(Load(held[ch]), 10.0);
    }
    // Samples over the sample rate give the time covered: 24000 at 48000 Hz is 0.5 s.
    readings_.rmsSeconds = static_cast<float>(static_cast<double>(Load(b.rmsSamples)) / rate_);
    Bump(b.rmsReadCounter);
    return S_OK;
}

HRESULT CPellixUtilities::UpdatePeak() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!ReadyLocked()) return E_FAIL;
    PellixMeterBlock& b = *block_;
    const float* maximum = memory_.MapObjects<float>(b.qpMaximum, channels_);
    const float* held = memory_.MapObjects<float>(b.qpHeld, channels_);
    if (maximum == nullptr || held == nullptr) return E_FAIL;
    for (std::uint32_t ch = 0; ch < channels_; ++ch) {
        // Kept linear, as the engine holds it, unlike the RMS and true peak readings, which are
        // stored in dB.
        readings_.peak[ch] = Load(maximum[ch]);
        readings_.peakHeld[ch] = Load(held[ch]);
    }
    readings_.peakSeconds = static_cast<float>(static_cast<double>(Load(b.qpSamples)) / rate_);
    Bump(b.qpReadCounter);
    return S_OK;
}

HRESULT CPellixUtilities::UpdateTruePeak() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!ReadyLocked()) return E_FAIL;
    PellixMeterBlock& b = *block_;
    const float* maximum = memory_.MapObjects<float>(b.tpMaximum, channels_);
    const float* held = memory_.MapObjects<float>(b.tpHeld, channels_);
    if (maximum == nullptr || held == nullptr) return E_FAIL;
    for (std::uint32_t ch = 0; ch < channels_; ++ch) {
        // An amplitude, so the factor is 20: a true peak of 0.5 becomes about -6 dB.
        readings_.truePeak[ch] = Db(Load(maximum[ch]), 20.0);
        readings_.truePeakHeld[ch] = Db(Load(held[ch]), 20.0);
    }
    readings_.truePeakSeconds = static_cast<float>(static_cast<double>(Load(b.tpSamples)) / rate_);
    Bump(b.tpReadCounter);
    return S_OK;
}

// Expects lock_ to be held by the caller. It hands out what the last update stored, so without a
// new update the same numbers come back. `count` must equal the channel count exactly, and both
// arrays are required; only `seconds` may be null.
HRESULT CPellixUtilities::GetLevelsLocked(const std::array<float, PellixReadings::kMax>& values,
                                          const std::array<float, PellixReadings::kMax>& holds,
                                          float secs, std::uint32_t count, float* v, float* h,
                                          float* seconds) const {
    if (!ReadyLocked()) return E_FAIL;
    if (count != channels_ || v == nullptr || h == nullptr) return E_INVALIDARG;
    std::copy_n(values.begin(), count, v);
    std::copy_n(holds.begin(), count, h);
    if (seconds != nullptr) *seconds = secs;
    return S_OK;
}

HRESULT CPellixUtilities::GetRmsValues(std::uint32_t count, float* values, float* holds,
                                       float* seconds) const {
    // Locked here because the helper does not lock, and before the arguments are formed, since
    // they refer into readings_ and rmsSeconds is read at that point.
    std::lock_guard<std::mutex> hold(lock_);
    return GetLevelsLocked(readings_.rms, readings_.rmsHeld, readings_.rmsSeconds, count, values,
                           holds, seconds);
}

HRESULT CPellixUtilities::GetPeakValues(std::uint32_t count, float* values, float* holds,
                                        float* seconds) const {
    std::lock_guard<std::mutex> hold(lock_);
    return GetLevelsLocked(readings_.peak, readings_.peakHeld, readings_.peakSeconds, count, values,
                           holds, seconds);
}

HRESULT CPellixUtilities::GetTruePeakValues(std::uint32_t count, float* values, float* holds,
                                            float* seconds) const {
    std::lock_guard<std::mutex> hold(lock_);
    return GetLevelsLocked(readings_.truePeak, readings_.truePeakHeld, readings_.truePeakSeconds,
                           count, values, holds, seconds);
}

HRESULT CPellixUtilities::GetTruePeakMaximum(float* db) const {
    // Reads the engine's word directly, so no update call has to come first, and since no counter
    // is moved, asking does not restart the maximum.
    if (db == nullptr) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(lock_);
    if (!ReadyLocked()) return E_FAIL;
    *db = Db(Load(block_->tpOverallMaximum), 20.0);
    return S_OK;
}

// ---- correlation, scope and pairs -------------------------------------------------------------

HRESULT CPellixUtilities::UpdateCorrelation(float slew) {
    // A NaN would make both clamp limits further down NaN and the comparison meaningless. The sign
    // of `slew` is ignored, and 0 turns the limit off.
    if (std::isnan(slew)) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(lock_);
    if (!ReadyLocked()) return E_FAIL;
    // Only pairs of different channels are kept, so a side is one shorter than the channel count:
    // five channels give a 4 x 4 table holding 10 pairs, each stored twice.
    const std::uint32_t side = channels_ - 1;
    const std::uint32_t* rows = memory_.MapObjects<std::uint32_t>(block_->correlationTable, side);
    if (rows == nullptr) return E_FAIL;
    const float limit = std::fabs(slew);
    for (std::uint32_t j = 0; j < side; ++j) {
        for (std::uint32_t k = j; k < side; ++k) {
            // Engine row k, column j: the pair (j, k + 1).
            const float* row = memory_.MapObjects<float>(Load(rows[k]), side);
            if (row == nullptr) return E_FAIL;
            float value = std::clamp(Load(row[j]), -1.0f, 1.0f);
            // The clamp lets NaN through, because its comparisons are false, so this test still
            // sees it. It has to come before the slew step, or the NaN would be stored and then
            // spoil the limits of later updates.
            if (std::isnan(value)) value = 0.0f;
            float& entry = readings_.correlation[j * side + k];
            // Moves the stored value toward the new one by at most `limit` a call. From 0.2 with a
            // limit of 0.1, an engine value of 0.9 gives 0.3 now and 0.4 next time.
            if (limit != 0.0f) value = std::clamp(value, entry - limit, entry + limit);
            entry = value;
            readings_.correlation[k * side + j] = value;
        }
    }
    return S_OK;
}

HRESULT CPellixUtilities::GetStereoCorrelation(float* value) const {
    // The stereo figure is the pair of channels 0 and 1; the lock and the null test are left to
    // the call.
    return GetSurroundCorrelation(0, 1, value);
}

HRESULT CPellixUtilities::GetSurroundCorrelation(std::uint32_t row, std::uint32_t column,
                                                 float* value) const {
    if (value == nullptr) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(lock_);
    if (!ReadyLocked()) return E_FAIL;
    if (row >= channels_ || column >= channels_) return E_INVALIDARG;
    // The diagonal is not stored, so one index always shrinks by one. With five channels the side
    // is 4: the pair (1, 3) reads entry 1 x 4 + 3 - 1 = 6 and (3, 1) reads 2 x 4 + 1 = 9, the two
    // places UpdateCorrelation wrote for it.
    const std::uint32_t side = channels_ - 1;
    if (row == column) {
        *value = 1.0f;
    } else if (row > column) {
        *value = readings_.correlation[(row - 1) * side + column];
    } else {
        *value = readings_.correlation[row * side + column - 1];
    }
    return S_OK;
}

HRESULT CPellixUtilities::UpdateStereoScope() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!ReadyLocked() || channels_ != dsp::kPellixStereoChannels) return E_FAIL;
    PellixMeterBlock& b = *block_;
    const std::uint32_t length = b.stemWork.capture.length;  // laid out by the host
    // The engine's count is capped at the buffer length, so the copy loop cannot run past the
    // mapped samples whatever that word holds.
    const std::uint32_t count = std::min(Load(b.stem.stereo.captured), length);
    const float* left = memory_.MapObjects<float>(b.stemWork.capture.left, length);
    const float* right = memory_.MapObjects<float>(b.stemWork.capture.right, length);
    if (left == nullptr || right == nullptr) return E_FAIL;
    const float peak = Load(b.stem.stereo.peak);
    readings_.scopeCount = count;
    readings_.scopePeak = peak < kSilent ? 1.0f : peak;  // a display scales by it
    // Sized to the full length, not to `count`, so while the length stays the same the vectors do
    // not reallocate and pointers given out by GetStereoScope keep their place.
    readings_.scopeLeft.resize(length);
    readings_.scopeRight.resize(length);
    for (std::uint32_t k = 0; k < count; ++k) {
        readings_.scopeLeft[k] = Load(left[k]);
        readings_.scopeRight[k] = Load(right[k]);
    }
    Bump(b.peakReset);
    return S_OK;
}

HRESULT CPellixUtilities::GetStereoScope(const float** left, const float** right,
                                         std::uint32_t* count, float* peak) const {
    if (left == nullptr || right == nullptr || count == nullptr || peak == nullptr) {
        return E_INVALIDARG;
    }
    // Gives out pointers into readings_, not copies. The next UpdateStereoScope overwrites the
    // samples behind them, and a change of length may move the buffers, so a caller should fetch
    // the pointers again after each update. Only the first `count` samples belong to the latest
    // capture.
    std::lock_guard<std::mutex> hold(lock_);
    if (!ReadyLocked() || channels_ != dsp::kPellixStereoChannels) return E_FAIL;
    *left = readings_.scopeLeft.data();
    *right = readings_.scopeRight.data();
    *count = readings_.scopeCount;
    *peak = readings_.scopePeak;
    return S_OK;
}

HRESULT CPellixUtilities::UpdateSurroundPairs() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!ReadyLocked() || channels_ != dsp::kPellixSurroundChannels) return E_FAIL;
    PellixMeterBlock& b = *block_;
    const auto& engine = b.stem.surround;
    // Stem order L, C, R, Ls, Rs; the display's C, L, Ls, Rs, R.
    constexpr std::uint32_t kOrder[5] = {1, 0, 3, 4, 2};
    // Entry i of the display takes stem channel kOrder[i]: the first gets stem 1, the centre, and
    // the last gets stem 2, the right.
    for (std::size_t i = 0; i < 5; ++i) readings_.pairPeaks[i] = Load(engine.peaks[kOrder[i]]);
    // Rises at once but falls by 5 % a call, so a lone peak of 1 shows as 0.95 and then 0.9025.
    // The speed of the fall therefore depends on how often this is called.
    readings_.pairOverall = std::max(readings_.pairOverall * 0.95f, Load(engine.largest));
    // The counted samples in seconds, used as the largest change allowed, so a pair moves by at
    // most 1 per second of signal: 2400 samples at 48000 Hz allow 0.05.
    const float step = static_cast<float>(static_cast<double>(Load(engine.count)) / rate_);
    for (std::size_t p = 0; p < 6; ++p) {
        float value = std::clamp(Load(engine.pairs[p]), -1.0f, 1.0f);
        if (std::isnan(value)) value = 0.0f;
        const float previous = readings_.pairs[p];
        readings_.pairs[p] = std::clamp(value, previous - step, previous + step);
    }
    Bump(b.peakReset);
    return S_OK;
}

HRESULT CPellixUtilities::GetSurroundPairs(const float** correlations, const float** peaks,
                                           float* overall) const {
    // The pointers lead to the six pair values, in the engine's order, and the five peaks, in
    // display order. Both change in place with the next UpdateSurroundPairs.
    if (correlations == nullptr || peaks == nullptr || overall == nullptr) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(lock_);
    if (!ReadyLocked() || channels_ != dsp::kPellixSurroundChannels) return E_FAIL;
    *correlations = readings_.pairs.data();
    *peaks = readings_.pairPeaks.data();
    *overall = readings_.pairOverall;
    return S_OK;
}

// ---- loudness ---------------------------------------------------------------------------------

HRESULT CPellixUtilities::UpdateLoudness() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!ReadyLocked()) return E_FAIL;
    PellixMeterBlock& b = *block_;
    const std::uint32_t n = channels_;
    const std::uint32_t sums[3] = {b.momentarySums, b.shortTermSums, b.thirdSums};
    const std::uint32_t held[3] = {b.momentaryHeld, b.shortTermHeld, b.thirdHeld};
    // Each period count is read once, so the values, maxima and seconds of a window are all worked
    // out from the same length.
    const std::uint32_t periods[3] = {Load(b.momentaryPeriods), Load(b.shortTermPeriods),
                                      Load(b.thirdPeriods)};
    for (std::size_t w = 0; w < 3; ++w) {
        // One entry more than there are channels; the loop below runs to e <= n to take it in.
        const float* s = memory_.MapObjects<float>(sums[w], n + 1);
        const float* h = memory_.MapObjects<float>(held[w], n + 1);
        if (s == nullptr || h == nullptr) return E_FAIL;
        // Sums divided by this length give mean power. Four periods of 4800 samples make 19200,
        // which is 0.4 s at 48000 Hz. With no periods yet the power is taken as 0, which avoids
        // dividing by zero.
        const double samples = static_cast<double>(periods[w]) * blockLength_;
        PellixReadings::Window& window = readings_.windows[w];
        for (std::uint32_t e = 0; e <= n; ++e) {
            window.values[e] = dsp::PowerToLoudness(
                samples > 0.0 ? static_cast<float>(Load(s[e]) / samples) : 0.0f);
            window.maxima[e] = dsp::PowerToLoudness(
                samples > 0.0 ? static_cast<float>(Load(h[e]) / samples) : 0.0f);
        }
        window.seconds = static_cast<float>(samples / rate_);
    }
    readings_.loudnessSeconds =
        static_cast<float>(static_cast<double>(Load(b.loudnessSamples)) / rate_);
    Bump(b.loudnessReadCounter);
    return S_OK;
}

HRESULT CPellixUtilities::GetWindowLocked(std::size_t window, std::uint32_t count, float* values,
                                          float* maxima, float* seconds) const {
    if (!ReadyLocked()) return E_FAIL;
    // Callers may ask for the channels alone or for the extra entry as well: 2 or 3 for stereo.
    // Other counts are refused, not cut short.
    if ((count != channels_ && count != channels_ + 1) || values == nullptr || maxima == nullptr) {
        return E_INVALIDARG;
    }
    const PellixReadings::Window& w = readings_.windows[window];
    std::copy_n(w.values.begin(), count, values);
    std::copy_n(w.maxima.begin(), count, maxima);
    if (seconds != nullptr) *seconds = w.seconds;
    return S_OK;
}

HRESULT CPellixUtilities::GetMomentaryValues(std::uint32_t count, float* values, float* maxima,
                                             float* seconds) const {
    std::lock_guard<std::mutex> hold(lock_);
    return GetWindowLocked(kMomentary, count, values, maxima, seconds);
}

HRESULT CPellixUtilities::GetShortTermValues(std::uint32_t count, float* values, float* maxima,
                                             float* seconds) const {
    std::lock_guard<std::mutex> hold(lock_);
    return GetWindowLocked(kShortTerm, count, values, maxima, seconds);
}

HRESULT CPellixUtilities::GetUserWindowValues(std::uint32_t count, float* values, float* maxima,
                                              float* seconds) const {
    std::lock_guard<std::mutex> hold(lock_);
    return GetWindowLocked(kUser, count, values, maxima, seconds);
}

HRESULT CPellixUtilities::UpdateLoudnessHistograms() {
    std::lock_guard<std::mutex> hold(lock_);
    // A meter that is not ready answers E_POINTER here, while the other readings in this code
    // answer E_FAIL.
    if (!ReadyLocked()) return E_POINTER;
    const PellixMeterBlock& b = *block_;
    readings_.gateFlag = Load(b.gateFlag);
    // Both histograms are copied first and the results computed from the copies, which also serve
    // the histogram getters until the next update. No read counter moves, so reading does not
    // restart the histograms.
    for (std::uint32_t k = 0; k < dsp::kPellixHistogramBins; ++k) {
        momentaryHistogram_[k] = Load(b.momentaryHistogram[k]);
        shortTermHistogram_[k] = Load(b.shortTermHistogram[k]);
    }
    // The relative gate from the parameters enters only this result; the loudness range below is
    // computed without it. A changed gate therefore shows after the next call, even if no new
    // audio has arrived.
    const dsp::IntegratedLoudness integrated = dsp::IntegratedLoudnessFromHistogram(
        momentaryHistogram_.data(), Load(b.momentaryGatedEnergy), Load(b.momentaryGatedCount),
        blockLength_, params_.RelativeGate);
    readings_.integrated = integrated.loudness;
    readings_.integratedSeconds = integrated.seconds;
    const dsp::LoudnessRange range =
        dsp::LoudnessRangeFromHistogram(shortTermHistogram_.data(), Load(b.shortTermGatedEnergy),
                                        Load(b.shortTermGatedCount), blockLength_);
    readings_.range = range.range;
    readings_.rangeHigh = range.high;
    readings_.rangeLow = range.low;
    return S_OK;
}

HRESULT CPellixUtilities::GetIntegratedLoudness(float* lufs, std::uint32_t* gate,
                                                float* seconds) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (!ReadyLocked()) return E_FAIL;
    // Each output is optional, so a caller can ask for a single figure and pass null for the
    // others.
    if (lufs != nullptr) *lufs = readings_.integrated;
    if (gate != nullptr) *gate = readings_.gateFlag;
    if (seconds != nullptr) *seconds = readings_.integratedSeconds;
    return S_OK;
}

HRESULT CPellixUtilities::GetLoudnessRange(float* range, float* high, float* low) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (!ReadyLocked()) return E_FAIL;
    if (range != nullptr) *range = readings_.range;
    if (high != nullptr) *high = readings_.rangeHigh;
    if (low != nullptr) *low = readings_.rangeLow;
    return S_OK;
}

// Needs lock_ held and works on the copies UpdateLoudnessHistograms made, not on engine memory. It
// can keep or reduce the resolution but not raise it, and `out` must have room for `bins` floats.
HRESULT CPellixUtilities::GetHistogramLocked(
    const std::array<std::uint32_t, dsp::kPellixHistogramBins>& counts, std::uint32_t bins,
    float* out, float* largest) const {
    if (!ReadyLocked()) return E_FAIL;
    if (bins < 1 || bins > dsp::kPellixHistogramBins || out == nullptr) return E_INVALIDARG;
    const float top = PellixResampleHistogram(counts.data(), bins, out);
    if (largest != nullptr) *largest = top;
    return S_OK;
}

HRESULT CPellixUtilities::GetMomentaryHistogram(std::uint32_t bins, float* out,
                                                float* largest) const {
    std::lock_guard<std::mutex> hold(lock_);
    return GetHistogramLocked(momentaryHistogram_, bins, out, largest);
}

HRESULT CPellixUtilities::GetShortTermHistogram(std::uint32_t bins, float* out,
                                                float* largest) const {
    std::lock_guard<std::mutex> hold(lock_);
    return GetHistogramLocked(shortTermHistogram_, bins, out, largest);
}

HRESULT CPellixUtilities::GetMaximumLocked(float maximum, std::uint32_t periods,
                                           float* lufs) const {
    if (lufs == nullptr) return E_INVALIDARG;
    if (!ReadyLocked()) return E_FAIL;
    // `maximum` is a sum over a whole window, so it is divided by the window's length in samples
    // to give mean power. With no periods set, the power passed on is 0.
    const double samples = static_cast<double>(periods) * blockLength_;
    *lufs = dsp::PowerToLoudness(samples > 0.0 ? static_cast<float>(maximum / samples) : 0.0f);
    return S_OK;
}

HRESULT CPellixUtilities::GetMaxMomentary(float* lufs) const {
    std::lock_guard<std::mutex> hold(lock_);
    // Tested before the call because the arguments read through block_ before GetMaximumLocked
    // gets to its own ready check.
    if (block_ == nullptr) return E_FAIL;
    return GetMaximumLocked(Load(block_->momentaryMaximum), Load(block_->momentaryPeriods), lufs);
}

HRESULT CPellixUtilities::GetMaxShortTerm(float* lufs) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (block_ == nullptr) return E_FAIL;
    return GetMaximumLocked(Load(block_->shortTermMaximum), Load(block_->shortTermPeriods), lufs);
}

// Returns a full copy, scope samples included, taken under the lock, so the caller's data stays
// unchanged by later updates, unlike what the pointers from GetStereoScope lead to. The groups in
// it may still date from different update calls.
PellixReadings CPellixUtilities::Readings() const {
    std::lock_guard<std::mutex> hold(lock_);
    return readings_;
}

}  // namespace kivo
