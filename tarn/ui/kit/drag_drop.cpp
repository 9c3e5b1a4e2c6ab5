/*
 * Runs drags out of the kit's windows and turns Qt's drag events into calls on frames and
 * components. An outgoing drag goes through DragService(), which gives the installed service or
 * else one built on QDrag. Incoming drags reach a CTarnUIDropTarget, which filters the events of
 * one window from Register to Revoke. It passes the key state and client point to that window's
 * operations and answers Qt with the effect they return. The effect is remembered from each enter
 * or move, because the drop is carried out with it.
 */
#include "tarn/ui/kit/drag_drop.h"

#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

#include <initializer_list>

#include "platform/ui/keys.h"
#include "platform/ui/messages.h"
#include "tarn/ui/kit/frames.h"

namespace tarn::ui {

using namespace platform::ui;

namespace {

// The order matters: Answer takes the first row that fits, so copy wins over move and move over
// link.
constexpr std::initializer_list<std::pair<DROPEFFECT, Qt::DropAction>> kEffects = {
    {DROPEFFECT_COPY, Qt::CopyAction},
    {DROPEFFECT_MOVE, Qt::MoveAction},
    {DROPEFFECT_LINK, Qt::LinkAction},
};

class QtDragService final : public IDragService {
public:
    DROPEFFECT DoDragDrop(QWidget* source, const QMimeData& data, DROPEFFECT allowed,
                          const CTarnUIDropSource& dropSource) override {
        if (source == nullptr) return DROPEFFECT_NONE;
        // QDrag takes ownership of its data, while the caller's object is only borrowed and may
        // live on the stack, so the formats are copied over.
        auto* mime = new QMimeData;
        for (const QString& format : data.formats()) mime->setData(format, data.data(format));
        // The drag deletes itself when it ends; it owns the data from here.
        auto* drag = new QDrag(source);
        drag->setMimeData(mime);
        // Cursors are set before exec, which blocks until the drag ends. An effect refused by
        // GiveFeedback keeps Qt's own cursor.
        for (const auto& [effect, action] : kEffects)
            if ((allowed & effect) && dropSource.GiveFeedback(effect) == S_OK)
                drag->setDragCursor(dropSource.Cursor(), action);
        return EffectOfActions(drag->exec(ActionsOfEffect(allowed)));
    }
};

// Returns a reference to the pointer itself, so that SetDragService can assign through it. Null
// means the toolkit's service is in use.
IDragService*& Installed() {
    static IDragService* service = nullptr;
    return service;
}

DWORD KeyState(const QDropEvent& event) {
    DWORD state = MouseKeyFlags(event.buttons(), event.modifiers());
    if (event.modifiers().testFlag(Qt::AltModifier)) state |= MK_ALT;
    return state;
}

// The event's point in the client coordinates of the window it was sent to.
POINT ClientPoint(QWidget* window, const QDropEvent& event) {
    QPoint p = event.position().toPoint();
    if (auto* wnd = dynamic_cast<CWnd*>(window)) {
        // Qt gives the position relative to the outer window, but the client area may be a child
        // widget. With that child at (3, 19), the point (10, 30) becomes (7, 11).
        QWidget* client = wnd->ClientArea();
        if (client != window) p = client->mapFrom(window, p);
    }
    return POINT{p.x(), p.y()};
}

// Picks a single action from a mask: effect 3 (copy and move) against a drag that offers only move
// is accepted as a move. With no action in common the event is refused.
void Answer(QDropEvent& event, DROPEFFECT effect) {
    for (const auto& [bit, action] : kEffects) {
        if ((effect & bit) && event.possibleActions().testFlag(action)) {
            event.setDropAction(action);
            event.accept();
            return;
        }
    }
    event.ignore();
}

}  // namespace

UINT TarnUIClipboardFormat() {
    static const UINT format = RegisterWindowMessage(u"Corvane TarnUI Clipboard");
    return format;
}

// Compares whole values, not bits, so a combination such as copy and move (3) gets the default
// cursors.
HRESULT CTarnUIDropSource::GiveFeedback(DROPEFFECT effect) const {
    const bool known =
        effect == DROPEFFECT_COPY || effect == DROPEFFECT_MOVE || effect == DROPEFFECT_LINK;
    return known && !cursor_.isNull() ? S_OK : DRAGDROP_S_USEDEFAULTCURSORS;
}

IDragService& DragService() {
    static QtDragService toolkit;
    IDragService* service = Installed();
    return service != nullptr ? *service : toolkit;
}

// The service is not owned: the caller keeps it alive until another one, or null, is installed.
IDragService* SetDragService(IDragService* service) {
    IDragService* before = Installed();
    Installed() = service;
    return before;
}

DROPEFFECT EffectOfActions(Qt::DropActions actions) {
    DROPEFFECT effect = DROPEFFECT_NONE;
    for (const auto& [bit, action] : kEffects)
        if (actions.testFlag(action)) effect |= bit;
    return effect;
}

// Bits other than copy, move and link are dropped: 0x80000001, copy with scroll, gives CopyAction
// alone.
Qt::DropActions ActionsOfEffect(DROPEFFECT effect) {
    Qt::DropActions actions;
    for (const auto& [bit, action] : kEffects)
        if (effect & bit) actions |= action;
    return actions;
}

CTarnUIDropTarget::~CTarnUIDropTarget() {
    Revoke();
}

// One target serves one window at a time; call Revoke before registering another.
bool CTarnUIDropTarget::Register(QWidget* window) {
    if (window == nullptr || window_ != nullptr) return false;
    window_ = window;
    window->setAcceptDrops(true);
    window->installEventFilter(this);
    return true;
}

// The QPointer turns null when the window is destroyed, so this does nothing if the window went
// first.
void CTarnUIDropTarget::Revoke() {
    if (window_ == nullptr) return;
    window_->removeEventFilter(this);
    window_->setAcceptDrops(false);
    window_ = nullptr;
    last_ = DROPEFFECT_NONE;
}

// A window of neither kind gets no effect, which Answer turns into a refusal.
DROPEFFECT CTarnUIDropTarget::OnDragEnter(QWidget* window, const QMimeData* data, DWORD keyState,
                                          POINT point) {
    if (auto* component = dynamic_cast<CTarnUIComponentBase*>(window))
        return component->OnComponentDragEnter(data, keyState, point);
    if (auto* frame = dynamic_cast<CTarnUIFrameBase*>(window))
        return frame->OnFrameDragEnter(data, keyState, point);
    return DROPEFFECT_NONE;
}

DROPEFFECT CTarnUIDropTarget::OnDragOver(QWidget* window, const QMimeData* data, DWORD keyState,
                                         POINT point) {
    if (auto* component = dynamic_cast<CTarnUIComponentBase*>(window))
        return component->OnComponentDragOver(data, keyState, point);
    if (auto* frame = dynamic_cast<CTarnUIFrameBase*>(window))
        return frame->OnFrameDragOver(data, keyState, point);
    return DROPEFFECT_NONE;
}

bool CTarnUIDropTarget::OnDrop(QWidget* window, const QMimeData* data, DROPEFFECT effect,
                               POINT point) {
    if (auto* component = dynamic_cast<CTarnUIComponentBase*>(window))
        return component->OnComponentDrop(data, effect, point);
    if (auto* frame = dynamic_cast<CTarnUIFrameBase*>(window))
        return frame->OnFrameDrop(data, effect, point);
    return false;
}

void CTarnUIDropTarget::OnDragLeave(QWidget* window) {
    if (auto* component = dynamic_cast<CTarnUIComponentBase*>(window))
        component->OnComponentDragLeave();
    else if (auto* frame = dynamic_cast<CTarnUIFrameBase*>(window))
        frame->OnFrameDragLeave();
}

DROPEFFECT CTarnUIDropTarget::OnDragScroll(QWidget*, DWORD, POINT) {
    return DROPEFFECT_NONE;
}

bool CTarnUIDropTarget::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_) return false;
    QWidget* window = window_;
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto& drag = static_cast<QDropEvent&>(*event);
            const DWORD keys = KeyState(drag);
            const POINT point = ClientPoint(window, drag);
            last_ = event->type() == QEvent::DragEnter
                        ? OnDragEnter(window, drag.mimeData(), keys, point)
                        : OnDragOver(window, drag.mimeData(), keys, point);
            Answer(drag, last_);
            // Returning true keeps the event from the widget's own handlers.
            return true;
        }
        case QEvent::DragLeave:
            last_ = DROPEFFECT_NONE;
            OnDragLeave(window);
            return true;
        case QEvent::Drop: {
            auto& drop = static_cast<QDropEvent&>(*event);
            // The effect is the one the last enter or move answered, as the drag loop keeps it.
            const DROPEFFECT effect = last_;
            last_ = DROPEFFECT_NONE;
            if (OnDrop(window, drop.mimeData(), effect, ClientPoint(window, drop)))
                Answer(drop, effect);
            else
                drop.ignore();
            return true;
        }
        default:
            return false;
    }
}

}  // namespace tarn::ui
