/*
 * Tests the replaceable sink that receives debug output. The fixture installs a sink that stores
 * what it gets, and the tests write through DebugOutput and compare the stored text. Some tests
 * swap in a second sink for a while, and have to put the fixture's sink back before their locals
 * go out of scope.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/debug_output.h"

namespace {

using platform::DebugOutput;
using platform::DebugOutputSink;
using platform::SetDebugOutputSink;

// Captures debug output for the test's duration and puts back whatever was there before.
class DebugOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = SetDebugOutputSink([this](std::string_view text) {
            // The lock pairs with the one in Lines(), so a test can copy the list while other
            // threads write. The text is copied too, because a string_view doesn't keep its
            // characters alive.
            std::lock_guard lock(mutex_);
            lines_.emplace_back(text);
        });
    }
    // The installed lambda holds this, so it has to be replaced before the fixture is destroyed.
    void TearDown() override { SetDebugOutputSink(std::move(previous_)); }
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    DebugOutputSink previous_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST_F(DebugOutputTest, GoesToTheInstalledSinkAsWritten) {
    DebugOutput("plain, no newline added");
    // The UTF-16 text arrives as UTF-8: U+00E9 becomes the two bytes C3 A9, and U+1F3B5, a
    // surrogate pair in UTF-16, becomes the four bytes F0 9F 8E B5.
    DebugOutput(u"caf\u00e9 \U0001F3B5");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"plain, no newline added",
                                                 "caf\xC3\xA9 \xF0\x9F\x8E\xB5"}));
}

TEST_F(DebugOutputTest, InstallingReturnsThePreviousSinkWhichIsNoLongerCalled) {
    std::vector<std::string> second;
    DebugOutputSink ours = SetDebugOutputSink([&](std::string_view t) { second.emplace_back(t); });
    ASSERT_TRUE(ours);
    DebugOutput("to the second");
    DebugOutputSink returned = SetDebugOutputSink(std::move(ours));
    ASSERT_TRUE(returned);
    DebugOutput("to ours again");
    EXPECT_EQ(second, std::vector<std::string>{"to the second"});
    EXPECT_EQ(Lines(), std::vector<std::string>{"to ours again"});
}

TEST_F(DebugOutputTest, ConcurrentWritersAreSerialisedAndNothingIsLost) {
    constexpr int kThreads = 8, kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string text = "writer " + std::to_string(t);
            for (int i = 0; i < kEach; ++i) DebugOutput(text);
        });
    }
    for (auto& t : threads) t.join();
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Together with the size of 8 * 200 = 1600 it shows that no line was lost.
    for (const auto& line : lines) EXPECT_EQ(line.rfind("writer ", 0), 0u);
}

TEST_F(DebugOutputTest, ASinkMayWriteDebugOutputItself) {
    std::vector<std::string> inner;
    DebugOutputSink outer = SetDebugOutputSink([&](std::string_view text) {
        inner.emplace_back(text);
        // The comparison ends the recursion: "outer" writes "inner", which comes back into this
        // sink and writes nothing more. A plain mutex held around the sink call would deadlock
        // here.
        if (text == "outer") DebugOutput("inner");
    });
    DebugOutput("outer");
    SetDebugOutputSink(std::move(outer));
    EXPECT_EQ(inner, (std::vector<std::string>{"outer", "inner"}));
}

}  // namespace
