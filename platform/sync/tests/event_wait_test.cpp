/*
 * Tests events and the waits on them: which object wins, what a wait consumes, how time-outs
 * behave and who is woken. Tests of blocking start a thread that waits, hold on until its wait is
 * registered on the object, then signal and join it, which makes the result safe to read. Two
 * stress tests race sets against waits and check that no signal is lost or doubled. A custom
 * Waitable and the kernel's per-thread system call record show when a waiter is really woken.
 */
#include <gtest/gtest.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/sync/apc.h"
#include "platform/sync/event.h"
#include "platform/sync/sleep.h"
#include "platform/sync/thread.h"
#include "platform/sync/wait.h"
#include "sync_test_support.h"

namespace {

using namespace sync_test;
using platform::Event;
using platform::ResetMode;
using platform::WaitAny;
using platform::WaitOne;
using platform::WaitResult;
using platform::WaitStatus;
using platform::Waitable;

TEST(WaitAnyArguments, RejectsEmptyOversizedAndNullLists) {
    std::vector<std::unique_ptr<Event>> events;
    std::vector<Waitable*> tooMany;
    // The inclusive bound makes one event more than the limit, 65 in all. They start signalled, so
    // a wait that skipped its argument check would succeed instead of failing.
    for (DWORD i = 0; i <= MAXIMUM_WAIT_OBJECTS; ++i) {
        events.push_back(std::make_unique<Event>(ResetMode::Manual, true));
        tooMany.push_back(events.back().get());
    }
    const std::vector<Waitable*> nullFirst = {nullptr, events[0].get()};
    // The null comes last, behind signalled events: a wait that checked entries while scanning
    // would return index 0 before reaching it.
    const std::vector<Waitable*> nullLater = {events[0].get(), events[1].get(), nullptr};
    const struct {
        const char* name;
        std::vector<Waitable*> objects;
    } cases[] = {{"empty", {}}, {"65 objects", tooMany}, {"null first", nullFirst},
                 {"null after signalled ones", nullLater}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that an error left by the previous one can't pass for this
        // one's.
        SetLastError(ERROR_SUCCESS);
        const WaitResult result = WaitAny(c.objects, 0ms);
        EXPECT_EQ(result.status, WaitStatus::Failed);
        EXPECT_EQ(ToWin32(result), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // Nothing was consumed by the refused waits.
    EXPECT_TRUE(events[0]->IsSet());
}

TEST(WaitAny, AcceptsTheMaximumCount) {
    std::array<std::unique_ptr<Event>, MAXIMUM_WAIT_OBJECTS> events;
    std::vector<Waitable*> objects;
    for (auto& event : events) {
        event = std::make_unique<Event>(ResetMode::Auto);
        objects.push_back(event.get());
    }
    // Signalling the last object alone shows that the full list is scanned, up to index 63.
    events.back()->Set();
    EXPECT_EQ(WaitAny(objects, 0ms), Signaled(MAXIMUM_WAIT_OBJECTS - 1));
}

TEST(WaitAny, ReturnsTheLowestSignalledIndexAndConsumesOnlyThatObject) {
    Event e0(ResetMode::Auto), e1(ResetMode::Auto), e2(ResetMode::Auto), e3(ResetMode::Auto);
    e1.Set();
    e3.Set();
    // With e1 and e3 set, the first wait takes index 1 and leaves e3 alone, the second takes index
    // 3, and the third finds nothing.
    EXPECT_EQ(WaitAny({&e0, &e1, &e2, &e3}, 0ms), Signaled(1));
    EXPECT_FALSE(e1.IsSet());
    EXPECT_TRUE(e3.IsSet());
    EXPECT_EQ(WaitAny({&e0, &e1, &e2, &e3}, 0ms), Signaled(3));
    EXPECT_EQ(WaitAny({&e0, &e1, &e2, &e3}, 0ms), kTimeout);
}

TEST(WaitAny, ASignalledManualEventKeepsWinningAndSparesLaterAutoEvents) {
    Event autoLow(ResetMode::Auto), manual(ResetMode::Manual, true), autoHigh(ResetMode::Auto, true);
    // Taking a manual event doesn't clear it, so index 1 wins each round and the signal of
    // autoHigh, later in the list, is never taken.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(WaitAny({&autoLow, &manual, &autoHigh}, 0ms), Signaled(1));
    }
    EXPECT_TRUE(manual.IsSet());
    EXPECT_TRUE(autoHigh.IsSet());
}

TEST(WaitAny, ABlockedWaitIsReleasedByWhicheverObjectIsSetAndConsumesIt) {
    Event first(ResetMode::Auto), second(ResetMode::Auto);
    WaitResult result;
    std::thread waiter([&] { result = WaitAny({&first, &second}); });
    // Waiting for the registration makes this a test of waking a blocked thread. Otherwise Set
    // could come first and the wait would find the event already signalled.
    AwaitWaiters(second, 1);
    second.Set();
    waiter.join();
    EXPECT_EQ(result, Signaled(1));
    EXPECT_FALSE(second.IsSet());
    // The released waiter left no trace on the object it did not take.
    EXPECT_EQ(first.WaiterCountForTesting(), 0u);
}

TEST(Event, AutoResetTwoSetsBeforeAWaitLeaveOneSignal) {
    Event event(ResetMode::Auto);
    event.Set();
    // The state is a flag and not a count, so this second Set changes nothing and one wait uses up
    // both.
    event.Set();
    EXPECT_EQ(WaitOne(event, 0ms), Signaled());
    EXPECT_EQ(WaitOne(event, 0ms), kTimeout);
}

TEST(Event, InitialStateAndReset) {
    for (const ResetMode mode : {ResetMode::Auto, ResetMode::Manual}) {
        Event set(mode, true), clear(mode, false);
        EXPECT_TRUE(set.IsSet());
        EXPECT_FALSE(clear.IsSet());
        set.Reset();
        EXPECT_EQ(WaitOne(set, 0ms), kTimeout);
    }
}

TEST(Event, ManualResetStaysSetAcrossWaits) {
    Event event(ResetMode::Manual);
    event.Set();
    EXPECT_EQ(WaitOne(event, 0ms), Signaled());
    EXPECT_EQ(WaitOne(event, 0ms), Signaled());
    EXPECT_TRUE(event.IsSet());
}

// Threads blocked on one event, so that a test can release them and count who got through.
class BlockedWaiters : public ::testing::Test {
protected:
    // Returns once all the new threads are registered on the event, so a Set or Pulse that follows
    // meets exactly count waiters. Only a signalled result raises released_; a time-out or a
    // failed wait leaves it short.
    void Block(Event& event, int count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, &event] {
                if (WaitOne(event, 10s) == Signaled()) ++released_;
            });
        }
        AwaitWaiters(event, static_cast<std::size_t>(count));
    }
    void TearDown() override {
        // Joining here also covers a test that stopped early at a fatal assertion, since
        // destroying a joinable std::thread ends the process.
        for (auto& t : threads_) t.join();
    }
    std::atomic<int> released_{0};
    std::vector<std::thread> threads_;
};

TEST_F(BlockedWaiters, AutoResetReleasesExactlyOneWaiterPerSet) {
    Event event(ResetMode::Auto);
    Block(event, 2);
    // Set picks its waiter and unlinks it before returning, so the two checks below need no
    // polling. The released thread still has to run before released_ changes, hence Eventually.
    event.Set();
    // The signal went to one waiter as it was set: one is still asleep and nothing is left over.
    EXPECT_EQ(event.WaiterCountForTesting(), 1u);
    EXPECT_FALSE(event.IsSet());
    EXPECT_TRUE(Eventually([&] { return released_ == 1; }));
    event.Set();
    EXPECT_TRUE(Eventually([&] { return released_ == 2; }));
    EXPECT_FALSE(event.IsSet());
}

TEST_F(BlockedWaiters, ManualResetReleasesEveryWaiterAndStaysSet) {
    Event event(ResetMode::Manual);
    Block(event, 4);
    event.Set();
    EXPECT_EQ(event.WaiterCountForTesting(), 0u);
    EXPECT_TRUE(Eventually([&] { return released_ == 4; }));
    EXPECT_TRUE(event.IsSet());
}

TEST_F(BlockedWaiters, PulseReleasesCurrentWaitersAndLeavesTheEventClear) {
    Event autoEvent(ResetMode::Auto), manualEvent(ResetMode::Manual);
    Block(autoEvent, 2);
    Block(manualEvent, 2);
    // The auto event lets one of its two waiters go and the manual event both of its own, which
    // gives the 3 expected below.
    autoEvent.Pulse();
    manualEvent.Pulse();
    EXPECT_EQ(autoEvent.WaiterCountForTesting(), 1u);
    EXPECT_EQ(manualEvent.WaiterCountForTesting(), 0u);
    EXPECT_FALSE(autoEvent.IsSet());
    EXPECT_FALSE(manualEvent.IsSet());
    EXPECT_TRUE(Eventually([&] { return released_ == 3; }));
    autoEvent.Set();  // the last one
}

TEST(WaitTimeout, TimesOutNoEarlierThanAsked) {
    Event a(ResetMode::Auto), b(ResetMode::Manual);
    // Both entry points get the same checks. The elapsed time is tested from below only, since a
    // late wake-up is allowed and an early one is not.
    for (const bool any : {false, true}) {
        const auto start = Clock::now();
        const WaitResult result = any ? WaitAny({&a, &b}, 50ms) : WaitOne(a, 50ms);
        EXPECT_EQ(result, kTimeout);
        EXPECT_EQ(ToWin32(result), WAIT_TIMEOUT);
        EXPECT_GE(Clock::now() - start, 50ms);
    }
}

TEST(WaitTimeout, ZeroPollsAndNegativeMeansZero) {
    Event event(ResetMode::Auto);
    EXPECT_EQ(WaitOne(event, 0ms), kTimeout);
    // A negative time-out polls like zero; it must not be taken for an infinite wait.
    EXPECT_EQ(WaitOne(event, -5ms), kTimeout);
    event.Set();
    EXPECT_EQ(WaitOne(event, 0ms), Signaled());
}

TEST(WaitTimeout, InfiniteWaitsUntilSet) {
    Event event(ResetMode::Auto);
    WaitResult forever, win32Infinite;
    std::thread waiter([&] {
        forever = WaitOne(event, platform::kInfinite);
        win32Infinite = WaitOne(event, platform::FromWin32Timeout(INFINITE));
    });
    // The waiter waits twice, once for each spelling of infinite. The second Set has to follow the
    // second registration: two early sets would merge into one signal and leave the last wait
    // asleep for good.
    for (int i = 0; i < 2; ++i) {
        AwaitWaiters(event, 1);
        event.Set();
    }
    waiter.join();
    EXPECT_EQ(forever, Signaled());
    EXPECT_EQ(win32Infinite, Signaled());
}

// Two threads hand a token back and forth; one lost wake-up hangs it (and fails the wait).
TEST(Wait, NoWakeUpIsLostUnderRapidHandOff) {
    constexpr int kRounds = 20000;
    Event ping(ResetMode::Auto), pong(ResetMode::Auto);
    std::atomic<int> failures{0};
    std::thread partner([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (WaitOne(ping, 10s) != Signaled()) ++failures;
            pong.Set();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        ping.Set();
        if (WaitOne(pong, 10s) != Signaled()) ++failures;
    }
    partner.join();
    EXPECT_EQ(failures, 0);
    // Each Set was matched by one wait, so a signal left over here would mean that one was
    // delivered twice.
    EXPECT_FALSE(ping.IsSet());
    EXPECT_FALSE(pong.IsSet());
}

// Several threads set their own events while one thread takes them with wait-any, short
// time-outs and queued procedures racing the sets: every signal reaches it exactly once.
TEST(Wait, WaitAnyTakesEverySignalOnceWhileSetsTimeOutsAndProceduresRace) {
    constexpr int kSetters = 4;
    constexpr int kRounds = 3000;
    std::array<Event, kSetters> events{Event(ResetMode::Auto), Event(ResetMode::Auto),
                                       Event(ResetMode::Auto), Event(ResetMode::Auto)};
    std::array<std::atomic<int>, kSetters> taken{};
    std::atomic<int> procedures{0};
    std::atomic<int> procedureRuns{0};
    const platform::ThreadRef consumer = platform::CurrentThreadRef();
    std::vector<std::thread> setters;
    for (int i = 0; i < kSetters; ++i) {
        setters.emplace_back([&, i] {
            for (int round = 0; round < kRounds; ++round) {
                // One signal at a time per event, so any loss or doubling shows in the count.
                while (taken[i].load() != round) std::this_thread::yield();
                events[i].Set();
                // The first setter also queues a procedure in rounds 0, 7, 14 and so on up to
                // 2996, 429 attempts in all. Only those QueueApc accepts are counted, to be
                // compared with the runs at the end.
                if (i == 0 && round % 7 == 0 &&
                    platform::QueueApc(consumer, [&] { procedureRuns.fetch_add(1); })) {
                    procedures.fetch_add(1);
                }
            }
        });
    }
    Waitable* const objects[] = {&events[0], &events[1], &events[2], &events[3]};
    int total = 0;
    int failures = 0;
    while (total < kSetters * kRounds && failures == 0) {
        // The arguments vary with the number of signals taken: multiples of 3 use a 1 ms time-out
        // that may run out, and even totals make the wait alertable. At 0, 6, 12 and so on, both
        // apply at once.
        const WaitResult result = WaitAny(objects, (total % 3 == 0) ? 1ms : 10s, total % 2 == 0);
        // A time-out or a run procedure is no failure here: total stays as it is and the loop
        // waits again.
        if (result.status == WaitStatus::Signaled) {
            // This also lets the setter of that event go on, as it spins until taken equals its
            // next round.
            taken[result.index].fetch_add(1);
            ++total;
        } else if (result.status == WaitStatus::Failed || result.status == WaitStatus::Abandoned) {
            ++failures;
        }
    }
    for (auto& setter : setters) setter.join();
    // Procedures queued since the last alertable wait are still pending. This alertable sleep runs
    // them, and it comes after the joins so that no setter can queue another.
    platform::SleepEx(0ms, true);
    EXPECT_EQ(failures, 0);
    for (int i = 0; i < kSetters; ++i) {
        EXPECT_EQ(taken[i].load(), kRounds);
        EXPECT_FALSE(events[i].IsSet());
    }
    EXPECT_EQ(procedureRuns.load(), procedures.load());
}

TEST(Wait, DestroyingAnObjectFailsTheWaitsOnIt) {
    auto event = std::make_unique<Event>(ResetMode::Auto);
    Event other(ResetMode::Auto);
    WaitResult result;
    DWORD error = 0;
    std::thread waiter([&] {
        result = WaitAny({&other, event.get()}, 10s);
        // Read right after the wait on the waiting thread, because the test's own thread has a
        // last error of its own.
        error = GetLastError();
    });
    AwaitWaiters(*event, 1);
    // Destroying the event is itself the wake-up. The failed wait must also come off the object
    // that still exists, which the last check of this test confirms.
    event.reset();
    waiter.join();
    EXPECT_EQ(result.status, WaitStatus::Failed);
    EXPECT_EQ(error, ERROR_INVALID_HANDLE);
    EXPECT_EQ(other.WaiterCountForTesting(), 0u);
}

// An object of the test's own, set under its lock with something done before the lock goes.
class Gate final : public Waitable {
public:
    // Called here while the overrides and set_ still exist; from a base destructor, virtual calls
    // would no longer reach them.
    ~Gate() override { RetireWaits(); }
    // Opens the gate and notifies its waiters, then runs held before the lock is released. That
    // gives the test a window in which a waiter has been chosen but can't yet take the object's
    // lock.
    template <class Held>
    void SetWhileHeld(Held held) {
        StateLock lock(*this);
        // Set before the notification, so that a check through IsSignaledLocked during it finds
        // the gate open.
        set_ = true;
        NotifyLocked();
        held();
    }

private:
    bool IsSignaledLocked(DWORD) const override { return set_; }
    platform::AcquireResult AcquireLocked(DWORD) override {
        // Taking the gate closes it again, like an auto-reset event, so one opening serves one
        // waiter.
        set_ = false;
        return platform::AcquireResult::Acquired;
    }
    bool set_ = false;
};

// Whether a thread of this process is blocked taking a priority-inheriting lock, as the kernel
// reports the system call it sleeps in.
bool BlockedOnPiLock(pid_t tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    std::string address, operation;
    // The kernel lists the call number and then its arguments, and for futex the second argument
    // is the operation. A thread that is running shows a word instead of a number, so the read
    // fails and the answer is false.
    if (!(file >> number >> address >> operation) || number != SYS_futex) return false;
    // The arguments are in hexadecimal. The mask drops the flag bits, so the private form 0x86
    // compares equal to FUTEX_LOCK_PI, which is 6.
    const long op = std::stol(operation, nullptr, 16) & FUTEX_CMD_MASK;
    return op == FUTEX_LOCK_PI || op == 13;  // 13: FUTEX_LOCK_PI2
}

// A waiter woken while the object's lock was still held would only block on that lock again.
TEST(Wait, AWaiterReleasedUnderAnObjectsLockIsWokenOnceTheLockGoes) {
    Gate gate;
    Event other(ResetMode::Auto);
    std::atomic<pid_t> tid{0};
    WaitResult result;
    std::thread waiter([&] {
        // Stored before the wait begins, so the id is known once AwaitWaiters has seen this thread
        // on the gate.
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        result = WaitAny({&other, &gate}, 10s);
    });
    AwaitWaiters(gate, 1);
    bool blocked = false;
    gate.SetWhileHeld([&] {
        // Room for a woken waiter to reach the lock many times over.
        for (int i = 0; i < 200 && !blocked; ++i) {
            // Sampled about once a millisecond for up to 200 samples while the gate's lock is
            // held, stopping at the first sighting. A waiter woken too early would be found asleep
            // on that lock.
            blocked = BlockedOnPiLock(tid.load());
            std::this_thread::sleep_for(1ms);
        }
    });
    waiter.join();
    EXPECT_FALSE(blocked);
    EXPECT_EQ(result, Signaled(1));
}

// Signalled and abandoned results carry an index that is added to their base code, so 63 is the
// highest a full list can give. The other statuses map to one fixed code.
TEST(WaitResultToWin32, MapsEveryStatus) {
    const struct {
        WaitResult result;
        DWORD win32;
    } cases[] = {
        {{WaitStatus::Signaled, 0}, WAIT_OBJECT_0},
        {{WaitStatus::Signaled, 63}, WAIT_OBJECT_0 + 63},
        {{WaitStatus::Abandoned, 2}, WAIT_ABANDONED_0 + 2},
        {{WaitStatus::Timeout, 0}, WAIT_TIMEOUT},
        {{WaitStatus::IoCompletion, 0}, WAIT_IO_COMPLETION},
        {{WaitStatus::Failed, 0}, WAIT_FAILED},
    };
    for (const auto& c : cases) EXPECT_EQ(ToWin32(c.result), c.win32);
    // The table compares names with names, so the numbers behind three of them are pinned here.
    EXPECT_EQ(WAIT_TIMEOUT, 258u);
    EXPECT_EQ(WAIT_IO_COMPLETION, 0xC0u);
    EXPECT_EQ(STILL_ACTIVE, 259u);
}

}  // namespace
