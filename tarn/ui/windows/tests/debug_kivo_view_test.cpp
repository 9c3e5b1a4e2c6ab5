// The routing debug dialog on its frame, offscreen: the Check box of a mixing board, and the
// overload alarm that a click on the dialog takes down.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QTest>

#include "platform/registry/tests/temp_registry.h"
#include "platform/ui/test_application.h"
#include "tarn/ui/windows/model/debug_kivo.h"
#include "tarn/ui/windows/model/tests/history_fixture.h"
#include "tarn/ui/windows/tests/shown_frame.h"
#include "tarn/ui/windows/window_frame.h"

namespace tarn::ui::windows {
namespace {

using testing::Settle;

using testing::CPaceRef;

class COverloadSource final : public monitoring::IDebugKivoSource {
public:
    COverloadSource(LONG mode, ULONG overload) : mode_(mode), overload_(overload) {}
    monitoring::MemoryOwner Owner() override { return {false, 3, 0, mode_}; }
    monitoring::KivoSnapshot Snapshot(int) override { return {}; }
    bool Counters(ULONG&, ULONG&) override { return false; }
    ULONG OverloadCount() override { return overload_; }

private:
    LONG mode_;
    ULONG overload_;
};

class DebugKivoViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ui::TestApplication();
        previous_ = monitoring::SetWindowViewFactory(&WindowFrameFactory());
    }
    void TearDown() override { monitoring::SetWindowViewFactory(previous_); }
    static CWindowFrame* Frame() { return testing::ShownFrame(); }

    platform::testing::TempRegistry registry_;
    monitoring::IWindowViewFactory* previous_ = nullptr;
};

TEST_F(DebugKivoViewTest, CheckBoxAndAlarmByBoardMode) {
    const struct {
        const char* name;
        LONG mode;
        bool check;
        bool alarm;
    } cases[] = {{"FX_IN", 1, true, true}, {"MIXER", 3, false, false}};
    for (const auto& c : cases) {
        CSteppedPace pace;
        auto* dialog = new CTarnDebugKivoDlg(std::make_unique<COverloadSource>(c.mode, 2), nullptr,
                                             std::make_unique<CPaceRef>(pace));
        ASSERT_TRUE(dialog->Open(nullptr)) << c.name;
        dialog->Show();
        CWindowFrame* frame = Frame();
        ASSERT_NE(frame, nullptr) << c.name;
        // The test gives the ticks: a tick of the frame's clock between the click and the look
        // would raise the alarm again, as each tick does while the count stands.
        frame->SetRepaintPeriod(0);
        pace.AwaitReader();  // the creation's reading is in
        dialog->Refresh();
        Settle();
        auto* check = qobject_cast<QCheckBox*>(frame->Control(CTarnDebugKivoDlg::kCheck));
        ASSERT_NE(check, nullptr) << c.name;
        EXPECT_EQ(check->isEnabled(), c.check) << c.name;
        EXPECT_EQ(check->isChecked(), c.check) << c.name;
        QWidget* alarm = frame->Control(CTarnDebugKivoDlg::kAlarm);
        ASSERT_NE(alarm, nullptr) << c.name;
        EXPECT_EQ(alarm->isVisible(), c.alarm) << c.name;
        // A click on the dialog's face takes the alarm down.
        QTest::mouseClick(frame->ClientArea(), Qt::LeftButton, {}, QPoint(300, 400));
        Settle();
        EXPECT_FALSE(alarm->isVisible()) << c.name;
        dialog->Refresh();
        Settle();
        EXPECT_EQ(alarm->isVisible(), c.alarm) << c.name << ": the next tick finds the count again";
        dialog->Destroy();
        Settle();
    }
}

}  // namespace
}  // namespace tarn::ui::windows
