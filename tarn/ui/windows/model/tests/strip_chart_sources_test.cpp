// The network monitoring window over the host I/O devices manager and a fake engine that
// answers each command (and can hold its answers): the source's readings, the window's axis
// from the engine's period, failing and slow engines.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "iodevices/io_devices_manager.h"
#include "tarn/com/monitoring/engine_monitoring_sources.h"
#include "tarn/kernel/rtx/host_io_devices_manager.h"
#include "tarn/ui/windows/model/io_devices_monitoring.h"
#include "tarn/ui/windows/model/tests/graph_fixture.h"
#include "vncommon/channel/io_devices_layout.h"

namespace tarn::com {
namespace {

using namespace ::channel;
using monitoring::DisplayList;
using ui::windows::CIODevicesMonitoringWnd;
using ui::windows::CSteppedPace;
using ui::windows::testing::HasText;

// The engine: an answer per command and sub-code, all failing at once when asked, and held
// until released when asked.
class FakeEngine final : public iodevices::CIODevicesManagerBase {
public:
    // Loads one answer for each command and sub-code the tests rely on; a pair left out is refused
    // with E_NOTIMPL. The figures are chosen to be traceable in the assertions: 1300 and 1370 come
    // back as the TIC range, 900 as the sinks' ahead time.
    FakeEngine() {
        info_[0] = 1;  // one network node
        const BYTE mac[6] = {0x00, 0x1D, 0xC1, 0x0A, 0x0B, 0x0C};
        std::memcpy(info_ + 8, mac, sizeof mac);
        Words(CONDUVA_IOCONTROL_SAMPLING_RATE, kSamplingRateGet, {512, 1});  // 48 kHz
        Words(CONDUVA_IOCONTROL_SAMPLING_RATE, kSamplingRateFrameSize, {64});
        Words(CONDUVA_IOCONTROL_NODE, kNodeArrivalJitterRange, {120, 880});
        Words(CONDUVA_IOCONTROL_NODE, kNodeSendPassTimes, {200, 600});
        Words(CONDUVA_IOCONTROL_NODE, kNodeMinSinkMargin, {900});
        Words(CONDUVA_IOCONTROL_NODE, kNodeTICIntervals, {1300, 1370});
        PTPStatistics ptp{};
        ptp.value0 = 1.0f;
        // Read back through the source as 0xFFFFFFFF, since the reading's words are unsigned.
        ptp.words[0] = -1;  // no statistics yet
        ptp.words[8] = 250;
        Bytes(CONDUVA_IOCONTROL_NODE, kNodePTPStatistics, &ptp, sizeof ptp);
        SinkLossRecord losses{};
        losses.count = 2;
        losses.sinks = 2;
        // The two entries differ in every counter, so a total over both sinks can be told from
        // either sink alone: late is 2 + 1 and missing is 7 + 0.
        losses.entries[0] = SinkLossEntry{5, 2, 7, 0, 0};
        losses.entries[1] = SinkLossEntry{9, 1, 0, 3, 4};
        Bytes(CONDUVA_IOCONTROL_NODE, kNodeSinkLosses, &losses, sizeof losses);
    }
    void Words(DWORD code, BYTE subCode, std::vector<std::int32_t> words) {
        Bytes(code, subCode, words.data(), words.size() * sizeof(std::int32_t));
    }
    // The bytes are copied, so a caller may pass a local record. A second answer for the same pair
    // replaces the first.
    void Bytes(DWORD code, BYTE subCode, const void* data, std::size_t size) {
        const auto* bytes = static_cast<const BYTE*>(data);
        std::lock_guard lock(mutex_);
        answers_[{code, subCode}] = std::vector<BYTE>(bytes, bytes + size);
    }
    // Affects the I/O controls alone. GetDevicesInfo still succeeds, so a failing engine is one
    // whose node is present but whose readings fail.
    void Fail(bool fail) {
        std::lock_guard lock(mutex_);
        fail_ = fail;
    }
    void Hold(bool held) {
        std::lock_guard lock(mutex_);
        held_ = held;
        changed_.notify_all();
    }
    // Waits without a timeout, so Hold(true) must come first and the request must come from
    // another thread. A request that is already held satisfies the predicate at once, so its
    // notification cannot be missed.
    void AwaitHeldRequest() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return waiting_; });
    }

    HRESULT SendIODeviceIOControl(BYTE, BYTE, BYTE, DWORD code, BYTE subCode, const BYTE*, WORD,
                                  BYTE* output, WORD outputSize, DWORD) override {
        std::unique_lock lock(mutex_);
        // Set and announced before the wait, which is what wakes AwaitHeldRequest. The wait then
        // gives up the mutex, so the test thread can get in to call Hold(false).
        waiting_ = held_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
        waiting_ = false;
        // Checked after the hold, so a Fail(true) made while a request is held decides that
        // request too.
        if (fail_) return E_FAIL;
        auto found = answers_.find({code, subCode});
        if (found == answers_.end()) return E_NOTIMPL;
        // Copies no more than the caller's buffer takes. A shorter answer leaves the rest of the
        // buffer as it was, and a null buffer still gets S_OK.
        if (output != nullptr)
            std::memcpy(output, found->second.data(),
                        std::min<std::size_t>(found->second.size(), outputSize));
        return S_OK;
    }
    HRESULT OpenDeviceSharedMemory(BYTE, BYTE, void**, DWORD*) override { return E_NOTIMPL; }
    HRESULT CloseDeviceSharedMemory(void*) override { return E_NOTIMPL; }
    // Takes no lock: info_ is written only in the constructor. Neither Hold nor Fail reaches this
    // call.
    HRESULT GetDevicesInfo(BYTE (&record)[kIODevicesInfoRecordSize]) override {
        std::memcpy(record, info_, sizeof record);
        return S_OK;
    }
    HRESULT GetLiveInInfo(DWORD, BYTE*) override { return E_NOTIMPL; }
    HRESULT GetLiveOutInfo(DWORD, BYTE*) override { return E_NOTIMPL; }
    HRESULT GetMonitorInfo(DWORD, BYTE*) override { return E_NOTIMPL; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::pair<DWORD, BYTE>, std::vector<BYTE>> answers_;
    BYTE info_[kIODevicesInfoRecordSize] = {};
    bool fail_ = false;
    bool held_ = false;
    bool waiting_ = false;
};

// Puts the window over a real devices manager whose transport is the fake engine, so a test
// changes what is drawn by changing the engine's answers.
class StripChartSourcesTest
    : public ui::windows::testing::ChartWindowTest<CIODevicesMonitoringWnd> {
protected:
    void SetUp() override {
        ChartWindowTest::SetUp();
        ASSERT_EQ(devices_.SetTransport(&engine_), S_OK);
    }
    void TearDown() override {
        ChartWindowTest::TearDown();
        devices_.RemoveAllNodes();
    }
    CIODevicesMonitoringWnd& Open() {
        return ChartWindowTest::Open(std::make_unique<CIODevicesMonitoringSource>(&devices_));
    }
    DisplayList DrawGraph(size_t index) { return ChartWindowTest::DrawGraph(index, kClient); }

    static constexpr SIZE kClient{1400, 800};
    // Declared before devices_, so it is destroyed after it and the transport pointer given in
    // SetUp outlives the manager that received it.
    FakeEngine engine_;
    kernel::CHostIODevicesManager devices_;
};

TEST_F(StripChartSourcesTest, TheSourceReadsTheEnginesAnswers) {
    CIODevicesMonitoringSource source(&devices_);
    ASSERT_TRUE(source.Monitoring());
    EXPECT_EQ(source.FrameSize(), 64u);
    EXPECT_EQ(source.SamplingRateType(), 1u);
    const auto tic = source.TICPeriod();
    ASSERT_TRUE(tic);
    EXPECT_EQ(tic->minimum, 1300u);
    EXPECT_EQ(tic->maximum, 1370u);
    EXPECT_EQ(source.SinksAheadTime(), 900u);
    const auto ptp = source.PTPStats();
    ASSERT_TRUE(ptp);
    EXPECT_EQ(ptp->words[0], 0xFFFFFFFFu);
    const auto losses = source.SinksLosses();
    ASSERT_TRUE(losses);
    ASSERT_EQ(losses->size(), 2u);
    EXPECT_EQ((*losses)[1].handle, 9u);
    EXPECT_EQ((*losses)[1].late, 1u);
    EXPECT_EQ((*losses)[1].outOfOrder, 3u);
    EXPECT_EQ((*losses)[1].duplicated, 4u);
    // The same source answered these three calls a moment ago. Empty results now show that each
    // call asks the engine again and does not fall back on the last good value.
    engine_.Fail(true);
    EXPECT_FALSE(source.SinksLosses());
    EXPECT_FALSE(source.TICPeriod());
    EXPECT_FALSE(source.FrameSize());
}

TEST_F(StripChartSourcesTest, WithoutANodeNothingIsMonitored) {
    // The engine still has every answer loaded; taking the nodes away is enough to leave the
    // readings empty. A source over a null manager must behave the same way.
    devices_.RemoveAllNodes();
    CIODevicesMonitoringSource source(&devices_);
    EXPECT_FALSE(source.Monitoring());
    EXPECT_FALSE(source.TICPeriod());
    CIODevicesMonitoringSource none(nullptr);
    EXPECT_FALSE(none.Monitoring());
    EXPECT_FALSE(none.FrameSize());
}

TEST_F(StripChartSourcesTest, TheWindowDrawsTheEnginesPeriodAndPTPState) {
    Open();
    ASSERT_TRUE(pace_.Step());
    ASSERT_TRUE(pace_.Step());
    const DisplayList tic = DrawGraph(2);
    // The axis runs from 1.0 to 1.8 ms around the period: 64 frames at 48 kHz last 64 / 48000 s,
    // or 1.333 ms, hence the 1.33ms label. The engine's 1370 is in microseconds and is shown as
    // 1.370 ms.
    EXPECT_TRUE(HasText(tic, "1.8ms"));
    EXPECT_TRUE(HasText(tic, "1.0ms"));
    EXPECT_TRUE(HasText(tic, "1.33ms"));
    EXPECT_TRUE(HasText(tic, "TIC_max: 1.370[ms]"));
    const DisplayList ptp = DrawGraph(3);
    // The ratio reads 0.00 although the record carries 1.0, because its first word is -1 and the
    // record then counts as having no statistics.
    EXPECT_TRUE(HasText(ptp, "DeltaTIC: 0.000us"));
    EXPECT_TRUE(HasText(ptp, "Ratio (T2/T1): 0.00"));
    // The legend adds up the sinks: late 2 + 1, missing 7 + 0, out of order 0 + 3, duplicated 0 +
    // 4.
    const DisplayList losses = DrawGraph(4);
    for (const char* text : {"late: 3", "missing: 7", "out of order: 3", "duplicated: 4"})
        EXPECT_TRUE(HasText(losses, text)) << text;

    // A failing engine: zeros, and the period's axis without a span draws no marker.
    engine_.Fail(true);
    // The failure reaches the graphs only with a further reading, so one more step is needed
    // before drawing.
    ASSERT_TRUE(pace_.Step());
    EXPECT_FALSE(HasText(DrawGraph(2), "1.33ms"));
    EXPECT_TRUE(HasText(DrawGraph(0), "max: 0.000[ms]"));
}

TEST_F(StripChartSourcesTest, AHeldEngineLeavesTheWindowAnswering) {
    Open();
    engine_.Hold(true);
    // The step needs its own thread because it blocks inside the engine until Hold(false).
    std::thread step([this] { pace_.Step(); });
    // Without this wait the painting below could run before the reading had begun, and the test
    // would pass without proving anything.
    engine_.AwaitHeldRequest();
    DisplayList out;
    // Painting and moving the slider happen while the reading is stuck. If either waited for the
    // reading to end, this thread would never reach the release below and the test would hang.
    window_->Paint(out, kClient);
    EXPECT_TRUE(HasText(out, "PTP Stats"));
    window_->OnSlider(ui::windows::CTarnHistoryWnd::kHistorySlider, 60);
    EXPECT_EQ(window_->HistorySize(), 60);
    // Must precede the join, which would otherwise wait for ever on the held step. The delayed
    // reading is not lost: it arrives as the graph's one sample.
    engine_.Hold(false);
    step.join();
    EXPECT_EQ(window_->Graph(0)->SampleCount(), 1u);
}

}  // namespace
}  // namespace tarn::com
