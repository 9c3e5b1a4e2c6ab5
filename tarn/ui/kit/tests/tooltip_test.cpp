/*
 * Checks two tooltips as live windows: a one-line tip that a timer closes once the cursor leaves a
 * hot rectangle, and a tip with a title and a list of lines that post messages when clicked. Both
 * delete themselves, so tests that outlive a tip hold it in a QPointer, which turns null, and call
 * Settle before looking. The real cursor position decides whether a tip stays open, so it has to
 * be set before the tip is shown.
 */
#include "tarn/ui/kit/tooltip.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QFontMetrics>
#include <QPointer>
#include <QTest>

#include <vector>

#include "tarn/ui/kit/tests/kit_widget_fixture.h"

namespace tooltip_test {

using namespace tarn::ui;
using namespace tarn::ui::testing;
using namespace platform::ui;

constexpr UINT kFirst = 0x0500;

class ToolTipTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallKitWindows();
        // Over the title box the tests show, where an owner shows a tip.
        QCursor::setPos(130, 109);
    }
    void TearDown() override {
        // A tip that has already deleted itself is null here, and deleting null does nothing.
        for (const QPointer<QWidget>& tip : tips_) delete tip.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    template <typename Tip>
    Tip* Keep(Tip* tip) {
        tips_.emplace_back(tip);
        return tip;
    }
    // Runs the posts and the deletions the tips asked for.
    static void Settle() {
        // With no event loop running, processEvents leaves deferred deletions waiting, so they are
        // sent explicitly afterwards.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // A tip with n lines posting kFirst + i with wParam i, shown with its title box at
    // (100, 100) on the offscreen screen.
    CTarnUIToolTipEx* ShowTip(int lines) {
        auto* tip = Keep(new CTarnUIToolTipEx(u"Gain", &owner_));
        for (int i = 0; i < lines; ++i) {
            EXPECT_TRUE(tip->AddTip(i == 1 ? u"\tIndented" : u"Line", kFirst + i, i, 0));
        }
        EXPECT_TRUE(tip->Show({100, 100, 160, 118}, {}, ToolTipFont()));
        return tip;
    }
    // Turns a screen point into the tip's own coordinates, which mouseClick, mask and grab use,
    // while the layout and the cursor are in screen coordinates.
    QPoint Local(CTarnUIToolTipEx* tip, int x, int y) {
        return QPoint(x, y) - tip->geometry().topLeft();
    }

    // Declared first, so the application exists before the members below are built.
    QApplication& app_ = TestApplication();
    OwnerPage owner_;
    std::vector<QPointer<QWidget>> tips_;
};

TEST_F(ToolTipTest, OneLineTipIsItsTextPlusEightBy18AndClosesAtTheFirstTickOutside) {
    QCursor::setPos(150, 110);
    QPointer<CTarnUIToolTip> tip =
        Keep(new CTarnUIToolTip(u"Input 1", {140, 120}, {100, 100, 200, 130}, nullptr));
    const int text = QFontMetrics(ToolTipFont()).horizontalAdvance(QStringLiteral("Input 1"));
    EXPECT_EQ(tip->size(), QSize(text + 8, 18));
    EXPECT_EQ(tip->pos(), QPoint(140, 120));
    EXPECT_TRUE(tip->isVisible());
    EXPECT_TRUE(tip->TimerRunning());

    tip->OnTimer(kToolTipTimerId);
    // The right and bottom edges are exclusive: (199, 129) is the last point inside {100, 100,
    // 200, 130}, and x = 200 is already out.
    QCursor::setPos(199, 129);
    tip->OnTimer(kToolTipTimerId);
    Settle();
    ASSERT_FALSE(tip.isNull());

    QCursor::setPos(200, 129);
    tip->OnTimer(kToolTipTimerId + 1);  // another timer's tick
    Settle();
    ASSERT_FALSE(tip.isNull());
    tip->OnTimer(kToolTipTimerId);
    // The timer stops at once, but the object lives on until Settle runs its deferred deletion.
    EXPECT_FALSE(tip->TimerRunning());
    Settle();
    EXPECT_TRUE(tip.isNull());
}

TEST_F(ToolTipTest, OneLineTipDrawsItsTextInsideARoundedFrame) {
    QCursor::setPos(150, 110);
    auto* tip = Keep(new CTarnUIToolTip(u"Input 1", {140, 120}, {100, 100, 200, 130}, nullptr));
    const QImage image = tip->grab().toImage();
    EXPECT_EQ(At(image, tip->width() / 2, 0), kToolTipFrame);
    EXPECT_EQ(At(image, tip->width() / 2, 1), kToolTipFace);
    // x = 3 lies left of the text, which has 4 pixels free on each side, so only the background is
    // read.
    EXPECT_EQ(At(image, 3, 9), 0x484848);  // the face darkened by 0.9
    bool text = false;
    for (int x = 4; x < tip->width() - 4; ++x) text |= At(image, x, 9) == kToolTipText;
    EXPECT_TRUE(text);
    EXPECT_FALSE(tip->mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(tip->mask().contains(QPoint(tip->width() / 2, 0)));
}

TEST_F(ToolTipTest, TipsAreTakenOnlyBeforeTheFirstShow) {
    auto* tip = Keep(new CTarnUIToolTipEx(u"Gain", &owner_));
    // Empty text is refused, and the tip relies on that when it reads the first character of a
    // line.
    EXPECT_FALSE(tip->AddTip(u"", kFirst, 0, 0));
    EXPECT_TRUE(tip->AddTip(u"Reset", kFirst, 0, 0));
    EXPECT_TRUE(tip->Show({100, 100, 160, 118}, {}, ToolTipFont()));
    EXPECT_FALSE(tip->AddTip(u"Late", kFirst + 1, 0, 0));
    EXPECT_FALSE(tip->Show({100, 100, 160, 118}, {}, ToolTipFont()));
    EXPECT_EQ(tip->Model().Tips().GetCount(), 1);
}

TEST_F(ToolTipTest, TipShownAwayFromTheCursorCloses) {
    // Outside the title and the body, so Show still returns true but has closed the tip by then.
    QCursor::setPos(20, 20);
    QPointer<CTarnUIToolTipEx> away = ShowTip(2);
    Settle();
    EXPECT_TRUE(away.isNull());

    QCursor::setPos(130, 109);
    QPointer<CTarnUIToolTipEx> over = ShowTip(2);
    Settle();
    EXPECT_FALSE(over.isNull());
}

TEST_F(ToolTipTest, BodyIsTheWidestLinePlusSixteenByOneRowMore) {
    CTarnUIToolTipEx* tip = ShowTip(3);
    const QFontMetrics metrics(ToolTipFont());
    const int widest = std::max(metrics.horizontalAdvance(QStringLiteral("Line")),
                                metrics.horizontalAdvance(QStringLiteral("Indented")) + 12);
    const KitRect body = tip->Model().Layout().body;
    EXPECT_EQ(body.right - body.left, widest + 16);
    // Three lines take four rows, because the first row of the body stays blank.
    EXPECT_EQ(body.bottom - body.top, 4 * (metrics.height() + 1));
    // The body starts at y = 117, one pixel above the title's bottom edge at 118, hence 17 and not
    // 18.
    EXPECT_EQ(tip->geometry(),
              QRect(100, 100, std::max(60, widest + 16), 17 + 4 * (metrics.height() + 1)));
}

TEST_F(ToolTipTest, ShapeHoldsTitleAndBodyButNotARoundedCorner) {
    CTarnUIToolTipEx* tip = ShowTip(2);
    const QRegion mask = tip->mask();
    const KitRect body = tip->Model().Layout().body;
    EXPECT_TRUE(mask.contains(Local(tip, 130, 109)));                       // title
    EXPECT_TRUE(mask.contains(Local(tip, body.left + 10, body.top + 20)));  // body
    EXPECT_FALSE(mask.contains(Local(tip, 100, 100)));                      // title's corner
    EXPECT_FALSE(mask.contains(Local(tip, body.right - 1, body.bottom - 1)));
    const QImage image = tip->grab().toImage();
    const QPoint title = Local(tip, 102, 109);
    EXPECT_EQ(At(image, title.x(), title.y()), 0x404040);  // the face darkened by 0.8
    const QPoint inside = Local(tip, body.right - 4, body.top + 4);
    EXPECT_EQ(At(image, inside.x(), inside.y()), kToolTipFace);
}

TEST_F(ToolTipTest, ClickPostsTheTipsMessageAndCloses) {
    const int row = QFontMetrics(ToolTipFont()).height() + 1;
    struct Case {
        const char* name;
        int line;  // -1: the title box
        std::vector<OwnerPage::Message> posted;
    };
    const Case cases[] = {
        {"title", -1, {{kFirst, 0, 0}}},
        {"line 0", 0, {{kFirst, 0, 0}}},
        {"line 1", 1, {{kFirst, 0, 0}}},
        {"line 3", 3, {{kFirst + 2, 2, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one owner, so the messages of the case before must be cleared.
        owner_.received.clear();
        QPointer<CTarnUIToolTipEx> tip = ShowTip(3);
        const KitRect body = tip->Model().Layout().body;
        const QPoint at = c.line < 0 ? Local(tip, 130, 105)
                                     : Local(tip, body.left + 5, body.top + c.line * row + 2);
        QTest::mouseClick(tip, Qt::LeftButton, {}, at);
        Settle();
        EXPECT_EQ(owner_.received, c.posted);
        EXPECT_TRUE(tip.isNull());
    }
}

TEST_F(ToolTipTest, ClickOnATipWithoutTipsOrWithoutAMessagePostsNothing) {
    QPointer<CTarnUIToolTipEx> empty = Keep(new CTarnUIToolTipEx(u"Gain", &owner_));
    ASSERT_TRUE(empty->Show({100, 100, 160, 118}, {}, ToolTipFont()));
    // A copy, because it is used again after this tip is deleted; the next tip opens from the same
    // title rectangle.
    const KitRect body = empty->Model().Layout().body;
    QTest::mouseClick(empty, Qt::LeftButton, {}, Local(empty, 130, 105));
    Settle();
    EXPECT_TRUE(empty.isNull());

    QPointer<CTarnUIToolTipEx> silent = Keep(new CTarnUIToolTipEx(u"Gain", &owner_));
    // With message 0 nothing is posted, even though the parameters are not zero.
    silent->AddTip(u"Nothing", 0, 1, 2);
    ASSERT_TRUE(silent->Show({100, 100, 160, 118}, {}, ToolTipFont()));
    QTest::mouseClick(silent, Qt::LeftButton, {}, Local(silent, body.left + 5, body.top + 2));
    Settle();
    EXPECT_TRUE(owner_.received.empty());
}

TEST_F(ToolTipTest, ClickAfterTheNotifyWindowWentPostsNothing) {
    // On the heap, so that it can be destroyed while the tip is still open.
    auto* notify = new OwnerPage;
    QPointer<CTarnUIToolTipEx> tip = Keep(new CTarnUIToolTipEx(u"Gain", notify));
    tip->AddTip(u"Reset", kFirst, 0, 0);
    ASSERT_TRUE(tip->Show({100, 100, 160, 118}, {}, ToolTipFont()));
    delete notify;
    QTest::mouseClick(tip, Qt::LeftButton, {}, Local(tip, 130, 105));
    Settle();
    EXPECT_TRUE(tip.isNull());
}

}  // namespace tooltip_test
