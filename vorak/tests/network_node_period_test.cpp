// The engine's periods with the network node attached: a command thread adds and removes
// sinks and sources as fast as it can while the receive path dispatches frames, and neither
// the master, the working threads (the node's send path among them) nor the receive path
// enters a lock or allocates. Checked by outcome and counts, never by time.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "iodevices/iodn_ravenna.h"
#include "iodevices/tests/ravenna_node_support.h"
#include "platform/sync/critical_section.h"
#include "platform/sync/lock_free_allocations.h"
#include "ravenna/audio_streamer/ravenna_node_parts.h"
#include "ravenna/audio_streamer/tests/rtp_test_support.h"
#include "vncommon/channel/io_devices_layout.h"
#include "vorak/tests/engine_fixture.h"

namespace vorak {
namespace {

using ravenna::testing::BuildFrame;
using ravenna::testing::L24Ramp;
using ravenna::testing::MakeInfo;
using ravenna::testing::RtpPacket;

constexpr DWORD kNodeFrameSize = 32;

int QuietPrint(const char*, ...) {
    return 0;
}

class NetworkNodePeriodTest : public test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        previousPrint_ = VNAL_SetPrintRoutine(&QuietPrint);
        node_ = std::make_unique<iodevices::CIODN_Ravenna>(owner_, 0, nic_,
                                                           ravenna::RavennaNodeParts());
        ASSERT_EQ(node_->MemAllocLives(), S_OK);
    }
    void TearDown() override {
        if (devices_) devices_->node.store(nullptr);
        engine_.reset();
        node_.reset();
        VNAL_SetPrintRoutine(previousPrint_);
        EngineTest::TearDown();
    }

    bool Add(const CRTP_stream_info& info, ULONGLONG* handle) {
        return node_->IOControl(0, 0, channel::CONDUVA_IOCONTROL_NODE, channel::kNodeAddStream,
                                reinterpret_cast<const BYTE*>(&info), CRTP_stream_info::kSize,
                                reinterpret_cast<BYTE*>(handle), 8, 500) == S_OK;
    }
    bool Remove(ULONGLONG handle) {
        return node_->IOControl(0, 0, channel::CONDUVA_IOCONTROL_NODE, channel::kNodeRemoveStream,
                                reinterpret_cast<const BYTE*>(&handle), 8, nullptr, 0, 500) == S_OK;
    }
    static CRTP_stream_info Sink(WORD port, DWORD firstLive) {
        CRTP_stream_info info = MakeInfo(false, "L24", 2, firstLive);
        info.UDPPort = port;
        info.SSRC = 0xABCD;
        info.SSRCValid = 1;
        return info;
    }

    iodevices::test::FixedNodeOwner owner_{kNodeFrameSize};
    iodevices::test::CountingNIC nic_;
    std::unique_ptr<iodevices::CIODN_Ravenna> node_;
    VNAL_PrintRoutine previousPrint_ = nullptr;
};

TEST_F(NetworkNodePeriodTest, StreamsComingAndGoingNeverLockOrAllocateOnThePeriodOrReceivePath) {
    ULONGLONG keptSink = 0, keptSource = 0;
    ASSERT_TRUE(Add(Sink(5004, 0), &keptSink));
    ASSERT_TRUE(Add(MakeInfo(true, "L24", 2, 0), &keptSource));

    StartEngine(0b111);
    devices_->SetPeriod(std::chrono::microseconds(100));
    devices_->node.store(node_.get());
    const std::uint64_t locksBefore = platform::LocksEnteredOnLockFreeThreads();
    // Warm-up: the first periods with the node and its kept streams are behind the count of
    // allocations (not of locks).
    devices_->Allow(50);
    ASSERT_TRUE(devices_->WaitHeld());

    // Every thread marked lock-free allocates nothing from here: the master, the working
    // threads (which send for the node) and the receive thread below.
    const platform::testing::CountLockFreeAllocations allocations;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> rounds{0}, failedCommands{0}, taken{0}, offered{0};
    std::uint64_t receiveLocks = 0;
    std::thread commands([&] {
        for (std::uint64_t round = 0; !stop; ++round) {
            ULONGLONG sink = 0, source = 0;
            const WORD port = static_cast<WORD>(6000 + 2 * (round % 8));
            if (!Add(Sink(port, 2 + round % 4), &sink)) ++failedCommands;
            if (!Add(MakeInfo(true, "L16", 1 + round % 4, round % 4), &source)) ++failedCommands;
            if (!Remove(sink)) ++failedCommands;
            if (!Remove(source)) ++failedCommands;
            rounds.fetch_add(1);
        }
    });
    std::thread receive([&] {
        // Frames for the kept sink, in order, and for the keys the churned sinks come and go
        // on; made before the count starts.
        RtpPacket packet;
        packet.payload = L24Ramp(2, 48, 0);
        std::vector<BYTE> kept = BuildFrame(packet);
        std::vector<std::vector<BYTE>> churned;
        for (WORD i = 0; i < 8; ++i) {
            packet.port = static_cast<WORD>(6000 + 2 * i);
            churned.push_back(BuildFrame(packet));
        }
        const std::uint64_t before = platform::LocksEnteredOnLockFreeThreads();
        platform::MarkLockFreeThread();
        for (std::uint32_t i = 0; !stop; ++i) {
            const DWORD sequence = i + 1, timestamp = i * 48;
            kept[44] = static_cast<BYTE>(sequence >> 8);
            kept[45] = static_cast<BYTE>(sequence);
            for (int b = 0; b < 4; ++b) kept[46 + b] = static_cast<BYTE>(timestamp >> (24 - 8 * b));
            if (node_->OnPacket(kept.data(), static_cast<DWORD>(kept.size())) == 2) ++taken;
            // A frame no sink takes goes on to the timecode ports, which lock: counted apart.
            std::vector<BYTE>& other = churned[i % 8];
            platform::MarkLockFreeThread(false);
            node_->OnPacket(other.data(), static_cast<DWORD>(other.size()));
            platform::MarkLockFreeThread();
            ++offered;
        }
        platform::MarkLockFreeThread(false);
        receiveLocks = platform::LocksEnteredOnLockFreeThreads() - before;
    });

    devices_->Allow(3000);
    ASSERT_TRUE(devices_->WaitHeld());
    const std::uint64_t periodLocks = platform::LocksEnteredOnLockFreeThreads() - locksBefore;
    // The churn and the receive path go on until both have done some of their work.
    while (rounds.load() < 20 || offered.load() < 100) std::this_thread::yield();
    stop = true;
    commands.join();
    receive.join();

    // The receive thread's entries for frames its sinks take (none expected) count in both.
    EXPECT_EQ(receiveLocks, 0u) << "a lock was entered on the receive path";
    EXPECT_EQ(periodLocks, 0u) << "a lock was entered on the master or a working thread";
    EXPECT_EQ(allocations.Count(), 0u)
        << "the master, a working thread or the receive path allocated";
    EXPECT_EQ(failedCommands.load(), 0u);
    EXPECT_GT(taken.load(), 0u);
    EXPECT_GT(nic_.sent.load(), 0u) << "the kept source never sent";

    devices_->node.store(nullptr);
    EXPECT_TRUE(Remove(keptSink));
    EXPECT_TRUE(Remove(keptSource));
}

}  // namespace
}  // namespace vorak
