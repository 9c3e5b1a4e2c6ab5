#pragma once
// printf-style formatting with the meaning the system's text was written for:
//  - in a wide format %s and %c take wide text, %S and %C narrow; in a narrow format the reverse;
//    %hs/%hc always narrow, %ls/%lc/%ws/%wc always wide;
//  - %ld and %lu are 32-bit, %lld, %I64d and %I64u 64-bit, %Id pointer-sized, %hd 16-bit;
//  - %p prints the address as 16 upper-case hex digits; %n is refused.
// Output never overruns the destination, and no allocation happens on the bounded paths so
// that real-time threads may format.

#include <cstdarg>
#include <cstddef>
#include <string>

namespace platform {

// swprintf_s meaning: the whole text and its terminator must fit in count units; otherwise
// dst becomes empty and the result is -1. An invalid format also gives -1 and an empty dst.
// Returns the number of units written, without the terminator.
int vswprintf_s(char16_t* dst, std::size_t count, const char16_t* format, va_list args);
int swprintf_s(char16_t* dst, std::size_t count, const char16_t* format, ...);
int vsprintf_s(char* dst, std::size_t count, const char* format, va_list args);
int sprintf_s(char* dst, std::size_t count, const char* format, ...);

template <std::size_t N>
int swprintf_s(char16_t (&dst)[N], const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vswprintf_s(dst, N, format, args);
    va_end(args);
    return n;
}
template <std::size_t N>
int sprintf_s(char (&dst)[N], const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vsprintf_s(dst, N, format, args);
    va_end(args);
    return n;
}

// _TRUNCATE meaning: as much as fits (never a split surrogate pair), always terminated; -1
// when the text was cut or the format is invalid.
int vsnwprintf_truncate(char16_t* dst, std::size_t count, const char16_t* format, va_list args);
int snwprintf_truncate(char16_t* dst, std::size_t count, const char16_t* format, ...);
int vsnprintf_truncate(char* dst, std::size_t count, const char* format, va_list args);
int snprintf_truncate(char* dst, std::size_t count, const char* format, ...);

// Unbounded forms for ordinary code; an invalid format gives an empty string.
std::u16string FormatW(const char16_t* format, ...);
std::u16string VFormatW(const char16_t* format, va_list args);
std::string Format(const char* format, ...);
std::string VFormat(const char* format, va_list args);

}  // namespace platform
