#pragma once
// The multi panel: a row of tab buttons above one page panel per tab, of which the pages of the
// checked tabs are shown. The tabs share an exclusive link group of their own, so selecting one
// switches the others off.

#include <string>
#include <string_view>
#include <vector>

#include "tarn/ui/kit/model/button.h"
#include "tarn/ui/kit/model/panel.h"

namespace tarn::ui {

inline constexpr int kMultiPanelTabHeight = 22;
// Pages start below the tabs and the one-pixel frame above them.
inline constexpr int kMultiPanelPageTop = kMultiPanelTabHeight + 1;

class CTarnUIAdvMultiPanel : public CTarnUIEffectAdvComponentBase {
public:
    CTarnUIAdvMultiPanel(int id, int left, int top, int width, int height, CMsgTarget* parent,
                         int tabCount, COLORREF colour, const CBitmap* bitmap, bool enabled);
    ~CTarnUIAdvMultiPanel() override;

    virtual void SetPanelWidth(int width);
    virtual void SetPanelHeight(int height);
    virtual void SetPanelSize(int width, int height);

    // Indexes outside the tabs change nothing; getters then answer empty, 0 or null.
    int GetTabCount() const { return static_cast<int>(tabs_.size()); }
    void AddTab(std::u16string_view text);
    void InsertTabBefore(int index, std::u16string_view text);
    void InsertTabAfter(int index, std::u16string_view text);
    void RemoveTab(int index);
    // The first tab with that text; without one the tabs are only laid out again.
    void RemoveTabByText(std::u16string_view text);
    void RemoveAllTabs();
    // Puts the tab at from before the tab at to, or first when to is outside the tabs.
    void MoveTab(int from, int to);
    std::u16string GetTabText(int index) const;
    void SetTabText(int index, std::u16string_view text, bool redraw);
    COLORREF GetTabColor(int index) const;
    // The tab and its page take the colour.
    void SetTabColor(int index, COLORREF colour, bool redraw);
    CTarnUIAdvPanel* GetTabPanel(int index) const;
    CTarnUIAdvButton* GetTab(int index) const;

    // Each reaches the pages and the tabs too, once the constructor has built them; the frame
    // style reaches only the pages and the keyboard only the tabs.
    void SetColor(COLORREF colour, bool redraw) override;
    void SetLightColor(COLORREF colour, bool redraw) override;
    void SetDarkColor(COLORREF colour, bool redraw) override;
    void SetLightColor2(COLORREF colour, bool redraw) override;
    void SetTextColor(COLORREF colour, bool redraw) override;
    void SetAutoColors(bool on, bool redraw) override;
    void SetFrameStyle(int style, bool redraw) override;
    void SetDoubleBuffered(bool on) override;
    void SetFocusable(bool on, bool redraw) override;
    void SetKeyboardEnabled(bool on) override;
    void SetMouseNotify(bool on) override;
    void SetBkMode(int mode, bool redraw) override;
    void SetTextFormat(UINT flags, bool redraw) override;
    void SetBitmap(const CBitmap* bitmap, bool resize, bool redraw) override;
    void SetFont(const CFont* font, bool redraw) override;

private:
    using Base = CTarnUIEffectAdvComponentBase;
    struct Tab {
        CTarnUIAdvButton* button;
        CTarnUIAdvPanel* page;
    };
    enum class Reach { PagesAndTabs, Pages, Tabs };

    // A tab and its hidden page, both children of the panel, in the list at position.
    void InsertTab(std::size_t position, std::u16string_view text);
    Tab MakeTab(int index);
    void DeleteTab(std::size_t position);
    void LayoutTabs();
    bool IsTab(int index) const { return index >= 0 && index < GetTabCount(); }
    static int OnTabNotice(void* context, UINT message, WPARAM wParam, LPARAM lParam);
    void ShowCheckedPages();

    template <typename... Params, typename... Args>
    void Spread(Reach reach, void (CTarnUIEffectAdvComponentBase::*setter)(Params...),
                Args... args) {
        if (!applyToTabs_) return;
        for (const Tab& tab : tabs_) {
            if (reach != Reach::Tabs) (tab.page->*setter)(args...);
            if (reach != Reach::Pages) (tab.button->*setter)(args...);
        }
    }

    std::vector<Tab> tabs_;  // in display order; the base owns and deletes them as children
    bool applyToTabs_ = false;
};

}  // namespace tarn::ui
