/*
 * Screens the caller's objects, then hands them to the wait engine, which does the locking,
 * sleeping and releasing on the calling thread.
 */
#include "platform/sync/wait.h"

#include "platform/core/hresult.h"
#include "platform/sync/wait_engine.h"

namespace platform {

WaitResult WaitAny(std::span<Waitable* const> objects, std::chrono::milliseconds timeout,
                   bool alertable) {
    // The engine copies the objects into arrays of MAXIMUM_WAIT_OBJECTS entries and dereferences
    // each one, so a larger count or a null must stop here.
    bool valid = !objects.empty() && objects.size() <= MAXIMUM_WAIT_OBJECTS;
    for (std::size_t i = 0; valid && i < objects.size(); ++i) valid = objects[i] != nullptr;
    if (!valid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return {WaitStatus::Failed, 0};
    }
    return detail::WaitEngine::Wait(objects, timeout, alertable);
}

WaitResult WaitAny(std::initializer_list<Waitable*> objects, std::chrono::milliseconds timeout,
                   bool alertable) {
    return WaitAny(std::span<Waitable* const>(objects.begin(), objects.size()), timeout, alertable);
}

WaitResult WaitOne(Waitable& object, std::chrono::milliseconds timeout, bool alertable) {
    // A reference makes a one-element array, so neither count nor null needs checking.
    Waitable* const objects[] = {&object};
    return detail::WaitEngine::Wait(objects, timeout, alertable);
}

}  // namespace platform
