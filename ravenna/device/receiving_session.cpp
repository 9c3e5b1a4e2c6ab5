/*
 * Keeps one receiving stream on the engine in step with a remote source. configure stores the
 * settings, resolve_source turns the source text into a DNS-SD look-up or a direct URL, connect
 * asks for a description with DESCRIBE, and ANNOUNCE requests bring later ones. A new description
 * goes through apply_sdp, which checks it, checks or makes the channel map, and starts or stops
 * the stream. Settings, description, connection and stream id are guarded by the host's recursive
 * lock, and status_ carries the outcome from step to step until it is published.
 */
#include "ravenna/device/receiving_session.h"

#include "platform/sdk/tools/resolver.h"
#include "ravenna/device/device_helpers.h"
#include "ravenna/device/sdp_attributes.h"
#include "ravenna/device/standard_device.h"
#include "vncommon/channel/rtp_stream_info.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>
#include <stdexcept>

namespace device {
namespace {

using guard = std::lock_guard<std::recursive_mutex>;

// The path of a message whose value is a whole sink object; configure compares it as exact text.
constexpr const char* kCollectionPath = "$.sessions.sinks";

// The stream set-up's console messages carry the name users know them by.
#define SINK_PRINT(format, ...)                               \
    do {                                                      \
        std::printf("In session_sink_base, line %i: " format, \
                    __LINE__ __VA_OPT__(, ) __VA_ARGS__);     \
        std::fflush(stdout);                                  \
    } while (0)

// The connection's console messages.
#define RTSP_PRINT(format, ...)                                    \
    do {                                                           \
        std::printf("In standard_session_sink, line %i: " format,  \
                    __LINE__ __VA_OPT__(, ) __VA_ARGS__);          \
        std::fflush(stdout);                                       \
    } while (0)

// Searching backwards from position 0 tests the start alone and does not scan the rest of the
// text.
bool starts_with(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Text of a settings value: empty for null and for values that have no text form.
std::string text_of(const Json::Value& v) {
    // Arrays and objects are sorted out first because asString throws for them.
    if (v.isNull() || v.isArray() || v.isObject()) return std::string();
    return v.asString();
}

// A whole decimal number with one optional sign; anything else is a conversion error.
long long parse_integer(const std::string& text) {
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    if (at == text.size()) throw sdp::bad_cast();
    long long value = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c < '0' || c > '9') throw sdp::bad_cast();
        // Tested before the multiplication so that value * 10 + 9 still fits. The limit is
        // 922337203685477579, which also refuses the few highest numbers, 9223372036854775807
        // among them.
        if (value > (std::numeric_limits<long long>::max() - 9) / 10) throw sdp::bad_cast();
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// A 16-bit field of a description (port, format); a value outside 0..65535 does not convert.
uint16_t parse_u16(const std::string& text) {
    const long long v = parse_integer(text);
    if (v < 0 || v > 65535) throw sdp::bad_cast();
    return static_cast<uint16_t>(v);
}

// The first attribute of that name wins. The pointer belongs to the list and is good only while
// the description lives.
const sdp::attribute* find_attribute(const std::vector<sdp::attribute_ptr>& list,
                                     const std::string& name) {
    for (const auto& a : list)
        if (a && a->name() == name) return a.get();
    return nullptr;
}

// The mapping of the media's first format; null when there is none.
const sdp::rtpmap_attribute* rtpmap_for(const sdp::media_description& media,
                                        uint16_t payload_type) {
    for (const auto& a : media.attributes) {
        const auto* r = dynamic_cast<const sdp::rtpmap_attribute*>(a.get());
        if (r && r->payload_type() == payload_type) return r;
    }
    return nullptr;
}

// Takes the first attribute named rtpmap whatever its payload type, unlike rtpmap_for. Null when
// there is none, since a dynamic_cast of null gives null.
const sdp::rtpmap_attribute* first_rtpmap(const sdp::media_description& media) {
    return dynamic_cast<const sdp::rtpmap_attribute*>(find_attribute(media.attributes, "rtpmap"));
}

// An rtpmap without a channel count maps one channel.
uint32_t channel_count(const sdp::rtpmap_attribute& r) {
    return r.channels() == sdp::rtpmap_attribute::kNoChannels ? 1u : r.channels();
}

// The media's own connection, else the session's.
const sdp::connection* connection_of(const sdp::session_description& d,
                                     const sdp::media_description& media) {
    if (media.conn) return &*media.conn;
    if (d.conn) return &*d.conn;
    return nullptr;
}

bool is_multicast(uint32_t address) {
    return (address >> 28) == 0xE;
}

}  // namespace

// The result is at least two frame periods. With a frame size of 64, a configured 100 is raised to
// 128 and 576 stays. A configured 0 means automatic: a framecount whose second value is 192 gives
// 2 * 192 = 384, one of 48 gives 2 * 64 = 128, and without the attribute the result is 128 with
// the flag set, which add_stream prints.
playout_delay compute_playout_delay(uint16_t configured, const sdp::media_description& media,
                                    unsigned frame_size) {
    const uint64_t twice_period = 2ull * frame_size;
    auto clamp = [](uint64_t v) {
        return static_cast<uint32_t>(std::min<uint64_t>(v, std::numeric_limits<uint32_t>::max()));
    };
    if (configured != 0) return {clamp(std::max<uint64_t>(configured, twice_period)), false};
    const auto* count = dynamic_cast<const sdp::framecount_attribute*>(
        find_attribute(media.attributes, "framecount"));
    if (count) return {clamp(2 * std::max<uint64_t>(count->second(), frame_size)), false};
    return {clamp(twice_period), true};
}

// ---- standard_session_sink ------------------------------------------------------------------

standard_session_sink::standard_session_sink(std::shared_ptr<sink_host> host, uint32_t id)
    : session_sink_base(id), host_(std::move(host)) {
    // Refused here because the other methods take the host's lock without testing the pointer.
    if (!host_) throw std::invalid_argument("a sink needs its device");
    // A new sink starts on the first I/O; with no I/O the chained look-ups give null and io_ stays
    // empty.
    io_ = text_of(Member(Element(host_->ios(), 0), "id"));
}

// The pending retry and the look-up go first, so neither starts new work for a sink that is being
// taken down; then the connection is closed and released.
standard_session_sink::~standard_session_sink() {
    guard g(host_->lock());
    retry_.reset();
    browse_.reset();
    listener_.reset();
    if (connection_) connection_->close();
    connection_.reset();
    sdp_.reset();
    previous_sdp_.reset();
}

// For id 7 this is "$.sessions.sinks[?(@.id==7)][0]". configure appends a member such as ".delay"
// to it, and publish_state sends it as the path of the message.
std::string standard_session_sink::settings_path() const {
    return "$.sessions.sinks[?(@.id==" + std::to_string(id()) + ")][0]";
}

// The getters take the lock themselves; as it is recursive, code that already holds it may call
// them.
std::string standard_session_sink::name() const {
    guard g(host_->lock());
    return name_;
}

int32_t standard_session_sink::status() const {
    guard g(host_->lock());
    return status_;
}

std::string standard_session_sink::source() const {
    guard g(host_->lock());
    return source_;
}

uint16_t standard_session_sink::delay() const {
    guard g(host_->lock());
    return delay_;
}

std::vector<int32_t> standard_session_sink::map() const {
    guard g(host_->lock());
    return map_;
}

std::string standard_session_sink::get_io() const {
    guard g(host_->lock());
    return io_;
}

// Stores the description and nothing more; the stream changes when apply_sdp runs.
void standard_session_sink::set_sdp(std::shared_ptr<const sdp::session_description> description) {
    guard g(host_->lock());
    sdp_ = std::move(description);
}

// The caller's shared pointer keeps this description alive when the sink moves on to another.
std::shared_ptr<const sdp::session_description> standard_session_sink::sdp() const {
    guard g(host_->lock());
    return sdp_;
}

void standard_session_sink::set_name(const std::string& name) {
    name_ = name;
}

void standard_session_sink::set_io(const Json::Value& value) {
    io_ = text_of(value);
}

void standard_session_sink::set_source(const Json::Value& value) {
    std::string text = text_of(value);
    // A bare name gets kSessionPrefix, which get_state takes off again. An empty text stays empty
    // and means no source.
    if (!text.empty() && !starts_with(text, "rtsp://") && !starts_with(text, "ravenna_session:") &&
        !starts_with(text, "ravenna_node:") && !starts_with(text, "ravenna_content:"))
        text = kSessionPrefix + text;
    reset_source(text);
}

// Lets go of what belongs to the old source. A late answer on the old connection no longer matches
// connection_ and is dropped, and with previous_sdp_ gone the first description of the new source
// is applied even if it equals the old one. The caller runs resolve_source afterwards; the
// engine's stream is not touched here.
void standard_session_sink::reset_source(const std::string& text) {
    guard g(host_->lock());
    retry_.reset();
    retry_delay_ = kFirstRetry;
    browse_.reset();
    listener_.reset();
    drop_connection();
    sdp_.reset();
    previous_sdp_.reset();
    source_ = text;
}

void standard_session_sink::set_delay(const Json::Value& value) {
    const auto delay = SettingDelay(value);
    // Thrown before delay_ is written, so a refused value leaves the old delay.
    if (!delay) throw sdp::bad_cast();
    delay_ = *delay;
}

// A value that is no array empties the map, and check_sdp then makes a default one. Unreadable
// entries keep their place as -1: [0, "x", 2] gives 0, -1, 2, so the entries after it stay on
// their channels.
void standard_session_sink::set_map(const Json::Value& value) {
    map_.clear();
    if (!value.isArray()) return;
    for (const auto& entry : value) map_.push_back(SettingInteger(entry).value_or(-1));
}

// Takes a message in two forms: a whole sink object at the collection path, or a value at a path
// that resolve_path matches against single members. Settings that affect the stream set status_ to
// kChanged, the sign for rtp_session_sink::configure to apply the description again.
void standard_session_sink::configure(const Json::Value& message) {
    const std::string path = text_of(Member(message, "path"));
    const Json::Value& value = Member(message, "value");
    bool source_changed = false;
    if (path == kCollectionPath && value.isObject()) {
        guard g(host_->lock());
        bool any = false;
        if (value.isMember("io")) {
            set_io(value["io"]);
            any = true;
        }
        if (value.isMember("name")) {
            set_name(text_of(value["name"]));
            any = true;
        }
        if (value.isMember("source")) {
            set_source(value["source"]);
            source_changed = any = true;
        }
        if (value.isMember("delay")) {
            set_delay(value["delay"]);
            any = true;
        }
        if (value.isMember("map")) {
            set_map(value["map"]);
            status_ = kChanged;
        } else if (any) {
            status_ = kChanged;
        }
    }
    // Waits until the members of the object are stored, so the look-up starts with the settings
    // complete.
    if (source_changed) resolve_source();

    const std::string base = settings_path();
    // ".source" stands last because its look-up starts inside the loop and should find the other
    // members already stored.
    for (const char* member : {".io", ".name", ".streams[0].map", ".delay", ".source"}) {
        const Json::Value* v = standard_device::resolve_path(base + member, value, path);
        if (!v) continue;
        const std::string m(member);
        {
            guard g(host_->lock());
            if (m == ".io") set_io(*v);
            if (m == ".name") set_name(text_of(*v));
            if (m == ".streams[0].map") set_map(*v);
            if (m == ".delay") set_delay(*v);
            if (m == ".source") set_source(*v);
            // A new name alone needs no restart, so it leaves the status, and with it the running
            // stream, as they are.
            if (m != ".name") status_ = kChanged;
        }
        if (m == ".source") resolve_source();
    }
}

void standard_session_sink::get_state(Json::Value& out) const {
    guard g(host_->lock());
    out["id"] = id();
    out["name"] = name_;
    out["io"] = io_;
    const std::string prefix(kSessionPrefix);
    // Undoes the prefix set_source added, so a bare name is read back as it was given; other kinds
    // of source are shown in full.
    out["source"] = source_.rfind(prefix, 0) == 0 ? source_.substr(prefix.size()) : source_;
    out["delay"] = delay_;
    Json::Value& state = out["state"];
    state["code"] = status_;
    state["rtspHost"] = rtsp_host();
    Json::Value& description = state["sdp"];
    // The members are set before the description is looked at, so a reader finds them with empty
    // values when there is none.
    description["name"] = "";
    description["clockDomain"] = "";
    description["address"] = "";
    description["payload"] = "";
    description["channelCount"] = 0;
    if (sdp_ && !sdp_->media.empty()) {
        const auto& media = sdp_->media[0];
        description["name"] = sdp_->session_name;
        if (const auto* domain = find_attribute(sdp_->attributes, "clock-domain"))
            description["clockDomain"] = domain->value();
        if (const auto* c = connection_of(*sdp_, media)) description["address"] = c->address_text;
        // A first format that is no number matches no mapping: the state of the other
        // sessions must still be readable.
        const sdp::rtpmap_attribute* r = nullptr;
        try {
            if (!media.formats.empty()) r = rtpmap_for(media, parse_u16(media.formats[0]));
        } catch (const sdp::bad_cast&) {
        }
        if (r) {
            description["payload"] = r->value();
            description["channelCount"] = channel_count(*r);
        }
    }
    Json::Value& stream = out["streams"][0];
    Json::Value map(Json::arrayValue);
    for (auto e : map_) map.append(e);
    stream["map"] = std::move(map);
    stream["stats"] = Json::Value(Json::objectValue);
}

// The source has gone but the sink stays. stop comes before the status is set because it turns
// kStreaming into kAccepted itself. The look-up is kept, so when the source is resolved again a
// new connect follows.
void standard_session_sink::disconnect() {
    guard g(host_->lock());
    if (closed_) return;
    stop();
    status_ = kChanged;
    sdp_.reset();
    previous_sdp_.reset();
    publish_state();
}

// ---- the RTSP client side ------------------------------------------------------------------

void sink_host::post(std::function<void()> work) {
    boost::asio::post(*tools::resolver::resolve<boost::asio::io_context>(), std::move(work));
}

// The returned handle is the timer's only owner. Dropping it cancels the wait, and the weak
// pointer also stops work whose wait had already ended but whose handler had not yet run. A caller
// that does not keep the handle gets no call.
std::shared_ptr<void> sink_host::post_after(std::chrono::milliseconds delay,
                                            std::function<void()> work) {
    auto io = tools::resolver::resolve<boost::asio::io_context>();
    auto timer = std::make_shared<boost::asio::steady_timer>(*io, delay);
    std::weak_ptr<boost::asio::steady_timer> held = timer;
    timer->async_wait([held, work = std::move(work)](const boost::system::error_code& e) {
        if (!e && !held.expired()) work();
    });
    return timer;
}

std::shared_ptr<httprtsp::client_connection> sink_host::make_connection(
    const std::string& host, const std::string& port,
    std::shared_ptr<httprtsp::request_handler_base> handler) {
    return tools::resolver::resolve<httprtsp::client_factory>()->create(host, port,
                                                                        std::move(handler));
}

zeroconf::handle sink_host::resolve(const std::string& name, const std::string& type,
                                    const std::string& subtype,
                                    std::shared_ptr<zeroconf::resolve_listener> listener) {
    if (!tools::resolver::is_registered<zeroconf::client>()) {
        RTSP_PRINT("no DNS-SD client to resolve %s\n", name.c_str());
        return nullptr;
    }
    return tools::resolver::resolve<zeroconf::client>()->resolve(name, type, subtype,
                                                                  std::move(listener));
}

void my_request_handler::handle_request(
    const std::shared_ptr<httprtsp::client_connection>& connection, const httprtsp::request* in) {
    // The sink owns the connection, and the handler is given to that connection, so it holds the
    // sink weakly: neither keeps the other alive, and a request for a sink that is gone is
    // ignored.
    if (auto sink = sink_.lock()) sink->handle_request(connection, in);
}

void my_browse_listener::resolved(const std::string& name, const std::string& address,
                                  unsigned short port) {
    // An IPv6 address is told by its "::" and skipped, as the URL below is put together for an
    // IPv4 address.
    if (address.find("::") != std::string::npos) {
        RTSP_PRINT("Bonjour Add(%s) address null IPV6 for Sink %s\n", name.c_str(),
                   source_.c_str());
        return;
    }
    if (auto sink = sink_.lock())
        sink->post_connect("rtsp://" + address + ":" + std::to_string(port) + "/" +
                           httprtsp::percent_encode(path_));
}

void my_browse_listener::removed(const std::string&) {
    if (auto sink = sink_.lock()) sink->post_disconnect();
}

std::string standard_session_sink::rtsp_host() const {
    guard g(host_->lock());
    return connection_ ? connection_->remote_address() : std::string();
}

// Queued, so the caller, who may hold the lock, does not wait for network work. The strong pointer
// keeps the sink alive until connect has run, and connect itself tests whether the sink was closed
// meanwhile.
void standard_session_sink::post_connect(const std::string& url) {
    host_->post([self = shared_from_this(), url] { self->connect(url); });
}

void standard_session_sink::post_disconnect() {
    std::weak_ptr<standard_session_sink> weak = weak_from_this();
    host_->post([weak] {
        if (auto self = weak.lock()) {
            // An exception let out of posted work would reach the loop that runs the I/O, so it
            // ends here as a printed line.
            try {
                self->disconnect();
            } catch (const std::exception& e) {
                RTSP_PRINT("exception while disconnecting: %s\r\n", e.what());
            }
        }
    });
}

void standard_session_sink::resolve_source() {
    guard g(host_->lock());
    browse_.reset();
    listener_.reset();
    if (closed_) return;
    if (!starts_with(source_, "ravenna_")) {
        if (starts_with(source_, "rtsp://")) post_connect(source_);
        return;
    }
    std::vector<std::string> parts;
    for (std::size_t at = 0;;) {
        const auto colon = source_.find(':', at);
        // At the last part colon is npos, and the very large count makes substr take the rest of
        // the text.
        parts.push_back(source_.substr(at, colon - at));
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    std::string name, subtype, path;
    if (parts.size() == 3 && parts[0] == "ravenna_node") {
        name = parts[1];
        path = parts[2];
    } else if (parts.size() == 2 && parts[0] == "ravenna_session") {
        name = parts[1];
        subtype = "_ravenna_session";
        path = "by-name/" + parts[1];
    } else if (parts.size() == 2 && parts[0] == "ravenna_content") {
        subtype = "_" + parts[1];
        path = "by-name/" + parts[1];
    } else {
        // A colon inside a name gives one part too many and ends up here as well. From configure
        // the exception goes on to the caller; the retry catches and prints it.
        throw std::runtime_error("Not a valid session source.");
    }
    listener_ = std::make_shared<my_browse_listener>(weak_from_this(), path, source_);
    browse_ = host_->resolve(name, "_rtsp._tcp", subtype, listener_);
}

// Ends the sink's contact with its source for good: resolve_source and connect return at once when
// closed_ is set. The engine's stream is left to stop.
void standard_session_sink::close_connection() {
    guard g(host_->lock());
    // Whatever is still queued for it (a connect, a disconnect, a look-up's answer) finds it
    // closed and does nothing.
    closed_ = true;
    retry_.reset();
    browse_.reset();
    listener_.reset();
    drop_connection();
}

// Called with the lock held. Once connection_ is empty, answers and requests from the old
// connection fail the comparison in on_describe_reply and handle_request.
void standard_session_sink::drop_connection() {
    if (connection_) connection_->close();
    connection_.reset();
}

void standard_session_sink::publish_status(int32_t status) {
    status_ = status;
    publish_state();
}

void standard_session_sink::retry_later() {
    const auto delay = retry_delay_;
    // The waits grow from kFirstRetry by doubling and stop growing at kLongestRetry. A description
    // that was applied, or found unchanged, sets the delay back.
    retry_delay_ = std::min(retry_delay_ * 2, kLongestRetry);
    std::weak_ptr<standard_session_sink> weak = weak_from_this();
    // Storing the new handle drops the old one, so at most one retry is pending. The weak pointer
    // lets a removed sink go without waiting for its timer.
    retry_ = host_->post_after(delay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        try {
            self->resolve_source();
        } catch (const std::exception& e) {
            RTSP_PRINT("exception while resolving the source again: %s\r\n", e.what());
        }
    });
}

// Works in two steps: under the lock it finds or opens the connection and copies the pointer, then
// it sends DESCRIBE after that lock is released. A failure in the first step publishes
// kNoDescription, one in the second kRtspFailed; neither asks for a retry here. A connection that
// is open to the same host and port is used again.
void standard_session_sink::connect(const std::string& url) {
    std::shared_ptr<httprtsp::client_connection> connection;
    try {
        httprtsp::url target;
        if (!httprtsp::parse_url(url, target))
            throw std::runtime_error("not a valid RTSP URL: " + url);
        guard g(host_->lock());
        // Removed, or its node stopping, while the connect waited for the I/O.
        if (closed_) return;
        if (!host_->ready()) {
            RTSP_PRINT("(%s) not ready\n", source_.c_str());
            return;
        }
        // A source that moved is followed: the connection goes to where the URL points now.
        if (connection_ && (!connection_->is_open() || connection_->host() != target.host ||
                            connection_->port() != target.port))
            drop_connection();
        if (!connection_) {
            std::shared_ptr<my_request_handler> handler;
            try {
                handler = std::make_shared<my_request_handler>(weak_from_this());
            } catch (const std::bad_alloc&) {
                RTSP_PRINT("standard_session_sink::connect: Out of memory\n");
                throw std::runtime_error("standard_session_sink::connect: Out of memory\n");
            }
            connection_ = host_->make_connection(target.host, target.port, handler);
        }
        // The local copy keeps the connection usable below even if another thread replaces
        // connection_ after the lock is released.
        connection = connection_;
    } catch (const std::exception& e) {
        RTSP_PRINT("runtime error while connecting to RTSP server: %s\r\n", e.what());
        guard g(host_->lock());
        publish_status(kNoDescription);
        return;
    }
    if (!connection) return;
    try {
        httprtsp::request describe;
        describe.method = "DESCRIBE";
        describe.uri = url;
        describe.version = "RTSP/1.0";
        describe.headers = {{"CSeq", "0"}};  // the connection numbers it
        connection->send(std::move(describe),
                         [self = shared_from_this(), connection](const httprtsp::response* reply) {
                             self->on_describe_reply(connection, reply);
                         });
    } catch (const std::exception& e) {
        RTSP_PRINT("exception while retrieving SDP: %s\r\n", e.what());
        guard g(host_->lock());
        // Only the connection that failed is dropped; by now connection_ may be a newer one.
        if (connection_ == connection) drop_connection();
        publish_status(kRtspFailed);
    }
}

// No reply or an unexpected status drops the connection, publishes kRtspFailed and tries later. A
// 200 with a body is applied unless it matches the one from before a lost connection, an empty 200
// stops the stream, and a 404 publishes kNoDescription and keeps the connection, on which an
// ANNOUNCE can still arrive.
void standard_session_sink::on_describe_reply(
    const std::shared_ptr<httprtsp::client_connection>& connection,
    const httprtsp::response* reply) {
    try {
        bool apply = false;
        // Held until the description is applied: a removal between would leave a stream on
        // the engine for a sink that is gone.
        guard g(host_->lock());
        {
            // An answer on a connection the sink has since left belongs to an old source.
            if (connection != connection_) return;
            if (!reply) {
                // Refused, or ended before it answered: asked again later, as the server may
                // be back by then.
                drop_connection();
                publish_status(kRtspFailed);
                return retry_later();
            }
            if (reply->status == 200 && reply->body.empty()) {
                // The server has no description: the stream of an older one stops.
                status_ = kNoDescription;
                sdp_.reset();
                drop_connection();
                apply = true;
            } else if (reply->status == 200) {
                RTSP_PRINT("received SDP (DESCRIBE) for Sink %s:\n%s\n", name_.c_str(),
                           reply->body.c_str());
                sdp_ = std::make_shared<sdp::session_description>(
                    sdp::parse_description(reply->body));
                // Set by handle_request when the connection ended during streaming. The stream was
                // left on the engine, so an equal description needs only the status put back, with
                // no break in the audio.
                if (previous_sdp_) {
                    const bool same = *previous_sdp_ == *sdp_;
                    previous_sdp_.reset();
                    if (same) {
                        RTSP_PRINT("SDP has not changed\n");
                        retry_delay_ = kFirstRetry;
                        return publish_status(kStreaming);
                    }
                }
                apply = true;
            } else if (reply->status == 404) {
                return publish_status(kNoDescription);
            } else {
                drop_connection();
                publish_status(kRtspFailed);
                return retry_later();
            }
        }
        if (!apply) return;
        apply_sdp();
        if (sdp_) retry_delay_ = kFirstRetry;
    } catch (const std::exception& e) {
        RTSP_PRINT("exception while parsing SDP: %s\r\n", e.what());
        // The lock taken in the try block was released when the exception left it, so it is taken
        // again here.
        guard g(host_->lock());
        if (connection == connection_) drop_connection();
        retry_later();
    }
}

void standard_session_sink::handle_request(
    const std::shared_ptr<httprtsp::client_connection>& connection, const httprtsp::request* in) {
    try {
        guard g(host_->lock());
        {
            if (connection != connection_) return;
            // A null request is the sign that the connection has ended.
            if (!in) {
                // The stream stays on the engine; an unchanged description brings it back.
                connection_.reset();
                // Only a running stream is worth comparing later; in other states previous_sdp_ is
                // left alone and the next description is applied in full.
                if (status_ == kStreaming) {
                    status_ = kAccepted;
                    previous_sdp_ = sdp_;
                }
                sdp_.reset();
                publish_state();
                // The connection was the only way to hear the source's changes (a server ends
                // connections it hears nothing on): the sink asks again, and a change made
                // meanwhile comes with the answer.
                if (!closed_) retry_later();
                return;
            }
            // Other requests (a server's keep-alive) leave the stream as it is.
            if (in->method != "ANNOUNCE") return;
            // If parsing throws, sdp_ keeps the older description, and the handler below drops the
            // connection and asks again later.
            sdp_ = std::make_shared<sdp::session_description>(sdp::parse_description(in->body));
            RTSP_PRINT("received SDP (ANNOUNCE) for Sink %s:\n%s\n", name_.c_str(),
                       in->body.c_str());
        }
        apply_sdp();
        if (sdp_) retry_delay_ = kFirstRetry;
    } catch (const std::exception& e) {
        RTSP_PRINT("exception while parsing SDP: %s\r\n", e.what());
        guard g(host_->lock());
        if (connection == connection_) drop_connection();
        retry_later();
    }
}

// ---- rtp_session_sink -----------------------------------------------------------------------

rtp_session_sink::~rtp_session_sink() {
    // Nobody is notified from here, and an exception is swallowed because one leaving a destructor
    // ends the program.
    try {
        stop(false);
    } catch (...) {
    }
}

uint64_t rtp_session_sink::stream_id() const {
    guard g(host_->lock());
    return stream_id_;
}

// Empty while there is no stream and for a unicast stream.
std::string rtp_session_sink::group() const {
    guard g(host_->lock());
    return group_;
}

void rtp_session_sink::configure(const Json::Value& message) {
    // Held throughout: a description that arrives for the new source meanwhile waits until
    // the settings are in force.
    guard g(host_->lock());
    standard_session_sink::configure(message);
    // A change that needs no new source is applied to the description already held. After a change
    // of source there is none, so check_sdp fails and the old stream is stopped.
    if (status_ == kChanged) apply_sdp();
}

void rtp_session_sink::set_name(const std::string& name) {
    standard_session_sink::set_name(name);
    // A stream on the engine is renamed in place; an id of 0 means there is none.
    if (stream_id_ != 0) host_->UpdateStream(stream_id_, name);
}

void rtp_session_sink::publish_state() {
    guard g(host_->lock());
    Json::Value message(Json::objectValue);
    message["path"] = settings_path();
    Json::Value& value = message["value"];
    get_state(value);
    if (status_ == kStreaming) {
        // No reception figures reach the node yet: an empty list claims nothing.
        Json::Value& stats = value["streams"][0]["stats"];
        stats["rtcpPackets"] = Json::Value(Json::arrayValue);
        stats["cname"] = kCanonicalName;
    }
    host_->publish_settings(message);
}

// Turns the description and settings into a running stream or into a status that says why not. The
// checks go from description to map to codec, and a failed one stops the stream and publishes at
// once. stop alters kStreaming only, so the reason a check has written survives it.
void rtp_session_sink::apply_sdp() {
    guard g(host_->lock());
    // A sink that has left its device plays nothing, whatever description it still holds.
    if (closed()) return;
    if (!check_sdp()) {
        stop();
        publish_state();
        return;
    }
    check_map();
    // check_map answers through status_ alone: kAccepted lets the stream go on, any other value
    // stops it.
    if (status_ != kAccepted) {
        stop();
        publish_state();
        return;
    }
    // This copy keeps the description alive for the reference to its media below.
    const auto description = sdp_;
    const auto& media = description->media[0];
    const auto* r = first_rtpmap(media);
    if (!accept_codec(r ? r->encoding() : std::string())) {
        stop();
        publish_state();
        return;
    }
    status_ = add_stream(description->session_name, media) ? kStreaming : kStreamRefused;
    host_->OnSinkStarted();
    publish_state();
}

// The order of the tests decides which reason is reported when several apply. Without a
// description, or without a mapping for the first format, it returns false and leaves status_ as
// it was.
bool rtp_session_sink::check_sdp() {
    if (!sdp_) return false;
    const auto* domain = find_attribute(sdp_->attributes, "clock-domain");
    if (!domain || domain->value() != host_->clock_domain()) {
        status_ = kWrongClockDomain;
        return false;
    }
    if (sdp_->media.size() != 1) {
        status_ = kNotOneMedia;
        return false;
    }
    const auto& media = sdp_->media[0];
    if (media.formats.empty()) throw sdp::bad_cast();
    const auto* r = rtpmap_for(media, parse_u16(media.formats[0]));
    if (!r) return false;
    const uint32_t channels = channel_count(*r);
    // A map of two entries does not fit an rtpmap of eight channels. An empty map goes on to the
    // next test, which makes one.
    if (!map_.empty() && map_.size() != channels) {
        status_ = kWrongChannelCount;
        return false;
    }
    // The map made here stays in map_ and from then on counts like a configured one.
    if (map_.empty() && !make_default_map(channels)) {
        status_ = kNoMap;
        return false;
    }
    if (parse_integer(r->clock_rate()) != static_cast<long long>(host_->GetSamplingRate())) {
        status_ = kWrongRate;
        return false;
    }
    return true;
}

namespace {

// Non-negative map entries of the streaming sinks of one I/O.
std::set<int32_t> used_outputs(sink_host& host, const std::string& io, const void* except) {
    std::set<int32_t> used;
    for (const auto& s : host.all_sinks()) {
        auto sink = std::dynamic_pointer_cast<rtp_session_sink>(s);
        // Sinks of another class, the excepted one and those on another I/O do not count.
        if (!sink || sink.get() == except || sink->get_io() != io) continue;
        if (sink->status() != standard_session_sink::kStreaming) continue;
        for (auto e : sink->map())
            if (e >= 0) used.insert(e);
    }
    return used;
}

}  // namespace

// Looks for outputs used twice, by another streaming sink or within the map itself, before
// check_outputs looks at the outputs themselves.
void rtp_session_sink::check_map() {
    if (map_.empty()) {
        status_ = kNoMap;
        return;
    }
    if (source_.empty()) return;
    const auto used = used_outputs(*host_, io_, this);
    for (std::size_t i = 0; i < map_.size(); ++i) {
        const int32_t e = map_[i];
        if (e < 0) continue;
        // The search starts behind i, so an entry does not match itself: in 0, 1, 1 the entry at
        // index 1 finds its double at index 2.
        if (used.count(e) || std::find(map_.begin() + i + 1, map_.end(), e) != map_.end()) {
            status_ = kOutputTaken;
            return;
        }
    }
    // On failure check_outputs has already written kBadOutput.
    if (check_outputs()) status_ = kAccepted;
}

bool rtp_session_sink::check_outputs() {
    try {
        const Json::Value ios = host_->ios();
        bool found = false;
        for (Json::ArrayIndex k = 0; !Element(ios, k).isNull(); ++k) {
            const Json::Value& io = ios[k];
            const Json::Value& io_name = Member(io, "name");
            if (!io_name.isString() || io_name.asString() != io_) continue;
            found = true;
            const Json::Value& outs = Member(io, "outs");
            const long long n = outs.isArray() ? outs.size() : 0;
            for (auto e : map_) {
                // An entry that is negative or past the last output reads as null here and fails
                // the next test, as does an output without a "_status". With eight outputs the
                // entries 0 to 7 are looked up and 8 is refused.
                const Json::Value& st =
                    e >= 0 && e < n
                        ? Member(Member(Element(outs, static_cast<Json::ArrayIndex>(e)), "state"),
                                 "_status")
                        : Json::Value::nullSingleton();
                if (!st.isIntegral() || st.asLargestInt() != 1) {
                    status_ = kBadOutput;
                    return false;
                }
            }
        }
        // A map for an I/O the node does not have would route unchecked numbers.
        if (!found) {
            status_ = kBadOutput;
            return false;
        }
        return true;
    } catch (const std::exception&) {
        status_ = kBadOutput;
        return false;
    }
}

// Looks for the lowest run of count neighbouring outputs that no streaming sink of this I/O uses.
// With 0, 1 and 4 used and count 2, starts 0 and 1 clash; from start 2 the next used output is 4,
// which is not below 2 + 2, so the map becomes 2, 3. Whether those outputs exist and are usable is
// left to check_outputs.
bool rtp_session_sink::make_default_map(uint32_t count) {
    // Nothing is excepted, as check_sdp calls this only when the sink's own map is empty.
    const auto used = used_outputs(*host_, io_, nullptr);
    const Json::Value ios = host_->ios();
    const Json::Value* io = nullptr;
    for (Json::ArrayIndex k = 0; !Element(ios, k).isNull(); ++k) {
        const Json::Value& id = Member(ios[k], "id");
        if (id.isString() && id.asString() == io_) {
            io = &ios[k];
            break;
        }
    }
    if (!io) return false;
    const Json::Value& outs = Member(*io, "outs");
    const long long n = outs.isArray() ? outs.size() : 0;
    for (long long start = 0;; ++start) {
        const auto clash = used.lower_bound(static_cast<int32_t>(start));
        if (clash == used.end() || *clash >= start + count) {
            map_.clear();
            for (uint32_t i = 0; i < count; ++i) map_.push_back(static_cast<int32_t>(start + i));
            return true;
        }
        // The last start tried is n - count: with four outputs and count 2 the search gives up
        // after start 2.
        if (start + 1 > n - static_cast<long long>(count)) return false;
    }
}

// Fills in the engine's stream record, joins the group if there is one and adds the stream. The
// old stream is removed first, since stream_id_ and group_ describe a single one. False means
// nothing was added; text that is no number throws instead and is left to the caller.
bool rtp_session_sink::add_stream(const std::string& name, const sdp::media_description& media) {
    if (stream_id_ != 0) remove_stream();
    CRTP_stream_info stream;
    stream.SetName(name);
    const std::string stream_name(stream.GetName());
    const auto delay = compute_playout_delay(delay_, media, host_->GetFrameSize());
    if (delay.framecount_missing)
        SINK_PRINT("Sink %s: sdp.framecount attribute is missing. Playout delay is set to = %u\n",
                   stream_name.c_str(), delay.frames);
    SINK_PRINT("Sink %s; Playout delay = %u\n", stream_name.c_str(), delay.frames);
    stream.PlayOutDelay = delay.frames;
    stream.FrameSize = host_->GetFrameSize();

    // The engine reports reception from the node's own address, as for a source.
    uint32_t node = 0;
    ParseIPv4Address(host_->server_address(), node);
    stream.SrcIP = node;
    stream.RTCPSrcIP = node;
    const auto* conn = sdp_ ? connection_of(*sdp_, media) : nullptr;
    const std::string destination = conn ? conn->address() : std::string();
    // ParseIPv4Address leaves this at 0 for text that is no dotted address, and 0 does not count
    // as multicast below.
    uint32_t dest = 0;
    ParseIPv4Address(destination, dest);
    stream.DestIP = dest;
    stream.UDPPort = parse_u16(media.port);
    if (media.formats.empty()) throw sdp::bad_cast();
    stream.PayloadType = static_cast<uint8_t>(parse_u16(media.formats[0]) & 0xFF);
    stream.AbsoluteTime = 0;
    stream.RTPTimestamp = 0;

    const auto* r = first_rtpmap(media);
    if (r) {
        const long long rate = parse_integer(r->clock_rate());
        // Tested before the cast, which would otherwise wrap a larger number into a wrong rate
        // without a sign.
        if (rate < 0 || rate > std::numeric_limits<uint32_t>::max()) throw sdp::bad_cast();
        stream.SamplingRate = static_cast<uint32_t>(rate);
    }
    const std::string encoding = r ? r->encoding() : std::string();
    if (!stream.SetCodec(encoding)) {
        SINK_PRINT("Codec %s invalid\n", encoding.c_str());
        return false;
    }
    // Has to come before the count is narrowed to 8 bits.
    if (map_.size() > CRTP_stream_info::kMaxChannels) {
        SINK_PRINT("Too many channels %u > %u\n", static_cast<unsigned>(map_.size()),
                   static_cast<unsigned>(CRTP_stream_info::kMaxChannels));
        return false;
    }
    stream.Channels = static_cast<uint8_t>(map_.size());
    stream.Source = 0;
    stream.SessionNumber = id();
    SINK_PRINT("Routing %s\n", stream_name.c_str());
    // Position i is the channel in the stream and the entry is the output, moved by
    // channel_offset. With an offset of 8 the map 4, 5 sends channel 0 to 12 and channel 1 to 13.
    for (std::size_t i = 0; i < map_.size(); ++i)
        stream.SetRouting(static_cast<DWORD>(i), static_cast<DWORD>(channel_offset() + map_[i]));
    if (!stream.IsValid()) {
        SINK_PRINT("Stream is not valid\n");
        return false;
    }
    // A unicast destination is the node itself: there is no group to join.
    if (is_multicast(dest)) {
        // Joined before the stream is added, so a failed join needs nothing undone on the engine.
        // group_ is set only after a join that worked, which is why the later leaves test it.
        if (!host_->JoinMulticastGroup(destination)) return false;
        group_ = destination;
    }
    uint64_t added = 0;
    if (!host_->AddStream(&stream, &added)) {
        SINK_PRINT("unable to add the RTP Sink Stream %s\n", stream_name.c_str());
        stream_id_ = 0;
        if (!group_.empty()) host_->LeaveMulticastGroup(group_);
        group_.clear();
        return false;
    }
    stream_id_ = added;
    return true;
}

// Returns false both when there is no stream and when the engine refuses; after a refusal the id
// and the group are kept, so a later call can try again.
bool rtp_session_sink::remove_stream() {
    if (stream_id_ == 0) return false;
    // The group is held until the engine has let the stream go: a stream left on the engine
    // keeps receiving.
    const bool removed = host_->RemoveStream(stream_id_);
    if (removed) {
        stream_id_ = 0;
        if (!group_.empty()) host_->LeaveMulticastGroup(group_);
        group_.clear();
    }
    return removed;
}

// Safe to repeat: without a stream it removes nothing and sends no notice. Only kStreaming is
// changed, to kAccepted; a reason written by a failed check stays.
void rtp_session_sink::stop(bool notify) {
    guard g(host_->lock());
    if (status_ == kStreaming) status_ = kAccepted;
    // Noted before the removal, which sets stream_id_ to 0.
    const bool had_stream = stream_id_ != 0;
    remove_stream();
    if (notify && had_stream) host_->OnSinkStopped();
}

// Refuses nothing at this point; an encoding the stream record does not know is turned down by
// SetCodec in add_stream.
bool rtp_session_sink::accept_codec(const std::string&) {
    return true;
}

}  // namespace device
