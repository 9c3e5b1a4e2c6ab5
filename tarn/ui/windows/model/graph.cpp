/*
 * Keeps a strip chart's traces and samples and turns them into display-list items. AddSample puts
 * the newest sample at the front of the deque, and DrawTraces walks from there, right to left.
 * Draw reads the newest sample once, measures the legend, gives the plot what height is left, then
 * adds axes, traces and markers in that order. The marker rows are worked out before the axes
 * because axis labels give way to them. The measuring methods repeat Draw's margins and line
 * breaks, so the two must change together.
 */
#include "tarn/ui/windows/model/graph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tarn::ui::windows {

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kGrey = RGB(128, 128, 128);
// The plot's background runs from the first colour at the top to the second at the bottom.
constexpr COLORREF kPlotTop = RGB(255, 255, 255);
constexpr COLORREF kPlotBottom = RGB(214, 219, 233);
// At least 2, since the gradient is interpolated over one step fewer than there are bands.
constexpr int kGradientBands = 8;
// Also the side of the square swatch; two less than kLegendLine, which leaves two pixels between
// legend lines.
constexpr LONG kLegendHeight = 11;
// Axis and marker labels are drawn in bands this high, centred on their lines.
constexpr LONG kAxisLabelHeight = 10;
// A marker whose value is not a number has no row.
constexpr LONG kNoMarkerRow = std::numeric_limits<LONG>::min();

// Indices 5 and 10 hold the same colour; where both traces keep it, DrawnColour darkens the later
// one.
constexpr COLORREF kDefaultColours[kMaxTraces] = {
    RGB(255, 128, 64),  RGB(0, 128, 0),   RGB(255, 0, 0),    RGB(0, 0, 255),
    RGB(255, 255, 0),   RGB(255, 0, 255), RGB(0, 255, 255),  RGB(128, 128, 0),
    RGB(121, 121, 121), RGB(140, 98, 47), RGB(255, 0, 255),  RGB(86, 63, 127),
    RGB(159, 159, 159), RGB(28, 1, 147),  RGB(106, 42, 202), RGB(211, 61, 195),
};

// Widens char by char without decoding, which is enough for the plain ASCII that snprintf writes
// for the callers here. The text must end in a zero.
std::u16string Ascii(const char* text) {
    std::u16string out;
    for (const char* c = text; *c != 0; ++c) out.push_back(static_cast<char16_t>(*c));
    return out;
}

// Interpolates one 8-bit channel, picked by `shift` (0 red, 8 green, 16 blue). The signed
// difference lets a channel fall: red from 255 to 214 at step 3 of 7 gives 255 - 17 = 238. `steps`
// must not be zero.
BYTE Mix(COLORREF a, COLORREF b, int shift, int step, int steps) {
    const int from = static_cast<int>((a >> shift) & 0xFF);
    const int to = static_cast<int>((b >> shift) & 0xFF);
    return static_cast<BYTE>(from + (to - from) * step / steps);
}

// The height in pixels above the plot's bottom of a value between the axis ends; a value that
// is not a number sits at the bottom.
LONG PlotHeight(double value, float minimum, float maximum, LONG height) {
    // Worked in double so that the span of two large floats does not overflow. A value of 50 on an
    // axis of 0 to 100 in a plot 80 high gives 40.
    const double fraction = (value - minimum) / (static_cast<double>(maximum) - minimum);
    const double pixels = fraction * height;
    // Infinite values and the division by an empty span end here as well as values that are not
    // numbers.
    if (!std::isfinite(pixels) || pixels < 0 || height < 1) return 0;
    // Capped before the cast, so a huge value cannot overflow LONG. The top of the axis lands at
    // height - 1, one pixel below the plot's upper edge.
    return pixels >= height - 1 ? height - 1 : static_cast<LONG>(pixels);
}

// The axis can place values only when it has a span.
bool HasSpan(float minimum, float maximum) {
    return std::isfinite(minimum) && std::isfinite(maximum) && maximum > minimum;
}

// The frame that flashes round an overloaded trace's key (no trace's colour).
constexpr COLORREF kOverloadFrame = RGB(0, 0, 0);
// What follows a legend value: the newest sample's overload, or which way it lies off the axis.
constexpr char16_t kOverloaded[] = u" overloaded";
constexpr char16_t kAboveAxis[] = u" \u25B2";
constexpr char16_t kBelowAxis[] = u" \u25BC";
// Off-axis marks stand at least this far apart.
constexpr LONG kOffAxisSpacing = 8;

// Which way a plotted value lies off the axis: 1 above, -1 below, 0 on it.
int OffAxis(double value, float minimum, float maximum) {
    // An infinite value counts as neither above nor below, in keeping with PlotHeight, which puts
    // it at the bottom.
    if (!HasSpan(minimum, maximum) || !std::isfinite(value)) return 0;
    return value > maximum ? 1 : value < minimum ? -1 : 0;
}

// A colour at `percent` of its brightness.
COLORREF Shade(COLORREF colour, int percent) {
    // Scales the channels separately and rounds down: 255 at 55 percent becomes 140.
    const auto part = [&](int shift) { return ((colour >> shift) & 0xFF) * percent / 100; };
    return RGB(part(0), part(8), part(16));
}

// The colour a trace is drawn in: its own, darkened where an earlier trace has the same one (a
// minimum and its maximum), so that each line and its key can be told apart.
COLORREF DrawnColour(const std::array<CTraceInfo, kMaxTraces>& traces, int index) {
    // Compares the traces' own colours, not the darkened ones. Of four traces with one colour the
    // first keeps it, the second is drawn at 55 percent, and the third and fourth both at 35.
    int earlier = 0;
    for (int k = 0; k < index; ++k)
        if (traces[k].color == traces[index].color) ++earlier;
    return earlier == 0 ? traces[index].color : Shade(traces[index].color, earlier == 1 ? 55 : 35);
}

}  // namespace

COLORREF DefaultTraceColour(int index) {
    return index >= 0 && index < kMaxTraces ? kDefaultColours[index] : RGB(255, 255, 255);
}

std::u16string FormatValue(double value, int decimals, std::u16string_view unit) {
    char text[64];
    // The clamp bounds the digits after the point, and snprintf cuts whatever exceeds the buffer.
    // The largest float with nine decimals and a sign takes 50 characters and fits.
    std::snprintf(text, sizeof text, "%.*f", std::clamp(decimals, 0, 9), value);
    std::u16string out = Ascii(text);
    out.append(unit);
    return out;
}

// The font is built on the first call and lives until the program ends, so the reference may be
// kept.
const monitoring::DisplayFont& CVNGraphWnd::TitleFont() {
    static const monitoring::DisplayFont font{u"Arial", 8, true};
    return font;
}

// LegendEntries measures with this font and DrawLegend writes with it; two different fonts would
// put the entries out of step with their widths.
const monitoring::DisplayFont& CVNGraphWnd::LegendFont() {
    static const monitoring::DisplayFont font{u"Arial", 7, false};
    return font;
}

const monitoring::DisplayFont& CVNGraphWnd::AxisFont() {
    static const monitoring::DisplayFont font{u"Arial", 6, false};
    return font;
}

HRESULT CVNGraphWnd::AddTrace(CTraceInfo& info) {
    std::lock_guard lock(lock_);
    if (traceCount_ >= kMaxTraces) return E_FAIL;
    // The count is still the new trace's index here. The colour is written before the copy below,
    // so the caller's descriptor and the graph's agree.
    if (info.useDefaultColor) info.color = DefaultTraceColour(traceCount_);
    traces_[traceCount_++] = info;
    return S_OK;
}

void CVNGraphWnd::AddSample(std::unique_ptr<CTraceData> sample) {
    if (!sample) return;
    std::lock_guard lock(lock_);
    // Latches the overload in the trace, so the key goes on flashing after the sample itself has
    // left the history.
    for (int i = 0; i < traceCount_; ++i)
        if (sample->overload[i] != 0) traces_[i].overloadLatched = true;
    // The newest sample goes in front and the oldest drop off the back. With a history of zero or
    // less the new sample is dropped too, though its overloads stay latched.
    samples_.push_front(std::move(sample));
    while (samples_.size() > static_cast<size_t>(std::max(historySize_, 0))) samples_.pop_back();
}

void CVNGraphWnd::SetHistorySize(int samples) {
    std::lock_guard lock(lock_);
    // A smaller size discards the oldest samples at once, and a larger one later does not bring
    // them back. A negative size is stored as given but trims like zero.
    historySize_ = samples;
    while (samples_.size() > static_cast<size_t>(std::max(historySize_, 0))) samples_.pop_back();
}

void CVNGraphWnd::SetAcquisitionPeriod(ULONG milliseconds) {
    std::lock_guard lock(lock_);
    // Samples carry no time of their own: the period just scales the time axis, so a change also
    // relabels samples already held.
    acquisitionPeriod_ = milliseconds;
}

void CVNGraphWnd::ClearOverloads() {
    std::lock_guard lock(lock_);
    // Resets the latches, not the samples: the legend's overload text follows the newest sample
    // and may stay after this.
    for (CTraceInfo& trace : traces_) trace.overloadLatched = false;
}

int CVNGraphWnd::TraceCount() const {
    std::lock_guard lock(lock_);
    return traceCount_;
}

CTraceInfo CVNGraphWnd::Trace(int index) const {
    std::lock_guard lock(lock_);
    // Hands out a copy, so the caller can read it without the lock. An index in range but not yet
    // filled gives a default descriptor.
    return index >= 0 && index < kMaxTraces ? traces_[index] : CTraceInfo{};
}

size_t CVNGraphWnd::SampleCount() const {
    std::lock_guard lock(lock_);
    return samples_.size();
}

CTraceData CVNGraphWnd::Newest() const {
    std::lock_guard lock(lock_);
    // The sample is copied under the lock because AddSample or SetHistorySize may free it on
    // another thread as soon as the lock is released.
    return samples_.empty() ? CTraceData{} : *samples_.front();
}

int CVNGraphWnd::HistorySize() const {
    std::lock_guard lock(lock_);
    return historySize_;
}

std::vector<LONG> CVNGraphWnd::LegendEntries(const CTraceData& newest) {
    std::array<CTraceInfo, kMaxTraces> traces;
    int count = 0;
    {
        // The lock is held for the copy alone; the virtual getters and the text measuring below
        // run without it, so an override may use the locking methods there.
        std::lock_guard lock(lock_);
        traces = traces_;
        count = traceCount_;
    }
    // Ten times the larger axis end by magnitude: an axis of 0 to 100 keeps room for 1000, one of
    // -500 to 100 for 5000.
    const double reserve = 10.0 * std::max(std::fabs(static_cast<double>(GetMinimum())),
                                           std::fabs(static_cast<double>(GetMaximum())));
    std::vector<LONG> entries;
    for (int i = 0; i < count; ++i) {
        const CTraceInfo& trace = traces[i];
        const std::u16string name = trace.name + u": ";
        // The overload text is counted whether it shows or not, so an entry does not widen when
        // the trace overloads.
        LONG text = monitoring::TextWidth(name + FormatValue(newest.value[i], trace.decimals, trace.unit) +
                                  kOverloaded,
                              LegendFont());
        // With an infinite axis end there is no sensible reserve, and the current value alone sets
        // the width.
        if (std::isfinite(reserve))
            text = std::max(text, monitoring::TextWidth(name + FormatValue(reserve, trace.decimals, trace.unit) +
                                                kOverloaded,
                                            LegendFont()));
        // Swatch, gap and text: a text 80 pixels wide makes an entry of 96.
        entries.push_back(kLegendHeight + 5 + text);
    }
    return entries;
}

// Counts the lines by the same rule by which DrawLegend breaks them; if the two differ, the legend
// leaves the space kept for it. Three entries of 100 in a room of 220 take two lines: the second
// ends at 215, the third would end at 330.
int CVNGraphWnd::LinesOf(const std::vector<LONG>& entries, LONG room) {
    int lines = 1;
    LONG x = 0;
    for (LONG entry : entries) {
        // An entry wider than a whole line has one of its own.
        if (x > 0 && x + entry > room) {
            ++lines;
            x = 0;
        }
        // The gap goes in after the test, so an entry may end right at the edge without room for a
        // gap behind it.
        x += entry + 15;
    }
    return lines;
}

LONG CVNGraphWnd::LegendWidth() {
    const std::vector<LONG> entries = LegendEntries(CTraceData{});
    LONG width = 0;
    for (LONG entry : entries) width += entry + 15;
    // The last entry has no gap after it: entries of 100 and 80 take 195.
    return entries.empty() ? 0 : width - 15;
}

LONG CVNGraphWnd::WidestLegendEntry() {
    const std::vector<LONG> entries = LegendEntries(CTraceData{});
    return entries.empty() ? 0 : *std::max_element(entries.begin(), entries.end());
}

int CVNGraphWnd::LegendLines(LONG width) {
    // The 30 pixels are the legend's indent, taken off here as Draw takes them off.
    return LinesOf(LegendEntries(Newest()), width - 30);
}

LONG CVNGraphWnd::HeightFor(LONG width, LONG plotHeight) {
    // The reverse of Draw's plot rectangle: 20 above for the title, 27 below for the time labels
    // and the first legend line. A plot of 100 with three legend lines needs 20 + 100 + 27 + 26 =
    // 173.
    return 20 + plotHeight + 27 + kLegendLine * (LegendLines(width) - 1);
}

void CVNGraphWnd::Draw(monitoring::DisplayList& out, const RECT& rect) {
    // Flipped before the size test, so the phase goes on even while the graph is too small to
    // draw. It is not under the lock, so two threads must not draw one graph at once.
    blinkPhase_ = !blinkPhase_;
    if (rect.right - rect.left < 30 || rect.bottom - rect.top < 15) return;
    out.Text(RECT{rect.left, rect.top, rect.right, rect.top + 19}, GetTitle(), kBlack,
             monitoring::TextAlign::Left, TitleFont());
    // One reading of the newest sample places and writes the legend alike.
    const CTraceData newest = Newest();
    const std::vector<LONG> entries = LegendEntries(newest);
    const int lines = LinesOf(entries, rect.right - rect.left - 30);
    DrawLegend(out, rect, blinkPhase_, newest, entries, lines);
    // The left 30 pixels hold the axis and marker labels. Each legend line after the first takes
    // its height from the bottom of the plot.
    const RECT plot{rect.left + 30, rect.top + 20, rect.right,
                    rect.bottom - 27 - kLegendLine * (lines - 1)};
    const float minimum = GetMinimum();
    const float maximum = GetMaximum();
    // Below four pixels the quarter lines would fall on one another, so axes and markers are left
    // out.
    const bool axes = plot.bottom - plot.top >= 4;
    // Without a span the rows stay empty, which also makes DrawMarkers draw nothing.
    const std::vector<LONG> markerRows = axes && HasSpan(minimum, maximum)
                                             ? MarkerRows(plot, minimum, maximum)
                                             : std::vector<LONG>();
    if (axes) DrawAxes(out, plot, rect, minimum, maximum, markerRows);
    DrawTraces(out, plot, minimum, maximum);
    if (axes) DrawMarkers(out, plot, rect, markerRows);
}

void CVNGraphWnd::DrawLegend(monitoring::DisplayList& out, const RECT& rect, bool blink,
                             const CTraceData& newest, const std::vector<LONG>& entries,
                             int lines) {
    std::array<CTraceInfo, kMaxTraces> traces;
    {
        std::lock_guard lock(lock_);
        // Traces may have been added since the entries were measured but none are removed, so the
        // first entries.size() of them still match.
        traces = traces_;
    }
    const LONG left = rect.left + 30;
    LONG x = left;
    // Starts high enough that the last line ends at the graph's bottom edge.
    LONG bottom = rect.bottom - kLegendLine * (lines - 1);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (x > left && x + entries[i] > rect.right) {
            x = left;
            bottom += kLegendLine;
        }
        const LONG top = bottom - kLegendHeight;
        const CTraceInfo& trace = traces[i];
        const RECT swatch{x, top, x + kLegendHeight, bottom};
        // An overloaded trace's key flashes a black frame; the key itself stays, so that every
        // trace can still be found when all of them overload.
        if (blink && trace.overloadLatched) {
            out.Fill(swatch, kOverloadFrame);
            out.Fill(RECT{x + 2, top + 2, x + kLegendHeight - 2, bottom - 2},
                     DrawnColour(traces, static_cast<int>(i)));
        } else {
            out.Fill(swatch, DrawnColour(traces, static_cast<int>(i)));
        }
        std::u16string text = trace.name + u": ";
        text += FormatValue(newest.value[i], trace.decimals, trace.unit);
        // The offset is added as in DrawTraces, so that the arrow agrees with the plotted line;
        // the text itself shows the value without it.
        const int off = MarksOffAxis() ? OffAxis(static_cast<double>(newest.value[i]) + trace.offset,
                                                 GetMinimum(), GetMaximum())
                                       : 0;
        // An overload takes precedence over the axis arrow, so an entry carries at most one of the
        // two.
        if (newest.overload[i] != 0 && SaysOverloaded())
            text += kOverloaded;
        else if (off != 0)
            text += off > 0 ? kAboveAxis : kBelowAxis;
        out.Text(RECT{x + kLegendHeight + 5, top, rect.right, bottom}, text, kBlack,
                 monitoring::TextAlign::Left, LegendFont());
        x += entries[i] + 15;
    }
}

void CVNGraphWnd::DrawAxes(monitoring::DisplayList& out, const RECT& plot, const RECT& rect,
                           float minimum, float maximum, const std::vector<LONG>& markerRows) {
    const LONG height = plot.bottom - plot.top;
    const LONG width = plot.right - plot.left;
    for (int band = 0; band < kGradientBands; ++band) {
        // Both edges come from the same formula, so neighbouring bands meet without gaps whatever
        // the height: 100 pixels split at 12, 25, 37 and so on, and the last band ends at the
        // bottom.
        const LONG top = plot.top + height * band / kGradientBands;
        const LONG bottom = plot.top + height * (band + 1) / kGradientBands;
        // Dividing by one less than the band count gives the first band exactly the top colour and
        // the last exactly the bottom one.
        const COLORREF colour = RGB(Mix(kPlotTop, kPlotBottom, 0, band, kGradientBands - 1),
                                    Mix(kPlotTop, kPlotBottom, 8, band, kGradientBands - 1),
                                    Mix(kPlotTop, kPlotBottom, 16, band, kGradientBands - 1));
        out.Fill(RECT{plot.left, top, plot.right, bottom}, colour);
    }
    const std::u16string unit = GetUnit();
    const int decimals = GetDecimals();
    // A plot too low for five labels keeps every second one, or the ends, or the top alone.
    int stride = 1;
    while (stride < 4 && height * stride / 4 < kAxisLabelHeight) stride *= 2;
    // A height of 30 gives stride 2 and labels at the top, middle and bottom; 12 gives stride 4
    // and the two ends; 8 leaves the top alone.
    for (int k = 0; k <= 4; ++k) {
        const LONG y = plot.top + height * k / 4;
        // The grid line comes before the label tests, so it is drawn even where its label is
        // dropped.
        out.Line(POINT{plot.left, y}, POINT{plot.right, y}, kGrey);
        if (k % stride != 0 || (k != 0 && height * k / 4 < kAxisLabelHeight)) continue;
        // A marker's label sits in the same column: an axis label it would overlap gives way,
        // since the marker's own value is the one the user reads there.
        const bool covered = std::any_of(markerRows.begin(), markerRows.end(), [y](LONG row) {
            return std::abs(row - y) < kAxisLabelHeight;
        });
        if (covered) continue;
        // Counts down from the top: 100, 75, 50, 25, 0 for an axis of 0 to 100.
        const double value = maximum - k * (static_cast<double>(maximum) - minimum) / 4;
        out.Text(RECT{rect.left, y - 5, plot.left - 3, y + 5}, FormatValue(value, decimals, unit),
                 kBlack, monitoring::TextAlign::Right, AxisFont());
    }
    if (width <= 20) return;
    int history = 0;
    ULONG period = 0;
    {
        std::lock_guard lock(lock_);
        history = historySize_;
        period = acquisitionPeriod_;
    }
    // The container keeps both to its sliders' ranges; a graph used alone may not.
    if (history < 2 || period == 0) return;
    // Pixels between samples, rounded up so that a full history reaches the left edge; DrawTraces
    // must use the same step. A width of 248 with 100 samples gives 346 / 99 = 3.
    const LONG step = (width + history - 2) / (history - 1);
    // With a step of 3 and a period of 120 ms this is 3000 / 120 = 25.
    long long pixelsPerSecond = static_cast<long long>(step) * 1000 / period;
    // A long period can round down to zero, and the doubling below would then never end.
    if (pixelsPerSecond <= 0) return;
    int seconds = 1;
    // Spreads the lines to at least 15 pixels apart. From 5 pixels a second it goes to 10 and then
    // 20, with a line every 4 seconds; from here on the variable holds the distance between lines.
    while (pixelsPerSecond < 15) {
        seconds *= 2;
        pixelsPerSecond *= 2;
    }
    int age = 0;
    // The right edge is age 0 and ages grow leftwards; the last five pixels before the left edge
    // get no line.
    for (long long x = plot.right; x > plot.left + 5; x -= pixelsPerSecond, age += seconds) {
        const LONG at = static_cast<LONG>(x);
        out.Line(POINT{at, plot.top}, POINT{at, plot.bottom}, kGrey);
        char label[32];
        std::snprintf(label, sizeof label, age == 0 ? "%d [s]" : "%d", age);
        // Centred under its line, but never past the graph's right edge, where the newest
        // label would be cut.
        const std::u16string text = Ascii(label);
        // The label's width, which hides the plot's `width` inside this loop.
        const LONG width = monitoring::TextWidth(text, AxisFont());
        const LONG shift = std::max<LONG>(0, at + (width + 1) / 2 - rect.right);
        const LONG half = std::max<LONG>(15, (width + 1) / 2);
        out.Text(RECT{at - half - shift, plot.bottom, at + half - shift, plot.bottom + 15}, text,
                 kBlack, monitoring::TextAlign::Centre, AxisFont());
    }
}

void CVNGraphWnd::DrawTraces(monitoring::DisplayList& out, const RECT& plot, float minimum,
                             float maximum) {
    const LONG height = plot.bottom - plot.top;
    const LONG width = plot.right - plot.left;
    {
        // Held for the whole walk, since the reader could otherwise free samples while they are
        // being read.
        std::lock_guard lock(lock_);
        // One sample makes no line. This leaves the method, so the frame below is not drawn
        // either.
        if (samples_.size() < 2) return;
        if (HasSpan(minimum, maximum) && historySize_ >= 2) {
            const LONG step = std::max<LONG>((width + historySize_ - 2) / (historySize_ - 1), 0);
            // Called with the lock held: an override must not call Newest, TraceCount or another
            // method that takes it, as the mutex is not recursive.
            const bool marksOffAxis = MarksOffAxis();
            for (int i = 0; i < traceCount_; ++i) {
                const CTraceInfo& trace = traces_[i];
                const COLORREF colour = DrawnColour(traces_, i);
                std::vector<POINT> points;
                points.reserve(samples_.size());
                LONG x = plot.right - 1;
                // Starts far enough to the right that the newest sample can carry a mark.
                LONG lastMark = plot.right + kOffAxisSpacing;
                for (const auto& sample : samples_) {
                    const double value = static_cast<double>(sample->value[i]) + trace.offset;
                    const LONG y = PlotHeight(value, minimum, maximum, height);
                    points.push_back(POINT{x, plot.bottom - y});
                    // An overloaded sample shows as a line over the full height of the plot in the
                    // trace's colour.
                    if (sample->overload[i] != 0)
                        out.Line(POINT{x, plot.bottom}, POINT{x, plot.top - 1}, colour);
                    // A value the axis cannot hold lies on its edge: a small arrow on the edge
                    // says that it lies beyond.
                    const int off = marksOffAxis ? OffAxis(value, minimum, maximum) : 0;
                    // Marks on neighbouring samples would run together: at a step of 3 they stand
                    // on every third sample, 9 pixels apart. A plot under 8 pixels has no room for
                    // an arrow.
                    if (off != 0 && lastMark - x >= kOffAxisSpacing && height >= 8) {
                        const LONG edge = off > 0 ? plot.top : plot.bottom - 1;
                        const LONG base = off > 0 ? edge + 5 : edge - 5;
                        out.Polygon({POINT{x - 3, base}, POINT{x, edge}, POINT{x + 3, base}}, kBlack,
                                    colour);
                        lastMark = x;
                    }
                    // Samples that would pass the left edge gather on it. At a width of 248 and a
                    // step of 3 that begins with the 84th.
                    x = std::max(plot.left, x - step);
                }
                out.Polyline(std::move(points), colour);
            }
        }
    }
    // The frame comes after the traces, so it stays whole where they touch the edges.
    out.Line(POINT{plot.left, plot.top}, POINT{plot.right, plot.top}, kGrey);
    out.Line(POINT{plot.right, plot.top}, POINT{plot.right, plot.bottom}, kGrey);
    out.Line(POINT{plot.right, plot.bottom}, POINT{plot.left, plot.bottom}, kGrey);
    out.Line(POINT{plot.left, plot.bottom}, POINT{plot.left, plot.top}, kGrey);
}

std::vector<LONG> CVNGraphWnd::MarkerRows(const RECT& plot, float minimum, float maximum) {
    const LONG height = plot.bottom - plot.top;
    const USHORT count = GetMarkerCount();
    // One row per marker, even for a value that is not finite, so that the index still fits
    // GetMarkerValue and the other getters in DrawMarkers.
    std::vector<LONG> rows(count, kNoMarkerRow);
    for (int k = 0; k < count; ++k) {
        const float value = GetMarkerValue(k);
        // Values beyond the axis are held at its edges by PlotHeight, so such a marker shows at
        // the top or bottom. Trace offsets do not apply to markers.
        if (std::isfinite(value))
            rows[k] = plot.bottom - PlotHeight(value, minimum, maximum, height);
    }
    return rows;
}

void CVNGraphWnd::DrawMarkers(monitoring::DisplayList& out, const RECT& plot, const RECT& rect,
                              const std::vector<LONG>& markerRows) {
    // Rows that have a label so far; lines left without one do not block later labels. Of rows 50,
    // 56 and 64 the first and third are labelled, since 64 is 14 away from 50.
    std::vector<LONG> labelled;
    for (int k = 0; k < static_cast<int>(markerRows.size()); ++k) {
        const LONG y = markerRows[k];
        if (y == kNoMarkerRow) continue;
        const COLORREF colour = GetMarkerColor(k);
        out.Line(POINT{plot.left, y}, POINT{plot.right, y}, colour);
        // Two markers close together: the first one's label stands, the other's line alone.
        if (std::any_of(labelled.begin(), labelled.end(),
                        [y](LONG row) { return std::abs(row - y) < kAxisLabelHeight; }))
            continue;
        labelled.push_back(y);
        out.Text(RECT{rect.left, y - 5, plot.left - 3, y + 5},
                 FormatValue(GetMarkerValue(k), GetMarkerDecimals(k), GetMarkerUnit(k)), colour,
                 monitoring::TextAlign::Right, AxisFont());
    }
}

}  // namespace tarn::ui::windows
