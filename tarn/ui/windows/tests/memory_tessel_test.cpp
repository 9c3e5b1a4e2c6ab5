// The memory display on the Tessel machine, in a host process of its own (memory_tessel_host).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/registry/tests/temp_registry.h"
#include "tarn/ui/windows/tests/host_process.h"

namespace {

TEST(MemoryTesselTest, TheManagersMemoryDisplayShowsLiveFiguresOfTheEngine) {
    platform::testing::TempRegistry registry;
    ::setenv("TARN_IPC_PREFIX", ("tarn-ui-memory." + std::to_string(::getpid())).c_str(), 1);
    tarn::ui::windows::testing::RunHost(
        TARN_UI_MEMORY_TESSEL_HOST,
        {TRIMEDIA_DIR, DRIVER_FILES_DIR, VORAK_BINARY, NIC_DRIVER_BINARY},
        std::chrono::seconds(120));
}

}  // namespace
