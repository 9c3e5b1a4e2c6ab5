#pragma once
// The threads of the test's own process, for tests that check a component leaves none behind.

#include <cstddef>

namespace platform::testing {

std::size_t ThreadCount();

}  // namespace platform::testing
