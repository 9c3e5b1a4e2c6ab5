#pragma once
// The window of a kit control: it paints the control's model with the kit's device context and
// feeds it Qt's input as window messages (mouse key flags, wheel notches of 120, virtual keys
// and scan codes from the one key table).

#include <QFont>
#include <QImage>
#include <QPointer>

#include "platform/ui/window.h"
#include "tarn/ui/kit/model/component.h"
#include "tarn/ui/kit/painter.h"
#include "tarn/ui/kit/prompts.h"
#include "tarn/ui/kit/qrdc.h"

namespace tarn::ui {

// From now on controls whose parent is a window get one, and posts run on the application's
// event loop. Call on the application's thread once it has a QApplication; later calls change
// nothing.
void InstallKitWindows();

class CComponentWnd final : public platform::ui::CWnd, public IComponentWindow {
public:
    CComponentWnd(CTarnUIEffectAdvComponentBase& control, QWidget* parent);
    ~CComponentWnd() override;

    CTarnUIEffectAdvComponentBase* Control() const { return control_; }
    CValuePrompt* Prompt() const { return prompt_.data(); }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    bool IsVisible() const override { return isVisible(); }
    void Place(int left, int top, int width, int height, bool repaint) override;
    void Enable(bool enabled) override { setEnabled(enabled); }
    void Show(bool show) override { setVisible(show); }
    void Invalidate() override { update(); }
    void PaintNow() override { repaint(); }
    void TakeFocus() override { setFocus(Qt::MouseFocusReason); }
    void OpenValuePrompt(const KitRect& rect, float value, int decimals) override;
    void CloseValuePrompt() override;
    void CaptureMouse() override;
    void ReleaseMouse() override;
    void TrackMouseLeave() override { leaveTracked_ = true; }
    int TextWidth(std::u16string_view text) const override;
    void Detach() override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    CTarnUIEffectAdvComponentBase* control_;
    QPointer<CValuePrompt> prompt_;
    int depth_ = 0;  // event handlers of this window running
    bool leaveTracked_ = false;
};

// The paint cycle of a control onto painter (its window, or an image of its size).
void PaintComponent(CTarnUIEffectAdvComponentBase& control, QPainter& painter);

}  // namespace tarn::ui
