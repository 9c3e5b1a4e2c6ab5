// The debug graph without a display: where a trace's values land, what its feed keeps, and the
// window that drains the feed and draws it.

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <map>
#include <thread>
#include <variant>

#include "platform/registry/tests/temp_registry.h"
#include "tarn/ui/windows/model/debug_graph.h"
#include "tarn/ui/windows/model/tests/history_fixture.h"
#include "tarn/ui/windows/model/window_factory.h"

namespace tarn::ui::windows::debug_graph_test {
namespace {

using testing::CPaceRef;
using testing::CRecordingViews;

// Follows a value through the debug graph: AddData puts it into the feed, a paced reader drains
// the feed into the window's history, and Paint turns that history into lines placed by
// DebugTraceOffset. The offset and feed tests work on those parts alone, while the window tests
// install recording views so that no display is needed. In the window tests nothing is read on
// until the pace is stepped, so values are added first, then Step is called, and only then are the
// history or the drawing checked. A window is ended with Destroy before its test finishes.
constexpr SIZE kClient{320, 256};
constexpr RECT kGraph{10, 40, 310, 240};  // 200 pixels high, base line of a centred trace at 140

// A centred trace has half the height on each side of its base line, so 4 of 8 gives 50 of 100
// pixels. A plain one measures from the bottom over the full height, so 4 of 8 gives 100 of 200
// and negatives stay at 0. Values past the scale are held at the edge, NaN falls on the base line,
// and a full scale of 0 must not lead to a division.
TEST(DebugTraceOffset, KeepsEveryValueInsideTheGraph) {
    const monitoring::DebugTrace centred{true, 8};
    const monitoring::DebugTrace plain{false, 8};
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        monitoring::DebugTrace trace;
        float value;
        LONG offset;
    } cases[] = {
        {centred, 8, 100},    // the top edge
        {centred, -8, -100},  // the bottom edge
        {centred, 4, 50},
        {centred, 0, 0},
        {centred, 1e9f, 100},
        {centred, -1e9f, -100},  // a lost lock's error
        {centred, inf, 100},
        {centred, -inf, -100},
        {centred, std::numeric_limits<float>::quiet_NaN(), 0},
        {plain, 8, 200},
        {plain, 4, 100},
        {plain, -3, 0},
        {monitoring::DebugTrace{true, 0}, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DebugTraceOffset(c.trace, c.value, 200), c.offset)
            << c.trace.centred << " " << c.trace.fullScale << " " << c.value;
}

TEST(DebugTraceOffset, AnOddHeightKeepsTheEdgesOnTheGraph) {
    // 201 pixels: the base line 100 below the top edge and 101 above the bottom edge.
    const monitoring::DebugTrace centred{true, 8};
    // Scaling uses 201 / 2 = 100 pixels in both directions, so -8 lands at -100. Only a value
    // beyond the scale is held at the real edge, one pixel lower.
    const struct {
        float value;
        LONG offset;
    } cases[] = {{8, 100}, {1e9f, 100}, {-8, -100}, {-1e9f, -101}};
    for (const auto& c : cases)
        EXPECT_EQ(DebugTraceOffset(centred, c.value, 201), c.offset) << c.value;
}

TEST(DebugTraceFeed, IgnoresForeignTracesAndDropsWhenFull) {
    monitoring::CDebugTraceFeed feed(3);
    // A feed of three traces takes indexes 0 to 2. The two foreign values are ignored and not
    // counted as dropped, which is why the count further down is exactly 5.
    feed.AddData(3, 1);
    feed.AddData(-1, 1);
    feed.AddData(2, 5);
    std::vector<std::pair<int, float>> drained;
    feed.Drain([&](int t, float v) { drained.emplace_back(t, v); });
    EXPECT_EQ(drained, (std::vector<std::pair<int, float>>{{2, 5.0f}}));

    // Five values more than fit. The newest are refused and the old ones stay, so the first value
    // drained is still 0.
    for (size_t i = 0; i < monitoring::CDebugTraceFeed::kCapacity + 5; ++i)
        feed.AddData(0, static_cast<float>(i));
    EXPECT_EQ(feed.Dropped(), 5u);
    drained.clear();
    feed.Drain([&](int t, float v) { drained.emplace_back(t, v); });
    ASSERT_EQ(drained.size(), monitoring::CDebugTraceFeed::kCapacity);
    EXPECT_EQ(drained.front().second, 0.0f);  // oldest first
    // Room again after the drain.
    feed.AddData(1, 7);
    drained.clear();
    feed.Drain([&](int t, float v) { drained.emplace_back(t, v); });
    EXPECT_EQ(drained, (std::vector<std::pair<int, float>>{{1, 7.0f}}));
}

TEST(DebugTraceFeed, AReaderBesideTheWriterGetsEveryKeptValueInOrder) {
    monitoring::CDebugTraceFeed feed(1);
    // Small enough for a float to hold each integer exactly, so the strict comparison in `take`
    // sees real order and not rounding.
    constexpr int kValues = 20000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kValues; ++i) feed.AddData(0, static_cast<float>(i));
        done = true;
    });
    int received = 0;
    // Below the first value, 0, so that it passes the test for rising order too.
    float last = -1;
    bool ordered = true;
    const auto take = [&](int, float v) {
        ordered = ordered && v > last;
        last = v;
        ++received;
    };
    while (!done) feed.Drain(take);
    writer.join();
    // Collects what was written between the reader's last pass and the end of the writer. Without
    // it the sum of received and dropped values could fall short.
    feed.Drain(take);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(received + static_cast<int>(feed.Dropped()), kValues);
}

class DebugGraphTest : public ::testing::Test {
protected:
    void SetUp() override { previous_ = monitoring::SetWindowViewFactory(&views_); }
    void TearDown() override { monitoring::SetWindowViewFactory(previous_); }

    // The caller gets a bare pointer and ends the window with Destroy; the fixture does not delete
    // it. Waiting for the reader here means that a test's first Step meets a reader that is
    // already running.
    CTarnDebugGraphWnd* Open(std::shared_ptr<monitoring::CDebugTraceFeed> feed) {
        auto* window =
            new CTarnDebugGraphWnd(std::make_unique<monitoring::CDebugGraphSource>(std::move(feed)),
                                   nullptr, std::make_unique<CPaceRef>(pace_));
        EXPECT_TRUE(window->Open(nullptr));
        pace_.AwaitReader();
        return window;
    }
    // The pixel positions in the drawing test follow from these full scales of 1920, 8 and 4.
    static std::shared_ptr<monitoring::CDebugTraceFeed> LtcFeed() {
        auto feed = std::make_shared<monitoring::CDebugTraceFeed>(3);
        feed->SetTrace(0, {true, 1920});
        feed->SetTrace(1, {true, 8});
        feed->SetTrace(2, {true, 4});
        return feed;
    }

    platform::testing::TempRegistry registry_;
    CRecordingViews views_;
    monitoring::IWindowViewFactory* previous_ = nullptr;
    CSteppedPace pace_;
};

TEST_F(DebugGraphTest, TheReaderDrainsTheFeedAndEachTraceDrawsInItsColour) {
    auto feed = LtcFeed();
    CTarnDebugGraphWnd* window = Open(feed);
    EXPECT_EQ(views_.record.args.title, u"Debug Graph");
    // The studio opens it without a parent: it stays above the host.
    EXPECT_EQ(views_.record.args.exStyle, platform::ui::WS_EX_TOPMOST);
    feed->AddData(0, 960);
    feed->AddData(1, 8);
    feed->AddData(2, -4);
    feed->AddData(1, -1e9f);
    ASSERT_TRUE(pace_.Step());
    EXPECT_EQ(window->Values(0), std::vector<float>{960});
    EXPECT_EQ(window->Values(1), (std::vector<float>{-1e9f, 8}));  // newest first
    EXPECT_EQ(window->Values(2), std::vector<float>{-4});

    monitoring::DisplayList out;
    window->Paint(out, kClient);
    // Grouped by colour, because each trace is recognised only by the colour of its lines.
    std::map<COLORREF, std::vector<monitoring::DisplayLine>> lines;
    for (const monitoring::DisplayItem& item : out.items)
        if (const auto* line = std::get_if<monitoring::DisplayLine>(&item))
            lines[line->colour].push_back(*line);
    // From the base line to the newest sample, on to older ones, back to the base line.
    const auto& red = lines[RGB(255, 0, 0)];
    // One value gives two lines, up from the base line and back to it; two values give three.
    ASSERT_EQ(red.size(), 2u);
    EXPECT_EQ(red[0].from.y, 140);
    EXPECT_EQ(red[0].to.y, 90);  // half the full scale: half way up
    const auto& green = lines[RGB(0, 255, 0)];
    ASSERT_EQ(green.size(), 3u);
    EXPECT_EQ(green[0].to.y, 240);  // -1e9: the bottom edge
    EXPECT_EQ(green[1].to.y, 40);   // full scale: the top edge
    const auto& blue = lines[RGB(0, 0, 255)];
    ASSERT_EQ(blue.size(), 2u);
    EXPECT_EQ(blue[0].to.y, 240);
    window->Destroy();
}

TEST_F(DebugGraphTest, KeepsOnlyItsHistorySizeAndPlacement) {
    CTarnDebugGraphWnd* window = Open(LtcFeed());
    window->SetHistorySize(50);
    // Changed on purpose, so that its absence from the registry shows it is not stored, rather
    // than merely left at its default.
    window->SetRefreshRate(500);
    window->Destroy();
    // Read only after Destroy, when the settings have been written. Open does not create the key,
    // so finding it shows that the window did.
    const auto key = platform::RegistryKey::CurrentUser()
                         .Open(u"Software\\Corvane\\Tarn\\TarnProfiling\\DebugGraph")
                         .value;
    ASSERT_TRUE(key.IsOpen());
    EXPECT_EQ(key.QueryDword(u"HistorySize").value, 50u);
    EXPECT_TRUE(key.QueryDword(u"Left").ok());
    EXPECT_FALSE(key.QueryDword(u"RefreshRate").ok());
    EXPECT_FALSE(key.QueryDword(u"Transparency").ok());
}

TEST_F(DebugGraphTest, TheFeedOutlivesAWindowThatWentFirst) {
    auto feed = LtcFeed();
    monitoring::IMonitoringWindow* window = LibraryWindowFactory().CreateMonitoringWindow(
        monitoring::WindowKind::DebugGraph, std::make_unique<monitoring::CDebugGraphSource>(feed),
        nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    window->Destroy();
    feed->AddData(0, 1);  // the feeder writes on
    // The window's source held a second share. A count of one shows that Destroy gave it up and
    // that nothing else kept the feed.
    EXPECT_EQ(feed.use_count(), 1);
}

}  // namespace
}  // namespace tarn::ui::windows::debug_graph_test
