// A history window on its frame, offscreen: one window however often it is shown, both ends
// (hide and close box) alike, the transparency commands, what the graph looks like, and the
// user interface answering while the window's source is slow.

#include "tarn/ui/windows/window_frame.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSlider>
#include <QTest>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "platform/ui/gdi.h"
#include "platform/ui/prompts.h"
#include "platform/ui/styles.h"
#include "platform/ui/test_application.h"
#include "tarn/ui/windows/model/tests/history_fixture.h"

namespace tarn::ui::windows {
namespace {

using testing::CPaceRef;
using testing::CTestHistoryWnd;
using testing::CValueSource;

constexpr char16_t kKey[] = u"Software\\Corvane\\Tarn\\TarnProfiling\\TestHistory";

class ScriptedMenus final : public platform::ui::IPrompts {
public:
    UINT TrackPopupMenu(const platform::ui::CMenu& menu,
                        const platform::ui::MenuRequest&) override {
        menus.push_back(menu);
        return choose;
    }
    std::optional<std::u16string> ChooseFile(const platform::ui::FileRequest&) override {
        return {};
    }
    std::optional<std::u16string> ChooseFolder(const platform::ui::FolderRequest&) override {
        return {};
    }
    std::optional<COLORREF> ChooseColor(const platform::ui::ColorRequest&) override { return {}; }
    std::optional<std::u16string> AskText(const platform::ui::TextRequest&) override { return {}; }
    std::vector<platform::ui::CMenu> menus;
    UINT choose = 0;
};

COLORREF At(const QImage& image, int x, int y) {
    return platform::ui::FromQColor(image.pixelColor(x, y));
}

class WindowFrameTest : public ::testing::Test, public monitoring::IMonitoringWindowFactory {
protected:
    void SetUp() override {
        platform::ui::TestApplication();
        previousViews_ = monitoring::SetWindowViewFactory(&WindowFrameFactory());
        previousWindows_ = monitoring::SetMonitoringWindowFactory(this);
        previousPrompts_ = platform::ui::SetPrompts(&menus_);
    }
    void TearDown() override {
        slot_.Close();
        Settle();
        platform::ui::SetPrompts(previousPrompts_);
        monitoring::SetMonitoringWindowFactory(previousWindows_);
        monitoring::SetWindowViewFactory(previousViews_);
    }

    monitoring::IMonitoringWindow* CreateMonitoringWindow(monitoring::WindowKind,
                                                          monitoring::WindowSourcePtr, void* parent,
                                                          monitoring::CWindowSlot* slot) override {
        auto* window = new CTestHistoryWnd(slot, &source_, std::make_unique<CPaceRef>(pace_));
        if (!window->Open(parent)) return nullptr;
        window_ = window;
        return window;
    }

    // Deletes what was left to the event loop.
    static void Settle() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static std::vector<CWindowFrame*> Frames() {
        std::vector<CWindowFrame*> frames;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* frame = dynamic_cast<CWindowFrame*>(w);
                frame != nullptr && frame->HasWindow())
                frames.push_back(frame);
        return frames;
    }
    CWindowFrame* Frame() {
        const std::vector<CWindowFrame*> frames = Frames();
        return frames.size() == 1 ? frames.front() : nullptr;
    }
    CWindowFrame* OpenFrame() {
        EXPECT_TRUE(slot_.Open(monitoring::WindowKind::DebugGraph, nullptr, nullptr, false, false));
        CWindowFrame* frame = Frame();
        EXPECT_NE(frame, nullptr);
        return frame;
    }
    static platform::RegistryKey Key() {
        return platform::RegistryKey::CurrentUser().Create(kKey).value;
    }

    platform::testing::TempRegistry registry_;
    CValueSource source_;
    CSteppedPace pace_;
    monitoring::CWindowSlot slot_;
    CTestHistoryWnd* window_ = nullptr;
    ScriptedMenus menus_;
    monitoring::IWindowViewFactory* previousViews_ = nullptr;
    monitoring::IMonitoringWindowFactory* previousWindows_ = nullptr;
    platform::ui::IPrompts* previousPrompts_ = nullptr;
};

TEST_F(WindowFrameTest, ShownTwiceOneWindowAndBothEndsSaveAndEmptyTheSlot) {
    struct Case {
        const char* name;
        std::function<void(monitoring::CWindowSlot&, CWindowFrame&)> end;
    } cases[] = {
        {"hidden by its holder",
         [](monitoring::CWindowSlot& slot, CWindowFrame&) { slot.Close(); }},
        {"closed by its close box",
         [](monitoring::CWindowSlot&, CWindowFrame& frame) { frame.close(); }},
    };
    for (const Case& c : cases) {
        Key().DeleteTree();
        CWindowFrame* frame = OpenFrame();
        ASSERT_NE(frame, nullptr) << c.name;
        ASSERT_TRUE(slot_.Open(monitoring::WindowKind::DebugGraph, nullptr, nullptr, false, true));
        EXPECT_EQ(Frames().size(), 1u) << c.name;
        EXPECT_TRUE(frame->isVisible()) << c.name;
        EXPECT_EQ(frame->windowTitle(), "Test History");
        // Shown again from another thread: refused, never handed over.
        frame->hide();
        std::thread([this] {
            slot_.Open(monitoring::WindowKind::DebugGraph, nullptr, nullptr, false, true);
        }).join();
        EXPECT_FALSE(frame->isVisible()) << c.name;
        frame->show();
        c.end(slot_, *frame);
        Settle();
        EXPECT_FALSE(slot_.IsOpen()) << c.name;
        EXPECT_TRUE(Frames().empty()) << c.name;
        EXPECT_EQ(Key().QueryDword(u"HistorySize").value, 100u) << c.name;
        EXPECT_TRUE(Key().QueryDword(u"Right").ok()) << c.name;
    }
}

TEST_F(WindowFrameTest, TransparencyCommandsAndTheRightDoubleClick) {
    constexpr UINT kDoubleClick = 0;
    struct Case {
        const char* name;
        std::vector<UINT> actions;  // menu commands, or kDoubleClick
        bool transparent;
        int opacity;
        int alpha;
        std::vector<bool> checks;  // Opaque, 30 %, 50 %
    } cases[] = {
        {"opaque", {1}, false, 70, 255, {true, false, false}},
        {"30 %", {2}, true, 70, 178, {false, true, false}},
        {"50 %", {3}, true, 50, 127, {false, false, true}},
        {"50 % then opaque", {3, 1}, false, 50, 255, {true, false, false}},
        {"30 %, opaque, double-click", {2, 1, kDoubleClick}, true, 70, 178, {false, true, false}},
        {"double-click", {kDoubleClick}, true, 70, 178, {false, true, false}},
        {"double-click twice", {kDoubleClick, kDoubleClick}, false, 70, 255, {true, false, false}},
    };
    for (const Case& c : cases) {
        Key().DeleteTree();
        CWindowFrame* frame = OpenFrame();
        ASSERT_NE(frame, nullptr);
        QWidget* client = frame->ClientArea();
        for (UINT action : c.actions) {
            menus_.choose = action;
            if (action == kDoubleClick)
                QTest::mouseDClick(client, Qt::RightButton, {}, QPoint(50, 60));
            else
                QTest::mouseClick(client, Qt::RightButton, {}, QPoint(50, 60));
        }
        EXPECT_EQ(window_->Transparent(), c.transparent) << c.name;
        EXPECT_EQ(window_->Opacity(), c.opacity) << c.name;
        EXPECT_EQ(frame->Alpha(), c.alpha) << c.name;
        menus_.choose = 0;
        menus_.menus.clear();
        QTest::mouseClick(client, Qt::RightButton, {}, QPoint(50, 60));
        ASSERT_EQ(menus_.menus.size(), 1u) << c.name;
        const auto& items = menus_.menus[0].Items();
        ASSERT_EQ(items.size(), 3u) << c.name;
        EXPECT_EQ(items[0].text, u"Opaque");
        EXPECT_EQ(items[1].text, u"Transparency 30%");
        EXPECT_EQ(items[2].text, u"Transparency 50%");
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ((items[i].flags & platform::ui::MF_CHECKED) != 0, c.checks[i])
                << c.name << " item " << i;
        slot_.Close();
        Settle();
        EXPECT_EQ(Key().QueryDword(u"Transparency").value, c.transparent ? 1u : 0u) << c.name;
        EXPECT_EQ(Key().QueryDword(u"Alpha").value, static_cast<DWORD>(c.opacity)) << c.name;
    }
}

TEST_F(WindowFrameTest, TheGraphGridFrameAndStatusStripOnAGrab) {
    CWindowFrame* frame = OpenFrame();
    ASSERT_NE(frame, nullptr);
    window_->SetHistorySize(10);
    for (int i = 0; i < 10; ++i) window_->Add(0.5);
    QWidget* client = frame->ClientArea();
    const QImage image = client->grab().toImage();
    const int x = 10;
    const int y = 40;
    const int w = client->width() - 20;
    const int h = client->height() - 56;
    ASSERT_GT(h, 40);
    const COLORREF black = RGB(0, 0, 0);
    const COLORREF white = RGB(255, 255, 255);
    const COLORREF face = platform::ui::GetSysColor(platform::ui::COLOR_BTNFACE);
    EXPECT_EQ(At(image, x + w / 3, y + h / 8), black) << "above the samples";
    EXPECT_EQ(At(image, x + w / 3, y + 7 * h / 8), CTestHistoryWnd::kFill) << "below them";
    EXPECT_EQ(At(image, x + w / 3, y + h / 4), white) << "grid at a quarter";
    EXPECT_EQ(At(image, x + w / 3, y + 3 * h / 4), white) << "grid at three quarters";
    EXPECT_EQ(At(image, x + w / 3, y + h), white) << "bottom edge";
    EXPECT_EQ(At(image, x + w, y + h / 8), white) << "right edge";
    EXPECT_EQ(At(image, x, y + 7 * h / 8), black) << "left edge over the fill";
    EXPECT_EQ(At(image, x + w / 3, client->height() - 6), face) << "status strip";
    EXPECT_EQ(At(image, 5, 5), face) << "slider band";
}

TEST_F(WindowFrameTest, ASlowSourceLeavesTheInterfaceAnsweringAndDestroyWaitsForIt) {
    CWindowFrame* frame = OpenFrame();
    ASSERT_NE(frame, nullptr);
    source_.Set(0.75);
    source_.Hold(true);
    std::thread step([this] { pace_.Step(); });
    source_.AwaitReading();
    // The reader is stuck in its source; the window still paints and takes its sliders.
    QSlider* history = frame->Slider(CTarnHistoryWnd::kHistorySlider);
    ASSERT_NE(history, nullptr);
    history->setValue(42);
    EXPECT_EQ(window_->HistorySize(), 42);
    frame->Slider(CTarnHistoryWnd::kRefreshSlider)->setValue(300);
    EXPECT_EQ(frame->RepaintPeriod(), 300);
    EXPECT_FALSE(frame->ClientArea()->grab().isNull());
    // The holder hides it from another thread in the middle of that read.
    std::thread owner([this] { slot_.Close(); });
    source_.Hold(false);
    owner.join();
    step.join();
    const int reads = source_.Reads();
    Settle();
    EXPECT_TRUE(Frames().empty());
    EXPECT_FALSE(pace_.Step());
    EXPECT_EQ(source_.Reads(), reads);
    EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace tarn::ui::windows
