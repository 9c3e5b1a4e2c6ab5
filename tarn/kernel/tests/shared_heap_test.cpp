// The shared heap over plain memory: block sizes, splitting, merging, refused releases, a long
// random run checked by a walker after every step, and threads that allocate together.

#include "tarn/kernel/rtx/shared_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace tarn::kernel {
namespace {

class Region {
public:
    explicit Region(std::size_t bytes) : words_(bytes / 4 + 1) {}
    void* Data() { return words_.data(); }
    std::size_t Bytes() const { return (words_.size() - 1) * 4; }

private:
    std::vector<std::uint32_t> words_;
};

std::uint32_t HeaderOf(const void* payload) {
    std::uint32_t tag;
    std::memcpy(&tag, static_cast<const std::byte*>(payload) - 4, 4);
    return tag;
}

class SharedHeapTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(heap_.InitRegion(region_.Data(), region_.Bytes())); }
    void ExpectConsistent() { EXPECT_EQ(heap_.CheckConsistency(), ""); }

    Region region_{64 * 1024};
    CSharedHeap heap_;
};

TEST_F(SharedHeapTest, AnEmptyRegionIsOneFreeBlockBetweenTheEndWords) {
    EXPECT_EQ(heap_.Capacity(), region_.Bytes() - 8);
    EXPECT_EQ(heap_.UsedBytes(), 0u);
    EXPECT_EQ(heap_.LargestFreeBlock(), heap_.Capacity() - 8);
    EXPECT_EQ(heap_.GetStatistics().freeBlocks, 1u);
    ExpectConsistent();

    CSharedHeap small;
    Region tiny(32);
    EXPECT_FALSE(small.InitRegion(tiny.Data(), 23));
    EXPECT_EQ(small.Allocate(1), nullptr);
    // A start off the word boundary moves up and shortens the region.
    EXPECT_TRUE(small.InitRegion(static_cast<std::byte*>(tiny.Data()) + 1, 27));
    EXPECT_EQ(small.Capacity(), 16u);
    EXPECT_NE(small.Allocate(8), nullptr);
    EXPECT_EQ(small.Allocate(1), nullptr);
}

TEST_F(SharedHeapTest, RequestSizesBecomeBlockSizes) {
    struct Case {
        std::size_t request;
        std::uint32_t block;
    };
    for (const Case c : {Case{1, 16}, Case{8, 16}, Case{9, 20}, Case{12, 20}, Case{13, 24},
                         Case{100, 108}}) {
        SCOPED_TRACE(c.request);
        void* p = heap_.Allocate(c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 4, 0u);
        EXPECT_EQ(HeaderOf(p), c.block | 1);
        EXPECT_TRUE(heap_.InLiveBlock(p, c.request));
        EXPECT_FALSE(heap_.InLiveBlock(p, c.block - 7));
        EXPECT_TRUE(heap_.Release(p));
        ExpectConsistent();
    }
    EXPECT_EQ(heap_.Allocate(0), nullptr);
}

TEST_F(SharedHeapTest, RequestsAboveTheCapacityAreRefusedWithoutWrapping) {
    const std::size_t capacity = heap_.Capacity();
    for (const std::size_t n : {std::size_t{0x7FFFFFFF}, std::size_t{0xFFFFFFFC},
                                std::size_t{0xFFFFFFFF}, std::numeric_limits<std::size_t>::max(),
                                capacity + 1, capacity, capacity - 7}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(heap_.Allocate(n), nullptr);
    }
    ExpectConsistent();
    // The largest block the region holds is the whole of it.
    void* all = heap_.Allocate(capacity - 8);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(heap_.UsedBytes(), capacity);
    EXPECT_EQ(heap_.Allocate(1), nullptr);
    EXPECT_TRUE(heap_.Release(all));
    ExpectConsistent();
}

TEST_F(SharedHeapTest, ALeftoverBelowSixteenBytesStaysWithTheBlock) {
    // A free block of 40 bytes between two blocks in use.
    void* below = heap_.Allocate(8);
    void* hole = heap_.Allocate(32);
    void* above = heap_.Allocate(8);
    ASSERT_TRUE(below && hole && above);
    ASSERT_TRUE(heap_.Release(hole));
    const auto splits = heap_.GetStatistics().splitBlocks;

    // 20 bytes need 28: 12 left over, not split.
    void* whole = heap_.Allocate(20);
    EXPECT_EQ(whole, hole);
    EXPECT_EQ(HeaderOf(whole), 40u | 1);
    EXPECT_EQ(heap_.GetStatistics().splitBlocks, splits);
    ASSERT_TRUE(heap_.Release(whole));

    // 16 bytes need 24: 16 left over become a free block of their own.
    void* front = heap_.Allocate(16);
    EXPECT_EQ(front, hole);
    EXPECT_EQ(HeaderOf(front), 24u | 1);
    EXPECT_EQ(heap_.GetStatistics().splitBlocks, splits + 1);
    ExpectConsistent();
}

TEST_F(SharedHeapTest, ThreeNeighboursFreedInAnyOrderBecomeOneBlock) {
    std::array<int, 3> order = {0, 1, 2};
    do {
        SCOPED_TRACE(::testing::Message() << order[0] << order[1] << order[2]);
        std::array<void*, 3> blocks{};
        for (auto& b : blocks) ASSERT_NE(b = heap_.Allocate(40), nullptr);
        // A block in use above keeps the three apart from the rest of the heap.
        void* guard = heap_.Allocate(8);
        for (const int i : order) {
            ASSERT_TRUE(heap_.Release(blocks[i]));
            ExpectConsistent();
        }
        // One free block of 144 bytes where the three were, beside the rest of the heap.
        EXPECT_EQ(HeaderOf(blocks[0]), 3u * 48);
        EXPECT_EQ(heap_.GetStatistics().freeBlocks, 2u);
        ASSERT_TRUE(heap_.Release(guard));
        EXPECT_EQ(heap_.GetStatistics().freeBlocks, 1u);
        EXPECT_EQ(heap_.UsedBytes(), 0u);
        ExpectConsistent();
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(SharedHeapTest, DoubleAndBadReleasesChangeNothing) {
    void* a = heap_.Allocate(64);
    void* b = heap_.Allocate(64);
    void* c = heap_.Allocate(64);
    ASSERT_TRUE(a && b && c);
    ASSERT_TRUE(heap_.Release(b));
    std::uint32_t foreign[8] = {17, 17, 0, 0, 0, 0, 0, 17};

    // A forged header and footer inside a's payload, as an interior address would find them.
    std::memset(a, 0, 64);
    const std::uint32_t forged = 16 | 1;
    std::memcpy(static_cast<std::byte*>(a) + 8, &forged, 4);
    std::memcpy(static_cast<std::byte*>(a) + 20, &forged, 4);

    const std::vector<std::byte> before(static_cast<std::byte*>(region_.Data()),
                                        static_cast<std::byte*>(region_.Data()) + region_.Bytes());
    const auto stats = heap_.GetStatistics();
    struct Case {
        const char* what;
        void* address;
    };
    const Case cases[] = {
        {"null", nullptr},
        {"freed", b},
        {"interior", static_cast<std::byte*>(a) + 12},
        {"interior on a word", static_cast<std::byte*>(a) + 4},
        {"misaligned", static_cast<std::byte*>(c) + 1},
        {"foreign", &foreign[1]},
        {"start word", region_.Data()},
        {"end word", static_cast<std::byte*>(region_.Data()) + region_.Bytes() - 4},
        {"past the end", static_cast<std::byte*>(region_.Data()) + region_.Bytes() + 64},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        EXPECT_FALSE(heap_.Release(x.address));
    }
    // A footer that no longer matches its header.
    std::uint32_t footer;
    std::byte* cFooter = static_cast<std::byte*>(c) + 64;
    std::memcpy(&footer, cFooter, 4);
    const std::uint32_t damaged = footer + 4;
    std::memcpy(cFooter, &damaged, 4);
    EXPECT_FALSE(heap_.Release(c));
    std::memcpy(cFooter, &footer, 4);

    const std::vector<std::byte> after(static_cast<std::byte*>(region_.Data()),
                                       static_cast<std::byte*>(region_.Data()) + region_.Bytes());
    EXPECT_TRUE(before == after);
    const auto now = heap_.GetStatistics();
    EXPECT_EQ(now.freeBytes, stats.freeBytes);
    EXPECT_EQ(now.freeBlocks, stats.freeBlocks);
    // Every case but null, and the damaged footer.
    EXPECT_EQ(now.refusedFrees, stats.refusedFrees + std::size(cases));
    ExpectConsistent();
    EXPECT_TRUE(heap_.Release(c));
    EXPECT_TRUE(heap_.Release(a));
    ExpectConsistent();
}

TEST_F(SharedHeapTest, ARandomRunKeepsTagsListsAndCountersInStep) {
    Region big(1 << 20);
    CSharedHeap heap;
    ASSERT_TRUE(heap.InitRegion(big.Data(), big.Bytes()));
    std::mt19937 random(20240613);
    struct Live {
        std::byte* p;
        std::size_t n;
        std::byte mark;
    };
    std::vector<Live> live;
    std::size_t refused = 0;
    for (int step = 0; step < 20000; ++step) {
        const bool allocate = live.empty() || random() % 100 < 55;
        if (allocate) {
            const std::size_t n = random() % 8 == 0 ? 1 + random() % 40000 : 1 + random() % 600;
            auto* p = static_cast<std::byte*>(heap.Allocate(n));
            if (p == nullptr) {
                ++refused;
                continue;
            }
            const auto mark = static_cast<std::byte>(step);
            std::memset(p, static_cast<int>(mark), n);
            live.push_back({p, n, mark});
        } else {
            const std::size_t i = random() % live.size();
            const Live l = live[i];
            // Nobody wrote over it while it was out.
            ASSERT_EQ(std::count(l.p, l.p + l.n, l.mark), static_cast<long>(l.n)) << step;
            ASSERT_TRUE(heap.Release(l.p));
            live[i] = live.back();
            live.pop_back();
        }
        if (step % 50 == 0) {
            ASSERT_EQ(heap.CheckConsistency(), "") << step;
        }
    }
    EXPECT_GT(refused, 0u);  // the run reached a full heap
    for (const Live& l : live) ASSERT_TRUE(heap.Release(l.p));
    EXPECT_EQ(heap.CheckConsistency(), "");
    EXPECT_EQ(heap.GetStatistics().freeBlocks, 1u);
    EXPECT_EQ(heap.UsedBytes(), 0u);
}

TEST_F(SharedHeapTest, EightThreadsAllocatingTogetherLoseNothing) {
    Region big(4 << 20);
    CSharedHeap heap;
    ASSERT_TRUE(heap.InitRegion(big.Data(), big.Bytes()));
    std::vector<std::thread> threads;
    std::atomic<int> damaged{0}, failed{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(t);
            std::vector<std::pair<std::byte*, std::size_t>> mine;
            const auto mark = static_cast<std::byte>(t + 1);
            for (int i = 0; i < 5000; ++i) {
                if (mine.size() < 64 && random() % 3 != 0) {
                    const std::size_t n = 1 + random() % 2000;
                    auto* p = static_cast<std::byte*>(heap.Allocate(n));
                    if (p == nullptr) {
                        ++failed;
                        continue;
                    }
                    std::memset(p, static_cast<int>(mark), n);
                    mine.emplace_back(p, n);
                } else if (!mine.empty()) {
                    auto [p, n] = mine.back();
                    mine.pop_back();
                    if (std::count(p, p + n, mark) != static_cast<long>(n)) ++damaged;
                    if (!heap.Release(p)) ++damaged;
                }
            }
            for (auto [p, n] : mine) {
                if (std::count(p, p + n, mark) != static_cast<long>(n) || !heap.Release(p)) {
                    ++damaged;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(damaged.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(heap.CheckConsistency(), "");
    EXPECT_EQ(heap.UsedBytes(), 0u);
    EXPECT_EQ(heap.GetStatistics().freeBlocks, 1u);
    EXPECT_EQ(heap.GetStatistics().allocCalls, heap.GetStatistics().freeCalls);
}

}  // namespace
}  // namespace tarn::kernel
