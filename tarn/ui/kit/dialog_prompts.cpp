/*
 * Answers the program's prompt requests with Qt menus and dialogs. Each request first checks that
 * it can prompt on this thread, then builds its widget in a RunningPrompt, runs it and converts
 * the answer; 0 or an empty optional means that nothing was chosen. The owner may be deleted
 * during the run and take the widget along, so the widget may be used again after the run only
 * once it is known to be there.
 */
#include "tarn/ui/kit/dialog_prompts.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QWidgetAction>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "platform/ui/gdi.h"
#include "platform/ui/window.h"

namespace tarn::ui {
namespace {

using platform::ui::ToQString;

// Prompts need the host's application object and its thread.
bool CanPromptHere() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app != nullptr && QThread::currentThread() == app->thread();
}

// Falls back on the active window when the handle gives no widget; that can be null too, and the
// dialog then has no parent.
QWidget* Owner(const void* owner) {
    QWidget* widget = platform::ui::WidgetFromHandle(const_cast<void*>(owner));
    return widget != nullptr ? widget : QApplication::activeWindow();
}

// A colour item: a 60 x 15 sample of its colour that chooses the item when clicked.
class SwatchItem final : public QWidget {
public:
    // Keeps references to the action and the menu. The action owns this widget and the menu owns
    // the action, so both outlive it.
    SwatchItem(COLORREF color, QAction& action, QMenu& menu)
        : color_(platform::ui::ToQColor(color)), action_(action), menu_(menu) {
        setObjectName(QStringLiteral("swatch"));
        // With the margin of 3 on every side the widget is 66 x 21, and the highlight shows as a
        // border around the sample.
        setFixedSize(60 + 2 * kMargin, 15 + 2 * kMargin);
        // Makes Qt repaint when the pointer enters or leaves, which the underMouse test in
        // paintEvent relies on.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (underMouse()) painter.fillRect(rect(), palette().highlight());
        painter.fillRect(kMargin, kMargin, 60, 15, color_);
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        // The trigger reaches the popup's triggered signal, where TrackPopupMenu records the id.
        // Closing the menu alone would count as no choice.
        action_.trigger();
        menu_.close();
    }

private:
    static constexpr int kMargin = 3;
    QColor color_;
    QAction& action_;
    QMenu& menu_;
};

// Fills the menu in order, calling itself for submenus. The flags are tested as separator,
// submenu, colour, then text, and the first match wins: an item with both MF_SEPARATOR and
// MF_POPUP becomes a separator and its submenu is dropped.
void AddItems(QMenu& menu, const std::vector<platform::ui::CMenu::Item>& items) {
    using namespace platform::ui;
    for (const CMenu::Item& item : items) {
        if ((item.flags & MF_SEPARATOR) != 0) {
            menu.addSeparator();
            continue;
        }
        const bool enabled = (item.flags & (MF_GRAYED | MF_DISABLED)) == 0;
        if ((item.flags & MF_POPUP) != 0) {
            QMenu* submenu = menu.addMenu(ToQString(item.text));
            submenu->setEnabled(enabled);
            AddItems(*submenu, item.submenu);
            continue;
        }
        if ((item.flags & MF_BITMAP) != 0) {
            auto* swatch = new QWidgetAction(&menu);
            // The id travels as the action's data, from which TrackPopupMenu reads the answer.
            swatch->setData(item.id);
            // The action takes ownership of its default widget, so the sample is deleted with it.
            swatch->setDefaultWidget(new SwatchItem(item.swatch, *swatch, menu));
            menu.addAction(swatch);
            continue;
        }
        QAction* action = menu.addAction(ToQString(item.text));
        action->setData(item.id);
        action->setEnabled(enabled);
        if ((item.flags & MF_CHECKED) != 0) {
            // Qt shows a check mark just for checkable actions, and unticked items stay plain.
            action->setCheckable(true);
            action->setChecked(true);
        }
    }
}

}  // namespace

QPoint PopupMenuPosition(POINT point, QSize size, UINT flags) {
    int x = point.x;
    // Right alignment wins when both flags are set. For x = 500 and a width of 121, right
    // alignment gives 379 and centring gives 500 - 60 = 440; with neither flag x stays 500.
    if ((flags & platform::ui::TPM_RIGHTALIGN) != 0)
        x -= size.width();
    else if ((flags & platform::ui::TPM_CENTERALIGN) != 0)
        x -= size.width() / 2;
    return QPoint(x, point.y);
}

QStringList NameFilters(std::u16string_view filter) {
    // "Text files|*.txt;*.log||" splits into four parts, the last two empty. Dropping those leaves
    // one pair, which becomes "Text files (*.txt *.log)".
    QStringList parts = ToQString(filter).split(QLatin1Char('|'));
    while (!parts.isEmpty() && parts.back().isEmpty()) parts.removeLast();
    QStringList filters;
    // Steps by pairs and stops before a description left alone: "A|*.a|B" gives just "A (*.a)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString patterns =
            parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts).join(QLatin1Char(' '));
        // The patterns shown are the description's; Qt reads the last parenthesis.
        filters.push_back(parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')'));
    }
    return filters;
}

CTextPromptDlg::CTextPromptDlg(const platform::ui::TextRequest& request, QWidget* parent)
    : QDialog(parent),
      edit_(new QLineEdit(ToQString(request.text), this)),
      ok_(new QPushButton(ToQString(request.okText), this)),
      allowEmpty_(request.allowEmpty) {
    setWindowTitle(ToQString(request.caption));
    auto* label = new QLabel(ToQString(request.label), this);
    label->setObjectName(QStringLiteral("label"));
    label->setBuddy(edit_);
    edit_->setObjectName(QStringLiteral("text"));
    edit_->selectAll();
    ok_->setObjectName(QStringLiteral("ok"));
    ok_->setDefault(true);
    auto* cancel = new QPushButton(ToQString(request.cancelText), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    // Without this, Cancel would become the default button while it has the focus, and Enter would
    // dismiss the dialog.
    cancel->setAutoDefault(false);
    QObject::connect(ok_, &QPushButton::clicked, this, &CTextPromptDlg::accept);
    QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    QObject::connect(edit_, &QLineEdit::textChanged, this, [this] { Update(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(edit_);
    layout->addLayout(buttons);
    setMinimumWidth(280);
    // The initial text was set before the signal was connected, so the state of OK has to be
    // worked out once by hand.
    Update();
}

std::u16string CTextPromptDlg::Text() const {
    return edit_->text().toStdU16String();
}

void CTextPromptDlg::accept() {
    // Needed besides the disabled button, since accept can also be called directly.
    if (!allowEmpty_ && edit_->text().isEmpty()) return;
    QDialog::accept();
}

void CTextPromptDlg::Update() {
    ok_->setEnabled(allowEmpty_ || !edit_->text().isEmpty());
}

UINT CDialogPrompts::TrackPopupMenu(const platform::ui::CMenu& menu,
                                    const platform::ui::MenuRequest& request) {
    // An empty menu counts as dismissed and is not shown.
    if (!CanPromptHere() || menu.GetMenuItemCount() == 0) return 0;
    RunningPrompt<QMenu> popup(platform::ui::WidgetFromHandle(const_cast<void*>(request.owner)));
    AddItems(*popup.get(), menu.Items());
    // The size hint depends on the items, so the position is worked out after they are added.
    const QPoint at = PopupMenuPosition(request.screenPoint, popup->sizeHint(), request.flags);
    // A colour item's sample triggers its action itself, which exec does not answer.
    UINT triggered = 0;
    QObject::connect(popup.get(), &QMenu::triggered,
                     [&triggered](QAction* action) { triggered = action->data().toUInt(); });
    const QAction* chosen = popup->exec(at);
    // The action went with the menu when its owner took the menu along.
    if (popup.get() == nullptr) return 0;
    // An ordinary item comes back from exec, a colour item through the signal, and neither leaves
    // 0. An item whose id is 0 therefore looks like no choice.
    return chosen != nullptr ? chosen->data().toUInt() : triggered;
}

std::optional<std::u16string> CDialogPrompts::ChooseFile(const platform::ui::FileRequest& request) {
    if (!CanPromptHere()) return {};
    RunningPrompt<QFileDialog> dialog(Owner(request.owner), ToQString(request.title));
    // The filters already carry their patterns in parentheses for Qt's matching; the second option
    // keeps them out of the list the user sees.
    dialog->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    dialog->setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving may name a file that does not exist yet, while opening requires an existing one.
    dialog->setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    const QStringList filters = NameFilters(request.filter);
    if (!filters.isEmpty()) dialog->setNameFilters(filters);
    if (!request.defaultExtension.empty())
        dialog->setDefaultSuffix(ToQString(request.defaultExtension));
    if (!request.initialPath.empty()) {
        const QFileInfo initial(ToQString(request.initialPath));
        // An existing folder is opened as it is. Any other path is split: "/data/a.txt" opens
        // "/data" with "a.txt" filled in.
        if (initial.isDir()) {
            dialog->setDirectory(initial.absoluteFilePath());
        } else {
            dialog->setDirectory(initial.absolutePath());
            dialog->selectFile(initial.fileName());
        }
    }
    // Accepted must come first: it runs the dialog, and it is false when the owner took the dialog
    // along, which keeps the second test from using a null pointer.
    if (!dialog.Accepted() || dialog->selectedFiles().isEmpty()) return {};
    return dialog->selectedFiles().constFirst().toStdU16String();
}

std::optional<std::u16string> CDialogPrompts::ChooseFolder(
    const platform::ui::FolderRequest& request) {
    if (!CanPromptHere()) return {};
    RunningPrompt<QFileDialog> dialog(Owner(request.owner), ToQString(request.title));
    dialog->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly);
    dialog->setFileMode(QFileDialog::Directory);
    if (!request.initialFolder.empty()) dialog->setDirectory(ToQString(request.initialFolder));
    if (!dialog.Accepted() || dialog->selectedFiles().isEmpty()) return {};
    return dialog->selectedFiles().constFirst().toStdU16String();
}

std::optional<COLORREF> CDialogPrompts::ChooseColor(const platform::ui::ColorRequest& request) {
    if (!CanPromptHere()) return {};
    RunningPrompt<QColorDialog> dialog(platform::ui::ToQColor(request.initial),
                                       Owner(request.owner));
    dialog->setOption(QColorDialog::DontUseNativeDialog);
    // The custom colours are the application's; ours are put in and read back around the run.
    if (request.customColors != nullptr)
        for (int i = 0; i < 16 && i < QColorDialog::customCount(); ++i)
            QColorDialog::setCustomColor(i, platform::ui::ToQColor(request.customColors[i]));
    // The result is kept aside so that the custom colours are read back after a cancel as well.
    // That loop uses static functions of QColorDialog and works even if the dialog is gone; the
    // caller's array must have room for 16 colours.
    const bool accepted = dialog.Accepted();
    if (request.customColors != nullptr)
        for (int i = 0; i < 16 && i < QColorDialog::customCount(); ++i)
            request.customColors[i] = platform::ui::FromQColor(QColorDialog::customColor(i));
    if (!accepted) return {};
    return platform::ui::FromQColor(dialog->selectedColor());
}

std::optional<std::u16string> CDialogPrompts::AskText(const platform::ui::TextRequest& request) {
    if (!CanPromptHere()) return {};
    RunningPrompt<CTextPromptDlg> dialog(request, Owner(request.owner));
    // The text is read just after an accepted run, when the dialog is known to exist still.
    if (!dialog.Accepted()) return {};
    return dialog->Text();
}

}  // namespace tarn::ui
