/*
 * Shows the latest reading of a source as two bars, one for the rate's deviation in ppm and one
 * for jitter in ns. The reader stores each reading under the list lock, and a paint copies it out
 * before drawing. Each paint also picks the scale for the next, so the scale trails the reading by
 * one paint. Settings have value names of their own, handled after the base class has done its
 * part.
 */
#include "tarn/ui/windows/model/input_check.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/core/format.h"
#include "platform/ui/styles.h"

namespace tarn::ui::windows {

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBand = RGB(58, 110, 165);
constexpr COLORREF kJitterBar = RGB(255, 255, 128);
constexpr LONG kPanelWidth = 240;
constexpr LONG kCentre = 120;
constexpr POINT kDeviationPanel{70, 40};
constexpr POINT kJitterPanel{70, 90};

RECT At(POINT panel, LONG left, LONG top, LONG right, LONG bottom) {
    return RECT{panel.x + left, panel.y + top, panel.x + right, panel.y + bottom};
}

POINT At(POINT panel, LONG x, LONG y) {
    return POINT{panel.x + x, panel.y + y};
}

// The blue band for the bar and the face band for the text below it.
void Bands(monitoring::DisplayList& out, POINT panel, COLORREF face) {
    out.Fill(At(panel, 0, 0, kPanelWidth, 20), kBand);
    out.Fill(At(panel, 0, 20, kPanelWidth, 40), face);
}

// Black along the left and top, `lower` along the right and bottom.
void Frame(monitoring::DisplayList& out, POINT panel, COLORREF lower) {
    out.Line(At(panel, 0, 19), At(panel, 0, 0), kBlack);
    out.Line(At(panel, 0, 0), At(panel, 239, 0), kBlack);
    out.Line(At(panel, 239, 0), At(panel, 239, 19), lower);
    out.Line(At(panel, 239, 19), At(panel, 0, 19), lower);
}

}  // namespace

// Picks the first scale whose range, 400 times itself, holds the deviation, limits included: 400
// gives 1 and 3000 gives 25. Past 100000 ppm the bar at scale 250 is cut at the panel's edge.
int InputCheckScale(LONG deviation) {
    // 64 bits: the magnitude of the lowest deviation has no 32-bit value.
    const LONGLONG d = std::llabs(static_cast<LONGLONG>(deviation));
    if (d <= 400) return 1;
    if (d <= 2000) return 5;
    if (d <= 10000) return 25;
    if (d <= 20000) return 50;
    if (d <= 40000) return 100;
    return 250;
}

std::u16string InputCheckLabel(int scale, int k) {
    const LONGLONG v = LONGLONG{scale} * (k - 4) * 100;
    if (scale <= 100) return platform::FormatW(u"%lld", v);
    // The widest scale drops every other label and shortens the rest: k = 6 at 250 is 50000, shown
    // as 50k.
    if (k % 2 != 0) return {};
    return platform::FormatW(u"%lldk", v / 1000);
}

std::u16string DeviationText(LONG deviation, LONG rateHz) {
    // 100 ppm at 48000 Hz gives 48.0048 kHz. The double factor comes first, so the product cannot
    // overflow an integer.
    const double khz = (deviation * 0.000001 + 1) * rateHz / 1000;
    return platform::FormatW(u"%3.5fkHz  %+7ldppm", khz, deviation);
}

// Thirty pixels stand for 100 ppm times the scale: at scale 1, 200 ends at 180, -200 at 60, and
// 500 is cut from 270 to 240. A scale below 1 counts as 1, which keeps the divisor from being 0.
LONG DeviationBarEnd(LONG deviation, int scale) {
    const LONGLONG s = std::max(scale, 1);
    const LONGLONG x = LONGLONG{deviation} * 30 / (s * 100) + kCentre;
    return static_cast<LONG>(std::clamp<LONGLONG>(x, 0, kPanelWidth));
}

// Fades from green through yellow to red over 48 pixels from the centre: end 120 is green, 144
// yellow, 168 and beyond red. It goes by pixels, so the same deviation may change colour with the
// scale.
COLORREF DeviationBarColour(LONG end) {
    const double l = std::fabs((kCentre - end) / 48.0);
    if (l <= 0.5) return RGB(static_cast<int>(std::trunc(l * 510)) & 255, 255, 0);
    return RGB(255, static_cast<int>(std::trunc((1 - std::min(l, 1.0)) * 510)) & 255, 0);
}

LONG JitterBarWidth(float jitter) {
    // The tests come before the cast, since a NaN or a float too large for LONG has no defined
    // conversion; 12.7 gives 12.
    if (!std::isfinite(jitter) || jitter <= 0) return 0;
    return jitter >= kPanelWidth ? kPanelWidth : static_cast<LONG>(std::trunc(jitter));
}

// Returns the scale this reading asks for while drawing with the one given. A deviation of 3000 at
// scale 1 fills the right half and returns 25; drawn again with 25, the bar ends at 156.
int DrawInputCheck(monitoring::DisplayList& out, const monitoring::InputCheckReading& reading,
                   int scale) {
    const COLORREF face = platform::ui::GetSysColor(platform::ui::COLOR_BTNFACE);
    out.Fill(RECT{0, 0, CTarnInputCheckWnd::kClient.cx, CTarnInputCheckWnd::kClient.cy}, face);
    out.Text(RECT{0, 42, 55, 60}, u"Deviation", kBlack, monitoring::TextAlign::Right);
    out.Text(RECT{30, 25, 58, 40}, u"(ppm)", kBlack, monitoring::TextAlign::Centre);
    out.Text(RECT{0, 90, 55, 110}, u"Jitter", kBlack, monitoring::TextAlign::Right);
    for (int k = 0; k <= 8; ++k) {
        std::u16string label = InputCheckLabel(scale, k);
        if (!label.empty())
            out.Text(RECT{58 + 30 * k, 25, 88 + 30 * k, 40}, std::move(label), kBlack,
                     monitoring::TextAlign::Centre);
    }

    const LONG d = reading.deviation;
    Bands(out, kDeviationPanel, face);
    const LONG x = DeviationBarEnd(d, scale);
    if (x != kCentre)
        out.Fill(At(kDeviationPanel, std::min(x, kCentre), 0, std::max(x, kCentre), 19),
                 DeviationBarColour(x));
    // Drawn after the bar so that the ticks stay visible on it; the panel's ends are left to the
    // frame.
    for (LONG tick = 30; tick <= 210; tick += 30)
        out.Line(At(kDeviationPanel, tick, 1), At(kDeviationPanel, tick, 19), kWhite);
    Frame(out, kDeviationPanel, platform::ui::GetSysColor(platform::ui::COLOR_BTNHIGHLIGHT));
    out.Text(At(kDeviationPanel, 0, 22, kPanelWidth, 40), DeviationText(d, reading.rateHz), kBlack,
             monitoring::TextAlign::Centre);

    Bands(out, kJitterPanel, face);
    Frame(out, kJitterPanel, kWhite);
    // Kept inside the panel, as its bitmap would keep it: the full bar ends at its edge.
    if (const LONG width = JitterBarWidth(reading.jitter); width > 0)
        out.Fill(At(kJitterPanel, 1, 1, std::min(1 + width, kPanelWidth), 19), kJitterBar);
    // Prints the reading itself, so 300 ns shows in full under a bar cut at the edge.
    out.Text(At(kJitterPanel, 60, 20, kPanelWidth, 40),
             platform::FormatW(u"%.1f ns", static_cast<double>(reading.jitter)), kBlack);
    return InputCheckScale(d);
}

CTarnInputCheckWnd::CTarnInputCheckWnd(std::unique_ptr<monitoring::IInputCheckSource> source,
                                       monitoring::CWindowSlot* slot,
                                       std::unique_ptr<IReaderPace> pace)
    : CTarnHistoryWnd(slot, std::move(pace)), source_(std::move(source)) {
    SetRefreshRate(500);
    SetAcquisitionRate(500);
    SetPlacement(RECT{0, 0, kClient.cx, kClient.cy});
}

DWORD CTarnInputCheckWnd::Style() const {
    // No sizing border, as the drawing is laid out for kClient alone.
    return platform::ui::WS_CAPTION | platform::ui::WS_SYSMENU;
}

// The window's own values are read after the base class's and win over them; one that is missing
// leaves the current setting.
void CTarnInputCheckWnd::ReadSettings() {
    CTarnHistoryWnd::ReadSettings();
    const platform::RegistryKey key = OpenKey();
    if (!key.IsOpen()) return;
    const auto read = [&key](const char16_t* name, LONG& value) {
        if (const auto stored = key.QueryDword(name)) value = static_cast<LONG>(stored.value);
    };
    LONG refresh = RefreshRate();
    LONG acquisition = acquisitionSetting_.load();
    RECT placement = Placement();
    read(u"InputCheckWnd RefreshRate", refresh);
    read(u"InputCheckWnd AcquisitionRate", acquisition);
    const bool saved = key.QueryDword(u"InputCheckWnd Left").ok() ||
                       key.QueryDword(u"InputCheckWnd Top").ok();
    read(u"InputCheckWnd Left", placement.left);
    read(u"InputCheckWnd Top", placement.top);
    // The reader reads at the refresh rate, kept to the range a reader may run at.
    SetRefreshRate(refresh);
    // Takes the rate after SetRefreshRate has clamped it: a stored 20 makes both 80.
    SetAcquisitionRate(RefreshRate());
    // Kept as read, though the reader does not run by it, so that WriteSettings puts the same
    // value back.
    acquisitionSetting_.store(acquisition);
    // A stored corner so far right or down that the window's far edge has no value is pulled
    // back to the last one that has.
    constexpr LONG kMost = std::numeric_limits<LONG>::max();
    const LONG left = std::min(placement.left, kMost - kClient.cx);
    const LONG top = std::min(placement.top, kMost - kClient.cy);
    const RECT place{left, top, left + kClient.cx, top + kClient.cy};
    if (saved)
        SetSavedPlacement(place);
    else
        SetPlacement(place);
}

void CTarnInputCheckWnd::WriteSettings() {
    CTarnHistoryWnd::WriteSettings();
    const platform::RegistryKey key = OpenKey();
    if (!key.IsOpen()) return;
    const RECT placement = Placement();
    key.SetDword(u"InputCheckWnd RefreshRate", static_cast<DWORD>(RefreshRate()));
    key.SetDword(u"InputCheckWnd AcquisitionRate", static_cast<DWORD>(acquisitionSetting_.load()));
    key.SetDword(u"InputCheckWnd Left", static_cast<DWORD>(placement.left));
    key.SetDword(u"InputCheckWnd Top", static_cast<DWORD>(placement.top));
}

void CTarnInputCheckWnd::OnViewMade() {
    if (monitoring::IWindowView* view = View()) view->ResizeClient(kClient);
    CTarnHistoryWnd::OnViewMade();
}

void CTarnInputCheckWnd::Acquire() {
    monitoring::InputCheckReading reading;
    if (source_) reading = source_->Read();
    std::lock_guard lock(ListLock());
    reading_ = reading;
}

monitoring::InputCheckReading CTarnInputCheckWnd::Reading() const {
    std::lock_guard lock(ListLock());
    // Returns a copy, so the deviation, rate and jitter drawn together come from one Read.
    return reading_;
}

// The base class's Paint is not called, so its slider captions and graph area are not drawn.
void CTarnInputCheckWnd::Paint(monitoring::DisplayList& out, SIZE client) {
    (void)client;
    // The labels and the bar both use the scale in force when the paint began; a new one shows
    // from the next paint on.
    scale_.store(DrawInputCheck(out, Reading(), scale_.load()));
}

}  // namespace tarn::ui::windows
