#pragma once
// A waitable timer on the monotonic clock: signalled at its due time and then every period, and
// optionally queueing a completion procedure to the thread that armed it, which runs it in its
// next alertable wait.
//
// Arming again replaces the previous setting and clears the signal. Once Set, Cancel or the
// destructor has returned, no completion procedure of an earlier setting starts; one already
// running on another thread is waited for (the arming thread itself can cancel from inside
// its own procedure). At most one procedure per timer is queued at a time, so a thread that
// does not wait alertably does not pile them up.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/sync/pi_mutex.h"
#include "platform/sync/thread_ref.h"
#include "platform/sync/timer_expiry.h"
#include "platform/sync/waitable.h"

namespace platform {

namespace detail {
class TimerService;
}

class WaitableTimer final : public Waitable, private detail::TimerExpiry {
public:
    using Clock = std::chrono::steady_clock;

    explicit WaitableTimer(ResetMode mode);
    ~WaitableTimer() override;

    // A due time already past expires at once. A zero period fires once. False with
    // ERROR_INVALID_PARAMETER for a negative period, or another error if no timer could be made.
    bool Set(Clock::time_point due, std::chrono::milliseconds period = {},
             std::function<void()> completion = {});
    // Stops the timer; the signal state stays as it is.
    bool Cancel();
    bool IsSignaled() const;

private:
    struct Callback;

    bool IsSignaledLocked(DWORD) const override { return signaled_; }
    AcquireResult AcquireLocked(DWORD) override;

    bool EnsureRegistered();
    // Disarms and retires the current completion; with configMutex_ held.
    void DisarmLocked(ThreadRef& oldArming,
                      std::shared_ptr<const std::function<void()>>& oldCompletion);
    // Called by the service thread at each expiry, with the service lock held.
    void Expire() override;
    void WaitForCallbacks();

    const ResetMode mode_;
    bool signaled_ = false;                 // the timer's own lock
    const std::shared_ptr<Callback> callback_;  // its fields: bookkeeping lock
    detail::PiMutex configMutex_;           // serialises Set, Cancel and destruction
    std::shared_ptr<detail::TimerService> service_;
    std::uint64_t id_ = 0;
    int fd_ = -1;
    ThreadRef armingThread_;                // service lock
};

}  // namespace platform
