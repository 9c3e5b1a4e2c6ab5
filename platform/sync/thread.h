#pragma once
// A thread with an exit code, as the system starts them: optionally suspended until Resume, with
// priorities and affinity settable before it runs. The Thread object is also the waitable end
// of the thread (manual-reset: signalled once the body has returned, for every waiter).
//
// Destroying the object of a running thread lets the thread run on to its end; the state both
// share stays alive until both are done with it. A thread that was never resumed ends without
// running its body. An exception escaping the body ends the process, as an unhandled one would.

#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/core/types.h"
#include "platform/sync/thread_ref.h"
#include "platform/sync/wait.h"
#include "platform/sync/waitable.h"

namespace platform {

// ThreadOptions().Suspended().Name("mixer")
struct ThreadOptions {
    bool suspended = false;
    // 0 for the system's default.
    std::size_t stackSize = 0;
    // Shown by debuggers and ps; the kernel keeps the first 15 bytes.
    std::string name;

    ThreadOptions& Suspended(bool value = true) {
        suspended = value;
        return *this;
    }
    ThreadOptions& StackSize(std::size_t bytes) {
        stackSize = bytes;
        return *this;
    }
    ThreadOptions& Name(std::string value) {
        name = std::move(value);
        return *this;
    }
};

class Thread final : public Waitable {
public:
    // Returns once the thread exists and has an id. Nothing, with the last error set, if the
    // system refuses a new thread.
    static std::unique_ptr<Thread> Start(std::function<DWORD()> body, ThreadOptions options = {});
    ~Thread() override;

    DWORD Id() const;
    ThreadRef Ref() const;

    // Lets a suspended thread run. Returns the previous suspend count: 1 if it was suspended,
    // 0 if it was already running.
    DWORD Resume();

    // STILL_ACTIVE while the thread runs, then what its body returned.
    DWORD ExitCode() const;
    bool HasEnded() const;

    WaitResult Wait(std::chrono::milliseconds timeout = kInfinite, bool alertable = false);
    // Waits for the end and reclaims the thread. False with ERROR_INVALID_PARAMETER from the
    // thread itself.
    bool Join();
    // Gives up joining; waiting and the exit code keep working. False if already joined or
    // detached.
    bool Detach();

    bool SetPriority(int relative);
    int Priority() const;
    bool SetPriorityLevel(int level);
    int PriorityLevel() const;
    std::optional<DWORD_PTR> SetAffinityMask(DWORD_PTR mask);

private:
    struct Shared;

    explicit Thread(std::shared_ptr<Shared> shared);
    static void* Run(void* argument);

    bool IsSignaledLocked(DWORD) const override;
    AcquireResult AcquireLocked(DWORD) override { return AcquireResult::Acquired; }

    const std::shared_ptr<Shared> shared_;
    pthread_t handle_{};
    std::mutex joinMutex_;
    bool joined_ = false;
    bool detached_ = false;
};

}  // namespace platform
