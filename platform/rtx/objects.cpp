/*
 * Turns each real-time object call into a call on the platform/ipc or platform/sync object behind
 * it, converting names, flags, timeouts and wait results on the way. Calls that cannot do without
 * a name check it first and pass on a view of it. Create calls collect an `existed` flag and hand
 * it to Created, which turns it into the last error. Calls on a single existing object borrow the
 * pointer and refuse null with ERROR_INVALID_HANDLE.
 */
#include "platform/rtx/objects.h"

#include "platform/core/wstring.h"

namespace platform::rtx {
namespace {

// A null name and an empty one both become an empty view, so event and mutex creation treats them
// alike. The view borrows the caller's characters, which must outlive the call it is passed to.
std::u16string_view NameOf(const WCHAR* name) {
    return name == nullptr ? std::u16string_view() : std::u16string_view(name, WcsLen(name));
}

// Named objects need a name to open.
bool CheckName(const WCHAR* name) {
    if (name == nullptr || *name == u'\0') {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return true;
}

// Runs after creation and writes the last error only when there is an object; a null one passes
// through with the last error untouched. ERROR_SUCCESS is stored explicitly, because a stale
// ERROR_ALREADY_EXISTS would make a new object look like an opened one.
template <class Object>
std::unique_ptr<Object> Created(std::unique_ptr<Object> object, bool existed) {
    if (object) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return object;
}

}  // namespace

std::unique_ptr<SharedMemory> RtCreateSharedMemoryW(DWORD /*protect*/, DWORD maxSizeHigh,
                                                    DWORD maxSizeLow, const WCHAR* name,
                                                    void** location) {
    // Cleared before any check, so every failing return leaves the caller a null address.
    if (location != nullptr) *location = nullptr;
    if (!CheckName(name)) return nullptr;
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low
    // 0x1000 give 0x100001000 bytes.
    const std::uint64_t size = (static_cast<std::uint64_t>(maxSizeHigh) << 32) | maxSizeLow;
    bool existed = false;
    auto memory = SharedMemory::Create(NameOf(name), static_cast<std::size_t>(size), &existed);
    if (memory && location != nullptr) *location = memory->Data();
    return Created(std::move(memory), existed);
}

std::unique_ptr<SharedMemory> RtOpenSharedMemoryW(DWORD /*access*/, BOOL /*inheritHandle*/,
                                                  const WCHAR* name, void** location) {
    if (location != nullptr) *location = nullptr;
    if (!CheckName(name)) return nullptr;
    auto memory = SharedMemory::Open(NameOf(name));
    if (memory && location != nullptr) *location = memory->Data();
    return memory;
}

std::unique_ptr<NamedEvent> RtCreateEventW(BOOL manualReset, BOOL initialState, const WCHAR* name) {
    bool existed = false;
    auto event = NamedEvent::Create(NameOf(name), manualReset ? ResetMode::Manual : ResetMode::Auto,
                                    initialState != FALSE, &existed);
    return Created(std::move(event), existed);
}

std::unique_ptr<NamedEvent> RtOpenEventW(DWORD /*access*/, BOOL /*inheritHandle*/,
                                         const WCHAR* name) {
    if (!CheckName(name)) return nullptr;
    return NamedEvent::Open(NameOf(name));
}

bool RtSetEvent(NamedEvent* event) {
    if (event == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    event->Set();
    return true;
}

bool RtResetEvent(NamedEvent* event) {
    if (event == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    event->Reset();
    return true;
}

std::unique_ptr<NamedMutex> RtCreateMutexW(BOOL initialOwner, const WCHAR* name) {
    bool existed = false;
    auto mutex = NamedMutex::Create(NameOf(name), initialOwner != FALSE, &existed);
    return Created(std::move(mutex), existed);
}

std::unique_ptr<NamedMutex> RtOpenMutexW(DWORD /*access*/, BOOL /*inheritHandle*/,
                                         const WCHAR* name) {
    if (!CheckName(name)) return nullptr;
    return NamedMutex::Open(NameOf(name));
}

bool RtReleaseMutex(NamedMutex* mutex) {
    if (mutex == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // Unlike the event calls, which succeed for any non-null pointer, this passes on the mutex's
    // own answer, so false need not mean a null handle.
    return mutex->Release();
}

DWORD RtWaitForSingleObject(Waitable* object, DWORD milliseconds) {
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return ToWin32(WaitOne(*object, FromWin32Timeout(milliseconds)));
}

DWORD RtWaitForMultipleObjects(DWORD count, Waitable* const* objects, BOOL waitAll,
                               DWORD milliseconds) {
    // Refused before any object is waited on. A count of 0 with a non-null array is not refused
    // here: it reaches WaitAny as an empty span.
    if (waitAll || objects == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return ToWin32(WaitAny(std::span<Waitable* const>(objects, count),
                           FromWin32Timeout(milliseconds)));
}

std::unique_ptr<Process> RtCreateProcessW(const std::string& path,
                                          const std::vector<std::string>& arguments) {
    return Process::Start(path, arguments);
}

}  // namespace platform::rtx
