#pragma once
// The real-time subsystem's object calls as the system makes them, over platform/ipc: named
// shared memory, events and mutexes, waits, process start. A "handle" is the owning pointer
// of the object; RtCloseHandle releases it. Create calls set the last error to
// ERROR_ALREADY_EXISTS when they opened an existing object and to 0 when they made a new one,
// which is how the system's code tells the two apart.

#include <memory>
#include <string>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/named_mutex.h"
#include "platform/ipc/process.h"
#include "platform/ipc/shared_memory.h"
#include "platform/sync/wait.h"

namespace platform::rtx {

// Page protections and access rights the system passes. Every mapping here is read-write.
inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;
inline constexpr DWORD SHM_MAP_WRITE = 0x02;
inline constexpr DWORD SHM_MAP_READ = 0x04;

// Opens or creates `name` with maxSizeHigh:maxSizeLow bytes and stores its address in
// `location` (null on failure).
std::unique_ptr<SharedMemory> RtCreateSharedMemoryW(DWORD protect, DWORD maxSizeHigh,
                                                    DWORD maxSizeLow, const WCHAR* name,
                                                    void** location);
std::unique_ptr<SharedMemory> RtOpenSharedMemoryW(DWORD access, BOOL inheritHandle,
                                                  const WCHAR* name, void** location);

// A null name makes an event only this process reaches.
std::unique_ptr<NamedEvent> RtCreateEventW(BOOL manualReset, BOOL initialState, const WCHAR* name);
std::unique_ptr<NamedEvent> RtOpenEventW(DWORD access, BOOL inheritHandle, const WCHAR* name);
bool RtSetEvent(NamedEvent* event);
bool RtResetEvent(NamedEvent* event);

std::unique_ptr<NamedMutex> RtCreateMutexW(BOOL initialOwner, const WCHAR* name);
std::unique_ptr<NamedMutex> RtOpenMutexW(DWORD access, BOOL inheritHandle, const WCHAR* name);
bool RtReleaseMutex(NamedMutex* mutex);

// WAIT_OBJECT_0 (+ index), WAIT_ABANDONED_0 (+ index), WAIT_TIMEOUT or WAIT_FAILED. Waiting for
// all objects at once is not something the real-time subsystem offers: WAIT_FAILED with
// ERROR_INVALID_PARAMETER.
DWORD RtWaitForSingleObject(Waitable* object, DWORD milliseconds);
DWORD RtWaitForMultipleObjects(DWORD count, Waitable* const* objects, BOOL waitAll,
                               DWORD milliseconds);

// Starts the program at `path` with its arguments as given (no command line to parse).
std::unique_ptr<Process> RtCreateProcessW(const std::string& path,
                                          const std::vector<std::string>& arguments = {});

template <class Object>
bool RtCloseHandle(std::unique_ptr<Object>& handle) {
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    handle.reset();
    return true;
}

}  // namespace platform::rtx
