// The three shared blocks as the host sees them: a second process opens them by name and reads
// and writes them at the documented byte offsets while the engine runs.

#include <chrono>
#include <string>
#include <vector>

#include "kivo/playback/tests/playback_fixture.h"
#include "platform/ipc/process.h"
#include "platform/ipc/shared_memory.h"

namespace kivo::test {
namespace {

using namespace std::chrono_literals;

// Runs the helper and returns its exit code (-1 when it could not run).
int Host(std::vector<std::string> arguments) {
    auto process = platform::Process::Start(PLAYBACK_TEST_HELPER, arguments);
    if (!process) return -1;
    if (process->Wait(30s) != platform::WaitStatus::Signaled) {
        process->Terminate(1);
        return -1;
    }
    return static_cast<int>(process->ExitCode());
}

using SharedBlocksTest = PlaybackTest;

TEST_F(SharedBlocksTest, HostFindsEveryRecordAsCreated) {
    EXPECT_EQ(Host({"fresh"}), 0);
}

TEST_F(SharedBlocksTest, HostSetsUpATrackAndFollowsItsProgress) {
    constexpr std::uint32_t kTrack = 3;
    constexpr std::int64_t kOffset = 1000;
    constexpr std::int64_t kStart = 256;
    ASSERT_EQ(Host({"setup", std::to_string(kTrack), std::to_string(kStart), std::to_string(kOffset)}), 0);
    QueueRun(kTrack, kStart, P(), 4);

    // Track time = engine time - offset: the track starts at engine time 1256.
    const std::vector<float> first = Render(kOffset + kStart, kTrack);
    const std::vector<float> second = Render(kOffset + kStart + P(), kTrack);
    EXPECT_EQ(Vars(kTrack).activeStartTime, kStart);
    EXPECT_EQ(Vars(kTrack).activeTimeOffset, kOffset);
    EXPECT_TRUE(SameBits(first.data(), PatternRun(kStart, P()).data(), P()));
    EXPECT_TRUE(SameBits(second.data(), PatternRun(kStart + P(), P()).data(), P()));

    // Two of four packets played: the second left for the behind list, nothing is current.
    EXPECT_EQ(Host({"lengths", std::to_string(kTrack), std::to_string(2 * P()), std::to_string(2 * P()),
                    std::to_string(kStart + 2 * P()), "1", "1"}),
              0);
}

TEST_F(SharedBlocksTest, HostReadsThePeriodRecordAndKeepsItsEventHandle) {
    // What the real-time class writes at Init and after every period.
    PlaybackInterruptInfo& info = *engine_->InterruptInfo();
    const char16_t name[] = u"RTX_Playback_Event";
    std::copy(std::begin(name), std::end(name), info.eventName);
    info.samplesPerPeriod = 16 * kFrame;
    info.periodCount = 77;
    info.periodPosition = (std::int64_t{1} << 40) + 5;

    EXPECT_EQ(Host({"interrupt", "77", std::to_string((std::int64_t{1} << 40) + 5),
                    std::to_string(16 * kFrame)}),
              0);
    EXPECT_EQ(info.hostEventHandle, 0x1234u);
}

TEST_F(ScopedIpcTest, AFailedBlockIsReportedAndBindsNoTrack) {
    // A block of that name already exists and is too small for the records.
    auto squatter = platform::SharedMemory::Create(kRecordVarsName, 16);
    ASSERT_NE(squatter, nullptr);

    FakeCore core;
    LinePrinter printer;
    PlaybackEnvironment environment;
    environment.addresses = &core;
    environment.memory = &core;
    environment.printer = &printer;
    {
        TestEngine engine(environment);
        EXPECT_FALSE(engine.IsValid());
        EXPECT_EQ(printer.Count("cannot create shared memory SM_RecordVars"), 1u) << printer.Text();
        EXPECT_EQ(engine.PlaybackVars(0), nullptr);
        EXPECT_EQ(engine.RecordVars(0), nullptr);
        EXPECT_EQ(engine.InterruptInfo(), nullptr);
        EXPECT_EQ(engine.Init(8), kPlaybackNoMemory);
        EXPECT_EQ(engine.RunPeriod(0), kPlaybackNoLives);
        EXPECT_EQ(engine.SetRequestedStart(0, 10), ERROR_BAD_ARGUMENTS);
        EXPECT_EQ(engine.ProcessPlayback(0), ERROR_BAD_ARGUMENTS);
        EXPECT_EQ(core.Live(), 0u);
        // The blocks made before the failure went with it.
        EXPECT_EQ(platform::SharedMemory::Open(kPlaybackVarsName), nullptr);
    }
    squatter.reset();
}

}  // namespace
}  // namespace kivo::test
