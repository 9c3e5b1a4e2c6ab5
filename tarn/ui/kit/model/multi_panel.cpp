/*
 * Builds a panel whose pages are switched by a row of buttons. MakeTab creates each button and
 * page pair, and tabs_ keeps the pairs in display order; inserting, moving or removing one ends in
 * LayoutTabs, which shares the width out again. A switched button reports through OnTabNotice, and
 * ShowCheckedPages then sets the visibility of the pages from the buttons' check states. The
 * appearance setters change the panel itself first and then its children through Spread, which
 * does nothing until the constructor has set applyToTabs_.
 */
#include "tarn/ui/kit/model/multi_panel.h"

#include <algorithm>

#include "platform/core/format.h"

namespace tarn::ui {

namespace {

constexpr UINT kCentredLine = 37;  // centred both ways on one line
// Tabs link exclusively in a group of their own, far above the groups users pick.
constexpr int kTabGroupOffset = 1000000;
// Child ids are the panel's id plus an offset plus the tab's number: panel 100 has buttons from
// 102 and pages from 1102, so the ids above a panel's own must be kept free for them.
constexpr int kTabIdOffset = 2;
constexpr int kPageIdOffset = 1002;

}  // namespace

CTarnUIAdvMultiPanel::CTarnUIAdvMultiPanel(int id, int left, int top, int width, int height,
                                           CMsgTarget* parent, int tabCount, COLORREF colour,
                                           const CBitmap* bitmap, bool enabled)
    : CTarnUIEffectAdvComponentBase(id, left, top, parent, colour, bitmap, enabled, kMultiPanelName,
                                    true) {
    SetTextFormat(kCentredLine, false);
    SetFrameStyle(3, false);
    // The size must be set before the loop, because MakeTab takes each page's width and height
    // from the panel. LayoutTabs returns at once here, as tabs_ is still empty.
    SetPanelSize(width, height);
    for (int i = 0; i < tabCount; ++i) {
        tabs_.push_back(MakeTab(i));
        CTarnUIAdvButton& button = *tabs_.back().button;
        button.SetText(platform::FormatW(u"Panel %d", i), false);
        // Its notice shows its page.
        if (i == 0) button.SetCheck(true, false, false, true);
    }
    LayoutTabs();
    // Set last: the calls above were meant for the panel alone, and the tabs already got their
    // colour, bitmap and enabled state when they were made.
    applyToTabs_ = true;
}

CTarnUIAdvMultiPanel::~CTarnUIAdvMultiPanel() = default;

// The index only numbers the ids and has no bearing on the place in the row, which the caller
// decides. Position and size of the button are placeholders until LayoutTabs runs. The link group
// is derived from the panel's id, so panels with different ids do not switch each other's tabs.
CTarnUIAdvMultiPanel::Tab CTarnUIAdvMultiPanel::MakeTab(int index) {
    const int id = GetId();
    auto* button =
        new CTarnUIAdvButton(id + index + kTabIdOffset, 1, 1, this, 0, 1, 1, id + kTabGroupOffset,
                             GetColor(), GetBitmap(), GetEnabled());
    button->SetLinkable(false);
    button->SetRadio(true);
    // The context must be exactly a CTarnUIAdvMultiPanel pointer, because OnTabNotice casts the
    // void pointer straight back to that type.
    button->SetCallback(&OnTabNotice, static_cast<void*>(this), true);
    // A page fills the panel below the tab row: a panel 200 high gives a page 177 high at top 23.
    // A panel lower than the row gives a height of 0, not a negative one.
    auto* page = new CTarnUIAdvPanel(id + index + kPageIdOffset, 0, kMultiPanelPageTop, GetWidth(),
                                     std::max(GetHeight() - kMultiPanelPageTop, 0), this,
                                     GetColor(), GetBitmap(), GetEnabled());
    page->SetFrameStyle(3, true);
    // Hidden until a notice from a tab makes ShowCheckedPages look at the check states.
    page->Show(false);
    button->SetAttachedPanel(page);
    return {button, page};
}

// The position must lie between 0 and the tab count, which the callers see to. The font is set
// here because MakeTab does not pass it on, and a font set on the panel earlier only reached the
// tabs of that time.
void CTarnUIAdvMultiPanel::InsertTab(std::size_t position, std::u16string_view text) {
    const Tab tab = MakeTab(GetTabCount());
    tab.button->SetText(text, false);
    tab.button->SetFont(GetFont(), false);
    tabs_.insert(tabs_.begin() + static_cast<std::ptrdiff_t>(position), tab);
    LayoutTabs();
}

void CTarnUIAdvMultiPanel::AddTab(std::u16string_view text) {
    InsertTab(tabs_.size(), text);
}

// With no tabs every index is outside, so the first tab has to come from AddTab.
void CTarnUIAdvMultiPanel::InsertTabBefore(int index, std::u16string_view text) {
    if (IsTab(index)) InsertTab(static_cast<std::size_t>(index), text);
}

void CTarnUIAdvMultiPanel::InsertTabAfter(int index, std::u16string_view text) {
    if (IsTab(index)) InsertTab(static_cast<std::size_t>(index) + 1, text);
}

// The pair is copied and taken out of the list before the deletes, so nothing that walks tabs_
// meanwhile can meet a deleted control. The position must be valid, and laying out the remaining
// tabs is left to the caller.
void CTarnUIAdvMultiPanel::DeleteTab(std::size_t position) {
    const Tab tab = tabs_[position];
    tabs_.erase(tabs_.begin() + static_cast<std::ptrdiff_t>(position));
    delete tab.page;
    delete tab.button;
}

void CTarnUIAdvMultiPanel::RemoveTab(int index) {
    if (!IsTab(index)) return;
    DeleteTab(static_cast<std::size_t>(index));
    LayoutTabs();
}

void CTarnUIAdvMultiPanel::RemoveTabByText(std::u16string_view text) {
    const auto it = std::find_if(tabs_.begin(), tabs_.end(),
                                 [text](const Tab& tab) { return tab.button->GetText() == text; });
    if (it != tabs_.end()) DeleteTab(static_cast<std::size_t>(it - tabs_.begin()));
    LayoutTabs();
}

// Deleting from the back spares the vector moving the rest, and an empty row needs no layout.
void CTarnUIAdvMultiPanel::RemoveAllTabs() {
    while (!tabs_.empty()) DeleteTab(tabs_.size() - 1);
}

// The target is remembered by its button, since erasing shifts the indexes behind it. With A B C
// D, moving 0 to 2 takes A out and puts it before C, giving B A C D, so A ends at index 1.
void CTarnUIAdvMultiPanel::MoveTab(int from, int to) {
    if (!IsTab(from)) return;
    const Tab moved = tabs_[static_cast<std::size_t>(from)];
    const CTarnUIAdvButton* before =
        IsTab(to) ? tabs_[static_cast<std::size_t>(to)].button : nullptr;
    tabs_.erase(tabs_.begin() + from);
    auto at = tabs_.begin();
    // A tab moved onto itself is no longer in the list to be found, so it goes back to its old
    // index.
    if (before == moved.button) {
        at += from;
    } else if (before != nullptr) {
        at = std::find_if(tabs_.begin(), tabs_.end(),
                          [before](const Tab& tab) { return tab.button == before; });
    }
    tabs_.insert(at, moved);
    LayoutTabs();
}

std::u16string CTarnUIAdvMultiPanel::GetTabText(int index) const {
    return IsTab(index) ? tabs_[static_cast<std::size_t>(index)].button->GetText()
                        : std::u16string();
}

void CTarnUIAdvMultiPanel::SetTabText(int index, std::u16string_view text, bool redraw) {
    if (IsTab(index)) tabs_[static_cast<std::size_t>(index)].button->SetText(text, redraw);
}

COLORREF CTarnUIAdvMultiPanel::GetTabColor(int index) const {
    return IsTab(index) ? tabs_[static_cast<std::size_t>(index)].button->GetColor() : 0;
}

void CTarnUIAdvMultiPanel::SetTabColor(int index, COLORREF colour, bool redraw) {
    if (!IsTab(index)) return;
    const Tab& tab = tabs_[static_cast<std::size_t>(index)];
    tab.page->SetColor(colour, redraw);
    tab.button->SetColor(colour, redraw);
}

CTarnUIAdvPanel* CTarnUIAdvMultiPanel::GetTabPanel(int index) const {
    return IsTab(index) ? tabs_[static_cast<std::size_t>(index)].page : nullptr;
}

CTarnUIAdvButton* CTarnUIAdvMultiPanel::GetTab(int index) const {
    return IsTab(index) ? tabs_[static_cast<std::size_t>(index)].button : nullptr;
}

// Without tabs there is nothing to share the width among.
void CTarnUIAdvMultiPanel::LayoutTabs() {
    if (tabs_.empty()) return;
    const int count = GetTabCount();
    // One pixel at each side is left for the frame, and the last tab takes what the division
    // leaves over. A panel 202 wide with 3 tabs has room for 200: lefts 1, 67 and 133, widths 66,
    // 66 and 68.
    const int room = std::max(GetWidth() - 2, 0);
    const int width = room / count;
    const int rest = room % count;
    for (int i = 0; i < count; ++i) {
        CTarnUIAdvButton& button = *tabs_[static_cast<std::size_t>(i)].button;
        button.SetPosition(1 + i * width, 1);
        button.SetSize(i == count - 1 ? width + rest : width, kMultiPanelTabHeight, true);
        button.Redraw(true);
    }
}

// The notice does not say here which tab changed, and it need not: all pages are set again from
// their buttons, so notices for tabs going on or off give the same result in either order.
int CTarnUIAdvMultiPanel::OnTabNotice(void* context, UINT message, WPARAM, LPARAM) {
    if (message == kNotifyButtonSwitched)
        static_cast<CTarnUIAdvMultiPanel*>(context)->ShowCheckedPages();
    return 0;
}

void CTarnUIAdvMultiPanel::ShowCheckedPages() {
    for (const Tab& tab : tabs_) tab.page->Show(tab.button->GetCheck());
}

// The pages take the full width, while the tabs have to be shared out anew.
void CTarnUIAdvMultiPanel::SetPanelWidth(int width) {
    SetWidth(width, true);
    if (applyToTabs_) {
        for (const Tab& tab : tabs_) tab.page->SetWidth(width, true);
    }
    LayoutTabs();
}

// The tabs have a fixed height, so only the pages follow and no layout is needed.
void CTarnUIAdvMultiPanel::SetPanelHeight(int height) {
    SetHeight(height, true);
    if (!applyToTabs_) return;
    for (const Tab& tab : tabs_)
        tab.page->SetHeight(std::max(height - kMultiPanelPageTop, 0), true);
}

void CTarnUIAdvMultiPanel::SetPanelSize(int width, int height) {
    SetSize(width, height, true);
    if (applyToTabs_) {
        for (const Tab& tab : tabs_)
            tab.page->SetSize(width, std::max(height - kMultiPanelPageTop, 0), true);
    }
    LayoutTabs();
}

// The qualified call changes the panel alone. The member pointer given to Spread still dispatches
// virtually, so a page or button that overrides the setter gets its own version. The setters below
// work the same way.
void CTarnUIAdvMultiPanel::SetColor(COLORREF colour, bool redraw) {
    Base::SetColor(colour, redraw);
    Spread(Reach::PagesAndTabs, &Base::SetColor, colour, redraw);
}

void CTarnUIAdvMultiPanel::SetLightColor(COLORREF colour, bool redraw) {
    Base::SetLightColor(colour, redraw);
    Spread(Reach::PagesAndTabs, &Base::SetLightColor, colour, redraw);
}

void CTarnUIAdvMultiPanel::SetDarkColor(COLORREF colour, bool redraw) {
    Base::SetDarkColor(colour, redraw);
    Spread(Reach::PagesAndTabs, &Base::SetDarkColor, colour, redraw);
}

void CTarnUIAdvMultiPanel::SetLightColor2(COLORREF colour, bool redraw) {
    Base::SetLightColor2(colour, redraw);
    Spread(Reach::PagesAndTabs, &Base::SetLightColor2, colour, redraw);
}

void CTarnUIAdvMultiPanel::SetTextColor(COLORREF colour, bool redraw) {
    Base::SetTextColor(colour, redraw);
    Spread(Reach::PagesAndTabs, &Base::SetTextColor, colour, redraw);
}

void CTarnUIAdvMultiPanel::SetAutoColors(bool on, bool redraw) {
    Base::SetAutoColors(on, redraw);
    Spread(Reach::PagesAndTabs, &Base::SetAutoColors, on, redraw);
}

// The constructor's call comes before there are pages, which is why MakeTab gives each page its
// frame style itself.
void CTarnUIAdvMultiPanel::SetFrameStyle(int style, bool redraw) {
    Base::SetFrameStyle(style, redraw);
    Spread(Reach::Pages, &Base::SetFrameStyle, style, redraw);
}

void CTarnUIAdvMultiPanel::SetDoubleBuffered(bool on) {
    Base::SetDoubleBuffered(on);
    Spread(Reach::PagesAndTabs, &Base::SetDoubleBuffered, on);
}

void CTarnUIAdvMultiPanel::SetFocusable(bool on, bool redraw) {
    Base::SetFocusable(on, redraw);
    Spread(Reach::PagesAndTabs, &Base::SetFocusable, on, redraw);
}

void CTarnUIAdvMultiPanel::SetKeyboardEnabled(bool on) {
    Base::SetKeyboardEnabled(on);
    Spread(Reach::Tabs, &Base::SetKeyboardEnabled, on);
}

void CTarnUIAdvMultiPanel::SetMouseNotify(bool on) {
    Base::SetMouseNotify(on);
    Spread(Reach::PagesAndTabs, &Base::SetMouseNotify, on);
}

void CTarnUIAdvMultiPanel::SetBkMode(int mode, bool redraw) {
    Base::SetBkMode(mode, redraw);
    Spread(Reach::PagesAndTabs, &Base::SetBkMode, mode, redraw);
}

void CTarnUIAdvMultiPanel::SetTextFormat(UINT flags, bool redraw) {
    Base::SetTextFormat(flags, redraw);
    Spread(Reach::PagesAndTabs, &Base::SetTextFormat, flags, redraw);
}

void CTarnUIAdvMultiPanel::SetBitmap(const CBitmap* bitmap, bool resize, bool redraw) {
    Base::SetBitmap(bitmap, resize, redraw);
    Spread(Reach::PagesAndTabs, &Base::SetBitmap, bitmap, resize, redraw);
}

void CTarnUIAdvMultiPanel::SetFont(const CFont* font, bool redraw) {
    Base::SetFont(font, redraw);
    Spread(Reach::PagesAndTabs, &Base::SetFont, font, redraw);
}

}  // namespace tarn::ui
