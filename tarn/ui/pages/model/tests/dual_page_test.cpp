// The DUAL card's page over a simulated DSP board carrying a DUAL card: the remote panel's live
// changes reach the card at once as its commands, Apply and Reapply send the whole set, a
// settings document moves the panel and the card, and a page the host refused sends nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/wstring.h"
#include "platform/xml/document.h"
#include "platform/xml/sax_writer.h"
#include "tarn/kernel/dc_commands.h"
#include "tarn/ui/pages/model/dc_dual_page.h"
#include "tarn/ui/pages/model/tests/card_board_fixture.h"

namespace tarn::ui::pages {
namespace {

using platform::com::ComPtr;
using Commands = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

using kernel::kDCCommandInputGain;
using kernel::kDCCommandOutputLevel;
using kernel::kDCCommandSetAnalogInputMode;
using kernel::kDCCommandSetMicGain;
using kernel::kDCCommandSetPhantomPower;
using kernel::kDCOutputMuteCode;

// A DUAL setting's argument: the channel in the high word.
constexpr std::uint32_t Arg(std::uint32_t channel, std::uint32_t code) {
    // The shift binds tighter than the OR, so Arg(1, 27) is 65536 + 27 = 65563. A code has to stay
    // below 0x10000, or it would run into the channel.
    return channel << 16 | code;
}

// Each test calls Open first, because page_ is null until then and the helpers dereference it.
// Turn and Switch work the panel, Load feeds it a document, and Heard tells what the card was sent
// since the last look. Calling Heard and dropping its result is how a test clears the log before
// the step it wants to examine.
class DualPageTest : public testing::CardPagesOnBoardTest {
protected:
    // Boots a board with one DUAL card and makes its page through the library's factory. The
    // formats page is made first because its pointer is one of the DUAL page's arguments. The
    // returned reference lives as long as pages_ holds the page, so it must not be used after
    // TearDown. A test that wants another host sink sets it before this call.
    CTarnDC3Page& Open() {
        platform::devices::dspcard::SimulatedDaughterCard::Setup setup;
        setup.present = {kernel::kDCPresenceDUAL};
        Boot(setup);
        // The page as the page set makes it: beside the formats page, which asks the host.
        kernel::ManagerPageArgs formats;
        formats.kind = kernel::ManagerPageKind::FormatsAndSync;
        void* unknown = nullptr;
        EXPECT_EQ(manager_->QueryInterface(IID_IUnknown, &unknown), S_OK);
        // Attach takes over the reference that QueryInterface has already counted, so identity_
        // releases it once in TearDown.
        identity_.Attach(static_cast<IUnknown*>(unknown));
        formats.manager = identity_.Get();
        ComPtr<IPropertyPage> formatsPage;
        formatsPage.Attach(LibraryPageFactory().CreateManagerPage(formats));
        EXPECT_NE(formatsPage.Get(), nullptr);
        kernel::BoardPageArgs args;
        args.kind = kernel::BoardPageKind::DUAL;
        args.handler = manager_->State().BoardHandler(0);
        args.formatsPage = formatsPage.Get();
        args.manager = formats.manager;
        ComPtr<IPropertyPage> made;
        made.Attach(LibraryPageFactory().CreatePage(args));
        EXPECT_NE(made.Get(), nullptr);
        // Neither cast is checked at run time. They hold only as long as the factory answers
        // BoardPageKind::DUAL with a CTarnDC3Page; a page of another class here would be undefined
        // behaviour, not a failed expectation.
        page_ = static_cast<CTarnDC3Page*>(static_cast<IVNPropertyPage*>(made.Get()));
        pages_.push_back(made);
        pages_.push_back(formatsPage);
        // Whatever was sent while booting and making the pages lies before this mark, so the first
        // Heard leaves it out.
        seen_ = card_->Commands().size();
        return *page_;
    }
    // The card's setting commands since the last look (its readings and queries left out).
    Commands Heard() {
        const auto all = card_->Commands();
        Commands out;
        // Order and repeats are kept, so tests can compare whole sequences. A new setting command
        // has to be added to these cases, or the tests will not see it.
        for (size_t i = seen_; i < all.size(); ++i) switch (all[i].first) {
                case kDCCommandInputGain:
                case kDCCommandOutputLevel:
                case kDCCommandSetAnalogInputMode:
                case kDCCommandSetMicGain:
                case kDCCommandSetPhantomPower:
                    out.push_back(all[i]);
            }
        // The mark moves past the commands left out as well, so a later call does not look at them
        // again.
        seen_ = all.size();
        return out;
    }
    // Knobs 10 and 11 drive input gains 0 and 1, and knobs 14 to 16 the levels of outputs 0 to 2,
    // as the commands expected below show.
    void Turn(int id, float value) { page_->Knob(id)->SetValue(value, true, false, false, true); }
    // Button 0 is the first preamplifier's input mode, 1 its 48 V, and 2 to 4 its gain choices.
    // Buttons 18 to 20 mute outputs 0 to 2.
    void Switch(int id, bool on) { page_->Button(id)->SetCheck(on, false, true, true); }
    // Hands back what ReadXML returns: S_OK once the document is taken, even if some of its values
    // were not usable, and S_FALSE from a page that may not be edited.
    HRESULT Load(std::u16string_view element) {
        platform::xml::Document document;
        EXPECT_EQ(document.LoadText(element), S_OK);
        return page_->ReadXML(document.Root());
    }
    // The document and the enclosing element, named as GetRootNodeName has it, come from here;
    // WriteXML writes the settings in between.
    std::u16string Saved() {
        platform::xml::SaxWriter writer;
        writer.StartDocument();
        writer.StartElement(u"Tarn_DC3_0", nullptr);
        platform::xml::SaxAttributes attributes;
        EXPECT_EQ(page_->WriteXML(&writer, &attributes), S_OK);
        writer.EndElement(u"Tarn_DC3_0");
        writer.EndDocument();
        return writer.Output();
    }

    // Undoes Open in reverse: the pages go first, then the manager's reference, and only then the
    // board in the base fixture. From the first line on page_ points at nothing usable.
    void TearDown() override {
        pages_.clear();
        identity_.Reset();
        CardPagesOnBoardTest::TearDown();
    }

    // A member and not a local of its test, so that it still exists while TearDown releases the
    // pages and the board.
    com::testing::FakeSink refusing_{"host"};
    ComPtr<IUnknown> identity_;
    // Borrowed: pages_ holds the reference that keeps the page alive.
    CTarnDC3Page* page_ = nullptr;
    // Index into the card's command log of the first command Heard has not looked at.
    size_t seen_ = 0;
};

TEST_F(DualPageTest, ThePageReadsTheCardAndItsPanelIsBuiltAsTheCardHasIt) {
    CTarnDC3Page& page = Open();
    EXPECT_EQ(page.Title(), u"DUAL(#0)");
    EXPECT_EQ(page.GetRootNodeName(), u"Tarn_DC3_0");
    EXPECT_EQ(page.InputMode(0), 0);
    // S_FALSE is the answer for a clean page, S_OK for a dirty one, so the SUCCEEDED macro cannot
    // tell them apart.
    EXPECT_EQ(page.IsPageDirty(), S_FALSE);
    ASSERT_NE(page.InputPanel(), nullptr);
    EXPECT_EQ(page.InputPanel()->GetWidth(), 300);
    EXPECT_EQ(page.OutputPanel()->GetHeight(), 120);
    // Four knobs a row, eight apart; the first preamplifier's texts left of the first.
    EXPECT_EQ(page.Knob(10)->GetLeft(), 90);
    EXPECT_EQ(page.Knob(11)->GetLeft(), page.Knob(10)->GetRight() + 8);
    EXPECT_EQ(page.Button(0)->GetText(), u"Mic/Line");
    EXPECT_EQ(page.Button(3)->GetText(), u"+20 dB");
    EXPECT_EQ(page.Button(5)->GetTop(), page.Button(0)->GetTop());
    EXPECT_EQ(page.Button(0)->GetLeft(), 40);
    EXPECT_EQ(page.Button(18)->GetText(), u"Mute");
    EXPECT_EQ(page.Knob(14)->GetMin(), -24.0f);

    page.OnPageShown();
    EXPECT_FALSE(page.Button(1)->GetEnabled()) << "48 V of a line input";
    EXPECT_FALSE(page.Button(18)->GetCheck());
    EXPECT_TRUE(page.Knob(14)->GetEnabled());
    // Button 2 stands for gain 0, which is what the preamplifier starts with.
    EXPECT_TRUE(page.Button(2)->GetCheck());
}

TEST_F(DualPageTest, APreampSwitchedToLineAndBackSendsItsSettingsAtOnce) {
    CTarnDC3Page& page = Open();
    page.OnPageShown();
    Heard();
    // Mode 1 is the microphone and 0 the line input. Only the mode is sent, and the 48 V button
    // becomes usable.
    Switch(0, true);
    EXPECT_EQ(Heard(), (Commands{{kDCCommandSetAnalogInputMode, Arg(0, 1)}}));
    EXPECT_TRUE(page.Button(1)->GetEnabled());
    Switch(1, true);
    Switch(4, true);
    EXPECT_EQ(Heard(), (Commands{{kDCCommandSetPhantomPower, Arg(0, 1)},
                                 {kDCCommandSetMicGain, Arg(0, 2)}}));
    // The page keeps the gain as 40 while the card gets the code 2, so the two must not be
    // compared directly.
    EXPECT_EQ(page.MicGain(0), 40);

    Switch(0, false);
    // 48 V off and gain 0 as the switch says, then each button's own echo, then the mode.
    EXPECT_EQ(Heard(), (Commands{{kDCCommandSetPhantomPower, Arg(0, 0)},
                                 {kDCCommandSetPhantomPower, Arg(0, 0)},
                                 {kDCCommandSetMicGain, Arg(0, 0)},
                                 {kDCCommandSetMicGain, Arg(0, 0)},
                                 {kDCCommandSetAnalogInputMode, Arg(0, 0)}}));
    EXPECT_FALSE(page.Button(1)->GetCheck());
    EXPECT_TRUE(page.Button(2)->GetCheck());
    EXPECT_FALSE(page.Button(4)->GetCheck());
    for (int id : {1, 2, 3, 4}) EXPECT_FALSE(page.Button(id)->GetEnabled()) << id;
    EXPECT_EQ(page.InputMode(0), 0);
    EXPECT_EQ(page.PhantomPower(0), 0);
    EXPECT_EQ(page.MicGain(0), 0);
    EXPECT_FALSE(page.Button(6)->GetEnabled()) << "the other preamplifier is left alone";
}

TEST_F(DualPageTest, AMuteAndAKnobReachTheCardAtOnceAndMakeThePageDirty) {
    CTarnDC3Page& page = Open();
    page.OnPageShown();
    Heard();
    Switch(20, true);
    EXPECT_EQ(Heard(), (Commands{{kDCCommandOutputLevel, Arg(2, kDCOutputMuteCode)}}));
    EXPECT_FALSE(page.Knob(16)->GetEnabled());
    Switch(20, false);
    // Unmuting sends the level again, since the mute code took its place on the card. A level is
    // sent as -2 times its value, so the 48 here is -24, the knob's minimum.
    EXPECT_EQ(Heard(), (Commands{{kDCCommandOutputLevel, Arg(2, 48)}}));
    EXPECT_TRUE(page.Knob(16)->GetEnabled());
    // The mute is back where it started, so nothing differs from the applied set.
    EXPECT_EQ(page.IsPageDirty(), S_FALSE);

    Turn(11, 1.5f);
    EXPECT_EQ(page.InputGain(1), 1.5f);
    // 63 - (1.5 + 12) x 63 / 24, truncated.
    EXPECT_EQ(Heard(), (Commands{{kDCCommandInputGain, Arg(1, 27)}}));
    EXPECT_EQ(page.IsPageDirty(), S_OK);
    // The card already has the new gain, but the applied value moves only on Apply. That
    // difference is what makes the page dirty and what Reapply goes back to.
    EXPECT_EQ(page.AppliedInputGain(1), -12.0f);
}

TEST_F(DualPageTest, ApplySendsTheWholeSetAndReapplyPutsTheAppliedSetBackOnThePanel) {
    CTarnDC3Page& page = Open();
    page.OnPageShown();
    Heard();
    EXPECT_EQ(page.Apply(), S_OK);
    EXPECT_TRUE(Heard().empty()) << "a clean page sends nothing";

    Turn(10, 6.0f);
    Turn(15, -10.0f);
    // Drops the commands the two turns sent live, so that only those of Apply are counted.
    Heard();
    EXPECT_EQ(page.Apply(), S_OK);
    const Commands sent = Heard();
    // That makes 18: eight levels, four mutes and three settings for each of two preamplifiers.
    // The exact number catches a setting that is left out as well as one sent twice.
    EXPECT_EQ(sent.size(), 4u * 2 + 4 + 2 * 3) << "every gain, mute and preamp setting";
    EXPECT_EQ(page.IsPageDirty(), S_FALSE);
    EXPECT_EQ(page.AppliedInputGain(0), 6.0f);

    Turn(10, -3.0f);
    Turn(15, -20.0f);
    Heard();
    EXPECT_EQ(page.Reapply(), S_OK);
    const Commands back = Heard();
    ASSERT_GE(back.size(), 2u);
    // The applied 6.0 gives 63 - 18 x 63 / 24 = 15.75, truncated to 15.
    EXPECT_EQ(back[0], (std::pair<std::uint32_t, std::uint32_t>{kDCCommandInputGain, Arg(0, 15)}));
    // Only the presence of output 1's level is asked for, not its place in the sequence: -10 goes
    // out as 20.
    EXPECT_NE(std::find(back.begin(), back.end(),
                        std::pair<std::uint32_t, std::uint32_t>{kDCCommandOutputLevel, Arg(1, 20)}),
              back.end());
    EXPECT_EQ(page.Knob(10)->GetValue(), 6.0f) << "the panel shows what the card has";
    EXPECT_EQ(page.Knob(15)->GetValue(), -10.0f);
    EXPECT_EQ(page.InputGain(0), 6.0f);
    EXPECT_EQ(page.IsPageDirty(), S_FALSE);
    // Reapply moves the knobs itself, and those moves must not come back as further live commands.
    EXPECT_TRUE(Heard().empty()) << "showing the applied set sends nothing more";
}

TEST_F(DualPageTest, ASettingsDocumentMovesThePanelAndTheCardAtOnce) {
    CTarnDC3Page& page = Open();
    page.OnPageShown();
    Heard();
    // Of these five elements only the output level reaches the card now. Values that cannot be
    // used leave the setting as it was and do not fail the load.
    EXPECT_EQ(Load(u"<Tarn_DC3_0><AnalogOutputLevel0>-6.000000</AnalogOutputLevel0>"
                   u"<AnalogInputLevel2>inf</AnalogInputLevel2>"
                   u"<AnalogInputLevel3>nan</AnalogInputLevel3>"
                   u"<AnalogInputMode1>5</AnalogInputMode1>"
                   u"<MicGain0>7</MicGain0></Tarn_DC3_0>"),
              S_OK);
    EXPECT_EQ(page.Knob(14)->GetValue(), -6.0f);
    // The code for -6 is 12, by the same factor of -2.
    EXPECT_EQ(Heard(), (Commands{{kDCCommandOutputLevel, Arg(0, 12)}}));
    EXPECT_EQ(page.InputGain(2), -12.0f) << "a level that is no finite number is missing";
    EXPECT_EQ(page.InputGain(3), -12.0f);
    EXPECT_EQ(page.InputMode(1), 0) << "a mode other than 0 or 1 is missing";
    EXPECT_EQ(page.MicGain(0), 7) << "kept, and sent on Apply";
    // Loading changes the current set but not the applied one, so the page waits for Apply.
    EXPECT_EQ(page.IsPageDirty(), S_OK);

    const std::u16string saved = Saved();
    // Each entry is one run of adjacent elements, so the order of the elements and the six
    // decimals are checked too. The refused mode 5 must come out as the 0 that was kept.
    for (const char16_t* part : {u"<Reference>0</Reference><OutputAESFormat>0</OutputAESFormat>",
                                 u"<AnalogInputLevel0>-12.000000</AnalogInputLevel0>"
                                 u"<AnalogOutputLevel0>-6.000000</AnalogOutputLevel0>"
                                 u"<AnalogOutputMute0>0</AnalogOutputMute0>",
                                 u"<AnalogInputMode1>0</AnalogInputMode1><Enable48V1>0</Enable48V1>"
                                 u"<MicGain1>0</MicGain1>"})
        EXPECT_NE(saved.find(part), std::u16string::npos) << platform::Utf16ToUtf8(part);
}

// The card has one command for an output's level and its mute, and the preamplifier's 48 V is
// a microphone's: a document changes neither behind the panel's back.
TEST_F(DualPageTest, ADocumentKeepsAMutedOutputMutedAndGivesALineInputNo48V) {
    CTarnDC3Page& page = Open();
    page.OnPageShown();
    // Output 1 is muted before the log is cleared, so the mute code seen below can only come from
    // the load.
    Switch(19, true);
    Heard();
    EXPECT_EQ(Load(u"<Tarn_DC3_0><AnalogOutputLevel1>-6.000000</AnalogOutputLevel1>"
                   u"<AnalogOutputMute1>1</AnalogOutputMute1>"
                   u"<AnalogInputMode0>0</AnalogInputMode0><Enable48V0>1</Enable48V0>"
                   u"</Tarn_DC3_0>"),
              S_OK);
    // Both use the same command, so the later one decides what the card does. With the order
    // turned round, the output would sound again although the panel shows it muted.
    EXPECT_EQ(Heard(), (Commands{{kDCCommandOutputLevel, Arg(1, 12)},
                                 {kDCCommandOutputLevel, Arg(1, kDCOutputMuteCode)}}))
        << "the new level, then the mute again";
    EXPECT_EQ(page.OutputGain(1), -6.0f);
    // The document asks for 48 V together with line mode, and the mode wins.
    EXPECT_EQ(page.PhantomPower(0), 0);
    EXPECT_FALSE(page.Button(1)->GetCheck());
    EXPECT_EQ(page.Apply(), S_OK);
    const Commands sent = Heard();
    EXPECT_EQ(
        std::count(sent.begin(), sent.end(),
                   std::pair<std::uint32_t, std::uint32_t>{kDCCommandSetPhantomPower, Arg(0, 1)}),
        0);
    // Without this, the count of 0 above would also pass if Apply had sent nothing.
    EXPECT_FALSE(sent.empty());
}

TEST_F(DualPageTest, APageTheHostRefusedDisablesItsPanelAndSendsNothing) {
    refusing_.refused = {"CanEditWordClock2FS"};
    // Has to come before Open, because the refusal must be in place when the pages are made;
    // Editable is asked right afterwards.
    sink = &refusing_;
    CTarnDC3Page& page = Open();
    EXPECT_FALSE(page.Editable());
    for (int id = 10; id <= 17; ++id) EXPECT_FALSE(page.Knob(id)->GetEnabled()) << id;
    for (int id : {0, 1, 2, 5, 18, 21}) EXPECT_FALSE(page.Button(id)->GetEnabled()) << id;
    EXPECT_FALSE(page.Controls().IsWindowEnabled(kDualReferenceList));
    page.OnPageShown();
    Heard();

    // The controls are worked directly although they are disabled, to show that the page itself
    // holds changes back and does not rely on the panel.
    Turn(11, 3.0f);
    Switch(0, true);
    EXPECT_TRUE(Heard().empty());
    EXPECT_EQ(page.InputGain(1), -12.0f);
    // Apply and Reapply report success with nothing sent, while loading a document answers
    // S_FALSE.
    EXPECT_EQ(page.Apply(), S_OK);
    EXPECT_EQ(page.Reapply(), S_OK);
    EXPECT_TRUE(Heard().empty());
    EXPECT_EQ(Load(u"<Tarn_DC3_0><AnalogOutputLevel0>-6</AnalogOutputLevel0>"
                   u"</Tarn_DC3_0>"),
              S_FALSE);
    EXPECT_TRUE(Heard().empty());
}

}  // namespace
}  // namespace tarn::ui::pages
