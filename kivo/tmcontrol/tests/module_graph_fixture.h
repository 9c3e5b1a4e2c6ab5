#pragma once
// A studio's kernel graph in the native arena with every service module of the mixer and the
// patches, registered in the back-end's order, over an allocator that can fail on request.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "dsp/kernel/kernel_engine.h"
#include "kivo/tmcontrol/host_kernel.h"
#include "kivo/tmcontrol/host_memory_allocation.h"
#include "kivo/tmcontrol/host_mixer_module.h"
#include "kivo/tmcontrol/host_patch_modules.h"

namespace kivo::test {

// The native allocator, with its n-th allocation failing when asked to.
class FailingAllocator final : public CHostBaseMemoryAllocator {
public:
    std::uint32_t Alloc(std::uint32_t size) override { return Fails() ? 0 : inner.Alloc(size); }
    void Free(std::uint32_t handle) override { inner.Free(handle); }
    void* Map(std::uint32_t handle, std::size_t bytes) override { return inner.Map(handle, bytes); }
    std::uint32_t GetOffset() override { return 0; }
    bool GetHostOffset(std::intptr_t* offset) override { return inner.GetHostOffset(offset); }
    std::uint32_t AllocLarge(std::uint32_t size) override {
        return Fails() ? 0 : inner.AllocLarge(size);
    }
    void FreeLarge(std::uint32_t handle) override { inner.FreeLarge(handle); }

    CHostMemoryAllocation inner;
    std::uint32_t allocations = 0;
    std::uint32_t failAt = 0;  // 0: none fails

private:
    bool Fails() { return ++allocations == failAt; }
};

// The routine word the engine gives an entry-point kind.
inline std::uint32_t EntryWord(std::uint32_t entryKind) {
    std::uint32_t word = 0;
    EXPECT_TRUE(dsp::GetKernelEntryPoint(entryKind, &word));
    return word;
}

struct GraphShape {
    std::uint32_t strips = 4;
    std::uint32_t buses = 2;
    std::uint32_t format = 0x3E6;  // direct record, input copy, pre-mix, mixer, post-mix, gain
    std::uint32_t frame = 64;
    std::uint32_t rate = 48000;
    std::uint32_t maxDelay = 256;
    std::uint32_t audioMode = dsp::kAudioModePcm;
};

class ModuleGraph {
public:
    // Builds the state; nothing is registered yet.
    std::int32_t Create(const GraphShape& shape) {
        kernel.SetSize(shape.strips, shape.buses, kHostPlatformNative);
        kernel.SetAudioMode(shape.audioMode);
        EXPECT_EQ(kernel.SetMemoryAllocator(engineMemory != nullptr ? engineMemory : &memory), 0);
        return kernel.CreateKernel(shape.format, shape.frame, shape.rate, shape.maxDelay);
    }
    // Registers every module in the back-end's order; false when one is left uninitialised.
    bool RegisterAll() {
        struct Entry {
            CHostModule* module;
            std::uint32_t entryKind;
        };
        const Entry entries[] = {{&mixer, 5},    {&inPatch, 7},     {&inPatchBus, 8},
                                 {&postMix, 10}, {&preMix, 9},      {&outGain, 6},
                                 {&direct, 4},   {&insertSend, 12}, {&insertReturn, 12}};
        for (const Entry& e : entries) {
            if (kernel.RegisterFilter(e.module, EntryWord(e.entryKind)) != 0) return false;
        }
        const dsp::KernelEngineState& s = *kernel.State();
        return s.mixer && s.inputPatch && s.inputPatchBus && s.postMixPatch0 && s.postMixPatch1 &&
               s.preMixPatch0 && s.preMixPatch1 && s.outputPatchGain && s.directRecordPatch &&
               s.insertSend && s.insertReturn;
    }
    std::int32_t Build(const GraphShape& shape = {}) {
        const std::int32_t created = Create(shape);
        if (created != 0) return created;
        return RegisterAll() ? 0 : -1;
    }

    template <class T>
    T* At(std::uint32_t handle, std::size_t count = 1) {
        return kernel.Binding().MapObjects<T>(handle, count);
    }
    // A zeroed block of `count` T in the arena, with its handle.
    template <class T>
    T* New(std::uint32_t& handle, std::size_t count = 1) {
        handle = memory.inner.Alloc(static_cast<std::uint32_t>(count * sizeof(T)));
        EXPECT_NE(handle, 0u);
        T* p = At<T>(handle, count);
        std::memset(static_cast<void*>(p), 0, count * sizeof(T));
        return p;
    }

    FailingAllocator memory;
    // Set before Create to build the graph in other engine memory.
    CHostBaseMemoryAllocator* engineMemory = nullptr;
    CHostKernel kernel;
    CHostMixerModule mixer{&kernel};
    CHostInPatchModule inPatch{&kernel};
    CHostInPatchBusModule inPatchBus{&kernel};
    CHostPostMixOutPatchModule postMix{&kernel};
    CHostPreMixOutPatchModule preMix{&kernel};
    CHostOutPatchGainModule outGain{&kernel};
    CHostDirectRecordPatchModule direct{&kernel};
    CHostInsertPatchModule insertSend{&kernel, CHostInsertPatchModule::Side::Send};
    CHostInsertPatchModule insertReturn{&kernel, CHostInsertPatchModule::Side::Return};
};

}  // namespace kivo::test
