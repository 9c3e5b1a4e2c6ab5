#include "platform/sync/event.h"

namespace platform {

Event::Event(ResetMode mode, bool initiallySet) : mode_(mode), signaled_(initiallySet) {}

void Event::Set() {
    StateLock lock;
    signaled_ = true;
    NotifyLocked();
}

void Event::Reset() {
    StateLock lock;
    signaled_ = false;
}

void Event::Pulse() {
    StateLock lock;
    signaled_ = true;
    NotifyLocked();
    signaled_ = false;
}

bool Event::IsSet() const {
    StateLock lock;
    return signaled_;
}

AcquireResult Event::AcquireLocked(DWORD) {
    if (mode_ == ResetMode::Auto) signaled_ = false;
    return AcquireResult::Acquired;
}

}  // namespace platform
