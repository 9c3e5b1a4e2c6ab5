// The kernel object of a studio: effects attached to and detached from its graph through a
// recording control, its private faces and the engine memory it hands to effects.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dsp/kernel/kernel_records.h"
#include "kivo/tmcontrol/host_memory_allocation.h"
#include "platform/com/object.h"
#include "platform/devices/dspcard/dsp_card.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "tarn/kernel/kernel_handler.h"
#include "tarn/kernel/platform_codes.h"
#include "tarn/kernel/rtx/host_rtx_controller.h"
#include "tarn/kernel/studio_kernel.h"
#include "tarn/kernel/tests/loudness_reference.h"
#include "tarn/kernel/tests/test_control.h"
#include "tarn/kernel/tests/vorak_fixture.h"
#include "vncommon/channel/io_devices_layout.h"

namespace tarn::kernel {
namespace {

using platform::com::ComPtr;

// What the plug-in's engine half does with a kernel, and what the kernel did to it.
class TestEffect : public platform::com::ObjectRoot,
                   public ITarnEffect,
                   public ITarnEffectKernelLink,
                   public ITarnEffectKernelLinkEx,
                   public ITarnEffectPrivate {
public:
    // Asked on QueryInterface for the Ex link. S_FALSE hides that interface, which sends the
    // kernel to the plain link. It stands before the interface map because the map names it as a
    // template argument inside the class.
    HRESULT GateEx() { return withEx ? S_OK : S_FALSE; }
    using Interfaces = platform::com::InterfaceMap<
        platform::com::InterfaceEntry<ITarnEffect>,
        platform::com::InterfaceEntry<ITarnEffectKernelLink>,
        platform::com::GatedEntry<&TestEffect::GateEx,
                                  platform::com::InterfaceEntry<ITarnEffectKernelLinkEx>>,
        platform::com::InterfaceEntry<ITarnEffectPrivate>>;

    // ---- settings ----
    bool withEx = false;
    ULONG firstIn = 0, lastIn = 1, firstOut = 0, lastOut = 1;
    LONG postMix = 0;
    ULONG priority = 7;
    // Anything but S_OK makes an attach return at once, before memory is taken.
    HRESULT attachResult = S_OK;
    // Handed back instead of the record's address when set.
    bool overrideHandle = false;
    // What the kernel is told in place of the real address. The real one stays in handle, so the
    // block can still be freed.
    ULONG forcedHandle = 0;
    ULONG recordBytes = sizeof(dsp::ModuleRecord);

    // ---- what happened ----
    int attachCalls = 0, attachExCalls = 0, detachCalls = 0, slotCalls = 0;
    // A start value that no test uses as a mode, so a call that never came cannot pass for one;
    // the DSP index below starts at -1 for the same reason.
    ULONG modeSeen = 0xFFFF;
    LONG slotDsp = -1;
    ULONG* slot = nullptr;
    ULONG handle = 0;  // the record; 0 while detached
    ComPtr<ITarnMemoryAllocator> memory;

    // Frees a record still held when a test drops the effect without detaching it. After a detach,
    // handle is 0 and nothing is freed twice.
    ~TestEffect() {
        if (memory && handle != 0) memory->FreeMemory(Address(handle));
    }

    static void* Address(ULONG h) {
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(h));
    }

    // The common part of both attach calls: get the allocator face from the kernel, take a block
    // for the record and report its address as a 32-bit handle. When the allocation fails, handle
    // stays 0, so a later detach or the destructor finds nothing to free.
    HRESULT Join(ITarnKernel* kernel, ULONG* pHandle) {
        if (attachResult != S_OK) return attachResult;
        if (FAILED(kernel->QueryInterface(IID_ITarnMemoryAllocator,
                                          memory.ReleaseAndGetVoidAddressOf())))
            return E_FAIL;
        void* block = nullptr;
        if (memory->AllocMemory(recordBytes, &block) != S_OK) return E_OUTOFMEMORY;
        // Engine addresses fit in 32 bits, so nothing is lost here; Address turns the handle back
        // into a pointer.
        handle = static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(block));
        *pHandle = overrideHandle ? forcedHandle : handle;
        return S_OK;
    }

    // ITarnEffectKernelLink
    HRESULT LinkSlot1() override { return E_NOTIMPL; }
    // Keeps the address without using it. The tests compare where it points and count the calls,
    // which stay at 0 for a refused handle.
    HRESULT SetKernelSlot(LONG dspIndex, ULONG* pSlot) override {
        ++slotCalls;
        slotDsp = dspIndex;
        slot = pSlot;
        return S_OK;
    }
    HRESULT AttachKernel(ITarnKernel* kernel, ULONG* pHandle) override {
        ++attachCalls;
        return Join(kernel, pHandle);
    }
    // ITarnEffectKernelLinkEx
    HRESULT LinkExSlot1() override { return E_NOTIMPL; }
    HRESULT LinkExSlot2() override { return E_NOTIMPL; }
    HRESULT LinkExSlot3() override { return E_NOTIMPL; }
    HRESULT LinkExSlot4() override { return E_NOTIMPL; }
    HRESULT LinkExSlot5() override { return E_NOTIMPL; }
    HRESULT LinkExSlot6() override { return E_NOTIMPL; }
    HRESULT LinkExSlot7() override { return E_NOTIMPL; }
    HRESULT LinkExSlot8() override { return E_NOTIMPL; }
    HRESULT LinkExSlot9() override { return E_NOTIMPL; }
    HRESULT AttachKernelEx(ULONG mode, ITarnKernel* kernel, ULONG* pHandle) override {
        ++attachExCalls;
        modeSeen = mode;
        return Join(kernel, pHandle);
    }
    // ITarnEffectPrivate
    HRESULT SetSamplingRate(tagTarnSamplingRate) override { return S_OK; }
    HRESULT PrivateSlot2() override { return E_NOTIMPL; }
    HRESULT PrivateSlot3() override { return E_NOTIMPL; }
    // The block has to go back before the allocator reference is dropped. Clearing handle makes a
    // second detach, or the destructor, do nothing.
    HRESULT DetachKernel(ITarnKernel*) override {
        ++detachCalls;
        if (memory && handle != 0) memory->FreeMemory(Address(handle));
        handle = 0;
        memory.Reset();
        return S_OK;
    }
    HRESULT PrivateSlot5() override { return E_NOTIMPL; }
    HRESULT PrivateSlot6() override { return E_NOTIMPL; }
    HRESULT GetKernelHandle(ULONG* pHandle) override {
        *pHandle = handle;
        return S_OK;
    }
    // ITarnEffect
    HRESULT GetUID(GUID*) override { return E_NOTIMPL; }
    HRESULT GetName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetShortName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetInstanceUID(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetInstanceName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetInstancePlace(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetUserInterfaceUID(GUID*) override { return E_NOTIMPL; }
    HRESULT GetProcessingDelay(ULONG*) override { return E_NOTIMPL; }
    HRESULT GetMaxInput(ULONG*) override { return E_NOTIMPL; }
    HRESULT GetMaxOutput(ULONG*) override { return E_NOTIMPL; }
    HRESULT GetMaxControl(ULONG*) override { return E_NOTIMPL; }
    HRESULT SetInput(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT GetInput(ULONG* f, ULONG* l) override {
        *f = firstIn;
        *l = lastIn;
        return S_OK;
    }
    HRESULT SetOutput(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT GetOutput(ULONG* f, ULONG* l) override {
        *f = firstOut;
        *l = lastOut;
        return S_OK;
    }
    HRESULT SetControl(ULONG, ITarnEffect*, ULONG) override { return E_NOTIMPL; }
    HRESULT GetControl(ULONG, ITarnEffect**, ULONG*) override { return E_NOTIMPL; }
    HRESULT SetPostMix(LONG) override { return E_NOTIMPL; }
    HRESULT IsPostMix(LONG* p) override {
        *p = postMix;
        return S_OK;
    }
    HRESULT SetPriority(ULONG) override { return E_NOTIMPL; }
    HRESULT GetPriority(ULONG* p) override {
        *p = priority;
        return S_OK;
    }
    HRESULT SetProcessingMode(tagTarnEffectProcessingMode) override { return E_NOTIMPL; }
    HRESULT GetProcessingMode(tagTarnEffectProcessingMode*) override { return E_NOTIMPL; }
    HRESULT Bypass(LONG) override { return E_NOTIMPL; }
    HRESULT IsBypassed(LONG*) override { return E_NOTIMPL; }
    HRESULT EnableAutoGain(LONG) override { return E_NOTIMPL; }
    HRESULT IsAutoGainEnabled(LONG*) override { return E_NOTIMPL; }
    HRESULT GetSamplingRate(ULONG*) override { return E_NOTIMPL; }
    HRESULT ResetParameters() override { return E_NOTIMPL; }
};

using Effect = platform::com::Object<TestEffect>;

// Uses EXPECT because ASSERT needs a function that returns void; on failure the caller gets
// whatever MakeObject left in the pointer.
ComPtr<Effect> NewEffect() {
    ComPtr<Effect> e;
    EXPECT_EQ(platform::com::MakeObject(e), S_OK);
    return e;
}

// The defaulted comparison goes through every field, so the tests can compare whole lists. A
// disconnect carries no priority and is noted with 0.
struct PatchCall {
    std::string what;
    ULONG kernel, effect;
    LONG preMix;
    ULONG priority;
    friend bool operator==(const PatchCall&, const PatchCall&) = default;
};

struct PatchControl : testing::TestControl {
    std::vector<PatchCall> calls;
    // Any other value than 0 is a refusal. The call is recorded either way, so a test can tell a
    // refused patch from one never asked for.
    LONG patchStatus = 0;
    // The routine carries the kind it was asked for: kind 7 gives 0x1007. A test can thus read
    // from a record which request its routine came from.
    LONG GetEntryPoint(ULONG kind, ULONG* entry) override {
        *entry = 0x1000 + kind;
        return 0;
    }
    LONG ConnectPatch(ULONG k, ULONG e, LONG pre, ULONG prio) override {
        calls.push_back({"connect", k, e, pre, prio});
        return patchStatus;
    }
    LONG DisconnectPatch(ULONG k, ULONG e, LONG pre) override {
        calls.push_back({"disconnect", k, e, pre, 0});
        return patchStatus;
    }
    LONG ReconnectPatch(ULONG k, ULONG e, LONG pre, ULONG prio) override {
        calls.push_back({"reconnect", k, e, pre, prio});
        return patchStatus;
    }
};

// Engine memory that can be told to run dry.
class DryingAllocator final : public kivo::CHostBaseMemoryAllocator {
public:
    bool dry = false;
    // A handle of 0 means no memory. Large allocations are routed through this method too, so the
    // switch covers both kinds.
    std::uint32_t Alloc(std::uint32_t size) override { return dry ? 0 : inner_.Alloc(size); }
    void Free(std::uint32_t handle) override { inner_.Free(handle); }
    void* Map(std::uint32_t handle, std::size_t bytes) override {
        return inner_.Map(handle, bytes);
    }
    std::uint32_t GetOffset() override { return 0; }
    bool GetHostOffset(std::intptr_t* offset) override { return inner_.GetHostOffset(offset); }
    std::uint32_t AllocLarge(std::uint32_t size) override { return Alloc(size); }
    void FreeLarge(std::uint32_t handle) override { Free(handle); }

private:
    // Does the real work; blocks taken before the switch was set can still be mapped and freed.
    kivo::CHostMemoryAllocation inner_;
};

class KernelObjectTest : public ::testing::Test {
protected:
    // An ASSERT in here ends this helper only, not the test that called it. The frame size goes
    // into the control before the kernel is built on it.
    void Build(tagTarnAudioMode mode = TarnAM_PCM, ULONG frame = 64,
               kivo::CHostBaseMemoryAllocator* allocator = nullptr) {
        control_.frameSize = frame;
        StudioBuildArgs args;
        args.dspIndex = 3;
        args.audioMode = mode;
        args.platformType = kPlatformNativeHost;
        args.control = &control_;
        // Without an allocator from the caller, the fixture's own is used, so a test can run the
        // kernel out of memory through allocator_.
        args.allocator = allocator != nullptr ? allocator : &allocator_;
        args.strips = 4;
        args.buses = 2;
        ASSERT_EQ(record_.Build(args), S_OK);
    }
    CTarnKernel* Kernel() { return record_.Kernel(); }
    ITarnEffect* AsEffect(const ComPtr<Effect>& e) { return static_cast<ITarnEffect*>(e.Get()); }
    // Looks up the effect's real block, even when the effect reported a forced handle to the
    // kernel.
    dsp::ModuleRecord* RecordOf(const ComPtr<Effect>& e) {
        return Kernel()->Binding().MapObjects<dsp::ModuleRecord>(e->handle);
    }

    // Members are destroyed in reverse order, so record_ goes first while the control and the
    // allocator it was built on still exist.
    PatchControl control_;
    DryingAllocator allocator_;
    CStudioKernel record_;
};

TEST_F(KernelObjectTest, AttachFillsTheRecordAndPatchesTheEffectIn) {
    Build();
    auto e = NewEffect();
    e->firstIn = 2;
    e->lastIn = 5;
    e->firstOut = 0;
    e->lastOut = 3;
    ASSERT_EQ(record_.AddEffect(AsEffect(e)), S_OK);
    EXPECT_EQ(e->attachCalls, 1);
    EXPECT_EQ(e->attachExCalls, 0);
    dsp::ModuleRecord* r = RecordOf(e);
    ASSERT_NE(r, nullptr);
    // The record covers inputs and outputs together: the lower of the first channels, 2 and 0, and
    // the higher of the last ones, 5 and 3, give 0 to 5.
    EXPECT_EQ(r->firstChannel, 0u);
    EXPECT_EQ(r->lastChannel, 5u);
    EXPECT_EQ(r->audioModeValue, static_cast<std::uint32_t>(TarnAM_PCM));
    // The slot: two words into the record, with the board's DSP index.
    EXPECT_EQ(e->slotCalls, 1);
    EXPECT_EQ(e->slotDsp, 3);
    // Compared as bytes, because the slot is typed as a word and the record as a structure.
    EXPECT_EQ(reinterpret_cast<std::byte*>(e->slot), reinterpret_cast<std::byte*>(r) + 8);
    const ULONG descriptor = Kernel()->StateHandle();
    EXPECT_EQ(control_.calls, (std::vector<PatchCall>{{"connect", descriptor, e->handle, 1, 7}}));

    // The pre-mix pair goes out on detach; the engine half lets the kernel go.
    const ULONG handle = e->handle;
    ASSERT_EQ(record_.RemoveEffect(AsEffect(e)), S_OK);
    EXPECT_EQ(e->detachCalls, 1);
    EXPECT_EQ(control_.calls.back(), (PatchCall{"disconnect", descriptor, handle, 1, 0}));
}

TEST_F(KernelObjectTest, PostMixEffectsUseThePostMixPair) {
    Build();
    auto e = NewEffect();
    e->postMix = 1;
    ASSERT_EQ(record_.AddEffect(AsEffect(e)), S_OK);
    const ULONG handle = e->handle;
    // The flag is turned round on its way: an effect that says post-mix 1 reaches the control as
    // pre-mix 0.
    EXPECT_EQ(control_.calls.at(0).preMix, 0);
    // Changing the priority reconnects the same handle on the same side with the new number; the
    // effect is not attached again.
    ASSERT_EQ(Kernel()->ChangeEffectPriority(AsEffect(e), 9), S_OK);
    EXPECT_EQ(control_.calls.at(1),
              (PatchCall{"reconnect", Kernel()->StateHandle(), handle, 0, 9}));
    ASSERT_EQ(record_.RemoveEffect(AsEffect(e)), S_OK);
    EXPECT_EQ(control_.calls.at(2),
              (PatchCall{"disconnect", Kernel()->StateHandle(), handle, 0, 0}));
}

// The native host's control has no routine of its own for the input patch bus nor the dither:
// the studio is built all the same, each of the two on the routine asked for just before it.
TEST_F(KernelObjectTest, AKindTheControlRefusesTakesTheRoutineLastObtained) {
    // Refuses kinds 8 and 11 with a non-zero status and leaves the entry untouched, so the routine
    // seen afterwards is one the kernel already had.
    struct HostLikeControl : PatchControl {
        LONG GetEntryPoint(ULONG kind, ULONG* entry) override {
            if (kind == 8 || kind == 11) return 160;
            *entry = 0x1000 + kind;
            return 0;
        }
    } control;
    CStudioKernel record;
    StudioBuildArgs args;
    args.platformType = kPlatformNativeHost;
    args.control = &control;
    args.allocator = &allocator_;
    args.strips = 4;
    args.buses = 2;
    ASSERT_EQ(record.Build(args), S_OK);
    const dsp::KernelEngineState* state = record.Kernel()->State();
    ASSERT_NE(state, nullptr);
    // Gives 0 for a handle that maps to no record, which matches none of the values expected
    // below.
    const auto routineOf = [&](std::uint32_t handle) {
        const auto* module = record.Kernel()->Binding().MapObjects<dsp::ModuleRecord>(handle);
        return module != nullptr ? module->routine : 0u;
    };
    // Registered in order: mixer, input patch, input patch bus, ..., output patch gain, dither.
    EXPECT_EQ(routineOf(state->inputPatch), 0x1007u);
    // Kind 7 was granted just before kind 8 was refused, so the input patch bus shares 0x1007 with
    // the input patch.
    EXPECT_EQ(routineOf(state->inputPatchBus), 0x1007u);
    // The dither's kind 11 is refused too, and the last one granted before it was kind 6.
    EXPECT_EQ(routineOf(state->dither), 0x1006u);
    EXPECT_EQ(routineOf(state->directRecordPatch), 0x1004u);
}

TEST_F(KernelObjectTest, TheExLinkGetsTheAudioModeAndOddModesAreStoredAsZero) {
    struct Case {
        tagTarnAudioMode mode;
        bool ex;
        std::uint32_t stored;
    };
    // Modes 0 to 4 are stored as they are; 9 and TarnAM_BESTCHOICE are stored as 0. Only the
    // record is adjusted: the Ex link still receives the 9.
    for (const Case c :
         {Case{TarnAM_DXD, true, 1}, Case{TarnAM_DSD256, true, 4}, Case{TarnAM_DSD128, false, 3},
          Case{TarnAM_PCM, true, 0}, Case{static_cast<tagTarnAudioMode>(9), true, 0},
          Case{TarnAM_BESTCHOICE, false, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        CStudioKernel record;
        PatchControl control;
        StudioBuildArgs args;
        args.audioMode = c.mode;
        args.platformType = kPlatformNativeHost;
        args.control = &control;
        args.allocator = &allocator_;
        args.strips = 2;
        args.buses = 2;
        ASSERT_EQ(record.Build(args), S_OK);
        auto e = NewEffect();
        e->withEx = c.ex;
        ASSERT_EQ(record.AddEffect(AsEffect(e)), S_OK);
        // One attach per effect, never both: the Ex link is preferred when the effect offers it.
        EXPECT_EQ(e->attachExCalls, c.ex ? 1 : 0);
        EXPECT_EQ(e->attachCalls, c.ex ? 0 : 1);
        if (c.ex) {
            EXPECT_EQ(e->modeSeen, static_cast<ULONG>(c.mode));
        }
        auto* r = record.Kernel()->Binding().MapObjects<dsp::ModuleRecord>(e->handle);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->audioModeValue, c.stored);
        ASSERT_EQ(record.RemoveEffect(AsEffect(e)), S_OK);
    }
}

TEST_F(KernelObjectTest, HandlesThatNameNoRecordOfOursAreRefused) {
    Build();
    auto owner = NewEffect();
    ASSERT_EQ(record_.AddEffect(AsEffect(owner)), S_OK);
    // The handle of a record really attached. The misaligned case points two bytes into it, so a
    // kernel that accepted it would write over this record.
    const ULONG live = owner->handle;
    control_.calls.clear();
    struct Case {
        const char* name;
        ULONG handle;
        ULONG bytes;
    };
    // A short block: the record would run past its end.
    for (const Case c :
         {Case{"zero", 0, sizeof(dsp::ModuleRecord)},
          Case{"foreign", 0x7FFF0000u, sizeof(dsp::ModuleRecord)},
          Case{"misaligned", live + 2, sizeof(dsp::ModuleRecord)}, Case{"near the end", 0, 16}}) {
        SCOPED_TRACE(c.name);
        auto e = NewEffect();
        e->recordBytes = c.bytes;
        // The last case has 0 in the table but keeps its own genuine handle; its 16-byte block is
        // what must be refused. The name tells it apart from the case that really reports 0.
        e->overrideHandle = c.handle != 0 || std::string(c.name) == "zero";
        e->forcedHandle = c.handle;
        std::vector<std::byte> before(sizeof(dsp::ModuleRecord));
        // A copy of the neighbour's bytes, to show below that a refused attach wrote nothing into
        // it.
        std::memcpy(before.data(), RecordOf(owner), before.size());
        EXPECT_EQ(record_.AddEffect(AsEffect(e)), E_FAIL);
        // The engine half had already joined and taken memory, so the kernel has to let it go
        // again, once, without ever handing it a slot.
        EXPECT_EQ(e->detachCalls, 1);
        EXPECT_EQ(e->slotCalls, 0);
        EXPECT_EQ(std::memcmp(before.data(), RecordOf(owner), before.size()), 0);
    }
    EXPECT_TRUE(control_.calls.empty());
}

TEST_F(KernelObjectTest, FailedStepsLeaveTheGraphAsItWas) {
    Build();
    // The engine half refuses: nothing to undo.
    auto refused = NewEffect();
    // The effect refuses before it takes memory, so the kernel must not call its detach.
    refused->attachResult = E_FAIL;
    EXPECT_EQ(record_.AddEffect(AsEffect(refused)), E_FAIL);
    EXPECT_EQ(refused->detachCalls, 0);

    // The control refuses the patch: the engine half is detached once.
    control_.patchStatus = 1;
    auto e = NewEffect();
    EXPECT_EQ(record_.AddEffect(AsEffect(e)), E_FAIL);
    EXPECT_EQ(e->detachCalls, 1);
    // A handle of 0 shows that the detach ran through and freed the record.
    EXPECT_EQ(e->handle, 0u);
    // Just the connect: a patch that was refused is not disconnected afterwards.
    ASSERT_EQ(control_.calls.size(), 1u);
    EXPECT_EQ(control_.calls[0].what, "connect");

    // An effect without the kernel link cannot be attached; the handler checks its records.
    EXPECT_EQ(record_.AddEffect(nullptr), E_FAIL);
    // This handler did not create record_, so it turns the studio down as an argument before
    // looking at the effect.
    CKernelHandler handler;
    EXPECT_EQ(handler.AddEffect(&record_, AsEffect(e)), E_INVALIDARG);
    EXPECT_EQ(handler.RemoveEffect(&record_, AsEffect(e)), E_INVALIDARG);
}

TEST_F(KernelObjectTest, ChangeEffectPriorityNeedsAnAttachedEffectAndTheControl) {
    Build();
    auto e = NewEffect();
    // A detached effect reports handle 0, and the kernel stops there without asking the control.
    EXPECT_EQ(Kernel()->ChangeEffectPriority(AsEffect(e), 3), E_FAIL);
    EXPECT_TRUE(control_.calls.empty());
    ASSERT_EQ(record_.AddEffect(AsEffect(e)), S_OK);
    // Whatever non-zero status the control gives, the caller sees E_FAIL. The effect stays
    // attached, as the successful change after it shows.
    control_.patchStatus = 5;
    EXPECT_EQ(Kernel()->ChangeEffectPriority(AsEffect(e), 3), E_FAIL);
    EXPECT_EQ(control_.calls.back().what, "reconnect");
    control_.patchStatus = 0;
    EXPECT_EQ(Kernel()->ChangeEffectPriority(AsEffect(e), 4), S_OK);
    EXPECT_EQ(control_.calls.back().priority, 4u);
    ASSERT_EQ(record_.RemoveEffect(AsEffect(e)), S_OK);
}

TEST_F(KernelObjectTest, MemoryForEffects) {
    Build();
    // Starts at -1 so that the 0 below has to come from the call.
    LONG_PTR offset = -1;
    ASSERT_EQ(Kernel()->GetMappingOffset(&offset), S_OK);
    EXPECT_EQ(offset, 0);
    void* block = nullptr;
    ASSERT_EQ(Kernel()->AllocMemory(32, &block), S_OK);
    ASSERT_NE(block, nullptr);
    const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(block));
    // Map serves as a test of life: it finds the block now and gives null once the block is freed.
    EXPECT_NE(allocator_.Map(address, 32), nullptr);
    EXPECT_EQ(Kernel()->FreeMemory(block), S_OK);
    EXPECT_EQ(allocator_.Map(address, 32), nullptr);

    allocator_.dry = true;
    // Starts non-null so that the check below proves a failed allocation clears the pointer.
    block = reinterpret_cast<void*>(1);
    EXPECT_EQ(Kernel()->AllocMemory(0, &block), E_OUTOFMEMORY);
    EXPECT_EQ(block, nullptr);
    allocator_.dry = false;
}

TEST_F(KernelObjectTest, SizesTablesAndBlockCounts) {
    // 64 samples at 48 kHz: four whole blocks; 96: six, cut in sub-blocks of two.
    for (const auto& [frame, factor, blocks] : {std::tuple{64u, 1u, 4u}, std::tuple{96u, 2u, 6u}}) {
        SCOPED_TRACE(frame);
        CStudioKernel record;
        PatchControl control;
        control.frameSize = frame;
        StudioBuildArgs args;
        args.platformType = kPlatformNativeHost;
        args.control = &control;
        args.allocator = &allocator_;
        args.strips = 4;
        args.buses = 2;
        ASSERT_EQ(record.Build(args), S_OK);
        CTarnKernel* k = record.Kernel();
        EXPECT_EQ(k->SubBlockFactor(), factor);
        ULONG n = 0;
        ASSERT_EQ(k->GetBlockCount(&n), S_OK);
        // Both frame sizes are cut into blocks of 16 samples: 64 / 16 = 4 and 96 / 16 = 6.
        EXPECT_EQ(n, blocks);
        ASSERT_EQ(k->GetPlatformCode(&n), S_OK);
        EXPECT_EQ(n, 1u);
        ULONG strips = 0, buses = 0;
        ASSERT_EQ(k->GetSize(&strips, &buses), S_OK);
        EXPECT_EQ(strips, 4u);
        EXPECT_EQ(buses, 2u);
        ULONG stripTable = 0, busTable = 0;
        ASSERT_EQ(k->GetBufferTables(&stripTable, &busTable), S_OK);
        // The method returns the handles the engine state itself holds, so kernel and effects
        // speak of the same tables.
        EXPECT_EQ(stripTable, k->State()->stripDelayLines);
        EXPECT_EQ(busTable, k->State()->busBuffers);
        EXPECT_NE(stripTable, 0u);
    }
}

TEST_F(KernelObjectTest, QueryInterfaceAnswersEveryFaceWithOneIdentity) {
    Build();
    IUnknown* identity = nullptr;
    ASSERT_EQ(static_cast<ITarnKernel*>(Kernel())->QueryInterface(
                  IID_IUnknown, reinterpret_cast<void**>(&identity)),
              S_OK);
    // COM requires that asking any face for IUnknown gives the same pointer; the loop goes to each
    // face and back.
    for (const IID* iid : {&IID_ITarnKernel, &IID_ITarnKernelPrivate, &IID_ITarnKernelPrivateEx,
                           &IID_ITarnMemoryAllocator, &IID_IMarshal}) {
        void* face = nullptr;
        ASSERT_EQ(identity->QueryInterface(*iid, &face), S_OK);
        ASSERT_NE(face, nullptr);
        IUnknown* again = nullptr;
        ASSERT_EQ(static_cast<IUnknown*>(face)->QueryInterface(IID_IUnknown,
                                                               reinterpret_cast<void**>(&again)),
                  S_OK);
        // The marshaler is aggregated: its unknown is the kernel's.
        EXPECT_EQ(again, identity);
        again->Release();
        static_cast<IUnknown*>(face)->Release();
    }
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(identity->QueryInterface(IID_ITarnEffect, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    identity->Release();
}

// ---- on Tessel, against the real Vorak ----

class KernelOnTesselTest : public testing::VorakFixture<CHostRtxController> {
protected:
    // The order is fixed by what each step needs: the heap size is set before Init, Vorak has to
    // report ready before the engine starts, and the studio is built on the running engine.
    void SetUp() override {
        VorakFixture::SetUp();
        // 16 shifted by 20 bits is 16 MiB.
        host_.SetAllocatorSize(16u << 20);
        ASSERT_TRUE(host_.Init(nullptr));
        vorak_ = platform::Process::Start(VORAK_BINARY);
        ASSERT_NE(vorak_, nullptr);
        // Lets the host find out that Vorak has ended.
        host_.SetPeerCheck([this] { return !vorak_->HasEnded(); });
        ASSERT_EQ(platform::WaitOne(*ready_, std::chrono::seconds(10)).status,
                  platform::WaitStatus::Signaled);
        // One simulated card paces the engine.
        card_ = platform::devices::dspcard::DspCard::Create(0x80000000u, 64);
        ASSERT_NE(card_, nullptr);
        BYTE start[::channel::kRtxPayloadSize] = {};
        // Copies the four bytes instead of writing through a DWORD pointer, since the buffer is a
        // plain byte array with no promise of alignment.
        auto word = [&start](std::size_t offset, DWORD value) {
            std::memcpy(start + offset, &value, 4);
        };
        word(::channel::kStartFrameSizeOffset, 64);
        word(::channel::kStartBoardTableOffset, 1);
        // The size of a table with no boards is the size of what precedes the first entry, so this
        // is where the address of board 0 goes.
        word(::channel::kStartBoardTableOffset + ::channel::BoardTableSize(0), card_->Physical());
        host_.SetFrameSize(64, 0);
        ASSERT_EQ(host_.StartEngine(start, sizeof start), S_OK);
        StudioBuildArgs args;
        args.platformType = kPlatformTessel;
        // The host controller plays both parts: it passes the commands to Vorak and hands out the
        // shared memory.
        args.control = &host_;
        args.allocator = &host_;
        args.strips = 2;
        args.buses = 2;
        ASSERT_EQ(record_->Build(args), S_OK);
    }

    // The studio goes first, because it was built on memory and control from host_, which must
    // still work at that point.
    void TearDown() override {
        record_.reset();
        host_.StopEngine();
        // Vorak maps the card: it goes first, then the card's memory.
        if (vorak_ && !vorak_->HasEnded()) {
            // Waiting matters as much as ending the process: its mapping of the card is gone only
            // once it has really ended.
            vorak_->Terminate(1);
            vorak_->Wait(std::chrono::seconds(10));
        }
        card_.reset();
        VorakFixture::TearDown();
    }

    std::unique_ptr<platform::devices::dspcard::DspCard> card_;
    // Held by pointer so that TearDown can destroy it before the engine stops, and not when the
    // members are destroyed.
    std::unique_ptr<CStudioKernel> record_ = std::make_unique<CStudioKernel>();
};

TEST_F(KernelOnTesselTest, ThreadsAllocateAndFreeThroughOneKernelOnTheSharedHeap) {
    ITarnMemoryAllocator* memory = record_->Kernel();
    LONG_PTR offset = 0;
    ASSERT_EQ(memory->GetMappingOffset(&offset), S_OK);
    EXPECT_EQ(static_cast<std::uint32_t>(offset), host_.GetOffset());
    // Taken after the studio was built, so the comparison at the end covers just the blocks of the
    // threads.
    const std::uint32_t usedBefore = host_.Heap().UsedBytes();
    // The threads count failures and leave the verdict to the main thread; an ASSERT inside a
    // thread would merely leave its lambda.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                void* block = nullptr;
                // Sizes run from 16 to 64 bytes in steps of four. Thread 3 in round 5 asks for 16
                // + 4 * 8 = 48. Mixed sizes make the heap split and merge blocks while eight
                // threads compete.
                const ULONG bytes = 16 + 4 * static_cast<ULONG>((t + i) % 13);
                if (memory->AllocMemory(bytes, &block) != S_OK) {
                    ++failures;
                    continue;
                }
                const auto address =
                    static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(block));
                // The engine-side address plus the offset is where the host reaches it.
                auto* p = static_cast<std::byte*>(host_.Map(address, bytes));
                // 32-bit sums: the offset wraps when the core address lies above the host's.
                if (p == nullptr ||
                    static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)) !=
                        static_cast<std::uint32_t>(address + host_.GetOffset()))
                    ++failures;
                else
                    std::memset(p, t, bytes);
                // Runs after a failed mapping check as well, so that one failure does not also
                // upset the count of used bytes.
                memory->FreeMemory(block);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // As many bytes in use as before: no block was lost or freed twice among the 1600 rounds.
    EXPECT_EQ(host_.Heap().UsedBytes(), usedBefore);
    EXPECT_EQ(host_.Heap().CheckConsistency(), "");
}

TEST_F(KernelOnTesselTest, AnAttachedEffectIsPatchedMovedAndUnpatchedByVorak) {
    CTarnKernel* kernel = record_->Kernel();
    // The kernel's module has to be in the engine before Vorak can patch an effect into it.
    ASSERT_EQ(host_.AddModule(kernel->StateHandle(), 4), S_OK);
    auto e = NewEffect();
    ASSERT_EQ(record_->AddEffect(static_cast<ITarnEffect*>(e.Get())), S_OK);
    EXPECT_EQ(kernel->ChangeEffectPriority(static_cast<ITarnEffect*>(e.Get()), 2), S_OK);
    // The same entry again: Vorak refuses it and the second engine half is let go.
    auto twin = NewEffect();
    // The twin takes a block of its own but reports the handle of the first effect. Its detach
    // frees its own block, not the one in use.
    twin->overrideHandle = true;
    twin->forcedHandle = e->handle;
    EXPECT_EQ(record_->AddEffect(static_cast<ITarnEffect*>(twin.Get())), E_FAIL);
    EXPECT_EQ(twin->detachCalls, 1);
    EXPECT_EQ(record_->RemoveEffect(static_cast<ITarnEffect*>(e.Get())), S_OK);
    EXPECT_EQ(e->detachCalls, 1);
    // Gone from the graph: moving it is refused now.
    EXPECT_EQ(kernel->ChangeEffectPriority(static_cast<ITarnEffect*>(twin.Get()), 2), E_FAIL);
    // Taken out of the engine before TearDown destroys the studio that owns the state.
    EXPECT_EQ(host_.RemoveModule(kernel->StateHandle()), S_OK);
}


// A steady tone on both buses of a studio run by Vorak reads through the studio's metering face
// as libebur128 reads the same signal.
TEST_F(KernelOnTesselTest, TheStudiosMeteringReadsToneOnItsBusesLikeLibebur128) {
    // One cycle of 750 Hz at 48 kHz is one 64-sample period: each period the strips read the same
    // block, so the buses carry a steady tone.
    constexpr std::uint32_t kPeriod = 64;
    // A mixing studio: strips 1-2 to buses 1-2 to the masters.
    CStudioKernel studio;
    StudioBuildArgs args;
    args.studioType = 6;
    args.platformType = kPlatformTessel;
    args.control = &host_;
    args.allocator = &host_;
    args.extendedGraph = true;
    args.strips = 2;
    args.buses = 2;
    ASSERT_EQ(studio.Build(args), S_OK);
    // One period of 64 floats, 256 bytes, in the shared heap where Vorak can read it.
    const std::uint32_t tone = host_.Alloc(kPeriod * sizeof(float));
    const std::uint32_t entries = host_.Alloc(2 * sizeof(dsp::LiveEntry));
    // Given back after the studio has left the engine's list (declared first, so it goes last).
    struct Blocks {
        CHostRtxController& host;
        std::uint32_t a, b;
        ~Blocks() {
            host.Free(a);
            host.Free(b);
        }
    } blocks{host_, tone, entries};
    ASSERT_NE(tone, 0u);
    ASSERT_NE(entries, 0u);
    auto* samples = static_cast<float*>(host_.Map(tone, kPeriod * sizeof(float)));
    auto* lives = static_cast<dsp::LiveEntry*>(host_.Map(entries, 2 * sizeof(dsp::LiveEntry)));
    ASSERT_NE(samples, nullptr);
    ASSERT_NE(lives, nullptr);
    // The peak is 0.1, reached at k = 16, a quarter of the way. Since k = 64 would be k = 0 again,
    // the block repeats without a jump.
    for (std::uint32_t k = 0; k < kPeriod; ++k)
        samples[k] = static_cast<float>(0.1 * std::sin(2.0 * M_PI * k / kPeriod));
    for (std::uint32_t s = 0; s < 2; ++s) {
        // Read where it lies: the studio buses' offset index never moves.
        lives[s] = dsp::LiveEntry{tone, 0, 0, 0, 0, kivo::kOffsetStudioOutputBus, s};
        // Strip 0 reads the first entry and strip 1 the second; both entries point at the same
        // tone, so the two buses carry the same signal.
        ASSERT_EQ(studio.InPatch()->SetPatch(s, entries + s * sizeof(dsp::LiveEntry)), 0);
        ASSERT_EQ(studio.Mixer()->SetDelay(s, s, 0), 0);
        // Unity gain without a ramp, so the level at the meter is that of the block from the first
        // period on.
        ASSERT_EQ(studio.Mixer()->SetGainRamped(s, s, 1.0f, 0), 0);
        ASSERT_EQ(studio.OutPatchGain()->SetMasterGainRamped(s, 1.0f, 0), 0);
    }

    CTarnKernel* kernel = studio.Kernel();
    ASSERT_EQ(host_.AddModule(kernel->StateHandle(), 4), S_OK);
    // The card's clock paces the periods.
    platform::devices::dspcard::DspCardClock clock;
    // A guard and not a plain call at the end, because a failing ASSERT returns early. Being
    // declared last, it is destroyed first: the module leaves the engine before the clock stops,
    // the blocks are freed and the studio goes.
    struct Listed {
        CHostRtxController& host;
        ULONG state;
        ~Listed() { host.RemoveModule(state); }
    } listed{host_, kernel->StateHandle()};
    // 64 samples at 48 kHz last 1333.3 microseconds.
    ASSERT_TRUE(clock.Start({card_.get()}, std::chrono::microseconds(1333)));

    // As a host meters a studio's first two buses: once it runs, so the stem is laid out after
    // the engine split the buses across its cores.
    ITarnPellixMetering* face = studio.PellixMetering();
    ASSERT_NE(face, nullptr);
    static constexpr LONG kPair[2] = {0, 1};
    // The calls stand in a braced list, so they run from left to right and to the last one before
    // the first result is checked. The layout comes first, the resets last.
    for (const HRESULT hr :
         {face->SetStereoLayout(2, kPair, 0, 0), face->SetPaused(0, 0), face->EnableMomentary(1, 0),
          face->EnableIntegrated(1, 0), face->EnableTruePeak(1, 0),
          face->EnableTruePeakMaximum(1, 0), face->EnablePeak(1, 0),
          face->SetLoudnessHoldTime(-1.0f), face->ResetIntegration(1, 0),
          face->ResetTruePeakHold(1, 0), face->ResetPeakHold(1, 0)})
        ASSERT_EQ(hr, S_OK);

    // Until the integration holds two seconds of the tone, or the engine shows it never meters.
    float lufs = -70.0f;
    float duration = 0.0f;
    LONG gated = 0;
    // A limit on the wait, so that an engine that does not meter ends in the failure below and not
    // in an endless loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (duration < 2.0f && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(face->UpdateLoudness(1, 0), S_OK);
        ASSERT_EQ(face->UpdateLoudnessHistograms(1, 0), S_OK);
        // Null is passed for the results this test does not need.
        ASSERT_EQ(face->GetIntegratedLoudness(&lufs, nullptr, &gated, nullptr, &duration, nullptr),
                  S_OK);
        std::this_thread::yield();
    }
    ASSERT_GE(duration, 2.0f) << "nothing metered";
    ASSERT_EQ(face->UpdateTruePeak(1, 0), S_OK);
    float values[3] = {}, maxima[3] = {}, seconds = 0;
    // The method takes the address of a pointer, which an array cannot provide, hence the two
    // variables.
    FLOAT* v = values;
    FLOAT* m = maxima;
    ASSERT_EQ(face->GetMomentaryValues(3, &v, &m, &seconds), S_OK);
    float truePeak = -200.0f;
    ASSERT_EQ(face->GetStereoTruePeakMaximum(&truePeak), S_OK);

    // libebur128 on the same signal, as long as the integration ran.
    std::vector<float> frames(2 * kPeriod);
    // Interleaved stereo: the left and right value of frame k lie at 2k and 2k + 1, and both are
    // the same sample, as on the buses.
    for (std::uint32_t k = 0; k < kPeriod; ++k) frames[2 * k] = frames[2 * k + 1] = samples[k];
    // The reference hears as much signal as was integrated: 2.0 seconds are 2.0 * 48000 / 64 =
    // 1500 periods. The cast drops a started period.
    const auto periods = static_cast<std::size_t>(duration * 48000.0f / kPeriod);
    const testing::LoudnessReference reference =
        testing::ReadLoudness(frames.data(), kPeriod, periods, 48000);
    ASSERT_TRUE(reference.ok);
    // The third of the three momentary values is the one compared with the reference for the
    // stereo signal.
    EXPECT_NEAR(values[2], reference.momentary, 0.1);
    EXPECT_NEAR(lufs, reference.integrated, 0.1);
    // A wider margin than for loudness: true peak is estimated between the samples, and two
    // interpolating filters need not agree exactly.
    EXPECT_NEAR(truePeak, reference.truePeak, 0.4);
}

}  // namespace
}  // namespace tarn::kernel
