/*
 * Drives the base control through window messages and setters, and checks what reaches its parent,
 * its callback and its window. A typical test builds a control with Control(), feeds WindowProc or
 * calls a setter, then reads the records kept by OwnerWindow and FakeWindow. Posted notifications
 * reach the parent only once DispatchPostedMessages runs, so a test that expects them runs it
 * itself. The window factory has to be in place before a control is built, which the fixture's
 * SetUp sees to.
 */
#include "tarn/ui/kit/model/component.h"

#include <gtest/gtest.h>

#include <memory>

#include "tarn/ui/kit/model/tests/kit_fixture.h"

namespace {

using namespace tarn::ui;
using namespace tarn::ui::testing;
using namespace platform::ui;

// Controls built here start at left 3, top 4, which comes back as the corner of the placed
// rectangle. The caller owns the result, but a control given to a container as its parent must be
// released from the unique_ptr, because the container deletes its children.
std::unique_ptr<CTarnUIEffectAdvComponentBase> Control(CMsgTarget* parent, int id = 7,
                                                       COLORREF colour = 0x626262,
                                                       const CBitmap* bitmap = nullptr,
                                                       bool container = false) {
    return std::make_unique<CTarnUIEffectAdvComponentBase>(id, 3, 4, parent, colour, bitmap, true,
                                                           u"CTarnUITest", container);
}

// The owner is a member of the fixture, so controls held as locals in a test body die before it
// does.
class ComponentTest : public KitModelTest {
protected:
    OwnerWindow owner_;
};

struct CallbackLog {
    int calls = 0;
    void* context = nullptr;
    UINT message = 0;
};

// Returns 77, which is outside the 0 to 3 that Notify answers by itself, so seeing 77 proves that
// the callback's own result was passed on. The context is written to unchecked and must be a
// CallbackLog.
int Callback(void* context, UINT message, WPARAM, LPARAM) {
    auto* log = static_cast<CallbackLog*>(context);
    ++log->calls;
    log->context = context;
    log->message = message;
    return 77;
}

// Mode 0 sends to the parent, 1 posts to it, 2 asks the callback and returns its answer, 3 and 4
// call the callback and then send or post, and 5 delivers nothing and returns 1. A missing parent
// gives 2 and a missing callback 3. Modes 3 and 4 still run the callback when there is no parent,
// but do not reach the parent when there is no callback.
TEST_F(ComponentTest, NotifyModesAndWhatTheyDeliver) {
    struct Case {
        int mode;
        bool parent;
        bool callback;
        int result;
        int sent;    // at the parent now
        int posted;  // at the parent once the loop runs
        int callbacks;
    };
    const Case cases[] = {
        {0, true, false, 0, 1, 0, 0},  {0, false, false, 2, 0, 0, 0}, {1, true, false, 0, 0, 1, 0},
        {1, false, false, 2, 0, 0, 0}, {2, true, true, 77, 0, 0, 1},  {2, true, false, 3, 0, 0, 0},
        {2, false, true, 77, 0, 0, 1}, {3, true, true, 0, 1, 0, 1},   {3, true, false, 3, 0, 0, 0},
        {3, false, true, 2, 0, 0, 1},  {4, true, true, 0, 0, 1, 1},   {4, false, true, 2, 0, 0, 1},
        {5, true, true, 1, 0, 0, 0},   {5, false, false, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "mode " << c.mode << " parent " << c.parent << " callback " << c.callback);
        OwnerWindow parent;
        CallbackLog log;
        auto control = Control(c.parent ? &parent : nullptr);
        if (c.callback) control->SetCallback(&Callback, &log, false);
        // Set after the callback, because registering a callback can itself change the mode.
        control->SetNotifyMode(c.mode);
        EXPECT_EQ(control->Notify(1725, 7, 1), c.result);
        // Counting once before and once after the loop runs is what tells a sent message from a
        // posted one.
        EXPECT_EQ(static_cast<int>(parent.received.size()), c.sent);
        DispatchPostedMessages();
        EXPECT_EQ(static_cast<int>(parent.received.size()), c.sent + c.posted);
        EXPECT_EQ(log.calls, c.callbacks);
        if (c.callbacks != 0) {
            EXPECT_EQ(log.message, 1725u);
        }
        if (!parent.received.empty()) {
            EXPECT_EQ(parent.received[0], (Received{1725, 7, 1}));
        }
    }
}

TEST_F(ComponentTest, APostToAParentDeletedMeanwhileReachesNobody) {
    auto parent = std::make_unique<OwnerWindow>();
    auto control = Control(parent.get());
    control->SetNotifyMode(1);
    EXPECT_EQ(control->Notify(1125, 7, 1), 0);
    // The message is still queued at this point. The loop has to notice that its receiver is gone,
    // and it still counts the message as run.
    parent.reset();
    EXPECT_EQ(DispatchPostedMessages(), 1);  // ran without a receiver
}

TEST_F(ComponentTest, CallbackSettings) {
    CallbackLog log;
    auto control = Control(&owner_);
    control->SetCallback(nullptr, &log, true);
    EXPECT_EQ(control->GetNotifyMode(), 0);  // no function: nothing changes
    // Only registered, not notified: without a context this callback would be handed the parent
    // and would treat it as a CallbackLog. No Notify may come before the next SetCallback.
    control->SetCallback(&Callback, nullptr, true);
    EXPECT_EQ(control->GetNotifyMode(), 2);
    // Without a context the parent is the callback's first argument.
    static void* seen = nullptr;
    // Only a lambda without captures converts to a plain function pointer, which is why it reports
    // through a static variable.
    control->SetCallback(
        [](void* context, UINT, WPARAM, LPARAM) {
            seen = context;
            return 5;
        },
        nullptr, true);
    EXPECT_EQ(control->Notify(1, 0, 0), 5);
    EXPECT_EQ(seen, static_cast<CMsgTarget*>(&owner_));
    control->ClearCallback();
    EXPECT_EQ(control->GetNotifyMode(), 0);
    EXPECT_EQ(control->Notify(1, 0, 0), 0);
}

TEST_F(ComponentTest, DerivedColoursOfOneBaseColour) {
    auto control = Control(&owner_);
    // The values match 0x62 = 98 moved towards white or black by InterpolateColor's arithmetic:
    // light is 98 + 157 * 31 / 99 = 147 = 0x93, dark is 98 - 98 * 70 / 99 = 29 = 0x1D.
    EXPECT_EQ(control->GetLightColor(), 0x939393u);
    EXPECT_EQ(control->GetDarkColor(), 0x1D1D1Du);
    EXPECT_EQ(control->GetTextColor(), 0xD1D1D1u);
    EXPECT_EQ(control->GetLightColor2(), 0xACACACu);
    // The second light colour depends on the frame style and is derived again when the style
    // changes; style 0 makes it equal to the first.
    control->SetFrameStyle(3, false);
    EXPECT_EQ(control->GetLightColor2(), 0x9F9F9Fu);
    control->SetFrameStyle(0, false);
    EXPECT_EQ(control->GetLightColor2(), control->GetLightColor());
}

TEST_F(ComponentTest, ExplicitColoursOnlyWithoutAutoColours) {
    auto control = Control(&owner_);
    // While automatic colours are on, the derived value wins and the explicit one does not show.
    control->SetLightColor(0x0000FF, true);
    EXPECT_EQ(control->GetLightColor(), 0x939393u);
    control->SetAutoColors(false, false);
    EXPECT_EQ(control->GetLightColor(), 0x939393u);  // computed once more on the way out
    control->SetLightColor(0x0000FF, true);
    EXPECT_EQ(control->GetLightColor(), 0x0000FFu);
    control->SetColor(0x101010, false);
    EXPECT_EQ(control->GetLightColor(), 0x0000FFu);  // left to the setters now
}

TEST_F(ComponentTest, SizeComesFromTheBitmap) {
    const CBitmap bitmap(40, 40);
    // Without a bitmap a control falls back to 100 x 26.
    EXPECT_EQ(Control(&owner_)->GetWidth(), 100);
    EXPECT_EQ(Control(&owner_)->GetHeight(), 26);
    auto withBitmap = Control(&owner_, 7, 0, &bitmap);
    EXPECT_EQ(withBitmap->GetWidth(), 40);
    EXPECT_EQ(withBitmap->GetHeight(), 40);
    const CBitmap other(30, 12);
    withBitmap->SetBitmap(&other, true, false);
    // The placed rectangle holds edges, not sizes: 3 + 30 = 33 and 4 + 12 = 16.
    EXPECT_EQ(WindowOf(*withBitmap)->placed, (KitRect{3, 4, 33, 16}));
}

// A collapsed body is 0 high: the model keeps the size its window was given, not the last one.
TEST_F(ComponentTest, AnEmptySizeIsKeptAsPlaced) {
    auto control = Control(&owner_);
    control->SetHeight(0, false);
    EXPECT_EQ(control->GetHeight(), 0);
    EXPECT_EQ(control->GetWidth(), 100);
    // A negative size is clamped, so -5 becomes a width of 0.
    control->SetSize(-5, 10, false);
    EXPECT_EQ(control->GetWidth(), 0);
    EXPECT_EQ(control->GetHeight(), 10);
}

TEST_F(ComponentTest, MouseNotificationsNeedMouseNotifyAndAnEnabledControl) {
    auto control = Control(&owner_);
    control->WindowProc(WM_LBUTTONDOWN, MK_LBUTTON, MakePointLParam(2, 2));
    EXPECT_TRUE(owner_.received.empty());
    control->SetMouseNotify(true);
    // The numbers are written out, not taken from constants, so a change in the numbering that
    // owners receive fails here.
    const std::pair<UINT, UINT> table[] = {
        {WM_LBUTTONDOWN, 1125}, {WM_LBUTTONUP, 1126}, {WM_RBUTTONDOWN, 1127},  {WM_RBUTTONUP, 1128},
        {WM_MBUTTONDOWN, 1129}, {WM_MBUTTONUP, 1130}, {WM_LBUTTONDBLCLK, 1131}};
    for (const auto& [message, notification] : table) {
        owner_.received.clear();
        control->WindowProc(message, 0, MakePointLParam(2, 2));
        ASSERT_EQ(owner_.received.size(), 1u) << message;
        EXPECT_EQ(owner_.received[0], (Received{notification, 7, 1}));
    }
    owner_.received.clear();
    // Messages go straight into WindowProc, so the silence below comes from the control's own
    // enabled check and not from the window system holding back input.
    control->SetEnabled(false, false);
    EXPECT_FALSE(WindowOf(*control)->enabled);
    control->WindowProc(WM_LBUTTONDOWN, 0, 0);
    EXPECT_TRUE(owner_.received.empty());
}

TEST_F(ComponentTest, AClickFocusesAFocusableControlOnce) {
    auto control = Control(&owner_);
    control->WindowProc(WM_LBUTTONDOWN, MK_LBUTTON, 0);
    EXPECT_EQ(WindowOf(*control)->focusTaken, 0);
    control->SetFocusable(true, false);
    control->WindowProc(WM_RBUTTONDOWN, MK_RBUTTON, 0);
    EXPECT_EQ(WindowOf(*control)->focusTaken, 1);
    // FakeWindow only counts the request for focus, so the message that a real window would get
    // has to be fed by hand. The control believes it has focus only from here on, and the next
    // click asks for nothing.
    control->WindowProc(WM_SETFOCUS, 0, 0);
    EXPECT_TRUE(control->GetHasFocus());
    EXPECT_EQ(WindowOf(*control)->painted, 1);
    control->WindowProc(WM_MBUTTONDOWN, MK_MBUTTON, 0);
    EXPECT_EQ(WindowOf(*control)->focusTaken, 1);
    control->WindowProc(WM_KILLFOCUS, 0, 0);
    EXPECT_FALSE(control->GetHasFocus());
}

// The factory is a plain function without a context, so the count has to be global, and the test
// resets it before use.
int popupsMade = 0;
ILinkPopup* MakePopup(CTarnUIEffectAdvComponentBase&) {
    ++popupsMade;
    return new ILinkPopup;
}

TEST_F(ComponentTest, TheLinkPopupOpensOnceOnARightClickWithoutTheLeftButton) {
    SetLinkPopupFactory(&MakePopup);
    popupsMade = 0;
    auto control = Control(&owner_);
    control->WindowProc(WM_RBUTTONDOWN, MK_RBUTTON, 0);
    EXPECT_EQ(popupsMade, 0);  // not linkable
    control->SetLinkable(true);
    // The left button is held as well, and that alone keeps the popup shut on a linkable control.
    control->WindowProc(WM_RBUTTONDOWN, MK_RBUTTON | MK_LBUTTON, 0);
    EXPECT_EQ(popupsMade, 0);
    control->WindowProc(WM_RBUTTONDOWN, MK_RBUTTON, 0);
    EXPECT_TRUE(control->IsLinkPopupOpen());
    control->WindowProc(WM_RBUTTONDOWN, MK_RBUTTON, 0);
    EXPECT_EQ(popupsMade, 1);
    control->OnLinkPopupClosed();
    EXPECT_FALSE(control->IsLinkPopupOpen());
    // The notice carries 1 and 0, not the control's id 7 as the mouse notifications do.
    EXPECT_EQ(owner_.received.back(), (Received{kNotifyLinkPopupClosed, 1, 0}));
    control->WindowProc(WM_RBUTTONDOWN, MK_RBUTTON, 0);
    EXPECT_EQ(popupsMade, 2);
    control.reset();  // an open popup goes with its control
    // The fixture's TearDown clears only the window factory, so this one must be cleared here or
    // it would stay set for later tests.
    SetLinkPopupFactory(nullptr);
}

TEST_F(ComponentTest, AContainerDeletesItsChildrenAndAChildLeavesOnItsOwn) {
    // Raw pointers on purpose: the panel deletes what is still in it, and a unique_ptr would
    // delete the same child a second time.
    auto* panel = Control(&owner_, 1, 0, nullptr, true).release();
    auto* first = Control(panel, 2).release();
    auto* second = Control(panel, 3).release();
    Control(panel, 4).release();
    ASSERT_EQ(panel->GetChildren()->GetCount(), 3u);
    // A child of a container reports the window that owns the container, not the container itself.
    EXPECT_EQ(first->GetOwnerWindow(), &owner_);
    delete second;
    EXPECT_EQ(panel->GetChildren()->GetCount(), 2u);
    EXPECT_FALSE(panel->GetChildren()->Contains(second));
    delete panel;  // the rest go with it, once each (the sanitizer sees the rest)
}

TEST_F(ComponentTest, SettersChangeOnlyWhatDiffersAndRedrawAsAsked) {
    auto control = Control(&owner_);
    FakeWindow& window = *WindowOf(*control);
    // The setter returns 1 for a change and 0 for an equal value. Its last argument chooses
    // between painting at once and only invalidating.
    EXPECT_EQ(control->SetText(u"Gain", true), 1);
    EXPECT_EQ(window.painted, 1);
    EXPECT_EQ(control->SetText(u"Gain", true), 0);
    EXPECT_EQ(window.painted, 1);
    control->SetHighlight(true, false);
    EXPECT_EQ(window.invalidated, 1);
    window.visible = false;
    control->SetHighlight(false, true);
    EXPECT_EQ(window.painted, 1);  // nothing is drawn while hidden
    EXPECT_FALSE(control->GetHighlight());
    EXPECT_EQ(control->SuspendDrawing(), 0);
    EXPECT_TRUE(control->IsDrawingSuspended());
    EXPECT_EQ(control->ResumeDrawing(), 1);
    control->SetPosition(10, 20);
    // Moving keeps the size: 10 + 100 = 110 and 20 + 26 = 46.
    EXPECT_EQ(window.placed, (KitRect{10, 20, 110, 46}));
    control->SetLinkMode(2);
    EXPECT_TRUE(control->IsLinked());
    // A control counts as linked only with both a mode and a group, so group 0 undoes it although
    // mode 2 stays set.
    control->SetLinkGroup(0);
    EXPECT_FALSE(control->IsLinked());
    // Factors of zero or below are ignored, which leaves the initial 1.
    control->SetLinkFactor(0.0f);
    control->SetLinkFactor(-2.0f);
    EXPECT_EQ(control->GetLinkFactor(), 1.0f);
}

TEST_F(ComponentTest, ACopyTakesTheOthersLook) {
    // The controls keep a pointer to the bitmap, as the GetBitmap check below shows, so it is
    // declared first and outlives both.
    const CBitmap bitmap(20, 30);
    auto source = Control(&owner_, 1, 0x203040, &bitmap);
    source->SetFrameStyle(4, false);
    source->SetTextFormat(37, false);
    source->SetFocusable(true, false);
    auto copy = Control(&owner_, 2);
    copy->CopyAppearance(*source, false);
    EXPECT_EQ(copy->GetColor(), 0x203040u);
    EXPECT_EQ(copy->GetLightColor2(), source->GetLightColor2());
    EXPECT_EQ(copy->GetFrameStyle(), 4);
    EXPECT_EQ(copy->GetTextFormat(), 37u);
    EXPECT_TRUE(copy->GetFocusable());
    EXPECT_EQ(copy->GetBitmap(), &bitmap);
    // The copy was 100 x 26; taking over the bitmap also brings its size.
    EXPECT_EQ(copy->GetWidth(), 20);
    EXPECT_EQ(copy->GetHeight(), 30);
}

}  // namespace
