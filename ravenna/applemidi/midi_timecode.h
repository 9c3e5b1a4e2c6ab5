#pragma once
// One MIDI time code value, the LTC word that carries timecode between the MTC codecs, the
// network timecode node and Tarn, and the MTC frame-rate values.
//
// LTC word (little-endian 64 bits): the time digits at their SMPTE 12M LTC bit positions,
// every other bit 0: frame units 0-3, frame tens 8-9, drop-frame flag 10, seconds units 16-19,
// seconds tens 24-26, minutes units 32-35, minutes tens 40-42, hours units 48-51, hours tens
// 56-57.

#include "platform/core/types.h"

inline constexpr ULONGLONG kLtcDropFrameBit = 1ull << 10;

// MTC frame-rate values.
enum : DWORD {
    kMtcFrameRate2398 = 1,
    kMtcFrameRate24 = 2,
    kMtcFrameRate25 = 3,
    kMtcFrameRate2997 = 4,
    kMtcFrameRate30 = 5,
};

// The frame-rate value of a measured rate; out of range (below 23 or from 33 frames a second)
// prints a message and gives 25.
DWORD RealFrameRateToFrameRateEnum(float rate);

// True when the digits of `word` are a time of day (hours below 24, minutes and seconds below
// 60, frames below 30, or below fps when fps is known, and no label a drop-frame count skips).
// Bits outside the digits and the drop flag are ignored.
bool IsValidLtcWord(ULONGLONG word, BYTE fps);

class CMIDI_TimeCode {
public:
    // A new value: complete, everything else 0.
    CMIDI_TimeCode() = default;

    void FromLtcWord(DWORD low, DWORD high, BYTE fps);
    ULONGLONG ToLtcWord() const;
    // Byte 0: hours and the rate in bits 5-6 (0: 24; 1: 25; 2: 30 with drop; 3: 30).
    void FromFullFrame(BYTE hr, BYTE mn, BYTE sc, BYTE fr);
    // Nothing unless the value is complete.
    void ToFullFrame(BYTE out[4]) const;
    BYTE QuarterFrameData(BYTE piece) const;

    void NextFrame(BYTE fps, BYTE drop);
    void PreviousFrame(BYTE fps, BYTE drop);
    bool SameTime(const CMIDI_TimeCode& other) const;
    bool IsLaterThan(const CMIDI_TimeCode& other) const;
    // The running time is a time of day at the value's rate (see IsValidLtcWord).
    bool IsTimeOfDay() const;

    // Takes one quarter-frame data byte; true when it completed a value (pieces 3 and 7
    // forward, 0 and 4 in reverse).
    bool DecodeQuarterFrame(BYTE data);

    BYTE m_bComplete = 1;
    BYTE m_ui8LastPiece = 0;
    DWORD m_ui32Direction = 0;  // 0 none or out of sequence, 1 forward, 2 reverse
    BYTE m_bDropFrame = 0;
    BYTE m_ui8Fps = 0;  // 24, 25 or 30; 0 not yet known
    BYTE m_ui8Hours = 0;
    BYTE m_ui8Minutes = 0;
    BYTE m_ui8Seconds = 0;
    BYTE m_ui8Frames = 0;
    BYTE m_ui8DecodedHours = 0;
    BYTE m_ui8DecodedMinutes = 0;
    BYTE m_ui8DecodedSeconds = 0;
    BYTE m_ui8DecodedFrames = 0;
    BYTE m_bFrameSecondMismatch = 0;
    BYTE m_bMinuteHourMismatch = 0;

    enum : DWORD { kDirectionNone = 0, kDirectionForward = 1, kDirectionReverse = 2 };

private:
    void CheckFramesAndSeconds(bool reverse);
    void CheckMinutesAndHours(bool reverse);
};
