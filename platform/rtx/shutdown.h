#pragma once
// Shutdown handlers: routines that run when the process is asked to stop (SIGTERM or SIGINT).
//
// The signal only wakes a service thread; the handlers run there, one after another from the
// highest priority down, each at its own real-time priority, never in signal context, so they
// may do anything ordinary code does. Once they have all returned the stop goes ahead: the
// process ends by the signal, as it would have without handlers. While no handler is attached
// the signals keep the handling they had before.

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/core/types.h"

namespace platform::rtx {

// Reasons handed to a handler.
inline constexpr LONG RT_SHUTDOWN_NT_SYSTEM_SHUTDOWN = 2;
inline constexpr LONG RT_SHUTDOWN_NT_STOP = 3;

class ShutdownHandler {
public:
    // Nothing, with ERROR_INVALID_PARAMETER for an empty routine or a priority outside 0..127,
    // or another error if the service cannot start.
    static std::unique_ptr<ShutdownHandler> Attach(std::function<void(LONG reason)> routine,
                                                   int priority);
    // Detaches. If the handler is running on another thread, waits for it to return.
    ~ShutdownHandler();
    ShutdownHandler(const ShutdownHandler&) = delete;
    ShutdownHandler& operator=(const ShutdownHandler&) = delete;

    struct Entry;

private:
    explicit ShutdownHandler(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    const std::shared_ptr<Entry> entry_;
};

// The system's calls.
using RtShutdownRoutine = void (*)(void* context, LONG reason);
std::unique_ptr<ShutdownHandler> RtAttachShutdownHandler(ULONG stackSize, RtShutdownRoutine routine,
                                                         void* context, ULONG priority);
// Detaches and clears the handle. False with ERROR_INVALID_HANDLE for none.
bool RtReleaseShutdownHandler(std::unique_ptr<ShutdownHandler>& handler);

namespace detail {
// Runs the attached handlers on the calling thread as a stop would, without ending the process.
void RunShutdownHandlersForTesting(LONG reason);
}  // namespace detail

}  // namespace platform::rtx
