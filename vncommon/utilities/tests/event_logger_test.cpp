// The event loggers and their trace text, in one process: the test reads Vorak's side of the
// shared block through its header as Vorak would write it.

#include "vncommon/utilities/event_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/eventlog/message_box.h"
#include "platform/ipc/object_name.h"
#include "platform/ipc/process.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "platform/sync/clock.h"
#include "vncommon/utilities/tests/trace_test_support.h"

using namespace channel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Checks that the event loggers turn records into the right trace text and that starts, stops and
// full buffers behave while other threads log. Most tests log through a logger, or write records
// straight into the shared block, then have WriteTdi print into a temporary file and compare its
// lines. WriteTdi stops the log first, so these tests need no Stop before it. The thread tests use
// either many free-running producers or one producer parked at a hook point. Message boxes land in
// a list held by the scene, where tests can compare them.
VNEventRecord Record(double time, LONG id, BYTE kind, BYTE start, WORD descriptor, DWORD value) {
    VNEventRecord r{};
    r.time = time;
    r.id = id;
    r.kind = kind;
    r.start = start;
    r.descriptor = descriptor;
    r.value = value;
    return r;
}

std::string Lines(const VNEventRecord& record) {
    std::string out;
    AppendTdiRecord(out, record);
    return out;
}

// What a FILE collected.
class Capture {
public:
    Capture() : file_(std::tmpfile()) {}
    ~Capture() {
        if (file_ != nullptr) std::fclose(file_);
    }
    std::FILE* get() const { return file_; }
    // Flushes before rewinding, so lines still in the stream's buffer are read too. Reading starts
    // at the beginning, so the result is the whole text written so far.
    std::string Text() const {
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file_)) text.append(buffer, n);
        return text;
    }

private:
    std::FILE* file_;
};

// A final line break adds no empty entry, so an empty text gives an empty list and "a\nb\n" gives
// two lines. The counts of lines below rely on this.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class EventLoggerTest : public ipc_test::IpcTest {
protected:
    std::u16string PathIn(const char* name) const { return (folder_ / name).u16string(); }

    platform::testing::TempRegistry registry_;
    // Must stay above the two references below: members are initialised in the order declared, and
    // both refer into this object.
    trace_test::TraceScene scene_;
    std::vector<std::u16string>& boxes_ = scene_.boxes;
    const std::filesystem::path& folder_ = scene_.folder;
};

TEST(TraceText, EachRecordKindWritesItsLines) {
    struct Case {
        const char* what;
        VNEventRecord record;
        const char* lines;
    };
    // An event start writes its descriptor less one (5 gives "DSC 3 7 4") and leaves that line out
    // for 0; an event stop drops descriptor and value. Values are printed in hex, so 255 is 0xff,
    // while marks print theirs as signed decimal, so 0xFFFFFFFF is -1.
    const Case cases[] = {
        {"event start, descriptor 0", Record(12.5, 7, 0, 1, 0, 3),
         "STA 8 7 12.500000\nDSC 0 7 0x3\n"},
        {"event start, descriptor 5", Record(1, 7, 0, 1, 5, 0),
         "STA 8 7 1.000000\nDSC 3 7 4\nDSC 0 7 0x0\n"},
        {"event stop", Record(2.25, 9, 0, 0, 5, 1), "STO 8 9 2.250000\n"},
        {"value", Record(3, 504, 1, 0, 0, 255),
         "OCC 7 504 3.000000\nDNM 0 504 Value\nDSC 0 504 0xff\n"},
        {"mark start", Record(4, 11, 2, 1, 0, 255), "STA 3 11 4.000000 255\n"},
        {"mark stop", Record(5, 11, 2, 0, 0, 255), "STO 3 11 5.000000 255\n"},
        {"mark, negative value", Record(5, 11, 2, 0, 0, 0xFFFFFFFF), "STO 3 11 5.000000 -1\n"},
        {"kind 3", Record(6, 12, 3, 1, 0, 1), ""},
        {"six decimals", Record(123456789.1234567, 1, 0, 0, 0, 0), "STO 8 1 123456789.123457\n"},
        {"negative id", Record(0, -2, 0, 0, 0, 0), "STO 8 -2 0.000000\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Lines(c.record), c.lines) << c.what;
}

TEST_F(EventLoggerTest, DescriptorsKeepTheirLowFourBits) {
    CVNEventLogger logger(4);
    ASSERT_EQ(logger.Start(), S_OK);
    // 20 is 0x14, whose low four bits are 4. The trace shows the descriptor less one, hence "DSC 3
    // 3 3".
    EXPECT_EQ(logger.LogEvent(3, 1, 20, 0), S_OK);
    Capture out;
    ASSERT_EQ(logger.WriteTdi(out.get(), u"", FALSE, u""), S_OK);
    EXPECT_THAT(Split(out.Text()), ElementsAre(StartsWith("STA 8 3 "), "DSC 3 3 3", "DSC 0 3 0x0"));
}

TEST_F(EventLoggerTest, DefaultHeaderThenTheAddedNames) {
    CVNEventLogger logger(4);
    logger.AddEventName(7, u"Mix");
    logger.AddValueName(8, u"Level");
    logger.AddMarkName(9, u"Cue \u00e9");  // leaves as UTF-8
    // A line break inside a name would split its "NAM" line in two, so each break character leaves
    // as a space. The final \r becomes the trailing space expected below.
    logger.AddEventName(10, u"Two\nLines\r");
    Capture out;
    // The logger was never started: the header is still written, and a log that was already
    // stopped does not make WriteTdi fail.
    ASSERT_EQ(logger.WriteTdi(out.get(), u"", TRUE, u""), S_OK);
    // Added names follow the eight defaults in the order they were added, not grouped by kind. The
    // first number tells the kinds apart: 8 for events, 7 for values, 3 for marks.
    EXPECT_THAT(
        Split(out.Text()),
        ElementsAre("CPU 1 Win32", "TIME 1000000", "SPEED 1000000", "NAM 8 500 PlaybackSendThread",
                    "NAM 8 501 PlaybackReceiveThread", "NAM 8 502 TCSyncInterrupt",
                    "NAM 8 503 HostInsertThread", "NAM 7 504 HostInsertInc",
                    "NAM 8 600 Stx_NewRequestData", "NAM 8 602 Stx_OnProvideData",
                    "NAM 8 601 Stx_ReadDataFromDisc", "NAM 8 7 Mix", "NAM 7 8 Level",
                    "NAM 3 9 Cue \xc3\xa9", "NAM 8 10 Two Lines "));
}

TEST_F(EventLoggerTest, HeaderFileLinesReplaceTheDefaults) {
    {
        std::ofstream header(folder_ / "header.txt", std::ios::binary);
        header << "NAM 8 1 One\r\nNAM 8 2 Two";  // the last line without its break
    }
    CVNEventLogger logger(4);
    logger.AddEventName(3, u"Three");
    Capture out;
    ASSERT_EQ(logger.WriteTdi(out.get(), PathIn("header.txt"), TRUE, u"Mine"), S_OK);
    // The \r characters are gone and the last line has gained its break. Without that break the
    // added name would run on from "NAM 8 2 Two".
    EXPECT_EQ(out.Text(),
              "Mine\nTIME 1000000\nSPEED 1000000\nNAM 8 1 One\nNAM 8 2 Two\nNAM 8 3 Three\n");
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(EventLoggerTest, UnreadableHeaderFileKeepsTheFirstThreeLinesAndFails) {
    std::filesystem::create_directory(folder_ / "folder.txt");
    // A missing file fails when it is opened, but on POSIX systems a folder may open for reading
    // and fail only at the read. Both have to end in the same error.
    for (const char* name : {"missing.txt", "folder.txt"}) {
        boxes_.clear();
        CVNEventLogger logger(4);
        ASSERT_EQ(logger.Start(), S_OK);
        // This record must not reach the output: after a header failure the event lines are left
        // out as well.
        logger.LogEvent(1, 1, 0, 0);
        Capture out;
        const std::u16string unreadable = PathIn(name);
        EXPECT_EQ(logger.WriteTdi(out.get(), unreadable, TRUE, u""), E_FAIL) << name;
        EXPECT_EQ(out.Text(), "CPU 1 Win32\nTIME 1000000\nSPEED 1000000\n") << name;
        EXPECT_THAT(boxes_, ElementsAre(u"Can't Open This File " + unreadable)) << name;
        EXPECT_FALSE(logger.IsRunning()) << "WriteTdi stops first";
    }
}

TEST_F(EventLoggerTest, WithoutHeaderOnlyEventLines) {
    CVNEventLogger logger(4);
    // Added names belong to the header, so this one must not appear when the header is turned off.
    logger.AddEventName(1, u"Named");
    ASSERT_EQ(logger.Start(), S_OK);
    logger.LogEvent(1, 1, 0, 5);
    logger.LogValue(2, 6);
    logger.LogMark(3, 0, 7);
    Capture out;
    ASSERT_EQ(logger.WriteTdi(out.get(), u"", FALSE, u""), S_OK);
    EXPECT_THAT(Split(out.Text()),
                ElementsAre(StartsWith("STA 8 1 "), "DSC 0 1 0x5", StartsWith("OCC 7 2 "),
                            "DNM 0 2 Value", "DSC 0 2 0x6", StartsWith("STO 3 3 ")));
}

TEST_F(EventLoggerTest, StartStopAndAFullBuffer) {
    CVNEventLogger logger(3);
    // The result 1 means "not running" and differs from E_FAIL, which a running but full log
    // returns further down.
    EXPECT_EQ(logger.LogEvent(1, 1, 0, 0), 1) << "stopped: nothing logged";
    EXPECT_EQ(logger.Stop(), 1);
    ASSERT_EQ(logger.Start(), S_OK);
    for (LONG i = 0; i < 3; ++i) EXPECT_EQ(logger.LogValue(10 + i, i), S_OK);
    EXPECT_EQ(logger.Start(), E_FAIL);
    EXPECT_EQ(logger.Count(), 3u) << "a refused start keeps the records";
    EXPECT_EQ(logger.IsBufferFull(), 0);
    // The fourth record finds all three slots taken. It is refused and sets the overflow flag, but
    // neither moves the count nor stops the log.
    EXPECT_EQ(logger.LogValue(99, 99), E_FAIL);
    EXPECT_EQ(logger.IsBufferFull(), 1);
    EXPECT_EQ(logger.Count(), 3u);
    EXPECT_TRUE(logger.IsRunning());
    Capture out;
    ASSERT_EQ(logger.WriteTdi(out.get(), u"", FALSE, u""), S_OK);
    const std::string text = out.Text();
    // Id 12 is the last of the three that fitted (10, 11, 12), so the overflow cost only the new
    // record and overwrote nothing.
    EXPECT_THAT(text, HasSubstr("OCC 7 12 "));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("OCC 7 99 ")));
    // WriteTdi has already stopped the log, so this second stop reports 1.
    EXPECT_EQ(logger.Stop(), 1);
    // A new start forgets the records and the overflow.
    ASSERT_EQ(logger.Start(), S_OK);
    EXPECT_EQ(logger.Count(), 0u);
    EXPECT_EQ(logger.IsBufferFull(), 0);
}

TEST_F(EventLoggerTest, StopAndStartWhileOthersLogLeaveNoStaleOrHalfWrittenSlot) {
    constexpr int kProducers = 4;
    CVNEventLogger logger(4096);
    // Each producer numbers its records and publishes each number before it logs it: a record
    // of a new log carries at least the number its producer had published before the start.
    std::array<std::atomic<DWORD>, kProducers> begun{};
    std::atomic<bool> done{false};
    std::vector<std::thread> producers;
    for (int t = 0; t < kProducers; ++t)
        producers.emplace_back([&, t] {
            for (DWORD n = 1; !done.load(std::memory_order_relaxed); ++n) {
                // The number must be published before the record is logged. When `begun` reads n,
                // the calls for lower numbers have returned, so a log started afterwards can hold
                // only n or higher from this producer.
                begun[t].store(n);
                // The descriptor is t + 1 because 0 would drop its line. Each record thus gives
                // exactly three lines, and the "DSC 3" line reads t again. Results are ignored:
                // refusals while stopped or full only leave gaps in the numbers.
                logger.LogEvent(77, 1, t + 1, static_cast<LONG>(n));
            }
        });
    // The first mismatch is kept as text and ends both loops. It is checked only after the
    // producers have been joined.
    std::string found;
    for (int round = 0; round < 200 && found.empty(); ++round) {
        std::array<DWORD, kProducers> before{};
        // Must be read before Start: these are the lower bounds for the new log. A slot left over
        // from an earlier round would show a smaller number.
        for (int t = 0; t < kProducers; ++t) before[t] = begun[t].load();
        ASSERT_EQ(logger.Start(), S_OK);
        for (int i = 0; i < 50; ++i) std::this_thread::yield();
        Capture out;
        ASSERT_EQ(logger.WriteTdi(out.get(), u"", FALSE, u""), S_OK);
        const auto lines = Split(out.Text());
        // The stop inside WriteTdi has fixed the count by now, so three lines per counted slot
        // must match exactly.
        if (lines.size() != 3u * logger.Count()) found = "a slot without its lines";
        // `i` stands on the third line of each group: i - 2 is the "STA" line, i - 1 holds the
        // producer and i the record's number in hex.
        for (std::size_t i = 2; i < lines.size() && found.empty(); i += 3) {
            const auto last = [&](std::size_t k, int base) {
                // Takes the text after the last space. With base 16, stoul accepts the "0x"
                // prefix.
                return std::stoul(lines[k].substr(lines[k].rfind(' ') + 1), nullptr, base);
            };
            const unsigned long producer = last(i - 1, 10);
            const unsigned long number = last(i, 16);
            if (lines[i - 2].rfind("STA 8 77 ", 0) != 0 || producer >= kProducers ||
                number < before[producer])
                found = "round " + std::to_string(round) + ": " + lines[i - 2] + " / " +
                        lines[i - 1] + " / " + lines[i];
        }
    }
    done = true;
    for (std::thread& p : producers) p.join();
    EXPECT_EQ(found, "");
}

// Holds the one producer of a test at `held` until the test lets it go; each other point
// reached is counted.
struct HeldProducer {
    // The state is static because SetHook takes a plain function pointer, which cannot carry an
    // object. Only one HeldProducer can therefore be in use at a time.
    static inline event_logger_testing::HookPoint held;
    static inline std::atomic<int> holding{0};  // 1 while held, 2 once let go
    static inline std::atomic<int> stopWaits{0};

    explicit HeldProducer(event_logger_testing::HookPoint point) {
        held = point;
        holding = 0;
        stopWaits = 0;
        // The hook is set last, so that it never runs with the state of an earlier test.
        event_logger_testing::SetHook(&Hook);
    }
    ~HeldProducer() {
        // Lets a parked producer go before the hook is removed. When nobody is held, this changes
        // nothing.
        Release();
        event_logger_testing::SetHook(nullptr);
    }
    static void Hook(event_logger_testing::HookPoint point) {
        if (point == event_logger_testing::HookPoint::StopWaits) {
            // The stop waits for the held producer: it may go on now.
            ++stopWaits;
            Release();
            return;
        }
        if (point != held) return;
        int expected = 0;
        // Only the first thread to arrive moves 0 to 1 and is held. After the release the state
        // stays 2, so later arrivals pass straight through, even on the test's own thread.
        if (!holding.compare_exchange_strong(expected, 1)) return;
        holding.notify_all();
        // Returns once the value is no longer 1. A release that comes between the exchange and
        // this call is not lost, because the value is then already 2.
        holding.wait(1);
    }
    static void AwaitHeld() {
        while (holding.load() == 0) holding.wait(0);
    }
    // Works only from 1 to 2. Called before a producer is held, it does nothing and the next
    // arrival is still parked, so a test calls AwaitHeld first.
    static void Release() {
        int expected = 1;
        if (holding.compare_exchange_strong(expected, 2)) holding.notify_all();
    }
};

TEST_F(EventLoggerTest, AStopWaitsForTheSlotsTakenBeforeTheRecordsAreRead) {
    CVNEventLogger logger(2);
    // Slot 0 holds the previous log's record.
    ASSERT_EQ(logger.Start(), S_OK);
    // Leaves id 99 in slot 0. If a later stop did not wait for the slot to be written, the trace
    // would show this old record instead of id 7.
    ASSERT_EQ(logger.LogValue(99, 99), S_OK);
    ASSERT_EQ(logger.Stop(), S_OK);
    ASSERT_EQ(logger.Start(), S_OK);
    HeldProducer held(event_logger_testing::HookPoint::SlotTaken);
    // The slot was taken while the log ran, so the record counts as logged even though the stop
    // begins before it is written.
    std::thread producer([&] { EXPECT_EQ(logger.LogValue(7, 7), S_OK); });
    held.AwaitHeld();
    // Slot 0 is taken and not yet written: the stop within WriteTdi lets the producer finish.
    Capture out;
    ASSERT_EQ(logger.WriteTdi(out.get(), u"", FALSE, u""), S_OK);
    // Normally the waiting stop has already let the producer go. Should a stop ever return without
    // waiting, this keeps the join from hanging.
    held.Release();
    producer.join();
    EXPECT_GT(HeldProducer::stopWaits.load(), 0);
    EXPECT_THAT(Split(out.Text()),
                ElementsAre(StartsWith("OCC 7 7 "), "DNM 0 7 Value", "DSC 0 7 0x7"));
}

TEST_F(EventLoggerTest, ARecordThatFoundTheLogFullLeavesALogStartedSinceUnmarked) {
    CVNEventLogger logger(1);
    ASSERT_EQ(logger.Start(), S_OK);
    ASSERT_EQ(logger.LogValue(1, 1), S_OK);
    HeldProducer held(event_logger_testing::HookPoint::FoundFull);
    // S_FALSE is neither of the results in question, S_OK and E_FAIL. The variable is read only
    // after the join, so it needs no lock.
    HRESULT result = S_FALSE;
    std::thread producer([&] { result = logger.LogValue(2, 2); });
    held.AwaitHeld();
    // The parked producer found the log full and holds no slot, so this stop has nothing to wait
    // for.
    ASSERT_EQ(logger.Stop(), S_OK);
    ASSERT_EQ(logger.Start(), S_OK);
    // The producer now acts on what it saw of the old log. It must notice that the log has changed
    // and try again, rather than set the overflow flag of the new one.
    held.Release();
    producer.join();
    EXPECT_EQ(logger.IsBufferFull(), 0) << "the new log has room";
    EXPECT_EQ(result, S_OK) << "the record went into the new log";
    EXPECT_EQ(logger.Count(), 1u);
    // This call reaches the FoundFull hook on the test's own thread. It is not held, because the
    // one hold has been used up.
    EXPECT_EQ(logger.LogValue(3, 3), E_FAIL);
    EXPECT_EQ(logger.IsBufferFull(), 1);
    EXPECT_EQ(logger.Stop(), S_OK);
    EXPECT_EQ(logger.IsBufferFull(), 1) << "until the next start";
}

TEST_F(EventLoggerTest, CoreLoggerOverTheBlock) {
    CVNRTXHostEventLogger core(4);
    ASSERT_TRUE(core.HasMemory());
    // A second mapping of the same block, opened by name, so that the test sees and changes what
    // the logger sees.
    auto memory = platform::SharedMemory::Open(kEventLoggerMemoryName);
    ASSERT_NE(memory, nullptr);
    auto& header = *static_cast<VNEventLoggerHeader*>(memory->Data());
    EXPECT_EQ(header.capacity, 4u);
    EXPECT_EQ(header.running, 0u);
    // The frequency is stored as two 32-bit halves. The cast keeps the low half, and the high half
    // is 0 as long as the frequency is below 2^32.
    EXPECT_EQ(header.frequencyLow, static_cast<DWORD>(platform::PerformanceFrequency()));
    EXPECT_EQ(header.frequencyHigh, 0u);
    EXPECT_EQ(core.Stop(), 1);
    ASSERT_EQ(core.Start(), S_OK);
    EXPECT_EQ(header.running, 1u);
    EXPECT_EQ(core.Start(), E_FAIL);
    // Vorak's side: two records, then a count far past the capacity.
    auto* records = static_cast<BYTE*>(memory->Data()) + kEventLoggerRecordsOffset;
    for (DWORD i = 0; i < 4; ++i) {
        // Even records are starts and odd ones stops, so the four give two "STA" and two "STO"
        // lines.
        const VNEventRecord r = Record(i, 50, 0, i % 2 == 0 ? 1 : 0, 0, 0);
        std::memcpy(records + i * sizeof r, &r, sizeof r);
    }
    // The count is 40 although the block holds 4 records. Reading must stop at the logger's own
    // capacity, or it would run past the end of the block.
    header.count = 40;
    header.bufferFull = 1;
    EXPECT_EQ(core.IsBufferFull(), 1);
    EXPECT_EQ(core.Count(), 4u) << "never more than the block holds";
    Capture out;
    ASSERT_EQ(core.WriteTdi(out.get(), u"", TRUE, u""), S_OK);
    EXPECT_EQ(header.running, 0u);
    const auto lines = Split(out.Text());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "CPU 0 RTX");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("STA 8 50 ", 0) == 0; }),
              2);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("STO 8 50 ", 0) == 0; }),
              2);
    ASSERT_EQ(core.Start(), S_OK);
    EXPECT_EQ(header.count, 0u);
    EXPECT_EQ(header.bufferFull, 0u);
}

TEST_F(EventLoggerTest, CoreLoggerWithoutMemory) {
    // More than a block can be asked for.
    CVNRTXHostEventLogger core(0x10000000);
    EXPECT_FALSE(core.HasMemory());
    EXPECT_EQ(core.Start(), E_FAIL);
    EXPECT_EQ(core.Stop(), E_FAIL);
    EXPECT_EQ(core.IsBufferFull(), 0);
    EXPECT_EQ(core.Count(), 0u);
    // Just one box, from the constructor: the failed calls above show none of their own.
    EXPECT_THAT(boxes_, ElementsAre(u"Tessel: EventLogger memory error\n"));
    Capture out;
    EXPECT_EQ(core.WriteTdi(out.get(), u"", TRUE, u""), S_OK);
    // Three opening lines and the eight default names make 11.
    EXPECT_EQ(Split(out.Text()).size(), 11u) << "a header and no events";
}

TEST_F(EventLoggerTest, MemoryErrorNamesTheRegistryValueWhenItIsSet) {
    auto key = platform::RegistryKey::LocalMachine().Create(
        u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management");
    ASSERT_TRUE(key);
    // Must be set before the logger is made, because its constructor is what fails and shows the
    // message.
    key.value.SetDword(u"NonPagedPoolSize", 4096);
    CVNRTXHostEventLogger core(0x10000000);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].find(u"Memory Management:NonPagedPoolSize\n"), std::u16string::npos);
}

// What the outside reader found in a trace, one "key=value" line each.
std::vector<std::string> ReadTrace(const std::filesystem::path& trace,
                                   const std::filesystem::path& out) {
    auto reader =
        platform::Process::Start(TARN_PYTHON, {TARN_TDI_READER, trace.string(), out.string()});
    // EXPECT with an explicit return, because gtest's ASSERT macros work only in functions that
    // return void.
    EXPECT_TRUE(reader);
    if (!reader) return {};
    EXPECT_EQ(reader->Wait(), platform::WaitStatus::Signaled);
    EXPECT_EQ(reader->ExitCode(), 0u);
    std::vector<std::string> lines;
    // Opened only after the reader has ended, so its output is complete.
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(EventLoggerTest, ABlockWrittenFromOutsideIsReadUpToItsCapacity) {
    constexpr DWORD kCapacity = 16;
    CVNRTXHostEventLogger core(kCapacity);
    ASSERT_EQ(core.Start(), S_OK);
    // The path of the file behind the shared block, so that a separate process can write to it
    // without this library.
    const std::string object = std::string(platform::kSharedMemoryDirectory) + "/" +
                               platform::ObjectFileName(kEventLoggerMemoryName).value_or("?");
    auto writer = platform::Process::Start(
        TARN_PYTHON, {TARN_EVENT_BLOCK_WRITER, object, std::to_string(10 * kCapacity)});
    ASSERT_TRUE(writer);
    ASSERT_EQ(writer->Wait(), platform::WaitStatus::Signaled);
    ASSERT_EQ(writer->ExitCode(), 0u);
    EXPECT_EQ(core.IsBufferFull(), 1);
    // The writer was given 160, ten times the capacity, yet only 16 records may be read: 8 starts
    // and 8 stops in the trace below.
    EXPECT_EQ(core.Count(), kCapacity);
    const std::u16string trace = PathIn("block.tdi");
    ASSERT_EQ(core.SaveToFile(trace, u"", TRUE, u"", FALSE), S_OK);
    EXPECT_THAT(
        ReadTrace(folder_ / "block.tdi", folder_ / "block.txt"),
        ElementsAre("section=CPU 0 RTX", "STA 8 50=8", "STO 8 50=8", "names=8", "events=16"));
}

TEST_F(EventLoggerTest, SaveToFileReplacesOrAppends) {
    CVNEventLogger logger(4);
    const std::u16string path = PathIn("saved.tdi");
    ASSERT_EQ(logger.Start(), S_OK);
    logger.LogValue(5, 1);
    ASSERT_EQ(logger.SaveToFile(path, u"", FALSE, u"", FALSE), S_OK);
    // Saving keeps the records, so the same value is written again: three lines and three more
    // make the six expected below.
    ASSERT_EQ(logger.SaveToFile(path, u"", FALSE, u"", TRUE), S_OK);
    std::ifstream in(folder_ / "saved.tdi");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(Split(text.str()).size(), 6u);
    ASSERT_EQ(logger.SaveToFile(path, u"", FALSE, u"", FALSE), S_OK);
    std::ifstream again(folder_ / "saved.tdi");
    std::stringstream replaced;
    replaced << again.rdbuf();
    EXPECT_EQ(Split(replaced.str()).size(), 3u);

    // A folder that does not exist is not created; the save fails with a box naming the path.
    const std::u16string nowhere = PathIn("no/such/folder.tdi");
    EXPECT_EQ(logger.SaveToFile(nowhere, u"", TRUE, u"", FALSE), E_FAIL);
    EXPECT_THAT(boxes_, ElementsAre(u"Can't create this File " + nowhere));
}

TEST_F(EventLoggerTest, TraceFileNames) {
    const std::tm when = trace_test::FixedTime();
    EXPECT_EQ(TraceFileName(u"/logs/run.tdi", when), "/logs/run(240131_14h05m09s).tdi");
    EXPECT_EQ(TraceFileName(u"/logs/run.tdi", when, 2), "/logs/run(240131_14h05m09s)_2.tdi");
    EXPECT_EQ(TraceFileName(u"", when), "(240131_14h05m09s)");
    EXPECT_EQ(TraceFileName(u"/logs/run", when), "/logs/run(240131_14h05m09s)");
    // Any length: a folder deeper than the old buffers held.
    const std::u16string deep =
        u"/" + std::u16string(300, u'd') + u"/" + std::u16string(300, u'f') + u".tdi";
    // Only the name is built here, no file: many file systems allow no more than 255 bytes in a
    // name. The time goes between stem and extension, whatever the length.
    EXPECT_EQ(TraceFileName(deep, when).filename().string(),
              std::string(300, 'f') + "(240131_14h05m09s).tdi");

    // The same second twice: the first trace stays.
    const std::u16string trace = PathIn("run.tdi");
    std::filesystem::path first, second;
    std::FILE* a = CreateTraceFile(trace, when, &first);
    ASSERT_NE(a, nullptr);
    std::fputs("first", a);
    std::fclose(a);
    std::FILE* b = CreateTraceFile(trace, when, &second);
    ASSERT_NE(b, nullptr);
    std::fclose(b);
    EXPECT_EQ(first.filename(), "run(240131_14h05m09s).tdi");
    EXPECT_EQ(second.filename(), "run(240131_14h05m09s)_2.tdi");
    // Still the five bytes of "first", so the second call did not open and empty the existing
    // trace.
    EXPECT_EQ(std::filesystem::file_size(first), 5u);
    // Another copy's name is tried only when the name exists already. A missing folder ends in
    // null instead of an endless search.
    EXPECT_EQ(CreateTraceFile(PathIn("no/such/run.tdi"), when, &second), nullptr);
}

TEST_F(EventLoggerTest, PublishedLogTakesScopes) {
    {
        CEventLogScope nothing(kEventSyncInterrupt);  // none published: nothing happens
    }
    auto logger = std::make_shared<CVNEventLogger>(8);
    PublishLibraryEventLogger(logger);
    ASSERT_EQ(logger->Start(), S_OK);
    { CEventLogScope scope(kEventSyncInterrupt); }
    EXPECT_EQ(logger->Count(), 2u);
    // Withdrawing compares pointers, so a logger that is not the published one, null included,
    // leaves the published one in place.
    WithdrawLibraryEventLogger(nullptr);  // not the published one
    EXPECT_EQ(LibraryEventLogger(), logger);
    WithdrawLibraryEventLogger(logger.get());
    EXPECT_EQ(LibraryEventLogger(), nullptr);
    { CEventLogScope after(kEventSyncInterrupt); }
    // The logger is still running, so the unchanged count shows that the scope went by what is
    // published, not by whether a log runs.
    EXPECT_EQ(logger->Count(), 2u);
}

TEST_F(EventLoggerTest, AScopeEndsQuietlyWhenItsLogWasWithdrawnOrReplaced) {
    auto first = std::make_shared<CVNEventLogger>(8);
    auto second = std::make_shared<CVNEventLogger>(8);
    ASSERT_EQ(first->Start(), S_OK);
    ASSERT_EQ(second->Start(), S_OK);
    PublishLibraryEventLogger(first);
    {
        CEventLogScope scope(kEventSyncInterrupt);
        // The scope remembers `first`. At its end it finds `second` published, the pointers
        // differ, and it writes no stop record into either.
        PublishLibraryEventLogger(second);
    }
    EXPECT_EQ(first->Count(), 1u) << "its start only";
    EXPECT_EQ(second->Count(), 0u) << "no stop without its start";
    {
        CEventLogScope scope(kEventSyncInterrupt);
        WithdrawLibraryEventLogger(second.get());
        second.reset();  // the last reference: the scope must not touch it again
    }
    EXPECT_EQ(LibraryEventLogger(), nullptr);
}

// The audio threads' scopes take no lock; a withdrawn log must still never be used after it
// went (the sanitizer build sees any such use).
TEST_F(EventLoggerTest, LogsComeAndGoWhileThreadsRecordScopes) {
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200000 && !done.load(); ++i) CEventLogScope scope(kEventHostInsert);
        });
    for (int round = 0; round < 200; ++round) {
        // With 64 slots the log may fill up within a round. Scopes ignore the refusal, so that
        // does not disturb the test.
        auto logger = std::make_shared<CVNEventLogger>(64);
        ASSERT_EQ(logger->Start(), S_OK);
        // Kept because the shared pointer is moved away on the next line. It serves only to
        // identify the logger when it is withdrawn.
        const CVNEventLogger* published = logger.get();
        PublishLibraryEventLogger(std::move(logger));  // the only reference: withdraw frees it
        std::this_thread::yield();
        WithdrawLibraryEventLogger(published);
    }
    done = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(LibraryEventLogger(), nullptr);
}

TEST_F(EventLoggerTest, WindowSeam) {
    CVNEventLogger logger(4);
    // Starts at 7, so the 0 found below proves that the call wrote its answer.
    BOOL shown = 7;
    EXPECT_EQ(logger.IsWindowShown(nullptr), E_INVALIDARG);
    EXPECT_EQ(logger.ShowLoggerWindow(TRUE, nullptr), S_OK) << "no maker: no window";
    EXPECT_EQ(logger.IsWindowShown(&shown), S_OK);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(logger.PreTranslateMessage(nullptr), 0);

    struct Window final : IEventLoggerWindow {
        bool IsOpen() const override { return open; }
        bool PreTranslateMessage(tagMSG*) override { return true; }
        bool open = true;
    };
    // Static, because the maker is a plain function pointer and its lambda may capture nothing.
    static int made = 0;
    static Window* last = nullptr;
    const auto previous = SetEventLoggerWindowMaker(
        [](CVNEventLogger*, CVNRTXHostEventLogger*, void*) -> std::unique_ptr<IEventLoggerWindow> {
            ++made;
            auto window = std::make_unique<Window>();
            // The logger owns the window. This pointer may be used only until the logger closes or
            // replaces it.
            last = window.get();
            return window;
        });
    logger.ShowLoggerWindow(TRUE, nullptr);
    logger.ShowLoggerWindow(TRUE, nullptr);
    EXPECT_EQ(made, 1) << "one window at a time";
    logger.IsWindowShown(&shown);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(logger.PreTranslateMessage(nullptr), 1);
    // The object outlives its closing by the user. The logger must ask IsOpen rather than take a
    // window it still holds for an open one.
    last->open = false;  // its user closed it
    logger.IsWindowShown(&shown);
    EXPECT_EQ(shown, 0);
    // The closed window does not count as open, so a second one is made.
    logger.ShowLoggerWindow(TRUE, nullptr);
    EXPECT_EQ(made, 2);
    logger.ShowLoggerWindow(FALSE, nullptr);
    logger.IsWindowShown(&shown);
    EXPECT_EQ(shown, 0);
    // The maker is shared by the whole process, so the previous one is put back for the tests that
    // follow.
    SetEventLoggerWindowMaker(previous);
}

}  // namespace
