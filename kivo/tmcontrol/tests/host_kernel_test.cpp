/*
 * Builds a CHostKernel over an allocator that can be told to fail, registers modules with it and
 * tears it down, comparing the shared engine state and the blocks still in use with the expected
 * numbers. Each fixture test goes through Build, which sets the sizes, hands over the allocator
 * and creates the state; modules can be registered once that state exists. The fixture declares
 * its allocator before its kernel, so the kernel is destroyed first and can still release its
 * blocks. BlocksInUse shows leaks, and the allocator's count of calls shows whether a refusal came
 * before any allocation.
 */
#include "kivo/tmcontrol/host_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dsp/kernel/kernel_engine.h"
#include "kivo/tmcontrol/host_memory_allocation.h"

namespace kivo {
namespace {

constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;

// The native allocator, with its k-th allocation failing when asked to.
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
    // Counts the calls of Alloc and AllocLarge together, failed ones included. Tests set it back
    // to 0 to number the calls of one build from 1.
    std::uint32_t allocations = 0;
    std::uint32_t failAt = 0;  // 0: none fails

private:
    // Counts first and compares after, so the first call is number 1 and the default failAt of 0
    // matches none. Calls after the failing one go through again.
    bool Fails() { return ++allocations == failAt; }
};

// A service module that keeps one record in each of its slots, as the real ones do.
class SlotModule final : public CHostServiceModule {
public:
    SlotModule(CHostKernel* kernel, std::uint32_t kind,
               std::vector<std::uint32_t dsp::KernelEngineState::*> slots)
        : CHostServiceModule(kernel), kind_(kind), slots_(std::move(slots)) {}
    std::uint32_t GetKind() override { return kind_; }
    // Allocates one cleared record per slot, marks it with the kind and the owner word and
    // publishes its handle in the engine state. The kernel must have its state by now, since the
    // slots live there. A module with an empty slot list leaves no record for DestroyKernel to
    // find.
    std::int32_t Init(std::uint32_t routine) override {
        ++inits;
        initRoutine = routine;
        for (auto slot : slots_) {
            const std::uint32_t handle = kernel_->Binding().Allocate(sizeof(dsp::ModuleRecord));
            auto* record = kernel_->Binding().MapObjects<dsp::ModuleRecord>(handle);
            *record = dsp::ModuleRecord{};
            record->kind = kind_;
            record->owner = kernel_->OwnerWord(this);
            kernel_->State()->*slot = handle;
        }
        return 0;
    }
    // Frees through the slots and keeps no handles of its own, so the engine state must still
    // exist when this runs. Setting a slot to 0 keeps a freed handle from being met again.
    std::int32_t Uninit() override {
        ++uninits;
        for (auto slot : slots_) {
            kernel_->Binding().Free(kernel_->State()->*slot);
            kernel_->State()->*slot = 0;
        }
        return 0;
    }

    int inits = 0;
    int uninits = 0;
    std::uint32_t initRoutine = 0;

private:
    const std::uint32_t kind_;
    const std::vector<std::uint32_t dsp::KernelEngineState::*> slots_;
};

class HostKernelTest : public testing::Test {
protected:
    // The sizes come first: SetSize releases a state left from an earlier build, and an allocator
    // cannot be changed under a living state. 0x1ED is expected back unchanged as the stage mask.
    std::int32_t Build(std::uint32_t strips, std::uint32_t buses, std::uint32_t platform,
                       std::uint32_t frame, std::uint32_t rate, std::uint32_t maxDelay) {
        kernel_.SetSize(strips, buses, platform);
        EXPECT_EQ(kernel_.SetMemoryAllocator(&memory_), 0);
        return kernel_.CreateKernel(0x1ED, frame, rate, maxDelay);
    }
    // Copies the entries out in list order, so the result stays readable after the list changes.
    // The callback returns 0 to go on to the next item; it captures nothing, so the vector reaches
    // it through the context pointer.
    std::vector<RegisteredFilterEntry> Registered() {
        std::vector<RegisteredFilterEntry> entries;
        dsp::ListFind(
            kernel_.State()->registeredFilters,
            [](std::uint32_t item, void* context, dsp::ListAllocator& allocator, std::uint32_t) {
                auto* entry = static_cast<RegisteredFilterEntry*>(allocator.Map(item, 16));
                static_cast<std::vector<RegisteredFilterEntry>*>(context)->push_back(*entry);
                return 0;
            },
            &entries, kernel_.Binding());
        return entries;
    }

    FailingAllocator memory_;
    CHostKernel kernel_;
};

// A frame is cut into groups of 16 samples: 64 gives 4, 1024 gives 64 and 48 gives 3. The
// sub-block count in these rows is either the group count or 1, and 512 at 48000 shows that the
// platform matters: 32 natively, 1 on the two others.
TEST_F(HostKernelTest, FrameRateAndPlatformDecideGroupsAndSubBlocks) {
    struct Case {
        std::uint32_t frame, rate, platform;
        std::uint32_t groups, count, factor;
    };
    const Case cases[] = {
        {64, 48000, kHostPlatformNative, 4, 1, 1},
        {512, 48000, kHostPlatformNative, 32, 32, 4},
        {1024, 96000, kHostPlatformNative, 64, 64, 8},
        {512, 48000, kHostPlatformDspCards, 32, 1, 1},
        {512, 48000, kHostPlatformRealTimeCore, 32, 1, 1},
        {128, 192000, kHostPlatformNative, 8, 1, 1},
        {48, 44100, kHostPlatformNative, 3, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame << " at " << c.rate << " on " << c.platform);
        ASSERT_EQ(Build(2, 2, c.platform, c.frame, c.rate, 0), 0);
        EXPECT_EQ(kernel_.GroupsPerFrame(), c.groups);
        EXPECT_EQ(kernel_.SubBlockCount(), c.count);
        EXPECT_EQ(kernel_.SubBlockFactor(), c.factor);
        const dsp::KernelEngineState& s = *kernel_.State();
        EXPECT_EQ(s.blocksPerPeriod, c.groups);
        EXPECT_EQ(s.subBlockCount, c.count);
        EXPECT_EQ(s.subBlockFactor, c.factor);
        EXPECT_EQ(s.stageMask, 0x1EDu);
        kernel_.DestroyKernel();
        EXPECT_EQ(memory_.inner.BlocksInUse(), 0u);
    }
}

// 100 is no multiple of 16 (6 groups and 4 samples over), 2064 is one (129 groups) but lies above
// 2048, and 12345 is refused as a rate. The build at the end shows that 2048 itself is still
// accepted.
TEST_F(HostKernelTest, FramesAndRatesTheEngineCannotRunAreRefusedBeforeAnyAllocation) {
    const std::pair<std::uint32_t, std::uint32_t> refused[] = {
        {0, 48000}, {8, 48000}, {100, 48000}, {4096, 48000}, {2064, 48000}, {64, 12345},
    };
    for (const auto& [frame, rate] : refused) {
        SCOPED_TRACE(testing::Message() << frame << " at " << rate);
        EXPECT_EQ(Build(4, 4, kHostPlatformNative, frame, rate, 100), ERROR_BAD_ARGUMENTS);
        EXPECT_EQ(kernel_.State(), nullptr);
        EXPECT_EQ(memory_.allocations, 0u);
    }
    EXPECT_EQ(Build(4, 4, kHostPlatformNative, 2048, 48000, 100), 0);
}

// The ring holds the delay rounded up to whole frames, plus one frame: with frames of 256 a delay
// of 257 takes 2, so 3 * 256 = 768. In the last row a line is 1048576 + 256 = 1048832 samples, and
// 4096 of them come to 4296015872, past 2^32 = 4294967296.
TEST_F(HostKernelTest, TheMaximumDelaySetsTheRingLengthInWholeFrames) {
    struct Case {
        std::uint32_t strips, maxDelay;
        std::int32_t result;
        std::uint32_t length;
    };
    const Case cases[] = {
        {4, 0, 0, 256},
        {4, 1, 0, 512},
        {4, 256, 0, 512},
        {4, 257, 0, 768},
        {1, UINT32_MAX, ERROR_BAD_ARGUMENTS, 0},      // the ring itself passes 2^32
        {4096, 1 << 20, ERROR_BAD_ARGUMENTS, 0},      // the strips' lines together do
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.maxDelay << " over " << c.strips);
        ASSERT_EQ(Build(c.strips, 2, kHostPlatformNative, 256, 48000, c.maxDelay), c.result);
        if (c.result != 0) {
            EXPECT_EQ(memory_.allocations, 0u);
            continue;
        }
        EXPECT_EQ(kernel_.DelayRingLength(), c.length);
        EXPECT_EQ(kernel_.State()->mainRingLength, c.length);
        // 640 samples at the base rate, in whole frames plus one.
        EXPECT_EQ(kernel_.State()->preMixRingLength, 256u * 4);
        kernel_.DestroyKernel();
        // Refused rows further down expect a count of 0, which this accepted build has raised.
        memory_.allocations = 0;
    }
}

TEST_F(HostKernelTest, EveryHandleOfABuiltStateResolvesBelow4GiB) {
    constexpr std::uint32_t kStrips = 5, kBuses = 3, kFrame = 64;
    ASSERT_EQ(Build(kStrips, kBuses, kHostPlatformNative, kFrame, 48000, 100), 0);
    const dsp::KernelEngineState& s = *kernel_.State();
    CHostMemoryAllocation& memory = memory_.inner;
    std::vector<std::pair<std::uint32_t, std::size_t>> handles = {
        {kernel_.StateHandle(), sizeof(dsp::KernelEngineState)},
        {s.stripDelayLines, kStrips * 4},
        {s.stripPreMixLines, kStrips * 8},
        {s.busBuffers, kBuses * 4},
    };
    // Samples and levels start silent.
    std::vector<std::pair<std::uint32_t, std::size_t>> zeroed = {{s.levelTable, s.levelWordCount * 4}};
    EXPECT_EQ(s.levelWordCount, 16u);
    const std::uint32_t* lines = static_cast<std::uint32_t*>(memory.Map(s.stripDelayLines, 4));
    const std::uint32_t* preMix = static_cast<std::uint32_t*>(memory.Map(s.stripPreMixLines, 8));
    const std::uint32_t* buses = static_cast<std::uint32_t*>(memory.Map(s.busBuffers, 4));
    for (std::uint32_t i = 0; i < kStrips; ++i) {
        // A delay of 100 takes 2 frames of 64, plus one: 192 samples, so 768 bytes a line.
        zeroed.emplace_back(lines[i], s.mainRingLength * 4);
        zeroed.emplace_back(preMix[2 * i], s.preMixRingLength * 4);
        EXPECT_EQ(preMix[2 * i + 1], 0u);
    }
    for (std::uint32_t i = 0; i < kBuses; ++i) zeroed.emplace_back(buses[i], kFrame * 4);
    // Reads seven list handles as an array starting at registeredFilters, so it depends on their
    // lying side by side in KernelEngineState. A field put between them would be taken for a list.
    const std::uint32_t* lists = &s.registeredFilters;
    for (int i = 0; i < 7; ++i) handles.emplace_back(lists[i], sizeof(dsp::SharedList));
    handles.insert(handles.end(), zeroed.begin(), zeroed.end());
    for (const auto& [handle, bytes] : handles) {
        SCOPED_TRACE(testing::Message() << std::hex << handle);
        auto* mapped = static_cast<const std::uint8_t*>(memory.Map(handle, bytes));
        ASSERT_NE(mapped, nullptr);
        // The end is exclusive, so a block that stops exactly at 4 GiB is allowed.
        EXPECT_LE(reinterpret_cast<std::uintptr_t>(mapped) + bytes, k4GiB);
        EXPECT_EQ(memory.AddressSpace().ToPointer(handle, bytes), mapped);
    }
    for (const auto& [handle, bytes] : zeroed) {
        auto* mapped = static_cast<const std::uint8_t*>(memory.Map(handle, bytes));
        EXPECT_TRUE(std::all_of(mapped, mapped + bytes, [](std::uint8_t b) { return b == 0; }));
    }
    // Neighbouring lines touch but do not overlap.
    EXPECT_EQ(lines[1] - lines[0], s.mainRingLength * 4);
    const std::uint32_t stateHandle = kernel_.StateHandle();
    kernel_.DestroyKernel();
    EXPECT_EQ(memory.Map(stateHandle, 4), nullptr);
    EXPECT_EQ(memory.BlocksInUse(), 0u);
}

TEST_F(HostKernelTest, AFailedAllocationAnywhereInABuildLeavesNothingBehind) {
    ASSERT_EQ(Build(3, 2, kHostPlatformNative, 128, 96000, 300), 0);
    kernel_.DestroyKernel();
    const std::uint32_t needed = memory_.allocations;
    ASSERT_GT(needed, 10u);
    // The clean build above gave the number of calls to fail one by one. When call k fails, the
    // build has to give back whatever the k - 1 calls before it obtained; the next round can start
    // at once because no state is left.
    for (std::uint32_t k = 1; k <= needed; ++k) {
        SCOPED_TRACE(k);
        memory_.allocations = 0;
        memory_.failAt = k;
        EXPECT_EQ(Build(3, 2, kHostPlatformNative, 128, 96000, 300), kHostOutOfMemory);
        EXPECT_EQ(kernel_.State(), nullptr);
        EXPECT_EQ(memory_.inner.BlocksInUse(), 0u);
    }
}

// The two patch modules have two records each, so an Uninit for every record instead of every
// module would make their count 2.
TEST_F(HostKernelTest, DestroyTellsEachModuleWithARecordOnceAndFreesEverything) {
    ASSERT_EQ(Build(4, 4, kHostPlatformNative, 64, 48000, 0), 0);
    using S = dsp::KernelEngineState;
    SlotModule mixer(&kernel_, kModuleMixer, {&S::mixer});
    SlotModule preMix(&kernel_, kModulePreMixOutPatch, {&S::preMixPatch0, &S::preMixPatch1});
    SlotModule postMix(&kernel_, kModulePostMixOutPatch, {&S::postMixPatch0, &S::postMixPatch1});
    SlotModule dither(&kernel_, kModuleDither, {});
    for (SlotModule* module : {&mixer, &preMix, &postMix, &dither}) {
        ASSERT_EQ(kernel_.RegisterFilter(module, 0x40 + module->GetKind()), 0);
        EXPECT_EQ(module->inits, 1);
        EXPECT_EQ(module->initRoutine, 0x40 + module->GetKind());
    }
    const auto entries = Registered();
    // The list keeps the order of registration, hence entry 1 is preMix. Its routine was given as
    // 0x40 plus its kind, which is 5 here.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1].kind, kModulePreMixOutPatch);
    EXPECT_EQ(entries[1].routine, 0x45u);

    // The engine's hooks are cleared with the state.
    kernel_.State()->hostHooks[0] = 7;
    kernel_.DestroyKernel();
    EXPECT_EQ(mixer.uninits, 1);
    EXPECT_EQ(preMix.uninits, 1);
    EXPECT_EQ(postMix.uninits, 1);
    EXPECT_EQ(dither.uninits, 0);  // it had no record
    EXPECT_EQ(kernel_.State(), nullptr);
    EXPECT_EQ(memory_.inner.BlocksInUse(), 0u);
    kernel_.DestroyKernel();
    EXPECT_EQ(mixer.uninits, 1);
}

TEST_F(HostKernelTest, RegistrationRefusalsAndUpdatesLeaveTheStateAsItWas) {
    SlotModule early(&kernel_, kModuleMixer, {});
    EXPECT_EQ(kernel_.SignalUpdate(), kHostNotInitialized);
    EXPECT_EQ(kernel_.RegisterFilter(&early, 5), kHostNotInitialized);
    ASSERT_EQ(Build(2, 2, kHostPlatformNative, 64, 48000, 0), 0);
    EXPECT_EQ(kernel_.RegisterFilter(nullptr, 5), ERROR_BAD_ARGUMENTS);

    // Without slots these modules allocate nothing themselves, so a change in BlocksInUse comes
    // from the registration alone.
    SlotModule first(&kernel_, kModuleMixer, {});
    SlotModule second(&kernel_, kModuleMixer, {});
    ASSERT_EQ(kernel_.RegisterFilter(&first, 5), 0);
    const std::size_t blocks = memory_.inner.BlocksInUse();
    EXPECT_EQ(kernel_.RegisterFilter(&second, 6), kHostDuplicateKind);
    EXPECT_EQ(second.inits, 0);
    EXPECT_EQ(Registered().size(), 1u);
    EXPECT_EQ(memory_.inner.BlocksInUse(), blocks);
    EXPECT_EQ(kernel_.OwnerWord(&second), 0u);
    EXPECT_NE(kernel_.OwnerWord(&first), 0u);

    // The entry's allocation or its node's.
    SlotModule starved(&kernel_, kModuleDither, {});
    for (std::uint32_t failing = 1; failing <= 2; ++failing) {
        // Counts on from the calls made so far: 1 fails the entry, while 2 lets the entry through
        // and fails the node, in which case the entry must be freed again.
        memory_.failAt = memory_.allocations + failing;
        EXPECT_EQ(kernel_.RegisterFilter(&starved, 11), kHostOutOfMemory);
        EXPECT_EQ(starved.inits, 0);
        EXPECT_EQ(Registered().size(), 1u);
        EXPECT_EQ(memory_.inner.BlocksInUse(), blocks);
    }

    EXPECT_EQ(kernel_.SignalUpdate(), 0);
    EXPECT_EQ(kernel_.SignalUpdate(), 0);
    EXPECT_EQ(kernel_.State()->updateCounter, 2u);
    // A state cannot change allocator under its blocks, nor be built twice.
    CHostMemoryAllocation other;
    EXPECT_EQ(kernel_.SetMemoryAllocator(&other), kHostAlreadyPresent);
    EXPECT_EQ(kernel_.CreateKernel(0, 64, 48000, 0), kHostAlreadyPresent);
    // New sizes release the old state.
    kernel_.SetSize(3, 3, kHostPlatformNative);
    EXPECT_EQ(kernel_.State(), nullptr);
    EXPECT_EQ(memory_.inner.BlocksInUse(), 0u);
}

// Before a build the call succeeds and writes nothing, so the four nines still add up to 36. With
// a state, a null pointer just skips its value, and kMaxCores is the first index refused.
TEST_F(HostKernelTest, StatisticsGoOnlyWhereAskedAndOnlyFromTheTable) {
    std::uint32_t a = 9, b = 9, c = 9, d = 9;
    EXPECT_EQ(kernel_.GetStatistics(0, &a, &b, &c, &d), 0);
    EXPECT_EQ(a + b + c + d, 36u);
    ASSERT_EQ(Build(2, 2, kHostPlatformNative, 64, 48000, 0), 0);
    kernel_.State()->coreSlices[3] = {1, 2, 3, 4};
    EXPECT_EQ(kernel_.GetStatistics(3, &a, nullptr, &c, nullptr), 0);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 9u);
    EXPECT_EQ(c, 3u);
    EXPECT_EQ(d, 9u);
    EXPECT_EQ(kernel_.GetStatistics(dsp::kMaxCores, &a, &b, &c, &d), ERROR_BAD_ARGUMENTS);
    EXPECT_EQ(kernel_.GetStatistics(3, nullptr, nullptr, nullptr, nullptr), 0);
}

// Both positions advance by one frame of 256 but wrap separately: the main ring is back at 0 after
// 768 / 256 = 3 periods, the pre-mix ring after 1024 / 256 = 4.
TEST_F(HostKernelTest, TheEngineMovesBothRingsAndWrapsThemAtTheLengthsSetHere) {
    ASSERT_EQ(Build(2, 2, kHostPlatformNative, 256, 48000, 300), 0);
    dsp::KernelEngineState& s = *kernel_.State();
    ASSERT_EQ(s.mainRingLength, 768u);
    ASSERT_EQ(s.preMixRingLength, 1024u);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> positions;
    for (int i = 0; i < 5; ++i) {
        dsp::AdvanceKernelRings(s);
        positions.emplace_back(s.mainRingPosition, s.preMixRingPosition);
    }
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {256, 256}, {512, 512}, {0, 768}, {256, 0}, {512, 256}};
    EXPECT_EQ(positions, expected);
}

TEST(HostKernelWriterTest, TheValueWriterRefusesANullAddress) {
    std::uint32_t word = 0;
    EXPECT_EQ(HostWriteValue(&word, 42), 0);
    EXPECT_EQ(word, 42u);
    EXPECT_EQ(HostWriteValue(nullptr, 42), ERROR_BAD_ARGUMENTS);
    CHostKernel kernel;
    // Leaves EnumParameters to the base class, whose answer is 1 even with null for both
    // arguments. The kernel behind it is never built, as constructing a module needs no state.
    class Plain final : public CHostServiceModule {
    public:
        using CHostServiceModule::CHostServiceModule;
        std::uint32_t GetKind() override { return kModuleDither; }
        std::int32_t Uninit() override { return 0; }
        std::int32_t Init(std::uint32_t) override { return 0; }
    } plain(&kernel);
    EXPECT_EQ(plain.EnumParameters(nullptr, nullptr), 1);
}

}  // namespace
}  // namespace kivo
