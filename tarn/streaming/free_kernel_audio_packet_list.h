#pragma once
// The free packets of a studio, pooled by exact size.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "tarn/streaming/studio_kernel.h"

namespace tarn::studio {

class CTarnFreeKernelAudioPacketList {
public:
    static constexpr std::uint64_t kByteLimit = 0x2000000;
    static constexpr std::size_t kEmptyPrefill = 3640;

    void Attach(IStudioKernel* kernel);
    // A packet for `sampleBytes`, reset; null when the kernel has none even after the pool is
    // given back to it.
    KernelAudioPacket* Allocate(ULONG sampleBytes);
    void Return(KernelAudioPacket* packet);
    // Every pooled packet back to the kernel.
    void FreeAll();
    std::uint64_t PooledBytes() const;
    std::size_t PooledCount() const;
    void SetByteLimit(std::uint64_t limit);

private:
    void FreeAllLocked();
    void TrimLocked();

    mutable std::mutex lock_;
    IStudioKernel* kernel_ = nullptr;
    std::uint64_t limit_ = kByteLimit;
    std::uint64_t pooledBytes_ = 0;
    std::size_t count_ = 0;
    bool prefilled_ = false;
    std::unordered_map<ULONG, std::vector<KernelAudioPacket*>> bySize_;
};

}  // namespace tarn::studio
