#pragma once
// VNAL's debug printing. In the engine library text goes to the debugger output; in the
// real-time process it goes through the print routine that the process installs (see
// vnal_rtss.h), or to the real-time console while none is installed.

#include <cstdarg>
#include <cstddef>

#include "platform/core/types.h"

inline constexpr std::size_t VNAL_PRINT_MAX = 256;

// printf-style, with the system's meaning of the conversions (64-bit integers with %I64d or
// %lld); a null string prints "<NULL>". Always terminated, cut to fit; the length written, or
// -1 for an invalid format (dst then empty).
int VNAL_Format(char* dst, std::size_t count, const char* format, va_list args);
int VNAL_FormatW(char16_t* dst, std::size_t count, const char16_t* format, va_list args);

// Formats at most 256 characters and prints them.
void VNAL_DebugPrintf(const char* format, ...);
void VNAL_DebugPrintfW(const WCHAR* format, ...);

// "Assert in %s line %i\n".
void VNAL_PrintAssert(const char* source, int line);
