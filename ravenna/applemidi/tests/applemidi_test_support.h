/*
 * Stands in for everything around the port. The fake card lends one buffer and copies each frame
 * the port sends from it, the fake clock moves when a test changes it, and the recording user
 * keeps deliveries in order. Session, Clock and Rtp build payloads, Frame wraps them in headers
 * for ProcessPacket, and Sent takes the port's own frames apart again. Frame and Sent rely on the
 * same fixed layout: 14 bytes of Ethernet, 20 of IPv4 and 8 of UDP, so the payload starts at byte
 * 42.
 */
#pragma once
// What the port's tests share: a network card that keeps the frames the port sends, a time
// source the test sets, a user that records what the port delivers, and frames built and read
// the way a peer on the link would.

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "iodevices/nic_object.h"
#include "ravenna/applemidi/applemidi_session.h"
#include "ravenna/applemidi/midi_callbacks.h"

namespace applemidi_test {

inline constexpr BYTE kCardMAC[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0A};
inline constexpr BYTE kPeerMAC[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
inline constexpr DWORD kPortIP = 0xC0000202;  // 192.0.2.2
inline constexpr DWORD kPeerIP = 0xC0000201;  // 192.0.2.1
inline constexpr WORD kPortControl = 5004;
// Different from the port's own number, so that swapped source and destination ports show up in a
// check.
inline constexpr WORD kPeerControl = 5104;

// Named objects of the test program are its own.
inline void ScopeNamedObjects() {
    // The static runs the setting once per process, however many fixtures are constructed. The
    // process id keeps test programs running side by side apart.
    static const bool once = [] {
        setenv("TARN_IPC_PREFIX", ("applemidi-" + std::to_string(getpid())).c_str(), 1);
        return true;
    }();
    (void)once;
}

class FakeNIC : public iodevices::CNICObject {
public:
    bool ReadMac(BYTE* buffer, DWORD size) override {
        if (size < 6) return false;
        std::memcpy(buffer, kCardMAC, 6);
        return true;
    }
    // There is one buffer, lent again on every call under the same handle. Setting lendable to
    // false plays a card with nothing to lend.
    bool LendTransmitBuffer(DWORD* handle, BYTE** buffer, DWORD* size) override {
        if (!lendable) return false;
        *handle = 7;
        *buffer = buffer_.data();
        *size = bufferSize;
        return true;
    }
    bool SendLentBuffer(DWORD handle, BYTE* buffer, DWORD length, DWORD* = nullptr) override {
        if (handle != 7 || buffer != buffer_.data()) return false;
        // Length 0 gives the buffer back unsent; it is counted but leaves no frame.
        if (length == 0) {
            ++returnedUnsent;
            return true;
        }
        // A copy, because the next frame is written into the same buffer.
        frames.emplace_back(buffer, buffer + length);
        return true;
    }
    bool lendable = true;
    // 14 bytes of Ethernet header and 1500 of content. Tests may lower it, but it must not exceed
    // the 2048 bytes behind it.
    DWORD bufferSize = 1514;
    int returnedUnsent = 0;
    std::vector<std::vector<BYTE>> frames;

private:
    // Not resized after construction, so the address that was lent stays valid and can be compared
    // on return.
    std::vector<BYTE> buffer_ = std::vector<BYTE>(2048);
};

class FakeTime : public CMIDIPort_timestamp_callback {
public:
    ULONGLONG GetTimeStamp() override { return now; }
    // In nanoseconds, so tests start at one second.
    ULONGLONG now = 1'000'000'000;
};

struct Delivered {
    bool sysEx;
    std::vector<BYTE> bytes;
    DWORD timeStamp;
    // 0 while there is no estimate for the peer yet.
    ULONGLONG unitsPerSecond;
};

class RecordingUser : public CMIDIPort_transport_callback {
public:
    void BeginReceivedList() override { ++lists; }
    void EndReceivedList() override { ++listEnds; }
    void ReceiveRTPMIDIPacket(BYTE, const BYTE* bytes, DWORD length, DWORD timeStamp,
                              ULONGLONG unitsPerSecond) override {
        // The bytes are copied, so a test can look at them after ProcessPacket has returned.
        // Commands and SysEx share one list and are told apart by the flag.
        got.push_back({false, std::vector<BYTE>(bytes, bytes + length), timeStamp, unitsPerSecond});
    }
    void ReceiveSysEx(BYTE, const BYTE* bytes, DWORD length, DWORD timeStamp,
                      ULONGLONG unitsPerSecond) override {
        got.push_back({true, std::vector<BYTE>(bytes, bytes + length), timeStamp, unitsPerSecond});
    }
    void ParticipantConnected() override { ++connected; }
    void ParticipantDisconnected() override { ++disconnected; }
    int lists = 0, listEnds = 0, connected = 0, disconnected = 0;
    std::vector<Delivered> got;
};

// An Ethernet/IPv4/UDP frame from the peer; `padding` bytes follow the UDP payload as
// Ethernet padding would.
inline std::vector<BYTE> Frame(WORD fromPort, WORD toPort, const std::vector<BYTE>& payload,
                               DWORD toIP = kPortIP, std::vector<BYTE> padding = {}) {
    // The vector starts zeroed: both checksums stay 0, and byte 13 completes the IPv4 type 0x0800.
    std::vector<BYTE> f(42 + payload.size());
    std::memcpy(f.data(), kCardMAC, 6);
    std::memcpy(f.data() + 6, kPeerMAC, 6);
    f[12] = 0x08;
    // IP version 4 with a header of five 32-bit words, the 20 bytes that the offsets below count
    // on.
    f[14] = 0x45;
    f[22] = 64;
    f[23] = 17;
    applemidi::WriteU16(f.data() + 16, static_cast<WORD>(28 + payload.size()));
    applemidi::WriteU32(f.data() + 26, kPeerIP);
    applemidi::WriteU32(f.data() + 30, toIP);
    applemidi::WriteU16(f.data() + 34, fromPort);
    applemidi::WriteU16(f.data() + 36, toPort);
    // Neither length includes the padding. A 13-byte payload gives 21 here and 41 in the IP
    // header, whatever follows it.
    applemidi::WriteU16(f.data() + 38, static_cast<WORD>(8 + payload.size()));
    if (!payload.empty()) std::memcpy(f.data() + 42, payload.data(), payload.size());
    f.insert(f.end(), padding.begin(), padding.end());
    return f;
}

inline std::vector<BYTE> Session(WORD command, DWORD token, DWORD ssrc = 0x11223344,
                                 const char* name = "peer") {
    std::vector<BYTE> p(128);
    // Written into a buffer with room to spare, then cut to the length the writer reports.
    p.resize(applemidi::WriteSessionCommand(p.data(), 128, command, token, ssrc, name));
    return p;
}

inline std::vector<BYTE> Clock(BYTE count, DWORD ssrc = 0x11223344, ULONGLONG t1 = 5000,
                               ULONGLONG t2 = 0) {
    applemidi::ClockSync ck;
    ck.ssrc = ssrc;
    ck.count = count;
    ck.timeStamps[0] = t1;
    ck.timeStamps[1] = t2;
    std::vector<BYTE> p(applemidi::kClockSyncLength);
    applemidi::WriteClockSync(p.data(), ck);
    return p;
}

// RTP-MIDI with a command section `section` (header included).
inline std::vector<BYTE> Rtp(WORD sequence, DWORD timeStamp, const std::vector<BYTE>& section,
                             DWORD ssrc = 0x11223344) {
    std::vector<BYTE> p(12);
    // 0x80 is RTP version 2 without extras, 0x61 payload type 97 with the marker bit clear.
    p[0] = 0x80;
    p[1] = 0x61;
    applemidi::WriteU16(p.data() + 2, sequence);
    applemidi::WriteU32(p.data() + 4, timeStamp);
    applemidi::WriteU32(p.data() + 8, ssrc);
    p.insert(p.end(), section.begin(), section.end());
    return p;
}

// A frame the port sent, read back.
struct Sent {
    std::vector<BYTE> frame;
    BYTE dstMAC[6];
    DWORD srcIP, dstIP;
    WORD srcPort, dstPort;
    std::vector<BYTE> payload;

    // Needs at least the 42 header bytes. The payload is taken up to the end of the frame, not by
    // the UDP length, so tests check that field separately.
    explicit Sent(const std::vector<BYTE>& f) : frame(f) {
        std::memcpy(dstMAC, f.data(), 6);
        srcIP = applemidi::ReadU32(f.data() + 26);
        dstIP = applemidi::ReadU32(f.data() + 30);
        srcPort = applemidi::ReadU16(f.data() + 34);
        dstPort = applemidi::ReadU16(f.data() + 36);
        payload.assign(f.begin() + 42, f.end());
    }
    bool IsCommand(WORD command) const {
        // The check for a command packet comes first, so CommandOf is not asked about RTP or a
        // short payload.
        return applemidi::IsCommandPacket(payload.data(), static_cast<DWORD>(payload.size())) &&
               applemidi::CommandOf(payload.data()) == command;
    }
    // Valid for session commands, which have the token at byte 8; a clock message has its count
    // there.
    DWORD Token() const { return applemidi::ReadU32(payload.data() + 8); }
};

}  // namespace applemidi_test
