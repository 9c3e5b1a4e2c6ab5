/*
 * Formats a line on the stack, turns it into UTF-16, encodes that as UTF-8 and hands the bytes
 * over in one piece. Both print calls meet in PrintUnits, narrow text being widened first, and end
 * in Write. The sink and the mutex guarding it live in one shared state, so output from several
 * threads does not interleave within a line and a sink is not swapped in the middle of a call.
 */
#include "platform/rtx/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <mutex>
#include <utility>

#include "platform/core/format.h"
#include "platform/core/wstring.h"
#include "platform/sync/pi_mutex.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace platform::rtx {
namespace {

struct ConsoleState {
    detail::PiMutex mutex;
    ConsoleSink sink;
};

ConsoleState& State() {
    static ConsoleState* state = [] {
        auto* made = new ConsoleState;  // never destroyed: printing at exit works
#if defined(__SANITIZE_ADDRESS__)
        // Kept past the unloading of a library holding this code; its pointer goes then.
        __lsan_ignore_object(made);
#endif
        return made;
    }();
    return *state;
}

void Write(std::string_view text) {
    ConsoleState& state = State();
    // Held through the sink call or the whole write loop, so SetConsoleSink waits until the
    // current line is out.
    std::lock_guard lock(state.mutex);
    if (state.sink) {
        state.sink(text);
        return;
    }
    while (!text.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0) {
            // A signal before any byte went out is retried; another error drops the rest of the
            // line.
            if (errno == EINTR) continue;
            return;
        }
        // write may take part of the text, so the loop goes on from the first unsent byte.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// UTF-8 of one UTF-16 unit sequence position; returns bytes written (0 if no room).
std::size_t PutUtf8(char32_t c, char* out, std::size_t room) {
    // Each branch checks the room before storing anything, so a character is written whole or not
    // at all. U+20AC takes the three-byte branch and gives E2 82 AC.
    if (c < 0x80) {
        if (room < 1) return 0;
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        if (room < 2) return 0;
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        if (room < 3) return 0;
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    if (room < 4) return 0;
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// Up to four UTF-8 bytes per unit, kept on the stack.
constexpr std::size_t kUtf8Room = kMaxConsoleLine * 4;

int PrintUnits(const char16_t* text, std::size_t count) {
    char out[kUtf8Room];
    std::size_t used = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char32_t c = text[i];
        if (IsHighSurrogate(text[i]) && i + 1 < count && IsLowSurrogate(text[i + 1])) {
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step of i
            // consumes the low half.
            c = 0x10000 + ((static_cast<char32_t>(text[i]) - 0xD800) << 10) +
                (static_cast<char32_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
            // A surrogate without its partner has no valid UTF-8 form, so U+FFFD takes its place.
            c = 0xFFFD;
        }
        const std::size_t n = PutUtf8(c, out + used, sizeof(out) - used);
        if (n == 0) break;
        used += n;
    }
    Write(std::string_view(out, used));
    // Counts UTF-16 units, not UTF-8 bytes; a surrogate pair counts as two.
    return static_cast<int>(count);
}

}  // namespace

ConsoleSink SetConsoleSink(ConsoleSink sink) {
    ConsoleState& state = State();
    std::lock_guard lock(state.mutex);
    return std::exchange(state.sink, std::move(sink));
}

int RtPrintf(const char* format, ...) {
    char text[kMaxConsoleLine];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf_truncate(text, sizeof(text), format, args);
    va_end(args);
    // A negative result with text in the buffer still prints that text; with an empty buffer it is
    // reported as failure.
    if (n < 0 && text[0] == '\0') return -1;
    char16_t wide[kMaxConsoleLine];
    std::size_t count = 0;
    // Each narrow character yields one unit, so a wide buffer of the same length is enough.
    for (const char* p = text; *p != '\0'; ++p) wide[count++] = AnsiToWide(*p);
    return PrintUnits(wide, count);
}

int RtWprintf(const char16_t* format, ...) {
    char16_t text[kMaxConsoleLine];
    va_list args;
    va_start(args, format);
    const int n = vsnwprintf_truncate(text, kMaxConsoleLine, format, args);
    va_end(args);
    if (n < 0 && text[0] == u'\0') return -1;
    return PrintUnits(text, WcsLen(text));
}

}  // namespace platform::rtx
