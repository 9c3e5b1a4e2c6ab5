// The MADI and AES/EBU card pages as their views draw them: a legacy MADI card at 96 kHz and on
// a system of two boards; an AES/EBU card whose converters take a reference pair, the second
// generation sending 8FS to nFS at 352.8 kHz, and a card without converters.

#include <initializer_list>
#include <string>

#include "platform/ui/dialog_controls.h"
#include "tarn/ui/pages/model/dc_aesebu_page.h"
#include "tarn/ui/pages/model/dc_madi_page.h"
#include "tools/screens/screens.h"
#include "tools/screens/shown_page.h"

namespace tarn::ui::screens {
namespace {

using platform::ui::BST_CHECKED;
using platform::ui::CDialogControls;

// The numbers are positions in the two-entry lists: 0 is DXD, 1 is DSD.
void Formats(CDialogControls& c, int input, int output) {
    Fill(c, pages::kDCInputAudioFormat, {u"DXD", u"DSD"}, input);
    Fill(c, pages::kDCOutputAudioFormat, {u"DXD", u"DSD"}, output);
}

// Position 1 selects the card's own connection, not WAVE, in both lists. The formats differ on
// purpose of the picture: DXD in, DSD out.
void Madi(CDialogControls& c, const char16_t* input, const char16_t* output) {
    Fill(c, pages::kDCInputList, {u"WAVE", input}, 1);
    Fill(c, pages::kDCOutputList, {u"WAVE", output}, 1);
    Formats(c, 0, 1);
}

// The reference is a position in the list below: 0 is AUTO, 1 to 4 are the input pairs, so 1 gives
// AES/EBU(1/2).
void Aes(CDialogControls& c, int reference) {
    Fill(c, pages::kDCInputList, {u"WAVE", u"AES/EBU"}, 1);
    Fill(c, pages::kDCOutputList, {u"WAVE", u"AES/EBU"}, 1);
    Fill(c, pages::kAESReferenceList,
         {u"AUTO", u"AES/EBU(1/2)", u"AES/EBU(3/4)", u"AES/EBU(5/6)", u"AES/EBU(7/8)"}, reference);
    Fill(c, pages::kAESDsdInputMapping, {u"SONY", u"P3D"}, 0);
    Fill(c, pages::kAESDsdOutputMapping, {u"SONY", u"P3D"}, 1);
}

// Checks each column's row.
void Matrix(CDialogControls& c, std::initializer_list<int> rows) {
    // Columns count from 1 and rows from 0. The rows {3, 3, 1, 0} check row 3 in columns 1 and 2,
    // row 1 in column 3 and row 0 in column 4.
    int col = 1;
    for (int row : rows) c.CheckDlgButton(pages::AESRadioId(col++, row), BST_CHECKED);
}

}  // namespace

// Each picture starts from a card's template, and its callback sets the controls by hand. No page
// object is created here, so whatever follows from a choice, such as greyed boxes or hidden
// options, has to be spelled out and kept consistent with that choice. The results are joined with
// &=, which does not short-circuit, so a failed picture does not stop the later ones.
bool MadiAndAesEbuPages(const QDir& folder) {
    // A legacy card alone in its system at 96 kHz, standard frame, consumer output.
    bool ok =
        Draw(folder, "page-madi", pages::MADITemplate(), u"MADI(#12345)", [](CDialogControls& c) {
            Madi(c, u"MADI", u"MADI");
            c.SetWindowText(pages::kMADIStandard, u"Standard (28 channels)");
            c.SetWindowText(pages::kMADIExtended, u"Extended (32 channels)");
            const char16_t* labels[] = {u"1-4",   u"5-8",   u"9-12",  u"13-16",
                                        u"17-20", u"21-24", u"25-28", u"29-32"};
            // The check boxes have consecutive ids and are reached by adding the group number,
            // while the label ids come from arrays.
            for (int g = 0; g < 8; ++g) {
                c.SetWindowText(pages::kMADIInputLabels[g], labels[g]);
                c.SetWindowText(pages::kMADIOutputLabels[g], labels[g]);
                // Input group 3, labelled 13-16, stays unchecked so the picture has both states;
                // all outputs are checked.
                if (g != 3) c.CheckDlgButton(pages::kMADIFirstInputGroup + g, BST_CHECKED);
                c.CheckDlgButton(pages::kMADIFirstOutputGroup + g, BST_CHECKED);
            }
            // The standard frame carries 28 channels, which is seven groups of four. Group 7,
            // channels 29-32, lies beyond that and is greyed in both directions, though its box
            // keeps its tick.
            c.EnableWindow(pages::kMADIFirstInputGroup + 7, false);
            c.EnableWindow(pages::kMADIFirstOutputGroup + 7, false);
            // The first two ids bound the radio group and the third is the one checked; the others
            // in the range are cleared.
            c.CheckRadioButton(pages::kMADIStandard, pages::kMADIExtended, pages::kMADIStandard);
            c.CheckRadioButton(pages::kMADIProfessional, pages::kMADIConsumer,
                               pages::kMADIConsumer);
            // The copy inhibit box goes with the consumer format. The pictures that select the
            // professional format, for MADI and AES/EBU alike, hide it instead.
            c.CheckDlgButton(pages::kMADICopyInhibit, BST_CHECKED);
            c.CheckDlgButton(pages::kMADIHighSampling, BST_CHECKED);
            // Muting on drift is greyed for the single board; the picture with two boards ticks
            // it.
            c.EnableWindow(pages::kMADIMuteOnDrift, false);
        });
    // Two boards at 48 kHz: every group runs and none can be chosen.
    ok &= Draw(
        folder, "page-madi-two-boards", pages::MADITemplate(), u"MADI(#12346)",
        [](CDialogControls& c) {
            Madi(c, u"MADI", u"MADI");
            // Ticks first and then greys all sixteen boxes, eight inputs and eight outputs, so
            // they show as running but fixed.
            for (int g = 0; g < 8; ++g)
                for (int id : {pages::kMADIFirstInputGroup + g, pages::kMADIFirstOutputGroup + g}) {
                    c.CheckDlgButton(id, BST_CHECKED);
                    c.EnableWindow(id, false);
                }
            for (int id : pages::kMADIInputLabels) c.EnableWindow(id, false);
            for (int id : pages::kMADIOutputLabels) c.EnableWindow(id, false);
            c.EnableWindow(pages::kMADIInputGroupsBox, false);
            c.EnableWindow(pages::kMADIOutputGroupsBox, false);
            // The extended frame has 32 channels, so all eight groups are in use, unlike the
            // standard frame above.
            c.CheckRadioButton(pages::kMADIStandard, pages::kMADIExtended, pages::kMADIExtended);
            c.CheckRadioButton(pages::kMADIProfessional, pages::kMADIConsumer,
                               pages::kMADIProfessional);
            c.ShowWindow(pages::kMADICopyInhibit, false);
            c.CheckDlgButton(pages::kMADIMuteOnDrift, BST_CHECKED);
            c.EnableWindow(pages::kMADIHighSampling, false);
            c.EnableWindow(pages::kMADIWordClock, false);
        });
    // Converter 1 on "Ref3/4" takes "Ref1/2" from the others; converter 2 on its own pair.
    ok &= Draw(folder, "page-aesebu", pages::AESEBUTemplate(), u"AES/EBU(#12345)",
               [](CDialogControls& c) {
                   Aes(c, 1);
                   Fill(c, pages::kAESHsrList, {u"44.1k / 48k", u"88.2k / 96k"}, 1);
                   Formats(c, 1, 0);
                   c.CheckRadioButton(pages::kAESProfessional, pages::kAESConsumer,
                                      pages::kAESProfessional);
                   c.ShowWindow(pages::kAESCopyInhibit, false);
                   // Row 2 is "Ref1/2" and row 3 is "Ref3/4", so converters 1 and 2 both sit on
                   // "Ref3/4".
                   Matrix(c, {3, 3, 1, 0});
                   // Column 1 is left out because converter 1 is the one that takes the pair away
                   // from the other three.
                   for (int col : {2, 3, 4}) c.EnableWindow(pages::AESRadioId(col, 2), false);
                   c.SetWindowText(pages::kAESHsrGroup,
                                   u"High Sampling Frequency (24 Inputs / 24 Outputs)");
                   // The output format is DXD here, so the DSD output mapping is greyed; the input
                   // is DSD and its mapping stays enabled.
                   c.EnableWindow(pages::kAESDsdOutputMapping, false);
                   c.SetWindowText(pages::kDCReasonText,
                                   u"Audio input muted on AES/EBU(1/2)\n"
                                   u"Audio input muted on AES/EBU(3/4)\n");
               });
    // The second generation sending 8FS to nFS at 352.8 kHz.
    ok &= Draw(
        folder, "page-aesebu-ii-8fs", pages::AESEBUTemplate(), u"AES/EBU II(#12345)",
        [](CDialogControls& c) {
            Aes(c, 0);
            // Position 3 is "8FS to nFS", an entry the lists of the other two AES/EBU pictures do
            // not have.
            Fill(c, pages::kAESHsrList,
                 {u"44.1k / 48k", u"88.2k / 96k", u"176.4k / 192k", u"8FS to nFS"}, 3);
            Formats(c, 1, 1);
            c.CheckRadioButton(pages::kAESProfessional, pages::kAESConsumer, pages::kAESConsumer);
            c.CheckDlgButton(pages::kAESCopyInhibit, BST_CHECKED);
            const char16_t* titles[] = {u"Out 1/2", u"Out 3/4", u"In 1/2", u"In 3/4"};
            // The column titles count from 0, unlike the columns of AESRadioId, which start at 1.
            for (int col = 0; col < 4; ++col)
                c.SetWindowText(pages::kAESColumnGroup + col, titles[col]);
            // Columns 1 and 2 are the outputs, on rows 2 and 4; columns 3 and 4 are the inputs,
            // both on row 1.
            Matrix(c, {2, 4, 1, 1});
            // The input columns are greyed completely, so their checked row 1 is shown but cannot
            // be changed.
            for (int col : {3, 4})
                for (int row = 0; row < 6; ++row)
                    c.EnableWindow(pages::AESRadioId(col, row), false);
            // The output columns lose only rows 0 and 1; rows 2 to 5 stay open, and the rows
            // checked above, 2 and 4, are among them.
            for (int col : {1, 2})
                for (int row : {0, 1}) c.EnableWindow(pages::AESRadioId(col, row), false);
            c.EnableWindow(pages::kAESResetSRC, false);
            // Two output pairs and two input pairs, as in the column titles, make the 4 inputs and
            // 4 outputs named here.
            c.SetWindowText(pages::kAESHsrGroup, u"High Sampling Frequency (4 Inputs / 4 Outputs)");
            c.SetWindowText(pages::kDCReasonText,
                            u"Audio input muted on AES/EBU(1/2)\n"
                            u"Audio input muted on AES/EBU(3/4)\n");
        });
    // A card without converters, on a page the host refused.
    ok &=
        Draw(folder, "page-aesebu-no-src", pages::AESEBUTemplate(), u"AES/EBU(#12345)",
             [](CDialogControls& c) {
                 Aes(c, 0);
                 Fill(c, pages::kAESHsrList, {u"44.1k / 48k", u"88.2k / 96k"}, 0);
                 Formats(c, 0, 0);
                 c.CheckRadioButton(pages::kAESProfessional, pages::kAESConsumer,
                                    pages::kAESProfessional);
                 c.ShowWindow(pages::kAESCopyInhibit, false);
                 // Row 0 is checked in all four columns, and the loops below grey all 24 radio
                 // buttons.
                 Matrix(c, {0, 0, 0, 0});
                 for (int col = 1; col <= 4; ++col)
                     for (int row = 0; row < 6; ++row)
                         c.EnableWindow(pages::AESRadioId(col, row), false);
                 // These are greyed because the host refused the page, on top of the matrix, which
                 // is greyed for lack of converters. The reason text names both causes, so it has
                 // to change along with either.
                 for (int id : {pages::kDCInputList, pages::kDCOutputList, pages::kAESReferenceList,
                                pages::kAESFormatGroup, pages::kAESProfessional,
                                pages::kAESConsumer, pages::kAESResetSRC, pages::kAESHsrList,
                                pages::kAESDsdInputMapping, pages::kAESDsdOutputMapping,
                                pages::kDCInputAudioFormat, pages::kDCOutputAudioFormat})
                     c.EnableWindow(id, false);
                 c.SetWindowText(pages::kAESHsrGroup,
                                 u"High Sampling Frequency (24 Inputs / 24 Outputs)");
                 c.SetWindowText(pages::kDCReasonText,
                                 u"This page is disabled for the following reason:\n"
                                 u"The project is recording.\nNo SRC on this daughtercard");
             });
    return ok;
}

}  // namespace tarn::ui::screens
