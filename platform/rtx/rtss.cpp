/*
 * Keeps the real-time libraries as values of one registry key under the local machine, each named
 * by the library's path and holding the DWORD 1, and starts real-time processes through
 * Process::Start. Registering and querying convert the path to UTF-16 the same way and do not
 * normalise it, so a library is found again only under the spelling it was registered with.
 * Registering leaves the reason for a failure in the last error; the query just answers false.
 */
#include "platform/rtx/rtss.h"

#include <sys/prctl.h>
#include <sys/stat.h>

#include "platform/core/hresult.h"
#include "platform/core/wstring.h"
#include "platform/registry/registry.h"

// Newer than the system's headers.
#ifndef PR_FUTEX_HASH
#define PR_FUTEX_HASH 78
#define PR_FUTEX_HASH_SET_SLOTS 1
#endif

namespace platform::rtx {
namespace {

constexpr char16_t kRegisteredKey[] = u"SOFTWARE\\RealTimeSubsystem\\RegisteredLibraries";

// An embedded NUL is refused because stat() stops at the first one: "/a\0b" would be checked as
// "/a" but registered under the longer name.
bool IsAbsolute(const std::string& path) {
    return !path.empty() && path[0] == '/' && path.find('\0') == std::string::npos;
}

}  // namespace

bool RegisterRtDll(const std::string& path) {
    if (!IsAbsolute(path)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    struct stat info {};
    // stat() follows symbolic links, so a link to a regular file passes and a directory does not.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    auto key = RegistryKey::LocalMachine().Create(kRegisteredKey);
    if (!key) {
        SetLastError(key.error);
        return false;
    }
    const DWORD status = key.value.SetDword(platform::Utf8ToUtf16(path), 1);
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return false;
    }
    return true;
}

bool IsRtDllRegistered(const std::string& path) {
    if (!IsAbsolute(path)) return false;
    const auto key = RegistryKey::LocalMachine().Open(kRegisteredKey, KEY_READ);
    if (!key) return false;
    const auto value = key.value.QueryDword(platform::Utf8ToUtf16(path));
    return value && value.value == 1;
}

std::unique_ptr<Process> LaunchRtssProcess(const std::string& path,
                                           const std::vector<std::string>& arguments) {
    if (!IsAbsolute(path)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Process::Start(path, arguments);
}

bool FixFutexTable(unsigned slots) {
    // prctl is variadic, so the arguments are passed as the unsigned longs it reads.
    return prctl(PR_FUTEX_HASH, PR_FUTEX_HASH_SET_SLOTS, static_cast<unsigned long>(slots), 0UL,
                 0UL) == 0;
}

}  // namespace platform::rtx
