#pragma once
// The real-time core routing pages, one per routing mode (PCM at 1, 2, 4 and 8 FS, DXD, DSD).
// On the real-time core each group of a board reaches the bus through fixed routing; what the
// user changes is the names the host shows for the physical channels. A page lists every
// physical input and output of every board (layout in rtx_channel_layout.h), lets the user type
// a bank name and a name per channel, and on Apply writes its mode's fixed tables and the names
// into the manager; the settings documents keep the names in "LivesName" elements.
//
// The manager also runs the six pages without a window at its initialisation, so that the
// routing and names of every mode exist before the control panel is first opened.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "tarn/com/pages/page_services.h"
#include "tarn/com/state/channel_names.h"
#include "tarn/com/state/manager_later_interfaces.h"
#include "tarn/kernel/board_pages.h"
#include "tarn/ui/pages/model/edit_list.h"
#include "tarn/ui/pages/model/page_edit_bracket.h"
#include "tarn/ui/pages/model/property_page.h"
#include "tarn/ui/pages/model/routing_boards.h"
#include "tarn/ui/pages/model/rtx_channel_layout.h"
#include "tarn/ui/pages/model/rtx_routing_ids.h"
#include "vncommon/channel/io_devices_layout.h"

namespace tarn::ui::pages {

const platform::ui::DialogTemplate& RtxRoutingTemplate();

// The page's tables hold a row per board the nodes can have.
inline constexpr int kRtxMaxBoards = static_cast<int>(channel::kMaxDspBoards);

class CTarnRTXPCMRoutingPage;

// The list of one direction: "ID", "Physical Bank", "Physical Name", "User Bank Name",
// "User Name"; only the two user columns are edited, with the text editor.
class CTesselListCtrl final : public CEditListCtrl {
public:
    explicit CTesselListCtrl(int controlId) : CEditListCtrl(controlId) {}

    void SetUp(bool editable, bool input, CTarnRTXPCMRoutingPage* page);
    void DeleteAllRows();
    // The row's user names come from the page's name table of the board.
    void AddRow(int row, ULONG board, bool firstOfBank, ULONG channel,
                std::u16string_view physicalName, std::u16string_view physicalBank);
    bool Editable() const { return m_editable; }
    bool Input() const { return m_input; }

    BOOL CanEditCell(int row, int column) override;
    void EditCell(int row, int column) override;
    void OnEndEditText(int row, int column, const std::u16string& text) override;
    // The "ID" cell of a bank's first row in its board's colour, darker when not editable.
    std::optional<COLORREF> CellBackground(int row, int column) const override;

private:
    bool m_editable = false;
    bool m_input = false;
    CTarnRTXPCMRoutingPage* m_page = nullptr;
};

// What tells the six pages apart.
struct RtxPageVariant {
    const char16_t* title;
    int rateFactor;
    ULONG nameSet;     // the manager's channel-name set the page edits
    ULONG routingSet;  // the manager's routing set its tables go to
    WORD kind;
    const char16_t* element;
    RtxRoutingMode mode;
};

class CTarnRTXPCMRoutingPage : public CVNPropertyPage, public kernel::IRoutingPage {
public:
    using Interfaces = platform::com::InterfaceMap<
        platform::com::InterfaceEntry<IVNPropertyPage>,
        platform::com::InterfaceEntry<IVNPropertyPage, IID_IPropertyPage>,
        platform::com::InterfaceEntry<IVNPersistXML>,
        platform::com::InterfaceEntry<kernel::IRoutingPage, kernel::IID_IRoutingPage>>;

    // The 1FS page.
    explicit CTarnRTXPCMRoutingPage(const kernel::ManagerPageArgs& args);

    // ---- the page ----
    HRESULT IsPageDirty() override;
    HRESULT Apply() override;
    HRESULT GetCategory(WCHAR** category) override;
    HRESULT BeginApply() override;
    HRESULT EndApply() override;
    HRESULT KeepsKeyMessage(tagMSG* message, LONG* keep) override;
    HRESULT ReadXML(const platform::xml::Node& element) override;
    HRESULT WriteXML(platform::xml::SaxContentHandler* handler,
                     platform::xml::SaxAttributes* attributes) override;
    std::u16string GetRootNodeName() override { return m_variant.element; }
    void OnPageShown() override;
    void OnCommand(int id, UINT notification) override;

    // ---- the manager's side (IRoutingPage): the names and tables ----
    HRESULT SetRouting(LONG, const WCHAR*, ULONG, const ULONG*, const ULONG*) override {
        return E_NOTIMPL;
    }
    HRESULT LoadRouting() override { return LoadUserNames(); }
    HRESULT ApplyRouting() override { return StoreRouting(); }

    // ---- the view's side ----
    // The lists' windows: each is handed its list.
    void OnCustomWindow(int id, platform::ui::CMsgTarget* window, ICustomWindowKit& kit) override;
    CEditListCtrl* RoutingList(int id);
    std::vector<RtxLegendBox> BoardLegend();

    // Fetches the board list once and takes the manager's names of the page's set into the
    // page's tables; E_FAIL without a manager.
    virtual HRESULT LoadUserNames();
    // Writes the mode's fixed tables, applies them when the mode is the engine's, and stores
    // the names; E_FAIL without a manager.
    virtual HRESULT StoreRouting();
    virtual std::u16string GetBoardLabel(ULONG board);
    virtual bool IsGroupPresent(ULONG board, bool input, int group);
    // Appends the board's rows, numbering them from `row`.
    virtual void AddBoardRows(ULONG board, int& row, CTesselListCtrl& list, bool input);
    int CountPresentGroups(ULONG board, bool input);
    // Rebuilds both lists.
    void RefreshLists();

    // ---- state, for the tests and the view ----
    const RtxPageVariant& Variant() const { return m_variant; }
    ULONG BoardCount() const { return static_cast<ULONG>(m_boards.size()); }
    int HighestGroup() const { return m_highestGroup; }
    bool NamesChanged() const { return m_namesChanged; }
    CTesselListCtrl& InputList() { return m_inputList; }
    CTesselListCtrl& OutputList() { return m_outputList; }
    com::CChannelNameTable& Names(ULONG board) { return m_names.at(board); }
    // A name edit of the lists.
    void OnNameEdited() { m_namesChanged = true; }
    // The boards' cards as given, in place of the manager's (the pictures and view tests).
    void UseBoards(std::vector<RtxBoardCard> cards);
    RtxBoardLayout Layout(ULONG board, bool input);

protected:
    CTarnRTXPCMRoutingPage(const kernel::ManagerPageArgs& args, const RtxPageVariant& variant);

private:
    void Initialize(const kernel::ManagerPageArgs& args);
    void RememberHardwareSettings();
    void ShowTab(int tab);
    std::optional<RtxLayoutQuery> Query(ULONG board, bool input);
    void WriteTables();
    void StoreNames(ULONG set);

    RtxPageVariant m_variant;
    CPageEditBracket m_editBracket;
    platform::com::ComPtr<com::IManagerPageServices> m_services;
    platform::com::ComPtr<ITarnManager9> m_manager;
    bool m_namesChanged = false;
    CBoardCardPages m_cardPages;
    bool m_boardsFetched = false;
    std::vector<RoutingBoard> m_boards;
    std::vector<RtxBoardCard> m_cards;
    // Per card page: the MADI page's extended flag and formats, the AES/EBU page's mappings,
    // wire speed (twice) and formats, as they were at the last store.
    std::vector<std::array<LONG, 7>> m_snapshot;
    int m_highestGroup = 32;
    CTesselListCtrl m_inputList{kRtxInputList};
    CTesselListCtrl m_outputList{kRtxOutputList};
    std::array<com::CChannelNameTable, kRtxMaxBoards> m_names;
};

class CTarnRTXPCM2FSRoutingPage : public CTarnRTXPCMRoutingPage {
public:
    explicit CTarnRTXPCM2FSRoutingPage(const kernel::ManagerPageArgs& args);
};

class CTarnRTXPCM4FSRoutingPage : public CTarnRTXPCMRoutingPage {
public:
    explicit CTarnRTXPCM4FSRoutingPage(const kernel::ManagerPageArgs& args);
};

class CTarnRTXPCM8FSRoutingPage : public CTarnRTXPCMRoutingPage {
public:
    explicit CTarnRTXPCM8FSRoutingPage(const kernel::ManagerPageArgs& args);
};

class CTarnRTXDXDDSDRoutingPageBase : public CTarnRTXPCMRoutingPage {
protected:
    using CTarnRTXPCMRoutingPage::CTarnRTXPCMRoutingPage;
};

class CTarnRTXDXDRoutingPage : public CTarnRTXDXDDSDRoutingPageBase {
public:
    explicit CTarnRTXDXDRoutingPage(const kernel::ManagerPageArgs& args);
};

class CTarnRTXDSDRoutingPage : public CTarnRTXDXDDSDRoutingPageBase {
public:
    explicit CTarnRTXDSDRoutingPage(const kernel::ManagerPageArgs& args);
};

// The pages for the page factory, holding one reference each, or null.
IPropertyPage* MakeRtxPcmRoutingPage(const kernel::ManagerPageArgs& args);
IPropertyPage* MakeRtxPcm2FSRoutingPage(const kernel::ManagerPageArgs& args);
IPropertyPage* MakeRtxPcm4FSRoutingPage(const kernel::ManagerPageArgs& args);
IPropertyPage* MakeRtxPcm8FSRoutingPage(const kernel::ManagerPageArgs& args);
IPropertyPage* MakeRtxDxdRoutingPage(const kernel::ManagerPageArgs& args);
IPropertyPage* MakeRtxDsdRoutingPage(const kernel::ManagerPageArgs& args);

}  // namespace tarn::ui::pages
