// A strip-chart container on its frame, offscreen: the traces and the plot on a grab, the
// legend laid out by the widths of the drawn font, and a double-click clearing the overload of
// the graph under it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QTest>

#include "platform/registry/tests/temp_registry.h"
#include "platform/ui/gdi.h"
#include "platform/ui/test_application.h"
#include "tarn/ui/windows/model/graph_container.h"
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
        previous_ = SetWindowViewFactory(&WindowFrameFactory());
    }
    void TearDown() override {
        if (window_ != nullptr) window_->Destroy();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetWindowViewFactory(previous_);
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
    IWindowViewFactory* previous_ = nullptr;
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
    EXPECT_EQ(TextWidth(u"Load: 50.00%", CVNGraphWnd::LegendFont()),
              QFontMetrics(legend).horizontalAdvance("Load: 50.00%"));

    ASSERT_TRUE(window_->Graph(1)->Trace(0).overloadLatched);
    QTest::mouseDClick(client, Qt::LeftButton, {}, QPoint(100, static_cast<int>(second.top + 10)));
    EXPECT_FALSE(window_->Graph(1)->Trace(0).overloadLatched);
    EXPECT_TRUE(window_->Graph(0)->Trace(0).overloadLatched);
}

}  // namespace
}  // namespace tarn::ui::windows
