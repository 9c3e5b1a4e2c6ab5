/*
 * Merges each poll's status with bits carried over from earlier polls and turns the result into
 * reports and posts for the thread.
 */
#include "tarn/com/platform/hardware_status.h"

namespace tarn::com {

HardwareStatusActions CHardwareStatusPoller::Poll(const HardwareStatusInputs& in) {
    HardwareStatusActions out;
    ULONG s = in.status | pending_;
    if (in.initialised && countdown_ > 0) --countdown_;
    pending_ = s & ~ULONG{0x3};
    if ((s & 0x2) != 0) {
        // The countdown was lowered above, so the 240th initialised poll, counting from 240 to 0,
        // is already able to report.
        if (in.initialised && countdown_ == 0 && in.level > 0) out.reportTooSlow = true;
        rateReset_ = true;
    } else if ((s & 0x1) != 0 && in.initialised && in.level > 1) {
        out.reportSlow = true;
    }
    pending_ &= ~ULONG{0x20000};
    if ((pending_ & 0x100) != 0) {
        out.reportHostDrop = in.level > 0 && in.studioExists;
        pending_ &= ~ULONG{0x100};
    }
    if (in.initialised) {
        out.postReset = (pending_ & 0x200) != 0;
        out.postLiveIOChanged = (pending_ & 0x80000) != 0;
        out.postSamplingRate = (pending_ & 0x800) != 0 && in.mainHandler;
        pending_ &= ~ULONG{0x200 | 0x400 | 0x1000 | 0x80000 | 0x800};
        // A reset flagged during the grace period waits in rateReset_ until the countdown reaches
        // zero.
        if (countdown_ == 0 && rateReset_) {
            out.reapplyRate = true;
            rateReset_ = false;
        }
    }
    return out;
}

}  // namespace tarn::com
