// The real-time process's build: messages go through the installed print routine, else to the
// real-time console.

#include <atomic>
#include <cstdarg>

#include "platform/core/wstring.h"
#include "platform/rtx/clock.h"
#include "platform/rtx/console.h"
#include "platform/rtx/priority.h"
#include "vncommon/vnal/vnal_build.h"
#include "vncommon/vnal/vnal_print.h"
#include "vncommon/vnal/vnal_rtss.h"

namespace {
// Null means that messages go to the real-time console.
std::atomic<VNAL_PrintRoutine> g_printRoutine{nullptr};
}

// Returns the routine it replaces, so a caller can put it back later. The exchange pairs with the
// acquire loads below: whatever the installer wrote beforehand is visible to a thread that prints
// through the new routine.
VNAL_PrintRoutine VNAL_SetPrintRoutine(VNAL_PrintRoutine routine) {
    return g_printRoutine.exchange(routine, std::memory_order_acq_rel);
}

namespace vnal::detail {

void Print(const char* text) {
    // Loaded once into a local, so a change on another thread cannot make it null between the test
    // and the call.
    if (const VNAL_PrintRoutine routine = g_printRoutine.load(std::memory_order_acquire)) {
        // The text goes in as an argument, so a percent sign in it is printed, not taken as a
        // format.
        routine("%s", text);
    } else {
        platform::rtx::RtPrintf("%s", text);
    }
}

void PrintW(const char16_t* text) {
    // The routine takes narrow text; the console prints wide text itself.
    if (const VNAL_PrintRoutine routine = g_printRoutine.load(std::memory_order_acquire)) {
        // A UTF-16 unit needs at most 3 bytes in UTF-8 (a surrogate pair takes 4 for its two
        // units), plus the terminator; longer text is cut.
        char narrow[VNAL_PRINT_MAX * 3 + 1];
        platform::StrCopyTruncate(narrow, sizeof narrow, platform::Utf16ToUtf8(text));
        routine("%s", narrow);
    } else {
        platform::rtx::RtWprintf(u"%s", text);
    }
}

bool SetWorkingThreadPriority(platform::Thread& thread, int priority) {
    return platform::rtx::RtSetThreadPriority(thread.Ref(), priority);
}

}  // namespace vnal::detail

// Goes straight to the console, past any installed routine.
void VNAL_DebugPrintfRT(const char* format, ...) {
    char text[VNAL_PRINT_MAX];
    va_list args;
    va_start(args, format);
    const int n = VNAL_Format(text, sizeof text, format, args);
    va_end(args);
    if (n > 0) platform::rtx::RtPrintf("%s", text);
}

void VNAL_DebugPrintfRTW(const WCHAR* format, ...) {
    char16_t text[VNAL_PRINT_MAX];
    va_list args;
    va_start(args, format);
    // The limit counts characters here; sizeof would give twice as many.
    const int n = VNAL_FormatW(text, VNAL_PRINT_MAX, format, args);
    va_end(args);
    if (n > 0) platform::rtx::RtWprintf(u"%s", text);
}

ULONGLONG VNAL_GetClockTime() {
    LARGE_INTEGER time{};
    platform::rtx::RtGetClockTime(platform::rtx::CLOCK_FASTEST, &time);
    return static_cast<ULONGLONG>(time.QuadPart);
}
