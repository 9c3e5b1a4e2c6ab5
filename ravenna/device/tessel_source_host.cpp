/*
 * Answers the sending sessions' questions by forwarding them to the device, which is held by plain
 * reference and so must outlive this host. Reads of the device's document take the device lock and
 * return copies. Registering a session name is the one operation that finishes later: the work is
 * posted to the node's I/O context, and the returned handle decides whether its result is kept.
 */
#include "ravenna/device/tessel_source_host.h"

#include "platform/sdk/tools/resolver.h"
#include "ravenna/device/device_helpers.h"
#include "ravenna/device/json_keys.h"
#include "ravenna/device/node_services.h"
#include "ravenna/device/tessel_device.h"
#include "ravenna/device/zeroconf_client.h"

#include <boost/asio/post.hpp>

namespace device {

std::recursive_mutex& tessel_source_host::lock() {
    return device_.lock();
}

std::vector<std::shared_ptr<session_source_base>> tessel_source_host::all_sources() {
    std::vector<std::shared_ptr<session_source_base>> out;
    for (auto& [id, s] : device_.sources()) out.push_back(s);
    return out;
}

std::shared_ptr<session_source_base> tessel_source_host::find_source_by_name(
    const std::string& name) {
    return device_.find_source_by_name(name);
}

Json::Value tessel_source_host::ios() {
    // The device lock is recursive, so a session that already holds it can call this.
    std::lock_guard guard(device_.lock());
    return Member(device_.document(), "ios");
}

std::string tessel_source_host::identity_name() {
    std::lock_guard guard(device_.lock());
    // `name` may refer into the document, so the guard has to last until the string is copied out.
    // A value that is not a string gives an empty name.
    const Json::Value& name = Member(Member(device_.document(), "identity"), "name");
    return name.isString() ? name.asString() : std::string();
}

std::string tessel_source_host::clock_domain() {
    return device_.network().clock_domain();
}

int tessel_source_host::dscp() {
    return device_.network().dscp();
}

std::string tessel_source_host::node_address() {
    return device_.network().address();
}

std::string tessel_source_host::server_address() {
    try {
        return ServerEndpoint().address().to_string();
    } catch (const std::exception&) {
        return node_address();
    }
}

uint32_t tessel_source_host::NewSsrc() {
    return device_.NewSsrc();
}

unsigned tessel_source_host::GetSamplingRate() {
    return device_.GetSamplingRate();
}

unsigned tessel_source_host::GetFrameSize() {
    return device_.GetFrameSize();
}

bool tessel_source_host::AddStream(CRTP_stream_info* stream, uint64_t* id) {
    return device_.AddStream(stream, id);
}

bool tessel_source_host::RemoveStream(uint64_t id) {
    return device_.RemoveStream(id);
}

bool tessel_source_host::UpdateStream(uint64_t id, const std::string& name) {
    return device_.UpdateStream(id, name);
}

void tessel_source_host::publish_settings(const Json::Value& message) {
    device_.handler().publish(channel::kSettings, message, true);
}

std::shared_ptr<void> tessel_source_host::register_session(
    const std::string& name, const std::string& subtype,
    std::function<void(registration_state)> on_state) {
    // Resolved here and not in the posted work, so that a missing service raises to the caller
    // instead of being reported through `on_state`.
    auto client = tools::resolver::resolve<zeroconf::client>();
    auto io = tools::resolver::resolve<boost::asio::io_context>();
    std::vector<std::string> subtypes{"_ravenna_session"};
    if (!subtype.empty()) subtypes.push_back(subtype);
    const unsigned short port = ServerEndpoint().port();
    // The registration lives as long as the handle the source keeps.
    struct held {
        std::mutex lock;
        zeroconf::handle registration;
    };
    auto handle = std::make_shared<held>();
    // The posted work gets only this weak hold. A strong one would keep the registration alive
    // after the source had dropped its handle.
    std::weak_ptr<held> alive = handle;
    // Posting means that neither the registration nor `on_state` runs inside this call, where the
    // caller may be holding locks.
    boost::asio::post(*io, [client, name, subtypes, port, alive, on_state = std::move(on_state)] {
        if (alive.expired()) return;  // withdrawn before the answer came
        registration_state state = registration_state::registered;
        zeroconf::handle registration;
        try {
            registration = client->register_service(name, "_rtsp._tcp", port, subtypes);
        } catch (const std::exception&) {
            // The handle stays valid but holds no registration; the source learns of the failure
            // only through `on_state`.
            state = registration_state::failed;
        }
        // Checked a second time because the handle may be dropped while register_service is
        // working. From here `keep` holds the struct until the callback has returned.
        auto keep = alive.lock();
        if (!keep) return;  // withdrawn meanwhile: the registration goes with `registration`
        {
            std::lock_guard guard(keep->lock);
            keep->registration = std::move(registration);
        }
        // Called after the struct's lock is released, so the callback does not run under it.
        if (on_state) on_state(state);
    });
    return handle;
}

std::unique_ptr<source_host> MakeTesselSourceHost(tessel_device& device) {
    return std::make_unique<tessel_source_host>(device);
}

}  // namespace device
