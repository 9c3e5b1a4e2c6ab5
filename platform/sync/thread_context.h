#pragma once
// Internal: the per-thread state behind ThreadRef, and the process-wide dispatcher lock.
//
// Every waitable's state and every thread's wait block is guarded by the one dispatcher lock.
// A wait-any then sees all its objects at one instant, and a Set can hand its signal directly
// to a chosen waiter, so nothing is lost between the check and the sleep.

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

enum class WaitState : std::uint8_t { Idle, Waiting, Acquired, Abandoned, Failed };

struct ApcNode {
    std::function<void()> procedure;
    ApcNode* next = nullptr;
};

// A FIFO of procedures linked through their nodes. Nodes are made before the dispatcher lock is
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
    // Called on the thread itself when it is done; idempotent. Pending procedures are dropped.
    void MarkEnded();

    // --- guarded by the dispatcher lock ---
    pthread_cond_t wakeup;
    WaitState waitState = WaitState::Idle;
    bool alertable = false;
    std::size_t satisfiedIndex = 0;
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

}  // namespace platform::detail
