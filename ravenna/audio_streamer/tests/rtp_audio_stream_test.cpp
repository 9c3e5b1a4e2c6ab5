#include "ravenna/audio_streamer/rtp_audio_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "ravenna/audio_streamer/tests/rtp_test_support.h"
#include "vncommon/vnal/vnal_network.h"

namespace ravenna {
namespace {

using namespace ravenna::testing;

class RtpStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = VNAL_SetPrintRoutine(&Printed::Capture);
        Printed::Take();
    }
    void TearDown() override { VNAL_SetPrintRoutine(previous_); }

    // A sink of 2 L24 channels on lives 0 and 1, first packet (1, 0) taken and the print cleared.
    std::unique_ptr<CRTP_audio_stream> Sink(CRTP_stream_info info) {
        auto s = std::make_unique<CRTP_audio_stream>(&host_, &nic_);
        EXPECT_TRUE(s->Init(info));
        Printed::Take();
        return s;
    }

    // The RTP timestamps of the packets sent since the last call, in order.
    std::vector<DWORD> SentTimestamps() {
        std::vector<DWORD> found;
        for (const auto& f : nic_.sent)
            found.push_back(static_cast<DWORD>(f[46]) << 24 | f[47] << 16 | f[48] << 8 | f[49]);
        nic_.sent.clear();
        return found;
    }

    FakeHost host_{4, 1024};
    FakeNIC nic_;
    VNAL_PrintRoutine previous_ = nullptr;
};

TEST_F(RtpStreamTest, PacketAcrossTheRingEndWrapsToIndexZero) {
    auto sink = Sink(MakeInfo(false, "L24", 2));
    host_.sac = 64;  // the packet ends less than a ring ahead of the period being played
    RtpPacket p;
    // 960 + 54 = 1014: ten samples before the end of the 1024-sample ring.
    p.timestamp = 54;
    p.payload = L24Ramp(2, 48, 100);
    const auto frame = BuildFrame(p);
    ASSERT_TRUE(sink->Receive(frame.data(), static_cast<DWORD>(frame.size())));
    for (DWORD s = 0; s < 48; ++s) {
        const DWORD at = (1014 + s) % 1024;
        ASSERT_EQ(host_.in[0][at], L24Value(100 + s)) << s;
        ASSERT_EQ(host_.in[1][at], L24Value(100 + s + 0x10000)) << s;
    }
    EXPECT_EQ(host_.in[0][1013], 0.0f);
    EXPECT_EQ(host_.in[0][38], 0.0f);
}

TEST_F(RtpStreamTest, TimestampJustBeforeTheCounterWrapIsPlacedBelowIt) {
    // A ring of 1000 samples does not divide 2^32, so the two placements land apart.
    FakeHost host(1, 1000);
    CRTP_audio_stream sink(&host, &nic_);
    ASSERT_TRUE(sink.Init(MakeInfo(false, "L24", 1)));
    host.sac = (5ull << 32) | 0x10;
    RtpPacket p;
    p.timestamp = 0xFFFFFFF0;
    p.payload = L24Ramp(1, 48, 1);
    const auto frame = BuildFrame(p);
    ASSERT_TRUE(sink.Receive(frame.data(), static_cast<DWORD>(frame.size())));
    const ULONGLONG below = ((4ull << 32) | 0xFFFFFFF0ull) + 960;
    const ULONGLONG plain = ((5ull << 32) | 0xFFFFFFF0ull) + 960;
    ASSERT_NE(below % 1000, plain % 1000);
    EXPECT_EQ(host.in[0][below % 1000], L24Value(1));
    EXPECT_EQ(host.in[0][plain % 1000], 0.0f);
    // Its end is 992 past the counter's low half of 0x10 (wrapped): not starved until 928.
    host.sac = (5ull << 32) | 928;
    EXPECT_FALSE(sink.IsStarved());
    host.sac += 1;
    EXPECT_TRUE(sink.IsStarved());
}

TEST_F(RtpStreamTest, FirstPacketLinesSecondSsrcMarkerAndHeaderExtensions) {
    auto sink = Sink(MakeInfo(false, "L24", 1));
    host_.sac = 64;
    RtpPacket p;
    p.sequence = 1;
    p.timestamp = 0;
    p.payload = L24Ramp(1, 48, 1);
    auto frame = BuildFrame(p);
    ASSERT_TRUE(sink->Receive(frame.data(), static_cast<DWORD>(frame.size())));
    std::string text = Printed::Take();
    EXPECT_EQ(Printed::Count(text, "SSRC = 0xabcd"), 1u) << text;
    EXPECT_EQ(Printed::Count(text, "wrong SeqNum"), 0u);
    EXPECT_EQ(Printed::Count(text, "wrong SAC"), 0u);

    // A second sender's SSRC: printed once, refused every time.
    RtpPacket other = p;
    other.ssrc = 0x9999;
    other.sequence = 2;
    other.timestamp = 48;
    frame = BuildFrame(other);
    EXPECT_FALSE(sink->Receive(frame.data(), static_cast<DWORD>(frame.size())));
    EXPECT_FALSE(sink->Receive(frame.data(), static_cast<DWORD>(frame.size())));
    text = Printed::Take();
    EXPECT_EQ(Printed::Count(text, "wrong SSRC. Attended: 0xabcd received: 0x9999"), 1u) << text;

    // The marker bit is not a payload type; two CSRCs and an extension of one word come before
    // the audio.
    p.sequence = 2;
    p.timestamp = 48;
    p.first = 0x80 | 0x10 | 2;
    p.payloadType = 98 | 0x80;
    p.extra = {0, 0, 0, 1, 0, 0, 0, 2, 0xBE, 0xDE, 0, 1, 9, 9, 9, 9};
    p.payload = L24Ramp(1, 48, 49);
    frame = BuildFrame(p);
    ASSERT_TRUE(sink->Receive(frame.data(), static_cast<DWORD>(frame.size())));
    EXPECT_EQ(Printed::Take(), "");
    for (DWORD s = 0; s < 96; ++s) ASSERT_EQ(host_.in[0][(960 + s) % 1024], L24Value(1 + s)) << s;

    // Any other payload type is refused with its line.
    p.payloadType = 97;
    p.sequence = 3;
    frame = BuildFrame(p);
    EXPECT_FALSE(sink->Receive(frame.data(), static_cast<DWORD>(frame.size())));
    EXPECT_NE(Printed::Take().find("wrong PayloadType = 0x61"), std::string::npos);
}

TEST_F(RtpStreamTest, FirstPacketOffTheStartPrintsBothLinesAndIsTaken) {
    auto sink = Sink(MakeInfo(false, "L16", 1));
    RtpPacket p;
    p.sequence = 77;
    p.timestamp = 5000;
    p.payload.assign(2 * 48, 0x11);
    const auto frame = BuildFrame(p);
    EXPECT_TRUE(sink->Receive(frame.data(), static_cast<DWORD>(frame.size())));
    const std::string text = Printed::Take();
    EXPECT_NE(text.find("wrong SeqNum = 77 should be 1"), std::string::npos) << text;
    EXPECT_NE(text.find("wrong SAC = 5000 should be 0, last size was: 0"), std::string::npos)
        << text;
}

TEST_F(RtpStreamTest, LengthsFromTheFrameAreBoundedByTheFrameAndTheRing) {
    struct Case {
        const char* what;
        int udpDelta;       // added to the true UDP length
        std::size_t cutTo;  // frame length handed in (0: whole)
        bool taken;
        DWORD samples;  // written when taken
    };
    // 48 samples of 2 L24 channels: a payload of 288 bytes.
    const Case cases[] = {
        {"exact", 0, 0, true, 48},
        {"UDP length one short of a sample", -(288 - 6 + 1), 0, false, 0},
        {"UDP length past the frame", 40000, 0, true, 48},
        {"UDP length below the headers", -290, 0, false, 0},
        {"frame cut inside the payload", 0, 54 + 6 * 10 + 3, true, 10},
        {"frame of headers only", 0, 54, false, 0},
        {"frame shorter than the headers", 0, 50, false, 0},
    };
    for (const auto& c : cases) {
        FakeHost host(2, 1024);
        CRTP_audio_stream sink(&host, &nic_);
        ASSERT_TRUE(sink.Init(MakeInfo(false, "L24", 2)));
        RtpPacket p;
        p.payload = L24Ramp(2, 48, 1);
        p.udpLengthDelta = c.udpDelta;
        auto frame = BuildFrame(p);
        const DWORD length = static_cast<DWORD>(c.cutTo ? c.cutTo : frame.size());
        // Only `length` bytes exist for the sanitizer.
        std::vector<BYTE> exact(frame.begin(), frame.begin() + length);
        EXPECT_EQ(sink.Receive(exact.data(), length), c.taken) << c.what;
        DWORD written = 0;
        for (DWORD s = 0; s < 1024; ++s) written += host.in[0][s] != 0.0f ? 1 : 0;
        EXPECT_EQ(written, c.samples) << c.what;
    }
    EXPECT_NE(Printed::Take().find("RTP packet with not enough audio data"), std::string::npos);

    // A packet of more samples than the ring holds is written up to a ring past the period
    // being played, and no further: the rest would overwrite it.
    FakeHost small(1, 256);
    small.frameSize = 16;
    CRTP_audio_stream sink(&small, &nic_);
    CRTP_stream_info info = MakeInfo(false, "L24", 1);
    info.PlayOutDelay = 16;
    ASSERT_TRUE(sink.Init(info));
    RtpPacket p;
    p.payload = L24Ramp(1, 400, 1);
    const auto frame = BuildFrame(p);
    ASSERT_TRUE(sink.Receive(frame.data(), static_cast<DWORD>(frame.size())));
    for (DWORD s = 0; s < 16; ++s) EXPECT_EQ(small.in[0][s], 0.0f) << s;
    for (DWORD s = 16; s < 256; ++s) EXPECT_EQ(small.in[0][s], L24Value(1 + s - 16)) << s;
    EXPECT_EQ(sink.GetLosses().late, 1u);
}

TEST_F(RtpStreamTest, KnownSourceAddressRefusesOtherSenders) {
    CRTP_stream_info info = MakeInfo(false, "L24", 1);
    info.SrcIP = 0xC0000263;
    auto sink = Sink(info);
    RtpPacket p;
    p.payload = L24Ramp(1, 48, 1);
    p.source = 0xC0000264;
    auto frame = BuildFrame(p);
    EXPECT_FALSE(sink->Receive(frame.data(), static_cast<DWORD>(frame.size())));
    EXPECT_FALSE(sink->Receive(frame.data(), static_cast<DWORD>(frame.size())));
    const std::string text = Printed::Take();
    EXPECT_EQ(Printed::Count(text, "wrong source: 192.0.2.100"), 1u) << text;
    // The stranger did not take the SSRC either.
    p.source = 0xC0000263;
    p.ssrc = 0x4242;
    frame = BuildFrame(p);
    EXPECT_TRUE(sink->Receive(frame.data(), static_cast<DWORD>(frame.size())));
    EXPECT_EQ(static_cast<DWORD>(sink->Info().SSRC), 0x4242u);
}

TEST_F(RtpStreamTest, ASinkCarryingTheNodesOwnAddressTakesAnySender) {
    // As the node describes a sink it fetched over RTSP: its own address as source and for
    // its reports.
    CRTP_stream_info info = MakeInfo(false, "L24", 1);
    info.SrcIP = info.RTCPSrcIP;
    auto sink = Sink(info);
    RtpPacket p;
    p.payload = L24Ramp(1, 48, 1);
    p.source = 0xC0000201;
    const auto frame = BuildFrame(p);
    EXPECT_TRUE(sink->Receive(frame.data(), static_cast<DWORD>(frame.size())));
    EXPECT_EQ(Printed::Count(Printed::Take(), "wrong source"), 0u);
}

TEST_F(RtpStreamTest, MarginIsHowFarAheadOfThePlayedPeriodAPacketLands) {
    auto sink = Sink(MakeInfo(false, "L24", 1));
    host_.sac = 6400;
    RtpPacket p;
    p.timestamp = 6400 - 64;  // its period starts 960 - 64 samples ahead: 18.67 ms
    p.payload = L24Ramp(1, 48, 1);
    auto frame = BuildFrame(p);
    ASSERT_TRUE(sink->Receive(frame.data(), static_cast<DWORD>(frame.size())));
    p.sequence = 2;
    p.timestamp += 48;  // inside the same period
    frame = BuildFrame(p);
    ASSERT_TRUE(sink->Receive(frame.data(), static_cast<DWORD>(frame.size())));
    DWORD margin = 0;
    ASSERT_TRUE(sink->GetMinMargin(&margin));
    EXPECT_LE(margin, 18'666u);
    EXPECT_GT(margin, 17'666u);  // less what passed since the period began
    // A late packet: its margin is negative, kept as a very large unsigned number.
    p.sequence = 3;
    p.timestamp = 6400 - 2000;
    frame = BuildFrame(p);
    ASSERT_TRUE(sink->Receive(frame.data(), static_cast<DWORD>(frame.size())));
    ASSERT_TRUE(sink->GetMinMargin(&margin));
    EXPECT_GT(margin, 0x7FFFFFFFu / 10);
}

TEST_F(RtpStreamTest, StarvedSinkIsMutedAtMostRingOverFrameTimes) {
    auto sink = Sink(MakeInfo(false, "L24", 1));
    std::fill(host_.in[0].begin(), host_.in[0].end(), 0.5f);
    host_.sac = 10'000;
    for (int period = 0; period < 40; ++period) {
        sink->MuteIfStarved();
        host_.sac += 64;
    }
    const std::string text = Printed::Take();
    EXPECT_EQ(Printed::Count(text, "sink in: is muted at globalSAC = "), 1024u / 64u) << text;
    EXPECT_EQ(sink->MutedPeriods(), 16u);
    for (float v : host_.in[0]) ASSERT_EQ(v, 0.0f);

    // Data again, come after the pass of the period being played: the count restarts.
    sink->MuteIfStarved();
    RtpPacket p;
    p.timestamp = static_cast<DWORD>(host_.sac);
    p.payload = L24Ramp(1, 48, 1);
    const auto frame = BuildFrame(p);
    ASSERT_TRUE(sink->Receive(frame.data(), static_cast<DWORD>(frame.size())));
    host_.sac += 64;
    sink->MuteIfStarved();
    EXPECT_EQ(sink->MutedPeriods(), 0u);
    EXPECT_EQ(sink->GetLosses().late, 0u);
}

// The last packet of a stream that ends inside a period keeps its samples: only the rest of
// the period is muted.
TEST_F(RtpStreamTest, AStreamEndingInsideAPeriodKeepsItsLastSamples) {
    auto sink = Sink(MakeInfo(false, "L24", 1));
    std::fill(host_.in[0].begin(), host_.in[0].end(), 0.5f);
    host_.sac = 10'048 - 128;  // two periods before the one it ends in; the ring is 1024
    RtpPacket p;
    p.timestamp = static_cast<DWORD>(10'048 - 960 - 16);  // written 16 before the period
    p.payload = L24Ramp(1, 48, 1);
    const auto frame = BuildFrame(p);
    ASSERT_TRUE(sink->Receive(frame.data(), static_cast<DWORD>(frame.size())));
    const std::vector<float> before = host_.in[0];
    host_.sac = 10'048;
    sink->MuteIfStarved();
    EXPECT_EQ(sink->MutedPeriods(), 1u);
    const DWORD at = 10'048 % 1024;
    for (DWORD i = 0; i < 32; ++i) EXPECT_EQ(host_.in[0][at + i], before[at + i]) << i;
    for (DWORD i = 32; i < 64; ++i) EXPECT_EQ(host_.in[0][at + i], 0.0f) << i;
    EXPECT_NE(before[at + 31], 0.0f);
}

// A stream played period by period as the engine does: the period's muting, then the engine
// reads the period, then the packets sent meanwhile arrive. Packet k carries samples
// 48k..48k+47, each the value of its own timestamp plus one.
struct PlayedStream {
    FakeHost& host;
    CRTP_audio_stream& sink;
    std::vector<float> played;  // by position from 0

    void Period(ULONGLONG start) {
        host.sac = start;
        sink.MuteIfStarved();
        for (DWORD s = 0; s < host.frameSize; ++s)
            played.push_back(host.in[0][(start + s) % host.ringSize]);
    }
    void Send(WORD packet) {
        RtpPacket p;
        p.sequence = static_cast<WORD>(packet + 1);
        p.timestamp = 48u * packet;
        p.payload = L24Ramp(1, 48, p.timestamp + 1);
        const auto frame = BuildFrame(p);
        ASSERT_TRUE(sink.Receive(frame.data(), static_cast<DWORD>(frame.size())));
    }
};

// A stream that stops inside a period and stays stopped for three turns of the ring plays
// its last sample once and then silence, never what a ring held before; a packet that never
// came plays silence too.
TEST_F(RtpStreamTest, AfterItsLastSampleAndInAGapASinkPlaysSilenceNeverAnEarlierTurn) {
    auto sink = Sink(MakeInfo(false, "L24", 1));
    PlayedStream stream{host_, *sink, {}};
    // 42 packets end at 2016, played at 2976: 32 samples into a period.
    constexpr WORD kPackets = 42;
    constexpr WORD kMissing = 30;  // 1440..1487, in the ring's second turn
    WORD next = 0;
    for (ULONGLONG start = 0; start < 2976 + 3 * 1024; start += 64) {
        stream.Period(start);
        while (next < kPackets && 48u * (next + 1) <= start + 64) {
            if (next != kMissing) stream.Send(next);
            ++next;
        }
    }
    const ULONGLONG end = 48u * kPackets + 960;
    for (ULONGLONG p = 0; p < stream.played.size(); ++p) {
        const bool sent = p >= 960 && p < end && (p - 960) / 48 != kMissing;
        const float expected = sent ? L24Value(static_cast<DWORD>(p - 960 + 1)) : 0.0f;
        ASSERT_EQ(stream.played[p], expected) << "position " << p;
    }
    const CRTP_audio_stream::Losses losses = sink->GetLosses();
    EXPECT_EQ(losses.missing, 1u);
    EXPECT_EQ(losses.late, 0u);
}

// A packet that lands nearly a ring ahead of the period being played shares its slots with
// the periods just played. The period's silencing of those never takes the packet's samples
// unseen: the packet plays as sent, or it waits until the pass has moved on and is written by
// the next packet's call, or, when the engine has played past it by then, it is counted late.
TEST_F(RtpStreamTest, APacketARingAheadPlaysAsSentOrIsCountedLate) {
    constexpr ULONGLONG kArrival = 2048;  // the period being played when the packet comes
    constexpr ULONGLONG kPlace = kArrival + 1024 - 48;  // its 48 samples end a ring ahead
    struct Case {
        const char* what;
        bool passedBefore;    // the pass of the period before the arrival's ran, not its own
        ULONGLONG nextComes;  // the period being played when the next packet comes (0: none)
        bool late;
    };
    const Case cases[] = {
        {"before the sink's first pass", false, 0, false},
        {"while the pass of the period being played is still to come", true, kArrival, false},
        {"and the engine played past it before the next packet", true, kArrival + 1024, true},
    };
    for (const Case& c : cases) {
        FakeHost host(1, 1024);
        CRTP_audio_stream sink(&host, &nic_);
        ASSERT_TRUE(sink.Init(MakeInfo(false, "L24", 1)));
        if (c.passedBefore) {
            host.sac = kArrival - 64;
            sink.MuteIfStarved();
        }
        host.sac = kArrival;
        RtpPacket p;
        p.timestamp = static_cast<DWORD>(kPlace - 960);
        p.payload = L24Ramp(1, 48, 1);
        auto frame = BuildFrame(p);
        ASSERT_TRUE(sink.Receive(frame.data(), static_cast<DWORD>(frame.size()))) << c.what;
        EXPECT_EQ(sink.GetLosses().late, 0u) << c.what;
        // Played period by period up to the one the packet lands in; the next packet, a
        // period's worth ahead of the one being played, comes after that period's pass.
        std::vector<float> played;
        for (ULONGLONG start = kArrival; start <= kPlace + 64; start += 64) {
            host.sac = start;
            sink.MuteIfStarved();
            if (start == c.nextComes) {
                p.sequence = 2;
                p.timestamp = static_cast<DWORD>(start + 64 - 960);
                p.payload = L24Ramp(1, 48, 5000);
                frame = BuildFrame(p);
                ASSERT_TRUE(sink.Receive(frame.data(), static_cast<DWORD>(frame.size())));
            }
            for (DWORD s = 0; s < 64; ++s) played.push_back(host.in[0][(start + s) % 1024]);
        }
        EXPECT_EQ(sink.GetLosses().late, c.late ? 1u : 0u) << c.what;
        EXPECT_EQ(sink.PacketsKept(), c.passedBefore && !c.late ? 1u : 0u) << c.what;
        for (DWORD s = 0; s < 48; ++s) {
            const float expected = c.late ? 0.0f : L24Value(1 + s);
            ASSERT_EQ(played[kPlace - kArrival + s], expected) << c.what << " " << s;
        }
    }
}

// The engine held back past the catch-up margin goes on later, and the packets the sender
// sent meanwhile come at once as it is let go: before the node's position has moved on, or
// after, but before the pass of the period it goes on with. What they carry for times not yet
// played is kept and plays as sent; only the lost span and what of the period it goes on with
// came before that period's pass are silent; every packet not played whole is counted late.
TEST_F(RtpStreamTest, AfterAJumpASinkKeepsWhatCameForATimeNotYetPlayed) {
    struct Case {
        const char* what;
        ULONGLONG hold;
        bool positionMoved;  // the node's position is the one it goes on at when they come
        DWORD silent;        // of the period it goes on with (what came before the hold plays)
    };
    const Case cases[] = {
        {"less than a ring lost, the position not moved yet", 640, false, 0},
        {"less than a ring lost, the position moved", 640, true, 0},
        {"two periods short of a ring lost, the position moved", 1024 - 128, true, 16},
        {"more than a ring lost, the position not moved yet", 1280, false, 64},
        {"more than a ring lost, the position moved", 1280, true, 64},
        {"two rings and a half lost, the position not moved yet", 2560, false, 64},
        {"two rings and a half lost, the position moved", 2560, true, 64},
    };
    constexpr ULONGLONG kHeld = 4096;  // the first period the engine does not play
    for (const Case& c : cases) {
        FakeHost host(1, 1024);
        CRTP_audio_stream sink(&host, &nic_);
        ASSERT_TRUE(sink.Init(MakeInfo(false, "L24", 1)));
        const ULONGLONG goesOn = kHeld + c.hold;
        const ULONGLONG end = goesOn + 2048;
        std::vector<float> played(end, -1.0f);  // by position; -1: never played
        const auto send = [&](WORD k) {
            RtpPacket p;
            p.sequence = static_cast<WORD>(k + 1);
            p.timestamp = 48u * k;
            p.payload = L24Ramp(1, 48, p.timestamp + 1);
            const auto frame = BuildFrame(p);
            ASSERT_TRUE(sink.Receive(frame.data(), static_cast<DWORD>(frame.size())));
        };
        WORD next = 0;
        DWORD late = 0;
        for (ULONGLONG start = 0; start < end; start += 64) {
            if (start == kHeld) {
                if (c.positionMoved) host.sac = goesOn;
                for (; 48u * (next + 1) <= goesOn; ++next) {
                    const ULONGLONG place = 48u * next + 960;
                    if (place < goesOn + (c.silent != 0 ? 64 : 0)) ++late;
                    send(next);
                }
                start = goesOn;
            }
            host.sac = start;
            sink.MuteIfStarved();
            for (DWORD s = 0; s < 64; ++s) played[start + s] = host.in[0][(start + s) % 1024];
            // The sender's packets come as it sends them, each after the pass before it.
            for (; 48u * (next + 1) <= start + 64; ++next) send(next);
        }
        DWORD silent = 0;
        for (ULONGLONG at = 0; at < end; ++at) {
            if (played[at] < 0.0f) continue;
            const float programme = at >= 960 ? L24Value(static_cast<DWORD>(at - 960 + 1)) : 0.0f;
            if (played[at] == programme) continue;
            ASSERT_EQ(played[at], 0.0f) << c.what << ": another position's at " << at;
            ASSERT_GE(at, goesOn) << c.what;
            ASSERT_LT(at, goesOn + 64) << c.what;
            ++silent;
        }
        EXPECT_EQ(silent, c.silent) << c.what;
        const CRTP_audio_stream::Losses losses = sink.GetLosses();
        EXPECT_EQ(losses.late, late) << c.what;
        EXPECT_EQ(losses.missing + losses.outOfOrder + losses.duplicated, 0u) << c.what;
    }
}

// Let go after a hold past its margin, the engine runs the latest periods before the present
// at once, and the packets the sender sent during the hold come in one burst as it starts. Told
// where it goes on before they are handed over, the sink writes them as they come: the periods
// of the burst play them, but for the one it goes on with, which is being played as they come.
// Not told, a hold of a ring or more keeps them until a later packet, and the burst (and the
// period after it, whose packet comes after its pass) plays their place as silence.
TEST_F(RtpStreamTest, TheBurstAfterAHoldPlaysWhatCameDuringIt) {
    struct Case {
        const char* what;
        ULONGLONG hold;
        bool told;
        DWORD silent;  // of the burst's periods
    };
    constexpr DWORD kBurst = 8 * 64;  // half the ring, as the margin is of the node's
    const Case cases[] = {
        {"half a ring lost, told", 512, true, 0},
        {"a ring and a quarter lost, told", 1280, true, 64},
        {"two rings and a half lost, told", 2560, true, 64},
        {"a ring and a quarter lost, not told", 1280, false, kBurst + 64},
        {"two rings and a half lost, not told", 2560, false, kBurst + 64},
    };
    constexpr ULONGLONG kHeld = 4096;  // the first period the engine does not play
    for (const Case& c : cases) {
        FakeHost host(1, 1024);
        CRTP_audio_stream sink(&host, &nic_);
        ASSERT_TRUE(sink.Init(MakeInfo(false, "L24", 1)));
        const ULONGLONG goesOn = kHeld + c.hold;
        const ULONGLONG end = goesOn + kBurst + 2048;
        std::vector<float> played(end, -1.0f);  // by position; -1: never played
        const auto send = [&](WORD k) {
            RtpPacket p;
            p.sequence = static_cast<WORD>(k + 1);
            p.timestamp = 48u * k;
            p.payload = L24Ramp(1, 48, p.timestamp + 1);
            const auto frame = BuildFrame(p);
            ASSERT_TRUE(sink.Receive(frame.data(), static_cast<DWORD>(frame.size())));
        };
        const auto play = [&](ULONGLONG start) {
            host.sac = start;
            sink.MuteIfStarved();
            for (DWORD s = 0; s < 64; ++s) played[start + s] = host.in[0][(start + s) % 1024];
        };
        WORD next = 0;
        for (ULONGLONG start = 0; start < kHeld; start += 64) {
            play(start);
            for (; 48u * (next + 1) <= start + 64; ++next) send(next);
        }
        // Let go: the node has moved on to where the engine goes on; the present is the
        // burst's end, and what the sender sent up to it comes before the burst is played.
        host.sac = goesOn;
        if (c.told) sink.GoOnAt(goesOn);
        for (; 48u * (next + 1) <= goesOn + kBurst; ++next) send(next);
        for (ULONGLONG start = goesOn; start < goesOn + kBurst; start += 64) play(start);
        for (ULONGLONG start = goesOn + kBurst; start < end; start += 64) {
            play(start);
            for (; 48u * (next + 1) <= start + 64; ++next) send(next);
        }
        DWORD silent = 0;
        for (ULONGLONG at = 0; at < end; ++at) {
            if (played[at] < 0.0f) continue;
            const float programme = at >= 960 ? L24Value(static_cast<DWORD>(at - 960 + 1)) : 0.0f;
            if (played[at] == programme) continue;
            ASSERT_EQ(played[at], 0.0f) << c.what << ": another position's at " << at;
            ASSERT_GE(at, goesOn) << c.what;
            ASSERT_LT(at, goesOn + kBurst + 64) << c.what;
            ++silent;
        }
        EXPECT_EQ(silent, c.silent) << c.what;
        // Every packet not played whole is counted late; none is lost otherwise.
        const CRTP_audio_stream::Losses losses = sink.GetLosses();
        // The sender sends 960 samples ahead: a shorter hold lost nothing it had not sent.
        EXPECT_EQ(losses.late > 0, c.hold > 960) << c.what;
        EXPECT_EQ(losses.missing + losses.outOfOrder + losses.duplicated, 0u) << c.what;
    }
}

// A packet that comes late costs the frames of it the engine had played or was playing when it
// came, and nothing else: the periods after it play the packets that came in time, and the
// late one is counted once.
TEST_F(RtpStreamTest, ALatePacketMutesOnlyItsOwnFrames) {
    constexpr WORD kLate = 101;  // plays at 960 + 4848: 5808..5855, in periods 5760 and 5824
    struct Case {
        const char* what;
        ULONGLONG arrives;  // the period being played when it comes, after that period's pass
        DWORD silent;       // of its frames
    };
    // Those after it come in time.
    const Case cases[] = {
        {"while its first frames are played", 5760, 16},
        {"while its last frames are played", 5824, 48},
        {"after its time", 5888, 48},
        {"a ring after its time", 5824 + 1024, 48},
    };
    for (const Case& c : cases) {
        FakeHost host(1, 1024);
        CRTP_audio_stream sink(&host, &nic_);
        ASSERT_TRUE(sink.Init(MakeInfo(false, "L24", 1)));
        constexpr ULONGLONG kEnd = 8192;
        std::vector<float> played(kEnd, -1.0f);
        const auto send = [&](WORD k) {
            RtpPacket p;
            p.sequence = static_cast<WORD>(k + 1);
            p.timestamp = 48u * k;
            p.payload = L24Ramp(1, 48, p.timestamp + 1);
            const auto frame = BuildFrame(p);
            ASSERT_TRUE(sink.Receive(frame.data(), static_cast<DWORD>(frame.size())));
        };
        WORD next = 0;
        for (ULONGLONG start = 0; start < kEnd; start += 64) {
            host.sac = start;
            sink.MuteIfStarved();
            if (start == c.arrives) send(kLate);
            for (DWORD s = 0; s < 64; ++s) played[start + s] = host.in[0][(start + s) % 1024];
            for (; 48u * (next + 1) <= start + 64; ++next)
                if (next != kLate) send(next);
        }
        DWORD silent = 0;
        for (ULONGLONG at = 960; at < kEnd; ++at) {
            if (played[at] == L24Value(static_cast<DWORD>(at - 960 + 1))) continue;
            ASSERT_EQ(played[at], 0.0f) << c.what << " at " << at;
            ASSERT_GE(at, 960u + 48u * kLate) << c.what;
            ASSERT_LT(at, 960u + 48u * (kLate + 1)) << c.what;
            ++silent;
        }
        EXPECT_EQ(silent, c.silent) << c.what;
        const CRTP_audio_stream::Losses losses = sink.GetLosses();
        EXPECT_EQ(losses.late, 1u) << c.what;
        EXPECT_EQ(losses.outOfOrder, 1u) << c.what;
        EXPECT_EQ(losses.missing + losses.duplicated, 0u) << c.what;
    }
}

// The node's position, moved on by the period's thread while the receive path reads it.
class RunningHost : public FakeHost {
public:
    using FakeHost::FakeHost;
    ULONGLONG get_global_SAC() override { return now.load(std::memory_order_acquire); }
    void get_period_timing(ULONGLONG* s, ULONGLONG* t, ULONGLONG* c) override {
        *s = get_global_SAC();
        *t = 0;
        *c = VNAL_GetPerformanceCounter();
    }
    std::atomic<ULONGLONG> now{0};
};

// The period's pass and the receive path on two threads, as in the node, with packets landing
// from behind the period being played to past a ring ahead of it: the two share the ring by
// position (ThreadSanitizer watches every slot), and what cannot land whole is counted late.
TEST_F(RtpStreamTest, ThePeriodAndTheReceivePathShareTheRingByPosition) {
    RunningHost host(2, 1024);
    CRTP_audio_stream sink(&host, &nic_);
    ASSERT_TRUE(sink.Init(MakeInfo(false, "L24", 2)));
    // Where each packet lands, from the period being played as the receive path reads it.
    const LONGLONG offsets[] = {-64, 0, 40, 64, 500, 1024 - 64 - 48, 1024 - 112, 1024 - 48, 1024};
    constexpr DWORD kPackets = 3000;
    std::atomic<DWORD> sent{0};
    std::atomic<bool> stop{false};
    std::thread period([&] {
        // One period for each packet sent, so that the two keep close.
        for (DWORD k = 0; !stop.load(); ++k) {
            while (!stop.load() && sent.load() <= k) std::this_thread::yield();
            host.now.store(4096 + 64ull * k, std::memory_order_release);
            sink.MuteIfStarved();
        }
    });
    DWORD surelyLate = 0;
    for (DWORD i = 0; i < kPackets; ++i) {
        const LONGLONG offset = offsets[i % std::size(offsets)];
        const ULONGLONG place = host.now.load(std::memory_order_acquire) + offset;
        RtpPacket p;
        p.sequence = static_cast<WORD>(i + 1);
        p.timestamp = static_cast<DWORD>(place - 960);
        p.payload = L24Ramp(2, 48, i);
        const auto frame = BuildFrame(p);
        EXPECT_TRUE(sink.Receive(frame.data(), static_cast<DWORD>(frame.size())));
        // Whatever the period has moved on to meanwhile, these land behind the next period.
        if (offset < 64) ++surelyLate;
        sent.fetch_add(1);
    }
    stop = true;
    period.join();
    const CRTP_audio_stream::Losses losses = sink.GetLosses();
    EXPECT_GE(losses.late, surelyLate);
    EXPECT_EQ(losses.missing + losses.duplicated + losses.outOfOrder, 0u);
}

// The receive path's read of the position, inside its write: `duringWrite` runs there once.
// The pass's thread reads the position it goes on at.
class HeldWriteHost : public FakeHost {
public:
    using FakeHost::FakeHost;
    ULONGLONG get_global_SAC() override {
        if (std::this_thread::get_id() == passThread.load()) return goesOnAt;
        if (duringWrite) std::exchange(duringWrite, nullptr)();
        return sac;
    }
    std::atomic<std::thread::id> passThread{};
    ULONGLONG goesOnAt = 0;
    std::function<void()> duringWrite;
};

// The engine lost more than a ring of periods, and the pass of the period it goes on with
// comes while a packet of that time is being written. That period shares its slots with a
// position never played, which packets wrote: it plays silence there, not those samples. A
// pass that cannot wait for the write is counted and said.
TEST_F(RtpStreamTest, AfterMoreThanARingLostThePeriodPlaysNoTurnNeverPlayed) {
    constexpr ULONGLONG kBefore = 8192;                  // the last period played before the loss
    constexpr ULONGLONG kGoesOn = kBefore + 1024 + 256;  // more than a ring later
    constexpr ULONGLONG kNeverPlayed = kGoesOn - 1024;   // lost; its slots are kGoesOn's
    struct Case {
        const char* what;
        DWORD waitMicroseconds;
        bool waits;
    };
    const Case cases[] = {
        {"the pass waits for the write", 10'000'000, true},
        {"the pass cannot wait", 0, false},
    };
    for (const Case& c : cases) {
        HeldWriteHost host(1, 1024);
        CRTP_audio_stream sink(&host, &nic_);
        ASSERT_TRUE(sink.Init(MakeInfo(false, "L24", 1)));
        sink.SetWriteWait(c.waitMicroseconds);
        host.sac = kBefore;
        sink.MuteIfStarved();
        Printed::Take();
        const auto packet = [](ULONGLONG place, WORD sequence) {
            RtpPacket p;
            p.sequence = sequence;
            p.timestamp = static_cast<DWORD>(place - 960);
            p.payload = L24Ramp(1, 48, 1 + 48 * sequence);
            return BuildFrame(p);
        };
        // Written while the engine was held, for a position it then lost.
        const auto first = packet(kNeverPlayed, 1);
        ASSERT_TRUE(sink.Receive(first.data(), static_cast<DWORD>(first.size())));
        // The next one is being written when the engine goes on.
        std::atomic<bool> passed{false};
        std::thread pass;
        host.goesOnAt = kGoesOn;
        host.duringWrite = [&] {
            pass = std::thread([&] {
                host.passThread.store(std::this_thread::get_id());
                sink.MuteIfStarved();
                passed.store(true);
            });
            // On until the pass waits for this write, or has given up; bounded against a hang.
            for (int i = 0;
                 i < 10'000'000 && !passed.load() && (!c.waits || sink.WritesWaitedFor() == 0); ++i)
                std::this_thread::yield();
        };
        const auto second = packet(kNeverPlayed + 48, 2);
        ASSERT_TRUE(sink.Receive(second.data(), static_cast<DWORD>(second.size())));
        pass.join();
        const std::string text = Printed::Take();
        EXPECT_EQ(sink.WritesWaitedFor(), 1u) << c.what;
        EXPECT_EQ(sink.WritesNotWaitedFor(), c.waits ? 0u : 1u) << c.what;
        EXPECT_EQ(Printed::Count(text, "sink in: a write under way held the ring at globalSAC = " +
                                           std::to_string(kGoesOn)),
                  c.waits ? 0u : 1u)
            << c.what << text;
        if (!c.waits) continue;
        for (DWORD s = 0; s < 64; ++s)
            ASSERT_EQ(host.in[0][(kGoesOn + s) % 1024], 0.0f) << c.what << " " << s;
    }
}

// Each way a packet can fail to play as sent is counted on its own and reported when the
// sink goes; a late packet writes nothing behind the period being played.
TEST_F(RtpStreamTest, LateMissingDuplicatedAndReorderedPacketsAreCountedAndReported) {
    struct Packet {
        WORD sequence;
        DWORD timestamp;
        ULONGLONG sac;  // the period being played when it comes
    };
    struct Case {
        const char* what;
        std::vector<Packet> packets;
        CRTP_audio_stream::Losses losses;
    };
    // In time, packet n (from 1) plays at 960 + 48 (n - 1) while the period at 128 plays.
    const Case cases[] = {
        {"in order", {{1, 0, 128}, {2, 48, 128}, {3, 96, 128}}, {}},
        {"later than the play-out delay", {{1, 0, 128}, {2, 48, 128}, {3, 96, 1088}}, {1, 0, 0, 0}},
        {"partly late", {{1, 0, 128}, {2, 48, 128}, {3, 96, 1024}}, {1, 0, 0, 0}},
        {"missing", {{1, 0, 128}, {2, 48, 128}, {4, 144, 128}}, {0, 1, 0, 0}},
        {"duplicated", {{1, 0, 128}, {2, 48, 128}, {2, 48, 128}, {3, 96, 128}}, {0, 0, 0, 1}},
        {"out of order", {{1, 0, 128}, {3, 96, 128}, {2, 48, 128}, {4, 144, 128}}, {0, 0, 1, 0}},
        {"a reordered one twice",
         {{1, 0, 128}, {3, 96, 128}, {2, 48, 128}, {2, 48, 128}},
         {0, 0, 1, 1}},
        {"a gap across the numbers' wrap",
         {{65534, 0, 128}, {65535, 48, 128}, {2, 144, 128}},
         {0, 2, 0, 0}},
    };
    for (const Case& c : cases) {
        FakeHost host(1, 1024);
        CRTP_audio_stream sink(&host, &nic_);
        ASSERT_TRUE(sink.Init(MakeInfo(false, "L24", 1)));
        for (const Packet& packet : c.packets) {
            host.sac = packet.sac;
            RtpPacket p;
            p.sequence = packet.sequence;
            p.timestamp = packet.timestamp;
            p.payload = L24Ramp(1, 48, packet.timestamp + 1);
            const auto frame = BuildFrame(p);
            EXPECT_TRUE(sink.Receive(frame.data(), static_cast<DWORD>(frame.size()))) << c.what;
        }
        const CRTP_audio_stream::Losses l = sink.GetLosses();
        EXPECT_EQ(l.late, c.losses.late) << c.what;
        EXPECT_EQ(l.missing, c.losses.missing) << c.what;
        EXPECT_EQ(l.outOfOrder, c.losses.outOfOrder) << c.what;
        EXPECT_EQ(l.duplicated, c.losses.duplicated) << c.what;
        // The third packet's place (1056..1103): written unless it came wholly late; when
        // partly late, only from the period after the one being played.
        const Packet& last = c.packets.back();
        for (DWORD s = 0; s < 48 && last.sac != 128; ++s) {
            const float expected = 1056 + s >= last.sac + 64 ? L24Value(97 + s) : 0.0f;
            ASSERT_EQ(host.in[0][(1056 + s) % 1024], expected) << c.what << " " << s;
        }
        Printed::Take();
        sink.Uninit();
        const std::string text = Printed::Take();
        char line[128];
        std::snprintf(line, sizeof line,
                      "sink in: packets late %u, missing %u, out of order %u, duplicated %u\n",
                      c.losses.late, c.losses.missing, c.losses.outOfOrder, c.losses.duplicated);
        EXPECT_NE(text.find(line), std::string::npos) << c.what << "\n" << text;
    }
}

TEST_F(RtpStreamTest, SourceSendsTheLastPeriodAs48And16) {
    CRTP_audio_stream source(&host_, &nic_);
    ASSERT_TRUE(source.Init(MakeInfo(true, "L24", 2)));
    for (DWORD s = 0; s < 1024; ++s) {
        host_.out[0][s] = L24Value(s);
        host_.out[1][s] = L24Value(s + 0x10000);
    }
    host_.sac = 1000 + 64;  // the engine has written 1000..1063 (wrapping at 1024)
    source.SendPeriod();
    host_.sac += 64;
    source.SendPeriod();
    ASSERT_EQ(nic_.sent.size(), 4u);
    const DWORD sizes[4] = {48, 16, 48, 16};
    DWORD position = 1000;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& f = nic_.sent[i];
        ASSERT_EQ(f.size(), 54u + 6 * sizes[i]);
        EXPECT_EQ(f[0], 0x01);
        EXPECT_EQ(f[3], 0x01);  // 239.1.2.3 -> 01:00:5e:01:02:03
        EXPECT_EQ(f[15], 34 * 4);
        EXPECT_EQ(f[22], 15);
        EXPECT_EQ(VNAL_IPChecksum(f.data() + 14, 20), 0);  // a header with its checksum sums to 0
        EXPECT_EQ((f[38] << 8 | f[39]), static_cast<int>(f.size() - 34));
        EXPECT_EQ((f[44] << 8 | f[45]), static_cast<int>(i));
        const DWORD ts = static_cast<DWORD>(f[46]) << 24 | f[47] << 16 | f[48] << 8 | f[49];
        EXPECT_EQ(ts, position);
        for (DWORD s = 0; s < sizes[i]; ++s) {
            const DWORD v = (position + s) % 1024;
            const BYTE* w = f.data() + 54 + 6 * s;
            ASSERT_EQ(static_cast<DWORD>(w[0] << 16 | w[1] << 8 | w[2]), v) << i << " " << s;
            ASSERT_EQ(static_cast<DWORD>(w[3] << 16 | w[4] << 8 | w[5]), v + 0x10000);
        }
        position += sizes[i];
    }
}

// Periods the engine ran at once after a late TIC go out at once, in order, each period in
// its usual packets; a span the ring no longer holds whole starts again at the last period.
TEST_F(RtpStreamTest, SourceSendsThePeriodsTheEngineRanLateInOrder) {
    CRTP_audio_stream source(&host_, &nic_);
    ASSERT_TRUE(source.Init(MakeInfo(true, "L24", 2)));
    host_.sac = 640;
    source.SendPeriod();
    EXPECT_EQ(SentTimestamps(), (std::vector<DWORD>{576, 624}));
    host_.sac += 3 * 64;
    source.SendPeriod();
    EXPECT_EQ(SentTimestamps(), (std::vector<DWORD>{640, 688, 704, 752, 768, 816}));
    source.SendPeriod();  // nothing written since
    EXPECT_TRUE(SentTimestamps().empty());
    host_.sac += 9 * 64;  // more than half the ring of 1024
    source.SendPeriod();
    EXPECT_EQ(SentTimestamps(), (std::vector<DWORD>{1344, 1392}));
    // Written by the engine and never sent: counted.
    EXPECT_EQ(source.SpansNotSent(), 1u);
    EXPECT_EQ(source.FramesNotSent(), 1344u - 832u);
    host_.sac -= 5 * 64;  // a counter that went back: the last period again
    source.SendPeriod();
    EXPECT_EQ(SentTimestamps(), (std::vector<DWORD>{1024, 1072}));
}

// Periods the engine lost were never written: their place in the ring holds a ring's earlier
// audio, which goes out neither as a late period nor as the last one of a restart. What follows
// the break goes out as it is written.
TEST_F(RtpStreamTest, SourceNeverSendsThePeriodsTheEngineLost) {
    CRTP_audio_stream source(&host_, &nic_);
    ASSERT_TRUE(source.Init(MakeInfo(true, "L24", 2)));
    host_.sac = 640;
    source.SendPeriod();
    EXPECT_EQ(SentTimestamps(), (std::vector<DWORD>{576, 624}));
    // Three periods lost, within half a ring: the engine goes on at 896.
    host_.sac = host_.writtenFrom = 896;
    source.SendPeriod();
    EXPECT_TRUE(SentTimestamps().empty());
    host_.sac += 2 * 64;
    source.SendPeriod();
    EXPECT_EQ(SentTimestamps(), (std::vector<DWORD>{896, 944, 960, 1008}));
    // A break in the middle of a late batch: only what follows it.
    host_.writtenFrom = 1152;
    host_.sac = 1216;
    source.SendPeriod();
    EXPECT_EQ(SentTimestamps(), (std::vector<DWORD>{1152, 1200}));
    // A break longer than half a ring whose resumption is this very wake: nothing yet.
    host_.sac = host_.writtenFrom = 3000 - 3000 % 64;
    source.SendPeriod();
    EXPECT_TRUE(SentTimestamps().empty());
    // Periods never written are lost, not a span left unsent.
    EXPECT_EQ(source.SpansNotSent(), 0u);
}

// A pass that fell behind a burst of late periods: what the engine has not written over yet
// (it writes no further than its write end, a ring above what it overwrites) goes out whole
// and in order; a span it has written over is given up and counted.
// The engine's last batch before a break was written whole but not sent yet when the break
// came: it goes out before what follows the break, and the break's span never does.
TEST_F(RtpStreamTest, SourceSendsWhatTheEngineWroteBeforeABreakThenWhatFollowsIt) {
    CRTP_audio_stream source(&host_, &nic_);
    ASSERT_TRUE(source.Init(MakeInfo(true, "L24", 2)));
    host_.sac = 640;
    source.SendPeriod();
    EXPECT_EQ(SentTimestamps(), (std::vector<DWORD>{576, 624}));
    host_.writtenBefore = 704;  // the engine ran [640, 704), then lost three periods
    host_.sac = host_.writtenFrom = 896;
    source.SendPeriod();
    EXPECT_EQ(SentTimestamps(), (std::vector<DWORD>{640, 688}));
    host_.sac = 960;
    source.SendPeriod();
    EXPECT_EQ(SentTimestamps(), (std::vector<DWORD>{896, 944}));
    EXPECT_EQ(source.SpansNotSent(), 0u);
    // A break longer than the ring: what the engine wrote since lies on other slots of the
    // ring, and the span before the break still goes out.
    host_.writtenBefore = 1024;
    host_.sac = host_.writtenFrom = 960 + 1024 + 128;
    host_.writeEnd = host_.sac + 64;
    source.SendPeriod();
    EXPECT_EQ(SentTimestamps(), (std::vector<DWORD>{960, 1008}));
    // A break of whole rings, sent before the engine writes the resumption's wake (its write
    // end still the break's): the span before it is whole though the wake will take its slots.
    host_.sac = host_.writtenFrom + 64;
    source.SendPeriod();
    SentTimestamps();
    host_.writtenBefore = host_.sac + 64;
    host_.writtenFrom = host_.sac + 2 * 1024;
    host_.writeEnd = host_.writtenBefore;
    host_.sac = host_.writtenFrom;
    source.SendPeriod();
    EXPECT_EQ(SentTimestamps(), (std::vector<DWORD>{2176, 2224}));
    host_.writeEnd = 0;
    EXPECT_EQ(source.SpansNotSent(), 0u);
    // One whose earlier span the engine has since written over: given up and counted.
    host_.sac = host_.writtenFrom + 128;
    source.SendPeriod();
    SentTimestamps();
    host_.writtenBefore = host_.sac + 64;
    host_.writtenFrom = host_.sac + 2048 - 64;
    host_.sac = host_.writtenFrom;
    host_.writeEnd = host_.sac + 20 * 64;
    source.SendPeriod();
    EXPECT_TRUE(SentTimestamps().empty());
    EXPECT_EQ(source.SpansNotSent(), 1u);
    EXPECT_EQ(source.FramesNotSent(), 64u);
}

TEST_F(RtpStreamTest, ASourceBehindABurstSendsWhatTheRingStillHoldsAndCountsWhatItDoesNot) {
    CRTP_audio_stream source(&host_, &nic_);
    ASSERT_TRUE(source.Init(MakeInfo(true, "L24", 2)));
    host_.sac = 640;
    source.SendPeriod();
    SentTimestamps();
    host_.sac = 640 + 14 * 64;
    host_.writeEnd = 640 + 16 * 64;  // a whole ring of 1024 above what was sent
    source.SendPeriod();
    std::vector<DWORD> want;
    for (DWORD p = 640; p < 640 + 14 * 64; p += 64) {
        want.push_back(p);
        want.push_back(p + 48);
    }
    EXPECT_EQ(SentTimestamps(), want);
    EXPECT_EQ(source.SpansNotSent(), 0u);
    EXPECT_EQ(source.SentTo(), 640u + 14 * 64);

    host_.sac = 1536 + 17 * 64;
    host_.writeEnd = host_.sac + 64;  // the span's start has been written over
    source.SendPeriod();
    EXPECT_EQ(SentTimestamps(), (std::vector<DWORD>{2560, 2608}));
    EXPECT_EQ(source.SpansNotSent(), 1u);
    EXPECT_EQ(source.FramesNotSent(), 2560u - 1536u);
}

// A packet the card refuses for want of room goes out once there is room, if the pass may
// wait that long: what is left of the pass's wait, never more than half a period (666 us at 64
// frames of 48 kHz). One it still refuses is counted, with its frames, once; its sequence
// number stays missing for the receivers, and the span it was part of counts as sent.
TEST_F(RtpStreamTest, APacketTheCardRefusesGoesOutWithinThePassesWaitOrIsCounted) {
    constexpr DWORD kNoWait = ~DWORD{0};
    struct Case {
        const char* what;
        std::map<DWORD, DWORD> roomAfter;  // the n-th send, from 0: microseconds until room
        DWORD wait;                        // each pass's
        std::vector<DWORD> timestamps;     // of two passes: 576+48, 624+16, 640+48, 688+16
        std::vector<DWORD> sequences;
        DWORD packetsNotSent, framesNotSent;
        DWORD leftAfterFirst;
    };
    const Case cases[] = {
        {"no wait: refused at once", {{1, 10}}, kNoWait, {576, 640, 688}, {0, 2, 3}, 1, 16, 0},
        {"room within the wait", {{1, 100}}, 500, {576, 624, 640, 688}, {0, 1, 2, 3}, 0, 0, 400},
        {"one wait for the pass's packets",
         {{0, 300}, {1, 300}},
         500,
         {576, 640, 688},
         {0, 2, 3},
         1,
         16,
         0},
        {"half a period at most", {{0, 700}}, 5000, {624, 640, 688}, {1, 2, 3}, 1, 48, 0},
        {"each pass its own wait",
         {{1, 600}, {3, 600}},
         650,
         {576, 624, 640, 688},
         {0, 1, 2, 3},
         0,
         0,
         50},
    };
    for (const Case& c : cases) {
        FakeNIC nic;
        nic.roomAfter = c.roomAfter;
        CRTP_audio_stream source(&host_, &nic);
        ASSERT_TRUE(source.Init(MakeInfo(true, "L24", 2))) << c.what;
        Printed::Take();
        DWORD left = 0;
        for (const ULONGLONG sac : {640u, 704u}) {
            host_.sac = sac;
            DWORD wait = c.wait;
            source.SendPeriod(c.wait == kNoWait ? nullptr : &wait);
            if (sac == 640 && c.wait != kNoWait) left = wait;
        }
        std::vector<DWORD> timestamps, sequences;
        for (const auto& f : nic.sent) {
            timestamps.push_back(static_cast<DWORD>(f[46]) << 24 | f[47] << 16 | f[48] << 8 |
                                 f[49]);
            sequences.push_back(static_cast<DWORD>(f[44] << 8 | f[45]));
        }
        EXPECT_EQ(timestamps, c.timestamps) << c.what;
        EXPECT_EQ(sequences, c.sequences) << c.what;
        EXPECT_EQ(source.PacketsNotSent(), c.packetsNotSent) << c.what;
        EXPECT_EQ(source.PacketFramesNotSent(), c.framesNotSent) << c.what;
        EXPECT_EQ(source.SpansNotSent(), 0u) << c.what;
        EXPECT_EQ(left, c.leftAfterFirst) << c.what;
        const std::string said = Printed::Take();
        EXPECT_EQ(Printed::Count(said, "were not sent: the card refused it"),
                  c.packetsNotSent > 0 ? 1u : 0u)
            << c.what << said;
        source.Uninit();
        EXPECT_NE(Printed::Take().find("source out: packets that did not go out " +
                                       std::to_string(c.packetsNotSent) + ", frames in them " +
                                       std::to_string(c.framesNotSent) + "\n"),
                  std::string::npos)
            << c.what;
    }
}

// Without a transmit buffer to lend, the pass's span goes nowhere: counted by the packets it
// would have taken and their frames, said once for the run; the next buffer sends on in turn,
// its sequence numbers taking up where the last packet sent left them.
TEST_F(RtpStreamTest, ASpanWithoutATransmitBufferIsCountedByItsPackets) {
    CRTP_audio_stream source(&host_, &nic_);
    ASSERT_TRUE(source.Init(MakeInfo(true, "L24", 2)));
    host_.sac = 576;
    source.SendPeriod();
    EXPECT_EQ(SentTimestamps(), (std::vector<DWORD>{512, 560}));
    Printed::Take();
    nic_.lendable = false;
    host_.sac = 640;
    source.SendPeriod();
    host_.sac = 832;  // three periods run late at once
    source.SendPeriod();
    EXPECT_TRUE(SentTimestamps().empty());
    EXPECT_EQ(source.PacketsNotSent(), 2u + 6u);
    EXPECT_EQ(source.PacketFramesNotSent(), 64u * 4);
    EXPECT_EQ(source.SpansNotSent(), 0u);
    EXPECT_EQ(Printed::Count(Printed::Take(), "the card had no transmit buffer to lend"), 1u);
    nic_.lendable = true;
    host_.sac = 896;
    source.SendPeriod();
    ASSERT_EQ(nic_.sent.size(), 2u);
    EXPECT_EQ(nic_.sent[0][45], 2);
    EXPECT_EQ(SentTimestamps(), (std::vector<DWORD>{832, 880}));
}

TEST_F(RtpStreamTest, SourcePacketsFitTheLentBuffer) {
    // 64 channels of L24 are 192 bytes a sample: a 1514-byte buffer holds 7.
    FakeNIC nic(1514);
    FakeHost host(64, 1024);
    CRTP_stream_info info = MakeInfo(true, "L24", 64);
    CRTP_audio_stream source(&host, &nic);
    ASSERT_TRUE(source.Init(info));
    host.sac = 128;
    source.SendPeriod();
    ASSERT_EQ(nic.sent.size(), 10u);  // 9 x 7 + 1
    for (const auto& f : nic.sent) EXPECT_LE(f.size(), 1514u);
    EXPECT_EQ(nic.sent.back().size(), 54u + 192);

    // A buffer too small for one sample ends the period's sending and is given back.
    FakeNIC tiny(54 + 191);
    CRTP_audio_stream cramped(&host, &tiny);
    ASSERT_TRUE(cramped.Init(info));
    Printed::Take();
    cramped.SendPeriod();
    EXPECT_TRUE(tiny.sent.empty());
    EXPECT_EQ(tiny.givenBack, 1);
    EXPECT_EQ(cramped.PacketsNotSent(), 2u);
    EXPECT_EQ(cramped.PacketFramesNotSent(), 64u);
    EXPECT_NE(
        Printed::Take().find("not enough space in the packet to put the audio PacketSize = 245"),
        std::string::npos);
}

TEST_F(RtpStreamTest, InitRefusals) {
    struct Case {
        const char* what;
        bool source;
        std::function<void(CRTP_stream_info&)> change;
        const char* message;
    };
    const Case cases[] = {
        {"L2432 source", true, [](auto& i) { i.SetCodec("L2432"); }, "invalid Codec L2432"},
        {"L2432 sink", false, [](auto& i) { i.SetCodec("L2432"); }, "invalid Codec\n"},
        {"no packet samples", true, [](auto& i) { i.PacketSamples = 0; },
         "PacketSamples must be at least 1"},
        {"unicast destination", true, [](auto& i) { i.DestIP = 0xC0000201; },
         "not a multicast group"},
        {"missing ring", false, [](auto& i) { i.SetRouting(0, 9); },
         "get_live_in_jitter_buffer(9) not available"},
    };
    for (const auto& c : cases) {
        CRTP_stream_info info = MakeInfo(c.source, "L24", 1);
        c.change(info);
        CRTP_audio_stream s(&host_, &nic_);
        Printed::Take();
        EXPECT_FALSE(s.Init(info)) << c.what;
        EXPECT_NE(Printed::Take().find(c.message), std::string::npos) << c.what;
    }
    CRTP_audio_stream twice(&host_, &nic_);
    ASSERT_TRUE(twice.Init(MakeInfo(true, "L16", 1)));
    EXPECT_FALSE(twice.Init(MakeInfo(true, "L16", 1)));

    // The wire word is the codec's, not what the record said beside it.
    CRTP_stream_info lying = MakeInfo(false, "L24", 1);
    lying.WordLength = 0;
    CRTP_audio_stream sink(&host_, &nic_);
    ASSERT_TRUE(sink.Init(lying));
    EXPECT_EQ(sink.Info().WordLength, 3);
}

TEST_F(RtpStreamTest, LiveNames) {
    auto sink = Sink(MakeInfo(false, "L24", 2, 1));
    BYTE record[673];
    std::memset(record, 0xEE, sizeof(record));
    host_.rateFactor = 2;
    ASSERT_TRUE(sink->GetLiveInName(4, record));  // live 2 at the base rate: the second channel
    EXPECT_STREQ(reinterpret_cast<char*>(record), "in");
    EXPECT_STREQ(reinterpret_cast<char*>(record + 544), "2");
    EXPECT_EQ(record[672], 1);
    EXPECT_EQ(record[512], 0);
    EXPECT_FALSE(sink->GetLiveInName(0, record));
}

}  // namespace
}  // namespace ravenna
