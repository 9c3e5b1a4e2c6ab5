/*
 * Exercises CHostMemoryAllocation by itself: handles that are plain addresses below 4 GiB, the
 * bounds Map enforces, and an arena that grows by chunks up to a limit. Each test frees what it
 * allocated, and the first three end by expecting no block in use. The last two set chunk and
 * arena sizes themselves, so that exhaustion and growth can be counted in whole chunks.
 */
#include "kivo/tmcontrol/host_memory_allocation.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kivo {
// Its own, so that its helpers meet no other test's where sources are compiled together.
namespace host_memory_allocation_test {
namespace {

constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;

TEST(HostMemoryAllocationTest, HandlesAreAddressesBelow4GiBThatTheEngineResolves) {
    CHostMemoryAllocation memory;
    const std::uint32_t a = memory.Alloc(100);
    const std::uint32_t b = memory.AllocLarge(1 << 20);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(memory.GetOffset(), 0u);
    for (const std::uint32_t handle : {a, b}) {
        void* mapped = memory.Map(handle, 16);
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(mapped), handle);
        EXPECT_LT(reinterpret_cast<std::uintptr_t>(mapped), k4GiB);
        EXPECT_EQ(memory.AddressSpace().ToPointer(handle, 16), mapped);
        std::memset(mapped, 0xA5, 16);
    }
    EXPECT_EQ(memory.BlocksInUse(), 2u);
    memory.Free(a);
    memory.FreeLarge(b);
    EXPECT_EQ(memory.BlocksInUse(), 0u);
}

TEST(HostMemoryAllocationTest, MapsOnlyRangesInsideABlockThatIsAllocatedNow) {
    CHostMemoryAllocation memory;
    const std::uint32_t block = memory.Alloc(64);
    const std::uint32_t other = memory.Alloc(64);
    ASSERT_NE(block, 0u);
    struct Case {
        std::uint32_t handle;
        std::size_t bytes;
        bool mapped;
    };
    // A range must end inside its block of 64 bytes: 60 + 4 = 64 just fits, while 60 + 8 = 68 and
    // 63 + 2 = 65 run over.
    const Case cases[] = {
        {block, 64, true},       {block + 60, 4, true},  {block + 60, 8, false},
        {block + 63, 2, false},  {0, 4, false},          {0x1000, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.handle << " " << c.bytes);
        EXPECT_EQ(memory.Map(c.handle, c.bytes) != nullptr, c.mapped);
    }
    memory.Free(block);
    EXPECT_EQ(memory.Map(block, 1), nullptr);
    memory.Free(block);  // twice: ignored
    memory.Free(0x1000);
    // The ignored frees above must leave the other block mapped.
    EXPECT_NE(memory.Map(other, 64), nullptr);
    memory.Free(other);
    EXPECT_EQ(memory.BlocksInUse(), 0u);
}

TEST(HostMemoryAllocationTest, ASpentArenaAnswersZeroAndFreedRangesJoinAgain) {
    CHostMemoryAllocation memory({.chunkBytes = 1 << 20, .maxBytes = 1 << 20});
    EXPECT_EQ(memory.Alloc(0), 0u);
    const std::uint32_t a = memory.Alloc(1 << 19);
    const std::uint32_t b = memory.Alloc(1 << 19);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    // The two halves of 512 KiB fill the single 1 MiB chunk and the limit allows no second one, so
    // even 16 bytes are refused.
    EXPECT_EQ(memory.Alloc(16), 0u);
    EXPECT_EQ(memory.Alloc(UINT32_MAX), 0u);
    memory.Free(a);
    memory.Free(b);
    // Only one range of the whole chunk holds a block this size.
    const std::uint32_t whole = memory.Alloc(1 << 20);
    EXPECT_NE(whole, 0u);
    memory.Free(whole);
    EXPECT_EQ(memory.BlocksInUse(), 0u);
}

TEST(HostMemoryAllocationTest, ABlockLargerThanAChunkGetsOneThatGoesWhenItIsFreed) {
    CHostMemoryAllocation memory({.chunkBytes = 1 << 20, .maxBytes = 8 << 20});
    const std::uint32_t small = memory.Alloc(64);
    ASSERT_NE(small, 0u);
    EXPECT_EQ(memory.ArenaBytes(), std::size_t{1} << 20);
    // 3 MiB does not fit a 1 MiB chunk, so the block gets a chunk of its own and the arena grows
    // to 4 MiB. Freeing it takes the arena back to the chunk that holds the small block.
    const std::uint32_t large = memory.AllocLarge(3 << 20);
    ASSERT_NE(large, 0u);
    EXPECT_NE(memory.Map(large, 3 << 20), nullptr);
    EXPECT_EQ(memory.ArenaBytes(), std::size_t{4} << 20);
    memory.FreeLarge(large);
    EXPECT_EQ(memory.ArenaBytes(), std::size_t{1} << 20);
    EXPECT_EQ(memory.AddressSpace().ToPointer(large, 1), nullptr);
    // The remaining chunk already takes 1 of the 8 MiB, so 8 more would make 9.
    EXPECT_EQ(memory.AllocLarge(8 << 20), 0u);
    memory.Free(small);
}

}  // namespace
}  // namespace host_memory_allocation_test
}  // namespace kivo
