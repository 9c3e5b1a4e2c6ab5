/*
 * Gathers printed messages and console text in two strings that the whole process shares under one
 * lock, so two captures alive at once would mix their text.
 */
#include <mutex>
#include <string>

#include "vncommon/vnal/tests/vnal_test_support.h"

namespace vnal_test {
namespace {
std::mutex g_mutex;
std::string g_messages;
std::string g_console;
}  // namespace

void PrintCapture::AddMessage(std::string_view text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_messages += text;
}

std::string PrintCapture::Messages() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_messages;
}

std::string PrintCapture::Console() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_console;
}

void PrintCapture::Clear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_messages.clear();
    g_console.clear();
}

// Two sources define this pair, one for each print path, so a test program must link exactly one
// of them.
void InstallCaptureSinks();
void RemoveCaptureSinks();

PrintCapture::PrintCapture() {
    // Emptied before the sinks go in, so text from an earlier capture does not show up.
    Clear();
    previousConsole_ = platform::rtx::SetConsoleSink([](std::string_view text) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_console += text;
    });
    InstallCaptureSinks();
}

PrintCapture::~PrintCapture() {
    RemoveCaptureSinks();
    platform::rtx::SetConsoleSink(std::move(previousConsole_));
}

}  // namespace vnal_test
