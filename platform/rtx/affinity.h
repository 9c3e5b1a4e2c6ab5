#pragma once
// Processor affinity as the real-time code asks for it: the process's mask, the machine's, and
// pinning a thread to one processor. Masks cover processors 0..63.

#include "platform/core/types.h"
#include "platform/sync/thread_ref.h"

namespace platform::rtx {

// The processors the machine has online.
DWORD_PTR SystemAffinityMask();

// The process's mask and the machine's; either pointer may be null. False with
// ERROR_INVALID_PARAMETER when both are.
bool RtGetProcessAffinityMask(DWORD_PTR* processMask, DWORD_PTR* systemMask);

// Pins the thread to `processor`. False with ERROR_INVALID_PARAMETER for a processor the
// process may not use, ERROR_INVALID_HANDLE for a thread that has ended.
bool PinThreadToProcessor(const ThreadRef& thread, unsigned processor);

}  // namespace platform::rtx
