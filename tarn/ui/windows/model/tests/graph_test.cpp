// The strip chart and its container without a display: traces, samples, what is drawn where,
// the sliders, the overload latch and the stored settings.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/ui/windows/model/graph_container.h"
#include "tarn/ui/windows/model/tests/graph_fixture.h"
#include "tarn/ui/windows/model/tests/history_fixture.h"

namespace tarn::ui::windows::graph_test {
namespace {

using testing::CPaceRef;
using testing::CRecordingViews;
using testing::CTestGraph;
using testing::HasText;
using testing::ItemsOf;
using testing::Narrow;
using testing::TextsOf;

// The plot of this rectangle is (30, 20)-(330, 120): 300 wide, 100 high.
constexpr RECT kRect{0, 0, 330, 147};
// The plot's edges follow from kRect by fixed margins, so they change together with it: 30 pixels
// on the left, none on the right, and 27 below, which puts the bottom at 147 - 27 = 120. At 100
// pixels high, one unit of a 0 to 100 axis is one pixel, which the sample tests use directly.
constexpr LONG kPlotLeft = 30;
constexpr LONG kPlotRight = 330;
constexpr LONG kPlotBottom = 120;
constexpr COLORREF kGrey = RGB(128, 128, 128);

// The list starts empty, so whatever it holds came from this one draw. The graph itself may carry
// state from one draw to the next, which the overload test uses by drawing twice.
monitoring::DisplayList Draw(CVNGraphWnd& graph, RECT rect = kRect) {
    monitoring::DisplayList out;
    graph.Draw(out, rect);
    return out;
}

// The grey border of the plot: four lines, after the traces.
bool HasBorder(const monitoring::DisplayList& list) {
    // One of the four lines stands for the border: the left side, drawn upwards from (30, 120) to
    // y = 20. The position is compared as well as the colour, so another grey line does not pass
    // for it.
    for (const monitoring::DisplayLine& line : ItemsOf<monitoring::DisplayLine>(list))
        if (line.colour == kGrey && line.from.x == kPlotLeft && line.from.y == kPlotBottom &&
            line.to.y == 20)
            return true;
    return false;
}

TEST(GraphTest, TracesAreRefusedBeyondSixteenAndTakeTheirIndexsColour) {
    CTestGraph graph;
    CTraceInfo info;
    for (int i = 0; i < kMaxTraces; ++i) {
        // Asks for a default colour afresh in each round. AddTrace writes the colour it picked
        // into the caller's descriptor, and that is what the check below reads.
        info.useDefaultColor = true;
        ASSERT_EQ(graph.AddTrace(info), S_OK);
        EXPECT_EQ(info.color, DefaultTraceColour(i));
    }
    // With indices 0 to 15 taken, one more is turned down by the return value alone, and the count
    // stays where it was.
    EXPECT_EQ(graph.AddTrace(info), E_FAIL);
    EXPECT_EQ(graph.TraceCount(), kMaxTraces);
    // Default colours repeat within the sixteen, so a colour does not identify a trace by itself.
    EXPECT_EQ(DefaultTraceColour(5), DefaultTraceColour(10));
    EXPECT_EQ(DefaultTraceColour(15), RGB(211, 61, 195));
}

TEST(GraphTest, AReusedDescriptorKeepsTheFirstDefaultColour) {
    CTestGraph graph;
    CTraceInfo info;
    info.name = u"a";
    graph.AddTrace(info);
    // The first AddTrace left its colour in the descriptor. With the flag off that colour is taken
    // as it stands, so the second trace gets the default of index 0 rather than the one of its own
    // index.
    info.useDefaultColor = false;
    info.name = u"b";
    graph.AddTrace(info);
    EXPECT_EQ(graph.Trace(0).color, RGB(255, 128, 64));
    EXPECT_EQ(graph.Trace(1).color, RGB(255, 128, 64));
}

TEST(GraphTest, WithoutTwoSamplesOnlyTitleLegendAndAxesAreDrawn) {
    // A line needs two points, so neither zero samples nor one gives a polyline. The border is
    // missing as well, unlike on an axis without span, where two samples are present.
    for (int samples : {0, 1}) {
        CTestGraph graph;
        CTraceInfo info;
        info.name = u"Core0";
        info.unit = u"%";
        graph.AddTrace(info);
        if (samples == 1) graph.Add({35.0f});
        const monitoring::DisplayList list = Draw(graph);
        EXPECT_TRUE(HasText(list, "Test Graph"));
        // The legend shows the newest value even while there is no trace to draw, and reads 0.00
        // before the first sample.
        EXPECT_TRUE(HasText(list, samples == 1 ? "Core0: 35.00%" : "Core0: 0.00%"));
        EXPECT_TRUE(HasText(list, "100%"));
        EXPECT_TRUE(HasText(list, "0%"));
        EXPECT_TRUE(ItemsOf<monitoring::DisplayPolyline>(list).empty()) << samples;
        EXPECT_FALSE(HasBorder(list)) << samples;
    }
}

TEST(GraphTest, AnAxisWithoutSpanDrawsNoTracesAndNoMarkers) {
    // Zero span at 0 and away from it, a reversed axis, and a maximum that is not a number. The
    // last needs a case of its own because every ordered comparison with it is false, so a plain
    // test for maximum <= minimum would let it through.
    const struct {
        float minimum, maximum;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {0, std::numeric_limits<float>::quiet_NaN()}};
    for (const auto& c : cases) {
        CTestGraph graph;
        graph.minimum = c.minimum;
        graph.maximum = c.maximum;
        graph.markers = {1.0f};
        CTraceInfo info;
        graph.AddTrace(info);
        // Two samples are added so that a missing polyline can only come from the axis, not from
        // too short a history.
        graph.Add({1.0f});
        graph.Add({2.0f});
        const monitoring::DisplayList list = Draw(graph);
        EXPECT_TRUE(ItemsOf<monitoring::DisplayPolyline>(list).empty()) << c.maximum;
        EXPECT_FALSE(HasText(list, "1.00ms")) << c.maximum;
        // Axes, legend and border stay.
        EXPECT_TRUE(HasBorder(list));
        // Title, one legend entry, five axis labels and nine time labels. The nine are what the
        // time grid gives for 100 samples at 120 ms.
        EXPECT_EQ(ItemsOf<monitoring::DisplayText>(list).size(), 1u + 1u + 5u + 9u) << c.maximum;
    }
}

// The width of a sample is the plot's width over the steps between samples, rounded up: 300 / 99
// gives 4. Times the samples in a second, that is the width of a one-second division: 4 * 1000 /
// 120 = 33. Divisions that are too narrow double their seconds: 8 pixels become 16 after one
// doubling, 1 pixel after four.
TEST(GraphTest, TheTimeGridDoublesItsSecondsUntilADivisionIsWideEnough) {
    const struct {
        int history;
        ULONG period;
        int seconds;  // a division
        // Divisions of 33 pixels stand at 330, 297 and so on down to 66. The next would be at 33,
        // which is not above 35, so there are nine. At 425 pixels only the one at 330 is left.
        int lines;    // while x > 35, from 330
    } cases[] = {
        // 300 pixels over 99 steps: 4 a sample, 33 a second at 120 ms.
        {100, 120, 1, 9},
        // 1 pixel a sample: 1 a second, doubled to 16 pixels for 16 seconds.
        {500, 1000, 16, 19},
        // 2 pixels a sample at 250 ms: 8 a second, doubled once.
        {200, 250, 2, 19},
        // 34 pixels a sample at 80 ms: 425 a second.
        {10, 80, 1, 1},
    };
    for (const auto& c : cases) {
        CTestGraph graph;
        graph.SetHistorySize(c.history);
        graph.SetAcquisitionPeriod(c.period);
        std::vector<std::string> labels;
        // Centring is what tells the time labels from the other texts. ItemsOf returns copies, so
        // the loop does not depend on the temporary display list.
        for (const monitoring::DisplayText& text : ItemsOf<monitoring::DisplayText>(Draw(graph)))
            if (text.align == monitoring::TextAlign::Centre)
                labels.push_back(testing::Narrow(text.text));
        // The first label, at the right edge, carries the unit; those after it are bare seconds in
        // drawing order. Divisions of 16 seconds read 0 [s], 16, 32 and so on up to 288.
        std::vector<std::string> expected{"0 [s]"};
        for (int i = 1; i < c.lines; ++i) expected.push_back(std::to_string(i * c.seconds));
        EXPECT_EQ(labels, expected) << c.history;
    }
}

TEST(GraphTest, TracesRunFromTheRightAndPileUpAtTheLeftEdge) {
    CTestGraph graph;
    CTraceInfo info;
    graph.AddTrace(info);
    graph.SetHistorySize(200);  // 2 pixels a sample: 200 samples need 398 of 300
    // The values fall from 90 to 0 in tens and start over. The last index, 199, gives 90 - 9 * 10
    // = 0.
    for (int i = 0; i < 200; ++i) graph.Add({static_cast<float>(90 - i % 10 * 10)});
    const auto lines = ItemsOf<monitoring::DisplayPolyline>(Draw(graph));
    ASSERT_EQ(lines.size(), 1u);
    const std::vector<POINT>& p = lines[0].points;
    // Samples that no longer fit are not dropped: the polyline keeps a point for each of the 200.
    ASSERT_EQ(p.size(), 200u);
    EXPECT_EQ(p[0].x, kPlotRight - 1);
    EXPECT_EQ(p[0].y, kPlotBottom - 90 + 10 * 9);  // the newest is the 200th: 0
    EXPECT_EQ(p[1].x, kPlotRight - 3);
    // Point i lies at 329 - 2 * i. Point 149 comes to 31, still inside; point 150 would be at 29,
    // left of the plot, and is held at 30 together with the 49 after it.
    EXPECT_EQ(p[149].x, kPlotLeft + 1);
    for (size_t i = 150; i < p.size(); ++i) EXPECT_EQ(p[i].x, kPlotLeft) << i;
    EXPECT_EQ(lines[0].colour, DefaultTraceColour(0));
}

TEST(GraphTest, ValuesAreClippedAndOneThatIsNotANumberSitsAtTheBottom) {
    CTestGraph graph;
    CTraceInfo info;
    // The offset is added before the value is placed on the axis, so each sample here is plotted
    // one unit higher than it was added.
    info.offset = 1.0f;
    graph.AddTrace(info);
    graph.Add({std::numeric_limits<float>::infinity()});
    graph.Add({std::numeric_limits<float>::quiet_NaN()});
    graph.Add({1000.0f});
    graph.Add({-50.0f});
    graph.Add({49.0f});  // plotted at 50 with its offset
    const auto lines = ItemsOf<monitoring::DisplayPolyline>(Draw(graph));
    ASSERT_EQ(lines.size(), 1u);
    // The points run from the newest sample to the oldest, so index 0 is the 49 added last and
    // index 4 the infinity added first.
    const std::vector<POINT>& p = lines[0].points;
    EXPECT_EQ(p[0].y, kPlotBottom - 50);
    EXPECT_EQ(p[1].y, kPlotBottom);
    // The upper clip is 99 pixels, not 100: 1001 with its offset lands at y = 21, one below the
    // plot's top edge.
    EXPECT_EQ(p[2].y, kPlotBottom - 99);
    EXPECT_EQ(p[3].y, kPlotBottom);
    // Infinity goes to the bottom like a value that is not a number, while the large but finite
    // 1000 goes to the top.
    EXPECT_EQ(p[4].y, kPlotBottom);
}

TEST(GraphTest, AMarkerLiesAtItsValueWithItsLabel) {
    CTestGraph graph;
    graph.minimum = 1.0f;
    graph.maximum = 1.8f;
    graph.markers = {1.333f};
    const monitoring::DisplayList list = Draw(graph);
    // Without this flag a chart that drew no marker at all would pass, as the check in the loop
    // would not run.
    bool found = false;
    for (const monitoring::DisplayLine& line : ItemsOf<monitoring::DisplayLine>(list))
        if (line.colour == RGB(0, 0, 200)) {
            found = true;
            // 0.333 / 0.8 * 100 is 41.6, cut down to 41, so the line lies at y = 79.
            EXPECT_EQ(line.from.y, kPlotBottom - 41);  // 0.333 of 0.8 on 100 pixels
        }
    EXPECT_TRUE(found);
    // The label shows two decimals, so 1.333 reads as 1.33.
    EXPECT_TRUE(HasText(list, "1.33ms"));
}

// The labels left of the plot: the axis' and the markers', none overlapping another.
TEST(GraphTest, AMarkerLabelTakesThePlaceOfTheAxisLabelsItWouldCover) {
    // A case without a plotHeight uses the full 100 pixels.
    struct Case {
        std::vector<float> markers;
        size_t axisLabels;    // of five
        size_t markerLabels;  // of the markers
        LONG plotHeight = 100;
    };
    // On 1.0 .. 1.8 over 100 pixels the axis labels lie 25 pixels apart; 1.333 lies 9 pixels
    // below the 1.4 line, 1.3 just between two lines, 1.8 on the top one. A lower plot keeps
    // every second axis label (30 pixels), the ends (15), the top alone (8); of two markers 4
    // pixels apart only the first has its label.
    const Case cases[] = {{{1.333f}, 4, 1},        {{1.3f}, 5, 1},       {{1.8f}, 4, 1},
                          {{1.333f, 1.8f}, 3, 2},  {{}, 3, 0, 30},       {{}, 2, 0, 15},
                          {{}, 1, 0, 8},           {{1.3f, 1.333f}, 4, 1}};
    for (const Case& c : cases) {
        CTestGraph graph;
        graph.minimum = 1.0f;
        graph.maximum = 1.8f;
        graph.markers = c.markers;
        RECT rect = kRect;
        // The margins are fixed, so taking the difference off the bottom makes the plot exactly as
        // high as the case asks: for 30 pixels the rectangle ends at 147 - 70 = 77.
        rect.bottom -= 100 - c.plotHeight;
        const monitoring::DisplayList list = Draw(graph, rect);
        std::vector<monitoring::DisplayText> column;
        size_t axis = 0;
        for (const monitoring::DisplayText& text : ItemsOf<monitoring::DisplayText>(list)) {
            // Texts ending at or before the plot's left edge form the label column. Title, legend
            // and time labels reach further right and are left out.
            if (text.rect.right > kPlotLeft) continue;
            column.push_back(text);
            // Within the column only the colour tells a marker's label from one of the axis.
            if (text.colour != RGB(0, 0, 200)) ++axis;
        }
        EXPECT_EQ(axis, c.axisLabels) << c.markers.size() << " markers, " << c.plotHeight;
        EXPECT_EQ(column.size(), c.axisLabels + c.markerLabels)
            << c.markers.size() << " markers, " << c.plotHeight;
        // Two labels are apart when their tops differ by 10 pixels or more. All pairs are
        // compared, so the order of drawing does not matter.
        for (size_t a = 0; a < column.size(); ++a)
            for (size_t b = a + 1; b < column.size(); ++b)
                EXPECT_GE(std::abs(column[a].rect.top - column[b].rect.top), 10)
                    << Narrow(column[a].text) << " over " << Narrow(column[b].text);
    }
}

TEST(GraphTest, AnOverloadMarksItsSampleAndFlashesTheKeysFrameUntilCleared) {
    CTestGraph graph;
    CTraceInfo info;
    for (int i = 0; i < 3; ++i) graph.AddTrace(info);
    graph.Add({1, 2, 3});
    // The second argument is the index of the trace that overloaded with this sample. The sample
    // before had none, so just one mark is expected.
    graph.Add({1, 2, 3}, 2);
    const COLORREF colour = DefaultTraceColour(2);
    // Counts fills of one colour that reach the last two pixels of the rectangle, y = 145 and
    // below, where the legend's keys lie. Fills further up do not count.
    const auto fills = [&](const monitoring::DisplayList& list, COLORREF c) {
        int n = 0;
        for (const monitoring::DisplayFill& fill : ItemsOf<monitoring::DisplayFill>(list))
            if (fill.colour == c && fill.rect.bottom >= kRect.bottom - 2) ++n;
        return n;
    };
    // The flash changes from one draw to the next, so two draws in a row show both of its phases
    // with no time passing.
    const monitoring::DisplayList first = Draw(graph);
    const monitoring::DisplayList second = Draw(graph);
    // The key never goes; a black frame flashes round it.
    EXPECT_GE(fills(first, colour), 1);
    EXPECT_EQ(fills(first, colour), fills(second, colour));
    EXPECT_NE(fills(first, RGB(0, 0, 0)), fills(second, RGB(0, 0, 0)));
    // The mark is a vertical line in the trace's colour at the newest sample, x = 329. It ends at
    // y = 19, one pixel above the plot's top.
    int marks = 0;
    for (const monitoring::DisplayLine& line : ItemsOf<monitoring::DisplayLine>(first))
        if (line.colour == colour && line.from.x == kPlotRight - 1 && line.to.y == 19) ++marks;
    EXPECT_EQ(marks, 1);
    graph.ClearOverloads();
    // Once cleared, two further draws agree in their black fills: the frame has stopped flashing.
    EXPECT_EQ(fills(Draw(graph), RGB(0, 0, 0)), fills(Draw(graph), RGB(0, 0, 0)));
}

TEST(GraphTest, AValueOffTheAxisIsMarkedAsOffItAndPairsOfOneColourAreToldApart) {
    // Marking values off the axis is up to the graph class, so this one switches it on for the
    // test.
    struct COffAxisGraph final : CTestGraph {
        bool MarksOffAxis() override { return true; }
    } graph;
    CTraceInfo info;
    info.name = u"min";
    graph.AddTrace(info);
    info.useDefaultColor = false;  // the maximum keeps the minimum's colour
    info.name = u"max";
    graph.AddTrace(info);
    // The second trace is above an axis that ends at 100 in both samples; the first stays on it.
    // The pointers expected below therefore belong to the second.
    graph.Add({50, 150});
    graph.Add({40, 390});
    const monitoring::DisplayList list = Draw(graph);
    const auto polygons = ItemsOf<monitoring::DisplayPolygon>(list);
    ASSERT_FALSE(polygons.empty());
    // Point 1 is the tip and point 0 a corner of the base; y grows downwards, so a larger y for
    // the base means the shape points up.
    for (const monitoring::DisplayPolygon& p : polygons) {
        // At the plot's top edge, pointing up.
        EXPECT_EQ(p.points[1].y, 20);
        EXPECT_GT(p.points[0].y, p.points[1].y);
    }
    // The legend gives the value as it was added, 390.00, not the height it was clipped to,
    // followed by a sign that it is off the axis.
    EXPECT_TRUE(HasText(list, "max: 390.00 *")) << ::testing::PrintToString(TextsOf(list));
    const auto lines = ItemsOf<monitoring::DisplayPolyline>(list);
    ASSERT_EQ(lines.size(), 2u);
    // Both descriptors carry one colour, so the difference between the two lines is made while
    // drawing.
    EXPECT_NE(lines[0].colour, lines[1].colour);
}

TEST(GraphTest, ATooSmallRectangleDrawsNothing) {
    CTestGraph graph;
    // Too narrow in this call and too low in the next: either alone is enough to leave out
    // everything, the title included.
    EXPECT_TRUE(Draw(graph, RECT{0, 0, 29, 100}).items.empty());
    EXPECT_TRUE(Draw(graph, RECT{0, 0, 100, 14}).items.empty());
}

// A container of test graphs.
class CTestContainer final : public CVNGraphContainerWnd {
public:
    // Only the number of graphs is kept here; the graphs themselves are made in Initialize.
    CTestContainer(monitoring::CWindowSlot* slot, std::unique_ptr<IReaderPace> pace, int graphs)
        : CVNGraphContainerWnd(u"Test Charts", slot, std::move(pace)), graphs_(graphs) {}
    // The graphs are added before the base's Initialize, which then runs on a filled container.
    // Each has one trace, the one whose latch the double-click test looks at.
    HRESULT Initialize() override {
        for (int i = 0; i < graphs_; ++i) {
            auto graph = std::make_unique<CTestGraph>();
            CTraceInfo info;
            graph->AddTrace(info);
            // The container owns the graph from here on; tests reach it through Graph(i).
            AddGraph(std::move(graph));
        }
        return CVNGraphContainerWnd::Initialize();
    }

protected:
    // The last level of the path that the fixture's Key() opens. The two must agree, or stored
    // values would not reach the window.
    std::u16string GetRegistryKey() const override { return u"TestCharts"; }

private:
    const int graphs_;
};

// Runs container windows over recorded views, a temporary registry and a pace stepped by hand. The
// view factory is global, so SetUp puts the recording one in place and TearDown restores the one
// before it. A window is ended by the test with Destroy, while the fixture's members, which it
// still uses, are alive.
class GraphContainerTest : public ::testing::Test {
protected:
    void SetUp() override { previous_ = monitoring::SetWindowViewFactory(&views_); }
    void TearDown() override { monitoring::SetWindowViewFactory(previous_); }
    CTestContainer* Open(int graphs = 2) {
        // The window owns only the CPaceRef. The pace behind it belongs to the fixture, so it can
        // still be asked about after the window has ended.
        auto* window = new CTestContainer(nullptr, std::make_unique<CPaceRef>(pace_), graphs);
        EXPECT_TRUE(window->Open(nullptr));
        EXPECT_TRUE(window->SetUp());
        // Returns once the reader waits for its first step, so no read is under way when the test
        // starts to change things.
        pace_.AwaitReader();
        return window;
    }
    platform::RegistryKey Key() {
        auto key =
            platform::RegistryKey::CurrentUser().Create(u"Software\\Corvane\\Tarn\\TestCharts");
        // A member of a local is not moved implicitly on return, so the open key is moved out of
        // the result by hand.
        return std::move(key.value);
    }

    // Declared first, so it is set up before the other members and goes after them.
    platform::testing::TempRegistry registry_;
    CRecordingViews views_;
    monitoring::IWindowViewFactory* previous_ = nullptr;
    CSteppedPace pace_;
};

TEST_F(GraphContainerTest, GraphsStackUnderTheHeaderAndVanishWhenTooLow) {
    CTestContainer* window = Open(2);
    // h = (300 - 20 - 46) / 2 = 117.
    EXPECT_EQ(window->GraphRect(0, SIZE{400, 300}).top, 40);
    // Each graph starts 127 pixels below the one before it: its height of 117 and a gap of 10.
    EXPECT_EQ(window->GraphRect(1, SIZE{400, 300}).top, 40 + 127);
    EXPECT_EQ(window->GraphRect(1, SIZE{400, 300}).bottom, 40 + 127 + 117);
    EXPECT_EQ(window->GraphRect(1, SIZE{400, 300}).right, 390);
    monitoring::DisplayList low;
    // At 66 pixels the same formula gives (66 - 20 - 46) / 2 = 0. With no height left neither
    // graph is drawn, and only the header's two captions remain.
    window->Paint(low, SIZE{400, 66});
    EXPECT_EQ(TextsOf(low), (std::vector<std::string>{"Refresh Rate", "History Size"}));
    window->Destroy();
}

TEST_F(GraphContainerTest, EitherSliderSetsBothPeriodsToTheRefreshSlider) {
    CTestContainer* window = Open();
    window->OnSlider(CTarnHistoryWnd::kRefreshSlider, 300);
    EXPECT_EQ(window->RefreshRate(), 300);
    EXPECT_EQ(window->AcquisitionRate(), 300);
    EXPECT_EQ(views_.record.repaintPeriod, 300);
    // Moving the history slider leaves the periods at the 300 set before and passes the new length
    // on to the graphs.
    window->OnSlider(CTarnHistoryWnd::kHistorySlider, 50);
    EXPECT_EQ(window->HistorySize(), 50);
    EXPECT_EQ(window->AcquisitionRate(), 300);
    EXPECT_EQ(window->Graph(0)->HistorySize(), 50);
    // The reader was already in a wait it began before the slider moved. It has to be let through
    // once before it can ask for the new period.
    ASSERT_TRUE(pace_.Step());
    EXPECT_EQ(pace_.LastPeriod(), std::chrono::milliseconds(300));
    window->Destroy();
}

TEST_F(GraphContainerTest, ADoubleClickClearsTheLatchOfTheGraphUnderIt) {
    CTestContainer* window = Open(2);
    monitoring::DisplayList out;
    // The double click below brings a point but no client size; this paint is where the window is
    // given one, 400 by 300.
    window->Paint(out, SIZE{400, 300});
    for (size_t i = 0; i < 2; ++i) {
        // The cast holds because Initialize adds nothing but CTestGraph.
        auto* graph = static_cast<CTestGraph*>(window->Graph(i));
        graph->Add({1.0f}, 0);
    }
    // y = 172 is 5 pixels into the second graph, which starts at 167. Only that graph's latch may
    // go; the first must stay latched.
    window->OnLeftDoubleClickAt(POINT{100, 40 + 127 + 5});
    EXPECT_TRUE(window->Graph(0)->Trace(0).overloadLatched);
    EXPECT_FALSE(window->Graph(1)->Trace(0).overloadLatched);
    window->Destroy();
}

TEST_F(GraphContainerTest, StoredValuesAreKeptToTheSlidersAndAnEmptyRectangleIgnored) {
    // The members with an underscore are the values expected in force. In the second case
    // 0xFFFFFFFF and 4000000000 have their top bit set and read as negative (-1 for the first), so
    // they end at the lower limit of 80, while 100000 ends at the upper limit of 500.
    const struct {
        DWORD history, refresh, acquisition;
        int history_, refresh_, acquisition_;
    } cases[] = {
        {0, 0, 0, 10, 80, 80},
        {100000, 0xFFFFFFFF, 4000000000u, 500, 80, 80},
        {250, 500, 700, 250, 500, 700},
    };
    for (const auto& c : cases) {
        {
            // The key is closed at the end of this block, before the window opens.
            platform::RegistryKey key = Key();
            key.SetDword(u"HistorySize", c.history);
            key.SetDword(u"RefreshRate", c.refresh);
            key.SetDword(u"AcquisitionRate", c.acquisition);
            key.SetDword(u"Left", 50);
            // Left and right are both 50: a rectangle without width. The placement expected below
            // is therefore the default, whose right side is 300.
            key.SetDword(u"Right", 50);
            key.SetDword(u"Top", 10);
            key.SetDword(u"Bottom", 400);
        }
        CTestContainer* window = Open();
        EXPECT_EQ(window->HistorySize(), c.history_);
        EXPECT_EQ(window->RefreshRate(), c.refresh_);
        EXPECT_EQ(window->AcquisitionRate(), c.acquisition_);
        EXPECT_EQ(views_.record.args.placement.right, 300);
        EXPECT_EQ(views_.record.args.title, u"Test Charts");
        // The time grid of a graph ends whatever the stored values were.
        monitoring::DisplayList out;
        window->Paint(out, SIZE{400, 300});
        EXPECT_FALSE(out.items.empty());
        window->Destroy();
    }
    // The seven values written back, no transparency.
    platform::RegistryKey key = Key();
    EXPECT_TRUE(key.QueryDword(u"HistorySize"));
    // The test never sets this value, so finding it here could only mean that the window had
    // written it.
    EXPECT_FALSE(key.QueryDword(u"Transparency"));
}

}  // namespace
}  // namespace tarn::ui::windows::graph_test
