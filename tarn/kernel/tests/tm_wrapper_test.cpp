/*
 * Checks how TMWrapper loads the two TriMedia libraries, counts its users and frees the libraries
 * with the last one. Each test installs boards and sets the library folder as needed, calls Load,
 * and then looks at the user count, the entry points and whether the libraries are still resident.
 * Load answers 1 on success and 0 on refusal, and a refused load adds no user. Entry points are
 * called only between a successful Load and the matching last Unload.
 */
#include "tarn/kernel/dspcard/tm_wrapper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/devices/device/device.h"
#include "tarn/kernel/tests/tm_fixture.h"

namespace tarn::kernel::testing {
namespace {

const std::string kDir = TRIMEDIA_DIR;
const std::string kBrokenDir = TRIMEDIA_BROKEN_DIR;

std::string CurrentDirectory() {
    char buffer[4096];
    return ::getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : "";
}

class TMWrapperTest : public TriMediaFixture {};

TEST_F(TMWrapperTest, WithoutACardDeviceNothingIsLoaded) {
    // The folder is a good one, so the missing card device alone decides the answer.
    SetDllPath(kDir);
    EXPECT_EQ(TMWrapper::Load(), 0);
    EXPECT_EQ(TMWrapper::Users(), 0);
    EXPECT_FALSE(TMWrapper::IsLoaded());
    EXPECT_FALSE(Resident(kDir + "/tmman32.dll"));
}

TEST_F(TMWrapperTest, CountsUsersAndFreesWithTheLast) {
    Install({{BoardModel::PNX1300}, {BoardModel::PNX1700}});
    SetDllPath(kDir);
    // The two loads pass different values, so the 7 read back below shows that the second load did
    // not hand over its 9.
    ASSERT_EQ(TMWrapper::Load(7), 1);
    EXPECT_EQ(TMWrapper::Load(9), 1);
    EXPECT_EQ(TMWrapper::Users(), 2);
    // The dialog-box value is handed over by the load that resolved the libraries.
    EXPECT_EQ(machine_->DialogBoxValue(), 7u);
    EXPECT_EQ(TMWrapper::tmmanDSPGetNum(), 2u);

    // Unload answers 0 while another user remains and 1 when it frees the libraries.
    EXPECT_EQ(TMWrapper::Unload(), 0);
    EXPECT_TRUE(TMWrapper::IsLoaded());
    EXPECT_TRUE(TMWrapper::AllEntryPointsSet());
    EXPECT_TRUE(Resident(kDir + "/tmcrt.dll"));

    EXPECT_EQ(TMWrapper::Unload(), 1);
    EXPECT_FALSE(TMWrapper::IsLoaded());
    EXPECT_FALSE(TMWrapper::AllEntryPointsSet());
    EXPECT_FALSE(Resident(kDir + "/tmman32.dll"));
    EXPECT_FALSE(Resident(kDir + "/tmcrt.dll"));
    // One too many gives nothing back and leaves the count at 0.
    EXPECT_EQ(TMWrapper::Unload(), 0);
    EXPECT_EQ(TMWrapper::Users(), 0);
}

TEST_F(TMWrapperTest, FolderValues) {
    Install({{BoardModel::PNX1500}});
    const std::string cwd = CurrentDirectory();
    struct Case {
        std::string path;
        // This is both the expected answer of Load and the user count after it; the two agree
        // because each successful load is undone within its own pass.
        int answer;
    };
    const Case cases[] = {
        {kDir, 1},
        {kDir + "/", 1},
        {kDir + "/../trimedia", 1},
        {"trimedia", 0},                        // relative: refused
        {"./" + kDir.substr(1), 0},             // relative too
        {"/" + std::string(300, 'x'), 0},       // beyond 520 bytes
        {"/nonexistent-trimedia-folder", 0},    // no libraries there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SetDllPath(c.path);
        EXPECT_EQ(TMWrapper::Load(), c.answer);
        EXPECT_EQ(TMWrapper::Users(), c.answer);
        if (c.answer == 1) {
            EXPECT_EQ(TMWrapper::tmmanDSPGetNum(), 1u);
            // The library is looked up under the plain folder name, however the path was spelled.
            EXPECT_TRUE(Resident(kDir + "/tmman32.dll"));
            EXPECT_EQ(TMWrapper::Unload(), 1);
        }
        // Loading must leave the process's working directory as it was, whether it succeeds or
        // not.
        EXPECT_EQ(CurrentDirectory(), cwd);
    }
    // Four of the seven cases fail but only one box appears: the relative and over-long paths are
    // refused before any library is looked for.
    EXPECT_EQ(Boxes(), std::vector<std::string>{"tmman32.dll not found"});
}

TEST_F(TMWrapperTest, MissingValueIsTriedAgainLater) {
    Install({{BoardModel::PNX1500}});
    RemoveDllPath();
    EXPECT_EQ(TMWrapper::Load(), 0);
    EXPECT_EQ(TMWrapper::Users(), 0);
    SetDllPath(kDir);
    // The earlier failure is not remembered, so the same process can load once the value exists.
    EXPECT_EQ(TMWrapper::Load(), 1);
    EXPECT_EQ(TMWrapper::Users(), 1);
}

TEST_F(TMWrapperTest, MissingEntryPointLeavesNothingLoaded) {
    Install({{BoardModel::PNX1500}});
    SetDllPath(kBrokenDir);
    EXPECT_EQ(TMWrapper::Load(), 0);
    EXPECT_EQ(TMWrapper::Users(), 0);
    EXPECT_FALSE(TMWrapper::IsLoaded());
    // Neither library may stay resident when resolution fails, or a failed load would hold on to
    // them with a user count of 0.
    EXPECT_FALSE(Resident(kBrokenDir + "/tmman32.dll"));
    EXPECT_FALSE(Resident(kBrokenDir + "/tmcrt.dll"));
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Wrapper Failed"});
}

TEST_F(TMWrapperTest, FirstLoadsTogetherBothSeeEveryEntryPoint) {
    Install({{BoardModel::PNX1500}, {BoardModel::PNX1500}});
    SetDllPath(kDir);
    // A slow resolution widens the window in which the second caller arrives.
    machine_->DelayEntry(platform::devices::dspcard::TriMediaEntry::DisableDialogBox,
                         std::chrono::milliseconds(20));
    bool seen[2] = {};
    int answers[2] = {};
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value because the loop changes it while the thread runs. Each
        // thread writes only its own array slots, and these are read after the joins.
        threads[i] = std::thread([&, i] {
            answers[i] = TMWrapper::Load();
            // The order of the conditions keeps tmmanDSPGetNum from being called unless the load
            // succeeded.
            seen[i] = answers[i] == 1 && TMWrapper::AllEntryPointsSet() &&
                      TMWrapper::tmmanDSPGetNum() == 2;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(answers[0], 1);
    EXPECT_EQ(answers[1], 1);
    EXPECT_TRUE(seen[0]);
    EXPECT_TRUE(seen[1]);
    EXPECT_EQ(TMWrapper::Users(), 2);
}

TEST_F(TMWrapperTest, DriverNamesOpenAsDevices) {
    Install({{BoardModel::PNX1300}, {BoardModel::PNX1500}});
    SetDllPath(kDir);
    ASSERT_EQ(TMWrapper::Load(), 1);
    char path[32] = {};
    ASSERT_EQ(TMWrapper::tmmanDSPGetTMOndDriverName(1, path, sizeof(path)), 0u);
    // Unescaped, the name is \\.\TMOnd1: 10 characters and a terminator, so 11 bytes fit in 32 but
    // not in the 4 tried below.
    EXPECT_STREQ(path, "\\\\.\\TMOnd1");
    EXPECT_NE(platform::devices::CreateFileW(platform::Utf8ToUtf16(path), 0, 0, 3, 0), nullptr);
    // No room for the name: refused, nothing written past the buffer.
    char small[4] = {};
    EXPECT_NE(TMWrapper::tmmanDSPGetTMOndDriverName(1, small, sizeof(small)), 0u);
    // With two boards the valid numbers are 0 and 1, so 2 is refused despite the ample buffer.
    EXPECT_NE(TMWrapper::tmmanDSPGetTMOndDriverName(2, path, sizeof(path)), 0u);
}

}  // namespace
}  // namespace tarn::kernel::testing
