// The event logger on the Tessel machine: the host (event_logger_tessel_host) logs the engine
// and the library through the manager's window; an outside reader checks the trace it wrote.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/ipc/process.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/ui/windows/tests/host_process.h"

namespace {

// Runs the host program to its end and checks the one trace file it leaves. A Python reader turns
// that file into key=value lines, which are gathered into sections in file order and compared with
// the number of commands and periods the host sent. Both environment variables must be set before
// the host starts, because a child process receives its environment at that moment.
TEST(EventLoggerTesselTest, OneTraceHoldsTheEnginesCommandsThenTheLibrarysPeriods) {
    platform::testing::TempRegistry registry;
    ::setenv("TARN_IPC_PREFIX", ("tarn-ui-eventlog." + std::to_string(::getpid())).c_str(), 1);
    const std::filesystem::path folder = registry.root() / "traces";
    std::filesystem::create_directories(folder);
    ::setenv("TARN_EVENT_TRACE_DIR", folder.c_str(), 1);
    tarn::ui::windows::testing::RunHost(
        TARN_UI_EVENT_LOGGER_TESSEL_HOST,
        {TRIMEDIA_DIR, DRIVER_FILES_DIR, VORAK_BINARY, NIC_DRIVER_BINARY},
        std::chrono::seconds(120));
    ::unsetenv("TARN_EVENT_TRACE_DIR");

    std::vector<std::filesystem::path> traces;
    // Listed before the reader runs, since read.txt goes into the same folder and would count as a
    // second file.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        traces.push_back(entry.path());
    ASSERT_EQ(traces.size(), 1u);
    // A search from position 0 that returns 0 is a prefix test: the host asked for engine.tdi, and
    // the written name continues with a bracket after "engine".
    EXPECT_EQ(traces[0].filename().string().rfind("engine(", 0), 0u);
    EXPECT_EQ(traces[0].extension(), ".tdi");

    const std::filesystem::path out = folder / "read.txt";
    auto reader =
        platform::Process::Start(TARN_PYTHON, {TARN_TDI_READER, traces[0].string(), out.string()});
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->Wait(), platform::WaitStatus::Signaled);
    ASSERT_EQ(reader->ExitCode(), 0u) << "the trace reads as trace text";
    // Per section, in order: its name and its counts by line.
    std::vector<std::pair<std::string, std::map<std::string, int>>> sections;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        const auto equals = line.find('=');
        ASSERT_NE(equals, std::string::npos);
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        // A section line opens a new entry and the lines after it count towards that entry; counts
        // ahead of the first section are dropped.
        if (key == "section")
            sections.push_back({value, {}});
        else if (!sections.empty())
            sections.back().second[key] = std::stoi(value);
    }
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].first, "CPU 0 RTX");
    // The host sends five commands; more may be recorded. A key that is absent reads as 0 and
    // fails here.
    EXPECT_GE(sections[0].second["STA 8 50"], 5) << "the engine recorded the host's commands";
    EXPECT_GE(sections[0].second["STO 8 50"], 5);
    EXPECT_EQ(sections[1].first, "CPU 1 Win32");
    EXPECT_EQ(sections[1].second["names"], 8);
    // Four, for the host's four OnSyncInterrupt calls.
    EXPECT_GE(sections[1].second["STA 8 502"], 4) << "the library recorded its periods";
    EXPECT_EQ(sections[1].second["STA 8 502"], sections[1].second["STO 8 502"]);
}

}  // namespace
