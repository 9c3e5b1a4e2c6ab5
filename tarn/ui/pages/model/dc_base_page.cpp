/*
 * Keeps a card page's input and output selection in step with its dialog lists, the board and an
 * XML node; derived pages add their own settings through virtual hooks such as ApplyCard and
 * ReadCardXML. CBoardPageLink holds the services, the formats page and a lease on the board, and
 * board calls run inside its OnBoard callback. OpenPage must come first: it asks the sinks for
 * permissions, fills the lists and reads the board. After that m_selections holds what the user
 * chose and m_appliedSelections what the card last took or reported; their difference makes the
 * page dirty, and Apply works it off.
 */
#include "tarn/ui/pages/model/dc_base_page.h"

#include <iterator>
#include <utility>

#include "platform/com/task_memory.h"
#include "platform/core/format.h"
#include "tarn/com/state/property_page_sinks.h"
#include "tarn/kernel/dc_commands.h"
#include "tarn/ui/pages/model/page_xml.h"

namespace tarn::ui::pages {
namespace {

using platform::ui::CBN_SELCHANGE;

// The lists' texts by code; the board-only codes (input 13, output 10) are never offered.
constexpr const char16_t* kInputTexts[] = {u"WAVE",
                                           u"ADAT",
                                           u"SPDIF",
                                           u"TDIF A",
                                           u"TDIF B",
                                           u"DUA",
                                           u"MADI",
                                           u"FireWire",
                                           u"USB",
                                           u"AES/EBU",
                                           u"AES/EBU 1-8 / Analog 9-12",
                                           u"SDIF",
                                           u"TDIF"};
// The position is the selection code, and the two tables number differently: MADI is input code 6
// but output code 5. An entry inserted in the middle would shift every later code sent to the
// card.
constexpr const char16_t* kOutputTexts[] = {u"WAVE",
                                            u"ADAT 1-8 / ADAT 9-16",
                                            u"ADAT 1-8 / ADAT 1-8",
                                            u"SPDIF 1-2 / ADAT 9-16",
                                            u"SPDIF 1-2 / ADAT 1-8",
                                            u"MADI",
                                            u"AES/EBU",
                                            u"AES/EBU 1-8 / Analog 9-12",
                                            u"SDIF",
                                            u"TDIF"};

// Takes a reason the sinks handed back: it replaces the page's.
void TakeReason(LPWSTR reason, std::u16string& into) {
    // A sink that gave no reason leaves an earlier one standing.
    if (reason == nullptr) return;
    into = reason;
    // The string came as task memory and is owned here; it is freed once its text is copied, so
    // the caller must not use the pointer again.
    CoTaskMemFree(reason);
}

// Searches by item data, not by position, because the lists skip unsupported codes. A missing list
// holds nothing.
bool ListHolds(const CComboModel* combo, LONG value) {
    for (int i = 0; combo != nullptr && i < combo->GetCount(); ++i)
        if (static_cast<LONG>(combo->GetItemData(i)) == value) return true;
    return false;
}

}  // namespace

// ---- the board link ----

CBoardPageLink::CBoardPageLink(const kernel::BoardPageArgs& args) {
    // Each step needs the one before it, and a failure ends the setup early: without a manager
    // there are no services, without services or a handler no lease, and without a board answer
    // the number keeps its initial value. The formats page is independent and is taken first.
    if (args.formatsPage != nullptr)
        platform::com::ComPtr<IUnknown>(args.formatsPage).As(&m_formatsPage);
    if (args.manager == nullptr) return;
    if (FAILED(platform::com::ComPtr<IUnknown>(args.manager).As(&m_services))) return;
    if (args.handler == nullptr || FAILED(m_services->LeaseBoardOf(args.handler, &m_lease))) return;
    LONG number = 0;
    if (OnBoard([&](kernel::IBoardPageServices& b) { return b.GetBoardNumber(&number); }) == S_OK)
        m_boardNumber = number;
}

HRESULT CBoardPageLink::OnBoard(
    const std::function<HRESULT(kernel::IBoardPageServices&)>& use) const {
    return m_lease.Use(use);
}

HRESULT CBoardPageLink::BeginApply(bool dirty, Bracket bracket) {
    // Begin and End test the same two pointers, so a page without them opens no bracket and closes
    // none.
    if (!m_formatsPage || !m_services) return E_FAIL;
    return m_editBracket.Begin(*m_services, dirty, bracket);
}

HRESULT CBoardPageLink::EndApply(Bracket bracket) {
    if (!m_formatsPage || !m_services) return E_FAIL;
    return m_editBracket.End(*m_services, bracket);
}

// On success the caller owns the copy and frees it as task memory. A null copy is reported as
// E_OUTOFMEMORY.
HRESULT CategoryText(const char16_t* text, WCHAR** category) {
    if (category == nullptr) return E_INVALIDARG;
    *category = platform::com::TaskString(text);
    return *category != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Appends "/text()" itself, so callers pass the bare element name. Only 0 and 1 are taken; a
// missing element or a number such as 2 leaves the value as it was.
void XmlGetFlag(const platform::xml::Node& element, const char16_t* key, LONG& value) {
    INT number = 0;
    if (SUCCEEDED(XmlGetInt(element, std::u16string(key) + u"/text()", number)) &&
        (number == 0 || number == 1))
        value = number;
}

// Turns the checked radio into an offset from the first: with the pair 1562 and 1563, a checked
// 1563 gives 1. No checked radio gives the caller's fallback.
LONG CheckedOf(const CDialogControls& c, int first, int second, LONG none) {
    const int checked = c.GetCheckedRadioButton(first, second);
    return checked == 0 ? none : checked - first;
}

// The reverse of CheckedOf for a pair; an index other than 0 or 1 leaves the radios untouched.
void CheckOf(CDialogControls& c, int first, int second, LONG index) {
    if (index == 0 || index == 1) c.CheckRadioButton(first, second, first + index);
}

void ExchangeListData(CDialogControls& c, bool save, int id, LONG& value) {
    platform::ui::CDataExchange dx{c, save};
    if (ExchangeComboItemData(dx, id, &value) == S_FALSE) c.Combo(id)->SetCurSel(-1);
}

// ---- the page ----

CTarnDCBasePage::CTarnDCBasePage(const kernel::BoardPageArgs& args,
                                 const platform::ui::DialogTemplate& dialog)
    : CVNPropertyPage(dialog.id, args.parentWindow, dialog.size), m_link(args) {
    Controls().Build(dialog);
}

// Kept apart from the constructor because it calls the virtual ReadFromBoard, which would not
// reach a derived override while the base is being constructed.
void CTarnDCBasePage::OpenPage(const char16_t* titleFormat) {
    SetTitle(platform::FormatW(titleFormat, static_cast<int>(m_link.BoardNumber())));
    if (m_link.FormatsPage() != nullptr && m_link.Services() != nullptr && m_link.HasBoard())
        AskEditPermissions();
    // The heading is added only when the whole page is locked. A reason that concerns just one
    // list is shown without it.
    if (!m_editable && !m_reason.empty())
        m_reason = u"This page is disabled for the following reason:\n" + m_reason;
    SetNoteText(u"");
    // The lists must be filled before the board is read, since ReadFromBoard ends by selecting
    // entries through their item data.
    FillSelectionLists();
    ReadFromBoard();
}

// Asks three questions: the page as a whole, the input list, the output list. Each starts from
// allowed = 1, so a sink that does not object leaves the permission granted. A later reason
// replaces an earlier one.
void CTarnDCBasePage::AskEditPermissions() {
    com::CPropertyPageSinks& sinks = m_link.Services()->PageSinks();
    const ULONG board = m_link.BoardIndex();
    LONG allowed = 1;
    LPWSTR reason = nullptr;
    sinks.FireCanEditWordClock2FS(&allowed, &reason);
    m_editable = allowed != 0;
    // The pointer is cleared as it is handed over; otherwise a next question answered without a
    // reason would free the same string twice.
    TakeReason(std::exchange(reason, nullptr), m_reason);
    allowed = 1;
    // No code is -1, so this asks about changing the input in general; ApplySelections asks again
    // with the chosen code.
    sinks.FireCanChangeDCInputSelection(board, -1, &allowed, &reason);
    m_inputEditable = allowed != 0;
    TakeReason(std::exchange(reason, nullptr), m_reason);
    allowed = 1;
    sinks.FireCanChangeDCOutputSelection(board, -1, &allowed, &reason);
    m_outputEditable = allowed != 0;
    TakeReason(reason, m_reason);
}

// Offers only what the card supports and stores the code as item data. If a card supported inputs
// 0, 2 and 6, MADI would stand at position 2 with data 6.
void CTarnDCBasePage::FillSelectionLists() {
    CDialogControls& c = Controls();
    CComboModel* inputs = c.Combo(kDCInputList);
    CComboModel* outputs = c.Combo(kDCOutputList);
    inputs->ResetContent();
    outputs->ResetContent();
    m_link.OnBoard([&](kernel::IBoardPageServices& board) {
        ITarnDCEx& dc = board.Board();
        for (LONG code = 0; code < static_cast<LONG>(std::size(kInputTexts)); ++code) {
            LONG yes = 0;
            if (dc.IsInputSupported(static_cast<tagTarnDCInputSelection>(code), &yes) == S_OK &&
                yes != 0)
                inputs->AddString(kInputTexts[code], static_cast<DWORD_PTR>(code));
        }
        for (LONG code = 0; code < static_cast<LONG>(std::size(kOutputTexts)); ++code) {
            LONG yes = 0;
            if (dc.IsOutputSupported(static_cast<tagTarnDCOutputSelection>(code), &yes) == S_OK &&
                yes != 0)
                outputs->AddString(kOutputTexts[code], static_cast<DWORD_PTR>(code));
        }
        return S_OK;
    });
    if (!m_inputEditable) c.EnableWindow(kDCInputList, false);
    if (!m_outputEditable) c.EnableWindow(kDCOutputList, false);
}

void CTarnDCBasePage::SetNoteText(std::u16string_view note) {
    // The note starts a line of its own, not the reason's last.
    const bool apart = !m_reason.empty() && !note.empty();
    Controls().SetWindowText(kDCReasonText,
                             m_reason + (apart ? u"\n" : u"") + std::u16string(note));
}

bool CTarnDCBasePage::HasNoChannelGroups() const {
    ULONG answer = 0;
    const HRESULT hr = m_link.OnBoard([&](kernel::IBoardPageServices& board) {
        return board.SendDCCommand(kernel::kDCCommandNoChannelGroups, 0, &answer);
    });
    // A failed call counts as "has channel groups".
    return hr == S_OK && answer != 0;
}

void CTarnDCBasePage::Exchange(bool save) {
    ExchangeListData(Controls(), save, kDCInputList, m_selections.input);
    ExchangeListData(Controls(), save, kDCOutputList, m_selections.output);
}

bool CTarnDCBasePage::IsSelectionApplied() const {
    return m_selections == m_appliedSelections;
}

HRESULT CTarnDCBasePage::ReadFromBoard() {
    return m_link.OnBoard([&](kernel::IBoardPageServices& board) {
        ITarnDCEx& dc = board.Board();
        tagTarnDCInputSelection input{};
        // A getter that fails leaves the former value in place. The copy below then makes the
        // selections count as applied, so they are clean after a read.
        if (SUCCEEDED(dc.GetInputSelection(&input))) m_selections.input = input;
        tagTarnDCOutputSelection output{};
        if (SUCCEEDED(dc.GetOutputSelection(&output))) m_selections.output = output;
        m_appliedSelections = m_selections;
        Exchange(false);
        return S_OK;
    });
}

HRESULT CTarnDCBasePage::ApplyToBoard(bool interactive) {
    if (!m_link.HasBoard()) return E_FAIL;
    // S_FALSE tells that a locked page left the board alone.
    if (!m_editable) return S_FALSE;
    return m_link.OnBoard([&](kernel::IBoardPageServices& board) {
        ApplySelections(board, interactive);
        ApplyCard(board, interactive);
        return S_OK;
    });
}

void CTarnDCBasePage::ApplySelections(kernel::IBoardPageServices& board, bool interactive) {
    ITarnDCEx& dc = board.Board();
    // Restoring skips the sinks and the comparison: both last applied codes are sent, whatever the
    // lists show now.
    if (!interactive) {
        dc.SetInputSelection(static_cast<tagTarnDCInputSelection>(m_appliedSelections.input));
        dc.SetOutputSelection(static_cast<tagTarnDCOutputSelection>(m_appliedSelections.output));
        return;
    }
    com::CPropertyPageSinks* sinks =
        m_link.Services() != nullptr ? &m_link.Services()->PageSinks() : nullptr;
    const ULONG index = m_link.BoardIndex();
    // The sinks hear of a selection only once the card took it; a refused one stays unapplied.
    if (m_inputEditable && m_selections.input != m_appliedSelections.input) {
        LONG allowed = 1;
        if (sinks != nullptr)
            sinks->FireCanChangeDCInputSelection(index, m_selections.input, &allowed, nullptr);
        // Only S_OK counts as taken. If the user goes from input 1 to 6 and a sink or the card
        // refuses, the applied value stays 1, the page stays dirty and the next Apply tries again.
        if (allowed != 0 && dc.SetInputSelection(
                                static_cast<tagTarnDCInputSelection>(m_selections.input)) == S_OK) {
            m_appliedSelections.input = m_selections.input;
            if (sinks != nullptr) sinks->FireDCInputSelectionChanged(index, m_selections.input);
        }
    }
    if (m_outputEditable && m_selections.output != m_appliedSelections.output) {
        LONG allowed = 1;
        if (sinks != nullptr)
            sinks->FireCanChangeDCOutputSelection(index, m_selections.output, &allowed, nullptr);
        if (allowed != 0 && dc.SetOutputSelection(static_cast<tagTarnDCOutputSelection>(
                                m_selections.output)) == S_OK) {
            m_appliedSelections.output = m_selections.output;
            if (sinks != nullptr) sinks->FireDCOutputSelectionChanged(index, m_selections.output);
        }
    }
}

// Takes the controls' state into the values before comparing, so callers need no Exchange of their
// own. S_OK means dirty, S_FALSE clean.
HRESULT CTarnDCBasePage::IsPageDirty() {
    Exchange(true);
    return IsSelectionApplied() && IsCardApplied() ? S_FALSE : S_OK;
}

HRESULT CTarnDCBasePage::Apply() {
    if (IsPageDirty() != S_FALSE) ApplyToBoard(true);
    // Refusals are not reported here; they show only in the page still being dirty.
    return S_OK;
}

// The card gets back the last applied values; the dialog keeps what the user chose.
HRESULT CTarnDCBasePage::Reapply() {
    if (IsPageDirty() != S_FALSE) ApplyToBoard(false);
    return S_OK;
}

HRESULT CTarnDCBasePage::BeginApply() {
    return m_link.BeginApply(IsPageDirty() == S_OK, CBoardPageLink::Bracket::PageEditCounter);
}

HRESULT CTarnDCBasePage::EndApply() {
    return m_link.EndApply(CBoardPageLink::Bracket::PageEditCounter);
}

HRESULT CTarnDCBasePage::GetCategory(WCHAR** category) {
    return CategoryText(u"I/O Interfaces", category);
}

std::u16string CTarnDCBasePage::GetRootNodeName() {
    return GetBaseNodeName() + u"_" +
           platform::FormatW(u"%d", static_cast<int>(m_link.BoardNumber()));
}

// Loaded values reach the page and its controls, not the board. They differ from the applied ones
// until Apply sends them.
HRESULT CTarnDCBasePage::ReadXML(const platform::xml::Node& element) {
    if (!m_editable) return S_FALSE;
    // Only a selection the card offers is taken: another would be refused at every Apply.
    const auto read = [&](const char16_t* key, int list, LONG& value) {
        ULONG number = 0;
        if (SUCCEEDED(XmlGetULong(element, key, number)) &&
            ListHolds(Controls().Combo(list), static_cast<LONG>(number)))
            value = static_cast<LONG>(number);
    };
    read(u"InputSelection/text()", kDCInputList, m_selections.input);
    read(u"OutputSelection/text()", kDCOutputList, m_selections.output);
    ReadCardXML(element);
    Exchange(false);
    return S_OK;
}

// Saves what the controls show, applied or not. The first failing write ends the output and its
// result is returned.
HRESULT CTarnDCBasePage::WriteXML(platform::xml::SaxContentHandler* handler,
                                  platform::xml::SaxAttributes* attributes) {
    Exchange(true);
    HRESULT hr = XmlWriteInt(handler, attributes, u"InputSelection", m_selections.input);
    if (SUCCEEDED(hr))
        hr = XmlWriteInt(handler, attributes, u"OutputSelection", m_selections.output);
    if (SUCCEEDED(hr)) hr = WriteCardXML(handler, attributes);
    return hr;
}

void CTarnDCBasePage::OnCommand(int id, UINT notification) {
    if ((id != kDCInputList && id != kDCOutputList) || notification != CBN_SELCHANGE) return;
    Exchange(true);
    // The formats page hears of a new input at once, before any Apply, so the code it gets is
    // still only a choice. If the board does not give its number that call is skipped, but
    // OnSelectionChanged still runs.
    if (id == kDCInputList && m_link.FormatsPage() != nullptr) {
        LONG number = 0;
        if (m_link.OnBoard([&](kernel::IBoardPageServices& board) {
                return board.GetBoardNumber(&number);
            }) == S_OK)
            m_link.FormatsPage()->OnBoardInputChanged(number, m_selections.input);
    }
    OnSelectionChanged(id);
}

}  // namespace tarn::ui::pages
