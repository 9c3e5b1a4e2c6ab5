/*
 * Exercises CVNFixedSizeAllocHeapCairn, an allocator that serves a request from one of 28
 * fixed-size banks, through its public calls. The fixture gives each of its tests a new cairn, so
 * a test can read leaks straight from the banks' live counts. The cases cover how a size picks its
 * bank, what failed requests and foreign pointers leave behind, and whether blocks keep their
 * contents while eight threads allocate, grow and free. The last test uses the process-wide
 * instance instead of the fixture's.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/format.h"
#include "vncommon/heaps/heap_cairn.h"

namespace {

// A bank's element is larger than the capacity it offers by this amount, so the 16-byte bank must
// have elements of 16 + kHeader bytes.
constexpr std::size_t kHeader = CVNFixedSizeAllocHeapCairn::kHeaderSize;

class HeapCairnTest : public ::testing::Test {
protected:
    CVNFixedSizeAllocHeapCairn cairn_;
};

TEST_F(HeapCairnTest, BanksArePowersOfTwoFromSixteenBytesToTwoGiB) {
    ASSERT_EQ(cairn_.GetCount(), 28u);
    for (std::size_t i = 0; i < cairn_.GetCount(); ++i) {
        // Bank i holds 16 * 2^i bytes: bank 0 gives 16, bank 3 gives 128 and bank 27 gives 2^31,
        // which still fits the unsigned cast in the name check.
        const std::size_t capacity = std::size_t{16} << i;
        const CVNFixedSizeAllocHeap* bank = cairn_.GetAt(i);
        EXPECT_EQ(bank->ElementSize(), capacity + kHeader);
        EXPECT_EQ(std::u16string(bank->Name()),
                  platform::FormatW(u"FixedSizeCairn_0x%X", static_cast<unsigned>(capacity)));
    }
    EXPECT_EQ(std::u16string(cairn_.GetAt(27)->Name()), u"FixedSizeCairn_0x80000000");
    EXPECT_EQ(cairn_.GetAt(28), nullptr);
}

TEST_F(HeapCairnTest, RequestsGoToTheSmallestBankThatHoldsThem) {
    struct Case {
        std::size_t request;
        std::size_t capacity;
    };
    // Pairs sit on both sides of a bank's limit: 16 stays in the 16-byte bank and 17 moves to 32,
    // 1024 stays and 1025 moves to 2048. A request of 0 still gets a real block.
    const Case cases[] = {{0, 16},      {1, 16},       {12, 16},          {16, 16},
                          {17, 32},     {20, 32},      {33, 64},          {1000, 1024},
                          {1024, 1024}, {1025, 2048},  {65536, 65536},    {100000, 131072}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        std::size_t capacity = 0;
        void* block = cairn_.Allocate(c.request, &capacity);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(capacity, c.capacity);
        EXPECT_EQ(cairn_.GetSize(block), c.capacity);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
        // Fills the whole reported capacity rather than the requested bytes, because a caller may
        // use all of it.
        std::memset(block, 0x5A, c.capacity);
        cairn_.Free(block);
    }
    EXPECT_EQ(cairn_.GetSize(nullptr), 0u);
    cairn_.Free(nullptr);
}

// Requests past the largest bank must fail, not wrap round to a small bank.
TEST_F(HeapCairnTest, OversizedRequestsFail) {
    const std::size_t requests[] = {
        CVNFixedSizeAllocHeapCairn::kMaxBlockSize + 1,
        0xFFFFFFFCu,
        0xFFFFFFFFu,
        std::size_t{0x100000000},
        std::numeric_limits<std::size_t>::max() - 3,
        std::numeric_limits<std::size_t>::max(),
    };
    for (std::size_t request : requests) {
        SCOPED_TRACE(request);
        // A marker that must survive the call, since a failed Allocate leaves the caller's
        // capacity unwritten.
        std::size_t capacity = 12345;
        EXPECT_EQ(cairn_.Allocate(request, &capacity), nullptr);
        EXPECT_EQ(capacity, 12345u);
    }
    for (std::size_t i = 0; i < cairn_.GetCount(); ++i) EXPECT_EQ(cairn_.GetAt(i)->LiveCount(), 0);
}

TEST_F(HeapCairnTest, ReallocateKeepsTheBlockWhileItFitsAndCopiesWhenItGrows) {
    auto* block = static_cast<unsigned char*>(cairn_.Allocate(12));
    // The request was 12 but the bank gives 16, so all 16 bytes are written; growing to 17 must
    // carry over the old capacity, not just the 12 bytes asked for.
    for (int i = 0; i < 16; ++i) block[i] = static_cast<unsigned char>(i + 1);

    EXPECT_EQ(cairn_.Reallocate(block, 16), block);
    EXPECT_EQ(cairn_.Reallocate(block, 3), block);

    auto* grown = static_cast<unsigned char*>(cairn_.Reallocate(block, 17));
    ASSERT_NE(grown, nullptr);
    EXPECT_NE(grown, block);
    EXPECT_EQ(cairn_.GetSize(grown), 32u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(grown[i], i + 1);
    EXPECT_EQ(cairn_.GetAt(0)->LiveCount(), 0);  // the old block went back
    EXPECT_EQ(cairn_.GetAt(1)->LiveCount(), 1);

    // Unlike realloc, a null block is not taken as a new allocation: the result is null and bank 0
    // stays at zero live blocks.
    EXPECT_EQ(cairn_.Reallocate(nullptr, 10), nullptr);
    EXPECT_EQ(cairn_.GetAt(0)->LiveCount(), 0);
    cairn_.Free(grown);
}

TEST_F(HeapCairnTest, FailedReallocateLeavesTheOldBlockIntact) {
    auto* block = static_cast<unsigned char*>(cairn_.Allocate(64));
    std::memset(block, 0x77, 64);
    EXPECT_EQ(cairn_.Reallocate(block, CVNFixedSizeAllocHeapCairn::kMaxBlockSize + 1), nullptr);
    EXPECT_EQ(cairn_.GetSize(block), 64u);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0x77);
    cairn_.Free(block);
    EXPECT_EQ(cairn_.GetAt(2)->LiveCount(), 0);
}

TEST_F(HeapCairnTest, BlocksFromElsewhereAreRefused) {
    CVNFixedSizeAllocHeapCairn other;
    // 100 rounds up to the 128-byte bank, index 3 because 16 << 3 is 128; its count must still be
    // 1 after cairn_ has refused the block.
    void* foreign = other.Allocate(100);
    cairn_.Free(foreign);
    EXPECT_EQ(cairn_.GetSize(foreign), 0u);
    EXPECT_EQ(cairn_.Reallocate(foreign, 1000), nullptr);
    EXPECT_EQ(other.GetSize(foreign), 128u);
    EXPECT_EQ(other.GetAt(3)->LiveCount(), 1);

    // A plain buffer whose "header" is garbage.
    alignas(16) unsigned char buffer[64];
    std::memset(buffer, 0xEE, sizeof buffer);
    // Pointing 16 bytes in keeps the bytes just before the pointer inside the buffer, where they
    // read as 0xEE.
    cairn_.Free(buffer + 16);
    EXPECT_EQ(cairn_.GetSize(buffer + 16), 0u);
    other.Free(foreign);
}

TEST_F(HeapCairnTest, BanksAreRegisteredWithTheirNames) {
    int banks = 0;
    ForEachHeap([&](const CVNFixedSizeAllocHeap& heap) {
        banks += std::u16string(heap.Name()).starts_with(u"FixedSizeCairn_0x");
    });
    // At least 28 rather than exactly 28, because another live cairn may have banks registered
    // under the same names.
    EXPECT_GE(banks, 28);
}

TEST_F(HeapCairnTest, ConcurrentAllocateReallocateAndFree) {
    constexpr int kThreads = 8;
    std::atomic<int> corrupt{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t) + 100);
            for (int i = 0; i < 2000; ++i) {
                // Sizes run from 1 to 600, so doubling covers both paths of Reallocate: 5 to 10
                // stays in the 16-byte bank, 600 to 1200 moves from 1024 to 2048.
                const std::size_t size = 1 + random() % 600;
                auto* p = static_cast<unsigned char*>(cairn_.Allocate(size));
                if (p == nullptr) {
                    ++corrupt;
                    continue;
                }
                std::memset(p, t, size);
                p = static_cast<unsigned char*>(cairn_.Reallocate(p, size * 2));
                // Each byte that lost this thread's fill value adds one, so a block handed to two
                // threads at once shows up as a non-zero total.
                for (std::size_t k = 0; k < size; ++k) corrupt += p[k] != t;
                cairn_.Free(p);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(corrupt, 0);
    for (std::size_t i = 0; i < cairn_.GetCount(); ++i) {
        EXPECT_EQ(cairn_.GetAt(i)->LiveCount(), 0);
        EXPECT_TRUE(cairn_.GetAt(i)->Walk());
    }
}

TEST(HeapCairnGlobal, IsOneAllocatorForTheProcess) {
    CVNFixedSizeAllocHeapCairn& cairn = CVNFixedSizeAllocHeapCairn::Global();
    EXPECT_EQ(&cairn, &CVNFixedSizeAllocHeapCairn::Global());
    IAtlMemMgr& manager = cairn;
    // Goes through the IAtlMemMgr interface to show that its calls reach the cairn: 40 bytes land
    // in the 64-byte bank.
    void* p = manager.Allocate(40);
    EXPECT_EQ(manager.GetSize(p), 64u);
    manager.Free(p);
}

}  // namespace
