// The DUAL card page's remote panel and the real-time core page's trackbars in their views,
// offscreen: the panel's controls get windows that draw the page's values and hand clicks back
// to the page; a trackbar shows the page's position and a move reaches the page.

#include <gtest/gtest.h>

#include <QPointer>
#include <QSlider>
#include <QTest>
#include <QThread>

#include <thread>

#include "platform/ui/gdi.h"
#include "platform/ui/test_application.h"
#include "platform/xml/document.h"
#include "tarn/ui/kit/component_wnd.h"
#include "tarn/ui/pages/card_core_views.h"
#include "tarn/ui/pages/model/dc_dual_page.h"
#include "tarn/ui/pages/model/tessel_page.h"
#include "tarn/ui/pages/model/tests/page_services_fake.h"
#include "tarn/ui/pages/model/tests/page_side.h"
#include "tarn/ui/pages/page_view.h"
#include "tarn/ui/pages/tests/module_view_area.h"

namespace tarn::ui::pages {
namespace {

using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;

using Side = testing::PageSide;

class CardCoreViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ui::TestApplication();
        InstallKitWindows();
        InstallCardAndCorePageControls();
    }
};

TEST_F(CardCoreViewTest, TheRemotePanelDrawsThePagesValuesAndTakesClicks) {
    ComPtr<Object<CTarnDC3Page>> page;
    ASSERT_EQ(MakeObject<CTarnDC3Page>(page, kernel::BoardPageArgs{}), S_OK);
    platform::xml::Document document;
    ASSERT_EQ(document.LoadText(u"<Tarn_DC3_0><AnalogOutputLevel0>-6.000000</AnalogOutputLevel0>"
                                u"<AnalogOutputMute1>1</AnalogOutputMute1></Tarn_DC3_0>"),
              S_OK);
    ASSERT_EQ(page->ReadXML(document.Root()), S_OK);
    {
        Side side(*page);
        CPageWidget view(&side, {nullptr, page->Title(), page->DesignSize()});
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

        CTarnUIAdvKnob* knob = page->Knob(kPanelOutputKnobFirst);
        ASSERT_NE(knob, nullptr);
        auto* knobWindow = dynamic_cast<QWidget*>(knob->GetWindow());
        ASSERT_NE(knobWindow, nullptr) << "the rebuilt panel has windows";
        EXPECT_EQ(knob->GetValue(), -6.0f);
        EXPECT_FALSE(page->Knob(kPanelOutputKnobFirst + 1)->GetEnabled()) << "output 2 muted";
        // The panel sits where the page's template puts it, grey and framed.
        const QImage shot = view.grab().toImage();
        const QPoint inPanel(13 + 150, 167 + 4);
        EXPECT_EQ(shot.pixelColor(inPanel), platform::ui::ToQColor(0x626262));
        EXPECT_NE(shot.pixelColor(QPoint(13 + 150, 167 + 225)), shot.pixelColor(inPanel))
            << "the gap between the two panels";

        // A click on output 1's mute reaches the page through the button's window.
        auto* mute = dynamic_cast<QWidget*>(page->Button(kPanelMuteFirst)->GetWindow());
        ASSERT_NE(mute, nullptr);
        EXPECT_EQ(page->OutputMute(0), 0);
        QTest::mouseClick(mute, Qt::LeftButton, {}, QPoint(mute->width() - 6, 7));
        EXPECT_EQ(page->OutputMute(0), 1);
        EXPECT_FALSE(knob->GetEnabled());
        EXPECT_FALSE(knobWindow->isEnabled());
    }
    // The view went first: the panel lives on without windows.
    EXPECT_EQ(page->Knob(kPanelOutputKnobFirst)->GetWindow(), nullptr);
    page->Knob(kPanelInputKnobFirst)->SetValue(3.0f, true, false, false, true);
    EXPECT_EQ(page->InputGain(0), 3.0f);
}

TEST_F(CardCoreViewTest, ATrackbarFollowsThePageAndAMoveReachesIt) {
    testing::FakeServices services;
    kernel::ManagerPageArgs args;
    args.manager = &services;
    ComPtr<Object<CTarnTesselPage>> page;
    ASSERT_EQ(MakeObject<CTarnTesselPage>(page, args), S_OK);
    Side side(*page);
    CPageWidget view(&side, {nullptr, page->Title(), page->DesignSize()});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    auto* track = dynamic_cast<QSlider*>(view.Controls().Widget(kTesselHostInsertTrack));
    ASSERT_NE(track, nullptr);
    view.grab();
    EXPECT_EQ(track->maximum(), 7);
    EXPECT_EQ(track->value(), 4) << "1024 samples on a block of 64";
    track->setFocus();
    QTest::keyClick(track, Qt::Key_Left);
    EXPECT_EQ(page->HostInsertSize(), 512u);
    EXPECT_EQ(page->Controls().GetWindowText(kTesselHostInsertValue), u"512 [smpl]");
    EXPECT_EQ(page->IsPageDirty(), S_OK);
}

// The page through its own link and the module's views, as a sheet shows it.
using DualPanelInModuleTest = testing::ModuleViewArea;

// The panel's windows are widgets of the view's thread: a page released elsewhere leaves them
// to that thread, and they no longer reach the page.
TEST_F(DualPanelInModuleTest, APageReleasedOffTheViewsThreadLeavesItsPanelToIt) {
    ComPtr<Object<CTarnDC3Page>> page;
    ASSERT_EQ(MakeObject<CTarnDC3Page>(page, kernel::BoardPageArgs{}), S_OK);
    constexpr RECT rect{0, 0, 360, 560};
    ASSERT_EQ(page->Activate(static_cast<QWidget*>(area_.get()), &rect, FALSE), S_OK);
    ASSERT_EQ(page->Show(platform::ui::SW_SHOW), S_OK);
    auto* window = dynamic_cast<QWidget*>(page->Knob(kPanelInputKnobFirst)->GetWindow());
    ASSERT_NE(window, nullptr) << "the panel has its windows in the module's view";
    QPointer<QWidget> knob = window;
    const QThread* gone = nullptr;
    QObject::connect(
        window, &QObject::destroyed, window, [&gone] { gone = QThread::currentThread(); },
        Qt::DirectConnection);

    QPointer<QWidget> mute = dynamic_cast<QWidget*>(page->Button(kPanelMuteFirst)->GetWindow());
    ASSERT_FALSE(mute.isNull());

    std::thread([p = std::move(page)]() mutable { p.Reset(); }).join();
    EXPECT_EQ(gone, nullptr) << "not deleted off its thread";
    // A click before the windows go reaches no page (ASan).
    QTest::mouseClick(mute, Qt::LeftButton, {}, QPoint(mute->width() - 6, 7));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(knob.isNull());
    EXPECT_EQ(gone, QThread::currentThread());
}

}  // namespace
}  // namespace tarn::ui::pages
