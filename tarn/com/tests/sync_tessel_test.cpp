// The manager's distribution on the Tessel engine: the real Vorak started by the Tessel
// back-end, its playback thread paced by a simulated card, and the timecode link written as the
// engine's network node writes it. A studio-like client receives every sync interrupt the
// back-end delivers and every playback period.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "iodevices/rtx_timecode.h"
#include "platform/com/object.h"
#include "platform/devices/dspcard/dsp_card.h"
#include "platform/devices/tesselmemory/tessel_memory_driver.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/registry/registry.h"
#include "platform/sync/event.h"
#include "platform/sync/wait.h"
#include "tarn/com/manager.h"
#include "tarn/kernel/network/tessel_nic.h"
#include "tarn/kernel/rtx/rtx_native_factory.h"

namespace tarn::com {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::devices::tesselmemory::TesselMemoryDriver;
using platform::devices::tesselmemory::TesselMemoryLayout;

// Stands for a running studio: a sync client and a playback client.
class StudioClient final : public ITarnSyncClient, public studio::ITarnPlaybackClient {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_ITarnSyncClient)
            *out = static_cast<ITarnSyncClient*>(this);
        else if (iid == studio::IID_ITarnPlaybackClient)
            *out = static_cast<studio::ITarnPlaybackClient*>(this);
        else
            return *out = nullptr, E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT OnSyncInterrupt(LONGLONG lxi, LONGLONG, LONGLONG, BYTE*, BYTE*, ULONG) override {
        std::lock_guard lock(mutex);
        syncStamps.push_back(lxi);
        sync.Set();
        return S_OK;
    }
    HRESULT OnIdle() override { return S_OK; }
    HRESULT OnPlaybackInterrupt(ULONG count, LONGLONG) override {
        std::lock_guard lock(mutex);
        periods.push_back(count);
        period.Set();
        return S_OK;
    }

    std::atomic<ULONG> refs{1};
    std::mutex mutex;
    std::vector<LONGLONG> syncStamps;
    std::vector<ULONG> periods;
    platform::Event sync{platform::ResetMode::Auto};
    platform::Event period{platform::ResetMode::Auto};
};

// The back-end's timecode thread without the engine's node.
struct ThreadStart : kernel::CRTXNativeFactory {
    using CRTXNativeFactory::StartTimeCodeThread;
    static auto Member() { return &ThreadStart::StartTimeCodeThread; }
};

ULONG g_cardWord = 0;
ULONG CardWord(kernel::CKernelHandler&) {
    return g_cardWord;
}

class SyncTesselTest : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        root_ = fs::temp_directory_path() / ("sync-tessel-" + std::to_string(getpid()));
        fs::create_directories(root_ / "registry");
        fs::create_directories(root_ / "rtx");
        fs::create_directories(root_ / "windows" / "system32" / "drivers");
        setenv("TARN_REGISTRY_DIR", (root_ / "registry").c_str(), 1);
        setenv("TARN_WINDOWS_DIR", (root_ / "windows").c_str(), 1);
        setenv("TARN_NIC_DRIVER_LOG", (root_ / "driver.log").c_str(), 1);
        fs::create_symlink(NIC_DRIVER_BINARY, root_ / "rtx" / kernel::kTesselNicProgram);
        std::ofstream(root_ / "rtx" / kernel::kTesselNicLibrary) << "library";
        fs::create_symlink(VORAK_BINARY, root_ / "rtx" / kernel::kVorakProgram);
        TesselMemoryLayout layout;
        layout.heapSize = 4u << 20;
        layout.hostInsertSize = 4u << 20;
        layout.thirdSize = 4096;
        memoryDriver_ = TesselMemoryDriver::Install(layout);
        ASSERT_NE(memoryDriver_, nullptr);
        fs::copy_file(fs::path(DRIVER_FILES_DIR) / "v1_4_0_0.sys",
                      root_ / "windows" / "system32" / "drivers" / "TesselMemory.sys");
        auto rtx = platform::RegistryKey::LocalMachine().Create(u"Software\\Corvane\\Tarn\\RTX");
        ASSERT_TRUE(rtx);
        const std::string folder = (root_ / "rtx").string();
        ASSERT_EQ(rtx.value.SetString(u"Path", std::u16string(folder.begin(), folder.end())),
                  ERROR_SUCCESS);
        driverLauncher_.SetMemoryReader([](kernel::TesselMemoryRecord*, bool* haveRecord) {
            *haveRecord = false;
            return S_OK;
        });
        ASSERT_EQ(driverLauncher_.Open(), S_OK);
        ASSERT_TRUE(driverLauncher_.StartDriver());
        previous_ = kernel::RegisterRtxNativeFactory();
    }
    void TearDown() override {
        kernel::SetFactoryMaker(kernel::kPlatformTessel, previous_);
        memoryDriver_.reset();
        if (auto* driver = driverLauncher_.DriverProcess();
            driver != nullptr && !driver->HasEnded()) {
            kill(static_cast<pid_t>(driver->Id()), SIGTERM);
            if (driver->Wait(10s) != platform::WaitStatus::Signaled) driver->Terminate(1);
        }
        driverLauncher_.Close();
        unsetenv("TARN_NIC_DRIVER_LOG");
        unsetenv("TARN_WINDOWS_DIR");
        unsetenv("TARN_REGISTRY_DIR");
        fs::remove_all(root_);
        IpcTest::TearDown();
    }

    fs::path root_;
    kernel::FactoryMaker previous_ = nullptr;
    std::unique_ptr<TesselMemoryDriver> memoryDriver_;
    kernel::CTesselNICLauncher driverLauncher_;
};

TEST_F(SyncTesselTest, AStudioGetsEverySyncInterruptAndEachPlaybackPeriod) {
    StudioClient studio;  // outlives the manager, which may still hold it on a failure
    platform::com::ComPtr<platform::com::Object<CManager>> manager;
    ASSERT_EQ(platform::com::MakeObject<CManager>(manager), S_OK);
    auto tessel = std::make_unique<kernel::CRTXKernelHandler>();
    kernel::HandlerInitArgs args;
    args.platform = kernel::kPlatformTessel;
    args.frameSize = 64;
    ASSERT_EQ(tessel->Init(args), S_OK);
    kernel::CKernelHandler* engine = tessel.get();
    ASSERT_EQ(manager->Platform().AttachHandlers({}, std::move(tessel)), S_OK);
    manager->State().m_nPlateformType =
        static_cast<tagTarnPlateformType>(TarnPT_RTXNATIVE | TarnPT_IODEVICES);

    // The engine runs on a simulated card that paces its periods.
    auto card = platform::devices::dspcard::DspCard::Create(0x80000000u, 64);
    ASSERT_NE(card, nullptr);
    g_cardWord = card->Physical();
    const kernel::BoardDmaWordReader previous = kernel::SetBoardDmaWordReader(&CardWord);
    kernel::CKernelHandler board;
    kernel::CKernelHandler* boards[] = {&board};
    ASSERT_EQ(engine->StartCoreNetwork(0, nullptr, nullptr, boards, 1), S_OK);
    kernel::SetBoardDmaWordReader(previous);
    kernel::CHostRtxController* control = kernel::RtxFactoryOf(*engine)->RtxControl();
    ASSERT_EQ(
        control->SendIODeviceIOControl(254, 254, 254, channel::CONDUVA_IOCONTROL_START_AUDIO_STREAM,
                                       0, nullptr, 0, nullptr, 0, 500),
        S_OK);

    CManagerTimeCode& tc = manager->TimeCode();
    ASSERT_EQ(tc.RegisterClient(&studio), S_OK);
    ASSERT_EQ(tc.RegisterPlaybackClient(&studio), S_OK);

    // Playback interrupts: every period the engine completes reaches the studio, counting up.
    ASSERT_EQ(tc.StartPlaybackInterruptThread(), S_OK);
    for (int tick = 0; tick < 2000; ++tick) {
        card->Tick();
        platform::WaitOne(studio.period, 5ms);
        std::lock_guard lock(studio.mutex);
        if (studio.periods.size() >= 4) break;
    }
    {
        std::lock_guard lock(studio.mutex);
        ASSERT_GE(studio.periods.size(), 4u);
        for (size_t i = 1; i < studio.periods.size(); ++i)
            EXPECT_EQ(studio.periods[i], studio.periods[i - 1] + 1) << i;
    }
    tc.StopPlaybackInterruptThread();

    // Sync interrupts: the node's writer publishes frame boundaries and mid-frames; the
    // back-end's timecode thread hands each boundary to the manager.
    CRTXTimeCode node;
    ASSERT_EQ(node.Create(), S_OK);
    // This engine has no timecode node, so it refuses the start; the manager says so and
    // keeps its callbacks installed, and the back-end's reading thread is started alone.
    EXPECT_EQ(tc.StartBoardTimeCode(0), E_FAIL);
    ASSERT_EQ((kernel::RtxFactoryOf(*engine)->*ThreadStart::Member())(), S_OK);
    constexpr DWORD kFrames = 50;
    for (DWORD n = 1; n <= kFrames; ++n) {
        node.Publish(1, n * 1920, 0, n);
        ASSERT_EQ(platform::WaitOne(studio.sync, 10s).status, platform::WaitStatus::Signaled) << n;
        node.Publish(0, n * 1920 + 960, 0, n);
    }
    EXPECT_EQ(tc.StopBoardTimeCode(0), S_OK);
    {
        std::lock_guard lock(studio.mutex);
        EXPECT_EQ(studio.syncStamps.size(), static_cast<size_t>(tc.InterruptCount()));
        EXPECT_EQ(studio.syncStamps.size(), static_cast<size_t>(kFrames));
        if (!studio.syncStamps.empty()) {
            EXPECT_EQ(studio.syncStamps.back(), kFrames * 1920);
        }
    }
    tc.RevokeClient(&studio);
    tc.RevokePlaybackClient(&studio);
    EXPECT_EQ(studio.refs.load(), 1u);
    manager->Platform().ReleaseHandlers();
    card.reset();
}

// The manager's engine-load figure over the Tessel factory and the real Vorak: nothing before
// the engine runs, then the busiest core's load, read as its own reader beside the core loads.
TEST_F(SyncTesselTest, TheEngineLoadFigureComesFromVorakThroughTheFactory) {
    // The card and the board outlive the engine that runs on them, whatever ends the test.
    auto card = platform::devices::dspcard::DspCard::Create(0x80000000u, 64);
    ASSERT_NE(card, nullptr);
    kernel::CKernelHandler board;
    kernel::CRTXKernelHandler engine;
    kernel::HandlerInitArgs args;
    args.platform = kernel::kPlatformTessel;
    args.frameSize = 64;
    ASSERT_EQ(engine.Init(args), S_OK);
    ITesselEngineCommands commands;
    FLOAT figure = -1.0f;
    EXPECT_EQ(commands.GetEngineLoadFigure(engine, nullptr), E_FAIL);
    kernel::CKernelHandler other;
    EXPECT_EQ(commands.GetEngineLoadFigure(other, &figure), E_FAIL) << "not the Tessel back-end";

    g_cardWord = card->Physical();
    const kernel::BoardDmaWordReader previous = kernel::SetBoardDmaWordReader(&CardWord);
    kernel::CKernelHandler* boards[] = {&board};
    ASSERT_EQ(engine.StartCoreNetwork(0, nullptr, nullptr, boards, 1), S_OK);
    kernel::SetBoardDmaWordReader(previous);
    // Periods the engine is not streaming for count as lost: the engine may report an overload.
    for (int tick = 0; tick < 8; ++tick) card->Tick();
    ASSERT_EQ(commands.GetEngineLoadFigure(engine, &figure), S_OK);
    EXPECT_TRUE((figure >= 0.0f && figure <= 1.0f) || figure >= 10.0f) << figure;
    // An overload the figure found is the core-load reader's too (it has not read yet).
    ULONG cores = 0;
    ASSERT_EQ(engine.GetCoreCount(&cores), S_OK);
    FLOAT busiest = 0.0f;
    for (ULONG core = 0; core < cores; ++core) {
        FLOAT load = -1.0f, background = -1.0f;
        ASSERT_EQ(engine.GetCoreLoad(core, &load, &background), S_OK);
        busiest = std::max(busiest, load);
    }
    if (figure >= 10.0f) {
        EXPECT_GE(busiest, 10.0f);
    }
    engine.Uninit();
}

}  // namespace
}  // namespace tarn::com
