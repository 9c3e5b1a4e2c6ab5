#include "tarn/com/api_guard.h"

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

CManagerCallGuard::CManagerCallGuard(CManagerApiGuard& guard) : guard_(guard) {
    if (guard.exclusiveThread_.load() == CurrentThreadId()) {
        // The exclusive operation's own calls are neither counted nor locked.
        m_bEntered = true;
        return;
    }
    if (CountsOnThisThread(guard)) {
        // A call from inside a call: the outer one is already counted, and waiting here could
        // only wait for ourselves.
        guard.busy_.fetch_add(1);
    } else if (guard.busy_.fetch_add(1), !guard.exclusive_.load() && !guard.closing_.load()) {
        // No lock while nothing runs alone: counting first and looking second pairs with the
        // exclusive operation setting its flag first and counting second, so one of the two
        // always sees the other.
    } else {
        guard.Decrement();
        guard.entry_.Enter();
        if (guard.closing_.load()) {
            guard.entry_.Leave();
            return;
        }
        if (guard.exclusive_.load()) {
            guard.exclusiveLock_.Enter();
            m_bHoldsExclusive = true;
        }
        guard.busy_.fetch_add(1);
        guard.entry_.Leave();
    }
    m_bNothingToUndo = false;
    m_bEntered = true;
    next_ = t_innermost;
    t_innermost = this;
    linked_ = true;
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
        if (m_bHoldsExclusive) {
            m_bHoldsExclusive = false;
            guard_.exclusiveLock_.Leave();
        }
        guard_.Decrement();
    }
    m_bEntered = false;
    m_bNothingToUndo = true;
}

void CManagerApiGuard::Decrement() {
    // The manager may be destroyed as soon as the count falls: leaving_ tells the waiter when
    // this thread no longer touches it.
    leaving_.fetch_add(1);
    busy_.fetch_sub(1);
    if (waiters_.load() != 0) busy_.notify_all();
    leaving_.fetch_sub(1);
}

void CManagerApiGuard::EnterExclusive() {
    exclusiveLock_.Enter();
    entry_.Enter();
    exclusive_.store(true);
    exclusiveThread_.store(CurrentThreadId());
    // The calling thread's own calls stay inside while it waits; everyone else's must end.
    const LONG own = CManagerCallGuard::CountOnThisThread(*this);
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
