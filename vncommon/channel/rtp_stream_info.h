/*
 * Holds the settings of one RTP audio stream in a fixed-layout record that can be filled, checked,
 * printed and reduced to a numeric key. A new record starts zeroed except for its sampling rate,
 * so a name, addresses, port, codec and channel count must be filled in before IsValid accepts it.
 * The fields are public, but the name, codec and routing setters also keep terminators, the word
 * length and the table bound right. Codec names are resolved through the shared codec table, both
 * when set and when checked. Checking and dumping only read the record and report through the
 * debug print.
 */
#pragma once
// The description of one RTP audio stream, as Tarn's network node sends it with the add-stream
// I/O device command and as the engine's streams keep it: a packed 387-byte record in host byte
// order. Addresses are host-order numbers (a.b.c.d is a << 24 | b << 16 | c << 8 | d).
//
// Validation and printing are inline so that each image prints through its own build of VNAL.
// Every text of the record comes from the host: nothing here reads past its field.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/core/types.h"
#include "vncommon/channel/rtp_codecs.h"
#include "vncommon/vnal/vnal_print.h"

namespace rtp_stream_info_detail {

inline constexpr std::size_t kRecordSize = 387;
inline constexpr std::size_t kNameLength = 64;
inline constexpr std::size_t kCodecLength = 10;
// Sizes the routing table at the end of the record: 131 bytes before it plus 64 entries of 4 bytes
// make 387. Changing this or either text length breaks the layout assertions below, and both ends
// have to agree on the result.
inline constexpr std::uint32_t kMaxChannels = 64;

// The text of a fixed field up to its terminator; a field without one is cut at its end.
inline std::string_view FieldText(const char* field, std::size_t size) {
    // The view points into the field itself, so it lasts only as long as the record and changes
    // with it. A 10-byte field holding "L24" and zeros gives a length of 3; with no zero in it,
    // the length is 10.
    const void* end = std::memchr(field, 0, size);
    return {field, end ? static_cast<std::size_t>(static_cast<const char*>(end) - field) : size};
}

// Ends the line itself, which is why callers print their label without a newline first. 0xC0A80001
// comes out as 192.168.0.1.
inline void PrintAddress(DWORD address) {
    VNAL_DebugPrintf("%d.%d.%d.%d\n", static_cast<int>((address >> 24) & 0xFF),
                     static_cast<int>((address >> 16) & 0xFF),
                     static_cast<int>((address >> 8) & 0xFF), static_cast<int>(address & 0xFF));
}

}  // namespace rtp_stream_info_detail

// The wire word length of a codec name; 0 for a name outside the codec table.
inline BYTE GetCodecWordLength(std::string_view name) {
    // The match is exact, so "l24" gives 0 while "L24" gives 3. Zero can stand for "unknown"
    // because every row of the table has a word length of at least 1.
    const channel::RtpCodec* codec = channel::FindRtpCodec(name);
    return codec != nullptr ? codec->wordLength : 0;
}

#pragma pack(push, 1)
// Packing is what puts RTCPSrcIP at byte 77, straight after the single DSCP byte; natural
// alignment would move it and all that follows. Many of the wider fields are therefore misaligned,
// so read and write them through the record rather than through plain pointers to them.
class CRTP_stream_info {
public:
    static constexpr std::size_t kSize = rtp_stream_info_detail::kRecordSize;
    static constexpr std::size_t kNameLength = rtp_stream_info_detail::kNameLength;
    static constexpr std::size_t kCodecLength = rtp_stream_info_detail::kCodecLength;
    static constexpr std::uint32_t kMaxChannels = rtp_stream_info_detail::kMaxChannels;

    CRTP_stream_info() {
        // Clears the whole record, so unused text bytes and unset fields hold zeros rather than
        // leftover memory. Routing entries start at 0 too, not at the 0xFFFFFFFF that GetRouting
        // returns for a channel out of range.
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
        SamplingRate = 48000;
    }

    // At most 63 characters; the rest of the field is zero.
    void SetName(std::string_view name) {
        // Clearing first supplies the terminator and removes the tail of a longer earlier name. It
        // also means the argument must not be a view of this same field, such as GetName returns.
        std::memset(Name, 0, sizeof(Name));
        std::memcpy(Name, name.data(),
                    name.size() < sizeof(Name) - 1 ? name.size() : sizeof(Name) - 1);
    }
    std::string_view GetName() const {
        return rtp_stream_info_detail::FieldText(Name, sizeof(Name));
    }

    bool SetCodec(std::string_view name) {
        // Leaves room for the terminator: 9 characters are the most that fit, which "DSD128_32"
        // uses exactly. A longer name is refused here without a message.
        if (name.size() > kCodecLength - 1) return false;
        const BYTE length = GetCodecWordLength(name);
        if (length == 0) {
            // A string_view need not end in a zero, so the name is copied into a zeroed buffer
            // before being printed with %s. The length check above keeps the copy in bounds.
            char text[kCodecLength] = {};
            std::memcpy(text, name.data(), name.size());
            VNAL_DebugPrintf("CRTP_stream_info::SetCodec error Codec = %s\n", text);
            return false;
        }
        // Word length and codec text change together, and only once the name is known; a refused
        // name leaves both as they were.
        WordLength = length;
        std::memset(Codec, 0, sizeof(Codec));
        std::memcpy(Codec, name.data(), name.size());
        return true;
    }
    std::string_view GetCodec() const {
        return rtp_stream_info_detail::FieldText(Codec, sizeof(Codec));
    }

    // The port's two bytes in network order, then the destination's four, lowest byte first:
    // the six bytes as a received packet holds them, read as one little-endian number.
    ULONGLONG GetKey() const {
        const ULONGLONG port = static_cast<ULONGLONG>(((UDPPort & 0xFF) << 8) | (UDPPort >> 8));
        const ULONGLONG dest = ((DestIP & 0xFFull) << 24) | ((DestIP & 0xFF00ull) << 8) |
                               ((DestIP >> 8) & 0xFF00ull) | ((DestIP >> 24) & 0xFFull);
        return port | (dest << 16);
    }

    // 0xFFFFFFFF for a channel beyond the table; the setter refuses one.
    DWORD GetRouting(DWORD channel) const {
        return channel < kMaxChannels ? Routing[channel] : 0xFFFFFFFF;
    }
    bool SetRouting(DWORD channel, DWORD live) {
        if (channel >= kMaxChannels) return false;
        Routing[channel] = live;
        return true;
    }

    bool IsSource() const { return Source != 0; }

    // Stops at the first failing check and prints only that one, so a record with several errors
    // reveals them one call at a time.
    bool IsValid() const {
        using rtp_stream_info_detail::PrintAddress;
        // One byte longer than the field, so the printed text is terminated even when the field is
        // full.
        char name[kNameLength + 1] = {};
        std::memcpy(name, Name, sizeof(Name));
        // A name that fills its field without a terminator was not written by SetName.
        if (name[0] == 0 || std::memchr(Name, 0, sizeof(Name)) == nullptr) {
            VNAL_DebugPrintf("CRTP_stream_info::IsValid: wrong Name = %s\n", name);
            return false;
        }
        // Applies to sinks only; a delay equal to the frame size passes.
        if (!Source && PlayOutDelay < FrameSize) {
            VNAL_DebugPrintf(
                "CRTP_stream_info::IsValid: PlayOutDelay (%u) must be greatr or equal to frame "
                "size = %u\n",
                static_cast<unsigned>(PlayOutDelay), static_cast<unsigned>(FrameSize));
            return false;
        }
        if (RTCPSrcIP == 0) {
            VNAL_DebugPrintf("CRTP_stream_info::IsValid: wrong RTCP Src IP = ");
            PrintAddress(RTCPSrcIP);
            return false;
        }
        // Only a source needs its own address here; a sink may leave SrcIP at 0.
        if (Source && SrcIP == 0) {
            VNAL_DebugPrintf("CRTP_stream_info::IsValid: wrong Src IP = ");
            PrintAddress(SrcIP);
            return false;
        }
        if (DestIP == 0) {
            VNAL_DebugPrintf("CRTP_stream_info::IsValid: wrong Dest IP = ");
            PrintAddress(DestIP);
            return false;
        }
        // 5004 passes, while 5005 and 1022 fail. The upper limit needs no test because a WORD
        // cannot exceed 65535.
        if (UDPPort < 1024 || (UDPPort & 1) != 0) {
            VNAL_DebugPrintf(
                "CRTP_stream_info::IsValid: wrong Stream Port = %u\nNote: For transports based on "
                "UDP, the value "
                "should be in the range 1024 to 65535 inclusive.  For RTP compliance it should be "
                "an even number.\n",
                static_cast<unsigned>(UDPPort));
            return false;
        }
        // Any name in the table passes, including L2432, which the table marks as not converted by
        // the engine. Callers that need a convertible format have to check that separately.
        if (std::memchr(Codec, 0, sizeof(Codec)) == nullptr ||
            GetCodecWordLength(GetCodec()) == 0) {
            char codec[kCodecLength + 1] = {};
            std::memcpy(codec, Codec, sizeof(Codec));
            VNAL_DebugPrintf("CRTP_stream_info::IsValid: wrong codec = %s\n", codec);
            return false;
        }
        if (SamplingRate == 0) {
            VNAL_DebugPrintf("CRavennaSession::IsValid: wrong SamplingRate = %u must be > 0\n", 0u);
            return false;
        }
        if (Channels == 0) {
            VNAL_DebugPrintf(
                "CRavennaSession::IsValid: wrong Number Of Channels = %u must be > 0\n", 0u);
            return false;
        }
        // Channels is a byte and can hold up to 255, so this bound is what lets a loop over the
        // channels of a valid record stay inside Routing.
        if (Channels > kMaxChannels) {
            VNAL_DebugPrintf("CRavennaSession::IsValid: too many channels(%u); max is %d\n",
                             static_cast<unsigned>(Channels), static_cast<int>(kMaxChannels));
            return false;
        }
        return true;
    }

    // Does not need a valid record: texts are copied into terminated buffers and the channel count
    // is limited before the routing is read.
    void Dump() const {
        using rtp_stream_info_detail::PrintAddress;
        char name[kNameLength + 1] = {};
        std::memcpy(name, Name, sizeof(Name));
        char codec[kCodecLength + 1] = {};
        std::memcpy(codec, Codec, sizeof(Codec));
        VNAL_DebugPrintf("RTP_stream_info %s\n", Source ? "Source" : "Sink");
        VNAL_DebugPrintf("\tKey: 0x%I64x\n", GetKey());
        VNAL_DebugPrintf("\tName: %s\n", name);
        VNAL_DebugPrintf("\tPlay out delay: %u\n\n", static_cast<unsigned>(PlayOutDelay));
        VNAL_DebugPrintf("\tFrame Size: %u\n\n", static_cast<unsigned>(FrameSize));
        VNAL_DebugPrintf("\tRTCP SrcIP: ");
        PrintAddress(RTCPSrcIP);
        VNAL_DebugPrintf("\tSrcIP: ");
        PrintAddress(SrcIP);
        VNAL_DebugPrintf("\tDestIP: ");
        PrintAddress(DestIP);
        VNAL_DebugPrintf("\tTTL: %d\n\n", static_cast<int>(TTL));
        VNAL_DebugPrintf("\tUDP port: %d\n\n", static_cast<int>(UDPPort));
        VNAL_DebugPrintf("\tPayloadType: %d\n", static_cast<int>(PayloadType));
        VNAL_DebugPrintf("\tSSRC: %u\n\n", static_cast<unsigned>(SSRC));
        VNAL_DebugPrintf("\tAbsoluteTime: %I64u\n", static_cast<ULONGLONG>(AbsoluteTime));
        VNAL_DebugPrintf("\tRTPTimestamp: %d\n\n", static_cast<int>(RTPTimestamp));
        VNAL_DebugPrintf("\tsampling Rate: %u\n", static_cast<unsigned>(SamplingRate));
        VNAL_DebugPrintf("\tCodec: %s WordLength: %d\n", codec, static_cast<int>(WordLength));
        VNAL_DebugPrintf("\tChannels: %d\n", static_cast<int>(Channels));
        VNAL_DebugPrintf("\tSource: %d\n\n", static_cast<int>(Source));
        VNAL_DebugPrintf("\tRouting: ");
        // A record claiming 200 channels still prints only the 64 entries that exist.
        const DWORD channels = Channels < kMaxChannels ? Channels : kMaxChannels;
        for (DWORD i = 0; i < channels; ++i)
            VNAL_DebugPrintf("%u  ", static_cast<unsigned>(Routing[i]));
        VNAL_DebugPrintf("\n");
    }

    char Name[kNameLength];
    DWORD PlayOutDelay;
    DWORD FrameSize;
    DWORD PacketSamples;
    BYTE DSCP;
    DWORD RTCPSrcIP;
    DWORD SrcIP;
    DWORD DestIP;
    BYTE TTL;
    WORD UDPPort;
    BYTE PayloadType;
    DWORD SSRC;
    BYTE SSRCValid;
    ULONGLONG AbsoluteTime;
    DWORD RTPTimestamp;
    DWORD SamplingRate;
    char Codec[kCodecLength];
    // SetCodec derives this from the name. Code that writes Codec directly must set it as well,
    // since IsValid looks at the name and not at this byte.
    BYTE WordLength;
    BYTE Channels;
    // Any nonzero value means source and zero means sink, which decides which of the delay and
    // SrcIP checks applies.
    BYTE Source;
    DWORD SessionNumber;
    DWORD Routing[kMaxChannels];
};
#pragma pack(pop)

// These assertions pin the byte layout, so adding, resizing or reordering a field stops the build
// instead of silently shifting what the other end reads.
static_assert(sizeof(CRTP_stream_info) == CRTP_stream_info::kSize);
static_assert(offsetof(CRTP_stream_info, PlayOutDelay) == 64);
static_assert(offsetof(CRTP_stream_info, FrameSize) == 68);
static_assert(offsetof(CRTP_stream_info, PacketSamples) == 72);
static_assert(offsetof(CRTP_stream_info, DSCP) == 76);
static_assert(offsetof(CRTP_stream_info, RTCPSrcIP) == 77);
static_assert(offsetof(CRTP_stream_info, SrcIP) == 81);
static_assert(offsetof(CRTP_stream_info, DestIP) == 85);
static_assert(offsetof(CRTP_stream_info, TTL) == 89);
static_assert(offsetof(CRTP_stream_info, UDPPort) == 90);
static_assert(offsetof(CRTP_stream_info, PayloadType) == 92);
static_assert(offsetof(CRTP_stream_info, SSRC) == 93);
static_assert(offsetof(CRTP_stream_info, SSRCValid) == 97);
static_assert(offsetof(CRTP_stream_info, AbsoluteTime) == 98);
static_assert(offsetof(CRTP_stream_info, RTPTimestamp) == 106);
static_assert(offsetof(CRTP_stream_info, SamplingRate) == 110);
static_assert(offsetof(CRTP_stream_info, Codec) == 114);
static_assert(offsetof(CRTP_stream_info, WordLength) == 124);
static_assert(offsetof(CRTP_stream_info, Channels) == 125);
static_assert(offsetof(CRTP_stream_info, Source) == 126);
static_assert(offsetof(CRTP_stream_info, SessionNumber) == 127);
static_assert(offsetof(CRTP_stream_info, Routing) == 131);
