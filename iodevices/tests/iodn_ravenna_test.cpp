// The network node over a stand-in clock, streams manager and card.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "iodevices/iodn_ravenna.h"
#include "iodevices/tests/iodevices_fixture.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "vncommon/channel/io_devices_layout.h"
#include "vncommon/channel/rtp_stream_info.h"
#include "vncommon/channel/tests/rtp_codec_cases.h"

namespace iodevices::test {
namespace {

using namespace channel;

class FakeOwner final : public IIODevicesNodeOwner {
public:
    DWORD SamplingRate() const override { return rate; }
    DWORD AudioMode() const override { return mode; }
    DWORD RateFactor() const override { return factor; }
    DWORD FrameSizeAt1FS() const override { return frameSize; }
    DWORD FrameSizeAtRate() const override { return frameSize * factor; }
    DWORD CompletedWakes() const override { return wakes; }
    bool ReportFrameLoss(bool lost) override {
        losses += lost ? 1 : 0;
        ++reports;
        return lost;
    }
    IIODevicesEnvironment& Environment() const override { return environment; }

    DWORD rate = 48000;
    DWORD mode = 0;
    DWORD factor = 1;
    DWORD frameSize = 64;
    DWORD wakes = 1;
    int losses = 0;
    int reports = 0;
    mutable TestEnvironment environment;
};

class FakeClock final : public IRavennaClock {
public:
    bool Start() override { return ++starts, true; }
    bool Stop() override { return true; }
    int ProcessSync(const BYTE*, DWORD) override { return ++offered, answer; }
    bool StartFrameTimer(DWORD size, DWORD r) override {
        timerFrame = size;
        timerRate = r;
        return true;
    }
    bool StopFrameTimer() override { return true; }
    bool HasTICJumped(bool) override { return std::exchange(jumped, false); }
    ULONGLONG GetSampleTime() override { return sampleTime; }
    ULONGLONG GetTICTime() override { return 1234; }
    void GetPeriodTiming(ULONGLONG* s, ULONGLONG* t, ULONGLONG* c) override {
        *s = sampleTime;
        *t = 1234;
        *c = 99;
    }
    DWORD GetPTPLockState() override { return lockState; }
    bool GetPTPStatistics(DWORD* out) override {
        for (DWORD i = 0; i < 10; ++i) out[i] = 100 + i;
        return true;
    }
    bool GetTICIntervalStats(DWORD* out) override {
        out[0] = 1300;
        out[1] = 1400;
        return true;
    }
    bool SetClockDomain(WORD domain) override {
        if (domain > 3) return false;
        this->domain = domain;
        return true;
    }
    void GetTICLateness(DWORD* p99, DWORD* worst) override {
        *p99 = 40;
        *worst = 900;
    }
    DWORD GetSettings() override { return settings; }

    int answer = 1;
    int offered = 0;
    int starts = 0;
    bool jumped = false;
    DWORD settings = 0;
    // Also read by the timecode's timer thread.
    std::atomic<ULONGLONG> sampleTime{0};
    DWORD lockState = 2;
    DWORD timerFrame = 0;
    DWORD timerRate = 0;
    WORD domain = 0;
};

class FakeStreams final : public IRTPStreamsManager {
public:
    bool Init() override { return initOk; }
    bool Destroy() override { return true; }
    bool AddRTPStream(const CRTP_stream_info* info, ULONGLONG* handle) override {
        added.assign(reinterpret_cast<const BYTE*>(info),
                     reinterpret_cast<const BYTE*>(info) + CRTP_stream_info::kSize);
        *handle = 0x1122334455667788ull;
        return true;
    }
    bool RemoveRTPStream(ULONGLONG handle) override { return handle == 7; }
    bool RenameRTPStream(const BYTE*, DWORD size) override { return size >= 72; }
    BYTE GetSinkCount() override { return 3; }
    bool GetSinkPeriodStatistic(BYTE index, DWORD* out) override {
        *out = 1000u + index;
        return index < 3;
    }
    bool GetMinSinkMargin(DWORD* out) override { return *out = 5, true; }
    bool GetArrivalJitterRange(DWORD* out) override { return out[0] = 1, out[1] = 2, true; }
    bool GetSinkStatistics(DWORD* out) override { return out[0] = 3, out[1] = 4, true; }
    bool GetSendPassTimes(DWORD* out) override { return out[0] = 6, out[1] = 7, true; }
    bool GetSinkLosses(channel::SinkLossRecord* out) override {
        *out = channel::SinkLossRecord{};
        out->count = 1;
        out->sinks = 40;
        out->entries[0] = channel::SinkLossEntry{0x1122334455667788ull, 1, 2, 3, 4};
        return true;
    }
    int DispatchPacket(const BYTE*, DWORD) override { return ++dispatched, 2; }
    void MuteStarvedSinks() override {
        ++muted;
        dispatchedAtMute.push_back(dispatched);
    }
    void SinksGoOnAt(ULONGLONG sac) override { goneOnAt.push_back(sac); }
    void SendPass() override { ++inlinePasses; }
    bool SignalOutgoing() override { return outgoing && ++signalled; }
    SourceDeviations GetSourceDeviations() override {
        SourceDeviations d;
        d.spans = 5;
        d.frames = 320;
        d.packets = 3;
        d.packetFrames = 144;
        d.passesKept = 2;
        return d;
    }
    bool SendBefore(ULONGLONG position) override {
        keptBefore.push_back(position);
        return keepsUp;
    }
    HRESULT GetLiveInName(DWORD live, BYTE*) override { return live == 2 ? S_OK : S_FALSE; }
    HRESULT GetLiveOutName(DWORD, BYTE*) override { return S_FALSE; }
    DWORD MaxPlayOutDelay() override { return maxDelay; }

    bool initOk = true;
    DWORD maxDelay = 0;
    bool outgoing = false;
    int dispatched = 0;
    int muted = 0;
    // The frames the streams had been handed when each period began.
    std::vector<int> dispatchedAtMute;
    int inlinePasses = 0;
    int signalled = 0;
    bool keepsUp = true;
    std::vector<ULONGLONG> keptBefore;
    std::vector<ULONGLONG> goneOnAt;
    std::vector<BYTE> added;
};

class FakeNIC final : public CNICObject {
public:
    bool LinkState() override { return true; }
    bool ReadMac(BYTE* buffer, DWORD size) override {
        if (size < 6) return false;
        const BYTE mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        std::memcpy(buffer, mac, 6);
        return true;
    }
    DWORD MaxPacketSize() override { return 1514; }
    bool RegisterPacketReceiver(IPacketReceiver* receiver) override {
        registered = receiver;
        return true;
    }
    bool EnableReceive(bool enable) override { return receiving = enable, true; }
    // A receive thread that runs only when looked at: after `handOverAfter` looks it hands
    // the waiting frames to the receiver and empties its socket (frames that keep coming wait
    // again at once).
    bool ReceiveWaiting() override {
        ++looks;
        if (waiting > 0 && looks > handOverAfter) {
            for (int i = 0; i < waiting; ++i) registered->OnPacket(udp.data(), 60);
            ++drains;
            if (!keepsComing) waiting = 0;
            handOverAfter = looks + handOverAfter;
        }
        return waiting > 0;
    }
    ULONGLONG ReceiveDrains() override { return drains; }

    IPacketReceiver* registered = nullptr;
    bool receiving = false;
    int waiting = 0;
    int looks = 0;
    int handOverAfter = 0;
    bool keepsComing = false;
    ULONGLONG drains = 0;
    std::vector<BYTE> udp = [] {
        std::vector<BYTE> frame(60);
        frame[12] = 0x08;
        frame[23] = 17;
        return frame;
    }();
};

FakeClock* g_clock = nullptr;
FakeStreams* g_streams = nullptr;

const RavennaNodeFactory kFactory{
    [](IAudioFrameListener*, CNICObject*) -> std::unique_ptr<IRavennaClock> {
        auto clock = std::make_unique<FakeClock>();
        g_clock = clock.get();
        return clock;
    },
    [](IRavennaLivesAccess*, CNICObject*) -> std::unique_ptr<IRTPStreamsManager> {
        auto streams = std::make_unique<FakeStreams>();
        g_streams = streams.get();
        return streams;
    }};

class RavennaNodeTest : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        {
            std::lock_guard guard(PrintLock());
            Printed().clear();
        }
        previous_ = VNAL_SetPrintRoutine(&Capture);
        node_ = std::make_unique<CIODN_Ravenna>(owner_, 1, nic_, kFactory);
        ASSERT_EQ(node_->Init(nullptr), S_OK);
        ASSERT_EQ(node_->MemAllocLives(), S_OK);
    }
    void TearDown() override {
        node_.reset();
        VNAL_SetPrintRoutine(previous_);
        IpcTest::TearDown();
    }
    // A TIC at the clock's period `sampleTime`, the engine having ended its previous wake.
    void Tic(ULONGLONG sampleTime) {
        ++owner_.wakes;
        g_clock->sampleTime = sampleTime;
        node_->OnAudioFrame();
    }
    static std::string TakePrinted() {
        std::lock_guard guard(PrintLock());
        return std::exchange(Printed(), {});
    }
    HRESULT Command(BYTE sub, const void* in, WORD inSize, void* out, WORD outSize,
                    DWORD code = CONDUVA_IOCONTROL_NODE) {
        return node_->IOControl(0, 0, code, sub, static_cast<const BYTE*>(in), inSize,
                                static_cast<BYTE*>(out), outSize, 500);
    }

    FakeOwner owner_;
    FakeNIC nic_;
    std::unique_ptr<CIODN_Ravenna> node_;
    VNAL_PrintRoutine previous_ = nullptr;
};

TEST_F(RavennaNodeTest, InitRegistersWithTheCardAndStartsTheTimerAtTheManagersRate) {
    EXPECT_EQ(nic_.registered, node_.get());
    EXPECT_TRUE(nic_.receiving);
    EXPECT_EQ(g_clock->starts, 1);
    EXPECT_EQ(g_clock->timerFrame, 64u);
    EXPECT_EQ(g_clock->timerRate, 48000u);
    const std::string printed = TakePrinted();
    EXPECT_NE(printed.find("Conduva Node MAC = 02:11:22:33:44:55 initialized\n"), std::string::npos);
    EXPECT_NE(printed.find("Conduva Node MaxPacketSize = 1514\n"), std::string::npos);
    BYTE info[8];
    std::memset(info, 0xEE, sizeof info);
    EXPECT_EQ(node_->GetInfo(info), S_OK);
    const BYTE expected[8] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0};
    EXPECT_EQ(std::memcmp(info, expected, 8), 0);
    node_->Destroy();
    EXPECT_EQ(nic_.registered, nullptr);
    EXPECT_EQ(node_->GetLivesInCount(), 0u);
}

TEST_F(RavennaNodeTest, AStreamsManagerThatCannotStartFailsInit) {
    CIODN_Ravenna node(owner_, 0, nic_, kFactory);
    g_streams->initOk = false;
    EXPECT_EQ(node.Init(nullptr), E_FAIL);
    CIODN_Ravenna bare(owner_, 0, nic_, RavennaNodeFactory{});
    EXPECT_EQ(bare.Init(nullptr), E_FAIL);
}

TEST_F(RavennaNodeTest, SupportedRatesAreTheEightRatesOfTheNetwork) {
    const struct {
        DWORD bit;
        bool supported;
    } cases[] = {{1, true},     {2, true},     {4, false},   {8, true},  {16, true},
                 {32, false},   {64, true},    {128, true},  {256, false}, {512, true},
                 {1024, true},  {2048, false}, {512 | 1024, false}, {0, false}};
    for (const auto& c : cases) {
        bool supported = !c.supported;
        EXPECT_EQ(node_->IsSamplingRateSupported(c.bit, &supported), S_OK);
        EXPECT_EQ(supported, c.supported) << "rate bit " << c.bit;
    }
    EXPECT_EQ(node_->IsSamplingRateSupported(1024, nullptr), E_INVALIDARG);
}

TEST_F(RavennaNodeTest, LivesAreTablesOf384RingsAndChannelsStepByTheRateFactor) {
    ASSERT_EQ(node_->GetLivesInCount(), 384u);
    ASSERT_EQ(node_->GetLivesOutCount(), 384u);
    EXPECT_EQ(node_->get_jitter_buffer_size(), 4096u);
    LiveEntry* first = node_->GetLivesInRouter(0);
    LiveEntry* sixth = node_->GetLivesInRouter(6);
    EXPECT_EQ(sixth->kind, 17u);
    EXPECT_EQ(sixth->runningIndex, 6u);
    EXPECT_EQ(sixth->buffer - first->buffer, 6u * 4096 * 4);
    EXPECT_EQ(node_->GetLivesInRouter(384), nullptr);
    EXPECT_NE(TakePrinted().find("CIODN_Ravenna::GetLivesInRouter error; dwIndex = 384\n"),
              std::string::npos);

    const struct {
        DWORD factor;
        DWORD channel;
        int entry;  // -1: none
    } cases[] = {{1, 3, 3}, {2, 3, 6}, {4, 3, 12}, {8, 47, 376}, {8, 48, -1}, {2, 0xFFFFFFFF, -1}};
    for (const auto& c : cases) {
        owner_.factor = c.factor;
        const auto* in = static_cast<const float*>(node_->get_live_in_jitter_buffer(c.channel));
        const auto* out = static_cast<const float*>(node_->get_live_out_jitter_buffer(c.channel));
        if (c.entry < 0) {
            EXPECT_EQ(in, nullptr);
            EXPECT_EQ(out, nullptr);
            continue;
        }
        const auto core = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(in));
        EXPECT_EQ(core, node_->GetLivesInRouter(c.entry)->buffer) << c.factor << "/" << c.channel;
        EXPECT_NE(out, nullptr);
    }
}

TEST_F(RavennaNodeTest, ALiveTableThatCannotBeAllocatedFailsWithNoLives) {
    node_->MemFreeLives();
    owner_.environment.refuseLives = true;
    EXPECT_EQ(node_->MemAllocLives(), E_OUTOFMEMORY);
    EXPECT_EQ(node_->GetLivesInCount(), 0u);
    EXPECT_NE(TakePrinted().find("CRavennaLives::Init: Memory full m_pfBuffer\n"), std::string::npos);
}

TEST_F(RavennaNodeTest, TheFrameOffsetStaysInsideTheRing) {
    node_->SetCatchUpPeriods(0);  // each TIC a wake of its own period, wherever the clock is
    const struct {
        DWORD factor;
        ULONGLONG sampleTime;
        std::int32_t offset;
        bool offGrid;
        bool wrongOffset;
    } cases[] = {
        {1, 0, 0, false, false},
        {1, 4096ull * 5 + 128, 128, false, false},
        {1, 100, 100, true, false},
        {1, 4088, 4032, true, true},      // runs past the ring: rounded down to a frame
        {2, 4032, 3968, true, true},
        {8, (1ull << 40) + 1536, 1536, false, false},
    };
    for (const auto& c : cases) {
        owner_.factor = c.factor;
        Tic(c.sampleTime);
        ASSERT_EQ(node_->TakeFrames(), 1u);
        std::int32_t offsets[27] = {};
        TakePrinted();
        node_->PrepareFrame(offsets, 0);
        const std::string printed = TakePrinted();
        EXPECT_EQ(offsets[17], c.offset) << c.sampleTime;
        EXPECT_EQ(offsets[21], c.offset) << c.sampleTime;
        EXPECT_EQ(offsets[16], 0);
        EXPECT_LE(offsets[17] + 64 * c.factor, 4096u);
        EXPECT_EQ(printed.find("must be a multiple of FrameSize") != std::string::npos, c.offGrid);
        EXPECT_EQ(printed.find("CIODN_Ravenna::UpdateBufferIndex wrong Offset = ") != std::string::npos,
                  c.wrongOffset);
    }
}

// The engine's wakes, TIC by TIC: which frames a wake runs, what the TIC reports lost.
TEST_F(RavennaNodeTest, PeriodsDueWhileTheEngineIsLateAreRunAtItsNextWakeUpToTheMargin) {
    node_->SetCatchUpPeriods(15);
    struct Step {
        ULONGLONG sampleTime;  // the clock's period at the TIC
        bool engineDone;       // the engine ended its previous wake before the TIC
        bool jumped;
        DWORD frames;          // what the wake the TIC signals runs (0: no wake)
        ULONGLONG first;
        int losses;            // losses reported so far
    };
    const Step steps[] = {
        {0, true, false, 1, 0, 0},
        {64, false, false, 0, 0, 0},  // late engine: the period waits
        {128, false, false, 0, 0, 0},
        {192, true, false, 3, 64, 0},  // run in order from where the last wake ended
        {448, true, false, 4, 256, 0},  // a TIC that ran late periods itself
        {448, true, false, 0, 0, 0},    // the same period again: nothing new
        {512, true, true, 1, 512, 0},   // a count the grid does not explain, yet in order
        {512 + 64 * 16, true, false, 16, 576, 0},  // the margin: 15 periods late
        // 17 late: the latest 15 and the TIC's own run, the two before them are lost
        {1600 + 64 * 17, true, false, 16, 1600 + 64 * 2, 1},
        {3000, true, false, 1, 3000, 2},                       // off the grid: resumed
        {3064, false, false, 0, 0, 2},
        {3064 + 64 * 20, false, false, 0, 0, 3},  // still busy and beyond the margin: lost
        {3064 + 64 * 21, true, false, 16, 3064 + 64 * 6, 4},
        {64, true, true, 1, 64, 5},  // backwards: resumed there, never waits for it
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.sampleTime);
        node_->FrameEvent().Reset();
        if (step.engineDone) ++owner_.wakes;
        g_clock->jumped = step.jumped;
        g_clock->sampleTime = step.sampleTime;
        node_->OnAudioFrame();
        EXPECT_EQ(owner_.losses, step.losses);
        EXPECT_EQ(node_->FrameEvent().IsSet(), step.frames != 0);
        if (step.frames == 0) continue;
        EXPECT_EQ(node_->TakeFrames(), step.frames);
        EXPECT_EQ(node_->GetSampleTime(), step.first);
        EXPECT_EQ(node_->TakeFrames(), 0u);  // a wake runs its frames once
    }
    EXPECT_EQ(node_->CaughtUpPeriods(), 2u + 3 + 15 + 15 + 15);
    EXPECT_EQ(node_->LostPeriods(), 2u + 3 + 6 + 1);
    EXPECT_NE(TakePrinted().find("Drop Frame because the TIC has jumped\n"), std::string::npos);
}

TEST_F(RavennaNodeTest, TheMarginIsWhatTheSettingTheRingsAndTheSinksAllow) {
    const struct {
        DWORD setting;
        DWORD factor;
        DWORD delay;  // the sinks' largest play-out delay
        DWORD margin;
    } cases[] = {
        {31, 1, 0, 31},    {40, 1, 0, 31},     // half the ring of 64 periods, less one
        {31, 1, 960, 31},  {31, 1, 3000, 15},  // (4096 - delay) / 64 - 2
        {31, 1, 3968, 0},  {31, 1, 9000, 0},   // a sink that fills the ring leaves none
        {4, 1, 0, 4},      {0, 1, 0, 0},
        {31, 2, 0, 15},    {31, 8, 0, 3},      // periods at 2FS and 8FS in a ring of 1FS
    };
    for (const auto& c : cases) {
        node_->SetCatchUpPeriods(c.setting);
        owner_.factor = c.factor;
        g_streams->maxDelay = c.delay;
        EXPECT_EQ(node_->CatchUpMargin(), c.margin) << c.setting << " " << c.factor << " " << c.delay;
    }
}

TEST_F(RavennaNodeTest, TheMachinesSettingSetsTheMarginAtInit) {
    platform::testing::TempRegistry registry;
    auto key = platform::RegistryKey::LocalMachine().Create(CIODN_Ravenna::kCatchUpKey);
    ASSERT_TRUE(key);
    ASSERT_EQ(key.value.SetDword(CIODN_Ravenna::kCatchUpValue, 4), 0u);
    node_.reset();
    node_ = std::make_unique<CIODN_Ravenna>(owner_, 1, nic_, kFactory);
    ASSERT_EQ(node_->Init(nullptr), S_OK);
    ASSERT_EQ(node_->MemAllocLives(), S_OK);
    EXPECT_EQ(node_->CatchUpMargin(), 4u);
}

TEST_F(RavennaNodeTest, AnEngineThatTakesItsFirstPeriodLateStartsWhereTheClockIsWithNoLoss) {
    Tic(0);
    g_clock->sampleTime = 64 * 100;  // the engine's threads were still starting
    ASSERT_EQ(node_->TakeFrames(), 1u);
    Tic(64 * 101);
    EXPECT_EQ(node_->TakeFrames(), 1u);
    EXPECT_EQ(node_->GetSampleTime(), 64u * 101);
    EXPECT_EQ(node_->LostPeriods(), 0u);
    EXPECT_NE(TakePrinted().find("The engine starts at 6464"), std::string::npos);
    // Running, it loses what it is late by beyond the margin.
    Tic(64 * 150);
    EXPECT_EQ(node_->TakeFrames(), 32u);
    EXPECT_EQ(node_->LostPeriods(), 48u - 31);
}

TEST_F(RavennaNodeTest, WithNoMarginEveryLatePeriodIsLost) {
    node_->SetCatchUpPeriods(0);
    Tic(0);
    ASSERT_EQ(node_->TakeFrames(), 1u);
    Tic(128);
    EXPECT_EQ(node_->TakeFrames(), 1u);
    EXPECT_EQ(node_->GetSampleTime(), 128u);
    EXPECT_EQ(node_->LostPeriods(), 1u);
    EXPECT_EQ(owner_.losses, 1);
}

// A wake later than the margin still runs the margin's latest periods, as a burst within it
// would; only the periods before them are lost, counted and said where the engine goes on.
TEST_F(RavennaNodeTest, AWakeBeyondTheMarginLosesOnlyThePeriodsBeforeItsLatestOnes) {
    const struct {
        const char* name;
        ULONGLONG late;  // periods the clock ran past the last wake's end, the TIC's own included
        bool busy;       // the engine was still on its last wake at a TIC in between
        DWORD frames;
        ULONGLONG lost;
    } cases[] = {
        {"within the margin", 32, false, 32, 0},
        {"one past it", 33, false, 32, 1},
        {"a hold of 45.7 ms", 35, false, 32, 3},
        {"a hold of 60 ms", 46, false, 32, 14},
        {"a busy engine past it, then its wake", 40, true, 32, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        node_ = std::make_unique<CIODN_Ravenna>(owner_, 1, nic_, kFactory);
        ASSERT_EQ(node_->Init(nullptr), S_OK);
        ASSERT_EQ(node_->MemAllocLives(), S_OK);
        node_->SetCatchUpPeriods(31);
        Tic(64 * 100);
        ASSERT_EQ(node_->TakeFrames(), 1u);
        TakePrinted();
        if (c.busy) {
            g_clock->sampleTime = 64 * (100 + c.late - 1);
            node_->OnAudioFrame();
            EXPECT_EQ(node_->TakeFrames(), 0u);
        }
        const ULONGLONG due = 64 * (100 + c.late);
        Tic(due);
        ASSERT_EQ(node_->TakeFrames(), c.frames);
        EXPECT_EQ(node_->GetSampleTime(), due - 64 * (c.frames - 1));
        EXPECT_EQ(node_->LostPeriods(), c.lost);
        EXPECT_EQ(node_->CaughtUpPeriods(), c.frames - 1);
        const std::string said = std::to_string(c.lost) + " periods lost: the engine goes on at " +
                                 std::to_string(due - 64 * (c.frames - 1)) + "\n";
        EXPECT_EQ(TakePrinted().find(said) != std::string::npos, c.lost != 0) << said;
        // The next TIC follows the batch: nothing more is lost.
        Tic(due + 64);
        EXPECT_EQ(node_->TakeFrames(), 1u);
        EXPECT_EQ(node_->LostPeriods(), c.lost);
    }
}

// A move of the clock by more than a second is its setting only when the clock says it was set
// (its first lock); any other is time that passed on the wire while the engine did not run, lost
// for both directions and said in the one line the host places against each direction's span.
TEST_F(RavennaNodeTest, AClockThatMovesOnByMoreThanASecondWithoutBeingSetLosesThatSpan) {
    const ULONGLONG second = 48000 / 64;
    const struct {
        const char* name;
        ULONGLONG periods;  // how far the clock moved past the last wake's end
        bool set;           // the clock was set at a TIC since the last wake
        bool busyAtSetting;  // ...at a TIC the engine was still busy at
        ULONGLONG lost;
    } cases[] = {
        {"set at its lock", 1'000'000, true, false, 0},
        {"set while the engine was busy", 1'000'000, true, true, 0},
        {"a timer held 28 s", 28 * second, false, false, 28 * second - 32},
        {"just over a second", second + 2, false, false, second + 2 - 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        node_ = std::make_unique<CIODN_Ravenna>(owner_, 1, nic_, kFactory);
        ASSERT_EQ(node_->Init(nullptr), S_OK);
        ASSERT_EQ(node_->MemAllocLives(), S_OK);
        node_->SetCatchUpPeriods(31);
        Tic(64 * 100);
        ASSERT_EQ(node_->TakeFrames(), 1u);
        TakePrinted();
        const ULONGLONG due = 64 * (100 + c.periods);
        if (c.busyAtSetting) {
            ++g_clock->settings;
            g_clock->sampleTime = due - 64;
            node_->OnAudioFrame();
            EXPECT_EQ(node_->TakeFrames(), 0u);
        } else if (c.set) {
            ++g_clock->settings;
        }
        Tic(due);
        ASSERT_GT(node_->TakeFrames(), 0u);
        EXPECT_EQ(node_->LostPeriods(), c.lost);
        const std::string printed = TakePrinted();
        EXPECT_EQ(printed.find("The clock was set anew: the engine goes on at " +
                               std::to_string(due)) != std::string::npos,
                  c.set);
        if (c.lost != 0) {
            // The engine runs the margin's latest periods and goes on from the first of them.
            EXPECT_EQ(node_->GetSampleTime(), due - 64 * 31);
            EXPECT_NE(printed.find(std::to_string(c.lost) + " periods lost: the engine goes on at " +
                                   std::to_string(due - 64 * 31) + "\n"),
                      std::string::npos)
                << printed;
        }
        BYTE buffer[kNodeDeviationRecordSize];
        ASSERT_EQ(Command(kNodeDeviations, nullptr, 0, buffer, kNodeDeviationRecordSize), S_OK);
        NodeDeviationRecord record;
        std::memcpy(&record, buffer, sizeof record);
        EXPECT_EQ(record.lostPeriods, c.lost);
    }
}

TEST_F(RavennaNodeTest, StoppingSaysHowLateTheTICsCameAndWhatWasCaughtUp) {
    Tic(0);
    node_->TakeFrames();
    Tic(192);
    node_->TakeFrames();
    TakePrinted();
    ASSERT_EQ(node_->Stop(), S_OK);
    EXPECT_NE(TakePrinted().find("TIC lateness: p99 40 us, worst 900 us; 2 periods caught up, 0 lost\n"),
              std::string::npos);
    EXPECT_EQ(node_->CaughtUpPeriods(), 0u);
}

TEST_F(RavennaNodeTest, TheCodecOfAStreamSetsTheSourceWordOfItsInputs) {
    const struct {
        DWORD mode;
        const char* codec;
        bool accepted;
        DWORD source;
        BYTE mute;
    } cases[] = {
        {1, "L24", true, 1, 0},          {0, "L24", true, 0, 0},
        {1, "L16", true, 1, 0},          {2, "DSD64", true, 2, 0x55},
        {2, "DSD64_32", true, 2, 0x55},  {3, "DSD128_32", true, 3, 0x55},
        {3, "DSD128", true, 3, 0x55},    {4, "DSD256", true, 4, 0x55},
        {0, "L32", false, 7, 0},         {0, "l24", false, 7, 0},
    };
    for (const auto& c : cases) {
        owner_.mode = c.mode;
        node_->GetLivesInRouter(5)->source = 7;
        EXPECT_EQ(node_->update_live_in_audio_data_format(5, c.codec), c.accepted) << c.codec;
        EXPECT_EQ(node_->GetLivesInRouter(5)->source, c.source) << c.codec;
        if (c.accepted) {
            EXPECT_EQ(node_->get_live_in_mute_pattern(5), c.mute) << c.codec;
        }
    }
    EXPECT_FALSE(node_->update_live_in_audio_data_format(384, "L24"));
    EXPECT_EQ(node_->get_live_in_mute_pattern(384), 0);
    const std::string printed = TakePrinted();
    EXPECT_NE(printed.find("update_live_in_audio_data_format(5, DSD128_32) ADF is now 3\n"),
              std::string::npos);
    EXPECT_NE(printed.find("update_live_in_audio_data_format(384, L24) failed\n"), std::string::npos);
    EXPECT_NE(printed.find("get_live_in_mute_pattern(384) failed\n"), std::string::npos);
}

TEST_F(RavennaNodeTest, EveryFormatOfTheCodecTableSetsItsInputsWordOnPcmAndDxdNodes) {
    for (const auto& c : rtp_codec_cases::kRtpCodecCases) {
        for (const DWORD mode : {0u, 1u}) {
            SCOPED_TRACE(std::string(c.name) + " on mode " + std::to_string(mode));
            const int expected = mode == 0 ? c.inputInPcm : c.inputInDxd;
            owner_.mode = mode;
            node_->GetLivesInRouter(5)->source = 7;
            EXPECT_EQ(node_->update_live_in_audio_data_format(5, c.name), expected >= 0);
            EXPECT_EQ(node_->GetLivesInRouter(5)->source, expected >= 0 ? DWORD(expected) : 7u);
        }
    }
    for (const char* name : rtp_codec_cases::kUnknownCodecNames)
        EXPECT_FALSE(node_->update_live_in_audio_data_format(5, name)) << name;
}

TEST_F(RavennaNodeTest, UnwrittenOutputsGetSilenceForOneRingThenAreLeft) {
    for (DWORD mode : {0u, 2u, 3u, 4u}) {
        owner_.mode = mode;
        owner_.factor = 2;
        const BYTE silence = mode >= 2 ? 0x55 : 0;
        node_->ClearLivesOutUsage();
        std::int32_t offsets[27] = {};
        offsets[17] = 256;
        auto* ring = static_cast<float*>(node_->get_live_out_jitter_buffer(1));  // entry 2
        const auto fill = [&] { std::fill(ring, ring + 4096, 1.0f); };
        const auto silent = [&](DWORD at) {
            const auto* bytes = reinterpret_cast<const BYTE*>(ring + at);
            for (DWORD i = 0; i < 128 * 4; ++i) {
                if (bytes[i] != silence) return false;
            }
            return true;
        };
        fill();
        node_->GetLivesOutRouter(2)->outputUsage = 0;
        node_->CheckLivesOutUsage(offsets);
        EXPECT_TRUE(silent(256)) << mode;
        EXPECT_EQ(ring[255], 1.0f);
        EXPECT_EQ(ring[256 + 128], 1.0f);
        EXPECT_EQ(node_->GetLivesOutRouter(2)->underruns, 1u);
        // A ring of 4096 holds 32 periods of 128: silenced 32 times in all, then left.
        for (int i = 1; i < 32; ++i) node_->CheckLivesOutUsage(offsets);
        fill();
        node_->CheckLivesOutUsage(offsets);
        EXPECT_EQ(ring[256], 1.0f);
        EXPECT_EQ(node_->GetLivesOutRouter(2)->underruns, 32u);
        // Written again: the count restarts.
        node_->GetLivesOutRouter(2)->outputUsage = 1;
        node_->CheckLivesOutUsage(offsets);
        EXPECT_EQ(node_->GetLivesOutRouter(2)->underruns, 0u);
        // An offset past the ring is not followed.
        node_->GetLivesOutRouter(2)->outputUsage = 0;
        offsets[17] = 4000;
        fill();
        node_->CheckLivesOutUsage(offsets);
        EXPECT_EQ(ring[4000], 1.0f);
    }
}

TEST_F(RavennaNodeTest, ClearingUsageMutesStarvedSinksAndClearsTheUsedEntries) {
    owner_.factor = 4;
    for (DWORD i = 0; i < 8; ++i) {
        node_->GetLivesInRouter(i)->inputUsage = 1;
        node_->GetLivesOutRouter(i)->outputUsage = 1;
    }
    node_->ClearLivesInUsage(nullptr);
    EXPECT_EQ(g_streams->muted, 1);
    EXPECT_EQ(node_->GetLivesInRouter(4)->inputUsage, 0u);
    EXPECT_EQ(node_->GetLivesInRouter(5)->inputUsage, 1u);
    EXPECT_EQ(node_->GetLivesOutRouter(0)->outputUsage, 0u);
    EXPECT_EQ(node_->GetLivesOutRouter(3)->outputUsage, 1u);
}

TEST_F(RavennaNodeTest, TheStreamsSeeTheFrameInHandAndTheSourcesWhatTheEngineWrote) {
    Tic(0);
    node_->TakeFrames();
    Tic(192);
    ASSERT_EQ(node_->TakeFrames(), 3u);
    node_->ReadInputs();
    std::int32_t offsets[27] = {};
    for (DWORD frame = 0; frame < 3; ++frame) {
        node_->PrepareFrame(offsets, frame);
        EXPECT_EQ(node_->get_global_SAC(), 64u + 64 * frame);
        EXPECT_EQ(offsets[17], static_cast<std::int32_t>(64 + 64 * frame));
        // What the engine writes in this wake goes out with the next one.
        EXPECT_EQ(node_->get_written_SAC(), 64u);
    }
}

// A span the engine lost was never written: the sources learn where the writing began again, a
// late batch caught up keeps it, and the next break moves it.
TEST_F(RavennaNodeTest, TheSourcesLearnWhereTheEnginesWritingBeganAfterALoss) {
    node_->SetCatchUpPeriods(15);
    Tic(0);
    node_->TakeFrames();
    node_->ReadInputs();
    EXPECT_EQ(node_->get_written_from_SAC(), 0u);
    Tic(64 * 20);  // beyond the margin: periods 1-4 are lost, 5-20 run
    ASSERT_EQ(node_->TakeFrames(), 16u);
    node_->ReadInputs();
    EXPECT_EQ(node_->get_written_SAC(), 64u * 5);
    EXPECT_EQ(node_->get_written_from_SAC(), 64u * 5);
    // What the engine wrote before the break, whole, ended with the first batch.
    EXPECT_EQ(node_->get_written_before_SAC(), 64u);
    Tic(64 * 22);  // a period late, caught up: no break
    ASSERT_EQ(node_->TakeFrames(), 2u);
    node_->ReadInputs();
    EXPECT_EQ(node_->get_written_SAC(), 64u * 21);
    EXPECT_EQ(node_->get_written_from_SAC(), 64u * 5);
    Tic(64 * 60);
    ASSERT_EQ(node_->TakeFrames(), 16u);
    node_->ReadInputs();
    EXPECT_EQ(node_->get_written_from_SAC(), 64u * 45);
    EXPECT_EQ(node_->get_written_before_SAC(), 64u * 23);
    // The sinks heard of each break (and of the start) before the wake read its inputs, and of
    // nothing else.
    EXPECT_EQ(g_streams->goneOnAt, (std::vector<ULONGLONG>{0, 64u * 5, 64u * 45}));
}

// A wake writes its periods' ring slots anew: before it does, every source must have sent
// what lay a ring below the wake's end, however far its sending thread fell behind; the write
// end tells the sources how much of the ring still holds what they have not sent.
TEST_F(RavennaNodeTest, AWakeHasTheSourcesSendWhatItIsAboutToWriteOver) {
    const ULONGLONG ring = node_->get_jitter_buffer_size();
    ASSERT_EQ(ring, 64u * 64);
    node_->SetCatchUpPeriods(31);
    Tic(64 * 100);
    node_->TakeFrames();
    node_->ReadInputs();
    Tic(64 * 130);  // thirty periods late, run at once
    ASSERT_EQ(node_->TakeFrames(), 30u);
    // Not before the sources have sent what the wake writes over.
    EXPECT_EQ(node_->get_write_end(), 64u * 101);
    node_->ReadInputs();
    EXPECT_EQ(node_->get_write_end(), 64u * 131);
    EXPECT_EQ(g_streams->keptBefore, (std::vector<ULONGLONG>{64 * 101 - ring, 64 * 131 - ring}));
    // A source that still lags is said in the log, once per wake.
    g_streams->keepsUp = false;
    Tic(64 * 131);
    ASSERT_EQ(node_->TakeFrames(), 1u);
    node_->ReadInputs();
    EXPECT_NE(TakePrinted().find("A source had not sent what the engine writes from 8384\n"),
              std::string::npos);

    // The host reads all of it, with the periods run late, as one record.
    BYTE buffer[kNodeDeviationRecordSize + 8];
    ASSERT_EQ(Command(kNodeDeviations, nullptr, 0, buffer, kNodeDeviationRecordSize), S_OK);
    NodeDeviationRecord record;
    std::memcpy(&record, buffer, sizeof record);
    EXPECT_EQ(record.caughtUpPeriods, 29u);
    EXPECT_EQ(record.lostPeriods, 0u);
    EXPECT_EQ(record.wakesOverUnsent, 1u);
    EXPECT_EQ(record.sourceSpansNotSent, 5u);
    EXPECT_EQ(record.sourceFramesNotSent, 320u);
    EXPECT_EQ(record.sourcePacketsNotSent, 3u);
    EXPECT_EQ(record.sourcePacketFramesNotSent, 144u);
    EXPECT_EQ(record.passesKept, 2u);
    EXPECT_EQ(Command(kNodeDeviations, nullptr, 0, buffer, kNodeDeviationRecordSize - 1),
              E_INVALIDARG);
}

// Frames that came while the engine was held back wait in the card's socket when its late
// periods run at once: a wake of late periods has the receive thread hand them to the sinks
// before its first period plays their place, within a bounded wait; a wake on time does not
// wait (its frames are still ahead of it).
TEST_F(RavennaNodeTest, AWakeOfLatePeriodsLetsTheReceiveThreadHandOverWhatWaitedFirst) {
    const struct {
        const char* name;
        ULONGLONG late;  // periods the clock ran past the last wake
        int waiting;
        int handOverAfter;
        bool keepsComing;
        std::int64_t wait;
        int dispatchedFirst;  // handed over when the wake's first period begins
        int looks;
        ULONGLONG waits;
        ULONGLONG givenUp;
    } cases[] = {
        {"thirty late, twelve frames waiting", 30, 12, 3, false, 60'000'000'000, 12, 4, 1, 0},
        {"two late, handed over at the first look", 2, 4, 0, false, 60'000'000'000, 4, 1, 0, 0},
        {"frames keep coming: one emptying will do", 30, 3, 2, true, 60'000'000'000, 3, 3, 1, 0},
        {"late, nothing waiting", 30, 0, 0, false, 60'000'000'000, 0, 1, 0, 0},
        {"on time: no look", 1, 5, 0, false, 60'000'000'000, 0, 0, 0, 0},
        {"a receive thread that never runs", 30, 5, 1 << 30, false, 1'000'000, 0, -1, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        node_ = std::make_unique<CIODN_Ravenna>(owner_, 1, nic_, kFactory);
        ASSERT_EQ(node_->Init(nullptr), S_OK);
        ASSERT_EQ(node_->MemAllocLives(), S_OK);
        node_->SetCatchUpPeriods(31);
        node_->SetReceiveWait(c.wait);
        Tic(64 * 100);
        ASSERT_EQ(node_->TakeFrames(), 1u);
        node_->ReadInputs();
        nic_.waiting = c.waiting;
        nic_.looks = 0;
        nic_.handOverAfter = c.handOverAfter;
        nic_.keepsComing = c.keepsComing;
        nic_.drains = 0;
        g_streams->dispatched = 0;
        Tic(64 * (100 + c.late));
        const DWORD frames = node_->TakeFrames();
        ASSERT_EQ(frames, c.late);
        // The engine's order: the wake's inputs, then each period.
        node_->ReadInputs();
        std::int32_t offsets[32] = {};
        for (DWORD f = 0; f < frames; ++f) {
            node_->PrepareFrame(offsets, f);
            node_->ClearLivesInUsage(offsets);
        }
        ASSERT_EQ(g_streams->dispatchedAtMute.size(), frames);
        EXPECT_EQ(g_streams->dispatchedAtMute.front(), c.dispatchedFirst);
        if (c.looks >= 0) {
            EXPECT_EQ(nic_.looks, c.looks);
        }
        EXPECT_EQ(node_->ReceiveWaits(), c.waits);
        EXPECT_EQ(node_->ReceiveWaitsGivenUp(), c.givenUp);
        const bool said = TakePrinted().find("The receive thread had not handed over what came "
                                             "before the wake at 6464\n") != std::string::npos;
        EXPECT_EQ(said, c.givenUp != 0);
        g_streams->dispatchedAtMute.clear();
        nic_.waiting = 0;
    }
}

TEST_F(RavennaNodeTest, ReadInputsWakesTheOutgoingThreadOrSendsInline) {
    node_->ReadInputs();
    EXPECT_EQ(g_streams->inlinePasses, 1);
    g_streams->outgoing = true;
    node_->ReadInputs();
    EXPECT_EQ(g_streams->signalled, 1);
    EXPECT_EQ(g_streams->inlinePasses, 1);
}

TEST_F(RavennaNodeTest, FramesGoToTheClockThenToTheStreams) {
    std::vector<BYTE> udp(60);
    udp[12] = 0x08;
    udp[23] = 17;
    const struct {
        std::size_t length;
        BYTE etherType0;
        BYTE protocol;
        int clockAnswer;
        int result;
        int offeredToClock;
        int dispatched;
    } cases[] = {
        {60, 0x08, 17, 1, 2, 1, 1},  // not PTP: the streams take it
        {60, 0x08, 17, 2, 2, 1, 0},  // PTP: the clock keeps it
        {60, 0x08, 6, 1, 1, 0, 0},   // TCP
        {41, 0x08, 17, 1, 1, 0, 0},  // too short for UDP
        {60, 0x86, 17, 1, 1, 0, 0},  // another EtherType
    };
    for (const auto& c : cases) {
        g_clock->offered = 0;
        g_clock->answer = c.clockAnswer;
        g_streams->dispatched = 0;
        std::vector<BYTE> frame = udp;
        frame[12] = c.etherType0;
        frame[23] = c.protocol;
        EXPECT_EQ(node_->OnPacket(frame.data(), static_cast<DWORD>(c.length)), c.result);
        EXPECT_EQ(g_clock->offered, c.offeredToClock);
        EXPECT_EQ(g_streams->dispatched, c.dispatched);
    }
    std::vector<BYTE> pause(60);
    pause[12] = 0x88;
    pause[13] = 0x08;
    EXPECT_EQ(node_->OnPacket(pause.data(), 60), 1);
    EXPECT_NE(TakePrinted().find("receive a MAC CONTROL"), std::string::npos);
}

TEST_F(RavennaNodeTest, NodeCommandsReachTheClockAndTheStreams) {
    BYTE buffer[2048] = {};
    DWORD words[10];

    ASSERT_EQ(Command(4, nullptr, 0, buffer, 4), S_OK);
    std::memcpy(words, buffer, 4);
    EXPECT_EQ(words[0], 2u);

    CRTP_stream_info info;
    info.SetName("sink");
    std::memcpy(buffer, &info, CRTP_stream_info::kSize);
    ASSERT_EQ(Command(5, buffer, CRTP_stream_info::kSize, buffer, 8), S_OK);
    EXPECT_EQ(std::memcmp(g_streams->added.data(), &info, CRTP_stream_info::kSize), 0);
    ULONGLONG handle;
    std::memcpy(&handle, buffer, 8);
    EXPECT_EQ(handle, 0x1122334455667788ull);
    EXPECT_EQ(Command(5, buffer, CRTP_stream_info::kSize - 1, buffer, 8), E_INVALIDARG);

    handle = 7;
    std::memcpy(buffer, &handle, 8);
    EXPECT_EQ(Command(6, buffer, 8, nullptr, 0), S_OK);
    handle = 8;
    std::memcpy(buffer, &handle, 8);
    EXPECT_EQ(Command(6, buffer, 8, nullptr, 0), E_FAIL);
    EXPECT_EQ(Command(7, buffer, 72, nullptr, 0), S_OK);
    EXPECT_EQ(Command(7, buffer, 71, nullptr, 0), E_INVALIDARG);

    ASSERT_EQ(Command(8, nullptr, 0, buffer, 1), S_OK);
    EXPECT_EQ(buffer[0], 3);
    buffer[0] = 2;  // the sink's index, answered over the same buffer
    ASSERT_EQ(Command(10, buffer, 1, buffer, 4), S_OK);
    std::memcpy(words, buffer, 4);
    EXPECT_EQ(words[0], 1002u);
    buffer[0] = 9;
    EXPECT_EQ(Command(10, buffer, 1, buffer, 4), E_FAIL);

    const struct {
        BYTE sub;
        WORD size;
        std::vector<DWORD> expected;
    } reads[] = {{11, 4, {5}},
                 {12, 8, {1, 2}},
                 {13, 8, {3, 4}},
                 {14, 8, {6, 7}},
                 {33, 40, {100, 101, 102, 103, 104, 105, 106, 107, 108, 109}},
                 {34, 8, {1300, 1400}}};
    for (const auto& r : reads) {
        std::memset(buffer, 0, sizeof buffer);
        ASSERT_EQ(Command(r.sub, nullptr, 0, buffer, r.size), S_OK) << int(r.sub);
        std::memcpy(words, buffer, r.size);
        EXPECT_EQ(std::vector<DWORD>(words, words + r.size / 4), r.expected) << int(r.sub);
        EXPECT_EQ(Command(r.sub, nullptr, 0, buffer, r.size - 1), E_INVALIDARG) << int(r.sub);
    }

    // Each sink's lost packets, as one record.
    std::memset(buffer, 0xEE, sizeof buffer);
    ASSERT_EQ(Command(15, nullptr, 0, buffer, kSinkLossRecordSize), S_OK);
    SinkLossRecord losses;
    std::memcpy(&losses, buffer, sizeof losses);
    EXPECT_EQ(losses.count, 1u);
    EXPECT_EQ(losses.sinks, 40u);
    EXPECT_EQ(losses.entries[0].handle, 0x1122334455667788ull);
    EXPECT_EQ(losses.entries[0].late, 1u);
    EXPECT_EQ(losses.entries[0].duplicated, 4u);
    EXPECT_EQ(losses.entries[1].handle, 0u);
    EXPECT_EQ(Command(15, nullptr, 0, buffer, kSinkLossRecordSize - 1), E_INVALIDARG);

    // A clock domain is only reported: the clock keeps its own, whatever the domain.
    TakePrinted();
    for (const WORD domain : {WORD(2), WORD(4)}) {
        EXPECT_EQ(Command(32, &domain, 2, nullptr, 0), S_OK);
        EXPECT_NE(TakePrinted().find("SetClockDomain(" + std::to_string(domain) +
                                     ") not implemented\n"),
                  std::string::npos);
        EXPECT_EQ(g_clock->domain, 0);
    }
    EXPECT_EQ(Command(32, buffer, 1, nullptr, 0), E_INVALIDARG);

    // The network timecode's commands reach its node (built here without ports); other codes
    // are not the node's.
    std::memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(Command(48, buffer, 4, nullptr, 0), E_INVALIDARG);  // code 0
    EXPECT_EQ(Command(49, nullptr, 0, buffer, 4), S_OK);
    EXPECT_EQ(buffer[0], 3);
    EXPECT_EQ(Command(52, buffer, 13, nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(Command(56, buffer, 1, nullptr, 0), E_FAIL);
    EXPECT_EQ(Command(0, nullptr, 0, nullptr, 0, CONDUVA_IOCONTROL_STOP_TIMECODE), S_OK);
    EXPECT_FALSE(node_->TimeCode().HasTimer());
    EXPECT_EQ(Command(0, nullptr, 0, nullptr, 0, CONDUVA_IOCONTROL_START_TIMECODE), S_OK);
    EXPECT_TRUE(node_->TimeCode().HasTimer());
    EXPECT_EQ(Command(2, nullptr, 0, buffer, 4), E_FAIL);
    EXPECT_EQ(Command(57, nullptr, 0, buffer, 4), E_FAIL);
    EXPECT_EQ(Command(4, nullptr, 0, buffer, 4, CONDUVA_IOCONTROL_SAMPLING_RATE), E_FAIL);
}

TEST_F(RavennaNodeTest, LiveNamesComeFromTheStreams) {
    BYTE record[kLiveInfoRecordSize];
    EXPECT_EQ(node_->GetLiveInInfo(2, record), S_OK);
    EXPECT_EQ(node_->GetLiveInInfo(3, record), S_FALSE);
    EXPECT_EQ(node_->GetMonitorInfo(0, record), E_NOTIMPL);
    EXPECT_EQ(node_->GetMonitorsCount(), 0u);
}

}  // namespace
}  // namespace iodevices::test
