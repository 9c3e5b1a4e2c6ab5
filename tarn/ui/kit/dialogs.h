#pragma once
// The kit's two small dialogs: one asks for a whole number, the other for a preset's name and
// whether to store it for all users.

#include <QDialog>

#include <string>
#include <string_view>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace tarn::ui {

class CGetNumberDlg : public QDialog {
public:
    // Control ids of the original template, kept as the widgets' object names.
    static constexpr int kNumberId = 1000;
    static constexpr int kPromptId = 1001;

    CGetNumberDlg(std::u16string_view title, std::u16string_view prompt, int number,
                  QWidget* parent = nullptr);
    // The number after OK; the one given before.
    int Number() const { return number_; }

    void accept() override;

private:
    QLabel* prompt_;
    QLineEdit* edit_;
    int number_;
};

class CPresetNameDlg : public QDialog {
public:
    static constexpr int kAllUsersId = 1006;
    static constexpr int kNameId = 1007;

    explicit CPresetNameDlg(QWidget* parent = nullptr);
    // After OK.
    const std::u16string& Name() const { return name_; }
    bool ForAllUsers() const { return forAllUsers_; }

    // Refuses an empty name and one with a character a file name cannot hold, with a message.
    void accept() override;

private:
    QLineEdit* nameEdit_;
    QCheckBox* allUsers_;
    std::u16string name_;
    bool forAllUsers_ = false;
};

// The machine-wide presets key, which registering the module makes.
inline constexpr std::u16string_view kPresetsKey = u"Software\\Corvane\\TarnUI\\Presets";
// Whether this process may store presets for all users: the key opens for writing under
// HKEY_LOCAL_MACHINE and that hive may be written.
bool CanStorePresetsForAllUsers();

}  // namespace tarn::ui
