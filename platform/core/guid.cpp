/*
 * Turns the 38-character braced GUID text into a value and back. One template does the parsing for
 * narrow and UTF-16 text, so both overloads accept the same form, and it answers nullopt at the
 * first character that breaks it. Formatting is written once for narrow text, and the wide form
 * widens that result.
 */
#include "platform/core/guid.h"

namespace platform {
namespace {

int HexValue(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

template <typename Char>
std::optional<GUID> Parse(std::basic_string_view<Char> s) {
    // {8-4-4-4-12}
    if (s.size() != 38 || s.front() != '{' || s.back() != '}') return std::nullopt;
    BYTE bytes[16];
    int n = 0;
    // The length check above keeps s[i + 1] in range. Each group has an even number of digits, so
    // a pair never straddles a dash, and 36 inner characters less 4 dashes fill the 16 bytes
    // exactly.
    for (std::size_t i = 1; i < 37;) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (s[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // A narrow character above 0x7F may be negative; the cast turns it into a huge value that
        // HexValue refuses.
        const int hi = HexValue(static_cast<char32_t>(s[i]));
        const int lo = HexValue(static_cast<char32_t>(s[i + 1]));
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[n++] = static_cast<BYTE>(hi << 4 | lo);
        i += 2;
    }
    GUID g{};
    // The first three fields are numbers written most significant digit first, so they are built
    // by shifting and do not depend on the host's byte order: bytes 01 23 45 67 give 0x01234567.
    // The last eight bytes are copied in text order.
    g.Data1 = static_cast<DWORD>(bytes[0]) << 24 | static_cast<DWORD>(bytes[1]) << 16 |
              static_cast<DWORD>(bytes[2]) << 8 | bytes[3];
    g.Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
    g.Data3 = static_cast<WORD>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
    return g;
}

}  // namespace

std::optional<GUID> ParseGuid(std::string_view text) { return Parse(text); }
std::optional<GUID> ParseGuid(std::u16string_view text) { return Parse(text); }

std::string FormatGuid(const GUID& g) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(38);
    auto put = [&](unsigned value, int digits) {
        // Emits the highest nibble first and keeps leading zeros: 0x1A with 4 digits starts at
        // shift 12 and gives "001A".
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
    };
    out += '{';
    put(g.Data1, 8);
    out += '-';
    put(g.Data2, 4);
    out += '-';
    put(g.Data3, 4);
    out += '-';
    put(g.Data4[0], 2);
    put(g.Data4[1], 2);
    out += '-';
    for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
    out += '}';
    return out;
}

std::u16string FormatGuidW(const GUID& guid) {
    const std::string narrow = FormatGuid(guid);
    // The text holds ASCII only, so widening it unit by unit is exact.
    return std::u16string(narrow.begin(), narrow.end());
}

}  // namespace platform
