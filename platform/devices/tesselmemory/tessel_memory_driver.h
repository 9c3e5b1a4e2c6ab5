#pragma once
// The memory driver stand-in. At "boot" (Install) it reserves one named memory object and
// describes three blocks in it: the heap block, the host-insert block and a third block. The
// driver's device "\\.\TesselMemory" then answers in this process: I/O control 0x80432040
// gives the 72-byte information record, 0x80432044 a 24-byte answer. Tarn's side maps the
// memory at host addresses below 4 GiB; the real-time side maps it, at its start, at the core
// addresses the record promises (MapTesselMemoryForCore), which always differ from the host's.
//
// Object layout: one page of description (kDescriptionSize), then the blocks, each starting on
// a page: heap, host insert, third. The core address of the memory is the core base.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/devices/device/device.h"
#include "platform/ipc/shared_memory.h"

namespace platform::devices::tesselmemory {

inline constexpr DWORD IOCTL_TESSEL_MEMORY_GET_INFO = 0x80432040;
inline constexpr DWORD IOCTL_TESSEL_MEMORY_QUERY24 = 0x80432044;
inline constexpr std::size_t kInfoWords = 18;
inline constexpr std::size_t kInfoSize = kInfoWords * 4;
inline constexpr std::size_t kQuery24Size = 24;
inline constexpr std::size_t kDescriptionSize = 4096;
// Where the real-time side finds the memory unless told otherwise: low enough to be free in
// a new process (sanitizers' shadow starts above 2 GiB), below the kernel's 32-bit window.
inline constexpr std::uint32_t kDefaultCoreBase = 0x20000000;
inline constexpr const char16_t* kReservedMemoryName = u"TesselMemoryReserved";
inline constexpr const char16_t* kDeviceName = u"TesselMemory";

struct TesselMemoryLayout {
    std::uint32_t coreBase = kDefaultCoreBase;
    std::uint32_t heapSize = 16u << 20;
    std::uint32_t hostInsertSize = 1u << 20;
    std::uint32_t thirdSize = 64u << 10;
};

using InfoRecord = std::array<std::int32_t, kInfoWords>;

class TesselMemoryDriver {
public:
    // Nothing, with the last error set, when the memory cannot be reserved or mapped here, a
    // block size is 0 or not a multiple of 4096, the blocks pass 4 GiB, or a driver is
    // installed already.
    static std::unique_ptr<TesselMemoryDriver> Install(const TesselMemoryLayout& layout);
    ~TesselMemoryDriver();
    TesselMemoryDriver(const TesselMemoryDriver&) = delete;
    TesselMemoryDriver& operator=(const TesselMemoryDriver&) = delete;

    // The record as the driver gives it (before any edit).
    InfoRecord Record() const;
    // Where this process reaches a block's first byte (0 heap, 1 host insert, 2 third).
    std::byte* HostBlock(int index) const;
    const TesselMemoryLayout& Layout() const { return layout_; }
    DeviceRegistration& Device() { return *device_; }

    // ---- faults -------------------------------------------------------------------------------
    // Changes the record after the driver filled it, each time it is read.
    void EditRecord(std::function<void(InfoRecord&)> edit);
    // The second query fails with this error (0: it answers).
    void FailQuery24(DWORD error);

    // The device's answers (what "\\.\TesselMemory" handles call).
    DWORD Answer(DWORD code, void* output, DWORD outputLength, DWORD& returned);

private:
    TesselMemoryDriver() = default;
    TesselMemoryLayout layout_;
    std::unique_ptr<SharedMemory> reserved_;
    std::unique_ptr<SharedMemory> hostMapping_;
    std::unique_ptr<DeviceRegistration> device_;
    mutable std::mutex lock_;
    std::function<void(InfoRecord&)> edit_;
    DWORD query24Error_ = 0;
};

// The real-time side's view: the reserved memory mapped at its core base.
class TesselMemoryCoreMapping {
public:
    // Nothing when no memory is reserved (ERROR_FILE_NOT_FOUND), when its description is not
    // one the driver writes (ERROR_INVALID_DATA), or when the core addresses are taken here
    // (ERROR_INVALID_ADDRESS).
    static std::unique_ptr<TesselMemoryCoreMapping> Map();
    std::byte* Block(int index) const;
    std::uint32_t BlockSize(int index) const;
    std::uint32_t CoreBase() const { return coreBase_; }

private:
    TesselMemoryCoreMapping() = default;
    std::unique_ptr<SharedMemory> memory_;
    std::uint32_t coreBase_ = 0;
    std::uint32_t sizes_[3] = {};
};

}  // namespace platform::devices::tesselmemory
