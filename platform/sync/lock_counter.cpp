/*
 * Defines the pthread lock functions itself, so that the program's calls land here, are counted if
 * the calling thread is marked lock-free, and then go on to the next definition found by dlsym.
 * The total reported adds this count to the one the platform's own lock types keep, and CountLocks
 * measures the growth of that sum from its construction.
 */
#include "platform/sync/lock_counter.h"

#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include <atomic>

#include "platform/sync/critical_section.h"

namespace {

std::atomic<std::uint64_t> g_pthreadLocks{0};

// Runs before the call is forwarded, so a try-lock that fails is counted as well.
inline void Note() {
    if (platform::IsLockFreeThread()) g_pthreadLocks.fetch_add(1, std::memory_order_relaxed);
}

// The next definition of `name` (the sanitizer's or the C library's), looked up once.
template <class Function>
Function Next(std::atomic<Function>& slot, const char* name) {
    // Threads racing through the first call may each do the lookup, but they store the same
    // address, so no lock is needed here.
    Function next = slot.load(std::memory_order_acquire);
    if (next == nullptr) {
        next = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
        slot.store(next, std::memory_order_release);
    }
    return next;
}

// Each expansion has its own slot, initialised with a constant, so reaching it runs no
// initialisation guard inside a lock function.
#define TARN_FORWARD(name, signature, call)                                 \
    extern "C" int name signature {                                         \
        Note();                                                             \
        using Function = int(*) signature;                                  \
        static std::atomic<Function> next{nullptr};                         \
        return Next(next, #name) call;                                      \
    }

}  // namespace

TARN_FORWARD(pthread_mutex_lock, (pthread_mutex_t * m), (m))
TARN_FORWARD(pthread_mutex_trylock, (pthread_mutex_t * m), (m))
TARN_FORWARD(pthread_mutex_timedlock, (pthread_mutex_t * m, const timespec* t), (m, t))
TARN_FORWARD(pthread_mutex_clocklock, (pthread_mutex_t * m, clockid_t c, const timespec* t),
             (m, c, t))
TARN_FORWARD(pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
TARN_FORWARD(pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
TARN_FORWARD(pthread_rwlock_tryrdlock, (pthread_rwlock_t * l), (l))
TARN_FORWARD(pthread_rwlock_trywrlock, (pthread_rwlock_t * l), (l))
TARN_FORWARD(pthread_rwlock_timedrdlock, (pthread_rwlock_t * l, const timespec* t), (l, t))
TARN_FORWARD(pthread_rwlock_timedwrlock, (pthread_rwlock_t * l, const timespec* t), (l, t))
TARN_FORWARD(pthread_spin_lock, (pthread_spinlock_t * l), (l))
TARN_FORWARD(pthread_spin_trylock, (pthread_spinlock_t * l), (l))

#undef TARN_FORWARD

namespace platform::testing {

std::uint64_t LocksOnLockFreeThreads() {
    // On a marked thread, a first CriticalSection::Enter adds 2, one from NoteLockEntered and one
    // from pthread_mutex_lock; a recursive Enter returns before the mutex and adds 1.
    return platform::LocksEnteredOnLockFreeThreads() +
           g_pthreadLocks.load(std::memory_order_relaxed);
}

CountLocks::CountLocks() : start_(LocksOnLockFreeThreads()) {}

std::uint64_t CountLocks::Count() const { return LocksOnLockFreeThreads() - start_; }

}  // namespace platform::testing
