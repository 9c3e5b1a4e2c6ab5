/*
 * Decodes received MTC into events for the sink and makes MTC for the transport out of LTC words.
 * Quarter frames gather in the decoder until it reports a value, while a full frame sets it at
 * once. Generate sends only once it has a detected rate and a previous value: a step of one frame
 * gives half a set of quarter frames, another change a full frame. Sink and transport may each be
 * null.
 */
#include "ravenna/applemidi/midi_mtc.h"

#include "ravenna/applemidi/mtc_print.h"

namespace {
constexpr BYTE kQuarterFrameStatus = 0xF1;
constexpr ULONGLONG kNanosecondsPerSecond = 1000000000;
}  // namespace

void CMIDI_MTC::ReceiveRTPMIDIPacket(BYTE portType, const BYTE* bytes, DWORD length,
                                     DWORD timeStamp, ULONGLONG unitsPerSecond) {
    if (bytes == nullptr || length < 2 || bytes[0] != kQuarterFrameStatus) return;
    if (!m_Decoder.DecodeQuarterFrame(bytes[1])) return;
    if (m_pSink) m_pSink->OnTimeCodeEvent(portType, m_Decoder.ToLtcWord(), timeStamp, 1);
    // Must run before the next line overwrites the previous stamp, where the interval starts.
    if (unitsPerSecond != 0) MeasureRate(timeStamp, unitsPerSecond);
    m_ui32PreviousTimeStamp = timeStamp;
}

// Only a completed value between 1/35 and 1/20 of a second after the previous one is measured.
void CMIDI_MTC::MeasureRate(DWORD timeStamp, ULONGLONG unitsPerSecond) {
    // Widened to 64 bits so that the sums below cannot wrap. When the 32-bit stamp itself wraps,
    // the test fails and that interval is skipped. At 10,000 units a second, deltas of 286 to 499
    // pass.
    const ULONGLONG previous = m_ui32PreviousTimeStamp;
    if (!(previous + unitsPerSecond / 35 < timeStamp && timeStamp < previous + unitsPerSecond / 20))
        return;
    const DWORD delta = timeStamp - m_ui32PreviousTimeStamp;
    float rate;
    if (unitsPerSecond == kNanosecondsPerSecond) {
        rate = static_cast<float>(static_cast<double>(kNanosecondsPerSecond) / delta);
    } else {
        // Coarser stamps are averaged over the ring. Unwritten slots are zero, so the whole ring
        // can be summed before it is full: 333 and 334 give a mean of 333.5 units, about 29.99
        // frames a second.
        m_aui32Intervals[m_ui32IntervalIndex] = delta;
        m_ui32IntervalIndex = (m_ui32IntervalIndex + 1) % kRateRingSize;
        if (m_ui32IntervalCount < kRateRingSize) ++m_ui32IntervalCount;
        ULONGLONG sum = 0;
        for (const DWORD d : m_aui32Intervals) sum += d;
        const double mean = static_cast<double>(sum) / m_ui32IntervalCount;
        rate = static_cast<float>(static_cast<double>(unitsPerSecond) / mean);
    }
    if (rate > 20.0f && rate < 35.0f) {
        m_fMeasuredFrameRate = rate;
    } else {
        MTC_PRINT(
            "ReceiveRTPMIDIPacket: Wrong frame rate calculated %f, at timestamp %u, previous = "
            "%u\n",
            static_cast<double>(rate), timeStamp, m_ui32PreviousTimeStamp);
    }
}

void CMIDI_MTC::ReceiveSysEx(BYTE portType, const BYTE* bytes, DWORD length, DWORD timeStamp,
                             ULONGLONG) {
    // Byte 1, the device ID, is not compared. Bytes 4 to 7 hold the time, hence the minimum of
    // eight.
    if (bytes == nullptr || length <= 7 || bytes[0] != 0x7F || bytes[2] != 1 || bytes[3] != 1)
        return;
    // A full frame that is no time of day is refused; the decoder keeps its state.
    CMIDI_TimeCode full;
    full.FromFullFrame(bytes[4], bytes[5], bytes[6], bytes[7]);
    if (!full.IsTimeOfDay()) return;
    m_Decoder.FromFullFrame(bytes[4], bytes[5], bytes[6], bytes[7]);
    if (m_pSink) m_pSink->OnTimeCodeEvent(portType, m_Decoder.ToLtcWord(), timeStamp, 0);
}

bool CMIDI_MTC::Generate(DWORD ltcLow, DWORD ltcHigh, DWORD timeStamp, DWORD elapsedTicks) {
    const ULONGLONG word = (static_cast<ULONGLONG>(ltcHigh) << 32) | ltcLow;
    if (!IsValidLtcWord(word, 0)) return false;

    CMIDI_TimeCode next0;
    // Read with rate 0, as the rate is not settled yet; this copy only gives the detector the
    // frame number and the direction relative to m_Current.
    next0.FromLtcWord(ltcLow, ltcHigh, 0);
    const bool reverse = m_Current.IsLaterThan(next0);
    m_RateDetector.Update(next0.m_ui8Frames, timeStamp, elapsedTicks, reverse);
    const BYTE fps = m_RateDetector.DetectedFps();
    if (fps == 0) return false;

    CMIDI_TimeCode value;
    value.FromLtcWord(ltcLow, ltcHigh, fps);
    if (m_PreviousGenerated.m_bComplete) {
        CMIDI_TimeCode after = m_PreviousGenerated;
        after.NextFrame(m_PreviousGenerated.m_ui8Fps, m_PreviousGenerated.m_bDropFrame);
        CMIDI_TimeCode before = m_PreviousGenerated;
        before.PreviousFrame(m_PreviousGenerated.m_ui8Fps, m_PreviousGenerated.m_bDropFrame);
        DWORD direction = CMIDI_TimeCode::kDirectionNone;
        if (value.SameTime(after))
            direction = CMIDI_TimeCode::kDirectionForward;
        else if (value.SameTime(before))
            direction = CMIDI_TimeCode::kDirectionReverse;

        if (direction != CMIDI_TimeCode::kDirectionNone) {
            // One set of quarter frames spans two frames, and both halves must carry the same
            // time. Stepping 4, 5, 6, 7 sends the first half of 5, then at 6 the second half of 5,
            // then the first half of 7.
            if (m_bHalf) {
                SendQuarterFrames(kSecondHalf, m_Current, timeStamp);
                m_bHalf = 0;
            } else {
                m_Current = value;
                m_Current.m_ui32Direction = direction;
                SendQuarterFrames(kFirstHalf, m_Current, timeStamp);
                m_bHalf = 1;
            }
        } else {
            // A repeat or jump abandons a half-sent set. If time stops at 6 after 5 was sent, one
            // full frame goes out for 6; further repeats match m_Current and send nothing.
            m_bHalf = 0;
            if (!value.SameTime(m_Current)) {
                m_Current = value;
                SendFullFrame(m_Current, timeStamp);
            }
        }
    }
    // Stored even when nothing was sent; the first value with a known rate does only this.
    m_PreviousGenerated = value;
    return true;
}

void CMIDI_MTC::SendQuarterFrames(Half half, const CMIDI_TimeCode& value, DWORD timeStamp) {
    if (!m_pTransport) return;
    const bool reverse = value.m_ui32Direction == CMIDI_TimeCode::kDirectionReverse;
    const BYTE first = half == kFirstHalf ? 0 : 4;
    // Four two-byte commands with three delta bytes between them: 8 + 3 = 11.
    BYTE list[11];
    DWORD n = 0;
    for (BYTE i = 0; i < 4; ++i) {
        const BYTE piece = static_cast<BYTE>(reverse ? first + 3 - i : first + i);
        if (i != 0) list[n++] = 0;  // delta time
        list[n++] = kQuarterFrameStatus;
        list[n++] = value.QuarterFrameData(piece);
    }
    // The cast picks the AddMIDI overload with a BYTE length; the full frame uses the DWORD one.
    m_pTransport->AddMIDI(list, static_cast<BYTE>(n & 0xFF), timeStamp);
}

void CMIDI_MTC::SendFullFrame(const CMIDI_TimeCode& value, DWORD timeStamp) {
    if (!m_pTransport) return;
    BYTE message[10] = {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0, 0, 0, 0, 0xF7};
    // The time fills indexes 5 to 8, between the fixed header and the closing 0xF7.
    value.ToFullFrame(message + 5);
    m_pTransport->AddMIDI(message, static_cast<DWORD>(sizeof message), timeStamp);
}
