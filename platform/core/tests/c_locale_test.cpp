/*
 * Checks that number formatting and parsing keep the decimal point while the process runs under a
 * locale that writes a comma, and which leading text counts as a finite number.
 */
#include "platform/core/c_locale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

#include "platform/core/format.h"
#include "platform/core/wstring.h"
#include "platform/testing/comma_locale.h"

namespace {

TEST(CLocaleTest, NumbersKeepTheDecimalPointUnderACommaLocale) {
    platform::testing::CommaLocale comma;
    if (!comma.Active()) GTEST_SKIP() << "no comma locale can be built here";
    // The host's own snprintf must print a comma first; otherwise the checks below would pass
    // without proving anything.
    char plain[16];
    std::snprintf(plain, sizeof plain, "%.2f", 1.5);
    ASSERT_STREQ(plain, "1,50") << "the locale is not a comma locale";

    EXPECT_EQ(platform::FormatW(u"%.2f", 1.5), u"1.50");
    EXPECT_EQ(platform::Format("%.2f", 1.5), "1.50");
    EXPECT_DOUBLE_EQ(platform::wtof(u"1.5"), 1.5);
    EXPECT_DOUBLE_EQ(platform::ParseDoubleC("1.5"), 1.5);
    EXPECT_EQ(platform::LeadingFiniteNumber(u"1.5"), 1.5);
    // The scope restores the host's locale.
    { const platform::CNumericScope scope; }
    // The comma must still be there, so the calls above and the scope have left no other numeric
    // locale behind.
    std::snprintf(plain, sizeof plain, "%.2f", 1.5);
    EXPECT_STREQ(plain, "1,50");
}

TEST(CLocaleTest, LeadingFiniteNumber) {
    struct Case {
        const char16_t* text;
        std::optional<double> value;
    };
    // Leading spaces and trailing text are allowed, and parsing stops at a comma, so "1,5" gives
    // 1. Text without digits, nan, inf and 1e999, which exceeds the range of a double, give no
    // value.
    const Case cases[] = {
        {u"1,5", 1.0},         {u"  -2.25dB", -2.25}, {u"3e2", 300.0}, {u"abc", std::nullopt},
        {u"", std::nullopt},   {u"nan", std::nullopt}, {u"inf", std::nullopt},
        {u"1e999", std::nullopt}, {u"-", std::nullopt}, {u".5", 0.5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::LeadingFiniteNumber(c.text), c.value)
            << platform::WideToNarrow(c.text, platform::CodePage::Utf8);
    }
}

}  // namespace
