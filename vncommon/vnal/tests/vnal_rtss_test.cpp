/*
 * Tests the real-time variants: the spin lock, print routing, the clock, and a mutex shared
 * between processes through per-process entries. The cross-process tests start a helper program
 * and steer it with named events: the test waits until the helper reports its state, checks, then
 * sets an event to let it finish. Exit codes and a console file carry the helper's results back.
 * Expected console texts are compared exactly, so a change of wording in the locks shows up here.
 */
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/format.h"
#include "platform/core/wstring.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/process.h"
#include "platform/rtx/trace.h"
#include "platform/sync/sleep.h"
#include "platform/sync/thread_ref.h"
#include "vncommon/vnal/tests/vnal_test_support.h"
#include "vncommon/vnal/vnal_print.h"
#include "vncommon/vnal/vnal_rtss.h"

namespace {

using namespace std::chrono_literals;
using vnal_test::PrintCapture;

// Searches a snapshot for a record matching all three values. It tells neither how often nor in
// which order records were made, which is why the test clears the trace first.
bool Traced(ULONG id, ULONG_PTR value, DWORD thread) {
    for (const auto& record : platform::rtx::ProcessTrace().Snapshot()) {
        if (record.id == id && record.value == value && record.thread == thread) return true;
    }
    return false;
}

TEST(VnalRtssSpinLock, IsRecursiveForItsOwnerAndRefusesUnbalancedUnlocks) {
    PrintCapture capture;
    platform::rtx::ProcessTrace().Clear();
    CVNAL_RTSSSpinLock lock;
    const DWORD self = platform::CurrentThreadId();
    EXPECT_FALSE(lock.Unlock());  // never taken

    ASSERT_TRUE(lock.Lock());
    // Only the nested lock below writes to the console; the first one is silent.
    EXPECT_EQ(capture.Console(), "");
    ASSERT_TRUE(lock.Lock());
    EXPECT_EQ(capture.Console(), platform::Format("r1.0x%x", self));
    EXPECT_EQ(lock.HolderCount(), 2u);
    EXPECT_EQ(lock.Owner(), self);
    EXPECT_TRUE(Traced(1, 257, self));

    // Joined at once, so this thread's attempts are over before the owner unlocks. None of them
    // may change the count of two.
    std::thread([&] {
        EXPECT_FALSE(lock.Unlock());  // not the holder
        EXPECT_FALSE(lock.LockTimeout(20));
        EXPECT_TRUE(Traced(2, 8, platform::CurrentThreadId()));
    }).join();
    EXPECT_TRUE(lock.Unlock());
    // One of two unlocks has been done, so another thread must still time out.
    std::thread([&] { EXPECT_FALSE(lock.LockTimeout(20)); }).join();  // still held once
    EXPECT_TRUE(lock.Unlock());
    EXPECT_TRUE(Traced(1, 2, self));
    EXPECT_FALSE(lock.Unlock());  // one unlock too many
    EXPECT_EQ(lock.HolderCount(), 0u);
    // Shows that the surplus unlock did no damage: the count stayed at 0 and a different thread
    // can take the lock.
    std::thread([&] {
        EXPECT_TRUE(lock.LockTimeout(20));
        EXPECT_TRUE(lock.Unlock());
    }).join();
}

TEST(VnalRtssSpinLock, WaitersGetInWhenTheHolderLeaves) {
    // The lock's state lives in these words and not in the objects, which is why two objects can
    // act as one lock. The words are declared first so that they outlive both.
    VNAL_SpinLockWords words;
    CVNAL_RTSSSpinLock first(&words);
    CVNAL_RTSSSpinLock second(&words);  // the same lock, as another process sees it
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Odd threads use one object and even threads the other. The counter is a plain int,
            // so exclusion that worked only within one object could lose increments and end below
            // 4 * 200 = 800.
            CVNAL_RTSSSpinLock& lock = t % 2 ? first : second;
            for (int i = 0; i < 200; ++i) {
                // A failed assertion leaves only this thread's function; the final count then
                // falls short as well.
                ASSERT_TRUE(lock.Lock());
                ++counter;
                ASSERT_TRUE(lock.Unlock());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, 800);
}

TEST(VnalRtssPrint, MessagesGoThroughTheInstalledRoutineElseToTheConsole) {
    PrintCapture capture;  // installs a routine
    VNAL_DebugPrintf("through %s\n", "the routine");
    VNAL_DebugPrintfW(u"wide %d\n", 2);
    VNAL_DebugPrintfRT("console %d\n", 1);
    VNAL_DebugPrintfRTW(u"console %s\n", u"wide");
    EXPECT_EQ(capture.Messages(), "through the routine\nwide 2\n");
    EXPECT_EQ(capture.Console(), "console 1\nconsole wide\n");
    capture.Clear();
    // Returns the routine that was installed, which is the capture's own. It is put back at the
    // end of the test, before the capture is destroyed.
    const VNAL_PrintRoutine routine = VNAL_SetPrintRoutine(nullptr);
    EXPECT_NE(routine, nullptr);
    VNAL_DebugPrintf("no routine\n");
    EXPECT_EQ(capture.Console(), "no routine\n");
    EXPECT_EQ(capture.Messages(), "");
    VNAL_SetPrintRoutine(routine);
}

TEST(VnalRtssClock, CountsHundredsOfNanoseconds) {
    const ULONGLONG first = VNAL_GetClockTime();
    platform::Sleep(2ms);
    // 2 ms is 20,000 units of 100 ns. Only a lower bound is checked, because a sleep may last
    // longer.
    EXPECT_GE(VNAL_GetClockTime() - first, 20'000u);
}

class VnalRtssMutexTest : public vnal_test::VnalTest {
protected:
    // Process id and tag together give each helper its own file, also when several test runs share
    // the directory.
    std::string ConsoleFile(const std::string& tag) {
        return ::testing::TempDir() + "vnal_rtss_" + std::to_string(getpid()) + "_" + tag;
    }
    // Deletes the file after reading. A file that does not exist reads as an empty string, so an
    // empty result does not prove that the helper wrote one.
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        std::remove(path.c_str());
        return text.str();
    }
};

TEST_F(VnalRtssMutexTest, ProcessEntryIsUsedOnlyByItsProcessAndOnlyOnce) {
    PrintCapture capture;
    CVNAL_RTSSDLLProcessMutex entry;
    EXPECT_TRUE(entry.IsFree());
    EXPECT_EQ(entry.GetOwner(), 0u);
    EXPECT_FALSE(entry.Lock());
    // True demands a mutex that does not exist yet; false accepts an existing one, as the second
    // entry shows below.
    ASSERT_TRUE(entry.Create(u"VnalProcessMutex", true));
    EXPECT_EQ(entry.GetOwner(), static_cast<DWORD>(getpid()));
    EXPECT_FALSE(entry.Create(u"VnalProcessMutex", false));  // not free
    EXPECT_TRUE(entry.Lock());
    EXPECT_TRUE(entry.Lock());
    EXPECT_TRUE(entry.Unlock());
    EXPECT_TRUE(entry.Unlock());
    // Two locks were matched by two unlocks, so the third has nothing to release and must also
    // print the error.
    EXPECT_FALSE(entry.Unlock());
    EXPECT_THAT(capture.Console(), ::testing::HasSubstr("CVNAL_RTSSDLLProcessMutex::Unlock failed error 0x120\n"));

    CVNAL_RTSSDLLProcessMutex second;
    EXPECT_FALSE(second.Create(u"VnalProcessMutex", true));  // it exists already
    // A failed Create() leaves the entry free, so the same object can be used for the next
    // attempt.
    EXPECT_TRUE(second.IsFree());
    EXPECT_TRUE(second.Create(u"VnalProcessMutex", false));
    EXPECT_TRUE(second.Clear());
    EXPECT_TRUE(entry.Clear());
    EXPECT_TRUE(entry.IsFree());
}

TEST_F(VnalRtssMutexTest, TheSameBaseNameTwiceGetsTheNextNumber) {
    // Held by pointer so that it can be destroyed in mid-test while the second one lives on.
    auto first = std::make_unique<CVNAL_RTSSDLLMutex>(u"Shared");
    CVNAL_RTSSDLLMutex second(u"Shared");
    ASSERT_TRUE(first->IsValid());
    ASSERT_TRUE(second.IsValid());
    EXPECT_EQ(first->Name(), u"RTSSMutex_Shared_0");
    EXPECT_EQ(second.Name(), u"RTSSMutex_Shared_1");
    EXPECT_TRUE(first->IsCurrentProcessAdded());
    first.reset();
    // Number 1 is still taken, but 0 is free, and the search for a number starts from the lowest
    // again.
    CVNAL_RTSSDLLMutex third(u"Shared");
    EXPECT_EQ(third.Name(), u"RTSSMutex_Shared_0");  // free again
    // Open() does not create: an unknown name gives null.
    EXPECT_EQ(CVNAL_RTSSDLLMutex::Open(u"RTSSMutex_Shared_7"), nullptr);
}

TEST_F(VnalRtssMutexTest, AProcessWithoutAnEntryJoinsAtItsFirstLock) {
    PrintCapture capture;
    CVNAL_RTSSDLLMutex mutex(u"Joining");
    const DWORD self = static_cast<DWORD>(getpid());
    // A finite timeout is refused even though the mutex is free, and without a message, since the
    // console text checked below has only two.
    EXPECT_FALSE(mutex.LockTimeout(100));
    ASSERT_TRUE(mutex.RemoveCurrentProcess());
    EXPECT_FALSE(mutex.IsCurrentProcessAdded());
    EXPECT_FALSE(mutex.RemoveCurrentProcess());
    EXPECT_FALSE(mutex.Unlock());
    // One message comes from the second removal and one from the unlock. The first removal
    // succeeded silently.
    EXPECT_EQ(capture.Console(),
              platform::Format("CVNAL_RTSSDLLMutex::RemoveCurrentProcess Process(%u) doesn't found this process!!!\n"
                               "-------------------CVNAL_RTSSDLLMutex::Unlock[RTSSMutex_Joining_0] Process(%u) "
                               "not found; probably missing call to AddCurrentProcess()\n",
                               self, self));
    // Adds the missing entry by itself, so no explicit call to join is needed after a removal.
    EXPECT_TRUE(mutex.Lock());
    EXPECT_TRUE(mutex.IsCurrentProcessAdded());
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_FALSE(mutex.RemoveProcess(12345678));
}

TEST_F(VnalRtssMutexTest, AFifthProcessIsRefused) {
    CVNAL_RTSSDLLMutex mutex(u"Crowded");  // the first process
    ASSERT_TRUE(mutex.IsValid());
    const std::string name = platform::Utf16ToUtf8(mutex.Name());
    // Created before the helpers start and kept open to the end. Manual reset matters: a single
    // Set() must release all the waiting helpers, not just one.
    auto leave = platform::NamedEvent::Create(u"leave", platform::ResetMode::Manual, false);
    ASSERT_NE(leave, nullptr);
    std::vector<std::unique_ptr<platform::Process>> members;
    auto join = [&](const std::string& tag) {
        // Must exist before the helper starts. The helper closes its own handle right after
        // setting the event, so without this one the signal could vanish before the wait.
        auto joined = platform::NamedEvent::Create(platform::Utf8ToUtf16("joined_" + tag),
                                                   platform::ResetMode::Manual, false);
        auto process = platform::Process::Start(VNAL_RT_TEST_HELPER, {"mutex-join", name, tag, ConsoleFile(tag)});
        EXPECT_NE(process, nullptr);
        EXPECT_EQ(platform::WaitOne(*joined, 30s).status, platform::WaitStatus::Signaled) << tag;
        members.push_back(std::move(process));
    };
    // Each join waits for its helper, so the order is fixed: this process and tags 2, 3 and 4 fill
    // the four entries, and tag 5 finds none left.
    for (const char* tag : {"2", "3", "4", "5"}) join(tag);

    // The second member dies without leaving; its entry is freed for a newcomer.
    const DWORD dead = members[0]->Id();
    ASSERT_TRUE(members[0]->Terminate(9));
    // Waits for the process to be gone before its entry is taken away.
    EXPECT_EQ(Finish(*members[0]), 9u);
    EXPECT_TRUE(mutex.RemoveProcess(dead));
    join("6");

    leave->Set();
    // Indexed like the members, in the order of tags 2, 3, 4, 5, 6. The killed member at index 0
    // was checked above, so the loop starts at 1; the 1 belongs to tag 5, whose join and lock were
    // both refused.
    const std::vector<DWORD> expected = {9, 0, 0, 1, 0};
    for (std::size_t i = 1; i < members.size(); ++i) {
        EXPECT_EQ(Finish(*members[i]), expected[i]) << "member " << i;
    }
    // The refusal appears twice because the helper first tries to join and then to lock, and
    // locking without an entry tries to join again.
    EXPECT_EQ(Slurp(ConsoleFile("5")),
              platform::Format("CVNAL_RTSSDLLMutex::AddCurrentProcess Process(%u) doesn't found room in "
                               "m_ProcessesMutex\n"
                               "CVNAL_RTSSDLLMutex::AddCurrentProcess Process(%u) doesn't found room in "
                               "m_ProcessesMutex\n"
                               "[%d]Lock failed: %s\n",
                               members[3]->Id(), members[3]->Id(), static_cast<int>(members[3]->Id()),
                               name.c_str()));
    // Tag 2 was killed before it could write its file, so its empty text comes from a missing
    // file.
    for (const char* tag : {"2", "3", "4", "6"}) EXPECT_EQ(Slurp(ConsoleFile(tag)), "") << tag;
}

TEST_F(VnalRtssMutexTest, ExcludesAcrossProcesses) {
    CVNAL_RTSSDLLMutex mutex(u"Exclusive");
    auto held = platform::NamedEvent::Create(u"held", platform::ResetMode::Manual, false);
    auto release = platform::NamedEvent::Create(u"release", platform::ResetMode::Manual, false);
    auto holder = platform::Process::Start(VNAL_RT_TEST_HELPER, {"mutex-hold", platform::Utf16ToUtf8(mutex.Name())});
    ASSERT_NE(holder, nullptr);
    // The locker may start only after the helper has the mutex, or it could win the race and the
    // test would prove nothing.
    ASSERT_EQ(platform::WaitOne(*held, 30s).status, platform::WaitStatus::Signaled);
    std::atomic<bool> in{false};
    std::thread locker([&] {
        EXPECT_TRUE(mutex.Lock());
        in = true;
        EXPECT_TRUE(mutex.Unlock());
    });
    // Long enough for a lock that fails to exclude to let the thread in; if the thread starts
    // late, the check merely passes.
    platform::Sleep(50ms);
    EXPECT_FALSE(in.load());
    release->Set();
    locker.join();
    EXPECT_TRUE(in.load());
    EXPECT_EQ(Finish(*holder), 0u);
}

}  // namespace
