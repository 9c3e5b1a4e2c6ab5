/*
 * Checks drag and drop by building Qt's drag events and sending them straight to a widget, so no
 * real drag is needed. A test frame answers CanAcceptDrop as set and records the bytes it is
 * given. An accepted enter makes the frame hold the data, moves are accepted while it is held, and
 * a drop or a leave frees it. Components hand their drops on to the frame, while a plain widget
 * registered as a target refuses them. The last tests cover the drop source's cursor feedback and
 * the mapping between drop effects and Qt's actions.
 */
#include "tarn/ui/kit/drag_drop.h"

#include <gtest/gtest.h>

#include <QDropEvent>
#include <QMimeData>
#include <QTest>

#include <string>
#include <vector>

#include "platform/ui/test_application.h"
#include "tarn/ui/kit/frames.h"

namespace drag_drop_test {

using namespace tarn::ui;
using namespace platform::ui;

constexpr DWORD kStyle = WS_CAPTION | WS_SYSMENU;

// A frame that answers drops as told and records what it is handed.
class DropFrame : public CTarnUIFrameBase {
public:
    DROPEFFECT CanAcceptDrop(std::span<const BYTE> data) override {
        // The span does not own its bytes, so they are copied, with their length, to be compared
        // after the event is over.
        asked.emplace_back(reinterpret_cast<const char*>(data.data()),
                           static_cast<qsizetype>(data.size()));
        return answer;
    }
    void ApplyDrop(std::span<const BYTE> data, DROPEFFECT effect) override {
        applied.emplace_back(reinterpret_cast<const char*>(data.data()),
                             static_cast<qsizetype>(data.size()));
        appliedEffect = effect;
    }
    DROPEFFECT answer = DROPEFFECT_NONE;
    std::vector<QByteArray> asked;
    std::vector<QByteArray> applied;
    DROPEFFECT appliedEffect = DROPEFFECT_NONE;

protected:
    // Left empty: the frame is a member of the fixture, so the end of its window must not end the
    // object.
    void PostNcDestroy() override {}
};

class DragDropTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(frame_.Create(u"Drops", kStyle, {0, 0, 200, 120}, nullptr));
    }
    void TearDown() override { frame_.DestroyWindow(); }

    // The events a drag over the widget brings, as the toolkit sends them.
    static bool Enter(QWidget* w, const QMimeData& data) {
        QDragEnterEvent event(QPoint(50, 50), Qt::CopyAction | Qt::MoveAction, &data,
                              Qt::LeftButton, Qt::NoModifier);
        // sendEvent delivers at once, so the verdict can be read from the event as soon as it
        // returns.
        QApplication::sendEvent(w, &event);
        return event.isAccepted();
    }
    static bool Move(QWidget* w, const QMimeData& data) {
        QDragMoveEvent event(QPoint(60, 50), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                             Qt::NoModifier);
        QApplication::sendEvent(w, &event);
        return event.isAccepted();
    }
    static bool Drop(QWidget* w, const QMimeData& data, Qt::DropAction* action = nullptr) {
        QDropEvent event(QPointF(60, 50), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(w, &event);
        if (action != nullptr) *action = event.dropAction();
        return event.isAccepted();
    }
    static void Leave(QWidget* w) {
        QDragLeaveEvent event;
        QApplication::sendEvent(w, &event);
    }

    // Declared before frame_, as members are initialised in that order and a widget needs the
    // application first.
    QApplication& app_ = TestApplication();
    DropFrame frame_;
};

TEST_F(DragDropTest, DropTable) {
    // The length is given because the second byte is zero: taken as a C string, the data would end
    // after one byte instead of six.
    const QByteArray bytes("\x01\x00\xFFkit", 6);
    struct Case {
        const char* name;
        const char* format;
        QByteArray data;
        DROPEFFECT answer;
        bool held;
        int applied;
    };
    // The near name differs by its last character, which shows that the format is matched whole.
    // The last case has no bytes, and is still held and applied.
    const Case cases[] = {
        {"without the format", "text/plain", bytes, DROPEFFECT_COPY, false, 0},
        {"a near name", "Corvane TarnUI Clipboard2", bytes, DROPEFFECT_COPY, false, 0},
        {"refused", kTarnUIClipboardFormat, bytes, DROPEFFECT_NONE, false, 0},
        {"copied", kTarnUIClipboardFormat, bytes, DROPEFFECT_COPY, true, 1},
        {"moved, no bytes", kTarnUIClipboardFormat, QByteArray(), DROPEFFECT_MOVE, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frame_.asked.clear();
        frame_.applied.clear();
        frame_.answer = c.answer;
        QMimeData data;
        data.setData(c.format, c.data);

        EXPECT_EQ(Enter(&frame_, data), c.answer != DROPEFFECT_NONE && c.held);
        EXPECT_EQ(frame_.HoldsDragData(), c.held);
        EXPECT_EQ(Move(&frame_, data), c.held);
        Qt::DropAction action = Qt::IgnoreAction;
        EXPECT_EQ(Drop(&frame_, data, &action), c.applied == 1);
        EXPECT_FALSE(frame_.HoldsDragData()) << "a drop frees the data";
        ASSERT_EQ(static_cast<int>(frame_.applied.size()), c.applied);
        if (c.applied == 1) {
            EXPECT_EQ(frame_.applied[0], c.data) << "the exact bytes with their length";
            EXPECT_EQ(frame_.appliedEffect, c.answer);
            EXPECT_EQ(action, c.answer == DROPEFFECT_MOVE ? Qt::MoveAction : Qt::CopyAction);
        }
        // The format alone reaches CanAcceptDrop, with its bytes.
        const bool ours = std::string(c.format) == kTarnUIClipboardFormat;
        // How often CanAcceptDrop is called is left open; what counts is that each time it got the
        // exact bytes.
        if (!ours)
            EXPECT_TRUE(frame_.asked.empty());
        else
            for (const QByteArray& asked : frame_.asked) EXPECT_EQ(asked, c.data);
    }
}

TEST_F(DragDropTest, LeaveFreesTheHeldData) {
    frame_.answer = DROPEFFECT_COPY;
    QMimeData data;
    data.setData(kTarnUIClipboardFormat, "abc");
    ASSERT_TRUE(Enter(&frame_, data));
    EXPECT_TRUE(frame_.HoldsDragData());
    Leave(&frame_);
    EXPECT_FALSE(frame_.HoldsDragData());
    // The same data is refused now: a drop needs an enter before it whose data is still held.
    EXPECT_FALSE(Drop(&frame_, data));
    EXPECT_TRUE(frame_.applied.empty());
}

TEST_F(DragDropTest, ComponentsPassDropsToTheirFrame) {
    CTarnUIComponentBase component(&frame_);
    ASSERT_TRUE(component.Create({10, 10, 80, 60}));
    frame_.answer = DROPEFFECT_COPY;
    QMimeData data;
    data.setData(kTarnUIClipboardFormat, "on a component");
    EXPECT_TRUE(Enter(&component, data));
    EXPECT_TRUE(Drop(&component, data));
    ASSERT_EQ(frame_.applied.size(), 1u);
    EXPECT_EQ(frame_.applied[0], QByteArray("on a component"));
}

TEST_F(DragDropTest, OtherWindowsRefuseDrops) {
    QWidget plain;
    CTarnUIDropTarget target;
    ASSERT_TRUE(target.Register(&plain));
    // A second registration while the first stands is refused.
    EXPECT_FALSE(target.Register(&plain));
    EXPECT_TRUE(plain.acceptDrops());
    QMimeData data;
    data.setData(kTarnUIClipboardFormat, "x");
    EXPECT_FALSE(Enter(&plain, data));
    EXPECT_FALSE(Drop(&plain, data));
    target.Revoke();
    EXPECT_FALSE(plain.acceptDrops());
}

TEST(DropSource, FeedbackSetsTheCursorOnlyForCopyMoveAndLink) {
    TestApplication();
    // A QPixmap needs the application, hence the call before it.
    QPixmap cursor(8, 8);
    cursor.fill(Qt::black);
    const CTarnUIDropSource withCursor(cursor);
    const CTarnUIDropSource without;
    struct Case {
        DROPEFFECT effect;
        HRESULT withCursor;
    };
    // A cursor is shown for exactly one of copy, move or link; copy and move together leave it to
    // the default cursors, as does a source built without a pixmap.
    const Case cases[] = {
        {DROPEFFECT_COPY, S_OK},
        {DROPEFFECT_MOVE, S_OK},
        {DROPEFFECT_LINK, S_OK},
        {DROPEFFECT_NONE, DRAGDROP_S_USEDEFAULTCURSORS},
        {DROPEFFECT_COPY | DROPEFFECT_MOVE, DRAGDROP_S_USEDEFAULTCURSORS},
        {DROPEFFECT_SCROLL, DRAGDROP_S_USEDEFAULTCURSORS},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(withCursor.GiveFeedback(c.effect), c.withCursor) << c.effect;
        EXPECT_EQ(without.GiveFeedback(c.effect), DRAGDROP_S_USEDEFAULTCURSORS) << c.effect;
    }
}

TEST(DropEffects, MapToAndFromQtActions) {
    EXPECT_EQ(EffectOfActions(Qt::CopyAction | Qt::LinkAction), DROPEFFECT_COPY | DROPEFFECT_LINK);
    EXPECT_EQ(EffectOfActions(Qt::IgnoreAction), DROPEFFECT_NONE);
    EXPECT_EQ(ActionsOfEffect(DROPEFFECT_MOVE), Qt::DropActions(Qt::MoveAction));
    // 7 is copy 1, move 2 and link 4 together.
    EXPECT_EQ(ActionsOfEffect(7), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
    EXPECT_EQ(TarnUIClipboardFormat(), TarnUIClipboardFormat());
    // Windows gives registered clipboard formats numbers from 0xC000 up, and the same name gets
    // the same number each time.
    EXPECT_GE(TarnUIClipboardFormat(), 0xC000u);
}

}  // namespace drag_drop_test
