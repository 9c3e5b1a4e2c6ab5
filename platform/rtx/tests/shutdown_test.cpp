/*
 * Checks the shutdown handlers from two sides: in a child process stopped by a real signal, and in
 * this process by running them directly on a second thread. The child's handlers append lines to a
 * file, which is read once the child has ended.
 */
#include "platform/rtx/shutdown.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/process.h"
#include "platform/ipc/tests/ipc_test_support.h"

namespace platform::rtx {
namespace {

using namespace ipc_test;
using ShutdownTest = IpcTest;

// A file that does not exist reads as an empty string, which is what the release case expects when
// no handler has run.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(ShutdownTest, AStopSignalRunsTheHandlersOnAThreadAndThenEndsTheProcess) {
    struct Case {
        const char* mode;
        int signal;
        std::string expected;
    };
    const Case cases[] = {
        {"attach", SIGTERM, "high 3 service\nlow 3 service\n"},
        {"attach", SIGINT, "high 3 service\nlow 3 service\n"},
        {"release", SIGTERM, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.signal));
        const std::string file = testing::TempDir() + "shutdown." + std::to_string(getpid());
        // The cases share one file name and the child appends, so lines left from before would
        // spoil the comparison.
        unlink(file.c_str());
        auto ready = NamedEvent::Create(u"ready", ResetMode::Auto, false);
        ASSERT_NE(ready, nullptr);
        auto child = Process::Start(RTX_TEST_HELPER, {"shutdown", file, "ready", c.mode});
        ASSERT_NE(child, nullptr);
        // The child sets the event after attaching its handlers. A signal sent earlier could end
        // it before they are in place.
        ASSERT_EQ(WaitOne(*ready, 20s), Signaled());
        kill(static_cast<pid_t>(child->Id()), c.signal);
        ASSERT_EQ(child->Wait(30s), WaitStatus::Signaled);
        // Running the handlers must not turn the stop into a normal exit: the parent still sees
        // the signal.
        EXPECT_EQ(child->TermSignal(), c.signal);
        EXPECT_EQ(ReadFile(file), c.expected);
        unlink(file.c_str());
    }
}

TEST(ShutdownHandlerTest, RunsByPriorityAndReleaseWaitsForARunningHandler) {
    std::vector<int> order;
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    auto low = ShutdownHandler::Attach([&](LONG) { order.push_back(1); }, 1);
    auto slow = ShutdownHandler::Attach(
        [&](LONG reason) {
            // Records the reason it was given, so the final comparison checks both the order and
            // the argument.
            order.push_back(reason);
            inside = true;
            std::this_thread::sleep_for(50ms);
            finished = true;
        },
        120);
    auto middle = ShutdownHandler::Attach([&](LONG) { order.push_back(50); }, 50);
    ASSERT_TRUE(low && slow && middle);

    std::thread stop([] { detail::RunShutdownHandlersForTesting(RT_SHUTDOWN_NT_STOP); });
    while (!inside) std::this_thread::sleep_for(1ms);
    // The slow handler is still running at this point, so the one at 50 is waiting for its turn.
    middle.reset();  // released before its turn: never runs
    slow.reset();    // running: returns only once it has
    EXPECT_TRUE(finished);
    stop.join();
    // Priority 120 ran first and 1 last. The vector is read only after the join, when no handler
    // can still write to it.
    EXPECT_EQ(order, (std::vector<int>{RT_SHUTDOWN_NT_STOP, 1}));
}

TEST(ShutdownHandlerTest, RefusesBadArguments) {
    SetLastError(0);
    EXPECT_EQ(ShutdownHandler::Attach([](LONG) {}, 128), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RtAttachShutdownHandler(0, nullptr, nullptr, 1), nullptr);
    std::unique_ptr<ShutdownHandler> none;
    EXPECT_FALSE(RtReleaseShutdownHandler(none));
}

}  // namespace
}  // namespace platform::rtx
