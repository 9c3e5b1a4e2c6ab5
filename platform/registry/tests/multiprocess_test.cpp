#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/core/wstring.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"

extern char** environ;

using namespace platform;
using platform::testing::ReadFile;
using platform::testing::TempRegistry;

namespace {

// Starts the helper with its standard input on a pipe; closing the pipe lets it go.
pid_t Spawn(const std::vector<std::string>& args, int stdinFd) {
    std::vector<char*> argv;
    std::string path = TARN_REGISTRY_TEST_HELPER;
    argv.push_back(path.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
    pid_t pid = -1;
    const int r = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(r, 0) << "posix_spawn";
    return r == 0 ? pid : -1;
}

int Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

TEST(RegistryProcesses, TwoWritersAtOnceLoseNothing) {
    TempRegistry reg;
    constexpr int kCount = 120;
    // Cache the key in this process first, so that reading afterwards must notice the changes.
    auto key = RegistryKey::CurrentUser().Create(u"Software\\Corvane\\Tarn\\Concurrency");
    ASSERT_TRUE(key);
    ASSERT_EQ(key.value.SetDword(u"Parent", 1), ERROR_SUCCESS);

    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    const pid_t a = Spawn({"write", "a", std::to_string(kCount)}, gate[0]);
    const pid_t b = Spawn({"write", "b", std::to_string(kCount)}, gate[0]);
    ::close(gate[0]);
    ::close(gate[1]);  // both start writing now
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    const int statusA = Wait(a);
    const int statusB = Wait(b);
    ASSERT_TRUE(WIFEXITED(statusA) && WEXITSTATUS(statusA) == 0) << statusA;
    ASSERT_TRUE(WIFEXITED(statusB) && WEXITSTATUS(statusB) == 0) << statusB;

    const auto values = key.value.EnumValues();
    ASSERT_TRUE(values);
    EXPECT_EQ(values.value.size(), 2u * kCount + 1);
    for (const char* prefix : {"a", "b"}) {
        for (int i = 0; i < kCount; ++i) {
            const auto v = key.value.QueryDword(W(prefix + std::to_string(i)));
            ASSERT_TRUE(v) << prefix << i;
            EXPECT_EQ(v.value, static_cast<DWORD>(i));
        }
    }
    EXPECT_EQ(key.value.QueryDword(u"Parent").value, 1u);
}

TEST(RegistryProcesses, AWriterKilledBeforeTheRenameLeavesTheOldFile) {
    TempRegistry reg;
    auto key = RegistryKey::CurrentUser().Create(u"Software\\Corvane\\Tarn");
    ASSERT_TRUE(key);
    ASSERT_EQ(key.value.SetString(u"State", u"old"), ERROR_SUCCESS);
    const std::string before = ReadFile(reg.Hive("HKEY_CURRENT_USER.reg"));

    const pid_t pid = Spawn({"crash-before-replace", "State", "new"}, -1);
    ASSERT_GT(pid, 0);
    const int status = Wait(pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    // The new file was complete but never took the old one's place.
    EXPECT_EQ(ReadFile(reg.Hive("HKEY_CURRENT_USER.reg")), before);
    int temps = 0;
    for (const auto& e : std::filesystem::directory_iterator(reg.dir()))
        if (e.path().filename().string().find(".tmp.") != std::string::npos) ++temps;
    EXPECT_EQ(temps, 1);

    std::vector<std::string> problems;
    auto previous = SetRegistryProblemHandler([&](const std::string& m) { problems.push_back(m); });
    EXPECT_EQ(key.value.QueryString(u"State").value, u"old");
    // The next writer goes on from the old file and clears the dead writer's temp file.
    ASSERT_EQ(key.value.SetString(u"Other", u"x"), ERROR_SUCCESS);
    EXPECT_EQ(key.value.QueryString(u"State").value, u"old");
    EXPECT_TRUE(problems.empty());
    SetRegistryProblemHandler(std::move(previous));
    temps = 0;
    for (const auto& e : std::filesystem::directory_iterator(reg.dir()))
        if (e.path().filename().string().find(".tmp.") != std::string::npos) ++temps;
    EXPECT_EQ(temps, 0);
}
