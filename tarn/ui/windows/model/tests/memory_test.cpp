// The memory windows' texts, keys and graphs, without a display.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarn/ui/windows/model/memory_graph.h"
#include "tarn/ui/windows/model/memory_texts.h"

namespace tarn::ui::windows {
namespace {

// Copies each UTF-16 unit into one char. That keeps the text only while it is plain ASCII, as the
// expected strings here are.
std::string Narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

constexpr ULONG kMiB = 1024 * 1024;

// The unit changes above a boundary, not on it: 1024 stays in bytes, 1025 becomes 1.00k, and
// 1048576 still prints as 1024.00k. Plain byte amounts are right-aligned to eight places and end
// with a blank in place of the unit letter; 0xFFFFFFFF rounds up to 4096.00M.
TEST(MemoryTexts, AmountsChangeUnitAboveEachBoundary) {
    const struct {
        ULONG bytes;
        const char* text;
    } cases[] = {
        {0, "       0 "},      {1024, "    1024 "}, {1025, "1.00k"},
        {1048576, "1024.00k"}, {1048577, "1.00M"},  {0xFFFFFFFF, "4096.00M"},
    };
    for (const auto& c : cases) EXPECT_EQ(Narrow(MemoryAmount(c.bytes)), c.text) << c.bytes;
}

TEST(MemoryTexts, StatusLineNamesTheFourCountsInOrder) {
    // The sample's four fields are filled by position, so swapping two of them would swap amounts
    // in the line. The two spaces before the first Free are the blank that ends a byte amount and
    // the separator.
    EXPECT_EQ(Narrow(MemoryManagerStatus({1, 2048, 3 * kMiB, 1024})),
              "AudioData Used        1  Free 2.00k, GainSegments Used 3.00M Free     1024 ");
}

// The used amount changes unit at the same boundaries but with long unit names: 1536 / 1024 gives
// 1.50 kBytes. The total is printed in whole MBytes.
TEST(MemoryTexts, UsageAndTotal) {
    const struct {
        ULONG used;
        const char* text;
    } cases[] = {
        {0, "Memory Usage = 0 Bytes"},
        {1024, "Memory Usage = 1024 Bytes"},
        {1536, "Memory Usage = 1.50 kBytes"},
        {1048576, "Memory Usage = 1024.00 kBytes"},
        {3 * kMiB, "Memory Usage = 3.00 MBytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(Narrow(MemoryUsageText(c.used)), c.text) << c.used;
    EXPECT_EQ(Narrow(MemoryTotalText(256 * kMiB)), "Total = 256 MBytes");
    EXPECT_EQ(Narrow(MemoryTotalText(0)), "Total = 0 MBytes");
    EXPECT_EQ(Narrow(kMemoryUsageUnknown), "Unknown");
}

// The first owner field selects the core, whose title and RTX key ignore the other three. For a
// board, the second field goes into the title, the third into the key, and the fourth picks the
// ending: 3 gives MIXER, 6 gives Stand Alone, 0 and 7 leave the title ending in a blank.
TEST(MemoryTexts, TitlesAndKeysFollowTheOwner) {
    const struct {
        monitoring::MemoryOwner owner;
        const char* title;
        const char* lastLevel;
    } cases[] = {
        {{true, 7, 0, 6}, "Tarn Memory Monitor (Tessel)", "RTX"},
        {{false, 4711, 2, 3}, "Tarn Memory Monitor (Board4711) MIXER", "Board2"},
        {{false, 5, 0, 6}, "Tarn Memory Monitor (Board5) Stand Alone", "Board0"},
        {{false, 5, 1, 0}, "Tarn Memory Monitor (Board5) ", "Board1"},
        {{false, 5, 1, 7}, "Tarn Memory Monitor (Board5) ", "Board1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Narrow(MemoryUsageTitle(c.owner)), c.title);
        const auto levels = MemoryUsageKeyLevels(c.owner);
        ASSERT_EQ(levels.size(), 3u);
        EXPECT_EQ(Narrow(levels[0]) + "\\" + Narrow(levels[1]) + "\\" + Narrow(levels[2]),
                  std::string("TarnProfiling\\MemoryMonitor\\") + c.lastLevel);
    }
    const auto levels = MemoryManagerKeyLevels();
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(Narrow(levels[0]), "TarnProfiling");
    EXPECT_EQ(Narrow(levels[1]), "MemoryManagerMonitor");
}

// A height is bytes * height / scale cut to whole pixels, so 99 * 50 / 100 = 49.5 gives 49, and it
// is held between 0 and the graph's height. A zero scale has to be caught before the division.
TEST(MemoryGraph, HeightsStayInsideTheGraph) {
    const struct {
        ULONGLONG bytes, scale;
        LONG height, pixels;
    } cases[] = {
        {0, 100, 50, 0},    {50, 100, 50, 25},  {99, 100, 50, 49},  // truncated
        {100, 100, 50, 50}, {250, 100, 50, 50},                     // above the scale: the top edge
        {12345, 0, 50, 0},                                          // no scale: the bottom
        {50, 100, 0, 0},    {50, 100, -4, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScaledHeight(c.bytes, c.scale, c.height), double(c.pixels))
            << c.bytes << "/" << c.scale;
}

constexpr RECT kArea{10, 40, 110, 140};  // 100 x 100

// Layer 0 stands for the sum of all four counts, and each later layer drops the last count still
// in it: 10, 9, 7 and 4 MiB. Fractions are cut, so 9 of 40 MiB on 100 pixels is 22, not 22.5.
TEST(MemoryGraph, FourStackedLayersLargestFirst) {
    const ULONG capacity = 40 * kMiB;
    // Newest first: 4, 3, 2 and 1 MiB per count, then a sample far above the capacity.
    const std::vector<monitoring::MemoryManagerSample> samples = {
        {4 * kMiB, 3 * kMiB, 2 * kMiB, 1 * kMiB}, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}};
    const auto layers = MemoryManagerLayers(samples, capacity, kArea);
    const COLORREF fills[] = {RGB(255, 196, 136), RGB(255, 128, 0), RGB(252, 254, 207),
                              RGB(255, 255, 128)};
    // Sums of 10, 9, 7 and 4 MiB of 40 on 100 pixels.
    const double heights[] = {25, 22, 17, 10};
    for (int layer = 0; layer < 4; ++layer) {
        EXPECT_EQ(layers[layer].fill, fills[layer]) << layer;
        ASSERT_EQ(layers[layer].heights.size(), 2u);
        EXPECT_EQ(layers[layer].heights[0], heights[layer]) << layer;
        // Four full counts do not wrap round: the top edge.
        EXPECT_EQ(layers[layer].heights[1], 100) << layer;
    }
}

// 64 of 256 MiB on 100 pixels gives 25, and 512 MiB is held to the full 100. The bool argument
// tells the core from a board and picks the fill.
TEST(MemoryGraph, UsageAgainstTheTotal) {
    const std::vector<ULONG> used = {64 * kMiB, 0, 512 * kMiB};
    const MemoryLayer core = MemoryUsageLayer(used, 256 * kMiB, true, kArea);
    EXPECT_EQ(core.fill, RGB(255, 255, 128));
    EXPECT_EQ(core.heights, (std::vector<double>{25, 0, 100}));
    // A back-end without this memory answers a total of 0: everything at the bottom.
    const MemoryLayer board = MemoryUsageLayer(used, 0, false, kArea);
    EXPECT_EQ(board.fill, RGB(255, 255, 255));
    EXPECT_EQ(board.heights, (std::vector<double>{0, 0, 0}));
}

}  // namespace
}  // namespace tarn::ui::windows
