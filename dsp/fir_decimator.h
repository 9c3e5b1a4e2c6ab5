#pragma once
// A decimating FIR filter (up-factor 1, down-factor M, both phases 0): out of the filtered
// stream y[n] = sum_i h[i] * x[n - i] it keeps y[0], y[M], y[2M], ... Polyphase: the taps are
// split into M phases and each input goes to the line of its phase, so each kept output is the
// sum of M short dot products over contiguous samples, with the runs of zero taps at the ends of
// each phase left out (a half-band filter's even phase is a single tap). A symmetric filter adds
// the two samples under each pair of equal taps before multiplying, so it does half the
// products. Samples before the first input count as 0. Samples and taps are 32-bit float;
// products and sums are 64-bit floating point. Taps and lines live inside the object, so set-up,
// reset and filtering never allocate.

#include <cstddef>

namespace dsp {

class FirDecimator {
public:
    static constexpr int kMaxTaps = 96;
    static constexpr int kMaxFactor = 4;

    // Takes `tapCount` taps (1..kMaxTaps) and a factor of 1..kMaxFactor, and clears the lines.
    // False, leaving the filter unusable, for anything else.
    bool Init(const float* taps, int tapCount, int factor);
    // Clears the lines and the phase; the taps stay.
    void Reset();

    // Filters `count` samples and writes the kept outputs to `output`, which may be `input`
    // itself. The phase carries across calls, so a stream cut anywhere decimates as one.
    // Returns the number of outputs written; 0 when not initialised.
    std::size_t Process(const float* input, std::size_t count, float* output);

    int Factor() const { return factor_; }
    int TapCount() const { return tapCount_; }

private:
    static constexpr int kBlock = 64;  // outputs computed together
    static constexpr int kLine = kMaxTaps + kBlock + 1;

    // Computes every output whose samples have all arrived, writes them at `output` and keeps
    // the history the next ones need. Returns how many it wrote.
    std::size_t Flush(float* output);
    void Take(int phase, float x);

    // The sum an output is: term t adds terms_[t] x (sample at first_[t] + sample at
    // second_[t]), or only the first when second_[t] is -1. Positions index the lines as one
    // array, relative to the output's window.
    double terms_[kMaxTaps] = {};
    int first_[kMaxTaps] = {};
    int second_[kMaxTaps] = {};
    int termCount_ = 0;
    // Per phase: length_ - 1 samples of history, then the samples of the pending outputs (one
    // more on phases 1.. once the next output's earlier samples have come).
    // Held as doubles: each sample is converted once, not once per tap.
    alignas(16) double lines_[kMaxFactor][kLine] = {};
    int fill_[kMaxFactor] = {};
    int length_ = 0;  // taps per phase
    int tapCount_ = 0;
    int factor_ = 0;
    int nextPhase_ = 0;  // phase of the next input; an output follows every phase-0 input
};

}  // namespace dsp
