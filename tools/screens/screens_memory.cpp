#include <QApplication>

#include <atomic>

#include "platform/registry/registry.h"
#include "tarn/ui/windows/model/memory_windows.h"
#include "tarn/ui/windows/window_frame.h"
#include "tools/screens/screens.h"

namespace tarn::ui::screens {

namespace {

using namespace tarn::ui::windows;

constexpr ULONG kMiB = 1024 * 1024;

// A memory manager whose pools swell and drain as playback comes and goes.
class Pools final : public IMemoryManagerSource {
public:
    ULONG Capacity() override { return 40 * kMiB; }
    std::optional<MemoryManagerSample> Read() override {
        const ULONG wave = (++step_ % 40) * kMiB / 4;
        return MemoryManagerSample{6 * kMiB + wave, 4 * kMiB, 2 * kMiB + wave / 4, kMiB};
    }

private:
    // The picture takes samples itself while the window's reader runs too.
    std::atomic<ULONG> step_{0};
};

// The real-time core's allocation memory, filling up.
class CoreMemory final : public IMemoryUsageSource {
public:
    MemoryOwner Owner() override { return {true, 0, 0, 6}; }
    ULONG Total() override { return 256 * kMiB; }
    ULONG Used() override { return used_ += 3 * kMiB / 2; }

private:
    std::atomic<ULONG> used_{40 * kMiB};
};

}  // namespace

bool WindowShot(const QDir& folder, const char* name, CTarnHistoryWnd* window, int readings) {
    if (!window->Open(nullptr)) return false;
    for (int i = 0; i < readings; ++i) window->AcquireNow();
    window->Show();
    for (int round = 0; round < 3; ++round) QApplication::processEvents();
    bool ok = false;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* frame = dynamic_cast<CWindowFrame*>(w);
        if (frame == nullptr || !frame->isVisible()) continue;
        frame->repaint();
        QApplication::processEvents();
        ok = Save(folder, name, frame->GrabWindow(), 2);
    }
    window->Destroy();
    QApplication::processEvents();
    return ok;
}

// Both memory windows with a hundred samples each.
bool Memory(const QDir& folder) {
    IWindowViewFactory* previous = SetWindowViewFactory(&WindowFrameFactory());
    bool ok = WindowShot(folder, "window-memory-manager",
                         new CTarnMemoryManagerWnd(std::make_unique<Pools>(), nullptr), 100);
    ok &= WindowShot(folder, "window-memory-usage",
                     new CTarnMemoryUsageWnd(std::make_unique<CoreMemory>(), nullptr), 100);
    SetWindowViewFactory(previous);
    return ok;
}

}  // namespace tarn::ui::screens
