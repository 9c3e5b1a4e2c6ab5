#pragma once
// A page on the screen for kit controls with windows: it records what its controls tell it, and
// the fixture grabs what a control's window paints.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QSize>
#include <QTest>

#include <functional>
#include <utility>
#include <vector>

#include "platform/ui/test_application.h"
#include "tarn/ui/kit/component_wnd.h"

namespace tarn::ui::testing {

// The page that owns the controls: records what they tell it and may act on it.
class OwnerPage : public platform::ui::CWnd {
public:
    using CWnd::CWnd;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        received.push_back({message, wParam, lParam});
        if (onMessage) onMessage(message);
        return 0;
    }
    struct Message {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        bool operator==(const Message&) const = default;
    };
    std::vector<UINT> Messages() const {
        std::vector<UINT> out;
        for (const Message& m : received) out.push_back(m.message);
        return out;
    }
    std::vector<std::pair<UINT, WPARAM>> WithWParam() const {
        std::vector<std::pair<UINT, WPARAM>> out;
        for (const Message& m : received) out.emplace_back(m.message, m.wParam);
        return out;
    }
    std::vector<std::pair<UINT, LPARAM>> WithLParam() const {
        std::vector<std::pair<UINT, LPARAM>> out;
        for (const Message& m : received) out.emplace_back(m.message, m.lParam);
        return out;
    }
    std::vector<Message> received;
    std::function<void(UINT)> onMessage;
};

inline COLORREF At(const QImage& image, int x, int y) {
    return platform::ui::FromQColor(image.pixelColor(x, y));
}

// Shows the page, of the size the test gives, active for the test's duration.
class KitWidgetTest : public ::testing::Test {
protected:
    explicit KitWidgetTest(QSize pageSize) : pageSize_(pageSize) {}

    void SetUp() override {
        InstallKitWindows();
        page_.resize(pageSize_);
        page_.show();
        page_.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&page_));
    }
    void TearDown() override {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static CComponentWnd* WidgetOf(const CTarnUIEffectAdvComponentBase& control) {
        return dynamic_cast<CComponentWnd*>(control.GetWindow());
    }
    static QImage Grab(const CTarnUIEffectAdvComponentBase& control) {
        return WidgetOf(control)->grab().toImage();
    }

    QApplication& app_ = platform::ui::TestApplication();  // before the first widget
    OwnerPage page_;

private:
    QSize pageSize_;
};

}  // namespace tarn::ui::testing
