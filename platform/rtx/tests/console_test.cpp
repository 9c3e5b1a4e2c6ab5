/*
 * Checks the text that the Rt print calls produce by putting a sink in place of the console and
 * comparing the UTF-8 that reaches it. Each test clears printed_ between calls because the sink
 * appends.
 */
#include "platform/rtx/console.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::rtx {
namespace {

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = SetConsoleSink([this](std::string_view text) { printed_ += text; });
    }
    // The sink holds this, so the previous one must be back before the fixture is destroyed.
    void TearDown() override { SetConsoleSink(std::move(previous_)); }

    ConsoleSink previous_;
    std::string printed_;
};

TEST_F(ConsoleTest, PrintsWithTheSystemsConversionsAsUtf8) {
    const std::string expected =
        "SHUTDOWN HANDLER: Received \"RT_SHUTDOWN_NT_STOP\" notification from RTX.\n";
    EXPECT_EQ(RtPrintf("SHUTDOWN HANDLER: Received \"%s\" notification from RTX.\n",
                       "RT_SHUTDOWN_NT_STOP"),
              static_cast<int>(expected.size()));
    EXPECT_EQ(printed_, expected);
    printed_.clear();
    // %S is wide text in a narrow format; narrow text is the system's code page.
    RtPrintf("[%d]Lock failed: %S caf\xe9\n", 7, u"csSinkRTPStreams");
    EXPECT_EQ(printed_, "[7]Lock failed: csSinkRTPStreams caf\xc3\xa9\n");
    printed_.clear();
    // The note lies outside the 16-bit range: two UTF-16 units go in, and one four-byte UTF-8
    // sequence must come out.
    RtWprintf(u"%s %I64u \U0001F3B5\n", u"RtCreateSharedMemory", 4144ULL);
    EXPECT_EQ(printed_, "RtCreateSharedMemory 4144 \xf0\x9f\x8e\xb5\n");
}

TEST_F(ConsoleTest, CutsOverlongTextAndRefusesBadFormats) {
    const std::string line(3000, 'x');
    RtPrintf("%s", line.c_str());
    EXPECT_EQ(printed_, std::string(kMaxConsoleLine - 1, 'x'));
    printed_.clear();
    // %n would store through a pointer argument, and none is passed here; the call must fail
    // before it prints or writes.
    EXPECT_EQ(RtPrintf("%n"), -1);
    EXPECT_EQ(printed_, "");
}

}  // namespace
}  // namespace platform::rtx
