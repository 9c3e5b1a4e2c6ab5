#pragma once
// Real-time libraries and processes as the real-time subsystem's control panel handles them:
// a library is registered before a real-time process may load it, and a real-time process is
// started from its file with an argument vector.
//
// Only absolute paths are accepted, never a bare name to be found along a search path, so what
// is registered or started is exactly the file named.

#include <memory>
#include <string>
#include <vector>

#include "platform/core/types.h"
#include "platform/ipc/process.h"

namespace platform::rtx {

// Records `path` as a registered real-time library. False with ERROR_INVALID_PARAMETER for a
// path that is not absolute, ERROR_FILE_NOT_FOUND when no regular file is there, or the
// registry's error.
bool RegisterRtDll(const std::string& path);
bool IsRtDllRegistered(const std::string& path);

// Starts the real-time process at `path` with `arguments` (argv[1] onward). Nothing, with
// ERROR_INVALID_PARAMETER for a path that is not absolute, or Process::Start's error.
std::unique_ptr<Process> LaunchRtssProcess(const std::string& path,
                                           const std::vector<std::string>& arguments);

// Gives the calling process a futex table of `slots` (a power of two) that no longer grows with
// its threads. Left to the kernel, a process's own table is replaced as threads are added, and
// a replaced table holds the process's memory, with the named objects it maps and their locks,
// for a while after the process has ended: a host that sees its real-time process end could
// not yet remove what they shared. A real-time process is also spared the pause of a resize
// when its engine starts threads. False where the kernel keeps no table per process; there is
// nothing to fix then.
bool FixFutexTable(unsigned slots = 256);

}  // namespace platform::rtx
