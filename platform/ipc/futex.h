#pragma once
// Internal: futex calls on words in shared memory.

#include <atomic>
#include <cstdint>

namespace platform::detail {

// Wakes every thread of every process sleeping on `word` (shared between processes).
void FutexWakeAll(std::atomic<std::uint32_t>& word);
// Wakes threads of this process sleeping on a private `word`.
void FutexWakePrivate(std::atomic<std::uint32_t>& word);

}  // namespace platform::detail
