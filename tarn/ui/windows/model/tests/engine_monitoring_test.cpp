// "Tarn Monitoring" over a source the test sets: which graphs it holds, their traces, and what
// a sample shows.

#include <gtest/gtest.h>

#include <map>

#include "tarn/ui/windows/model/engine_monitoring.h"
#include "tarn/ui/windows/model/tests/graph_fixture.h"
#include "tarn/ui/windows/model/tests/history_fixture.h"

namespace tarn::ui::windows::engine_monitoring_test {
namespace {

using testing::CPaceRef;
using testing::HasText;
using testing::ItemsOf;
using testing::Narrow;

// What the manager answers, set by the test and read live by CTestSource. An empty optional means
// the manager has none of that kind. The vectors are indexed by core, worker or card position, and
// one that is too short makes the remaining reads answer nothing.
struct Engine {
    std::optional<ULONG> cores;
    std::vector<monitoring::CoreLoadReading> coreLoads;
    std::optional<ULONG> workers;
    std::vector<float> peaks;
    std::vector<LONG> cards;
    std::vector<monitoring::CoreLoadReading> cardLoads;
    std::vector<float> dmaLoads;
    std::map<monitoring::IntervalTimer, monitoring::IntervalRange> intervals;
    // Goes up at each peak read, also for a worker without an entry, so a test can tell whether
    // opening the window has already read the engine.
    int peakReads = 0;
};

class CTestSource final : public monitoring::IEngineMonitoringSource {
public:
    explicit CTestSource(Engine& engine) : e_(engine) {}
    std::optional<ULONG> TesselCoreCount() override { return e_.cores; }
    // A core past the end of coreLoads gives no answer, which is not the same as a load of 0. The
    // case with 20 cores sets no loads at all and relies on this.
    std::optional<monitoring::CoreLoadReading> TesselCoreLoad(ULONG core) override {
        if (core >= e_.coreLoads.size()) return std::nullopt;
        return e_.coreLoads[core];
    }
    std::optional<ULONG> HostInsertWorkerCount() override { return e_.workers; }
    std::optional<float> HostInsertPeakLoad(ULONG worker) override {
        ++e_.peakReads;
        if (worker >= e_.peaks.size()) return std::nullopt;
        return e_.peaks[worker];
    }
    std::vector<LONG> DspCardNumbers() override { return e_.cards; }
    // The index is the card's position in cards, not its serial number: with cards {1, 2}, card 1
    // reads cardLoads[0].
    std::optional<monitoring::CoreLoadReading> DspCardLoad(ULONG card) override {
        if (card >= e_.cardLoads.size()) return std::nullopt;
        return e_.cardLoads[card];
    }
    std::optional<float> DspCardDMALoad(ULONG card) override {
        if (card >= e_.dmaLoads.size()) return std::nullopt;
        return e_.dmaLoads[card];
    }
    // Each range is read once, as the timers restart at a reading.
    std::optional<monitoring::IntervalRange> ReadInterval(
        monitoring::IntervalTimer timer) override {
        auto found = e_.intervals.find(timer);
        if (found == e_.intervals.end()) return std::nullopt;
        // The range is copied out first because the erase invalidates the iterator. After that,
        // the same timer answers nothing until the test sets it again.
        const monitoring::IntervalRange range = found->second;
        e_.intervals.erase(found);
        return range;
    }

private:
    // A reference, so what a test writes into its Engine after Open is what the next reading gets.
    Engine& e_;
};

constexpr SIZE kClient{1400, 700};

class EngineMonitoringTest : public testing::ChartWindowTest<CTarnMonitoringWnd> {
protected:
    // Set cores, workers and cards in engine_ before calling this, because the graphs are chosen
    // while the window is set up. Loads, peaks and intervals may change later and show after the
    // next pace step.
    CTarnMonitoringWnd& Open() {
        return ChartWindowTest::Open(std::make_unique<CTestSource>(engine_));
    }
    std::vector<std::string> Titles() {
        std::vector<std::string> titles;
        for (size_t i = 0; i < window_->GraphCount(); ++i)
            titles.push_back(Narrow(window_->Graph(i)->GetTitle()));
        return titles;
    }
    monitoring::DisplayList DrawGraph(size_t index) {
        return ChartWindowTest::DrawGraph(index, kClient);
    }

    Engine engine_;
};

TEST_F(EngineMonitoringTest, WithoutASourceItIsNotSetUp) {
    // Built by hand because the fixture's Open expects SetUp to succeed. window_ stays null, so
    // TearDown does not touch this window and the test destroys it itself.
    auto* window = new CTarnMonitoringWnd(nullptr, nullptr, std::make_unique<CPaceRef>(pace_));
    ASSERT_TRUE(window->Open(nullptr));
    EXPECT_FALSE(window->SetUp());
    EXPECT_EQ(window->GraphCount(), 0u);
    window->Destroy();
}

TEST_F(EngineMonitoringTest, TheGraphsFollowWhatTheManagerHas) {
    const struct {
        std::optional<ULONG> cores, workers;
        std::vector<LONG> cards;
        std::vector<std::string> titles;
    } cases[] = {
        // First: the pace stops with the first window's end.
        {20, std::nullopt, {}, {"Tessel Load", "TimeCode Interrupt"}},
        {std::nullopt, std::nullopt, {}, {"TimeCode Interrupt"}},
        {std::nullopt,
         std::nullopt,
         {4711, 4712},
         {"TimeCode Interrupt", "Ondrel Load", "DMA Load"}},
        {4, 3, {}, {"Tessel Load", "VST Load", "TimeCode Interrupt"}},
    };
    for (const auto& c : cases) {
        // Clears what the last case set. Assigning in place keeps the object's address, which the
        // sources refer to.
        engine_ = Engine{};
        engine_.cores = c.cores;
        engine_.workers = c.workers;
        engine_.cards = c.cards;
        Open();
        EXPECT_EQ(Narrow(views_.record.args.title), "Tarn Monitoring");
        EXPECT_EQ(Titles(), c.titles);
        if (!c.cards.empty()) {
            // Without cores or workers the timer graph is graph 0, so the two card graphs are 1
            // and 2. Each has one trace a card, in the order of cards.
            for (size_t g : {1u, 2u}) {
                ASSERT_EQ(window_->Graph(g)->TraceCount(), 2);
                EXPECT_EQ(Narrow(window_->Graph(g)->Trace(0).name), "Ond SN:4711");
                EXPECT_EQ(Narrow(window_->Graph(g)->Trace(1).name), "Ond SN:4712");
            }
        }
        // With cores the Tessel graph comes first. Both such cases have at least 4 cores, so trace
        // 3 exists.
        if (c.cores) {
            EXPECT_EQ(Narrow(window_->Graph(0)->Trace(3).name), "Core3");
        }
        if (c.cores == 20u) {
            // An engine with more cores than a graph has traces shows the first 16.
            EXPECT_EQ(window_->Graph(0)->TraceCount(), kMaxTraces);
            // None of the cores answers a load here, and the step must still add one sample.
            ASSERT_TRUE(pace_.Step());
            EXPECT_EQ(window_->Graph(0)->SampleCount(), 1u);
        }
        window_->Destroy();
        // Cleared so that TearDown does not destroy the same window a second time.
        window_ = nullptr;
    }
}

TEST_F(EngineMonitoringTest, AnOverloadedCoreReadsAsOverloadedWithItsLastMeasuredLoad) {
    engine_.cores = 3;
    // A load is the sum of both numbers in percent: 0.6 + 0.1 gives 70 and 0.25 + 0.1 gives 35.
    // For the third core the 20 is a mark, and 0.4 + 0.1 gives 50.
    engine_.coreLoads = {{0.6, 0.1}, {0.25, 0.1}, {20.4, 0.1}};
    Open();
    // This step measures the 70% of core 0 that the overloaded sample has to repeat.
    ASSERT_TRUE(pace_.Step());
    // 10.0 marks an overload with a dropped period: it is not a load.
    engine_.coreLoads[0] = {10.0, 0.0};
    ASSERT_TRUE(pace_.Step());
    const CTraceData newest = window_->Graph(0)->Newest();
    EXPECT_FLOAT_EQ(newest.value[0], 70.0f);
    EXPECT_EQ(newest.overload[0], 1);
    EXPECT_FLOAT_EQ(newest.value[1], 35.0f);
    EXPECT_EQ(newest.overload[1], 0);
    // A PCI latency mark over a load: the load is what is under it.
    EXPECT_NEAR(newest.value[2], 50.0f, 0.001f);
    EXPECT_EQ(newest.overload[2], 0);
    EXPECT_TRUE(window_->Graph(0)->Trace(0).overloadLatched);

    const monitoring::DisplayList first = DrawGraph(0);
    // Drawn again with no new sample between, since the blink moves on with the drawing and two
    // draws show both phases.
    const monitoring::DisplayList second = DrawGraph(0);
    const COLORREF colour = DefaultTraceColour(0);
    int marks = 0;
    for (const monitoring::DisplayLine& line : ItemsOf<monitoring::DisplayLine>(first))
        if (line.colour == colour) ++marks;
    EXPECT_EQ(marks, 1);  // the overloaded sample's mark
    for (const monitoring::DisplayList* list : {&first, &second}) {
        EXPECT_TRUE(HasText(*list, "Core0: 70.00% overloaded"));
        EXPECT_TRUE(HasText(*list, "Core1: 35.00%"));
        // The key stays in both phases of the blink; a black frame flashes round it.
        int keys = 0;
        for (const monitoring::DisplayFill& fill : ItemsOf<monitoring::DisplayFill>(*list))
            if (fill.colour == colour) ++keys;
        EXPECT_EQ(keys, 1);
    }
    // Counts the black fills 11 high, which tells the flashing frame from other black fills. The
    // counts only have to differ, so the test does not depend on which phase comes first.
    const auto frames = [&](const monitoring::DisplayList& list) {
        int n = 0;
        for (const monitoring::DisplayFill& fill : ItemsOf<monitoring::DisplayFill>(list))
            if (fill.colour == RGB(0, 0, 0) && fill.rect.bottom - fill.rect.top == 11) ++n;
        return n;
    };
    EXPECT_NE(frames(first), frames(second));
}

TEST_F(EngineMonitoringTest, AWorkersPeakShowsInPercentAndIsReadOnTheReader) {
    engine_.workers = 1;
    engine_.peaks = {0.35f};
    Open();
    // Opening and setting up must not read a peak; the one read comes with the pace step.
    EXPECT_EQ(engine_.peakReads, 0);
    ASSERT_TRUE(pace_.Step());
    EXPECT_EQ(engine_.peakReads, 1);
    EXPECT_TRUE(HasText(DrawGraph(0), "Core0: 35.00%"));
}

TEST_F(EngineMonitoringTest, IntervalsShowInMillisecondsAndATimerWithoutOneShowsZero) {
    // Ranges are in microseconds and shown in milliseconds: 40010 becomes 40.01ms. The middle
    // interval is left unset on purpose and must read 0.00ms.
    engine_.intervals[monitoring::IntervalTimer::TimeCode] = {40000, 40010};
    engine_.intervals[monitoring::IntervalTimer::MidFramePhase] = {20000, 21500};
    Open();
    ASSERT_TRUE(pace_.Step());
    monitoring::DisplayList list = DrawGraph(0);
    EXPECT_TRUE(HasText(list, "TC Int. min: 40.00ms"));
    EXPECT_TRUE(HasText(list, "TC Int. max: 40.01ms"));
    EXPECT_TRUE(HasText(list, "TC Mid Int. min: 0.00ms"));
    EXPECT_TRUE(HasText(list, "TC Mid Int. max: 0.00ms"));
    EXPECT_TRUE(HasText(list, "TC Mid Int. Phase max: 21.50ms"));
    EXPECT_TRUE(HasText(list, "50ms"));
    EXPECT_TRUE(HasText(list, "20ms"));
    // Nothing since: every trace at 0, none at the reset minimum.
    ASSERT_TRUE(pace_.Step());
    list = DrawGraph(0);
    EXPECT_TRUE(HasText(list, "TC Int. min: 0.00ms"));
    // The largest 32-bit value, 4294967295, starts with these digits whether shown as it is or
    // divided by 1000.
    for (const std::string& text : testing::TextsOf(list))
        EXPECT_EQ(text.find("4294967"), std::string::npos) << text;
}

TEST_F(EngineMonitoringTest, CardsShowTheirLoadAndTheirDMAOverload) {
    engine_.cards = {1, 2};
    engine_.cardLoads = {{0.5, 0.0}};  // the second card answers nothing
    engine_.dmaLoads = {0.2f, 10.0f};
    Open();
    ASSERT_TRUE(pace_.Step());
    // With no cores or workers, graph 1 holds the card loads and graph 2 the DMA loads.
    const CTraceData load = window_->Graph(1)->Newest();
    EXPECT_FLOAT_EQ(load.value[0], 50.0f);
    EXPECT_FLOAT_EQ(load.value[1], 0.0f);
    const CTraceData dma = window_->Graph(2)->Newest();
    EXPECT_FLOAT_EQ(dma.value[0], 20.0f);
    EXPECT_EQ(dma.overload[0], 0);
    EXPECT_EQ(dma.overload[1], 1);
    // The overload mark is no load: the DMA keeps the last it measured (none yet: 0).
    EXPECT_FLOAT_EQ(dma.value[1], 0.0f);
    // The roles swap: card 0 is now overloaded and keeps its 20%, while card 1 gets its first
    // measured load, 30%.
    engine_.dmaLoads = {10.0f, 0.3f};
    ASSERT_TRUE(pace_.Step());
    const CTraceData later = window_->Graph(2)->Newest();
    EXPECT_FLOAT_EQ(later.value[0], 20.0f);
    EXPECT_EQ(later.overload[0], 1);
    EXPECT_FLOAT_EQ(later.value[1], 30.0f);
}

}  // namespace
}  // namespace tarn::ui::windows::engine_monitoring_test
