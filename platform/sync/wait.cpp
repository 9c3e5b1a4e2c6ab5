#include "platform/sync/wait.h"

#include <iterator>
#include <ostream>

#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/core/hresult.h"
#include "platform/sync/wait_engine.h"

namespace platform {
namespace detail {
namespace {

struct Deadline {
    bool infinite = false;
    timespec at{};
};

Deadline MakeDeadline(std::chrono::milliseconds timeout) {
    Deadline deadline;
    if (timeout >= std::chrono::milliseconds(INFINITE)) {
        deadline.infinite = true;
        return deadline;
    }
    const auto ms = std::max<std::chrono::milliseconds::rep>(timeout.count(), 0);
    clock_gettime(CLOCK_MONOTONIC, &deadline.at);
    deadline.at.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.at.tv_nsec += static_cast<long>(ms % 1000) * 1'000'000L;
    if (deadline.at.tv_nsec >= 1'000'000'000L) {
        deadline.at.tv_nsec -= 1'000'000'000L;
        ++deadline.at.tv_sec;
    }
    return deadline;
}

WaitResult Released(WaitState state, std::size_t index) {
    switch (state) {
        case WaitState::Acquired:
            return {WaitStatus::Signaled, index};
        case WaitState::Abandoned:
            return {WaitStatus::Abandoned, index};
        default:
            return {WaitStatus::Failed, index};
    }
}

}  // namespace

WaitResult WaitEngine::Wait(std::span<Waitable* const> objects, std::chrono::milliseconds timeout,
                            bool alertable) {
    ThreadContext& self = CurrentContext();
    const DWORD tid = self.Id();
    const bool poll = timeout <= std::chrono::milliseconds::zero();
    const Deadline deadline = poll ? Deadline{} : MakeDeadline(timeout);
    std::array<WaitLink, MAXIMUM_WAIT_OBJECTS> links;
    ApcQueue apcs;
    WaitResult result{WaitStatus::Timeout, 0};

    {
        DispatcherGuard guard;
        bool decided = false;
        if (alertable && !self.apcs.empty()) {
            apcs.swap(self.apcs);
            result = {WaitStatus::IoCompletion, 0};
            decided = true;
        }
        for (std::size_t i = 0; !decided && i < objects.size(); ++i) {
            if (objects[i]->IsSignaledLocked(tid)) {
                const AcquireResult acquired = objects[i]->AcquireLocked(tid);
                result = {acquired == AcquireResult::Abandoned ? WaitStatus::Abandoned
                                                               : WaitStatus::Signaled,
                          i};
                decided = true;
            }
        }
        if (!decided && !poll) {
            self.waitState = WaitState::Waiting;
            self.alertable = alertable;
            for (std::size_t i = 0; i < objects.size(); ++i) {
                links[i] = WaitLink{&self, nullptr, i, nullptr, nullptr};
                Link(*objects[i], links[i]);
            }
            while (self.waitState == WaitState::Waiting && !(alertable && !self.apcs.empty())) {
                const int rc = deadline.infinite
                                   ? pthread_cond_wait(&self.wakeup, &DispatcherMutex())
                                   : pthread_cond_timedwait(&self.wakeup, &DispatcherMutex(),
                                                            &deadline.at);
                if (rc == ETIMEDOUT) break;
            }
            for (std::size_t i = 0; i < objects.size(); ++i) {
                if (links[i].object != nullptr) Unlink(links[i]);
            }
            // A release that raced with the time-out wins: its object was already consumed.
            if (self.waitState != WaitState::Waiting) {
                result = Released(self.waitState, self.satisfiedIndex);
            } else if (alertable && !self.apcs.empty()) {
                apcs.swap(self.apcs);
                result = {WaitStatus::IoCompletion, 0};
            }
            self.waitState = WaitState::Idle;
            self.alertable = false;
        }
    }

    if (result.status == WaitStatus::IoCompletion) {
        RunApcs(self, apcs);
    } else if (result.status == WaitStatus::Failed) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return result;
}

void RunApcs(ThreadContext& self, ApcQueue& batch) {
    for (;;) {
        while (auto node = batch.pop()) node->procedure();
        DispatcherGuard guard;
        if (self.apcs.empty()) return;
        batch.swap(self.apcs);
    }
}

}  // namespace detail

WaitResult WaitAny(std::span<Waitable* const> objects, std::chrono::milliseconds timeout,
                   bool alertable) {
    bool valid = !objects.empty() && objects.size() <= MAXIMUM_WAIT_OBJECTS;
    for (std::size_t i = 0; valid && i < objects.size(); ++i) valid = objects[i] != nullptr;
    if (!valid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return {WaitStatus::Failed, 0};
    }
    return detail::WaitEngine::Wait(objects, timeout, alertable);
}

WaitResult WaitAny(std::initializer_list<Waitable*> objects, std::chrono::milliseconds timeout,
                   bool alertable) {
    return WaitAny(std::span<Waitable* const>(objects.begin(), objects.size()), timeout, alertable);
}

WaitResult WaitOne(Waitable& object, std::chrono::milliseconds timeout, bool alertable) {
    Waitable* const objects[] = {&object};
    return detail::WaitEngine::Wait(objects, timeout, alertable);
}

std::ostream& operator<<(std::ostream& os, WaitStatus status) {
    static const char* const kNames[] = {"Signaled", "Abandoned", "Timeout", "IoCompletion",
                                         "Failed"};
    const auto i = static_cast<std::size_t>(status);
    return os << (i < std::size(kNames) ? kNames[i] : "?");
}

std::ostream& operator<<(std::ostream& os, const WaitResult& result) {
    os << result.status;
    if (result.status == WaitStatus::Signaled || result.status == WaitStatus::Abandoned)
        os << "#" << result.index;
    return os;
}

}  // namespace platform
