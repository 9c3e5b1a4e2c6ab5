/*
 * Checks where Vorak's and VNAL's print lines end up, and that a driver is attached and detached
 * with the link. Each test registers a driver block, or none, then links, prints through all three
 * entry points and compares two captured strings: the console sink's and the driver routines'.
 * Registration comes before linking, and the teardown unlinks so that one test's driver does not
 * reach the next.
 */
#include "vorak/nic_driver_export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/wstring.h"
#include "platform/rtx/console.h"
#include "vncommon/vnal/vnal_print.h"

namespace vorak {
namespace {

// A global, because the print routines are plain function pointers with no place for a context;
// SetUp clears it between tests.
std::string g_driverOutput;

int DriverPrint(const char* format, ...) {
    // Vorak always hands over finished text as "%s".
    EXPECT_STREQ(format, "%s");
    va_list args;
    va_start(args, format);
    g_driverOutput += va_arg(args, const char*);
    va_end(args);
    return 0;
}

int DriverPrintW(const char16_t* format, ...) {
    EXPECT_EQ(std::u16string(format), u"%s");
    va_list args;
    va_start(args, format);
    // The prefix shows in the expected text that a line took the wide routine.
    g_driverOutput += "W:" + platform::Utf16ToUtf8(va_arg(args, const char16_t*));
    va_end(args);
    return 0;
}

struct RecordingDriver final : INICDriver {
    std::vector<std::string> calls;
    void Attach() override { calls.push_back("Attach"); }
    void Detach() override { calls.push_back("Detach"); }
};

class NICDriverExportTest : public testing::Test {
protected:
    void SetUp() override {
        g_driverOutput.clear();
        previous_ = platform::rtx::SetConsoleSink([this](std::string_view text) { console_ += text; });
    }
    void TearDown() override {
        // Unlinking calls Detach on the driver, so it comes while the block is still registered.
        NICDriverExportLink().Unlink();
        SetNICDriverModule(nullptr);
        platform::rtx::SetConsoleSink(previous_);
    }
    std::string console_;
    platform::rtx::ConsoleSink previous_;
    // TearDown unlinks what a test linked: the block and its driver outlive the test's body.
    RecordingDriver driver_;
    NICDriverExport block_{};
};

TEST_F(NICDriverExportTest, WithoutADriverEveryLineGoesToTheConsole) {
    ASSERT_TRUE(NICDriverExportLink().Link());
    VorakPrint("Exiting\n");
    VorakPrintW(u"RtOpenSharedMemory %s failed\n", u"SMM_Allocator");
    VNAL_DebugPrintf("vnal %d\n", 1);
    EXPECT_EQ(console_, "Exiting\nRtOpenSharedMemory SMM_Allocator failed\nvnal 1\n");
}

TEST_F(NICDriverExportTest, ADriverPrintsVoraksAndVnalsLinesAndIsAttachedWhileLinked) {
    block_ = NICDriverExport{&DriverPrint, &DriverPrintW, &driver_};
    SetNICDriverModule(&block_);
    ASSERT_TRUE(NICDriverExportLink().Link());
    VorakPrint("Process           ID = %d\n", 7);
    VorakPrintW(u"%s\n", u"wide");
    VNAL_DebugPrintf("vnal\n");
    EXPECT_EQ(g_driverOutput, "Process           ID = 7\nW:wide\nvnal\n");
    EXPECT_EQ(console_, "");

    NICDriverExportLink().Unlink();
    NICDriverExportLink().Unlink();  // the second does nothing
    EXPECT_THAT(driver_.calls, testing::ElementsAre("Attach", "Detach"));
    VorakPrint("after\n");
    EXPECT_EQ(console_, "after\n");
}

TEST_F(NICDriverExportTest, ADriverWithoutPrintRoutinesLeavesTheLinesToTheConsole) {
    // The block is all null here: a registered module with neither routines nor driver prints like
    // none at all.
    SetNICDriverModule(&block_);
    ASSERT_TRUE(NICDriverExportLink().Link());
    VorakPrint("banner\n");
    VorakPrintW(u"wide\n");
    VNAL_DebugPrintf("vnal\n");
    EXPECT_EQ(console_, "banner\nwide\nvnal\n");
}

}  // namespace
}  // namespace vorak
