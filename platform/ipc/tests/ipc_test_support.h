#pragma once
// Helpers shared by the platform/ipc tests: a fixture that gives each test its own object
// scope and checks that the test left nothing behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ipc/object_name.h"
#include "platform/ipc/process.h"
#include "platform/sync/wait.h"

namespace ipc_test {

using namespace std::chrono_literals;

inline platform::WaitResult Signaled(std::size_t index = 0) {
    return {platform::WaitStatus::Signaled, index};
}
inline platform::WaitResult Abandoned(std::size_t index = 0) {
    return {platform::WaitStatus::Abandoned, index};
}
inline constexpr platform::WaitResult kTimeout{platform::WaitStatus::Timeout, 0};

// Files of the current scope in the shared-memory directory.
inline std::vector<std::string> ScopedFiles() { return platform::ScopedObjectFiles(); }

inline std::string PathOf(std::u16string_view name) {
    return std::string(platform::kSharedMemoryDirectory) + "/" + *platform::ObjectFileName(name);
}

inline bool Exists(std::u16string_view name) { return access(PathOf(name).c_str(), F_OK) == 0; }

// Every test gets a TARN_IPC_PREFIX of its own (children inherit it) and must leave no object.
class IpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string prefix = std::string(info->test_suite_name()) + "." + info->name() +
                                   "." + std::to_string(getpid());
        setenv("TARN_IPC_PREFIX", prefix.c_str(), 1);
    }
    void TearDown() override { EXPECT_THAT(ScopedFiles(), ::testing::IsEmpty()); }

#ifdef IPC_TEST_HELPER
    static std::unique_ptr<platform::Process> StartHelper(std::vector<std::string> arguments) {
        auto process = platform::Process::Start(IPC_TEST_HELPER, arguments);
        EXPECT_NE(process, nullptr);
        return process;
    }
#endif

    // Waits for a helper and returns its exit code.
    static DWORD Finish(platform::Process& process) {
        EXPECT_EQ(process.Wait(30s), platform::WaitStatus::Signaled);
        return process.ExitCode();
    }
};

}  // namespace ipc_test
