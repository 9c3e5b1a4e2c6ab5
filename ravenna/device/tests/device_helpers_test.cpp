/*
 * Calls the device's helper functions directly, with no device behind them: the factor of a
 * sampling rate, IPv4 text, numbers taken from paths, and JSON reading and writing. Bad input is
 * met in different ways, and each test pins the one its helper uses: an empty result, an
 * exception, or false with an error text. The rate factor instead falls back to 1 and prints a
 * line, so that test captures standard output around the call.
 */
#include "ravenna/device/device_helpers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "vncommon/time/tests/named_rates.h"

namespace device {
namespace {

// The device model's frame size at 1FS divides by the engine's family; a rate of none is
// reported and counts as 1FS.
TEST(DeviceHelpers, SamplingRateFactorIsTheEnginesAtEveryNamedRate) {
    for (const vncommon::test::NamedRate& r : vncommon::test::kNamedRates) {
        SCOPED_TRACE(r.hz);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(SamplingRateFactor(r.hz), r.factor.value_or(1));
        const std::string printed = ::testing::internal::GetCapturedStdout();
        if (r.factor) {
            EXPECT_EQ(printed, "");
        } else {
            EXPECT_NE(printed.find("In device_helpers, line "), std::string::npos) << printed;
            EXPECT_NE(printed.find("invalid samplingrate " + std::to_string(r.hz) + "\n"),
                      std::string::npos)
                << printed;
        }
    }
}

TEST(DeviceHelpers, Ipv4Text) {
    // The first octet is the high byte: 192, 0, 2, 17 become C0, 00, 02, 11.
    EXPECT_EQ(ParseIPv4Address("192.0.2.17"), 0xC0000211u);
    EXPECT_EQ(FormatIPv4Address(0xEF010211u), "239.1.2.17");
    for (const char* bad :
         {"", "1.2.3", "1.2.3.4.5", "1.2.3.256", "1..2.3", "1.2.3.4 ", "a.b.c.d", "-1.2.3.4"})
        EXPECT_FALSE(ParseIPv4Address(bad)) << bad;
}

TEST(DeviceHelpers, NumbersFromPathsAreChecked) {
    // The second argument is a count, so 2 allows the indexes 0 and 1. The longest text below does
    // not fit 64 bits and must still end in out_of_range.
    EXPECT_EQ(CheckedIndex("1", 2), 1u);
    for (const char* bad : {"2", "2000000000", "99999999999999999999999"})
        EXPECT_THROW(CheckedIndex(bad, 2), std::out_of_range) << bad;
    // The largest id is 2^31 - 1. 4294967296 is 2^32, which would turn into 0 if it were cut to 32
    // bits.
    EXPECT_EQ(SessionIdFromPath("2147483647"), 2147483647u);
    for (const char* bad : {"2147483648", "4294967296"})
        EXPECT_THROW(SessionIdFromPath(bad), std::out_of_range) << bad;
}

TEST(DeviceHelpers, JsonTextIsCompactSortedAndCommentsAreAllowed) {
    Json::Value v;
    std::string error;
    ASSERT_TRUE(ParseJson("// note\n{ \"b\": 1, /* x */ \"a\": [\"\xC3\xA9\"] }", v, error))
        << error;
    EXPECT_EQ(WriteCompactJson(v), "{\"a\":[\"\xC3\xA9\"],\"b\":1}");
    EXPECT_FALSE(ParseJson("{\"a\": ", v, error));
    EXPECT_NE(error.find("Line 1"), std::string::npos) << error;
    // A number has no members and an empty object no elements; both lookups give null instead of
    // throwing.
    EXPECT_EQ(Member(Json::Value(3), "a"), Json::Value());
    EXPECT_EQ(Element(Json::Value(Json::objectValue), 0), Json::Value());
}

// A configuration file nested past the reader's depth is refused like any broken one, never
// thrown through its caller.
TEST(DeviceHelpers, JsonNestedTooDeeplyIsRefused) {
    // The 7 shows that a parse refused for depth leaves the caller's value as it was.
    Json::Value v(7);
    std::string error;
    for (const char open : {'[', '{'}) {
        std::string text(5000, open);
        if (open == '{') {
            text.clear();
            for (int i = 0; i < 5000; ++i) text += "{\"a\":";
        }
        EXPECT_FALSE(ParseJson(text, v, error)) << open;
        EXPECT_EQ(error, "JSON nested too deeply") << open;
        EXPECT_EQ(v, Json::Value(7));
    }
}

}  // namespace
}  // namespace device
