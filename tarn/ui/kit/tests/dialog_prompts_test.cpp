// The Qt prompts, offscreen: each prompt is answered from a timer inside its own event loop, as
// a user would answer it.

#include "tarn/ui/kit/dialog_prompts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <thread>

#include "platform/ui/test_application.h"

namespace {

using namespace platform::ui;
using tarn::ui::CDialogPrompts;
using tarn::ui::CTextPromptDlg;

// Acts on the prompt that is open once its event loop runs; a prompt of another kind is closed,
// so that a failing test does not hang.
template <typename W>
void WhenOpen(std::function<void(W&)> act) {
    // The zero timer queues act instead of running it, so WhenOpen goes before the blocking prompt
    // call and act fires once that prompt's nested event loop turns. act is captured by value
    // because WhenOpen has returned by then.
    QTimer::singleShot(0, [act] {
        QWidget* open = QApplication::activePopupWidget();
        // A menu is Qt's active popup and a dialog its active modal widget; the popup is asked for
        // first, so a menu over a dialog is the one acted on.
        if (open == nullptr) open = QApplication::activeModalWidget();
        W* prompt = dynamic_cast<W*>(open);
        if (prompt == nullptr) {
            ADD_FAILURE() << "no prompt of the kind expected is open";
            if (open != nullptr) open->close();
            return;
        }
        act(*prompt);
    });
}

class DialogPromptsTest : public ::testing::Test {
protected:
    void SetUp() override { platform::ui::TestApplication(); }
    CDialogPrompts prompts_;
};

// With a menu 100 wide and the point at x 300, left alignment keeps 300, centre gives 300 - 50 =
// 250 and right gives 300 - 100 = 200; y stays 40. Two of the cases carry a further TPM flag,
// which must not disturb the alignment.
TEST(PopupMenuPositionTest, TheAlignmentPutsThePointAtTheLeftCentreOrRightEdge) {
    const struct {
        UINT flags;
        int x;
    } cases[] = {
        {TPM_LEFTALIGN, 300},
        {TPM_CENTERALIGN | TPM_RETURNCMD, 250},
        {TPM_RIGHTALIGN | TPM_RIGHTBUTTON, 200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tarn::ui::PopupMenuPosition({300, 40}, QSize(100, 80), c.flags), QPoint(c.x, 40))
            << c.flags;
}

// The input lists description and patterns in turn, separated by bars. Patterns are put in
// parentheses with semicolons turned into spaces, so *.xml;*.pms becomes (*.xml *.pms). A
// description that already names its pattern keeps it, hence the doubled (*.pms), and a
// description without patterns, such as Unfinished, is dropped.
TEST(NameFiltersTest, PairsOfDescriptionAndPatternsBecomeQtsFilters) {
    const struct {
        std::u16string_view filter;
        QStringList filters;
    } cases[] = {
        {u"Presets (*.pms)|*.pms||", {"Presets (*.pms) (*.pms)"}},
        {u"Settings|*.xml;*.pms|All files|*.*||", {"Settings (*.xml *.pms)", "All files (*.*)"}},
        {u"Settings|*.xml|Unfinished", {"Settings (*.xml)"}},
        {u"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tarn::ui::NameFilters(c.filter), c.filters)
            << QString::fromUtf16(c.filter.data(), c.filter.size()).toStdString();
}

TEST_F(DialogPromptsTest, AMenuShowsItsItemsWhereAskedAndAnswersTheCommandChosen) {
    CMenu sizes;
    sizes.AppendMenu(MF_STRING, 21, u"Small");
    sizes.AppendMenu(MF_STRING | MF_CHECKED, 22, u"Large");
    CMenu menu;
    menu.AppendMenu(MF_STRING, 11, u"Copy");
    menu.AppendMenu(MF_STRING | MF_GRAYED, 12, u"Paste");
    menu.AppendMenu(MF_SEPARATOR);
    menu.AppendMenu(MF_STRING | MF_CHECKED, 13, u"Linked");
    menu.AppendPopup(u"Size", std::move(sizes));

    WhenOpen<QMenu>([](QMenu& open) {
        const QList<QAction*> actions = open.actions();
        ASSERT_EQ(actions.size(), 5);
        EXPECT_EQ(actions[0]->text(), "Copy");
        EXPECT_TRUE(actions[0]->isEnabled());
        EXPECT_FALSE(actions[0]->isChecked());
        EXPECT_FALSE(actions[1]->isEnabled());
        EXPECT_TRUE(actions[2]->isSeparator());
        EXPECT_TRUE(actions[3]->isChecked());
        ASSERT_NE(actions[4]->menu(), nullptr);
        EXPECT_EQ(actions[4]->text(), "Size");
        EXPECT_EQ(open.pos(), QPoint(300 - open.width(), 100)) << "right-aligned at the point";
        // The click lands on Linked, so a checked item can still be chosen and the call below
        // answers its command, 13.
        QTest::mouseClick(&open, Qt::LeftButton, {}, open.actionGeometry(actions[3]).center());
    });
    const MenuRequest request{nullptr, {300, 100}, TPM_RIGHTALIGN | TPM_RETURNCMD};
    EXPECT_EQ(prompts_.TrackPopupMenu(menu, request), 13u);

    // A submenu's item, by the keyboard.
    WhenOpen<QMenu>([](QMenu& open) {
        open.setActiveAction(open.actions()[4]);
        QTest::keyClick(&open, Qt::Key_Right);
        QMenu* submenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(submenu, nullptr);
        // Had the key opened nothing, the outer menu would still be the active popup and the
        // checks below would run on the wrong menu.
        ASSERT_NE(submenu, &open);
        EXPECT_TRUE(submenu->actions()[1]->isChecked());
        submenu->setActiveAction(submenu->actions()[1]);
        QTest::keyClick(submenu, Qt::Key_Return);
    });
    // Item 1 of the submenu is Large, so its command 22 comes back through the outer call. The
    // request lacks TPM_RETURNCMD, yet the command is still the return value.
    EXPECT_EQ(prompts_.TrackPopupMenu(menu, {nullptr, {100, 100}, TPM_LEFTALIGN}), 22u);

    // Dismissed, and a grayed item chooses nothing.
    WhenOpen<QMenu>([](QMenu& open) {
        // Were the grayed Paste open to choice, this click would end the menu with 12; the menu
        // has to stay open for Escape to dismiss it with 0.
        QTest::mouseClick(&open, Qt::LeftButton, {},
                          open.actionGeometry(open.actions()[1]).center());
        QTest::keyClick(&open, Qt::Key_Escape);
    });
    EXPECT_EQ(prompts_.TrackPopupMenu(menu, {nullptr, {100, 100}, TPM_LEFTALIGN}), 0u);
    // No action is queued for this call, so a menu that did open would wait with nobody to close
    // it.
    EXPECT_EQ(prompts_.TrackPopupMenu(CMenu{}, {}), 0u) << "an empty menu is not shown";
}

TEST_F(DialogPromptsTest, TheTextDialogShowsItsTextsAndRefusesAnEmptyNameWhenAsked) {
    TextRequest request;
    request.caption = u"Create a new Preset";
    request.label = u"Name";
    request.text = u"Studio";
    request.okText = u"Save";
    request.allowEmpty = false;

    WhenOpen<CTextPromptDlg>([](CTextPromptDlg& dialog) {
        auto* edit = dialog.findChild<QLineEdit*>("text");
        auto* ok = dialog.findChild<QPushButton*>("ok");
        ASSERT_TRUE(edit && ok);
        EXPECT_EQ(dialog.windowTitle(), "Create a new Preset");
        EXPECT_EQ(dialog.findChild<QLabel*>("label")->text(), "Name");
        EXPECT_EQ(ok->text(), "Save");
        EXPECT_EQ(dialog.findChild<QPushButton*>("cancel")->text(), "Cancel");
        // The whole initial text is selected, so that typing replaces it.
        EXPECT_EQ(edit->selectedText(), "Studio");
        EXPECT_TRUE(ok->isEnabled());

        edit->clear();
        EXPECT_FALSE(ok->isEnabled());
        QTest::keyClick(edit, Qt::Key_Return);
        // Calling accept directly goes round the disabled OK button, so this shows that the dialog
        // checks the text itself as well.
        dialog.accept();
        EXPECT_TRUE(dialog.isVisible()) << "an empty name is no answer";
        QTest::keyClicks(edit, "Live 96k");
        EXPECT_TRUE(ok->isEnabled());
        QTest::keyClick(edit, Qt::Key_Return);
    });
    EXPECT_EQ(prompts_.AskText(request), std::u16string(u"Live 96k"));

    WhenOpen<CTextPromptDlg>([](CTextPromptDlg& dialog) {
        QTest::mouseClick(dialog.findChild<QPushButton*>("cancel"), Qt::LeftButton);
    });
    // Cancel answers nullopt, which a caller can tell from the empty string that OK gives below
    // when allowEmpty is set.
    EXPECT_EQ(prompts_.AskText(request), std::nullopt);

    request.allowEmpty = true;
    WhenOpen<CTextPromptDlg>([](CTextPromptDlg& dialog) {
        dialog.findChild<QLineEdit*>("text")->clear();
        QTest::mouseClick(dialog.findChild<QPushButton*>("ok"), Qt::LeftButton);
    });
    EXPECT_EQ(prompts_.AskText(request), std::u16string());
}

TEST_F(DialogPromptsTest, FileAndFolderDialogsAnswerThePathChosen) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The dialog is in ExistingFile mode, which takes the name of a file that is there, so one is
    // created before it is chosen.
    QFile existing(folder.filePath("Studio.pms"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    const std::u16string root = folder.path().toStdU16String();

    FileRequest open;
    open.title = u"Open a preset";
    open.filter = u"Presets|*.pms|All files|*.*||";
    open.initialPath = root;
    WhenOpen<QFileDialog>([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Open a preset");
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(dialog.nameFilters(), QStringList({"Presets (*.pms)", "All files (*.*)"}));
        EXPECT_EQ(dialog.directory().absolutePath(), folder.path());
        dialog.selectFile(folder.filePath("Studio.pms"));
        // QFileDialog makes accept protected while QDialog has it public; the call through the
        // base still runs QFileDialog's override, with its checks on the selected file.
        static_cast<QDialog&>(dialog).accept();
    });
    EXPECT_EQ(prompts_.ChooseFile(open), folder.filePath("Studio.pms").toStdU16String());

    // A name typed without its extension gets the default one.
    FileRequest save = open;
    save.save = true;
    save.defaultExtension = u"pms";
    save.initialPath = folder.filePath("Untitled").toStdU16String();
    WhenOpen<QFileDialog>([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog.directory().absolutePath(), folder.path());
        dialog.selectFile("Live");
        static_cast<QDialog&>(dialog).accept();
    });
    EXPECT_EQ(prompts_.ChooseFile(save), folder.filePath("Live.pms").toStdU16String());

    WhenOpen<QFileDialog>([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(prompts_.ChooseFile(open), std::nullopt);

    ASSERT_TRUE(QDir(folder.path()).mkdir("Shared"));
    FolderRequest where{nullptr, u"Preset folder", root};
    WhenOpen<QFileDialog>([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
        EXPECT_EQ(dialog.windowTitle(), "Preset folder");
        dialog.selectFile(folder.filePath("Shared"));
        static_cast<QDialog&>(dialog).accept();
    });
    EXPECT_EQ(prompts_.ChooseFolder(where), folder.filePath("Shared").toStdU16String());
}

TEST_F(DialogPromptsTest, AColourItemShowsItsSampleAndChoosesItsCommand) {
    CMenu menu;
    menu.AppendMenu(MF_STRING, 1, u"None");
    menu.AppendColor(2, RGB(0xFF, 0, 0));
    menu.AppendColor(3, RGB(0, 0, 0xFF));
    WhenOpen<QMenu>([](QMenu& open) {
        const QList<QWidget*> swatches = open.findChildren<QWidget*>(QStringLiteral("swatch"));
        ASSERT_EQ(swatches.size(), 2);
        EXPECT_GE(swatches[1]->width(), 60);
        const QImage image = swatches[1]->grab().toImage();
        EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(0, 0, 0xFF));
        // The click goes to the swatch widget and not to the menu, so the swatch has to pass it on
        // as the choice of command 3.
        QTest::mouseClick(swatches[1], Qt::LeftButton, {}, swatches[1]->rect().center());
    });
    EXPECT_EQ(prompts_.TrackPopupMenu(menu, {nullptr, {100, 100}, TPM_LEFTALIGN}), 3u);
}

TEST_F(DialogPromptsTest, TheColourDialogStartsAtTheColourGivenAndAnswersTheOneChosen) {
    WhenOpen<QColorDialog>([](QColorDialog& dialog) {
        // RGB packs red into the lowest byte, making 0x302010 of these values. The three channels
        // differ, so a conversion that swapped red and blue would show here.
        EXPECT_EQ(dialog.currentColor(), QColor(0x10, 0x20, 0x30));
        dialog.setCurrentColor(QColor(0xC0, 0x80, 0x40));
        dialog.accept();
    });
    EXPECT_EQ(prompts_.ChooseColor({nullptr, RGB(0x10, 0x20, 0x30)}), RGB(0xC0, 0x80, 0x40));

    WhenOpen<QColorDialog>([](QColorDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(prompts_.ChooseColor({}), std::nullopt);

    // Custom colours given are offered, and what the user made of them comes back.
    COLORREF custom[16] = {RGB(1, 2, 3)};
    WhenOpen<QColorDialog>([](QColorDialog& dialog) {
        EXPECT_EQ(QColorDialog::customColor(0), QColor(1, 2, 3));
        QColorDialog::setCustomColor(1, QColor(4, 5, 6));
        dialog.reject();
    });
    // The dialog was rejected, so no colour is answered, yet slot 1 is written back to the array:
    // custom colours survive a cancel.
    EXPECT_EQ(prompts_.ChooseColor({nullptr, 0, custom}), std::nullopt);
    EXPECT_EQ(custom[1], RGB(4, 5, 6));
}

// The owner window goes while its prompt is open and takes the prompt with it: the prompt counts
// as dismissed (ASan: nothing is deleted twice).
TEST_F(DialogPromptsTest, APromptWhoseOwnerGoesIsDismissed) {
    QPointer<QWidget> owner = new QWidget;
    owner->show();
    // owner is captured by reference, so the widget deleted is the one it holds when the prompt is
    // open.
    const auto closeOwner = [&owner](QWidget&) { delete owner.data(); };

    WhenOpen<CTextPromptDlg>(closeOwner);
    TextRequest text;
    text.owner = owner.data();
    EXPECT_EQ(prompts_.AskText(text), std::nullopt);
    EXPECT_TRUE(owner.isNull());

    owner = new QWidget;
    owner->show();
    CMenu menu;
    menu.AppendMenu(MF_STRING, 5, u"Copy");
    WhenOpen<QMenu>([&](QMenu& open) {
        // Copy is active when the owner goes, so an answer of 5 instead of 0 would mean that
        // dismissal was taken for a choice.
        open.setActiveAction(open.actions()[0]);
        delete owner.data();
    });
    EXPECT_EQ(prompts_.TrackPopupMenu(menu, {owner.data(), {50, 50}, TPM_LEFTALIGN}), 0u);
}

TEST_F(DialogPromptsTest, OffTheApplicationsThreadEveryPromptIsDismissedUnseen) {
    CMenu menu;
    menu.AppendMenu(MF_STRING, 1, u"Copy");
    // The captures by reference hold because join keeps the test's frame alive. While it waits,
    // the application's thread runs no event loop, so a prompt handed over to that thread would
    // never be answered.
    std::thread([&] {
        EXPECT_EQ(prompts_.TrackPopupMenu(menu, {}), 0u);
        EXPECT_EQ(prompts_.ChooseFile({}), std::nullopt);
        EXPECT_EQ(prompts_.ChooseFolder({}), std::nullopt);
        EXPECT_EQ(prompts_.ChooseColor({}), std::nullopt);
        EXPECT_EQ(prompts_.AskText({}), std::nullopt);
    }).join();
}

}  // namespace
