/*
 * Lets tests run the kernel against routines that do no audio work and only log how they were
 * called. SetUp empties the log, creates an engine instance on the fixture's own memory, stage
 * table, resolver and printer, then fills a KernelEngineState in fake memory. A test adds filters
 * with AddFilter, runs the kernel, and checks the order and arguments of the calls through Names
 * and Find. The log behind Calls is a single static shared by the stages, filters and background
 * routines, so it outlives each fixture and has to be cleared between tests.
 */
#pragma once
// A studio's kernel state laid out in fake shared memory, with stage routines and filters that
// record their calls.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dsp/kernel/kernel_engine.h"
#include "dsp/tests/fake_core_memory.h"

namespace dsp::test {

struct Call {
    std::string name;
    std::uint32_t core;
    std::uint32_t record;
    std::uint32_t a0, a1, a2;
};

inline std::vector<Call>& Calls() {
    static std::vector<Call> calls;
    return calls;
}

// The ids, the name table and the assignments in RecordingStages expand from this one list, so an
// id stays the index of its own name. Each entry must also be a member of KernelStageRoutines.
#define DSP_TEST_STAGES(X)                                                                     \
    X(DirectRecordPatch) X(InputPatchCopy) X(InputPatchLevels) X(InputPatchLevelsDxd)          \
    X(InputPatchLevelsDxdRouting) X(InputPatchSum) X(InputPatchSumDxd) X(InputPatchDsd)        \
    X(InputPatchDsdCopy) X(InputPatchBus) X(InsertPatch) X(PreMixPatch0) X(PreMixPatch1)       \
    X(PreMixPatch1Dxd) X(PreMixPatch1Dsd) X(PostMixPatch0) X(PostMixPatch1) X(PostMixPatch1Dxd) \
    X(OutputPatchGain) X(OutputSlots) X(DsdOutputPatch) X(MixerProcess) X(RoutingMix) X(DsdMix) \
    X(RoutingPass) X(DxdQuorinProcess) X(DsdPass) X(Dither)

enum StageId {
#define DSP_TEST_ID(n) kId##n,
    DSP_TEST_STAGES(DSP_TEST_ID)
#undef DSP_TEST_ID
};

inline const char* StageName(int id) {
    static const char* const names[] = {
#define DSP_TEST_NAME(n) #n,
        DSP_TEST_STAGES(DSP_TEST_NAME)
#undef DSP_TEST_NAME
    };
    // No range check: id must be a StageId value.
    return names[id];
}

// The signature has no room for a name, so the id is a template argument and each stage gets a
// function of its own.
template <int Id>
std::int32_t RecordStage(KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                         std::uint32_t a0, std::uint32_t a1, std::uint32_t a2) {
    std::string name = StageName(Id);
    // One routine serves both directions, so the log tells them apart by a2: 1 gives
    // "InsertPatch:send", any other value "InsertPatch:return".
    if (Id == kIdInsertPatch) name += a2 == 1 ? ":send" : ":return";
    Calls().push_back({name, core, record, a0, a1, a2});
    return 0;
}

inline KernelStageRoutines RecordingStages() {
    KernelStageRoutines r;
#define DSP_TEST_SET(n) r.n = RecordStage<kId##n>;
    DSP_TEST_STAGES(DSP_TEST_SET)
#undef DSP_TEST_SET
    return r;
}

// Effects: their routine words resolve to one routine that records "F<id>" (the id in the
// record's first specific word) and answers the record's second specific word.
inline constexpr std::uint32_t kEffectWord = 0xE0000001;
inline constexpr std::uint32_t kBackgroundWord = 0xE0000002;

class FakeResolver final : public KernelRoutineResolver {
public:
    // A record holding any other word finds no filter routine here.
    KernelRoutine FilterRoutine(std::uint32_t word) const override {
        return word == kEffectWord ? Effect : nullptr;
    }
    KernelBackgroundRoutine BackgroundRoutine(std::uint32_t word) const override {
        return word == kBackgroundWord ? Background : nullptr;
    }

    // Static, so that its address fits KernelRoutine; with no object at hand, it reaches the
    // record through the instance's address space.
    static std::int32_t Effect(KernelEngineInstance* instance, std::uint32_t core,
                               std::uint32_t record, std::uint32_t a0, std::uint32_t a1,
                               std::uint32_t a2) {
        const ModuleRecord* m = instance->environment.addresses->Resolve<ModuleRecord>(record, 1);
        Calls().push_back({"F" + std::to_string(m->specific[0]), core, record, a0, a1, a2});
        // The answer is stored unsigned, so -1 kept as 0xFFFFFFFF comes back as -1.
        return static_cast<std::int32_t>(m->specific[1]);
    }
    static std::int32_t Background(KernelEngineInstance* instance, std::uint32_t record,
                                   std::uint32_t position) {
        const ModuleRecord* m = instance->environment.addresses->Resolve<ModuleRecord>(record, 1);
        // No core is passed in, so the log shows core 0, with the position in a0.
        Calls().push_back({"B" + std::to_string(m->specific[0]), 0, record, position, 0, 0});
        return static_cast<std::int32_t>(m->specific[1]);
    }
};

class CapturePrinter final : public KernelPrinter {
public:
    void Print(std::string_view text) override { text_ += text; }
    // Empties the buffer, so the next Take returns only what was printed in between.
    std::string Take() { return std::exchange(text_, {}); }

private:
    std::string text_;
};

class KernelFixture : public testing::Test {
protected:
    static constexpr std::uint32_t kRecordBytes = 512;

    void SetUp() override {
        Calls().clear();
        stages_ = RecordingStages();
        environment_.addresses = &mem_;
        environment_.stages = &stages_;
        environment_.routines = &resolver_;
        environment_.printer = &printer_;
        instance_ = CreateKernelEngineInstance(environment_, 0b11);
        ASSERT_NE(instance_, nullptr);
        // Drops whatever creation printed, so a test sees just the text of its own calls.
        printer_.Take();

        stateAddress_ = mem_.New<KernelEngineState>();
        state_ = mem_.At<KernelEngineState>(stateAddress_);
        // Treats the 13 words from mixer onwards as an array of record addresses, so those fields
        // must stay adjacent 32-bit words. The word at index 3 gets a record of kind 103, and
        // names_ maps its address back to 3.
        std::uint32_t* records = &state_->mixer;
        for (int i = 0; i < 13; ++i) {
            records[i] = NewRecord(100 + i);
            names_[records[i]] = i;
        }
        state_->mainRingPosition = 32;
        state_->mainRingLength = 96;
        state_->blocksPerPeriod = 2;
        state_->preMixRingPosition = 48;
        state_->preMixRingLength = 160;
        state_->inputPreInsert = ListCreate("used filters", 1, mem_);
        state_->inputPostInsert = ListCreate("used filters", 1, mem_);
        state_->outputPreInsert = ListCreate("used filters", 1, mem_);
        state_->outputPostInsert = ListCreate("used filters", 1, mem_);
        // Start and count pairs: core 0 covers 0 to 3, core 1 covers 4 to 7.
        state_->coreSlices[0] = {0, 4, 0, 4};
        state_->coreSlices[1] = {4, 4, 4, 4};
    }

    void TearDown() override { DestroyKernelEngineInstance(instance_); }

    std::uint32_t NewRecord(std::uint32_t kind) {
        const std::uint32_t address = mem_.Alloc(kRecordBytes);
        ModuleRecord* m = mem_.At<ModuleRecord>(address);
        m->size = kRecordBytes;
        m->kind = kind;
        m->state = stateAddress_;
        return address;
    }

    void SetMixingMode(std::uint32_t mode) { mem_.PutWord(state_->mixer + kMixerModeOffset, mode); }

    // A filter with id `id` on channels first..last, answering `result`, in `list` by priority.
    std::uint32_t AddFilter(std::uint32_t list, std::uint32_t id, std::uint32_t first,
                            std::uint32_t last, std::uint32_t priority = 1,
                            std::int32_t result = 0, std::uint32_t kind = 100) {
        const std::uint32_t address = NewRecord(kind);
        ModuleRecord* m = mem_.At<ModuleRecord>(address);
        m->routine = kEffectWord;
        m->firstChannel = first;
        m->lastChannel = last;
        m->specific[0] = id;
        m->specific[1] = static_cast<std::uint32_t>(result);
        // EXPECT, because ASSERT needs a function returning void; a zero from the insert means
        // failure.
        EXPECT_NE(ListInsertSorted(list, address, priority, mem_), 0u);
        return address;
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const Call& c : Calls()) names.push_back(c.name);
        return names;
    }

    // Returns the first match or null. The pointer goes into the log's vector, so it may dangle
    // once another call is recorded.
    const Call* Find(const std::string& name) const {
        for (const Call& c : Calls()) {
            if (c.name == name) return &c;
        }
        return nullptr;
    }

    FakeCoreMemory mem_;
    KernelStageRoutines stages_;
    FakeResolver resolver_;
    CapturePrinter printer_;
    // Holds pointers to the members above; TearDown destroys the instance while they are still
    // alive.
    KernelEnvironment environment_;
    KernelEngineInstance* instance_ = nullptr;
    std::uint32_t stateAddress_ = 0;
    KernelEngineState* state_ = nullptr;
    std::map<std::uint32_t, int> names_;
};

}  // namespace dsp::test
