/*
 * Turns raw network packets into readable debug text and computes the Internet checksums that IP
 * and UDP use. Each dump prints its title first, then checks the length through Short before it
 * reads a field, so a truncated packet leaves a title and a "too short" line. Multi-byte fields
 * pass through Read16 and Read32, which build numbers from big-endian bytes. Both checksum
 * functions are built from the same two steps, Sum to accumulate and Fold to reduce. Nothing is
 * kept between calls.
 */
#include "vncommon/vnal/vnal_network.h"

#include <cstring>
#include <string_view>

#include "vncommon/vnal/vnal_print.h"

namespace {

// Two 6-byte MAC addresses and a 2-byte type; a VLAN tag would move everything after it by four
// bytes and is not allowed for.
constexpr std::size_t kEthernetHeader = 14;
constexpr std::size_t kMinIpHeader = 20;

WORD Read16(const BYTE* p) { return static_cast<WORD>((p[0] << 8) | p[1]); }
DWORD Read32(const BYTE* p) {
    // The cast comes before the shift because a BYTE promotes to int, where a first byte of 0x80
    // or more would be shifted into the sign bit.
    return (static_cast<DWORD>(p[0]) << 24) | (static_cast<DWORD>(p[1]) << 16) |
           (static_cast<DWORD>(p[2]) << 8) | p[3];
}

// The ones'-complement sum of big-endian words, not yet folded.
ULONGLONG Sum(const BYTE* data, std::size_t length, ULONGLONG sum) {
    // `sum` carries in the total of earlier pieces, so a checksum can run over separate buffers.
    // Only the last piece may have an odd length, since an odd byte is padded to a full word: 01
    // 02 03 adds 0x0102 + 0x0300 = 0x0402.
    std::size_t i = 0;
    for (; i + 1 < length; i += 2) sum += Read16(data + i);
    if (i < length) sum += static_cast<ULONGLONG>(data[i]) << 8;
    return sum;
}

// Folds until no carry is left: one fold can itself carry.
WORD Fold(ULONGLONG sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // For example 0x1FFFF folds to 0xFFFF + 1 = 0x10000, which still has a carry, and then to 1.
    return static_cast<WORD>(sum);
}

// True means "stop": the shortage has already been printed, so callers just return.
bool Short(std::size_t length, std::size_t needed) {
    if (length >= needed) return false;
    VNAL_DebugPrintf("\tPacket too short: %u bytes of %u\n", static_cast<unsigned>(length),
                     static_cast<unsigned>(needed));
    return true;
}

void PrintMacAt(const char* label, const BYTE* mac) {
    VNAL_DebugPrintf("%s", label);
    VNAL_PrintMacAddress(mac);
}

// The UDP header of an IPv4 frame, after the header length the IP header gives; null (with a
// line printed) when the frame is too short or the header length is impossible.
const BYTE* UdpHeader(const BYTE* frame, std::size_t length) {
    if (Short(length, kEthernetHeader + kMinIpHeader)) return nullptr;
    // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes, 0x46 gives 24 and puts
    // the UDP header at offset 38.
    const std::size_t ipLength = static_cast<std::size_t>(frame[kEthernetHeader] & 0x0F) * 4;
    if (ipLength < kMinIpHeader) {
        VNAL_DebugPrintf("\tBad IP header length %u\n", static_cast<unsigned>(ipLength));
        return nullptr;
    }
    // The first check covered only a header without options. With options it can reach 60 bytes,
    // so the length is checked again, with the 8 bytes of the UDP header added.
    if (Short(length, kEthernetHeader + ipLength + 8)) return nullptr;
    return frame + kEthernetHeader + ipLength;
}

}  // namespace

void VNAL_PrintMacAddress(const BYTE* mac) {
    VNAL_DebugPrintf("%2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x\n", mac[0], mac[1], mac[2], mac[3],
                     mac[4], mac[5]);
}

void VNAL_PrintIPv4Address(DWORD address, bool newline) {
    VNAL_DebugPrintf("%d.%d.%d.%d", static_cast<int>((address >> 24) & 0xFF),
                     static_cast<int>((address >> 16) & 0xFF), static_cast<int>((address >> 8) & 0xFF),
                     static_cast<int>(address & 0xFF));
    if (newline) VNAL_DebugPrintf("\n");
}

// 0x0102030405060708 prints as 08:07:06:05:04:03:02:01, whatever the byte order of the machine.
void VNAL_Print64BitHex(ULONGLONG value) {
    for (int i = 0; i < 8; ++i) {
        const unsigned byte = static_cast<unsigned>((value >> (8 * i)) & 0xFF);
        VNAL_DebugPrintf(i == 0 ? "%2.2X" : ":%2.2X", byte);
    }
    VNAL_DebugPrintf("\n");
}

bool VNAL_IsSameMacAddress(const BYTE* a, const BYTE* b) { return std::memcmp(a, b, 6) == 0; }

bool VNAL_IsMulticastIPv4(DWORD address) { return (address & 0xF0000000u) == 0xE0000000u; }

// To create a checksum, the checksum field inside `data` must be 0 beforehand. Over a header that
// already holds a correct one, the result is 0.
WORD VNAL_IPChecksum(const void* data, std::size_t length) {
    return static_cast<WORD>(~Fold(Sum(static_cast<const BYTE*>(data), length, 0)));
}

WORD VNAL_UDPChecksum(const void* data, std::size_t length, DWORD sourceAddress,
                      DWORD destinationAddress) {
    // The pseudo-header has an even size, so the real data that follows starts on a word boundary
    // and Sum can simply continue. The addresses are copied as bytes because they are in network
    // order already.
    BYTE pseudo[12];
    std::memcpy(pseudo, &sourceAddress, 4);
    std::memcpy(pseudo + 4, &destinationAddress, 4);
    pseudo[8] = 0;
    // 17 is the IP protocol number of UDP.
    pseudo[9] = 17;
    pseudo[10] = static_cast<BYTE>(length >> 8);
    pseudo[11] = static_cast<BYTE>(length);
    ULONGLONG sum = Sum(pseudo, sizeof pseudo, 0);
    sum = Sum(static_cast<const BYTE*>(data), length, sum);
    const WORD checksum = static_cast<WORD>(~Fold(sum));
    // In ones'-complement arithmetic 0xFFFF and 0 are the same value, so the receiver's check
    // still works out.
    return checksum == 0 ? 0xFFFF : checksum;
}

void VNAL_DumpEthernetHeader(const BYTE* frame, std::size_t length) {
    VNAL_DebugPrintf("Dump Ethernet Header\n");
    if (Short(length, kEthernetHeader)) return;
    // The destination comes first in the frame, so the source printed here is at offset 6.
    PrintMacAt("\tSrc = ", frame + 6);
    PrintMacAt("\tDest = ", frame);
    VNAL_DebugPrintf("\tType = 0x%x\n", Read16(frame + 12));
}

void VNAL_DumpMacControlFrame(const BYTE* frame, std::size_t length) {
    VNAL_DebugPrintf("Dump MAC Control Frame\n");
    if (Short(length, kEthernetHeader + 4)) return;
    PrintMacAt("\tSrc = ", frame + 6);
    VNAL_DebugPrintf("\tOpcode = 0x%x\n", Read16(frame + 14));
    VNAL_DebugPrintf("\tQuanta = 0x%x\n", Read16(frame + 16));
}

void VNAL_DumpIPHeader(const BYTE* frame, std::size_t length) {
    VNAL_DebugPrintf("Dump IP Header\n");
    if (Short(length, kEthernetHeader + kMinIpHeader)) return;
    const BYTE* ip = frame + kEthernetHeader;
    VNAL_DebugPrintf("\tVersion_HLen = 0x%x\n", ip[0]);
    VNAL_DebugPrintf("\tTOS = 0x%x\n", ip[1]);
    VNAL_DebugPrintf("\tLen = %d\n", Read16(ip + 2));
    VNAL_DebugPrintf("\tIdentification: 0x%4x\n", Read16(ip + 4));
    // The word is printed whole, with the three flag bits on top: 0x4000 is offset 0 with "don't
    // fragment" set.
    VNAL_DebugPrintf("\tOffset: 0x%4x\n", Read16(ip + 6));
    VNAL_DebugPrintf("\tTTL: 0x%x\n", ip[8]);
    VNAL_DebugPrintf("\tProtocol: 0x%x\n", ip[9]);
    VNAL_DebugPrintf("\tChecksum = 0x%4x\n", Read16(ip + 10));
    VNAL_DebugPrintf("\tSource IP: %d.%d.%d.%d\n", ip[12], ip[13], ip[14], ip[15]);
    VNAL_DebugPrintf("\tDest   IP: %d.%d.%d.%d\n", ip[16], ip[17], ip[18], ip[19]);
}

void VNAL_DumpUDPHeader(const BYTE* frame, std::size_t length) {
    VNAL_DebugPrintf("Dump UDP Header\n");
    const BYTE* udp = UdpHeader(frame, length);
    if (udp == nullptr) return;
    VNAL_DebugPrintf("\tSource Port = %d\n", Read16(udp));
    VNAL_DebugPrintf("\tDest   Port = %d\n", Read16(udp + 2));
}

void VNAL_DumpAppleMIDI(const BYTE* packet, std::size_t length) {
    VNAL_DebugPrintf("Dump AppleMIDI\n");
    if (Short(length, 4)) return;
    const WORD command = Read16(packet + 2);
    VNAL_DebugPrintf("\tCommand = 0x%x ", command);
    const char letters[3] = {static_cast<char>(packet[2]), static_cast<char>(packet[3]), 0};
    const std::string_view name(letters, 2);
    // Set for the commands that carry a version, a token and an SSRC after the command word. The
    // others have a different layout, so their dump ends after the name.
    bool session = false;
    if (name == "IN") {
        VNAL_DebugPrintf("Invitation");
        session = true;
    } else if (name == "OK") {
        VNAL_DebugPrintf("Invitation Accepted");
        session = true;
    } else if (name == "NO") {
        VNAL_DebugPrintf("Invitation Rejected");
        session = true;
    } else if (name == "BY") {
        VNAL_DebugPrintf("End Session");
        session = true;
    } else if (name == "CK") {
        // Only four bytes are known to be there so far, and the index printed here is the ninth.
        if (length > 8) {
            VNAL_DebugPrintf("Synchronization[%d]", packet[8]);
        } else {
            VNAL_DebugPrintf("Synchronization");
        }
    } else if (name == "RL") {
        VNAL_DebugPrintf("Bitrate receive limit");
    } else if (name == "RS") {
        VNAL_DebugPrintf("Receiver feedback");
    } else {
        VNAL_DebugPrintf("Unknown");
    }
    VNAL_DebugPrintf("\n");
    // The order matters: Short prints, so it must be asked only for session commands. 16 is the 4
    // bytes read so far plus three 32-bit fields.
    if (!session || Short(length, 16)) return;
    VNAL_DebugPrintf("\tProtocol Version = %d\n", static_cast<int>(Read32(packet + 4)));
    VNAL_DebugPrintf("\tInitiator token = 0x%x\n", Read32(packet + 8));
    VNAL_DebugPrintf("\tSender SSRC = 0x%x\n", Read32(packet + 12));
}
