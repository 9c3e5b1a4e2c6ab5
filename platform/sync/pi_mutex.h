#pragma once
// A pthread mutex with priority inheritance. Every lock that a real-time thread may contend for
// is one of these, so a low-priority holder is boosted instead of stalling the audio path.
// Taken on a lock-free thread, it is counted (lock_free_thread.h), whether or not it waits.

#include <pthread.h>

#include "platform/sync/lock_free_thread.h"

namespace platform::detail {

// Initialises `mutex` as a non-recursive mutex with PTHREAD_PRIO_INHERIT.
void InitPiMutex(pthread_mutex_t& mutex);

class PiMutex {
public:
    PiMutex() { InitPiMutex(mutex_); }
    ~PiMutex() { pthread_mutex_destroy(&mutex_); }
    PiMutex(const PiMutex&) = delete;
    PiMutex& operator=(const PiMutex&) = delete;

    void lock() {
        NoteLockEntered();
        pthread_mutex_lock(&mutex_);
    }
    bool try_lock() {
        NoteLockEntered();
        return pthread_mutex_trylock(&mutex_) == 0;
    }
    void unlock() { pthread_mutex_unlock(&mutex_); }
    pthread_mutex_t& native() { return mutex_; }

private:
    pthread_mutex_t mutex_;
};

}  // namespace platform::detail
