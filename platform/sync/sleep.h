#pragma once
// Sleeping on the monotonic clock.

#include <chrono>

#include "platform/sync/wait.h"

namespace platform {

// Zero yields the processor; kInfinite never returns.
void Sleep(std::chrono::milliseconds duration);

// Like Sleep, but an alertable sleep runs the thread's queued procedures, returning IoCompletion
// as soon as it has; otherwise Timeout once the whole duration has passed.
WaitStatus SleepEx(std::chrono::milliseconds duration, bool alertable);

}  // namespace platform
