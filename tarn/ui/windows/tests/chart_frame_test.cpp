// A strip-chart container on its frame, offscreen: the traces and the plot on a grab, the
// legend laid out by the widths of the drawn font, a double-click clearing the overload of the
// graph under it, and the engine's two monitoring windows and the playback engine's memory
// monitor readable at their default sizes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QTest>

#include <map>

#include "platform/registry/tests/temp_registry.h"
#include "platform/ui/gdi.h"
#include "platform/ui/test_application.h"
#include "tarn/ui/windows/model/engine_monitoring.h"
#include "tarn/ui/windows/model/graph_container.h"
#include "tarn/ui/windows/model/io_devices_monitoring.h"
#include "tarn/ui/windows/model/memory_windows.h"
#include "tarn/ui/windows/model/tests/graph_fixture.h"
#include "tarn/ui/windows/model/tests/history_fixture.h"
#include "tarn/ui/windows/window_frame.h"

namespace tarn::ui::windows {
namespace {

using testing::CPaceRef;
using testing::CTestGraph;

class CTwoGraphs final : public CVNGraphContainerWnd {
public:
    explicit CTwoGraphs(std::unique_ptr<IReaderPace> pace)
        : CVNGraphContainerWnd(u"Two Graphs", nullptr, std::move(pace)) {}
    HRESULT Initialize() override {
        for (int g = 0; g < 2; ++g) {
            auto graph = std::make_unique<CTestGraph>();
            CTraceInfo info;
            info.name = u"Load";
            info.unit = u"%";
            graph->AddTrace(info);
            for (int i = 0; i < 50; ++i) graph->Add({50.0f}, i == 49 ? 0 : -1);
            AddGraph(std::move(graph));
        }
        return CVNGraphContainerWnd::Initialize();
    }

protected:
    std::u16string GetRegistryKey() const override { return u"TwoGraphs"; }
};

class ChartFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ui::TestApplication();
        previous_ = monitoring::SetWindowViewFactory(&WindowFrameFactory());
    }
    void TearDown() override {
        if (window_ != nullptr) window_->Destroy();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        monitoring::SetWindowViewFactory(previous_);
    }
    CWindowFrame* Open() {
        window_ = new CTwoGraphs(std::make_unique<CPaceRef>(pace_));
        EXPECT_TRUE(window_->Open(nullptr));
        EXPECT_TRUE(window_->SetUp());
        window_->Show();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* frame = dynamic_cast<CWindowFrame*>(w);
                frame != nullptr && frame->isVisible())
                return frame;
        return nullptr;
    }

    platform::testing::TempRegistry registry_;
    CSteppedPace pace_;
    CTwoGraphs* window_ = nullptr;
    monitoring::IWindowViewFactory* previous_ = nullptr;
};

TEST_F(ChartFrameTest, TracesLegendAndTheDoubleClickOnAGrab) {
    CWindowFrame* frame = Open();
    ASSERT_NE(frame, nullptr);
    QWidget* client = frame->ClientArea();
    const SIZE size{client->width(), client->height()};
    const RECT first = window_->GraphRect(0, size);
    const RECT second = window_->GraphRect(1, size);
    ASSERT_GT(second.bottom, second.top);

    // The trace at half height of the first plot, in its colour, near the plot's right edge.
    const QImage image = client->grab().toImage();
    const LONG plotTop = first.top + 20;
    const LONG plotBottom = first.bottom - 27;
    const int y = static_cast<int>(plotBottom - (plotBottom - plotTop) / 2);
    bool traced = false;
    for (int dy = -1; dy <= 1; ++dy)
        traced |= platform::ui::FromQColor(image.pixelColor(first.right - 3, y + dy)) ==
                  DefaultTraceColour(0);
    EXPECT_TRUE(traced);

    // The legend is laid out with the widths of the font it is drawn in.
    const QFont legend = platform::ui::MakeFont(u"Arial", -platform::ui::PointsToHeight(7));
    EXPECT_EQ(monitoring::TextWidth(u"Load: 50.00%", CVNGraphWnd::LegendFont()),
              QFontMetrics(legend).horizontalAdvance("Load: 50.00%"));

    ASSERT_TRUE(window_->Graph(1)->Trace(0).overloadLatched);
    QTest::mouseDClick(client, Qt::LeftButton, {}, QPoint(100, static_cast<int>(second.top + 10)));
    EXPECT_FALSE(window_->Graph(1)->Trace(0).overloadLatched);
    EXPECT_TRUE(window_->Graph(0)->Trace(0).overloadLatched);
}

// Three real-time cores, two plug-in workers and running timecode interrupts.
class CBusyEngine final : public monitoring::IEngineMonitoringSource {
public:
    std::optional<ULONG> TesselCoreCount() override { return 3; }
    std::optional<monitoring::CoreLoadReading> TesselCoreLoad(ULONG core) override {
        return monitoring::CoreLoadReading{0.3f + 0.1f * static_cast<float>(core), 0.05f};
    }
    std::optional<ULONG> HostInsertWorkerCount() override { return 2; }
    std::optional<float> HostInsertPeakLoad(ULONG) override { return 0.35f; }
    std::vector<LONG> DspCardNumbers() override { return {}; }
    std::optional<monitoring::CoreLoadReading> DspCardLoad(ULONG) override { return std::nullopt; }
    std::optional<float> DspCardDMALoad(ULONG) override { return std::nullopt; }
    std::optional<monitoring::IntervalRange> ReadInterval(monitoring::IntervalTimer) override {
        return monitoring::IntervalRange{39500, 40500};
    }
};

// A network node at 64 frames and 48 kHz with a settled PTP clock.
class CSettledNode final : public monitoring::IIODevicesMonitoringSource {
public:
    bool Monitoring() override { return true; }
    std::optional<monitoring::WordRange> SinksJitter() override {
        return monitoring::WordRange{150, 900};
    }
    std::optional<monitoring::WordRange> LastSourceProcessedTime() override {
        return monitoring::WordRange{200, 600};
    }
    std::optional<ULONG> SinksAheadTime() override { return 950; }
    std::optional<monitoring::WordRange> TICPeriod() override {
        return monitoring::WordRange{1300, 1360};
    }
    std::optional<monitoring::PTPRecord> PTPStats() override {
        monitoring::PTPRecord record;
        record.ratio = 1.0f;
        record.words = {250000, 0, 700000, 1150000, 0, 1500000, 0, 0, 200};
        return record;
    }
    std::optional<std::vector<monitoring::SinkLosses>> SinksLosses() override {
        return std::vector<monitoring::SinkLosses>{{1, 3, 12, 1, 0}};
    }
    std::optional<ULONG> FrameSize() override { return 64; }
    std::optional<ULONG> SamplingRateType() override { return 1; }
};

bool Dark(const QImage& image, int x, int y) {
    const QColor c = image.pixelColor(x, y);
    return c.red() < 100 && c.green() < 100 && c.blue() < 100;
}

// The legend swatches in a band of the grab: 11 x 11 squares of one colour, counted by colour.
std::map<COLORREF, int> Swatches(const QImage& image, int top, int bottom) {
    const auto at = [&image](int x, int y) {
        return platform::ui::FromQColor(image.pixelColor(x, y));
    };
    std::map<COLORREF, int> found;
    for (int y = std::max(top, 1); y + 10 < bottom && y + 10 < image.height(); ++y)
        for (int x = 1; x + 11 < image.width(); ++x) {
            const COLORREF c = at(x, y);
            if (at(x - 1, y) == c || at(x, y - 1) == c || at(x + 11, y) == c) continue;
            bool square = true;
            for (int d = 0; d < 11 && square; ++d)
                square = at(x + d, y + 10) == c && at(x + 10, y + d) == c;
            if (square) ++found[c];
        }
    return found;
}

class MonitoringDefaultSizeTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ui::TestApplication();
        previous_ = monitoring::SetWindowViewFactory(&WindowFrameFactory());
    }
    void TearDown() override {
        if (window_ != nullptr) window_->Destroy();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        monitoring::SetWindowViewFactory(previous_);
    }

    // Opens the window at its own size (no placement of the user's), fills every graph and
    // probes each one on the grab: a plot of usable height, a swatch for every trace, and no
    // legend text at the right edge.
    void ProbeAtDefaultSize(CVNGraphContainerWnd* window) {
        window_ = window;
        ASSERT_TRUE(window->Open(nullptr));
        ASSERT_TRUE(window->SetUp());
        window->Show();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        for (int i = 0; i < 50; ++i) window->AcquireNow();
        CWindowFrame* frame = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = dynamic_cast<CWindowFrame*>(w); f != nullptr && f->isVisible()) frame = f;
        ASSERT_NE(frame, nullptr);
        QWidget* client = frame->ClientArea();
        client->repaint();
        const QImage image = client->grab().toImage();
        const SIZE size{client->width(), client->height()};
        ASSERT_GT(window->GraphCount(), 0u);
        for (size_t g = 0; g < window->GraphCount(); ++g) {
            const RECT r = window->GraphRect(g, size);
            ASSERT_GT(r.bottom, r.top) << "graph " << g << " has no height";
            // The plot's left border: the first and the last grey pixel down its column below
            // the title, mostly grey between (markers and traces may cross it).
            const int x = static_cast<int>(r.left + 30);
            int plotTop = -1, plotBottom = -1, grey = 0;
            for (int y = static_cast<int>(r.top) + 20; y < r.bottom; ++y) {
                if (platform::ui::FromQColor(image.pixelColor(x, y)) != RGB(128, 128, 128))
                    continue;
                if (plotTop < 0) plotTop = y;
                plotBottom = y;
                ++grey;
            }
            const int longest = plotTop < 0 ? 0 : plotBottom - plotTop;
            EXPECT_GE(grey, longest * 4 / 5) << "graph " << g;
            EXPECT_GE(longest, 40) << "graph " << g;
            // Below the plot and its time labels: the legend, a swatch for every trace.
            const int legendTop = plotBottom + 15;
            // A trace sharing an earlier one's colour (a maximum after its minimum) has its key
            // in a shade of it, so each colour stored shows once and every trace has a key.
            std::map<COLORREF, int> expected;
            CVNGraphWnd* graph = window->Graph(g);
            for (int t = 0; t < graph->TraceCount(); ++t) expected[graph->Trace(t).color] = 1;
            std::map<COLORREF, int> swatches =
                Swatches(image, legendTop, static_cast<int>(r.bottom));
            int keys = 0;
            for (const auto& s : swatches) keys += s.second;
            EXPECT_GE(keys, graph->TraceCount()) << "graph " << g;
            std::erase_if(swatches,
                          [&expected](const auto& s) { return !expected.count(s.first); });
            EXPECT_EQ(swatches, expected) << "graph " << g;
            // Nothing below the plot, labels or legend, reaches the graph's right edge.
            for (int y = plotBottom + 1; y < r.bottom; ++y)
                for (int edge = static_cast<int>(r.right) - 2; edge < size.cx; ++edge)
                    ASSERT_FALSE(Dark(image, edge, y))
                        << "graph " << g << ": legend text at the edge, " << edge << ", " << y;
        }
    }

    platform::testing::TempRegistry registry_;
    CVNGraphContainerWnd* window_ = nullptr;
    monitoring::IWindowViewFactory* previous_ = nullptr;
};

TEST_F(MonitoringDefaultSizeTest, TesselRavennaMonitoringShowsEveryGraphAndLegend) {
    ProbeAtDefaultSize(new CIODevicesMonitoringWnd(std::make_unique<CSettledNode>(), nullptr,
                                                   std::make_unique<CSteppedPace>()));
}

TEST_F(MonitoringDefaultSizeTest, TarnMonitoringShowsEveryGraphAndLegend) {
    ProbeAtDefaultSize(new CTarnMonitoringWnd(std::make_unique<CBusyEngine>(), nullptr,
                                              std::make_unique<CSteppedPace>()));
}

// The memory manager's counts, each at `bytes`.
class CMemoryCounts final : public monitoring::IMemoryManagerSource {
public:
    explicit CMemoryCounts(ULONG bytes) : bytes_(bytes) {}
    ULONG Capacity() override { return 41943040; }
    std::optional<monitoring::MemoryManagerSample> Read() override {
        return monitoring::MemoryManagerSample{bytes_, bytes_, bytes_, bytes_};
    }

private:
    const ULONG bytes_;
};

// The status line under the graph ends before the strip's right margin at the default size,
// whatever form its amounts take.
TEST_F(MonitoringDefaultSizeTest, PlaybackEngineMemoryMonitorShowsItsStatusLineWhole) {
    for (ULONG bytes : {ULONG{1024}, ULONG{1048576}, ULONG{4000000000u}}) {
        platform::testing::TempRegistry registry;
        auto* window = new CTarnMemoryManagerWnd(std::make_unique<CMemoryCounts>(bytes), nullptr,
                                                 std::make_unique<CSteppedPace>());
        ASSERT_TRUE(window->Open(nullptr));
        ASSERT_TRUE(window->SetUp());
        window->Show();
        window->AcquireNow();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        CWindowFrame* frame = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = dynamic_cast<CWindowFrame*>(w); f != nullptr && f->isVisible()) frame = f;
        ASSERT_NE(frame, nullptr);
        QWidget* client = frame->ClientArea();
        client->repaint();
        const QImage image = client->grab().toImage();
        // The strip: 13 pixels from the bottom, 10 from either side.
        int textRight = -1;
        for (int y = image.height() - 13; y < image.height(); ++y)
            for (int x = 10; x < image.width(); ++x)
                if (Dark(image, x, y)) textRight = std::max(textRight, x);
        EXPECT_GT(textRight, 100) << bytes;
        EXPECT_LT(textRight, image.width() - 12) << bytes << ": the status line runs to the edge";
        window->Destroy();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace
}  // namespace tarn::ui::windows
