#include "dsp/fir_decimator.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "dsp/vector_clones.h"

namespace dsp {

bool FirDecimator::Init(const float* taps, int tapCount, int factor) {
    tapCount_ = 0;
    factor_ = 0;
    if (taps == nullptr || tapCount < 1 || tapCount > kMaxTaps || factor < 1 ||
        factor > kMaxFactor) {
        return false;
    }
    length_ = (tapCount + factor - 1) / factor;
    // Tap i belongs to phase i mod factor; in that phase's line, the sample it multiplies sits
    // length - 1 - i / factor after the window's start (lines hold the oldest sample first).
    const auto at = [&](int i) { return (i % factor) * kLine + length_ - 1 - i / factor; };
    int low = 0, high = tapCount - 1;
    while (low <= high && taps[low] == 0.0f) ++low;
    while (high >= low && taps[high] == 0.0f) --high;
    bool symmetric = true;
    for (int i = low; i <= high; ++i) symmetric = symmetric && taps[i] == taps[low + high - i];
    termCount_ = 0;
    for (int i = low; i <= high; ++i) {
        if (taps[i] == 0.0f) continue;
        const int mirror = low + high - i;
        if (symmetric && mirror < i) break;  // the pairs are all in
        // A float is exact as a double.
        terms_[termCount_] = taps[i];
        first_[termCount_] = at(i);
        second_[termCount_] = symmetric && mirror != i ? at(mirror) : -1;
        ++termCount_;
    }
    tapCount_ = tapCount;
    factor_ = factor;
    Reset();
    return true;
}

void FirDecimator::Reset() {
    for (auto& line : lines_) std::fill(std::begin(line), std::end(line), 0.0);
    // A history of zeros; output 0 also reads x[-1], x[-2], ... from phases 1, 2, ...
    for (int p = 0; p < kMaxFactor; ++p) fill_[p] = length_ - 1 + (p == 0 ? 0 : 1);
    nextPhase_ = 0;
}

namespace {

using Double4 = double __attribute__((vector_size(32)));

// out[k] = sum over the terms of tap x (w[k + first] + w[k + second]) for k < count; eight
// outputs a step, each in vector lanes of its own, so each is summed in the same order as the
// one-at-a-time tail and a stream's cuts never change a result. Built twice: with four-lane
// vectors for processors that have them and with two-lane ones for every other (same sums).
DSP_AVX2_CLONES void SumTerms(
    const double* w, const double* taps, const int* first, const int* second, int terms,
    int count, double* out) {
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        Double4 a0 = {}, a1 = {};
        for (int t = 0; t < terms; ++t) {
            const double* x = w + k + first[t];
            Double4 x0, x1;
            std::memcpy(&x0, x, sizeof x0);
            std::memcpy(&x1, x + 4, sizeof x1);
            if (second[t] >= 0) {
                const double* y = w + k + second[t];
                Double4 y0, y1;
                std::memcpy(&y0, y, sizeof y0);
                std::memcpy(&y1, y + 4, sizeof y1);
                x0 += y0;
                x1 += y1;
            }
            a0 += taps[t] * x0;
            a1 += taps[t] * x1;
        }
        std::memcpy(out + k, &a0, sizeof a0);
        std::memcpy(out + k + 4, &a1, sizeof a1);
    }
    for (; k < count; ++k) {
        double a = 0.0;
        for (int t = 0; t < terms; ++t) {
            double x = w[k + first[t]];
            if (second[t] >= 0) x += w[k + second[t]];
            a += taps[t] * x;
        }
        out[k] = a;
    }
}

}  // namespace

std::size_t FirDecimator::Flush(float* output) {
    const int ready = fill_[0] - (length_ - 1);
    if (ready <= 0) return 0;
    double sums[kBlock];
    SumTerms(&lines_[0][0], terms_, first_, second_, termCount_, ready, sums);
    for (int k = 0; k < ready; ++k) output[k] = static_cast<float>(sums[k]);
    // Keep the history (and a phase's early sample of the next output).
    for (int p = 0; p < factor_; ++p) {
        fill_[p] -= ready;
        std::memmove(lines_[p], lines_[p] + ready, sizeof(double) * static_cast<std::size_t>(fill_[p]));
    }
    return static_cast<std::size_t>(ready);
}

void FirDecimator::Take(int phase, float x) {
    lines_[phase][fill_[phase]++] = x;
    nextPhase_ = phase == 0 ? factor_ - 1 : phase - 1;
}

std::size_t FirDecimator::Process(const float* input, std::size_t count, float* output) {
    if (tapCount_ == 0 || input == nullptr || output == nullptr) return 0;
    const int full = length_ - 1 + kBlock;
    const std::size_t m = static_cast<std::size_t>(factor_);
    std::size_t written = 0;
    std::size_t i = 0;
    // Outputs go out only for inputs already read, and never ahead of them: in place is safe.
    while (i < count) {
        if (nextPhase_ == 0 && count - i >= m) {
            // Whole groups, as many as the lines take: phase 0, then M-1 down to 1. Phases 1..
            // hold one sample more than phase 0 between groups.
            const int f = fill_[0];
            const int groups = static_cast<int>(
                std::min<std::size_t>((count - i) / m, static_cast<std::size_t>(full - f)));
            const float* in = input + i;
            for (int g = 0; g < groups; ++g) lines_[0][f + g] = in[std::size_t(g) * m];
            for (int p = 1; p < factor_; ++p) {
                double* line = lines_[p] + f + 1;
                const float* x = in + (m - static_cast<std::size_t>(p));
                for (int g = 0; g < groups; ++g) line[g] = x[std::size_t(g) * m];
            }
            for (int p = 0; p < factor_; ++p) fill_[p] += groups;
            i += static_cast<std::size_t>(groups) * m;
        } else {
            Take(nextPhase_, input[i++]);
        }
        if (fill_[0] == full) written += Flush(output + written);
    }
    written += Flush(output + written);
    return written;
}

}  // namespace dsp
