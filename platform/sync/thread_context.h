#pragma once
// Internal: the per-thread state behind ThreadRef, and the bookkeeping lock.
//
// A thread's wait block is one word: the waiter sets Waiting, and whoever releases it (an
// object, a queued procedure, the waiter's own time-out) moves it away from Waiting with one
// compare-exchange, so exactly one of them decides the wait; the waiter sleeps on that word.
// Objects keep their state under their own locks (waitable.h). The bookkeeping lock guards
// only what threads and timers record about their lives, never a wait.

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/core/types.h"
#include "platform/sync/pi_mutex.h"

namespace platform::detail {

pthread_mutex_t& DispatcherMutex();

class DispatcherGuard {
public:
    DispatcherGuard() { pthread_mutex_lock(&DispatcherMutex()); }
    ~DispatcherGuard() { pthread_mutex_unlock(&DispatcherMutex()); }
    DispatcherGuard(const DispatcherGuard&) = delete;
    DispatcherGuard& operator=(const DispatcherGuard&) = delete;
};

// Claiming is held by a releaser, under the releasing object's lock, for the few instructions
// between claiming the wait and recording what it got.
enum class WaitState : std::uint32_t {
    Idle,
    Waiting,
    WaitingAlertable,  // as Waiting, and a queued procedure may end it too
    Claiming,
    Acquired,
    Abandoned,
    Failed,
    Alerted,
    TimedOut,
};

struct ApcNode {
    std::function<void()> procedure;
    ApcNode* next = nullptr;
};

// A FIFO of procedures linked through their nodes. Nodes are made before the queue's lock is
// taken and freed after it is released, so nothing allocates or runs user code under it.
class ApcQueue {
public:
    ApcQueue() = default;
    ~ApcQueue();
    ApcQueue(const ApcQueue&) = delete;
    ApcQueue& operator=(const ApcQueue&) = delete;

    bool empty() const { return head_ == nullptr; }
    void push(std::unique_ptr<ApcNode> node);
    std::unique_ptr<ApcNode> pop();
    void swap(ApcQueue& other);

private:
    ApcNode* head_ = nullptr;
    ApcNode* tail_ = nullptr;
};

inline constexpr int kDefaultPriorityLevel = 8;

class ThreadContext {
public:
    ThreadContext();
    ~ThreadContext();
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;

    DWORD Id() const { return tid_.load(std::memory_order_acquire); }

    // Called on the thread itself once it runs.
    void MarkStarted(DWORD tid);
    // In a forked child, on the one thread it has: that thread runs under a new id. Takes no
    // lock, as one held by another thread at the fork is never released in the child.
    void TakeForkedId(DWORD tid) { tid_.store(tid, std::memory_order_release); }
    // Called on the thread itself when it is done; idempotent. Pending procedures are dropped.
    void MarkEnded();

    // --- the wait block ---
    std::atomic<std::uint32_t> waitWord{static_cast<std::uint32_t>(WaitState::Idle)};
    // Written by the releaser before it stores the final state.
    std::size_t satisfiedIndex = 0;

    WaitState State() const {
        return static_cast<WaitState>(waitWord.load(std::memory_order_acquire));
    }
    static bool IsWaiting(WaitState state) {
        return state == WaitState::Waiting || state == WaitState::WaitingAlertable;
    }
    // Moves a wait that still waits to `to`; false if someone else decided it first.
    bool Claim(WaitState to) {
        std::uint32_t current = waitWord.load(std::memory_order_acquire);
        while (IsWaiting(static_cast<WaitState>(current))) {
            if (waitWord.compare_exchange_weak(current, static_cast<std::uint32_t>(to),
                                               std::memory_order_acq_rel)) {
                return true;
            }
        }
        return false;
    }
    // The same for a queued procedure, which ends only an alertable wait.
    bool ClaimAlertable() {
        std::uint32_t expected = static_cast<std::uint32_t>(WaitState::WaitingAlertable);
        return waitWord.compare_exchange_strong(expected,
                                                static_cast<std::uint32_t>(WaitState::Alerted),
                                                std::memory_order_acq_rel);
    }
    // Records the final state of a claimed wait and wakes the waiter.
    void Release(WaitState to);
    // Records it only; the waiter is woken by whoever calls this (FutexWake on waitWord).
    void Publish(WaitState to) {
        waitWord.store(static_cast<std::uint32_t>(to), std::memory_order_release);
    }

    // --- guarded by apcLock ---
    PiMutex apcLock;
    ApcQueue apcs;
    bool ended = false;

    // --- guarded by liveLock ---
    // While liveLock is held and `live` is true the thread cannot finish, so its tid is still
    // its own and may be handed to the scheduler.
    PiMutex liveLock;
    bool live = false;
    int priorityLevel = kDefaultPriorityLevel;
    bool priorityApplied = true;

private:
    std::atomic<DWORD> tid_{0};
};

// The calling thread's context, created on first use for threads we did not start.
ThreadContext& CurrentContext();
std::shared_ptr<ThreadContext> CurrentContextShared();
// Installs a context prepared by the starting thread as the calling thread's own.
void AdoptContext(std::shared_ptr<ThreadContext> context);
// Lets go of the calling thread's context, as its exit would; a later use makes a new one.
void DropContext();

}  // namespace platform::detail
