#pragma once
// Counts the operator new calls made on this thread while a scope is open, to show that a path
// allocates nothing; and, program-wide, those made on the threads a test names as real-time, to
// show that threads it does not drive itself (an engine's) allocate nothing. Linked into test
// programs only: it replaces the global operator new.

#include <cstddef>
#include <cstdint>

namespace platform::testing {

class CountAllocations {
public:
    CountAllocations();
    ~CountAllocations();
    CountAllocations(const CountAllocations&) = delete;
    CountAllocations& operator=(const CountAllocations&) = delete;
    std::size_t Count() const;

private:
    std::size_t start_;
};

// From now on every operator new on a thread for which `isRealTime` answers true is counted.
// The test must not allocate, lock or block; it is called from within operator new.
void CountAllocationsOnThreadsWhere(bool (*isRealTime)());
// The operator new calls counted on such threads since the program started.
std::uint64_t AllocationsOnRealTimeThreads();

}  // namespace platform::testing
