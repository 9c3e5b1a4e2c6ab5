/*
 * Checks the hardware calls where no real device is behind them: port access and bus scans leave
 * records, and mapped physical memory is ordinary zeroed memory unless a device region is
 * registered at that address. The records and the list of mappings outlast a single call, so the
 * tests clear or unmap what they made, and the counts they expect depend on that. The second group
 * registers a region and checks that a driver's mapping and the device's own view are the same
 * memory.
 */
#include "platform/rtx/hardware.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/core/hresult.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/rtx/physical_memory.h"

namespace platform::rtx {
namespace {

// Port numbers travel as pointers in these calls; the value is just the number and is not
// dereferenced here.
PUCHAR Port(std::uintptr_t number) { return reinterpret_cast<PUCHAR>(number); }

TEST(HardwareTest, RecordsPortGrantsAndWritesInOrder) {
    ClearPortIoRecords();
    ASSERT_TRUE(RtEnablePortIo(Port(0x37A), 1));
    RtWritePortUchar(Port(0x378), 0x20);
    RtWritePortUchar(Port(0x378), 0x00);
    const auto records = PortIoRecords();
    // One grant and two writes, kept in call order, since the order of writes to a port matters to
    // a device.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].kind, PortIoRecord::Kind::Enable);
    EXPECT_EQ(records[0].port, 0x37Au);
    EXPECT_EQ(records[0].count, 1u);
    EXPECT_EQ(records[1].kind, PortIoRecord::Kind::Write);
    EXPECT_EQ(records[1].port, 0x378u);
    EXPECT_EQ(records[1].value, 0x20);
    EXPECT_EQ(records[2].value, 0x00);

    // Port numbers end at 0xFFFF. A count of 0 grants nothing, 0xFFFF with 2 would reach port
    // 0x10000, and 0x10000 starts past the end.
    for (const auto& [start, count] : {std::pair<std::uintptr_t, ULONG>{0x378, 0},
                                       {0xFFFF, 2}, {0x10000, 1}}) {
        SetLastError(0);
        EXPECT_FALSE(RtEnablePortIo(Port(start), count));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    ClearPortIoRecords();
}

TEST(HardwareTest, ABusScanFindsNoBusAndIsRecorded) {
    ClearBusDataRecords();
    unsigned char config[64];
    std::memset(config, 0xAB, sizeof(config));
    EXPECT_EQ(RtGetBusDataByOffset(PCIConfiguration, 0, 3, config, 0, 64), 0u);
    const auto records = BusDataRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].busDataType, PCIConfiguration);
    EXPECT_EQ(records[0].slot, 3u);
    EXPECT_EQ(records[0].length, 64u);
    ClearBusDataRecords();
}

TEST(HardwareTest, MapsZeroedStandInMemoryAndRecordsIt) {
    LARGE_INTEGER physical{};
    physical.QuadPart = 0xF0000000;
    auto* inputs = static_cast<unsigned char*>(RtMapMemory(physical, 0x10000, MmNonCached));
    ASSERT_NE(inputs, nullptr);
    EXPECT_EQ(inputs[0], 0);
    // The last byte of the 0x10000 asked for; reading and then writing it shows that the mapping
    // covers the full length.
    EXPECT_EQ(inputs[0xFFFF], 0);
    inputs[0xFFFF] = 1;
    const auto records = MappedMemory();
    // Holds only if no earlier test in the process has left a mapping behind.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].physical, 0xF0000000);
    EXPECT_EQ(records[0].length, 0x10000u);
    EXPECT_EQ(records[0].address, inputs);

    EXPECT_TRUE(RtUnmapMemory(inputs));
    EXPECT_TRUE(MappedMemory().empty());
    SetLastError(0);
    // The address was given up by the first unmap, so a second one must be refused rather than
    // release something twice.
    EXPECT_FALSE(RtUnmapMemory(inputs));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RtMapMemory(physical, 0, MmCached), nullptr);
}

}  // namespace
}  // namespace platform::rtx

namespace platform::rtx {
namespace {

class PhysicalMemoryTest : public ipc_test::IpcTest {};

TEST_F(PhysicalMemoryTest, MapsTheMemoryOfTheDeviceRegisteredThere) {
    constexpr LONGLONG kBlock = 0xD0000000;
    auto region = PhysicalMemoryRegion::Register(kBlock, 144);
    ASSERT_NE(region, nullptr);
    // The address is taken for as long as the first registration is held.
    EXPECT_EQ(PhysicalMemoryRegion::Register(kBlock, 144), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    static_cast<unsigned char*>(region->Data())[100] = 0x5A;

    LARGE_INTEGER physical{};
    physical.QuadPart = kBlock;
    auto* mapped = static_cast<unsigned char*>(RtMapMemory(physical, 144, MmNonCached));
    ASSERT_NE(mapped, nullptr);
    // The mapping must lie below 4 GiB, so that its address fits in 32 bits.
    EXPECT_LT(reinterpret_cast<std::uintptr_t>(mapped), std::uintptr_t{1} << 32);
    EXPECT_EQ(mapped[100], 0x5A);
    mapped[0] = 7;  // the device sees what the driver writes
    EXPECT_EQ(static_cast<unsigned char*>(region->Data())[0], 7);

    // Past the device's region, or refused by it: nothing.
    SetLastError(0);
    // The region is 144 bytes long, so 145 asks for one byte too many and the whole request is
    // refused, not shortened.
    EXPECT_EQ(RtMapMemory(physical, 145, MmNonCached), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    region->SetRefused(true);
    EXPECT_EQ(RtMapMemory(physical, 144, MmNonCached), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    region->SetRefused(false);

    // A mapping outlives the registration; after it, the address is no device's.
    region.reset();
    EXPECT_EQ(mapped[100], 0x5A);
    // With the registration gone the same address yields fresh zeroed memory, so byte 100 reads 0
    // here while the older mapping still shows 0x5A.
    auto* fresh = static_cast<unsigned char*>(RtMapMemory(physical, 144, MmNonCached));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh[100], 0);
    EXPECT_TRUE(RtUnmapMemory(fresh));
    EXPECT_TRUE(RtUnmapMemory(mapped));
    EXPECT_TRUE(MappedMemory().empty());
}

}  // namespace
}  // namespace platform::rtx
