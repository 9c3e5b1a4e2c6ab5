// A studio kernel record built through the Tessel control as both control and engine memory,
// with the real Vorak answering the entry-point requests: the graph must lie in the shared heap
// Vorak reads, and every routine word must be the one Vorak gave for its kind.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

#include "dsp/kernel/kernel_engine.h"
#include "dsp/kernel/kernel_records.h"
#include "dsp/kernel/ordered_list.h"
#include "kivo/tmcontrol/host_codes.h"
#include "tarn/kernel/platform_codes.h"
#include "tarn/kernel/rtx/host_rtx_controller.h"
#include "tarn/kernel/studio_kernel.h"
#include "tarn/kernel/tests/vorak_fixture.h"

namespace tarn::kernel {
namespace {

using namespace std::chrono_literals;

// The entry-point kind Vorak is asked for, by module kind.
const std::map<std::uint32_t, ULONG> kEntryOfModule = {
    {kivo::kModuleMixer, kEntryMixer},
    {kivo::kModuleInPatch, kEntryInPatch},
    {kivo::kModuleInPatchBus, kEntryInPatchBus},
    {kivo::kModulePostMixOutPatch, kEntryPostMixOutPatch},
    {kivo::kModulePreMixOutPatch, kEntryPreMixOutPatch},
    {kivo::kModuleDither, kEntryDither},
    {kivo::kModulePellixMetering, kEntryMetering},
    {kivo::kModuleDirectRecordPatch, kEntryDirectRecordPatch},
    {kivo::kModuleOutPatchGain, kEntryOutPatchGain},
    {kivo::kModuleInsertSend, kEntryInsertPatch},
    {kivo::kModuleInsertReturn, kEntryInsertPatch},
};

class StudioKernelVorakTest : public testing::VorakFixture<CHostRtxController> {
protected:
    void SetUp() override {
        VorakFixture::SetUp();
        host_.SetAllocatorSize(16u << 20);
        ASSERT_TRUE(host_.Init(nullptr));
        vorak_ = platform::Process::Start(VORAK_BINARY);
        ASSERT_NE(vorak_, nullptr);
        host_.SetPeerCheck([this] { return !vorak_->HasEnded(); });
        ASSERT_EQ(platform::WaitOne(*ready_, 10s).status, platform::WaitStatus::Signaled);
        host_.SetFrameSize(64, 0);
    }

    StudioBuildArgs Args(LONG studioType) {
        StudioBuildArgs args;
        args.studioType = studioType;
        args.platformType = kPlatformTessel;
        args.control = &host_;
        args.allocator = &host_;
        args.extendedGraph = true;
        args.strips = 4;
        args.buses = 2;
        args.samplingRate = TarnSR_48000;
        return args;
    }

    // Vorak's answer to the entry-point request for `kind`.
    ULONG VorakEntry(ULONG kind) {
        ULONG word = 0;
        EXPECT_EQ(host_.GetEntryPoint(kind, &word), S_OK) << kind;
        return word;
    }

    // (kind, routine) of every registered filter, read from the shared list.
    std::map<std::uint32_t, std::uint32_t> RegisteredFilters(const dsp::KernelEngineState& state) {
        struct Walk {
            CHostRtxController* host;
            std::map<std::uint32_t, std::uint32_t> found;
            bool outside = false;
        } walk{&host_, {}, false};
        kivo::CHostAllocatorBinding binding;
        binding.Bind(&host_);
        EXPECT_TRUE(host_.IsInsideHeap(state.registeredFilters, 16));
        // Every node, whatever its key (a find that never matches).
        dsp::ListFind(
            state.registeredFilters,
            [](std::uint32_t item, void* context, dsp::ListAllocator&, std::uint32_t) -> int {
                auto& w = *static_cast<Walk*>(context);
                if (!w.host->IsInsideHeap(item, sizeof(kivo::RegisteredFilterEntry))) {
                    w.outside = true;
                    return 0;
                }
                const auto* entry = static_cast<const kivo::RegisteredFilterEntry*>(
                    w.host->Map(item, sizeof(kivo::RegisteredFilterEntry)));
                w.found[entry->kind] = entry->routine;
                return 0;
            },
            &walk, binding);
        EXPECT_FALSE(walk.outside);
        return walk.found;
    }
};

TEST_F(StudioKernelVorakTest, TheGraphLiesInTheSharedHeapAndItsRoutinesAreVoraksAnswers) {
    const std::size_t before = host_.Heap().UsedBytes();
    struct Case {
        LONG studioType;
        bool inserts;
    };
    const Case cases[] = {{1, true}, {7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.studioType);
        {
            CStudioKernel record;
            ASSERT_EQ(record.Build(Args(c.studioType)), S_OK);
            CTarnKernel* kernel = record.Kernel();
            ASSERT_NE(kernel, nullptr);
            const dsp::KernelEngineState* state = kernel->State();
            ASSERT_NE(state, nullptr);
            EXPECT_TRUE(host_.IsInsideHeap(kernel->StateHandle(), sizeof(dsp::KernelEngineState)));
            EXPECT_EQ(host_.Map(kernel->StateHandle(), sizeof(dsp::KernelEngineState)), state);
            EXPECT_EQ(kernel->PlatformCode(), static_cast<std::uint32_t>(kPlatformTessel));

            const auto filters = RegisteredFilters(*state);
            // Type 7 has neither the inserts nor the metering.
            EXPECT_EQ(filters.size(), c.inserts ? 11u : 8u);
            EXPECT_EQ(filters.count(kivo::kModuleInsertSend), c.inserts ? 1u : 0u);
            EXPECT_EQ(filters.count(kivo::kModulePellixMetering), c.inserts ? 1u : 0u);
            for (const auto& [kind, routine] : filters) {
                SCOPED_TRACE(kind);
                ASSERT_EQ(kEntryOfModule.count(kind), 1u);
                const ULONG entryKind = kEntryOfModule.at(kind);
                std::uint32_t engine = 0;
                ASSERT_TRUE(dsp::GetKernelEntryPoint(entryKind, &engine));
                const ULONG vorak = VorakEntry(entryKind);
                EXPECT_EQ(vorak, engine);
                EXPECT_NE(vorak, entryKind) << "Vorak did not know the kind";
                EXPECT_EQ(routine, vorak);
            }

            // Each module record the state points at: in the heap, with Vorak's routine.
            const std::uint32_t modules[] = {state->mixer,         state->inputPatch,
                                             state->preMixPatch0,  state->preMixPatch1,
                                             state->inputPatchBus, state->postMixPatch0,
                                             state->postMixPatch1, state->outputPatchGain,
                                             state->dither,        state->directRecordPatch,
                                             state->insertSend,    state->insertReturn,
                                             state->pellixMetering};
            int present = 0;
            for (std::uint32_t address : modules) {
                if (address == 0) continue;
                ++present;
                ASSERT_TRUE(host_.IsInsideHeap(address, sizeof(dsp::ModuleRecord))) << address;
                const auto* module = static_cast<const dsp::ModuleRecord*>(
                    host_.Map(address, sizeof(dsp::ModuleRecord)));
                ASSERT_NE(module, nullptr);
                EXPECT_EQ(module->state, kernel->StateHandle());
                ASSERT_EQ(kEntryOfModule.count(module->kind), 1u) << module->kind;
                EXPECT_EQ(module->routine, VorakEntry(kEntryOfModule.at(module->kind)))
                    << module->kind;
                // Vorak reads the record where Tarn wrote it: its word 1 is the kind.
                DWORD read = 0;
                EXPECT_EQ(
                    host_.SendCommand(::channel::RTX_MSG_CONTROLLER_GET_CHANNEL_AUDIO_DATA_FORMAT,
                                      0, &address, 4, &read, 4),
                    S_OK);
                EXPECT_EQ(read, module->kind);
            }
            EXPECT_GE(present, c.inserts ? 11 : 8);
            EXPECT_EQ(state->insertSend != 0, c.inserts);
            EXPECT_EQ(state->pellixMetering % 8, 0u);
        }
        // The record's going gives the whole graph back to the heap.
        EXPECT_EQ(host_.Heap().UsedBytes(), before);
    }
}

TEST_F(StudioKernelVorakTest, AGraphCutShortByTheHeapAtAnyPointLeavesNothingInIt) {
    const std::size_t before = host_.Heap().UsedBytes();
    // Fill the heap, then give it back 1 KB at a time until the graph fits: every build before
    // that runs out somewhere else along the way.
    std::vector<std::uint32_t> blocks;
    for (std::uint32_t size : {64u << 10, 1u << 10})
        for (std::uint32_t a; (a = host_.Alloc(size)) != 0;) blocks.push_back(a);
    std::size_t filled = host_.Heap().UsedBytes();
    int failures = 0;
    for (;;) {
        HRESULT built;
        {
            CStudioKernel record;
            built = record.Build(Args(1));
        }
        ASSERT_EQ(host_.Heap().UsedBytes(), filled) << "after " << failures << " failures";
        if (built == S_OK) break;
        EXPECT_TRUE(FAILED(built));
        ++failures;
        ASSERT_FALSE(blocks.empty());
        host_.Free(blocks.back());
        blocks.pop_back();
        filled = host_.Heap().UsedBytes();
    }
    EXPECT_GT(failures, 1);
    for (std::uint32_t a : blocks) host_.Free(a);
    EXPECT_EQ(host_.Heap().UsedBytes(), before);
}

}  // namespace
}  // namespace tarn::kernel
