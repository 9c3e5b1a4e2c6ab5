/*
 * Checks the in-place edit prompts for values and strings through the messages they send to the
 * window that opened them. Each test creates a prompt on a receiver, ends it by a key or by loss
 * of focus, and reads the recorded message, its result flag and the value or text. The main rule
 * is one report per prompt, even when the receiver destroys it inside that report. Prompts are
 * created with new and ended with Destroy, and Flush then completes the deletion.
 */
#include "tarn/ui/kit/prompts.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <vector>

#include "platform/testing/comma_locale.h"
#include "platform/ui/test_application.h"

namespace {

using namespace tarn::ui;
using platform::ui::LRESULT;

struct Message {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// The control that opened the prompt: records its reports and may act inside them.
class Receiver : public CWnd {
public:
    using CWnd::CWnd;
    // The message is stored before the callback runs, so it is on record even if the callback
    // destroys the sender. Nothing is passed on to CWnd.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        received.push_back({message, wParam, lParam});
        if (onReport) onReport();
        return 0;
    }
    std::vector<Message> received;
    // Empty means that a report is only recorded. A test that sets it must reset it before the
    // locals it captures go out of scope.
    std::function<void()> onReport;
};

class PromptTest : public ::testing::Test {
protected:
    void SetUp() override {
        window_.resize(200, 100);
        window_.show();
        window_.activateWindow();
        // Focus moves between widgets only take effect in an active window. A fatal failure in
        // SetUp also keeps the test body from running without one.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    }
    // Qt carries out deferred deletes when control returns to an event loop, which does not happen
    // inside a test body. This delivers them at once, for all objects.
    void Flush() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Members are initialised in the order they are declared, so this one has to stay above
    // window_.
    QApplication& app_ = platform::ui::TestApplication();  // before the first widget
    Receiver window_;
};

TEST_F(PromptTest, ValuePromptReports) {
    struct Case {
        const char* name;
        const char* typed;  // null: keep the opening text
        std::function<void(QWidget*)> finish;
        WPARAM wParam;
        float value;
    };
    // Builds an action that clicks one key. The key is captured by value because the action is
    // called long after this lambda has returned.
    const auto key = [](Qt::Key k) { return [k](QWidget* w) { QTest::keyClick(w, k); }; };
    QLineEdit other(&window_);
    other.move(0, 60);
    other.show();
    // A wParam of 1 means accepted and 0 refused or cancelled. Parsing stops at the first
    // character that does not fit, so "1,5" gives 1, while "abc" and "nan" are refused with value
    // 0. Escape is refused too but still carries the typed 3.
    const Case cases[] = {
        {"Enter", nullptr, key(Qt::Key_Return), 1, 2.25f},
        {"Enter on a typed value", "-6.5", key(Qt::Key_Enter), 1, -6.5f},
        {"Escape", "3", key(Qt::Key_Escape), 0, 3.0f},
        {"comma stops the number", "1,5", key(Qt::Key_Return), 1, 1.0f},
        {"no number", "abc", key(Qt::Key_Return), 0, 0.0f},
        {"nan", "nan", key(Qt::Key_Return), 0, 0.0f},
        {"focus loss accepts", "7",
         [&](QWidget*) { other.setFocus(Qt::MouseFocusReason); }, 1, 7.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window_.received.clear();
        auto* prompt = new CValuePrompt({10, 10, 80, 30}, &window_, 2.25, 2, false);
        EXPECT_EQ(prompt->text(), "2.25");
        EXPECT_EQ(prompt->selectedText(), "2.25") << "the whole text is selected";
        EXPECT_TRUE(prompt->hasFocus());
        if (c.typed != nullptr) {
            prompt->clear();
            QTest::keyClicks(prompt, c.typed);
        }
        c.finish(prompt);
        ASSERT_EQ(window_.received.size(), 1u);
        EXPECT_EQ(window_.received[0].message, CValuePrompt::DoneMessage());
        EXPECT_EQ(window_.received[0].wParam, c.wParam);
        // The float travels inside lParam. All expected values have exact binary forms, so plain
        // equality works.
        EXPECT_EQ(LParamToFloat(window_.received[0].lParam), c.value);
        // Destroying the prompt takes the focus from it, which on a live prompt would count as
        // acceptance. The count after Flush shows that a finished prompt stays silent.
        prompt->Destroy();
        Flush();
        EXPECT_EQ(window_.received.size(), 1u) << "no report on the way out";
    }
}

TEST_F(PromptTest, StringPromptKeys) {
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        UINT message;
        WPARAM wParam;
    };
    const Case cases[] = {
        {"Enter", Qt::Key_Return, Qt::NoModifier, CStringPrompt::DoneMessage(), 1},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, CStringPrompt::DoneMessage(), 0},
        {"Tab", Qt::Key_Tab, Qt::NoModifier, CStringPrompt::DoneAndNextMessage(), 1},
        {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, CStringPrompt::DoneAndPrevMessage(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window_.received.clear();
        auto* prompt = new CStringPrompt({10, 10, 80, 30}, &window_, u"Input 1", false);
        // The opening text is not cleared here: it starts out selected, so the first typed letter
        // replaces it.
        QTest::keyClicks(prompt, "Vox");
        QTest::keyClick(prompt, c.key, c.modifiers);
        ASSERT_EQ(window_.received.size(), 1u);
        EXPECT_EQ(window_.received[0].message, c.message);
        EXPECT_EQ(window_.received[0].wParam, c.wParam);
        // The message does not carry the text. The receiver has to ask the prompt with GetText, so
        // it must do so before the prompt is deleted.
        EXPECT_EQ(window_.received[0].lParam, 0);
        EXPECT_EQ(prompt->GetText(), u"Vox") << "typing replaced the selected text";
        prompt->Destroy();
        Flush();
    }
    EXPECT_NE(CStringPrompt::DoneAndNextMessage(), CStringPrompt::DoneMessage());
}

// The receiver deletes the prompt inside the report; hiding it moves the focus, which must not
// report again nor delete twice (AddressSanitizer watches the second).
TEST_F(PromptTest, DeletedInsideItsReportReportsOnce) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        window_.received.clear();
        QLineEdit other(&window_);
        other.show();
        // QPointer turns null on deletion, which lets the callback and the check below see whether
        // the prompt still exists.
        QPointer<CStringPrompt> prompt = new CStringPrompt({0, 0, 50, 20}, &window_, u"x", false);
        window_.onReport = [&] {
            if (prompt) prompt->Destroy();
        };
        // The callback runs while the prompt's own key handler is still on the stack, so an
        // immediate delete would pull the object away under it.
        QTest::keyClick(prompt.data(), key);
        // Reset before the end of the round, because the callback refers to the local prompt.
        window_.onReport = nullptr;
        EXPECT_EQ(window_.received.size(), 1u);
        Flush();
        EXPECT_TRUE(prompt.isNull()) << "deleted once the report returned";
        EXPECT_EQ(window_.received.size(), 1u);
    }
    // Deleted inside the report that focus loss sent.
    window_.received.clear();
    QLineEdit other(&window_);
    other.show();
    QPointer<CValuePrompt> prompt = new CValuePrompt({0, 0, 50, 20}, &window_, 1, 1, false);
    window_.onReport = [&] {
        if (prompt) prompt->Destroy();
    };
    // Here the report comes from the focus handler, so Destroy runs while the focus is already on
    // its way to the other field.
    other.setFocus(Qt::MouseFocusReason);
    window_.onReport = nullptr;
    Flush();
    EXPECT_TRUE(prompt.isNull());
    EXPECT_EQ(window_.received.size(), 1u);
}

// A dialog's default button and a window's shortcut on the same keys do not take them from a
// prompt.
TEST_F(PromptTest, KeysReachAPromptInADialog) {
    QDialog dialog;
    auto* ok = new QPushButton("OK", &dialog);
    ok->setDefault(true);
    int accepted = 0;
    QObject::connect(&dialog, &QDialog::accepted, [&] { ++accepted; });
    auto* shortcut = new QAction(&dialog);
    // Qt offers a key to window shortcuts before the focused widget gets it as a key press, unless
    // that widget claims the key first. The prompt has to claim all three.
    shortcut->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Escape),
                            QKeySequence(Qt::Key_Tab)});
    int triggered = 0;
    QObject::connect(shortcut, &QAction::triggered, [&] { ++triggered; });
    dialog.addAction(shortcut);
    Receiver receiver(&dialog);
    receiver.resize(100, 40);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Tab}) {
        receiver.received.clear();
        auto* prompt = new CStringPrompt({0, 0, 60, 20}, &receiver, u"name", false);
        QTest::keyClick(prompt, key);
        EXPECT_EQ(receiver.received.size(), 1u) << key;
        prompt->Destroy();
        Flush();
    }
    EXPECT_EQ(accepted, 0);
    EXPECT_EQ(triggered, 0);
    // An Escape that reached QDialog would reject the dialog and hide it.
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(PromptTest, ValueTextUnderACommaLocale) {
    platform::testing::CommaLocale comma;
    if (!comma.Active()) GTEST_SKIP() << "no comma locale can be built here";
    window_.received.clear();
    auto* prompt = new CValuePrompt({10, 10, 80, 30}, &window_, 1.5, 2, false);
    // Number formatting that follows the C locale would write "1,50" here. Reading has the same
    // trap: a parser expecting a comma would stop at the point and give 1 instead of 1.5.
    EXPECT_EQ(prompt->text(), "1.50");
    QTest::keyClick(prompt, Qt::Key_Return);
    ASSERT_EQ(window_.received.size(), 1u);
    EXPECT_EQ(LParamToFloat(window_.received[0].lParam), 1.5f);
    prompt->Destroy();
    Flush();
}

}  // namespace
