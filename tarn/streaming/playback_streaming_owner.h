#pragma once
// What the playback streaming reads of its studio.

#include "tarn/streaming/extra_process_copy.h"
#include "tarn/streaming/studio_kernel.h"
#include "tarn/typelib/tarnlib_studio.h"

namespace tarn::studio {

class IPlaybackStreamingOwner {
public:
    // The studio's kernel; null before the studio is attached to its manager.
    virtual IStudioKernel* StreamingKernel() = 0;
    virtual tagTarnSyncMode StreamingMode() = 0;
    // A wrap the transport follows (ticks).
    virtual void AddStreamingLoop(bool reverse, LONGLONG in, LONGLONG out, ULONG track) = 0;
    // The stream's extra-process entry, referenced; false when it has none.
    virtual bool CopyExtraProcessEntry(ULONG stream, ExtraProcessCopy& entry) = 0;
    virtual void ResetExtraProcesses() = 0;
    // Record packets into the host's buffers (the receive thread's record processing).
    virtual void ProcessRecord(bool /*all*/) {}

protected:
    ~IPlaybackStreamingOwner() = default;
};

}  // namespace tarn::studio
