#include "platform/sync/waitable.h"

#include "platform/sync/wait_engine.h"

namespace platform {

Waitable::~Waitable() {
    detail::DispatcherGuard guard;
    detail::WaitEngine::Retire(*this);
}

Waitable::StateLock::StateLock() { pthread_mutex_lock(&detail::DispatcherMutex()); }
Waitable::StateLock::~StateLock() { pthread_mutex_unlock(&detail::DispatcherMutex()); }

void Waitable::NotifyLocked() { detail::WaitEngine::Notify(*this); }

std::size_t Waitable::WaiterCountForTesting() const {
    detail::DispatcherGuard guard;
    return detail::WaitEngine::CountWaiting(*this);
}

}  // namespace platform

namespace platform::detail {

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

}  // namespace platform::detail
