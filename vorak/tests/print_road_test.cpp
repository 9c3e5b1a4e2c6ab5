// Vorak's lines: into the debug print ring that the engine library's debug log reads, and to
// the console; a period's lines handed over without waiting and without a lock.

#include "vorak/print_road.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/shared_memory.h"
#include "platform/rtx/console.h"
#include "platform/rtx/objects.h"
#include "platform/rtx/timer.h"
#include "platform/sync/critical_section.h"
#include "platform/sync/lock_counter.h"
#include "platform/sync/lock_free_allocations.h"
#include "platform/sync/pi_mutex.h"
#include "platform/sync/wait.h"
#include "vncommon/vnal/vnal_dbgprintf.h"
#include "vncommon/vnal/vnal_print.h"
#include "vncommon/vnal/vnal_rtss.h"
#include "vncommon/vnal/vnal_synchronization.h"
#include "vorak/nic_driver_export.h"
#include "vorak/playback_environment.h"
#include "vorak/rtx_playback.h"
#include "vorak/tests/engine_fixture.h"

namespace vorak {
namespace {

using testing::HasSubstr;

constexpr WCHAR kRing[] = u"PRINT_ROAD_TEST";

// What the debug log would show: the ring's lines, oldest first.
std::string ReadRing() {
    CVNAL_HostDbgPrintf reader;
    if (!reader.Open(kRing)) return "<no ring>";
    DWORD size = 0;
    if (!reader.Read(nullptr, &size, nullptr)) return "<unreadable>";
    std::string text(size, '\0');
    DWORD count = 0;
    if (!reader.Read(text.data(), &size, &count)) return "<unreadable>";
    text.resize(count);
    return text;
}

// ---- the lock counter -----------------------------------------------------------------------

// Every kind of lock a period's code could reach is counted on a marked thread, and none on
// another.
TEST(LockCounterTest, CountsEveryLockKindOnMarkedThreadsOnly) {
    platform::CriticalSection section;
    platform::detail::PiMutex pi;
    CVNAL_CriticalSection vnal;
    std::mutex plain;
    std::recursive_mutex recursive;
#if !defined(__SANITIZE_THREAD__)
    std::timed_mutex timed;
#endif
    std::shared_mutex shared;
    pthread_spinlock_t spin;
    pthread_spin_init(&spin, PTHREAD_PROCESS_PRIVATE);
    const std::vector<std::pair<const char*, std::function<void()>>> kinds = {
        {"CriticalSection", [&] { std::lock_guard g(section); }},
        {"PiMutex", [&] { std::lock_guard g(pi); }},
        {"PiMutex try", [&] { if (pi.try_lock()) pi.unlock(); }},
        {"CVNAL_CriticalSection", [&] { CVNAL_ScopedLock g(vnal); }},
        {"std::mutex", [&] { std::lock_guard g(plain); }},
        {"std::mutex try", [&] { if (plain.try_lock()) plain.unlock(); }},
        {"std::recursive_mutex", [&] { std::lock_guard g(recursive); }},
#if !defined(__SANITIZE_THREAD__)
        // ThreadSanitizer does not see the clock lock a timed mutex takes, and so reads its
        // unlock as a fault; the other trees count it.
        {"std::timed_mutex", [&] { if (timed.try_lock_for(std::chrono::milliseconds(1))) timed.unlock(); }},
#endif
        {"std::shared_mutex shared", [&] { std::shared_lock g(shared); }},
        {"std::shared_mutex exclusive", [&] { std::unique_lock g(shared); }},
        {"pthread spin lock", [&] { pthread_spin_lock(&spin); pthread_spin_unlock(&spin); }},
    };
    for (const auto& [name, take] : kinds) {
        std::uint64_t marked = 0;
        std::uint64_t unmarked = 0;
        std::thread([&, take = take] {
            {
                platform::testing::CountLocks count;
                take();
                unmarked = count.Count();
            }
            platform::MarkLockFreeThread();
            platform::testing::CountLocks count;
            take();
            marked = count.Count();
            platform::MarkLockFreeThread(false);
        }).join();
        EXPECT_GE(marked, 1u) << name;
        EXPECT_EQ(unmarked, 0u) << name;
    }
    pthread_spin_destroy(&spin);
}

// ---- the allocation counter -----------------------------------------------------------------

// Where an allocation lands, so that none of them is left out as unused.
void* volatile g_allocated = nullptr;

template <class T>
void Keep(T* p) {
    g_allocated = p;
}

// Every way a period's code could allocate is counted on a marked thread, and none on another.
TEST(AllocationCounterTest, CountsEveryAllocationKindOnMarkedThreadsOnly) {
    struct alignas(64) Wide {
        char bytes[64];
    };
    const std::vector<std::pair<const char*, std::function<void()>>> kinds = {
        {"new", [] { auto* p = new int(1); Keep(p); delete p; }},
        {"new[]", [] { auto* p = new int[8]; Keep(p); delete[] p; }},
        {"nothrow new", [] { auto* p = new (std::nothrow) int(1); Keep(p); delete p; }},
        {"aligned new", [] { auto* p = new Wide; Keep(p); delete p; }},
        {"vector growth", [] { std::vector<int> v; v.push_back(1); Keep(v.data()); }},
        {"long string", [] { std::string s(100, 'x'); Keep(s.data()); }},
        {"make_shared", [] { auto p = std::make_shared<int>(1); Keep(p.get()); }},
    };
    for (const auto& [name, allocate] : kinds) {
        std::uint64_t marked = 0;
        std::uint64_t unmarked = 0;
        std::thread([&, allocate = allocate] {
            {
                platform::testing::CountLockFreeAllocations count;
                allocate();
                unmarked = count.Count();
            }
            platform::MarkLockFreeThread();
            platform::testing::CountLockFreeAllocations count;
            allocate();
            marked = count.Count();
            platform::MarkLockFreeThread(false);
        }).join();
        EXPECT_GE(marked, 1u) << name;
        EXPECT_EQ(unmarked, 0u) << name;
    }
}

// ---- the road -------------------------------------------------------------------------------

class PrintRoadTest : public test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The console holds up whoever writes to it until the test lets it go.
        platform::rtx::SetConsoleSink([this](std::string_view text) {
            std::unique_lock lock(gateLock_);
            ++atGate_;
            gateOpen_.wait(lock, [this] { return open_; });
            console_ += std::string(text);
        });
        previousRoutine_ = VNAL_SetPrintRoutine(&VorakPrint);
        // Made as the host that starts Vorak makes it.
        hostRing_ = platform::SharedMemory::Create(
            kRing, VNAL_DbgPrintfDataLength(4096) + VNAL_DPRINTF_OVERHEAD);
        ASSERT_NE(hostRing_, nullptr);
        ASSERT_TRUE(PrintRoad().Open(kRing));
    }
    void TearDown() override {
        OpenGate();
        PrintRoad().Close();
        hostRing_.reset();
        VNAL_SetPrintRoutine(previousRoutine_);
        EngineTest::TearDown();
    }
    void CloseGate() {
        std::lock_guard lock(gateLock_);
        open_ = false;
    }
    void OpenGate() {
        {
            std::lock_guard lock(gateLock_);
            open_ = true;
        }
        gateOpen_.notify_all();
    }
    std::string Printed() {
        std::lock_guard lock(gateLock_);
        return console_;
    }

    std::mutex gateLock_;
    std::condition_variable gateOpen_;
    bool open_ = true;
    int atGate_ = 0;  // writes that came to the console
    VNAL_PrintRoutine previousRoutine_ = nullptr;
    std::unique_ptr<platform::SharedMemory> hostRing_;
};

// A starved sink's line and the engine's own, printed inside the period while the console is
// held up: the periods go on, take no lock, and the lines reach the ring and the console once
// the console moves again.
TEST_F(PrintRoadTest, ThePeriodsLinesNeverWaitAndReachTheRing) {
    StartEngine(0b1);
    test::HostKernel kernel(host_, dsp::kStageMixer, 2, 2);
    ASSERT_EQ(engine_->AddKernel(kernel.address, 1), S_OK);
    Run(1);
    std::atomic<int> printed{0};
    std::atomic<std::uint64_t> locks{0};
    // The paced fake's hold between periods takes locks of its own: what counts is the prints.
    test::Recorder().hook = [&](test::Stage, std::uint32_t) {
        platform::testing::CountLocks count;
        const int n = printed.fetch_add(1);
        VNAL_DebugPrintf("sink %s: is muted at globalSAC = %I64u\n", "left", ULONGLONG{64} * n);
        VorakPrint("period %d printed\n", n);
        locks += count.Count();
    };
    CloseGate();
    // A line of a command thread (this one) goes out at once, so it waits for the console.
    std::thread command([] { VorakPrint("a command's line\n"); });
    const std::uint64_t queued = PrintRoad().Queued();
    devices_->Allow(10);
    ASSERT_TRUE(devices_->WaitHeld(std::chrono::seconds(5))) << "a period waited for its print";
    test::Recorder().hook = nullptr;
    EXPECT_EQ(locks.load(), 0u);
    EXPECT_EQ(printed.load(), 10);
    EXPECT_EQ(PrintRoad().Queued() - queued, 20u);
    EXPECT_EQ(PrintRoad().Dropped(), 0u);

    OpenGate();
    command.join();
    PrintRoad().Flush();
    const std::string ring = ReadRing();
    EXPECT_THAT(ring, HasSubstr("sink left: is muted at globalSAC = 0\n"));
    EXPECT_THAT(ring, HasSubstr("sink left: is muted at globalSAC = 576\n"));
    EXPECT_THAT(ring, HasSubstr("period 9 printed\n"));
    EXPECT_THAT(ring, HasSubstr("a command's line\n"));
    EXPECT_THAT(Printed(), HasSubstr("period 9 printed\n"));
    // Each period's two lines in the order they were printed.
    EXPECT_LT(ring.find("globalSAC = 128\n"), ring.find("period 2 printed\n"));
    EXPECT_LT(ring.find("period 2 printed\n"), ring.find("globalSAC = 192\n"));
}

// Whole periods with the playback engine attached: the master, the working threads, the
// playback thread and the period's prints take no lock of any kind, while a host follows the
// playback periods on their named event and the lines reach the ring.
TEST_F(PrintRoadTest, WholePeriodsWithPlaybackTakeNoLockAndTheirLinesReachTheRing) {
    StartEngine(0b111);
    test::HostKernel kernel(host_, dsp::kStageMixer, 2, 2);
    ASSERT_EQ(engine_->AddKernel(kernel.address, 1), S_OK);
    CVorakPlaybackEnvironment environment(engine_->Printer());
    auto playback = std::make_unique<CRTXPlayback>(
        EngineOffsetTable(engine_->Instance()->offsets), 0, 0, channel::kPlaybackChannels,
        channel::kRecordChannels, environment.Environment());
    ASSERT_TRUE(playback->IsValid());
    CRTXPlaybackHooks hooks(*playback);
    ASSERT_EQ(engine_->AttachPlayback(&hooks), S_OK);
    // The host's end of the period event, waited on as the engine library waits on it.
    auto periodEvent = platform::rtx::RtCreateEventW(FALSE, FALSE, CRTXPlayback::kPeriodEventName);
    ASSERT_NE(periodEvent, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> hostPeriods{0};
    std::thread host([&] {
        while (!stop.load()) {
            const auto woken = platform::WaitOne(*periodEvent, std::chrono::milliseconds(20));
            if (woken.status == platform::WaitStatus::Signaled) ++hostPeriods;
        }
    });
    Run(1);
    std::atomic<int> printed{0};
    test::Recorder().hook = [&](test::Stage, std::uint32_t) {
        // As many as the ring holds whole.
        const int n = printed.fetch_add(1);
        if (n < 40) VorakPrint("stage line %d\n", n);
    };
    CloseGate();
    const std::uint32_t periodsBefore = playback->PeriodsDone();
    // A playback half is 32 frames of 32 samples: eight halves.
    constexpr std::uint64_t kPeriods = 8 * 32;
    platform::testing::CountLocks count;
    devices_->Allow(kPeriods);
    const bool held = devices_->WaitHeld(std::chrono::seconds(30));
    const std::uint64_t locks = count.Count();
    test::Recorder().hook = nullptr;
    ASSERT_TRUE(held) << "a period waited";
    EXPECT_EQ(locks, 0u) << "a lock was taken on the master, a working or the playback thread";
    EXPECT_GE(playback->PeriodsDone() - periodsBefore, 7u);
    EXPECT_GE(printed.load(), 40);
    EXPECT_EQ(PrintRoad().Dropped(), 0u);

    OpenGate();
    PrintRoad().Flush();
    const std::string ring = ReadRing();
    EXPECT_THAT(ring, HasSubstr("stage line 0\n"));
    EXPECT_THAT(ring, HasSubstr("stage line 39\n"));
    // The host saw the periods go by.
    for (int i = 0; i < 500 && hostPeriods.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    host.join();
    EXPECT_GT(hostPeriods.load(), 0);
    ASSERT_EQ(engine_->AttachPlayback(nullptr), S_OK);
}

// A line of an ordinary thread comes after the lines queued before it, and the console gets a
// line whole where the ring keeps its first 255 characters.
TEST_F(PrintRoadTest, OrdinaryLinesFollowTheQueuedOnesAndLongLinesAreCutInTheRingOnly) {
    std::thread period([] {
        platform::MarkLockFreeThread();
        VorakPrint("queued first\n");
        platform::MarkLockFreeThread(false);
    });
    period.join();
    VorakPrint("printed after\n");
    const std::string longLine = std::string(300, 'x') + "\n";
    VorakPrint("%s", longLine.c_str());
    const std::string ring = ReadRing();
    ASSERT_NE(ring.find("queued first\n"), std::string::npos) << ring;
    EXPECT_LT(ring.find("queued first\n"), ring.find("printed after\n"));
    EXPECT_THAT(ring, HasSubstr(std::string(255, 'x')));
    EXPECT_THAT(ring, testing::Not(HasSubstr(std::string(256, 'x'))));
    EXPECT_THAT(Printed(), HasSubstr(longLine));
}

// The media clock's TIC and the timecode's tick run on the real-time timers and take locks of
// their own: a line one prints while an ordinary thread writes the log out, held up at the
// console, is queued rather than waited for behind that thread, and a flood of the period's
// lines that fills their queue meanwhile does not crowd it out.
TEST_F(PrintRoadTest, ATimersLinesNeverWaitForTheWriter) {
    CloseGate();
    std::thread command([] { VorakPrint("a command's line\n"); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        {
            std::lock_guard lock(gateLock_);
            if (atGate_ != 0) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the command's line never came";
        std::this_thread::yield();
    }
    std::thread period([] {
        platform::MarkLockFreeThread();
        for (std::size_t i = 0; i <= CPrintRoad::kQueuedLines; ++i) VorakPrint("a sink's line\n");
        platform::MarkLockFreeThread(false);
    });
    period.join();
    const std::uint64_t dropped = PrintRoad().Dropped();
    EXPECT_GT(dropped, 0u);
    std::promise<void> printed;
    auto timer = platform::rtx::RtCreateTimer(
        0,
        [](void* context) {
            VorakPrint("a TIC's line\n");
            static_cast<std::promise<void>*>(context)->set_value();
        },
        &printed, 127, platform::rtx::CLOCK_FASTEST);
    ASSERT_NE(timer, nullptr);
    const LARGE_INTEGER soon{.QuadPart = 10};
    ASSERT_TRUE(platform::rtx::RtSetTimerRelative(timer.get(), &soon, nullptr));
    const bool ran = printed.get_future().wait_for(std::chrono::seconds(5)) ==
                     std::future_status::ready;
    OpenGate();
    command.join();
    EXPECT_TRUE(ran) << "the timer's line waited for the writer";
    timer.reset();
    PrintRoad().Flush();
    EXPECT_THAT(Printed(), HasSubstr("a TIC's line\n"));
    EXPECT_EQ(PrintRoad().Dropped(), dropped);
}

// Closed, the road prints on the console alone, and a period's lines wait for the next
// ordinary line.
TEST_F(PrintRoadTest, ClosedTheConsoleAloneHasTheLines) {
    PrintRoad().Close();
    EXPECT_FALSE(PrintRoad().IsOpen());
    // The road holds nothing once closed: with the host's hold gone, so is the ring.
    hostRing_.reset();
    std::thread([] {
        platform::MarkLockFreeThread();
        VorakPrint("from a period\n");
        platform::MarkLockFreeThread(false);
    }).join();
    VorakPrint("after\n");
    const std::string console = Printed();
    EXPECT_LT(console.find("from a period\n"), console.find("after\n"));
    EXPECT_EQ(ReadRing(), "<no ring>");
}

// Vorak never makes the ring itself: one it made would outlive it when it is killed.
TEST_F(PrintRoadTest, WithoutTheHostsRingTheRoadMakesNoneAndPrintsOnTheConsole) {
    PrintRoad().Close();
    hostRing_.reset();
    EXPECT_FALSE(PrintRoad().Open(kRing));
    EXPECT_FALSE(PrintRoad().IsOpen());
    VorakPrint("console only\n");
    EXPECT_THAT(Printed(), HasSubstr("console only\n"));
    EXPECT_EQ(ReadRing(), "<no ring>");
}

}  // namespace
}  // namespace vorak
