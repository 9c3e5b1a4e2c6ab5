// The board's pages as their views draw them: the master board, the TDIF, ADAT and SDIF card
// pages and the debug page, each with a board's values filled in through its controls.

#include <string>
#include <vector>

#include "platform/ui/dialog_controls.h"
#include "tarn/ui/pages/model/dc_card_pages.h"
#include "tarn/ui/pages/model/dc_debug_page.h"
#include "tarn/ui/pages/model/master_board_page.h"
#include "tools/screens/screens.h"
#include "tools/screens/shown_page.h"

namespace tarn::ui::screens {
namespace {

using platform::ui::CDialogControls;

// The card's input and output as a board with an SPDIF input shows them.
void Selections(CDialogControls& c) {
    Fill(c, pages::kDCInputList, {u"WAVE", u"ADAT", u"SPDIF"}, 2);
    Fill(c, pages::kDCOutputList,
         {u"WAVE", u"ADAT 1-8 / ADAT 9-16", u"SPDIF 1-2 / ADAT 9-16", u"SPDIF 1-2 / ADAT 1-8"}, 2);
}

}  // namespace

bool Cards(const QDir& folder) {
    bool ok = Draw(folder, "page-master-board", pages::MasterBoardTemplate(),
                   u"Master Board(#12345)", [](CDialogControls& c) {
                       c.CheckDlgButton(pages::kVideoTermination, platform::ui::BST_CHECKED);
                       c.EnableWindow(pages::kVideoTermination, false);
                       c.EnableWindow(pages::kWordClockTermination, false);
                       c.SetWindowText(pages::kRS422Note, u"");
                   });
    ok &= Draw(folder, "page-tdif", pages::TDIFTemplate(), u"TDIF(#12345)", [](CDialogControls& c) {
        Selections(c);
        Fill(c, pages::kTDIFReferenceList, {u"AUTO", u"TDIF Front", u"TDIF Rear0", u"TDIF Rear1"},
             2);
    });
    ok &= Draw(folder, "page-adat", pages::ADATTemplate(), u"ADAT(#12345)", [](CDialogControls& c) {
        Selections(c);
        c.CheckDlgButton(pages::kADATOpticalLevel, platform::ui::BST_CHECKED);
        c.CheckRadioButton(pages::kADATProfessional, pages::kADATConsumer, pages::kADATConsumer);
        c.EnableWindow(pages::kADATCopyInhibit, true);
    });
    // A refusing host: the lists and the format are disabled and the reason says why.
    ok &= Draw(folder, "page-sdif", pages::SDIFTemplate(), u"SDIF(#12345)", [](CDialogControls& c) {
        Selections(c);
        c.CheckRadioButton(pages::kSDIF2, pages::kSDIF3, pages::kSDIF3);
        const int refused[] = {pages::kDCInputList, pages::kDCOutputList, pages::kSDIF2,
                               pages::kSDIF3};
        for (int id : refused) c.EnableWindow(id, false);
        c.SetWindowText(pages::kDCReasonText,
                        u"This page is disabled for the following reason:\n"
                        u"The project is recording.");
    });
    ok &= Draw(folder, "page-dc-debug", pages::DCDebugTemplate(), u"Debug(#12345)",
               [](CDialogControls& c) {
                   c.SetWindowText(pages::kDebugCommand, u"4");
                   c.SetWindowText(pages::kDebugArgument, u"4096");
                   c.SetWindowText(pages::kDebugResult, u"48879");
               });
    return ok;
}

}  // namespace tarn::ui::screens
