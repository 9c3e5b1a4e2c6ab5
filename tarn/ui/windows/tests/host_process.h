#pragma once
// Runs one of the windows' host programs to its end inside a test.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/ipc/process.h"

namespace tarn::ui::windows::testing {

// Starts `program`, waits for it at most `limit` and expects it to end with exit code 0; a host
// still running then is ended, so that it keeps nothing of the machine past the test.
inline void RunHost(const std::string& program, const std::vector<std::string>& arguments,
                    std::chrono::seconds limit) {
    auto host = platform::Process::Start(program, arguments);
    ASSERT_NE(host, nullptr);
    const platform::WaitStatus ended = host->Wait(limit);
    if (ended != platform::WaitStatus::Signaled) host->Terminate(1);
    ASSERT_EQ(ended, platform::WaitStatus::Signaled);
    EXPECT_EQ(host->ExitCode(), 0u);
}

}  // namespace tarn::ui::windows::testing
