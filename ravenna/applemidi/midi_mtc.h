#pragma once
// The MTC codec of one AppleMIDI timecode port. Receiving, it turns quarter frames and
// full-frame SysEx into timecode events and measures the rate of the quarter frames; sending,
// it turns the LTC word the host writes into quarter frames (two halves of four, one half per
// frame-boundary tick) or, after a jump, one full frame.
//
// Receive operations run on the port's delivery path and Generate on the node's timer thread;
// the two use disjoint state. Fixed-size state, no allocation, no lock of its own.

#include "platform/core/types.h"
#include "ravenna/applemidi/midi_callbacks.h"
#include "ravenna/applemidi/midi_timecode.h"
#include "ravenna/applemidi/mtc_rate_detector.h"

class CMIDI_MTC : public CMIDIPort_transport_callback {
public:
    static constexpr DWORD kRateRingSize = 70;

    CMIDI_MTC(CMIDI_TimeCodeEventSink* sink, CMTC_transport_callback* transport)
        : m_pSink(sink), m_pTransport(transport) {
        m_PreviousGenerated.m_bComplete = 0;  // no previous value yet
    }

    void BeginReceivedList() override {}
    void EndReceivedList() override {}
    void ReceiveRTPMIDIPacket(BYTE portType, const BYTE* bytes, DWORD length, DWORD timeStamp,
                              ULONGLONG unitsPerSecond) override;
    void ReceiveSysEx(BYTE portType, const BYTE* bytes, DWORD length, DWORD timeStamp,
                      ULONGLONG unitsPerSecond) override;
    void ParticipantConnected() override {}
    void ParticipantDisconnected() override {}

    // At a frame-boundary tick: the host's LTC output word, the low 32 bits of the tick's PTP
    // time in ns and the half-frame ticks since the previous call. False when nothing could be
    // worked out (rate not known yet, or a word that is no time of day).
    bool Generate(DWORD ltcLow, DWORD ltcHigh, DWORD timeStamp, DWORD elapsedTicks);

    float MeasuredFrameRate() const { return m_fMeasuredFrameRate; }
    const CMIDI_TimeCode& Decoder() const { return m_Decoder; }
    const CMTC_RateDetector& RateDetector() const { return m_RateDetector; }

private:
    enum Half : BYTE { kFirstHalf = 0, kSecondHalf = 1 };
    void SendQuarterFrames(Half half, const CMIDI_TimeCode& value, DWORD timeStamp);
    void SendFullFrame(const CMIDI_TimeCode& value, DWORD timeStamp);
    void MeasureRate(DWORD timeStamp, ULONGLONG unitsPerSecond);

    CMIDI_TimeCodeEventSink* const m_pSink;
    CMTC_transport_callback* const m_pTransport;

    // Generator.
    BYTE m_bHalf = 0;
    CMIDI_TimeCode m_Current;
    CMIDI_TimeCode m_PreviousGenerated;
    CMTC_RateDetector m_RateDetector;

    // Receiver.
    CMIDI_TimeCode m_Decoder;
    CMIDI_TimeCode m_Spare;
    float m_fMeasuredFrameRate = 0;
    DWORD m_aui32Intervals[kRateRingSize] = {};
    DWORD m_ui32IntervalIndex = 0;
    DWORD m_ui32IntervalCount = 0;  // slots written, up to the ring's size
    DWORD m_ui32PreviousTimeStamp = 0;
};
