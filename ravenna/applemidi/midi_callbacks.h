#pragma once
// The faces through which an AppleMIDI port and its MTC codec meet: what the port delivers to
// its user, what the codec sends through its port unit, and where decoded timecode goes.

#include "platform/core/types.h"

// What a port hands its user: every received MIDI command and SysEx message, with the RTP time
// stamp of its packet and the sender's time-stamp rate as the port estimates it (0 while there
// is no estimate).
class CMIDIPort_transport_callback {
public:
    virtual void BeginReceivedList() = 0;
    virtual void EndReceivedList() = 0;
    virtual void ReceiveRTPMIDIPacket(BYTE portType, const BYTE* bytes, DWORD length,
                                      DWORD timeStamp, ULONGLONG unitsPerSecond) = 0;
    // bytes without 0xF0 and 0xF7.
    virtual void ReceiveSysEx(BYTE portType, const BYTE* bytes, DWORD length, DWORD timeStamp,
                              ULONGLONG unitsPerSecond) = 0;
    virtual void ParticipantConnected() = 0;
    virtual void ParticipantDisconnected() = 0;

protected:
    ~CMIDIPort_transport_callback() = default;
};

// Where a port reads the current time: nanoseconds, of which the port uses the low 32 bits.
class CMIDIPort_timestamp_callback {
public:
    virtual ULONGLONG GetTimeStamp() = 0;

protected:
    ~CMIDIPort_timestamp_callback() = default;
};

// How the codec sends: MIDI bytes into the port's outgoing RTP-MIDI list.
class CMTC_transport_callback {
public:
    virtual bool AddMIDI(const BYTE* bytes, BYTE length, DWORD timeStamp) = 0;
    virtual bool AddMIDI(const BYTE* bytes, DWORD length, DWORD timeStamp) = 0;
    virtual bool BeginRTPMIDIListBurst() = 0;
    virtual bool EndRTPMIDIListBurst(DWORD timeStamp) = 0;

protected:
    ~CMTC_transport_callback() = default;
};

// Where decoded timecode goes: the port type of the codec, the time as an LTC word, the low
// 32 bits of the event's time stamp, and 1 when quarter frames completed it (0 a full frame).
class CMIDI_TimeCodeEventSink {
public:
    virtual void OnTimeCodeEvent(BYTE portType, ULONGLONG ltcWord, DWORD timeStamp,
                                 DWORD fromQuarterFrames) = 0;
    virtual ~CMIDI_TimeCodeEventSink() = default;
};
