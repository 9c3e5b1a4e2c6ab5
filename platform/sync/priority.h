#pragma once
// Thread priorities as the system expresses them, mapped onto the Linux scheduler.
//
// Absolute levels 1..15 are time-shared (SCHED_OTHER, level 8 = nice 0, each level two nice
// steps); 16..31 are SCHED_FIFO 1..16. Relative priorities are those of a normal-class thread.
// Where the process may not raise priorities (no CAP_SYS_NICE, no real-time budget), a request
// is recorded, reported once through DebugOutput, and otherwise succeeds: the program behaves
// the same, only less promptly. The thread gets the nearest the process may have instead
// (RLIMIT_RTPRIO, RLIMIT_NICE), so a thread asked higher never ends below one asked lower.

#include <optional>

#include "platform/core/types.h"
#include "platform/sync/thread_ref.h"

inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

namespace platform {

inline constexpr int kMinPriorityLevel = 1;
inline constexpr int kMaxTimeSharedLevel = 15;
inline constexpr int kMaxPriorityLevel = 31;

struct SchedulingParams {
    enum class Policy { TimeShared, Fifo };
    Policy policy = Policy::TimeShared;
    // The nice value for TimeShared, the SCHED_FIFO priority for Fifo.
    int value = 0;

    friend bool operator==(const SchedulingParams&, const SchedulingParams&) = default;
};

// Nothing for a value that is not one of the THREAD_PRIORITY_ constants above.
std::optional<int> PriorityLevelFromRelative(int relative);
// The relative priority nearest to a level (levels between the named ones round toward normal).
int RelativeFromPriorityLevel(int level);
// Nothing outside 1..31.
std::optional<SchedulingParams> MapPriorityLevel(int level);

enum class SchedulingOutcome {
    Applied,
    // Refused for want of rights; the caller keeps the request as if it had been applied, and
    // the thread has the nearest setting allowed, or keeps its own.
    Recorded,
    // Any other error, or a thread that has ended; see GetLastError().
    Failed,
};

// Applies `params` to the thread, or records the refusal (reporting it once per process).
// Exposed for the layers that map their own priorities onto the scheduler.
SchedulingOutcome ApplyScheduling(const ThreadRef& thread, const SchedulingParams& params);

// These keep the requested level, readable back whether or not it could be applied.
bool SetThreadPriority(const ThreadRef& thread, int relative);
bool SetThreadPriorityLevel(const ThreadRef& thread, int level);
// THREAD_PRIORITY_ERROR_RETURN for an empty reference.
int GetThreadPriority(const ThreadRef& thread);
// 0 for an empty reference.
int GetThreadPriorityLevel(const ThreadRef& thread);
// False when the last request was only recorded.
bool IsThreadPriorityApplied(const ThreadRef& thread);

// Puts the calling thread in the scheduler's idle class: it runs only when nothing else would.
// False when the system refuses.
bool SetCurrentThreadIdleClass();

}  // namespace platform
