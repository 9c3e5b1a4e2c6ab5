// The presets of the formats and sync page over real folders: listing, recall and the
// " (modified)" marker, matching, and save, replace and delete with their dialogs, boxes and
// failures. Saved files are read back by xmllint.

#include "tarn/ui/pages/model/presets.h"

#include <algorithm>
#include <string>
#include <vector>

#include "tarn/com/tests/xmllint.h"
#include "tarn/ui/pages/model/tests/presets_fixture.h"

namespace tarn::ui::pages::testing {
namespace {

using tarn::com::testing::XPath;

// Sixty-four underscores; the separator is compared as an ordinary combo entry with this text.
const std::u16string kSeparator(64, u'_');
// The second button, No, is the default, so pressing Enter at once neither replaces nor deletes.
const UINT kConfirm = platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2;

// The extension counts in either case, so A.PMS and c.Pms are listed, while notes.txt and the
// directory folder.pms are not. The files are written out of order, so the sorted result cannot
// come from the order of creation.
TEST_F(PresetsTest, ListsBothFoldersInNameOrderBehindOneSeparator) {
    WritePreset(first_ / "b.pms", PresetXml("Bravo", 0, 48000, 1));
    WritePreset(first_ / "A.PMS", PresetXml("Alpha", 0, 48000, 1));
    WritePreset(first_ / "notes.txt", PresetXml("Text", 0, 48000, 1));
    fs::create_directories(first_ / "folder.pms");
    WritePreset(second_ / "z.pms", PresetXml("Zulu", 0, 48000, 1));
    WritePreset(second_ / "c.Pms", PresetXml("Charlie", 0, 48000, 1));

    auto presets = Open();
    EXPECT_EQ(ComboTexts(),
              (std::vector<std::u16string>{u"Alpha", u"Bravo", kSeparator, u"Charlie", u"Zulu"}));
    EXPECT_EQ(Combo().GetCurSel(), -1);
    // The separator, at index 2, carries 0 as its item data, and the presets carry keys other than
    // 0.
    EXPECT_EQ(Combo().GetItemData(2), 0u);
    std::vector<DWORD_PTR> keys;
    for (int i : {0, 1, 3, 4}) keys.push_back(Combo().GetItemData(i));
    // Sorting brings equal keys side by side and the smallest to the front, so the two checks that
    // follow cover all four keys: no two alike, none zero.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
    EXPECT_NE(keys.front(), 0u);

    // File names are appended to the folders, which gained their separator.
    EXPECT_EQ(presets->FirstFolder(), Folder(first_) + u"/");
    // The preset list has no separator: four entries against the combo's five, so combo index 3 is
    // preset 2.
    ASSERT_EQ(presets->Presets().Count(), 4u);
    EXPECT_EQ(presets->Presets()[0].m_path, Folder(first_) + u"/A.PMS");
    EXPECT_TRUE(presets->Presets()[1].m_inFirstFolder);
    EXPECT_FALSE(presets->Presets()[2].m_inFirstFolder);

    // Picking the separator leaves nothing selected and loads nothing.
    page_.controls.UserSelect(kPresetComboId, 2);
    presets->OnCommand(kPresetComboId, platform::ui::CBN_SELCHANGE);
    EXPECT_EQ(Combo().GetCurSel(), -1);
    EXPECT_EQ(page_.loads, 0);
}

TEST_F(PresetsTest, FoldersThatAreNotGiven) {
    CPresetController none(page_, u"", u"");
    // With neither folder the call is expected to return 1 and leave the combo without even a
    // separator.
    EXPECT_EQ(none.FillPresetList(), 1);
    EXPECT_EQ(Combo().GetCount(), 0);

    // With the second folder alone its presets follow the separator, and Save works.
    WritePreset(second_ / "one.pms", PresetXml("One", 0, 48000, 1));
    auto presets = Open(false, true);
    EXPECT_EQ(ComboTexts(), (std::vector<std::u16string>{kSeparator, u"One"}));
    // The name is new, so the save goes through with no question to answer.
    prompts_.answers = {u"Two"};
    presets->OnCommand(kPresetSaveId, platform::ui::BN_CLICKED);
    EXPECT_TRUE(fs::exists(second_ / "Two.pms"));

    // Without a second folder Save shows no dialog.
    prompts_.asked.clear();
    auto firstOnly = Open(true, false);
    firstOnly->OnCommand(kPresetSaveId, platform::ui::BN_CLICKED);
    EXPECT_TRUE(prompts_.asked.empty());
}

TEST_F(PresetsTest, ReadsNameAndWriteProtectionOfEachFile) {
    // This directory lies beside the preset folders, not in them, so the key file is not itself a
    // candidate for the list.
    fs::create_directories(root_ / "secret");
    std::ofstream(root_ / "secret" / "key") << "SECRET";
    // The name refers to an external entity that points to the key file. It is expected to come
    // out as "E", which means the file's text must not be read into a preset name.
    const std::string entity =
        "<?xml version=\"1.0\"?><!DOCTYPE VNPropertySheet [<!ENTITY x "
        "SYSTEM \"file://" +
        (root_ / "secret" / "key").string() +
        "\">]><VNPropertySheet><Preset><PresetName>E&x;</PresetName>"
        "</Preset></VNPropertySheet>";
    struct Case {
        const char* file;
        std::string xml;
        std::u16string name;
        bool readOnly;
    };
    // The rows are in file name order, because row i is compared with preset i; Writable before
    // Protected shows that the listing does not sort by preset name. A flag of 7 protects just as
    // 1 does and a missing flag leaves the preset writable. A file that is no XML, or has a
    // foreign root element, is still listed but counts as write-protected.
    const Case cases[] = {
        {"a.pms", PresetXml("Writable", 0, 48000, 1), u"Writable", false},
        {"b.pms", PresetXml("Protected", 1, 48000, 1), u"Protected", true},
        {"c.pms", PresetXml("Seven", 7, 48000, 1), u"Seven", true},
        {"d.pms",
         "<VNPropertySheet><Preset><PresetName>No flag</PresetName></Preset>"
         "</VNPropertySheet>",
         u"No flag", false},
        {"e.pms", PresetXml("Old root", 0, 48000, 1, "VNTarnProperties"), u"Old root", false},
        {"f.pms", "not xml at all", u"", true},
        {"g.pms", PresetXml("Other root", 0, 48000, 1, "Settings"), u"", true},
        {"h.pms", PresetXml("&lt;a&amp;b&gt;", 0, 48000, 1), u"<a&b>", false},
        {"i.pms", entity, u"E", false},
    };
    for (const Case& c : cases) WritePreset(second_ / c.file, c.xml);

    auto presets = Open(false, true);
    // Fatal, since the loop below indexes the list by row.
    ASSERT_EQ(presets->Presets().Count(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].file);
        EXPECT_EQ(presets->Presets()[i].m_name, cases[i].name);
        EXPECT_EQ(presets->Presets()[i].m_readOnly, cases[i].readOnly);
    }
}

TEST_F(PresetsTest, RecallLoadsTheFileAndTheMarkerFollowsTheValues) {
    WritePreset(second_ / "p.pms", PresetXml("Ninety-six", 0, 96000, 2));
    // The older root name has to load as well as the current one; Pick(*presets, u"Old") below
    // relies on it.
    WritePreset(second_ / "q.pms", PresetXml("Old", 0, 88200, 4, "VNTarnProperties"));
    auto presets = Open();

    Pick(*presets, u"Ninety-six");
    EXPECT_EQ(page_.rate, 96000);
    EXPECT_EQ(page_.frameRate, 2);
    EXPECT_EQ(SelectedText(), u"Ninety-six");

    // The page's value changes without the controller hearing of it, so the marker is checked only
    // after UpdatePresetMarker. Going from 96000 to 44100 adds it, and going back to 96000 removes
    // it again: it follows the comparison, not the fact that something was touched.
    page_.rate = 44100;
    presets->UpdatePresetMarker();
    EXPECT_EQ(SelectedText(), u"Ninety-six (modified)");
    page_.rate = 96000;
    presets->UpdatePresetMarker();
    EXPECT_EQ(SelectedText(), u"Ninety-six");

    page_.frameRate = 1;
    presets->UpdatePresetMarker();
    // Reload has to bring frameRate back from 1 to 2 and drop the marker without another update
    // call.
    presets->OnCommand(kPresetReloadId, platform::ui::BN_CLICKED);
    EXPECT_EQ(page_.frameRate, 2);
    EXPECT_EQ(SelectedText(), u"Ninety-six");

    Pick(*presets, u"Old");
    EXPECT_EQ(page_.rate, 88200);
    EXPECT_EQ(page_.frameRate, 4);
    EXPECT_EQ(SelectedText(), u"Old");
    // The page only counts these calls; at least one step above must have asked it to take in its
    // controls.
    EXPECT_GT(page_.captures, 0);
}

// The file has a name but no settings element. Its entry stays selected, yet it must not count as
// equal to the page, so the marker appears at once.
TEST_F(PresetsTest, APresetWithoutValuesLoadsNothingAndShowsAsModified) {
    WritePreset(second_ / "empty.pms",
                "<VNPropertySheet><Preset><PresetName>Empty</PresetName>"
                "</Preset></VNPropertySheet>");
    auto presets = Open();
    Pick(*presets, u"Empty");
    // Zero means ReadSettings was not called to load at all, and the rate keeps its initial 48000.
    EXPECT_EQ(page_.loads, 0);
    EXPECT_EQ(page_.rate, 48000);
    EXPECT_EQ(SelectedText(), u"Empty (modified)");
}

TEST_F(PresetsTest, MatchingPrefersTheSelectionThenTheSecondFolderThenTheFirst) {
    WritePreset(first_ / "f.pms", PresetXml("Shared 48", 0, 48000, 1));
    WritePreset(first_ / "g.pms", PresetXml("Shared 96", 0, 96000, 1));
    // Comes before b.pms in the same folder, so if a preset without values counted as a match, the
    // first case would select it instead of "Mine 48".
    WritePreset(second_ / "a.pms",
                "<VNPropertySheet><Preset><PresetName>No values"
                "</PresetName></Preset></VNPropertySheet>");
    WritePreset(second_ / "b.pms", PresetXml("Mine 48", 0, 48000, 1));
    struct Case {
        int rate;
        const char16_t* selected;  // null: none
        const char16_t* expected;
    };
    // At 48000 both "Shared 48" and "Mine 48" fit: with nothing selected the second folder wins,
    // but a fitting selection stays. At 96000 the selected "Mine 48" no longer fits, which leaves
    // "Shared 96" from the first folder. At 44100 nothing fits, and the selection is cleared.
    const Case cases[] = {
        {48000, nullptr, u"Mine 48"},
        {48000, u"Shared 48", u"Shared 48"},
        {96000, u"Mine 48", u"Shared 96"},
        {44100, u"Shared 48", u"<none>"},
    };
    auto presets = Open();
    // One controller serves all rows, so each row sets its own starting selection.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        if (c.selected != nullptr)
            Pick(*presets, c.selected);
        else
            Combo().SetCurSel(-1);
        // Has to follow Pick, which loads the preset's own rate into the page.
        page_.rate = c.rate;
        presets->SelectMatchingPreset();
        EXPECT_EQ(SelectedText(), c.expected);
    }
}

TEST_F(PresetsTest, SaveWritesTheNamedPresetAsTheDialogAskedForIt) {
    WritePreset(second_ / "p.pms", PresetXml("Current", 0, 48000, 1));
    auto presets = Open();
    Pick(*presets, u"Current");
    page_.rate = 192000;
    // Slash and dot are not kept in a file name, so the file becomes a_b_c.pms while the XML and
    // the combo keep "a/b.c".
    prompts_.answers = {u"a/b.c"};
    presets->OnCommand(kPresetSaveId, platform::ui::BN_CLICKED);

    ASSERT_EQ(prompts_.asked.size(), 1u);
    const platform::ui::TextRequest& request = prompts_.asked[0];
    EXPECT_EQ(request.caption, u"Create a new Preset");
    EXPECT_EQ(request.label, u"Name");
    EXPECT_EQ(request.okText, u"Save");
    EXPECT_EQ(request.cancelText, u"Cancel");
    // The dialog is expected to open with the bare name of the selected preset, although the rate
    // no longer matches it.
    EXPECT_EQ(request.text, u"Current");
    EXPECT_FALSE(request.allowEmpty);
    EXPECT_EQ(request.owner, &page_);
    EXPECT_TRUE(boxes_.empty());

    const fs::path file = second_ / "a_b_c.pms";
    ASSERT_TRUE(fs::exists(file));
    // The byte-order mark of little-endian UTF-16.
    EXPECT_EQ(ReadBytes(file).substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(XPath(file, "string(/VNPropertySheet/Version)"), "1");
    EXPECT_EQ(XPath(file, "string(/VNPropertySheet/Preset/PresetName)"), "a/b.c");
    EXPECT_EQ(XPath(file, "string(/VNPropertySheet/Preset/ReadOnly)"), "0");
    EXPECT_EQ(XPath(file, "count(/VNPropertySheet/Tarn_FormatAndSync)"), "1");
    EXPECT_EQ(XPath(file, "string(/VNPropertySheet/Tarn_FormatAndSync/SamplingRate)"), "192000");
    EXPECT_EQ(SelectedText(), u"a/b.c");
    // The new entry goes to the end of the combo instead of being sorted in. Listed afresh below,
    // a_b_c.pms comes before p.pms and so has index 0.
    EXPECT_EQ(ComboTexts().back(), u"a/b.c");

    // A page opened later lists it as a writable preset of the second folder.
    auto again = Open();
    ASSERT_EQ(again->Presets().Count(), 2u);
    EXPECT_EQ(again->Presets()[0].m_name, u"a/b.c");
    EXPECT_FALSE(again->Presets()[0].m_readOnly);
}

TEST_F(PresetsTest, NamesOfOneFileNameKeepAFileEach) {
    // Made after the page listed its presets: not listed, still never overwritten.
    auto presets = Open();
    WritePreset(second_ / "x.pms", PresetXml("Someone else's", 0, 44100, 1));
    const std::string before = ReadBytes(second_ / "x.pms");

    // The first three names all turn into a_b, so the second and third files get _2 and _3. The
    // fourth meets a file the controller has not listed and gets x_2. The last becomes A_b, a name
    // of its own where the file system tells case apart.
    for (const char16_t* name : {u"a/b", u"a:b", u"a.b", u"x", u"A/b"}) {
        prompts_.answers = {name};
        presets->OnCommand(kPresetSaveId, platform::ui::BN_CLICKED);
    }
    EXPECT_EQ(FileNames(second_), (std::vector<std::string>{"A_b.pms", "a_b.pms", "a_b_2.pms",
                                                            "a_b_3.pms", "x.pms", "x_2.pms"}));
    EXPECT_EQ(XPath(second_ / "a_b_2.pms", "string(//PresetName)"), "a:b");
    EXPECT_EQ(XPath(second_ / "a_b_3.pms", "string(//PresetName)"), "a.b");
    // Byte for byte the same: the check for a free file name has to look at the folder, not only
    // at the listed presets.
    EXPECT_EQ(ReadBytes(second_ / "x.pms"), before);
    // Entries follow the order of saving, and the x.pms put there by hand stays out of the list
    // until the next listing.
    EXPECT_EQ(ComboTexts(),
              (std::vector<std::u16string>{kSeparator, u"a/b", u"a:b", u"a.b", u"x", u"A/b"}));
}

TEST_F(PresetsTest, NoNameReachesOutsideTheSecondFolder) {
    // 300 characters of two UTF-8 bytes each make 600 bytes, more than a file name can usually
    // hold.
    const std::u16string longName(300, u'\u00E9');
    const std::u16string names[] = {u"../escape", u"..",        u"/etc/passwd",
                                    u"a\\..\\b",  u"tab\there", longName};
    auto presets = Open();
    for (const std::u16string& name : names) {
        prompts_.answers = {name};
        presets->OnCommand(kPresetSaveId, platform::ui::BN_CLICKED);
    }
    EXPECT_TRUE(boxes_.empty());
    // "../escape" would have landed here, beside the two folders.
    EXPECT_EQ(FileNames(root_), (std::vector<std::string>{"shared", "user"}));
    EXPECT_TRUE(FileNames(first_).empty());
    const std::vector<std::string> saved = FileNames(second_);
    // One file for each name: none was refused, and no two shared a file.
    ASSERT_EQ(saved.size(), std::size(names));
    for (const std::string& file : saved) EXPECT_LE(file.size(), 255u);
    // Only the file name is shortened; the preset keeps its full name. Index 5 is the last one
    // saved.
    EXPECT_EQ(presets->Presets()[5].m_name, longName);
}

TEST_F(PresetsTest, FileNamesOfPresetNames) {
    struct Case {
        std::u16string name;
        std::u16string file;
    };
    // Reserved characters, dots, control characters and a lone surrogate each become one
    // underscore, while spaces, brackets and whole surrogate pairs stay. The length limit counts
    // UTF-8 bytes: 250 letters are cut to 200, 100 two-byte letters fit exactly, and 101 would
    // take 202 bytes, so one whole letter is dropped. The tab and NUL row passes its length of 8,
    // since otherwise the string would end before the NUL.
    const Case cases[] = {
        {u"a/b.c", u"a_b_c"},
        {u"\"*./:<>?\\|", u"__________"},
        {u"Live Mix (2)", u"Live Mix (2)"},
        {u"Größe \U0001F3B5", u"Größe \U0001F3B5"},
        {std::u16string(u"tab\tnul\0", 8), u"tab_nul_"},
        {std::u16string(u"lone\xD800"), u"lone_"},
        {u"", u""},
        {std::u16string(250, u'a'), std::u16string(200, u'a')},
        {std::u16string(100, u'\u00E9'), std::u16string(100, u'\u00E9')},
        {std::u16string(101, u'\u00E9'), std::u16string(100, u'\u00E9')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CPresetController::MakePresetFileName(c.name), c.file)
            << platform::Utf16ToUtf8(c.name);
}

TEST_F(PresetsTest, AnEmptyNameOrCancelSavesNothing) {
    auto presets = Open();
    // One answer for each of the two commands; nullopt is Cancel.
    prompts_.answers = {u"", std::nullopt};
    presets->OnCommand(kPresetSaveId, platform::ui::BN_CLICKED);
    presets->OnCommand(kPresetSaveId, platform::ui::BN_CLICKED);
    // The dialog came up both times, so the first answer did not block the second command.
    EXPECT_EQ(prompts_.asked.size(), 2u);
    EXPECT_TRUE(FileNames(second_).empty());
    EXPECT_EQ(presets->Presets().Count(), 0u);
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(PresetsTest, ReplacingAsksFirstAndRewritesTheSameFile) {
    // The preset lies in the first folder, so the test can tell rewriting it in place from saving
    // a copy to the second.
    WritePreset(first_ / "p.pms", PresetXml("Shared", 0, 48000, 1));
    auto presets = Open();
    Pick(*presets, u"Shared");
    page_.rate = 96000;
    presets->UpdatePresetMarker();
    ASSERT_EQ(SelectedText(), u"Shared (modified)");
    const std::string before = ReadBytes(first_ / "p.pms");

    boxAnswer_ = platform::IDNO;
    prompts_.answers = {u"Shared"};
    presets->OnCommand(kPresetSaveId, platform::ui::BN_CLICKED);
    ASSERT_EQ(boxes_.size(), 1u);
    ExpectBox(0, u"This preset already exist.\n\nWould you like to replace the existing preset?",
              u"Confirm Preset replacement", kConfirm);
    // After No the file still has its old bytes, with 48000 in it.
    EXPECT_EQ(ReadBytes(first_ / "p.pms"), before);

    boxAnswer_ = platform::IDYES;
    prompts_.answers = {u"Shared"};
    presets->OnCommand(kPresetSaveId, platform::ui::BN_CLICKED);
    EXPECT_EQ(XPath(first_ / "p.pms", "string(//SamplingRate)"), "96000");
    EXPECT_EQ(XPath(first_ / "p.pms", "string(//PresetName)"), "Shared");
    // Still one file, and the second folder is empty: a replaced preset stays in its own folder
    // under its own file name.
    EXPECT_EQ(FileNames(first_), std::vector<std::string>{"p.pms"});
    EXPECT_TRUE(FileNames(second_).empty());
    // The marker goes because the file now holds the page's 96000.
    EXPECT_EQ(SelectedText(), u"Shared");

    // The names compare with their case: another preset.
    prompts_.answers = {u"shared"};
    presets->OnCommand(kPresetSaveId, platform::ui::BN_CLICKED);
    EXPECT_EQ(FileNames(second_), std::vector<std::string>{"shared.pms"});
    // Still the two questions from before; saving "shared" asked nothing because no preset has
    // exactly that name.
    EXPECT_EQ(boxes_.size(), 2u);
}

TEST_F(PresetsTest, WriteProtectedPresetsAreNeitherReplacedNorDeleted) {
    WritePreset(second_ / "p.pms", PresetXml("Factory", 1, 48000, 1));
    // Not XML, so it is listed as write-protected, and a delete must be refused for it too.
    WritePreset(second_ / "q.pms", "broken");
    const std::string before = ReadBytes(second_ / "p.pms");
    auto presets = Open();

    page_.rate = 96000;
    prompts_.answers = {u"Factory"};
    presets->OnCommand(kPresetSaveId, platform::ui::BN_CLICKED);
    Pick(*presets, u"Factory");
    // The page had 96000, so 48000 shows both that the recall worked and that the refused save
    // left the preset's value alone.
    EXPECT_EQ(page_.rate, 48000);  // it can still be recalled
    presets->OnCommand(kPresetDeleteId, platform::ui::BN_CLICKED);
    Pick(*presets, u"");
    presets->OnCommand(kPresetDeleteId, platform::ui::BN_CLICKED);

    // One refusal of the save and two of the deletes. No question comes first, so the default
    // answer of Yes does not get past the protection.
    ASSERT_EQ(boxes_.size(), 3u);
    ExpectBox(0, u"This Preset already exist and cannot be replaced because it is write-protected.",
              u"Preset replacement error", platform::MB_OK | platform::MB_ICONINFORMATION);
    ExpectBox(1, u"The Preset Factory cannot be deleted because it is write-protected.",
              u"Delete of read-only Preset", platform::MB_OK | platform::MB_ICONINFORMATION);
    EXPECT_EQ(boxes_[2].caption, u"Delete of read-only Preset");
    EXPECT_EQ(ReadBytes(second_ / "p.pms"), before);
    EXPECT_EQ(FileNames(second_), (std::vector<std::string>{"p.pms", "q.pms"}));
    EXPECT_EQ(presets->Presets().Count(), 2u);
}

TEST_F(PresetsTest, AFailedSaveLeavesEveryFileAsItWasAndSaysSo) {
    // One fault breaks the page's XML half way through, the other refuses the write itself; both
    // must end the same way for the user.
    enum class Fault { PageWriter, FileSystem };
    for (const Fault fault : {Fault::PageWriter, Fault::FileSystem}) {
        SCOPED_TRACE(static_cast<int>(fault));
        // SetUp runs once for both rounds, so each round makes its own clean folder and box
        // record.
        fs::remove_all(second_);
        fs::create_directories(second_);
        WritePreset(second_ / "p.pms", PresetXml("Mine", 0, 48000, 1));
        const std::string before = ReadBytes(second_ / "p.pms");
        boxes_.clear();
        auto presets = Open();
        Pick(*presets, u"Mine");
        page_.rate = 96000;
        page_.failSave = fault == Fault::PageWriter;
        // Both switches are needed: saving "Mine" replaces a file and saving "New" creates one.
        files_.failReplace = files_.failCreate = fault == Fault::FileSystem;

        prompts_.answers = {u"Mine", u"New"};
        presets->OnCommand(kPresetSaveId, platform::ui::BN_CLICKED);
        EXPECT_EQ(ReadBytes(second_ / "p.pms"), before);
        // The page still has the unsaved 96000, so the entry must not look saved.
        EXPECT_EQ(SelectedText(), u"Mine (modified)");
        presets->OnCommand(kPresetSaveId, platform::ui::BN_CLICKED);

        // Neither a half-written "New" nor any leftover working file may stay in the folder.
        EXPECT_EQ(FileNames(second_), std::vector<std::string>{"p.pms"});
        EXPECT_EQ(presets->Presets().Count(), 1u);
        ASSERT_EQ(boxes_.size(), 3u);  // the replacement's question, then the two failures
        const UINT error = platform::MB_OK | platform::MB_ICONERROR;
        // Box 0 is the question about replacing "Mine"; "New" asks nothing and goes straight to
        // its failure.
        ExpectBox(1, u"The Preset Mine could not be saved.", u"Preset save error", error);
        ExpectBox(2, u"The Preset New could not be saved.", u"Preset save error", error);
        page_.failSave = files_.failReplace = files_.failCreate = false;
    }
}

TEST_F(PresetsTest, DeleteAsksThenRemovesFileAndEntry) {
    WritePreset(second_ / "p.pms", PresetXml("Mine", 0, 48000, 1));
    WritePreset(second_ / "q.pms", PresetXml("Gone", 0, 48000, 1));
    auto presets = Open();

    Pick(*presets, u"Mine");
    boxAnswer_ = platform::IDNO;
    presets->OnCommand(kPresetDeleteId, platform::ui::BN_CLICKED);
    ASSERT_EQ(boxes_.size(), 1u);
    ExpectBox(0, u"Are you sure you want to delete Mine", u"Confirm Preset delete", kConfirm);
    EXPECT_TRUE(fs::exists(second_ / "p.pms"));
    // Not being No is not enough: any answer but Yes has to keep the file, and 0 is the case tried
    // here.
    boxAnswer_ = 0;  // the box could not be shown
    presets->OnCommand(kPresetDeleteId, platform::ui::BN_CLICKED);
    EXPECT_TRUE(fs::exists(second_ / "p.pms"));
    // Drops the record of the unanswered question. One box is left, and the refused delete below
    // adds its question and its error, which makes three, with the error at index 2.
    boxes_.pop_back();

    // A delete the file system refuses keeps the file and its entry, and says so.
    boxAnswer_ = platform::IDYES;
    files_.failRemove = true;
    presets->OnCommand(kPresetDeleteId, platform::ui::BN_CLICKED);
    ASSERT_EQ(boxes_.size(), 3u);
    ExpectBox(2, u"The Preset Mine could not be deleted.", u"Preset delete error",
              platform::MB_OK | platform::MB_ICONERROR);
    EXPECT_TRUE(fs::exists(second_ / "p.pms"));
    EXPECT_EQ(SelectedText(), u"Mine");
    files_.failRemove = false;

    presets->OnCommand(kPresetDeleteId, platform::ui::BN_CLICKED);
    EXPECT_FALSE(fs::exists(second_ / "p.pms"));
    EXPECT_EQ(ComboTexts(), (std::vector<std::u16string>{kSeparator, u"Gone"}));
    // Nothing moves up into the selection, so a second click on Delete cannot hit the neighbouring
    // preset.
    EXPECT_EQ(Combo().GetCurSel(), -1);

    // A file removed by someone else meanwhile: its entry goes.
    fs::remove(second_ / "q.pms");
    Pick(*presets, u"Gone");
    presets->OnCommand(kPresetDeleteId, platform::ui::BN_CLICKED);
    EXPECT_EQ(presets->Presets().Count(), 0u);
    // The fourth box was the question for "Mine" and the fifth the one for "Gone". Neither picking
    // nor deleting the missing file adds an error box.
    EXPECT_EQ(boxes_.size(), 5u);
}

TEST_F(PresetsTest, CommandsOfOtherControlsAreNotTheirs) {
    auto presets = Open();
    // False hands the command back to the caller as not its own.
    EXPECT_FALSE(presets->OnCommand(1001, platform::ui::CBN_SELCHANGE));
    // The result tells whose control it is, not whether anything happened: with nothing listed or
    // selected, both commands are still claimed and show no box.
    EXPECT_TRUE(presets->OnCommand(kPresetComboId, platform::ui::CBN_SELCHANGE));
    EXPECT_TRUE(presets->OnCommand(kPresetDeleteId, platform::ui::BN_CLICKED));
    EXPECT_TRUE(boxes_.empty());
}

}  // namespace
}  // namespace tarn::ui::pages::testing
