#pragma once
// Waiting on events, thread ends and timers: wait-one, wait-any of up to 64 objects, and
// alertable waits that run the thread's queued procedures.
//
// Wait-any returns the lowest signalled index and consumes only that object (an auto-reset
// event or timer among the others keeps its signal). Time-outs run on the monotonic clock; a
// zero time-out polls. An alertable wait first runs every procedure queued to the thread and
// then returns IoCompletion without having consumed anything.

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <span>

#include "platform/core/types.h"
#include "platform/sync/wait_result.h"

namespace platform {

class Waitable;

WaitResult WaitOne(Waitable& object, std::chrono::milliseconds timeout = kInfinite,
                   bool alertable = false);

// Fails with ERROR_INVALID_PARAMETER for no objects, more than MAXIMUM_WAIT_OBJECTS, or a null.
WaitResult WaitAny(std::span<Waitable* const> objects, std::chrono::milliseconds timeout = kInfinite,
                   bool alertable = false);
WaitResult WaitAny(std::initializer_list<Waitable*> objects,
                   std::chrono::milliseconds timeout = kInfinite, bool alertable = false);

}  // namespace platform
