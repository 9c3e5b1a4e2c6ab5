/*
 * Starts child programs with posix_spawn and follows each one through a pidfd, falling back to its
 * pid where no pidfd could be opened. Wait, the queries and Terminate all go through Reap, which
 * collects the exit status without blocking and keeps it. A Process destroyed before its child has
 * ended hands the pidfd to Reaper, whose single background thread collects such children through
 * epoll.
 */
#include "platform/ipc/process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/core/hresult.h"

extern char** environ;

namespace platform {

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
namespace {

int PidfdOpen(int pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int PidfdSendSignal(int pidfd, int signal) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

void SetErrorFromErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            SetLastError(ERROR_FILE_NOT_FOUND);
            break;
        case EACCES:
        case EPERM:
            SetLastError(ERROR_ACCESS_DENIED);
            break;
        case ENOEXEC:
            SetLastError(ERROR_BAD_EXE_FORMAT);
            break;
        case ENOMEM:
        case EAGAIN:
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            break;
    }
}

// Reaps children whose Process object went away before they ended.
class Reaper {
public:
    static Reaper& Get() {
        static Reaper* reaper = new Reaper;  // never destroyed: children may end at any time
        return *reaper;
    }

    // Takes ownership of pidfd: it is closed here on failure, otherwise by Loop. The epoll set and
    // its thread are made on the first adoption.
    void Adopt(int pid, int pidfd) {
        std::lock_guard lock(mutex_);
        if (epoll_ < 0) {
            epoll_ = epoll_create1(EPOLL_CLOEXEC);
            if (epoll_ < 0) {
                close(pidfd);
                return;
            }
            std::thread([this] { Loop(); }).detach();
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = pidfd;
        children_[pidfd] = pid;
        // Level-triggered, so a child that ended just before being added is still reported.
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, pidfd, &event) != 0) {
            children_.erase(pidfd);
            close(pidfd);
        }
    }

private:
    void Loop() {
        epoll_event events[16];
        for (;;) {
            // Waits without the lock, so Adopt can add children meanwhile. An interrupted wait
            // returns -1, which skips the inner loop and waits again.
            const int count = epoll_wait(epoll_, events, 16, -1);
            for (int i = 0; i < count; ++i) {
                std::lock_guard lock(mutex_);
                const int pidfd = events[i].data.fd;
                const auto it = children_.find(pidfd);
                if (it == children_.end()) continue;
                int status = 0;
                if (waitpid(it->second, &status, WNOHANG) == 0) continue;
                // The lock is held from close to erase: the descriptor number may be reused at
                // once, and an Adopt with the same number must not have its new entry erased.
                epoll_ctl(epoll_, EPOLL_CTL_DEL, pidfd, nullptr);
                close(pidfd);
                children_.erase(it);
            }
        }
    }

    std::mutex mutex_;
    int epoll_ = -1;
    // From pidfd to pid; guarded by mutex_.
    std::unordered_map<int, int> children_;
};

struct SpawnAttributes {
    posix_spawnattr_t attr;
    SpawnAttributes() { posix_spawnattr_init(&attr); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

}  // namespace

std::unique_ptr<Process> Process::Start(const std::string& path,
                                        const std::vector<std::string>& arguments) {
    // The strings are passed on as C strings, so an embedded NUL would silently cut them short.
    bool valid = !path.empty() && path.find('\0') == std::string::npos;
    for (const auto& argument : arguments) {
        valid = valid && argument.find('\0') == std::string::npos;
    }
    if (!valid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Points into the caller's strings, which outlive the spawn call; the two extra places are for
    // the path and the closing null.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    SpawnAttributes spawn;
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sched_param normal{};
    // Blocked and ignored signals would otherwise be inherited across exec. These setters take
    // effect only through the flags set below.
    posix_spawnattr_setsigmask(&spawn.attr, &none);
    posix_spawnattr_setsigdefault(&spawn.attr, &all);
    posix_spawnattr_setschedpolicy(&spawn.attr, SCHED_OTHER);
    posix_spawnattr_setschedparam(&spawn.attr, &normal);
    // A group of its own: a terminal's interrupt is for the program that started the process,
    // which ends it in order; it does not cut the process off under its feet.
    posix_spawnattr_setpgroup(&spawn.attr, 0);
    posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETSCHEDULER | POSIX_SPAWN_SETPGROUP);

    pid_t pid = 0;
    // posix_spawn returns its error instead of setting errno.
    if (const int error = posix_spawn(&pid, path.c_str(), nullptr, &spawn.attr, argv.data(),
                                      environ)) {
        SetErrorFromErrno(error);
        return nullptr;
    }
    // The child cannot be reaped by anyone but us, so its pid still names it here.
    const int pidfd = PidfdOpen(pid);
    return std::unique_ptr<Process>(new Process(pid, pidfd));
}

// Reaping first spares an already ended child the trip to the background thread.
Process::~Process() {
    if (Reap()) {
        if (pidfd_ >= 0) close(pidfd_);
        return;
    }
    if (pidfd_ >= 0) {
        Reaper::Get().Adopt(pid_, pidfd_);
    }
}

bool Process::Reap() {
    // The pid must not be waited for again once collected, since the system may give it to another
    // process.
    if (ended_) return true;
    int status = 0;
    const pid_t rc = waitpid(pid_, &status, WNOHANG);
    if (rc != pid_) return false;
    ended_ = true;
    status_ = status;
    return true;
}

WaitStatus Process::Wait(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const bool infinite = timeout >= std::chrono::milliseconds(INFINITE);
    const auto deadline = infinite ? Clock::time_point::max() : Clock::now() + timeout;
    for (;;) {
        // Checked before the deadline, so a zero timeout still reports Signaled for a process that
        // has ended.
        if (Reap()) return WaitStatus::Signaled;
        int wait = -1;
        if (!infinite) {
            // Rounded up: 0.3 ms left polls for 1 ms instead of giving up early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return WaitStatus::Timeout;
            // Capped at 1,000,000 ms to fit poll's int; a longer wait goes round the loop again
            // with the time left recomputed.
            wait = static_cast<int>(std::min<long long>(left.count(), 1'000'000));
        }
        if (pidfd_ < 0) {
            // Without a pidfd, check now and then.
            poll(nullptr, 0, infinite ? 10 : std::min(wait, 10));
            continue;
        }
        // A pidfd turns readable when its process ends; Reap at the top of the loop then decides.
        // A signal only causes another round.
        pollfd fd{pidfd_, POLLIN, 0};
        if (poll(&fd, 1, wait) < 0 && errno != EINTR) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WaitStatus::Failed;
        }
    }
}

bool Process::HasEnded() { return Reap(); }

DWORD Process::ExitCode() {
    if (!Reap()) return STILL_ACTIVE;
    if (WIFEXITED(status_)) return static_cast<DWORD>(WEXITSTATUS(status_));
    // The code given to Terminate counts only if SIGKILL ended the child. One that exited with 3
    // before the signal took effect still reports 3.
    if (terminateCode_ && WIFSIGNALED(status_) && WTERMSIG(status_) == SIGKILL) {
        return *terminateCode_;
    }
    // Death by SIGSEGV, signal 11, gives 139.
    return WIFSIGNALED(status_) ? 128 + static_cast<DWORD>(WTERMSIG(status_)) : 0;
}

std::optional<int> Process::TermSignal() {
    if (!Reap() || !WIFSIGNALED(status_)) return std::nullopt;
    return WTERMSIG(status_);
}

bool Process::Terminate(DWORD exitCode) {
    if (Reap()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // Reap has just failed to collect the child, so its pid has not been freed for reuse and kill
    // can stand in for the pidfd.
    const int rc = pidfd_ >= 0 ? PidfdSendSignal(pidfd_, SIGKILL) : kill(pid_, SIGKILL);
    if (rc != 0) {
        // ESRCH: it ended on its own just now.
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // The signal is only sent here: ExitCode keeps returning STILL_ACTIVE until the child has
    // ended, so wait before reading the code.
    terminateCode_ = exitCode;
    return true;
}

}  // namespace platform
