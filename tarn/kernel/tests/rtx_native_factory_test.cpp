// The Tessel back-end as a kernel handler uses it: Init starts the real Vorak beside the
// network driver's real process, and Uninit stops Vorak again.

#include "tarn/kernel/rtx/rtx_native_factory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/com/task_memory.h"
#include "platform/core/wstring.h"
#include "platform/devices/dspcard/dsp_card.h"
#include "platform/eventlog/message_box.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/devices/tesselmemory/tessel_memory_driver.h"
#include "platform/registry/registry.h"
#include "tarn/kernel/effect_code.h"
#include "tarn/kernel/kernel_handler.h"
#include "tarn/kernel/resource_list.h"
#include "vncommon/channel/io_devices_layout.h"
#include "platform/rtx/rtss.h"
#include "platform/devices/dspcard/dsp_mailbox_peer.h"
#include "platform/devices/dspcard/trimedia_machine.h"
#include "platform/rtx/hardware.h"
#include "tarn/kernel/ondrel/ondrel_factory.h"
#include "tarn/kernel/dspcard/tm_wrapper.h"
#include "kivo/virtualasio/bridge_client.h"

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
    EXPECT_EQ(factory->SetBoardDmaLayout(channel::kMaxDspBoards + 1, entry), E_INVALIDARG);
    void* info = nullptr;
    EXPECT_EQ(handler.GetInterruptInfo(&info), S_OK);
    EXPECT_NE(info, nullptr);

    // Vorak goes first (it maps the card), then the card.
    const pid_t pid = static_cast<pid_t>(factory->VorakProcess()->Id());
    handler.Uninit();
    EXPECT_NE(kill(pid, 0), 0);
    card.reset();
}

// With VirtualASIO channels Vorak serves the bridge; the control opens its block and hands the
// kernel handler's timecode to the engine's clients through it.
TEST_F(RtxNativeFactoryTest, AnEngineWithVirtualASIOChannelsRelaysTimeCodeToItsClients) {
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
    const std::u16string name = u"Host";
    EXPECT_EQ(handler.StartCoreNetwork(2, reinterpret_cast<const WCHAR*>(name.c_str()), nullptr,
                                       boards, 1),
              S_OK);
    SetBoardDmaWordReader(previous);

    kivo::virtualasio::CRTXVNASIOBridgeEngineClient client;
    ASSERT_EQ(client.Open(), S_OK);
    DWORD inputs = 0, outputs = 0;
    EXPECT_EQ(client.GetChannelCounts(&inputs, &outputs), S_OK);
    std::mutex lock;
    std::condition_variable changed;
    std::vector<ULONGLONG> counts;
    struct Context {
        std::mutex* lock;
        std::condition_variable* changed;
        std::vector<ULONGLONG>* counts;
    } context{&lock, &changed, &counts};
    client.SetTimeCodeCallback(&context, [](void* user, DWORD kind, DWORD, ULONGLONG, ULONGLONG,
                                            ULONGLONG, DWORD, const BYTE*, DWORD, const BYTE*,
                                            DWORD count) {
        auto& c = *static_cast<Context*>(user);
        std::lock_guard<std::mutex> hold(*c.lock);
        c.counts->push_back(ULONGLONG{kind} << 32 | count);
        c.changed->notify_all();
    });
    ASSERT_EQ(client.StartTimeCodeThread(), S_OK);
    for (ULONG k = 1; k <= 4; ++k) {
        if (k % 2 != 0) {
            EXPECT_EQ(factory->ConfigureControl(25, k, 0, 0, 0, 0, 0, 0, 0, 0, 0, k), S_OK);
        } else {
            EXPECT_EQ(factory->ConfigureControl2(k, 0, k), S_OK);
        }
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(20), [&] { return counts.size() == k; }));
    }
    client.Close();
    EXPECT_EQ(counts, (std::vector<ULONGLONG>{1, (1ULL << 32) | 2, 3, (1ULL << 32) | 4}));
    handler.Uninit();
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

// What the studio's cache fill reads after ResetPlaybackPositions: the range Vorak latched for
// the track (its buffered start and end), read by the handler like every other track operation.
TEST_F(RtxNativeFactoryTest, TrackPositionsAreWhatTheEngineLatched) {
    // The card and the board outlive the engine that runs on them, whatever ends the test.
    auto card = platform::devices::dspcard::DspCard::Create(0x80000000u, 64);
    ASSERT_NE(card, nullptr);
    CKernelHandler board;
    CKernelHandler handler;
    ASSERT_EQ(handler.Init(TesselArgs()), S_OK);
    CRTXNativeFactory* factory = RtxFactoryOf(handler);
    ASSERT_NE(factory, nullptr);
    g_cardWord = card->Physical();
    const BoardDmaWordReader previous = SetBoardDmaWordReader(&CardWord);
    CKernelHandler* boards[] = {&board};
    ASSERT_EQ(handler.StartCoreNetwork(0, nullptr, nullptr, boards, 1), S_OK);
    SetBoardDmaWordReader(previous);
    CHostRtxController* control = factory->RtxControl();
    ASSERT_EQ(control->SendIODeviceIOControl(254, 254, 254, channel::CONDUVA_IOCONTROL_START_AUDIO_STREAM, 0,
                                             nullptr, 0, nullptr, 0, 500),
              S_OK);
    // Stopped tracks hold nothing: the engine latches "none" (all bits set) for both ends.
    LONGLONG a = 0, b = 0;
    handler.ResetPlaybackPositions();
    ASSERT_EQ(handler.GetPlaybackTrackPositions(0, &a, &b), S_OK);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -1);

    // Packets queued ahead of a track that is off are held, not played: the latched range is
    // theirs.
    ASSERT_EQ(control->SetPlaybackTrackState(0, 1, 0, 0, 0), S_OK);
    constexpr LONGLONG kFirst = 48000;
    constexpr ULONG kSamples = 64;
    constexpr int kPackets = 3;
    std::vector<__tagTarnKernelAudioPacket*> packets;
    for (int i = 0; i < kPackets; ++i) {
        __tagTarnKernelAudioPacket* p = nullptr;
        ASSERT_EQ(handler.AllocKernelAudioPacket(&p, kSamples * 4), S_OK);
        p->content = channel::kPacketContentSamples;
        p->trackIndex = 0;
        p->start = kFirst + i * kSamples;
        p->byteLength = kSamples * 4;
        p->direction = channel::kPacketAhead;
        ASSERT_EQ(handler.QueuePlaybackPacket(p), S_OK) << i;
        packets.push_back(p);
    }
    DWORD status = 0;
    for (int period = 0; period < 200 && (a == -1 || b == -1); ++period) {
        card->Tick();
        handler.WaitKernelAudioPacket(packets.back(), 20, &status);
        handler.ResetPlaybackPositions();
        ASSERT_EQ(handler.GetPlaybackTrackPositions(0, &a, &b), S_OK);
    }
    EXPECT_EQ(a, kFirst);
    EXPECT_EQ(b, kFirst + kPackets * kSamples);
    LONGLONG* none = nullptr;
    EXPECT_EQ(handler.GetPlaybackTrackPositions(0, none, &b), E_INVALIDARG);
    // A packet the rings refuse is a failure, not a status word that reads as success.
    __tagTarnKernelAudioPacket* stray = nullptr;
    ASSERT_EQ(handler.AllocKernelAudioPacket(&stray, kSamples * 4), S_OK);
    stray->content = channel::kPacketContentSamples;
    stray->byteLength = kSamples * 4;
    stray->trackIndex = channel::kPlaybackChannels + channel::kRecordChannels;  // no such track
    EXPECT_EQ(handler.QueuePlaybackPacket(stray), E_FAIL);
    EXPECT_EQ(handler.QueueRecordPacket(stray), E_FAIL);
    EXPECT_EQ(handler.FreeKernelAudioPacket(stray), S_OK);
    __tagTarnKernelAudioPacket outside{};  // not in the shared heap
    EXPECT_EQ(handler.QueuePlaybackPacket(&outside), E_FAIL);
    EXPECT_EQ(factory->QueuePlaybackPacket(nullptr), E_FAIL);
    EXPECT_EQ(factory->QueueRecordPacket(nullptr), E_FAIL);
    EXPECT_EQ(handler.GetPlaybackTrackPositions(100000, &a, &b), E_FAIL);
    // The fixed answers: the speed limit Vorak clamps to, and the stream status it keeps none of.
    DOUBLE minimum = -1, maximum = 0;
    EXPECT_EQ(handler.GetVarispeedLimit(&minimum, &maximum), S_OK);
    EXPECT_EQ(minimum, 0.0);
    EXPECT_EQ(maximum, 8.0);
    EXPECT_EQ(handler.RefreshStreamStatus(), S_OK);
    EXPECT_EQ(handler.AcknowledgeStreamStatus(), S_OK);
    handler.Uninit();
    card.reset();
}

// The rate's last phase reaches Vorak (command 37) and the board's resources are numbered for
// the rate it commits: a resource the new rate does not have is no longer offered.
TEST_F(RtxNativeFactoryTest, TheCommittedRateRenumbersTheResources) {
    CKernelHandler handler;
    ASSERT_EQ(handler.Init(TesselArgs()), S_OK);
    CRTXNativeFactory* factory = RtxFactoryOf(handler);
    ASSERT_NE(factory, nullptr);
    CResourceList& list = *factory->ResourceList();
    const ULONG before = list.Count();
    ResourceRecord upTo48k;
    upTo48k.kind = 0;
    upTo48k.maxRateHz = 48000;
    ResourceRecord anyRate = upTo48k;
    anyRate.maxRateHz = -1;
    ASSERT_EQ(list.Append(upTo48k), S_OK);
    ASSERT_EQ(list.Append(anyRate), S_OK);
    ResourceRecord r;
    EXPECT_EQ(handler.CommitSamplingRate(TarnSR_48000), S_OK);
    ASSERT_TRUE(list.Get(static_cast<LONG>(before), &r));
    EXPECT_NE(r.number, -1);
    EXPECT_EQ(handler.CommitSamplingRate(TarnSR_96000), S_OK);
    EXPECT_EQ(list.RateHz(), 96000);
    EXPECT_EQ(factory->GetSamplingRate(), TarnSR_96000);
    ASSERT_TRUE(list.Get(static_cast<LONG>(before), &r));
    EXPECT_EQ(r.number, -1);
    ASSERT_TRUE(list.Get(static_cast<LONG>(before) + 1, &r));
    EXPECT_NE(r.number, -1);
    handler.Uninit();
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

// A Vorak frozen while Tarn uses it: the command fails within the command time-out, and the
// stop gives up on it within the stop time-out, ends it and leaves nothing behind.
TEST_F(RtxNativeFactoryTest, AFrozenVorakFailsTheCommandAndIsEndedByTheStop) {
    auto settings = platform::RegistryKey::LocalMachine().Create(u"Software\\Corvane\\Tarn\\Settings");
    ASSERT_TRUE(settings);
    ASSERT_EQ(settings.value.SetDword(u"VorakCommandTimeout", 300), ERROR_SUCCESS);
    ASSERT_EQ(settings.value.SetDword(u"VorakStopTimeout", 300), ERROR_SUCCESS);
    CRTXKernelHandler handler;
    ASSERT_EQ(handler.InitEngine(TesselArgs()), S_OK);
    CRTXNativeFactory* factory = RtxFactoryOf(handler);
    ASSERT_NE(factory, nullptr);
    platform::Process* vorak = factory->VorakProcess();
    ASSERT_NE(vorak, nullptr);
    ULONG cores = 0;
    ASSERT_EQ(handler.GetCoreCount(&cores), S_OK);
    const pid_t pid = static_cast<pid_t>(vorak->Id());
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    // The stop lands asynchronously: Vorak may still answer until its state reads stopped.
    const auto stopped = [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
    };
    for (long i = 0; !stopped() && i < 10'000'000; ++i) std::this_thread::yield();
    ASSERT_TRUE(stopped());
    ULONG status = 1;
    EXPECT_EQ(handler.GetHardwareStatus(&status), E_FAIL);
    EXPECT_EQ(status, 0u);
    // The answer that never came does not let a later command take a stale one.
    FLOAT load = 0, load2 = 0;
    EXPECT_NE(handler.GetCoreLoad(0, &load, &load2), S_OK);
    handler.Uninit();
    EXPECT_EQ(handler.Factory(), nullptr);
    EXPECT_NE(kill(pid, 0), 0);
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

// ---- a DSP board as the engine's I/O ----------------------------------------------------------

TEST(BoardDmaCountsTest, EachEntryArmsItsCountersByThePeriodLength) {
    struct Row {
        ULONG words[3];
        BYTE extended;
        ULONG period;
        bool playback;
        LONG playbackCount;
        bool record;
        LONG recordCount;
    };
    const Row rows[] = {
        {{640, 320, 0}, 0, 64, true, 9, true, 4},
        {{640, 320, 0}, 1, 64, true, 9, true, 6},
        {{0, 0, 128}, 1, 64, false, 0, true, 1},   // only the third word: the record side is armed
        {{0, 0, 128}, 0, 64, false, 0, false, 0},  // the third word counts only when extended
        {{64, 0, 0}, 0, 64, true, 0, false, 0},
        {{640, 320, 64}, 1, 0, false, 0, false, 0},  // no period length: nothing is armed
    };
    for (const Row& row : rows) {
        BYTE entry[kBoardDmaEntrySize] = {};
        std::memcpy(entry, row.words, sizeof row.words);
        entry[12] = row.extended;
        const BoardDmaCounts counts = ComputeBoardDmaCounts(entry, row.period);
        EXPECT_EQ(counts.playback, row.playback);
        EXPECT_EQ(counts.playbackCount, row.playbackCount);
        EXPECT_EQ(counts.record, row.record);
        EXPECT_EQ(counts.recordCount, row.recordCount);
    }
    EXPECT_FALSE(ComputeBoardDmaCounts(nullptr, 64).playback);
}

void NoBlocks(void*, float* const*, float* const*, DWORD, DWORD, DWORD, DWORD) {}

using platform::devices::dspcard::BoardModel;
using platform::devices::dspcard::BoardSetup;
using platform::devices::dspcard::DspMailboxPeer;
using platform::devices::dspcard::MailboxAnswer;
using platform::devices::dspcard::TriMediaMachine;

// A machine with one simulated PNX1500 board booted by the DSP-card back-end; the card side
// Vorak maps lies where the board's control says its I/O block is.
class RtxBoardTest : public RtxNativeFactoryTest {
protected:
    static constexpr std::uint32_t kMemoryPhysical = 0x71000000;
    static constexpr std::uint32_t kMemorySize = 0x100000;
    static constexpr std::uint32_t kIoBlock = platform::devices::dspcard::kCardMemoryBase + 0x80000;

    void SetUp() override {
        RtxNativeFactoryTest::SetUp();
        if (HasFatalFailure()) return;
        const fs::path drivers = root_ / "windows" / "system32" / "drivers";
        fs::copy_file(fs::path(DRIVER_FILES_DIR) / "v6_4_8_0.sys", drivers / "TMOnd.sys");
        for (const char* model : {"PNX1300.sys", "PNX1500.sys", "PNX1700.sys"})
            fs::copy_file(fs::path(DRIVER_FILES_DIR) / "v6_0_5_3.sys", drivers / model);
        fs::create_directories(root_ / "tm3260");
        std::ofstream(root_ / "tm3260" / kDspProgramFile) << "program";
        auto key = platform::RegistryKey::LocalMachine().Create(kTrimediaKey);
        ASSERT_TRUE(key);
        ASSERT_EQ(key.value.SetString(u"DllPath", platform::Utf8ToUtf16(TRIMEDIA_DIR)), 0u);
        ASSERT_EQ(key.value.SetString(u"Path_tm3260", platform::Utf8ToUtf16((root_ / "tm3260").string())), 0u);
        BoardSetup board;
        board.model = BoardModel::PNX1500;
        board.memoryPhysical = kMemoryPhysical;
        board.cardMemorySize = kMemorySize;
        machine_ = TriMediaMachine::Install({board});
        ASSERT_NE(machine_, nullptr);
        peer_ = DspMailboxPeer::Start(*machine_, 0, kMemoryPhysical, kMemorySize);
        ASSERT_NE(peer_, nullptr);
        peer_->SetAnswer(50, MailboxAnswer{kIoBlock, 0, 0});
        peer_->SetAnswer(92, MailboxAnswer{4711, 0, 0});
        card_ = platform::devices::dspcard::DspCard::Create(kIoBlock, 64);
        ASSERT_NE(card_, nullptr);
        previousCards_ = RegisterOndrelFactory();
    }
    void TearDown() override {
        SetFactoryMaker(kPlatformDspCards, previousCards_);
        if (machine_) machine_->EndProgram(0);
        peer_.reset();
        while (TMWrapper::Users() > 0) TMWrapper::Unload();
        machine_.reset();
        card_.reset();
        RtxNativeFactoryTest::TearDown();
    }
    // The board's handler as the manager's DSP-card start makes it.
    HRESULT BootBoard(CKernelHandler& board) {
        HandlerInitArgs args;
        args.firstBoard = 1;
        args.lastBoard = 1;
        args.platform = kPlatformDspCards;
        args.studioType = 1;
        args.frameSize = 64;
        return board.Init(args);
    }

    std::unique_ptr<TriMediaMachine> machine_;
    std::unique_ptr<DspMailboxPeer> peer_;
    std::unique_ptr<platform::devices::dspcard::DspCard> card_;
    FactoryMaker previousCards_ = nullptr;
};

// The board's own control gives the engine its DMA word; Vorak's engine runs on the card's
// periods; the layout arms the board's counters, a rate change disarms them, and the engine's
// end releases the board.
TEST_F(RtxBoardTest, TheEngineRunsOnABootedBoardAndReleasesItAtTheEnd) {
    CKernelHandler board;
    ASSERT_EQ(BootBoard(board), S_OK);
    auto* card = dynamic_cast<COndrelFactory*>(board.Factory());
    ASSERT_NE(card, nullptr);
    ASSERT_EQ(card->PeriodLength(), 64u);

    CRTXKernelHandler tessel;
    ASSERT_EQ(tessel.InitEngine(TesselArgs()), S_OK);
    CRTXNativeFactory* factory = RtxFactoryOf(tessel);
    ASSERT_NE(factory, nullptr);
    CKernelHandler* boards[] = {&board};
    ASSERT_EQ(tessel.StartCoreNetwork(0, nullptr, nullptr, boards, 1), S_OK);
    DWORD word = 0;
    std::memcpy(&word, factory->LastStartRecord().data() + 648, 4);
    EXPECT_EQ(word, kIoBlock);
    EXPECT_EQ(card->IoEngine(), static_cast<IBoardIoEngine*>(factory));

    // The engine follows the card's clock: a packet queued ahead is played and given back.
    CHostRtxController* control = factory->RtxControl();
    ASSERT_EQ(control->SendIODeviceIOControl(254, 254, 254, channel::CONDUVA_IOCONTROL_START_AUDIO_STREAM, 0,
                                             nullptr, 0, nullptr, 0, 500),
              S_OK);
    ASSERT_EQ(control->SetPlaybackTrackStallThreshold(0, 0), S_OK);
    ASSERT_EQ(control->SetPlaybackTrackState(0, 0, 0, 0, 0), S_OK);
    for (int i = 0; i < 4; ++i) card_->Tick();
    __tagTarnKernelAudioPacket* packet = nullptr;
    ASSERT_EQ(tessel.AllocKernelAudioPacket(&packet, 64 * 4), S_OK);
    DWORD status = 0;
    tessel.WaitKernelAudioPacket(packet, 50, &status);
    LONGLONG position = 0;
    ASSERT_EQ(control->GetPlaybackTrackPosition(0, &position), S_OK);
    packet->content = channel::kPacketContentSamples;
    packet->trackIndex = 0;
    packet->start = position + 1024;
    packet->byteLength = 64 * 4;
    packet->direction = channel::kPacketAhead;
    ASSERT_EQ(tessel.QueuePlaybackPacket(packet), S_OK);
    bool played = false;
    for (int period = 0; period < 200 && !played; ++period) {
        card_->Tick();
        tessel.WaitKernelAudioPacket(packet, 20, &status);
        played = std::atomic_ref<std::uint32_t>(packet->done).load(std::memory_order_acquire) == 1;
    }
    EXPECT_TRUE(played);
    EXPECT_NE(packet->content, channel::kPacketContentRefused);
    tessel.FreeKernelAudioPacket(packet);
    // The host insert's process callback is the control's; a null one stops the calls.
    EXPECT_EQ(tessel.SetCoreCallback(nullptr, reinterpret_cast<void*>(&NoBlocks)), S_OK);
    EXPECT_EQ(tessel.SetCoreCallback(nullptr, nullptr), S_OK);

    // The layout arms the board's counters by its period length (64 samples at 48 kHz).
    BYTE entry[kBoardDmaEntrySize] = {};
    const ULONG words[3] = {640, 320, 0};
    std::memcpy(entry, words, sizeof words);
    entry[12] = 1;
    ASSERT_EQ(factory->SetBoardDmaLayout(1, entry), S_OK);
    EXPECT_EQ(card->PlaybackDmaCounter().value, 9);
    EXPECT_TRUE(card->PlaybackDmaCounter().armed);
    EXPECT_EQ(card->RecordDmaCounter().value, 6);
    EXPECT_TRUE(card->RecordDmaCounter().armed);
    // A rate change disarms them first.
    EXPECT_EQ(factory->SetSamplingRate(TarnSR_48000, TarnAM_PCM, TarnADF_PCM, TarnADF_PCM), S_OK);
    EXPECT_FALSE(card->PlaybackDmaCounter().armed);
    EXPECT_FALSE(card->RecordDmaCounter().armed);
    ASSERT_EQ(factory->SetBoardDmaLayout(1, entry), S_OK);
    EXPECT_TRUE(card->RecordDmaCounter().armed);

    // The engine's end: Vorak stops, the board is disarmed and unregistered and keeps running.
    const pid_t pid = static_cast<pid_t>(factory->VorakProcess()->Id());
    tessel.Uninit();
    EXPECT_NE(kill(pid, 0), 0);
    EXPECT_FALSE(card->PlaybackDmaCounter().armed);
    EXPECT_FALSE(card->RecordDmaCounter().armed);
    EXPECT_EQ(card->IoEngine(), nullptr);
    LONG serial = 0;
    EXPECT_EQ(board.GetBoardParameter(68, &serial), S_OK);
    EXPECT_TRUE(machine_->EndProgram(0));
    board.Uninit();
    EXPECT_EQ(machine_->OpenHandles(0), 0u);
}

// A board that goes before the engine is forgotten by it: the engine's end touches nothing of
// it.
TEST_F(RtxBoardTest, ABoardThatGoesFirstIsForgottenByTheEngine) {
    auto board = std::make_unique<CKernelHandler>();
    ASSERT_EQ(BootBoard(*board), S_OK);
    CRTXKernelHandler tessel;
    ASSERT_EQ(tessel.InitEngine(TesselArgs()), S_OK);
    CRTXNativeFactory* factory = RtxFactoryOf(tessel);
    CKernelHandler* boards[] = {board.get()};
    ASSERT_EQ(tessel.StartCoreNetwork(0, nullptr, nullptr, boards, 1), S_OK);
    EXPECT_TRUE(machine_->EndProgram(0));
    board.reset();
    EXPECT_EQ(factory->IoBoards(), std::vector<CKernelHandler*>{nullptr});
    BYTE entry[kBoardDmaEntrySize] = {};
    entry[0] = 0x40;
    EXPECT_EQ(factory->SetBoardDmaLayout(1, entry), S_OK);
    // Channels beyond the boards are Vorak's.
    LPWSTR shortName = nullptr, longName = nullptr;
    const HRESULT named = tessel.GetInputChannelName(0, &shortName, &longName);
    if (named == S_OK) {
        EXPECT_NE(shortName, nullptr);
        CoTaskMemFree(shortName);
        CoTaskMemFree(longName);
    } else {
        EXPECT_EQ(named, E_FAIL);
    }
    tessel.Uninit();
    EXPECT_EQ(machine_->OpenHandles(0), 0u);
}

// The Tessel handler keeps no names of its own, and its debug bits reach port 0x37A.
TEST(RtxKernelHandlerTest, NamesAreNotKeptAndTheDebugBitsReachThePort) {
    CRTXKernelHandler handler;
    LPWSTR name = nullptr;
    EXPECT_EQ(handler.ResetInputNames(1), S_OK);
    EXPECT_EQ(handler.ResetOutputNames(1), S_OK);
    EXPECT_EQ(handler.SetInputName(0, nullptr), E_NOTIMPL);
    EXPECT_EQ(handler.GetOutputBankName(0, &name), E_NOTIMPL);
    LPWSTR other = nullptr;
    EXPECT_EQ(handler.GetInputChannelName(0, &name, &other), E_FAIL);
    LONG format = 0;
    EXPECT_EQ(handler.GetOutputChannelFormat(0, &format), E_FAIL);
    FLOAT load = 0;
    EXPECT_EQ(handler.GetPeakLoad(&load), E_FAIL);
    EXPECT_EQ(handler.LogEvent(1, 2, 3, 4), E_FAIL);
    EXPECT_EQ(handler.IsHostInsertLoadWindowShown(), 0);

    platform::rtx::ClearPortIoRecords();
    EXPECT_EQ(handler.SetParallelPortBits(0x05, 0x00), S_OK);
    EXPECT_EQ(handler.SetParallelPortBits(0x08, 0x01), S_OK);
    EXPECT_EQ(handler.ParallelPortByte(), 0x0C);
    std::vector<UCHAR> written;
    for (const auto& r : platform::rtx::PortIoRecords())
        if (r.kind == platform::rtx::PortIoRecord::Kind::Write && r.port == 0x37A) written.push_back(r.value);
    EXPECT_EQ(written, (std::vector<UCHAR>{0x05, 0x0C}));
}

}  // namespace
}  // namespace tarn::kernel
