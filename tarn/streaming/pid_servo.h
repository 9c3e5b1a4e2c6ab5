#pragma once
// The servo that steers a studio's speed while it chases timecode and while it jogs: called once
// per sync interrupt with the current error; new measurements are announced apart and between
// them the servo coasts on its integral. In adaptive mode, once the input has settled for a
// block of updates, the integral moves to a longer window of up to 100 errors.
//
// Not locked: only the sync-interrupt code updates it; the jog setters write single values that
// the next update reads.

#include <array>

namespace tarn::studio {

class CVNPID {
public:
    static constexpr int kMaxWindow = 100;
    static constexpr int kMinWindow = 2;
    static constexpr int kBlockLength = 10;

    CVNPID();

    void Configure(float g, float kp, float ki, float kd, int n, bool adaptive, bool feedback);

    void SetGain(float g) { gain_ = g; }
    float GetGain() const { return gain_; }
    void SetKp(float kp) { kp_ = kp; }
    float GetKp() const { return kp_; }
    void SetKi(float ki);
    float GetKi() const { return ki_; }
    void SetKd(float kd) { kd_ = kd; }
    float GetKd() const { return kd_; }
    void SetAdaptive(bool on) { adaptive_ = on; }
    bool IsAdaptive() const { return adaptive_; }
    void SetResidualFeedback(bool on) { feedback_ = on; }
    bool IsResidualFeedback() const { return feedback_; }

    // Clamped to 2..100; the window starts empty.
    void SetIntegratorSize(int n);
    int GetIntegratorSize() const { return n_; }

    void MarkNewMeasurement() { newMeasurement_ = true; }
    void Reset();
    float Update(float x);

    // Read by the chase and its tests.
    float Residual() const { return residual_; }
    int CoastingCount() const { return coasting_; }
    bool WasUpdated() const { return updated_; }
    bool IsLongWindowActive() const { return longActive_; }
    bool IsSteady() const { return steady_; }

private:
    void AdvanceWindow() { index_ = (index_ + 1) % n_; }
    void ClearWindow();

    float gain_ = 1.0f;
    float kp_ = 1.0f;
    float ki_ = 0.0f;
    float kd_ = 0.0f;
    int n_ = 10;
    bool adaptive_ = false;
    bool feedback_ = true;
    float kiOverN_ = 0.0f;
    float longWeight_ = 0.0f;

    std::array<float, kMaxWindow> window_{};
    int index_ = 0;
    float sum_ = 0.0f;
    float previousError_ = 0.0f;
    float derivative_ = 0.0f;

    std::array<float, kMaxWindow> long_{};
    int longIndex_ = 0;
    float longSum_ = 0.0f;
    bool longActive_ = false;
    bool longFull_ = false;
    std::array<float, kMaxWindow> sumHistory_{};

    float blockSum_ = 0.0f;
    float previousBlockSum_ = 0.0f;
    int blockCount_ = 0;
    bool switchA_ = true;
    bool switchB_ = true;
    bool steady_ = false;

    float residual_ = 0.0f;
    bool newMeasurement_ = false;
    int coasting_ = 0;
    bool updated_ = false;
};

}  // namespace tarn::studio
