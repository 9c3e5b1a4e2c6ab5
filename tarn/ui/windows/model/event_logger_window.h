#pragma once
// The "Event Logger" window: the user starts and stops the library's log and the core's log
// together and each stop writes both into one new, time-stamped trace file (the core's section
// first). Three paths (the trace file and the two header files) are kept per user.
//
// Threads: the loggers are started, stopped, watched and written out on the window's reader;
// the view's thread only queues that work and shows what it reports (message boxes, on the
// next repaint tick). Closing the window finishes the work queued and leaves the logs running.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/dialog_controls.h"
#include "tarn/ui/windows/model/base_window.h"
#include "vncommon/utilities/event_logger.h"

namespace tarn::ui::windows {

inline constexpr char16_t kEventLoggerTitle[] = u"Event Logger";
inline constexpr char16_t kEventLoggerKey[] = u"Software\\Corvane\\Tarn\\EventLogger";

// What the window drives: the two loggers (either may be null; neither owned, both outliving
// the window), the clock of the trace names and the period of the buffer watch.
class CEventLoggerSource final : public monitoring::IWindowSource {
public:
    using Clock = std::function<std::tm()>;
    static constexpr std::chrono::milliseconds kDefaultPollPeriod{250};

    CEventLoggerSource(CVNEventLogger* logger, CVNRTXHostEventLogger* core);

    CVNEventLogger* logger;
    CVNRTXHostEventLogger* core;
    // The local time now.
    Clock now;
    std::chrono::milliseconds pollPeriod = kDefaultPollPeriod;
};

class CVNEventLoggerWnd final : public CTarnBaseWnd {
public:
    enum : int {
        kStartStop = 1,
        kTraceEdit = 2,
        kLibraryHeaderEdit = 3,
        kCoreHeaderEdit = 4,
        kBrowseTrace = 5,
        kBrowseLibraryHeader = 6,
        kBrowseCoreHeader = 7,
    };
    static constexpr UINT kTemplateId = 0x7E10;

    CVNEventLoggerWnd(std::unique_ptr<CEventLoggerSource> source, monitoring::CWindowSlot* slot);

    static const platform::ui::DialogTemplate& Template();

    bool Logging() const { return controls_.IsDlgButtonChecked(kStartStop) != 0; }
    bool WatchRunning() const { return watching_.load(std::memory_order_acquire); }
    // The trace files this window wrote, oldest first.
    std::vector<std::u16string> WrittenTraces() const;

    // For tests: waits until the reader has done all it was given; runs the buffer watch now
    // (while it runs).
    void Drain();
    void PollNow();

    // IWindowViewModel
    platform::ui::CDialogControls* Controls() override { return &controls_; }
    void OnControl(int id, UINT notification) override;
    void Paint(monitoring::DisplayList& out, SIZE client) override;
    void OnRepaintTick() override;
    platform::ui::CMenu ContextMenu() override { return {}; }
    void OnCommand(UINT) override {}
    void OnRightDoubleClick() override {}

protected:
    ~CVNEventLoggerWnd() override;
    std::u16string Title() const override { return kEventLoggerTitle; }
    DWORD Style() const override;
    int RepaintPeriod() const override { return 100; }
    void ReadSettings() override;
    void OnViewMade() override;
    void OnDestroying() override;
    void WriteSettings() override;

private:
    using Job = std::function<void()>;
    void Queue(Job job);
    void Run();
    void Watch();
    void WriteTrace(const std::u16string& trace, const std::u16string& libraryHeader,
                    const std::u16string& coreHeader);
    void Report(std::u16string text);
    void Browse(int edit, bool save);

    std::unique_ptr<CEventLoggerSource> source_;
    platform::ui::CDialogControls controls_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    bool busy_ = false;
    bool stopping_ = false;
    bool pollNow_ = false;
    std::vector<std::u16string> messages_;
    std::vector<std::u16string> written_;
    std::atomic<bool> watching_{false};
    std::thread reader_;
};

// The logger's side of the window: opens the window over the two loggers in a slot of its own
// and closes it when destroyed.
std::unique_ptr<IEventLoggerWindow> MakeEventLoggerWindow(CVNEventLogger* logger,
                                                          CVNRTXHostEventLogger* core,
                                                          void* parent);

}  // namespace tarn::ui::windows
