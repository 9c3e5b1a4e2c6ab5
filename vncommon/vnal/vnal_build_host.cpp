// The engine library's build: messages go to the debugger output.

#include "platform/sync/debug_output.h"
#include "platform/sync/priority.h"
#include "vncommon/vnal/vnal_build.h"

namespace vnal::detail {

void Print(const char* text) { platform::DebugOutput(std::string_view(text)); }

void PrintW(const char16_t* text) { platform::DebugOutput(std::u16string_view(text)); }

bool SetWorkingThreadPriority(platform::Thread& thread, int priority) {
    return thread.SetPriority(priority);
}

}  // namespace vnal::detail
