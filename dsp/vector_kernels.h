#pragma once
// The versions the hot kernels come in, and which of them this processor runs.

#include <atomic>
#include <cstddef>

#include "platform/core/cpu_features.h"

namespace dsp {

// Indexes the kernels' tables of versions.
enum class VectorKernels { Portable, Avx2, Avx512 };

// The widest version `features` allow.
inline VectorKernels WidestKernels(const platform::cpu::Features& features) {
    return features.avx512 ? VectorKernels::Avx512
           : features.avx2 ? VectorKernels::Avx2
                           : VectorKernels::Portable;
}

// Whether the processor can run `kernels`, whatever a test asked for.
inline bool ProcessorRuns(VectorKernels kernels) {
    const platform::cpu::Features& features = platform::cpu::Detected();
    return kernels == VectorKernels::Portable ||
           (kernels == VectorKernels::Avx2 && features.avx2) ||
           (kernels == VectorKernels::Avx512 && features.avx512);
}

// A kernel's table of versions, in the order of VectorKernels, and the one the process runs:
// the widest the processor allows unless chosen otherwise, taken on first use if nothing chose.
template <class Version>
class VersionChoice {
public:
    explicit constexpr VersionChoice(const Version (&versions)[3]) : versions_(versions) {}

    // False, changing nothing, when the processor cannot run `kernels`.
    bool Select(VectorKernels kernels) {
        if (!ProcessorRuns(kernels)) return false;
        chosen_.store(&versions_[static_cast<int>(kernels)], std::memory_order_relaxed);
        return true;
    }
    // The widest platform::cpu::Active() allows.
    VectorKernels Select() {
        const VectorKernels kernels = WidestKernels(platform::cpu::Active());
        Select(kernels);
        return kernels;
    }
    const Version& Chosen() {
        const Version* version = chosen_.load(std::memory_order_relaxed);
        if (version == nullptr) {
            Select();
            version = chosen_.load(std::memory_order_relaxed);
        }
        return *version;
    }

private:
    const Version (&versions_)[3];
    std::atomic<const Version*> chosen_{nullptr};
};

}  // namespace dsp
