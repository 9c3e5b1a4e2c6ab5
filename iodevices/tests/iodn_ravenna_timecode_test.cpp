// The network timecode node over an injected media clock, real-time clock and timer, with fake
// ports and the real timecode link read back from a second link object.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "iodevices/iodn_ravenna_timecode.h"
#include "iodevices/tests/iodevices_fixture.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "vncommon/channel/timecode_commands.h"

namespace iodevices {
namespace {

using channel::TimeCodeSharedBlock;
using test::Capture;
using test::PrintLock;
using test::Printed;

// Times named ns or PTP are in nanoseconds, while the real-time clock counts units of 100 ns. One
// millisecond is therefore 1000000 on the first scale and 10000 on the second, and 15 ms appears
// below as 150000.
constexpr ULONGLONG kMs = 1000000;  // ns
// At 48 kHz, 48 samples are one millisecond.
constexpr ULONGLONG SacAtMs(ULONGLONG ms) { return ms * 48; }

// The node reads its clocks through this object, so a test moves time by changing the fields,
// normally through At(), which keeps the sample count and the real-time clock in step.
struct FakeTime final : IRavennaTimeCodeCallback {
    void get_SAC_and_time(ULONGLONG* s, ULONGLONG* c, ULONGLONG* p) override {
        *s = sac;
        *c = rtx;
        *p = 0;
    }
    ULONGLONG sac = 0;
    ULONGLONG rtx = 5000000;
};

// Requests succeed by default and are recorded, so a failure code seen in a test comes from the
// node's own checks. The exceptions are ProcessPacket() and IsAnyGuestSynchronized(), whose
// answers depend on the fields.
struct FakePort final : ITimeCodePort {
    bool Init(BYTE, DWORD, WORD port, const char* n) override {
        udpPort = port;
        name = n;
        return true;
    }
    void Destroy() override { ++destroyed; }
    bool AddGuest(const TimeCodeEndPoint& g) override { return Guest("add", g); }
    bool RemoveGuest(const TimeCodeEndPoint& g) override { return Guest("remove", g); }
    bool IsGuestSynchronized(const TimeCodeEndPoint& g) override { return Guest("sync?", g); }
    bool IsAnyGuestSynchronized() override { return anySynchronized; }
    DWORD ProcessPacket(const BYTE* frame, DWORD length) override {
        // The destination port is read from bytes 36 and 37, so a frame needs at least 38 bytes
        // before it can be examined.
        if (length < 38) return kNotMine;
        const WORD destination = static_cast<WORD>(frame[36] << 8 | frame[37]);
        // A port that has not been given a number holds 0 and must not claim a frame whose
        // destination field is 0. The field is big-endian: 5004 arrives as 0x13, 0x8C.
        return udpPort != 0 && destination == udpPort ? 8 : kNotMine;
    }
    void Service(ULONGLONG) override { ++services; }
    bool Generate(DWORD low, DWORD high, DWORD, DWORD elapsed) override {
        // The third argument is dropped, so index 2 of an entry is the elapsed count.
        generated.push_back({low, high, elapsed});
        return true;
    }
    DWORD MeasuredFrameRate() override { return measuredRate; }

    bool Guest(const char* what, const TimeCodeEndPoint& g) {
        calls.push_back(std::string(what) + ":" + std::to_string(g.ip) + ":" +
                        std::to_string(g.port));
        return true;
    }
    WORD udpPort = 0;
    std::string name;
    int destroyed = 0;
    int services = 0;
    bool anySynchronized = false;
    // 3 is the rate code of 25 frames per second, the rate the node starts with, so pulses pass
    // the rate check unless a test changes this.
    DWORD measuredRate = 3;
    std::vector<std::string> calls;
    std::vector<std::vector<DWORD>> generated;
};

// Borrowed pointers, indexed by port type. MakePort() hands ownership to its caller, so they are
// valid only while the current test's node keeps its ports, and the next node's ports replace
// them.
FakePort* g_ports[3] = {};

std::unique_ptr<ITimeCodePort> MakePort(CNICObject*, BYTE type, ITimeCodeNodeEvents*) {
    auto port = std::make_unique<FakePort>();
    g_ports[type] = port.get();
    return port;
}

// The real-time clock is `clock`; an expiry is taken when it lies ahead of it.
class TestNode final : public CIODN_Ravenna_TimeCode {
public:
    using CIODN_Ravenna_TimeCode::CIODN_Ravenna_TimeCode;
    // The timer overrides below can be reached only while the TestNode part still exists. Once the
    // base destructor runs, virtual calls no longer dispatch here, so the stop has to happen in
    // this destructor.
    ~TestNode() override { Stop(); }

    ULONGLONG clock = 0;
    bool refuseTimer = false;
    std::vector<ULONGLONG> armed;

protected:
    ULONGLONG ClockNow() override { return clock; }
    bool CreateTimer() override { return !refuseTimer; }
    bool ArmTimer(ULONGLONG expiry) override {
        // An expiry equal to the clock is refused as well, and a refused one leaves no entry, so
        // the size of armed counts successful arms only.
        if (expiry <= clock) return false;
        armed.push_back(expiry);
        return true;
    }
    bool CancelTimer() override { return true; }
    void DeleteTimer() override {}
};

class TimeCodeNodeTest : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        // Drops text left by an earlier test, since the captured output outlives the fixture.
        Take();
        previous_ = VNAL_SetPrintRoutine(&Capture);
        node_ = std::make_unique<TestNode>(time_, nullptr, &MakePort);
        ASSERT_EQ(node_->Init(), S_OK);
        ASSERT_EQ(reader_.Create(), S_OK);
    }
    void TearDown() override {
        // The node goes first, while Capture is still installed and time_ still exists, so that
        // its shutdown runs against the same surroundings as the test.
        node_.reset();
        reader_.Close();
        VNAL_SetPrintRoutine(previous_);
        IpcTest::TearDown();
    }
    static std::string Take() {
        std::lock_guard guard(PrintLock());
        // The exchange empties the buffer, so each call returns only what was printed since the
        // one before. Tests call it once to discard setup output and again to inspect a single
        // step.
        return std::exchange(Printed(), {});
    }
    TimeCodeSharedBlock Block() {
        TimeCodeSharedBlock b{};
        // A fatal assertion cannot be used in a function that returns a value, so a failed read is
        // recorded and the test continues with the block as it stands.
        EXPECT_TRUE(reader_.ReadBlock(&b));
        return b;
    }
    // The media clock at `ns` of PTP time (a multiple of 62500 ns, exact at 48 kHz), the
    // real-time clock following it.
    void At(ULONGLONG ns) {
        // Multiplying before dividing keeps the result exact: 62500 ns gives 3 samples, whereas
        // dividing first would give 0.
        time_.sac = ns * 48 / 1000000;
        time_.rtx = 5000000 + ns / 100;
        // The clock is one unit past the time handed to the node, so an expiry for that very
        // instant already counts as missed in ArmTimer().
        node_->clock = time_.rtx + 1;
    }
    // Runs the timer as it would fire: at the time the node armed for.
    void Tick() {
        // The clocks must move before the handler runs, because it reads them. Done in this order
        // the tick is exactly on time; a test that wants a late one calls At() and OnFrameTimer()
        // itself.
        At(node_->NextTickPTPTime());
        node_->OnFrameTimer();
    }
    void Pulse(ULONGLONG ts, BYTE type = channel::kTimeCodePortReference) {
        // Only the low 32 bits of the stamp are passed, a value that wraps about every 4.29 s. The
        // node has to restore the upper half from its current time.
        node_->OnTimeCodeEvent(type, 0x0102030405060708ull, static_cast<DWORD>(ts), 1);
    }

    FakeTime time_;
    std::unique_ptr<TestNode> node_;
    CRTXTimeCode reader_;
    VNAL_PrintRoutine previous_ = nullptr;
};

TEST_F(TimeCodeNodeTest, AtTwentyFiveTheFirstRunJumpsToTheNextTwentyMsAndFlagsThenAlternate) {
    At(1000005 * kMs);
    ASSERT_EQ(node_->Start(48000), S_OK);
    EXPECT_NE(Take().find("TC FrameRate: 25 / 1 = 25.000000\n"), std::string::npos);
    const ULONGLONG first = 1000020 * kMs;  // the next multiple of 20 ms
    EXPECT_EQ(node_->NextTickPTPTime(), first);
    ASSERT_EQ(node_->armed.size(), 1u);
    EXPECT_EQ(node_->armed[0], time_.rtx + 150000);
    EXPECT_EQ(node_->LastTCCount(), first / (20 * kMs));

    for (int i = 0; i < 6; ++i) {
        // Read before Tick(), which serves this time and moves the node on to the next one.
        const ULONGLONG tick = node_->NextTickPTPTime();
        Tick();
        const TimeCodeSharedBlock b = Block();
        EXPECT_EQ(+b.ui64TickSamplePosition, tick * 48 / kMs);
        // The tick served is a mid-frame one when the one it arms is a frame boundary.
        EXPECT_EQ(+b.ui64TickSamplePosition % 1920, i % 2 == 0 ? 960u : 0u);
        EXPECT_EQ(+b.ui32FrameTick, i % 2 == 0 ? 1u : 0u) << i;
        // Frames last 40 ms and ticks 20 ms. The tick at 1000020 ms gives (1000020 + 20) / 40 =
        // 25001 with tick flag 1, and the one at 1000040 ms also gives 25001, with flag 0.
        EXPECT_EQ(+b.ui32FrameNumber, (tick + 20 * kMs) / (40 * kMs));
        EXPECT_EQ(node_->NextTickPTPTime(), tick + 20 * kMs);
    }
    EXPECT_EQ(Take().find("LastTC_Count ="), std::string::npos);
    // One expiry from Start() and one from each of the six ticks.
    EXPECT_EQ(node_->armed.size(), 7u);
}

// A node started on a clock already far from its origin jumps at its first tick, past the
// eighth frame: it still runs on its internal reference, no pulse having come.
TEST_F(TimeCodeNodeTest, AJumpPastTheEighthFrameStillGivesTheInternalReference) {
    At(1000005 * kMs);
    ASSERT_EQ(node_->Start(48000), S_OK);
    for (int i = 0; i < 3; ++i) Tick();
    EXPECT_EQ(Block().header.bInternalReference, 1);
}

TEST_F(TimeCodeNodeTest, FrameRateCodes) {
    struct Case {
        DWORD code;
        HRESULT result;
        DWORD numerator, denominator, rateEnum;
    };
    const Case cases[] = {
        {1, S_OK, 24000, 1001, 1}, {2, S_OK, 24, 1, 2},          {3, S_OK, 25, 1, 3},
        {4, S_OK, 30000, 1001, 4}, {5, S_OK, 30000, 1001, 4},    {6, S_OK, 30, 1, 5},
        {7, S_OK, 30, 1, 5},       {0, E_INVALIDARG, 30, 1, 5},  {8, E_INVALIDARG, 30, 1, 5},
    };
    At(3600000 * kMs);
    ASSERT_EQ(node_->Start(48000), S_OK);
    // The rows depend on their order: a refused code must leave the previous rate in force, so the
    // last two expect what code 7 set. The code read back is the one given, which tells 4 from 5
    // although both have rate enum 4.
    for (const Case& c : cases) {
        EXPECT_EQ(node_->SetFrameRateCode(c.code), c.result) << c.code;
        EXPECT_EQ(node_->FrameRateNumerator(), c.numerator) << c.code;
        EXPECT_EQ(node_->FrameRateDenominator(), c.denominator) << c.code;
        EXPECT_EQ(node_->FrameRateEnum(), c.rateEnum) << c.code;
        EXPECT_EQ(node_->GetFrameRateCode(), c.result == S_OK ? c.code : 7u) << c.code;
    }
    // Codes 4 and 5 tick alike.
    ULONGLONG tick[2] = {};
    // The clock is put back at the end of each pass so that both codes start from the same instant
    // and their ticks can be compared.
    for (DWORD i = 0; i < 2; ++i) {
        ASSERT_EQ(node_->SetFrameRateCode(4 + i), S_OK);
        Tick();
        tick[i] = node_->NextTickPTPTime();
        At(3600000 * kMs);
    }
    EXPECT_EQ(tick[0], tick[1]);
    // On the 30000/1001 grid from the epoch.
    constexpr ULONGLONG kHalfFrameScaled = 500000000ull * 1001;  // ns x 30000
    // Half a frame is 16683333.3 ns, so the grid is kept multiplied by 30000 to stay in whole
    // numbers. The tick is rounded to its nearest grid index, and recomputing the time from that
    // index must give the same nanosecond.
    const ULONGLONG n = (tick[0] * 30000 + kHalfFrameScaled / 2) / kHalfFrameScaled;
    EXPECT_EQ(n * kHalfFrameScaled / 30000, tick[0]);

    // Through the command: the code in, and out again.
    const DWORD zero = 0;
    DWORD out = 0;
    EXPECT_EQ(node_->IOControl(48, reinterpret_cast<const BYTE*>(&zero), 4, nullptr, 0),
              E_INVALIDARG);
    EXPECT_EQ(node_->IOControl(49, nullptr, 0, reinterpret_cast<BYTE*>(&out), 4), S_OK);
    // The refused zero left the last accepted code, 5 from the loop above, in place.
    EXPECT_EQ(out, 5u);
    EXPECT_EQ(node_->IOControl(49, nullptr, 0, reinterpret_cast<BYTE*>(&out), 3), E_INVALIDARG);
}

TEST_F(TimeCodeNodeTest, ReferencePulses) {
    struct Case {
        const char* name;
        ULONGLONG age;
        DWORD measuredRate;
        bool accepted;
    };
    // Each refused row breaks one rule only: the 16 ms pulse has the right rate, and the pulse
    // measured at 30 has no age at all.
    const Case cases[] = {
        {"10 ms old", 10 * kMs, 3, true},
        {"16 ms old", 16 * kMs, 3, false},
        {"measured at 30", 0, 5, false},
    };
    for (const Case& c : cases) {
        At(7200000 * kMs);
        ASSERT_EQ(node_->Start(48000), S_OK);
        Tick();
        // Discards what Start() and the tick printed, so the search below sees only the pulse's
        // output.
        Take();
        g_ports[channel::kTimeCodePortReference]->measuredRate = c.measuredRate;
        const ULONGLONG now = node_->GetCurrentTime();
        Pulse(now - c.age);
        const std::string printed = Take();
        EXPECT_EQ(printed.find("VLI too old") != std::string::npos, c.age > 15 * kMs) << c.name;
        // Compares two truth values: the origin must equal the pulse time when the pulse is
        // accepted and must differ when it is refused.
        EXPECT_EQ(node_->OriginFramePTPTime() == now - c.age, c.accepted) << c.name;
        Tick();
        const TimeCodeSharedBlock b = Block();
        // The mismatch flag is also raised for a pulse refused for its age, and a refused pulse
        // still counts as a signal being present.
        EXPECT_EQ(b.header.bRefRateMismatch, c.accepted ? 0 : 1) << c.name;
        EXPECT_EQ(b.header.bRefSignalPresent, 1) << c.name;
        if (c.accepted) {
            // The accepted pulse shifts the tick grid. It lies 10 ms before a multiple of 20 ms,
            // so later ticks fall 10 ms past such multiples.
            EXPECT_EQ(node_->NextTickPTPTime() % (20 * kMs), (now - c.age) % (20 * kMs));
        }
    }
}

TEST_F(TimeCodeNodeTest, APulseThatMovesTheOriginBackNeverGivesTheReadersAnEarlierTick) {
    At(7200000 * kMs);
    ASSERT_EQ(node_->Start(48000), S_OK);
    Tick();
    Tick();
    const ULONGLONG before = Block().ui64TickSamplePosition;
    Pulse(node_->GetCurrentTime() - 10 * kMs);  // accepted: fresh, at the right rate
    ULONGLONG last = before;
    for (int i = 0; i < 4; ++i) {
        Tick();
        const ULONGLONG position = Block().ui64TickSamplePosition;
        // A repeated position is allowed while the grid moves back, an earlier one is not. The
        // check after the loop makes sure the position does not simply stand still.
        EXPECT_GE(position, last) << i;
        last = position;
    }
    EXPECT_GT(last, before);
}

TEST_F(TimeCodeNodeTest, AWrappedStampLandsInThePreviousPeriodAndSignalDropsAtTheThirdTick) {
    // Just past a wrap of the low word.
    const ULONGLONG now = ((1ull << 33) / 62500 + 100) * 62500;
    At(now);
    ASSERT_EQ(node_->Start(48000), S_OK);
    // The low word is about 6.19 ms here, so a pulse 10 ms old was stamped before the wrap with a
    // low word near its maximum. Put in the current period, it would lie more than 4 s in the
    // future.
    ASSERT_LT(static_cast<DWORD>(now), 10 * kMs);
    Pulse(now - 10 * kMs);
    EXPECT_EQ(node_->OriginFramePTPTime(), now - 10 * kMs);

    std::vector<int> present;
    for (int i = 0; i < 5; ++i) {
        Tick();
        present.push_back(Block().header.bRefSignalPresent);
    }
    EXPECT_EQ(present, (std::vector<int>{1, 1, 1, 0, 0}));
    // The pulse reached the link, at its own sample position.
    Tick();
    const TimeCodeSharedBlock b = Block();
    // The record outlasts the signal flag, which has already dropped, and carries the pulse's time
    // rather than the tick's: 8586125000 ns is sample 412134.
    EXPECT_EQ(+b.VliRecord.ui64SamplePosition, (now - 10 * kMs) * 48 / kMs);
    EXPECT_EQ(+b.VliRecord.ui64LtcWord, 0x0102030405060708ull);
}

TEST_F(TimeCodeNodeTest, AfterAPulseAJumpKeepsCountingFromTheEpoch) {
    At(1000000 * kMs);
    ASSERT_EQ(node_->Start(48000), S_OK);
    Tick();
    // A pulse off the epoch grid moves the origin; then the timer fires far too late.
    Pulse(node_->GetCurrentTime() - 3 * kMs);
    // 200 ms is ten ticks at this rate. The handler is called directly because Tick() would bring
    // the clock back to the expected time.
    At(node_->NextTickPTPTime() + 200 * kMs);
    node_->OnFrameTimer();
    ASSERT_NE(Take().find("TIC JUMP"), std::string::npos);
    const ULONGLONG afterJump = node_->LastTCCount();
    // A count restarted from the pulse would be tiny; counted from the epoch it must exceed 50000,
    // the number of 20 ms steps in 1000000 ms.
    EXPECT_GT(afterJump, 1000000 * kMs / (20 * kMs));
    // Keeps only the frames generated after the jump, whose elapsed counts must be small again.
    g_ports[channel::kTimeCodePortLtcOutput]->generated.clear();
    for (int i = 0; i < 4; ++i) Tick();
    EXPECT_EQ(node_->LastTCCount(), afterJump + 4);
    EXPECT_EQ(Take().find("LastTC_Count ="), std::string::npos);
    for (const auto& g : g_ports[channel::kTimeCodePortLtcOutput]->generated)
        EXPECT_LE(g[2], 2u);
}

TEST_F(TimeCodeNodeTest, FramesAndCommandsGoToTheirPorts) {
    channel::TimeCodePortConfig config{};
    const WORD udp[3] = {5004, 5006, 5008};
    for (BYTE type = 0; type < 3; ++type) {
        config.ui8PortType = type;
        config.ui32IP = 0xC0000201;
        config.ui16Port = udp[type];
        std::memset(config.szName, 'x', sizeof config.szName);  // no terminator
        // The name fills its whole field, so the node has to end it at 64 characters itself
        // instead of searching for a terminator.
        EXPECT_EQ(node_->IOControl(50, reinterpret_cast<BYTE*>(&config), 72, nullptr, 0), S_OK);
        EXPECT_EQ(g_ports[type]->name, std::string(64, 'x'));
    }
    config.ui8PortType = 3;
    EXPECT_EQ(node_->IOControl(50, reinterpret_cast<BYTE*>(&config), 72, nullptr, 0), E_FAIL);
    // The port type is still the invalid 3, yet the result differs from the line above, so the
    // length is checked before the type.
    EXPECT_EQ(node_->IOControl(50, reinterpret_cast<BYTE*>(&config), 71, nullptr, 0),
              E_INVALIDARG);

    BYTE frame[64] = {};
    for (WORD port : {WORD{5004}, WORD{5006}, WORD{5008}, WORD{5010}}) {
        frame[36] = static_cast<BYTE>(port >> 8);
        frame[37] = static_cast<BYTE>(port);
        EXPECT_EQ(node_->ProcessPacket(frame, sizeof frame), port == 5010 ? 1u : 8u) << port;
    }

    channel::TimeCodeGuestAddress guest{};
    guest.ui32IP = 0xC6336401;
    guest.ui16Port = 5004;
    for (BYTE sub : {52, 53, 55}) {
        for (BYTE type = 0; type < 4; ++type) {
            guest.ui8PortType = type;
            EXPECT_EQ(node_->IOControl(sub, reinterpret_cast<BYTE*>(&guest), 13, nullptr, 0),
                      type < 3 ? S_OK : E_INVALIDARG);
        }
    }
    const std::vector<std::string> expected{"add:3325256705:5004", "remove:3325256705:5004",
                                            "sync?:3325256705:5004"};
    // Each port saw each request once, in the order of the commands, so nothing meant for type 3
    // was passed to another port. The address appears in decimal because Guest() formats it as a
    // number.
    for (BYTE type = 0; type < 3; ++type) EXPECT_EQ(g_ports[type]->calls, expected);

    for (BYTE type = 0; type < 4; ++type) {
        EXPECT_EQ(node_->IOControl(56, &type, 1, nullptr, 0), E_FAIL) << int(type);
        EXPECT_EQ(node_->IOControl(51, &type, 1, nullptr, 0), type < 3 ? S_OK : E_FAIL);
    }
    // Changing this one answer turns the same command from E_FAIL to S_OK, which shows that the
    // earlier failure for this port came from the port's state.
    g_ports[1]->anySynchronized = true;
    const BYTE reference = 1;
    EXPECT_EQ(node_->IOControl(56, &reference, 1, nullptr, 0), S_OK);

    channel::TimeCodeReferenceConfig name{};
    name.ui8PortType = 1;
    name.bExternalReference = 1;
    std::strcpy(name.szName, "House sync");
    EXPECT_EQ(node_->IOControl(54, reinterpret_cast<BYTE*>(&name), 66, nullptr, 0), S_OK);
    name.ui8PortType = 3;
    EXPECT_EQ(node_->IOControl(54, reinterpret_cast<BYTE*>(&name), 66, nullptr, 0),
              E_INVALIDARG);
    // The reference was configured while the node was stopped; the settings must survive Start()
    // and reach the readers with the first tick.
    At(1000 * kMs);
    ASSERT_EQ(node_->Start(48000), S_OK);
    Tick();
    const TimeCodeSharedBlock b = Block();
    EXPECT_EQ(b.header.bExternalReferenceSelected, 1);
    EXPECT_EQ(b.header.bRefSourcePresent, 1);
    EXPECT_STREQ(b.header.szReferenceName, "House sync");
}

TEST_F(TimeCodeNodeTest, ATimerThatCannotBeMadeLeavesTheNodeStopped) {
    node_->refuseTimer = true;
    EXPECT_EQ(node_->Start(48000), E_FAIL);
    EXPECT_FALSE(node_->HasTimer());
    EXPECT_EQ(node_->SetFrameRateCode(2), S_OK);  // stored, nothing restarted
    EXPECT_FALSE(node_->HasTimer());
    // The timer is still refused, so E_INVALIDARG instead of E_FAIL shows that the sample rate is
    // rejected before a timer is attempted.
    EXPECT_EQ(node_->Start(50), E_INVALIDARG);
}

}  // namespace
}  // namespace iodevices
