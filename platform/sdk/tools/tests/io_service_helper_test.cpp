/*
 * Checks that posted handlers and timers run on the helper's own threads, that an exception from
 * one handler does not stop later ones, and that stop may be called twice.
 */
#include "platform/sdk/tools/io_service_helper.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include <future>
#include <mutex>
#include <set>
#include <stdexcept>

namespace {

TEST(IoServiceHelper, RunsPostedWorkAndTimersOnItsThreads) {
    tools::io_service_helper helper(2);
    EXPECT_EQ(helper.thread_count(), 2u);
    std::promise<std::thread::id> ran;
    helper.post([&] { ran.set_value(std::this_thread::get_id()); });
    EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());

    boost::asio::steady_timer timer(helper.service(), std::chrono::milliseconds(0));
    std::promise<bool> fired;
    timer.async_wait([&](const boost::system::error_code& ec) { fired.set_value(!ec); });
    EXPECT_TRUE(fired.get_future().get());
}

TEST(IoServiceHelper, AThrowingHandlerLeavesTheServiceRunning) {
    tools::io_service_helper helper(1);
    helper.post([] { throw std::runtime_error("handler failed"); });
    // With a single thread, this handler can run only if that thread survived the exception posted
    // before it; otherwise get() would not return.
    std::promise<void> after;
    helper.post([&] { after.set_value(); });
    after.get_future().get();
    helper.stop();
    helper.stop();  // a second stop is harmless
}

}  // namespace
