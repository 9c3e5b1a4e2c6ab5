/*
 * Checks the text rules for typed values and preset names: reading a number, writing one with a
 * fixed count of decimals, and naming what is wrong with a preset name. The rules are free
 * functions that take a value and return one, so the tests need no window or fixture.
 */
#include "tarn/ui/kit/model/prompt_rules.h"

#include <gtest/gtest.h>

#include "platform/core/wstring.h"
#include "platform/testing/comma_locale.h"

namespace {

using namespace tarn::ui;

std::string Narrow(std::u16string_view text) {
    return platform::WideToNarrow(text, platform::CodePage::Utf8);
}

TEST(PromptRulesTest, ValueTexts) {
    struct Case {
        const char16_t* text;
        std::optional<float> value;
    };
    // Reading stops at the first character that cannot continue the number, so "1,5" gives 1 and
    // "-12dB" gives -12. Text that does not start with a finite number gives nullopt.
    const Case cases[] = {
        {u"1.5", 1.5f}, {u"1,5", 1.0f},          {u"-12dB", -12.0f},
        {u"abc", std::nullopt}, {u"nan", std::nullopt}, {u"", std::nullopt},
        {u"1e300", std::nullopt},  // finite as a double, not as the float it is sent as
    };
    for (const Case& c : cases) EXPECT_EQ(ReadPromptValue(c.text), c.value) << Narrow(c.text);
}

TEST(PromptRulesTest, ValueFormatKeepsTheDecimalPointUnderACommaLocale) {
    EXPECT_EQ(FormatPromptValue(1.5, 2), u"1.50");
    EXPECT_EQ(FormatPromptValue(-3.0, 0), u"-3");
    // The same format is checked before and after the switch, so a failure below this line points
    // to the locale.
    platform::testing::CommaLocale comma;
    if (!comma.Active()) GTEST_SKIP() << "no comma locale can be built here";
    EXPECT_EQ(FormatPromptValue(1.5, 2), u"1.50");
    EXPECT_EQ(ReadPromptValue(u"1.50"), 1.5f);
}

TEST(PromptRulesTest, PresetNames) {
    for (const char16_t c : std::u16string_view(u"\"*/:<>?\\|")) {
        const std::u16string name = std::u16string(u"My") + c + u"Preset";
        EXPECT_EQ(ForbiddenPresetCharacter(name), c);
        EXPECT_EQ(PresetNameProblem(name),
                  std::u16string(u"Symbol '") + c + u"' not allowed in preset names !");
    }
    EXPECT_EQ(ForbiddenPresetCharacter(u"a/b:c"), u'/') << "the first one is named";
    EXPECT_EQ(PresetNameProblem(u"Studio A 96k"), u"");
    EXPECT_NE(PresetNameProblem(u""), u"") << "an empty name is refused";
}

}  // namespace
