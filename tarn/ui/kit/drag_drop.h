#pragma once
// Drag and drop between the kit's frames and component windows. The data travels as the bytes
// of one MIME type, the kit's clipboard format; what the bytes mean belongs to the derived
// frames. Receivers get the bytes with their length, never a bare handle: a drop may come from
// another program. The drag itself runs behind a service, so that tests drive it without a
// system drag.

#include <QByteArray>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "platform/core/hresult.h"
#include "platform/core/types.h"

class QMimeData;

namespace tarn::ui {

class CTarnUIComponentBase;
class CTarnUIFrameBase;

using DROPEFFECT = DWORD;
inline constexpr DROPEFFECT DROPEFFECT_NONE = 0;
inline constexpr DROPEFFECT DROPEFFECT_COPY = 1;
inline constexpr DROPEFFECT DROPEFFECT_MOVE = 2;
inline constexpr DROPEFFECT DROPEFFECT_LINK = 4;
inline constexpr DROPEFFECT DROPEFFECT_SCROLL = 0x80000000;

// The key state of drag events: MK_* flags, with Alt as MK_ALT.
inline constexpr DWORD MK_ALT = 0x0020;

inline constexpr HRESULT DRAGDROP_S_USEDEFAULTCURSORS = 0x00040102;

// The kit's clipboard format, as the MIME type its drag data travels under.
inline constexpr char kTarnUIClipboardFormat[] = "Corvane TarnUI Clipboard";
// Its registered number, the same for the whole process.
UINT TarnUIClipboardFormat();

// The drag cursor of the kit's drags: one image for copy, move and link.
class CTarnUIDropSource {
public:
    CTarnUIDropSource() = default;
    explicit CTarnUIDropSource(QPixmap cursor) : cursor_(std::move(cursor)) {}

    // S_OK when the cursor stands for the effect (copy, move, link) and there is one;
    // otherwise DRAGDROP_S_USEDEFAULTCURSORS, and the toolkit's own cursors stand.
    HRESULT GiveFeedback(DROPEFFECT effect) const;
    const QPixmap& Cursor() const { return cursor_; }

private:
    QPixmap cursor_;
};

// Runs a drag out of a window: what the system's drag loop does.
class IDragService {
public:
    // Drags data out of source with the effects allowed; answers the effect of the drop, 0
    // when there was none.
    virtual DROPEFFECT DoDragDrop(QWidget* source, const QMimeData& data, DROPEFFECT allowed,
                                  const CTarnUIDropSource& dropSource) = 0;

protected:
    ~IDragService() = default;
};

// The toolkit's drag (QDrag) until another is installed.
IDragService& DragService();
// Returns the one installed before; null installs the toolkit's again.
IDragService* SetDragService(IDragService* service);

// Qt's drop actions and the system's drop effects, both ways.
DROPEFFECT EffectOfActions(Qt::DropActions actions);
Qt::DropActions ActionsOfEffect(DROPEFFECT effect);

// Makes a window a drop target: the drag events Qt sends it go to the component operations
// when the window is a CTarnUIComponentBase, to the frame operations when it is a
// CTarnUIFrameBase, and are refused otherwise. Points are in the window's client coordinates.
class CTarnUIDropTarget : public QObject {
public:
    CTarnUIDropTarget() = default;
    ~CTarnUIDropTarget() override;

    // False when window is null or already registered elsewhere.
    bool Register(QWidget* window);
    void Revoke();
    QWidget* Window() const { return window_; }

    virtual DROPEFFECT OnDragEnter(QWidget* window, const QMimeData* data, DWORD keyState,
                                   POINT point);
    virtual DROPEFFECT OnDragOver(QWidget* window, const QMimeData* data, DWORD keyState,
                                  POINT point);
    virtual bool OnDrop(QWidget* window, const QMimeData* data, DROPEFFECT effect, POINT point);
    virtual void OnDragLeave(QWidget* window);
    virtual DROPEFFECT OnDragScroll(QWidget* window, DWORD keyState, POINT point);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    DROPEFFECT last_ = DROPEFFECT_NONE;  // the answer to the last enter or move
};

}  // namespace tarn::ui
