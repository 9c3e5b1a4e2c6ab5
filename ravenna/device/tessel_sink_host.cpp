// The Tessel device as its receiving sessions see it.
#include "platform/sdk/tools/resolver.h"
#include "ravenna/device/device_helpers.h"
#include "ravenna/device/node_services.h"
#include "ravenna/device/tessel_device.h"
#include "ravenna/device/tessel_session_sink.h"

namespace device {

// Passes what a receiving session asks for on to its device, taking a strong hold on the device
// only for the length of a call. Once the device is gone, queries answer empty, zero or false and
// notifications are dropped, so a late sink needs no check of its own. Multicast membership and
// the server's address come from the node's services instead and do not depend on that hold.
class tessel_sink_host : public sink_host {
public:
    // A sink may outlive the device (a reply it waits for holds it): it keeps the device's lock
    // and only a weak hold on the device, whose operations then do nothing.
    explicit tessel_sink_host(tessel_device& device)
        : device_(std::dynamic_pointer_cast<tessel_device>(device.shared_from_this())),
          lock_(device.shared_lock()) {}

    std::recursive_mutex& lock() override { return *lock_; }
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
    std::weak_ptr<tessel_device> device_;
    std::shared_ptr<std::recursive_mutex> lock_;
};

// The device must already be owned by a shared_ptr, because the host's constructor calls
// shared_from_this(). Called from the device's own constructor, this would raise
// std::bad_weak_ptr.
std::shared_ptr<session_sink_base> MakeTesselSink(tessel_device& device, uint32_t id) {
    return std::make_shared<tessel_session_sink>(std::make_shared<tessel_sink_host>(device), id,
                                                 device.manager_callback());
}

// The list shares ownership of the sinks, so they stay alive for the caller even if the device
// drops them from its table meanwhile.
std::vector<std::shared_ptr<session_sink_base>> tessel_sink_host::all_sinks() {
    std::vector<std::shared_ptr<session_sink_base>> out;
    if (const auto d = device_.lock())
        for (auto& [id, s] : d->sinks()) out.push_back(s);
    return out;
}

Json::Value tessel_sink_host::ios() {
    const auto d = device_.lock();
    if (!d) return Json::Value();
    // Held until the returned value has been built, so the document cannot change under the copy.
    // The guard is released before `d`, which may be the last hold on the device.
    std::lock_guard guard(d->lock());
    return Member(d->document(), "ios");
}

std::string tessel_sink_host::clock_domain() {
    const auto d = device_.lock();
    return d ? d->network().clock_domain() : std::string();
}

// Gives an empty string when the endpoint cannot be had, whereas the source host falls back to the
// node's address.
std::string tessel_sink_host::server_address() {
    try {
        return ServerEndpoint().address().to_string();
    } catch (const std::exception&) {
        return std::string();
    }
}

unsigned tessel_sink_host::GetSamplingRate() {
    const auto d = device_.lock();
    return d ? d->GetSamplingRate() : 0;
}
unsigned tessel_sink_host::GetFrameSize() {
    const auto d = device_.lock();
    return d ? d->GetFrameSize() : 0;
}
// When the device is gone, the && stops before the call and `id` is left unwritten.
bool tessel_sink_host::AddStream(CRTP_stream_info* stream, uint64_t* id) {
    const auto d = device_.lock();
    return d && d->AddStream(stream, id);
}
bool tessel_sink_host::RemoveStream(uint64_t id) {
    const auto d = device_.lock();
    return d && d->RemoveStream(id);
}
bool tessel_sink_host::UpdateStream(uint64_t id, const std::string& name) {
    const auto d = device_.lock();
    return d && d->UpdateStream(id, name);
}
void tessel_sink_host::OnSinkStarted() {
    if (const auto d = device_.lock()) d->OnSinkStarted();
}
void tessel_sink_host::OnSinkStopped() {
    if (const auto d = device_.lock()) d->OnSinkStopped();
}

// A node without the membership service raises in resolve; the sink sees that as a plain false.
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
    const auto d = device_.lock();
    // The device's answer is more than a yes or no: only 1 counts as ready here.
    return d && d->ready() == 1;
}

void tessel_sink_host::publish_settings(const Json::Value& message) {
    if (const auto d = device_.lock()) d->publish(message, true);
}

}  // namespace device
