#pragma once
// The process's debug output: what the system wrote for an attached debugger. By default it goes
// to standard error; tests and hosts install their own sink.
//
// Not for the real-time path: the sink may block on I/O.

#include <functional>
#include <string_view>

namespace platform {

using DebugOutputSink = std::function<void(std::string_view)>;

// Writes `text` as given (no newline is added), serialised with every other writer.
void DebugOutput(std::string_view text);
// UTF-16 text, handed to the sink as UTF-8.
void DebugOutput(std::u16string_view text);

// Installs `sink` (an empty one restores standard error) and returns the previous sink, empty if
// it was the default. Once this returns, the previous sink is neither running nor called again.
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);

}  // namespace platform
