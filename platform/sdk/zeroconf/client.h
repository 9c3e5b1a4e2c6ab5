#pragma once
// The kit's DNS-SD client, bound to one network interface: it registers services (with sub-types),
// browses for a type or sub-type and resolves an instance to an IPv4 address and port. Each
// operation returns a handle; releasing the handle withdraws the registration or ends the browse
// or resolution. Listeners and completion callbacks run on the client's one DNS-SD thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zeroconf {

enum class registration_state { registered, failed, name_conflict };

using handle = std::shared_ptr<void>;

class browser_listener {
public:
    virtual ~browser_listener() = default;
    // An instance appeared (or went away) on the interface with that index.
    virtual void added(const std::string& name, int interface_index) = 0;
    virtual void removed(const std::string& name, int interface_index) = 0;
};

class resolve_listener {
public:
    virtual ~resolve_listener() = default;
    // The instance is reachable at address (dotted IPv4) and port; reported again when it moves.
    virtual void resolved(const std::string& name, const std::string& address,
                          unsigned short port) = 0;
    virtual void removed(const std::string& name) = 0;
};

// The text every failed waiting registration raises.
inline constexpr const char* kRegistrationFailed = "Service registration failed.";

class client {
public:
    // An index below 1 means every interface.
    explicit client(int interface_index) : interface_index_(interface_index) {}
    virtual ~client() = default;
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    // Registers and waits for the answer; a failure, a name conflict or no answer within the
    // client's time-out raises std::runtime_error(kRegistrationFailed).
    virtual handle register_service(const std::string& name, const std::string& type,
                                    unsigned short port,
                                    const std::vector<std::string>& subtypes) = 0;
    // Returns at once; on_state learns later whether the name was registered, failed or is held
    // by another host (a conflict is reported, the name is never changed).
    virtual handle register_service(const std::string& name, const std::string& type,
                                    unsigned short port, const std::vector<std::string>& subtypes,
                                    std::function<void(registration_state)> on_state) = 0;
    // Browses for `type`, or for its sub-type when `subtype` is not empty; domain "" is the
    // default one.
    virtual handle browse(const std::string& type, const std::string& subtype,
                          const std::string& domain,
                          std::shared_ptr<browser_listener> listener) = 0;
    // Follows the instance `name` of `type` (an empty name: the first instance the browse of
    // the sub-type, or of the type, reports) and reports where it is and when it goes.
    virtual handle resolve(const std::string& name, const std::string& type,
                           const std::string& subtype,
                           std::shared_ptr<resolve_listener> listener) = 0;

    int interface_index() const { return interface_index_; }

private:
    int interface_index_;
};

// "_sub" form of a browse type: "_ravenna_session._sub._rtsp._tcp".
inline std::string subtype_name(const std::string& subtype, const std::string& type) {
    return subtype.empty() ? type : subtype + "._sub." + type;
}

}  // namespace zeroconf
