/*
 * Checks a simulated card from both ends: through its own object and through the physical
 * addresses a driver would map. The first test follows the addresses in the information block to
 * the two sample buffers and compares what each side writes. The second steps one card by hand
 * through ordinary periods and injected faults. The third lets a clock thread drive two cards and
 * compares their counters with the clock's own count.
 */
#include "platform/devices/dspcard/dsp_card.h"

#include <gtest/gtest.h>

#include "platform/core/hresult.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/rtx/hardware.h"

namespace platform::devices::dspcard {
namespace {

// The top bit is set, so the address stays positive in Map only because it is widened from an
// unsigned 32-bit value.
constexpr std::uint32_t kCard = 0x80000000;

class DspCardTest : public ipc_test::IpcTest {
protected:
    static void* Map(std::uint32_t physical, std::size_t length) {
        LARGE_INTEGER address{};
        address.QuadPart = physical;
        return platform::rtx::RtMapMemory(address, static_cast<ULONG>(length),
                                          platform::rtx::MmNonCached);
    }
};

TEST_F(DspCardTest, TheDriverReachesTheCardsMemoryThroughItsPhysicalAddresses) {
    auto card = DspCard::Create(kCard, 64);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(DspCard::Create(kCard, 64), nullptr);  // one card per address

    auto* info = static_cast<PlayRecInfo*>(Map(kCard, kPlayRecInfoSize));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->inputBufferPhysical, kCard + kInputBufferOffset);
    EXPECT_EQ(info->outputBufferPhysical, kCard + kOutputBufferOffset);
    EXPECT_EQ(info->dwDirectIOChannelBufferSize, 64u);
    auto* inputs = static_cast<std::uint32_t*>(Map(info->inputBufferPhysical, kInputBufferSize));
    auto* outputs =
        static_cast<std::uint32_t*>(Map(info->outputBufferPhysical, kOutputBufferSize));
    ASSERT_NE(inputs, nullptr);
    ASSERT_NE(outputs, nullptr);
    // The first sample of the second half, byte 32768, shows that the mapping reaches past the
    // first half and that the card's writes appear in it.
    card->Inputs()[kInputHalfSamples] = 0x1234;
    EXPECT_EQ(inputs[kInputHalfSamples], 0x1234u);
    outputs[5] = 0x55555555;
    EXPECT_EQ(card->Outputs()[5], 0x55555555u);

    // A refused region fails the mapping, as hardware out of reach would.
    card->RefuseMapping(DspCard::Region::Outputs, true);
    // Only new mappings are refused here; the pointers obtained earlier are still held and are
    // unmapped at the end.
    EXPECT_EQ(Map(info->outputBufferPhysical, kOutputBufferSize), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    card->RefuseMapping(DspCard::Region::Outputs, false);

    for (void* mapped : {static_cast<void*>(info), static_cast<void*>(inputs),
                         static_cast<void*>(outputs)}) {
        EXPECT_TRUE(platform::rtx::RtUnmapMemory(mapped));
    }
}

TEST_F(DspCardTest, EachTickAdvancesTheCountersAndTheHalfAndFaultsBendThem) {
    auto card = DspCard::Create(kCard, 32);
    ASSERT_NE(card, nullptr);
    const PlayRecInfo& info = card->Info();
    struct Step {
        const char* what;
        // A plain function pointer, so the rows can use only lambdas without captures; it runs
        // just before the row's tick.
        void (*fault)(DspCard&);
        std::uint32_t frameCounter;
        std::uint64_t sac;
        std::uint32_t half;
        std::uint32_t bufferSize;
    };
    // One card passes through all the rows, so each expects what the earlier ones left. Skipping 2
    // periods and ticking once moves the counter from 2 to 5, and 5 * 32 = 160 samples. Two held
    // ticks change nothing, then the third shows all three: 8 periods, 256 samples. The last adds
    // 64 samples, giving 320. The half is 1 after an odd count and 0 after an even one.
    const Step steps[] = {
        {"a period", nullptr, 1, 32, 1, 32},
        {"another", nullptr, 2, 64, 0, 32},
        {"three lost", [](DspCard& c) { c.SkipPeriods(2); }, 5, 160, 1, 32},
        {"held", [](DspCard& c) { c.HoldBack(2); }, 5, 160, 1, 32},
        {"still held", nullptr, 5, 160, 1, 32},
        {"caught up", nullptr, 8, 256, 0, 32},
        {"buffer size changed", [](DspCard& c) { c.SetChannelBufferSize(64); }, 9, 320, 1, 64},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.fault != nullptr) step.fault(*card);
        card->Tick();
        EXPECT_EQ(info.frameCounter, step.frameCounter);
        EXPECT_EQ(info.GlobalSAC, step.sac);
        EXPECT_EQ(info.dwDirectIOBufferIndex, step.half);
        EXPECT_EQ(info.dwDirectIOChannelBufferSize, step.bufferSize);
    }
}

TEST_F(DspCardTest, TheClockTicksEveryCardOnceAPeriod) {
    auto first = DspCard::Create(kCard, 16);
    auto second = DspCard::Create(kCard + kCardAddressStride, 16);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    DspCardClock clock;
    ASSERT_TRUE(clock.Start({first.get(), second.get()}, std::chrono::microseconds(200)));
    EXPECT_FALSE(clock.Start({first.get()}, std::chrono::microseconds(200)));
    while (clock.Ticks() < 20) std::this_thread::yield();
    clock.Stop();
    // Read after Stop, so the count no longer moves while it is compared with the cards.
    const std::uint64_t ticks = clock.Ticks();
    EXPECT_EQ(first->Info().frameCounter, ticks);
    EXPECT_EQ(second->Info().frameCounter, ticks);
    EXPECT_EQ(second->Info().GlobalSAC, ticks * 16);
}

}  // namespace
}  // namespace platform::devices::dspcard
