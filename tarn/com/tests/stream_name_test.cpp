#include "tarn/com/stream_name.h"

#include <gtest/gtest.h>

#include <string>

namespace tarn::com {
namespace {

TEST(StreamNameTest, TheLastTwoWordsNameTheStream) {
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"Stage Box 1 - Main Out", "Main Out"},
        {"Studio/Desk/Left Right", "Left Right"},
        {"Left Right", "Left Right"},
        // Nothing to shorten: the name stays.
        {"mic", "mic"},
        {"", ""},
        {"12345", "12345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShortenStreamName(c.name), c.shown);
    }
}

TEST(StreamNameTest, LongNamesFromTheNetworkAreCutBeforeTheSearch) {
    // Input on which the expression backtracks for a very long time: it is cut to what the
    // engine keeps, searched quickly, and the answer fits the engine's field.
    for (const std::string unit : {"-1", "a1", "1 ", " 1", "a-"}) {
        std::string name;
        while (name.size() < 100000) name += unit;
        SCOPED_TRACE(unit);
        const std::string shown = ShortenStreamName(name);
        EXPECT_LE(shown.size(), kMaxStreamNameLength);
    }
    const std::string name(200, 'x');
    EXPECT_EQ(ShortenStreamName(name), std::string(kMaxStreamNameLength, 'x'));
}

}  // namespace
}  // namespace tarn::com
