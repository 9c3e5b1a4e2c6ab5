/*
 * Describes a handler to its windows and reads its engine memory for the memory usage window.
 */
#include "tarn/kernel/windows/memory_usage_source.h"

#include "tarn/kernel/kernel_handler.h"

namespace tarn::kernel {

monitoring::MemoryOwner HandlerWindowOwner(CKernelHandler& handler) {
    monitoring::MemoryOwner owner;
    // The handler's run-time type alone decides between core and board.
    owner.core = dynamic_cast<CRTXKernelHandler*>(&handler) != nullptr;
    LONG number = 0;
    // Without a number the owner keeps its default; the remaining fields are filled regardless.
    if (handler.GetBoardNumber(&number) == S_OK) owner.boardNumber = number;
    owner.boardIndex = handler.BoardPosition();
    owner.boardMode = handler.ProcessingMode();
    return owner;
}

monitoring::MemoryOwner CHandlerMemoryUsageSource::Owner() {
    return HandlerWindowOwner(handler_);
}

ULONG CHandlerMemoryUsageSource::Total() {
    ULONG size = 0;
    // Null marks the figure not wanted.
    handler_.ReadEngineMemory(nullptr, &size);
    return size;
}

ULONG CHandlerMemoryUsageSource::Used() {
    ULONG used = 0;
    handler_.ReadEngineMemory(&used, nullptr);
    return used;
}

}  // namespace tarn::kernel
