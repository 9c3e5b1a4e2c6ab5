#pragma once
// A monitoring window's view in the UI module: the common mini frame that paints the window's
// display list in its client area through the drawing layer, holds its sliders, shows its
// context menu through the prompts and hands the close box, the double-clicks, moves and
// resizes to the window. Its opacity is the frame's window opacity.

#include <QPointer>
#include <QTimer>

#include <map>
#include <optional>
#include <memory>

#include "platform/ui/common_ui.h"
#include "tarn/monitoring/window_view.h"

class QCheckBox;
class QSlider;

namespace tarn::ui::pages {
class CPageControls;
}

namespace tarn::ui::windows {

using platform::ui::LPARAM;
using platform::ui::LRESULT;
using platform::ui::WPARAM;

class CWindowFrame final : public platform::ui::CVNCommonUIMiniFrameWnd,
                           public monitoring::IWindowView {
public:
    // Hidden until Show; keeps a reference to the model.
    CWindowFrame(monitoring::IWindowViewModel* model, const monitoring::WindowViewArgs& args);
    ~CWindowFrame() override;

    bool IsOnViewThread() override;
    monitoring::HWND Window() override { return static_cast<QWidget*>(this); }
    bool SupportsOpacity() override { return true; }
    void SetOpacity(bool layered, int percent) override;
    void Show() override;
    void Invalidate(bool full) override;
    void SetRepaintPeriod(int milliseconds) override;
    void UpdateSliders() override;
    void ResizeClient(SIZE client) override;
    void Destroy() override;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    // Deleted at once when none of its handlers runs (its holder closed it), so that nothing of
    // the window outlives its holder; from the event loop otherwise.
    void PostNcDestroy() override;

public:
    // The alpha applied (0 to 255), 255 when opaque.
    int Alpha() const { return alpha_; }
    QSlider* Slider(int id) const;
    QCheckBox* CheckBox(int id) const;
    monitoring::IWindowViewModel* Model() const { return model_; }
    // The widget of a dialog's control; null without one.
    QWidget* Control(int id) const;
    int RepaintPeriod() const { return repaint_.isActive() ? repaint_.interval() : 0; }

private:
    void PaintClient(QPainter& painter);
    void ContextMenu(LPARAM clientPoint);
    void PlaceControls();

    class CControlsModel;
    monitoring::IWindowViewModel* model_;
    // A dialog's controls: the pages' widgets, told through the window.
    std::unique_ptr<CControlsModel> controlsModel_;
    std::unique_ptr<pages::CPageControls> controls_;
    QTimer repaint_;
    std::map<int, QPointer<QSlider>> sliders_;
    std::map<int, QPointer<QCheckBox>> checkBoxes_;
    int alpha_ = 255;
    int handling_ = 0;  // handlers of the frame running
    // Where the frame was placed, without a place of the user's, while it stays there.
    std::optional<RECT> placedClear_;
    bool resizable_ = false;  // the user may resize it, so its placement may make it shorter
};

// Paints a display list in order through the drawing layer, texts without a font of their own in
// the windows' font.
void PaintDisplayList(QPainter& painter, const monitoring::DisplayList& list);

// Makes a CWindowFrame for any window, a CDialogFrame for a dialog window; the caller has
// checked that views can be made here.
monitoring::IWindowViewFactory& WindowFrameFactory();

}  // namespace tarn::ui::windows
