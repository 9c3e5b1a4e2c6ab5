// The processor load windows without a display: the columns, the marks and their texts.

#include <gtest/gtest.h>

#include <variant>

#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "platform/ui/styles.h"
#include "tarn/ui/windows/model/load_windows.h"
#include "tarn/ui/windows/model/tests/history_fixture.h"

namespace tarn::ui::windows::load_windows_test {
namespace {

using testing::CPaceRef;
using testing::CRecordingViews;
using testing::ItemsOf;
using testing::Narrow;

// Size handed to every paint made through the fixture, so the expected pixels below follow from
// it. The graphs span y = 40 to 240, and a load L in the range 0 to 1 is drawn at y = 240 - 200 *
// L: 0.5 lands on 140.
constexpr SIZE kClient{300, 256};
constexpr LONG kGraphHeight = 256 - 56;
// COLORREF keeps red in its lowest byte, so 0x0000FF is pure red and the 0x8000FF used in the
// cases is red with some blue.
constexpr COLORREF kRed = 0x0000FF;
constexpr COLORREF kBlack = 0;

// What the test's engine answers; the windows own sources that read it.
struct Engine {
    monitoring::MemoryOwner owner{true, 0, 0, 6};
    ULONG processors = 1;
    std::vector<monitoring::CoreLoadReading> loads;
    std::vector<float> peaks;
    // Counts the readings made through either source, including those past the end of the vectors.
    int reads = 0;
};

// Holds the engine by reference, so a test can change the loads while a window is open and the
// next step reads the new values.
class CTestCores final : public monitoring::ICoreLoadSource {
public:
    explicit CTestCores(Engine& engine) : engine_(engine) {}
    monitoring::MemoryOwner Owner() override { return engine_.owner; }
    ULONG ProcessorCount() override { return engine_.processors; }
    monitoring::CoreLoadReading Read(ULONG i) override {
        ++engine_.reads;
        // An index past the given loads yields a default reading, so a test can raise the
        // processor count alone and leave the loads empty.
        return i < engine_.loads.size() ? engine_.loads[i] : monitoring::CoreLoadReading{};
    }

private:
    Engine& engine_;
};

class CTestWorkers final : public monitoring::IHostInsertLoadSource {
public:
    explicit CTestWorkers(Engine& engine) : engine_(engine) {}
    // The count comes from the peaks themselves; the processors field plays no part for this
    // source.
    ULONG WorkerCount() override { return static_cast<ULONG>(engine_.peaks.size()); }
    float ReadPeak(ULONG i) override {
        ++engine_.reads;
        return i < engine_.peaks.size() ? engine_.peaks[i] : 0.0f;
    }

private:
    Engine& engine_;
};

// The texts under the graphs.
std::vector<monitoring::DisplayText> StripTexts(const monitoring::DisplayList& list) {
    // Captions above the graphs are dropped by their top edge. The order of the display list is
    // kept, so with one text per column the index is the column.
    std::vector<monitoring::DisplayText> texts;
    for (const monitoring::DisplayText& t : ItemsOf<monitoring::DisplayText>(list))
        if (t.rect.top > CTarnHistoryWnd::kGraphTop) texts.push_back(t);
    return texts;
}

class LoadWindowsTest : public testing::CWindowTest<Engine> {
protected:
    monitoring::DisplayList Paint(monitoring::IWindowViewModel& window) {
        return PaintAt(window, kClient);
    }
};

// One column is driven through each mark. Loads above 1 are drawn no higher than the graph's top
// at y = 40, while 20.4 counts as a load of 0.4 with a latency mark: 240 - 80 = 160, which is 40 +
// 120.
TEST_F(LoadWindowsTest, CoreLoadMarksFillTheColumnAndReplaceTheLoadText) {
    const struct {
        float realTime;
        COLORREF fill;
        const char* text;
        LONG top;  // of the real-time polygon's newest point
    } cases[] = {
        {10.0f, kRed, "Core Overload + Drop", 40},
        {1.5f, 0x8000FF, "Core Overload", 40},
        {0.5f, CTarnCoreLoadWnd::kCoreRealTime, "RT = 50.00%  Bg = 25.00%", 40 + 100},
        {20.4f, CTarnCoreLoadWnd::kCoreRealTime, "RT = 40.00%  Bg = 25.00%", 40 + 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        engine_.loads = {{c.realTime, 0.25f}};
        auto* window = Open<CTarnCoreLoadWnd, CTestCores>();
        ASSERT_TRUE(pace_->Step());  // the count, and the readings that start the measurement
        // Yields the first real sample, since the step before it only starts the measurement.
        ASSERT_TRUE(pace_->Step());
        // Every paint shows the sample alike.
        for (int paint = 0; paint < 2; ++paint) {
            const monitoring::DisplayList list = Paint(*window);
            const auto polygons = ItemsOf<monitoring::DisplayPolygon>(list);
            ASSERT_EQ(polygons.size(), 2u);
            EXPECT_EQ(polygons[0].outline, CTarnCoreLoadWnd::kTotalOutline);
            EXPECT_EQ(polygons[0].fill, kBlack);
            EXPECT_EQ(polygons[1].outline, CTarnCoreLoadWnd::kCoreRealTime);
            EXPECT_EQ(polygons[1].fill, c.fill);
            // A single sample gives three points, with the newest sample at index 1; older samples
            // follow it.
            ASSERT_EQ(polygons[1].points.size(), 3u);
            // 20.4 less 20 is a hair under 0.4 in single precision.
            EXPECT_NEAR(polygons[1].points[1].y, c.top, 1);
            const auto texts = StripTexts(list);
            ASSERT_GE(texts.size(), 1u);
            EXPECT_EQ(Narrow(texts[0].text), c.text);
        }
        window->Destroy();
    }
}

// A marked sample is followed by a clean one, to show that the error outlives the reading that
// raised it. The owner is a board here, which also selects the other outline colour and the
// registry key checked at the end.
TEST_F(LoadWindowsTest, APciLatencyMarkFlashesForTheRestOfTheWindowsLife) {
    engine_.owner = {false, 4711, 1, 3};
    engine_.loads = {{20.4f, 0.1f}};
    auto* window = Open<CTarnCoreLoadWnd, CTestCores>();
    ASSERT_TRUE(pace_->Step());
    ASSERT_TRUE(pace_->Step());
    engine_.loads = {{0.3f, 0.1f}};
    ASSERT_TRUE(pace_->Step());
    // The latest reading, 0.3, carries no mark, so the flag can only come from the earlier 20.4.
    EXPECT_TRUE(window->PciLatencyError());
    std::vector<COLORREF> colours;
    // The colour changes with each paint, starting at red, so no other paint may come before this
    // loop. Four paints show two full cycles.
    for (int paint = 0; paint < 4; ++paint) {
        const monitoring::DisplayList list = Paint(*window);
        const auto polygons = ItemsOf<monitoring::DisplayPolygon>(list);
        ASSERT_EQ(polygons.size(), 2u);
        EXPECT_EQ(polygons[1].outline, CTarnCoreLoadWnd::kCardRealTime);
        // 0.3 newest, then 0.4 (the mark taken off when it was read).
        EXPECT_EQ(polygons[1].points[1].y, 240 - 60);
        EXPECT_NEAR(polygons[1].points[2].y, 240 - 80, 1);
        const auto texts = StripTexts(list);
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(Narrow(texts[0].text), "RT = 30.00%  Bg = 10.00%");
        EXPECT_EQ(Narrow(texts[1].text), "PCI latency Err.");
        EXPECT_EQ(texts[1].align, monitoring::TextAlign::Right);
        EXPECT_EQ(texts[1].rect.right, kClient.cx - 4);
        colours.push_back(texts[1].colour);
    }
    EXPECT_EQ(colours, (std::vector<COLORREF>{kRed, kBlack, kRed, kBlack}));
    window->Destroy();
    // The key's name ends in the owner's 1, not in 4711.
    EXPECT_TRUE(KeyExists(u"Software\\Corvane\\Tarn\\TarnProfiling\\CoreLoad\\Board1"));
}

// Loads stay empty, so what is tested is the count alone: none, one, several, and 1000, which is
// cut to the column limit.
TEST_F(LoadWindowsTest, ColumnsFollowTheCountAskedOnceByTheReader) {
    const struct {
        ULONG count;
        size_t columns;
    } cases[] = {{0, 0}, {1, 1}, {4, 4}, {1000, monitoring::kMaxLoadColumns}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        engine_.processors = c.count;
        // The engine is shared by all cases, so the counter has to start afresh for the comparison
        // after the step.
        engine_.reads = 0;
        auto* window = Open<CTarnCoreLoadWnd, CTestCores>();
        EXPECT_EQ(window->Columns(), 0u);  // asked by the reader, not by the window's maker
        ASSERT_TRUE(pace_->Step());
        EXPECT_EQ(window->Columns(), c.columns);
        EXPECT_EQ(engine_.reads, static_cast<int>(c.columns));  // one discarded reading each
        const monitoring::DisplayList list = Paint(*window);
        const auto fills = ItemsOf<monitoring::DisplayFill>(list);
        // Band, graph area, then one black background per column.
        ASSERT_EQ(fills.size(), 2 + c.columns);
        // A lone column takes the whole width less 4 pixels on either side: 300 - 8 = 292, from x
        // = 4 to 296.
        if (c.columns == 1) {
            EXPECT_EQ(fills[2].rect.left, 4);
            EXPECT_EQ(fills[2].rect.right - fills[2].rect.left, kClient.cx - 8);
            EXPECT_EQ(fills[2].rect.bottom, 40 + kGraphHeight);
        }
        const auto texts = StripTexts(list);
        ASSERT_EQ(texts.size(), c.columns);
        // After a single step there is no sample yet, and each column says so instead of showing a
        // zero load.
        for (const monitoring::DisplayText& t : texts) EXPECT_EQ(Narrow(t.text), "Unknown");
        window->Destroy();
    }
}

// At its default size the window widens once its columns are known, so that each column's
// load text shows whole; a size the user left stays.
TEST_F(LoadWindowsTest, DefaultSizeWidensForTheColumnsTexts) {
    engine_.processors = 4;
    // Both figures at 100.00% make the load text its longest, so the width expected below is
    // derived from it.
    const LONG text =
        monitoring::TextWidth(u"RT = 100.00%  Bg = 100.00%", monitoring::DisplayFont{});
    // The default size goes first, before the test writes a placement into the registry.
    for (bool stored : {false, true}) {
        SCOPED_TRACE(stored);
        if (stored) {
            // The engine's default owner is the core, whose window keeps its placement under this
            // key; it must be written before the window opens.
            const platform::RegistryKey key =
                OpenWindowKey({u"TarnProfiling", u"CoreLoad", u"RTX"});
            for (const char16_t* name : {u"Left", u"Top"}) key.SetDword(name, 0);
            key.SetDword(u"Right", 300);
            key.SetDword(u"Bottom", 300);
        }
        // The record outlives each window, so requests from the earlier case would otherwise be
        // counted again.
        views_.record.resized.clear();
        auto* window = Open<CTarnCoreLoadWnd, CTestCores>();
        Paint(*window);
        EXPECT_TRUE(views_.record.resized.empty()) << "columns not known yet";
        ASSERT_TRUE(pace_->Step());
        // Painting twice with the columns known shows that the window asks for its new size once,
        // not on every paint.
        Paint(*window);
        Paint(*window);
        if (stored) {
            EXPECT_TRUE(views_.record.resized.empty());
        } else {
            ASSERT_EQ(views_.record.resized.size(), 1u);
            // Four texts, three gaps of 4 between them and a margin of 4 at each side: 4 * text +
            // 12 + 8, the same as 4 * (text + 4) + 4. The height stays as it was.
            EXPECT_EQ(views_.record.resized[0].cx, 4 * (text + 4) + 4);
            EXPECT_EQ(views_.record.resized[0].cy, kClient.cy);
        }
        window->Destroy();
    }
}

TEST_F(LoadWindowsTest, HostInsertPeaksAsOneColumnPerWorker) {
    const struct {
        float peak;
        COLORREF fill;
        const char* text;
    } cases[] = {
        {10.0f, kRed, "Core Overload + Drop"},
        {1.5f, 0x8000FF, "Core Overload"},
        {0.35f, CTarnHostInsertLoadWnd::kPeakFill, "RT = 35.00%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The idle second worker shows that a mark colours and labels its own column only.
        engine_.peaks = {c.peak, 0.0f};
        auto* window = Open<CTarnHostInsertLoadWnd, CTestWorkers>();
        EXPECT_EQ(Narrow(views_.record.args.title), "VST Core(s) Load");
        ASSERT_TRUE(pace_->Step());
        ASSERT_TRUE(pace_->Step());
        const monitoring::DisplayList list = Paint(*window);
        const auto polygons = ItemsOf<monitoring::DisplayPolygon>(list);
        // One polygon per worker, unlike the core window, which draws a total and a real-time
        // polygon for a single column.
        ASSERT_EQ(polygons.size(), 2u);
        EXPECT_EQ(polygons[0].outline, kBlack);
        EXPECT_EQ(polygons[0].fill, c.fill);
        EXPECT_EQ(polygons[1].fill, CTarnHostInsertLoadWnd::kPeakFill);
        const auto texts = StripTexts(list);
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(Narrow(texts[0].text), c.text);
        EXPECT_EQ(Narrow(texts[1].text), "RT = 0.00%");
        // Two columns of (300 - 8 - 4) / 2 = 144 pixels, 4 apart.
        EXPECT_EQ(texts[1].rect.left, 4 + 144 + 4);
        window->Destroy();
    }
    // A worker for each processor of a large host, past the engine's core limit: a column each.
    engine_.peaks.assign(monitoring::kMaxLoadColumns + 9, 0.25f);
    auto* window = Open<CTarnHostInsertLoadWnd, CTestWorkers>();
    ASSERT_TRUE(pace_->Step());
    // The processor window cuts its count to kMaxLoadColumns; this one must not.
    EXPECT_EQ(window->Columns(), monitoring::kMaxLoadColumns + 9);
    window->Destroy();
    // No transparency of its own.
    const auto key = platform::RegistryKey::CurrentUser().Open(
        u"Software\\Corvane\\Tarn\\TarnProfiling\\HostInsertLoad");
    ASSERT_TRUE(key.value.IsOpen());
    EXPECT_TRUE(key.value.QueryDword(u"HistorySize"));
    EXPECT_FALSE(key.value.QueryDword(u"Transparency"));
}

TEST_F(LoadWindowsTest, SlidersAndCaptionsKeepTheNarrowMargin) {
    // No step is taken, so there are no columns and the captions are the first texts in the list.
    auto* window = Open<CTarnCoreLoadWnd, CTestCores>();
    const auto sliders = window->Sliders();
    ASSERT_EQ(sliders.size(), 2u);
    // a = (300 - 18) / 2 = 141.
    EXPECT_EQ(sliders[0].rect.left, 4);
    EXPECT_EQ(sliders[0].rect.right, 4 + 141);
    // The first slider ends at 145 and the second starts at 150, where its caption starts too.
    EXPECT_EQ(sliders[1].rect.left, 141 + 9);
    const auto texts = ItemsOf<monitoring::DisplayText>(Paint(*window));
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0].rect.left, 4);
    EXPECT_EQ(texts[1].rect.left, 141 + 9);
    EXPECT_EQ(texts[1].rect.right, 141 + 114);
    window->Destroy();
}

TEST(LoadWindowTitles, CoreOrBoardWithItsMode) {
    // The core's title leaves out the mode, although 6 is given here.
    EXPECT_EQ(Narrow(CoreLoadTitle({true, 5, 0, 6})), "Tarn Core Load (Tessel)");
    // Indexed by the mode. Mode 0 has no name, yet the title keeps the space after the bracket.
    const char* modes[] = {"",          "FX_IN",      "FX_OUT",     "MIXER",
                           "MIX_FX_IN", "MIX_FX_OUT", "Stand Alone"};
    for (LONG mode = 0; mode <= 6; ++mode)
        EXPECT_EQ(Narrow(CoreLoadTitle({false, 12, 0, mode})),
                  std::string("Tarn DSP Load (Board12) ") + modes[mode]);
}

TEST(LoadMarks, DecodedWhenTaken) {
    EXPECT_EQ(MarkOf(10.0f), LoadMark::Drop);
    EXPECT_EQ(MarkOf(1.01f), LoadMark::Overload);
    // A load of exactly 1.0 is still within bounds; the overload mark needs more than that.
    EXPECT_EQ(MarkOf(1.0f), LoadMark::None);
    const CoreLoadSample marked = DecodeCoreLoad({20.4f, 0.2f});
    EXPECT_TRUE(marked.pciLatency);
    // Floats near 20 lie about 0.000002 apart, so taking 20 off leaves an error well inside this
    // tolerance.
    EXPECT_NEAR(marked.realTime, 0.4f, 1e-5);
    // Just under 20 is an ordinary, very high load without the latency mark.
    EXPECT_FALSE(DecodeCoreLoad({19.9f, 0.0f}).pciLatency);
    // The mark taken off, what is left carries its own marks.
    EXPECT_EQ(MarkOf(DecodeCoreLoad({30.0f, 0.0f}).realTime), LoadMark::Drop);
}

}  // namespace
}  // namespace tarn::ui::windows::load_windows_test
