/*
 * Checks the task allocator's bookkeeping: what it counts, which pointers it refuses and how it
 * treats odd sizes. The counters are shared by the whole process, so the fixture keeps a snapshot
 * and the tests compare only the difference, through Delta. Each test frees its blocks before it
 * ends, and the last checks are usually that nothing is left live.
 */
#include "platform/com/task_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace platform::com {
namespace {

// The counters changed since the fixture started.
class TaskMemoryTest : public ::testing::Test {
protected:
    TaskMemoryStats Delta() const {
        const TaskMemoryStats now = GetTaskMemoryStats();
        return {now.liveBlocks - start_.liveBlocks, now.liveBytes - start_.liveBytes,
                now.allocations - start_.allocations, now.frees - start_.frees,
                now.badFrees - start_.badFrees};
    }

    // googletest builds a new fixture for each test, so this snapshot is taken just before the
    // test body runs.
    const TaskMemoryStats start_ = GetTaskMemoryStats();
};

TEST_F(TaskMemoryTest, CountsLiveBlocksAndBytesUntilFreed) {
    void* a = CoTaskMemAlloc(100);
    void* b = CoTaskMemAlloc(28);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Delta().liveBlocks, 2u);
    // The requested sizes are what counts, 100 + 28, with no rounding or header added.
    EXPECT_EQ(Delta().liveBytes, 128u);
    CoTaskMemFree(a);
    EXPECT_EQ(Delta().liveBlocks, 1u);
    EXPECT_EQ(Delta().liveBytes, 28u);
    CoTaskMemFree(b);
    const auto d = Delta();
    EXPECT_EQ(d.liveBlocks, 0u);
    EXPECT_EQ(d.liveBytes, 0u);
    EXPECT_EQ(d.allocations, 2u);
    EXPECT_EQ(d.frees, 2u);
    EXPECT_EQ(d.badFrees, 0u);
}

TEST_F(TaskMemoryTest, DoubleFreeIsCaughtAndLeavesTheHeapAlone) {
    auto* first = static_cast<char*>(CoTaskMemAlloc(64));
    ASSERT_NE(first, nullptr);
    CoTaskMemFree(first);
    CoTaskMemFree(first);  // under AddressSanitizer a touch of the freed block would abort here
    EXPECT_EQ(Delta().badFrees, 1u);
    EXPECT_EQ(Delta().frees, 1u);

    // The heap is intact: blocks still come and go, and keep what is written in them.
    std::vector<char*> blocks;
    for (int i = 0; i < 16; ++i) {
        auto* p = static_cast<char*>(CoTaskMemAlloc(64));
        ASSERT_NE(p, nullptr);
        // Each block gets its own number, so if two blocks shared memory, the later fill would
        // show in the earlier one's last byte, read back below.
        std::memset(p, i, 64);
        blocks.push_back(p);
    }
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(blocks[i][63], static_cast<char>(i));
        CoTaskMemFree(blocks[i]);
    }
    EXPECT_EQ(Delta().liveBlocks, 0u);
    EXPECT_EQ(Delta().badFrees, 1u);
}

TEST_F(TaskMemoryTest, PointersNotFromTheAllocatorAreRefused) {
    int onStack = 0;
    auto* fromNew = new int(7);
    auto* block = static_cast<char*>(CoTaskMemAlloc(32));
    CoTaskMemFree(&onStack);
    CoTaskMemFree(fromNew);
    CoTaskMemFree(block + 8);  // inside a block is not a block
    // The fourth refusal: a realloc of a foreign pointer is counted as a bad free too.
    EXPECT_EQ(CoTaskMemRealloc(&onStack, 16), nullptr);
    EXPECT_EQ(Delta().badFrees, 4u);
    EXPECT_EQ(*fromNew, 7);
    delete fromNew;
    CoTaskMemFree(block);
    // Freeing null is not counted, so the total stays at 4.
    CoTaskMemFree(nullptr);
    EXPECT_EQ(Delta().badFrees, 4u);
    EXPECT_EQ(Delta().liveBlocks, 0u);
}

TEST_F(TaskMemoryTest, ReallocKeepsTheContentAndTheAccounts) {
    auto* p = static_cast<char*>(CoTaskMemAlloc(8));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "1234567", 8);
    auto* q = static_cast<char*>(CoTaskMemRealloc(p, 4096));
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q, "1234567");
    EXPECT_EQ(Delta().liveBlocks, 1u);
    EXPECT_EQ(Delta().liveBytes, 4096u);
    // A realloc may grow a block in place; then p is still the live block and must not be freed
    // here.
    if (q != p) {
        CoTaskMemFree(p);  // the old address is no longer a block
        EXPECT_EQ(Delta().badFrees, 1u);
    }
    EXPECT_EQ(CoTaskMemRealloc(q, 0), nullptr);  // size 0 frees
    EXPECT_EQ(Delta().liveBlocks, 0u);
    EXPECT_EQ(CoTaskMemRealloc(q, 16), nullptr);  // and it is gone
    void* fresh = CoTaskMemRealloc(nullptr, 16);  // null allocates
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(Delta().liveBlocks, 1u);
    CoTaskMemFree(fresh);
}

TEST_F(TaskMemoryTest, EdgeSizes) {
    void* a = CoTaskMemAlloc(0);
    void* b = CoTaskMemAlloc(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(CoTaskMemAlloc(std::numeric_limits<SIZE_T>::max()), nullptr);
    // Null from realloc has two meanings: with size 0 the block is gone, but with a size that
    // can't be met it is still live and still has to be freed.
    EXPECT_EQ(CoTaskMemRealloc(a, std::numeric_limits<SIZE_T>::max()), nullptr);
    EXPECT_EQ(Delta().liveBlocks, 2u);  // a failed realloc leaves the block as it was
    CoTaskMemFree(a);
    CoTaskMemFree(b);
    EXPECT_EQ(Delta().liveBlocks, 0u);
    EXPECT_EQ(Delta().badFrees, 0u);
}

TEST_F(TaskMemoryTest, ThreadsShareOneLedger) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < kRounds; ++i) {
                void* p = CoTaskMemAlloc(static_cast<SIZE_T>(i % 97));
                // The + 5 keeps the new size above zero, because a realloc to 0 would free the
                // block and return null. Round 0 grows an empty block to 5 bytes.
                p = CoTaskMemRealloc(p, static_cast<SIZE_T>(i % 97) + 5);
                CoTaskMemFree(p);
            }
        });
    }
    // Joining first makes the counts final; destroying a thread that is still joinable would end
    // the process.
    for (auto& t : threads) t.join();
    const auto d = Delta();
    EXPECT_EQ(d.liveBlocks, 0u);
    EXPECT_EQ(d.liveBytes, 0u);
    // 4 * 2000 = 8000: a realloc of a live block adds to neither allocations nor frees.
    EXPECT_EQ(d.allocations, static_cast<std::uint64_t>(kThreads) * kRounds);
    EXPECT_EQ(d.frees, d.allocations);
    EXPECT_EQ(d.badFrees, 0u);
}

}  // namespace
}  // namespace platform::com
