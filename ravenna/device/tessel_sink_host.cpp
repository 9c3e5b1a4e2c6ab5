// The Tessel device as its receiving sessions see it.
#include "platform/sdk/tools/resolver.h"
#include "ravenna/device/device_helpers.h"
#include "ravenna/device/node_services.h"
#include "ravenna/device/tessel_device.h"
#include "ravenna/device/tessel_session_sink.h"

namespace device {

class tessel_sink_host : public sink_host {
public:
    explicit tessel_sink_host(tessel_device& device) : device_(device) {}

    std::recursive_mutex& lock() override;
    std::vector<std::shared_ptr<session_sink_base>> all_sinks() override;
    Json::Value ios() override;
    std::string clock_domain() override;
    std::string server_address() override;
    unsigned GetSamplingRate() override;
    unsigned GetFrameSize() override;
    bool AddStream(CRTP_stream_info* stream, uint64_t* id) override;
    bool RemoveStream(uint64_t id) override;
    bool UpdateStream(uint64_t id, const std::string& name) override;
    void OnSinkStarted() override;
    void OnSinkStopped() override;
    bool JoinMulticastGroup(const std::string& group) override;
    bool LeaveMulticastGroup(const std::string& group) override;
    void publish_settings(const Json::Value& message) override;
    bool ready() override;

private:
    tessel_device& device_;
};

std::shared_ptr<session_sink_base> MakeTesselSink(tessel_device& device, uint32_t id) {
    return std::make_shared<tessel_session_sink>(std::make_shared<tessel_sink_host>(device), id,
                                                 device.manager_callback());
}

std::recursive_mutex& tessel_sink_host::lock() {
    return device_.lock();
}

std::vector<std::shared_ptr<session_sink_base>> tessel_sink_host::all_sinks() {
    std::vector<std::shared_ptr<session_sink_base>> out;
    for (auto& [id, s] : device_.sinks()) out.push_back(s);
    return out;
}

Json::Value tessel_sink_host::ios() {
    std::lock_guard guard(device_.lock());
    return Member(device_.document(), "ios");
}

std::string tessel_sink_host::clock_domain() {
    return device_.network().clock_domain();
}

std::string tessel_sink_host::server_address() {
    try {
        return ServerEndpoint().address().to_string();
    } catch (const std::exception&) {
        return std::string();
    }
}

unsigned tessel_sink_host::GetSamplingRate() {
    return device_.GetSamplingRate();
}
unsigned tessel_sink_host::GetFrameSize() {
    return device_.GetFrameSize();
}
bool tessel_sink_host::AddStream(CRTP_stream_info* stream, uint64_t* id) {
    return device_.AddStream(stream, id);
}
bool tessel_sink_host::RemoveStream(uint64_t id) {
    return device_.RemoveStream(id);
}
bool tessel_sink_host::UpdateStream(uint64_t id, const std::string& name) {
    return device_.UpdateStream(id, name);
}
void tessel_sink_host::OnSinkStarted() {
    device_.OnSinkStarted();
}
void tessel_sink_host::OnSinkStopped() {
    device_.OnSinkStopped();
}

bool tessel_sink_host::JoinMulticastGroup(const std::string& group) {
    try {
        return tools::resolver::resolve<clock_group_membership>()->JoinMulticastGroup(group);
    } catch (const std::exception&) {
        return false;
    }
}

bool tessel_sink_host::LeaveMulticastGroup(const std::string& group) {
    try {
        return tools::resolver::resolve<clock_group_membership>()->LeaveMulticastGroup(group);
    } catch (const std::exception&) {
        return false;
    }
}

bool tessel_sink_host::ready() {
    return device_.ready() == 1;
}

void tessel_sink_host::publish_settings(const Json::Value& message) {
    device_.publish(message, true);
}

}  // namespace device
