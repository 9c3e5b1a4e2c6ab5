/*
 * Drives a waitable object from a timerfd: Set arms the descriptor, and Expire, on the service
 * thread, queues the completion to the arming thread before raising the signal. Locks nest in one
 * order: configMutex_, the service lock, the bookkeeping lock, then the object's own. A generation
 * number ties each queued run to its setting, so Set, Cancel and the destructor invalidate runs by
 * bumping it, then wait for one already in progress.
 */
#include "platform/sync/waitable_timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

#include "platform/core/hresult.h"
#include "platform/sync/apc.h"
#include "platform/sync/thread_context.h"
#include "platform/sync/timer_service.h"

namespace platform {
namespace {

using Procedure = std::shared_ptr<const std::function<void()>>;

constexpr std::uint64_t kNoGeneration = std::numeric_limits<std::uint64_t>::max();

// Splits a duration into whole seconds and the remainder: 1500 ms becomes 1 s and 500000000 ns.
timespec ToTimespec(std::chrono::nanoseconds value) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(value);
    return timespec{static_cast<time_t>(seconds.count()),
                    static_cast<long>((value - seconds).count())};
}

}  // namespace

// What the queued procedures share with the timer, so that they may outlive it.
struct WaitableTimer::Callback {
    Callback() { pthread_cond_init(&idle, nullptr); }
    ~Callback() { pthread_cond_destroy(&idle); }

    // Runs the completion if `generation` is still the current setting.
    void Run(std::uint64_t generation);

    // --- guarded by the bookkeeping lock ---
    std::uint64_t generation = 0;  // bumped by every Set, Cancel and the destructor
    // Setting whose run is queued but not yet begun; Expire queues nothing more while it equals
    // generation.
    std::uint64_t pendingGeneration = kNoGeneration;
    Procedure completion;
    int running = 0;
    DWORD runner = 0;
    pthread_cond_t idle;
};

// With generation 2 current, a leftover Run(1) returns without calling anything and leaves a
// pendingGeneration of 2 alone, so the newer run still counts as queued.
void WaitableTimer::Callback::Run(std::uint64_t expected) {
    Procedure procedure;
    {
        detail::DispatcherGuard guard;
        if (pendingGeneration == expected) pendingGeneration = kNoGeneration;
        if (expected != generation || !completion) return;
        // This copy keeps the function alive if the procedure itself calls Set or Cancel, which
        // take the completion away.
        procedure = completion;
        ++running;
        runner = CurrentThreadId();
    }
    // Being a destructor, this also runs when the procedure throws, so running cannot stay raised
    // and block WaitForCallbacks.
    struct Finish {
        Callback& callback;
        Procedure& procedure;
        ~Finish() {
            // Drop our hold on the procedure before anyone waiting learns it has finished.
            procedure.reset();
            detail::DispatcherGuard guard;
            if (--callback.running == 0) {
                callback.runner = 0;
                pthread_cond_broadcast(&callback.idle);
            }
        }
    } finish{*this, procedure};
    (*procedure)();
}

WaitableTimer::WaitableTimer(ResetMode mode)
    : mode_(mode), callback_(std::make_shared<Callback>()) {}

WaitableTimer::~WaitableTimer() {
    RetireWaits();
    ThreadRef oldArming;
    Procedure oldCompletion;
    {
        std::lock_guard config(configMutex_);
        if (service_) {
            std::lock_guard service(service_->Lock());
            DisarmLocked(oldArming, oldCompletion);
            service_->RemoveLocked(id_, fd_);
        }
    }
    WaitForCallbacks();
    oldCompletion.reset();
    // May stop the service thread if this was the last timer.
    service_.reset();
}

// Needs configMutex_ held and the service lock free, since it takes that itself. Members are
// assigned only after registration succeeds, so the next Set can retry after a failure.
bool WaitableTimer::EnsureRegistered() {
    if (service_) return true;
    auto service = detail::TimerService::Get();
    if (!service) return false;
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    {
        std::lock_guard lock(service->Lock());
        if (!service->AddLocked(fd, this, id_)) {
            close(fd);
            return false;
        }
    }
    fd_ = fd;
    service_ = std::move(service);
    return true;
}

// Also needs the service lock, which guards armingThread_. The old values move out to variables
// that outlive the caller's lock scopes, so they are destroyed with no lock held.
void WaitableTimer::DisarmLocked(ThreadRef& oldArming, Procedure& oldCompletion) {
    const itimerspec off{};
    timerfd_settime(fd_, 0, &off, nullptr);
    oldArming = std::move(armingThread_);
    detail::DispatcherGuard guard;
    ++callback_->generation;
    oldCompletion = std::move(callback_->completion);
}

bool WaitableTimer::Set(Clock::time_point due, std::chrono::milliseconds period,
                        std::function<void()> completion) {
    if (period < std::chrono::milliseconds::zero()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Tested before the next statement moves completion away.
    ThreadRef arming = completion ? CurrentThreadRef() : ThreadRef();
    Procedure procedure =
        completion ? std::make_shared<const std::function<void()>>(std::move(completion)) : nullptr;

    itimerspec setting{};
    // An all-zero value would disarm; the earliest representable instant expires at once.
    setting.it_value = ToTimespec(std::max(due.time_since_epoch(), Clock::duration(1)));
    setting.it_interval = ToTimespec(period);

    Procedure oldCompletion;
    {
        std::lock_guard config(configMutex_);
        if (!EnsureRegistered()) return false;
        // Held until the signal is cleared: Expire runs under the same lock, so a due time already
        // past cannot signal first and have that signal wiped out below.
        std::lock_guard service(service_->Lock());
        // On failure the earlier completion, generation and signal state are still untouched.
        if (timerfd_settime(fd_, TFD_TIMER_ABSTIME, &setting, nullptr) != 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        std::swap(armingThread_, arming);
        detail::DispatcherGuard guard;
        StateLock state(*this);
        signaled_ = false;
        ++callback_->generation;
        oldCompletion = std::exchange(callback_->completion, std::move(procedure));
    }
    // Waits with configMutex_ released, because a running procedure may itself call Set or Cancel
    // on this timer and needs that mutex to finish.
    WaitForCallbacks();
    return true;
}

bool WaitableTimer::Cancel() {
    ThreadRef oldArming;
    Procedure oldCompletion;
    {
        std::lock_guard config(configMutex_);
        if (service_) {
            std::lock_guard service(service_->Lock());
            DisarmLocked(oldArming, oldCompletion);
        }
    }
    WaitForCallbacks();
    return true;
}

bool WaitableTimer::IsSignaled() const {
    StateLock state(*this);
    return signaled_;
}

AcquireResult WaitableTimer::AcquireLocked(DWORD) {
    if (mode_ == ResetMode::Auto) signaled_ = false;
    return AcquireResult::Acquired;
}

void WaitableTimer::Expire() {
    std::uint64_t generation = kNoGeneration;
    {
        detail::DispatcherGuard guard;
        Callback& callback = *callback_;
        if (armingThread_ && callback.completion && callback.pendingGeneration != callback.generation) {
            callback.pendingGeneration = callback.generation;
            generation = callback.generation;
        }
    }
    // Queued before the signal, so a thread released by the signal finds it already queued.
    if (generation != kNoGeneration) {
        // The queued run holds the Callback, not the timer, so it stays valid after the timer is
        // destroyed.
        QueueApc(armingThread_, [callback = callback_, generation] { callback->Run(generation); });
    }
    StateLock state(*this);
    signaled_ = true;
    NotifyLocked();
}

void WaitableTimer::WaitForCallbacks() {
    const DWORD self = CurrentThreadId();
    detail::DispatcherGuard guard;
    // A caller that is the runner returns at once, as it would otherwise wait for itself.
    // pthread_cond_wait releases the mutex while blocked, which lets Finish lower the count.
    while (callback_->running > 0 && callback_->runner != self) {
        pthread_cond_wait(&callback_->idle, &detail::DispatcherMutex());
    }
}

}  // namespace platform
