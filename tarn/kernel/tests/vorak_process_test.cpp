// Vorak as Tarn drives it: the real program, started, served and stopped through the channel.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/named_event.h"
#include "platform/ipc/process.h"
#include "platform/ipc/shared_memory.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "tarn/kernel/rtx_full_duplex_controller.h"
#include "tarn/kernel/tests/vorak_fixture.h"
#include "vncommon/channel/event_logger_layout.h"
#include "vncommon/channel/rtx_command_block.h"

namespace tarn::kernel {
namespace {

using namespace std::chrono_literals;
using namespace ::channel;

// True once every thread of `pid` has stopped: a stop signal reaches the threads of a busy
// machine some time after kill() returns.
bool WaitUntilStopped(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    do {
        bool all = true;
        for (const auto& task : std::filesystem::directory_iterator(tasks)) {
            std::ifstream stat(task.path() / "stat");
            std::string line;
            std::getline(stat, line);
            // The state follows the parenthesised command name.
            const auto close = line.rfind(')');
            if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'T') {
                all = false;
                break;
            }
        }
        if (all) return true;
        std::this_thread::sleep_for(1ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

using VorakProcessTest = testing::VorakFixture<CRtxFullDuplexController>;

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
    // An empty start record names no frame size the devices can run with.
    EXPECT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_INIT), E_INVALIDARG);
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

TEST_F(VorakProcessTest, TheUserEventLogShowsEveryCommandToTheHost) {
    // The host's reader makes the block before it asks Vorak to log.
    constexpr DWORD kCapacity = 64;
    auto block =
        platform::SharedMemory::Create(kEventLoggerMemoryName, EventLoggerMemorySize(kCapacity));
    ASSERT_NE(block, nullptr);
    auto& header = *static_cast<VNEventLoggerHeader*>(block->Data());
    header.capacity = kCapacity;
    ASSERT_TRUE(Launch(true));

    const BYTE on = 1;
    ASSERT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_ENABLE_USER_EVENT_LOG, 0, &on, 1), S_OK);
    // The host starts its log.
    StoreLoggerWord(header.count, 0);
    StoreLoggerWord(header.bufferFull, 0);
    StoreLoggerWord(header.running, 1);

    DWORD answer = 0;
    ASSERT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_GET_CORE_COUNT, 0, nullptr, 0, &answer, 4),
              S_OK);
    EXPECT_GT(answer, 0u);
    const LONG event[4] = {7, 1, 0x23, 99};  // id, start, descriptor, value
    ASSERT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_LOG_EVENT, 0, event, sizeof event), S_OK);
    const LONG value[4] = {900, 0, 0, -5};  // id, -, -, value
    ASSERT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_LOG_EVENT_VALUE, 0, value, sizeof value), S_OK);
    // No playback engine before the engine start: refused, but logged like any command.
    EXPECT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_PLAYBACK_MSG, 3), E_FAIL);
    StoreLoggerWord(header.running, 0);
    EXPECT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_GET_RESERVED_MEMORY_ADDRESS), S_OK);

    const DWORD count = ReadableEventRecords(header, block->Size());
    std::vector<VNEventRecord> records(count);
    std::memcpy(records.data(), static_cast<BYTE*>(block->Data()) + kEventLoggerRecordsOffset,
                count * sizeof(VNEventRecord));
    struct Expected {
        LONG id;
        BYTE kind;
        BYTE start;
        DWORD value;
    };
    const Expected expected[] = {
        {50, 0, 1, RTX_MSG_CONTROLLER_GET_CORE_COUNT << 16},
        {50, 0, 0, 0},
        {50, 0, 1, RTX_MSG_CONTROLLER_LOG_EVENT << 16},
        {7, 0, 1, 99},
        {50, 0, 0, 0},
        {50, 0, 1, RTX_MSG_CONTROLLER_LOG_EVENT_VALUE << 16},
        {900, 1, 0, static_cast<DWORD>(-5)},
        {50, 0, 0, 0},
        {50, 0, 1, RTX_MSG_CONTROLLER_PLAYBACK_MSG << 16 | 3},
        {50, 0, 0, 0},
    };
    ASSERT_EQ(records.size(), std::size(expected));
    double previous = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const VNEventRecord& r = records[i];
        EXPECT_EQ(r.id, expected[i].id);
        EXPECT_EQ(r.kind, expected[i].kind);
        if (r.kind == kEventRecordEvent) {
            EXPECT_EQ(r.start, expected[i].start);
        }
        EXPECT_EQ(r.value, expected[i].value);
        const double time = r.time;
        EXPECT_GE(time, previous);
        previous = time;
    }
    EXPECT_EQ(records[3].descriptor, 3);
    EXPECT_EQ(header.bufferFull, 0u);

    EXPECT_EQ(host_.Stop(), S_OK);
    ASSERT_EQ(vorak_->Wait(10s), platform::WaitStatus::Signaled);
    EXPECT_EQ(vorak_->ExitCode(), 0u);
}

TEST_F(VorakProcessTest, AVorakKilledMidExchangeGivesTheHostAnErrorNotAHang) {
    ASSERT_TRUE(Launch(true));
    // Held still, Vorak cannot answer: the exchange is under way when it dies.
    ASSERT_EQ(kill(static_cast<pid_t>(vorak_->Id()), SIGSTOP), 0);
    ASSERT_TRUE(WaitUntilStopped(static_cast<pid_t>(vorak_->Id()), 10s));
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
}  // namespace tarn::kernel
