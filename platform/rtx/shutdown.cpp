/*
 * Runs the attached routines on one detached service thread when SIGTERM or SIGINT arrives, then
 * lets the signal end the process. The signal handler notes the first signal and writes a byte to
 * a pipe; the service thread, blocked in read on the other end, wakes, runs the handlers in
 * priority order and raises the signal again with its default action. One mutex guards the entry
 * list and the state of each entry, and it is let go while a routine runs, so a routine may itself
 * attach or release handlers. The thread and pipe are set up by the first attach.
 */
#include "platform/rtx/shutdown.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/rtx/priority.h"
#include "platform/sync/thread_ref.h"

namespace platform::rtx {

// Shared by the ShutdownHandler, the service's list and the copy a run works through, so it
// outlives a release made while its routine runs. The routine and priority are set before
// attaching and only read afterwards, so they need no lock.
struct ShutdownHandler::Entry {
    std::function<void(LONG)> routine;
    int priority = 0;
    bool attached = true;   // service lock
    DWORD runningOn = 0;    // service lock; the thread running it, 0 when idle
};

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};

// Written by the signal handler, read by the service thread.
std::atomic<int> g_signal{0};
std::atomic<int> g_wakeFd{-1};

// Limited to what is allowed in signal context: atomics and write(). The exchange succeeds only
// from 0, so with SIGTERM followed by SIGINT the process still ends by SIGTERM. errno is restored
// because write() may change it under the interrupted code.
extern "C" void OnStopSignal(int signal) {
    const int saved = errno;
    int none = 0;
    g_signal.compare_exchange_strong(none, signal);
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_wakeFd.load(), &byte, 1);
    errno = saved;
}

class Service {
public:
    static Service& Get() {
        static Service* service = new Service;  // never destroyed: a stop may come at exit
        return *service;
    }

    bool Attach(const std::shared_ptr<ShutdownHandler::Entry>& entry) {
        std::lock_guard lock(mutex_);
        // The pipe and thread must exist before the signal handlers are installed, or an early
        // signal would be written to descriptor -1 and wake nobody.
        if (!Start()) return false;
        entries_.push_back(entry);
        if (!installed_) {
            struct sigaction action {};
            action.sa_handler = &OnStopSignal;
            sigemptyset(&action.sa_mask);
            // Slow system calls that the signal interrupts elsewhere in the process are resumed
            // where the system allows it, instead of failing with EINTR.
            action.sa_flags = SA_RESTART;
            for (std::size_t i = 0; i < std::size(kSignals); ++i) {
                sigaction(kSignals[i], &action, &previous_[i]);
            }
            installed_ = true;
        }
        return true;
    }

    void Release(const std::shared_ptr<ShutdownHandler::Entry>& entry) {
        std::unique_lock lock(mutex_);
        // Cleared before the wait, so a run that holds this entry in its copy but has not reached
        // it yet passes it over.
        entry->attached = false;
        std::erase(entries_, entry);
        const DWORD self = CurrentThreadId();
        // A routine may release its own handler; waiting for itself to return would never end, so
        // its own thread id counts as done.
        done_.wait(lock, [&] { return entry->runningOn == 0 || entry->runningOn == self; });
        // Once a stop has begun the old handling is not put back, even if the routines release the
        // last handler; Loop decides what the signal does next.
        if (entries_.empty() && installed_ && !stopping_) {
            for (std::size_t i = 0; i < std::size(kSignals); ++i) {
                sigaction(kSignals[i], &previous_[i], nullptr);
            }
            installed_ = false;
        }
    }

    void RunHandlers(LONG reason) {
        std::unique_lock lock(mutex_);
        // A copy, since the list may change while the lock is open for a routine. Handlers
        // attached during the run are not part of it. The stable sort keeps attach order among
        // equals: A at 5, B at 126 and C at 5 run as B, A, C.
        auto order = entries_;
        std::stable_sort(order.begin(), order.end(),
                         [](const auto& a, const auto& b) { return a->priority > b->priority; });
        const ThreadRef self = CurrentThreadRef();
        for (const auto& entry : order) {
            if (!entry->attached) continue;
            entry->runningOn = self.Id();
            lock.unlock();
            SetRealTimePriority(self, entry->priority);
            entry->routine(reason);
            lock.lock();
            entry->runningOn = 0;
            done_.notify_all();
        }
    }

private:
    bool Start() {
        if (started_) return true;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        try {
            std::thread([this, fd = fds[0]] { Loop(fd); }).detach();
        } catch (const std::system_error&) {
            close(fds[0]);
            close(fds[1]);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        // Published only once the thread is running. A failure before this leaves started_ false,
        // so the next attach tries again.
        g_wakeFd.store(fds[1]);
        started_ = true;
        return true;
    }

    void Loop(int fd) {
        pthread_setname_np(pthread_self(), "tarn-shutdown");
        char byte;
        for (;;) {
            const ssize_t n = read(fd, &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            const int signal = g_signal.load();
            if (signal == 0) continue;
            {
                std::lock_guard lock(mutex_);
                stopping_ = true;
            }
            RunHandlers(RT_SHUTDOWN_NT_STOP);
            // Let the stop go ahead with the signal's own effect.
            struct sigaction action {};
            // The default action must be in place before kill(): with OnStopSignal still
            // installed, the signal would only write another byte to a pipe this thread is about
            // to stop reading.
            action.sa_handler = SIG_DFL;
            sigemptyset(&action.sa_mask);
            sigaction(signal, &action, nullptr);
            kill(getpid(), signal);
            return;
        }
    }

    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<std::shared_ptr<ShutdownHandler::Entry>> entries_;
    struct sigaction previous_[std::size(kSignals)] {};
    bool installed_ = false;
    bool stopping_ = false;
    bool started_ = false;
};

}  // namespace

std::unique_ptr<ShutdownHandler> ShutdownHandler::Attach(std::function<void(LONG)> routine,
                                                         int priority) {
    if (!routine || !MapPriority(priority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto entry = std::make_shared<Entry>();
    entry->routine = std::move(routine);
    entry->priority = priority;
    if (!Service::Get().Attach(entry)) return nullptr;
    return std::unique_ptr<ShutdownHandler>(new ShutdownHandler(std::move(entry)));
}

ShutdownHandler::~ShutdownHandler() { Service::Get().Release(entry_); }

std::unique_ptr<ShutdownHandler> RtAttachShutdownHandler(ULONG /*stackSize*/,
                                                         RtShutdownRoutine routine, void* context,
                                                         ULONG priority) {
    // Compared while still unsigned, before the cast to int could turn 0xFFFFFFFF into -1.
    if (routine == nullptr || priority > kMaxPriority) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return ShutdownHandler::Attach([routine, context](LONG reason) { routine(context, reason); },
                                   static_cast<int>(priority));
}

bool RtReleaseShutdownHandler(std::unique_ptr<ShutdownHandler>& handler) {
    if (!handler) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    handler.reset();
    return true;
}

namespace detail {
void RunShutdownHandlersForTesting(LONG reason) { Service::Get().RunHandlers(reason); }
}  // namespace detail

}  // namespace platform::rtx
