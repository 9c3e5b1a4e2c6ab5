#include "tarn/com/tests/block_store.h"

#include <gtest/gtest.h>

namespace tarn::com::road {
namespace {

// Samples written across the blocks' edges, with a gap left silent, come back in place; and no
// sample moves while the store grows (a move is a copy of the whole record on the delivering
// thread).
TEST(BlockStore, KeepsEverySampleInPlaceAndNeverMovesOneAsItGrows) {
    BlockStore store;
    constexpr std::size_t kEdge = BlockStore::kBlock;
    store.Grow(4);
    store[0] = 1;
    store[3] = -4;
    const std::int32_t* first = &store[0];
    // Up to the edge, then past two edges at once with a silent gap.
    store.Grow(kEdge);
    store[kEdge - 1] = 7;
    store.Grow(3 * kEdge + 10);
    store[3 * kEdge + 9] = -9;
    store[kEdge] = 8;
    EXPECT_EQ(&store[0], first);
    // A smaller size asks for nothing.
    store.Grow(2);
    ASSERT_EQ(store.Size(), 3 * kEdge + 10);

    const std::vector<std::int32_t> all = store.Copy();
    ASSERT_EQ(all.size(), 3 * kEdge + 10);
    std::vector<std::int32_t> expected(all.size(), 0);
    expected[0] = 1;
    expected[3] = -4;
    expected[kEdge - 1] = 7;
    expected[kEdge] = 8;
    expected[3 * kEdge + 9] = -9;
    EXPECT_EQ(all, expected);
    EXPECT_TRUE(BlockStore().Copy().empty());
}

}  // namespace
}  // namespace tarn::com::road
