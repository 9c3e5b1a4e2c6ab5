#pragma once
// Starting a program as a child process: the stand-in for starting a real-time process.
//
// The program is run directly with its arguments as given (posix_spawn, no shell, no search of
// PATH), so no argument can change what runs. The child starts with default signal handling,
// an empty signal mask and normal scheduling, whatever the starting thread had.
//
// Destroying the object neither waits for nor stops the child; a child still running then is
// reaped in the background when it ends, so it never lingers as a zombie. One object is used by
// one thread at a time.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/types.h"
#include "platform/sync/wait.h"

// The Win32 code for a file that is not a program.
inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

namespace platform {

// This process's id, as the system's process ids are.
DWORD GetCurrentProcessId();

class Process {
public:
    // Runs `path` with `arguments` (argv[1] onward; argv[0] is `path`). Nothing, with the last
    // error set, if it cannot be started: ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
    // ERROR_BAD_EXE_FORMAT, ERROR_INVALID_PARAMETER for an empty path or an argument holding a
    // NUL.
    static std::unique_ptr<Process> Start(const std::string& path,
                                          const std::vector<std::string>& arguments = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    DWORD Id() const { return static_cast<DWORD>(pid_); }

    // Signaled once the process has ended, Timeout before; Failed if it cannot be watched.
    WaitStatus Wait(std::chrono::milliseconds timeout = kInfinite);
    bool HasEnded();
    // STILL_ACTIVE while it runs; then its exit status, the code given to Terminate if that
    // ended it, or 128 + the signal number that killed it otherwise.
    DWORD ExitCode();
    // The signal that ended it, if one did.
    std::optional<int> TermSignal();

    // Kills the process; its exit code becomes `exitCode`. False with ERROR_ACCESS_DENIED when
    // it has already ended.
    bool Terminate(DWORD exitCode);

private:
    Process(int pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    // Collects the exit status if the process has ended; true once collected.
    bool Reap();

    const int pid_;
    int pidfd_;
    bool ended_ = false;
    int status_ = 0;
    std::optional<DWORD> terminateCode_;
};

}  // namespace platform
