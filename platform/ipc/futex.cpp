/*
 * Puts threads to sleep on a 32-bit atomic word and wakes them through the raw futex system call.
 */
#include "platform/ipc/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace platform::detail {
namespace {

void Wake(std::atomic<std::uint32_t>& word, int operation) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), operation, INT_MAX, nullptr,
            nullptr, 0);
}

}  // namespace

bool FutexWaitShared(std::atomic<std::uint32_t>& word, std::uint32_t expected,
                     const timespec* deadline) {
    // This operation takes an absolute monotonic deadline, so a caller can wait again with the
    // same one after an early return.
    const long rc = syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_BITSET,
                            expected, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
    // A word that already differs and an interrupting signal also give true, so callers must
    // recheck their condition.
    return !(rc < 0 && errno == ETIMEDOUT);
}

void FutexWakeAll(std::atomic<std::uint32_t>& word) { Wake(word, FUTEX_WAKE); }

void FutexWakePrivate(std::atomic<std::uint32_t>& word) {
    Wake(word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG);
}

}  // namespace platform::detail
