#pragma once
// What the studio lifetime asks of the multi-board bus: wire a studio's kernels together over
// the bus when it runs, and take the wiring down when it stops or goes.

#include "platform/core/types.h"
#include "tarn/com/state/studio_data.h"

namespace tarn::com {

class IStudioBus {
public:
    virtual ~IStudioBus() = default;
    // S_OK for a studio on one board or one engine; S_FALSE, taking nothing more, for one that
    // already holds slots. On failure nothing stays attached.
    virtual HRESULT AttachStudioToBus(const CStudioData& studio) = 0;
    virtual HRESULT DetachStudioFromBus(const CStudioData& studio) = 0;
    virtual bool IsStudioOnBus(const CStudioData& studio) const = 0;
    // Free channels of a board's link: the inputs it can take (true) or the buses (false).
    virtual ULONG GetBoardCapacity(ULONG board, bool inputs) const = 0;
};

}  // namespace tarn::com
