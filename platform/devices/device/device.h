#pragma once
// The device layer every simulated driver shares. A driver registers a device under its name;
// "\\.\Name" then opens it in this process, and I/O controls reach the device either
// synchronously or overlapped, completing on the caller's event as the system's own do.
// Faults a test can inject per device: opens refused, an I/O control failing, overlapped
// requests completed at once instead of later.
//
// The Windows folder is the directory named by TARN_WINDOWS_DIR; drivers' files live under it
// as they would on the system ("system32/drivers/...").

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/core/types.h"
#include "platform/sync/event.h"

namespace platform::devices {

inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
inline constexpr DWORD ERROR_IO_INCOMPLETE = 996;
inline constexpr DWORD ERROR_IO_PENDING = 997;
inline constexpr DWORD kAnyIoControl = 0;

// One device instance, as the driver answers a handle. Called from any thread; one request at
// a time per device instance is not promised.
class SimulatedDevice {
public:
    virtual ~SimulatedDevice() = default;
    // A Win32 error code, 0 on success; `returned` is how many bytes of `output` it wrote.
    virtual DWORD IoControl(DWORD code, const void* input, DWORD inputLength, void* output,
                            DWORD outputLength, DWORD& returned) = 0;
    // Ends a request still held whose output buffer is `output` (it then fails with
    // ERROR_OPERATION_ABORTED); a device that holds no requests ignores it.
    virtual void CancelRequest(void* output) { (void)output; }
    // Whether a request with `code` may be held for later; the others complete before
    // DeviceIoControl returns, overlapped or not, as a driver that answers at once.
    virtual bool MayPend(DWORD code) const {
        (void)code;
        return true;
    }
};

namespace detail {
struct DeviceEntry;
}

// A device's entry in the process's device table, removed with this object. Handles opened
// before keep their device instance and its faults.
class DeviceRegistration {
public:
    using Factory = std::function<std::shared_ptr<SimulatedDevice>()>;
    ~DeviceRegistration();
    DeviceRegistration(const DeviceRegistration&) = delete;
    DeviceRegistration& operator=(const DeviceRegistration&) = delete;

    // Opens fail with `error` (0: they succeed again).
    void FailOpens(DWORD error);
    // The next `times` I/O controls with `code` (kAnyIoControl: any) fail with `error`;
    // times < 0: all of them; error 0 ends the fault.
    void FailIoControl(DWORD code, DWORD error, int times = -1);
    // Overlapped requests complete before DeviceIoControl returns (TRUE) instead of pending.
    void CompleteAtOnce(bool atOnce);

private:
    friend std::unique_ptr<DeviceRegistration> RegisterDevice(std::u16string_view, Factory);
    explicit DeviceRegistration(std::shared_ptr<detail::DeviceEntry> entry)
        : entry_(std::move(entry)) {}
    std::shared_ptr<detail::DeviceEntry> entry_;
};

// Null, with ERROR_ALREADY_EXISTS, when the name is taken; ERROR_INVALID_NAME for an empty name.
std::unique_ptr<DeviceRegistration> RegisterDevice(std::u16string_view name,
                                                   DeviceRegistration::Factory factory);

// What an overlapped request reports through; the caller keeps it, its event and the buffers
// until the request completed.
struct Overlapped {
    platform::Event* event = nullptr;
    // Internal: set when the request completed, with its error and byte count.
    std::atomic<bool> done{false};
    DWORD error = 0;
    DWORD returned = 0;
};

class DeviceFile {
public:
    // Waits for requests still pending.
    ~DeviceFile();
    DeviceFile(const DeviceFile&) = delete;
    DeviceFile& operator=(const DeviceFile&) = delete;
    bool IsOverlapped() const { return overlapped_; }

private:
    friend std::unique_ptr<DeviceFile> CreateFileW(std::u16string_view, DWORD, DWORD, DWORD, DWORD);
    friend BOOL DeviceIoControl(DeviceFile*, DWORD, const void*, DWORD, void*, DWORD, DWORD*,
                                Overlapped*);
    DeviceFile(std::shared_ptr<detail::DeviceEntry> entry, std::shared_ptr<SimulatedDevice> device,
               bool overlapped)
        : entry_(std::move(entry)), device_(std::move(device)), overlapped_(overlapped) {}
    std::shared_ptr<detail::DeviceEntry> entry_;
    std::shared_ptr<SimulatedDevice> device_;
    bool overlapped_;
    friend BOOL CancelIo(DeviceFile*);
    std::mutex lock_;
    struct Pending {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::vector<Pending> pending_;
    // Output buffers of the overlapped requests not yet completed.
    std::vector<void*> outstanding_;
};

// Opens "\\.\Name" (the name without case); `flags` may hold FILE_FLAG_OVERLAPPED. Null with
// the last error set: ERROR_FILE_NOT_FOUND when no device has that name or the path names no
// device, or the error a fault injected. Access, sharing and disposition are accepted as given.
std::unique_ptr<DeviceFile> CreateFileW(std::u16string_view path, DWORD access, DWORD share,
                                        DWORD disposition, DWORD flags);
// Synchronous on a handle opened without FILE_FLAG_OVERLAPPED (`overlapped` ignored). On an
// overlapped handle `overlapped` is required (ERROR_INVALID_PARAMETER without): FALSE with
// ERROR_IO_PENDING, the request completing later on its event, or TRUE when it completed at
// once (its event is set then too). FALSE with the device's error when it failed.
BOOL DeviceIoControl(DeviceFile* file, DWORD code, const void* input, DWORD inputLength,
                     void* output, DWORD outputLength, DWORD* returned, Overlapped* overlapped);
// Cancels every overlapped request of this handle still pending; each completes on its event
// with ERROR_OPERATION_ABORTED. FALSE with ERROR_INVALID_HANDLE for a null handle.
BOOL CancelIo(DeviceFile* file);
// The outcome of an overlapped request: with `wait`, waits for its event; without, FALSE with
// ERROR_IO_INCOMPLETE while it is pending.
BOOL GetOverlappedResult(DeviceFile* file, Overlapped* overlapped, DWORD* returned, BOOL wait);

// The Windows folder (TARN_WINDOWS_DIR); nothing when the variable is unset or empty.
std::optional<std::filesystem::path> WindowsDirectory();

}  // namespace platform::devices
