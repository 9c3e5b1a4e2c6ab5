// Host insert with Tarn's side in a second process, as Tarn runs beside Vorak. A pacer thread
// stands in for the engine's master thread, as in the bridge exchange test: one frame every 64
// samples at 48 kHz by the monotonic clock, sending a counting pattern into every channel and
// checking, at every frame, that what comes back is that pattern negated.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kivo/virtualasio/bridge_common.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/process.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "vncommon/testpattern/counting_test_pattern.h"
#include "vorak/host_insert.h"

namespace vorak {
// Its own, so that its helpers meet no other test's where sources are compiled together.
namespace host_insert_client_test {
namespace {

using namespace std::chrono_literals;
using kivo::LoadShared;
using kivo::StoreShared;

constexpr DWORD kFrameSize = 64;
constexpr DWORD kRate = 48000;
constexpr DWORD kChannels = 64;
// The largest block a half holds: 170 ms for the other process to answer.
constexpr DWORD kBlock = 128 * kFrameSize;
constexpr auto kFramePeriod = std::chrono::nanoseconds(1'000'000'000LL * kFrameSize / kRate);

float* Samples(CoreAddress buffer, std::int32_t offset) {
    auto* base = static_cast<float*>(CoreAddressSpace().ToPointer(buffer, 4, 4));
    return base != nullptr ? base + offset : nullptr;
}

class HostInsertClientTest : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        ready_ = platform::NamedEvent::Create(u"EVT_HostInsertClient_Ready",
                                              platform::ResetMode::Auto, false);
        quit_ = platform::NamedEvent::Create(u"EVT_HostInsertClient_Quit",
                                             platform::ResetMode::Manual, false);
        ASSERT_TRUE(ready_ && quit_);
        ASSERT_EQ(insert_.Init(0, 0, kChannels, kFrameSize), S_OK);
        insert_.SetSamplingRate(kRate, 0);
        ASSERT_EQ(insert_.SetBufferSize(kBlock), S_OK);
    }
    void TearDown() override {
        StopPacer();
        if (client_ && !client_->HasEnded()) {
            client_->Terminate(1);
            client_->Wait(10s);
        }
        insert_.Destroy();
        ready_.reset();
        quit_.reset();
        IpcTest::TearDown();
    }

    void StartPacer() {
        running_ = true;
        pacer_ = std::thread([this] { Pace(); });
    }
    void StopPacer() {
        running_ = false;
        if (pacer_.joinable()) pacer_.join();
    }
    // Waits until the pacer has run `count` more frames.
    bool WaitFrames(std::uint64_t count) {
        const std::uint64_t target = frames_.load() + count;
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (frames_.load() < target) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // Waits until the client has acknowledged the last switch.
    bool WaitAcknowledged() {
        const HostInsertHeader& header = *insert_.Header();
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (LoadShared(header.acknowledgeCount) != LoadShared(header.switchCount)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

    // While the client is meant to keep up, the pacer waits for its acknowledgement before a
    // frame: a stalled test machine must not count as the client's drop.
    void WaitForClient() {
        const HostInsertHeader& header = *insert_.Header();
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (running_ && lockstep_ &&
               LoadShared(header.acknowledgeCount) != LoadShared(header.switchCount) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
    }
    void Pace() {
        auto next = std::chrono::steady_clock::now();
        while (running_) {
            next += kFramePeriod;
            std::this_thread::sleep_until(next);
            WaitForClient();
            // After a stall go on from now rather than rush through the missed frames.
            const auto now = std::chrono::steady_clock::now();
            if (now - next > 20ms) next = now;
            insert_.ProcessFrame(time_);
            Kernels();
            insert_.EndFrame();
            time_ += kFrameSize;
            frames_.fetch_add(1);
        }
    }

    // The kernels' part: what returns is checked against the pattern negated, then the
    // pattern goes out.
    void Kernels() {
        const std::int32_t offset = offsets_[dsp::kOffsetHostInsert];
        for (DWORD n = 0; n < kChannels; ++n) {
            float* in = Samples(insert_.LiveIn(n)->buffer, offset);
            const float* out = Samples(insert_.LiveOut(n)->buffer, offset);
            ASSERT_NE(in, nullptr);
            ASSERT_NE(out, nullptr);
            std::array<float, kFrameSize> returned;
            for (DWORD i = 0; i < kFrameSize; ++i) returned[i] = -out[i];
            patterns_[n].ProcessFloat(returned.data(), in, kFrameSize, nullptr);
            // As the kernels mark what they send and take back.
            const_cast<dsp::LiveEntry*>(insert_.LiveIn(n))->writtenFlag = 1;
            const_cast<dsp::LiveEntry*>(insert_.LiveOut(n))->readFlag = 1;
        }
    }

    std::unique_ptr<platform::NamedEvent> ready_, quit_;
    std::unique_ptr<platform::Process> client_;
    std::array<std::int32_t, dsp::kOffsetTableSize> offsets_{};
    CRTXHostInsert insert_{offsets_};
    std::array<CCountingTestPattern, kChannels> patterns_;
    std::thread pacer_;
    std::atomic<bool> running_{false};
    std::atomic<bool> lockstep_{true};
    std::atomic<std::uint64_t> frames_{0};
    std::uint64_t time_ = 1'000'000;
};

TEST_F(HostInsertClientTest, TarnNegatesEveryFrameSurvivesAHostileHeaderAndItsDeathIsCounted) {
    client_ = platform::Process::Start(HOST_INSERT_CLIENT, {std::to_string(kFrameSize)});
    ASSERT_NE(client_, nullptr);
    ASSERT_EQ(platform::WaitOne(*ready_, 30s).status, platform::WaitStatus::Signaled);

    // Ten seconds of blocks, in step with the client: the pattern comes back negated at every
    // frame, nothing dropped.
    StartPacer();
    ASSERT_TRUE(WaitFrames(10 * kRate / kFrameSize));
    StopPacer();
    EXPECT_GE(LoadShared(insert_.Header()->switchCount), 40u);
    EXPECT_EQ(insert_.DropCount(), 0u);
    EXPECT_FALSE(insert_.ReadDropStatus(true));
    for (DWORD n = 0; n < kChannels; ++n) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(patterns_[n].Locked());
        EXPECT_EQ(patterns_[n].ErrorCount(), 0u);
        // Two blocks there and back.
        EXPECT_EQ(patterns_[n].Offset(), static_cast<LONG>(2 * kBlock));
    }

    // A hostile writer's header is acknowledged without harm and the exchange goes on.
    ASSERT_TRUE(WaitAcknowledged());
    HostInsertHeader& header = *insert_.Header();
    StoreShared(header.bufferIndex, 7, std::memory_order_relaxed);
    StoreShared(header.channelsAtRate, 1'000'000, std::memory_order_relaxed);
    StoreShared(header.channelStride, 0, std::memory_order_relaxed);
    StoreShared(header.switchCount, LoadShared(header.switchCount) + 1);
    auto bufferSwitch = platform::NamedEvent::Open(kHostInsertBufferSwitchEventName);
    ASSERT_NE(bufferSwitch, nullptr);
    bufferSwitch->Set();
    bufferSwitch.reset();
    ASSERT_TRUE(WaitAcknowledged());
    EXPECT_FALSE(client_->HasEnded());
    const DWORD switches = LoadShared(header.switchCount);
    StartPacer();
    ASSERT_TRUE(WaitFrames(4 * kBlock / kFrameSize));
    EXPECT_GE(LoadShared(header.switchCount), switches + 3);
    EXPECT_EQ(insert_.DropCount(), 0u);

    // Tarn's process dies: Vorak goes on, one frame after the other, and counts the drops.
    lockstep_ = false;
    ASSERT_TRUE(client_->Terminate(9));
    ASSERT_EQ(client_->Wait(30s), platform::WaitStatus::Signaled);
    ASSERT_TRUE(WaitFrames(4 * kBlock / kFrameSize));
    StopPacer();
    EXPECT_GE(insert_.DropCount(), 2u);
    EXPECT_EQ(LoadShared(header.dropCount), insert_.DropCount());
    EXPECT_TRUE(insert_.ReadDropStatus(true));
}

}  // namespace
}  // namespace host_insert_client_test
}  // namespace vorak
