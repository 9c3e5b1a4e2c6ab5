/*
 * Turns the raw LTC and VITC frames of a board into a steady, delay-corrected time. A call first
 * compares the read counter with the last one and repeats the previous answer when nothing new
 * came. A new frame is measured against the last decoded one, runs of single-frame steps set a
 * direction flag, and that flag decides the shift written back into the caller's bytes. Both
 * readers go through the same steps on separate states.
 */
#include "tarn/com/timecode/timecode_tracker.h"

#include <limits>

#include "tarn/com/timecode/timecode_selection.h"

namespace tarn::com {
namespace {

constexpr LONGLONG kMost = std::numeric_limits<LONGLONG>::max();
constexpr LONGLONG kLeast = std::numeric_limits<LONGLONG>::min();

// Stamps come from the board and may be wild or wrapped: their differences saturate.
LONGLONG SaturatingSub(LONGLONG a, LONGLONG b) {
    LONGLONG r = 0;
    // An overflow needs operands of opposite sign, so the sign of b tells which end was passed.
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMost : kLeast;
    return r;
}

LONGLONG SaturatingAbs(LONGLONG a) {
    if (a == kLeast) return kMost;
    return a < 0 ? -a : a;
}

}  // namespace

LONG LtcShiftFrames(bool forward, bool reverse, LONG variant, LONG valueE) {
    if (forward) {
        if (variant == 1) return 2;
        return variant >= 2 && variant <= 4 ? 1 : 0;
    }
    if (!reverse) return 0;
    LONG shift = 0;
    if (variant == 1 || variant == 2) shift = -3;
    if (variant == 4) shift = -4;
    // Added in reverse for variant 3 too, which has no other shift: it gets 1, while variants 1
    // and 2 get -2.
    if (valueE == 0) shift += 1;
    return shift;
}

CTimeValue CBoardTimeCodeTracker::TrackLTC(TimeCodeType frameType, TimeCodeType sampleType,
                                           LONGLONG& stamp, ULONG& count, std::span<BYTE, 8> bytes,
                                           LONG variant, LONG valueE) {
    return Track(Reader::Ltc, m_ltc, frameType, sampleType, stamp, count, bytes, variant, valueE);
}

CTimeValue CBoardTimeCodeTracker::TrackVITC(TimeCodeType frameType, TimeCodeType sampleType,
                                            LONGLONG& stamp, ULONG& count,
                                            std::span<BYTE, 8> bytes) {
    return Track(Reader::Vitc, m_vitc, frameType, sampleType, stamp, count, bytes, 0, 0);
}

CTimeValue CBoardTimeCodeTracker::Track(Reader reader, TimeCodeTrackingState& state,
                                        TimeCodeType frameType, TimeCodeType sampleType,
                                        LONGLONG& stamp, ULONG& count, std::span<BYTE, 8> bytes,
                                        LONG variant, LONG valueE) {
    CTimeValue v;
    v.FromLTCBytes(bytes, frameType);

    // Nothing new from the reader: the same counter, or one that fell back only a little.
    const LONGLONG advance =
        static_cast<LONGLONG>(count) - static_cast<LONGLONG>(state.m_nLastCount);
    // With a last count of 500, a count from 401 to 500 is held, while 400 or 501 is taken as a
    // new frame.
    if (advance >= -kHoldWindow && advance <= 0) {
        WriteLTCDigits(frameType, state.m_tReported, bytes.data());
        stamp = state.m_nLastStamp;
        count = state.m_nLastCount;
        return state.m_tReported;
    }
    // Stored even when the frame turns out unreadable, so the same count next time is a hold that
    // repeats the last good frame.
    state.m_nLastCount = count;
    if (v == CTimeValue::Invalid) return v;

    const LONGLONG frame = TimeCodeTypeRow(frameType).ticksPerUnit;
    const LONGLONG ticksPerSample = TimeCodeTypeRow(sampleType).ticksPerUnit;
    const LONGLONG d = SaturatingSub(v.GetTicks(), state.m_tLast.GetTicks());
    const LONGLONG s = SaturatingSub(stamp, state.m_nLastStamp);
    // At 25 frames a second and 48 kHz one frame is 1920 samples: a stamp advance of 1800 gives a
    // pace of 120 and passes, 2100 gives 180 and fails. The absolute step lets reverse play pass
    // as well.
    const LONGLONG pace = SaturatingAbs(SaturatingSub(SaturatingAbs(d / ticksPerSample), s));
    const bool onTime = pace <= kPaceTolerance;
    const bool forwardStep = onTime && d == frame;
    const bool reverseStep = onTime && d == -frame;

    if (!forwardStep && !reverseStep) {
        // Only the eleventh irregular frame in a row drops the direction, so a single jump, such
        // as the one at midnight, keeps the shift.
        if (++state.m_nIrregular > kStepsToEstablish) {
            state.m_nIrregular = 0;
            state.m_bForward = 0;
            state.m_bReverse = 0;
        }
    } else {
        state.m_nIrregular = 0;
    }
    state.m_nForwardSteps = forwardStep ? state.m_nForwardSteps + 1 : 0;
    if (state.m_nForwardSteps > kStepsToEstablish) {
        state.m_nForwardSteps = 0;
        state.m_bForward = 1;
        // VITC keeps an established reverse flag: its shift is the same either way.
        if (reader == Reader::Ltc) state.m_bReverse = 0;
    }
    state.m_nReverseSteps = reverseStep ? state.m_nReverseSteps + 1 : 0;
    if (state.m_nReverseSteps > kStepsToEstablish) {
        state.m_nReverseSteps = 0;
        state.m_bReverse = 1;
        // The LTC flags exclude each other, since LtcShiftFrames looks at forward first and would
        // never reach reverse.
        if (reader == Reader::Ltc) state.m_bForward = 0;
    }

    // Kept unshifted, so the next step is measured between raw frames even when the shift changes
    // in between.
    state.m_tLast = v;
    state.m_nLastStamp = stamp;

    LONG shift = 0;
    if (reader == Reader::Ltc)
        shift = LtcShiftFrames(state.m_bForward != 0, state.m_bReverse != 0, variant, valueE);
    else if (state.m_bForward != 0 || state.m_bReverse != 0)
        shift = 1;
    // A shift across midnight stays a time of day that the bytes can hold.
    v = (v + CTimeValue(frame * shift)).TimeOfDay(frameType);
    WriteLTCDigits(frameType, v, bytes.data());
    state.m_tReported = v;
    return v;
}

}  // namespace tarn::com
