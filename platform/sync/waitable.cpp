/*
 * Holds the dispatcher mutex for exactly as long as a StateLock object lives.
 */
#include "platform/sync/waitable.h"

#include "platform/sync/thread_context.h"

namespace platform {

Waitable::StateLock::StateLock() { pthread_mutex_lock(&detail::DispatcherMutex()); }
Waitable::StateLock::~StateLock() { pthread_mutex_unlock(&detail::DispatcherMutex()); }

}  // namespace platform
