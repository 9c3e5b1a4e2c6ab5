/*
 * Wraps the Linux futex call for sleeping and waking on an atomic word. Both sides pass the
 * private flag, which must match for a wake to find its sleepers.
 */
#include "platform/sync/futex_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform::detail {

bool FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected,
               const timespec* deadline) {
    // The bitset form takes an absolute time on the monotonic clock.
    const long rc = syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word),
                            FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected, deadline, nullptr,
                            FUTEX_BITSET_MATCH_ANY);
    // EAGAIN (the word had already changed) and EINTR also give true, so a caller has to look at
    // the word again.
    return !(rc < 0 && errno == ETIMEDOUT);
}

void FutexWake(std::atomic<std::uint32_t>& word, int count) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG,
            count, nullptr, nullptr, 0);
}

}  // namespace platform::detail
