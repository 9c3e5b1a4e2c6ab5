#pragma once
// A server-side cometd service: it subscribes to channels and gets every message that a client
// publishes on one of them. An exception it raises becomes an unsuccessful reply to the sender.

#include "platform/sdk/cometd/client.h"

#include <json/value.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace cometd {

class service {
public:
    virtual ~service() = default;

    void subscribe(const std::string& channel);
    bool subscribed(const std::string& channel) const;

    // message is the whole cometd message, with "channel" and "data".
    virtual void message(const std::shared_ptr<client>& sender, const Json::Value& message) = 0;

private:
    mutable std::mutex lock_;
    std::set<std::string> channels_;
};

}  // namespace cometd
