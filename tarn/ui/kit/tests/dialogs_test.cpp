/*
 * Checks the preset name dialog and the number dialog by filling in their fields and calling
 * accept directly, with no event loop. For the name dialog, the fixture sends message boxes to a
 * sink that records them and answers OK, and creates the presets key in the machine's hive. The
 * outcome is read from the dialog's visibility, result and accessors and from the recorded boxes.
 * The sink and the hive's write rights outlast a test, so TearDown puts both back.
 */
#include "tarn/ui/kit/dialogs.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

#include <string>
#include <vector>

#include "platform/eventlog/message_box.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "platform/ui/test_application.h"

namespace {

using namespace tarn::ui;

class PresetNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ui::TestApplication();
        // The old sink is kept for TearDown: the new one holds this, and would point at a dead
        // fixture if it stayed installed.
        previous_ = platform::SetMessageBoxSink(
            [this](const platform::MessageBoxRequest& request) {
                boxes_.push_back(request);
                return platform::IDOK;
            },
            false);
        ASSERT_EQ(platform::RegistryKey::LocalMachine().Create(kPresetsKey).error, ERROR_SUCCESS);
    }
    void TearDown() override {
        platform::SetMessageBoxSink(previous_);
        platform::registry_testing::DenyHiveWrites(platform::RegistryRoot::LocalMachine, false);
    }
    // The dialog's controls carry their numeric id, in decimal, as object name.
    static QLineEdit* NameEdit(QDialog& dialog) {
        return dialog.findChild<QLineEdit*>(QString::number(CPresetNameDlg::kNameId));
    }
    static QCheckBox* AllUsers(QDialog& dialog) {
        return dialog.findChild<QCheckBox*>(QString::number(CPresetNameDlg::kAllUsersId));
    }

    platform::testing::TempRegistry registry_;  // the presets key below is its own
    platform::MessageBoxSink previous_;
    std::vector<platform::MessageBoxRequest> boxes_;
};

TEST_F(PresetNameTest, ForbiddenCharactersAreNamedAndTheDialogStaysOpen) {
    // Nine characters, each tried in a fresh dialog: for ? the name is Live?Mix and the box must
    // name '?'.
    for (const char16_t c : std::u16string_view(u"\"*/:<>?\\|")) {
        boxes_.clear();
        CPresetNameDlg dialog;
        dialog.show();
        NameEdit(dialog)->setText(QString::fromUtf16(u"Live") + QChar(c) + "Mix");
        dialog.accept();
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].text,
                  std::u16string(u"Symbol '") + c + u"' not allowed in preset names !");
        EXPECT_EQ(boxes_[0].caption, u"Save preset");
        EXPECT_EQ(boxes_[0].style & platform::MB_ICONMASK, platform::MB_ICONERROR);
        EXPECT_TRUE(dialog.isVisible());
        // Rejected is a QDialog's initial result, so this says that accept has not taken effect;
        // the visibility check shows it was not closed either.
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
}

TEST_F(PresetNameTest, EmptyNameIsRefused) {
    CPresetNameDlg dialog;
    dialog.show();
    dialog.accept();
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.Name().empty());
}

TEST_F(PresetNameTest, AcceptedNameAndAllUsersByHiveRights) {
    {
        CPresetNameDlg dialog;
        ASSERT_TRUE(AllUsers(dialog)->isEnabled());
        AllUsers(dialog)->setChecked(true);
        NameEdit(dialog)->setText("Studio A 96k");
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.Name(), u"Studio A 96k");
        EXPECT_TRUE(dialog.ForAllUsers());
        EXPECT_TRUE(boxes_.empty());
    }
    platform::registry_testing::DenyHiveWrites(platform::RegistryRoot::LocalMachine, true);
    CPresetNameDlg dialog;
    EXPECT_FALSE(AllUsers(dialog)->isEnabled()) << "the machine's hive may not be written";
    NameEdit(dialog)->setText("Mine");
    dialog.accept();
    EXPECT_FALSE(dialog.ForAllUsers());
    EXPECT_EQ(dialog.Name(), u"Mine");
}

TEST_F(PresetNameTest, AllUsersNeedsThePresetsKey) {
    // The hive stays writable here, so it is the missing key alone that disables the box.
    ASSERT_EQ(platform::RegistryKey::LocalMachine().DeleteTree(u"Software\\Corvane\\TarnUI"),
              ERROR_SUCCESS);
    CPresetNameDlg dialog;
    EXPECT_FALSE(AllUsers(dialog)->isEnabled());
}

TEST(GetNumberDialogTest, TitlePromptAndNumber) {
    platform::ui::TestApplication();
    CGetNumberDlg dialog(u"Channels", u"Number of channels:", 8);
    EXPECT_EQ(dialog.windowTitle(), "Channels");
    auto* edit = dialog.findChild<QLineEdit*>(QString::number(CGetNumberDlg::kNumberId));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), "8");
    edit->setText("");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Rejected) << "no number, no OK";
    // A dialog that refused once can still be accepted, and a minus sign is part of a valid
    // number.
    edit->setText("-12");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Number(), -12);
}

}  // namespace
