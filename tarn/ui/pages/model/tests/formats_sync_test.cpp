// The formats and sync page on a manager over DSP-card boards: its lists, the effective rates,
// varispeed, the word clock, the apply protocol with the host's sinks, and its element.

#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/core/wstring.h"
#include "platform/xml/document.h"
#include "platform/xml/sax_writer.h"
#include "tarn/com/storage/xml_objects.h"
#include "tarn/com/tests/xmllint.h"
#include "tarn/ui/pages/model/page_factory.h"
#include "tarn/ui/pages/model/page_kinds.h"
#include "tarn/ui/pages/model/tests/formats_sync_fixture.h"

namespace tarn::ui::pages::testing {
namespace {

using U16s = std::vector<std::u16string>;

// The page's element as the page writes it, in a document of its own.
std::u16string ElementText(CTarnFormatsAndSyncPage& page) {
    // The page writes just its own element, so a root is opened and closed around it here. The
    // result is a whole document that ReadInto can load again and that two pages can be compared
    // by.
    platform::xml::SaxWriter writer;
    writer.StartDocument();
    writer.StartElement(u"VNPropertySheet", nullptr);
    EXPECT_EQ(page.SavePageElement(&writer), S_OK);
    writer.EndElement(u"VNPropertySheet");
    writer.EndDocument();
    return writer.Output();
}

// Reads `xml` (a sheet) into the page: loading, or comparing.
int ReadInto(CTarnFormatsAndSyncPage& page, std::u16string_view xml, bool compare) {
    // The document lives only for this call, so the page must have taken its values when
    // ReadSettings returns. With `compare` set the result is 1 when the element differs from the
    // page and 0 when it does not; a load changes the page instead.
    platform::xml::Document document;
    EXPECT_EQ(document.LoadText(xml), S_OK);
    const platform::xml::Node element = document.Root().SelectSingleNode(u"Tarn_FormatAndSync");
    EXPECT_TRUE(element);
    return page.ReadSettings(element, compare);
}

// The keys go in as raw XML and those left out are simply absent, so a test can offer a single key
// and see what happens to the rest.
std::u16string Sheet(std::u16string_view keys) {
    return u"<VNPropertySheet><Tarn_FormatAndSync>" + std::u16string(keys) +
           u"</Tarn_FormatAndSync></VNPropertySheet>";
}

TEST_F(FormatsSyncTest, TheRateListFollowsTheAudioModeAndShowsTheEffectiveRate) {
    struct Case {
        tagTarnAudioMode mode;
        U16s entries;
        const char16_t* effective;
    };
    const Case cases[] = {
        {TarnAM_PCM,
         {u"DXD(352.8 kHz)", u"352.8 kHz", u"96 kHz", u"48 kHz", u"44.1 kHz"},
         u"48.000 kHz"},
        {TarnAM_DSD128, {u"5.6448 MHz"}, u"5.6448 MHz"},
        {TarnAM_DSD64, {u"2.8224 MHz"}, u"2.8224 MHz"},
    };
    Attach(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The mode has to be in the manager's state before Open, because the page builds its rate
        // list from what it finds there. Each round therefore opens a new page.
        Manager().State().m_nAudioMode = c.mode;
        Open();
        EXPECT_EQ(Entries(1001), c.entries);
        EXPECT_EQ(Text(1659), c.effective);
    }
}

TEST_F(FormatsSyncTest, PullDownAt48kHzSlowsTheSampleAndTimecodeRates) {
    Attach(1);
    Board(0).frameRate = 4;  // 30
    Open();
    // 1571 is the pull-down, a ratio of 1000/1001. 48 kHz becomes 47.952 kHz, 30 frames become
    // 29.97, and the change of -0.0999 percent is shown rounded as -0.10%.
    Click(1571);
    EXPECT_EQ(Text(1567), u"1000");
    EXPECT_EQ(Text(1568), u"1001");
    EXPECT_EQ(Text(1569), u"-0.10%");
    EXPECT_EQ(Text(1659), u"47.952 kHz");
    EXPECT_EQ(Text(1685), u"29.97 frm/s");
    // NTSC pulled down at a video-locked rate keeps its own frame rate.
    Pick(253, u"SD - NTSC");
    EXPECT_EQ(Text(1691), u"29.97 frm/s");
    // The pull-up turns the ratio over to 1001/1000, hence the same percentage without its sign.
    Click(1570);
    EXPECT_EQ(Text(1569), u"0.10%");
}

TEST_F(FormatsSyncTest, TheNumeratorIsNeverZeroWhileTypingAndClampedAtApply) {
    Attach(1);
    Open();
    // Cleared before the mode changes, so the count at the end shows that neither the click nor
    // the typing asks the host: only the three applies do, once each.
    sink.heard.clear();
    Click(1572);
    EXPECT_FALSE(C().State(1567)->readOnly);
    // A zero is replaced at once, as it would make the ratio zero. The 1 that takes its place is
    // still far below the lowest applied value of 875, so the range itself waits for Apply;
    // otherwise nobody could type a number digit by digit.
    Type(1567, u"0");
    EXPECT_EQ(Text(1567), u"1");
    EXPECT_EQ(page->Numerator(), 1u);

    struct Case {
        const char16_t* typed;
        DWORD applied;
    };
    // One value above the range, one below it, and one that does not fit a 32-bit DWORD. The last
    // must end at the upper limit of 1125 and not at whatever its low bits would give.
    for (const Case& c : {Case{u"1200", 1125}, Case{u"0", 875}, Case{u"99999999999", 1125}}) {
        Type(1567, c.typed);
        EXPECT_EQ(page->Apply(), S_OK);
        EXPECT_EQ(page->Numerator(), c.applied);
        EXPECT_EQ(Text(1567), platform::Utf8ToUtf16(std::to_string(c.applied)));
    }
    EXPECT_EQ(Heard("CanChangeVarispeed"), 3u);
}

TEST_F(FormatsSyncTest, DropFrameRatesShowAsTheirRateWithTheDropBox) {
    Attach(1);
    Board(0).frameRate = 7;  // 23.98 drop: not offered
    Open();
    // A rate the list lacks leaves it without a selection, yet the value stays 7. Opening the page
    // must not change a setting merely because it cannot show it.
    EXPECT_EQ(C().Combo(1681)->GetCurSel(), -1);
    EXPECT_FALSE(C().IsWindowEnabled(1683));
    EXPECT_EQ(page->Values().frameRate, 7);

    Pick(1681, u"29.97 Frm/s");
    EXPECT_TRUE(C().IsWindowEnabled(1683));
    // The list and the box make one value together: 29.97 with the box checked is 3, just as 30
    // with the box checked is 5 in the round trip below.
    Click(1683);
    EXPECT_EQ(page->Values().frameRate, 3);
    // 25 has no drop variant, so the box is cleared as well as disabled. A tick left behind would
    // claim a variant that the value does not have.
    Pick(1681, u"25 Frm/s");
    EXPECT_EQ(page->Values().frameRate, 1);
    EXPECT_FALSE(C().IsWindowEnabled(1683));
    EXPECT_EQ(C().IsDlgButtonChecked(1683), platform::ui::BST_UNCHECKED);
}

TEST_F(FormatsSyncTest, TheWordClockLabelAndDoublingFollowRateAndSource) {
    struct Case {
        tagTarnSamplingRate rate;
        tagTarnSyncSource source;
        bool mayEdit;
        const char16_t* label;
        bool doublingEnabled;
    };
    // The label says Input only when the word clock is the sync source, and it names the base rate
    // of the family: 96 kHz gives 48k and 352.8 kHz gives 44.1k. Doubling needs a rate above the
    // base rate and the host's permission, which the first two rows tell apart.
    const Case cases[] = {
        {TarnSR_96000, TarnSS_WORDCLOCK, true, u"Ondrel WordClock is Input at 48k", true},
        {TarnSR_96000, TarnSS_WORDCLOCK, false, u"Ondrel WordClock is Input at 48k", false},
        {TarnSR_48000, TarnSS_WORDCLOCK, true, u"Ondrel WordClock is Input at 48k", false},
        {TarnSR_44100, TarnSS_INTERNAL, true, u"Ondrel WordClock is Output at 44.1k", false},
        {TarnSR_352800, TarnSS_VIDEOSYNC, true, u"Ondrel WordClock is Output at 44.1k", true},
    };
    Attach(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.label));
        Manager().State().m_nSamplingRate = c.rate;
        Manager().State().m_nSyncSource = c.source;
        // The answer must be in place before Open, since the page asks while it opens. Allowing
        // again afterwards does not enable the box, so the checks below still see the refused
        // state.
        sink.allow = c.mayEdit;
        Open();
        sink.allow = true;
        EXPECT_EQ(Text(1651), c.label);
        EXPECT_EQ(C().IsWindowEnabled(1650), c.doublingEnabled);
        EXPECT_TRUE(C().IsWindowVisible(1650)) << "shown on the DSP cards";
    }
}

TEST_F(FormatsSyncTest, TheVideoSourceForcesNominalSpeedAndOtherSourcesAllowOnlyNominal) {
    Attach(1);
    Board(0).sources = {0, 1, 2};
    // This makes the list offer LTC; it is not the lock itself, which still reads 0 further down.
    sink.ltc = 1;
    Manager().State().m_nVarispeedMode = TarnVM_VARISPEED;
    Open();
    EXPECT_EQ(Entries(1501), (U16s{u"Internal", u"Video", u"WordClock", u"LTC"}));
    EXPECT_EQ(page->Values().varispeedMode, TarnVM_VARISPEED);
    EXPECT_TRUE(C().IsWindowEnabled(1572));

    // Video takes varispeed away and moves the page to nominal speed, but leaves the pull-down
    // open.
    Pick(1501, u"Video");
    EXPECT_EQ(page->Values().varispeedMode, TarnVM_NOMINALSPEED);
    EXPECT_EQ(C().IsDlgButtonChecked(1573), platform::ui::BST_CHECKED);
    EXPECT_FALSE(C().IsWindowEnabled(1572));
    EXPECT_TRUE(C().IsWindowEnabled(1571));

    // Any pull is out of reach with an external word clock, so nominal is the one speed radio left
    // enabled.
    Pick(1501, u"WordClock");
    EXPECT_FALSE(C().IsWindowEnabled(1571));
    EXPECT_FALSE(C().IsWindowEnabled(1570));
    EXPECT_TRUE(C().IsWindowEnabled(1573));

    ComPtr<com::IManagerPageServices> services;
    void* p = nullptr;
    ASSERT_EQ(Manager().QueryInterface(com::IID_IManagerPageServices, &p), S_OK);
    // QueryInterface has already counted this reference, so Attach takes it over without adding
    // another.
    services.Attach(static_cast<com::IManagerPageServices*>(p));
    LONG ltc = -1;
    EXPECT_EQ(services->GetLTCLock(&ltc), S_OK);
    EXPECT_EQ(ltc, 0);

    Pick(1501, u"LTC");
    // LTC is no source of the engine, so the page marks it with the top bit alone. As a LONG that
    // is negative and cannot meet the real sources, which count up from 0. Apply has to translate
    // it into the lock and a source the board knows.
    EXPECT_EQ(page->Values().syncSource, static_cast<LONG>(0x80000000u));
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(services->GetLTCLock(&ltc), S_OK);
    EXPECT_EQ(ltc, 1) << "the LTC pseudo source sets the lock and the internal source";
    EXPECT_EQ(Board(0).source, TarnSS_INTERNAL);
    EXPECT_EQ(Heard("SyncSourceChanged"), 1u);
    // The next page reads the lock back as its source.
    Open();
    EXPECT_EQ(Text(1501), u"LTC");
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
}

TEST_F(FormatsSyncTest, TheMasterListNamesEachBoardAndItsCard) {
    // The cards are laid out before Attach, which builds the boards from them. Board 0 gets none
    // and is listed by its bare name.
    NextCards()[1] = {1};  // MADI
    Attach(2);
    Open();
    EXPECT_EQ(Entries(1502), (U16s{u"Board PCI 0", u"Board PCI 1 - MADI"}));
    EXPECT_EQ(page->BoardCount(), 2u);
    EXPECT_EQ(page->Board(1).serial, 101u);
    // A board number from a document that the manager does not have is no board.
    ReadInto(*page, Sheet(u"<MasterSyncBoardIdx>2</MasterSyncBoardIdx>"), false);
    EXPECT_EQ(page->Values().masterSyncBoard, 0);
    ReadInto(*page, Sheet(u"<MasterSyncBoardIdx>1</MasterSyncBoardIdx>"), false);
    EXPECT_EQ(page->Values().masterSyncBoard, 1);
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(Board(1).master, 1);
    EXPECT_EQ(page->Applied().masterSyncBoard, 1);
    // A card page reports its board's new input by the board's serial number.
    EXPECT_EQ(page->OnBoardInputChanged(101, 6), S_OK);
    EXPECT_EQ(page->Board(1).input, 6);
}

TEST_F(FormatsSyncTest, ApplySendsAllowedValuesAndKeepsOnlyWhatTheEngineTook) {
    struct Case {
        bool allow;
        bool setterFails;
        bool sent;
        bool applied;
        size_t notified;
        // IsPageDirty answers S_OK for a dirty page and S_FALSE for one with nothing to apply.
        // Both are success codes, so SUCCEEDED could not tell them apart.
        HRESULT dirty;
    };
    const Case cases[] = {
        {true, false, true, true, 1, S_FALSE},
        {true, true, false, false, 0, S_OK},
        {false, false, false, false, 0, S_OK},
        {false, true, false, false, 0, S_OK},
    };
    Attach(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.allow) + " " + std::to_string(c.setterFails));
        // An earlier round may have left the board at 1. Without this reset the pick below would
        // be no change and the page would not turn dirty.
        Board(0).videoFormat = 0;
        Board(0).fail.clear();
        if (c.setterFails) Board(0).fail.insert("SetVideoFormat");
        sink.heard.clear();
        Open();
        EXPECT_EQ(page->IsPageDirty(), S_FALSE);
        Pick(253, u"SD - NTSC");
        EXPECT_EQ(page->IsPageDirty(), S_OK);
        sink.allow = c.allow;
        // Apply returns S_OK even when the host or the board refuses. What was not taken shows
        // only in the applied values and in the page staying dirty, so a later Apply can try
        // again.
        EXPECT_EQ(page->Apply(), S_OK);
        sink.allow = true;
        EXPECT_EQ(Board(0).videoFormat == 1, c.sent);
        EXPECT_EQ(page->Applied().videoFormat == 1, c.applied);
        EXPECT_EQ(Heard("VideoFormatChanged"), c.notified);
        EXPECT_EQ(page->IsPageDirty(), c.dirty);
    }
}

TEST_F(FormatsSyncTest, ARefusedRateLeavesThePageDirtyAndTellsNobody) {
    Attach(1);
    // The failing round comes first because it leaves the board at 48 kHz. After a successful one
    // the page would open at 96 kHz already and the pick would change nothing.
    for (bool fails : {true, false}) {
        SCOPED_TRACE(fails);
        Board(0).fail.clear();
        if (fails) Board(0).fail.insert("SetSamplingRate");
        sink.heard.clear();
        Open();
        Pick(1001, u"96 kHz");
        EXPECT_EQ(page->Apply(), S_OK);
        EXPECT_EQ(page->Applied().samplingRate, fails ? TarnSR_48000 : TarnSR_96000);
        EXPECT_EQ(page->IsPageDirty(), fails ? S_OK : S_FALSE);
        EXPECT_EQ(Heard("SamplingRateChanged 3") > 0, !fails);
    }
}

TEST_F(FormatsSyncTest, ARefusedSyncSourceIsNeitherSentNorApplied) {
    Attach(1);
    Open();
    Pick(1501, u"WordClock");
    // The host refuses only after the pick, so the page is still editable when it opens and the
    // refusal meets Apply alone.
    sink.allow = false;
    EXPECT_EQ(page->Apply(), S_OK);
    sink.allow = true;
    EXPECT_EQ(Board(0).source, TarnSS_INTERNAL);
    EXPECT_EQ(page->Applied().syncSource, TarnSS_INTERNAL);
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    EXPECT_EQ(Heard("SyncSourceChanged"), 0u);
}

TEST_F(FormatsSyncTest, ValuesOutsideTheirEnumerationCountAsMissingKeys) {
    Attach(1);
    Open();
    const FormatsAndSyncValues before = page->Values();
    const std::u16string bad[] = {
        u"<SamplingRate>14</SamplingRate>",
        u"<SamplingRate>-1</SamplingRate>",
        u"<AudioMode>5</AudioMode>",
        u"<FrameRate>8</FrameRate>",
        u"<VideoFormat>20</VideoFormat>",
        u"<ReferenceSource>2</ReferenceSource>",
        u"<VarispeedMode>4</VarispeedMode>",
        u"<MasterSyncBoardIdx>-1</MasterSyncBoardIdx>",
        u"<VarispeedRatio>nan</VarispeedRatio>",
        u"<VarispeedRatio>-1.0</VarispeedRatio>",
        u"<VarispeedRatio>inf</VarispeedRatio>",
        u"<VarispeedRatio>0</VarispeedRatio>",
        u"<SamplingRate>abc</SamplingRate>",
    };
    for (const std::u16string& keys : bad) {
        SCOPED_TRACE(platform::Utf16ToUtf8(keys));
        // Comparing goes before loading. Once loaded, a value taken by mistake would equal the
        // page and the comparison would give 0 all the same.
        EXPECT_EQ(ReadInto(*page, Sheet(keys), true), 0);
        ReadInto(*page, Sheet(keys), false);
        const FormatsAndSyncValues& after = page->Values();
        EXPECT_EQ(after.samplingRate, before.samplingRate);
        EXPECT_EQ(after.audioMode, before.audioMode);
        EXPECT_EQ(after.frameRate, before.frameRate);
        EXPECT_EQ(after.videoFormat, before.videoFormat);
        EXPECT_EQ(after.referenceSource, before.referenceSource);
        EXPECT_EQ(after.varispeedMode, before.varispeedMode);
        EXPECT_EQ(after.masterSyncBoard, before.masterSyncBoard);
        EXPECT_EQ(page->Numerator(), 1000u);
        EXPECT_EQ(page->Denominator(), 1000u);
    }
    // A ratio too large for the numerator saturates; the apply clamps it.
    ReadInto(*page, Sheet(u"<VarispeedMode>2</VarispeedMode><VarispeedRatio>1e30</VarispeedRatio>"),
             false);
    // The conversion has to saturate first, because in C++ casting a double to an integer type
    // that cannot hold it is undefined. 1e30 thus becomes 4294967295, and Apply brings that down
    // to 1125.
    EXPECT_EQ(page->Numerator(), std::numeric_limits<DWORD>::max());
    page->Apply();
    EXPECT_EQ(page->Numerator(), 1125u);
}

TEST_F(FormatsSyncTest, TheElementRoundTripsBetweenPages) {
    Attach(2);
    Open();
    Pick(1001, u"96 kHz");
    Pick(1681, u"30 Frm/s");
    Click(1683);
    Pick(253, u"SD - NTSC");
    Pick(254, u"Video");
    Pick(1502, u"Board PCI 1");
    Click(1572);
    Type(1567, u"1010");
    const std::u16string written = ElementText(*page);
    const FormatsAndSyncValues values = page->Values();

    // This second reference keeps the old page alive while Open makes another, so both exist on
    // one manager during the reading.
    ComPtr<Object<CTarnFormatsAndSyncPage>> first = page;
    Open();
    // The three calls belong together: the fresh page differs from the text, then loads it, then
    // finds no difference. The last 0 means something only because the first result was 1.
    EXPECT_EQ(ReadInto(*page, written, true), 1);
    EXPECT_EQ(ReadInto(*page, written, false), 0);
    EXPECT_EQ(ReadInto(*page, written, true), 0);
    const FormatsAndSyncValues& read = page->Values();
    EXPECT_EQ(read.samplingRate, TarnSR_96000);
    EXPECT_EQ(read.frameRate, 5);
    EXPECT_EQ(read.videoFormat, 1);
    EXPECT_EQ(read.referenceSource, 1);
    EXPECT_EQ(read.masterSyncBoard, 1);
    EXPECT_EQ(read.varispeedMode, TarnVM_VARISPEED);
    EXPECT_EQ(page->Numerator(), 1010u);
    EXPECT_EQ(ElementText(*page), written);
    first.Reset();
    EXPECT_EQ(values.frameRate, read.frameRate);
}

TEST_F(FormatsSyncTest, TheReducedIoDevicesLayoutStillWritesEveryKey) {
    Attach(1);
    ComPtr<IUnknown> io;
    void* p = nullptr;
    ASSERT_EQ(Manager().QueryInterface(IID_IUnknown, &p), S_OK);
    io.Attach(static_cast<IUnknown*>(p));
    Open(io.Get());
    for (int hidden : {1501, 1502, 1650, 1651, 253, 254, 1572, 1567, 1691})
        EXPECT_FALSE(C().IsWindowVisible(hidden)) << hidden;
    for (int shown : {1686, 1001, 1681, 1683, 1659, 1685}) EXPECT_TRUE(C().IsWindowVisible(shown));

    const auto file = dir_ / "element.xml";
    {
        // As the documents are kept: UTF-16 after its byte-order mark.
        const std::u16string text = ElementText(*page);
        // Binary mode keeps the stream from altering bytes that look like line ends. The mark FF
        // FE announces little-endian units, so each one goes out low byte first: '<' becomes 3C
        // 00.
        std::ofstream out(file, std::ios::binary);
        out.put(static_cast<char>(0xFF)).put(static_cast<char>(0xFE));
        for (char16_t c : text) out.put(static_cast<char>(c & 0xFF)).put(static_cast<char>(c >> 8));
    }
    std::string names;
    // XPath counts positions from 1. Names are joined in document order, so a key that moves fails
    // the comparison as much as one that is left out; the count below catches an extra one.
    for (int i = 1; i <= 11; ++i)
        names += std::string(i == 1 ? "" : " ") +
                 com::testing::XPath(file, "name(/VNPropertySheet/Tarn_FormatAndSync/*[" +
                                               std::to_string(i) + "])");
    EXPECT_EQ(names,
              "VarispeedMode VarispeedRatio FrameRate VideoFormat ReferenceSource SamplingRate "
              "AudioMode SyncSource LTCLock WordClock2FS MasterSyncBoardIdx");
    EXPECT_EQ(com::testing::XPath(file, "count(/VNPropertySheet/Tarn_FormatAndSync/*)"), "11");
    EXPECT_EQ(com::testing::XPath(file, "string(//VarispeedRatio)"), "1.000000");
}

// A handler that refuses one key: the page's element is not taken as written whole.
TEST_F(FormatsSyncTest, AKeyTheHandlerRefusesFailsTheElement) {
    struct Refusing final : platform::xml::SaxContentHandler {
        HRESULT StartDocument() override { return writer.StartDocument(); }
        HRESULT EndDocument() override { return writer.EndDocument(); }
        HRESULT StartElement(std::u16string_view name,
                             const platform::xml::SaxAttributes* attributes) override {
            // SyncSource is the eighth of the eleven keys, so the failure comes when part of the
            // element is already out. The page has to pass it on rather than go on with the keys
            // that follow.
            return name == u"SyncSource" ? E_FAIL : writer.StartElement(name, attributes);
        }
        HRESULT EndElement(std::u16string_view name) override { return writer.EndElement(name); }
        HRESULT Characters(std::u16string_view text) override { return writer.Characters(text); }
        platform::xml::SaxWriter writer;
    } handler;
    Attach(1);
    Open();
    EXPECT_EQ(page->SavePageElement(&handler), E_FAIL);
}

// A host without a display keeps and restores the page through the manager's documents.
TEST_F(FormatsSyncTest, HeadlessSettingsDocumentsCarryThePage) {
    Attach(1);
    // The factory is set for the whole process, so the previous one is kept and put back on the
    // last line for the tests that follow.
    kernel::IBoardPageFactory* previous = kernel::SetBoardPageFactory(&LibraryPageFactory());
    const auto file = dir_ / "settings.xml";
    ComPtr<ITarnStorage2> storage;
    void* p = nullptr;
    ASSERT_EQ(Manager().QueryInterface(IID_ITarnStorage2, &p), S_OK);
    storage.Attach(static_cast<ITarnStorage2*>(p));
    // No page is open here: the manager makes one through the factory, writes it and lets it go.
    ASSERT_EQ(storage->SaveToFile(1, platform::Utf8ToUtf16(file.string()).c_str()), S_OK);
    EXPECT_EQ(com::testing::XPath(file, "string(/VNPropertySheet/Tarn_FormatAndSync/SamplingRate)"),
              "6");
    EXPECT_EQ(Manager().Pages().PageLock().Count(), 0u) << "the set's page gave the lock back";

    auto document = std::make_shared<platform::xml::Document>();
    ASSERT_EQ(document->LoadText(u"<Settings>" +
                                 Sheet(u"<SamplingRate>3</SamplingRate>"
                                       u"<VideoFormat>1</VideoFormat>") +
                                 u"</Settings>"),
              S_OK);
    IUnknown* made = nullptr;
    ASSERT_EQ(com::MakeDomNodeObject(document->Root(), document, &made), S_OK);
    ComPtr<IUnknown> node;
    node.Attach(made);
    sink.heard.clear();
    // Loading also applies, as the board has the new format without any call to Apply. The begin
    // and end notices come once for the whole document, not once per key.
    EXPECT_EQ(storage->LoadFromNode(1, node.Get()), S_OK);
    EXPECT_EQ(Manager().State().m_nSamplingRate, TarnSR_96000);
    EXPECT_EQ(Board(0).videoFormat, 1);
    EXPECT_EQ(Heard("PageEditBegin"), 1u);
    EXPECT_EQ(Heard("PageEditEnd"), 1u);
    kernel::SetBoardPageFactory(previous);
}

TEST_F(FormatsSyncTest, ThePageHoldsThePageLockAndAnswersItsKind) {
    Attach(1);
    Open();
    const auto& lock = Manager().Pages().PageLock();
    EXPECT_EQ(lock.Count(), 1u);
    GUID id{};
    EXPECT_EQ(page->GetPageId(&id), S_OK);
    EXPECT_EQ(id, PageKindId(kKindFormatsAndSync));
    EXPECT_EQ(page->GetRootNodeName(), u"Tarn_FormatAndSync");
    // This drops the last reference, and the lock must go with the page. `lock` is a reference to
    // the manager's own object, so it shows the new count.
    page.Reset();
    EXPECT_EQ(lock.Count(), 0u);
}

TEST_F(FormatsSyncTest, AControlPanelThatCannotOpenSaysSo) {
    Attach(1);
    Open();
    page->OnCommand(1657, platform::ui::BN_CLICKED);
    EXPECT_EQ(boxes, (U16s{u"No Control Panel available for this device."}));
}

}  // namespace
}  // namespace tarn::ui::pages::testing
