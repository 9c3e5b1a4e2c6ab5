// The memory display on the Tessel machine, in a host process of its own (memory_tessel_host).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/ipc/process.h"
#include "platform/registry/tests/temp_registry.h"

namespace {

TEST(MemoryTesselTest, TheManagersMemoryDisplayShowsLiveFiguresOfTheEngine) {
    platform::testing::TempRegistry registry;
    ::setenv("TARN_IPC_PREFIX", ("tarn-ui-memory." + std::to_string(::getpid())).c_str(), 1);
    auto host =
        platform::Process::Start(TARN_UI_MEMORY_TESSEL_HOST,
                                 {TRIMEDIA_DIR, DRIVER_FILES_DIR, VORAK_BINARY, NIC_DRIVER_BINARY});
    ASSERT_NE(host, nullptr);
    const platform::WaitStatus ended = host->Wait(std::chrono::seconds(120));
    // A hung host would keep the machine's engine and memory past the test.
    if (ended != platform::WaitStatus::Signaled) host->Terminate(1);
    ASSERT_EQ(ended, platform::WaitStatus::Signaled);
    EXPECT_EQ(host->ExitCode(), 0u);
}

}  // namespace
