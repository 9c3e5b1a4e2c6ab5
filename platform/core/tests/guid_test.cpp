/*
 * Checks the GUID text form in both character widths, the refusal of malformed text, and
 * comparison and hashing by value. Parsing is tested against formatting, with literal strings to
 * fix the layout and the letter case independently.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/core/guid.h"

namespace {
// The digits run in sequence, so a swapped byte or field shows up in the text.
constexpr GUID kSample{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
}

TEST(Guid, FormatsUpperCaseBraced) {
    EXPECT_EQ(platform::FormatGuid(kSample), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
    EXPECT_EQ(platform::FormatGuidW(GUID_NULL), u"{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, RoundTripsThroughTextInBothWidths) {
    // Set high bits would expose a sign extension, and small bytes such as 0x01 and 0x02 a lost
    // leading zero.
    const GUID values[] = {GUID_NULL, kSample,
                           GUID{0xFFFFFFFF, 0xFFFF, 0xFFFF, {255, 255, 255, 255, 255, 255, 255, 255}},
                           GUID{0x80000001, 0x0102, 0xF0E0, {0, 1, 2, 3, 4, 5, 6, 7}}};
    for (const GUID& g : values) {
        // An empty optional never equals a value, so a refused parse fails here too.
        EXPECT_EQ(platform::ParseGuid(platform::FormatGuid(g)), g);
        EXPECT_EQ(platform::ParseGuid(platform::FormatGuidW(g)), g);
    }
}

TEST(Guid, ParsesLowerCase) {
    EXPECT_EQ(platform::ParseGuid("{01234567-89ab-cdef-0123-456789abcdef}"), kSample);
}

TEST(Guid, RefusesMalformedText) {
    // Several entries keep the right length and braces, so they get past the first check: the
    // misplaced dash fails at index 9, where a digit stands instead.
    const char* bad[] = {
        "",
        "01234567-89AB-CDEF-0123-456789ABCDEF",     // no braces
        "{01234567-89AB-CDEF-0123-456789ABCDEF",    // unclosed
        "{01234567-89AB-CDEF-0123-456789ABCDEF}x",  // trailing text
        "{0123456789AB-CDEF-0123-456789ABCDEF-}",   // dash misplaced
        "{01234567-89AB-CDEF-0123-456789ABCDEG}",   // not hex
        "{01234567+89AB-CDEF-0123-456789ABCDEF}",
        " {01234567-89AB-CDEF-0123-456789ABCDEF}",
    };
    for (const char* text : bad) EXPECT_FALSE(platform::ParseGuid(text).has_value()) << text;
}

TEST(Guid, ComparesAndHashesByValue) {
    GUID other = kSample;
    EXPECT_EQ(other, kSample);
    EXPECT_TRUE(IsEqualGUID(other, kSample));
    // Changes one bit of the last byte, so the comparison has to reach the end of the 16 bytes.
    other.Data4[7] ^= 1;
    EXPECT_NE(other, kSample);
    EXPECT_NE(other <=> kSample, std::strong_ordering::equal);
    // The sample goes in twice and is kept once, which needs the hash and the equality to agree.
    std::unordered_set<GUID> set{kSample, other, kSample};
    EXPECT_EQ(set.size(), 2u);
}
