#include "tarn/ui/kit/drag_drop.h"

#include <QDrag>
#include <QMimeData>
#include <QWidget>

#include <initializer_list>

#include "platform/ui/messages.h"

namespace tarn::ui {

using namespace platform::ui;

namespace {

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
        auto* mime = new QMimeData;
        for (const QString& format : data.formats()) mime->setData(format, data.data(format));
        // The drag deletes itself when it ends; it owns the data from here.
        auto* drag = new QDrag(source);
        drag->setMimeData(mime);
        for (const auto& [effect, action] : kEffects)
            if ((allowed & effect) && dropSource.GiveFeedback(effect) == S_OK)
                drag->setDragCursor(dropSource.Cursor(), action);
        return EffectOfActions(drag->exec(ActionsOfEffect(allowed)));
    }
};

IDragService*& Installed() {
    static IDragService* service = nullptr;
    return service;
}

}  // namespace

UINT TarnUIClipboardFormat() {
    static const UINT format = RegisterWindowMessage(u"Corvane TarnUI Clipboard");
    return format;
}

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

Qt::DropActions ActionsOfEffect(DROPEFFECT effect) {
    Qt::DropActions actions;
    for (const auto& [bit, action] : kEffects)
        if (effect & bit) actions |= action;
    return actions;
}

}  // namespace tarn::ui
