#pragma once
// Real-time thread priorities 0..127, mapped monotonically onto SCHED_FIFO 17..99: above every
// priority a Tarn thread can have (whose highest level is SCHED_FIFO 16). Where the process may
// not use real-time scheduling as asked the request is recorded, reported once, and otherwise
// behaves as if applied; the thread gets the nearest setting allowed (platform/sync's
// ApplyScheduling).

#include <optional>

#include "platform/sync/priority.h"
#include "platform/sync/thread_ref.h"

namespace platform::rtx {

inline constexpr int kMinPriority = 0;
inline constexpr int kMaxPriority = 127;
inline constexpr int kLowestFifoPriority = 17;
inline constexpr int kHighestFifoPriority = 99;

// Nothing outside 0..127.
std::optional<SchedulingParams> MapPriority(int priority);

// False with ERROR_INVALID_PARAMETER outside 0..127, ERROR_INVALID_HANDLE for a thread that has
// ended or an empty reference.
bool SetRealTimePriority(const ThreadRef& thread, int priority);
// The priority last set (0 for a thread never given one); what was asked for, whether or not it
// could be applied.
int GetRealTimePriority(const ThreadRef& thread);
// False when the last request was only recorded.
bool IsRealTimePriorityApplied(const ThreadRef& thread);

// The names the system's code uses, for the calling thread or another.
inline bool RtSetThreadPriority(const ThreadRef& thread, int priority) {
    return SetRealTimePriority(thread, priority);
}
inline int RtGetThreadPriority(const ThreadRef& thread) { return GetRealTimePriority(thread); }

}  // namespace platform::rtx
