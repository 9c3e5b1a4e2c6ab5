#include "platform/sync/wait_engine.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/core/hresult.h"
#include "platform/sync/futex_word.h"

namespace platform {

// The members of the base that release or count its waiters live with the engine that links them.
Waitable::~Waitable() { RetireWaits(); }

void Waitable::RetireWaits() {
    // Waits still linked fail; each unlinks itself, and the object may go only after that.
    // A sleep, not a yield: the waiters may run below the caller's priority.
    for (;;) {
        {
            StateLock lock(*this);
            if (head_ == nullptr) return;
            detail::WaitEngine::Retire(*this);
        }
        const timespec pause{0, 50'000};
        nanosleep(&pause, nullptr);
    }
}

void Waitable::NotifyLocked() { detail::WaitEngine::Notify(*this); }

std::size_t Waitable::WaiterCountForTesting() const {
    StateLock lock(*this);
    return detail::WaitEngine::CountWaiting(*this) + AloneWaitersLocked();
}

namespace detail {
namespace {

// A waiter woken while the releasing object's lock is still held runs only to block on that
// lock (a waiter of several objects takes them all again), which costs both threads a second
// switch and the holder a priority-inheritance hand-over. Its wake is made after the lock goes.
struct DeferredWakes {
    int depth = 0;
    std::size_t count = 0;
    std::array<std::atomic<std::uint32_t>*, 8> words{};
};
thread_local DeferredWakes t_deferred;

void Wake(ThreadContext& waiter, WaitState to) {
    DeferredWakes& deferred = t_deferred;
    if (deferred.depth == 0 || deferred.count == deferred.words.size()) {
        waiter.Release(to);
        return;
    }
    waiter.Publish(to);
    deferred.words[deferred.count++] = &waiter.waitWord;
}

struct Deadline {
    bool infinite = false;
    timespec at{};
};

Deadline MakeDeadline(std::chrono::milliseconds timeout) {
    Deadline deadline;
    if (timeout >= std::chrono::milliseconds(INFINITE)) {
        deadline.infinite = true;
        return deadline;
    }
    const auto ms = std::max<std::chrono::milliseconds::rep>(timeout.count(), 0);
    clock_gettime(CLOCK_MONOTONIC, &deadline.at);
    deadline.at.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.at.tv_nsec += static_cast<long>(ms % 1000) * 1'000'000L;
    if (deadline.at.tv_nsec >= 1'000'000'000L) {
        deadline.at.tv_nsec -= 1'000'000'000L;
        ++deadline.at.tv_sec;
    }
    return deadline;
}

WaitResult Released(WaitState state, std::size_t index) {
    switch (state) {
        case WaitState::Acquired:
            return {WaitStatus::Signaled, index};
        case WaitState::Abandoned:
            return {WaitStatus::Abandoned, index};
        default:
            return {WaitStatus::Failed, index};
    }
}

// The distinct objects of a wait, in the one order every thread takes their locks in.
class ObjectLocks {
public:
    explicit ObjectLocks(std::span<Waitable* const> objects) {
        count_ = objects.size();
        std::copy(objects.begin(), objects.end(), order_.begin());
        std::sort(order_.begin(), order_.begin() + count_);
        count_ = static_cast<std::size_t>(std::unique(order_.begin(), order_.begin() + count_) -
                                          order_.begin());
    }
    void Lock() {
        for (std::size_t i = 0; i < count_; ++i) WaitEngine::LockOf(*order_[i]).lock();
    }
    void Unlock() {
        for (std::size_t i = count_; i-- > 0;) WaitEngine::LockOf(*order_[i]).unlock();
    }

private:
    std::array<Waitable*, MAXIMUM_WAIT_OBJECTS> order_{};
    std::size_t count_ = 0;
};

bool TakeApcs(ThreadContext& self, ApcQueue& into) {
    std::lock_guard guard(self.apcLock);
    if (self.apcs.empty()) return false;
    into.swap(self.apcs);
    return true;
}

bool HasApcs(ThreadContext& self) {
    std::lock_guard guard(self.apcLock);
    return !self.apcs.empty();
}

}  // namespace

WaitResult WaitEngine::Wait(std::span<Waitable* const> objects, std::chrono::milliseconds timeout,
                            bool alertable) {
    ThreadContext& self = CurrentContext();
    const DWORD tid = self.Id();
    const bool poll = timeout <= std::chrono::milliseconds::zero();
    ApcQueue apcs;
    WaitResult result{WaitStatus::Timeout, 0};

    if (objects.size() == 1 && !alertable && objects[0]->TryAcquireUnlocked(tid)) {
        return {WaitStatus::Signaled, 0};
    }
    const bool shared = alertable || objects.size() > 1;
    if (shared && !poll) {
        for (Waitable* object : objects) object->PrepareSharedWait();
    }
    const Deadline deadline = poll ? Deadline{} : MakeDeadline(timeout);
    if (!shared && !poll) {
        switch (objects[0]->WaitAlone(tid, deadline.infinite ? nullptr : &deadline.at)) {
            case Waitable::AloneWait::Signaled:
                return {WaitStatus::Signaled, 0};
            case Waitable::AloneWait::TimedOut:
                return {WaitStatus::Timeout, 0};
            case Waitable::AloneWait::Failed:
                SetLastError(ERROR_INVALID_HANDLE);
                return {WaitStatus::Failed, 0};
            case Waitable::AloneWait::NotSupported:
                break;
        }
    }
    std::array<WaitLink, MAXIMUM_WAIT_OBJECTS> links;
    ObjectLocks locks(objects);

    locks.Lock();
    bool decided = false;
    if (alertable && TakeApcs(self, apcs)) {
        result = {WaitStatus::IoCompletion, 0};
        decided = true;
    }
    // Linked before looking, so that a change after the look finds this wait.
    if (!decided && !poll) {
        for (std::size_t i = 0; i < objects.size(); ++i) {
            links[i] = WaitLink{&self, nullptr, i, nullptr, nullptr};
            Link(*objects[i], links[i]);
        }
    }
    for (std::size_t i = 0; !decided && i < objects.size(); ++i) {
        if (objects[i]->IsSignaledLocked(tid)) {
            const AcquireResult acquired = objects[i]->AcquireLocked(tid);
            result = {acquired == AcquireResult::Abandoned ? WaitStatus::Abandoned
                                                           : WaitStatus::Signaled,
                      i};
            decided = true;
        }
    }
    if (decided || poll) {
        if (!poll) {
            for (std::size_t i = 0; i < objects.size(); ++i) {
                if (links[i].object != nullptr) Unlink(links[i]);
            }
        }
        locks.Unlock();
    } else {
        const WaitState waiting = alertable ? WaitState::WaitingAlertable : WaitState::Waiting;
        self.waitWord.store(static_cast<std::uint32_t>(waiting), std::memory_order_seq_cst);
        locks.Unlock();
        // A procedure queued before the word said so found no one to end; look once more.
        if (alertable && HasApcs(self)) self.ClaimAlertable();
        for (;;) {
            const WaitState state = self.State();
            if (!ThreadContext::IsWaiting(state)) break;
            if (!FutexWait(self.waitWord, static_cast<std::uint32_t>(state),
                           deadline.infinite ? nullptr : &deadline.at)) {
                self.Claim(WaitState::TimedOut);
            }
        }
        // Released by its only object, the wait is already unlinked and the releaser is done
        // with it. Otherwise a releaser still recording what it gave holds that object's lock:
        // taking them all waits it out.
        const WaitState released = self.State();
        const bool unlinked = objects.size() == 1 && (released == WaitState::Acquired ||
                                                      released == WaitState::Abandoned);
        if (!unlinked) {
            locks.Lock();
            for (std::size_t i = 0; i < objects.size(); ++i) {
                if (links[i].object != nullptr) Unlink(links[i]);
            }
            locks.Unlock();
        }
        const WaitState state = self.State();
        if (state == WaitState::Alerted) {
            if (TakeApcs(self, apcs)) result = {WaitStatus::IoCompletion, 0};
        } else if (state != WaitState::TimedOut) {
            result = Released(state, self.satisfiedIndex);
        } else if (alertable && TakeApcs(self, apcs)) {
            // Timed out with a procedure queued meanwhile: the procedures win, as they would
            // have at the start.
            result = {WaitStatus::IoCompletion, 0};
        }
        self.waitWord.store(static_cast<std::uint32_t>(WaitState::Idle), std::memory_order_release);
    }

    if (result.status == WaitStatus::IoCompletion) {
        RunApcs(self, apcs);
    } else if (result.status == WaitStatus::Failed) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return result;
}

void RunApcs(ThreadContext& self, ApcQueue& batch) {
    for (;;) {
        while (auto node = batch.pop()) node->procedure();
        if (!TakeApcs(self, batch)) return;
    }
}

void WaitEngine::Link(Waitable& object, WaitLink& link) {
    link.object = &object;
    link.next = nullptr;
    link.prev = object.tail_;
    const bool first = object.head_ == nullptr;
    if (object.tail_) {
        object.tail_->next = &link;
    } else {
        object.head_ = &link;
    }
    object.tail_ = &link;
    if (first) object.WaitersChangedLocked(true);
}

void WaitEngine::Unlink(WaitLink& link) {
    Waitable& object = *link.object;
    (link.prev ? link.prev->next : object.head_) = link.next;
    (link.next ? link.next->prev : object.tail_) = link.prev;
    link.object = nullptr;
    link.prev = link.next = nullptr;
    if (object.head_ == nullptr) object.WaitersChangedLocked(false);
}

void WaitEngine::Notify(Waitable& object) {
    // Arrival order. The released waiter's link to this object goes here, before the waiter can
    // see its release; its links to other objects it unlinks itself under their locks.
    for (WaitLink* link = object.head_, *next = nullptr; link != nullptr; link = next) {
        next = link->next;
        ThreadContext& waiter = *link->waiter;
        if (!ThreadContext::IsWaiting(waiter.State())) continue;
        const DWORD tid = waiter.Id();
        if (!object.IsSignaledLocked(tid)) continue;
        if (!waiter.Claim(WaitState::Claiming)) {
            // Another object, a procedure or the time-out got there first.
            object.UndoLocked(tid);
            continue;
        }
        const AcquireResult acquired = object.AcquireLocked(tid);
        waiter.satisfiedIndex = link->index;
        Unlink(*link);
        Wake(waiter,
             acquired == AcquireResult::Abandoned ? WaitState::Abandoned : WaitState::Acquired);
    }
}

void WaitEngine::Retire(Waitable& object) {
    for (WaitLink* link = object.head_; link != nullptr; link = link->next) {
        ThreadContext& waiter = *link->waiter;
        if (waiter.Claim(WaitState::Claiming)) {
            waiter.satisfiedIndex = link->index;
            Wake(waiter, WaitState::Failed);
        }
    }
}

void StateLockTaken() noexcept { ++t_deferred.depth; }

void StateLockReleased() noexcept {
    DeferredWakes& deferred = t_deferred;
    if (--deferred.depth != 0) return;
    // A wake may reach a waiter already gone by another way (a time-out that found it
    // released): a futex wake of a word nobody sleeps on is harmless.
    for (std::size_t i = 0; i < deferred.count; ++i) FutexWake(*deferred.words[i], 1);
    deferred.count = 0;
}

std::size_t WaitEngine::CountWaiting(const Waitable& object) {
    std::size_t count = 0;
    for (const WaitLink* link = object.head_; link != nullptr; link = link->next) {
        if (ThreadContext::IsWaiting(link->waiter->State())) ++count;
    }
    return count;
}

}  // namespace detail
}  // namespace platform
