#pragma once
// The two "I/O Status" windows: the panel of the DSP cards (one block per board of signal and
// lock lamps, a chosen reference that is not locked flashing) and the panel of the network I/O
// devices (one block per node with its clock's PTP and TIC lock lamps and rate). Both take a
// reading on
// their reader thread every 500 ms, which also turns the blink phase, and draw it whole.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarn/monitoring/io_status_sources.h"
#include "tarn/ui/windows/model/history_window.h"

namespace tarn::ui::windows {

// Lamp images, 10 x 10 on the blue key.
inline constexpr UINT kLampPresentLit = 718;
inline constexpr UINT kLampPresentDark = 717;
inline constexpr UINT kLampReferenceLit = 213;
inline constexpr UINT kLampReferenceDark = 212;
inline constexpr UINT kLampLockLit = 719;
inline constexpr UINT kLampLockDark = 720;
inline constexpr UINT kLampTimeCodePresent = 207;
inline constexpr UINT kLampTimeCodeAbsent = 208;
inline constexpr COLORREF kLampKey = 0xFF0000;

// How a lock lamp follows the signal to lock. Plain: lit when the row holds the signal to lock
// and the engine is locked. A: also lit at every set blink phase. B: also lit at a set blink
// phase while the engine is not locked.
enum class LockRule { Dark, Plain, A, B };
bool LockLit(LockRule rule, bool blink, bool locked, bool rowHoldsSignal);

struct IOStatusLamp {
    POINT at;
    UINT image;
};

struct IOStatusRow {
    std::u16string text;
    LONG y = 0;  // the lamps' top
    std::vector<IOStatusLamp> present;
    std::optional<UINT> lock;  // at x 80
    bool src = false;          // the "SRC" mark of a card with rate converters
};

struct IOStatusBlock {
    LONG top = 0;
    LONG bottom = 0;  // the outline's bottom line
    std::u16string label;
    COLORREF swatch = 0;
    std::vector<IOStatusRow> rows;
};

struct IOStatusLayout {
    std::vector<IOStatusBlock> blocks;
    std::vector<IOStatusRow> legacy;
    LONG contentHeight = 0;
};

struct IOStatusOptions {
    bool blink = false;
    bool showTimeCode = false;
    bool debug = false;
};

// The board colours by position; positions past the last take the last.
COLORREF BoardSwatch(size_t position);
IOStatusLayout LayOutIOStatus(const monitoring::IOStatusReading& reading,
                              const IOStatusOptions& options);
// The panel: background, block headers and outlines, rows and lamps.
void DrawIOStatus(monitoring::DisplayList& out, const IOStatusLayout& layout, SIZE client);

// Where a status panel of 270 x 280 opens: at the bottom right of the screen, or at the stored
// corner pulled back onto the screen's right and bottom edges (never past its top left).
RECT StatusPanelPlacement(std::optional<LONG> left, std::optional<LONG> top, SIZE screen);

// The shape both panels share: the blink phase, the "Display TimeCode" option kept in
// "TimeCode" with the placement ("Wnd Left", "Wnd Top") and "Debug" under the window's key.
class CStatusPanelWnd : public CTarnHistoryWnd {
public:
    static constexpr LONG kWidth = 270;
    static constexpr LONG kHeight = 280;
    static constexpr int kPeriod = 500;

    bool ShowTimeCode() const { return showTimeCode_.load(); }
    bool Debug() const { return debug_.load(); }
    bool Blink() const { return blink_.load(); }
    void ToggleTimeCode() { showTimeCode_.store(!showTimeCode_.load()); }

    void OnMiddleDoubleClick() override { ToggleTimeCode(); }
    std::vector<monitoring::WindowSlider> Sliders() override { return {}; }
    LONG RepaintTop() override { return 0; }

protected:
    CStatusPanelWnd(monitoring::CWindowSlot* slot, std::unique_ptr<IReaderPace> pace,
                    UINT timeCodeCommand);
    ~CStatusPanelWnd() override = default;

    // A popup of its parent, or top-most without one.
    DWORD Style() const override;
    DWORD ExStyle() const override;
    void ReadSettings() override;
    void WriteSettings() override;
    void AddContextMenuItems(platform::ui::CMenu& menu) override;
    // True when the command was the timecode item's.
    bool TimeCodeCommand(UINT id);
    void DrawGraphs(monitoring::DisplayList&, const RECT&, SIZE) override {}
    // Turns the blink phase; the reading of the derived window follows.
    void TurnBlink() { blink_.store(!blink_.load()); }

private:
    const UINT timeCodeCommand_;
    std::atomic<bool> showTimeCode_{false};
    std::atomic<bool> debug_{false};
    std::atomic<bool> blink_{false};
};

class CTarnIOStatWnd final : public CStatusPanelWnd {
public:
    static constexpr UINT kCommandTimeCode = 11;

    CTarnIOStatWnd(std::unique_ptr<monitoring::IIOStatusSource> source,
                   monitoring::CWindowSlot* slot, std::unique_ptr<IReaderPace> pace = nullptr);

    void Paint(monitoring::DisplayList& out, SIZE client) override;
    void OnCommand(UINT id) override;
    // The window never closes itself: it asks the manager to hide it.
    void OnCloseBox() override;
    // The layout of the last reading at the current blink phase.
    IOStatusLayout Layout() const;

protected:
    ~CTarnIOStatWnd() override = default;
    std::u16string Title() const override { return u"I/O Status"; }
    std::vector<std::u16string> KeyLevels() const override { return {u"TarnIOStatus"}; }
    unsigned KeptSettings() const override { return kKeepTransparency; }
    void Acquire() override;

private:
    std::unique_ptr<monitoring::IIOStatusSource> source_;
    monitoring::IOStatusReading reading_;  // under the list lock
    LONG contentHeight_ = -1;  // UI thread
};

// The PTP lock states the engine reports.
inline constexpr ULONG kPtpNotLocked = 0;
inline constexpr ULONG kPtpLockedTicNot = 1;
inline constexpr ULONG kPtpAndTicLocked = 2;

// The network panel, in the manner of the cards' panel: one block per node under its name, a
// "PTP" row whose lock lamp is lit once the clock follows the PTP master, a "TIC" row (with the
// rate) whose lamp is lit once the engine's period follows it as well; a lamp that is not yet
// locked flashes, and both stay dark while the engine does not answer. With the timecode
// option, the first node's block has a "Time Code" row when the engine tells its timecode.
IOStatusLayout LayOutIODevices(const monitoring::IODevicesReading& reading,
                               const IOStatusOptions& options);

class CIODeviceIOStatusWnd final : public CStatusPanelWnd {
public:
    static constexpr UINT kCommandTimeCode = 1;

    CIODeviceIOStatusWnd(std::unique_ptr<monitoring::IIODevicesStatusSource> source,
                         monitoring::CWindowSlot* slot,
                         std::unique_ptr<IReaderPace> pace = nullptr);

    void Paint(monitoring::DisplayList& out, SIZE client) override;
    // Only the timecode item: the window has no transparency.
    platform::ui::CMenu ContextMenu() override;
    void OnCommand(UINT id) override { TimeCodeCommand(id); }
    void OnRightDoubleClick() override {}
    // The layout of the last reading at the current blink phase.
    IOStatusLayout Layout() const;

protected:
    ~CIODeviceIOStatusWnd() override = default;
    std::u16string Title() const override { return u"I/O Status"; }
    std::vector<std::u16string> KeyLevels() const override { return {u"IODeviceIOStatus"}; }
    unsigned KeptSettings() const override { return 0; }
    void Acquire() override;

private:
    std::unique_ptr<monitoring::IIODevicesStatusSource> source_;
    monitoring::IODevicesReading reading_;  // under the list lock
    // Readings in a row the engine left unanswered, whose lock the lamps held.
    static constexpr int kUnansweredHeld = 3;
    int unanswered_ = 0;  // under the list lock
    LONG contentHeight_ = -1;   // UI thread
};

}  // namespace tarn::ui::windows
