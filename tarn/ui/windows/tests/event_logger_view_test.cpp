// The Event Logger window on its frame, offscreen, opened by the library's log as the manager
// opens it: the Start button drawn as a push button, the painted labels, and the edits taking
// the keys typed into them before a host's shortcut on the same letter.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "platform/registry/tests/temp_registry.h"
#include "platform/ui/test_application.h"
#include "tarn/ui/windows/model/event_logger_window.h"
#include "tarn/ui/windows/model/window_factory.h"
#include "tarn/ui/windows/tests/shown_frame.h"
#include "tarn/ui/windows/window_frame.h"

namespace tarn::ui::windows {
namespace {

using testing::Settle;

// Works the Event Logger window through its real widgets: clicks on the Start button, pixels of
// the painted labels, and keys typed into an edit. The fixture installs the two factories and the
// window maker before the logger opens its window, and closes that window before restoring them.
// Since a click may return before logging has started or stopped, RunUntil keeps the event loop
// turning until a condition holds, and gives up after ten seconds.
template <class Done>
bool RunUntil(Done done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 10000) return false;
        // Returns early when nothing is pending, so the loop polls done() again instead of
        // sleeping; 10 caps one round in milliseconds.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class EventLoggerViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ui::TestApplication();
        previousViews_ = monitoring::SetWindowViewFactory(&WindowFrameFactory());
        previousWindows_ = monitoring::SetMonitoringWindowFactory(&LibraryWindowFactory());
        // Set before ShowLoggerWindow, which needs the maker in place to open the window.
        previousMaker_ = SetEventLoggerWindowMaker(&MakeEventLoggerWindow);
        logger_.ShowLoggerWindow(TRUE, nullptr);
        Settle();
    }
    void TearDown() override {
        // The window goes while the maker and factories that produced it are still installed.
        logger_.ShowLoggerWindow(FALSE, nullptr);
        Settle();
        SetEventLoggerWindowMaker(previousMaker_);
        monitoring::SetMonitoringWindowFactory(previousWindows_);
        monitoring::SetWindowViewFactory(previousViews_);
    }
    static CWindowFrame* Frame() { return testing::ShownFrame(); }

    platform::testing::TempRegistry registry_;
    CVNEventLogger logger_{64};
    monitoring::IWindowViewFactory* previousViews_ = nullptr;
    monitoring::IMonitoringWindowFactory* previousWindows_ = nullptr;
    EventLoggerWindowMaker previousMaker_ = nullptr;
};

TEST_F(EventLoggerViewTest, TheStartButtonIsAPushButtonThatStaysIn) {
    CWindowFrame* frame = Frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->windowTitle(), "Event Logger");
    // Starts as FALSE so that a call which left it untouched could not pass.
    BOOL shown = FALSE;
    logger_.IsWindowShown(&shown);
    EXPECT_EQ(shown, TRUE);
    auto* button = qobject_cast<QPushButton*>(frame->Control(CVNEventLoggerWnd::kStartStop));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isCheckable());
    EXPECT_EQ(button->text(), "Start");
    QTest::mouseClick(button, Qt::LeftButton);
    // A checkable button toggles within the click itself, so this needs no waiting, unlike the
    // caption and the logger's state.
    EXPECT_TRUE(button->isChecked());
    EXPECT_TRUE(RunUntil([&] { return button->text() == "Stop" && logger_.IsRunning(); }));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(RunUntil([&] { return button->text() == "Start" && !logger_.IsRunning(); }));
    EXPECT_FALSE(button->isChecked());
}

TEST_F(EventLoggerViewTest, TheLabelsArePaintedLeftOfTheEdits) {
    CWindowFrame* frame = Frame();
    ASSERT_NE(frame, nullptr);
    frame->ClientArea()->repaint();
    // The rectangles below are in client coordinates, which equal image pixels at a device pixel
    // ratio of 1.
    const QImage image = frame->ClientArea()->grab().toImage();
    // Dark text pixels inside each label's rectangle, none in the gap below the last edit.
    const auto dark = [&](int left, int top, int right, int bottom) {
        // Right and bottom are exclusive: the first label's rectangle covers 85 by 20 pixels, of
        // which more than 10 must be dark.
        int count = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                if (qGray(image.pixel(x, y)) < 80) ++count;
        return count;
    };
    EXPECT_GT(dark(10, 12, 95, 32), 10) << "TDI file";
    EXPECT_GT(dark(10, 42, 95, 62), 10) << "Win32 Header";
    EXPECT_GT(dark(10, 72, 95, 92), 10) << "RTX Header";
    // The empty strip must give exactly 0, which shows that the threshold does not count plain
    // background as text.
    EXPECT_EQ(dark(120, 95, 400, 105), 0);
}

TEST_F(EventLoggerViewTest, KeysTypedIntoAnEditReachItBeforeAHostsShortcut) {
    QWidget host;
    int triggered = 0;
    auto* action = new QAction(&host);
    action->setShortcut(QKeySequence(Qt::Key_A));
    // An application-wide shortcut fires whichever window has the focus, so it competes with an
    // edit in another window.
    action->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(action, &QAction::triggered, [&] { ++triggered; });
    host.addAction(action);
    host.show();
    // Proves the shortcut is live; otherwise an unchanged count at the end would mean nothing.
    QTest::keyClick(&host, Qt::Key_A);
    ASSERT_EQ(triggered, 1) << "the host's shortcut works where no edit has the focus";

    CWindowFrame* frame = Frame();
    ASSERT_NE(frame, nullptr);
    auto* edit = qobject_cast<QLineEdit*>(frame->Control(CVNEventLoggerWnd::kTraceEdit));
    ASSERT_NE(edit, nullptr);
    frame->activateWindow();
    edit->setFocus();
    // The text holds the letter a twice. Were the shortcut to take them, the edit would lose both
    // and triggered would reach 3 instead of staying at 1.
    QTest::keyClicks(edit, "a/abc.tdi");
    EXPECT_EQ(edit->text(), "a/abc.tdi");
    EXPECT_EQ(triggered, 1);
}

}  // namespace
}  // namespace tarn::ui::windows
