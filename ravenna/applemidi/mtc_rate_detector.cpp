/*
 * Estimates the frame rate of a timecode stream in two ways: from the time between calls one tick
 * apart, and from how the frame numbers move. Each Update compares with the frame and stamp of the
 * call before, so calls must come in order. The period yields a snapped rate with its pull-down
 * flag, the numbers a whole frame count, and the end of the call brings the two into agreement.
 */
#include "ravenna/applemidi/mtc_rate_detector.h"

#include <initializer_list>

// The bands leave gaps, such as 24.2 to 24.8, where a measurement fits no rate; the pull-down flag
// then also stays as it was.
bool CMTC_RateDetector::SnapFrameRate(float& rate) {
    if (rate < 23.8f) return false;
    if (rate < 23.988006f) {
        rate = 23.976022f;
        m_bPullDown = 1;
    } else if (rate < 24.2f) {
        rate = 24.0f;
        m_bPullDown = 0;
    } else if (rate < 24.8f) {
        return false;
    } else if (rate < 25.2f) {
        rate = 25.0f;
        m_bPullDown = 0;
    } else if (rate < 29.8f) {
        return false;
    } else if (rate < 29.985008f) {
        rate = 29.970028f;
        m_bPullDown = 1;
    } else if (rate < 30.1f) {
        rate = 30.0f;
        m_bPullDown = 0;
    } else {
        return false;
    }
    return true;
}

bool CMTC_RateDetector::RateFromWrap(BYTE from, BYTE to, BYTE& fps) {
    if (to != 0) return false;
    switch (from) {
        case 29:
            fps = 30;
            return true;
        case 24:
            fps = 25;
            return true;
        case 23:
            fps = 24;
            return true;
        default:
            return false;
    }
}

void CMTC_RateDetector::Update(BYTE frame, DWORD timeStamp, DWORD elapsed, bool reverse) {
    ++m_ui8CallCount;
    const BYTE pullDownOnEntry = m_bPullDown;

    if (elapsed == 1) {
        // A clock that stands still (a timer left unarmed) gives equal stamps and no estimate.
        const DWORD delta = timeStamp - m_ui32LastTimeStamp;
        if (delta != 0) {
            // The unsigned difference survives a wrap of the 32-bit stamp. 40,000,000 ns gives
            // 25.0.
            float candidate = static_cast<float>(static_cast<double>(m_fUnitsPerSecond) / delta);
            if (SnapFrameRate(candidate)) m_fRateEstimate = candidate;
        }
    }
    m_ui32LastTimeStamp = timeStamp;

    if (frame < 30) {
        const unsigned last = m_ui8LastFrame;
        if (elapsed > 1) {
            int fits = 0;
            BYTE found = 0;
            for (const unsigned n : {24u, 25u, 30u}) {
                const unsigned step = elapsed % n;
                const bool ok = reverse ? last == (frame + step) % n : frame == (last + step) % n;
                if (ok) {
                    ++fits;
                    found = static_cast<BYTE>(n);
                }
            }
            // Only an unambiguous fit counts. From 20 to 2 in 7 ticks fits 25 alone; from 3 to 5
            // in 2 ticks fits all three and teaches nothing.
            if (fits == 1) m_ui8DetectedFps = found;
        } else if (elapsed == 1) {
            BYTE wrapped = 0;
            const bool wrap = reverse ? RateFromWrap(frame, static_cast<BYTE>(last), wrapped)
                                      : RateFromWrap(static_cast<BYTE>(last), frame, wrapped);
            if (wrap) m_ui8DetectedFps = wrapped;
            // A recognised wrap neither adds to the run nor ends it.
            const bool consecutive = reverse ? frame + 1u == last : frame == last + 1u;
            if (consecutive)
                ++m_ui32ConsecutiveFrames;
            else if (!wrap)
                m_ui32ConsecutiveFrames = 0;
            if (frame == last)
                ++m_ui32RepeatedFrames;
            else
                m_ui32RepeatedFrames = 0;
        }
        m_ui8LastFrame = frame;
    }

    // The factor lifts 29.970028 just above 30, so that truncation gives 30 and not 29.
    const float nominal = m_bPullDown ? m_fRateEstimate * 1.0011f : m_fRateEstimate;
    if (static_cast<int>(nominal) == m_ui8DetectedFps) return;
    if (m_ui8DetectedFps != 0 && m_ui32RepeatedFrames < 10 && m_ui32ConsecutiveFrames > 5) {
        // The frame count is trusted over a stray period measurement.
        m_bPullDown = pullDownOnEntry;
        m_fRateEstimate = m_bPullDown ? m_ui8DetectedFps / 1.001f : m_ui8DetectedFps / 1.0f;
        SnapFrameRate(m_fRateEstimate);
    } else {
        // Without a steady run of frames the period decides and the count follows it.
        m_ui8DetectedFps = static_cast<BYTE>(static_cast<int>(m_fRateEstimate * 1.0011f));
    }
}
