/*
 * Tests how CMessage reports: an event goes to the log sink, and on request a message box opens
 * without holding up the caller. The fixture replaces the process-wide event and box sinks with
 * recorders that share one mutex, and a condition variable lets a test keep boxes open and release
 * them later. Tests report first, wait for the boxes where they matter, and then compare copies of
 * what was recorded. The last tests cover the registration of the event source and the shared
 * instance.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/eventlog/eventlog.h"
#include "platform/eventlog/message_box.h"
#include "platform/eventlog/tests/scoped_env.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "vncommon/messages/message.h"

using namespace std::chrono_literals;
using platform::testing::ScopedEnv;
using platform::testing::TempRegistry;

namespace {

// Records the events and the message boxes of the process; boxes can be held open to play a
// user who does not answer.
class ReportFixture : public ::testing::Test {
protected:
    // The sinks belong to the process and capture this fixture, so the previous ones are kept and
    // put back in TearDown.
    void SetUp() override {
        previousSink_ = platform::SetEventSink([this](const platform::EventRecord& r) {
            std::lock_guard lock(mutex_);
            events_.push_back(r);
        });
        previousBox_ = platform::SetMessageBoxSink(
            [this](const platform::MessageBoxRequest& box) {
                // Recording comes before waiting, so a held box is already visible to
                // WaitForBoxCount; the wait gives up the mutex, so the test thread can still read
                // the records and release the boxes.
                std::unique_lock lock(mutex_);
                boxes_.push_back(box);
                changed_.notify_all();
                changed_.wait(lock, [this] { return !holdBoxes_; });
                return platform::IDOK;
            },
            /*requiresDesktop=*/false);
    }
    // The order matters: held boxes must be released or the wait would time out, and the boxes
    // must be finished before the sinks are swapped, because a running callback still uses the
    // members of this fixture.
    void TearDown() override {
        ReleaseBoxes();
        EXPECT_TRUE(message_.WaitForMessageBoxes(10s));
        platform::SetEventSink(std::move(previousSink_));
        platform::SetMessageBoxSink(std::move(previousBox_));
    }

    // Returns a copy taken under the lock, so a test can examine it while callbacks go on
    // recording.
    std::vector<platform::EventRecord> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<platform::MessageBoxRequest> Boxes() {
        std::lock_guard lock(mutex_);
        return boxes_;
    }
    // No notification is needed: a waiting box waits for the flag to become false, so setting it
    // to true wakes nobody.
    void HoldBoxes() {
        std::lock_guard lock(mutex_);
        holdBoxes_ = true;
    }
    void ReleaseBoxes() {
        std::lock_guard lock(mutex_);
        holdBoxes_ = false;
        changed_.notify_all();
    }
    // Counts boxes that have opened, whether or not they have been answered; false after 10
    // seconds without enough of them.
    bool WaitForBoxCount(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return boxes_.size() >= count; });
    }

    // Declared before message_, so the locale is set before the reporter is constructed and
    // restored only after it is destroyed.
    ScopedEnv english_{"LC_ALL", "en_US.UTF-8"};
    CMessage message_;

private:
    platform::EventSink previousSink_;
    platform::MessageBoxSink previousBox_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<platform::EventRecord> events_;
    std::vector<platform::MessageBoxRequest> boxes_;
    // Guarded by mutex_, like the two lists; it starts false, so boxes are answered at once unless
    // a test holds them.
    bool holdBoxes_ = false;
};

TEST_F(ReportFixture, TheSinkReceivesTheEventWithItsInserts) {
    EXPECT_EQ(message_.Report(nullptr, platform::EVENTLOG_ERROR_TYPE, 0xC0020010, FALSE, 2,
                              u"2", std::u16string(u"Clock lost")),
              TRUE);
    const auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, u"Tarn");
    EXPECT_EQ(events[0].type, platform::EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(events[0].category, 0);
    EXPECT_EQ(events[0].code, 0xC0020010u);
    EXPECT_EQ(events[0].inserts, (std::vector<std::u16string>{u"2", u"Clock lost"}));
    EXPECT_EQ(events[0].message, u"Board (#2) Hardware error:\r\nClock lost.\r\n");
    // Without the show flag nothing but the log entry.
    EXPECT_TRUE(message_.WaitForMessageBoxes(10s));
    // The wait above keeps this check from passing merely because a box is late.
    EXPECT_TRUE(Boxes().empty());
}

// The inserts used are the smaller of the number announced and the number passed: 5 announced with
// one passed gives one, and 1 announced with two passed gives one as well.
TEST_F(ReportFixture, AWrongInsertCountNeverReadsWhatWasNotPassed) {
    // More inserts announced than given, fewer, none, and a null one.
    message_.Report(nullptr, platform::EVENTLOG_ERROR_TYPE, 0xC0020010, FALSE, 5, u"3");
    message_.Report(nullptr, platform::EVENTLOG_ERROR_TYPE, 0xC0020010, FALSE, 1, u"4", u"dropped");
    // A negative count is taken as none, so both references stay in the text.
    message_.Report(nullptr, platform::EVENTLOG_ERROR_TYPE, 0xC0020010, FALSE, -1, u"5");
    const char16_t* none = nullptr;
    // Null inserts count as passed but empty, so "(#%1)" becomes "(#)" instead of keeping its
    // reference.
    message_.Report(nullptr, platform::EVENTLOG_ERROR_TYPE, 0xC0020010, FALSE, 2, none, nullptr);
    const auto events = Events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].message, u"Board (#3) Hardware error:\r\n%2.\r\n");
    // The recorded list is not padded to the 5 announced.
    EXPECT_EQ(events[0].inserts.size(), 1u);
    EXPECT_EQ(events[1].message, u"Board (#4) Hardware error:\r\n%2.\r\n");
    EXPECT_EQ(events[2].message, u"Board (#%1) Hardware error:\r\n%2.\r\n");
    EXPECT_EQ(events[3].message, u"Board (#) Hardware error:\r\n.\r\n");
}

TEST_F(ReportFixture, ShownReportsOpenABoxWithTheTextCaptionAndIcon) {
    message_.Report(nullptr, platform::EVENTLOG_ERROR_TYPE, 0xC0020010, TRUE, 2, u"2",
                    u"Clock lost");
    // Boxes are shown apart from the reporting call, so they must be waited for before the records
    // are read.
    ASSERT_TRUE(message_.WaitForMessageBoxes(10s));
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Board (#2) Hardware error:\r\nClock lost.\r\n");
    EXPECT_EQ(boxes[0].caption, u"Tarn error");
    EXPECT_EQ(boxes[0].style, platform::MB_ICONERROR | platform::MB_TOPMOST);
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(Events().size(), 1u);

    // Only the address matters: the owner is handed through to the box request and compared there,
    // so a plain int will do.
    int owner = 0;
    message_.Report(&owner, platform::EVENTLOG_WARNING_TYPE, 0x80020020, TRUE, 0);
    ASSERT_TRUE(message_.WaitForMessageBoxes(10s));
    EXPECT_EQ(Boxes().at(1).owner, &owner);
    EXPECT_EQ(Boxes().at(1).style, platform::MB_ICONWARNING | platform::MB_TOPMOST);
}

TEST(MessageBoxStyle, IconFollowsTheEventType) {
    struct Case {
        WORD type;
        UINT icon;
    };
    // The type is matched as a whole value, not bit by bit: 3 combines the bits of error (1) and
    // warning (2), yet gets no icon.
    const Case cases[] = {{0, platform::MB_ICONINFORMATION}, {4, platform::MB_ICONINFORMATION},
                          {1, platform::MB_ICONERROR},       {2, platform::MB_ICONWARNING},
                          {3, 0},                            {8, 0},
                          {16, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(CMessage::MessageBoxStyle(c.type), c.icon | platform::MB_TOPMOST);
    }
}

// A user who leaves a box open must not hold up the thread that reported.
TEST_F(ReportFixture, ABoxNeverBlocksTheReportingThread) {
    HoldBoxes();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(message_.Report(nullptr, platform::EVENTLOG_ERROR_TYPE, 0xC0020040, TRUE, 0), TRUE);
    }
    // Makes sure a box is really open before the checks below; just one is awaited, as the others
    // may not open until it is answered.
    ASSERT_TRUE(WaitForBoxCount(1));
    EXPECT_EQ(Events().size(), 3u);
    // Expected to time out, since the open box has not been answered.
    EXPECT_FALSE(message_.WaitForMessageBoxes(50ms));
    // Generous: only a report that waited for the user could take this long.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ReleaseBoxes();
    EXPECT_TRUE(message_.WaitForMessageBoxes(10s));
    EXPECT_EQ(Boxes().size(), 3u);
}

TEST_F(ReportFixture, BoxesBeyondTheLimitAreDroppedButStillLogged) {
    // Without the hold, boxes could be answered between two reports and the limit might not be
    // reached.
    HoldBoxes();
    const int reports = static_cast<int>(CMessage::kMaxPendingBoxes) + 10;
    for (int i = 0; i < reports; ++i) {
        message_.Report(nullptr, platform::EVENTLOG_ERROR_TYPE, 0xC0020041, TRUE, 0);
    }
    EXPECT_EQ(Events().size(), static_cast<std::size_t>(reports));
    ReleaseBoxes();
    ASSERT_TRUE(message_.WaitForMessageBoxes(10s));
    // A range, not an exact number: at least the limit is shown and at least one report is
    // dropped, however the threads interleave.
    EXPECT_GE(Boxes().size(), CMessage::kMaxPendingBoxes);
    EXPECT_LT(Boxes().size(), static_cast<std::size_t>(reports));
}

TEST_F(ReportFixture, ACodeWithoutTextStillShowsItsCode) {
    // This code is not in the table, so the box falls back to the code in hexadecimal, while the
    // event keeps the insert.
    message_.Report(nullptr, platform::EVENTLOG_INFORMATION_TYPE, 0xC0029999, TRUE, 1, u"x");
    ASSERT_TRUE(message_.WaitForMessageBoxes(10s));
    EXPECT_EQ(Boxes().at(0).text, u"0xC0029999\r\n");
    EXPECT_EQ(Events().at(0).inserts, std::vector<std::u16string>{u"x"});
}

// The source's registration is for the log's readers only; reports reach the log without it.
TEST_F(ReportFixture, ReportsReachTheLogWhenTheSourceCannotBeRegistered) {
    TempRegistry registry;
    // A regular file stands where a folder is needed, so the registry's storage cannot be created
    // beneath it and the installation fails.
    const auto blocker = registry.root() / "not-a-folder";
    platform::testing::WriteFile(blocker, "x");
    registry.Use(blocker / "hives");
    EXPECT_NE(CMessage::InstallEventSource(u"/opt/tarn/libtarn.so"), ERROR_SUCCESS);

    // Constructed after the registry was made unusable, unlike message_, so construction is
    // covered as well as reporting.
    CMessage fresh;
    EXPECT_EQ(fresh.Report(nullptr, platform::EVENTLOG_ERROR_TYPE, 0xC0020201, FALSE, 0), TRUE);
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].message, u"Tessel initialization error.\r\n");

    // A source name the log cannot take falls back to the library's own.
    CMessage badName(u"bad\\name");
    EXPECT_EQ(badName.SourceName(), u"Tarn");
    EXPECT_EQ(badName.Report(nullptr, platform::EVENTLOG_WARNING_TYPE, 0x80020006, FALSE, 0), TRUE);
    // Both reporters reach the same list because the sink is set for the process, not for one
    // CMessage.
    EXPECT_EQ(Events().size(), 2u);
}

TEST(MessageSource, InstallRegistersTheSourceForTheLogReaders) {
    TempRegistry registry;
    ASSERT_EQ(CMessage::InstallEventSource(u"/opt/tarn/libtarn.so"), ERROR_SUCCESS);
    auto key = platform::RegistryKey::LocalMachine().Open(
        u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Tarn", platform::KEY_READ);
    ASSERT_TRUE(key);
    auto file = key.value.QueryString(u"EventMessageFile");
    ASSERT_TRUE(file);
    EXPECT_EQ(file.value, u"/opt/tarn/libtarn.so");
    auto types = key.value.QueryDword(u"TypesSupported");
    ASSERT_TRUE(types);
    // 7 is 1 + 2 + 4, the bits for error, warning and information events.
    EXPECT_EQ(types.value, 7u);
}

TEST(MessageInstance, IsOneReporterOnTheTarnSource) {
    // Two calls must give the same address, that is, one shared object and not equal copies.
    EXPECT_EQ(&CMessage::Instance(), &CMessage::Instance());
    EXPECT_EQ(CMessage::Instance().SourceName(), u"Tarn");
}

}  // namespace
