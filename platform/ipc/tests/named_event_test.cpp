/*
 * Exercises named events through two handles in one process, mixed with other waitable objects,
 * and between processes with the helper program. Waits with a zero timeout probe the state without
 * blocking, though a successful one still takes an auto-reset signal. Tests that need a blocked
 * waiter run it on a thread and signal only once the event counts it. Handles are locals, so they
 * are closed before the fixture checks that no object file is left.
 */
#include "platform/ipc/named_event.h"

#include <atomic>
#include <thread>

#include "platform/core/hresult.h"
#include "platform/ipc/named_mutex.h"
#include "platform/ipc/shared_memory.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/sync/event.h"
#include "platform/sync/lock_free_thread.h"

namespace platform {
namespace {

using namespace ipc_test;
using NamedEventTest = IpcTest;

TEST_F(NamedEventTest, CreateOrOpenReportsExistenceAndKeepsTheFirstSetting) {
    bool existed = true;
    auto first = NamedEvent::Create(u"E_READY_AudioEngine", ResetMode::Manual, true, &existed);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(existed);
    // Asks for the opposite mode and state, so the checks below can tell the creator's settings
    // from the ones passed here.
    auto second = NamedEvent::Create(u"E_READY_AudioEngine", ResetMode::Auto, false, &existed);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(existed);
    EXPECT_EQ(second->Mode(), ResetMode::Manual);
    EXPECT_TRUE(second->IsSet());

    auto opened = NamedEvent::Open(u"E_READY_AudioEngine");
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->Mode(), ResetMode::Manual);

    // Cleared first, so that an error left from earlier cannot pass for the one Open must set.
    SetLastError(0);
    EXPECT_EQ(NamedEvent::Open(u"EVT_TESSEL_NIC_DRIVER_READY"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(NamedEventTest, AutoResetGivesEachSignalToOneWaitOnly) {
    auto a = NamedEvent::Create(u"E_H2T_GO_Controller", ResetMode::Auto, false);
    auto b = NamedEvent::Open(u"E_H2T_GO_Controller");
    ASSERT_TRUE(a && b);
    a->Set();
    a->Set();  // nobody waited: still one signal
    EXPECT_EQ(WaitOne(*b, 0ms), Signaled());
    // The wait through `b` took the one signal for both handles, since they share its state.
    EXPECT_EQ(WaitOne(*a, 0ms), kTimeout);
    EXPECT_EQ(WaitOne(*b, 0ms), kTimeout);
    EXPECT_FALSE(a->IsSet());
}

TEST_F(NamedEventTest, ManualResetReleasesEveryWaitUntilReset) {
    auto a = NamedEvent::Create(u"stop", ResetMode::Manual, false);
    auto b = NamedEvent::Open(u"stop");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(WaitOne(*b, 0ms), kTimeout);
    a->Set();
    EXPECT_EQ(WaitOne(*b, 0ms), Signaled());
    // The second wait succeeds because the first consumed nothing: a manual-reset event stays set
    // until Reset.
    EXPECT_EQ(WaitOne(*a, 0ms), Signaled());
    EXPECT_TRUE(b->IsSet());
    b->Reset();
    EXPECT_EQ(WaitOne(*a, 0ms), kTimeout);
}

TEST_F(NamedEventTest, WakesABlockedWaiter) {
    auto a = NamedEvent::Create(u"wake", ResetMode::Auto, false);
    auto b = NamedEvent::Open(u"wake");
    ASSERT_TRUE(a && b);
    WaitResult result;
    // The loop below holds back the Set until this wait is counted. Without it the Set could come
    // first, and the wait would return without ever having blocked.
    std::thread waiter([&] { result = WaitOne(*b, 20s); });
    while (b->WaiterCountForTesting() == 0) std::this_thread::sleep_for(1ms);
    a->Set();
    waiter.join();
    EXPECT_EQ(result, Signaled());
    EXPECT_FALSE(a->IsSet());
}

TEST_F(NamedEventTest, WaitAnyMixesNamedAndInProcessObjectsByTheSameRules) {
    Event local(ResetMode::Auto);
    auto first = NamedEvent::Create(u"first", ResetMode::Auto, false);
    auto second = NamedEvent::Create(u"second", ResetMode::Auto, false);
    auto mutex = NamedMutex::Create(u"mutex", false);
    ASSERT_TRUE(first && second && mutex);

    EXPECT_EQ(WaitAny({&local, first.get(), second.get()}, 0ms), kTimeout);
    first->Set();
    second->Set();
    // The lowest signalled index wins and only it is consumed.
    EXPECT_EQ(WaitAny({&local, first.get(), second.get()}, 0ms), Signaled(1));
    EXPECT_TRUE(second->IsSet());
    // `second` is still set from above, so index 0 wins over index 2 now, and the next call finds
    // only index 2 left.
    local.Set();
    EXPECT_EQ(WaitAny({&local, first.get(), second.get()}, 0ms), Signaled(0));
    EXPECT_EQ(WaitAny({&local, first.get(), second.get()}, 0ms), Signaled(2));

    // A free mutex satisfies a wait-any and is then owned.
    EXPECT_EQ(WaitAny({first.get(), mutex.get()}, 0ms), Signaled(1));
    EXPECT_TRUE(mutex->IsOwnedByCurrentThread());
    EXPECT_TRUE(mutex->Release());

    // A blocked wait-any is woken by a named event.
    WaitResult result;
    std::thread waiter([&] { result = WaitAny({&local, second.get()}, 20s); });
    while (second->WaiterCountForTesting() == 0) std::this_thread::sleep_for(1ms);
    // Set through another handle than the one waited on, so the wake has to come through the
    // shared state.
    auto other = NamedEvent::Open(u"second");
    other->Set();
    waiter.join();
    EXPECT_EQ(result, Signaled(1));
}

// A Set takes the event's lock only to hand the signal to a wait linked to that same object:
// a wait of another process (here: on another object of the name, alone or with others) is
// woken through the shared word, so a real-time thread signals it without any lock.
TEST_F(NamedEventTest, ASetTakesALockOnlyForAWaitLinkedToItsOwnObject) {
    // `sameObject` makes the waiter use the setter's own handle instead of a second one;
    // `withOthers` puts an in-process event before it at index 0, which moves the expected index
    // from 0 to 1.
    struct Case {
        const char* name;
        bool sameObject;
        bool withOthers;
    };
    const Case cases[] = {
        {"a wait alone on another object", false, false},
        {"a wait-any on another object", false, true},
        {"a wait-any on the same object", true, true},
    };
    for (const Case& c : cases) {
        // Both handles close at the end of each round, so every case starts with a new,
        // unsignalled event.
        auto setter = NamedEvent::Create(u"RTX_Playback_Event", ResetMode::Auto, false);
        ASSERT_NE(setter, nullptr);
        std::unique_ptr<NamedEvent> opened;
        if (!c.sameObject) opened = NamedEvent::Open(u"RTX_Playback_Event");
        NamedEvent& waited = c.sameObject ? *setter : *opened;
        Event local(ResetMode::Auto);
        WaitResult result;
        std::thread waiter([&] {
            result = c.withOthers ? WaitAny({&local, &waited}, 20s) : WaitOne(waited, 20s);
        });
        while (waited.WaiterCountForTesting() == 0) std::this_thread::sleep_for(1ms);
        // The counter is a running total, so only the difference across the Set counts. It is read
        // once the waiter is already blocked.
        const std::uint64_t before = LocksEnteredOnLockFreeThreads();
        // The mark goes on a short-lived thread rather than the test's own, which still has events
        // to create and close. Joining it at once makes the count complete before it is read
        // again.
        std::thread([&] {
            MarkLockFreeThread();
            setter->Set();
        }).join();
        const std::uint64_t locks = LocksEnteredOnLockFreeThreads() - before;
        waiter.join();
        EXPECT_EQ(result, Signaled(c.withOthers ? 1 : 0)) << c.name;
        if (c.sameObject) {
            EXPECT_GE(locks, 1u) << c.name;
        } else {
            EXPECT_EQ(locks, 0u) << c.name;
        }
        EXPECT_FALSE(setter->IsSet()) << c.name;
    }
}

TEST_F(NamedEventTest, AnEmptyNameMakesAPrivateEvent) {
    auto a = NamedEvent::Create(u"", ResetMode::Auto, true);
    auto b = NamedEvent::Create(u"", ResetMode::Auto, false);
    ASSERT_TRUE(a && b);
    // Tried first on `b`: if the two empty names shared one object, this wait would take the
    // signal `a` was created with.
    EXPECT_EQ(WaitOne(*b, 0ms), kTimeout);
    EXPECT_EQ(WaitOne(*a, 0ms), Signaled());
    EXPECT_EQ(WaitOne(*a, 0ms), kTimeout);
    SetLastError(0);
    // Creating with an empty name works, but opening cannot, and the error is a bad name rather
    // than a missing object.
    EXPECT_EQ(NamedEvent::Open(u""), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST_F(NamedEventTest, EveryKindOfObjectLeavesNothingBehind) {
    {
        auto event = NamedEvent::Create(u"E_DIED_AudioEngine", ResetMode::Auto, false);
        auto mutex = NamedMutex::Create(u"mutex", true);
        auto memory = SharedMemory::Create(u"SM_Controller", 4144);
        ASSERT_TRUE(event && mutex && memory);
        EXPECT_EQ(ScopedFiles().size(), 3u);
        auto child = StartHelper({"set-event", "E_DIED_AudioEngine"});
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(Finish(*child), 0u);
        // The helper has already exited here. Its signal stays in the shared state until a wait
        // takes it.
        EXPECT_EQ(WaitOne(*event, 20s), Signaled());
        // Closing an owned mutex does not release it, but the object still goes.
    }
    EXPECT_THAT(ScopedFiles(), ::testing::IsEmpty());
}

// Laid over the shared block and must match the helper's struct of the same name. The block starts
// zeroed, so the counts begin at 0; this process adds to slot 0 and the helper to slot 1.
struct Counts {
    std::atomic<std::uint64_t> consumed[2];
};

// Two processes compete for every ping that a third sends; the sender checks after each
// answer that exactly one more ping was taken.
TEST_F(NamedEventTest, ProcessesExchangeTenThousandSignalsWithNoneLostOrDoubled) {
    constexpr int kRounds = 10'000;
    // All four objects must exist before the helpers start, since those only open them and exit
    // with 10 if one is missing.
    auto ping = NamedEvent::Create(u"ping", ResetMode::Auto, false);
    auto pong = NamedEvent::Create(u"pong", ResetMode::Auto, false);
    auto stop = NamedEvent::Create(u"stop", ResetMode::Manual, false);
    auto counts = SharedMemory::Create(u"counts", sizeof(Counts));
    ASSERT_TRUE(ping && pong && stop && counts);
    auto* shared = static_cast<Counts*>(counts->Data());

    std::thread consumer([&] {
        for (;;) {
            const auto result = WaitAny({ping.get(), stop.get()});
            if (result != Signaled(0)) return;
            // Counted before the answer: the sender reads the total as soon as it gets the pong,
            // and in the other order could still see the old one.
            shared->consumed[0].fetch_add(1);
            pong->Set();
        }
    });
    // Two threads counting in slot 1, so with the consumer above three threads in two processes
    // compete for each ping.
    auto consumers = StartHelper({"consume", "2", "1"});
    auto sender = StartHelper({"ping", std::to_string(kRounds)});
    ASSERT_TRUE(consumers && sender);

    // The sender's exit code tells what went wrong: 2 for a wrong total after a round, 3 for a
    // pong that did not come within 20 seconds.
    EXPECT_EQ(Finish(*sender), 0u);
    // Manual-reset, so this one Set ends all three consumers. It comes after the sender is done,
    // so no ping is left unanswered.
    stop->Set();
    consumer.join();
    EXPECT_EQ(Finish(*consumers), 0u);
    // Summed again after every consumer has ended, which also catches a ping taken twice after the
    // sender's last check.
    EXPECT_EQ(shared->consumed[0].load() + shared->consumed[1].load(),
              static_cast<std::uint64_t>(kRounds));
    EXPECT_FALSE(ping->IsSet());
    EXPECT_FALSE(pong->IsSet());
}

}  // namespace
}  // namespace platform
