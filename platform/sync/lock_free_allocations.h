#pragma once
// Counts the operator new calls that threads marked lock-free (MarkLockFreeThread,
// lock_free_thread.h: the audio period's) make, program-wide, as the lock counter counts their
// locks: a period must neither lock nor allocate. The count is the test allocation counter's
// (platform/testing), told that a lock-free thread is a real-time one; linked into test
// programs only (platform_sync_lock_counter).

#include <cstdint>

namespace platform::testing {

// The allocations made on lock-free threads, by any thread, since construction.
class CountLockFreeAllocations {
public:
    CountLockFreeAllocations();
    std::uint64_t Count() const;

private:
    std::uint64_t start_;
};

}  // namespace platform::testing
