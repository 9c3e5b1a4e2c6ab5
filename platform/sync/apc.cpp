#include "platform/sync/apc.h"

#include "platform/core/hresult.h"
#include "platform/sync/thread_context.h"

namespace platform {

bool QueueApc(const ThreadRef& thread, std::function<void()> procedure) {
    if (!thread || !procedure) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    auto node = std::make_unique<detail::ApcNode>();
    node->procedure = std::move(procedure);
    detail::ThreadContext& target = *thread.Context();
    bool queued = false;
    {
        std::lock_guard guard(target.apcLock);
        if (!target.ended) {
            target.apcs.push(std::move(node));
            queued = true;
        }
    }
    // A waiter that looked at its queue before this push had already said it waits.
    if (queued) {
        if (target.ClaimAlertable()) target.Release(detail::WaitState::Alerted);
        return true;
    }
    // Freed here, outside the lock: its captures may do anything when destroyed.
    node.reset();
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

}  // namespace platform
