#pragma once
// The host's side of a studio kernel in core memory, and stage routines that count and record
// their calls per core.

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "dsp/kernel/kernel_engine.h"
#include "dsp/kernel/ordered_list.h"
#include "vorak/core_address.h"

namespace vorak::test {

// The host's memory for what it builds for the engine: a bump allocator over one core block,
// which also serves the host's lists.
class HostMemory final : public dsp::ListAllocator {
public:
    explicit HostMemory(std::size_t bytes = 1 << 20) : block_(CCoreBlock::Allocate(bytes)) {}

    std::uint32_t Allocate(std::uint32_t size) override {
        const std::size_t start = (next_ + 15) & ~std::size_t{15};
        if (!block_ || start + size > block_->Size()) return 0;
        next_ = start + size;
        std::memset(static_cast<BYTE*>(block_->Data()) + start, 0, size);
        return block_->Address() + static_cast<std::uint32_t>(start);
    }
    void Free(std::uint32_t) override {}
    void* Map(std::uint32_t handle, std::size_t bytes) override {
        return CoreAddressSpace().ToPointer(handle, bytes);
    }
    template <class T>
    T* At(std::uint32_t address) {
        return static_cast<T*>(Map(address, sizeof(T)));
    }

private:
    std::unique_ptr<CCoreBlock> block_;
    std::size_t next_ = 16;
};

// One studio kernel as the host lays it out: a mixer of `strips` x `buses`, and empty lists.
struct HostKernel {
    std::uint32_t address = 0;
    dsp::KernelEngineState* state = nullptr;

    HostKernel(HostMemory& host, std::uint32_t stageMask, std::uint32_t strips, std::uint32_t buses,
               std::uint32_t mixingMode = dsp::kMixingModeMatrix) {
        address = host.Allocate(sizeof(dsp::KernelEngineState));
        state = host.At<dsp::KernelEngineState>(address);
        state->stageMask = stageMask;
        state->blocksPerPeriod = 2;
        state->mainRingLength = dsp::MainRingLength(32, 100);
        state->preMixRingLength = dsp::PreMixRingLength(32, 1);
        std::uint32_t* records = &state->mixer;
        for (int i = 0; i < 13; ++i) {
            records[i] = host.Allocate(256);
            host.At<dsp::ModuleRecord>(records[i])->state = address;
        }
        auto* mixer = host.At<dsp::ModuleRecord>(state->mixer);
        mixer->specific[0] = strips;
        mixer->specific[2] = buses;
        *host.At<std::uint32_t>(state->mixer + dsp::kMixerModeOffset) = mixingMode;
        std::uint32_t* lists = &state->inputDistribution;
        for (int i = 0; i < 6; ++i) lists[i] = dsp::ListCreate("used filters", 1, host);
    }

    std::uint32_t Record(int index) const { return (&state->mixer)[index]; }
};

// Names of the stages the tests record.
enum Stage { kInputPatch, kPreMix0, kInsertSend, kPreMix1, kMixer, kPostMix0, kInsertReturn,
             kOutputGain, kStageCount };

struct StageRecorder {
    struct Call {
        Stage stage;
        std::uint32_t core;
        std::uint32_t record;
    };
    std::atomic<std::uint64_t> calls[kStageCount][dsp::kMaxCores] = {};
    std::mutex lock;
    std::vector<Call> sequence;  // only while `keep` is set
    std::atomic<bool> keep{false};
    // Runs inside the stage, on its thread, when set (before the call is counted).
    std::function<void(Stage, std::uint32_t core)> hook;

    void Reset() {
        for (auto& stage : calls) {
            for (auto& core : stage) core.store(0);
        }
        std::lock_guard guard(lock);
        sequence.clear();
        hook = nullptr;
    }
    std::uint64_t Count(Stage stage, std::uint32_t core) const { return calls[stage][core].load(); }
};

inline StageRecorder& Recorder() {
    static StageRecorder recorder;
    return recorder;
}

template <Stage S>
std::int32_t RecordStage(dsp::KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                         std::uint32_t, std::uint32_t, std::uint32_t side) {
    StageRecorder& r = Recorder();
    Stage stage = S;
    if (S == kInsertSend && side == 0) stage = kInsertReturn;
    if (r.hook) r.hook(stage, core);
    r.calls[stage][core].fetch_add(1);
    if (r.keep.load()) {
        std::lock_guard guard(r.lock);
        r.sequence.push_back({stage, core, record});
    }
    return 0;
}

inline const dsp::KernelStageRoutines& RecordingStages() {
    static const dsp::KernelStageRoutines stages = [] {
        dsp::KernelStageRoutines r;
        r.InputPatchLevels = RecordStage<kInputPatch>;
        r.PreMixPatch0 = RecordStage<kPreMix0>;
        r.InsertPatch = RecordStage<kInsertSend>;
        r.PreMixPatch1 = RecordStage<kPreMix1>;
        r.MixerProcess = RecordStage<kMixer>;
        r.PostMixPatch0 = RecordStage<kPostMix0>;
        r.OutputPatchGain = RecordStage<kOutputGain>;
        return r;
    }();
    return stages;
}

}  // namespace vorak::test
