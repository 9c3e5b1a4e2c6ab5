// The pages as their views draw them: the formats and sync page with a board's values filled in
// through its controls, as the page fills them.

#include <string>
#include <utility>
#include <vector>

#include "platform/ui/dialog_controls.h"
#include "tarn/ui/pages/model/formats_sync_page.h"
#include "tarn/ui/pages/page_view.h"
#include "tools/screens/screens.h"
#include "tools/screens/shown_page.h"

namespace tarn::ui::screens {
namespace {

using platform::ui::CDialogControls;

}  // namespace

bool Pages(const QDir& folder) {
    // The same template builds the controls here and sizes the view below, so the two agree.
    const platform::ui::DialogTemplate& dialog = pages::FormatsAndSyncTemplate();
    ShownPage page(dialog);
    CDialogControls& c = page.controls;
    // The row of underscores is an entry too and counts in the indexes, so "Mine" is entry 3.
    Fill(c, 1686, {u"Broadcast 25", u"Studio 48k (modified)", std::u16string(64, u'_'), u"Mine"},
         1);
    Fill(c, 1001, {u"192 kHz", u"96 kHz", u"48 kHz", u"44.1 kHz"}, 2);
    Fill(c, 1681, {u"23.98 Frm/s", u"24 Frm/s", u"25 Frm/s", u"29.97 Frm/s", u"30 Frm/s"}, 2);
    Fill(c, 1502, {u"Board 1 - MADI", u"Board 2"}, 0);
    Fill(c, 1501, {u"Internal", u"Video", u"WordClock", u"MADI WordClock", u"LTC"}, 0);
    Fill(c, 253, {u"SD - PAL", u"SD - NTSC", u"HD 1080sf/i - 30/1.001"}, 0);
    Fill(c, 254, {u"Internal", u"Video"}, 1);
    c.SetWindowText(1651, u"Ondrel WordClock is Output at 48k");
    c.EnableWindow(1650, false);
    c.CheckRadioButton(1570, 1573, 1571);
    // The shown numbers agree with each other: 1000 / 1001 is a change of -0.10%, which turns 48
    // kHz into 47.952 kHz and 25 frames a second into 24.975, shown as 24.98. If the rates chosen
    // above change, these texts need new values too.
    c.SetWindowText(1567, u"1000");
    c.SetWindowText(1568, u"1001");
    c.SetWindowText(1569, u"-0.10%");
    c.SetWindowText(1659, u"47.952 kHz");
    c.SetWindowText(1685, u"24.98 frm/s");
    c.SetWindowText(1691, u"24.98 frm/s");

    // The view is given page's address and, being declared after it, is destroyed first.
    pages::CPageWidget view(&page, {nullptr, u"Formats & Sync", dialog.size});
    view.setAutoFillBackground(true);
    return Widget(folder, "page-formats-and-sync", view, 1);
}

}  // namespace tarn::ui::screens
