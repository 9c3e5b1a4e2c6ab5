#pragma once
// The view of a dialog window in the UI module: a top-level widget of the dialog's size that
// holds the widgets of its controls (the pages' control binding) and a slider for each of its
// trackbars, hands the user's changes, the Enter key and the close box to the window, and
// follows the trackbars the window moves.

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>

#include "tarn/monitoring/window_dialog.h"
#include "tarn/monitoring/window_view.h"

class QSlider;

namespace tarn::ui::pages {
class CPageControls;
}

namespace tarn::ui::windows {

class CDialogFrame final : public QWidget, public monitoring::IWindowView {
public:
    // Hidden until Show, without an owner window; keeps a reference to the model.
    CDialogFrame(monitoring::IWindowViewModel* model, const monitoring::WindowViewArgs& args);
    ~CDialogFrame() override;

    bool IsOnViewThread() override;
    monitoring::HWND Window() override { return static_cast<QWidget*>(this); }
    bool SupportsOpacity() override { return false; }
    void SetOpacity(bool, int) override {}
    void Show() override;
    void Invalidate(bool) override {}
    void SetRepaintPeriod(int) override {}
    // Shows the trackbars where the window holds them.
    void UpdateSliders() override;
    void Destroy() override;

    // The widget of control `id`: a trackbar's slider or a control of the template.
    QWidget* Control(int id) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    class PageModel;
    QWidget* MakeTrackbar(int id, QWidget* parent);

    monitoring::IWindowViewModel* model_;
    monitoring::IWindowDialog* dialog_;
    std::unique_ptr<PageModel> controlsModel_;
    std::unique_ptr<pages::CPageControls> controls_;
    std::map<int, QPointer<QSlider>> trackbars_;
    int handling_ = 0;       // handlers of the frame running
    bool destroyed_ = false;  // Destroy was called
};

}  // namespace tarn::ui::windows
