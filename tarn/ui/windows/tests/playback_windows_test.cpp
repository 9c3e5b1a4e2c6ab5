// The studio's playback windows on their views, offscreen: the statistics window's "Record" box
// and bands on a grab, the profiling dialog's controls, trackbars, Enter and close box.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QTimer>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <map>
#include <string>
#include <vector>

#include "platform/registry/tests/temp_registry.h"
#include "platform/testing/threads.h"
#include "platform/ui/gdi.h"
#include "platform/ui/test_application.h"
#include "tarn/ui/windows/dialog_frame.h"
#include "tarn/ui/windows/model/playback_stat_window.h"
#include "tarn/ui/windows/model/profiling_dialog.h"
#include "tarn/ui/windows/model/tests/history_fixture.h"
#include "tarn/ui/windows/model/window_factory.h"
#include "tarn/ui/windows/window_frame.h"

namespace tarn::ui::windows::playback_windows_test {
namespace {

using testing::CPaceRef;
using V = monitoring::ProfilingValue;
using W = CTarnPlaybackProfilingWnd;

// Stands in for the studio behind the statistics window. Playback track 4 is the one the test
// feeds with samples; record track 1 gets none, so the record graph has nothing to draw.
class CStatSource final : public monitoring::IPlaybackStatisticsSource {
public:
    // Hands out the address of a member, so the feed is valid only as long as this source lives.
    monitoring::CPlaybackStatisticsFeed* Feed() override { return &feed; }
    std::vector<ULONG> PlaybackTracks() override { return {4}; }
    std::vector<ULONG> RecordTracks() override { return {1}; }
    monitoring::PlaybackStatScales Scales() override { return {12288, 10240, 2048, 8192}; }
    monitoring::CPlaybackStatisticsFeed feed;
};

// A studio that stores whatever it is sent, without clamping or refusing. A corrected value found
// in it must therefore have been corrected by the dialog.
class CProfilingSource final : public monitoring::IPlaybackProfilingSource {
public:
    HRESULT Get(V which, ULONG* value) override {
        *value = values[which];
        return S_OK;
    }
    HRESULT Set(V which, ULONG value) override {
        // Logs each write in order, so a test can check which values were sent and in what
        // sequence, not just the final state.
        sets.push_back(static_cast<int>(which));
        values[which] = value;
        return S_OK;
    }
    HRESULT ResetToFactory() override { return S_OK; }
    // The threshold starts below the cache length (10240 against 12288), which leaves room for a
    // test to push it over.
    std::map<V, ULONG> values{{V::CacheLength, 12288},     {V::Threshold, 10240},
                              {V::StallThreshold, 2048},   {V::Burst, 0},
                              {V::BurstGranularity, 4096}, {V::VideoFrameLoops, 1},
                              {V::RecordCacheLength, 8192}};
    std::vector<int> sets;
};

// Lives at namespace scope because the pace maker is installed as a plain function pointer, which
// cannot capture a fixture. The tests in this process share it.
CSteppedPace g_pace;
std::unique_ptr<IReaderPace> TestPace() {
    return std::make_unique<CPaceRef>(g_pace);
}

COLORREF At(const QImage& image, int x, int y) {
    return platform::ui::FromQColor(image.pixelColor(x, y));
}

// Installs the real view and window factories plus the stepped pace, so a window opened through
// the slot is built with its Qt frame while its readings wait for the test.
class PlaybackWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ui::TestApplication();
        previous_ = monitoring::SetWindowViewFactory(&WindowFrameFactory());
        previousWindows_ = monitoring::SetMonitoringWindowFactory(&LibraryWindowFactory());
        history_testing::SetPaceMaker(&TestPace);
    }
    // Closes the slot while the factories and the pace are still installed. The frames are then
    // deleted by naming DeferredDelete explicitly, since processEvents alone does not deliver
    // those deletions when no event loop is running. Only after that are the previous factories
    // put back.
    void TearDown() override {
        slot_.Close();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        history_testing::SetPaceMaker(nullptr);
        monitoring::SetMonitoringWindowFactory(previousWindows_);
        monitoring::SetWindowViewFactory(previous_);
    }
    // Returns the first top-level widget of the given type, or null. With two frames of one type
    // open the choice would be arbitrary, so a test should keep at most one of each.
    template <class Frame>
    static Frame* Find() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* frame = dynamic_cast<Frame*>(w)) return frame;
        return nullptr;
    }

    // Declared first and so destroyed last, after the slot.
    platform::testing::TempRegistry registry_;
    monitoring::IWindowViewFactory* previous_ = nullptr;
    monitoring::IMonitoringWindowFactory* previousWindows_ = nullptr;
    CSteppedPace& pace_ = g_pace;
    monitoring::CWindowSlot slot_;
};

TEST_F(PlaybackWindowsTest, TheStatisticsWindowShowsItsBandsAndRecordBox) {
    auto source = std::make_unique<CStatSource>();
    // The slot takes ownership on Open, so the raw pointer is taken before the move and is good
    // only while the window keeps its source.
    CStatSource* feed = source.get();
    ASSERT_TRUE(slot_.Open(monitoring::WindowKind::PlaybackStatistics, std::move(source), nullptr,
                           false, false));
    pace_.AwaitReader();
    // Samples go in before the step, so the one reading it releases already finds them.
    for (int i = 0; i < 50; ++i) feed->feed.AddPlaybackSample(4, {9000, 11000, 4000, 6000});
    ASSERT_TRUE(pace_.Step());
    auto* frame = Find<CWindowFrame>();
    ASSERT_NE(frame, nullptr);
    auto* window = dynamic_cast<CTarnPlaybackStatWnd*>(frame->Model());
    ASSERT_NE(window, nullptr);
    QCheckBox* record = frame->CheckBox(CTarnPlaybackStatWnd::kRecordCheckBox);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->text(), "Record");
    // Clicks near the left edge because a checkbox reacts only on its indicator and label; the
    // widget's centre may lie beyond both.
    QTest::mouseClick(record, Qt::LeftButton, {}, QPoint(5, record->height() / 2));
    EXPECT_TRUE(window->DrawRecord());

    QWidget* client = frame->ClientArea();
    const QImage image = client->grab().toImage();
    // Two rows: the playback graph at (28, 40), the record graph below it.
    const int rh = (client->height() - 40) / 2;
    const int h = rh - 5;
    const int mid = 40 + h / 2;
    // Two pixels inside the graph's right end, where the newest samples stand. With a client 400
    // wide the graph runs from 28 to 368 and this is 366. With a client 300 high, rh is 130, h is
    // 125 and mid is 102.
    const int right = 3 + 25 + (client->width() - 35 - 25) - 2;
    EXPECT_EQ(At(image, right, mid - 2), CTarnPlaybackStatWnd::kBufferedFill);
    EXPECT_EQ(At(image, right, mid + 2), CTarnPlaybackStatWnd::kBufferedFill);
    EXPECT_EQ(At(image, right, 41), RGB(0, 0, 0));                    // above the buffered samples
    EXPECT_EQ(At(image, 40, mid), CTarnPlaybackStatWnd::kStallBand);  // no samples back there
    EXPECT_EQ(At(image, 40, 40 + rh + h / 2), RGB(0, 0, 0));          // the record graph
}

TEST_F(PlaybackWindowsTest, TheProfilingDialogSendsWhatTheUserDoes) {
    auto source = std::make_unique<CProfilingSource>();
    CProfilingSource* studio = source.get();
    ASSERT_TRUE(slot_.Open(monitoring::WindowKind::PlaybackProfiling, std::move(source), nullptr,
                           false, false));
    auto* frame = Find<CDialogFrame>();
    ASSERT_NE(frame, nullptr);
    frame->Show();
    EXPECT_EQ(frame->windowTitle(), "Tarn Profiling");
    auto* cache = qobject_cast<QSlider*>(frame->Control(W::kCacheTrackbar));
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->maximum(), 131072);
    EXPECT_EQ(cache->value(), 12288);
    EXPECT_FALSE(frame->Control(W::kBurstTrackbar)->isEnabled());

    // A key on the threshold trackbar is a release: snapped back under the cache length.
    auto* threshold = qobject_cast<QSlider*>(frame->Control(W::kThresholdTrackbar));
    ASSERT_NE(threshold, nullptr);
    threshold->setValue(20000);
    // 20000 exceeds the cache length of 12288, so studio, trackbar and edit field must all end at
    // 12288.
    EXPECT_EQ(studio->values[V::Threshold], 12288u);
    EXPECT_EQ(threshold->value(), 12288);
    EXPECT_EQ(qobject_cast<QLineEdit*>(frame->Control(W::kThresholdEdit))->text(), "12288");

    auto* edit = qobject_cast<QLineEdit*>(frame->Control(W::kCacheEdit));
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    // Selecting the old text makes the typed digits replace it instead of being added to it.
    edit->selectAll();
    QTest::keyClicks(edit, "20000");
    // Drops the writes logged by the threshold step, so the list below holds only what Enter
    // sends.
    studio->sets.clear();
    QTest::keyClick(edit, Qt::Key_Return);
    // Enter sends four values in a fixed order, although only the cache field was edited.
    EXPECT_EQ(studio->sets, (std::vector<int>{0, 1, 2, 4}));
    EXPECT_EQ(cache->value(), 20000);

    QTest::mouseClick(qobject_cast<QPushButton*>(frame->Control(W::kStallSet)), Qt::LeftButton);
    // The log ended with 4 after Enter, so a last entry of 2 can only come from this click.
    EXPECT_EQ(studio->sets.back(), 2);

    frame->close();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Closing the frame also empties the slot; TearDown then calls Close on a slot already closed.
    EXPECT_FALSE(slot_.IsOpen());
}

// A host that quits with the profiling dialog and the statistics window open: both close as the
// application closes every window, so the quit goes on, and nothing of them is left.
TEST_F(PlaybackWindowsTest, AnApplicationsQuitEndsWithTheDialogAndAFrameOpen) {
    // Counted before either window opens, as the baseline for the check at the end.
    const std::size_t threads = platform::testing::ThreadCount();
    monitoring::CWindowSlot statistics;
    ASSERT_TRUE(statistics.Open(monitoring::WindowKind::PlaybackStatistics, std::make_unique<CStatSource>(),
                                nullptr, false, false));
    ASSERT_TRUE(slot_.Open(monitoring::WindowKind::PlaybackProfiling, std::make_unique<CProfilingSource>(),
                           nullptr, false, false));
    ASSERT_NE(Find<CDialogFrame>(), nullptr);
    Find<CDialogFrame>()->Show();
    QMainWindow host;
    host.show();
    // Queued rather than called directly, because a quit before exec has no loop to end.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // If a window holds up the quit, the loop ends after five seconds with code 3, and the test
    // fails instead of hanging.
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(3); });
    watchdog.start(5000);
    EXPECT_EQ(QApplication::exec(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(slot_.IsOpen());
    EXPECT_FALSE(statistics.IsOpen());
    EXPECT_EQ(Find<CDialogFrame>(), nullptr);
    EXPECT_EQ(Find<CWindowFrame>(), nullptr);
    EXPECT_EQ(platform::testing::ThreadCount(), threads);  // the statistics' reader ended
}

}  // namespace
}  // namespace tarn::ui::windows::playback_windows_test
