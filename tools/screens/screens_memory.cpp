#include <QApplication>

#include <atomic>

#include "platform/registry/registry.h"
#include "tarn/ui/windows/model/memory_windows.h"
#include "tarn/ui/windows/window_frame.h"
#include "tools/screens/screens.h"

namespace tarn::ui::screens {

namespace {

using namespace tarn::monitoring;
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

bool Shot(const QDir& folder, const char* name, CTarnHistoryWnd* window, int width = 0) {
    return WindowShot(
        folder, name, window,
        [window] {
            for (int i = 0; i < 100; ++i) window->AcquireNow();
        },
        width);
}

}  // namespace

// Both memory windows with a hundred samples each.
bool Memory(const QDir& folder) {
    IWindowViewFactory* previous = SetWindowViewFactory(&WindowFrameFactory());
    // Wide enough for the whole status line.
    bool ok = Shot(folder, "window-memory-manager",
                   new CTarnMemoryManagerWnd(std::make_unique<Pools>(), nullptr), 720);
    ok &= Shot(folder, "window-memory-usage",
               new CTarnMemoryUsageWnd(std::make_unique<CoreMemory>(), nullptr));
    SetWindowViewFactory(previous);
    return ok;
}

}  // namespace tarn::ui::screens
