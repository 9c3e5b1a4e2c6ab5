#pragma once
// A studio's mixing matrix: one crosspoint for every (strip, bus) pair with a gain that ramps
// towards its target, a delay per crosspoint, a routing and a group per strip, the mixing mode
// and the bus partition. The parameters live in dsp's mixer record inside the studio's kernel
// state, which the engine's mixer reads every period; the module keeps host copies for reading
// back, and keeps each strip's skip row so that the engine visits only linked crosspoints.
//
// Every call answers 0, 41 (with the module's message on standard output) before Init, 40 for a
// strip or bus out of range. Gain changes and the purge share the module's lock; the engine reads
// the record without it and learns of each change through the kernel's update counter.

#include <cstdint>
#include <memory>
#include <mutex>

#include "dsp/kernel/mixer.h"
#include "kivo/tmcontrol/host_kernel.h"
#include "kivo/tmcontrol/host_module_records.h"

namespace kivo {

class CHostMixerModule final : public CHostServiceModule {
public:
    explicit CHostMixerModule(CHostKernel* kernel);
    ~CHostMixerModule() override;

    std::uint32_t GetKind() override { return kModuleMixer; }
    // 0, also at once when the state has a mixer already; 8 when memory runs out (nothing kept);
    // 160 for more buses than the skip rows can count, or tables past 32 bits; 41 without a state.
    std::int32_t Init(std::uint32_t routine) override;
    std::int32_t Uninit() override;

    std::int32_t SetGainRamped(std::uint32_t strip, std::uint32_t bus, float gain,
                               std::uint32_t rampLength);
    std::int32_t GetGain(std::uint32_t strip, std::uint32_t bus, float* gain);
    // 160 for a delay below 0 or above the delay ring length less one period.
    std::int32_t SetDelay(std::uint32_t strip, std::uint32_t bus, std::int32_t delay);
    std::int32_t GetDelay(std::uint32_t strip, std::uint32_t bus, std::int32_t* delay);
    std::int32_t GetMixerType(std::uint32_t* strips, std::uint32_t* buses);
    // The allocation table: how the engine shares the strips (inputs) and buses out among its
    // cores, one class per core, as the kernel state's core slices hold them. 0; 160 for a
    // class past the table; 41 before Init.
    static constexpr std::uint32_t kAllocationClasses = dsp::kMaxCores;
    std::int32_t GetAllocation(std::uint32_t allocationClass, std::uint32_t* inputs,
                               std::uint32_t* buses);
    std::int32_t UpdateActiveCrosspoint(std::uint32_t strip, std::uint32_t bus, bool linked);
    std::int32_t IsCrosspointActive(std::uint32_t strip, std::uint32_t bus, std::uint32_t* active);
    std::int32_t SetMixingMode(std::uint32_t mode);
    std::int32_t GetMixingMode(std::uint32_t* mode);
    // bus -1: the strip goes nowhere.
    std::int32_t SetRoutingMixing(std::uint32_t strip, std::int32_t bus);
    std::int32_t GetRoutingMixing(std::uint32_t strip, std::int32_t* bus);
    // group -1: the strip has no group.
    std::int32_t SetStripGroup(std::uint32_t strip, std::int32_t group);
    std::int32_t GetStripGroup(std::uint32_t strip, std::int32_t* group);
    // kind 1: each bus first..last mixes into its output slots of the output patch gain; kind 2:
    // into its entry of post-mix group 0. 160 for another kind or when that record is missing.
    std::int32_t SetBusPointers(std::uint32_t kind, std::uint32_t firstBus, std::uint32_t lastBus);
    // 160 above the bus count.
    std::int32_t SetBusPartition(std::uint32_t index);
    // Unlinks each linked crosspoint whose target is 0 and whose engine gain has reached 0.
    std::int32_t PurgeSilentCrosspoints();

    // The engine's record, null before Init.
    dsp::MixerRecord* Record() const { return record_; }
    std::uint32_t RecordHandle() const { return handle_; }

private:
    bool InRange(std::uint32_t strip, std::uint32_t bus) const {
        return strip < strips_ && bus < buses_;
    }
    std::size_t Crosspoint(std::uint32_t strip, std::uint32_t bus) const {
        return std::size_t{strip} * buses_ + bus;
    }
    std::uint8_t* EngineRow(std::uint32_t strip) const {
        return skip_ + std::size_t{strip} * (buses_ + 1);
    }
    std::uint8_t* HostRow(std::uint32_t strip) const {
        return hostSkip_.get() + std::size_t{strip} * (buses_ + 1);
    }
    void Link(std::uint32_t strip, std::uint32_t bus, bool linked);
    void Release();

    std::mutex lock_;
    CHostRecordBlocks blocks_;
    std::uint32_t handle_ = 0;
    dsp::MixerRecord* record_ = nullptr;
    std::uint32_t strips_ = 0;
    std::uint32_t buses_ = 0;
    std::uint32_t mixingMode_ = 0;
    // Engine tables.
    float* targets_ = nullptr;
    float* steps_ = nullptr;
    float* current_ = nullptr;
    std::int32_t* delays_ = nullptr;
    std::uint8_t* skip_ = nullptr;
    std::int32_t* routing_ = nullptr;
    std::int32_t* groups_ = nullptr;
    std::uint32_t* busOutputs_ = nullptr;
    // Host copies.
    std::unique_ptr<float[]> hostTargets_;
    std::unique_ptr<std::int32_t[]> hostDelays_;
    std::unique_ptr<std::uint8_t[]> hostSkip_;
    std::unique_ptr<std::int32_t[]> hostRouting_;
    std::unique_ptr<std::int32_t[]> hostGroups_;
};

}  // namespace kivo
