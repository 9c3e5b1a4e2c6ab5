/*
 * Checks event reporting from message formatting and language choice through to delivery and
 * source registration. Most reporting tests install a SinkRecorder, send reports through an
 * EventSource built on SampleTable, and compare the records that arrive. The sink, the environment
 * and the registry location are state outside the test, so scoped helpers change them and put them
 * back. One test removes the sink from the picture and reads standard error instead, which works
 * only where no syslog socket exists.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/core/wstring.h"
#include "platform/eventlog/eventlog.h"
#include "platform/eventlog/tests/scoped_env.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"

using namespace platform;
using platform::testing::ScopedEnv;
using platform::testing::TempRegistry;

namespace {

constexpr DWORD kBoardError = 0xC0020010;
constexpr DWORD kPrivilege = 0xC0020210;

// The codes differ in their languages on purpose: kBoardError has English and French, kPrivilege
// only English, and 0x80020006 only French. The fallback checks depend on those gaps, so adding a
// translation here changes what they prove.
std::shared_ptr<MessageTable> SampleTable() {
    auto table = std::make_shared<MessageTable>();
    table->Add(kBoardError, LANGID_ENGLISH_US, u"Board (#%1) Hardware error:\r\n%2.\r\n");
    table->Add(kBoardError, LANGID_FRENCH, u"Carte (#%1) erreur mat\u00e9rielle :\r\n%2.\r\n");
    table->Add(kPrivilege, LANGID_ENGLISH_US,
               u"Increase Scheduling Priority privilege is not available.\r\n"
               u"Please add it in your user rights (see the Installation Guide for details).\r\n");
    table->Add(0x80020006, LANGID_FRENCH, u"InitKernel : constTMManDSPStatusUnknown.\r\n");
    return table;
}

// Collects what the event sink receives, from any thread.
class SinkRecorder {
public:
    SinkRecorder() {
        // The record is copied under the lock because the sink may run on several reporting
        // threads at once, and the reference is used only during the call.
        previous_ = SetEventSink([this](const EventRecord& r) {
            std::lock_guard lock(mutex_);
            records_.push_back(r);
        });
    }
    // The installed lambda captures this, so it has to be replaced before the mutex and the vector
    // are destroyed.
    ~SinkRecorder() { SetEventSink(std::move(previous_)); }
    // Returns a copy taken under the lock, so a test can examine it while other threads still
    // report.
    std::vector<EventRecord> Records() {
        std::lock_guard lock(mutex_);
        return records_;
    }

private:
    EventSink previous_;
    std::mutex mutex_;
    std::vector<EventRecord> records_;
};

// Decides whether the standard error test can run at all; a plain file at that path does not count
// as a socket.
bool HaveSyslogSocket() {
    struct stat st{};
    return ::stat("/dev/log", &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

TEST(EventLog, FormattingFillsInsertsAndNeverReadsPastThem) {
    struct Case {
        std::u16string text;
        std::vector<std::u16string_view> inserts;
        std::u16string expected;
    };
    // The views point at string literals, which outlive every case that uses them.
    const std::vector<std::u16string_view> ten = {u"1", u"2", u"3", u"4", u"5",
                                                  u"6", u"7", u"8", u"9", u"ten"};
    // With ten inserts "%100" reads as %10 followed by a literal 0 and gives "ten0". With one
    // insert the same text stays "%100", since the number is taken as 10 and not retried as %1
    // followed by "00".
    const Case cases[] = {
        {u"Board (#%1) Hardware error:\r\n%2.\r\n", {u"2", u"Clock lost"},
         u"Board (#2) Hardware error:\r\nClock lost.\r\n"},
        // Too few inserts: the reference stays as it was written.
        {u"DSP(%1) doesn't start properly.\r\n", {}, u"DSP(%1) doesn't start properly.\r\n"},
        {u"%1 and %2", {u"a"}, u"a and %2"},
        {u"%2%1", {u"x", u"y"}, u"yx"},
        // Two digits at most; a third is text.
        {u"%10 %11 %100", ten, u"ten %11 ten0"},
        {u"%100", {u"a"}, u"%100"},
        {u"%99", {}, u"%99"},
        // A format after the number is dropped; the insert is text.
        {u"%1!s! done", {u"v"}, u"v done"},
        {u"%1!d", {u"v"}, u"v!d"},
        {u"%3!x!", {u"v"}, u"%3!x!"},
        // %0 ends the message.
        {u"Stop here%0 not shown", {}, u"Stop here"},
        {u"%0", {u"a"}, u""},
        {u"100%% sure%n%tx%r%.%!% ", {}, u"100% sure\r\n\tx\r.! "},
        {u"%q and a lone %", {}, u"%q and a lone %"},
        // An insert is not expanded again.
        {u"%1", {u"%2", u"zz"}, u"%2"},
        {u"", {u"a"}, u""},
    };
    // The template is printed on failure because the loop gives every case the same source line.
    for (const auto& c : cases) {
        EXPECT_EQ(FormatMessageText(c.text, c.inserts), c.expected) << Utf16ToUtf8(c.text);
    }
}

TEST(EventLog, MessageTableSearchesTheLanguages) {
    const auto table = SampleTable();
    // LC_ALL and LC_MESSAGES take precedence over LANG, so a value inherited from the machine
    // would hide the LANG settings tried below.
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv messages("LC_MESSAGES", nullptr);
    ScopedEnv lang("LANG", "fr_FR.UTF-8");

    // An explicit language wins over the environment: LANG is French here, yet English comes back.
    EXPECT_EQ(*table->Find(kBoardError, LANGID_ENGLISH_US),
              u"Board (#%1) Hardware error:\r\n%2.\r\n");
    // The table does hold a French text for this code, but under LANGID_FRENCH, and an explicit
    // request gets no fallback to it.
    EXPECT_EQ(table->Find(kBoardError, 0x0C0C), nullptr);  // explicit languages match exactly
    EXPECT_EQ(table->Find(0xC0029999), nullptr);
    EXPECT_EQ(table->Find(kBoardError)->substr(0, 5), u"Carte");
    EXPECT_EQ(table->Find(kPrivilege)->substr(0, 8), u"Increase");  // English when no French
    {
        ScopedEnv canada("LANG", "fr_CA.UTF-8");  // the same primary language
        EXPECT_EQ(table->Find(kBoardError)->substr(0, 5), u"Carte");
    }
    {
        ScopedEnv german("LANG", "de_DE.UTF-8");
        EXPECT_EQ(table->Find(kBoardError)->substr(0, 5), u"Board");
        // A code with only one language falls back to it.
        EXPECT_EQ(table->Find(0x80020006)->substr(0, 10), u"InitKernel");
        // LC_ALL outranks LANG, so French returns although LANG still names German in this block.
        ScopedEnv override("LC_ALL", "fr_FR");
        EXPECT_EQ(table->Find(kBoardError)->substr(0, 5), u"Carte");
    }
}

TEST(EventLog, EveryReportReachesTheSink) {
    // Pins the language so that the English text is expected whatever locale the machine uses.
    ScopedEnv lang("LANG", "C");
    ScopedEnv all("LC_ALL", nullptr);
    SinkRecorder sink;
    const EventSource source(u"Tarn", SampleTable());
    ASSERT_TRUE(source.IsOpen());

    EXPECT_EQ(source.Report(EVENTLOG_ERROR_TYPE, 0, kBoardError, {u"2", u"Clock lost"}), TRUE);
    // A code missing from the table is still a successful report; its record carries the code and
    // an empty message.
    EXPECT_EQ(source.Report(EVENTLOG_WARNING_TYPE, 3, 0x80020031), TRUE);  // no text for it

    auto records = sink.Records();
    // Asserted rather than expected, because the indexing below would run past the end if a record
    // were missing.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].source, u"Tarn");
    EXPECT_EQ(records[0].type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(records[0].category, 0);
    EXPECT_EQ(records[0].code, kBoardError);
    EXPECT_EQ(records[0].inserts, (std::vector<std::u16string>{u"2", u"Clock lost"}));
    EXPECT_EQ(records[0].message, u"Board (#2) Hardware error:\r\nClock lost.\r\n");
    EXPECT_EQ(records[1].type, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(records[1].category, 3);
    EXPECT_EQ(records[1].message, u"");

    // Reports from many threads at once all arrive.
    std::vector<std::thread> threads;
    // Each thread numbers its inserts from its own hundred, so thread 3 sends 300 to 349. All of
    // them share the one const source, while t is captured by value because the loop variable
    // keeps changing.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&source, t] {
            for (int i = 0; i < 50; ++i) {
                const std::u16string insert = W(std::to_string(t * 100 + i));
                source.Report(EVENTLOG_INFORMATION_TYPE, 0, kBoardError, {insert, u"x"});
            }
        });
    }
    // Joining first makes the count final: the 2 earlier records plus 4 times 50 give 202.
    for (auto& t : threads) t.join();
    EXPECT_EQ(sink.Records().size(), 2u + 4 * 50);

    const EventSource closed;
    // Cleared first, so the error read afterwards must come from the failed Report and not from an
    // earlier call.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(closed.Report(EVENTLOG_ERROR_TYPE, 0, kBoardError), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(EventSource(u"Bad\\Name", nullptr).IsOpen());
    EXPECT_FALSE(EventSource(u"", nullptr).IsOpen());
}

TEST(EventLog, WithoutSinkOrSyslogReportsGoToStandardErrorOnOneLine) {
    // A syslog socket takes the reports before standard error is considered, so the captured text
    // would be empty there.
    if (HaveSyslogSocket()) GTEST_SKIP() << "reports go to syslog on this machine";
    ScopedEnv lang("LANG", "C");
    ScopedEnv all("LC_ALL", nullptr);
    const EventSource source(u"Tarn", SampleTable());
    ::testing::internal::CaptureStderr();
    source.Report(EVENTLOG_ERROR_TYPE, 0, kPrivilege);
    source.Report(EVENTLOG_WARNING_TYPE, 0, 0x80020099, {u"forged\nTarn: error", u"b"});
    const std::string out = ::testing::internal::GetCapturedStderr();
    // The line break inside each text becomes one space and the one at the end disappears. The
    // newline in the first insert is flattened too, so "forged\nTarn: error" cannot start a line
    // that looks like a separate report.
    EXPECT_EQ(out,
              "Tarn: error 0xC0020210: Increase Scheduling Priority privilege is not available. "
              "Please add it in your user rights (see the Installation Guide for details).\n"
              "Tarn: warning 0x80020099: no message text for this code; inserts: "
              "\"forged Tarn: error\", \"b\"\n");

    // A sink that fails does not swallow the report either.
    auto previous = SetEventSink([](const EventRecord&) { throw std::runtime_error("full"); });
    ::testing::internal::CaptureStderr();
    // The exception stays inside Report, which still answers TRUE because the text reached
    // standard error.
    EXPECT_EQ(source.Report(EVENTLOG_ERROR_TYPE, 0, kPrivilege), TRUE);
    const std::string failed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(failed.find("event sink failed: full"), std::string::npos);
    EXPECT_NE(failed.find("Tarn: error 0xC0020210"), std::string::npos);
    // The sink outlives this test unless replaced, and later tests would then report into one that
    // throws.
    SetEventSink(std::move(previous));
}

TEST(EventLog, RegistrationWritesTheSourceEntry) {
    TempRegistry reg;
    // Asserted because the key opened next exists only if this call succeeded.
    ASSERT_EQ(InstallEventSource(u"Tarn", u"/opt/tarn/lib/libtarn.so"), ERROR_SUCCESS);
    const auto key = RegistryKey::LocalMachine().Open(
        u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Tarn");
    ASSERT_TRUE(key);
    EXPECT_EQ(key.value.QueryValue(u"EventMessageFile").value.type, REG_EXPAND_SZ);
    EXPECT_EQ(key.value.QueryString(u"EventMessageFile").value, u"/opt/tarn/lib/libtarn.so");
    EXPECT_EQ(key.value.QueryDword(u"TypesSupported").value, 7u);
    // The source name becomes a single registry key name, so a parent reference and a nested path
    // are both refused.
    EXPECT_EQ(InstallEventSource(u"..", u"x"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(InstallEventSource(u"Tarn\\Sub", u"x"), ERROR_INVALID_PARAMETER);
}

TEST(EventLog, ReportsStillArriveWhenRegistrationFailed) {
    TempRegistry reg;
    platform::testing::WriteFile(reg.root() / "file", "not a folder");
    // A regular file stands where a folder is needed, so nothing can be created beneath it and
    // registration has to fail.
    reg.Use(reg.root() / "file" / "registry");
    EXPECT_NE(InstallEventSource(u"Tarn", u"/opt/tarn/lib/libtarn.so"), ERROR_SUCCESS);

    SinkRecorder sink;
    const EventSource source(u"Tarn", SampleTable());
    // Report needs only the open source and its table, not the registry entry, so a failed
    // registration costs no events.
    EXPECT_EQ(source.Report(EVENTLOG_ERROR_TYPE, 0, kPrivilege), TRUE);
    ASSERT_EQ(sink.Records().size(), 1u);
    EXPECT_EQ(sink.Records()[0].code, kPrivilege);
}
