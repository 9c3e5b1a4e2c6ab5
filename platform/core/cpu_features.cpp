/*
 * Probes the processor once and caches the answer; a process-wide switch makes Active report no
 * features instead.
 */
#include "platform/core/cpu_features.h"

#include <atomic>

namespace platform::cpu {

namespace {
std::atomic<bool> g_portable{false};

Features Read() {
    Features f;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    f.avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    // avx512 implies avx2 here, so a kernel choice can test the wider set first.
    f.avx512 = f.avx2 && __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
#endif
    return f;
}
}  // namespace

const Features& Detected() {
    static const Features features = Read();
    return features;
}

// Affects later calls of Active only; Detected keeps the real answer.
void ForcePortable(bool portable) { g_portable.store(portable, std::memory_order_relaxed); }

Features Active() {
    if (g_portable.load(std::memory_order_relaxed)) return Features{};
    return Detected();
}

}  // namespace platform::cpu
