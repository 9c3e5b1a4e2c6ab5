// The studio's side of its two playback windows: the statistics feed its interrupt writes while
// a window reads it, the scaled lengths, and the profiling dialog against the studio's own rules.

#include <gtest/gtest.h>

#include <vector>

#include "platform/registry/tests/temp_registry.h"
#include "tarn/studio/studio.h"
#include "tarn/studio/tests/fake_studio_manager.h"
#include "tarn/ui/windows/model/profiling_dialog.h"
#include "tarn/ui/windows/model/tests/history_fixture.h"
#include "tarn/ui/windows/model/window_factory.h"

namespace tarn::studio {
namespace {

using monitoring::CPlaybackStatisticsFeed;
using monitoring::PlaybackStatSample;
using monitoring::WindowKind;
using platform::com::ComPtr;
using W = ui::windows::CTarnPlaybackProfilingWnd;

// Global because the pace maker is a plain function without arguments, which has no other way to
// reach a test's state.
ui::windows::CSteppedPace g_pace;
std::unique_ptr<ui::windows::IReaderPace> TestPace() {
    return std::make_unique<ui::windows::testing::CPaceRef>(g_pace);
}

// Runs a real studio against a fake manager, with recording views in place of windows. The test
// plays the interrupt through manager_ and the window's reader through Drain().
class StatisticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousViews_ = monitoring::SetWindowViewFactory(&views_);
        previousWindows_ =
            monitoring::SetMonitoringWindowFactory(&ui::windows::LibraryWindowFactory());
        // Never stepped: the test drains the feed itself.
        ui::windows::history_testing::SetPaceMaker(&TestPace);
        EXPECT_EQ(
            CreateStudioInstance(nullptr, IID_ITarnProfiling, studio_.ReleaseAndGetVoidAddressOf()),
            S_OK);
        // The same handle is passed to manager_.Interrupt(), which is how an interrupt finds this
        // studio.
        Impl()->SetData(kHandle);
        EXPECT_EQ(Impl()->Attach(&manager_), S_OK);
        // Interrupts come from the test's own thread, so a stop that waited for one would hold up
        // the thread that has to send it.
        Impl()->Transport().SetStopWaitTimeout(0);
    }
    void TearDown() override {
        // The window is closed and the studio released while the test's factories are still
        // installed; only then are the earlier ones put back.
        studio_->ShowPlaybackStatistics(0, 0);
        studio_ = nullptr;
        ui::windows::history_testing::SetPaceMaker(nullptr);
        monitoring::SetMonitoringWindowFactory(previousWindows_);
        monitoring::SetWindowViewFactory(previousViews_);
    }
    CStudio* Impl() { return fakes::StudioOf(studio_.Get()); }
    // Takes what the feed holds, so a second call sees only what was written since. Without an
    // open window there is no feed and the result is empty. Clears are counted only when a counter
    // is passed, and the third callback's report is ignored.
    std::vector<std::pair<ULONG, PlaybackStatSample>> Drain(int* clears = nullptr) {
        std::vector<std::pair<ULONG, PlaybackStatSample>> samples;
        CPlaybackStatisticsFeed* feed = Impl()->StatisticsFeed();
        if (feed == nullptr) return samples;
        feed->Drain(
            [&] {
                if (clears) ++*clears;
            },
            [&](ULONG t, const PlaybackStatSample& s) { samples.emplace_back(t, s); },
            [](ULONG, ULONG) {});
        return samples;
    }

    static constexpr ULONG_PTR kHandle = 0x51;
    platform::testing::TempRegistry registry_;
    ui::windows::testing::CRecordingViews views_;
    monitoring::IWindowViewFactory* previousViews_ = nullptr;
    monitoring::IMonitoringWindowFactory* previousWindows_ = nullptr;
    fakes::FakeStudioManager manager_;
    ComPtr<ITarnProfiling> studio_;
};

TEST_F(StatisticsTest, TheFeedIsWrittenOnlyWhileTheWindowIsOpen) {
    EXPECT_EQ(Impl()->StatisticsFeed(), nullptr);
    ASSERT_EQ(studio_->ShowPlaybackStatistics(1, 0), S_OK);
    LONG shown = 0;
    studio_->IsPlaybackStatisticsShown(&shown);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(views_.record.args.title, u"Tarn Playback Statistics");
    EXPECT_NE(Impl()->StatisticsFeed(), nullptr);
    ASSERT_EQ(studio_->ShowPlaybackStatistics(0, 0), S_OK);
    EXPECT_EQ(Impl()->StatisticsFeed(), nullptr);
}

TEST_F(StatisticsTest, TheInterruptWritesEachPlayingTracksBufferedSamples) {
    ComPtr<ITarnStudio> studio;
    ASSERT_EQ(studio_->QueryInterface(IID_ITarnStudio, studio.ReleaseAndGetVoidAddressOf()), S_OK);
    ASSERT_EQ(studio->RegisterPlaybackStream(2), S_OK);
    ASSERT_EQ(studio->RegisterPlaybackStream(5), S_OK);
    ASSERT_EQ(studio_->ShowPlaybackStatistics(1, 0), S_OK);
    // Indexed by track: 6000 belongs to track 2 and 12288 to track 5, the two registered streams.
    manager_.forwardLengths = {0, 0, 6000, 0, 0, 12288};
    ComPtr<ITarnSynchro3> synchro;
    ASSERT_EQ(studio_->QueryInterface(IID_ITarnSynchro3, synchro.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ASSERT_EQ(synchro->SetMode(TarnSM_PLAY), S_OK);
    for (ULONG count = 1; count <= 3; ++count) manager_.Interrupt(kHandle, count);
    // Playback stops before the drain, so the samples read are those of the three interrupts.
    synchro->SetMode(TarnSM_STOP);
    const auto samples = Drain();
    ASSERT_FALSE(samples.empty());
    bool two = false, five = false;
    for (const auto& [track, s] : samples) {
        // Assigned and not accumulated, so the last sample of each track decides the outcome.
        if (track == 2) two = s.forward == 6000 && s.forwardPending >= 6000;
        if (track == 5) five = s.forward == 12288;
    }
    EXPECT_TRUE(two);
    EXPECT_TRUE(five);

    int clears = 0;
    // The drain above has already taken what registering and playing left in the feed, so the one
    // clear counted here comes from the revoke.
    studio->RevokePlaybackStreams();
    Drain(&clears);
    EXPECT_EQ(clears, 1);
}

TEST_F(StatisticsTest, RegisteringAStreamClearsWhatWasWritten) {
    ASSERT_EQ(studio_->ShowPlaybackStatistics(1, 0), S_OK);
    // Written by hand, without playback, so that the feed holds a sample for the registration to
    // discard.
    Impl()->StatisticsFeed()->AddPlaybackSample(1, {1, 2, 3, 4});
    ComPtr<ITarnStudio> studio;
    ASSERT_EQ(studio_->QueryInterface(IID_ITarnStudio, studio.ReleaseAndGetVoidAddressOf()), S_OK);
    ASSERT_EQ(studio->RegisterPlaybackStream(1), S_OK);
    int clears = 0;
    EXPECT_TRUE(Drain(&clears).empty());
    EXPECT_EQ(clears, 1);
}

// The stored lengths stay as they are and the rate alone changes the result: 12288 at 48000
// becomes 49152 at 192000, a factor of 4.
TEST_F(StatisticsTest, TheScaledLengthsFollowTheRateFamily) {
    struct Case {
        tagTarnSamplingRate rate;
        ULONGLONG factor;
    } cases[] = {{TarnSR_48000, 1}, {TarnSR_96000, 2}, {TarnSR_192000, 4}, {TarnSR_384000, 8}};
    for (const Case& c : cases) {
        // Changing the manager's rate is enough; the studio is not told, so the scaled figures
        // have to follow the current rate.
        manager_.rate = c.rate;
        EXPECT_EQ(Impl()->Profiling().GetScaledPlaybackCacheLength(), 12288 * c.factor);
        EXPECT_EQ(Impl()->Profiling().GetScaledPlaybackThreshold(), 10240 * c.factor);
        EXPECT_EQ(Impl()->Profiling().GetScaledPlaybackStallThreshold(), 2048 * c.factor);
        EXPECT_EQ(Impl()->Profiling().GetScaledRecordCacheLength(), 8192 * c.factor);
    }
    // Beyond 32 bits once scaled, the figure stays whole.
    ASSERT_EQ(studio_->SetPlaybackCacheLength(0xFFFFFFFFu, 0), S_OK);
    // The factor is still 8 from the loop's last case. The product, 34359738360, needs the 64-bit
    // type.
    EXPECT_EQ(Impl()->Profiling().GetScaledPlaybackCacheLength(), 0xFFFFFFFFull * 8);
}

TEST_F(StatisticsTest, TheProfilingDialogShowsWhatTheStudioKeeps) {
    // Set before the dialog opens, because the lowest stall threshold allowed depends on the
    // running mode.
    manager_.running = TarnRM_RENDER;
    // release() gives up the first owner's hold, so the cast pointer has a single owner, which
    // then moves into the dialog. The fixture doesn't know this dialog, so the test must call
    // Destroy() itself.
    auto* dialog =
        new W(std::unique_ptr<monitoring::IPlaybackProfilingSource>(
                  dynamic_cast<monitoring::IPlaybackProfilingSource*>(
                      Impl()->Profiling().WindowSource(WindowKind::PlaybackProfiling).release())),
              nullptr);
    ASSERT_TRUE(dialog->Open(nullptr));
    // The minimum stall threshold of render mode.
    dialog->OnTrackbarReleased(W::kStallTrackbar, 600);
    // The studio raised the 600 it was sent, and the dialog shows the value read back instead of
    // the one released.
    EXPECT_EQ(dialog->TrackbarPosition(W::kStallTrackbar), 2048);
    EXPECT_EQ(dialog->DialogControls().GetWindowText(W::kStallEdit), u"2048");
    // A threshold another client raised refuses the dialog's cache length.
    dialog->OnTrackbarReleased(W::kCacheTrackbar, 12288);
    // The cache length is raised first, since a threshold of 15000 would be above the 12288 in
    // force until then.
    ASSERT_EQ(studio_->SetPlaybackCacheLength(20000, 0), S_OK);
    ASSERT_EQ(studio_->SetPlaybackThreshold(15000, 0), S_OK);
    dialog->DialogControls().UserText(W::kCacheEdit, u"12288");
    // The dialog last read a threshold of 10240, so 12288 passes its own check and reaches the
    // studio. There it is below 15000 and refused, and the edit goes back to the 20000 in force.
    dialog->OnDialogCommand(W::kCacheSet, platform::ui::BN_CLICKED);
    EXPECT_EQ(dialog->DialogControls().GetWindowText(W::kCacheEdit), u"20000");

    dialog->OnDialogCommand(W::kResetToFactory, platform::ui::BN_CLICKED);
    ULONG v = 0;
    // Read from the studio itself, to show that the reset reached the settings and not just the
    // dialog's controls.
    studio_->GetPlaybackThreshold(&v);
    EXPECT_EQ(v, 10240u);
    EXPECT_EQ(dialog->DialogControls().GetWindowText(W::kThresholdEdit), u"10240");
    EXPECT_FALSE(dialog->DialogControls().IsWindowEnabled(W::kBurstSet));
    dialog->Destroy();
}

}  // namespace
}  // namespace tarn::studio
