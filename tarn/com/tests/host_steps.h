#pragma once
// What a host program uses to report its steps and to call the library's registration entry
// points as an installer does. Shared by the hosts that load the library.

#include <dlfcn.h>

#include <signal.h>
#include <sys/types.h>

#include <atomic>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/com/server_entry_points.h"
#include "platform/core/hresult.h"

namespace tessel_machine {

inline const char*& HostName() {
    static const char* name = "host";
    return name;
}

inline int& Failures() {
    static int failures = 0;
    return failures;
}

// Where a failed step is told: standard error unless the host keeps that for its engine's log.
inline std::FILE*& FailureOutput() {
    static std::FILE* out = stderr;
    return out;
}

inline void Check(bool ok, const char* what, HRESULT hr = S_OK) {
    if (ok) return;
    ++Failures();
    std::fprintf(FailureOutput(), "%s: FAILED: %s (hr 0x%08X)\n", HostName(), what,
                 static_cast<unsigned>(hr));
}

// The process ids of this process's children running `program`.
inline std::set<pid_t> Children(const std::string& program) {
    std::set<pid_t> found;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream children(task.path() / "children");
        pid_t pid = 0;
        while (children >> pid) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == program) found.insert(pid);
        }
    }
    return found;
}

// Set by an interrupt or a termination: the host ends its run early, every release still done.
inline std::atomic<bool>& Interrupted() {
    static std::atomic<bool> interrupted{false};
    return interrupted;
}

inline void OnInterrupt(int) {
    Interrupted().store(true);
}

inline void CatchInterrupts() {
    Interrupted().store(false);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

inline bool IsLoaded(const char* path) {
    void* handle = ::dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

// Calls one of the library's registration entry points.
inline HRESULT CallServerEntry(const char* library, const char* entry) {
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "%s: %s\n", HostName(), ::dlerror());
        return E_FAIL;
    }
    auto* fn = reinterpret_cast<platform::com::DllRegisterServerFn>(::dlsym(handle, entry));
    const HRESULT hr = fn != nullptr ? fn() : E_FAIL;
    ::dlclose(handle);
    return hr;
}

}  // namespace tessel_machine
