// The controller and Tarn's end of the channel together in one process, over the real named
// objects.

#include "vorak/rtx_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ipc/named_event.h"
#include "platform/ipc/shared_memory.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/rtx/console.h"
#include "platform/rtx/objects.h"
#include "vorak/tests/channel_host.h"
#include "vorak/tests/fake_io_devices_manager.h"

namespace vorak {
namespace {

using namespace std::chrono_literals;

class ControllerTest : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        previousSink_ = platform::rtx::SetConsoleSink([this](std::string_view text) {
            std::lock_guard lock(consoleLock_);
            console_ += std::string(text);
        });
        host_.SetAllocatorSize(1u << 20);
        host_.SetExchangeTimeout(5s);
    }
    void TearDown() override {
        vorak_.reset();
        platform::rtx::SetConsoleSink(previousSink_);
        IpcTest::TearDown();
    }
    // What Vorak's entry does once the controller thread has ended.
    void FinishLikeTheEntry() {
        ASSERT_TRUE(vorak_->WaitForTermination(10s));
        vorak_->Stop();
        auto died = platform::rtx::RtOpenEventW(0x100000, FALSE, kDiedEventName);
        ASSERT_NE(died, nullptr);
        platform::rtx::RtSetEvent(died.get());
    }
    std::string Console() {
        std::lock_guard lock(consoleLock_);
        return console_;
    }

    test::FakeIODevicesLog log_;
    test::ChannelHost host_;
    std::unique_ptr<CRTXController> vorak_ =
        std::make_unique<CRTXController>(0, test::FakeIODevicesFactory(log_));
    std::mutex consoleLock_;
    std::string console_;
    platform::rtx::ConsoleSink previousSink_;
};

TEST_F(ControllerTest, ServesTheHostAndEndsOnTheExitCommand) {
    ASSERT_TRUE(host_.Start(true));
    // Whatever the mailboxes held before, Vorak starts from empty ones.
    auto view = platform::SharedMemory::Open(kControllerMemoryName);
    ASSERT_NE(view, nullptr);
    std::memset(view->Data(), 0x5A, sizeof(RtxControllerMemory));
    ASSERT_TRUE(vorak_->Start(true));
    const auto* bytes = static_cast<const BYTE*>(view->Data());
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(RtxControllerMemory), [](BYTE b) { return b == 0; }));

    // The allocator's core address reaches the host's heap, and only the heap.
    DWORD address = 0;
    ASSERT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_GET_ALLOCATOR_ADDRESS, 0, nullptr, 0, &address, 4),
              S_OK);
    auto* core = static_cast<BYTE*>(CoreAddressSpace().ToPointer(address, 4));
    ASSERT_NE(core, nullptr);
    EXPECT_LT(reinterpret_cast<std::uintptr_t>(core), std::uintptr_t{1} << 32);
    std::memcpy(host_.AllocatorHeap() + 16, "heap", 4);
    EXPECT_EQ(std::memcmp(core + 16, "heap", 4), 0);
    EXPECT_NE(CoreAddressSpace().ToPointer(address, host_.AllocatorHeapSize()), nullptr);
    EXPECT_EQ(CoreAddressSpace().ToPointer(address, host_.AllocatorHeapSize() + 1), nullptr);

    EXPECT_EQ(host_.SendCommand(12), RTX_E_UNKNOWN_MESSAGE);
    // A start record without a frame size: the engine cannot size its buses.
    EXPECT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_INIT), E_FAIL);
    DWORD count = 0;
    EXPECT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_GET_LIVES_OUT_COUNT, 0, nullptr, 0, &count, 4),
              S_OK);
    EXPECT_EQ(count, test::FakeIODevicesManager::kLivesOut);

    std::thread entry([this] { FinishLikeTheEntry(); });
    EXPECT_EQ(host_.Stop(), S_OK);
    entry.join();
    // The exit command removed what the start made.
    EXPECT_EQ(log_.calls.back(), "destroyed");
    EXPECT_NE(Console().find("TARGET: Controller task terminated\n"), std::string::npos);
    // The heap is no longer Vorak's to convert.
    EXPECT_EQ(CoreAddressSpace().ToPointer(address, 4), nullptr);
}

TEST_F(ControllerTest, NothingIsServedAfterTheExitAndTheHostDoesNotWaitForIt) {
    ASSERT_TRUE(host_.Start(false));
    ASSERT_TRUE(vorak_->Start(true));
    DWORD address = 0xFFFF;
    ASSERT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_GET_ALLOCATOR_ADDRESS, 0, nullptr, 0, &address, 4),
              S_OK);
    EXPECT_EQ(address, 0u);  // no "SMM_Allocator"

    EXPECT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_EXIT), S_OK);
    ASSERT_TRUE(vorak_->WaitForTermination(10s));
    // Short only now: before the exit a busy machine may keep the controller from its turn.
    host_.SetExchangeTimeout(200ms);
    EXPECT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_GET_RESERVED_MEMORY_ADDRESS),
              test::ChannelHost::kTimeout);
    vorak_->Stop();
    // The stop's exit command finds the last one still unanswered and gives up in time.
    EXPECT_EQ(host_.Stop(), test::ChannelHost::kTimeout);
}

TEST_F(ControllerTest, TheProcessorMonitorRunsFromTheStartAndAnswersTheLoadQuery) {
    ASSERT_TRUE(host_.Start(false));
    ASSERT_TRUE(vorak_->StartWithMonitor());
    ASSERT_NE(vorak_->Monitor(), nullptr);
    EXPECT_TRUE(vorak_->Monitor()->IsStarted());
    EXPECT_EQ(vorak_->Monitor()->FlushInterval(), 250);

    DWORD count = 0;
    ASSERT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_GET_CORE_COUNT, 0, nullptr, 0, &count, 4), S_OK);
    EXPECT_GT(count, 0u);

    auto load = [this](DWORD processor, HRESULT* result, LONG reader = 0) {
        DWORD words[2] = {processor, 0xFFFF};
        *result = host_.SendCommand(RTX_MSG_CONTROLLER_GET_CORE_LOAD, reader, words, sizeof words,
                                    words, sizeof words);
        EXPECT_EQ(words[1], *result == S_OK ? 0u : 0xFFFFu);
        float value;
        std::memcpy(&value, &words[0], sizeof value);
        return value;
    };
    HRESULT result = E_FAIL;
    EXPECT_EQ(load(0, &result), 0.0f);  // nothing records busy time here
    EXPECT_EQ(result, S_OK);
    // A processor beyond those measured is refused and its answer left as sent.
    load(vorak_->Monitor()->ProcessorCount(), &result);
    EXPECT_EQ(result, E_INVALIDARG);
    load(0xFFFFFFFF, &result);
    EXPECT_EQ(result, E_INVALIDARG);

    // An overloaded I/O devices manager shows as a load of 10, and learns that it was seen.
    // A start record without a frame size stops at the engine; the manager stays until 32 or 0.
    EXPECT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_INIT), E_FAIL);
    log_.overloaded = true;
    EXPECT_EQ(load(0, &result), 10.0f);
    EXPECT_EQ(log_.overloadReads, 1);
    load(99, &result);
    EXPECT_EQ(log_.overloadReads, 1) << "a refused query reads nothing";
    // The manager lowers its flag once a read was counted; the other readers still see the
    // overload, each once, and the first does not see it again.
    log_.overloaded = false;
    EXPECT_EQ(load(0, &result, 1), 10.0f);
    EXPECT_EQ(load(0, &result, 3), 10.0f);
    EXPECT_EQ(load(0, &result, 1), 0.0f);
    EXPECT_EQ(load(0, &result, 0), 0.0f);
    EXPECT_EQ(log_.overloadReads, 1);
    // The second reader's overload is the first's too.
    log_.overloaded = true;
    EXPECT_EQ(load(0, &result, 2), 10.0f);
    log_.overloaded = false;
    EXPECT_EQ(load(0, &result, 0), 10.0f);
    EXPECT_EQ(load(0, &result, 0), 0.0f);
    load(0, &result, vorak::CPUMonitor::kLoadReaders);
    EXPECT_EQ(result, E_INVALIDARG) << "a reader beyond those kept is refused";

    std::thread entry([this] { FinishLikeTheEntry(); });
    EXPECT_EQ(host_.Stop(), S_OK);
    entry.join();
    vorak_.reset();
    EXPECT_NE(Console().find("CPUMonitor stopped\n"), std::string::npos);
}

// A host that writes the mailbox again while its command is being served: here the exit
// command, over a core-count query.
class RewrittenMidCommandController final : public CRTXController {
public:
    explicit RewrittenMidCommandController(test::FakeIODevicesLog& log)
        : CRTXController(0, test::FakeIODevicesFactory(log)) {}
    void ProcessMessage(RtxCommandBlock& block) override {
        if (!view_) view_ = platform::SharedMemory::Open(kControllerMemoryName);
        auto* mailbox = static_cast<RtxControllerMemory*>(view_->Data());
        if (mailbox->hostToTarget.type == RTX_MSG_CONTROLLER_GET_CORE_COUNT) {
            mailbox->hostToTarget.type = RTX_MSG_CONTROLLER_EXIT;
            SetPayloadWord(mailbox->hostToTarget, 0, 0xDEAD);
        }
        CRTXController::ProcessMessage(block);
    }

private:
    std::unique_ptr<platform::SharedMemory> view_;
};

TEST_F(ControllerTest, ACommandIsServedAsItWasSentWhateverTheHostWritesMeanwhile) {
    vorak_ = std::make_unique<RewrittenMidCommandController>(log_);
    ASSERT_TRUE(host_.Start(false));
    ASSERT_TRUE(vorak_->Start(true));
    // The query is answered as a query; the thread goes on serving.
    DWORD count = 0;
    ASSERT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_GET_CORE_COUNT, 0, nullptr, 0, &count, 4), S_OK);
    EXPECT_GT(count, 0u);
    EXPECT_NE(count, 0xDEADu);
    EXPECT_FALSE(vorak_->WaitForTermination(0ms));
    DWORD address = 0xFFFF;
    EXPECT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_GET_ALLOCATOR_ADDRESS, 0, nullptr, 0, &address, 4),
              S_OK);
    EXPECT_EQ(address, 0u);
    EXPECT_FALSE(vorak_->EndedByExit());

    std::thread entry([this] { FinishLikeTheEntry(); });
    EXPECT_EQ(host_.Stop(), S_OK);
    entry.join();
    EXPECT_TRUE(vorak_->EndedByExit());
}

// A host that attached after the sender died, written from the layout alone: it claims the
// mailbox, writes its command and numbers it, then sets go. `Post` is false while Vorak
// writes an answer: the mailbox cannot be claimed then.
class LayoutHost {
public:
    RtxControllerMemory& Mailboxes() {
        if (!view_) view_ = platform::SharedMemory::Open(kControllerMemoryName);
        return *static_cast<RtxControllerMemory*>(view_->Data());
    }
    bool Post(LONG type, DWORD word) {
        if (!go_) go_ = platform::NamedEvent::Open(kH2TGoEventName);
        number_ = TryClaimRequest(Mailboxes());
        if (number_ == 0) return false;
        Mailboxes().hostToTarget.type = type;
        Mailboxes().hostToTarget.result = E_FAIL;
        SetPayloadWord(Mailboxes().hostToTarget, 0, word);
        PublishRequest(Mailboxes(), number_);
        go_->Set();
        return true;
    }
    std::uint32_t Number() const { return number_; }

private:
    std::unique_ptr<platform::SharedMemory> view_;
    std::unique_ptr<platform::NamedEvent> go_;
    std::uint32_t number_ = 0;
};

// The new host comes while the dead host's core count is served (`atAnswer` false) or while
// its answer is being written.
class HostAttachesMidCommandController final : public CRTXController {
public:
    HostAttachesMidCommandController(test::FakeIODevicesLog& log, bool atAnswer)
        : CRTXController(0, test::FakeIODevicesFactory(log)), atAnswer_(atAnswer) {}
    void ProcessMessage(RtxCommandBlock& block) override {
        serving_ = block.type;
        if (!atAnswer_ && block.type == RTX_MSG_CONTROLLER_GET_CORE_COUNT) posted_ = Post();
        CRTXController::ProcessMessage(block);
    }
    void BeforeAnswerWritten() override {
        if (!atAnswer_ || serving_ != RTX_MSG_CONTROLLER_GET_CORE_COUNT || tried_) return;
        tried_ = true;
        refusedWhileAnswering_ = !Post();
    }
    // A go with nothing numbered changes nothing.
    bool Post() { return next.Post(12, 0xC0FFEE); }

    LayoutHost next;
    bool atAnswer_;
    LONG serving_ = 0;  // the controller thread's
    bool tried_ = false;
    std::atomic<bool> posted_{false};
    std::atomic<bool> refusedWhileAnswering_{false};
};

TEST_F(ControllerTest, ANewHostsRequestIsNeverOverwrittenByTheDeadHostsAnswer) {
    for (const bool atAnswer : {false, true}) {
        SCOPED_TRACE(atAnswer ? "posted while the answer is written" : "posted while served");
        auto* vorak = new HostAttachesMidCommandController(log_, atAnswer);
        vorak_.reset(vorak);
        test::ChannelHost sender;  // dies waiting, as far as the channel can tell
        sender.SetExchangeTimeout(atAnswer ? 5s : 300ms);
        ASSERT_TRUE(sender.Start(false));
        ASSERT_TRUE(vorak_->Start(true));
        DWORD word = 0xFFFF;
        const LONG sent =
            sender.SendCommand(RTX_MSG_CONTROLLER_GET_CORE_COUNT, 0, nullptr, 0, &word, 4);
        if (!atAnswer) {
            // The core count was dropped: the sender's wait ends only by its time-out.
            EXPECT_TRUE(vorak->posted_);
            EXPECT_EQ(sent, test::ChannelHost::kTimeout);
            EXPECT_NE(Console().find("Answer to command 181 dropped"), std::string::npos);
        } else {
            // The claim is refused while the answer is written; the sender gets its own answer.
            EXPECT_TRUE(vorak->refusedWhileAnswering_);
            EXPECT_EQ(sent, S_OK);
            EXPECT_GT(word, 0u);
            ASSERT_TRUE(vorak->next.Post(12, 0xC0FFEE));
        }
        // The new host's request was served as it wrote it, and its answer names it.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        RtxControllerMemory& mailboxes = vorak->next.Mailboxes();
        while (!IsAnswerTo(mailboxes, vorak->next.Number()) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(IsAnswerTo(mailboxes, vorak->next.Number()));
        EXPECT_EQ(mailboxes.hostToTarget.result, RTX_E_UNKNOWN_MESSAGE);
        EXPECT_EQ(PayloadWord(mailboxes.hostToTarget, 0), 0xC0FFEEu);
        // The exchanges after it stay in step.
        sender.SetExchangeTimeout(5s);
        EXPECT_EQ(sender.SendCommand(RTX_MSG_CONTROLLER_GET_ALLOCATOR_ADDRESS, 0, nullptr, 0,
                                     &word, 4),
                  S_OK);
        EXPECT_EQ(word, 0u);
        EXPECT_EQ(sender.SendCommand(241), RTX_E_UNKNOWN_MESSAGE);

        std::thread entry([this] { FinishLikeTheEntry(); });
        EXPECT_EQ(sender.Stop(), S_OK);
        entry.join();
    }
}

// Its events cannot be had the first time.
class EventsFailOnceController final : public CRTXController {
public:
    explicit EventsFailOnceController(test::FakeIODevicesLog& log)
        : CRTXController(0, test::FakeIODevicesFactory(log)) {}
    bool CreateEvents() override {
        if (failed_) return CRTXController::CreateEvents();
        failed_ = true;
        return false;
    }

private:
    bool failed_ = false;
};

TEST_F(ControllerTest, AFailedStartLeavesNoMappingBehindForTheNextStart) {
    vorak_ = std::make_unique<EventsFailOnceController>(log_);
    ASSERT_TRUE(host_.Start(true));
    EXPECT_FALSE(vorak_->Start(true));
    BYTE* const failed = vorak_->AllocatorHeap();
    EXPECT_EQ(failed, nullptr);
    ASSERT_TRUE(vorak_->Start(true));
    BYTE* heap = vorak_->AllocatorHeap();
    ASSERT_NE(heap, nullptr);
    // A mapping the failed start kept would have gone with the second one's, still registered.
    if (failed != nullptr && failed != heap) {
        EXPECT_FALSE(CoreAddressSpace().ToCore(failed).has_value());
    }
    // The heap converts at its one mapping, and nothing else of it is registered.
    const auto address = CoreAddressSpace().ToCore(heap);
    ASSERT_TRUE(address.has_value());
    std::memcpy(host_.AllocatorHeap(), "heap", 4);
    EXPECT_EQ(std::memcmp(CoreAddressSpace().ToPointer(*address, 4), "heap", 4), 0);

    std::thread entry([this] { FinishLikeTheEntry(); });
    EXPECT_EQ(host_.Stop(), S_OK);
    entry.join();
    EXPECT_EQ(CoreAddressSpace().ToPointer(*address, 4), nullptr);
}

}  // namespace
}  // namespace vorak
