#pragma once
// Internal: what differs between the engine library's build of VNAL and the real-time
// process's build. Each build links exactly one implementation.

#include "platform/sync/thread.h"

namespace vnal::detail {

// Where every VNAL message goes.
void Print(const char* text);
void PrintW(const char16_t* text);

// Sets a working thread's priority: relative in the engine library, real-time in the
// real-time process.
bool SetWorkingThreadPriority(platform::Thread& thread, int priority);

}  // namespace vnal::detail
