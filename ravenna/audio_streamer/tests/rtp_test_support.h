/*
 * Test doubles and packet builders for the streamer's tests. A test presets public fields on the
 * host and card doubles, runs the code against their interfaces, then reads back rings, sent
 * frames and counters. For input, a packet description becomes a complete Ethernet frame, usually
 * filled with a 24-bit ramp whose expected float values come from a matching helper. Printed text
 * gathers in one store shared by the whole process, so a test should empty it before the part it
 * wants to judge.
 */
#pragma once
// Stand-ins for the network node and its card: float rings per live channel, a sample counter
// the test sets, a card that lends buffers of a chosen size and keeps what is sent.

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "iodevices/nic_object.h"
#include "iodevices/rtp_streams.h"
#include "vncommon/channel/rtp_stream_info.h"
#include "vncommon/vnal/vnal_rtss.h"
#include "vncommon/vnal/vnal_timing.h"

namespace ravenna::testing {

class Printed {
public:
    // Lock and store are function-local statics, built on first use and shared by every source
    // file that includes this header. Text() hands out a bare reference, so hold Lock() while
    // using it.
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static std::string& Text() {
        static std::string text;
        return text;
    }
    // Shaped like printf so that it can stand in for a print function. Text beyond 511 characters
    // is cut, yet the result is the length the full text would have had.
    static int Capture(const char* format, ...) {
        char text[512];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        std::lock_guard lock(Lock());
        Text() += text;
        return n;
    }
    static std::string Take() {
        std::lock_guard lock(Lock());
        std::string text;
        // The swap empties the store in the same step, so a second call returns only what was
        // printed since.
        text.swap(Text());
        return text;
    }
    // Overlapping matches count, as the search resumes one character after the last hit: "aa" is
    // found twice in "aaa".
    static std::size_t Count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
};

class FakeHost : public iodevices::IRavennaLivesAccess {
public:
    FakeHost(DWORD lives, DWORD ringSize)
        : ringSize(ringSize),
          in(lives, std::vector<float>(ringSize)),
          out(lives, std::vector<float>(ringSize)) {}
    ULONGLONG get_global_SAC() override { return sac; }
    ULONGLONG get_period_start_time() override { return periodStart; }
    // The period starts at the last frame boundary at or below `sac`: with sac 1000 and frames of
    // 64 it is 960. frameSize must therefore not be 0.
    void get_period_timing(ULONGLONG* s, ULONGLONG* t, ULONGLONG* c) override {
        *s = sac - sac % frameSize;
        *t = periodStart;
        *c = VNAL_GetPerformanceCounter();
    }
    DWORD get_frame_size() override { return frameSize; }
    DWORD get_rate_factor() override { return rateFactor; }
    DWORD get_live_audio_data_format() override { return 0; }
    // The ring holds `ringSize` floats. A live channel beyond those made in the constructor gets
    // null, and resizing the vectors would invalidate pointers already handed out.
    void* get_live_in_jitter_buffer(DWORD live) override {
        return live < in.size() ? in[live].data() : nullptr;
    }
    void* get_live_out_jitter_buffer(DWORD live) override {
        return live < out.size() ? out[live].data() : nullptr;
    }
    DWORD get_jitter_buffer_size() override { return ringSize; }
    bool update_live_in_audio_data_format(DWORD, const char*) override { return true; }
    BYTE get_live_in_mute_pattern(DWORD) override { return 0; }
    // The written end is `sac`, as the global counter's default has it.
    ULONGLONG get_written_from_SAC() override { return writtenFrom; }
    ULONGLONG get_written_before_SAC() override { return writtenBefore; }
    ULONGLONG get_write_end() override {
        return writeEnd != 0 ? writeEnd : IRavennaLivesAccess::get_write_end();
    }

    ULONGLONG sac = 0;
    ULONGLONG writtenFrom = 0;
    ULONGLONG writtenBefore = 0;
    ULONGLONG writeEnd = 0;  // 0: the default, half a ring above the written end
    ULONGLONG periodStart = 0;
    DWORD frameSize = 64;
    DWORD rateFactor = 1;
    DWORD ringSize;
    std::vector<std::vector<float>> in;
    std::vector<std::vector<float>> out;
};

class FakeNIC : public iodevices::CNICObject {
public:
    explicit FakeNIC(DWORD bufferSize = 1514) : bufferSize(bufferSize), buffer(bufferSize) {}
    bool LinkState() override { return ready; }
    bool ReadMac(BYTE* mac, DWORD size) override {
        // A short buffer is refused before a byte is written.
        if (size < 6) return false;
        const BYTE own[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
        std::memcpy(mac, own, 6);
        return true;
    }
    bool LendTransmitBuffer(DWORD* handle, BYTE** out, DWORD* size) override {
        // One loan at a time: the next succeeds only after SendLentBuffer has ended this one.
        // Clearing `lendable` plays a card with no buffer to give.
        if (lent || !lendable) return false;
        lent = true;
        *handle = 7;
        *out = buffer.data();
        *size = bufferSize;
        return true;
    }
    // A send of `roomAfter[n]` (the n-th since the card was made, from 0) finds no room until
    // that many microseconds pass: it goes out when the caller lets it wait that long, and
    // takes it from the wait; otherwise it is refused and the whole wait is spent.
    bool SendLentBuffer(DWORD handle, BYTE* data, DWORD length, DWORD* wait = nullptr) override {
        if (!lent || handle != 7 || data != buffer.data() || length > bufferSize) return false;
        // The loan ends here whatever follows, so a refused frame needs a new loan before it can
        // be tried again.
        lent = false;
        // Length 0 returns the buffer unsent. It does not advance `sends`, so the keys of
        // `roomAfter` count real attempts only.
        if (length == 0) {
            ++givenBack;
            return true;
        }
        // A refused attempt uses up its number too. With roomAfter[0] = 50, a wait of 80 sends the
        // frame and leaves 30, while a wait of 40 is refused and leaves 0.
        const auto room = roomAfter.find(sends++);
        if (room != roomAfter.end()) {
            if (wait == nullptr || *wait < room->second) {
                if (wait != nullptr) *wait = 0;
                ++refused;
                return false;
            }
            *wait -= room->second;
        }
        sent.emplace_back(data, data + length);
        return true;
    }

    bool ready = true;
    bool lent = false;
    bool lendable = true;
    std::map<DWORD, DWORD> roomAfter;
    DWORD sends = 0;
    int refused = 0;
    DWORD bufferSize;
    // Lent out with `bufferSize` as its length, so a test that raises that field must resize this
    // as well.
    std::vector<BYTE> buffer;
    std::vector<std::vector<BYTE>> sent;
    int givenBack = 0;
};

// Routes the stream's channels to consecutive live ones: 2 channels with firstLive 4 use 4 and 5.
// A sink gets no SSRC and a play-out delay, a source the reverse.
inline CRTP_stream_info MakeInfo(bool source, const char* codec, BYTE channels,
                                 DWORD firstLive = 0) {
    CRTP_stream_info info;
    info.SetName(source ? "out" : "in");
    info.Source = source ? 1 : 0;
    info.PlayOutDelay = source ? 0 : 960;
    info.FrameSize = 64;
    info.PacketSamples = 48;
    info.DSCP = 34;
    info.RTCPSrcIP = 0xC0000202;
    info.SrcIP = source ? 0xC0000202 : 0;
    info.DestIP = 0xEF010203;
    info.UDPPort = 5004;
    info.PayloadType = 98;
    info.SSRC = source ? 0x1234 : 0;
    info.SSRCValid = source ? 1 : 0;
    info.SetCodec(codec);
    info.Channels = channels;
    for (DWORD i = 0; i < channels; ++i) info.SetRouting(i, firstLive + i);
    return info;
}

struct RtpPacket {
    DWORD source = 0xC0000263;  // 192.0.2.99
    DWORD dest = 0xEF010203;
    WORD port = 5004;
    // RTP version 2 without padding, extension or CSRCs. Whoever fills `extra` must set the
    // matching bits here, as BuildFrame copies this byte unchanged.
    BYTE first = 0x80;
    BYTE payloadType = 98;
    WORD sequence = 1;
    DWORD timestamp = 0;
    DWORD ssrc = 0xABCD;
    std::vector<BYTE> extra;  // CSRCs and extension, between header and payload
    std::vector<BYTE> payload;
    int udpLengthDelta = 0;  // added to the true UDP length
};

inline std::vector<BYTE> BuildFrame(const RtpPacket& p) {
    // 54 is 14 bytes of Ethernet, 20 of IPv4, 8 of UDP and 12 of RTP. MAC addresses and checksums
    // stay zero.
    std::vector<BYTE> f(54 + p.extra.size() + p.payload.size());
    auto put16 = [&](std::size_t at, DWORD v) {
        f[at] = static_cast<BYTE>(v >> 8);
        f[at + 1] = static_cast<BYTE>(v);
    };
    auto put32 = [&](std::size_t at, DWORD v) {
        put16(at, v >> 16);
        put16(at + 2, v & 0xFFFF);
    };
    f[12] = 0x08;
    f[14] = 0x45;
    // The IP length leaves out the Ethernet header and the UDP length the IP header too: a payload
    // of 288 makes a frame of 342 with lengths 328 and 308.
    put16(16, static_cast<DWORD>(f.size() - 14));
    f[22] = 15;
    f[23] = 17;
    put32(26, p.source);
    put32(30, p.dest);
    put16(34, p.port);
    put16(36, p.port);
    // Added as a signed number, so a negative delta makes the header claim less than the frame
    // holds.
    put16(38, static_cast<DWORD>(static_cast<int>(f.size() - 34) + p.udpLengthDelta));
    f[42] = p.first;
    f[43] = p.payloadType;
    put16(44, p.sequence);
    put32(46, p.timestamp);
    put32(50, p.ssrc);
    if (!p.extra.empty()) std::memcpy(f.data() + 54, p.extra.data(), p.extra.size());
    if (!p.payload.empty())
        std::memcpy(f.data() + 54 + p.extra.size(), p.payload.data(), p.payload.size());
    return f;
}

// L24 words of `samples` frames of `channels`, counting from `start` (channel c adds c << 16).
inline std::vector<BYTE> L24Ramp(DWORD channels, DWORD samples, DWORD start) {
    std::vector<BYTE> p;
    for (DWORD s = 0; s < samples; ++s) {
        for (DWORD c = 0; c < channels; ++c) {
            // The mask keeps the sign bit clear, so no sample is negative. Start 0x100, frame 2,
            // channel 1 gives 0x010102, stored high byte first.
            const DWORD v = (start + s + (c << 16)) & 0x7FFFFF;
            p.push_back(static_cast<BYTE>(v >> 16));
            p.push_back(static_cast<BYTE>(v >> 8));
            p.push_back(static_cast<BYTE>(v));
        }
    }
    return p;
}

// Uses the same mask as L24Ramp, so the unmasked sum can be passed in. Full scale is 2^23:
// 0x400000 gives 0.5.
inline float L24Value(DWORD v) {
    return static_cast<float>(static_cast<int>(v & 0x7FFFFF)) / 8388608.0f;
}

}  // namespace ravenna::testing
