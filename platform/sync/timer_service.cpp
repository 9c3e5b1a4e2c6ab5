#include "platform/sync/timer_service.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <system_error>

#include "platform/core/hresult.h"
#include "platform/sync/priority.h"
#include "platform/sync/scheduler_ops.h"

namespace platform::detail {
namespace {

constexpr std::uint64_t kWakeId = 0;

struct Registry {
    std::mutex mutex;
    std::weak_ptr<TimerService> current;
};

// Never destroyed (timers may outlive statics), and in static storage rather than on the heap:
// a library that carries the service and is unloaded leaves nothing of it behind.
Registry& TheRegistry() {
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* registry = new (storage) Registry;
    return *registry;
}

}  // namespace

std::shared_ptr<TimerService> TimerService::Get() {
    Registry& registry = TheRegistry();
    std::shared_ptr<TimerService> service;
    {
        std::lock_guard lock(registry.mutex);
        if (auto running = registry.current.lock()) return running;
        service.reset(new TimerService);
        if (service->Open()) {
            registry.current = service;
            return service;
        }
    }
    // One that did not open goes outside the lock, which its destructor takes.
    return nullptr;
}

bool TimerService::Open() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeId;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    try {
        thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    return true;
}

TimerService::~TimerService() {
    // The registry lets go of the last service's shared state with it.
    {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        if (registry.current.expired()) registry.current.reset();
    }
    if (thread_.joinable()) {
        stop_.store(true);
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wake_, &one, sizeof(one));
        thread_.join();
    }
    if (wake_ >= 0) close(wake_);
    if (epoll_ >= 0) close(epoll_);
}

bool TimerService::AddLocked(int fd, TimerExpiry* timer, std::uint64_t& id) {
    id = nextId_++;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = id;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    timers_.emplace(id, Entry{fd, timer});
    return true;
}

void TimerService::RemoveLocked(std::uint64_t id, int fd) {
    timers_.erase(id);
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
}

void TimerService::Loop() {
    pthread_setname_np(pthread_self(), "tarn-timers");
    // Expiries are delivered from here, so it runs at the top of the levels ordinary threads
    // use (below the engine's own real-time priorities). Always the real scheduler: a test's
    // replacement is meant for the threads it starts.
    if (const auto params = MapPriorityLevel(kMaxPriorityLevel)) {
        ApplySchedulingWith(RealSchedulerOps(), CurrentThreadRef(), *params);
    }
    epoll_event events[16];
    while (!stop_.load()) {
        const int count = epoll_wait(epoll_, events, 16, -1);
        if (count < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < count; ++i) {
            const std::uint64_t id = events[i].data.u64;
            if (id == kWakeId) continue;
            std::lock_guard lock(mutex_);
            // Gone or re-armed since epoll_wait returned: then there is nothing to read.
            const auto it = timers_.find(id);
            if (it == timers_.end()) continue;
            std::uint64_t expirations = 0;
            if (read(it->second.fd, &expirations, sizeof(expirations)) != sizeof(expirations)) {
                continue;
            }
            it->second.timer->Expire();
        }
    }
}

}  // namespace platform::detail
