#pragma once
// The RAVENNA device of the Tessel engine: the device model bound to the engine through the
// manager. Rate, frame size, channel counts, streams and timecode ports come from or go to the
// manager's callback; the PTP clock domain is held as multicast membership of its group.

#include "ravenna/device/device_base.h"
#include "ravenna/device/tessel_callbacks.h"
#include "ravenna/preamp/preamp_manager.h"

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace device {

class source_host;
class tessel_source_host;

// The device's timecode ports as the device uses them.
class tessel_device_timecode {
public:
    struct port {
        std::string name;
        std::string source;
        uint8_t index = 0;
    };
    virtual ~tessel_device_timecode() = default;
    // Creates the engine's ports on the node's IPv4 address; false when that failed.
    virtual bool init(const std::string& address) = 0;
    // Applies ports settings (part empty: the whole ports object); true when something changed.
    virtual bool set_state(const std::string& part, const Json::Value& value) = 0;
    // "LTC_out", "TC_ref" or "LTC_in".
    virtual port get_port(const std::string& id) = 0;
};

class tessel_device : public device_base,
                      public Ctessel_device_interface,
                      public Ctessel_device_timecode_callback {
public:
    using timecode_factory =
        std::function<std::unique_ptr<tessel_device_timecode>(Ctessel_device_timecode_callback*)>;

    // The manager's callbacks are not owned; the timecode object is made by `timecode`.
    tessel_device(Ctessel_device_callback* callback, CPreamp_callback* preamp,
                  std::string configuration_file, std::string second,
                  std::shared_ptr<cometd::handler> handler, std::shared_ptr<adservice> ads,
                  std::shared_ptr<boost::asio::io_context> io,
                  std::shared_ptr<standard_network> network, timecode_factory timecode = {});
    ~tessel_device() override;

    void start() override;
    void configure(const Json::Value& message) override;
    std::shared_ptr<session_source_base> create_source(uint32_t id) override;
    std::shared_ptr<session_sink_base> create_sink(uint32_t id) override;
    // Asks the manager; the manager reports the change back through OnSamplingRateChanged.
    void SetSamplingRate(unsigned rate) override;
    void UpdateIOs() override;
    bool LoadExtraSettings(const Json::Value& document) override;
    bool SaveExtraSettings(Json::Value& document, bool for_state) override;
    virtual bool AddStream(CRTP_stream_info* stream, uint64_t* id);
    virtual bool RemoveStream(uint64_t id);
    virtual bool UpdateStream(uint64_t id, const std::string& name);
    bool UpdateClockDomain(const Json::Value& domain) override;
    bool IsSamplingRateSupported(unsigned rate) override;
    bool ApplySamplingRate(unsigned rate) override;
    unsigned GetSamplingRate() override;
    unsigned GetFrameSize() override;
    // Also gives up the general PTP group held beside the domain's own.
    void ClearSessions() override;
    // The preamp sessions follow the streaming sinks.
    void OnSinkStarted() override;
    void OnSinkStopped() override;
    // The preamp manager; null when the device has no one to tell of preamp changes.
    CPreampManager* preamp_manager() const { return preamp_manager_.get(); }
    void UpdatePreampSessions();

    // Ctessel_device_interface
    bool StartSessions() override;
    bool StopSessions() override;
    bool OnSamplingRateChanged(uint32_t rate) override;
    uint32_t GetInputLatency() override;
    uint32_t GetOutputLatency() override;

    // Ctessel_device_timecode_callback
    bool init_timecode_port(const void* record72) override;
    bool destroy_timecode_port(uint32_t port) override;
    bool configure_timecode_port(const void* record66) override;
    bool add_timecode_guest(const void* record13) override;
    bool remove_timecode_guest(const void* record13) override;
    bool is_timecode_guest_synchronized(const void* record13) override;
    bool is_any_timecode_guest_synchronized(uint32_t port) override;

    // 1 once start-up has come past the timecode ports: receiving sessions may connect.
    int ready() const { return ready_.load(); }
    Ctessel_device_callback* manager_callback() const { return callback_; }

private:
    friend class tessel_sink_host;
    friend class tessel_source_host;

    std::unique_ptr<tessel_device_timecode> m_tessel_device_timecode;
    Ctessel_device_callback* callback_;
    CPreamp_callback* preamp_;
    std::atomic<int> ready_{0};
    std::unique_ptr<source_host> source_host_;
    std::unique_ptr<CPreampManager> preamp_manager_;
};

// What the preamp manager reads of the device's sinks.
CPreampSinks PreampSinks(const std::map<uint32_t, std::shared_ptr<session_sink_base>>& sinks);

// The device as its sending sessions see it (tessel_source_host.cpp).
std::unique_ptr<source_host> MakeTesselSourceHost(tessel_device& device);

// The multicast group of a PTP domain (0 to 3); empty for any other domain.
std::string ClockDomainGroup(unsigned domain);
// The groups the node holds for a domain's group: the group, and the general PTP group to which
// every domain's messages go.
std::vector<std::string> HeldClockGroups(const std::string& group);
// A receiving session of the device (tessel_sink_host.cpp).
std::shared_ptr<session_sink_base> MakeTesselSink(tessel_device& device, uint32_t id);

}  // namespace device
