/*
 * Connects the network timecode node to one AppleMIDI port and its MTC codec, both reached through
 * m_Unit. Session, packet and service calls go down to the port, while timecode generation and
 * rate measurement go to the codec. Decoded timecode and requests for the time come back up
 * through the two privately inherited callback interfaces and are passed on to the node.
 */
#include "ravenna/applemidi/timecode_port_unit.h"

#include <cstring>
#include <new>

#include "ravenna/applemidi/midi_timecode.h"

namespace ravenna {

namespace {

AppleMIDIEndPoint EndPoint(const iodevices::TimeCodeEndPoint& guest) {
    AppleMIDIEndPoint e;
    std::memcpy(e.m_aui8MAC, guest.mac, sizeof e.m_aui8MAC);
    e.m_ui32IP = guest.ip;
    e.m_ui16Port = guest.port;
    return e;
}

}  // namespace

// m_Unit gets this object as both its event sink and its time source. m_pNode is declared before
// m_Unit, so it is already set should a callback come while m_Unit is being built.
CTimeCodePortUnit::CTimeCodePortUnit(iodevices::CNICObject* nic, BYTE portType,
                                     iodevices::ITimeCodeNodeEvents* node)
    : m_pNode(node), m_Unit(nic, portType, this, this) {}

bool CTimeCodePortUnit::Init(BYTE dscp, DWORD ip, WORD port, const char* name) {
    return m_Unit.Port().Init(dscp, ip, port, name) == 1;
}

void CTimeCodePortUnit::Destroy() { m_Unit.Port().Destroy(); }

bool CTimeCodePortUnit::AddGuest(const iodevices::TimeCodeEndPoint& guest) {
    return m_Unit.Port().AddGuest(EndPoint(guest));
}

bool CTimeCodePortUnit::RemoveGuest(const iodevices::TimeCodeEndPoint& guest) {
    return m_Unit.Port().RemoveGuest(EndPoint(guest));
}

bool CTimeCodePortUnit::IsGuestSynchronized(const iodevices::TimeCodeEndPoint& guest) {
    return m_Unit.Port().IsGuestSynchronized(EndPoint(guest));
}

bool CTimeCodePortUnit::IsAnyGuestSynchronized() {
    return m_Unit.Port().IsAnyGuestSynchronized();
}

DWORD CTimeCodePortUnit::ProcessPacket(const BYTE* frame, DWORD length) {
    return m_Unit.Port().ProcessPacket(frame, length);
}

void CTimeCodePortUnit::Service(ULONGLONG milliseconds) { m_Unit.Port().Service(milliseconds); }

bool CTimeCodePortUnit::Generate(DWORD ltcLow, DWORD ltcHigh, DWORD timeStamp,
                                 DWORD elapsedTicks) {
    return m_Unit.MTC().Generate(ltcLow, ltcHigh, timeStamp, elapsedTicks);
}

DWORD CTimeCodePortUnit::MeasuredFrameRate() {
    return RealFrameRateToFrameRateEnum(m_Unit.MTC().MeasuredFrameRate());
}

void CTimeCodePortUnit::OnTimeCodeEvent(BYTE portType, ULONGLONG ltcWord, DWORD timeStamp,
                                        DWORD fromQuarterFrames) {
    if (m_pNode) m_pNode->OnTimeCodeEvent(portType, ltcWord, timeStamp, fromQuarterFrames);
}

// With no node the time reads as 0, just as OnTimeCodeEvent then drops its event.
ULONGLONG CTimeCodePortUnit::GetTimeStamp() { return m_pNode ? m_pNode->GetCurrentTime() : 0; }

// A failed allocation gives an empty pointer instead of an exception, so the caller must test the
// result before use.
std::unique_ptr<iodevices::ITimeCodePort> MakeTimeCodePort(iodevices::CNICObject* nic,
                                                           BYTE portType,
                                                           iodevices::ITimeCodeNodeEvents* node) {
    return std::unique_ptr<iodevices::ITimeCodePort>(
        new (std::nothrow) CTimeCodePortUnit(nic, portType, node));
}

}  // namespace ravenna
