#pragma once
// The idle threads of the DSP-card platform: one per processor the process may run on, each
// pinned to its processor at the idle scheduling policy, spinning so that the processor never
// sleeps. Process-wide: the managers of a process share one set and count their uses of it;
// the first use starts the set (when the installation asks for it), the last one stops it.

#include <functional>
#include <vector>

#include "platform/core/types.h"

namespace tarn::com {

struct IdleThreadInfo {
    int cpu = -1;
    // The kernel's id of the thread (0 until it has run).
    long tid = 0;
};

class CIdleThreads {
public:
    // The processor numbers to cover; by default those of the process's affinity.
    using CpuLister = std::function<std::vector<int>()>;

    static CIdleThreads& Instance();

    // Takes a use. The first use starts one thread per processor when `enabled` asks for it.
    // Failures to start are logged; the use is taken either way.
    void AddUse(bool enabled);
    // Gives a use back; the last one stops the threads (wake and join).
    void ReleaseUse();

    LONG UseCount() const;
    std::vector<IdleThreadInfo> Threads() const;
    // Null restores the process's own processors.
    void SetCpuLister(CpuLister lister);

private:
    CIdleThreads() = default;
    struct Impl;
    Impl& State() const;
};

}  // namespace tarn::com
