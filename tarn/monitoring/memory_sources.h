#pragma once
// What the two memory windows read, each through its own narrow interface: the playback memory
// manager's pools for one, a back-end's engine allocation memory for the other. Both are read
// on the window's reader thread; an implementation answers without waiting on the UI thread.

#include <optional>

#include "platform/core/types.h"
#include "tarn/monitoring/monitoring_window.h"

namespace tarn::monitoring {

// One reading of the playback memory manager, in bytes. A peak covers the time since the
// previous reading.
struct MemoryManagerSample {
    ULONG audioUsed = 0;
    ULONG audioFree = 0;
    ULONG gainUsed = 0;
    ULONG gainFree = 0;
};

class IMemoryManagerSource : public IWindowSource {
public:
    // The full scale of the graph in bytes.
    virtual ULONG Capacity() = 0;
    // Reading the peaks restarts them from what is in use now. Nothing without a memory
    // manager.
    virtual std::optional<MemoryManagerSample> Read() = 0;
};

// Who a memory usage window belongs to; fixed while the window is open.
struct MemoryOwner {
    bool core = false;     // the real-time core's handler
    LONG boardNumber = 0;  // the number its back-end reports
    LONG boardIndex = 0;   // the board's place among the manager's
    LONG boardMode = 0;    // its processing mode, 1 to 6
};

class IMemoryUsageSource : public IWindowSource {
public:
    virtual MemoryOwner Owner() = 0;
    // Bytes of the engine's allocation memory; 0 from a back-end that has none.
    virtual ULONG Total() = 0;
    // Bytes in use; 0 when the back-end cannot tell.
    virtual ULONG Used() = 0;
};

}  // namespace tarn::monitoring
