/*
 * Parses received Ethernet frames and builds outgoing ones at fixed byte offsets. Init fills a
 * header template with the fields that are the same for each packet; SendPacket copies it into a
 * lent transmit buffer and adds the receiver, lengths, ports and checksum. ProcessPacket filters
 * by header, port and address, then passes the UDP payload to the base class. Init has to come
 * before sending, because the template is all zero until then.
 */
#include "ravenna/applemidi/rtx_applemidi_port.h"

#include <cstring>

#include "ravenna/applemidi/applemidi_session.h"
#include "ravenna/applemidi/mtc_print.h"

using applemidi::ReadU16;
using applemidi::ReadU32;
using applemidi::WriteU16;
using applemidi::WriteU32;

namespace {
constexpr DWORD kIPv4HeaderLength = 20;
constexpr DWORD kUDPHeaderLength = 8;
constexpr BYTE kTimeToLive = 15;
constexpr BYTE kUDP = 17;

// RFC 1071: the one's-complement sum of the header's 16-bit words.
WORD HeaderChecksum(const BYTE* header, DWORD length) {
    // The wide sum collects the carries that are folded back in below; a header's ten words cannot
    // overflow it.
    DWORD sum = 0;
    for (DWORD i = 0; i + 1 < length; i += 2) sum += ReadU16(header + i);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<WORD>(~sum);
}
}  // namespace

CRTX_AppleMIDIPort::CRTX_AppleMIDIPort(BYTE portType, CMIDIPort_transport_callback* user,
                                       CMIDIPort_timestamp_callback* timeSource,
                                       iodevices::CNICObject* nic)
    : CAppleMIDIPort(portType, user, timeSource), m_pNIC(nic) {}

CRTX_AppleMIDIPort::~CRTX_AppleMIDIPort() = default;

void CRTX_AppleMIDIPort::GetMAC(BYTE out[6]) {
    if (!m_pNIC || !m_pNIC->ReadMac(out, 6)) std::memset(out, 0, 6);
}

BYTE CRTX_AppleMIDIPort::Init(BYTE dscp, DWORD ip, WORD port, const char* name) {
    // Comes first so that the template is not overwritten under a port still in use.
    Destroy();
    BYTE* t = m_aui8Template;
    std::memset(t, 0, sizeof m_aui8Template);
    GetMAC(t + 6);
    t[12] = 0x08;
    t[13] = 0x00;
    t[14] = 0x45;
    // DSCP fills the upper six bits of this byte: 46 becomes 0xB8.
    t[15] = static_cast<BYTE>(dscp << 2);
    t[22] = kTimeToLive;
    t[23] = kUDP;
    WriteU32(t + 26, ip);
    return CAppleMIDIPort::Init(dscp, ip, port, name);
}

DWORD CRTX_AppleMIDIPort::ProcessPacket(const BYTE* frame, DWORD length) {
    // This one check covers the fixed offsets read below, the last of which is byte 39.
    if (frame == nullptr || length < kHeadersLength) return kNotMine;
    // IPv4 without options carrying UDP: the only frames a port's offsets fit.
    if (frame[12] != 0x08 || frame[13] != 0x00 || frame[14] != 0x45 || frame[23] != kUDP)
        return kNotMine;
    const WORD destinationPort = ReadU16(frame + 36);
    const WORD controlPort = ControlPort();
    if (destinationPort != controlPort && destinationPort != static_cast<WORD>(controlPort + 1))
        return kNotMine;
    if (ReadU32(frame + 30) != Address()) return kNotMine;

    AppleMIDIEndPoint sender;
    std::memcpy(sender.m_aui8MAC, frame + 6, 6);
    sender.m_ui32IP = ReadU32(frame + 26);
    sender.m_ui16Port = ReadU16(frame + 34);
    // The ports are a consecutive pair, so the index is 0 for the control port and 1 for the one
    // above it.
    const BYTE index = static_cast<BYTE>(destinationPort - controlPort);

    // The payload is what the UDP length says: Ethernet padding behind it is no MIDI. A UDP
    // length the frame does not hold is a broken packet for this port, dropped.
    const WORD udpLength = ReadU16(frame + 38);
    // The UDP length includes its own 8 bytes, so a 60-byte frame can hold at most 26.
    if (udpLength < kUDPHeaderLength || udpLength > length - (kHeadersLength - kUDPHeaderLength))
        return kTaken;
    return DispatchPayload(index, sender, frame + kHeadersLength, udpLength - kUDPHeaderLength) != 0
               ? kTaken
               : kNotMine;
}

bool CRTX_AppleMIDIPort::SendPacket(BYTE index, const AppleMIDIEndPoint* endPoint,
                                    const BYTE* bytes, WORD length) {
    if (!m_pNIC || !endPoint) return false;
    DWORD handle = 0;
    BYTE* buffer = nullptr;
    DWORD size = 0;
    const bool lent = m_pNIC->LendTransmitBuffer(&handle, &buffer, &size);
    if (!lent || buffer == nullptr || size < static_cast<DWORD>(length) + kHeadersLength) {
        // A lent buffer that is too small is handed back with length 0, so the loan does not stay
        // open.
        if (lent) m_pNIC->SendLentBuffer(handle, buffer, 0);
        APPLEMIDI_PRINT("Error: not enough space in the packet to put the audio PacketSize = %ld\n",
                        static_cast<long>(lent ? size : 0));
        return false;
    }
    // The template goes in first, since it would wipe out the fields written after it.
    std::memcpy(buffer, m_aui8Template, kHeadersLength);
    std::memcpy(buffer, endPoint->m_aui8MAC, 6);
    WriteU32(buffer + 30, endPoint->m_ui32IP);
    WriteU16(buffer + 16, static_cast<WORD>(length + kIPv4HeaderLength + kUDPHeaderLength));
    // The sum is taken with its own field at 0, and after the length and destination it covers are
    // in place.
    WriteU16(buffer + 24, 0);
    WriteU16(buffer + 24, HeaderChecksum(buffer + 14, kIPv4HeaderLength));
    WriteU16(buffer + 34, static_cast<WORD>(ControlPort() + index));
    WriteU16(buffer + 36, endPoint->m_ui16Port);
    WriteU16(buffer + 38, static_cast<WORD>(length + kUDPHeaderLength));
    // Over IPv4 a UDP checksum of 0 means that none was computed.
    WriteU16(buffer + 40, 0);
    std::memcpy(buffer + kHeadersLength, bytes, length);
    return m_pNIC->SendLentBuffer(handle, buffer, length + kHeadersLength);
}
