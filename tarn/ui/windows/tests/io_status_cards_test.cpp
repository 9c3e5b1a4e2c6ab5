// The status windows on two simulated DSP boards, in a host process of its own
// (io_status_cards_host).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/ipc/process.h"
#include "platform/registry/tests/temp_registry.h"

namespace {

TEST(IOStatusCardsTest, TheStatusWindowsShowWhatTheCardsAnswer) {
    platform::testing::TempRegistry registry;
    ::setenv("TARN_IPC_PREFIX", ("tarn-ui-io-status." + std::to_string(::getpid())).c_str(), 1);
    auto host =
        platform::Process::Start(TARN_UI_IO_STATUS_CARDS_HOST, {TRIMEDIA_DIR, DRIVER_FILES_DIR});
    ASSERT_NE(host, nullptr);
    const platform::WaitStatus ended = host->Wait(std::chrono::seconds(120));
    // A hung host would keep the boards past the test.
    if (ended != platform::WaitStatus::Signaled) host->Terminate(1);
    ASSERT_EQ(ended, platform::WaitStatus::Signaled);
    EXPECT_EQ(host->ExitCode(), 0u);
}

}  // namespace
