// The DSP-card routing pages over one simulated DSP board booted by its kernel handler: the card
// answers the high-rate question, its variant and its DSD mapping from the board's program, and
// its per-group enables decide whether the page reads a settings document.

#include <gtest/gtest.h>

#include "platform/core/wstring.h"
#include "platform/xml/document.h"
#include "tarn/kernel/dc_commands.h"
#include "tarn/ui/pages/model/dc_base_page.h"
#include "tarn/ui/pages/model/dc_madi_page.h"
#include "tarn/ui/pages/model/dsp_routing_page.h"
#include "tarn/ui/pages/model/tests/card_board_fixture.h"

namespace tarn::ui::pages {
namespace {

using platform::devices::dspcard::SimulatedDaughterCard;

class DspRoutingOnBoardTest : public testing::CardPagesOnBoardTest {
protected:
    void TearDown() override {
        // The routing page was made for the manager, so it is released before the base class lets
        // the manager go.
        routing_.Reset();
        CardPagesOnBoardTest::TearDown();
    }
    // Makes a manager page for a single board and keeps it in routing_; the returned reference is
    // good while routing_ holds that page, so another call replaces it. The address of cardPage
    // serves as an array of one entry, matching boardCount, and the entry may be null.
    CTarnPCMRoutingPage& Routing(kernel::ManagerPageKind kind, IPropertyPage* cardPage) {
        void* unknown = nullptr;
        // QueryInterface hands out a reference of its own, which Attach takes over without adding
        // another. It is dropped on return, while manager_ keeps the object alive.
        EXPECT_EQ(manager_->QueryInterface(IID_IUnknown, &unknown), S_OK);
        platform::com::ComPtr<IUnknown> manager;
        manager.Attach(static_cast<IUnknown*>(unknown));
        kernel::ManagerPageArgs args;
        args.kind = kind;
        args.manager = manager.Get();
        args.boardCardPages = &cardPage;
        args.boardCount = 1;
        routing_.Attach(LibraryPageFactory().CreateManagerPage(args));
        EXPECT_TRUE(routing_);
        return *dynamic_cast<CTarnPCMRoutingPage*>(static_cast<IVNPropertyPage*>(routing_.Get()));
    }

    platform::com::ComPtr<IPropertyPage> routing_;
};

TEST_F(DspRoutingOnBoardTest, AnAesEbuCardWithConvertersOffersItsSonyRunOnTheDsdPage) {
    SimulatedDaughterCard::Setup setup;
    setup.present = {kernel::kDCPresenceAESEBU};
    // With the converter variant the Sony run starts at value 4 instead of 1, and the card names
    // itself AESEBU-SRC.
    Boot(setup, {{kernel::kDCCommandCardVariant, kernel::kDCVariantAESEBUSRC},
                 {kernel::kDCCommandDsdCapable, 1}});
    CTarnPCMRoutingPage& page = Routing(kernel::ManagerPageKind::DsdRouting, nullptr);
    ASSERT_EQ(page.SetRouting(0, nullptr, 0, nullptr, nullptr), S_OK);
    const std::vector<PhysicalBoard>& tree = *page.Tree(kRoutingInputTree);
    ASSERT_EQ(tree.size(), 1u);
    // rfind with position 0 tries only the start of the text, so this is a prefix test that leaves
    // the serial after the # unchecked.
    EXPECT_EQ(platform::Utf16ToUtf8(tree[0].label).rfind("AESEBU-SRC(#", 0), 0u);
    // One board: the run from Rear0 Sony 1 is cut to three groups, values 4 to 6.
    ASSERT_EQ(tree[0].groups.size(), 3u);
    EXPECT_EQ(platform::Utf16ToUtf8(tree[0].groups[0].name), "Rear0 Sony 1");
    // Values run on from the first group's 4, so the third group has 4 + 2 = 6.
    EXPECT_EQ(tree[0].groups[2].value, 6u);
    // Value 1 would be a front group, which the converter variant does not offer.
    EXPECT_FALSE(page.IsGroupValid(0, true, 1));
    EXPECT_EQ(page.Table(true)[0][0], 4u) << "auto-routed";
    EXPECT_EQ(platform::Utf16ToUtf8(page.Category()), "Routing");

    // A board that says it runs no high-rate project offers nothing there.
    card_->SetResult(kernel::kDCCommandDsdCapable, 0);
    // The changed answer takes effect when the page is shown again. The tree is then fetched anew
    // instead of through the earlier reference, and value 4, offered until now, is refused.
    page.OnPageShown();
    EXPECT_TRUE(page.Tree(kRoutingInputTree)->empty());
    EXPECT_FALSE(page.IsGroupValid(0, true, 4));
}

TEST_F(DspRoutingOnBoardTest, AMadiCardWithChannelGroupsKeepsItsRoutingFromDocuments) {
    SimulatedDaughterCard::Setup setup;
    setup.present = {kernel::kDCPresenceMADI};
    // Answering 0 to this negative question means the card does have channel groups, the case in
    // which the document below is not applied.
    Boot(setup, {{kernel::kDCCommandNoChannelGroups, 0}});
    CTarnDC2Page* madi = Find<CTarnDC2Page>();
    ASSERT_NE(madi, nullptr);
    CTarnPCMRoutingPage& page =
        Routing(kernel::ManagerPageKind::PcmRouting, static_cast<IVNPropertyPage*>(madi));
    ASSERT_EQ(page.SetRouting(0, nullptr, 0, nullptr, nullptr), S_OK);
    const CComboModel& combo = *page.Controls().Combo(kRoutingBusCombo);
    // The bus choice is fixed for this card: one entry, 32, in a disabled combo.
    ASSERT_EQ(combo.GetCount(), 1);
    EXPECT_EQ(combo.GetText(0), u"32");
    EXPECT_FALSE(page.Controls().IsWindowEnabled(kRoutingBusCombo));
    // A copy, not a reference, so that a later change to the page's table would show in the
    // comparison.
    const com::RoutingTable before = page.Table(true);
    platform::xml::Document document;
    ASSERT_EQ(document.LoadText(u"<PCMRoutingPage><Board ID=\"0\"><DCType>2</DCType><Slot ID=\"0\">"
                                u"<Input>3</Input><Output>3</Output></Slot></Board>"
                                u"<SendReturnCount>0</SendReturnCount></PCMRoutingPage>"),
              S_OK);
    // S_FALSE is a success code in COM, so the exact value is compared; a SUCCEEDED test could not
    // tell it from S_OK. The document asks for value 3 in slot 0, yet the table must stay as it
    // was.
    EXPECT_EQ(page.ReadXML(document.Root()), S_FALSE);
    EXPECT_EQ(page.Table(true), before);
}

// The cards the example host's live boards carry, as their programs answer for them: the
// card's page offers the card's own interface, and the PCM page's trees list its groups, the
// board named after its card.
struct LiveCard {
    // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    // A function instead of a finished Setup, so each test builds its own when it runs.
    SimulatedDaughterCard::Setup (*setup)();
    const char* interface;
    // Only the start of the board's label, up to the serial number.
    const char* label;
    // In tree order; the input and the output tree must both list exactly these.
    std::vector<const char*> groups;
};

class DspRoutingOnLiveCardTest : public DspRoutingOnBoardTest,
                                 public ::testing::WithParamInterface<LiveCard> {};

TEST_P(DspRoutingOnLiveCardTest, ThePcmPageListsTheCardsGroups) {
    const LiveCard& card = GetParam();
    // No results are overridden, so the card answers purely from its own setup.
    Boot(card.setup());
    CTarnDCBasePage* cardPage = Find<CTarnDCBasePage>();
    ASSERT_NE(cardPage, nullptr);
    for (int list : {kDCInputList, kDCOutputList}) {
        const CComboModel& combo = *cardPage->Controls().Combo(list);
        ASSERT_EQ(combo.GetCount(), 1);
        EXPECT_EQ(platform::Utf16ToUtf8(combo.GetText(0)), card.interface);
    }
    CTarnPCMRoutingPage& page = Routing(kernel::ManagerPageKind::PcmRouting, nullptr);
    ASSERT_EQ(page.SetRouting(0, nullptr, 0, nullptr, nullptr), S_OK);
    for (int tree : {kRoutingInputTree, kRoutingOutputTree}) {
        const std::vector<PhysicalBoard>& boards = *page.Tree(tree);
        ASSERT_EQ(boards.size(), 1u);
        EXPECT_EQ(platform::Utf16ToUtf8(boards[0].label).rfind(card.label, 0), 0u)
            << platform::Utf16ToUtf8(boards[0].label);
        std::vector<std::string> names;
        for (const auto& group : boards[0].groups) names.push_back(platform::Utf16ToUtf8(group.name));
        // The expected names become std::string first, because comparing const char* would compare
        // addresses. Comparing whole vectors checks count, order and spelling together.
        EXPECT_EQ(names, std::vector<std::string>(card.groups.begin(), card.groups.end()));
    }
}

// The last argument names each test after its card, for example a suffix of /Madi instead of /0.
// The MADI row's seven groups of 8 cover channels 1 to 56.
INSTANTIATE_TEST_SUITE_P(
    Cards, DspRoutingOnLiveCardTest,
    ::testing::Values(LiveCard{"Madi", &SimulatedDaughterCard::Madi, "MADI", "MADI(#",
                               {"1-8", "9-16", "17-24", "25-32", "33-40", "41-48", "49-56"}},
                      LiveCard{"AesEbu", &SimulatedDaughterCard::AesEbu, "AES/EBU", "AESEBU(#",
                               {"Front", "Rear0", "Rear1"}}),
    [](const ::testing::TestParamInfo<LiveCard>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarn::ui::pages
