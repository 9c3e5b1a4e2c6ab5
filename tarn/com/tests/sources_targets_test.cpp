/*
 * Checks how a manager with two fake boards lists, acquires, patches and releases sources and
 * targets, directly and on behalf of a studio. The fixture attaches boards whose logging factories
 * hold a table of resources; the tests call the manager, then look at its result, at the calls the
 * factories logged and at the use counts in their tables. A manager-level handle is the address of
 * a record with one handle per board, a studio-level handle that of a record with one board and
 * its kernel. Patches and queries take handles that an earlier acquisition gave out. The last test
 * repeats studio operations through the link interface.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/com/task_memory.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/com/studios/manager_studios.h"
#include "tarn/com/monitoring/manager_monitoring.h"
#include "tarn/com/resources/resources.h"
#include "tarn/com/tests/manager_fakes.h"
#include "tarn/studio/studio_manager.h"

namespace tarn::com {
namespace {

using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;
using testing::FactoryOf;
using testing::FactoryScope;
using testing::FakeResource;
using testing::LoggingFactory;
using testing::MakeHandler;

// Made-up pointers that serve as identities: Kernel(0) is 0x2000, Kernel(1) is 0x2010, Kernel(5)
// is 0x2050. They point at nothing, so a test may compare them but must not read through them. A
// handler that looks them up among its own studios finds none, which some expected results below
// rely on.
kernel::CStudioKernel* Kernel(int n) {
    return reinterpret_cast<kernel::CStudioKernel*>(static_cast<std::uintptr_t>(0x2000 + 16 * n));
}

// Turns the listing into tuples of type, id and owner mode, which compare as a whole. The list
// allocates the block and the caller has to free it, so it goes back through CoTaskMemFree once
// copied.
std::vector<std::tuple<LONG, ULONG, LONG>> Listed(ITarnSources* list) {
    tagTarnSOURCE* block = nullptr;
    ULONG count = 0;
    EXPECT_EQ(list->ListSources(&block, &count), S_OK);
    std::vector<std::tuple<LONG, ULONG, LONG>> out;
    for (ULONG i = 0; i < count; ++i)
        out.emplace_back(block[i].nSourceType, block[i].uSourceID, block[i].nSourceOwnerMode);
    CoTaskMemFree(block);
    return out;
}

std::vector<std::tuple<LONG, ULONG, LONG>> Listed(ITarnTargets* list) {
    tagTarnTARGET* block = nullptr;
    ULONG count = 0;
    EXPECT_EQ(list->ListTargets(&block, &count), S_OK);
    std::vector<std::tuple<LONG, ULONG, LONG>> out;
    for (ULONG i = 0; i < count; ++i)
        out.emplace_back(block[i].nTargetType, block[i].uTargetID, block[i].nTargetOwnerMode);
    CoTaskMemFree(block);
    return out;
}

// A free table entry: no owner and a use count of 0. The place of an entry in a board's table
// matters, because its index is the handle the fake board gives out.
FakeResource Src(LONG type, ULONG id) {
    return {true, type, id, TarnOM_NONE, 0};
}
FakeResource Dst(LONG type, ULONG id) {
    return {false, type, id, TarnOM_NONE, 0};
}

size_t CallsTo(LoggingFactory* f, const std::string& name) {
    size_t n = 0;
    for (const auto& c : f->calls) n += c.name == name;
    return n;
}

// Two DSP boards: board 0 carries the inputs (mode 1), board 1 the mixer and outputs (mode 2).
class SourcesTargetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MakeObject<CManager>(manager_), S_OK);
        std::vector<std::unique_ptr<kernel::CKernelHandler>> boards;
        boards.push_back(MakeHandler(kernel::kPlatformDspCards, 1));
        boards.push_back(MakeHandler(kernel::kPlatformDspCards, 2));
        // Fetched before the vector is moved into the manager; the pointers do not own the
        // factories.
        pre_ = FactoryOf(boards[0].get());
        post_ = FactoryOf(boards[1].get());
        // Indexes 0 to 7 double as board 0's handles: live input 1 is handle 1, the record stream
        // handle 6. New entries must go to the end, as the tests do with push_back, or the
        // expected handles shift.
        pre_->table = {Src(TarnST_LIVEIN, 0),        Src(TarnST_LIVEIN, 1),
                       Src(TarnST_PLAYSTREAM, 0),    Src(TarnST_PREMIX_POSTFX, 0),
                       Src(TarnST_POSTMIX_PREFX, 0), Src(TarnST_RETURN, 0),
                       Dst(TarnTT_RECORDSTREAM, 0),  Dst(TarnTT_MIXER, 1)};
        // Board 1's handles are the indexes 0 to 4, so the master is 1, the live output 2 and the
        // record stream 4. The record stream stands in both tables, which makes it the resource
        // that is taken on two boards at once.
        post_->table = {Src(TarnST_PLAYSTREAM_POSTMIX, 152), Src(TarnST_MASTER, 0),
                        Dst(TarnTT_LIVEOUT, 0), Dst(TarnTT_MIXERBUS, 0),
                        Dst(TarnTT_RECORDSTREAM, 0)};
        ASSERT_EQ(manager_->Platform().AttachHandlers(std::move(boards), nullptr), S_OK);
    }

    // A studio on both boards whose input strips 0..3 lie on board 0 at 10..13.
    CStudioData* Studio() {
        auto s = std::make_unique<CStudioData>();
        for (ULONG i = 0; i < 2; ++i) {
            s->m_pHandlers[i] = manager_->State().BoardHandler(i);
            s->m_pStudioKernels[i] = Kernel(static_cast<int>(i));
        }
        // Maps a studio strip to a board and to that board's own strip: strip 3 becomes board 0,
        // strip 13.
        for (ULONG i = 0; i < 4; ++i) s->m_pInputMap.push_back({0, 10 + i});
        s->m_nInputSize = 4;
        // The manager takes ownership; the raw pointer is what later calls pass to name the
        // studio.
        return manager_->Studios().AddStudioData(std::move(s));
    }

    // Takes a resource and checks the outcome in one step. The handle starts at 1, so a refused
    // acquisition that left it alone would fail the check for 0.
    ULONG_PTR Acquire(tagTarnSourceType type, ULONG id, tagTarnOwnerMode mode = TarnOM_EXCLUSIVE,
                      HRESULT expected = S_OK) {
        tagTarnSOURCE source{type, id, mode};
        ULONG_PTR handle = 1;
        EXPECT_EQ(manager_->AcquireSource(&source, &handle), expected);
        if (expected != S_OK) {
            EXPECT_EQ(handle, 0u);
        }
        return handle;
    }
    ULONG_PTR Acquire(tagTarnTargetType type, ULONG id, tagTarnOwnerMode mode = TarnOM_EXCLUSIVE,
                      HRESULT expected = S_OK) {
        tagTarnTARGET target{type, id, mode};
        ULONG_PTR handle = 1;
        EXPECT_EQ(manager_->AcquireTarget(&target, &handle), expected);
        if (expected != S_OK) {
            EXPECT_EQ(handle, 0u);
        }
        return handle;
    }

    platform::testing::TempRegistry registry_;
    FactoryScope factories_;
    ComPtr<Object<CManager>> manager_;
    LoggingFactory* pre_ = nullptr;
    LoggingFactory* post_ = nullptr;
};

TEST_F(SourcesTargetsTest, ListingsAskThePreMixBoardForSourcesAndThePostMixBoardForTargets) {
    using E = std::vector<std::tuple<LONG, ULONG, LONG>>;
    ComPtr<ITarnSources> sources;
    ASSERT_EQ(manager_->GetSources(sources.ReleaseAndGetAddressOf()), S_OK);
    // Seven entries: the six sources of board 0 and, from board 1, just the post-mix play stream.
    // Board 1's master is not in the expected list.
    EXPECT_EQ(Listed(sources.Get()), (E{{TarnST_LIVEIN, 0, 0},
                                        {TarnST_LIVEIN, 1, 0},
                                        {TarnST_PLAYSTREAM, 0, 0},
                                        {TarnST_PREMIX_POSTFX, 0, 0},
                                        {TarnST_POSTMIX_PREFX, 0, 0},
                                        {TarnST_RETURN, 0, 0},
                                        {TarnST_PLAYSTREAM_POSTMIX, 152, 0}}));
    // Every listing holds both lists; the method chooses the view.
    ComPtr<ITarnTargets> targetsOfSources;
    ASSERT_EQ(
        sources->QueryInterface(IID_ITarnTargets, targetsOfSources.ReleaseAndGetVoidAddressOf()),
        S_OK);
    // Board 1's three targets; board 0's mixer is not among them, and the record stream, which
    // both boards have, appears once.
    EXPECT_EQ(Listed(targetsOfSources.Get()),
              (E{{TarnTT_LIVEOUT, 0, 0}, {TarnTT_MIXERBUS, 0, 0}, {TarnTT_RECORDSTREAM, 0, 0}}));

    // The free listing leaves the post-mix play streams out.
    ComPtr<ITarnSources> free;
    ASSERT_EQ(manager_->GetFreeSources(free.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(Listed(free.Get()).size(), 6u);

    // With live input 1 held, the free list drops from 6 to 5 and the used list has one entry that
    // shows the holder's mode.
    const ULONG_PTR input = Acquire(TarnST_LIVEIN, 1);
    ComPtr<ITarnSources> used;
    ASSERT_EQ(manager_->GetUsedSources(used.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(Listed(used.Get()), (E{{TarnST_LIVEIN, 1, TarnOM_EXCLUSIVE}}));
    ASSERT_EQ(manager_->GetFreeSources(free.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(Listed(free.Get()).size(), 5u);
    // What a host would ask for, against what is in use: the held input conflicts.
    ComPtr<Object<CResources>> wanted;
    ASSERT_EQ(CResources::Create(wanted), S_OK);
    // One wish collides and one does not: input 1 is in use, input 0 is free although it is asked
    // for exclusively.
    wanted->AddSource(TarnST_LIVEIN, 1, TarnOM_SHARED);
    wanted->AddSource(TarnST_LIVEIN, 0, TarnOM_EXCLUSIVE);
    ComPtr<ITarnSources> conflicts;
    ASSERT_EQ(used->Conflict(static_cast<ITarnSources*>(wanted.Get()),
                             conflicts.ReleaseAndGetAddressOf()),
              S_OK);
    // The conflict carries the mode of the current holder, not the shared mode that was asked for.
    EXPECT_EQ(Listed(conflicts.Get()), (E{{TarnST_LIVEIN, 1, TarnOM_EXCLUSIVE}}));
    EXPECT_EQ(manager_->ReleaseSource(input), S_OK);

    EXPECT_EQ(manager_->GetSources(nullptr), E_INVALIDARG);
    EXPECT_EQ(manager_->GetUsedTargets(nullptr), E_INVALIDARG);
}

TEST_F(SourcesTargetsTest, AcquireAndReleaseBySourceAndTargetType) {
    struct Case {
        const char* name;
        bool source;
        LONG type;
        ULONG id;
        HRESULT result;
        LONG board0, board1;  // per-board handles of the record; -1 none
    };
    // The expected board handles are table indexes. E_FAIL marks refusals made before a board is
    // asked; live input 9, which stands in no table, gives E_ACCESSDENIED instead.
    const Case cases[] = {
        {"live input", true, TarnST_LIVEIN, 1, S_OK, 1, -1},
        {"play stream", true, TarnST_PLAYSTREAM, 0, S_OK, 2, -1},
        {"post-mix play stream", true, TarnST_PLAYSTREAM_POSTMIX, 152, S_OK, -1, 0},
        {"pre-mix post-FX on two boards", true, TarnST_PREMIX_POSTFX, 0, E_FAIL, -1, -1},
        {"absent input", true, TarnST_LIVEIN, 9, E_ACCESSDENIED, -1, -1},
        {"live output", false, TarnTT_LIVEOUT, 0, S_OK, -1, 2},
        {"record stream on both boards", false, TarnTT_RECORDSTREAM, 0, S_OK, 6, 4},
        {"mixer bus on two boards", false, TarnTT_MIXERBUS, 0, E_FAIL, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pre_->calls.clear();
        post_->calls.clear();
        const ULONG_PTR handle =
            c.source
                ? Acquire(static_cast<tagTarnSourceType>(c.type), c.id, TarnOM_EXCLUSIVE, c.result)
                : Acquire(static_cast<tagTarnTargetType>(c.type), c.id, TarnOM_EXCLUSIVE, c.result);
        if (c.result == E_FAIL) {
            // Refused before any board is asked.
            EXPECT_EQ(pre_->calls.size() + post_->calls.size(), 0u);
            continue;
        }
        // A denied acquisition left no record, so there is nothing to inspect or release.
        if (c.result != S_OK) continue;
        // The handle is the record's address, which is why it can be cast back here; it is valid
        // until the release below.
        const auto* record = reinterpret_cast<const ResourceData*>(handle);
        EXPECT_EQ(record->handles[0], c.board0);
        EXPECT_EQ(record->handles[1], c.board1);
        EXPECT_EQ(record->isSource, c.source ? 1 : 0);
        // Held exclusively: a second acquisition is refused by the board.
        if (c.source)
            Acquire(static_cast<tagTarnSourceType>(c.type), c.id, TarnOM_SHARED, E_ACCESSDENIED);
        else
            Acquire(static_cast<tagTarnTargetType>(c.type), c.id, TarnOM_SHARED, E_ACCESSDENIED);
        // ReleaseSource also takes the handle of a target, as the target cases show. The record is
        // gone after it, so the second release finds nothing, whichever kind the handle was.
        EXPECT_EQ(manager_->ReleaseSource(handle), S_OK);
        EXPECT_EQ(manager_->ReleaseTarget(handle), E_FAIL);
    }
    // After the loop both sides must balance: no record in the manager and no use left on a board.
    EXPECT_EQ(manager_->Resources().AcquiredResourceCount(), 0u);
    for (auto* f : {pre_, post_})
        for (const auto& r : f->table) EXPECT_EQ(r.uses, 0u);
}

TEST_F(SourcesTargetsTest, APartialAcquisitionIsUndone) {
    // Board 1 refuses the record stream after board 0 took it.
    post_->acquireResult = E_OUTOFMEMORY;
    // Board 0 has succeeded by the time board 1 fails, so its use has to be given back. The code
    // of the failing board is the one the caller sees.
    Acquire(TarnTT_RECORDSTREAM, 0, TarnOM_EXCLUSIVE, E_OUTOFMEMORY);
    EXPECT_EQ(CallsTo(pre_, "AcquireTarget"), 1u);
    EXPECT_EQ(CallsTo(pre_, "ReleaseResource"), 1u);
    // Entry 6 is board 0's record stream; use count and owner must both be reset, or it would stay
    // blocked for the next caller.
    EXPECT_EQ(pre_->table[6].uses, 0u);
    EXPECT_EQ(pre_->table[6].owner, TarnOM_NONE);
    EXPECT_EQ(manager_->Resources().AcquiredResourceCount(), 0u);
    // With both boards willing it is whole again.
    post_->acquireResult = S_OK;
    const ULONG_PTR handle = Acquire(TarnTT_RECORDSTREAM, 0);
    EXPECT_EQ(manager_->ReleaseTarget(handle), S_OK);
}

TEST_F(SourcesTargetsTest, SharedAcquisitionsCountAndReleaseOneByOne) {
    const ULONG_PTR a = Acquire(TarnST_LIVEIN, 0, TarnOM_SHARED);
    const ULONG_PTR b = Acquire(TarnST_LIVEIN, 0, TarnOM_SHARED);
    // Two shared acquisitions of one input get separate records, hence separate handles, and board
    // 0 counts 2 uses.
    EXPECT_NE(a, b);
    EXPECT_EQ(pre_->table[0].uses, 2u);
    Acquire(TarnST_LIVEIN, 0, TarnOM_EXCLUSIVE, E_ACCESSDENIED);
    EXPECT_EQ(manager_->ReleaseSource(a), S_OK);
    // A repeated release of the first handle must not take away the use that the second one still
    // holds.
    EXPECT_EQ(manager_->ReleaseSource(a), E_FAIL);
    EXPECT_EQ(manager_->ReleaseSource(b), S_OK);
    Acquire(TarnST_LIVEIN, 0);
}

TEST_F(SourcesTargetsTest, NullArgumentsAndNothingToAsk) {
    tagTarnSOURCE source{TarnST_LIVEIN, 0, TarnOM_SHARED};
    ULONG_PTR handle = 0;
    EXPECT_EQ(manager_->AcquireSource(nullptr, &handle), E_INVALIDARG);
    EXPECT_EQ(manager_->AcquireSource(&source, nullptr), E_INVALIDARG);
    EXPECT_EQ(manager_->AcquireTarget(nullptr, &handle), E_INVALIDARG);
    handle = Acquire(TarnST_LIVEIN, 0);
    EXPECT_EQ(manager_->GetResourceAudioDataFormat(handle, nullptr), E_INVALIDARG);
    tagTarnAudioDataFormat format{};
    pre_->calls.clear();
    // AnswerFor gives the answer expected of the fake board for a call of that name, so equality
    // shows that the board's result was passed on unchanged.
    EXPECT_EQ(manager_->GetResourceAudioDataFormat(handle, &format),
              kernel::testing::AnswerFor("GetChannelAudioDataFormat"));
    ASSERT_EQ(pre_->calls.size(), 1u);
    EXPECT_EQ(pre_->calls[0].args[0], 0u);  // board 0's handle of the live input
    // A value 8 past a real handle is not a handle: it has to match a record's address exactly.
    EXPECT_EQ(manager_->GetResourceAudioDataFormat(handle + 8, &format), E_FAIL);

    ComPtr<Object<CManager>> empty;
    ASSERT_EQ(MakeObject<CManager>(empty), S_OK);
    // A manager without boards refuses to acquire and gives an empty list of sources, but fails
    // when asked for the used ones.
    EXPECT_EQ(empty->AcquireSource(&source, &handle), E_FAIL);
    ComPtr<ITarnSources> sources;
    EXPECT_EQ(empty->GetSources(sources.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_TRUE(Listed(sources.Get()).empty());
    EXPECT_EQ(empty->GetUsedSources(sources.ReleaseAndGetAddressOf()), E_FAIL);
}

TEST_F(SourcesTargetsTest, StudioAcquisitionGoesToTheBoardThatCarriesTheStrip) {
    CStudioData* studio = Studio();
    tagTarnSOURCE strip{TarnST_PREMIX_PREFX, 3, TarnOM_SHARED};
    // Strip 3 of the studio is strip 13 on board 0 (10 + 3), so that is the entry the board has to
    // offer.
    pre_->table.push_back(Src(TarnST_PREMIX_PREFX, 13));
    ULONG_PTR handle = 0;
    ASSERT_EQ(manager_->Resources().StudioAcquireSource(studio, &strip, &handle), S_OK);
    // Board 0 was asked for its own strip 13; board 1 is not a pre-mix board.
    ASSERT_EQ(CallsTo(pre_, "AcquireStudioSource"), 1u);
    EXPECT_EQ(CallsTo(post_, "AcquireStudioSource"), 0u);
    const auto& call = pre_->calls.back();
    EXPECT_EQ(call.args[0], reinterpret_cast<std::uintptr_t>(Kernel(0)));
    EXPECT_EQ(call.args[2], 13u);
    const auto* record = reinterpret_cast<const ResourceStudioData*>(handle);
    EXPECT_EQ(record->board, 0);
    EXPECT_EQ(record->kernel, Kernel(0));
    EXPECT_EQ(record->sourceType, TarnST_PREMIX_PREFX);

    // A strip beyond the studio's inputs is no board's: nothing is asked.
    tagTarnSOURCE beyond{TarnST_PREMIX_PREFX, 4, TarnOM_SHARED};
    ULONG_PTR none = 1;
    // The studio has strips 0 to 3, so 4 is the first one out of range.
    EXPECT_EQ(manager_->Resources().StudioAcquireSource(studio, &beyond, &none), E_FAIL);
    EXPECT_EQ(none, 0u);
    // A master tap lives on the post-mix board.
    tagTarnSOURCE master{TarnST_MASTER, 0, TarnOM_SHARED};
    ULONG_PTR tap = 0;
    ASSERT_EQ(manager_->Resources().StudioAcquireSource(studio, &master, &tap), S_OK);
    EXPECT_EQ(reinterpret_cast<const ResourceStudioData*>(tap)->board, 1);
    // A refused acquisition leaves no record behind.
    tagTarnSOURCE absent{TarnST_MASTER, 7, TarnOM_SHARED};
    EXPECT_EQ(manager_->Resources().StudioAcquireSource(studio, &absent, &none), E_ACCESSDENIED);
    EXPECT_EQ(none, 0u);
    // The strip and the master tap: the two failed acquisitions in between added nothing.
    EXPECT_EQ(manager_->Resources().AcquiredStudioResourceCount(), 2u);

    EXPECT_EQ(manager_->Resources().StudioReleaseResource(studio, handle), S_OK);
    EXPECT_EQ(manager_->Resources().StudioReleaseResource(studio, handle), E_FAIL);
    // An address that was not added as a studio. The manager has to look it up among the studios
    // it knows before using it, since there is no object behind it to read.
    const auto* unknown = reinterpret_cast<const CStudioData*>(static_cast<std::uintptr_t>(0x80));
    EXPECT_EQ(manager_->Resources().StudioReleaseResource(unknown, tap), E_FAIL);
    EXPECT_EQ(manager_->Resources().StudioAcquireSource(unknown, &master, &none), E_FAIL);
    EXPECT_EQ(manager_->Resources().StudioAcquireSource(studio, nullptr, &none), E_INVALIDARG);
    EXPECT_EQ(manager_->Resources().StudioAcquireSource(studio, &master, nullptr), E_INVALIDARG);
}

TEST_F(SourcesTargetsTest, PatchPairsAStudioEndWithTheOtherEndOnTheSameBoard) {
    CStudioData* studio = Studio();
    const ULONG_PTR liveOut = Acquire(TarnTT_LIVEOUT, 0);  // board 1 only
    tagTarnSOURCE master{TarnST_MASTER, 0, TarnOM_SHARED};
    tagTarnSOURCE ret{TarnST_RETURN, 0, TarnOM_SHARED};
    ULONG_PTR onBoard1 = 0, onBoard0 = 0;
    // The master lies on board 1 and the return on board 0, which gives one studio end that can
    // meet the live output and one that can't.
    ASSERT_EQ(manager_->Resources().StudioAcquireSource(studio, &master, &onBoard1), S_OK);
    ASSERT_EQ(manager_->Resources().StudioAcquireSource(studio, &ret, &onBoard0), S_OK);

    post_->calls.clear();
    EXPECT_EQ(manager_->Resources().StudioPatch(studio, onBoard1, liveOut),
              kernel::testing::AnswerFor("Patch"));
    ASSERT_EQ(CallsTo(post_, "Patch"), 1u);
    // Argument 0 is the kernel of the source end and argument 1 that of the target end.
    const auto& patch = post_->calls.back().args;
    EXPECT_EQ(patch[0], reinterpret_cast<std::uintptr_t>(Kernel(1)));
    EXPECT_EQ(patch[1], 0u);  // the manager-level end has no studio kernel
    EXPECT_EQ(patch[3], 2u);  // board 1's handle of the live output
    EXPECT_EQ(manager_->Resources().StudioUnPatch(studio, onBoard1, liveOut),
              kernel::testing::AnswerFor("UnPatch"));
    // The live output has no handle on board 0.
    EXPECT_EQ(manager_->Resources().StudioPatch(studio, onBoard0, liveOut), E_FAIL);
    // Two manager-level ends, or handles nobody gave, pair with nothing.
    EXPECT_EQ(manager_->Resources().StudioPatch(studio, liveOut, liveOut), E_FAIL);
    EXPECT_EQ(manager_->Resources().StudioPatch(studio, 0x10, onBoard1), E_FAIL);
}

TEST_F(SourcesTargetsTest, UnPatchingReachesTheBoardsThatHoldTheHandle) {
    CStudioData* studio = Studio();
    const ULONG_PTR liveOut = Acquire(TarnTT_LIVEOUT, 0);  // board 1 only
    tagTarnSOURCE master{TarnST_MASTER, 0, TarnOM_SHARED};
    ULONG_PTR onBoard1 = 0;
    ASSERT_EQ(manager_->Resources().StudioAcquireSource(studio, &master, &onBoard1), S_OK);
    // A manager-level handle is undone on each board that holds it, whatever each answers.
    EXPECT_EQ(manager_->Resources().StudioUnPatchTarget(studio, liveOut), S_OK);
    // A studio-level one on its own board, whose handler answers: it holds no such kernel.
    EXPECT_EQ(manager_->Resources().StudioUnPatchSource(studio, onBoard1), E_INVALIDARG);
    EXPECT_EQ(manager_->Resources().StudioUnPatchSource(studio, 0x10), E_FAIL);
    const auto* unknown = reinterpret_cast<const CStudioData*>(static_cast<std::uintptr_t>(0x80));
    // The handle is good and the studio is not: a known handle does not make up for an unknown
    // studio.
    EXPECT_EQ(manager_->Resources().StudioUnPatchSource(unknown, liveOut), E_FAIL);
}

TEST_F(SourcesTargetsTest, PrePatchRegistersStreamsWithTheirBoardAndStudio) {
    CStudioData* studio = Studio();
    const ULONG_PTR play = Acquire(TarnST_PLAYSTREAM, 0);
    const ULONG_PTR notAStream = Acquire(TarnST_POSTMIX_PREFX, 0);
    const ULONG_PTR record = Acquire(TarnTT_RECORDSTREAM, 0);
    // Mixer input 1 goes through the same input map as a source strip: 10 + 1 is strip 11, the
    // entry added to board 0.
    tagTarnTARGET mixerInput{TarnTT_MIXER, 1, TarnOM_SHARED};
    pre_->table.push_back(Dst(TarnTT_MIXER, 11));
    ULONG_PTR strip = 0;
    ASSERT_EQ(manager_->Resources().StudioAcquireTarget(studio, &mixerInput, &strip), S_OK);
    EXPECT_EQ(reinterpret_cast<const ResourceStudioData*>(strip)->board, 0);

    EXPECT_FALSE(manager_->Studios().IsPlaybackStreamValid(studio, 0));
    EXPECT_EQ(manager_->Resources().StudioPlaybackRecordPrePatch(studio, notAStream, strip, 0),
              E_INVALIDARG);
    // The refused pre-patch must not have half registered the stream; -1 stands for no board.
    EXPECT_EQ(manager_->Studios().PlaybackStream(0).board.load(), -1);
    pre_->calls.clear();
    EXPECT_EQ(manager_->Resources().StudioPlaybackRecordPrePatch(studio, play, strip, 1), S_OK);
    EXPECT_EQ(CallsTo(pre_, "Patch"), 1u);
    EXPECT_TRUE(manager_->Studios().IsPlaybackStreamValid(studio, 0));
    EXPECT_EQ(manager_->Studios().PlaybackStream(0).studio.load(), studio);
    // The studio is on both boards, yet a play dispatch for stream 0 has to reach board 0 alone,
    // because the pre-patch tied the stream to it.
    std::vector<kernel::CKernelHandler*> reached;
    EXPECT_EQ(manager_->Studios().DispatchStream(studio, StreamRule::Play, {}, 0, {},
                                                 [&](kernel::CKernelHandler& h) {
                                                     reached.push_back(&h);
                                                     return S_OK;
                                                 }),
              S_OK);
    EXPECT_EQ(reached, std::vector<kernel::CKernelHandler*>{manager_->State().BoardHandler(0)});

    // A record stream takes the pre-mix flag from the studio source that feeds it; a return
    // leaves the flag as it was.
    struct Step {
        tagTarnSourceType feed;
        LONG preMix;
    };
    pre_->table.push_back(Src(TarnST_PREMIX_PREFX, 10));
    pre_->table.push_back(Src(TarnST_RETURN, 0));
    // The order carries the test: the first return finds the flag at 0, the pre-FX source raises
    // it to 1, and the second return must leave that 1. With the first return alone, keeping the
    // flag and clearing it would look the same.
    for (const Step& s :
         {Step{TarnST_RETURN, 0}, Step{TarnST_PREMIX_PREFX, 1}, Step{TarnST_RETURN, 1}}) {
        SCOPED_TRACE(s.feed);
        tagTarnSOURCE feed{s.feed, 0, TarnOM_SHARED};
        ULONG_PTR source = 0;
        ASSERT_EQ(manager_->Resources().StudioAcquireSource(studio, &feed, &source), S_OK);
        EXPECT_EQ(manager_->Resources().StudioPlaybackRecordPrePatch(studio, source, record, 0),
                  S_OK);
        LONG preMix = -1;
        EXPECT_EQ(manager_->Studios().GetRecordStreamPreMixFlag(studio, 0, &preMix), S_OK);
        EXPECT_EQ(preMix, s.preMix);
        EXPECT_EQ(manager_->Resources().StudioReleaseResource(studio, source), S_OK);
    }
    EXPECT_TRUE(manager_->Studios().IsRecordStreamValid(studio, 0));
}

TEST_F(SourcesTargetsTest, StateAndPatchedQueries) {
    CStudioData* multi = Studio();
    const ULONG_PTR record = Acquire(TarnTT_RECORDSTREAM, 0);
    ULONG state = 0;
    // The state query needs a single-board studio; this one has two boards and is refused although
    // the handle is good.
    EXPECT_EQ(manager_->Resources().GetResourceState(multi, record, &state), E_INVALIDARG);

    auto single = std::make_unique<CStudioData>();
    single->m_bSingleBoard = true;
    single->m_pHandlers[0] = manager_->State().BoardHandler(0);
    // A kernel number that the two-board studio does not use, so the logged argument shows which
    // studio the call was made for.
    single->m_pStudioKernels[0] = Kernel(5);
    CStudioData* one = manager_->Studios().AddStudioData(std::move(single));
    pre_->calls.clear();
    EXPECT_EQ(manager_->Resources().GetResourceState(one, record, &state),
              kernel::testing::AnswerFor("GetResourceState"));
    ASSERT_EQ(pre_->calls.size(), 1u);
    EXPECT_EQ(pre_->calls[0].args[0], reinterpret_cast<std::uintptr_t>(Kernel(5)));
    // 6 is the record stream's index in board 0's table; its handle on board 1 would be 4.
    EXPECT_EQ(pre_->calls[0].args[1], 6u);
    EXPECT_EQ(manager_->Resources().GetResourceState2(one, record, &state),
              kernel::testing::AnswerFor("GetResourceState2"));
    EXPECT_EQ(manager_->Resources().GetResourceState(one, 0x20, &state), E_FAIL);

    // A manager-level handle is asked of every board of the studio that holds it.
    pre_->calls.clear();
    post_->calls.clear();
    // Starts at 1, so that the 0 expected below must have been written by the call.
    LONG patched = 1;
    EXPECT_EQ(manager_->Resources().StudioIsResourcePatched(multi, record, &patched),
              kernel::testing::AnswerFor("IsResourcePatched"));
    EXPECT_EQ(patched, 0);
    EXPECT_EQ(CallsTo(pre_, "IsResourcePatched"), 1u);
    EXPECT_EQ(CallsTo(post_, "IsResourcePatched"), 1u);
    EXPECT_EQ(manager_->Resources().StudioIsResourcePatched(multi, record, nullptr), E_INVALIDARG);
    EXPECT_EQ(manager_->Resources().StudioIsResourcePatched(multi, 0x30, &patched), E_FAIL);
}

// The studio object's resource, patch and latency operations reach the manager's own
// operation with the studio's handle and answer its result unchanged.
TEST_F(SourcesTargetsTest, TheStudioLinkServesResourcesPatchesAndLatencies) {
    CStudioData* studio = Studio();
    auto single = std::make_unique<CStudioData>();
    single->m_bSingleBoard = true;
    single->m_pHandlers[0] = manager_->State().BoardHandler(0);
    single->m_pStudioKernels[0] = Kernel(5);
    CStudioData* one = manager_->Studios().AddStudioData(std::move(single));
    const ULONG_PTR liveOut = Acquire(TarnTT_LIVEOUT, 0);  // board 1 only
    const ULONG_PTR play = Acquire(TarnST_PLAYSTREAM, 0);  // board 0 only
    const ULONG_PTR record = Acquire(TarnTT_RECORDSTREAM, 0);
    pre_->table.push_back(Dst(TarnTT_MIXER, 11));
    tagTarnSOURCE master{TarnST_MASTER, 0, TarnOM_SHARED};
    tagTarnTARGET mixerInput{TarnTT_MIXER, 1, TarnOM_SHARED};
    ULONG_PTR tap = 0, strip = 0;
    ULONG value = 0;
    LONG state = 0;
    studio::IStudioManager& link = manager_->Studios().StudioLink();
    // At this interface a studio is named by its address as an integer.
    const auto key = [](const CStudioData* s) { return reinterpret_cast<ULONG_PTR>(s); };

    struct Case {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT answer;
        LoggingFactory* board;  // the board asked, with its call and the kernel it was given
        const char* callName;
        // It is 1 for the pre-patch: there the play stream is a manager-level source end without a
        // kernel, and the studio's strip is the target end.
        size_t kernelArg;
        kernel::CStudioKernel* kernel;
    };
    // The order matters: the first two cases fill tap and strip, which the patch, unpatch and
    // pre-patch cases use. The lambdas capture by reference, so they see those values when they
    // run and not the zeros from when the table is built.
    const std::vector<Case> cases = {
        {"acquire source", [&] { return link.AcquireStudioSource(key(studio), &master, &tap); },
         S_OK, post_, "AcquireStudioSource", 0, Kernel(1)},
        {"acquire target",
         [&] { return link.AcquireStudioTarget(key(studio), &mixerInput, &strip); }, S_OK, pre_,
         "AcquireStudioTarget", 0, Kernel(0)},
        {"patch", [&] { return link.Patch(key(studio), tap, liveOut); },
         kernel::testing::AnswerFor("Patch"), post_, "Patch", 0, Kernel(1)},
        {"unpatch", [&] { return link.UnPatch(key(studio), tap, liveOut); },
         kernel::testing::AnswerFor("UnPatch"), post_, "UnPatch", 0, Kernel(1)},
        // The pre-patch registers the stream and answers that, whatever the patch answers.
        {"pre-patch", [&] { return link.PlaybackRecordPrePatch(key(studio), play, strip, 1); },
         S_OK, pre_, "Patch", 1, Kernel(0)},
        {"resource state", [&] { return link.GetResourceState(key(one), record, &state); },
         kernel::testing::AnswerFor("GetResourceState"), pre_, "GetResourceState", 0, Kernel(5)},
        {"resource state 2", [&] { return link.GetResourceState2(key(one), record, &state); },
         kernel::testing::AnswerFor("GetResourceState2"), pre_, "GetResourceState2", 0, Kernel(5)},
        {"host interrupt count", [&] { return link.GetHostInterruptCount(key(studio), &value); },
         kernel::testing::AnswerFor("GetHostInterruptCount"), pre_, "GetHostInterruptCount", 0,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pre_->calls.clear();
        post_->calls.clear();
        EXPECT_EQ(c.call(), c.answer);
        ASSERT_EQ(CallsTo(c.board, c.callName), 1u);
        // The count of 1 asserted above guarantees a match, so the iterator can be read without
        // comparing it with the end.
        const auto& call = *std::find_if(c.board->calls.begin(), c.board->calls.end(),
                                         [&](const auto& k) { return k.name == c.callName; });
        // A null kernel marks a call whose kernel is not checked. The size is asserted first, so
        // that a shorter argument list fails the test instead of being read past its end.
        if (c.kernel != nullptr) {
            ASSERT_GT(call.args.size(), c.kernelArg);
            EXPECT_EQ(call.args[c.kernelArg], reinterpret_cast<std::uintptr_t>(c.kernel));
        }
    }
    // The pre-patch in the loop must have tied play stream 0 to this studio, not just reached the
    // board.
    EXPECT_TRUE(manager_->Studios().IsPlaybackStreamValid(studio, 0));

    // Routing ops answer from the handler: the fake kernels are none of its studios.
    EXPECT_EQ(link.UnPatchByHandle(key(studio), strip), E_INVALIDARG);
    EXPECT_EQ(link.ResetPatches(key(studio)), E_INVALIDARG);
    // Release drops the studio's record: a second release finds nothing.
    EXPECT_EQ(link.ReleaseStudioResource(key(studio), tap), S_OK);
    EXPECT_EQ(link.ReleaseStudioResource(key(studio), tap), E_FAIL);

    // Latencies: the monitoring facet's answers for this studio.
    ULONG expected = 0;
    // The expected value is taken from the monitoring facet itself, so the test holds whatever
    // latency the fake boards lead to.
    ASSERT_EQ(manager_->Monitoring().GetOutputLatency(&expected), S_OK);
    // A value the call has to overwrite; without it, a link that writes nothing could pass when
    // the old content happens to equal the expected latency.
    value = 12345;
    EXPECT_EQ(link.GetOutputLatency(key(studio), &value), S_OK);
    EXPECT_EQ(value, expected);
    ASSERT_EQ(manager_->Monitoring().GetInternalTransitDelay(studio, &expected), S_OK);
    value = 12345;
    EXPECT_EQ(link.GetStudioBufferingDelay(key(studio), &value), S_OK);
    EXPECT_EQ(value, expected);
    // The flags are bools here and the integers 1 and 0 through the link, in the same order, so
    // both calls ask for the same delay.
    ASSERT_EQ(manager_->Monitoring().GetTransitProcessingDelay(studio, &expected, true, false),
              S_OK);
    value = 12345;
    EXPECT_EQ(link.GetTransitProcessingDelay(key(studio), &value, 1, 0), S_OK);
    EXPECT_EQ(value, expected);

    // A handle that names no studio reaches nothing.
    const auto* unknown = reinterpret_cast<const CStudioData*>(static_cast<std::uintptr_t>(0x80));
    pre_->calls.clear();
    post_->calls.clear();
    ULONG_PTR sink = 0;
    const ULONG_PTR none = key(unknown);
    const std::pair<const char*, std::function<HRESULT()>> strangers[] = {
        {"acquire", [&] { return link.AcquireStudioSource(none, &master, &sink); }},
        {"patch", [&] { return link.Patch(none, liveOut, liveOut); }},
        {"unpatch by handle", [&] { return link.UnPatchByHandle(none, liveOut); }},
        {"reset patches", [&] { return link.ResetPatches(none); }},
        {"release", [&] { return link.ReleaseStudioResource(none, liveOut); }},
        {"resource state", [&] { return link.GetResourceState(none, liveOut, &state); }},
    };
    // A stranger must be turned away before a board is asked, which is why the logs were cleared
    // first and have to be empty after the loop.
    for (const auto& [name, call] : strangers) EXPECT_EQ(call(), E_FAIL) << name;
    EXPECT_TRUE(pre_->calls.empty());
    EXPECT_TRUE(post_->calls.empty());
    // No host insert on this platform.
    EXPECT_EQ(link.ResetHostInsert(key(studio)), E_FAIL);

    // The engine runs while the manager is initialised.
    EXPECT_FALSE(link.IsEngineStarted());
    // The flag is set by hand and cleared again at the end, so that the manager is not torn down
    // as if it had really been initialised.
    manager_->State().m_bInitialised = true;
    EXPECT_TRUE(link.IsEngineStarted());
    manager_->State().m_bInitialised = false;
}

}  // namespace
}  // namespace tarn::com
