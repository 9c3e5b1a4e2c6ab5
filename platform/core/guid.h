/*
 * Defines the 16-byte GUID value with its comparison, hash and text conversions. Equality,
 * ordering and hashing all read the same raw bytes, so equal values hash alike and the type can
 * serve as a key in ordered and unordered containers.
 */
#pragma once
// GUID with the registry text form "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".

#include <compare>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/types.h"

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];

    friend bool operator==(const GUID& a, const GUID& b) {
        return std::memcmp(&a, &b, sizeof(GUID)) == 0;
    }
    // The order is that of the bytes in memory, not of the numbers: on a little-endian host Data1
    // = 0x100 sorts before Data1 = 1.
    friend std::strong_ordering operator<=>(const GUID& a, const GUID& b) {
        const int c = std::memcmp(&a, &b, sizeof(GUID));
        return c < 0 ? std::strong_ordering::less
                     : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
    }
};
// 4 + 2 + 2 + 8 bytes leave no room for padding. The memcmp comparisons and the hash rely on this,
// since padding bytes could differ between equal values.
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }

namespace platform {

// Accepts the braced form only, hex digits in either case; nothing before or after it.
std::optional<GUID> ParseGuid(std::string_view text);
std::optional<GUID> ParseGuid(std::u16string_view text);

// Upper-case braced form, 38 characters.
std::string FormatGuid(const GUID& guid);
std::u16string FormatGuidW(const GUID& guid);

}  // namespace platform

template <>
struct std::hash<GUID> {
    // Mixes the two 8-byte halves. Without the multiplication, a GUID with equal halves would
    // always give a ^ b = 0 and such values would all collide.
    std::size_t operator()(const GUID& g) const noexcept {
        std::uint64_t a, b;
        std::memcpy(&a, &g, 8);
        std::memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
        return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};
