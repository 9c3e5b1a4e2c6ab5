// The DSP-card routing pages over a manager on DSP boards: what the builder's SetRouting makes of
// the tables, dropping groups onto slots, the table check and its messages, applying to the
// manager's routing store, and the page's element of the settings documents.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/wstring.h"
#include "tarn/com/pages/routing_pages.h"
#include "tarn/kernel/daughter_cards.h"
#include "tarn/kernel/dc_commands.h"
#include "tarn/ui/pages/model/dc_aesebu_page.h"
#include "tarn/ui/pages/model/dc_madi_page.h"
#include "tarn/ui/pages/model/dsp_routing_page.h"
#include "tarn/ui/pages/model/page_factory.h"
#include "tarn/ui/pages/model/tests/board_pages_fixture.h"

namespace tarn::ui::pages::testing {
namespace {

using kernel::ManagerPageKind;

// The manager's page services as the page uses them, with the calls that reach the boards and
// the edit bracket heard; everything else is the manager's own.
class HeardServices final : public com::IManagerPageServices {
public:
    // Keeps the manager twice: as the plain pointer that answers unknown interfaces, and as the
    // page-services interface that the forwarders below call. The manager has to outlive this
    // object, since manager_ takes no reference.
    explicit HeardServices(IUnknown* manager) : manager_(manager) {
        void* p = nullptr;
        EXPECT_EQ(manager->QueryInterface(com::IID_IManagerPageServices, &p), S_OK);
        // Attach takes over the reference QueryInterface has just handed out, so real_ gives back
        // exactly one when it goes.
        real_.Attach(static_cast<com::IManagerPageServices*>(p));
    }
    HRESULT QueryInterface(REFIID iid, void** out) override {
        // Answering IUnknown and the page services here keeps a page that queries for them on this
        // wrapper, so its calls stay heard.
        if (iid == IID_IUnknown || iid == com::IID_IManagerPageServices) {
            *out = static_cast<com::IManagerPageServices*>(this);
            AddRef();
            return S_OK;
        }
        // Other interfaces come straight from the manager. A pointer obtained this way no longer
        // leads through this wrapper, so calls on it are not recorded.
        return manager_->QueryInterface(iid, out);
    }
    ULONG AddRef() override { return ++refs; }
    // Counts without ever deleting: the fixture's unique_ptr owns this object, and a delete at
    // zero would free it twice.
    ULONG Release() override { return --refs; }

    com::CPropertyPageSinks& PageSinks() override { return real_->PageSinks(); }
    HRESULT BeginPageEdit() override {
        // Recorded before forwarding, so a call counts as heard even if the manager then fails it.
        // The same goes for EndPageEdit and ApplyRouting.
        heard.push_back("BeginPageEdit");
        return real_->BeginPageEdit();
    }
    HRESULT EndPageEdit() override {
        heard.push_back("EndPageEdit");
        return real_->EndPageEdit();
    }
    HRESULT LockPages() override { return real_->LockPages(); }
    HRESULT UnlockPages() override { return real_->UnlockPages(); }
    HRESULT LeaseBoard(ULONG b, com::CBoardLease* l) override { return real_->LeaseBoard(b, l); }
    HRESULT LeaseBoardOf(const kernel::CKernelHandler* h, com::CBoardLease* l) override {
        return real_->LeaseBoardOf(h, l);
    }
    HRESULT GetBoardName(ULONG b, LPWSTR* n) override { return real_->GetBoardName(b, n); }
    HRESULT GetBoardDCTypeName(ULONG b, LPWSTR* n) override {
        return real_->GetBoardDCTypeName(b, n);
    }
    HRESULT GetLTCLock(LONG* v) override { return real_->GetLTCLock(v); }
    HRESULT SetLTCLock(LONG v) override { return real_->SetLTCLock(v); }
    HRESULT GetMicPreRecallOptions(LONG* v) override { return real_->GetMicPreRecallOptions(v); }
    HRESULT SetMicPreRecallOptions(LONG v) override { return real_->SetMicPreRecallOptions(v); }
    HRESULT GetExternalTimeCodeSource(ULONG* v) override {
        return real_->GetExternalTimeCodeSource(v);
    }
    HRESULT SetExternalTimeCodeSource(ULONG v) override {
        return real_->SetExternalTimeCodeSource(v);
    }
    HRESULT ListExternalTimeCodeSources(LPWSTR** n, ULONG* c) override {
        return real_->ListExternalTimeCodeSources(n, c);
    }
    HRESULT GetHostInsertBufferSize(ULONG* v) override { return real_->GetHostInsertBufferSize(v); }
    HRESULT SetHostInsertBufferSize(ULONG v) override { return real_->SetHostInsertBufferSize(v); }
    HRESULT GetVirtualASIOBufferSize(ULONG* v) override {
        return real_->GetVirtualASIOBufferSize(v);
    }
    HRESULT SetVirtualASIOBufferSize(ULONG v) override {
        return real_->SetVirtualASIOBufferSize(v);
    }
    HRESULT IsVirtualASIOEnabled(LONG* v) override { return real_->IsVirtualASIOEnabled(v); }
    HRESULT GetKernelBlockSize(ULONG* v) override { return real_->GetKernelBlockSize(v); }
    HRESULT GetHostInsertThreadCount(ULONG* v) override {
        return real_->GetHostInsertThreadCount(v);
    }
    HRESULT AreProcessorsReserved(LONG* v) override { return real_->AreProcessorsReserved(v); }
    HRESULT GetRoutingEntry(ULONG s, LONG i, ULONG r, ULONG c, ULONG* v) override {
        return real_->GetRoutingEntry(s, i, r, c, v);
    }
    HRESULT SetRoutingEntry(ULONG s, LONG i, ULONG r, ULONG c, ULONG v) override {
        // A count instead of an entry in heard, because one Apply may store many entries. Tests
        // compare the count before and after an Apply to see whether anything was stored.
        ++entriesSet;
        return real_->SetRoutingEntry(s, i, r, c, v);
    }
    HRESULT GetInternalBusCount(ULONG s, ULONG* v) override {
        return real_->GetInternalBusCount(s, v);
    }
    HRESULT SetInternalBusCount(ULONG s, ULONG v) override {
        return real_->SetInternalBusCount(s, v);
    }
    HRESULT GetBusMode(LONG* v) override { return real_->GetBusMode(v); }
    HRESULT ApplyRouting() override {
        heard.push_back("ApplyRouting");
        return real_->ApplyRouting();
    }
    HRESULT GetNameSetSize(ULONG s, ULONG* i, ULONG* o) override {
        return real_->GetNameSetSize(s, i, o);
    }
    HRESULT GetLiveName(ULONG s, LONG i, ULONG id, com::CLiveName* r) override {
        return real_->GetLiveName(s, i, id, r);
    }
    HRESULT SetLiveName(ULONG s, LONG i, ULONG id, const com::CLiveName& r) override {
        return real_->SetLiveName(s, i, id, r);
    }
    HRESULT ClearNameSet(ULONG s) override { return real_->ClearNameSet(s); }

    // Matches the whole method name, so the strings pushed above and those the tests ask for must
    // be spelled alike.
    size_t Heard(const std::string& what) const {
        return static_cast<size_t>(std::count(heard.begin(), heard.end(), what));
    }

    // Starts at 1 for the owner, like a freshly made COM object, though nothing here acts on the
    // count.
    ULONG refs = 1;
    std::vector<std::string> heard;
    size_t entriesSet = 0;

private:
    // Borrowed, not counted; the reference that is held on the manager's side is the one in real_.
    IUnknown* manager_;
    ComPtr<com::IManagerPageServices> real_;
};

// Lends the routing tests a manager with chosen cards, a recording wrapper around its services,
// and pages made by the real factory. A test calls Boards first, then Page, then Give to hand the
// page its tables, and after that drives the page as the user or the property sheet would.
class DspRoutingPageTest : public BoardPagesTest {
protected:
    // The order matters: pages were made with a plain pointer to services_, so they are released
    // first, then the wrapper with its reference to the manager, and last the base fixture.
    void TearDown() override {
        routing_.clear();
        services_.reset();
        BoardPagesTest::TearDown();
    }

    // Boards carrying the cards of these presence codes (none: no card), on the bus of 8 or
    // 16 slots.
    void Boards(std::vector<std::set<ULONG>> cards, bool zorma = false) {
        // The presence codes must be in place before Attach and Open bring the boards up. The bus
        // flag is set after Open but before any page exists, so pages made later see it: true
        // gives 8 slots, false gives 16.
        for (size_t i = 0; i < cards.size(); ++i) NextCards()[i] = cards[i];
        Attach(static_cast<ULONG>(cards.size()));
        Open();
        Manager().State().m_bZormaMode = zorma;
        services_ = std::make_unique<HeardServices>(Args(kernel::BoardPageKind::MADI).manager);
    }
    // A routing page as the builder makes it, not yet given its tables.
    CTarnPCMRoutingPage& Page(ManagerPageKind kind = ManagerPageKind::PcmRouting,
                              std::vector<IPropertyPage*> cardPages = {}) {
        // A test may make several pages and keep using the references. routing_ holds a COM
        // reference to each until TearDown, and growth of the vector moves the pointers, not the
        // pages.
        kernel::ManagerPageArgs args;
        args.kind = kind;
        args.manager = services_.get();
        // The array belongs to this call's parameter and is gone when Page returns, while the card
        // pages it points at are the caller's and must live as long as the routing page uses them.
        args.boardCardPages = cardPages.empty() ? nullptr : cardPages.data();
        args.boardCount = static_cast<ULONG>(cardPages.size());
        IPropertyPage* made = LibraryPageFactory().CreateManagerPage(args);
        EXPECT_NE(made, nullptr);
        ComPtr<IPropertyPage> held;
        // Attach adopts the reference the factory returned; the copy put into routing_ takes its
        // own, and held drops the first one on return.
        held.Attach(made);
        routing_.push_back(held);
        return *dynamic_cast<CTarnPCMRoutingPage*>(static_cast<IVNPropertyPage*>(made));
    }
    // SetRouting with these tables, row-major.
    static HRESULT Give(CTarnPCMRoutingPage& page, const com::RoutingTable& in,
                        const com::RoutingTable& out, ULONG buses = 0, LONG readOnly = 0) {
        // The tables are arrays of arrays without padding between rows, so a pointer to the first
        // element serves as the row-major block. Passing {} for a table gives one full of zeros,
        // meaning nothing is routed. The reason text is passed even when the page is editable.
        return page.SetRouting(readOnly, u"reason\n", buses, in.front().data(), out.front().data());
    }
    // Each number is followed by a blank, the last one too, so expected strings must end in a
    // blank.
    static std::string Row(const com::RoutingTable& table, size_t row, int slots) {
        std::string out;
        for (int s = 0; s < slots; ++s) out += std::to_string(table[row][s]) + " ";
        return out;
    }

    std::unique_ptr<HeardServices> services_;
    std::vector<ComPtr<IPropertyPage>> routing_;
};

// Rows are boards and columns are slots; a value is the board's group counted from 1, and 0 is an
// empty slot. {{1, 2}, {0, 0, 3}} puts board 0's groups 1 and 2 on slots 0 and 1 and board 1's
// group 3 on slot 2. What is not listed stays 0. Lists must fit the table, as nothing checks their
// length.
com::RoutingTable DspTable(std::initializer_list<std::initializer_list<ULONG>> rows) {
    com::RoutingTable table{};
    size_t r = 0;
    for (const auto& row : rows) {
        size_t c = 0;
        for (ULONG v : row) table[r][c++] = v;
        ++r;
    }
    return table;
}

// Two all-zero tables make SetRouting lay out the groups itself, packing the boards one after
// another from slot 0. A table with at least one entry is taken unchanged, even if it has a gap.
TEST_F(DspRoutingPageTest, EmptyTablesAreAutoRoutedBoardAfterBoard) {
    Boards({{kernel::kDCPresenceMADI}, {kernel::kDCPresenceAESEBU2}});
    CTarnPCMRoutingPage& page = Page();
    EXPECT_EQ(page.SlotCount(), 16);
    EXPECT_EQ(Give(page, {}, {}), S_OK);
    // MADI's 7 groups, then the 3 AES/EBU II connectors.
    EXPECT_EQ(Row(page.Table(true), 0, 16), "1 2 3 4 5 6 7 0 0 0 0 0 0 0 0 0 ");
    // Board 0 used slots 0 to 6, so board 1 goes on at slot 7 with its own numbering, which starts
    // at 1 again.
    EXPECT_EQ(Row(page.Table(true), 1, 16), "0 0 0 0 0 0 0 1 2 3 0 0 0 0 0 0 ");
    EXPECT_EQ(Row(page.Table(false), 1, 16), Row(page.Table(true), 1, 16));
    const std::vector<SlotRow>& rows = *page.Slots(kRoutingInputList);
    EXPECT_EQ(platform::Utf16ToUtf8(rows[0].group), "MADI 1-8");
    EXPECT_EQ(platform::Utf16ToUtf8(rows[8].group), "AESEBU II Rear0");
    EXPECT_EQ(rows[8].board, 1);
    // A slot of this page carries 8 channels, so slot 8 starts at 8 * 8 + 1 = 65. The slot holds
    // group 2 of board 1, which is the one named Rear0.
    EXPECT_EQ(platform::Utf16ToUtf8(rows[8].logical), "65-72");
    EXPECT_EQ((*page.Tree(kRoutingInputTree))[0].groups[0].image, kImageRouted);
    EXPECT_EQ(platform::Utf16ToUtf8(page.Category()), "ZORMI Routing");
    // The automatic routing differs from the empty tables that were handed in, so the page has
    // something to apply.
    EXPECT_EQ(page.IsPageDirty(), S_OK);

    // Tables that route something stay as given.
    CTarnPCMRoutingPage& given = Page();
    Give(given, DspTable({{0, 1}}), DspTable({{0, 2}}));
    // Slot 0 stays empty: SetRouting neither closes the gap nor reports it. Gaps are a matter for
    // CheckRouting.
    EXPECT_EQ(Row(given.Table(true), 0, 4), "0 1 0 0 ");
    EXPECT_EQ(given.IsPageDirty(), S_FALSE);
}

// Internal buses occupy the first slots, 8 to a slot, so 16 of them take slots 0 and 1. Changing
// the count routes again from the first free slot and leaves the reserved ones closed to drops.
TEST_F(DspRoutingPageTest, SixteenInternalBusesLabelTheFirstTwoSlotsAndRerouteAfterThem) {
    Boards({{kernel::kDCPresenceTDIF}, {kernel::kDCPresenceTDIF}});
    CTarnPCMRoutingPage& page = Page();
    Give(page, {}, {});
    PickOn(page, kRoutingBusCombo, u"16");
    EXPECT_EQ(page.InternalBusCount(), 16u);
    const std::vector<SlotRow>& rows = *page.Slots(kRoutingOutputList);
    EXPECT_EQ(platform::Utf16ToUtf8(rows[0].logical), "Internal Buses 1-8");
    EXPECT_EQ(platform::Utf16ToUtf8(rows[1].logical), "Internal Buses 9-16");
    // The numbering of the physical channels starts again at 1 behind the bus slots, so slot 2 is
    // "1-8" and not "17-24".
    EXPECT_EQ(platform::Utf16ToUtf8(rows[2].logical), "1-8");
    // Each TDIF card has 3 groups: board 0 takes slots 2 to 4 and board 1 takes slots 5 to 7.
    EXPECT_EQ(Row(page.Table(true), 0, 8), "0 0 1 2 3 0 0 0 ");
    EXPECT_EQ(Row(page.Table(true), 1, 8), "0 0 0 0 0 1 2 3 ");
    EXPECT_FALSE(page.CanDrop(true, 1));

    // A stored count the page does not offer is taken as none.
    for (ULONG stored : {1000u, 12u}) {
        CTarnPCMRoutingPage& odd = Page();
        Give(odd, {}, {}, stored);
        EXPECT_EQ(odd.InternalBusCount(), 0u) << stored;
        // With the count taken as 0 no slot is reserved, so the automatic routing starts at slot 0
        // again.
        EXPECT_EQ(Row(odd.Table(true), 0, 4), "1 2 3 0 ");
    }
}

// Follows one page through a chain of edits, so each expected row depends on the steps before it.
// Drop takes the direction (true for input), the board, the group counted from 0 or -1 for the
// whole board, and the slot. The tables store the group plus 1.
TEST_F(DspRoutingPageTest, DroppingGroupsAndBoardsOntoSlots) {
    Boards({{kernel::kDCPresenceMADI}, {kernel::kDCPresenceTDIF}}, true);
    CTarnPCMRoutingPage& page = Page();
    // The two cards have 7 + 3 = 10 groups for 8 slots, so the automatic routing leaves TDIF's
    // last two groups out.
    EXPECT_EQ(page.SlotCount(), 8);
    Give(page, {}, {});
    // Auto: MADI 1-7 on slots 0-6, TDIF's first group on slot 7.
    EXPECT_EQ(Row(page.Table(true), 1, 8), "0 0 0 0 0 0 0 1 ");

    // TDIF "17-24" onto slot 2 replaces MADI there; dropped again onto slot 4 it leaves slot 2.
    EXPECT_TRUE(page.Drop(true, 1, 2, 2));
    // Group index 2 is stored as 3 in board 1's row, and the same column of board 0's row is
    // cleared. A drop thus never leaves the slot fed by two boards.
    EXPECT_EQ(Row(page.Table(true), 0, 8), "1 2 0 4 5 6 7 0 ");
    EXPECT_EQ(Row(page.Table(true), 1, 8), "0 0 3 0 0 0 0 1 ");
    // The same drop by mouse: DragOver says whether the slot under the cursor would accept, and
    // EndDrag carries out the drop on that slot.
    page.BeginDrag(kRoutingInputTree, 1, 2);
    EXPECT_TRUE(page.DragOver(kRoutingInputList, 4));
    page.EndDrag();
    EXPECT_EQ(Row(page.Table(true), 1, 8), "0 0 0 0 3 0 0 1 ");
    // Slot 4 lost MADI's group 5 to the drop. Slot 2 is now empty in both rows, as MADI's group 3
    // does not come back when the TDIF group moves on.
    EXPECT_EQ(Row(page.Table(true), 0, 8), "1 2 0 4 0 6 7 0 ");

    // The MADI board's 7 groups onto slot 6 of 8 route its first two.
    page.Reset();
    // Only slots 6 and 7 are left from the drop position, so groups 1 and 2 are placed and the
    // other five are dropped without failing the call.
    EXPECT_TRUE(page.Drop(false, 0, -1, 6));
    EXPECT_EQ(Row(page.Table(false), 0, 8), "0 0 0 0 0 0 1 2 ");

    // An internal-bus slot refuses: the "no" cursor, nothing changes.
    PickOn(page, kRoutingBusCombo, u"8");
    // Taken after the bus count was picked, since that pick routes again: slot 0 is reserved and
    // MADI's groups 1 to 7 lie on slots 1 to 7.
    const com::RoutingTable before = page.Table(false);
    page.BeginDrag(kRoutingOutputTree, 1, 0);
    EXPECT_FALSE(page.DragOver(kRoutingOutputList, 0));
    // EndDrag after a refused DragOver must change nothing, which the comparison with the copy
    // shows.
    page.EndDrag();
    EXPECT_EQ(page.Table(false), before);
    // A drop onto the other direction's list is no drop.
    page.BeginDrag(kRoutingOutputTree, 1, 0);
    EXPECT_FALSE(page.DragOver(kRoutingInputList, 3));
    page.EndDrag();
    EXPECT_EQ(page.Table(false), before);

    // Double-click and Delete clear slots.
    page.OnSlotDoubleClicked(kRoutingOutputList, 1);
    EXPECT_EQ(page.Table(false)[0][1], 0u);
    page.OnSlotClicked(kRoutingOutputList, 2, false);
    // The last argument adds the slot to the selection instead of replacing it, so the Delete key
    // below acts on slots 2 and 3 together.
    page.OnSlotClicked(kRoutingOutputList, 3, true);
    page.OnSlotDeleteKey(kRoutingOutputList);
    // Slot i held group i before. Slot 1 went with the double-click and slots 2 and 3 with Delete,
    // so 4 to 7 remain.
    EXPECT_EQ(Row(page.Table(false), 0, 8), "0 0 0 0 4 5 6 7 ");
}

// CheckRouting reports in two ways. The flags are bits: 1 for a gap in the inputs, 2 for one in
// the outputs, 4 for nothing routed. The result says whether the tables are acceptable. A double
// routing fails with no flag set, and emptiness sets its flag yet passes.
TEST_F(DspRoutingPageTest, TheCheckFlagsGapsAndEmptinessAndValidateSaysWhich) {
    Boards({{kernel::kDCPresenceTDIF}, {kernel::kDCPresenceTDIF}});
    // The tables are written into the page as they stand. A leading empty slot counts as a gap
    // too, as in {0, 1}. TDIF has 3 groups, so the 4 in the last case names none; it is cleared
    // and the contiguous 1 remains.
    struct Case {
        const char* what;
        com::RoutingTable in, out;
        DWORD flags;
        HRESULT result;
        const char16_t* box;  // null: none
    } cases[] = {
        {"contiguous", DspTable({{1, 2}}), DspTable({{1}}), 0, S_OK, nullptr},
        {"input gap", DspTable({{0, 0, 1, 0, 2}}), DspTable({{1}}), 1, E_FAIL,
         u"There is a gap in ZORMA input routing and this is not allowed!\n"
         u"You must modify your routing."},
        {"output gap", DspTable({{1}}), DspTable({{1, 0, 2}}), 2, E_FAIL,
         u"There is a gap in ZORMA output routing and this is not allowed!\n"
         u"You must modify your routing."},
        {"both gaps", DspTable({{0, 1}}), DspTable({{0, 1}}), 3, E_FAIL,
         u"There is a gap in ZORMA input and output routing and this is not allowed!\n"
         u"You must modify your routing."},
        {"routed twice", DspTable({{1}, {2}}), DspTable({{1}}), 0, E_FAIL, nullptr},
        {"an output fed twice", DspTable({{1}}), DspTable({{1, 1}}), 0, E_FAIL, nullptr},
        {"a group the board lacks is cleared", DspTable({{1, 4}}), DspTable({{1}}), 0, S_OK,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTarnPCMRoutingPage& page = Page();
        Give(page, DspTable({{1}}), DspTable({{1}}));
        // Written straight into the page's tables, past SetRouting, to put the page in the state
        // an edit would leave.
        page.Table(true) = c.in;
        page.Table(false) = c.out;
        // A value no check produces, so that flags of 0 prove CheckRouting wrote them.
        DWORD flags = 99;
        EXPECT_EQ(page.CheckRouting(&flags), c.result);
        EXPECT_EQ(flags, c.flags);
        boxes.clear();
        // The check may clear entries the board does not have, so both tables are put back for
        // Validate to start from the same state.
        page.Table(true) = c.in;
        page.Table(false) = c.out;
        EXPECT_EQ(page.Validate(), c.result);
        if (c.result == S_OK) {
            EXPECT_TRUE(boxes.empty());
        } else {
            // ASSERT, because the message is read from boxes[0] next.
            ASSERT_EQ(boxes.size(), 1u);
            // A slot routed twice has its own message.
            if (c.box != nullptr)
                EXPECT_EQ(platform::Utf16ToUtf8(boxes[0]), platform::Utf16ToUtf8(c.box));
            else
                EXPECT_NE(boxes[0].find(u"more than one"), std::u16string::npos);
        }
    }
    CTarnPCMRoutingPage& empty = Page();
    Give(empty, DspTable({{1}}), DspTable({{1}}));
    empty.Reset();
    DWORD flags = 0;
    EXPECT_EQ(empty.CheckRouting(&flags), S_OK);
    // Both tables are empty although the cards have groups to route. That is worth a flag but not
    // a refusal.
    EXPECT_EQ(flags, 4u);
}

// These cards offer no groups, so the automatic routing has nothing to place and the tables stay
// empty. Flag 4, which the check raises for empty tables on TDIF boards, stays away here.
TEST_F(DspRoutingPageTest, NothingRoutedOnSdifBoardsOfTheEightSlotBusIsNoFlag) {
    Boards({{kernel::kDCPresenceSDIF}, {kernel::kDCPresenceSDIF}}, true);
    CTarnPCMRoutingPage& page = Page();
    Give(page, {}, {});
    DWORD flags = 99;
    EXPECT_EQ(page.CheckRouting(&flags), S_OK);
    EXPECT_EQ(flags, 0u);
    EXPECT_TRUE(page.Tree(kRoutingInputTree)->empty());
    EXPECT_EQ(platform::Utf16ToUtf8(page.Category()), "ZORMA Routing");
}

// Apply writes the entries to the manager's store whichever mode the page is for, but calls
// ApplyRouting only if the page's mode is the one running. A clean page skips both steps, and a
// refused one stops before storing.
TEST_F(DspRoutingPageTest, ApplyStoresSendsOnlyForTheCurrentModeAndOnlyOnce) {
    Boards({{kernel::kDCPresenceTDIF}, {kernel::kDCPresenceTDIF}});
    // 48 kHz PCM: the 2FS page only stores.
    CTarnPCMRoutingPage& page2fs = Page(ManagerPageKind::Pcm2FSRouting);
    Give(page2fs, {}, {});
    // The page is dirty from the automatic routing, so BeginApply opens the manager's edit bracket
    // and EndApply closes it.
    EXPECT_EQ(page2fs.BeginApply(), S_OK);
    EXPECT_EQ(page2fs.Apply(), S_OK);
    EXPECT_EQ(page2fs.EndApply(), S_OK);
    EXPECT_EQ(services_->Heard("ApplyRouting"), 0u);
    EXPECT_EQ(services_->Heard("BeginPageEdit"), 1u);
    EXPECT_EQ(services_->Heard("EndPageEdit"), 1u);
    ULONG value = 0;
    // Reads table set 1, where the 2FS page stores, for the input of board 1 at slot 3. Board 0's
    // 3 groups fill slots 0 to 2, so board 1's first group stands there.
    services_->GetRoutingEntry(1, TRUE, 1, 3, &value);
    EXPECT_EQ(value, 1u);

    // The page of the running mode, applied without BeginApply: Apply does not need the bracket,
    // whose count therefore stays at 1.
    CTarnPCMRoutingPage& page = Page();
    Give(page, {}, {});
    EXPECT_EQ(page.Apply(), S_OK);
    EXPECT_EQ(services_->Heard("ApplyRouting"), 1u);
    // Applied: the page is clean, and a second Apply sends nothing.
    EXPECT_EQ(page.IsPageDirty(), S_FALSE);
    const size_t entries = services_->entriesSet;
    EXPECT_EQ(page.Apply(), S_OK);
    EXPECT_EQ(services_->Heard("ApplyRouting"), 1u);
    EXPECT_EQ(services_->entriesSet, entries);
    // On a clean page BeginApply succeeds without opening a bracket, so the manager is not put
    // into an edit for nothing.
    EXPECT_EQ(page.BeginApply(), S_OK);
    EXPECT_EQ(services_->Heard("BeginPageEdit"), 1u);

    // A slot routed from both boards is refused, and Apply says so.
    page.Table(true)[1][0] = 1;
    // Slot 0 now has group 1 of both boards. The refusal is S_FALSE rather than an error code, and
    // it comes before the first entry is stored.
    EXPECT_EQ(page.Apply(), S_FALSE);
    EXPECT_EQ(services_->entriesSet, entries);
    // The page stays changed, so the user can mend the table and apply again.
    EXPECT_EQ(page.IsPageDirty(), S_OK);
}

// The routing page reads the number of groups from the card page it was given, so a switch there
// changes what can be routed here. The null in the list stands for board 1, which has no card
// page.
TEST_F(DspRoutingPageTest, AMadiPageSwitchedToExtendedAddsAGroupAndMakesThePageChanged) {
    Boards({{kernel::kDCPresenceMADI}, {kernel::kDCPresenceTDIF}});
    auto& madi = Make<CTarnDC2Page>(kernel::BoardPageKind::MADI, 0);
    madi.OnPageShown();
    CTarnPCMRoutingPage& page =
        Page(ManagerPageKind::PcmRouting, {static_cast<IVNPropertyPage*>(&madi), nullptr});
    Give(page, DspTable({{1}}), DspTable({{1}}));
    EXPECT_EQ(page.IsPageDirty(), S_FALSE);
    EXPECT_EQ((*page.Tree(kRoutingInputTree))[0].groups.size(), 7u);
    ClickOn(madi, kMADIStandard, platform::ui::BST_UNCHECKED);
    ClickOn(madi, kMADIExtended);
    // Dirty before it is shown again and with its tables untouched: the change on the card page is
    // enough.
    EXPECT_EQ(page.IsPageDirty(), S_OK);
    // The tree catches up when the page is shown, so the groups are fetched afresh after this
    // call.
    page.OnPageShown();
    const auto& groups = (*page.Tree(kRoutingInputTree))[0].groups;
    ASSERT_EQ(groups.size(), 8u);
    // The eighth group starts at channel 7 * 8 + 1 = 57.
    EXPECT_EQ(platform::Utf16ToUtf8(groups[7].name), "57-64");
    // IsGroupValid counts groups from 1, as the tables do, while Drop and BeginDrag count from 0.
    EXPECT_TRUE(page.IsGroupValid(0, true, 8));
    EXPECT_EQ(page.Apply(), S_OK);
    // Applying takes the new group count as the known state, although the routed groups did not
    // change.
    EXPECT_EQ(page.IsPageDirty(), S_FALSE);
}

// Covers two independent conditions on one page: a single board, which cuts the bus choices to one
// and shortens the category to "Routing", and the read-only flag, which disables the controls and
// shows the reason.
TEST_F(DspRoutingPageTest, OneBoardOffersOnlyThirtyTwoBusesAndReadOnlyDisablesEditing) {
    Boards({{kernel::kDCPresenceTDIF}});
    CTarnPCMRoutingPage& page = Page();
    Give(page, {}, {}, 0, 1);
    const CComboModel& combo = *page.Controls().Combo(kRoutingBusCombo);
    ASSERT_EQ(combo.GetCount(), 1);
    EXPECT_EQ(platform::Utf16ToUtf8(combo.GetText(0)), "32");
    EXPECT_FALSE(page.Controls().IsWindowEnabled(kRoutingBusCombo));
    EXPECT_FALSE(page.Controls().IsWindowEnabled(kRoutingAutoRoute));
    EXPECT_FALSE(page.IsControlEnabled(kRoutingInputTree));
    EXPECT_EQ(platform::Utf16ToUtf8(page.Controls().GetWindowText(kRoutingReason)), "reason\n");
    EXPECT_EQ(platform::Utf16ToUtf8(page.Category()), "Routing");
    // Disabled controls are not the sole guard: Drop itself refuses on a read-only page.
    EXPECT_FALSE(page.Drop(true, 0, 0, 3));
    GUID id{};
    EXPECT_EQ(page.GetPageId(&id), S_OK);
    EXPECT_EQ(id.Data1, 1u);
    // Data2 tells the kinds of routing page apart: 0x30 for this one, 0x34 for the DSD page tested
    // further down.
    EXPECT_EQ(id.Data2, 0x30);
}

// The page is made without Boards and without a manager. Each operation has to return E_FAIL
// instead of using a null pointer, while the title and category still work, as they need no
// manager.
TEST_F(DspRoutingPageTest, WithoutAManagerTheOperationsFail) {
    kernel::ManagerPageArgs args;
    args.kind = ManagerPageKind::DxdRouting;
    ComPtr<IPropertyPage> made;
    // Not made through Page, which would pass services_, so the ComPtr here holds the reference.
    made.Attach(LibraryPageFactory().CreateManagerPage(args));
    auto& page = *dynamic_cast<CTarnPCMRoutingPage*>(static_cast<IVNPropertyPage*>(made.Get()));
    EXPECT_EQ(Give(page, {}, {}), E_FAIL);
    EXPECT_EQ(page.BeginApply(), E_FAIL);
    EXPECT_EQ(page.EndApply(), E_FAIL);
    EXPECT_EQ(page.ApplyToManager(), E_FAIL);
    EXPECT_EQ(platform::Utf16ToUtf8(page.Category()), "Routing");
    EXPECT_EQ(platform::Utf16ToUtf8(page.Title()), "DXD Projects");
}

// ---- the settings documents ----

std::u16string DocumentElement(const char16_t* name, const std::u16string& boards,
                               int sendReturn = 0) {
    // Puts the bus count behind the boards, in the order the page itself saves them.
    return std::u16string(u"<") + name + u">" + boards + u"<SendReturnCount>" +
           platform::Utf8ToUtf16(std::to_string(sendReturn)) + u"</SendReturnCount></" + name +
           u">";
}

// Slots are pairs of input and output, numbered upwards from firstSlot: {{1, 1}, {0, 2}} gives
// slot 0 with 1 and 1 and slot 1 with 0 and 2. A null id leaves the attribute out, and an empty
// list makes a board with no slots, whose entries the page then keeps.
std::u16string BoardXml(const char16_t* id, LONG type, std::vector<std::pair<int, int>> slots,
                        int firstSlot = 0) {
    std::u16string out = u"<Board";
    if (id != nullptr) out += std::u16string(u" ID=\"") + id + u"\"";
    out += u"><DCType>" + platform::Utf8ToUtf16(std::to_string(type)) + u"</DCType>";
    int slot = firstSlot;
    for (const auto& [in, outValue] : slots)
        out += u"<Slot ID=\"" + platform::Utf8ToUtf16(std::to_string(slot++)) + u"\"><Input>" +
               platform::Utf8ToUtf16(std::to_string(in)) + u"</Input><Output>" +
               platform::Utf8ToUtf16(std::to_string(outValue)) + u"</Output></Slot>";
    return out + u"</Board>";
}

// Loading is all or nothing. A document that fails on any point, be it the boards, the cards, the
// slot IDs, the bus count or the resulting tables, must leave both tables and the bus count
// untouched, even if its first board was good.
TEST_F(DspRoutingPageTest, ARefusedDocumentLeavesThePageAsItWas) {
    Boards({{kernel::kDCPresenceTDIF}, {kernel::kDCPresenceTDIF}}, true);
    const LONG tdif = TarnDCT_TDIF;
    // Most cases differ from a loadable document in one point. Slot 15 does not exist on a bus of
    // 8, and the number of boards and their card types must match the set. The literal 6 in the
    // hand-written elements is the TDIF type.
    struct Case {
        const char* what;
        std::u16string element;
    } cases[] = {
        {"a document of the 16-slot bus",
         DocumentElement(u"PCMRoutingPage",
                         BoardXml(u"0", tdif, {{1, 1}}) + BoardXml(u"1", tdif, {{2, 2}}, 15))},
        {"fewer boards", DocumentElement(u"PCMRoutingPage", BoardXml(u"0", tdif, {{1, 1}}))},
        {"board ID 2 of 2",
         DocumentElement(u"PCMRoutingPage", BoardXml(u"0", tdif, {{1, 1}}) +
                                                BoardXml(u"1", tdif, {{0, 0}, {1, 1}}) +
                                                BoardXml(u"2", tdif, {{1, 1}}))},
        {"a gap",
         DocumentElement(u"PCMRoutingPage", BoardXml(u"0", tdif, {{1, 1}, {0, 2}, {2, 0}}) +
                                                BoardXml(u"1", tdif, {{0, 0}, {0, 0}, {0, 0}}))},
        // Board 1 keeps its slot 2, which board 0 now takes too.
        {"a gap beside a slot routed twice",
         DocumentElement(u"PCMRoutingPage", BoardXml(u"0", tdif, {{1, 1}, {0, 2}, {2, 0}}) +
                                                BoardXml(u"1", tdif, {}))},
        {"nothing routed", DocumentElement(u"PCMRoutingPage", BoardXml(u"0", tdif, {{0, 0}}) +
                                                                  BoardXml(u"1", tdif, {{0, 0}}))},
        {"ID -1", DocumentElement(u"PCMRoutingPage", BoardXml(u"-1", tdif, {{1, 1}}) +
                                                         BoardXml(u"0", tdif, {{1, 1}}) +
                                                         BoardXml(u"1", tdif, {{0, 0}, {1, 1}}))},
        {"no ID",
         DocumentElement(u"PCMRoutingPage", BoardXml(u"0", tdif, {{1, 1}}) +
                                                BoardXml(nullptr, tdif, {{0, 0}, {1, 1}}))},
        {"non-numeric ID",
         DocumentElement(u"PCMRoutingPage", BoardXml(u"0", tdif, {{1, 1}}) +
                                                BoardXml(u"one", tdif, {{0, 0}, {1, 1}}))},
        {"SendReturnCount 1000",
         DocumentElement(u"PCMRoutingPage",
                         BoardXml(u"0", tdif, {{1, 1}}) + BoardXml(u"1", tdif, {{0, 0}, {1, 1}}),
                         1000)},
        {"SendReturnCount -8",
         DocumentElement(u"PCMRoutingPage",
                         BoardXml(u"0", tdif, {{1, 1}}) + BoardXml(u"1", tdif, {{0, 0}, {1, 1}}),
                         -8)},
        {"SendReturnCount 12",
         DocumentElement(u"PCMRoutingPage",
                         BoardXml(u"0", tdif, {{1, 1}}) + BoardXml(u"1", tdif, {{0, 0}, {1, 1}}),
                         12)},
        {"slot ID -1",
         DocumentElement(u"PCMRoutingPage",
                         BoardXml(u"0", tdif, {{1, 1}}) +
                             u"<Board ID=\"1\"><DCType>6</DCType><Slot ID=\"-1\"><Input>3</Input>"
                             u"<Output>3</Output></Slot></Board>")},
        {"a slot without ID",
         DocumentElement(u"PCMRoutingPage",
                         BoardXml(u"0", tdif, {{1, 1}}) +
                             u"<Board ID=\"1\"><DCType>6</DCType><Slot><Input>3</Input>"
                             u"<Output>3</Output></Slot></Board>")},
        {"a changed card",
         DocumentElement(u"PCMRoutingPage", BoardXml(u"0", TarnDCT_MADI, {{1, 1}}) +
                                                BoardXml(u"1", tdif, {{0, 0}, {1, 1}}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTarnPCMRoutingPage& page = Page();
        // The starting tables have no gap and differ from the documents, so a partial load would
        // show. Board 1's input group 3 on slot 2 is the entry that survives when a document lists
        // no slots for that board.
        Give(page, DspTable({{1, 2}, {0, 0, 3}}), DspTable({{1}, {0, 2}}), 0);
        // Copies, because references into the page would change along with it and compare equal
        // regardless.
        const com::RoutingTable in = page.Table(true), out = page.Table(false);
        // A refusal is S_FALSE, not a failure code.
        EXPECT_EQ(LoadSheet(page, c.element), S_FALSE);
        EXPECT_EQ(page.Table(true), in);
        EXPECT_EQ(page.Table(false), out);
        EXPECT_EQ(page.InternalBusCount(), 0u);
    }
}

// Saves a page, checks the text for shape and well-formedness, and loads it into a second page
// that began with other values.
TEST_F(DspRoutingPageTest, SavedTwoBoardsOfTheEightSlotBusLoadBack) {
    Boards({{kernel::kDCPresenceTDIF}, {kernel::kDCPresenceMADI}}, true);
    CTarnPCMRoutingPage& page = Page();
    // With 8 internal buses slot 0 is reserved, so the routing begins at slot 1: TDIF on slots 1
    // and 2 and MADI on slot 3 for the inputs.
    Give(page, DspTable({{0, 1, 2}, {0, 0, 0, 3}}), DspTable({{0, 1}, {0, 0, 2}}), 8);
    std::u16string saved = SavedElement(page);
    // Drops whatever SavedElement puts in front, so that the text starts at the page's own
    // element.
    saved.erase(0, saved.find(u"<PCMRoutingPage>"));
    const std::string text = platform::Utf16ToUtf8(saved);
    size_t boards = 0, slots = 0;
    // Stepping one character past each hit keeps find from returning the same place again.
    for (size_t at = 0; (at = text.find("<Board ID=", at)) != std::string::npos; ++at) ++boards;
    for (size_t at = 0; (at = text.find("<Slot ID=", at)) != std::string::npos; ++at) ++slots;
    EXPECT_EQ(boards, 2u);
    // 2 boards of 8 slots: empty slots are written as well, so a load can clear entries and not
    // just set them.
    EXPECT_EQ(slots, 16u);
    EXPECT_GT(text.find("<SendReturnCount>8</SendReturnCount>"), text.rfind("</Board>"));
    EXPECT_NE(text.find("<Board ID=\"1\"><DCType>2</DCType>"), std::string::npos);

    // Well-formed as a separate tool reads it.
    char path[] = "/tmp/tarn-dsp-routing-XXXXXX";
    // mkstemp replaces the X's in path and creates the file. The descriptor is not needed further,
    // as the stream below opens the file by name.
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before xmllint reads it.
    std::ofstream(path) << text;
    // The result is nonzero for malformed text, but also when xmllint is not installed, so the
    // machine running the test needs it.
    const int lint = std::system(("xmllint --noout " + std::string(path) + " 2>/dev/null").c_str());
    std::remove(path);
    EXPECT_EQ(lint, 0);

    // Loads back into a fresh page, which takes the bus count and the tables.
    CTarnPCMRoutingPage& fresh = Page();
    // Other tables and no internal buses, so that the equalities below can come only from the
    // load.
    Give(fresh, DspTable({{1}}), DspTable({{1}}));
    EXPECT_EQ(LoadSheet(fresh, saved), S_OK);
    EXPECT_EQ(fresh.Table(true), page.Table(true));
    EXPECT_EQ(fresh.InternalBusCount(), 8u);
    // The combo must follow the loaded count; entry 1 is the one for 8 buses.
    EXPECT_EQ(fresh.Controls().Combo(kRoutingBusCombo)->GetCurSel(), 1);
}

// A double routing is treated differently from a gap: the document is accepted and the page shows
// the conflict, but Apply refuses until it is resolved.
TEST_F(DspRoutingPageTest, ASlotRoutedFromTwoBoardsLoadsAndApplyRefusesIt) {
    Boards({{kernel::kDCPresenceTDIF}, {kernel::kDCPresenceTDIF}});
    CTarnPCMRoutingPage& page = Page();
    Give(page, DspTable({{1}}), DspTable({{1}}));
    EXPECT_EQ(LoadSheet(page, DocumentElement(u"PCMRoutingPage",
                                              BoardXml(u"0", TarnDCT_TDIF, {{1, 1}}) +
                                                  BoardXml(u"1", TarnDCT_TDIF, {{1, 0}}))),
              S_OK);
    // Board 0 holds slot 0 as well, so both rows now have a 1 in column 0.
    EXPECT_EQ(page.Table(true)[1][0], 1u);
    EXPECT_EQ(page.Apply(), S_FALSE);
    EXPECT_EQ(services_->Heard("ApplyRouting"), 0u);
}

// A missing part of a document means "leave as is", not 0. Slot 0 gives just an output, so its
// input 2 stays while the output goes from 1 to 3. Slot 1 is not mentioned and keeps its 1. Board
// 1 must still be listed, since a document with fewer boards is refused.
TEST_F(DspRoutingPageTest, ASlotWithoutInputKeepsThePagesInputEntry) {
    Boards({{kernel::kDCPresenceTDIF}, {kernel::kDCPresenceTDIF}});
    CTarnPCMRoutingPage& page = Page();
    Give(page, DspTable({{2, 1}}), DspTable({{1}}));
    EXPECT_EQ(LoadSheet(page, DocumentElement(u"PCMRoutingPage",
                                              u"<Board ID=\"0\"><DCType>6</DCType><Slot ID=\"0\">"
                                              u"<Output>3</Output></Slot></Board>" +
                                                  BoardXml(u"1", TarnDCT_TDIF, {}))),
              S_OK);
    EXPECT_EQ(Row(page.Table(true), 0, 3), "2 1 0 ");
    EXPECT_EQ(Row(page.Table(false), 0, 3), "3 0 0 ");
}

// The builder locks a single board with channel groups ("mono-board"); its routing follows the
// card by itself each time the page is shown, so a MADI card switched to its extended frame
// mode gets "57-64" routed although nobody can edit the page.
TEST_F(DspRoutingPageTest, OneBoardWithChannelGroupsFollowsItsCardWhenShown) {
    Boards({{kernel::kDCPresenceMADI}});
    // The word is a negative: 0 means the card does have channel groups.
    Card().words[kernel::kDCCommandNoChannelGroups] = 0;
    auto& madi = Make<CTarnDC2Page>(kernel::BoardPageKind::MADI, 0);
    CTarnPCMRoutingPage& page =
        Page(ManagerPageKind::PcmRouting, {static_cast<IVNPropertyPage*>(&madi)});
    // Both tables route all 7 groups of the standard mode, and the last argument makes the page
    // read-only.
    Give(page, DspTable({{1, 2, 3, 4, 5, 6, 7}}), DspTable({{1, 2, 3, 4, 5, 6, 7}}), 0, 1);
    ASSERT_TRUE(page.IsReadOnly());
    ClickOn(madi, kMADIStandard, platform::ui::BST_UNCHECKED);
    ClickOn(madi, kMADIExtended);
    page.OnPageShown();
    // Showing the page put the new group 8 on slot 7 in both directions, past the read-only lock
    // that stops the user.
    EXPECT_EQ(Row(page.Table(true), 0, 9), "1 2 3 4 5 6 7 8 0 ");
    EXPECT_EQ(Row(page.Table(false), 0, 9), "1 2 3 4 5 6 7 8 0 ");
    // Read-only does not block Apply either; otherwise the routing that followed the card could
    // never reach the manager.
    EXPECT_EQ(page.Apply(), S_OK);
    EXPECT_EQ(page.IsPageDirty(), S_FALSE);
}

// The page is not given as read-only here, so the refusal comes from the card's channel groups
// alone: the routing follows the card and a document has no say in it.
TEST_F(DspRoutingPageTest, OneBoardWithChannelGroupsReadsNoDocument) {
    Boards({{kernel::kDCPresenceMADI}});
    Card().words[kernel::kDCCommandNoChannelGroups] = 0;
    auto& madi = Make<CTarnDC2Page>(kernel::BoardPageKind::MADI, 0);
    CTarnPCMRoutingPage& page =
        Page(ManagerPageKind::PcmRouting, {static_cast<IVNPropertyPage*>(&madi)});
    Give(page, DspTable({{1}}), DspTable({{1}}));
    EXPECT_EQ(
        LoadSheet(page, DocumentElement(u"PCMRoutingPage", BoardXml(u"0", TarnDCT_MADI, {{2, 2}}))),
        S_FALSE);
    EXPECT_EQ(page.Table(true)[0][0], 1u);
    // Without channel groups it does.
    Card().words[kernel::kDCCommandNoChannelGroups] = 1;
    EXPECT_EQ(
        LoadSheet(page, DocumentElement(u"PCMRoutingPage", BoardXml(u"0", TarnDCT_MADI, {{2, 2}}))),
        S_OK);
    EXPECT_EQ(page.Table(true)[0][0], 2u);
}

// On the DSD page each board is asked whether its card can do DSD. A board that says no vanishes
// from the tree and has no valid groups, while the others are laid out by what the wire carries at
// that rate.
TEST_F(DspRoutingPageTest, HighRatePagesAskTheBoardAndFollowTheWire) {
    Boards({{kernel::kDCPresenceMADI}, {kernel::kDCPresenceAESEBU}});
    Card(0).words[kernel::kDCCommandDsdCapable] = 1;
    Card(1).words[kernel::kDCCommandDsdCapable] = 0;
    CTarnPCMRoutingPage& dsd = Page(ManagerPageKind::DsdRouting);
    Give(dsd, {}, {});
    // The MADI board without its page has DSD on the wire; the AES/EBU board said no.
    ASSERT_EQ(dsd.Tree(kRoutingInputTree)->size(), 1u);
    // 16 groups against the 7 that the same card offers to PCM.
    EXPECT_EQ((*dsd.Tree(kRoutingInputTree))[0].groups.size(), 16u);
    EXPECT_FALSE(dsd.IsGroupValid(1, true, 1));
    EXPECT_FALSE(dsd.Controls().IsWindowVisible(kRoutingBusCombo));
    // Here a slot is one channel, so slot 3 is simply "4", where the PCM page would show a range
    // of 8.
    EXPECT_EQ(platform::Utf16ToUtf8((*dsd.Slots(kRoutingInputList))[3].logical), "4");
    GUID id{};
    dsd.GetPageId(&id);
    EXPECT_EQ(id.Data2, 0x34);
}

}  // namespace
}  // namespace tarn::ui::pages::testing

namespace tarn::ui::pages::testing {
namespace {

// The manager's start runs every page once without a window: modes that route nothing get the
// automatic routing, the others keep theirs.
TEST_F(DspRoutingPageTest, TheManagersStartRoutesTheEmptyModesOnly) {
    // Fills set 1 beforehand in both directions and leaves the others empty, so one run shows both
    // outcomes.
    Boards({{kernel::kDCPresenceTDIF}, {kernel::kDCPresenceTDIF}});
    com::RoutingTables& tables = Manager().Platform().Routing();
    tables[1].input[0][0] = 2;
    tables[1].output[0][0] = 2;
    // The factory is shared by the whole process. The earlier one is put back straight after the
    // call, before any expectation, so later tests do not inherit this one.
    kernel::IBoardPageFactory* previous = kernel::SetBoardPageFactory(&LibraryPageFactory());
    com::ApplySavedRoutingThroughPages(Manager().State(), Args(kernel::BoardPageKind::MADI).manager,
                                       nullptr, tables);
    kernel::SetBoardPageFactory(previous);
    EXPECT_EQ(Row(tables[0].input, 0, 8), "1 2 3 0 0 0 0 0 ");
    // Board 0's 3 groups end at slot 2, so board 1 starts at slot 3.
    EXPECT_EQ(Row(tables[0].input, 1, 8), "0 0 0 1 2 3 0 0 ");
    EXPECT_EQ(Row(tables[1].input, 0, 4), "2 0 0 0 ");
    // Set 1 had an entry for board 0 alone, and board 1 was not routed in addition: one entry is
    // enough for the whole mode to be left as it is.
    EXPECT_EQ(Row(tables[1].input, 1, 4), "0 0 0 0 ");
    // TDIF offers nothing to DSD projects.
    EXPECT_EQ(Row(tables[4].input, 0, 4), "0 0 0 0 ");
}

}  // namespace
}  // namespace tarn::ui::pages::testing

namespace tarn::ui::pages::testing {
namespace {

// Every page over the set's MADI and AES/EBU II card pages: unchanged after the builder's tables,
// and its own element, saved, loads back into a fresh page of its kind.
TEST_F(DspRoutingPageTest, EveryPageIsCleanAfterItsTablesAndLoadsWhatItSaved) {
    // Both cards are made DSD capable below, because otherwise the DSD page would have no groups
    // and could not keep the tables it is given.
    Boards({{kernel::kDCPresenceMADI}, {kernel::kDCPresenceAESEBU2}});
    Card(0).words[kernel::kDCCommandDsdCapable] = 1;
    Card(1).words[kernel::kDCCommandDsdCapable] = 1;
    auto& madi = Make<CTarnDC2Page>(kernel::BoardPageKind::MADI, 0);
    auto& aes = Make<CTarnDC4Page>(kernel::BoardPageKind::AESEBU2, 1);
    // The position in this list is the board number, so MADI has to come first, as in Boards
    // above.
    const std::vector<IPropertyPage*> cards = {static_cast<IVNPropertyPage*>(&madi),
                                               static_cast<IVNPropertyPage*>(&aes)};
    for (ManagerPageKind kind : {ManagerPageKind::PcmRouting, ManagerPageKind::Pcm2FSRouting,
                                 ManagerPageKind::Pcm4FSRouting, ManagerPageKind::Pcm8FSRouting,
                                 ManagerPageKind::DsdRouting, ManagerPageKind::DxdRouting}) {
        SCOPED_TRACE(static_cast<int>(kind));
        CTarnPCMRoutingPage& page = Page(kind, cards);
        // Low group numbers and no gaps, so the same tables are valid for all six kinds whatever
        // number of groups each offers.
        Give(page, DspTable({{1, 2}, {0, 0, 1}}), DspTable({{1}, {0, 1}}));
        // A page that found an entry invalid would have changed its tables and be dirty here.
        EXPECT_EQ(page.IsPageDirty(), S_FALSE);
        const std::u16string saved = SavedElement(page);
        // The element's name depends on the kind, so the search looks for the common ending of the
        // opening tag and then goes back to its '<'. For "<PCMRoutingPage>" that is 4 characters
        // before the match. Anything SavedElement writes ahead of the tag is cut off.
        const size_t open = saved.rfind(u'<', saved.find(u"RoutingPage>"));
        ASSERT_NE(open, std::u16string::npos);
        CTarnPCMRoutingPage& fresh = Page(kind, cards);
        // Tables unlike the saved ones, so that equality afterwards shows both directions were
        // loaded.
        Give(fresh, DspTable({{1}}), DspTable({{1}}));
        EXPECT_EQ(LoadSheet(fresh, saved.substr(open)), S_OK);
        EXPECT_EQ(fresh.Table(true), page.Table(true));
        EXPECT_EQ(fresh.Table(false), page.Table(false));
    }
}

}  // namespace
}  // namespace tarn::ui::pages::testing
