// The I/O devices manager paces the engine from simulated DSP cards: in a real Vorak driven
// over the command channel as the host drives it, and in this process for the commands that
// change the rate while periods run.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/devices/dspcard/dsp_card.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/process.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/sync/lock_counter.h"
#include "platform/sync/lock_free_allocations.h"
#include "vncommon/channel/io_devices_layout.h"
#include "vorak/command_table.h"
#include "vorak/io_devices_adapter.h"
#include "vorak/rtx_controller.h"
#include "vorak/tests/channel_host.h"

namespace vorak {
namespace {

using namespace std::chrono_literals;
using platform::devices::dspcard::DspCard;
using platform::devices::dspcard::DspCardClock;

constexpr std::uint32_t kFirstCard = 0x80000000;
constexpr DWORD kFrameSize = 64;
// One frame of 64 samples at 48 kHz.
constexpr auto kPeriod = std::chrono::nanoseconds(1'333'333);

class IODevicesProcessTest : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        for (std::uint32_t i = 0; i < 2; ++i) {
            cards_.push_back(DspCard::Create(
                kFirstCard + i * platform::devices::dspcard::kCardAddressStride, kFrameSize));
            ASSERT_NE(cards_.back(), nullptr);
        }
        SetWord(channel::kStartFrameSizeOffset, kFrameSize);
        SetWord(channel::kStartBoardTableOffset, 2);
        for (std::uint32_t i = 0; i < 2; ++i) {
            SetWord(channel::kStartBoardTableOffset + channel::BoardTableSize(i),
                    cards_[i]->Physical());
        }
        // Two DC inputs and outputs per board, the first board's monitor on.
        lives_.resize(channel::BoardLivesSize(2));
        const DWORD boards = 2;
        std::memcpy(lives_.data(), &boards, 4);
        for (std::uint32_t i = 0; i < 2; ++i) {
            channel::BoardLivesEntry entry{};
            entry.dcInputs = 2;
            entry.dcOutputs = 2;
            entry.monitors = i == 0 ? 2 : 0;
            entry.monitorEnabled = i == 0 ? 1 : 0;
            entry.inputFormat = entry.outputFormat = 4;
            std::memcpy(lives_.data() + channel::BoardLivesSize(i), &entry, sizeof entry);
        }
    }
    void TearDown() override {
        // A failed assertion leaves the engine running: it goes with the test.
        if (vorak_ && !vorak_->HasEnded() && vorak_->Terminate(1)) vorak_->Wait(10s);
        clock_.Stop();
        cards_.clear();
        IpcTest::TearDown();
    }
    void SetWord(std::size_t offset, DWORD value) { std::memcpy(record_ + offset, &value, 4); }
    // Waits until the engine has acknowledged `periods` periods of the first card.
    bool WaitAcknowledged(std::uint32_t periods, std::chrono::seconds timeout = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        const auto& info = cards_[0]->Info();
        while (platform::devices::dspcard::Load(info.acknowledgedFrameCounter) < periods) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

    std::unique_ptr<platform::Process> vorak_;
    std::vector<std::unique_ptr<DspCard>> cards_;
    DspCardClock clock_;
    BYTE record_[kRtxPayloadSize] = {};
    std::vector<BYTE> lives_;
};

TEST_F(IODevicesProcessTest, ARealVorakRunsAThousandPeriodsPacedByTwoCards) {
    auto ready = platform::NamedEvent::Create(kReadyEventName, platform::ResetMode::Auto, false);
    ASSERT_NE(ready, nullptr);
    test::ChannelHost host;
    ASSERT_TRUE(host.Start(true));
    vorak_ = platform::Process::Start(VORAK_BINARY);
    ASSERT_NE(vorak_, nullptr);
    ASSERT_EQ(platform::WaitOne(*ready, 10s).status, platform::WaitStatus::Signaled);

    // Boards above what the node holds are refused before anything runs.
    SetWord(channel::kStartBoardTableOffset, 17);
    EXPECT_EQ(host.SendCommand(RTX_MSG_CONTROLLER_INIT, 0, record_, sizeof record_),
              E_INVALIDARG);
    EXPECT_EQ(host.SendCommand(RTX_MSG_CONTROLLER_UNINIT), S_OK);
    SetWord(channel::kStartBoardTableOffset, 2);

    ASSERT_EQ(host.SendCommand(RTX_MSG_CONTROLLER_INIT, 0, record_, sizeof record_), S_OK);
    ASSERT_EQ(host.SendCommand(RTX_MSG_CONTROLLER_SET_BOARD_LIVES, 0, lives_.data(),
                               lives_.size()),
              S_OK);
    DWORD rate[2] = {48000, 0};
    ASSERT_EQ(host.SendCommand(RTX_MSG_CONTROLLER_SET_SAMPLING_RATE, 0, rate, sizeof rate), S_OK);
    DWORD count = 0;
    ASSERT_EQ(host.SendCommand(RTX_MSG_CONTROLLER_GET_LIVES_OUT_COUNT, 0, nullptr, 0, &count, 4),
              S_OK);
    EXPECT_EQ(count, 4u);
    ASSERT_EQ(host.SendCommand(RTX_MSG_CONTROLLER_GET_MONITORS_COUNT, 0, nullptr, 0, &count, 4),
              S_OK);
    EXPECT_EQ(count, 2u);
    BYTE info[channel::kIODevicesInfoRecordSize] = {};
    ASSERT_EQ(host.SendCommand(RTX_MSG_CONTROLLER_GET_IO_DEVICES_INFO, 0, nullptr, 0, info,
                               sizeof info),
              S_OK);
    EXPECT_EQ(info[0], 1);

    ASSERT_TRUE(clock_.Start({cards_[0].get(), cards_[1].get()}, kPeriod));
    ASSERT_TRUE(WaitAcknowledged(1000));
    // The first status query reports a loss.
    DWORD drops = 0;
    ASSERT_EQ(host.SendCommand(RTX_MSG_CONTROLLER_GET_DROP_STATUS, 0, nullptr, 0, &drops, 4),
              S_OK);
    EXPECT_EQ(drops & 1, 1u);
    // Three frames lost at once are shown too.
    const std::uint32_t before =
        platform::devices::dspcard::Load(cards_[0]->Info().frameCounter);
    cards_[0]->SkipPeriods(2);
    cards_[1]->SkipPeriods(2);
    ASSERT_TRUE(WaitAcknowledged(before + 10));
    ASSERT_EQ(host.SendCommand(RTX_MSG_CONTROLLER_GET_DROP_STATUS, 0, nullptr, 0, &drops, 4),
              S_OK);
    EXPECT_EQ(drops & 1, 1u);
    // The engine silences the outputs nobody writes: the cards see them active for two
    // periods, then none.
    EXPECT_EQ(cards_[0]->Info().activeOutputs, 0u);

    EXPECT_EQ(host.SendCommand(RTX_MSG_CONTROLLER_UNINIT), S_OK);
    EXPECT_EQ(host.Stop(), S_OK);
    ASSERT_EQ(vorak_->Wait(10s), platform::WaitStatus::Signaled);
    EXPECT_EQ(vorak_->ExitCode(), 0u);
}

TEST_F(IODevicesProcessTest, RateChangesWhilePeriodsRunWaitForThePeriodToEnd) {
    NativeAudioEngineOptions options;
    options.processorMask = 0b11;
    options.masterProcessor = 0;
    CRTXController controller(0, IODevicesFactory(), options);
    RtxCommandBlock block{};
    std::memcpy(block.payload, record_, sizeof record_);
    block.type = RTX_MSG_CONTROLLER_INIT;
    ASSERT_EQ(DispatchCommand(controller.Context(), block), S_OK);
    std::memcpy(block.payload, lives_.data(), lives_.size());
    block.type = RTX_MSG_CONTROLLER_SET_BOARD_LIVES;
    ASSERT_EQ(DispatchCommand(controller.Context(), block), S_OK);
    ASSERT_TRUE(clock_.Start({cards_[0].get(), cards_[1].get()}, kPeriod));
    ASSERT_TRUE(WaitAcknowledged(10));

    // 16/4 on the manager: 48 kHz and 96 kHz in turn, each under the engine's lock.
    for (int i = 0; i < 1000; ++i) {
        const DWORD input[2] = {i % 2 == 0 ? 512u : 64u, 4};
        block = RtxCommandBlock{};
        block.type = RTX_MSG_CONTROLLER_SEND_IO_DEVICE_IO_CONTROL;
        block.subType = (channel::CONDUVA_IOCONTROL_SAMPLING_RATE << 8) | channel::kSamplingRateSet;
        SetArgumentWords(block, channel::kIODeviceManager << 16, 500, sizeof input << 16);
        std::memcpy(block.payload, input, sizeof input);
        ASSERT_EQ(DispatchCommand(controller.Context(), block), S_OK) << i;
    }
    IRtxIODevicesManager* manager = controller.IODevicesManager();
    EXPECT_EQ(manager->GetSamplingRate(), 96000u);
    EXPECT_EQ(manager->GetFrameLength(), 128u);
    // At 96 kHz a 64-sample card period is half a frame: no period is signalled, and back at
    // 48 kHz they run again.
    const DWORD input[2] = {512, 4};
    std::memcpy(block.payload, input, sizeof input);
    ASSERT_EQ(DispatchCommand(controller.Context(), block), S_OK);
    const std::uint32_t now = cards_[0]->Info().acknowledgedFrameCounter;
    EXPECT_TRUE(WaitAcknowledged(now + 20));
    controller.Uninit();
}

// The real manager paces the master from the cards' node: a whole period, its wait for the
// frame included, takes no lock of any kind and allocates nothing on the master or the working
// threads.
TEST_F(IODevicesProcessTest, PeriodsPacedByTheRealManagerTakeNoLockAndAllocateNothing) {
    NativeAudioEngineOptions options;
    options.processorMask = 0b11;
    options.masterProcessor = 0;
    CRTXController controller(0, IODevicesFactory(), options);
    RtxCommandBlock block{};
    std::memcpy(block.payload, record_, sizeof record_);
    block.type = RTX_MSG_CONTROLLER_INIT;
    ASSERT_EQ(DispatchCommand(controller.Context(), block), S_OK);
    std::memcpy(block.payload, lives_.data(), lives_.size());
    block.type = RTX_MSG_CONTROLLER_SET_BOARD_LIVES;
    ASSERT_EQ(DispatchCommand(controller.Context(), block), S_OK);
    ASSERT_NE(controller.Engine(), nullptr);
    ASSERT_TRUE(clock_.Start({cards_[0].get(), cards_[1].get()}, kPeriod));
    // The master's start-up is behind it.
    ASSERT_TRUE(WaitAcknowledged(10));

    const CNativeAudioEngine& engine = *controller.Engine();
    const std::uint64_t periodsBefore = engine.Periods();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    const platform::testing::CountLocks count;
    const platform::testing::CountLockFreeAllocations allocations;
    while (engine.Periods() < periodsBefore + 200 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    const std::uint64_t locks = count.Count();
    const std::uint64_t allocated = allocations.Count();
    const std::uint64_t periods = engine.Periods() - periodsBefore;
    controller.Uninit();
    EXPECT_GE(periods, 200u);
    EXPECT_EQ(locks, 0u) << "a lock was taken on the master or a working thread";
    EXPECT_EQ(allocated, 0u) << "the master or a working thread allocated";
}

}  // namespace
}  // namespace vorak
