// The real-time core routing pages over a manager on DSP boards: the tables and names a store
// writes, when it applies them, when a page is dirty, the names typed into the lists, the
// "LivesName" elements of the settings documents, and the six pages the manager runs without a
// window at its initialisation.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/wstring.h"
#include "platform/ipc/process.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/com/pages/routing_pages.h"
#include "tarn/com/tests/xmllint.h"
#include "tarn/kernel/daughter_cards.h"
#include "tarn/kernel/dc_commands.h"
#include "tarn/routing/board_colors.h"
#include "tarn/ui/pages/model/dc_aesebu_page.h"
#include "tarn/ui/pages/model/dc_madi_page.h"
#include "tarn/ui/pages/model/page_factory.h"
#include "tarn/ui/pages/model/page_kinds.h"
#include "tarn/ui/pages/model/rtx_routing_pages.h"
#include "tarn/ui/pages/model/tests/board_pages_fixture.h"

namespace tarn::ui::pages::testing {
namespace {

using kernel::BoardPageKind;
using kernel::ManagerPageKind;

// Counts the applications of the routing that reach the bus.
class CountingBus final : public com::IBusRouting {
public:
    // The count lives in the fixture and is only referenced here, so it must outlive the bus that
    // the manager's platform holds.
    explicit CountingBus(int& resets) : resets_(resets) {}
    // Succeeds without routing anything, so an Apply that reaches the bus can be told only by the
    // count.
    HRESULT ResetBusRouting() override {
        ++resets_;
        return S_OK;
    }

private:
    int& resets_;
};

// Each test builds its boards with Boards(), makes pages with Routing() and then compares three
// views: the page's lists, the manager's name sets, and the manager's slot tables. `applied`
// separates storing a table from sending it to the bus.
class RtxRoutingPagesTest : public BoardPagesTest {
protected:
    // Boards with the cards of `codes`, capable of DSD and DXD, at 48 kHz in PCM.
    void Boards(std::vector<std::set<ULONG>> codes) {
        // The cards are chosen before Attach. The capability words follow it, set on each card,
        // and the manager opens last.
        for (size_t i = 0; i < codes.size(); ++i) NextCards()[i] = codes[i];
        Attach(static_cast<ULONG>(codes.size()));
        for (size_t i = 0; i < codes.size(); ++i) {
            Card(i).words[kernel::kDCCommandDsdCapable] = 1;
            Card(i).words[kernel::kDCCommandDxdCapable] = 1;
        }
        Open();
        // The counting bus goes in after Open, so `applied` starts at 0 and whatever opening the
        // manager did is not counted.
        Manager().Platform().SetBusRouting(std::make_unique<CountingBus>(applied));
    }
    // A plain upcast that adds no reference: the card page must be kept alive elsewhere while the
    // call uses the pointer.
    IPropertyPage* Unknown(IVNPropertyPage& page) { return &page; }
    // A routing page as the page-set builder makes it, with the card pages given.
    template <typename Page = CTarnRTXPCMRoutingPage>
    Page& Routing(ManagerPageKind kind, std::vector<IPropertyPage*> cards = {}) {
        kernel::ManagerPageArgs args;
        args.kind = kind;
        args.manager = Args(BoardPageKind::MADI).manager;
        // Points into `cards`, which lives only until this helper returns. Without card pages the
        // array is null and the count 0.
        args.boardCardPages = cards.empty() ? nullptr : cards.data();
        args.boardCount = static_cast<ULONG>(cards.size());
        IPropertyPage* made = LibraryPageFactory().CreateManagerPage(args);
        EXPECT_NE(made, nullptr);
        ComPtr<IPropertyPage> held;
        // Takes over the reference the factory returned without adding one. The copy in `pages_`
        // keeps the page alive, which is what makes returning a plain reference valid.
        held.Attach(made);
        pages_.push_back(held);
        // `Page` must be a class the page of this kind really has. The PCM class fits all six
        // kinds, the DSD page included, which is why tests can keep them in one vector.
        auto& page = *dynamic_cast<Page*>(static_cast<IVNPropertyPage*>(made));
        // Loads before showing, so the lists are filled from the names the manager already keeps.
        EXPECT_EQ(page.LoadRouting(), S_OK);
        page.OnPageShown();
        return page;
    }
    com::IManagerPageServices& Services() { return Manager().Pages(); }
    // The result code is dropped: if nothing is written, the caller sees a default-constructed
    // name.
    com::CLiveName Name(ULONG set, bool input, ULONG id) {
        com::CLiveName name;
        Services().GetLiveName(set, input, id, &name);
        return name;
    }
    ULONG Inputs(ULONG set) {
        ULONG inputs = 0, outputs = 0;
        Services().GetNameSetSize(set, &inputs, &outputs);
        return inputs;
    }
    // A row is one board and its 16 columns are that board's entries in order. An entry is a
    // one-based bus slot, and 0 means nothing is routed there.
    std::vector<ULONG> TableRow(ULONG set, bool input, ULONG row) {
        std::vector<ULONG> out(16);
        for (ULONG c = 0; c < 16; ++c) Services().GetRoutingEntry(set, input, row, c, &out[c]);
        return out;
    }
    // The user types `text` into a cell of the list and presses Enter.
    static void Type(CTesselListCtrl& list, int row, int column, std::u16string_view text) {
        // Opens the in-place editor, which exists only for an editable cell. On failure the
        // assertion leaves this helper alone, and the calling test runs on.
        list.EditCell(row, column);
        CItemEdit* editor = list.GetTextEditor();
        ASSERT_NE(editor, nullptr);
        editor->OnKeyDown('X', false);
        editor->SetWindowText(text);
        // Enter is what commits the text to the cell; Escape, used further down, closes the editor
        // instead.
        editor->OnKeyDown(platform::ui::VK_RETURN, false);
    }
    static std::string Narrow(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

    // Applications that reached the bus since Boards() ran; it is never set back within a test.
    int applied = 0;
};

TEST_F(RtxRoutingPagesTest, StoresTwoBoardsNamesOneAfterTheOther) {
    Boards({{kernel::kDCPresenceAESEBU}, {kernel::kDCPresenceAESEBU}});
    auto& page = Routing(ManagerPageKind::RtxPcmRouting);
    // Each AES/EBU card gives 24 channels at this rate, so the second board starts at row 24. Row
    // 27 is its fourth channel: number 28 in the list, and the right side of the second pair,
    // hence "XLR 2.R".
    ASSERT_EQ(page.InputList().GetItemCount(), 48);
    EXPECT_EQ(Narrow(page.InputList().GetItemText(27, 0)), "28");
    EXPECT_EQ(Narrow(page.InputList().GetItemText(27, 1)), "Front");
    EXPECT_EQ(Narrow(page.InputList().GetItemText(27, 2)), "XLR 2.R");
    EXPECT_EQ(page.IsPageDirty(), S_FALSE);

    // The bar cannot stay in a name: the list shows an underscore in its place, and that changed
    // text is what gets stored.
    Type(page.InputList(), 27, 4, u"Kick|In");
    Type(page.InputList(), 27, 3, u"Drums");
    EXPECT_EQ(Narrow(page.InputList().GetItemText(27, 4)), "Kick_In");
    EXPECT_EQ(page.IsPageDirty(), S_OK);
    EXPECT_EQ(page.BeginApply(), S_OK);
    EXPECT_EQ(page.Apply(), S_OK);
    EXPECT_EQ(page.EndApply(), S_OK);

    ASSERT_EQ(Inputs(0), 48u);
    // The id of a stored name is the index of the board it belongs to: 0 for channels 0 to 23, 1
    // for channels 24 to 47.
    for (ULONG i = 0; i < 48; ++i) EXPECT_EQ(Name(0, true, i).id, i < 24 ? 0 : 1) << i;
    EXPECT_EQ(Narrow(Name(0, true, 27).name), "Kick_In");
    EXPECT_EQ(Narrow(Name(0, true, 27).bank), "Drums");
    // 24 channels make three groups of eight. Slot numbers start again at 1 on each board, so the
    // second board's row also reads 1, 2, 3 and not 4, 5, 6.
    const std::vector<ULONG> groups = {1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(TableRow(0, true, 1), groups);
    EXPECT_EQ(TableRow(0, false, 1), groups);
    // This page's mode is the one the engine runs in, PCM at 48 kHz, so the store also reaches the
    // bus, once for both boards.
    EXPECT_EQ(applied, 1);

    // Stored: the next Apply has nothing to send and leaves the boards' outputs alone.
    EXPECT_EQ(page.IsPageDirty(), S_FALSE);
    EXPECT_EQ(page.Apply(), S_OK);
    EXPECT_EQ(applied, 1);

    // A page made afterwards shows the names the manager keeps.
    auto& again = Routing(ManagerPageKind::RtxPcmRouting);
    EXPECT_EQ(Narrow(again.InputList().GetItemText(27, 4)), "Kick_In");
    // Row 3 is the same channel on the first board. It stays empty, which shows that names are
    // kept by board and channel and not by channel alone.
    EXPECT_EQ(Narrow(again.InputList().GetItemText(3, 4)), "");
}

// The page belongs to the double rates while the engine runs at 48 kHz. Its table and names are
// kept for later, and the bus is not touched.
TEST_F(RtxRoutingPagesTest, A2FSPageAt48kHzStoresWithoutApplying) {
    Boards({{kernel::kDCPresenceTDIF}});
    auto& page = Routing(ManagerPageKind::RtxPcm2FSRouting);
    Type(page.OutputList(), 0, 4, u"Left");
    EXPECT_EQ(page.Apply(), S_OK);
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(TableRow(1, false, 0),
              (std::vector<ULONG>{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Narrow(Name(1, false, 0).name), "Left");
    // Doubling the rate halves the card's 24 channels to 12, yet the row above still takes three
    // slots: each slot now carries four channels.
    EXPECT_EQ(Inputs(1), 12u);
}

TEST_F(RtxRoutingPagesTest, TheDsdPageFillsTheSlotsInOrderAndEveryDsdNameSet) {
    Boards({{kernel::kDCPresenceTDIF}, {kernel::kDCPresenceAESEBU}});
    // The variant is set before the card page is made. It also shows in the board's label, which
    // reads "AES/EBU-SRC".
    Card(1).words[kernel::kDCCommandCardVariant] = kernel::kDCVariantAESEBUSRC;
    auto& aes = Make<CTarnDC4Page>(BoardPageKind::AESEBU, 1);
    aes.OnPageShown();
    // The choices are made before the routing page exists, so that page loads with the card's DSD
    // layout already in place.
    PickOn(aes, kAESDsdInputMapping, u"P3D");
    PickOn(aes, kDCInputAudioFormat, u"DSD");
    PickOn(aes, kDCOutputAudioFormat, u"DSD");
    auto& page =
        Routing<CTarnRTXDSDRoutingPage>(ManagerPageKind::RtxDsdRouting, {nullptr, Unknown(aes)});
    // All four inputs come from the second board; the first adds no rows. Row 0 of the list is
    // therefore channel 0 of board 1.
    EXPECT_EQ(page.InputList().GetItemCount(), 4);
    EXPECT_EQ(Narrow(page.GetBoardLabel(1)), "AES/EBU-SRC (# 1235)");
    Type(page.InputList(), 0, 4, u"Violin");
    EXPECT_EQ(page.Apply(), S_OK);
    // In DSD an entry stands for one channel, not a group of eight. P3D puts the four inputs in
    // slots 3 to 6, and they fill the row from its first column without gaps.
    EXPECT_EQ(TableRow(4, true, 1),
              (std::vector<ULONG>{3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Sony on the output: the converters' card uses positions 3 to 7.
    EXPECT_EQ(TableRow(4, false, 1),
              (std::vector<ULONG>{4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The TDIF card has no DSD channels.
    EXPECT_EQ(TableRow(4, true, 0), std::vector<ULONG>(16, 0));
    // There is one slot table for DSD but a name set for each DSD rate, so a single store must
    // write the same names to all three sets.
    for (const LONG mode : {TarnAM_DSD64, TarnAM_DSD128, TarnAM_DSD256}) {
        const ULONG set = com::GetChannelNameSet(TarnSR_44100, mode);
        EXPECT_EQ(Inputs(set), 4u) << mode;
        EXPECT_EQ(Narrow(Name(set, true, 0).name), "Violin") << mode;
        // The id is 1 although this is the first name in the set, because the board without DSD
        // channels takes no places.
        EXPECT_EQ(Name(set, true, 0).id, 1) << mode;
    }
}

TEST_F(RtxRoutingPagesTest, AMadiPageTurnedExtendedDirtiesEveryPage) {
    Boards({{kernel::kDCPresenceMADI}});
    auto& madi = Make<CTarnDC2Page>(BoardPageKind::MADI, 0);
    madi.OnPageShown();
    std::vector<CTarnRTXPCMRoutingPage*> pages;
    // All six pages watch the same card page, so one change there has to reach each of them.
    for (const ManagerPageKind kind :
         {ManagerPageKind::RtxPcmRouting, ManagerPageKind::RtxPcm2FSRouting,
          ManagerPageKind::RtxPcm4FSRouting, ManagerPageKind::RtxPcm8FSRouting,
          ManagerPageKind::RtxDxdRouting, ManagerPageKind::RtxDsdRouting})
        pages.push_back(&Routing(kind, {Unknown(madi)}));
    for (auto* page : pages) EXPECT_EQ(page->IsPageDirty(), S_FALSE) << Narrow(page->Title());

    ClickOn(madi, kMADIStandard, platform::ui::BST_UNCHECKED);
    // The extended frame carries 64 channels instead of 56, which makes eight groups instead of
    // seven. The pages turn dirty without anything being edited in them.
    ClickOn(madi, kMADIExtended);
    for (auto* page : pages) EXPECT_EQ(page->IsPageDirty(), S_OK) << Narrow(page->Title());
    EXPECT_EQ(pages[0]->CountPresentGroups(0, true), 8);
    EXPECT_EQ(pages[0]->Apply(), S_OK);
    EXPECT_EQ(TableRow(0, true, 0),
              (std::vector<ULONG>{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Inputs(0), 64u);
    EXPECT_EQ(pages[0]->IsPageDirty(), S_FALSE);
    // Applying one page cleans that page alone. The others still hold tables for the old frame
    // until they are applied themselves.
    EXPECT_EQ(pages[1]->IsPageDirty(), S_OK);
}

// On a wire that does not carry DSD the DXD and DSD channels follow the AES/EBU card's speed: a
// new speed must dirty those pages too, or their tables keep the old groups.
TEST_F(RtxRoutingPagesTest, AnAesSpeedChangeOnAPcmWireDirtiesTheDxdPage) {
    Boards({{kernel::kDCPresenceAESEBU}});
    auto& aes = Make<CTarnDC4Page>(BoardPageKind::AESEBU, 0);
    aes.OnPageShown();
    // The format and speed are set before the routing pages are made, so both start clean and only
    // the later change of speed can dirty them.
    PickOn(aes, kDCInputAudioFormat, u"DXD");
    PickOn(aes, kAESHsrList, u"44.1k / 48k");
    auto& dxd = Routing(ManagerPageKind::RtxDxdRouting, {Unknown(aes)});
    auto& pcm = Routing(ManagerPageKind::RtxPcmRouting, {Unknown(aes)});
    EXPECT_EQ(dxd.CountPresentGroups(0, true), 3);
    ASSERT_EQ(dxd.IsPageDirty(), S_FALSE);

    PickOn(aes, kAESHsrList, u"88.2k / 96k");
    // Doubling the wire's speed takes the DXD layout from three groups to six, so a table stored
    // earlier would route only half of them.
    EXPECT_EQ(dxd.CountPresentGroups(0, true), 6);
    EXPECT_EQ(dxd.IsPageDirty(), S_OK);
    // The 1FS layout does not depend on the speed.
    EXPECT_EQ(pcm.IsPageDirty(), S_FALSE);
    EXPECT_EQ(dxd.Apply(), S_OK);
    EXPECT_EQ(TableRow(5, true, 0),
              (std::vector<ULONG>{1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(dxd.IsPageDirty(), S_FALSE);
}

TEST_F(RtxRoutingPagesTest, ThePageSetsRoutingPagesFollowTheirBoardsCardPages) {
    Boards({{kernel::kDCPresenceADAT}, {kernel::kDCPresenceMADI}});
    // The manager makes its pages through the registered factory. The earlier one is kept and put
    // back, so that the registration does not leak into other tests.
    kernel::IBoardPageFactory* previous = kernel::SetBoardPageFactory(&LibraryPageFactory());
    Manager().State().m_bTesselEngine = true;
    IPropertyPage** made = nullptr;
    ULONG count = 0;
    // Hands back an array in task memory holding one reference per page. The references and the
    // array are released separately below.
    ASSERT_EQ(Manager().Pages().CreatePropertyPageSet(1, nullptr, &made, &count), S_OK);
    kernel::SetBoardPageFactory(previous);
    std::vector<ComPtr<IPropertyPage>> set(count);
    CTarnDC2Page* madi = nullptr;
    std::vector<CTarnRTXPCMRoutingPage*> routing;
    for (ULONG i = 0; i < count; ++i) {
        // Each reference passes to its ComPtr. The typed pointers collected beside it own nothing
        // and are valid only while `set` holds the pages.
        set[i].Attach(made[i]);
        if (auto* page = dynamic_cast<CTarnDC2Page*>(made[i])) madi = page;
        if (auto* page = dynamic_cast<CTarnRTXPCMRoutingPage*>(made[i])) routing.push_back(page);
    }
    CoTaskMemFree(made);
    ASSERT_NE(madi, nullptr);
    ASSERT_EQ(routing.size(), 6u);
    for (auto* page : routing) EXPECT_EQ(page->IsPageDirty(), S_FALSE) << Narrow(page->Title());
    // The count is asked for board 1, the MADI board: seven groups while its page is still on the
    // standard frame.
    EXPECT_EQ(routing[0]->CountPresentGroups(1, true), 7);

    ClickOn(*madi, kMADIStandard, platform::ui::BST_UNCHECKED);
    ClickOn(*madi, kMADIExtended);
    for (auto* page : routing) EXPECT_EQ(page->IsPageDirty(), S_OK) << Narrow(page->Title());
    EXPECT_EQ(routing[0]->CountPresentGroups(1, true), 8);
    // The group count follows the card page at once, but the rows are rebuilt here: 16 for ADAT
    // and 64 for extended MADI.
    routing[0]->RefreshLists();
    EXPECT_EQ(routing[0]->InputList().GetItemCount(), 16 + 64);
    // The plain pointers go first, then the pages, and both before the engine flag is cleared, so
    // the pages are released in the state they were made in.
    routing.clear();
    set.clear();
    Manager().State().m_bTesselEngine = false;
}

TEST_F(RtxRoutingPagesTest, TheWindowlessPagesOfTheInitialisationFillEveryMode) {
    Boards({{kernel::kDCPresenceMADI}, {kernel::kDCPresenceAESEBU2}});
    // Changed after Boards(), which marks all cards as capable of both formats, and before the
    // pages run and build their tables.
    Card(1).words[kernel::kDCCommandDxdCapable] = 0;  // no DXD on the AES/EBU II board
    kernel::IBoardPageFactory* previous = kernel::SetBoardPageFactory(&LibraryPageFactory());
    auto& state = Manager().State();
    state.m_bTesselEngine = true;
    // Makes the routing pages without a window, using the registered factory, and stores each
    // mode. The factory and the engine flag must therefore be in place before this call.
    com::ApplySavedRoutingThroughPages(state, Args(BoardPageKind::MADI).manager, nullptr,
                                       Manager().Platform().Routing());
    state.m_bTesselEngine = false;
    kernel::SetBoardPageFactory(previous);

    // Without their card pages: 7 MADI groups, 16 DSD channels; the AES/EBU II card at 1FS.
    EXPECT_EQ(TableRow(0, true, 0)[6], 7u);
    EXPECT_EQ(TableRow(0, true, 0)[7], 0u);
    EXPECT_EQ(TableRow(0, true, 1)[2], 3u);
    EXPECT_EQ(TableRow(3, false, 0)[6], 7u);
    EXPECT_EQ(TableRow(4, true, 0)[15], 16u);  // DSD
    EXPECT_EQ(TableRow(4, true, 1)[7], 8u);    // Sony, as the card holds
    EXPECT_EQ(TableRow(5, true, 0)[15], 16u);  // DXD
    EXPECT_EQ(TableRow(5, true, 1), std::vector<ULONG>(16, 0));
    // Sums of the MADI and AES/EBU II channels. The name sets are not in the order of the slot
    // tables: DXD is name set 4 but table 5, and DSD is table 4 but name sets 5 to 7. Set 4 holds
    // just MADI's 16, since the other board has no DXD.
    const ULONG names[] = {56 + 24, 28 + 12, 14 + 6, 7 + 3, 16, 16 + 8, 16 + 8, 16 + 8};
    for (ULONG set = 0; set < 8; ++set) EXPECT_EQ(Inputs(set), names[set]) << set;
    // All modes are stored, but a single one is sent to the bus.
    EXPECT_EQ(applied, 1);  // the mode the engine runs in: PCM at 48 kHz
}

TEST_F(RtxRoutingPagesTest, OnlyTheUserColumnsOfAnEditableListEdit) {
    Boards({{kernel::kDCPresenceADAT}});
    auto& page = Routing(ManagerPageKind::RtxPcmRouting);
    CTesselListCtrl& list = page.InputList();
    // Columns 0 to 2 hold the number, bank and name of the channel and are fixed. Columns 3 and 4
    // hold the user's bank and name.
    for (int column = 0; column < 5; ++column) {
        list.EditCell(2, column);
        EXPECT_EQ(list.GetTextEditor() != nullptr, column == 3 || column == 4) << column;
        // Escape closes the editor, so that the next column is tested without one left open.
        if (list.GetTextEditor() != nullptr)
            list.GetTextEditor()->OnKeyDown(platform::ui::VK_ESCAPE, false);
    }
    // Sets the list up again as not editable. The user's name column, which opened an editor
    // above, must now refuse.
    list.SetUp(false, true, &page);
    page.RefreshLists();
    list.EditCell(2, 4);
    EXPECT_EQ(list.GetTextEditor(), nullptr);
    // The first row of each bank carries its board's colour, darker when not editable.
    EXPECT_TRUE(list.CellBackground(0, 0).has_value());
    EXPECT_FALSE(list.CellBackground(1, 0).has_value());
    EXPECT_FALSE(list.CellBackground(0, 1).has_value());
    // Row 8 starts the card's second bank of eight, so it is coloured like row 0, in the darker
    // shade of a list that cannot be edited.
    EXPECT_EQ(list.CellBackground(8, 0), routing::DarkenColor(routing::BoardColors[0], 2));
}

TEST_F(RtxRoutingPagesTest, KeepsTheEnterKeysOnly) {
    Boards({{kernel::kDCPresenceADAT}});
    auto& page = Routing(ManagerPageKind::RtxPcmRouting);
    using platform::ui::WM_KEYDOWN;
    using platform::ui::WM_KEYUP;
    // Bits 16 to 23 of a key message's lParam hold the scan code and bit 24 the extended flag.
    // 0x1C is the main Enter key, and 0x11C is the same code with the flag, the keypad's Enter.
    // The last row has Enter's scan code in a character message, which is not kept.
    const struct {
        UINT message;
        LONG scan;
        LONG keep;
    } keys[] = {{WM_KEYDOWN, 0x1C, TRUE}, {WM_KEYUP, 0x1C, TRUE},    {WM_KEYDOWN, 0x11C, TRUE},
                {WM_KEYUP, 0x11C, TRUE},  {WM_KEYDOWN, 0x01, FALSE}, {WM_KEYDOWN, 0x1E, FALSE},
                {0x0102, 0x1C, FALSE}};
    for (const auto& k : keys) {
        tagMSG message{};
        message.message = k.message;
        message.lParam = (k.scan << 16) | 1;
        // A value that is neither TRUE nor FALSE, so a call that leaves the result unwritten fails
        // the comparison.
        LONG keep = -1;
        EXPECT_EQ(page.KeepsKeyMessage(&message, &keep), S_OK);
        EXPECT_EQ(keep, k.keep) << std::hex << k.message << " " << k.scan;
    }
    tagMSG message{};
    EXPECT_EQ(page.KeepsKeyMessage(&message, nullptr), E_INVALIDARG);
}

TEST_F(RtxRoutingPagesTest, EachPageItsTitleKindAndElement) {
    Boards({{kernel::kDCPresenceADAT}});
    // One class serves these kinds, and the kind alone selects the title, id and element. The ids
    // do not follow the order of the kinds: DXD has 0x41 and DSD 0x40.
    const struct {
        ManagerPageKind kind;
        const char* title;
        WORD id;
        const char* element;
    } variants[] = {
        {ManagerPageKind::RtxPcmRouting, "PCM 44.1, 48kHz", 0x36, "Tarn_TesselPCMRoutingPage"},
        {ManagerPageKind::RtxPcm2FSRouting, "PCM 88.2,96kHz", 0x37, "Tarn_TesselPCM2FSRoutingPage"},
        {ManagerPageKind::RtxPcm4FSRouting, "PCM 176.4,192kHz", 0x38,
         "Tarn_TesselPCM4FSRoutingPage"},
        {ManagerPageKind::RtxPcm8FSRouting, "PCM 352.8,384kHz", 0x39,
         "Tarn_TesselPCM8FSRoutingPage"},
        {ManagerPageKind::RtxDxdRouting, "DXD project", 0x41, "Tarn_TesselDXDRoutingPage"},
        {ManagerPageKind::RtxDsdRouting, "DSD project", 0x40, "Tarn_TesselDSDRoutingPage"},
    };
    for (const auto& v : variants) {
        auto& page = Routing(v.kind);
        EXPECT_EQ(Narrow(page.Title()), v.title);
        GUID id{};
        EXPECT_EQ(page.GetPageId(&id), S_OK);
        // The element name ties a page to its part of a settings document, so a changed name would
        // leave saved names unread.
        EXPECT_EQ(id, PageKindId(v.id));
        EXPECT_EQ(Narrow(page.GetRootNodeName()), v.element);
        WCHAR* category = nullptr;
        EXPECT_EQ(page.GetCategory(&category), S_OK);
        EXPECT_EQ(Narrow(category), "Routing");
        // The category string is handed over in task memory, and the caller frees it.
        CoTaskMemFree(category);
        // No names have been entered on these pages, so there is nothing to clear.
        EXPECT_FALSE(page.Controls().IsWindowEnabled(kRtxClearNames));
        EXPECT_EQ(page.HighestGroup(), 32);
    }
}

TEST_F(RtxRoutingPagesTest, TheLegendTextNamesEachBoardInItsColour) {
    Boards({{kernel::kDCPresenceADAT}, {kernel::kDCPresenceMADI2}});
    auto& page = Routing(ManagerPageKind::RtxPcmRouting);
    // The legend travels as text in a control, one line per board: the colour in hex, a tab, then
    // the label. Parsing it back gives the boxes in board order.
    const std::vector<RtxLegendBox> legend =
        ParseRtxLegendText(page.Controls().GetWindowText(kRtxBoardLegend));
    ASSERT_EQ(legend.size(), 2u);
    EXPECT_EQ(legend[0], (RtxLegendBox{routing::BoardColors[0], u"ADAT (# 1234)"}));
    EXPECT_EQ(legend[1], (RtxLegendBox{routing::BoardColors[1], u"Unknown (# 1235)"}));
    // The MADI2 card has no channels on any page.
    EXPECT_EQ(page.InputList().GetItemCount(), 16);
    // Lines that are no box are left out.
    EXPECT_EQ(ParseRtxLegendText(u"zz\tbad\n\tnone\nFF0000\tBlue\n"),
              (std::vector<RtxLegendBox>{{0xFF0000, u"Blue"}}));
}

TEST_F(RtxRoutingPagesTest, WithoutAManagerNothingIsStored) {
    Boards({{kernel::kDCPresenceADAT}});
    // Built by hand because Routing() always passes a manager. The page can still be made, but its
    // calls that need the manager return E_FAIL.
    kernel::ManagerPageArgs args;
    args.kind = ManagerPageKind::RtxPcmRouting;
    ComPtr<IPropertyPage> made;
    made.Attach(LibraryPageFactory().CreateManagerPage(args));
    auto& page = *dynamic_cast<CTarnRTXPCMRoutingPage*>(static_cast<IVNPropertyPage*>(made.Get()));
    EXPECT_EQ(page.LoadUserNames(), E_FAIL);
    EXPECT_EQ(page.StoreRouting(), E_FAIL);
    EXPECT_EQ(page.BeginApply(), E_FAIL);
    EXPECT_EQ(page.EndApply(), E_FAIL);
    // The board count comes from the manager too, so it is 0 although a board is attached.
    EXPECT_EQ(page.BoardCount(), 0u);
}

// ---- the settings documents ----

TEST_F(RtxRoutingPagesTest, ReadsNamesAtTheirPlacesAndSkipsPlacesNoTableHas) {
    Boards({{kernel::kDCPresenceADAT}, {kernel::kDCPresenceADAT}});
    auto& page = Routing(ManagerPageKind::RtxPcmRouting);
    // Places outside the tables are skipped one by one and the load still succeeds: channels -1,
    // 256 and 2000000000, and boards -1 and 16.
    ASSERT_EQ(LoadSheet(page,
                        u"<Tarn_TesselPCMRoutingPage><LivesName>"
                        u"<Board ID=\"1\"><DCType>1</DCType><Inputs>"
                        u"<Live ID=\"5\"><UserBankName>Bank</UserBankName>"
                        u"<UserName>Five</UserName></Live>"
                        u"<Live ID=\"-1\"><UserName>before</UserName></Live>"
                        u"<Live ID=\"2000000000\"><UserName>far</UserName></Live>"
                        u"<Live ID=\"256\"><UserName>past</UserName></Live>"
                        u"</Inputs><Outputs><Live ID=\"0\"><UserName>Out</UserName></Live>"
                        u"</Outputs></Board>"
                        u"<Board ID=\"16\"><Inputs><Live ID=\"0\"><UserName>x</UserName>"
                        u"</Live></Inputs></Board>"
                        u"<Board ID=\"-1\"><Inputs><Live ID=\"0\"><UserName>y</UserName>"
                        u"</Live></Inputs></Board>"
                        u"</LivesName></Tarn_TesselPCMRoutingPage>"),
              S_OK);
    com::CChannelNameTable& table = page.Names(1);
    // The one accepted input is at place 5, so the table grows to six entries and places 0 to 4
    // are filled with empty names, marked by the id -1.
    ASSERT_EQ(table.InputCount(), 6u);
    for (ULONG i = 0; i < 5; ++i) {
        com::CLiveName empty;
        table.GetInputName(i, &empty);
        EXPECT_EQ(empty.id, -1);
    }
    com::CLiveName five;
    table.GetInputName(5, &five);
    EXPECT_EQ(five.id, 1);
    EXPECT_EQ(Narrow(five.bank), "Bank");
    EXPECT_EQ(Narrow(five.name), "Five");
    EXPECT_EQ(table.OutputCount(), 1u);
    // The document says nothing of board 0, so that board's table is empty.
    EXPECT_EQ(page.Names(0).InputCount(), 0u);
    // The lists show what was read; the page is dirty until it stores.
    EXPECT_EQ(Narrow(page.InputList().GetItemText(16 + 5, 4)), "Five");
    EXPECT_EQ(page.IsPageDirty(), S_OK);
}

TEST_F(RtxRoutingPagesTest, ABrokenElementKeepsTheNames) {
    Boards({{kernel::kDCPresenceADAT}});
    auto& page = Routing(ManagerPageKind::RtxPcmRouting);
    Type(page.InputList(), 0, 4, u"Kept");
    ASSERT_EQ(page.Apply(), S_OK);
    // A name without its place.
    EXPECT_EQ(LoadSheet(page,
                        u"<Tarn_TesselPCMRoutingPage><LivesName><Board ID=\"0\"><Inputs>"
                        u"<Live><UserName>lost</UserName></Live>"
                        u"</Inputs></Board></LivesName></Tarn_TesselPCMRoutingPage>"),
              E_FAIL);
    com::CLiveName name;
    page.Names(0).GetInputName(0, &name);
    EXPECT_EQ(Narrow(name.name), "Kept");
    EXPECT_EQ(page.IsPageDirty(), S_FALSE);
    // An element without names empties the tables.
    EXPECT_EQ(LoadSheet(page, u"<Tarn_TesselPCMRoutingPage/>"), S_OK);
    EXPECT_EQ(page.Names(0).InputCount(), 0u);
}

TEST_F(RtxRoutingPagesTest, TheNamesRoundTripThroughASettingsDocument) {
    Boards({{kernel::kDCPresenceADAT}, {kernel::kDCPresenceTDIF}});
    auto& page = Routing(ManagerPageKind::RtxPcm4FSRouting);
    // At this rate the ADAT card has four channels, so row 5 is the second channel of the TDIF
    // board. The name contains characters that XML must escape.
    Type(page.InputList(), 4 + 1, 4, u"Snare & <Top>");
    Type(page.OutputList(), 0, 3, u"Mains");
    const std::u16string saved = SavedElement(page);
    const std::filesystem::path file = dir_ / "names.xml";
    {
        // As the documents are kept: UTF-16 after its byte-order mark.
        std::ofstream out(file, std::ios::binary);
        // The mark FF FE announces little-endian order, so each unit below is written low byte
        // first. Leaving the block closes the stream, and the file is complete before it is read.
        out.put(static_cast<char>(0xFF)).put(static_cast<char>(0xFE));
        for (char16_t c : saved)
            out.put(static_cast<char>(c & 0xFF)).put(static_cast<char>(c >> 8));
    }
    using com::testing::XPath;
    EXPECT_EQ(XPath(file, "count(//Tarn_TesselPCM4FSRoutingPage/LivesName/Board)"), "2");
    // The card's type is saved beside its names; 6 is the TDIF card here, as 1 stood for ADAT in
    // the document above.
    EXPECT_EQ(XPath(file, "string(//Board[@ID='1']/DCType)"), "6");
    EXPECT_EQ(XPath(file, "string(//Board[@ID='1']/Inputs/Live[@ID='1']/UserName)"),
              "Snare & <Top>");
    EXPECT_EQ(XPath(file, "string(//Board[@ID='0']/Outputs/Live[@ID='0']/UserBankName)"), "Mains");

    auto& other = Routing(ManagerPageKind::RtxPcm4FSRouting);
    // The XML declaration is cut off, two characters past the start of its end mark, so that just
    // the element is loaded.
    ASSERT_EQ(LoadSheet(other, saved.substr(saved.find(u"?>") + 2)), S_OK);
    com::CLiveName name;
    other.Names(1).GetInputName(1, &name);
    EXPECT_EQ(Narrow(name.name), "Snare & <Top>");
    other.Names(0).GetOutputName(0, &name);
    EXPECT_EQ(Narrow(name.bank), "Mains");
    // Saving the loaded page must give the same text, which also covers the entries not looked up
    // above.
    EXPECT_EQ(SavedElement(other), saved);
}

// ---- on the Tessel machine ----

// The real Tessel platform, with Vorak and a simulated board carrying a daughter card, in a
// host of its own (the host's arguments after the machine's files: `extra`).
void RunTesselHost(std::vector<std::string> extra) {
    // Lives until this function returns, so it is still there while the host runs.
    platform::testing::TempRegistry registry;
    ::setenv("TARN_IPC_PREFIX", ("tarn-rtx-routing." + std::to_string(::getpid())).c_str(), 1);
    // The order is the one the host reads its arguments in; `extra` comes last because the card's
    // choice is its optional fifth argument.
    std::vector<std::string> args{TRIMEDIA_DIR, DRIVER_FILES_DIR, VORAK_BINARY, NIC_DRIVER_BINARY};
    args.insert(args.end(), extra.begin(), extra.end());
    auto host = platform::Process::Start(RTX_ROUTING_TESSEL_HOST, args);
    ASSERT_NE(host, nullptr);
    // The wait is bounded, so a host that hangs fails the test after two minutes instead of
    // blocking it.
    const platform::WaitStatus ended = host->Wait(std::chrono::seconds(120));
    // A host still running keeps the machine: it ends with the test.
    if (ended != platform::WaitStatus::Signaled) host->Terminate(1);
    ASSERT_EQ(ended, platform::WaitStatus::Signaled);
    // The host prints each check that failed and sums them up in its exit code, so this line
    // stands for all of them.
    EXPECT_EQ(host->ExitCode(), 0u);
}

// An ADAT card: the platform's start fills every mode's routing and names through the
// windowless pages.
TEST(RtxRoutingOnTheTesselMachine, ThePlatformsStartFillsEveryModeThroughThePages) {
    // Without an extra argument the host fits the ADAT card.
    RunTesselHost({});
}

// The live boards' MADI card: the pages made on the running machine list its channels.
TEST(RtxRoutingOnTheTesselMachine, TheLiveBoardsMadiCardIsListedWithItsBanksAndNames) {
    RunTesselHost({"madi"});
}

}  // namespace
}  // namespace tarn::ui::pages::testing
