#pragma once
// A sending session (source): offers inputs of one I/O of the node as one RTP multicast stream.
// standard_session_source keeps the settings, the state, the RTSP clients that fetched its
// description and its name registration; rtp_session_source checks the settings, puts the stream
// on the engine through the device and describes it.

#include "platform/sdk/zeroconf/client.h"
#include "ravenna/device/sessions.h"
#include "ravenna/device/source_stream.h"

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

using registration_state = zeroconf::registration_state;

// An RTSP connection whose peer fetched a source's description.
class source_client {
public:
    virtual ~source_client() = default;
    // The node's end of the connection; raises when it cannot be read.
    virtual std::string local_address() = 0;
    virtual uint16_t local_port() = 0;
    // Sends one request, written whole; raises on failure.
    virtual void send(const std::string& request) = 0;
    virtual void close() = 0;
    // False once the peer or the server ended the connection: the source then forgets it.
    virtual bool is_open() { return true; }
    // One value per connection, however many objects stand for it.
    virtual const void* connection_key() const { return this; }
};

// What a source needs of the device that owns it; the device outlives its sources.
class source_host {
public:
    virtual ~source_host() = default;
    virtual std::recursive_mutex& lock() = 0;
    virtual std::vector<std::shared_ptr<session_source_base>> all_sources() = 0;
    virtual std::shared_ptr<session_source_base> find_source_by_name(const std::string& name) = 0;
    virtual Json::Value ios() = 0;  // the state's "ios" array
    virtual std::string identity_name() = 0;
    virtual std::string clock_domain() = 0;
    virtual int dscp() = 0;
    virtual std::string node_address() = 0;    // the network settings' interface address
    virtual std::string server_address() = 0;  // local end of the HTTP/RTSP server socket
    virtual uint32_t NewSsrc() = 0;
    virtual unsigned GetSamplingRate() = 0;
    virtual unsigned GetFrameSize() = 0;
    virtual bool AddStream(CRTP_stream_info* stream, uint64_t* id) = 0;
    virtual bool RemoveStream(uint64_t id) = 0;
    virtual bool UpdateStream(uint64_t id, const std::string& name) = 0;
    // To every client subscribed to "/ravenna/settings", the sender included.
    virtual void publish_settings(const Json::Value& message) = 0;
    // Advertises a session name; dropping the handle withdraws it.
    virtual std::shared_ptr<void> register_session(
        const std::string& name, const std::string& subtype,
        std::function<void(registration_state)> on_state) = 0;
};

class standard_session_source : public session_source_base,
                                public std::enable_shared_from_this<standard_session_source> {
public:
    // Status codes of a source.
    static constexpr int32_t kChanged = 0;
    static constexpr int32_t kValid = 1;
    static constexpr int32_t kStreaming = 2;
    static constexpr int32_t kStreamFailed = -99;
    static constexpr int32_t kBadInput = -100;
    static constexpr int32_t kNoMap = -102;
    static constexpr int32_t kDuplicateAddress = -104;
    static constexpr int32_t kNoAddress = -105;
    static constexpr int32_t kBadCodec = -106;

    standard_session_source(source_host& host, uint32_t id);
    ~standard_session_source() override;

    void initialize() override;
    void started() override {}
    void stopped() override {}
    void restart() override {}
    void configure(const Json::Value& message) override;
    void get_state(Json::Value& out) const override;
    std::string name() const override;
    virtual void set_name(const std::string& name);
    virtual bool set_codec(const std::string& codec);
    virtual std::string get_codec() const;
    virtual unsigned get_frame_size() const;
    virtual void set_io(const Json::Value& value);
    virtual void set_map(const Json::Value& value);
    virtual void publish_state() = 0;
    void announce() override;
    virtual std::string get_sdp(const std::string& origin_address, bool force) = 0;

    // Raises "session name already exists" when another source of the device has the name.
    void register_name(const std::string& name);
    // Ignored unless `serial` names the registration the source holds now.
    static void on_name_registered(const std::weak_ptr<standard_session_source>& source,
                                   const std::string& new_name, const std::string& old_name,
                                   registration_state state, uint64_t serial);
    // The most connections a source keeps for its announcements: more than the node's server
    // holds at its default bounds, so that only a server a user made larger can fill it.
    static constexpr std::size_t kMaxClients = 8192;
    // The RTSP server records a connection that fetched the description, once however often it
    // asks. False when the list is full: the newcomer is refused, no one kept is ended for it.
    bool add_client(std::shared_ptr<source_client> client);
    // The open connections kept; closed ones are forgotten here.
    std::size_t client_count();

    std::string settings_path() const;
    int32_t status() const;
    std::string address() const;
    void set_address(const std::string& address);
    std::vector<int32_t> map() const;

protected:
    source_host& host_;
    int32_t status_ = kChanged;
    std::string io_;
    std::string name_;
    std::string address_;
    std::string codec_;
    int32_t frame_size_ = 0;
    std::vector<int32_t> map_;

private:
    struct client_entry {
        std::shared_ptr<source_client> connection;
        uint32_t cseq = 0;
    };
    void forget_closed_clients();

    std::vector<std::shared_ptr<client_entry>> clients_;
    std::shared_ptr<void> registration_;
    uint64_t registration_serial_ = 0;  // of the registration whose answer counts
};

// The source that streams through the engine.
class rtp_session_source : public standard_session_source {
public:
    rtp_session_source(source_host& host, uint32_t id);
    ~rtp_session_source() override;

    void stopped() override;
    void started() override;
    void restart() override;
    void configure(const Json::Value& message) override;
    void set_name(const std::string& name) override;
    bool set_codec(const std::string& codec) override;
    unsigned get_frame_size() const override;
    void publish_state() override;
    std::string get_sdp(const std::string& origin_address, bool force) override;

    virtual void validate();
    virtual bool check_inputs();
    virtual bool check_codec() { return true; }
    virtual sdp::attribute_ptr extra_media_attribute() { return nullptr; }
    virtual uint8_t get_payload_type() { return payload_type_; }
    virtual int channel_offset() { return 0; }

    uint32_t ssrc() const { return ssrc_; }
    uint64_t stream_id() const { return stream_id_; }

protected:
    bool add_stream();
    bool remove_stream();

private:
    source_description describe(const std::string& origin_address, bool with_media);

    uint8_t ttl_ = 127;
    uint8_t payload_type_ = 98;
    uint32_t ssrc_ = 0;
    uint64_t description_version_ = 0;
    std::shared_ptr<sdp::session_description> last_description_;
    uint64_t stream_id_ = 0;
};

}  // namespace device
