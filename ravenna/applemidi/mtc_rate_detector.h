#pragma once
// Works out the frame rate of the LTC words the host asks to send, from their frame numbers
// (where a count wraps, how far it moved over several ticks) and from the time between ticks.

#include "platform/core/types.h"

class CMTC_RateDetector {
public:
    // frame: the word's frame number; timeStamp: the tick's PTP time in ns (low 32 bits);
    // elapsed: half-frame ticks since the previous call; reverse: the words run backwards.
    void Update(BYTE frame, DWORD timeStamp, DWORD elapsed, bool reverse);

    BYTE DetectedFps() const { return m_ui8DetectedFps; }
    float RateEstimate() const { return m_fRateEstimate; }
    BYTE PullDown() const { return m_bPullDown; }

    // Snaps a rate near 23.976, 24, 25, 29.97 or 30 to it (setting the pull-down flag for the
    // 1000/1001 rates); false, rate unchanged, otherwise.
    bool SnapFrameRate(float& rate);
    // The frame count of a wrap from `from` to `to` (29 to 0: 30, 24 to 0: 25, 23 to 0: 24).
    static bool RateFromWrap(BYTE from, BYTE to, BYTE& fps);

private:
    BYTE m_ui8LastFrame = 0;
    BYTE m_ui8CallCount = 0;
    float m_fRateEstimate = 0;
    BYTE m_ui8DetectedFps = 0;
    float m_fUnitsPerSecond = 1000000000.0f;
    DWORD m_ui32LastTimeStamp = 0;
    DWORD m_ui32RepeatedFrames = 0;
    DWORD m_ui32ConsecutiveFrames = 0;
    BYTE m_bPullDown = 0;
};
