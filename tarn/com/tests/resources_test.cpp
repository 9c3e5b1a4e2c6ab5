/*
 * Exercises CResources, one object that holds a list of sources and a list of targets and compares
 * either with another object's. Entries go in through AddSource and AddTarget and come out as
 * task-memory blocks that the caller frees, which SourcesOf and TargetsOf wrap into vectors.
 * Conflict answers with a new list holding the clashing entries, read back the same way. The last
 * test appends from several threads at once to show that the lists can be shared.
 */
#include "tarn/com/resources/resources.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/com/task_memory.h"

namespace tarn::com {
namespace {

using platform::com::ComPtr;
using platform::com::Object;

// Uses EXPECT because ASSERT returns without a value and compiles only in functions returning
// void.
ComPtr<Object<CResources>> NewResources() {
    ComPtr<Object<CResources>> r;
    EXPECT_EQ(CResources::Create(r), S_OK);
    return r;
}

// Copies the block into a vector and frees it, since the caller owns what ListSources hands out.
// If the listing fails and leaves both variables alone, the null block and count of 0 give an
// empty vector.
std::vector<tagTarnSOURCE> SourcesOf(ITarnSources* list) {
    tagTarnSOURCE* block = nullptr;
    ULONG count = 0;
    EXPECT_EQ(list->ListSources(&block, &count), S_OK);
    std::vector<tagTarnSOURCE> out(block, block + count);
    CoTaskMemFree(block);
    return out;
}

std::vector<tagTarnTARGET> TargetsOf(ITarnTargets* list) {
    tagTarnTARGET* block = nullptr;
    ULONG count = 0;
    EXPECT_EQ(list->ListTargets(&block, &count), S_OK);
    std::vector<tagTarnTARGET> out(block, block + count);
    CoTaskMemFree(block);
    return out;
}

TEST(ResourcesTest, AnEmptyListIsABlockOfNoEntries) {
    auto r = NewResources();
    tagTarnSOURCE* sources = nullptr;
    // Starts at 7 so that the 0 expected below must have been written by the call.
    ULONG count = 7;
    ASSERT_EQ(r->ListSources(&sources, &count), S_OK);
    // Even with no entries the block is a real allocation, so callers free it as they would any
    // other.
    EXPECT_NE(sources, nullptr);
    EXPECT_EQ(count, 0u);
    CoTaskMemFree(sources);
    tagTarnTARGET* targets = nullptr;
    ASSERT_EQ(r->ListTargets(&targets, &count), S_OK);
    EXPECT_NE(targets, nullptr);
    CoTaskMemFree(targets);
}

TEST(ResourcesTest, ListsAreCopiesInOrderOfAppend) {
    auto r = NewResources();
    ASSERT_EQ(r->AddSource(TarnST_LIVEIN, 3, TarnOM_SHARED), S_OK);
    ASSERT_EQ(r->AddSource(TarnST_PLAYSTREAM, 9, TarnOM_EXCLUSIVE), S_OK);
    ASSERT_EQ(r->AddTarget(TarnTT_LIVEOUT, 4, TarnOM_NONE), S_OK);
    const auto sources = SourcesOf(r.Get());
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].nSourceType, TarnST_LIVEIN);
    EXPECT_EQ(sources[0].uSourceID, 3u);
    EXPECT_EQ(sources[0].nSourceOwnerMode, TarnOM_SHARED);
    EXPECT_EQ(sources[1].uSourceID, 9u);
    const auto targets = TargetsOf(r.Get());
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].nTargetType, TarnTT_LIVEOUT);
    // Both views are one object.
    ComPtr<ITarnTargets> asTargets;
    // COM asks that IUnknown be the same pointer whichever interface it is queried through. The
    // two list interfaces are separate bases and may have different addresses, so the identity is
    // compared through IUnknown.
    ASSERT_EQ(r->QueryInterface(IID_ITarnTargets, asTargets.ReleaseAndGetVoidAddressOf()), S_OK);
    ComPtr<IUnknown> a, b;
    r->QueryInterface(IID_IUnknown, a.ReleaseAndGetVoidAddressOf());
    asTargets->QueryInterface(IID_IUnknown, b.ReleaseAndGetVoidAddressOf());
    EXPECT_EQ(a, b);
}

TEST(ResourcesTest, NullPointersAreRefused) {
    auto r = NewResources();
    ULONG count = 0;
    tagTarnSOURCE* sources = nullptr;
    EXPECT_EQ(r->ListSources(nullptr, &count), E_INVALIDARG);
    EXPECT_EQ(r->ListSources(&sources, nullptr), E_INVALIDARG);
    EXPECT_EQ(r->ListTargets(nullptr, &count), E_INVALIDARG);
    // A non-null marker that is never dereferenced; finding null afterwards shows that Conflict
    // clears its output even when it refuses the call.
    ITarnSources* conflicts = reinterpret_cast<ITarnSources*>(1);
    // Conflict is overloaded for sources and targets, so a bare null would be ambiguous; the cast
    // picks the list.
    EXPECT_EQ(r->Conflict(static_cast<ITarnSources*>(nullptr), &conflicts), E_INVALIDARG);
    EXPECT_EQ(conflicts, nullptr);
    EXPECT_EQ(r->Conflict(static_cast<ITarnSources*>(r.Get()), nullptr), E_INVALIDARG);
    EXPECT_EQ(r->Conflict(static_cast<ITarnTargets*>(r.Get()), nullptr), E_INVALIDARG);
    EXPECT_EQ(CResources::AppendSource(nullptr, nullptr), E_INVALIDARG);
}

TEST(ResourcesTest, OwnerModesConflictWhenOneIsExclusiveAndTheOtherHoldsIt) {
    struct Case {
        tagTarnOwnerMode a, b;
        bool conflict;
    };
    // Each mixed pair stands in both orders, as the rule has to be symmetric. TarnOM_NONE clashes
    // with nothing, not even with an exclusive owner.
    const Case cases[] = {
        {TarnOM_EXCLUSIVE, TarnOM_EXCLUSIVE, true}, {TarnOM_EXCLUSIVE, TarnOM_SHARED, true},
        {TarnOM_SHARED, TarnOM_EXCLUSIVE, true},    {TarnOM_EXCLUSIVE, TarnOM_NONE, false},
        {TarnOM_NONE, TarnOM_EXCLUSIVE, false},     {TarnOM_SHARED, TarnOM_SHARED, false},
        {TarnOM_SHARED, TarnOM_NONE, false},        {TarnOM_NONE, TarnOM_NONE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.a << " against " << c.b);
        EXPECT_EQ(CResources::OwnerModesConflict(c.a, c.b), c.conflict);
        auto mine = NewResources();
        auto theirs = NewResources();
        // Type and identifier agree on both sides, so the owner mode alone decides whether the
        // lists clash.
        mine->AddSource(TarnST_LIVEIN, 1, c.a);
        theirs->AddSource(TarnST_LIVEIN, 1, c.b);
        mine->AddTarget(TarnTT_LIVEOUT, 2, c.a);
        theirs->AddTarget(TarnTT_LIVEOUT, 2, c.b);
        ComPtr<ITarnSources> sources;
        ASSERT_EQ(mine->Conflict(static_cast<ITarnSources*>(theirs.Get()),
                                 sources.ReleaseAndGetAddressOf()),
                  S_OK);
        ComPtr<ITarnTargets> targets;
        ASSERT_EQ(mine->Conflict(static_cast<ITarnTargets*>(theirs.Get()),
                                 targets.ReleaseAndGetAddressOf()),
                  S_OK);
        const auto s = SourcesOf(sources.Get());
        const auto t = TargetsOf(targets.Get());
        // ASSERT, because the first entry is read below and must not be taken from an empty list.
        ASSERT_EQ(s.size(), c.conflict ? 1u : 0u);
        ASSERT_EQ(t.size(), c.conflict ? 1u : 0u);
        if (c.conflict) {
            // Whatever the pair held, the conflict is reported as exclusive.
            EXPECT_EQ(s[0].nSourceOwnerMode, TarnOM_EXCLUSIVE);
            EXPECT_EQ(t[0].nTargetOwnerMode, TarnOM_EXCLUSIVE);
        }
    }
}

// Of the nine pairs only two clash: live input 1 meets both of the other list's entries for live
// input 1, giving the same entry twice. Live input 2 against master 2 and play stream 1 against
// live input 1 share an identifier but not a type.
TEST(ResourcesTest, ConflictsMatchTypeAndIdentifierAndRepeatPerPair) {
    auto mine = NewResources();
    auto theirs = NewResources();
    mine->AddSource(TarnST_LIVEIN, 1, TarnOM_EXCLUSIVE);
    mine->AddSource(TarnST_LIVEIN, 2, TarnOM_EXCLUSIVE);
    mine->AddSource(TarnST_PLAYSTREAM, 1, TarnOM_EXCLUSIVE);
    theirs->AddSource(TarnST_LIVEIN, 1, TarnOM_SHARED);
    theirs->AddSource(TarnST_LIVEIN, 1, TarnOM_EXCLUSIVE);
    theirs->AddSource(TarnST_MASTER, 2, TarnOM_EXCLUSIVE);
    ComPtr<ITarnSources> conflicts;
    ASSERT_EQ(mine->Conflict(static_cast<ITarnSources*>(theirs.Get()),
                             conflicts.ReleaseAndGetAddressOf()),
              S_OK);
    const auto s = SourcesOf(conflicts.Get());
    ASSERT_EQ(s.size(), 2u);
    for (const auto& e : s) {
        EXPECT_EQ(e.nSourceType, TarnST_LIVEIN);
        EXPECT_EQ(e.uSourceID, 1u);
    }
    // A list conflicts with itself wherever it holds something exclusively.
    ASSERT_EQ(
        mine->Conflict(static_cast<ITarnSources*>(mine.Get()), conflicts.ReleaseAndGetAddressOf()),
        S_OK);
    // Each of the three exclusive entries meets itself and no other, which gives 3.
    EXPECT_EQ(SourcesOf(conflicts.Get()).size(), 3u);
}

// A list from elsewhere whose listing fails: its error comes back unchanged.
class FailingSources : public ITarnSources {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // Constant counts, because the object lives on the stack and must not be deleted by a Release.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT ListSources(tagTarnSOURCE**, ULONG*) override { return E_ACCESSDENIED; }
    HRESULT Conflict(ITarnSources*, ITarnSources**) override { return E_NOTIMPL; }
};

TEST(ResourcesTest, AnotherListsFailureIsReturned) {
    auto r = NewResources();
    FailingSources other;
    ITarnSources* out = reinterpret_cast<ITarnSources*>(1);
    // The listing fails before there is anything to compare, so the caller gets that code and a
    // null output.
    EXPECT_EQ(r->Conflict(&other, &out), E_ACCESSDENIED);
    EXPECT_EQ(out, nullptr);
}

TEST(ResourcesTest, ConcurrentAppendsLoseNothing) {
    auto r = NewResources();
    constexpr int kThreads = 8;
    constexpr ULONG kPerThread = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&r, t] {
            for (ULONG i = 0; i < kPerThread; ++i) {
                // Gives every thread its own run of 2000 identifiers: entry 5 of thread 3 is 6005,
                // and together they cover 0 to 15999 without repeats.
                const ULONG id = static_cast<ULONG>(t) * kPerThread + i;
                ASSERT_EQ(r->AddSource(TarnST_LIVEIN, id, TarnOM_NONE), S_OK);
                ASSERT_EQ(r->AddTarget(TarnTT_LIVEOUT, id, TarnOM_NONE), S_OK);
                // True at 0, 256 and so on up to 1792, so each thread takes eight copies among its
                // appends.
                if (i % 256 == 0) {
                    // Copies taken while others append see a whole list.
                    tagTarnSOURCE* block = nullptr;
                    ULONG count = 0;
                    ASSERT_EQ(r->ListSources(&block, &count), S_OK);
                    CoTaskMemFree(block);
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    const auto sources = SourcesOf(r.Get());
    const auto targets = TargetsOf(r.Get());
    ASSERT_EQ(sources.size(), kThreads * kPerThread);
    ASSERT_EQ(targets.size(), kThreads * kPerThread);
    // The count alone could hide one entry stored twice in place of another; 16000 distinct
    // identifiers rule that out.
    std::set<ULONG> ids;
    for (const auto& s : sources) ids.insert(s.uSourceID);
    EXPECT_EQ(ids.size(), kThreads * kPerThread);
}

}  // namespace
}  // namespace tarn::com
