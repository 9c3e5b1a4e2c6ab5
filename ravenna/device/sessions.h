#pragma once
// What the device model needs of its sessions. The sending sessions (sources) and the receiving
// sessions (sinks) are owned by the device's maps; each keeps the id it was made with.

#include <json/value.h>

#include <cstdint>
#include <string>

namespace device {

class session_base {
public:
    explicit session_base(uint32_t id) : id_(id) {}
    virtual ~session_base() = default;
    session_base(const session_base&) = delete;
    session_base& operator=(const session_base&) = delete;

    uint32_t id() const { return id_; }

    virtual std::string name() const = 0;
    // Applies a settings message {"path", "value"} addressed to this session, or a null message
    // after another session of its kind changed.
    virtual void configure(const Json::Value& message) = 0;
    // Fills out with the session's state object.
    virtual void get_state(Json::Value& out) const = 0;

private:
    const uint32_t id_;
};

class session_source_base : public session_base {
public:
    using session_base::session_base;
    virtual void initialize() = 0;  // right after creation
    virtual void started() = 0;     // the engine runs again at its rate
    virtual void stopped() = 0;     // the engine stops, or the source goes
    virtual void restart() = 0;     // a streaming source stops and starts again
    virtual void announce() = 0;    // sends its current description to whoever asked for it
};

class session_sink_base : public session_base {
public:
    using session_base::session_base;
    virtual void apply_sdp() = 0;  // sets up its stream again from its description
    virtual void stop() = 0;       // removes its stream
    // Ends its connection to the source's server and its look-ups for good: the sink is leaving
    // its device (removed, or the node stopping), and work still queued for it does nothing.
    virtual void close_connection() {}
};

}  // namespace device
