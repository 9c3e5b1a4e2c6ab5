#pragma once
// The base of everything a thread can wait on.
//
// Each object has its own lock (take a StateLock on it); nothing is shared between objects, so
// threads that wait on different objects never meet. A derived object answers, under its lock,
// whether a given thread's wait would be satisfied now, and consumes what a satisfied wait
// takes. After any change that may satisfy waiters it calls NotifyLocked(), which hands the
// object to the waiting threads in arrival order for as long as it stays signalled; a released
// thread is woken through the futex word of its own wait block.
//
// A wait-any takes the locks of all its objects (in address order), links itself to each and
// only then looks at them in index order, so a change either is seen by that look or finds the
// waiter linked. A waiter is released by exactly one object: whoever claims its wait block
// first; an object that decided for a waiter another object has claimed gets back what it took
// (UndoLocked).
//
// Objects whose state lives outside this process (named events, robust mutexes) fit the same
// way: whatever notices their change takes a StateLock and calls NotifyLocked(); acquiring a
// mutex whose owner died reports Abandoned.

#include <time.h>

#include <cstddef>

#include "platform/core/types.h"
#include "platform/sync/pi_mutex.h"

namespace platform {

namespace detail {
class WaitEngine;
struct WaitLink;
// Around every object lock the engine's users take: wakes of waiters released under it wait
// until the outermost one is let go.
void StateLockTaken() noexcept;
void StateLockReleased() noexcept;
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
    // Fails the waits still blocked and returns once none refers to the object any more. Every
    // final class calls it first in its destructor, while its own state still stands.
    void RetireWaits();

    // Holds the object's own lock.
    class StateLock {
    public:
        explicit StateLock(const Waitable& object) : object_(object) {
            object_.lock_.lock();
            detail::StateLockTaken();
        }
        ~StateLock() {
            object_.lock_.unlock();
            detail::StateLockReleased();
        }
        StateLock(const StateLock&) = delete;
        StateLock& operator=(const StateLock&) = delete;

    private:
        const Waitable& object_;
    };

    // All are called with the object's lock held and must not block. IsSignaledLocked may
    // take what it finds (an auto-reset signal, a free mutex) for the thread being decided;
    // AcquireLocked then hands it over, or UndoLocked gives it back.
    virtual bool IsSignaledLocked(DWORD threadId) const = 0;
    virtual AcquireResult AcquireLocked(DWORD threadId) = 0;
    virtual void UndoLocked(DWORD) {}
    // Whether any wait is linked to the object, on every change of the answer.
    virtual void WaitersChangedLocked(bool) {}
    // Called without any lock, for a wait on this object alone: true if it took what satisfies
    // the wait at once. Lets an object answer the common case without its lock.
    virtual bool TryAcquireUnlocked(DWORD) { return false; }
    // Called without any lock before a wait that will link to the object together with other
    // objects or alertably.
    virtual void PrepareSharedWait() {}
    // A wait on this object alone that the object runs itself, without linking (a word other
    // processes wake directly). The deadline is on the monotonic clock, null for none.
    enum class AloneWait { NotSupported, Signaled, TimedOut, Failed };
    virtual AloneWait WaitAlone(DWORD, const timespec*) { return AloneWait::NotSupported; }
    // How many of those waits are under way.
    virtual std::size_t AloneWaitersLocked() const { return 0; }

    void NotifyLocked();

private:
    friend class detail::WaitEngine;
    mutable detail::PiMutex lock_;
    detail::WaitLink* head_ = nullptr;
    detail::WaitLink* tail_ = nullptr;
};

}  // namespace platform
