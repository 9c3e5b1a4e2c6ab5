#pragma once
// A board's timecode input trackers: between frames they repeat the last good frame and its
// stamp, they tell forward and reverse play from frames that step by one frame at the pace of
// the samples, and while a direction holds they shift the frame by the reader's known delay.
// Each board's timecode thread is the only caller of its tracker: no lock.

#include <span>

#include "platform/core/types.h"
#include "vncommon/time/time_value.h"

namespace tarn::com {

struct TimeCodeTrackingState {
    CTimeValue m_tLast = CTimeValue::Zero;  // the last decoded frame, before the shift
    LONGLONG m_nLastStamp = 0;              // its sample stamp
    ULONG m_nLastCount = 0;                 // the read counter at the last new frame
    ULONG m_nIrregular = 0;
    ULONG m_nForwardSteps = 0;
    ULONG m_nReverseSteps = 0;
    BYTE m_bForward = 0;
    BYTE m_bReverse = 0;
    // What the last new frame handed on (shifted): a held frame repeats it, so the clients
    // never see the time fall back between two frames of steady play.
    CTimeValue m_tReported = CTimeValue::Zero;
};

class CBoardTimeCodeTracker {
public:
    // A pace that differs from the samples by more than this is irregular.
    static constexpr LONGLONG kPaceTolerance = 150;
    // Consecutive frames that establish a direction, or drop it when irregular.
    static constexpr ULONG kStepsToEstablish = 10;
    // Counter falls up to this far are a reader that delivered nothing new.
    static constexpr LONGLONG kHoldWindow = 99;

    // frameType: the type of the current frame rate; sampleType: the type of the sampling
    // rate. stamp, count and bytes are rewritten in place. variant: the reader of the platform
    // (1 to 4); valueE: the main handler's timecode value E (0 when unknown). The answer is
    // what was left in the bytes, or CTimeValue::Invalid for a frame that could not be read.
    CTimeValue TrackLTC(TimeCodeType frameType, TimeCodeType sampleType, LONGLONG& stamp,
                        ULONG& count, std::span<BYTE, 8> bytes, LONG variant, LONG valueE);
    CTimeValue TrackVITC(TimeCodeType frameType, TimeCodeType sampleType, LONGLONG& stamp,
                         ULONG& count, std::span<BYTE, 8> bytes);

    const TimeCodeTrackingState& Ltc() const { return m_ltc; }
    const TimeCodeTrackingState& Vitc() const { return m_vitc; }

private:
    enum class Reader { Ltc, Vitc };
    CTimeValue Track(Reader reader, TimeCodeTrackingState& state, TimeCodeType frameType,
                     TimeCodeType sampleType, LONGLONG& stamp, ULONG& count,
                     std::span<BYTE, 8> bytes, LONG variant, LONG valueE);

    TimeCodeTrackingState m_ltc;
    TimeCodeTrackingState m_vitc;
};

// The frames the LTC reader's value is shifted by while a direction is established.
LONG LtcShiftFrames(bool forward, bool reverse, LONG variant, LONG valueE);

}  // namespace tarn::com
