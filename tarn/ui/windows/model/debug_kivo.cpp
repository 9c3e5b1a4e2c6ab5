/*
 * Shows a mixer's routing as bands of connection cells around a grid of crosspoints, with
 * counters, a kernel list and an overload alarm above. A reader thread runs Acquire periodically,
 * which takes a snapshot from the source and publishes it with the counts under readingLock_.
 * Requests go the other way as flags that a later pass picks up, so a click does not wait for the
 * source. OnRepaintTick carries the results into the controls, and Paint draws from a copy of the
 * last snapshot. The reader must be stopped before the object goes.
 */
#include "tarn/ui/windows/model/debug_kivo.h"

#include <algorithm>
#include <optional>

#include "platform/core/format.h"
#include "platform/ui/styles.h"

namespace tarn::ui::windows {

namespace {

using platform::ui::ControlKind;
using platform::ui::DialogItem;

constexpr COLORREF kBlack = 0x000000;
// COLORREF holds blue in the high byte and red in the low one: this is red 0xCA, green 0xDC, blue
// 0xF0, a light blue.
constexpr COLORREF kBackground = 0xF0DCCA;
constexpr COLORREF kFrameDark = 0xE4AC87;
constexpr COLORREF kFrameLight = 0xFAF3ED;
constexpr COLORREF kUnknown = 0xFF46FF;
constexpr COLORREF kGreyClass = 0x808080;
constexpr LONG kBand = 20;
constexpr LONG kBandStep = 25;

// Frames and captions carry id -1 since no code addresses them. The alarm label starts hidden;
// ShowMembers shows it.
constexpr DialogItem kKivoItems[] = {
    {-1, ControlKind::GroupBox, RECT{8, 4, 178, 96}, u"SendAction Counters", 0},
    {-1, ControlKind::Label, RECT{16, 24, 50, 44}, u"Host", 0},
    {CTarnDebugKivoDlg::kHost, ControlKind::Edit, RECT{54, 24, 170, 44}, u"",
     platform::ui::kItemReadOnly},
    {-1, ControlKind::Label, RECT{16, 48, 50, 68}, u"DSP", 0},
    {CTarnDebugKivoDlg::kDsp, ControlKind::Edit, RECT{54, 48, 170, 68}, u"",
     platform::ui::kItemReadOnly},
    {CTarnDebugKivoDlg::kUpdateCounters, ControlKind::PushButton, RECT{54, 70, 130, 92}, u"Update",
     0},
    {-1, ControlKind::GroupBox, RECT{186, 4, 356, 96}, u"Studios", 0},
    {-1, ControlKind::Label, RECT{194, 24, 244, 44}, u"Kernels", 0},
    {CTarnDebugKivoDlg::kKernels, ControlKind::ComboBox, RECT{248, 24, 348, 144}, u"", 0},
    {CTarnDebugKivoDlg::kUpdateKernels, ControlKind::PushButton, RECT{248, 58, 324, 80}, u"&Update",
     0},
    {-1, ControlKind::GroupBox, RECT{364, 4, 492, 96}, u"CPUOverload", 0},
    {CTarnDebugKivoDlg::kOverload, ControlKind::Edit, RECT{372, 24, 484, 44}, u"",
     platform::ui::kItemReadOnly},
    {CTarnDebugKivoDlg::kUpdateOverload, ControlKind::PushButton, RECT{372, 58, 448, 80}, u"Update",
     0},
    {CTarnDebugKivoDlg::kCheck, ControlKind::CheckBox, RECT{8, 102, 90, 122}, u"&Check", 0},
    {CTarnDebugKivoDlg::kAlarm, ControlKind::Label, RECT{96, 102, 186, 122}, u"Strawberry",
     platform::ui::kItemHidden},
    {CTarnDebugKivoDlg::kDisplayGain, ControlKind::CheckBox, RECT{8, 124, 130, 144},
     u"Display &Gain", 0},
    {CTarnDebugKivoDlg::kDisplayDelay, ControlKind::CheckBox, RECT{136, 124, 258, 144},
     u"Display &Delay", 0},
    {CTarnDebugKivoDlg::kDisplayAllocation, ControlKind::CheckBox, RECT{264, 124, 400, 144},
     u"Display &Allocation", 0},
};
constexpr platform::ui::DialogTemplate kKivoTemplate{CTarnDebugKivoDlg::kTemplate, SIZE{500, 556},
                                                     kKivoItems};

// In this board mode the overload check is disabled by the constructor and the alarm is held back
// by ShowMembers.
constexpr LONG kMixerMode = 3;

// A band of connection cells: a 3D frame and, two pixels inside it, one cell per point.
void DrawBand(monitoring::DisplayList& out, const RECT& band,
              const std::vector<monitoring::KivoCell>& cells, bool horizontal) {
    // Dark left and top edges with light right and bottom ones make the band look sunken. The -1
    // keeps the lines inside the rectangle, whose right and bottom edges are exclusive.
    out.Line(POINT{band.left, band.bottom - 1}, POINT{band.left, band.top}, kFrameDark);
    out.Line(POINT{band.left, band.top}, POINT{band.right - 1, band.top}, kFrameDark);
    out.Line(POINT{band.right - 1, band.top}, POINT{band.right - 1, band.bottom - 1}, kFrameLight);
    out.Line(POINT{band.right - 1, band.bottom - 1}, POINT{band.left, band.bottom - 1},
             kFrameLight);
    if (cells.empty()) return;
    const RECT inner{band.left + 2, band.top + 2, band.right - 2, band.bottom - 2};
    const LONG length = horizontal ? inner.right - inner.left : inner.bottom - inner.top;
    const auto count = static_cast<LONG>(cells.size());
    for (LONG i = 0; i < count; ++i) {
        // Multiplying before dividing spreads the remainder and leaves no gaps: 100 pixels for 3
        // cells give 0-33, 33-66 and 66-100.
        const LONG from = length * i / count;
        const LONG to = length * (i + 1) / count;
        const RECT cell = horizontal
                              ? RECT{inner.left + from, inner.top, inner.left + to, inner.bottom}
                              : RECT{inner.left, inner.top + from, inner.right, inner.top + to};
        auto [text, colour] = KivoCellText(cells[static_cast<size_t>(i)]);
        out.Text(cell, std::move(text), colour, monitoring::TextAlign::Centre);
    }
}

void Caption(monitoring::DisplayList& out, LONG top, const char16_t* text) {
    out.Text(RECT{16, top + 4, 40, top + kBand}, text, kFrameLight);
}

}  // namespace

// An id of 0 gives "X" whatever the kind, and a kind outside the list gives "E". Otherwise the
// index is padded to two places, so 5 becomes " 5". The colours must agree with the legend in
// Paint, where for instance kind 4 is "Playback" and kind 5 "Record".
std::pair<std::u16string, COLORREF> KivoCellText(const monitoring::KivoCell& cell) {
    if (cell.id == 0) return {u"X", kBlack};
    COLORREF colour = kUnknown;
    switch (cell.kind) {
        case 0:
            colour = 0x00FF00;
            break;
        case 1:
            colour = 0x008000;
            break;
        case 2:
            colour = 0xFF0000;
            break;
        case 3:
            colour = 0x800000;
            break;
        case 4:
            colour = 0x0000FF;
            break;
        case 5:
            colour = 0x000080;
            break;
        case 6:
        case 12:
            colour = 0x00FFFF;
            break;
        case 13:
            colour = 0x0080FF;
            break;
        case 24:
            colour = 0x000000;
            break;
        default:
            return {u"E", kUnknown};
    }
    return {platform::FormatW(u"%2i", static_cast<int>(cell.index)), colour};
}

// With both shown, gain 0.5 and delay 12 give "0.50, 12" for 8 inputs and "0.5, 12" from 9 on,
// where cells are narrower. With neither shown the text is empty and DrawBands skips the cell.
std::u16string KivoCrosspointText(float gain, LONG delay, ULONG inputs, bool showGain,
                                  bool showDelay) {
    std::u16string text;
    if (showGain)
        text += platform::FormatW(inputs < 9 ? u"%.2f" : u"%.1f", static_cast<double>(gain));
    if (showGain && showDelay) text += u",";
    if (showDelay) text += platform::FormatW(u"%3d", static_cast<int>(delay));
    return text;
}

// The comparisons are exact: 0.999 is printed as "1.00" with two decimals but stays black, which
// tells it from a true 1.
COLORREF KivoGainColour(float gain) {
    if (gain == 1.0f) return 0xFF0000;
    if (gain == 0.0f) return 0xFFFAFA;
    return kBlack;
}

// Classes 0 to 6 have a colour, 0 and 6 the same one; others turn grey instead of indexing past
// the table.
COLORREF KivoClassColour(int allocationClass) {
    static constexpr COLORREF kColours[] = {0x0080FF, 0xFF8080, 0x8000FF, 0x80FFFF,
                                            0x80FF80, 0x0000FF, 0x0080FF};
    return allocationClass >= 0 && allocationClass < 7 ? kColours[allocationClass] : kGreyClass;
}

CTarnDebugKivoDlg::CTarnDebugKivoDlg(std::unique_ptr<monitoring::IDebugKivoSource> source,
                                     monitoring::CWindowSlot* slot,
                                     std::unique_ptr<IReaderPace> pace)
    : CTarnDebugDialog(slot, source ? source->Owner() : monitoring::MemoryOwner{}, kKivoTemplate,
                       u"DebugKivo"),
      source_(std::move(source)),
      pace_(pace ? std::move(pace) : MakeTimedPace()) {
    // A board that mixes runs no overload check.
    const bool check = Owner().boardMode != kMixerMode;
    check_.store(check);
    controls_.EnableWindow(kCheck, check);
    ShowMembers();
}

// Covers a destruction without OnDestroying; the reader uses this object's members and must be
// finished before they go.
CTarnDebugKivoDlg::~CTarnDebugKivoDlg() {
    pace_->Stop();
    if (reader_.joinable()) reader_.join();
}

std::u16string CTarnDebugKivoDlg::Title() const {
    return DebugDialogTitle(u"DebugKivo", Owner());
}

void CTarnDebugKivoDlg::ReadOptions(const platform::RegistryKey& key) {
    // A value that is not stored leaves its flag as it was.
    if (const auto v = key.QueryDword(u"DrawGain")) displayGain_ = v.value != 0;
    if (const auto v = key.QueryDword(u"DrawDelay")) displayDelay_ = v.value != 0;
    ShowMembers();
}

void CTarnDebugKivoDlg::WriteOptions(const platform::RegistryKey& key) const {
    key.SetDword(u"DrawGain", displayGain_ ? 1 : 0);
    key.SetDword(u"DrawDelay", displayDelay_ ? 1 : 0);
}

void CTarnDebugKivoDlg::OnViewMade() {
    reader_ = StartReader(*this, [this] { RunReader(); });
}

void CTarnDebugKivoDlg::OnDestroying() {
    StopReader(*pace_, reader_);
}

void CTarnDebugKivoDlg::RunReader() {
    // The first pass runs at once, without waiting a period; a false Wait ends the loop.
    do {
        Acquire();
    } while (pace_->Wait(std::chrono::milliseconds(kPeriod)));
}

// The source is read without readingLock_, which is taken only to publish, so a slow read does not
// hold up painting or the controls.
void CTarnDebugKivoDlg::Acquire() {
    if (!source_) return;
    monitoring::KivoSnapshot snapshot = source_->Snapshot(selected_.load());
    ULONG host = 0;
    ULONG dsp = 0;
    // The exchange takes the request and clears it in one step, so a click made during the read is
    // served by the next pass. If Counters fails, the request is spent and the old values stay.
    const bool counters = countersAsked_.exchange(false) && source_->Counters(host, dsp);
    // The first count since the board started is stale: read once and dropped.
    if (firstReading_.exchange(false)) source_->OverloadCount();
    const bool overloadAsked = overloadAsked_.exchange(false);
    // Stays empty when the count was neither asked for nor checked, and overload_ then keeps its
    // last value.
    std::optional<ULONG> overload;
    if (overloadAsked || check_.load()) overload = source_->OverloadCount();
    std::lock_guard lock(readingLock_);
    snapshot_ = std::move(snapshot);
    // Numbers the published snapshots, so OnRepaintTick can tell a new one from the one present at
    // a click.
    ++readings_;
    if (counters) {
        haveCounters_ = true;
        host_ = host;
        dsp_ = dsp;
    }
    if (overload) overload_ = *overload;
}

monitoring::KivoSnapshot CTarnDebugKivoDlg::Latest() const {
    std::lock_guard lock(readingLock_);
    return snapshot_;
}

void CTarnDebugKivoDlg::OnRepaintTick() {
    if (Destroyed()) return;
    std::vector<ULONG> kernels;
    bool listReady = false;
    {
        std::lock_guard lock(readingLock_);
        // A list asked for at reading 7 is filled from reading 8 or later, not from the snapshot
        // already lying there.
        if (listAsked_ && readings_ > listAskedAt_) {
            kernels = snapshot_.kernels;
            listReady = true;
        }
    }
    if (listReady) {
        listAsked_ = false;
        if (platform::ui::CComboModel* combo = controls_.Combo(kKernels)) {
            combo->ResetContent();
            for (ULONG kernel : kernels)
                combo->AddString(platform::FormatW(u" %x", kernel), kernel);
            combo->SetCurSel(kernels.empty() ? -1 : 0);
            // The reader gets the position in the list, not the kernel's number; an empty list
            // gives -1.
            selected_.store(combo->GetCurSel());
        }
    }
    ShowMembers();
}

void CTarnDebugKivoDlg::ShowMembers() {
    ULONG host = 0;
    ULONG dsp = 0;
    ULONG overload = 0;
    bool haveCounters = false;
    {
        std::lock_guard lock(readingLock_);
        haveCounters = haveCounters_;
        host = host_;
        dsp = dsp_;
        overload = overload_;
    }
    // Both edits stay blank until Counters has succeeded once.
    if (haveCounters) {
        controls_.SetWindowText(kHost, platform::FormatW(u"%u", host));
        controls_.SetWindowText(kDsp, platform::FormatW(u"%u", dsp));
    }
    controls_.SetWindowText(kOverload, platform::FormatW(u"%u", overload));
    controls_.CheckDlgButton(kCheck, check_.load() ? 1 : 0);
    controls_.CheckDlgButton(kDisplayGain, displayGain_ ? 1 : 0);
    controls_.CheckDlgButton(kDisplayDelay, displayDelay_ ? 1 : 0);
    controls_.CheckDlgButton(kDisplayAllocation, displayAllocation_ ? 1 : 0);
    // A board that mixes never raises the alarm.
    if (overload != 0 && !alarmShowing_ && Owner().boardMode != kMixerMode) {
        // Raised once and left showing even if the count falls back to 0; a click hides it. If
        // overload_ is still nonzero, the next ShowMembers raises it again.
        controls_.ShowWindow(kAlarm, true);
        alarmShowing_ = true;
    }
}

void CTarnDebugKivoDlg::OnControl(int id, UINT notification) {
    switch (id) {
        case kUpdateCounters:
            // Only leaves a request; Acquire does the reading and a later repaint tick shows the
            // result.
            countersAsked_.store(true);
            break;
        case kUpdateKernels: {
            std::lock_guard lock(readingLock_);
            listAsked_ = true;
            // The reader writes readings_, hence the lock.
            listAskedAt_ = readings_;
            break;
        }
        case kUpdateOverload:
            overloadAsked_.store(true);
            break;
        case kKernels:
            if (notification == platform::ui::CBN_SELCHANGE)
                if (const platform::ui::CComboModel* combo = controls_.Combo(kKernels))
                    selected_.store(combo->GetCurSel());
            break;
        case kCheck:
            if (controls_.IsWindowEnabled(kCheck))
                check_.store(controls_.IsDlgButtonChecked(kCheck) != 0);
            break;
        case kDisplayGain:
            // The flag must follow the box here, since ShowMembers sets the box from the flag at
            // the next tick and would undo the click.
            displayGain_ = controls_.IsDlgButtonChecked(kDisplayGain) != 0;
            break;
        case kDisplayDelay:
            displayDelay_ = controls_.IsDlgButtonChecked(kDisplayDelay) != 0;
            break;
        case kDisplayAllocation:
            displayAllocation_ = controls_.IsDlgButtonChecked(kDisplayAllocation) != 0;
            break;
        default:
            break;
    }
}

void CTarnDebugKivoDlg::OnLeftButtonDown(POINT point) {
    const RECT placement = Placement();
    const bool inside = point.x >= 0 && point.y >= 0 &&
                        point.x < placement.right - placement.left &&
                        point.y < placement.bottom - placement.top;
    if (alarmShowing_ && inside) {
        controls_.ShowWindow(kAlarm, false);
        alarmShowing_ = false;
    }
}

void CTarnDebugKivoDlg::Paint(monitoring::DisplayList& out, SIZE client) {
    const LONG w = client.cx;
    const LONG h = client.cy;
    out.Fill(RECT{0, 0, w, h}, kBackground);
    out.Fill(RECT{0, 0, w, std::min(kControlsBand, h)},
             platform::ui::GetSysColor(platform::ui::COLOR_BTNFACE));
    const monitoring::KivoSnapshot s = Latest();
    // With no kernel selected only the background and the legend appear.
    if (s.selected) DrawBands(out, s, client);

    // The legend.
    const struct {
        const char16_t* text;
        COLORREF colour;
    } top[] = {{u"Playback", 0x0000FF},
               {u"BoardLiveIn", 0xFF0000},
               {u"DCLiveIn", 0x00FF00},
               {u"Unknown", kUnknown},
               {u"Inter-Studio", 0x0080FF}},
      bottom[] = {{u"Record", 0x000080},
                  {u"BoardLiveOut", 0x800000},
                  {u"DCLiveOut", 0x008000},
                  {u"Internal Bus", 0x00FFFF},
                  {u"VNASIO Bridge", kBlack}};
    // Its columns end before the kernel type and "Monitor" at the right.
    for (int i = 0; i < 5; ++i) {
        const LONG x = 4 + 70 * i;
        // Columns are 70 wide; the fifth starts at 284 and in a client 500 wide is stretched to
        // 366, four short of the kernel type at 370.
        const LONG right = i == 4 ? std::max(x + 70, w - 134) : x + 70;
        out.Text(RECT{x, h - 40, right, h - 20}, top[i].text, top[i].colour);
        out.Text(RECT{x, h - 20, right, h}, bottom[i].text, bottom[i].colour);
    }
}

// Positions are measured from the right and bottom edges, so a larger client stretches the bands
// and the grid while the strips keep their thickness.
void CTarnDebugKivoDlg::DrawBands(monitoring::DisplayList& out, const monitoring::KivoSnapshot& s,
                                  SIZE client) const {
    const LONG w = client.cx;
    const LONG h = client.cy;
    const auto n = static_cast<LONG>(s.inputs);
    const auto b = static_cast<LONG>(s.buses);

    // The bars' steps divide by the counts: a mixer without inputs or buses has none.
    if (displayAllocation_ && n > 0 && b > 0) {
        const monitoring::KivoAllocation& a = s.allocation;
        // The bars run inside the two-pixel frames: at a width of 500 the grid spans 40 to 350,
        // leaving 42 to 348, which is 306 = 500 - 194.
        const double inputStep = static_cast<double>(w - 194) / n;
        const double busStep = static_cast<double>(h - 359) / b;
        LONG x = 42;
        LONG y = 162;
        ULONG inputsShown = 0;
        ULONG busesShown = 0;
        for (int c = 0; c < monitoring::kKivoClasses; ++c) {
            const COLORREF colour = KivoClassColour(c);
            // Shares come from the engine's memory: together they are drawn no longer than
            // the mixer.
            const ULONG inputs = std::min(a.inputs[static_cast<size_t>(c)], s.inputs - inputsShown);
            const ULONG buses = std::min(a.buses[static_cast<size_t>(c)], s.buses - busesShown);
            // The running totals never exceed the mixer's counts, so the unsigned subtraction
            // above cannot wrap. With 8 inputs and shares of 6 and 5, the second is cut to 2.
            inputsShown += inputs;
            busesShown += buses;
            const auto across = static_cast<LONG>(inputs * inputStep);
            const auto down = static_cast<LONG>(buses * busStep);
            for (LONG pen = 0; pen < 2; ++pen) {
                if (across > 0)
                    out.Line(POINT{x, h - 116 + pen}, POINT{x + across, h - 116 + pen}, colour);
                if (down > 0)
                    out.Line(POINT{w - 142 + pen, y}, POINT{w - 142 + pen, y + down}, colour);
            }
            x += across;
            y += down;
        }
    }

    const LONG left = 40;
    const LONG right = w - 150;
    // Direct record, under its caption and separator.
    out.Line(POINT{67, h - 101}, POINT{w - 135, h - 101}, kFrameDark);
    out.Text(RECT{2, h - 108, 67, h - 95}, u"DirectRecord", kFrameDark);
    DrawBand(out, RECT{left, h - 70, right, h - 50}, s.directIn, true);
    Caption(out, h - 70, u"In");
    DrawBand(out, RECT{left, h - 95, right, h - 75}, s.directOut, true);
    Caption(out, h - 95, u"Out");
    // The input patch and the pre-mix taps above it.
    DrawBand(out, RECT{left, h - 140, right, h - 120}, s.inPatch, true);
    Caption(out, h - 140, u"In");
    for (size_t port = 0; port < 2; ++port) {
        // The rows climb from the input patch: port 0 has its top at h - 165 and port 1 at h -
        // 190, five pixels below the grid's bottom at h - 195.
        const LONG top = h - 140 - kBandStep * static_cast<LONG>(port + 1);
        DrawBand(out, RECT{left, top, right, top + kBand}, s.preMix[port], true);
        Caption(out, top, u"Out");
    }
    // The buses' bands.
    const LONG busTop = 160;
    const LONG busBottom = h - 195;
    DrawBand(out, RECT{10, busTop, 30, busBottom}, s.inPatchBus, false);
    for (size_t port = 0; port < 2; ++port) {
        const LONG x = w - 140 + kBandStep * static_cast<LONG>(port);
        DrawBand(out, RECT{x, busTop, x + kBand, busBottom}, s.postMix[port], false);
    }
    const LONG gainLeft = w - 140 + 2 * kBandStep;
    for (size_t column = 0; column < 4; ++column) {
        // The four columns touch, 20 pixels each, from w - 90 to w - 10.
        const LONG x = gainLeft + kBand * static_cast<LONG>(column);
        DrawBand(out, RECT{x, busTop, x + kBand, busBottom}, s.outGain[column], false);
    }

    // The crosspoints.
    const RECT box{left, busTop, right, busBottom};
    // An empty list draws the frame alone.
    DrawBand(out, box, {}, true);
    const LONG boxWidth = box.right - box.left;
    const LONG boxHeight = box.bottom - box.top;
    for (LONG bus = 0; bus < b; ++bus) {
        for (LONG input = 0; input < n; ++input) {
            // Gains and delays lie bus by bus: with 8 inputs, bus 2 and input 3 are at 2 * 8 + 3 =
            // 19. Entries missing from a short list count as 0.
            const size_t at = static_cast<size_t>(bus * n + input);
            const float gain = at < s.gains.size() ? s.gains[at] : 0.0f;
            const LONG delay = at < s.delays.size() ? s.delays[at] : 0;
            std::u16string text =
                KivoCrosspointText(gain, delay, s.inputs, displayGain_, displayDelay_);
            if (text.empty()) continue;
            // Neighbouring cells share their edges by the same rounding as in DrawBand. Neither n
            // nor b is 0 here, as the loops would not have run.
            const RECT cell{box.left + boxWidth * input / n, box.top + boxHeight * bus / b,
                            box.left + boxWidth * (input + 1) / n,
                            box.top + boxHeight * (bus + 1) / b};
            out.Text(cell, std::move(text), KivoGainColour(gain), monitoring::TextAlign::Centre);
        }
    }

    out.Text(RECT{w - 130, h - 20, w - 4, h}, platform::FormatW(u"Kernel Type: 0x%08x", s.type),
             kBlack, monitoring::TextAlign::Right);
    // The bit 0x1000 of the type adds the word above the type's own line, in the corner the legend
    // leaves free.
    if ((s.type & 0x1000) != 0)
        out.Text(RECT{w - 130, h - 40, w - 4, h - 20}, u"Monitor", kBlack,
                 monitoring::TextAlign::Right);
}

}  // namespace tarn::ui::windows
