#pragma once
// The AppleMIDI port of the real-time engine: no socket, raw Ethernet frames. It takes the
// frames the network node's receive path offers it and builds its own Ethernet/IPv4/UDP frames
// in transmit buffers lent by the network card. CRTX_AppleMIDIPort_MTC is one timecode port
// unit: the port with its MTC codec, which sends through the unit's transport face.

#include "iodevices/nic_object.h"
#include "platform/core/types.h"
#include "ravenna/applemidi/applemidi_port.h"
#include "ravenna/applemidi/midi_mtc.h"
#include "vncommon/vnal/vnal_rtss.h"
#include "vncommon/vnal/vnal_synchronization.h"

class CRTX_AppleMIDIPort : public CAppleMIDIPort {
public:
    static constexpr DWORD kHeadersLength = 42;  // Ethernet, IPv4 without options, UDP
    // What ProcessPacket answers.
    static constexpr DWORD kNotMine = 1;
    static constexpr DWORD kTaken = 8;

    CRTX_AppleMIDIPort(BYTE portType, CMIDIPort_transport_callback* user,
                       CMIDIPort_timestamp_callback* timeSource, iodevices::CNICObject* nic);
    ~CRTX_AppleMIDIPort() override;

    BYTE Init(BYTE dscp, DWORD ip, WORD port, const char* name) override;
    void LockBurst() override { m_BurstLock.Lock(); }
    void UnlockBurst() override { m_BurstLock.Unlock(); }
    bool SendPacket(BYTE index, const AppleMIDIEndPoint* endPoint, const BYTE* bytes,
                    WORD length) override;
    void GetMAC(BYTE out[6]) override;
    void Lock() override { m_PortLock.Lock(); }
    void Unlock() override { m_PortLock.Unlock(); }

    // One received Ethernet frame: kTaken when it was for this port, else kNotMine.
    DWORD ProcessPacket(const BYTE* frame, DWORD length);

private:
    // No other process reaches the port: in-process locks.
    CVNAL_CriticalSection m_PortLock{"RTX_AppleMIDIPort"};
    CVNAL_CriticalSection m_BurstLock{"RTX_AppleMIDIPort_Burst"};
    iodevices::CNICObject* const m_pNIC;
    BYTE m_aui8Template[kHeadersLength] = {};
};

// One timecode port unit of the network timecode node.
class CRTX_AppleMIDIPort_MTC : private CMTC_transport_callback {
public:
    CRTX_AppleMIDIPort_MTC(iodevices::CNICObject* nic, BYTE portType,
                           CMIDI_TimeCodeEventSink* sink, CMIDIPort_timestamp_callback* timeSource)
        : m_MTC(sink, this), m_Port(portType, &m_MTC, timeSource, nic) {}

    CMIDI_MTC& MTC() { return m_MTC; }
    CRTX_AppleMIDIPort& Port() { return m_Port; }
    CMTC_transport_callback& Transport() { return *this; }

private:
    bool AddMIDI(const BYTE* bytes, BYTE length, DWORD timeStamp) override {
        return m_Port.AddToRTPMIDIList(bytes, length, timeStamp) == 1;
    }
    bool AddMIDI(const BYTE* bytes, DWORD length, DWORD timeStamp) override {
        return m_Port.AddToRTPMIDIList(bytes, length, timeStamp) == 1;
    }
    bool BeginRTPMIDIListBurst() override { return m_Port.BeginRTPMIDIListBurst(); }
    bool EndRTPMIDIListBurst(DWORD timeStamp) override {
        return m_Port.EndRTPMIDIListBurst(timeStamp);
    }

    CMIDI_MTC m_MTC;
    CRTX_AppleMIDIPort m_Port;
};
