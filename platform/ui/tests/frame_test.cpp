/*
 * Drives a recording subclass of CMiniFrameWnd through creation, layout, painting, input,
 * activation and destruction, and checks both the messages it got and the Qt state that results.
 * The fixture makes a new frame and a shared log for each test; a test may install a handler
 * first, then calls Create and reads the log back through the helpers. Create has to come before
 * anything that needs the window, and ShowActive before simulated clicks and focus changes.
 * Teardown destroys the frame and delivers Qt's deferred deletions, so each fixture test also
 * checks that the frame frees itself.
 */
#include "platform/ui/frame.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/test_application.h"

namespace frame_test {

using namespace platform::ui;

struct Message {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// A frame that records its messages into a log that outlives it; handlers may take a message
// (answering its result) or leave it to the base.
class RecordingFrame : public CMiniFrameWnd {
public:
    explicit RecordingFrame(std::shared_ptr<std::vector<Message>> log) : log_(std::move(log)) {}

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // Logged before the handler runs, so a message is counted even when the handler takes it
        // or destroys the window, and anything sent from inside the handler lands after it.
        log_->push_back({message, wParam, lParam});
        if (handler) {
            // A handler that takes a message without writing a result answers 0, as the WM_PAINT
            // one below does.
            LRESULT result = 0;
            if (handler(message, wParam, lParam, &result)) return result;
        }
        return CMiniFrameWnd::WindowProc(message, wParam, lParam);
    }

    std::function<bool(UINT, WPARAM, LPARAM, LRESULT*)> handler;

private:
    std::shared_ptr<std::vector<Message>> log_;
};

using Box = std::array<LONG, 4>;
// As an array, the four edges compare with == and GoogleTest can print them when they differ.
Box B(const RECT& r) {
    return {r.left, r.top, r.right, r.bottom};
}

constexpr DWORD kToolStyle =
    WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPSIBLINGS | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

// The frame is allocated on the heap and the fixture never deletes it. The QPointer turns null
// when the object dies, which is how the tests see that it deleted itself.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApplication();
        log_ = std::make_shared<std::vector<Message>>();
        frame_ = new RecordingFrame(log_);
    }
    void TearDown() override {
        if (frame_ != nullptr) frame_->DestroyWindow();
        // No exec() loop runs here, so deferred deletions have to be delivered by hand before the
        // pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(frame_.isNull()) << "the frame deletes itself";
    }

    // The default rectangle runs from (100, 80) to (300, 220), a window of 200 by 140. Its last
    // column is therefore 199 and its last row 139, the numbers the input tests press at.
    bool Create(DWORD style = kToolStyle, RECT rect = {100, 80, 300, 220}) {
        return frame_->Create(u"Tool", style, rect, nullptr);
    }
    std::vector<UINT> Messages() const {
        std::vector<UINT> out;
        for (const Message& m : *log_) out.push_back(m.message);
        return out;
    }
    int Count(UINT message) const {
        int n = 0;
        for (const Message& m : *log_) n += m.message == message;
        return n;
    }
    // The result points into the log, so it holds only until the next message is recorded or the
    // log is cleared. It is null when the message never came.
    const Message* Last(UINT message) const {
        for (auto it = log_->rbegin(); it != log_->rend(); ++it)
            if (it->message == message) return &*it;
        return nullptr;
    }
    void ShowActive() {
        frame_->ShowWindow(SW_SHOW);
        frame_->activateWindow();
        // Activation is up to the window system and arrives later, so the helper waits for it. A
        // failed wait leaves only this helper; the calling test goes on with the failure recorded.
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame_));
    }
    // A point of the window in its own coordinates.
    void Press(QPoint p, Qt::MouseButton button = Qt::LeftButton) {
        // Only presses: a drag needs its own move and release after it.
        QTest::mousePress(frame_, button, Qt::NoModifier, p);
    }

    std::shared_ptr<std::vector<Message>> log_;
    QPointer<RecordingFrame> frame_;
};

TEST_F(FrameTest, CreateSendsCreateThenCalcSizeThenSize) {
    ASSERT_TRUE(Create());
    // The whole log is compared, so any further message during creation would fail this too.
    const std::vector<UINT> expected{WM_CREATE, WM_NCCALCSIZE, WM_SIZE};
    EXPECT_EQ(Messages(), expected);
    EXPECT_FALSE(frame_->isVisible());
    const RECT w = frame_->GetWindowRect();
    EXPECT_EQ(w.left, 100);
    EXPECT_EQ(w.bottom, 220);
    EXPECT_TRUE(frame_->windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(frame_->windowFlags().testFlag(Qt::FramelessWindowHint));
    // A frame that already has its window refuses a second Create.
    EXPECT_FALSE(frame_->Create(u"again", kToolStyle, {0, 0, 10, 10}, nullptr));
}

TEST_F(FrameTest, ClientAreaIsInsetByTheStyleOrByTheHandler) {
    struct Case {
        DWORD style;
        // Four widths rather than a rectangle. For the sizable style the top inset is the 4-pixel
        // frame plus the 17-pixel small caption, 21; for a plain caption it is 3 + 17 = 20.
        RECT insets;
    };
    const Case cases[] = {
        {kToolStyle, {4, 21, 4, 4}},
        {WS_CAPTION, {3, 20, 3, 3}},
        {WS_BORDER, {1, 1, 1, 1}},
        {WS_POPUP, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(B(NonClientInsets(c.style)), B(c.insets)) << c.style;

    frame_->handler = [](UINT message, WPARAM, LPARAM lParam, LRESULT*) {
        if (message != WM_NCCALCSIZE) return false;
        // The first rectangle is changed in place into the client area. Returning true keeps the
        // base from adding its own insets on top.
        RECT& r = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0];
        r.left += 3;
        r.top += 19;
        r.right -= 3;
        r.bottom -= 3;
        return true;
    };
    ASSERT_TRUE(Create());
    // From 200 by 140: left 3, top 19, right 200 - 3 = 197, bottom 140 - 3 = 137, which leaves a
    // client area of 194 by 118.
    EXPECT_EQ(B(frame_->GetClientRectInWindow()), (Box{3, 19, 197, 137}));
    EXPECT_EQ(B(frame_->GetClientRect()), (Box{0, 0, 194, 118}));
    // WM_SIZE carries the client size, not that of the window.
    const Message* size = Last(WM_SIZE);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(PointX(size->lParam), 194);
    EXPECT_EQ(PointY(size->lParam), 118);

    // A child window made with the frame as parent sits at client coordinates.
    CWnd child(frame_->ClientArea());
    child.setGeometry(0, 0, 10, 10);
    EXPECT_EQ(child.mapTo(frame_.data(), QPoint(0, 0)), QPoint(3, 19));

    // A resize asks again.
    frame_->MoveWindow({100, 80, 250, 200});
    // The window is now 150 by 120, so the client area is 150 - 6 = 144 by 120 - 22 = 98.
    EXPECT_EQ(B(frame_->GetClientRect()), (Box{0, 0, 144, 98}));
}

TEST_F(FrameTest, HandlersPaintTheWholeWindowAndTheClientArea) {
    frame_->handler = [](UINT message, WPARAM wParam, LPARAM, LRESULT* result) {
        // Paint messages carry their painter in wParam. For other messages the pointer is worked
        // out too but never followed.
        QPainter* painter = PainterOf(wParam);
        if (message == WM_NCPAINT) {
            painter->fillRect(0, 0, 200, 140, ToQColor(kRed));
            return true;
        }
        if (message == WM_PAINT) {
            painter->fillRect(0, 0, 5, 5, ToQColor(kBlue));
            return true;
        }
        (void)result;
        return false;
    };
    ASSERT_TRUE(Create());
    const QImage image = frame_->GrabWindow();
    EXPECT_EQ(FromQColor(image.pixelColor(0, 0)), kRed);
    EXPECT_EQ(FromQColor(image.pixelColor(199, 139)), kRed);
    // Client point (0, 0) lies at (4, 21) in the window for this style, so the blue square starts
    // there.
    EXPECT_EQ(FromQColor(image.pixelColor(4, 21)), kBlue);
    // The default erase fills the rest of the client area with the face.
    EXPECT_EQ(FromQColor(image.pixelColor(50, 60)), RGB(212, 208, 200));
    const std::vector<UINT> order{WM_NCPAINT, WM_ERASEBKGND, WM_PAINT};
    std::vector<UINT> painted;
    for (UINT m : Messages())
        if (m == WM_NCPAINT || m == WM_ERASEBKGND || m == WM_PAINT) painted.push_back(m);
    // Grabbing may paint more than once; only the first round of three is compared.
    ASSERT_GE(painted.size(), 3u);
    EXPECT_EQ(std::vector<UINT>(painted.begin(), painted.begin() + 3), order);
}

TEST_F(FrameTest, RefusedCreateDestroysTheFrame) {
    frame_->handler = [](UINT message, WPARAM, LPARAM, LRESULT* result) {
        if (message != WM_CREATE) return false;
        *result = -1;
        return true;
    };
    EXPECT_FALSE(Create());
    EXPECT_EQ(Count(WM_DESTROY), 1);
    // The object still answers here because its deletion waits for the deferred pass in TearDown.
    EXPECT_FALSE(frame_->HasWindow());
}

TEST_F(FrameTest, ClientInputArrivesInClientCoordinates) {
    ASSERT_TRUE(Create());
    ShowActive();
    QTest::mouseClick(frame_->ClientArea(), Qt::LeftButton, Qt::ShiftModifier, QPoint(10, 12));
    QTest::mouseClick(frame_->ClientArea(), Qt::RightButton, Qt::NoModifier, QPoint(7, 5));
    const Message* left = Last(WM_LBUTTONDOWN);
    ASSERT_NE(left, nullptr);
    // The points come back as clicked, without the 4 and 21 pixels of the frame.
    EXPECT_EQ(PointX(left->lParam), 10);
    EXPECT_EQ(PointY(left->lParam), 12);
    EXPECT_TRUE(KeyFlags(left->wParam) & MK_SHIFT);
    const Message* right = Last(WM_RBUTTONDOWN);
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(PointX(right->lParam), 7);
    EXPECT_EQ(Count(WM_NCLBUTTONDOWN), 0);
}

TEST_F(FrameTest, NonClientPressesAreHitTested) {
    ASSERT_TRUE(Create());
    ShowActive();
    struct Case {
        QPoint at;
        LRESULT hit;
    };
    // The window is 200 by 140, so x = 199 and y = 139 are its last column and row. (60, 10) lies
    // within the 21 pixels above the client area, and (0, 0) belongs to two borders at once, which
    // makes it a corner.
    const Case cases[] = {
        {{60, 10}, HTCAPTION}, {{0, 60}, HTLEFT},   {{199, 60}, HTRIGHT},
        {{60, 139}, HTBOTTOM}, {{0, 0}, HTTOPLEFT}, {{60, 60}, HTCLIENT},
    };
    for (const Case& c : cases) {
        // WM_NCHITTEST takes screen coordinates, so the window's position is added.
        const POINT screen{frame_->x() + c.at.x(), frame_->y() + c.at.y()};
        EXPECT_EQ(frame_->WindowProc(WM_NCHITTEST, 0, MakePointLParam(screen.x, screen.y)), c.hit)
            << c.at.x() << "," << c.at.y();
    }
    QTest::mouseClick(frame_, Qt::RightButton, Qt::NoModifier, QPoint(60, 10));
    const Message* right = Last(WM_NCRBUTTONDOWN);
    ASSERT_NE(right, nullptr);
    // Non-client messages carry the hit code in wParam and a screen point in lParam.
    EXPECT_EQ(static_cast<LRESULT>(right->wParam), HTCAPTION);
    EXPECT_EQ(PointX(right->lParam), frame_->x() + 60);
}

TEST_F(FrameTest, CaptionPressMovesAndBorderPressSizes) {
    ASSERT_TRUE(Create());
    ShowActive();
    const QPoint origin = frame_->pos();
    Press(QPoint(60, 10));
    QTest::mouseMove(frame_, QPoint(90, 30));
    QTest::mouseRelease(frame_, Qt::LeftButton, Qt::NoModifier, QPoint(90, 30));
    // The pointer went from (60, 10) to (90, 30), so the window follows by (30, 20).
    EXPECT_EQ(frame_->pos(), origin + QPoint(30, 20));
    EXPECT_EQ(Count(WM_NCLBUTTONUP), 1);

    Press(QPoint(199, 60));
    QTest::mouseMove(frame_, QPoint(219, 60));
    QTest::mouseRelease(frame_, Qt::LeftButton, Qt::NoModifier, QPoint(219, 60));
    EXPECT_EQ(frame_->width(), 220);
    // Dragging the right border by 20 widens 200 to 220; less two 4-pixel borders, the client area
    // is 212 wide.
    EXPECT_EQ(frame_->GetClientRect().right, 212);
}

TEST_F(FrameTest, CloseBoxDestroysAndTheFrameDeletesItself) {
    ASSERT_TRUE(Create());
    ShowActive();
    // The default close box: right of the caption, 13 pixels square.
    const QPoint box(200 - 4 - 2 - 7, 4 + 7);
    ASSERT_EQ(frame_->WindowProc(WM_NCHITTEST, 0,
                                 MakePointLParam(frame_->x() + box.x(), frame_->y() + box.y())),
              HTCLOSE);
    QTest::mouseClick(frame_, Qt::LeftButton, Qt::NoModifier, box);
    const std::vector<UINT> tail{WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY};
    const std::vector<UINT> all = Messages();
    // The search wants the three messages next to each other, so nothing else may be logged
    // between them.
    auto it = std::search(all.begin(), all.end(), tail.begin(), tail.end());
    EXPECT_NE(it, all.end());
    EXPECT_EQ(Last(WM_SYSCOMMAND)->wParam, SC_CLOSE);
    EXPECT_FALSE(frame_->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(frame_.isNull());
}

TEST_F(FrameTest, DestroyFromInsideAHandlerIsSafe) {
    ASSERT_TRUE(Create());
    ShowActive();
    RecordingFrame* self = frame_;
    frame_->handler = [self](UINT message, WPARAM, LPARAM, LRESULT*) {
        // Returning false then hands the same message to the base after the window is gone, so
        // that path is exercised as well.
        if (message == WM_LBUTTONDOWN) self->DestroyWindow();
        return false;
    };
    QTest::mouseClick(frame_->ClientArea(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(Count(WM_DESTROY), 1);
    // Gone: the release after the press reached no handler.
    EXPECT_EQ(Count(WM_LBUTTONUP), 0);
    // The object is still there until the deferred pass, but has no window left to destroy.
    EXPECT_FALSE(frame_->DestroyWindow());
}

TEST_F(FrameTest, ActivationChangesAndFocusLoss) {
    ASSERT_TRUE(Create());
    ShowActive();
    const Message* on = Last(WM_NCACTIVATE);
    ASSERT_NE(on, nullptr);
    EXPECT_EQ(on->wParam, WPARAM{TRUE});
    // The pointer taken above is dead from here on; only messages caused by losing activation are
    // wanted now.
    log_->clear();
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    const std::vector<UINT> expected{WM_NCACTIVATE, WM_ACTIVATE, WM_KILLFOCUS};
    std::vector<UINT> seen;
    for (UINT m : Messages())
        if (m == WM_NCACTIVATE || m == WM_ACTIVATE || m == WM_KILLFOCUS) seen.push_back(m);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(Last(WM_NCACTIVATE)->wParam, WPARAM{FALSE});
    EXPECT_EQ(Last(WM_ACTIVATE)->wParam, WPARAM{WA_INACTIVE});
}

TEST_F(FrameTest, SetTextStoresTheCaption) {
    ASSERT_TRUE(Create());
    frame_->SetWindowText(u"Link");
    ASSERT_NE(Last(WM_SETTEXT), nullptr);
    EXPECT_EQ(frame_->GetWindowText(), u"Link");
    EXPECT_EQ(frame_->windowTitle(), QString("Link"));
}

TEST_F(FrameTest, OwnersDestructionDestroysTheFrame) {
    auto owner = std::make_unique<QWidget>();
    ASSERT_TRUE(frame_->Create(u"Owned", kToolStyle, {0, 0, 100, 80}, owner.get()));
    owner.reset();
    // Read from the shared log, which stays usable whether or not the frame object still exists.
    EXPECT_EQ(Count(WM_DESTROY), 1);
}

TEST(SystemMetrics, HaveTheUsualValues) {
    EXPECT_EQ(GetSystemMetrics(SM_CXFRAME), 4);
    EXPECT_EQ(GetSystemMetrics(SM_CYFRAME), 4);
    EXPECT_EQ(GetSystemMetrics(SM_CXEDGE), 2);
    EXPECT_EQ(GetSystemMetrics(SM_CYSMCAPTION), 17);
    // An unknown index gives 0.
    EXPECT_EQ(GetSystemMetrics(9999), 0);
}

}  // namespace frame_test
