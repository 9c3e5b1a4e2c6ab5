#pragma once
// Processor affinity. Masks cover processors 0..63, one bit each, as the system's masks do;
// processors beyond 63 cannot be named and are left out of the masks returned.

#include <optional>
#include <vector>

#include "platform/core/types.h"
#include "platform/sync/thread_ref.h"

namespace platform {

// Pins the thread to the processors in `mask` and returns its previous mask. Nothing, with
// ERROR_INVALID_PARAMETER for an empty or unusable mask, or ERROR_INVALID_HANDLE for a thread
// that has ended.
std::optional<DWORD_PTR> SetThreadAffinityMask(const ThreadRef& thread, DWORD_PTR mask);
std::optional<DWORD_PTR> GetThreadAffinityMask(const ThreadRef& thread);

// The processors the process may run on: the affinity of its main thread, so that pinning some
// other thread does not shrink it.
std::optional<DWORD_PTR> GetProcessAffinityMask();

// The processors the process may use, by number in ascending order, read from the process's
// affinity (all of them, beyond 63 too); empty when it cannot be read.
std::vector<unsigned> UsableProcessors();

// How many processors the process may use, counted in the process's affinity (all of them,
// beyond 63 too). At least 1. Every core count of the system comes from here.
DWORD UsableProcessorCount();

// Pins the calling thread to one processor by its number, beyond 63 too. False when the system
// refuses.
bool PinCurrentThreadToProcessor(unsigned processor);

// The processor the calling thread runs on at this moment (0 when it cannot be told).
DWORD GetCurrentProcessorNumber();

}  // namespace platform
