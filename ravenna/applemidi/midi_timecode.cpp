/*
 * Converts one timecode value between the packed LTC word, the MTC full-frame bytes and the MTC
 * quarter-frame pieces, and keeps it running while pieces arrive. The value carries two sets of
 * digits: the running time, and the digits assembled from pieces. DecodeQuarterFrame fills the
 * assembled set, takes the direction from the piece order, and at two points of an eight-piece
 * cycle moves the running time by one frame and compares part of it with the assembled digits.
 * Each comparison depends on the outcome of the one before, so pieces must be fed in order of
 * arrival. Conversions outwards read the running digits.
 */
#include "ravenna/applemidi/midi_timecode.h"

#include "ravenna/applemidi/mtc_print.h"
#include "vncommon/time/time_value.h"

namespace {

// Drop counting only exists at 30 frames; a drop flag at 24 or 25 counts every label.
TimeCodeType TypeOf(BYTE fps, BYTE drop) {
    switch (fps) {
        case 24:
            return TCT_FILM_24;
        case 25:
            return TCT_PAL_25;
        case 30:
            return drop ? TCT_SMPTE_30_DROP : TCT_SMPTE_30;
        default:
            return TCT_NONE;
    }
}

// The inverse of RateFromBits for 24, 25 and 30 frames. An unknown rate of 0 shares code 0 with
// 24.
BYTE RateBits(BYTE fps, BYTE drop) {
    if (fps == 25) return 1;
    if (fps == 30) return drop ? 2 : 3;
    return 0;
}

// Masks to two bits itself, so callers may shift a whole byte down without clearing what lies
// above the rate.
void RateFromBits(unsigned bits, BYTE& fps, BYTE& drop) {
    static constexpr BYTE kFps[4] = {24, 25, 30, 30};
    fps = kFps[bits & 3];
    drop = (bits & 3) == 2 ? 1 : 0;
}

// A label that drop-frame counting skips: frames 0 and 1 of second 0 of a minute that is not a
// multiple of ten.
bool IsSkippedDropLabel(unsigned minutes, unsigned seconds, unsigned frames) {
    return frames < 2 && seconds == 0 && minutes % 10 != 0;
}

// An unknown rate (fps 0) is held to 30 frames and, with the drop flag set, to the drop-frame
// labels too. With drop at 30, 01:01:00:00 is refused and 01:10:00:00 passes.
bool FieldsInRange(unsigned h, unsigned m, unsigned s, unsigned f, BYTE fps, BYTE drop) {
    const unsigned limit = fps ? fps : 30;
    if (h > 23 || m > 59 || s > 59 || f >= limit || f >= 30) return false;
    return !(drop && (fps == 30 || fps == 0) && IsSkippedDropLabel(m, s, f));
}

struct Digits {
    unsigned h, m, s, f;
    bool drop;
};

// Tens digits are cut to their two or three bits, so other bits of the word do not leak in. Units
// keep all four bits and can reach 15; rejecting those is left to the caller. A 3 at bit 24 and a
// 5 at bit 16 make 35 seconds.
Digits SplitWord(ULONGLONG w) {
    auto nib = [w](unsigned bit, unsigned mask) { return static_cast<unsigned>(w >> bit) & mask; };
    return {nib(56, 3) * 10 + nib(48, 15), nib(40, 7) * 10 + nib(32, 15),
            nib(24, 7) * 10 + nib(16, 15), nib(8, 3) * 10 + nib(0, 15),
            (w & kLtcDropFrameBit) != 0};
}

// One frame along the value's own count, through tick time so that drop-frame labels and the
// day wrap follow the same rules as every other timecode of the system.
void Step(CMIDI_TimeCode& v, BYTE fps, BYTE drop, bool forward) {
    const TimeCodeType type = TypeOf(fps, drop);
    // At an unknown rate the length of a frame is not known, so the value stays as it is.
    if (type == TCT_NONE) return;
    CTimeValue t;
    t.SetFields(false, v.m_ui8Hours, v.m_ui8Minutes, v.m_ui8Seconds, v.m_ui8Frames, 0, type);
    t = forward ? t + CTimeValue::OneUnitOf(type) : t - CTimeValue::OneUnitOf(type);
    t = t.TimeOfDay(type);
    // Exactly one day counts as midnight, so the fields are then read from zero.
    if (t == CTimeValue::OneDayOf(type)) t = CTimeValue::Zero;
    v.m_ui8Hours = t.GetHours(type);
    v.m_ui8Minutes = t.GetMinutes(type);
    v.m_ui8Seconds = t.GetSeconds(type);
    v.m_ui8Frames = static_cast<BYTE>(t.GetFrames(type));
}

}  // namespace

// The two narrow limits lie midway between a 1000/1001 rate and its whole neighbour: 23.98 gives
// the 23.98 value, 23.99 gives 24. A NaN fails the first comparison and ends in the fallback.
DWORD RealFrameRateToFrameRateEnum(float rate) {
    if (rate >= 23.0f && rate < 33.0f) {
        if (rate < 23.988006f) return kMtcFrameRate2398;
        if (rate < 24.5f) return kMtcFrameRate24;
        if (rate < 27.48f) return kMtcFrameRate25;
        if (rate < 29.985008f) return kMtcFrameRate2997;
        return kMtcFrameRate30;
    }
    MTC_PRINT("RealFrameRateToFrameRateEnum: %f is out of range\n", static_cast<double>(rate));
    return kMtcFrameRate25;
}

bool IsValidLtcWord(ULONGLONG word, BYTE fps) {
    // The sums alone would hide a bad digit: a units nibble of 11 with tens 0 reads as a plausible
    // 11. That is why the nibbles are tested separately.
    const Digits d = SplitWord(word);
    // Units digits above 9 are not decimal.
    if ((word & 0xF) > 9 || ((word >> 16) & 0xF) > 9 || ((word >> 32) & 0xF) > 9 ||
        ((word >> 48) & 0xF) > 9) {
        return false;
    }
    // The digits again through the tick-time reader, which refuses what is not a time of day.
    BYTE bytes[8];
    // Shifting puts the lowest byte first whatever the byte order of the machine.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<BYTE>(word >> (8 * i));
    CTimeValue t;
    // Read as plain 30-frame time whatever the rate; the limit of the actual rate and the skipped
    // drop labels are left to FieldsInRange.
    if (!t.FromLTCBytes(std::span<const BYTE, 8>(bytes, 8), TCT_SMPTE_30)) return false;
    return FieldsInRange(d.h, d.m, d.s, d.f, fps, d.drop ? 1 : 0);
}

// Takes the digits unchecked; IsValidLtcWord is the test for a word of unknown origin. Both digit
// sets get the same time, so the assembled digits start out in agreement with the running ones.
void CMIDI_TimeCode::FromLtcWord(DWORD low, DWORD high, BYTE fps) {
    const Digits d = SplitWord((static_cast<ULONGLONG>(high) << 32) | low);
    m_ui8Hours = m_ui8DecodedHours = static_cast<BYTE>(d.h);
    m_ui8Minutes = m_ui8DecodedMinutes = static_cast<BYTE>(d.m);
    m_ui8Seconds = m_ui8DecodedSeconds = static_cast<BYTE>(d.s);
    m_ui8Frames = m_ui8DecodedFrames = static_cast<BYTE>(d.f);
    m_bDropFrame = d.drop ? 1 : 0;
    m_ui8Fps = fps;
    m_bComplete = 1;
    m_ui32Direction = kDirectionNone;
    // A difference seen before this word must not count as the first of the two that let a decoded
    // digit through.
    m_bFrameSecondMismatch = 0;
    m_bMinuteHourMismatch = 0;
}

ULONGLONG CMIDI_TimeCode::ToLtcWord() const {
    auto digits = [](unsigned v, unsigned bit) {
        return (static_cast<ULONGLONG>(v % 10) << bit) |
               (static_cast<ULONGLONG>(v / 10) << (bit + 8));
    };
    // The mask also protects the drop flag: a frame number of 40 would put its tens digit 4 on bit
    // 10.
    ULONGLONG w = digits(m_ui8Frames, 0) & 0x3FF;
    w |= digits(m_ui8Seconds, 16) & (0x7FFull << 16);
    w |= digits(m_ui8Minutes, 32) & (0x7FFull << 32);
    w |= digits(m_ui8Hours, 48) & (0x3FFull << 48);
    if (m_bDropFrame) w |= kLtcDropFrameBit;
    return w;
}

// Only the hours are masked, to take the rate bits off; the other bytes go in unchecked and
// IsTimeOfDay can judge them afterwards. An hour byte of 0x61 means hour 1 at 30 frames without
// drop.
void CMIDI_TimeCode::FromFullFrame(BYTE hr, BYTE mn, BYTE sc, BYTE fr) {
    RateFromBits(hr >> 5, m_ui8Fps, m_bDropFrame);
    m_ui8Hours = m_ui8DecodedHours = hr & 0x1F;
    m_ui8Minutes = m_ui8DecodedMinutes = mn;
    m_ui8Seconds = m_ui8DecodedSeconds = sc;
    m_ui8Frames = m_ui8DecodedFrames = fr;
    m_ui32Direction = kDirectionNone;
    m_bComplete = 1;
}

void CMIDI_TimeCode::ToFullFrame(BYTE out[4]) const {
    // The buffer keeps its earlier contents when the value is incomplete, so the caller has to
    // know the state beforehand.
    if (!m_bComplete) return;
    out[0] = static_cast<BYTE>((m_ui8Hours & 0x1F) | (RateBits(m_ui8Fps, m_bDropFrame) << 5));
    out[1] = m_ui8Minutes;
    out[2] = m_ui8Seconds;
    out[3] = m_ui8Frames;
}

// The high nibble names the piece, the low one carries half of a binary number, not a decimal
// digit. 35 seconds is 0x23, so piece 2 is 0x23 and piece 3 is 0x32.
BYTE CMIDI_TimeCode::QuarterFrameData(BYTE piece) const {
    switch (piece) {
        case 0:
            return static_cast<BYTE>(0x00 | (m_ui8Frames & 0x0F));
        case 1:
            return static_cast<BYTE>(0x10 | (m_ui8Frames >> 4));
        case 2:
            return static_cast<BYTE>(0x20 | (m_ui8Seconds & 0x0F));
        case 3:
            return static_cast<BYTE>(0x30 | (m_ui8Seconds >> 4));
        case 4:
            return static_cast<BYTE>(0x40 | (m_ui8Minutes & 0x0F));
        case 5:
            return static_cast<BYTE>(0x50 | (m_ui8Minutes >> 4));
        case 6:
            return static_cast<BYTE>(0x60 | (m_ui8Hours & 0x0F));
        case 7:
            // The last piece shares its nibble between hour bit 4 and the rate above it: hour 17
            // at 30 without drop gives 0x77.
            return static_cast<BYTE>(0x70 | ((m_ui8Hours >> 4) & 1) |
                                     (RateBits(m_ui8Fps, m_bDropFrame) << 1));
        default:
            // This equals piece 0 of a frame number whose low nibble is 0, so callers must stay
            // within 0 to 7.
            return 0;
    }
}

// The rate comes from the arguments, not from the value's own fields, and only the running digits
// move.
void CMIDI_TimeCode::NextFrame(BYTE fps, BYTE drop) {
    Step(*this, fps, drop, true);
}

void CMIDI_TimeCode::PreviousFrame(BYTE fps, BYTE drop) {
    Step(*this, fps, drop, false);
}

bool CMIDI_TimeCode::SameTime(const CMIDI_TimeCode& o) const {
    return m_ui8Hours == o.m_ui8Hours && m_ui8Minutes == o.m_ui8Minutes &&
           m_ui8Seconds == o.m_ui8Seconds && m_ui8Frames == o.m_ui8Frames;
}

// A plain comparison from hours down, without regard to the day wrap or the rate: 00:00:00:00 is
// not later than 23:59:59:29.
bool CMIDI_TimeCode::IsLaterThan(const CMIDI_TimeCode& o) const {
    if (m_ui8Hours != o.m_ui8Hours) return m_ui8Hours > o.m_ui8Hours;
    if (m_ui8Minutes != o.m_ui8Minutes) return m_ui8Minutes > o.m_ui8Minutes;
    if (m_ui8Seconds != o.m_ui8Seconds) return m_ui8Seconds > o.m_ui8Seconds;
    return m_ui8Frames > o.m_ui8Frames;
}

bool CMIDI_TimeCode::IsTimeOfDay() const {
    return FieldsInRange(m_ui8Hours, m_ui8Minutes, m_ui8Seconds, m_ui8Frames, m_ui8Fps,
                         m_bDropFrame);
}

// A decoded digit that differs from the running one is taken over only when the pair differed
// at its previous check as well. Assembled digits that are no time of day are never taken: they
// would spill into the neighbouring bits of the LTC word.
void CMIDI_TimeCode::CheckFramesAndSeconds(bool reverse) {
    const unsigned limit = m_ui8Fps ? m_ui8Fps : 30;
    if (m_ui8DecodedFrames >= limit || m_ui8DecodedFrames >= 30 || m_ui8DecodedSeconds > 59) {
        // An unusable reading also breaks the pair, so the next difference counts as a first one
        // again.
        m_bFrameSecondMismatch = 0;
        return;
    }
    // Notes that a differing digit was left alone this time. If running frame 10 meets decoded 12,
    // 10 stays; a cycle later running 12 meets decoded 14 and 14 is taken. Frames and seconds
    // share the one flag.
    bool kept = false;
    if (m_ui8DecodedFrames != m_ui8Frames) {
        if (reverse) {
            MTC_PRINT("MTC QF Expected Frame %d, Decoded Frame %d (reverse)\n", m_ui8Frames,
                      m_ui8DecodedFrames);
        } else {
            MTC_PRINT("MTC QF Expected Frame %d, Decoded Frame %d\n", m_ui8Frames,
                      m_ui8DecodedFrames);
        }
        if (m_bFrameSecondMismatch)
            m_ui8Frames = m_ui8DecodedFrames;
        else
            kept = true;
    }
    if (m_ui8DecodedSeconds != m_ui8Seconds) {
        if (reverse) {
            MTC_PRINT("MTC QF Expected Second %d, Decoded Second %d (reverse)\n", m_ui8Seconds,
                      m_ui8DecodedSeconds);
        } else {
            MTC_PRINT("MTC QF Expected Second %d, Decoded Second %d\n", m_ui8Seconds,
                      m_ui8DecodedSeconds);
        }
        if (m_bFrameSecondMismatch)
            m_ui8Seconds = m_ui8DecodedSeconds;
        else
            kept = true;
    }
    m_bFrameSecondMismatch = kept ? 1 : 0;
}

// Works by the rule of CheckFramesAndSeconds with a flag of its own, so a disturbed frame count
// does not open the way for a wrong hour.
void CMIDI_TimeCode::CheckMinutesAndHours(bool reverse) {
    if (m_ui8DecodedMinutes > 59 || m_ui8DecodedHours > 23) {
        m_bMinuteHourMismatch = 0;
        return;
    }
    bool kept = false;
    if (m_ui8DecodedMinutes != m_ui8Minutes) {
        if (reverse) {
            MTC_PRINT("MTC QF Expected Minute %d, Decoded Minute %d (reverse)\n", m_ui8Minutes,
                      m_ui8DecodedMinutes);
        } else {
            MTC_PRINT("MTC QF Expected Minute %d, Decoded Minute %d\n", m_ui8Minutes,
                      m_ui8DecodedMinutes);
        }
        if (m_bMinuteHourMismatch)
            m_ui8Minutes = m_ui8DecodedMinutes;
        else
            kept = true;
    }
    if (m_ui8DecodedHours != m_ui8Hours) {
        if (reverse) {
            MTC_PRINT("MTC QF Expected Hour %d, Decoded Hour %d (reverse)\n", m_ui8Hours,
                      m_ui8DecodedHours);
        } else {
            MTC_PRINT("MTC QF Expected Hour %d, Decoded Hour %d\n", m_ui8Hours, m_ui8DecodedHours);
        }
        if (m_bMinuteHourMismatch)
            m_ui8Hours = m_ui8DecodedHours;
        else
            kept = true;
    }
    m_bMinuteHourMismatch = kept ? 1 : 0;
}

bool CMIDI_TimeCode::DecodeQuarterFrame(BYTE data) {
    const BYTE piece = (data >> 4) & 7;
    const BYTE value = data & 0x0F;
    switch (piece) {
        case 0:
            // Each piece replaces one nibble and keeps the other from earlier, so a number mixes
            // old and new until both its pieces are in.
            m_ui8DecodedFrames = static_cast<BYTE>((m_ui8DecodedFrames & 0xF0) | value);
            break;
        case 1:
            m_ui8DecodedFrames = static_cast<BYTE>((m_ui8DecodedFrames & 0x0F) | (value << 4));
            break;
        case 2:
            m_ui8DecodedSeconds = static_cast<BYTE>((m_ui8DecodedSeconds & 0xF0) | value);
            break;
        case 3:
            m_ui8DecodedSeconds = static_cast<BYTE>((m_ui8DecodedSeconds & 0x0F) | (value << 4));
            break;
        case 4:
            m_ui8DecodedMinutes = static_cast<BYTE>((m_ui8DecodedMinutes & 0xF0) | value);
            break;
        case 5:
            m_ui8DecodedMinutes = static_cast<BYTE>((m_ui8DecodedMinutes & 0x0F) | (value << 4));
            break;
        case 6:
            m_ui8DecodedHours = static_cast<BYTE>((m_ui8DecodedHours & 0x10) | value);
            break;
        default:
            m_ui8DecodedHours = static_cast<BYTE>((m_ui8DecodedHours & 0x0F) | ((value & 1) << 4));
            // The rate is stored before the step below, which already uses it.
            RateFromBits(value >> 1, m_ui8Fps, m_bDropFrame);
            break;
    }

    // Adding 7 modulo 8 is one step back: after piece 0, 1 means forward and 7 reverse. A repeated
    // or skipped piece gives no direction until two neighbours follow each other again.
    if (piece == ((m_ui8LastPiece + 1) & 7))
        m_ui32Direction = kDirectionForward;
    else if (piece == ((m_ui8LastPiece + 7) & 7))
        m_ui32Direction = kDirectionReverse;
    else
        m_ui32Direction = kDirectionNone;
    m_ui8LastPiece = piece;
    // Between the completing pieces ToFullFrame writes nothing.
    m_bComplete = 0;

    if (m_ui32Direction == kDirectionForward && piece == 3) {
        // Pieces 0 to 3 have now brought frames and seconds. The running time first moves to the
        // frame they name, then is compared.
        NextFrame(m_ui8Fps, m_bDropFrame);
        CheckFramesAndSeconds(false);
    } else if (m_ui32Direction == kDirectionForward && piece == 7) {
        // Minutes and hours belong to the label compared at piece 3, so they are checked before
        // the step. For 00:00:59:29 without drop the step carries into minute 1, while the pieces
        // still say 0.
        CheckMinutesAndHours(false);
        NextFrame(m_ui8Fps, m_bDropFrame);
    } else if (m_ui32Direction == kDirectionReverse && piece == 0) {
        // In reverse the pieces fall from 7 to 0, so minutes and hours are whole at piece 4 and
        // frames and seconds at piece 0.
        PreviousFrame(m_ui8Fps, m_bDropFrame);
        CheckFramesAndSeconds(true);
    } else if (m_ui32Direction == kDirectionReverse && piece == 4) {
        CheckMinutesAndHours(true);
        PreviousFrame(m_ui8Fps, m_bDropFrame);
    } else {
        return false;
    }
    m_bComplete = 1;
    return true;
}
