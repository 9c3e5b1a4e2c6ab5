#pragma once
// The real-time console: formatted text on standard output, or on a sink that a test or host
// installs. Formats follow the system's meaning of the conversions (platform/core/format.h);
// narrow text is the system's code page and leaves as UTF-8. One call formats into a bounded
// buffer on the stack (longer text is cut) and does not allocate with the default output.

#include <functional>
#include <string_view>

namespace platform::rtx {

using ConsoleSink = std::function<void(std::string_view)>;

// Installs `sink` (an empty one restores standard output) and returns the previous one.
ConsoleSink SetConsoleSink(ConsoleSink sink);

inline constexpr std::size_t kMaxConsoleLine = 1024;

// The number of characters printed, or -1 for an invalid format.
int RtPrintf(const char* format, ...);
int RtWprintf(const char16_t* format, ...);

}  // namespace platform::rtx
