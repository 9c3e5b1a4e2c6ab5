/*
 * Renders one history window, filled with synthetic load values, to a picture file. The window
 * factory is swapped first and put back last, so the window lives wholly under the picture's
 * frames. In between, the history is sized, filled and shown, and pending events run before the
 * frame is grabbed. The samples are written and read under the list lock.
 */
#include <QApplication>

#include <cmath>
#include <cstdio>

#include "platform/core/wstring.h"
#include "platform/ui/frame.h"
#include "tarn/ui/windows/model/history_window.h"
#include "tarn/ui/windows/window_frame.h"
#include "tools/screens/screens.h"

namespace tarn::ui::screens {

namespace {

using namespace tarn::monitoring;
using namespace tarn::ui::windows;

// A history window of load-like figures that keeps nothing in the registry and reads nothing:
// the picture fills its samples.
class PictureHistory final : public CTarnHistoryWnd {
public:
    PictureHistory() : CTarnHistoryWnd(nullptr) {
        AddList(values_);
        SetPlacement(RECT{40, 40, 360, 260});
    }
    void Fill() {
        std::lock_guard lock(ListLock());
        // Counts down to 0 so that the sample with both sines at zero, 0.45, is added last. The
        // terms keep each value between 0.05 and 0.85.
        for (int i = HistorySize() - 1; i >= 0; --i)
            values_.Add(0.45 + 0.3 * std::sin(i / 6.0) + 0.1 * std::sin(i * 1.7));
    }
    platform::ui::CMiniFrameWnd* Frame() const {
        IWindowView* view = View();
        // Null when there is no view or its window is another type; Windows() then reports
        // failure.
        return view != nullptr ? dynamic_cast<platform::ui::CMiniFrameWnd*>(
                                     static_cast<QWidget*>(view->Window()))
                               : nullptr;
    }

protected:
    std::u16string Title() const override { return u"History window"; }
    std::vector<std::u16string> KeyLevels() const override { return {}; }
    unsigned KeptSettings() const override { return 0; }
    bool Samples() const override { return false; }
    void Acquire() override {}
    void DrawGraphs(DisplayList& out, const RECT& graph, SIZE client) override {
        std::vector<double> heights;
        double newest = 0;
        {
            // Held only while copying; the drawing below uses the local heights. With no samples
            // the status shows 0 %.
            std::lock_guard lock(ListLock());
            for (double v : values_) heights.push_back(FractionHeight(v, graph.bottom - graph.top));
            if (!values_.Empty()) newest = values_[0];
        }
        DrawGraph(out, graph, heights, RGB(255, 255, 128));
        char status[32];
        std::snprintf(status, sizeof status, "Load = %.0f %%", newest * 100);
        out.Text(RECT{10, client.cy - 13, client.cx - 10, client.cy}, platform::W(status),
                 RGB(0, 0, 0));
    }

private:
    CSampleList<double> values_;
};

}  // namespace

// A history window with its samples, on the frame the module gives the windows.
bool Windows(const QDir& folder) {
    IWindowViewFactory* previous = SetWindowViewFactory(&WindowFrameFactory());
    auto* window = new PictureHistory;
    bool ok = window->Open(nullptr);
    if (ok) {
        // Must precede Fill, which adds HistorySize() samples.
        window->SetHistorySize(60);
        window->Fill();
        window->Show();
        QApplication::processEvents();
        platform::ui::CMiniFrameWnd* frame = window->Frame();
        ok = frame != nullptr && Save(folder, "window-history", frame->GrabWindow(), 2);
        window->Destroy();
        QApplication::processEvents();
    }
    // Reached when Open fails too, so the previous factory always returns.
    SetWindowViewFactory(previous);
    return ok;
}

}  // namespace tarn::ui::screens
