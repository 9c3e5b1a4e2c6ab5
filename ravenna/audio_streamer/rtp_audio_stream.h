#pragma once
// One RTP audio stream of the network node, carried in raw Ethernet frames: a sink writes
// received packets into the node's live-in rings at (RTP timestamp + play-out delay), a source
// sends each period the samples the engine wrote into its live-out rings in the previous one.
// Ring positions are the node's global sample counter modulo the ring size; RTP timestamps
// are its low 32 bits.
//
// Receive, SendPeriod and MuteIfStarved run on real-time threads (Receive and MuteIfStarved of
// one sink on two at once): they take no lock and allocate nothing. Everything read from a
// frame is checked against the frame's length and the rings before it is used.
//
// A sink's ring is shared by its two writers by position, never by lock. The period's pass
// claims the period being played and silences what has been played; the receive path writes
// only from the period after the claimed one to a ring past the last position the pass
// silenced, so no ring slot is ever written by both at once. The boundary moves while a packet
// is being written: the receive path announces its write before it reads the claim, and a pass
// that finds a write under way touches nothing and catches up in the next period, unless its
// own period may still hold a turn never played (then it waits for that one write, bounded).
// A packet that lands beyond what the receive path may write yet (the engine was held back and
// goes on later than the last claim) waits in the sink, in arrival order, and is written by a
// later packet's call once the claim has moved on; what falls behind meanwhile is late.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "dsp/rtp_payload.h"
#include "iodevices/nic_object.h"
#include "iodevices/rtp_streams.h"
#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "ravenna/audio_streamer/invariant_divider.h"
#include "vncommon/channel/io_devices_layout.h"
#include "vncommon/channel/rtp_stream_info.h"
#include "vncommon/vnal/vnal_timing.h"

namespace platform::rtx {
class TraceTimeScope;
}

namespace ravenna {

// Frame offsets of an RTP packet over IPv4 (no options) and UDP.
inline constexpr DWORD kRtpIpOffset = 14;
inline constexpr DWORD kRtpUdpOffset = 34;
inline constexpr DWORD kRtpHeaderOffset = 42;
inline constexpr DWORD kRtpPayloadOffset = 54;
inline constexpr BYTE kRtpTTL = 15;

// The fields of a live channel's name record that a stream fills.
inline constexpr std::size_t kLiveNameTextSize = sizeof(channel::LiveInfoRecord::longName);
inline constexpr std::size_t kLiveNameFieldOffset = offsetof(channel::LiveInfoRecord, secondName);
inline constexpr std::size_t kLiveNameChannelOffset = offsetof(channel::LiveInfoRecord, shortName);
inline constexpr std::size_t kLiveNameChannelSize = sizeof(channel::LiveInfoRecord::shortName);

class CRTP_stream {
public:
    explicit CRTP_stream(iodevices::CNICObject* adapter) : m_pAdapter(adapter) {}
    virtual ~CRTP_stream();
    CRTP_stream(const CRTP_stream&) = delete;
    CRTP_stream& operator=(const CRTP_stream&) = delete;

    virtual bool Init(const CRTP_stream_info& info);
    virtual bool Uninit();

    const CRTP_stream_info& Info() const { return m_Info; }
    // At most 63 characters.
    void Rename(const char* name, std::size_t size);

protected:
    iodevices::CNICObject* const m_pAdapter;
    CRTP_stream_info m_Info;
    BYTE m_RTPHeader[kRtpPayloadOffset] = {};
    BYTE m_RTCPHeader[50] = {};
    BYTE* m_pSourceDescription = nullptr;
    DWORD m_SourceDescriptionSize = 0;
    WORD m_SendSequence = 0;
    DWORD m_NextTimestamp = 0;
    DWORD m_OctetCount = 0;
    DWORD m_PacketCount = 0;
    // Written by Receive, read by the period's muting.
    std::atomic<ULONGLONG> m_WriteEnd{0};
    DWORD m_LastTimestamp = 0;
    DWORD m_LastSamples = 0;
    WORD m_ReceiveSequence = 0;
};

class CRTP_audio_stream : public CRTP_stream {
public:
    CRTP_audio_stream(iodevices::IRavennaLivesAccess* host, iodevices::CNICObject* adapter)
        : CRTP_stream(adapter), m_pHost(host) {}
    ~CRTP_audio_stream() override;

    // False when already initialised, for a codec without converters, a missing ring, a ring
    // or frame size of 0, and for a source without samples per packet or with a destination
    // that is not multicast (frames are addressed to the group's MAC: there is no ARP).
    bool Init(const CRTP_stream_info& info) override;
    bool Uninit() override;

    // One received frame the manager matched to this sink; true when its audio was taken.
    bool Receive(const BYTE* frame, DWORD length);
    // Sends what the engine wrote since the last pass (one period, or the periods it ran late
    // at once), in order; always true. A packet the card refuses for want of room is tried
    // again as room comes, for at most `*wait` microseconds and half a period (none without
    // `wait`); `*wait` keeps what is left of it. What the card still refuses is counted.
    bool SendPeriod(DWORD* wait = nullptr);
    bool IsStarved();
    void MuteIfStarved();
    // The engine goes on at `sac` after periods it lost (held back past its margin): the pass
    // of the last of them runs now, playing nothing.
    void GoOnAt(ULONGLONG sac);

    // A source: where its last pass ended (what lies below has been sent or given up), 0
    // before its first; and the spans the engine wrote that a pass did not send.
    ULONGLONG SentTo() const { return m_SentTo.load(std::memory_order_acquire); }
    DWORD SpansNotSent() const { return m_SpansNotSent.load(std::memory_order_relaxed); }
    DWORD FramesNotSent() const { return m_FramesNotSent.load(std::memory_order_relaxed); }
    // Packets of what a pass sent that never went out (the card refused them, or had no
    // transmit buffer to lend), and their frames.
    DWORD PacketsNotSent() const { return m_PacketsNotSent.load(std::memory_order_relaxed); }
    DWORD PacketFramesNotSent() const {
        return m_PacketFramesNotSent.load(std::memory_order_relaxed);
    }

    bool GetLiveInName(DWORD channel, BYTE* record);
    bool GetLiveOutName(DWORD channel, BYTE* record);

    bool GetMinMargin(DWORD* out);
    DWORD GetArrivalJitter();
    bool GetPeriodStatistic(DWORD* out);

    // Packets the sink could not play as sent, since Init. Late: (partly) behind the period
    // being played, or too far ahead for the ring; missing: never came (a gap in the sequence
    // numbers, less those that came later); out of order: came after a later one; duplicated:
    // came twice. Written by Receive only, read by anyone.
    struct Losses {
        DWORD late = 0;
        DWORD missing = 0;
        DWORD outOfOrder = 0;
        DWORD duplicated = 0;
        DWORD Total() const { return late + missing + outOfOrder + duplicated; }
    };
    Losses GetLosses() const;

    // The identity the manager gives it: never reused while the engine runs.
    ULONGLONG Handle() const { return m_Handle; }
    void SetHandle(ULONGLONG handle) { m_Handle = handle; }
    bool IsInitialised() const { return m_bInitialised; }
    DWORD MutedPeriods() const { return m_MutedPeriods; }
    // The longest a pass waits for a write under way before it leaves the ring to it (a pass
    // waits only where its period's slots may hold a turn never played), in microseconds.
    void SetWriteWait(DWORD microseconds) {
        m_WriteWait.store(microseconds, std::memory_order_relaxed);
    }
    // Passes that waited for a write under way; of those, the ones that gave up and left the
    // ring to it.
    DWORD WritesWaitedFor() const { return m_WritesWaitedFor.load(std::memory_order_relaxed); }
    DWORD WritesNotWaitedFor() const {
        return m_WritesNotWaitedFor.load(std::memory_order_relaxed);
    }
    // Packets that landed beyond what could be written when they came and were written later.
    DWORD PacketsKept() const { return m_PacketsKept.load(std::memory_order_relaxed); }

private:
    void FillMute(DWORD channel, DWORD first, DWORD samples);
    // The pass of the period at `sac`; `played` when the engine plays it.
    void Pass(ULONGLONG sac, DWORD frameSize, bool played);
    // The bounds the receive path writes within, from the pass's claim and the node's position.
    struct WriteBounds {
        ULONGLONG playing;  // the period being played
        ULONGLONG low;      // nothing below is written: it is being played or has been
        ULONGLONG high;     // nothing from here on: its slots are still the pass's
    };
    // Writes what of [position, position + n) lies within the bounds; true when all of it did.
    bool Place(const platform::rtx::TraceTimeScope& stamp, const BYTE* data, ULONGLONG position,
               DWORD n, const WriteBounds& bounds, DWORD frameSize);
    // Keeps a packet that lies beyond the bounds for a later call; false when it cannot.
    bool Keep(const BYTE* data, ULONGLONG position, DWORD n);
    // Writes the kept packets that fit now, in arrival order; those fallen behind are late.
    void PlaceKept(const platform::rtx::TraceTimeScope& stamp, const WriteBounds& bounds,
                   DWORD frameSize);
    void DropOldestKept();
    void CountLate(ULONGLONG position, ULONGLONG playing);
    // The packets of the samples [position, end) of the live-out rings, in order.
    void SendSpan(const platform::rtx::TraceTimeScope& stamp, const InvariantDivider& frames,
                  ULONGLONG position, ULONGLONG end, DWORD* wait);
    // `packets` packets of `length` frames from `from` the card did not send.
    void CountPacketsNotSent(ULONGLONG from, DWORD packets, DWORD length, const char* why);
    void CountNotSent(ULONGLONG from, ULONGLONG length);
    // Mutes what the packets written up to `written` left unwritten of the period at `sac`.
    void MuteStarvedPeriod(ULONGLONG sac, DWORD frameSize, ULONGLONG written);
    // Until no write is under way (true) or the write wait ran out (false).
    bool WaitForWrite();
    void ReportSenderOnce(const BYTE* frame);
    // The period's length as the node gives it now, for divisions by it.
    const InvariantDivider& FrameDivider(DWORD frameSize);
    // Counts the packet's sequence number; false for one already received.
    bool TakeSequence(WORD sequence);
    void PrintLosses();

    iodevices::IRavennaLivesAccess* const m_pHost;
    DWORD m_MutedPeriods = 0;
    void* m_LiveIn[CRTP_stream_info::kMaxChannels] = {};
    void* m_LiveOut[CRTP_stream_info::kMaxChannels] = {};
    BYTE m_MutePattern[CRTP_stream_info::kMaxChannels] = {};
    WORD m_BufferWordSize = 0;
    DWORD m_RingSize = 0;
    DWORD m_WireFrame = 0;  // bytes of one sample of every channel on the wire
    // Divisions of every packet, by numbers that are the stream's from Init (the period's is
    // made anew when the node's changes).
    InvariantDivider m_RingDivider;
    InvariantDivider m_WireDivider;
    InvariantDivider m_FrameDivider;
    InvariantDivider m_RateDivider;
    InvariantDivider m_FrequencyDivider;
    bool m_bCountsTime = false;
    bool m_bInitialised = false;
    CVNAL_PerformanceTimer m_ArrivalTimer;
    std::atomic<DWORD> m_MarginGeneration{1};
    DWORD m_MarginSeenGeneration = 0;
    std::atomic<DWORD> m_MinMargin{0};  // read by commands
    DWORD m_PeriodStatistic = 0;
    bool m_bSSRCErrorReported = false;
    bool m_bSenderErrorReported = false;
    // Sequence numbers: whether one was seen since Init, and which of the 64 up to the
    // highest (bit 0) have come.
    bool m_bSequenceKnown = false;
    std::uint64_t m_SequenceWindow = 0;
    std::atomic<DWORD> m_Late{0};
    std::atomic<DWORD> m_Missing{0};
    std::atomic<DWORD> m_OutOfOrder{0};
    std::atomic<DWORD> m_Duplicated{0};
    bool m_bLateReported = false;  // the current run of late packets has been printed
    // The period's pass: every position below this has been played and silenced again.
    ULONGLONG m_PlayedTo = 0;
    // The hand-off of the ring. m_Claim: the start of the period the pass is playing, or
    // kNoPass before the first pass; m_Floor: the lowest position the pass may silence until
    // the next claim (slots of positions a ring above it are the receive path's);
    // m_Writing: the receive path is placing a packet.
    static constexpr ULONGLONG kNoPass = ~ULONGLONG{0};
    std::atomic<ULONGLONG> m_Claim{kNoPass};
    std::atomic<ULONGLONG> m_Floor{0};
    std::atomic<bool> m_Writing{false};
    std::atomic<DWORD> m_WriteWait{200};
    std::atomic<DWORD> m_WritesWaitedFor{0};
    std::atomic<DWORD> m_WritesNotWaitedFor{0};
    // Packets kept for later (the receive path's alone): payload bytes in a circular store of
    // a ring's worth of frames, and their places in arrival order.
    struct KeptPacket {
        ULONGLONG position;
        DWORD frames;
        DWORD offset;  // in m_KeptBytes
    };
    static constexpr DWORD kMaxKept = 256;
    std::unique_ptr<BYTE[]> m_KeptBytes;
    std::unique_ptr<KeptPacket[]> m_Kept;
    DWORD m_KeptCapacity = 0;  // bytes
    DWORD m_KeptFirst = 0;     // the oldest entry
    DWORD m_KeptCount = 0;
    DWORD m_KeptTail = 0;  // where the next packet's bytes go
    std::atomic<DWORD> m_PacketsKept{0};
    dsp::RtpPackRoutine m_pfnPack = nullptr;
    dsp::RtpUnpackRoutine m_pfnUnpack = nullptr;
    ULONGLONG m_Handle = 0;
    // The first sample a source has not sent yet; valid once it has sent.
    ULONGLONG m_SendNext = 0;
    bool m_bSent = false;
    std::atomic<ULONGLONG> m_SentTo{0};
    std::atomic<DWORD> m_SpansNotSent{0};
    std::atomic<DWORD> m_FramesNotSent{0};
    std::atomic<DWORD> m_PacketsNotSent{0};
    std::atomic<DWORD> m_PacketFramesNotSent{0};
    bool m_bPacketLossReported = false;  // the current run of packets not sent has been printed
};

}  // namespace ravenna
