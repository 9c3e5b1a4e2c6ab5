/*
 * Exercises the worker pool that calls host insert clients once per engine period, together with
 * the per-studio tables it serves, the holder that rebuilds it and the window that shows its load.
 * The engine, the client and the clock are fakes, so a test can count handles, hold up a worker or
 * set the cost of a call. The usual path is to start a pool on the fake engine, set clients on a
 * studio's channels, link the studio, run ProcessCycle by hand and inspect what was recorded.
 * Order matters: a channel changed after LinkStudio is not served by the pool until the studio is
 * linked again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>
#include <variant>
#include <vector>

#include "platform/registry/tests/temp_registry.h"
#include "platform/testing/allocation_counter.h"
#include "tarn/com/host_insert/host_insert_pool.h"
#include "tarn/com/host_insert/manager_host_insert.h"
#include "tarn/com/state/studio_data.h"
#include "tarn/kernel/kernel_handler.h"
#include "tarn/monitoring/load_sources.h"
#include "tarn/ui/windows/model/tests/history_fixture.h"
#include "tarn/ui/windows/model/window_factory.h"
#include "vncommon/utilities/event_logger.h"

namespace tarn::com {
namespace {

// Records what the pool asks of the engine; handles count up from 100.
class RecordingEngine : public IHostInsertEngine {
public:
    LONG BoardIndex() override { return 0; }
    bool SupportsHostInsert() override { return supports; }
    HRESULT AcquireTarget(const tagTarnTARGET& t, LONG* h) override {
        std::lock_guard lock(m);
        // Refuses before a handle is counted or recorded, so `taken` lists just the handles that
        // were handed out.
        if (failAcquireAt >= 0 && static_cast<LONG>(t.uTargetID) == failAcquireAt) return E_FAIL;
        *h = next++;
        taken.push_back(*h);
        return S_OK;
    }
    HRESULT AcquireSource(const tagTarnSOURCE&, LONG* h) override {
        std::lock_guard lock(m);
        *h = next++;
        taken.push_back(*h);
        return S_OK;
    }
    HRESULT ReleaseResource(LONG h) override {
        std::lock_guard lock(m);
        released.push_back(h);
        return S_OK;
    }
    HRESULT AcquireStudioSource(kernel::CStudioKernel*, const tagTarnSOURCE& s, LONG* h) override {
        // Studio handles come from the same counter but stay out of `taken`, so comparing `taken`
        // with `released` covers the pool's own handles alone. The descriptor is copied so that a
        // test can check its type and channel after linking.
        std::lock_guard lock(m);
        studioSources.push_back(s);
        *h = next++;
        return S_OK;
    }
    HRESULT AcquireStudioTarget(kernel::CStudioKernel*, const tagTarnTARGET& t, LONG* h) override {
        std::lock_guard lock(m);
        studioTargets.push_back(t);
        *h = next++;
        return S_OK;
    }
    HRESULT ReleaseStudioResource(kernel::CStudioKernel*, LONG h) override {
        std::lock_guard lock(m);
        studioReleased.push_back(h);
        return S_OK;
    }
    HRESULT Patch(kernel::CStudioKernel*, kernel::CStudioKernel*, LONG, LONG) override {
        ++patches;
        return S_OK;
    }
    HRESULT UnPatch(kernel::CStudioKernel*, kernel::CStudioKernel*, LONG, LONG) override {
        ++unpatches;
        return S_OK;
    }
    HRESULT SetCoreCallback(void* context, kivo::HostInsertProcessCallback cb) override {
        callbackContext = context;
        callback = cb;
        return S_OK;
    }
    HRESULT SetInsertPatchValue(kernel::CStudioKernel*, LONG preMix, LONG value) override {
        patchValues.push_back({preMix, value});
        return S_OK;
    }

    // Guards the handle counter and the handle and descriptor lists. The patch counters are atomic
    // and do not need it.
    std::mutex m;
    bool supports = true;
    // Target ID to refuse; a negative value lets every acquisition succeed.
    LONG failAcquireAt = -1;
    // Starting at 100 keeps real handles apart from the 0 and -1 that a slot holds when it has no
    // handle.
    LONG next = 100;
    std::vector<LONG> taken, released, studioReleased;
    std::vector<tagTarnSOURCE> studioSources;
    std::vector<tagTarnTARGET> studioTargets;
    std::atomic<int> patches{0}, unpatches{0};
    void* callbackContext = nullptr;
    kivo::HostInsertProcessCallback callback = nullptr;
    std::vector<std::pair<LONG, LONG>> patchValues;
};

// A host client that records each call and can hold one cookie until released.
class RecordingClient : public ITarnHostInsertClient {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // Counts references without deleting at zero, since the tests own the client as a local
    // object. The count starts at 1, so balanced use brings it back to 1.
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT BeginInsertPeriod(ULONG a, ULONG) override {
        ++periods;
        lastA = a;
        return S_OK;
    }
    HRESULT ProcessInsertChannel(ULONG cookie, float* const* in, float* const* out, ULONG count,
                                 ULONG samples) override {
        // Runs before the lock is taken, so a hook that blocks does not stop other workers from
        // recording or a test from reading `calls`. It also means that a held call is listed only
        // after it has been let go.
        if (onCall) onCall(cookie);
        std::lock_guard lock(m);
        Call c{cookie, count, samples, {}, {}};
        // Keeps the pointers and does not read through them, so a test may pass tables of null
        // pointers or buffers shorter than the sample count.
        for (ULONG i = 0; i < count; ++i) {
            c.inputs.push_back(in[i]);
            c.outputs.push_back(out[i]);
        }
        calls.push_back(std::move(c));
        return S_OK;
    }
    struct Call {
        ULONG cookie, count, samples;
        std::vector<float*> inputs, outputs;
    };
    std::mutex m;
    std::vector<Call> calls;
    std::function<void(ULONG)> onCall;
    std::atomic<ULONG> refs{1};
    std::atomic<int> periods{0};
    ULONG lastA = 0;
};

// A clock that moves only when a test adds to `ticks`. At 1000 ticks per second one tick is a
// millisecond, so 100 ticks count as 0.1 s.
class ManualClock : public kivo::IHostInsertClock {
public:
    LONGLONG Ticks() override { return ticks.load(); }
    LONGLONG Frequency() override { return 1000; }
    std::atomic<LONGLONG> ticks{0};
};

// A studio on the engine's board 0 with the given strip and bus sizes; inputs map to local
// index = input index unless `locals` says otherwise.
// Kept to the end of the program: a pool still linked to a studio reads it as it goes.
CStudioData* MakeStudio(std::vector<ULONG> strips, std::vector<ULONG> buses,
                        std::vector<ULONG> locals = {}) {
    // The static list owns the studios and callers get a borrowed pointer. When the vector grows
    // it moves the unique_ptrs and not the studios, so pointers returned earlier stay valid.
    static std::vector<std::unique_ptr<CStudioData>> kept;
    auto& s = kept.emplace_back(std::make_unique<CStudioData>());
    s->m_nInputSize = std::accumulate(strips.begin(), strips.end(), 0u);
    s->m_nBusSize = std::accumulate(buses.begin(), buses.end(), 0u);
    // Each entry pairs board 0 with a local index. With locals {0, 4, 5, 6} input 1 maps to local
    // index 4; an input past the end of `locals` maps to itself.
    for (ULONG j = 0; j < s->m_nInputSize; ++j)
        s->m_pInputMap.push_back({0, j < locals.size() ? locals[j] : j});
    for (ULONG j = 0; j < s->m_nBusSize; ++j) s->m_pBusMap.push_back({0, j});
    // Any non-null kernel on board 0: the recording engine never reads it.
    s->m_pStudioKernels[0] = reinterpret_cast<kernel::CStudioKernel*>(s.get());
    s->m_pInserts = std::make_unique<CStudioInserts>(strips, s->m_nInputSize, buses, s->m_nBusSize);
    return s.get();
}

// Builds options for a pool of n workers whose shape does not depend on the machine, since both
// the worker count and the processor mask are given. A null clock leaves the choice of clock to
// the pool.
HostInsertPoolOptions Workers(ULONG n, kivo::IHostInsertClock* clock = nullptr) {
    HostInsertPoolOptions o;
    o.settings = HostInsertSettings{n, 0};
    // Sets the n lowest bits, so n = 3 gives 0b111. The final | 1 leaves one processor in the mask
    // when n is 0. The shift needs n to be smaller than the number of bits in DWORD_PTR.
    o.processorMask = ((DWORD_PTR{1} << n) - 1) | 1;
    o.clock = clock;
    return o;
}

TEST(HostInsertPoolShape, WorkersAndAffinityFollowProcessorsAndSettings) {
    struct Row {
        DWORD processors;
        std::optional<DWORD> threads, affinity;
        ULONG workers;
        bool pinned;
    };
    // With no thread setting, 8 processors give 7 workers, while 2, 1 and 0 processors all give 1.
    // A setting of 16 is cut to the 8 processors, and a setting of 0 counts as not set. With no
    // affinity setting the rows of 8 processors are pinned and the smaller ones are not; a setting
    // of 1 pins even the row of 2 processors, and a setting of 2 turns pinning off.
    const Row rows[] = {
        {8, {}, {}, 7, true},   {2, {}, {}, 1, false}, {1, {}, {}, 1, false},
        {8, 16, {}, 8, true},   {8, {}, 2, 7, false},  {8, 0, {}, 7, true},
        {8, 3, 1, 3, true},     {2, {}, 1, 1, true},   {0, {}, {}, 1, false},
    };
    for (const Row& r : rows) {
        const auto shape = ShapeHostInsertPool(r.processors, {r.threads, r.affinity});
        EXPECT_EQ(shape.workers, r.workers) << r.processors;
        EXPECT_EQ(shape.affinity, r.pinned) << r.processors;
    }
    // Pinning names the processors of the mask, beyond 32 too.
    const DWORD_PTR high = DWORD_PTR{0xFF} << 40;
    // The index counts set bits from the lowest up, and the answer is the bit's position: 0b1010
    // has bits 1 and 3 set, so index 1 gives 3. An index past the last set bit gives no value.
    EXPECT_EQ(NthProcessorOf(high, 0), 40u);
    EXPECT_EQ(NthProcessorOf(high, 7), 47u);
    EXPECT_EQ(NthProcessorOf(high, 8), std::nullopt);
    EXPECT_EQ(NthProcessorOf(0b1010, 1), 3u);
}

TEST(HostInsertPool, EightProcessorsGiveSixPinnedThreadsAndOneInlineWorker) {
    RecordingEngine engine;
    HostInsertPoolOptions o;
    o.settings = HostInsertSettings{};
    // Eight processors, numbered 8 to 15. The six threads are pinned to 9 through 14, so neither
    // the lowest nor the highest processor of the mask gets one. Thread numbers start at 1
    // although indexes start at 0.
    o.processorMask = 0xFF00;
    CHostInsertThreadPool pool(engine, 4, o);
    ASSERT_EQ(pool.ThreadCount(), 7u);
    EXPECT_TRUE(pool.Affinity());
    for (ULONG i = 0; i < 6; ++i) {
        EXPECT_TRUE(pool.GetThread(i)->HasThread());
        EXPECT_EQ(pool.GetThread(i)->Number(), i + 1);
        EXPECT_EQ(pool.GetThread(i)->Processor(), 9 + i);
    }
    // The last worker owns no thread, so it has no processor either. GetThread still returns it,
    // and answers null for the index after it.
    EXPECT_FALSE(pool.GetThread(6)->HasThread());
    EXPECT_EQ(pool.GetThread(6)->Processor(), std::nullopt);
    EXPECT_EQ(pool.GetThread(7), nullptr);
}

TEST(HostInsertPool, AFailingSlotAcquisitionGivesBackTheEarlierOnes) {
    RecordingEngine engine;
    engine.failAcquireAt = 2;
    CHostInsertThreadPool pool(engine, 4, Workers(1));
    EXPECT_EQ(pool.Start(), E_FAIL);
    // Slots 0 and 1 took handles 100 to 103 before the target of slot 2 was refused.
    EXPECT_EQ(engine.taken.size(), 4u);  // targets and sources of slots 0 and 1
    std::vector<LONG> released = engine.released;
    // The order of release is left open, so it is sorted away. `taken` needs no sorting because
    // the handles count up.
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, engine.taken);
    // A callback left with the engine after a failed Start would lead it into a pool that holds no
    // slots.
    EXPECT_EQ(engine.callback, nullptr);
    for (ULONG i = 0; i < 4; ++i) {
        EXPECT_EQ(pool.Slot(i).poolTarget, 0);
        EXPECT_EQ(pool.Slot(i).poolSource, 0);
    }
}

TEST(HostInsertPool, LinkTakesOneSlotPerChannelOrNothing) {
    RecordingClient client;
    // Three strips of two channels need six slots, so a pool of five is one short and a pool of
    // six fits exactly.
    for (ULONG slots : {5u, 6u}) {
        SCOPED_TRACE(slots);
        RecordingEngine engine;
        CHostInsertThreadPool pool(engine, slots, Workers(1));
        ASSERT_EQ(pool.Start(), S_OK);
        EXPECT_EQ(engine.callbackContext, &pool);
        auto studio = MakeStudio({2, 2, 2}, {2});
        for (ULONG i = 0; i < 3; ++i) studio->m_pInserts->SetSendChannel(i, i, &client);
        if (slots == 5) {
            // The refusal comes before a studio source is acquired, so there is no partly linked
            // studio: all five slots are still free and the studio is not marked as linked.
            EXPECT_EQ(pool.LinkStudio(studio), E_FAIL);
            EXPECT_EQ(pool.GetFreeSlotCount(), 5u);
            EXPECT_TRUE(engine.studioSources.empty());
            EXPECT_FALSE(studio->m_pInserts->m_bInsertsLinked);
            continue;
        }
        ASSERT_EQ(pool.LinkStudio(studio), S_OK);
        EXPECT_EQ(pool.GetFreeSlotCount(), 0u);
        EXPECT_EQ(pool.FindFreeSlot(), -1);
        for (ULONG j = 0; j < 6; ++j) {
            // Free slots are taken from the lowest up, so in an empty pool input j lands on slot
            // j.
            EXPECT_EQ(studio->m_pInserts->GetInputEngineChannel(j), static_cast<LONG>(j));
            EXPECT_EQ(pool.Slot(j).studio, studio);
            EXPECT_TRUE(pool.Slot(j).send);
            EXPECT_EQ(engine.studioSources[j].nSourceType, TarnST_PREMIX_INSERT_SEND);
            EXPECT_EQ(engine.studioSources[j].uSourceID, j);
            EXPECT_EQ(engine.studioTargets[j].nTargetType, TarnTT_PREMIX_INSERT_RETURN);
        }
        EXPECT_TRUE(studio->m_pInserts->m_bInsertsLinked);
        EXPECT_TRUE(studio->m_pInserts->IsStripLinked(2));
        // The bus has two channels but no client, so it takes no slot and stays unlinked.
        EXPECT_FALSE(studio->m_pInserts->IsBusLinked(0));
        EXPECT_TRUE(pool.IsStudioLinked(studio));
        // Two patches for each of the six channels.
        EXPECT_EQ(engine.patches.load(), 12);

        // Unlinking frees every slot; the pool's own handles stay.
        const HostInsertSlot before = pool.Slot(3);
        ASSERT_EQ(pool.UnlinkStudio(studio), S_OK);
        EXPECT_EQ(pool.GetFreeSlotCount(), 6u);
        for (ULONG j = 0; j < 6; ++j) {
            const HostInsertSlot s = pool.Slot(j);
            EXPECT_EQ(s.studio, nullptr);
            // Empty is -1 for these fields, since 0 is a valid channel and a valid local index.
            // The pool's own handles use 0 for none.
            EXPECT_EQ(s.channel, -1);
            EXPECT_EQ(s.localIndex, -1);
            EXPECT_EQ(s.studioSource, -1);
            EXPECT_EQ(s.studioTarget, -1);
            EXPECT_EQ(studio->m_pInserts->GetInputEngineChannel(j), -1);
        }
        EXPECT_EQ(pool.Slot(3).poolTarget, before.poolTarget);
        EXPECT_EQ(pool.Slot(3).poolSource, before.poolSource);
        // A source and a target for each of the six channels.
        EXPECT_EQ(engine.studioReleased.size(), 12u);
        EXPECT_EQ(engine.unpatches.load(), 12);
        EXPECT_FALSE(studio->m_pInserts->m_bInsertsLinked);
        EXPECT_FALSE(pool.AnyStudioLinked());
    }
}

// A studio on a single board, or an engine without host insert support, is not an error:
// LinkStudio returns S_OK and takes no slot. A null studio is refused with E_INVALIDARG.
TEST(HostInsertPool, StudiosItCannotServeAreLeftAlone) {
    RecordingEngine engine;
    CHostInsertThreadPool pool(engine, 8, Workers(1));
    ASSERT_EQ(pool.Start(), S_OK);
    RecordingClient client;
    auto single = MakeStudio({2}, {2});
    single->m_bSingleBoard = true;
    single->m_pInserts->SetSendChannel(0, 0, &client);
    EXPECT_EQ(pool.LinkStudio(single), S_OK);
    EXPECT_EQ(pool.LinkStudio(nullptr), E_INVALIDARG);
    // Switched off after Start, so LinkStudio has to go by the engine's answer at the time of
    // linking.
    engine.supports = false;
    auto plain = MakeStudio({2}, {2});
    plain->m_pInserts->SetSendChannel(0, 0, &client);
    EXPECT_EQ(pool.LinkStudio(plain), S_OK);
    EXPECT_EQ(pool.GetFreeSlotCount(), 8u);
}

// An inclusive run of strip or bus indexes; {-1, -1} stands for no work.
struct Range {
    LONG first, last;
    bool operator==(const Range&) const = default;
};

TEST(HostInsertPool, EachPeriodSplitsTheEnabledChannelsOverTheWorkers) {
    struct Row {
        ULONG workers;
        std::vector<ULONG> strips, buses;  // enabled indexes
        ULONG stripCount, busCount;
        std::vector<Range> stripRanges, busRanges;
    };
    // In the first row ten enabled channels fall to four workers as 3 + 3 + 2 + 2: the strips
    // split 1, 1, 1, 2 and the buses 2, 2, 1, 0, which evens out the totals. In the second row the
    // disabled strip 1 is not counted, so the three enabled strips split 1 and 2, giving {0, 0}
    // and {2, 3}. In the third row a single channel goes to worker 0 and the others stay idle.
    const Row rows[] = {
        {4, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}, 5, 5,
         {{0, 0}, {1, 1}, {2, 2}, {3, 4}},
         {{0, 1}, {2, 3}, {4, 4}, {-1, -1}}},
        {2, {0, 2, 3}, {}, 4, 2, {{0, 0}, {2, 3}}, {{-1, -1}, {-1, -1}}},
        {4, {1}, {}, 3, 3, {{1, 1}, {-1, -1}, {-1, -1}, {-1, -1}},
         {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}}},
    };
    RecordingClient client;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.workers);
        RecordingEngine engine;
        CHostInsertThreadPool pool(engine, 16, Workers(r.workers));
        ASSERT_EQ(pool.ThreadCount(), r.workers);
        ASSERT_EQ(pool.Start(), S_OK);
        auto studio = MakeStudio(std::vector<ULONG>(r.stripCount, 1),
                                 std::vector<ULONG>(r.busCount, 1));
        for (ULONG i : r.strips) studio->m_pInserts->SetSendChannel(i, i, &client);
        for (ULONG i : r.buses) studio->m_pInserts->SetReturnChannel(i, i, &client);
        ASSERT_EQ(pool.LinkStudio(studio), S_OK);
        std::vector<float*> table(16, nullptr);
        ASSERT_EQ(pool.ProcessCycle(table.data(), table.data(), 16, 64, 0, 0), S_OK);
        for (ULONG k = 0; k < r.workers; ++k) {
            // The request can still be read after ProcessCycle has returned, which lets the test
            // check the split itself and not just the calls it led to.
            const HostInsertRequest& q = pool.GetThread(k)->Request();
            EXPECT_EQ((Range{q.firstStrip, q.lastStrip}), r.stripRanges[k]) << "worker " << k;
            EXPECT_EQ((Range{q.firstBus, q.lastBus}), r.busRanges[k]) << "worker " << k;
        }
        // One call for each enabled channel, whichever worker made it.
        EXPECT_EQ(client.calls.size(), r.strips.size() + r.buses.size());
        // The client is shared by all rows, so its record is emptied before the next one.
        client.calls.clear();
    }
}

TEST(HostInsertPool, EachWorkersPeriodIsInTheLibrarysLog) {
    auto log = std::make_shared<CVNEventLogger>(64);
    PublishLibraryEventLogger(log);
    ASSERT_EQ(log->Start(), S_OK);
    RecordingClient client;
    RecordingEngine engine;
    {
        CHostInsertThreadPool pool(engine, 16, Workers(2));
        ASSERT_EQ(pool.Start(), S_OK);
        auto studio = MakeStudio({1, 1}, {});
        for (ULONG i : {0u, 1u}) studio->m_pInserts->SetSendChannel(i, i, &client);
        ASSERT_EQ(pool.LinkStudio(studio), S_OK);
        std::vector<float*> table(16, nullptr);
        ASSERT_EQ(pool.ProcessCycle(table.data(), table.data(), 16, 64, 0, 0), S_OK);
    }
    // The inner scope has already destroyed the pool. Only then is the logger withdrawn and
    // stopped, and the count is read last, when no more records are due.
    WithdrawLibraryEventLogger(log.get());
    ASSERT_EQ(log->Stop(), S_OK);
    // A start and a stop record of id 503 for each of the two workers.
    EXPECT_EQ(log->Count(), 4u);
}

TEST(HostInsertPool, AStripIsGatheredWholeFromTheEngineChannelsOfItsSlots) {
    RecordingEngine engine;
    CHostInsertThreadPool pool(engine, 48, Workers(2));
    ASSERT_EQ(pool.Start(), S_OK);
    RecordingClient client;
    // Strip 0 owns input 0 and stays disabled, so strip 1 owns inputs 1 to 40 and is the only one
    // that needs slots.
    auto studio = MakeStudio({1, 40}, {});
    studio->m_pInserts->SetSendChannel(7, 1, &client);
    ASSERT_EQ(pool.LinkStudio(studio), S_OK);
    std::vector<float> buffers(96);
    std::vector<float*> in(48), out(48);
    // Gives each channel its own address, inputs in the first 48 floats and outputs in the rest,
    // so that a swapped channel shows up in the comparison below.
    for (ULONG i = 0; i < 48; ++i) {
        in[i] = &buffers[i];
        out[i] = &buffers[48 + i];
    }
    ASSERT_EQ(pool.ProcessCycle(in.data(), out.data(), 48, 128, 0, 0), S_OK);
    ASSERT_EQ(client.calls.size(), 1u);
    const auto& call = client.calls[0];
    EXPECT_EQ(call.cookie, 7u);
    ASSERT_EQ(call.count, 40u);
    EXPECT_EQ(call.samples, 128u);
    for (ULONG j = 0; j < 40; ++j) {
        // Strip 1 starts at input 1, hence 1 + j. The engine channel is the index into the tables
        // given to ProcessCycle, so the client must get the pointers found there, in the order of
        // the strip's inputs.
        const LONG k = studio->m_pInserts->GetInputEngineChannel(1 + j);
        ASSERT_GE(k, 0);
        EXPECT_EQ(call.inputs[j], in[static_cast<size_t>(k)]);
        EXPECT_EQ(call.outputs[j], out[static_cast<size_t>(k)]);
    }
}

TEST(HostInsertPool, AChannelChangedAfterLinkingIsSkippedUntilLinkedAgain) {
    RecordingEngine engine;
    CHostInsertThreadPool pool(engine, 8, Workers(1));
    ASSERT_EQ(pool.Start(), S_OK);
    RecordingClient client;
    auto studio = MakeStudio({2}, {});
    studio->m_pInserts->SetSendChannel(1, 0, &client);
    ASSERT_EQ(pool.LinkStudio(studio), S_OK);
    studio->m_pInserts->SetSendChannel(2, 0, &client);  // clears `linked`
    std::vector<float*> table(8, nullptr);
    pool.ProcessCycle(table.data(), table.data(), 8, 64, 5, 6);
    EXPECT_TRUE(client.calls.empty());
    EXPECT_EQ(client.periods.load(), 0);  // no studio-wide client yet
    // With a studio-wide client set and the strip linked again, the next period calls cookie 2 and
    // also makes one BeginInsertPeriod call, whose first argument is the 5 given to ProcessCycle.
    studio->m_pInserts->SetInsertProcess(&client);
    ASSERT_EQ(pool.LinkStudio(studio), S_OK);
    pool.ProcessCycle(table.data(), table.data(), 8, 64, 5, 6);
    ASSERT_EQ(client.calls.size(), 1u);
    EXPECT_EQ(client.calls[0].cookie, 2u);
    EXPECT_EQ(client.periods.load(), 1);
    EXPECT_EQ(client.lastA, 5u);
    // Clearing the studio-wide client gives back the reference it held. The send channel is still
    // set at this point, so a count of 1 also shows that a channel holds no counted reference.
    studio->m_pInserts->SetInsertProcess(nullptr);
    EXPECT_EQ(client.refs.load(), 1u);
}

TEST(HostInsertPool, ALateWorkerDelaysThePeriodAndKeepsItsRequest) {
    RecordingEngine engine;
    HostInsertPoolOptions o = Workers(2);
    // The hook below holds worker 0 until the test lets go, so this deadline is missed for certain
    // and not by chance of timing.
    o.deadline = std::chrono::milliseconds(20);
    std::promise<void> overrun;
    o.onOverrun = [&](ULONG worker) {
        // A promise can be set only once and a second set_value throws, so this relies on worker 0
        // being reported once for the held period.
        if (worker == 0) overrun.set_value();
    };
    CHostInsertThreadPool pool(engine, 16, o);
    ASSERT_EQ(pool.Start(), S_OK);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    RecordingClient client;
    client.onCall = [&](ULONG cookie) {
        if (cookie == 10) released.wait();
    };
    // Studio A: worker 0 takes strips 0 and 1 (cookie 10 holds it), worker 1 strips 2 and 3.
    auto a = MakeStudio({1, 1, 1, 1}, {});
    for (ULONG i = 0; i < 4; ++i) a->m_pInserts->SetSendChannel(10 + i, i, &client);
    auto b = MakeStudio({1, 1}, {});
    for (ULONG i = 0; i < 2; ++i) b->m_pInserts->SetSendChannel(20 + i, i, &client);
    ASSERT_EQ(pool.LinkStudio(a), S_OK);
    ASSERT_EQ(pool.LinkStudio(b), S_OK);
    std::vector<float*> table(16, nullptr);
    // ProcessCycle does not return while worker 0 is held, so it runs on a thread of its own and
    // leaves this one free to release the worker.
    std::thread engineThread([&] { pool.ProcessCycle(table.data(), table.data(), 16, 64, 0, 0); });
    overrun.get_future().wait();
    {
        // The held worker waits outside this lock, so taking it here cannot deadlock. The checks
        // before the join are EXPECTs because an early return would destroy a joinable thread and
        // end the program.
        std::lock_guard lock(client.m);
        // Studio B waits for A's late worker.
        for (const auto& c : client.calls) EXPECT_LT(c.cookie, 20u);
    }
    release.set_value();
    engineThread.join();
    EXPECT_EQ(pool.OverrunCount(), 1u);
    std::vector<ULONG> order;
    // After the join the period is over, so the record can be read without the lock. It holds six
    // calls, four for A and two for B, in the order in which they were recorded.
    for (const auto& c : client.calls) order.push_back(c.cookie);
    ASSERT_EQ(order.size(), 6u);
    // Worker 0 went on with its own studio's strip after the hold.
    const auto at = [&](ULONG cookie) {
        return std::find(order.begin(), order.end(), cookie) - order.begin();
    };
    // Cookie 11 is the second strip of worker 0's share of A. Both calls of B must follow it,
    // which shows that B does not start while A still has work.
    EXPECT_LT(at(11), at(20));
    EXPECT_LT(at(11), at(21));
    EXPECT_LT(at(10), at(11));
}

TEST(HostInsertPool, TheLoadSumsTheStudiosOfOnePeriodAndAResetRestartsThePeak) {
    ManualClock clock;
    RecordingEngine engine;
    CHostInsertThreadPool pool(engine, 8, Workers(1, &clock));
    ASSERT_EQ(pool.Start(), S_OK);
    pool.SetSamplingRate(1000);
    // The hook captures this by reference, so a later assignment changes what each following call
    // costs.
    LONGLONG cost = 100;
    RecordingClient client;
    // The clock moves only inside client calls, so the measured load is exactly the cost of those
    // calls.
    client.onCall = [&](ULONG) { clock.ticks += cost; };
    auto a = MakeStudio({1}, {});
    auto b = MakeStudio({1}, {});
    a->m_pInserts->SetSendChannel(1, 0, &client);
    b->m_pInserts->SetSendChannel(2, 0, &client);
    ASSERT_EQ(pool.LinkStudio(a), S_OK);
    ASSERT_EQ(pool.LinkStudio(b), S_OK);
    std::vector<float*> table(8, nullptr);
    // 1000 samples at 1000 Hz is one second; each studio costs 0.1 s.
    pool.ProcessCycle(table.data(), table.data(), 8, 1000, 0, 0);
    FLOAT load = 0;
    // The non-zero second argument restarts the peak once it has been read; the later reads pass 0
    // and leave it alone.
    ASSERT_EQ(pool.GetPeakLoad(0, 1, &load), S_OK);
    EXPECT_FLOAT_EQ(load, 0.2f);
    // Two calls of 50 ticks take 0.1 s of a one-second period. Without the reset the earlier peak
    // of 0.2 would still be reported.
    cost = 50;
    pool.ProcessCycle(table.data(), table.data(), 8, 1000, 0, 0);
    ASSERT_EQ(pool.GetPeakLoad(0, 0, &load), S_OK);
    EXPECT_FLOAT_EQ(load, 0.1f);
    // Two calls of 20 ticks make a load of 0.04, below the 0.1 already held.
    cost = 20;
    pool.ProcessCycle(table.data(), table.data(), 8, 1000, 0, 0);
    ASSERT_EQ(pool.GetPeakLoad(0, 0, &load), S_OK);
    EXPECT_FLOAT_EQ(load, 0.1f);  // the peak holds without a reset
    // The pool has worker 0 alone, so worker 1 is an error.
    EXPECT_EQ(pool.GetPeakLoad(1, 0, &load), E_FAIL);
}

TEST(HostInsertPool, NeitherACycleNorAnInlineSendAllocates) {
    RecordingEngine engine;
    CHostInsertThreadPool pool(engine, 8, Workers(1));
    ASSERT_EQ(pool.Start(), S_OK);
    // A client that records nothing.
    class Quiet : public RecordingClient {
        // RecordingClient grows its lists on each call, and those allocations would be counted
        // along with the pool's.
        HRESULT ProcessInsertChannel(ULONG, float* const*, float* const*, ULONG, ULONG) override {
            return S_OK;
        }
    } quiet;
    auto studio = MakeStudio({3, 2}, {2});
    studio->m_pInserts->SetSendChannel(0, 0, &quiet);
    studio->m_pInserts->SetSendChannel(0, 1, &quiet);
    studio->m_pInserts->SetReturnChannel(0, 0, &quiet);
    ASSERT_EQ(pool.LinkStudio(studio), S_OK);
    std::vector<float*> table(8, nullptr);
    // The first period sets up what the calling thread's waits keep for its life.
    pool.ProcessCycle(table.data(), table.data(), 8, 64, 0, 0);
    platform::testing::CountAllocations count;
    pool.ProcessCycle(table.data(), table.data(), 8, 64, 0, 0);
    // The inline path takes the studio's maps to find its buffers and goes through no pool slot.
    // It is counted together with the period above.
    studio->m_pInserts->ProcessSends(studio->m_pInputMap, table.data(), table.data(), 8, 64, 0, 0);
    studio->m_pInserts->ProcessReturns(studio->m_pBusMap, table.data(), table.data(), 8, 64);
    EXPECT_EQ(count.Count(), 0u);
}

TEST(StudioInserts, TablesFollowTheStripSizesAndTheInlinePathUsesTheLocalIndexes) {
    CStudioInserts t(std::vector<ULONG>{2, 1, 4}, 7, std::vector<ULONG>{2}, 2);
    // Each strip starts where the one before it ends: sizes 2, 1 and 4 give starts 0, 2 and 3. An
    // index past the last strip or the last input answers -1.
    EXPECT_EQ(t.GetStripFirst(0), 0);
    EXPECT_EQ(t.GetStripFirst(1), 2);
    EXPECT_EQ(t.GetStripFirst(2), 3);
    EXPECT_EQ(t.GetStripCount(2), 4);
    EXPECT_EQ(t.GetStripFirst(3), -1);
    EXPECT_EQ(t.GetInputEngineChannel(7), -1);
    EXPECT_FALSE(t.IsBusEnabled(1));
    RecordingClient client;
    // Strip 3 does not exist, so setting it is refused. Strip 0 exists but has no client, so
    // processing it fails, and CallInsertProcess fails because no studio-wide client is set.
    EXPECT_EQ(t.SetSendChannel(0, 3, &client), E_INVALIDARG);
    EXPECT_EQ(t.ProcessSend(0, nullptr, nullptr, 0, 0), E_FAIL);
    EXPECT_EQ(t.CallInsertProcess(0, 0), E_FAIL);

    // A three-input strip whose inputs sit at local indexes 4, 5 and 6.
    auto studio = MakeStudio({1, 3}, {}, {0, 4, 5, 6});
    studio->m_pInserts->SetSendChannel(9, 1, &client);
    std::vector<float> buffers(16);
    std::vector<float*> in(8), out(8);
    for (ULONG i = 0; i < 8; ++i) {
        in[i] = &buffers[i];
        out[i] = &buffers[8 + i];
    }
    // This studio was never linked to a pool. Strip 1 covers inputs 1 to 3, and the input map
    // sends those to local indexes 4, 5 and 6, which pick the buffers.
    ASSERT_EQ(studio->m_pInserts->ProcessSends(studio->m_pInputMap, in.data(), out.data(), 8, 32,
                                               0, 0),
              S_OK);
    ASSERT_EQ(client.calls.size(), 1u);
    EXPECT_EQ(client.calls[0].inputs, (std::vector<float*>{in[4], in[5], in[6]}));
    EXPECT_EQ(client.calls[0].outputs, (std::vector<float*>{out[4], out[5], out[6]}));
    // A disabled channel answers E_FAIL to a direct call.
    studio->m_pInserts->SetSendChannel(0, 1, nullptr);
    EXPECT_EQ(studio->m_pInserts->ProcessSend(1, in.data(), out.data(), 3, 32), E_FAIL);
    EXPECT_FALSE(studio->m_pInserts->IsStripLinked(1));
}

// The engine's side of the callback: one slot, set and cleared under the lock the engine holds
// while it calls, so that clearing it drains a call in progress.
struct CallbackSlot {
    std::mutex m;
    void* context = nullptr;
    kivo::HostInsertProcessCallback callback = nullptr;
};

// Puts the callback into a slot owned by the test, so the slot outlasts an engine that is replaced
// in a rebuild. SetCoreCallback waits for the slot's lock and therefore cannot change the callback
// while one is running.
class SlotEngine : public RecordingEngine {
public:
    explicit SlotEngine(CallbackSlot& slot) : slot_(slot) {}
    HRESULT SetCoreCallback(void* context, kivo::HostInsertProcessCallback cb) override {
        std::lock_guard lock(slot_.m);
        slot_.context = context;
        slot_.callback = cb;
        return S_OK;
    }

private:
    CallbackSlot& slot_;
};

TEST(ManagerHostInsert, ThePoolIsRebuiltWhilePeriodsRunAndLoadsAreRead) {
    // Declared before the holder so that it is destroyed after it, because the engines made for
    // the holder keep a reference to it.
    CallbackSlot slot;
    CManagerHostInsert holder;
    holder.SetEngineMaker(
        [&](kernel::CKernelHandler&) { return std::make_unique<SlotEngine>(slot); });
    holder.SetPoolOptions(Workers(3));
    kernel::CKernelHandler handler;
    RecordingClient client;
    client.onCall = [](ULONG) {};
    auto studio = MakeStudio({2, 2, 2}, {2});
    for (ULONG i = 0; i < 3; ++i) studio->m_pInserts->SetSendChannel(i, i, &client);
    studio->m_pInserts->SetReturnChannel(9, 0, &client);

    std::atomic<bool> stop{false};
    std::atomic<ULONG> periods{0};
    std::thread engine([&] {
        std::vector<float> buffers(16);
        std::vector<float*> table(16);
        for (ULONG i = 0; i < 16; ++i) table[i] = &buffers[i];
        while (!stop.load()) {
            // Held for the whole callback, so a rebuild that changes the slot waits for the period
            // to end. When the slot is empty, `continue` leaves the scope and gives up the lock
            // before the next try.
            std::lock_guard lock(slot.m);
            if (slot.callback == nullptr) continue;
            slot.callback(slot.context, table.data(), table.data(), 16, 64, 0, 0);
            ++periods;
        }
    });
    std::thread reader([&] {
        while (!stop.load()) {
            const ULONG n = holder.WorkerCount();
            FLOAT load = 0;
            // Runs to n inclusive, so it also asks for a worker past the count. The pool can be
            // replaced between these calls, so the results are ignored; what matters is that the
            // reads run alongside the rebuilds.
            for (ULONG w = 0; w <= n; ++w) holder.GetPeakLoad(w, 1, &load);
            holder.AnyStudioLinked();
        }
    });
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(holder.Rebuild(handler, 16, 44100 + static_cast<ULONG>(i)), S_OK);
        ASSERT_EQ(holder.LinkStudio(studio), S_OK);
        EXPECT_TRUE(holder.IsStudioInPool(studio));
    }
    stop = true;
    engine.join();
    reader.join();
    // Both threads have been joined, so the checks below see the final state with no period or
    // reader running.
    holder.Destroy();
    EXPECT_EQ(holder.WorkerCount(), 0u);
    EXPECT_FALSE(holder.IsStudioInPool(studio));
    EXPECT_EQ(slot.callback, nullptr);
    // Gone with the pool: the slots no longer name the studio.
    EXPECT_EQ(studio->m_pInserts->GetInputEngineChannel(0), -1);
}

}  // namespace
}  // namespace tarn::com

namespace tarn::com {
namespace {

using monitoring::DisplayList;
using monitoring::DisplayText;
using ui::windows::CSteppedPace;
using ui::windows::CTarnHistoryWnd;

// The library's windows, keeping the last one made, over views that record what they are asked.
class LoadWindows final : public monitoring::IMonitoringWindowFactory {
public:
    monitoring::IMonitoringWindow* CreateMonitoringWindow(monitoring::WindowKind kind,
                                                          monitoring::WindowSourcePtr source,
                                                          void* parent,
                                                          monitoring::CWindowSlot* slot) override {
        monitoring::IMonitoringWindow* window =
            ui::windows::LibraryWindowFactory().CreateMonitoringWindow(kind, std::move(source),
                                                                       parent, slot);
        // Null when the window is of another type. The pointer is borrowed and may be used only
        // while the window exists.
        made = dynamic_cast<CTarnHistoryWnd*>(window);
        return window;
    }
    CTarnHistoryWnd* made = nullptr;
};

CSteppedPace& WindowPace() {
    // Never deleted, so a CPaceRef still held while the program exits refers to a live object.
    static CSteppedPace* pace = new CSteppedPace;
    return *pace;
}

class HostInsertLoadWindowTest : public ::testing::Test {
protected:
    // Replaces the view and window factories and keeps the previous ones, so that TearDown can put
    // them back for the tests that follow.
    void SetUp() override {
        views_ = monitoring::SetWindowViewFactory(&recorded_);
        windows_ = monitoring::SetMonitoringWindowFactory(&made_);
        // Windows made from here on are paced by the shared stepped pace, so their readers advance
        // when a test calls Step and not with time.
        ui::windows::history_testing::SetPaceMaker(
            []() -> std::unique_ptr<ui::windows::IReaderPace> {
                return std::make_unique<ui::windows::testing::CPaceRef>(WindowPace());
            });
        holder_.SetEngineMaker(
            [](kernel::CKernelHandler&) { return std::make_unique<RecordingEngine>(); });
        holder_.SetPoolOptions(Workers(3));
    }
    void TearDown() override {
        // Comes first, while the test's factories are still in place, because it closes a load
        // window that may still be open.
        holder_.Destroy();
        ui::windows::history_testing::SetPaceMaker(nullptr);
        monitoring::SetMonitoringWindowFactory(windows_);
        monitoring::SetWindowViewFactory(views_);
    }

    // The first member, so it is set up before the holder and the handler and destroyed after
    // them.
    platform::testing::TempRegistry registry_;
    ui::windows::testing::CRecordingViews recorded_;
    LoadWindows made_;
    monitoring::IWindowViewFactory* views_ = nullptr;
    monitoring::IMonitoringWindowFactory* windows_ = nullptr;
    CManagerHostInsert holder_;
    kernel::CKernelHandler handler_;
};

TEST_F(HostInsertLoadWindowTest, OneColumnPerWorkerAndTheWindowGoesBeforeThePool) {
    EXPECT_EQ(holder_.ShowLoadWindow(1, nullptr), E_FAIL);  // no pool yet
    ASSERT_EQ(holder_.Rebuild(handler_, 4, 44100), S_OK);
    EXPECT_FALSE(holder_.IsLoadWindowShown());
    ASSERT_EQ(holder_.ShowLoadWindow(1, nullptr), S_OK);
    ASSERT_EQ(holder_.ShowLoadWindow(1, nullptr), S_OK);  // the one window again
    EXPECT_EQ(recorded_.record.views, 1);
    EXPECT_TRUE(holder_.IsLoadWindowShown());
    EXPECT_EQ(recorded_.record.args.title, u"VST Core(s) Load");
    ASSERT_NE(made_.made, nullptr);
    // The reader is waited for and then stepped by hand, so the paint below does not depend on
    // elapsed time.
    WindowPace().AwaitReader();
    ASSERT_TRUE(WindowPace().Step());
    ASSERT_TRUE(WindowPace().Step());
    DisplayList list;
    made_.made->Paint(list, SIZE{300, 256});
    int loads = 0;
    // Counts one load text per column. No period has run, so each of the three workers shows zero.
    for (const auto& item : list.items)
        if (const auto* text = std::get_if<DisplayText>(&item); text && text->text == u"RT = 0.00%")
            ++loads;
    EXPECT_EQ(loads, 3);

    // Torn down with the window open: the window is closed first and reads nothing after.
    holder_.Destroy();
    EXPECT_EQ(recorded_.record.destroys, 1);
    EXPECT_FALSE(holder_.IsLoadWindowShown());
    // With the pool gone, the answer is the same as before the first Rebuild.
    EXPECT_EQ(holder_.ShowLoadWindow(0, nullptr), E_FAIL);
}

TEST_F(HostInsertLoadWindowTest, AWorkerThePoolDoesNotHaveReadsZero) {
    RecordingEngine engine;
    // Not started on purpose of the check: the load source can be read for a pool that has run no
    // period.
    CHostInsertThreadPool pool(engine, 4, Workers(2));
    auto source = pool.LoadWindowSource();
    // Borrowed from `source`, which has to stay alive while this pointer is used.
    auto* workers = dynamic_cast<monitoring::IHostInsertLoadSource*>(source.get());
    ASSERT_NE(workers, nullptr);
    EXPECT_EQ(workers->WorkerCount(), 2u);
    EXPECT_EQ(workers->ReadPeak(1), 0.0f);
    // The workers are 0 and 1, so 2 is the first index past the end. The source answers zero
    // there, where GetPeakLoad on the pool returns E_FAIL.
    EXPECT_EQ(workers->ReadPeak(2), 0.0f);
    EXPECT_EQ(workers->ReadPeak(1000), 0.0f);
}

}  // namespace
}  // namespace tarn::com
