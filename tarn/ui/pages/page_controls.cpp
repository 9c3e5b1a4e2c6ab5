/*
 * Turns a page's dialog template into Qt widgets and keeps them and the page's control state in
 * step. Build makes and places a widget per item, Connect wires its user signals, and Sync copies
 * the held state onto the widget. A user's action runs signal, User* call on the controls, Report,
 * then the model's OnCommand; a page's change runs OnControlChanged, then Sync, and stops there.
 * Both paths go through bound_, keyed by control id, and through Controls(), which turns null once
 * the model has gone and so silences the handlers.
 */
#include "tarn/ui/pages/page_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QThread>

#include <algorithm>
#include <utility>

#include "platform/ui/gdi.h"

namespace tarn::ui::pages {
namespace {

using platform::ui::BST_CHECKED;
using platform::ui::BST_UNCHECKED;
using platform::ui::CComboModel;
using platform::ui::CControlState;
using platform::ui::ControlKind;
using platform::ui::DialogItem;
using platform::ui::ToQString;

// The map is made on the first call, so a maker can be registered from another unit's static
// initialisation. It has no lock of its own.
std::map<UINT, CustomControlMaker>& CustomMakers() {
    static std::map<UINT, CustomControlMaker> makers;
    return makers;
}

// Gives the horizontal part only; callers add the vertical flag. Right wins when both style bits
// are set, and left is the answer when neither is.
Qt::Alignment TextAlignment(UINT style) {
    if ((style & platform::ui::kItemAlignRight) != 0) return Qt::AlignRight;
    if ((style & platform::ui::kItemAlignCenter) != 0) return Qt::AlignHCenter;
    return Qt::AlignLeft;
}

// A group box as the pages' dialogs were laid out for: its etched frame runs through the middle
// of its title, so the controls placed under the title are inside the frame.
class CGroupFrame final : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

protected:
    // Draws the frame twice, dark and then light one pixel down and right, for the etched look.
    // For a 100 by 50 box and a font 14 high, top is 7 and the frame is 98 by 41. A one-pixel pen
    // draws its far edges at x 98 and y 48, so the shifted copy ends at 99 and 49, the last pixels
    // inside the widget.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QFontMetrics metrics(font());
        const int top = metrics.height() / 2;
        const QRect frame(0, top, width() - 2, height() - top - 2);
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawRect(frame);
        painter.setPen(palette().color(QPalette::Light));
        painter.drawRect(frame.translated(1, 1));
        if (title().isEmpty()) return;
        const int textWidth = metrics.horizontalAdvance(title());
        // Filled with the window colour, the band cuts a gap in the frame line where the title
        // goes, so it must be painted after both frames. Its width is capped at width() - 8, which
        // with the start at 6 ends it 2 pixels short of the right edge when the title is too long.
        const QRect band(6, 0, std::min(textWidth + 4, width() - 8), metrics.height());
        painter.fillRect(band, palette().color(QPalette::Window));
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                       QPalette::WindowText));
        painter.drawText(band.adjusted(2, 0, 0, 0),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title());
    }
};

// A read-only edit shows the dialog's face behind its text, as the system draws one.
void ShowReadOnly(QLineEdit& edit, bool readOnly) {
    edit.setReadOnly(readOnly);
    // The colours come from the parent because the edit's own Base brush is the one overwritten
    // here. Reading it back from the edit would leave a once read-only field grey after it became
    // writable again.
    const QPalette face =
        edit.parentWidget() != nullptr ? edit.parentWidget()->palette() : QPalette();
    QPalette palette = edit.palette();
    palette.setBrush(QPalette::Base, readOnly ? face.window() : face.base());
    edit.setPalette(palette);
}

// The list is rebuilt only when its length or a text differs, because clear() drops the current
// entry. The selection is compared afterwards in either case, so a rebuilt box gets its choice
// back.
void ShowCombo(QComboBox& box, const CComboModel& combo) {
    bool same = box.count() == combo.GetCount();
    for (int i = 0; same && i < combo.GetCount(); ++i)
        same = box.itemText(i) == ToQString(combo.GetText(i));
    if (!same) {
        box.clear();
        for (int i = 0; i < combo.GetCount(); ++i) box.addItem(ToQString(combo.GetText(i)));
    }
    if (box.currentIndex() != combo.GetCurSel()) box.setCurrentIndex(combo.GetCurSel());
}

// Keeps where the user types when the page rewrites the text under the cursor.
void ShowEditText(QLineEdit& edit, const QString& text) {
    // After a keystroke Report syncs the same edit with the text it already shows; setting it
    // again would lose the selection and the undo history.
    if (edit.text() == text) return;
    const int cursor = edit.cursorPosition();
    edit.setText(text);
    // The cursor is cut to the new length: at position 5, a new text of 3 characters leaves it at
    // 3.
    edit.setCursorPosition(std::min(cursor, static_cast<int>(text.size())));
}

}  // namespace

void SetCustomControlMaker(UINT dialogTemplate, CustomControlMaker maker) {
    if (maker)
        CustomMakers()[dialogTemplate] = std::move(maker);
    else
        CustomMakers().erase(dialogTemplate);
}

// The order matters: the template gives only the initial look, so SyncAll then puts on whatever
// the controls hold by now, and observing starts last, when the widgets exist. Without controls or
// a template the binding stays empty and Widget() answers null.
CPageControls::CPageControls(IPageViewModel* model, QWidget* parent)
    : model_(model), parent_(parent) {
    platform::ui::CDialogControls* controls = Controls();
    if (controls == nullptr || controls->Template() == nullptr) return;
    Build(*controls->Template());
    SyncAll();
    controls->SetObserver(this);
}

// The model is let go first, so a signal sent while a widget is being deleted finds Controls()
// null and goes no further. Widgets that Qt already deleted with their parent are null in made_,
// and deleting null does nothing.
CPageControls::~CPageControls() {
    OnModelGone();
    // The widgets go while the binding that their signals reach still exists.
    for (QPointer<QWidget>& widget : made_) delete widget.data();
}

// May be called more than once: the owner can call it early and the destructor calls it again,
// which then returns at the null model.
void CPageControls::OnModelGone() {
    if (model_ == nullptr) return;
    if (platform::ui::CDialogControls* controls = model_->Controls())
        controls->SetObserver(nullptr);
    model_ = nullptr;
}

// Asked afresh at each use and not cached, so that handlers and queued calls notice when the model
// has gone.
platform::ui::CDialogControls* CPageControls::Controls() const {
    return model_ != nullptr ? model_->Controls() : nullptr;
}

// The QPointer also makes this null when the widget has been deleted from outside, even though its
// entry is still in bound_.
QWidget* CPageControls::Widget(int id) const {
    const auto it = bound_.find(id);
    return it != bound_.end() ? it->second.widget.data() : nullptr;
}

// Widgets are made in template order, which Qt also takes as the default tab order. Items for
// which Make gives null are skipped. made_ takes each widget, with or without an id, so the
// destructor can delete it; bound_ takes only those that can change later.
void CPageControls::Build(const platform::ui::DialogTemplate& dialogTemplate) {
    for (const DialogItem& item : dialogTemplate.items) {
        QWidget* widget = Make(item, dialogTemplate.id);
        if (widget == nullptr) continue;
        made_.emplace_back(widget);
        // The item's edges become a position and a size: left 10 and right 60 give x 10 and width
        // 50.
        const QRect place(item.rect.left, item.rect.top, item.rect.right - item.rect.left,
                          item.rect.bottom - item.rect.top);
        widget->setGeometry(place);
        // A combo box's place holds its dropped list too; the box itself keeps its own height.
        if (item.kind == ControlKind::ComboBox)
            widget->resize(place.width(), std::min(place.height(), widget->sizeHint().height()));
        // An item without an id never changes, so its template state is all it will have.
        if (item.id < 0) {
            widget->setVisible((item.style & platform::ui::kItemHidden) == 0);
            widget->setEnabled((item.style & platform::ui::kItemDisabled) == 0);
            continue;
        }
        // The id in decimal is the object name, so control 1001 can be found among the parent's
        // children as "1001".
        widget->setObjectName(QString::number(item.id));
        // A repeated id overwrites the earlier entry, so Sync reaches only the last widget made
        // for it.
        Bound& bound = bound_[item.id];
        bound = Bound{item.kind, widget};
        Connect(item.id, bound);
    }
}

// Makes the widget for one item as a child of parent_, with the text and fixed traits of the
// template. State that can change, such as checked, read-only or a combo's entries, is left to
// Sync. Null means that the item gets no widget: a Custom item without a maker, or one whose maker
// declined.
QWidget* CPageControls::Make(const DialogItem& item, UINT templateId) {
    QWidget* parent = parent_.data();
    const QString text = ToQString(item.text != nullptr ? item.text : u"");
    switch (item.kind) {
        case ControlKind::Label: {
            auto* label = new QLabel(text, parent);
            // By default QLabel guesses the format, and a text that looks like markup would be
            // shown as rich text.
            label->setTextFormat(Qt::PlainText);
            // A label one line high stands beside a control and is centred on it; a taller one
            // holds a paragraph.
            const bool oneLine =
                item.rect.bottom - item.rect.top < 2 * label->fontMetrics().height();
            // With a font 13 high the limit is 26: a label 20 high is one line, centred and
            // unwrapped, while one 26 high is a paragraph, set at the top and wrapped.
            label->setAlignment(TextAlignment(item.style) |
                                (oneLine ? Qt::AlignVCenter : Qt::AlignTop));
            label->setWordWrap(!oneLine);
            return label;
        }
        case ControlKind::GroupBox:
            return new CGroupFrame(text, parent);
        case ControlKind::PushButton: {
            auto* button = new QPushButton(text, parent);
            button->setDefault((item.style & platform::ui::kItemDefault) != 0);
            return button;
        }
        case ControlKind::CheckBox: {
            // A push-like check box becomes a checkable push button. Connect and Sync therefore
            // treat this kind as QAbstractButton, the base that both widgets share.
            if ((item.style & platform::ui::kItemPushLike) == 0) return new QCheckBox(text, parent);
            auto* button = new QPushButton(text, parent);
            button->setCheckable(true);
            return button;
        }
        case ControlKind::RadioButton: {
            // The controls decide which buttons of a group go off.
            auto* radio = new QRadioButton(text, parent);
            // Qt makes radio buttons with the same parent exclude each other. Here they are all
            // children of the page's widget, with group boxes as siblings and not parents, so
            // separate groups would act as one.
            radio->setAutoExclusive(false);
            return radio;
        }
        case ControlKind::Edit: {
            if ((item.style & platform::ui::kItemMultiLine) != 0) {
                auto* lines = new QPlainTextEdit(text, parent);
                lines->setLineWrapMode(QPlainTextEdit::NoWrap);
                return lines;
            }
            auto* edit = new QLineEdit(text, parent);
            edit->setAlignment(TextAlignment(item.style) | Qt::AlignVCenter);
            // The validator holds back what the user types, not what setText puts in, so the page
            // can still show other text. The pattern also matches an empty field. The edit owns
            // the validator.
            if ((item.style & platform::ui::kItemNumber) != 0)
                edit->setValidator(
                    new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
            return edit;
        }
        case ControlKind::ComboBox:
            return new QComboBox(parent);
        case ControlKind::Custom: {
            const auto it = CustomMakers().find(templateId);
            return it != CustomMakers().end() ? it->second(item, parent) : nullptr;
        }
    }
    return nullptr;
}

// Uses signals that the setters in Sync don't send: clicked, textEdited and activated. The widget
// is the context object, so a connection ends with it. The handlers hold a bare this, which is why
// the destructor deletes the widgets while the binding is still whole.
void CPageControls::Connect(int id, const Bound& bound) {
    QWidget* widget = bound.widget.data();
    switch (bound.kind) {
        case ControlKind::PushButton:
            QObject::connect(static_cast<QPushButton*>(widget), &QPushButton::clicked, widget,
                             [this, id] { Report(id, platform::ui::BN_CLICKED); });
            break;
        case ControlKind::CheckBox:
            // The signal arrives after Qt has toggled the button, so checked is the new state and
            // is written as it stands.
            QObject::connect(static_cast<QAbstractButton*>(widget), &QAbstractButton::clicked, widget,
                             [this, id](bool checked) {
                                 if (auto* controls = Controls())
                                     controls->UserCheck(id, checked ? BST_CHECKED : BST_UNCHECKED);
                                 Report(id, platform::ui::BN_CLICKED);
                             });
            break;
        case ControlKind::RadioButton:
            // A click on a checked radio button leaves it checked and still reports.
            QObject::connect(static_cast<QRadioButton*>(widget), &QRadioButton::clicked, widget,
                             [this, id] {
                                 if (auto* controls = Controls())
                                     controls->UserCheck(id, BST_CHECKED);
                                 Report(id, platform::ui::BN_CLICKED);
                             });
            break;
        case ControlKind::Edit:
            // A text of many lines is only shown.
            if (qobject_cast<QLineEdit*>(widget) == nullptr) break;
            // textEdited comes from the user only, never from a text the page set.
            QObject::connect(static_cast<QLineEdit*>(widget), &QLineEdit::textEdited, widget,
                             [this, id](const QString& text) {
                                 if (auto* controls = Controls())
                                     controls->UserText(id, text.toStdU16String());
                                 Report(id, platform::ui::EN_CHANGE);
                             });
            break;
        case ControlKind::ComboBox:
            QObject::connect(static_cast<QComboBox*>(widget), &QComboBox::activated, widget,
                             [this, id](int index) {
                                 platform::ui::CDialogControls* controls = Controls();
                                 // Qt sends activated even when the user picks the current entry
                                 // again. With entry 2 chosen, picking 2 returns below without a
                                 // command, and picking 3 is stored and then reported.
                                 CComboModel* combo =
                                     controls != nullptr ? controls->Combo(id) : nullptr;
                                 // Picking the entry already chosen changes nothing.
                                 if (combo == nullptr || combo->GetCurSel() == index) return;
                                 controls->UserSelect(id, index);
                                 Report(id, platform::ui::CBN_SELCHANGE);
                             });
            break;
        case ControlKind::Label:
        case ControlKind::GroupBox:
        case ControlKind::Custom:
            break;
    }
}

// May be called on any thread. On the widgets' own thread the change shows before this returns;
// otherwise it is queued. A queued Sync reads the state when it runs, so after several quick
// changes it shows the latest one.
void CPageControls::OnControlChanged(int id) {
    if (parent_.isNull()) return;
    if (QThread::currentThread() == parent_->thread()) {
        Sync(id);
        return;
    }
    // A page changed off the view's thread: the widgets follow on theirs.
    QMetaObject::invokeMethod(
        &context_, [this, id] { Sync(id); }, Qt::QueuedConnection);
}

// Copies the whole state of one control, whichever part of it changed. Ids without a widget or
// without a state are ignored, so the controls may announce items that were never bound.
void CPageControls::Sync(int id) {
    platform::ui::CDialogControls* controls = Controls();
    const auto it = bound_.find(id);
    if (controls == nullptr || it == bound_.end() || it->second.widget.isNull()) return;
    const CControlState* state = controls->State(id);
    if (state == nullptr) return;
    QWidget* widget = it->second.widget.data();
    // The setters below would otherwise send signals such as toggled or currentIndexChanged to
    // anyone listening to the widget.
    const QSignalBlocker quiet(widget);
    widget->setEnabled(state->enabled);
    widget->setHidden(!state->visible);
    const QString text = ToQString(state->text);
    switch (it->second.kind) {
        case ControlKind::Label:
            static_cast<QLabel*>(widget)->setText(text);
            break;
        case ControlKind::GroupBox:
            static_cast<QGroupBox*>(widget)->setTitle(text);
            break;
        case ControlKind::PushButton:
            static_cast<QPushButton*>(widget)->setText(text);
            break;
        case ControlKind::CheckBox:
        case ControlKind::RadioButton: {
            auto* button = static_cast<QAbstractButton*>(widget);
            button->setText(text);
            // Any value other than BST_CHECKED is shown as unchecked.
            button->setChecked(state->checked == BST_CHECKED);
            break;
        }
        case ControlKind::Edit: {
            if (auto* lines = qobject_cast<QPlainTextEdit*>(widget)) {
                // Compared first because setPlainText resets the cursor, the selection and the
                // undo history even for an equal text.
                if (lines->toPlainText() != text) lines->setPlainText(text);
                lines->setReadOnly(state->readOnly);
                // The newest line is the last.
                lines->verticalScrollBar()->setValue(lines->verticalScrollBar()->maximum());
                break;
            }
            auto* edit = static_cast<QLineEdit*>(widget);
            ShowEditText(*edit, text);
            ShowReadOnly(*edit, state->readOnly);
            break;
        }
        case ControlKind::ComboBox:
            if (const CComboModel* combo = controls->Combo(id))
                ShowCombo(*static_cast<QComboBox*>(widget), *combo);
            break;
        case ControlKind::Custom:
            // It draws from the page's state.
            widget->update();
            break;
    }
}

void CPageControls::SyncAll() {
    for (const auto& [id, bound] : bound_) Sync(id);
}

// Radio buttons are refreshed whichever control changed, and so is the control itself, so the
// widgets match the controls before the page's handler runs. With radio buttons 10 and 11 and edit
// 20, typing in 20 syncs 10, 11 and 20 and then sends one EN_CHANGE for 20.
void CPageControls::Report(int id, UINT notification) {
    if (Controls() == nullptr) return;
    // A radio button the user checked unchecked others the controls tell nobody of.
    for (const auto& [other, bound] : bound_)
        if (bound.kind == ControlKind::RadioButton || other == id) Sync(other);
    // Last: the page may delete its view from its handler.
    model_->OnCommand(id, notification);
}

}  // namespace tarn::ui::pages
