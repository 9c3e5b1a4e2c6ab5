#include "ravenna/audio_streamer/rtp_audio_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/rtx/trace.h"
#include "vncommon/channel/io_devices_layout.h"
#include "vncommon/vnal/vnal_network.h"
#include "vncommon/vnal/vnal_print.h"
#include "vncommon/vnal/vnal_timing.h"

namespace ravenna {
namespace {

constexpr ULONG kReceiveTrace = 750;
constexpr ULONG kSendTrace = 760;

void Put16(BYTE* at, DWORD value) {
    at[0] = static_cast<BYTE>(value >> 8);
    at[1] = static_cast<BYTE>(value);
}
void Put32(BYTE* at, DWORD value) {
    at[0] = static_cast<BYTE>(value >> 24);
    at[1] = static_cast<BYTE>(value >> 16);
    at[2] = static_cast<BYTE>(value >> 8);
    at[3] = static_cast<BYTE>(value);
}
DWORD Get16(const BYTE* at) {
    return static_cast<DWORD>(at[0]) << 8 | at[1];
}
DWORD Get32(const BYTE* at) {
    return static_cast<DWORD>(at[0]) << 24 | static_cast<DWORD>(at[1]) << 16 |
           static_cast<DWORD>(at[2]) << 8 | at[3];
}

// Ethernet to the group's MAC, IPv4 without options, UDP on `port` both ways.
void BuildHeaders(BYTE* h, iodevices::CNICObject* adapter, BYTE tos, DWORD source, DWORD dest,
                  WORD port) {
    h[0] = 0x01;
    h[1] = 0x00;
    h[2] = 0x5E;
    h[3] = static_cast<BYTE>((dest >> 16) & 0x7F);
    h[4] = static_cast<BYTE>(dest >> 8);
    h[5] = static_cast<BYTE>(dest);
    if (adapter == nullptr || !adapter->ReadMac(h + 6, 6)) std::memset(h + 6, 0, 6);
    h[12] = 0x08;
    h[13] = 0x00;
    BYTE* ip = h + kRtpIpOffset;
    ip[0] = 0x45;
    ip[1] = tos;
    ip[8] = kRtpTTL;
    ip[9] = 17;
    Put32(ip + 12, source);
    Put32(ip + 16, dest);
    BYTE* udp = h + kRtpUdpOffset;
    Put16(udp, port);
    Put16(udp + 2, port);
}

void PrintDestination(const CRTP_stream_info& info) {
    VNAL_PrintIPv4Address(info.DestIP, false);
}

DWORD RingWordSize(DWORD format) {
    switch (format) {
        case 0:
            return 4;
        case 1:
            return 2;
        case 2:
            return 3;
        case 3:
            return 1;
        case 4:
            return 2;
        case 5:
            return 4;
        default:
            return 0;
    }
}

// Appends `text` to the zero-terminated text at `field` (of `size` bytes), cut to fit.
void Append(char* field, std::size_t size, const char* text) {
    const std::size_t used = ::strnlen(field, size - 1);
    const std::size_t room = size - 1 - used;
    const std::size_t n = std::min(room, std::strlen(text));
    std::memcpy(field + used, text, n);
    field[used + n] = 0;
}

}  // namespace

// ---- CRTP_stream -----------------------------------------------------------------------------

CRTP_stream::~CRTP_stream() {
    delete[] m_pSourceDescription;
}

void CRTP_stream::Rename(const char* name, std::size_t size) {
    m_Info.SetName(
        std::string_view(name, ::strnlen(name, std::min(size, CRTP_stream_info::kNameLength - 1))));
}

bool CRTP_stream::Init(const CRTP_stream_info& info) {
    m_Info = info;
    // The wire word is the codec's, whatever the sender of the record wrote beside it.
    m_Info.WordLength = GetCodecWordLength(m_Info.GetCodec());
    m_Info.Dump();
    const bool source = m_Info.IsSource();
    if (source) {
        BuildHeaders(m_RTPHeader, m_pAdapter, static_cast<BYTE>(m_Info.DSCP << 2), m_Info.SrcIP,
                     m_Info.DestIP, m_Info.UDPPort);
        BYTE* rtp = m_RTPHeader + kRtpHeaderOffset;
        rtp[0] = 0x80;
        rtp[1] = m_Info.PayloadType;
        Put32(rtp + 8, m_Info.SSRC);
    }
    BuildHeaders(m_RTCPHeader, m_pAdapter, 0, m_Info.RTCPSrcIP, m_Info.DestIP,
                 static_cast<WORD>(m_Info.UDPPort + 1));
    BYTE* rtcp = m_RTCPHeader + kRtpHeaderOffset;
    const BYTE word[2][4] = {{0x81, 0xC9, 0x00, 0x07}, {0x80, 0xC8, 0x00, 0x06}};
    std::memcpy(rtcp, word[source ? 1 : 0], 4);
    Put32(rtcp + 4, m_Info.SSRC);

    if (source) {
        char name[32];
        const DWORD ip = m_Info.SrcIP;
        const int length =
            std::snprintf(name, sizeof(name), "%ld.%ld.%ld.%ld", static_cast<long>(ip >> 24),
                          static_cast<long>((ip >> 16) & 0xFF), static_cast<long>((ip >> 8) & 0xFF),
                          static_cast<long>(ip & 0xFF));
        const DWORD size = (10 + static_cast<DWORD>(length) + 1 + 3) & ~3u;
        delete[] m_pSourceDescription;
        m_pSourceDescription = new (std::nothrow) BYTE[size]();
        if (m_pSourceDescription == nullptr) {
            m_SourceDescriptionSize = 0;
            VNAL_DebugPrintf("out ot memory: RTCP source description was not generated\n");
        } else {
            m_SourceDescriptionSize = size;
            m_pSourceDescription[0] = 0x81;
            m_pSourceDescription[1] = 0xCA;
            Put16(m_pSourceDescription + 2, size / 4 - 1);
            Put32(m_pSourceDescription + 4, m_Info.SSRC);
            m_pSourceDescription[8] = 1;
            m_pSourceDescription[9] = static_cast<BYTE>(length);
            std::memcpy(m_pSourceDescription + 10, name, static_cast<std::size_t>(length));
            VNAL_DebugPrintf("pRTCP_SourceDescriptionHeaderBase = %p\n",
                             static_cast<void*>(m_pSourceDescription));
        }
    }
    return true;
}

bool CRTP_stream::Uninit() {
    m_Info = CRTP_stream_info();
    std::memset(static_cast<void*>(&m_Info), 0, sizeof(m_Info));
    delete[] m_pSourceDescription;
    m_pSourceDescription = nullptr;
    m_SourceDescriptionSize = 0;
    return true;
}

// ---- CRTP_audio_stream -----------------------------------------------------------------------

CRTP_audio_stream::~CRTP_audio_stream() {
    if (m_bInitialised) Uninit();
}

bool CRTP_audio_stream::Init(const CRTP_stream_info& info) {
    if (m_bInitialised) return false;
    char name[CRTP_stream_info::kNameLength] = {};
    std::memcpy(name, info.Name, sizeof(name) - 1);
    const bool source = info.IsSource();
    VNAL_DebugPrintf("========================================\n");
    VNAL_DebugPrintf("Create RTPStream %s %s\n", source ? "Source" : "Sink", name);
    if (!CRTP_stream::Init(info) || m_pHost == nullptr) return false;

    const DWORD format = m_pHost->get_live_audio_data_format();
    m_BufferWordSize = static_cast<WORD>(RingWordSize(format));
    m_RingSize = m_pHost->get_jitter_buffer_size();
    const DWORD frameSize = m_pHost->get_frame_size();
    const DWORD channels = m_Info.Channels;
    if (m_BufferWordSize == 0 || m_RingSize == 0 || frameSize == 0 || channels == 0 ||
        channels > CRTP_stream_info::kMaxChannels) {
        VNAL_DebugPrintf("CRTP_audio_stream::Init: unusable rings (format %u, size %u, frame %u)\n",
                         static_cast<unsigned>(format), static_cast<unsigned>(m_RingSize),
                         static_cast<unsigned>(frameSize));
        return false;
    }
    m_WireFrame = static_cast<DWORD>(m_Info.WordLength) * channels;
    m_RingDivider.Set(m_RingSize);
    m_WireDivider.Set(m_WireFrame);
    m_FrameDivider.Set(frameSize);
    m_RateDivider.Set(m_Info.SamplingRate ? m_Info.SamplingRate : 48000);
    // The margin leaves out the time since the period began on a counter it cannot convert.
    const ULONGLONG frequency = VNAL_GetPerformanceFrequency();
    m_bCountsTime = frequency != 0 && frequency <= 0xFFFFFFFFu;
    m_FrequencyDivider.Set(m_bCountsTime ? static_cast<std::uint32_t>(frequency) : 1);
    const dsp::RtpPayloadConverters converters =
        dsp::FindRtpPayloadConverters(format, m_Info.GetCodec());
    char codec[CRTP_stream_info::kCodecLength + 1] = {};
    std::memcpy(codec, m_Info.Codec, CRTP_stream_info::kCodecLength);

    if (!source) {
        for (DWORD i = 0; i < channels; ++i) {
            m_LiveIn[i] = m_pHost->get_live_in_jitter_buffer(m_Info.Routing[i]);
            if (m_LiveIn[i] == nullptr) {
                VNAL_DebugPrintf(
                    "CRTP_audio_stream::Init: get_live_in_jitter_buffer(%u) not available.\n",
                    static_cast<unsigned>(m_Info.Routing[i]));
                return false;
            }
        }
        if (converters.unpack == nullptr || m_WireFrame == 0) {
            VNAL_DebugPrintf("CRTP_audio_stream::Init: invalid Codec\n");
            return false;
        }
        m_pfnUnpack = converters.unpack;
        for (DWORD i = 0; i < channels; ++i) {
            if (!m_pHost->update_live_in_audio_data_format(m_Info.Routing[i], codec)) return false;
        }
        for (DWORD i = 0; i < channels; ++i) {
            m_MutePattern[i] = m_pHost->get_live_in_mute_pattern(m_Info.Routing[i]);
            FillMute(i, 0, m_RingSize);
        }
        // A ring's worth of frames of packets that came ahead of what can be written yet;
        // without it they are refused as before.
        const std::uint64_t kept = std::uint64_t{m_RingSize} * m_WireFrame;
        if (kept <= 0xFFFFFFFFu) {
            m_KeptBytes.reset(new (std::nothrow) BYTE[static_cast<std::size_t>(kept)]);
            m_Kept.reset(new (std::nothrow) KeptPacket[kMaxKept]);
        }
        if (m_KeptBytes == nullptr || m_Kept == nullptr) {
            m_KeptBytes.reset();
            m_Kept.reset();
            VNAL_DebugPrintf("CRTP_audio_stream::Init: no room to keep packets that come early\n");
        }
        m_KeptCapacity = m_Kept != nullptr ? static_cast<DWORD>(kept) : 0;
        m_KeptFirst = m_KeptCount = m_KeptTail = 0;
    } else {
        for (DWORD i = 0; i < channels; ++i) {
            m_LiveOut[i] = m_pHost->get_live_out_jitter_buffer(m_Info.Routing[i]);
            if (m_LiveOut[i] == nullptr) {
                VNAL_DebugPrintf(
                    "CRTP_audio_stream::Init: get_live_out_jitter_buffer(%u) not available.\n",
                    static_cast<unsigned>(m_Info.Routing[i]));
                return false;
            }
        }
        if (converters.pack == nullptr || m_WireFrame == 0) {
            VNAL_DebugPrintf("CRTP_audio_stream::Init: invalid Codec %s\n", codec);
            return false;
        }
        // Sending would never advance with empty packets.
        if (m_Info.PacketSamples == 0) {
            VNAL_DebugPrintf("CRTP_audio_stream::Init: PacketSamples must be at least 1\n");
            return false;
        }
        // Frames go to the group's MAC address; a unicast host would never receive them.
        if (!VNAL_IsMulticastIPv4(m_Info.DestIP)) {
            VNAL_DebugPrintf("CRTP_audio_stream::Init: destination is not a multicast group\n");
            return false;
        }
        if (m_pAdapter == nullptr) return false;
        m_pfnPack = converters.pack;
    }
    m_bInitialised = true;
    return true;
}

bool CRTP_audio_stream::Uninit() {
    char name[CRTP_stream_info::kNameLength] = {};
    std::memcpy(name, m_Info.Name, sizeof(name) - 1);
    VNAL_DebugPrintf("========================================\n");
    VNAL_DebugPrintf("Destroy RTPStream %s %s\n", m_Info.IsSource() ? "Source" : "Sink", name);
    if (m_Info.IsSource() && m_bInitialised) {
        VNAL_DebugPrintf("source %s: spans not sent %u, frames not sent %u\n", name,
                         static_cast<unsigned>(m_SpansNotSent.load(std::memory_order_relaxed)),
                         static_cast<unsigned>(m_FramesNotSent.load(std::memory_order_relaxed)));
        VNAL_DebugPrintf(
            "source %s: packets that did not go out %u, frames in them %u\n", name,
            static_cast<unsigned>(m_PacketsNotSent.load(std::memory_order_relaxed)),
            static_cast<unsigned>(m_PacketFramesNotSent.load(std::memory_order_relaxed)));
    }
    if (!m_Info.IsSource()) {
        // What still waits will never play.
        while (m_KeptCount != 0) DropOldestKept();
        if (m_bInitialised) PrintLosses();
        for (DWORD i = 0; i < CRTP_stream_info::kMaxChannels; ++i) FillMute(i, 0, m_RingSize);
    }
    std::fill(std::begin(m_LiveIn), std::end(m_LiveIn), nullptr);
    std::fill(std::begin(m_LiveOut), std::end(m_LiveOut), nullptr);
    m_bInitialised = false;
    m_bSent = false;
    m_SentTo.store(0, std::memory_order_relaxed);
    // A stream initialised again counts and places its packets afresh.
    m_bSequenceKnown = false;
    m_SequenceWindow = 0;
    m_Late = m_Missing = m_OutOfOrder = m_Duplicated = 0;
    m_PacketsKept = 0;
    m_bLateReported = false;
    m_PlayedTo = 0;
    m_WriteEnd.store(0, std::memory_order_relaxed);
    m_Claim.store(kNoPass, std::memory_order_relaxed);
    m_Floor.store(0, std::memory_order_relaxed);
    m_Writing.store(false, std::memory_order_relaxed);
    return CRTP_stream::Uninit();
}

void CRTP_audio_stream::FillMute(DWORD channel, DWORD first, DWORD samples) {
    if (channel >= CRTP_stream_info::kMaxChannels || m_LiveIn[channel] == nullptr ||
        m_RingSize == 0)
        return;
    samples = std::min(samples, m_RingSize);
    first %= m_RingSize;
    auto* ring = static_cast<BYTE*>(m_LiveIn[channel]);
    const DWORD head = std::min(samples, m_RingSize - first);
    std::memset(ring + std::size_t{first} * m_BufferWordSize, m_MutePattern[channel],
                std::size_t{head} * m_BufferWordSize);
    if (samples > head)
        std::memset(ring, m_MutePattern[channel], std::size_t{samples - head} * m_BufferWordSize);
}

bool CRTP_audio_stream::Receive(const BYTE* frame, DWORD length) {
    if (!m_bInitialised || m_Info.IsSource() || frame == nullptr || length < kRtpPayloadOffset)
        return false;
    // One clock read serves the packet's marks, its arrival time and its margin.
    const platform::rtx::TraceTimeScope stamp;
    stamp.Mark(kReceiveTrace, 1);
    const BYTE* rtp = frame + kRtpHeaderOffset;
    if (rtp[0] & 0x20) {
        VNAL_DebugPrintf("RTP packet with padding not supported\n");
        return false;
    }
    if ((rtp[0] >> 6) != 2) {
        VNAL_DebugPrintf("RTP packet with wrong version = 0x%x\n",
                         static_cast<unsigned>(rtp[0] >> 6));
        return false;
    }
    // The marker bit is not part of the payload type.
    if ((rtp[1] & 0x7F) != (m_Info.PayloadType & 0x7F)) {
        PrintDestination(m_Info);
        VNAL_DebugPrintf(" %s: RTP packet with wrong PayloadType = 0x%x\n", m_Info.Name,
                         static_cast<unsigned>(rtp[1]));
        return false;
    }
    // A stream whose source is known takes packets only from that host. The node describes a
    // sink it fetched over RTSP with its own address there (the one its reports go out from):
    // that names no sender.
    if (m_Info.SrcIP != 0 && m_Info.SrcIP != m_Info.RTCPSrcIP &&
        Get32(frame + kRtpIpOffset + 12) != m_Info.SrcIP) {
        ReportSenderOnce(frame);
        return false;
    }
    const DWORD ssrc = Get32(rtp + 8);
    if (!m_Info.SSRCValid) {
        PrintDestination(m_Info);
        VNAL_DebugPrintf(" %s: SSRC = 0x%x\n", m_Info.Name, static_cast<unsigned>(ssrc));
        m_Info.SSRC = ssrc;
        m_Info.SSRCValid = 1;
    } else if (ssrc != m_Info.SSRC) {
        if (!m_bSSRCErrorReported) {
            PrintDestination(m_Info);
            VNAL_DebugPrintf(" %s: RTP packet with wrong SSRC. Attended: 0x%x received: 0x%x\n",
                             m_Info.Name, static_cast<unsigned>(m_Info.SSRC),
                             static_cast<unsigned>(ssrc));
            m_bSSRCErrorReported = true;
        }
        return false;
    }
    const WORD sequence = static_cast<WORD>(Get16(rtp + 2));
    if (sequence != static_cast<WORD>(m_ReceiveSequence + 1)) {
        PrintDestination(m_Info);
        VNAL_DebugPrintf(" RTP packet with wrong SeqNum = %d should be %d\n",
                         static_cast<int>(sequence),
                         static_cast<int>(static_cast<WORD>(m_ReceiveSequence + 1)));
    }
    // A second copy is the sender's or the network's: the first was played, or will be.
    if (!TakeSequence(sequence)) return true;

    // The payload follows the CSRCs and any header extension; it ends where the UDP length
    // says, but never past the frame, and never holds more than one ring.
    std::size_t payload = kRtpPayloadOffset + 4u * (rtp[0] & 0x0F);
    if ((rtp[0] & 0x10) && payload + 4 <= length)
        payload += 4 + 4u * Get16(frame + payload + 2);
    else if (rtp[0] & 0x10)
        payload = length;
    const std::size_t udpEnd = kRtpUdpOffset + std::size_t{Get16(frame + kRtpUdpOffset + 4)};
    const std::size_t end = std::min<std::size_t>(udpEnd, length);
    const DWORD n = end > payload ? static_cast<DWORD>(std::min<std::uint64_t>(
                                        m_WireDivider.Quotient(end - payload), m_RingSize))
                                  : 0;
    if (n == 0) {
        VNAL_DebugPrintf("RTP packet with not enough audio data\n");
        return false;
    }

    const DWORD timestamp = Get32(rtp + 4);
    if (timestamp != m_LastTimestamp + m_LastSamples) {
        PrintDestination(m_Info);
        VNAL_DebugPrintf(" %s: RTP packet with wrong SAC = %u should be %u, last size was: %u\n",
                         m_Info.Name, static_cast<unsigned>(timestamp),
                         static_cast<unsigned>(m_LastTimestamp + m_LastSamples),
                         static_cast<unsigned>(m_LastSamples));
    }
    m_LastTimestamp = timestamp;
    m_LastSamples = n;
    m_ArrivalTimer.TickAt(stamp.Time(), 200);
    stamp.Mark(kReceiveTrace, 2);

    // The write is announced before the pass's claim is read, both in one total order: either
    // this packet sees the period the pass has claimed, or the pass sees the write under way
    // and leaves the ring to it.
    m_Writing.store(true, std::memory_order_seq_cst);
    const ULONGLONG claim = m_Claim.load(std::memory_order_seq_cst);
    const ULONGLONG floor = m_Floor.load(std::memory_order_acquire);
    const ULONGLONG sac = m_pHost->get_global_SAC();
    const DWORD low = static_cast<DWORD>(sac);
    ULONGLONG extended = (sac & 0xFFFFFFFF00000000ull) | timestamp;
    if (timestamp < 0x7FFFFFFF && low > 0x7FFFFFFF)
        extended += 0x100000000ull;
    else if (timestamp > 0x7FFFFFFF && low < 0x7FFFFFFF)
        extended -= 0x100000000ull;
    const ULONGLONG position = extended + m_Info.PlayOutDelay;

    // Only what is still to be played goes into the ring: the period being played and those
    // before it are the engine's, and a packet a ring or more ahead would overwrite it.
    // Written there, a late packet would sound a ring later, in the place of other audio.
    // Once the period's pass runs, the period it claimed bounds the write from below, and the
    // slots it may still silence from above.
    const DWORD frameSize = std::max<DWORD>(m_pHost->get_frame_size(), 1);
    const InvariantDivider& frames = FrameDivider(frameSize);
    WriteBounds bounds;
    bounds.playing = sac - frames.Remainder(sac);
    bounds.low = bounds.playing + frameSize;
    bounds.high = bounds.playing + m_RingSize;
    if (claim != kNoPass) {
        bounds.playing = std::max(bounds.playing, claim);
        bounds.low = std::max(bounds.low, claim + frameSize);
        bounds.high = std::min(bounds.high, std::min(floor, claim) + m_RingSize);
    }
    // What was kept came first.
    if (m_KeptCount != 0) PlaceKept(stamp, bounds, frameSize);
    const BYTE* data = frame + payload;
    // Beyond the bounds, and not wholly behind them: the engine goes on later than the last
    // claim (it was held back), or the claim has not caught up yet. The packet waits for it,
    // as long as it is within a second of the period being played and could ever be written.
    const bool beyond = position + n > bounds.high && position + n > bounds.low &&
                        n + frameSize <= m_RingSize &&
                        position < bounds.playing + m_RingSize + m_RateDivider.Divisor();
    bool late = false;
    if (!beyond || !Keep(data, position, n))
        late = !Place(stamp, data, position, n, bounds, frameSize);
    m_Writing.store(false, std::memory_order_release);
    if (late)
        CountLate(position, bounds.playing);
    else
        m_bLateReported = false;

    // How far ahead of the period being played this packet's period starts.
    ULONGLONG s0 = 0, t0 = 0, c0 = 0;
    m_pHost->get_period_timing(&s0, &t0, &c0);
    LONGLONG ahead = static_cast<LONGLONG>((position - frames.Remainder(position)) - s0);
    // Far enough for any margin, near enough that the conversion below cannot overflow.
    constexpr LONGLONG kLimit = 1ll << 32;
    ahead = std::clamp(ahead, -kLimit, kLimit);
    const LONGLONG ticks = static_cast<LONGLONG>(static_cast<ULONGLONG>(stamp.Time()) - c0);
    LONGLONG since = 0;
    if (m_bCountsTime && ticks > 0) {
        const ULONGLONG whole = m_FrequencyDivider.Quotient(static_cast<ULONGLONG>(ticks));
        const ULONGLONG part = static_cast<ULONGLONG>(ticks) - whole * m_FrequencyDivider.Divisor();
        since = static_cast<LONGLONG>(whole * 10'000'000 +
                                      m_FrequencyDivider.Quotient(part * 10'000'000));
    }
    const DWORD margin =
        static_cast<DWORD>(m_RateDivider.SignedQuotient(ahead * 10'000'000) - since);
    const DWORD generation = m_MarginGeneration.load(std::memory_order_acquire);
    if (generation != m_MarginSeenGeneration) {
        m_MarginSeenGeneration = generation;
        m_MinMargin.store(margin, std::memory_order_relaxed);
    } else if (margin < m_MinMargin.load(std::memory_order_relaxed)) {
        m_MinMargin.store(margin, std::memory_order_relaxed);
    }
    return true;
}

void CRTP_audio_stream::ReportSenderOnce(const BYTE* frame) {
    if (m_bSenderErrorReported) return;
    m_bSenderErrorReported = true;
    PrintDestination(m_Info);
    VNAL_DebugPrintf(" %s: RTP packet from a wrong source: ", m_Info.Name);
    VNAL_PrintIPv4Address(Get32(frame + kRtpIpOffset + 12), true);
}

bool CRTP_audio_stream::Place(const platform::rtx::TraceTimeScope& stamp, const BYTE* data,
                              ULONGLONG position, DWORD n, const WriteBounds& bounds,
                              DWORD frameSize) {
    const ULONGLONG from = std::max(position, bounds.low);
    const ULONGLONG to = std::min(position + n, bounds.high);
    bool whole = from == position && to == position + n;
    if (from >= to) return false;
    // Published after the samples: the period's muting keeps what it says was written.
    const DWORD skip = static_cast<DWORD>(from - position);
    const DWORD count = static_cast<DWORD>(to - from);
    data += std::size_t{skip} * m_WireFrame;
    const DWORD index = static_cast<DWORD>(m_RingDivider.Remainder(from));
    const DWORD head = std::min(count, m_RingSize - index);
    const DWORD channels = m_Info.Channels;
    stamp.Mark(kReceiveTrace, 0x201);
    const std::size_t used = m_pfnUnpack(data, m_LiveIn, index, channels, head);
    stamp.Mark(kReceiveTrace, 2);
    if (count > head) {
        stamp.Mark(kReceiveTrace, 0x701);
        m_pfnUnpack(data + used, m_LiveIn, 0, channels, count - head);
        stamp.Mark(kReceiveTrace, 2);
    }
    // A packet that came after a later one does not take back what that one wrote.
    if (to > m_WriteEnd.load(std::memory_order_relaxed))
        m_WriteEnd.store(to, std::memory_order_release);
    // The engine began to play what this packet wrote while it wrote it.
    const ULONGLONG now = m_Claim.load(std::memory_order_seq_cst);
    if (now != kNoPass && now + frameSize > from) whole = false;
    return whole;
}

bool CRTP_audio_stream::Keep(const BYTE* data, ULONGLONG position, DWORD n) {
    const std::uint64_t size = std::uint64_t{n} * m_WireFrame;
    if (m_Kept == nullptr || size == 0 || size > m_KeptCapacity) return false;
    // The newest are kept: the oldest go (late) until the packet fits after the last.
    for (;;) {
        DWORD at = 0;
        bool fits = false;
        if (m_KeptCount == 0) {
            m_KeptTail = 0;
            fits = true;
        } else if (m_KeptCount < kMaxKept) {
            const DWORD head = m_Kept[m_KeptFirst].offset;
            if (m_KeptTail > head) {
                if (m_KeptTail + size <= m_KeptCapacity) {
                    at = m_KeptTail;
                    fits = true;
                } else if (size <= head) {
                    fits = true;
                }
            } else if (m_KeptTail + size <= head) {
                at = m_KeptTail;
                fits = true;
            }
        }
        if (fits) {
            std::memcpy(m_KeptBytes.get() + at, data, static_cast<std::size_t>(size));
            m_Kept[(m_KeptFirst + m_KeptCount) % kMaxKept] = KeptPacket{position, n, at};
            ++m_KeptCount;
            m_KeptTail = at + static_cast<DWORD>(size);
            return true;
        }
        DropOldestKept();
    }
}

void CRTP_audio_stream::PlaceKept(const platform::rtx::TraceTimeScope& stamp,
                                  const WriteBounds& bounds, DWORD frameSize) {
    while (m_KeptCount != 0) {
        const KeptPacket& kept = m_Kept[m_KeptFirst];
        // Still beyond: it and those that came after it wait.
        const ULONGLONG end = kept.position + kept.frames;
        if (end > bounds.high && end > bounds.low) return;
        if (Place(stamp, m_KeptBytes.get() + kept.offset, kept.position, kept.frames, bounds,
                  frameSize))
            m_PacketsKept.fetch_add(1, std::memory_order_relaxed);
        else
            CountLate(kept.position, bounds.playing);
        m_KeptFirst = (m_KeptFirst + 1) % kMaxKept;
        if (--m_KeptCount == 0) m_KeptFirst = m_KeptTail = 0;
    }
}

void CRTP_audio_stream::DropOldestKept() {
    if (m_KeptCount == 0) return;
    m_Late.fetch_add(1, std::memory_order_relaxed);
    m_KeptFirst = (m_KeptFirst + 1) % kMaxKept;
    if (--m_KeptCount == 0) m_KeptFirst = m_KeptTail = 0;
}

void CRTP_audio_stream::CountLate(ULONGLONG position, ULONGLONG playing) {
    m_Late.fetch_add(1, std::memory_order_relaxed);
    if (m_bLateReported) return;
    m_bLateReported = true;
    PrintDestination(m_Info);
    VNAL_DebugPrintf(" %s: RTP packet late: SAC %u plays at %I64u, the period played is %I64u\n",
                     m_Info.Name, static_cast<unsigned>(position - m_Info.PlayOutDelay), position,
                     playing);
}

bool CRTP_audio_stream::SendPeriod(DWORD* wait) {
    if (!m_bInitialised || !m_Info.IsSource()) return true;
    // The marks of every packet of the pass carry one clock reading (the pass's, if any).
    const platform::rtx::TraceTimeScope stamp;
    const DWORD frameSize = m_pHost->get_frame_size();
    if (frameSize == 0) return true;
    const InvariantDivider& frames = FrameDivider(frameSize);
    // The wait for room on the card the pass may spend, half a period at most: the next
    // period's pass must find the sending done.
    DWORD none = 0;
    if (wait == nullptr) wait = &none;
    if (*wait > 0) {
        const ULONGLONG halfPeriod = m_RateDivider.Quotient(ULONGLONG{frameSize} * 500'000);
        *wait = static_cast<DWORD>(std::min<ULONGLONG>(*wait, halfPeriod));
    }
    const ULONGLONG end = m_pHost->get_written_SAC();
    // Periods the engine ran late are sent at once and in order, as long as the ring still
    // holds them unchanged (the engine may be writing up to its write end, a ring above what it
    // overwrites); anything else, the first pass or a span longer than that, starts again with
    // the last period.
    const ULONGLONG writeEnd = std::max(m_pHost->get_write_end(), end);
    const auto intact = [&](ULONGLONG at) { return writeEnd - at <= m_RingSize; };
    // Periods the engine lost were never written: their place in the ring still holds what it
    // played a ring earlier, which must not go out again. What it wrote before them and no pass
    // has sent yet goes out first.
    const ULONGLONG from = m_pHost->get_written_from_SAC();
    const ULONGLONG before = m_pHost->get_written_before_SAC();
    // Since the break the engine has written only [from, writeEnd): the span before it is
    // intact where none of those positions falls on its slots.
    const auto intactBeforeBreak = [&](ULONGLONG first, ULONGLONG last) {
        if (intact(first)) return true;
        const ULONGLONG length = last - first;
        const ULONGLONG since = writeEnd > from ? writeEnd - from : 0;
        if (since == 0) return length <= m_RingSize;
        if (length > m_RingSize || since > m_RingSize - length) return false;
        return m_RingDivider.Remainder(from - first) >= length &&
               m_RingDivider.Remainder(from - first) + since <= m_RingSize;
    };
    if (m_bSent && m_SendNext < before && before <= from && from <= end) {
        if (intactBeforeBreak(m_SendNext, before))
            SendSpan(stamp, frames, m_SendNext, before, wait);
        else
            CountNotSent(m_SendNext, before - m_SendNext);
        m_SendNext = from;
    }
    ULONGLONG position = end - frameSize;
    if (m_bSent && m_SendNext == end) {
        m_SentTo.store(end, std::memory_order_release);
        return true;
    }
    if (m_bSent && m_SendNext < end && intact(m_SendNext)) position = m_SendNext;
    if (from > position) position = std::min(from, end);
    // What the engine wrote from where the last pass ended and this one does not send: gone
    // from the wire (lost periods were never written and are not counted here).
    if (m_bSent && m_SendNext < position) {
        const ULONGLONG written = std::max(m_SendNext, std::min(from, end));
        if (position > written) CountNotSent(written, position - written);
    }
    m_SendNext = end;
    m_SentTo.store(end, std::memory_order_release);
    m_bSent = true;
    SendSpan(stamp, frames, position, end, wait);
    return true;
}

void CRTP_audio_stream::CountNotSent(ULONGLONG from, ULONGLONG length) {
    const auto frames = static_cast<DWORD>(std::min<ULONGLONG>(length, ~DWORD{0}));
    m_SpansNotSent.fetch_add(1, std::memory_order_relaxed);
    m_FramesNotSent.fetch_add(frames, std::memory_order_relaxed);
    VNAL_DebugPrintf("source %s: %u frames from %I64u were not sent\n", m_Info.Name,
                     static_cast<unsigned>(frames), from);
}

void CRTP_audio_stream::CountPacketsNotSent(ULONGLONG from, DWORD packets, DWORD length,
                                            const char* why) {
    m_PacketsNotSent.fetch_add(packets, std::memory_order_relaxed);
    m_PacketFramesNotSent.fetch_add(length, std::memory_order_relaxed);
    if (m_bPacketLossReported) return;
    m_bPacketLossReported = true;
    VNAL_DebugPrintf("source %s: %u packets of %u frames from %I64u were not sent: %s\n",
                     m_Info.Name, static_cast<unsigned>(packets), static_cast<unsigned>(length),
                     from, why);
}

void CRTP_audio_stream::SendSpan(const platform::rtx::TraceTimeScope& stamp,
                                 const InvariantDivider& frames, ULONGLONG position, ULONGLONG end,
                                 DWORD* wait) {
    const DWORD frameSize = static_cast<DWORD>(frames.Divisor());
    const ULONGLONG first = position;
    DWORD remaining = static_cast<DWORD>(end - position);
    const DWORD channels = m_Info.Channels;
    while (remaining > 0) {
        DWORD handle = 0, size = 0;
        BYTE* buffer = nullptr;
        stamp.Mark(kSendTrace, 1);
        const bool lent = m_pAdapter->LendTransmitBuffer(&handle, &buffer, &size);
        stamp.Mark(kSendTrace, 2);
        if (!lent || buffer == nullptr || size < kRtpPayloadOffset + m_WireFrame) {
            if (lent) m_pAdapter->SendLentBuffer(handle, buffer, 0);
            VNAL_DebugPrintf("[RTP Stream] ");
            VNAL_DebugPrintf(
                "Error: not enough space in the packet to put the audio PacketSize = %u\n",
                static_cast<unsigned>(lent ? size : 0));
            // The rest of the span goes nowhere: its packets as they would have been cut.
            DWORD packets = 0;
            for (ULONGLONG at = position; at < end; ++packets) {
                const DWORD periodLeft =
                    frameSize - static_cast<DWORD>(frames.Remainder(at - first));
                at += std::min(
                    {m_Info.PacketSamples, static_cast<DWORD>(end - at), periodLeft, m_RingSize});
            }
            CountPacketsNotSent(position, packets, remaining,
                                lent ? "the transmit buffer is too small"
                                     : "the card had no transmit buffer to lend");
            break;
        }
        std::memcpy(buffer, m_RTPHeader, kRtpPayloadOffset);
        // What the packet time asks, what is left of the period, what the buffer holds.
        const DWORD periodLeft = frameSize - static_cast<DWORD>(frames.Remainder(position - first));
        const DWORD room = static_cast<DWORD>(m_WireDivider.Quotient(size - kRtpPayloadOffset));
        const DWORD h = std::min({m_Info.PacketSamples, remaining, periodLeft, room, m_RingSize});
        const DWORD bytes = m_WireFrame * h;
        const DWORD total = kRtpPayloadOffset + bytes;
        const DWORD index = static_cast<DWORD>(m_RingDivider.Remainder(position));
        const DWORD head = std::min(h, m_RingSize - index);
        stamp.Mark(kSendTrace, 0x201);
        const std::size_t made =
            m_pfnPack(m_LiveOut, index, buffer + kRtpPayloadOffset, channels, head);
        stamp.Mark(kSendTrace, 0x701);
        if (h > head)
            m_pfnPack(m_LiveOut, 0, buffer + kRtpPayloadOffset + made, channels, h - head);
        stamp.Mark(kSendTrace, 0x301);
        BYTE* ip = buffer + kRtpIpOffset;
        Put16(ip + 2, total - kRtpIpOffset);
        Put16(ip + 10, 0);
        Put16(ip + 10, VNAL_IPChecksum(ip, 20));
        BYTE* udp = buffer + kRtpUdpOffset;
        Put16(udp + 4, total - kRtpUdpOffset);
        Put16(udp + 6, 0);
        BYTE* rtp = buffer + kRtpHeaderOffset;
        Put16(rtp + 2, m_SendSequence++);
        Put32(rtp + 4, static_cast<DWORD>(position));
        m_NextTimestamp = static_cast<DWORD>(position + h);
        stamp.Mark(kSendTrace, 0x501);
        // A packet refused keeps its sequence number: receivers see it missing.
        if (m_pAdapter->SendLentBuffer(handle, buffer, total, wait)) {
            ++m_PacketCount;
            m_OctetCount += bytes;
            m_bPacketLossReported = false;
        } else {
            CountPacketsNotSent(position, 1, h, "the card refused it");
        }
        position += h;
        remaining -= h;
    }
}

const InvariantDivider& CRTP_audio_stream::FrameDivider(DWORD frameSize) {
    if (frameSize != m_FrameDivider.Divisor()) m_FrameDivider.Set(frameSize);
    return m_FrameDivider;
}

bool CRTP_audio_stream::IsStarved() {
    const DWORD ahead = static_cast<DWORD>(m_WriteEnd.load(std::memory_order_relaxed)) -
                        static_cast<DWORD>(m_pHost->get_global_SAC());
    return ahead < m_pHost->get_frame_size();
}

void CRTP_audio_stream::MuteIfStarved() {
    if (!m_bInitialised || m_Info.IsSource()) return;
    const DWORD frameSize = m_pHost->get_frame_size();
    if (frameSize == 0) return;
    Pass(m_pHost->get_global_SAC(), frameSize, true);
}

void CRTP_audio_stream::GoOnAt(ULONGLONG sac) {
    if (!m_bInitialised || m_Info.IsSource()) return;
    const DWORD frameSize = m_pHost->get_frame_size();
    if (frameSize == 0 || sac < frameSize) return;
    // The periods up to the one before are lost: their pass runs now, before the packets that
    // came meanwhile are handed over, so that those for the periods the engine runs next are
    // written as they come instead of waiting for a later packet's call while the engine plays
    // their place.
    const ULONGLONG lost = sac - frameSize;
    if (lost <= m_PlayedTo) return;
    Pass(lost, frameSize, false);
}

void CRTP_audio_stream::Pass(ULONGLONG sac, DWORD frameSize, bool played) {
    const auto ringBelow = [this](ULONGLONG at) { return at > m_RingSize ? at - m_RingSize : 0; };
    // What has been played since the last pass goes silent again, so that a position no packet
    // writes in a later turn of the ring (the stream stopped, a packet went missing or came
    // late) plays silence there, never what was played a ring earlier. At most a ring of it,
    // and no slot that a packet already holds for a later turn. The floor is published before
    // the claim: a packet that sees the claim stays a ring above it.
    const ULONGLONG floor = std::max({m_PlayedTo <= sac ? m_PlayedTo : 0, ringBelow(sac),
                                      ringBelow(m_WriteEnd.load(std::memory_order_acquire))});
    m_Floor.store(floor, std::memory_order_seq_cst);
    m_Claim.store(sac, std::memory_order_seq_cst);
    // A packet being written saw an earlier claim and may reach any slot this pass would
    // touch: the pass leaves the ring to it, and the next one catches up. That is sound while
    // the period being played was silenced after its last turn. Past a ring since the last
    // pass that silenced (periods lost, or the write held up that long), its slots may hold
    // what a packet wrote for a turn never played: the pass waits for the write, one packet's
    // copy, rather than play that.
    if (m_Writing.load(std::memory_order_seq_cst)) {
        if (m_PlayedTo <= sac && sac + frameSize <= m_PlayedTo + m_RingSize) return;
        m_WritesWaitedFor.fetch_add(1, std::memory_order_relaxed);
        if (!WaitForWrite()) {
            m_WritesNotWaitedFor.fetch_add(1, std::memory_order_relaxed);
            VNAL_DebugPrintf("sink %s: a write under way held the ring at globalSAC = %I64u\n",
                             m_Info.Name, sac);
            return;
        }
    }
    const ULONGLONG written = m_WriteEnd.load(std::memory_order_acquire);
    const ULONGLONG from = std::max(floor, ringBelow(written));
    if (from < sac) {
        for (DWORD i = 0; i < m_Info.Channels; ++i)
            FillMute(i, static_cast<DWORD>(from % m_RingSize), static_cast<DWORD>(sac - from));
    }
    m_PlayedTo = sac;
    if (played) MuteStarvedPeriod(sac, frameSize, written);
    // Released after the last write of the pass: a ring above what it silenced is free.
    m_Floor.store(sac, std::memory_order_release);
}

bool CRTP_audio_stream::WaitForWrite() {
    const ULONGLONG frequency = VNAL_GetPerformanceFrequency();
    const ULONGLONG wait = m_WriteWait.load(std::memory_order_relaxed);
    const ULONGLONG deadline = VNAL_GetPerformanceCounter() + frequency / 1'000'000 * wait +
                               frequency % 1'000'000 * wait / 1'000'000;
    for (;;) {
        if (!m_Writing.load(std::memory_order_seq_cst)) return true;
        if (VNAL_GetPerformanceCounter() >= deadline) return false;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

void CRTP_audio_stream::MuteStarvedPeriod(ULONGLONG sac, DWORD frameSize, ULONGLONG written) {
    const LONG ahead = static_cast<LONG>(static_cast<DWORD>(written) - static_cast<DWORD>(sac));
    if (ahead >= static_cast<LONG>(frameSize)) {
        m_MutedPeriods = 0;
        return;
    }
    if (m_MutedPeriods >= m_RingSize / frameSize) return;
    VNAL_DebugPrintf("sink %s: is muted at globalSAC = %I64u\n", m_Info.Name, sac);
    ++m_MutedPeriods;
    // The samples the last packet left in the period are the stream's: only the rest is muted.
    const DWORD kept = ahead > 0 ? static_cast<DWORD>(ahead) : 0;
    const DWORD index = static_cast<DWORD>((sac + kept) % m_RingSize);
    for (DWORD i = 0; i < m_Info.Channels; ++i) FillMute(i, index, frameSize - kept);
}

bool CRTP_audio_stream::GetLiveInName(DWORD channel, BYTE* record) {
    if (record == nullptr || m_Info.IsSource()) return false;
    const DWORD factor = std::max<DWORD>(m_pHost->get_rate_factor(), 1);
    const DWORD live = channel / factor;
    for (DWORD i = 0; i < m_Info.Channels && i < CRTP_stream_info::kMaxChannels; ++i) {
        if (m_Info.Routing[i] != live) continue;
        std::memset(record, 0, channel::kLiveInfoRecordSize);
        auto* name = reinterpret_cast<char*>(record);
        Append(name, kLiveNameTextSize, std::string(m_Info.GetName()).c_str());
        std::snprintf(reinterpret_cast<char*>(record + kLiveNameChannelOffset),
                      kLiveNameChannelSize, "%u", static_cast<unsigned>(i + 1));
        record[channel::kLiveInfoValidOffset] = 1;
        return true;
    }
    return false;
}

bool CRTP_audio_stream::GetLiveOutName(DWORD channel, BYTE* record) {
    if (record == nullptr || !m_Info.IsSource()) return false;
    const DWORD factor = std::max<DWORD>(m_pHost->get_rate_factor(), 1);
    const DWORD live = channel / factor;
    for (DWORD i = 0; i < m_Info.Channels && i < CRTP_stream_info::kMaxChannels; ++i) {
        if (m_Info.Routing[i] != live) continue;
        auto* name = reinterpret_cast<char*>(record);
        auto* text = reinterpret_cast<char*>(record + kLiveNameChannelOffset);
        if (record[channel::kLiveInfoValidOffset]) {
            Append(name, kLiveNameTextSize, " | ");
            Append(text, kLiveNameChannelSize, " | ");
        }
        Append(name, kLiveNameTextSize, std::string(m_Info.GetName()).c_str());
        char number[16];
        std::snprintf(number, sizeof(number), "%u", static_cast<unsigned>(i + 1));
        Append(text, kLiveNameChannelSize, number);
        record[channel::kLiveInfoValidOffset] = 1;
        return true;
    }
    return false;
}

bool CRTP_audio_stream::GetMinMargin(DWORD* out) {
    if (out == nullptr) return false;
    *out = m_MinMargin.load(std::memory_order_relaxed) / 10;
    m_MarginGeneration.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

DWORD CRTP_audio_stream::GetArrivalJitter() {
    const LONGLONG spread =
        m_ArrivalTimer.Count() > 0 ? m_ArrivalTimer.Maximum() - m_ArrivalTimer.Minimum() : 0;
    m_ArrivalTimer.NewGeneration();
    return static_cast<DWORD>(std::max<LONGLONG>(spread, 0));
}

bool CRTP_audio_stream::TakeSequence(WORD sequence) {
    // Farther than this either way, the sender has started its numbering anew.
    constexpr int kMaxDropout = 3000;
    constexpr int kWindow = 64;
    if (!m_bSequenceKnown) {
        m_bSequenceKnown = true;
        m_ReceiveSequence = sequence;
        m_SequenceWindow = 1;
        return true;
    }
    const int ahead = static_cast<std::int16_t>(static_cast<WORD>(sequence - m_ReceiveSequence));
    if (ahead > 0 && ahead < kMaxDropout) {
        if (ahead > 1)
            m_Missing.fetch_add(static_cast<DWORD>(ahead - 1), std::memory_order_relaxed);
        m_SequenceWindow = ahead >= kWindow ? 1 : m_SequenceWindow << ahead | 1;
        m_ReceiveSequence = sequence;
        return true;
    }
    if (ahead == 0) {
        m_Duplicated.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (ahead < 0 && -ahead < kMaxDropout) {
        const int back = -ahead;
        if (back < kWindow) {
            const std::uint64_t bit = std::uint64_t{1} << back;
            if (m_SequenceWindow & bit) {
                m_Duplicated.fetch_add(1, std::memory_order_relaxed);
                return false;
            }
            m_SequenceWindow |= bit;
            // It was counted missing when the later one came.
            DWORD missing = m_Missing.load(std::memory_order_relaxed);
            if (missing > 0) m_Missing.store(missing - 1, std::memory_order_relaxed);
        }
        m_OutOfOrder.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    m_ReceiveSequence = sequence;
    m_SequenceWindow = 1;
    return true;
}

CRTP_audio_stream::Losses CRTP_audio_stream::GetLosses() const {
    Losses l;
    l.late = m_Late.load(std::memory_order_relaxed);
    l.missing = m_Missing.load(std::memory_order_relaxed);
    l.outOfOrder = m_OutOfOrder.load(std::memory_order_relaxed);
    l.duplicated = m_Duplicated.load(std::memory_order_relaxed);
    return l;
}

void CRTP_audio_stream::PrintLosses() {
    const Losses l = GetLosses();
    VNAL_DebugPrintf("sink %s: packets late %u, missing %u, out of order %u, duplicated %u\n",
                     m_Info.Name, static_cast<unsigned>(l.late), static_cast<unsigned>(l.missing),
                     static_cast<unsigned>(l.outOfOrder), static_cast<unsigned>(l.duplicated));
    const DWORD kept = PacketsKept();
    if (kept != 0)
        VNAL_DebugPrintf("sink %s: %u packets that came ahead of what could be written yet were "
                         "written later\n",
                         m_Info.Name, static_cast<unsigned>(kept));
    const DWORD waited = WritesWaitedFor();
    if (waited != 0)
        VNAL_DebugPrintf("sink %s: %u passes waited for a write under way, %u of them in vain\n",
                         m_Info.Name, static_cast<unsigned>(waited),
                         static_cast<unsigned>(WritesNotWaitedFor()));
}

bool CRTP_audio_stream::GetPeriodStatistic(DWORD* out) {
    if (out == nullptr) return false;
    *out = m_PeriodStatistic / 10;
    return true;
}

}  // namespace ravenna
