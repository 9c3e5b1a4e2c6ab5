#pragma once
// Counts the operator new calls made on this thread while a scope is open, to show that a path
// allocates nothing. Linked into test programs only: it replaces the global operator new.

#include <cstddef>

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

}  // namespace platform::testing
