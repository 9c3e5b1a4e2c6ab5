// The statistics feed between the studio's interrupt and the window's reader.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/testing/allocation_counter.h"
#include "tarn/monitoring/playback_feed.h"

namespace tarn::ui::windows {
namespace {

// Checks the statistics feed first from one thread, then with a writer thread running against a
// draining reader. Samples go in by track index, and the Drain helper below collects what the
// feed's three callbacks deliver into a Drained, in the order delivered. A drain consumes what it
// hands out, so a test that needs the same result twice has to keep the Drained. The last test
// calls the feed's own Drain instead, since it checks each sample as it arrives.
struct Drained {
    int clears = 0;
    std::vector<std::pair<ULONG, monitoring::PlaybackStatSample>> playback;
    std::vector<std::pair<ULONG, ULONG>> record;
};

Drained Drain(monitoring::CPlaybackStatisticsFeed& feed) {
    Drained d;
    feed.Drain(
        [&] { ++d.clears; },
        [&](ULONG t, const monitoring::PlaybackStatSample& s) { d.playback.emplace_back(t, s); },
        [&](ULONG t, ULONG a) { d.record.emplace_back(t, a); });
    return d;
}

TEST(PlaybackFeedTest, DrainsEachTrackOldestFirstAndIgnoresIndexesBeyondTheTables) {
    auto feed = std::make_unique<monitoring::CPlaybackStatisticsFeed>();
    // 407 and 383 are the last indexes the two tables take; 408 and 384 are the first refused.
    EXPECT_TRUE(feed->AddPlaybackSample(407, {1, 2, 3, 4}));
    EXPECT_TRUE(feed->AddPlaybackSample(407, {5, 6, 7, 8}));
    EXPECT_TRUE(feed->AddRecordSample(383, 99));
    EXPECT_FALSE(feed->AddPlaybackSample(408, {9, 9, 9, 9}));
    EXPECT_FALSE(feed->AddPlaybackSample(0xFFFFFFFFu, {9, 9, 9, 9}));
    EXPECT_FALSE(feed->AddRecordSample(384, 9));
    const Drained d = Drain(*feed);
    EXPECT_EQ(d.clears, 0);
    ASSERT_EQ(d.playback.size(), 2u);
    EXPECT_EQ(d.playback[0].first, 407u);
    EXPECT_EQ(d.playback[0].second.forward, 1u);
    EXPECT_EQ(d.playback[1].second.backwardPending, 8u);
    ASSERT_EQ(d.record.size(), 1u);
    EXPECT_EQ(d.record[0], (std::pair<ULONG, ULONG>{383, 99}));
    // The first drain emptied the ring, so a sample is delivered once.
    EXPECT_TRUE(Drain(*feed).playback.empty());
}

TEST(PlaybackFeedTest, AClearDropsWhatCameBeforeItAndIsToldOnce) {
    auto feed = std::make_unique<monitoring::CPlaybackStatisticsFeed>();
    feed->AddPlaybackSample(3, {1, 1, 1, 1});
    feed->AddRecordSample(3, 1);
    // Both tracks lose their earlier sample, though only the playback track gets a new one
    // afterwards.
    feed->ClearData();
    feed->AddPlaybackSample(3, {2, 2, 2, 2});
    Drained d = Drain(*feed);
    EXPECT_EQ(d.clears, 1);
    ASSERT_EQ(d.playback.size(), 1u);
    EXPECT_EQ(d.playback[0].second.forward, 2u);
    EXPECT_TRUE(d.record.empty());
    EXPECT_EQ(Drain(*feed).clears, 0);
}

TEST(PlaybackFeedTest, AFullRingDropsTheNewestAndCountsThem) {
    auto feed = std::make_unique<monitoring::CPlaybackStatisticsFeed>();
    const size_t extra = 5;
    for (size_t i = 0; i < monitoring::CPlaybackStatisticsFeed::kRingSize + extra; ++i)
        feed->AddRecordSample(0, static_cast<ULONG>(i));
    // The values count up from 0 and nothing drains meanwhile, so the last one kept is kRingSize -
    // 1 and the five after it are the ones counted.
    EXPECT_EQ(feed->Dropped(), extra);
    const Drained d = Drain(*feed);
    ASSERT_EQ(d.record.size(), monitoring::CPlaybackStatisticsFeed::kRingSize);
    EXPECT_EQ(d.record.back().second, monitoring::CPlaybackStatisticsFeed::kRingSize - 1);
    // The drain made room, so a ring that was full takes samples again.
    EXPECT_TRUE(feed->AddRecordSample(0, 1));
}

TEST(PlaybackFeedTest, EveryTrackWrittenWhileTheReaderDrainsAndClearsArrivesInOrder) {
    auto feed = std::make_unique<monitoring::CPlaybackStatisticsFeed>();
    // The periods after the last clear stay for the reader however the two threads are scheduled:
    // a writer that runs to its end before the reader's first turn still leaves them.
    constexpr ULONG kPeriods = 450;
    // 450 % 100 = 50: the clears come after periods 100, 200, 300 and 400, and periods 401 to 450
    // follow the last of them.
    constexpr ULONG kAfterLastClear = kPeriods % 100;
    std::atomic<bool> done{false};
    std::atomic<size_t> allocations{0};
    std::thread writer([&] {
        platform::testing::CountAllocations count;
        for (ULONG period = 1; period <= kPeriods; ++period) {
            for (ULONG t = 0; t < monitoring::CPlaybackStatisticsFeed::kPlaybackTracks; ++t)
                feed->AddPlaybackSample(t, {period, period, period, period});
            for (ULONG t = 0; t < monitoring::CPlaybackStatisticsFeed::kRecordTracks; ++t)
                feed->AddRecordSample(t, period);
            if (period % 100 == 0) feed->ClearData();
            // Gives the reader a turn, as the periods of an engine do.
            if (period % 16 == 0) std::this_thread::yield();
        }
        allocations = count.Count();
        done = true;
    });
    std::vector<ULONG> last(monitoring::CPlaybackStatisticsFeed::kPlaybackTracks, 0);
    size_t received = 0;
    while (true) {
        // Read before the drain, not after: once it is true everything has been written, so the
        // drain that follows takes the rest. Read afterwards, it could end the loop with samples
        // still in the ring.
        const bool finished = done.load();
        feed->Drain([&] { std::fill(last.begin(), last.end(), 0); },
                    [&](ULONG t, const monitoring::PlaybackStatSample& s) {
                        // Periods start at 1, so the first sample passes against the 0 set at the
                        // start and at each clear. Only a repeated or older period fails.
                        EXPECT_GT(s.forward, last[t]);
                        last[t] = s.forward;
                        ++received;
                    },
                    [](ULONG, ULONG) {});
        if (finished) break;
    }
    writer.join();
    EXPECT_EQ(allocations.load(), 0u);
    // A lower bound, because how many samples from before the last clear are seen depends on the
    // scheduling.
    EXPECT_GE(received, size_t{kAfterLastClear} * monitoring::CPlaybackStatisticsFeed::kPlaybackTracks);
}

}  // namespace
}  // namespace tarn::ui::windows
