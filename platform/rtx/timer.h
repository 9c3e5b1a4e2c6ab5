#pragma once
// Real-time timers: a routine called on the timer's own thread, at the timer's real-time
// priority, at an expiry and then every interval.
//
// Times are in 100 ns units of the real-time clock. A periodic timer that falls behind skips
// the expiries it missed rather than running them back to back. The routine may re-arm or
// cancel its own timer. Once the timer is destroyed its routine never starts again, and one
// already running on another thread has returned (from inside the routine itself, destruction
// lets the routine finish on its own).

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/core/types.h"
#include "platform/rtx/clock.h"

namespace platform::rtx {

class Timer {
public:
    // Nothing, with ERROR_INVALID_PARAMETER for an empty routine or a priority outside 0..127,
    // or another error if no thread could be made.
    static std::unique_ptr<Timer> Create(std::function<void()> routine, int priority,
                                         std::size_t stackSize = 0);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Arms at an absolute clock time, or `delay` from now; an interval of 0 fires once. A time
    // already past fires at once. False with ERROR_INVALID_PARAMETER for a negative interval or
    // delay. Arming again replaces the previous setting.
    bool SetAbsolute(LONGLONG expiration, LONGLONG interval = 0);
    bool SetRelative(LONGLONG delay, LONGLONG interval = 0);
    // Disarms; `remaining` (if given) gets the time that was left to the next expiry, 0 if none.
    bool Cancel(LONGLONG* remaining = nullptr);

private:
    struct State;
    explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    const std::shared_ptr<State> state_;
};

// Called on a real-time thread after each run of its work (a timer's routine, a working
// thread's pass), for the process's measure of what its real-time threads use. One for the
// process; nullptr for none.
using WorkObserver = void (*)() noexcept;
void SetWorkObserver(WorkObserver observer);
// Tells the observer, if there is one, that the calling thread ended a run of its work.
void NoteWorkDone() noexcept;

// The system's calls.
using RtTimerRoutine = void (*)(void* context);
// Nothing for a clock other than CLOCK_FASTEST or a null routine (ERROR_INVALID_PARAMETER).
std::unique_ptr<Timer> RtCreateTimer(ULONG stackSize, RtTimerRoutine routine, void* context,
                                     ULONG priority, CLOCK clock);
// Unlike SetAbsolute, an expiry that is not in the future is refused (ERROR_INVALID_PARAMETER)
// and leaves the timer as it was.
bool RtSetTimer(Timer* timer, const LARGE_INTEGER* expiration, const LARGE_INTEGER* interval);
bool RtSetTimerRelative(Timer* timer, const LARGE_INTEGER* delay, const LARGE_INTEGER* interval);
bool RtCancelTimer(Timer* timer, LARGE_INTEGER* remaining);
// Destroys the timer and clears the handle. False with ERROR_INVALID_HANDLE for none.
bool RtDeleteTimer(std::unique_ptr<Timer>& timer);

}  // namespace platform::rtx
