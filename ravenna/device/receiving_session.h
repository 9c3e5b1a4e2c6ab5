#pragma once
// A receiving session (sink): plays the channels of one audio session that another node offers
// into outputs of one I/O of the node. standard_session_sink keeps the settings, the status and
// the state object; rtp_session_sink checks the session description and the channel map, joins
// the stream's group and puts the stream on the engine through the device.

#include "platform/sdk/httprtsp/client.h"
#include "platform/sdk/sdp/sdp.h"
#include "platform/sdk/zeroconf/client.h"
#include "ravenna/device/sessions.h"

#include <json/value.h>

#include <chrono>
#include <cstdint>
#include <functional>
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

    // The node's services the RTSP client side of a sink uses; by default those of the kit's
    // registry (its I/O service, client factory and DNS-SD client).
    // Whether the device has been initialised.
    virtual bool ready() { return true; }
    // Runs work on the node's I/O service.
    virtual void post(std::function<void()> work);
    // Runs work on the node's I/O service after delay, unless the handle has been dropped.
    virtual std::shared_ptr<void> post_after(std::chrono::milliseconds delay,
                                             std::function<void()> work);
    // A client connection to host and port; raises "not registered: ..." without a factory.
    virtual std::shared_ptr<httprtsp::client_connection> make_connection(
        const std::string& host, const std::string& port,
        std::shared_ptr<httprtsp::request_handler_base> handler);
    // A DNS-SD resolution; null when the node has no DNS-SD client.
    virtual zeroconf::handle resolve(const std::string& name, const std::string& type,
                                     const std::string& subtype,
                                     std::shared_ptr<zeroconf::resolve_listener> listener);
};

class standard_session_sink;

// Hands the requests a source's server sends, and the end of the connection, to the sink while
// it exists.
class my_request_handler : public httprtsp::request_handler_base {
public:
    explicit my_request_handler(std::weak_ptr<standard_session_sink> sink)
        : sink_(std::move(sink)) {}
    void handle_request(const std::shared_ptr<httprtsp::client_connection>& connection,
                        const httprtsp::request* in) override;

private:
    std::weak_ptr<standard_session_sink> sink_;
};

// Hears where DNS-SD finds a sink's source; only posts work to the node's I/O service.
class my_browse_listener : public zeroconf::resolve_listener {
public:
    my_browse_listener(std::weak_ptr<standard_session_sink> sink, std::string path,
                       std::string source)
        : sink_(std::move(sink)), path_(std::move(path)), source_(std::move(source)) {}
    void resolved(const std::string& name, const std::string& address,
                  unsigned short port) override;
    void removed(const std::string& name) override;
    const std::string& path() const { return path_; }

private:
    std::weak_ptr<standard_session_sink> sink_;
    std::string path_;
    std::string source_;  // the sink's source when the resolution began, for messages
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
    // After a description that cannot be used, an exchange that failed or a connection that
    // ended, the source is looked up again after a delay that doubles from the first to the
    // longest; a usable description resets it.
    static constexpr std::chrono::milliseconds kFirstRetry{1000};
    static constexpr std::chrono::milliseconds kLongestRetry{30000};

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
    // Ends the connection and the look-ups for good: a sink closed (removed from its device,
    // or its node stopping) connects, resolves and publishes no more.
    void close_connection() override;

    virtual std::string get_io() const;
    virtual void set_name(const std::string& name);
    virtual void set_io(const Json::Value& value);
    // A text that names no form gets the "ravenna_session:" prefix; then reset_source.
    virtual void set_source(const Json::Value& value);
    // Drops the resolution, the connection and both descriptions and keeps text as the source.
    void reset_source(const std::string& text);
    // A number or a decimal text of 0..65535; null means 65535. Raises on anything else.
    virtual void set_delay(const Json::Value& value);
    virtual void set_map(const Json::Value& value);
    // Starts finding the source on the network: an "rtsp://" URL is connected (posted), a
    // "ravenna_..." form is resolved by DNS-SD. Raises "Not a valid session source.".
    virtual void resolve_source();
    // Opens the connection (again when the URL names another host or port) and sends DESCRIBE.
    // Runs on the node's I/O service, never inside a callback.
    void connect(const std::string& url);
    void post_connect(const std::string& url);
    void post_disconnect();
    // The DESCRIBE completion on connection.
    void on_describe_reply(const std::shared_ptr<httprtsp::client_connection>& connection,
                           const httprtsp::response* reply);
    // A request of the source's server, or the end of the connection (in null).
    void handle_request(const std::shared_ptr<httprtsp::client_connection>& connection,
                        const httprtsp::request* in);
    // Remote address of the RTSP connection to the source; empty while there is none.
    virtual std::string rtsp_host() const;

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
    // Whether close_connection has run; under the device lock.
    bool closed() const { return closed_; }

    std::shared_ptr<sink_host> host_;
    int32_t status_ = kChanged;
    std::string io_;
    std::string name_;
    std::string source_;
    uint16_t delay_ = 0;
    std::vector<int32_t> map_;
    std::shared_ptr<const sdp::session_description> sdp_;
    std::shared_ptr<const sdp::session_description> previous_sdp_;
    std::shared_ptr<httprtsp::client_connection> connection_;
    zeroconf::handle browse_;
    std::shared_ptr<my_browse_listener> listener_;

private:
    void drop_connection();
    // After a description that could not be used: the source is looked up again later.
    void retry_later();
    void publish_status(int32_t status);

    std::shared_ptr<void> retry_;
    std::chrono::milliseconds retry_delay_ = kFirstRetry;
    bool closed_ = false;  // by close_connection: the sink has left its device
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
