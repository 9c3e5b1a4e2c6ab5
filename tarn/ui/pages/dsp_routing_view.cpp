/*
 * Draws and drives the custom controls of the DSP routing page: a tree of boards and their groups,
 * a list of slots, and text badges. The windows hold no routing data; painting and mouse handling
 * ask the attached page for its current tree or rows, and user actions go back to it as calls. A
 * drag starts with a press in the tree, is followed by Hover, and ends on release, while the page
 * keeps its state. Attach makes the link to the page, and either Detach or the window's destructor
 * ends it. Painting, hit testing and scrolling in the tree share the row order that Items()
 * builds.
 */
#include "tarn/ui/pages/dsp_routing_view.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

#include <functional>

#include "platform/com/com_ptr.h"
#include "platform/ui/dialog_controls.h"
#include "platform/ui/gdi.h"
#include "tarn/routing/board_colors.h"
#include "tarn/ui/kit/component_wnd.h"
#include "tarn/ui/pages/model/custom_windows.h"
#include "tarn/ui/pages/page_controls.h"
#include "tarn/ui/pages/page_view.h"

namespace tarn::ui::pages {
namespace {

using platform::ui::ToQColor;

constexpr COLORREF kWindow = 0xFFFFFF;
constexpr COLORREF kGrid = 0xC0C0C0;
constexpr COLORREF kHeader = 0xD8E0E4;
// A COLORREF keeps red in its low byte, so this is red 0x0A, green 0x24, blue 0x6A: a dark blue.
constexpr COLORREF kSelection = 0x6A240A;
constexpr COLORREF kText = 0x000000;
constexpr COLORREF kGreyText = 0x808080;
// Text on a board's darkened colour.
constexpr COLORREF kPaleText = 0xE8E8E8;

QString Text(const std::u16string& text) {
    return platform::ui::ToQString(text);
}

// The board's colour, darker when the control is disabled.
QColor BoardColour(size_t board, bool enabled) {
    // The colours repeat when there are more boards than entries: with n colours, board n gets the
    // first one again.
    const COLORREF colour = routing::BoardColors[board % routing::BoardColors.size()];
    return ToQColor(enabled ? colour : routing::DarkenColor(colour, 2));
}

// The tree's images: folders open and closed, groups routed and not.
void DrawImage(QPainter& p, int image, const QRect& at) {
    // Saved and restored so that the antialiasing, pen and brush set here don't leak into the row
    // being painted around the image.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // The half pixels put one-pixel outlines on pixel centres, which keeps straight edges sharp
    // under antialiasing.
    const QRectF box = QRectF(at).adjusted(2.5, 3.5, -2.5, -3.5);
    switch (image) {
        case kImageOpenFolder:
        case kImageClosedFolder:
            p.setPen(QColor(0x80, 0x60, 0x10));
            p.setBrush(QColor(0xF0, 0xC8, 0x50));
            p.drawRect(box.adjusted(0, 2, 0, 0));
            p.drawRect(QRectF(box.left(), box.top(), box.width() / 2, 2));
            // The open folder gets a paler front sheet, set 2 right and 5 down so that the back
            // still shows behind it.
            if (image == kImageOpenFolder) {
                p.setBrush(QColor(0xFF, 0xE4, 0x90));
                p.drawRect(box.adjusted(2, 5, 0, 0));
            }
            break;
        case kImageRouted:
            p.setPen(QColor(0x10, 0x60, 0x10));
            p.setBrush(QColor(0x40, 0xC0, 0x40));
            p.drawEllipse(box.adjusted(1, 0, -1, 0));
            break;
        // Any image value not named above is drawn as an unrouted group.
        default:
            p.setPen(QColor(0x70, 0x70, 0x70));
            p.setBrush(QColor(0xE8, 0xE8, 0xE8));
            p.drawEllipse(box.adjusted(1, 0, -1, 0));
            break;
    }
    p.restore();
}

void DrawFrame(QPainter& p, const QWidget& w) {
    p.setPen(QColor(0x80, 0x80, 0x80));
    // An outline drawn with a one-pixel pen covers one pixel more than the rectangle's width and
    // height, so one is taken off to keep the right and bottom edges inside the window.
    p.drawRect(0, 0, w.width() - 1, w.height() - 1);
}

// The page's picture of the format (the DSD and DXD pages): its control's text on a badge.
class CFormatPicture final : public QWidget {
public:
    CFormatPicture(IPageViewModel* model, int id, QWidget* parent)
        : QWidget(parent), m_model(model), m_id(id) {}

protected:
    void paintEvent(QPaintEvent*) override {
        // The text is fetched at each paint and not kept, so a repaint shows the current format.
        // Without controls nothing is drawn.
        const platform::ui::CDialogControls* controls = m_model->Controls();
        if (controls == nullptr) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(QColor(0x20, 0x30, 0x60), 1.5));
        p.setBrush(QColor(0x30, 0x50, 0x90));
        // Inset by 1 because half of the 1.5 pen, 0.75, falls outside the path and would be cut at
        // the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
        QFont font = platform::ui::MakeFont(u"Liberation Sans", -14, 700);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, Text(controls->GetWindowText(m_id)));
    }

private:
    IPageViewModel* m_model;
    int m_id;
};

// The page's kit is not used by these windows; the page only takes them.
class CNoKit final : public ICustomWindowKit {
public:
    ComponentWindowFactory WindowFactory() override { return GetComponentWindowFactory(); }
    const CBitmap* Bitmap(int) override { return nullptr; }
    const CFont* Font(std::u16string_view, int, int) override { return nullptr; }
    // Runs the work at once, inside the caller's own call.
    void Post(std::function<void()> work) override { work(); }
};

// Picks the window by item id; null for an item that is none of these. The badges read the model
// directly, so they are returned without being offered to the page.
QWidget* MakeDspRoutingControl(const platform::ui::DialogItem& item, QWidget* parent) {
    auto* view = dynamic_cast<CPageWidget*>(parent);
    if (view == nullptr) return nullptr;
    if (item.id == kRoutingFormatLogo || item.id == kRoutingWordmark)
        return new CFormatPicture(view->Model(), item.id, parent);
    CRoutingControlWnd* window = nullptr;
    if (item.id == kRoutingInputTree || item.id == kRoutingOutputTree)
        window = new CPhysicalTreeWnd(parent);
    else if (item.id == kRoutingInputList || item.id == kRoutingOutputList)
        window = new CSlotListWnd(parent);
    if (window == nullptr) return nullptr;
    // The size is set before the page gets the window, because Attach lays out the tree's scroll
    // bars from the current width and height.
    window->resize(item.rect.right - item.rect.left, item.rect.bottom - item.rect.top);
    void* found = nullptr;
    if (SUCCEEDED(view->Model()->QueryInterface(IID_IPageCustomWindows, &found))) {
        platform::com::ComPtr<IPageCustomWindows> page;
        page.Attach(static_cast<IPageCustomWindows*>(found));
        // Static, so the kit outlives this call should the page keep the reference.
        static CNoKit kit;
        page->OnCustomWindow(item.id, window, kit);
    }
    return window;
}

}  // namespace

void InstallDspRoutingPageControls() {
    SetCustomControlMaker(kDspRoutingTemplateId, &MakeDspRoutingControl);
}

// ---- both windows ----

CRoutingControlWnd::CRoutingControlWnd(QWidget* parent) : platform::ui::CWnd(parent) {
    // Qt no longer clears the background first, so each paintEvent has to fill the whole rectangle
    // itself, as both begin by doing.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The slot list needs the focus to receive the Delete key, and a click gives it.
    setFocusPolicy(Qt::ClickFocus);
}

CRoutingControlWnd::~CRoutingControlWnd() {
    // The page is told so that it can drop its pointer to this window. After Detach m_page is null
    // and no call is made.
    if (m_page != nullptr) m_page->OnWindowGone(m_id);
}

void CRoutingControlWnd::Attach(IRoutingControls* page, int id) {
    // Page and id are set before Redraw, which already asks the page for the data of that id.
    m_page = page;
    m_id = id;
    Redraw();
}

void CRoutingControlWnd::Detach() {
    // A page that goes before its window has to come through here, or the next paint or the
    // destructor would call a dead object.
    m_page = nullptr;
    update();
}

bool CRoutingControlWnd::Enabled() const {
    // A window without a page counts as disabled.
    return m_page != nullptr && m_page->IsControlEnabled(m_id);
}

// ---- the tree ----

CPhysicalTreeWnd::CPhysicalTreeWnd(QWidget* parent)
    : CRoutingControlWnd(parent),
      m_scroll(new QScrollBar(Qt::Vertical, this)),
      m_hscroll(new QScrollBar(Qt::Horizontal, this)) {
    for (QScrollBar* bar : {m_scroll, m_hscroll}) {
        bar->hide();
        // The rows are painted from the bars' values, so a scroll needs no more than a repaint.
        QObject::connect(bar, &QScrollBar::valueChanged, this, [this] { update(); });
    }
}

void CPhysicalTreeWnd::Redraw() {
    // The bars come first: the number of rows may have changed, and painting starts at the row the
    // vertical bar points to.
    UpdateScrollBar();
    update();
}

// The width the tree would need unscrolled, over the rows now in Items(), so groups of a collapsed
// board don't count. A board label 100 wide reaches 138 and a group name 90 wide reaches 142,
// which gives 144 with the margin. Zero without a tree.
int CPhysicalTreeWnd::ContentWidth() const {
    const std::vector<PhysicalBoard>* tree = m_page != nullptr ? m_page->Tree(m_id) : nullptr;
    if (tree == nullptr) return 0;
    const QFontMetrics metrics = fontMetrics();
    int widest = 0;
    for (const Item& item : Items()) {
        const PhysicalBoard& branch = (*tree)[item.board];
        // As painted: a board's label box starts at 32 and is 6 wider than its text, a group's
        // text starts at 52.
        const int right =
            item.group < 0
                ? 38 + metrics.horizontalAdvance(Text(branch.label))
                : 52 + metrics.horizontalAdvance(
                           Text(branch.groups[static_cast<size_t>(item.group)].name));
        widest = std::max(widest, right);
    }
    return widest + 2;
}

void CPhysicalTreeWnd::UpdateScrollBar() {
    constexpr int kBar = 16;
    const int rows = static_cast<int>(Items().size());
    const int content = ContentWidth();
    // Each bar takes room from the other's direction, so a second pass settles them.
    bool vertical = false, horizontal = false;
    // For example, if rows were 16 high and the window 164, ten rows would just fit. When a label
    // is too wide, the first pass finds only the horizontal bar; that leaves room for nine rows,
    // so the second pass adds the vertical one.
    for (int pass = 0; pass < 2; ++pass) {
        vertical = rows > std::max(1, (height() - 4 - (horizontal ? kBar : 0)) / kRowHeight);
        horizontal = content > width() - 2 - (vertical ? kBar + 1 : 0);
    }
    const int shown = std::max(1, (height() - 4 - (horizontal ? kBar : 0)) / kRowHeight);
    m_scroll->setGeometry(width() - 17, 1, kBar, height() - 2 - (horizontal ? kBar : 0));
    // The bar's value is the index of the first row painted: 30 rows with 10 shown give 0 to 20.
    // When a board collapses, the smaller range also pulls an old value back.
    m_scroll->setRange(0, std::max(0, rows - shown));
    m_scroll->setPageStep(shown);
    m_scroll->setVisible(vertical);
    const int visibleWidth = width() - 2 - (vertical ? kBar + 1 : 0);
    // Stops where the vertical bar begins. In a window 200 wide it covers x = 1 to 182, the
    // vertical bar 183 to 198, and the frame keeps 199.
    m_hscroll->setGeometry(1, height() - 1 - kBar, width() - 2 - (vertical ? kBar : 0), kBar);
    m_hscroll->setRange(0, std::max(0, content - visibleWidth));
    m_hscroll->setPageStep(std::max(1, visibleWidth));
    m_hscroll->setSingleStep(8);
    m_hscroll->setVisible(horizontal);
}

void CPhysicalTreeWnd::resizeEvent(QResizeEvent* event) {
    CRoutingControlWnd::resizeEvent(event);
    UpdateScrollBar();
}

void CPhysicalTreeWnd::wheelEvent(QWheelEvent* event) {
    // A usual wheel notch of 120 moves three rows. Turning away from the user gives a positive
    // delta and goes up, hence the minus; setValue clamps at both ends.
    m_scroll->setValue(m_scroll->value() - event->angleDelta().y() / 40);
}

int CPhysicalTreeWnd::ItemAt(const QPoint& pos) const {
    const int index = (pos.y() - 2) / kRowHeight + m_scroll->value();
    // The test for y >= 2 is needed because integer division rounds towards zero, so a point just
    // above the first row would otherwise count as that row. Below the last row the result is -1.
    return pos.y() >= 2 && index < static_cast<int>(Items().size()) ? index : -1;
}

// Lists the visible rows from top to bottom, with group -1 for the board's own row. Two boards,
// the first expanded with two groups, give {0,-1}, {0,0}, {0,1}, {1,-1}. The numbers index the
// page's vectors, so a list is good only until the tree changes.
std::vector<CPhysicalTreeWnd::Item> CPhysicalTreeWnd::Items() const {
    std::vector<Item> items;
    const std::vector<PhysicalBoard>* tree = m_page != nullptr ? m_page->Tree(m_id) : nullptr;
    if (tree == nullptr) return items;
    for (size_t b = 0; b < tree->size(); ++b) {
        items.push_back({b, -1});
        if ((*tree)[b].expanded)
            for (size_t g = 0; g < (*tree)[b].groups.size(); ++g)
                items.push_back({b, static_cast<int>(g)});
    }
    return items;
}

void CPhysicalTreeWnd::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ToQColor(kWindow));
    const std::vector<PhysicalBoard>* tree = m_page != nullptr ? m_page->Tree(m_id) : nullptr;
    if (tree != nullptr) {
        const bool enabled = Enabled();
        p.setFont(font());
        const std::vector<Item> items = Items();
        const int shift = m_hscroll->isHidden() ? 0 : m_hscroll->value();
        // Keeps rows that are scrolled sideways or run past the bottom off the frame's pixels.
        p.setClipRect(rect().adjusted(1, 1, -1, -1));
        int y = 2;
        for (size_t i = static_cast<size_t>(m_scroll->value()); i < items.size(); ++i) {
            const Item& item = items[i];
            const PhysicalBoard& branch = (*tree)[item.board];
            // At least as wide as the content, since the text rectangles below are cut from this
            // width and a narrower one would clip text scrolled into view.
            const QRect row(2 - shift, y, std::max(width() - 4, ContentWidth()), kRowHeight);
            if (item.group < 0) {
                const int textWidth = fontMetrics().horizontalAdvance(Text(branch.label));
                p.fillRect(QRect(row.left() + 30, y, textWidth + 6, kRowHeight),
                           BoardColour(branch.board, enabled));
                p.setPen(ToQColor(kGreyText));
                // The expand box: a minus, which the upright line below turns into a plus while
                // the board is collapsed. Unscrolled it spans x = 4 to 12, inside the limit of 14
                // that mousePressEvent tests.
                p.drawRect(row.left() + 2, y + 3, 8, 8);
                p.drawLine(row.left() + 4, y + 7, row.left() + 8, y + 7);
                if (!branch.expanded) p.drawLine(row.left() + 6, y + 5, row.left() + 6, y + 9);
                DrawImage(p, branch.image, QRect(row.left() + 13, y, 16, kRowHeight));
                p.setPen(ToQColor(enabled ? kText : kPaleText));
                p.drawText(QRect(row.left() + 33, y, row.width() - 33, kRowHeight),
                           Qt::AlignVCenter | Qt::AlignLeft, Text(branch.label));
            } else {
                const PhysicalGroup& group = branch.groups[static_cast<size_t>(item.group)];
                DrawImage(p, group.image, QRect(row.left() + 30, y, 16, kRowHeight));
                p.setPen(ToQColor(enabled ? kText : kGreyText));
                p.drawText(QRect(row.left() + 50, y, row.width() - 50, kRowHeight),
                           Qt::AlignVCenter | Qt::AlignLeft, Text(group.name));
            }
            y += kRowHeight;
        }
        // The frame lies on the outermost pixels, which the clip shuts out.
        p.setClipping(false);
    }
    // The corner between the two bars shows no row beneath.
    if (!m_scroll->isHidden() && !m_hscroll->isHidden())
        p.fillRect(QRect(m_scroll->x(), m_hscroll->y(), m_scroll->width(), m_hscroll->height()),
                   palette().color(QPalette::Button));
    DrawFrame(p, *this);
}

void CPhysicalTreeWnd::mousePressEvent(QMouseEvent* event) {
    if (m_page == nullptr || !Enabled() || event->button() != Qt::LeftButton) return;
    const std::vector<Item> items = Items();
    const int index = ItemAt(event->position().toPoint());
    if (index < 0) return;
    const Item item = items[static_cast<size_t>(index)];
    // The box before a board expands or collapses it.
    const int shift = m_hscroll->isHidden() ? 0 : m_hscroll->value();
    // Adding the shift turns the window's x into the content's, so the box is hit where it is
    // painted after a sideways scroll.
    if (item.group < 0 && event->position().x() + shift < 14) {
        m_page->OnTreeExpanded(m_id, item.board, !(*m_page->Tree(m_id))[item.board].expanded);
        return;
    }
    // A press on a board's row passes group -1, so the page can tell a whole board from a single
    // group.
    m_page->BeginDrag(m_id, item.board, item.group);
    setCursor(Qt::ForbiddenCursor);
}

// Qt sends the moves of a drag to the widget that was pressed, so the tree has to look up the list
// under the cursor itself, through their common parent. Off the lists the page is still told, with
// list 0 and row -1, and its answer picks the cursor.
void CPhysicalTreeWnd::Hover(const QPoint& pos) {
    QWidget* parent = parentWidget();
    int list = 0, row = -1;
    if (parent != nullptr) {
        const QPoint at = mapTo(parent, pos);
        if (auto* slotList = dynamic_cast<CSlotListWnd*>(parent->childAt(at))) {
            list = slotList->Id();
            row = slotList->RowAt(slotList->mapFrom(parent, at));
        }
    }
    setCursor(m_page->DragOver(list, row) ? Qt::ArrowCursor : Qt::ForbiddenCursor);
}

void CPhysicalTreeWnd::mouseMoveEvent(QMouseEvent* event) {
    if (m_page == nullptr || !m_page->IsDragging()) return;
    Hover(event->position().toPoint());
}

void CPhysicalTreeWnd::mouseReleaseEvent(QMouseEvent* event) {
    if (m_page == nullptr || !m_page->IsDragging()) return;
    // EndDrag takes no position, so the page must first hear where the button was released.
    Hover(event->position().toPoint());
    m_page->EndDrag();
    unsetCursor();
}

void CPhysicalTreeWnd::mouseDoubleClickEvent(QMouseEvent* event) {
    if (m_page == nullptr) return;
    const std::vector<Item> items = Items();
    const int index = ItemAt(event->position().toPoint());
    if (index < 0) return;
    const Item item = items[static_cast<size_t>(index)];
    // Qt sends this event in place of the second press, so two quick clicks on the expand box
    // toggle the board twice, just as two slow ones do.
    if (item.group < 0)
        m_page->OnTreeExpanded(m_id, item.board, !(*m_page->Tree(m_id))[item.board].expanded);
}

// ---- the slot list ----

int CSlotListWnd::RowAt(const QPoint& pos) const {
    const std::vector<SlotRow>* rows = m_page != nullptr ? m_page->Slots(m_id) : nullptr;
    // Points in the header are refused before the division, which would round some of them to row
    // 0. The offset matches the y at which paintEvent starts its rows.
    if (rows == nullptr || pos.y() < kHeaderHeight + 1) return -1;
    const int row = (pos.y() - kHeaderHeight - 1) / kRowHeight;
    return row < static_cast<int>(rows->size()) ? row : -1;
}

void CSlotListWnd::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ToQColor(kWindow));
    const std::vector<SlotRow>* rows = m_page != nullptr ? m_page->Slots(m_id) : nullptr;
    // The x of the line between the two columns, kept inside the frame when the window is narrower
    // than the first column.
    const int split = std::min(kSlotColumnWidth, width() - 2);
    const QRect header(1, 1, width() - 2, kHeaderHeight);
    p.fillRect(header, ToQColor(kHeader));
    p.setPen(ToQColor(kGrid));
    p.drawLine(header.bottomLeft(), header.bottomRight());
    p.drawLine(split, 1, split, kHeaderHeight);
    if (m_page != nullptr) {
        p.setPen(ToQColor(kText));
        p.drawText(QRect(6, 1, split - 8, kHeaderHeight), Qt::AlignVCenter | Qt::AlignLeft,
                   Text(m_page->ColumnTitle(m_id, 0)));
        p.drawText(QRect(split, 1, width() - split - 2, kHeaderHeight), Qt::AlignCenter,
                   Text(m_page->ColumnTitle(m_id, 1)));
    }
    if (rows != nullptr) {
        const bool enabled = Enabled();
        int y = kHeaderHeight + 1;
        for (const SlotRow& row : *rows) {
            const QRect slot(1, y, split - 1, kRowHeight);
            const QRect logical(split + 1, y, width() - split - 2, kRowHeight);
            // A negative board marks a slot without one; it keeps the window's white.
            if (row.board >= 0)
                p.fillRect(slot, BoardColour(static_cast<size_t>(row.board), enabled));
            // The selection fills just the logical column. The slot gets a dotted outline instead,
            // so its board's colour stays visible.
            if (row.selected) {
                p.fillRect(logical, ToQColor(kSelection));
                p.setPen(QPen(ToQColor(kSelection), 1, Qt::DotLine));
                p.drawRect(slot.adjusted(0, 0, -1, -1));
            }
            p.setPen(ToQColor(enabled ? kText : kPaleText));
            p.drawText(slot.adjusted(5, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                       Text(row.group));
            p.setPen(ToQColor(row.selected ? kWindow : enabled ? kText : kGreyText));
            p.drawText(logical, Qt::AlignCenter, Text(row.logical));
            p.setPen(ToQColor(kGrid));
            p.drawLine(1, y + kRowHeight, width() - 2, y + kRowHeight);
            p.drawLine(split, y, split, y + kRowHeight);
            y += kRowHeight + 0;
        }
    }
    DrawFrame(p, *this);
}

void CSlotListWnd::mousePressEvent(QMouseEvent* event) {
    if (m_page == nullptr || !Enabled()) return;
    const int row = RowAt(event->position().toPoint());
    // The list keeps no selection of its own: the page gets the row and whether Ctrl was held, and
    // paintEvent reads the result back from the rows.
    if (row >= 0) m_page->OnSlotClicked(m_id, row, (event->modifiers() & Qt::ControlModifier) != 0);
}

void CSlotListWnd::mouseDoubleClickEvent(QMouseEvent* event) {
    if (m_page == nullptr || !Enabled()) return;
    const int row = RowAt(event->position().toPoint());
    // The first press of the pair has already reached the page as OnSlotClicked.
    if (row >= 0) m_page->OnSlotDoubleClicked(m_id, row);
}

void CSlotListWnd::keyPressEvent(QKeyEvent* event) {
    if (m_page != nullptr && Enabled() && event->key() == Qt::Key_Delete) {
        // No row is passed, as the page holds the selection. Other keys go on to the base class.
        m_page->OnSlotDeleteKey(m_id);
        return;
    }
    CRoutingControlWnd::keyPressEvent(event);
}

}  // namespace tarn::ui::pages
