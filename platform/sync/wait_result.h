#pragma once
// What a wait answers, and the Win32 results and limits that code compares against. Apart from
// wait.h so that the engine beneath the waits needs none of their entry points.

#include <chrono>
#include <cstddef>
#include <iosfwd>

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

}  // namespace platform
