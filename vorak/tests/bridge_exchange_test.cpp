// Host insert and the VirtualASIO server exchanging blocks with a real second process. A pacer
// thread stands in for the engine's master thread: it runs one frame every 64 samples at
// 48 kHz by the monotonic clock and does the kernels' part, writing a known signal into every
// input channel and checking what comes back two blocks later.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "kivo/virtualasio/bridge_common.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/process.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "vorak/host_insert.h"
#include "vorak/virtualasio_server.h"

namespace vorak {
namespace {

using namespace std::chrono_literals;
using kivo::LoadShared;

constexpr DWORD kFrameSize = 64;
constexpr DWORD kRate = 48000;
constexpr DWORD kHostInsertChannelCount = 64;
constexpr DWORD kVirtualASIOChannelCount = 16;
// Blocks of 85 ms of audio; for VirtualASIO a whole half.
constexpr DWORD kHostInsertBlock = 4096;
constexpr DWORD kVirtualASIOBlock = 4096;
// Frames run at a quarter of real time: the exchange's rules are under test here, not how
// promptly a shared, sanitised test machine schedules the client (a 340 ms deadline per block).
constexpr auto kFramePeriod =
    std::chrono::nanoseconds(4 * 1'000'000'000LL * kFrameSize / kRate);

// The signals the engine sends: whole numbers, exact in a float, never 0.
float HostInsertSignal(DWORD channel, std::uint64_t time) {
    return static_cast<float>(1 + (channel * 7919 + time) % 1000003);
}
float VirtualASIOSignal(DWORD channel, std::uint64_t time) {
    return static_cast<float>(2 + (channel * 104729 + time * 3) % 999983);
}

// What one side of the exchange saw.
struct Seen {
    std::atomic<std::uint64_t> checked{0};    // returned samples compared with what was sent
    std::atomic<std::uint64_t> wrong{0};      // ... that differed
    std::atomic<std::uint64_t> silent{0};     // samples after a drop, expected silent
    std::atomic<std::uint64_t> notSilent{0};  // ... that were not
};

float* Samples(CoreAddress buffer, std::int32_t offset) {
    auto* base = static_cast<float*>(CoreAddressSpace().ToPointer(buffer, 4, 4));
    return base != nullptr ? base + offset : nullptr;
}

class BridgeExchangeTest : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        ready_ = platform::NamedEvent::Create(u"EVT_BridgeClient_Ready", platform::ResetMode::Auto,
                                              false);
        hold_ = platform::NamedEvent::Create(u"EVT_BridgeClient_Hold", platform::ResetMode::Manual,
                                             false);
        quit_ = platform::NamedEvent::Create(u"EVT_BridgeClient_Quit", platform::ResetMode::Manual,
                                             false);
        ASSERT_TRUE(ready_ && hold_ && quit_);
        ASSERT_EQ(insert_.Init(0, 0, kHostInsertChannelCount, kFrameSize), S_OK);
        ASSERT_EQ(server_.Init(kVirtualASIOChannelCount, kFrameSize, u"Exchange"), S_OK);
        insert_.SetSamplingRate(kRate, 0);
        server_.SetSamplingRate(kRate, 0);
        ASSERT_EQ(insert_.SetBufferSize(kHostInsertBlock), S_OK);
        ASSERT_EQ(server_.SetBufferSize(kVirtualASIOBlock), S_OK);
    }
    void TearDown() override {
        StopPacer();
        if (client_ && !client_->HasEnded()) {
            client_->Terminate(1);
            client_->Wait(10s);
        }
        insert_.Destroy();
        server_.Uninit();
        ready_.reset();
        hold_.reset();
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

    // While the client is meant to keep up, the pacer waits for its acknowledgements before a
    // frame: a stalled test machine must not count as the client's drop.
    bool ClientCaughtUp() const {
        return LoadShared(insert_.Header()->acknowledgeCount) ==
                   LoadShared(insert_.Header()->switchCount) &&
               LoadShared(server_.Header()->acknowledgeCount) ==
                   LoadShared(server_.Header()->switchCount);
    }
    void WaitForClient() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (running_ && !ClientCaughtUp() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
    }

    void Pace() {
        auto next = std::chrono::steady_clock::now();
        while (running_) {
            next += kFramePeriod;
            std::this_thread::sleep_until(next);
            if (lockstep_) WaitForClient();
            // After a stall go on from now rather than rush through the missed frames.
            const auto now = std::chrono::steady_clock::now();
            if (now - next > 20ms) next = now;
            insert_.ProcessFrame(time_);
            server_.ProcessFrame(time_);
            HostInsertKernels();
            VirtualASIOKernels();
            insert_.EndFrame();
            server_.EndFrame();
            time_ += kFrameSize;
            frames_.fetch_add(1);
        }
    }

    // Sends the signal and checks what the host returned: the negated signal of two blocks
    // before once the exchange has settled, silence once a block was lost.
    void HostInsertKernels() {
        const std::int32_t offset = offsets_[dsp::kOffsetHostInsert];
        const std::uint64_t latency = 2 * std::uint64_t{kHostInsertBlock};
        const bool settled =
            LoadShared(insert_.Header()->switchCount, std::memory_order_relaxed) >= 3;
        const bool dropped = insert_.DropCount() != 0;
        for (DWORD n = 0; n < kHostInsertChannelCount; ++n) {
            float* in = Samples(insert_.LiveIn(n)->buffer, offset);
            const float* out = Samples(insert_.LiveOut(n)->buffer, offset);
            ASSERT_NE(in, nullptr);
            ASSERT_NE(out, nullptr);
            for (DWORD i = 0; i < kFrameSize; ++i) {
                in[i] = HostInsertSignal(n, time_ + i);
                Check(hostInsert_, out[i], settled, dropped,
                      -HostInsertSignal(n, time_ + i - latency));
            }
            // As the kernels mark what they send and take back.
            const_cast<dsp::LiveEntry*>(insert_.LiveIn(n))->writtenFlag = 1;
            const_cast<dsp::LiveEntry*>(insert_.LiveOut(n))->readFlag = 1;
        }
    }

    void VirtualASIOKernels() {
        const std::int32_t offset = offsets_[dsp::kOffsetVirtualAsio];
        const std::uint64_t latency = 2 * std::uint64_t{kVirtualASIOBlock};
        const bool settled =
            LoadShared(server_.Header()->switchCount, std::memory_order_relaxed) >= 3;
        const bool dropped = server_.DropCount() != 0;
        for (DWORD n = 0; n < kVirtualASIOChannelCount; ++n) {
            dsp::LiveEntry* input = server_.LiveIn(n);
            dsp::LiveEntry* output = server_.LiveOut(n);
            float* in = Samples(input->buffer, offset);
            const float* out = Samples(output->buffer, offset);
            ASSERT_NE(in, nullptr);
            ASSERT_NE(out, nullptr);
            for (DWORD i = 0; i < kFrameSize; ++i) {
                in[i] = VirtualASIOSignal(n, time_ + i);
                Check(virtualAsio_, out[i], settled, dropped,
                      -VirtualASIOSignal(n, time_ + i - latency));
            }
            input->writtenFlag = 1;
            output->readFlag = 1;
        }
    }

    static void Check(Seen& seen, float got, bool settled, bool dropped, float expected) {
        if (dropped) {
            seen.silent.fetch_add(1, std::memory_order_relaxed);
            if (got != 0.0f) seen.notSilent.fetch_add(1, std::memory_order_relaxed);
        } else if (settled) {
            seen.checked.fetch_add(1, std::memory_order_relaxed);
            if (got != expected) seen.wrong.fetch_add(1, std::memory_order_relaxed);
        }
    }

    std::unique_ptr<platform::NamedEvent> ready_, hold_, quit_;
    std::unique_ptr<platform::Process> client_;
    // The kernel engine instance's offset table, which both publish into.
    std::array<std::int32_t, dsp::kOffsetTableSize> offsets_{};
    CRTXHostInsert insert_{offsets_};
    CRTXVNASIOBridgeEngineServer server_{offsets_};
    std::thread pacer_;
    std::atomic<bool> running_{false};
    std::atomic<bool> lockstep_{false};
    std::atomic<std::uint64_t> frames_{0};
    std::uint64_t time_ = 1'000'000;
    Seen hostInsert_;
    Seen virtualAsio_;
};

TEST_F(BridgeExchangeTest, ClientKeepsUpForTenSecondsThenItsDropsAreCountedAndReported) {
    client_ = platform::Process::Start(
        BRIDGE_CLIENT, {std::to_string(kHostInsertChannelCount), std::to_string(kFrameSize)});
    ASSERT_NE(client_, nullptr);
    ASSERT_EQ(platform::WaitOne(*ready_, 30s).status, platform::WaitStatus::Signaled);
    ASSERT_NE(LoadShared(server_.Header()->clientPresent), 0u);

    // Ten seconds of acknowledged blocks: every one exchanged, nothing lost.
    lockstep_ = true;
    StartPacer();
    ASSERT_TRUE(WaitFrames(10 * kRate / kFrameSize / 4));
    const DWORD hostInsertSwitches = LoadShared(insert_.Header()->switchCount);
    const DWORD virtualAsioSwitches = LoadShared(server_.Header()->switchCount);
    EXPECT_GE(hostInsertSwitches, 20u);
    EXPECT_GE(virtualAsioSwitches, 20u);
    EXPECT_EQ(LoadShared(insert_.Header()->dropCount), 0u);
    EXPECT_EQ(LoadShared(server_.Header()->dropCount), 0u);
    EXPECT_FALSE(insert_.ReadDropStatus(true));
    EXPECT_FALSE(server_.ReadDropStatus(true));
    EXPECT_GT(hostInsert_.checked.load(), 0u);
    EXPECT_GT(virtualAsio_.checked.load(), 0u);
    EXPECT_EQ(hostInsert_.wrong.load(), 0u);
    EXPECT_EQ(virtualAsio_.wrong.load(), 0u);

    // The client stays present but acknowledges nothing more: from the second block end on
    // every one is a drop, counted in the header and locally and reported once per read.
    StopPacer();
    lockstep_ = false;
    hold_->Set();
    StartPacer();
    constexpr DWORD kHeldBlocks = 12;
    ASSERT_TRUE(WaitFrames(kHeldBlocks * kHostInsertBlock / kFrameSize));
    StopPacer();
    const DWORD hostInsertDrops = insert_.DropCount();
    const DWORD virtualAsioDrops = server_.DropCount();
    EXPECT_GE(hostInsertDrops, kHeldBlocks - 3);
    EXPECT_GE(virtualAsioDrops, kHeldBlocks - 3);
    EXPECT_EQ(LoadShared(insert_.Header()->dropCount), hostInsertDrops);
    EXPECT_EQ(LoadShared(server_.Header()->dropCount), virtualAsioDrops);
    EXPECT_TRUE(insert_.ReadDropStatus(true));
    EXPECT_FALSE(insert_.ReadDropStatus(true));
    EXPECT_TRUE(server_.ReadDropStatus(true));
    EXPECT_FALSE(server_.ReadDropStatus(false));
    // Up to the first drop the returned blocks were still whole; after it, silence.
    EXPECT_EQ(hostInsert_.wrong.load(), 0u);
    EXPECT_EQ(virtualAsio_.wrong.load(), 0u);
    EXPECT_GT(hostInsert_.silent.load(), 0u);
    EXPECT_GT(virtualAsio_.silent.load(), 0u);
    EXPECT_EQ(hostInsert_.notSilent.load(), 0u);
    EXPECT_EQ(virtualAsio_.notSilent.load(), 0u);

    // Once the client has left, VirtualASIO no longer counts the blocks nobody takes; host
    // insert, whose host is always expected, does.
    quit_->Set();
    ASSERT_EQ(client_->Wait(30s), platform::WaitStatus::Signaled);
    EXPECT_EQ(client_->ExitCode(), 0u);
    EXPECT_EQ(LoadShared(server_.Header()->clientPresent), 0u);
    StartPacer();
    ASSERT_TRUE(WaitFrames(3 * kVirtualASIOBlock / kFrameSize));
    StopPacer();
    EXPECT_EQ(server_.DropCount(), virtualAsioDrops);
    EXPECT_FALSE(server_.ReadDropStatus(true));
    EXPECT_GT(insert_.DropCount(), hostInsertDrops);
    EXPECT_EQ(virtualAsio_.notSilent.load(), 0u);
}

}  // namespace
}  // namespace vorak
