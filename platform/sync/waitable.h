#pragma once
// The base of everything a thread can wait on.
//
// A derived object keeps its state under the dispatcher lock (take a StateLock), answers
// whether a given thread's wait would be satisfied now, and consumes what a satisfied wait
// takes. After any change that may satisfy waiters it calls NotifyLocked(), which hands the
// object to the waiting threads in arrival order for as long as it stays signalled.
//
// Objects whose state lives outside this process (named events, robust mutexes) fit the same
// way: whatever notices their change takes a StateLock and calls NotifyLocked(); acquiring a
// mutex whose owner died reports Abandoned.

#include <cstddef>

#include "platform/core/types.h"

namespace platform {

namespace detail {
class WaitEngine;
struct WaitLink;
}  // namespace detail

enum class ResetMode {
    // A satisfied wait clears the signal: one waiter is released per Set.
    Auto,
    // Stays signalled until Reset: every waiter is released.
    Manual,
};

enum class AcquireResult { Acquired, Abandoned };

class Waitable {
public:
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;

    // Threads blocked on this object right now and not yet released; lets tests know that a
    // waiter has really gone to sleep.
    std::size_t WaiterCountForTesting() const;

protected:
    Waitable() = default;
    // Waits still blocked on the object fail with ERROR_INVALID_HANDLE.
    virtual ~Waitable();

    // Holds the dispatcher lock.
    class StateLock {
    public:
        StateLock();
        ~StateLock();
        StateLock(const StateLock&) = delete;
        StateLock& operator=(const StateLock&) = delete;
    };

    // Both are called with the dispatcher lock held and must not block.
    virtual bool IsSignaledLocked(DWORD threadId) const = 0;
    virtual AcquireResult AcquireLocked(DWORD threadId) = 0;

    void NotifyLocked();

private:
    friend class detail::WaitEngine;
    detail::WaitLink* head_ = nullptr;
    detail::WaitLink* tail_ = nullptr;
};

}  // namespace platform
