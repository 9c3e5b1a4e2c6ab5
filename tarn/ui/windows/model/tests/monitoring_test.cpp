// Engine loads, buffer sizes, latencies and readings, and the monitoring windows made through
// a recording window factory.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/object.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "platform/rtx/hardware.h"
#include "ravenna/device/tessel_callbacks.h"
#include "tarn/com/manager.h"
#include "tarn/com/monitoring/io_status_source.h"
#include "tarn/com/platform/ravenna_node.h"
#include "tarn/kernel/rtx/host_io_devices_manager.h"
#include "tarn/kernel/tests/fake_factory.h"
#include "tarn/kernel/tests/test_control.h"
#include "tarn/kernel/windows/input_check_source.h"
#include "tarn/monitoring/monitoring_window.h"
#include "tarn/ui/windows/model/event_logger_window.h"
#include "tarn/ui/windows/model/io_status.h"
#include "tarn/ui/windows/model/tests/history_fixture.h"
#include "tarn/ui/windows/model/window_factory.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::com {
namespace {

using monitoring::CWindowSlot;
using monitoring::IMonitoringWindow;
using monitoring::IMonitoringWindowFactory;
using monitoring::WindowKind;
using monitoring::WindowSourcePtr;
using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;

// One journal for all the fakes, so that a test can check the order of calls across several
// handlers and not just their number. It lives as long as the process; SetUp empties it, and a
// test empties it again before the part it wants to look at.
std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
}

class DsdControl : public kernel::testing::TestControl {
public:
    explicit DsdControl(std::string name) : name_(std::move(name)) { status = 0; }
    // The call is written down before the status is returned, so a refused change leaves its trace
    // in the journal too. A dsdStatus of 0 means accepted; 1 makes ApplyDsdMode fail.
    LONG SetDsdMode(LONG mode) override {
        Calls().push_back(name_ + ".SetDsdMode " + std::to_string(mode));
        return dsdStatus;
    }
    LONG dsdStatus = 0;

private:
    std::string name_;
};

// A back-end whose loads and board figures a test sets.
class LoadFactory : public kernel::testing::FakeFactory {
public:
    // The control's name comes from the platform and stays, while the factory's own name starts as
    // board on every platform and is changed to tessel by Attach. Journal entries of the DSD mode
    // use the first, those of the loads the second.
    explicit LoadFactory(LONG platform) : FakeFactory(platform) {
        control =
            std::make_unique<DsdControl>(platform == kernel::kPlatformTessel ? "tessel" : "board");
        answers["SendDCCommand"] = S_OK;
    }
    // Both loads are stored even when coreLoadResult is a failure, so a caller that ignored the
    // result would go on with figures that look valid.
    HRESULT GetCoreLoad(ULONG core, FLOAT* l, FLOAT* background) override {
        Calls().push_back(name + ".GetCoreLoad " + std::to_string(core));
        *l = load;
        *background = backgroundLoad;
        return coreLoadResult;
    }
    HRESULT GetCoreCount(ULONG* count) override {
        *count = cores;
        return S_OK;
    }
    HRESULT GetDirectIOBlockSize(ULONG* size) override {
        *size = directIO;
        return S_OK;
    }
    // Parameter 48 is the deviation and 49 the jitter as the raw bits of a float, which is why
    // jitterBits is a LONG. Other parameters read as 0 with S_OK.
    HRESULT GetBoardParameter(ULONG parameter, LONG* value) override {
        *value = parameter == 48 ? deviation : parameter == 49 ? jitterBits : 0;
        return S_OK;
    }
    // The masked bit is turned into 0 or 1. Returned as it is, a signal in bit 31 would come out
    // as a negative LONG.
    HRESULT IsInputSignalPresent(tagTarnInputSignal signal, LONG* present) override {
        *present = (inputs & static_cast<DWORD>(signal)) != 0 ? 1 : 0;
        return S_OK;
    }
    HRESULT GetBoardNumber(LONG* number) override {
        *number = boardNumber;
        return S_OK;
    }
    HRESULT GetDMALoad(FLOAT* load) override {
        *load = dmaLoad;
        return S_OK;
    }
    DsdControl& Control() { return *static_cast<DsdControl*>(CAbstractFactory::Control()); }
    // Kept as the back-ends keep it, so that Interrupt reaches the manager.
    HRESULT SetTimeCodeCallback(void* context, kernel::TimeCodeCallback callback) override {
        // Both versions run, the fake's own first and then the one of CAbstractFactory. The class
        // names switch off virtual dispatch; without them this override would call itself.
        FakeFactory::SetTimeCodeCallback(context, callback);
        return CAbstractFactory::SetTimeCodeCallback(context, callback);
    }
    // One timecode (frame tick 1) or mid-frame interrupt through the callback the manager set.
    bool Interrupt(ULONG frameTick) {
        const ULONGLONG word = 0;
        return CallTimeCode(frameTick, 0, 0, 0, 0, 0, 0, 0, &word, 0, &word, 1);
    }

    std::string name = "board";
    LONG boardNumber = 0;
    FLOAT dmaLoad = 0.0f;
    FLOAT load = 0.0f;
    FLOAT backgroundLoad = 0.0f;
    HRESULT coreLoadResult = S_OK;
    ULONG cores = 1;
    ULONG directIO = 0;
    LONG deviation = 0;
    LONG jitterBits = 0;
    DWORD inputs = 0;
};

// A factory maker is a plain function that is not told the platform, so the platform is fixed
// through the template argument, with one instance for each entry set in SetUp. The rate and mode
// passed in are not used.
template <LONG Platform>
std::unique_ptr<kernel::CAbstractFactory> MakeLoadFactory(tagTarnSamplingRate, tagTarnAudioMode) {
    return std::make_unique<LoadFactory>(Platform);
}

LoadFactory* LoadFactoryOf(kernel::CKernelHandler* handler) {
    return static_cast<LoadFactory*>(handler->Factory());
}

// Records the buffer commands and answers the read-back with what was set.
class RecordingCommands : public ITesselEngineCommands {
public:
    HRESULT SetHostInsertBufferSize(kernel::CKernelHandler&, ULONG size) override {
        Calls().push_back("SetCoreOption38 " + std::to_string(size));
        hostInsert = size;
        return S_OK;
    }
    HRESULT GetHostInsertBufferSize(kernel::CKernelHandler&, ULONG* size) override {
        // On a failure nothing is stored, and the caller's variable keeps its old value.
        if (FAILED(readResult)) return readResult;
        *size = hostInsert;
        return S_OK;
    }
    HRESULT SetVirtualASIOBufferSize(kernel::CKernelHandler&, ULONG size) override {
        Calls().push_back("SetCoreBufferSetting " + std::to_string(size));
        virtualAsio = size;
        return S_OK;
    }
    HRESULT GetVirtualASIOBufferSize(kernel::CKernelHandler&, ULONG* size) override {
        *size = virtualAsio;
        return S_OK;
    }
    HRESULT GetEngineLoadFigure(kernel::CKernelHandler&, FLOAT* figure) override {
        *figure = engineFigure;
        return S_OK;
    }
    ULONG hostInsert = 0;
    ULONG virtualAsio = 0;
    HRESULT readResult = S_OK;
    FLOAT engineFigure = 0.0f;
};

// Stands in for the host-insert pool. count bounds the valid worker indices, linked tells whether
// a studio uses the workers, and the same peak is given whichever worker is asked.
class FakeWorkers : public IHostInsertWorkers {
public:
    ULONG WorkerCount() override { return count; }
    HRESULT GetPeakLoad(ULONG, LONG, FLOAT* load) override {
        *load = peak;
        return S_OK;
    }
    bool AnyStudioLinked() override { return linked; }
    bool IsLoadWindowShown() override { return windowShown; }
    ULONG count = 2;
    FLOAT peak = 0.5f;
    bool linked = true;
    bool windowShown = false;
};

// ---- the recording window factory ----

class FakeWindow final : public monitoring::IMonitoringWindow {
public:
    FakeWindow(monitoring::WindowKind kind, monitoring::CWindowSlot* slot)
        : kind(kind), slot(slot) {}
    bool SetUp() override {
        ++setUps;
        return true;
    }
    void Show() override { ++shows; }
    void Destroy() override;
    // What the window does when its user closes it.
    void CloseByUser() {
        // A user's close and a hide by the manager may both want to end the window. The slot
        // decides: the window destroys itself only if ReleaseFromWindow hands it back. Without a
        // slot the close does nothing here.
        if (slot != nullptr && slot->ReleaseFromWindow(this)) Destroy();
    }

    monitoring::WindowKind kind;
    monitoring::CWindowSlot* slot;
    int setUps = 0;
    int shows = 0;
};

class FakeWindowFactory : public monitoring::IMonitoringWindowFactory {
public:
    // The factory keeps the source instead of giving it to the window, so a test can read it
    // directly, even after the window has gone. A second window of the same kind replaces the kept
    // source.
    monitoring::IMonitoringWindow* CreateMonitoringWindow(monitoring::WindowKind kind,
                                                          monitoring::WindowSourcePtr source, void*,
                                                          monitoring::CWindowSlot* slot) override {
        ++created[static_cast<int>(kind)];
        sources[static_cast<int>(kind)] = std::move(source);
        auto* window = new FakeWindow(kind, slot);
        open.push_back(window);
        return window;
    }
    int Created(monitoring::WindowKind kind) { return created[static_cast<int>(kind)]; }
    FakeWindow* Open(monitoring::WindowKind kind) {
        for (FakeWindow* w : open)
            if (w->kind == kind) return w;
        return nullptr;
    }
    // The source each kind was last made with.
    template <class Source>
    Source* SourceOf(monitoring::WindowKind kind) {
        // dynamic_cast yields null when no source was kept or when it has another type, so a
        // caller checks the pointer before using it.
        return dynamic_cast<Source*>(sources[static_cast<int>(kind)].get());
    }
    int created[monitoring::kWindowKindCount] = {};
    monitoring::WindowSourcePtr sources[monitoring::kWindowKindCount];
    int destroyed = 0;
    std::vector<FakeWindow*> open;
};

// Windows report their end to the fixture's factory through this pointer. It has to stay set until
// the manager is gone, because the manager's end still destroys open windows.
FakeWindowFactory* g_windows = nullptr;

void FakeWindow::Destroy() {
    if (g_windows != nullptr) {
        ++g_windows->destroyed;
        std::erase(g_windows->open, this);
    }
    delete this;
}

// Each test gets a fresh manager whose back-ends and windows are fakes. The hooks for them are
// process-wide, so SetUp keeps the old ones and TearDown puts them back; a test that changes a
// further hook has to restore it itself.
class MonitoringTest : public ::testing::Test {
protected:
    void SetUp() override {
        Calls().clear();
        previous_[0] = kernel::SetFactoryMaker(kernel::kPlatformDspCards,
                                               &MakeLoadFactory<kernel::kPlatformDspCards>);
        previous_[1] = kernel::SetFactoryMaker(kernel::kPlatformTessel,
                                               &MakeLoadFactory<kernel::kPlatformTessel>);
        previous_[2] = kernel::SetFactoryMaker(kernel::kPlatformNativeHost,
                                               &MakeLoadFactory<kernel::kPlatformNativeHost>);
        ::setenv("TARN_IPC_PREFIX", ("tarn-montest-" + std::to_string(::getpid())).c_str(), 1);
        // The makers and the IPC prefix are in place before this line, so whatever the manager
        // makes already uses them. The process id in the prefix keeps test programs running side
        // by side apart.
        ASSERT_EQ(MakeObject<CManager>(manager_), S_OK);
        g_windows = &windows_;
        previousWindows_ = monitoring::SetMonitoringWindowFactory(&windows_);
    }
    void TearDown() override {
        // The sources kept read the manager: they go first.
        for (monitoring::WindowSourcePtr& source : windows_.sources) source.reset();
        // Destroys the windows still open. That goes through g_windows, so the pointer is cleared
        // after it.
        manager_.Reset();
        monitoring::SetMonitoringWindowFactory(previousWindows_);
        g_windows = nullptr;
        kernel::SetFactoryMaker(kernel::kPlatformDspCards, previous_[0]);
        kernel::SetFactoryMaker(kernel::kPlatformTessel, previous_[1]);
        kernel::SetFactoryMaker(kernel::kPlatformNativeHost, previous_[2]);
    }

    std::unique_ptr<kernel::CKernelHandler> Handler(LONG platform) {
        auto handler = std::make_unique<kernel::CKernelHandler>();
        kernel::HandlerInitArgs args;
        args.platform = platform;
        // EXPECT and not ASSERT, since ASSERT leaves the function with a plain return and does not
        // compile in one that returns a value.
        EXPECT_EQ(handler->Init(args), S_OK);
        return handler;
    }
    // Makes the handlers, hands them over to the platform and then sets by hand the state the
    // tests rely on: engine flag, platform type and initialised flag. The native host's handler is
    // added when platformFlags is exactly TarnPT_HOST. A failed ASSERT ends just this helper, and
    // the test goes on.
    void Attach(ULONG boards, bool tessel, LONG platformFlags) {
        std::vector<std::unique_ptr<kernel::CKernelHandler>> handlers;
        for (ULONG i = 0; i < boards; ++i) handlers.push_back(Handler(kernel::kPlatformDspCards));
        if (platformFlags == TarnPT_HOST) handlers.push_back(Handler(kernel::kPlatformNativeHost));
        std::unique_ptr<kernel::CRTXKernelHandler> engine;
        if (tessel) {
            engine = std::make_unique<kernel::CRTXKernelHandler>();
            ASSERT_EQ(engine->InitEngine({}), S_OK);
            LoadFactoryOf(engine.get())->name = "tessel";
        }
        ASSERT_EQ(Platform().AttachHandlers(std::move(handlers), std::move(engine)), S_OK);
        State().m_bTesselEngine = tessel;
        State().m_nPlateformType = static_cast<tagTarnPlateformType>(platformFlags);
        State().m_bInitialised = true;
    }
    // The Tessel engine with host insert and VirtualASIO on, and the recorder for its commands.
    void TesselWithBuffers() {
        Attach(0, true, TarnPT_RTXNATIVE | TarnPT_IODEVICES);
        Monitoring().SetHostInsertEnabled(true);
        State().m_bVirtualASIOEnabled = 1;
        Monitoring().SetTesselCommands(&commands_);
    }
    // Opens the engine monitoring window, starts every board's timecode and delivers
    // interrupts as the back-ends do: the other boards' time nothing; the first board's
    // timecode, mid-frame, timecode and mid-frame interrupts give one interval of each timer,
    // read once.
    void ExpectInterruptsTimed() {
        using monitoring::IEngineMonitoringSource;
        using monitoring::IntervalTimer;
        // The source is made together with the window, so the window has to be opened before
        // SourceOf can find anything.
        ASSERT_EQ(Monitoring().ShowDSPLoadWindow(1, nullptr), S_OK);
        auto* source = windows_.SourceOf<monitoring::IEngineMonitoringSource>(
            monitoring::WindowKind::EngineMonitoring);
        ASSERT_NE(source, nullptr);
        for (ULONG board = 0; board < State().BoardCount(); ++board)
            manager_->TimeCode().StartBoardTimeCode(board);
        // A tick of 1 is a timecode interrupt and 0 a mid-frame one. Two of each are the fewest
        // that give both period timers an interval, because the first tick of a kind merely starts
        // its timer.
        const auto interrupts = [&](ULONG board) {
            for (ULONG frameTick : {1u, 0u, 1u, 0u})
                EXPECT_TRUE(LoadFactoryOf(State().BoardHandler(board))->Interrupt(frameTick));
        };
        const monitoring::IntervalTimer timers[] = {monitoring::IntervalTimer::TimeCode,
                                                    monitoring::IntervalTimer::MidFrame,
                                                    monitoring::IntervalTimer::MidFramePhase};
        // The other boards go first, while the timers are still empty. Once board 0 had ticked, an
        // interval counted for the wrong board could no longer be told apart. With a single
        // handler the loop does nothing.
        for (ULONG board = 1; board < State().BoardCount(); ++board) interrupts(board);
        for (monitoring::IntervalTimer timer : timers)
            EXPECT_FALSE(source->ReadInterval(timer)) << static_cast<int>(timer);
        interrupts(0);
        for (monitoring::IntervalTimer timer : timers) {
            const auto range = source->ReadInterval(timer);
            ASSERT_TRUE(range) << static_cast<int>(timer);
            EXPECT_LE(range->minimum, range->maximum);
            EXPECT_LT(range->minimum, 0xFFFFFFFFu);
            // Reading takes the range away: a second reading with no interrupt in between has
            // nothing to report.
            EXPECT_FALSE(source->ReadInterval(timer)) << static_cast<int>(timer);
        }
        for (ULONG board = 0; board < State().BoardCount(); ++board)
            manager_->TimeCode().StopBoardTimeCode(board);
    }
    CManagerState& State() { return manager_->State(); }
    CManagerPlatform& Platform() { return manager_->Platform(); }
    CManagerMonitoring& Monitoring() { return manager_->Monitoring(); }
    LoadFactory* Board(ULONG i) { return LoadFactoryOf(State().BoardHandler(i)); }
    LoadFactory* Tessel() { return LoadFactoryOf(State().TesselHandler()); }

    platform::testing::TempRegistry registry_;
    kernel::FactoryMaker previous_[3]{};
    FakeWindowFactory windows_;
    monitoring::IMonitoringWindowFactory* previousWindows_ = nullptr;
    RecordingCommands commands_;
    // Declared last and therefore destroyed first, while commands_ and windows_, which it may
    // still point to, exist.
    ComPtr<Object<CManager>> manager_;
};

// ---- buffers ----

TEST_F(MonitoringTest, HostInsertAndVirtualASIOBufferSizesFollowTheBlockAndTheirLimits) {
    TesselWithBuffers();
    struct Case {
        ULONG size;
        HRESULT hostInsert;
        HRESULT virtualAsio;
    };
    // The host-insert size runs from 64 to 8192 and the VirtualASIO size from 64 to 4096, limits
    // included. 96 lies inside the range and is still refused; 32 and 16384 lie outside it. Each
    // size goes to both setters, so 8192 shows where they differ.
    const Case cases[] = {
        {64, S_OK, S_OK},
        {128, S_OK, S_OK},
        {4096, S_OK, S_OK},
        {8192, S_OK, E_INVALIDARG},
        {96, E_INVALIDARG, E_INVALIDARG},
        {32, E_INVALIDARG, E_INVALIDARG},
        {16384, E_INVALIDARG, E_INVALIDARG},
        {0, E_INVALIDARG, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(manager_->SetHostInsertBufferSize(c.size), c.hostInsert);
        EXPECT_EQ(Monitoring().SetVirtualASIOBufferSize(c.size), c.virtualAsio);
    }
    // The engine holds the last size that was let through, 8192 for host insert and 4096 for
    // VirtualASIO; the refused sizes after them changed nothing.
    ULONG size = 0;
    EXPECT_EQ(manager_->GetHostInsertBufferSize(&size), S_OK);
    EXPECT_EQ(size, 8192u);
    EXPECT_EQ(Monitoring().GetVirtualASIOBufferSize(&size), S_OK);
    EXPECT_EQ(size, 4096u);
    ULONG minimum = 0, maximum = 0;
    EXPECT_EQ(manager_->GetHostInsertBufferSizeRange(&minimum, &maximum), S_OK);
    EXPECT_EQ(minimum, 64u);
    EXPECT_EQ(maximum, 8192u);
    EXPECT_EQ(Monitoring().GetVirtualASIOBufferSizeRange(&minimum, &maximum), S_OK);
    EXPECT_EQ(maximum, 4096u);
    // Only accepted sizes reach the engine.
    EXPECT_EQ(
        std::count_if(Calls().begin(), Calls().end(),
                      [](const std::string& c) { return c.rfind("SetCoreOption38", 0) == 0; }),
        4);
}

// Each obstacle is removed before the next is set up, so every refusal has a single cause: render
// mode, then an existing studio, then the switched-off path. Render mode stops the getter too.
TEST_F(MonitoringTest, BufferSizesRefuseStudiosRenderModeAndADisabledPath) {
    TesselWithBuffers();
    State().m_nRunningMode = TarnRM_RENDER;
    EXPECT_EQ(manager_->SetHostInsertBufferSize(128), E_FAIL);
    ULONG size = 0;
    EXPECT_EQ(manager_->GetHostInsertBufferSize(&size), E_FAIL);
    State().m_nRunningMode = TarnRM_REALTIME;

    State().m_lstStudios.push_back(std::make_unique<CStudioData>());
    EXPECT_EQ(manager_->SetHostInsertBufferSize(128), E_FAIL);
    EXPECT_EQ(Monitoring().SetVirtualASIOBufferSize(128), E_FAIL);
    State().m_lstStudios.clear();

    Monitoring().SetHostInsertEnabled(false);
    EXPECT_EQ(manager_->SetHostInsertBufferSize(128), E_FAIL);
    LONG enabled = 1;
    EXPECT_EQ(manager_->IsHostInsertEnabled(&enabled), S_OK);
    EXPECT_EQ(enabled, 0);
    // Host insert is still off here, yet the answer is E_INVALIDARG: the null pointer is found
    // before the state is looked at.
    EXPECT_EQ(manager_->GetHostInsertBufferSize(nullptr), E_INVALIDARG);
}

// The host platform is no error for a getter, which gives S_OK and 0, but it is one for a setter.
// The start value 7 shows that the zeros were really stored.
TEST_F(MonitoringTest, OnTheHostPlatformGettersAnswerZeroAndSettersFail) {
    Attach(0, false, TarnPT_HOST);
    Monitoring().SetHostInsertEnabled(true);
    State().m_bVirtualASIOEnabled = 1;
    ULONG size = 7, minimum = 7, maximum = 7;
    EXPECT_EQ(manager_->GetHostInsertBufferSize(&size), S_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(manager_->GetHostInsertBufferSizeRange(&minimum, &maximum), S_OK);
    EXPECT_EQ(minimum + maximum, 0u);
    // The assignment gives back size itself, so this resets it to 7 and passes its address in one
    // step.
    EXPECT_EQ(Monitoring().GetVirtualASIOBufferSize(&(size = 7)), S_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(manager_->SetHostInsertBufferSize(128), E_FAIL);
    EXPECT_EQ(Monitoring().SetVirtualASIOBufferSize(128), E_FAIL);
}

// At 96 kHz a buffer of 256 gives 2 * 2 * 256 = 1024 samples. When the engine's read fails, its
// result is passed on as it is and the caller's 12345 stays. A null pointer gives E_FAIL here,
// where the host-insert size getter gives E_INVALIDARG.
TEST_F(MonitoringTest, AFailedBufferReadLeavesTheLatencyUntouched) {
    TesselWithBuffers();
    State().m_nSamplingRate = TarnSR_96000;
    ASSERT_EQ(manager_->SetHostInsertBufferSize(256), S_OK);
    LONG latency = -1;
    EXPECT_EQ(manager_->GetHostInsertLatency(&latency), S_OK);
    EXPECT_EQ(latency, 2 * 2 * 256);
    commands_.readResult = E_ABORT;
    latency = 12345;
    EXPECT_EQ(manager_->GetHostInsertLatency(&latency), E_ABORT);
    EXPECT_EQ(latency, 12345);
    EXPECT_EQ(manager_->GetHostInsertLatency(nullptr), E_FAIL);
}

// ---- loads ----

TEST_F(MonitoringTest, CoreAndBoardLoadsAreScaledAndClamped) {
    Attach(1, true, TarnPT_RTXNATIVE | TarnPT_ONDREL);
    ComPtr<ITarnTessel> tessel;
    ASSERT_EQ(manager_->QueryInterface(IID_ITarnTessel, tessel.ReleaseAndGetVoidAddressOf()), S_OK);
    struct CoreCase {
        FLOAT load;
        FLOAT realTime;
        LONG overload;
    };
    // Engine figures of 10.0 and 12.5 mark an overload: the load reads 1.0 and the flag is set.
    // 1.5 is cut to 1.0 without the flag, and 0.4 passes unchanged. The background load of 0.25 is
    // passed on as it is.
    for (const CoreCase& c : {CoreCase{12.5f, 1.0f, 1}, CoreCase{10.0f, 1.0f, 1},
                              CoreCase{0.4f, 0.4f, 0}, CoreCase{1.5f, 1.0f, 0}}) {
        SCOPED_TRACE(c.load);
        Tessel()->load = c.load;
        Tessel()->backgroundLoad = 0.25f;
        FLOAT load = -1, background = -1;
        LONG overload = -1;
        EXPECT_EQ(tessel->GetCoreLoad(0, 0, &load, &background, &overload), S_OK);
        EXPECT_FLOAT_EQ(load, c.realTime);
        EXPECT_FLOAT_EQ(background, 0.25f);
        EXPECT_EQ(overload, c.overload);
    }
    // Board loads follow another rule: 25 reads as 5, with 20 taken off, while 20 itself and 15
    // stay as they are.
    for (auto [board, peak] : {std::pair{25.0f, 5.0f}, {15.0f, 15.0f}, {20.0f, 20.0f}}) {
        SCOPED_TRACE(board);
        Board(0)->load = board;
        FLOAT load = -1;
        EXPECT_EQ(manager_->GetPeakLoad(0, 0, &load), S_OK);
        EXPECT_FLOAT_EQ(load, peak);
    }
    FLOAT load = -1;
    // Board 1 does not exist. The call fails and still stores 0, so a caller that shows the value
    // regardless shows no old figure.
    EXPECT_EQ(manager_->GetPeakLoad(1, 0, &load), E_FAIL);
    EXPECT_EQ(load, 0.0f);
    EXPECT_EQ(manager_->GetPeakLoad(0, 0, nullptr), E_INVALIDARG);
    Board(0)->coreLoadResult = E_ABORT;
    EXPECT_EQ(manager_->GetPeakLoad(0, 0, &load), E_ABORT);
}

// A suspended measurement answers 0 without asking a back-end, which the empty journal proves.
// Resuming reads each board and then each of the engine's three cores once; the values of those
// readings reach no caller.
TEST_F(MonitoringTest, PausedLoadsReadZeroAndResumeResetsEveryBoardAndCore) {
    Attach(2, true, TarnPT_RTXNATIVE | TarnPT_ONDREL);
    Tessel()->cores = 3;
    Tessel()->load = 12.5f;
    Board(0)->load = Board(1)->load = 0.5f;
    ASSERT_EQ(manager_->SuspendLoadMeasurement(0), S_OK);
    Calls().clear();
    FLOAT load = -1, background = -1;
    LONG overload = -1;
    EXPECT_EQ(Monitoring().GetCoreLoad(0, 0, &load, &background, &overload), S_OK);
    EXPECT_EQ(load + background, 0.0f);
    EXPECT_EQ(overload, 0);
    EXPECT_EQ(manager_->GetPeakLoad(1, 0, &load), S_OK);
    EXPECT_EQ(load, 0.0f);
    EXPECT_TRUE(Calls().empty());

    ASSERT_EQ(manager_->ResumeLoadMeasurement(), S_OK);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"board.GetCoreLoad 0", "board.GetCoreLoad 0",
                                                 "tessel.GetCoreLoad 0", "tessel.GetCoreLoad 1",
                                                 "tessel.GetCoreLoad 2"}));
    EXPECT_EQ(manager_->GetPeakLoad(1, 0, &load), S_OK);
    EXPECT_FLOAT_EQ(load, 0.5f);
}

// With no studio linked the workers read 0, and the first reading after a studio is linked again
// is hidden as 0 too, without an overload. The reading after that is a real one.
TEST_F(MonitoringTest, HostInsertWorkerLoadsHideTheFirstReadingAfterAnIdleSpell) {
    Attach(0, true, TarnPT_RTXNATIVE | TarnPT_IODEVICES);
    FakeWorkers workers;
    Monitoring().SetHostInsertWorkers(&workers);
    Monitoring().SetTesselCommands(&commands_);
    FLOAT load = -1;
    LONG overload = -1;
    EXPECT_EQ(Monitoring().GetHostInsertThreadLoad(2, 0, &load, &overload), E_INVALIDARG);
    EXPECT_EQ(Monitoring().GetHostInsertThreadLoad(0, 0, nullptr, &overload), E_INVALIDARG);

    // An engine figure of 10 sets the overload of the last worker, index 1, while the worker's own
    // peak of 1.5 is cut to 1.0 as a core's load is.
    commands_.engineFigure = 10.0f;
    workers.peak = 1.5f;
    EXPECT_EQ(Monitoring().GetHostInsertThreadLoad(1, 0, &load, &overload), S_OK);
    EXPECT_FLOAT_EQ(load, 1.0f);
    EXPECT_EQ(overload, 1);
    EXPECT_EQ(Monitoring().GetHostInsertThreadLoad(0, 0, &load, &overload), S_OK);
    EXPECT_EQ(overload, 0);  // only the last worker carries the engine's figure

    workers.linked = false;
    EXPECT_EQ(Monitoring().GetHostInsertThreadLoad(0, 0, &load, &overload), S_OK);
    EXPECT_EQ(load, 0.0f);
    // The idle reading above asked worker 0 and the hidden one below is worker 1's, so the idle
    // spell is not tied to the worker that was asked during it.
    workers.linked = true;
    EXPECT_EQ(Monitoring().GetHostInsertThreadLoad(1, 0, &load, &overload), S_OK);
    EXPECT_EQ(load, 0.0f);
    EXPECT_EQ(overload, 0);
    EXPECT_EQ(Monitoring().GetHostInsertThreadLoad(1, 0, &load, &overload), S_OK);
    EXPECT_FLOAT_EQ(load, 1.0f);

    // The manager's own reading asks the Tessel handler's real-time factory; a handler without
    // one has no figure to give, and says so.
    Monitoring().SetTesselCommands(nullptr);
    overload = -1;
    EXPECT_EQ(Monitoring().GetHostInsertThreadLoad(1, 0, &load, &overload), E_FAIL);
    EXPECT_EQ(overload, 0);
    Monitoring().SetTesselCommands(&commands_);

    // Without a pool there are no workers to ask.
    Monitoring().SetHostInsertWorkers(nullptr);
    ULONG count = 9;
    EXPECT_EQ(Monitoring().GetHostInsertThreadCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(Monitoring().GetHostInsertThreadLoad(0, 0, &load, &overload), E_INVALIDARG);
}

// ---- sample budget, boot options ----

TEST_F(MonitoringTest, SampleBudgetByPlatformChannelsAndRate) {
    Attach(1, false, TarnPT_ONDREL);
    struct Case {
        LONG platform;
        ULONG channels;
        tagTarnSamplingRate rate;
        HRESULT hr;
        ULONG samples;
    };
    // The budget is shared out by channels and rate. On the cards, 2097152 samples for one channel
    // at 48 kHz become 2097152 / (8 * 2) = 131072 for eight channels at 96 kHz; with the I/O
    // devices, 8388608 / (4 * 4) = 524288 for four at 192 kHz. Zero channels count as one,
    // TarnPT_KERNEL gets 0, and an unknown rate stores nothing, which leaves the 7.
    const Case cases[] = {
        {TarnPT_ONDREL, 0, TarnSR_48000, S_OK, 2097152},
        {TarnPT_ONDREL, 8, TarnSR_96000, S_OK, 131072},
        {TarnPT_HOST, 1, TarnSR_48000, S_OK, 8388608},
        {TarnPT_RTXNATIVE | TarnPT_IODEVICES, 4, TarnSR_192000, S_OK, 524288},
        {TarnPT_KERNEL, 1, TarnSR_48000, S_OK, 0},
        {TarnPT_ONDREL, 1, static_cast<tagTarnSamplingRate>(99), E_INVALIDARG, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform);
        State().m_nPlateformType = static_cast<tagTarnPlateformType>(c.platform);
        ULONG samples = 7;
        EXPECT_EQ(manager_->GetSampleBudget(c.channels, 0, c.rate, &samples), c.hr);
        EXPECT_EQ(samples, c.samples);
    }
    State().m_bInitialised = false;
    ULONG samples = 0;
    EXPECT_EQ(manager_->GetSampleBudget(1, 0, TarnSR_48000, &samples), E_FAIL);
}

TEST_F(MonitoringTest, BootOptionsReserveProcessorsOnlyWithoutTheEnginesOwnSwitch) {
    auto key = platform::RegistryKey::LocalMachine().Create(u"SYSTEM\\CurrentControlSet\\Control");
    ASSERT_TRUE(key);
    // A REG_SZ of one byte is shorter than a single UTF-16 unit, so reading it as text must not go
    // beyond it.
    const BYTE oneByte[] = {'N'};
    // Letters that spell NUMPROC in UTF-16, stored below with the type REG_BINARY; a value that is
    // no string counts as no option.
    const BYTE binary[] = {'N', 0, 'U', 0, 'M', 0, 'P', 0, 'R', 0, 'O', 0, 'C', 0, 0, 0};
    struct Case {
        const char* what;
        std::function<void()> write;
        LONG reserved;
    };
    // NUMPROC or ONECPU alone reserves processors; RTXMP_S next to NUMPROC cancels that. The cases
    // write the same value, each replacing the last, and a missing value is no error: reading
    // still gives S_OK.
    const Case cases[] = {
        {"numproc", [&] { key.value.SetString(u"SystemStartOptions", u"NOEXECUTE NUMPROC=2"); }, 1},
        {"onecpu", [&] { key.value.SetExpandString(u"SystemStartOptions", u"ONECPU"); }, 1},
        {"both", [&] { key.value.SetString(u"SystemStartOptions", u"NUMPROC=2 RTXMP_S"); }, 0},
        {"neither", [&] { key.value.SetString(u"SystemStartOptions", u"NOEXECUTE"); }, 0},
        {"binary", [&] { key.value.SetValue(u"SystemStartOptions", platform::REG_BINARY, binary); },
         0},
        {"one byte", [&] { key.value.SetValue(u"SystemStartOptions", platform::REG_SZ, oneByte); },
         0},
        {"missing", [&] { key.value.DeleteValue(u"SystemStartOptions"); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.write();
        EXPECT_EQ(Monitoring().ReadSystemStartOptions(), S_OK);
        LONG reserved = -1;
        EXPECT_EQ(Monitoring().AreProcessorsReserved(&reserved), S_OK);
        EXPECT_EQ(reserved, c.reserved);
    }
}

// ---- latencies and transit delays ----

TEST_F(MonitoringTest, LatenciesAndTransitDelaysByPlatform) {
    struct Case {
        const char* what;
        LONG platform;
        ULONG boards;
        ULONG preMix;
        ULONG directIO;
        LONG tesselLatency;
        ULONG input, output, external, internal;
    };
    // Frame and block 64 throughout; 96 kHz where the rate counts (factor 2).
    const Case cases[] = {
        {"one DSP card", TarnPT_ONDREL, 1, 0, 0, 0, 64, 0, 2 * 64, 1 * 64},
        {"two DSP cards, one pre-mix", TarnPT_ONDREL, 2, 1, 0, 0, 64, 0, 4 * 64, 4 * 64},
        {"three DSP cards", TarnPT_ONDREL, 3, 0, 0, 0, 64, 0, 4 * 64, 4 * 64},
        {"Tessel and cards", TarnPT_RTXNATIVE | TarnPT_ONDREL, 1, 0, 256, 1, 5 * 64, 4 * 64,
         (5 + 8) * 64, 4 * 64},
        {"Tessel and cards, deep", TarnPT_RTXNATIVE | TarnPT_ONDREL, 1, 0, 256, 3, 9 * 64, 5 * 64,
         (9 + 9) * 64, 4 * 64},
        {"Tessel and devices", TarnPT_RTXNATIVE | TarnPT_IODEVICES, 0, 0, 0, 1, 3 * 2 * 64, 777,
         2 * 64 * 5, 64},
    };
    // In both rows with the engine and cards, the external delay is the input, output and internal
    // figures added: 5 + 4 + 4 = 13 blocks, and 9 + 5 + 4 = 18 with the deeper latency. Two cards
    // with one pre-mix board come out like three cards. The 777 in the devices row means that the
    // call gives S_OK and stores nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts with a new manager, so the handlers, the pre-mix count and the latency
        // of the row before do not carry over.
        manager_.Reset();
        ASSERT_EQ(MakeObject<CManager>(manager_), S_OK);
        Attach(c.boards, (c.platform & TarnPT_RTXNATIVE) != 0, c.platform);
        State().m_nSamplingRate = TarnSR_96000;
        State().m_nTesselLatency = c.tesselLatency;
        Monitoring().SetPreMixBoardCount(c.preMix);
        if (c.boards > 0) Board(0)->directIO = c.directIO;
        ULONG input = 777, output = 777, external = 777, internal = 777;
        EXPECT_EQ(Monitoring().GetInputLatency(&input), S_OK);
        EXPECT_EQ(Monitoring().GetOutputLatency(&output), S_OK);
        EXPECT_EQ(manager_->GetExternalTransitProcessingDelay(&external), S_OK);
        EXPECT_EQ(manager_->GetInternalTransitProcessingDelay(&internal), S_OK);
        EXPECT_EQ(input, c.input);
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(external, c.external);
        EXPECT_EQ(internal, c.internal);
    }
}

// The network node's device answers for the latencies of the Tessel engine with RAVENNA.
class LatencyDevice : public device::Ctessel_device_interface {
public:
    bool StartSessions() override { return true; }
    bool StopSessions() override { return true; }
    bool OnSamplingRateChanged(uint32_t) override { return true; }
    uint32_t GetInputLatency() override { return 128; }
    uint32_t GetOutputLatency() override { return 64; }
};
// Lends the device without owning it; whoever makes the node keeps the device alive for as long as
// the node is in use.
class LatencyNode : public IRavennaNode {
public:
    explicit LatencyNode(LatencyDevice* device) : device_(device) {}
    device::Ctessel_device_interface* GetTesselDevice() override { return device_; }

private:
    LatencyDevice* device_;
};

// With RAVENNA in the platform the figures come from the node's device and are passed on as they
// are, 128 and 64. While there is no node, the calls give S_OK and leave both variables alone, so
// a caller has to set them beforehand.
TEST_F(MonitoringTest, TheRavennaDeviceGivesTheLatenciesOfTheEngineWithRavenna) {
    LatencyDevice device;
    Attach(0, true, TarnPT_RTXNATIVE | TarnPT_IODEVICES | TarnPT_RAVENNA);
    ULONG input = 777, output = 777;
    // Without a node nothing is stored.
    EXPECT_EQ(Monitoring().GetInputLatency(&input), S_OK);
    EXPECT_EQ(Monitoring().GetOutputLatency(&output), S_OK);
    EXPECT_EQ(input, 777u);
    EXPECT_EQ(output, 777u);
    State().m_pRavennaNode = std::make_unique<LatencyNode>(&device);
    EXPECT_EQ(Monitoring().GetInputLatency(&input), S_OK);
    EXPECT_EQ(Monitoring().GetOutputLatency(&output), S_OK);
    EXPECT_EQ(input, 128u);
    EXPECT_EQ(output, 64u);
    // device is a local and goes when this function ends, before TearDown releases the manager.
    // The node is taken out first so that the manager keeps no pointer to it.
    State().m_pRavennaNode.reset();
}

// Transit delays are given per studio, and a studio that is not in the manager's list is refused
// even though the object itself is valid. The one added to the list gets 3 * 64 = 192 samples with
// two cards.
TEST_F(MonitoringTest, DspCardTransitDelaysRefuseAStudioTheManagerDoesNotHold) {
    Attach(2, false, TarnPT_ONDREL);
    CStudioData stranger;
    ULONG delay = 0;
    EXPECT_EQ(Monitoring().GetExternalTransitDelay(&stranger, &delay), E_FAIL);
    EXPECT_EQ(Monitoring().GetInternalTransitDelay(&stranger, &delay), E_FAIL);
    State().m_lstStudios.push_back(std::make_unique<CStudioData>());
    EXPECT_EQ(
        Monitoring().GetTransitProcessingDelay(State().m_lstStudios[0].get(), &delay, false, true),
        S_OK);
    EXPECT_EQ(delay, 3u * 64);
}

// ---- readings ----

TEST_F(MonitoringTest, RealSamplingRateFollowsVarispeedOrTheBoardsDeviation) {
    Attach(1, false, TarnPT_ONDREL);
    State().m_nSamplingRate = TarnSR_48000;
    LONG sync = TarnSS_INTERNAL;
    // The reading depends on functions given from outside, so a test can choose varispeed and sync
    // itself. sync is captured by reference and changed for each row.
    EngineReadingSources sources;
    sources.varispeedFactor = [this] {
        return State().m_nVarispeedMode == TarnVM_PULLUP ? 1.001f : 1.0f;
    };
    sources.syncSource = [&sync] { return sync; };
    Monitoring().SetReadingSources(sources);
    struct Case {
        tagTarnVarispeedMode mode;
        LONG sync;
        LONG deviation;
        ULONG hz;
    };
    // Varispeed decides first: 1.001 * 48000 = 48048. At nominal speed the board's deviation
    // counts, unless the sync is internal, and a small one is ignored: 150 changes nothing, while
    // 250 gives 48011 and -250 gives 47988.
    for (const Case& c :
         {Case{TarnVM_PULLUP, TarnSS_INTERNAL, 0, 48048}, Case{TarnVM_NOMINALSPEED, 1, 150, 48000},
          Case{TarnVM_NOMINALSPEED, 1, 250, 48011}, Case{TarnVM_NOMINALSPEED, 1, -250, 47988},
          Case{TarnVM_NOMINALSPEED, TarnSS_INTERNAL, 250, 48000}}) {
        SCOPED_TRACE(c.deviation);
        State().m_nVarispeedMode = c.mode;
        sync = c.sync;
        Board(0)->deviation = c.deviation;
        ULONG hz = 0;
        EXPECT_EQ(manager_->GetRealSamplingRate(&hz), S_OK);
        EXPECT_EQ(hz, c.hz);
    }
    State().m_nVarispeedMode = TarnVM_PULLUP;
    FLOAT ratio = 0;
    EXPECT_EQ(manager_->GetVarispeedRatio(&ratio), S_OK);
    EXPECT_FLOAT_EQ(ratio, 1.001f);
}

// The manager installs its own sources: the platform's varispeed and sync settings.
TEST_F(MonitoringTest, TheManagersOwnSourcesReadItsVarispeedAndSyncSettings) {
    Attach(1, false, TarnPT_ONDREL);
    State().m_nSamplingRate = TarnSR_48000;
    Board(0)->deviation = 250;
    ULONG hz = 0;
    State().m_nVarispeedMode = TarnVM_PULLUP;
    EXPECT_EQ(manager_->GetRealSamplingRate(&hz), S_OK);
    EXPECT_EQ(hz, 48048u);
    State().m_nVarispeedMode = TarnVM_VARISPEED;
    State().m_fVarispeedRatio = 0.5f;
    FLOAT ratio = 0;
    EXPECT_EQ(manager_->GetVarispeedRatio(&ratio), S_OK);
    EXPECT_FLOAT_EQ(ratio, 0.5f);
    State().m_nVarispeedMode = TarnVM_NOMINALSPEED;
    State().m_nSyncSource = static_cast<tagTarnSyncSource>(1);
    EXPECT_EQ(manager_->GetRealSamplingRate(&hz), S_OK);
    EXPECT_EQ(hz, 48011u);
}

// The first argument is the mode in force and is updated by the call; asking for the mode it
// already holds reaches no control. A change goes to the boards in order and then to the engine.
TEST_F(MonitoringTest, DsdModeReachesEveryBoardThenTheEngineOnlyWhenItChanges) {
    Attach(2, true, TarnPT_RTXNATIVE | TarnPT_ONDREL);
    LONG mode = 1;
    EXPECT_EQ(Monitoring().ApplyDsdMode(mode, 1), S_OK);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(Monitoring().ApplyDsdMode(mode, 2), S_OK);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"board.SetDsdMode 2", "board.SetDsdMode 2",
                                                 "tessel.SetDsdMode 2"}));
    Calls().clear();
    // A refusal by the first board ends the round, so neither the second board nor the engine is
    // asked. mode is 3 all the same, so the same request made again would count as no change.
    Board(0)->Control().dsdStatus = 1;
    EXPECT_EQ(Monitoring().ApplyDsdMode(mode, 3), E_FAIL);
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"board.SetDsdMode 3"}));
}

// Setting an option stores it and tells the listener. Hardware status bits pile up until a
// successful reading takes them all and leaves TarnHS_NOERROR behind.
TEST_F(MonitoringTest, ManagerOptionStatusLevelAndStickyStatus) {
    LONG told = -1;
    EngineReadingSources sources;
    sources.fireManagerOptionChanged = [&told](LONG option) { told = option; };
    bool statusThread = false;
    sources.hardwareStatusThreadRunning = [&statusThread] { return statusThread; };
    Monitoring().SetReadingSources(sources);
    EXPECT_EQ(manager_->SetManagerOption(42), S_OK);
    LONG option = 0;
    EXPECT_EQ(manager_->GetManagerOption(&option), S_OK);
    EXPECT_EQ(option, 42);
    EXPECT_EQ(told, 42);

    EXPECT_EQ(manager_->SetHardwareStatusLevel(1), S_OK);
    LONG level = 0;
    EXPECT_EQ(manager_->GetHardwareStatusLevel(&level), S_OK);
    EXPECT_EQ(level, 1);

    tagTarnHardwareStatus status = TarnHS_NOERROR;
    Monitoring().AddStickyHardwareStatus(TarnHS_DMA_DROP);
    // Refused while the status thread is not running, but the failed reading takes nothing away:
    // TarnHS_DMA_DROP comes back in the next successful one.
    EXPECT_EQ(manager_->GetHardwareStatus(&status), E_FAIL);
    statusThread = true;
    Monitoring().AddStickyHardwareStatus(TarnHS_AUDIO_FRAME_DROP);
    EXPECT_EQ(manager_->GetHardwareStatus(&status), S_OK);
    EXPECT_EQ(status, TarnHS_DMA_DROP | TarnHS_AUDIO_FRAME_DROP);
    EXPECT_EQ(manager_->GetHardwareStatus(&status), S_OK);
    EXPECT_EQ(status, TarnHS_NOERROR);
}

// ---- windows ----

TEST_F(MonitoringTest, ShowTwiceMakesOneWindowAndHideDestroysIt) {
    Attach(1, false, TarnPT_ONDREL);
    ComPtr<ITarnDSPLoad> load;
    ASSERT_EQ(manager_->QueryInterface(IID_ITarnDSPLoad, load.ReleaseAndGetVoidAddressOf()), S_OK);
    EXPECT_EQ(load->ShowDSPLoadWindow(1, nullptr), S_OK);
    EXPECT_EQ(load->ShowDSPLoadWindow(1, nullptr), S_OK);
    EXPECT_EQ(windows_.Created(monitoring::WindowKind::EngineMonitoring), 1);
    EXPECT_EQ(windows_.Open(monitoring::WindowKind::EngineMonitoring)->setUps, 1);
    // The query answers for the handler's own load window, not the manager's.
    LONG shown = -1;
    EXPECT_EQ(load->IsDSPLoadWindowShown(&shown), S_OK);
    EXPECT_EQ(shown, 0);
    // Opens the load window that belongs to the handler, a different one from the manager's. From
    // here two windows are open, and hiding each raises destroyed by one.
    ASSERT_EQ(State().MainHandler()->ShowDSPLoadWindow(1, nullptr), S_OK);
    EXPECT_EQ(load->IsDSPLoadWindowShown(&shown), S_OK);
    EXPECT_EQ(shown, 1);
    ASSERT_EQ(State().MainHandler()->ShowDSPLoadWindow(0, nullptr), S_OK);
    EXPECT_EQ(windows_.destroyed, 1);
    LONG ioShown = -1;
    EXPECT_EQ(Monitoring().IsIOStatusWindowShown(&ioShown), S_OK);
    EXPECT_EQ(ioShown, 0);
    EXPECT_EQ(load->ShowDSPLoadWindow(0, nullptr), S_OK);
    EXPECT_EQ(windows_.destroyed, 2);
    EXPECT_EQ(load->IsDSPLoadWindowShown(&shown), S_OK);
    EXPECT_EQ(shown, 0);
}

// The source asks the cards by their position in the manager's list, while the numbers it gives
// are the boards' own, 4711 and 4712. Engine figures have no value without an engine, and neither
// has a card index past the end.
TEST_F(MonitoringTest, TheEngineMonitoringSourceReadsTheCardsOfTheManager) {
    using monitoring::IEngineMonitoringSource;
    Attach(2, false, TarnPT_ONDREL);
    Board(0)->boardNumber = 4711;
    Board(1)->boardNumber = 4712;
    Board(0)->load = 0.25f;
    Board(0)->backgroundLoad = 0.1f;
    Board(1)->dmaLoad = 10.0f;
    EXPECT_EQ(Monitoring().ShowDSPLoadWindow(1, nullptr), S_OK);
    auto* source = windows_.SourceOf<monitoring::IEngineMonitoringSource>(
        monitoring::WindowKind::EngineMonitoring);
    ASSERT_NE(source, nullptr);
    EXPECT_FALSE(source->TesselCoreCount());
    EXPECT_FALSE(source->HostInsertWorkerCount());
    EXPECT_EQ(source->DspCardNumbers(), (std::vector<LONG>{4711, 4712}));
    const auto load = source->DspCardLoad(0);
    ASSERT_TRUE(load);
    EXPECT_FLOAT_EQ(static_cast<float>(load->realTime), 0.25f);
    EXPECT_FLOAT_EQ(static_cast<float>(load->background), 0.1f);
    EXPECT_EQ(source->DspCardDMALoad(1), 10.0f);
    EXPECT_FALSE(source->DspCardLoad(2));
}

// The native host has a handler in the board list but is no card, so the list of card numbers
// stays empty.
TEST_F(MonitoringTest, TheEngineMonitoringSourceOfTheNativeHostHasNoCards) {
    using monitoring::IEngineMonitoringSource;
    Attach(0, false, TarnPT_HOST);
    EXPECT_EQ(Monitoring().ShowDSPLoadWindow(1, nullptr), S_OK);
    auto* source = windows_.SourceOf<monitoring::IEngineMonitoringSource>(
        monitoring::WindowKind::EngineMonitoring);
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(source->DspCardNumbers().empty());
    EXPECT_FALSE(source->TesselCoreCount());
}

// Three timers share two kinds of interrupt: the period from timecode to timecode, the one from
// mid-frame to mid-frame, and the phase from a timecode to the next mid-frame. A reading empties
// its timer, so a window sees what happened since it last asked, or nothing.
TEST_F(MonitoringTest, TheInterruptTimersReportOnlyIntervalsSinceTheLastReading) {
    using monitoring::IntervalTimer;
    CInterruptTimers& timers = State().m_interruptTimers;
    for (monitoring::IntervalTimer timer :
         {monitoring::IntervalTimer::TimeCode, monitoring::IntervalTimer::MidFrame,
          monitoring::IntervalTimer::MidFramePhase})
        EXPECT_FALSE(timers.Read(timer));
    // A first tick only starts the timer; the second ends an interval.
    timers.OnTimeCodeInterrupt();
    EXPECT_FALSE(timers.Read(monitoring::IntervalTimer::TimeCode));
    // Ends the phase begun by the timecode before it, but is the first tick of the mid-frame
    // timer, which therefore has nothing to report below.
    timers.OnMidFrameInterrupt();
    timers.OnTimeCodeInterrupt();
    const auto period = timers.Read(monitoring::IntervalTimer::TimeCode);
    ASSERT_TRUE(period);
    EXPECT_LE(period->minimum, period->maximum);
    EXPECT_FALSE(timers.Read(monitoring::IntervalTimer::MidFrame));
    ASSERT_TRUE(timers.Read(monitoring::IntervalTimer::MidFramePhase));
    // Nothing since: nothing to report, not the restarted minimum.
    EXPECT_FALSE(timers.Read(monitoring::IntervalTimer::TimeCode));
    EXPECT_FALSE(timers.Read(monitoring::IntervalTimer::MidFramePhase));
    // The next mid-frame interrupt ends the phase the last timecode one began; a second one
    // without a timecode interrupt between ends none.
    timers.OnMidFrameInterrupt();
    EXPECT_TRUE(timers.Read(monitoring::IntervalTimer::MidFramePhase));
    timers.OnMidFrameInterrupt();
    // Two mid-frame interrupts in a row are enough for this timer, whereas the phase needs a
    // timecode before each.
    EXPECT_TRUE(timers.Read(monitoring::IntervalTimer::MidFrame));
    EXPECT_FALSE(timers.Read(monitoring::IntervalTimer::MidFramePhase));
}

TEST_F(MonitoringTest, TheEngineMonitoringSourceReadsTheTesselCoresAndTheWorkers) {
    using monitoring::IEngineMonitoringSource;
    Attach(0, true, TarnPT_RTXNATIVE | TarnPT_IODEVICES);
    Tessel()->cores = 3;
    Tessel()->load = 0.25f;
    Tessel()->backgroundLoad = 0.5f;
    FakeWorkers workers;
    Monitoring().SetHostInsertWorkers(&workers);
    EXPECT_EQ(Monitoring().ShowDSPLoadWindow(1, nullptr), S_OK);
    auto* source = windows_.SourceOf<monitoring::IEngineMonitoringSource>(
        monitoring::WindowKind::EngineMonitoring);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->TesselCoreCount(), 3u);
    Calls().clear();
    const auto load = source->TesselCoreLoad(2);
    ASSERT_TRUE(load);
    EXPECT_FLOAT_EQ(static_cast<float>(load->realTime + load->background), 0.75f);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"tessel.GetCoreLoad 2"}));
    EXPECT_EQ(source->HostInsertWorkerCount(), 2u);
    EXPECT_EQ(source->HostInsertPeakLoad(1), 0.5f);
    // A worker that has gone since reads as none.
    workers.count = 1;
    EXPECT_FALSE(source->HostInsertPeakLoad(1));
    EXPECT_TRUE(source->DspCardNumbers().empty());
    // workers lives on this function's stack, so the window is hidden, the kept source released
    // and the pool pointer taken away before the function ends; the manager itself goes later, in
    // TearDown.
    EXPECT_EQ(Monitoring().ShowDSPLoadWindow(0, nullptr), S_OK);
    windows_.sources[static_cast<int>(monitoring::WindowKind::EngineMonitoring)].reset();
    Monitoring().SetHostInsertWorkers(nullptr);
}

// The interrupts as the back-ends deliver them, through the callback the manager sets when it
// starts a board's timecode: only the first board's are timed, and the window's source reads
// what they measured.
TEST_F(MonitoringTest, TheFirstCardsInterruptsReachTheEngineMonitoringSource) {
    Attach(2, false, TarnPT_ONDREL);
    ExpectInterruptsTimed();
}

TEST_F(MonitoringTest, TheNativeHostsInterruptsReachTheEngineMonitoringSource) {
    // The native host's handler takes the place of the first board, so its interrupts are the ones
    // timed.
    Attach(0, false, TarnPT_HOST);
    ExpectInterruptsTimed();
}

// The manager has to know a window as closed when its user closed it. The slot the window was made
// with carries that news; a window made without a slot cannot take itself out this way.
TEST_F(MonitoringTest, AWindowClosedByItsUserReadsAsClosed) {
    Attach(1, false, TarnPT_ONDREL);
    EXPECT_EQ(Monitoring().ShowIOStatusWindow(1, nullptr), S_OK);
    EXPECT_EQ(Monitoring().ShowDSPLoadWindow(1, nullptr), S_OK);
    windows_.Open(monitoring::WindowKind::EngineMonitoring)->CloseByUser();
    EXPECT_EQ(windows_.destroyed, 1);
    LONG shown = -1;
    EXPECT_EQ(Monitoring().IsDSPLoadWindowShown(&shown), S_OK);
    EXPECT_EQ(shown, 0);
    // Hiding a window its user already closed destroys nothing twice.
    EXPECT_EQ(Monitoring().ShowDSPLoadWindow(0, nullptr), S_OK);
    EXPECT_EQ(windows_.destroyed, 1);
    // The plain I/O status window closes only through the manager.
    EXPECT_EQ(windows_.Open(monitoring::WindowKind::IOStatus)->slot, nullptr);
    // The manager's end closes what is still open.
    manager_.Reset();
    EXPECT_TRUE(windows_.open.empty());
}

// On the platform with I/O devices the status window is of another kind, but the same query
// answers for it. Showing the load opens two windows here, the engine's and the one of the
// devices.
TEST_F(MonitoringTest, IOStatusWindowOfTheDevicesPlatformCountsAsShown) {
    Attach(0, true, TarnPT_RTXNATIVE | TarnPT_IODEVICES);
    EXPECT_EQ(Monitoring().ShowIOStatusWindow(1, nullptr), S_OK);
    EXPECT_EQ(windows_.Created(monitoring::WindowKind::IODeviceIOStatus), 1);
    LONG shown = 0;
    EXPECT_EQ(Monitoring().IsIOStatusWindowShown(&shown), S_OK);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(Monitoring().ShowDSPLoadWindow(1, nullptr), S_OK);
    EXPECT_EQ(windows_.Created(monitoring::WindowKind::IODevicesMonitoring), 1);
    EXPECT_EQ(windows_.Created(monitoring::WindowKind::EngineMonitoring), 1);
    EXPECT_EQ(Monitoring().ShowMemoryManagerWindow(1, nullptr), S_OK);
    EXPECT_EQ(Monitoring().IsMemoryManagerWindowShown(&shown), S_OK);
    EXPECT_EQ(shown, 1);
    // The final teardown closes them all.
    Platform().Uninit(false);
    EXPECT_TRUE(windows_.open.empty());
    EXPECT_EQ(Monitoring().IsIOStatusWindowShown(&shown), S_OK);
    EXPECT_EQ(shown, 0);
}

// Which windows exist depends on the platform, and a missing one is answered in different ways:
// the DMA window gives E_FAIL, the debug log gives S_OK and opens nothing, and the communication
// meter gives E_FAIL once the engine is there.
TEST_F(MonitoringTest, HandlerWindowsAnswerPerPlatform) {
    Attach(2, false, TarnPT_ONDREL);
    // Board windows open on every board; the queries ask the main board.
    EXPECT_EQ(Monitoring().ShowCommunicationMeterWindow(1, nullptr), S_OK);
    EXPECT_EQ(windows_.Created(monitoring::WindowKind::CommunicationMeter), 2);
    LONG shown = 0;
    EXPECT_EQ(Monitoring().IsCommunicationMeterWindowShown(&shown), S_OK);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(Monitoring().ShowDebugKivoDialog(1, nullptr), S_OK);
    // The second call brings up the dialogs already open instead of making new ones, so Created
    // stays at 2 while shows rises to 2.
    EXPECT_EQ(Monitoring().ShowDebugKivoDialog(1, nullptr), S_OK);
    EXPECT_EQ(windows_.Created(monitoring::WindowKind::DebugKivo), 2);
    EXPECT_EQ(windows_.Open(monitoring::WindowKind::DebugKivo)->shows, 2);  // shown again
    // Without the Tessel engine the DMA window and the debug log are not there.
    EXPECT_EQ(Monitoring().ShowDMALoadWindow(1, nullptr), E_FAIL);
    EXPECT_EQ(Monitoring().ShowDebugLogDialog(1, nullptr), S_OK);
    EXPECT_EQ(windows_.Created(monitoring::WindowKind::DebugLog), 0);
    EXPECT_EQ(Monitoring().IsDebugLogDialogShown(&(shown = 9)), S_OK);
    EXPECT_EQ(shown, 0);

    manager_.Reset();
    ASSERT_EQ(MakeObject<CManager>(manager_), S_OK);
    Attach(1, true, TarnPT_RTXNATIVE | TarnPT_ONDREL);
    EXPECT_EQ(Monitoring().ShowCommunicationMeterWindow(1, nullptr), E_FAIL);
    EXPECT_EQ(Monitoring().IsCommunicationMeterWindowShown(&shown), E_FAIL);
    EXPECT_EQ(Monitoring().ShowDebugLogDialog(1, nullptr), S_OK);
    EXPECT_EQ(Monitoring().IsDebugLogDialogShown(&shown), S_OK);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(Monitoring().ShowDMALoadWindow(1, nullptr), S_OK);
    EXPECT_EQ(Monitoring().IsDMALoadWindowShown(&shown), S_OK);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(Monitoring().ShowHostInsertLoadWindow(1, nullptr), E_NOTIMPL);
}

// Board -1 means the engine, and 0 upwards the boards in order. Each handler keeps its own window:
// an open one on the engine says nothing about board 0, and two shows for board 1 make one window,
// hence 2 created in all.
TEST_F(MonitoringTest, TheDebugWindowsOpenerReachesEveryHandlersCoreLoadWindow) {
    Attach(2, true, TarnPT_RTXNATIVE | TarnPT_ONDREL);
    ComPtr<ITarnDebugWindows> debug;
    ASSERT_EQ(manager_->QueryInterface(IID_ITarnDebugWindows, debug.ReleaseAndGetVoidAddressOf()),
              S_OK);
    LONG shown = 9;
    EXPECT_EQ(debug->ShowCoreLoadWindow(-1, 1, nullptr), S_OK);
    EXPECT_EQ(debug->IsCoreLoadWindowShown(-1, &shown), S_OK);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(debug->IsCoreLoadWindowShown(0, &shown), S_OK);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(debug->ShowCoreLoadWindow(1, 1, nullptr), S_OK);
    EXPECT_EQ(debug->ShowCoreLoadWindow(1, 1, nullptr), S_OK);
    EXPECT_EQ(windows_.Created(monitoring::WindowKind::CoreLoad), 2);
    for (LONG board : {2, -2, 1000}) {
        EXPECT_EQ(debug->ShowCoreLoadWindow(board, 1, nullptr), E_INVALIDARG) << board;
        EXPECT_EQ(debug->IsCoreLoadWindowShown(board, &shown), E_INVALIDARG) << board;
    }
    EXPECT_EQ(debug->IsCoreLoadWindowShown(-1, nullptr), E_POINTER);
    EXPECT_EQ(debug->ShowCoreLoadWindow(-1, 0, nullptr), S_OK);
    EXPECT_EQ(debug->IsCoreLoadWindowShown(-1, &shown), S_OK);
    EXPECT_EQ(shown, 0);
    // The host-insert pool is made with the engine's resources; none here.
    EXPECT_EQ(debug->ShowHostInsertLoadWindow(1, nullptr), E_FAIL);
    EXPECT_EQ(debug->IsHostInsertLoadWindowShown(&(shown = 9)), S_OK);
    EXPECT_EQ(shown, 0);
    // The public interface's show keeps its answer.
    EXPECT_EQ(Monitoring().ShowHostInsertLoadWindow(1, nullptr), E_NOTIMPL);
    // The engine's user event log was not switched on: no event logs, no window.
    EXPECT_EQ(debug->ShowEventLoggerWindow(1, nullptr), E_FAIL);
    EXPECT_EQ(debug->IsEventLoggerWindowShown(&(shown = 9)), S_OK);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(debug->IsEventLoggerWindowShown(nullptr), E_POINTER);
}

// The window needs both event logs, a window maker and a window factory. The logs are put into the
// state by hand, since Attach does not make them.
TEST_F(MonitoringTest, TheEventLoggerWindowNeedsAViewAndClosesBeforeTheCoresLogGoes) {
    Attach(1, true, TarnPT_RTXNATIVE | TarnPT_ONDREL);
    State().m_pEventLogger = std::make_unique<CVNRTXHostEventLogger>(4);
    State().m_pLibraryEventLogger = std::make_shared<CVNEventLogger>(4);
    // The library's log gets a plain pointer to the core's log, which has to be cleared before
    // that log is destroyed; CoreLogger is compared with null further down.
    State().m_pLibraryEventLogger->SetCoreLogger(State().m_pEventLogger.get());
    const EventLoggerWindowMaker previousMaker =
        SetEventLoggerWindowMaker(&ui::windows::MakeEventLoggerWindow);
    ComPtr<ITarnDebugWindows> debug;
    ASSERT_EQ(manager_->QueryInterface(IID_ITarnDebugWindows, debug.ReleaseAndGetVoidAddressOf()),
              S_OK);
    LONG shown = 9;
    monitoring::SetMonitoringWindowFactory(nullptr);
    // With the logs there but no factory, the answer is E_NOT_VALID_STATE and not the E_FAIL of
    // missing logs. Hiding succeeds all the same.
    EXPECT_EQ(debug->ShowEventLoggerWindow(1, nullptr), E_NOT_VALID_STATE);
    EXPECT_EQ(debug->IsEventLoggerWindowShown(&shown), S_OK);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(debug->ShowEventLoggerWindow(0, nullptr), S_OK);

    monitoring::SetMonitoringWindowFactory(&windows_);
    EXPECT_EQ(debug->ShowEventLoggerWindow(1, nullptr), S_OK);
    EXPECT_EQ(debug->IsEventLoggerWindowShown(&shown), S_OK);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(windows_.Created(monitoring::WindowKind::EventLogger), 1);
    // A record on its way keeps the library's log past the manager's teardown.
    const std::shared_ptr<CVNEventLogger> held = State().m_pLibraryEventLogger;
    // Closes the window and destroys the core's log; the library's log survives through held,
    // without a window and without a core logger.
    State().DestroyEventLoggers();
    EXPECT_EQ(windows_.Open(monitoring::WindowKind::EventLogger), nullptr)
        << "closed with the logs";
    BOOL open = TRUE;
    EXPECT_EQ(held->IsWindowShown(&open), S_OK);
    EXPECT_EQ(open, FALSE);
    EXPECT_EQ(held->CoreLogger(), nullptr);
    // The maker is process-wide, and TearDown does not restore it.
    SetEventLoggerWindowMaker(previousMaker);
}

TEST_F(MonitoringTest, WithoutAWindowFactoryShowIsRefusedAndHidingSucceeds) {
    monitoring::SetMonitoringWindowFactory(nullptr);
    Attach(1, true, TarnPT_RTXNATIVE | TarnPT_ONDREL);
    // Each row holds a pair of member function pointers, so one loop asks the same of every window
    // in the table: show is refused, the query answers 0, and hide succeeds although there is
    // nothing to hide.
    struct Case {
        const char* name;
        HRESULT (CManagerMonitoring::*show)(LONG, monitoring::HWND);
        HRESULT (CManagerMonitoring::*shown)(LONG*);
    } cases[] = {
        {"engine load", &CManagerMonitoring::ShowDSPLoadWindow,
         &CManagerMonitoring::IsDSPLoadWindowShown},
        {"I/O status", &CManagerMonitoring::ShowIOStatusWindow,
         &CManagerMonitoring::IsIOStatusWindowShown},
        {"input check", &CManagerMonitoring::ShowInputCheckWindow,
         &CManagerMonitoring::IsInputCheckWindowShown},
        {"memory", &CManagerMonitoring::ShowMemoryUsageWindow,
         &CManagerMonitoring::IsMemoryUsageWindowShown},
        {"debug log", &CManagerMonitoring::ShowDebugLogDialog,
         &CManagerMonitoring::IsDebugLogDialogShown},
    };
    for (const Case& c : cases) {
        LONG shown = -1;
        EXPECT_EQ((Monitoring().*c.show)(1, nullptr), E_NOT_VALID_STATE) << c.name;
        EXPECT_EQ((Monitoring().*c.shown)(&shown), S_OK) << c.name;
        EXPECT_EQ(shown, 0) << c.name;
        EXPECT_EQ((Monitoring().*c.show)(0, nullptr), S_OK) << c.name;
    }
    LONG shown = -1;
    EXPECT_EQ(Monitoring().ShowMemoryManagerWindow(1, nullptr), E_NOT_VALID_STATE);
    EXPECT_EQ(Monitoring().IsMemoryManagerWindowShown(&shown), S_OK);
    EXPECT_EQ(shown, 0);
}

// QueryInterface succeeds without the engine; the lack shows when a method is called, with E_FAIL.
TEST_F(MonitoringTest, DebugInterfaceNeedsTheTesselEngine) {
    Attach(1, false, TarnPT_ONDREL);
    ComPtr<ITarnDebug> debug;
    ASSERT_EQ(manager_->QueryInterface(IID_ITarnDebug, debug.ReleaseAndGetVoidAddressOf()), S_OK);
    EXPECT_EQ(debug->DebugCommand(1, 2), E_FAIL);
    EXPECT_EQ(debug->SetDebugOption(1, 2), E_FAIL);
    EXPECT_EQ(debug->SetDebugControlBits(1, 2), E_FAIL);
}

TEST_F(MonitoringTest, DebugControlBitsAreKeptAndWrittenToTheControlPort) {
    Attach(1, true, TarnPT_RTXNATIVE | TarnPT_ONDREL);
    ComPtr<ITarnDebug> debug;
    ASSERT_EQ(manager_->QueryInterface(IID_ITarnDebug, debug.ReleaseAndGetVoidAddressOf()), S_OK);
    platform::rtx::ClearPortIoRecords();
    // The second argument names the bits to clear, the first the bits to set, and clearing comes
    // first. All eight are cleared and 0x0F set, giving 0x0F; then 0x0F loses bit 0 and gains
    // 0x20, giving 0x2E. The second result shows that the value is kept between calls.
    EXPECT_EQ(debug->SetDebugControlBits(0x0F, 0xFF), S_OK);
    EXPECT_EQ(debug->SetDebugControlBits(0x20, 0x01), S_OK);
    std::vector<UCHAR> written;
    for (const auto& r : platform::rtx::PortIoRecords())
        if (r.kind == platform::rtx::PortIoRecord::Kind::Write && r.port == 0x37A)
            written.push_back(r.value);
    EXPECT_EQ(written, (std::vector<UCHAR>{0x0F, 0x2E}));

    Tessel()->answers["SetDebugOption"] = S_OK;
    EXPECT_EQ(debug->SetDebugOption(1, 2), S_OK);
    ASSERT_FALSE(Tessel()->calls.empty());
    EXPECT_EQ(Tessel()->calls.back().name, "SetDebugOption");
    // Both arguments travel in one word: 1 in the low byte and 2 in the next, which gives 0x0201.
    EXPECT_EQ(Tessel()->calls.back().args[0], 0x0201u);
}

}  // namespace
}  // namespace tarn::com

namespace tarn::ui::windows {
namespace {

// A window whose user closes it on its own thread while the holder hides it: exactly one of
// the two ends it.
class RacingWindow final : public monitoring::IMonitoringWindow {
public:
    explicit RacingWindow(std::atomic<int>& ends) : ends_(ends) {}
    bool SetUp() override { return true; }
    void Show() override {}
    // Counts the end and deletes the window, so a second call would act on freed memory; the
    // holder and the user must settle who makes the one call.
    void Destroy() override {
        ends_.fetch_add(1);
        delete this;
    }

private:
    std::atomic<int>& ends_;
};

class RacingFactory : public monitoring::IMonitoringWindowFactory {
public:
    monitoring::IMonitoringWindow* CreateMonitoringWindow(monitoring::WindowKind,
                                                          monitoring::WindowSourcePtr, void*,
                                                          monitoring::CWindowSlot*) override {
        last = new RacingWindow(ends);
        return last;
    }
    std::atomic<int> ends{0};
    monitoring::IMonitoringWindow* last = nullptr;
};

// Each round opens a window, lets one thread close it as the user while the other hides it, and
// counts the ends. Many rounds are run to meet different interleavings; 2000 ends for 2000 rounds
// mean one each.
TEST(WindowSlotTest, AUserCloseRacingAHideEndsTheWindowOnce) {
    RacingFactory factory;
    monitoring::IMonitoringWindowFactory* previous =
        monitoring::SetMonitoringWindowFactory(&factory);
    monitoring::CWindowSlot slot;
    constexpr int kRounds = 2000;
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_TRUE(slot.Open(monitoring::WindowKind::CoreLoad, nullptr, nullptr, true, false));
        monitoring::IMonitoringWindow* window = factory.last;
        // The window may already be deleted when this thread gets going. The pointer is handed to
        // the slot first and used for Destroy only if the slot gives the window up to this thread.
        std::thread user([&slot, window] {
            if (slot.ReleaseFromWindow(window)) window->Destroy();
        });
        slot.Close();
        user.join();
        ASSERT_FALSE(slot.IsOpen());
    }
    EXPECT_EQ(factory.ends.load(), kRounds);
    monitoring::SetMonitoringWindowFactory(previous);
}

}  // namespace
}  // namespace tarn::ui::windows

namespace tarn::com {
namespace {

// ---- what the status windows read ----

ULONG References(IUnknown* object) {
    // Release returns the count after its own decrement, which is the count before the AddRef.
    // With other threads taking references the number can be out of date at once.
    object->AddRef();
    return object->Release();
}

// Compares the manager's reference count before and after a hundred readings; one reference kept
// per reading would show as a difference of 100.
TEST_F(MonitoringTest, IOStatusReadingLetsGoOfEveryCardItAsks) {
    Attach(2, false, TarnPT_ONDREL);
    Board(0)->inputs = 2 | 65536;
    Board(1)->inputs = 0x80000000u;
    void* manager = nullptr;
    ASSERT_EQ(manager_->QueryInterface(IID_ITarnManager, &manager), S_OK);
    auto* typed = static_cast<ITarnManager*>(manager);
    CIOStatusSource source(State(), manager_->Cards(), *typed, Monitoring());
    const ULONG before = References(typed);
    monitoring::IOStatusReading reading;
    for (int paint = 0; paint < 100; ++paint) reading = source.Read().value();
    EXPECT_EQ(References(typed), before);
    // Gives back the reference that QueryInterface added; manager_ still holds the object.
    typed->Release();
    ASSERT_EQ(reading.boards.size(), 2u);
    EXPECT_EQ(reading.platformType, TarnPT_ONDREL);
    EXPECT_EQ(reading.boards[0].inputs, DWORD{2 | 65536});
    EXPECT_EQ(reading.boards[1].inputs, 0x80000000u);
    EXPECT_TRUE(reading.boards[0].handler);
}

// The helper thread holds the guard alone while the main thread reads. The two flags and the
// condition variable fix the order: guard taken, reading refused, guard released, reading
// accepted.
TEST_F(MonitoringTest, IOStatusReadingIsRefusedWhileTheManagerRunsAlone) {
    Attach(1, false, TarnPT_ONDREL);
    void* manager = nullptr;
    ASSERT_EQ(manager_->QueryInterface(IID_ITarnManager, &manager), S_OK);
    auto* typed = static_cast<ITarnManager*>(manager);
    CIOStatusSource source(State(), manager_->Cards(), *typed, Monitoring());
    typed->Release();
    // An operation running alone may be closing the window and joining its reader: the
    // reading must not wait for it.
    std::mutex mutex;
    std::condition_variable changed;
    bool alone = false;
    bool done = false;
    std::thread exclusive([&] {
        State().m_guard.EnterExclusive();
        {
            std::lock_guard lock(mutex);
            alone = true;
        }
        changed.notify_all();
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done; });
        State().m_guard.LeaveExclusive();
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return alone; });
    }
    // A reading that waited for the guard would hang here for ever: the thread lets go once done
    // is set, and done is set below.
    EXPECT_FALSE(source.Read().has_value());
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    changed.notify_all();
    exclusive.join();
    EXPECT_TRUE(source.Read().has_value());
}

TEST_F(MonitoringTest, IOStatusCloseBoxAsksTheManagerToHide) {
    Attach(1, false, TarnPT_ONDREL);
    EXPECT_EQ(Monitoring().ShowIOStatusWindow(1, nullptr), S_OK);
    void* manager = nullptr;
    ASSERT_EQ(manager_->QueryInterface(IID_ITarnManager, &manager), S_OK);
    auto* typed = static_cast<ITarnManager*>(manager);
    CIOStatusSource source(State(), manager_->Cards(), *typed, Monitoring());
    typed->Release();
    source.Hide();
    EXPECT_EQ(windows_.destroyed, 1);
    LONG shown = -1;
    EXPECT_EQ(Monitoring().IsIOStatusWindowShown(&shown), S_OK);
    EXPECT_EQ(shown, 0);
}

// Hands out recorded views and keeps the last window that asked for one.
class CapturingViews final : public monitoring::IWindowViewFactory {
public:
    monitoring::IWindowView* CreateWindowView(monitoring::IWindowViewModel* model,
                                              const monitoring::WindowViewArgs& args) override {
        last = model;
        return views.CreateWindowView(model, args);
    }
    ui::windows::testing::CRecordingViews views;
    monitoring::IWindowViewModel* last = nullptr;
};

// Real window models run behind recorded views: the library's factory takes the place of the fake
// one, so the close box goes through the window, its source and the manager. The reference count
// has to return to what it was, so nothing of the window may keep the manager alive.
TEST_F(MonitoringTest, IOStatusCloseBoxEndsTheWindowThroughTheManager) {
    Attach(2, false, TarnPT_ONDREL);
    CapturingViews views;
    monitoring::IWindowViewFactory* previousViews = monitoring::SetWindowViewFactory(&views);
    monitoring::SetMonitoringWindowFactory(&ui::windows::LibraryWindowFactory());
    const auto references = [this] {
        manager_->AddRef();
        return manager_->Release();
    };
    const ULONG before = references();
    ASSERT_EQ(Monitoring().ShowIOStatusWindow(1, nullptr), S_OK);
    ASSERT_NE(views.last, nullptr);
    EXPECT_EQ(views.views.record.args.title, u"I/O Status");
    LONG shown = 0;
    EXPECT_EQ(Monitoring().IsIOStatusWindowShown(&shown), S_OK);
    EXPECT_EQ(shown, 1);
    views.last->OnCloseBox();
    EXPECT_EQ(views.views.record.destroys, 1);
    EXPECT_EQ(Monitoring().IsIOStatusWindowShown(&shown), S_OK);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(references(), before);
    monitoring::SetMonitoringWindowFactory(&windows_);
    // views is a local, so its registration has to end before the function does.
    monitoring::SetWindowViewFactory(previousViews);
}

// The engine side of the devices manager: `nodes` nodes, and every request answered with
// `lockWord` (or failed with `result`).
class DevicesEngine final : public iodevices::CIODevicesManagerBase {
public:
    // The lock word is stored when there is room for it, even if result is a failure, so a caller
    // has to go by the result and not by the output.
    HRESULT SendIODeviceIOControl(BYTE, BYTE, BYTE, DWORD, BYTE, const BYTE*, WORD, BYTE* output,
                                  WORD outputSize, DWORD) override {
        if (output != nullptr && outputSize >= sizeof lockWord)
            std::memcpy(output, &lockWord, sizeof lockWord);
        return result;
    }
    HRESULT OpenDeviceSharedMemory(BYTE, BYTE, void**, DWORD*) override { return E_NOTIMPL; }
    HRESULT CloseDeviceSharedMemory(void*) override { return E_NOTIMPL; }
    HRESULT GetDevicesInfo(BYTE (&record)[channel::kIODevicesInfoRecordSize]) override {
        std::memset(record, 0, sizeof record);
        record[0] = nodes;
        // The record has an 8-byte head with the count in its first byte, then 8 bytes per node.
        // Byte 5 of an entry differs from node to node: offset 13 holds 0x0C and offset 21 holds
        // 0x0D.
        for (BYTE i = 0; i < nodes; ++i) record[8 + 8 * i + 5] = static_cast<BYTE>(0x0C + i);
        return S_OK;
    }
    HRESULT GetLiveInInfo(DWORD, BYTE*) override { return E_NOTIMPL; }
    HRESULT GetLiveOutInfo(DWORD, BYTE*) override { return E_NOTIMPL; }
    HRESULT GetMonitorInfo(DWORD, BYTE*) override { return E_NOTIMPL; }

    BYTE nodes = 2;
    DWORD lockWord = 2;
    HRESULT result = S_OK;
};

TEST(IODevicesStatusSourceTest, BlockPerNodeAndTheLockLampsFollowTheEngine) {
    DevicesEngine engine;
    kernel::CHostIODevicesManager devices;
    ASSERT_EQ(devices.SetTransport(&engine), S_OK);
    CIODevicesStatusSource source(devices);
    // Taken before the first reading. The readings hand out nodes that count as references to the
    // devices manager, and each reading goes at the end of its round, so the count has to be the
    // same after the loop.
    const ULONG before = devices.References();
    struct Case {
        DWORD lockWord;
        HRESULT result;
        bool known;
        // The PTP and the TIC lamps at a clear blink phase; a lamp not lit there flashes
        // (lit at a set phase) while the engine answers, and stays dark while it does not.
        bool ptp, tic;
    };
    // Lock word 2 lights both lamps, 1 the PTP lamp alone, 0 neither. In the last row the word is
    // 2 as well, but the request fails, so the lock is unknown and both stay dark.
    const Case cases[] = {{2, S_OK, true, true, true},
                          {1, S_OK, true, true, false},
                          {0, S_OK, true, false, false},
                          {2, E_FAIL, false, false, false}};
    for (const Case& c : cases) {
        engine.lockWord = c.lockWord;
        engine.result = c.result;
        const monitoring::IODevicesReading reading = source.Read();
        ASSERT_EQ(reading.nodes.size(), 2u);
        EXPECT_NE(reading.nodes[0], reading.nodes[1]);
        EXPECT_EQ(reading.lockKnown, c.known) << c.lockWord;
        EXPECT_FALSE(reading.timeCode) << "no manager state, no timecode";
        // Row 0 is the PTP lamp and row 1 the TIC lamp, looked up in the second block. at() throws
        // where an index is missing instead of reading past the end.
        const auto lit = [&reading](bool blink, size_t row) {
            const ui::windows::IOStatusLayout layout =
                ui::windows::LayOutIODevices(reading, ui::windows::IOStatusOptions{blink});
            return layout.blocks.at(1).rows.at(row).lock == ui::windows::kLampLockLit;
        };
        EXPECT_EQ(lit(false, 0), c.ptp) << c.lockWord << c.result;
        EXPECT_EQ(lit(false, 1), c.tic) << c.lockWord << c.result;
        // In the set blink phase a locked lamp and a flashing one look alike, so the expected
        // value is simply whether the engine answered.
        EXPECT_EQ(lit(true, 0), c.known) << c.lockWord << c.result;
        EXPECT_EQ(lit(true, 1), c.known) << c.lockWord << c.result;
    }
    // Every node handed out is let go again.
    EXPECT_EQ(devices.References(), before);
}

TEST_F(MonitoringTest, InputCheckReadsTheDeviationAndTheJittersBits) {
    Attach(1, false, TarnPT_ONDREL);
    Board(0)->deviation = -2500;
    const float jitter = 12.5f;
    // Copies the bits and not the value, since a conversion to LONG would store 12 for 12.5. The
    // source has to turn the bits back into a float the same way.
    std::memcpy(&Board(0)->jitterBits, &jitter, sizeof jitter);
    kernel::CHandlerInputCheckSource source(*State().BoardHandler(0));
    const monitoring::InputCheckReading reading = source.Read();
    EXPECT_EQ(reading.deviation, -2500);
    EXPECT_EQ(reading.jitter, 12.5f);
    EXPECT_EQ(reading.rateHz, SamplingRateToHz(State().BoardHandler(0)->SamplingRate()));
}

}  // namespace
}  // namespace tarn::com
