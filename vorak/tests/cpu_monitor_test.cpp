// The processor monitor over recorded busy stretches: the load of each interval, the peak the
// host reads, the ring's wrap, and the timer that drives it.

#include "vorak/cpu_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtx/console.h"
#include "platform/rtx/timer.h"
#include "vncommon/vnal/vnal_working_thread.h"

namespace vorak {
namespace {

using namespace std::chrono_literals;

constexpr ULONGLONG kMs = 1'000'000;  // stamps are nanoseconds
constexpr LONG kInterval = 250;

class CpuMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = platform::rtx::SetConsoleSink(
            [this](std::string_view text) { console_ += std::string(text); });
        ASSERT_EQ(monitor_.Init(kInterval), S_OK);
        ASSERT_EQ(monitor_.Start(), S_OK);
        ASSERT_GT(monitor_.ProcessorCount(), 0u);
    }
    void TearDown() override {
        monitor_.Stop();
        platform::rtx::SetConsoleSink(previous_);
    }

    // Busy stretches of processor 0 given as (start, length) in ms from a base.
    static void Busy(DWORD processor, std::initializer_list<std::pair<double, double>> stretches) {
        constexpr ULONGLONG kBase = 1'000'000'000;
        for (const auto& [start, length] : stretches) {
            const auto begin = kBase + static_cast<ULONGLONG>(start * kMs);
            PerfMeasure().RecordBusy(processor, begin,
                                     begin + static_cast<ULONGLONG>(length * kMs));
        }
    }
    float Load(DWORD processor, DWORD reader = 0) {
        float load = -1.0f;
        DWORD second = 0xFFFF;
        EXPECT_EQ(monitor_.GetLoad(processor, &load, &second, reader), S_OK);
        EXPECT_EQ(second, 0u);
        return load;
    }

    std::string console_;
    platform::rtx::ConsoleSink previous_;
    CPUMonitor monitor_{CPUMonitor::Ticks::Manual};
};

TEST_F(CpuMonitorTest, LoadIsTheBusyShareOfTheInterval) {
    // Four stamps per clock tick of 100 us over 250 ms.
    EXPECT_EQ(monitor_.RingSize(), 10000u);
    EXPECT_EQ(monitor_.FlushInterval(), kInterval);
    EXPECT_NE(console_.find("Monitor: PerfCyclesPerSecond = 1000000000, PlatformConfig = 0, "
                            "RtssProcessorNumberP0 = "),
              std::string::npos);
    EXPECT_NE(console_.find("Monitor: m_lFlushInterval = 250\nCPUMonitor started\n"),
              std::string::npos);

    struct Case {
        const char* name;
        std::function<void()> record;
        float load;
    };
    const Case cases[] = {
        {"idle", [] {}, 0.0f},
        {"wrap-around",
         [&] {
             // From the ring's start up to two pairs before its end, consumed by a tick of its
             // own...
             for (DWORD i = 0; i < monitor_.RingSize() / 2 - 2; ++i) {
                 PerfMeasure().RecordBusy(0, 0, 0);
             }
             monitor_.OnTimer();
             ASSERT_EQ(Load(0), 0.0f);
             // ...then stretches on both sides of it.
             Busy(0, {{0, 25}, {30, 25}, {60, 25}, {90, 25}, {120, 25}});
         },
         0.5f},
        {"half busy",
         [] {
             for (int i = 0; i < 10; ++i) Busy(0, {{i * 25.0, 12.5}});
         },
         0.5f},
        {"fully busy",
         [] {
             Busy(0, {{0, 250}});
         },
         1.0f},
        {"empty and backward stamps are skipped",
         [] {
             PerfMeasure().RecordBusy(0, 0, 50 * kMs);
             PerfMeasure().RecordBusy(0, 50 * kMs, 0);
             PerfMeasure().RecordBusy(0, 100 * kMs, 90 * kMs);
             Busy(0, {{10, 62.5}});
         },
         0.25f},
        {"idle again", [] {}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.record();
        monitor_.OnTimer();
        EXPECT_FLOAT_EQ(Load(0), c.load);
    }
}

TEST_F(CpuMonitorTest, EachReadGetsThePeakSinceThePreviousRead) {
    Busy(0, {{0, 125}});
    monitor_.OnTimer();
    EXPECT_FLOAT_EQ(Load(0), 0.5f);
    // No tick in between: the same peak.
    EXPECT_FLOAT_EQ(Load(0), 0.5f);

    // The next tick starts afresh, and later ticks only raise the peak.
    Busy(0, {{0, 62.5}});
    monitor_.OnTimer();
    Busy(0, {{0, 187.5}});
    monitor_.OnTimer();
    monitor_.OnTimer();
    EXPECT_FLOAT_EQ(Load(0), 0.75f);
    monitor_.OnTimer();
    EXPECT_FLOAT_EQ(Load(0), 0.0f);

    // Processors are measured apart.
    const DWORD last = monitor_.ProcessorCount() - 1;
    if (last != 0) {
        Busy(last, {{0, 250}});
        monitor_.OnTimer();
        EXPECT_FLOAT_EQ(Load(last), 1.0f);
        EXPECT_FLOAT_EQ(Load(0), 0.0f);
    }
}

// A reader's read starts only its own peak afresh: the others still get theirs.
TEST_F(CpuMonitorTest, EachReaderKeepsItsOwnPeak) {
    Busy(0, {{0, 187.5}});
    monitor_.OnTimer();
    EXPECT_FLOAT_EQ(Load(0, 0), 0.75f);
    Busy(0, {{0, 62.5}});
    monitor_.OnTimer();
    EXPECT_FLOAT_EQ(Load(0, 0), 0.25f);
    EXPECT_FLOAT_EQ(Load(0, 1), 0.75f) << "the other reader's read took this reader's peak";
    EXPECT_FLOAT_EQ(Load(0, 3), 0.75f);
    monitor_.OnTimer();
    EXPECT_FLOAT_EQ(Load(0, 1), 0.0f);
    EXPECT_FLOAT_EQ(Load(0, 3), 0.0f);

    float load = -1.0f;
    DWORD second = 7;
    EXPECT_EQ(monitor_.GetLoad(0, &load, &second, CPUMonitor::kLoadReaders), E_INVALIDARG);
    EXPECT_EQ(load, -1.0f);
    EXPECT_EQ(second, 7u);
}

// An overload one reader finds shows once to every reader.
TEST_F(CpuMonitorTest, EachReaderSeesEveryOverloadOnce) {
    EXPECT_FALSE(monitor_.TakeOverload(0, false));
    EXPECT_TRUE(monitor_.TakeOverload(0, true));
    EXPECT_FALSE(monitor_.TakeOverload(0, false));
    EXPECT_TRUE(monitor_.TakeOverload(2, false));
    EXPECT_FALSE(monitor_.TakeOverload(2, false));
    EXPECT_TRUE(monitor_.TakeOverload(1, false));
    EXPECT_TRUE(monitor_.TakeOverload(1, true));
    EXPECT_TRUE(monitor_.TakeOverload(0, false));
    EXPECT_TRUE(monitor_.TakeOverload(2, false));
    EXPECT_FALSE(monitor_.TakeOverload(CPUMonitor::kLoadReaders, true));
}

TEST_F(CpuMonitorTest, ProcessorsThatAreNotMeasuredAreRefused) {
    for (DWORD processor : {monitor_.ProcessorCount(), DWORD{CPUMonitor::kMaxProcessors},
                            DWORD{0x7FFFFFFF}, DWORD{0xFFFFFFFF}}) {
        float load = 7.0f;
        DWORD second = 7;
        EXPECT_EQ(monitor_.GetLoad(processor, &load, &second), E_INVALIDARG) << processor;
        EXPECT_EQ(load, 7.0f);
        EXPECT_EQ(second, 7u);
    }
    // Nor does a stretch of a processor that is not measured land anywhere.
    PerfMeasure().RecordBusy(monitor_.ProcessorCount(), 1, 250 * kMs);
    monitor_.OnTimer();
    for (DWORD p = 0; p < monitor_.ProcessorCount(); ++p) EXPECT_EQ(Load(p), 0.0f);
}

TEST_F(CpuMonitorTest, ThreadsRecordTheirWorkOnTheirProcessor) {
    {
        // Five milliseconds of this thread's processor time, however long they take.
        CPerfBusyStretch stretch;
        const ULONGLONG end = CPerfMeasure::ThreadTime() + 5 * kMs;
        while (CPerfMeasure::ThreadTime() < end) {
        }
    }
    monitor_.OnTimer();
    float total = 0.0f;
    for (DWORD p = 0; p < monitor_.ProcessorCount(); ++p) total += Load(p);
    EXPECT_GE(total, 5.0f / kInterval);

    // Once stopped, nothing is recorded and nothing breaks.
    monitor_.Stop();
    EXPECT_NE(console_.find("CPUMonitor stopped\n"), std::string::npos);
    EXPECT_EQ(PerfMeasure().CurrentProcessor(), -1);
    { CPerfBusyStretch stretch; }
    PerfMeasure().RecordBusy(0, 1, 2);
}

// A stretch counts the processor time its thread used, not the time that went by: a period
// that waits for a working thread or for its processor loads the processor only with its work.
TEST_F(CpuMonitorTest, AStretchIsTheProcessorTimeItsThreadUsed) {
    static std::atomic<ULONGLONG> now{1'000'000'000};
    static std::atomic<ULONGLONG> used{0};
    const PerfClocks previous = PerfMeasure().SetClocks(
        {[]() noexcept { return now.load(); }, []() noexcept { return used.load(); }});
    // Four periods of 60 ms, each working 25 ms of them: a share of 100 ms in 250.
    for (int period = 0; period < 4; ++period) {
        CPerfBusyStretch stretch;
        used += 25 * kMs;
        now += 60 * kMs;
    }
    // A clock that reads less at the end (a thread whose time cannot be read) adds nothing.
    {
        CPerfBusyStretch stretch;
        used -= 5 * kMs;
    }
    monitor_.OnTimer();
    PerfMeasure().SetClocks(previous);
    float total = 0.0f;
    for (DWORD p = 0; p < monitor_.ProcessorCount(); ++p) total += Load(p);
    EXPECT_FLOAT_EQ(total, 100.0f / kInterval);
}

// A tick that comes late shares what was used out over the time that passed: a load is never
// more than the threads used.
TEST_F(CpuMonitorTest, ALateTickSharesTheWorkOverTheTimeThatPassed) {
    static std::atomic<ULONGLONG> now{5'000'000'000};
    const PerfClocks previous =
        PerfMeasure().SetClocks({[]() noexcept { return now.load(); }, nullptr});
    monitor_.OnTimer();  // from the injected clock on
    Load(0);
    const struct {
        const char* name;
        double busy, passed;  // ms
        float load;
    } ticks[] = {
        {"on time", 125, 250, 0.5f},
        {"a whole interval late", 250, 500, 0.5f},
        {"four intervals late", 250, 1000, 0.25f},
        {"early (the interval is the least it shares over)", 100, 200, 0.4f},
    };
    for (const auto& tick : ticks) {
        SCOPED_TRACE(tick.name);
        Busy(0, {{0, tick.busy}});
        now += static_cast<ULONGLONG>(tick.passed * kMs);
        monitor_.OnTimer();
        EXPECT_FLOAT_EQ(Load(0), tick.load);
    }
    PerfMeasure().SetClocks(previous);
}

// A thread of the engine's loop counts all it used between its records, its waits' and wakes'
// cost with its work; so does a real-time timer's thread, the period's own among them, at each
// run of its routine. Neither counts what it used before the first record.
TEST_F(CpuMonitorTest, EngineAndTimerThreadsCountAllTheyUseBetweenRecords) {
    static std::atomic<ULONGLONG> now{1'000'000'000};
    static std::atomic<ULONGLONG> used{0};
    const PerfClocks previous = PerfMeasure().SetClocks(
        {[]() noexcept { return now.load(); }, []() noexcept { return used.load(); }});
    CPerfThreadMeter meter;
    used += 40 * kMs;
    meter.Record();
    for (int period = 0; period < 3; ++period) {
        used += 5 * kMs;  // the wait and the wake
        now += 60 * kMs;
        used += 20 * kMs;  // the work
        meter.Record();
    }

    // Three runs of a timer's routine, the first two using 10 ms each: the first only starts
    // its thread's count. The third run's start shows the second's record done.
    std::atomic<int> runs{0};
    auto timer = platform::rtx::Timer::Create(
        [&] {
            if (runs.load() < 2) used += 10 * kMs;
            ++runs;
        },
        0);
    ASSERT_NE(timer, nullptr);
    for (int run = 1; run <= 3; ++run) {
        ASSERT_TRUE(timer->SetRelative(0));
        for (int spin = 0; runs.load() < run && spin < 10'000; ++spin) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(runs.load(), run);
    }
    timer.reset();
    monitor_.OnTimer();
    PerfMeasure().SetClocks(previous);
    float total = 0.0f;
    for (DWORD p = 0; p < monitor_.ProcessorCount(); ++p) total += Load(p);
    EXPECT_FLOAT_EQ(total, 85.0f / kInterval);
}

// The network's sending thread is woken by the period as the timers are: its passes count all
// its thread used since the pass before, from its second pass on.
TEST_F(CpuMonitorTest, AWorkingThreadCountsAllItUsesBetweenItsPasses) {
    static std::atomic<ULONGLONG> used{0};
    const PerfClocks previous = PerfMeasure().SetClocks(
        {[]() noexcept -> ULONGLONG { return 1'000'000'000; },
         []() noexcept { return used.load(); }});
    class Sender : public CVNAL_WorkingThread {
    public:
        void OnProcess() override {
            if (passes.load() < 2) used += 10 * kMs;
            ++passes;
        }
        std::atomic<int> passes{0};
    } sender;
    ASSERT_TRUE(sender.Start(0));
    for (int pass = 1; pass <= 3; ++pass) {
        ASSERT_TRUE(sender.Signal());
        for (int spin = 0; sender.passes.load() < pass && spin < 10'000; ++spin) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(sender.passes.load(), pass);
    }
    ASSERT_TRUE(sender.StopThread());
    monitor_.OnTimer();
    PerfMeasure().SetClocks(previous);
    float total = 0.0f;
    for (DWORD p = 0; p < monitor_.ProcessorCount(); ++p) total += Load(p);
    EXPECT_FLOAT_EQ(total, 10.0f / kInterval);
}

TEST(CpuMonitorSetupTest, RefusesWhatCannotRun) {
    std::string console;
    auto previous = platform::rtx::SetConsoleSink(
        [&console](std::string_view text) { console += std::string(text); });
    CPUMonitor monitor(CPUMonitor::Ticks::Manual);
    EXPECT_EQ(monitor.Start(), E_FAIL);  // before Init
    EXPECT_EQ(monitor.Init(0), E_INVALIDARG);
    EXPECT_EQ(monitor.Init(-250), E_INVALIDARG);
    ASSERT_EQ(monitor.Init(kInterval), S_OK);
    ASSERT_EQ(monitor.Start(), S_OK);
    EXPECT_EQ(monitor.Start(), E_FAIL);

    // One measurement at a time.
    CPUMonitor second(CPUMonitor::Ticks::Manual);
    ASSERT_EQ(second.Init(kInterval), S_OK);
    EXPECT_EQ(second.Start(), E_FAIL);
    EXPECT_NE(console.find("Monitor: Error: RtStartPerfMeasure() failed.  GetLastError = 87\n"),
              std::string::npos);
    // Not started, it answers zero peaks.
    float load = -1.0f;
    DWORD word = 1;
    EXPECT_EQ(second.GetLoad(0, &load, &word), S_OK);
    EXPECT_EQ(load, 0.0f);
    monitor.Stop();
    platform::rtx::SetConsoleSink(previous);
}

TEST(CpuMonitorTimerTest, TheTimerTicksEveryInterval) {
    std::string console;
    auto previous = platform::rtx::SetConsoleSink(
        [&console](std::string_view text) { console += std::string(text); });
    {
        CPUMonitor monitor;
        ASSERT_EQ(monitor.Init(20), S_OK);
        EXPECT_EQ(monitor.RingSize(), 800u);
        ASSERT_EQ(monitor.Start(), S_OK);
        // Busy for half of one interval.
        PerfMeasure().RecordBusy(0, 5 * kMs, 15 * kMs);
        float load = 0.0f;
        DWORD second = 0;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (load == 0.0f && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
            ASSERT_EQ(monitor.GetLoad(0, &load, &second), S_OK);
        }
        // Half of the interval, or less when the tick came late: never more than was used.
        EXPECT_GT(load, 0.0f);
        EXPECT_LE(load, 0.5f);
    }
    EXPECT_NE(console.find("Monitor: m_lFlushInterval = 20\nCPUMonitor started\n"),
              std::string::npos);
    EXPECT_NE(console.find("CPUMonitor stopped\n"), std::string::npos);
    EXPECT_FALSE(PerfMeasure().IsRunning());
    platform::rtx::SetConsoleSink(previous);
}

}  // namespace
}  // namespace vorak
