/*
 * Keeps the channel names a service listens to, matched as exact strings, under the service's own
 * mutex.
 */
#include "platform/sdk/cometd/service.h"

namespace cometd {

void service::subscribe(const std::string& channel) {
    std::lock_guard guard(lock_);
    channels_.insert(channel);
}

bool service::subscribed(const std::string& channel) const {
    std::lock_guard guard(lock_);
    return channels_.count(channel) != 0;
}

}  // namespace cometd
