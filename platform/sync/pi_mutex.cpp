/*
 * Sets up a pthread mutex through an attribute object, which may be destroyed after initialisation
 * without affecting the mutex.
 */
#include "platform/sync/pi_mutex.h"

namespace platform::detail {

void InitPiMutex(pthread_mutex_t& mutex) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_NORMAL);
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

}  // namespace platform::detail
