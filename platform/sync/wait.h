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
#include <iosfwd>
#include <span>

#include "platform/core/types.h"

// The Win32 wait results and limits, for code that compares against them.
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_IO_COMPLETION = 0xC0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
inline constexpr DWORD STILL_ACTIVE = 259;

namespace platform {

class Waitable;

// Waits forever. Any time-out of INFINITE milliseconds or more means the same.
inline constexpr std::chrono::milliseconds kInfinite = std::chrono::milliseconds::max();

constexpr std::chrono::milliseconds FromWin32Timeout(DWORD milliseconds) {
    return milliseconds == INFINITE ? kInfinite : std::chrono::milliseconds(milliseconds);
}

enum class WaitStatus {
    Signaled,
    // The object was a mutex whose owner ended without releasing it; it is now owned anyway.
    Abandoned,
    Timeout,
    // An alertable wait ran queued procedures instead.
    IoCompletion,
    // Bad arguments or an object destroyed during the wait; see GetLastError().
    Failed,
};

struct WaitResult {
    WaitStatus status = WaitStatus::Failed;
    // Which object, for Signaled and Abandoned.
    std::size_t index = 0;

    friend bool operator==(const WaitResult&, const WaitResult&) = default;
};

constexpr DWORD ToWin32(WaitResult result) {
    switch (result.status) {
        case WaitStatus::Signaled:
            return WAIT_OBJECT_0 + static_cast<DWORD>(result.index);
        case WaitStatus::Abandoned:
            return WAIT_ABANDONED_0 + static_cast<DWORD>(result.index);
        case WaitStatus::Timeout:
            return WAIT_TIMEOUT;
        case WaitStatus::IoCompletion:
            return WAIT_IO_COMPLETION;
        case WaitStatus::Failed:
            break;
    }
    return WAIT_FAILED;
}

// For logs and test failure messages: "Signaled#2", "Timeout".
std::ostream& operator<<(std::ostream& os, WaitStatus status);
std::ostream& operator<<(std::ostream& os, const WaitResult& result);

WaitResult WaitOne(Waitable& object, std::chrono::milliseconds timeout = kInfinite,
                   bool alertable = false);

// Fails with ERROR_INVALID_PARAMETER for no objects, more than MAXIMUM_WAIT_OBJECTS, or a null.
WaitResult WaitAny(std::span<Waitable* const> objects, std::chrono::milliseconds timeout = kInfinite,
                   bool alertable = false);
WaitResult WaitAny(std::initializer_list<Waitable*> objects,
                   std::chrono::milliseconds timeout = kInfinite, bool alertable = false);

}  // namespace platform
