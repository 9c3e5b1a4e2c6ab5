// A history window on its frame, offscreen: one window however often it is shown, both ends
// (hide and close box) alike, the transparency commands, what the graph looks like, and the
// user interface answering while the window's source is slow.

#include "tarn/ui/windows/window_frame.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>
#include <QSlider>
#include <QTest>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "platform/testing/threads.h"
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

// Every frame of this test program, with its window or on its way out.
std::size_t AnyFrames() {
    std::size_t n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (dynamic_cast<CWindowFrame*>(w) != nullptr) ++n;
    return n;
}

TEST_F(WindowFrameTest, TheHoldersCloseTakesTheFrameAndItsReaderAtOnce) {
    const std::size_t threads = platform::testing::ThreadCount();
    ASSERT_NE(OpenFrame(), nullptr);
    pace_.AwaitReader();
    EXPECT_EQ(platform::testing::ThreadCount(), threads + 1);
    slot_.Close();
    // Nothing waits for the event loop: what holds the window is gone when Close returns.
    EXPECT_EQ(AnyFrames(), 0u);
    EXPECT_EQ(platform::testing::ThreadCount(), threads);
}

// A host that quits while a frame is open: the application closes every window first, and the
// frame's close goes through its window, which ends, so that the quit goes on.
TEST_F(WindowFrameTest, AnApplicationsQuitEndsWithAFrameOpen) {
    const std::size_t threads = platform::testing::ThreadCount();
    QMainWindow host;
    host.show();
    ASSERT_NE(OpenFrame(), nullptr);
    pace_.AwaitReader();
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    // Refused, the quit would leave the loop running: a second timer tells.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(3); });
    watchdog.start(5000);
    EXPECT_EQ(QApplication::exec(), 0);
    Settle();
    EXPECT_FALSE(slot_.IsOpen());
    EXPECT_EQ(AnyFrames(), 0u);
    EXPECT_EQ(platform::testing::ThreadCount(), threads);
}

TEST_F(WindowFrameTest, TwoWindowsWithoutAPlaceCoverNoTitle) {
    Key().DeleteTree();
    QMainWindow host;
    host.setGeometry(0, 0, 700, 200);
    host.show();
    monitoring::CWindowSlot second;
    CWindowFrame* first = OpenFrame();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(second.Open(monitoring::WindowKind::DebugGraph, nullptr, nullptr, false, false));
    CWindowFrame* other = nullptr;
    for (CWindowFrame* f : Frames())
        if (f != first) other = f;
    ASSERT_NE(other, nullptr);
    const auto title = [](const QWidget& w) {
        const QRect g = w.frameGeometry();
        return QRect(g.left(), g.top(), g.width(), 20);
    };
    // The later window lies above the earlier ones and above the host's title; while there is
    // room, neither hides what the host shows.
    EXPECT_FALSE(other->frameGeometry().intersects(title(*first)));
    EXPECT_FALSE(other->frameGeometry().intersects(title(host)));
    EXPECT_FALSE(first->frameGeometry().intersects(title(host)));
    EXPECT_FALSE(first->frameGeometry().intersects(host.frameGeometry()));
    EXPECT_FALSE(other->frameGeometry().intersects(host.frameGeometry()));
    second.Close();
}

// A window that stays on top (the LTC lock's graph at the top left) hides whatever opens under
// it: where the top band has no free place left, a new window goes over an ordinary window there.
TEST_F(WindowFrameTest, AWindowOpensUnderNoWindowThatStaysOnTop) {
    Key().DeleteTree();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QMainWindow host;
    host.setGeometry(screen.left(), screen.top() + 340, screen.width(), screen.height() - 340);
    host.show();
    QWidget onTop(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    onTop.setGeometry(screen.left(), screen.top(), 400, 300);
    onTop.show();
    QWidget beside(nullptr, Qt::Window);
    beside.setGeometry(screen.left() + 400, screen.top(), screen.width() - 400, 300);
    beside.show();
    CWindowFrame* frame = OpenFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(frame->frameGeometry().intersects(onTop.frameGeometry()));
    EXPECT_TRUE(frame->frameGeometry().intersects(beside.frameGeometry()));
}

// One that grows too tall to pass below it right after it opened is made shorter below it,
// never lower than it can be read at; one that cannot be read that low opens below it all the
// same, past the screen's bottom.
TEST_F(WindowFrameTest, AWindowTooTallToPassOneThatStaysOnTopOpensShorterBelowIt) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget onTop(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    onTop.setGeometry(screen.left(), screen.top(), 300, 200);
    onTop.show();
    const LONG tall = screen.height() - 60;
    struct Case {
        const char* name;
        LONG readable;
        bool shorter;
    } cases[] = {
        {"readable lower", tall / 3, true},
        {"readable only at its height", tall - 100, false},
    };
    for (const Case& c : cases) {
        Key().DeleteTree();
        CWindowFrame* frame = OpenFrame();
        ASSERT_NE(frame, nullptr);
        window_->readable = c.readable;
        frame->show();
        frame->ResizeClient(SIZE{screen.width() - 20, tall});
        QCoreApplication::processEvents();
        EXPECT_FALSE(frame->frameGeometry().intersects(onTop.frameGeometry())) << c.name;
        EXPECT_GE(frame->ClientArea()->height(), c.readable) << c.name;
        EXPECT_EQ(screen.contains(frame->frameGeometry()), c.shorter) << c.name;
        slot_.Close();
        Settle();
    }
}

// A window that widens itself right after it opened is placed again at its new size: left where
// it was, it would reach past the screen's edge.
TEST_F(WindowFrameTest, AWindowThatFitsItselfOnOpeningIsPlacedAtItsNewSize) {
    Key().DeleteTree();
    monitoring::CWindowSlot second;
    CWindowFrame* first = OpenFrame();
    ASSERT_NE(first, nullptr);
    first->show();
    ASSERT_TRUE(second.Open(monitoring::WindowKind::DebugGraph, nullptr, nullptr, false, false));
    CWindowFrame* other = nullptr;
    for (CWindowFrame* f : Frames())
        if (f != first) other = f;
    ASSERT_NE(other, nullptr);
    other->show();
    ASSERT_GT(other->frameGeometry().left(), 0);  // beside the first
    other->ResizeClient(SIZE{600, 200});
    QCoreApplication::processEvents();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect firstTitle(first->frameGeometry().topLeft(), QSize(first->width(), 20));
    EXPECT_TRUE(screen.contains(other->frameGeometry()));
    EXPECT_FALSE(other->frameGeometry().intersects(firstTitle));
    second.Close();
}

// Where every place costs something, a window's title lies on other windows rather than the
// window hiding what the host shows.
TEST_F(WindowFrameTest, AWindowHidesTheHostOnlyWhereNothingElseIsLeft) {
    Key().DeleteTree();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QMainWindow host;
    host.setGeometry(screen.left(), screen.bottom() - 299, screen.width(), 300);
    host.show();
    monitoring::CWindowSlot second, third;
    // Each opened by a call of its own, as the user opens them one after another.
    ASSERT_NE(OpenFrame(), nullptr);
    QCoreApplication::processEvents();
    ASSERT_TRUE(second.Open(monitoring::WindowKind::DebugGraph, nullptr, nullptr, false, false));
    QCoreApplication::processEvents();
    const std::vector<CWindowFrame*> before = Frames();
    ASSERT_TRUE(third.Open(monitoring::WindowKind::DebugGraph, nullptr, nullptr, false, false));
    CWindowFrame* wide = nullptr;
    for (CWindowFrame* f : Frames())
        if (std::find(before.begin(), before.end(), f) == before.end()) wide = f;
    ASSERT_NE(wide, nullptr);
    wide->show();
    wide->ResizeClient(SIZE{screen.width() - 40, 200});
    QCoreApplication::processEvents();
    EXPECT_FALSE(wide->frameGeometry().intersects(host.frameGeometry()));
    second.Close();
    third.Close();
}

// A place the user left is kept, even the top left under another window's title.
TEST_F(WindowFrameTest, APlaceTheUserLeftIsKeptEvenAtTheTopLeft) {
    Key().DeleteTree();
    Key().SetDword(u"Left", 0);
    Key().SetDword(u"Top", 0);
    Key().SetDword(u"Right", 300);
    Key().SetDword(u"Bottom", 200);
    QMainWindow host;
    host.setGeometry(0, 0, 700, 200);
    host.show();
    CWindowFrame* frame = OpenFrame();
    ASSERT_NE(frame, nullptr);
    const RECT placed = frame->GetWindowRect();
    EXPECT_EQ(placed.left, 0);
    EXPECT_EQ(placed.top, 0);
    EXPECT_EQ(placed.right, 300);
    EXPECT_EQ(placed.bottom, 200);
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
