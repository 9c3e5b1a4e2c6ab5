#pragma once
// Internal: sleeping and waking on a 32-bit word of this process.

#include <time.h>

#include <atomic>
#include <cstdint>

namespace platform::detail {

// Sleeps while `word` holds `expected`, until woken or until the monotonic `deadline` (null:
// no limit). False only when the deadline passed; a wake, a changed word or a signal is true.
bool FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected,
               const timespec* deadline);
// Wakes up to `count` threads sleeping on `word`.
void FutexWake(std::atomic<std::uint32_t>& word, int count);

}  // namespace platform::detail
