#pragma once
// Internal: what the timer service calls at each expiry of a timer it watches. A header of its
// own so that the service knows no timer class and timers need not see the service.

namespace platform::detail {

class TimerExpiry {
public:
    // Called on the service thread with the service lock held.
    virtual void Expire() = 0;

protected:
    ~TimerExpiry() = default;
};

}  // namespace platform::detail
