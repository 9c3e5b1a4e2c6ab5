#pragma once
// One connected cometd client as the handler sees it: its id, the channels it subscribed to and
// the way a message reaches it. The transport derives from it and implements `send`.

#include <json/value.h>

#include <mutex>
#include <set>
#include <string>

namespace cometd {

class client {
public:
    explicit client(std::string id) : id_(std::move(id)) {}
    virtual ~client() = default;
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    const std::string& id() const { return id_; }

    void subscribe(const std::string& channel);
    void unsubscribe(const std::string& channel);
    bool subscribed(const std::string& channel) const;

    // Sends {"channel", "data"} to this client alone, only when it subscribed to the channel.
    // Returns whether it was sent.
    bool deliver(const std::string& channel, const Json::Value& data);

    // Hands one whole message to the transport (a delivery or a reply).
    virtual void send(const Json::Value& message) = 0;

private:
    const std::string id_;
    mutable std::mutex lock_;
    std::set<std::string> channels_;
};

}  // namespace cometd
