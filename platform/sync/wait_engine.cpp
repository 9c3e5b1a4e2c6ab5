#include "platform/sync/wait_engine.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/core/hresult.h"

namespace platform {

// The members of the base that release or count its waiters live with the engine that links them.
Waitable::~Waitable() {
    detail::DispatcherGuard guard;
    detail::WaitEngine::Retire(*this);
}

void Waitable::NotifyLocked() { detail::WaitEngine::Notify(*this); }

std::size_t Waitable::WaiterCountForTesting() const {
    detail::DispatcherGuard guard;
    return detail::WaitEngine::CountWaiting(*this);
}

namespace detail {
namespace {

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

}  // namespace

WaitResult WaitEngine::Wait(std::span<Waitable* const> objects, std::chrono::milliseconds timeout,
                            bool alertable) {
    ThreadContext& self = CurrentContext();
    const DWORD tid = self.Id();
    const bool poll = timeout <= std::chrono::milliseconds::zero();
    const Deadline deadline = poll ? Deadline{} : MakeDeadline(timeout);
    std::array<WaitLink, MAXIMUM_WAIT_OBJECTS> links;
    ApcQueue apcs;
    WaitResult result{WaitStatus::Timeout, 0};

    {
        DispatcherGuard guard;
        bool decided = false;
        if (alertable && !self.apcs.empty()) {
            apcs.swap(self.apcs);
            result = {WaitStatus::IoCompletion, 0};
            decided = true;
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
        if (!decided && !poll) {
            self.waitState = WaitState::Waiting;
            self.alertable = alertable;
            for (std::size_t i = 0; i < objects.size(); ++i) {
                links[i] = WaitLink{&self, nullptr, i, nullptr, nullptr};
                Link(*objects[i], links[i]);
            }
            while (self.waitState == WaitState::Waiting && !(alertable && !self.apcs.empty())) {
                const int rc = deadline.infinite
                                   ? pthread_cond_wait(&self.wakeup, &DispatcherMutex())
                                   : pthread_cond_timedwait(&self.wakeup, &DispatcherMutex(),
                                                            &deadline.at);
                if (rc == ETIMEDOUT) break;
            }
            for (std::size_t i = 0; i < objects.size(); ++i) {
                if (links[i].object != nullptr) Unlink(links[i]);
            }
            // A release that raced with the time-out wins: its object was already consumed.
            if (self.waitState != WaitState::Waiting) {
                result = Released(self.waitState, self.satisfiedIndex);
            } else if (alertable && !self.apcs.empty()) {
                apcs.swap(self.apcs);
                result = {WaitStatus::IoCompletion, 0};
            }
            self.waitState = WaitState::Idle;
            self.alertable = false;
        }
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
        DispatcherGuard guard;
        if (self.apcs.empty()) return;
        batch.swap(self.apcs);
    }
}

void WaitEngine::Link(Waitable& object, WaitLink& link) {
    link.object = &object;
    link.next = nullptr;
    link.prev = object.tail_;
    if (object.tail_) {
        object.tail_->next = &link;
    } else {
        object.head_ = &link;
    }
    object.tail_ = &link;
}

void WaitEngine::Unlink(WaitLink& link) {
    Waitable& object = *link.object;
    (link.prev ? link.prev->next : object.head_) = link.next;
    (link.next ? link.next->prev : object.tail_) = link.prev;
    link.object = nullptr;
    link.prev = link.next = nullptr;
}

void WaitEngine::Notify(Waitable& object) {
    // Arrival order; each released waiter is unlinked here so that it is never offered twice.
    for (WaitLink* link = object.head_; link != nullptr;) {
        WaitLink* const next = link->next;
        ThreadContext& waiter = *link->waiter;
        if (waiter.waitState == WaitState::Waiting && object.IsSignaledLocked(waiter.Id())) {
            const AcquireResult acquired = object.AcquireLocked(waiter.Id());
            waiter.waitState = acquired == AcquireResult::Abandoned ? WaitState::Abandoned
                                                                    : WaitState::Acquired;
            waiter.satisfiedIndex = link->index;
            Unlink(*link);
            pthread_cond_signal(&waiter.wakeup);
        }
        link = next;
    }
}

void WaitEngine::Retire(Waitable& object) {
    while (WaitLink* link = object.head_) {
        ThreadContext& waiter = *link->waiter;
        if (waiter.waitState == WaitState::Waiting) {
            waiter.waitState = WaitState::Failed;
            waiter.satisfiedIndex = link->index;
            pthread_cond_signal(&waiter.wakeup);
        }
        Unlink(*link);
    }
}

std::size_t WaitEngine::CountWaiting(const Waitable& object) {
    std::size_t count = 0;
    for (const WaitLink* link = object.head_; link != nullptr; link = link->next) {
        if (link->waiter->waitState == WaitState::Waiting) ++count;
    }
    return count;
}

}  // namespace detail
}  // namespace platform
