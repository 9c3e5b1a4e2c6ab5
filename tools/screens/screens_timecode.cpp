// The timecode page as its view draws it, with a board's settings filled in through its controls
// and the readers running, and its timecode display alone: plain, focused and without a time.

#include <QApplication>
#include <QPainter>
#include <QTest>

#include <string>
#include <vector>

#include "platform/core/format.h"
#include "platform/ui/dialog_controls.h"
#include "tarn/ui/pages/model/timecode_page.h"
#include "tarn/ui/pages/page_view.h"
#include "tarn/ui/pages/timecode_display.h"
#include "tarn/ui/pages/timecode_page_view.h"
#include "tools/screens/screens.h"
#include "tools/screens/shown_page.h"

namespace tarn::ui::screens {
namespace {

using platform::ui::CDialogControls;

// Gives the numbers 14 to 35 as texts, 21 entries with one left out; a number outside that range
// leaves all 22.
std::vector<std::u16string> Lines(int without) {
    std::vector<std::u16string> lines;
    for (int line = 14; line <= 35; ++line)
        if (line != without) lines.push_back(platform::FormatW(u"%d", line));
    return lines;
}

bool Page(const QDir& folder) {
    pages::InstallTimeCodePageControls();
    ShownPage page(pages::TimeCodeTemplate());
    CDialogControls& c = page.controls;
    Fill(c, 428, {u"Auto", u"LTC", u"VITC", u"External"}, 0);
    Fill(c, 1391, {u"MTC In", u"Network (AES67)"}, 0);
    std::vector<std::u16string> levels{u"Off"};
    // After "Off" come -24 to +9 in steps of 3, 13 entries in all, so index 7 is -24 + 6 * 3 = -6
    // dBV.
    for (int dbv = -24; dbv <= 9; dbv += 3) levels.push_back(platform::FormatW(u"%+d [dBV]", dbv));
    Fill(c, 340, levels, 7);
    c.CheckDlgButton(1301, platform::ui::BST_CHECKED);
    c.CheckRadioButton(332, 333, 332);
    Fill(c, 330, Lines(21), 5);
    Fill(c, 331, Lines(19), 6);
    c.CheckDlgButton(338, platform::ui::BST_CHECKED);
    c.CheckRadioButton(336, 337, 337);
    Fill(c, 334, Lines(17), 2);
    Fill(c, 335, Lines(16), 3);
    c.CheckDlgButton(248, platform::ui::BST_CHECKED);
    Fill(c, 249,
         {u"White on Black", u"Black on White", u"White on Background", u"Black on Background"}, 0);
    c.CheckDlgButton(250, platform::ui::BST_CHECKED);
    c.SetWindowText(pages::kBurnInPreviewId, u"11,62,1,1,0");
    c.SetWindowText(pages::kLtcDisplayId, u"10:02:41:17");
    c.SetWindowText(pages::kVitcDisplayId, u"10:02:41:16");
    c.SetWindowText(pages::kExternalDisplayId, pages::kNoTimeCodeText);

    pages::CPageWidget view(&page, {nullptr, u"TimeCode", pages::TimeCodeTemplate().size});
    view.setAutoFillBackground(true);
    return Widget(folder, "page-timecode", view, 1);
}

bool Displays(const QDir& folder) {
    QWidget panel;
    panel.resize(224, 44);
    panel.setAutoFillBackground(true);
    pages::CDisplayTimeCode running(QPoint(8, 12), &panel, 1, TCT_PAL_25, TDS_HMS_FRAMES, 0);
    // The ticks of ten hours and two minutes add up to the time 10:02, with seconds and frames at
    // zero.
    running.SetTime(
        CTimeValue(10 * CTimeValue::Hour.GetTicks() + 2 * CTimeValue::Minute.GetTicks()));
    pages::CDisplayTimeCode none(QPoint(120, 12), &panel, 2, TCT_NTSC_2997_DROP, TDS_HMS_FRAMES, 0);
    none.SetTime(CTimeValue::Invalid);
    panel.show();
    panel.activateWindow();
    // Qt gives keyboard focus only to a widget in the active window, so setFocus has to come after
    // activation. If the window does not become active within the wait, no picture is saved and
    // the result is false.
    if (!QTest::qWaitForWindowActive(&panel)) return false;
    running.setFocus();
    QApplication::processEvents();
    return Widget(folder, "timecode-displays", panel, 3);
}

// The burn-in windows of the four colours, small and large, on the preview's picture.
bool BurnInWindows(const QDir& folder) {
    // A new QImage has undefined pixels, so each strip, one preview width per colour, gets its
    // background before anything else. The 4 has to agree with kBurnInColours.
    QImage image(4 * pages::kPreviewWidth, pages::kPreviewHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    for (int colour = 0; colour < pages::kBurnInColours; ++colour) {
        const int left = colour * pages::kPreviewWidth;
        painter.drawImage(left, 0, pages::TimeCodePageBitmap(pages::kBitmapPreviewBackground));
        painter.drawImage(left + 8, 10,
                          pages::TimeCodePageBitmap(pages::BurnInBitmap(colour, false)));
        painter.drawImage(left + 8, 62,
                          pages::TimeCodePageBitmap(pages::BurnInBitmap(colour, true)));
    }
    // The painter must let go of the image before it is read for saving.
    painter.end();
    return Save(folder, "burn-in-windows", image, 2);
}

}  // namespace

bool TimeCode(const QDir& folder) {
    bool ok = Page(folder);
    // With &= the remaining pictures are still made when an earlier one has failed, where && would
    // skip them.
    ok &= Displays(folder);
    ok &= BurnInWindows(folder);
    return ok;
}

}  // namespace tarn::ui::screens
