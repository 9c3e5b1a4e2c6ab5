#pragma once
// Asynchronous procedures: work queued to a particular thread that it runs, in order, the next
// time it waits alertably (WaitOne/WaitAny with alertable, or SleepEx). Nothing runs them at any
// other time, so a thread decides where it can be interrupted.

#include <functional>

#include "platform/sync/thread_ref.h"

namespace platform {

// False with ERROR_INVALID_HANDLE if the thread has ended (the procedure is freed, never run),
// or ERROR_INVALID_PARAMETER for an empty reference or procedure.
bool QueueApc(const ThreadRef& thread, std::function<void()> procedure);

}  // namespace platform
