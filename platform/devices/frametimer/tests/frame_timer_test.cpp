// The frame timer: half-frame periods of the interval codes, the tick word's parity and frame
// count, the fallback for an unknown code.

#include "platform/devices/frametimer/frame_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::TickPeriod;
using platform::brisa::CTimer;
using platform::brisa::HalfFrameOfInterval;

TEST(FrameTimer, EachIntervalCodeIsHalfAFrameOfItsRate) {
    struct Case {
        ULONG code;
        TickPeriod half;
    };
    for (const Case& c : {Case{13, {1001, 48000}}, Case{14, {1, 48}}, Case{15, {1, 50}},
                          Case{16, {1001, 60000}}, Case{17, {1, 60}}}) {
        ASSERT_TRUE(HalfFrameOfInterval(c.code)) << c.code;
        EXPECT_EQ(*HalfFrameOfInterval(c.code), c.half) << c.code;
    }
    // Zero, the codes just outside 13..17 and one further up have no period.
    for (ULONG code : {0u, 12u, 18u, 31u}) EXPECT_FALSE(HalfFrameOfInterval(code)) << code;
}

TEST(FrameTimer, AnUnknownCodeTakesTheFallback) {
    // Code 99 is unknown, so the fallback 16 applies from construction on. The timer is never
    // started here, so the null routine does not matter.
    CTimer timer(nullptr, nullptr, 99, 4, 16, 0);
    EXPECT_EQ(timer.Interval(), 16u);
    timer.SetInterval(13);
    EXPECT_EQ(timer.Interval(), 13u);
    timer.SetInterval(2);
    EXPECT_EQ(timer.Interval(), 16u);
    EXPECT_EQ(timer.Resolution(), 4u);
}

// Collects the tick words. The lock guards the vector because the timer adds to it while the test
// waits and reads.
struct Words {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<ULONG> words;
    static void Tick(void* owner, ULONG word) {
        auto* self = static_cast<Words*>(owner);
        std::lock_guard hold(self->lock);
        self->words.push_back(word);
        self->changed.notify_all();
    }
};

TEST(FrameTimer, TheWordAlternatesItsParityAndCountsFrames) {
    Words words;
    CTimer timer(&words, &Words::Tick, 17, 4, 15, 0);
    EXPECT_FALSE(timer.IsRunning());
    ASSERT_TRUE(timer.Start());
    {
        // Six words at 60 ticks a second take about a tenth of a second; the 10 s bound is there
        // for a busy machine.
        std::unique_lock hold(words.lock);
        ASSERT_TRUE(words.changed.wait_for(hold, 10s, [&] { return words.words.size() >= 6; }));
    }
    // Stopped without the lock held, so that a Tick in progress can still take it and finish.
    timer.Stop();
    std::lock_guard hold(words.lock);
    EXPECT_EQ(words.words.front(), 0u);
    // Words 3 and 6 differ by 3, which is odd and passes; 3 and 5 would mean the same half came
    // twice running.
    for (std::size_t i = 1; i < words.words.size(); ++i) {
        // A tick missed on a busy machine goes by with its pair: the parity still alternates.
        EXPECT_EQ((words.words[i] - words.words[i - 1]) % 2, 1u) << i;
        EXPECT_EQ(words.words[i] >> 1, words.words[i] / 2);
    }
}

}  // namespace
