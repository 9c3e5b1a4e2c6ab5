/*
 * Checks the memory manager that hands out audio buffers and gain segments as reference-counted
 * COM objects and pools their blocks once released. Each test makes its own manager, takes objects
 * from it and drops the last reference to send a block to the pool. It then reads the byte figures
 * or asks for the same size again to see whether the block came back. Contents left by the
 * previous holder serve as marks that tell a pooled block from a new one. The last tests cover
 * objects that outlive the outside reference to their manager and objects made without one.
 */
#include "tarn/streaming/audio_data.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"

namespace tarn::studio {
namespace {

using platform::com::ComPtr;
using platform::com::Object;

// The registry fixture is a member, so it exists before a test body makes its manager and outlives
// every manager held in a local. A test that needs a setting must write it before calling Make.
class MemoryManagerTest : public ::testing::Test {
protected:
    ComPtr<Object<CTarnMemoryManager>> Make() {
        ComPtr<Object<CTarnMemoryManager>> m;
        EXPECT_EQ(platform::com::MakeObject(m), S_OK);
        return m;
    }
    // The returned pointer holds the only reference, so resetting it is what releases the block to
    // the pool. Any copy a test keeps delays that.
    ComPtr<ITarnAudioData2> Get(CTarnMemoryManager& m, tagTarnStreamDataType type, ULONG length,
                                LONGLONG sac = 0) {
        ComPtr<ITarnAudioData2> d;
        EXPECT_EQ(m.GetTarnAudioData2(type, sac, length, d.ReleaseAndGetAddressOf()), S_OK);
        return d;
    }
    platform::testing::TempRegistry registry_;
};

// The byte size is the length times the sample width: 10 samples take 40, 30, 20 or 10 bytes. The
// last case would need 0x80000000 x 4 = 0x200000000 bytes, which does not fit in a ULONG, so the
// request is refused instead of wrapping to a tiny block.
TEST_F(MemoryManagerTest, BytesFollowTheTypeAndUnknownTypesAreRefused) {
    auto m = Make();
    const struct {
        LONG type;
        ULONG length;
        HRESULT hr;
        ULONG bytes;
    } cases[] = {{TarnSDT_32BIT, 10, S_OK, 40},
                 {TarnSDT_24BIT, 10, S_OK, 30},
                 {TarnSDT_16BIT, 10, S_OK, 20},
                 {TarnSDT_8BIT, 10, S_OK, 10},
                 {4, 10, E_INVALIDARG, 0},
                 {-1, 10, E_INVALIDARG, 0},
                 {TarnSDT_32BIT, 0x80000000u, E_INVALIDARG, 0}};
    for (const auto& c : cases) {
        ComPtr<ITarnAudioData2> d;
        EXPECT_EQ(m->GetTarnAudioData2(static_cast<tagTarnStreamDataType>(c.type), 0, c.length,
                                       d.ReleaseAndGetAddressOf()),
                  c.hr)
            << c.type;
        if (c.hr != S_OK) {
            EXPECT_EQ(d.Get(), nullptr);
            continue;
        }
        ULONG peak = 0;
        m->GetUsage(&peak, nullptr, nullptr, nullptr);
        EXPECT_EQ(peak, c.bytes) << c.type;
        // Order matters here. The read above returned 40 for the first case and set the peak back
        // to the 40 still in use. Only after the release does another read bring it down to 0;
        // without that the 30-byte case would still read 40.
        d.Reset();
        m->FreeAudioDataPool();
        m->GetUsage(&peak, nullptr, nullptr, nullptr);  // back to what is in use: nothing
    }
    EXPECT_EQ(m->GetTarnAudioData2(TarnSDT_8BIT, 0, 1, nullptr), E_INVALIDARG);
}

TEST_F(MemoryManagerTest, AudioDataMethods) {
    auto m = Make();
    auto d = Get(*m, TarnSDT_32BIT, 8, 1234);
    tagTarnStreamDataType type{};
    LONGLONG sac = 0;
    ULONG length = 0;
    void* data = nullptr;
    EXPECT_EQ(d->GetDataType(&type), S_OK);
    EXPECT_EQ(type, TarnSDT_32BIT);
    EXPECT_EQ(d->GetSAC(&sac), S_OK);
    EXPECT_EQ(sac, 1234);
    EXPECT_EQ(d->GetLength(&length), S_OK);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(d->GetData(&data), S_OK);
    EXPECT_NE(data, nullptr);
    // A null out pointer gives E_INVALIDARG from every getter here, not the E_POINTER that COM
    // code often uses.
    for (auto hr : {d->GetDataType(nullptr), d->GetSAC(nullptr), d->GetLength(nullptr),
                    d->GetData(nullptr), d->GetTicket(nullptr), d->GetUserParam(nullptr)})
        EXPECT_EQ(hr, E_INVALIDARG);

    // Only lengths below the capacity are taken: the capacity itself and beyond are refused
    // and the length kept.
    EXPECT_EQ(d->SetLength(7), S_OK);
    EXPECT_EQ(d->SetLength(8), E_INVALIDARG);
    EXPECT_EQ(d->SetLength(9), E_INVALIDARG);
    d->GetLength(&length);
    EXPECT_EQ(length, 7u);

    ComPtr<ITarnAudioData> base;
    EXPECT_EQ(d->QueryInterface(IID_ITarnAudioData, base.ReleaseAndGetVoidAddressOf()), S_OK);
    // COM asks an object for IMarshal before it falls back to standard marshaling, so answering
    // here means the object decides how it crosses apartments.
    ComPtr<IUnknown> marshal;
    EXPECT_EQ(d->QueryInterface(IID_IMarshal, marshal.ReleaseAndGetVoidAddressOf()), S_OK);
}

TEST_F(MemoryManagerTest, ExactSizeReuseKeepsTicketAndUserParam) {
    auto m = Make();
    auto d = Get(*m, TarnSDT_32BIT, 100);
    const GUID ticket{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    d->SetTicket(ticket);
    d->SetUserParam(77);
    // A bare address kept for comparison only. It holds no reference, so the reset below really is
    // the last release.
    ITarnAudioData2* first = d.Get();
    d.Reset();

    // 400 bytes again, as 16-bit samples: the pooled block is reused.
    auto again = Get(*m, TarnSDT_16BIT, 200, 5);
    EXPECT_EQ(again.Get(), first);
    // Length and type are rewritten for each request, but the ticket and user parameter stay as
    // the last holder left them. Whoever takes a buffer must set both before relying on them.
    GUID t{};
    ULONG_PTR user = 0;
    ULONG length = 0;
    tagTarnStreamDataType type{};
    again->GetTicket(&t);
    again->GetUserParam(&user);
    again->GetLength(&length);
    again->GetDataType(&type);
    EXPECT_EQ(t, ticket);
    EXPECT_EQ(user, 77u);
    EXPECT_EQ(length, 200u);
    EXPECT_EQ(type, TarnSDT_16BIT);
    // Its capacity is now 200 samples of the new type.
    EXPECT_EQ(again->SetLength(199), S_OK);
    EXPECT_EQ(again->SetLength(200), E_INVALIDARG);

    auto other = Get(*m, TarnSDT_32BIT, 101);  // another size: a new object
    EXPECT_NE(other.Get(), first);
}

TEST_F(MemoryManagerTest, PoolTrimsOldestFirstAndMayHoldExactlyItsLimit) {
    auto m = Make();
    auto& pool = m->AudioDataPool();
    pool.SetLimit(300);
    // Each marked, so that a pooled one is known by its mark: a new object may well take the
    // address a trimmed one had.
    std::vector<ComPtr<ITarnAudioData2>> held;
    // All four are held at once, so no request can be served by a block released earlier in the
    // loop. The fourth, of 103 bytes, stays in use to the end and never enters the pool's figure.
    for (int i = 0; i < 4; ++i) {
        held.push_back(Get(*m, TarnSDT_8BIT, 100 + i));
        held.back()->SetUserParam(static_cast<ULONG_PTR>(i + 1));
    }
    // Sizes 100, 101, 102 fill 303 > 300: releasing the third drops the first.
    held[0].Reset();
    held[1].Reset();
    EXPECT_EQ(pool.Bytes(), 201u);
    held[2].Reset();
    EXPECT_EQ(pool.Bytes(), 203u);
    auto fresh = Get(*m, TarnSDT_8BIT, 100);
    // Starts at a value that no mark uses, so the 0 below must have come from the call.
    ULONG_PTR mark = 99;
    EXPECT_EQ(fresh->GetUserParam(&mark), S_OK);
    EXPECT_EQ(mark, 0u);  // trimmed, so newly made
    fresh.Reset();                   // 203 + 100 > 300: the 101 block goes
    EXPECT_EQ(pool.Bytes(), 202u);

    // The pool still has the 102 and 100 blocks from above. Adding 120 and 80 pushes both old ones
    // out, whichever of the new ones is released first, and leaves 120 + 80 = 200.
    pool.SetLimit(200);
    std::vector<ComPtr<ITarnAudioData2>> exact{Get(*m, TarnSDT_8BIT, 120),
                                               Get(*m, TarnSDT_8BIT, 80)};
    exact.clear();
    EXPECT_EQ(pool.Bytes(), 200u);  // exactly the limit: both kept
}

TEST_F(MemoryManagerTest, WithoutKeepFreeObjectsNothingIsPooled) {
    auto key = platform::RegistryKey::LocalMachine().Create(u"Software\\Corvane\\Tarn\\Settings");
    ASSERT_TRUE(key);
    // Written before Make, so that the manager is built with the value already in place.
    ASSERT_EQ(key.value.SetDword(u"PlaybackEngineKeepFreeObject", 0), ERROR_SUCCESS);
    auto m = Make();
    EXPECT_FALSE(m->KeepsFreeObjects());
    auto d = Get(*m, TarnSDT_8BIT, 64);
    d.Reset();
    EXPECT_EQ(m->AudioDataPool().Bytes(), 0u);
}

// Both buffers are live together, so the peak is 1000 + 500. Reading it sets it back to the bytes
// in use, which is 500, because a pooled block no longer counts as in use.
TEST_F(MemoryManagerTest, PeakReadTwiceGivesWhatIsInUse) {
    auto m = Make();
    auto a = Get(*m, TarnSDT_8BIT, 1000);
    auto b = Get(*m, TarnSDT_8BIT, 500);
    a.Reset();
    ULONG peak = 0, pooled = 0;
    m->GetUsage(&peak, &pooled, nullptr, nullptr);
    EXPECT_EQ(peak, 1500u);
    EXPECT_EQ(pooled, 1000u);
    m->GetUsage(&peak, nullptr, nullptr, nullptr);
    EXPECT_EQ(peak, 500u);
    EXPECT_EQ(m->GetMonitorScale(), 0x2800000u);
}

TEST_F(MemoryManagerTest, GainSegmentsPoolByCountAndKeepTheirRecords) {
    auto m = Make();
    ComPtr<ITarnGainSegments> g;
    ASSERT_EQ(m->GetTarnGainSegments(3, g.ReleaseAndGetAddressOf()), S_OK);
    ULONG count = 0;
    tagTarnGainSegment* records = nullptr;
    EXPECT_EQ(g->GetNbGainSegments(&count), S_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(g->GetGainSegments(&records), S_OK);
    // Marks the last record, so that finding the value after reuse proves the block was neither
    // replaced nor cleared. A caller therefore cannot count on zeroed records.
    records[2].fEndGain = 0.25f;
    ITarnGainSegments* first = g.Get();
    g.Reset();
    // The peak still shows the 120 bytes of the three records after their release, while the same
    // 120 now also count as pooled.
    ULONG peak = 0, pooled = 0;
    m->GetUsage(nullptr, nullptr, &peak, &pooled);
    EXPECT_EQ(peak, 120u);
    EXPECT_EQ(pooled, 120u);
    ASSERT_EQ(m->GetTarnGainSegments(3, g.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(g.Get(), first);
    g->GetGainSegments(&records);
    EXPECT_EQ(records[2].fEndGain, 0.25f);
    EXPECT_EQ(g->GetNbGainSegments(nullptr), E_INVALIDARG);
}

// A host may hold an object past the manager's last outside reference: the object keeps the
// manager alive and returns to its pool when released (clean under the address sanitizer).
TEST_F(MemoryManagerTest, ObjectOutlivesTheManagersLastOutsideReference) {
    // Declared outside the inner block so that both objects are still held when the manager's
    // pointer goes.
    ComPtr<ITarnAudioData2> late;
    ComPtr<ITarnGainSegments> lateGain;
    {
        auto m = Make();
        late = Get(*m, TarnSDT_32BIT, 16);
        ASSERT_EQ(m->GetTarnGainSegments(2, lateGain.ReleaseAndGetAddressOf()), S_OK);
    }
    void* data = nullptr;
    EXPECT_EQ(late->GetData(&data), S_OK);
    // The last of the 16 samples, so the write reaches the very end of the block.
    static_cast<float*>(data)[15] = 1.0f;
    late.Reset();
    lateGain.Reset();
}

// Without a manager the object has no buffer: its capacity is 0, and since a length must be below
// the capacity, even 0 is refused.
TEST_F(MemoryManagerTest, ClassFactoryObjectsHaveNoOwner) {
    ComPtr<ITarnAudioData2> d;
    EXPECT_EQ(CreateAudioDataInstance(nullptr, IID_ITarnAudioData2, d.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ULONG length = 1;
    d->GetLength(&length);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(d->SetLength(0), E_INVALIDARG);
    EXPECT_EQ(d->SetLength(1), E_INVALIDARG);
    ComPtr<IUnknown> aggregated;
    // Any non-null outer object will do here; the first buffer merely serves as one.
    EXPECT_EQ(
        CreateAudioDataInstance(d.Get(), IID_IUnknown, aggregated.ReleaseAndGetVoidAddressOf()),
        CLASS_E_NOAGGREGATION);
}

}  // namespace
}  // namespace tarn::studio
