/*
 * Measures allocations on lock-free threads as the growth of the allocation counter's total since
 * construction.
 */
#include "platform/sync/lock_free_allocations.h"

#include "platform/sync/lock_free_thread.h"
#include "platform/testing/allocation_counter.h"

namespace platform::testing {

CountLockFreeAllocations::CountLockFreeAllocations() {
    // The predicate is installed before the starting total is read, so the baseline is taken with
    // it in place.
    CountAllocationsOnThreadsWhere(&platform::IsLockFreeThread);
    start_ = AllocationsOnRealTimeThreads();
}

std::uint64_t CountLockFreeAllocations::Count() const {
    return AllocationsOnRealTimeThreads() - start_;
}

}  // namespace platform::testing
