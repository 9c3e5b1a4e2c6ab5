/*
 * Opens named in-process devices and carries their I/O controls, either on the caller's thread or
 * on one worker thread for each pending request. A registration owns a DeviceEntry; the shared
 * table holds only a weak reference to it, while open handles hold strong ones, so faults set
 * through the registration reach handles already open. CreateFileW finds the entry and has its
 * factory build a device, and DeviceIoControl consults the entry for faults before calling that
 * device. A pending request reports through its Overlapped record, which GetOverlappedResult
 * reads.
 */
#include "platform/devices/device/device.h"
#include "platform/devices/device/device_table.h"

#include <algorithm>
#include <cstdlib>

#include "platform/core/hresult.h"
#include "platform/core/wstring.h"
#include "platform/sync/wait.h"

namespace platform::devices {

namespace detail {
// The lock guards the fault settings below it; name and factory are set before the entry is
// published in the table and do not change afterwards.
struct DeviceEntry {
    std::u16string name;
    DeviceRegistration::Factory factory;
    std::mutex lock;
    DWORD openError = 0;
    DWORD ioCode = 0;
    DWORD ioError = 0;
    int ioTimes = 0;
    bool atOnce = false;

    // Uses up one injected failure, or returns 0 to let the request through. With code 1 and
    // ioTimes 1, a request with code 2 passes uncounted, the first with code 1 fails and lowers
    // the count to 0, and the next passes. A negative count is not lowered, so that fault stays
    // until replaced.
    DWORD TakeIoFault(DWORD code) {
        std::lock_guard guard(lock);
        if (ioError == 0 || ioTimes == 0 || (ioCode != kAnyIoControl && ioCode != code)) return 0;
        if (ioTimes > 0) --ioTimes;
        return ioError;
    }
};
}  // namespace detail

namespace {

constexpr std::u16string_view kDevicePrefix = u"\\\\.\\";

using detail::DeviceTable;

DeviceTable& Table() { return detail::SharedDeviceTable(); }

// The release store of done publishes error and returned, so both are written before it; a reader
// that loads done with acquire then sees them. The event must outlive the Set call.
void Complete(Overlapped& overlapped, DWORD error, DWORD returned) {
    overlapped.error = error;
    overlapped.returned = returned;
    // Once done is seen the caller may drop the record: only the event is touched after.
    platform::Event* event = overlapped.event;
    overlapped.done.store(true, std::memory_order_release);
    if (event != nullptr) event->Set();
}

}  // namespace

std::unique_ptr<DeviceRegistration> RegisterDevice(std::u16string_view name,
                                                   DeviceRegistration::Factory factory) {
    if (name.empty() || !factory) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    auto entry = std::make_shared<detail::DeviceEntry>();
    entry->name = std::u16string(name);
    entry->factory = std::move(factory);
    DeviceTable& table = Table();
    std::lock_guard guard(table.lock);
    auto& slot = table.entries[ToUpper(name)];
    // An expired slot counts as free and is reused; a live one keeps its owner.
    if (!slot.expired()) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return nullptr;
    }
    slot = entry;
    return std::unique_ptr<DeviceRegistration>(new DeviceRegistration(std::move(entry)));
}

// Erasing is explicit because open handles can keep the entry alive, and its weak reference would
// still resolve. The comparison leaves alone a slot that belongs to another entry.
DeviceRegistration::~DeviceRegistration() {
    DeviceTable& table = Table();
    std::lock_guard guard(table.lock);
    const auto it = table.entries.find(ToUpper(entry_->name));
    if (it != table.entries.end() && it->second.lock() == entry_) table.entries.erase(it);
}

void DeviceRegistration::FailOpens(DWORD error) {
    std::lock_guard guard(entry_->lock);
    entry_->openError = error;
}

// An entry holds a single I/O fault, so a second call replaces the first, whatever its code.
void DeviceRegistration::FailIoControl(DWORD code, DWORD error, int times) {
    std::lock_guard guard(entry_->lock);
    entry_->ioCode = code;
    entry_->ioError = error;
    entry_->ioTimes = times;
}

void DeviceRegistration::CompleteAtOnce(bool atOnce) {
    std::lock_guard guard(entry_->lock);
    entry_->atOnce = atOnce;
}

// The joins run outside the lock because each worker takes it to remove its output buffer. A
// request the device still holds blocks here until it is released or cancelled.
DeviceFile::~DeviceFile() {
    std::vector<Pending> pending;
    {
        std::lock_guard guard(lock_);
        pending.swap(pending_);
    }
    for (auto& request : pending) request.thread.join();
}

std::unique_ptr<DeviceFile> CreateFileW(std::u16string_view path, DWORD, DWORD, DWORD,
                                        DWORD flags) {
    // The prefix is four characters, so a path of exactly that length has no name and is refused
    // too.
    if (path.size() <= kDevicePrefix.size() || path.substr(0, kDevicePrefix.size()) != kDevicePrefix) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::shared_ptr<detail::DeviceEntry> entry;
    {
        DeviceTable& table = Table();
        std::lock_guard guard(table.lock);
        const auto it = table.entries.find(ToUpper(path.substr(kDevicePrefix.size())));
        if (it != table.entries.end()) entry = it->second.lock();
    }
    if (!entry) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    DWORD refused;
    {
        std::lock_guard guard(entry->lock);
        refused = entry->openError;
    }
    if (refused != 0) {
        SetLastError(refused);
        return nullptr;
    }
    // The factory runs with neither the table's nor the entry's lock held, so it may itself
    // register or open devices. It is called for each open that gets this far.
    auto device = entry->factory();
    if (!device) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return std::unique_ptr<DeviceFile>(
        new DeviceFile(std::move(entry), std::move(device), (flags & FILE_FLAG_OVERLAPPED) != 0));
}

BOOL DeviceIoControl(DeviceFile* file, DWORD code, const void* input, DWORD inputLength,
                     void* output, DWORD outputLength, DWORD* returned, Overlapped* overlapped) {
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (returned != nullptr) *returned = 0;
    // A fault is answered before the device sees the request, with a count of 0. The buffers are
    // captured as pointers, not copied, so a pending request needs them until it completes.
    auto run = [file, code, input, inputLength, output, outputLength](DWORD& count) {
        count = 0;
        if (const DWORD fault = file->entry_->TakeIoFault(code)) return fault;
        return file->device_->IoControl(code, input, inputLength, output, outputLength, count);
    };
    if (!file->overlapped_) {
        DWORD count = 0;
        const DWORD error = run(count);
        if (returned != nullptr) *returned = count;
        SetLastError(error);
        return error == 0 ? TRUE : FALSE;
    }
    if (overlapped == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A reused record still carries the previous completion; clearing done and the event first
    // keeps a waiter from taking that for the new one.
    overlapped->done.store(false);
    if (overlapped->event != nullptr) overlapped->event->Reset();
    bool atOnce;
    {
        std::lock_guard guard(file->entry_->lock);
        atOnce = file->entry_->atOnce;
    }
    // Runs on the caller's thread, so a failure comes back as its own error instead of
    // ERROR_IO_PENDING. The caller's count is taken from the local, since the record may be gone
    // once Complete has published it.
    if (atOnce || !file->device_->MayPend(code)) {
        DWORD count = 0;
        const DWORD error = run(count);
        Complete(*overlapped, error, count);
        if (returned != nullptr) *returned = count;
        SetLastError(error);
        return error == 0 ? TRUE : FALSE;
    }
    // Held until the new request is fully recorded. Joining under it cannot deadlock, because a
    // worker sets finished only after it has let go of this lock.
    std::lock_guard guard(file->lock_);
    // Requests that ended are joined here, so a busy handle does not gather threads.
    auto& pending = file->pending_;
    for (auto it = pending.begin(); it != pending.end();) {
        if (it->finished->load(std::memory_order_acquire)) {
            it->thread.join();
            it = pending.erase(it);
        } else {
            ++it;
        }
    }
    // Recorded before the thread starts, so a CancelIo right after this call returns finds the
    // request even if its worker has not run yet.
    file->outstanding_.push_back(output);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    pending.push_back({std::thread(), finished});
    pending.back().thread = std::thread([run, overlapped, file, output, finished] {
        DWORD count = 0;
        const DWORD error = run(count);
        {
            std::lock_guard done(file->lock_);
            auto& o = file->outstanding_;
            // Removed before completion is published, so a caller that has seen the request end
            // can reuse the buffer without a later CancelIo naming it for the old request. Only
            // one match goes: two requests sharing a buffer have two entries.
            if (auto it = std::find(o.begin(), o.end(), output); it != o.end()) o.erase(it);
        }
        Complete(*overlapped, error, count);
        finished->store(true, std::memory_order_release);
    });
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

BOOL CancelIo(DeviceFile* file) {
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::vector<void*> outstanding;
    {
        std::lock_guard guard(file->lock_);
        outstanding = file->outstanding_;
    }
    // Called on a copy without the lock, so workers can finish meanwhile. A request may therefore
    // end before its cancellation reaches the device.
    for (void* output : outstanding) file->device_->CancelRequest(output);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL GetOverlappedResult(DeviceFile* file, Overlapped* overlapped, DWORD* returned, BOOL wait) {
    if (file == nullptr || overlapped == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!overlapped->done.load(std::memory_order_acquire)) {
        // Without an event there is nothing to wait on, so even a waiting call reports the request
        // as incomplete.
        if (!wait || overlapped->event == nullptr) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        // The loop trusts done and not the event, which something else could have signalled.
        while (!overlapped->done.load(std::memory_order_acquire)) {
            platform::WaitOne(*overlapped->event);
        }
    }
    if (returned != nullptr) *returned = overlapped->returned;
    SetLastError(overlapped->error);
    return overlapped->error == 0 ? TRUE : FALSE;
}

// The variable is read on each call, so a change takes effect at once; whether the folder exists
// is not checked.
std::optional<std::filesystem::path> WindowsDirectory() {
    const char* folder = std::getenv("TARN_WINDOWS_DIR");
    if (folder == nullptr || *folder == '\0') return std::nullopt;
    return std::filesystem::path(folder);
}

}  // namespace platform::devices
