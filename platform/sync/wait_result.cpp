/*
 * Writes wait outcomes as readable text, the status by name and the object index after it only
 * where an index has meaning.
 */
#include "platform/sync/wait_result.h"

#include <iterator>
#include <ostream>

namespace platform {

std::ostream& operator<<(std::ostream& os, WaitStatus status) {
    // Indexed by the enumerator's value, so the order must match WaitStatus.
    static const char* const kNames[] = {"Signaled", "Abandoned", "Timeout", "IoCompletion",
                                         "Failed"};
    const auto i = static_cast<std::size_t>(status);
    return os << (i < std::size(kNames) ? kNames[i] : "?");
}

std::ostream& operator<<(std::ostream& os, const WaitResult& result) {
    os << result.status;
    if (result.status == WaitStatus::Signaled || result.status == WaitStatus::Abandoned)
        os << "#" << result.index;
    return os;
}

}  // namespace platform
