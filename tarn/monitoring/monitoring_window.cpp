/*
 * Holds the registered window factory in an atomic pointer and runs a slot's window from creation
 * to destruction. Open builds and sets up a window before publishing it in the slot; Close and the
 * window's own release compete for that pointer, so one of them ends it.
 */
#include "tarn/monitoring/monitoring_window.h"

#include <utility>

namespace tarn::monitoring {

namespace {
std::atomic<IMonitoringWindowFactory*> g_factory{nullptr};
}  // namespace

IMonitoringWindowFactory* SetMonitoringWindowFactory(IMonitoringWindowFactory* factory) {
    return g_factory.exchange(factory, std::memory_order_acq_rel);
}

IMonitoringWindowFactory* MonitoringWindowFactory() {
    return g_factory.load(std::memory_order_acquire);
}

bool CWindowSlot::Open(WindowKind kind, WindowSourcePtr source, void* parent, bool setUp,
                       bool makeVisible, bool closableByUser) {
    if (IMonitoringWindow* open = window_.load(std::memory_order_acquire)) {
        // The flag counts only for a window already open; a newly made one is shown regardless.
        if (makeVisible) open->Show();
        return true;
    }
    IMonitoringWindowFactory* factory = MonitoringWindowFactory();
    if (factory == nullptr) return false;
    IMonitoringWindow* window = factory->CreateMonitoringWindow(kind, std::move(source), parent,
                                                                closableByUser ? this : nullptr);
    if (window == nullptr) return false;
    if (setUp && !window->SetUp()) {
        window->Destroy();
        return false;
    }
    // Published before it is shown: a user can only close a window that is visible.
    IMonitoringWindow* expected = nullptr;
    // Fails when the slot was filled after the first check, so the loser destroys its own
    // unpublished window.
    if (!window_.compare_exchange_strong(expected, window, std::memory_order_acq_rel)) {
        // Opened meanwhile by another caller of the holder: keep that one.
        window->Destroy();
        return true;
    }
    window->Show();
    return true;
}

void CWindowSlot::Close() {
    // Emptying the slot first makes a concurrent ReleaseFromWindow fail; a second Close finds
    // null.
    if (IMonitoringWindow* window = window_.exchange(nullptr, std::memory_order_acq_rel))
        window->Destroy();
}

}  // namespace tarn::monitoring
