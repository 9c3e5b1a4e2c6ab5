/*
 * Runs a small dialog whose clicks become jobs for a single reader thread. OnControl takes what a
 * job needs from the controls and passes it to Queue; Run takes the jobs in order and, when a poll
 * period passes without one, lets Watch look for a full log. What the reader has to say goes into
 * messages_, which OnRepaintTick empties on the view's side. The queue, the messages, the written
 * names and the reader's flags share mutex_, which is released while a job or the watch runs
 * because both may take it themselves. watching_ is atomic and needs no lock.
 */
#include "tarn/ui/windows/model/event_logger_window.h"

#include <utility>

#include "platform/eventlog/message_box.h"
#include "platform/registry/registry.h"
#include "platform/ui/prompts.h"
#include "platform/ui/styles.h"
#include "tarn/ui/windows/model/history_window.h"

namespace tarn::ui::windows {

namespace {

using platform::ui::ControlKind;
using platform::ui::DialogItem;
using W = CVNEventLoggerWnd;

// The start button is a check box that looks like a push button: its check mark is the logging
// state that Logging reads, and no separate flag is kept.
constexpr DialogItem kItems[] = {
    {W::kStartStop,
     ControlKind::CheckBox,
     {10, 110, 110, 130},
     u"Start",
     platform::ui::kItemPushLike},
    {W::kTraceEdit, ControlKind::Edit, {100, 10, 450, 30}, u"", 0},
    {W::kLibraryHeaderEdit, ControlKind::Edit, {100, 40, 450, 60}, u"", 0},
    {W::kCoreHeaderEdit, ControlKind::Edit, {100, 70, 450, 90}, u"", 0},
    {W::kBrowseTrace, ControlKind::PushButton, {460, 10, 490, 30}, u"...", 0},
    {W::kBrowseLibraryHeader, ControlKind::PushButton, {460, 40, 490, 60}, u"...", 0},
    {W::kBrowseCoreHeader, ControlKind::PushButton, {460, 70, 490, 90}, u"...", 0},
};
// The client area of the window's (100, 100)-(620, 270) frame.
constexpr platform::ui::DialogTemplate kTemplate{W::kTemplateId, SIZE{514, 144}, kItems};

struct Label {
    RECT rect;
    const char16_t* text;
};
constexpr Label kLabels[] = {
    {{10, 12, 95, 32}, u"TDI file"},
    {{10, 42, 95, 62}, u"Win32 Header"},
    {{10, 72, 95, 92}, u"RTX Header"},
};
const monitoring::DisplayFont kFont{u"MS Sans Serif", 8, false};

// The registry values of the three edits.
struct PathValue {
    int edit;
    const char16_t* name;
};
// Loading and saving both walk this table, so a value's name stays the same in both directions. A
// changed name would leave the path a user saved earlier unread.
constexpr PathValue kPaths[] = {
    {W::kTraceEdit, u"TDIFileName"},
    {W::kLibraryHeaderEdit, u"TDIHeaderFileName"},
    {W::kCoreHeaderEdit, u"TDIRTXHeaderFileName"},
};

constexpr platform::REGSAM kKeyAccess =
    platform::KEY_READ | platform::KEY_CREATE_SUB_KEY | platform::KEY_SET_VALUE;

// The default clock. It is called on the reader, and localtime_r fills the caller's own structure
// instead of one shared between threads.
std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// Owns the slot the window is opened in, so the logger's side can ask whether it is open without
// holding the window itself.
class CEventLoggerWindowHolder final : public IEventLoggerWindow {
public:
    bool Open(std::unique_ptr<CEventLoggerSource> source, void* parent) {
        return slot_.Open(monitoring::WindowKind::EventLogger, std::move(source), parent, true,
                          true);
    }
    bool IsOpen() const override { return slot_.IsOpen(); }
    // The edits take the keys typed into them before any shortcut of the host's: nothing is
    // left for the host's messages to reach.
    bool PreTranslateMessage(tagMSG*) override { return false; }

private:
    monitoring::CWindowSlot slot_;
};

}  // namespace

// The clock starts as the system's local time; both it and the poll period are plain members that
// can be replaced before the source is handed over.
CEventLoggerSource::CEventLoggerSource(CVNEventLogger* logger, CVNRTXHostEventLogger* core)
    : logger(logger), core(core), now(LocalNow) {}

// A null source is replaced by one with two null loggers, so source_ can be used without a test;
// only the loggers inside it have to be checked.
CVNEventLoggerWnd::CVNEventLoggerWnd(std::unique_ptr<CEventLoggerSource> source,
                                     monitoring::CWindowSlot* slot)
    : CTarnBaseWnd(slot),
      source_(source ? std::move(source) : std::make_unique<CEventLoggerSource>(nullptr, nullptr)) {
    controls_.Build(kTemplate);
    SetPlacement(RECT{100, 100, 620, 270});
}

void CVNEventLoggerWnd::OnViewMade() {
    // Only a window that is shown reads: one whose view cannot be made is released at once, and
    // a reader would hold it (and run this library's code) for ever.
    reader_ = StartReader(*this, [this] { Run(); });
}

// The thread is still joinable here if OnDestroying ran on the reader itself and could not join
// it. Destroying a joinable std::thread ends the process, hence the detach.
CVNEventLoggerWnd::~CVNEventLoggerWnd() {
    if (reader_.joinable()) reader_.detach();
}

const platform::ui::DialogTemplate& CVNEventLoggerWnd::Template() {
    return kTemplate;
}

DWORD CVNEventLoggerWnd::Style() const {
    return platform::ui::WS_CAPTION | platform::ui::WS_SYSMENU;
}

// Without the key, or without one of its values, the edits concerned keep the text they have.
void CVNEventLoggerWnd::ReadSettings() {
    auto key = platform::RegistryKey::CurrentUser().Open(kEventLoggerKey, kKeyAccess);
    if (!key) return;
    for (const PathValue& path : kPaths)
        if (auto value = key.value.QueryString(path.name))
            controls_.SetWindowText(path.edit, value.value);
}

// Create makes the key if this user has none yet. The three paths are saved as they stand, empty
// ones included.
void CVNEventLoggerWnd::WriteSettings() {
    auto key = platform::RegistryKey::CurrentUser().Create(kEventLoggerKey, kKeyAccess);
    if (!key) return;
    for (const PathValue& path : kPaths)
        key.value.SetString(path.name, controls_.GetWindowText(path.edit));
}

void CVNEventLoggerWnd::Paint(monitoring::DisplayList& out, SIZE client) {
    // The background comes first because the list is painted in order and would otherwise cover
    // the labels.
    out.Fill(RECT{0, 0, client.cx, client.cy},
             platform::ui::GetSysColor(platform::ui::COLOR_BTNFACE));
    for (const Label& label : kLabels) {
        // Centred in its rectangle: the text starts half the spare height below its top.
        const LONG height = label.rect.bottom - label.rect.top;
        // For 8 points this gives 10 + 3 = 13 pixels. A label 20 high then moves down by (20 - 13)
        // / 2 = 3, so the first one starts at 15 instead of 12.
        const LONG line = kFont.points * 96 / 72 + 3;
        RECT place = label.rect;
        place.top += (height - line) / 2;
        out.Text(place, label.text, RGB(0, 0, 0), monitoring::TextAlign::Left, kFont);
    }
}

void CVNEventLoggerWnd::OnControl(int id, UINT notification) {
    if (Destroyed() || notification != platform::ui::BN_CLICKED) return;
    switch (id) {
        case kStartStop: {
            // The watch turns on and off on the reader, which also watches: it never looks at
            // the overflow a log kept from before its start.
            watching_.store(false, std::memory_order_release);
            CVNEventLogger* logger = source_->logger;
            CVNRTXHostEventLogger* core = source_->core;
            // The box already has its new state when the click arrives: checked means this click
            // starts the logs, unchecked that it stops them.
            if (Logging()) {
                controls_.SetWindowText(kStartStop, u"Stop");
                Queue([this, logger, core] {
                    if (logger != nullptr) logger->Start();
                    if (core != nullptr) core->Start();
                    watching_.store(true, std::memory_order_release);
                });
            } else {
                // The paths are copied at the click, as the controls belong to the view's thread.
                // Typing in the edits afterwards does not change the trace being written.
                Queue([this, trace = controls_.GetWindowText(kTraceEdit),
                       library = controls_.GetWindowText(kLibraryHeaderEdit),
                       coreHeader = controls_.GetWindowText(kCoreHeaderEdit)] {
                    // Cleared again on the reader because a start job still in the queue at the
                    // click may have turned the watch back on since. A quick start and stop would
                    // otherwise leave it running.
                    watching_.store(false, std::memory_order_release);
                    WriteTrace(trace, library, coreHeader);
                });
                controls_.SetWindowText(kStartStop, u"Start");
            }
            break;
        }
        case kBrowseTrace:
            Browse(kTraceEdit, true);
            break;
        case kBrowseLibraryHeader:
            Browse(kLibraryHeaderEdit, false);
            break;
        case kBrowseCoreHeader:
            Browse(kCoreHeaderEdit, false);
            break;
        default:
            break;
    }
}

// Only puts a path into the edit; the file is not touched until a stop writes the trace. A
// cancelled prompt leaves the edit as it was.
void CVNEventLoggerWnd::Browse(int edit, bool save) {
    platform::ui::FileRequest request;
    request.owner = View() != nullptr ? View()->Window() : nullptr;
    request.save = save;
    if (save) {
        request.filter = u"TimeDoctor Files (*.tdi)|*.tdi|All Files (*.*)|*.*||";
        request.defaultExtension = u"tdi";
        request.initialPath = u"*.tdi";
    } else {
        request.filter = u"TDI Header Files (*.txt)|*.txt|All Files (*.*)|*.*||";
        request.defaultExtension = u"txt";
        request.initialPath = u"*.txt";
    }
    if (auto chosen = platform::ui::Prompts().ChooseFile(request))
        controls_.SetWindowText(edit, *chosen);
}

// Runs on the reader as the job of a stop click. It calls into the loggers without holding mutex_,
// so the view's thread is not held up while the file is written.
void CVNEventLoggerWnd::WriteTrace(const std::u16string& trace, const std::u16string& libraryHeader,
                                   const std::u16string& coreHeader) {
    CVNEventLogger* logger = source_->logger;
    CVNRTXHostEventLogger* core = source_->core;
    // Both logs are stopped before the file is made, so they stay stopped even when it cannot be
    // created; in that case the user gets a message and no trace.
    if (core != nullptr) core->Stop();
    if (logger != nullptr) logger->Stop();
    std::filesystem::path name;
    std::FILE* file = CreateTraceFile(trace, source_->now(), &name);
    if (file == nullptr) {
        Report(u"Can't create this File " + name.u16string());
        return;
    }
    std::vector<std::u16string> messages;
    {
        // The capture lives only in this block, so it has ended before the collected messages are
        // passed on below.
        CLoggerMessageCapture capture(messages);
        // A header that cannot be read ends its own section only.
        if (core != nullptr) core->WriteTdi(file, coreHeader, TRUE, u"");
        if (logger != nullptr) logger->WriteTdi(file, libraryHeader, TRUE, u"");
    }
    // Closed before its name is listed, so a caller that finds the name in WrittenTraces finds a
    // finished file.
    std::fclose(file);
    // The messages are added directly instead of through Report, which would lock mutex_ a second
    // time and hang.
    std::lock_guard lock(mutex_);
    written_.push_back(name.u16string());
    for (std::u16string& message : messages) messages_.push_back(std::move(message));
}

// When both logs are full, only the core's is reported, since it is asked first. A click that
// clears watching_ during the check wins: the exchange then yields false and nothing is reported.
void CVNEventLoggerWnd::Watch() {
    if (!watching_.load(std::memory_order_acquire)) return;
    const char16_t* full = nullptr;
    if (source_->core != nullptr && source_->core->IsBufferFull() != 0)
        full = u"RTX Log buffer is full";
    else if (source_->logger != nullptr && source_->logger->IsBufferFull() != 0)
        full = u"Log buffer is full";
    // Told once: the watch ends; the logs go on, dropping what finds them full.
    if (full != nullptr && watching_.exchange(false, std::memory_order_acq_rel)) Report(full);
}

// Takes mutex_, so the caller must not hold it. The text waits for the next repaint tick.
void CVNEventLoggerWnd::Report(std::u16string text) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(text));
}

void CVNEventLoggerWnd::OnRepaintTick() {
    std::vector<std::u16string> messages;
    {
        // The messages are taken out under the lock and shown after it is released: a box stays up
        // until the user answers, and the reader must be able to go on meanwhile. A tick that
        // comes while a box is open does not find the same messages again.
        std::lock_guard lock(mutex_);
        messages.swap(messages_);
    }
    const void* owner = View() != nullptr ? View()->Window() : nullptr;
    for (const std::u16string& text : messages)
        platform::ShowMessageBox(owner, text, u"Tarn", platform::MB_OK);
}

void CVNEventLoggerWnd::Queue(Job job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // Wakes every waiter, because Drain waits on the same condition and a single wake-up could go
    // to it instead of the reader.
    changed_.notify_all();
}

void CVNEventLoggerWnd::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Read afresh for each wait. The wait also starts anew after each job, so the watch runs
        // once a full period has passed without work.
        const auto period = source_->pollPeriod;
        const bool woken = changed_.wait_for(
            lock, period, [this] { return !jobs_.empty() || stopping_ || pollNow_; });
        // Jobs come before the stop flag, one per turn, so those queued before the window closes
        // are still carried out.
        if (!jobs_.empty()) {
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            // The job has left the queue but is not finished; without this flag Drain would see an
            // empty queue and return too early.
            busy_ = true;
            lock.unlock();
            job();
            lock.lock();
            busy_ = false;
            changed_.notify_all();
            continue;
        }
        if (stopping_) {
            // Drops a poll that was asked for but not run, so that a waiting Drain is released
            // when the reader ends.
            pollNow_ = false;
            changed_.notify_all();
            return;
        }
        // `woken` is false when the period ran out with nothing to do; otherwise PollNow asked for
        // this check.
        if (!woken || pollNow_) {
            pollNow_ = false;
            busy_ = true;
            lock.unlock();
            Watch();
            lock.lock();
            busy_ = false;
            changed_.notify_all();
        }
    }
}

// Must not be called from a job: busy_ is set while the job runs, so the wait would not end. It
// also needs a running reader to empty the queue.
void CVNEventLoggerWnd::Drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return jobs_.empty() && !busy_ && !pollNow_; });
}

// Only sets the request; a Drain afterwards waits until the check has been made. If the watch is
// off, Watch returns without looking at the logs.
void CVNEventLoggerWnd::PollNow() {
    std::lock_guard lock(mutex_);
    pollNow_ = true;
    changed_.notify_all();
}

std::vector<std::u16string> CVNEventLoggerWnd::WrittenTraces() const {
    std::lock_guard lock(mutex_);
    return written_;
}

void CVNEventLoggerWnd::OnDestroying() {
    // The work queued is finished (a trace being written is written whole); the logs keep
    // running.
    watching_.store(false, std::memory_order_release);
    {
        // The lock is limited to this block because the reader needs mutex_ to see the flag and
        // leave; joining while holding it would hang.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    // A thread cannot join itself, so when the reader is the one closing the window the destructor
    // detaches it instead.
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
}

std::unique_ptr<IEventLoggerWindow> MakeEventLoggerWindow(CVNEventLogger* logger,
                                                          CVNRTXHostEventLogger* core,
                                                          void* parent) {
    auto holder = std::make_unique<CEventLoggerWindowHolder>();
    // If the window cannot be opened, the caller gets null and the holder goes away with its slot.
    if (!holder->Open(std::make_unique<CEventLoggerSource>(logger, core), parent)) return nullptr;
    return holder;
}

}  // namespace tarn::ui::windows
