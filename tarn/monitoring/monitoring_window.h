#pragma once
// The monitoring and debug windows, as the manager, the kernel handlers and the studio see
// them: a window kind, a typed source and a parent go in, a window object comes out. The
// library registers the one factory that builds them when it loads
// (tarn/ui/windows/model/window_factory.h); without a factory, or where the window's view
// cannot be made, no window is made and the callers answer as for a window that could not be
// shown. Nothing here knows the toolkit.
//
// A window is held in a CWindowSlot. The slot's holder shows and hides it from its own
// thread, while the window's user may close it from the window's thread at any time: the
// window then gives up its slot with ReleaseFromWindow. Whoever empties the slot first owns
// the window's end, so a window is destroyed exactly once and a holder never calls a window
// that has already gone.

#include <atomic>
#include <memory>

#include "platform/core/types.h"

struct tagMSG;

namespace tarn::monitoring {

enum class WindowKind : LONG {
    // The kernel handlers' windows.
    DebugKivo = 0,
    CommunicationMeter,
    CoreLoad,
    DMALoad,
    MemoryUsage,
    DebugLog,
    InputCheck,
    BoardMonitoring,
    // The manager's own.
    EngineMonitoring,
    IODevicesMonitoring,
    IOStatus,
    IODeviceIOStatus,
    MemoryManager,
    // The studio's.
    PlaybackStatistics,
    PlaybackProfiling,
    // The manager's hidden window that parents its own windows; never shown.
    GhostParent,
    // The host-insert workers' load, the studio's trace graph and the event logger.
    HostInsertLoad,
    DebugGraph,
    EventLogger,
};
inline constexpr int kWindowKindCount = static_cast<int>(WindowKind::EventLogger) + 1;

// What a window reads, as its kind needs it: each kind's source interface derives from this
// one and offers a few read-only methods over the engine's own interfaces. The adapter lives
// beside what it reads; the window owns it and calls it from its reader thread only, and its
// holder closes the window before what the adapter reads goes away.
class IWindowSource {
public:
    virtual ~IWindowSource() = default;
};
using WindowSourcePtr = std::unique_ptr<IWindowSource>;

class CWindowSlot;

class IMonitoringWindow {
public:
    // Builds what the window shows (graphs, tables); false when it cannot.
    virtual bool SetUp() = 0;
    // Makes the window visible (again); refused (logged) off the thread of its view.
    virtual void Show() = 0;
    // Closes the window and frees it, from any thread; the object is gone afterwards and its
    // source is no longer read.
    virtual void Destroy() = 0;

protected:
    ~IMonitoringWindow() = default;
};

class IMonitoringWindowFactory {
public:
    // `source` is what the window reads (null for a kind that reads nothing yet); `slot` the
    // slot the window gives up when its user closes it (null: closed only by the holder).
    // Null when the window cannot be made, or its view cannot be made here.
    virtual IMonitoringWindow* CreateMonitoringWindow(WindowKind kind, WindowSourcePtr source,
                                                      void* parent, CWindowSlot* slot) = 0;
    // The window framework's pre-translation of a host message, through the chain of windows
    // from the message's window upward; true when a window handled it.
    virtual bool PreTranslateMessage(tagMSG* message) {
        (void)message;
        return false;
    }

protected:
    ~IMonitoringWindowFactory() = default;
};

// Registers the factory (null removes it); returns the previous one.
IMonitoringWindowFactory* SetMonitoringWindowFactory(IMonitoringWindowFactory* factory);
IMonitoringWindowFactory* MonitoringWindowFactory();

class CWindowSlot {
public:
    CWindowSlot() = default;
    // Destroys a window still held.
    ~CWindowSlot() { Close(); }
    CWindowSlot(const CWindowSlot&) = delete;
    CWindowSlot& operator=(const CWindowSlot&) = delete;

    bool IsOpen() const { return window_.load(std::memory_order_acquire) != nullptr; }

    // Creates the window when the slot is empty (and runs its set-up when asked); a window
    // whose set-up fails is destroyed. `makeVisible` shows an open window again. True when a
    // window is open afterwards; the source goes unused when one was open already.
    bool Open(WindowKind kind, WindowSourcePtr source, void* parent, bool setUp, bool makeVisible,
              bool closableByUser = true);
    // Destroys the window when one is held.
    void Close();

    // The window's side: its user closed it. True when the slot still held `window`, which
    // then ends itself; false when the holder took it first and will destroy it.
    bool ReleaseFromWindow(IMonitoringWindow* window) {
        return window_.compare_exchange_strong(window, nullptr, std::memory_order_acq_rel);
    }

private:
    std::atomic<IMonitoringWindow*> window_{nullptr};
};

}  // namespace tarn::monitoring
