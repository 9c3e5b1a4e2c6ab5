#pragma once
// The Tessel device as its sending sessions see it: the device lock and tables, the node's
// identity, clock and addresses, the engine's streams through the manager, the settings channel,
// and session names advertised through the node's DNS-SD client.

#include "ravenna/device/sending_session.h"

namespace device {

class tessel_device;

class tessel_source_host : public source_host {
public:
    explicit tessel_source_host(tessel_device& device) : device_(device) {}

    std::recursive_mutex& lock() override;
    std::vector<std::shared_ptr<session_source_base>> all_sources() override;
    std::shared_ptr<session_source_base> find_source_by_name(const std::string& name) override;
    Json::Value ios() override;
    std::string identity_name() override;
    std::string clock_domain() override;
    int dscp() override;
    std::string node_address() override;
    std::string server_address() override;
    uint32_t NewSsrc() override;
    unsigned GetSamplingRate() override;
    unsigned GetFrameSize() override;
    bool AddStream(CRTP_stream_info* stream, uint64_t* id) override;
    bool RemoveStream(uint64_t id) override;
    bool UpdateStream(uint64_t id, const std::string& name) override;
    void publish_settings(const Json::Value& message) override;
    // Registers "_rtsp._tcp" with the sub-type "_ravenna_session" (and `subtype`) on the
    // server's port; the outcome reaches `on_state` later, on the node's I/O context, unless the
    // handle was dropped by then. Raises when the node has no DNS-SD client or I/O context.
    std::shared_ptr<void> register_session(const std::string& name, const std::string& subtype,
                                           std::function<void(registration_state)> on_state) override;

private:
    tessel_device& device_;
};

}  // namespace device
