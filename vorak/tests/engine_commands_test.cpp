/*
 * Sends command blocks through DispatchCommand to a controller and checks the result, the answer
 * left in the payload and the effect on the engine or the fake devices manager. The fixture begins
 * with a controller that has no engine, which is enough for the refusals and the kernel entry
 * points. StartController swaps in one with processor options and starts it by command, as the
 * remaining test needs. That test is one long sequence on a single running engine, so its steps
 * depend on the state left by earlier ones, down to the final stop.
 */
#include "vorak/engine_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "vorak/command_table.h"
#include "vorak/rtx_controller.h"
#include "vorak/tests/engine_fixture.h"

namespace vorak {
namespace {

using test::FakeIODevicesFactory;
using test::FakeIODevicesLog;
using test::FakeIODevicesManager;
using test::HostKernel;

class EngineCommandsTest : public test::EngineTest {
protected:
    // The controller goes first, while the console sink and the device log it reports to are still
    // in place.
    void TearDown() override {
        controller_.reset();
        EngineTest::TearDown();
    }

    // Overwrites only the leading payload words it is given and leaves the rest from earlier
    // commands. StartController and the board lives step rely on this to fill the payload by hand
    // before sending.
    HRESULT Send(LONG type, std::initializer_list<DWORD> words = {}) {
        block_.type = type;
        std::size_t i = 0;
        for (DWORD w : words) SetPayloadWord(block_, i++, w);
        block_.result = S_OK;
        return DispatchCommand(controller_->Context(), block_);
    }
    DWORD W0() const { return PayloadWord(block_, 0); }
    void StartController() {
        NativeAudioEngineOptions options;
        options.processorMask = 0b11;
        options.masterProcessor = 0;
        controller_ = std::make_unique<CRTXController>(0, FakeIODevicesFactory(log_), options);
        const DWORD frameSize = 32;
        // The start command reads the frame size from byte 56, which is the 4-byte word 14. Send
        // is then called without words, so it stays there.
        std::memcpy(block_.payload + 56, &frameSize, 4);
        ASSERT_EQ(Send(RTX_MSG_CONTROLLER_INIT), S_OK);
        ASSERT_NE(controller_->Engine(), nullptr);
    }

    std::unique_ptr<CRTXController> controller_ =
        std::make_unique<CRTXController>(0, FakeIODevicesFactory(log_));
    RtxCommandBlock block_{};
};

TEST_F(EngineCommandsTest, WithoutTheEngineItsCommandsAreRefusedOrLeftAsSent) {
    struct Case {
        LONG type;
        HRESULT result;
        DWORD answer;
    };
    // A recognisable word shows whether a handler wrote an answer: it must come back unchanged,
    // even from the commands that return S_OK without an engine.
    constexpr DWORD kSent = 0x1234;
    const Case cases[] = {
        {RTX_MSG_CONTROLLER_GET_DROP_STATUS, E_FAIL, kSent},
        {RTX_MSG_CONTROLLER_SET_BOARD_LIVES, E_FAIL, kSent},
        {RTX_MSG_CONTROLLER_SET_SAMPLING_RATE, E_FAIL, kSent},
        {RTX_MSG_CONTROLLER_ADD_KERNEL, E_FAIL, kSent},
        {RTX_MSG_CONTROLLER_DEL_KERNEL, E_FAIL, kSent},
        {RTX_MSG_CONTROLLER_CHANGE_KERNEL_PRIORITY, E_FAIL, kSent},
        {RTX_MSG_CONTROLLER_ADD_EFFECT, E_FAIL, kSent},
        {RTX_MSG_CONTROLLER_DEL_EFFECT, E_FAIL, kSent},
        {RTX_MSG_CONTROLLER_CHANGE_EFFECT_PRIORITY, E_FAIL, kSent},
        {RTX_MSG_CONTROLLER_GET_INTERNAL_BUSES_COUNT, S_OK, kSent},
        {RTX_MSG_CONTROLLER_GET_INTERNAL_BUS, S_OK, kSent},
        {RTXMSG_CONTROLLER_SETVUMODE, S_OK, kSent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(Send(c.type, {kSent}), c.result);
        EXPECT_EQ(W0(), c.answer);
    }
    EXPECT_NE(console_.find("RTXMSG_CONTROLLER_SETVUMODE error\n"), std::string::npos);
}

TEST_F(EngineCommandsTest, KernelEntryPointsAnswerTheirKindsOnly) {
    // An unknown kind still returns S_OK, so a caller can notice it only by finding its own word
    // unchanged.
    for (DWORD kind : {3u, 14u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Send(RTX_MSG_CONTROLLER_GET_KERNEL_ENTRY_POINT, {kind}), S_OK);
        EXPECT_EQ(W0(), kind) << "left as sent";
    }
    DWORD word = 0;
    ASSERT_TRUE(dsp::GetKernelEntryPoint(5, &word));
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_GET_KERNEL_ENTRY_POINT, {5}), S_OK);
    EXPECT_EQ(W0(), word);
}

TEST_F(EngineCommandsTest, TheStartedEngineServesItsCommands) {
    StartController();

    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_GET_INTERNAL_BUSES_COUNT, {0}), S_OK);
    EXPECT_EQ(W0(), 384u);
    // The first and the last of the 384 entries. The answer is an address in the core address
    // space, not a pointer, and has to be translated before use.
    for (DWORD index : {0u, 383u}) {
        ASSERT_EQ(Send(RTX_MSG_CONTROLLER_GET_INTERNAL_BUS, {index}), S_OK);
        const auto* live = static_cast<const dsp::LiveEntry*>(CoreAddressSpace().ToPointer(W0(), 28, 4));
        ASSERT_NE(live, nullptr);
        EXPECT_EQ(live->runningIndex, index);
        EXPECT_EQ(live->offsetIndex, dsp::kOffsetInternalBus);
    }
    // No address past the table is handed out.
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_GET_INTERNAL_BUS, {384}), E_INVALIDARG);
    // The refused index is cleared from the answer, so 384 cannot be mistaken for an address.
    EXPECT_EQ(W0(), 0u);

    // Periods are paced by the wall clock, so a period may already have dropped on a busy
    // machine: hold the engine, take whatever is pending, then drop one on purpose.
    auto* devices = static_cast<FakeIODevicesManager*>(controller_->IODevicesManager());
    devices->HoldAfter(0);
    ASSERT_TRUE(devices->WaitHeld());
    // The 0xFF sent has bits above the lowest two, so the check below also fails if the word is
    // merely left as sent. Either of the low bits may be set by a drop that was already pending.
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_GET_DROP_STATUS, {0xFF}), S_OK);
    EXPECT_EQ(W0() & ~3u, 0u) << "no VirtualASIO server was asked for";
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_GET_DROP_STATUS, {0xFF}), S_OK);
    EXPECT_EQ(W0(), 0u) << "the read acknowledged the drop";
    devices->SetDropped();
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_GET_DROP_STATUS, {0xFF}), S_OK);
    EXPECT_EQ(W0(), 1u);
    // Releases the held engine with far more periods than the rest of the test can use up.
    devices->Allow(UINT64_MAX / 4);

    // The mode is byte 0 of w1; the others are not.
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_SET_SAMPLING_RATE, {96000, 0xABCD0100}), S_OK);
    EXPECT_EQ(controller_->IODevicesManager()->GetSamplingRate(), 96000u);
    EXPECT_EQ(controller_->IODevicesManager()->GetAudioMode(), 0u);

    // Marking both ends of the payload, together with the size check, shows that the whole of it
    // reaches the manager.
    block_.payload[0] = 9;
    block_.payload[kRtxPayloadSize - 1] = 7;
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_SET_BOARD_LIVES), S_OK);
    ASSERT_EQ(log_.boardLives.size(), kRtxPayloadSize);
    EXPECT_EQ(log_.boardLives.back(), 7);

    EXPECT_EQ(Send(RTXMSG_CONTROLLER_SETVUMODE, {2}), S_OK);
    EXPECT_EQ(controller_->Engine()->Instance()->vuMode, 2u);
    // A refused mode must leave the earlier one in force, hence the second look at the value 2.
    EXPECT_EQ(Send(RTXMSG_CONTROLLER_SETVUMODE, {3}), E_INVALIDARG);
    EXPECT_EQ(controller_->Engine()->Instance()->vuMode, 2u);

    HostKernel kernel(host_, dsp::kStageMixer, 2, 2);
    const std::uint32_t effect = host_.Allocate(sizeof(dsp::ModuleRecord));
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_ADD_KERNEL, {kernel.address, 4}), S_OK);
    // Adding a kernel twice fails with E_FAIL, whereas deleting one that is no longer listed gives
    // E_INVALIDARG.
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_ADD_KERNEL, {kernel.address, 4}), E_FAIL);
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_CHANGE_KERNEL_PRIORITY, {kernel.address, 2}), S_OK);
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_ADD_EFFECT, {kernel.address, effect, 1, 16384}), S_OK);
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_CHANGE_EFFECT_PRIORITY, {kernel.address, effect, 1, 3}), S_OK);
    // The effect was added with 1 as its third word. Deleting it with 0 finds no match although
    // both addresses are right, and the effect stays for the next delete to remove.
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_DEL_EFFECT, {kernel.address, effect, 0}), E_INVALIDARG);
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_DEL_EFFECT, {kernel.address, effect, 1}), S_OK);
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_DEL_KERNEL, {kernel.address}), S_OK);
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_DEL_KERNEL, {kernel.address}), E_INVALIDARG);

    // The stop command takes the engine down before the manager.
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_UNINIT), S_OK);
    EXPECT_EQ(controller_->Engine(), nullptr);
    EXPECT_EQ(log_.calls.back(), "destroyed");
}

}  // namespace
}  // namespace vorak
