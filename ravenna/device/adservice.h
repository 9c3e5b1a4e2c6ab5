#pragma once
// The node's advertisement service over the kit's DNS-SD client: the node under "_http._tcp" and
// "_rtsp._tcp", once plainly and once with the RAVENNA sub-types, each session source under
// "_rtsp._tcp" with "_ravenna_session", and the names of the sessions other nodes offer.

#include "platform/sdk/zeroconf/client.h"
#include "ravenna/device/collaborators.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace device {

class zeroconf_adservice;

// Hears the session browse on the DNS-SD thread and hands it to its service.
class sources_browser : public zeroconf::browser_listener {
public:
    explicit sources_browser(zeroconf_adservice* owner) : owner_(owner) {}
    void added(const std::string& name, int interface_index) override;
    void removed(const std::string& name, int interface_index) override;

private:
    zeroconf_adservice* owner_;
};

class zeroconf_adservice : public adservice {
public:
    // Every registration carries `port` (the HTTP/RTSP server's). Starts the session browse.
    zeroconf_adservice(std::shared_ptr<zeroconf::client> client, unsigned short port);
    ~zeroconf_adservice() override;

    // Both plain registrations or, on a failure, the previous pair kept; "" withdraws the pair.
    void register_node(const std::string& name) override;
    // "_ravenna" and the non-empty `subtypes` (the vendor's).
    void register_node_subtypes(const std::string& name,
                                const std::vector<std::string>& subtypes) override;
    zeroconf::handle register_session(
        const std::string& name, const std::string& extra_subtype,
        std::function<void(zeroconf::registration_state)> on_state) override;
    // Ascending byte order, each name once.
    std::vector<std::string> session_names() override;

private:
    friend class sources_browser;
    void added(const std::string& name, int interface_index);
    void removed(const std::string& name, int interface_index);

    std::shared_ptr<zeroconf::client> client_;
    unsigned short port_;

    std::mutex registrations_lock_;
    zeroconf::handle http_subtyped_;
    zeroconf::handle rtsp_subtyped_;
    zeroconf::handle http_plain_;
    zeroconf::handle rtsp_plain_;
    std::string plain_name_;

    std::recursive_mutex lock_;
    // A session seen on two interfaces is offered until it has left both.
    std::map<std::pair<std::string, int>, unsigned> found_;
    std::shared_ptr<sources_browser> listener_;
    zeroconf::handle browse_;
};

}  // namespace device
