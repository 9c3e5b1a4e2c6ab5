/*
 * Lets the user assign the channel groups of each board to the slots of the bus, for one rate or
 * project type per page class. SetRouting fills an input and an output table, indexed by board and
 * slot, and keeps copies of them; trees of offered groups and rows of slots are derived from those
 * tables and the card pages. Edits change only the tables, after which RefreshList redraws the
 * rows. Apply checks the tables, writes them to the manager and renews the copies that IsPageDirty
 * compares with. The trees must be built before the lists are refreshed or groups are routed
 * automatically.
 */
#include "tarn/ui/pages/model/dsp_routing_page.h"

#include <log4cxx/logger.h>

#include <algorithm>

#include "platform/core/format.h"
#include "platform/core/wstring.h"
#include "platform/eventlog/message_box.h"
#include "tarn/com/state/manager_later_interfaces.h"
#include "tarn/kernel/dc_commands.h"
#include "tarn/routing/routing_checks.h"
#include "tarn/ui/pages/model/dc_base_page.h"
#include "tarn/ui/pages/model/page_xml.h"
#include "vncommon/time/audio_format.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::ui::pages {
namespace {

using platform::FormatW;
using platform::com::ComPtr;

log4cxx::LoggerPtr Log() {
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tarn.PropertyPages");
    return logger;
}

constexpr const char16_t* kGapBoth =
    u"There is a gap in ZORMA input and output routing and this is not allowed!\n"
    u"You must modify your routing.";
constexpr const char16_t* kGapInput =
    u"There is a gap in ZORMA input routing and this is not allowed!\n"
    u"You must modify your routing.";
constexpr const char16_t* kGapOutput =
    u"There is a gap in ZORMA output routing and this is not allowed!\n"
    u"You must modify your routing.";
constexpr const char16_t* kRoutedTwice =
    u"A ZORMA slot is routed from more than one board, or one output is fed by two slots, and "
    u"this is not allowed!\nYou must modify your routing.";

// The flags are bits, so 3 means a gap on both sides. kNothingRouted never joins a gap bit,
// because a gap needs at least one used slot.
constexpr DWORD kInputGap = 1;
constexpr DWORD kOutputGap = 2;
constexpr DWORD kNothingRouted = 4;

// The text that says which page refused a settings document's routing.
std::u16string RefusalText(DspRoutingMode mode) {
    // Indexed by the mode's number, so the order must follow DspRoutingMode and a new mode needs
    // an entry here.
    static constexpr const char16_t* kRoutings[] = {
        u"PCM", u"PCM 88.2,96kHz", u"PCM 176.4,192kHz", u"PCM 372.8,384kHz", u"DSD", u"DXD"};
    return FormatW(
        u"The %ls I/O routing contained in the archive doesn't properly match with "
        u"the current Hardware configuration.\n",
        kRoutings[static_cast<size_t>(mode)]);
}

bool IsHighRate(DspRoutingMode mode) {
    return mode == DspRoutingMode::Dsd || mode == DspRoutingMode::Dxd;
}

// Whether the page offers `count` TDM channels of internal buses.
bool IsBusChoice(DspRoutingMode mode, ULONG count) {
    // The count must be a multiple of 8 with a position in the combo box. The PCM pages have five
    // positions and so accept 0 to 32, the DXD page has nine and accepts 0 to 64, and 12 is
    // refused everywhere.
    return count % 8 == 0 && count / 8 < InternalBusChoices(mode).size();
}

// Clears `slot`'s column in every row.
void ClearColumn(com::RoutingTable& table, int slot) {
    for (auto& row : table) row[static_cast<size_t>(slot)] = 0;
}

// The daughter-card page behind a page of the page set, or null; the page set holds it.
CTarnDCBasePage* CardBasePage(IPropertyPage* page) {
    void* card = nullptr;
    if (page == nullptr || FAILED(page->QueryInterface(kernel::IID_IDaughterCardPage, &card)))
        return nullptr;
    auto* base = static_cast<kernel::IDaughterCardPage*>(card);
    // The reference from QueryInterface is given back at once, so the result is borrowed: callers
    // must not release it or keep it longer than the page set.
    base->Release();
    return dynamic_cast<CTarnDCBasePage*>(base);
}

// A single board whose card has per-group channel enables keeps its own routing.
bool SingleBoardWithGroups(ULONG boards, const std::vector<IPropertyPage*>& cardPages) {
    // With exactly one board, the first card page is the only one to ask. A missing page, or one
    // that is not a CTarnDCBasePage, counts as having no groups.
    if (boards != 1 || cardPages.empty()) return false;
    const CTarnDCBasePage* page = CardBasePage(cardPages[0]);
    return page != nullptr && !page->HasNoChannelGroups();
}

template <typename Page>
IPropertyPage* MakeRoutingPage(const kernel::ManagerPageArgs& args) {
    // Detach passes the reference on to the caller, who then owns the page. A failed construction
    // gives null.
    ComPtr<platform::com::Object<Page>> page;
    if (FAILED(platform::com::MakeObject<Page>(page, args))) return nullptr;
    return static_cast<IVNPropertyPage*>(page.Detach());
}

}  // namespace

// ---- construction ----

CTarnPCMRoutingPage::CTarnPCMRoutingPage(const kernel::ManagerPageArgs& args)
    : CTarnPCMRoutingPage(args, DspRoutingMode::Pcm1FS, u"PCM 44.1, 48kHz", 0x30) {}

CTarnPCMRoutingPage::CTarnPCMRoutingPage(const kernel::ManagerPageArgs& args, DspRoutingMode mode,
                                         const char16_t* title, BYTE pageKind)
    : CVNPropertyPage(kDspRoutingTemplateId, args.parentWindow, DspRoutingTemplate().size),
      m_mode(mode),
      m_cardPages(args.boardCardPages, args.boardCount) {
    // The order of the steps below matters: the bus mode decides the slot count, and InitDialog
    // needs both that count and the controls made by Build, whose combo box it uses without a null
    // check.
    if (args.manager != nullptr) {
        m_manager = ComPtr<IUnknown>(args.manager);
        m_manager.As(&m_services);
    }
    if (args.boardCardPages != nullptr)
        m_cardPageList.assign(args.boardCardPages, args.boardCardPages + args.boardCount);
    m_boards = ListBoardDCs(args.manager);
    // Takes the first snapshot of the card pages, so that a later change on one of them can make
    // this page dirty.
    RecordCardState();
    LONG eightSlots = 0;
    if (m_services && SUCCEEDED(m_services->GetBusMode(&eightSlots))) m_zorma = eightSlots != 0;
    m_slotCount = m_zorma ? 8 : 16;
    SetPageId(GUID{0x00000001, pageKind, 0, {0, 0, 0, 0, 0, 0, 0, 0}});
    Controls().Build(DspRoutingTemplate());
    SetTitle(title);
    InitDialog();
}

void CTarnPCMRoutingPage::FinalRelease() {
    // Each pointer is cleared before Detach is called, so a window that calls OnWindowGone in
    // response finds its entry already empty. This runs before the base class releases its own
    // part.
    for (IRoutingControlWindow*& window : m_windows)
        if (window != nullptr) std::exchange(window, nullptr)->Detach();
    CVNPropertyPage::FinalRelease();
}

void CTarnPCMRoutingPage::InitDialog() {
    for (bool input : {true, false}) {
        std::vector<SlotRow>& rows = RowsOf(input);
        rows.assign(static_cast<size_t>(m_slotCount), SlotRow{});
        const int f = RateFactor(m_mode);
        // These labels assume no internal buses; LabelSlots replaces them once a count is known.
        // With factor 4, slot 1 covers 8 / 4 + 1 = 3 to 16 / 4 = 4 and reads "3-4"; with factor 8
        // a slot is a single channel.
        for (int slot = 0; slot < m_slotCount; ++slot)
            rows[static_cast<size_t>(slot)].logical =
                f == 8 ? FormatW(u"%i", slot + 1)
                       : FormatW(u"%i-%i", 8 * slot / f + 1, (8 * slot + 8) / f);
    }
    CComboModel& combo = *Controls().Combo(kRoutingBusCombo);
    combo.ResetContent();
    const std::vector<std::u16string> choices = InternalBusChoices(m_mode);
    // The position is also the number of slots the choice reserves, since each slot carries 8 TDM
    // channels.
    for (size_t i = 0; i < choices.size(); ++i) combo.AddString(choices[i], i);
    combo.SetCurSel(0);
    if (IsHighRate(m_mode)) {
        Controls().ShowWindow(kRoutingFormatLogo, true);
        Controls().SetWindowText(kRoutingFormatLogo,
                                 m_mode == DspRoutingMode::Dsd ? u"DSD" : u"DXD");
    }
    if (m_mode == DspRoutingMode::Dsd) {
        Controls().ShowWindow(kRoutingBusLabel, false);
        Controls().ShowWindow(kRoutingBusCombo, false);
    }
}

CTarnPCM2FSRoutingPage::CTarnPCM2FSRoutingPage(const kernel::ManagerPageArgs& args)
    : CTarnPCMRoutingPage(args, DspRoutingMode::Pcm2FS, u"PCM 88.2,96kHz", 0x31) {}

CTarnPCM4FSRoutingPage::CTarnPCM4FSRoutingPage(const kernel::ManagerPageArgs& args)
    : CTarnPCMRoutingPage(args, DspRoutingMode::Pcm4FS, u"PCM 176.4,192kHz", 0x32) {}

CTarnPCM8FSRoutingPage::CTarnPCM8FSRoutingPage(const kernel::ManagerPageArgs& args)
    : CTarnPCMRoutingPage(args, DspRoutingMode::Pcm8FS, u"PCM 352.8, 384kHz", 0x33) {}

CTarnDXDDSDRoutingPageBase::CTarnDXDDSDRoutingPageBase(const kernel::ManagerPageArgs& args,
                                                       DspRoutingMode mode, const char16_t* title,
                                                       BYTE pageKind)
    : CTarnPCMRoutingPage(args, mode, title, pageKind) {}

CTarnDSDRoutingPage::CTarnDSDRoutingPage(const kernel::ManagerPageArgs& args)
    : CTarnDXDDSDRoutingPageBase(args, DspRoutingMode::Dsd, u"DSD Projects", 0x34) {}

CTarnDXDRoutingPage::CTarnDXDRoutingPage(const kernel::ManagerPageArgs& args)
    : CTarnDXDDSDRoutingPageBase(args, DspRoutingMode::Dxd, u"DXD Projects", 0x35) {}

std::u16string CTarnPCMRoutingPage::GetRootNodeName() {
    return u"PCMRoutingPage";
}

// ---- what the boards offer ----

GroupQuery CTarnPCMRoutingPage::Query(ULONG board, bool input) const {
    // Collects what ListBoardGroups needs, from the most direct source available: the MADI page,
    // else the AES/EBU page, else the board itself. Values that no source supplies keep the
    // defaults of GroupQuery.
    GroupQuery q;
    q.mode = m_mode;
    q.boardCount = BoardCount();
    q.zorma = m_zorma;
    q.input = input;
    if (board >= m_boards.size()) return q;
    const RoutingBoard& b = m_boards[board];
    q.cardType = b.type;
    q.serial = static_cast<LONG>(b.serial);
    const bool aes = b.type == TarnDCT_AESEBU || b.type == TarnDCT_AESEBU_II;
    if (aes) {
        ULONG variant = 0;
        const auto readVariant = [&](auto& card) { return card.GetDCValue70(&variant); };
        const HRESULT hr = b.type == TarnDCT_AESEBU ? UseBoardCard<ITarnDC4>(b, readVariant)
                                                    : UseBoardCard<ITarnDC8>(b, readVariant);
        // Only an exact S_OK is taken; any other result, even another success code, leaves the
        // variant at 0.
        if (hr == S_OK) q.cardVariant = variant;
    }
    if (const auto madi = m_cardPages.Madi(board)) {
        q.madiExtended = madi->extended;
        q.wireFormat = input ? madi->inputFormat : madi->outputFormat;
    } else if (const auto page = m_cardPages.Aes(board)) {
        q.wireSpeed = page->hsrMode;
        q.dsdMapping = input ? page->dsdInputMapping : page->dsdOutputMapping;
        q.wireFormat = input ? page->inputFormat : page->outputFormat;
    } else if (aes) {
        // Without its page the board says its mapping itself.
        LONG mapping = kMappingSony;
        const auto readMapping = [&](ITarnDC4& card) {
            return input ? card.GetDCFlag130(&mapping) : card.GetDCFlag131(&mapping);
        };
        const HRESULT hr =
            b.type == TarnDCT_AESEBU
                ? UseBoardCard<ITarnDC4>(b, readMapping)
                : UseBoardCard<ITarnDC8>(b, [&](ITarnDC8& card) { return readMapping(card); });
        if (SUCCEEDED(hr)) q.dsdMapping = mapping;
    }
    if (IsHighRate(m_mode)) {
        // The answer starts at 1 and the command must return S_OK, so a board that cannot be asked
        // is not treated as refusing. Only an explicit 0 empties its group list.
        ULONG answer = 1;
        q.highRateRefused =
            SendBoardCommand(b, kernel::kDCCommandDsdCapable, 0, &answer) == S_OK && answer == 0;
    }
    return q;
}

bool CTarnPCMRoutingPage::IsGroupValid(ULONG board, bool input, ULONG value) {
    return IsGroupValue(Query(board, input), value);
}

void CTarnPCMRoutingPage::BuildBoardTree(ULONG board, bool input) {
    const BoardGroups groups = ListBoardGroups(Query(board, input));
    // Boards without groups get no branch. An index into the tree can therefore differ from the
    // board number, which is why the branch stores the number itself.
    if (groups.names.empty()) return;
    PhysicalBoard branch;
    branch.board = board;
    branch.label = groups.label;
    for (size_t i = 0; i < groups.names.size(); ++i)
        branch.groups.push_back(PhysicalGroup{groups.names[i], groups.values[i], kImageUnrouted});
    branch.image = kImageOpenFolder;
    TreeOf(input).push_back(std::move(branch));
}

// Branches are added in board order, which is also the order AutoRoute uses. Expansion states are
// lost, because each new branch starts with the open folder image.
void CTarnPCMRoutingPage::RebuildTrees() {
    m_inputTree.clear();
    m_outputTree.clear();
    for (ULONG board = 0; board < BoardCount(); ++board) {
        BuildBoardTree(board, true);
        BuildBoardTree(board, false);
    }
}

std::optional<CTarnPCMRoutingPage::CardState> CTarnPCMRoutingPage::ReadCardState(
    ULONG board) const {
    // The positions are fixed by use: 0 is the MADI extended mode, 1 and 2 are the DSD mappings, 3
    // and 4 both hold the AES/EBU wire speed, and 5 and 6 are the input and output formats.
    // CardStateChanged reads them by these numbers. A board without either page gives no state.
    CardState state{};
    if (const auto madi = m_cardPages.Madi(board)) {
        state[0] = madi->extended ? 1 : 0;
        state[5] = madi->inputFormat;
        state[6] = madi->outputFormat;
        return state;
    }
    if (const auto aes = m_cardPages.Aes(board)) {
        state[1] = aes->dsdInputMapping;
        state[2] = aes->dsdOutputMapping;
        state[3] = state[4] = aes->hsrMode;
        state[5] = aes->inputFormat;
        state[6] = aes->outputFormat;
        return state;
    }
    return std::nullopt;
}

// The snapshots are stored by board index, with an empty entry for a board without a card page, so
// the indices stay in step with m_cardPages.
void CTarnPCMRoutingPage::RecordCardState() {
    m_cardStates.clear();
    for (ULONG board = 0; board < m_cardPages.Count(); ++board)
        m_cardStates.push_back(ReadCardState(board));
}

bool CTarnPCMRoutingPage::CardStateChanged() const {
    // Only settings that affect this page's groups are compared. The MADI extended mode matters on
    // each page, the AES/EBU wire speed on the PCM pages above the base rate, and formats and DSD
    // mappings on the DSD and DXD pages.
    const bool pcmHigh = !IsHighRate(m_mode) && m_mode != DspRoutingMode::Pcm1FS;
    for (ULONG board = 0; board < m_cardStates.size(); ++board) {
        const auto& recorded = m_cardStates[board];
        // A board lacking a state, then or now, cannot be compared and does not make the page
        // dirty.
        if (!recorded) continue;
        const auto now = ReadCardState(board);
        if (!now) continue;
        const bool madi = m_cardPages.Madi(board).has_value();
        if (madi && (*now)[0] != (*recorded)[0]) return true;
        if (!madi && pcmHigh && (*now)[3] != (*recorded)[3]) return true;
        if (IsHighRate(m_mode)) {
            if ((*now)[5] != (*recorded)[5] || (*now)[6] != (*recorded)[6]) return true;
            if (!madi && ((*now)[1] != (*recorded)[1] || (*now)[2] != (*recorded)[2])) return true;
        }
    }
    return false;
}

// ---- the lists ----

void CTarnPCMRoutingPage::RefreshList(bool input) {
    std::vector<SlotRow>& rows = RowsOf(input);
    const com::RoutingTable& table = Table(input);
    // The rows are emptied first, so a slot whose entry names no offered group is shown as free
    // even while the table still holds the value.
    for (SlotRow& row : rows) {
        row.group.clear();
        row.board = -1;
    }
    for (PhysicalBoard& branch : TreeOf(input)) {
        std::u16string label = branch.label;
        // Drops the serial from the label, so that "MADI(#12345)" with group "1-8" gives the row
        // text "MADI 1-8".
        if (const size_t open = label.rfind(u'('); open != std::u16string::npos) label.resize(open);
        for (PhysicalGroup& group : branch.groups) {
            group.image = kImageUnrouted;
            for (int slot = 0; slot < m_slotCount; ++slot) {
                if (table[branch.board][static_cast<size_t>(slot)] != group.value) continue;
                SlotRow& row = rows[static_cast<size_t>(slot)];
                row.group = label + u" " + group.name;
                row.board = static_cast<LONG>(branch.board);
                group.image = kImageRouted;
                // A group is shown at the first slot that holds it; DropGroup and AutoRoute give a
                // group one slot at most.
                break;
            }
        }
    }
    LabelSlots(input);
    Redraw(input ? kRoutingInputTree : kRoutingOutputTree);
    Redraw(input ? kRoutingInputList : kRoutingOutputList);
}

void CTarnPCMRoutingPage::RefreshLists() {
    RefreshList(true);
    RefreshList(false);
}

void CTarnPCMRoutingPage::LabelSlots(bool input) {
    std::vector<SlotRow>& rows = RowsOf(input);
    // Depends on m_internalBusCount, so a changed count renumbers the free slots. At factor 4 with
    // 16 bus channels, slot 2 is the first free one and reads "1-2".
    for (int slot = 0; slot < m_slotCount; ++slot)
        rows[static_cast<size_t>(slot)].logical = SlotLabel(m_mode, slot, m_internalBusCount);
}

void CTarnPCMRoutingPage::SelectBusPosition() {
    CComboModel* combo = Controls().Combo(kRoutingBusCombo);
    // With a single board the combo box holds one fixed entry, and selecting by count could clear
    // that selection.
    if (combo != nullptr && BoardCount() != 1)
        combo->SetCurSel(static_cast<int>(m_internalBusCount / 8));
}

void CTarnPCMRoutingPage::Redraw(int id) {
    // The windows are stored by distance from kRoutingInputList, so the ids of the two lists and
    // two trees must stay consecutive. Other ids and windows not yet attached are ignored.
    const int index = id - kRoutingInputList;
    if (index >= 0 && index < 4 && m_windows[static_cast<size_t>(index)] != nullptr)
        m_windows[static_cast<size_t>(index)]->Redraw();
}

// ---- SetRouting and the check ----

HRESULT CTarnPCMRoutingPage::SetRouting(LONG bDisabled, const WCHAR* wcsReason,
                                        ULONG uRoutingOffset, const ULONG* puInputTable,
                                        const ULONG* puOutputTable) {
    if (!m_services) return E_FAIL;
    m_readOnly = bDisabled != 0;
    // The trees come first because RefreshLists and AutoRoute below walk them, and the card pages
    // may have changed since they were last built.
    RebuildTrees();
    m_input = {};
    m_output = {};
    for (ULONG board = 0; board < BoardCount() && board < com::kRoutingRows; ++board)
        for (int slot = 0; slot < m_slotCount; ++slot) {
            // The caller's tables have 16 entries per board even on the 8-slot bus: board 1, slot
            // 2 is entry 18. A null table leaves that direction empty.
            const size_t at = board * 16 + static_cast<size_t>(slot);
            if (puInputTable != nullptr)
                m_input[board][static_cast<size_t>(slot)] = puInputTable[at];
            if (puOutputTable != nullptr)
                m_output[board][static_cast<size_t>(slot)] = puOutputTable[at];
        }
    // The copies are taken before CheckRouting and AutoRoute run, so entries cleared or routed by
    // them differ from the copies and make the page dirty.
    m_inputCopy = m_input;
    m_outputCopy = m_output;
    // Only a count the page offers is taken: the combo box shows the choice.
    m_internalBusCount = IsBusChoice(m_mode, uRoutingOffset) ? uRoutingOffset : 0;
    m_internalBusCountCopy = m_internalBusCount;
    SelectBusPosition();
    RefreshLists();

    std::u16string reason;
    for (int id : {kRoutingInputTree, kRoutingOutputTree, kRoutingInputList, kRoutingOutputList,
                   kRoutingAutoRoute, kRoutingReset, kRoutingBusCombo})
        Controls().EnableWindow(id, !m_readOnly);
    if (m_readOnly && wcsReason != nullptr) reason = wcsReason;
    if (BoardCount() == 1) {
        Controls().EnableWindow(kRoutingBusCombo, false);
        CComboModel& combo = *Controls().Combo(kRoutingBusCombo);
        // For a single board the choices give way to one disabled entry, "32". It is display only:
        // its item data is 0 and it does not set m_internalBusCount.
        combo.ResetContent();
        combo.AddString(u"32", 0);
        combo.SetCurSel(0);
    }
    DWORD flags = 0;
    CheckRouting(&flags);
    // An empty routing is filled in at once, also on a read-only page, since m_readOnly only holds
    // back the user's edits.
    if (flags == kNothingRouted) AutoRoute();
    Controls().SetWindowText(kRoutingReason, reason + GetExtraInfoText());
    for (int id = kRoutingInputList; id <= kRoutingOutputTree; ++id) Redraw(id);
    return S_OK;
}

// Checks both tables and also changes them: entries that name no offered group are set to 0.
// Callers that show the lists should refresh them afterwards. The flags tell gaps and an empty
// routing apart, while the result alone tells of a slot routed twice.
HRESULT CTarnPCMRoutingPage::CheckRouting(DWORD* flags) {
    if (flags != nullptr) *flags = 0;
    std::array<bool, 16> inputUsed{}, outputUsed{};
    bool allSdifZorma = true;
    const auto slots = static_cast<size_t>(m_slotCount);
    for (ULONG board = 0; board < BoardCount() && board < com::kRoutingRows; ++board) {
        // Stays true only when each board is an SDIF card on the 8-slot bus. An empty routing is
        // then not flagged, so SetRouting does not route by itself.
        if (m_boards[board].type != TarnDCT_SDIF || !m_zorma) allSdifZorma = false;
        for (bool input : {true, false}) {
            auto& row = Table(input)[board];
            auto& used = input ? inputUsed : outputUsed;
            for (size_t slot = 0; slot < slots; ++slot) {
                if (row[slot] == 0) continue;
                if (IsGroupValid(board, input, row[slot]))
                    used[slot] = true;
                else
                    row[slot] = 0;
            }
        }
    }
    // A slot routed twice fails the check, but the gaps are still looked for: a settings
    // document that has both is refused for its gap.
    LONG inputs = 0, outputs = 0;
    const bool routedTwice =
        FAILED(routing::ValidateRoutingTables(&inputs, &outputs, m_zorma, m_input, m_output));
    bool inputGap = false, outputGap = false, inputFree = false, outputFree = false;
    bool nothing = true;
    // The scan starts after the slots of the internal buses. A gap is a used slot after a free
    // one: with 16 bus channels, slots 2, 3 and 5 used and 4 free, the gap is found at 5. Free
    // slots at the end are no gap, but a free first slot before a used one is. The free flags are
    // updated after the test, so a slot is judged only by those before it.
    for (size_t slot = std::min<size_t>(m_internalBusCount / 8, slots); slot < slots; ++slot) {
        if (inputUsed[slot] && inputFree) inputGap = true;
        if (outputUsed[slot] && outputFree) outputGap = true;
        inputFree |= !inputUsed[slot];
        outputFree |= !outputUsed[slot];
        if (inputUsed[slot] || outputUsed[slot]) nothing = false;
    }
    DWORD word = (inputGap ? kInputGap : 0) | (outputGap ? kOutputGap : 0);
    if (nothing && !allSdifZorma) word |= kNothingRouted;
    if (flags != nullptr) *flags = word;
    // An empty routing sets its flag but still returns S_OK, so it can be applied.
    return inputGap || outputGap || routedTwice ? E_FAIL : S_OK;
}

HRESULT CTarnPCMRoutingPage::Validate() {
    DWORD flags = 0;
    const HRESULT hr = CheckRouting(&flags);
    // The check may have cleared entries that name no group.
    RefreshLists();
    if (SUCCEEDED(hr)) return hr;
    const bool input = (flags & kInputGap) != 0, output = (flags & kOutputGap) != 0;
    // Gaps are named before double routing, so kRoutedTwice appears only when the check failed
    // without a gap.
    const char16_t* text = input && output ? kGapBoth
                           : input         ? kGapInput
                           : output        ? kGapOutput
                                           : kRoutedTwice;
    platform::ShowMessageBox(SiteParent(), text, u"Tarn Error", 0);
    return hr;
}

// ---- dirtiness and applying ----

HRESULT CTarnPCMRoutingPage::IsPageDirty() {
    // S_OK means changed and S_FALSE unchanged. Both are success codes, so callers must compare
    // with S_OK and not use SUCCEEDED.
    for (ULONG board = 0; board < BoardCount() && board < com::kRoutingRows; ++board)
        for (int slot = 0; slot < m_slotCount; ++slot) {
            const auto s = static_cast<size_t>(slot);
            if (m_input[board][s] != m_inputCopy[board][s] ||
                m_output[board][s] != m_outputCopy[board][s])
                return S_OK;
        }
    if (m_internalBusCount != m_internalBusCountCopy) return S_OK;
    return CardStateChanged() ? S_OK : S_FALSE;
}

HRESULT CTarnPCMRoutingPage::Apply() {
    if (!m_services) return E_FAIL;
    // An unchanged page reports success without writing to the manager.
    if (IsPageDirty() != S_OK) return S_OK;
    return ApplyToManager();
}

// Tells whether the manager is now running in the mode this page edits. Any failed query counts as
// no, and the routing is then stored without being put into effect.
bool CTarnPCMRoutingPage::IsCurrentMode() const {
    ComPtr<ITarnManager9> manager;
    if (!m_manager || FAILED(ComPtr<IUnknown>(m_manager.Get()).As(&manager))) return false;
    tagTarnAudioMode mode{};
    if (FAILED(manager->GetAudioMode(&mode))) return false;
    switch (m_mode) {
        case DspRoutingMode::Dsd:
            return vncommon::IsDsdMode(mode);
        case DspRoutingMode::Dxd:
            return mode == TarnAM_DXD;
        default:
            break;
    }
    tagTarnSamplingRate rate{};
    if (mode != TarnAM_PCM || FAILED(manager->GetSamplingRate(&rate))) return false;
    // An unknown rate becomes 0, which RateFactor never returns, so it matches no page.
    return SamplingRateFactor(rate).value_or(0) == RateFactor(m_mode);
}

HRESULT CTarnPCMRoutingPage::ApplyToManager() {
    if (!m_services) return E_FAIL;
    // The check also clears entries that name no group, so they are not written. A refused routing
    // gives S_FALSE, which SUCCEEDED would take for success.
    if (FAILED(CheckRouting(nullptr))) return S_FALSE;
    // The mode's number selects the routing set in the manager, so the enumerators must keep their
    // values.
    const auto set = static_cast<ULONG>(m_mode);
    for (ULONG board = 0; board < BoardCount() && board < com::kRoutingRows; ++board)
        for (int slot = 0; slot < m_slotCount; ++slot) {
            const auto s = static_cast<size_t>(slot);
            // A failed write returns before the copies are renewed, so the changes still count as
            // unapplied and a later Apply sends the whole routing again.
            if (FAILED(m_services->SetRoutingEntry(set, TRUE, board, s, m_input[board][s])) ||
                FAILED(m_services->SetRoutingEntry(set, FALSE, board, s, m_output[board][s])))
                return E_FAIL;
        }
    if (FAILED(m_services->SetInternalBusCount(set, m_internalBusCount))) return E_FAIL;
    // The manager is told to use the routing only when this page's mode is the running one;
    // otherwise the entries wait in its store.
    if (IsCurrentMode()) m_services->ApplyRouting();
    // What the manager now holds is what the page compares with.
    m_inputCopy = m_input;
    m_outputCopy = m_output;
    m_internalBusCountCopy = m_internalBusCount;
    // Renewing the card snapshot belongs to a finished apply; without it a changed card setting
    // would keep the page dirty after its routing was written.
    RecordCardState();
    return S_OK;
}

HRESULT CTarnPCMRoutingPage::BeginApply() {
    if (!m_services) return E_FAIL;
    // Must run before Apply, because a successful Apply makes IsPageDirty answer S_FALSE and the
    // bracket would then be told that nothing changed.
    return m_editBracket.Begin(*m_services, IsPageDirty() == S_OK);
}

HRESULT CTarnPCMRoutingPage::EndApply() {
    if (!m_services) return E_FAIL;
    return m_editBracket.End(*m_services);
}

std::u16string CTarnPCMRoutingPage::Category() const {
    // With a single board, or without the manager's services, the category does not name the bus.
    if (!m_services || BoardCount() == 1) return u"Routing";
    return m_zorma ? u"ZORMA Routing" : u"ZORMI Routing";
}

HRESULT CTarnPCMRoutingPage::GetCategory(WCHAR** category) {
    const std::u16string text = Category();
    return CategoryText(text.c_str(), category);
}

// ---- editing ----

void CTarnPCMRoutingPage::AutoRoute() {
    // Assigns the groups to consecutive slots in tree order, starting after the internal buses, so
    // the result has no gaps. Two MADI boards with seven groups each and no internal buses fill
    // slots 0 to 13 of 16. Groups left over when the slots run out stay unrouted. The trees must
    // be current.
    m_input = {};
    m_output = {};
    for (bool input : {true, false}) {
        com::RoutingTable& table = Table(input);
        int slot = static_cast<int>(m_internalBusCount / 8);
        for (const PhysicalBoard& branch : TreeOf(input))
            for (const PhysicalGroup& group : branch.groups)
                if (slot < m_slotCount)
                    table[branch.board][static_cast<size_t>(slot++)] = group.value;
    }
    RefreshLists();
}

// Empties both directions but keeps the internal bus count. Nothing reaches the manager until the
// page is applied.
void CTarnPCMRoutingPage::Reset() {
    m_input = {};
    m_output = {};
    RefreshLists();
}

bool CTarnPCMRoutingPage::CanDrop(bool input, int slot) const {
    (void)input;
    // Slots below m_internalBusCount / 8 belong to the internal buses: with 16 channels the first
    // slot that takes a group is 2.
    return !m_readOnly && slot >= static_cast<int>(m_internalBusCount / 8) && slot < m_slotCount;
}

void CTarnPCMRoutingPage::DropGroup(bool input, ULONG board, ULONG value, int slot) {
    com::RoutingTable& table = Table(input);
    // The group leaves its old slot first, then the target slot is cleared for each board, and
    // only then is the entry set. This keeps one slot per group and one group per slot. Moving a
    // group from slot 2 to slot 5 empties slot 2, and the gap this may leave is found later by
    // CheckRouting.
    for (int s = 0; s < m_slotCount; ++s)
        if (table[board][static_cast<size_t>(s)] == value) table[board][static_cast<size_t>(s)] = 0;
    ClearColumn(table, slot);
    table[board][static_cast<size_t>(slot)] = value;
}

// The board argument is an index into the tree, not a board number; branch.board gives the table
// row. A negative group stands for the whole board.
bool CTarnPCMRoutingPage::Drop(bool input, size_t board, int group, int slot) {
    const std::vector<PhysicalBoard>& tree = TreeOf(input);
    if (!CanDrop(input, slot) || board >= tree.size()) return false;
    const PhysicalBoard& branch = tree[board];
    if (group >= static_cast<int>(branch.groups.size())) return false;
    if (group >= 0) {
        DropGroup(input, branch.board, branch.groups[static_cast<size_t>(group)].value, slot);
    } else {
        // A whole board goes to consecutive slots from the target on and stops at the last slot.
        // Seven groups dropped on slot 12 of 16 place the first four on 12 to 15; the other three
        // get no new slot.
        for (const PhysicalGroup& g : branch.groups) {
            if (slot >= m_slotCount) break;
            DropGroup(input, branch.board, g.value, slot++);
        }
    }
    RefreshList(input);
    return true;
}

void CTarnPCMRoutingPage::ClearSlot(bool input, int slot) {
    if (m_readOnly || slot < 0 || slot >= m_slotCount) return;
    // The slot is freed for each board, and the slots after it do not move up.
    ClearColumn(Table(input), slot);
    RowsOf(input)[static_cast<size_t>(slot)].group.clear();
    RefreshList(input);
}

void CTarnPCMRoutingPage::OnCommand(int id, UINT notification) {
    if (m_readOnly) return;
    if (id == kRoutingAutoRoute && notification == platform::ui::BN_CLICKED) {
        AutoRoute();
    } else if (id == kRoutingReset && notification == platform::ui::BN_CLICKED) {
        Reset();
    } else if (id == kRoutingBusCombo && notification == platform::ui::CBN_SELCHANGE) {
        const int position = Controls().Combo(kRoutingBusCombo)->GetCurSel();
        // The single-board entry is no real choice and must not change the count.
        if (position < 0 || BoardCount() == 1) return;
        // Position 3 gives 24 channels and reserves slots 0 to 2. The first usable slot moves with
        // the count, so the groups are routed afresh and manual assignments are lost.
        m_internalBusCount = 8 * static_cast<ULONG>(position);
        AutoRoute();
    }
}

void CTarnPCMRoutingPage::OnPageShown() {
    // Settings on the card pages may have changed while this page was hidden, so the offered
    // groups are worked out again. The tables are left alone here; an entry whose group has gone
    // shows as free until a check clears it.
    RebuildTrees();
    RefreshLists();
    // The builder locks such a board's page; its routing follows the card's groups by itself.
    if (SingleBoardWithGroups(BoardCount(), m_cardPageList)) AutoRoute();
}

// ---- the windows of the trees and lists ----

void CTarnPCMRoutingPage::OnCustomWindow(int id, platform::ui::CMsgTarget* window,
                                         ICustomWindowKit&) {
    const int index = id - kRoutingInputList;
    auto* control = dynamic_cast<IRoutingControlWindow*>(window);
    if (index < 0 || index >= 4 || control == nullptr) return;
    IRoutingControlWindow*& slot = m_windows[static_cast<size_t>(index)];
    // A different window already registered for this id is detached before it is replaced, so it
    // no longer works with the page. Attaching the same window again skips this.
    if (slot != nullptr && slot != control) slot->Detach();
    slot = control;
    control->Attach(this, id);
}

const std::vector<PhysicalBoard>* CTarnPCMRoutingPage::Tree(int id) const {
    // The pointer leads to the page's own vector. RebuildTrees replaces the elements, so callers
    // should not hold on to references to branches or groups.
    if (id == kRoutingInputTree) return &m_inputTree;
    if (id == kRoutingOutputTree) return &m_outputTree;
    return nullptr;
}

const std::vector<SlotRow>* CTarnPCMRoutingPage::Slots(int id) const {
    if (id == kRoutingInputList) return &m_inputRows;
    if (id == kRoutingOutputList) return &m_outputRows;
    return nullptr;
}

bool CTarnPCMRoutingPage::IsControlEnabled(int id) const {
    return const_cast<CTarnPCMRoutingPage*>(this)->Controls().IsWindowEnabled(id);
}

std::u16string CTarnPCMRoutingPage::ColumnTitle(int id, int column) const {
    if (column == 0) return u"ZORMI Slot";
    return id == kRoutingInputList ? u"Logical Input" : u"Logical Output";
}

void CTarnPCMRoutingPage::BeginDrag(int treeId, size_t board, int group) {
    if (m_readOnly || (treeId != kRoutingInputTree && treeId != kRoutingOutputTree)) return;
    // The board and group are stored unchecked, as Drop tests them against the tree at the end.
    // The row starts at -1, so a drag that never reaches a slot drops nothing.
    m_dragging = true;
    m_dragTree = treeId;
    m_dragBoard = board;
    m_dragGroup = group;
    m_dragRow = -1;
    m_dragList = 0;
}

bool CTarnPCMRoutingPage::DragOver(int listId, int row) {
    if (!m_dragging) return false;
    // Groups of the input tree can go only to the input list, and those of the output tree only to
    // the output list.
    const int target = m_dragTree == kRoutingInputTree ? kRoutingInputList : kRoutingOutputList;
    if (m_dragTree == kRoutingInputTree)
        for (SlotRow& r : m_inputRows) r.selected = false;
    m_dragList = listId;
    if (listId != target || row < 0 || row >= m_slotCount) {
        // Leaving the valid rows forgets the last one, so releasing there does not drop on a slot
        // passed earlier.
        m_dragRow = -1;
        Redraw(target);
        return false;
    }
    std::vector<SlotRow>& rows = RowsOf(target == kRoutingInputList);
    for (SlotRow& r : rows) r.selected = false;
    rows[static_cast<size_t>(row)].selected = true;
    m_dragRow = row;
    Redraw(target);
    // The row is highlighted and remembered even when it is reserved for an internal bus; the
    // answer only tells the window whether a drop would be accepted.
    return CanDrop(target == kRoutingInputList, row);
}

void CTarnPCMRoutingPage::EndDrag() {
    if (!m_dragging) return;
    m_dragging = false;
    const bool input = m_dragTree == kRoutingInputTree;
    const int target = input ? kRoutingInputList : kRoutingOutputList;
    // Drop asks CanDrop again, so a remembered row that is reserved is refused here. The drag data
    // is reset whether or not the drop succeeds.
    if (m_dragRow >= 0 && m_dragList == target) Drop(input, m_dragBoard, m_dragGroup, m_dragRow);
    m_dragRow = -1;
    m_dragList = 0;
}

void CTarnPCMRoutingPage::OnSlotClicked(int listId, int row, bool extend) {
    const std::vector<SlotRow>* rows = Slots(listId);
    if (rows == nullptr) return;
    std::vector<SlotRow>& r = RowsOf(listId == kRoutingInputList);
    // With extend, only the clicked row is toggled. Without it the clicked row becomes the sole
    // selection, and a row of -1 clears the selection.
    for (size_t i = 0; i < r.size(); ++i)
        if (static_cast<int>(i) == row)
            r[i].selected = extend ? !r[i].selected : true;
        else if (!extend)
            r[i].selected = false;
    Redraw(listId);
}

void CTarnPCMRoutingPage::OnSlotDoubleClicked(int listId, int row) {
    // ClearSlot tests the row and the read-only state, so a double click outside the rows does
    // nothing.
    if (Slots(listId) != nullptr) ClearSlot(listId == kRoutingInputList, row);
}

void CTarnPCMRoutingPage::OnSlotDeleteKey(int listId) {
    if (Slots(listId) == nullptr) return;
    const bool input = listId == kRoutingInputList;
    // Clearing a slot refreshes the list inside the loop. This is harmless to the walk, since
    // RefreshList keeps the selected flags and the number of rows.
    for (int slot = 0; slot < m_slotCount; ++slot)
        if (RowsOf(input)[static_cast<size_t>(slot)].selected) ClearSlot(input, slot);
}

void CTarnPCMRoutingPage::OnTreeExpanded(int treeId, size_t board, bool expanded) {
    if (treeId != kRoutingInputTree && treeId != kRoutingOutputTree) return;
    std::vector<PhysicalBoard>& tree = TreeOf(treeId == kRoutingInputTree);
    if (board >= tree.size()) return;
    tree[board].expanded = expanded;
    // The state lives in the page's tree and so lasts only until the next RebuildTrees.
    tree[board].image = expanded ? kImageOpenFolder : kImageClosedFolder;
    Redraw(treeId);
}

void CTarnPCMRoutingPage::OnWindowGone(int id) {
    const int index = id - kRoutingInputList;
    // The window is going away by itself, so its pointer is only forgotten and Detach is not
    // called.
    if (index >= 0 && index < 4) m_windows[static_cast<size_t>(index)] = nullptr;
}

// ---- the settings documents ----

HRESULT CTarnPCMRoutingPage::WriteXML(platform::xml::SaxContentHandler* handler,
                                      platform::xml::SaxAttributes* attributes) {
    ComPtr<ITarnManager9> manager;
    // Without the manager interface the boards are still written, with the type TarnDCT_UNKNOWN.
    if (m_manager) ComPtr<IUnknown>(m_manager.Get()).As(&manager);
    for (ULONG board = 0; board < BoardCount() && board < com::kRoutingRows; ++board) {
        attributes->Clear();
        const std::u16string id = FormatW(u"%d", static_cast<int>(board));
        if (const HRESULT hr = attributes->Add(u"ID", id); FAILED(hr))
            platform::ShowMessageBox(
                SiteParent(),
                FormatW(u"error 0x%x, iCount = %d, %ls\n", static_cast<unsigned>(hr),
                        static_cast<int>(attributes->Count()), id.c_str()),
                u"routing Page", 0);
        handler->StartElement(u"Board", attributes);
        // One attributes object serves all the elements, so it is cleared as soon as the start tag
        // is written; otherwise the ID would also appear on the child elements.
        attributes->Clear();
        tagTarnDCType type = TarnDCT_UNKNOWN;
        if (manager) manager->GetDCType(board, &type);
        XmlWriteLong(handler, attributes, u"DCType", static_cast<LONG>(type));
        WriteBoardExtra(board, handler, attributes);
        for (int slot = 0; slot < m_slotCount; ++slot) {
            const auto s = static_cast<size_t>(slot);
            attributes->Add(u"ID", FormatW(u"%d", slot));
            handler->StartElement(u"Slot", attributes);
            attributes->Clear();
            // The raw table value is stored, which is the group index plus 1, or 0 for a free
            // slot.
            XmlWriteLong(handler, attributes, u"Input", static_cast<LONG>(m_input[board][s]));
            XmlWriteLong(handler, attributes, u"Output", static_cast<LONG>(m_output[board][s]));
            handler->EndElement(u"Slot");
        }
        handler->EndElement(u"Board");
    }
    XmlWriteLong(handler, attributes, u"SendReturnCount", static_cast<LONG>(m_internalBusCount));
    return S_OK;
}

HRESULT CTarnPCMRoutingPage::ReadXML(const platform::xml::Node& element) {
    // A single card with per-group enables keeps its own routing.
    if (SingleBoardWithGroups(BoardCount(), m_cardPageList)) return S_FALSE;
    // The document is read straight into the live tables, so the old routing is kept aside and the
    // refuse lambda puts it back before logging and returning S_FALSE.
    const com::RoutingTable keptInput = m_input, keptOutput = m_output;
    const ULONG keptCount = m_internalBusCount;
    const auto refuse = [&](DWORD flags, bool card, bool bus, bool boards) {
        m_input = keptInput;
        m_output = keptOutput;
        m_internalBusCount = keptCount;
        LogRefusal(flags, card, bus, boards);
        return S_FALSE;
    };

    bool cardChanged = false, busModeChanged = false, boardSetChanged = false;
    // A board that the document does not mention keeps the stored type 0, and is reported as a
    // changed card if its real type is another.
    std::array<LONG, com::kRoutingRows> storedTypes{};
    std::vector<platform::xml::Node> boards;
    element.SelectNodes(u"Board", boards);
    for (const platform::xml::Node& node : boards) {
        LONG board = -1;
        if (FAILED(XmlGetLong(node, u"@ID", board)) || board < 0)
            return refuse(0, false, false, true);
        if (static_cast<ULONG>(board) >= std::min<ULONG>(BoardCount(), com::kRoutingRows)) {
            // A board beyond those present is noted and skipped, and reading goes on, so the log
            // can name the other differences too. A missing or negative ID ends the reading at
            // once.
            boardSetChanged = true;
            continue;
        }
        const auto row = static_cast<size_t>(board);
        XmlGetLong(node, u"DCType/text()", storedTypes[row]);
        ReadBoardExtra(static_cast<ULONG>(board), node);
        std::vector<platform::xml::Node> slots;
        node.SelectNodes(u"Slot", slots);
        for (const platform::xml::Node& slotNode : slots) {
            LONG slot = -1;
            if (FAILED(XmlGetLong(slotNode, u"@ID", slot)) || slot < 0)
                return refuse(0, false, true, false);
            if (slot >= m_slotCount) {
                // Slots past the bus size mean the document comes from the larger bus: slot 8 of a
                // 16-slot document has no place on the 8-slot bus.
                busModeChanged = true;
                continue;
            }
            const auto s = static_cast<size_t>(slot);
            XmlGetULong(slotNode, u"Input/text()", m_input[row][s]);
            XmlGetULong(slotNode, u"Output/text()", m_output[row][s]);
        }
    }
    LONG count = static_cast<LONG>(m_internalBusCount);
    XmlGetLong(element, u"SendReturnCount/text()", count);
    // The sign is tested before the cast, as a negative count would turn into a large unsigned
    // one.
    if (count < 0 || !IsBusChoice(m_mode, static_cast<ULONG>(count)))
        return refuse(0, false, busModeChanged, boardSetChanged);
    m_internalBusCount = static_cast<ULONG>(count);

    for (ULONG board = 0; board < BoardCount() && board < com::kRoutingRows; ++board)
        if (m_boards[board].type != storedTypes[board]) {
            cardChanged = true;
            // The group values of another card type have no meaning for this one, so the rows are
            // emptied before the check looks at them.
            m_input[board] = {};
            m_output[board] = {};
        }
    DWORD flags = 0;
    CheckRouting(&flags);
    // An empty routing is also refused, because kNothingRouted is one of the flags; the current
    // routing then stays.
    if (flags != 0 || cardChanged || busModeChanged || boardSetChanged)
        return refuse(flags, cardChanged, busModeChanged, boardSetChanged);
    // The copies are not renewed here, so a document that differs from the applied routing leaves
    // the page dirty and waits for Apply.
    SelectBusPosition();
    RefreshLists();
    return S_OK;
}

void CTarnPCMRoutingPage::LogRefusal(DWORD flags, bool cardChanged, bool busModeChanged,
                                     bool boardSetChanged) {
    // A document that only routes nothing is no mismatch worth telling.
    if (flags == kNothingRouted && !cardChanged && !busModeChanged && !boardSetChanged) return;
    // The flags are logged as a number, with 3 standing for a gap in both directions; the other
    // three values are 0 or 1.
    const std::u16string text =
        RefusalText(m_mode) +
        FormatW(
            u"nReturnErrors = %d\n bDCConfigurationChanged = %d\n "
            u"bZORMAConfigurationChanged = %d\n bOndrelConfigurationChanged = %d\n ",
            static_cast<int>(flags), cardChanged ? 1 : 0, busModeChanged ? 1 : 0,
            boardSetChanged ? 1 : 0);
    LOG4CXX_WARN(Log(), platform::Utf16ToUtf8(text));
}

// ---- the factory's makers ----

IPropertyPage* MakePcmRoutingPage(const kernel::ManagerPageArgs& args) {
    return MakeRoutingPage<CTarnPCMRoutingPage>(args);
}
IPropertyPage* MakePcm2FSRoutingPage(const kernel::ManagerPageArgs& args) {
    return MakeRoutingPage<CTarnPCM2FSRoutingPage>(args);
}
IPropertyPage* MakePcm4FSRoutingPage(const kernel::ManagerPageArgs& args) {
    return MakeRoutingPage<CTarnPCM4FSRoutingPage>(args);
}
IPropertyPage* MakePcm8FSRoutingPage(const kernel::ManagerPageArgs& args) {
    return MakeRoutingPage<CTarnPCM8FSRoutingPage>(args);
}
IPropertyPage* MakeDsdRoutingPage(const kernel::ManagerPageArgs& args) {
    return MakeRoutingPage<CTarnDSDRoutingPage>(args);
}
IPropertyPage* MakeDxdRoutingPage(const kernel::ManagerPageArgs& args) {
    return MakeRoutingPage<CTarnDXDRoutingPage>(args);
}

}  // namespace tarn::ui::pages
