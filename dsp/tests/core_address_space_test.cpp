/*
 * Checks the mapping between 32-bit core addresses and process pointers, and the memory blocks
 * that live below 4 GiB so that it can work. A range converts only while a registered block holds
 * all of it. The first tests register made-up addresses, which are compared but not dereferenced.
 * One test races lookups against a thread that adds and removes blocks, and the last goes through
 * the process-wide space, which an allocated block joins and leaves with its own lifetime.
 */
#include "dsp/kernel/core_address_space.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace dsp {
namespace {

TEST(CoreAddressSpaceTest, ConvertsOnlyRangesWhollyInsideABlock) {
    CCoreAddressSpace space;
    auto* base = reinterpret_cast<void*>(std::uintptr_t{0x10000000});
    ASSERT_TRUE(space.AddBlock(base, 0x1000));
    struct Case {
        CoreAddress address;
        std::size_t length;
        std::size_t alignment;
        bool valid;
    };
    // The end of a block is exclusive: 0x10000FFC + 4 is exactly 0x10001000 and passes, while
    // 0x10000FFD + 4 is one byte too far. In the last case the sum wraps round to 0x100007FF,
    // which lies inside the block, so a check that merely adds the length would accept it.
    const Case cases[] = {
        {0x10000000, 4, 4, true},    {0x10000FFC, 4, 4, true},   {0x10000FFD, 4, 1, false},
        {0x10000FFC, 5, 1, false},   {0x0FFFFFFC, 4, 1, false},  {0x10001000, 1, 1, false},
        {0x10000002, 4, 4, false},   {0x10000002, 4, 2, true},   {0, 0, 1, false},
        {0x10000000, 0x1000, 1, true}, {0x10000000, 0x1001, 1, false},
        {0x10000800, ~std::size_t{0}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " " << c.length);
        void* pointer = space.ToPointer(c.address, c.length, c.alignment);
        EXPECT_EQ(pointer != nullptr, c.valid);
        if (c.valid) {
            // Core addresses are the process addresses themselves, not offsets into a block.
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pointer), c.address);
        }
    }
    EXPECT_EQ(space.ToCore(static_cast<char*>(base) + 8), 0x10000008u);
    // The one-past-the-end pointer belongs to no block, though a zero-based size check could let
    // it through.
    EXPECT_EQ(space.ToCore(static_cast<char*>(base) + 0x1000), std::nullopt);

    space.RemoveBlock(base);
    EXPECT_EQ(space.ToPointer(0x10000000, 4), nullptr);
    EXPECT_EQ(space.ToCore(base), std::nullopt);
}

TEST(CoreAddressSpaceTest, RefusesBlocksThatReachAbove4GiBOrAreEmpty) {
    CCoreAddressSpace space;
    EXPECT_FALSE(space.AddBlock(reinterpret_cast<void*>(std::uintptr_t{1} << 32), 16));
    // The start fits in 32 bits but the end, 0x100001000, does not.
    EXPECT_FALSE(space.AddBlock(reinterpret_cast<void*>(std::uintptr_t{0xFFFFF000}), 0x2000));
    EXPECT_FALSE(space.AddBlock(reinterpret_cast<void*>(std::uintptr_t{0x1000}), 0));
    EXPECT_FALSE(space.AddBlock(nullptr, 16));
    // This block ends at exactly 4 GiB, which is allowed because its last byte is 0xFFFFFFFF.
    EXPECT_TRUE(space.AddBlock(reinterpret_cast<void*>(std::uintptr_t{0xFFFFF000}), 0x1000));
    // Counting starts at 1 because the block just added already takes one of the kMaxBlocks
    // places.
    for (std::size_t i = 1; i < CCoreAddressSpace::kMaxBlocks; ++i) {
        ASSERT_TRUE(space.AddBlock(reinterpret_cast<void*>(std::uintptr_t{0x100000} * i), 16));
    }
    // The range itself is valid; it is refused because the table is full.
    EXPECT_FALSE(space.AddBlock(reinterpret_cast<void*>(std::uintptr_t{0x80000000}), 16));
}

// A lookup racing a block's removal and another's registration in the same slot must see one
// block or the other, never the new start with the old size.
TEST(CoreAddressSpaceTest, ALookupNeverPairsOneBlocksStartWithAnothersSize) {
    CCoreAddressSpace space;
    auto* large = reinterpret_cast<void*>(std::uintptr_t{0x10000000});
    auto* small = reinterpret_cast<void*>(std::uintptr_t{0x20000000});
    constexpr std::size_t kLarge = 0x100000;
    constexpr std::size_t kSmall = 0x10;
    // Inside neither block, but inside the small one's start with the large one's size.
    constexpr CoreAddress kOutside = 0x20000100;
    std::atomic<bool> done{false};
    std::thread controller([&] {
        for (int i = 0; i < 20000; ++i) {
            ASSERT_TRUE(space.AddBlock(large, kLarge));
            space.RemoveBlock(large);
            ASSERT_TRUE(space.AddBlock(small, kSmall));
            space.RemoveBlock(small);
        }
        done = true;
    });
    std::size_t acceptedWrongly = 0;
    while (!done) {
        // The small block ends at 0x20000010. Its start with the large size would reach 0x20100000
        // and so cover kOutside, which means a non-null result can only come from a mixed pair.
        if (space.ToPointer(kOutside, 4) != nullptr) ++acceptedWrongly;
    }
    // The thread uses `space` and `done` by reference, so it has to finish before they go out of
    // scope.
    controller.join();
    EXPECT_EQ(acceptedWrongly, 0u);
}

TEST(CoreBlockTest, LiesBelow4GiBAndIsConvertibleWhileItLives) {
    auto block = CCoreBlock::Allocate(100);
    ASSERT_NE(block, nullptr);
    const auto start = reinterpret_cast<std::uintptr_t>(block->Data());
    EXPECT_LT(start + block->Size(), std::uintptr_t{1} << 32);
    EXPECT_EQ(block->Address(), start);
    // Offset 96 plus 4 bytes ends at 100, the size asked for; offset 97 would end at 101.
    EXPECT_EQ(ProcessCoreAddressSpace().ToPointer(block->Address() + 96, 4), static_cast<char*>(block->Data()) + 96);
    EXPECT_EQ(ProcessCoreAddressSpace().ToPointer(block->Address() + 97, 4), nullptr);
    // The address is copied first because the block cannot be asked for it after the reset.
    const CoreAddress gone = block->Address();
    block.reset();
    EXPECT_EQ(ProcessCoreAddressSpace().ToPointer(gone, 1), nullptr);
}

}  // namespace
}  // namespace dsp
