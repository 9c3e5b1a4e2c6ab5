#pragma once
// What the monitoring reads of the host-insert pool's workers.

#include "platform/core/hresult.h"
#include "platform/core/types.h"

namespace tarn::com {

// The host-insert workers of the Tessel engine; the manager has none until its pool exists.
class IHostInsertWorkers {
public:
    virtual ULONG WorkerCount() = 0;
    virtual HRESULT GetPeakLoad(ULONG worker, LONG reset, FLOAT* load) = 0;
    // Whether any studio has linked host-insert channels.
    virtual bool AnyStudioLinked() = 0;
    virtual bool IsLoadWindowShown() = 0;
    // The workers' load window shown (1) or hidden (0); E_FAIL without workers.
    virtual HRESULT ShowLoadWindow(LONG show, void* parent) {
        (void)show, (void)parent;
        return E_FAIL;
    }

protected:
    ~IHostInsertWorkers() = default;
};

}  // namespace tarn::com
