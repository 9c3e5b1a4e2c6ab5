#include "platform/sync/critical_section.h"

#include "platform/core/hresult.h"
#include "platform/sync/pi_mutex.h"
#include "platform/sync/thread_ref.h"

namespace platform {

CriticalSection::CriticalSection() { detail::InitPiMutex(mutex_); }

CriticalSection::~CriticalSection() {
    // Destroying it while held by its owner happens in ported shutdown paths; release first so
    // the mutex is destroyed unlocked. Held by another thread is a caller bug we cannot repair.
    if (IsOwnedByCurrentThread()) {
        owner_.store(0, std::memory_order_release);
        pthread_mutex_unlock(&mutex_);
    }
    pthread_mutex_destroy(&mutex_);
}

bool CriticalSection::IsOwnedByCurrentThread() const {
    return owner_.load(std::memory_order_acquire) == CurrentThreadId();
}

void CriticalSection::Enter() {
    NoteLockEntered();
    const DWORD self = CurrentThreadId();
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++recursion_;
        return;
    }
    pthread_mutex_lock(&mutex_);
    owner_.store(self, std::memory_order_release);
    recursion_ = 1;
}

bool CriticalSection::TryEnter() {
    NoteLockEntered();
    const DWORD self = CurrentThreadId();
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++recursion_;
        return true;
    }
    if (pthread_mutex_trylock(&mutex_) != 0) return false;
    owner_.store(self, std::memory_order_release);
    recursion_ = 1;
    return true;
}

bool CriticalSection::Leave() {
    if (!IsOwnedByCurrentThread()) {
        SetLastError(ERROR_NOT_OWNER);
        return false;
    }
    if (--recursion_ == 0) {
        owner_.store(0, std::memory_order_release);
        pthread_mutex_unlock(&mutex_);
    }
    return true;
}

}  // namespace platform
