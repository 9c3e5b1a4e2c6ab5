#include "platform/rtx/physical_memory.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/core/hresult.h"

namespace platform::rtx {
namespace {

// The region's first page says what it is; the device memory follows it.
constexpr std::size_t kHeaderSize = 4096;
constexpr std::uint32_t kMagic = 0x50485953;      // "PHYS"
constexpr std::uint32_t kWithdrawn = 0x57495448;  // unregistered while still mapped

struct RegionHeader {
    std::uint32_t magic;
    std::atomic<std::uint32_t> refused;
    std::uint64_t length;
};
static_assert(sizeof(RegionHeader) <= kHeaderSize);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

std::u16string RegionName(LONGLONG physical) {
    char text[40];
    std::snprintf(text, sizeof text, "RtPhysicalMemory_%016llx",
                  static_cast<unsigned long long>(physical));
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

RegionHeader* HeaderOf(const SharedMemory& memory) {
    return static_cast<RegionHeader*>(memory.Data());
}

}  // namespace

std::unique_ptr<PhysicalMemoryRegion> PhysicalMemoryRegion::Register(LONGLONG physical,
                                                                     std::size_t length) {
    if (length == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool existed = false;
    auto memory = SharedMemory::Create(RegionName(physical), kHeaderSize + length, &existed,
                                       SharedMemory::Placement::Below4GiB);
    if (!memory) return nullptr;
    RegionHeader* header = HeaderOf(*memory);
    if (existed) {
        // A region withdrawn while a driver still maps it may be registered again; its memory
        // is the same, as a device's would be.
        if (std::atomic_ref<std::uint32_t>(header->magic).load(std::memory_order_acquire) !=
                kWithdrawn ||
            memory->Size() != kHeaderSize + length) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return nullptr;
        }
    }
    header->length = length;
    header->refused.store(0, std::memory_order_relaxed);
    // Published last: a mapper that sees the magic sees the length.
    std::atomic_ref<std::uint32_t>(header->magic).store(kMagic, std::memory_order_release);
    return std::unique_ptr<PhysicalMemoryRegion>(
        new PhysicalMemoryRegion(std::move(memory), physical, length));
}

PhysicalMemoryRegion::~PhysicalMemoryRegion() {
    // Mappings keep the block alive: it must stop answering to its address now.
    std::atomic_ref<std::uint32_t>(HeaderOf(*memory_)->magic)
        .store(kWithdrawn, std::memory_order_release);
}

void* PhysicalMemoryRegion::Data() const {
    return static_cast<std::uint8_t*>(memory_->Data()) + kHeaderSize;
}

void PhysicalMemoryRegion::SetRefused(bool refused) {
    HeaderOf(*memory_)->refused.store(refused ? 1 : 0, std::memory_order_release);
}

namespace detail {

RegionMapping MapRegion(LONGLONG physical, std::size_t length) {
    RegionMapping mapping;
    auto memory = SharedMemory::Open(RegionName(physical), SharedMemory::Placement::Below4GiB);
    if (!memory) return mapping;
    if (memory->Size() < kHeaderSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return mapping;
    }
    RegionHeader* header = HeaderOf(*memory);
    if (std::atomic_ref<std::uint32_t>(header->magic).load(std::memory_order_acquire) != kMagic) {
        // Still being registered: not there yet.
        SetLastError(ERROR_FILE_NOT_FOUND);
        return mapping;
    }
    if (header->refused.load(std::memory_order_acquire) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return mapping;
    }
    // The device's length is trusted only as far as the block really reaches.
    if (length > header->length || kHeaderSize + length > memory->Size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return mapping;
    }
    mapping.data = static_cast<std::uint8_t*>(memory->Data()) + kHeaderSize;
    mapping.memory = std::move(memory);
    return mapping;
}

}  // namespace detail
}  // namespace platform::rtx
