// The windows on the Tessel machine, each host in a process of its own: the memory display
// (memory_tessel_host), the board's monitors and the load windows (loads_tessel_host).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/registry/tests/temp_registry.h"
#include "tarn/ui/windows/tests/host_process.h"

namespace {

// Runs the host on the machine; its exit code is 0 when every check it made held.
void RunTesselHost(const char* host, const std::string& prefix) {
    platform::testing::TempRegistry registry;
    ::setenv("TARN_IPC_PREFIX", (prefix + std::to_string(::getpid())).c_str(), 1);
    tarn::ui::windows::testing::RunHost(
        host, {TRIMEDIA_DIR, DRIVER_FILES_DIR, VORAK_BINARY, NIC_DRIVER_BINARY},
        std::chrono::seconds(120));
}

TEST(MemoryTesselTest, TheManagersMemoryDisplayShowsLiveFiguresOfTheEngine) {
    RunTesselHost(TARN_UI_MEMORY_TESSEL_HOST, "tarn-ui-memory.");
}

TEST(LoadsTesselTest, TheBoardsMonitorsAndTheLoadWindowsShowLiveFigures) {
    RunTesselHost(TARN_UI_LOADS_TESSEL_HOST, "tarn-ui-loads.");
}

}  // namespace
