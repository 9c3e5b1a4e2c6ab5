/*
 * Draws the playback statistics window and the profiling dialog from made-up sources and saves a
 * picture of each. A private registry directory and the frame factory are set up before either
 * window exists; the factory is put back at the end and the directory is removed last. The
 * statistics window is sampled by hand, with one engine period fed in before each acquire. Each
 * window is then shown, its frame is found by type among the application's top-level widgets and
 * grabbed, and the window is destroyed.
 */
#include <stdlib.h>

#include <QApplication>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>

#include "tarn/ui/windows/dialog_frame.h"
#include "tarn/ui/windows/model/playback_stat_window.h"
#include "tarn/ui/windows/model/profiling_dialog.h"
#include "tarn/ui/windows/window_frame.h"
#include "tools/screens/screens.h"

namespace tarn::ui::screens {

namespace {

using namespace tarn::monitoring;
using namespace tarn::ui::windows;

// A studio playing five tracks at 96 kHz and recording one: the caches drain between requests
// and fill again when the host delivers.
class PlayingStudio final : public IPlaybackStatisticsSource {
public:
    CPlaybackStatisticsFeed* Feed() override { return &feed_; }
    std::vector<ULONG> PlaybackTracks() override { return {0, 1, 2, 3, 7}; }
    std::vector<ULONG> RecordTracks() override { return {2}; }
    PlaybackStatScales Scales() override { return {24576, 20480, 4096, 16384}; }

    // One period of the engine.
    void Period() {
        const int step = step_++;
        // The absolute sine runs between 0 and 1 and repeats about every 26 steps (pi / 0.12), so
        // a hundred periods show almost four swells.
        const double wave = std::fabs(std::sin(step * 0.12));
        for (ULONG track : {0u, 7u}) {
            // At step 0 the wave is 0, so track 0 gets 12000 ahead, 18000 with the pending 6000,
            // and 12000 behind. The 300 per track number puts track 7 2100 higher, which keeps the
            // two apart.
            const ULONG ahead = 12000 + static_cast<ULONG>(wave * 11000) + track * 300;
            const ULONG pending = step % 9 < 4 ? 6000 : 0;
            const ULONG behind = 3000 + static_cast<ULONG>((1 - wave) * 9000);
            feed_.AddPlaybackSample(track, {ahead, ahead + pending, behind, behind + 2000});
        }
        feed_.AddRecordSample(2, 2000 + static_cast<ULONG>(wave * 12000));
    }

private:
    CPlaybackStatisticsFeed feed_;
    std::atomic<int> step_{0};
};

class Settings final : public IPlaybackProfilingSource {
public:
    // The table is indexed by the enum's number, so its order must follow ProfilingValue and a new
    // value needs an entry here.
    HRESULT Get(ProfilingValue which, ULONG* value) override {
        static const ULONG kValues[] = {24576, 20480, 4096, 0, 4096, 1, 300000};
        *value = kValues[static_cast<int>(which)];
        return S_OK;
    }
    HRESULT Set(ProfilingValue, ULONG) override { return S_OK; }
    HRESULT ResetToFactory() override { return S_OK; }
};

// The windows read and write their settings: the pictures keep a registry of their own for the
// run, so neither the user's settings change them nor they the user's.
class OwnRegistry {
public:
    OwnRegistry() {
        // Copied into a string at once, as a later setenv may invalidate the pointer getenv
        // returned.
        if (const char* before = std::getenv("TARN_REGISTRY_DIR")) previous_ = before;
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarn-screens-registry-XXXXXX").string();
        // mkdtemp writes the real name over the X's in pattern. If it fails, dir_ stays empty, the
        // environment is untouched and the destructor does nothing.
        if (::mkdtemp(pattern.data()) == nullptr) return;
        dir_ = pattern;
        ::setenv("TARN_REGISTRY_DIR", pattern.c_str(), 1);
    }
    ~OwnRegistry() {
        if (dir_.empty()) return;
        if (previous_)
            ::setenv("TARN_REGISTRY_DIR", previous_->c_str(), 1);
        else
            ::unsetenv("TARN_REGISTRY_DIR");
        // With an error code a failed removal is reported there instead of thrown out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    OwnRegistry(const OwnRegistry&) = delete;
    OwnRegistry& operator=(const OwnRegistry&) = delete;

private:
    std::optional<std::string> previous_;
    std::filesystem::path dir_;
};

template <class Frame>
Frame* Shown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* frame = dynamic_cast<Frame*>(w); frame != nullptr && frame->isVisible())
            return frame;
    return nullptr;
}

}  // namespace

// The playback statistics window with a hundred periods and its record row, and the profiling
// dialog with a stored record cache length beyond the trackbar's first range.
bool Playback(const QDir& folder) {
    const OwnRegistry registry;
    IWindowViewFactory* previous = SetWindowViewFactory(&WindowFrameFactory());
    auto source = std::make_unique<PlayingStudio>();
    // The window takes over the source in the next line, so this pointer serves to feed it while
    // the window lives and must not be used after Destroy.
    PlayingStudio* studio = source.get();
    auto* window = new CTarnPlaybackStatWnd(std::move(source), nullptr);
    bool ok = false;
    if (window->Open(nullptr)) {
        window->SetDrawRecord(true);
        window->SetHistorySize(100);
        for (int i = 0; i < 100; ++i) {
            studio->Period();
            window->AcquireNow();
        }
        window->Show();
        QApplication::processEvents();
        if (auto* frame = Shown<CWindowFrame>()) {
            frame->resize(420, 360);
            QApplication::processEvents();
            ok = Save(folder, "window-playback-statistics", frame->GrabWindow(), 2);
        }
        window->Destroy();
        QApplication::processEvents();
    }
    auto* dialog = new CTarnPlaybackProfilingWnd(std::make_unique<Settings>(), nullptr);
    if (dialog->Open(nullptr)) {
        dialog->Show();
        QApplication::processEvents();
        if (auto* frame = Shown<CDialogFrame>())
            ok &= Save(folder, "window-playback-profiling", frame->grab().toImage(), 2);
        else
            ok = false;
        dialog->Destroy();
        QApplication::processEvents();
    }
    SetWindowViewFactory(previous);
    return ok;
}

}  // namespace tarn::ui::screens
