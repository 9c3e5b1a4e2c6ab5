#include "platform/rtx/timer.h"

#include <sys/prctl.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/core/hresult.h"
#include "platform/rtx/priority.h"
#include "platform/sync/clock.h"
#include "platform/sync/futex_word.h"
#include "platform/sync/lock_free_thread.h"
#include "platform/sync/pi_mutex.h"
#include "platform/sync/thread.h"

namespace platform::rtx {
namespace {

using Clock = std::chrono::steady_clock;

Clock::duration FromUnits(LONGLONG units) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(units) * 100);
}

std::atomic<WorkObserver> g_workObserver{nullptr};

LONGLONG ToUnits(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count() / 100;
}

timespec ToTimespec(Clock::time_point time) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
    return timespec{static_cast<time_t>(ns.count() / 1'000'000'000),
                    static_cast<long>(ns.count() % 1'000'000'000)};
}

}  // namespace

// The thread sleeps on a futex word with the absolute expiry on the monotonic clock, the same
// high-resolution wait as a bare clock_nanosleep(TIMER_ABSTIME), and every change to the setting
// (arming, cancelling, stopping) bumps the word and wakes it at once. The mutex only guards the
// setting; the thread never sleeps holding it, and a setter wakes the thread after letting go of
// it so that the thread does not wake into a lock still held.
struct Timer::State {
    // Under the lock, after changing the setting: true if the thread must be woken (after
    // unlocking, with Wake). The routine re-arming its own timer wakes nobody.
    bool Changed() {
        changes.fetch_add(1, std::memory_order_release);
        return sleeping;
    }
    void Wake() { platform::detail::FutexWake(changes, 1); }

    // The thread's loop; returns once stopped.
    void Run() {
        // A thread left at normal priority (no real-time rights) would otherwise wake up to the
        // default 50 us late; real-time threads have no slack anyway.
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        // The routines are the period's timers (the media clock's TIC, the timecode's tick):
        // what they print must not wait behind an ordinary thread that writes the log out.
        MarkRealTimeThread();
        std::unique_lock lock(mutex);
        while (!stop) {
            const Clock::time_point now = armed ? Clock::now() : Clock::time_point{};
            if (!armed || now < due) {
                const std::uint32_t seen = changes.load(std::memory_order_acquire);
                const bool timed = armed;
                const timespec at = ToTimespec(due);
                sleeping = true;
                lock.unlock();
                platform::detail::FutexWait(changes, seen, timed ? &at : nullptr);
                lock.lock();
                sleeping = false;
                continue;
            }
            if (period > Clock::duration::zero()) {
                // Behind by whole periods: skip them, keep the phase.
                due += period * ((now - due) / period + 1);
            } else {
                armed = false;
            }
            lock.unlock();
            routine();
            NoteWorkDone();
            lock.lock();
        }
    }

    std::function<void()> routine;
    platform::detail::PiMutex mutex;
    // Bumped on every change of the setting; the thread sleeps on it.
    std::atomic<std::uint32_t> changes{0};
    // The thread is asleep on `changes`, or about to be.
    bool sleeping = false;
    bool armed = false;
    bool stop = false;
    Clock::time_point due;
    Clock::duration period{};
    std::unique_ptr<Thread> thread;
};

void SetWorkObserver(WorkObserver observer) {
    g_workObserver.store(observer, std::memory_order_release);
}

void NoteWorkDone() noexcept {
    if (const WorkObserver observer = g_workObserver.load(std::memory_order_acquire)) observer();
}

std::unique_ptr<Timer> Timer::Create(std::function<void()> routine, int priority,
                                     std::size_t stackSize) {
    if (!routine || !MapPriority(priority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto state = std::make_shared<State>();
    state->routine = std::move(routine);
    // The thread holds the state too, so a timer destroyed from its own routine stays whole
    // until the routine returns.
    state->thread = Thread::Start([state] {
        state->Run();
        return DWORD{0};
    }, ThreadOptions().Suspended().StackSize(stackSize).Name("tarn-rt-timer"));
    if (!state->thread) return nullptr;
    SetRealTimePriority(state->thread->Ref(), priority);
    state->thread->Resume();
    return std::unique_ptr<Timer>(new Timer(std::move(state)));
}

Timer::~Timer() {
    std::unique_ptr<Thread> thread;
    bool wake = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
        wake = state_->Changed();
        thread = std::move(state_->thread);
    }
    if (wake) state_->Wake();
    if (thread->Id() == CurrentThreadId()) {
        thread->Detach();
    } else {
        thread->Join();
    }
}

bool Timer::SetAbsolute(LONGLONG expiration, LONGLONG interval) {
    if (interval < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    bool wake = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->due = TimePointFromClockTime(expiration);
        state_->period = FromUnits(interval);
        state_->armed = true;
        wake = state_->Changed();
    }
    if (wake) state_->Wake();
    return true;
}

bool Timer::SetRelative(LONGLONG delay, LONGLONG interval) {
    if (delay < 0 || interval < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    bool wake = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->due = Clock::now() + FromUnits(delay);
        state_->period = FromUnits(interval);
        state_->armed = true;
        wake = state_->Changed();
    }
    if (wake) state_->Wake();
    return true;
}

bool Timer::Cancel(LONGLONG* remaining) {
    bool wake = false;
    {
        std::lock_guard lock(state_->mutex);
        if (remaining != nullptr) {
            *remaining =
                state_->armed ? std::max<LONGLONG>(ToUnits(state_->due - Clock::now()), 0) : 0;
        }
        state_->armed = false;
        wake = state_->Changed();
    }
    if (wake) state_->Wake();
    return true;
}

std::unique_ptr<Timer> RtCreateTimer(ULONG stackSize, RtTimerRoutine routine, void* context,
                                     ULONG priority, CLOCK clock) {
    if (routine == nullptr || clock != CLOCK_FASTEST || priority > kMaxPriority) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Timer::Create([routine, context] { routine(context); }, static_cast<int>(priority),
                         stackSize);
}

bool RtSetTimer(Timer* timer, const LARGE_INTEGER* expiration, const LARGE_INTEGER* interval) {
    if (timer == nullptr || expiration == nullptr) {
        SetLastError(timer == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return false;
    }
    // The system refuses an expiry already past, where SetAbsolute fires at once: a caller that
    // re-arms late learns it and decides itself rather than catching up in a burst.
    if (expiration->QuadPart <= ClockTime()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return timer->SetAbsolute(expiration->QuadPart, interval ? interval->QuadPart : 0);
}

bool RtSetTimerRelative(Timer* timer, const LARGE_INTEGER* delay, const LARGE_INTEGER* interval) {
    if (timer == nullptr || delay == nullptr) {
        SetLastError(timer == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return false;
    }
    return timer->SetRelative(delay->QuadPart, interval ? interval->QuadPart : 0);
}

bool RtCancelTimer(Timer* timer, LARGE_INTEGER* remaining) {
    if (timer == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    LONGLONG left = 0;
    const bool done = timer->Cancel(&left);
    if (remaining != nullptr) remaining->QuadPart = left;
    return done;
}

bool RtDeleteTimer(std::unique_ptr<Timer>& timer) {
    if (!timer) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    timer.reset();
    return true;
}

}  // namespace platform::rtx
