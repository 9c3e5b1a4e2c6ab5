#pragma once
// Helpers shared by the platform/sync tests.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <thread>

#include "platform/sync/event.h"
#include "platform/sync/wait.h"

namespace sync_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls `condition` until it holds; the limit only keeps a broken build from hanging.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Returns once `count` threads are asleep on `object`.
inline void AwaitWaiters(const platform::Waitable& object, std::size_t count) {
    ASSERT_TRUE(Eventually([&] { return object.WaiterCountForTesting() == count; }));
}

inline platform::WaitResult Signaled(std::size_t index = 0) {
    return {platform::WaitStatus::Signaled, index};
}
inline constexpr platform::WaitResult kTimeout{platform::WaitStatus::Timeout, 0};
inline constexpr platform::WaitResult kIoCompletion{platform::WaitStatus::IoCompletion, 0};

// Sets an event when destroyed: put one in a closure to learn when the closure is freed.
struct FreedSignal {
    explicit FreedSignal(platform::Event& event) : event(event) {}
    FreedSignal(const FreedSignal&) = delete;
    ~FreedSignal() { event.Set(); }
    platform::Event& event;
};

}  // namespace sync_test
