/*
 * Turns a window model of the monitoring library into a real Qt window and carries events between
 * the two. The factory makes a frame around a model; the frame holds a reference to that model
 * from construction to destruction and asks it for its sliders, check boxes, dialog controls, menu
 * and picture. Messages enter through WindowProc, which passes moves, clicks and the close box to
 * the model. Painting runs the other way: the model fills a display list, which PaintDisplayList
 * draws item by item. A repaint timer ticks the model and marks its changing part for painting. A
 * frame opened without a place of the user's remembers where it was put, so that its first
 * ResizeClient can place it afresh.
 */
#include "tarn/ui/windows/window_frame.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QThread>

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>
#include <variant>
#include <vector>

#include "platform/ui/dialog_controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/prompts.h"
#include "platform/ui/window.h"
#include "tarn/ui/kit/images.h"
#include "tarn/ui/kit/open_place.h"
#include "tarn/ui/kit/qrdc.h"
#include "tarn/ui/pages/page_controls.h"
#include "tarn/ui/windows/model/place_clear.h"
#include "tarn/ui/windows/dialog_frame.h"
#include "tarn/ui/windows/window_images.h"

namespace tarn::ui::windows {

namespace {

// The right and bottom edges are computed, since QRect::right() and bottom() name the last pixel
// inside while RECT names the first one outside: a QRect at 0 of width 700 has right() 699, and
// gives a RECT with right 700.
RECT FromQRect(const QRect& r) {
    return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// Where the placement opens on this desktop. A window's default placement, no place of the
// user's, opens at its size (shorter, down to `minHeight` where it has one, where it finds no
// clear place at its size) where it covers no other window's title (`self` is the window,
// `group` the windows opened with it).
RECT OnScreen(const RECT& placement, bool placed, const QWidget* self = nullptr,
              LONG minHeight = 0, int group = 0, PlaceCost* cost = nullptr) {
    // Without a screen there is nothing to fit to: the placement goes back as it came and `cost`
    // is not written.
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary == nullptr) return placement;
    // Here just the size of `placement` counts; its corner is not passed on, so a caller may give
    // any position.
    if (!placed)
        return OpenPlace(SIZE{placement.right - placement.left, placement.bottom - placement.top},
                         self, minHeight, group, cost);
    // The screens are passed with their whole areas, but the primary one with its available area,
    // which leaves out taskbars and the like.
    std::vector<RECT> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.push_back(FromQRect(screen->geometry()));
    return monitoring::PlaceOnScreens(placement, screens, FromQRect(primary->availableGeometry()));
}

UINT TextFormat(monitoring::TextAlign align) {
    switch (align) {
        case monitoring::TextAlign::Centre:
            return platform::ui::DT_CENTER | platform::ui::DT_SINGLELINE;
        case monitoring::TextAlign::Right:
            return platform::ui::DT_RIGHT | platform::ui::DT_SINGLELINE;
        // An alignment that is neither Centre nor Right is drawn from the left. In all three cases
        // the text stays on one line, so a text wider than its rectangle does not wrap.
        default:
            return platform::ui::DT_LEFT | platform::ui::DT_SINGLELINE;
    }
}

platform::ui::Rect ToRect(const RECT& r) {
    return platform::ui::Rect{r.left, r.top, r.right, r.bottom};
}

// A display font as a Qt font, made once per face, size and weight; the window's own font for
// a text without a face.
const QFont& FontOf(const monitoring::DisplayFont& font, const QFont& window) {
    if (font.face.empty()) return window;
    // The map is shared by all callers, hence the lock. The reference returned outlives it:
    // std::map does not move its elements when others are added, and none is erased here, so a
    // caller may keep using the font while another thread adds one.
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

// Measures with the same FontOf and window font that PaintDisplayList draws with. If the two
// differed, texts the model lays out by these widths would overlap or leave gaps.
LONG MeasureText(std::u16string_view text, const monitoring::DisplayFont& font) {
    const QFontMetrics metrics(FontOf(font, WindowFont()));
    return metrics.horizontalAdvance(
        QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
}

// Paints one step of a display list.
struct ItemPainter {
    // Called through std::visit, one overload for each kind of display item; a new kind in the
    // variant does not compile until it has an overload here. The references belong to the
    // PaintDisplayList call that builds it, so it must not outlive that call.
    QPainter& painter;
    CQRDC& dc;
    const QFont& font;

    void operator()(const monitoring::DisplayFill& fill) const {
        dc.FillSolid(fill.colour, ToRect(fill.rect));
    }
    void operator()(const monitoring::DisplayPolygon& polygon) const {
        QPolygon points;
        for (const POINT& p : polygon.points) points << QPoint(p.x, p.y);
        platform::ui::PainterStateGuard guard(painter);
        // Antialiasing is off so that edges fall on whole pixels in the exact colour, and a pen of
        // width 0 is one pixel wide whatever the painter's scale.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(platform::ui::ToQColor(polygon.outline), 0));
        painter.setBrush(platform::ui::ToQColor(polygon.fill));
        painter.drawPolygon(points);
    }
    void operator()(const monitoring::DisplayLine& line) const {
        dc.DrawLine(line.colour, 1, line.from.x, line.from.y, line.to.x, line.to.y);
    }
    void operator()(const monitoring::DisplayText& text) const {
        dc.DrawTextInRect(text.text, FontOf(text.font, font), text.colour,
                          platform::ui::TRANSPARENT, TextFormat(text.align), ToRect(text.rect));
    }
    void operator()(const monitoring::DisplayPolyline& line) const {
        // A single point makes no line, so a polyline of none or one draws nothing.
        if (line.points.size() < 2) return;
        QPolygon points;
        points.reserve(static_cast<qsizetype>(line.points.size()));
        for (const POINT& p : line.points) points << QPoint(p.x, p.y);
        platform::ui::PainterStateGuard guard(painter);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(platform::ui::ToQColor(line.colour), 0));
        painter.drawPolyline(points);
    }
    void operator()(const monitoring::DisplayImage& image) const {
        const CImageBitmap* bitmap = WindowBitmap(static_cast<int>(image.image));
        // Without a key colour the bitmap is drawn whole; otherwise the key is taken as the colour
        // that is left out. The comparison comes before the cast because the "no key" value is not
        // meant as a colour.
        if (image.key == monitoring::DisplayImage::kNoImageKey)
            dc.DrawBitmap(bitmap->Image(), image.rect.left, image.rect.top);
        else
            dc.DrawTransparentBitmap(bitmap->Image(), image.rect.left, image.rect.top,
                                     static_cast<COLORREF>(image.key));
    }
};

class CWindowFrameFactory final : public monitoring::IWindowViewFactory {
public:
    monitoring::IWindowView* CreateWindowView(monitoring::IWindowViewModel* model,
                                              const monitoring::WindowViewArgs& args) override {
        if (model == nullptr) return nullptr;
        // Texts are laid out by their widths in the fonts the views draw them with.
        monitoring::SetTextWidthMeasure(&MeasureText);
        // A model with a dialog gets the dialog's own kind of frame, and is returned without the
        // HasWindow check made below.
        if (model->Dialog() != nullptr) return new CDialogFrame(model, args);
        auto* frame = new CWindowFrame(model, args);
        // The window could not be created. Deleting the frame gives back its reference and also
        // calls the model's OnViewDestroyed, so the model hears of an ended view before this
        // returns null.
        if (!frame->HasWindow()) {
            delete frame;
            return nullptr;
        }
        return frame;
    }
    SIZE ScreenSize() override {
        const QScreen* primary = QGuiApplication::primaryScreen();
        if (primary == nullptr) return SIZE{0, 0};
        return SIZE{primary->geometry().width(), primary->geometry().height()};
    }
};

// Middle-button double-clicks in the client area, which the frame's messages do not carry.
class MiddleDoubleClicks final : public QObject {
public:
    // Takes no reference to the model: it is a child of the client area and relies on the
    // reference the frame holds.
    MiddleDoubleClicks(QObject* parent, monitoring::IWindowViewModel* model)
        : QObject(parent), model_(model) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonDblClick &&
            static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton)
            model_->OnMiddleDoubleClick();
        // The event is observed, not consumed: the client area still gets it after the model has
        // been told.
        return QObject::eventFilter(watched, event);
    }

private:
    monitoring::IWindowViewModel* model_;
};

}  // namespace

// The window's controls as the pages' widgets see their page.
class CWindowFrame::CControlsModel final : public IPageViewModel {
public:
    // An adapter owned by the frame. AddRef and Release go to the window's model and return a
    // fixed 1, so their results say nothing about lifetime, and releasing this object does not
    // delete it.
    explicit CControlsModel(monitoring::IWindowViewModel* model) : model_(model) {}
    HRESULT QueryInterface(REFIID, void** out) override {
        if (out != nullptr) *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override {
        model_->AddRef();
        return 1;
    }
    ULONG Release() override {
        model_->Release();
        return 1;
    }
    UINT DialogTemplate() override {
        const platform::ui::CDialogControls* controls = model_->Controls();
        return controls != nullptr && controls->Template() != nullptr ? controls->Template()->id
                                                                      : 0;
    }
    platform::ui::CDialogControls* Controls() override { return model_->Controls(); }
    void OnCommand(int id, UINT notification) override { model_->OnControl(id, notification); }
    // Both view notices are empty because the frame itself reports to the model: its destructor
    // calls OnViewDestroyed, and passing on the one from the controls would report the end twice.
    void OnViewShown(BOOL) override {}
    void OnViewDestroyed() override {}

private:
    monitoring::IWindowViewModel* model_;
};

CWindowFrame::CWindowFrame(monitoring::IWindowViewModel* model,
                           const monitoring::WindowViewArgs& args)
    : model_(model) {
    // Taken before anything can fail, so that the destructor's Release has its match even when
    // CreateEx fails and the constructor returns early.
    model_->AddRef();
    // The model is ticked first and the area marked afterwards, so the paint that follows shows
    // the state after the tick.
    QObject::connect(&repaint_, &QTimer::timeout, this, [this] {
        model_->OnRepaintTick();
        Invalidate(false);
    });
    resizable_ = (args.style & platform::ui::WS_THICKFRAME) != 0;
    // Made before its contents: it opens at its size, made shorter only once it fits itself
    // to them (ResizeClient).
    const int group = OpenGroup();
    const RECT placement = OnScreen(args.placement, args.placed, nullptr, 0, group);
    // Remembered for ResizeClient, which places the window again if it still stands at this
    // corner. A place of the user's is not remembered and therefore not replaced.
    if (!args.placed) placedClear_ = placement;
    // A constructor cannot return a failure: the frame stays without a window, and its maker has
    // to ask HasWindow.
    if (!CreateEx(args.exStyle, args.title, args.style, placement,
                  platform::ui::WidgetFromHandle(args.parent)))
        return;
    JoinOpenGroup(this, group);
    // The frame's own setting of its place: the window keeps it up to date from here on.
    model_->OnPlacement(GetWindowRect());
    for (const monitoring::WindowSlider& s : model_->Sliders()) {
        auto* slider = new QSlider(Qt::Horizontal, ClientArea());
        slider->setTickPosition(QSlider::NoTicks);
        // The range must come before the value: a new slider runs from 0 to 99, so a position of
        // 300 set first would be cut to 99.
        slider->setRange(s.minimum, s.maximum);
        slider->setValue(s.position);
        slider->setGeometry(s.rect.left, s.rect.top, s.rect.right - s.rect.left,
                            s.rect.bottom - s.rect.top);
        slider->show();
        // Copied, because `s` ends with the loop while the connection lasts. Connecting after
        // setValue keeps the starting position from reaching the model as if the user had moved
        // the slider.
        const int id = s.id;
        QObject::connect(slider, &QSlider::valueChanged, this,
                         [this, id](int position) { model_->OnSlider(id, position); });
        sliders_[id] = slider;
    }
    for (const monitoring::WindowCheckBox& c : model_->CheckBoxes()) {
        auto* box = new QCheckBox(platform::ui::ToQString(c.text), ClientArea());
        box->setFont(platform::ui::MakeFont(u"MS Sans Serif", -platform::ui::PointsToHeight(8)));
        box->setChecked(c.checked);
        box->setGeometry(c.rect.left, c.rect.top, c.rect.right - c.rect.left,
                         c.rect.bottom - c.rect.top);
        box->show();
        const int id = c.id;
        QObject::connect(box, &QCheckBox::toggled, this,
                         [this, id](bool checked) { model_->OnCheckBox(id, checked); });
        checkBoxes_[id] = box;
    }
    if (model_->Controls() != nullptr) {
        // The controls keep using this adapter, so it is made before them, and the destructor
        // drops them before it goes.
        controlsModel_ = std::make_unique<CControlsModel>(model_);
        controls_ = std::make_unique<pages::CPageControls>(controlsModel_.get(), ClientArea());
        PlaceControls();
    }
    SetRepaintPeriod(args.repaintPeriod);
    ClientArea()->installEventFilter(new MiddleDoubleClicks(ClientArea(), model_));
}

CWindowFrame::~CWindowFrame() {
    // The order matters: the timer and the controls both reach the model, so they go first; then
    // the model is told that its view is gone; the reference is given back last, since the model
    // may end with it.
    repaint_.stop();
    controls_.reset();
    model_->OnViewDestroyed();
    model_->Release();
}

// Compares with the thread this object belongs to in Qt, the one where its widgets may be touched.
bool CWindowFrame::IsOnViewThread() {
    return QThread::currentThread() == thread();
}

void CWindowFrame::SetOpacity(bool layered, int percent) {
    // `percent` is how opaque the window is, not how transparent: the 30 % transparency command
    // arrives as 70. The division drops the fraction, so 70 gives 17850 / 100 = 178 and 50 gives
    // 127. Without layering the window is fully opaque whatever the percentage.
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
    // A partial repaint leaves the band above the model's RepaintTop alone, so the timer does not
    // redraw what does not change there.
    const int top = model_->RepaintTop();
    client->update(0, top, client->width(), client->height() - top);
}

void CWindowFrame::SetRepaintPeriod(int milliseconds) {
    // A period of zero or less turns the timer off. Any other period starts it, or restarts it
    // with the new interval if it is running.
    if (milliseconds <= 0) {
        repaint_.stop();
        return;
    }
    repaint_.start(milliseconds);
}

// Sliders are just moved to their new places and keep their positions; check boxes also take over
// the model's state. An id without a widget is skipped, so this may run on a WM_SIZE before the
// constructor has made them.
void CWindowFrame::UpdateSliders() {
    for (const monitoring::WindowSlider& s : model_->Sliders()) {
        auto found = sliders_.find(s.id);
        if (found == sliders_.end() || found->second == nullptr) continue;
        found->second->setGeometry(s.rect.left, s.rect.top, s.rect.right - s.rect.left,
                                   s.rect.bottom - s.rect.top);
    }
    for (const monitoring::WindowCheckBox& c : model_->CheckBoxes()) {
        auto found = checkBoxes_.find(c.id);
        if (found == checkBoxes_.end() || found->second == nullptr) continue;
        found->second->setGeometry(c.rect.left, c.rect.top, c.rect.right - c.rect.left,
                                   c.rect.bottom - c.rect.top);
        // The window's own change is not the user's.
        const QSignalBlocker quiet(found->second.data());
        found->second->setChecked(c.checked);
    }
}

QCheckBox* CWindowFrame::CheckBox(int id) const {
    auto found = checkBoxes_.find(id);
    return found != checkBoxes_.end() ? found->second.data() : nullptr;
}

QWidget* CWindowFrame::Control(int id) const {
    return controls_ ? controls_->Widget(id) : nullptr;
}

void CWindowFrame::PlaceControls() {
    const platform::ui::CDialogControls* controls = model_->Controls();
    // WM_SIZE leads here for windows without dialog controls too, and may come before they are
    // made.
    if (!controls_ || controls == nullptr || controls->Template() == nullptr) return;
    const QWidget* client = ClientArea();
    const SIZE size{client->width(), client->height()};
    for (const platform::ui::DialogItem& item : controls->Template()->items) {
        // The template's rectangle is the starting value. The model may change it for the present
        // client size; when it returns false the widget stays where it is.
        RECT place = item.rect;
        QWidget* widget = controls_->Widget(item.id);
        if (widget == nullptr || !model_->ControlPlace(item.id, size, place)) continue;
        widget->setGeometry(place.left, place.top, place.right - place.left,
                            place.bottom - place.top);
    }
}

void CWindowFrame::ResizeClient(SIZE client) {
    // Queued: a paint may ask, and a resize inside it would paint again at once.
    QMetaObject::invokeMethod(
        this,
        [this, client] {
            // The window may have been destroyed between the request and this call.
            if (!HasWindow()) return;
            const RECT window = GetWindowRect();
            const RECT inner = GetClientRect();
            // The frame's own share is the window's size less the client's, and is added to the
            // wanted client size: a window 320 wide with a client of 300 that asks for 600 becomes
            // 620 wide.
            const LONG width = (window.right - window.left) - inner.right + client.cx;
            const LONG height = (window.bottom - window.top) - inner.bottom + client.cy;
            RECT to{window.left, window.top, window.left + width, window.top + height};
            // A window that fits itself to what it shows right after it opened, where no place
            // of the user's held it, is placed again at its new size.
            if (placedClear_ && placedClear_->left == window.left &&
                placedClear_->top == window.top) {
                const LONG frameWidth = width - client.cx;
                const LONG frameHeight = height - client.cy;
                const int group = OpenGroupOf(this);
                const auto place = [&](LONG clientWidth, LONG clientHeight, PlaceCost* cost) {
                    // A height of 0 tells OnScreen that the window must not be made shorter, which
                    // holds for every frame the user cannot resize.
                    const LONG readable =
                        resizable_ ? model_->ReadableClientHeight(clientWidth) : 0;
                    const RECT r{window.left, window.top, window.left + clientWidth + frameWidth,
                                 window.top + clientHeight + frameHeight};
                    return OnScreen(r, false, this, readable > 0 ? readable + frameHeight : 0,
                                    group, cost);
                };
                PlaceCost cost;
                to = place(client.cx, client.cy, &cost);
                // Too wide for any place that keeps every title in sight and the windows opened
                // with it clear: narrower, where what it shows takes more lines.
                const LONG narrowest = resizable_ ? model_->ReadableClientWidth() : 0;
                // Tries widths in steps of 64 while the best place so far still has a cost in one
                // of these three. With a wanted width of 600 and a narrowest of 400 it tries 536,
                // 472 and 408, then stops, as 344 is too narrow. A `narrowest` of 0 skips the
                // loop.
                for (LONG w = client.cx - 64;
                     (cost.hidden > 0 || cost.offScreen > 0 || cost.apart > 0) && narrowest > 0 &&
                     w >= narrowest;
                     w -= 64) {
                    // Narrower contents usually need more height, so the model is asked anew at
                    // each width; zero or less means it has no answer, and the best place so far
                    // stands.
                    LONG fitting = model_->FittingClientHeight(w);
                    if (fitting <= 0) break;
                    if (const QScreen* screen = QGuiApplication::primaryScreen())
                        fitting = std::min<LONG>(
                            fitting, screen->availableGeometry().height() - frameHeight);
                    // After the cut to the screen's height the contents may no longer be readable
                    // at this width; a smaller step may still do, so the search goes on.
                    if (fitting < model_->ReadableClientHeight(w)) continue;
                    PlaceCost narrower;
                    const RECT r = place(w, fitting, &narrower);
                    // Strictly less, so that at equal cost the wider window found earlier is kept.
                    if (narrower < cost) {
                        cost = narrower;
                        to = r;
                    }
                }
            }
            // Cleared whether or not the window was placed again: later requests resize it at its
            // present corner instead of making it jump.
            placedClear_.reset();
            MoveWindow(to);
        },
        Qt::QueuedConnection);
}

QSlider* CWindowFrame::Slider(int id) const {
    auto found = sliders_.find(id);
    return found != sliders_.end() ? found->second.data() : nullptr;
}

void CWindowFrame::Destroy() {
    // May be called from any thread. From another one the work is queued to the frame's thread,
    // and this returns before the window is gone.
    if (!IsOnViewThread()) {
        // Dropped by Qt when the frame is deleted first (its owner went).
        QMetaObject::invokeMethod(
            this, [this] { Destroy(); }, Qt::QueuedConnection);
        return;
    }
    repaint_.stop();
    // A frame that never got its window, or has already lost it, has no window destruction to
    // delete it, so it is left to the event loop.
    if (HasWindow())
        DestroyWindow();  // deletes the frame from the event loop
    else
        deleteLater();
}

// With no message in progress the frame goes at once, so a holder that closes it on its thread
// finds it gone on return. Within WindowProc, as when the close box makes the model end this view,
// deletion has to wait: the code still running there uses members, down to the `handling_` count
// itself.
void CWindowFrame::PostNcDestroy() {
    if (handling_ == 0)
        delete this;
    else
        deleteLater();
}

LRESULT CWindowFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Counts the WindowProc calls in progress, nested ones included, and counts down on every
    // return path. PostNcDestroy reads it to tell whether the frame may be deleted now.
    struct Handling {
        int& depth;
        explicit Handling(int& d) : depth(d) { ++depth; }
        ~Handling() { --depth; }
    } handling(handling_);
    switch (message) {
        case platform::ui::WM_PAINT:
            // For this message wParam carries the painter to draw with; without one nothing is
            // painted, but the message still counts as handled.
            if (QPainter* painter = platform::ui::PainterOf(wParam)) PaintClient(*painter);
            return 0;
        case platform::ui::WM_ERASEBKGND:
            return TRUE;  // the display list covers the client area
        case platform::ui::WM_SIZE:
        case platform::ui::WM_MOVE: {
            // The base class handles the message first, so that the model is given the rectangle
            // as it stands afterwards. The model's placement is updated before the controls are
            // laid out by it.
            const LRESULT result = CVNCommonUIMiniFrameWnd::WindowProc(message, wParam, lParam);
            model_->OnPlacement(GetWindowRect());
            if (message == platform::ui::WM_SIZE) {
                UpdateSliders();
                PlaceControls();
                // A new size moves the whole picture, so the band above RepaintTop has to be
                // painted too.
                Invalidate(true);
            }
            return result;
        }
        case platform::ui::WM_RBUTTONDOWN:
            // The menu opens on the press, not the release, and the base class does not see this
            // message; the other mouse messages here go on to it after the model.
            ContextMenu(lParam);
            return 0;
        case platform::ui::WM_RBUTTONDBLCLK:
            model_->OnRightDoubleClick();
            break;
        case platform::ui::WM_LBUTTONDOWN:
            model_->OnLeftButtonDown(
                POINT{platform::ui::PointX(lParam), platform::ui::PointY(lParam)});
            break;
        case platform::ui::WM_LBUTTONDBLCLK:
            model_->OnLeftDoubleClickAt(
                POINT{platform::ui::PointX(lParam), platform::ui::PointY(lParam)});
            break;
        case platform::ui::WM_CLOSE:
            // The window decides: it ends itself (and this view) or stays.
            model_->OnCloseBox();
            // Returning without the base class keeps its default closing from destroying a window
            // whose model chose to stay.
            return 0;
        case platform::ui::WM_DESTROY:
            // No tick may reach the model for a window that is going, also when the destruction
            // did not begin in Destroy.
            repaint_.stop();
            break;
        default:
            break;
    }
    return CVNCommonUIMiniFrameWnd::WindowProc(message, wParam, lParam);
}

void CWindowFrame::PaintClient(QPainter& painter) {
    const QWidget* client = ClientArea();
    // A fresh list for each paint, laid out for the client's present size; nothing is kept from
    // one paint to the next.
    monitoring::DisplayList list;
    model_->Paint(list, SIZE{client->width(), client->height()});
    PaintDisplayList(painter, list);
}

void PaintDisplayList(QPainter& painter, const monitoring::DisplayList& list) {
    CQRDC dc(painter);
    const ItemPainter paint{painter, dc, WindowFont()};
    // Items are drawn in list order, later ones over earlier ones, so the model has to put
    // backgrounds first.
    for (const monitoring::DisplayItem& item : list.items) std::visit(paint, item);
}

void CWindowFrame::ContextMenu(LPARAM clientPoint) {
    // The client area takes the focus even when the model has no menu to show.
    ClientArea()->setFocus(Qt::MouseFocusReason);
    const platform::ui::CMenu menu = model_->ContextMenu();
    if (menu.GetMenuItemCount() == 0) return;
    platform::ui::MenuRequest request;
    request.owner = static_cast<QWidget*>(this);
    request.screenPoint =
        ClientToScreen(POINT{platform::ui::PointX(clientPoint), platform::ui::PointY(clientPoint)});
    request.flags = platform::ui::TPM_CENTERALIGN | platform::ui::TPM_RIGHTBUTTON;
    // The frame may be gone when the menu returns: the model answers a command all the same.
    monitoring::IWindowViewModel* model = model_;
    model->AddRef();
    // The menu runs its own event loop, in which the frame can be destroyed. From here on only
    // locals are used, and the extra reference keeps the model alive until its command is done. A
    // result of 0 means that nothing was chosen.
    const UINT command = platform::ui::Prompts().TrackPopupMenu(menu, request);
    if (command != 0) model->OnCommand(command);
    model->Release();
}

monitoring::IWindowViewFactory& WindowFrameFactory() {
    // Made at the first call and kept to the program's end, so its address can be registered and
    // handed back without ownership. It has no state of its own, and every caller shares it.
    static CWindowFrameFactory factory;
    return factory;
}

}  // namespace tarn::ui::windows
