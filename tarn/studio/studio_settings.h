#pragma once
// The studio's machine-wide settings, read once when a studio is made. A missing key or value
// keeps its default.

#include "platform/core/types.h"

namespace tarn::studio {

struct StudioSettings {
    static constexpr ULONG kLoopPlayUnit = 1280;  // samples

    ULONG loopPlayLength = 4 * kLoopPlayUnit;  // "LoopPlayMul" x 1280, 0 read as 4
    ULONG loopPlayNumberOfLoops = 0;
    ULONG videoMachineBehaviour = 1;
    ULONG autoSetScrubQualityInTessel = 0;
    ULONG chaseFreeWheelThreshold = 1;      // 0 read as 1
    float chaseLockingJitterRatio = 0.05f;  // a value N gives 1 / N
    bool ltcLockGraph = false;
    bool referenceAudioCheck = false;
};

StudioSettings ReadStudioSettings();

}  // namespace tarn::studio
