/*
 * Implements a counted lock that its owner can re-enter, using a briefly held mutex and a
 * condition variable on which other threads sleep.
 */
#include "tarn/com/pages/page_lock.h"

namespace tarn::com {

void CPageLock::Lock() {
    std::unique_lock lock(mutex_);
    const std::thread::id self = std::this_thread::get_id();
    ++waiters_;
    // The owner passes at once, so a nested Lock does not wait for itself.
    released_.wait(lock, [&] { return count_ == 0 || owner_ == self; });
    --waiters_;
    owner_ = self;
    ++count_;
}

bool CPageLock::Unlock() {
    {
        std::lock_guard lock(mutex_);
        if (count_ == 0) return false;
        // After two Locks the count goes 2, 1, 0, and only the 0 frees the lock and wakes waiters.
        if (--count_ != 0) return true;
        owner_ = std::thread::id{};
    }
    released_.notify_all();
    return true;
}

unsigned long CPageLock::Count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

unsigned long CPageLock::Waiters() const {
    std::lock_guard lock(mutex_);
    return waiters_;
}

bool CPageLock::HeldByThisThread() const {
    std::lock_guard lock(mutex_);
    return count_ != 0 && owner_ == std::this_thread::get_id();
}

}  // namespace tarn::com
