#pragma once
// A recursive lock owned by the thread that entered it. Leaving from a thread that does not own
// it is refused rather than undefined, so a misbalanced Leave shows up as an error.
// Built on a priority-inheritance mutex: critical sections are shared with real-time threads.

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "platform/core/types.h"
#include "platform/sync/lock_free_thread.h"

namespace platform {

class CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter();
    bool TryEnter();
    // False with ERROR_NOT_OWNER as last error when the calling thread does not own it.
    bool Leave();

    // 0 when nobody owns it.
    DWORD OwnerThreadId() const { return owner_.load(std::memory_order_acquire); }
    bool IsOwnedByCurrentThread() const;
    // How many times the owner has entered; only meaningful on the owning thread.
    LONG RecursionCount() const { return recursion_; }

    // BasicLockable and Lockable, for std::lock_guard and std::unique_lock.
    void lock() { Enter(); }
    bool try_lock() { return TryEnter(); }
    void unlock() { Leave(); }

private:
    pthread_mutex_t mutex_;
    std::atomic<DWORD> owner_{0};
    LONG recursion_ = 0;  // written only by the owner
};

}  // namespace platform
