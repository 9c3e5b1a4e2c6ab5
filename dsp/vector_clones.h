#pragma once
// A function built twice, for processors with eight-lane vectors and for every other one, the
// loader picking one at start. Built once under ThreadSanitizer: gcc instruments the picker,
// which the loader runs before the sanitizer's runtime is up.

#if defined(__SANITIZE_THREAD__)
#define DSP_AVX2_CLONES
#else
#define DSP_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif
