#pragma once
// Internal: the one thread that watches every armed timer's timerfd through epoll. It starts
// with the first timer that is armed and stops when the last timer is destroyed.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <unordered_map>

#include "platform/sync/pi_mutex.h"
#include "platform/sync/timer_expiry.h"

namespace platform::detail {

class TimerService {
public:
    // The running service, started if need be; null with the last error set if it cannot start.
    static std::shared_ptr<TimerService> Get();
    ~TimerService();
    TimerService(const TimerService&) = delete;
    TimerService& operator=(const TimerService&) = delete;

    // Held by the service while it handles an expiry, and by timers while they change their
    // setting, so an expiry never mixes an old setting with a new one.
    PiMutex& Lock() { return mutex_; }

    // With Lock() held. After RemoveLocked the service never touches the timer again and the
    // descriptor is closed.
    bool AddLocked(int fd, TimerExpiry* timer, std::uint64_t& id);
    void RemoveLocked(std::uint64_t id, int fd);

private:
    struct Entry {
        int fd;
        TimerExpiry* timer;
    };

    TimerService() = default;
    bool Open();
    void Loop();

    PiMutex mutex_;
    std::unordered_map<std::uint64_t, Entry> timers_;
    std::uint64_t nextId_ = 1;  // 0 is the wake-up descriptor
    int epoll_ = -1;
    int wake_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace platform::detail
