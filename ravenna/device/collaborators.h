#pragma once
// The device's collaborators that later parts of the node provide: the network settings object,
// the advertisement service, the listening endpoint of the HTTP/RTSP server and the clock-group
// membership. Each is reached through the kit's service registry or given to the constructor.

#include "platform/sdk/cometd/handler.h"
#include "platform/sdk/zeroconf/client.h"

#include <json/value.h>

#include <memory>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace device {

class standard_network {
public:
    explicit standard_network(std::shared_ptr<cometd::handler> handler)
        : handler_(std::move(handler)) {}
    virtual ~standard_network() = default;

    // Applies a settings message whose path begins with "$.network".
    virtual void configure(const Json::Value& message) = 0;
    // Writes the "network" member of the state into out.
    virtual void state(Json::Value& out) = 0;
    // The PTP clock description the sessions put into their descriptions.
    virtual std::string clock_domain() = 0;
    virtual int dscp() = 0;
    // The node interface's dotted IPv4 address.
    virtual std::string address() { return "0.0.0.0"; }

protected:
    std::shared_ptr<cometd::handler> handler_;
    std::recursive_mutex lock_;
};

class adservice {
public:
    virtual ~adservice() = default;
    // Registers the node under name; throws std::runtime_error("Service registration failed.").
    virtual void register_node(const std::string& name) = 0;
    // Registers the node under name with its vendor's sub-types.
    virtual void register_node_subtypes(const std::string& name,
                                        const std::vector<std::string>& subtypes) = 0;
    // Names of the sessions found on the network.
    virtual std::vector<std::string> session_names() = 0;
    // Advertises a session source under name; returns at once, on_state hears the outcome.
    // Dropping the handle withdraws it.
    virtual zeroconf::handle register_session(
        const std::string& name, const std::string& extra_subtype,
        std::function<void(zeroconf::registration_state)> on_state) {
        (void)name, (void)extra_subtype, (void)on_state;
        throw std::runtime_error("sessions cannot be advertised here");
    }
};

// The HTTP/RTSP server's listening socket; throws a system error "local_endpoint" when it has none.
class listening_endpoint {
public:
    virtual ~listening_endpoint() = default;
    virtual std::string local_address() = 0;
};

// Counted membership of multicast groups (the PTP clock-domain groups) on the node's interface.
class clock_group_membership {
public:
    virtual ~clock_group_membership() = default;
    virtual bool JoinMulticastGroup(const std::string& group) = 0;
    virtual bool LeaveMulticastGroup(const std::string& group) = 0;
};

}  // namespace device
