/*
 * Stands in for port, bus and memory hardware by recording what callers ask for. Port calls append
 * to a fixed-capacity ring made at start-up, while bus reads and memory mappings go into vectors,
 * each behind its own mutex. RtMapMemory tries a registered device first and falls back to
 * anonymous memory, and RtUnmapMemory uses the recorded address to find out which of the two it
 * must release. The reading functions return copies, so callers hold no lock while looking at
 * them.
 */
#include "platform/rtx/hardware.h"

#include <sys/mman.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/core/hresult.h"
#include "platform/rtx/physical_memory.h"
#include "platform/rtx/record_ring.h"

namespace platform::rtx {
namespace {

// The port number travels as the pointer's value; the pointer is not dereferenced.
std::uint32_t PortNumber(PUCHAR port) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(port));
}

// Made while the program starts: port writes come from real-time threads. Static storage, so
// that a library holding it gives it back when it is unloaded.
detail::RecordRing<PortIoRecord>& PortRing() {
    static detail::RecordRing<PortIoRecord> ring(kPortIoRecordCapacity);
    return ring;
}
[[maybe_unused]] auto& g_portRingMadeAtStart = PortRing();

struct BusRecords {
    std::mutex mutex;
    std::vector<BusDataRecord> records;
};
BusRecords& TheBusRecords() {
    // Allocated once and not deleted, so it stays usable while other static objects are destroyed.
    static auto* records = new BusRecords;
    return *records;
}

struct Mapping {
    MappedMemoryRecord record;
    // A registered device's memory; null for fresh memory.
    std::shared_ptr<SharedMemory> device;
};
struct Mappings {
    std::mutex mutex;
    std::vector<Mapping> records;
};
Mappings& TheMappings() {
    static auto* mappings = new Mappings;
    return *mappings;
}

}  // namespace

bool RtEnablePortIo(PUCHAR startPort, ULONG count) {
    const std::uint32_t first = PortNumber(startPort);
    // The full pointer value is tested because PortNumber keeps just 32 bits, and the sum is taken
    // in 64 bits so it cannot wrap. Start 0xFFF0 with count 16 reaches exactly 0x10000 and passes;
    // count 17 is refused.
    if (count == 0 || reinterpret_cast<std::uintptr_t>(startPort) > 0xFFFF ||
        first + static_cast<std::uint64_t>(count) > 0x10000) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    PortRing().Append(PortIoRecord{PortIoRecord::Kind::Enable, 0, first, count});
    return true;
}

void RtWritePortUchar(PUCHAR port, UCHAR value) {
    PortRing().Append(PortIoRecord{PortIoRecord::Kind::Write, value, PortNumber(port), 1});
}

std::vector<PortIoRecord> PortIoRecords() { return PortRing().Snapshot(); }
void ClearPortIoRecords() { PortRing().Clear(); }

ULONG RtGetBusDataByOffset(ULONG busDataType, ULONG bus, ULONG slot, void* /*buffer*/,
                           ULONG offset, ULONG length) {
    BusRecords& records = TheBusRecords();
    std::lock_guard lock(records.mutex);
    records.records.push_back(BusDataRecord{busDataType, bus, slot, offset, length});
    return 0;
}

std::vector<BusDataRecord> BusDataRecords() {
    BusRecords& records = TheBusRecords();
    std::lock_guard lock(records.mutex);
    return records.records;
}

void ClearBusDataRecords() {
    BusRecords& records = TheBusRecords();
    std::lock_guard lock(records.mutex);
    records.records.clear();
}

void* RtMapMemory(LARGE_INTEGER physical, ULONG length, MEMORY_CACHING_TYPE /*cacheType*/) {
    if (length == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Mapping mapping{};
    detail::RegionMapping region = detail::MapRegion(physical.QuadPart, length);
    if (region.memory) {
        mapping.device = std::move(region.memory);
        mapping.record = MappedMemoryRecord{physical.QuadPart, length, region.data};
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        // A device is there but refuses this mapping.
        return nullptr;
    } else {
        // Anonymous pages start out zeroed.
        void* address =
            mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (address == MAP_FAILED) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        mapping.record = MappedMemoryRecord{physical.QuadPart, length, address};
    }
    Mappings& mappings = TheMappings();
    std::lock_guard lock(mappings.mutex);
    mappings.records.push_back(std::move(mapping));
    // The address is read while the lock is still held; mapping was moved from and other threads
    // may alter the vector afterwards.
    return mappings.records.back().record.address;
}

bool RtUnmapMemory(void* address) {
    // Declared outside the locked block so that the reference taken from the record outlives the
    // lock.
    std::shared_ptr<SharedMemory> device;
    {
        Mappings& mappings = TheMappings();
        std::lock_guard lock(mappings.mutex);
        const auto it =
            std::find_if(mappings.records.begin(), mappings.records.end(),
                         [&](const auto& mapping) { return mapping.record.address == address; });
        if (address == nullptr || it == mappings.records.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        if (it->device) {
            device = std::move(it->device);
        } else {
            // Unmapping and erasing happen under one lock. The kernel may give the same address to
            // another RtMapMemory call at once, but that call cannot record it until the old entry
            // is gone, so a lookup does not find two owners.
            munmap(it->record.address, it->record.length);
        }
        mappings.records.erase(it);
    }
    // The device's block is let go outside the lock: closing may remove it.
    device.reset();
    return true;
}

std::vector<MappedMemoryRecord> MappedMemory() {
    Mappings& mappings = TheMappings();
    std::lock_guard lock(mappings.mutex);
    std::vector<MappedMemoryRecord> records;
    records.reserve(mappings.records.size());
    // Copies the plain record without the device pointer, so a snapshot does not keep a device's
    // memory alive.
    for (const Mapping& mapping : mappings.records) records.push_back(mapping.record);
    return records;
}

}  // namespace platform::rtx
