// Vorak as Tarn drives it: the real program, started, served and stopped through the channel.

#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <vector>

#include "platform/ipc/named_event.h"
#include "platform/ipc/process.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "tarn/kernel/rtx_full_duplex_controller.h"
#include "vorak/rtx_command_block.h"
#include "vorak/vorak_main.h"

namespace vorak {
namespace {

using namespace std::chrono_literals;
using tarn::kernel::CRtxFullDuplexController;

class VorakProcessTest : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        ready_ = platform::NamedEvent::Create(kReadyEventName, platform::ResetMode::Auto, false);
        ASSERT_NE(ready_, nullptr);
        host_.SetAllocatorSize(4u << 20);
        host_.SetExchangeTimeout(10s);
    }
    void TearDown() override {
        if (vorak_ && !vorak_->HasEnded()) {
            vorak_->Terminate(1);
            vorak_->Wait(10s);
        }
        host_.Stop();
        ready_.reset();
        IpcTest::TearDown();
    }

    // Starts Vorak as the launcher does and waits until it says it is ready.
    bool Launch(bool withAllocator) {
        if (!host_.Start(withAllocator)) return false;
        vorak_ = platform::Process::Start(VORAK_BINARY);
        if (!vorak_) return false;
        host_.SetPeerCheck([this] { return !vorak_->HasEnded(); });
        return platform::WaitOne(*ready_, 10s).status == platform::WaitStatus::Signaled;
    }

    std::unique_ptr<platform::NamedEvent> ready_;
    CRtxFullDuplexController host_{0};
    std::unique_ptr<platform::Process> vorak_;
};

TEST_F(VorakProcessTest, StartsServesAndStopsOnTheExitCommand) {
    ASSERT_TRUE(Launch(true));

    DWORD address = 0;
    ASSERT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_GET_ALLOCATOR_ADDRESS, 0, nullptr, 0, &address, 4),
              S_OK);
    EXPECT_NE(address, 0u);
    EXPECT_EQ(address % 4, 0u);

    EXPECT_EQ(host_.SendCommand(12), RTX_E_UNKNOWN_MESSAGE);
    EXPECT_EQ(host_.SendCommand(241), RTX_E_UNKNOWN_MESSAGE);

    // A full payload passes both ways; one byte more never reaches the mailbox.
    std::vector<BYTE> payload(kRtxPayloadSize + 1, 0x11);
    std::vector<BYTE> answer(kRtxPayloadSize + 1, 0);
    EXPECT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_SYNC_SAMPLING_RATE, 0, payload.data(),
                                kRtxPayloadSize, answer.data(), kRtxPayloadSize),
              S_OK);
    EXPECT_EQ(answer[kRtxPayloadSize - 1], 0x11);
    EXPECT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_SYNC_SAMPLING_RATE, 0, payload.data(),
                                kRtxPayloadSize + 1, nullptr, 0),
              -1);
    EXPECT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_SYNC_SAMPLING_RATE, 0, nullptr, 0,
                                answer.data(), kRtxPayloadSize + 1),
              -1);
    // The engine start goes no further than what is built: no I/O devices manager yet.
    EXPECT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_INIT), E_NOTIMPL);
    // Without the engine the engine's commands are refused.
    EXPECT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_GET_DROP_STATUS), E_FAIL);

    EXPECT_EQ(host_.Stop(), S_OK);  // the exit command, the quit request, the died event
    ASSERT_EQ(vorak_->Wait(10s), platform::WaitStatus::Signaled);
    EXPECT_EQ(vorak_->ExitCode(), 0u);
}

TEST_F(VorakProcessTest, WithoutTheAllocatorTheAllocatorAddressIsZero) {
    ASSERT_TRUE(Launch(false));
    DWORD address = 0xFFFFFFFF;
    ASSERT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_GET_ALLOCATOR_ADDRESS, 0, nullptr, 0, &address, 4),
              S_OK);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(host_.Stop(), S_OK);
    ASSERT_EQ(vorak_->Wait(10s), platform::WaitStatus::Signaled);
    EXPECT_EQ(vorak_->ExitCode(), 0u);
}

TEST_F(VorakProcessTest, AVorakKilledMidExchangeGivesTheHostAnErrorNotAHang) {
    ASSERT_TRUE(Launch(true));
    // Held still, Vorak cannot answer: the exchange is under way when it dies.
    ASSERT_EQ(kill(static_cast<pid_t>(vorak_->Id()), SIGSTOP), 0);
    auto exchange = std::async(std::launch::async, [this] {
        return host_.SendCommand(RTX_MSG_CONTROLLER_GET_RESERVED_MEMORY_ADDRESS);
    });
    EXPECT_EQ(exchange.wait_for(300ms), std::future_status::timeout);
    // The waiting exchange owns the process object now (its peer check); kill by id.
    ASSERT_EQ(kill(static_cast<pid_t>(vorak_->Id()), SIGKILL), 0);
    ASSERT_EQ(exchange.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(exchange.get(), tarn::kernel::RTX_E_PEER_GONE);
    EXPECT_EQ(host_.SendCommand(11), tarn::kernel::RTX_E_PEER_GONE);
    EXPECT_EQ(host_.Stop(), tarn::kernel::RTX_E_PEER_GONE);
}

TEST_F(VorakProcessTest, AVorakThatCannotServeLeavesWithAnErrorAndNeverSaysReady) {
    // The channel's name is taken by an object of another kind.
    auto squatter = platform::NamedEvent::Create(kControllerMemoryName, platform::ResetMode::Auto, false);
    ASSERT_NE(squatter, nullptr);
    vorak_ = platform::Process::Start(VORAK_BINARY);
    ASSERT_NE(vorak_, nullptr);
    ASSERT_EQ(vorak_->Wait(10s), platform::WaitStatus::Signaled);
    EXPECT_EQ(vorak_->ExitCode(), static_cast<DWORD>(kExitControllerFailed));
    EXPECT_EQ(platform::WaitOne(*ready_, 0ms).status, platform::WaitStatus::Timeout);
}

}  // namespace
}  // namespace vorak
