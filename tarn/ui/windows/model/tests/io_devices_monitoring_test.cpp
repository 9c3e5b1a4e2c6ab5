// "Tessel Ravenna Monitoring" over a source the test sets: the axis ranges of the engine's
// period, the PTP statistics, the sinks' lost packets, failing and slow answers.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tarn/ui/windows/model/io_devices_monitoring.h"
#include "tarn/ui/windows/model/tests/graph_fixture.h"
#include "tarn/ui/windows/model/tests/history_fixture.h"

namespace tarn::ui::windows::io_devices_monitoring_test {
namespace {

using testing::HasText;
using testing::ItemsOf;
using testing::Narrow;

// What the source answers with. Times are in microseconds: 900 shows up as 0.900[ms] in a legend.
// The test changes these values between steps, when no query runs; held and waiting go under the
// mutex, because a held query runs beside the test.
struct Engine {
    bool monitoring = true;
    bool fail = false;
    monitoring::WordRange jitter{100, 900};
    monitoring::WordRange lastSource{250, 1250};
    ULONG ahead = 500;
    monitoring::WordRange tic{1300, 1370};
    monitoring::PTPRecord ptp;
    std::vector<monitoring::SinkLosses> losses;
    ULONG frameSize = 64;
    ULONG rateType = 1;
    // A held engine keeps the reader in its query until released.
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool waiting = false;
    int queries = 0;
};

class CTestSource final : public monitoring::IIODevicesMonitoringSource {
public:
    explicit CTestSource(Engine& engine) : e_(engine) {}
    bool Monitoring() override { return e_.monitoring; }
    std::optional<monitoring::WordRange> SinksJitter() override { return Answer(e_.jitter); }
    std::optional<monitoring::WordRange> LastSourceProcessedTime() override {
        return Answer(e_.lastSource);
    }
    std::optional<ULONG> SinksAheadTime() override { return Answer(e_.ahead); }
    std::optional<monitoring::WordRange> TICPeriod() override { return Answer(e_.tic); }
    std::optional<monitoring::PTPRecord> PTPStats() override { return Answer(e_.ptp); }
    std::optional<std::vector<monitoring::SinkLosses>> SinksLosses() override {
        return Answer(e_.losses);
    }
    std::optional<ULONG> FrameSize() override { return Answer(e_.frameSize); }
    std::optional<ULONG> SamplingRateType() override { return Answer(e_.rateType); }

private:
    // Every query but Monitoring ends here. It counts itself, says that it is waiting and stays in
    // wait while the engine is held. If the engine is not held, wait returns without giving up the
    // mutex, so another thread sees waiting as true only while a query is really held.
    template <class T>
    std::optional<T> Answer(const T& value) {
        std::unique_lock lock(e_.mutex);
        ++e_.queries;
        e_.waiting = true;
        e_.changed.notify_all();
        e_.changed.wait(lock, [this] { return !e_.held; });
        e_.waiting = false;
        if (e_.fail) return std::nullopt;
        return value;
    }
    Engine& e_;
};

constexpr SIZE kClient{1400, 800};

// The marker is the period in milliseconds, frames over rate: 64 / 48000 is 1.3333 for type 1, and
// 96 / 44100 is 2.1769 for type 0. The TIC axis starts above zero and lies close round the marker,
// the timing axis starts at 0. If either answer is missing all three are 0, an axis without a
// span.
TEST(IODevicesRangeTest, TheTICAndTimingAxesFollowTheEnginesPeriod) {
    const struct {
        std::optional<ULONG> frames, type;
        bool tic;
        float minimum, maximum, marker;
    } cases[] = {
        {64, 1, true, 1.0f, 1.8f, 1.3333f},  {48, 1, true, 0.6f, 1.4f, 1.0f},
        {64, 3, true, 0.5f, 0.9f, 0.6667f},  {64, 1, false, 0.0f, 1.6f, 1.3333f},
        {96, 0, false, 0.0f, 3.2f, 2.1769f}, {256, 7, true, 0.5f, 0.9f, 0.6667f},
        {64, 42, true, 1.0f, 1.8f, 1.3333f},  // an unknown type: 48000 Hz, factor 8
        {std::nullopt, 1, true, 0, 0, 0},    {64, std::nullopt, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const PeriodRange range = TimingRange(c.frames, c.type, c.tic);
        const std::string label =
            std::to_string(c.frames.value_or(0)) + "@" + std::to_string(c.type.value_or(99));
        if (c.type == 42u) {
            EXPECT_NEAR(range.marker, c.marker, 1e-3) << label;
            continue;
        }
        EXPECT_NEAR(range.minimum, c.minimum, 1e-4) << label;
        EXPECT_NEAR(range.maximum, c.maximum, 1e-4) << label;
        EXPECT_NEAR(range.marker, c.marker, 1e-3) << label;
    }
}

class IODevicesMonitoringTest : public testing::ChartWindowTest<CIODevicesMonitoringWnd> {
protected:
    CIODevicesMonitoringWnd& Open() {
        // The source keeps a reference to engine_, so a test can set it up before Open and go on
        // changing it between steps.
        return ChartWindowTest::Open(std::make_unique<CTestSource>(engine_));
    }
    monitoring::DisplayList DrawGraph(size_t index) {
        return ChartWindowTest::DrawGraph(index, kClient);
    }

    Engine engine_;
};

TEST_F(IODevicesMonitoringTest, FiveGraphsWithTheirTraces) {
    Open();
    EXPECT_EQ(Narrow(views_.record.args.title), "Tessel Ravenna Monitoring");
    ASSERT_EQ(window_->GraphCount(), 5u);
    const char* titles[] = {"Sinks Jitter", "Last Source Processed Time and Sink Ahead Time",
                            "TIC Period", "PTP Stats", "Sinks Losses"};
    const int traces[] = {2, 3, 2, 6, 4};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(Narrow(window_->Graph(i)->GetTitle()), titles[i]);
        EXPECT_EQ(window_->Graph(i)->TraceCount(), traces[i]);
    }
    // Traces that are the two ends of one range share a colour. In the PTP graph 1 and 2 are Sync,
    // 3 and 4 are Follow, so the default colours are counted by pair and not by trace.
    CVNGraphWnd& timing = *window_->Graph(1);
    EXPECT_EQ(timing.Trace(1).color, timing.Trace(0).color);
    EXPECT_EQ(timing.Trace(2).color, DefaultTraceColour(2));
    CVNGraphWnd& ptp = *window_->Graph(3);
    EXPECT_EQ(ptp.Trace(2).color, DefaultTraceColour(1));
    EXPECT_EQ(ptp.Trace(3).color, DefaultTraceColour(2));
    EXPECT_EQ(ptp.Trace(4).color, DefaultTraceColour(2));
    EXPECT_EQ(ptp.Trace(5).color, RGB(0, 0, 200));
    // Nothing is asked of the engine before the reader runs.
    EXPECT_EQ(engine_.queries, 0);
}

TEST_F(IODevicesMonitoringTest, TheTICGraphSpansThePeriodWithItsMarker) {
    Open();
    // Two steps, as a trace needs two samples to become a line.
    ASSERT_TRUE(pace_.Step());
    ASSERT_TRUE(pace_.Step());
    const monitoring::DisplayList list = DrawGraph(2);
    EXPECT_TRUE(HasText(list, "1.8ms"));
    EXPECT_TRUE(HasText(list, "1.0ms"));
    EXPECT_TRUE(HasText(list, "1.33ms"));
    EXPECT_TRUE(HasText(list, "TIC_min: 1.300[ms]"));
    EXPECT_EQ(ItemsOf<monitoring::DisplayPolyline>(list).size(), 2u);
    EXPECT_TRUE(HasText(DrawGraph(0), "max: 0.900[ms]"));
    EXPECT_TRUE(HasText(DrawGraph(1), "Sinks Ahead Time: 0.500[ms]"));
}

TEST_F(IODevicesMonitoringTest, PTPWithoutStatisticsPlotsZerosAndDeltaTICAtOne) {
    engine_.ptp.ratio = 1.5f;
    engine_.ptp.words.fill(123456);
    // All ones in the first word mean that there are no statistics. The ratio and the other words
    // are filled to show that they are then not used.
    engine_.ptp.words[0] = 0xFFFFFFFFu;
    Open();
    ASSERT_TRUE(pace_.Step());
    ASSERT_TRUE(pace_.Step());
    const CTraceData newest = window_->Graph(3)->Newest();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(newest.value[i], 0.0f) << i;
    const monitoring::DisplayList list = DrawGraph(3);
    EXPECT_TRUE(HasText(list, "DeltaTIC: 0.000us"));
    EXPECT_TRUE(HasText(list, "Ratio (T2/T1): 0.00"));
    const RECT rect = window_->GraphRect(3, kClient);
    // The plot leaves 20 pixels above and 27 below within the graph's rectangle. On the axis of 0
    // to 2 DeltaTIC is drawn one up, so its 0 lies at half height while the other zeros lie on the
    // bottom.
    const LONG bottom = rect.bottom - 27;
    const LONG height = bottom - (rect.top + 20);
    for (const monitoring::DisplayPolyline& line : ItemsOf<monitoring::DisplayPolyline>(list)) {
        const LONG expected = line.colour == RGB(0, 0, 200) ? bottom - height / 2 : bottom;
        EXPECT_EQ(line.points[0].y, expected);
    }
}

TEST_F(IODevicesMonitoringTest, PTPStatisticsAreShownInSecondsAndMicroseconds) {
    engine_.ptp.ratio = 1.25f;
    // The 7s fill words the legend does not show. Words 0, 2, 3 and 5 are microseconds, 1500000
    // giving 1.500[s]; word 8 is signed and in thousandths of a microsecond, so -2500 stored as a
    // ULONG reads -2.500us.
    engine_.ptp.words = {1500000, 7, 2500000, 500000, 7, 750000, 7, 7, static_cast<ULONG>(-2500)};
    Open();
    ASSERT_TRUE(pace_.Step());
    const monitoring::DisplayList list = DrawGraph(3);
    // Beyond the fixed axis of 0 to 2 a value says so: an arrow after it (read here as '*')
    // and one on the plot's edge.
    for (const char* text : {"Ratio (T2/T1): 1.25", "Sync_min: 1.500[s]", "Sync_max: 2.500[s] *",
                             "Follow_min: 0.500[s]", "Follow_max: 0.750[s]",
                             "DeltaTIC: -2.500us *"})
        EXPECT_TRUE(HasText(list, text)) << text;
}

// Each kind of loss is summed over the sinks in the legend; a sample in which a sink lost one
// more marks its trace, and losses from before the first reading or a failed one mark nothing.
TEST_F(IODevicesMonitoringTest, SinksLossesAreCountedPerKindAndMarkedWhenTheyGrow) {
    // Each entry is a sink's number and its late, missing, out of order and duplicated counts.
    // Late adds up to 2 + 1 = 3, missing to 5 and duplicated to 3.
    engine_.losses = {{1, 2, 5, 0, 0}, {2, 1, 0, 0, 3}};
    Open();
    CVNGraphWnd& graph = *window_->Graph(4);
    ASSERT_TRUE(pace_.Step());
    const auto flags = [&graph] {
        const CTraceData newest = graph.Newest();
        return std::vector<int>(newest.overload.begin(), newest.overload.begin() + 4);
    };
    EXPECT_EQ(flags(), (std::vector<int>{0, 0, 0, 0}));
    monitoring::DisplayList list = DrawGraph(4);
    for (const char* text : {"late: 3", "missing: 5", "out of order: 0", "duplicated: 3"})
        EXPECT_TRUE(HasText(list, text)) << text;
    EXPECT_EQ(graph.GetMaximum(), 40.0f);
    EXPECT_TRUE(HasText(list, "40"));

    // The first sink is one late more, and a new sink comes with a packet missing.
    engine_.losses[0].late = 3;
    engine_.losses.push_back({7, 0, 1, 0, 0});
    // The late sum grows from 3 to 4 and the missing sum from 5 to 6. The new sink's packet counts
    // as growth although that sink has no earlier reading.
    ASSERT_TRUE(pace_.Step());
    EXPECT_EQ(flags(), (std::vector<int>{1, 1, 0, 0}));
    EXPECT_TRUE(graph.Trace(0).overloadLatched);
    EXPECT_FALSE(graph.Trace(3).overloadLatched);
    list = DrawGraph(4);
    EXPECT_TRUE(HasText(list, "late: 4"));
    EXPECT_TRUE(HasText(list, "missing: 6"));

    // A failed reading is all zero, and the next answer is weighed against the last one.
    engine_.fail = true;
    ASSERT_TRUE(pace_.Step());
    EXPECT_EQ(graph.Newest().value[1], 0.0f);
    engine_.fail = false;
    ASSERT_TRUE(pace_.Step());
    // The missing sum is back at 6, the same as in the last answer. Weighed against the zeros of
    // the failed reading it would be marked as growth.
    EXPECT_EQ(flags(), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(graph.Newest().value[1], 6.0f);
    // Sinks that go take their counts with them, and mark nothing.
    engine_.losses.resize(1);
    ASSERT_TRUE(pace_.Step());
    EXPECT_EQ(flags(), (std::vector<int>{0, 0, 0, 0}));
    // Late falls from 4 to 3 and duplicated from 3 to 0, and a falling sum is not marked.
    EXPECT_EQ(graph.Newest().value[0], 3.0f);
    EXPECT_EQ(graph.Newest().value[3], 0.0f);
}

TEST_F(IODevicesMonitoringTest, FailingQueriesGiveZerosAndNoMarker) {
    engine_.fail = true;
    Open();
    ASSERT_TRUE(pace_.Step());
    ASSERT_TRUE(pace_.Step());
    for (size_t g = 0; g < window_->GraphCount(); ++g) {
        const CTraceData newest = window_->Graph(g)->Newest();
        for (float v : newest.value) EXPECT_EQ(v, 0.0f) << g;
    }
    // No period: the TIC axis has no span, so neither traces nor the marker are drawn.
    const monitoring::DisplayList list = DrawGraph(2);
    EXPECT_TRUE(ItemsOf<monitoring::DisplayPolyline>(list).empty());
    for (const monitoring::DisplayLine& line : ItemsOf<monitoring::DisplayLine>(list))
        EXPECT_NE(line.colour, RGB(0, 0, 200));
    // The jitter graph's axis does not depend on the period, so its two traces are still drawn, at
    // zero.
    EXPECT_EQ(ItemsOf<monitoring::DisplayPolyline>(DrawGraph(0)).size(), 2u);
}

TEST_F(IODevicesMonitoringTest, WithoutMonitoringNoSampleIsTaken) {
    engine_.monitoring = false;
    Open();
    ASSERT_TRUE(pace_.Step());
    for (size_t g = 0; g < window_->GraphCount(); ++g)
        EXPECT_EQ(window_->Graph(g)->SampleCount(), 0u);
    // Monitoring is asked without being counted, so a count of 0 means that no other query was
    // made.
    EXPECT_EQ(engine_.queries, 0);
}

TEST_F(IODevicesMonitoringTest, AHeldEngineLeavesTheWindowPainting) {
    Open();
    {
        std::lock_guard lock(engine_.mutex);
        engine_.held = true;
    }
    // Step does not return while the reading is held, so it runs on a thread of its own. Until the
    // join no ASSERT may leave this test: destroying a thread that is still joinable ends the
    // program.
    std::thread step([this] { pace_.Step(); });
    {
        std::unique_lock lock(engine_.mutex);
        // Waits until the reader is surely inside a query; painting before that would prove
        // nothing.
        engine_.changed.wait(lock, [this] { return engine_.waiting; });
    }
    // The reader sits in a query; the view's thread still paints and takes the sliders.
    monitoring::DisplayList out;
    window_->Paint(out, kClient);
    EXPECT_TRUE(HasText(out, "TIC Period"));
    window_->OnSlider(CTarnHistoryWnd::kRefreshSlider, 200);
    EXPECT_EQ(window_->AcquisitionRate(), 200);
    {
        std::lock_guard lock(engine_.mutex);
        engine_.held = false;
        // The held query sleeps on changed and looks at held again only when it is woken.
        engine_.changed.notify_all();
    }
    step.join();
    // The held reading is finished and not dropped: it gives its one sample, and the join before
    // this makes sure that it is in.
    EXPECT_EQ(window_->Graph(3)->SampleCount(), 1u);
}

}  // namespace
}  // namespace tarn::ui::windows::io_devices_monitoring_test
