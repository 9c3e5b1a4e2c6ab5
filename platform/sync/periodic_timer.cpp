/*
 * Runs a routine on its own thread at deadlines worked out from a start time and a period. Start,
 * SetPeriod and Stop use lock_ to agree on which Run and thread are current, and reach the loop
 * only through that Run: they write the period under periodLock, then set an event that wakes the
 * loop. The loop keeps its own reference to the Run, and the tick counter is shared by successive
 * runs.
 */
#include "platform/sync/periodic_timer.h"

#include "platform/sync/event.h"
#include "platform/sync/thread.h"
#include "platform/sync/wait.h"
#include "platform/sync/waitable_timer.h"

namespace platform {

namespace {
bool Valid(TickPeriod period) {
    return period.numerator > 0 && period.denominator > 0;
}
}  // namespace

// What one running thread shares with its timer, which it may outlive.
struct PeriodicTimer::Run {
    Run(Routine r, TickPeriod p, std::shared_ptr<std::atomic<std::uint64_t>> n)
        : routine(std::move(r)), period(p), next(std::move(n)) {}
    const Routine routine;
    std::mutex periodLock;
    TickPeriod period;  // periodLock
    const std::shared_ptr<std::atomic<std::uint64_t>> next;
    Event stop{ResetMode::Manual};
    Event change{ResetMode::Auto};
    WaitableTimer timer{ResetMode::Auto};
};

PeriodicTimer::PeriodicTimer(Routine routine, int priorityLevel)
    : routine_(std::move(routine)),
      priorityLevel_(priorityLevel),
      nextTick_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

PeriodicTimer::~PeriodicTimer() {
    Stop();
}

bool PeriodicTimer::Start(TickPeriod period) {
    if (!Valid(period)) return false;
    std::lock_guard hold(lock_);
    // run_ and thread_ are set and cleared together under lock_, so a run implies a thread to ask.
    if (run_ && !thread_->HasEnded()) {
        std::lock_guard change(run_->periodLock);
        run_->period = period;
        run_->change.Set();
        return true;
    }
    // Only a thread that ended by itself is left here, for example because its timer could not be
    // armed, so the join under lock_ is short.
    if (thread_) {
        thread_->Join();
        thread_.reset();
        run_.reset();
    }
    auto run = std::make_shared<Run>(routine_, period, nextTick_);
    auto thread = Thread::Start(
        [run] {
            Loop(run);
            return DWORD{0};
        },
        ThreadOptions().Suspended().Name("PeriodicTimer"));
    if (!thread) return false;
    // The thread is still suspended, so the priority is in place before Loop takes its start time.
    // A refused priority does not make Start fail.
    if (priorityLevel_ != 0) thread->SetPriorityLevel(priorityLevel_);
    thread->Resume();
    run_ = std::move(run);
    thread_ = std::move(thread);
    return true;
}

bool PeriodicTimer::IsRunning() const {
    std::lock_guard hold(lock_);
    return run_ && !thread_->HasEnded();
}

bool PeriodicTimer::SetPeriod(TickPeriod period) {
    if (!Valid(period)) return false;
    std::lock_guard hold(lock_);
    if (run_) {
        std::lock_guard change(run_->periodLock);
        run_->period = period;
        run_->change.Set();
    }
    return true;
}

void PeriodicTimer::Stop() {
    std::shared_ptr<Run> run;
    std::unique_ptr<Thread> thread;
    {
        // Both are taken out under the lock but waited for outside it; otherwise a routine calling
        // IsRunning or SetPeriod would deadlock with the join. A second Stop finds no run and
        // returns.
        std::lock_guard hold(lock_);
        run = std::move(run_);
        thread = std::move(thread_);
    }
    if (!run) return;
    run->stop.Set();
    if (thread->Id() == CurrentThreadId())
        thread->Detach();
    else
        thread->Join();
}

std::uint64_t PeriodicTimer::NextTick() const {
    return nextTick_->load();
}

void PeriodicTimer::Loop(const std::shared_ptr<Run>& run) {
    TickPeriod period;
    {
        std::lock_guard hold(run->periodLock);
        period = run->period;
    }
    CTickSchedule schedule(CTickSchedule::Clock::now(), period);
    std::uint64_t base = run->next->load();  // the number of schedule index 1
    std::uint64_t k = 1;
    for (;;) {
        if (!run->timer.Set(schedule.Deadline(k))) return;
        // The index follows this order: 0 is stop, 1 a new period, 2 the deadline.
        const WaitResult woken = WaitAny({&run->stop, &run->change, &run->timer});
        if (woken.status != WaitStatus::Signaled || woken.index == 0) return;
        if (woken.index == 1) {
            // A new period from now on; the numbers go on.
            std::lock_guard hold(run->periodLock);
            schedule = CTickSchedule(CTickSchedule::Clock::now(), run->period);
            base = run->next->load();
            k = 1;
            continue;
        }
        // With base 5, k of 1 is tick 5 and k of 4 is tick 8, so indices passed over still count.
        const std::uint64_t tick = base + k - 1;
        // Stored before the call, so NextTick asked from inside the routine already names the
        // following tick.
        run->next->store(tick + 1);
        run->routine(tick);
        if (run->stop.IsSet()) return;
        std::uint64_t skipped = 0;
        k = schedule.Next(k, CTickSchedule::Clock::now(), skipped);
    }
}

}  // namespace platform
