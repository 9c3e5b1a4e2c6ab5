/*
 * Three small card pages on one pattern: the constructor opens the page through the base, which
 * reads the card by the page's own ReadFromBoard, and then adjusts the page's controls. Each page
 * holds its values twice, what it shows and what the card last took or reported. User input and
 * documents change the first copy; ApplyCard brings the card and the second copy up to it. Without
 * the card's interface nothing is sent and the shown values stay. Exchange moves values between
 * the first copy and the controls and runs again after each read.
 */
#include "tarn/ui/pages/model/dc_card_pages.h"

#include "tarn/ui/pages/model/page_kinds.h"
#include "tarn/ui/pages/model/page_xml.h"

namespace tarn::ui::pages {
namespace {

using platform::ui::BN_CLICKED;
using platform::ui::BST_CHECKED;
using platform::ui::CBN_SELCHANGE;

struct ReferenceChoice {
    const char16_t* text;
    LONG code;  // the input signal the card locks to
};
// The casts are needed for the top bit: 0x80000000 does not fit a signed 32-bit LONG, and a braced
// initializer refuses a narrowing constant.
constexpr ReferenceChoice kReferences[] = {
    {u"AUTO", 0},
    {u"TDIF Front", static_cast<LONG>(0x20000000u)},
    {u"TDIF Rear0", static_cast<LONG>(0x40000000u)},
    {u"TDIF Rear1", static_cast<LONG>(0x80000000u)},
};

}  // namespace

// ---- TDIF ----

CTarnDC0Page::CTarnDC0Page(const kernel::BoardPageArgs& args)
    : CTarnDCBasePage(args, TDIFTemplate()) {
    SetPageId(PageKindId(kKindTDIF));
    OpenPage(u"TDIF(#%d)");
    CDialogControls& c = Controls();
    if (!m_editable) c.EnableWindow(kTDIFReferenceList, false);
    CComboModel* list = c.Combo(kTDIFReferenceList);
    list->ResetContent();
    // Going through DWORD keeps the code from being sign-extended where DWORD_PTR has 64 bits:
    // TDIF Rear1 is stored as 0x80000000, not 0xFFFFFFFF80000000, and casting the item data back
    // to LONG gives the same negative code.
    for (const ReferenceChoice& r : kReferences)
        list->AddString(r.text, static_cast<DWORD_PTR>(static_cast<DWORD>(r.code)));
    // The read made by OpenPage exchanged once already, before these entries were in the list;
    // only now can the entry of the card's reference be selected.
    Exchange(false);
}

HRESULT CTarnDC0Page::ReadFromBoard() {
    const HRESULT hr = CTarnDCBasePage::ReadFromBoard();
    if (FAILED(hr)) return hr;
    m_link.OnBoard([&](kernel::IBoardPageServices& board) {
        return UseCard<ITarnDC0>(board, [&](ITarnDC0& card) {
            tagTarnInputSignal signal{};
            const HRESULT got = card.GetSyncInput(&signal);
            // An answered read replaces both copies together, so the page starts with nothing to
            // apply; a failed one leaves both as they were.
            if (SUCCEEDED(got)) {
                m_applied.reference = static_cast<LONG>(signal);
                m_values = m_applied;
            }
            return got;
        });
    });
    Exchange(false);
    return S_OK;
}

// The list is read on its selection change only: a document's reference that no entry holds
// stays the page's value.
void CTarnDC0Page::Exchange(bool save) {
    CTarnDCBasePage::Exchange(save);
    if (save) return;
    CComboModel* list = Controls().Combo(kTDIFReferenceList);
    for (int i = 0; i < list->GetCount(); ++i)
        if (static_cast<LONG>(list->GetItemData(i)) == m_values.reference) {
            list->SetCurSel(i);
            return;
        }
}

void CTarnDC0Page::OnPageShown() {
    Exchange(false);
}

void CTarnDC0Page::OnCommand(int id, UINT notification) {
    if (id != kTDIFReferenceList) return CTarnDCBasePage::OnCommand(id, notification);
    if (notification != CBN_SELCHANGE) return;
    const CComboModel* list = Controls().Combo(id);
    // GetCurSel is negative when no entry is selected; the value then stays.
    if (list->GetCurSel() >= 0)
        m_values.reference = static_cast<LONG>(list->GetItemData(list->GetCurSel()));
}

void CTarnDC0Page::ApplyCard(kernel::IBoardPageServices& board, bool interactive) {
    UseCard<ITarnDC0>(board, [&](ITarnDC0& card) {
        ApplyValue(interactive, m_values.reference, m_applied.reference, [&](LONG code) {
            return card.SetSyncInput(static_cast<tagTarnInputSignal>(code));
        });
        return S_OK;
    });
}

// Only a code of the reference table is taken; a missing element or another number leaves the
// page's reference. The applied copy is not touched, so a new code counts as a change to apply.
void CTarnDC0Page::ReadCardXML(const platform::xml::Node& element) {
    LONG code = 0;
    if (FAILED(XmlGetLong(element, u"Reference/text()", code))) return;
    for (const ReferenceChoice& r : kReferences)
        if (r.code == code) m_values.reference = code;
}

HRESULT CTarnDC0Page::WriteCardXML(platform::xml::SaxContentHandler* handler,
                                   platform::xml::SaxAttributes* attributes) {
    return XmlWriteInt(handler, attributes, u"Reference", m_values.reference);
}

// ---- ADAT ----

CTarnDC1Page::CTarnDC1Page(const kernel::BoardPageArgs& args)
    : CTarnDCBasePage(args, ADATTemplate()) {
    SetPageId(PageKindId(kKindADAT));
    OpenPage(u"ADAT(#%d)");
    if (!m_editable)
        for (int id : {kADATOpticalLevel, kADATProfessional, kADATConsumer, kADATCopyInhibit})
            Controls().EnableWindow(id, false);
    // The loop above settles the optical level for good. The format controls are enabled anew with
    // every selection change, so UpdateFormatGroup tests the edit permission itself each time.
    UpdateFormatGroup();
}

HRESULT CTarnDC1Page::ReadFromBoard() {
    const HRESULT hr = CTarnDCBasePage::ReadFromBoard();
    if (FAILED(hr)) return hr;
    m_link.OnBoard([&](kernel::IBoardPageServices& board) {
        return UseCard<ITarnDC1>(board, [&](ITarnDC1& card) {
            // Each flag is read on its own, so a failed read keeps just that value. The setters in
            // ApplyCard carry other numbers than these getters: 12 is read back as 13, 16 as 17
            // and 14 as 15. The format is consumer for exactly 1, while the other two count any
            // nonzero as on.
            LONG flag = 0;
            if (SUCCEEDED(card.GetDCFlag13(&flag))) m_values.opticalLevel = flag != 0 ? 1 : 0;
            flag = 0;
            if (SUCCEEDED(card.GetDCFlag17(&flag))) m_values.copyInhibit = flag != 0 ? 1 : 0;
            flag = 0;
            if (SUCCEEDED(card.GetDCFlag15(&flag))) m_values.aesFormat = flag == 1 ? 1 : 0;
            return S_OK;
        });
    });
    m_applied = m_values;
    Exchange(false);
    return S_OK;
}

void CTarnDC1Page::Exchange(bool save) {
    CTarnDCBasePage::Exchange(save);
    CDialogControls& c = Controls();
    platform::ui::CDataExchange dx{c, save};
    int optical = m_values.opticalLevel;
    int inhibit = m_values.copyInhibit;
    platform::ui::ExchangeCheck(dx, kADATOpticalLevel, optical);
    platform::ui::ExchangeCheck(dx, kADATCopyInhibit, inhibit);
    m_values.opticalLevel = optical;
    m_values.copyInhibit = inhibit;
    // With neither radio checked, CheckedOf hands back the current format, so a save keeps it.
    if (save)
        m_values.aesFormat = CheckedOf(c, kADATProfessional, kADATConsumer, m_values.aesFormat);
    else
        CheckOf(c, kADATProfessional, kADATConsumer, m_values.aesFormat);
}

bool CTarnDC1Page::IsCardApplied() {
    return m_values == m_applied;
}

void CTarnDC1Page::UpdateFormatGroup() {
    CDialogControls& c = Controls();
    // The format counts for output selections 3 and 4 and for input selection 2. On an editable
    // page with output 3 and the professional format, the two radios are enabled and copy inhibit
    // is hidden; with the consumer format it is shown as well.
    const bool spdif = OutputSelection() == 3 || OutputSelection() == 4 || InputSelection() == 2;
    for (int id : {kADATFormatGroup, kADATProfessional, kADATConsumer, kADATCopyInhibit})
        c.EnableWindow(id, m_editable && spdif);
    c.ShowWindow(kADATCopyInhibit, m_values.aesFormat == 1);
}

void CTarnDC1Page::OnPageShown() {
    UpdateFormatGroup();
}

void CTarnDC1Page::OnSelectionChanged(int) {
    UpdateFormatGroup();
}

void CTarnDC1Page::OnCommand(int id, UINT notification) {
    switch (id) {
        case kADATOpticalLevel:
        case kADATCopyInhibit:
        case kADATProfessional:
        case kADATConsumer:
            if (notification != BN_CLICKED) return;
            Exchange(true);
            // Copy inhibit is a consumer-format setting.
            if (id == kADATProfessional || id == kADATConsumer)
                Controls().ShowWindow(kADATCopyInhibit, id == kADATConsumer);
            return;
        default:
            CTarnDCBasePage::OnCommand(id, notification);
    }
}

void CTarnDC1Page::ApplyCard(kernel::IBoardPageServices& board, bool interactive) {
    UseCard<ITarnDC1>(board, [&](ITarnDC1& card) {
        // Each setting is compared and sent alone: a refused one keeps its old applied value and
        // is tried again by the next Apply, while the others go through.
        ApplyValue(interactive, m_values.opticalLevel, m_applied.opticalLevel,
                   [&](LONG on) { return card.SetDCValue12(static_cast<ULONG>(on)); });
        ApplyValue(interactive, m_values.copyInhibit, m_applied.copyInhibit,
                   [&](LONG on) { return card.SetDCValue16(static_cast<ULONG>(on)); });
        ApplyValue(interactive, m_values.aesFormat, m_applied.aesFormat,
                   [&](LONG format) { return card.SetDCFlag14(format == 1 ? 1 : 0); });
        return S_OK;
    });
}

void CTarnDC1Page::ReadCardXML(const platform::xml::Node& element) {
    XmlGetFlag(element, u"OutputOpticalLevel", m_values.opticalLevel);
    XmlGetFlag(element, u"OutputAESCopyInhibit", m_values.copyInhibit);
    XmlGetFlag(element, u"OutputAESFormat", m_values.aesFormat);
}

HRESULT CTarnDC1Page::WriteCardXML(platform::xml::SaxContentHandler* handler,
                                   platform::xml::SaxAttributes* attributes) {
    HRESULT hr = XmlWriteInt(handler, attributes, u"OutputOpticalLevel", m_values.opticalLevel);
    if (SUCCEEDED(hr))
        hr = XmlWriteInt(handler, attributes, u"OutputAESCopyInhibit", m_values.copyInhibit);
    if (SUCCEEDED(hr))
        hr = XmlWriteInt(handler, attributes, u"OutputAESFormat", m_values.aesFormat);
    return hr;
}

// ---- SDIF ----

CTarnDC5Page::CTarnDC5Page(const kernel::BoardPageArgs& args)
    : CTarnDCBasePage(args, SDIFTemplate()) {
    SetPageId(PageKindId(kKindSDIF));
    OpenPage(u"SDIF(#%d)");
    if (!m_editable)
        for (int id : {kSDIF2, kSDIF3}) Controls().EnableWindow(id, false);
}

HRESULT CTarnDC5Page::ReadFromBoard() {
    const HRESULT hr = CTarnDCBasePage::ReadFromBoard();
    if (FAILED(hr)) return hr;
    m_link.OnBoard([&](kernel::IBoardPageServices& board) {
        return UseCard<ITarnDC5>(board, [&](ITarnDC5& card) {
            LONG sdif3 = 0;
            const HRESULT got = card.GetDCFlag202(&sdif3);
            if (SUCCEEDED(got)) {
                m_applied.sdifFormat = sdif3 != 0 ? 1 : 0;
                m_values = m_applied;
            }
            return got;
        });
    });
    Exchange(false);
    return S_OK;
}

void CTarnDC5Page::Exchange(bool save) {
    CTarnDCBasePage::Exchange(save);
    if (save)
        m_values.sdifFormat = CheckedOf(Controls(), kSDIF2, kSDIF3, m_values.sdifFormat);
    else
        CheckOf(Controls(), kSDIF2, kSDIF3, m_values.sdifFormat);
}

void CTarnDC5Page::ApplyCard(kernel::IBoardPageServices& board, bool interactive) {
    UseCard<ITarnDC5>(board, [&](ITarnDC5& card) {
        // The whole record is compared, and Settings compares by Sdif3() alone. From -1 over an
        // applied 0 the card is sent 1 and the applied copy becomes -1; checking SDIF3 afterwards
        // gives 1, which equals -1 here, so nothing more is sent.
        ApplyValue(interactive, m_values, m_applied,
                   [&](const Settings& s) { return card.SetDCFlag202(s.Sdif3() ? 1 : 0); });
        return S_OK;
    });
}

void CTarnDC5Page::ReadCardXML(const platform::xml::Node& element) {
    // Despite the element's name, 1 means SDIF3 and 0 means SDIF2, the same index the page keeps.
    // Any other number, such as the -1 written when no radio was checked, leaves the value alone.
    XmlGetFlag(element, u"FormatSDIF2", m_values.sdifFormat);
}

HRESULT CTarnDC5Page::WriteCardXML(platform::xml::SaxContentHandler* handler,
                                   platform::xml::SaxAttributes* attributes) {
    return XmlWriteInt(handler, attributes, u"FormatSDIF2", m_values.sdifFormat);
}

IPropertyPage* MakeTDIFPage(const kernel::BoardPageArgs& args) {
    return MakeBoardPage<CTarnDC0Page>(args);
}

IPropertyPage* MakeADATPage(const kernel::BoardPageArgs& args) {
    return MakeBoardPage<CTarnDC1Page>(args);
}

IPropertyPage* MakeSDIFPage(const kernel::BoardPageArgs& args) {
    return MakeBoardPage<CTarnDC5Page>(args);
}

}  // namespace tarn::ui::pages
