#pragma once
// CTarnDCBasePage: what every daughter-card page of a board shares. The card's input and output
// selection (lists 1500 and 1684), the page-wide edit permission and the reason text the host's
// sinks give (text 11512), the apply pattern, the edit bracket and the element name made of the
// page's stem and the board number. A card page adds its own values over the hooks below; the
// later card pages (MADI, AES/EBU, DUAL) build on it the same way.
//
// The page reaches its board through the manager's lease, one operation at a time, and holds a
// reference on the formats and sync page for its life.

#include <functional>
#include <string>

#include "platform/com/com_ptr.h"
#include "tarn/com/pages/page_services.h"
#include "tarn/kernel/board_pages.h"
#include "tarn/ui/pages/model/formats_sync_page.h"
#include "tarn/ui/pages/model/page_edit_bracket.h"
#include "tarn/ui/pages/model/property_page.h"

namespace tarn::ui::pages {

// Control ids every card page's template carries.
inline constexpr int kDCInputList = 1500;
inline constexpr int kDCOutputList = 1684;
inline constexpr int kDCReasonText = 11512;

// What a board page keeps of its board and its page set: the manager's services, the lease on
// the board and a reference on the formats and sync page. The master board and debug pages use
// it too.
class CBoardPageLink {
public:
    explicit CBoardPageLink(const kernel::BoardPageArgs& args);

    // Runs `use` on the board; E_FAIL without a lease or once the board is gone.
    HRESULT OnBoard(const std::function<HRESULT(kernel::IBoardPageServices&)>& use) const;
    bool HasBoard() const { return m_lease.IsHeld(); }
    ULONG BoardIndex() const { return m_lease.BoardIndex(); }
    // The number the board reported when the page was made (0 when it could not tell).
    LONG BoardNumber() const { return m_boardNumber; }
    com::IManagerPageServices* Services() const { return m_services.Get(); }
    IFormatsAndSyncPage* FormatsPage() const { return m_formatsPage.Get(); }

    // The edit bracket of a settings-wide apply, opened only for a dirty page: on the manager's
    // page-edit counter, or straight on the sinks' notices. E_FAIL without the formats page or
    // the manager.
    using Bracket = CPageEditBracket::Kind;
    HRESULT BeginApply(bool dirty, Bracket bracket);
    HRESULT EndApply(Bracket bracket);

private:
    platform::com::ComPtr<com::IManagerPageServices> m_services;
    platform::com::ComPtr<IFormatsAndSyncPage> m_formatsPage;
    com::CBoardLease m_lease;
    LONG m_boardNumber = 0;
    CPageEditBracket m_editBracket;
};

class CTarnDCBasePage : public CVNPropertyPage, public kernel::IDaughterCardPage {
public:
    using Interfaces = platform::com::InterfaceMap<
        platform::com::InterfaceEntry<IVNPropertyPage>,
        platform::com::InterfaceEntry<IVNPropertyPage, IID_IPropertyPage>,
        platform::com::InterfaceEntry<IVNPersistXML>,
        platform::com::InterfaceEntry<kernel::IDaughterCardPage, kernel::IID_IDaughterCardPage>>;

    // ---- the page ----
    HRESULT IsPageDirty() override;
    HRESULT Apply() override;
    HRESULT Reapply() override;
    HRESULT BeginApply() override;
    HRESULT EndApply() override;
    HRESULT GetCategory(WCHAR** category) override;
    HRESULT ReadXML(const platform::xml::Node& element) override;
    HRESULT WriteXML(platform::xml::SaxContentHandler* handler,
                     platform::xml::SaxAttributes* attributes) override;
    std::u16string GetRootNodeName() override;
    void OnCommand(int id, UINT notification) override;

    // Whether the card has no per-group channel enables (kDCCommandNoChannelGroups).
    bool HasNoChannelGroups() const;

    // ---- state, for the tests and the routing pages ----
    bool Editable() const { return m_editable; }
    bool InputEditable() const { return m_inputEditable; }
    bool OutputEditable() const { return m_outputEditable; }
    const std::u16string& Reason() const { return m_reason; }
    LONG InputSelection() const { return m_selections.input; }
    LONG OutputSelection() const { return m_selections.output; }
    LONG AppliedInputSelection() const { return m_appliedSelections.input; }
    LONG AppliedOutputSelection() const { return m_appliedSelections.output; }
    const CBoardPageLink& Link() const { return m_link; }

protected:
    CTarnDCBasePage(const kernel::BoardPageArgs& args, const platform::ui::DialogTemplate& dialog);

    // Asks the permissions, fills the two lists and reads the card: the card page's constructor
    // calls it once, then disables and fills its own controls.
    void OpenPage(const char16_t* titleFormat);

    // The stem of the page's element ("Tarn_DC0").
    virtual std::u16string GetBaseNodeName() = 0;
    // True when both selections equal their applied copies.
    bool IsSelectionApplied() const;
    // Whether the card's own values equal their applied copies.
    virtual bool IsCardApplied() = 0;
    // Reads the card into the values and their applied copies; E_FAIL without a board. A card
    // page calls the base first.
    virtual HRESULT ReadFromBoard();
    // Interactive: sends what changed, asking the sinks for the selections only; re-send: sends
    // the applied copies. E_FAIL without a board, S_FALSE on a page that is not editable.
    HRESULT ApplyToBoard(bool interactive);
    // The card's own values, after the selections, the same way.
    virtual void ApplyCard(kernel::IBoardPageServices& board, bool interactive) = 0;
    // The card's own elements, after the selections.
    virtual void ReadCardXML(const platform::xml::Node& element) = 0;
    virtual HRESULT WriteCardXML(platform::xml::SaxContentHandler* handler,
                                 platform::xml::SaxAttributes* attributes) = 0;
    // The data exchange between the values and the controls; a card page adds its own.
    virtual void Exchange(bool save);
    // After the user changed a selection list.
    virtual void OnSelectionChanged(int /*id*/) {}
    // The reason followed by `note` in text 11512.
    void SetNoteText(std::u16string_view note);

    CBoardPageLink m_link;
    bool m_editable = true;

private:
    void AskEditPermissions();
    void FillSelectionLists();
    void ApplySelections(kernel::IBoardPageServices& board, bool interactive);

    bool m_inputEditable = true;
    bool m_outputEditable = true;
    std::u16string m_reason;
    // The card's input and output selection: what the page shows, and what the card was last
    // given or read.
    struct Selections {
        LONG input = -1;
        LONG output = -1;
        bool operator==(const Selections&) const = default;
    };
    Selections m_selections;
    Selections m_appliedSelections;
};

// Interactive: sends `value` when it differs from `applied` and takes it on S_OK; re-send:
// sends `applied`.
template <typename Value, typename Send>
void ApplyValue(bool interactive, const Value& value, Value& applied, Send send) {
    if (!interactive)
        send(applied);
    else if (value != applied && send(value) == S_OK)
        applied = value;
}

// Runs `use` on the board's card interface `Card`; E_NOINTERFACE when the card is not there.
template <typename Card, typename Use>
HRESULT UseCard(kernel::IBoardPageServices& board, Use use) {
    platform::com::ComPtr<Card> card;
    const HRESULT hr =
        platform::com::ComPtr<IUnknown>(static_cast<IUnknown*>(&board.Board())).As(&card);
    return SUCCEEDED(hr) ? use(*card.Get()) : hr;
}

// A board page made for the page factory: holding one reference, or null.
template <typename Page>
IPropertyPage* MakeBoardPage(const kernel::BoardPageArgs& args) {
    platform::com::ComPtr<platform::com::Object<Page>> page;
    if (FAILED(platform::com::MakeObject<Page>(page, args))) return nullptr;
    return static_cast<IVNPropertyPage*>(page.Detach());
}

// GetCategory's answer: `text` in task memory; E_INVALIDARG for a null pointer.
HRESULT CategoryText(const char16_t* text, WCHAR** category);

// Reads a 0/1 element; another number counts as a missing key.
void XmlGetFlag(const platform::xml::Node& element, const char16_t* key, LONG& value);

// The radio of a pair that is checked: 0 for the first, 1 for the second, `none` for neither.
LONG CheckedOf(const CDialogControls& c, int first, int second, LONG none);
// Checks the radio of index 0 or 1; another index checks none anew.
void CheckOf(CDialogControls& c, int first, int second, LONG index);
// A list's selection by item data; a value no entry holds shows no selection, so that reading
// the list back keeps it.
void ExchangeListData(CDialogControls& c, bool save, int id, LONG& value);

}  // namespace tarn::ui::pages
