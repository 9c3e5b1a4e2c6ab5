#pragma once
// The stack of strip charts under a header of two sliders ("Refresh Rate" and "History Size"):
// the reader samples every graph at the acquisition rate, the view repaints them at the refresh
// rate, moving either slider makes both periods the refresh slider's, and a double-click on a
// graph clears its overloads. The settings live under Software\Corvane\Tarn\<key> of the current
// user, kept to the sliders' ranges.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tarn/ui/windows/model/graph.h"
#include "tarn/ui/windows/model/history_window.h"

namespace tarn::ui::windows {

class CVNGraphContainerWnd : public CTarnHistoryWnd {
public:
    CVNGraphContainerWnd(std::u16string title, monitoring::CWindowSlot* slot,
                         std::unique_ptr<IReaderPace> pace = nullptr);

    // The container owns the graph from here on; it is drawn below those added before.
    void AddGraph(std::unique_ptr<CVNGraphWnd> graph);
    size_t GraphCount() const;
    CVNGraphWnd* Graph(size_t index) const;
    // The rectangle of graph `index` in a client area of this size; empty when none is drawn.
    RECT GraphRect(size_t index, SIZE client) const;

    // The plot height each graph has at the window's default size.
    static constexpr LONG kDefaultPlotHeight = 70;
    // The lowest plot in which all five scale labels show.
    static constexpr LONG kReadablePlotHeight = 40;
    // Every graph with its title, a plot of kReadablePlotHeight, its time labels and its legend.
    LONG ReadableClientHeight(LONG clientWidth) override;
    // Every plot kDefaultPlotHeight high at this width; the widest legend entry on a line.
    LONG FittingClientHeight(LONG clientWidth) override;
    LONG ReadableClientWidth() override;
    // The client size at which every legend shows on one line and every plot is
    // kDefaultPlotHeight high, kept within `screen` (when known), where legends take further
    // lines; never smaller than the frame's default.
    SIZE FittingClient(SIZE screen) const;

    // Adds the derived container's graphs and applies the settings; E_FAIL without a source.
    // Without a placement of the user's the window takes the size that fits its graphs.
    virtual HRESULT Initialize();
    bool SetUp() override { return SUCCEEDED(Initialize()); }

    void Paint(monitoring::DisplayList& out, SIZE client) override;
    std::vector<monitoring::WindowSlider> Sliders() override;
    void OnSlider(int id, int position) override;
    void OnLeftDoubleClickAt(POINT client) override;
    platform::ui::CMenu ContextMenu() override { return {}; }
    void OnRightDoubleClick() override {}

protected:
    ~CVNGraphContainerWnd() override;

    virtual std::u16string GetRegistryKey() const = 0;
    std::u16string Title() const override { return title_; }
    std::vector<std::u16string> KeyLevels() const override { return {GetRegistryKey()}; }
    unsigned KeptSettings() const override { return kKeepAll & ~kKeepTransparency; }
    void Acquire() override;
    void DrawGraphs(monitoring::DisplayList&, const RECT&, SIZE) override {}

private:
    std::vector<CVNGraphWnd*> Graphs() const;
    LONG FittingHeight(LONG clientWidth) const;
    // Hands the history size and the acquisition period to every graph.
    void ApplyToGraphs();

    const std::u16string title_;
    SIZE client_{0, 0};
    mutable std::mutex graphsLock_;
    std::vector<std::unique_ptr<CVNGraphWnd>> graphs_;
};

}  // namespace tarn::ui::windows
