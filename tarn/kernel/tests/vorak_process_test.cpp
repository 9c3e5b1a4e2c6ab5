// Vorak as Tarn drives it: the real program, started, served and stopped through the channel.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A host that can go away as a dead one does: without the exit command.
class TestHost : public CRtxFullDuplexController {
public:
    using CRtxFullDuplexController::CRtxFullDuplexController;
    void Detach() {
        EndServiceThread();
        CloseChannel();
        started_ = false;
    }
};

// A host in a process of its own that sends `command` and is killed before it takes the
// answer (or, with `diesWriting`, after claiming the mailbox and before its go). Returns once
// the process is gone.
void HostKilledMidExchange(LONG command, bool diesWriting = false) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto memory = platform::SharedMemory::Open(kControllerMemoryName);
        auto go = platform::NamedEvent::Open(kH2TGoEventName);
        if (!memory || !go || memory->Size() < sizeof(RtxControllerMemory)) _exit(3);
        auto& mailboxes = *static_cast<RtxControllerMemory*>(memory->Data());
        std::uint32_t number = 0;
        while ((number = TryClaimRequest(mailboxes)) == 0) std::this_thread::yield();
        auto& block = mailboxes.hostToTarget;
        block.type = command;
        block.subType = 0;
        SetArgumentWords(block, 0, 0, 0);
        block.result = E_FAIL;
        if (!diesWriting) {
            PublishRequest(mailboxes, number);
            go->Set();
        }
        raise(SIGKILL);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// One more host attaches to the running Vorak and stops it: it quits cleanly.
void StopThroughANewHost(platform::Process& vorak) {
    TestHost last(0);
    last.SetPeerCheck([&vorak] { return !vorak.HasEnded(); });
    ASSERT_TRUE(last.Start(false));
    EXPECT_EQ(last.Stop(), S_OK);
    ASSERT_EQ(vorak.Wait(10s), platform::WaitStatus::Signaled);
    EXPECT_EQ(vorak.ExitCode(), 0u);
}

using VorakProcessTest = testing::VorakFixture<TestHost>;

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

// A host died with a command in flight, then another attaches to the running Vorak (as a new
// Tarn does to stop an old engine): each of its exchanges gets its own answer, never the dead
// host's.
TEST_F(VorakProcessTest, AHostThatAttachesAfterAHostDiedMidExchangeGetsItsOwnAnswers) {
    struct Case {
        const char* what;
        bool answeredBeforeAttach;  // else Vorak is held still until the new host is there
    };
    const Case cases[] = {
        {"the dead host's answer is waiting", true},
        {"the dead host's command is still to be served", false},
    };
    struct Exchange {
        LONG command;
        LONG result;
    };
    const Exchange exchanges[] = {
        {12, RTX_E_UNKNOWN_MESSAGE},
        {RTX_MSG_CONTROLLER_INIT, E_INVALIDARG},  // an empty start record: no frame size
        {RTX_MSG_CONTROLLER_GET_DROP_STATUS, E_FAIL},
        {RTX_MSG_CONTROLLER_GET_RESERVED_MEMORY_ADDRESS, S_OK},
        {241, RTX_E_UNKNOWN_MESSAGE},
    };
    ASSERT_TRUE(Launch(false));
    host_.Detach();  // the first host goes without a word
    auto done = platform::NamedEvent::Open(kH2TDoneEventName);
    ASSERT_NE(done, nullptr);
    const auto vorakPid = static_cast<pid_t>(vorak_->Id());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.answeredBeforeAttach) {
            ASSERT_EQ(kill(vorakPid, SIGSTOP), 0);
            ASSERT_TRUE(WaitUntilStopped(vorakPid, 10s));
        }
        HostKilledMidExchange(RTX_MSG_CONTROLLER_GET_CORE_COUNT);
        if (c.answeredBeforeAttach) {
            // Seen here, then left set as the dead host left it.
            ASSERT_EQ(platform::WaitOne(*done, 10s).status, platform::WaitStatus::Signaled);
            done->Set();
        }
        TestHost next(0);
        next.SetExchangeTimeout(10s);
        next.SetPeerCheck([this] { return !vorak_->HasEnded(); });
        ASSERT_TRUE(next.Start(false));
        if (!c.answeredBeforeAttach) {
            ASSERT_EQ(kill(vorakPid, SIGCONT), 0);
        }
        for (const Exchange& e : exchanges) {
            DWORD word = 0xDEADBEEF;
            EXPECT_EQ(next.SendCommand(e.command, 0, nullptr, 0, &word, 4), e.result) << e.command;
            if (e.command == RTX_MSG_CONTROLLER_GET_RESERVED_MEMORY_ADDRESS) {
                EXPECT_EQ(word, 0u);
            }
        }
        next.Detach();
    }

    StopThroughANewHost(*vorak_);
}

// A host written from the channel's layout alone: the named block and events, the mailbox
// and the stamps' rules, nothing of Tarn's channel class (which also resets the done event).
class LayoutHost {
public:
    bool Attach() {
        memory_ = platform::SharedMemory::Open(kControllerMemoryName);
        go_ = platform::NamedEvent::Open(kH2TGoEventName);
        done_ = platform::NamedEvent::Open(kH2TDoneEventName);
        return memory_ && go_ && done_ && memory_->Size() >= sizeof(RtxControllerMemory);
    }
    // The result and the first payload word, or E_ABORT when no answer of ours came.
    std::pair<HRESULT, DWORD> Send(LONG command, std::chrono::milliseconds timeout) {
        auto& mailboxes = *static_cast<RtxControllerMemory*>(memory_->Data());
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::uint32_t number = 0;
        while ((number = TryClaimRequest(mailboxes)) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) return {E_ABORT, 0};
            std::this_thread::yield();
        }
        RtxCommandBlock& block = mailboxes.hostToTarget;
        block.type = command;
        block.subType = 0;
        SetArgumentWords(block, 0, 0, 0);
        block.result = E_FAIL;
        SetPayloadWord(block, 0, 0);
        PublishRequest(mailboxes, number);
        go_->Set();
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms || platform::WaitOne(*done_, left).status !=
                                   platform::WaitStatus::Signaled) {
                return {E_ABORT, 0};
            }
            if (IsAnswerTo(mailboxes, number)) return {block.result, PayloadWord(block, 0)};
        }
    }

private:
    std::unique_ptr<platform::SharedMemory> memory_;
    std::unique_ptr<platform::NamedEvent> go_;
    std::unique_ptr<platform::NamedEvent> done_;
};

// The dead host's answer (E_FAIL left in the mailbox, w0 the core count) is what a host that
// takes any done event would see first.
TEST_F(VorakProcessTest, AHostWrittenFromTheLayoutGetsItsOwnFirstAnswerAfterADeadHost) {
    enum class Dead { AnswerWaiting, CommandBeingServed, DiedWriting };
    struct Case {
        const char* what;
        Dead dead;
    };
    const Case cases[] = {
        {"the dead host's answer and done event are waiting", Dead::AnswerWaiting},
        {"the dead host's command is still to be served", Dead::CommandBeingServed},
        {"the dead host died while writing its command", Dead::DiedWriting},
    };
    ASSERT_TRUE(Launch(false));
    host_.Detach();
    auto done = platform::NamedEvent::Open(kH2TDoneEventName);
    ASSERT_NE(done, nullptr);
    const auto vorakPid = static_cast<pid_t>(vorak_->Id());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.dead == Dead::CommandBeingServed) {
            ASSERT_EQ(kill(vorakPid, SIGSTOP), 0);
            ASSERT_TRUE(WaitUntilStopped(vorakPid, 10s));
        }
        HostKilledMidExchange(RTX_MSG_CONTROLLER_GET_CORE_COUNT, c.dead == Dead::DiedWriting);
        if (c.dead == Dead::AnswerWaiting) {
            ASSERT_EQ(platform::WaitOne(*done, 10s).status, platform::WaitStatus::Signaled);
            done->Set();
        }
        LayoutHost next;
        ASSERT_TRUE(next.Attach());
        std::future<std::pair<HRESULT, DWORD>> first = std::async(std::launch::async, [&next] {
            return next.Send(12, 10s);
        });
        if (c.dead == Dead::CommandBeingServed) {
            // Its request is in place before the core goes on.
            EXPECT_EQ(first.wait_for(200ms), std::future_status::timeout);
            ASSERT_EQ(kill(vorakPid, SIGCONT), 0);
        }
        EXPECT_EQ(first.get(), std::make_pair(RTX_E_UNKNOWN_MESSAGE, DWORD{0}));
        const auto cores = next.Send(RTX_MSG_CONTROLLER_GET_CORE_COUNT, 10s);
        EXPECT_EQ(cores.first, S_OK);
        EXPECT_GT(cores.second, 0u);
        EXPECT_EQ(next.Send(RTX_MSG_CONTROLLER_GET_RESERVED_MEMORY_ADDRESS, 10s),
                  std::make_pair(HRESULT{S_OK}, DWORD{0}));
    }

    StopThroughANewHost(*vorak_);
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
