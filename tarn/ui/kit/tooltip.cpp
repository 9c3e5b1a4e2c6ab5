/*
 * Implements two tooltip windows that delete themselves. The simple one appears on construction
 * and polls the cursor with a timer until it leaves the hot rectangle. The extended one collects
 * lines through AddTip, is laid out and shown by a single call to Show, and closes on a left
 * click, which may post a line's message, or when the mouse leaves. Its layout stays in screen
 * coordinates for hit testing and is shifted to window coordinates for painting and for the mask.
 */
#include "tarn/ui/kit/tooltip.h"

#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimerEvent>

#include <vector>

#include "platform/ui/common_ui.h"
#include "tarn/ui/kit/painter.h"
#include "platform/ui/gdi.h"
#include "tarn/ui/kit/qrdc.h"

namespace tarn::ui {

namespace {

using platform::ui::DT_CENTER;
using platform::ui::DT_NOPREFIX;
using platform::ui::DT_SINGLELINE;
using platform::ui::DT_VCENTER;
using platform::ui::ToQString;
using platform::ui::TRANSPARENT;
using paint::ToRect;

// DT_NOPREFIX draws an ampersand as a character instead of taking it as an underline mark.
constexpr UINT kCentred = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
constexpr COLORREF kHotLine = 0x707070;
constexpr COLORREF kHotText = 0xFFFFFF;

// Moves a screen rectangle into window coordinates: with the window at (100, 100), {100, 100, 160,
// 118} becomes {0, 0, 60, 18}.
KitRect Local(const KitRect& r, const KitRect& window) {
    return {r.left - window.left, r.top - window.top, r.right - window.left, r.bottom - window.top};
}

KitPoint Cursor() {
    const QPoint p = QCursor::pos();
    return {p.x(), p.y()};
}

int TextWidth(const QFont& font, std::u16string_view text) {
    return QFontMetrics(font).horizontalAdvance(ToQString(text));
}

}  // namespace

// 8.5 * 96 / 72 is 11.33, taken as 11. By the Windows convention a negative height asks for the
// character height, not the cell height.
QFont ToolTipFont() {
    // 8.5 points on 96 dots an inch.
    return platform::ui::MakeFont(u"Arial", -11);
}

CTarnUIToolTip::CTarnUIToolTip(std::u16string_view text, POINT point, const RECT& hot,
                               QWidget* parent)
    : CWnd(parent, Qt::ToolTip | Qt::FramelessWindowHint),
      text_(text),
      hot_{hot.left, hot.top, hot.right, hot.bottom},
      font_(ToolTipFont()) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    const int width = ToolTipWidth(TextWidth(font_, text_));
    setGeometry(point.x, point.y, width, kToolTipHeight);
    setMask(platform::ui::VNCommonUIRoundRectRegion({0, 0, width, kToolTipHeight}));
    show();
    timer_.start(kToolTipTimerMs, this);
}

// The isActive check drops ticks that come after the one that closed the tip, so it is closed
// once. deleteLater lets the event handler that called this finish first.
void CTarnUIToolTip::OnTimer(UINT id) {
    if (id != kToolTipTimerId || !timer_.isActive()) return;
    if (!ToolTipCloses(hot_, Cursor())) return;
    timer_.stop();
    hide();
    deleteLater();
}

void CTarnUIToolTip::timerEvent(QTimerEvent* event) {
    // Qt assigns its own id to timer_, so it is translated into the fixed one OnTimer expects.
    if (event->timerId() == timer_.timerId()) OnTimer(kToolTipTimerId);
}

void CTarnUIToolTip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    platform::ui::VNCommonUIDrawRoundRect(painter, {0, 0, width(), height()}, kToolTipFrame,
                                          kToolTipFace,
                                          platform::ui::VNCommonUIDarker(kToolTipFace, 0.9));
    CQRDC dc(painter);
    dc.DrawTextInRect(text_, font_, kToolTipText, TRANSPARENT, kCentred, {0, 0, width(), height()});
}

// The window stays hidden until Show. The weak pointer tells later whether the target still
// exists; a null target leaves it empty, which counts as expired, so clicks post nothing.
CTarnUIToolTipEx::CTarnUIToolTipEx(std::u16string_view title, CMsgTarget* notify)
    : CWnd(nullptr, Qt::ToolTip | Qt::FramelessWindowHint),
      title_(title),
      notify_(notify),
      notifyLife_(notify != nullptr ? notify->Life() : std::weak_ptr<const void>()),
      titleFont_(ToolTipFont()),
      font_(titleFont_) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Without tracking, moves arrive only while a button is down, and the hot line would not
    // follow the mouse.
    setMouseTracking(true);
}

bool CTarnUIToolTipEx::AddTip(std::u16string_view text, UINT message, platform::ui::WPARAM wParam,
                              platform::ui::LPARAM lParam) {
    return model_.AddTip(text, message, wParam, lParam);
}

bool CTarnUIToolTipEx::Show(const RECT& title, const RECT& body, const QFont& font) {
    if (!model_.MarkShown()) return false;
    font_ = font;
    std::vector<int> widths;
    const CTarnUIToolTipExTipList& tips = model_.Tips();
    for (int i = 0; i < tips.GetCount(); ++i) {
        // A leading tab is drawn as an indent, which the layout adds.
        std::u16string_view text = tips.GetAt(i)->text;
        if (text.front() == u'\t') text.remove_prefix(1);
        widths.push_back(TextWidth(font_, text));
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    // QRect::right() is left + width - 1, so the exclusive edges passed below are built from the
    // width: 800 for the fallback, not 799.
    const QRect area = screen != nullptr ? screen->virtualGeometry() : QRect(0, 0, 800, 600);
    const ToolTipExLayout& layout = model_.LayOut(
        {title.left, title.top, title.right, title.bottom},
        {body.left, body.top, body.right, body.bottom}, widths, QFontMetrics(font_).height(),
        {area.left(), area.top(), area.left() + area.width(), area.top() + area.height()});
    const KitRect& w = layout.window;
    setGeometry(w.left, w.top, w.right - w.left, w.bottom - w.top);
    setMask(Shape());
    show();
    // Away from the cursor the tip would never see it leave, and would stay for good.
    const KitPoint cursor = Cursor();
    if (!layout.title.Contains(cursor.x, cursor.y) && !layout.body.Contains(cursor.x, cursor.y))
        Close();
    // Also true when the tip has just closed itself; its deletion is deferred, so the object is
    // still valid on return.
    return true;
}

// Joins the two rounded boxes. Whatever lies outside both is cut from the window, so it is neither
// drawn nor clickable.
QRegion CTarnUIToolTipEx::Shape() const {
    const ToolTipExLayout& layout = model_.Layout();
    return platform::ui::VNCommonUIRoundRectRegion(ToRect(Local(layout.title, layout.window))) +
           platform::ui::VNCommonUIRoundRectRegion(ToRect(Local(layout.body, layout.window)));
}

void CTarnUIToolTipEx::paintEvent(QPaintEvent*) {
    const ToolTipExLayout& layout = model_.Layout();
    const Rect title = ToRect(Local(layout.title, layout.window));
    const Rect body = ToRect(Local(layout.body, layout.window));
    QPainter painter(this);
    platform::ui::VNCommonUIDrawRoundRect(painter, body, kToolTipFrame, kToolTipFace, kToolTipFace);
    // Drawn after the body, because the two overlap by a pixel row and the title's frame has to
    // end up on top.
    platform::ui::VNCommonUIDrawRoundRect(painter, title, kToolTipFrame, kToolTipFace,
                                          platform::ui::VNCommonUIDarker(kToolTipFace, 0.8));
    CQRDC dc(painter);
    dc.DrawTextInRect(title_, titleFont_, kToolTipText, TRANSPARENT, kCentred, title);

    const int row = layout.lineHeight + 1;
    const int hot = model_.LineAt(Cursor());
    const CTarnUIToolTipExTipList& tips = model_.Tips();
    for (int i = 0; i < tips.GetCount(); ++i) {
        std::u16string_view text = tips.GetAt(i)->text;
        // The body's first row stays blank: with a line height of 14, row is 15 and the first line
        // starts at body.top + 15. LineAt counts the same way, so line i is hot at i + 1.
        const int top = body.top + (i + 1) * row;
        COLORREF colour = kToolTipText;
        if (hot == i + 1) {
            dc.FillSolid(kHotLine, {body.left + 2, top, body.right - 2, top + row});
            colour = kHotText;
        }
        int left = body.left + 8;
        if (text.front() == u'\t') {
            text.remove_prefix(1);
            left += 12;
        }
        dc.DrawTextInRect(text, font_, colour, TRANSPARENT,
                          DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX,
                          {left, top, body.right - 2, top + row});
    }
}

void CTarnUIToolTipEx::mouseMoveEvent(QMouseEvent*) {
    // A repaint is enough, since paintEvent looks up the hot line from the cursor itself.
    update();
}

void CTarnUIToolTipEx::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || closing_) return;
    const QPoint p = event->globalPosition().toPoint();
    const CTarnUIToolTipExTip* tip = model_.TipAt({p.x(), p.y()});
    // notify_ is a raw pointer, so it may be used only while notifyLife_ has not expired. The
    // message is queued, so its handler runs after this one has returned.
    if (tip != nullptr && tip->message != 0 && !notifyLife_.expired())
        platform::ui::PostMessage(notify_, tip->message, tip->wParam, tip->lParam);
    Close();
}

void CTarnUIToolTipEx::leaveEvent(QEvent*) {
    Close();
}

// closing_ is set before hide, so a leave event or another press that arrives before the deletion
// returns without closing or posting again.
void CTarnUIToolTipEx::Close() {
    if (closing_) return;
    closing_ = true;
    hide();
    deleteLater();
}

}  // namespace tarn::ui
