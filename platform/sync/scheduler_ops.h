#pragma once
// The scheduler calls behind thread priorities, replaceable so that tests can play a machine
// with or without the right to real-time scheduling.

#include <sys/types.h>

namespace platform {

// What the process may ask of the scheduler without privilege.
struct SchedulerLimits {
    // The highest SCHED_FIFO priority (RLIMIT_RTPRIO); 0 for none at all.
    int highestFifo = 0;
    // The lowest nice value a thread may be given (from RLIMIT_NICE and the present one).
    int lowestNice = 0;
};

struct SchedulerOps {
    // Each returns 0 or an errno value.
    int (*setPolicy)(pid_t tid, int policy, int priority);  // sched_setscheduler
    int (*setNice)(pid_t tid, int nice);                    // setpriority(PRIO_PROCESS, tid)
    // Read only after a refusal, to find the nearest setting that is allowed; none: no
    // substitute is tried.
    SchedulerLimits (*limits)() = nullptr;
};

const SchedulerOps& RealSchedulerOps();

class ThreadRef;
enum class SchedulingOutcome;
struct SchedulingParams;

namespace detail {
// ApplyScheduling through the given calls instead of the installed ones; for the platform's own
// service threads, which must not be steered by a test's replacement.
SchedulingOutcome ApplySchedulingWith(const SchedulerOps& ops, const ThreadRef& thread,
                                      const SchedulingParams& params);
// Installs `ops` (nullptr: the real ones) for every later request; returns the previous ones.
const SchedulerOps* ExchangeSchedulerOpsForTesting(const SchedulerOps* ops);
// Lets the next refusal be reported again.
void ResetRefusalReportForTesting();
}  // namespace detail

}  // namespace platform
