#pragma once
// The node's network settings: the "network" section of the device state (host name, the
// interface, the PTP clock parameters, the QoS marking), its defaults, and how a settings
// message changes it. The object only stores and publishes: it reconfigures nothing.

#include "ravenna/device/collaborators.h"

#include <json/value.h>

#include <memory>
#include <string>

namespace device {

// The host name the node shows: the part before the last ".local" when the name holds one.
std::string NodeHostName(const std::string& system_name);

class device_network_base : public standard_network {
public:
    // Reads the host name and the HTTP/RTSP server's listening address.
    explicit device_network_base(std::shared_ptr<cometd::handler> handler);
    ~device_network_base() override;

    void configure(const Json::Value& message) override;
    void state(Json::Value& out) override;
    // "PTPv2 " and the clock's domain.
    std::string clock_domain() override;
    int dscp() override;
    std::string address() override;
    virtual void OnInterfaceChanged() {}

private:
    std::shared_ptr<Json::Value> document_;
};

class tessel_network : public device_network_base {
public:
    using device_network_base::device_network_base;
    ~tessel_network() override;
};

}  // namespace device
