/*
 * Reads a board's sensors, PCI load and DMA load and turns them into text lines, graphs and
 * alarms. In the sensor window a thread started in OnViewMade fills reading_ through Acquire and
 * Paint copies it out, both under readingLock_. The two load windows add their samples to the list
 * of their common base under ListLock, and keep their alarms as atomic flags that Acquire sets and
 * ClearAlarms resets. The owner's data is taken from the source at construction, or left at its
 * defaults where there is no source.
 */
#include "tarn/ui/windows/model/board_windows.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/core/format.h"
#include "platform/ui/styles.h"

namespace tarn::ui::windows {

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
// A COLORREF holds red in its lowest byte, so this is pure red and not blue.
constexpr COLORREF kRed = 0x0000FF;

// The board's mode that never raises the PCI alarms.
constexpr LONG kMixerMode = 3;

int BoardNumber(const monitoring::MemoryOwner& owner) {
    return static_cast<int>(owner.boardNumber);
}

}  // namespace

// For board number 2 in mode 3 the PCI meter's format gives "Tarn PCI Meter (Board2) MIXER"; a
// mode outside 1 to 6 adds just the blank.
std::u16string BoardWindowTitle(const char16_t* format, const monitoring::MemoryOwner& owner) {
    return platform::FormatW(format, BoardNumber(owner)) + u" " + BoardModeName(owner.boardMode);
}

std::u16string BoardKeyLevel(const monitoring::MemoryOwner& owner) {
    if (owner.core) return u"RTX";
    // The key is built from the board's index while the titles show its number, so the two need
    // not agree for one board.
    return platform::FormatW(u"Board%d", static_cast<int>(owner.boardIndex));
}

std::vector<std::u16string> BoardSensorLines(const BoardSensorReading& r, bool hasSource) {
    std::vector<std::u16string> lines;
    lines.push_back(hasSource && r[0]
                        ? platform::FormatW(u"Board temperature: %.1f\u00B0C", double(*r[0]))
                        : std::u16string(u"Board temperature: N/A"));
    // Without a source the temperature is the only line, so a caller may count on lines[0] and no
    // more.
    if (!hasSource) return lines;
    static const char16_t* const kNames[] = {u"Voltage 1.2V", u"Voltage 2.5V", u"Voltage 3.3V",
                                             u"Voltage 5V", u"Voltage -12V"};
    // The order of kBoardSensors fixes what each slot means: 0 is the temperature, 1 to 5 are the
    // voltages of kNames and 6 is the current. Changing that array without this function would put
    // readings under the wrong names.
    for (size_t i = 1; i <= 5; ++i) {
        const std::u16string name = kNames[i - 1];
        lines.push_back(r[i] ? name + platform::FormatW(u" = %.3fV", double(*r[i]))
                             : name + u" = N/A");
    }
    // Scaled by 1000 for display: a reading of 0.25 is shown as 250.000mA.
    lines.push_back(r[6] ? platform::FormatW(u"FPGA current = %.3fmA", double(*r[6]) * 1000.0)
                         : std::u16string(u"FPGA current = N/A"));
    return lines;
}

// ---- board monitoring ----

CTarnBoardMonitoringWnd::CTarnBoardMonitoringWnd(
    std::unique_ptr<monitoring::IBoardSensorSource> source, monitoring::CWindowSlot* slot,
    std::unique_ptr<IReaderPace> pace)
    : CTarnBaseWnd(slot),
      source_(std::move(source)),
      owner_(source_ ? source_->Owner() : monitoring::MemoryOwner{}),
      pace_(pace != nullptr ? std::move(pace) : MakeReaderPace()) {}

CTarnBoardMonitoringWnd::~CTarnBoardMonitoringWnd() {
    // Destroy has stopped the reader; this is for a window that never got that far.
    pace_->Stop();
    // A std::thread destroyed while still joinable ends the process, hence the join before the
    // members go.
    if (reader_.joinable()) reader_.join();
}

std::u16string CTarnBoardMonitoringWnd::Title() const {
    return platform::FormatW(u"Board Monitoring (Board%d)", BoardNumber(owner_));
}

DWORD CTarnBoardMonitoringWnd::Style() const {
    return platform::ui::WS_CAPTION | platform::ui::WS_SYSMENU;
}

// With the board's level the path leads to the refresh rate and the position, kept for each board;
// without it, to the transparency, which the boards share.
std::vector<std::u16string> CTarnBoardMonitoringWnd::Levels(bool board) const {
    std::vector<std::u16string> levels{u"TarnBoardMonitoring"};
    if (board)
        levels.push_back(BoardKeyLevel(monitoring::MemoryOwner{false, 0, owner_.boardIndex, 0}));
    return levels;
}

void CTarnBoardMonitoringWnd::ReadSettings() {
    const platform::RegistryKey key = OpenWindowKey(Levels(true));
    // With no stored rate the default of 500 is raised to 2000 below. A stored value beyond the
    // range of LONG turns negative in the cast and is raised to 2000 as well.
    LONG rate = kDefaultRefreshRate;
    LONG left = 0;
    LONG top = 0;
    bool saved = false;
    if (key.IsOpen()) {
        if (const auto v = key.QueryDword(u"RefreshRate")) rate = static_cast<LONG>(v.value);
        // Either coordinate alone marks the place as saved; the missing one stays 0.
        if (const auto v = key.QueryDword(u"Left")) {
            left = static_cast<LONG>(v.value);
            saved = true;
        }
        if (const auto v = key.QueryDword(u"Top")) {
            top = static_cast<LONG>(v.value);
            saved = true;
        }
    }
    // The sensors are read no more often than every two seconds, and the period is kept so.
    refreshRate_.store(std::max<LONG>(rate, kMinRefreshRate));
    // A corner so far out that the window's far edge would overflow is not a place.
    constexpr LONG kMax = std::numeric_limits<LONG>::max();
    // The limit for left is 2147483647 - 200 = 2147483447. Negative corners pass, since adding the
    // size to them cannot overflow and a screen may lie left of or above the main one.
    if (left > kMax - kWidth) left = 0;
    if (top > kMax - kHeight) top = 0;
    const RECT placement{left, top, left + kWidth, top + kHeight};
    if (saved)
        SetSavedPlacement(placement);
    else
        SetPlacement(placement);
    const platform::RegistryKey shared = OpenWindowKey(Levels(false));
    if (shared.IsOpen()) ReadTransparency(shared);
}

void CTarnBoardMonitoringWnd::WriteSettings() {
    const platform::RegistryKey key = OpenWindowKey(Levels(true));
    if (key.IsOpen()) {
        // Only the corner is stored, because ReadSettings rebuilds the rectangle from kWidth and
        // kHeight.
        const RECT placement = Placement();
        key.SetDword(u"RefreshRate", static_cast<DWORD>(RefreshRate()));
        key.SetDword(u"Left", static_cast<DWORD>(placement.left));
        key.SetDword(u"Top", static_cast<DWORD>(placement.top));
    }
    const platform::RegistryKey shared = OpenWindowKey(Levels(false));
    if (shared.IsOpen()) WriteTransparency(shared);
}

void CTarnBoardMonitoringWnd::OnViewMade() {
    // The reader holds the window: one that ends its window from a read returns into it.
    AddRef();
    // The first read comes at once, so the window need not wait a whole period for its values.
    // After that each wait that returns true is followed by a read, and the first false one ends
    // the loop and gives the reference back.
    reader_ = std::thread([this] {
        Acquire();
        while (pace_->Wait(std::chrono::milliseconds(RefreshRate()))) Acquire();
        Release();
    });
}

void CTarnBoardMonitoringWnd::OnDestroying() {
    // Without this the reader would go on looping, and its reference would keep the window alive
    // after Destroy.
    StopReader(*pace_, reader_);
}

void CTarnBoardMonitoringWnd::Acquire() {
    // Filled without the lock, so a paint does not wait for the sensors, then stored whole, so
    // Paint cannot see a mix of two rounds.
    BoardSensorReading reading;
    // Without a source the reading stays empty but is still stored, which lets Paint show the
    // "N/A" line instead of a bare background.
    if (source_)
        for (size_t i = 0; i < kBoardSensors.size(); ++i)
            reading[i] = source_->Sensor(kBoardSensors[i]);
    std::lock_guard lock(readingLock_);
    reading_ = reading;
}

void CTarnBoardMonitoringWnd::Paint(monitoring::DisplayList& out, SIZE client) {
    out.Fill(RECT{0, 0, client.cx, client.cy},
             platform::ui::GetSysColor(platform::ui::COLOR_BTNFACE));
    // Copied under the lock and formatted after it, which keeps the reader from waiting on the
    // drawing.
    std::optional<BoardSensorReading> reading;
    {
        std::lock_guard lock(readingLock_);
        reading = reading_;
    }
    // Nothing read yet: nothing to tell.
    if (!reading) return;
    const std::vector<std::u16string> lines = BoardSensorLines(*reading, source_ != nullptr);
    out.Text(RECT{10, 15, 410, 30}, lines[0], kBlack);
    for (size_t i = 1; i < lines.size(); ++i) {
        const LONG y = 40 + static_cast<LONG>(i - 1) * 15;
        out.Text(RECT{10, y, 410, y + 15}, lines[i], kBlack);
    }
}

// ---- the board's load windows ----

CTarnBoardLoadWnd::CTarnBoardLoadWnd(const monitoring::MemoryOwner& owner,
                                     monitoring::CWindowSlot* slot,
                                     std::unique_ptr<IReaderPace> pace)
    : CTarnHistoryWnd(slot, std::move(pace)), owner_(owner) {
    AddList(samples_);
}

void CTarnBoardLoadWnd::AddSample(float load) {
    std::lock_guard lock(ListLock());
    samples_.Add(load);
}

void CTarnBoardLoadWnd::DrawGraphs(monitoring::DisplayList& out, const RECT& graph, SIZE client) {
    // The alarms are atomic flags and need no list lock; the lock below is for the samples, which
    // the reader may be adding to.
    const std::u16string alarm = AlarmText();
    std::lock_guard lock(ListLock());
    std::vector<double> heights;
    for (float load : samples_) heights.push_back(FractionHeight(load, graph.bottom - graph.top));
    DrawGraph(out, graph, heights, alarm.empty() ? kFill : kAlarmFill);
    if (!samples_.Empty())
        out.Text(RECT{10, client.cy - 13, client.cx - 10, client.cy},
                 platform::FormatW(u"Instant Load %.2f%%", samples_[0] * 100.0), kBlack);
    // Shares the bottom line with the load, whose text starts at 10: in a client 400 wide the
    // alarm takes 240 to 390.
    if (!alarm.empty())
        out.Text(RECT{client.cx - 160, client.cy - 13, client.cx - 10, client.cy}, alarm, kRed);
}

CTarnCommunicationMeterWnd::CTarnCommunicationMeterWnd(
    std::unique_ptr<monitoring::IPciMeterSource> source, monitoring::CWindowSlot* slot,
    std::unique_ptr<IReaderPace> pace)
    : CTarnBoardLoadWnd(source ? source->Owner() : monitoring::MemoryOwner{}, slot,
                        std::move(pace)),
      source_(std::move(source)) {}

std::u16string CTarnCommunicationMeterWnd::Title() const {
    return BoardWindowTitle(u"Tarn PCI Meter (Board%d)", owner_);
}

std::vector<std::u16string> CTarnCommunicationMeterWnd::KeyLevels() const {
    return {u"TarnProfiling", u"PCIMeter",
            BoardKeyLevel(monitoring::MemoryOwner{false, 0, owner_.boardIndex})};
}

void CTarnCommunicationMeterWnd::Acquire() {
    if (!source_) return;
    // The count so far is history: only overloads from now on raise the alarm.
    if (!started_.exchange(true)) source_->OverloadCount();
    const float load = source_->Load();
    // owner_ is const, so a window made for a board in mode 3 passes over both alarms for its
    // whole life but still records the load.
    if (owner_.boardMode != kMixerMode) {
        // An empty result or a zero leaves the flag as it is. Only ClearAlarms lowers it, so the
        // alarm stays visible after the overload itself has passed.
        if (const auto overloads = source_->OverloadCount(); overloads && *overloads != 0)
            overload_.store(true);
        if (const auto drops = source_->DropCount(); drops && *drops != 0) dropped_.store(true);
    }
    AddSample(load);
}

std::u16string CTarnCommunicationMeterWnd::AlarmText() const {
    std::u16string text;
    if (overload_.load()) text += u"PCI Overload";
    if (dropped_.load()) text += u",PlayRec Request dropped";
    return text;
}

void CTarnCommunicationMeterWnd::ClearAlarms() {
    // Forgets what was seen so far; the next nonzero count that Acquire reads sets the flag again.
    overload_.store(false);
    dropped_.store(false);
}

CTarnDMALoadWnd::CTarnDMALoadWnd(std::unique_ptr<monitoring::IDmaLoadSource> source,
                                 monitoring::CWindowSlot* slot, std::unique_ptr<IReaderPace> pace)
    : CTarnBoardLoadWnd(source ? source->Owner() : monitoring::MemoryOwner{}, slot,
                        std::move(pace)),
      source_(std::move(source)) {}

std::u16string CTarnDMALoadWnd::Title() const {
    return BoardWindowTitle(u"Tarn DMA Monitor (Board%d)", owner_);
}

std::vector<std::u16string> CTarnDMALoadWnd::KeyLevels() const {
    return {u"TarnProfiling", u"DMAMonitor",
            BoardKeyLevel(monitoring::MemoryOwner{false, 0, owner_.boardIndex})};
}

void CTarnDMALoadWnd::Acquire() {
    if (!source_) return;
    const float load = source_->Load();
    // Marked when it is taken, so that a sample trimmed before any paint still counts.
    if (load == 10.0f) overload_.store(true);
    // A load of exactly 10.0 raises the alarm, while 9.9 does not. It is still stored like any
    // other sample, and as samples_[0] it reads "Instant Load 1000.00%".
    AddSample(load);
}

std::u16string CTarnDMALoadWnd::AlarmText() const {
    // The text also picks the graph's colour in DrawGraphs: empty gives kFill, anything else
    // kAlarmFill.
    return overload_.load() ? u"DMA Overload" : u"";
}

}  // namespace tarn::ui::windows
