// What the processor can run, read once; hot kernels pick their version from it at start.
#pragma once

namespace platform::cpu {

struct Features {
    bool avx2 = false;     // with FMA: the 256-bit integer and float kernels
    bool avx512 = false;   // F, BW and VL together: the 512-bit kernels
};

// Read once on first use; the answer never changes while the process runs.
const Features& Detected();

// Tests run each version against the portable one: they ask for the portable path here.
// Kernels read Active() when they choose, so a test sets this before it builds them.
void ForcePortable(bool portable);
Features Active();

}  // namespace platform::cpu
