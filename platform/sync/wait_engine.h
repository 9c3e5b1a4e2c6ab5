#pragma once
// Internal: how waits link themselves to objects and how objects release them.

#include <chrono>
#include <span>

#include "platform/sync/thread_context.h"
#include "platform/sync/wait_result.h"
#include "platform/sync/waitable.h"

namespace platform::detail {

// One per (waiting thread, object) pair; lives on the waiter's stack for the wait.
struct WaitLink {
    ThreadContext* waiter = nullptr;
    Waitable* object = nullptr;  // null once unlinked
    std::size_t index = 0;
    WaitLink* prev = nullptr;
    WaitLink* next = nullptr;
};

class WaitEngine {
public:
    // Arguments already checked; zero objects is an alertable or plain sleep.
    static WaitResult Wait(std::span<Waitable* const> objects, std::chrono::milliseconds timeout,
                           bool alertable);

    // The rest need the object's lock.
    static void Link(Waitable& object, WaitLink& link);
    static void Unlink(WaitLink& link);
    static void Notify(Waitable& object);
    static void Retire(Waitable& object);
    static std::size_t CountWaiting(const Waitable& object);
    static PiMutex& LockOf(const Waitable& object) { return object.lock_; }

    static bool IsSignaled(const Waitable& object, DWORD threadId) {
        return object.IsSignaledLocked(threadId);
    }
    static AcquireResult Acquire(Waitable& object, DWORD threadId) {
        return object.AcquireLocked(threadId);
    }
};

// Runs a batch taken from the calling thread's queue, then whatever arrived meanwhile.
void RunApcs(ThreadContext& self, ApcQueue& batch);

}  // namespace platform::detail
