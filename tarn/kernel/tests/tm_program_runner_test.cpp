/*
 * Exercises CTMProgramRunner against a simulated pair of TriMedia boards: starting a program,
 * stopping it, halting it when the runner goes, and cleaning up after failures. The fixture loads
 * the wrapper and opens both DSPs; the tests start runners on those handles and read the outcome
 * back from machine_, through which they also end programs, silence them or make entry points
 * fail. The C runtime and the count of started runners are shared between runners, so starts and
 * stops have to balance for the counters to come out right.
 */
#include "tarn/kernel/dspcard/tm_program_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tarn/kernel/tests/tm_fixture.h"
#include "vncommon/messages/message_codes.h"

namespace tarn::kernel::testing {
namespace {

using platform::devices::dspcard::TriMediaEntry;
using namespace std::chrono_literals;

class TMProgramRunnerTest : public TriMediaFixture {
protected:
    // The order matters: boards and library path must be in place before Load, and Load must have
    // resolved the entry points before tmmanDSPOpen is called through them. A failed ASSERT here
    // skips the test body, but TearDown still runs.
    void SetUp() override {
        TriMediaFixture::SetUp();
        Install({{BoardModel::PNX1500}, {BoardModel::PNX1700}});
        SetDllPath(TRIMEDIA_DIR);
        ASSERT_EQ(TMWrapper::Load(), 1);
        program_ = registry_.root() / "TarnCore.out";
        std::ofstream(program_) << "program";
        for (ULONG dsp = 0; dsp < 2; ++dsp) ASSERT_EQ(TMWrapper::tmmanDSPOpen(dsp, &dsps_[dsp]), 0u);
    }
    void TearDown() override {
        // Destroying a runner halts a program it still has running, so the runners go first, while
        // the DSP handles they were started with are still open.
        runners_.clear();
        for (tmmanHandle dsp : dsps_) TMWrapper::tmmanDSPClose(dsp);
        TriMediaFixture::TearDown();
    }
    // The numbers from playbackTracks on differ from one another, so two swapped arguments show up
    // in the expected list.
    TMProgramArguments Arguments(ULONG dsp) const {
        TMProgramArguments a;
        a.dsp = dsps_[dsp];
        a.dspNumber = dsp;
        a.programPath = program_.string();
        a.playbackTracks = 48;
        a.recordTracks = 32;
        a.valueE = 5;
        a.processingMode = 3;
        a.valueD = -2;
        a.frameSize = 64;
        a.valueF = 7;
        a.valueG = 8;
        a.valueH = 9;
        a.secondFlag = true;
        return a;
    }
    // The unique_ptr keeps the returned reference valid when a later call makes the vector grow,
    // as in the test with two runners.
    CTMProgramRunner& Runner(std::chrono::milliseconds start = 5000ms,
                             std::chrono::milliseconds exit = 5000ms) {
        runners_.push_back(std::make_unique<CTMProgramRunner>(start, exit));
        return *runners_.back();
    }
    void SetConsole(DWORD value) {
        auto key = platform::RegistryKey::LocalMachine().Create(u"Software\\Corvane\\Tarn\\Debug");
        ASSERT_TRUE(key);
        key.value.SetDword(u"Console", value);
    }
    // The program returns and the runner stops it.
    void EndAndStop(CTMProgramRunner& runner, ULONG dsp) {
        // The program has to end first because Stop waits for that; otherwise Stop runs into the
        // exit time-out and answers -1. A failing ASSERT leaves only this helper, not the calling
        // test.
        ASSERT_TRUE(machine_->EndProgram(dsp));
        EXPECT_EQ(runner.Stop(), 0);
    }

    std::filesystem::path program_;
    tmmanHandle dsps_[2] = {};
    std::vector<std::unique_ptr<CTMProgramRunner>> runners_;
};

TEST_F(TMProgramRunnerTest, StartsWithItsArgumentsAndStops) {
    auto& runner = Runner();
    ASSERT_EQ(runner.Start(Arguments(1)), 0);
    EXPECT_EQ(machine_->LoadedProgram(1), program_.string());
    EXPECT_EQ(machine_->Status(1), platform::devices::dspcard::kDspStatusRunning);
    // The program path takes index 0, followed by the DSP number; the flag comes last, with true
    // written as "1".
    const std::vector<std::string> expected = {program_.string(), "1", "48", "32", "5", "3",
                                               "-2", "64", "7", "8", "9", "1"};
    EXPECT_EQ(machine_->LastArguments(1), expected);
    EXPECT_EQ(runner.Start(Arguments(1)), -1);  // already started

    EndAndStop(runner, 1);
    EXPECT_EQ(machine_->Status(1), platform::devices::dspcard::kDspStatusReset);
    EXPECT_EQ(machine_->ServersAlive(), 0u);
    // The event name ends in the DSP number, so board 1 binds E_TM_OK1 and board 0 binds E_TM_OK0.
    EXPECT_FALSE(machine_->EventBound(1, "E_TM_OK1"));
    EXPECT_EQ(runner.Stop(), -1);  // not started
}

TEST_F(TMProgramRunnerTest, ProcessingModesOutsideOneToFiveAreSix) {
    // Both edges are covered: 1 and 5 pass through unchanged, while 0, 6, 9 and -1 come out as 6.
    const std::pair<LONG, std::string> cases[] = {{0, "6"}, {1, "1"}, {5, "5"}, {6, "6"},
                                                  {9, "6"}, {-1, "6"}};
    for (const auto& [mode, text] : cases) {
        TMProgramArguments a = Arguments(0);
        a.processingMode = mode;
        a.secondFlag = false;
        // BuildArguments is static and starts nothing, so no program has to be stopped here.
        const auto arguments = CTMProgramRunner::BuildArguments(a);
        ASSERT_EQ(arguments.size(), 12u);
        EXPECT_EQ(arguments[5], text) << mode;
        EXPECT_EQ(arguments[11], "0");
    }
}

TEST_F(TMProgramRunnerTest, ConsoleSetsTheParameterRecord) {
    struct Case {
        std::optional<DWORD> console;
        std::int32_t flags;
        std::int32_t value;
    };
    // The unset case must come first, because a value written by SetConsole stays for the passes
    // after it. Unset and 0 both give flags 20 and value 0; 1 gives 26 and 200.
    const Case cases[] = {{std::nullopt, 20, 0}, {0, 20, 0}, {1, 26, 200}};
    for (const Case& c : cases) {
        if (c.console) SetConsole(*c.console);
        auto& runner = Runner();
        ASSERT_EQ(runner.Start(Arguments(0)), 0);
        const auto p = machine_->LastParameters(0);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->optionFlags, c.flags);
        EXPECT_EQ(p->consoleValue, c.value);
        EXPECT_EQ(p->fixedValue, 1);
        EXPECT_EQ(p->dspNumber, 0);
        EXPECT_NE(p->exitEvent, nullptr);
        EndAndStop(runner, 0);
    }
}

TEST_F(TMProgramRunnerTest, TwoBoardsInitialiseTheRuntimeOnceAndExitOnce) {
    auto& first = Runner();
    auto& second = Runner();
    ASSERT_EQ(first.Start(Arguments(0)), 0);
    ASSERT_EQ(second.Start(Arguments(1)), 0);
    // The second start finds the runtime already initialised by the first. The exit is tied to the
    // last runner that stops, so stopping board 0 alone must leave the runtime up for board 1.
    EXPECT_EQ(machine_->RuntimeInits(), 1u);
    EndAndStop(first, 0);
    EXPECT_EQ(machine_->RuntimeExits(), 0u);
    EndAndStop(second, 1);
    EXPECT_EQ(machine_->RuntimeExits(), 1u);
    EXPECT_EQ(CTMProgramRunner::StartedRunners(), 0);
}

TEST_F(TMProgramRunnerTest, LoadFailureIsReportedWithItsAnswer) {
    // The load answers 5, which reaches the event as the hexadecimal insert "0x5". The final 1
    // limits the failure to one call, so the second Start below succeeds without any reset.
    machine_->FailEntry(TriMediaEntry::DSPLoad, 5, 1);
    auto& runner = Runner();
    EXPECT_EQ(runner.Start(Arguments(0)), -1);
    EXPECT_FALSE(runner.IsStarted());
    const auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, tarn::messages::kDspLoadError);
    EXPECT_EQ(events[0].inserts, std::vector<std::u16string>{u"0x5"});
    // Loading comes before the runtime is initialised, so a failed load has nothing to undo there.
    EXPECT_EQ(machine_->RuntimeInits(), 0u);
    // Nothing was left marked: the next start goes through.
    EXPECT_EQ(runner.Start(Arguments(0)), 0);
    EndAndStop(runner, 0);
}

TEST_F(TMProgramRunnerTest, FailedStartsLeaveNothingBehind) {
    const TriMediaEntry entries[] = {TriMediaEntry::CRuntimeInit, TriMediaEntry::CRuntimeCreate,
                                     TriMediaEntry::EventCreate, TriMediaEntry::DSPStart};
    for (TriMediaEntry entry : entries) {
        SCOPED_TRACE(static_cast<int>(entry));
        // CRuntimeInit signals failure with 0, whereas the other entries do so with a non-zero
        // answer, here 7.
        machine_->FailEntry(entry, entry == TriMediaEntry::CRuntimeInit ? 0 : 7, 1);
        auto& runner = Runner();
        EXPECT_EQ(runner.Start(Arguments(0)), -1);
        EXPECT_FALSE(runner.IsStarted());
        EXPECT_EQ(machine_->ServersAlive(), 0u);
        EXPECT_EQ(CTMProgramRunner::StartedRunners(), 0);
        EXPECT_FALSE(machine_->EventBound(0, "E_TM_OK0"));
        // The counters run on through the passes, so the balance is compared rather than a fixed
        // number.
        EXPECT_EQ(machine_->RuntimeInits() - machine_->RuntimeExits(), 0u);
        ASSERT_EQ(runner.Start(Arguments(0)), 0);
        EndAndStop(runner, 0);
    }
}

TEST_F(TMProgramRunnerTest, SilentProgramTimesOutAndCanBeRetried) {
    machine_->SilenceProgram(0, true);
    // Only the start wait is short; the silent program uses it up and Start gives -1.
    auto& runner = Runner(50ms, 5000ms);
    EXPECT_EQ(runner.Start(Arguments(0)), -1);
    EXPECT_FALSE(runner.IsStarted());
    EXPECT_EQ(machine_->Stops(0), 1u);  // the program that ran unannounced is stopped
    EXPECT_EQ(machine_->ServersAlive(), 0u);
    // This start had already initialised the runtime, so the time-out path has to exit it again.
    EXPECT_EQ(machine_->RuntimeExits(), 1u);
    EXPECT_FALSE(machine_->EventBound(0, "E_TM_OK0"));

    machine_->SilenceProgram(0, false);
    // The short wait was for the time-out alone: the program's thread announces itself when it
    // gets its turn.
    runner.SetTimeouts(5000ms, 5000ms);
    ASSERT_EQ(runner.Start(Arguments(0)), 0);
    EndAndStop(runner, 0);
}

TEST_F(TMProgramRunnerTest, ProgramThatDoesNotEndIsStoppedAllTheSame) {
    auto& runner = Runner(5000ms, 50ms);
    ASSERT_EQ(runner.Start(Arguments(0)), 0);
    // Nobody ends the program, so the 50 ms exit wait runs out. The -1 reports that, yet the stop,
    // the server's destruction and the runtime exit are still carried out.
    EXPECT_EQ(runner.Stop(), -1);
    EXPECT_FALSE(runner.IsStarted());
    EXPECT_EQ(machine_->Stops(0), 1u);
    EXPECT_EQ(machine_->Status(0), platform::devices::dspcard::kDspStatusReset);
    EXPECT_EQ(machine_->ServersAlive(), 0u);
    EXPECT_EQ(machine_->ServersDestroyed(), 1u);
    EXPECT_EQ(machine_->RuntimeExits(), 1u);
    // And it starts again.
    ASSERT_EQ(runner.Start(Arguments(0)), 0);
    EndAndStop(runner, 0);
}

TEST_F(TMProgramRunnerTest, ARunnerThatGoesHaltsItsProgramWithoutWaitingForItsEnd) {
    {
        // A wait for the program's own end would hang the test.
        CTMProgramRunner runner(5000ms, std::chrono::hours(1));
        ASSERT_EQ(runner.Start(Arguments(0)), 0);
    }
    // The destructor has halted the program by now, although the exit wait was set to an hour.
    EXPECT_EQ(machine_->Stops(0), 1u);
    EXPECT_EQ(machine_->Status(0), platform::devices::dspcard::kDspStatusReset);
    EXPECT_EQ(machine_->ServersAlive(), 0u);
    EXPECT_EQ(machine_->RuntimeExits(), 1u);
    CTMProgramRunner idle;
    EXPECT_EQ(idle.Halt(), -1);
}

TEST_F(TMProgramRunnerTest, ServerThatCannotBeDestroyedIsReported) {
    auto& runner = Runner();
    ASSERT_EQ(runner.Start(Arguments(0)), 0);
    // The failure is set after Start so that it hits the destruction during Stop. Stop still
    // answers 0, and the error appears only as a message box.
    machine_->FailEntry(TriMediaEntry::CRuntimeDestroy, 0x21, 1);
    EndAndStop(runner, 0);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"cruntimeDestroy returned error 0x21"});
}

}  // namespace
}  // namespace tarn::kernel::testing
