// The status windows on two simulated DSP boards, in a host process of its own
// (io_status_cards_host).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/registry/tests/temp_registry.h"
#include "tarn/ui/windows/tests/host_process.h"

namespace {

TEST(IOStatusCardsTest, TheStatusWindowsShowWhatTheCardsAnswer) {
    platform::testing::TempRegistry registry;
    ::setenv("TARN_IPC_PREFIX", ("tarn-ui-io-status." + std::to_string(::getpid())).c_str(), 1);
    tarn::ui::windows::testing::RunHost(
        TARN_UI_IO_STATUS_CARDS_HOST, {TRIMEDIA_DIR, DRIVER_FILES_DIR}, std::chrono::seconds(120));
}

}  // namespace
