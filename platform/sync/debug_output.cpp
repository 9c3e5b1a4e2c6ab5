#include "platform/sync/debug_output.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/core/wstring.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace platform {
namespace {

struct SinkState {
    // Recursive so that a sink that itself writes debug output does not deadlock.
    std::recursive_mutex mutex;
    DebugOutputSink sink;
};

// Never destroyed: debug output must keep working from exit handlers and thread-exit paths.
SinkState& State() {
    static SinkState* state = [] {
        auto* made = new SinkState;
#if defined(__SANITIZE_ADDRESS__)
        // Kept past the unloading of a library holding this code; its pointer goes then.
        __lsan_ignore_object(made);
#endif
        return made;
    }();
    return *state;
}

void WriteToStandardError(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void DebugOutput(std::string_view text) {
    SinkState& state = State();
    std::lock_guard lock(state.mutex);
    if (state.sink) {
        state.sink(text);
    } else {
        WriteToStandardError(text);
    }
}

void DebugOutput(std::u16string_view text) { DebugOutput(Utf16ToUtf8(text)); }

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) {
    SinkState& state = State();
    std::lock_guard lock(state.mutex);
    return std::exchange(state.sink, std::move(sink));
}

}  // namespace platform
