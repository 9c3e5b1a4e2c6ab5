// The network driver launcher against the driver's real process: one start per machine, the
// start time-out, the commands around an old engine's stop, a mutex left by a killed process,
// and what the driver is given.

#include "tarn/kernel/network/tessel_nic.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/eventlog/eventlog.h"
#include "platform/ipc/process.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/registry/registry.h"
#include "platform/testing/net_namespaces.h"
#include "vncommon/messages/message_codes.h"

namespace tarn::kernel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that does not exist yet gives an empty list, so a test may count lines before the driver
// has written any.
std::vector<std::string> Lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Addresses go to words 10 to 13 and sizes to words 14 to 17, so the last region is record[13] =
// 0x7fff0000 with record[17] = 64. The third region is left zero to show that an empty one is
// still passed on.
TesselMemoryRecord RegionRecord() {
    TesselMemoryRecord record{};
    const LONG addresses[4] = {0x20000000, 0x30000000, 0, 0x7fff0000};
    const LONG sizes[4] = {16384, 1024, 0, 64};
    for (int i = 0; i < 4; ++i) {
        record[10 + i] = addresses[i];
        record[14 + i] = sizes[i];
    }
    return record;
}

// Builds a registry, a driver folder and a log file for each test. The driver's process writes its
// starts, commands and exit to the log, which is how the tests see what it did. Launchers and
// helper processes belong to the fixture, so a test that stops half way still gets them ended.
class TesselNicTest : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() / ("tessel-nic-" + std::to_string(getpid()) + "-" + info->name());
        fs::create_directories(root_ / "registry");
        fs::create_directories(root_ / "rtx");
        // Must be set before SetRtxPath below, which writes into the registry kept in this folder.
        setenv("TARN_REGISTRY_DIR", (root_ / "registry").c_str(), 1);
        log_ = root_ / "driver.log";
        setenv("TARN_NIC_DRIVER_LOG", log_.c_str(), 1);
        unsetenv("TARN_NIC_DRIVER_SILENT");
        // The real driver program is linked under the name the launcher starts. The library beside
        // it is a plain text file, since the tests need only its presence.
        fs::create_symlink(NIC_DRIVER_BINARY, root_ / "rtx" / kTesselNicProgram);
        std::ofstream(root_ / "rtx" / kTesselNicLibrary) << "library";
        SetRtxPath(root_.string() + "/rtx");
        // Events may be reported from another thread, hence the lock; tests take it too when they
        // read the list.
        previousSink_ = platform::SetEventSink([this](const platform::EventRecord& record) {
            std::lock_guard lock(eventsLock_);
            events_.push_back(record.code);
        });
    }
    void TearDown() override {
        // The sink goes first because it refers to this fixture. Drivers are stopped while their
        // launchers still hold the process, and the folder with the log is removed only after all
        // processes have ended.
        platform::SetEventSink(previousSink_);
        for (auto& launcher : launchers_) StopDriverOf(*launcher);
        launchers_.clear();
        for (auto& helper : helpers_) {
            // A helper holding the mutex waits forever by design, so it has to be killed before
            // the wait.
            if (!helper->HasEnded()) helper->Terminate(1);
            helper->Wait(10s);
        }
        unsetenv("TARN_NIC_DRIVER_LOG");
        unsetenv("TARN_NIC_DRIVER_SILENT");
        unsetenv("TARN_REGISTRY_DIR");
        fs::remove_all(root_);
        IpcTest::TearDown();
    }

    // Each character is widened on its own, which is right for ASCII paths only. A failed
    // assertion here leaves just this function, not the calling test.
    void SetRtxPath(const std::string& path) {
        auto key = platform::RegistryKey::LocalMachine().Create(u"Software\\Corvane\\Tarn\\RTX");
        ASSERT_TRUE(key);
        ASSERT_EQ(key.value.SetString(u"Path", std::u16string(path.begin(), path.end())), ERROR_SUCCESS);
    }

    // A launcher with short waits, whose driver the fixture ends.
    CTesselNICLauncher& NewLauncher(const TesselMemoryRecord* record = nullptr) {
        // Held by pointer, so the returned reference stays valid when a later call makes the
        // vector grow.
        launchers_.push_back(std::make_unique<CTesselNICLauncher>());
        CTesselNICLauncher& launcher = *launchers_.back();
        TesselNicSettings settings;
        settings.startTimeout = 10s;
        settings.mutexMargin = 5s;
        settings.exitTimeout = 5s;
        settings.requestTimeout = 2s;
        launcher.SetSettings(settings);
        // Only the pointer is captured, so the caller's record must live until TearDown has closed
        // the launcher. No record still returns S_OK: a machine without the memory driver is no
        // error.
        launcher.SetMemoryReader([record](TesselMemoryRecord* out, bool* haveRecord) {
            *haveRecord = record != nullptr;
            if (record != nullptr) *out = *record;
            return S_OK;
        });
        return launcher;
    }

    // SIGTERM lets the driver end by itself; it is killed only if it is still there after ten
    // seconds. A launcher that never started a driver is just closed.
    static void StopDriverOf(CTesselNICLauncher& launcher) {
        if (auto* driver = launcher.DriverProcess(); driver != nullptr && !driver->HasEnded()) {
            kill(static_cast<pid_t>(driver->Id()), SIGTERM);
            if (driver->Wait(10s) != platform::WaitStatus::Signaled) driver->Terminate(1);
        }
        launcher.Close();
    }

    // The reference points into the vector, so it is good only until the next call.
    std::unique_ptr<platform::Process>& Helper(std::vector<std::string> arguments) {
        helpers_.push_back(platform::Process::Start(NIC_HELPER_BINARY, arguments));
        EXPECT_NE(helpers_.back(), nullptr);
        return helpers_.back();
    }

    // Counts the lines that begin with the prefix: rfind from position 0 can match only there, and
    // each match adds 1.
    std::size_t Count(const std::string& prefix) {
        std::size_t n = 0;
        for (const auto& line : Lines(log_)) n += line.rfind(prefix, 0) == 0;
        return n;
    }

    fs::path root_;
    fs::path log_;
    std::vector<std::unique_ptr<CTesselNICLauncher>> launchers_;
    std::vector<std::unique_ptr<platform::Process>> helpers_;
    platform::EventSink previousSink_;
    std::mutex eventsLock_;
    std::vector<DWORD> events_;
};

TEST(TesselNicArguments, DebugFlagThenEachRegionsAddressAndSize) {
    EXPECT_EQ(CTesselNICLauncher::ArgumentText(CTesselNICLauncher::DriverArguments(false, nullptr)), "0 ");
    EXPECT_EQ(CTesselNICLauncher::ArgumentText(CTesselNICLauncher::DriverArguments(true, nullptr)), "1 ");
    const TesselMemoryRecord record = RegionRecord();
    // Addresses are sixteen upper-case hex digits and sizes are decimal. The empty region keeps
    // its pair of zeros, so the fourth region stays in fourth place.
    EXPECT_EQ(CTesselNICLauncher::ArgumentText(CTesselNICLauncher::DriverArguments(false, &record)),
              "0 0000000020000000 16384 0000000030000000 1024 0000000000000000 0 000000007FFF0000 64 ");
}

TEST_F(TesselNicTest, SecondProcessFindsTheDriverRunningAndDoesNotStartItAgain) {
    // Static because the launcher's reader keeps a pointer to it and the launcher outlives the
    // test body.
    static const TesselMemoryRecord record = RegionRecord();
    auto& launcher = NewLauncher(&record);
    ASSERT_EQ(launcher.Open(), S_OK);
    EXPECT_FALSE(launcher.IsDriverRunning());
    ASSERT_TRUE(launcher.StartDriver());
    EXPECT_TRUE(launcher.StartedDriver());
    EXPECT_TRUE(launcher.IsDriverRunning());

    // The helper exits with 0 when its StartDriver returned true, so this code together with a
    // single start line shows that it found the first driver.
    auto& other = Helper({"start"});
    ASSERT_EQ(other->Wait(20s), platform::WaitStatus::Signaled);
    EXPECT_EQ(other->ExitCode(), 0u);
    EXPECT_EQ(Count("start"), 1u);
    // The driver got its arguments as a vector, regions included.
    EXPECT_EQ(Lines(log_).front(), "start 0 0000000020000000 16384 0000000030000000 1024 0000000000000000 0 "
                                   "000000007FFF0000 64");

    // A second start in this process too finds it running.
    EXPECT_TRUE(launcher.StartDriver());
    EXPECT_EQ(Count("start"), 1u);

    kill(static_cast<pid_t>(launcher.DriverProcess()->Id()), SIGTERM);
    EXPECT_TRUE(launcher.WaitDriverExit());
    // The process itself is waited for as well, so the driver has finished writing when its exit
    // line is counted.
    ASSERT_EQ(launcher.DriverProcess()->Wait(10s), platform::WaitStatus::Signaled);
    EXPECT_FALSE(launcher.IsDriverRunning());
    EXPECT_EQ(Count("exit"), 1u);
}

TEST_F(TesselNicTest, CommandsArriveBeforeAndAfterTheOldEngineStops) {
    auto& launcher = NewLauncher();
    // The callback appends to the log the driver writes, so the order of lines is the order of
    // events. The temporary stream closes at the end of the statement, which puts "stop" in the
    // file before the second command is sent.
    const HRESULT result = BringUpTesselNic(launcher, [this] { std::ofstream(log_, std::ios::app) << "stop\n"; });
    ASSERT_EQ(result, S_OK);
    const std::vector<std::string> expected = {"start 0", "command 100 0", "stop", "command 101 0"};
    EXPECT_EQ(Lines(log_), expected);
    std::lock_guard lock(eventsLock_);
    EXPECT_TRUE(events_.empty());
}

TEST_F(TesselNicTest, DriverThatNeverAnnouncesFailsTheStartAndIsReportedOnce) {
    // Set before the start so that the driver's process inherits it.
    setenv("TARN_NIC_DRIVER_SILENT", "1", 1);
    auto& launcher = NewLauncher();
    // Replaces the whole set from NewLauncher: what is not named here has its default, not the
    // fixture's short wait.
    TesselNicSettings settings;
    settings.startTimeout = 300ms;
    settings.mutexMargin = 5s;
    // The start's wait runs out only once the driver has run: a starved machine may take longer
    // than the time-out to get a new process going.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    const auto begun = std::chrono::steady_clock::now();
    // Time stands still until the log shows a start, then jumps an hour with each call, far past
    // the 300 ms. The time point is shared because the function may be copied, and all copies must
    // move the same clock.
    settings.clock = [this, now, begun] {
        // Bounded all the same: a driver that never writes its line fails the count below.
        if (Count("start") > 0 || std::chrono::steady_clock::now() - begun > 120s) *now += 1h;
        return *now;
    };
    launcher.SetSettings(settings);
    bool stopped = false;
    EXPECT_EQ(BringUpTesselNic(launcher, [&] { stopped = true; }), E_FAIL);
    // The old engine is stopped only after the new driver is up, so a failed start must leave it
    // running.
    EXPECT_FALSE(stopped);
    EXPECT_FALSE(launcher.IsDriverRunning());
    EXPECT_FALSE(launcher.StartedDriver());
    {
        std::lock_guard lock(eventsLock_);
        EXPECT_EQ(events_, std::vector<DWORD>{messages::kTesselNicStartFailed});
    }
    // The silent driver was started once and is not left running.
    EXPECT_EQ(Count("start"), 1u);
    EXPECT_EQ(Count("command"), 0u);
}

TEST_F(TesselNicTest, DriverFolderAndLibraryMustBeThere) {
    struct Case {
        const char* name;
        std::string path;
    };
    // The last folder exists, but the library lies one level down in "rtx", so only the library is
    // missing.
    const Case cases[] = {
        {"relative folder", "rtx"},
        {"empty folder", ""},
        {"folder without the library", root_.string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetRtxPath(c.path);
        auto& launcher = NewLauncher();
        ASSERT_EQ(launcher.Open(), S_OK);
        EXPECT_FALSE(launcher.StartDriver());
        EXPECT_FALSE(launcher.StartedDriver());
    }
    // The path is valid again here, so only the failing memory reader can prevent the start. That
    // is different from a reader that succeeds and reports no record.
    auto& noMemory = NewLauncher();
    noMemory.SetMemoryReader([](TesselMemoryRecord*, bool*) { return E_FAIL; });
    SetRtxPath(root_.string() + "/rtx");
    ASSERT_EQ(noMemory.Open(), S_OK);
    EXPECT_FALSE(noMemory.StartDriver());
    EXPECT_EQ(Count("start"), 0u);
}

TEST_F(TesselNicTest, MutexOfAKilledProcessIsTakenOverAndReported) {
    // The helper writes "held" only once it owns the mutex, so waiting for the text makes sure the
    // launcher below meets a mutex already taken.
    auto& holder = Helper({"hold-mutex", (root_ / "held").string()});
    ASSERT_TRUE(platform::testing::WaitForFileText((root_ / "held").string(), "held", 10000));

    // While it lives, a bounded wait gives up instead of hanging.
    {
        auto& blocked = NewLauncher();
        TesselNicSettings settings;
        settings.startTimeout = 50ms;
        settings.mutexMargin = 50ms;
        blocked.SetSettings(settings);
        EXPECT_EQ(blocked.Open(), E_FAIL);
        EXPECT_EQ(blocked.Send(kTesselNicCommandBeforeStop, 0, nullptr, 0, nullptr, 0), E_FAIL);
    }

    holder->Terminate(9);
    // Waits until the holder is really gone; before that the mutex could still count as held by a
    // living process.
    ASSERT_EQ(holder->Wait(10s), platform::WaitStatus::Signaled);
    auto& launcher = NewLauncher();
    EXPECT_EQ(launcher.Open(), S_OK);
    EXPECT_EQ(launcher.AbandonedMutexCount(), 1u);
    // Taken over once; from then on it is free as usual.
    EXPECT_EQ(launcher.Open(), S_OK);
    EXPECT_EQ(launcher.AbandonedMutexCount(), 1u);
}

// Open is never called here, so all three calls must refuse at once. False from WaitDriverExit
// therefore does not prove that a driver is still running.
TEST_F(TesselNicTest, SendWithoutTheMutexFails) {
    auto& launcher = NewLauncher();
    EXPECT_EQ(launcher.Send(kTesselNicCommandBeforeStop, 0, nullptr, 0, nullptr, 0), E_FAIL);
    EXPECT_FALSE(launcher.WaitDriverExit());
    EXPECT_FALSE(launcher.StartDriver());
}

}  // namespace
}  // namespace tarn::kernel
