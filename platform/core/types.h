/*
 * Lays down the integer types, small records and packing helpers that the rest of the platform
 * code builds on. The aliases rest on the fixed-width standard types, so their sizes do not change
 * with the host's own long. The helpers split and join words, bytes and colour channels by
 * shifting, which makes them independent of byte order, whereas the large-integer unions overlay
 * memory and do depend on it. The assertions at the end stop the build if a size differs.
 */
#pragma once
// Fixed-width types with the widths the system's records and shared layouts were written
// against: LONG and DWORD stay 32 bits on LP64, pointer-sized types follow the pointer.

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using UCHAR = std::uint8_t;
using CHAR = char;
using WORD = std::uint16_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using BOOL = std::int32_t;
using BOOLEAN = std::uint8_t;
using FLOAT = float;
using DOUBLE = double;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using DWORD64 = std::uint64_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using COLORREF = DWORD;

// Wide text is UTF-16 everywhere inside the system.
using WCHAR = char16_t;
using OLECHAR = char16_t;

// BOOL is a 32-bit integer, so a value such as 2 is true in a condition and yet not equal to TRUE.
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// LowPart comes first, so the halves match QuadPart on a little-endian host: 1 << 32 reads as
// LowPart 0 and HighPart 1. HighPart is signed because it carries the sign of the whole.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        // Unsigned here, so the top bit of QuadPart counts as magnitude.
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};

struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using RECT = tagRECT;

struct POINT {
    LONG x;
    LONG y;
};

struct SIZE {
    LONG cx;
    LONG cy;
};

// 100 ns intervals since 1 January 1601 (UTC), split in two halves.
struct FILETIME {
    // The 64-bit count is high << 32 | low; high 1 and low 2 make 4294967298. Two DWORDs need only
    // 4-byte alignment, so the address of this record may not suit a 64-bit integer.
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// Red goes into bits 0 to 7, green into 8 to 15 and blue into 16 to 23, leaving the top byte zero:
// pure red is 0x0000FF.
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
           (static_cast<COLORREF>(b) << 16);
}
// The narrowing cast drops the channels above the wanted byte, so no mask is needed.
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>(c >> 8); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>(c >> 16); }

constexpr WORD LOWORD(DWORD_PTR v) { return static_cast<WORD>(v & 0xFFFF); }
// Takes bits 16 to 31 even where the argument has 64 bits; the upper half is ignored.
constexpr WORD HIWORD(DWORD_PTR v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr BYTE LOBYTE(DWORD_PTR v) { return static_cast<BYTE>(v & 0xFF); }
constexpr BYTE HIBYTE(DWORD_PTR v) { return static_cast<BYTE>((v >> 8) & 0xFF); }
constexpr DWORD MAKELONG(WORD low, WORD high) {
    // The high word is widened to unsigned before the shift; as a promoted signed int, 0xDEAD <<
    // 16 would run into the sign bit.
    return static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16);
}
constexpr WORD MAKEWORD(BYTE low, BYTE high) {
    // Both bytes are promoted to int, and the largest result, 0xFFFF, still fits a WORD.
    return static_cast<WORD>(low | (high << 8));
}

static_assert(sizeof(BYTE) == 1 && sizeof(WORD) == 2 && sizeof(DWORD) == 4);
static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(BOOL) == 4 && sizeof(UINT) == 4);
static_assert(sizeof(LONGLONG) == 8 && sizeof(ULONGLONG) == 8);
// The alignment matters as well as the size: it decides where this member lands inside a larger
// record.
static_assert(sizeof(LARGE_INTEGER) == 8 && alignof(LARGE_INTEGER) == 8);
static_assert(sizeof(ULARGE_INTEGER) == 8);
// These two must be able to hold a pointer, so they are checked against its size, not a fixed
// number.
static_assert(sizeof(ULONG_PTR) == sizeof(void*) && sizeof(DWORD_PTR) == sizeof(void*));
static_assert(sizeof(COLORREF) == 4);
static_assert(sizeof(RECT) == 16 && sizeof(POINT) == 8 && sizeof(SIZE) == 8);
static_assert(sizeof(FILETIME) == 8);
static_assert(sizeof(WCHAR) == 2);
