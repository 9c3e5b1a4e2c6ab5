#pragma once
// The generic RAVENNA device: the JSON state document, the maps of sending sessions (sources)
// and receiving sessions (sinks), the state and query services over cometd and the settings
// updates addressed by JSON paths.

#include "platform/sdk/cometd/handler.h"
#include "platform/sdk/cometd/service.h"
#include "ravenna/device/collaborators.h"
#include "ravenna/device/sessions.h"

#include <json/value.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// The device only holds the context it is handed: its users include the header they run it with.
namespace boost::asio {
class io_context;
}

namespace device {

// The type under which the node registers its device.
class device : public cometd::service, public std::enable_shared_from_this<device> {
public:
    virtual void start() = 0;
};

class standard_device : public device {
public:
    using source_map = std::map<uint32_t, std::shared_ptr<session_source_base>>;
    using sink_map = std::map<uint32_t, std::shared_ptr<session_sink_base>>;

    standard_device(std::shared_ptr<cometd::handler> handler, std::shared_ptr<adservice> ads,
                    std::shared_ptr<boost::asio::io_context> io,
                    std::shared_ptr<standard_network> network);
    ~standard_device() override;

    // Subscribes the three service channels.
    void start() override;
    virtual void configure(const Json::Value& message);
    virtual void state(Json::Value& out);
    // A session with that id: a new one, or the one a stored configuration gave it.
    virtual std::shared_ptr<session_source_base> create_source(uint32_t id) = 0;
    virtual std::shared_ptr<session_sink_base> create_sink(uint32_t id) = 0;
    void message(const std::shared_ptr<cometd::client>& sender,
                 const Json::Value& message) override;

    // Settings paths carry ids as 32-bit signed numbers: a larger one could not be addressed.
    static constexpr uint32_t kLargestSessionId = 0x7FFFFFFF;
    // Next id of the process-wide sequence, seeded once with the largest id of this device;
    // never above kLargestSessionId nor one a session of this device holds.
    uint32_t new_session_id();
    // Takes a stored id that no session of the device holds, so that the addresses peers keep
    // name the same session after a restart; later new ids come after it. False for an id
    // taken or out of range.
    bool claim_session_id(uint32_t id);
    // Gives back the id new_session_id() just returned when no session took it.
    void release_session_id(uint32_t id);
    std::shared_ptr<session_source_base> find_source_by_name(const std::string& name);
    // Announces every source outside the device lock.
    void announce_sources();
    // The part of node that lands on pattern when path is pattern or one of its ancestors.
    static const Json::Value* resolve_path(const std::string& pattern, const Json::Value& node,
                                           const std::string& path);

    // Forgets the process-wide id sequence, so that a test sees it unseeded.
    static void reset_session_ids_for_tests();

    std::recursive_mutex& lock() { return *lock_; }
    // For what may outlive the device yet still takes its lock (a session a reply holds).
    std::shared_ptr<std::recursive_mutex> shared_lock() const { return lock_; }
    source_map sources();
    sink_map sinks();

protected:
    // Under the device lock.
    Json::Value& document() { return *state_; }
    source_map& source_entries() { return sources_; }
    sink_map& sink_entries() { return sinks_; }
    cometd::handler& handler() { return *handler_; }
    adservice& advertisement() { return *ads_; }
    standard_network& network() { return *network_; }
    void publish(const Json::Value& message, bool include_sender);
    Json::Value full_state_message();

private:
    // Under the device lock.
    void seed_session_ids();
    void configure_sources(uint32_t id, const Json::Value& value, const Json::Value& message);
    void configure_sinks(uint32_t id, const Json::Value& value, const Json::Value& message);

    std::shared_ptr<cometd::handler> handler_;
    std::shared_ptr<adservice> ads_;
    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<standard_network> network_;
    std::shared_ptr<std::recursive_mutex> lock_;
    std::shared_ptr<Json::Value> state_;
    sink_map sinks_;
    source_map sources_;
};

}  // namespace device
