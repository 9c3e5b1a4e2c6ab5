#pragma once
// The DNS-SD client over the system's mDNS daemon (reached on the D-Bus system bus): one event
// thread of its own runs every callback. IPv4 only.

#include "platform/sdk/zeroconf/client.h"

#include <chrono>
#include <memory>

namespace zeroconf {

struct avahi_settings {
    // How long a waiting registration, and the start-up, wait for the daemon's answer.
    std::chrono::milliseconds timeout{5000};
};

class avahi_client : public client {
public:
    // Connects to the daemon and waits until it runs; throws std::runtime_error when there is
    // none or it does not answer within the time-out (nothing is left running then).
    explicit avahi_client(int interface_index, avahi_settings settings = {});
    ~avahi_client() override;

    handle register_service(const std::string& name, const std::string& type, unsigned short port,
                            const std::vector<std::string>& subtypes) override;
    handle register_service(const std::string& name, const std::string& type, unsigned short port,
                            const std::vector<std::string>& subtypes,
                            std::function<void(registration_state)> on_state) override;
    handle browse(const std::string& type, const std::string& subtype, const std::string& domain,
                  std::shared_ptr<browser_listener> listener) override;
    handle resolve(const std::string& name, const std::string& type, const std::string& subtype,
                   std::shared_ptr<resolve_listener> listener) override;

    struct core;

private:
    std::shared_ptr<core> core_;
    avahi_settings settings_;
};

}  // namespace zeroconf
