/*
 * Converts text between UTF-16, UTF-8 and Windows-1252, and copies, compares, case-maps and parses
 * it. The functions are stateless and share one constant table. The pointer forms of the integer
 * parsers first turn their argument into a view, so null and empty text take the same path. Wide
 * and narrow versions of comparison and integer parsing run the same templates. Lengths and limits
 * are counted in code units, not in characters.
 */
#include "platform/core/wstring.h"

#include <algorithm>
#include <cmath>
#include <clocale>
#include <cstdlib>
#include <limits>

#include "platform/core/c_locale.h"

namespace platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Windows-1252 bytes 0x80..0x9F; 0 marks the five undefined positions.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};


// Expects a code point no higher than 0x10FFFF that is not a surrogate; nothing here checks it, so
// callers filter first. U+20AC takes the three-byte branch: 0xE0|2, 0x80|2 and 0x80|0x2C give E2
// 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // Subtracting leaves 20 bits, ten for each half. U+1F600 becomes 0xF600, whose top bits
        // 0x3D give D83D and whose low bits 0x200 give DE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

bool IsBlank(char32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Saturates at lo and hi instead of wrapping, so callers can cast the result to the type those
// limits came from. Text after the last digit is ignored.
template <typename Char>
LONGLONG ParseInteger(std::basic_string_view<Char> s, LONGLONG lo, LONGLONG hi) {
    std::size_t i = 0;
    while (i < s.size() && IsBlank(static_cast<char32_t>(s[i]))) ++i;
    bool negative = false;
    // One sign at most is consumed: in "+-5" the digit loop stops at once on the '-' and the
    // result is 0.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Accumulate as a negative number so that the lowest value is representable.
    LONGLONG value = 0;
    bool saturated = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const int digit = static_cast<int>(s[i] - '0');
        // Further digits are still consumed but must not touch the value, which is already pinned
        // at the minimum.
        if (saturated) continue;
        // Tests before multiplying, because signed overflow is undefined. The division truncates
        // toward zero, which makes the bound exact: with value -922337203685477580 a digit 8
        // passes and reaches the minimum, while a digit 9 moves the bound to -922337203685477579
        // and saturates.
        if (value < (std::numeric_limits<LONGLONG>::min() + digit) / 10) {
            saturated = true;
            value = std::numeric_limits<LONGLONG>::min();
            continue;
        }
        value = value * 10 - digit;
    }
    if (negative) return std::max(value, lo);
    // Comparing with -hi comes before negating, since the lowest LONGLONG has no positive
    // counterpart. With 32-bit limits "3000000000" is held as -3000000000, which is below
    // -2147483647, so hi is returned.
    if (value < -hi) return hi;
    return -value;
}

template <typename Char>
std::basic_string_view<Char> FromPointer(const Char* text) {
    // Null becomes an empty view, which is how the pointer overloads come to give 0 for null.
    if (text == nullptr) return {};
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    return {text, n};
}

template <typename Char>
int CompareFolded(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Going through the unsigned type keeps a narrow char of 0x80 or more from sign-extending
        // to 0xFFxx. Narrow bytes are then folded by their numeric value, not through the code
        // page: 0xC9 matches 0xE9, but 0x8A does not match 0x9A.
        const int ca = ToLower(static_cast<char16_t>(static_cast<std::make_unsigned_t<Char>>(a[i])));
        const int cb = ToLower(static_cast<char16_t>(static_cast<std::make_unsigned_t<Char>>(b[i])));
        if (ca != cb) return ca - cb;
    }
    if (a.size() == b.size()) return 0;
    // When one string is a prefix of the other, the shorter sorts first.
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace

char WideToAnsi(char16_t c) {
    // ASCII and 0xA0..0xFF have the same values in both sets, so only the 32 positions in between
    // need the table. U+20AC is found at index 0 and gives byte 0x80.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (int i = 0; i < 32; ++i) {
        if (kCp1252High[i] != 0 && kCp1252High[i] == c) return static_cast<char>(0x80 + i);
    }
    return '?';
}

char16_t AnsiToWide(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 && b < 0xA0) {
        // Undefined bytes map through unchanged, as the system's converter does.
        const char16_t mapped = kCp1252High[b - 0x80];
        return mapped != 0 ? mapped : static_cast<char16_t>(b);
    }
    return static_cast<char16_t>(b);
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    // A lower bound: a UTF-16 unit yields at least one byte, and a surrogate pair yields four.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            // Rebuilds the code point from ten bits of each half: D83D DE00 gives 0x10000 + (0x3D
            // << 10) + 0x200 = 0x1F600.
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
                                (static_cast<char32_t>(text[i + 1]) - 0xDC00));
            // Skips the low half, which the next pass would otherwise take for a lone surrogate
            // and answer with an extra U+FFFD.
            ++i;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for any input: no sequence yields more units than it has bytes, and four bytes give
    // at most two.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        int extra;
        char32_t cp;
        // The smallest code point that needs this many bytes. It exposes overlong forms: C0 80
        // decodes to 0, which is below 0x80.
        char32_t min;
        if (b0 < 0x80) {
            out += static_cast<char16_t>(b0);
            ++i;
            continue;
        } else if ((b0 & 0xE0) == 0xC0) {
            extra = 1, cp = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            extra = 2, cp = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            extra = 3, cp = b0 & 0x07, min = 0x10000;
        } else {
            // A stray continuation byte, or a lead of 0xF8 and above, costs one replacement and
            // one byte, so decoding resumes at the next byte.
            out += kReplacement;
            ++i;
            continue;
        }
        int taken = 0;
        // Stops at the first byte that is not a continuation and leaves it unread. E2 82 41
        // therefore gives one U+FFFD followed by 'A', and the letter is not swallowed.
        while (taken < extra && i + 1 + taken < text.size() &&
               (static_cast<unsigned char>(text[i + 1 + taken]) & 0xC0) == 0x80) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + 1 + taken]) & 0x3F);
            ++taken;
        }
        i += 1 + taken;
        // Rejects cut-off sequences, overlong forms, values past the Unicode range (F4 90 80 80 is
        // 0x110000) and encoded surrogates (ED A0 80 is 0xD800). The bytes taken count as one
        // error and give one replacement.
        if (taken < extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += kReplacement;
        } else {
            AppendUtf16(out, cp);
        }
    }
    return out;
}

std::string WideToNarrow(std::u16string_view text, CodePage cp) {
    // Utf8 is the only value singled out; any other code page value is handled as Windows-1252.
    if (cp == CodePage::Utf8) return Utf16ToUtf8(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A surrogate pair is one character, so one '?'.
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) ++i;
        // After a pair, i stands on the low half, which has no byte in the code page and so comes
        // back as '?'.
        out += WideToAnsi(text[i]);
    }
    return out;
}

std::u16string NarrowToWide(std::string_view text, CodePage cp) {
    if (cp == CodePage::Utf8) return Utf8ToUtf16(text);
    std::u16string out;
    out.reserve(text.size());
    for (char ch : text) out += AnsiToWide(ch);
    return out;
}

std::size_t WcsLen(const char16_t* text) { return FromPointer(text).size(); }

// The bound is tested before the unit is read, so text[max] is never touched.
std::size_t WcsNLen(const char16_t* text, std::size_t max) {
    if (text == nullptr) return 0;
    std::size_t n = 0;
    while (n < max && text[n] != 0) ++n;
    return n;
}

bool WcsCopy(char16_t* dst, std::size_t count, std::u16string_view src) {
    if (dst == nullptr || count == 0) return false;
    // Equality fails too, because the terminator needs a slot: four units do not fit in a count of
    // 4.
    if (src.size() >= count) {
        dst[0] = 0;
        return false;
    }
    std::copy(src.begin(), src.end(), dst);
    dst[src.size()] = 0;
    return true;
}

bool WcsCopyTruncate(char16_t* dst, std::size_t count, std::u16string_view src) {
    if (dst == nullptr || count == 0) return false;
    std::size_t n = std::min(src.size(), count - 1);
    // Looks at the last unit that would be kept. With count 3 and the units 'A', D83D, DE00, n
    // starts at 2 and drops to 1. A copy that fits whole is left alone, even if it ends in a lone
    // surrogate.
    if (n < src.size() && n > 0 && IsHighSurrogate(src[n - 1])) --n;
    std::copy_n(src.begin(), n, dst);
    dst[n] = 0;
    return n == src.size();
}

// Cuts by bytes, without regard to multi-byte characters, and keeps the last slot for the
// terminator.
bool StrCopyTruncate(char* dst, std::size_t count, std::string_view src) {
    if (dst == nullptr || count == 0) return false;
    const std::size_t n = std::min(src.size(), count - 1);
    std::copy_n(src.begin(), n, dst);
    dst[n] = 0;
    return n == src.size();
}

char16_t ToUpper(char16_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? static_cast<char16_t>(c - 0x20) : c;
    // Latin-1, Greek and basic Cyrillic keep their cases 0x20 apart. The exceptions are 0xF7, the
    // division sign, which would turn into the multiplication sign, and 0x3C2, the final sigma,
    // whose slot 0x20 below holds no letter.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) ||
        (c >= 0x430 && c <= 0x44F))
        return static_cast<char16_t>(c - 0x20);
    // The capital of this letter lies outside Latin-1, which is also why the even/odd range below
    // stops at 0x177.
    if (c == 0xFF) return 0x178;
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
    // Latin Extended-A pairs upper/lower as even/odd, with the run 0x139..0x148 and
    // 0x179..0x17E shifted by one.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return (c & 1) ? static_cast<char16_t>(c - 1) : c;
    // Capitals are odd here: 0x13A maps to 0x139. The values 0x138 and 0x149 lie between the
    // ranges and map to themselves.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return (c & 1) ? c : static_cast<char16_t>(c - 1);
    return c;
}

// Mirrors ToUpper range by range. A change to one must be made in the other, or CompareFolded,
// which uses only this one, will disagree with the upper-casing.
char16_t ToLower(char16_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c + 0x20) : c;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F))
        return static_cast<char16_t>(c + 0x20);
    if (c == 0x178) return 0xFF;
    if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return (c & 1) ? c : static_cast<char16_t>(c + 1);
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return (c & 1) ? static_cast<char16_t>(c + 1) : c;
    return c;
}

std::u16string ToUpper(std::u16string_view text) {
    std::u16string out(text);
    // Maps unit by unit, so the length never changes and surrogates pass through untouched.
    for (auto& c : out) c = ToUpper(c);
    return out;
}

int CompareNoCase(std::u16string_view a, std::u16string_view b) { return CompareFolded(a, b); }

int CompareNoCase(std::string_view a, std::string_view b) { return CompareFolded(a, b); }

// A string shorter than n still takes part with its full length: with n 3, "ab" sorts before
// "ABC", while "abcX" equals "ABCY".
int CompareNoCaseN(std::u16string_view a, std::u16string_view b, std::size_t n) {
    return CompareFolded(a.substr(0, std::min(n, a.size())), b.substr(0, std::min(n, b.size())));
}

INT wtoi(const char16_t* text) { return wtoi(FromPointer(text)); }
// Goes through the INT parser, so it saturates at the limits of INT.
LONG wtol(const char16_t* text) { return wtoi(FromPointer(text)); }
LONGLONG wtoi64(const char16_t* text) { return wtoi64(FromPointer(text)); }

INT wtoi(std::u16string_view text) {
    return static_cast<INT>(ParseInteger(text, std::numeric_limits<INT>::min(),
                                         std::numeric_limits<INT>::max()));
}

LONGLONG wtoi64(std::u16string_view text) {
    return ParseInteger(text, std::numeric_limits<LONGLONG>::min(),
                        std::numeric_limits<LONGLONG>::max());
}

INT atoi32(std::string_view text) {
    return static_cast<INT>(ParseInteger(text, std::numeric_limits<INT>::min(),
                                         std::numeric_limits<INT>::max()));
}

LONGLONG atoi64(std::string_view text) {
    return ParseInteger(text, std::numeric_limits<LONGLONG>::min(),
                        std::numeric_limits<LONGLONG>::max());
}

namespace {

// What _wtof reads: leading blanks skipped, then the characters that may belong to a number.
std::string NumberPrefix(std::u16string_view text) {
    // Only ASCII can belong to a number; anything else ends it.
    std::string ascii;
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    // The ASCII test has to come before the narrowing cast: U+0131 would otherwise be cut to 0x31
    // and pass as the digit '1'.
    for (; i < text.size() && text[i] < 0x80; ++i) {
        const char c = static_cast<char>(text[i]);
        // Filters by kind of character, not by position, so "1e5-3" passes whole and the parser
        // decides where the number ends. Letters other than e are refused, which keeps "nan",
        // "inf" and hexadecimal forms out.
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
            break;
        ascii += c;
    }
    return ascii;
}

}  // namespace

double wtof(std::u16string_view text) {
    return ParseDoubleC(NumberPrefix(text));
}

std::optional<double> LeadingFiniteNumber(std::u16string_view text) {
    std::size_t read = 0;
    const double value = ParseDoubleC(NumberPrefix(text), &read);
    // The count of characters read tells "abc" from a genuine "0", as the value alone could not.
    if (read == 0 || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace platform
