/*
 * Turns Qt paint, mouse, key and focus events into calls on an editing list, and lays a Qt input
 * widget over the cell being edited. ShowEditor picks the widget from the editor's concrete type
 * and records it in editors_; the widget writes changes into its editor and passes on keys and
 * loss of focus, until HideEditor takes it away. Scrolling runs through the bar's valueChanged,
 * which sets the list's offset, moves open widgets and repaints. A widget is unlinked before it is
 * hidden, and a null editor_ or list_ means the other side is gone.
 */
#include "tarn/ui/pages/edit_list.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <type_traits>

#include "platform/ui/gdi.h"
#include "platform/ui/keys.h"

namespace tarn::ui::pages {

namespace {

using platform::ui::KeyFromQt;
using EditorLink = CEditListWnd::EditorLink;

QString ToQ(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

// The type test comes first because the cast is valid only for key events. Qt reports Shift+Tab as
// Key_Backtab, so both codes count.
bool IsTab(const QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Tab || key == Qt::Key_Backtab;
}

// Backtab already implies Shift, whatever the modifiers say.
bool ShiftHeld(const QKeyEvent* event) {
    return event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier) != 0;
}

// A popup (the editor's drop-down, calendar or context menu) takes the focus without ending
// the edit, also where its list takes the focus after it opened.
bool EndsEdit(const QFocusEvent* event) {
    if (event->reason() == Qt::PopupFocusReason) return false;
    const QWidget* now = QApplication::focusWidget();
    // No focus widget at all means the application itself lost the focus, which does end the edit.
    return now == nullptr || now->window()->windowType() != Qt::Popup;
}

// Editor window for plain text. The editor sees a key before the line edit does, so it can end the
// edit or move on without the key changing the text.
class TextWindow final : public QLineEdit, public EditorLink {
public:
    TextWindow(CItemEdit& editor, QWidget* parent) : QLineEdit(parent), editor_(&editor) {
        setFrame(true);
        setTextMargins(0, 0, 0, 0);
        // A limit of zero or less leaves the line edit's own default maximum in place.
        if (editor.GetLimitText() > 0) setMaxLength(editor.GetLimitText());
        // Filled before textChanged is connected, so the initial text is not written back to the
        // editor.
        setText(ToQ(editor.GetWindowText()));
        // Typed, pasted or undone: the editor holds what the window shows.
        connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
            if (editor_ != nullptr) editor_->SetWindowText(text.toStdU16String());
        });
    }
    void Unlink() override { editor_ = nullptr; }

protected:
    bool event(QEvent* event) override {
        // Tab ends the edit instead of moving the dialog's focus.
        if (IsTab(event)) {
            // Called directly because the base event() would spend a Tab press on moving the
            // focus. The release is swallowed too, so nothing else acts on half of the keystroke.
            if (event->type() == QEvent::KeyPress) keyPressEvent(static_cast<QKeyEvent*>(event));
            return true;
        }
        return QLineEdit::event(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Once unlinked, the window only waits for its deferred deletion, and keys still arriving
        // are dropped.
        if (editor_ == nullptr) return;
        const UINT key = KeyFromQt(event->key(), event->modifiers()).virtualKey;
        // A key outside the table still modifies the text when it types something.
        if ((key != 0 || !event->text().isEmpty()) && editor_->OnKeyDown(key, ShiftHeld(event)))
            return;  // the edit ended: this window is on its way out
        QLineEdit::keyPressEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        // The base class finishes first, since OnKillFocus may end the edit and unlink this
        // window.
        QLineEdit::focusOutEvent(event);
        if (editor_ != nullptr && EndsEdit(event)) editor_->OnKillFocus();
    }

private:
    CItemEdit* editor_;
};

// Both combo editors: Enter, Escape, the closing drop-down and the loss of focus go to the
// editor; the choice and the typed text follow it.
template <class Editor>
class ComboWindow final : public QComboBox, public EditorLink {
public:
    ComboWindow(Editor& editor, QWidget* parent, bool editable)
        : QComboBox(parent), editor_(&editor) {
        setEditable(editable);
        setMaxVisibleItems(15);
        // Adding the first item to an empty box makes it current. The index signal is connected
        // only further down, so this does not overwrite the editor's selection with 0 before
        // GetCurSel is read.
        for (const auto& item : editor.GetItems()) addItem(ToQ(Text(item)));
        setCurrentIndex(editor.GetCurSel());
        if constexpr (std::is_same_v<Editor, CItemEditCombo>) {
            // Has to follow setCurrentIndex, which puts the chosen item's text into an editable
            // box and would replace the editor's own text.
            setEditText(ToQ(editor.GetWindowText()));
            connect(this, &QComboBox::editTextChanged, this, [this](const QString& text) {
                if (editor_ != nullptr) editor_->SetWindowText(text.toStdU16String());
            });
        }
        connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
            if (editor_ != nullptr) editor_->SetCurSel(index);
        });
    }
    void Unlink() override { editor_ = nullptr; }
    // OnCloseUp is queued so that currentIndexChanged can deliver the new choice first. With this
    // box as the context object, Qt drops the call if the box is destroyed meanwhile; if it is
    // merely unlinked, the null test stops it.
    void hidePopup() override {
        QComboBox::hidePopup();
        // The drop-down closes before the entry picked in it becomes the box's own.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (editor_ != nullptr) editor_->OnCloseUp();
            },
            Qt::QueuedConnection);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (editor_ == nullptr) return;
        const UINT key = KeyFromQt(event->key(), event->modifiers()).virtualKey;
        // Unlike in the text window, a key without a virtual key code goes straight to the box and
        // is not offered to the editor.
        if (key != 0 && editor_->OnKeyDown(key)) return;
        QComboBox::keyPressEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        QComboBox::focusOutEvent(event);
        if (editor_ != nullptr && EndsEdit(event)) editor_->OnKillFocus();
    }

private:
    // The two overloads let one constructor read both item forms: bare strings, and strings paired
    // with a value, of which only the string is shown.
    static const std::u16string& Text(const std::u16string& item) { return item; }
    static const std::u16string& Text(const std::pair<std::u16string, DWORD_PTR>& item) {
        return item.first;
    }
    Editor* editor_;
};

// Editor window for dates. Besides keys and focus it reports the calendar opening and closing,
// which it learns by filtering the calendar widget's events.
class DateWindow final : public QDateEdit, public EditorLink {
public:
    DateWindow(CItemDate& editor, QWidget* parent) : QDateEdit(parent), editor_(&editor) {
        setCalendarPopup(true);
        // The C locale keeps the day and month names English whatever the user's locale.
        setDisplayFormat(QLocale::c().dateFormat(QLocale::LongFormat));
        const ListDate d = editor.GetDate();
        // Without a valid date the window starts at today. The signal is connected afterwards, so
        // this starting value is not reported as a change.
        setDate(d.IsValid() ? QDate(d.year, d.month, d.day) : QDate::currentDate());
        connect(this, &QDateEdit::dateChanged, this, [this](QDate date) {
            if (editor_ != nullptr) editor_->SetDate({date.year(), date.month(), date.day()});
        });
        // Qt creates the calendar widget only with the calendar popup enabled, so this depends on
        // setCalendarPopup(true) above.
        calendarWidget()->installEventFilter(this);
    }
    void Unlink() override { editor_ = nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == calendarWidget() && editor_ != nullptr) {
            if (event->type() == QEvent::Show) editor_->OnDropDown();
            // A hide counts as closing only while the editor considers itself dropped down; other
            // hides of the calendar are not reported.
            if (event->type() == QEvent::Hide && editor_->IsDroppedDown()) editor_->OnCloseUp();
        }
        return QDateEdit::eventFilter(watched, event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (editor_ == nullptr) return;
        const UINT key = KeyFromQt(event->key(), event->modifiers()).virtualKey;
        if (key != 0 && editor_->OnKeyDown(key)) return;
        QDateEdit::keyPressEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        QDateEdit::focusOutEvent(event);
        if (editor_ != nullptr && EndsEdit(event)) editor_->OnKillFocus();
    }

private:
    CItemDate* editor_;
};

// RECT's right and bottom lie just outside the area, while QRect::right() is the last pixel
// inside. Left 10 and right 50 give width 40 and a QRect::right() of 49, so grid lines drawn there
// stay within the cell.
QRect ToQRect(const RECT& r) {
    return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

}  // namespace

CEditListWnd::CEditListWnd(CEditListCtrl& list, QWidget* parent)
    : CWnd(parent), list_(&list), scrollBar_(new QScrollBar(Qt::Vertical, this)) {
    scrollBar_->hide();
    scrollBar_->setFocusPolicy(Qt::NoFocus);
    // Runs only when the value really changes. Open editors are children placed by cell, so they
    // must be moved along with the rows.
    connect(scrollBar_, &QScrollBar::valueChanged, this, [this](int value) {
        if (list_ == nullptr) return;
        list_->SetScrollY(value);
        for (const OpenEditor& open : editors_) PlaceEditor(open);
        update();
    });
    setFocusPolicy(Qt::StrongFocus);
    // Moves are wanted without a button held too, so the list can follow the hovering mouse.
    setMouseTracking(true);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    // Four pixels of air around the text, but at least 16 in all: a font height of 15 gives 19,
    // one of 10 gives 16.
    list_->SetRowHeight(std::max(fontMetrics().height() + 4, 16));
    list_->SetHeaderHeight(fontMetrics().height() + 6);
    // Comes last because from here on the list may call back into this window, which needs its
    // scroll bar and the row metrics.
    list_->SetWindow(this);
}

CEditListWnd::~CEditListWnd() {
    // The list ends its edit through HideEditor, with every window still whole.
    if (list_ != nullptr) list_->SetWindow(nullptr);
    // Only entries HideEditor did not already remove are left. They are deleted at once, and the
    // focus is not handed back to a window being destroyed.
    for (OpenEditor& open : editors_) CloseWindow(open, true);
}

QWidget* CEditListWnd::EditorWindow() const {
    for (const OpenEditor& open : editors_)
        if (open.window != nullptr) return open.window.data();
    return nullptr;
}

void CEditListWnd::Redraw() {
    UpdateScrollBar();
    update();
}

// The range covers just the part that does not fit. With 20 rows of 19 pixels, a height of 300 and
// a header of 21, content is 380 and visible 279, so the bar runs from 0 to 101.
void CEditListWnd::UpdateScrollBar() {
    if (list_ == nullptr) return;
    const int visible = height() - list_->GetHeaderHeight();
    const int content = list_->GetItemCount() * list_->GetRowHeight();
    if (content <= visible || visible <= 0) {
        scrollBar_->setValue(0);
        scrollBar_->hide();
        // Set directly as well, because setValue(0) emits nothing when the bar already stands at
        // 0.
        list_->SetScrollY(0);
        return;
    }
    // Shrinking the range clamps the current value, and the resulting valueChanged pulls the list
    // back when rows have gone.
    scrollBar_->setRange(0, content - visible);
    scrollBar_->setPageStep(visible);
    scrollBar_->setSingleStep(list_->GetRowHeight());
    const int barWidth = scrollBar_->sizeHint().width();
    scrollBar_->setGeometry(width() - barWidth, list_->GetHeaderHeight(), barWidth, visible);
    scrollBar_->show();
}

// Shifts the bar by exactly the hidden part: with a height of 300, a cell bottom of 310 adds 10.
// The cell rectangle must already include the scroll offset. With the bar hidden there is nothing
// to scroll.
void CEditListWnd::EnsureVisible(int row) {
    if (list_ == nullptr || !scrollBar_->isVisible()) return;
    const RECT cell = list_->GetCellRect(row, 0);
    const int top = list_->GetHeaderHeight();
    if (cell.top < top)
        scrollBar_->setValue(scrollBar_->value() - (top - cell.top));
    else if (cell.bottom > height())
        scrollBar_->setValue(scrollBar_->value() + (cell.bottom - height()));
}

void CEditListWnd::PlaceEditor(const OpenEditor& open) {
    if (open.window == nullptr) return;
    QRect cell = ToQRect(list_->GetCellRect(open.editor->GetRow(), open.editor->GetColumn()));
    // A date editor is made 20 pixels taller than its cell and overlaps what lies below.
    if (dynamic_cast<CItemDate*>(open.editor) != nullptr) cell.setHeight(cell.height() + 20);
    // Room for the combo boxes' frame and arrow whatever the row height.
    if (dynamic_cast<QComboBox*>(open.window.data()) != nullptr)
        cell.setHeight(std::max(cell.height(), open.window->sizeHint().height()));
    open.window->setGeometry(cell);
}

void CEditListWnd::ShowEditor(CItemEditor& editor) {
    QWidget* window = nullptr;
    EditorLink* link = nullptr;
    // Scrolling first lets PlaceEditor measure the cell at its final position.
    EnsureVisible(editor.GetRow());
    if (auto* text = dynamic_cast<CItemEdit*>(&editor)) {
        auto* w = new TextWindow(*text, this);
        window = w;
        link = w;
    } else if (auto* combo = dynamic_cast<CItemCombo*>(&editor)) {
        auto* w = new ComboWindow<CItemCombo>(*combo, this, false);
        window = w;
        link = w;
    } else if (auto* editCombo = dynamic_cast<CItemEditCombo*>(&editor)) {
        auto* w = new ComboWindow<CItemEditCombo>(*editCombo, this, true);
        window = w;
        link = w;
    } else if (auto* date = dynamic_cast<CItemDate*>(&editor)) {
        auto* w = new DateWindow(*date, this);
        window = w;
        link = w;
    } else {
        // An editor of another kind gets no window and no entry, so a later HideEditor for it
        // finds nothing.
        return;
    }
    // Recorded before showing and focusing, since either can call back, and HideEditor finds the
    // window only through this list. The same object is kept twice because QWidget and EditorLink
    // are unrelated bases.
    editors_.push_back({&editor, window, link});
    PlaceEditor(editors_.back());
    window->show();
    window->setFocus(Qt::OtherFocusReason);
    // Taking the focus may drop a selection made before.
    if (auto* line = dynamic_cast<QLineEdit*>(window)) line->selectAll();
    if (auto* combo = dynamic_cast<QComboBox*>(window)) combo->showPopup();
}

void CEditListWnd::CloseWindow(OpenEditor& open, bool now) {
    // Unlinking first keeps the focus loss caused by hide() from reaching the editor as a second
    // end of the edit.
    open.link->Unlink();
    if (open.window == nullptr) return;
    // Read before hiding, which takes the focus away.
    const bool hadFocus = open.window->hasFocus();
    open.window->hide();
    if (now)
        delete open.window.data();
    else
        open.window->deleteLater();  // its own handler may be running
    if (hadFocus && !now) setFocus(Qt::OtherFocusReason);
}

void CEditListWnd::HideEditor(CItemEditor& editor) {
    for (auto it = editors_.begin(); it != editors_.end(); ++it) {
        if (it->editor != &editor) continue;
        // The entry is copied and erased before the window closes, because closing moves the focus
        // and may lead back here while the iterator is still in use.
        OpenEditor open = *it;
        editors_.erase(it);
        CloseWindow(open, false);
        return;
    }
}

// Only the cursor needs resetting: Qt itself keeps sending moves to the widget in which a button
// was pressed.
void CEditListWnd::SetCapture(bool captured) {
    if (!captured) unsetCursor();
}

void CEditListWnd::SetDragCursor(bool) {
    // Both directions show the vertical sizing cursor.
    setCursor(Qt::SizeVerCursor);
}

POINT CEditListWnd::ClientToScreen(POINT point) const {
    const QPoint global = mapToGlobal(QPoint(point.x, point.y));
    return POINT{global.x(), global.y()};
}

const void* CEditListWnd::Handle() const {
    // The cast settles which base's address is returned; with several bases, a bare this could
    // differ from the QWidget pointer.
    return static_cast<const QWidget*>(this);
}

void CEditListWnd::TakeFocus() {
    setFocus(Qt::MouseFocusReason);
}

// Closes the editors without telling the list. Afterwards the null list_ turns the event handlers
// into no-ops and keeps the destructor from touching the list.
void CEditListWnd::Detach() {
    for (OpenEditor& open : editors_) CloseWindow(open, false);
    editors_.clear();
    list_ = nullptr;
    scrollBar_->hide();
    update();
}

bool CEditListWnd::event(QEvent* event) {
    // Tab is the list's (it opens the editor as F2 does), not the dialog's.
    if (IsTab(event) && list_ != nullptr) {
        // The base event() would use a Tab press to change focus before keyPressEvent saw it, so
        // both handlers are called by hand.
        if (event->type() == QEvent::KeyPress)
            keyPressEvent(static_cast<QKeyEvent*>(event));
        else
            keyReleaseEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    return CWnd::event(event);
}

void CEditListWnd::paintEvent(QPaintEvent*) {
    if (list_ == nullptr) return;
    QPainter painter(this);
    const QPalette& pal = palette();
    const QColor grid(0xD8, 0xD8, 0xD8);
    const int columns = list_->GetColumnCount();
    int right = 0;
    for (int c = 0; c < columns; ++c) right += list_->GetColumn(c).width;
    // Keeps a row scrolled halfway under the header from painting into the header's strip.
    painter.setClipRect(0, list_->GetHeaderHeight(), width(), height());
    for (int r = 0; r < list_->GetItemCount(); ++r) {
        const RECT first = list_->GetCellRect(r, 0);
        // Spans the wider of all columns and the window, so the highlight also fills the space
        // right of the last column.
        const QRect rowRect(0, first.top, std::max(right, width()), first.bottom - first.top);
        if (rowRect.top() > height()) break;
        const UINT state = list_->GetItemState(r, LVIS_SELECTED | LVIS_DROPHILITED);
        const bool marked = state != 0;
        if (marked) painter.fillRect(rowRect, pal.highlight());
        for (int c = 0; c < columns; ++c) {
            const QRect cell = ToQRect(list_->GetCellRect(r, c));
            // Painted after the row highlight, so a cell with its own colour keeps it even in a
            // selected row.
            if (const auto background = list_->CellBackground(r, c))
                painter.fillRect(cell, platform::ui::ToQColor(*background));
            const Qt::Alignment align =
                list_->GetColumn(c).format == LVCFMT_CENTER ? Qt::AlignHCenter : Qt::AlignLeft;
            painter.setPen(pal.color(marked ? QPalette::HighlightedText : QPalette::Text));
            painter.drawText(cell.adjusted(3, 0, -3, 0), align | Qt::AlignVCenter,
                             ToQ(list_->GetItemText(r, c)));
            painter.setPen(grid);
            painter.drawLine(cell.right(), cell.top(), cell.right(), cell.bottom());
        }
        painter.setPen(grid);
        painter.drawLine(rowRect.left(), rowRect.bottom(), rowRect.right(), rowRect.bottom());
        // The dotted frame disappears while an editor holds the focus. It is one pixel smaller
        // because drawRect's outline falls one pixel beyond the rectangle's right and bottom.
        if (hasFocus() && list_->GetItemState(r, LVIS_FOCUSED) != 0) {
            painter.setPen(QPen(pal.color(QPalette::Text), 1, Qt::DotLine));
            painter.drawRect(rowRect.adjusted(0, 0, -1, -1));
        }
    }
    painter.setClipping(false);
    if (list_->ShowsHeader()) {
        int left = 0;
        for (int c = 0; c < columns; ++c) {
            const QRect cell(left, 0, list_->GetColumn(c).width, list_->GetHeaderHeight());
            painter.fillRect(cell, pal.button());
            painter.setPen(pal.color(QPalette::Mid));
            painter.drawRect(cell.adjusted(0, 0, -1, -1));
            painter.setPen(pal.color(QPalette::ButtonText));
            painter.drawText(cell.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft,
                             ToQ(list_->GetColumn(c).title));
            left += list_->GetColumn(c).width;
        }
    }
}

void CEditListWnd::resizeEvent(QResizeEvent* event) {
    CWnd::resizeEvent(event);
    // The list is given the full width, including the strip the scroll bar may cover.
    if (list_ != nullptr) list_->SetClientWidth(width());
    UpdateScrollBar();
}

void CEditListWnd::wheelEvent(QWheelEvent* event) {
    if (scrollBar_->isVisible()) QApplication::sendEvent(scrollBar_, event);
}

namespace {

POINT PointOf(const QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    return POINT{p.x(), p.y()};
}

}  // namespace

void CEditListWnd::mousePressEvent(QMouseEvent* event) {
    if (list_ == nullptr || event->button() != Qt::LeftButton) return;
    list_->OnLButtonDown(platform::ui::MouseKeyFlags(event->buttons(), event->modifiers()),
                         PointOf(event));
}

void CEditListWnd::mouseMoveEvent(QMouseEvent* event) {
    if (list_ == nullptr) return;
    list_->OnMouseMove(platform::ui::MouseKeyFlags(event->buttons(), event->modifiers()),
                       PointOf(event));
}

void CEditListWnd::mouseReleaseEvent(QMouseEvent* event) {
    if (list_ == nullptr || event->button() != Qt::LeftButton) return;
    // On release Qt's buttons() no longer contains the button just let go, so the flags describe
    // only what is still held.
    list_->OnLButtonUp(platform::ui::MouseKeyFlags(event->buttons(), event->modifiers()),
                       PointOf(event));
}

// A key passes through up to three stages: PreTranslateKey, which also sees keys without a virtual
// key code, then OnKeyDown, then the base class. The first to take it ends the chain.
void CEditListWnd::keyPressEvent(QKeyEvent* event) {
    if (list_ == nullptr) return;
    const platform::ui::KeyStroke key = KeyFromQt(event->key(), event->modifiers());
    const LPARAM lParam = platform::ui::MakeKeyLParam(key.scanCode, 1, false);
    if (list_->PreTranslateKey(platform::ui::WM_KEYDOWN, key.virtualKey, lParam)) return;
    if (key.virtualKey != 0 && list_->OnKeyDown(key.virtualKey)) return;
    CWnd::keyPressEvent(event);
}

// Releases have no OnKeyDown counterpart: what PreTranslateKey declines goes straight to the base
// class.
void CEditListWnd::keyReleaseEvent(QKeyEvent* event) {
    if (list_ == nullptr) return;
    const platform::ui::KeyStroke key = KeyFromQt(event->key(), event->modifiers());
    const LPARAM lParam = platform::ui::MakeKeyLParam(key.scanCode, 1, true);
    if (list_->PreTranslateKey(platform::ui::WM_KEYUP, key.virtualKey, lParam)) return;
    CWnd::keyReleaseEvent(event);
}

}  // namespace tarn::ui::pages
