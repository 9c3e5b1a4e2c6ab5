// The status windows on their frames, offscreen: lamps drawn where the card answers, the
// reference flashing at every other reading, the close box going to the manager, the timecode
// option flipped by a middle double-click and kept, the window sized to its content, the input
// check's bar, and the UI answering while a reading is held.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <thread>

#include "kivo/tmcontrol/host_control_types.h"
#include "platform/registry/tests/temp_registry.h"
#include "platform/ui/gdi.h"
#include "platform/ui/styles.h"
#include "platform/ui/test_application.h"
#include "tarn/ui/windows/model/input_check.h"
#include "tarn/ui/windows/model/io_status.h"
#include "tarn/ui/windows/model/tests/history_fixture.h"
#include "tarn/ui/windows/window_frame.h"
#include "tarn/ui/windows/window_images.h"

namespace tarn::ui::windows::io_status_view_test {
namespace {

using testing::CPaceRef;

COLORREF At(const QImage& image, int x, int y) {
    return platform::ui::FromQColor(image.pixelColor(x, y));
}

// The face of a lamp image: its centre pixel.
COLORREF Face(UINT lamp) {
    return At(WindowBitmap(static_cast<int>(lamp))->Image(), 5, 6);
}

// Green as a lamp reads it: green well above red and blue.
bool Green(COLORREF c) {
    return GetGValue(c) > 2 * GetRValue(c) && GetGValue(c) > 2 * GetBValue(c);
}

// One AES/EBU board, master on, chosen as the reference and not locked; the first card pair
// carries a signal.
class OneCard final : public monitoring::IIOStatusSource {
public:
    std::optional<monitoring::IOStatusReading> Read() override {
        monitoring::IOStatusReading r;
        r.platformType = 0x10000;
        r.syncSource = TarnSS_AUDIO;
        r.signalToLock = 1;
        monitoring::IOStatusBoard& b = r.boards.emplace_back();
        b.label = u"Board 1";
        b.master = true;
        b.selection = 9;
        b.inputs = 65536;
        b.interfaces = 1u << 7;
        b.aesCard = monitoring::AesCard::AesEbu;
        return r;
    }
    void Hide() override { ++hides; }
    std::atomic<int> hides{0};
};

class StatusViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ui::TestApplication();
        previousViews_ = monitoring::SetWindowViewFactory(&WindowFrameFactory());
    }
    void TearDown() override {
        Settle();
        monitoring::SetWindowViewFactory(previousViews_);
    }
    static void Settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static CWindowFrame* Frame() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* frame = dynamic_cast<CWindowFrame*>(w);
                frame != nullptr && frame->HasWindow())
                return frame;
        return nullptr;
    }
    // Opens and shows the window, lets its reader take one reading and paints it.
    void OpenWithReading(CTarnBaseWnd* window) {
        ASSERT_TRUE(window->Open(nullptr));
        window->Show();
        pace_.AwaitReader();
        ASSERT_TRUE(pace_.Step());
        Settle();
        Frame()->ClientArea()->repaint();
    }
    static QImage Client() {
        QWidget* client = Frame()->ClientArea();
        return client->grab().toImage();
    }

    platform::testing::TempRegistry registry_;
    CSteppedPace pace_;
    monitoring::IWindowViewFactory* previousViews_ = nullptr;
};

TEST_F(StatusViewTest, LampsFollowTheCardAndTheReferenceFlashes) {
    auto* source = new OneCard;
    auto* window = new CTarnIOStatWnd(std::unique_ptr<monitoring::IIOStatusSource>(source), nullptr,
                                      std::make_unique<CPaceRef>(pace_));
    ASSERT_TRUE(window->Open(nullptr));
    window->Show();
    pace_.AwaitReader();
    std::vector<COLORREF> locks;
    for (int tick = 0; tick < 4; ++tick) {
        ASSERT_TRUE(pace_.Step());
        Settle();
        const IOStatusLayout layout = window->Layout();
        ASSERT_EQ(layout.blocks.size(), 1u);
        const IOStatusRow& first = layout.blocks[0].rows[0];
        const IOStatusRow& last = layout.blocks[0].rows[2];
        const QImage image = Client();
        // Sized to the content.
        EXPECT_EQ(image.height(), layout.contentHeight);
        // Present where the card answers, dark where it does not; the key stays transparent.
        EXPECT_EQ(At(image, 5 + 5, first.y + 6), Face(kLampPresentLit));
        EXPECT_EQ(At(image, 20 + 5, first.y + 6), Face(kLampPresentDark));
        EXPECT_EQ(At(image, 5, first.y), platform::ui::GetSysColor(platform::ui::COLOR_BTNFACE));
        locks.push_back(At(image, 80 + 5, last.y + 6));
    }
    EXPECT_EQ(locks, (std::vector<COLORREF>{Face(kLampLockLit), Face(kLampLockDark),
                                            Face(kLampLockLit), Face(kLampLockDark)}));
    // A lit lock lamp says locked: green on the window, not an alarm's red; dark, it is dim.
    EXPECT_TRUE(Green(locks[0])) << std::hex << locks[0];
    EXPECT_LT(GetRValue(locks[1]) + GetGValue(locks[1]) + GetBValue(locks[1]),
              (GetRValue(locks[0]) + GetGValue(locks[0]) + GetBValue(locks[0])) / 2);
    // The close box asks the manager; the window stays until the manager ends it.
    Frame()->close();
    Settle();
    EXPECT_EQ(source->hides.load(), 1);
    EXPECT_NE(Frame(), nullptr);
    window->Destroy();
    Settle();
    EXPECT_EQ(Frame(), nullptr);
}

TEST_F(StatusViewTest, MiddleDoubleClickFlipsTheTimeCodeOptionKeptAcrossReopening) {
    for (int round = 0; round < 2; ++round) {
        auto* window = new CTarnIOStatWnd(std::make_unique<OneCard>(), nullptr,
                                          std::make_unique<CPaceRef>(pace_));
        ASSERT_TRUE(window->Open(nullptr));
        window->Show();
        Settle();
        EXPECT_EQ(window->ShowTimeCode(), round == 1);
        if (round == 0)
            QTest::mouseDClick(Frame()->ClientArea(), Qt::MiddleButton, {}, QPoint(40, 40));
        EXPECT_TRUE(window->ShowTimeCode());
        window->Destroy();
        Settle();
    }
}

TEST_F(StatusViewTest, InputCheckBarOnTheGrab) {
    class Card final : public monitoring::IInputCheckSource {
    public:
        monitoring::InputCheckReading Read() override {
            return monitoring::InputCheckReading{150, 300.0f, 48000};
        }
    };
    auto* window = new CTarnInputCheckWnd(std::make_unique<Card>(), nullptr,
                                          std::make_unique<CPaceRef>(pace_));
    OpenWithReading(window);
    const QImage image = Client();
    EXPECT_EQ(image.width(), 340);
    EXPECT_EQ(image.height(), 150);
    EXPECT_EQ(At(image, 70 + 145, 48), RGB(255, 31, 0));
    EXPECT_EQ(At(image, 70 + 170, 48), RGB(58, 110, 165));
    EXPECT_EQ(At(image, 70 + 239, 98), RGB(255, 255, 128));  // 300 ns fills the jitter bar
    EXPECT_EQ(At(image, 70 + 240, 98), platform::ui::GetSysColor(platform::ui::COLOR_BTNFACE));
    window->Destroy();
}

// A devices manager whose answer the test can hold (through the gate's read).
class HeldDevices final : public monitoring::IIODevicesStatusSource {
public:
    monitoring::IODevicesReading Read() override {
        gate.Read();
        monitoring::IODevicesReading r;
        r.nodes = {u"00:1D:C1:0A:0B:0C", u"00:1D:C1:0A:0B:0D"};
        r.lockKnown = true;
        r.lockState = lockState;
        return r;
    }
    testing::CValueSource gate;
    std::atomic<ULONG> lockState{2};
};

TEST_F(StatusViewTest, NetworkPanelAnswersWhileTheEngineHoldsItsAnswer) {
    auto* devices = new HeldDevices;
    auto* window =
        new CIODeviceIOStatusWnd(std::unique_ptr<monitoring::IIODevicesStatusSource>(devices),
                                 nullptr, std::make_unique<CPaceRef>(pace_));
    OpenWithReading(window);
    QImage image = Client();
    const IOStatusLayout layout = window->Layout();
    ASSERT_EQ(layout.blocks.size(), 2u);
    EXPECT_EQ(At(image, 80 + 5, layout.blocks[1].rows.at(0).y + 6), Face(kLampLockLit));

    // The engine holds its answer: the reader waits, the UI thread keeps painting.
    devices->gate.Hold(true);
    devices->lockState = 0;
    std::thread step([this] { pace_.Step(); });
    devices->gate.AwaitReading();
    for (int i = 0; i < 3; ++i) {
        Frame()->ClientArea()->repaint();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(window->Layout().blocks.size(), 2u);
    devices->gate.Hold(false);
    step.join();
    window->Destroy();
}

// PTP locked with the engine's period not yet: the PTP lamp is lit at every reading, the TIC
// lamp flashes, and the window is as high as its blocks, with no empty band below them.
TEST_F(StatusViewTest, NetworkPanelShowsPtpLockedWhileTheTicLocks) {
    auto* devices = new HeldDevices;
    devices->lockState = kPtpLockedTicNot;
    auto* window =
        new CIODeviceIOStatusWnd(std::unique_ptr<monitoring::IIODevicesStatusSource>(devices),
                                 nullptr, std::make_unique<CPaceRef>(pace_));
    ASSERT_TRUE(window->Open(nullptr));
    window->Show();
    pace_.AwaitReader();
    std::vector<COLORREF> ptp, tic;
    for (int tick = 0; tick < 2; ++tick) {
        ASSERT_TRUE(pace_.Step());
        Settle();
        Frame()->ClientArea()->repaint();
        const IOStatusLayout layout = window->Layout();
        ASSERT_EQ(layout.blocks.size(), 2u);
        const QImage image = Client();
        EXPECT_EQ(image.height(), layout.contentHeight);
        ptp.push_back(At(image, 80 + 5, layout.blocks[0].rows.at(0).y + 6));
        tic.push_back(At(image, 80 + 5, layout.blocks[0].rows.at(1).y + 6));
    }
    EXPECT_EQ(ptp, (std::vector<COLORREF>{Face(kLampLockLit), Face(kLampLockLit)}));
    EXPECT_TRUE(Green(ptp[0])) << "a locked PTP lamp reads as locked";
    EXPECT_NE(tic[0], tic[1]);
    window->Destroy();
}

// A status window opened without a parent stays above the host; one with a parent is its own.
TEST_F(StatusViewTest, WithoutAParentTheWindowStaysOnTop) {
    QWidget host;
    host.show();
    for (QWidget* parent : {static_cast<QWidget*>(nullptr), &host}) {
        for (int kind = 0; kind < 2; ++kind) {
            CTarnBaseWnd* window =
                kind == 0
                    ? static_cast<CTarnBaseWnd*>(new CTarnIOStatWnd(
                          std::make_unique<OneCard>(), nullptr, std::make_unique<CPaceRef>(pace_)))
                    : new CIODeviceIOStatusWnd(std::make_unique<HeldDevices>(), nullptr,
                                               std::make_unique<CPaceRef>(pace_));
            ASSERT_TRUE(window->Open(parent));
            window->Show();
            Settle();
            ASSERT_NE(Frame(), nullptr);
            EXPECT_EQ(Frame()->windowFlags().testFlag(Qt::WindowStaysOnTopHint), parent == nullptr)
                << kind;
            window->Destroy();
            Settle();
        }
    }
}

}  // namespace
}  // namespace tarn::ui::windows::io_status_view_test
