/*
 * Checks the trace ring: what it keeps when it wraps, what a reader sees while others write, and
 * how marks made inside a time scope get their time and thread. The first tests use rings of their
 * own. The later ones use the ring shared by the process, which may already hold records, so they
 * compare the count with an earlier one or look only at the newest records.
 */
#include "platform/rtx/trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace platform::rtx {
namespace {

std::vector<ULONG> Ids(const std::vector<TraceRecord>& records) {
    std::vector<ULONG> ids;
    for (const auto& record : records) ids.push_back(record.id);
    return ids;
}

TEST(TraceRingTest, KeepsTheNewestRecordsInOrderWhenItWraps) {
    TraceRing ring(5);  // rounded up to 8
    ASSERT_EQ(ring.Capacity(), 8u);
    EXPECT_TRUE(ring.Snapshot().empty());
    for (ULONG id = 0; id < 3; ++id) ring.Record(id, id * 10);
    EXPECT_EQ(Ids(ring.Snapshot()), (std::vector<ULONG>{0, 1, 2}));
    // This makes 20 records for 8 slots, so ids 0 to 11 are overwritten and 12 to 19 remain.
    for (ULONG id = 3; id < 20; ++id) ring.Record(id, id * 10);

    const auto records = ring.Snapshot();
    EXPECT_EQ(Ids(records), (std::vector<ULONG>{12, 13, 14, 15, 16, 17, 18, 19}));
    // The count includes the overwritten records, so it can exceed the capacity.
    EXPECT_EQ(ring.Recorded(), 20u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].value, records[i].id * 10);
        if (i > 0) {
            // Two records may fall on the same clock reading, so equal times are in order.
            EXPECT_GE(records[i].time, records[i - 1].time);
        }
    }
    ring.Clear();
    EXPECT_TRUE(ring.Snapshot().empty());
    EXPECT_EQ(ring.Recorded(), 0u);
}

TEST(TraceRingTest, ConcurrentWritersNeverShowATornRecord) {
    constexpr int kWriters = 4;
    constexpr ULONG kEach = 20000;
    // Small on purpose: 80000 records pass through 256 slots, so the writers go round the ring
    // about 312 times while the reader copies it.
    TraceRing ring(256);
    std::atomic<bool> done{false};
    std::atomic<int> checked{0};
    std::thread reader([&] {
        while (!done) {
            // Begun anew for each snapshot, because the order is checked only within one.
            std::map<DWORD, ULONG> lastByThread;
            for (const auto& record : ring.Snapshot()) {
                // Each writer records (n, n * 7 + writer): both halves must match.
                const ULONG writer = static_cast<ULONG>(record.value - record.id * 7ULL);
                // A record mixed from two writes gives a number out of range. Id 5 with the value
                // of id 6 from writer 0 gives 42 - 35 = 7, and the reverse wraps round to a huge
                // number.
                ASSERT_LT(writer, static_cast<ULONG>(kWriters));
                auto [it, fresh] = lastByThread.emplace(record.thread, record.id);
                if (!fresh) {
                    // Each writer counts upwards, so within a snapshot its ids must strictly rise,
                    // although ids in between may be missing.
                    ASSERT_GT(record.id, it->second);
                    it->second = record.id;
                }
            }
            ++checked;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (ULONG n = 0; n < kEach; ++n) ring.Record(n, n * 7ULL + static_cast<ULONG>(w));
        });
    }
    for (auto& writer : writers) writer.join();
    while (checked < 2) std::this_thread::yield();
    // Set only after at least two snapshots have been checked, so the reader cannot finish without
    // having tested anything.
    done = true;
    reader.join();
    EXPECT_EQ(ring.Recorded(), static_cast<std::uint64_t>(kWriters) * kEach);
    // With the writers at rest, the snapshot fills the whole capacity.
    EXPECT_EQ(ring.Snapshot().size(), 256u);
}

TEST(TraceRingTest, RtTraceEventRecordsIntoTheProcessRing) {
    // Other tests may have recorded into this ring already, so only the difference counts.
    const std::uint64_t before = ProcessTrace().Recorded();
    EXPECT_TRUE(RtTraceEvent(600, 1));
    EXPECT_TRUE(RtTraceEvent(600, 2));
    const auto records = ProcessTrace().Snapshot();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(ProcessTrace().Recorded(), before + 2);
    EXPECT_EQ(records[records.size() - 2].id, 600u);
    EXPECT_EQ(records[records.size() - 2].value, 1u);
    EXPECT_EQ(records.back().value, 2u);
}

TEST(TraceRingTest, MarksInsideATimeScopeShareItsOneReadingNestedOrNot) {
    TraceRing& ring = ProcessTrace();
    LONGLONG outerTime = 0, innerTime = 0;
    {
        const TraceTimeScope outer;
        outerTime = outer.Time();
        RtTraceEvent(601, 1);
        {
            const TraceTimeScope inner;
            innerTime = inner.Time();
            RtTraceEvent(601, 2);
        }
        // Still the outer scope's reading after the inner one ended.
        RtTraceEvent(601, 3);
    }
    const auto records = ring.Snapshot();
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(innerTime, outerTime);
    // The three marks are the newest records, so they are found from the end whatever came before.
    for (std::size_t i = records.size() - 3; i < records.size(); ++i) {
        EXPECT_EQ(records[i].id, 601u);
        EXPECT_EQ(records[i].time, outerTime) << "mark " << records[i].value;
    }
}

// More marks than the thread holds back at once: none is lost, none is out of order.
TEST(TraceRingTest, EveryMarkOfALongTimeScopeReachesTheRingInOrder) {
    TraceRing& ring = ProcessTrace();
    constexpr ULONG_PTR kMarks = 70;
    const std::uint64_t before = ring.Recorded();
    {
        const TraceTimeScope scope;
        for (ULONG_PTR i = 0; i < kMarks; ++i) RtTraceEvent(602, i);
    }
    // Read after the scope has ended, when the marks that the thread held back must be in the
    // ring.
    EXPECT_EQ(ring.Recorded(), before + kMarks);
    const auto records = ring.Snapshot();
    ASSERT_GE(records.size(), kMarks);
    for (ULONG_PTR i = 0; i < kMarks; ++i) {
        const TraceRecord& r = records[records.size() - kMarks + i];
        EXPECT_EQ(r.id, 602u);
        EXPECT_EQ(r.value, i);
    }
}

// A scope's own marks and RtTraceEvent's, mixed, in an inner scope of a new thread: each
// carries the thread and the outer reading, and past a batch's worth none is lost or moved.
TEST(TraceRingTest, AScopesOwnMarksAreThoseOfRtTraceEvent) {
    TraceRing& ring = ProcessTrace();
    constexpr ULONG_PTR kMarks = 70;
    std::uint64_t before = 0;
    LONGLONG time = 0;
    DWORD thread = 0;
    // A new thread starts outside any scope. It is joined before the captured variables are read.
    std::thread([&] {
        {
            const TraceTimeScope outer;
            time = outer.Time();
            before = ring.Recorded();
            const TraceTimeScope inner;
            for (ULONG_PTR i = 0; i < kMarks; ++i) {
                // Of the 70 marks, 24 go through RtTraceEvent and 46 through the scope, and the
                // two ways must share one sequence.
                if (i % 3 == 0)
                    RtTraceEvent(603, i);
                else
                    inner.Mark(603, i);
            }
        }
        // Outside any scope: the thread's own id, read anew.
        RtTraceEvent(604, 0);
        // The newest record is the mark just made outside the scopes, so its thread id is the
        // reference for those made inside.
        thread = ring.Snapshot().back().thread;
    }).join();
    ASSERT_EQ(ring.Recorded(), before + kMarks + 1);
    const auto records = ring.Snapshot();
    ASSERT_GE(records.size(), kMarks + 1);
    EXPECT_NE(thread, 0u);
    for (ULONG_PTR i = 0; i < kMarks; ++i) {
        // The extra 1 skips the final mark, which came after the 70 checked here.
        const TraceRecord& r = records[records.size() - 1 - kMarks + i];
        EXPECT_EQ(r.id, 603u);
        EXPECT_EQ(r.value, i);
        EXPECT_EQ(r.time, time) << "mark " << i;
        EXPECT_EQ(r.thread, thread) << "mark " << i;
    }
}

}  // namespace
}  // namespace platform::rtx
