/*
 * Turns a frame-rate code into the exact length of half a frame as an integer fraction: 30000/1001
 * frames a second gives 1001/60000 s, which no whole number of nanoseconds can hold.
 */
#include "tarn/streaming/timecode_schedule.h"

#include "tarn/typelib/tarnlib_types.h"

namespace tarn::studio {

std::optional<HalfFramePeriod> HalfFramePeriodOf(LONG frameRate) {
    switch (frameRate) {
        case TarnFR_FILM:
            return HalfFramePeriod{1, 48};
        case TarnFR_PAL:
            return HalfFramePeriod{1, 50};
        case TarnFR_NTSCNODROP:
        case TarnFR_NTSCDROP:
            return HalfFramePeriod{1001, 60000};
        case TarnFR_SMPTENODROP:
        case TarnFR_SMPTEDROP:
            return HalfFramePeriod{1, 60};
        default:
            return std::nullopt;
    }
}

}  // namespace tarn::studio
