/*
 * Turns priority levels into scheduler policies and nice values and applies them to threads,
 * settling for a weaker setting where the process lacks the rights. A request goes from relative
 * priority to level, from level to SchedulingParams, and then to ApplyToThread, which holds the
 * thread's live lock around both the scheduler calls and the bookkeeping. Those calls go through
 * the table g_ops points to, which can be exchanged at run time. Errors other than refusals end up
 * in the last-error code.
 */
#include "platform/sync/priority.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/core/hresult.h"
#include "platform/sync/debug_output.h"
#include "platform/sync/scheduler_ops.h"
#include "platform/sync/thread_context.h"

namespace platform {
namespace {

int RealSetPolicy(pid_t tid, int policy, int priority) {
    sched_param param{};
    param.sched_priority = priority;
    return sched_setscheduler(tid, policy, &param) == 0 ? 0 : errno;
}

// On Linux a nice value belongs to a single thread, so PRIO_PROCESS with a thread id changes that
// thread alone.
int RealSetNice(pid_t tid, int nice) {
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0 ? 0 : errno;
}

SchedulerLimits RealLimits() {
    SchedulerLimits limits;
    const int highest = sched_get_priority_max(SCHED_FIFO);
    rlimit limit{};
    // The check for a positive value comes before the conversion to the unsigned rlim_t, where -1
    // would turn into a huge priority. If either call fails, highestFifo stays 0 and Apply tries
    // no real-time substitute.
    if (highest > 0 && getrlimit(RLIMIT_RTPRIO, &limit) == 0) {
        limits.highestFifo = limit.rlim_cur == RLIM_INFINITY
                                 ? highest
                                 : static_cast<int>(std::min<rlim_t>(limit.rlim_cur, highest));
    }
    // A thread may always keep the nice value it has; lower only as far as RLIMIT_NICE's
    // ceiling of 20 - limit goes.
    errno = 0;
    // -1 is a valid nice value as well as the error return, so only errno, cleared beforehand,
    // tells them apart.
    const int present = getpriority(PRIO_PROCESS, 0);
    limits.lowestNice = errno == 0 ? present : 0;
    if (getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur > 0) {
        // A limit of 30 gives 20 - 30 = -10. Capping the limit at 40 keeps the result from going
        // below -20, the lowest nice value there is.
        const int ceiling = limit.rlim_cur == RLIM_INFINITY
                                ? -20
                                : 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40));
        limits.lowestNice = std::min(limits.lowestNice, ceiling);
    }
    return limits;
}

constexpr SchedulerOps kRealOps{&RealSetPolicy, &RealSetNice, &RealLimits};
std::atomic<const SchedulerOps*> g_ops{&kRealOps};
std::atomic<bool> g_refusalReported{false};

struct RelativeLevel {
    int relative;
    int level;
};
// RelativeFromPriorityLevel holds the same pairs in its comparisons, so a change here needs one
// there: each level listed must map back to its own constant.
constexpr RelativeLevel kRelativeLevels[] = {
    {THREAD_PRIORITY_IDLE, 1},         {THREAD_PRIORITY_LOWEST, 6},
    {THREAD_PRIORITY_BELOW_NORMAL, 7}, {THREAD_PRIORITY_NORMAL, 8},
    {THREAD_PRIORITY_ABOVE_NORMAL, 9}, {THREAD_PRIORITY_HIGHEST, 10},
    {THREAD_PRIORITY_TIME_CRITICAL, 15},
};

// sched_setscheduler reports missing rights as EPERM, while setpriority reports a nice value that
// is too low as EACCES.
bool IsRefusal(int error) { return error == EPERM || error == EACCES; }

DWORD Win32FromErrno(int error) {
    switch (error) {
        case ESRCH:
            return ERROR_INVALID_HANDLE;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        default:
            return ERROR_ACCESS_DENIED;
    }
}

// 0 when applied, else the errno of the call that failed.
int ApplyExactly(const SchedulerOps& ops, pid_t tid, const SchedulingParams& params) {
    if (params.policy == SchedulingParams::Policy::Fifo) {
        return ops.setPolicy(tid, SCHED_FIFO, params.value);
    }
    // Leave SCHED_FIFO first if the thread was there; a nice value alone would not.
    if (const int error = ops.setPolicy(tid, SCHED_OTHER, 0)) return error;
    // If this fails, the thread has already moved to SCHED_OTHER and keeps its former nice value.
    return ops.setNice(tid, params.value);
}

struct Applied {
    int error = 0;  // of the request itself; a refusal may still have had a substitute
    std::optional<SchedulingParams> substitute;
};

// The request, or where it is refused for want of rights, the nearest the process may have:
// a higher priority than allowed becomes the highest allowed, so that a thread asked higher
// never ends below one asked lower (a refused thread left at normal priority would sit under
// every lower one that was granted). Without any real-time rights, real-time threads get the
// best nice value allowed, which no time-shared request can better.
Applied Apply(const SchedulerOps& ops, pid_t tid, const SchedulingParams& params) {
    Applied result{ApplyExactly(ops, tid, params), std::nullopt};
    // Success and errors other than refusals go back as they are; only a refusal is worth a second
    // try.
    if (!IsRefusal(result.error) || ops.limits == nullptr) return result;
    const SchedulerLimits limits = ops.limits();
    std::optional<SchedulingParams> nearest;
    if (params.policy == SchedulingParams::Policy::Fifo) {
        // With a limit of 5, a request for 10 is retried at 5. A request for 3 was refused
        // although it is within the limit, so it goes straight on to the nice value.
        if (limits.highestFifo >= 1 && limits.highestFifo < params.value) {
            const SchedulingParams clamped{SchedulingParams::Policy::Fifo, limits.highestFifo};
            const int error = ApplyExactly(ops, tid, clamped);
            if (error == 0) {
                // The error keeps the original refusal, so the caller still sees the request as
                // recorded and not as applied.
                result.substitute = clamped;
                return result;
            }
            if (!IsRefusal(error)) {
                // Another kind of error, such as ESRCH for a thread that is gone, replaces the
                // refusal and turns the outcome into a failure.
                result.error = error;
                return result;
            }
        }
        nearest = SchedulingParams{SchedulingParams::Policy::TimeShared, limits.lowestNice};
    } else if (params.value < limits.lowestNice) {
        nearest = SchedulingParams{SchedulingParams::Policy::TimeShared, limits.lowestNice};
    }
    // A time-shared request that was already within the limits has no nearer setting to try.
    if (!nearest) return result;
    const int error = ApplyExactly(ops, tid, *nearest);
    if (error == 0) {
        result.substitute = nearest;
    } else if (!IsRefusal(error)) {
        result.error = error;
    }
    return result;
}

void ReportRefusal(int error, const std::optional<SchedulingParams>& substitute) {
    // The exchange lets exactly one caller through, even when several threads are refused at once.
    // The message therefore describes the first refusal and its substitute.
    if (g_refusalReported.exchange(true)) return;
    std::string given = "; threads keep normal priority\n";
    if (substitute && substitute->policy == SchedulingParams::Policy::Fifo) {
        given = "; threads asked higher get SCHED_FIFO " + std::to_string(substitute->value) +
                ", the highest allowed\n";
    } else if (substitute) {
        given = "; threads asked higher get nice " + std::to_string(substitute->value) +
                ", the best allowed\n";
    }
    DebugOutput("real-time scheduling unavailable: " + std::generic_category().message(error) +
                given);
}

// Applies or records under the thread's live lock, so the tid cannot belong to someone else.
// `record` runs under the same lock for the caller's bookkeeping.
template <class Record>
SchedulingOutcome ApplyToThread(const ThreadRef& thread, const SchedulingParams& params,
                                const SchedulerOps& ops, Record&& record) {
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return SchedulingOutcome::Failed;
    }
    detail::ThreadContext& context = *thread.Context();
    Applied applied;
    {
        std::lock_guard lock(context.liveLock);
        if (!context.live) {
            SetLastError(ERROR_INVALID_HANDLE);
            return SchedulingOutcome::Failed;
        }
        applied = Apply(ops, static_cast<pid_t>(context.Id()), params);
        if (applied.error != 0 && !IsRefusal(applied.error)) {
            SetLastError(Win32FromErrno(applied.error));
            return SchedulingOutcome::Failed;
        }
        // Runs for a refusal too, with false, so that the level asked for can be stored either
        // way.
        record(context, applied.error == 0);
    }
    if (applied.error == 0) return SchedulingOutcome::Applied;
    // Done after the live lock is released, so writing the message holds up nobody who needs that
    // lock.
    ReportRefusal(applied.error, applied.substitute);
    return SchedulingOutcome::Recorded;
}

}  // namespace

const SchedulerOps& RealSchedulerOps() { return kRealOps; }

namespace detail {
// Only the pointer is kept, so the table must stay alive for as long as a request may still use
// it.
const SchedulerOps* ExchangeSchedulerOpsForTesting(const SchedulerOps* ops) {
    return g_ops.exchange(ops ? ops : &kRealOps);
}
void ResetRefusalReportForTesting() { g_refusalReported.store(false); }
SchedulingOutcome ApplySchedulingWith(const SchedulerOps& ops, const ThreadRef& thread,
                                      const SchedulingParams& params) {
    // The empty record leaves the thread's stored level and applied flag as they were;
    // ApplyScheduling does the same.
    return ApplyToThread(thread, params, ops, [](detail::ThreadContext&, bool) {});
}
}  // namespace detail

std::optional<int> PriorityLevelFromRelative(int relative) {
    for (const auto& entry : kRelativeLevels) {
        if (entry.relative == relative) return entry.level;
    }
    return std::nullopt;
}

// The order of the tests matters: 15 has to be checked before 10. Levels 2 to 5 give LOWEST, 11 to
// 14 give HIGHEST, and only 7 to 9 reach the subtraction, giving -1 to 1.
int RelativeFromPriorityLevel(int level) {
    if (level <= 1) return THREAD_PRIORITY_IDLE;
    if (level <= 6) return THREAD_PRIORITY_LOWEST;
    if (level >= 15) return THREAD_PRIORITY_TIME_CRITICAL;
    if (level >= 10) return THREAD_PRIORITY_HIGHEST;
    return level - 8;
}

std::optional<SchedulingParams> MapPriorityLevel(int level) {
    if (level < kMinPriorityLevel || level > kMaxPriorityLevel) return std::nullopt;
    if (level > kMaxTimeSharedLevel) {
        // Level 16 becomes SCHED_FIFO 1 and level 31 becomes 16.
        return SchedulingParams{SchedulingParams::Policy::Fifo, level - kMaxTimeSharedLevel};
    }
    // Level 15 gives (8 - 15) * 2 = -14 and level 1 gives 14, so the present levels stay inside
    // the clamp.
    const int nice = std::clamp((detail::kDefaultPriorityLevel - level) * 2, -20, 19);
    return SchedulingParams{SchedulingParams::Policy::TimeShared, nice};
}

SchedulingOutcome ApplyScheduling(const ThreadRef& thread, const SchedulingParams& params) {
    return ApplyToThread(thread, params, *g_ops.load(), [](detail::ThreadContext&, bool) {});
}

bool SetThreadPriorityLevel(const ThreadRef& thread, int level) {
    const auto params = MapPriorityLevel(level);
    if (!params) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // On failure the lambda is not run, and the stored level remains that of the earlier request.
    return ApplyToThread(thread, *params, *g_ops.load(),
                         [level](detail::ThreadContext& context, bool applied) {
                             context.priorityLevel = level;
                             context.priorityApplied = applied;
                         }) != SchedulingOutcome::Failed;
}

bool SetThreadPriority(const ThreadRef& thread, int relative) {
    const auto level = PriorityLevelFromRelative(relative);
    if (!level) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return SetThreadPriorityLevel(thread, *level);
}

int GetThreadPriorityLevel(const ThreadRef& thread) {
    if (!thread) return 0;
    // SetThreadPriorityLevel writes the level and the applied flag under this same lock.
    std::lock_guard lock(thread.Context()->liveLock);
    return thread.Context()->priorityLevel;
}

int GetThreadPriority(const ThreadRef& thread) {
    if (!thread) return THREAD_PRIORITY_ERROR_RETURN;
    return RelativeFromPriorityLevel(GetThreadPriorityLevel(thread));
}

bool IsThreadPriorityApplied(const ThreadRef& thread) {
    if (!thread) return false;
    std::lock_guard lock(thread.Context()->liveLock);
    return thread.Context()->priorityApplied;
}

bool SetCurrentThreadIdleClass() {
    sched_param param{};
    // Thread id 0 means the calling thread. This goes past g_ops and leaves the stored priority
    // level unchanged.
    return sched_setscheduler(0, SCHED_IDLE, &param) == 0;
}

}  // namespace platform
