#pragma once
// The routing debug dialog: for one studio kernel of a board at a time, where each input and
// output of its modules is connected (a cell per connection point, coloured by the kind of
// resource behind it), the mixer's gains and delays, how its inputs and buses are allocated,
// the kernel's type word, the board's command counters and its overload alarm.
//
// Threads: the dialog's reader takes a snapshot of the handler's studio kernels every 250 ms
// (the handler takes it under its studio-table lock) and reads the counters; the view's thread
// paints the latest snapshot and keeps the controls. Destroy stops and joins the reader.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "tarn/monitoring/debug_kivo_source.h"
#include "tarn/ui/windows/model/debug_dialogs.h"
#include "tarn/ui/windows/model/history_window.h"

namespace tarn::ui::windows {

// A cell's text and colour: id 0 a black "X", a known kind its index ("%2i") in its colour,
// any other a pink "E".
std::pair<std::u16string, COLORREF> KivoCellText(const monitoring::KivoCell& cell);
// A crosspoint's text: the gain ("%.2f" under 9 inputs, "%.1f" from 9) and the delay ("%3d"),
// a comma between when both are shown.
std::u16string KivoCrosspointText(float gain, LONG delay, ULONG inputs, bool showGain,
                                  bool showDelay);
// 0xFF0000 for a gain of exactly 1, 0xFFFAFA for 0, black otherwise.
COLORREF KivoGainColour(float gain);
// The colour of an allocation class's bars.
COLORREF KivoClassColour(int allocationClass);

class CTarnDebugKivoDlg final : public CTarnDebugDialog {
public:
    static constexpr UINT kTemplate = 205;
    static constexpr int kHost = 217;
    static constexpr int kDsp = 218;
    static constexpr int kUpdateCounters = 219;
    static constexpr int kKernels = 220;
    static constexpr int kUpdateKernels = 221;
    static constexpr int kOverload = 222;
    static constexpr int kUpdateOverload = 223;
    static constexpr int kCheck = 241;
    static constexpr int kAlarm = 242;
    static constexpr int kDisplayGain = 245;
    static constexpr int kDisplayDelay = 246;
    static constexpr int kDisplayAllocation = 248;
    static constexpr int kPeriod = 250;  // ms
    static constexpr LONG kControlsBand = 150;

    CTarnDebugKivoDlg(std::unique_ptr<monitoring::IDebugKivoSource> source,
                      monitoring::CWindowSlot* slot, std::unique_ptr<IReaderPace> pace = nullptr);

    void Paint(monitoring::DisplayList& out, SIZE client) override;
    void OnControl(int id, UINT notification) override;
    void OnLeftButtonDown(POINT point) override;
    void OnRepaintTick() override;

    // Runs one reading at once, as the reader does (tests, pictures).
    void AcquireNow() { Acquire(); }
    // Brings the controls up to the latest reading, as the timer does.
    void Refresh() { OnRepaintTick(); }
    monitoring::KivoSnapshot Latest() const;

protected:
    ~CTarnDebugKivoDlg() override;
    std::u16string Title() const override;
    int RepaintPeriod() const override { return kPeriod; }
    void ReadOptions(const platform::RegistryKey& key) override;
    void WriteOptions(const platform::RegistryKey& key) const override;
    void OnViewMade() override;
    void OnDestroying() override;

private:
    void Acquire();
    void RunReader();
    // The controls from the members.
    void ShowMembers();
    void DrawBands(monitoring::DisplayList& out, const monitoring::KivoSnapshot& s,
                   SIZE client) const;

    std::unique_ptr<monitoring::IDebugKivoSource> source_;
    std::unique_ptr<IReaderPace> pace_;
    std::thread reader_;

    // Asked by the view's thread, read by the reader.
    std::atomic<int> selected_{-1};
    std::atomic<bool> check_{true};
    std::atomic<bool> countersAsked_{true};
    std::atomic<bool> overloadAsked_{true};
    std::atomic<bool> firstReading_{true};

    // The reader's latest, under its lock.
    mutable std::mutex readingLock_;
    monitoring::KivoSnapshot snapshot_;
    unsigned long readings_ = 0;
    bool haveCounters_ = false;
    ULONG host_ = 0;
    ULONG dsp_ = 0;
    ULONG overload_ = 0;

    // The view's thread's.
    unsigned long listAskedAt_ = 0;
    bool listAsked_ = true;
    bool alarmShowing_ = false;
    bool displayGain_ = true;
    bool displayDelay_ = true;
    bool displayAllocation_ = true;
};

}  // namespace tarn::ui::windows
