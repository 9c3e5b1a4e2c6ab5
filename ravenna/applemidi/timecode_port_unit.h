#pragma once
// One timecode port of the network timecode node: the real-time AppleMIDI port with its MTC
// codec, behind the face the node (below this folder) uses.

#include "iodevices/timecode_port.h"
#include "ravenna/applemidi/rtx_applemidi_port.h"

namespace ravenna {

class CTimeCodePortUnit final : public iodevices::ITimeCodePort,
                                private CMIDI_TimeCodeEventSink,
                                private CMIDIPort_timestamp_callback {
public:
    CTimeCodePortUnit(iodevices::CNICObject* nic, BYTE portType,
                      iodevices::ITimeCodeNodeEvents* node);

    bool Init(BYTE dscp, DWORD ip, WORD port, const char* name) override;
    void Destroy() override;
    bool AddGuest(const iodevices::TimeCodeEndPoint& guest) override;
    bool RemoveGuest(const iodevices::TimeCodeEndPoint& guest) override;
    bool IsGuestSynchronized(const iodevices::TimeCodeEndPoint& guest) override;
    bool IsAnyGuestSynchronized() override;
    DWORD ProcessPacket(const BYTE* frame, DWORD length) override;
    void Service(ULONGLONG milliseconds) override;
    bool Generate(DWORD ltcLow, DWORD ltcHigh, DWORD timeStamp, DWORD elapsedTicks) override;
    DWORD MeasuredFrameRate() override;

    CRTX_AppleMIDIPort_MTC& Unit() { return m_Unit; }

private:
    void OnTimeCodeEvent(BYTE portType, ULONGLONG ltcWord, DWORD timeStamp,
                         DWORD fromQuarterFrames) override;
    ULONGLONG GetTimeStamp() override;

    iodevices::ITimeCodeNodeEvents* const m_pNode;
    CRTX_AppleMIDIPort_MTC m_Unit;
};

// What the I/O devices manager's factory hands the network node for its ports.
std::unique_ptr<iodevices::ITimeCodePort> MakeTimeCodePort(iodevices::CNICObject* nic,
                                                           BYTE portType,
                                                           iodevices::ITimeCodeNodeEvents* node);

}  // namespace ravenna
