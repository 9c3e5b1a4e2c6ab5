// The engine start through the controller: host insert and the VirtualASIO server made from
// the start record run in the engine's frames, and the stop lets go of them before they go.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/rtx/console.h"
#include "vncommon/channel/playback_layout.h"
#include "vncommon/channel/virtualasio_layout.h"
#include "vorak/command_table.h"
#include "vorak/playback_commands.h"
#include "vorak/rtx_controller.h"
#include "vorak/tests/fake_io_devices_manager.h"
#include "vorak/tests/playback_test_support.h"

namespace vorak {
// Its own, so that its helpers meet no other test's where sources are compiled together.
namespace engine_start_test {
namespace {

using channel::kVirtualASIOMemoryName;
using test::FakeIODevicesLog;
using test::FakeIODevicesManager;
using test::PlaybackThreadStall;

constexpr DWORD kFrameSize = 32;
constexpr DWORD kVirtualASIOChannels = 8;
constexpr DWORD kFramesPerBlock = CRTXHostInsert::kDefaultFramesPerBlock;
constexpr DWORD kInsertDropBit = 2;
constexpr DWORD kServerDropBit = 4;
static_assert(kFramesPerBlock == CRTXVNASIOBridgeEngineServer::kDefaultFramesPerBlock);

using namespace std::chrono_literals;

// A console that stands for one nobody reads: the thread that prints a line holding `text`
// is stuck in the print until the test releases it (or a minute has passed), and so is every
// thread that prints to the console meanwhile.
class StallingConsole {
public:
    explicit StallingConsole(std::string text) : text_(std::move(text)) {
        previous_ = platform::rtx::SetConsoleSink([this](std::string_view line) {
            std::unique_lock lock(mutex_);
            seen_ += std::string(line);
            if (line.find(text_) == std::string_view::npos) return;
            stalled_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, 60s, [this] { return released_; });
        });
    }
    ~StallingConsole() {
        Release();
        platform::rtx::SetConsoleSink(previous_);
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // True once a thread prints the line.
    bool WaitStalled(std::chrono::milliseconds timeout = 30s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return stalled_; });
    }

private:
    const std::string text_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string seen_;
    bool stalled_ = false;
    bool released_ = false;
    platform::rtx::ConsoleSink previous_;
};

class EngineStartTest : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        previousSink_ = platform::rtx::SetConsoleSink([this](std::string_view text) {
            std::lock_guard guard(consoleLock_);
            console_ += std::string(text);
        });
        NativeAudioEngineOptions options;
        options.processorMask = 0b11;
        options.masterProcessor = 0;
        // The engine is held before its first period; the test lets periods run.
        controller_ = std::make_unique<CRTXController>(
            0,
            [this] {
                auto devices = std::make_unique<FakeIODevicesManager>(log_);
                devices->HoldAfter(0);
                devices_ = devices.get();
                return devices;
            },
            options);
        SetRecordWord(56, kFrameSize);
        SetRecordWord(60, kVirtualASIOChannels);
        const std::u16string_view name = u"Bridge";
        std::memcpy(block_.payload + 64, name.data(), name.size() * sizeof(char16_t));
    }
    void TearDown() override {
        controller_.reset();
        platform::rtx::SetConsoleSink(previousSink_);
        IpcTest::TearDown();
    }

    void SetRecordWord(std::size_t offset, DWORD value) {
        std::memcpy(block_.payload + offset, &value, sizeof value);
    }
    HRESULT Send(LONG type) {
        block_.type = type;
        block_.result = S_OK;
        return DispatchCommand(controller_->Context(), block_);
    }
    // Lets `periods` more periods (one frame each) run and returns once the master waits.
    void Run(std::uint64_t periods) {
        CNativeAudioEngine* engine = controller_->Engine();
        const std::uint64_t before = engine->Periods();
        devices_->Allow(periods);
        ASSERT_TRUE(devices_->WaitHeld());
        ASSERT_EQ(engine->Periods(), before + periods);
    }
    // Hands every switch so far back, as a host that keeps up does.
    void Acknowledge() {
        HostInsertHeader& insert = *controller_->HostInsert()->Header();
        insert.acknowledgeCount = insert.switchCount;
        auto& server = *controller_->VirtualASIO()->Header();
        server.acknowledgeCount = server.switchCount;
    }
    // Host insert's and the server's bits of the drop status; the paced manager's own bit
    // depends on the machine's load.
    DWORD DropBits() {
        EXPECT_EQ(Send(RTX_MSG_CONTROLLER_GET_DROP_STATUS), S_OK);
        return PayloadWord(block_, 0) & (kInsertDropBit | kServerDropBit);
    }
    DWORD InsertSwitches() const { return controller_->HostInsert()->Header()->switchCount; }
    DWORD ServerSwitches() const { return controller_->VirtualASIO()->Header()->switchCount; }

    FakeIODevicesLog log_;
    FakeIODevicesManager* devices_ = nullptr;
    std::unique_ptr<CRTXController> controller_;
    RtxCommandBlock block_{};
    std::mutex consoleLock_;
    std::string console_;
    platform::rtx::ConsoleSink previousSink_;
};

TEST_F(EngineStartTest, HostInsertAndVirtualASIORunInTheFramesAndGoCleanlyAtTheStop) {
    // The host gives host insert memory of its own inside Vorak's blocks.
    auto memory = CCoreBlock::Allocate(kHostInsertGeometry.BlockSize(kHostInsertChannels, kFrameSize));
    ASSERT_NE(memory, nullptr);
    SetRecordWord(8, memory->Address());
    SetRecordWord(12, static_cast<DWORD>(memory->Size()));
    ASSERT_EQ(Send(RTX_MSG_CONTROLLER_INIT), S_OK);
    CRTXHostInsert* insert = controller_->HostInsert();
    CRTXVNASIOBridgeEngineServer* server = controller_->VirtualASIO();
    ASSERT_NE(insert, nullptr);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(insert->Block(), memory->Data());
    EXPECT_EQ(server->ChannelCount(), kVirtualASIOChannels);
    // Attaching gave both the manager's rate.
    EXPECT_EQ(insert->SampleRate(), FakeIODevicesManager::kDefaultRate);
    EXPECT_EQ(server->SampleRate(), FakeIODevicesManager::kDefaultRate);

    // A VirtualASIO client counts drops only while one is there.
    server->Header()->clientPresent = 1;
    // Every block end switches while the host keeps up, and the engine reports no drop.
    for (DWORD block = 1; block <= 3; ++block) {
        Run(kFramesPerBlock);
        EXPECT_EQ(InsertSwitches(), block);
        EXPECT_EQ(ServerSwitches(), block);
        Acknowledge();
    }
    EXPECT_EQ(DropBits(), 0u);

    // A host that falls behind loses the next block of each; the drop status shows both once.
    // Host insert counts it as a drop because a kernel takes from it (marked as kernels do).
    const_cast<dsp::LiveEntry*>(insert->LiveOut(3))->readFlag = 1;
    Run(2 * kFramesPerBlock);
    EXPECT_EQ(InsertSwitches(), 4u);
    EXPECT_EQ(insert->DropCount(), 1u);
    EXPECT_EQ(server->DropCount(), 1u);
    EXPECT_EQ(DropBits(), kInsertDropBit | kServerDropBit);
    EXPECT_EQ(DropBits(), 0u);

    // The stop lets go of both before they go; a new start makes and attaches them again.
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_UNINIT), S_OK);
    EXPECT_EQ(controller_->HostInsert(), nullptr);
    EXPECT_EQ(controller_->VirtualASIO(), nullptr);
    EXPECT_EQ(controller_->Engine(), nullptr);
    EXPECT_FALSE(ipc_test::Exists(kVirtualASIOMemoryName));

    SetRecordWord(8, 0);
    SetRecordWord(12, 0);
    ASSERT_EQ(Send(RTX_MSG_CONTROLLER_INIT), S_OK);
    EXPECT_TRUE(ipc_test::Exists(kHostInsertMemoryName));
    Run(kFramesPerBlock);
    EXPECT_EQ(InsertSwitches(), 1u);
    EXPECT_EQ(ServerSwitches(), 1u);
    // The exit command removes them as the stop does, with periods still to come.
    devices_->Allow(1000);
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_EXIT), S_OK);
    EXPECT_EQ(controller_->HostInsert(), nullptr);
    EXPECT_FALSE(ipc_test::Exists(kHostInsertMemoryName));
    EXPECT_FALSE(ipc_test::Exists(kVirtualASIOMemoryName));
}

TEST_F(EngineStartTest, AFailedStepLeavesTheEngineRunningWithNothingHalfAttached) {
    struct Case {
        const char* what;
        DWORD insertMemory;  // 1: memory outside Vorak's blocks
        DWORD channels;
        bool insert;
        bool server;
        const char* message;
    };
    const Case cases[] = {
        {"host insert refused", 1, kVirtualASIOChannels, false, false,
         "RTXHostInsert init failed\n"},
        {"server refused", 0, 0xFFFFFFFF, true, false, "VirtualASIO init failed\n"},
        {"no server asked for", 0, 0, true, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetRecordWord(8, c.insertMemory == 1 ? 0x10 : 0);
        SetRecordWord(12, c.insertMemory == 1 ? 48 : 0);
        SetRecordWord(60, c.channels);
        const HRESULT started = Send(RTX_MSG_CONTROLLER_INIT);
        EXPECT_EQ(started, c.message != nullptr ? E_FAIL : S_OK);
        if (c.message != nullptr) {
            std::lock_guard guard(consoleLock_);
            EXPECT_NE(console_.find(c.message), std::string::npos);
        }
        EXPECT_EQ(controller_->HostInsert() != nullptr, c.insert);
        EXPECT_EQ(controller_->VirtualASIO() != nullptr, c.server);
        ASSERT_NE(controller_->Engine(), nullptr);
        Run(2 * kFramesPerBlock);
        if (c.insert) {
            EXPECT_EQ(InsertSwitches(), 1u);
        }
        EXPECT_EQ(Send(RTX_MSG_CONTROLLER_UNINIT), S_OK);
        EXPECT_FALSE(ipc_test::Exists(kHostInsertMemoryName));
        EXPECT_FALSE(ipc_test::Exists(kVirtualASIOMemoryName));
    }
}

TEST_F(EngineStartTest, PlaybackIsMadeAtTheStartRunsInTheFramesAndGoesAtTheStop) {
    // Before the start the playback commands have no engine to reach.
    const auto command = [this](LONG type, LONG sub, DWORD track) {
        block_.subType = sub;
        SetPayloadWord(block_, 0, track);
        return Send(type);
    };
    EXPECT_EQ(command(RTX_MSG_CONTROLLER_PLAYBACK_MSG, RTX_MSG_PLAYBACK_GET_TRACK_ACTIVE, 0),
              E_FAIL);
    ASSERT_EQ(Send(RTX_MSG_CONTROLLER_INIT), S_OK);
    CRTXPlayback* playback = controller_->Playback();
    ASSERT_NE(playback, nullptr);
    EXPECT_EQ(FindPlayback(controller_->Context()), playback);
    EXPECT_TRUE(playback->IsThreadRunning());
    EXPECT_TRUE(ipc_test::Exists(channel::kPlaybackInterruptInfoName));

    struct Case {
        LONG type;
        LONG sub;
        DWORD track;
        HRESULT result;
    };
    const Case cases[] = {
        {RTX_MSG_CONTROLLER_PLAYBACK_MSG, RTX_MSG_PLAYBACK_GET_TRACK_ACTIVE, 0, S_OK},
        {RTX_MSG_CONTROLLER_PLAYBACK_MSG, RTX_MSG_PLAYBACK_GET_TRACK_ACTIVE,
         channel::kPlaybackChannels - 1, S_OK},
        {RTX_MSG_CONTROLLER_PLAYBACK_MSG, RTX_MSG_PLAYBACK_GET_TRACK_ACTIVE,
         channel::kPlaybackChannels, 160},
        {RTX_MSG_CONTROLLER_RECORD_MSG, RTX_MSG_RECORD_GET_TRACK_ACTIVE,
         channel::kRecordChannels - 1, S_OK},
        {RTX_MSG_CONTROLLER_RECORD_MSG, RTX_MSG_RECORD_GET_TRACK_ACTIVE, channel::kRecordChannels,
         160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.track);
        EXPECT_EQ(command(c.type, c.sub, c.track), c.result);
    }

    // The master thread's hooks count the frames of the double buffer.
    const std::uint32_t doubleBuffer = 2 * (CRTXPlayback::kMaxFrameSize / kFrameSize) * 16;
    const std::uint32_t before = playback->FrameCount();
    Run(doubleBuffer + 5);
    EXPECT_EQ(playback->FrameCount(), (before + doubleBuffer + 5) % doubleBuffer);

    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_UNINIT), S_OK);
    EXPECT_EQ(controller_->Playback(), nullptr);
    EXPECT_EQ(command(RTX_MSG_CONTROLLER_PLAYBACK_MSG, RTX_MSG_PLAYBACK_GET_TRACK_ACTIVE, 0),
              E_FAIL);
    EXPECT_FALSE(ipc_test::Exists(channel::kPlaybackInterruptInfoName));
}

TEST_F(EngineStartTest, AFrameSizeNoPlaybackPeriodFitsIsRefusedBeforeAnythingIsMade) {
    for (DWORD frameSize : {CRTXPlayback::kMaxFrameSize + 1, DWORD{0xFFFF}}) {
        SCOPED_TRACE(frameSize);
        SetRecordWord(56, frameSize);
        EXPECT_EQ(Send(RTX_MSG_CONTROLLER_INIT), E_INVALIDARG);
        EXPECT_FALSE(controller_->HasEngineObjects());
        EXPECT_EQ(controller_->Engine(), nullptr);
        EXPECT_EQ(controller_->Playback(), nullptr);
        EXPECT_EQ(devices_, nullptr);
    }
    // The largest one starts.
    SetRecordWord(56, CRTXPlayback::kMaxFrameSize);
    ASSERT_EQ(Send(RTX_MSG_CONTROLLER_INIT), S_OK);
    EXPECT_NE(controller_->Playback(), nullptr);
    Run(3);
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_UNINIT), S_OK);
}

TEST_F(EngineStartTest, APlaybackDropNeverHoldsTheFramesOnTheConsole) {
    ASSERT_EQ(Send(RTX_MSG_CONTROLLER_INIT), S_OK);
    CRTXPlayback* playback = controller_->Playback();
    ASSERT_NE(playback, nullptr);
    const std::uint32_t frames = playback->FramesPerPeriod();
    // The playback thread is held before its first period, so the second half boundary finds
    // it late and the master thread records a drop. Whoever prints that line is stuck.
    PlaybackThreadStall stall(*playback);
    {
        StallingConsole console("Playback Drop frame");
        devices_->Allow(2 * frames + 8);
        // The frames go on: the line waits for a thread that may block.
        EXPECT_TRUE(devices_->WaitHeld(10s));
        EXPECT_TRUE(playback->DropFlag());
        EXPECT_TRUE(console.WaitStalled());
        console.Release();
    }
    stall.Release();
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_UNINIT), S_OK);
}

TEST_F(EngineStartTest, ARefusedBufferSizeIsPrintedOutsideTheLockTheFramesTake) {
    ASSERT_EQ(Send(RTX_MSG_CONTROLLER_INIT), S_OK);
    CRTXHostInsert* insert = controller_->HostInsert();
    CRTXVNASIOBridgeEngineServer* server = controller_->VirtualASIO();
    ASSERT_NE(insert, nullptr);
    ASSERT_NE(server, nullptr);
    struct Case {
        const char* line;
        std::function<HRESULT()> refuse;
    };
    const Case cases[] = {
        {"HostInsertBufferSize 0 refused", [&] { return insert->SetBufferSize(0); }},
        {"VirtualASIOBufferSize 0 refused", [&] { return server->SetBufferSize(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        StallingConsole console(c.line);
        HRESULT refused = S_OK;
        // The controller thread's refusal gets stuck on the console.
        std::thread controller([&] { refused = c.refuse(); });
        ASSERT_TRUE(console.WaitStalled());
        devices_->Allow(2 * kFramesPerBlock);
        EXPECT_TRUE(devices_->WaitHeld(10s));
        console.Release();
        controller.join();
        EXPECT_EQ(refused, E_INVALIDARG);
    }
    EXPECT_EQ(Send(RTX_MSG_CONTROLLER_UNINIT), S_OK);
}

}  // namespace
}  // namespace engine_start_test
}  // namespace vorak
