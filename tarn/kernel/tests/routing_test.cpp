// Resource lists, patches and studio kernel records over a recording control and the native
// engine-memory allocator.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kivo/tmcontrol/host_memory_allocation.h"
#include "tarn/kernel/kernel_handler.h"
#include "tarn/kernel/resource_list.h"
#include "tarn/kernel/routing.h"
#include "tarn/kernel/tests/test_control.h"

namespace tarn::kernel {
// Its own, so that its helpers meet no other test's where sources are compiled together.
namespace routing_test {
namespace {

// ---- lists ----

ResourceRecord Offer(LONG kind, LONG number, LONG rate = -1, LONG role = kRoleProvides,
                     ULONG word = 0) {
    // The word is what a patch hands to the other end. A rate of -1 sets no limit. The number is
    // what the resource was offered with, and Renumber replaces it.
    ResourceRecord r;
    r.kind = kind;
    r.number = number;
    r.maxRateHz = rate;
    r.role = role;
    r.engineWord = word;
    return r;
}

TEST(ResourceList, RenumberCountsPerKindAndDropsResourcesAboveTheirRate) {
    CResourceList list;
    // The post-mix play streams share the count of kind 1, so after 152 play streams numbered 0 to
    // 151 they go on with 152 to 159.
    for (int i = 0; i < 152; ++i) list.Append(Offer(1, 0));
    for (int i = 0; i < 8; ++i) list.Append(Offer(kKindPostMixPlayStream, 0));
    list.Append(Offer(0, 0, 96000));
    list.Append(Offer(0, 0));
    list.Append(Offer(2, 0));
    list.Append(Offer(kKindMixerBus, 77));  // takes its predecessor's number
    list.Renumber(48000);
    ResourceRecord r;
    ASSERT_TRUE(list.Get(151, &r));
    EXPECT_EQ(r.number, 151);
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(list.Get(152 + i, &r));
        EXPECT_EQ(r.number, 152 + i);
    }
    // Positions 160 and 161 are the two resources of kind 0. At 48000 both are within their limits
    // and get the numbers 0 and 1.
    ASSERT_TRUE(list.Get(160, &r));
    EXPECT_EQ(r.number, 0);
    ASSERT_TRUE(list.Get(161, &r));
    EXPECT_EQ(r.number, 1);
    // The mixer bus at 163 takes 0 from the kind 2 resource before it, while offeredNumber still
    // holds the 77 it came with.
    ASSERT_TRUE(list.Get(163, &r));
    EXPECT_EQ(r.number, 0);
    EXPECT_EQ(r.offeredNumber, 77);

    // At 192000 the resource limited to 96000 drops out with number -1, and the unlimited one
    // after it moves up from 1 to 0. Numbers depend on the rate; positions do not.
    list.Renumber(192000);
    ASSERT_TRUE(list.Get(160, &r));
    EXPECT_EQ(r.number, -1);
    ASSERT_TRUE(list.Get(161, &r));
    EXPECT_EQ(r.number, 0);
    LONG handle = 7;
    // Asking for number -1 must not find the dropped resource, and a refused acquire leaves the
    // caller's handle as it was.
    EXPECT_EQ(list.Acquire(0, -1, kOwnerShared, &handle), E_ACCESSDENIED);
    EXPECT_EQ(handle, 7);
    std::vector<tagTarnSOURCE> listed;
    // The callback copies each source into the vector passed as context. The dropped resource must
    // not be listed, which leaves one source, with ID 0.
    list.Enumerate(
        &listed,
        [](void* c, const tagTarnSOURCE* s) {
            static_cast<std::vector<tagTarnSOURCE>*>(c)->push_back(*s);
            return S_OK;
        },
        nullptr, 1, 1, true, 0);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].uSourceID, 0u);
}

TEST(ResourceList, AcquireAndRelease) {
    CResourceList list;
    list.Append(Offer(0, 0));
    list.Append(Offer(0, 1));
    list.Renumber(48000);
    LONG h = -1;
    // The handle is the resource's position in the list, so the first resource gives 0.
    EXPECT_EQ(list.Acquire(0, 0, kOwnerExclusive, &h), S_OK);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(list.Acquire(0, 0, kOwnerExclusive, &h), E_ACCESSDENIED);
    // A shared resource can be taken again and counts its users, but an exclusive request on it is
    // refused while that count is above zero.
    EXPECT_EQ(list.Acquire(0, 1, kOwnerShared, &h), S_OK);
    EXPECT_EQ(list.Acquire(0, 1, kOwnerShared, &h), S_OK);
    ResourceRecord r;
    list.Get(1, &r);
    EXPECT_EQ(r.useCount, 2);
    EXPECT_EQ(list.Acquire(0, 1, kOwnerExclusive, &h), E_ACCESSDENIED);
    EXPECT_EQ(list.Acquire(0, 1, kOwnerNone, &h), E_INVALIDARG);
    // Two shared acquires need two releases. The third finds no user and is refused, and the owner
    // mode has gone back to none, so the resource could be taken in either mode again.
    EXPECT_EQ(list.Release(1), S_OK);
    EXPECT_EQ(list.Release(1), S_OK);
    EXPECT_EQ(list.Release(1), E_INVALIDARG);
    list.Get(1, &r);
    EXPECT_EQ(r.ownerMode, kOwnerNone);
    // One below the first handle, one past the last of the two, and the largest LONG: a range
    // check by addition could overflow on the last.
    for (LONG bad : {-1, 2, 0x7FFFFFFF}) EXPECT_EQ(list.Release(bad), E_INVALIDARG) << bad;
}

// Values without a counterpart are covered too: source type 99 gives kNoKind, kind 18 gives source
// type 0, and kind 5 is neither a source nor a target.
TEST(ResourceList, KindsAndOwnerModesConvertBothWays) {
    EXPECT_EQ(KindOfSourceType(TarnST_PLAYSTREAM_POSTMIX), 17);
    EXPECT_EQ(KindOfTargetType(TarnTT_LIVEOUT), 9);
    EXPECT_EQ(KindOfSourceType(99), kNoKind);
    EXPECT_EQ(SourceTypeOfKind(25), 15);
    EXPECT_EQ(SourceTypeOfKind(18), 0);
    EXPECT_EQ(TargetTypeOfKind(24), 10);
    EXPECT_FALSE(IsSourceKind(5));
    EXPECT_FALSE(IsTargetKind(5));
    EXPECT_EQ(InternalOwnerMode(TarnOM_SHARED), kOwnerShared);
    EXPECT_EQ(InternalOwnerMode(TarnOM_EXCLUSIVE), kOwnerExclusive);
    EXPECT_EQ(TypeLibraryOwnerMode(kOwnerExclusive), TarnOM_EXCLUSIVE);
}

// ---- handler over a board ----

struct RecordingControl : testing::TestControl {
    // Not owned. It points at the fixture's vector, and a null pointer turns recording off.
    std::vector<std::string>* log = nullptr;
    std::mutex logLock;  // studios are made and run from several threads
    // The kind whose entry point is refused. The default 0 matches none of the kinds the studios
    // here ask for, so nothing fails.
    ULONG failKind = 0;
    void Log(std::string line) {
        std::lock_guard hold(logLock);
        if (log) log->push_back(std::move(line));
    }
    // Logs before it decides, so a refused request appears in the log as well. The entry is an
    // invented value that differs by kind, 0x1005 for kind 5, and on refusal the caller's variable
    // is left unwritten.
    LONG GetEntryPoint(ULONG kind, ULONG* entry) override {
        Log("entry " + std::to_string(kind));
        if (kind == failKind) return 1;
        *entry = 0x1000 + kind;
        return 0;
    }
    LONG RemoveModule(ULONG) override {
        Log("remove");
        return 0;
    }
    // The status that adding and moving a module give back. Both log first, so a test can see that
    // a failing call was really made.
    LONG moduleStatus = 0;
    LONG AddModule(ULONG, ULONG position) override {
        Log("add at " + std::to_string(position));
        return moduleStatus;
    }
    LONG ReplaceModule(ULONG, ULONG position) override {
        Log("move to " + std::to_string(position));
        return moduleStatus;
    }
    // The delay test relies on this value: the longest delay it expects is the ring length less
    // these 64 samples.
    ULONG ScaledFrameSize() const override { return 64; }
};

// A factory that supplies just what handler and studio need: a platform type, the recording
// control, an engine-memory allocator and the choice of the extended graph. The other pure methods
// answer E_NOTIMPL.
class BoardFactory : public CAbstractFactory {
public:
    BoardFactory(LONG platform, std::vector<std::string>* log, ULONG failKind, bool extended)
        : platform_(platform) {
        // The log and the failing kind are set while the concrete type is still known, before
        // ownership of the control passes to the base class.
        auto control = std::make_unique<RecordingControl>();
        control->log = log;
        control->failKind = failKind;
        SetControl(std::move(control));
        SetMemoryAllocator(&allocator_);
        SetExtendedStudioGraph(extended);
    }
    LONG GetPlatformType() override { return platform_; }
    HRESULT Init(const FactoryInitArgs&) override { return S_OK; }
    HRESULT GetSyncSource(tagTarnSyncSource*) override { return E_NOTIMPL; }
    HRESULT IsSyncSourceSupported(tagTarnDCInputSelection, tagTarnSyncSource, LONG*) override {
        return E_NOTIMPL;
    }
    HRESULT GetSyncSourceName(tagTarnSyncSource, LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetSupportedSyncSources(tagTarnSyncSource**, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetDCName(LPWSTR*) override { return E_NOTIMPL; }
// The factory's method lists hand each entry to BOARD_PURE with a word for what the base class
// does. PURE entries must be overridden here or the class stays abstract, so they become a stub
// answering E_NOTIMPL.
#define BOARD_PURE_PURE(name, params, args) \
    HRESULT name params override {          \
        return E_NOTIMPL;                   \
    }
// For these words the entry expands to nothing, which leaves the base class's own method in place.
#define BOARD_PURE_FAIL(name, params, args)
#define BOARD_PURE_NOTIMPL(name, params, args)
#define BOARD_PURE_OK(name, params, args)
#define BOARD_PURE_OWN(name, params, args)
// Pastes the entry's first argument onto BOARD_PURE_, so the word in the list picks one of the
// macros above. A new word in the list needs a macro here, or the expansion does not compile.
#define BOARD_PURE(base, name, params, args) BOARD_PURE_##base(name, params, args)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
    // The stubs name the parameters they don't use, which is why the unused-parameter warning is
    // off around the two expansions.
    TARN_FACTORY_FORWARDERS(BOARD_PURE)
    TARN_FACTORY_DSP_OPERATIONS(BOARD_PURE)
#pragma GCC diagnostic pop

private:
    LONG platform_;
    kivo::CHostMemoryAllocation allocator_;
};

// The factory makers below capture nothing, so what a new board needs waits in these statics. A
// test sets failKind and extended before it calls Start.
struct Board {
    static inline std::vector<std::string>* log = nullptr;
    static inline ULONG failKind = 0;
    static inline bool extended = false;
    static std::unique_ptr<CAbstractFactory> Make(LONG platform) {
        return std::make_unique<BoardFactory>(platform, log, failKind, extended);
    }
};

class HandlerTest : public ::testing::Test {
protected:
    // Registers a maker for the platform, initializes the handler and sets the rate to 48000 PCM,
    // so that studios can be created right after. The ASSERTs end this helper, not the calling
    // test.
    void Start(LONG platform, LONG studioType = 1) {
        Board::log = &log_;
        // The two makers differ in the platform constant alone. It is written out in each because
        // a lambda without captures cannot carry the platform argument.
        if (platform == kPlatformTessel)
            SetFactoryMaker(platform, [](tagTarnSamplingRate, tagTarnAudioMode) {
                return Board::Make(kPlatformTessel);
            });
        else
            SetFactoryMaker(platform, [](tagTarnSamplingRate, tagTarnAudioMode) {
                return Board::Make(kPlatformNativeHost);
            });
        HandlerInitArgs args;
        args.platform = platform;
        args.studioType = studioType;
        ASSERT_GE(handler_.Init(args), 0);
        ASSERT_EQ(handler_.SetSamplingRate(TarnSR_48000, TarnAM_PCM), S_OK);
        handler_.CommitSamplingRate(TarnSR_48000);
    }
    // The handler is shut down before its makers are removed, and the statics return to their
    // defaults so that the next test does not inherit a failing kind or the extended graph.
    void TearDown() override {
        handler_.Uninit();
        SetFactoryMaker(kPlatformNativeHost, nullptr);
        SetFactoryMaker(kPlatformTessel, nullptr);
        Board::failKind = 0;
        Board::extended = false;
    }
    CResourceList& BoardList() { return *handler_.GetResourceList(); }

    // Declared before the handler and so destroyed after it: controls that log during the
    // handler's destruction still find the vector.
    std::vector<std::string> log_;
    CKernelHandler handler_;
};

TEST_F(HandlerTest, BoardAcquisitionsAndStudioAcquisitions) {
    Start(kPlatformNativeHost);
    // The word 0x1234 is what GetResourceState must answer for this resource further down.
    BoardList().Append(Offer(0, 0, -1, kRoleProvides, 0x1234));
    BoardList().Renumber(48000);
    CStudioKernel* studio = nullptr;
    ASSERT_EQ(handler_.CreateStudioKernel(4, 2, 0, &studio, 0), S_OK);
    // Kind 3 is the one a TarnST_PREMIX_PREFX source asks for, so this resource is what the studio
    // acquire below finds.
    studio->Resources().Append(Offer(3, 0));
    studio->Resources().Renumber(48000);

    tagTarnSOURCE live{TarnST_LIVEIN, 0, TarnOM_EXCLUSIVE};
    LONG h = -1;
    EXPECT_EQ(handler_.AcquireSource(&live, &h), S_OK);
    EXPECT_EQ(handler_.AcquireSource(&live, &h), E_ACCESSDENIED);
    ULONG state = 0;
    EXPECT_EQ(handler_.GetResourceState(nullptr, h, &state), S_OK);
    EXPECT_EQ(state, 0x1234u);
    // Handles outside the list are refused, both past its end and below zero.
    EXPECT_EQ(handler_.GetResourceState(nullptr, 1000, &state), E_INVALIDARG);
    EXPECT_EQ(handler_.GetResourceState2(nullptr, &state, -5), E_INVALIDARG);
    // An owner mode of none asks for nothing and is an invalid argument, unlike a resource that is
    // taken, which is access denied.
    tagTarnSOURCE none{TarnST_LIVEIN, 0, TarnOM_NONE};
    EXPECT_EQ(handler_.AcquireSource(&none, &h), E_INVALIDARG);

    tagTarnSOURCE tap{TarnST_PREMIX_PREFX, 0, TarnOM_SHARED};
    LONG sh = 0x55;
    ASSERT_EQ(handler_.AcquireStudioSource(studio, &tap, &sh), S_OK);
    // A studio handle carries kStudioResourceBit on top of the position. The bit tells it from a
    // board handle with the same position.
    EXPECT_NE(static_cast<ULONG>(sh) & kStudioResourceBit, 0u);
    // The studio offers no such source. The answer is access denied, not invalid argument, and the
    // caller's handle keeps its 0x55.
    tagTarnSOURCE missing{TarnST_RETURN, 9, TarnOM_SHARED};
    LONG untouched = 0x55;
    EXPECT_EQ(handler_.AcquireStudioSource(studio, &missing, &untouched), E_ACCESSDENIED);
    EXPECT_EQ(untouched, 0x55);
    EXPECT_EQ(handler_.ReleaseStudioResource(studio, sh), S_OK);
    EXPECT_EQ(handler_.ReleaseStudioResource(studio, sh), E_INVALIDARG);
}

// Where connected ends write the word they receive: 0 the live output, 1 the mixer, 2 play stream
// 1 and 3 play stream 2. A zero means disconnected.
std::uint32_t g_words[4];

TEST_F(HandlerTest, PatchTable) {
    Start(kPlatformNativeHost);
    CStudioKernel* studio = nullptr;
    ASSERT_EQ(handler_.CreateStudioKernel(4, 2, 0, &studio, 0), S_OK);
    // The words are global and outlive a test, so a repeated run must not start with the last
    // one's values.
    std::fill(std::begin(g_words), std::end(g_words), 0u);
    // board: a live output connected by writing, a play stream providing a word
    ResourceRecord out = Offer(9, 0, -1, 0);
    // A connection is a function plus its context. Patching calls it with the providing end's
    // word, and unpatching calls it with 0.
    out.connect = &kivo::HostWriteValue;
    out.context = &g_words[0];
    BoardList().Append(out);                 // 0
    BoardList().Append(Offer(1, 0, -1, 0));  // 1: play stream, role 0
    BoardList().Renumber(48000);
    CResourceList& own = studio->Resources();
    // The studio may already hold resources from its creation, so the test addresses its own ones
    // relative to the count before it appended them.
    const LONG base = static_cast<LONG>(own.Count());
    // The offered numbers 50 and 60 don't matter for patching here, because ends are named by
    // position.
    ResourceRecord bus = Offer(6, 50, -1, kRoleProvides, 0xB0);  // studio post-mix tap
    own.Append(bus);                                             // base
    ResourceRecord mixer = Offer(kKindMixer, 50, -1, 0);
    mixer.connect = &kivo::HostWriteValue;
    mixer.context = &g_words[1];
    own.Append(mixer);                                  // base + 1
    own.Append(Offer(3, 60, -1, kRoleProvides, 0xC0));  // base + 2
    // Turns a position in the studio's list into a studio handle. A plain number in the calls
    // below is a board position.
    const auto S = [](LONG p) {
        return static_cast<LONG>(static_cast<ULONG>(p) | kStudioResourceBit);
    };

    // direct: the studio bus to the live output, twice kept once
    EXPECT_EQ(handler_.Patch(studio, studio, S(base), 0), S_OK);
    // The output has received the word of the bus. Patching the same pair again succeeds but adds
    // no second entry to the patch table.
    EXPECT_EQ(g_words[0], 0xB0u);
    EXPECT_EQ(handler_.Patch(studio, studio, S(base), 0), S_OK);
    EXPECT_EQ(studio->Patches().size(), 1u);
    // unpatch disconnects the board end too
    EXPECT_EQ(handler_.UnPatch(studio, studio, S(base), 0), S_OK);
    EXPECT_EQ(g_words[0], 0u);
    // With the pair gone from the table, a second unpatch has nothing to undo.
    EXPECT_EQ(handler_.UnPatch(studio, studio, S(base), 0), E_INVALIDARG);
    // two providing ends
    EXPECT_EQ(handler_.Patch(studio, studio, S(base), S(base + 2)), E_NOTIMPL);

    // mixer: a play stream (role 0) to the mixer, through the strip input of its number
    BoardList().Append(Offer(kKindMixerStripInput, 0, -1, kRoleProvides, 0x5050));
    // The new board resources take positions 2, 3 and 4. Counted by kind, the play stream at 3
    // becomes number 1 and so does the strip input at 4, and that shared number pairs them.
    ResourceRecord play = Offer(1, 1, -1, 0);
    play.connect = &kivo::HostWriteValue;
    play.context = &g_words[2];
    BoardList().Append(play);  // 3: play stream 1, patched through strip input 1
    BoardList().Append(Offer(kKindMixerStripInput, 1, -1, kRoleProvides, 0x5151));
    BoardList().Renumber(48000);
    EXPECT_EQ(handler_.Patch(studio, studio, 3, S(base + 1)), S_OK);
    // Neither the play stream nor the mixer provides a word. Both receive the one of strip input
    // 1, which joins them.
    EXPECT_EQ(g_words[2], 0x5151u);
    EXPECT_EQ(g_words[1], 0x5151u);
    EXPECT_EQ(handler_.Patch(studio, studio, 3, S(base + 1)), S_OK);
    // The direct patch from above was undone, so the repeated mixer patch is the table's single
    // entry.
    EXPECT_EQ(studio->Patches().size(), 1u);
    LONG patched = 0;
    EXPECT_EQ(handler_.IsResourcePatched(studio, S(base + 1), &patched), S_OK);
    EXPECT_EQ(patched, 1);
    // A second play stream into the same mixer: unpatching the mixer undoes both.
    ResourceRecord play2 = Offer(1, 2, -1, 0);
    // Positions 5 and 6 follow the same pattern: play stream 2 pairs with strip input 2 and its
    // word 0x5252.
    play2.connect = &kivo::HostWriteValue;
    play2.context = &g_words[3];
    BoardList().Append(play2);  // 5: play stream 2, through strip input 2
    BoardList().Append(Offer(kKindMixerStripInput, 2, -1, kRoleProvides, 0x5252));
    BoardList().Renumber(48000);
    EXPECT_EQ(handler_.Patch(studio, studio, 5, S(base + 1)), S_OK);
    EXPECT_EQ(g_words[3], 0x5252u);
    EXPECT_EQ(studio->Patches().size(), 2u);
    // Unpatching by handle removes all patches that touch that end. Both play streams must be
    // written back to 0, not just the one patched last.
    EXPECT_EQ(handler_.UnPatchByHandle(studio, S(base + 1)), S_OK);
    EXPECT_EQ(g_words[1], 0u);
    EXPECT_EQ(g_words[2], 0u);
    EXPECT_EQ(g_words[3], 0u);
    EXPECT_TRUE(studio->Patches().empty());
    EXPECT_EQ(handler_.UnPatchByHandle(studio, S(base + 1)), E_INVALIDARG);

    // deleting the studio disconnects the live output it fed
    EXPECT_EQ(handler_.Patch(studio, studio, S(base), 0), S_OK);
    EXPECT_EQ(g_words[0], 0xB0u);
    // The live output belongs to the board and outlives the studio, so it would keep a word of a
    // deleted studio if the delete did not disconnect it.
    EXPECT_EQ(handler_.DeleteStudioKernel(studio), S_OK);
    EXPECT_EQ(g_words[0], 0u);
    // The pointer is no longer in the handler's table and is refused on that ground.
    EXPECT_EQ(handler_.UnPatch(studio, studio, S(base), 0), E_INVALIDARG);
}

TEST_F(HandlerTest, StudioTableKeeps64InOrder) {
    Start(kPlatformNativeHost);
    std::vector<CStudioKernel*> records;
    for (int i = 0; i < 64; ++i) {
        CStudioKernel* r = nullptr;
        ASSERT_EQ(handler_.CreateStudioKernel(2, 2, 0, &r, 0), S_OK) << i;
        records.push_back(r);
    }
    CStudioKernel* extra = nullptr;
    // The table holds 64 studios. The 65th is refused as out of memory and the count stays where
    // it was.
    EXPECT_EQ(handler_.CreateStudioKernel(2, 2, 0, &extra, 0), E_OUTOFMEMORY);
    EXPECT_EQ(handler_.StudioKernelCount(), 64u);
    EXPECT_EQ(handler_.DeleteStudioKernel(records[0]), S_OK);
    // Deleting the first moves the others down by one, so the order of creation is kept and no gap
    // remains.
    EXPECT_EQ(handler_.StudioKernelAt(0), records[1]);
    EXPECT_EQ(handler_.StudioKernelAt(1), records[2]);
    EXPECT_EQ(handler_.StudioKernelCount(), 63u);
    // A deleted record is looked up in the table and not found, so a second delete and a callback
    // change are both refused.
    EXPECT_EQ(handler_.DeleteStudioKernel(records[0]), E_INVALIDARG);
    EXPECT_EQ(handler_.SetStudioKernelCallbackA(records[0], nullptr, nullptr), E_INVALIDARG);
    int context = 0;
    // Callback B lands in the kernel's engine hook 1, which is read back here.
    EXPECT_EQ(handler_.SetStudioKernelCallbackB(records[1], &context, &context), S_OK);
    EXPECT_EQ(records[1]->Kernel()->GetEngineHook(1).context, &context);
}

TEST_F(HandlerTest, BuildOrderTypeSevenAndDsd) {
    Start(kPlatformNativeHost);
    CStudioKernel* r = nullptr;
    ASSERT_EQ(handler_.CreateStudioKernel(4, 2, 0, &r, 7), S_OK);
    EXPECT_EQ(r->Metering(), nullptr);
    EXPECT_EQ(r->FirstInsertPatch(), nullptr);
    // Entry points are asked for in the order the modules are built. Type 7 does without entry 13,
    // in line with its missing metering module.
    const std::vector<std::string> order = {"entry 5", "entry 7", "entry 8",  "entry 10",
                                            "entry 9", "entry 6", "entry 11", "entry 4"};
    EXPECT_EQ(log_, order);
    // The audio mode is taken up when a studio is created, so the new one must report mixing mode
    // 2 without anyone having set it.
    ASSERT_EQ(handler_.SetSamplingRate(TarnSR_48000, TarnAM_DSD128), S_OK);
    ASSERT_EQ(handler_.CreateStudioKernel(4, 2, 0, &r, 1), S_OK);
    std::uint32_t mode = 0;
    r->Mixer()->GetMixingMode(&mode);
    EXPECT_EQ(mode, 2u);
}

TEST_F(HandlerTest, EveryStudioButTypeSevenMetersItsBusesAndFollowsTheCommittedRate) {
    Start(kPlatformNativeHost);
    CStudioKernel* r = nullptr;
    ASSERT_EQ(handler_.CreateStudioKernel(4, 2, 0, &r, 1), S_OK);
    // The same order as for type 7, with entry 13 for the metering module placed just before the
    // last request, entry 4.
    const std::vector<std::string> order = {"entry 5", "entry 7",  "entry 8",  "entry 10", "entry 9",
                                            "entry 6", "entry 11", "entry 13", "entry 4"};
    EXPECT_EQ(log_, order);
    kivo::CHostPellixMeteringModule* metering = r->Metering();
    ASSERT_NE(metering, nullptr);
    EXPECT_EQ(r->PellixMetering(), static_cast<ITarnPellixMetering*>(metering));
    ASSERT_NE(metering->Record(), nullptr);
    // The engine reaches the meters through the studio's state record, so the handle stored there
    // must be the module's own.
    EXPECT_EQ(r->Kernel()->State()->pellixMetering, metering->RecordHandle());
    // The forwarders reach the module: its rate, and a meter method that needs the meters.
    FLOAT hz = 0;
    EXPECT_EQ(handler_.PellixMetering04(r, &hz), S_OK);
    EXPECT_EQ(hz, 48000.0f);
    EXPECT_EQ(handler_.PellixMetering24(r, 1, 1), S_OK);  // EnablePeak

    // A commit reaches studios that already exist: the metering module goes from 48000 to 96000
    // without being created again.
    EXPECT_EQ(handler_.CommitSamplingRate(TarnSR_96000), S_OK);
    EXPECT_EQ(handler_.PellixMetering04(r, &hz), S_OK);
    EXPECT_EQ(hz, 96000.0f);
    // A studio without metering answers 1 on the forwarders and fails the commit it ends.
    CStudioKernel* plain = nullptr;
    ASSERT_EQ(handler_.CreateStudioKernel(4, 2, 0, &plain, 7), S_OK);
    EXPECT_EQ(plain->PellixMetering(), nullptr);
    // S_FALSE is a success code, so a caller that tests with FAILED won't notice that the studio
    // has no metering.
    EXPECT_EQ(handler_.PellixMetering04(plain, &hz), S_FALSE);
    // The studio without metering comes second in the table. It makes the commit fail, yet the
    // first one has been updated by then and reads 48000.
    EXPECT_EQ(handler_.CommitSamplingRate(TarnSR_48000), E_FAIL);
    EXPECT_EQ(handler_.PellixMetering04(r, &hz), S_OK);
    EXPECT_EQ(hz, 48000.0f);
    EXPECT_EQ(handler_.DeleteStudioKernel(r), S_OK);
}

TEST_F(HandlerTest, TesselExtendedGraphRegistersInsertsAndFailuresLeaveNothing) {
    // Set before Start because the factory copies the choice when it is made.
    Board::extended = true;
    Start(kPlatformTessel);
    CStudioKernel* r = nullptr;
    ASSERT_EQ(handler_.CreateStudioKernel(4, 2, 0, &r, 1), S_OK);
    ASSERT_NE(r->FirstInsertPatch(), nullptr);
    EXPECT_EQ(std::count(log_.begin(), log_.end(), "entry 12"), 2);
    EXPECT_GT(r->Resources().Count(), 0u);
    // A kind the control refuses takes the routine asked for before it; only the first asked,
    // the mixer's, has none to take, and its failure leaves nothing.
    for (ULONG kind : {4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u}) {
        // Each round needs a new handler and factory, since the failing kind is copied into the
        // control at creation.
        handler_.Uninit();
        Board::failKind = kind;
        Start(kPlatformTessel);
        // A non-null start value, so the null check after a failed create shows that the call
        // really wrote to it.
        CStudioKernel* made = reinterpret_cast<CStudioKernel*>(1);
        if (kind == 5) {
            EXPECT_EQ(handler_.CreateStudioKernel(4, 2, 0, &made, 1), E_OUTOFMEMORY);
            EXPECT_EQ(made, nullptr);
            EXPECT_EQ(handler_.StudioKernelCount(), 0u);
        } else {
            ASSERT_EQ(handler_.CreateStudioKernel(4, 2, 0, &made, 1), S_OK) << kind;
            EXPECT_EQ(handler_.StudioKernelCount(), 1u);
            EXPECT_EQ(handler_.DeleteStudioKernel(made), S_OK);
        }
    }
}

// The format word depends on the studio type, with bits added for the platform if the last
// argument is true. Without it, or on a platform such as 9, the plain word comes back.
TEST(StudioFormatWord, ByTypeAndPlatform) {
    struct Case {
        LONG type;
        ULONG plain, native, card;
    };
    // Type 1 gains 0x40000 on the native host and 0x10000 on cards and Tessel; type 2 gains
    // 0x80000 and 0x20000. Type 6 gains both sets, 0xC0000 and 0x30000. Types 3 and 7 gain
    // nothing, and the unknown type 8 gives 0.
    const Case cases[] = {{1, 0x205, 0x40205, 0x10205}, {2, 0x1C8, 0x801C8, 0x201C8},
                          {3, 0x22, 0x22, 0x22},        {4, 0x225, 0x40225, 0x10225},
                          {5, 0x1E2, 0x801E2, 0x201E2}, {6, 0x3E5, 0xC03E5, 0x303E5},
                          {7, 0x50AC, 0x50AC, 0x50AC},  {8, 0, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(StudioFormatWord(c.type, kPlatformNativeHost, false), c.plain) << c.type;
        EXPECT_EQ(StudioFormatWord(c.type, kPlatformNativeHost, true), c.native) << c.type;
        EXPECT_EQ(StudioFormatWord(c.type, kPlatformDspCards, true), c.card) << c.type;
        EXPECT_EQ(StudioFormatWord(c.type, kPlatformTessel, true), c.card) << c.type;
        EXPECT_EQ(StudioFormatWord(c.type, 9, true), c.plain) << c.type;
    }
}

// ---- a studio record in the engine, and its modules ----

TEST_F(HandlerTest, StudiosRunMoveAndStopThroughTheControl) {
    Start(kPlatformNativeHost);
    // The cast holds because the board factory installs a RecordingControl. It lets the test
    // change the module status while the studio exists.
    auto& control = static_cast<RecordingControl&>(*handler_.Factory()->Control());
    CStudioKernel* studio = nullptr;
    ASSERT_EQ(handler_.CreateStudioKernel(4, 2, 0, &studio, 0), S_OK);
    // An address that is not in the studio table. The handler must refuse it by comparing
    // pointers, without reading through it.
    CStudioKernel* stranger = reinterpret_cast<CStudioKernel*>(studio + 1);
    LONG running = -1;
    EXPECT_EQ(handler_.RunStudio(stranger, 1), E_INVALIDARG);
    EXPECT_EQ(handler_.IsStudioRunning(stranger, &running), E_INVALIDARG);
    EXPECT_EQ(handler_.IsStudioRunning(studio, nullptr), E_POINTER);

    // Drops the entry requests of the creation, so the comparison at the end sees module calls
    // alone.
    log_.clear();
    // Any nonzero status from the control turns into E_FAIL, and the studio must not count as
    // running afterwards.
    control.moduleStatus = 3;
    EXPECT_EQ(handler_.RunStudio(studio, 5), E_FAIL);
    EXPECT_EQ(handler_.IsStudioRunning(studio, &running), S_OK);
    EXPECT_EQ(running, 0);
    // Never started: nothing to take out of the engine.
    EXPECT_EQ(handler_.StopStudio(studio), S_OK);
    control.moduleStatus = 0;
    EXPECT_EQ(handler_.RunStudio(studio, 5), S_OK);
    EXPECT_EQ(handler_.IsStudioRunning(studio, &running), S_OK);
    EXPECT_EQ(running, 1);
    EXPECT_EQ(handler_.SetStudioPriority(studio, 9), S_OK);
    EXPECT_EQ(handler_.StopStudio(studio), S_OK);
    EXPECT_EQ(handler_.IsStudioRunning(studio, &running), S_OK);
    EXPECT_EQ(running, 0);
    // The failed start is logged as well, hence two adds. The stop before the successful start
    // adds no line, so there is a single remove.
    EXPECT_EQ(log_, (std::vector<std::string>{"add at 5", "add at 5", "move to 9", "remove"}));
}

TEST_F(HandlerTest, MixerGainsDitherAndLevelsReachTheRecordsModules) {
    Start(kPlatformNativeHost);
    CStudioKernel* studio = nullptr;
    ASSERT_EQ(handler_.CreateStudioKernel(4, 2, 0, &studio, 0), S_OK);
    CStudioKernel* stranger = reinterpret_cast<CStudioKernel*>(studio + 1);

    FLOAT gain = 0.0f;
    // The studio has 4 strips and 2 buses, so strip 3 and bus 1 are the last valid pair and strip
    // 4 is refused.
    EXPECT_EQ(handler_.SetGain(studio, 3, 1, 0.5f, 64), S_OK);
    EXPECT_EQ(handler_.GetGain(studio, 3, 1, &gain), S_OK);
    EXPECT_FLOAT_EQ(gain, 0.5f);
    EXPECT_EQ(handler_.SetGain(studio, 4, 1, 0.5f, 64), E_FAIL);  // strip out of range
    // A studio the handler doesn't know is E_INVALIDARG, while a known studio with a bad index is
    // E_FAIL. Callers can tell the two apart.
    EXPECT_EQ(handler_.SetGain(stranger, 0, 0, 0.5f, 64), E_INVALIDARG);

    ULONG maxDelay = 0, delay = 0;
    EXPECT_EQ(handler_.GetMaxDelay(studio, nullptr), E_INVALIDARG);
    ASSERT_EQ(handler_.GetMaxDelay(studio, &maxDelay), S_OK);
    // One frame of 64 samples is kept out of the ring, so the longest delay is the ring's length
    // less 64.
    EXPECT_EQ(maxDelay, studio->Kernel()->DelayRingLength() - 64);
    EXPECT_EQ(handler_.SetDelay(studio, 1, 0, maxDelay), S_OK);
    EXPECT_EQ(handler_.GetDelay(studio, 1, 0, &delay), S_OK);
    EXPECT_EQ(delay, maxDelay);
    // The limit itself is accepted and one more is refused. 0x80000000 would be negative as a
    // signed number and could slip under a signed comparison.
    EXPECT_EQ(handler_.SetDelay(studio, 1, 0, maxDelay + 1), E_FAIL);
    EXPECT_EQ(handler_.SetDelay(studio, 1, 0, 0x80000000u), E_FAIL);

    // A start value that none of the getters below should answer, so a getter that leaves its
    // output unwritten shows at the first comparison.
    LONG value = -7;
    EXPECT_EQ(handler_.SetMixingMode(studio, 1), S_OK);
    EXPECT_EQ(handler_.GetMixingMode(studio, &value), S_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(handler_.SetRoutingMixing(studio, 2, -1), S_OK);
    EXPECT_EQ(handler_.GetRoutingMixing(studio, 2, &value), S_OK);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(handler_.SetStripGroup(studio, 2, 1), S_OK);
    EXPECT_EQ(handler_.GetStripGroup(studio, 2, &value), S_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(handler_.UpdateActiveCrosspoint(studio, 0, 1, 1), S_OK);
    EXPECT_EQ(handler_.IsCrosspointActive(studio, 0, 1, &value), S_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(handler_.PurgeSilentCrosspoints(studio), S_OK);
    EXPECT_EQ(handler_.SetBusPartition(studio, 1), S_OK);
    EXPECT_EQ(handler_.SetBusPartition(studio, 3), E_FAIL);

    EXPECT_EQ(handler_.SetMasterGain(studio, 1, 0.25f, 64), S_OK);
    EXPECT_EQ(handler_.GetMasterGain(studio, 1, &gain), S_OK);
    EXPECT_FLOAT_EQ(gain, 0.25f);
    // Master gains go by bus, and with 2 buses index 2 is one too many.
    EXPECT_EQ(handler_.SetMasterGain(studio, 2, 0.25f, 64), E_FAIL);
    EXPECT_EQ(handler_.SetOutputSlotGain(studio, 0, 0, 0.75f, 64), S_OK);
    EXPECT_EQ(handler_.GetOutputSlotGain(studio, 0, 0, &gain), S_OK);
    EXPECT_FLOAT_EQ(gain, 0.75f);

    EXPECT_EQ(handler_.EnableDither(studio, 1, 1), S_OK);
    EXPECT_EQ(handler_.IsDitherEnabled(studio, 1, &value), S_OK);
    EXPECT_EQ(value, 1);
    ULONG count = 0;
    const auto busCount = [&](kivo::ITarnDitherEx* dither) { return dither->GetBusCount(&count); };
    // The handler looks the studio up before it runs the function, and passes the function's own
    // result through when it is found.
    EXPECT_EQ(handler_.WithStudioDither(stranger, busCount), E_INVALIDARG);
    EXPECT_EQ(handler_.WithStudioDither(studio, busCount), S_OK);
    EXPECT_EQ(count, 2u);

    FLOAT level = -1.0f;
    // Types 3 to 7 have levels. The neighbours 2 and 8 are refused as invalid arguments by both
    // calls.
    for (LONG type : {3, 4, 5, 6, 7}) {
        EXPECT_EQ(handler_.SynchronizeLevels(studio, type), S_OK) << type;
        EXPECT_EQ(handler_.GetLevel(studio, type, 0, &level), S_OK) << type;
    }
    for (LONG type : {2, 8}) {
        EXPECT_EQ(handler_.SynchronizeLevels(studio, type), E_INVALIDARG) << type;
        EXPECT_EQ(handler_.GetLevel(studio, type, 0, &level), E_INVALIDARG) << type;
    }
    // A null output is E_POINTER here but E_INVALIDARG in GetMaxDelay above, so a caller cannot
    // rely on one code for it.
    EXPECT_EQ(handler_.GetLevel(studio, 3, 0, nullptr), E_POINTER);
}

// ---- studios deleted beside their readers ----

// A listing of a studio's resources that stops inside the studio until it is let go or a
// short wait ends: a delete that did not wait for it would free the list it walks.
struct HeldListing {
    // Guards the three flags below, which the reader, the deleter and the test thread share.
    std::mutex lock;
    std::condition_variable changed;
    // Set once by the first source and not cleared, so later sources in the same listing pass
    // straight through.
    bool inside = false;
    bool deleted = false;
    bool deletedWhileInside = false;
    // The longest the listing is held. When the delete waits as it must, nobody sets deleted in
    // time and the full 200 ms pass.
    std::chrono::milliseconds wait{200};

    static HRESULT OnSource(void* context, const tagTarnSOURCE*) {
        auto* self = static_cast<HeldListing*>(context);
        std::unique_lock hold(self->lock);
        if (self->inside) return S_OK;
        self->inside = true;
        self->changed.notify_all();
        // Waiting gives up the lock, so a delete that did get through could set its flag and wake
        // the listing early. The flag is copied right after, still inside the callback.
        self->changed.wait_for(hold, self->wait, [&] { return self->deleted; });
        self->deletedWhileInside = self->deleted;
        return S_OK;
    }
};

TEST_F(HandlerTest, ADeleteWaitsForACallInsideTheStudio) {
    Start(kPlatformNativeHost);
    CStudioKernel* studio = nullptr;
    ASSERT_EQ(handler_.CreateStudioKernel(4, 2, 0, &studio, 0), S_OK);
    studio->Resources().Append(Offer(3, 0));
    studio->Resources().Append(Offer(3, 1));
    studio->Resources().Renumber(48000);

    HeldListing listing;
    HRESULT listed = E_FAIL;
    std::thread reader([&] {
        listed = handler_.ListStudioResources(studio, &listing, &HeldListing::OnSource, nullptr,
                                              1, 1);
    });
    {
        // Makes sure that the listing is inside the studio before the delete starts. Without this
        // the delete could come first and the overlap would not be tested.
        std::unique_lock hold(listing.lock);
        ASSERT_TRUE(listing.changed.wait_for(hold, std::chrono::seconds(30),
                                             [&] { return listing.inside; }));
    }
    HRESULT deleted = E_FAIL;
    std::thread deleter([&] {
        deleted = handler_.DeleteStudioKernel(studio);
        // Reached after DeleteStudioKernel has returned, so deleted means a finished delete and
        // not one that is still waiting.
        std::lock_guard hold(listing.lock);
        listing.deleted = true;
        listing.changed.notify_all();
    });
    reader.join();
    deleter.join();
    // The listing finishes normally, the delete succeeds after it, and at no point during the hold
    // was the studio gone.
    EXPECT_EQ(listed, S_OK);
    EXPECT_FALSE(listing.deletedWhileInside);
    EXPECT_EQ(deleted, S_OK);
    EXPECT_EQ(handler_.StudioKernelCount(), 0u);
}

// Every call that takes a studio, made over and over on studios that other threads delete and
// create: each answers for the studio as it was or refuses it, and none touches a freed one.
TEST_F(HandlerTest, EveryStudioCallIsSafeAgainstADeleteBesideIt) {
    Start(kPlatformNativeHost);
    // A live output at board position 0, the target of the PatchUnPatch call below.
    BoardList().Append(Offer(9, 0, -1, 0));
    BoardList().Renumber(48000);
    using Call = std::function<HRESULT(CStudioKernel*)>;
    // A call returns S_OK, another success code, or E_INVALIDARG for a studio that is gone.
    // Results that are normal for a living studio but look like failures are translated inside the
    // lambda.
    const std::vector<std::pair<const char*, Call>> calls = {
        {"SetGain", [&](CStudioKernel* k) { return handler_.SetGain(k, 0, 0, 0.5f, 64); }},
        {"GetLevel", [&](CStudioKernel* k) { FLOAT f; return handler_.GetLevel(k, 7, 0, &f); }},
        {"SynchronizeLevels", [&](CStudioKernel* k) { return handler_.SynchronizeLevels(k, 5); }},
        {"GetMaxDelay", [&](CStudioKernel* k) { ULONG u; return handler_.GetMaxDelay(k, &u); }},
        {"SetBusPartition", [&](CStudioKernel* k) { return handler_.SetBusPartition(k, 0); }},
        {"SetMasterGain", [&](CStudioKernel* k) { return handler_.SetMasterGain(k, 0, 1.0f, 64); }},
        {"EnableDither", [&](CStudioKernel* k) { return handler_.EnableDither(k, 0, 1); }},
        {"Dither", [&](CStudioKernel* k) {
             return handler_.WithStudioDither(
                 k, [](kivo::ITarnDitherEx* d) { ULONG n = 0; return d->GetBusCount(&n); });
         }},
        {"Pellix", [&](CStudioKernel* k) { FLOAT f; return handler_.PellixMetering04(k, &f); }},
        {"IsStudioRunning", [&](CStudioKernel* k) { LONG l; return handler_.IsStudioRunning(k, &l); }},
        {"RunStopStudio", [&](CStudioKernel* k) {
             // The studio can be deleted between the two calls, so the stop may find it gone and
             // answer E_INVALIDARG. The same holds for the other lambdas that make two calls.
             const HRESULT hr = handler_.RunStudio(k, 0);
             return FAILED(hr) ? hr : handler_.StopStudio(k);
         }},
        {"SetInsertPatchValue",
         [&](CStudioKernel* k) {
             const HRESULT hr = handler_.SetInsertPatchValue(k, 1, 0);
             return hr == E_FAIL ? S_OK : hr;  // the graph may have no insert patch
         }},
        {"ListStudioResources",
         [&](CStudioKernel* k) {
             return handler_.ListStudioResources(
                 k, nullptr, [](void*, const tagTarnSOURCE*) { return S_OK; },
                 [](void*, const tagTarnTARGET*) { return S_OK; }, 1, 1);
         }},
        {"AcquireReleaseStudioSource",
         [&](CStudioKernel* k) {
             tagTarnSOURCE tap{TarnST_PREMIX_PREFX, 0, TarnOM_SHARED};
             LONG h = -1;
             const HRESULT hr = handler_.AcquireStudioSource(k, &tap, &h);
             return FAILED(hr) ? hr : handler_.ReleaseStudioResource(k, h);
         }},
        {"PatchUnPatch",
         [&](CStudioKernel* k) {
             // A studio end that names its first resource, to the board's live output.
             const LONG own = static_cast<LONG>(kStudioResourceBit);
             // Patch may fail for other reasons, as when the studio's first resource cannot feed
             // the output, and that is accepted. What counts is that the lookup of the studio
             // works or refuses.
             const HRESULT hr = handler_.Patch(k, k, own, 0);
             if (hr == E_INVALIDARG) return hr;
             // E_INVALIDARG here can also mean that another reader has already undone the patch,
             // so it is passed on as an accepted answer.
             return handler_.UnPatch(k, k, own, 0) == E_INVALIDARG ? E_INVALIDARG : S_OK;
         }},
        {"IsResourcePatched",
         [&](CStudioKernel* k) {
             LONG l = 0;
             return handler_.IsResourcePatched(k, static_cast<LONG>(kStudioResourceBit), &l);
         }},
        {"ResetPatches", [&](CStudioKernel* k) { return handler_.ResetPatches(k); }},
    };
    // The studios the readers pick from; a slot is replaced by a new studio after its delete.
    constexpr int kSlots = 4;
    // Atomic so that readers can load a pointer while the main thread replaces it. The pointer may
    // still be stale by the time it is used, which is the situation under test.
    std::array<std::atomic<CStudioKernel*>, kSlots> slots{};
    for (auto& slot : slots) {
        CStudioKernel* k = nullptr;
        ASSERT_EQ(handler_.CreateStudioKernel(4, 2, 0, &k, 0), S_OK);
        slot = k;
    }
    std::atomic<bool> done{false};
    std::mutex failuresLock;
    std::vector<std::string> failures;
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&, t] {
            // Threads start one step apart. There are 17 calls and 4 slots, which share no factor,
            // so in 68 steps a thread makes each call on each slot.
            for (std::size_t i = static_cast<std::size_t>(t); !done; ++i) {
                const auto& [name, call] = calls[i % calls.size()];
                const HRESULT hr = call(slots[i % kSlots].load());
                // E_INVALIDARG is the proper refusal of a deleted studio. Any other failure is
                // noted with its call's name; the list has a lock because three readers may add to
                // it.
                if (FAILED(hr) && hr != E_INVALIDARG) {
                    std::lock_guard hold(failuresLock);
                    failures.push_back(std::string(name) + " answered " + std::to_string(hr));
                }
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        // 200 rounds over 4 slots replace the studio in each slot 50 times.
        std::atomic<CStudioKernel*>& slot = slots[static_cast<std::size_t>(round % kSlots)];
        // The slot keeps the old pointer until the new studio is stored, so in between readers
        // hand the handler a studio that has just been deleted.
        EXPECT_EQ(handler_.DeleteStudioKernel(slot.load()), S_OK) << round;
        CStudioKernel* k = nullptr;
        EXPECT_EQ(handler_.CreateStudioKernel(4, 2, 0, &k, 0), S_OK) << round;
        // Leaves the loop but not the test, because the readers still have to be told to stop and
        // be joined.
        if (k == nullptr) break;
        slot = k;
    }
    done = true;
    for (std::thread& reader : readers) reader.join();
    // The message is built only when the expectation fails, so front is not called on an empty
    // vector.
    EXPECT_TRUE(failures.empty()) << failures.front();
    // Each delete was matched by a create, so the table ends with as many studios as there are
    // slots.
    EXPECT_EQ(handler_.StudioKernelCount(), static_cast<ULONG>(kSlots));
}

}  // namespace
}  // namespace routing_test
}  // namespace tarn::kernel
