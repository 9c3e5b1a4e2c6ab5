#pragma once
// UTF-16 text helpers: conversions, length and copy, case-insensitive compare and the
// integer parsing rules of the C runtime's _wtoi family.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/types.h"

namespace platform {

// The narrow code page of the system's text is Windows-1252; UTF-8 is what leaves the process.
enum class CodePage : UINT { Ansi = 1252, Utf8 = 65001 };

constexpr bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// One character of the narrow code page and back; unmappable characters become '?'.
char16_t AnsiToWide(char c);
char WideToAnsi(char16_t c);

// Ill-formed input (lone surrogates, bad UTF-8) becomes U+FFFD; nothing is dropped silently.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// Characters the code page cannot hold become '?'.
std::string WideToNarrow(std::u16string_view text, CodePage cp = CodePage::Ansi);
std::u16string NarrowToWide(std::string_view text, CodePage cp = CodePage::Ansi);

// Length of a NUL-terminated UTF-16 string; 0 for null.
std::size_t WcsLen(const char16_t* text);
// Length bounded by max (the terminator need not lie within max).
std::size_t WcsNLen(const char16_t* text, std::size_t max);

// wcscpy_s meaning: copies with the terminator when it fits in count units and answers true;
// otherwise leaves dst empty (when count > 0) and answers false.
bool WcsCopy(char16_t* dst, std::size_t count, std::u16string_view src);
// Truncating copy: as much as fits, always terminated, never splitting a surrogate pair;
// answers false when truncated.
bool WcsCopyTruncate(char16_t* dst, std::size_t count, std::u16string_view src);
bool StrCopyTruncate(char* dst, std::size_t count, std::string_view src);

char16_t ToUpper(char16_t c);
char16_t ToLower(char16_t c);
std::u16string ToUpper(std::u16string_view text);

// Case-insensitive ordering: negative, zero or positive.
int CompareNoCase(std::u16string_view a, std::u16string_view b);
int CompareNoCase(std::string_view a, std::string_view b);
// Compares at most n units of each.
int CompareNoCaseN(std::u16string_view a, std::u16string_view b, std::size_t n);
inline bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    return CompareNoCase(a, b) == 0;
}
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
    return CompareNoCase(a, b) == 0;
}

// _wtoi family: skip leading blanks, optional sign, decimal digits up to the first non-digit;
// no digits gives 0; out-of-range values saturate at the type's limits. Null gives 0.
INT wtoi(const char16_t* text);
LONG wtol(const char16_t* text);
LONGLONG wtoi64(const char16_t* text);
INT wtoi(std::u16string_view text);
LONGLONG wtoi64(std::u16string_view text);
INT atoi32(std::string_view text);
LONGLONG atoi64(std::string_view text);
// _wtof: leading blanks, then the longest prefix that reads as a decimal floating number.
double wtof(std::u16string_view text);
// The same prefix when there is one and it is finite ("1,5" gives 1); nothing for "abc", "nan"
// or a number too large for a double.
std::optional<double> LeadingFiniteNumber(std::u16string_view text);

// u"" literals and std::u16string are the system's wide strings.
inline std::u16string W(std::string_view ascii) { return NarrowToWide(ascii, CodePage::Utf8); }

}  // namespace platform
