#pragma once
// Port I/O, PCI configuration reads and physical memory mapping. There is no such hardware
// here: each call is recorded so that tests can read what the system did, and answers as a
// machine without the device would. Recording port writes never locks, blocks or allocates
// (they happen on the real-time path); when the record is full the oldest entries go.

#include <cstdint>
#include <vector>

#include "platform/core/types.h"

namespace platform::rtx {

using PUCHAR = UCHAR*;

struct PortIoRecord {
    enum class Kind : std::uint8_t { Enable, Write };
    Kind kind;
    UCHAR value;      // Write
    std::uint32_t port;
    ULONG count;      // Enable: how many ports from `port`
};

// Records the grant. False with ERROR_INVALID_PARAMETER for no ports or a range past 0xFFFF.
bool RtEnablePortIo(PUCHAR startPort, ULONG count);
void RtWritePortUchar(PUCHAR port, UCHAR value);

inline constexpr std::size_t kPortIoRecordCapacity = 4096;
std::vector<PortIoRecord> PortIoRecords();
void ClearPortIoRecords();

// Bus data types the system reads.
inline constexpr ULONG PCIConfiguration = 4;

struct BusDataRecord {
    ULONG busDataType;
    ULONG bus;
    ULONG slot;
    ULONG offset;
    ULONG length;
};

// Records the read and answers 0 bytes: no such bus, so a scan of the buses ends at once.
ULONG RtGetBusDataByOffset(ULONG busDataType, ULONG bus, ULONG slot, void* buffer, ULONG offset,
                           ULONG length);
std::vector<BusDataRecord> BusDataRecords();
void ClearBusDataRecords();

enum MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2 };

struct MappedMemoryRecord {
    LONGLONG physical;
    ULONG length;
    void* address;
};

// The memory of the device registered at `physical` (physical_memory.h), or zeroed memory of
// `length` bytes standing in for it when no device is; recorded until unmapped. Null with
// ERROR_INVALID_PARAMETER for length 0 or a length past the device's region,
// ERROR_ACCESS_DENIED when the device refuses the mapping, ERROR_NOT_ENOUGH_MEMORY when the
// memory cannot be had.
void* RtMapMemory(LARGE_INTEGER physical, ULONG length, MEMORY_CACHING_TYPE cacheType);
// False with ERROR_INVALID_PARAMETER for an address RtMapMemory did not return.
bool RtUnmapMemory(void* address);
std::vector<MappedMemoryRecord> MappedMemory();

}  // namespace platform::rtx
