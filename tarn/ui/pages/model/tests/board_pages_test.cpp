// A board's pages over a manager on DSP boards with their daughter cards: permissions and reason
// text, the input and output lists, the apply pattern with the host's sinks, elements in
// settings documents, each card page's own settings, the debug page's raw command and the
// master board's terminations.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/com/module.h"
#include "platform/com/task_memory.h"
#include "platform/registry/registry.h"
#include "tarn/com/tests/xmllint.h"
#include "tarn/kernel/dc_commands.h"
#include "tarn/ui/pages/model/page_factory.h"
#include "tarn/ui/pages/model/page_kinds.h"
#include "tarn/ui/pages/model/tests/board_pages_fixture.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::ui::pages::testing {
namespace {

using kernel::BoardPageKind;
using U16s = std::vector<std::u16string>;

// The pages of the three cards and their own controls.
struct CardCase {
    BoardPageKind kind;
    ULONG presence;
    // The controls only this card's page has, beside the input and output lists that the card
    // pages share.
    std::vector<int> controls;
};
const CardCase kCards[] = {
    {BoardPageKind::TDIF, kernel::kDCPresenceTDIF, {kTDIFReferenceList}},
    {BoardPageKind::ADAT,
     kernel::kDCPresenceADAT,
     {kADATOpticalLevel, kADATProfessional, kADATConsumer, kADATCopyInhibit}},
    {BoardPageKind::SDIF, kernel::kDCPresenceSDIF, {kSDIF2, kSDIF3}},
};

// The category text is handed over in task memory, so it is copied and freed here. A null text
// becomes an empty string, and CoTaskMemFree accepts null.
std::u16string Category(IVNPropertyPage& page) {
    WCHAR* text = nullptr;
    EXPECT_EQ(page.GetCategory(&text), S_OK);
    std::u16string out = text != nullptr ? text : u"";
    CoTaskMemFree(text);
    return out;
}

// A page the sink refuses altogether must ignore all three ways in: the user's controls, a
// settings document and Apply.
TEST_F(BoardPagesTest, ARefusedPageShowsTheReasonKeepsItsControlsAndTakesNothing) {
    sink.allow = false;
    sink.reasonText = u"The project is recording";
    for (const CardCase& card : kCards) {
        SCOPED_TRACE(static_cast<int>(card.kind));
        // The framework has already run SetUp once, so each round tears down first and then starts
        // with a fresh manager. The sink's refusal is set before the loop and has to hold in every
        // round.
        TearDown();
        SetUp();
        Fit(card.presence);
        auto& p = Make<CTarnDCBasePage>(card.kind);
        EXPECT_EQ(p.Controls().GetWindowText(kDCReasonText),
                  u"This page is disabled for the following reason:\n"
                  u"The project is recording");
        for (int id : card.controls) EXPECT_FALSE(p.Controls().IsWindowEnabled(id)) << id;
        EXPECT_FALSE(p.Controls().IsWindowEnabled(kDCInputList));
        // The element is well formed and names this board, so S_FALSE here means skipped because
        // of the refusal, not that the element was missing.
        EXPECT_EQ(
            LoadSheet(p, u"<" + p.GetRootNodeName() + u"><InputSelection>2</InputSelection></" +
                             p.GetRootNodeName() + u">"),
            S_FALSE);
        EXPECT_EQ(p.InputSelection(), 0);
        // The model lets a test pick in a disabled list, which shows that Apply itself holds the
        // change back rather than relying on the greyed control.
        PickOn(p, kDCInputList, u"SPDIF");
        // Making the page reads the card, so those commands are dropped; what is left must come
        // from Apply.
        Card().commands.clear();
        EXPECT_EQ(p.Apply(), S_OK);
        EXPECT_TRUE(Card().commands.empty());
        EXPECT_TRUE(Card().inputSets.empty());
    }
}

TEST_F(BoardPagesTest, ASinkRefusingTheInputOnlyDisablesTheInputList) {
    // Only this one question is answered with no. The output list and the card's own controls stay
    // usable and the page remains editable, yet the reason is still shown, here without the
    // heading used for a fully disabled page.
    sink.refused = {"CanChangeDCInputSelection"};
    sink.reasonText = u"Input in use";
    Fit(kernel::kDCPresenceADAT);
    auto& p = Make<CTarnDC1Page>(BoardPageKind::ADAT);
    EXPECT_FALSE(p.Controls().IsWindowEnabled(kDCInputList));
    EXPECT_TRUE(p.Controls().IsWindowEnabled(kDCOutputList));
    EXPECT_TRUE(p.Controls().IsWindowEnabled(kADATOpticalLevel));
    EXPECT_EQ(p.Controls().GetWindowText(kDCReasonText), u"Input in use");
    EXPECT_TRUE(p.Editable());
}

TEST_F(BoardPagesTest, TheListsHoldWhatTheCardSupportsAndNeverTheBoardOnlyCodes) {
    NextCards()[0] = {kernel::kDCPresenceTDIF};
    Attach(1);
    // The card claims to support input 13 and output 10 as well. Neither may appear in the lists:
    // inputs 0, 2 and 12 give WAVE, SPDIF and TDIF, and outputs 0, 3 and 9 give the three entries
    // expected below.
    Card().inputs = {0, 2, 12, 13};
    Card().outputs = {0, 3, 9, 10};
    Open();
    auto& p = Make<CTarnDC0Page>(BoardPageKind::TDIF);
    const auto entries = [&](int id) {
        U16s out;
        const CComboModel* combo = p.Controls().Combo(id);
        for (int i = 0; i < combo->GetCount(); ++i) out.push_back(combo->GetText(i));
        return out;
    };
    EXPECT_EQ(entries(kDCInputList), (U16s{u"WAVE", u"SPDIF", u"TDIF"}));
    EXPECT_EQ(entries(kDCOutputList), (U16s{u"WAVE", u"SPDIF 1-2 / ADAT 9-16", u"TDIF"}));
    // It is not enough that the codes are missing from the lists: the card must not even be asked
    // about them, so the recorded queries are checked too.
    for (LONG asked : Card().askedInputs) EXPECT_LT(asked, 13);
    for (LONG asked : Card().askedOutputs) EXPECT_LT(asked, 10);
    EXPECT_EQ(p.Title(), u"TDIF(#1234)");
    EXPECT_EQ(Category(p), u"I/O Interfaces");
}

TEST_F(BoardPagesTest, ChannelGroupsAreTheCardsAnswer) {
    Fit(kernel::kDCPresenceADAT);
    auto& p = Make<CTarnDC1Page>(BoardPageKind::ADAT);
    EXPECT_FALSE(p.HasNoChannelGroups());
    // The page was made while the answer was still 0. Changing the word now and getting true shows
    // that the page asks the card on each call instead of keeping the first answer.
    Card().words[kernel::kDCCommandNoChannelGroups] = 1;
    EXPECT_TRUE(p.HasNoChannelGroups());
    Card().failCommands = {kernel::kDCCommandNoChannelGroups};
    // A failed query counts as having channel groups, even though the fixed answer is still 1.
    EXPECT_FALSE(p.HasNoChannelGroups());
    EXPECT_EQ(Card().commands.back(),
              (CardsFactory::Command{kernel::kDCCommandNoChannelGroups, 0}));
}

// The formats page rebuilds its sync sources from the new input before anything is applied.
TEST_F(BoardPagesTest, AnInputChangeReachesTheFormatsPageBeforeApply) {
    Fit(kernel::kDCPresenceADAT);
    auto& p = Make<CTarnDC1Page>(BoardPageKind::ADAT);
    PickOn(p, kDCInputList, u"SPDIF");
    // The formats page already holds SPDIF, code 2, while the card still has 0 and has seen no
    // call at all.
    EXPECT_EQ(page->Board(0).input, 2);
    EXPECT_EQ(Card().input, 0);
    EXPECT_TRUE(Card().inputSets.empty());
    EXPECT_EQ(p.IsPageDirty(), S_OK);
}

// Apply first asks the sink, then calls the card, and tells the sink only after the card
// succeeded. The applied copy moves only at that last stage, which is why a refusal at either
// stage leaves the page dirty.
TEST_F(BoardPagesTest, ASelectionIsNotifiedOnlyWhenTheCardTookIt) {
    struct Case {
        bool allowed;
        bool cardFails;
        size_t cardCalls;
        LONG applied;
        size_t notified;
        HRESULT dirty;
    };
    // In the second row the sink agrees but the card fails: one call is recorded, the applied
    // selection stays 0, nothing is notified and the page stays dirty. In the last two rows the
    // sink says no, so the card is not called and its own failure makes no difference.
    const Case cases[] = {
        {true, false, 1, 2, 1, S_FALSE},
        {true, true, 1, 0, 0, S_OK},
        {false, false, 0, 0, 0, S_OK},
        {false, true, 0, 0, 0, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.allowed << c.cardFails);
        TearDown();
        SetUp();
        sink.refused.clear();
        Fit(kernel::kDCPresenceSDIF);
        auto& p = Make<CTarnDC5Page>(BoardPageKind::SDIF);
        // The refusal is set after the page is made, so the list starts out enabled and the
        // question that counts is the one Apply asks.
        if (!c.allowed) sink.refused = {"CanChangeDCInputSelection"};
        if (c.cardFails) Card().fail = {"SetInputSelection"};
        PickOn(p, kDCInputList, u"SPDIF");
        // Making the page and picking may also have asked the sink; clearing here lets the single
        // question below be counted from Apply alone.
        sink.heard.clear();
        EXPECT_EQ(p.Apply(), S_OK);
        EXPECT_EQ(Card().inputSets.size(), c.cardCalls);
        EXPECT_EQ(p.AppliedInputSelection(), c.applied);
        EXPECT_EQ(Heard("DCInputSelectionChanged"), c.notified);
        EXPECT_EQ(Heard("CanChangeDCInputSelection"), 1u);
        EXPECT_EQ(p.IsPageDirty(), c.dirty);
    }
}

TEST_F(BoardPagesTest, OutputsAreAskedAndSentAndReapplySendsTheAppliedCopies) {
    Fit(kernel::kDCPresenceADAT);
    auto& p = Make<CTarnDC1Page>(BoardPageKind::ADAT);
    PickOn(p, kDCOutputList, u"SPDIF 1-2 / ADAT 1-8");
    EXPECT_EQ(p.Apply(), S_OK);
    EXPECT_EQ(Card().output, 4);
    EXPECT_EQ(Heard("DCOutputSelectionChanged"), 1u);
    // This pick is left unapplied on purpose, so the page's current output and its applied copy
    // differ when Reapply runs.
    PickOn(p, kDCOutputList, u"ADAT 1-8 / ADAT 9-16");
    Card().outputSets.clear();
    EXPECT_EQ(p.Reapply(), S_OK);
    // Reapply sends code 4, the last output the card took, and leaves the newer pick showing in
    // the list.
    EXPECT_EQ(Card().outputSets, (std::vector<LONG>{4}));
    EXPECT_EQ(Selected(p, kDCOutputList), u"ADAT 1-8 / ADAT 9-16");
}

TEST_F(BoardPagesTest, ElementsAreNamedByTheBoardNumberAndKeepToTheirBoard) {
    Fit(kernel::kDCPresenceTDIF);
    auto& p = Make<CTarnDC0Page>(BoardPageKind::TDIF);
    EXPECT_EQ(p.GetRootNodeName(), u"Tarn_DC0_1234");
    // A sheet with only another board's element gives E_FAIL, in contrast to the S_FALSE of a page
    // that may not be changed.
    EXPECT_EQ(LoadSheet(p, u"<Tarn_DC0_99><InputSelection>2</InputSelection></Tarn_DC0_99>"),
              E_FAIL);
    EXPECT_EQ(p.InputSelection(), 0);
    EXPECT_EQ(LoadSheet(p,
                        u"<Tarn_DC0_1234><InputSelection>2</InputSelection>"
                        u"<OutputSelection>7</OutputSelection></Tarn_DC0_1234>"),
              S_OK);
    EXPECT_EQ(p.InputSelection(), 2);
    // Code 7 is not among the default outputs 0, 1, 3 and 4. The value is passed over while the
    // rest of the element is taken and the load still succeeds.
    EXPECT_EQ(p.OutputSelection(), 0) << "an output the card does not offer is not taken";
    EXPECT_EQ(Selected(p, kDCInputList), u"SPDIF");
    // The saved text must run on without gaps, so both the order of the children and the absence
    // of white space between them are part of what is checked.
    EXPECT_NE(SavedElement(p).find(
                  u"<Tarn_DC0_1234><InputSelection>2</InputSelection>"
                  u"<OutputSelection>0</OutputSelection><Reference>0</Reference></Tarn_DC0_1234>"),
              std::u16string::npos);
}

// Card pages count in the manager's page edit; the master board tells the sinks itself.
TEST_F(BoardPagesTest, TheEditBracketsOpenOnlyOnADirtyPage) {
    Fit(kernel::kDCPresenceADAT);
    auto& card = Make<CTarnDC1Page>(BoardPageKind::ADAT);
    auto& master = Make<CTarnMasterBoardPage>(BoardPageKind::MasterBoard);
    sink.heard.clear();
    // Both pages are clean, so the calls succeed but the sink hears nothing. Callers may bracket
    // any page without first asking whether it is dirty.
    EXPECT_EQ(card.BeginApply(), S_OK);
    EXPECT_EQ(card.EndApply(), S_OK);
    EXPECT_EQ(master.BeginApply(), S_OK);
    EXPECT_EQ(master.EndApply(), S_OK);
    EXPECT_TRUE(sink.heard.empty());

    // Each page is made dirty in a different way: the card page by a click, the master board by a
    // loaded element that turns off a termination which was on.
    ClickOn(card, kADATOpticalLevel);
    ASSERT_EQ(LoadSheet(master,
                        u"<Tarn_MasterBoardPage><VideoTermination>0</VideoTermination>"
                        u"</Tarn_MasterBoardPage>"),
              S_OK);
    ComPtr<com::IManagerPageServices> services;
    void* s = nullptr;
    ASSERT_EQ(Manager().QueryInterface(com::IID_IManagerPageServices, &s), S_OK);
    services.Attach(static_cast<com::IManagerPageServices*>(s));
    // This opens the manager's edit count and gives the first PageEditBegin. The card page then
    // joins the open count without a second notice, while the master board goes to the sinks
    // directly and brings the total to two.
    services->BeginPageEdit();
    EXPECT_EQ(card.BeginApply(), S_OK);
    EXPECT_EQ(Heard("PageEditBegin"), 1u) << "the counter was open already";
    EXPECT_EQ(master.BeginApply(), S_OK);
    EXPECT_EQ(Heard("PageEditBegin"), 2u);
    EXPECT_EQ(card.EndApply(), S_OK);
    // This close has no BeginApply of its own. With the manager's EndPageEdit there are three
    // closes for two opens, and still just one PageEditEnd may be heard.
    EXPECT_EQ(card.EndApply(), S_OK);
    services->EndPageEdit();
    EXPECT_EQ(Heard("PageEditEnd"), 1u);
    EXPECT_EQ(master.EndApply(), S_OK);
    EXPECT_EQ(Heard("PageEditEnd"), 2u);
}

TEST_F(BoardPagesTest, TdifSendsItsReferenceAndADocumentSelectsIt) {
    Fit(kernel::kDCPresenceTDIF);
    auto& p = Make<CTarnDC0Page>(BoardPageKind::TDIF);
    EXPECT_EQ(Selected(p, kTDIFReferenceList), u"AUTO");
    PickOn(p, kTDIFReferenceList, u"TDIF Rear0");
    EXPECT_EQ(p.Apply(), S_OK);
    void* q = nullptr;
    // The setting is read back through the handler's own interface, which gives the signal code
    // 0x40000000 again, not the converted word the card was sent.
    ASSERT_EQ(Handler()->QueryInterface(IID_ITarnDC0, &q), S_OK);
    ComPtr<ITarnDC0> tdif;
    tdif.Attach(static_cast<ITarnDC0*>(q));
    tagTarnInputSignal sent{};
    ASSERT_EQ(tdif->GetSyncInput(&sent), S_OK);
    EXPECT_EQ(static_cast<DWORD>(sent), 0x40000000u);
    ASSERT_FALSE(Card().commands.empty());
    EXPECT_EQ(Card().commands.back().first, kernel::kDCCommandSyncInput);
    EXPECT_EQ(p.IsPageDirty(), S_FALSE);

    // 536870912 is 0x20000000 in decimal, the code behind the entry TDIF Front. Loading it only
    // changes the page, so it is dirty until applied.
    ASSERT_EQ(LoadSheet(p, u"<Tarn_DC0_1234><Reference>536870912</Reference></Tarn_DC0_1234>"),
              S_OK);
    p.OnPageShown();
    EXPECT_EQ(Selected(p, kTDIFReferenceList), u"TDIF Front");
    EXPECT_EQ(p.IsPageDirty(), S_OK);
    // An unknown code does not fail the load: the call returns S_OK and the reference keeps the
    // 0x20000000 loaded before.
    ASSERT_EQ(LoadSheet(p, u"<Tarn_DC0_1234><Reference>12345</Reference></Tarn_DC0_1234>"), S_OK);
    EXPECT_EQ(p.Reference(), 0x20000000) << "a code the card has no entry for is not taken";
}

TEST_F(BoardPagesTest, AdatOffersItsOutputFormatForSpdifOnly) {
    struct Case {
        const char16_t* input;
        const char16_t* output;
        bool enabled;
    };
    // The format controls follow both lists: they are enabled in the rows where the input or the
    // output carries SPDIF, and disabled in the two rows where neither does.
    const Case cases[] = {
        {u"SPDIF", u"ADAT 1-8 / ADAT 9-16", true},
        {u"ADAT", u"ADAT 1-8 / ADAT 9-16", false},
        {u"ADAT", u"SPDIF 1-2 / ADAT 9-16", true},
        {u"WAVE", u"SPDIF 1-2 / ADAT 1-8", true},
        {u"WAVE", u"WAVE", false},
    };
    Fit(kernel::kDCPresenceADAT);
    auto& p = Make<CTarnDC1Page>(BoardPageKind::ADAT);
    // One page serves all rows, so the controls must go from enabled to disabled and back as the
    // picks change. Each row sets both lists, so nothing carries over from the row before.
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(std::u16string(c.input) + u" " + c.output));
        PickOn(p, kDCInputList, c.input);
        PickOn(p, kDCOutputList, c.output);
        for (int id : {kADATFormatGroup, kADATProfessional, kADATConsumer, kADATCopyInhibit})
            EXPECT_EQ(p.Controls().IsWindowEnabled(id), c.enabled) << id;
    }
}

TEST_F(BoardPagesTest, AdatShowsCopyInhibitForTheConsumerFormatAndAppliesAllThree) {
    NextCards()[0] = {kernel::kDCPresenceADAT};
    Attach(1);
    // Set between Attach and Open so that the answer is in place before the page first reads the
    // format from the card.
    Card().words[kernel::kDCCommandGetAESFormat] =
        1;  // the card's output is in the consumer format
    Open();
    auto& p = Make<CTarnDC1Page>(BoardPageKind::ADAT);
    const CDialogControls& c = p.Controls();
    EXPECT_EQ(c.IsDlgButtonChecked(kADATConsumer), platform::ui::BST_CHECKED);
    EXPECT_TRUE(c.IsWindowVisible(kADATCopyInhibit));
    // Copy inhibit belongs to the consumer format only, so choosing the professional one must hide
    // it at once, before Apply.
    ClickOn(p, kADATProfessional);
    EXPECT_FALSE(c.IsWindowVisible(kADATCopyInhibit));
    ClickOn(p, kADATOpticalLevel);
    Card().commands.clear();
    EXPECT_EQ(p.Apply(), S_OK);
    // Whole vectors are compared, so the order counts: optical level, then format, with 0 for
    // professional. Copy inhibit was not touched and no command for it may appear.
    EXPECT_EQ(Card().commands,
              (std::vector<CardsFactory::Command>{{kernel::kDCCommandSetOpticalLevel, 1},
                                                  {kernel::kDCCommandSetAESFormat, 0}}));
    EXPECT_EQ(p.IsPageDirty(), S_FALSE);
    EXPECT_NE(SavedElement(p).find(u"<OutputOpticalLevel>1</OutputOpticalLevel>"
                                   u"<OutputAESCopyInhibit>0</OutputAESCopyInhibit>"
                                   u"<OutputAESFormat>0</OutputAESFormat>"),
              std::u16string::npos);
}

TEST_F(BoardPagesTest, AFailedCardSetterLeavesThePageDirty) {
    Fit(kernel::kDCPresenceADAT);
    auto& p = Make<CTarnDC1Page>(BoardPageKind::ADAT);
    Card().failCommands = {kernel::kDCCommandSetOpticalLevel};
    ClickOn(p, kADATOpticalLevel);
    // A refused setter does not turn into an error from Apply; it shows only as a page that is
    // still dirty.
    EXPECT_EQ(p.Apply(), S_OK);
    EXPECT_EQ(p.IsPageDirty(), S_OK);
    Card().failCommands.clear();
    // Nothing is clicked again: the unsent level is still pending, so a second Apply delivers it
    // once the card accepts.
    EXPECT_EQ(p.Apply(), S_OK);
    EXPECT_EQ(p.IsPageDirty(), S_FALSE);
}

TEST_F(BoardPagesTest, SdifShowsTheCardsFormatAndAppliesSdif2AsFalse) {
    NextCards()[0] = {kernel::kDCPresenceSDIF};
    Attach(1);
    void* q = nullptr;
    ASSERT_EQ(Handler()->QueryInterface(IID_ITarnDC5, &q), S_OK);
    ComPtr<ITarnDC5> sdif;
    sdif.Attach(static_cast<ITarnDC5*>(q));
    // The card is switched to SDIF3 before the page exists. The page must then show what the card
    // holds and count as clean, since nothing differs from the card.
    ASSERT_EQ(sdif->SetDCFlag202(1), S_OK);
    Open();
    auto& p = Make<CTarnDC5Page>(BoardPageKind::SDIF);
    EXPECT_EQ(p.Controls().GetCheckedRadioButton(kSDIF2, kSDIF3), kSDIF3);
    EXPECT_EQ(p.IsPageDirty(), S_FALSE);
    ClickOn(p, kSDIF2);
    Card().commands.clear();
    EXPECT_EQ(p.Apply(), S_OK);
    // SDIF2 goes out as 0 and must be sent although it is the false value, because the card
    // currently holds 1.
    EXPECT_EQ(Card().commands,
              (std::vector<CardsFactory::Command>{{kernel::kDCCommandSDIFFormat, 0}}));
    EXPECT_EQ(p.IsPageDirty(), S_FALSE);
}

// A setting the card refuses stays to be applied; once taken it is what a re-send gives the
// card, whatever the page shows since.
TEST_F(BoardPagesTest, TdifAndSdifKeepWhatTheCardTookAndReapplySendsIt) {
    struct Case {
        const char* name;
        ULONG presence;
        BoardPageKind kind;
        // pickTaken makes the change the card ends up accepting; pickOther makes a later one that
        // is never applied and must not be sent by Reapply.
        std::function<void(CTarnDCBasePage&)> pickTaken, pickOther;
        ULONG command, taken;  // the card's setter and its argument for the taken value
    };
    const Case cases[] = {
        {"TDIF", kernel::kDCPresenceTDIF, BoardPageKind::TDIF,
         [&](CTarnDCBasePage& p) { PickOn(p, kTDIFReferenceList, u"TDIF Rear0"); },
         [&](CTarnDCBasePage& p) { PickOn(p, kTDIFReferenceList, u"TDIF Front"); },
         kernel::kDCCommandSyncInput, ConvertInputSignal(0x40000000u)},
        {"SDIF", kernel::kDCPresenceSDIF, BoardPageKind::SDIF,
         [&](CTarnDCBasePage& p) {
             // Both buttons are set explicitly, the new one checked and the old one cleared, so
             // the page sees the state a real radio pair would be in.
             ClickOn(p, kSDIF3);
             ClickOn(p, kSDIF2, platform::ui::BST_UNCHECKED);
         },
         [&](CTarnDCBasePage& p) {
             ClickOn(p, kSDIF2);
             ClickOn(p, kSDIF3, platform::ui::BST_UNCHECKED);
         },
         kernel::kDCCommandSDIFFormat, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Fit(c.presence);
        // The cast gives both branches the common base type, so the reference binds to the page
        // itself; two unrelated derived types would not compile here.
        CTarnDCBasePage& p = c.kind == BoardPageKind::TDIF
                                 ? static_cast<CTarnDCBasePage&>(Make<CTarnDC0Page>(c.kind))
                                 : Make<CTarnDC5Page>(c.kind);
        EXPECT_EQ(p.IsPageDirty(), S_FALSE);
        c.pickTaken(p);
        // The first Apply meets a refusal and the second succeeds with the same pick. Without the
        // refusal the test could not tell a value that was merely tried from one the card took.
        Card().failCommands = {c.command};
        EXPECT_EQ(p.Apply(), S_OK);
        EXPECT_EQ(p.IsPageDirty(), S_OK) << "a refused setting is still to be applied";
        Card().failCommands.clear();
        EXPECT_EQ(p.Apply(), S_OK);
        EXPECT_EQ(p.IsPageDirty(), S_FALSE);

        c.pickOther(p);
        EXPECT_EQ(p.IsPageDirty(), S_OK);
        Card().commands.clear();
        EXPECT_EQ(p.Reapply(), S_OK);
        // After the other pick the page shows a different value, but the card must receive the
        // taken one, and nothing else.
        EXPECT_EQ(Card().commands, (std::vector<CardsFactory::Command>{{c.command, c.taken}}));
        EXPECT_EQ(p.IsPageDirty(), S_OK) << "the page still shows what the card was not given";
    }
}

TEST_F(BoardPagesTest, TheDebugPageSendsOnlyANumberAndShowsTheAnswer) {
    Fit(kernel::kDCPresenceADAT);
    // Command 4 gets a fixed answer, so the number shown can only have come back from the card.
    Card().words[4] = 48879;
    auto& p = Make<CTarnDCDebugPage>(BoardPageKind::DCDebug);
    CDialogControls& c = p.Controls();
    EXPECT_EQ(p.Title(), u"Debug(#1234)");
    EXPECT_EQ(Category(p), u"I/O Interfaces\\Debug");
    c.UserText(kDebugCommand, u"4");
    c.UserText(kDebugArgument, u"4096");
    Card().commands.clear();
    p.OnCommand(kDebugSend, platform::ui::BN_CLICKED);
    EXPECT_EQ(Card().commands, (std::vector<CardsFactory::Command>{{4, 4096}}));
    EXPECT_EQ(c.GetWindowText(kDebugResult), u"48879");

    // These are refused before anything is sent: a trailing letter, an empty text, a sign, and
    // 4294967296, which is one more than the largest 32-bit unsigned value, 4294967295. The
    // command count therefore stays at the one sent above.
    for (const char16_t* bad : {u"12x", u"", u"-1", u"4294967296"}) {
        SCOPED_TRACE(platform::Utf16ToUtf8(bad));
        c.UserText(kDebugCommand, bad);
        p.OnCommand(kDebugSend, platform::ui::BN_CLICKED);
        EXPECT_EQ(Card().commands.size(), 1u);
        EXPECT_EQ(c.GetWindowText(kDebugResult), u"IOCTRL is not an unsigned decimal number");
    }
    c.UserText(kDebugCommand, u"9");
    Card().failCommands = {9};
    p.OnCommand(kDebugSend, platform::ui::BN_CLICKED);
    // Only the start of the text is compared, so the failure code that follows is left open.
    EXPECT_EQ(c.GetWindowText(kDebugResult).rfind(u"Failed (0x", 0), 0u);

    // The pointer starts out non-null on purpose: finding it null afterwards proves that the
    // refused query cleared it. The debug page has no settings to keep, so it must not offer the
    // persistence interface.
    void* persist = &p;
    EXPECT_EQ(static_cast<IVNPropertyPage&>(p).QueryInterface(IID_IVNPersistXML, &persist),
              E_NOINTERFACE);
    EXPECT_EQ(persist, nullptr);
}

TEST_F(BoardPagesTest, TheMasterBoardShowsTheJumpersItCannotSwitchAndStillApplies) {
    // Both kinds of board go through the same steps. Only what is enabled and visible may differ;
    // loading and applying must give the same result.
    for (bool switchable : {false, true}) {
        SCOPED_TRACE(switchable);
        TearDown();
        SetUp();
        NextCards()[0] = {};
        Attach(1);
        // Set before Open and before the page is made, because the page chooses between check
        // boxes and jumper pictures from the board's answer.
        Card().switchable = switchable;
        Open();
        auto& p = Make<CTarnMasterBoardPage>(BoardPageKind::MasterBoard);
        const CDialogControls& c = p.Controls();
        EXPECT_EQ(c.IsWindowEnabled(kVideoTermination), switchable);
        EXPECT_EQ(c.IsWindowEnabled(kWordClockTermination), switchable);
        EXPECT_EQ(c.IsWindowVisible(kVideoJumper), !switchable);
        EXPECT_EQ(c.IsWindowVisible(kWordClockJumper), !switchable);
        EXPECT_EQ(c.GetWindowText(kRS422Note), u"");
        EXPECT_EQ(c.IsDlgButtonChecked(kVideoTermination), platform::ui::BST_CHECKED);
        // The document turns off two terminations that are on by default, so both setters have
        // something to send even where the check boxes are disabled.
        ASSERT_EQ(LoadSheet(p,
                            u"<Tarn_MasterBoardPage><VideoTermination>0</VideoTermination>"
                            u"<WrdClkTermination>0</WrdClkTermination>"
                            u"</Tarn_MasterBoardPage>"),
                  S_OK);
        EXPECT_EQ(p.Apply(), S_OK);
        // One call for each termination is expected on both boards: the page does not hold the
        // values back when the switches are missing.
        EXPECT_EQ(Card().videoSets, (std::vector<LONG>{0}));
        EXPECT_EQ(Card().wordClockSets, (std::vector<LONG>{0}));
        EXPECT_EQ(p.IsPageDirty(), S_FALSE);
    }
}

// The pages keep the formats page alive: the host may release it first.
TEST_F(BoardPagesTest, EveryBoardPageHoldsTheFormatsPage) {
    Fit(kernel::kDCPresenceTDIF);
    auto& card = Make<CTarnDC0Page>(BoardPageKind::TDIF);
    Make<CTarnMasterBoardPage>(BoardPageKind::MasterBoard);
    Make<CTarnDCDebugPage>(BoardPageKind::DCDebug);
    // A plain pointer is kept on purpose, since a counted one would keep the formats page alive by
    // itself and the test would prove nothing.
    const CTarnFormatsAndSyncPage* formats = page.Get();
    const LONG live = platform::com::ModuleLockCount();
    page.Reset();
    // The host's reference is gone and the formats page lives on.
    ASSERT_EQ(platform::com::ModuleLockCount(), live);
    PickOn(card, kDCInputList, u"SPDIF");
    EXPECT_EQ(formats->Board(0).input, 2);
    // With the pages gone nothing here keeps the formats page alive, so the plain pointer must not
    // be used after this.
    pages_.clear();
}

TEST_F(BoardPagesTest, TheBoardsBuilderMakesThePagesInOrder) {
    NextCards()[0] = {kernel::kDCPresenceADAT};
    Attach(1);
    Open();
    auto key = platform::RegistryKey::LocalMachine().Create(u"Software\\Corvane\\Tarn\\Debug");
    ASSERT_TRUE(key);
    // The debug page is wanted in the result, so its switch is set before the handler builds the
    // pages.
    ASSERT_EQ(key.value.SetDword(u"DCDebug", 1), 0u);
    // The page factory is shared by the process, so the previous one is kept and put back as soon
    // as the pages are made.
    kernel::IBoardPageFactory* previous = kernel::SetBoardPageFactory(&LibraryPageFactory());
    IPropertyPage** made = nullptr;
    ULONG count = 0;
    EXPECT_EQ(Handler()->CreateBoardPropertyPages(nullptr, &made, &count,
                                                  static_cast<IVNPropertyPage*>(page.Get())),
              S_OK);
    kernel::SetBoardPageFactory(previous);
    std::vector<WORD> kinds;
    std::vector<bool> cardPages;
    for (ULONG i = 0; i < count; ++i) {
        GUID id{};
        // The second field of a page's id carries its kind, which lets the order be checked
        // without knowing the concrete classes.
        static_cast<IVNPropertyPage*>(made[i])->GetPageId(&id);
        kinds.push_back(id.Data2);
        // The routing pages find each board's card page by this.
        void* card = nullptr;
        cardPages.push_back(made[i]->QueryInterface(kernel::IID_IDaughterCardPage, &card) == S_OK);
        // A successful query added a reference that must be given back, apart from the one the
        // array holds for each page.
        if (card != nullptr) static_cast<IUnknown*>(card)->Release();
        made[i]->Release();
    }
    // The array is task memory separate from the pages, so it is freed only after each entry has
    // been released.
    CoTaskMemFree(made);
    EXPECT_EQ(kinds, (std::vector<WORD>{kKindMasterBoard, kKindADAT, kKindDCDebug}));
    EXPECT_EQ(cardPages, (std::vector<bool>{false, true, false}));
}

// A host without a display keeps and restores the board's pages through the manager's
// documents; an element of another board is not this one's.
TEST_F(BoardPagesTest, SettingsDocumentsCarryTheBoardPages) {
    NextCards()[0] = {kernel::kDCPresenceADAT};
    Attach(1);
    // Saving and loading make the board's pages through the installed factory, so it has to stay
    // in place until the load below is done.
    kernel::IBoardPageFactory* previous = kernel::SetBoardPageFactory(&LibraryPageFactory());
    ComPtr<ITarnStorage2> storage;
    void* p = nullptr;
    ASSERT_EQ(Manager().QueryInterface(IID_ITarnStorage2, &p), S_OK);
    storage.Attach(static_cast<ITarnStorage2*>(p));
    const auto file = dir_ / "settings.xml";
    ASSERT_EQ(storage->SaveToFile(1, platform::Utf8ToUtf16(file.string()).c_str()), S_OK);
    // The card element is found under the board number 1234 while the master board's has no
    // number, and each shows the value its board currently holds: format 0 and termination 1.
    EXPECT_EQ(com::testing::XPath(file, "string(/VNPropertySheet/Tarn_DC1_1234/OutputAESFormat)"),
              "0");
    EXPECT_EQ(
        com::testing::XPath(file, "string(/VNPropertySheet/Tarn_MasterBoardPage/VideoTermination)"),
        "1");

    auto document = std::make_shared<platform::xml::Document>();
    // Two elements of the same card kind are offered. Board 99 asks for format 1, which must not
    // reach this board, while board 1234 changes only the optical level.
    ASSERT_EQ(document->LoadText(u"<Settings><VNPropertySheet>"
                                 u"<Tarn_DC1_99><OutputAESFormat>1</OutputAESFormat></Tarn_DC1_99>"
                                 u"<Tarn_DC1_1234><OutputOpticalLevel>1</OutputOpticalLevel>"
                                 u"</Tarn_DC1_1234></VNPropertySheet></Settings>"),
              S_OK);
    IUnknown* made = nullptr;
    ASSERT_EQ(com::MakeDomNodeObject(document->Root(), document, &made), S_OK);
    ComPtr<IUnknown> node;
    node.Attach(made);
    Card().commands.clear();
    EXPECT_EQ(storage->LoadFromNode(1, node.Get()), S_OK);
    kernel::SetBoardPageFactory(previous);
    std::vector<CardsFactory::Command> sets;
    // Restoring also reads from the card, so only the three setters are kept for the comparison. A
    // stray format command from the other board's element would show up here.
    for (const auto& command : Card().commands)
        if (command.first == kernel::kDCCommandSetOpticalLevel ||
            command.first == kernel::kDCCommandSetAESFormat ||
            command.first == kernel::kDCCommandSetCopyInhibit)
            sets.push_back(command);
    EXPECT_EQ(sets, (std::vector<CardsFactory::Command>{{kernel::kDCCommandSetOpticalLevel, 1}}));
}

}  // namespace
}  // namespace tarn::ui::pages::testing
