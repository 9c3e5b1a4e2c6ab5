#pragma once
// The reference media: float samples whose 16-bit counts (the sample times 32768) run up from
// the position of the first. Both directions of streaming check it when the settings ask.

#include "platform/core/types.h"

namespace tarn::studio {

// True when every sample is in step; else logs the first one out of step, as
// "<who>: Audio is not as expected (reference media). ..." with both counts, and answers false.
bool CheckReferenceRamp(const char* who, const float* samples, ULONG length, LONGLONG start);

}  // namespace tarn::studio
