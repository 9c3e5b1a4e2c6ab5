#include "tarn/ui/kit/model/folder_panel.h"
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

// An owner that may act on what its controls tell it.
class ActingOwner : public OwnerWindow {
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        OwnerWindow::WindowProc(message, wParam, lParam);
        if (onMessage) onMessage(message, wParam);
        return 0;
    }
    std::function<void(UINT, WPARAM)> onMessage;
};

// A control that says when it goes.
class Probe : public CTarnUIEffectAdvComponentBase {
public:
    Probe(CMsgTarget* parent, bool* gone)
        : CTarnUIEffectAdvComponentBase(99, 2, 2, parent, 0, nullptr, true, u"Probe", false),
          gone_(gone) {}
    ~Probe() override { *gone_ = true; }

private:
    bool* gone_;
};

int popupsMade = 0;
ILinkPopup* MakePopup(CTarnUIEffectAdvComponentBase&) {
    ++popupsMade;
    return new ILinkPopup;
}

class PanelsTest : public KitModelTest {
protected:
    void TearDown() override {
        SetLinkPopupFactory(nullptr);
        KitModelTest::TearDown();
    }
    std::unique_ptr<CTarnUIAdvFolderPanel> Folder(int id, CMsgTarget* parent = nullptr,
                                                  int width = 200, int height = 100) {
        return std::make_unique<CTarnUIAdvFolderPanel>(
            id, 0, 0, width, height, parent != nullptr ? parent : &owner_, 0x505050, 0x404040,
            nullptr, nullptr, nullptr, nullptr, true);
    }
    static void Click(CTarnUIEffectAdvComponentBase& control, UINT flags, int x = 5, int y = 5) {
        control.WindowProc(WM_LBUTTONDOWN, MK_LBUTTON | flags, MakePointLParam(x, y));
        control.WindowProc(WM_LBUTTONUP, flags, MakePointLParam(x, y));
    }
    static void RightClick(CTarnUIEffectAdvComponentBase& control, int x, int y = 5) {
        control.WindowProc(WM_RBUTTONDOWN, MK_RBUTTON, MakePointLParam(x, y));
        control.WindowProc(WM_RBUTTONUP, 0, MakePointLParam(x, y));
    }
    // The folder panels' ids that sent message, in order.
    std::vector<WPARAM> Senders(UINT message) const {
        std::vector<WPARAM> out;
        for (const Received& r : owner_.received) {
            if (r.message == message) out.push_back(r.wParam);
        }
        return out;
    }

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
    EXPECT_EQ(WindowOf(panel)->placed, (KitRect{10, 20, 310, 240}));
}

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
    ASSERT_EQ(panel->GetChildren()->GetCount(), 2u);
    EXPECT_EQ(folder->GetChildren()->GetCount(), 1u);  // the body
    delete panel;
    EXPECT_TRUE(inPanel);
    EXPECT_TRUE(inBody);
    EXPECT_TRUE(inNested);
}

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

    const CBitmap header(8, 20);
    CTarnUIAdvFolderPanel withHeader(20, 0, 0, 10, 5, &owner_, 0, 0, &header, nullptr, nullptr,
                                     nullptr, true);
    EXPECT_EQ(withHeader.GetFrameStyle(), 0);
    EXPECT_EQ(withHeader.GetWidth(), 40);
    EXPECT_EQ(withHeader.GetHeight(), 20);
    EXPECT_EQ(withHeader.GetExpandedHeight(), 20);
}

TEST_F(PanelsTest, CollapsingAndExpanding) {
    auto folder = Folder(10);
    folder->Collapse(true, false);
    EXPECT_TRUE(folder->IsCollapsed());
    EXPECT_EQ(folder->GetHeight(), 20);
    EXPECT_EQ(WindowOf(*folder)->placed, (KitRect{0, 0, 200, 20}));
    folder->Collapse(true, false);  // already closed: nothing
    folder->Expand(true, false);
    EXPECT_EQ(folder->GetHeight(), 100);
    EXPECT_EQ(folder->GetBody()->GetHeight(), 80);
    folder->Expand(true, false);
    folder->Collapse(false, false);
    folder->Expand(false, false);
    EXPECT_EQ(owner_.received, (std::vector<Received>{{kNotifyFolderClosed, 10, 0},
                                                      {kNotifyFolderOpened, 10, 0}}));
}

TEST_F(PanelsTest, TheExpandedHeightKeepsTheHeaderAndSizesTheBodyWhileOpen) {
    struct Case {
        int initial;
        bool collapsed;
        int set;
        int expanded;
        int height;
        int bodyHeight;  // as its window is placed
    };
    const Case cases[] = {
        {100, false, 150, 150, 150, 130}, {100, true, 150, 150, 20, 80},
        {100, false, 5, 20, 20, 0},       {100, false, -40, 20, 20, 0},
        {20, false, 60, 60, 60, 40},  // a body made with no height gets the panel's width
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.initial << " to " << c.set);
        auto folder = Folder(10, nullptr, 200, c.initial);
        if (c.collapsed) folder->Collapse(false, false);
        folder->SetExpandedHeight(c.set);
        EXPECT_EQ(folder->GetExpandedHeight(), c.expanded);
        EXPECT_EQ(folder->GetHeight(), c.height);
        const KitRect body = WindowOf(*folder->GetBody())->placed;
        EXPECT_EQ(body, (KitRect{0, 20, 200, 20 + c.bodyHeight}));
        if (c.collapsed) {
            folder->Expand(false, false);
            EXPECT_EQ(folder->GetHeight(), c.expanded);
        }
    }
}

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
    EXPECT_EQ(owner_.received,
              (std::vector<Received>{{kNotifyFolderOpened, 10, 0},
                                     {kNotifyFolderClosed, 20, 0},
                                     {kNotifyFolderClosed, 30, 0}}));
    // Closing one opens nothing.
    owner_.received.clear();
    Click(*panels[0], 0);
    EXPECT_EQ(owner_.received, (std::vector<Received>{{kNotifyFolderClosed, 10, 0}}));
    EXPECT_TRUE(panels[1]->IsCollapsed());
}

TEST_F(PanelsTest, TheCollapseLinkTable) {
    struct Other {
        int mode;
        int group;
        bool openBefore;
        bool openAfter;
    };
    struct Case {
        int mode;
        int group;
        bool opens;  // else it closes
        std::vector<Other> others;
    };
    const Case cases[] = {
        {1, 1, true, {{1, 1, true, false}, {2, 1, true, false}, {1, 2, true, true},
                      {0, 1, true, true}}},
        {1, 1, false, {{1, 1, false, false}, {1, 1, true, true}}},
        {2, 1, true, {{2, 1, false, true}, {1, 1, false, false}, {2, 2, false, false}}},
        {2, 1, false, {{2, 1, true, false}, {3, 1, true, true}}},
        {3, 1, true, {{3, 1, false, true}, {3, 2, true, false}, {1, 1, true, true},
                      {3, 0, true, true}}},
        {3, 1, false, {{3, 1, true, false}, {3, 2, true, true}}},
        {1, 0, true, {{1, 0, true, true}, {1, 1, true, true}}},  // no group: not linked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " group " << c.group
                                          << (c.opens ? " opens" : " closes"));
        auto acting = Folder(10);
        acting->SetLinkGroup(c.group);
        acting->SetLinkMode(c.mode);
        if (c.opens) acting->Collapse(false, true);
        std::vector<std::unique_ptr<CTarnUIAdvFolderPanel>> others;
        for (const Other& o : c.others) {
            others.push_back(Folder(20 + static_cast<int>(others.size())));
            others.back()->SetLinkGroup(o.group);
            others.back()->SetLinkMode(o.mode);
            if (!o.openBefore) others.back()->Collapse(false, true);
        }
        if (c.opens) {
            acting->Expand(true, false);
        } else {
            acting->Collapse(true, false);
        }
        for (std::size_t i = 0; i < others.size(); ++i)
            EXPECT_EQ(!others[i]->IsCollapsed(), c.others[i].openAfter) << "other " << i;
    }
}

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
    panels[2]->Expand(false, true);
    Click(*panels[0], MK_SHIFT);
    EXPECT_FALSE(panels[0]->IsCollapsed());
    EXPECT_FALSE(panels[1]->IsCollapsed());
    EXPECT_FALSE(panels[2]->IsCollapsed());
}

TEST_F(PanelsTest, CtrlClickOpensOrClosesEveryFolderPanelOfTheOwner) {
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
    EXPECT_EQ(Senders(kNotifyFolderClosed), (std::vector<WPARAM>{10, 30}));
    EXPECT_FALSE(foreign->IsCollapsed());
    // Closed: all open.
    owner_.received.clear();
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
        const bool before = folder->GetSwitch();
        owner_.received.clear();
        Click(*folder, 0, c.x, c.y);
        EXPECT_EQ(folder->GetSwitch(), c.switched ? !before : before);
        if (c.switched) {
            EXPECT_EQ(owner_.received,
                      (std::vector<Received>{{kNotifyFolderSwitch, 10, !before ? 1 : 0}}));
        }
    }
    EXPECT_FALSE(WindowOf(*folder)->captured);  // released again
    // SetSwitch: unchanged does nothing unless forced; notices only when asked.
    owner_.received.clear();
    folder->SetSwitch(folder->GetSwitch(), false, false, true, false);
    EXPECT_TRUE(owner_.received.empty());
    folder->SetSwitch(folder->GetSwitch(), false, true, true, false);
    EXPECT_EQ(owner_.received.size(), 1u);
    folder->SetSwitch(!folder->GetSwitch(), false, false, false, false);
    EXPECT_EQ(owner_.received.size(), 1u);
}

TEST_F(PanelsTest, TheSwitchLinkTable) {
    struct Other {
        int mode;
        int group;
        bool before;
        bool after;
    };
    struct Case {
        int mode;
        int group;
        bool on;  // the acting switch's new state
        std::vector<Other> others;
    };
    const Case cases[] = {
        {1, 1, true, {{1, 1, true, false}, {2, 1, true, false}, {1, 2, true, true},
                      {0, 1, true, true}}},
        {1, 1, false, {{1, 1, true, false}, {3, 1, true, false}}},
        {2, 1, true, {{2, 1, false, true}, {1, 1, false, false}, {2, 2, false, false}}},
        {2, 1, false, {{2, 1, true, false}, {1, 1, true, true}}},
        {3, 1, true, {{3, 1, false, true}, {3, 2, true, false}, {1, 1, true, true},
                      {3, 0, true, true}}},
        {3, 1, false, {{3, 1, true, false}, {3, 2, true, true}}},
        {2, 0, true, {{2, 0, false, false}}},  // no group: not linked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " group " << c.group
                                          << (c.on ? " on" : " off"));
        auto acting = Folder(10);
        acting->SetSwitchLinkGroup(c.group);
        acting->SetSwitchLinkModeIndex(c.mode);
        EXPECT_EQ(acting->IsSwitchLinked(), c.mode != 0 && c.group != 0);
        acting->SetSwitch(!c.on, false, false, false, true);
        std::vector<std::unique_ptr<CTarnUIAdvFolderPanel>> others;
        for (const Other& o : c.others) {
            others.push_back(Folder(20 + static_cast<int>(others.size())));
            others.back()->SetSwitchLinkGroup(o.group);
            others.back()->SetSwitchLinkMode(o.mode);
            others.back()->SetSwitch(o.before, false, false, false, true);
        }
        owner_.received.clear();
        acting->SetSwitch(c.on, false, false, true, false);
        std::vector<Received> expected;
        for (std::size_t i = 0; i < others.size(); ++i) {
            EXPECT_EQ(others[i]->GetSwitch(), c.others[i].after) << "other " << i;
            if (c.others[i].after != c.others[i].before)
                expected.push_back({kNotifyFolderSwitch, 20 + i, c.others[i].after ? 1 : 0});
        }
        expected.push_back({kNotifyFolderSwitch, 10, c.on ? 1 : 0});
        EXPECT_EQ(owner_.received, expected);
    }
}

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
    EXPECT_FALSE(a->IsLinkGroupFree(4));
    EXPECT_FALSE(d->IsLinkGroupFree(7));
    EXPECT_TRUE(a->IsLinkGroupFree(9));
    d->HighlightLinkGroup(true);  // not switch linked: nothing
    EXPECT_FALSE(d->GetHighlight());
}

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
    folder->WindowProc(WM_RBUTTONDOWN, MK_RBUTTON, MakePointLParam(30, 5));
    EXPECT_TRUE(folder->IsLinkPopupOpen());
    EXPECT_TRUE(folder->GetHighlight());
    EXPECT_TRUE(Senders(kNotifyRButtonDown).empty());
    folder->WindowProc(WM_RBUTTONUP, 0, MakePointLParam(30, 5));
    EXPECT_FALSE(folder->GetHighlight());
    RightClick(*folder, 30);  // open already: one popup
    EXPECT_EQ(popupsMade, 1);
    folder->OnLinkPopupClosed();
    RightClick(*folder, 5);  // the expander
    EXPECT_EQ(popupsMade, 1);
    EXPECT_EQ(Senders(kNotifyRButtonDown).size(), 2u);
    folder->SetMouseNotify(false);
    RightClick(*folder, 5);
    EXPECT_EQ(Senders(kNotifyRButtonDown).size(), 2u);
}

int bodyCalls = 0;
int CountCalls(void*, UINT, WPARAM, LPARAM) {
    ++bodyCalls;
    return 0;
}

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

TEST_F(PanelsTest, AnOwnerMayDeleteFolderPanelsOnTheirNotices) {
    std::vector<std::unique_ptr<CTarnUIAdvFolderPanel>> panels;
    for (int id : {10, 20, 30, 40}) {
        panels.push_back(Folder(id));
        panels.back()->SetLinkMode(1);
    }
    // The second's notice deletes the third, which the walk then passes over.
    owner_.onMessage = [&](UINT message, WPARAM id) {
        if (message == kNotifyFolderClosed && id == 20) panels[2].reset();
    };
    panels[0]->Collapse(false, true);
    Click(*panels[0], 0);
    EXPECT_TRUE(panels[1]->IsCollapsed());
    EXPECT_TRUE(panels[3]->IsCollapsed());
    EXPECT_EQ(Senders(kNotifyFolderClosed), (std::vector<WPARAM>{20, 40}));
    // The acting one deleted by a partner's notice: nothing follows.
    owner_.received.clear();
    owner_.onMessage = [&](UINT message, WPARAM id) {
        if (message == kNotifyFolderClosed && id == 20) panels[0].reset();
    };
    panels[1]->Expand(false, true);
    panels[3]->Expand(false, true);
    panels[0]->WindowProc(WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, MakePointLParam(5, 5));
    EXPECT_EQ(panels[0], nullptr);
    EXPECT_EQ(Senders(kNotifyFolderClosed), (std::vector<WPARAM>{10, 20}));
    EXPECT_FALSE(panels[3]->IsCollapsed());
}

}  // namespace panels_test
