// The two memory windows without a display: what they read, when, and what they draw.

#include <gtest/gtest.h>

#include <variant>

#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/ui/windows/model/memory_graph.h"
#include "tarn/ui/windows/model/memory_texts.h"
#include "tarn/ui/windows/model/memory_windows.h"
#include "tarn/ui/windows/model/tests/history_fixture.h"
#include "tarn/ui/windows/model/window_factory.h"

namespace tarn::ui::windows::memory_windows_test {
namespace {

using testing::CPaceRef;
using testing::CRecordingViews;
using testing::ItemsOf;
using testing::Narrow;

constexpr ULONG kMiB = 1024 * 1024;
constexpr SIZE kClient{320, 256};
constexpr RECT kGraph{10, 40, 310, 240};  // x 10, y 40, client width - 20, client height - 56
constexpr COLORREF kBlack = RGB(0, 0, 0);

// What the test's engine answers; the window owns a source that reads it.
struct Engine {
    // When false, the source's Read answers with no value, as for an engine without a memory
    // manager.
    bool memoryManager = true;
    monitoring::MemoryManagerSample counts;
    monitoring::MemoryOwner owner;
    ULONG total = 256 * kMiB;
    ULONG used = 0;
    // Counts the calls of Total, so a test can tell when it was read and how often.
    int totalReads = 0;
};

class CTestMemoryManager final : public monitoring::IMemoryManagerSource {
public:
    explicit CTestMemoryManager(Engine& engine) : engine_(engine) {}
    ULONG Capacity() override { return 40 * kMiB; }
    // The counts are copied at each call, so a test changes engine_.counts between steps and the
    // next reading sees the new ones.
    std::optional<monitoring::MemoryManagerSample> Read() override {
        if (!engine_.memoryManager) return std::nullopt;
        return engine_.counts;
    }

private:
    Engine& engine_;
};

class CTestMemoryUsage final : public monitoring::IMemoryUsageSource {
public:
    explicit CTestMemoryUsage(Engine& engine) : engine_(engine) {}
    monitoring::MemoryOwner Owner() override { return engine_.owner; }
    ULONG Total() override {
        ++engine_.totalReads;
        return engine_.total;
    }
    ULONG Used() override { return engine_.used; }

private:
    Engine& engine_;
};

// An open window reads the fixture's Engine through the reference in its source, so a change to
// engine_ reaches it at the next reading. Paint uses one fixed client area, which lets the tests
// below state pixel values.
class MemoryWindowsTest : public testing::CWindowTest<Engine> {
protected:
    monitoring::DisplayList Paint(monitoring::IWindowViewModel& window) {
        return PaintAt(window, kClient);
    }
};

TEST_F(MemoryWindowsTest, PlaybackMonitorStacksItsFourAreasAndNamesTheNewestCounts) {
    auto* window = Open<CTarnMemoryManagerWnd, CTestMemoryManager>();
    EXPECT_EQ(Narrow(views_.record.args.title), "Tarn Playback Engine Memory Monitor");
    // Nothing read yet: black graph, grid and frame, an empty status line.
    monitoring::DisplayList empty = Paint(*window);
    // The status line would be a third text; it appears with the first sample. A layer's polygon
    // has one point per sample and two more, so two points mean that no sample was taken.
    EXPECT_TRUE(ItemsOf<monitoring::DisplayText>(empty).size() == 2);  // the slider captions alone
    for (const monitoring::DisplayPolygon& p : ItemsOf<monitoring::DisplayPolygon>(empty))
        EXPECT_EQ(p.points.size(), 2u);

    // The pace moves the window's reader by hand, so exactly one sample is taken from these counts
    // before the next paint.
    engine_.counts = {4 * kMiB, 3 * kMiB, 2 * kMiB, 1 * kMiB};
    ASSERT_TRUE(pace_->Step());
    const monitoring::DisplayList list = Paint(*window);
    const auto polygons = ItemsOf<monitoring::DisplayPolygon>(list);
    ASSERT_EQ(polygons.size(), 4u);
    // 10, 9, 7 and 4 MiB of 40 on a graph 200 high.
    const LONG tops[] = {240 - 50, 240 - 45, 240 - 35, 240 - 20};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(polygons[i].fill, kMemoryManagerFills[i]) << i;
        EXPECT_EQ(polygons[i].outline, kBlack);
        ASSERT_EQ(polygons[i].points.size(), 3u);
        // With one sample the polygon is that sample between two closing points, and the newest
        // sample sits at the right edge of the graph, x 310.
        EXPECT_EQ(polygons[i].points[1].x, 310);
        // Screen y grows downwards, so the height is taken from the bottom edge: 10 of 40 MiB on
        // 200 pixels is 50, which puts the top at 190.
        EXPECT_EQ(polygons[i].points[1].y, tops[i]) << i;
    }
    const auto texts = ItemsOf<monitoring::DisplayText>(list);
    ASSERT_EQ(texts.size(), 3u);
    // The last count is exactly 1 MiB and so still prints in k.
    EXPECT_EQ(Narrow(texts[2].text),
              "AudioData Used 4.00M Free 3.00M, GainSegments Used 2.00M Free 1024.00k");
    EXPECT_EQ(texts[2].rect.top, kClient.cy - 13);
    EXPECT_EQ(texts[2].align, monitoring::TextAlign::Left);

    window->Destroy();
    EXPECT_TRUE(KeyExists(u"Software\\Corvane\\Tarn\\TarnProfiling\\MemoryManagerMonitor"));
}

// A step runs the reader, but a source without a value adds no sample. Texts and polygons stay as
// in a window that was just opened.
TEST_F(MemoryWindowsTest, PlaybackMonitorWithoutAMemoryManagerTakesNoSample) {
    engine_.memoryManager = false;
    auto* window = Open<CTarnMemoryManagerWnd, CTestMemoryManager>();
    ASSERT_TRUE(pace_->Step());
    const monitoring::DisplayList list = Paint(*window);
    EXPECT_EQ(ItemsOf<monitoring::DisplayText>(list).size(), 2u);
    for (const monitoring::DisplayPolygon& p : ItemsOf<monitoring::DisplayPolygon>(list))
        EXPECT_EQ(p.points.size(), 2u);
    window->Destroy();
}

TEST_F(MemoryWindowsTest, UsageOfTheCoreAgainstItsTotal) {
    engine_.owner = {true, 0, 0, 6};
    engine_.used = 3 * kMiB;
    auto* window = Open<CTarnMemoryUsageWnd, CTestMemoryUsage>();
    EXPECT_EQ(Narrow(views_.record.args.title), "Tarn Memory Monitor (Tessel)");
    // Read by the reader, not by the window's maker.
    EXPECT_EQ(engine_.totalReads, 0);
    // Until the first step there is no reading, so Unknown stands in the place of the usage and no
    // total is shown, which makes three texts instead of four.
    auto texts = ItemsOf<monitoring::DisplayText>(Paint(*window));
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(Narrow(texts[2].text), "Unknown");

    // Two steps take two samples but ask for the total once. The polygon below therefore has four
    // points, while totalReads stays at 1.
    ASSERT_TRUE(pace_->Step());
    ASSERT_TRUE(pace_->Step());
    EXPECT_EQ(engine_.totalReads, 1);
    const monitoring::DisplayList list = Paint(*window);
    texts = ItemsOf<monitoring::DisplayText>(list);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(Narrow(texts[2].text), "Memory Usage = 3.00 MBytes");
    EXPECT_EQ(Narrow(texts[3].text), "Total = 256 MBytes");
    EXPECT_EQ(texts[3].align, monitoring::TextAlign::Right);
    const auto polygons = ItemsOf<monitoring::DisplayPolygon>(list);
    ASSERT_EQ(polygons.size(), 1u);
    EXPECT_EQ(polygons[0].fill, RGB(255, 255, 128));
    ASSERT_EQ(polygons[0].points.size(), 4u);
    EXPECT_EQ(polygons[0].points[1].y, 240 - 2);  // 3 of 256 MiB on 200 pixels

    window->Destroy();
    EXPECT_TRUE(KeyExists(u"Software\\Corvane\\Tarn\\TarnProfiling\\MemoryMonitor\\RTX"));
}

// The owner's 3 gives the MIXER title and its index 1 the key level Board1. With a total of 0
// there is no scale to divide by, so every point lies on the bottom edge at y 240, and both texts
// still print an amount of 0.
TEST_F(MemoryWindowsTest, ABoardWithoutEngineMemoryDrawsAtTheBottom) {
    engine_.owner = {false, 4711, 1, 3};
    engine_.total = 0;
    engine_.used = 0;
    auto* window = Open<CTarnMemoryUsageWnd, CTestMemoryUsage>();
    EXPECT_EQ(Narrow(views_.record.args.title), "Tarn Memory Monitor (Board4711) MIXER");
    ASSERT_TRUE(pace_->Step());
    const monitoring::DisplayList list = Paint(*window);
    const auto polygons = ItemsOf<monitoring::DisplayPolygon>(list);
    ASSERT_EQ(polygons.size(), 1u);
    EXPECT_EQ(polygons[0].fill, RGB(255, 255, 255));
    for (const POINT& p : polygons[0].points) EXPECT_EQ(p.y, 240);
    const auto texts = ItemsOf<monitoring::DisplayText>(list);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(Narrow(texts[2].text), "Memory Usage = 0 Bytes");
    EXPECT_EQ(Narrow(texts[3].text), "Total = 0 MBytes");
    window->Destroy();
    EXPECT_TRUE(KeyExists(u"Software\\Corvane\\Tarn\\TarnProfiling\\MemoryMonitor\\Board1"));
}

// The factory takes the source as its base type and has to match it with the kind itself. A usage
// window given the other kind's source is still made and can be destroyed; a refused view gives a
// null pointer, not a window without a view.
TEST_F(MemoryWindowsTest, TheLibraryFactoryMakesEachKindFromItsSource) {
    monitoring::IMonitoringWindowFactory& factory = LibraryWindowFactory();
    const struct {
        monitoring::WindowKind kind;
        bool usage;
        const char* title;
    } cases[] = {
        {monitoring::WindowKind::MemoryManager, false, "Tarn Playback Engine Memory Monitor"},
        {monitoring::WindowKind::MemoryUsage, true, "Tarn Memory Monitor (Tessel)"},
    };
    // Gives the usage window the title of the core; the kind alone does not decide it.
    engine_.owner.core = true;
    for (const auto& c : cases) {
        monitoring::WindowSourcePtr source;
        if (c.usage)
            source = std::make_unique<CTestMemoryUsage>(engine_);
        else
            source = std::make_unique<CTestMemoryManager>(engine_);
        // The window takes over the source. The slot, the last argument, is null, so no holder
        // closes the window and the test has to destroy it.
        monitoring::IMonitoringWindow* window =
            factory.CreateMonitoringWindow(c.kind, std::move(source), nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(Narrow(views_.record.args.title), c.title);
        window->Destroy();
    }
    // A source of the other kind makes a window that reads nothing, never a wrong cast.
    monitoring::IMonitoringWindow* window = factory.CreateMonitoringWindow(
        monitoring::WindowKind::MemoryUsage, std::make_unique<CTestMemoryManager>(engine_), nullptr,
        nullptr);
    ASSERT_NE(window, nullptr);
    window->Destroy();
    // Without a view nothing is made.
    views_.refuse = true;
    EXPECT_EQ(factory.CreateMonitoringWindow(monitoring::WindowKind::MemoryManager,
                                             std::make_unique<CTestMemoryManager>(engine_), nullptr,
                                             nullptr),
              nullptr);
}

}  // namespace
}  // namespace tarn::ui::windows::memory_windows_test
