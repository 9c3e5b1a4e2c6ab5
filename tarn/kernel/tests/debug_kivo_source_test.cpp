// The routing debug dialog's source over a kernel handler with real studio kernels: what a
// snapshot holds, and snapshots taken while studios come and go on another thread.

#include "tarn/kernel/windows/debug_dialog_sources.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kivo/tmcontrol/host_memory_allocation.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/kernel/kernel_handler.h"
#include "tarn/kernel/platform_codes.h"
#include "tarn/kernel/tests/fake_factory.h"
#include "tarn/kernel/tests/test_control.h"

namespace tarn::kernel {
namespace {

// A native host back-end whose control answers every module it is asked for.
class StudioFactory : public testing::FakeFactory {
public:
    // The control is stored here, before Init, because Init moves it into the base. The allocator
    // pointer refers to a member of this class, so it is valid only as long as this object lives.
    StudioFactory() : FakeFactory(kPlatformNativeHost) {
        auto answering = std::make_unique<testing::TestControl>();
        answering->status = 0;
        control = std::move(answering);
        SetMemoryAllocator(&allocator_);
    }

private:
    kivo::CHostMemoryAllocation allocator_;
};

std::unique_ptr<CAbstractFactory> MakeStudioFactory(tagTarnSamplingRate, tagTarnAudioMode) {
    return std::make_unique<StudioFactory>();
}

class DebugKivoSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SetFactoryMaker returns the maker it replaces, which is kept so TearDown can put it
        // back. The swap comes before Init so that the handler gets its back-end from
        // StudioFactory.
        previous_ = SetFactoryMaker(kPlatformNativeHost, &MakeStudioFactory);
        HandlerInitArgs args;
        args.platform = kPlatformNativeHost;
        ASSERT_GE(handler_.Init(args), 0);
    }
    void TearDown() override {
        handler_.Uninit();
        SetFactoryMaker(kPlatformNativeHost, previous_);
    }
    // Returns null when creation fails: EXPECT_EQ records the failure but carries on, so callers
    // check the record before using it.
    CStudioKernel* Studio(ULONG strips, ULONG buses) {
        CStudioKernel* record = nullptr;
        EXPECT_EQ(handler_.CreateStudioKernel(strips, buses, 0, &record, 0), S_OK);
        return record;
    }

    // Members are destroyed in reverse order, so the registry, declared first, outlives handler_.
    platform::testing::TempRegistry registry_;
    FactoryMaker previous_ = nullptr;
    CKernelHandler handler_;
};

TEST_F(DebugKivoSourceTest, ASnapshotListsTheKernelsAndHoldsTheChosenOnesMixer) {
    CHandlerDebugKivoSource source(handler_);
    EXPECT_TRUE(source.Snapshot(0).kernels.empty());
    CStudioKernel* first = Studio(4, 2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(Studio(2, 2), nullptr);
    ASSERT_EQ(handler_.SetGain(first, 1, 1, 0.5f, 0), S_OK);

    // With two kernels the valid indices are 0 and 1. Both -1 and 2 select nothing, and the
    // snapshot for -1 still lists both kernels.
    const monitoring::KivoSnapshot none = source.Snapshot(-1);
    EXPECT_EQ(none.kernels.size(), 2u);
    EXPECT_FALSE(none.selected);
    EXPECT_FALSE(source.Snapshot(2).selected);

    const monitoring::KivoSnapshot s = source.Snapshot(0);
    ASSERT_TRUE(s.selected);
    EXPECT_EQ(s.kernels[0], first->Kernel()->StateHandle());
    // The type word is the one the kernel was built with.
    EXPECT_EQ(s.type, first->Kernel()->State()->stageMask);
    EXPECT_EQ(s.type, StudioFormatWord(first->StudioType(), kPlatformNativeHost, false));
    ASSERT_EQ(s.inputs, 4u);
    ASSERT_EQ(s.buses, 2u);
    ASSERT_EQ(s.gains.size(), 8u);
    // Gains lie bus by bus with one entry per input: 4 inputs and 2 buses give 8 entries, and bus
    // 1, input 1 is entry 1 * 4 + 1 = 5.
    EXPECT_FLOAT_EQ(s.gains[1 * 4 + 1], 0.5f);
    EXPECT_EQ(s.inPatch.size(), 4u);
    EXPECT_EQ(s.inPatchBus.size(), 2u);
    // An unpatched point is drawn as unconnected; a connected one names an owner or 7.
    for (const monitoring::KivoCell& cell : s.inPatch) {
        if (cell.id != 0) {
            EXPECT_LE(cell.kind, 30u);
        }
    }
    // The allocation table as the engine shares the mixer out over its cores.
    first->Kernel()->State()->coreSlices[0] = dsp::CoreSlice{0, 3, 0, 1};
    first->Kernel()->State()->coreSlices[2] = dsp::CoreSlice{3, 1, 1, 1};
    // A new snapshot is needed, as s was taken before the slices were written. Slices 0 and 2
    // share out 3 + 1 = 4 inputs and 1 + 1 = 2 buses, the whole mixer; core 1 was given nothing
    // and reads as 0.
    const monitoring::KivoAllocation a = source.Snapshot(0).allocation;
    EXPECT_EQ(a.inputs[0], 3u);
    EXPECT_EQ(a.buses[0], 1u);
    EXPECT_EQ(a.inputs[1], 0u);
    EXPECT_EQ(a.inputs[2], 1u);
    EXPECT_EQ(a.buses[2], 1u);
    // No DSP-card control: no counters, no overload count.
    ULONG host = 1;
    ULONG dsp = 2;
    EXPECT_FALSE(source.Counters(host, dsp));
    EXPECT_EQ(source.OverloadCount(), 0u);
}

TEST_F(DebugKivoSourceTest, StudiosDeletedOnAnotherThreadWhileSnapshotsAreTaken) {
    CHandlerDebugKivoSource source(handler_);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            const monitoring::KivoSnapshot s = source.Snapshot(0);
            if (s.selected) {
                // The studio may vanish between two snapshots, so either value of selected is
                // fine, but a selected one must be whole: 8 strips and 4 buses mean 32 gains.
                EXPECT_EQ(s.gains.size(), size_t{s.inputs} * s.buses);
            }
        }
    });
    for (int round = 0; round < 40; ++round) {
        CStudioKernel* record = Studio(8, 4);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(handler_.DeleteStudioKernel(record), S_OK);
    }
    // The reader loops until it sees stop, so the flag must be set before join or join would never
    // return.
    stop = true;
    reader.join();
    EXPECT_TRUE(source.Snapshot(0).kernels.empty());
}

TEST_F(DebugKivoSourceTest, RatesCommittedWhileStudiosComeAndGoOnAnotherThread) {
    // This studio stays alive throughout, so the rate changes always meet at least one kernel and
    // the final count is 1 rather than 0.
    ASSERT_NE(Studio(4, 2), nullptr);
    std::atomic<bool> stop{false};
    std::thread rates([&] {
        for (int i = 0; !stop.load(); ++i)
            handler_.CommitSamplingRate(i % 2 == 0 ? TarnSR_48000 : TarnSR_44100);
    });
    for (int round = 0; round < 40; ++round) {
        CStudioKernel* record = Studio(8, 4);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(handler_.DeleteStudioKernel(record), S_OK);
    }
    stop = true;
    rates.join();
    EXPECT_EQ(handler_.StudioKernelCount(), 1u);
}

}  // namespace
}  // namespace tarn::kernel
