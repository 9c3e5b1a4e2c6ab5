#pragma once
// The processor load windows: one graph column per processor of a DSP card or of the
// real-time core (real-time load over the total with background), and one per host-insert
// worker (its peak load). Both are history windows with a narrower margin; the number of
// columns is asked once, by the reader's first step, and fixed from then on.

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "tarn/monitoring/load_sources.h"
#include "tarn/ui/windows/model/history_window.h"

namespace tarn::ui::windows {

// The marks of a load value: exactly 10.0 an overload with a dropped period, any other value
// above 1.0 an overload.
enum class LoadMark { None, Overload, Drop };
LoadMark MarkOf(float load);

// A core load sample with its PCI latency mark taken off: the real value, and whether the mark
// was there.
struct CoreLoadSample {
    float realTime = 0.0f;
    float background = 0.0f;
    bool pciLatency = false;
};
CoreLoadSample DecodeCoreLoad(const monitoring::CoreLoadReading& reading);

// "Tarn Core Load (Tessel)", or "Tarn DSP Load (Board%d)" with the board's number and mode.
std::u16string CoreLoadTitle(const monitoring::MemoryOwner& owner);
inline constexpr const char16_t* kHostInsertLoadTitle = u"VST Core(s) Load";

// The shape both windows share: sliders and captions at a 4-pixel margin, a column per list.
class CTarnProcessorLoadWnd : public CTarnHistoryWnd {
public:
    static constexpr COLORREF kOverloadFill = 0x8000FF;
    static constexpr COLORREF kDropFill = 0x0000FF;
    static constexpr COLORREF kGridColour = 0x008000;

    using CTarnHistoryWnd::CTarnHistoryWnd;

    void Paint(monitoring::DisplayList& out, SIZE client) override;
    std::vector<monitoring::WindowSlider> Sliders() override;
    // The number of columns; 0 until the reader has asked.
    size_t Columns() const;

protected:
    ~CTarnProcessorLoadWnd() override = default;

    void DrawGraphs(monitoring::DisplayList& out, const RECT& graph, SIZE client) override;
    // Draws column i's graph under the list lock and answers its newest sample's text, or
    // nothing when the graph wrote an overload text of its own.
    virtual std::optional<std::u16string> DrawColumn(monitoring::DisplayList& out, size_t column,
                                                     const RECT& graph, SIZE client) = 0;
    // Once every paint, after the columns, under the list lock; `lastStrip` is the strip under
    // the last column (empty without columns).
    virtual void DrawStrip(monitoring::DisplayList& out, SIZE client, const RECT& lastStrip) {
        (void)out, (void)client, (void)lastStrip;
    }
    // Step between samples: the width over HistorySize - 1, rounded up.
    LONG Step(LONG width) const;
    // The grid in the load windows' green and the frame, highlight along the bottom and right.
    static void DrawColumnFrame(monitoring::DisplayList& out, const RECT& graph);
    // Writes the overload text in the strip under a column; true when there was a mark.
    static bool DrawMarkText(monitoring::DisplayList& out, LoadMark mark, const RECT& graph,
                             SIZE client);

    // Set once by the reader's first step, under the list lock.
    void SetColumns(size_t columns) { columns_ = columns; }
    // The widest text a column writes under its graph.
    virtual std::u16string WidestText() const = 0;

private:
    size_t columns_ = 0;
    // Whether the window has widened itself for its columns' texts (UI thread).
    bool fitted_ = false;
};

class CTarnCoreLoadWnd final : public CTarnProcessorLoadWnd {
public:
    static constexpr COLORREF kCoreRealTime = 0x24FE05;
    static constexpr COLORREF kCardRealTime = 0xC0FF00;
    static constexpr COLORREF kTotalOutline = 0x607F00;

    CTarnCoreLoadWnd(std::unique_ptr<monitoring::ICoreLoadSource> source,
                     monitoring::CWindowSlot* slot, std::unique_ptr<IReaderPace> pace = nullptr);

    // Sticky from the first sample that carried the mark.
    bool PciLatencyError() const { return pciLatency_.load(); }

protected:
    ~CTarnCoreLoadWnd() override = default;
    std::u16string Title() const override;
    std::vector<std::u16string> KeyLevels() const override;
    void Acquire() override;
    std::optional<std::u16string> DrawColumn(monitoring::DisplayList& out, size_t column,
                                             const RECT& graph, SIZE client) override;
    void DrawStrip(monitoring::DisplayList& out, SIZE client, const RECT& lastStrip) override;
    std::u16string WidestText() const override { return u"RT = 100.00%  Bg = 100.00%"; }

private:
    std::unique_ptr<monitoring::ICoreLoadSource> source_;
    const monitoring::MemoryOwner owner_;
    std::atomic<bool> started_{false};
    // Made once by the reader's first step; never resized afterwards.
    std::deque<CSampleList<CoreLoadSample>> lists_;
    std::atomic<bool> pciLatency_{false};
    bool blink_ = false;
};

class CTarnHostInsertLoadWnd final : public CTarnProcessorLoadWnd {
public:
    static constexpr COLORREF kPeakFill = 0xFFFF00;

    CTarnHostInsertLoadWnd(std::unique_ptr<monitoring::IHostInsertLoadSource> source,
                           monitoring::CWindowSlot* slot,
                           std::unique_ptr<IReaderPace> pace = nullptr);

protected:
    ~CTarnHostInsertLoadWnd() override = default;
    std::u16string Title() const override { return kHostInsertLoadTitle; }
    std::vector<std::u16string> KeyLevels() const override;
    unsigned KeptSettings() const override { return kKeepAll & ~kKeepTransparency; }
    void Acquire() override;
    std::optional<std::u16string> DrawColumn(monitoring::DisplayList& out, size_t column,
                                             const RECT& graph, SIZE client) override;
    std::u16string WidestText() const override { return u"Core Overload + Drop"; }

private:
    std::unique_ptr<monitoring::IHostInsertLoadSource> source_;
    std::atomic<bool> started_{false};
    std::deque<CSampleList<float>> lists_;
};

}  // namespace tarn::ui::windows
