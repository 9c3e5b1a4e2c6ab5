/*
 * Exercises the host side of a command channel that talks to its peer through named shared memory
 * and named events. In tests that exchange commands, the channel block is created first, then
 * FakeCore attaches to it by name and serves the host-to-target mailbox on its own thread while
 * the test thread sends. Stop sends command 0, which both closes the channel and ends the core's
 * loop, so it is called while the FakeCore is still in scope. The remaining tests leave the core
 * out, to see how the channel behaves with nobody answering or with nothing to attach to.
 */
#include "tarn/kernel/rtx_full_duplex_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/eventlog/message_box.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/shared_memory.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/rtx/objects.h"
#include "platform/sync/debug_output.h"

namespace tarn::kernel {
namespace {

using namespace std::chrono_literals;
using channel::RtxCommandBlock;
using channel::RtxControllerMemory;

// A core stand-in on a thread: answers each command with (type * 10) in the result and the
// first payload word plus one, after an optional delay; answers the exit command with the quit
// request and, when asked, sets the died event.
class FakeCore {
public:
    struct Options {
        // Holds back the answer to the first command only; later ones are answered at once.
        std::chrono::milliseconds delayFirst{0};
        bool setDied = true;
        bool quit = true;
    };

    explicit FakeCore(Options options) : options_(options) {
        void* location = nullptr;
        // Opens the block and does not create it, so a Start, or the test itself, must have made
        // it before a FakeCore is constructed.
        memory_ = platform::rtx::RtOpenSharedMemoryW(0, FALSE, channel::kControllerMemoryName, &location);
        mailboxes_ = static_cast<RtxControllerMemory*>(location);
        // The events are created by name, not just opened, because in the killer test the core
        // comes up before any host has started.
        h2tGo_ = platform::rtx::RtCreateEventW(FALSE, FALSE, channel::kH2TGoEventName);
        h2tDone_ = platform::rtx::RtCreateEventW(FALSE, FALSE, channel::kH2TDoneEventName);
        t2hGo_ = platform::rtx::RtCreateEventW(FALSE, FALSE, channel::kT2HGoEventName);
        t2hDone_ = platform::rtx::RtCreateEventW(FALSE, FALSE, channel::kT2HDoneEventName);
        // Started last, since Serve uses the mailboxes and events set up above.
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeCore() {
        // Serve looks at this flag between waits of 20 ms, so an idle core joins quickly even if
        // no exit command ever came.
        stop_ = true;
        thread_.join();
    }
    std::vector<LONG> Seen() const {
        std::lock_guard lock(seenLock_);
        return seen_;
    }

private:
    void Serve() {
        bool first = true;
        while (!stop_) {
            // The short wait is what lets the loop notice stop_.
            if (platform::WaitOne(*h2tGo_, 20ms).status != platform::WaitStatus::Signaled) continue;
            RtxCommandBlock& block = mailboxes_->hostToTarget;
            // Read before the delay, so that a late answer still carries the stamp of the request
            // it belongs to.
            const std::uint32_t stamp = channel::RequestStamp(*mailboxes_).load();
            const LONG type = block.type;
            {
                std::lock_guard lock(seenLock_);
                // Recorded before the answer goes out: once a sender has its result, Seen already
                // contains that command.
                seen_.push_back(type);
            }
            if (first) std::this_thread::sleep_for(options_.delayFirst);
            first = false;
            block.result = type * 10;
            // Only the first word changes; the rest of the payload goes back as it arrived.
            channel::SetPayloadWord(block, 0, channel::PayloadWord(block, 0) + 1);
            // The result, payload and stamp are all in place before the done event wakes the host.
            channel::AnswerStamp(*mailboxes_).store(stamp);
            platform::rtx::RtSetEvent(h2tDone_.get());
            if (type != 0) continue;
            if (options_.quit) {
                // The quit request is an all-zero block in the opposite mailbox, so its type is 0
                // as well. The host has up to 5 s to acknowledge it.
                std::memset(&mailboxes_->targetToHost, 0, sizeof(RtxCommandBlock));
                platform::rtx::RtSetEvent(t2hGo_.get());
                platform::WaitOne(*t2hDone_, 5s);
            }
            if (options_.setDied) {
                // Opened only, so nothing is signaled when no such event exists.
                if (auto died = platform::rtx::RtOpenEventW(0, FALSE, channel::kDiedEventName)) {
                    platform::rtx::RtSetEvent(died.get());
                }
            }
            return;
        }
    }

    Options options_;
    std::unique_ptr<platform::SharedMemory> memory_;
    RtxControllerMemory* mailboxes_ = nullptr;
    std::unique_ptr<platform::NamedEvent> h2tGo_, h2tDone_, t2hGo_, t2hDone_;
    std::atomic<bool> stop_{false};
    mutable std::mutex seenLock_;
    std::vector<LONG> seen_;
    std::thread thread_;
};

class RtxChannelTest : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        previous_ = platform::SetDebugOutputSink([](std::string_view) {});
        channel_.SetAllocatorSize(1u << 20);
    }
    void TearDown() override {
        // Also runs after tests that have already called Stop, so a repeated Stop has to be
        // harmless. The debug sink is restored afterwards to keep its output quiet too.
        channel_.Stop();
        platform::SetDebugOutputSink(previous_);
        IpcTest::TearDown();
    }

    CRtxFullDuplexController channel_{0};
    platform::DebugOutputSink previous_;
};

TEST_F(RtxChannelTest, ExchangesCarryThePayloadUpToItsSizeAndNeverMore) {
    ASSERT_TRUE(channel_.Start(true));
    // The allocator block says how much heap follows its size word.
    DWORD stated = 0;
    auto allocator = platform::SharedMemory::Open(channel::kAllocatorMemoryName);
    ASSERT_NE(allocator, nullptr);
    std::memcpy(&stated, allocator->Data(), 4);
    // The stated size leaves out the size word itself: 1048576 - 4 = 1048572.
    EXPECT_EQ(stated, (1u << 20) - 4);
    EXPECT_EQ(channel_.AllocatorHeapSize(), stated);

    auto view = platform::SharedMemory::Open(channel::kControllerMemoryName);
    ASSERT_NE(view, nullptr);
    // The mailboxes only: the stamps behind them are the claim's.
    constexpr std::size_t kMailboxes = offsetof(RtxControllerMemory, stamps);
    std::memset(view->Data(), 0x5A, kMailboxes);
    // One byte longer than a payload may be, so the oversized send below names bytes that really
    // exist.
    std::vector<BYTE> payload(channel::kRtxPayloadSize + 1, 7);
    EXPECT_EQ(channel_.SendCommand(11, 0, payload.data(), channel::kRtxPayloadSize + 1, nullptr, 0), -1);
    EXPECT_EQ(channel_.SendCommand(11, 0, nullptr, 0, payload.data(), 0xFFFFFFFF), -1);
    const auto* bytes = static_cast<const BYTE*>(view->Data());
    EXPECT_TRUE(std::all_of(bytes, bytes + kMailboxes, [](BYTE b) { return b == 0x5A; }))
        << "the mailbox is not touched";

    // Attached only after the refused sends and the fill check, so nothing but the channel could
    // have disturbed the 0x5A pattern.
    FakeCore core({});
    const DWORD word = 41;
    std::memcpy(payload.data(), &word, 4);
    std::vector<BYTE> answer(channel::kRtxPayloadSize);
    // Command 12 returns 12 * 10 = 120 and the word 41 comes back as 42. The last byte, still 7,
    // shows that a full-size payload travels both ways uncut.
    EXPECT_EQ(channel_.ExchangeCommand(12, 3, 1, 2, 3, payload.data(), channel::kRtxPayloadSize,
                                       answer.data(), channel::kRtxPayloadSize),
              120);
    DWORD answered;
    std::memcpy(&answered, answer.data(), 4);
    EXPECT_EQ(answered, 42u);
    EXPECT_EQ(answer[channel::kRtxPayloadSize - 1], 7);
    // Read before Stop, which sends command 0 through this same mailbox. The core overwrites only
    // the result and the first payload word, so these fields are still as sent.
    const RtxCommandBlock& sent = static_cast<const RtxControllerMemory*>(view->Data())->hostToTarget;
    EXPECT_EQ(sent.subType, 3);
    EXPECT_EQ(sent.argumentBytes[0], 1);
    EXPECT_EQ(sent.argumentWord, 2);
    EXPECT_EQ(sent.outputLength, 3);

    EXPECT_EQ(channel_.Stop(), S_OK);
    EXPECT_EQ(core.Seen(), (std::vector<LONG>{12, 0}));
}

TEST_F(RtxChannelTest, ALateAnswerIsTakenBeforeTheNextCommandSoAnswersStayInStep) {
    channel_.SetExchangeTimeout(100ms);
    ASSERT_TRUE(channel_.Start(false));
    FakeCore core({.delayFirst = 400ms});
    const auto start = std::chrono::steady_clock::now();
    // The host gives up after 100 ms while the core sits on command 11 until about 400 ms.
    EXPECT_EQ(channel_.SendCommand(11), RTX_E_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    channel_.SetExchangeTimeout(5s);
    DWORD word = 5;
    // The answer to 11 is still due when this is sent. Taking it for this command's answer would
    // give 110; 130 and the word going from 5 to 6 show that the right one was matched. The 5 s
    // limit leaves room for both.
    EXPECT_EQ(channel_.SendCommand(13, 0, &word, 4, &word, 4), 130);
    EXPECT_EQ(word, 6u);
    EXPECT_EQ(channel_.Stop(), S_OK);
}

TEST_F(RtxChannelTest, ADeadPeerEndsEveryWaitWithAnError) {
    bool alive = true;
    channel_.SetPeerCheck([&alive] { return alive; });
    // An hour, so that only the peer check can end the waits in this test.
    channel_.SetExchangeTimeout(std::chrono::hours(1));
    ASSERT_TRUE(channel_.Start(false));
    alive = false;  // nobody serves the channel
    EXPECT_EQ(channel_.SendCommand(11), RTX_E_PEER_GONE);
    // The stop neither waits for an answer nor for the died event.
    EXPECT_EQ(channel_.Stop(), RTX_E_PEER_GONE);
    EXPECT_FALSE(channel_.IsStarted());
}

TEST_F(RtxChannelTest, AnExchangeFromInsideAnExchangeIsRefused) {
    LONG inner = 0;
    int asked = 0;
    channel_.SetPeerCheck([&] {
        // The channel calls the peer check during an exchange, which gives the test a way to send
        // from inside one. Only the first call does so.
        if (asked++ == 0) inner = channel_.SendCommand(11);
        return true;
    });
    ASSERT_TRUE(channel_.Start(false));
    // The delay keeps the outer exchange waiting long enough for the peer check to be asked.
    FakeCore core({.delayFirst = 200ms});
    EXPECT_EQ(channel_.SendCommand(13), 130);
    EXPECT_EQ(inner, E_FAIL);
    EXPECT_EQ(channel_.Stop(), S_OK);
    // The refused 11 never reached the core.
    EXPECT_EQ(core.Seen(), (std::vector<LONG>{13, 0}));
}

TEST_F(RtxChannelTest, StopWaitsForTheDiedEventAndSaysWhenItNeverCame) {
    {
        CRtxFullDuplexController never(0);
        EXPECT_EQ(never.Stop(), S_OK);  // never started: sends nothing
    }
    std::atomic<bool> alive = true;
    channel_.SetPeerCheck([&alive] { return alive.load(); });
    ASSERT_TRUE(channel_.Start(false));
    // This core answers the exit command and asks to quit but never sets the died event, so Stop
    // can end only when the peer check turns false.
    FakeCore core({.setDied = false});
    std::thread dies([&] {
        std::this_thread::sleep_for(300ms);
        alive = false;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(channel_.Stop(), RTX_E_PEER_GONE);
    // The 300 ms sleep may begin slightly before the clock is read, hence the lower bound of 250
    // ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    dies.join();
    EXPECT_EQ(core.Seen(), std::vector<LONG>{0});
}

// A channel block that cannot be had (its name taken by another kind of object) is reported in
// a box, with the advice on NonPagedPoolSize where the machine sets it; nothing starts.
TEST_F(RtxChannelTest, AChannelBlockThatCannotBeMadeIsReported) {
    platform::testing::TempRegistry registry;
    std::vector<std::u16string> boxes;
    const auto previousBox = platform::SetMessageBoxSink(
        [&](const platform::MessageBoxRequest& r) {
            EXPECT_EQ(r.caption, u"Tarn");
            boxes.push_back(r.text);
            return 1;
        },
        false);
    // An event holding the block's name keeps shared memory from being created under it.
    auto squatter = platform::NamedEvent::Create(channel::kControllerMemoryName,
                                                 platform::ResetMode::Auto, false);
    ASSERT_NE(squatter, nullptr);
    EXPECT_FALSE(channel_.Start(true));
    auto memory = platform::RegistryKey::LocalMachine().Create(
        u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management");
    ASSERT_TRUE(memory);
    // Any nonzero value would do for the advice, which asks for zero. The first Start ran before
    // the value existed and so gives the short text.
    ASSERT_EQ(memory.value.SetDword(u"NonPagedPoolSize", 1), ERROR_SUCCESS);
    EXPECT_FALSE(channel_.Start(true));
    // The sink refers to the local list, so it is removed before that list goes away.
    platform::SetMessageBoxSink(previousBox, false);
    EXPECT_EQ(boxes, (std::vector<std::u16string>{
                         u"Tessel: Controller memory error\n",
                         u"Tessel: Controller memory error\nThe following key should be set to "
                         u"zero:\nHKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\"
                         u"Session Manager\\Memory Management:NonPagedPoolSize\n"}));
}

TEST_F(RtxChannelTest, TheKillerMakesARunningCoreQuitAndDoesNothingWithoutOne) {
    {
        CRtxFullDuplexController_killer killer(0);
        EXPECT_FALSE(killer.Start(false));
    }
    // An engine left from an earlier run still holds the channel; its host is gone.
    auto leftover = platform::SharedMemory::Create(channel::kControllerMemoryName,
                                                   sizeof(RtxControllerMemory));
    ASSERT_NE(leftover, nullptr);
    FakeCore core({});
    {
        CRtxFullDuplexController_killer killer(0);
        ASSERT_TRUE(killer.Start(false));
        EXPECT_EQ(killer.Stop(), S_OK);
    }
    // Exactly one command arrived, the exit command.
    EXPECT_EQ(core.Seen(), std::vector<LONG>{0});
}

}  // namespace
}  // namespace tarn::kernel
