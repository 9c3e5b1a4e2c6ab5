#include "tarn/ui/windows/window_frame.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QSlider>
#include <QThread>

#include <map>
#include <mutex>
#include <tuple>
#include <variant>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/prompts.h"
#include "platform/ui/window.h"
#include "tarn/ui/kit/images.h"
#include "tarn/ui/kit/qrdc.h"

namespace tarn::ui::windows {

namespace {

RECT FromQRect(const QRect& r) {
    return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// Where the placement opens on this desktop.
RECT OnScreen(const RECT& placement) {
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary == nullptr) return placement;
    std::vector<RECT> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.push_back(FromQRect(screen->geometry()));
    return PlaceOnScreens(placement, screens, FromQRect(primary->availableGeometry()));
}

UINT TextFormat(TextAlign align) {
    switch (align) {
        case TextAlign::Centre:
            return platform::ui::DT_CENTER | platform::ui::DT_SINGLELINE;
        case TextAlign::Right:
            return platform::ui::DT_RIGHT | platform::ui::DT_SINGLELINE;
        default:
            return platform::ui::DT_LEFT | platform::ui::DT_SINGLELINE;
    }
}

platform::ui::Rect ToRect(const RECT& r) {
    return platform::ui::Rect{r.left, r.top, r.right, r.bottom};
}

// A display font as a Qt font, made once per face, size and weight; the window's own font for
// a text without a face.
const QFont& FontOf(const DisplayFont& font, const QFont& window) {
    if (font.face.empty()) return window;
    static std::mutex lock;
    static std::map<std::tuple<std::u16string, int, bool>, QFont> fonts;
    std::lock_guard guard(lock);
    const auto key = std::make_tuple(font.face, font.points, font.bold);
    auto found = fonts.find(key);
    if (found == fonts.end())
        found = fonts
                    .emplace(key, platform::ui::MakeFont(font.face,
                                                         -platform::ui::PointsToHeight(font.points),
                                                         font.bold ? 700 : 400))
                    .first;
    return found->second;
}

const QFont& WindowFont() {
    static const QFont font =
        platform::ui::MakeFont(u"MS Sans Serif", -platform::ui::PointsToHeight(8));
    return font;
}

LONG MeasureText(std::u16string_view text, const DisplayFont& font) {
    const QFontMetrics metrics(FontOf(font, WindowFont()));
    return metrics.horizontalAdvance(
        QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
}

// Paints one step of a display list.
struct ItemPainter {
    QPainter& painter;
    CQRDC& dc;
    const QFont& font;

    void operator()(const DisplayFill& fill) const { dc.FillSolid(fill.colour, ToRect(fill.rect)); }
    void operator()(const DisplayPolygon& polygon) const {
        QPolygon points;
        for (const POINT& p : polygon.points) points << QPoint(p.x, p.y);
        platform::ui::PainterStateGuard guard(painter);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(platform::ui::ToQColor(polygon.outline), 0));
        painter.setBrush(platform::ui::ToQColor(polygon.fill));
        painter.drawPolygon(points);
    }
    void operator()(const DisplayLine& line) const {
        dc.DrawLine(line.colour, 1, line.from.x, line.from.y, line.to.x, line.to.y);
    }
    void operator()(const DisplayText& text) const {
        dc.DrawTextInRect(text.text, FontOf(text.font, font), text.colour,
                          platform::ui::TRANSPARENT, TextFormat(text.align), ToRect(text.rect));
    }
    void operator()(const DisplayPolyline& line) const {
        if (line.points.size() < 2) return;
        QPolygon points;
        points.reserve(static_cast<qsizetype>(line.points.size()));
        for (const POINT& p : line.points) points << QPoint(p.x, p.y);
        platform::ui::PainterStateGuard guard(painter);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(platform::ui::ToQColor(line.colour), 0));
        painter.drawPolyline(points);
    }
    void operator()(const DisplayImage& image) const {
        if (const CImageBitmap* bitmap = KitBitmap(static_cast<int>(image.image)))
            dc.DrawBitmap(bitmap->Image(), image.rect.left, image.rect.top);
    }
};

class CWindowFrameFactory final : public IWindowViewFactory {
public:
    IWindowView* CreateWindowView(IWindowViewModel* model, const WindowViewArgs& args) override {
        if (model == nullptr) return nullptr;
        // Texts are laid out by their widths in the fonts the views draw them with.
        SetTextWidthMeasure(&MeasureText);
        auto* frame = new CWindowFrame(model, args);
        if (!frame->HasWindow()) {
            delete frame;
            return nullptr;
        }
        return frame;
    }
};

}  // namespace

CWindowFrame::CWindowFrame(IWindowViewModel* model, const WindowViewArgs& args) : model_(model) {
    model_->AddRef();
    QObject::connect(&repaint_, &QTimer::timeout, this, [this] { Invalidate(false); });
    const RECT placement = OnScreen(args.placement);
    if (!Create(args.title, args.style, placement, platform::ui::WidgetFromHandle(args.parent)))
        return;
    // The frame's own setting of its place: the window keeps it up to date from here on.
    model_->OnPlacement(GetWindowRect());
    for (const WindowSlider& s : model_->Sliders()) {
        auto* slider = new QSlider(Qt::Horizontal, ClientArea());
        slider->setTickPosition(QSlider::NoTicks);
        slider->setRange(s.minimum, s.maximum);
        slider->setValue(s.position);
        slider->setGeometry(s.rect.left, s.rect.top, s.rect.right - s.rect.left,
                            s.rect.bottom - s.rect.top);
        slider->show();
        const int id = s.id;
        QObject::connect(slider, &QSlider::valueChanged, this,
                         [this, id](int position) { model_->OnSlider(id, position); });
        sliders_[id] = slider;
    }
    SetRepaintPeriod(args.repaintPeriod);
}

CWindowFrame::~CWindowFrame() {
    repaint_.stop();
    model_->OnViewDestroyed();
    model_->Release();
}

bool CWindowFrame::IsOnViewThread() {
    return QThread::currentThread() == thread();
}

void CWindowFrame::SetOpacity(bool layered, int percent) {
    alpha_ = layered ? percent * 255 / 100 : 255;
    setWindowOpacity(alpha_ / 255.0);
}

void CWindowFrame::Show() {
    ShowWindow(platform::ui::SW_SHOW);
}

void CWindowFrame::Invalidate(bool full) {
    QWidget* client = ClientArea();
    if (full) {
        client->update();
        return;
    }
    const int top = model_->RepaintTop();
    client->update(0, top, client->width(), client->height() - top);
}

void CWindowFrame::SetRepaintPeriod(int milliseconds) {
    if (milliseconds <= 0) {
        repaint_.stop();
        return;
    }
    repaint_.start(milliseconds);
}

void CWindowFrame::UpdateSliders() {
    for (const WindowSlider& s : model_->Sliders()) {
        auto found = sliders_.find(s.id);
        if (found == sliders_.end() || found->second == nullptr) continue;
        found->second->setGeometry(s.rect.left, s.rect.top, s.rect.right - s.rect.left,
                                   s.rect.bottom - s.rect.top);
    }
}

QSlider* CWindowFrame::Slider(int id) const {
    auto found = sliders_.find(id);
    return found != sliders_.end() ? found->second.data() : nullptr;
}

void CWindowFrame::Destroy() {
    if (!IsOnViewThread()) {
        // Dropped by Qt when the frame is deleted first (its owner went).
        QMetaObject::invokeMethod(
            this, [this] { Destroy(); }, Qt::QueuedConnection);
        return;
    }
    repaint_.stop();
    if (HasWindow())
        DestroyWindow();  // deletes the frame from the event loop
    else
        deleteLater();
}

LRESULT CWindowFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case platform::ui::WM_PAINT:
            if (QPainter* painter = platform::ui::PainterOf(wParam)) PaintClient(*painter);
            return 0;
        case platform::ui::WM_ERASEBKGND:
            return TRUE;  // the display list covers the client area
        case platform::ui::WM_SIZE:
        case platform::ui::WM_MOVE: {
            const LRESULT result = CVNCommonUIMiniFrameWnd::WindowProc(message, wParam, lParam);
            model_->OnPlacement(GetWindowRect());
            if (message == platform::ui::WM_SIZE) {
                UpdateSliders();
                Invalidate(true);
            }
            return result;
        }
        case platform::ui::WM_RBUTTONDOWN:
            ContextMenu(lParam);
            return 0;
        case platform::ui::WM_RBUTTONDBLCLK:
            model_->OnRightDoubleClick();
            break;
        case platform::ui::WM_LBUTTONDBLCLK:
            model_->OnLeftDoubleClickAt(
                POINT{platform::ui::PointX(lParam), platform::ui::PointY(lParam)});
            break;
        case platform::ui::WM_CLOSE:
            // The window decides: it ends itself (and this view) or stays.
            model_->OnCloseBox();
            return 0;
        case platform::ui::WM_DESTROY:
            repaint_.stop();
            break;
        default:
            break;
    }
    return CVNCommonUIMiniFrameWnd::WindowProc(message, wParam, lParam);
}

void CWindowFrame::PaintClient(QPainter& painter) {
    const QWidget* client = ClientArea();
    DisplayList list;
    model_->Paint(list, SIZE{client->width(), client->height()});
    PaintDisplayList(painter, list);
}

void PaintDisplayList(QPainter& painter, const DisplayList& list) {
    CQRDC dc(painter);
    const ItemPainter paint{painter, dc, WindowFont()};
    for (const DisplayItem& item : list.items) std::visit(paint, item);
}

void CWindowFrame::ContextMenu(LPARAM clientPoint) {
    ClientArea()->setFocus(Qt::MouseFocusReason);
    const platform::ui::CMenu menu = model_->ContextMenu();
    if (menu.GetMenuItemCount() == 0) return;
    platform::ui::MenuRequest request;
    request.owner = static_cast<QWidget*>(this);
    request.screenPoint =
        ClientToScreen(POINT{platform::ui::PointX(clientPoint), platform::ui::PointY(clientPoint)});
    request.flags = platform::ui::TPM_CENTERALIGN | platform::ui::TPM_RIGHTBUTTON;
    // The frame may be gone when the menu returns: the model answers a command all the same.
    IWindowViewModel* model = model_;
    model->AddRef();
    const UINT command = platform::ui::Prompts().TrackPopupMenu(menu, request);
    if (command != 0) model->OnCommand(command);
    model->Release();
}

IWindowViewFactory& WindowFrameFactory() {
    static CWindowFrameFactory factory;
    return factory;
}

}  // namespace tarn::ui::windows
