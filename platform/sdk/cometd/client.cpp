/*
 * Keeps one client's set of channel names and turns a delivery into a send only when the channel
 * is in that set. The lock is released before send runs, so a transport's send may call back into
 * the subscriptions.
 */
#include "platform/sdk/cometd/client.h"

namespace cometd {

void client::subscribe(const std::string& channel) {
    std::lock_guard guard(lock_);
    channels_.insert(channel);
}

void client::unsubscribe(const std::string& channel) {
    std::lock_guard guard(lock_);
    channels_.erase(channel);
}

bool client::subscribed(const std::string& channel) const {
    std::lock_guard guard(lock_);
    return channels_.count(channel) != 0;
}

bool client::deliver(const std::string& channel, const Json::Value& data) {
    if (!subscribed(channel)) return false;
    Json::Value message(Json::objectValue);
    message["channel"] = channel;
    message["data"] = data;
    send(message);
    return true;
}

}  // namespace cometd
