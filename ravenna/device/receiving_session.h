#pragma once
// A receiving session (sink): plays the channels of one audio session that another node offers
// into outputs of one I/O of the node. standard_session_sink keeps the settings, the status and
// the state object; rtp_session_sink checks the session description and the channel map, joins
// the stream's group and puts the stream on the engine through the device.

#include "platform/sdk/sdp/sdp.h"
#include "ravenna/device/sessions.h"

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CRTP_stream_info;

namespace device {

// What a sink needs of the device that owns it; the device outlives its sinks.
class sink_host {
public:
    virtual ~sink_host() = default;
    virtual std::recursive_mutex& lock() = 0;
    virtual std::vector<std::shared_ptr<session_sink_base>> all_sinks() = 0;
    virtual Json::Value ios() = 0;             // the state's "ios" array
    virtual std::string clock_domain() = 0;    // "PTPv2 " and the node's domain
    virtual std::string server_address() = 0;  // local end of the HTTP/RTSP server socket
    virtual unsigned GetSamplingRate() = 0;
    virtual unsigned GetFrameSize() = 0;
    virtual bool AddStream(CRTP_stream_info* stream, uint64_t* id) = 0;
    virtual bool RemoveStream(uint64_t id) = 0;
    virtual bool UpdateStream(uint64_t id, const std::string& name) = 0;
    virtual void OnSinkStarted() = 0;
    virtual void OnSinkStopped() = 0;
    virtual bool JoinMulticastGroup(const std::string& group) = 0;
    virtual bool LeaveMulticastGroup(const std::string& group) = 0;
    // To every client subscribed to "/ravenna/settings", the sender included.
    virtual void publish_settings(const Json::Value& message) = 0;
};

class standard_session_sink : public session_sink_base,
                              public std::enable_shared_from_this<standard_session_sink> {
public:
    // Status codes of a sink.
    static constexpr int32_t kChanged = 0;
    static constexpr int32_t kAccepted = 1;
    static constexpr int32_t kStreaming = 3;
    static constexpr int32_t kRtspFailed = -1;
    static constexpr int32_t kNoDescription = -10;
    static constexpr int32_t kWrongRate = -19;
    static constexpr int32_t kWrongChannelCount = -20;
    static constexpr int32_t kWrongClockDomain = -21;
    static constexpr int32_t kOutputTaken = -30;
    static constexpr int32_t kStreamRefused = -98;
    static constexpr int32_t kNotOneMedia = -99;
    static constexpr int32_t kNoMap = -101;
    static constexpr int32_t kBadOutput = -103;
    static constexpr int32_t kCodecRefused = -104;

    static constexpr const char* kSessionPrefix = "ravenna_session:";

    // The I/O reference starts as the "id" of the device's first I/O.
    standard_session_sink(std::shared_ptr<sink_host> host, uint32_t id);
    ~standard_session_sink() override;

    std::string name() const override;
    void configure(const Json::Value& message) override;
    void get_state(Json::Value& out) const override;
    void stop() override {}
    virtual void publish_state() = 0;
    // Stops the stream, forgets the description and waits for a new one.
    virtual void disconnect();

    virtual std::string get_io() const;
    virtual void set_name(const std::string& name);
    virtual void set_io(const Json::Value& value);
    virtual void set_source(const Json::Value& value);
    // A number or a decimal text of 0..65535; null means 65535. Raises on anything else.
    virtual void set_delay(const Json::Value& value);
    virtual void set_map(const Json::Value& value);
    // Starts finding the source on the network; the RTSP client side hooks in here.
    virtual void resolve_source() {}
    // Remote address of the RTSP connection to the source; empty while there is none.
    virtual std::string rtsp_host() const { return std::string(); }

    // The description in force, as the RTSP client side (or a caller by hand) received it.
    // apply_sdp() then checks it.
    void set_sdp(std::shared_ptr<const sdp::session_description> description);
    std::shared_ptr<const sdp::session_description> sdp() const;

    std::string settings_path() const;
    int32_t status() const;
    std::string source() const;
    uint16_t delay() const;
    std::vector<int32_t> map() const;

protected:
    std::shared_ptr<sink_host> host_;
    int32_t status_ = kChanged;
    std::string io_;
    std::string name_;
    std::string source_;
    uint16_t delay_ = 0;
    std::vector<int32_t> map_;
    std::shared_ptr<const sdp::session_description> sdp_;
    std::shared_ptr<const sdp::session_description> previous_sdp_;
};

// The sink that plays through the engine.
class rtp_session_sink : public standard_session_sink {
public:
    static constexpr const char* kCanonicalName = "receiver@node.local";

    using standard_session_sink::standard_session_sink;
    ~rtp_session_sink() override;

    void apply_sdp() override;
    void stop() override { stop(true); }
    void stop(bool notify);
    void configure(const Json::Value& message) override;
    void publish_state() override;
    void set_name(const std::string& name) override;

    bool check_sdp();
    void check_map();
    virtual bool check_outputs();
    bool make_default_map(uint32_t count);
    bool add_stream(const std::string& name, const sdp::media_description& media);
    bool remove_stream();
    virtual bool accept_codec(const std::string& encoding);
    virtual int channel_offset() { return 0; }

    uint64_t stream_id() const;
    std::string group() const;

protected:
    std::string group_;
    uint64_t stream_id_ = 0;
};

// Play-out delay in frames: a configured delay of at least two periods, else twice the larger of
// the description's frame count and the period.
struct playout_delay {
    uint32_t frames;
    bool framecount_missing;
};
playout_delay compute_playout_delay(uint16_t configured, const sdp::media_description& media,
                                    unsigned frame_size);

}  // namespace device
