// The event logger window without a display: both loggers (the core's over its real shared
// block, written here as Vorak writes it), a fixed clock, scripted message boxes and file
// dialogs, and a trace folder of the test's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/eventlog/message_box.h"
#include "platform/ipc/shared_memory.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "platform/ui/prompts.h"
#include "tarn/ui/windows/model/event_logger_window.h"
#include "tarn/ui/windows/model/tests/history_fixture.h"
#include "vncommon/utilities/tests/trace_test_support.h"

namespace tarn::ui::windows::event_logger_window_test {
namespace {

using testing::CRecordingViews;
using ::testing::ElementsAre;
using W = CVNEventLoggerWnd;

// Returns the lines without their line ends. A file that cannot be opened gives an empty vector
// and no error, so tests check the size before they index.
std::vector<std::string> LinesOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The file dialog's answer, scripted.
class ScriptedPrompts final : public platform::ui::IPrompts {
public:
    UINT TrackPopupMenu(const platform::ui::CMenu&, const platform::ui::MenuRequest&) override {
        return 0;
    }
    std::optional<std::u16string> ChooseFile(const platform::ui::FileRequest& request) override {
        // Cancelled requests are recorded too. The answer stays in force for later calls until the
        // test changes it.
        requests.push_back(request);
        return answer;
    }
    std::optional<std::u16string> ChooseFolder(const platform::ui::FolderRequest&) override {
        return std::nullopt;
    }
    std::optional<COLORREF> ChooseColor(const platform::ui::ColorRequest&) override {
        return std::nullopt;
    }
    std::optional<std::u16string> AskText(const platform::ui::TextRequest&) override {
        return std::nullopt;
    }
    std::optional<std::u16string> answer;
    std::vector<platform::ui::FileRequest> requests;
};

// Runs one window on recording views with a fixed clock and collects its message boxes. The
// window's reader and repaint tick move only when a test drives them through Click or by PollNow,
// Drain and OnRepaintTick.
class EventLoggerWindowTest : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        previousViews_ = monitoring::SetWindowViewFactory(&views_);
    }
    void TearDown() override {
        // The window goes first, while the view factory and the base fixture's set-up are still in
        // place.
        if (window_ != nullptr) window_->Destroy();
        monitoring::SetWindowViewFactory(previousViews_);
        IpcTest::TearDown();
    }

    // Pass null for core to get a window over the library's logger alone. The fixed time makes the
    // file names predictable, as in run(240131_14h05m09s).tdi.
    W& Open(CVNEventLogger* logger, CVNRTXHostEventLogger* core) {
        auto source = std::make_unique<CEventLoggerSource>(logger, core);
        source->now = trace_test::FixedTime;
        // The watch runs when the test asks.
        source->pollPeriod = std::chrono::hours(1);
        window_ = new W(std::move(source), &slot_);
        EXPECT_TRUE(window_->Open(nullptr));
        return *window_;
    }
    // Puts the text into the edit and then sends the change notice, the two things a user's typing
    // causes.
    void Type(int edit, const std::u16string& text) {
        window_->Controls()->UserText(edit, text);
        window_->OnControl(edit, platform::ui::EN_CHANGE);
    }
    // The user clicks the Start/Stop button, and the reader does what it was given.
    void Click() {
        // The check is flipped before the click is reported, as a check box does by itself, so the
        // window finds the new state when it handles the click. Drain then lets the reader finish
        // and the tick lets the window take up the result. Look at the button text, the boxes or
        // the files only after both.
        auto* controls = window_->Controls();
        controls->UserCheck(W::kStartStop, controls->IsDlgButtonChecked(W::kStartStop) != 0
                                               ? platform::ui::BST_UNCHECKED
                                               : platform::ui::BST_CHECKED);
        window_->OnControl(W::kStartStop, platform::ui::BN_CLICKED);
        window_->Drain();
        window_->OnRepaintTick();
    }
    std::u16string ButtonText() const { return window_->Controls()->GetWindowText(W::kStartStop); }

    // Vorak's side of the block: records appended as its writer does.
    void CoreRecords(std::initializer_list<int> ids) {
        auto memory = platform::SharedMemory::Open(channel::kEventLoggerMemoryName);
        ASSERT_NE(memory, nullptr);
        auto& header = *static_cast<channel::VNEventLoggerHeader*>(memory->Data());
        auto* records = static_cast<BYTE*>(memory->Data()) + channel::kEventLoggerRecordsOffset;
        for (int id : ids) {
            // A record that does not fit is dropped and only raises the flag. With a capacity of
            // 1, the ids {50, 50} store one record, leave count at 1 and set bufferFull.
            if (header.count >= header.capacity) {
                header.bufferFull = 1;
                continue;
            }
            channel::VNEventRecord r{};
            // Times follow the position in the block: the first record is at 0, the second at 10.
            r.time = 10.0 * header.count;
            r.id = id;
            r.kind = channel::kEventRecordEvent;
            r.start = 1;
            // The record is complete before count goes up, which is the order a reader that goes
            // by count needs.
            std::memcpy(records + header.count * sizeof r, &r, sizeof r);
            ++header.count;
        }
    }

    platform::testing::TempRegistry registry_;
    CRecordingViews views_;
    monitoring::IWindowViewFactory* previousViews_ = nullptr;
    trace_test::TraceScene scene_;
    // These two refer into scene_ and so must stay declared after it, as members are built in the
    // order of their declaration.
    std::vector<std::u16string>& boxes_ = scene_.boxes;
    const std::filesystem::path& folder_ = scene_.folder;
    monitoring::CWindowSlot slot_;
    W* window_ = nullptr;
};

TEST_F(EventLoggerWindowTest, TheWindowAsItOpens) {
    CVNEventLogger logger(8);
    W& window = Open(&logger, nullptr);
    EXPECT_EQ(views_.record.args.title, u"Event Logger");
    EXPECT_EQ(ButtonText(), u"Start");
    EXPECT_FALSE(window.Logging());
    EXPECT_FALSE(window.WatchRunning());
    // The labels are painted by the window itself, so they are looked for in the display list and
    // not among the controls.
    monitoring::DisplayList list;
    window.Paint(list, SIZE{514, 144});
    std::vector<std::u16string> labels;
    for (const monitoring::DisplayText& text : testing::ItemsOf<monitoring::DisplayText>(list)) {
        labels.push_back(text.text);
        EXPECT_EQ(text.colour, RGB(0, 0, 0));
        EXPECT_EQ(text.rect.left, 10);
    }
    EXPECT_THAT(labels, ElementsAre(u"TDI file", u"Win32 Header", u"RTX Header"));
}

TEST_F(EventLoggerWindowTest, AWindowWithoutAViewIsGoneWithNothingLeftReading) {
    // No view can be made (a host without a display): the window is let go at once. A reader
    // would keep it, its source and the clock held here alive, and keep polling.
    monitoring::SetWindowViewFactory(nullptr);
    CVNEventLogger logger(8);
    // The clock function holds a share of this pointer, so its end shows that the source holding
    // the clock is gone.
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> clock = held;
    auto source = std::make_unique<CEventLoggerSource>(&logger, nullptr);
    source->now = [held] { return trace_test::FixedTime(); };
    // Polling this often, a reader left behind would soon be at work instead of waiting out the
    // hour the fixture sets.
    source->pollPeriod = std::chrono::milliseconds(1);
    // Drops the test's own share, leaving the one inside the source as the last.
    held.reset();
    // Not stored in window_, since after the failed Open there is nothing for TearDown to destroy.
    auto* window = new W(std::move(source), &slot_);
    EXPECT_FALSE(window->Open(nullptr));
    EXPECT_TRUE(clock.expired());
}

TEST_F(EventLoggerWindowTest, StartThenStopWritesBothSectionsIntoANewFileEachTime) {
    CVNEventLogger logger(8);
    CVNRTXHostEventLogger core(8);
    logger.SetCoreLogger(&core);
    Open(&logger, &core);
    Type(W::kTraceEdit, (folder_ / "run.tdi").u16string());

    Click();
    EXPECT_EQ(ButtonText(), u"Stop");
    EXPECT_TRUE(window_->WatchRunning());
    EXPECT_TRUE(logger.IsRunning());
    // A pair with start 1 and then 0 for the same event, which become the STA and STO lines of the
    // library's section.
    logger.LogEvent(kEventSyncInterrupt, 1, 0, 0);
    logger.LogEvent(kEventSyncInterrupt, 0, 0, 0);
    CoreRecords({50});
    Click();
    EXPECT_EQ(ButtonText(), u"Start");
    EXPECT_FALSE(window_->WatchRunning());
    EXPECT_FALSE(logger.IsRunning());

    Click();
    // The clock stands still, so the second run gets the same time in its name and needs the _2 to
    // leave the first file alone.
    Click();  // the same second
    EXPECT_THAT(window_->WrittenTraces(),
                ElementsAre((folder_ / "run(240131_14h05m09s).tdi").u16string(),
                            (folder_ / "run(240131_14h05m09s)_2.tdi").u16string()));
    const auto lines = LinesOf(folder_ / "run(240131_14h05m09s).tdi");
    ASSERT_EQ(lines.size(), 2u * 11 + 2 + 3);
    EXPECT_EQ(lines[0], "CPU 0 RTX");
    EXPECT_EQ(lines[11], "STA 8 50 0.000000");
    EXPECT_EQ(lines[12], "DSC 0 50 0x0");
    EXPECT_EQ(lines[13], "CPU 1 Win32");
    // rfind with position 0 tests only the start of the line, leaving the time the library logged
    // open.
    EXPECT_EQ(lines[24].rfind("STA 8 502 ", 0), 0u);
    EXPECT_EQ(lines[26].rfind("STO 8 502 ", 0), 0u);
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(EventLoggerWindowTest, WithoutACoreLoggerOnlyTheLibrarySection) {
    CVNEventLogger logger(8);
    Open(&logger, nullptr);
    Type(W::kTraceEdit, (folder_ / "solo.tdi").u16string());
    Click();
    Click();
    const auto lines = LinesOf(folder_ / "solo(240131_14h05m09s).tdi");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "CPU 1 Win32");
    // The core's section must be missing altogether, not just come later in the file.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "CPU 0 RTX"), 0);
}

TEST_F(EventLoggerWindowTest, AnEmptyPathWritesTheTimeAloneInTheCurrentFolder) {
    const auto previous = std::filesystem::current_path();
    // The name written is relative, so both clicks have to happen before the old folder is put
    // back. The current folder belongs to the whole process and must not stay changed for other
    // tests.
    std::filesystem::current_path(folder_);
    CVNEventLogger logger(8);
    Open(&logger, nullptr);
    Click();
    Click();
    std::filesystem::current_path(previous);
    // With no path typed there is no extension to carry over, so the time in brackets is the whole
    // name.
    EXPECT_THAT(window_->WrittenTraces(), ElementsAre(u"(240131_14h05m09s)"));
    EXPECT_TRUE(std::filesystem::exists(folder_ / "(240131_14h05m09s)"));
}

TEST_F(EventLoggerWindowTest, BothBuffersFullIsToldOnceForTheCore) {
    // Room for one record each, so the second value or record is the one that overflows.
    CVNEventLogger logger(1);
    CVNRTXHostEventLogger core(1);
    Open(&logger, &core);
    Type(W::kTraceEdit, (folder_ / "full.tdi").u16string());
    Click();
    // One round of the watch: the poll, the reader's work, then the tick on which the window would
    // show a box. Both buffers still have room, so nothing may appear.
    window_->PollNow();
    window_->Drain();
    window_->OnRepaintTick();
    EXPECT_TRUE(boxes_.empty()) << "room left";
    logger.LogValue(1, 1);
    logger.LogValue(1, 2);
    CoreRecords({50, 50});
    // Further rounds find the buffers just as full, but the watch has ended with the first message
    // and must not repeat it.
    for (int i = 0; i < 3; ++i) {
        window_->PollNow();
        window_->Drain();
        window_->OnRepaintTick();
    }
    EXPECT_THAT(boxes_, ElementsAre(u"RTX Log buffer is full"));
    EXPECT_FALSE(window_->WatchRunning());
    EXPECT_TRUE(window_->Logging()) << "the logs go on until the user stops";
    EXPECT_TRUE(logger.IsRunning());
}

TEST_F(EventLoggerWindowTest, TheLibraryBufferAloneFull) {
    CVNEventLogger logger(1);
    // The core gets room for 4 and no records, so only the library's buffer overflows and the
    // message is the one without RTX.
    CVNRTXHostEventLogger core(4);
    Open(&logger, &core);
    Click();
    logger.LogValue(1, 1);
    logger.LogValue(1, 2);
    window_->PollNow();
    window_->Drain();
    window_->OnRepaintTick();
    EXPECT_THAT(boxes_, ElementsAre(u"Log buffer is full"));
}

TEST_F(EventLoggerWindowTest, ClosingWhileLoggingKeepsTheLogsAndSavesThePaths) {
    CVNEventLogger logger(8);
    CVNRTXHostEventLogger core(8);
    Open(&logger, &core);
    Type(W::kTraceEdit, u"/traces/a long name with blanks.tdi");
    Type(W::kLibraryHeaderEdit, u"/headers/win32.txt");
    // 400 characters, to show that a long path is neither cut when it is saved nor when it is read
    // back.
    Type(W::kCoreHeaderEdit, std::u16string(400, u'r'));  // longer than the old 260
    Click();
    // Closed without a second click, so the logs are still on when the paths are saved.
    window_->Destroy();
    window_ = nullptr;
    EXPECT_TRUE(logger.IsRunning());
    // Stop serves as the question here: S_OK says the log was running, and the call also ends it.
    EXPECT_EQ(core.Stop(), S_OK) << "still running";
    auto key = platform::RegistryKey::CurrentUser().Open(kEventLoggerKey);
    ASSERT_TRUE(key);
    EXPECT_EQ(key.value.QueryString(u"TDIFileName").value, u"/traces/a long name with blanks.tdi");
    EXPECT_EQ(key.value.QueryString(u"TDIHeaderFileName").value, u"/headers/win32.txt");
    EXPECT_EQ(key.value.QueryString(u"TDIRTXHeaderFileName").value, std::u16string(400, u'r'));

    // The next window shows them again.
    W& again = Open(&logger, &core);
    EXPECT_EQ(again.Controls()->GetWindowText(W::kTraceEdit),
              u"/traces/a long name with blanks.tdi");
    EXPECT_EQ(again.Controls()->GetWindowText(W::kCoreHeaderEdit), std::u16string(400, u'r'));
}

TEST_F(EventLoggerWindowTest, AnOutputThatCannotBeCreatedIsToldAndTheLogsStayStopped) {
    CVNEventLogger logger(8);
    Open(&logger, nullptr);
    // The folder "missing" is never made, so no file can be created in it.
    const std::u16string trace = (folder_ / "missing" / "run.tdi").u16string();
    Type(W::kTraceEdit, trace);
    Click();
    Click();
    // One box for both clicks, and it names the file with the time already put in, not the path as
    // typed.
    EXPECT_THAT(boxes_,
                ElementsAre(u"Can't create this File " +
                            (folder_ / "missing" / "run(240131_14h05m09s).tdi").u16string()));
    EXPECT_FALSE(logger.IsRunning());
    EXPECT_EQ(ButtonText(), u"Start");
    EXPECT_TRUE(window_->WrittenTraces().empty());
}

TEST_F(EventLoggerWindowTest, AnUnreadableHeaderEndsOnlyItsSection) {
    CVNEventLogger logger(8);
    CVNRTXHostEventLogger core(8);
    Open(&logger, &core);
    Type(W::kTraceEdit, (folder_ / "h.tdi").u16string());
    // This file does not exist. Unlike the trace's name, a header's path appears in the box
    // exactly as typed.
    const std::u16string missing = (folder_ / "nothing.txt").u16string();
    Type(W::kCoreHeaderEdit, missing);
    Click();
    CoreRecords({50});
    Click();
    EXPECT_THAT(boxes_, ElementsAre(u"Can't Open This File " + missing));
    const auto lines = LinesOf(folder_ / "h(240131_14h05m09s).tdi");
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "CPU 0 RTX");
    // The full core section with one event takes 13 lines; here the library's section follows
    // after 3.
    EXPECT_EQ(lines[3], "CPU 1 Win32") << "the core's events are left out with its header";
}

TEST_F(EventLoggerWindowTest, BrowseFillsTheEdits) {
    ScriptedPrompts prompts;
    // The prompts object is local to the test, so the previous one is put back before the test can
    // end.
    platform::ui::IPrompts* previous = platform::ui::SetPrompts(&prompts);
    CVNEventLogger logger(8);
    Open(&logger, nullptr);
    prompts.answer = u"/chosen/trace.tdi";
    window_->OnControl(W::kBrowseTrace, platform::ui::BN_CLICKED);
    prompts.answer = u"/chosen/core.txt";
    window_->OnControl(W::kBrowseCoreHeader, platform::ui::BN_CLICKED);
    // An empty answer is a cancelled dialog: the request still counts as the third, and the edit
    // must keep its empty text.
    prompts.answer.reset();  // cancelled
    window_->OnControl(W::kBrowseLibraryHeader, platform::ui::BN_CLICKED);
    platform::ui::SetPrompts(previous);
    ASSERT_EQ(prompts.requests.size(), 3u);
    // Requests are in the order of the clicks: 0 is the trace, which is saved, and 2 is the
    // library's header, which is opened. The filters are pairs of label and pattern divided by
    // bars, with a double bar at the end.
    EXPECT_TRUE(prompts.requests[0].save);
    EXPECT_EQ(prompts.requests[0].defaultExtension, u"tdi");
    EXPECT_EQ(prompts.requests[0].filter, u"TimeDoctor Files (*.tdi)|*.tdi|All Files (*.*)|*.*||");
    EXPECT_FALSE(prompts.requests[2].save);
    EXPECT_EQ(prompts.requests[2].filter, u"TDI Header Files (*.txt)|*.txt|All Files (*.*)|*.*||");
    const auto* controls = window_->Controls();
    EXPECT_EQ(controls->GetWindowText(W::kTraceEdit), u"/chosen/trace.tdi");
    EXPECT_EQ(controls->GetWindowText(W::kCoreHeaderEdit), u"/chosen/core.txt");
    EXPECT_EQ(controls->GetWindowText(W::kLibraryHeaderEdit), u"");
}

}  // namespace
}  // namespace tarn::ui::windows::event_logger_window_test
