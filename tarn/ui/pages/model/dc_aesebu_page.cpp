/*
 * Runs the page of an AES/EBU card, whose choices depend on the card's generation, on whether it
 * has SRC and on the current rate. ReadFromBoard fills m_applied from the card and copies it to
 * m_values, Exchange moves m_values to and from most controls, and ApplyCard works from both
 * copies. The converter matrix goes its own way: CheckModes draws it from m_values,
 * ApplyConverterRule may move its checks, and ReadModes takes the result back. Those three have to
 * run in that order, or the rule's changes are lost.
 */
#include "tarn/ui/pages/model/dc_aesebu_page.h"

#include "platform/core/format.h"
#include "tarn/kernel/dc_commands.h"
#include "tarn/ui/pages/model/page_kinds.h"
#include "tarn/ui/pages/model/page_xml.h"

namespace tarn::ui::pages {
namespace {

using platform::ui::BN_CLICKED;
using platform::ui::BST_CHECKED;
using platform::ui::BST_UNCHECKED;
using platform::ui::CBN_SELCHANGE;

// A row's number is also the mode kept in srcMode. Row 0 is "None" and rows 2 to 5 are the
// reference pairs 1/2 to 7/8.
constexpr int kRows = 8;
// UpdateHsrText enables only these first rows again, while drawing and reading the matrix cover
// all eight.
constexpr int kShownRows = 6;
constexpr LONG kSignalPair1 = 0x10000;  // AES/EBU(1/2); each next pair one bit up
constexpr int kReferencePairs = 12;

constexpr const char16_t* kColumnTitles[4] = {u"1/2", u"3/4", u"5/6", u"7/8"};
constexpr const char16_t* kWireTitles[4] = {u"Out 1/2", u"Out 3/4", u"In 1/2", u"In 3/4"};
constexpr const char16_t* kMutedLines[4] = {
    u"Audio input muted on AES/EBU(1/2)\n", u"Audio input muted on AES/EBU(3/4)\n",
    u"Audio input muted on AES/EBU(5/6)\n", u"Audio input muted on AES/EBU(7/8)\n"};

// The converter selector of converter k (1 … 4).
constexpr ULONG Converter(int k) {
    // Converter 1 gives 0x10000 and converter 4 gives 0x80000, the same bits as the signal codes
    // of the first four pairs.
    return 0x10000u << (k - 1);
}

bool IsReferenceRow(int row) {
    return row >= 2 && row <= 5;
}

// Runs `use` on the AES/EBU card interface; the second generation answers the same table.
template <typename Use>
HRESULT UseAes(kernel::IBoardPageServices& board, Use use) {
    const HRESULT hr = UseCard<ITarnDC4>(board, use);
    // Only E_NOINTERFACE leads to the second try. Any other failure is returned as it is, so work
    // that failed on the first interface is not repeated on the second.
    return hr != E_NOINTERFACE ? hr : UseCard<ITarnDC8>(board, use);
}

}  // namespace

CTarnDC4Page::CTarnDC4Page(const kernel::BoardPageArgs& args)
    : CTarnDCBasePage(args, AESEBUTemplate()) {
    SetPageId(PageKindId(kKindAESEBU));
    m_link.OnBoard([&](kernel::IBoardPageServices& board) {
        return UseAes(board, [&](ITarnDC4& card) {
            LONG present = 0;
            const HRESULT hr = card.IsPresent2(m_link.BoardIndex(), &present);
            // Needs both a plain S_OK and a nonzero answer; otherwise the card is treated as first
            // generation.
            m_isAESEBUII = hr == S_OK && present != 0;
            ULONG variant = 0;
            if (card.GetDCValue70(&variant) == S_OK)
                m_hasSRC = variant == kernel::kDCVariantAESEBUSRC ||
                           variant == kernel::kDCVariantAESEBU2SRC;
            return hr;
        });
    });
    // The generation has to be known by now, because the node name, the title and the choices in
    // the speed list depend on it.
    m_baseNodeName = m_isAESEBUII ? u"Tarn_DC8" : u"Tarn_DC4";
    CDialogControls& c = Controls();
    // The item data, 0 for SONY and 1 for P3D, is the value kept in m_values, so the entries must
    // exist before a value can be selected.
    for (int id : {kAESDsdInputMapping, kAESDsdOutputMapping}) {
        c.Combo(id)->ResetContent();
        c.Combo(id)->AddString(u"SONY", 0);
        c.Combo(id)->AddString(u"P3D", 1);
    }
    FillAudioFormatLists(c);
    OpenPage(m_isAESEBUII ? u"AES/EBU II(#%d)" : u"AES/EBU(#%d)");
    if (!m_editable)
        for (int id :
             {kAESProfessional, kAESConsumer, kAESCopyInhibit, kAESReferenceList, kAESHsrList,
              kAESDsdInputMapping, kAESDsdOutputMapping, kDCInputAudioFormat, kDCOutputAudioFormat})
            c.EnableWindow(id, false);
    CComboModel* references = c.Combo(kAESReferenceList);
    references->ResetContent();
    references->AddString(u"AUTO", 0);
    // The item data is the signal code itself: pair 0 is "AES/EBU(1/2)" with 0x10000, and pair 11
    // is "AES/EBU(23/24)" with 0x8000000.
    for (int pair = 0; pair < kReferencePairs; ++pair)
        references->AddString(platform::FormatW(u"AES/EBU(%d/%d)", 2 * pair + 1, 2 * pair + 2),
                              static_cast<DWORD_PTR>(static_cast<DWORD>(kSignalPair1) << pair));
    // Filling the list selects its first entry, so the Exchange after it is needed to bring back
    // the stored mode.
    FillHsrList();
    Exchange(false);
    UpdateHsrText();
    // The reset acts on the card at once: not on the second generation, nor on a refused page.
    if (m_isAESEBUII || !m_editable) c.EnableWindow(kAESResetSRC, false);
    c.ShowWindow(kAESCopyInhibit, m_values.aesFormat == 1);
}

HRESULT CTarnDC4Page::ReadFromBoard() {
    const HRESULT hr = CTarnDCBasePage::ReadFromBoard();
    // Leaves before the copy to m_values and the redraw below.
    if (FAILED(hr)) return hr;
    m_link.OnBoard([&](kernel::IBoardPageServices& board) {
        UseAes(board, [&](ITarnDC4& card) {
            LONG flag = 0;
            // Each field is written only when its own call succeeds, so one failed call leaves
            // that field at its earlier value and the rest are still read.
            if (SUCCEEDED(card.GetDCFlag15(&flag))) m_applied.aesFormat = flag == 1 ? 1 : 0;
            flag = 0;
            if (SUCCEEDED(card.GetDCFlag17(&flag))) m_applied.copyInhibit = flag != 0 ? 1 : 0;
            tagTarnInputSignal signal{};
            if (SUCCEEDED(card.GetSyncInput(&signal))) m_applied.reference = signal;
            for (int k = 1; k <= 4; ++k) {
                LONG mode = 0;
                if (SUCCEEDED(card.GetChannelMode(Converter(k), &mode)))
                    m_applied.srcMode[k - 1] = mode;
            }
            LONG value = 0;
            if (SUCCEEDED(card.GetDCValue82(&value))) m_applied.hsrMode = value;
            if (SUCCEEDED(card.GetDCFlag130(&value))) m_applied.dsdInputMapping = value;
            if (SUCCEEDED(card.GetDCFlag131(&value))) m_applied.dsdOutputMapping = value;
            return S_OK;
        });
        ITarnDCEx& dc = board.Board();
        ReadAudioFormat(dc, true, m_applied.inputAudioFormat);
        ReadAudioFormat(dc, false, m_applied.outputAudioFormat);
        return S_OK;
    });
    // With both copies equal IsCardApplied holds, so a fresh read leaves no card setting to apply.
    m_values = m_applied;
    Exchange(false);
    return S_OK;
}

void CTarnDC4Page::Exchange(bool save) {
    CTarnDCBasePage::Exchange(save);
    CDialogControls& c = Controls();
    platform::ui::CDataExchange dx{c, save};
    int inhibit = m_values.copyInhibit;
    platform::ui::ExchangeCheck(dx, kAESCopyInhibit, inhibit);
    m_values.copyInhibit = inhibit;
    if (save) {
        m_values.aesFormat = CheckedOf(c, kAESProfessional, kAESConsumer, m_values.aesFormat);
    } else {
        CheckOf(c, kAESProfessional, kAESConsumer, m_values.aesFormat);
        c.SetWindowText(kAESHsrGroup, m_hsrGroupText);
        // The reference list is read on its own change only.
        CComboModel* references = c.Combo(kAESReferenceList);
        // A code that no entry carries leaves the selection as it was.
        for (int i = 0; i < references->GetCount(); ++i)
            if (static_cast<LONG>(references->GetItemData(i)) == m_values.reference) {
                references->SetCurSel(i);
                break;
            }
    }
    // A wire speed the list does not offer shows its first choice, which the next save takes.
    if (ExchangeComboItemData(dx, kAESHsrList, &m_values.hsrMode) == S_FALSE &&
        c.Combo(kAESHsrList)->GetCount() > 0)
        c.Combo(kAESHsrList)->SetCurSel(0);
    ExchangeListData(c, save, kAESDsdInputMapping, m_values.dsdInputMapping);
    ExchangeListData(c, save, kAESDsdOutputMapping, m_values.dsdOutputMapping);
    ExchangeListData(c, save, kDCInputAudioFormat, m_values.inputAudioFormat);
    ExchangeListData(c, save, kDCOutputAudioFormat, m_values.outputAudioFormat);
}

LONG CTarnDC4Page::CurrentRate() const {
    // This rate stands when there is no formats page to ask, and it falls in the 6 to 10 band of
    // UpdateHsrText.
    LONG rate = 6;
    if (m_link.FormatsPage() != nullptr) m_link.FormatsPage()->GetCurrentSamplingRate(&rate);
    return rate;
}

void CTarnDC4Page::FillHsrList() {
    CComboModel* list = Controls().Combo(kAESHsrList);
    list->ResetContent();
    list->AddString(u"44.1k / 48k", 0);
    list->AddString(u"88.2k / 96k", 1);
    // The item data is the hsrMode value. Mode 2 needs the second generation and mode 3 needs SRC
    // as well, so m_hasSRC must be current when the list is filled.
    if (m_isAESEBUII) list->AddString(u"176.4k / 192k", 2);
    if (m_isAESEBUII && m_hasSRC) list->AddString(u"8FS to nFS", 3);
    list->SetCurSel(0);
}

// Picks the channel counts from the rate's band and the speed mode, then adjusts the matrix if the
// converters are wired in pairs. With mode 1, rate 4 gives "24 Inputs / 24 Outputs", rate 1 gives
// 12 and rate 12 gives 6. A combination without a line, such as rate 7 with mode 1, leaves the
// brackets in the group title empty.
void CTarnDC4Page::UpdateHsrText() {
    CDialogControls& c = Controls();
    const bool full = m_hasSRC && m_isAESEBUII;
    // Opens what an earlier wired setting may have closed; the wired branch below closes its part
    // again.
    if (full)
        for (int col = 1; col <= 4; ++col)
            for (int row = 0; row < kShownRows; ++row) c.EnableWindow(AESRadioId(col, row), true);
    const LONG rate = CurrentRate();
    const LONG hsr = m_values.hsrMode;
    const char16_t* text = u"";
    bool wire = false;
    if (rate >= 6 && rate <= 10) {
        if (hsr == 0) text = u"24 Inputs / 24 Outputs";
    } else if (rate >= 3 && rate <= 5) {
        if (hsr == 0) text = u"12 Inputs / 12 Outputs";
        if (hsr == 1) text = u"24 Inputs / 24 Outputs";
    } else if (rate >= 0 && rate <= 2) {
        if (hsr == 0) text = u"6 Inputs / 6 Outputs";
        if (hsr == 1) text = u"12 Inputs / 12 Outputs";
        if (hsr == 2 && m_isAESEBUII) text = u"24 Inputs / 24 Outputs";
    } else if (rate >= 11 && rate <= 13) {
        if (hsr == 0) text = u"3 Inputs / 3 Outputs";
        if (hsr == 1) text = u"6 Inputs / 6 Outputs";
        if (hsr == 2 && m_isAESEBUII) text = u"12 Inputs / 12 Outputs";
        // Mode 3 takes effect only in this band and only on a second generation card with SRC.
        wire = hsr >= 3 && full;
    }
    const char16_t* const* titles = kColumnTitles;
    if (wire) {
        // Converters 1 and 2 carry the outputs on a reference pair, 3 and 4 the inputs.
        text = u"4 Inputs / 4 Outputs";
        titles = kWireTitles;
        // A reference row already chosen is kept and anything else becomes row 2: modes 0 and 4
        // turn into 2 and 4.
        for (int k = 0; k < 2; ++k)
            if (!IsReferenceRow(m_values.srcMode[k])) m_values.srcMode[k] = 2;
        m_values.srcMode[2] = m_values.srcMode[3] = 1;
        // The input converters have a fixed mode here, so their columns are closed completely. The
        // output columns lose only rows 0 and 1, which leaves the reference rows to choose from.
        for (int col = 3; col <= 4; ++col)
            for (int row = 0; row < kRows; ++row) c.EnableWindow(AESRadioId(col, row), false);
        for (int col = 1; col <= 2; ++col)
            for (int row = 0; row < 2; ++row) c.EnableWindow(AESRadioId(col, row), false);
        // The changed modes must be drawn now, because callers go on to ApplyConverterRule and
        // ReadModes, which look at the checks and not at m_values.
        CheckModes();
    }
    m_hsrGroupText = platform::FormatW(u"High Sampling Frequency (%s)", text);
    for (int col = 0; col < 4; ++col) c.SetWindowText(kAESColumnGroup + col, titles[col]);
    // Exchange is what puts m_hsrGroupText on the group, so the text has to be ready before this
    // call.
    Exchange(false);
}

void CTarnDC4Page::CheckModes() {
    CDialogControls& c = Controls();
    for (int col = 1; col <= 4; ++col) {
        const LONG mode = m_values.srcMode[col - 1];
        // A mode outside 1 to 7 is drawn as row 0, so a 9 shows as "None" and the next ReadModes
        // stores 0.
        const int row = mode >= 1 && mode <= 7 ? static_cast<int>(mode) : 0;
        for (int r = 0; r < kRows; ++r)
            c.CheckDlgButton(AESRadioId(col, r), r == row ? BST_CHECKED : BST_UNCHECKED);
    }
}

void CTarnDC4Page::ReadModes() {
    for (int col = 1; col <= 4; ++col) {
        // A column with no check at all reads as mode 0.
        LONG mode = 0;
        for (int r = 0; r < kRows; ++r)
            if (Controls().IsDlgButtonChecked(AESRadioId(col, r)) == BST_CHECKED) mode = r;
        m_values.srcMode[col - 1] = mode;
    }
}

// Works on the checks in the dialog, not on m_values, so the matrix must be drawn before it and
// read after it. Example on the first generation: converter 1 is set to row 4 while column 3 has
// row 2 checked. Row 2 is converter 1's own, so it is closed in the other columns and column 3
// goes to row 0. A second pass moves nothing, and only the line for 1/2 appears in the note.
void CTarnDC4Page::ApplyConverterRule() {
    CDialogControls& c = Controls();
    if (!m_hasSRC) {
        SetNoteText(u"No SRC on this daughtercard");
        return;
    }
    const auto rowOf = [&](int col) {
        // Stays -1 when nothing is checked, which matches no reference row and no own row, so such
        // a converter mutes nothing.
        int row = -1;
        for (int r = 0; r < kRows; ++r)
            if (c.IsDlgButtonChecked(AESRadioId(col, r)) == BST_CHECKED) row = r;
        return row;
    };
    bool muted[4] = {};
    // On the second generation the converters do not compete for pairs: any reference row mutes
    // the converter's own input and no check is moved.
    if (m_isAESEBUII) {
        for (int k = 1; k <= 4; ++k) muted[k - 1] = IsReferenceRow(rowOf(k));
    } else {
        // A converter on another pair takes its own pair from the others; a column moved to
        // "None" may free a pair, so passes repeat until nothing moves.
        bool moved = true;
        // This ends because a move always puts a column on row 0 and nothing in the loop takes it
        // off again, so each of the four columns moves at most once.
        while (moved) {
            moved = false;
            for (int k = 1; k <= 4; ++k) {
                const int own = k + 1;
                const int row = rowOf(k);
                const bool elsewhere = IsReferenceRow(row) && row != own;
                // Worked out anew on each pass, so the last one, in which nothing moved, decides
                // the note.
                muted[k - 1] = elsewhere || row == own;
                for (int col = 1; col <= 4; ++col) {
                    if (col == k) continue;
                    const int id = AESRadioId(col, own);
                    // The same call opens the row again once the converter is back on its own pair
                    // or off the reference rows.
                    c.EnableWindow(id, !elsewhere);
                    if (elsewhere && c.IsDlgButtonChecked(id) == BST_CHECKED) {
                        // The old check is cleared and "None" set in one go, so that rowOf finds
                        // exactly one checked row in this column on the next pass.
                        c.CheckDlgButton(id, BST_UNCHECKED);
                        c.CheckDlgButton(AESRadioId(col, 0), BST_CHECKED);
                        moved = true;
                    }
                }
            }
        }
    }
    std::u16string note;
    for (int k = 0; k < 4; ++k)
        if (muted[k]) note += kMutedLines[k];
    SetNoteText(note);
    // Comes last because the rule above enables single buttons, and a page that may not be edited
    // has to end with all of them closed.
    if (!m_editable)
        for (int col = 1; col <= 4; ++col)
            for (int r = 0; r < kRows; ++r) c.EnableWindow(AESRadioId(col, r), false);
}

void CTarnDC4Page::UpdateOutputFormatGroup() {
    CDialogControls& c = Controls();
    // One matching selection is enough, on the output or the input side, but the page must also be
    // editable.
    const bool aes = m_editable && (OutputSelection() == 6 || InputSelection() == 5);
    for (int id : {kAESFormatGroup, kAESProfessional, kAESConsumer, kAESCopyInhibit})
        c.EnableWindow(id, aes);
}

void CTarnDC4Page::UpdateMappingLists() {
    // A mapping can be chosen only while its own direction is set to DSD. The test reads m_values,
    // so a changed list must go through Exchange(true) first.
    Controls().EnableWindow(kAESDsdInputMapping,
                            m_editable && m_values.inputAudioFormat == kFormatDSD);
    Controls().EnableWindow(kAESDsdOutputMapping,
                            m_editable && m_values.outputAudioFormat == kFormatDSD);
}

void CTarnDC4Page::OnPageShown() {
    CDialogControls& c = Controls();
    m_link.OnBoard([&](kernel::IBoardPageServices& board) {
        return UseAes(board, [&](ITarnDC4& card) {
            ULONG variant = 0;
            const HRESULT hr = card.GetDCValue70(&variant);
            // Asked again at each showing. A failed read counts as a card without SRC, which
            // closes the matrix below.
            m_hasSRC = hr == S_OK && (variant == kernel::kDCVariantAESEBUSRC ||
                                      variant == kernel::kDCVariantAESEBU2SRC);
            return hr;
        });
    });
    UpdateOutputFormatGroup();
    if (!m_hasSRC)
        for (int col = 1; col <= 4; ++col)
            for (int r = 0; r < kRows; ++r) c.EnableWindow(AESRadioId(col, r), false);
    // Draws the stored modes first, since ApplyConverterRule starts from the checks; UpdateHsrText
    // may change some modes and draws them again itself.
    CheckModes();
    FillHsrList();
    Exchange(false);
    UpdateHsrText();
    ApplyConverterRule();
    // The matrix as the rule left it is what Apply sends.
    ReadModes();
    UpdateMappingLists();
}

void CTarnDC4Page::OnCommand(int id, UINT notification) {
    CDialogControls& c = Controls();
    // The matrix's 32 buttons have consecutive ids, so one range test covers them.
    if (id >= kAESFirstRadio && id < kAESFirstRadio + 4 * kRows) {
        if (notification != BN_CLICKED) return;
        // The rule runs before the modes are read because a click in one column can move the check
        // in another.
        ApplyConverterRule();
        ReadModes();
        return;
    }
    switch (id) {
        case kAESReferenceList:
            if (notification == CBN_SELCHANGE && c.Combo(id)->GetCurSel() >= 0)
                m_values.reference =
                    static_cast<LONG>(c.Combo(id)->GetItemData(c.Combo(id)->GetCurSel()));
            return;
        case kAESProfessional:
        case kAESConsumer:
        case kAESCopyInhibit:
            if (notification != BN_CLICKED) return;
            Exchange(true);
            // Copy inhibit is a consumer-format setting.
            if (id != kAESCopyInhibit) c.ShowWindow(kAESCopyInhibit, id == kAESConsumer);
            return;
        case kAESResetSRC:
            // Repeats the condition under which the constructor disables the button, so the
            // command is not sent for a refused page or a second generation card.
            if (notification == BN_CLICKED && m_editable && !m_isAESEBUII)
                m_link.OnBoard([](kernel::IBoardPageServices& board) {
                    return board.SendDCCommand(kernel::kDCCommandResetSRC, 0, nullptr);
                });
            return;
        case kAESHsrList:
            if (notification != CBN_SELCHANGE) return;
            // The new speed has to be in m_values before UpdateHsrText, which picks texts and
            // wiring from it. The rule and the read follow because the wiring may have changed the
            // matrix.
            Exchange(true);
            UpdateHsrText();
            ApplyConverterRule();
            ReadModes();
            return;
        case kDCInputAudioFormat:
        case kDCOutputAudioFormat:
        case kAESDsdInputMapping:
        case kAESDsdOutputMapping:
            if (notification != CBN_SELCHANGE) return;
            Exchange(true);
            UpdateMappingLists();
            return;
        default:
            CTarnDCBasePage::OnCommand(id, notification);
    }
}

bool CTarnDC4Page::IsCardApplied() {
    // Compares all the values together, so a difference in any one compared field makes the card
    // unapplied.
    return m_values == m_applied;
}

void CTarnDC4Page::ApplyCard(kernel::IBoardPageServices& board, bool interactive) {
    UseAes(board, [&](ITarnDC4& card) {
        // Reading and writing use different numbers: this format is read with GetDCFlag15 and
        // written with SetDCFlag14, and copy inhibit below is read with GetDCFlag17 and written
        // with SetDCValue16.
        ApplyValue(interactive, m_values.aesFormat, m_applied.aesFormat,
                   [&](LONG format) { return card.SetDCFlag14(format == 1 ? 1 : 0); });
        ApplyValue(interactive, m_values.copyInhibit, m_applied.copyInhibit,
                   [&](LONG on) { return card.SetDCValue16(static_cast<ULONG>(on)); });
        ApplyValue(interactive, m_values.reference, m_applied.reference, [&](LONG code) {
            return card.SetSyncInput(static_cast<tagTarnInputSignal>(code));
        });
        for (int k = 1; k <= 4; ++k)
            ApplyValue(interactive, m_values.srcMode[k - 1], m_applied.srcMode[k - 1],
                       [&](LONG mode) { return card.SetChannelMode(Converter(k), mode); });
        ApplyValue(interactive, m_values.hsrMode, m_applied.hsrMode,
                   [&](LONG mode) { return card.SetDCValue82(mode); });
        ApplyValue(interactive, m_values.dsdInputMapping, m_applied.dsdInputMapping,
                   [&](LONG mapping) { return card.SetDCFlag130(mapping); });
        ApplyValue(interactive, m_values.dsdOutputMapping, m_applied.dsdOutputMapping,
                   [&](LONG mapping) { return card.SetDCFlag131(mapping); });
        return S_OK;
    });
    // The audio formats go through the board's own interface, outside UseAes, so they are handled
    // even when neither card interface answers.
    ITarnDCEx& dc = board.Board();
    ApplyValue(interactive, m_values.inputAudioFormat, m_applied.inputAudioFormat,
               [&](LONG format) { return SendAudioFormat(dc, true, format); });
    ApplyValue(interactive, m_values.outputAudioFormat, m_applied.outputAudioFormat,
               [&](LONG format) { return SendAudioFormat(dc, false, format); });
}

// Elements are read one by one into m_values, and m_applied is not touched, so what was loaded
// differs from the applied state until it is sent. A numeric element that cannot be read leaves
// its field alone.
void CTarnDC4Page::ReadCardXML(const platform::xml::Node& element) {
    XmlGetFlag(element, u"OutputAESFormat", m_values.aesFormat);
    XmlGetFlag(element, u"OutputAESCopyInhibit", m_values.copyInhibit);
    LONG value = 0;
    // Only a reference the list offers: another would show nothing and be sent as it is.
    if (SUCCEEDED(XmlGetLong(element, u"Reference/text()", value))) {
        const CComboModel* references = Controls().Combo(kAESReferenceList);
        for (int i = 0; i < references->GetCount(); ++i)
            if (static_cast<LONG>(references->GetItemData(i)) == value) m_values.reference = value;
    }
    // The modes are not checked for range here. OnPageShown at the end draws them, applies the
    // rule and reads the checks back, which brings each one to a row from 0 to 7.
    for (int k = 1; k <= 4; ++k)
        if (SUCCEEDED(XmlGetLong(element, platform::FormatW(u"SRCMode%d/text()", k), value)))
            m_values.srcMode[k - 1] = value;
    if (SUCCEEDED(XmlGetLong(element, u"HSRMode/text()", value))) m_values.hsrMode = value;
    XmlGetFlag(element, u"DSDInputMapping", m_values.dsdInputMapping);
    XmlGetFlag(element, u"DSDOutputMapping", m_values.dsdOutputMapping);
    XmlGetAudioFormat(element, u"InputAudioDataFormat", m_values.inputAudioFormat);
    XmlGetAudioFormat(element, u"OutputAudioDataFormat", m_values.outputAudioFormat);
    Controls().ShowWindow(kAESCopyInhibit, m_values.aesFormat == 1);
    // The matrix is drawn anew and its rule applied to the loaded modes.
    OnPageShown();
}

HRESULT CTarnDC4Page::WriteCardXML(platform::xml::SaxContentHandler* handler,
                                   platform::xml::SaxAttributes* attributes) {
    // The keys must stay the same as those ReadCardXML looks for, or a saved setting would not be
    // found on loading.
    const std::pair<const char16_t*, LONG> values[] = {
        {u"OutputAESFormat", m_values.aesFormat},
        {u"OutputAESCopyInhibit", m_values.copyInhibit},
        {u"Reference", m_values.reference},
        {u"SRCMode1", m_values.srcMode[0]},
        {u"SRCMode2", m_values.srcMode[1]},
        {u"SRCMode3", m_values.srcMode[2]},
        {u"SRCMode4", m_values.srcMode[3]},
        {u"HSRMode", m_values.hsrMode},
        {u"DSDInputMapping", m_values.dsdInputMapping},
        {u"DSDOutputMapping", m_values.dsdOutputMapping},
        {u"InputAudioDataFormat", m_values.inputAudioFormat},
        {u"OutputAudioDataFormat", m_values.outputAudioFormat},
    };
    HRESULT hr = S_OK;
    // After the first failure the remaining values are skipped, and that failure is what the
    // caller gets.
    for (const auto& [key, value] : values)
        if (SUCCEEDED(hr)) hr = XmlWriteInt(handler, attributes, key, value);
    return hr;
}

IPropertyPage* MakeAESEBUPage(const kernel::BoardPageArgs& args) {
    return MakeBoardPage<CTarnDC4Page>(args);
}

}  // namespace tarn::ui::pages
