/*
 * Formats printf-style text into fixed buffers or new strings, for char and char16_t alike.
 * FormatInto walks the format, gathers each conversion into a Conversion and writes to a Sink,
 * which stores what fits and counts everything. Text, characters and pointers go to the Sink
 * directly, while integers and floats are first printed by snprintf from a rebuilt narrow format.
 * Bounded makes one pass over the caller's buffer; Unbounded makes a second pass when its stack
 * buffer was too small. Reading a va_list uses it up, so both work on copies.
 */
#include "platform/core/format.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <vector>

#include "platform/core/c_locale.h"
#include "platform/core/wstring.h"

namespace platform {
namespace {

// Bounds that keep every number inside the local buffer (a double in %f is at most 309
// integer digits); wider requests are clamped rather than overrunning it.
constexpr int kMaxWidth = 1000;
// Limits numbers only; for text the precision is a count of source units and may be larger.
constexpr int kMaxPrecision = 400;
// The longest %f of a double takes a sign, 309 digits, a point and 400 decimals, 711 characters in
// all, and padding stretches a field to at most 1000.
constexpr std::size_t kNumberBuffer = 1500;

// Collects output without storing past cap. len is what was stored and total is what the full text
// needs: after "abcdef" with cap 3, len is 3, total is 6 and Overflowed is true. It writes no
// terminator; Bounded adds one.
template <typename Char>
struct Sink {
    Char* dst;
    std::size_t cap;  // units available before the terminator
    std::size_t len = 0;
    std::size_t total = 0;

    void Put(Char c) {
        if (len < cap) dst[len++] = c;
        ++total;
    }
    void Repeat(Char c, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) Put(c);
    }
    bool Overflowed() const { return total > cap; }
};

// Wide matters to characters and strings only; an integer with it is read as a plain int.
enum class Size { Default, Char8, Short, Long, LongLong, Pointer, LongDouble, Wide };

struct Conversion {
    bool left = false;
    bool zero = false;
    char flags[6] = {};
    int nflags = 0;
    int width = 0;
    int precision = -1;
    Size size = Size::Default;
};

// There are five distinct flags and repeats are dropped, so %---5d stores a single '-' and the
// list cannot outgrow its array.
void AddFlag(Conversion& s, char f) {
    if (s.nflags < 5 && std::find(s.flags, s.flags + s.nflags, f) == s.flags + s.nflags)
        s.flags[s.nflags++] = f;
}

// Builds "%<flags><width>.<precision><length><conv>" for the C library.
void BuildCFormat(const Conversion& s, const char* length, char conv, char* out, std::size_t outSize,
               bool withWidth) {
    // Flags "-0", width 8, precision 3, length "ll" and 'd' give %-08.3lld. With the clamped width
    // and precision the longest result is 17 characters, well inside the caller's 64.
    std::snprintf(out, outSize, "%%%.*s", s.nflags, s.flags);
    std::size_t n = std::char_traits<char>::length(out);
    // A width of 0 is left out, because a 0 in this place would read as a flag.
    if (withWidth && s.width > 0) n += std::snprintf(out + n, outSize - n, "%d", s.width);
    if (s.precision >= 0) n += std::snprintf(out + n, outSize - n, ".%d", s.precision);
    std::snprintf(out + n, outSize - n, "%s%c", length, conv);
}

template <typename Char>
void PutAscii(Sink<Char>& sink, const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) sink.Put(static_cast<Char>(static_cast<unsigned char>(text[i])));
}

// Called before and after the text with the same length; at most one of the two calls writes,
// depending on the '-' flag. With width 5, "ab" becomes "000ab" under the 0 flag and "ab" plus
// three spaces under '-'.
template <typename Char>
void PadAround(Sink<Char>& sink, const Conversion& s, std::size_t length, bool before) {
    if (s.width <= 0 || static_cast<std::size_t>(s.width) <= length) return;
    const std::size_t pad = static_cast<std::size_t>(s.width) - length;
    if (before && !s.left) sink.Repeat(s.zero ? Char('0') : Char(' '), pad);
    if (!before && s.left) sink.Repeat(Char(' '), pad);
}

// Narrow text into either sink; precision counts source units.
template <typename Char>
void PutNarrowText(Sink<Char>& sink, const Conversion& s, const char* text) {
    if (text == nullptr) text = "(null)";
    std::size_t n = 0;
    while (text[n] != 0 && (s.precision < 0 || n < static_cast<std::size_t>(s.precision))) ++n;
    PadAround(sink, s, n, true);
    for (std::size_t i = 0; i < n; ++i) {
        if constexpr (std::is_same_v<Char, char16_t>)
            sink.Put(AnsiToWide(text[i]));
        else
            sink.Put(text[i]);
    }
    PadAround(sink, s, n, false);
}

template <typename Char>
void PutWideText(Sink<Char>& sink, const Conversion& s, const char16_t* text) {
    if (text == nullptr) text = u"(null)";
    std::size_t n = 0;
    while (text[n] != 0 && (s.precision < 0 || n < static_cast<std::size_t>(s.precision))) ++n;
    if constexpr (std::is_same_v<Char, char16_t>) {
        PadAround(sink, s, n, true);
        for (std::size_t i = 0; i < n; ++i) sink.Put(text[i]);
        PadAround(sink, s, n, false);
    } else {
        // A surrogate pair narrows to one '?'.
        std::size_t out = 0;
        // Counts the output first, since the left padding must be known before any character is
        // written. The i + 1 < n test keeps a pair that the precision cuts in half from counting
        // as a pair. For 'a' and one surrogate pair n is 3 and out is 2, so %4S pads by 2.
        for (std::size_t i = 0; i < n; ++i, ++out)
            if (IsHighSurrogate(text[i]) && i + 1 < n && IsLowSurrogate(text[i + 1])) ++i;
        PadAround(sink, s, out, true);
        for (std::size_t i = 0; i < n; ++i) {
            // Has to skip by the same test as the count above, or the padding would not match the
            // text.
            if (IsHighSurrogate(text[i]) && i + 1 < n && IsLowSurrogate(text[i + 1])) ++i;
            sink.Put(WideToAnsi(text[i]));
        }
        PadAround(sink, s, out, false);
    }
}

template <typename Char>
void PutChar(Sink<Char>& sink, const Conversion& s, char16_t c, bool wide) {
    PadAround(sink, s, 1, true);
    if constexpr (std::is_same_v<Char, char16_t>)
        sink.Put(wide ? c : AnsiToWide(static_cast<char>(c)));
    else
        sink.Put(wide ? WideToAnsi(c) : static_cast<char>(c));
    PadAround(sink, s, 1, false);
}

// Returns false for a format the system would refuse (unknown or %n conversion, cut conversion).
template <typename Char>
bool FormatInto(Sink<Char>& sink, const Char* f, va_list args) {
    constexpr bool kWideFormat = std::is_same_v<Char, char16_t>;
    if (f == nullptr) return false;
    while (*f != 0) {
        if (*f != Char('%')) {
            sink.Put(*f++);
            continue;
        }
        ++f;
        if (*f == Char('%')) {
            sink.Put(*f++);
            continue;
        }
        Conversion s;
        // Flags may come in any order and repeat. A leading 0 is taken here, so %08d yields the
        // zero flag and then width 8.
        for (;; ++f) {
            if (*f == Char('-')) s.left = true, AddFlag(s, '-');
            else if (*f == Char('0')) s.zero = true, AddFlag(s, '0');
            else if (*f == Char('+')) AddFlag(s, '+');
            else if (*f == Char(' ')) AddFlag(s, ' ');
            else if (*f == Char('#')) AddFlag(s, '#');
            else break;
        }
        if (*f == Char('*')) {
            int w = va_arg(args, int);
            // A negative width argument means left-justify by its magnitude, so -12 gives '-' and
            // 12. INT32_MIN has no positive counterpart in int and becomes the maximum instead.
            if (w < 0) s.left = true, AddFlag(s, '-'), w = w == INT32_MIN ? kMaxWidth : -w;
            s.width = w;
            ++f;
        } else {
            while (*f >= Char('0') && *f <= Char('9')) {
                // Clamping after each digit keeps the product from overflowing int however many
                // digits there are: it never exceeds 1000 * 10 + 9.
                s.width = std::min(s.width * 10 + static_cast<int>(*f - Char('0')), kMaxWidth);
                ++f;
            }
        }
        if (*f == Char('.')) {
            ++f;
            s.precision = 0;
            if (*f == Char('*')) {
                const int p = va_arg(args, int);
                // A negative precision argument counts as none given, which is not the same as 0:
                // %.0s prints nothing.
                s.precision = p < 0 ? -1 : p;
                ++f;
            } else {
                while (*f >= Char('0') && *f <= Char('9')) {
                    s.precision =
                        std::min(s.precision * 10 + static_cast<int>(*f - Char('0')), 1 << 20);
                    ++f;
                }
            }
        }
        // Covers a width taken from an argument, which the digit loop did not clamp.
        s.width = std::min(s.width, kMaxWidth);
        if (s.left) s.zero = false;
        // For integers the size decides how many bytes va_arg takes, so it must match what the
        // caller passed. l is 32 bits here; 64-bit values are read with ll, I64, I, z, j or t.
        switch (*f) {
            case Char('h'):
                ++f;
                if (*f == Char('h')) s.size = Size::Char8, ++f;
                else s.size = Size::Short;
                break;
            case Char('l'):
                ++f;
                if (*f == Char('l')) s.size = Size::LongLong, ++f;
                else s.size = Size::Long;
                break;
            case Char('L'): s.size = Size::LongDouble, ++f; break;
            case Char('w'): s.size = Size::Wide, ++f; break;
            case Char('z'):
            case Char('j'):
            case Char('t'): s.size = Size::Pointer, ++f; break;
            case Char('I'):
                ++f;
                if (f[0] == Char('6') && f[1] == Char('4')) s.size = Size::LongLong, f += 2;
                else if (f[0] == Char('3') && f[1] == Char('2')) s.size = Size::Long, f += 2;
                else s.size = Size::Pointer;
                break;
            default: break;
        }
        const Char conv = *f;
        if (conv == 0) return false;
        ++f;
        char number[kNumberBuffer];
        char cformat[64];
        int written = -1;
        switch (conv) {
            case Char('d'):
            case Char('i'):
            case Char('u'):
            case Char('o'):
            case Char('x'):
            case Char('X'): {
                const bool isSigned = conv == Char('d') || conv == Char('i');
                if (s.precision > kMaxPrecision) s.precision = kMaxPrecision;
                long long sv = 0;
                unsigned long long uv = 0;
                switch (s.size) {
                    case Size::Char8:
                        // Small types arrive promoted to int and are cut back here: 300 with %hhd
                        // prints 44, and -1 with %hhx prints ff.
                        sv = static_cast<signed char>(va_arg(args, int));
                        uv = static_cast<unsigned char>(sv);
                        break;
                    case Size::Short:
                        sv = static_cast<short>(va_arg(args, int));
                        uv = static_cast<unsigned short>(sv);
                        break;
                    case Size::LongLong:
                    case Size::Pointer:
                    case Size::LongDouble:
                        uv = va_arg(args, unsigned long long);
                        sv = static_cast<long long>(uv);
                        break;
                    default:  // int, and 'l', which is 32 bits in the system's text
                        // Reading it as unsigned keeps -1 with %x at ffffffff instead of sixteen
                        // digits, and the cast below restores -1 for %d.
                        uv = va_arg(args, unsigned int);
                        sv = static_cast<int>(static_cast<unsigned int>(uv));
                        break;
                }
                // Every size has been widened to 64 bits by now, so one length prefix fits them
                // all.
                BuildCFormat(s, "ll", static_cast<char>(conv), cformat, sizeof cformat, true);
                written = isSigned ? std::snprintf(number, sizeof number, cformat, sv)
                                   : std::snprintf(number, sizeof number, cformat, uv);
                break;
            }
            case Char('f'):
            case Char('F'):
            case Char('e'):
            case Char('E'):
            case Char('g'):
            case Char('G'):
            case Char('a'):
            case Char('A'): {
                if (s.precision > kMaxPrecision) s.precision = kMaxPrecision;
                // The host may have made a comma locale current.
                const CNumericScope cNumbers;
                if (s.size == Size::LongDouble) {
                    const long double v = va_arg(args, long double);
                    BuildCFormat(s, "L", static_cast<char>(conv), cformat, sizeof cformat, true);
                    written = std::snprintf(number, sizeof number, cformat, v);
                } else {
                    const double v = va_arg(args, double);
                    BuildCFormat(s, "", static_cast<char>(conv), cformat, sizeof cformat, true);
                    written = std::snprintf(number, sizeof number, cformat, v);
                }
                break;
            }
            case Char('p'): {
                const auto v = reinterpret_cast<std::uintptr_t>(va_arg(args, void*));
                // Prints 16 upper-case digits with no 0x: 0x1234 becomes 0000000000001234.
                // Precision is ignored, and only the width and '-' shape the field, with spaces as
                // padding.
                written = std::snprintf(number, sizeof number, "%016llX",
                                        static_cast<unsigned long long>(v));
                Conversion padOnly = s;
                padOnly.zero = false;
                PadAround(sink, padOnly, static_cast<std::size_t>(written), true);
                PutAscii(sink, number, static_cast<std::size_t>(written));
                PadAround(sink, padOnly, static_cast<std::size_t>(written), false);
                continue;
            }
            case Char('c'):
            case Char('C'): {
                // The lower-case conversion follows the format's own character type and the
                // upper-case one means the other: %c is wide in a char16_t format and narrow in a
                // char format, and %C is the reverse. The prefixes h, l and w override this.
                bool wide = (conv == Char('c')) == kWideFormat;
                if (s.size == Size::Short) wide = false;
                if (s.size == Size::Long || s.size == Size::Wide) wide = true;
                PutChar(sink, s, static_cast<char16_t>(va_arg(args, int)), wide);
                continue;
            }
            case Char('s'):
            case Char('S'): {
                // Same rule as for characters, but here it also sets the pointer type, so a
                // mismatch with the caller would read text in the wrong unit size.
                bool wide = (conv == Char('s')) == kWideFormat;
                if (s.size == Size::Short) wide = false;
                if (s.size == Size::Long || s.size == Size::Wide) wide = true;
                if (wide)
                    PutWideText(sink, s, va_arg(args, const char16_t*));
                else
                    PutNarrowText(sink, s, va_arg(args, const char*));
                continue;
            }
            default:
                // %n would let a format write to memory; it and unknown conversions are refused.
                return false;
        }
        if (written < 0) return false;
        // snprintf returns the length it wanted to print, not the length it stored, so the copy is
        // bounded by the buffer.
        PutAscii(sink, number, std::min(static_cast<std::size_t>(written), sizeof number - 1));
    }
    return true;
}

// Returns the length without the terminator, or -1. Into a buffer of 4, "abcdef" leaves an empty
// string when truncate is false and "abc" when it is true, with -1 both times. A refused format
// empties the buffer in either mode.
template <typename Char>
int Bounded(Char* dst, std::size_t count, const Char* format, va_list args, bool truncate) {
    if (dst == nullptr || count == 0) return -1;
    Sink<Char> sink{dst, count - 1};
    va_list copy;
    va_copy(copy, args);
    const bool ok = FormatInto(sink, format, copy);
    va_end(copy);
    if (!ok || (sink.Overflowed() && !truncate)) {
        dst[0] = 0;
        return -1;
    }
    if constexpr (std::is_same_v<Char, char16_t>) {
        // A cut inside a surrogate pair would leave a lone high half at the end, so it is dropped.
        // total is untouched, so the result is still -1.
        if (sink.Overflowed() && sink.len > 0 && IsHighSurrogate(dst[sink.len - 1])) --sink.len;
    }
    dst[sink.len] = 0;
    return sink.Overflowed() ? -1 : static_cast<int>(sink.len);
}

// Results of up to 256 units need one pass. For a longer one, say 300 units, the first pass serves
// as the measurement and the second fills a string of exactly that length. A refused format gives
// an empty string, the same as an empty result.
template <typename Char>
std::basic_string<Char> Unbounded(const Char* format, va_list args) {
    Char local[256];
    // No unit is held back for a terminator, since the string is built from a length.
    Sink<Char> first{local, sizeof local / sizeof(Char)};
    va_list copy;
    va_copy(copy, args);
    const bool ok = FormatInto(first, format, copy);
    va_end(copy);
    if (!ok) return {};
    if (!first.Overflowed()) return std::basic_string<Char>(local, first.len);
    std::basic_string<Char> out(first.total, Char(0));
    Sink<Char> second{out.data(), out.size()};
    va_copy(copy, args);
    FormatInto(second, format, copy);
    va_end(copy);
    return out;
}

}  // namespace

int vswprintf_s(char16_t* dst, std::size_t count, const char16_t* format, va_list args) {
    return Bounded(dst, count, format, args, false);
}
int vsprintf_s(char* dst, std::size_t count, const char* format, va_list args) {
    return Bounded(dst, count, format, args, false);
}
int vsnwprintf_truncate(char16_t* dst, std::size_t count, const char16_t* format, va_list args) {
    return Bounded(dst, count, format, args, true);
}
int vsnprintf_truncate(char* dst, std::size_t count, const char* format, va_list args) {
    return Bounded(dst, count, format, args, true);
}

// The enclosing function's last named parameter must be called format, and call has to use args.
// The result is held in a local so that va_end runs before the return.
#define TARN_FORWARD_VARIADIC(call) \
    va_list args;                   \
    va_start(args, format);         \
    auto result = call;             \
    va_end(args);                   \
    return result

int swprintf_s(char16_t* dst, std::size_t count, const char16_t* format, ...) {
    TARN_FORWARD_VARIADIC(vswprintf_s(dst, count, format, args));
}
int sprintf_s(char* dst, std::size_t count, const char* format, ...) {
    TARN_FORWARD_VARIADIC(vsprintf_s(dst, count, format, args));
}
int snwprintf_truncate(char16_t* dst, std::size_t count, const char16_t* format, ...) {
    TARN_FORWARD_VARIADIC(vsnwprintf_truncate(dst, count, format, args));
}
int snprintf_truncate(char* dst, std::size_t count, const char* format, ...) {
    TARN_FORWARD_VARIADIC(vsnprintf_truncate(dst, count, format, args));
}
std::u16string VFormatW(const char16_t* format, va_list args) { return Unbounded(format, args); }
std::string VFormat(const char* format, va_list args) { return Unbounded(format, args); }
std::u16string FormatW(const char16_t* format, ...) {
    TARN_FORWARD_VARIADIC(VFormatW(format, args));
}
std::string Format(const char* format, ...) { TARN_FORWARD_VARIADIC(VFormat(format, args)); }

#undef TARN_FORWARD_VARIADIC

}  // namespace platform
