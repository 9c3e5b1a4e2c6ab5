// The playback statistics window without a display: what it drains, what it keeps and what it
// draws.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <variant>

#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/ui/windows/model/playback_stat_window.h"
#include "tarn/ui/windows/model/tests/history_fixture.h"
#include "tarn/ui/windows/model/window_factory.h"

namespace tarn::ui::windows::playback_stat_test {
namespace {

using testing::CPaceRef;
using testing::CRecordingViews;
using testing::ItemsOf;

// Runs the statistics window against a recording view, with its reader advanced by hand. A test
// changes the Studio or writes to its feed, calls Step so that the window takes over the new
// state, and then inspects the window's sample lists or the display list that Paint fills. Others
// pass samples and scales straight to the graph drawing methods and check the resulting shapes.
// The last tests write to the feed from a second thread while the window reads it. Open has to
// come before Step and Paint.
constexpr SIZE kClient{320, 256};
constexpr COLORREF kBlack = RGB(0, 0, 0);

// The studio as the window reads it: a feed, track lists and scales the test sets.
struct Studio {
    // Guards the track lists and the scales, which the window's reader copies while a test may be
    // setting them. The feed is used without it, as it takes a writer and a reader at once.
    std::mutex mutex;
    monitoring::PlaybackFeedPtr feed = std::make_shared<monitoring::CPlaybackStatisticsFeed>();
    std::vector<ULONG> playback;
    std::vector<ULONG> record;
    // In order: the cache length, the threshold, the stall threshold and the record cache length.
    monitoring::PlaybackStatScales scales{12288, 10240, 2048, 8192};
};

class CTestSource final : public monitoring::IPlaybackStatisticsSource {
public:
    // Keeps a reference only, so the Studio must outlive the window that owns this source. In the
    // fixture TearDown destroys the window before the members go.
    explicit CTestSource(Studio& studio) : studio_(studio) {}
    monitoring::CPlaybackStatisticsFeed* Feed() override { return studio_.feed.get(); }
    // Returns a copy made under the lock, so the caller can go through it while a test sets new
    // tracks.
    std::vector<ULONG> PlaybackTracks() override {
        std::lock_guard lock(studio_.mutex);
        return studio_.playback;
    }
    std::vector<ULONG> RecordTracks() override {
        std::lock_guard lock(studio_.mutex);
        return studio_.record;
    }
    monitoring::PlaybackStatScales Scales() override {
        std::lock_guard lock(studio_.mutex);
        return studio_.scales;
    }

private:
    Studio& studio_;
};

// Picks the track labels out of all the texts drawn: a P or an R with a digit after it. "P10"
// counts, a scale number such as "8192" does not. The size is tested first so that the second
// character exists. The drawing order is kept, and the tests index by it.
std::vector<monitoring::DisplayText> Labels(const monitoring::DisplayList& list) {
    std::vector<monitoring::DisplayText> labels;
    for (const monitoring::DisplayText& t : ItemsOf<monitoring::DisplayText>(list))
        if (t.text.size() > 1 && (t.text[0] == u'P' || t.text[0] == u'R') && t.text[1] >= u'0' &&
            t.text[1] <= u'9')
            labels.push_back(t);
    return labels;
}

class PlaybackStatWindowTest : public ::testing::Test {
protected:
    // Has to come before a window is opened, so that its view is made by the recording factory.
    void SetUp() override { previous_ = monitoring::SetWindowViewFactory(&views_); }
    // The window goes first, while the recording views and the studio it uses are still there;
    // then the earlier factory is put back for other tests.
    void TearDown() override {
        if (window_ != nullptr) window_->Destroy();
        monitoring::SetWindowViewFactory(previous_);
    }

    // The window is ended by Destroy, not by a delete here. Only the latest window is remembered
    // for TearDown, so a test that opens a second one destroys the first itself. The pace is
    // handed over as a reference, which leaves the test in control of the reader's steps.
    CTarnPlaybackStatWnd* Open() {
        auto* window = new CTarnPlaybackStatWnd(std::make_unique<CTestSource>(studio_), &slot_,
                                                std::make_unique<CPaceRef>(pace_));
        EXPECT_TRUE(window->Open(nullptr));
        pace_.AwaitReader();
        window_ = window;
        return window;
    }
    // One reader step: the feed drained, the lists and scales copied.
    void Step() { ASSERT_TRUE(pace_.Step()); }
    monitoring::DisplayList Paint() {
        monitoring::DisplayList list;
        window_->Paint(list, kClient);
        return list;
    }
    // The window sees the new lists only after the next Step. Leaving out the second argument
    // empties the record list.
    void SetTracks(std::vector<ULONG> playback, std::vector<ULONG> record = {}) {
        std::lock_guard lock(studio_.mutex);
        studio_.playback = std::move(playback);
        studio_.record = std::move(record);
    }

    // Declared first and so destroyed last, after everything that might still use the registry.
    platform::testing::TempRegistry registry_;
    CRecordingViews views_;
    monitoring::IWindowViewFactory* previous_ = nullptr;
    CSteppedPace pace_;
    monitoring::CWindowSlot slot_;
    Studio studio_;
    CTarnPlaybackStatWnd* window_ = nullptr;
};

TEST_F(PlaybackStatWindowTest, OneTrackFillsTheAreaFiveShowTheFirstAndTheLastInTwoRows) {
    Open();
    EXPECT_EQ(views_.record.args.title, u"Tarn Playback Statistics");
    EXPECT_TRUE(Labels(Paint()).empty());  // nothing playing: nothing drawn

    SetTracks({5});
    Step();
    std::vector<monitoring::DisplayText> labels = Labels(Paint());
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].text, u"P5");
    EXPECT_EQ(labels[0].rect.top, 40);
    EXPECT_EQ(labels[0].rect.left, 3);
    // cw = 320 - 35, rh = 256 - 40: the graph beside the label, 5 pixels short of the row.
    const std::vector<monitoring::DisplayFill> fills = ItemsOf<monitoring::DisplayFill>(Paint());
    // The graph starts 25 pixels right of the label at 3, and its width is those 25 less than cw:
    // 285 - 25 = 260. Its height is 216 - 5 = 211.
    const bool oneGraph =
        std::any_of(fills.begin(), fills.end(), [](const monitoring::DisplayFill& f) {
            return f.colour == kBlack && f.rect.left == 28 && f.rect.top == 40 &&
                   f.rect.right == 28 + 260 && f.rect.bottom == 40 + 211;
        });
    EXPECT_TRUE(oneGraph);

    // Tracks 4, 6 and 8 get no row. The two rows share the 216 pixels below the top 40, so the
    // second starts at 40 + 108 = 148.
    SetTracks({2, 4, 6, 8, 10});
    Step();
    labels = Labels(Paint());
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0].text, u"P2");
    EXPECT_EQ(labels[1].text, u"P10");
    EXPECT_EQ(labels[1].rect.top, 40 + 108);
    EXPECT_EQ(labels[1].rect.left, 3);
}

TEST_F(PlaybackStatWindowTest, RecordAddsARowWithTheFirstRecordTrackAndIsSaved) {
    CTarnPlaybackStatWnd* window = Open();
    SetTracks({1, 2}, {7, 9});
    Step();
    ASSERT_EQ(window->CheckBoxes().size(), 1u);
    EXPECT_EQ(window->CheckBoxes()[0].text, u"Record");
    EXPECT_FALSE(window->CheckBoxes()[0].checked);
    // Ticked after the step, and the paint shows R7 without another one: the record list was
    // copied while the box was still off.
    window->OnCheckBox(CTarnPlaybackStatWnd::kRecordCheckBox, true);
    const std::vector<monitoring::DisplayText> labels = Labels(Paint());
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[2].text, u"R7");
    // Three rows of 216 / 3 = 72 pixels, the record row last, at 40 + 144 = 184. Record track 9 is
    // not shown.
    EXPECT_EQ(labels[2].rect.top, 40 + 2 * ((256 - 40) / 3));

    // Destroying the window saves its settings, which are read back below. The pointer is cleared
    // so that TearDown does not destroy it again.
    window_->Destroy();
    window_ = nullptr;
    auto key = platform::RegistryKey::CurrentUser().Open(u"Software\\Corvane\\Tarn\\TarnProfiling");
    ASSERT_TRUE(key);
    EXPECT_EQ(key.value.QueryDword(u"StatWnd Draw Record").value, 1u);
    EXPECT_TRUE(key.value.QueryDword(u"StatWnd HistorySize"));
    EXPECT_FALSE(key.value.QueryDword(u"Transparency"));
    // The new window has had no box ticked, so its setting can only come from the stored value.
    EXPECT_TRUE(Open()->DrawRecord());
}

TEST_F(PlaybackStatWindowTest, DrainsTheFeedAndAClearEmptiesTheLists) {
    CTarnPlaybackStatWnd* window = Open();
    studio_.feed->AddPlaybackSample(3, {10, 20, 30, 40});
    studio_.feed->AddPlaybackSample(3, {11, 21, 31, 41});
    studio_.feed->AddRecordSample(4, 500);
    Step();
    std::vector<monitoring::PlaybackStatSample> samples = window->PlaybackSamples(3);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].forward, 11u);  // newest first
    EXPECT_EQ(window->RecordSamples(4), std::vector<ULONG>{500});
    // An index one past the table gives an empty list instead of a read outside it.
    EXPECT_TRUE(window->PlaybackSamples(408).empty());

    // The earlier samples have already left the feed, so the window must empty its own lists on
    // being told of the clear. It must do so before it adds the sample that follows in the same
    // drain, or that one would be lost too.
    studio_.feed->ClearData();
    studio_.feed->AddPlaybackSample(3, {12, 22, 32, 42});
    Step();
    samples = window->PlaybackSamples(3);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].forward, 12u);
    EXPECT_TRUE(window->RecordSamples(4).empty());
}

// The polygons of one graph 300 x 90 at (0, 0): mid 45, one cache length t = 30 pixels.
struct Graph {
    static constexpr RECT kRect{0, 0, 300, 90};
    static constexpr LONG kMid = 45;
    // A third of the height. Each half of the graph is 45 pixels, or one and a half cache lengths,
    // so with a length of 12288 a count above 18432 is clipped.
    static constexpr LONG kT = 30;
};

TEST_F(PlaybackStatWindowTest, TheBandsFollowTheScales) {
    CTarnPlaybackStatWnd* window = Open();
    const monitoring::PlaybackStatScales scales{12288, 10240, 2048, 8192};
    struct Case {
        const char* name;
        monitoring::PlaybackStatSample sample;
        int polygon;  // 0 forward + pending, 1 forward, 2 backward + pending, 3 backward
        LONG y;       // of the sample's point
    } cases[] = {
        {"forward at the cache length reaches the upper cache line",
         {12288, 12288, 0, 0},
         1,
         Graph::kMid - Graph::kT},
        {"above half the graph is clipped at the top", {40000, 40000, 0, 0}, 0, 0},
        {"backward at the cache length reaches the lower cache line",
         {0, 0, 12288, 12288},
         3,
         Graph::kMid + Graph::kT},
        {"backward of 0 stays at the middle", {12288, 12288, 0, 0}, 3, Graph::kMid},
        {"a count near the top of its range does not wrap", {0, 0xFFFFFFFFu, 0, 0}, 0, 0},
    };
    // A count is scaled as count * 30 / 12288 pixels from the middle: 12288 gives 30, and 40000
    // gives 97, which is past the edge at 45. 0xFFFFFFFF * 30 does not fit in 32 bits, so a
    // product that narrow would land somewhere inside the graph instead of at its top.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSampleList<monitoring::PlaybackStatSample> list;
        list.Add(c.sample);
        monitoring::DisplayList out;
        window->DrawPlaybackGraph(out, Graph::kRect, list, scales);
        const std::vector<monitoring::DisplayPolygon> polygons =
            ItemsOf<monitoring::DisplayPolygon>(out);
        ASSERT_EQ(polygons.size(), 4u);
        // One sample makes three points; the middle one is the sample itself, at the graph's right
        // edge.
        ASSERT_EQ(polygons[c.polygon].points.size(), 3u);
        EXPECT_EQ(polygons[c.polygon].points[1].y, c.y);
        EXPECT_EQ(polygons[c.polygon].points[1].x, 300);
    }
}

TEST_F(PlaybackStatWindowTest, ABackwardBufferOfZeroDrawsNothingBelowTheStallBand) {
    CTarnPlaybackStatWnd* window = Open();
    const monitoring::PlaybackStatScales scales{12288, 10240, 2048, 8192};
    // 2048 * 30 / 12288 = 5 pixels, so nothing may be drawn below y = 50.
    const LONG S = 2048 * Graph::kT / 12288;
    CSampleList<monitoring::PlaybackStatSample> list;
    for (int i = 0; i < 20; ++i) list.Add({6000, 9000, 0, 0});
    monitoring::DisplayList out;
    window->DrawPlaybackGraph(out, Graph::kRect, list, scales);
    for (const monitoring::DisplayPolygon& polygon : ItemsOf<monitoring::DisplayPolygon>(out))
        for (const POINT& p : polygon.points) EXPECT_LE(p.y, Graph::kMid + S);
    const std::vector<monitoring::DisplayFill> fills = ItemsOf<monitoring::DisplayFill>(out);
    // The background comes first, then the stall band, which reaches down to 50.
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[1].colour, CTarnPlaybackStatWnd::kStallBand);
    EXPECT_EQ(fills[1].rect.bottom, Graph::kMid + S);
}

// Settings loaded from the registry are not ordered: a stall threshold or threshold of several
// cache lengths stays inside its graph, band, lines and labels.
TEST_F(PlaybackStatWindowTest, UnorderedStoredSettingsStayInsideTheGraph) {
    CTarnPlaybackStatWnd* window = Open();
    // Starts at 100 rather than 0, so that a y clipped to 0 instead of to the graph's own top is
    // caught.
    const RECT graph{0, 100, 300, 190};
    // The right and bottom edges count as inside, since a fill's right and bottom may equal the
    // graph's.
    const auto inside = [&](LONG x, LONG y) {
        return x >= graph.left && x <= graph.right && y >= graph.top && y <= graph.bottom;
    };
    CSampleList<monitoring::PlaybackStatSample> samples;
    // Small enough to stay inside by itself: even 500 + 900 = 1400 is 42 pixels at a cache length
    // of 1000, under the 45 of a half. Only the settings can push anything out.
    samples.Add({500, 900, 500, 900});
    // With t at 30 pixels, a threshold of 4000 lies 120 pixels from the middle and a stall
    // threshold of 5000 lies 150, both far past the 45 there are. The second set tries a stall
    // threshold whose product with t needs more than 32 bits.
    for (const monitoring::PlaybackStatScales& scales :
         {monitoring::PlaybackStatScales{1000, 4000, 5000, 0},
          monitoring::PlaybackStatScales{1000, 900, 0xFFFFFFFFull, 0}}) {
        monitoring::DisplayList out;
        window->DrawPlaybackGraph(out, graph, samples, scales);
        for (const monitoring::DisplayFill& f : ItemsOf<monitoring::DisplayFill>(out)) {
            EXPECT_TRUE(inside(f.rect.left, f.rect.top));
            EXPECT_TRUE(inside(f.rect.right, f.rect.bottom));
        }
        for (const monitoring::DisplayLine& l : ItemsOf<monitoring::DisplayLine>(out)) {
            EXPECT_TRUE(inside(l.from.x, l.from.y));
            EXPECT_TRUE(inside(l.to.x, l.to.y));
        }
        for (const monitoring::DisplayPolygon& p : ItemsOf<monitoring::DisplayPolygon>(out))
            for (const POINT& point : p.points) EXPECT_TRUE(inside(point.x, point.y));
        for (const monitoring::DisplayText& text : ItemsOf<monitoring::DisplayText>(out)) {
            EXPECT_GE(text.rect.top, graph.top);
            EXPECT_LE(text.rect.bottom, graph.bottom);
        }
    }
}

TEST_F(PlaybackStatWindowTest, ACacheOrRecordLengthOfZeroDrawsTheBackgroundAndFrameOnly) {
    CTarnPlaybackStatWnd* window = Open();
    CSampleList<monitoring::PlaybackStatSample> playback;
    playback.Add({100, 200, 300, 400});
    CSampleList<ULONG> record;
    record.Add(100);
    monitoring::DisplayList out;
    // Counts are scaled by dividing by the cache length, so a length of 0 must skip the bands,
    // lines and labels altogether.
    window->DrawPlaybackGraph(out, Graph::kRect, playback,
                              monitoring::PlaybackStatScales{0, 0, 0, 0});
    window->DrawRecordGraph(out, Graph::kRect, record, 0);
    EXPECT_TRUE(ItemsOf<monitoring::DisplayPolygon>(out).empty());
    EXPECT_TRUE(ItemsOf<monitoring::DisplayText>(out).empty());
    // One background for each of the two graphs.
    EXPECT_EQ(ItemsOf<monitoring::DisplayFill>(out).size(), 2u);
    EXPECT_EQ(ItemsOf<monitoring::DisplayLine>(out).size(), 8u);  // two frames

    // Through the whole paint too, with a track index beyond the tables.
    {
        // The lock ends with this block because SetTracks takes the same mutex, which a thread
        // must not lock twice.
        std::lock_guard lock(studio_.mutex);
        studio_.scales = monitoring::PlaybackStatScales{0, 0, 0, 0};
    }
    SetTracks({408, 2}, {384});
    window->OnCheckBox(CTarnPlaybackStatWnd::kRecordCheckBox, true);
    Step();
    // P408, P2 and R384: a track beyond the tables still gets its row and label, just without
    // samples.
    EXPECT_EQ(Labels(Paint()).size(), 3u);
}

TEST_F(PlaybackStatWindowTest, TheRecordGraphScalesByTheRecordCacheLength) {
    CTarnPlaybackStatWnd* window = Open();
    CSampleList<ULONG> record;
    record.Add(8192);
    monitoring::DisplayList out;
    window->DrawRecordGraph(out, Graph::kRect, record, 8192);
    const std::vector<monitoring::DisplayPolygon> polygons =
        ItemsOf<monitoring::DisplayPolygon>(out);
    ASSERT_EQ(polygons.size(), 1u);
    EXPECT_EQ(polygons[0].fill, CTarnPlaybackStatWnd::kRecordFill);
    // The record graph rises from the bottom, not from the middle: a full cache length is 30
    // pixels, so the point is at 60.
    EXPECT_EQ(polygons[0].points[1].y, 90 - Graph::kT);
    const std::vector<monitoring::DisplayText> texts = ItemsOf<monitoring::DisplayText>(out);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, u"8192");
    EXPECT_EQ(texts[0].font.face, u"Arial");
}

TEST_F(PlaybackStatWindowTest, EveryTrackWrittenWhileTheWindowDrainsAndTheSliderMoves) {
    CTarnPlaybackStatWnd* window = Open();
    std::vector<ULONG> all(monitoring::CPlaybackStatisticsFeed::kPlaybackTracks);
    for (ULONG t = 0; t < all.size(); ++t) all[t] = t;
    SetTracks(all, {0});
    window->OnCheckBox(CTarnPlaybackStatWnd::kRecordCheckBox, true);
    std::atomic<bool> stop{false};
    // Writes without pacing itself to the reader, so drains, clears and full rings meet in varying
    // order. The first clear comes right after period 0.
    std::thread interrupt([&] {
        for (ULONG period = 0; !stop.load(); ++period) {
            for (ULONG t = 0; t < monitoring::CPlaybackStatisticsFeed::kPlaybackTracks; ++t)
                studio_.feed->AddPlaybackSample(t, {period, period, period, period});
            studio_.feed->AddRecordSample(0, period);
            if (period % 50 == 0) studio_.feed->ClearData();
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 60; ++i) {
        Step();
        // The history size moves through 10 to 499 in jumps, upwards by 37 and then far back, as
        // from 491 to 38 at i = 14. The lists are thus cut as well as extended while samples
        // arrive.
        window->OnSlider(CTarnHistoryWnd::kHistorySlider, 10 + (i * 37) % 490);
        Paint();
    }
    stop = true;
    interrupt.join();
    // Takes what the writer left behind, so the limit is checked on lists that have just been
    // added to.
    Step();
    EXPECT_LE(window->PlaybackSamples(407).size(), static_cast<size_t>(window->HistorySize()));
}

// A sampling step run by hand (as the pictures do) while the reader runs its own: the feed has
// one reader, so the window takes each period once and in order.
TEST_F(PlaybackStatWindowTest, StepsRunAtOnceFromTwoThreadsTakeEachPeriodOnce) {
    CTarnPlaybackStatWnd* window = Open();
    // The longest history keeps the most samples for the order check at the end.
    window->SetHistorySize(CTarnHistoryWnd::kMaxHistorySize);
    constexpr ULONG kTracks = 8;
    std::atomic<bool> stop{false};
    std::atomic<ULONG> written{0};
    std::thread interrupt([&] {
        for (ULONG period = 1; !stop.load(); ++period) {
            for (ULONG t = 0; t < kTracks; ++t)
                studio_.feed->AddPlaybackSample(t, {period, period, period, period});
            // Set after all eight tracks have had the period, so a reader that sees 100 knows that
            // 100 whole periods were offered to the feed.
            written.store(period);
        }
    });
    std::thread byHand([&] {
        for (int i = 0; i < 3000; ++i) window->AcquireNow();
    });
    // On a busy machine the writer may not have had its turn yet: take until it has written.
    for (int i = 0; i < 3000 || written.load() < 100; ++i) window->AcquireNow();
    // The writer is stopped only after both takers are done, so they compete for fresh samples
    // throughout. The take after the joins collects the remainder.
    byHand.join();
    stop = true;
    interrupt.join();
    window->AcquireNow();
    for (ULONG t = 0; t < kTracks; ++t) {
        const std::vector<monitoring::PlaybackStatSample> samples = window->PlaybackSamples(t);
        ASSERT_FALSE(samples.empty());
        // The lists run newest first, so each period must be greater than the next. One taken
        // twice shows as an equal pair and one out of order as a rise, while periods dropped by a
        // full ring are allowed.
        for (size_t i = 1; i < samples.size(); ++i)
            ASSERT_GT(samples[i - 1].forward, samples[i].forward) << "track " << t << " at " << i;
    }
}

TEST_F(PlaybackStatWindowTest, TheFactoryMakesItFromItsSource) {
    // Made without the fixture's Open, so TearDown does not know this window and the test destroys
    // it itself.
    monitoring::IMonitoringWindow* window = LibraryWindowFactory().CreateMonitoringWindow(
        monitoring::WindowKind::PlaybackStatistics, std::make_unique<CTestSource>(studio_), nullptr,
        nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(views_.record.args.title, u"Tarn Playback Statistics");
    window->Destroy();
}

}  // namespace
}  // namespace tarn::ui::windows::playback_stat_test
