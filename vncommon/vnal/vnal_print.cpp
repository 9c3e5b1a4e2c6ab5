/*
 * Formats printf-style text, narrow or UTF-16, and hands it to the print functions in
 * vnal::detail. The two public formatters copy the argument list and run one shared template,
 * which copies literal text itself and cuts the format into single conversions. Each conversion
 * goes with its argument through FormatOne to the platform's formatter, and the pieces are joined
 * in the caller's buffer. The debug printers do this in a stack buffer and print only a positive
 * length, so an invalid format prints nothing.
 */
#include "vncommon/vnal/vnal_print.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/core/format.h"
#include "platform/core/wstring.h"
#include "vncommon/vnal/vnal_build.h"

namespace {

// The two overloads let the template make one call for both character types; the type of `dst`
// picks the formatter.
int FormatOne(char* dst, std::size_t count, const char* cformat, ...) {
    va_list args;
    va_start(args, cformat);
    const int n = platform::vsnprintf_truncate(dst, count, cformat, args);
    va_end(args);
    return n;
}

int FormatOne(char16_t* dst, std::size_t count, const char16_t* cformat, ...) {
    va_list args;
    va_start(args, cformat);
    const int n = platform::vsnwprintf_truncate(dst, count, cformat, args);
    va_end(args);
    return n;
}

std::size_t Length(const char* text) { return std::strlen(text); }
std::size_t Length(const char16_t* text) { return std::char_traits<char16_t>::length(text); }

bool IsIn(int c, std::string_view set) { return c != 0 && set.find(static_cast<char>(c)) != set.npos; }

// Walks the format one conversion at a time so that each argument is fetched with its own
// type and a null string can be told apart; the conversions themselves are the platform's.
template <class Ch>
int FormatImpl(Ch* dst, std::size_t count, const Ch* format, va_list args) {
    if (dst == nullptr || count == 0) return -1;
    // Terminated before anything can fail, so a null format also leaves an empty string.
    dst[0] = 0;
    if (format == nullptr) return -1;
    std::size_t out = 0;
    bool cut = false;
    // One unit stays reserved for the terminator: with a count of 256 the buffer is full at 255.
    auto full = [&] { return out + 1 >= count; };
    // Appends one conversion at `out`. On false, `cut` or full() tells the caller that space ran
    // out; with neither, the conversion was invalid.
    auto emit = [&](const Ch* cformat, auto... value) -> bool {
        if (full()) return false;
        const std::size_t room = count - out - 1;
        const int n = FormatOne(dst + out, count - out, cformat, value...);
        if (n < 0) {
            // Cut (keep what fitted) or an invalid conversion, which keeps nothing. A cut may
            // leave one unit unused rather than split a surrogate pair.
            const std::size_t kept = Length(dst + out);
            out += kept;
            // An empty result normally means an invalid conversion. The exception is UTF-16 with
            // room for one unit, where a surrogate pair cannot fit, so that counts as cut.
            cut = kept > 0 || (sizeof(Ch) == sizeof(char16_t) && room == 1);
            return false;
        }
        out += static_cast<std::size_t>(n);
        return true;
    };

    const Ch* p = format;
    while (*p) {
        if (*p != '%') {
            if (full()) {
                cut = true;
                break;
            }
            dst[out++] = *p++;
            dst[out] = 0;
            continue;
        }
        // Collect one conversion into `cformat`, keeping two units spare: the terminator, and
        // one for rewriting a null string's conversion below.
        Ch cformat[32];
        std::size_t s = 0;
        bool tooLong = false;
        auto put = [&](Ch c) {
            // At most 30 units are stored. In the worst case the null-string rewrite below starts
            // at index 29 and puts its terminator at 31, the last one.
            if (s + 2 < sizeof cformat / sizeof cformat[0]) {
                cformat[s++] = c;
            } else {
                tooLong = true;
            }
        };
        put(*p++);
        // "%%" takes no argument, so it is finished here, before anything is fetched.
        if (*p == '%') {
            ++p;
            if (full()) {
                cut = true;
                break;
            }
            dst[out++] = '%';
            dst[out] = 0;
            continue;
        }
        while (IsIn(*p, "-+ #0'")) put(*p++);
        int stars[2] = {0, 0};
        int starCount = 0;
        if (*p == '*') {
            // Width, precision and value must be fetched in the order they were passed. The '*'
            // stays in `cformat`, and the number is passed on with the value.
            stars[starCount++] = va_arg(args, int);
            put(*p++);
        } else {
            while (*p >= '0' && *p <= '9') put(*p++);
        }
        if (*p == '.') {
            put(*p++);
            if (*p == '*') {
                stars[starCount++] = va_arg(args, int);
                put(*p++);
            } else {
                while (*p >= '0' && *p <= '9') put(*p++);
            }
        }
        // Length modifiers, in the system's meaning.
        enum class Size { Default, Short, Char, Long32, Long64, Pointer, LongDouble, Wide, Narrow };
        Size size = Size::Default;
        // Longer modifiers are tested before their prefixes. If a lone 'I' came first, "%I64d"
        // would be read as pointer-sized with '6' as its conversion, and the whole format would be
        // rejected. The same holds for "hh" and "ll".
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            size = Size::Long64;
            put(*p++), put(*p++), put(*p++);
        } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
            size = Size::Long32;
            put(*p++), put(*p++), put(*p++);
        } else if (*p == 'I') {
            size = Size::Pointer;
            put(*p++);
        } else if (p[0] == 'h' && p[1] == 'h') {
            size = Size::Char;
            put(*p++), put(*p++);
        } else if (*p == 'h') {
            size = Size::Short;
            put(*p++);
        } else if (p[0] == 'l' && p[1] == 'l') {
            size = Size::Long64;
            put(*p++), put(*p++);
        } else if (*p == 'l') {
            // 'l' means 32 bits, as on Windows, so "%ld" fetches an int below.
            size = Size::Long32;
            put(*p++);
        } else if (*p == 'w') {
            size = Size::Wide;
            put(*p++);
        } else if (*p == 'L') {
            size = Size::LongDouble;
            put(*p++);
        } else if (*p == 'z' || *p == 'j' || *p == 't') {
            size = Size::Pointer;
            put(*p++);
        }
        const Ch conversion = *p;
        // The format ended inside a conversion, as in "abc%5"; the text written so far is dropped
        // too.
        if (conversion == 0) return dst[0] = 0, -1;
        put(*p++);
        // Cut short, it would be some other conversion.
        if (tooLong) return dst[0] = 0, -1;
        cformat[s] = 0;

        auto withStars = [&](auto value) -> bool {
            if (starCount == 2) return emit(cformat, stars[0], stars[1], value);
            if (starCount == 1) return emit(cformat, stars[0], value);
            return emit(cformat, value);
        };

        bool ok = true;
        switch (conversion) {
            case 'd':
            case 'i':
            case 'u':
            case 'o':
            case 'x':
            case 'X':
                // Signed types serve the unsigned conversions as well: the bits are the same, and
                // the letter in `cformat` decides how they are read. The char and short sizes fall
                // to the int branch because such arguments are promoted to int.
                if (size == Size::Long64) {
                    ok = withStars(va_arg(args, long long));
                } else if (size == Size::Pointer) {
                    ok = withStars(va_arg(args, std::intptr_t));
                } else {
                    ok = withStars(va_arg(args, int));
                }
                break;
            case 'c':
            case 'C':
                ok = withStars(va_arg(args, int));
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                if (size == Size::LongDouble) {
                    ok = withStars(va_arg(args, long double));
                } else {
                    // A float arrives here as a double, by the default promotions.
                    ok = withStars(va_arg(args, double));
                }
                break;
            case 'p':
                ok = withStars(va_arg(args, void*));
                break;
            case 's':
            case 'S': {
                // Fetched untyped: whether the text is narrow or wide follows from the letter, the
                // modifier and the kind of format, all still in `cformat`.
                const void* text = va_arg(args, const void*);
                if (text != nullptr) {
                    ok = withStars(text);
                } else {
                    // Same flags and width, narrow "<NULL>" in either kind of format.
                    cformat[s - 1] = 's';
                    // Steps back over the length modifier and writes "hs" in its place: "%-10ls"
                    // becomes "%-10hs". A precision stays in force, so "%.3s" prints "<NU".
                    std::size_t keep = s - 1;
                    while (keep > 1 && IsIn(cformat[keep - 1], "hlwI")) --keep;
                    cformat[keep] = 'h';
                    cformat[keep + 1] = 's';
                    cformat[keep + 2] = 0;
                    ok = withStars("<NULL>");
                }
                break;
            }
            default:
                // %n and unknown conversions.
                dst[0] = 0;
                // Without knowing the argument's type, no later argument could be fetched
                // correctly, so the whole call fails.
                return -1;
        }
        if (!ok) {
            // emit returns false without setting `cut` when the buffer was full before it began,
            // so full() is asked too. `cut` is then set for the surrogate check after the loop.
            if (cut || full()) {
                cut = true;
                break;
            }
            dst[0] = 0;
            return -1;
        }
    }
    if constexpr (sizeof(Ch) == sizeof(char16_t)) {
        // A pair the cut fell inside goes whole.
        if (cut && out > 0 && platform::IsHighSurrogate(dst[out - 1])) --out;
    }
    dst[out] = 0;
    return static_cast<int>(out);
}

}  // namespace

int VNAL_Format(char* dst, std::size_t count, const char* format, va_list args) {
    va_list copy;
    // Where va_list is an array type, the callee would advance the caller's own list; the copy
    // leaves that list unread.
    va_copy(copy, args);
    const int n = FormatImpl(dst, count, format, copy);
    va_end(copy);
    return n;
}

int VNAL_FormatW(char16_t* dst, std::size_t count, const char16_t* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = FormatImpl(dst, count, format, copy);
    va_end(copy);
    return n;
}

void VNAL_DebugPrintf(const char* format, ...) {
    char text[VNAL_PRINT_MAX];
    va_list args;
    va_start(args, format);
    const int n = VNAL_Format(text, sizeof text, format, args);
    va_end(args);
    if (n > 0) vnal::detail::Print(text);
}

void VNAL_DebugPrintfW(const WCHAR* format, ...) {
    char16_t text[VNAL_PRINT_MAX];
    va_list args;
    va_start(args, format);
    // The count is in characters; sizeof would give twice as many here, unlike in the narrow
    // version.
    const int n = VNAL_FormatW(text, VNAL_PRINT_MAX, format, args);
    va_end(args);
    if (n > 0) vnal::detail::PrintW(text);
}

void VNAL_PrintAssert(const char* source, int line) {
    VNAL_DebugPrintf("Assert in %s line %i\n", source, line);
}
