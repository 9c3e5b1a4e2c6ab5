// The user event log in one process: the test plays the host's reader over the shared block.

#include "vorak/event_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ipc/shared_memory.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/rtx/console.h"
#include "platform/sync/clock.h"

namespace vorak {
namespace {

// The host's side of "SM_VNEventLogger".
class HostLog {
public:
    // A block of `slots` records whose header states `capacity`.
    explicit HostLog(DWORD capacity, DWORD slots) {
        // The block is sized by slots while the header states capacity, so a test can make the two
        // disagree: with 1000 and 3 the header promises far more records than the memory holds.
        memory_ =
            platform::SharedMemory::Create(kEventLoggerMemoryName, EventLoggerMemorySize(slots));
        EXPECT_NE(memory_, nullptr);
        size_ = EventLoggerMemorySize(slots);
        Header().capacity = capacity;
        // The 0xEE fill makes untouched bytes visible: a field the logger leaves alone reads back
        // as 0xEE or 0xEEEE, and a slot never used still begins with 0xEE.
        std::memset(Records(), 0xEE, slots * sizeof(VNEventRecord));
    }
    explicit HostLog(DWORD capacity) : HostLog(capacity, capacity) {}

    VNEventLoggerHeader& Header() { return *static_cast<VNEventLoggerHeader*>(memory_->Data()); }
    BYTE* Records() { return static_cast<BYTE*>(memory_->Data()) + kEventLoggerRecordsOffset; }
    // Raises running last, once the count and the overflow word are zero, so recording is not
    // announced over the old count. The records themselves stay in memory; only the count hides
    // them.
    void Start() {
        StoreLoggerWord(Header().count, 0);
        StoreLoggerWord(Header().bufferFull, 0);
        StoreLoggerWord(Header().running, 1);
    }
    void Stop() { StoreLoggerWord(Header().running, 0); }
    // Copies out as many records as ReadableEventRecords() allows for this header and block size,
    // so the result stays fixed when the log is restarted afterwards.
    std::vector<VNEventRecord> Read() {
        std::vector<VNEventRecord> records(ReadableEventRecords(Header(), size_));
        if (!records.empty()) {
            std::memcpy(records.data(), Records(), records.size() * sizeof(VNEventRecord));
        }
        return records;
    }
    // Looks at a slot whatever the count says, which Read() cannot do; tests use it to see that a
    // slot was left alone.
    const BYTE* Raw(std::size_t index) { return Records() + index * sizeof(VNEventRecord); }

private:
    std::unique_ptr<platform::SharedMemory> memory_;
    std::size_t size_ = 0;
};

class EventLoggerTest : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        previous_ = platform::rtx::SetConsoleSink(
            [this](std::string_view text) { console_ += std::string(text); });
    }
    // The log behind the free functions belongs to the process, not to the fixture, so it is shut
    // down here. The sink captures this fixture and has to be replaced before the fixture is
    // destroyed.
    void TearDown() override {
        ShutdownUserEventLog();
        platform::rtx::SetConsoleSink(previous_);
        IpcTest::TearDown();
    }

    std::string console_;
    platform::rtx::ConsoleSink previous_;
};

// The cast lets a test state a signed value: -3 is compared as 0xFFFFFFFD. Time and descriptor are
// not looked at and need their own checks.
MATCHER_P4(Event, id, kind, start, value, "") {
    return arg.id == id && arg.kind == kind && arg.start == start &&
           arg.value == static_cast<DWORD>(value);
}

TEST_F(EventLoggerTest, NothingIsWrittenBeforeTheLogIsSwitchedOn) {
    HostLog host(8);
    host.Start();
    EXPECT_EQ(UserEventLog(50, 1, 0, 0x000A0000), 0);
    EXPECT_EQ(UserEventLogValue(7, 99), 0);
    EXPECT_FALSE(IsUserEventLogEnabled());
    EXPECT_THAT(host.Read(), testing::IsEmpty());
}

TEST_F(EventLoggerTest, RecordsGoInWhileTheHostRecords) {
    HostLog host(8);
    // Both words start at 1, so the zeros checked after the switch-on show that it cleared them.
    StoreLoggerWord(host.Header().running, 1);
    StoreLoggerWord(host.Header().bufferFull, 1);
    EnableUserEventLog(true);
    EXPECT_EQ(console_, "UserEventLog enabled\n");
    // Opening clears the host's recording and overflow words.
    EXPECT_EQ(host.Header().running, 0u);
    EXPECT_EQ(host.Header().bufferFull, 0u);
    // Not recording: nothing goes in, though the log is on.
    EXPECT_EQ(UserEventLog(50, 1, 0, 0), 1);
    EXPECT_THAT(host.Read(), testing::IsEmpty());

    // The start has to follow the switch-on, which would otherwise clear the running word again
    // and leave the log empty.
    host.Start();
    const double before = platform::CounterToMicroseconds(platform::PerformanceCounter());
    EXPECT_EQ(UserEventLog(50, 1, 0x1234, 0x000F0002), 1);
    EXPECT_EQ(UserEventLogValue(5000, -3), 1);  // any id for a value
    // Only the low byte of the second argument reaches start, so 0x100 is recorded as 0.
    EXPECT_EQ(UserEventLog(50, 0x100, 0, 0), 1);
    const double after = platform::CounterToMicroseconds(platform::PerformanceCounter());
    host.Stop();
    // The answer 1 says that the log is on, not that a record was stored: this call comes after
    // the stop, and the list below still holds three records.
    EXPECT_EQ(UserEventLog(50, 1, 0, 0), 1);

    const auto records = host.Read();
    ASSERT_THAT(records, testing::ElementsAre(Event(50, kEventRecordEvent, 1, 0x000F0002),
                                              Event(5000, kEventRecordValue, 0xEE, -3),
                                              Event(50, kEventRecordEvent, 0, 0)));
    EXPECT_EQ(records[0].descriptor, 0x4);     // the object's low four bits
    EXPECT_EQ(records[1].descriptor, 0xEEEE);  // a value writes no descriptor
    double previous = 0;
    for (const VNEventRecord& record : records) {
        const double time = record.time;
        EXPECT_GE(time, before - 1);
        EXPECT_LE(time, after + 1);
        EXPECT_GE(time, previous);
        previous = time;
    }

    // Off: the entry points answer 0 and write nothing.
    EnableUserEventLog(false);
    // Starting again zeroes the count, which hides the three earlier records; an empty read then
    // proves that the next call added nothing.
    host.Start();
    EXPECT_EQ(UserEventLog(50, 1, 0, 0), 0);
    EXPECT_THAT(host.Read(), testing::IsEmpty());
}

TEST_F(EventLoggerTest, IdsOutsideTheRangeAreRefusedWithAMessage) {
    HostLog host(8);
    CVNRTXEventLogger logger;
    host.Start();
    // LogEvent() takes ids 1 to 1024. Each of the three refusals prints one line and stores
    // nothing, and the pattern below must match the whole console text, so a fourth message would
    // fail it.
    EXPECT_EQ(logger.LogEvent(0, 1, 0, 0), E_INVALIDARG);
    EXPECT_EQ(logger.LogEvent(1025, 1, 0, 0), E_INVALIDARG);
    EXPECT_EQ(logger.LogEvent(-1, 1, 0, 0), E_INVALIDARG);
    EXPECT_THAT(host.Read(), testing::IsEmpty());
    EXPECT_THAT(console_, testing::MatchesRegex("(Assert in VNEventLogger line [0-9]+\n){3}"));
    EXPECT_EQ(logger.LogEvent(1, 1, 0, 0), S_OK);
    EXPECT_EQ(logger.LogEvent(1024, 1, 0, 0), S_OK);
    // Values and marks skip the id check, so 0 is accepted here. The mark keeps only the low byte
    // of 0x0301 as its start, and like a value it leaves the descriptor unwritten.
    EXPECT_EQ(logger.LogEventValue(0, 1), S_OK);
    EXPECT_EQ(logger.LogEventMark(0, 0x0301, 77), S_OK);
    const auto records = host.Read();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_THAT(records[3], Event(0, kEventRecordMark, 0x01, 77));
    EXPECT_EQ(records[3].descriptor, 0xEEEE);
}

TEST_F(EventLoggerTest, AFullRingSetsTheOverflowWordAndKeepsItsCount) {
    struct Case {
        const char* name;
        DWORD capacity;  // stated in the header
        DWORD slots;     // the block's room
        DWORD count;     // set by the host after its start
        DWORD written;
    };
    const Case cases[] = {
        {"capacity 2", 2, 2, 0, 2},
        {"a count past the capacity is full, never an index", 2, 2, 0xFFFFFFF0, 0},
        {"a capacity past the block is bounded by it", 1000, 3, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostLog host(c.capacity, c.slots);
        CVNRTXEventLogger logger;
        ASSERT_TRUE(logger.IsOpen());
        // The smaller of the two limits holds: a header of 1000 over a block of 3 slots gives a
        // capacity of 3.
        EXPECT_EQ(logger.Capacity(), std::min(c.capacity, c.slots));
        host.Start();
        // Set after Start(), which zeroes the count. With 0xFFFFFFF0 the ring is full from the
        // outset, so the loop below runs zero times and the first record is already refused.
        StoreLoggerWord(host.Header().count, c.count);
        for (DWORD i = 0; i < c.written; ++i) EXPECT_EQ(logger.LogEvent(9, 1, 0, i), S_OK);
        EXPECT_EQ(host.Header().bufferFull, 0u);
        // Filling the last slot does not raise the overflow word; the first record that finds no
        // room does. Refused records leave the count as it was, so capacity 2 ends at 2.
        EXPECT_EQ(logger.LogEvent(9, 1, 0, 99), E_FAIL);
        EXPECT_EQ(logger.LogEventValue(9, 99), E_FAIL);
        EXPECT_EQ(host.Header().bufferFull, 1u);
        EXPECT_EQ(host.Header().count, c.count + c.written);
        // The slots past the capacity were never touched.
        for (std::size_t i = c.written; i < c.slots; ++i) EXPECT_EQ(host.Raw(i)[0], 0xEE);
    }
}

TEST_F(EventLoggerTest, RestartsWhileRecordsGoInLeaveNoStaleSlot) {
    constexpr DWORD kCapacity = 4096;
    HostLog host(kCapacity);
    CVNRTXEventLogger logger;
    ASSERT_TRUE(logger.IsOpen());
    // Each record carries its number, published before it is logged: a record of the new log
    // began at or after the last number published before the start.
    std::atomic<bool> done{false};
    std::atomic<DWORD> begun{0};
    std::thread writer([&] {
        for (DWORD n = 1; !done.load(std::memory_order_relaxed); ++n) {
            begun.store(n, std::memory_order_seq_cst);
            logger.LogEvent(50, 1, 0, static_cast<LONG>(n));
        }
    });
    // The first stale slot found, as "round/slot/count"; empty when none.
    const auto stale = [&]() -> std::string {
        host.Start();
        for (int round = 0; round < 2000; ++round) {
            for (int i = 0; i < 20; ++i) std::this_thread::yield();
            host.Stop();
            // Taken between the stop and the new start. If 500 was the last number published, a
            // slot holding 499 is left over from the old log, while 500 itself may still be logged
            // after the start.
            const DWORD before = begun.load(std::memory_order_seq_cst);
            host.Start();
            for (int i = 0; i < 3; ++i) std::this_thread::yield();
            host.Stop();
            const auto records = host.Read();
            for (std::size_t i = 0; i < records.size(); ++i)
                if (records[i].value < before)
                    return std::to_string(round) + "/" + std::to_string(i) + "/" +
                           std::to_string(records.size());
            host.Start();
        }
        return {};
    }();
    // The search returns its finding instead of asserting inside the loop, so the writer is
    // stopped and joined on either outcome; destroying a joinable std::thread would end the
    // process.
    done = true;
    writer.join();
    EXPECT_EQ(stale, "");
}

TEST_F(EventLoggerTest, TimesCarryTheHostsOffset) {
    HostLog host(4);
    const LONGLONG offset = 10'000'000;  // one second of the counter
    host.Header().timeOffsetLow = static_cast<DWORD>(offset);
    host.Header().timeOffsetHigh = static_cast<DWORD>(offset >> 32);
    CVNRTXEventLogger logger;
    host.Start();
    const double before = platform::CounterToMicroseconds(platform::PerformanceCounter());
    ASSERT_EQ(logger.LogEvent(3, 1, 0, 0), S_OK);
    const double after = platform::CounterToMicroseconds(platform::PerformanceCounter());
    const auto records = host.Read();
    ASSERT_EQ(records.size(), 1u);
    const double time = records[0].time;
    // Ten million ticks are one second, so the recorded time lies 1e6 microseconds past the
    // counter readings taken around the call, give or take one microsecond.
    EXPECT_GE(time, before + 1e6 - 1);
    EXPECT_LE(time, after + 1e6 + 1);
}

// The offset is the host's word: one near the top of the range still gives a time, not an
// overflow of the engine's sum.
TEST_F(EventLoggerTest, AnOffsetNearTheLimitStillGivesATime) {
    HostLog host(4);
    // This is 2^32 ticks below the top of the signed range, about 429 seconds at ten million a
    // second. A larger counter value added to it would wrap to a negative time, which the last
    // check would catch.
    const LONGLONG offset = 0x7FFFFFFF00000000LL;
    host.Header().timeOffsetLow = static_cast<DWORD>(offset);
    host.Header().timeOffsetHigh = static_cast<DWORD>(offset >> 32);
    CVNRTXEventLogger logger;
    host.Start();
    ASSERT_EQ(logger.LogEvent(3, 1, 0, 0), S_OK);
    const auto records = host.Read();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_GT(records[0].time, 0.0);
}

TEST_F(EventLoggerTest, WithoutTheBlockRecordsFailUntilTheLogIsSwitchedOnAgain) {
    EnableUserEventLog(true);
    EXPECT_EQ(console_, "UserEventLog enabled\nRtOpenSharedMemory SM_VNEventLogger failed\n");
    EXPECT_EQ(UserEventLog(50, 1, 0, 0), 1);  // the log is on; the record has nowhere to go
    CVNRTXEventLogger closed;
    EXPECT_FALSE(closed.IsOpen());
    EXPECT_EQ(closed.LogEvent(50, 1, 0, 0), E_FAIL);
    EXPECT_EQ(closed.LogEventValue(50, 1), E_FAIL);
    EXPECT_EQ(closed.LogEventMark(50, 1, 0), E_FAIL);

    // The host made its block late: the next switch-on finds it.
    HostLog host(4);
    // The log is already on; switching it on again without switching it off first is enough to
    // make it look for the block once more.
    EnableUserEventLog(true);
    host.Start();
    EXPECT_EQ(UserEventLog(50, 1, 0, 0), 1);
    EXPECT_EQ(host.Read().size(), 1u);
}

}  // namespace
}  // namespace vorak
