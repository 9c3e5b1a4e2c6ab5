// The Tessel back-end as a kernel handler uses it: Init starts the real Vorak beside the
// network driver's real process, and Uninit stops Vorak again.

#include "tarn/kernel/rtx_native_factory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <atomic>
#include <cstring>
#include <fstream>

#include "platform/com/task_memory.h"
#include "platform/core/wstring.h"
#include "platform/devices/dspcard/dsp_card.h"
#include "platform/eventlog/message_box.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/devices/tesselmemory/tessel_memory_driver.h"
#include "platform/registry/registry.h"
#include "tarn/kernel/effect_code.h"
#include "tarn/kernel/kernel_handler.h"
#include "vncommon/channel/io_devices_layout.h"
#include "platform/rtx/rtss.h"

namespace tarn::kernel {
namespace {

namespace fs = std::filesystem;
using platform::devices::tesselmemory::TesselMemoryDriver;
using platform::devices::tesselmemory::TesselMemoryLayout;
using namespace std::chrono_literals;

class RtxNativeFactoryTest : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() / ("rtx-factory-" + std::to_string(getpid()) + "-" + info->name());
        fs::create_directories(root_ / "registry");
        fs::create_directories(root_ / "rtx");
        fs::create_directories(root_ / "windows" / "system32" / "drivers");
        setenv("TARN_REGISTRY_DIR", (root_ / "registry").c_str(), 1);
        setenv("TARN_WINDOWS_DIR", (root_ / "windows").c_str(), 1);
        setenv("TARN_NIC_DRIVER_LOG", (root_ / "driver.log").c_str(), 1);
        unsetenv("TARN_NIC_DRIVER_SILENT");
        fs::create_symlink(NIC_DRIVER_BINARY, root_ / "rtx" / kTesselNicProgram);
        std::ofstream(root_ / "rtx" / kTesselNicLibrary) << "library";
        fs::create_symlink(VORAK_BINARY, root_ / "rtx" / kVorakProgram);
        // The memory driver of the required version, with a small heap block.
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
        ASSERT_EQ(rtx.value.SetString(u"Path", std::u16string(folder.begin(), folder.end())), ERROR_SUCCESS);
        // The network driver, started as a machine's earlier start left it; the test ends it.
        driverLauncher_.SetMemoryReader([](TesselMemoryRecord*, bool* haveRecord) {
            *haveRecord = false;
            return S_OK;
        });
        ASSERT_EQ(driverLauncher_.Open(), S_OK);
        ASSERT_TRUE(driverLauncher_.StartDriver());
        previous_ = RegisterRtxNativeFactory();
    }
    void TearDown() override {
        SetFactoryMaker(kPlatformTessel, previous_);
        memoryDriver_.reset();
        if (auto* driver = driverLauncher_.DriverProcess(); driver != nullptr && !driver->HasEnded()) {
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

    static HandlerInitArgs TesselArgs() {
        HandlerInitArgs args;
        args.platform = kPlatformTessel;
        args.frameSize = 64;
        return args;
    }

    fs::path root_;
    FactoryMaker previous_ = nullptr;
    std::unique_ptr<TesselMemoryDriver> memoryDriver_;
    CTesselNICLauncher driverLauncher_;
};

TEST_F(RtxNativeFactoryTest, AHandlerOnTesselStartsAndStopsTheRealVorak) {
    CKernelHandler handler;
    ASSERT_EQ(handler.Init(TesselArgs()), S_OK);
    auto* factory = dynamic_cast<CRTXNativeFactory*>(handler.Factory());
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->GetPlatformType(), kPlatformTessel);
    platform::Process* vorak = factory->VorakProcess();
    ASSERT_NE(vorak, nullptr);
    EXPECT_FALSE(vorak->HasEnded());
    ASSERT_NE(factory->RtxControl(), nullptr);
    EXPECT_EQ(factory->Control(), static_cast<CHostBaseControl*>(factory->RtxControl()));
    EXPECT_EQ(factory->MemoryAllocator(), static_cast<CHostBaseMemoryAllocator*>(factory->RtxControl()));
    EXPECT_EQ(handler.GetIODevicesManager(), static_cast<iodevices::CIODevicesManagerBase*>(factory->RtxControl()));
    // Vorak answers on the channel: the heap's place in its address space.
    LONG offset = 0;
    EXPECT_EQ(factory->RtxControl()->GetHeapMappingOffset(&offset), S_OK);

    // The running network driver was used, not started twice.
    EXPECT_FALSE(factory->NicLauncher().StartedDriver());

    const pid_t pid = static_cast<pid_t>(vorak->Id());
    handler.Uninit();
    EXPECT_EQ(handler.Factory(), nullptr);
    // Vorak's process ended and was reaped.
    EXPECT_NE(kill(pid, 0), 0);
}

TEST_F(RtxNativeFactoryTest, WithoutTheRtxFolderInitFailsAndStartsNothing) {
    ASSERT_EQ(platform::RegistryKey::LocalMachine().Create(u"Software\\Corvane\\Tarn\\RTX").value.DeleteValue(u"Path"),
              ERROR_SUCCESS);
    CKernelHandler handler;
    EXPECT_EQ(handler.Init(TesselArgs()), E_FAIL);
    EXPECT_EQ(handler.Factory(), nullptr);
}

// A Vorak that ends at once, and one that never says it is ready (one that sleeps): Init fails within the ready time-out and leaves no process behind.
TEST_F(RtxNativeFactoryTest, AVorakThatEndsOrIsNeverReadyFailsInitAndIsStopped) {
    auto settings = platform::RegistryKey::LocalMachine().Create(u"Software\\Corvane\\Tarn\\Settings");
    ASSERT_TRUE(settings);
    ASSERT_EQ(settings.value.SetDword(u"VorakReadyTimeout", 300), ERROR_SUCCESS);
    for (const char* script : {"exit 0", "exec sleep 600"}) {
        SCOPED_TRACE(script);
        const fs::path vorak = root_ / "rtx" / kVorakProgram;
        fs::remove(vorak);
        std::ofstream(vorak) << "#!/bin/sh\n" << script << "\n";
        fs::permissions(vorak, fs::perms::owner_all);
        CRTXNativeFactory factory(TarnSR_48000, TarnAM_PCM);
        FactoryInitArgs args;
        args.frameSize = 64;
        EXPECT_EQ(factory.Init(args), E_FAIL);
        EXPECT_EQ(factory.VorakProcess(), nullptr);
        EXPECT_EQ(factory.RtxControl(), nullptr);
        EXPECT_EQ(factory.Control(), nullptr);
    }
}

// "AskToLaunchTessel" answered No: Tarn starts nothing and waits for a Vorak started by other
// means; its stop still ends that Vorak through the channel, with exit code 0.
TEST_F(RtxNativeFactoryTest, AskedNotToLaunchTarnUsesAVorakStartedByOtherMeans) {
    auto debug = platform::RegistryKey::LocalMachine().Create(u"Software\\Corvane\\Tarn\\Debug");
    ASSERT_TRUE(debug);
    ASSERT_EQ(debug.value.SetDword(u"AskToLaunchTessel", 1), ERROR_SUCCESS);
    std::unique_ptr<platform::Process> own;
    std::u16string asked;
    auto previous = platform::SetMessageBoxSink(
        [&](const platform::MessageBoxRequest& request) {
            if (request.caption == u"Tarn" && (request.style & platform::MB_TYPEMASK) == platform::MB_YESNO) {
                asked = request.text;
                own = platform::Process::Start(VORAK_BINARY);
                return platform::IDNO;
            }
            return platform::IDOK;
        },
        false);
    {
        CRTXNativeFactory factory(TarnSR_48000, TarnAM_PCM);
        FactoryInitArgs args;
        args.frameSize = 64;
        EXPECT_EQ(factory.Init(args), S_OK);
        EXPECT_EQ(asked, u"Do you want to launch Tessel Process ?");
        EXPECT_EQ(factory.VorakProcess(), nullptr);
        ASSERT_NE(own, nullptr);
        LONG offset = 0;
        EXPECT_EQ(factory.RtxControl()->GetHeapMappingOffset(&offset), S_OK);
    }
    platform::SetMessageBoxSink(previous, false);
    ASSERT_EQ(own->Wait(20s), platform::WaitStatus::Signaled);
    EXPECT_EQ(own->ExitCode(), 0u);
}

ULONG g_cardWord = 0;
ULONG CardWord(CKernelHandler&) { return g_cardWord; }

// A factory with Vorak running, and a simulated board whose I/O block the engine runs on.
TEST_F(RtxNativeFactoryTest, TheEngineStartsOnTheBoardsAndAnswersTheStatusOperations) {
    CKernelHandler handler;
    ASSERT_EQ(handler.Init(TesselArgs()), S_OK);
    CRTXNativeFactory* factory = RtxFactoryOf(handler);
    ASSERT_NE(factory, nullptr);

    // Refusals send nothing.
    EXPECT_EQ(handler.StartCoreNetwork(0, nullptr, nullptr, nullptr, 0), E_INVALIDARG);
    CKernelHandler* missing[] = {nullptr};
    EXPECT_EQ(handler.StartCoreNetwork(0, nullptr, nullptr, missing, 1), E_INVALIDARG);
    EXPECT_TRUE(factory->LastStartRecord().empty());
    EXPECT_EQ(factory->SetFrameRate(static_cast<tagTarnFrameRate>(7)), E_INVALIDARG);

    auto card = platform::devices::dspcard::DspCard::Create(0x80000000u, 64);
    ASSERT_NE(card, nullptr);
    g_cardWord = card->Physical();
    const BoardDmaWordReader previous = SetBoardDmaWordReader(&CardWord);
    CKernelHandler board;
    CKernelHandler* boards[] = {&board};
    const std::u16string name = u"Host";
    EXPECT_EQ(handler.StartCoreNetwork(0, reinterpret_cast<const WCHAR*>(name.c_str()), nullptr, boards, 1), S_OK);
    SetBoardDmaWordReader(previous);
    ASSERT_EQ(factory->LastStartRecord().size(), 656u);
    DWORD word = 0;
    std::memcpy(&word, factory->LastStartRecord().data() + 648, 4);
    EXPECT_EQ(word, card->Physical());
    EXPECT_EQ(factory->IoBoards(), std::vector<CKernelHandler*>{&board});

    ULONG status = 99;
    EXPECT_EQ(handler.GetHardwareStatus(&status), S_OK);
    EXPECT_EQ(status & ~ULONG{0x70000}, 0u);
    ULONG cores = 0;
    EXPECT_EQ(handler.GetCoreCount(&cores), S_OK);
    EXPECT_GE(cores, 1u);
    FLOAT load = -1, load2 = -1;
    EXPECT_EQ(handler.GetCoreLoad(0, &load, &load2), S_OK);
    ULONG size = 0, used = 0;
    EXPECT_EQ(handler.GetSharedMemorySize(&size), S_OK);
    EXPECT_EQ(handler.GetSharedMemoryUsed(&used), S_OK);
    EXPECT_GT(size, 0u);
    EXPECT_GT(used, 0u);  // the rings
    // No VirtualASIO in this engine: its buffer setting is refused.
    EXPECT_EQ(factory->SetCoreBufferSetting(256), E_FAIL);
    ULONG buffer = 0;
    EXPECT_EQ(factory->SetCoreOption38(128), S_OK);
    EXPECT_EQ(factory->GetCoreOption39(&buffer), S_OK);
    EXPECT_EQ(buffer, 128u);
    // The board DMA layout goes to Vorak with its count, and a copy is kept.
    BYTE entry[kBoardDmaEntrySize] = {};
    entry[0] = 0x40;
    EXPECT_EQ(factory->SetBoardDmaLayout(1, entry), S_OK);
    EXPECT_EQ(factory->BoardDmaLayout(), std::vector<BYTE>(entry, entry + sizeof entry));
    EXPECT_EQ(factory->SetBoardDmaLayout(kMaxIoBoards + 1, entry), E_INVALIDARG);
    void* info = nullptr;
    EXPECT_EQ(handler.GetInterruptInfo(&info), S_OK);
    EXPECT_NE(info, nullptr);

    // Vorak goes first (it maps the card), then the card.
    const pid_t pid = static_cast<pid_t>(factory->VorakProcess()->Id());
    handler.Uninit();
    EXPECT_NE(kill(pid, 0), 0);
    card.reset();
}

// The manager's exchange through the handler: packets from the shared heap pass the playback
// ring to Vorak's running engine, paced here one card period at a time, and come back done in
// the order they were queued.
TEST_F(RtxNativeFactoryTest, PacketsPassTheRingsToTheRunningEngineAndComeBackInOrder) {
    CKernelHandler handler;
    ASSERT_EQ(handler.Init(TesselArgs()), S_OK);
    CRTXNativeFactory* factory = RtxFactoryOf(handler);
    ASSERT_NE(factory, nullptr);
    auto card = platform::devices::dspcard::DspCard::Create(0x80000000u, 64);
    ASSERT_NE(card, nullptr);
    g_cardWord = card->Physical();
    const BoardDmaWordReader previous = SetBoardDmaWordReader(&CardWord);
    CKernelHandler board;
    CKernelHandler* boards[] = {&board};
    ASSERT_EQ(handler.StartCoreNetwork(0, nullptr, nullptr, boards, 1), S_OK);
    SetBoardDmaWordReader(previous);
    CHostRtxController* control = factory->RtxControl();
    ASSERT_EQ(control->SendIODeviceIOControl(254, 254, 254, channel::CONDUVA_IOCONTROL_START_AUDIO_STREAM, 0,
                                             nullptr, 0, nullptr, 0, 500),
              S_OK);
    ASSERT_EQ(control->SetPlaybackTrackStallThreshold(0, 0), S_OK);
    ASSERT_EQ(control->SetPlaybackTrackState(0, 0, 0, 0, 0), S_OK);
    for (int i = 0; i < 4; ++i) card->Tick();
    DWORD status = 0;
    __tagTarnKernelAudioPacket* probe = nullptr;
    ASSERT_EQ(handler.AllocKernelAudioPacket(&probe, 4), S_OK);
    handler.WaitKernelAudioPacket(probe, 50, &status);
    LONGLONG position = 0;
    ASSERT_EQ(control->GetPlaybackTrackPosition(0, &position), S_OK);
    const LONGLONG first = position + 1024;

    constexpr int kPackets = 6;
    constexpr ULONG kSamples = 64;
    std::vector<__tagTarnKernelAudioPacket*> playback;
    for (int i = 0; i < kPackets; ++i) {
        __tagTarnKernelAudioPacket* p = nullptr;
        ASSERT_EQ(handler.AllocKernelAudioPacket(&p, kSamples * 4), S_OK);
        p->content = channel::kPacketContentSamples;
        p->trackIndex = 0;
        p->start = first + i * kSamples;
        p->byteLength = kSamples * 4;
        p->direction = channel::kPacketAhead;
        auto* samples = reinterpret_cast<float*>(reinterpret_cast<BYTE*>(p) + channel::kPacketSamplesOffset);
        for (ULONG n = 0; n < kSamples; ++n) samples[n] = 0.25f;
        ASSERT_EQ(handler.QueuePlaybackPacket(p), S_OK) << i;
        playback.push_back(p);
    }
    const auto done = [](__tagTarnKernelAudioPacket* p) {
        return std::atomic_ref<std::uint32_t>(p->done).load(std::memory_order_acquire) == 1;
    };
    int played = 0;
    bool inOrder = true;
    for (int period = 0; period < 200 && played < kPackets; ++period) {
        card->Tick();
        // The period's end is what the wait sees: the engine runs it on its own threads.
        handler.WaitKernelAudioPacket(played < kPackets ? playback[played] : probe, 20, &status);
        while (played < kPackets && done(playback[played])) ++played;
        for (int i = played + 1; i < kPackets; ++i) inOrder &= !done(playback[i]);
    }
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(played, kPackets);
    for (auto* p : playback) EXPECT_NE(p->content, channel::kPacketContentRefused);
    handler.Uninit();
    card.reset();
}

// A Vorak killed while Tarn uses it: the next command fails instead of waiting, and the stop
// leaves nothing behind.
TEST_F(RtxNativeFactoryTest, AKilledVorakFailsTheNextCommandAndTheStopStillEnds) {
    CKernelHandler handler;
    ASSERT_EQ(handler.Init(TesselArgs()), S_OK);
    CRTXNativeFactory* factory = RtxFactoryOf(handler);
    ASSERT_NE(factory, nullptr);
    platform::Process* vorak = factory->VorakProcess();
    ASSERT_NE(vorak, nullptr);
    ASSERT_EQ(kill(static_cast<pid_t>(vorak->Id()), SIGKILL), 0);
    ASSERT_EQ(vorak->Wait(10s), platform::WaitStatus::Signaled);
    ULONG status = 1;
    EXPECT_EQ(handler.GetHardwareStatus(&status), E_FAIL);
    EXPECT_EQ(status, 0u);
    ULONG count = 0;
    EXPECT_NE(handler.GetCoreCount(&count), S_OK);
    handler.Uninit();
    EXPECT_EQ(handler.Factory(), nullptr);
}

// An effect's code library: named from its module's base name, in its own folder when it has
// one, else the RTX folder; Vorak is asked to load it (command 160) and the handle goes back.
class FakeEffect : public ITarnEffectCode, public ITarnEffectCodeFolder {
public:
    std::u16string module;
    std::u16string folder;  // empty: no folder interface
    LONG dsp = -1;
    ULONG handle = 0;
    int handles = 0;

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_ITarnEffectCode || iid == IID_IUnknown) {
            *out = static_cast<ITarnEffectCode*>(this);
            return S_OK;
        }
        if (iid == IID_ITarnEffectCodeFolder && !folder.empty()) {
            *out = static_cast<ITarnEffectCodeFolder*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetCodeFileName(LPWSTR* name) override { return Copy(module, name); }
    HRESULT GetCodeFolder(LPWSTR* out) override { return Copy(folder, out); }
    HRESULT SetCodeHandle(LONG index, ULONG code) override {
        dsp = index;
        handle = code;
        ++handles;
        return S_OK;
    }

private:
    static HRESULT Copy(const std::u16string& text, LPWSTR* out) {
        *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * 2));
        std::memcpy(*out, text.c_str(), (text.size() + 1) * 2);
        return S_OK;
    }
};

TEST_F(RtxNativeFactoryTest, EffectLibrariesAreFoundByTheirBaseNameAndRegistered) {
    CRTXNativeFactory factory(TarnSR_48000, TarnAM_PCM);
    FactoryInitArgs args;
    args.frameSize = 64;
    ASSERT_EQ(factory.Init(args), S_OK);
    const fs::path own = root_ / "effects \"quoted\"";
    fs::create_directories(own);
    struct Row {
        std::u16string module;
        std::u16string folder;
        fs::path library;
    };
    const std::string rtx = (root_ / "rtx").string();
    const Row rows[] = {
        {u"C:/Plugins/Reverb.dll", u"", root_ / "rtx" / "RTXReverb.rtdll"},
        {u"Delay.dll", platform::Utf8ToUtf16(own.string()), own / "RTXDelay.rtdll"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.library.string());
        std::ofstream(row.library) << "library";
        FakeEffect effect;
        effect.module = row.module;
        effect.folder = row.folder;
        const HRESULT loaded = factory.LoadEffectCode(3, static_cast<ITarnEffectCode*>(&effect));
        // The library is registered as the file it is, whatever Vorak makes of its content.
        EXPECT_TRUE(platform::rtx::IsRtDllRegistered(row.library.string()));
        if (loaded == S_OK) {
            EXPECT_EQ(effect.handles, 1);
            EXPECT_EQ(effect.dsp, 3);
        } else {
            EXPECT_EQ(loaded, E_FAIL);
            EXPECT_EQ(effect.handles, 0);
        }
    }
}

}  // namespace
}  // namespace tarn::kernel
