// The timecode page on a manager over a DSP board with and without a timecode option: the
// engine's encodings, the live edits, Apply and Reapply, the external sources, the displays'
// refresh and the page's element; the timer hook of the page base; the displays' text and the
// burn-in drag rule.

#include "platform/core/format.h"
#include "platform/core/wstring.h"
#include "platform/xml/document.h"
#include "platform/xml/sax_writer.h"
#include "tarn/ui/pages/model/page_kinds.h"
#include "tarn/ui/pages/model/tests/page_fixture.h"
#include "tarn/ui/pages/model/tests/timecode_fixture.h"

namespace tarn::ui::pages::testing {
namespace {

using Bytes = std::vector<std::uint64_t>;
using U16s = std::vector<std::u16string>;

// Control ids of the page's dialog the tests use.
enum Id : int {
    // These repeat ids from the page's own enum, which sits in an unnamed namespace of
    // timecode_page.cpp; the two lists must change together.
    kSource = 428,
    kExternal = 1391,
    kVitcInput2 = 333,
    kVitcOutEnable = 338,
    kLevel = 340,
    kOffWhenStopped = 1301,
    kColour = 249,
    kBurnInOn = 248,
    kLarge = 250,
    kFilter = 251,
    kInLine1 = 330,
    kInLine2 = 331,
    kOutLine1 = 334,
};

bool Holds(const U16s& entries, std::u16string_view text) {
    return std::find(entries.begin(), entries.end(), text) != entries.end();
}

// Level, line and burn-in rows are checked in both directions, so an encoder and its decoder
// cannot drift apart unnoticed.
TEST(TimeCodeEncodings, TravelAsTheEngineTakesThemAndReadBack) {
    struct Level {
        LONG index;
        BYTE byte;
    };
    // A level travels as its index plus 3: 1 becomes 4, 12 becomes 15. Index 0 is the exception
    // and stays 0.
    for (const Level& c : {Level{0, 0}, Level{1, 4}, Level{9, 12}, Level{12, 15}}) {
        EXPECT_EQ(EncodeLtcLevel(c.index), c.byte) << c.index;
        EXPECT_EQ(DecodeLtcLevel(c.byte), c.index) << c.index;
    }
    // None of these belongs to a list entry: less 3 they give -2, 0, 13 and 252, outside 1 to 12.
    // The unary plus prints the byte as a number instead of a character.
    for (const BYTE unknown : {1, 3, 16, 255}) EXPECT_FALSE(DecodeLtcLevel(unknown)) << +unknown;

    struct Lines {
        LONG first, second;
        bool flagged;
        std::array<BYTE, 2> bytes;
    };
    // The line less 10 fills the low seven bits and the flag bit 7: 14 gives 4, so 0x84 or 0x04;
    // 35 gives 0x19, so 0x99. Decoding ignores the flag.
    for (const Lines& c : {Lines{14, 15, true, {0x84, 0x85}}, Lines{14, 15, false, {0x04, 0x05}},
                           Lines{35, 20, true, {0x99, 0x8A}}}) {
        EXPECT_EQ(EncodeVitcLines(c.first, c.second, c.flagged), c.bytes);
        EXPECT_EQ(DecodeVitcLine(c.bytes[0]), c.first);
        EXPECT_EQ(DecodeVitcLine(c.bytes[1]), c.second);
    }

    struct BurnIn {
        LONG enable, x, y, large, colour, filter;
        std::array<BYTE, 3> bytes;
    };
    // First row: 10 * 2 = 20, 20 * 2 + 1 = 41, and colour 1 shifted to 2, large 0x08 and filter
    // 0x10 make 0x1A. The third row sits at the origin and still sends y as 1, which tells it from
    // the disabled second row. That one uses 0,0 because a disabled window's position is not sent.
    const BurnIn burnIns[] = {
        {1, 10, 20, 1, 1, 1, {20, 41, 0x1A}}, {0, 0, 0, 1, 1, 1, {0, 0, 0x1A}},
        {1, 0, 0, 0, 0, 0, {0, 1, 0x00}},     {1, 112, 99, 0, 2, 0, {224, 199, 0x04}},
        {1, 5, 6, 0, 3, 1, {10, 13, 0x16}},
    };
    for (const BurnIn& c : burnIns) {
        TimeCodeValues values;
        values.burnInEnable = c.enable;
        values.burnInPosX = c.x;
        values.burnInPosY = c.y;
        values.burnInLarge = c.large;
        values.burnInColor = c.colour;
        values.burnInHSF = c.filter;
        EXPECT_EQ(EncodeBurnIn(values), c.bytes) << c.x << "," << c.y;
        TimeCodeValues read;
        DecodeBurnIn(c.bytes, read);
        EXPECT_EQ(read.burnInEnable, c.enable);
        EXPECT_EQ(read.burnInPosX, c.x);
        EXPECT_EQ(read.burnInPosY, c.y);
        EXPECT_EQ(read.burnInLarge, c.large);
        EXPECT_EQ(read.burnInColor, c.colour);
        EXPECT_EQ(read.burnInHSF, c.filter);
    }

    TimeCodeValues connectors;
    // Bit 0x40 belongs to the board and survives; input 2 adds 0x08 and the fixed bit 0x01, giving
    // 0x49.
    connectors.vitcInVideoInput = 1;
    EXPECT_EQ(EncodeVideoFlags(0x40, connectors), 0x49);
    connectors = TimeCodeValues{};
    // The board's 0x08 is dropped because these values do not ask for input 2; output 2 gives
    // 0x10, and with 0x01 that is 0x11.
    connectors.vitcOutVideoOutput = 1;
    EXPECT_EQ(EncodeVideoFlags(0x08, connectors), 0x11);
}

TEST_F(TimeCodePageTest, LiveEditsReachTheBoardAtOnceThroughVarda) {
    AttachBoard(1);
    OpenPage();
    ASSERT_TRUE(tc->HasVarda());
    EXPECT_EQ(Listed(kSource), (U16s{u"Auto", u"LTC", u"VITC", u"External"}));
    const U16s levels = Listed(kLevel);
    // Off and twelve steps of 3: the last is -24 + 3 * 11 = +9.
    ASSERT_EQ(levels.size(), 13u);
    EXPECT_EQ(levels.front(), u"Off");
    EXPECT_EQ(levels[1], u"-24 [dBV]");
    EXPECT_EQ(levels.back(), u"+9 [dBV]");
    // Opening the page already sent the burn-in, so the record starts anew here.
    Board().calls.clear();

    PickEntry(kLevel, u"-24 [dBV]");
    PickEntry(kLevel, u"+9 [dBV]");
    PickEntry(kLevel, u"Off");
    EXPECT_EQ(Board().Sent("SetLtcOutputLevel"), (std::vector<Bytes>{{4}, {15}, {0}}));

    // The generator's lines carry bit 7 only while it is on.
    PickEntry(kOutLine1, u"14");
    ClickBox(kVitcOutEnable);
    const auto out = Board().Sent("SetVitcOutputLines");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0][0], 0x04u);
    EXPECT_EQ(out[1][0], 0x84u);

    // A line chosen in one list of a pair leaves the other.
    ASSERT_TRUE(Holds(Listed(kInLine2), u"20"));
    PickEntry(kInLine1, u"20");
    EXPECT_FALSE(Holds(Listed(kInLine2), u"20"));
    EXPECT_TRUE(Holds(Listed(kInLine1), u"20"));
    // Input lines carry bit 7 at all times: 20 - 10 = 0x0A, with the flag 0x8A.
    EXPECT_EQ(Board().Sent("SetVitcInputLines").back()[0], 0x8Au);

    ClickBox(kVitcInput2);
    // 0x08 for input 2 plus the fixed 0x01; 25 is the constant second byte.
    EXPECT_EQ(Board().Sent("SetVideoConfiguration").back(), (Bytes{0x09, 25}));

    ClickBox(kBurnInOn);
    ClickBox(kLarge);
    PickEntry(kColour, u"Black on White");
    ClickBox(kFilter);
    DragTo(10, 20);
    // Four edits and a drag add up in one record, since each send encodes the whole burn-in state
    // and not just the changed part.
    EXPECT_EQ(Board().Sent("SetBurnIn").back(), (Bytes{20, 41, 0x1A}));
    ClickBox(kBurnInOn, platform::ui::BST_UNCHECKED);
    // Switching off zeroes both position bytes but leaves colour, size and filter.
    EXPECT_EQ(Board().Sent("SetBurnIn").back(), (Bytes{0, 0, 0x1A}));

    // The source waits for Apply.
    const size_t sent = Board().calls.size();
    PickEntry(kSource, u"LTC");
    EXPECT_EQ(Board().calls.size(), sent);
}

TEST_F(TimeCodePageTest, WithoutVardaLiveEditsChangeOnlyTheDialog) {
    // Option 0 lies outside the range for which the manager answers ITarnVarda.
    AttachBoard(0);
    OpenPage();
    ASSERT_FALSE(tc->HasVarda());
    ClickBox(kBurnInOn);
    Board().calls.clear();
    PickEntry(kLevel, u"-21 [dBV]");
    ClickBox(kVitcOutEnable);
    ClickBox(kVitcInput2);
    ClickBox(kLarge);
    DragTo(3, 4);
    EXPECT_EQ(Board().SettingsSent(), 0u);
    EXPECT_EQ(tc->Values().ltcOutLevel, 2);
    EXPECT_EQ(tc->Values().vitcOutEnable, 1);
    EXPECT_EQ(tc->Values().burnInPosX, 3);
    EXPECT_EQ(tc->Values().burnInPosY, 4);
    // Apply still reaches the board through the timecode interface.
    EXPECT_EQ(tc->IsPageDirty(), S_OK);
    EXPECT_EQ(tc->Apply(), S_OK);
    EXPECT_EQ(Board().Sent("SetLtcOutputLevel").back(), (Bytes{5}));
    // 3 * 2 = 6, 4 * 2 + 1 = 9, and large alone sets 0x08 while the colour is 0.
    EXPECT_EQ(Board().Sent("SetBurnIn").back(), (Bytes{6, 9, 0x08}));
    // Input 2 was clicked too and could not be sent. The page is clean all the same, because the
    // connectors are left out of the comparison without ITarnVarda.
    EXPECT_EQ(tc->IsPageDirty(), S_FALSE);
}

TEST_F(TimeCodePageTest, ApplyKeepsWhatTheEngineTookAndReapplySendsItAgain) {
    AttachBoard(2);
    OpenPage();

    PickEntry(kLevel, u"-18 [dBV]");
    PickEntry(kSource, u"LTC");
    // The level already went out live, yet it counts as unapplied: live edits do not touch the
    // applied records.
    EXPECT_EQ(tc->IsPageDirty(), S_OK);
    EXPECT_EQ(tc->Apply(), S_OK);
    EXPECT_EQ(tc->IsPageDirty(), S_FALSE);
    EXPECT_EQ(tc->Applied().ltcLevel, 6);
    EXPECT_EQ(tc->Applied().timeCodeSource, TarnTCS_LTC);
    tagTarnTimeCodeSource source{};
    ASSERT_EQ(Manager().TimeCode().GetTimeCodeSource(&source), S_OK);
    EXPECT_EQ(source, TarnTCS_LTC);

    Board().calls.clear();
    EXPECT_EQ(tc->Reapply(), S_OK);
    EXPECT_EQ(Board().Sent("SetLtcOutputLevel"), (std::vector<Bytes>{{6}}));
    // One application sends the video configuration twice, before the level and the lines and
    // again after them.
    EXPECT_EQ(Board().Sent("SetVideoConfiguration").size(), 2u);
    EXPECT_EQ(Board().Sent("SetBurnIn").size(), 1u);

    // A refused level stays unapplied, the others are taken.
    Board().answers["SetLtcOutputLevel"] = E_FAIL;
    // This is index 9, which would travel as 12; the live send and the later Apply both meet the
    // refusal.
    PickEntry(kLevel, u"+0 [dBV]");
    ClickBox(kLarge);
    // Apply reports S_OK in spite of the refusal; the dirty state is what tells that a record was
    // not taken.
    EXPECT_EQ(tc->Apply(), S_OK);
    EXPECT_EQ(tc->Applied().ltcLevel, 6);
    EXPECT_EQ(tc->Applied().burnIn[2], 0x08);
    EXPECT_EQ(tc->IsPageDirty(), S_OK);
    Board().answers["SetLtcOutputLevel"] = S_OK;
    EXPECT_EQ(tc->Apply(), S_OK);
    EXPECT_EQ(tc->IsPageDirty(), S_FALSE);

    // Off when stopped is the manager's LTC output mode 1.
    ClickBox(kOffWhenStopped);
    // The click alone has already set the mode in the manager; the page stays dirty until Apply
    // records it.
    LONG mode = 0;
    ASSERT_EQ(Manager().TimeCode().GetLtcOutputMode(&mode), S_OK);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(tc->IsPageDirty(), S_OK);
    EXPECT_EQ(tc->Apply(), S_OK);
    EXPECT_EQ(tc->Applied().ltcOffWhenStopped, 1);
}

TEST_F(TimeCodePageTest, OpensOnTheEngineSettings) {
    AttachBoard(1);
    auto& timeCode = Manager().TimeCode();
    ASSERT_EQ(timeCode.SetLtcOutputLevel(9), S_OK);
    ASSERT_EQ(timeCode.SetVitcInputLines(0x8B, 0x8C), S_OK);
    ASSERT_EQ(timeCode.SetVitcOutputLines(0x99, 0x98), S_OK);
    ASSERT_EQ(timeCode.SetBurnIn(20, 41, 0x1A), S_OK);
    // 0x10 selects output 2; 0x08 is clear, so the input is the first.
    ASSERT_EQ(timeCode.SetVideoConfiguration(0x11, 25), S_OK);
    OpenPage();
    const TimeCodeValues& v = tc->Values();
    EXPECT_EQ(v.ltcOutLevel, 6);
    EXPECT_EQ(Tc().Combo(kLevel)->GetCurSel(), 6);
    EXPECT_EQ(v.vitcInLine1, 21);
    EXPECT_EQ(v.vitcInLine2, 22);
    EXPECT_EQ(v.vitcOutEnable, 1);
    EXPECT_EQ(v.vitcOutLine1, 35);
    EXPECT_EQ(v.vitcOutLine2, 34);
    EXPECT_EQ(v.vitcOutVideoOutput, 1);
    EXPECT_EQ(v.vitcInVideoInput, 0);
    EXPECT_EQ(v.burnInEnable, 1);
    EXPECT_EQ(v.burnInPosX, 10);
    EXPECT_EQ(v.burnInPosY, 20);
    EXPECT_EQ(v.burnInColor, 1);
    // The fields are x, y, enabled, large and colour, in that order.
    EXPECT_EQ(Tc().GetWindowText(kBurnInPreviewId), u"10,20,1,1,1");
    EXPECT_EQ(tc->IsPageDirty(), S_FALSE);
}

TEST_F(TimeCodePageTest, UnsupportedFeaturesDisableTheirControls) {
    // Attach is used and not AttachBoard, so no host sink is registered.
    Attach(1);
    Board().vitcIn = false;
    Board().burnIn = false;
    OpenPage();
    EXPECT_EQ(Listed(kSource), (U16s{u"Auto", u"LTC", u"External"}));
    EXPECT_FALSE(Tc().IsWindowVisible(kVitcDisplayId));
    EXPECT_FALSE(Tc().IsWindowEnabled(kInLine1));
    // An unsupported line list is emptied, not only disabled.
    EXPECT_EQ(Tc().Combo(kInLine1)->GetCount(), 0);
    EXPECT_TRUE(Tc().IsWindowEnabled(kOutLine1));
    for (const int id : {int{kBurnInOn}, int{kColour}, int{kLarge}, int{kFilter}, kBurnInPreviewId})
        EXPECT_FALSE(Tc().IsWindowEnabled(id)) << id;
    // No host sink lists external sources.
    EXPECT_FALSE(Tc().IsWindowEnabled(kExternal));
    EXPECT_FALSE(Tc().IsWindowEnabled(kExternalDisplayId));
}

TEST_F(TimeCodePageTest, ExternalSourcesComeFromTheHostsSink) {
    AttachBoard(1);
    // The list is filled while the page opens, so names and current are set first.
    external.names = {u"MTC In", u"Network"};
    external.current = 1;
    OpenPage();
    EXPECT_EQ(Listed(kExternal), (U16s{u"MTC In", u"Network"}));
    EXPECT_EQ(Tc().Combo(kExternal)->GetCurSel(), 1);
    EXPECT_TRUE(Tc().IsWindowEnabled(kExternalDisplayId));
    PickEntry(kExternal, u"MTC In");
    // Unlike the timecode source, an external source goes to the host at once, before Apply.
    EXPECT_EQ(external.selected, (std::vector<ULONG>{0}));
    EXPECT_EQ(tc->Apply(), S_OK);
    EXPECT_EQ(tc->Applied().externalSource, 0);
    EXPECT_EQ(tc->IsPageDirty(), S_FALSE);
}

TEST_F(TimeCodePageTest, TheTimerShowsTheLatestReadingsInTheFrameRatesFormat) {
    AttachBoard(1);
    OpenPage();
    auto& selection = Manager().TimeCode().Selection();
    // The readings are put straight into the manager's selection; VITC gets none and must show the
    // placeholder.
    selection.ltc.Assign(CTimeValue::Hour.GetTicks(), TarnFR_PAL, 0);
    selection.external.Assign(CTimeValue::Minute.GetTicks(), TarnFR_PAL, 0);
    tc->OnTimer(kDisplayTimer);
    EXPECT_EQ(Tc().GetWindowText(kLtcDisplayId), u"01:00:00:00");
    EXPECT_EQ(Tc().GetWindowText(kVitcDisplayId), kNoTimeCodeText);
    EXPECT_EQ(Tc().GetWindowText(kExternalDisplayId), u"00:01:00:00");

    // The displays take the board's frame rate when the page is shown again.
    Board().frameRate = TarnFR_NTSCDROP;
    tc->OnPageShown();
    tc->OnTimer(kDisplayTimer);
    EXPECT_EQ(Tc().GetWindowText(kLtcDisplayId), u"01:00:00;00");
    EXPECT_EQ(Tc().GetWindowText(kVitcDisplayId), kNoTimeCodeText);
    tc->OnTimer(kDisplayTimer + 1);
    selection.ltc.Assign(CTimeValue::Invalid.GetTicks(), TarnFR_PAL, 0);
    tc->OnTimer(kDisplayTimer);
    EXPECT_EQ(Tc().GetWindowText(kLtcDisplayId), kNoTimeCodeText);
}

// The page's element: "Tarn_TimeCode" with its keys in order.
std::u16string ElementOf(CVardaTimeCodePropertyPage& page) {
    platform::xml::SaxWriter writer;
    writer.StartDocument();
    writer.StartElement(u"Tarn_TimeCode", nullptr);
    platform::xml::SaxAttributes attributes;
    // WriteXML adds only the keys; the enclosing element is opened and closed here.
    EXPECT_EQ(page.WriteXML(&writer, &attributes), S_OK);
    writer.EndElement(u"Tarn_TimeCode");
    writer.EndDocument();
    return writer.Output();
}

void Load(CVardaTimeCodePropertyPage& page, std::u16string_view keys) {
    platform::xml::Document document;
    ASSERT_EQ(document.LoadText(u"<Tarn_TimeCode>" + std::u16string(keys) + u"</Tarn_TimeCode>"),
              S_OK);
    EXPECT_EQ(page.ReadXML(document.Root()), S_OK);
}

TEST_F(TimeCodePageTest, TheElementKeepsEveryValueAndRefusesValuesOutOfRange) {
    AttachBoard(1);
    OpenPage();
    EXPECT_EQ(tc->GetRootNodeName(), u"Tarn_TimeCode");
    GUID id{};
    EXPECT_EQ(tc->GetPageId(&id), S_OK);
    EXPECT_EQ(id, PageKindId(kKindTimeCode));

    struct Lines {
        const char16_t* keys;
        LONG first, second;
    };
    // Equal lines are moved apart: the second goes one up, 21 to 22, except at the last line,
    // where 35 becomes 34.
    const Lines lines[] = {
        {u"<VITCInLine1>21</VITCInLine1><VITCInLine2>21</VITCInLine2>", 21, 22},
        {u"<VITCInLine1>35</VITCInLine1><VITCInLine2>35</VITCInLine2>", 35, 34},
        {u"<VITCInLine1>14</VITCInLine1><VITCInLine2>30</VITCInLine2>", 14, 30},
    };
    for (const Lines& c : lines) {
        Load(*tc, c.keys);
        EXPECT_EQ(tc->Values().vitcInLine1, c.first) << platform::Utf16ToUtf8(c.keys);
        EXPECT_EQ(tc->Values().vitcInLine2, c.second) << platform::Utf16ToUtf8(c.keys);
        EXPECT_FALSE(Holds(Listed(kInLine2), platform::FormatW(u"%d", c.first)));
    }
    Load(*tc, u"<VITCOutLine1>30</VITCOutLine1><VITCOutLine2>30</VITCOutLine2>");
    EXPECT_EQ(tc->Values().vitcOutLine2, 31);

    // The upper limits themselves are accepted: source 3, level 12, colour 3 and the place 112,99.
    Load(*tc,
         u"<TimeCodeSource>3</TimeCodeSource><LTCOutOutputLevel>12</LTCOutOutputLevel>"
         u"<m_nBurnInColor>3</m_nBurnInColor><BurnInPosX>112</BurnInPosX>"
         u"<BurnInPosY>99</BurnInPosY><BurnInEnable>1</BurnInEnable>");
    const TimeCodeValues kept = tc->Values();
    EXPECT_EQ(kept.ltcOutLevel, 12);
    EXPECT_EQ(kept.burnInPosX, 112);
    // Each is one step outside its range or no number at all. The keys are loaded one at a time,
    // and keys absent from the element leave their values, so a difference from kept can only come
    // from the bad value.
    const char16_t* const refused[] = {
        u"<TimeCodeSource>4</TimeCodeSource>",
        u"<LTCOutOutputLevel>13</LTCOutOutputLevel>",
        u"<LTCOutOutputLevel>-1</LTCOutOutputLevel>",
        u"<VITCInLine1>13</VITCInLine1>",
        u"<VITCOutLine2>36</VITCOutLine2>",
        u"<m_nBurnInColor>4</m_nBurnInColor>",
        u"<BurnInPosX>113</BurnInPosX>",
        u"<BurnInPosY>100</BurnInPosY>",
        u"<BurnInEnable>2</BurnInEnable>",
        u"<ExternalTimeCodeSource>-1</ExternalTimeCodeSource>",
        u"<VITCInVideoInput>x</VITCInVideoInput>",
    };
    for (const char16_t* keys : refused) {
        Load(*tc, keys);
        EXPECT_EQ(tc->Values(), kept) << platform::Utf16ToUtf8(keys);
    }

    // What the page writes reads back into another page unchanged.
    const std::u16string element = ElementOf(*tc);
    const size_t source = element.find(u"<TimeCodeSource>3</TimeCodeSource>");
    const size_t posY = element.find(u"<BurnInPosY>99</BurnInPosY>");
    EXPECT_NE(source, std::u16string::npos);
    EXPECT_NE(posY, std::u16string::npos);
    EXPECT_LT(source, element.find(u"<ExternalTimeCodeSource>"));
    EXPECT_LT(element.find(u"<m_nBurnInColor>"), posY);
    // A second reference keeps the first page alive through OpenPage, which resets tc.
    ComPtr<Object<CVardaTimeCodePropertyPage>> first = tc;
    OpenPage();
    platform::xml::Document document;
    ASSERT_EQ(document.LoadText(element), S_OK);
    EXPECT_EQ(tc->ReadXML(document.Root()), S_OK);
    EXPECT_EQ(tc->Values(), first->Values());
}

// A page over the base that counts its timer's ticks.
class TimerPage : public CVNPropertyPage {
public:
    // Starts a timer before any view exists; Activate has to hand it on.
    TimerPage() : CVNPropertyPage(256, nullptr, SIZE{100, 100}) { SetTimer(7, 100); }
    void OnTimer(UINT id) override { ticks.push_back(id); }
    using CVNPropertyPage::KillTimer;
    using CVNPropertyPage::SetTimer;
    std::vector<UINT> ticks;
};

TEST_F(PageTest, TimersRunInTheViewAndTickThePage) {
    ComPtr<Object<TimerPage>> page;
    ASSERT_EQ(MakeObject<TimerPage>(page), S_OK);
    page->SetTimer(8, 250);
    const tagRECT rect{0, 0, 100, 100};
    ASSERT_EQ(page->Activate(nullptr, &rect, FALSE), S_OK);
    ASSERT_EQ(ui_.views.size(), 1u);
    FakeView& view = *ui_.views.front();
    EXPECT_EQ(view.timers, (std::map<UINT, UINT>{{7, 100}, {8, 250}}));
    page->KillTimer(8);
    EXPECT_EQ(view.timers, (std::map<UINT, UINT>{{7, 100}}));
    view.model->OnTimer(7);
    EXPECT_EQ(page->ticks, (std::vector<UINT>{7}));
    page.Reset();
    // A view whose page is gone ticks nothing.
    view.model->OnTimer(7);
}

TEST(TimeCodeDisplayText, ShowsTheFormattersTextOrHashesForNoTime) {
    CTimeCodeDisplayText display(TCT_PAL_25, TDS_HMS_FRAMES);
    EXPECT_EQ(display.Text(), u"00:00:00:00");
    EXPECT_TRUE(display.SetTime(CTimeValue::Hour));
    EXPECT_EQ(display.Text(), u"01:00:00:00");
    EXPECT_FALSE(display.SetTime(CTimeValue::Hour));
    EXPECT_TRUE(display.SetTimeCodeType(TCT_NTSC_2997_DROP));
    EXPECT_EQ(display.Text(), u"01:00:00;00");
    EXPECT_TRUE(display.SetTime(CTimeValue::Invalid));
    EXPECT_EQ(display.Text(), kNoTimeCodeText);
    // The formatter's own word stays readable here; only Text() puts the placeholder in its place.
    EXPECT_EQ(display.FormattedText(), u"Invalid");
    EXPECT_TRUE(display.SetTime(CTimeValue::Zero));
    EXPECT_EQ(display.Text(), u"00:00:00;00");
}

TEST(BurnInPreview, TheDragStopsAtTheLastPlaceInside) {
    const BurnInPreviewState shown{true, false, 0, 10, 20};
    CBurnInDrag drag;
    // The window's corner is at 10,20, so 9 misses it on the left and 55 on the right. A window
    // that is not enabled takes no press at all.
    EXPECT_FALSE(drag.Press(shown, POINT{9, 25}));
    EXPECT_FALSE(drag.Press(shown, POINT{55, 25}));
    EXPECT_FALSE(drag.Press(BurnInPreviewState{false, false, 0, 10, 20}, POINT{12, 22}));
    // The press holds the point 4 right of and 5 below the corner; each move subtracts that
    // offset.
    ASSERT_TRUE(drag.Press(shown, POINT{14, 25}));
    struct Move {
        POINT point;
        std::optional<POINT> place;
    };
    // 50 - 4 = 46 and 50 - 5 = 45. A pointer at x 113 or y 100 is outside and gives no place, and
    // neither does 3,50, which would put the corner at -1.
    const Move moves[] = {
        {{50, 50}, POINT{46, 45}}, {{112, 99}, POINT{108, 94}}, {{113, 50}, std::nullopt},
        {{50, 100}, std::nullopt}, {{3, 50}, std::nullopt},     {{4, 5}, POINT{0, 0}},
    };
    for (const Move& m : moves) {
        const auto place = drag.Move(m.point);
        ASSERT_EQ(place.has_value(), m.place.has_value()) << m.point.x << "," << m.point.y;
        if (place) {
            EXPECT_EQ(std::make_pair(place->x, place->y), std::make_pair(m.place->x, m.place->y));
        }
    }
    drag.Release();
    EXPECT_FALSE(drag.Move(POINT{50, 50}));

    EXPECT_EQ(PreviewText(BurnInPreviewState{true, true, 3, 112, 99}), u"112,99,1,1,3");
    EXPECT_EQ(ParsePreviewText(u"112,99,1,1,3"), (BurnInPreviewState{true, true, 3, 112, 99}));
    // Among the reasons for refusal are missing fields, colour 4, a negative or too large place, a
    // trailing comma, a space, and a flag other than 0 or 1.
    for (const char16_t* bad : {u"", u"1,2,3", u"1,2,1,1,4", u"-1,2,1,1,0", u"128,0,1,1,0",
                                u"1,2,1,1,0,", u"1 ,2,1,1,0", u"1,2,2,1,0"})
        EXPECT_FALSE(ParsePreviewText(bad)) << platform::Utf16ToUtf8(bad);
}

}  // namespace
}  // namespace tarn::ui::pages::testing
