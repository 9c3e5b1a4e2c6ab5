#include "platform/rtx/hardware.h"

#include <sys/mman.h>

#include <algorithm>
#include <mutex>

#include "platform/core/hresult.h"
#include "platform/rtx/record_ring.h"

namespace platform::rtx {
namespace {

std::uint32_t PortNumber(PUCHAR port) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(port));
}

// Made while the program starts: port writes come from real-time threads.
detail::RecordRing<PortIoRecord>& PortRing() {
    static auto* ring = new detail::RecordRing<PortIoRecord>(kPortIoRecordCapacity);
    return *ring;
}
[[maybe_unused]] auto& g_portRingMadeAtStart = PortRing();

struct BusRecords {
    std::mutex mutex;
    std::vector<BusDataRecord> records;
};
BusRecords& TheBusRecords() {
    static auto* records = new BusRecords;
    return *records;
}

struct Mappings {
    std::mutex mutex;
    std::vector<MappedMemoryRecord> records;
};
Mappings& TheMappings() {
    static auto* mappings = new Mappings;
    return *mappings;
}

}  // namespace

bool RtEnablePortIo(PUCHAR startPort, ULONG count) {
    const std::uint32_t first = PortNumber(startPort);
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
    void* address =
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Mappings& mappings = TheMappings();
    std::lock_guard lock(mappings.mutex);
    mappings.records.push_back(MappedMemoryRecord{physical.QuadPart, length, address});
    return address;
}

bool RtUnmapMemory(void* address) {
    Mappings& mappings = TheMappings();
    std::lock_guard lock(mappings.mutex);
    const auto it = std::find_if(mappings.records.begin(), mappings.records.end(),
                                 [&](const auto& record) { return record.address == address; });
    if (address == nullptr || it == mappings.records.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    munmap(it->address, it->length);
    mappings.records.erase(it);
    return true;
}

std::vector<MappedMemoryRecord> MappedMemory() {
    Mappings& mappings = TheMappings();
    std::lock_guard lock(mappings.mutex);
    return mappings.records;
}

}  // namespace platform::rtx
