// The timecode display and the timecode page's view, offscreen: the display's picture (face,
// focus frame, text), its shared face and font, and the burn-in preview's drag.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/dialog_controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/test_application.h"
#include "tarn/ui/pages/model/timecode_page.h"
#include "tarn/ui/pages/page_view.h"
#include "tarn/ui/pages/timecode_display.h"
#include "tarn/ui/pages/timecode_page_view.h"

namespace {

using namespace tarn::ui::pages;
using platform::ui::ToQColor;

// Calls Draw directly, without waiting for a paint event, so a test sees the display's state as it
// stands at the call. The magenta fill shows through wherever the display leaves a pixel
// unpainted.
QImage Picture(CDisplayTimeCode& display) {
    QImage image(kTimeCodeDisplayWidth, kTimeCodeDisplayHeight, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QPainter painter(&image);
    display.Draw(&painter);
    return image;
}

// QColor::rgb() gives an opaque value and so does a pixel of an RGB32 image, so plain equality
// compares just the colour.
bool Is(const QImage& image, int x, int y, COLORREF colour) {
    return image.pixel(x, y) == ToQColor(colour).rgb();
}

// Gives each test a shown parent window. The displays are its children but belong to the test
// body, so they go before it does; a widget's destructor takes it off its parent, and nothing is
// deleted twice.
class TimeCodeDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ui::TestApplication();
        window_ = std::make_unique<QWidget>();
        window_->resize(200, 60);
        window_->show();
    }

    std::unique_ptr<QWidget> window_;
};

TEST_F(TimeCodeDisplayTest, DrawsWhiteTextOnItsFaceAndTheFocusFrameOnItsEdges) {
    CDisplayTimeCode display(QPoint(4, 4), window_.get(), 1, TCT_PAL_25, TDS_HMS_FRAMES, 0);
    display.show();
    EXPECT_EQ(display.size(), QSize(96, 20));
    display.SetTime(CTimeValue::Hour);
    EXPECT_EQ(display.Shown().Text(), u"01:00:00:00");

    // Counts each edge pixel once: the two rows take the corners, so the columns run from y 1 to
    // 18. A full frame gives 2 * 96 + 2 * 18 = 228.
    const auto edges = [](const QImage& image) {
        int green = 0;
        for (int x = 0; x < 96; ++x) green += Is(image, x, 0, kFocusFrameColour);
        for (int x = 0; x < 96; ++x) green += Is(image, x, 19, kFocusFrameColour);
        for (int y = 1; y < 19; ++y) green += Is(image, 0, y, kFocusFrameColour);
        for (int y = 1; y < 19; ++y) green += Is(image, 95, y, kFocusFrameColour);
        return green;
    };
    const QImage plain = Picture(display);
    EXPECT_EQ(edges(plain), 0);
    // White text inside (0, 3)-(96, 20) only; the face is no face colour magenta anywhere.
    int white = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 96; ++x) {
            EXPECT_NE(plain.pixel(x, y), QColor(Qt::magenta).rgb());
            if (!Is(plain, x, y, kDisplayTextColour)) continue;
            ++white;
            EXPECT_GE(y, 3) << x;
        }
    EXPECT_GT(white, 20);

    // Qt reports hasFocus() only inside the active window, so the window must be active before the
    // focus is checked.
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    display.setFocus();
    ASSERT_TRUE(display.hasFocus());
    EXPECT_EQ(edges(Picture(display)), 2 * 96 + 2 * 18);
}

TEST_F(TimeCodeDisplayTest, ShowsHashesForNoTimeAndTheDropSeparatorAtTheNextRedraw) {
    CDisplayTimeCode display(QPoint(0, 0), window_.get(), 1, TCT_PAL_25, TDS_HMS_FRAMES, 0);
    display.SetTime(CTimeValue::Invalid);
    EXPECT_EQ(display.Shown().Text(), kNoTimeCodeText);

    display.SetTime(CTimeValue::Hour);
    const QImage pal = Picture(display);
    display.SetTimeCodeType(TCT_NTSC_2997_DROP);
    EXPECT_EQ(display.Shown().Text(), u"01:00:00;00");
    const QImage drop = Picture(display);
    // Only the separator before the frames differs: the right third of the text.
    int changedLeft = 0;
    int changedRight = 0;
    // The text is centred, so a separator of another width would shift the whole line and show up
    // left of column 60 too.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 96; ++x)
            if (pal.pixel(x, y) != drop.pixel(x, y)) ++(x < 60 ? changedLeft : changedRight);
    EXPECT_EQ(changedLeft, 0);
    EXPECT_GT(changedRight, 0);
}

TEST_F(TimeCodeDisplayTest, DisplaysShareOneFaceAndFontWhileAnyLives) {
    // The count is shared by the whole process, so a display still alive from an earlier test
    // would fail here.
    ASSERT_EQ(CDisplayTimeCode::SharedUsers(), 0);
    std::vector<std::unique_ptr<CDisplayTimeCode>> displays;
    for (int id = 1; id <= 3; ++id)
        displays.push_back(std::make_unique<CDisplayTimeCode>(QPoint(0, 0), window_.get(), id,
                                                              TCT_PAL_25, TDS_HMS_FRAMES, 0));
    EXPECT_EQ(CDisplayTimeCode::SharedUsers(), 3);
    // Destroys ids 1 and 2, the first of which created the shared face. Id 3 must still be able to
    // draw with it.
    displays.erase(displays.begin(), displays.begin() + 2);
    EXPECT_EQ(CDisplayTimeCode::SharedUsers(), 1);
    EXPECT_FALSE(Picture(*displays.front()).isNull());
    displays.clear();
    EXPECT_EQ(CDisplayTimeCode::SharedUsers(), 0);
}

// The timecode page as its view sees it: its controls, and the commands the view reported.
class PreviewModel final : public IPageViewModel {
public:
    PreviewModel() { controls.Build(TimeCodeTemplate()); }
    HRESULT QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // Counts without deleting, because the fixture holds the model by value.
    ULONG Release() override { return --refs; }
    UINT DialogTemplate() override { return kTimeCodeTemplateId; }
    // Each call uses up one answer while the count is positive: with answers at 1 the first call
    // gets the controls and the next gets null. A negative count is never changed.
    platform::ui::CDialogControls* Controls() override {
        if (answers == 0) return nullptr;
        if (answers > 0) --answers;
        return &controls;
    }
    // Stores the control's text at the moment of the command, so a test can tell which position
    // was reported. It reads the controls directly and uses up no answer.
    void OnCommand(int id, UINT) override { commands.push_back(controls.GetWindowText(id)); }
    void OnViewShown(BOOL) override {}
    void OnViewDestroyed() override {}
    void OnTimer(UINT id) override { ticks += id == kDisplayTimer; }

    platform::ui::CDialogControls controls;
    std::vector<std::u16string> commands;
    int refs = 0;
    int ticks = 0;
    // How many more times Controls() answers before the page is gone; -1 always.
    int answers = -1;
};

class TimeCodeViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ui::TestApplication();
        InstallTimeCodePageControls();
        // The texts are in place before the view is built, so it starts with the burn-in window at
        // x 10, y 20.
        model_.controls.SetWindowText(kBurnInPreviewId, u"10,20,1,0,0");
        model_.controls.SetWindowText(kLtcDisplayId, u"10:20:30:40");
        view_ =
            std::make_unique<CPageWidget>(&model_, PageViewArgs{nullptr, u"TimeCode", {420, 604}});
        view_->show();
        QApplication::processEvents();
    }
    // The view holds a pointer to the model, so it goes first. Then the template's control maker,
    // which outlives the fixture, is emptied.
    void TearDown() override {
        view_.reset();
        SetCustomControlMaker(kTimeCodeTemplateId, {});
    }
    QWidget* Control(int id) { return view_->Controls().Widget(id); }
    std::u16string PreviewText() { return model_.controls.GetWindowText(kBurnInPreviewId); }

    PreviewModel model_;
    std::unique_ptr<CPageWidget> view_;
};

TEST_F(TimeCodeViewTest, TheWindowIsDraggedWithinThePreviewAndStopsAtItsEdge) {
    QWidget* preview = Control(kBurnInPreviewId);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->geometry(), QRect(192, 484, 113, 100));
    // The small white-on-black window: black inside it, the picture beside it.
    const QImage before = preview->grab().toImage();
    // One pixel in from the window's corner at (10, 20).
    EXPECT_EQ(before.pixel(11, 21), QColor(Qt::black).rgb());
    EXPECT_NE(before.pixel(60, 21), QColor(Qt::black).rgb());

    // A press beside the window grabs nothing.
    QTest::mousePress(preview, Qt::LeftButton, {}, QPoint(60, 60));
    QTest::mouseMove(preview, QPoint(70, 70));
    QTest::mouseRelease(preview, Qt::LeftButton, {}, QPoint(70, 70));
    EXPECT_TRUE(model_.commands.empty());

    // The press lands two pixels right of and below the window's corner, and the drag keeps that
    // offset: a move to (50, 40) puts the corner at (48, 38).
    QTest::mousePress(preview, Qt::LeftButton, {}, QPoint(12, 22));
    QTest::mouseMove(preview, QPoint(50, 40));
    EXPECT_EQ(PreviewText(), u"48,38,1,0,0");
    // The preview is 113 wide, so its last column is 112, which steps of 6 from 100 hit exactly.
    // The moves to 118, 124 and 130 lie outside and change nothing.
    for (int x = 100; x <= 130; x += 6) QTest::mouseMove(preview, QPoint(x, 40));
    // x 112 was the last point inside: the window stopped two pixels left of it.
    EXPECT_EQ(PreviewText(), u"110,38,1,0,0");
    // Here x is inside but y 140 is below the 100 pixel high preview, which is enough for the move
    // to be ignored.
    QTest::mouseMove(preview, QPoint(112, 140));
    EXPECT_EQ(PreviewText(), u"110,38,1,0,0");
    QTest::mouseRelease(preview, Qt::LeftButton, {}, QPoint(112, 140));
    // The release came outside the preview and must still end the drag, or this move, back inside,
    // would carry the window along.
    QTest::mouseMove(preview, QPoint(30, 30));
    EXPECT_EQ(PreviewText(), u"110,38,1,0,0");
    ASSERT_FALSE(model_.commands.empty());
    EXPECT_EQ(model_.commands.back(), u"110,38,1,0,0");

    const QImage after = preview->grab().toImage();
    EXPECT_EQ(after.pixel(111, 39), QColor(Qt::black).rgb());
    EXPECT_NE(after.pixel(11, 21), QColor(Qt::black).rgb());
}

TEST_F(TimeCodeViewTest, APageGoingDuringADragEndsItQuietly) {
    QWidget* preview = Control(kBurnInPreviewId);
    ASSERT_NE(preview, nullptr);
    QTest::mousePress(preview, Qt::LeftButton, {}, QPoint(12, 22));
    QApplication::processEvents();
    // The page goes while the move handles its first answer.
    model_.answers = 1;
    // This move gets the controls once; a second request within the same move gets null. The later
    // move and the release get null from the start.
    QTest::mouseMove(preview, QPoint(50, 40));
    model_.answers = 0;
    QTest::mouseMove(preview, QPoint(60, 40));
    QTest::mouseRelease(preview, Qt::LeftButton, {}, QPoint(60, 40));
    // The page answers again before TearDown destroys the view.
    model_.answers = -1;
    // Exactly one command arrives over the press, both moves and the release.
    EXPECT_EQ(model_.commands.size(), 1u);
}

// SetTime is never called here: the text comes from the page's controls and is looked up at each
// drawing, so a changed text shows in the next picture.
TEST_F(TimeCodeViewTest, TheDisplaysDrawTheTextThePageGaveThem) {
    auto* display = dynamic_cast<CDisplayTimeCode*>(Control(kLtcDisplayId));
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->geometry(), QRect(304, 23, 96, 20));
    const QImage first = Picture(*display);
    model_.controls.SetWindowText(kLtcDisplayId, kNoTimeCodeText);
    const QImage hashes = Picture(*display);
    EXPECT_NE(first, hashes);
    model_.controls.SetWindowText(kLtcDisplayId, u"10:20:30:40");
    // Equality with the first picture also shows that nothing of the hashes stays behind in the
    // display's buffer.
    EXPECT_EQ(Picture(*display), first);
}

TEST_F(TimeCodeViewTest, APageTimerTicksItsModelUntilKilled) {
    view_->SetTimer(kDisplayTimer, 1);
    // Runs the event loop until the first tick, since the timer fires only while events are
    // processed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_.ticks > 0; }));
    view_->KillTimer(kDisplayTimer);
    // Read after the kill, so ticks that came before it are not held against the timer.
    const int ticks = model_.ticks;
    QApplication::processEvents();
    EXPECT_EQ(model_.ticks, ticks);
}

}  // namespace
