/*
 * Runs a real CPresetController in scripted surroundings: a small page with two settings, queued
 * answers to the name dialog, recorded message boxes and files that can be made to fail. SetUp
 * makes two preset folders in a fresh temporary directory and installs the scripted prompts and
 * the box recorder for the whole process; TearDown puts the former ones back and deletes the
 * directory. A test writes preset files first, then opens a controller, which lists the folders at
 * that moment. It then drives the controller through the combo box and button commands and checks
 * the page, the combo, the boxes and the files.
 */
#pragma once
// The presets without the formats and sync page: a page of two values that reads and writes its
// element as the real one does, preset folders in a temporary directory, the name dialog and the
// message boxes answered by script, and file operations that fail on request.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/wstring.h"
#include "platform/eventlog/message_box.h"
#include "platform/ui/dialog_controls.h"
#include "platform/ui/prompts.h"
#include "platform/xml/text_file.h"
#include "tarn/ui/pages/model/page_xml.h"
#include "tarn/ui/pages/model/presets.h"

namespace tarn::ui::pages::testing {

namespace fs = std::filesystem;

// The tests and the controller's commands address these controls by id. The combo box has to be
// among them because Combo() dereferences its lookup.
inline constexpr platform::ui::DialogItem kPresetItems[] = {
    {kPresetGroupId, platform::ui::ControlKind::GroupBox, {7, 7, 320, 40}, u"Preset", 0},
    {kPresetComboId, platform::ui::ControlKind::ComboBox, {14, 18, 160, 30}, u"", 0},
    {kPresetReloadId, platform::ui::ControlKind::PushButton, {166, 18, 210, 32}, u"ReLoad", 0},
    {kPresetSaveId, platform::ui::ControlKind::PushButton, {214, 18, 258, 32}, u"Save", 0},
    {kPresetDeleteId, platform::ui::ControlKind::PushButton, {262, 18, 306, 32}, u"Delete", 0},
};
inline constexpr platform::ui::DialogTemplate kPresetTemplate{237, {330, 60}, kPresetItems};

// Two values of a "Tarn_FormatAndSync" element.
class FakePresetPage final : public IPresetPage {
public:
    // Built together with the page, so the combo box exists before a controller fills it.
    FakePresetPage() { controls.Build(kPresetTemplate); }

    void CaptureControls() override { ++captures; }
    // With compare set, returns 1 at the first value that differs and changes nothing; otherwise
    // copies the values it finds and returns 0. If rate is 48000 and the element says 96000,
    // comparing gives 1 and loading sets rate to 96000.
    int ReadSettings(const platform::xml::Node& element, bool compare) override {
        INT value = 0;
        for (auto [key, field] : {std::pair{u"SamplingRate/text()", &rate},
                                  std::pair{u"FrameRate/text()", &frameRate}}) {
            // A value that cannot be read is skipped in both modes, so an element with neither
            // value compares as equal.
            if (FAILED(XmlGetInt(element, key, value))) continue;
            if (compare && value != *field) return 1;
            if (!compare) *field = value;
        }
        // Counts the call, not the values found: loads stays 0 only while nobody has asked for a
        // load.
        if (!compare) ++loads;
        return 0;
    }
    HRESULT SavePageElement(platform::xml::SaxContentHandler* handler) override {
        HRESULT hr = handler->StartElement(u"Tarn_FormatAndSync", nullptr);
        if (SUCCEEDED(hr)) hr = XmlWriteInt(handler, nullptr, u"SamplingRate", rate);
        // By now the start tag and SamplingRate have gone to the handler, so a test can check that
        // a broken document does not end up in a preset file.
        if (failSave) return E_FAIL;  // the element is left half written
        if (SUCCEEDED(hr)) hr = XmlWriteInt(handler, nullptr, u"FrameRate", frameRate);
        if (SUCCEEDED(hr)) hr = handler->EndElement(u"Tarn_FormatAndSync");
        return hr;
    }
    // The page's own address serves as its window; ExpectBox compares each box's owner with it.
    const void* OwnerWindow() override { return this; }
    platform::ui::CDialogControls& Controls() override { return controls; }

    INT rate = 48000;
    INT frameRate = 1;
    bool failSave = false;
    int captures = 0;
    int loads = 0;
    platform::ui::CDialogControls controls;
};

// The name dialog: each AskText takes the next answer (none: Cancel).
class ScriptedPrompts final : public platform::ui::IPrompts {
public:
    UINT TrackPopupMenu(const platform::ui::CMenu&, const platform::ui::MenuRequest&) override {
        return 0;
    }
    std::optional<std::u16string> ChooseFile(const platform::ui::FileRequest&) override {
        return {};
    }
    std::optional<std::u16string> ChooseFolder(const platform::ui::FolderRequest&) override {
        return {};
    }
    std::optional<COLORREF> ChooseColor(const platform::ui::ColorRequest&) override { return {}; }
    std::optional<std::u16string> AskText(const platform::ui::TextRequest& request) override {
        // Recorded before the answers are looked at, so a cancelled dialog is counted too.
        asked.push_back(request);
        // Running out of answers acts like a queued nullopt.
        if (answers.empty()) return {};
        std::optional<std::u16string> answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::deque<std::optional<std::u16string>> answers;
    std::vector<platform::ui::TextRequest> asked;
};

// The process's file system, with a failure where a test asks for one.
class FaultyFiles final : public IPresetFiles {
public:
    std::vector<std::string> List(const fs::path& folder) override {
        return SystemPresetFiles().List(folder);
    }
    HRESULT Read(const fs::path& file, std::string& bytes) override {
        return SystemPresetFiles().Read(file, bytes);
    }
    // The failure is returned before the file system is touched, so the folder stays as it was.
    // Creating and replacing have separate switches because saving a new name and saving over an
    // old one take different calls.
    HRESULT Create(const fs::path& file, std::string_view bytes) override {
        return failCreate ? E_FAIL : SystemPresetFiles().Create(file, bytes);
    }
    HRESULT Replace(const fs::path& file, std::string_view bytes) override {
        return failReplace ? HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)
                           : SystemPresetFiles().Replace(file, bytes);
    }
    HRESULT Remove(const fs::path& file) override {
        return failRemove ? HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)
                          : SystemPresetFiles().Remove(file);
    }

    bool failCreate = false;
    bool failReplace = false;
    bool failRemove = false;
};

// Binary mode keeps the byte-order mark and line ends, so two results compare byte for byte. A
// file that cannot be opened gives no bytes rather than an error.
inline std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A preset file as another copy of the system would have written it.
inline std::string PresetXml(const std::string& name, int readOnly, int rate, int frameRate,
                             const std::string& root = "VNPropertySheet") {
    // The name goes in as raw markup, so a test that wants "<a&b>" has to pass "&lt;a&amp;b&gt;".
    // The declaration says UTF-16, which holds once WritePreset has encoded the text.
    return "<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?>\n<" + root +
           "><Version>1</Version><Preset><PresetName>" + name + "</PresetName><ReadOnly>" +
           std::to_string(readOnly) + "</ReadOnly></Preset><Tarn_FormatAndSync><SamplingRate>" +
           std::to_string(rate) + "</SamplingRate><FrameRate>" + std::to_string(frameRate) +
           "</FrameRate></Tarn_FormatAndSync></" + root + ">";
}

class PresetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tarn-presets-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable string, and pattern holds the
        // real path afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        first_ = root_ / "shared";
        second_ = root_ / "user";
        fs::create_directories(first_);
        fs::create_directories(second_);
        previousPrompts_ = platform::ui::SetPrompts(&prompts_);
        previousBoxes_ = platform::SetMessageBoxSink(
            [this](const platform::MessageBoxRequest& request) {
                // The answer is read when the box is shown, so a test can change boxAnswer_
                // between two commands of one controller.
                boxes_.push_back(request);
                return boxAnswer_;
            },
            false);
    }
    void TearDown() override {
        // The recorder captures this fixture, so it has to be taken out before the fixture is
        // destroyed.
        platform::SetMessageBoxSink(std::move(previousBoxes_), false);
        platform::ui::SetPrompts(previousPrompts_);
        // With an error code the cleanup reports a failure there instead of throwing out of
        // TearDown.
        std::error_code error;
        fs::remove_all(root_, error);
    }

    // Written in UTF-16 with its byte-order mark, as presets are.
    static void WritePreset(const fs::path& file, const std::string& xml) {
        // A failed assertion ends only this helper; the calling test goes on.
        ASSERT_EQ(platform::xml::WriteTextFile(file, platform::Utf8ToUtf16(xml),
                                               platform::xml::TextEncoding::Utf16),
                  S_OK);
    }
    static std::u16string Folder(const fs::path& folder) {
        return platform::Utf8ToUtf16(folder.string());
    }
    // A controller over both folders (given without their trailing separator), listed.
    std::unique_ptr<CPresetController> Open(bool withFirst = true, bool withSecond = true) {
        auto presets = std::make_unique<CPresetController>(page_, withFirst ? Folder(first_) : u"",
                                                           withSecond ? Folder(second_) : u"");
        // Has to come before the listing, so that the folders are already read through files_.
        presets->SetFiles(files_);
        presets->FillPresetList();
        return presets;
    }
    platform::ui::CComboModel& Combo() { return *page_.controls.Combo(kPresetComboId); }
    std::vector<std::u16string> ComboTexts() {
        std::vector<std::u16string> texts;
        for (int i = 0; i < Combo().GetCount(); ++i) texts.push_back(Combo().GetText(i));
        return texts;
    }
    std::u16string SelectedText() {
        return Combo().GetCurSel() < 0 ? u"<none>" : Combo().GetText(Combo().GetCurSel());
    }
    // Picks the entry with this text as the user does.
    void Pick(CPresetController& presets, std::u16string_view text) {
        for (int i = 0; i < Combo().GetCount(); ++i) {
            if (Combo().GetText(i) != text) continue;
            // UserSelect changes the combo box and OnCommand then tells the controller, in the
            // order a user's click would.
            page_.controls.UserSelect(kPresetComboId, i);
            presets.OnCommand(kPresetComboId, platform::ui::CBN_SELCHANGE);
            return;
        }
        ADD_FAILURE() << "no entry " << platform::Utf16ToUtf8(text);
    }
    // The box shown `index`th, whole.
    void ExpectBox(std::size_t index, std::u16string_view text, std::u16string_view caption,
                   UINT style) {
        // Stops before a bad index reaches the vector, but ends only this helper.
        ASSERT_LT(index, boxes_.size());
        EXPECT_EQ(boxes_[index].text, text);
        EXPECT_EQ(boxes_[index].caption, caption);
        EXPECT_EQ(boxes_[index].style, style);
        EXPECT_EQ(boxes_[index].owner, &page_);
    }
    static std::vector<std::string> FileNames(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // Directory order is unspecified, so the names are sorted by their bytes: "A_b.pms" comes
        // before "a_b.pms". Subfolders are listed as well, but not entered.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root_, first_, second_;
    FakePresetPage page_;
    ScriptedPrompts prompts_;
    FaultyFiles files_;
    std::vector<platform::MessageBoxRequest> boxes_;
    // Yes unless a test says otherwise, so replacing and deleting go ahead by default.
    int boxAnswer_ = platform::IDYES;

private:
    platform::ui::IPrompts* previousPrompts_ = nullptr;
    platform::MessageBoxSink previousBoxes_;
};

}  // namespace tarn::ui::pages::testing
