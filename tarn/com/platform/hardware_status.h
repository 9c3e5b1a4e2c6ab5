#pragma once
// What the hardware-status thread does with one poll of the boards' status bits: the bits still
// pending for the next poll, the 240-poll grace after initialisation, and the actions of this
// poll. The thread itself (manager_platform_events.cpp) collects, logs, acts and waits.

#include "platform/core/types.h"

namespace tarn::com {

inline constexpr LONG kHardwareStatusGracePolls = 240;

struct HardwareStatusActions {
    bool reportTooSlow = false;   // error kHostPciResponseTooLong with a beep
    bool reportSlow = false;      // warning kHostPciResponseSlow
    bool reportHostDrop = false;  // error kHostAudioFrameDrop
    bool postReset = false;
    bool postLiveIOChanged = false;
    bool postSamplingRate = false;
    bool reapplyRate = false;  // forced re-apply of the current rate
};

struct HardwareStatusInputs {
    ULONG status = 0;
    bool initialised = false;
    LONG level = 0;
    bool studioExists = false;
    bool mainHandler = false;
};

class CHardwareStatusPoller {
public:
    HardwareStatusActions Poll(const HardwareStatusInputs& in);
    ULONG Pending() const { return pending_; }
    LONG Countdown() const { return countdown_; }

private:
    ULONG pending_ = 0;
    LONG countdown_ = kHardwareStatusGracePolls;
    bool rateReset_ = false;
};

}  // namespace tarn::com
