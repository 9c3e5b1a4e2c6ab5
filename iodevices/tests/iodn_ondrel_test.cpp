#include "iodevices/iodn_ondrel.h"

#include <gtest/gtest.h>

#include "iodevices/tests/iodevices_fixture.h"
#include "platform/rtx/hardware.h"

namespace iodevices::test {
namespace {

using namespace platform::devices::dspcard;

TEST_F(IODevicesTest, TheNodeSignalsWhenEveryBoardHasAdvancedAndTheEngineIsDone) {
    MakeCards(2);
    ASSERT_EQ(Init(2), S_OK);
    Tick();
    EXPECT_TRUE(Signalled());
    // The engine has not finished: the period is lost, not signalled.
    Tick();
    EXPECT_FALSE(Signalled());
    EXPECT_TRUE(manager_->StatusLostFrame());
    FinishPeriod();

    // The second board one period behind: no signal until it catches up.
    cards_[1]->HoldBack(1);
    Tick();
    EXPECT_FALSE(Signalled());
    Tick();
    EXPECT_TRUE(Signalled());
    FinishPeriod();

    // A jump of three frames is told and counted.
    TakePrinted();
    cards_[0]->SkipPeriods(2);
    cards_[1]->SkipPeriods(2);
    Tick();
    EXPECT_NE(TakePrinted().find("CIODN_Ondrel::TimerHandler: we lost 3 frames\n"),
              std::string::npos);
    EXPECT_TRUE(Signalled());
    EXPECT_EQ(manager_->GetSampleTime(), cards_[0]->Info().GlobalSAC);
    FinishPeriod();
    manager_->EndOfFrames();
    EXPECT_EQ(cards_[1]->Info().acknowledgedFrameCounter, cards_[1]->Info().frameCounter);
}

// The engine acknowledges a period to the boards before it counts its wake as ended: a period
// that comes between is its next one, not a loss, and counts as under way once signalled.
TEST_F(IODevicesTest, APeriodAfterTheAcknowledgementIsTheEnginesNextEvenBeforeItsWakeEnds) {
    MakeCards(2);
    ASSERT_EQ(Init(2), S_OK);
    // Whether the next tick reported a loss: the status holds one until it is read.
    Tick();
    ASSERT_TRUE(Signalled());
    Node().EndOfFrames();  // acknowledged; the wake not yet counted
    EXPECT_FALSE(TickLost());
    EXPECT_TRUE(Signalled());
    manager_->SkipFrames();  // the first wake ends
    // The engine now works on the second period: the third is lost.
    EXPECT_TRUE(TickLost());
    EXPECT_FALSE(Signalled());
    FinishPeriod();
    Tick();
    EXPECT_TRUE(Signalled());
    // A board's acknowledgement that is not of the period signalled is no ending.
    Node().EndOfFrames();
    cards_[0]->Tick();
    cards_[1]->Tick();
    Node().EndOfFrames();  // acknowledges a period that was never signalled
    EXPECT_TRUE(TickLost());
    EXPECT_FALSE(Signalled());
}

// A card that moves on before the engine ends a period has that end acknowledge its next one;
// once signalled, that next period is under way until the engine ends it, although every board
// already holds its acknowledgement.
TEST_F(IODevicesTest, AnAcknowledgementMadeBeforeAPeriodWasSignalledDoesNotEndIt) {
    MakeCards(2);
    ASSERT_EQ(Init(2), S_OK);
    Tick();
    ASSERT_TRUE(Signalled());
    cards_[0]->Tick();
    cards_[1]->Tick();
    FinishPeriod();  // acknowledges the card's second period, not yet seen by the node
    Node().TimerHandler();
    ASSERT_TRUE(Signalled());
    std::int32_t offsets[27] = {};
    manager_->PrepareFrame(offsets, 0);
    const std::int32_t input = offsets[kKindDspCardInput];
    // The engine works on the second period: the third is lost, and the second's buffer half
    // stays the engine's.
    EXPECT_TRUE(TickLost());
    EXPECT_FALSE(Signalled());
    manager_->PrepareFrame(offsets, 0);
    EXPECT_EQ(offsets[kKindDspCardInput], input);
    FinishPeriod();
    Tick();
    EXPECT_TRUE(Signalled());
}

TEST_F(IODevicesTest, TheFrameOffsetsFollowTheCardsBufferHalf) {
    MakeCards(1);
    ASSERT_EQ(Init(1), S_OK);
    std::int32_t offsets[27] = {};
    for (int period = 0; period < 4; ++period) {
        Tick();
        ASSERT_TRUE(Signalled());
        manager_->PrepareFrame(offsets, 0);
        const bool second = cards_[0]->Info().dwDirectIOBufferIndex != 0;
        EXPECT_EQ(offsets[kKindDspCardInput], second ? 8192 : 0);
        EXPECT_EQ(offsets[kKindDspCardOutput], second ? 9216 : 0);
        EXPECT_EQ(offsets[kKindMonitor], second ? 9216 : 0);
        FinishPeriod();
    }
    manager_->PrepareFrame(offsets, 1);
    EXPECT_EQ(offsets[kKindDspCardInput] % 8192, 64);
}

TEST_F(IODevicesTest, BufferSizesThatAreNotOneFrameSignalNothing) {
    MakeCards(1, 128);
    ASSERT_EQ(Init(1), S_OK);
    Tick();
    EXPECT_FALSE(Signalled());
    EXPECT_NE(TakePrinted().find("dwNumberOfFrameToProcess > 1 = 2 no more supported"),
              std::string::npos);
    cards_[0]->SetChannelBufferSize(32);
    Tick();
    EXPECT_FALSE(Signalled());
    EXPECT_NE(TakePrinted().find("dwDirectIOChannelBufferSize = 32, m_dwFrameSize = 64"),
              std::string::npos);
}

TEST_F(IODevicesTest, BoardTablesTheNodeCannotHoldOrReachAreRefused) {
    MakeCards(2);
    // More boards than the table holds, or a table shorter than its count.
    {
        CIODevicesManager manager(environment_);
        auto table = BoardTable(17);
        EXPECT_EQ(manager.Init(table, {}, 64), E_INVALIDARG);
        table.resize(channel::BoardTableSize(1));
        const std::uint32_t two = 2;
        std::memcpy(table.data(), &two, 4);
        EXPECT_EQ(manager.Init(table, {}, 64), E_INVALIDARG);
    }
    // A board whose block cannot be mapped fails the start with nothing left mapped.
    cards_[1]->RefuseMapping(DspCard::Region::Info, true);
    EXPECT_EQ(Init(2), E_FAIL);
    EXPECT_TRUE(platform::rtx::MappedMemory().empty());
    cards_[1]->RefuseMapping(DspCard::Region::Info, false);
    // Its buffers likewise.
    cards_[1]->RefuseMapping(DspCard::Region::Outputs, true);
    EXPECT_EQ(Init(2), E_FAIL);
    manager_.reset();
    EXPECT_TRUE(platform::rtx::MappedMemory().empty());
    cards_[1]->RefuseMapping(DspCard::Region::Outputs, false);
    // Frame sizes the buffers cannot hold, and no node at all.
    EXPECT_EQ(Init(2, 0), E_INVALIDARG);
    EXPECT_EQ(Init(2, 65), E_INVALIDARG);
    EXPECT_EQ(Init(0), E_FAIL);
    EXPECT_NE(TakePrinted().find("Error: No device node found or no unit install on node.\n"),
              std::string::npos);
    ASSERT_EQ(Init(2), S_OK);
    manager_.reset();
    EXPECT_TRUE(platform::rtx::MappedMemory().empty());
}

TEST_F(IODevicesTest, BoardLivesLayOutTheChannelsInTheCardsBuffers) {
    MakeCards(2);
    ASSERT_EQ(Init(2), S_OK);
    // 130 inputs on the second board overflow the table: only the first board is laid out.
    ASSERT_EQ(manager_->SetBoardLives(BoardLives({Board(128, 2, true), Board(130, 3, false)})),
              S_OK);
    TakePrinted();
    ASSERT_EQ(manager_->SetupLives(), S_OK);
    EXPECT_NE(TakePrinted().find("number of OndrelDCLivesIn error\n"), std::string::npos);
    EXPECT_EQ(manager_->GetLivesInCount(), 128u);
    EXPECT_EQ(manager_->GetLivesOutCount(), 5u);
    EXPECT_EQ(manager_->GetMonitorsCount(), 2u);
    EXPECT_EQ(manager_->GetLivesInRouter(128), nullptr);
    EXPECT_NE(TakePrinted().find("GetLivesInRouter error; dwIndex = 128"), std::string::npos);

    // With the monitor on, DC output 0 starts two frames in; the monitors lead the buffer.
    // The node maps the cards' memory below 4 GiB, so an entry's core address is its pointer
    // here: a sample written through it lands in the card's buffer.
    std::uint32_t marker = 0x1000;
    const auto lands = [&](LiveEntry* entry, const std::uint32_t* expected) {
        auto* samples = reinterpret_cast<std::uint32_t*>(std::uintptr_t{entry->buffer});
        *samples = ++marker;
        return *expected == marker;
    };
    EXPECT_TRUE(lands(manager_->GetLivesOutRouter(0), cards_[0]->Outputs() + 2 * 64));
    EXPECT_TRUE(lands(manager_->GetLivesOutRouter(1), cards_[0]->Outputs() + 3 * 64));
    EXPECT_TRUE(lands(manager_->GetLivesOutRouter(2), cards_[1]->Outputs()));
    EXPECT_TRUE(lands(manager_->GetMonitorRouter(1), cards_[0]->Outputs() + 64));
    EXPECT_TRUE(lands(manager_->GetLivesInRouter(5), cards_[0]->Inputs() + 5 * 64));
    EXPECT_EQ(manager_->GetLivesOutRouter(4)->runningIndex, 4u);
    EXPECT_EQ(manager_->GetLivesOutRouter(4)->kind, kKindDspCardOutput);
    EXPECT_EQ(manager_->GetLivesInRouter(3)->source, 4u);

    // 17 boards, or a record shorter than its count, are refused.
    EXPECT_EQ(manager_->SetBoardLives(BoardLives(std::vector(17, Board(1, 1, false)))),
              E_INVALIDARG);
    EXPECT_EQ(manager_->SetBoardLives(BoardLives({Board(1, 1, false)}, 2)), E_INVALIDARG);
}

TEST_F(IODevicesTest, UnwrittenOutputsGetTwoPeriodsOfTheModesSilence) {
    MakeCards(1);
    ASSERT_EQ(Init(1), S_OK);
    ASSERT_EQ(manager_->SetBoardLives(BoardLives({Board(2, 3, true)})), S_OK);
    ASSERT_EQ(manager_->SetSamplingRate(44100, 3), S_OK);  // DSD128
    std::int32_t offsets[27] = {};
    std::uint32_t* out = cards_[0]->Outputs();
    const auto fill = [&](std::uint32_t value) {
        for (std::size_t i = 0; i < kOutputBufferSize / 4; ++i) out[i] = value;
    };
    struct Period {
        bool written;
        std::uint32_t expected;  // in DC output 1's frame afterwards
        std::uint32_t activeOutputs;
    };
    // Written, then silence for two periods, then left alone.
    const Period periods[] = {{true, 0xAAAAAAAA, 3}, {false, 0x55555555, 3},
                              {false, 0x55555555, 3}, {false, 0xAAAAAAAA, 1}};
    manager_->PrepareFrame(offsets, 0);
    for (const Period& period : periods) {
        fill(0xAAAAAAAA);
        manager_->ClearLivesInUsage(offsets);
        manager_->GetLivesOutRouter(0)->outputUsage = 1;
        if (period.written) {
            manager_->GetLivesOutRouter(1)->outputUsage = 1;
            manager_->GetLivesOutRouter(2)->outputUsage = 1;
        }
        manager_->CheckLivesOutUsage(offsets);
        EXPECT_EQ(out[2 * 64 + 64], period.expected);
        EXPECT_EQ(out[2 * 64 + 64 + 63], period.expected);
        EXPECT_EQ(cards_[0]->Info().activeOutputs, period.activeOutputs);
    }
    // Monitors never written fall silent too; PCM silence is zeros.
    EXPECT_EQ(cards_[0]->Info().activeMonitors, 0u);
    ASSERT_EQ(manager_->SetSamplingRate(48000, 0), S_OK);
    fill(0xAAAAAAAA);
    manager_->ClearLivesOutUsage();
    manager_->CheckLivesOutUsage(offsets);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[2 * 64], 0u);
    EXPECT_EQ(cards_[0]->Info().activeMonitors, 2u);
}

TEST_F(IODevicesTest, TheTimerPacesPeriodsFromTheCardsClock) {
    MakeCards(2);
    ASSERT_EQ(Init(2), S_OK);
    ASSERT_EQ(manager_->Start(), S_OK);
    DspCardClock clock;
    ASSERT_TRUE(clock.Start({cards_[0].get(), cards_[1].get()}, std::chrono::microseconds(1333)));
    ULONGLONG last = 0;
    for (int period = 0; period < 50; ++period) {
        DWORD frames = 0;
        ASSERT_EQ(manager_->WaitOnNextFrame(frames), S_OK);
        EXPECT_EQ(frames, 1u);
        const ULONGLONG time = manager_->GetSampleTime();
        EXPECT_GT(time, last);
        EXPECT_EQ(time % 64, 0u);
        last = time;
        manager_->EndOfFrames();
    }
    manager_->CancelWaitOnNextFrame();
    DWORD frames = 0;
    EXPECT_EQ(manager_->WaitOnNextFrame(frames), 1);
    EXPECT_EQ(manager_->Stop(), S_OK);
    clock.Stop();
}

}  // namespace
}  // namespace iodevices::test
