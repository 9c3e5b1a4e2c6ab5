#include "dsp/fir_decimator.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dsp {

bool FirDecimator::Init(const float* taps, int tapCount, int factor) {
    tapCount_ = 0;
    factor_ = 0;
    if (taps == nullptr || tapCount < 1 || tapCount > kMaxTaps || factor < 1 ||
        factor > kMaxFactor) {
        return false;
    }
    length_ = (tapCount + factor - 1) / factor;
    for (int p = 0; p < factor; ++p) {
        // Tap k of phase p is h[k * factor + p]; stored reversed. A float is exact as a double,
        // and so is the product of two floats.
        first_[p] = length_;
        end_[p] = 0;
        for (int j = 0; j < length_; ++j) {
            const int i = (length_ - 1 - j) * factor + p;
            const float tap = i < tapCount ? taps[i] : 0.0f;
            taps_[p][j] = tap;
            if (tap != 0.0f) {
                first_[p] = std::min(first_[p], j);
                end_[p] = j + 1;
            }
        }
        if (end_[p] == 0) first_[p] = 0;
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

// out[k] += sum over j in [first, end) of h[j] * w[k + j], for k = 0..count-1.
void DotProducts(const double* w, const double* h, int first, int end, int count, double* out) {
    int k = 0;
#if defined(__SSE2__)
    // Four outputs at a time, two taps a step: four independent sums in flight.
    for (; k + 4 <= count; k += 4) {
        __m128d a0 = _mm_setzero_pd(), a1 = _mm_setzero_pd();
        __m128d a2 = _mm_setzero_pd(), a3 = _mm_setzero_pd();
        int j = first;
        for (; j + 2 <= end; j += 2) {
            const __m128d t = _mm_loadu_pd(h + j);
            const double* x = w + k + j;
            a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_loadu_pd(x), t));
            a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_loadu_pd(x + 1), t));
            a2 = _mm_add_pd(a2, _mm_mul_pd(_mm_loadu_pd(x + 2), t));
            a3 = _mm_add_pd(a3, _mm_mul_pd(_mm_loadu_pd(x + 3), t));
        }
        double s[4] = {
            _mm_cvtsd_f64(_mm_add_sd(a0, _mm_unpackhi_pd(a0, a0))),
            _mm_cvtsd_f64(_mm_add_sd(a1, _mm_unpackhi_pd(a1, a1))),
            _mm_cvtsd_f64(_mm_add_sd(a2, _mm_unpackhi_pd(a2, a2))),
            _mm_cvtsd_f64(_mm_add_sd(a3, _mm_unpackhi_pd(a3, a3))),
        };
        for (; j < end; ++j) {
            for (int q = 0; q < 4; ++q) s[q] += w[k + q + j] * h[j];
        }
        for (int q = 0; q < 4; ++q) out[k + q] += s[q];
    }
#endif
    // The same sums in the same order as the lanes above, so that where a stream is cut never
    // changes a result.
    for (; k < count; ++k) {
        double even = 0.0, odd = 0.0;
        int j = first;
        for (; j + 2 <= end; j += 2) {
            even += w[k + j] * h[j];
            odd += w[k + j + 1] * h[j + 1];
        }
        double s = even + odd;
        for (; j < end; ++j) s += w[k + j] * h[j];
        out[k] += s;
    }
}

}  // namespace

std::size_t FirDecimator::Flush(float* output) {
    const int ready = fill_[0] - (length_ - 1);
    if (ready <= 0) return 0;
    double sums[kBlock] = {};
    for (int p = 0; p < factor_; ++p) {
        DotProducts(lines_[p], taps_[p], first_[p], end_[p], ready, sums);
    }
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
            // A whole group: phase 0, then M-1 down to 1. Phases 1.. hold one sample more than
            // phase 0 between groups.
            const int f = fill_[0];
            lines_[0][f] = input[i];
            for (int p = 1; p < factor_; ++p) lines_[p][f + 1] = input[i + m - static_cast<std::size_t>(p)];
            for (int p = 0; p < factor_; ++p) ++fill_[p];
            i += m;
        } else {
            Take(nextPhase_, input[i++]);
        }
        if (fill_[0] == full) written += Flush(output + written);
    }
    written += Flush(output + written);
    return written;
}

}  // namespace dsp
