#pragma once
// A thread that runs a routine on absolute deadlines of the monotonic clock, one period apart,
// handing it the running tick number. A routine that runs late does not make the ticks pile up:
// whole pairs of missed ticks are passed over and counted in the tick number, so even and odd
// ticks keep alternating and the number keeps pace with the clock.
//
// Changing the period re-bases the deadlines at the change and the numbers go on from where
// they were. Stop waits for a running routine, except from inside it: then the thread ends once
// the routine returns, touching nothing of the timer (which the routine may even destroy).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/sync/tick_schedule.h"

namespace platform {

class Thread;

class PeriodicTimer {
public:
    using Routine = std::function<void(std::uint64_t tick)>;

    // `priorityLevel` 1..31 is the thread's absolute level (see platform/sync/priority.h), 0
    // leaves it at normal.
    PeriodicTimer(Routine routine, int priorityLevel = 0);
    ~PeriodicTimer();
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;

    // The first tick one period from now. A running timer only takes the new period. False for
    // a period that is not positive, or when no thread could be made.
    bool Start(TickPeriod period);
    // True while a thread runs; a thread that could not arm its timer has ended.
    bool IsRunning() const;
    // Takes effect at once, even while the thread waits; false for a period that is not positive.
    bool SetPeriod(TickPeriod period);
    void Stop();
    // The number the next tick will carry.
    std::uint64_t NextTick() const;

private:
    struct Run;
    static void Loop(const std::shared_ptr<Run>& run);

    const Routine routine_;
    const int priorityLevel_;
    mutable std::mutex lock_;
    std::shared_ptr<Run> run_;
    std::unique_ptr<Thread> thread_;
    // Carried over from one run to the next.
    std::shared_ptr<std::atomic<std::uint64_t>> nextTick_;
};

}  // namespace platform
