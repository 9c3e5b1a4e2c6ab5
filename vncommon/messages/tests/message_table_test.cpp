/*
 * Checks the message table from several sides: its list of codes, the way the texts format in
 * English and French, a selection of texts compared word for word, and the results for absent
 * inserts and unknown codes. The helpers serve the loops: one collects the insert numbers a text
 * refers to, the other names the failing code in the trace. Formatting goes through CMessage or
 * FormatModuleMessage, so lookup, choice of language and filling of inserts are tested together.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/core/wstring.h"
#include "platform/eventlog/eventlog.h"
#include "platform/eventlog/tests/scoped_env.h"
#include "vncommon/messages/message.h"
#include "vncommon/messages/message_table.h"

using platform::LANGID_ENGLISH_US;
using platform::LANGID_FRENCH;

namespace {

// The %n references a text makes.
std::set<int> InsertReferences(std::u16string_view text) {
    std::set<int> refs;
    // Written as i + 1 < size() because size() - 1 would wrap to a huge number on an empty text.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        // Only a digit right after the sign counts: the "20%)" in the PCI warning is no reference,
        // and "%12" would be taken as 1.
        if (text[i] == u'%' && text[i + 1] >= u'1' && text[i + 1] <= u'9') refs.insert(text[i + 1] - u'0');
    }
    return refs;
}

std::string Hex(DWORD code) {
    // The result takes 10 characters and a terminator, so 16 bytes are enough.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", code);
    return buffer;
}

}  // namespace

TEST(MessageTable, HoldsEveryCodeOnceInOrderWithItsSeverity) {
    // Whole vectors are compared, so a missing, extra, doubled or misplaced code fails; a code
    // added to the table must be added here too, at its ascending place.
    const std::vector<DWORD> expected = {
        0x80020006, 0x80020020, 0x80020031, 0xC0020001, 0xC0020003, 0xC0020004, 0xC0020005,
        0xC0020007, 0xC0020008, 0xC0020009, 0xC002000A, 0xC0020010, 0xC0020011, 0xC0020012,
        0xC0020013, 0xC0020014, 0xC0020015, 0xC0020016, 0xC0020017, 0xC0020018, 0xC0020019,
        0xC002001A, 0xC002001B, 0xC002001C, 0xC0020030, 0xC0020040, 0xC0020041, 0xC0020050,
        0xC0020051, 0xC0020052, 0xC0020060, 0xC0020061, 0xC0020062, 0xC0020063, 0xC0020064,
        0xC0020065, 0xC0020066, 0xC0020067, 0xC0020070, 0xC0020071, 0xC0020080, 0xC0020100,
        0xC0020200, 0xC0020201, 0xC0020202, 0xC0020203, 0xC0020204, 0xC0020205, 0xC0020206,
        0xC0020207, 0xC0020208, 0xC0020210, 0xC0020211, 0xC0020212, 0xC0020213, 0xC0020214,
        0xC0020230, 0xC0020240, 0xC0020241, 0xC0020242,
    };
    std::vector<DWORD> codes;
    for (const auto& m : TarnMessageTexts()) codes.push_back(m.code);
    EXPECT_EQ(codes, expected);
    for (DWORD code : codes) {
        SCOPED_TRACE(Hex(code));
        // 0xC0020010 >> 16 is 0xC002; the mask drops the severity digit and leaves 2.
        EXPECT_EQ((code >> 16) & 0x0FFF, 2u);  // facility
        EXPECT_EQ(IsErrorCode(code), code >= 0xC0000000u);
    }
}

// Each text, in both languages: a line break at the end, the same inserts, and formatting fills
// every insert it refers to.
TEST(MessageTable, EveryCodeFormatsWithItsInsertsInBothLanguages) {
    CMessage message;
    const std::u16string_view inserts[] = {u"<one>", u"<two>"};
    for (const auto& m : TarnMessageTexts()) {
        SCOPED_TRACE(Hex(m.code));
        ASSERT_TRUE(m.english.ends_with(u"\r\n"));
        ASSERT_TRUE(m.french.ends_with(u"\r\n"));
        EXPECT_NE(m.english, m.french);
        // Sets ignore order and repetition, so a translation may move an insert or use it twice,
        // but not lose or add one.
        const std::set<int> refs = InsertReferences(m.english);
        EXPECT_EQ(InsertReferences(m.french), refs);
        for (auto language : {LANGID_ENGLISH_US, LANGID_FRENCH}) {
            // Both inserts are passed even to texts that use fewer; the checks below then tell
            // which of them were really placed.
            const std::u16string text = message.FormatMessage(m.code, inserts, language);
            EXPECT_EQ(text, platform::FormatMessageText(
                                language == LANGID_FRENCH ? m.french : m.english, inserts));
            // A reference beyond the two inserts, such as %3, would be left over and show up here.
            EXPECT_TRUE(InsertReferences(text).empty());
            EXPECT_EQ(text.find(u"<one>") != std::u16string::npos, refs.contains(1));
            EXPECT_EQ(text.find(u"<two>") != std::u16string::npos, refs.contains(2));
        }
    }
}

TEST(MessageTable, TextsThatMustReadExactly) {
    struct Case {
        DWORD code;
        std::vector<std::u16string_view> inserts;
        std::u16string_view english;
    };
    // The registry path holds two backslashes in a row in the text itself, and the PCI warning a
    // bare percent sign that formatting must leave alone.
    const Case cases[] = {
        {0xC0020010, {u"2", u"Clock lost"}, u"Board (#2) Hardware error:\r\nClock lost.\r\n"},
        {0xC0020009, {}, u"InitKernel: Registry key not found (Software\\\\Corvane\\\\Tarn\\\\Trimedia).\r\n"},
        {0xC0020206, {},
         u"Tessel is already used by another application; Please choose another platform from "
         u"\"Tarn Control\" panel or close this application.\r\n"},
        {0xC0020213, {},
         u"Wrong number of Windows cores (when Hyper-Threading is enabled, the number of Windows "
         u"cores must be even).\r\nPlease select a correct number of cores from \"Tarn Control\" "
         u"panel.\r\n"},
        {0xC0020210, {},
         u"Increase Scheduling Priority privilege is not available.\r\nPlease add it in your "
         u"user rights (see the Installation Guide for details).\r\n"},
        {0x80020031, {},
         u"Host PCI response time slow (>20%) for proper Ondrel Audio Processing in real time.\r\n"},
        {0xC002000A, {u"0x1f"}, u"tmmanDSPLoad Error: 0x1f.\r\n"},
        {0xC0020003, {u"PNX1500.sys"},
         u"Tarn.dll can't open PNX1500.sys. The driver is probably not installed or not "
         u"started.\r\n"},
    };
    CMessage message;
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.code));
        EXPECT_EQ(message.FormatMessage(c.code, c.inserts, LANGID_ENGLISH_US), c.english);
    }
    EXPECT_EQ(message.FormatMessage(0xC0020010, std::vector<std::u16string_view>{u"2", u"Horloge perdue"},
                                    LANGID_FRENCH),
              u"Carte (#2) erreur matérielle :\r\nHorloge perdue.\r\n");
}

TEST(MessageTable, MissingInsertsAndUnknownCodesAreSafe) {
    // FormatModuleMessage takes no language, so the locale is pinned for the English texts
    // expected below.
    platform::testing::ScopedEnv english("LC_ALL", "en_US.UTF-8");
    CMessage message;
    // References without an insert stay in the text as they are, which shows the reader that
    // something was not passed.
    EXPECT_EQ(message.FormatMessage(0xC0020010, {}, LANGID_ENGLISH_US),
              u"Board (#%1) Hardware error:\r\n%2.\r\n");
    EXPECT_EQ(FormatModuleMessage(0xC0020010, u"7"), u"Board (#7) Hardware error:\r\n%2.\r\n" );
    // This code is not in the table, and the result is an empty text rather than an error.
    EXPECT_EQ(message.FormatMessage(0xC0020002), u"");
    EXPECT_EQ(FormatModuleMessage(0xDEADBEEF), u"");
    // A null insert counts as given but empty: the reference disappears instead of staying as %1.
    const char16_t* none = nullptr;
    EXPECT_EQ(FormatModuleMessage(0xC0020001, none), u"DSP() doesn't start properly.\r\n");
}
