#include "ravenna/audio_streamer/audio_streamer_clock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "vncommon/vnal/vnal_rtss.h"

namespace ravenna {
namespace {

using ::testing::ElementsAre;

std::vector<std::string>* g_messages = nullptr;

int Capture(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (g_messages != nullptr) g_messages->emplace_back(text);
    return n;
}

class PtpClockNIC : public iodevices::CNICObject {
public:
    bool LinkState() override { return link; }
    bool SetPTPPort(bool enable, WORD port) override {
        ptpEnabled = enable;
        ptpPort = port;
        return true;
    }
    bool GetPTPTimeStamp(ULONGLONG* value) override {
        *value = stamp;
        return haveStamp;
    }
    bool link = true;
    bool ptpEnabled = false;
    WORD ptpPort = 0;
    bool haveStamp = true;
    ULONGLONG stamp = 0;
};

class Listener : public IAudioFrameListener {
public:
    void OnAudioFrame() override { ++frames; }
    int frames = 0;
};

// The clock over an injected time and a timer that only records: arming a time that is not
// after "now" fails, as the real-time timer call does.
class TestClock : public Caudio_streamer_clock_PTP {
public:
    using Caudio_streamer_clock_PTP::Caudio_streamer_clock_PTP;
    ULONGLONG now = 100'000'000;
    std::vector<ULONGLONG> armed;
    // Refuse a time that is not after now, as the system's call does; off where a test moves
    // the time by hand.
    bool strict = true;
    // Time that passes before the next arming, as when the timer's thread is preempted.
    ULONGLONG slipOnArm = 0;

protected:
    ULONGLONG Now() override { return now; }
    ULONGLONG PerformanceCount() override { return now; }
    bool CreateTimer() override { return true; }
    bool ArmTimer(ULONGLONG at) override {
        now += std::exchange(slipOnArm, 0);
        if (strict && at <= now) return false;
        armed.push_back(at);
        return true;
    }
    bool CancelTimer() override { return true; }
    void DeleteTimer() override {}
};

struct Master {
    BYTE domain = 0;
    BYTE clock = 0x11;
    WORD port = 1;
};

std::vector<BYTE> PTPFrame(BYTE control, WORD sequence, DWORD seconds = 0, DWORD nanoseconds = 0,
                           Master master = {}) {
    std::vector<BYTE> f(86, 0);
    f[12] = 0x08;
    f[14] = 0x45;
    f[23] = 17;
    const WORD udp = control == 0 ? 319 : 320;
    f[36] = udp >> 8;
    f[37] = udp & 0xFF;
    f[42] = control == 0 ? 0x00 : 0x08;
    f[43] = 0x02;
    f[46] = master.domain;
    for (int i = 0; i < 8; ++i) f[62 + i] = static_cast<BYTE>(master.clock + i);
    f[70] = master.port >> 8;
    f[71] = master.port & 0xFF;
    f[72] = sequence >> 8;
    f[73] = sequence & 0xFF;
    f[74] = control;
    for (int i = 0; i < 4; ++i) {
        f[78 + i] = static_cast<BYTE>(seconds >> (24 - 8 * i));
        f[82 + i] = static_cast<BYTE>(nanoseconds >> (24 - 8 * i));
    }
    return f;
}

// 120 ms: whole frames of 64 samples at 48 kHz (every 4 ms), so origin times stay on the grid.
constexpr ULONGLONG kSyncInterval = 1'200'000;
constexpr double kPeriod = 64.0 / 48000.0 * 1e9;

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_messages = &messages;
        previous_ = VNAL_SetPrintRoutine(&Capture);
        clock.Start();
        ASSERT_TRUE(clock.StartFrameTimer(64, 48000));
        clock.strict = false;
        messages.clear();
    }
    void TearDown() override {
        VNAL_SetPrintRoutine(previous_);
        g_messages = nullptr;
    }

    // One Sync received at `stamp` (the TIC having run at `tic`) and its Follow_Up with
    // origin time `t1` (100 ns units, whole seconds from 1000 s on keep it on the grid).
    void Pair(WORD sequence, ULONGLONG tic, ULONGLONG stamp, ULONGLONG t1, Master master = {}) {
        clock.now = tic;
        clock.TICHandler();
        nic.stamp = stamp;
        auto sync = PTPFrame(0, sequence, 0, 0, master);
        EXPECT_EQ(clock.ProcessSync(sync.data(), 86), 2);
        const ULONGLONG ns = t1 * 100;
        auto followUp = PTPFrame(2, sequence, static_cast<DWORD>(ns / 1'000'000'000),
                                 static_cast<DWORD>(ns % 1'000'000'000), master);
        EXPECT_EQ(clock.ProcessSync(followUp.data(), 86), 2);
    }
    // A Sync received at `stamp` and its Follow_Up, handed to the clock at `now` with no TIC
    // run meanwhile (the timer's thread held, or the receive thread late), t1 on the grid.
    void SyncAt(WORD sequence, ULONGLONG stamp) {
        nic.stamp = stamp;
        auto sync = PTPFrame(0, sequence);
        EXPECT_EQ(clock.ProcessSync(sync.data(), 86), 2);
        const ULONGLONG ns = (10'000'000'000ULL + stamp - base) * 100;
        auto followUp = PTPFrame(2, sequence, static_cast<DWORD>(ns / 1'000'000'000),
                                 static_cast<DWORD>(ns % 1'000'000'000));
        EXPECT_EQ(clock.ProcessSync(followUp.data(), 86), 2);
    }
    // `count` pairs 125 ms apart, the Sync `phase` after the TIC, t1 on the grid.
    void Pairs(WORD first, int count, LONGLONG phase = 0, Master master = {}) {
        for (int i = 0; i < count; ++i) {
            const ULONGLONG at = base + (first + i) * kSyncInterval;
            Pair(static_cast<WORD>(first + i), at, at + phase, 10'000'000'000ULL + (first + i) * kSyncInterval, master);
        }
    }
    std::vector<std::string> Matching(const std::string& part) const {
        std::vector<std::string> found;
        for (const auto& m : messages) {
            if (m.find(part) != std::string::npos) found.push_back(m);
        }
        return found;
    }

    std::vector<std::string> messages;
    PtpClockNIC nic;
    Listener listener;
    TestClock clock{&listener, &nic};
    ULONGLONG base = 200'000'000;

private:
    VNAL_PrintRoutine previous_ = nullptr;
};

TEST_F(ClockTest, BasePeriodCarriesItsFractionSoOneTICInThreeIsOneUnitLonger) {
    EXPECT_DOUBLE_EQ(clock.TICBasePeriod(), kPeriod);
    EXPECT_TRUE(nic.ptpEnabled);
    EXPECT_EQ(nic.ptpPort, 1);
    // The first run at start armed a time long past: refused, it jumped a second ahead.
    ASSERT_EQ(clock.armed.size(), 1u);
    EXPECT_EQ(clock.armed[0], clock.now + 10'000'000);
    std::vector<ULONGLONG> steps;
    for (int i = 0; i < 300; ++i) {
        clock.now = clock.armed.back();
        const ULONGLONG before = clock.armed.back();
        clock.TICHandler();
        steps.push_back(clock.armed.back() - before);
    }
    int longer = 0;
    ULONGLONG total = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        ASSERT_TRUE(steps[i] == 13333 || steps[i] == 13334) << steps[i];
        if (steps[i] == 13334) {
            ++longer;
            if (i >= 2) {
                EXPECT_EQ(steps[i - 1], 13333u);
                EXPECT_EQ(steps[i - 2], 13333u);
            }
        }
        total += steps[i];
    }
    EXPECT_NEAR(longer, 100, 1);
    EXPECT_NEAR(static_cast<double>(total), 300 * kPeriod / 100, 1.0);
    EXPECT_EQ(listener.frames, 301);
}

// A TIC the timer runs late: however late, the periods that passed run at once and in order on
// the same grid with the lock kept (the node decides which the engine can still run).
TEST_F(ClockTest, ALateTICRunsThePeriodsItMissedOnTheSameGrid) {
    constexpr double kUnits = kPeriod / 100;  // one period in clock units
    const struct {
        ULONGLONG late;  // clock units after the time the TIC was armed for
        ULONGLONG run;
    } cases[] = {
        {6'667, 1},       // half a period
        {13'334, 2},      // one
        {40'002, 4},      // three
        {133'340, 11},    // ten
        {1'333'400, 101},
        {20'000'000, 1501},    // two seconds
        {300'006'667, 22501},  // half a minute
    };
    WORD sequence = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.late);
        Pairs(sequence, 4);  // PTP locked, the TIC on the grid
        sequence = static_cast<WORD>(sequence + 4);
        ASSERT_GE(clock.GetPTPLockState(), 1u);
        clock.strict = true;
        for (int i = 0; i < 3; ++i) {
            clock.now = clock.armed.back();
            clock.TICHandler();
        }
        const ULONGLONG due = clock.armed.back();
        const ULONGLONG sac = clock.GetSampleTime();
        const ULONGLONG caughtUp = clock.CaughtUpPeriods();
        const int frames = listener.frames;
        messages.clear();
        // The receive thread goes on with the master's Syncs while the timer's is held.
        for (; base + sequence * kSyncInterval < due + c.late; ++sequence) {
            clock.now = base + sequence * kSyncInterval;
            SyncAt(sequence, clock.now);
        }
        clock.now = due + c.late;
        clock.TICHandler();
        EXPECT_EQ(listener.frames, frames + 1);  // one call, whatever it runs
        EXPECT_EQ(clock.CaughtUpPeriods() - caughtUp, c.run - 1);
        EXPECT_TRUE(Matching("Jump to one second from now").empty());
        EXPECT_TRUE(Matching("ResetPTPLock").empty());
        EXPECT_TRUE(Matching("LastTICCounter").empty());
        EXPECT_GE(clock.GetPTPLockState(), 1u);
        // Samples continue on the wire: the clock's period moved on by what it ran.
        EXPECT_EQ(clock.GetSampleTime() - sac, 64 * c.run);
        // The next TIC stays on the grid.
        const double periods = static_cast<double>(clock.armed.back() - due) / kUnits;
        EXPECT_NEAR(periods, static_cast<double>(c.run), 0.01);
        EXPECT_GT(clock.armed.back(), clock.now);
        clock.strict = false;
    }
}

// The receive thread held back hands the clock its Syncs after TICs that came after them: the
// phase is the Sync's against the TIC before it, so the lock, the TIC's place on the master's
// grid and the count all go on as if it had come on time.
TEST_F(ClockTest, ALateFollowerKeepsTheLockTheGridAndTheCount) {
    clock.strict = true;
    WORD sequence = 0;
    std::vector<ULONGLONG> counts;
    // Syncs every 90 periods, each handed over `late` after it came; the TICs as the timer runs
    // them in between.
    const auto run = [&](int syncs, ULONGLONG late) {
        for (int i = 0; i < syncs; ++i, ++sequence) {
            const ULONGLONG came = base + sequence * kSyncInterval;
            while (clock.armed.back() <= came + late) {
                clock.now = clock.armed.back();
                clock.TICHandler();
                counts.push_back(clock.GetSampleTime());
            }
            clock.now = came + late;
            SyncAt(sequence, came);
        }
    };
    run(12, 50);  // on time: PTP and the TIC lock
    ASSERT_EQ(clock.GetPTPLockState(), 2u);
    const ULONGLONG settings = clock.Settings();
    EXPECT_EQ(settings, 1u);  // its first lock set it to the master's time
    messages.clear();
    counts.clear();
    for (const ULONGLONG late : {200'000ull, 1'000'000ull, 50ull, 400'000ull, 50ull}) {
        SCOPED_TRACE(late);
        run(3, late);  // 20 ms, 100 ms, on time, 40 ms
        EXPECT_EQ(clock.GetPTPLockState(), 2u);
        EXPECT_NEAR(clock.TICPeriod(), kPeriod, 5.0);
    }
    EXPECT_TRUE(Matching("ResetPTPLock").empty());
    EXPECT_TRUE(Matching("LastTICCounter").empty());
    EXPECT_EQ(clock.Settings(), settings);
    // One period on at every TIC, on the master's grid all along.
    ASSERT_GT(counts.size(), 1000u);
    for (std::size_t i = 1; i < counts.size(); ++i) ASSERT_EQ(counts[i] - counts[i - 1], 64u) << i;
    const double periods = static_cast<double>(clock.armed.back() - base) / (kPeriod / 100);
    EXPECT_NEAR(periods - std::round(periods), 0.0, 0.01);
}

TEST_F(ClockTest, ANextTICThatComesDueWhileItIsArmedIsCaughtUpNotJumpedOver) {
    clock.strict = true;
    clock.now = clock.armed.back();
    clock.TICHandler();
    const ULONGLONG due = clock.armed.back();
    const ULONGLONG sac = clock.GetSampleTime();
    messages.clear();
    clock.now = due + 13'200;  // the next TIC is 133 units ahead...
    clock.slipOnArm = 200;     // ...and passes before it is armed
    clock.TICHandler();
    EXPECT_TRUE(Matching("Jump to one second").empty());
    EXPECT_EQ(clock.CaughtUpPeriods(), 1u);
    EXPECT_EQ(clock.GetSampleTime() - sac, 2u * 64);
    EXPECT_GT(clock.armed.back(), clock.now);
}

TEST_F(ClockTest, TheLatenessOfTheTICsIsReadAsTheirP99AndWorst) {
    clock.strict = true;
    for (int i = 0; i < 200; ++i) {
        // 2 us late each, one in a hundred 300 us, and one 1.2 ms.
        const ULONGLONG late = i == 100 ? 12'000 : i % 100 == 50 ? 3'000 : 20;
        clock.now = clock.armed.back() + late;
        clock.TICHandler();
    }
    DWORD p99 = 0, worst = 0;
    clock.GetTICLateness(&p99, &worst);
    EXPECT_EQ(p99, 310u);  // the top of the 300 us bucket
    EXPECT_EQ(worst, 1200u);
    clock.GetTICLateness(&p99, &worst);  // a read starts again
    EXPECT_EQ(p99, 0u);
    EXPECT_EQ(worst, 0u);
}

TEST(TICCountTest, CountsTheFrameNearABoundaryAndContinuesElsewhere) {
    struct Case {
        DWORD rate;
        ULONGLONG frame;
        DWORD position;
        ULONGLONG expected;  // 0: last + 1
    };
    const Case cases[] = {
        {48000, 1000, 3, 1001},   // 3 samples after a boundary: that frame
        {48000, 1000, 61, 1002},  // 3 before the next boundary: the next frame
        {48000, 1000, 20, 0},     // 20 off: continues
        {48000, 1000, 44, 0},
        {48000, 1000, 4, 0},      // the tolerance (4 at 48 kHz) is not inside it
        {48000, 1000, 60, 0},
        {96000, 1000, 7, 1001},   // tolerance 8
        {384000, 1000, 33, 1001},  // tolerance 34
    };
    for (const Case& c : cases) {
        const ULONGLONG samples = c.frame * 64 + c.position;
        const ULONGLONG now = (samples * 100'000 + c.rate / 100 - 1) / (c.rate / 100);
        const ULONGLONG got = ComputeTICCount(now + 5'000, 5'000, c.rate, 64, 777);
        EXPECT_EQ(got, c.expected ? c.expected : 778) << c.rate << " " << c.position;
    }
    // PTP time of today at 384 kHz: the product needs more than 64 bits.
    const ULONGLONG ptp = 17'000'000'000'000'000ULL;
    const unsigned __int128 samples = static_cast<unsigned __int128>(ptp) * 3840 / 100'000;
    ASSERT_GT(static_cast<unsigned __int128>(ptp) * 3840, static_cast<unsigned __int128>(~0ULL));
    const ULONGLONG frame = static_cast<ULONGLONG>(samples / 64);
    const ULONGLONG position = static_cast<ULONGLONG>(samples % 64);
    const ULONGLONG expected = position < 34 ? frame + 1 : position > 30 ? frame + 2 : 1;
    EXPECT_EQ(ComputeTICCount(ptp, 0, 384000, 64, 0), expected);
}

TEST(TICLockTest, SmallCorrectionsCountDownLargeOnesStartAgain) {
    struct Case {
        WORD countdown;
        double correction;
        WORD next;
    };
    const Case cases[] = {{5, 4.0, 4}, {5, -4.0, 4}, {3, 50.0, 3}, {3, 150.0, 5}, {1, 4.9, 0},
                          {0, 4.0, 0}, {0, 50.0, 0}, {0, -150.0, 5}, {2, 100.0, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(NextTICLockCountdown(c.countdown, c.correction), c.next)
            << c.countdown << " " << c.correction;
    }
}

TEST_F(ClockTest, LockMessagesComeInOrderAndTheTICLocksAfterFiveSmallCorrections) {
    Pairs(0, 4);
    EXPECT_THAT(Matching("PTP lock"), ElementsAre("PTP lock pending (3)\n", "PTP lock pending (2)\n",
                                      "PTP lock pending (1)\n", "PTP locked\n"));
    EXPECT_EQ(clock.GetPTPLockState(), 1u);
    Pairs(4, 3);
    EXPECT_EQ(clock.GetPTPLockState(), 1u);
    Pairs(7, 2);
    EXPECT_EQ(clock.GetPTPLockState(), 2u);
    EXPECT_EQ(Matching("TIC locked").size(), 1u);
    EXPECT_EQ(clock.LastFollowUpSequenceId(), 8);
    EXPECT_EQ(clock.PTPOffset(), base + 8 * kSyncInterval - (10'000'000'000ULL + 8 * kSyncInterval));

    DWORD stats[10];
    ASSERT_TRUE(clock.GetPTPStatistics(stats));
    float ratio = 0;
    std::memcpy(&ratio, &stats[0], 4);
    EXPECT_FLOAT_EQ(ratio, 1.0f);
    EXPECT_EQ(stats[1], kSyncInterval / 10);
    EXPECT_EQ(stats[5], kSyncInterval / 10);
    EXPECT_EQ(stats[9], 0u);
    ASSERT_TRUE(clock.GetPTPStatistics(stats));  // restarted by the read
    EXPECT_EQ(stats[1], 0u);
}

TEST_F(ClockTest, SyncSequenceGapsOfFiveResetTheLock) {
    struct Case {
        std::vector<WORD> ids;
        bool reset;
    };
    const std::vector<Case> cases = {{{10, 11, 16}, true}, {{10, 11, 14}, false}, {{65534, 65535, 2}, false}};
    for (const Case& c : cases) {
        clock.ResetPTPLock();
        auto first = PTPFrame(0, c.ids[0]);
        clock.ProcessSync(first.data(), 86);
        messages.clear();
        for (std::size_t i = 1; i < c.ids.size(); ++i) {
            auto sync = PTPFrame(0, c.ids[i]);
            EXPECT_EQ(clock.ProcessSync(sync.data(), 86), 2);
        }
        EXPECT_EQ(Matching("PTP Sync delta(5) error").size(), c.reset ? 1u : 0u) << c.ids[2];
        EXPECT_EQ(Matching("ResetPTPLock").size(), c.reset ? 1u : 0u);
    }
}

TEST_F(ClockTest, AFollowUpForAnotherSyncIsReportedAndIgnored) {
    Pairs(0, 2);
    messages.clear();
    auto sync = PTPFrame(0, 10);
    nic.stamp = base + 10 * kSyncInterval;
    clock.ProcessSync(sync.data(), 86);
    auto followUp = PTPFrame(2, 9, 1000, 0);
    EXPECT_EQ(clock.ProcessSync(followUp.data(), 86), 2);
    EXPECT_THAT(Matching("FollowUp"),
                ElementsAre("This FollowUp(seq = 9) doesn't match the last sync(seq = 10) received\n"));
    EXPECT_TRUE(Matching("PTP lock").empty());
    EXPECT_EQ(clock.LastFollowUpSequenceId(), 9);
    EXPECT_NE(clock.LastT1(), 1000ULL * 10'000'000);
}

TEST_F(ClockTest, PhaseErrorWrapsOnlyAboveHalfAPeriod) {
    // The bound is the integer part of half a period in clock units: 6666 at 64 / 48 kHz.
    struct Case {
        LONGLONG phase;
        LONG expected;  // tenths of the statistic's microseconds
    };
    const Case cases[] = {{6666, 666}, {6667, -666}, {-6666, -666}, {-6667, 666}, {100, 10}};
    for (const Case& c : cases) {
        clock.ResetPTPLock();
        DWORD stats[10];
        clock.GetPTPStatistics(stats);
        // Three pairs: the third aligns the TIC and measures the phase once.
        for (int i = 0; i < 3; ++i) {
            const ULONGLONG at = base + (20 + i) * kSyncInterval;
            Pair(static_cast<WORD>(20 + i), at, at + c.phase, 10'000'000'000ULL + (20 + i) * kSyncInterval);
        }
        ASSERT_TRUE(clock.GetPTPStatistics(stats));
        EXPECT_EQ(static_cast<LONG>(stats[7]), c.expected) << c.phase;
        EXPECT_EQ(static_cast<LONG>(stats[9]), c.expected) << c.phase;
        // The next TIC is the master's boundary five periods on from the TIC before the Sync
        // (one period back where the Sync came before the TIC it was handed over after), armed
        // at once.
        const LONGLONG wrapped = c.phase > 6666 ? c.phase - 13333 : c.phase < -6666 ? c.phase + 13333 : c.phase;
        const ULONGLONG tic = base + 22 * kSyncInterval - (c.phase < 0 ? 13333 : 0);
        EXPECT_EQ(clock.NextTIC(), tic + wrapped + 66666) << c.phase;
        EXPECT_EQ(clock.armed.back(), clock.NextTIC());
    }
}

TEST_F(ClockTest, MasterIntervalsOfZeroOrFarOffKeepTheNominalPeriod) {
    struct Case {
        ULONGLONG masterStep;  // between the t1 of the second and third Follow_Up
        double period;
    };
    const Case cases[] = {{0, kPeriod},
                          {kSyncInterval * 2, kPeriod},
                          {kSyncInterval * 10 / 13, kPeriod},  // 30 % fast
                          {kSyncInterval * 10 / 11, kPeriod * 1.1}};
    for (const Case& c : cases) {
        clock.ResetPTPLock();
        const ULONGLONG at = base + 40 * kSyncInterval;
        Pair(40, at, at, 10'000'000'000ULL);
        Pair(41, at + kSyncInterval, at + kSyncInterval, 10'000'000'000ULL);
        Pair(42, at + 2 * kSyncInterval, at + 2 * kSyncInterval, 10'000'000'000ULL + c.masterStep);
        EXPECT_NEAR(clock.TICPeriod(), c.period, 1.0) << c.masterStep;
    }
    // Locked, a repeated origin time neither divides by zero nor moves the period.
    Pairs(43, 3);
    const ULONGLONG at = base + 46 * kSyncInterval;
    Pair(46, at, at, 10'000'000'000ULL + 45 * kSyncInterval);
    EXPECT_NEAR(clock.TICPeriod(), kPeriod, 1.0);
}

TEST_F(ClockTest, OriginSecondsAreUnsigned) {
    auto sync = PTPFrame(0, 0);
    clock.ProcessSync(sync.data(), 86);
    auto followUp = PTPFrame(2, 0, 0x80000000u, 500);
    ASSERT_EQ(clock.ProcessSync(followUp.data(), 86), 2);
    EXPECT_EQ(clock.LastT1(), (2'147'483'648ULL * 1'000'000'000ULL + 500) / 100);
}

TEST_F(ClockTest, FramesOfAnotherDomainOrASecondMasterAreIgnored) {
    Pairs(0, 4);
    ASSERT_EQ(clock.GetPTPLockState(), 1u);
    messages.clear();
    const Master others[] = {{1, 0x11, 1}, {0, 0x55, 1}, {0, 0x11, 2}};
    for (const Master& other : others) {
        // Far-off sequence ids and origin times would reset or steer the clock if followed.
        const ULONGLONG at = base + 4 * kSyncInterval;
        const ULONGLONG ignored = clock.IgnoredFrames();
        Pair(900, at, at + 3000, 5'000'000ULL, other);
        EXPECT_EQ(clock.IgnoredFrames(), ignored + 2);
    }
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_EQ(clock.GetPTPLockState(), 1u);
    EXPECT_EQ(clock.LastFollowUpSequenceId(), 3);

    // The master stays the master until the lock resets; then the next Sync names one.
    EXPECT_FALSE(clock.SetClockDomain(4));
    EXPECT_TRUE(clock.SetClockDomain(1));
    EXPECT_EQ(clock.GetPTPLockState(), 0u);
    Pairs(100, 4, 0, {1, 0x55, 7});
    EXPECT_EQ(clock.GetPTPLockState(), 1u);
    EXPECT_EQ(clock.LastFollowUpSequenceId(), 103);
}

TEST_F(ClockTest, SilenceAndLinkLossResetALock) {
    Pairs(0, 4);
    ASSERT_EQ(clock.GetPTPLockState(), 1u);
    messages.clear();
    clock.now = base + 3 * kSyncInterval + 20'000'000;  // the first check after 2 s
    clock.TICHandler();
    clock.now += 20'000'000;
    clock.TICHandler();
    EXPECT_EQ(Matching("Didn't received PTP sync since 2s").size(), 1u);
    EXPECT_EQ(clock.GetPTPLockState(), 0u);

    Pairs(50, 4);
    ASSERT_EQ(clock.GetPTPLockState(), 1u);
    nic.link = false;
    clock.TICHandler();
    EXPECT_EQ(Matching("PTP detects that the link is down").size(), 1u);
    EXPECT_EQ(clock.GetPTPLockState(), 0u);
}

TEST_F(ClockTest, ShortOrForeignPacketsAreReportedOrPassedOn) {
    auto sync = PTPFrame(0, 1);
    EXPECT_EQ(clock.ProcessSync(sync.data(), 75), 1);
    EXPECT_THAT(messages, ElementsAre("too short PTP packet size = 75 should be at least 76\n"));
    EXPECT_EQ(clock.ProcessSync(sync.data(), 80), 1);
    EXPECT_EQ(messages.back(), "too short PTP packet size = 80 should be at least 86\n");
    EXPECT_EQ(clock.ProcessSync(sync.data(), 20), 1);
    auto other = sync;
    other[37] = 53;  // another UDP port
    EXPECT_EQ(clock.ProcessSync(other.data(), 86), 1);
    other = sync;
    other[43] = 1;
    EXPECT_EQ(clock.ProcessSync(other.data(), 86), 1);
    other = sync;
    other[74] = 5;  // an Announce: the clock's, not used
    EXPECT_EQ(clock.ProcessSync(other.data(), 86), 2);
    nic.haveStamp = false;
    EXPECT_EQ(clock.ProcessSync(sync.data(), 86), 1);
    EXPECT_EQ(messages.back(), "GetPTPTimeStamp failed\n");
    clock.Stop();
    EXPECT_EQ(clock.ProcessSync(sync.data(), 86), 1);
    EXPECT_FALSE(clock.StartFrameTimer(0, 48000));
}

}  // namespace
}  // namespace ravenna
