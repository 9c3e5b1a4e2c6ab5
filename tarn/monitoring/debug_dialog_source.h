#pragma once
// What every debug dialog of a kernel handler reads first: whose it is.

#include "tarn/monitoring/memory_sources.h"

namespace tarn::monitoring {

// Who a debug dialog belongs to; fixed while it is open.
class IDebugDialogSource : public IWindowSource {
public:
    virtual MemoryOwner Owner() = 0;
};

}  // namespace tarn::monitoring
