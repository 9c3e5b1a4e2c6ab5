#pragma once
// The manager's API guard: any number of calls run side by side, one operation (re-initialising
// the engine, final destruction) runs alone.
//
// Every public manager method holds a CManagerCallGuard for its whole run. An exclusive
// operation waits until no call from another thread is inside, then keeps new ones waiting
// until it ends. Calls the exclusive thread makes pass uncounted, and a call made from inside
// another call on the same thread always passes (counted), so neither a nested call nor the
// exclusive operation can wait for the other. Two exclusive operations started from inside
// calls on two threads run one after the other: the one that waits for the other stops
// counting its own calls while it waits. Once the manager is closing, calls from other threads
// are refused, and a refused call touches the guard no more once it has stopped counting: the
// manager may be gone by then.
//
// A call that finds nothing exclusive or closing takes no lock at all.
//
// Lock order: only an exclusive operation holds two locks, the exclusive lock and then the
// entry lock, and it sets its flag only while holding both. An entering call that finds the
// flag set lets go of the entry lock before it waits for the exclusive lock, and lets go of
// that before it takes the entry lock again, so the two locks are never waited for the other
// way round.

#include <atomic>

#include "platform/core/types.h"
#include "platform/sync/critical_section.h"

namespace tarn::com {

class CManagerCallGuard;

class CManagerApiGuard {
public:
    CManagerApiGuard() = default;
    CManagerApiGuard(const CManagerApiGuard&) = delete;
    CManagerApiGuard& operator=(const CManagerApiGuard&) = delete;

    // Runs alone from here to LeaveExclusive: waits until the only calls inside are the
    // calling thread's own.
    void EnterExclusive();
    void LeaveExclusive();
    // From now on calls from other threads are refused.
    void SetClosing();

    LONG BusyCount() const { return busy_.load(); }
    bool IsExclusive() const { return exclusive_.load(); }
    bool IsClosing() const { return closing_.load(); }
    DWORD ExclusiveThreadId() const { return exclusiveThread_.load(); }

private:
    friend class CManagerCallGuard;

    // Drops `count` calls; the guard is not touched afterwards.
    void Decrement(LONG count = 1);

    std::atomic<LONG> busy_{0};
    std::atomic<bool> exclusive_{false};
    std::atomic<DWORD> exclusiveThread_{0};
    std::atomic<bool> closing_{false};
    std::atomic<LONG> waiters_{0};
    std::atomic<LONG> leaving_{0};
    platform::CriticalSection entry_;
    platform::CriticalSection exclusiveLock_;
};

class CManagerCallGuard {
public:
    // `waitForExclusive` false: refused at once while an operation runs alone, for a caller that
    // operation may be waiting for (a window's reader that the teardown joins).
    explicit CManagerCallGuard(CManagerApiGuard& guard, bool waitForExclusive = true);
    ~CManagerCallGuard() { Leave(); }
    CManagerCallGuard(const CManagerCallGuard&) = delete;
    CManagerCallGuard& operator=(const CManagerCallGuard&) = delete;

    // False: the call is refused and must answer E_FAIL (or its method's own code).
    bool Entered() const { return m_bEntered; }
    // Idempotent.
    void Leave();

private:
    friend class CManagerApiGuard;

    // This thread's counted guards, innermost first.
    static bool CountsOnThisThread(const CManagerApiGuard& guard);
    static LONG CountOnThisThread(const CManagerApiGuard& guard);
    // The way in while an exclusive operation runs; false when the manager is closing.
    static bool EnterAfterExclusive(CManagerApiGuard& guard);
    void Unlink();

    CManagerApiGuard& guard_;
    bool m_bEntered = false;
    bool m_bNothingToUndo = true;
    CManagerCallGuard* next_ = nullptr;  // outer guard on this thread
    bool linked_ = false;
};

}  // namespace tarn::com
