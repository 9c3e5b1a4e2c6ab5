/*
 * Decides whether UTF-16 text can serve as an XML name, as character data or as blank space. Names
 * and text are decoded one code point at a time, and the decoder's error value lies outside every
 * accepted range, so a broken surrogate fails the same test as a forbidden character.
 */
#include "platform/xml/chars.h"

#include "platform/core/wstring.h"

namespace platform::xml {
namespace {

bool IsNameStart(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
    return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Decodes the code point at i and advances i; a lone surrogate gives 0xFFFFFFFF.
char32_t NextCodePoint(std::u16string_view s, std::size_t& i) {
    // The caller must make sure that i is within the text.
    const char16_t c = s[i++];
    if (IsHighSurrogate(c)) {
        if (i < s.size() && IsLowSurrogate(s[i])) {
            const char16_t low = s[i++];
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (low - 0xDC00);
        }
        return 0xFFFFFFFF;
    }
    if (IsLowSurrogate(c)) return 0xFFFFFFFF;
    return c;
}

}  // namespace

bool IsXmlName(std::u16string_view name) {
    if (name.empty()) return false;
    std::size_t i = 0;
    // The first character has the narrower set: "a1" is a name, "1a" is not.
    if (!IsNameStart(NextCodePoint(name, i))) return false;
    while (i < name.size()) {
        if (!IsNameChar(NextCodePoint(name, i))) return false;
    }
    return true;
}

bool IsXmlText(std::u16string_view text) {
    // Empty text passes, as the loop never runs.
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = NextCodePoint(text, i);
        const bool ok = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                        (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
        if (!ok) return false;
    }
    return true;
}

bool IsXmlBlank(std::u16string_view text) {
    for (const char16_t c : text) {
        // All four are single units outside the surrogate range, so no decoding is needed.
        if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r') return false;
    }
    return true;
}

}  // namespace platform::xml
