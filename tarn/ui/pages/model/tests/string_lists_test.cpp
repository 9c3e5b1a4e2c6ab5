/*
 * Drives the editable list controls that show a vector of strings, for paths, files or plain
 * names. Row 0 is the row for adding, so row r shows string r - 1. Changes come in through a click
 * and the text editor, the Delete key, or a browse prompt answered by a script. The controls write
 * straight into the caller's vector, so the tests compare that vector and often the rows as well.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/ui/pages/model/string_lists.h"
#include "tarn/ui/pages/model/tests/edit_list_fixture.h"

namespace tarn::ui::pages::string_lists_test {

using testing::ScriptedPrompts;

constexpr std::u16string_view kSettings = u"Software\\Corvane\\Tarn\\Settings";

// Reads column 0 including the add row, so an expected list has to begin with the prompt text.
std::vector<std::u16string> RowTexts(const CEditListCtrl& list) {
    std::vector<std::u16string> texts;
    for (int r = 0; r < list.GetItemCount(); ++r) texts.push_back(list.GetItemText(r, 0));
    return texts;
}

// Adds to the selection; rows outside the set keep the state they had.
void SelectRows(CEditListCtrl& list, const std::set<int>& rows) {
    for (int r : rows) list.SetItemState(r, LVIS_SELECTED, LVIS_SELECTED);
}

TEST(StringListsTest, RowsOfBothLists) {
    CStringList strings = {u"/a", u"/b"};
    CPathEditListCtrl paths(&strings, true, 300, 7);
    EXPECT_EQ(RowTexts(paths),
              (std::vector<std::u16string>{u"Click here to add a Path", u"/a", u"/b"}));
    EXPECT_EQ(paths.GetItemData(0), kAddRowData);
    // Item data holds the index into the vector, one less than the row, while the add row carries
    // a marker instead.
    EXPECT_EQ(paths.GetItemData(2), 1u);
    EXPECT_EQ(paths.GetItemText(2, 1), u"...");
    ASSERT_EQ(paths.GetColumnCount(), 2);
    EXPECT_EQ(paths.GetColumn(0).title, u"Path Name");
    // The browse column takes 25 of the 300 given, which leaves 275 for the path.
    EXPECT_EQ(paths.GetColumn(0).width, 275);
    EXPECT_EQ(paths.GetColumn(1).width, 25);
    EXPECT_FALSE(paths.ShowsHeader());
    EXPECT_EQ(paths.GetTitle(), u"Please select a Path");

    CPathEditListCtrl files(&strings, false, 300, 8);
    EXPECT_EQ(files.GetItemText(0, 0), u"Click here to add a File");
    EXPECT_EQ(files.GetTitle(), u"Please select a File");

    CStringsEditListCtrl names(&strings, u"Name", 200, 9);
    EXPECT_EQ(names.GetItemText(0, 0), u"Click here to add a Name");
    ASSERT_EQ(names.GetColumnCount(), 1);
    EXPECT_EQ(names.GetColumn(0).width, 200);

    // With no vector there is nothing to add to, so even the add row is absent.
    CStringsEditListCtrl none(nullptr, u"Name", 200, 9);
    EXPECT_EQ(none.GetItemCount(), 0);
}

// A refused text leaves both the vector and the rows as they were. The comparison is case
// sensitive, so "Two" is accepted beside "two", and committing a row's own text changes nothing.
TEST(StringListsTest, AdditionsAndEditsRefuseEmptyAndDuplicateTexts) {
    struct Case {
        const char* name;
        int row;  // 0: the add row
        std::u16string text;
        CStringList expected;
    };
    const Case cases[] = {
        {"add", 0, u"new", {u"one", u"two", u"new"}},
        {"add empty", 0, u"", {u"one", u"two"}},
        {"add duplicate", 0, u"two", {u"one", u"two"}},
        {"add differs in case", 0, u"Two", {u"one", u"two", u"Two"}},
        {"edit", 1, u"uno", {u"uno", u"two"}},
        {"edit to empty", 1, u"", {u"one", u"two"}},
        {"edit to a duplicate", 1, u"two", {u"one", u"two"}},
        {"edit to itself", 2, u"two", {u"one", u"two"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CStringList strings = {u"one", u"two"};
        CStringsEditListCtrl list(&strings, u"Name", 200, 1);
        // Through the editor, as a user commits.
        list.OnLButtonDown(0, POINT{10, c.row * list.GetRowHeight() + 2});
        ASSERT_NE(list.GetTextEditor(), nullptr);
        list.GetTextEditor()->OnKeyDown('X', false);
        list.GetTextEditor()->SetWindowText(c.text);
        list.GetTextEditor()->OnKeyDown(platform::ui::VK_RETURN, false);
        EXPECT_EQ(strings, c.expected);
        std::vector<std::u16string> rows = {u"Click here to add a Name"};
        rows.insert(rows.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(RowTexts(list), rows);
    }
}

// Rows selected for a delete and then one of them edited: the edit is that row's alone, where
// a commit reaching every selected row would rename the first and refuse the edited one.
TEST(StringListsTest, AnEditWithOtherRowsSelectedChangesTheEditedRow) {
    CStringList strings = {u"one", u"two", u"three"};
    CStringsEditListCtrl list(&strings, u"Name", 200, 1);
    SelectRows(list, {1, 3});
    // Row 3 times the row height, plus 2, lands just inside the row that shows "three".
    list.OnLButtonDown(0, POINT{10, 3 * list.GetRowHeight() + 2});
    ASSERT_NE(list.GetTextEditor(), nullptr);
    list.GetTextEditor()->OnKeyDown('X', false);
    list.GetTextEditor()->SetWindowText(u"drei");
    list.GetTextEditor()->OnKeyDown(platform::ui::VK_RETURN, false);
    EXPECT_EQ(strings, (CStringList{u"one", u"two", u"drei"}));
}

// Selected rows 2 and 3 are strings 1 and 2 of the vector, so removing the first must not shift
// the index used for the second. A selected add row is skipped: {0, 5} removes only "5".
TEST(StringListsTest, DeleteRemovesTheSelectedStrings) {
    struct Case {
        const char* name;
        std::set<int> selected;
        CStringList expected;
    };
    const Case cases[] = {
        {"second and third", {2, 3}, {u"1", u"4", u"5"}},
        {"with the add row", {0, 5}, {u"1", u"2", u"3", u"4"}},
        {"only the add row", {0}, {u"1", u"2", u"3", u"4", u"5"}},
        {"nothing", {}, {u"1", u"2", u"3", u"4", u"5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CStringList strings = {u"1", u"2", u"3", u"4", u"5"};
        CPathEditListCtrl list(&strings, true, 300, 1);
        SelectRows(list, c.selected);
        // The key counts as handled even when there is nothing to delete.
        EXPECT_TRUE(list.OnKeyDown(platform::ui::VK_DELETE));
        EXPECT_EQ(strings, c.expected);
        // One more than the strings, for the add row, which survives being selected.
        EXPECT_EQ(list.GetItemCount(), static_cast<int>(c.expected.size()) + 1);
    }
}

TEST(StringListsTest, FolderBrowserStartsAtTheRememberedFolderAndRemembersTheChoice) {
    platform::testing::TempRegistry registry;
    // Written before the control is used, because the first browse has to start from this value.
    platform::RegistryKey::CurrentUser().Create(kSettings).value.SetString(
        u"Last Edit Path Browsed", u"/remembered");
    ScriptedPrompts prompts;
    // One answer per prompt, in order; nullopt is a cancelled prompt.
    prompts.paths = {u"/chosen", std::nullopt};
    CStringList strings = {u"/a"};
    CPathEditListCtrl list(&strings, true, 300, 1);
    list.EditCell(0, 1);  // the add row browses from the remembered folder
    // The first choice was appended, so row 1 is still "/a". Cancelling must leave the list alone
    // and must not replace the remembered folder, which is why "/chosen" is expected in the
    // registry at the end.
    list.EditCell(1, 1);  // a path row from its own path; cancelled
    ASSERT_EQ(prompts.folders.size(), 2u);
    EXPECT_EQ(prompts.folders[0].initialFolder, u"/remembered");
    EXPECT_EQ(prompts.folders[0].title, u"Please select a Path");
    EXPECT_EQ(prompts.folders[1].initialFolder, u"/a");
    EXPECT_EQ(strings, (CStringList{u"/a", u"/chosen"}));
    auto key = platform::RegistryKey::CurrentUser().Open(kSettings);
    ASSERT_TRUE(key);
    EXPECT_EQ(key.value.QueryString(u"Last Edit Path Browsed").value, u"/chosen");
}

TEST(StringListsTest, FileBrowserReplacesTheRowsPath) {
    ScriptedPrompts prompts;
    prompts.paths = {u"/b.wav"};
    CStringList strings = {u"/a.wav"};
    CPathEditListCtrl list(&strings, false, 300, 1);
    list.SetUp(&strings, false, u"", u"wav", u"");
    // Row 1 is string 0, so the chosen file takes its place instead of being appended.
    list.EditCell(1, 1);
    ASSERT_EQ(prompts.files.size(), 1u);
    EXPECT_EQ(prompts.files[0].initialPath, u"/a.wav");
    EXPECT_EQ(prompts.files[0].title, u"Please select a File");
    EXPECT_EQ(prompts.files[0].defaultExtension, u"wav");
    // Pairs of description and pattern separated by bars, closed by a double bar.
    EXPECT_EQ(prompts.files[0].filter, u"All Files (*.*)|*.*||");
    EXPECT_FALSE(prompts.files[0].save);
    EXPECT_EQ(strings, CStringList{u"/b.wav"});
    EXPECT_EQ(list.GetItemText(1, 0), u"/b.wav");
}

}  // namespace tarn::ui::pages::string_lists_test
