#pragma once
// A strip chart without a toolkit: a bounded history of samples of up to 16 traces, drawn as
// coloured lines against a value axis and a time axis, with a legend of the newest values whose
// swatch blinks for a trace that overloaded until the overloads are cleared. A derived graph
// knows its source, its traces and its axis; the container (graph_container.h) samples and
// draws it.
//
// Threads: the lock guards the traces, the samples and the sizes, so a graph may be fed from one
// thread (the container's reader) and drawn on another.

#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "tarn/monitoring/display_list.h"

namespace tarn::ui::windows {

inline constexpr int kMaxTraces = 16;

// One sample: a value and an overload flag per trace; all zero when fresh.
struct CTraceData {
    std::array<float, kMaxTraces> value{};
    std::array<BYTE, kMaxTraces> overload{};
};

// A trace's descriptor, copied into the graph by AddTrace.
struct CTraceInfo {
    BYTE reserved1 = 0;
    BYTE reserved2 = 0;
    float scale = 1.0f;  // kept, never read
    // Added to every value before it is plotted, not to the legend's.
    float offset = 0.0f;
    USHORT decimals = 2;
    std::u16string name;
    std::u16string unit;
    bool overloadLatched = false;
    // AddTrace replaces the colour by the default of the trace's index.
    bool useDefaultColor = true;
    COLORREF color = RGB(255, 255, 255);
};

// The default colour of trace `index` (0 to 15).
COLORREF DefaultTraceColour(int index);

// "%.<decimals>f" of the value followed by the unit.
std::u16string FormatValue(double value, int decimals, std::u16string_view unit);

class CVNGraphWnd {
public:
    // The fonts of the title, the legend and the axis labels.
    static const monitoring::DisplayFont& TitleFont();
    static const monitoring::DisplayFont& LegendFont();
    static const monitoring::DisplayFont& AxisFont();

    CVNGraphWnd() = default;
    virtual ~CVNGraphWnd() = default;
    CVNGraphWnd(const CVNGraphWnd&) = delete;
    CVNGraphWnd& operator=(const CVNGraphWnd&) = delete;

    // E_FAIL when 16 traces exist. With the default-colour flag set the caller's descriptor
    // receives the default colour of the new trace's index.
    HRESULT AddTrace(CTraceInfo& info);
    void AddSample(std::unique_ptr<CTraceData> sample);
    void SetHistorySize(int samples);
    void SetAcquisitionPeriod(ULONG milliseconds);
    void ClearOverloads();

    // One sample from the source, added; on the container's reader.
    virtual void Acquire() = 0;
    // Inverts the blink phase and draws the graph into the rectangle.
    virtual void Draw(monitoring::DisplayList& out, const RECT& rect);
    virtual std::u16string GetTitle() { return u""; }
    virtual std::u16string GetUnit() { return u"%"; }
    virtual int GetDecimals() { return 0; }
    virtual float GetMinimum() { return 0.0f; }
    virtual float GetMaximum() { return 100.0f; }
    virtual USHORT GetMarkerCount() { return 0; }
    virtual float GetMarkerValue(int marker) {
        (void)marker;
        return 0.0f;
    }
    virtual COLORREF GetMarkerColor(int marker) {
        (void)marker;
        return RGB(255, 255, 255);
    }
    virtual std::u16string GetMarkerUnit(int marker) {
        (void)marker;
        return u"%";
    }
    virtual USHORT GetMarkerDecimals(int marker) {
        (void)marker;
        return 0;
    }
    // Whether a value beyond the axis is marked as lying off it (an arrow on the plot's edge and
    // after the legend's value); for graphs whose fixed axis readings may leave.
    virtual bool MarksOffAxis() { return false; }
    // Whether a trace whose newest sample overloaded says so after its legend value, for graphs
    // whose overload flag is an overload (a load above the whole period).
    virtual bool SaysOverloaded() { return false; }

    // The legend's room: entries are laid out left to right from 30 pixels into the graph and
    // go on to a further line where the next would run past the right edge. Each entry keeps
    // room for a value ten times the axis' larger end, so that the lines do not change with
    // the values. The plot gives up the height of every further line.
    static constexpr LONG kLegendLine = 13;
    // The width the legend takes on one line, from its first swatch to its last text.
    LONG LegendWidth();
    // The widest of its entries, which takes a line of its own at the least.
    LONG WidestLegendEntry();
    // Its lines in a graph `width` pixels wide (1 without traces).
    int LegendLines(LONG width);
    // The height a graph `width` pixels wide needs for a plot `plotHeight` pixels high.
    LONG HeightFor(LONG width, LONG plotHeight);

    int TraceCount() const;
    CTraceInfo Trace(int index) const;
    size_t SampleCount() const;
    // The newest sample, all zero when there is none.
    CTraceData Newest() const;
    int HistorySize() const;

private:
    void DrawLegend(monitoring::DisplayList& out, const RECT& rect, bool blink,
                    const CTraceData& newest, const std::vector<LONG>& entries, int lines);
    // The widths of the legend's entries, swatch and text, without the gap after them.
    std::vector<LONG> LegendEntries(const CTraceData& newest);
    static int LinesOf(const std::vector<LONG>& entries, LONG room);
    void DrawAxes(monitoring::DisplayList& out, const RECT& plot, const RECT& rect, float minimum,
                  float maximum, const std::vector<LONG>& markerRows);
    // Where the markers' lines and labels lie, top to bottom as asked.
    std::vector<LONG> MarkerRows(const RECT& plot, float minimum, float maximum);
    void DrawTraces(monitoring::DisplayList& out, const RECT& plot, float minimum, float maximum);
    void DrawMarkers(monitoring::DisplayList& out, const RECT& plot, const RECT& rect,
                     const std::vector<LONG>& markerRows);

    mutable std::mutex lock_;
    int historySize_ = 100;
    ULONG acquisitionPeriod_ = 120;
    bool blinkPhase_ = false;
    int traceCount_ = 0;
    std::array<CTraceInfo, kMaxTraces> traces_;
    std::deque<std::unique_ptr<CTraceData>> samples_;
};

}  // namespace tarn::ui::windows
