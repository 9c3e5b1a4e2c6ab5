/*
 * Tests plain panels, folder panels and tabbed multi-panels through an owner that records the
 * notices it receives and windows that record how they were placed. A test builds controls with
 * the fixture's helpers, drives them by direct calls or by mouse messages handed straight to
 * WindowProc, then compares notices, states and rectangles. Setup in the link tests uses flags
 * that hold back notices and links, so what is checked comes from the step under test. The
 * multi-panel fixture extends the panel fixture and shares its owner and click helper.
 */
#include "tarn/ui/kit/model/folder_panel.h"
#include "tarn/ui/kit/model/multi_panel.h"
#include "tarn/ui/kit/model/panel.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "tarn/ui/kit/model/tests/kit_fixture.h"

namespace panels_test {

using namespace tarn::ui;
using namespace tarn::ui::testing;
using namespace platform::ui;

// A control that says when it goes.
class Probe : public CTarnUIEffectAdvComponentBase {
public:
    // The flag is borrowed, not owned: it must outlive the control, because the destructor writes
    // through the pointer.
    Probe(CMsgTarget* parent, bool* gone)
        : CTarnUIEffectAdvComponentBase(99, 2, 2, parent, 0, nullptr, true, u"Probe", false),
          gone_(gone) {}
    ~Probe() override { *gone_ = true; }

private:
    bool* gone_;
};

// Global because the popup factory is a plain function with no state of its own. The fixture does
// not reset it, so a test that reads it must zero it first.
int popupsMade = 0;
ILinkPopup* MakePopup(CTarnUIEffectAdvComponentBase&) {
    ++popupsMade;
    return new ILinkPopup;
}

class PanelsTest : public KitModelTest {
protected:
    // The factory is set through a free function and would outlast the test, so it is taken out
    // here before the base fixture shuts down. Without this a later test could still reach
    // MakePopup.
    void TearDown() override {
        SetLinkPopupFactory(nullptr);
        KitModelTest::TearDown();
    }
    // With no parent given the panel goes under owner_, whose received list then collects its
    // notices. The tests hold the result in locals, so the panels are destroyed before the
    // fixture's owner_.
    std::unique_ptr<CTarnUIAdvFolderPanel> Folder(int id, CMsgTarget* parent = nullptr,
                                                  int width = 200, int height = 100) {
        return std::make_unique<CTarnUIAdvFolderPanel>(
            id, 0, 0, width, height, parent != nullptr ? parent : &owner_, 0x505050, 0x404040,
            nullptr, nullptr, nullptr, nullptr, true);
    }
    // The default point (5, 5) lies in the header to the left of the switch, which starts at x =
    // 20, so a plain Click toggles the folder. MK_LBUTTON goes with the press alone, since the
    // button is no longer down at the release; flags such as MK_SHIFT go with both.
    static void Click(CTarnUIEffectAdvComponentBase& control, UINT flags, int x = 5, int y = 5) {
        control.WindowProc(WM_LBUTTONDOWN, MK_LBUTTON | flags, MakePointLParam(x, y));
        control.WindowProc(WM_LBUTTONUP, flags, MakePointLParam(x, y));
    }
    // Sends press and release together. A test that must look at the state while the button is
    // held sends the two messages itself.
    static void RightClick(CTarnUIEffectAdvComponentBase& control, int x, int y = 5) {
        control.WindowProc(WM_RBUTTONDOWN, MK_RBUTTON, MakePointLParam(x, y));
        control.WindowProc(WM_RBUTTONUP, 0, MakePointLParam(x, y));
    }
    // The folder panels' ids that sent message, in order.
    std::vector<WPARAM> Senders(UINT message) const {
        // Filters by message and keeps the order of arrival, dropping lParam. Tests that also care
        // about lParam, or about how different messages interleave, compare owner_.received whole.
        std::vector<WPARAM> out;
        for (const Received& r : owner_.received) {
            if (r.message == message) out.push_back(r.wParam);
        }
        return out;
    }

    // A fixture member, so it outlives panels held in a test's locals. Its list grows through the
    // test; clear it before a step whose notices are compared alone.
    ActingOwner owner_;
};

TEST_F(PanelsTest, APlainPanelIsASunkenCentredContainer) {
    CTarnUIAdvPanel panel(5, 10, 20, 300, 220, &owner_, 0x404040, nullptr, true);
    EXPECT_EQ(panel.GetComponentName(), u"CTarnUIAdvPanel");
    EXPECT_TRUE(panel.IsContainer());
    EXPECT_EQ(panel.GetTextFormat(), 37u);
    EXPECT_EQ(panel.GetFrameStyle(), 1);
    EXPECT_FALSE(panel.GetLinkable());
    EXPECT_EQ(panel.GetWidth(), 300);
    EXPECT_EQ(panel.GetHeight(), 220);
    // Window rectangles are left, top, right, bottom: 10 + 300 = 310 and 20 + 220 = 240.
    EXPECT_EQ(WindowOf(panel)->placed, (KitRect{10, 20, 310, 240}));
}

// Builds panel, folder, folder body and nested panel with a probe at three depths, then deletes
// just the outermost. The children are made with plain new because their parent deletes them;
// holding them in smart pointers here would delete them twice.
TEST_F(PanelsTest, DestroyingAPanelDeletesWhatItContains) {
    bool inPanel = false;
    bool inBody = false;
    bool inNested = false;
    auto* panel = new CTarnUIAdvPanel(5, 0, 0, 300, 220, &owner_, 0, nullptr, true);
    new Probe(panel, &inPanel);
    auto* folder = new CTarnUIAdvFolderPanel(6, 0, 0, 200, 100, panel, 0, 0, nullptr, nullptr,
                                             nullptr, nullptr, true);
    new Probe(folder->GetBody(), &inBody);
    auto* nested = new CTarnUIAdvPanel(8, 0, 0, 50, 50, folder->GetBody(), 0, nullptr, true);
    new Probe(nested, &inNested);
    // The probe and the folder. What lies deeper is counted by its direct parent, so the probe in
    // the body does not show here or in the folder's count.
    ASSERT_EQ(panel->GetChildren()->GetCount(), 2u);
    EXPECT_EQ(folder->GetChildren()->GetCount(), 1u);  // the body
    delete panel;
    EXPECT_TRUE(inPanel);
    EXPECT_TRUE(inBody);
    EXPECT_TRUE(inNested);
}

// The header takes the top 20 pixels and the body the rest: a 200 by 100 folder places its body
// from y = 20 to y = 100. The body is a panel of its own with the folder's id plus one, so ids of
// neighbouring folders need a gap.
TEST_F(PanelsTest, AFolderPanelIsAHeaderAboveItsBody) {
    auto folder = Folder(10);
    EXPECT_EQ(folder->GetComponentName(), u"CTarnUIAdvFolderPanel");
    EXPECT_EQ(folder->GetFrameStyle(), 3);
    EXPECT_EQ(folder->GetTextFormat(), 36u);
    EXPECT_TRUE(folder->GetFocusable());
    EXPECT_FALSE(folder->GetLinkable());
    EXPECT_FALSE(folder->IsCollapsed());
    EXPECT_FALSE(folder->GetSwitch());
    EXPECT_EQ(folder->GetSwitchLinkGroup(), 1);
    EXPECT_EQ(folder->GetSwitchLinkMode(), 0);
    EXPECT_EQ(folder->GetExpandedHeight(), 100);
    EXPECT_EQ(folder->GetCaptionRect(), (KitRect{42, 0, 197, 20}));
    const CTarnUIAdvPanel& body = *folder->GetBody();
    EXPECT_EQ(body.GetId(), 11);
    EXPECT_EQ(body.GetParent(), folder.get());
    EXPECT_EQ(body.GetColor(), 0x404040u);
    EXPECT_EQ(WindowOf(body)->placed, (KitRect{0, 20, 200, 100}));
    EXPECT_EQ(body.GetFrameStyle(), 1);
    EXPECT_TRUE(body.GetTileBitmap());
    EXPECT_TRUE(body.GetFocusable());
    EXPECT_TRUE(body.GetMouseNotify());

    // The panel asks for 10 by 5 but comes out 40 by 20, so a size too small for the header is
    // raised. The expanded height follows the raised value, not the 5 that was asked for.
    const CBitmap header(8, 20);
    CTarnUIAdvFolderPanel withHeader(20, 0, 0, 10, 5, &owner_, 0, 0, &header, nullptr, nullptr,
                                     nullptr, true);
    EXPECT_EQ(withHeader.GetFrameStyle(), 0);
    EXPECT_EQ(withHeader.GetWidth(), 40);
    EXPECT_EQ(withHeader.GetHeight(), 20);
    EXPECT_EQ(withHeader.GetExpandedHeight(), 20);
}

// The first argument of Collapse and Expand asks for a notice. Of the six calls below two send
// one: the repeated calls find the state already set, and the last pair changes it silently.
TEST_F(PanelsTest, CollapsingAndExpanding) {
    auto folder = Folder(10);
    folder->Collapse(true, false);
    EXPECT_TRUE(folder->IsCollapsed());
    EXPECT_EQ(folder->GetHeight(), 20);
    EXPECT_EQ(WindowOf(*folder)->placed, (KitRect{0, 0, 200, 20}));
    folder->Collapse(true, false);  // already closed: nothing
    folder->Expand(true, false);
    EXPECT_EQ(folder->GetHeight(), 100);
    // The body is the open height less the header: 100 - 20 = 80.
    EXPECT_EQ(folder->GetBody()->GetHeight(), 80);
    folder->Expand(true, false);
    folder->Collapse(false, false);
    folder->Expand(false, false);
    EXPECT_EQ(owner_.received,
              (std::vector<Received>{{kNotifyFolderClosed, 10, 0}, {kNotifyFolderOpened, 10, 0}}));
}

// The expanded height never drops below the 20 pixel header, so 5 and -40 both become 20 and leave
// the body no height. While the panel is closed the new height is only remembered: the panel stays
// 20 high and the body's window keeps its old 80 until the panel opens.
TEST_F(PanelsTest, TheExpandedHeightKeepsTheHeaderAndSizesTheBodyWhileOpen) {
    struct Case {
        int initial;
        bool collapsed;
        int set;
        int expanded;
        int height;
        // Read from the window and not from the control, since the two can differ while the panel
        // is closed.
        int bodyHeight;  // as its window is placed
    };
    // The last: a body made with no height gets the panel's width.
    const Case cases[] = {
        {100, false, 150, 150, 150, 130}, {100, true, 150, 150, 20, 80}, {100, false, 5, 20, 20, 0},
        {100, false, -40, 20, 20, 0},     {20, false, 60, 60, 60, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.initial << " to " << c.set);
        auto folder = Folder(10, nullptr, 200, c.initial);
        if (c.collapsed) folder->Collapse(false, false);
        folder->SetExpandedHeight(c.set);
        EXPECT_EQ(folder->GetExpandedHeight(), c.expanded);
        EXPECT_EQ(folder->GetHeight(), c.height);
        const KitRect body = WindowOf(*folder->GetBody())->placed;
        // The body's top stays at 20, so its bottom is 20 plus the expected height; for the first
        // case 20 + 130 = 150.
        EXPECT_EQ(body, (KitRect{0, 20, 200, 20 + c.bodyHeight}));
        if (c.collapsed) {
            // The body takes the height set while closed when the panel opens, by call or click.
            folder->Expand(false, false);
            EXPECT_EQ(folder->GetHeight(), c.expanded);
            EXPECT_EQ(WindowOf(*folder->GetBody())->placed, (KitRect{0, 20, 200, c.expanded}));
            folder->Collapse(false, false);
            // A second, different height (160 after 150) makes sure the click places the body
            // anew. With the same height a click that did no layout would pass unnoticed.
            folder->SetExpandedHeight(c.set + 10);
            Click(*folder, 0);
            EXPECT_FALSE(folder->IsCollapsed());
            EXPECT_EQ(WindowOf(*folder->GetBody())->placed, (KitRect{0, 20, 200, c.set + 10}));
        }
    }
}

// Link mode 1 makes the panels of a group exclusive. Panel 10 is closed silently first so that the
// click opens it; its own notice comes before those of the panels it closes, which follow in the
// order they were made.
TEST_F(PanelsTest, OpeningOneOfAnExclusiveGroupClosesTheOthersWithTheirNotices) {
    std::vector<std::unique_ptr<CTarnUIAdvFolderPanel>> panels;
    for (int id : {10, 20, 30}) {
        panels.push_back(Folder(id));
        panels.back()->SetLinkGroup(1);
        panels.back()->SetLinkMode(1);
    }
    panels[0]->Collapse(false, true);
    Click(*panels[0], 0);
    EXPECT_FALSE(panels[0]->IsCollapsed());
    EXPECT_TRUE(panels[1]->IsCollapsed());
    EXPECT_TRUE(panels[2]->IsCollapsed());
    EXPECT_EQ(owner_.received, (std::vector<Received>{{kNotifyFolderOpened, 10, 0},
                                                      {kNotifyFolderClosed, 20, 0},
                                                      {kNotifyFolderClosed, 30, 0}}));
    // Closing one opens nothing.
    owner_.received.clear();
    Click(*panels[0], 0);
    EXPECT_EQ(owner_.received, (std::vector<Received>{{kNotifyFolderClosed, 10, 0}}));
    EXPECT_TRUE(panels[1]->IsCollapsed());
}

// A link table's row: the acting folder panel's link, its new state (1 open, or the switch on)
// and the other members' links with their states before and after.
struct LinkMember {
    // The mode and group give the member's link; before and after are 1 for open or switched on, 0
    // for closed or off.
    int mode;
    int group;
    int before;
    int after;
};
struct LinkCase {
    int mode;
    int group;
    int state;
    std::vector<LinkMember> others;
};

// Mode 1: opening closes the linked panels of the group, whatever their mode, and closing changes
// no other. Mode 2: panels of that mode and group open and close together. Mode 3: they also move
// together, and opening closes mode 3 panels of other groups as well. Mode 0 or group 0 means not
// linked, for the acting panel and for its partners.
TEST_F(PanelsTest, TheCollapseLinkTable) {
    // In the first row a mode 1 panel of group 1 opens. The first two partners share its group and
    // close, though the second has mode 2; the third is in group 2 and the fourth has mode 0, so
    // both stay open.
    const LinkCase cases[] = {
        {1, 1, 1, {{1, 1, 1, 0}, {2, 1, 1, 0}, {1, 2, 1, 1}, {0, 1, 1, 1}}},
        {1, 1, 0, {{1, 1, 0, 0}, {1, 1, 1, 1}}},
        {2, 1, 1, {{2, 1, 0, 1}, {1, 1, 0, 0}, {2, 2, 0, 0}}},
        {2, 1, 0, {{2, 1, 1, 0}, {3, 1, 1, 1}}},
        {3, 1, 1, {{3, 1, 0, 1}, {3, 2, 1, 0}, {1, 1, 1, 1}, {3, 0, 1, 1}}},
        {3, 1, 0, {{3, 1, 1, 0}, {3, 2, 1, 1}}},
        {1, 0, 1, {{1, 0, 1, 1}, {1, 1, 1, 1}}},  // no group: not linked
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " group " << c.group
                                          << (c.state ? " opens" : " closes"));
        auto acting = Folder(10);
        acting->SetLinkGroup(c.group);
        acting->SetLinkMode(c.mode);
        // Folders start open, so one that is to open must be closed first; otherwise Expand would
        // find nothing to change and would not reach the partners. The second argument, true here,
        // keeps links from acting during setup.
        if (c.state) acting->Collapse(false, true);
        std::vector<std::unique_ptr<CTarnUIAdvFolderPanel>> others;
        for (const LinkMember& o : c.others) {
            others.push_back(Folder(20 + static_cast<int>(others.size())));
            others.back()->SetLinkGroup(o.group);
            others.back()->SetLinkMode(o.mode);
            if (!o.before) others.back()->Collapse(false, true);
        }
        // Now the second argument is false, so the change spreads to the partners.
        if (c.state) {
            acting->Expand(true, false);
        } else {
            acting->Collapse(true, false);
        }
        // The panels of a case are destroyed at the end of its pass, so none of them can be linked
        // to those of the next.
        for (std::size_t i = 0; i < others.size(); ++i)
            EXPECT_EQ(!others[i]->IsCollapsed(), c.others[i].after != 0) << "other " << i;
    }
}

// Shift and a click close the whole group and then open the clicked panel, whether it began open
// or closed. The owner hears just the clicked panel's closing and opening; the other two close
// without notices.
TEST_F(PanelsTest, ShiftClickLeavesOnlyThatOneOpen) {
    std::vector<std::unique_ptr<CTarnUIAdvFolderPanel>> panels;
    for (int id : {10, 20, 30}) {
        panels.push_back(Folder(id));
        panels.back()->SetLinkGroup(1);
        panels.back()->SetLinkMode(1);
    }
    for (bool startOpen : {true, false}) {
        SCOPED_TRACE(startOpen ? "from open" : "from closed");
        owner_.received.clear();
        // The true keeps each opening from closing the panels opened before it, which mode 1 would
        // otherwise do.
        for (auto& panel : panels) panel->Expand(false, true);
        if (!startOpen) panels[1]->Collapse(false, true);
        Click(*panels[1], MK_SHIFT);
        EXPECT_TRUE(panels[0]->IsCollapsed());
        EXPECT_FALSE(panels[1]->IsCollapsed());
        EXPECT_TRUE(panels[2]->IsCollapsed());
        EXPECT_EQ(owner_.received, (std::vector<Received>{{kNotifyFolderClosed, 20, 0},
                                                          {kNotifyFolderOpened, 20, 0}}));
    }
    // Unlinked, Shift and a click only toggle.
    panels[0]->SetLinkMode(0);
    // With panel 30 open again and panel 20 still open, a click that wrongly followed the group
    // would show up on either of them.
    panels[2]->Expand(false, true);
    Click(*panels[0], MK_SHIFT);
    EXPECT_FALSE(panels[0]->IsCollapsed());
    EXPECT_FALSE(panels[1]->IsCollapsed());
    EXPECT_FALSE(panels[2]->IsCollapsed());
}

// With a link on the clicked panel, Ctrl and a click give its new state to the folder panels under
// the same owner, linked or not. Panels of another owner stay out of it, even when they have a
// link mode themselves.
TEST_F(PanelsTest, CtrlClickOpensOrClosesEveryFolderPanelOfTheOwner) {
    // Declared before the panel it owns, so it is destroyed after it.
    OwnerWindow elsewhere;
    auto foreign = Folder(90, &elsewhere);
    foreign->SetLinkMode(1);
    std::vector<std::unique_ptr<CTarnUIAdvFolderPanel>> panels;
    for (int id : {10, 20, 30}) panels.push_back(Folder(id));
    panels[0]->SetLinkMode(2);  // any link: the others need none
    panels[1]->Collapse(false, true);
    // Open: all close, each with its notice.
    Click(*panels[0], MK_CONTROL);
    for (auto& panel : panels) EXPECT_TRUE(panel->IsCollapsed());
    // Panel 20 was closed beforehand and so has nothing to report.
    EXPECT_EQ(Senders(kNotifyFolderClosed), (std::vector<WPARAM>{10, 30}));
    EXPECT_FALSE(foreign->IsCollapsed());
    // Closed: all open.
    owner_.received.clear();
    // Closed so that the opening below would be seen if it reached this panel too.
    foreign->Collapse(false, true);
    Click(*panels[0], MK_CONTROL);
    for (auto& panel : panels) EXPECT_FALSE(panel->IsCollapsed());
    EXPECT_EQ(Senders(kNotifyFolderOpened), (std::vector<WPARAM>{10, 20, 30}));
    EXPECT_TRUE(foreign->IsCollapsed());
    // Without a link Ctrl and a click toggle that one alone.
    panels[0]->SetLinkMode(0);
    Click(*panels[0], MK_CONTROL);
    EXPECT_TRUE(panels[0]->IsCollapsed());
    EXPECT_FALSE(panels[1]->IsCollapsed());
}

// The switch area covers the switch and its caption. It ends before its right and bottom edges, so
// (63, 19) toggles the switch while x = 64 or y = 20 does not.
TEST_F(PanelsTest, TheSwitchFollowsClicksOnItAndItsCaption) {
    auto folder = Folder(10);
    folder->SetText(u"Gain", false);  // 24 pixels here
    EXPECT_EQ(folder->GetSwitchArea(), (KitRect{20, 0, 64, 20}));
    struct Case {
        int x;
        int y;
        bool switched;
    };
    const Case cases[] = {{25, 10, true}, {63, 19, true}, {64, 10, false}, {30, 20, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y);
        // The switch keeps its state from one case to the next, so the expected result is worked
        // out from the state just before the click.
        const bool before = folder->GetSwitch();
        owner_.received.clear();
        Click(*folder, 0, c.x, c.y);
        EXPECT_EQ(folder->GetSwitch(), c.switched ? !before : before);
        if (c.switched) {
            // The notice carries the new state in its last value: 1 for on, 0 for off.
            EXPECT_EQ(owner_.received,
                      (std::vector<Received>{{kNotifyFolderSwitch, 10, !before ? 1 : 0}}));
        }
    }
    EXPECT_FALSE(WindowOf(*folder)->captured);  // released again
    // SetSwitch: unchanged does nothing unless forced; notices only when asked.
    owner_.received.clear();
    // The third argument forces the work on an unchanged value and the fourth asks for a notice.
    // The first call has no force and stays silent, the second sends one notice, and the third
    // changes the switch without a notice, so the count stays at 1.
    folder->SetSwitch(folder->GetSwitch(), false, false, true, false);
    EXPECT_TRUE(owner_.received.empty());
    folder->SetSwitch(folder->GetSwitch(), false, true, true, false);
    EXPECT_EQ(owner_.received.size(), 1u);
    folder->SetSwitch(!folder->GetSwitch(), false, false, false, false);
    EXPECT_EQ(owner_.received.size(), 1u);
}

// Modes 2 and 3 act as they do for collapsing, on the switch's own mode and group. Mode 1 differs:
// switching on turns the linked members of the group off, and switching off turns them off too,
// where closing a folder leaves the others alone.
TEST_F(PanelsTest, TheSwitchLinkTable) {
    const LinkCase cases[] = {
        {1, 1, 1, {{1, 1, 1, 0}, {2, 1, 1, 0}, {1, 2, 1, 1}, {0, 1, 1, 1}}},
        {1, 1, 0, {{1, 1, 1, 0}, {3, 1, 1, 0}}},
        {2, 1, 1, {{2, 1, 0, 1}, {1, 1, 0, 0}, {2, 2, 0, 0}}},
        {2, 1, 0, {{2, 1, 1, 0}, {1, 1, 1, 1}}},
        {3, 1, 1, {{3, 1, 0, 1}, {3, 2, 1, 0}, {1, 1, 1, 1}, {3, 0, 1, 1}}},
        {3, 1, 0, {{3, 1, 1, 0}, {3, 2, 1, 1}}},
        {2, 0, 1, {{2, 0, 0, 0}}},  // no group: not linked
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "mode " << c.mode << " group " << c.group << (c.state ? " on" : " off"));
        auto acting = Folder(10);
        // The acting panel sets its mode through SetSwitchLinkModeIndex and the partners through
        // SetSwitchLinkMode; the table expects both to mean the same numbers.
        acting->SetSwitchLinkGroup(c.group);
        acting->SetSwitchLinkModeIndex(c.mode);
        EXPECT_EQ(acting->IsSwitchLinked(), c.mode != 0 && c.group != 0);
        // Puts the acting switch in the opposite state, so the call under test is a real change.
        // The last argument, true here and for the partners, keeps links out of the setup;
        // otherwise switching on a mode 1 partner would turn this one off again.
        acting->SetSwitch(c.state == 0, false, false, false, true);
        std::vector<std::unique_ptr<CTarnUIAdvFolderPanel>> others;
        for (const LinkMember& o : c.others) {
            others.push_back(Folder(20 + static_cast<int>(others.size())));
            others.back()->SetSwitchLinkGroup(o.group);
            others.back()->SetSwitchLinkMode(o.mode);
            others.back()->SetSwitch(o.before != 0, false, false, false, true);
        }
        owner_.received.clear();
        // Notices on and links followed. The list was cleared just above, so it holds what this
        // one call sends.
        acting->SetSwitch(c.state != 0, false, false, true, false);
        std::vector<Received> expected;
        for (std::size_t i = 0; i < others.size(); ++i) {
            EXPECT_EQ(others[i]->GetSwitch(), c.others[i].after != 0) << "other " << i;
            if (c.others[i].after != c.others[i].before)
                expected.push_back({kNotifyFolderSwitch, 20 + i, c.others[i].after ? 1 : 0});
        }
        // The acting switch reports last, after the partners that changed. Collapsing is the other
        // way round: there the acting panel reports first.
        expected.push_back({kNotifyFolderSwitch, 10, c.state ? 1 : 0});
        EXPECT_EQ(owner_.received, expected);
    }
}

// Panel a has mode 3, so its highlight reaches its own group 4 and c in group 7. Panel b has mode
// 1, so its highlight stays within group 4 and leaves c out. Panel d shares group 4 but has mode 0
// and is passed over.
TEST_F(PanelsTest, HighlightAndFreeGroupsFollowTheSwitchLink) {
    auto a = Folder(10);
    auto b = Folder(20);
    auto c = Folder(30);
    auto d = Folder(40);
    a->SetSwitchLinkMode(3);
    a->SetSwitchLinkGroup(4);
    b->SetSwitchLinkMode(1);
    b->SetSwitchLinkGroup(4);
    c->SetSwitchLinkMode(3);
    c->SetSwitchLinkGroup(7);
    d->SetSwitchLinkMode(0);
    d->SetSwitchLinkGroup(4);
    a->SetLinkGroup(9);  // the collapse link is not what the popup edits
    a->HighlightLinkGroup(true);
    EXPECT_TRUE(a->GetHighlight());
    EXPECT_TRUE(b->GetHighlight());
    EXPECT_TRUE(c->GetHighlight());
    EXPECT_FALSE(d->GetHighlight());
    a->HighlightLinkGroup(false);
    EXPECT_FALSE(c->GetHighlight());
    b->HighlightLinkGroup(true);
    EXPECT_TRUE(a->GetHighlight());
    EXPECT_FALSE(c->GetHighlight());
    // Group 4 is taken by b, and group 7 by c, even when the asking panel d is not linked itself.
    // Group 9 counts as free because it is set only as a collapse link.
    EXPECT_FALSE(a->IsLinkGroupFree(4));
    EXPECT_FALSE(d->IsLinkGroupFree(7));
    EXPECT_TRUE(a->IsLinkGroupFree(9));
    d->HighlightLinkGroup(true);  // not switch linked: nothing
    EXPECT_FALSE(d->GetHighlight());
}

// The popup needs a linkable panel and a point over the switch. In the other cases the right
// button goes to the owner as a notice, provided mouse notices are on.
TEST_F(PanelsTest, ARightClickOpensTheLinkPopupOnlyOverTheSwitch) {
    SetLinkPopupFactory(&MakePopup);
    popupsMade = 0;
    auto folder = Folder(10);
    folder->SetMouseNotify(true);
    folder->SetSwitchLinkMode(1);
    RightClick(*folder, 30);  // not linkable: the owner hears of it
    EXPECT_EQ(popupsMade, 0);
    EXPECT_EQ(Senders(kNotifyRButtonDown), (std::vector<WPARAM>{10}));
    EXPECT_EQ(WindowOf(*folder)->focusTaken, 1);
    folder->SetLinkable(true);
    owner_.received.clear();
    // The press is sent alone because the group is highlighted only while the button is down; the
    // release below ends the highlight but leaves the popup open.
    folder->WindowProc(WM_RBUTTONDOWN, MK_RBUTTON, MakePointLParam(30, 5));
    EXPECT_TRUE(folder->IsLinkPopupOpen());
    EXPECT_TRUE(folder->GetHighlight());
    EXPECT_TRUE(Senders(kNotifyRButtonDown).empty());
    folder->WindowProc(WM_RBUTTONUP, 0, MakePointLParam(30, 5));
    EXPECT_FALSE(folder->GetHighlight());
    RightClick(*folder, 30);  // open already: one popup
    EXPECT_EQ(popupsMade, 1);
    // The test reports the closing itself. Until then the panel treats the popup as open and asks
    // for no other, so without this call the next count would prove nothing about the expander.
    folder->OnLinkPopupClosed();
    RightClick(*folder, 5);  // the expander
    EXPECT_EQ(popupsMade, 1);
    // One from the click while the popup was open and one from the click on the expander.
    EXPECT_EQ(Senders(kNotifyRButtonDown).size(), 2u);
    folder->SetMouseNotify(false);
    RightClick(*folder, 5);
    EXPECT_EQ(Senders(kNotifyRButtonDown).size(), 2u);
}

// The callback is a plain function, so its count is kept in a global, which the test zeroes before
// the click it measures.
int bodyCalls = 0;
int CountCalls(void*, UINT, WPARAM, LPARAM) {
    ++bodyCalls;
    return 0;
}

// The folder passes mouse notices and the callback on to its body. The click goes straight to the
// body's WindowProc, so the two calls counted come from the body and not from the header.
TEST_F(PanelsTest, MouseNoticesAndTheCallbackReachTheBody) {
    auto folder = Folder(10);
    folder->SetMouseNotify(false);
    EXPECT_FALSE(folder->GetBody()->GetMouseNotify());
    folder->SetMouseNotify(true);
    EXPECT_TRUE(folder->GetBody()->GetMouseNotify());
    folder->SetCallback(&CountCalls, nullptr, true);
    EXPECT_EQ(folder->GetBody()->GetNotifyMode(), 2);
    bodyCalls = 0;
    Click(*folder->GetBody(), 0, 10, 10);
    EXPECT_EQ(bodyCalls, 2);  // down and up
}

// Notices are sent in the middle of the walk over linked panels, so the owner may delete a panel
// the walk has yet to reach, or the acting one. The walk must therefore not rely on a pointer kept
// across a notice.
TEST_F(PanelsTest, AnOwnerMayDeleteFolderPanelsOnTheirNotices) {
    std::vector<std::unique_ptr<CTarnUIAdvFolderPanel>> panels;
    for (int id : {10, 20, 30, 40}) {
        panels.push_back(Folder(id));
        panels.back()->SetLinkMode(1);
    }
    // The second's notice deletes the third, which the walk then passes over.
    owner_.onMessage = [&](UINT message, WPARAM id, LPARAM) {
        // Panel 30 goes while 20 is reporting. The walk still has to reach 40, which gives the
        // senders 20 and 40.
        if (message == kNotifyFolderClosed && id == 20) panels[2].reset();
    };
    panels[0]->Collapse(false, true);
    Click(*panels[0], 0);
    EXPECT_TRUE(panels[1]->IsCollapsed());
    EXPECT_TRUE(panels[3]->IsCollapsed());
    EXPECT_EQ(Senders(kNotifyFolderClosed), (std::vector<WPARAM>{20, 40}));
    // The acting one deleted by a partner's notice: nothing follows.
    owner_.received.clear();
    owner_.onMessage = [&](UINT message, WPARAM id, LPARAM) {
        if (message == kNotifyFolderClosed && id == 20) panels[0].reset();
    };
    // Reopened without notices or links, so that all three remaining panels are open and the Ctrl
    // press closes them.
    panels[1]->Expand(false, true);
    panels[3]->Expand(false, true);
    // Only the press is sent. The panel is deleted during it, and Click would then send the
    // release to an object that no longer exists.
    panels[0]->WindowProc(WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, MakePointLParam(5, 5));
    EXPECT_EQ(panels[0], nullptr);
    EXPECT_EQ(Senders(kNotifyFolderClosed), (std::vector<WPARAM>{10, 20}));
    // Panel 40 came after 20 in the walk. It stays open because the walk ends once the acting
    // panel is gone.
    EXPECT_FALSE(panels[3]->IsCollapsed());
}

class MultiPanelTest : public PanelsTest {
protected:
    // The default size keeps the sums simple: 202 less a pixel on either side leaves 200 for the
    // tabs, and 123 less the 23 above the pages leaves pages 100 high.
    std::unique_ptr<CTarnUIAdvMultiPanel> Multi(int tabs, int width = 202, int height = 123) {
        return std::make_unique<CTarnUIAdvMultiPanel>(100, 4, 5, width, height, &owner_, tabs,
                                                      0x505050, nullptr, true);
    }
    struct Geometry {
        int left;
        int width;
        bool operator==(const Geometry&) const = default;
    };
    // Returns only left and width, which vary. Top 1 and height 22 are checked here for every tab,
    // which is why pages start at y = 23.
    static std::vector<Geometry> Tabs(const CTarnUIAdvMultiPanel& multi) {
        std::vector<Geometry> out;
        for (int i = 0; i < multi.GetTabCount(); ++i) {
            const CTarnUIAdvButton& tab = *multi.GetTab(i);
            EXPECT_EQ(tab.GetTop(), 1);
            EXPECT_EQ(tab.GetHeight(), 22);
            out.push_back({tab.GetLeft(), tab.GetWidth()});
        }
        return out;
    }
    static std::vector<std::u16string> Texts(const CTarnUIAdvMultiPanel& multi) {
        std::vector<std::u16string> out;
        for (int i = 0; i < multi.GetTabCount(); ++i) out.push_back(multi.GetTabText(i));
        return out;
    }
    // Reads the page's window and not the tab's check mark, so it shows whether a checked tab
    // really brought its page up.
    static std::vector<bool> Shown(const CTarnUIAdvMultiPanel& multi) {
        std::vector<bool> out;
        for (int i = 0; i < multi.GetTabCount(); ++i)
            out.push_back(WindowOf(*multi.GetTabPanel(i))->visible);
        return out;
    }
};

// The 200 pixels are divided evenly and the last tab takes the remainder: 200 / 3 gives 66, so the
// tabs start at 1, 67 and 133, and the last is 68 wide to end at 201.
TEST_F(MultiPanelTest, TabsShareTheWidthAbovePagesOfTheirOwn) {
    auto multi = Multi(3);
    EXPECT_EQ(multi->GetComponentName(), u"CTarnUIAdvMultiPanel");
    EXPECT_EQ(multi->GetFrameStyle(), 3);
    EXPECT_EQ(multi->GetTextFormat(), 37u);
    EXPECT_EQ(Tabs(*multi), (std::vector<Geometry>{{1, 66}, {67, 66}, {133, 68}}));
    EXPECT_EQ(Texts(*multi), (std::vector<std::u16string>{u"Panel 0", u"Panel 1", u"Panel 2"}));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const CTarnUIAdvButton& tab = *multi->GetTab(i);
        // Tab i has the panel's id plus 2 + i and its page a further 1000, so with id 100 they run
        // from 102 and from 1102.
        EXPECT_EQ(tab.GetId(), 102 + i);
        EXPECT_EQ(tab.GetCheck(), i == 0);
        EXPECT_EQ(tab.GetSwitchMode(), 1);
        EXPECT_EQ(tab.GetLinkMode(), 1);
        // One group for the three tabs, together with link mode 1, lets checking one clear the
        // others.
        EXPECT_EQ(tab.GetLinkGroup(), 1000100);
        EXPECT_TRUE(tab.GetRadio());
        EXPECT_FALSE(tab.GetLinkable());
        EXPECT_EQ(tab.GetAttachedPanel(), multi->GetTabPanel(i));
        const CTarnUIAdvPanel& page = *multi->GetTabPanel(i);
        EXPECT_EQ(page.GetId(), 1102 + i);
        EXPECT_EQ(WindowOf(page)->placed, (KitRect{0, 23, 202, 123}));
        EXPECT_EQ(page.GetFrameStyle(), 3);
    }
    EXPECT_EQ(Shown(*multi), (std::vector<bool>{true, false, false}));
}

TEST_F(MultiPanelTest, ASelectedTabShowsItsPageAndStaysSelected) {
    auto multi = Multi(3);
    // The second pass clicks a tab that is already checked. A radio tab must not toggle off, or no
    // page would be left showing.
    for (int click = 0; click < 2; ++click) {
        Click(*multi->GetTab(1), 0, 10, 10);
        EXPECT_FALSE(multi->GetTab(0)->GetCheck());
        EXPECT_TRUE(multi->GetTab(1)->GetCheck());
        EXPECT_EQ(Shown(*multi), (std::vector<bool>{false, true, false}));
    }
    // Tabs tell the panel, not its owner.
    EXPECT_TRUE(owner_.received.empty());
}

TEST_F(MultiPanelTest, AddingAndInsertingTabs) {
    auto multi = Multi(2);
    const CFont font;
    multi->SetFont(&font, false);
    // Valid places run from 0 to the count less one, so with two tabs both 2 and -1 are refused.
    // Use AddTab to append.
    multi->InsertTabBefore(2, u"Never");  // at the count: nothing
    multi->InsertTabAfter(2, u"Never");
    multi->InsertTabBefore(-1, u"Never");
    EXPECT_EQ(multi->GetTabCount(), 2);
    multi->AddTab(u"Last");
    multi->InsertTabBefore(0, u"First");
    // The place refers to the order at that moment. After First went in front, place 1 is Panel 0,
    // so Middle lands between Panel 0 and Panel 1.
    multi->InsertTabAfter(1, u"Middle");
    EXPECT_EQ(Texts(*multi),
              (std::vector<std::u16string>{u"First", u"Panel 0", u"Middle", u"Panel 1", u"Last"}));
    EXPECT_EQ(Tabs(*multi),
              (std::vector<Geometry>{{1, 40}, {41, 40}, {81, 40}, {121, 40}, {161, 40}}));
    // A new tab is numbered after the tabs there were, unchecked, its page hidden.
    const CTarnUIAdvButton& first = *multi->GetTab(0);
    // Three tabs stood there when First was inserted: 100 + 3 + 2 = 105, and its page is 1105. The
    // id follows the count at the time, not the tab's place.
    EXPECT_EQ(first.GetId(), 100 + 3 + 2);
    EXPECT_EQ(multi->GetTabPanel(0)->GetId(), 100 + 3 + 1002);
    EXPECT_EQ(first.GetFont(), &font);
    EXPECT_FALSE(first.GetCheck());
    // Panel 0 is still the selected tab; it moved to place 1 and kept its page visible.
    EXPECT_EQ(Shown(*multi), (std::vector<bool>{false, true, false, false, false}));
    Click(*multi->GetTab(4), 0, 10, 10);
    EXPECT_EQ(Shown(*multi), (std::vector<bool>{false, false, false, false, true}));
}

TEST_F(MultiPanelTest, RemovingTabs) {
    auto multi = Multi(4);
    bool gone = false;
    new Probe(multi->GetTabPanel(1), &gone);
    multi->RemoveTab(4);
    multi->RemoveTab(-1);
    EXPECT_EQ(multi->GetTabCount(), 4);
    multi->RemoveTab(1);
    EXPECT_TRUE(gone);  // the page went, and what it held
    EXPECT_EQ(Texts(*multi), (std::vector<std::u16string>{u"Panel 0", u"Panel 2", u"Panel 3"}));
    EXPECT_EQ(Tabs(*multi), (std::vector<Geometry>{{1, 66}, {67, 66}, {133, 68}}));
    // Each of the three tabs left counts twice, as a button and as a page, so the removed tab's
    // page is gone from the list as well.
    EXPECT_EQ(multi->GetChildren()->GetCount(), 6u);
    multi->RemoveTabByText(u"Panel 2");
    EXPECT_EQ(Texts(*multi), (std::vector<std::u16string>{u"Panel 0", u"Panel 3"}));
    // An unknown text only lays the tabs out, here after a resize that did not.
    multi->SetWidth(102, false);
    multi->RemoveTabByText(u"Panel 9");
    EXPECT_EQ(multi->GetTabCount(), 2);
    EXPECT_EQ(Tabs(*multi), (std::vector<Geometry>{{1, 50}, {51, 50}}));
    multi->RemoveAllTabs();
    EXPECT_EQ(multi->GetTabCount(), 0);
    EXPECT_EQ(multi->GetChildren()->GetCount(), 0u);
}

// An empty multi-panel must get through every call that lays tabs out, where a width shared by a
// count of zero would be a division by zero. It is tried both for a panel made without tabs and
// for one that lost them.
TEST_F(MultiPanelTest, WithoutTabsNothingIsLaidOut) {
    for (int made : {0, 3}) {
        SCOPED_TRACE(made);
        auto multi = Multi(made);
        multi->RemoveAllTabs();
        multi->SetPanelSize(150, 80);
        multi->SetPanelWidth(160);
        multi->RemoveTabByText(u"Panel 0");
        multi->MoveTab(0, 1);
        EXPECT_EQ(multi->GetWidth(), 160);
        EXPECT_EQ(multi->GetTabText(0), u"");
        multi->AddTab(u"Only");
        // The first tab after the empty state takes the sizes set meanwhile: 160 - 2 = 158 wide,
        // with its page reaching down to 80.
        EXPECT_EQ(Tabs(*multi), (std::vector<Geometry>{{1, 158}}));
        EXPECT_EQ(WindowOf(*multi->GetTabPanel(0))->placed, (KitRect{0, 23, 160, 80}));
    }
}

// The tab goes in front of the one that stood at the target place. Moving 0 to 2 puts it before
// tab 2 and gives 1023, so it ends at place 1; moving 3 to 0 gives 3012.
TEST_F(MultiPanelTest, MovingTabs) {
    struct Case {
        int from;
        int to;
        std::u16string order;  // tab texts' last characters
    };
    // The last two: past the tabs is the front; from a tab that is not there, nothing moves.
    const Case cases[] = {
        {0, 2, u"1023"}, {3, 0, u"3012"}, {2, 1, u"0213"},
        {1, 1, u"0123"}, {2, 9, u"2013"}, {4, 0, u"0123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << " to " << c.to);
        auto multi = Multi(4);
        multi->MoveTab(c.from, c.to);
        std::u16string order;
        // The default texts end in the number the tab was made with, so these last characters
        // spell out the order.
        for (const std::u16string& text : Texts(*multi)) order += text.back();
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(Tabs(*multi), (std::vector<Geometry>{{1, 50}, {51, 50}, {101, 50}, {151, 50}}));
    }
}

// Unlike SetWidth, the SetPanel calls lay out tabs and pages at once. For a width of 203 the tabs
// share 201 pixels, 67 each with no remainder.
TEST_F(MultiPanelTest, SizesReachThePages) {
    auto multi = Multi(3);
    multi->SetPanelSize(302, 223);
    EXPECT_EQ(Tabs(*multi), (std::vector<Geometry>{{1, 100}, {101, 100}, {201, 100}}));
    EXPECT_EQ(WindowOf(*multi->GetTabPanel(2))->placed, (KitRect{0, 23, 302, 223}));
    multi->SetPanelWidth(203);
    EXPECT_EQ(Tabs(*multi), (std::vector<Geometry>{{1, 67}, {68, 67}, {135, 67}}));
    multi->SetPanelHeight(100);
    EXPECT_EQ(multi->GetHeight(), 100);
    EXPECT_EQ(WindowOf(*multi->GetTabPanel(0))->placed, (KitRect{0, 23, 203, 100}));
}

TEST_F(MultiPanelTest, AppearanceReachesPagesAndTabs) {
    const CBitmap bitmap(30, 30);
    const CFont font;
    using Control = CTarnUIEffectAdvComponentBase;
    // The set function is applied to the multi-panel alone; took is then asked of the panel, its
    // pages and its tabs. The two flags say which of these children should have taken the value:
    // frame style stops at the pages, keyboard use at the tabs.
    struct Case {
        const char* name;
        std::function<void(CTarnUIAdvMultiPanel&)> set;
        std::function<bool(const Control&)> took;
        bool pages;
        bool tabs;
    };
    const std::vector<Case> cases = {
        {"colour", [](auto& m) { m.SetColor(0x123456, false); },
         [](const Control& c) { return c.GetColor() == 0x123456; }, true, true},
        {"explicit colours",
         [](auto& m) {
             m.SetAutoColors(false, false);
             m.SetLightColor(1, false);
             m.SetDarkColor(2, false);
             m.SetLightColor2(3, false);
             m.SetTextColor(4, false);
         },
         [](const Control& c) {
             return !c.GetAutoColors() && c.GetLightColor() == 1 && c.GetDarkColor() == 2 &&
                    c.GetLightColor2() == 3 && c.GetTextColor() == 4;
         },
         true, true},
        {"frame style", [](auto& m) { m.SetFrameStyle(2, false); },
         [](const Control& c) { return c.GetFrameStyle() == 2; }, true, false},
        {"double buffered", [](auto& m) { m.SetDoubleBuffered(true); },
         [](const Control& c) { return c.GetDoubleBuffered(); }, true, true},
        {"focusable", [](auto& m) { m.SetFocusable(true, false); },
         [](const Control& c) { return c.GetFocusable(); }, true, true},
        {"keyboard", [](auto& m) { m.SetKeyboardEnabled(true); },
         [](const Control& c) { return c.GetKeyboardEnabled(); }, false, true},
        {"mouse notify", [](auto& m) { m.SetMouseNotify(true); },
         [](const Control& c) { return c.GetMouseNotify(); }, true, true},
        {"background mode", [](auto& m) { m.SetBkMode(2, false); },
         [](const Control& c) { return c.GetBkMode() == 2; }, true, true},
        {"text format", [](auto& m) { m.SetTextFormat(0, false); },
         [](const Control& c) { return c.GetTextFormat() == 0; }, true, true},
        {"bitmap", [&](auto& m) { m.SetBitmap(&bitmap, false, false); },
         [&](const Control& c) { return c.GetBitmap() == &bitmap; }, true, true},
        {"font", [&](auto& m) { m.SetFont(&font, false); },
         [&](const Control& c) { return c.GetFont() == &font; }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new multi-panel for each row, so a value set by one row cannot make another pass.
        auto multi = Multi(2);
        c.set(*multi);
        EXPECT_TRUE(c.took(*multi));
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(c.took(*multi->GetTabPanel(i)), c.pages) << "page " << i;
            EXPECT_EQ(c.took(*multi->GetTab(i)), c.tabs) << "tab " << i;
        }
    }
    auto multi = Multi(2);
    // A tab's colour is shared with its page but goes no further: tab 0 keeps the 0x505050 it was
    // made with.
    multi->SetTabColor(1, 0x00AA00, false);
    EXPECT_EQ(multi->GetTabColor(1), 0x00AA00u);
    EXPECT_EQ(multi->GetTabPanel(1)->GetColor(), 0x00AA00u);
    EXPECT_EQ(multi->GetTabColor(0), 0x505050u);
}

TEST_F(MultiPanelTest, IndexesOutsideTheTabsChangeNothing) {
    auto multi = Multi(2);
    // Just below the range, the count itself and far beyond it. Setters ignore such an index, and
    // getters answer with an empty text, 0 or a null pointer, so callers must check a tab or page
    // before using it.
    for (int index : {-1, 2, 50}) {
        SCOPED_TRACE(index);
        multi->SetTabText(index, u"X", false);
        multi->SetTabColor(index, 0x0000FF, false);
        EXPECT_EQ(multi->GetTabText(index), u"");
        EXPECT_EQ(multi->GetTabColor(index), 0u);
        EXPECT_EQ(multi->GetTabPanel(index), nullptr);
        EXPECT_EQ(multi->GetTab(index), nullptr);
    }
    EXPECT_EQ(Texts(*multi), (std::vector<std::u16string>{u"Panel 0", u"Panel 1"}));
    multi->SetTabText(1, u"Outputs", false);
    EXPECT_EQ(multi->GetTabText(1), u"Outputs");
}

TEST_F(MultiPanelTest, DestroyingTheMultiPanelDeletesPagesTabsAndTheirContents) {
    bool gone = false;
    auto* multi = new CTarnUIAdvMultiPanel(100, 0, 0, 202, 123, &owner_, 3, 0, nullptr, true);
    new Probe(multi->GetTabPanel(2), &gone);
    // Holds the three tabs and not the pages. It is read again after the delete, so the test
    // counts on the list living outside the multi-panel and on the tabs leaving it as they are
    // destroyed.
    const CAdvComponentList& buttons = multi->Family(ComponentFamily::Buttons);
    EXPECT_EQ(buttons.GetCount(), 3u);
    delete multi;
    EXPECT_TRUE(gone);
    EXPECT_TRUE(buttons.IsEmpty());
}

}  // namespace panels_test
