/*
 * Checks when messages are delivered and how their arguments are packed. A sent message runs the
 * target's WindowProc at once; a posted one waits for DispatchPostedMessages or, once the event
 * loop poster is installed, for Qt's loop. The poster is shared by the whole process, so each test
 * that posts sets it first.
 */
#include "platform/ui/messages.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <vector>

#include "platform/ui/test_application.h"
#include "platform/ui/window.h"

namespace {

using namespace platform::ui;

class Recorder : public CMsgTarget {
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM) override {
        received.push_back(message);
        // Never 0 for the values sent here, so the 0 for a null target cannot come from a
        // receiver.
        return static_cast<LRESULT>(wParam) + 1;
    }
    std::vector<UINT> received;
};

TEST(MessagesTest, SendCallsNowAndPostWaitsForTheLoop) {
    SetPoster({});
    Recorder target;
    EXPECT_EQ(SendMessage(&target, 1, 41, 0), 42);
    EXPECT_EQ(SendMessage(nullptr, 1, 0, 0), 0);
    EXPECT_TRUE(PostMessage(&target, 2, 0, 0));
    EXPECT_FALSE(PostMessage(nullptr, 2, 0, 0));
    EXPECT_EQ(target.received, std::vector<UINT>{1});
    // The count is of the posts that ran, so a second call finds 0.
    EXPECT_EQ(DispatchPostedMessages(), 1);
    EXPECT_EQ(target.received, (std::vector<UINT>{1, 2}));
    EXPECT_EQ(DispatchPostedMessages(), 0);
}

TEST(MessagesTest, APostToATargetGoneByThenIsDropped) {
    SetPoster({});
    auto target = std::make_unique<Recorder>();
    PostMessage(target.get(), 3, 0, 0);
    target.reset();
    EXPECT_EQ(DispatchPostedMessages(), 1);  // ran, and delivered nothing
}

TEST(MessagesTest, PostsRunOnTheApplicationsLoopOnceInstalled) {
    TestApplication();
    InstallEventLoopPoster();
    Recorder target;
    auto gone = std::make_unique<Recorder>();
    PostMessage(&target, 4, 0, 0);
    PostMessage(gone.get(), 5, 0, 0);
    gone.reset();
    EXPECT_TRUE(target.received.empty());
    EXPECT_EQ(DispatchPostedMessages(), 0);  // nothing waits in the queue of its own
    QCoreApplication::processEvents();
    EXPECT_EQ(target.received, std::vector<UINT>{4});
    // The installer acts once per process, so after this reset posts stay in the kit's own queue.
    SetPoster({});
}

TEST(MessagesTest, MouseAndKeyArgumentsPackAsTheSystemDoes) {
    const LPARAM point = MakePointLParam(-3, 700);
    EXPECT_EQ(PointX(point), -3);
    EXPECT_EQ(PointY(point), 700);
    // The negative delta sits in the upper half and must neither lose its sign nor disturb the
    // flags below it.
    const WPARAM wheel = MakeWheelWParam(MK_CONTROL | MK_SHIFT, -WHEEL_DELTA);
    EXPECT_EQ(KeyFlags(wheel), MK_CONTROL | MK_SHIFT);
    EXPECT_EQ(WheelDelta(wheel), -120);
    // The scan code keeps its extended bit 0x100, the low 16 bits hold the repeat count, and bit
    // 31 marks a release.
    const LPARAM up = MakeKeyLParam(0x14D, 1, true);
    EXPECT_EQ(KeyScanCode(up), 0x14Du);
    EXPECT_EQ(up & 0xFFFF, 1);
    EXPECT_NE(static_cast<std::uint32_t>(up) & 0x80000000u, 0u);
}

}  // namespace
