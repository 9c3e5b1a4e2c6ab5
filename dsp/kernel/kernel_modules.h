#pragma once
// What the stage routines (mixer, patches, dither) share: the header their records begin with,
// and the checked look-ups of one call: the record's state, the calling core's slice, the
// period, tables, channel entries and lines. Everything read from a shared record is checked
// here before use; a check that fails makes the routine skip that channel or do nothing.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dsp/kernel/core_address_space.h"
#include "dsp/kernel/kernel_engine.h"
#include "dsp/kernel/kernel_records.h"

namespace dsp {

// The first 60 bytes of every stage record (the ModuleRecord header without the filter words,
// which stage records use for their own fields).
struct ModuleHeader {
    std::uint32_t size;
    std::uint32_t kind;
    std::uint32_t routine;
    std::uint32_t count;   // channels of the record's tables
    std::uint32_t table1;  // typically the sources
    std::uint32_t count2;
    std::uint32_t table2;  // typically the targets
    std::uint32_t spare28[2];
    std::uint32_t owner;  // the host's
    std::uint32_t state;  // its KernelEngineState
    std::uint32_t spare44;
    std::uint32_t blocksPerPeriod;
    float reciprocalPeriod;
    std::uint32_t audioModeValue;
};
static_assert(sizeof(ModuleHeader) == 60);
static_assert(offsetof(ModuleHeader, count) == 12);
static_assert(offsetof(ModuleHeader, table1) == 16);
static_assert(offsetof(ModuleHeader, table2) == 24);
static_assert(offsetof(ModuleHeader, owner) == 36);
static_assert(offsetof(ModuleHeader, state) == 40);
static_assert(offsetof(ModuleHeader, blocksPerPeriod) == 48);
static_assert(offsetof(ModuleHeader, reciprocalPeriod) == 52);
static_assert(offsetof(ModuleHeader, audioModeValue) == 56);

// Channels [first, end) of one side of a slice, within a table of `count` channels.
struct ChannelRange {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    bool Empty() const { return first >= end; }
};

inline ChannelRange ClipRange(std::uint32_t first, std::uint32_t count, std::uint32_t channels) {
    if (count == 0 || first >= channels) return {};
    const std::uint64_t end = std::uint64_t{first} + count;
    return {first, end < channels ? static_cast<std::uint32_t>(end) : channels};
}

// One call of a stage routine on one record.
class ModuleCall {
public:
    // Opens the call; false (do nothing) when the instance, the core, the record's state or its
    // period are unusable.
    template <class Record>
    bool Open(KernelEngineInstance* instance, std::uint32_t core, std::uint32_t address,
              Record*& record) {
        if (instance == nullptr || core >= kMaxCores) return false;
        space_ = instance->environment.addresses;
        static_assert(sizeof(Record) >= sizeof(ModuleHeader));
        record = space_->Resolve<Record>(address, 1);
        if (record == nullptr) return false;
        ModuleHeader header;
        std::memcpy(&header, record, sizeof header);
        return Begin(instance, core, header);
    }

    KernelEngineInstance* Instance() const { return instance_; }
    const CoreAddressSpace& Space() const { return *space_; }
    KernelEngineState& State() const { return *state_; }
    std::uint32_t Core() const { return core_; }
    std::uint32_t Blocks() const { return blocks_; }
    std::uint32_t Samples() const { return samples_; }
    std::uint32_t Stamp() const { return instance_->stamp; }

    ChannelRange Inputs(std::uint32_t channels) const {
        const CoreSlice& s = state_->coreSlices[core_];
        return ClipRange(s.firstInput, s.inputCount, channels);
    }
    ChannelRange Outputs(std::uint32_t channels) const {
        const CoreSlice& s = state_->coreSlices[core_];
        return ClipRange(s.firstOutput, s.outputCount, channels);
    }

    template <class T>
    T* Table(std::uint32_t address, std::uint64_t count) const {
        if (count > SIZE_MAX / sizeof(T)) return nullptr;
        return space_->Resolve<T>(address, static_cast<std::size_t>(count));
    }

    // The entry whose address is `address`, or null.
    LiveEntry* Entry(std::uint32_t address) const { return space_->Resolve<LiveEntry>(address, 1); }

    // This period of an entry (null when it is not all in the address space).
    float* Samples(LiveEntry& entry) const { return LiveEntrySamples(instance_, entry, samples_); }
    // The same as 32-bit words (DSD data).
    const std::uint32_t* Words(const LiveEntry& entry) const;
    // A source as the routines read it: DSD device sources are substituted in DXD mode.
    const float* SourceOf(LiveEntry& entry) const {
        return SourceSamples(instance_, entry, samples_);
    }

    // One period of a buffer of one period (bus buffers), or null.
    float* Period(std::uint32_t address) const { return Table<float>(address, samples_); }

    // A ring line of `length` samples, or null; the caller keeps its reads and writes within it.
    float* Ring(std::uint32_t address, std::uint32_t length) const {
        return Table<float>(address, length);
    }

    // The period at `position` of a ring of `length` samples, or null when it does not fit.
    float* RingPeriod(std::uint32_t address, std::uint32_t position, std::uint32_t length) const {
        if (length < samples_ || position > length - samples_) return nullptr;
        float* line = Ring(address, length);
        return line == nullptr ? nullptr : line + position;
    }

private:
    bool Begin(KernelEngineInstance* instance, std::uint32_t core, const ModuleHeader& header);

    KernelEngineInstance* instance_ = nullptr;
    const CoreAddressSpace* space_ = nullptr;
    KernelEngineState* state_ = nullptr;
    std::uint32_t core_ = 0;
    std::uint32_t blocks_ = 0;
    std::uint32_t samples_ = 0;
};

// A word the host rewrites while the engine runs (reset stamps and the like).
inline std::uint32_t LoadShared(const std::uint32_t& word) {
    return std::atomic_ref<const std::uint32_t>(word).load(std::memory_order_relaxed);
}

// Writes a period into a target entry: copies, or adds when the entry already holds this
// period's data. Marks it written with `stamp`. False when its samples are not reachable.
bool WriteTarget(const ModuleCall& call, LiveEntry& target, const float* period,
                 std::uint32_t stamp);
// Copies a period into a target entry bit for bit (DSD data cannot be added). Marks it written.
bool CopyToTarget(const ModuleCall& call, LiveEntry& target, const float* period,
                  std::uint32_t stamp);

// One period read from a ring at `position` - `delay` (wrapping), in one or two pieces.
struct RingRead {
    const float* first = nullptr;
    std::uint32_t firstLength = 0;
    const float* second = nullptr;  // the ring's start
    std::uint32_t secondLength = 0;
};
// False when the delay or position does not fit the ring (nothing to read).
inline bool ReadRing(const float* line, std::uint32_t length, std::uint32_t position,
                     std::int64_t delay, std::uint32_t samples, RingRead& read) {
    if (line == nullptr || samples == 0 || length < samples || position >= length) return false;
    if (delay < 0 || delay > length) return false;
    std::int64_t r = std::int64_t{position} - delay;
    if (r < 0) r += length;
    const auto start = static_cast<std::uint32_t>(r);
    const std::uint32_t first = length - start < samples ? length - start : samples;
    read.first = line + start;
    read.firstLength = first;
    read.second = line;
    read.secondLength = samples - first;
    return true;
}
// Copies a ring read into `dst` bit for bit.
void CopyRingRead(const RingRead& read, float* dst);

// Levels: when the host's reset stamp differs from this core's copy, the copy takes it and the
// core's channels [range) of `levels` are zeroed. True when they were.
bool ResetLevels(std::uint32_t stamp, std::uint32_t& coreCopy, float* levels, ChannelRange range);

// Largest absolute value of `count` samples.
float PeakOf(const float* samples, std::uint32_t count);

}  // namespace dsp
