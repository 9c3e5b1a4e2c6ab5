#pragma once
// The bare peer of a cross-process channel: two processes hand a turn back and forth on one
// word in shared memory, each waking the other with a shared (not private) futex. Odd values
// are the far side's turn, even values ours.

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace bench {

struct PingPongWord {
    std::atomic<std::uint32_t> turn{0};
    std::atomic<std::uint32_t> quit{0};
};

inline void SharedFutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT, expected, nullptr,
            nullptr, 0);
}
inline void SharedFutexWake(std::atomic<std::uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// Waits until the word is `value` (or the quit is set).
inline bool AwaitTurn(PingPongWord& word, std::uint32_t value) {
    for (;;) {
        const std::uint32_t now = word.turn.load(std::memory_order_acquire);
        if (now == value) return true;
        if (word.quit.load(std::memory_order_acquire) != 0) return false;
        SharedFutexWait(word.turn, now);
    }
}
inline void GiveTurn(PingPongWord& word, std::uint32_t value) {
    word.turn.store(value, std::memory_order_release);
    SharedFutexWake(word.turn);
}

}  // namespace bench
