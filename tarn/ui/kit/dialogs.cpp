/*
 * Holds two small dialogs, one asking for a whole number and one for a preset name. Both do their
 * work in accept: bad input keeps the dialog open with the focus back in the field, and good input
 * is copied to members before the dialog closes. A cancelled dialog leaves those members as they
 * were.
 */
#include "tarn/ui/kit/dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/eventlog/message_box.h"
#include "platform/registry/registry.h"
#include "platform/ui/gdi.h"
#include "tarn/ui/kit/model/prompt_rules.h"

namespace tarn::ui {

using platform::ui::ToQString;

namespace {

// The dialog owns the buttons. Since accept is virtual, OK runs the dialog's own override and its
// checks.
QDialogButtonBox* OkCancel(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

}  // namespace

CGetNumberDlg::CGetNumberDlg(std::u16string_view title, std::u16string_view prompt, int number,
                             QWidget* parent)
    : QDialog(parent),
      prompt_(new QLabel(ToQString(prompt), this)),
      edit_(new QLineEdit(QString::number(number), this)),
      number_(number) {
    setWindowTitle(ToQString(title));
    prompt_->setObjectName(QString::number(kPromptId));
    edit_->setObjectName(QString::number(kNumberId));
    // Keeps letters out while typing but lets unfinished input such as an empty field or a lone
    // minus stand, so accept checks again.
    edit_->setValidator(new QIntValidator(edit_));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt_);
    layout->addWidget(edit_);
    layout->addWidget(OkCancel(this));
}

void CGetNumberDlg::accept() {
    bool whole = false;
    // The conversion also fails for numbers beyond int, such as 2147483648.
    const int value = edit_->text().toInt(&whole);
    if (!whole) {
        edit_->setFocus();
        return;
    }
    number_ = value;
    QDialog::accept();
}

bool CanStorePresetsForAllUsers() {
    // Both tests must pass; any error from opening the key for writing counts as no.
    if (!platform::HiveWritable(platform::RegistryRoot::LocalMachine)) return false;
    auto key = platform::RegistryKey::LocalMachine().Open(kPresetsKey, platform::KEY_WRITE);
    return key.error == ERROR_SUCCESS;
}

CPresetNameDlg::CPresetNameDlg(QWidget* parent)
    : QDialog(parent),
      nameEdit_(new QLineEdit(this)),
      allUsers_(new QCheckBox(QStringLiteral("Store for all users"), this)) {
    setWindowTitle(ToQString(kPresetDialogTitle));
    nameEdit_->setObjectName(QString::number(kNameId));
    allUsers_->setObjectName(QString::number(kAllUsersId));
    allUsers_->setEnabled(CanStorePresetsForAllUsers());
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Preset name:"), this));
    layout->addWidget(nameEdit_);
    layout->addWidget(allUsers_);
    layout->addWidget(OkCancel(this));
}

void CPresetNameDlg::accept() {
    const std::u16string name = nameEdit_->text().toStdU16String();
    // An empty result means the name is acceptable; otherwise the result is the message to show.
    const std::u16string problem = PresetNameProblem(name);
    if (!problem.empty()) {
        platform::ShowMessageBox(this, problem, kPresetDialogTitle,
                                 platform::MB_OK | platform::MB_ICONERROR);
        nameEdit_->setFocus();
        return;
    }
    name_ = name;
    // A disabled box counts as unchecked, so the choice needs the access found when the dialog was
    // built.
    forAllUsers_ = allUsers_->isEnabled() && allUsers_->isChecked();
    QDialog::accept();
}

}  // namespace tarn::ui
