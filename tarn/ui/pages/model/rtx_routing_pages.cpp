/*
 * Holds the routing page of one rate or mode: it shows each board's channels in an input and an
 * output list, lets the user name them, and stores tables and names with the manager. An
 * RtxPageVariant sets the mode, rate factor, routing set and name set, so one implementation
 * serves every page. Boards are read once, but layouts are computed afresh from the card pages'
 * dialog values whenever rows, counts or tables are needed. Edits and ReadXML collect in m_names
 * until Apply finds the page dirty; StoreRouting then writes everything and renews the snapshot
 * that IsPageDirty compares with.
 */
#include "tarn/ui/pages/model/rtx_routing_pages.h"

#include <algorithm>

#include "platform/core/format.h"
#include "platform/eventlog/message_box.h"
#include "platform/ui/messages.h"
#include "tarn/routing/board_colors.h"
#include "tarn/ui/pages/model/dc_base_page.h"
#include "tarn/ui/pages/model/page_kinds.h"
#include "tarn/ui/pages/model/page_xml.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::ui::pages {
namespace {

using platform::com::ComPtr;

// A variant's routing set and name set are numbered separately. They agree for the four PCM pages
// but cross over between DXD and DSD, 4 and 5 against 5 and 4, so neither may be used for the
// other.
constexpr RtxPageVariant kPcm1FS{
    u"PCM 44.1, 48kHz", 1, 0, 0, kKindRtxPcmRouting, u"Tarn_TesselPCMRoutingPage",
    RtxRoutingMode::Pcm};
constexpr RtxPageVariant kPcm2FS{
    u"PCM 88.2,96kHz",  2, 1, 1, kKindRtxPcm2FSRouting, u"Tarn_TesselPCM2FSRoutingPage",
    RtxRoutingMode::Pcm};
constexpr RtxPageVariant kPcm4FS{
    u"PCM 176.4,192kHz", 4, 2, 2, kKindRtxPcm4FSRouting, u"Tarn_TesselPCM4FSRoutingPage",
    RtxRoutingMode::Pcm};
constexpr RtxPageVariant kPcm8FS{
    u"PCM 352.8,384kHz", 8, 3, 3, kKindRtxPcm8FSRouting, u"Tarn_TesselPCM8FSRoutingPage",
    RtxRoutingMode::Pcm};
constexpr RtxPageVariant kDxd{
    u"DXD project", 8, 4, 5, kKindRtxDxdRouting, u"Tarn_TesselDXDRoutingPage", RtxRoutingMode::Dxd};
constexpr RtxPageVariant kDsd{
    u"DSD project", 8, 5, 4, kKindRtxDsdRouting, u"Tarn_TesselDSDRoutingPage", RtxRoutingMode::Dsd};

// The manager looks DSD128 and DSD256 names up in sets of their own: the DSD page fills them
// alike.
constexpr ULONG kDsd128NameSet = 6;
constexpr ULONG kDsd256NameSet = 7;
constexpr int kColumns = 16;
// Item data of a row: board, channel index, first-of-bank flag.
constexpr DWORD_PTR kFirstOfBank = DWORD_PTR{1} << 16;

constexpr const char16_t* kNotes =
    u"(*) To be able to change names, you must close all projects.\n"
    u"(*) The routing is automatically done and cannot be modified.\n";

std::u16string Decimal(LONG value) {
    return platform::FormatW(u"%d", static_cast<int>(value));
}

template <typename Page>
IPropertyPage* Make(const kernel::ManagerPageArgs& args) {
    ComPtr<platform::com::Object<Page>> page;
    if (FAILED(platform::com::MakeObject<Page>(page, args))) return nullptr;
    // Detach hands the local reference over, so the caller owns the page and must release it; the
    // answer is null when the object could not be made.
    return static_cast<IVNPropertyPage*>(page.Detach());
}

}  // namespace

// ---- the list ----

void CTesselListCtrl::SetUp(bool editable, bool input, CTarnRTXPCMRoutingPage* page) {
    m_editable = editable;
    m_input = input;
    m_page = page;
    while (GetColumnCount() > 0) DeleteColumn(0);
    // The physical columns hold "Rear0 - AES/EBU" and "Sony (XLR 1-4)" in this system's font.
    InsertColumn(0, u"ID", LVCFMT_CENTER, 50);
    InsertColumn(1, u"Physical Bank", LVCFMT_LEFT, 95);
    InsertColumn(2, u"Physical Name", LVCFMT_LEFT, 95);
    InsertColumn(3, u"User Bank Name", LVCFMT_LEFT, 150);
    InsertColumn(4, u"User Name", LVCFMT_LEFT, 280);
    CreateHeader();
    // A report of single selection whose rows stay in place.
    SetMultiRowEditing(false);
    EnableDrag(false);
}

void CTesselListCtrl::DeleteAllRows() {
    DeleteAllItems();
}

void CTesselListCtrl::AddRow(int row, ULONG board, bool firstOfBank, ULONG channel,
                             std::u16string_view physicalName, std::u16string_view physicalBank) {
    row = InsertItem(row, u"");
    SetItemText(row, 0, Decimal(row + 1));
    SetItemText(row, 2, physicalName);
    SetItemText(row, 1, physicalBank);
    // Board in bits 0 to 7, channel in bits 8 to 15, the first-of-bank flag in bit 16: board 2,
    // channel 5, first of its bank is 0x10502. CellBackground and OnEndEditText unpack it, so all
    // three must change together.
    SetItemData(row, (board & 0xFF) | (channel & 0xFF) << 8 | (firstOfBank ? kFirstOfBank : 0));
    if (m_page == nullptr || board >= kRtxMaxBoards) return;
    com::CLiveName name;
    const com::CChannelNameTable& table = m_page->Names(board);
    m_input ? table.GetInputName(channel, &name) : table.GetOutputName(channel, &name);
    SetItemText(row, 3, name.bank);
    SetItemText(row, 4, name.name);
}

BOOL CTesselListCtrl::CanEditCell(int row, int column) {
    return m_editable && row >= 0 && (column == 3 || column == 4);
}

void CTesselListCtrl::EditCell(int row, int column) {
    if (!CanEditCell(row, column)) return;
    EditText(GetItemText(row, column), row, column, 0);
}

void CTesselListCtrl::OnEndEditText(int row, int column, const std::u16string& text) {
    if (row < 0 || row >= GetItemCount() || (column != 3 && column != 4)) return;
    // The host joins bank and name with a bar.
    std::u16string kept = text;
    // A typed "Left|Main" becomes "Left_Main"; the cleaned text goes to the cell as well as the
    // table, so that the two agree.
    std::replace(kept.begin(), kept.end(), u'|', u'_');
    SetItemText(row, column, kept);
    if (m_page == nullptr) return;
    m_page->OnNameEdited();
    const DWORD_PTR data = GetItemData(row);
    const ULONG board = data & 0xFF;
    const ULONG channel = (data >> 8) & 0xFF;
    if (board >= kRtxMaxBoards) return;
    com::CChannelNameTable& table = m_page->Names(board);
    com::CLiveName name;
    // Reads the stored name first and replaces one half, so editing the bank keeps the name and
    // the other way round. The id must be the board, since LoadUserNames sorts names to boards by
    // it.
    m_input ? table.GetInputName(channel, &name) : table.GetOutputName(channel, &name);
    name.id = static_cast<LONG>(board);
    (column == 3 ? name.bank : name.name) = kept;
    m_input ? table.SetInputName(channel, name) : table.SetOutputName(channel, name);
}

std::optional<COLORREF> CTesselListCtrl::CellBackground(int row, int column) const {
    if (column != 0) return std::nullopt;
    const DWORD_PTR data = GetItemData(row);
    // -1 has every bit set and would pass for a first-of-bank row of board 255, so it is turned
    // away before the flag is looked at.
    if (data == static_cast<DWORD_PTR>(-1) || (data & kFirstOfBank) == 0) return std::nullopt;
    const COLORREF color = routing::BoardColors[(data & 0xFF) % routing::BoardColors.size()];
    return m_editable ? color : routing::DarkenColor(color, 2);
}

// ---- the page ----

CTarnRTXPCMRoutingPage::CTarnRTXPCMRoutingPage(const kernel::ManagerPageArgs& args)
    : CTarnRTXPCMRoutingPage(args, kPcm1FS) {}

// The order matters: the controls are built before their texts are set, and Initialize fetches the
// manager's interfaces before LoadUserNames uses them. Without a manager that answers them
// LoadUserNames stops early and the page comes up with no boards.
CTarnRTXPCMRoutingPage::CTarnRTXPCMRoutingPage(const kernel::ManagerPageArgs& args,
                                               const RtxPageVariant& variant)
    : CVNPropertyPage(kRtxRoutingTemplateId, args.parentWindow, RtxRoutingTemplate().size),
      m_variant(variant) {
    SetPageId(PageKindId(variant.kind));
    SetTitle(variant.title);
    Controls().Build(RtxRoutingTemplate());
    Initialize(args);
    m_inputList.SetUp(true, true, this);
    m_outputList.SetUp(true, false, this);
    Controls().EnableWindow(kRtxClearNames, false);
    Controls().SetWindowText(kRtxNotes, kNotes);
    ShowTab(0);
    LoadUserNames();
    m_namesChanged = false;
}

void CTarnRTXPCMRoutingPage::Initialize(const kernel::ManagerPageArgs& args) {
    if (args.manager != nullptr) {
        ComPtr<IUnknown>(args.manager).As(&m_services);
        ComPtr<IUnknown>(args.manager).As(&m_manager);
    }
    if (args.boardCardPages != nullptr) {
        m_cardPages = CBoardCardPages(args.boardCardPages, args.boardCount);
        m_snapshot.assign(m_cardPages.Count(), {});
        RememberHardwareSettings();
    }
    ULONG boards = 0;
    if (m_manager && FAILED(m_manager->GetNumberOfBoard(&boards))) boards = 0;
    // At least 32 groups, more from the fifth board on: 2 boards give max(16, 32) = 32, 6 give 48,
    // and the cap of 16 boards ends it at 128. It stays 32 when the count cannot be had.
    m_highestGroup = std::max(8 * static_cast<int>(std::min<ULONG>(boards, kRtxMaxBoards)), 32);
    m_boards.clear();
    m_cards.clear();
    // Drops what was fetched, so that the next LoadUserNames asks the manager for its boards
    // again.
    m_boardsFetched = false;
}

// One slot per value: 0 the MADI extended flag, 1 and 2 the AES/EBU input and output DSD mappings,
// 3 and 4 both the wire speed, 5 and 6 the input and output formats of either card. IsPageDirty
// reads the same slots. The slots of a board with neither page keep their zeros.
void CTarnRTXPCMRoutingPage::RememberHardwareSettings() {
    for (ULONG j = 0; j < m_cardPages.Count() && j < m_snapshot.size(); ++j) {
        std::array<LONG, 7>& s = m_snapshot[j];
        if (const auto madi = m_cardPages.Madi(j)) {
            s[0] = madi->extended ? 1 : 0;
            s[5] = madi->inputFormat;
            s[6] = madi->outputFormat;
        } else if (const auto aes = m_cardPages.Aes(j)) {
            s[1] = aes->dsdInputMapping;
            s[2] = aes->dsdOutputMapping;
            s[3] = s[4] = aes->hsrMode;
            s[5] = aes->inputFormat;
            s[6] = aes->outputFormat;
        }
    }
}

// S_OK when StoreRouting would have something new to write, S_FALSE otherwise. Only settings that
// can alter this page's layout count, and they are read from the card pages' controls on each
// call, so a change there makes this page dirty before it is applied.
HRESULT CTarnRTXPCMRoutingPage::IsPageDirty() {
    const bool highRate = m_variant.mode != RtxRoutingMode::Pcm;
    for (ULONG j = 0; j < m_cardPages.Count() && j < m_snapshot.size(); ++j)
        if (const auto madi = m_cardPages.Madi(j);
            madi && (madi->extended ? 1 : 0) != m_snapshot[j][0])
            return S_OK;
    if (m_namesChanged) return S_OK;
    for (ULONG j = 0; j < m_cardPages.Count() && j < m_snapshot.size(); ++j) {
        const std::array<LONG, 7>& s = m_snapshot[j];
        // At factor 1 PcmAes gives the same layout at every wire speed, so the speed is left out
        // there.
        if (const auto aes = m_cardPages.Aes(j)) {
            // The DXD and DSD channels of a wire that does not carry DSD follow the speed too.
            if (m_variant.rateFactor > 1 && (aes->hsrMode != s[3] || aes->hsrMode != s[4]))
                return S_OK;
            // The DSD mapping and the wire format enter the layout only in the DXD and DSD modes,
            // so PCM pages ignore them.
            if (highRate && (aes->dsdInputMapping != s[1] || aes->dsdOutputMapping != s[2] ||
                             aes->inputFormat != s[5] || aes->outputFormat != s[6]))
                return S_OK;
        } else if (const auto madi = m_cardPages.Madi(j)) {
            if (highRate && (madi->inputFormat != s[5] || madi->outputFormat != s[6])) return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT CTarnRTXPCMRoutingPage::Apply() {
    if (IsPageDirty() != S_FALSE) StoreRouting();
    return S_OK;
}

HRESULT CTarnRTXPCMRoutingPage::GetCategory(WCHAR** category) {
    return CategoryText(u"Routing", category);
}

HRESULT CTarnRTXPCMRoutingPage::BeginApply() {
    if (!m_services) return E_FAIL;
    // The dirty state is asked now because StoreRouting resets it during Apply; EndApply could no
    // longer learn it.
    return m_editBracket.Begin(*m_services, IsPageDirty() == S_OK);
}

HRESULT CTarnRTXPCMRoutingPage::EndApply() {
    if (!m_services) return E_FAIL;
    return m_editBracket.End(*m_services);
}

HRESULT CTarnRTXPCMRoutingPage::KeepsKeyMessage(tagMSG* message, LONG* keep) {
    if (keep == nullptr) return E_INVALIDARG;
    *keep = FALSE;
    if (message == nullptr) return S_OK;
    if (message->message != platform::ui::WM_KEYDOWN && message->message != platform::ui::WM_KEYUP)
        return S_OK;
    // The scan code with its extended bit: Enter, or Enter of the keypad.
    const auto scan = static_cast<ULONG>((message->lParam >> 16) & 0x1FF);
    // Bit 24 of lParam, the extended flag, lands on bit 8 here: a keypad Enter with lParam
    // 0x011C0001 gives 0x11C, the main one 0x1C.
    if (scan == 0x1C || scan == 0x11C) *keep = TRUE;
    return S_OK;
}

void CTarnRTXPCMRoutingPage::OnPageShown() {
    // The card pages may have been changed while this page was hidden, which can rename, add or
    // drop rows, so the lists are rebuilt each time.
    RefreshLists();
}

void CTarnRTXPCMRoutingPage::OnCommand(int id, UINT notification) {
    if (id == kRtxTabs && notification == kTabSelectionChanged)
        ShowTab(Controls().GetWindowText(kRtxTabs) == u"1" ? 1 : 0);
}

// The tab control's text is the record of the selected tab: OnCommand reads it back, and here it
// is set along with the two lists so that exactly one of them shows. Any tab other than 1 counts
// as 0.
void CTarnRTXPCMRoutingPage::ShowTab(int tab) {
    CDialogControls& c = Controls();
    c.SetWindowText(kRtxTabs, tab == 1 ? u"1" : u"0");
    c.ShowWindow(kRtxInputList, tab != 1);
    c.ShowWindow(kRtxOutputList, tab == 1);
}

CEditListCtrl* CTarnRTXPCMRoutingPage::RoutingList(int id) {
    if (id == kRtxInputList) return &m_inputList;
    if (id == kRtxOutputList) return &m_outputList;
    return nullptr;
}

std::vector<RtxLegendBox> CTarnRTXPCMRoutingPage::BoardLegend() {
    std::vector<RtxLegendBox> legend;
    for (ULONG i = 0; i < BoardCount(); ++i)
        legend.push_back({routing::BoardColors[i], GetBoardLabel(i)});
    return legend;
}

void CTarnRTXPCMRoutingPage::OnCustomWindow(int id, platform::ui::CMsgTarget* window,
                                            ICustomWindowKit&) {
    // The window receives a bare pointer to a list that is a member of this page, so it must not
    // draw from it after the page is gone. Ids other than the two lists are passed over.
    if (CEditListCtrl* list = RoutingList(id); list != nullptr && window != nullptr)
        window->WindowProc(kRtxAttachList, 0, reinterpret_cast<LPARAM>(list));
}

// ---- the boards and their layout ----

HRESULT CTarnRTXPCMRoutingPage::LoadUserNames() {
    if (!m_services || !m_manager) return E_FAIL;
    // The boards and cards are read once and kept, while the names are read anew on each call.
    if (!m_boardsFetched) {
        m_boards = ListBoardDCs(m_manager.Get());
        // The tables and the name tables hold 16 boards.
        if (m_boards.size() > kRtxMaxBoards) m_boards.resize(kRtxMaxBoards);
        m_cards.clear();
        for (const RoutingBoard& board : m_boards) m_cards.push_back(ReadRtxBoardCard(board));
        m_boardsFetched = true;
        Controls().SetWindowText(kRtxBoardLegend, RtxLegendText(BoardLegend()));
    }
    for (com::CChannelNameTable& table : m_names) table.Clear();
    if (m_variant.nameSet >= com::kChannelNameSetCount) return S_OK;
    ULONG inputs = 0, outputs = 0;
    if (FAILED(m_services->GetNameSetSize(m_variant.nameSet, &inputs, &outputs))) return S_OK;
    for (const bool input : {true, false}) {
        const ULONG count = input ? inputs : outputs;
        for (ULONG n = 0; n < count; ++n) {
            com::CLiveName name;
            if (FAILED(m_services->GetLiveName(m_variant.nameSet, input, n, &name))) continue;
            if (name.id < 0 || name.id >= kRtxMaxBoards) continue;
            com::CChannelNameTable& table = m_names[name.id];
            // The set is one flat run over all boards, and writing at the table's current count
            // appends: ids 0, 0, 1 become channels 0 and 1 of board 0 and channel 0 of board 1.
            // StoreNames writes in that same board and channel order, which is what lets the
            // channel indices come back.
            input ? table.SetInputName(table.InputCount(), name)
                  : table.SetOutputName(table.OutputCount(), name);
        }
    }
    return S_OK;
}

// Sets the boards from given cards instead of the manager. The RoutingBoards are default ones with
// index, type and serial filled in, which is enough since m_cards already holds what the layouts
// need; m_boardsFetched keeps LoadUserNames from replacing them.
void CTarnRTXPCMRoutingPage::UseBoards(std::vector<RtxBoardCard> cards) {
    if (cards.size() > kRtxMaxBoards) cards.resize(kRtxMaxBoards);
    m_boards.assign(cards.size(), RoutingBoard{});
    for (size_t i = 0; i < cards.size(); ++i) {
        m_boards[i].index = static_cast<ULONG>(i);
        m_boards[i].type = cards[i].type;
        m_boards[i].serial = cards[i].serial;
    }
    m_cards = std::move(cards);
    m_boardsFetched = true;
    Controls().SetWindowText(kRtxBoardLegend, RtxLegendText(BoardLegend()));
}

std::optional<RtxLayoutQuery> CTarnRTXPCMRoutingPage::Query(ULONG board, bool input) {
    if (board >= m_cards.size()) return std::nullopt;
    RtxLayoutQuery q;
    q.mode = m_variant.mode;
    q.rateFactor = m_variant.rateFactor;
    LONG eightSlots = 0;
    if (m_services && SUCCEEDED(m_services->GetBusMode(&eightSlots)))
        q.eightSlots = eightSlots != 0;
    q.input = input;
    q.madi = m_cardPages.Madi(board);
    q.aes = m_cardPages.Aes(board);
    return q;
}

RtxBoardLayout CTarnRTXPCMRoutingPage::Layout(ULONG board, bool input) {
    const auto q = Query(board, input);
    return q ? LayoutRtxBoard(m_cards[board], *q) : RtxBoardLayout{};
}

std::u16string CTarnRTXPCMRoutingPage::GetBoardLabel(ULONG board) {
    return board < m_cards.size() ? RtxBoardLabel(m_cards[board]) : std::u16string();
}

bool CTarnRTXPCMRoutingPage::IsGroupPresent(ULONG board, bool input, int group) {
    return Layout(board, input).HasGroup(group);
}

int CTarnRTXPCMRoutingPage::CountPresentGroups(ULONG board, bool input) {
    if (board >= BoardCount()) return 0;
    const RtxBoardLayout layout = Layout(board, input);
    return static_cast<int>(std::count_if(layout.groups.begin(), layout.groups.end(),
                                          [&](int g) { return g >= 1 && g <= m_highestGroup; }));
}

// row runs on across boards, while the channel index starts at 0 for each: if board 0 has 16 rows,
// board 1 begins at row 16, shown as ID 17, with channel 0. The index is both the row's place in
// the layout and the key into the board's name table, so names follow the position, not the
// connector.
void CTarnRTXPCMRoutingPage::AddBoardRows(ULONG board, int& row, CTesselListCtrl& list,
                                          bool input) {
    const RtxBoardLayout layout = Layout(board, input);
    for (size_t i = 0; i < layout.rows.size(); ++i) {
        const RtxChannelRow& r = layout.rows[i];
        list.AddRow(row++, board, r.firstOfBank, static_cast<ULONG>(i), r.label, r.bank);
    }
}

void CTarnRTXPCMRoutingPage::RefreshLists() {
    m_inputList.DeleteAllRows();
    m_outputList.DeleteAllRows();
    int inputRow = 0, outputRow = 0;
    for (ULONG board = 0; board < BoardCount(); ++board) {
        AddBoardRows(board, inputRow, m_inputList, true);
        AddBoardRows(board, outputRow, m_outputList, false);
    }
}

// ---- the store ----

void CTarnRTXPCMRoutingPage::WriteTables() {
    const ULONG set = m_variant.routingSet;
    for (ULONG b = 0; b < BoardCount(); ++b) {
        for (const bool input : {true, false}) {
            const RtxBoardLayout layout = Layout(b, input);
            // All 16 entries are written each time, with 0 for the unused, so nothing of an
            // earlier layout stays behind. An ADAT card gives 1, 2 and then fourteen zeros.
            if (m_variant.mode == RtxRoutingMode::Pcm) {
                // Group n of a board always feeds bus slot n.
                for (int c = 0; c < kColumns; ++c)
                    m_services->SetRoutingEntry(set, input, b, c,
                                                layout.HasGroup(c + 1) ? c + 1 : 0);
                continue;
            }
            // The present groups take the board's first slots in order.
            std::array<ULONG, kColumns> row{};
            // A first-generation SRC card under Sony mapping has groups 4 to 8, which land in
            // slots 0 to 4 as 4, 5, 6, 7, 8; the other eleven stay 0.
            size_t column = 0;
            for (int g : layout.groups)
                if (g <= m_highestGroup && column < row.size()) row[column++] = g;
            for (int c = 0; c < kColumns; ++c)
                m_services->SetRoutingEntry(set, input, b, c, row[c]);
        }
    }
}

void CTarnRTXPCMRoutingPage::StoreNames(ULONG set) {
    m_services->ClearNameSet(set);
    for (const bool input : {true, false}) {
        ULONG position = 0;
        for (ULONG b = 0; b < kRtxMaxBoards; ++b) {
            // Channels are groups times 8 slots over the slots a channel takes: 2 ADAT groups at
            // factor 4 are 2 * 8 / 4 = 4. Boards past BoardCount count 0 groups and so write
            // nothing, and position runs on from board to board.
            const int channels = CountPresentGroups(b, input) * 8 / m_variant.rateFactor;
            for (int i = 0; i < channels; ++i) {
                com::CLiveName name;
                const com::CChannelNameTable& table = m_names[b];
                input ? table.GetInputName(i, &name) : table.GetOutputName(i, &name);
                name.id = static_cast<LONG>(b);
                m_services->SetLiveName(set, input, position++, name);
            }
        }
    }
}

HRESULT CTarnRTXPCMRoutingPage::StoreRouting() {
    if (!m_services || !m_manager) return E_FAIL;
    if (!m_boardsFetched) LoadUserNames();
    // Writes the tables first, then asks for their use, then stores the names, and renews the
    // snapshot last, once everything it stands for has been sent.
    WriteTables();
    tagTarnAudioMode mode = TarnAM_PCM;
    tagTarnSamplingRate rate = TarnSR_48000;
    // ApplyRouting is called only when the manager is now running in this page's own format;
    // otherwise the tables are just stored.
    if (SUCCEEDED(m_manager->GetAudioMode(&mode)) && SUCCEEDED(m_manager->GetSamplingRate(&rate)) &&
        RoutingFormatIndex(rate, mode) == static_cast<LONG>(m_variant.routingSet))
        m_services->ApplyRouting();  // a refusal keeps the tables for the next application
    if (m_variant.nameSet < com::kChannelNameSetCount) {
        StoreNames(m_variant.nameSet);
        if (m_variant.mode == RtxRoutingMode::Dsd) {
            StoreNames(kDsd128NameSet);
            StoreNames(kDsd256NameSet);
        }
    }
    RememberHardwareSettings();
    // Stored: a later Apply has nothing to send, and must not silence the boards again.
    m_namesChanged = false;
    return S_OK;
}

// ---- the settings documents ----

HRESULT CTarnRTXPCMRoutingPage::ReadXML(const platform::xml::Node& element) {
    // Read aside: the page's names stay as they are unless the whole element reads.
    std::array<com::CChannelNameTable, kRtxMaxBoards> read;
    std::vector<platform::xml::Node> lives;
    if (FAILED(element.SelectNodes(u"LivesName", lives))) return E_FAIL;
    for (const platform::xml::Node& live : lives) {
        std::vector<platform::xml::Node> boards;
        if (FAILED(live.SelectNodes(u"Board", boards))) return E_FAIL;
        for (const platform::xml::Node& boardNode : boards) {
            LONG board = 0;
            if (FAILED(XmlGetLong(boardNode, u"@ID", board))) return E_FAIL;
            if (board < 0 || board >= kRtxMaxBoards) continue;
            for (const bool input : {true, false}) {
                const platform::xml::Node side =
                    boardNode.SelectSingleNode(input ? u"Inputs" : u"Outputs");
                if (!side) continue;
                std::vector<platform::xml::Node> names;
                if (FAILED(side.SelectNodes(u"Live", names))) return E_FAIL;
                for (const platform::xml::Node& item : names) {
                    LONG position = 0;
                    if (FAILED(XmlGetLong(item, u"@ID", position))) return E_FAIL;
                    // A channel index fits in a row's 8 bits.
                    if (position < 0 || position > 255) continue;
                    com::CLiveName name;
                    name.id = board;
                    XmlGetNodeValue(item, u"UserBankName/text()", name.bank);
                    XmlGetNodeValue(item, u"UserName/text()", name.name);
                    com::CChannelNameTable& table = read[board];
                    input ? table.SetInputName(position, name)
                          : table.SetOutputName(position, name);
                }
            }
        }
    }
    // Replaces every board's names, so a channel the element does not mention loses the name it
    // had. The change flag makes the next Apply store the names, as if the user had typed them.
    m_names = std::move(read);
    m_namesChanged = true;
    RefreshLists();
    return S_OK;
}

// Writes a LivesName element with one Board per board, holding its DCType and its Inputs and
// Outputs as Live entries with the ids ReadXML looks up. hr carries the first handler failure and
// skips every later write, so elements opened by then stay open.
HRESULT CTarnRTXPCMRoutingPage::WriteXML(platform::xml::SaxContentHandler* handler,
                                         platform::xml::SaxAttributes* attributes) {
    if (handler == nullptr) return E_POINTER;
    platform::xml::SaxAttributes own;
    // One attribute set, the caller's or a local one, serves every element, so it is cleared
    // before each use and once more at the end.
    platform::xml::SaxAttributes& a = attributes != nullptr ? *attributes : own;
    HRESULT hr = handler->StartElement(u"LivesName", nullptr);
    for (ULONG b = 0; SUCCEEDED(hr) && b < BoardCount() && b < kRtxMaxBoards; ++b) {
        a.Clear();
        const std::u16string id = Decimal(static_cast<LONG>(b));
        if (const HRESULT added = a.Add(u"ID", id); FAILED(added))
            platform::ShowMessageBox(
                SiteParent(),
                platform::FormatW(u"error 0x%x, iCount = %d, %s\n", static_cast<unsigned>(added),
                                  static_cast<int>(a.Count()), id.c_str()),
                u"routing Page", platform::MB_OK);
        hr = handler->StartElement(u"Board", &a);
        if (SUCCEEDED(hr)) hr = XmlWriteInt(handler, nullptr, u"DCType", m_boards[b].type);
        for (const bool input : {true, false}) {
            const char16_t* side = input ? u"Inputs" : u"Outputs";
            if (SUCCEEDED(hr)) hr = handler->StartElement(side, nullptr);
            const com::CChannelNameTable& table = m_names[b];
            const ULONG count = input ? table.InputCount() : table.OutputCount();
            for (ULONG k = 0; SUCCEEDED(hr) && k < count; ++k) {
                com::CLiveName name;
                input ? table.GetInputName(k, &name) : table.GetOutputName(k, &name);
                a.Clear();
                a.Add(u"ID", Decimal(static_cast<LONG>(k)));
                hr = handler->StartElement(u"Live", &a);
                if (SUCCEEDED(hr))
                    hr = XmlWriteString(handler, nullptr, u"UserBankName", name.bank);
                if (SUCCEEDED(hr)) hr = XmlWriteString(handler, nullptr, u"UserName", name.name);
                if (SUCCEEDED(hr)) hr = handler->EndElement(u"Live");
            }
            if (SUCCEEDED(hr)) hr = handler->EndElement(side);
        }
        if (SUCCEEDED(hr)) hr = handler->EndElement(u"Board");
    }
    a.Clear();
    if (SUCCEEDED(hr)) hr = handler->EndElement(u"LivesName");
    return hr;
}

// ---- the other modes ----

CTarnRTXPCM2FSRoutingPage::CTarnRTXPCM2FSRoutingPage(const kernel::ManagerPageArgs& args)
    : CTarnRTXPCMRoutingPage(args, kPcm2FS) {}
CTarnRTXPCM4FSRoutingPage::CTarnRTXPCM4FSRoutingPage(const kernel::ManagerPageArgs& args)
    : CTarnRTXPCMRoutingPage(args, kPcm4FS) {}
CTarnRTXPCM8FSRoutingPage::CTarnRTXPCM8FSRoutingPage(const kernel::ManagerPageArgs& args)
    : CTarnRTXPCMRoutingPage(args, kPcm8FS) {}
CTarnRTXDXDRoutingPage::CTarnRTXDXDRoutingPage(const kernel::ManagerPageArgs& args)
    : CTarnRTXDXDDSDRoutingPageBase(args, kDxd) {}
CTarnRTXDSDRoutingPage::CTarnRTXDSDRoutingPage(const kernel::ManagerPageArgs& args)
    : CTarnRTXDXDDSDRoutingPageBase(args, kDsd) {}

// Each maker fixes the page class, and with it the variant; the manager's arguments pass through
// unchanged.
IPropertyPage* MakeRtxPcmRoutingPage(const kernel::ManagerPageArgs& args) {
    return Make<CTarnRTXPCMRoutingPage>(args);
}
IPropertyPage* MakeRtxPcm2FSRoutingPage(const kernel::ManagerPageArgs& args) {
    return Make<CTarnRTXPCM2FSRoutingPage>(args);
}
IPropertyPage* MakeRtxPcm4FSRoutingPage(const kernel::ManagerPageArgs& args) {
    return Make<CTarnRTXPCM4FSRoutingPage>(args);
}
IPropertyPage* MakeRtxPcm8FSRoutingPage(const kernel::ManagerPageArgs& args) {
    return Make<CTarnRTXPCM8FSRoutingPage>(args);
}
IPropertyPage* MakeRtxDxdRoutingPage(const kernel::ManagerPageArgs& args) {
    return Make<CTarnRTXDXDRoutingPage>(args);
}
IPropertyPage* MakeRtxDsdRoutingPage(const kernel::ManagerPageArgs& args) {
    return Make<CTarnRTXDSDRoutingPage>(args);
}

}  // namespace tarn::ui::pages
