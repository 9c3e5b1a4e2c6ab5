#include "tarn/com/state/api_guard.h"

#include <thread>

#include "platform/sync/thread_ref.h"

namespace tarn::com {
namespace {

// The innermost counted guard of the calling thread. A plain pointer: nothing to destroy when
// a thread or the library ends.
thread_local CManagerCallGuard* t_innermost = nullptr;

DWORD CurrentThreadId() {
    return platform::CurrentThreadId();
}

}  // namespace

bool CManagerCallGuard::CountsOnThisThread(const CManagerApiGuard& guard) {
    return CountOnThisThread(guard) > 0;
}

LONG CManagerCallGuard::CountOnThisThread(const CManagerApiGuard& guard) {
    LONG n = 0;
    for (const CManagerCallGuard* g = t_innermost; g != nullptr; g = g->next_)
        if (&g->guard_ == &guard) ++n;
    return n;
}

CManagerCallGuard::CManagerCallGuard(CManagerApiGuard& guard, bool waitForExclusive)
    : guard_(guard) {
    if (guard.exclusiveThread_.load() == CurrentThreadId()) {
        // The exclusive operation's own calls are neither counted nor locked.
        m_bEntered = true;
        return;
    }
    if (CountsOnThisThread(guard)) {
        // A call from inside a call: the outer one is already counted, and waiting here could
        // only wait for ourselves.
        guard.busy_.fetch_add(1);
    } else {
        // No lock while nothing runs alone: counting first and looking second pairs with the
        // exclusive operation setting its flag first and counting second, so one of the two
        // always sees the other. Both flags are read: the final teardown sets closing before
        // it runs alone, so a call that sees its exclusive flag also sees it closing.
        guard.busy_.fetch_add(1);
        const bool exclusive = guard.exclusive_.load();
        const bool closing = guard.closing_.load();
        if (exclusive || closing) {
            guard.Decrement();
            // Refused: from the moment it no longer counts, a closing manager may be destroyed
            // under it, so it must not so much as look at the entry lock.
            if (closing || !waitForExclusive) return;
            if (!EnterAfterExclusive(guard)) return;
        }
    }
    m_bNothingToUndo = false;
    m_bEntered = true;
    next_ = t_innermost;
    t_innermost = this;
    linked_ = true;
}

bool CManagerCallGuard::EnterAfterExclusive(CManagerApiGuard& guard) {
    for (;;) {
        guard.entry_.Enter();
        if (guard.closing_.load()) {
            guard.entry_.Leave();
            return false;
        }
        if (!guard.exclusive_.load()) {
            // Counted under the entry lock: an exclusive operation sets its flag under it too,
            // and then waits for this call.
            guard.busy_.fetch_add(1);
            guard.entry_.Leave();
            return true;
        }
        guard.entry_.Leave();
        // Waits for the exclusive operation to end without holding the entry lock, which a
        // second exclusive operation queued behind the first takes right after it.
        guard.exclusiveLock_.Enter();
        guard.exclusiveLock_.Leave();
    }
}

void CManagerCallGuard::Unlink() {
    if (!linked_) return;
    CManagerCallGuard** link = &t_innermost;
    while (*link != nullptr && *link != this) link = &(*link)->next_;
    if (*link == this) *link = next_;
    linked_ = false;
}

void CManagerCallGuard::Leave() {
    if (!m_bNothingToUndo) {
        Unlink();
        guard_.Decrement();
    }
    m_bEntered = false;
    m_bNothingToUndo = true;
}

void CManagerApiGuard::Decrement(LONG count) {
    // The manager may be destroyed as soon as the count falls: leaving_ tells the waiter when
    // this thread no longer touches it.
    leaving_.fetch_add(1);
    busy_.fetch_sub(count);
    if (waiters_.load() != 0) busy_.notify_all();
    leaving_.fetch_sub(1);
}

void CManagerApiGuard::EnterExclusive() {
    // The calling thread's own calls stay inside while it runs alone; everyone else's must end.
    const LONG own = CManagerCallGuard::CountOnThisThread(*this);
    // While it waits for another exclusive operation to end, they must not count: that
    // operation waits for every call but its own thread's, and would wait for this one.
    if (own > 0) Decrement(own);
    exclusiveLock_.Enter();
    entry_.Enter();
    if (own > 0) busy_.fetch_add(own);
    exclusive_.store(true);
    exclusiveThread_.store(CurrentThreadId());
    waiters_.fetch_add(1);
    for (LONG n = busy_.load(); n > own; n = busy_.load()) busy_.wait(n);
    waiters_.fetch_sub(1);
    while (leaving_.load() != 0) std::this_thread::yield();
    entry_.Leave();
}

void CManagerApiGuard::LeaveExclusive() {
    exclusive_.store(false);
    exclusiveThread_.store(0);
    exclusiveLock_.Leave();
}

void CManagerApiGuard::SetClosing() {
    entry_.Enter();
    closing_.store(true);
    entry_.Leave();
}

}  // namespace tarn::com
