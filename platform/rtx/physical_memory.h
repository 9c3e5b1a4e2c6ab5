#pragma once
// Device memory at fake physical addresses. A simulated device registers a region of memory
// under the physical address it claims; RtMapMemory of that address, in this process or in
// any other of the same object scope, then maps the device's memory instead of fresh memory.
// A region is named shared memory, so the device may live in another process.
//
// A mapping must start at a region's registered address and lie within its length. A region
// can be told to refuse mappings, as hardware that a driver cannot reach would.

#include <cstddef>
#include <memory>

#include "platform/core/types.h"
#include "platform/ipc/shared_memory.h"

namespace platform::rtx {

class PhysicalMemoryRegion {
public:
    // Nothing, with the last error set, for length 0 or when the region exists already
    // (ERROR_ALREADY_EXISTS) or cannot be made. The memory lies below 4 GiB and is zeroed,
    // unless a driver still maps a region unregistered there, whose memory it then is again.
    static std::unique_ptr<PhysicalMemoryRegion> Register(LONGLONG physical, std::size_t length);
    // Unregisters: later mappings get fresh memory; mappings made before keep the memory.
    ~PhysicalMemoryRegion();
    PhysicalMemoryRegion(const PhysicalMemoryRegion&) = delete;
    PhysicalMemoryRegion& operator=(const PhysicalMemoryRegion&) = delete;

    void* Data() const;
    std::size_t Length() const { return length_; }
    LONGLONG Physical() const { return physical_; }
    // While set, RtMapMemory of the region fails with ERROR_ACCESS_DENIED.
    void SetRefused(bool refused);

private:
    PhysicalMemoryRegion(std::unique_ptr<SharedMemory> memory, LONGLONG physical,
                         std::size_t length)
        : memory_(std::move(memory)), physical_(physical), length_(length) {}
    std::unique_ptr<SharedMemory> memory_;
    LONGLONG physical_;
    std::size_t length_;
};

namespace detail {
// Maps a registered region: the mapping and its data address, or nothing with the last error
// set (ERROR_FILE_NOT_FOUND when no region is registered there).
struct RegionMapping {
    std::unique_ptr<SharedMemory> memory;
    void* data = nullptr;
};
RegionMapping MapRegion(LONGLONG physical, std::size_t length);
}  // namespace detail

}  // namespace platform::rtx
