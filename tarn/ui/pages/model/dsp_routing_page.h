#pragma once
// The DSP-card routing pages, one per routing mode (PCM at 1, 2, 4 and 8 FS, DSD, DXD): which
// channel group of which board feeds each slot of the multi-board bus, and which group each slot
// feeds. The user drags groups from two physical trees onto two slot lists; Apply writes the
// tables and the internal-bus count to the manager's routing store, which sends them to the
// boards when the page's mode is the current one. The manager also runs every page once without
// a window at its start, so that a mode that routes nothing gets the automatic routing.
//
// The trees and lists are kept here; their windows in the UI module only draw them and forward
// the mouse and keys (IRoutingControls).

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "tarn/com/pages/page_services.h"
#include "tarn/com/state/routing_tables.h"
#include "tarn/kernel/board_pages.h"
#include "tarn/ui/pages/model/dsp_routing_groups.h"
#include "tarn/ui/pages/model/page_edit_bracket.h"
#include "tarn/ui/pages/model/property_page.h"
#include "tarn/ui/pages/model/routing_boards.h"

namespace tarn::ui::pages {

inline constexpr UINT kDspRoutingTemplateId = 236;
const platform::ui::DialogTemplate& DspRoutingTemplate();

inline constexpr int kRoutingInputList = 1669;
inline constexpr int kRoutingOutputList = 1670;
inline constexpr int kRoutingInputTree = 1671;
inline constexpr int kRoutingOutputTree = 1672;
inline constexpr int kRoutingBusCombo = 1673;
inline constexpr int kRoutingAutoRoute = 1674;
inline constexpr int kRoutingReason = 1675;
inline constexpr int kRoutingFormatLogo = 1676;
inline constexpr int kRoutingBusLabel = 1677;
inline constexpr int kRoutingReset = 1678;
inline constexpr int kRoutingWordmark = 1679;

// The trees' images.
inline constexpr int kImageOpenFolder = 0;
inline constexpr int kImageClosedFolder = 1;
inline constexpr int kImageRouted = 3;
inline constexpr int kImageUnrouted = 5;

// A board's branch of a physical tree: the board item and its groups in tree order.
struct PhysicalGroup {
    std::u16string name;
    ULONG value = 0;  // the table value: group index + 1
    int image = kImageUnrouted;
};
struct PhysicalBoard {
    ULONG board = 0;
    std::u16string label;
    std::vector<PhysicalGroup> groups;
    int image = kImageClosedFolder;
    bool expanded = true;
};

// A row of a slot list: column 0 the group routed to the slot, column 1 its logical channels.
struct SlotRow {
    std::u16string group;
    std::u16string logical;
    LONG board = -1;  // the routed group's board, -1 when none
    bool selected = false;
};

// What a tree's or list's window draws and where it sends the user's input.
class IRoutingControls {
public:
    virtual const std::vector<PhysicalBoard>* Tree(int id) const = 0;
    virtual const std::vector<SlotRow>* Slots(int id) const = 0;
    virtual bool IsControlEnabled(int id) const = 0;
    // The slot list's two column titles.
    virtual std::u16string ColumnTitle(int id, int column) const = 0;

    // A drag from tree `treeId` of the board item (group -1) or of one of its groups.
    virtual void BeginDrag(int treeId, size_t board, int group) = 0;
    // The cursor is over row `row` of list `listId` (0: over no list, or no row); true when a
    // drop there would be taken (the arrow cursor), false for the "no" cursor.
    virtual bool DragOver(int listId, int row) = 0;
    // The button went up: drops where the last DragOver was taken.
    virtual void EndDrag() = 0;
    virtual bool IsDragging() const = 0;

    virtual void OnSlotClicked(int listId, int row, bool extend) = 0;
    virtual void OnSlotDoubleClicked(int listId, int row) = 0;
    virtual void OnSlotDeleteKey(int listId) = 0;
    virtual void OnTreeExpanded(int treeId, size_t board, bool expanded) = 0;
    // The window of control `id` is going; the page no longer tells it anything.
    virtual void OnWindowGone(int id) = 0;

protected:
    ~IRoutingControls() = default;
};

// A window of a tree or a list, as the page tells it of changes. The page attaches itself when
// the view hands it the window (IPageCustomWindows) and detaches when it goes.
class IRoutingControlWindow {
public:
    virtual void Attach(IRoutingControls* page, int id) = 0;
    virtual void Detach() = 0;
    virtual void Redraw() = 0;

protected:
    ~IRoutingControlWindow() = default;
};

class CTarnPCMRoutingPage : public CVNPropertyPage,
                            public kernel::IRoutingPage,
                            public IRoutingControls {
public:
    using Interfaces = platform::com::InterfaceMap<
        platform::com::InterfaceEntry<IVNPropertyPage>,
        platform::com::InterfaceEntry<IVNPropertyPage, IID_IPropertyPage>,
        platform::com::InterfaceEntry<IVNPersistXML>,
        platform::com::InterfaceEntry<kernel::IRoutingPage, kernel::IID_IRoutingPage>>;

    // The PCM 1FS page.
    explicit CTarnPCMRoutingPage(const kernel::ManagerPageArgs& args);
    void FinalRelease();

    // ---- the page ----
    HRESULT IsPageDirty() override;
    HRESULT Apply() override;
    HRESULT BeginApply() override;
    HRESULT EndApply() override;
    HRESULT Validate() override;
    HRESULT GetCategory(WCHAR** category) override;
    HRESULT ReadXML(const platform::xml::Node& element) override;
    HRESULT WriteXML(platform::xml::SaxContentHandler* handler,
                     platform::xml::SaxAttributes* attributes) override;
    void OnPageShown() override;
    void OnCommand(int id, UINT notification) override;
    void OnCustomWindow(int id, platform::ui::CMsgTarget* window, ICustomWindowKit& kit) override;

    // ---- IRoutingPage ----
    // The builder's call: the read-only flag, the reason shown for it, the mode's internal-bus
    // count and its two tables (16 x 16, row-major).
    HRESULT SetRouting(LONG bDisabled, const WCHAR* wcsReason, ULONG uRoutingOffset,
                       const ULONG* puInputTable, const ULONG* puOutputTable) override;
    HRESULT LoadRouting() override { return E_NOTIMPL; }
    // The manager's Apply at its start.
    HRESULT ApplyRouting() override { return Apply(); }

    // ---- the routing page's own operations ----
    virtual HRESULT ApplyToManager();
    // The table check: clears entries that name no group of their board; flag word +1 input
    // gap, +2 output gap, +4 nothing routed (unless every board is SDIF on the 8-slot bus).
    // E_FAIL for a gap or a slot routed twice.
    virtual HRESULT CheckRouting(DWORD* flags);
    virtual bool IsGroupValid(ULONG board, bool input, ULONG value);
    virtual void LabelSlots(bool input);
    virtual void BuildBoardTree(ULONG board, bool input);
    virtual std::u16string GetExtraInfoText() { return {}; }

    // ---- editing, as the view forwards it and the tests drive it ----
    void AutoRoute();
    void Reset();
    // Drops group `group` (or the whole board item, -1) of `board`'s branch onto `slot`;
    // false when the slot does not take it.
    bool Drop(bool input, size_t board, int group, int slot);
    bool CanDrop(bool input, int slot) const;
    void ClearSlot(bool input, int slot);

    // ---- IRoutingControls ----
    const std::vector<PhysicalBoard>* Tree(int id) const override;
    const std::vector<SlotRow>* Slots(int id) const override;
    bool IsControlEnabled(int id) const override;
    std::u16string ColumnTitle(int id, int column) const override;
    void BeginDrag(int treeId, size_t board, int group) override;
    bool DragOver(int listId, int row) override;
    void EndDrag() override;
    bool IsDragging() const override { return m_dragging; }
    void OnSlotClicked(int listId, int row, bool extend) override;
    void OnSlotDoubleClicked(int listId, int row) override;
    void OnSlotDeleteKey(int listId) override;
    void OnTreeExpanded(int treeId, size_t board, bool expanded) override;
    void OnWindowGone(int id) override;

    // ---- state, for the tests ----
    DspRoutingMode Mode() const { return m_mode; }
    int SlotCount() const { return m_slotCount; }
    ULONG BoardCount() const { return static_cast<ULONG>(m_boards.size()); }
    ULONG InternalBusCount() const { return m_internalBusCount; }
    const com::RoutingTable& Table(bool input) const { return input ? m_input : m_output; }
    com::RoutingTable& Table(bool input) { return input ? m_input : m_output; }
    bool IsReadOnly() const { return m_readOnly; }
    // The category's text, as GetCategory gives it.
    std::u16string Category() const;

protected:
    CTarnPCMRoutingPage(const kernel::ManagerPageArgs& args, DspRoutingMode mode,
                        const char16_t* title, BYTE pageKind);

    // The root element of the page in the settings documents.
    std::u16string GetRootNodeName() override;
    // Per-board hooks of the settings documents; nothing on these pages.
    virtual void ReadBoardExtra(ULONG /*board*/, const platform::xml::Node& /*node*/) {}
    virtual void WriteBoardExtra(ULONG /*board*/, platform::xml::SaxContentHandler* /*handler*/,
                                 platform::xml::SaxAttributes* /*attributes*/) {}

private:
    // The card-state record of a board: MADI extended frame mode; AES/EBU DSD mapping of input
    // and output; wire speed twice; I/O audio format of input and output.
    using CardState = std::array<LONG, 7>;

    void InitDialog();
    GroupQuery Query(ULONG board, bool input) const;
    std::optional<CardState> ReadCardState(ULONG board) const;
    void RecordCardState();
    bool CardStateChanged() const;
    void RebuildTrees();
    void RefreshList(bool input);
    void RefreshLists();
    void SelectBusPosition();
    bool IsCurrentMode() const;
    void Redraw(int id);
    std::vector<PhysicalBoard>& TreeOf(bool input) { return input ? m_inputTree : m_outputTree; }
    std::vector<SlotRow>& RowsOf(bool input) { return input ? m_inputRows : m_outputRows; }
    void DropGroup(bool input, ULONG board, ULONG value, int slot);
    void LogRefusal(DWORD flags, bool cardChanged, bool busModeChanged, bool boardSetChanged);

    DspRoutingMode m_mode;
    platform::com::ComPtr<com::IManagerPageServices> m_services;
    platform::com::ComPtr<IUnknown> m_manager;
    std::vector<RoutingBoard> m_boards;
    CBoardCardPages m_cardPages;
    std::vector<IPropertyPage*> m_cardPageList;  // the same pages, not held twice
    std::vector<std::optional<CardState>> m_cardStates;
    int m_slotCount = 16;
    bool m_zorma = false;

    com::RoutingTable m_input{};
    com::RoutingTable m_output{};
    ULONG m_internalBusCount = 0;
    com::RoutingTable m_inputCopy{};
    com::RoutingTable m_outputCopy{};
    ULONG m_internalBusCountCopy = 0;
    bool m_readOnly = false;
    CPageEditBracket m_editBracket;

    std::vector<PhysicalBoard> m_inputTree, m_outputTree;
    std::vector<SlotRow> m_inputRows, m_outputRows;
    std::array<IRoutingControlWindow*, 4> m_windows{};  // by id - kRoutingInputList

    bool m_dragging = false;
    int m_dragTree = 0;
    size_t m_dragBoard = 0;
    int m_dragGroup = -1;
    int m_dragRow = -1;
    int m_dragList = 0;
};

class CTarnPCM2FSRoutingPage : public CTarnPCMRoutingPage {
public:
    explicit CTarnPCM2FSRoutingPage(const kernel::ManagerPageArgs& args);

protected:
    std::u16string GetRootNodeName() override { return u"PCM2FSRoutingPage"; }
};

class CTarnPCM4FSRoutingPage : public CTarnPCMRoutingPage {
public:
    explicit CTarnPCM4FSRoutingPage(const kernel::ManagerPageArgs& args);

protected:
    std::u16string GetRootNodeName() override { return u"PCM4FSRoutingPage"; }
};

class CTarnPCM8FSRoutingPage : public CTarnPCMRoutingPage {
public:
    explicit CTarnPCM8FSRoutingPage(const kernel::ManagerPageArgs& args);

protected:
    std::u16string GetRootNodeName() override { return u"PCM8FSRoutingPage"; }
};

// The DSD and DXD pages: one slot per logical channel, the format's picture.
class CTarnDXDDSDRoutingPageBase : public CTarnPCMRoutingPage {
protected:
    CTarnDXDDSDRoutingPageBase(const kernel::ManagerPageArgs& args, DspRoutingMode mode,
                               const char16_t* title, BYTE pageKind);
};

class CTarnDSDRoutingPage : public CTarnDXDDSDRoutingPageBase {
public:
    explicit CTarnDSDRoutingPage(const kernel::ManagerPageArgs& args);

protected:
    std::u16string GetRootNodeName() override { return u"DSDRoutingPage"; }
};

class CTarnDXDRoutingPage : public CTarnDXDDSDRoutingPageBase {
public:
    explicit CTarnDXDRoutingPage(const kernel::ManagerPageArgs& args);

protected:
    std::u16string GetRootNodeName() override { return u"DXDRoutingPage"; }
};

// The page factory's makers, one per routing mode.
IPropertyPage* MakePcmRoutingPage(const kernel::ManagerPageArgs& args);
IPropertyPage* MakePcm2FSRoutingPage(const kernel::ManagerPageArgs& args);
IPropertyPage* MakePcm4FSRoutingPage(const kernel::ManagerPageArgs& args);
IPropertyPage* MakePcm8FSRoutingPage(const kernel::ManagerPageArgs& args);
IPropertyPage* MakeDsdRoutingPage(const kernel::ManagerPageArgs& args);
IPropertyPage* MakeDxdRoutingPage(const kernel::ManagerPageArgs& args);

}  // namespace tarn::ui::pages
