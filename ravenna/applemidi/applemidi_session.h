#pragma once
// The AppleMIDI session commands as this system writes and reads them: IN, OK, NO and BY with
// version, initiator token, SSRC and name; CK with its count and three time stamps; RS with a
// sequence number. All fields big-endian. Parsing checks the length first, so a short packet
// is refused, never read past.

#include "platform/core/types.h"

namespace applemidi {

// The two letters of a command as one big-endian word.
enum Command : WORD {
    kInvitation = 0x494E,          // "IN"
    kInvitationAccepted = 0x4F4B,  // "OK"
    kInvitationRejected = 0x4E4F,  // "NO"
    kEnd = 0x4259,                 // "BY"
    kClockSync = 0x434B,           // "CK"
    kReceiverFeedback = 0x5253,    // "RS"
};

inline constexpr DWORD kProtocolVersion = 2;
inline constexpr DWORD kSessionHeaderLength = 16;  // IN, OK, NO, BY without the name
inline constexpr DWORD kClockSyncLength = 36;
inline constexpr DWORD kReceiverFeedbackLength = 12;

// A UDP payload of more than 3 bytes that begins with 0xFF 0xFF.
bool IsCommandPacket(const BYTE* packet, DWORD length);
WORD CommandOf(const BYTE* packet);

struct SessionCommand {
    WORD command = 0;
    DWORD version = 0;
    DWORD token = 0;
    DWORD ssrc = 0;
    // The name's bytes within the packet (not necessarily zero-terminated), 0 when none.
    const BYTE* name = nullptr;
    DWORD nameSpace = 0;
};

struct ClockSync {
    DWORD ssrc = 0;
    BYTE count = 0;
    ULONGLONG timeStamps[3] = {};
};

// False for a packet shorter than 16 bytes or of another command.
bool ParseSessionCommand(const BYTE* packet, DWORD length, SessionCommand* out);
// False for a packet shorter than 36 bytes or of another command.
bool ParseClockSync(const BYTE* packet, DWORD length, ClockSync* out);

// Writes the command with `name` zero-terminated; its length (name length + 17), 0 when it
// does not fit in `capacity`.
DWORD WriteSessionCommand(BYTE* out, DWORD capacity, WORD command, DWORD token, DWORD ssrc,
                          const char* name);
// 36 bytes.
DWORD WriteClockSync(BYTE* out, const ClockSync& ck);
// 12 bytes.
DWORD WriteReceiverFeedback(BYTE* out, DWORD ssrc, WORD sequenceNumber);

inline WORD ReadU16(const BYTE* p) { return static_cast<WORD>(p[0] << 8 | p[1]); }
inline DWORD ReadU32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) << 24 | static_cast<DWORD>(p[1]) << 16 |
           static_cast<DWORD>(p[2]) << 8 | p[3];
}
inline ULONGLONG ReadU64(const BYTE* p) {
    return static_cast<ULONGLONG>(ReadU32(p)) << 32 | ReadU32(p + 4);
}
inline void WriteU16(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v >> 8);
    p[1] = static_cast<BYTE>(v);
}
inline void WriteU32(BYTE* p, DWORD v) {
    WriteU16(p, static_cast<WORD>(v >> 16));
    WriteU16(p + 2, static_cast<WORD>(v));
}
inline void WriteU64(BYTE* p, ULONGLONG v) {
    WriteU32(p, static_cast<DWORD>(v >> 32));
    WriteU32(p + 4, static_cast<DWORD>(v));
}

}  // namespace applemidi
