#include "platform/sync/event.h"

namespace platform {

Event::Event(ResetMode mode, bool initiallySet)
    : mode_(mode), word_(initiallySet ? kSignaled : 0) {}

Event::~Event() { RetireWaits(); }

void Event::Set() {
    const std::uint32_t before = word_.fetch_or(kSignaled, std::memory_order_acq_rel);
    // A wait links itself before it looks at the word: if none was linked when the signal
    // went in, any wait still to come finds the signal.
    if (before & kWaiters) {
        StateLock lock(*this);
        NotifyLocked();
    }
}

void Event::Reset() {
    StateLock lock(*this);
    word_.fetch_and(~kSignaled, std::memory_order_acq_rel);
}

void Event::Pulse() {
    StateLock lock(*this);
    word_.fetch_or(kSignaled, std::memory_order_acq_rel);
    NotifyLocked();
    word_.fetch_and(~kSignaled, std::memory_order_acq_rel);
}

bool Event::IsSet() const {
    StateLock lock(*this);
    return taken_ || (word_.load(std::memory_order_acquire) & kSignaled) != 0;
}

bool Event::TryAcquireUnlocked(DWORD) {
    std::uint32_t current = word_.load(std::memory_order_acquire);
    if (mode_ == ResetMode::Manual) return (current & kSignaled) != 0;
    while (current & kSignaled) {
        if (word_.compare_exchange_weak(current, current & ~kSignaled,
                                        std::memory_order_acq_rel)) {
            return true;
        }
    }
    return false;
}

bool Event::IsSignaledLocked(DWORD threadId) const {
    if (taken_) return true;
    if (mode_ == ResetMode::Manual) {
        return (word_.load(std::memory_order_acquire) & kSignaled) != 0;
    }
    // Taken in one step: a wait on the event alone may take it without the lock.
    taken_ = const_cast<Event*>(this)->TryAcquireUnlocked(threadId);
    return taken_;
}

AcquireResult Event::AcquireLocked(DWORD) {
    taken_ = false;
    return AcquireResult::Acquired;
}

void Event::UndoLocked(DWORD) {
    if (!taken_) return;
    taken_ = false;
    word_.fetch_or(kSignaled, std::memory_order_acq_rel);
}

void Event::WaitersChangedLocked(bool any) {
    if (any) {
        word_.fetch_or(kWaiters, std::memory_order_acq_rel);
    } else {
        word_.fetch_and(~kWaiters, std::memory_order_acq_rel);
    }
}

}  // namespace platform
