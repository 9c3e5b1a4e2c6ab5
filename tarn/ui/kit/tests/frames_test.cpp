/*
 * Checks the kit's frames and the components on them by driving them as a user would and reading
 * back what happened. The fixture swaps the prompt and drag services for scripted ones, so menus
 * and drags finish at once and leave a record. A test creates a frame, puts components on it,
 * sends clicks, keys or messages, then reads the fakes, the frame's message log or pixels of the
 * painted window. Input that depends on focus or activation needs the frame shown first, and
 * commands are counted after the event queue has run.
 */
#include "tarn/ui/kit/frames.h"

#include <gtest/gtest.h>

#include <QMimeData>
#include <QPointer>
#include <QTest>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/prompts.h"
#include "tarn/ui/kit/tests/kit_widget_fixture.h"

namespace frames_test {

using namespace tarn::ui;
using namespace platform::ui;
using tarn::ui::testing::At;
using tarn::ui::testing::OwnerPage;

constexpr DWORD kStyle = WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS;
// Well away from the ids Component hands out, which start at 100, so a command in the log can be
// told apart as the frame's own item.
constexpr UINT kFrameCommand = 40001;

// Menus answered by script: records what was asked and chooses the given command.
class ScriptedPrompts final : public IPrompts {
public:
    UINT TrackPopupMenu(const CMenu& menu, const MenuRequest& request) override {
        menus.push_back(menu);
        requests.push_back(request);
        // Runs after the menu and request are stored, because the callback may delete the frame
        // that asked. Nothing passed in by the caller is touched after this point.
        if (whileOpen) whileOpen();
        return choose;
    }
    std::optional<std::u16string> ChooseFile(const FileRequest&) override { return {}; }
    std::optional<std::u16string> ChooseFolder(const FolderRequest&) override { return {}; }
    std::optional<COLORREF> ChooseColor(const ColorRequest&) override { return {}; }
    std::optional<std::u16string> AskText(const TextRequest&) override { return {}; }

    std::vector<CMenu> menus;
    std::vector<MenuRequest> requests;
    // Returned as it stands; the fake does not check that the menu holds such an item.
    UINT choose = 0;
    // Runs while the menu is open, as the menu's own loop would run the owner's work.
    std::function<void()> whileOpen;
};

// A drag that records what it was given and drops nothing.
class RecordingDrag final : public IDragService {
public:
    DROPEFFECT DoDragDrop(QWidget* source, const QMimeData& data, DROPEFFECT allowed,
                          const CTarnUIDropSource&) override {
        sources.push_back(source);
        formats = data.formats();
        bytes = data.data(kTarnUIClipboardFormat);
        // The parameter hides the member of the same name, so the member needs this-> here.
        this->allowed = allowed;
        return DROPEFFECT_NONE;
    }
    // Grows by one entry per drag, while formats, bytes and allowed hold just the latest drag.
    std::vector<QWidget*> sources;
    QStringList formats;
    QByteArray bytes;
    DROPEFFECT allowed = 0;
};

// A frame that offers one menu item and some drag data, and records its commands; it stays
// alive after its window is gone so the test can look at it.
class ToolFrame : public CTarnUIFrameBase {
public:
    using CTarnUIFrameBase::CTarnUIFrameBase;
    int FillContextMenu(CMenu& menu) override {
        menu.AppendMenu(MF_STRING, kFrameCommand, u"Frame item");
        return 1;
    }
    std::optional<QByteArray> GetDragData() override {
        ++dragDataAsked;
        // The length is given because the data has a zero in the middle: 4 + 1 + 4 = 9 bytes.
        // Built from the literal alone, the array would stop after "tool".
        return QByteArray("tool\0data", 9);
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // Logged before the base class handles the message, so the log keeps the order of arrival
        // even if handling one message sends another.
        received.push_back({message, wParam});
        return CTarnUIFrameBase::WindowProc(message, wParam, lParam);
    }
    std::vector<std::pair<UINT, WPARAM>> received;
    int dragDataAsked = 0;

protected:
    // An MFC frame deletes itself at this point. The empty override leaves ownership with the
    // test, which is what allows frames on the stack.
    void PostNcDestroy() override {}
};

// A component whose menu items are set by the test. With no items it adds nothing and returns 0,
// the case in which the menu must not get a separator.
class Component : public CTarnUIComponentBase {
public:
    using CTarnUIComponentBase::CTarnUIComponentBase;
    int FillContextMenu(CMenu& menu) override {
        // The id comes from the menu's count before the append, so items added to an empty menu
        // get 100, 101 and so on.
        for (const std::u16string& item : items)
            menu.AppendMenu(MF_STRING, 100 + menu.GetMenuItemCount(), item);
        return static_cast<int>(items.size());
    }
    std::vector<std::u16string> items;
};

// Flattens a menu to its texts, with "-" for a separator, so a whole menu can be compared in one
// expectation.
std::vector<std::u16string> Texts(const CMenu& menu) {
    std::vector<std::u16string> out;
    for (const CMenu::Item& item : menu.Items())
        out.push_back(item.flags & MF_SEPARATOR ? u"-" : item.text);
    return out;
}

class FramesTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallKitWindows();
        // The previous service is kept so that TearDown can put it back. The fakes are members of
        // the fixture, and a service pointer left on them would dangle once the test object is
        // gone.
        before_ = SetPrompts(&prompts_);
        dragBefore_ = SetDragService(&drag_);
    }
    void TearDown() override {
        SetPrompts(before_);
        SetDragService(dragBefore_);
        // Qt holds deleteLater deletions for an event loop, and no loop runs here, so they are
        // delivered by hand to keep widgets from leaking into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Waits for activation because focus and simulated input depend on an active window. A failed
    // ASSERT returns from this helper and does not end the calling test.
    void Show(CMiniFrameWnd& frame) {
        frame.ShowWindow(SW_SHOW);
        frame.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    }

    // Being a member, it is set up before the test body runs, and Qt needs the application object
    // before the first widget is made.
    QApplication& app_ = TestApplication();
    ScriptedPrompts prompts_;
    RecordingDrag drag_;
    IPrompts* before_ = nullptr;
    IDragService* dragBefore_ = nullptr;
};

TEST_F(FramesTest, CaptionFontFollowsTheCaptionHeight) {
    struct Case {
        int captionHeight;
        std::u16string face;
    };
    // The face changes between 15 and 16: captions of 16 and up here use the first face, lower
    // ones the second.
    const Case cases[] = {
        {16, u"MS Sans Serif"}, {20, u"MS Sans Serif"}, {15, u"Tahoma"}, {14, u"Tahoma"}};
    for (const Case& c : cases) {
        const CTarnUINcHandler handler(c.captionHeight, 3, 0);
        const FontRequest font = handler.CreateCaptionTextFont();
        EXPECT_EQ(font.face, c.face) << c.captionHeight;
        // A negative height asks for character height, as in a Windows LOGFONT. At 96 dots per
        // inch, 8 points are 8 * 96 / 72 = 10.67, rounded to 11.
        EXPECT_EQ(font.height, -11) << "8 points";
        EXPECT_EQ(font.ToQFont().family(), QString("Liberation Sans"));
    }
}

TEST_F(FramesTest, TheLookHasTheKitsColoursOnBothFrames) {
    const CTarnUINcHandler handler(16, 3, 0);
    CTarnUIMiniFrameWnd mini;
    // The casts give both list entries one type, since the handler and the mini frame share just
    // this base. No window is needed to ask for colours.
    for (const CVNCommonUINcHandler* h : {static_cast<const CVNCommonUINcHandler*>(&handler),
                                          static_cast<const CVNCommonUINcHandler*>(&mini)}) {
        EXPECT_EQ(h->Get3DFaceColor(), 0x505050u);
        EXPECT_EQ(h->Get3DHilightColor(), 0x707070u);
        EXPECT_EQ(h->Get3DShadowColor(), 0x202020u);
        EXPECT_EQ(h->GetCaptionTextColor(), 0xC0C0C0u);
        EXPECT_EQ(h->GetButtonsImageColor(), 0xA0A0A0u);
        EXPECT_EQ(h->GetButtonsFrameColor(), 0x202020u);
    }
}

TEST_F(FramesTest, FramePixelsAndCaptionBar) {
    ToolFrame frame;
    // The rectangle is left, top, right, bottom on the screen, so the window is 200 x 100 and its
    // last column and row are 199 and 99.
    ASSERT_TRUE(frame.Create(u"Tool", kStyle, {20, 20, 220, 120}, nullptr));
    const QImage image = frame.GrabWindow();
    // Hilight left and top, shadow right and bottom, face strips inside.
    EXPECT_EQ(At(image, 0, 50), 0x707070u);
    EXPECT_EQ(At(image, 100, 0), 0x707070u);
    EXPECT_EQ(At(image, 199, 50), 0x202020u);
    EXPECT_EQ(At(image, 100, 99), 0x202020u);
    for (QPoint p : {QPoint(2, 50), QPoint(197, 50), QPoint(100, 97), QPoint(3, 30)})
        EXPECT_EQ(At(image, p.x(), p.y()), 0x505050u) << p.x() << "," << p.y();

    // Caption (3, 3)-(197, 20): a bar of 12 rows, centred, after the text and before the close
    // box, darker at its top than at its bottom.
    const Rect bar = frame.GetCaptionBarRect();
    ASSERT_GT(bar.Width(), 0);
    EXPECT_EQ(bar.Height(), 12);
    EXPECT_EQ(bar.Width() % 3, 0);
    // The caption has 17 rows, 3 to 19. A bar of 12 covers rows 5 to 16, leaving 2 above and 3
    // below.
    EXPECT_EQ(bar.top, 5);
    EXPECT_LE(bar.right, frame.GetNcButtonsRect().left - 3);
    EXPECT_EQ(At(image, bar.left, bar.top), VNCommonUIDarker(0x505050, 0.85));
    // Rect's right and bottom are exclusive, so the last painted row is bottom - 1, while
    // bar.right below is already outside the bar.
    EXPECT_EQ(At(image, bar.left, bar.bottom - 1), VNCommonUILighter(0x505050, 1.15));
    EXPECT_EQ(At(image, bar.left - 1, bar.top + 5), 0x505050u);
    EXPECT_EQ(At(image, bar.right, bar.top + 5), 0x505050u);
    // The close box: its frame in the buttons' frame colour.
    const Rect close = frame.GetNcButtonRect(kNcButtonClose);
    EXPECT_EQ(close.Width(), 11);
    EXPECT_EQ(At(image, close.left, close.top + 5), 0x202020u);
    // Some caption text pixel in the text colour.
    bool text = false;
    // Looks for one pixel of the exact colour, since smoothed glyph edges are blends. The search
    // starts at 6, the caption's left edge 3 plus the text inset 3, and ends short of the bar.
    for (int x = 6; x < bar.left - 5 && !text; ++x)
        for (int y = 4; y < 19 && !text; ++y) text = At(image, x, y) == 0xC0C0C0u;
    EXPECT_TRUE(text);
    frame.DestroyWindow();
}

TEST_F(FramesTest, CaptionBarSidesAreMultiplesOfThree) {
    struct Case {
        int captionHeight;
        int width;
        COLORREF colour;
        bool icon;
    };
    const Case cases[] = {{16, 200, CLR_NONE, false},
                          {20, 251, RGB(0, 80, 160), false},
                          {14, 173, CLR_NONE, true},
                          {24, 300, RGB(200, 40, 40), true}};
    for (const Case& c : cases) {
        ToolFrame frame(c.captionHeight, 3, 0);
        frame.SetCaptionColor(c.colour);
        frame.SetIcon(c.icon);
        ASSERT_TRUE(frame.Create(u"Bar", kStyle, {0, 0, c.width, 100}, nullptr));
        const Rect bar = frame.GetCaptionBarRect();
        const Rect caption = frame.GetNcCaptionRect();
        ASSERT_GT(bar.Width(), 0) << c.captionHeight;
        EXPECT_EQ(bar.Height() % 3, 0) << c.captionHeight;
        EXPECT_EQ(bar.Width() % 3, 0) << c.captionHeight;
        // With the multiple of 3 checked above, this demands the largest bar that fits. For a
        // caption of 20 the room is 17 rows: 15 leaves 2 and passes, 12 would leave 5 and fail.
        EXPECT_LE(c.captionHeight - 3 - bar.Height(), 2);
        // An odd number of spare rows cannot be split evenly, so the gaps above and below may
        // differ by one.
        EXPECT_LE(std::abs((bar.top - caption.top) - (caption.bottom - bar.bottom)), 1);
        // An icon moves the text 18 pixels further right, from 3 to 21.
        EXPECT_EQ(frame.CaptionTextLeft(), caption.left + (c.icon ? 21 : 3));
        const QImage image = frame.GrabWindow();
        // CLR_NONE means no caption colour of its own, and the bar is then shaded from the kit's
        // face colour.
        const COLORREF base = c.colour == CLR_NONE ? 0x505050 : c.colour;
        EXPECT_EQ(At(image, bar.left + 1, bar.top), VNCommonUIDarker(base, 0.85));
        frame.DestroyWindow();
    }
    // No room: no bar.
    ToolFrame narrow;
    // At 60 pixels wide, the text and the close box use up the caption, and the bar must come out
    // empty rather than overlap them.
    ASSERT_TRUE(narrow.Create(u"A long caption text", kStyle, {0, 0, 60, 60}, nullptr));
    EXPECT_EQ(narrow.GetCaptionBarRect().Width(), 0);
    narrow.DestroyWindow();
}

TEST_F(FramesTest, ShiftAltClickDragsButNotWithCtrl) {
    struct Case {
        Qt::KeyboardModifiers modifiers;
        int asked;
    };
    const Case cases[] = {
        {Qt::ShiftModifier | Qt::AltModifier, 1},
        {Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier, 0},
        {Qt::ShiftModifier, 0},
        {Qt::AltModifier, 0},
    };
    for (const Case& c : cases) {
        ToolFrame frame;
        ASSERT_TRUE(frame.Create(u"Drag", kStyle, {0, 0, 200, 120}, nullptr));
        Component component(&frame);
        ASSERT_TRUE(component.Create({10, 10, 60, 40}));
        Show(frame);
        // The point lies outside the component, so this click is the frame's own. The next one
        // lands on the component, which has to pass it on to the frame, hence two requests per
        // accepted case.
        QTest::mouseClick(frame.ClientArea(), Qt::LeftButton, c.modifiers, QPoint(100, 60));
        QTest::mouseClick(&component, Qt::LeftButton, c.modifiers, QPoint(5, 5));
        EXPECT_EQ(frame.dragDataAsked, 2 * c.asked) << c.modifiers.toInt();
        frame.DestroyWindow();
    }
    // The drag carries the exact bytes under the kit's format, copy, move and link allowed.
    ASSERT_EQ(drag_.sources.size(), 2u);
    EXPECT_EQ(drag_.formats, QStringList{"Corvane TarnUI Clipboard"});
    EXPECT_EQ(drag_.bytes, QByteArray("tool\0data", 9));
    EXPECT_EQ(drag_.allowed, DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK);
}

TEST_F(FramesTest, ContextMenuHoldsComponentItemsThenSeparatorThenFrames) {
    ToolFrame frame;
    ASSERT_TRUE(frame.Create(u"Menu", kStyle, {40, 40, 240, 160}, nullptr));
    Component component(&frame);
    component.items = {u"Copy", u"Paste"};
    ASSERT_TRUE(component.Create({10, 10, 60, 40}));
    Component plain(&frame);
    ASSERT_TRUE(plain.Create({70, 10, 120, 40}));
    Show(frame);
    prompts_.choose = kFrameCommand;

    QTest::mouseClick(&component, Qt::RightButton, Qt::NoModifier, QPoint(4, 6));
    QTest::mouseClick(&plain, Qt::RightButton, Qt::NoModifier, QPoint(4, 6));
    QTest::mouseClick(frame.ClientArea(), Qt::RightButton, Qt::NoModifier, QPoint(150, 80));
    // Sent to the frame itself in window coordinates, so row 10 is in the caption rather than the
    // client area.
    QTest::mouseClick(&frame, Qt::RightButton, Qt::NoModifier, QPoint(60, 10));

    using Items = std::vector<std::u16string>;
    ASSERT_EQ(prompts_.menus.size(), 4u);
    EXPECT_EQ(Texts(prompts_.menus[0]), (Items{u"Copy", u"Paste", u"-", u"Frame item"}));
    EXPECT_EQ(Texts(prompts_.menus[1]), (Items{u"Frame item"}));
    EXPECT_EQ(Texts(prompts_.menus[2]), (Items{u"Frame item"}));
    EXPECT_EQ(Texts(prompts_.menus[3]), (Items{u"Frame item"}));
    // The last two menus were opened on the frame itself, and they leave the remembered component
    // as it was.
    EXPECT_EQ(frame.GetMenuComponent(), &plain);

    // Centred at the click in screen coordinates, right button, commands to the frame.
    const QPoint click = component.mapToGlobal(QPoint(4, 6));
    EXPECT_EQ(prompts_.requests[0].screenPoint.x, click.x());
    EXPECT_EQ(prompts_.requests[0].screenPoint.y, click.y());
    EXPECT_EQ(prompts_.requests[0].flags, TPM_CENTERALIGN | TPM_RIGHTBUTTON);
    // The owner is compared as a bare address. The cast to CMsgTarget comes first because, with
    // several bases, that part of the frame may not start where the frame does.
    EXPECT_EQ(prompts_.requests[0].owner,
              static_cast<const void*>(static_cast<CMsgTarget*>(&frame)));
    EXPECT_EQ(prompts_.requests[3].screenPoint.x, frame.x() + 60);
    // Lets commands still in the queue reach the frame before they are counted.
    QCoreApplication::processEvents();
    int commands = 0;
    for (const auto& [message, wParam] : frame.received)
        commands += message == WM_COMMAND && wParam == kFrameCommand;
    // The script chose the same item in all four menus, wherever they were opened, so four
    // commands must arrive.
    EXPECT_EQ(commands, 4);
    frame.DestroyWindow();
}

TEST_F(FramesTest, FrameDeletedWhileItsMenuIsOpenGetsNoCommand) {
    const std::pair<const char*, bool> cases[] = {{"frame menu", false}, {"component menu", true}};
    for (const auto& [name, fromComponent] : cases) {
        SCOPED_TRACE(name);
        // On the heap, because the open menu's callback deletes it.
        auto* frame = new ToolFrame;
        ASSERT_TRUE(frame->Create(u"Gone", kStyle, {40, 40, 240, 160}, nullptr));
        auto* component = new Component(frame);
        ASSERT_TRUE(component->Create({10, 10, 60, 40}));
        prompts_.choose = kFrameCommand;
        // Deletes the frame from inside its own menu call, then clears the local pointer so the
        // test can see that the callback ran. It captures a local of this iteration, so it is
        // removed again before the iteration ends.
        prompts_.whileOpen = [&frame] {
            delete frame;
            frame = nullptr;
        };
        if (fromComponent)
            SendMessage(component, WM_RBUTTONDOWN, 0, MakePointLParam(4, 6));
        else
            frame->TrackContextMenu(POINT{60, 60});
        prompts_.whileOpen = nullptr;
        EXPECT_EQ(frame, nullptr);
        // A command still queued for the deleted frame would be delivered here. Getting through
        // without a crash is the check, as the frame's log went with it.
        QCoreApplication::processEvents();
    }
}

TEST_F(FramesTest, ComponentKeysGoToTheFrameElseTheOwner) {
    ToolFrame frame;
    ASSERT_TRUE(frame.Create(u"Keys", kStyle, {0, 0, 200, 120}, nullptr));
    Component inFrame(&frame);
    ASSERT_TRUE(inFrame.Create({10, 10, 60, 40}));
    Show(frame);
    inFrame.setFocus();
    QTest::keyClick(&inFrame, Qt::Key_Left);
    std::vector<UINT> keys;
    // The frame also logs activation, painting and the like, so the key messages are picked out.
    // One key click must give exactly one down and one up.
    for (const auto& [message, wParam] : frame.received)
        if (message == WM_KEYDOWN || message == WM_KEYUP) keys.push_back(message);
    EXPECT_EQ(keys, (std::vector<UINT>{WM_KEYDOWN, WM_KEYUP}));
    frame.DestroyWindow();

    OwnerPage page;
    page.resize(100, 100);
    Component owned(&page);
    ASSERT_TRUE(owned.Create({0, 0, 50, 50}));
    // The page is never shown and cannot take focus, so the key goes straight to the component.
    SendMessage(&owned, WM_KEYDOWN, VK_SPACE, 0);
    // Compares the page's whole log, so this also shows that creating the component told its owner
    // nothing.
    EXPECT_EQ(page.WithWParam(), (std::vector<std::pair<UINT, WPARAM>>{{WM_KEYDOWN, VK_SPACE}}));
}

TEST_F(FramesTest, ComponentsAreDestroyedOnlyWhenAllowed) {
    ToolFrame frame;
    ASSERT_TRUE(frame.Create(u"Keep", kStyle, {0, 0, 200, 120}, nullptr));
    Component component(&frame);
    ASSERT_TRUE(component.Create({10, 10, 60, 40}));
    frame.SetDestroyComponents(false);
    // A refusal must leave the window in place and report false, so a caller can tell that nothing
    // was destroyed.
    EXPECT_FALSE(component.DestroyWindow());
    EXPECT_TRUE(component.HasWindow());
    frame.SetDestroyComponents(true);
    EXPECT_TRUE(component.DestroyWindow());
    EXPECT_FALSE(component.isVisible());
    frame.DestroyWindow();

    OwnerPage page;
    Component owned(&page);
    ASSERT_TRUE(owned.Create({0, 0, 50, 50}));
    // Without a frame there is nobody to forbid it, so the component goes at the first request.
    EXPECT_TRUE(owned.DestroyWindow());
}

TEST_F(FramesTest, RefreshClearsTheChangedFlag) {
    OwnerPage page;
    Component component(&page);
    component.SetChanged();
    EXPECT_TRUE(component.IsChanged());
    component.Refresh();
    EXPECT_FALSE(component.IsChanged());
}

TEST_F(FramesTest, MiniFrameInTheKitsLookPaintsItsCaptionBand) {
    // This class, unlike ToolFrame, deletes itself after its window is destroyed. It must
    // therefore be on the heap, and the QPointer shows when it has gone.
    auto* frame = new CTarnUIMiniFrameWnd(16, 3, 0);
    QPointer<CTarnUIMiniFrameWnd> alive = frame;
    ASSERT_TRUE(frame->Create(u"Monitor", kStyle | WS_THICKFRAME, {0, 0, 160, 90}, nullptr));
    const QImage image = frame->GrabWindow();
    EXPECT_EQ(At(image, 0, 40), 0x707070u);
    EXPECT_EQ(At(image, 159, 40), 0x202020u);
    const Rect bar = frame->GetCaptionBarRect();
    ASSERT_GT(bar.Width(), 0);
    EXPECT_EQ(At(image, bar.left, bar.top), VNCommonUIDarker(0x505050, 0.85));
    // The client area starts right where the caption ends, at row 20.
    EXPECT_EQ(frame->GetClientRectInWindow().top, 20);
    frame->DestroyWindow();
    // The frame may have left its deletion to the event queue, so that is run before the pointer
    // is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
}

}  // namespace frames_test
