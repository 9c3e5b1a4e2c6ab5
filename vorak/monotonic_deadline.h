#pragma once
// Absolute deadlines on the monotonic clock, for the futex waits of the engine's threads.

#include <cstdint>
#include <ctime>

namespace vorak {

// The monotonic clock `ns` nanoseconds (0 or more) from now.
inline timespec MonotonicDeadline(std::int64_t ns) {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
    at.tv_nsec += static_cast<long>(ns % 1'000'000'000);
    if (at.tv_nsec >= 1'000'000'000L) {
        at.tv_nsec -= 1'000'000'000L;
        ++at.tv_sec;
    }
    return at;
}

}  // namespace vorak
