/*
 * Starts real helper processes and checks what the starter can learn of and do to them: exit
 * codes, exact arguments, process groups, timeouts, termination, start failures and reaping.
 * StartHelper launches the test helper in a mode named by its first argument, and Finish gives the
 * exit code the tests compare. Failures are read from the last error, which is cleared beforehand
 * so that a stale value cannot pass for the expected one.
 */
#include "platform/ipc/process.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "platform/core/hresult.h"
#include "platform/ipc/tests/ipc_test_support.h"

namespace platform {
namespace {

using namespace ipc_test;
using ProcessTest = IpcTest;

TEST_F(ProcessTest, ReportsTheExitCode) {
    // 255 is the largest code a normal exit can report, since only the low eight bits reach the
    // parent.
    for (const int code : {0, 7, 255}) {
        auto child = StartHelper({"exit", std::to_string(code)});
        ASSERT_NE(child, nullptr);
        EXPECT_GT(child->Id(), 0u);
        EXPECT_EQ(Finish(*child), static_cast<DWORD>(code));
        EXPECT_TRUE(child->HasEnded());
        // Having no signal is what tells a normal exit from a kill.
        EXPECT_EQ(child->TermSignal(), std::nullopt);
    }
}

TEST_F(ProcessTest, PassesArgumentsAsGivenWithoutAShell) {
    const std::string file = testing::TempDir() + "args." + std::to_string(getpid());
    const std::string marker = file + ".marker";
    // A shell would split, expand or run each of these; the empty string is there because it is
    // easily lost when a command line is joined and split again.
    const std::vector<std::string> arguments = {
        "two words", "", "\"quoted\"", "; touch " + marker, "$(touch " + marker + ")",
        "`touch " + marker + "`", "*", "caf\xc3\xa9"};
    std::vector<std::string> command = {"write-args", file};
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto child = StartHelper(command);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(Finish(*child), 0u);

    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string expected;
    // A zero byte ends each argument, so boundaries count too: the empty argument adds exactly one
    // zero byte.
    for (const auto& argument : arguments) expected += argument + '\0';
    EXPECT_EQ(text, expected);
    // The marker would exist only if one of the touch commands had been run.
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    unlink(file.c_str());
}

TEST_F(ProcessTest, AStartedProcessIsOutOfReachOfItsStartersGroupSignals) {
    auto child = StartHelper({"sleep"});
    ASSERT_NE(child, nullptr);
    const pid_t pid = static_cast<pid_t>(child->Id());
    // The child leads a group of its own, so a signal to the starter's group, such as Ctrl+C at a
    // terminal, passes it by.
    EXPECT_EQ(getpgid(pid), pid);
    EXPECT_NE(getpgid(pid), getpgrp());
    EXPECT_TRUE(child->Terminate(0));
    EXPECT_EQ(child->Wait(30s), WaitStatus::Signaled);
}

TEST_F(ProcessTest, WaitTimesOutAndTerminateEndsItWithTheGivenCode) {
    auto child = StartHelper({"sleep"});
    ASSERT_NE(child, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(child->Wait(100ms), WaitStatus::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    // A timed-out wait must leave the child running, and ExitCode reports that with STILL_ACTIVE
    // instead of failing.
    EXPECT_EQ(child->ExitCode(), STILL_ACTIVE);
    EXPECT_FALSE(child->HasEnded());

    EXPECT_TRUE(child->Terminate(42));
    EXPECT_EQ(child->Wait(30s), WaitStatus::Signaled);
    EXPECT_EQ(child->ExitCode(), 42u);
    // A process killed by SIGKILL leaves no exit code of its own, so the 42 above can only come
    // from the argument given to Terminate.
    EXPECT_EQ(child->TermSignal(), SIGKILL);
    SetLastError(0);
    // A process that has already ended cannot be ended again, and its recorded code must not turn
    // into 1.
    EXPECT_FALSE(child->Terminate(1));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(ProcessTest, ReportsWhatCannotBeStarted) {
    const std::string plain = testing::TempDir() + "plain." + std::to_string(getpid());
    const std::string garbage = plain + ".x";
    for (const auto& [path, mode] : {std::pair{plain, 0644}, std::pair{garbage, 0755}}) {
        // The temporary stream closes at the end of this statement. A file still open for writing
        // could not be executed and would fail with a different error.
        std::ofstream(path) << "not a program\n";
        chmod(path.c_str(), static_cast<mode_t>(mode));
    }
    struct Case {
        std::string path;
        std::vector<std::string> arguments;
        DWORD error;
    };
    // The explicit length 3 keeps the zero byte inside the argument; a C argument string would end
    // at it, so Start has to refuse. The last two cases differ in mode: one file lacks the execute
    // bit, the other has it but holds no program.
    const Case cases[] = {
        {"/nonexistent/program", {}, ERROR_FILE_NOT_FOUND},
        {"", {}, ERROR_INVALID_PARAMETER},
        {IPC_TEST_HELPER, {std::string("a\0b", 3)}, ERROR_INVALID_PARAMETER},
        {plain, {}, ERROR_ACCESS_DENIED},
        {garbage, {}, ERROR_BAD_EXE_FORMAT},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(Process::Start(c.path, c.arguments), nullptr) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    unlink(plain.c_str());
    unlink(garbage.c_str());
}

TEST_F(ProcessTest, AChildLeftRunningIsReapedWhenItEnds) {
    auto child = StartHelper({"sleep"});
    ASSERT_NE(child, nullptr);
    const pid_t pid = static_cast<pid_t>(child->Id());
    // The pid was saved first, because after this no Process object is left to wait for the child
    // or to signal it.
    child.reset();
    kill(pid, SIGTERM);
    // Gone from the process table once reaped, not left as a zombie.
    const std::string proc = "/proc/" + std::to_string(pid);
    const auto end = std::chrono::steady_clock::now() + 20s;
    // Reaping happens at some later moment, so the test looks again every 5 ms and gives up after
    // 20 s.
    while (access(proc.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_NE(access(proc.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace platform
