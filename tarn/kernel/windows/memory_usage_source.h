#pragma once
// The memory usage window's view of a kernel handler: the engine allocation memory of its
// back-end and who the handler is.

#include "tarn/monitoring/memory_sources.h"

namespace tarn::kernel {

class CKernelHandler;

// Who a handler's window belongs to: the real-time core or a board, its number, place and mode.
monitoring::MemoryOwner HandlerWindowOwner(CKernelHandler& handler);

class CHandlerMemoryUsageSource final : public monitoring::IMemoryUsageSource {
public:
    // The handler outlives the window that reads it.
    explicit CHandlerMemoryUsageSource(CKernelHandler& handler) : handler_(handler) {}

    monitoring::MemoryOwner Owner() override;
    ULONG Total() override;
    ULONG Used() override;

private:
    CKernelHandler& handler_;
};

}  // namespace tarn::kernel
