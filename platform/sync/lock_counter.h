#pragma once
// Counts the locks that threads marked lock-free (MarkLockFreeThread, lock_free_thread.h: the
// audio period's) take, of every kind: the platform's own lock types as they count themselves
// (critical sections, PiMutex and the waitable objects' locks, named mutexes, spin locks), and
// every pthread mutex, read-write lock and spin lock the program takes (std::mutex,
// std::shared_mutex ...), whose calls this replaces; a lock counted both ways counts twice.
// Linked into test programs only (platform_sync_lock_counter); the replacement comes with the
// first use of CountLocks.

#include <cstdint>

namespace platform::testing {

// The locks taken on lock-free threads, by any thread, since construction.
class CountLocks {
public:
    CountLocks();
    std::uint64_t Count() const;

private:
    std::uint64_t start_;
};

// Every lock taken on a lock-free thread since the program started.
std::uint64_t LocksOnLockFreeThreads();

}  // namespace platform::testing
