/*
 * Computes a speed correction from an error with proportional, integral and derivative terms over
 * a ring of recent errors. Update takes the full path once after each MarkNewMeasurement and
 * otherwise lets the integral run down. In adaptive mode it also compares sums of ten inputs to
 * decide whether the input is steady, and then integrates over a longer ring. The residual, input
 * minus unscaled output, links one update to the next.
 */
#include "tarn/streaming/pid_servo.h"

#include <algorithm>
#include <cmath>

namespace tarn::studio {

namespace {
constexpr float kResidualAtRest = 0.00001f;
constexpr float kSettleBand = 1.01f;
constexpr float kUnsettlingResidual = 10.0f;
}  // namespace

CVNPID::CVNPID() {
    kiOverN_ = ki_ / static_cast<float>(n_);
}

void CVNPID::Configure(float g, float kp, float ki, float kd, int n, bool adaptive, bool feedback) {
    SetIntegratorSize(n);
    gain_ = g;
    kp_ = kp;
    kd_ = kd;
    adaptive_ = adaptive;
    feedback_ = feedback;
    SetKi(ki);
}

void CVNPID::SetKi(float ki) {
    ki_ = ki;
    kiOverN_ = ki_ / static_cast<float>(n_);
}

void CVNPID::ClearWindow() {
    std::fill_n(window_.begin(), n_, 0.0f);
    // The sum goes with the entries: otherwise it keeps errors that no update can remove.
    sum_ = 0.0f;
}

void CVNPID::SetIntegratorSize(int n) {
    // Clamped before the clear, which fills n_ entries; the lower bound also keeps the divisions
    // by n_ from zero.
    n_ = std::clamp(n, kMinWindow, kMaxWindow);
    ClearWindow();
    index_ = 0;
    kiOverN_ = ki_ / static_cast<float>(n_);
}

void CVNPID::Reset() {
    ClearWindow();
    previousError_ = 0.0f;
    residual_ = 0.0f;
}

float CVNPID::Update(float x) {
    if (!newMeasurement_) {
        if (std::fabs(residual_) <= kResidualAtRest) return gain_ * x;
        ++coasting_;
        updated_ = true;
        // Each coasting update replaces the oldest error with zero, so with a window of 10 the
        // integral is used up after ten of them.
        sum_ -= window_[index_];
        window_[index_] = 0.0f;
        previousError_ = 0.0f;
        AdvanceWindow();
        const float u = kiOverN_ * sum_;
        residual_ = x - u;
        return gain_ * u;
    }

    // Feedback carries over what the last output left uncovered. With kp 0.5, ki and kd 0 and a
    // constant input of 1, the first output is 0.5 and the second 0.75, from an error of 1.5.
    const float e = feedback_ ? x + residual_ : x;
    sum_ = sum_ + e - window_[index_];
    derivative_ = e - previousError_;
    previousError_ = e;
    window_[index_] = e;
    newMeasurement_ = false;
    coasting_ = 0;
    updated_ = true;

    if (adaptive_) {
        if (blockCount_ >= kBlockLength) {
            const float d = blockSum_ - previousBlockSum_;
            // Small differences must alternate in sign to stay steady: 0.5 settles and disarms
            // switchB_, so 0.4 in the next block falls to the last branch, which ends steadiness
            // and arms both switches.
            if (d == 0.0f) {
                steady_ = true;
            } else if (d > 0.0f && d < kSettleBand && switchB_) {
                switchB_ = false;
                steady_ = true;
                switchA_ = true;
            } else if (d < 0.0f && d > -kSettleBand && switchA_) {
                switchA_ = false;
                switchB_ = true;
                steady_ = true;
            } else {
                switchA_ = true;
                switchB_ = true;
                steady_ = false;
            }
            if (std::fabs(residual_) > kUnsettlingResidual) {
                switchA_ = true;
                switchB_ = true;
                steady_ = false;
            }
            previousBlockSum_ = blockSum_;
            blockSum_ = 0.0f;
            blockCount_ = 0;
        }
        ++blockCount_;
        blockSum_ += x;
        sumHistory_[index_] = sum_;

        if (!steady_) {
            if (longActive_) {
                longActive_ = false;
                long_.fill(0.0f);
            }
        } else if (longActive_) {
            longSum_ = longSum_ + e - long_[longIndex_];
            if (!longFull_) {
                longWeight_ = ki_ / static_cast<float>(longIndex_ + 1);
                if (longIndex_ == kMaxWindow - 1) longFull_ = true;
            }
            long_[longIndex_] = e;
            // The short ring is kept up beside the long one, so its sum is current when steadiness
            // ends.
            AdvanceWindow();
            longIndex_ = (longIndex_ + 1) % kMaxWindow;
            const float u = kp_ * e + longWeight_ * longSum_ + kd_ * derivative_;
            residual_ = x - u;
            return gain_ * u;
        } else {
            // The long ring takes over the short one's errors and sum; this update still answers
            // from the short ring.
            longActive_ = true;
            longSum_ = sum_;
            longFull_ = false;
            longIndex_ = (n_ + 1) % kMaxWindow;
            std::copy_n(window_.begin(), n_, long_.begin());
        }
    }

    AdvanceWindow();
    const float u = kiOverN_ * sum_ + kp_ * e + kd_ * derivative_;
    residual_ = x - u;
    return gain_ * u;
}

}  // namespace tarn::studio
