#pragma once
// Counts the operator new calls made on this thread while a scope is open, to show that the
// period path allocates nothing.

#include <cstddef>

namespace kivo::test {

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

}  // namespace kivo::test
