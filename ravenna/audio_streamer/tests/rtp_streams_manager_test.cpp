/*
 * Drives CRTP_streams_manager through its public calls over a fake host and a fake card, with no
 * network. A test adds streams, moves the host's sample counter and runs a send pass, or hands
 * built Ethernet frames to DispatchPacket, then checks the packets on the card, the samples in the
 * rings, the return codes and the printed text. The counter decides how much a pass sends, so it
 * is set before the pass or signal that should see it. Two tests run passes on the manager's own
 * outgoing thread, one dispatches frames while sinks come and go, and the last reaches the same
 * code through a whole CIODN_Ravenna node.
 */
#include "ravenna/audio_streamer/rtp_streams_manager.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "iodevices/iodn_ravenna.h"
#include "iodevices/tests/ravenna_node_support.h"
#include "platform/sync/lock_counter.h"
#include "platform/sync/lock_free_allocations.h"
#include "ravenna/audio_streamer/ravenna_node_parts.h"
#include "ravenna/audio_streamer/tests/rtp_test_support.h"
#include "vncommon/channel/io_devices_layout.h"

namespace ravenna {
namespace {

using namespace ravenna::testing;

// Gives each test a fresh manager on its own fake host and card, with printed text captured so
// that tests can search it.
class RtpManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink mutex is a named object: scope it to this test program.
        setenv("TARN_IPC_PREFIX", ("rtpmgr" + std::to_string(getpid()) + "_").c_str(), 1);
        // Capture is set before the manager exists so that whatever it prints while being built is
        // caught too; the Take below then drops that text, and a test finds only what its own
        // calls printed.
        previous_ = VNAL_SetPrintRoutine(&Printed::Capture);
        manager_ = std::make_unique<CRTP_streams_manager>(&host_, &nic_);
        Printed::Take();
    }
    // The manager goes first: it was given pointers to host_ and nic_, and anything it prints on
    // its way out still reaches the capture routine rather than the restored one.
    void TearDown() override {
        manager_.reset();
        VNAL_SetPrintRoutine(previous_);
    }

    // Takes the info by value because AddRTPStream wants a pointer to a mutable one, and callers
    // pass temporaries. A refused add fails the test but does not stop it, since ASSERT cannot be
    // used in a function that returns a value.
    ULONGLONG Add(CRTP_stream_info info) {
        ULONGLONG handle = 0;
        EXPECT_TRUE(manager_->AddRTPStream(&info, &handle));
        return handle;
    }

    // 128 lives with rings of 1024 samples. The host and card are declared before manager_, so
    // they also outlive it if members are destroyed without TearDown's reset.
    FakeHost host_{128, 1024};
    FakeNIC nic_;
    VNAL_PrintRoutine previous_ = nullptr;
    std::unique_ptr<CRTP_streams_manager> manager_;
};

TEST_F(RtpManagerTest, SourcesSendLargestFirstAndNewAfterEqual) {
    const ULONGLONG two = Add(MakeInfo(true, "L16", 2));
    const ULONGLONG eightA = Add(MakeInfo(true, "L16", 8));
    const ULONGLONG eightB = Add(MakeInfo(true, "L16", 8));
    EXPECT_EQ(manager_->SourceHandles(), (std::vector<ULONGLONG>{eightA, eightB, two}));
    host_.sac = 64;
    manager_->SendPass();
    // Each source sends its 64 samples as one packet of 48 and one of 16, so three sources give
    // six packets.
    ASSERT_EQ(nic_.sent.size(), 6u);
    // 54 bytes of headers are Ethernet 14, IP 20, UDP 8 and RTP 12. Eight L16 channels take 16
    // bytes a sample, so the first packet comes from an 8-channel source; index 4 is the first
    // packet of the third source, with 2 channels at 4 bytes a sample.
    EXPECT_EQ(nic_.sent[0].size(), 54u + 16 * 48);
    EXPECT_EQ(nic_.sent[4].size(), 54u + 4 * 48);
    EXPECT_EQ(manager_->SendCount(), 1u);
}

// The engine is about to write ring slots a source has not sent yet (its sending thread fell
// behind a burst): the pass runs then, once, and not when every source is past the position.
TEST_F(RtpManagerTest, SendBeforeRunsAPassOnlyForASourceBehindThePosition) {
    Add(MakeInfo(true, "L24", 2));
    EXPECT_TRUE(manager_->SendBefore(4096));  // nothing sent yet: nothing to keep
    EXPECT_TRUE(nic_.sent.empty());
    // This pass sets the source's sent position to 640; the later calls are judged against that
    // position, not against the counter.
    host_.sac = 640;
    manager_->SendPass();
    nic_.sent.clear();
    host_.sac = 1024;
    EXPECT_TRUE(manager_->SendBefore(640));  // sent up to 640 already
    EXPECT_TRUE(nic_.sent.empty());
    EXPECT_TRUE(manager_->SendBefore(700));
    // The pass catches up to the counter at 1024, not just to the 700 asked for: 384 samples are 6
    // periods of 64, each sent as two packets, so 12 packets. That is also why SendBefore(1024)
    // below finds nothing left to do.
    EXPECT_EQ(nic_.sent.size(), 2u * (1024 - 640) / 64);
    EXPECT_EQ(manager_->PassesKept(), 1u);
    EXPECT_TRUE(manager_->SendBefore(1024));
    EXPECT_EQ(manager_->PassesKept(), 1u);
}

// A pass waits for room on the card once, whatever its sources: the second source's packet
// finds only what the first left of the wait, and what does not go out is in the sources'
// deviations.
TEST_F(RtpManagerTest, ThePassesSourcesShareOneWaitForRoom) {
    Add(MakeInfo(true, "L24", 2));
    Add(MakeInfo(true, "L24", 2));
    manager_->SetSendWait(500);
    // The first source's packet uses 300 of the pass's 500, leaving 200. The second source's first
    // packet needs 300 and is refused, while its 16-sample packet still goes out: 3 sent, 1
    // refused, 48 frames lost.
    nic_.roomAfter = {{0, 300}, {2, 300}};
    host_.sac = 64;
    manager_->SendPass();
    EXPECT_EQ(nic_.sent.size(), 3u);
    EXPECT_EQ(nic_.refused, 1);
    const auto d = manager_->GetSourceDeviations();
    EXPECT_EQ(d.packets, 1u);
    EXPECT_EQ(d.packetFrames, 48u);
    EXPECT_EQ(d.spans, 0u);
    // The next pass has its own.
    nic_.roomAfter = {{4, 300}};
    host_.sac = 128;
    manager_->SendPass();
    // Four more packets join the earlier three: a wait of 300 fits again because the new pass
    // starts with the full 500.
    EXPECT_EQ(nic_.sent.size(), 7u);
    EXPECT_EQ(manager_->GetSourceDeviations().packets, 1u);
}

TEST_F(RtpManagerTest, NotReadyCardSendsNothingAndKeepsTheStatistics) {
    Add(MakeInfo(true, "L24", 2));
    nic_.ready = false;
    host_.sac = 64;
    manager_->SendPass();
    EXPECT_TRUE(nic_.sent.empty());
    EXPECT_EQ(manager_->SendCount(), 0u);
    // Preset to 1 so that the zeros checked below prove the call wrote both values, even though no
    // pass was counted.
    DWORD times[2] = {1, 1};
    EXPECT_TRUE(manager_->GetSendPassTimes(times));
    EXPECT_EQ(times[0], 0u);
    EXPECT_EQ(times[1], 0u);
}

TEST_F(RtpManagerTest, DispatchLooksUpByDestinationAndPort) {
    Add(MakeInfo(false, "L24", 1));
    RtpPacket p;
    p.payload = L24Ramp(1, 48, 1);
    auto frame = BuildFrame(p);
    // One byte short of the 54 header bytes, so the frame is turned away before any lookup. A
    // result of 1 means no sink took the frame, 2 that one did.
    EXPECT_EQ(manager_->DispatchPacket(frame.data(), 53), 1);
    EXPECT_NE(Printed::Take().find("Wrong RTP packet size 53\n"), std::string::npos);
    // 54 bytes are looked up (and the sink finds no audio in them).
    EXPECT_EQ(manager_->DispatchPacket(frame.data(), 54), 1);
    EXPECT_NE(Printed::Take().find("not enough audio data"), std::string::npos);
    EXPECT_EQ(manager_->DispatchPacket(frame.data(), static_cast<DWORD>(frame.size())), 2);
    p.port = 5006;
    frame = BuildFrame(p);
    EXPECT_EQ(manager_->DispatchPacket(frame.data(), static_cast<DWORD>(frame.size())), 1);
}

TEST_F(RtpManagerTest, DispatchFindsEachOfManySinksAndNoOther) {
    // Keys that differ only in the port and only in the address, in a table grown many times.
    for (WORD i = 0; i < 100; ++i) {
        // Sink i listens on port 7000 + 2i and address 0xEF010203 + i % 3, and writes to live i,
        // so no two sinks share a key or a ring.
        CRTP_stream_info info = MakeInfo(false, "L24", 1, i);
        info.UDPPort = static_cast<WORD>(7000 + 2 * i);
        info.DestIP = 0xEF010203 + (i % 3);
        Add(info);
    }
    // Runs two past the last sink: ports 7200 and 7202 were never added, so those frames must come
    // back as 1.
    for (WORD i = 0; i < 102; ++i) {
        RtpPacket p;
        p.port = static_cast<WORD>(7000 + 2 * i);
        p.dest = 0xEF010203 + (i % 3);
        p.payload = L24Ramp(1, 48, 0);
        auto frame = BuildFrame(p);
        EXPECT_EQ(manager_->DispatchPacket(frame.data(), static_cast<DWORD>(frame.size())),
                  i < 100 ? 2 : 1)
            << i;
        // The same port under the next address belongs to no sink.
        p.dest += 1;
        frame = BuildFrame(p);
        EXPECT_EQ(manager_->DispatchPacket(frame.data(), static_cast<DWORD>(frame.size())), 1)
            << i;
    }
}

// One thread dispatches without pause while the test thread adds and removes a sink on port 6000.
// The sink on the default port stays throughout, so its frames must go on being taken while the
// list is replaced.
TEST_F(RtpManagerTest, SinksComeAndGoWhileFramesAreDispatched) {
    Add(MakeInfo(false, "L24", 2));
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> taken{0}, offered{0};
    std::thread receive([&] {
        RtpPacket kept;
        kept.payload = L24Ramp(2, 48, 0);
        RtpPacket churned = kept;
        churned.port = 6000;
        const auto other = BuildFrame(churned);
        for (WORD i = 1; !stop; ++i) {
            kept.sequence = i;
            // The timestamp advances 48 samples with each sequence number, so the kept stream
            // looks continuous to its sink.
            kept.timestamp = DWORD{i} * 48;
            const auto frame = BuildFrame(kept);
            if (manager_->DispatchPacket(frame.data(), static_cast<DWORD>(frame.size())) == 2)
                ++taken;
            // The result is ignored on purpose: the sink on port 6000 may or may not exist at this
            // moment, and either answer is right.
            manager_->DispatchPacket(other.data(), static_cast<DWORD>(other.size()));
            ++offered;
        }
    });
    // Runs at least 300 rounds, and on until the receiver has offered 100 frames, so a thread that
    // starts late still overlaps the changes. Only EXPECT is used until the join: an ASSERT
    // returning early would destroy a joinable thread and end the program.
    for (int round = 0; round < 300 || offered.load() < 100; ++round) {
        CRTP_stream_info info = MakeInfo(false, "L16", 2, 2);
        info.UDPPort = 6000;
        const ULONGLONG handle = Add(info);
        manager_->MuteStarvedSinks();
        EXPECT_TRUE(manager_->RemoveRTPStream(handle));
    }
    stop = true;
    receive.join();
    EXPECT_GT(taken.load(), 0u);
    // Every replaced list is freed once no reader holds it; nothing waits for a later command.
    EXPECT_EQ(manager_->RetiredSnapshots(), 0u);
    // The last round removed the sink on port 6000, so its key must be gone from the lookup as
    // well.
    RtpPacket p;
    p.port = 6000;
    p.payload = L24Ramp(2, 48, 0);
    const auto frame = BuildFrame(p);
    EXPECT_EQ(manager_->DispatchPacket(frame.data(), static_cast<DWORD>(frame.size())), 1);
}

TEST_F(RtpManagerTest, HandlesAreIdsAndCommandsCheckAll64Bits) {
    const ULONGLONG sink = Add(MakeInfo(false, "L24", 1));
    const ULONGLONG source = Add(MakeInfo(true, "L24", 1));
    EXPECT_NE(sink, source);
    EXPECT_FALSE(manager_->RemoveRTPStream(0xDEAD));
    EXPECT_NE(Printed::Take().find("remove_RTP_stream\n"), std::string::npos);

    // A rename request is 72 bytes: the handle's low half, its high half, then 64 bytes of name.
    // The lambda needs a name of at most 64 characters, as it copies without a bound.
    BYTE request[72] = {};
    auto rename = [&](ULONGLONG handle, const char* name) {
        const DWORD low = static_cast<DWORD>(handle), high = static_cast<DWORD>(handle >> 32);
        std::memcpy(request, &low, 4);
        std::memcpy(request + 4, &high, 4);
        std::memset(request + 8, 0, 64);
        std::memcpy(request + 8, name, std::strlen(name));
        return manager_->RenameRTPStream(request, sizeof(request));
    };
    // Same low half, other high half: not the stream.
    EXPECT_FALSE(rename(sink | (1ull << 32), "x"));
    EXPECT_TRUE(rename(sink, "renamed"));
    BYTE record[673] = {};
    EXPECT_EQ(manager_->GetLiveInName(0, record), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(record), "renamed");
    // A name without its terminator keeps 63 characters.
    std::memset(request + 8, 'n', 64);
    // The request still holds the sink's handle from the rename above, so only the name has
    // changed. One byte less, 71, is refused.
    EXPECT_TRUE(manager_->RenameRTPStream(request, sizeof(request)));
    EXPECT_FALSE(manager_->RenameRTPStream(request, 71));

    EXPECT_TRUE(manager_->RemoveRTPStream(source));
    EXPECT_FALSE(manager_->RemoveRTPStream(source));
    EXPECT_TRUE(manager_->RemoveRTPStream(sink));
    // A new stream never takes an old handle.
    const ULONGLONG again = Add(MakeInfo(false, "L24", 1));
    // Both old streams are removed by now, and the new handle is still above both of theirs.
    EXPECT_GT(again, source);
    EXPECT_GT(again, sink);
}

// The second sink has the first one's key and live. Slot 960 holds the first sample received,
// value 1; an add that muted the ring before checking the key would have wiped it.
TEST_F(RtpManagerTest, SecondSinkOnAKeyIsRefusedAndLeavesTheFirstAlone) {
    const ULONGLONG first = Add(MakeInfo(false, "L24", 1, 0));
    RtpPacket p;
    p.payload = L24Ramp(1, 48, 1);
    const auto frame = BuildFrame(p);
    ASSERT_EQ(manager_->DispatchPacket(frame.data(), static_cast<DWORD>(frame.size())), 2);
    CRTP_stream_info second = MakeInfo(false, "L24", 1, 0);
    ULONGLONG handle = 0;
    EXPECT_FALSE(manager_->AddRTPStream(&second, &handle));
    EXPECT_EQ(manager_->GetSinkCount(), 1);
    // Its ring was not muted by the refused one.
    EXPECT_EQ(host_.in[0][960], L24Value(1));
    EXPECT_TRUE(manager_->RemoveRTPStream(first));
    EXPECT_EQ(manager_->GetSinkCount(), 0);
}

TEST_F(RtpManagerTest, SinkCountIsItsLow8Bits) {
    // One live with a ring of 64 is enough: all 300 sinks write to live 0 and differ only in port,
    // 1024 to 1622.
    FakeHost host(1, 64);
    CRTP_streams_manager manager(&host, &nic_);
    for (DWORD i = 0; i < 300; ++i) {
        CRTP_stream_info info = MakeInfo(false, "L16", 1);
        info.PlayOutDelay = 64;
        info.UDPPort = static_cast<WORD>(1024 + 2 * i);
        ULONGLONG handle = 0;
        ASSERT_TRUE(manager.AddRTPStream(&info, &handle));
    }
    // 300 is 256 + 44, so the low 8 bits are 44. A caller cannot tell 256 sinks from none by this
    // count; the losses record below carries the full number.
    EXPECT_EQ(manager.GetSinkCount(), 44);
    // The losses name the first sinks and count them all.
    channel::SinkLossRecord losses;
    ASSERT_TRUE(manager.GetSinkLosses(&losses));
    EXPECT_EQ(losses.count, channel::kMaxSinkLossEntries);
    EXPECT_EQ(losses.sinks, 300u);
}

TEST_F(RtpManagerTest, StatisticsWithoutSinks) {
    // Outputs start out nonzero so that a zero proves the call wrote it. GetSinkStatistics clears
    // its outputs and still returns false, whereas the margin and the losses succeed with zeros
    // when there are no sinks.
    DWORD out[2] = {7, 7};
    EXPECT_FALSE(manager_->GetSinkStatistics(out));
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], 0u);
    DWORD margin = 7;
    EXPECT_TRUE(manager_->GetMinSinkMargin(&margin));
    EXPECT_EQ(margin, 0u);
    EXPECT_FALSE(manager_->GetSinkPeriodStatistic(0, &margin));
    channel::SinkLossRecord losses;
    std::memset(&losses, 0xEE, sizeof losses);
    EXPECT_TRUE(manager_->GetSinkLosses(&losses));
    EXPECT_EQ(losses.count, 0u);
    EXPECT_EQ(losses.sinks, 0u);
    EXPECT_FALSE(manager_->GetSinkLosses(nullptr));
    EXPECT_FALSE(manager_->AddRTPStream(nullptr, nullptr));
    EXPECT_NE(Printed::Take().find("add_RTP_stream: invalid arguments"), std::string::npos);
    BYTE record[673];
    // A null record gives E_FAIL, while a live that no source uses gives 1; 0 is kept for a live
    // with a stream.
    EXPECT_EQ(manager_->GetLiveOutName(0, nullptr), E_FAIL);
    EXPECT_EQ(manager_->GetLiveOutName(0, record), 1);
}

TEST_F(RtpManagerTest, LiveOutputFeedingTwoSourcesListsBoth) {
    CRTP_stream_info a = MakeInfo(true, "L24", 2, 0);
    a.SetName("alpha");
    CRTP_stream_info b = MakeInfo(true, "L24", 2, 1);
    b.SetName("beta");
    Add(a);
    Add(b);
    BYTE record[673];
    // alpha covers lives 0 and 1, beta lives 1 and 2. Live 1 is therefore alpha's second channel
    // and beta's first, and the text at offset 544 lists those channels counted from 1, in the
    // same order as the names.
    EXPECT_EQ(manager_->GetLiveOutName(1, record), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(record), "alpha | beta");
    EXPECT_STREQ(reinterpret_cast<char*>(record + 544), "2 | 1");
}

TEST_F(RtpManagerTest, OutgoingThreadRunsOneSendPassPerSignal) {
    Add(MakeInfo(true, "L16", 2));
    host_.sac = 64;
    ASSERT_TRUE(manager_->Init());
    ASSERT_TRUE(manager_->SignalOutgoing());
    // Waits up to about 5 seconds for the thread's pass, leaving as soon as it is counted.
    for (int i = 0; i < 5000 && manager_->SendCount() == 0; ++i) usleep(1000);
    EXPECT_EQ(manager_->SendCount(), 1u);
    EXPECT_NE(Printed::Take().find("RTPStreamsOutgoingThread ID = "), std::string::npos);
    EXPECT_TRUE(manager_->Destroy());
    // Destroy ends signalling and drops the streams too, so no source is left.
    EXPECT_FALSE(manager_->SignalOutgoing());
    EXPECT_EQ(manager_->SourceCount(), 0u);
}

// The outgoing thread's passes, past the first, neither lock nor allocate: counted on the
// thread's mark, over a card that allocates nothing itself.
TEST_F(RtpManagerTest, TheOutgoingThreadsPassesNeitherLockNorAllocate) {
    // The engine's count moves on while the outgoing thread reads it.
    class MovingHost : public FakeHost {
    public:
        using FakeHost::FakeHost;
        // Acquire here pairs with the release in the pass lambda, as the test thread moves the
        // count while the outgoing thread reads it.
        ULONGLONG get_global_SAC() override { return at.load(std::memory_order_acquire); }
        void get_period_timing(ULONGLONG* s, ULONGLONG* t, ULONGLONG* c) override {
            // The count is read once and the period start is that value rounded down to a whole
            // frame: with a frameSize of 64, 130 gives 128.
            const ULONGLONG now = get_global_SAC();
            *s = now - now % frameSize;
            *t = periodStart;
            *c = VNAL_GetPerformanceCounter();
        }
        std::atomic<ULONGLONG> at{0};
    };
    MovingHost host(128, 1024);
    iodevices::test::CountingNIC card;
    CRTP_streams_manager manager(&host, &card);
    CRTP_stream_info info = MakeInfo(true, "L16", 2);
    ULONGLONG handle = 0;
    ASSERT_TRUE(manager.AddRTPStream(&info, &handle));
    ASSERT_TRUE(manager.Init());
    // Moves the counter one period on, signals, and waits for the pass to finish, so signals never
    // pile up. It returns false on a timeout or if more passes ran than signals were given.
    const auto pass = [&](std::uint64_t count) {
        host.at.fetch_add(64, std::memory_order_release);
        if (!manager.SignalOutgoing()) return false;
        for (int i = 0; i < 5000 && manager.SendCount() < count; ++i) usleep(1000);
        return manager.SendCount() == count;
    };
    // Warm-up: the first pass is behind the counts.
    ASSERT_TRUE(pass(1));

    // Counting starts only after the warm-up pass, so 19 passes, 2 to 20, are measured.
    const platform::testing::CountLocks locks;
    const platform::testing::CountLockFreeAllocations allocations;
    for (std::uint64_t count = 2; count <= 20; ++count) ASSERT_TRUE(pass(count)) << count;
    EXPECT_EQ(locks.Count(), 0u) << "a lock was taken on the outgoing thread";
    EXPECT_EQ(allocations.Count(), 0u) << "the outgoing thread allocated";
    // The card also counted the warm-up, so this asks for at least one packet from each of the 20
    // passes and shows that the passes did real work.
    EXPECT_GE(card.sent.load(), 20u);
    EXPECT_TRUE(manager.Destroy());
}

// The node's sink statistics carry what each sink lost: frames through the node's receive
// path, the counts through its command, each sink under its handle.
TEST_F(RtpManagerTest, TheNodesStatisticsCarryEachSinksLostPackets) {
    iodevices::test::FixedNodeOwner owner(64);
    iodevices::test::CountingNIC nic;
    iodevices::CIODN_Ravenna node(owner, 0, nic, RavennaNodeParts());
    ASSERT_EQ(node.MemAllocLives(), S_OK);
    const auto add = [&](WORD port, DWORD firstLive) {
        CRTP_stream_info info = MakeInfo(false, "L24", 1, firstLive);
        info.UDPPort = port;
        ULONGLONG handle = 0;
        // The stream is added by the node's command, as raw bytes in and a handle out, rather than
        // by calling a manager directly.
        EXPECT_EQ(node.IOControl(0, 0, channel::CONDUVA_IOCONTROL_NODE, channel::kNodeAddStream,
                                 reinterpret_cast<const BYTE*>(&info), CRTP_stream_info::kSize,
                                 reinterpret_cast<BYTE*>(&handle), sizeof handle, 500),
                  S_OK);
        return handle;
    };
    const ULONGLONG first = add(5004, 0);
    const ULONGLONG second = add(6004, 2);
    const auto receive = [&](WORD port, WORD sequence, DWORD timestamp) {
        RtpPacket p;
        p.port = port;
        p.sequence = sequence;
        p.timestamp = timestamp;
        p.payload = L24Ramp(1, 48, timestamp + 1);
        const auto frame = BuildFrame(p);
        // 2 is expected for late and duplicated packets as well: it says that a sink owns the
        // frame, not that its samples were used.
        EXPECT_EQ(node.OnPacket(frame.data(), static_cast<DWORD>(frame.size())), 2);
    };
    // The node's counter stands at 0: a packet stamped a ring's half earlier comes too late.
    receive(5004, 1, 0);
    receive(5004, 2, 48);
    receive(5004, 2, 48);         // duplicated
    receive(5004, 5, 192);        // 3 and 4 missing
    receive(5004, 6, 0u - 1024);  // late
    receive(6004, 1, 0);
    // Sequence 3 after 1 counts number 2 as missing; when 2 arrives next, it is taken back off and
    // counted as out of order, which leaves 0 missing and 1 out of order.
    receive(6004, 3, 96);
    receive(6004, 2, 48);  // out of order, so not missing

    BYTE answer[channel::kSinkLossRecordSize];
    ASSERT_EQ(node.IOControl(0, 0, channel::CONDUVA_IOCONTROL_NODE, channel::kNodeSinkLosses,
                             nullptr, 0, answer, sizeof answer, 500),
              S_OK);
    channel::SinkLossRecord losses;
    std::memcpy(&losses, answer, sizeof losses);
    ASSERT_EQ(losses.count, 2u);
    EXPECT_EQ(losses.sinks, 2u);
    const struct {
        ULONGLONG handle;
        DWORD late, missing, outOfOrder, duplicated;
    } expected[] = {{first, 1, 2, 0, 1}, {second, 0, 0, 1, 0}};
    // Entries are found by handle, so the test does not depend on their order in the record.
    for (const auto& e : expected) {
        const channel::SinkLossEntry* entry = nullptr;
        for (DWORD i = 0; i < losses.count; ++i)
            if (losses.entries[i].handle == e.handle) entry = &losses.entries[i];
        ASSERT_NE(entry, nullptr) << e.handle;
        EXPECT_EQ(entry->late, e.late) << e.handle;
        EXPECT_EQ(entry->missing, e.missing) << e.handle;
        EXPECT_EQ(entry->outOfOrder, e.outOfOrder) << e.handle;
        EXPECT_EQ(entry->duplicated, e.duplicated) << e.handle;
    }
}

}  // namespace
}  // namespace ravenna
