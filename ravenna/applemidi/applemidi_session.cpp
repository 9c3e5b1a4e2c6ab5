/*
 * Turns session packets into structs and back, working on the caller's buffers and keeping no
 * state. Both parsers test the marker, the length and the command before they store a field, so a
 * refused packet leaves the output untouched. The writers return the number of bytes to send.
 */
#include "ravenna/applemidi/applemidi_session.h"

#include <cstring>

namespace applemidi {

bool IsCommandPacket(const BYTE* packet, DWORD length) {
    return packet != nullptr && length > 3 && packet[0] == 0xFF && packet[1] == 0xFF;
}

// Reads bytes 2 and 3 unchecked, so the packet must first have passed IsCommandPacket, whose
// length test guarantees them.
WORD CommandOf(const BYTE* packet) { return ReadU16(packet + 2); }

bool ParseSessionCommand(const BYTE* packet, DWORD length, SessionCommand* out) {
    if (!IsCommandPacket(packet, length) || length < kSessionHeaderLength) return false;
    const WORD command = CommandOf(packet);
    if (command != kInvitation && command != kInvitationAccepted &&
        command != kInvitationRejected && command != kEnd)
        return false;
    out->command = command;
    out->version = ReadU32(packet + 4);
    out->token = ReadU32(packet + 8);
    out->ssrc = ReadU32(packet + 12);
    // The name is not copied: the pointer lives only as long as the packet buffer, and nameSpace
    // bounds it. A 20-byte packet gives 4.
    out->name = length > kSessionHeaderLength ? packet + kSessionHeaderLength : nullptr;
    out->nameSpace = length - kSessionHeaderLength;
    return true;
}

bool ParseClockSync(const BYTE* packet, DWORD length, ClockSync* out) {
    if (!IsCommandPacket(packet, length) || length < kClockSyncLength ||
        CommandOf(packet) != kClockSync)
        return false;
    out->ssrc = ReadU32(packet + 4);
    out->count = packet[8];
    for (int i = 0; i < 3; ++i) out->timeStamps[i] = ReadU64(packet + 12 + 8 * i);
    return true;
}

DWORD WriteSessionCommand(BYTE* out, DWORD capacity, WORD command, DWORD token, DWORD ssrc,
                          const char* name) {
    const DWORD nameLength = name ? static_cast<DWORD>(std::strlen(name)) : 0;
    // The extra byte is the terminator: a three-byte name gives 16 + 3 + 1 = 20, a null or empty
    // one 17.
    const DWORD length = kSessionHeaderLength + nameLength + 1;
    if (length > capacity) return 0;
    out[0] = out[1] = 0xFF;
    WriteU16(out + 2, command);
    WriteU32(out + 4, kProtocolVersion);
    WriteU32(out + 8, token);
    WriteU32(out + 12, ssrc);
    if (nameLength) std::memcpy(out + kSessionHeaderLength, name, nameLength);
    out[length - 1] = 0;
    return length;
}

// Takes no capacity, so `out` must have room for the full length.
DWORD WriteClockSync(BYTE* out, const ClockSync& ck) {
    out[0] = out[1] = 0xFF;
    WriteU16(out + 2, kClockSync);
    WriteU32(out + 4, ck.ssrc);
    out[8] = ck.count;
    out[9] = out[10] = out[11] = 0;
    for (int i = 0; i < 3; ++i) WriteU64(out + 12 + 8 * i, ck.timeStamps[i]);
    return kClockSyncLength;
}

DWORD WriteReceiverFeedback(BYTE* out, DWORD ssrc, WORD sequenceNumber) {
    out[0] = out[1] = 0xFF;
    WriteU16(out + 2, kReceiverFeedback);
    WriteU32(out + 4, ssrc);
    WriteU16(out + 8, sequenceNumber);
    out[10] = out[11] = 0;
    return kReceiverFeedbackLength;
}

}  // namespace applemidi
