#pragma once
// Internal: futex calls on words in shared memory.

#include <time.h>

#include <atomic>
#include <cstdint>

namespace platform::detail {

// Wakes every thread of every process sleeping on `word` (shared between processes).
void FutexWakeAll(std::atomic<std::uint32_t>& word);
// Sleeps while the shared `word` holds `expected`, until woken or the monotonic `deadline`
// (null: none). False only when the deadline passed.
bool FutexWaitShared(std::atomic<std::uint32_t>& word, std::uint32_t expected,
                     const timespec* deadline);
// Wakes threads of this process sleeping on a private `word`.
void FutexWakePrivate(std::atomic<std::uint32_t>& word);

}  // namespace platform::detail
