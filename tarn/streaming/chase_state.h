#pragma once
// The arithmetic of the timecode chase, apart from the studio so that it can be checked alone.

#include "platform/core/types.h"
#include "vncommon/time/time_value.h"

namespace tarn::studio {

// One step of the LTC-lock servo: the proportional part, the integrator after the step and the
// engine's varispeed ratio, for a delta of `frames` (fractional frames).
struct LtcServoStep {
    float p;
    float integrator;
    float ratio;
};
LtcServoStep LtcLockServo(double frames, float integrator);

// A delta folded by whole days into -12 h .. +12 h.
LONGLONG WrapToNearestDay(LONGLONG ticks);

// The chase's own state, kept by the interrupt (under the studio's interrupt lock).
struct ChaseState {
    ULONG lockCount = 0;
    ULONG irregular = 0;
    ULONG nudges = 0;
    ULONG steadyForward = 0;
    ULONG steadyBackward = 0;
    bool started = false;
    LONGLONG lastTime = CTimeValue::Invalid.GetTicks();
    LONGLONG lastStamp = 0;
    bool ltcClaimed = false;
    float integrator = 0;
    // Varispeed chase.
    float speed = 0;
    LONGLONG lastReference = CTimeValue::Invalid.GetTicks();
    bool glitch = false;
    bool positionLoop = false;
    bool pausedAsked = false;
    int askedDirection = 0;  // 1 forward, -1 reverse, 0 not asked
};

}  // namespace tarn::studio
