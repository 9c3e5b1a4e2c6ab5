#pragma once
// The three monitors of one DSP card: the board's sensors (temperature, supply rails, FPGA
// current) as lines of text, and the PCI meter and the DMA monitor, history windows of one
// load each with sticky alarms that a left double-click clears.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tarn/monitoring/load_sources.h"
#include "tarn/ui/windows/model/history_window.h"

namespace tarn::ui::windows {

// `format` with the board's number, a blank and the board's mode name.
std::u16string BoardWindowTitle(const char16_t* format, const monitoring::MemoryOwner& owner);
// The last registry level of a board window: "RTX" for the real-time core, else "Board%d" with
// the board's index.
std::u16string BoardKeyLevel(const monitoring::MemoryOwner& owner);

// The board's sensors in the order they are shown, by parameter id.
inline constexpr std::array<ULONG, 7> kBoardSensors = {71, 72, 74, 75, 76, 77, 73};
using BoardSensorReading = std::array<std::optional<float>, kBoardSensors.size()>;
// The lines the window shows for a reading (only the temperature's without a source).
std::vector<std::u16string> BoardSensorLines(const BoardSensorReading& reading, bool hasSource);

class CTarnBoardMonitoringWnd final : public CTarnBaseWnd {
public:
    static constexpr LONG kWidth = 200;
    static constexpr LONG kHeight = 160;
    static constexpr int kDefaultRefreshRate = 500;
    static constexpr int kMinRefreshRate = 2000;

    CTarnBoardMonitoringWnd(std::unique_ptr<monitoring::IBoardSensorSource> source,
                            monitoring::CWindowSlot* slot,
                            std::unique_ptr<IReaderPace> pace = nullptr);

    // The period of the reader and the repaint, stored as it is saved.
    int RefreshRate() const { return refreshRate_.load(); }
    void Paint(monitoring::DisplayList& out, SIZE client) override;
    // Reads every sensor at once, as the reader does.
    void AcquireNow() { Acquire(); }

protected:
    ~CTarnBoardMonitoringWnd() override;
    std::u16string Title() const override;
    DWORD Style() const override;
    int RepaintPeriod() const override { return RefreshRate(); }
    void ReadSettings() override;
    void WriteSettings() override;
    void OnViewMade() override;
    void OnDestroying() override;

private:
    void Acquire();
    std::vector<std::u16string> Levels(bool board) const;

    std::unique_ptr<monitoring::IBoardSensorSource> source_;
    const monitoring::MemoryOwner owner_;
    std::unique_ptr<IReaderPace> pace_;
    std::thread reader_;
    std::atomic<int> refreshRate_{kDefaultRefreshRate};
    mutable std::mutex readingLock_;
    std::optional<BoardSensorReading> reading_;
};

// A history window of one load of a board, with its alarms.
class CTarnBoardLoadWnd : public CTarnHistoryWnd {
public:
    static constexpr COLORREF kFill = 0xFB374A;
    static constexpr COLORREF kAlarmFill = 0xFB37FA;

    CTarnBoardLoadWnd(const monitoring::MemoryOwner& owner, monitoring::CWindowSlot* slot,
                      std::unique_ptr<IReaderPace> pace);
    void OnLeftDoubleClick() override { ClearAlarms(); }

protected:
    ~CTarnBoardLoadWnd() override = default;
    void DrawGraphs(monitoring::DisplayList& out, const RECT& graph, SIZE client) override;
    // The red alarm text; empty while no alarm is set.
    virtual std::u16string AlarmText() const = 0;
    virtual void ClearAlarms() = 0;
    void AddSample(float load);

    const monitoring::MemoryOwner owner_;

private:
    CSampleList<float> samples_;
};

class CTarnCommunicationMeterWnd final : public CTarnBoardLoadWnd {
public:
    CTarnCommunicationMeterWnd(std::unique_ptr<monitoring::IPciMeterSource> source,
                               monitoring::CWindowSlot* slot,
                               std::unique_ptr<IReaderPace> pace = nullptr);

protected:
    ~CTarnCommunicationMeterWnd() override = default;
    std::u16string Title() const override;
    std::vector<std::u16string> KeyLevels() const override;
    void Acquire() override;
    std::u16string AlarmText() const override;
    void ClearAlarms() override;

private:
    std::unique_ptr<monitoring::IPciMeterSource> source_;
    std::atomic<bool> started_{false};
    std::atomic<bool> overload_{false};
    std::atomic<bool> dropped_{false};
};

class CTarnDMALoadWnd final : public CTarnBoardLoadWnd {
public:
    CTarnDMALoadWnd(std::unique_ptr<monitoring::IDmaLoadSource> source,
                    monitoring::CWindowSlot* slot, std::unique_ptr<IReaderPace> pace = nullptr);

protected:
    ~CTarnDMALoadWnd() override = default;
    std::u16string Title() const override;
    std::vector<std::u16string> KeyLevels() const override;
    void Acquire() override;
    std::u16string AlarmText() const override;
    void ClearAlarms() override { overload_.store(false); }

private:
    std::unique_ptr<monitoring::IDmaLoadSource> source_;
    std::atomic<bool> overload_{false};
};

}  // namespace tarn::ui::windows
