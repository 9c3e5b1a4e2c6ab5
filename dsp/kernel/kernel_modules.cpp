/*
 * Opens a stage routine's call on a shared record and moves periods of samples between rings,
 * buses and channel entries. A ModuleCall is usable only once Begin has accepted the record's
 * state and block count, because its later look-ups rely on both. The free functions then fill
 * targets, copy out ring reads, clear levels and find peaks.
 */
#include "dsp/kernel/kernel_modules.h"

#include <cmath>
#include <cstring>

#include "dsp/kernel/sample_blocks.h"

namespace dsp {

bool ModuleCall::Begin(KernelEngineInstance* instance, std::uint32_t core,
                       const ModuleHeader& header) {
    // The header is a private copy, so the block count tested is the one used; samples_ can reach
    // at most 16 * 128 = 2048.
    state_ = space_->Resolve<KernelEngineState>(header.state, 1);
    if (state_ == nullptr) return false;
    const std::uint32_t blocks = header.blocksPerPeriod;
    if (blocks == 0 || blocks > kMaxBlocksPerPeriod) return false;
    instance_ = instance;
    core_ = core;
    blocks_ = blocks;
    samples_ = kBlockSamples * blocks;
    return true;
}

const std::uint32_t* ModuleCall::Words(const LiveEntry& entry) const {
    // The entry is shared: the index checked is the index used.
    const std::uint32_t index = LoadShared(entry.offsetIndex);
    if (index >= kOffsetTableSize) return nullptr;
    const std::uint32_t start =
        OffsetCoreAddress(LoadShared(entry.buffer), std::int64_t{instance_->offsets[index]} * 4);
    return space_->Resolve<std::uint32_t>(start, samples_);
}

bool WriteTarget(const ModuleCall& call, LiveEntry& target, const float* period,
                 std::uint32_t stamp) {
    // Resolved before the entry is marked: an unreachable target stays unmarked, and a later
    // writer does not add to data that was never written.
    float* out = call.Samples(target);
    if (out == nullptr) return false;
    if (MarkWritten(target, stamp)) {
        AddSamples(period, out, call.Samples());
    } else {
        CopyBlocks(out, period, call.Blocks());
    }
    return true;
}

bool CopyToTarget(const ModuleCall& call, LiveEntry& target, const float* period,
                  std::uint32_t stamp) {
    float* out = call.Samples(target);
    if (out == nullptr) return false;
    MarkWritten(target, stamp);
    CopyBlocks(out, period, call.Blocks());
    return true;
}

void CopyRingRead(const RingRead& read, float* dst) {
    std::memmove(dst, read.first, std::size_t{read.firstLength} * sizeof(float));
    // A read that wraps: ring 64, position 8, delay 16 and 16 samples start at 56, giving 8
    // samples up to the end and 8 from the start.
    if (read.secondLength != 0) {
        std::memmove(dst + read.firstLength, read.second,
                     std::size_t{read.secondLength} * sizeof(float));
    }
}

bool ResetLevels(std::uint32_t stamp, std::uint32_t& coreCopy, float* levels, ChannelRange range) {
    if (stamp == coreCopy) return false;
    // Taken even when levels is null, so one reset is reported once per copy.
    coreCopy = stamp;
    if (levels != nullptr) {
        for (std::uint32_t i = range.first; i < range.end; ++i) levels[i] = 0.0f;
    }
    return true;
}

float PeakOf(const float* samples, std::uint32_t count) {
    float peak = 0.0f;
    for (std::uint32_t k = 0; k < count; ++k) {
        const float a = std::fabs(samples[k]);
        peak = a > peak ? a : peak;
    }
    return peak;
}

}  // namespace dsp
