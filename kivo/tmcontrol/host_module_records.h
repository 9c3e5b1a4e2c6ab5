#pragma once
// What the service modules share when they build their engine records: the blocks a module took
// from its kernel's allocator (released together on every path), the record header, the ramp
// step of a gain change and the answer of a module used before its Init.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "dsp/kernel/kernel_modules.h"
#include "kivo/tmcontrol/host_codes.h"
#include "kivo/tmcontrol/host_kernel.h"

namespace kivo {

// The largest change a sample of a ramped gain.
inline constexpr float kHostMaxRampStep = 0.0008f;

// |gain - current| / ramp length, never above kHostMaxRampStep; a ramp of 0 samples gets it.
inline float HostRampStep(float gain, float current, std::uint32_t rampLength) {
    if (rampLength == 0) return kHostMaxRampStep;
    const float step = std::fabs(gain - current) / static_cast<float>(rampLength);
    return step < kHostMaxRampStep ? step : kHostMaxRampStep;
}

// Prints the module's prefix and its complaint on standard output; 41.
inline std::int32_t HostNotInitialized(const char* prefix) {
    std::printf("%s: Object not correctly initialized \n", prefix);
    std::fflush(stdout);
    return kHostNotInitialized;
}

// The audio mode as the engine's records hold it (0 to 4).
inline std::uint32_t EngineAudioMode(const CHostKernel& kernel) {
    return kernel.AudioMode() <= dsp::kAudioModeDsd256 ? kernel.AudioMode() : dsp::kAudioModePcm;
}

// Samples of one period of the kernel.
inline std::uint32_t KernelFrame(const CHostKernel& kernel) {
    return dsp::kBlockSamples * kernel.GroupsPerFrame();
}

// Fills the header every stage record begins with.
inline void FillRecordHeader(dsp::ModuleHeader& header, CHostKernel& kernel,
                             const CHostModule* module, std::uint32_t size, std::uint32_t kind,
                             std::uint32_t routine, std::uint32_t count) {
    header.size = size;
    header.kind = kind;
    header.routine = routine;
    header.count = count;
    header.count2 = count;
    header.owner = kernel.OwnerWord(module);
    header.state = kernel.StateHandle();
    header.blocksPerPeriod = kernel.GroupsPerFrame();
    header.reciprocalPeriod = 1.0f / static_cast<float>(KernelFrame(kernel));
    header.audioModeValue = EngineAudioMode(kernel);
}

// A host-side array of `count` values, or false when memory runs out. No entries: null, true.
template <class T>
bool MakeHostArray(std::unique_ptr<T[]>& array, std::uint64_t count, T value = T{}) {
    array.reset();
    if (count == 0) return true;
    if (count > SIZE_MAX / sizeof(T)) return false;
    array.reset(new (std::nothrow) T[static_cast<std::size_t>(count)]);
    if (!array) return false;
    for (std::uint64_t i = 0; i < count; ++i) array[i] = value;
    return true;
}

// The blocks one module holds in its kernel's allocator.
class CHostRecordBlocks {
public:
    static constexpr std::size_t kMaxBlocks = 24;

    explicit CHostRecordBlocks(CHostKernel* kernel) : kernel_(kernel) {}
    ~CHostRecordBlocks() = default;
    CHostRecordBlocks(const CHostRecordBlocks&) = delete;
    CHostRecordBlocks& operator=(const CHostRecordBlocks&) = delete;

    // `count` objects of T, zeroed, with their handle; false when they cannot be had. A table of
    // no entries takes nothing: handle 0, null, true.
    template <class T>
    bool Take(std::uint64_t count, std::uint32_t& handle, T*& pointer) {
        handle = 0;
        pointer = nullptr;
        if (count == 0) return true;
        if (count > UINT32_MAX / sizeof(T) || used_ == kMaxBlocks) return false;
        const auto bytes = static_cast<std::uint32_t>(count * sizeof(T));
        CHostAllocatorBinding& binding = kernel_->Binding();
        const std::uint32_t h = binding.Allocate(bytes);
        if (h == 0) return false;
        void* memory = binding.Map(h, bytes);
        if (memory == nullptr) {
            binding.Free(h);
            return false;
        }
        std::memset(memory, 0, bytes);
        handles_[used_++] = h;
        handle = h;
        pointer = static_cast<T*>(memory);
        return true;
    }

    // Frees every block, newest first.
    void ReleaseAll() {
        CHostAllocatorBinding& binding = kernel_->Binding();
        while (used_ != 0) binding.Free(handles_[--used_]);
    }

private:
    CHostKernel* const kernel_;
    std::uint32_t handles_[kMaxBlocks] = {};
    std::size_t used_ = 0;
};

}  // namespace kivo
