/*
 * Puts the calling thread to sleep until an absolute monotonic deadline, or hands an alertable
 * sleep to the wait engine.
 */
#include "platform/sync/sleep.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sync/wait_engine.h"

namespace platform {

void Sleep(std::chrono::milliseconds duration) {
    if (duration <= std::chrono::milliseconds::zero()) {
        sched_yield();
        return;
    }
    if (duration >= std::chrono::milliseconds(INFINITE)) {
        for (;;) ::pause();
    }
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto ms = duration.count();
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1'000'000L;
    // tv_nsec must stay below one billion: 0.9 s plus 300 ms carries one second and leaves 0.2 s.
    if (deadline.tv_nsec >= 1'000'000'000L) {
        deadline.tv_nsec -= 1'000'000'000L;
        ++deadline.tv_sec;
    }
    // Because the deadline is absolute, a sleep interrupted by a signal resumes without growing
    // longer.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

WaitStatus SleepEx(std::chrono::milliseconds duration, bool alertable) {
    if (!alertable) {
        Sleep(duration);
        return WaitStatus::Timeout;
    }
    return detail::WaitEngine::Wait({}, duration, true).status;
}

}  // namespace platform
