#pragma once
// Shared by the VNAL tests of both builds: a fixture that gives each test its own object scope
// and checks that nothing is left behind, and capture of what VNAL and the console print.

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ipc/object_name.h"
#include "platform/ipc/process.h"
#include "platform/rtx/console.h"
#include "platform/sync/wait.h"

namespace vnal_test {

using namespace std::chrono_literals;

// What VNAL's messages and the real-time console print while it lives. The VNAL side is
// the debugger output in the engine library's build and the print routine in the real-time
// build (vnal_print_capture_*.cpp).
class PrintCapture {
public:
    PrintCapture();
    ~PrintCapture();
    PrintCapture(const PrintCapture&) = delete;
    PrintCapture& operator=(const PrintCapture&) = delete;

    std::string Messages() const;
    std::string Console() const;
    void Clear();

    // Called by the installed sinks.
    static void AddMessage(std::string_view text);

private:
    platform::rtx::ConsoleSink previousConsole_;
};

inline std::vector<std::string> ScopedFiles() {
    std::vector<std::string> found;
    const std::string prefix = platform::ObjectFilePrefix();
    if (DIR* dir = opendir(platform::kSharedMemoryDirectory)) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.compare(0, prefix.size(), prefix) == 0) found.push_back(name);
        }
        closedir(dir);
    }
    return found;
}

// Every test gets a TARN_IPC_PREFIX of its own (children inherit it) and must leave no
// object behind.
class VnalTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string prefix = std::string("vnal.") + info->test_suite_name() + "." +
                                   info->name() + "." + std::to_string(getpid());
        setenv("TARN_IPC_PREFIX", prefix.c_str(), 1);
    }
    void TearDown() override { EXPECT_THAT(ScopedFiles(), ::testing::IsEmpty()); }

    // Waits for a helper and returns its exit code.
    static DWORD Finish(platform::Process& process) {
        EXPECT_EQ(process.Wait(30s), platform::WaitStatus::Signaled);
        return process.ExitCode();
    }
};

}  // namespace vnal_test
