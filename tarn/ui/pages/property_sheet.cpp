/*
 * Shows a set of property pages as a modal dialog with a page list, a heading, an area for the
 * shown page and OK, Cancel and Apply. The COM object made by CreatePropertySheetFrame collects
 * pages through AddPages; Show then opens the model, runs a CPropertySheetView on it and closes it
 * again. The view keeps no page state of its own: selecting, applying, cancelling and routing
 * Enter are asked of the CSheetModel it shares with the frame. An application-wide event filter,
 * active while the dialog is shown, lets the model decide who gets Enter.
 */
#include "tarn/ui/pages/property_sheet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <log4cxx/logger.h>

#include <algorithm>
#include <new>

#include "platform/com/object.h"
#include "platform/ui/gdi.h"
#include "platform/ui/keys.h"
#include "platform/ui/window.h"
#include "tarn/ui/kit/open_place.h"

namespace tarn::ui::pages {
namespace {

using platform::ui::ToQString;

log4cxx::LoggerPtr Log() {
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tarn.UI");
    return logger;
}

// A sheet of pages that tell no size still has room to show them.
constexpr int kSmallestArea = 200;
// Holds a page's index in the model. Category headings have no value under this role, which is how
// they are told from pages.
constexpr int kPageRole = Qt::UserRole;

// A parent handle is a widget of this application or nothing: anything else would be followed
// as a pointer.
QWidget* KnownWidget(void* handle) {
    // No parent at all is normal and passes silently; an unknown handle is logged, and the dialog
    // then opens without a parent.
    if (handle == nullptr) return nullptr;
    if (QWidget* widget = platform::ui::WidgetFromHandle(handle)) return widget;
    LOG4CXX_WARN(Log(), "property sheet: the parent window is no window of this application");
    return nullptr;
}

}  // namespace

// The model must already be open and must outlive the view, which holds it by reference. The area
// is made before the first page is selected, since the page's window goes into it.
CPropertySheetView::CPropertySheetView(CSheetModel& model, const QString& caption, QWidget* parent)
    : QDialog(parent), m_model(model) {
    setWindowTitle(caption);
    setModal(true);

    m_list = new QTreeWidget(this);
    m_list->setHeaderHidden(true);
    m_list->setRootIsDecorated(false);
    m_list->setIndentation(14);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);

    m_heading = new QLabel(this);
    QFont bold = m_heading->font();
    bold.setBold(true);
    m_heading->setFont(bold);
    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);

    m_area = new QWidget(this);
    // Each side has its own floor: a model that tells 0 by 0 gets 200 by 100, and one that tells
    // 300 by 80 gets 300 by 100.
    const SIZE size = m_model.PageAreaSize();
    m_area->setMinimumSize(std::max<int>(size.cx, kSmallestArea),
                           std::max<int>(size.cy, kSmallestArea / 2));
    m_area->installEventFilter(this);

    m_buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    // Enter is decided by the sheet (the shown page or OK), not by a default button.
    for (QAbstractButton* button : m_buttons->buttons())
        if (auto* push = qobject_cast<QPushButton*>(button)) push->setAutoDefault(false);
    QObject::connect(m_buttons, &QDialogButtonBox::clicked, this, [this](QAbstractButton* b) {
        switch (m_buttons->standardButton(b)) {
            case QDialogButtonBox::Ok:
                Ok();
                break;
            case QDialogButtonBox::Apply:
                ApplyNow();
                break;
            default:
                reject();
                break;
        }
    });

    auto* page = new QVBoxLayout;
    page->addWidget(m_heading);
    page->addWidget(rule);
    // The area has the stretch, so a larger dialog gives its extra height to the page; the resize
    // then reaches eventFilter, which moves the shown page.
    page->addWidget(m_area, 1);
    auto* body = new QHBoxLayout;
    body->addWidget(m_list);
    body->addLayout(page, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addWidget(m_buttons);

    // The list is filled before its signal is connected, so adding items selects no page; the
    // first page is then chosen explicitly.
    FillList();
    QObject::connect(m_list, &QTreeWidget::currentItemChanged, this,
                     [this](QTreeWidgetItem* item) { OnCurrentItem(item); });
    if (m_model.Count() > 0) SelectPage(0);
}

// Destruction may come without a hide event reaching this class, so the filter is removed here
// too; removing one that is not installed does nothing.
CPropertySheetView::~CPropertySheetView() {
    qApp->removeEventFilter(this);
    // The pages' windows leave the area before it is destroyed with this dialog.
    m_model.Close();
}

// A group without a category becomes one top-level item for its first page, so it must hold at
// least one page. A named group becomes a heading with its pages below. Groups "" with page 0 and
// "Editor" with pages 1 and 2 give two top-level items, the second with two children.
void CPropertySheetView::FillList() {
    int widest = 0;
    const QFontMetrics metrics(m_list->font());
    auto pageItem = [&](QTreeWidgetItem* item, std::size_t page) {
        item->setText(0, ToQString(m_model.Info(page).title));
        item->setData(0, kPageRole, QVariant::fromValue<qulonglong>(page));
        widest = std::max(widest, metrics.horizontalAdvance(item->text(0)));
    };
    for (const SheetGroup& group : m_model.Groups()) {
        if (group.category.empty()) {
            pageItem(new QTreeWidgetItem(m_list), group.pages.front());
            continue;
        }
        auto* heading = new QTreeWidgetItem(m_list, {ToQString(group.category)});
        // Enabled but not selectable: a heading can still become the current item, which
        // OnCurrentItem turns into its first page.
        heading->setFlags(Qt::ItemIsEnabled);
        QFont font = heading->font(0);
        font.setBold(true);
        heading->setFont(0, font);
        widest = std::max(widest, QFontMetrics(font).horizontalAdvance(heading->text(0)));
        for (std::size_t index : group.pages) pageItem(new QTreeWidgetItem(heading), index);
    }
    m_list->expandAll();
    // A widest text of 120 gives 120 + 14 + 32 = 166 pixels. Headings are measured in their bold
    // font, which is wider than the list's own.
    m_list->setFixedWidth(widest + m_list->indentation() + 32);
}

// Moving to a child makes the list signal again, so this runs a second time with the page's item
// and only then selects. Qt passes null when there is no current item.
void CPropertySheetView::OnCurrentItem(QTreeWidgetItem* item) {
    if (item == nullptr) return;
    const QVariant page = item->data(0, kPageRole);
    if (page.isValid()) {
        SelectPage(page.value<qulonglong>());
    } else if (item->childCount() > 0) {
        m_list->setCurrentItem(item->child(0));  // a group shows its first page
    }
}

// The one way to change page, used at the start, from the list and after a refused apply. The
// model switches first, then the heading and the list follow. An index out of range changes
// nothing.
void CPropertySheetView::SelectPage(std::size_t page) {
    if (page >= m_model.Count()) return;
    m_model.Select(page, static_cast<QWidget*>(m_area), AreaRect());
    m_heading->setText(ToQString(m_model.Info(page).title));
    for (QTreeWidgetItemIterator it(m_list); *it != nullptr; ++it) {
        const QVariant data = (*it)->data(0, kPageRole);
        if (data.isValid() && data.value<qulonglong>() == page && m_list->currentItem() != *it) {
            // Without this, setting the current item would call OnCurrentItem and select the same
            // page a second time.
            const QSignalBlocker quiet(m_list);
            m_list->setCurrentItem(*it);
        }
    }
}

// In the area's own coordinates, hence the zero origin. The constructor selects a page before the
// layout has run, when a new child widget still has Qt's default 100 by 30; widening to the
// minimum gives that page a usable size.
RECT CPropertySheetView::AreaRect() const {
    const QSize size = m_area->size().expandedTo(m_area->minimumSize());
    return RECT{0, 0, size.width(), size.height()};
}

// Closes only when the model reports the changes as applied. If a page refused, that page is
// brought up and the dialog stays open; with neither result it simply stays open.
void CPropertySheetView::Ok() {
    const CSheetModel::ApplyResult result = m_model.Apply();
    if (result.applied) {
        accept();
    } else if (result.refusedBy) {
        SelectPage(*result.refusedBy);
    }
}

void CPropertySheetView::ApplyNow() {
    const CSheetModel::ApplyResult result = m_model.Apply();
    if (result.refusedBy) SelectPage(*result.refusedBy);
}

// Qt brings Escape and the window's close button here as well as Cancel, so the model hears of
// each of them. OK ends through accept() and doesn't pass here.
void CPropertySheetView::reject() {
    m_model.Cancel();
    QDialog::reject();
}

void CPropertySheetView::showEvent(QShowEvent* event) {
    // Keys reach the page's focused control first; Enter is looked at before it does.
    qApp->installEventFilter(this);
    QDialog::showEvent(event);
}

void CPropertySheetView::hideEvent(QHideEvent* event) {
    qApp->removeEventFilter(this);
    QDialog::hideEvent(event);
}

// Rebuilds the Qt key as the key-down message that the model's routing expects, addressed to the
// widget that has the focus.
bool CPropertySheetView::EnterIsTheSheets(QWidget* target, const QKeyEvent& key) {
    const platform::ui::KeyStroke stroke = platform::ui::KeyFromQt(key.key(), key.modifiers());
    const tagMSG message = KeyDownMessage(target, stroke.virtualKey, stroke.scanCode);
    return m_model.RouteEnter(message) == EnterGoesTo::SheetOk;
}

// Serves two sources: the area's resizes, and key presses of the whole application while the
// dialog is shown. Returning false lets an event go on to its target.
bool CPropertySheetView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_area && event->type() == QEvent::Resize) {
        m_model.MoveShown(AreaRect());
        return false;
    }
    if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    auto* target = qobject_cast<QWidget*>(watched);
    // The application filter also sees native window objects, which are not widgets, and keys
    // meant for other windows, such as a dialog opened by a page; both pass untouched.
    if (target == nullptr || target->window() != this) return false;
    if (platform::ui::KeyFromQt(key->key(), key->modifiers()).virtualKey != platform::ui::VK_RETURN)
        return false;
    // Asked once per key, where the key is first delivered; the sheet's own buttons keep theirs.
    QWidget* first = focusWidget() != nullptr ? focusWidget() : this;
    // Qt offers an unaccepted key to each parent in turn, and each offer passes this filter. With
    // the focus in an edit, only the delivery to that edit asks the model; those to the page and
    // the dialog fall out here.
    if (target != first || m_buttons->isAncestorOf(target)) return false;
    if (!EnterIsTheSheets(target, *key)) return false;
    Ok();
    // Swallows the key, so the focused control doesn't act on an Enter that has already been used
    // as OK.
    return true;
}

void CPropertySheetView::keyPressEvent(QKeyEvent* event) {
    // Enter that reaches the dialog was kept by the page (or went to OK already).
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // QDialog's own handler would click the default button, and QDialogButtonBox makes OK the
        // default when none is set. Other keys, Escape among them, still go to QDialog.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

namespace {

// Owns the model and so keeps its pages between calls: AddPages fills it, and Show runs a dialog
// on it until the user closes it. m_showing guards both, as a modal loop lets callers come back in
// while Show is still running.
class CPropertySheetFrame : public platform::com::ObjectRoot, public IPropertySheetFrame {
public:
    using Interfaces =
        platform::com::InterfaceMap<platform::com::InterfaceEntry<IPropertySheetFrame>>;

    explicit CPropertySheetFrame(bool (*mayShow)()) : m_mayShow(mayShow) {}

    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT Reserved6() override { return E_NOTIMPL; }

    HRESULT AddPages(IPropertyPage** pages, ULONG count, const WCHAR* caption, LONG, LONG, LONG,
                     LONG, LONG) override {
        // The view builds its list once from the model, so pages can't be added under an open
        // dialog.
        if (m_showing) return E_UNEXPECTED;
        try {
            const HRESULT hr = m_model.AddPages(pages, count);
            // The caption changes only when the pages were taken and a caption was given; a later
            // successful call replaces an earlier one.
            if (SUCCEEDED(hr) && caption != nullptr) m_caption = caption;
            return hr;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    // The first value and the two numbers mean nothing to this sheet.
    HRESULT Show(ULONG, HWND parent, LONG, LONG, const WCHAR* caption) override {
        if (m_showing) {
            LOG4CXX_WARN(Log(), "property sheet: Show while it is shown");
            return E_UNEXPECTED;
        }
        // Without a callback the answer counts as no.
        if (m_mayShow == nullptr || !m_mayShow()) return E_NOT_VALID_STATE;
        if (m_model.Count() == 0) {
            LOG4CXX_WARN(Log(), "property sheet: Show without pages");
            return E_UNEXPECTED;
        }
        // Whoever else holds the sheet may let it go inside the dialog's loop.
        const platform::com::ComPtr<IPropertySheetFrame> hold(this);
        // Declared after hold and before the view, so the order of destruction is view, guard,
        // hold. The view thus leaves a model that is still open, and the last reference can't go
        // before m_showing is cleared. The guard also covers an exception from Open or from the
        // view's constructor.
        struct Shown {
            CPropertySheetFrame& frame;
            explicit Shown(CPropertySheetFrame& f) : frame(f) { frame.m_showing = true; }
            ~Shown() {
                frame.m_model.Close();
                frame.m_showing = false;
            }
        } shown(*this);
        try {
            // Must come before the view, whose constructor already asks for the area's size and
            // the groups and selects page 0.
            m_model.Open();
            // A null or empty caption falls back to the one kept from AddPages.
            const std::u16string title =
                caption != nullptr && caption[0] != 0 ? std::u16string(caption) : m_caption;
            CPropertySheetView view(m_model, ToQString(title), KnownWidget(parent));
            // Clear of the host's title and menu, not centred over them.
            view.adjustSize();
            MoveToOpenPlace(&view);
            // Blocks until the dialog closes. Its result is dropped: the caller gets S_OK for OK
            // and Cancel alike.
            view.exec();
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

private:
    bool (*m_mayShow)();
    CSheetModel m_model;
    std::u16string m_caption;
    bool m_showing = false;
};

}  // namespace

// Once out is known to be non-null it is cleared, so failures leave it null. mayShow is stored and
// called at each Show, so it must stay valid as long as the object. The local pointer keeps the
// object alive during QueryInterface and lets it go afterwards, so an unsupported iid leaves
// nothing behind.
HRESULT CreatePropertySheetFrame(bool (*mayShow)(), IUnknown* outer, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    platform::com::ComPtr<platform::com::Object<CPropertySheetFrame>> frame;
    const HRESULT hr = platform::com::MakeObject<CPropertySheetFrame>(frame, mayShow);
    if (FAILED(hr)) return hr;
    return frame->QueryInterface(iid, out);
}

}  // namespace tarn::ui::pages
