/*
 * Checks how a message box is answered when nobody may be there to click. A box goes to the
 * installed sink if there is one and its desktop requirement is met; otherwise it is logged to
 * standard error and answered with the default button of its style. The same fallback covers a
 * sink that throws or answers 0. The tests clear or set the display variables to steer that
 * choice, and capture standard error to see which path was taken.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/eventlog/message_box.h"
#include "platform/eventlog/tests/scoped_env.h"

using namespace platform;
using platform::testing::ScopedEnv;

namespace {

// Installs a sink for one test and puts the previous one back.
class ScopedSink {
public:
    // Installing and remembering happen in one call, so previous_ holds whatever was active
    // before, and nested instances unwind in reverse order.
    ScopedSink(MessageBoxSink sink, bool requiresDesktop)
        : previous_(SetMessageBoxSink(std::move(sink), requiresDesktop)) {}
    ~ScopedSink() { SetMessageBoxSink(std::move(previous_)); }

private:
    MessageBoxSink previous_;
};

}  // namespace

TEST(MessageBox, DefaultButtonOfEachStyle) {
    struct Case {
        UINT style;
        int answer;
    };
    // The default button flag picks by position within the set: Yes, No, Cancel with the third
    // flag gives Cancel. A position past the last button falls back to the first, and an unknown
    // set is treated as a lone OK.
    const Case cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_ICONERROR | MB_TOPMOST, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO | MB_ICONWARNING, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
        {MB_RETRYCANCEL, IDRETRY},
        {MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, IDCONTINUE},
        {MB_YESNO | MB_DEFBUTTON4, IDYES},  // past the buttons: the first
        {0xE, IDOK},                        // unknown button set
    };
    for (const auto& c : cases) EXPECT_EQ(DefaultButton(c.style), c.answer) << std::hex << c.style;
}

TEST(MessageBox, WithoutADesktopBoxesAreLoggedAndAnsweredAtOnce) {
    ScopedEnv display("DISPLAY", nullptr);
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    // The rest of the test means nothing if a desktop is still detected, so it stops here.
    ASSERT_FALSE(HasDesktop());

    // No sink at all.
    ::testing::internal::CaptureStderr();
    // The run of line breaks and the tab is logged as one space, and the second button of Yes and
    // No makes the answer No.
    EXPECT_EQ(ShowMessageBox(nullptr, u"Increase Scheduling Priority privilege is not available."
                                      u"\r\n\n\tContinue?",
                             u"Tarn Warning", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2),
              IDNO);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "message box \"Tarn Warning\" (no user interface): Increase Scheduling Priority "
              "privilege is not available. Continue? -> No\n");

    // A sink that shows windows is not asked without a display: it would wait for a click.
    int asked = 0;
    // The sink answers Cancel, which a box with only OK never yields by default, so a wrongly
    // consulted sink shows in the answer as well as in the count.
    ScopedSink sink([&](const MessageBoxRequest&) { return ++asked, IDCANCEL; }, true);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ShowMessageBox(nullptr, u"Tarn error text", u"Tarn error", MB_OK | MB_ICONERROR),
              IDOK);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("(no desktop): Tarn error text"),
              std::string::npos);
    EXPECT_EQ(asked, 0);

    // With a display named it is.
    ScopedEnv named("WAYLAND_DISPLAY", "wayland-0");
    // The sink's Cancel is returned, not the default OK, which proves that the answer came from
    // the sink.
    EXPECT_EQ(ShowMessageBox(nullptr, u"x", u"y", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(asked, 1);
}

TEST(MessageBox, AHeadlessSinkReceivesEveryBox) {
    ScopedEnv display("DISPLAY", nullptr);
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    std::vector<MessageBoxRequest> shown;
    // Declared after the vector it fills, so the sink is removed before the vector is destroyed.
    ScopedSink sink(
        [&](const MessageBoxRequest& r) {
            shown.push_back(r);
            return IDYES;
        },
        false);
    int owner = 0;
    // The style has only an OK button, yet Yes comes back: a nonzero answer from the sink is
    // passed on without being checked against the style.
    EXPECT_EQ(ShowMessageBox(&owner, u"Board (#2) Hardware error:\r\nClock lost.\r\n",
                             u"Tarn error", MB_ICONERROR | MB_TOPMOST),
              IDYES);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].owner, &owner);
    // The sink gets the text with its line breaks intact; flattening applies only to the logged
    // form.
    EXPECT_EQ(shown[0].text, u"Board (#2) Hardware error:\r\nClock lost.\r\n");
    EXPECT_EQ(shown[0].caption, u"Tarn error");
    EXPECT_EQ(shown[0].style, MB_ICONERROR | MB_TOPMOST);

    // A sink that fails still gets the caller an answer.
    ScopedSink failing([](const MessageBoxRequest&) -> int { throw std::runtime_error("gone"); },
                       false);
    ::testing::internal::CaptureStderr();
    // The exception is caught and logged, and the answer is the first button because the style
    // names no other default.
    EXPECT_EQ(ShowMessageBox(nullptr, u"t", u"c", MB_YESNO), IDYES);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("message box sink failed: gone"),
              std::string::npos);
}

namespace {

// A user interface that cannot show a box where it is asked answers 0; the caller still gets a
// button, never 0.
TEST(MessageBoxDeclinedTest, ASinkThatCannotShowAnswersAsWithoutADesktop) {
    int asked = 0;
    // The sink needs no desktop, so it is asked even on a machine without a display, and its 0
    // alone causes the fallback.
    const platform::MessageBoxSink previous = platform::SetMessageBoxSink(
        [&](const platform::MessageBoxRequest&) { return ++asked, 0; }, false);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(platform::ShowMessageBox(nullptr, u"text", u"caption",
                                       platform::MB_YESNO | platform::MB_DEFBUTTON2),
              platform::IDNO);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("(no desktop): text"),
              std::string::npos);
    // Declining counts as one attempt; the box is not offered to the sink again.
    EXPECT_EQ(asked, 1);
    // The lambda refers to the local counter, so it must be uninstalled before the test returns.
    platform::SetMessageBoxSink(previous);
}

}  // namespace
