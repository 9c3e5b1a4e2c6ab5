#include "ravenna/device/adservice.h"

#include <stdexcept>

namespace device {

void sources_browser::added(const std::string& name, int interface_index) {
    owner_->added(name, interface_index);
}

void sources_browser::removed(const std::string& name, int interface_index) {
    owner_->removed(name, interface_index);
}

zeroconf_adservice::zeroconf_adservice(std::shared_ptr<zeroconf::client> client,
                                       unsigned short port)
    : client_(std::move(client)), port_(port), listener_(std::make_shared<sources_browser>(this)) {
    browse_ = client_->browse("_rtsp._tcp", "_ravenna_session", "", listener_);
}

zeroconf_adservice::~zeroconf_adservice() {
    {
        std::lock_guard guard(registrations_lock_);
        http_subtyped_.reset();
        rtsp_subtyped_.reset();
        http_plain_.reset();
        rtsp_plain_.reset();
    }
    // Released first: no browse event may reach the listener once this object is going.
    browse_.reset();
    listener_.reset();
}

void zeroconf_adservice::register_node(const std::string& name) {
    zeroconf::handle old_http, old_rtsp;  // withdrawn after the lock is let go
    if (name.empty()) {
        {
            std::lock_guard guard(registrations_lock_);
            old_http = std::move(http_plain_);
            old_rtsp = std::move(rtsp_plain_);
            plain_name_.clear();
        }
        old_http.reset();
        old_rtsp.reset();
        return;
    }
    {
        // The pair already holds this name: registering it again would collide with itself.
        std::lock_guard guard(registrations_lock_);
        if (name == plain_name_ && http_plain_ && rtsp_plain_) return;
    }
    // Each waits at most the client's time-out; on a failure the new "_http._tcp" one is
    // withdrawn again and the previous pair stays.
    auto http = client_->register_service(name, "_http._tcp", port_, {});
    auto rtsp = client_->register_service(name, "_rtsp._tcp", port_, {});
    {
        std::lock_guard guard(registrations_lock_);
        old_http = std::exchange(http_plain_, std::move(http));
        old_rtsp = std::exchange(rtsp_plain_, std::move(rtsp));
        plain_name_ = name;
    }
    old_http.reset();
    old_rtsp.reset();
}

void zeroconf_adservice::register_node_subtypes(const std::string& name,
                                                const std::vector<std::string>& subtypes) {
    if (name.empty()) throw std::runtime_error("the node's name must not be empty");
    std::vector<std::string> all = {"_ravenna"};
    for (const auto& s : subtypes)
        if (!s.empty()) all.push_back(s);
    // Each is kept as soon as it is registered: a failure on "_rtsp._tcp" leaves the new
    // "_http._tcp" registration and the previous "_rtsp._tcp" one.
    zeroconf::handle old_http, old_rtsp;
    auto http = client_->register_service(name, "_http._tcp", port_, all);
    {
        std::lock_guard guard(registrations_lock_);
        old_http = std::exchange(http_subtyped_, std::move(http));
    }
    auto rtsp = client_->register_service(name, "_rtsp._tcp", port_, all);
    {
        std::lock_guard guard(registrations_lock_);
        old_rtsp = std::exchange(rtsp_subtyped_, std::move(rtsp));
    }
    old_http.reset();
    old_rtsp.reset();
}

zeroconf::handle zeroconf_adservice::register_session(
    const std::string& name, const std::string& extra_subtype,
    std::function<void(zeroconf::registration_state)> on_state) {
    if (name.empty()) throw std::runtime_error("'session_name' must not be empty");
    std::vector<std::string> subtypes = {"_ravenna_session"};
    if (!extra_subtype.empty()) subtypes.push_back(extra_subtype);
    return client_->register_service(name, "_rtsp._tcp", port_, subtypes, std::move(on_state));
}

std::vector<std::string> zeroconf_adservice::session_names() {
    std::lock_guard guard(lock_);
    std::vector<std::string> names;
    for (const auto& [key, count] : found_) {
        if (names.empty() || names.back() != key.first) names.push_back(key.first);
    }
    return names;
}

void zeroconf_adservice::added(const std::string& name, int interface_index) {
    std::lock_guard guard(lock_);
    ++found_[{name, interface_index}];
}

void zeroconf_adservice::removed(const std::string& name, int interface_index) {
    std::lock_guard guard(lock_);
    const auto it = found_.find({name, interface_index});
    if (it != found_.end() && --it->second == 0) found_.erase(it);
}

}  // namespace device
