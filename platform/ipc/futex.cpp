#include "platform/ipc/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace platform::detail {
namespace {

void Wake(std::atomic<std::uint32_t>& word, int operation) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), operation, INT_MAX, nullptr,
            nullptr, 0);
}

}  // namespace

void FutexWakeAll(std::atomic<std::uint32_t>& word) { Wake(word, FUTEX_WAKE); }

void FutexWakePrivate(std::atomic<std::uint32_t>& word) {
    Wake(word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG);
}

}  // namespace platform::detail
