#include <QApplication>
#include <QMenu>
#include <QTimer>

#include <array>

#include "platform/ui/window.h"
#include "tarn/routing/board_colors.h"
#include "tarn/ui/kit/dialog_prompts.h"
#include "tarn/ui/pages/edit_list.h"
#include "tarn/ui/pages/model/string_lists.h"
#include "tools/screens/screens.h"

namespace tarn::ui::screens {

namespace {

using namespace tarn::ui::pages;

// Channels with a name, a source and a date: one editor kind per column.
class ChannelList final : public CEditListCtrl {
public:
    ChannelList() {
        InsertColumn(0, u"Name", LVCFMT_LEFT, 110);
        InsertColumn(1, u"Source", LVCFMT_LEFT, 110);
        InsertColumn(2, u"Date", LVCFMT_LEFT, 170);
        const char16_t* rows[][3] = {{u"Vocal", u"Input 1", u"1 March 2025"},
                                     {u"Guitar", u"Input 2", u"2 March 2025"},
                                     {u"Bass", u"Input 3", u"3 March 2025"},
                                     {u"Drums", u"Input 4", u"4 March 2025"}};
        for (int r = 0; r < 4; ++r) {
            InsertItem(r, rows[r][0]);
            SetItemText(r, 1, rows[r][1]);
            SetItemText(r, 2, rows[r][2]);
        }
    }
};

// The page with the list, as it looks while `open` keeps an editor over row 1.
template <class Open>
bool WithEditor(const QDir& folder, const char* name, Open open) {
    platform::ui::CWnd page;
    page.resize(400, 100);
    ChannelList list;
    CEditListWnd window(list, &page);
    window.setGeometry(4, 4, 392, 92);
    page.show();
    list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    open(list);
    QApplication::processEvents();
    // A combo box's drop-down is a window of its own: the picture shows the box in its cell.
    return Widget(folder, name, page);
}

// The colour menu as the module's prompts show it, grabbed while it is open.
bool ColorMenu(const QDir& folder) {
    CDialogPrompts prompts;
    platform::ui::IPrompts* previous = platform::ui::SetPrompts(&prompts);
    platform::ui::CWnd page;
    page.resize(400, 100);
    ChannelList list;
    CEditListWnd window(list, &page);
    window.setGeometry(4, 4, 392, 92);
    page.show();
    std::array<COLORREF, 16> palette{};
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = routing::BoardColors[i];
    bool saved = false;
    QTimer::singleShot(0, [&] {
        if (QWidget* menu = QApplication::activePopupWidget()) {
            saved = Save(folder, "edit-list-color-menu", menu->grab().toImage(), 2);
            menu->close();
        }
    });
    list.EditColor(0, 1, 1, u"No Colour", &palette);
    platform::ui::SetPrompts(previous);
    return saved;
}

}  // namespace

// The list with each editor open, the path list and the colour menu.
bool EditList(const QDir& folder) {
    bool ok = WithEditor(folder, "edit-list-text",
                         [](CEditListCtrl& list) { list.EditText(u"Guitar", 1, 0, 0); });
    ok &= WithEditor(folder, "edit-list-list", [](CEditListCtrl& list) {
        list.EditList({{u"Input 1", 1}, {u"Input 2", 2}, {u"Input 3", 3}}, 1, 1, 1);
    });
    ok &= WithEditor(folder, "edit-list-combo", [](CEditListCtrl& list) {
        list.EditCombo(u"Input 2", {u"Input 1", u"Input 2", u"Bus A"}, 1, 1);
    });
    ok &= WithEditor(folder, "edit-list-date", [](CEditListCtrl& list) {
        list.EditDate({2025, 3, 2}, 1, 2);
    });

    platform::ui::CWnd page;
    page.resize(320, 100);
    CStringList paths = {u"/home/audio/takes", u"/srv/projects/live"};
    CPathEditListCtrl list(&paths, true, 312, 1);
    CEditListWnd window(list, &page);
    window.setGeometry(4, 4, 312, 92);
    list.SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    ok &= Widget(folder, "edit-list-paths", page);
    ok &= ColorMenu(folder);
    return ok;
}

}  // namespace tarn::ui::screens
