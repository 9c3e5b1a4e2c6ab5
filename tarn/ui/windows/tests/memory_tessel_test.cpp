// The windows on the Tessel machine, each host in a process of its own: the memory display
// (memory_tessel_host), the board's monitors and the load windows (loads_tessel_host).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/ipc/process.h"
#include "platform/registry/tests/temp_registry.h"

namespace {

// Runs the host on the machine; its exit code is 0 when every check it made held.
void RunHost(const char* host, const std::string& prefix) {
    platform::testing::TempRegistry registry;
    ::setenv("TARN_IPC_PREFIX", (prefix + std::to_string(::getpid())).c_str(), 1);
    auto process = platform::Process::Start(
        host, {TRIMEDIA_DIR, DRIVER_FILES_DIR, VORAK_BINARY, NIC_DRIVER_BINARY});
    ASSERT_NE(process, nullptr);
    const platform::WaitStatus ended = process->Wait(std::chrono::seconds(120));
    // A hung host would keep the machine's engine and memory past the test.
    if (ended != platform::WaitStatus::Signaled) process->Terminate(1);
    ASSERT_EQ(ended, platform::WaitStatus::Signaled);
    EXPECT_EQ(process->ExitCode(), 0u);
}

TEST(MemoryTesselTest, TheManagersMemoryDisplayShowsLiveFiguresOfTheEngine) {
    RunHost(TARN_UI_MEMORY_TESSEL_HOST, "tarn-ui-memory.");
}

TEST(LoadsTesselTest, TheBoardsMonitorsAndTheLoadWindowsShowLiveFigures) {
    RunHost(TARN_UI_LOADS_TESSEL_HOST, "tarn-ui-loads.");
}

}  // namespace
