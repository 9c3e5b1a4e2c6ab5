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
    {
        detail::DispatcherGuard guard;
        if (!target.ended) {
            target.apcs.push(std::move(node));
            if (target.waitState == detail::WaitState::Waiting && target.alertable) {
                pthread_cond_signal(&target.wakeup);
            }
            return true;
        }
    }
    // Freed here, outside the lock: its captures may do anything when destroyed.
    node.reset();
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

}  // namespace platform
