#pragma once
// A studio's state and stage records laid out in fake shared memory, for the tests of the stage
// routines themselves (mixer, patches, dither).

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dsp/kernel/kernel_engine.h"
#include "dsp/kernel/kernel_modules.h"
#include "dsp/tests/fake_core_memory.h"

namespace dsp::test {

class StageFixture : public testing::Test {
protected:
    static constexpr std::uint32_t kBlocks = 2;
    static constexpr std::uint32_t kSamples = 16 * kBlocks;

    explicit StageFixture(std::size_t memoryBytes = 8 << 20) : mem_(memoryBytes) {}

    void SetUp() override {
        environment_.addresses = &mem_;
        instance_ = CreateKernelEngineInstance(environment_, 0b1111);
        ASSERT_NE(instance_, nullptr);
        stateAddress_ = mem_.New<KernelEngineState>();
        state_ = mem_.At<KernelEngineState>(stateAddress_);
        state_->blocksPerPeriod = kBlocks;
    }
    void TearDown() override { DestroyKernelEngineInstance(instance_); }

    // A zeroed record of type T whose header names the state and the period.
    template <class T>
    T* NewRecord(std::uint32_t& address) {
        address = mem_.New<T>();
        T* record = mem_.At<T>(address);
        auto* header = reinterpret_cast<ModuleHeader*>(record);
        header->size = sizeof(T);
        header->state = stateAddress_;
        header->blocksPerPeriod = kBlocks;
        header->reciprocalPeriod = 1.0f / kSamples;
        return record;
    }

    // `count` floats, all `value`.
    std::uint32_t NewBuffer(std::size_t count, float value = 0.0f) {
        const std::uint32_t address = mem_.New<float>(count);
        float* f = mem_.At<float>(address, count);
        for (std::size_t i = 0; i < count; ++i) f[i] = value;
        return address;
    }
    template <class T>
    std::uint32_t NewTable(const std::vector<T>& values) {
        const std::uint32_t address = mem_.New<T>(values.size() ? values.size() : 1);
        if (!values.empty())
            std::memcpy(mem_.At<T>(address, values.size()), values.data(),
                        values.size() * sizeof(T));
        return address;
    }
    // A channel entry over a buffer of one period (offset index 12, whose offset stays 0).
    std::uint32_t NewEntry(float value = 0.0f, std::uint32_t stamp = 0) {
        const std::uint32_t buffer = NewBuffer(kSamples, value);
        const std::uint32_t address = mem_.New<LiveEntry>();
        *mem_.At<LiveEntry>(address) = {buffer, stamp, 0, 0, 0, kOffsetInternalBus, 0};
        return address;
    }

    LiveEntry& Entry(std::uint32_t address) { return *mem_.At<LiveEntry>(address); }
    float* Floats(std::uint32_t address, std::size_t count = kSamples) {
        return mem_.At<float>(address, count);
    }
    float* EntrySamples(std::uint32_t entry) { return Floats(Entry(entry).buffer); }
    std::vector<float> Period(const float* p) const { return std::vector<float>(p, p + kSamples); }

    FakeCoreMemory mem_;
    KernelEnvironment environment_;
    KernelEngineInstance* instance_ = nullptr;
    std::uint32_t stateAddress_ = 0;
    KernelEngineState* state_ = nullptr;
};

}  // namespace dsp::test
