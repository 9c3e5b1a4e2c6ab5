/*
 * Keeps the settings of one outgoing session, registers its name, runs its RTP stream and tells
 * connected RTSP clients about changes. A settings message enters through configure, which marks
 * the source kChanged when the stream is affected; started then removes the old stream, validates,
 * adds a new one, announces the SDP and publishes the state. Name registrations are answered later
 * through on_name_registered, where a serial number separates the current answer from outdated
 * ones. The state is guarded by the host's recursive lock, which methods take again when they call
 * each other.
 */
#include "ravenna/device/sending_session.h"

#include "ravenna/device/device_helpers.h"
#include "ravenna/device/standard_device.h"
#include "ravenna/preamp/device_print.h"
#include "vncommon/channel/rtp_codecs.h"
#include "vncommon/channel/rtp_stream_info.h"
#include "vncommon/time/audio_format.h"

#include <map>
#include <stdexcept>

namespace device {
namespace {

using guard = std::lock_guard<std::recursive_mutex>;

// A value with no text form becomes an empty string, which the code below treats as not set.
std::string text_of(const Json::Value& v) {
    return SettingText(v).value_or(std::string());
}

}  // namespace

// ---- standard_session_source ----------------------------------------------------------------

standard_session_source::standard_session_source(source_host& host, uint32_t id)
    : session_source_base(id), host_(host) {}

// Each close is caught on its own: an exception leaving a destructor would end the process, and
// the remaining clients must still be closed.
standard_session_source::~standard_session_source() {
    guard g(host_.lock());
    for (auto& c : clients_) {
        try {
            c->connection->close();
        } catch (...) {
        }
    }
    registration_.reset();
}

// configure matches incoming paths against this text and publish_state sends it as the path; id 3
// gives "$.sessions.sources[?(@.id==3)][0]".
std::string standard_session_source::settings_path() const {
    return "$.sessions.sources[?(@.id==" + std::to_string(id()) + ")][0]";
}

std::string standard_session_source::name() const {
    guard g(host_.lock());
    return name_;
}

int32_t standard_session_source::status() const {
    guard g(host_.lock());
    return status_;
}

std::string standard_session_source::address() const {
    guard g(host_.lock());
    return address_;
}

void standard_session_source::set_address(const std::string& address) {
    guard g(host_.lock());
    address_ = address;
}

std::vector<int32_t> standard_session_source::map() const {
    guard g(host_.lock());
    return map_;
}

void standard_session_source::set_name(const std::string& name) {
    // Takes no lock itself; the callers in this code already hold the host's.
    name_ = name;
}

bool standard_session_source::set_codec(const std::string& codec) {
    codec_ = codec;
    return true;
}

std::string standard_session_source::get_codec() const {
    return codec_;
}

unsigned standard_session_source::get_frame_size() const {
    return static_cast<unsigned>(frame_size_);
}

void standard_session_source::set_io(const Json::Value& value) {
    io_ = text_of(value);
}

void standard_session_source::set_map(const Json::Value& value) {
    // Anything but an array leaves the map empty, which validate reports as kNoMap. An entry that
    // is no integer is stored as -1 rather than dropped, so that the entries after it keep their
    // stream channel.
    map_.clear();
    if (!value.isArray()) return;
    for (const auto& entry : value) map_.push_back(SettingInteger(entry).value_or(-1));
}

// Call with the lock held, since it changes clients_ in place.
void standard_session_source::forget_closed_clients() {
    std::erase_if(clients_, [](const auto& entry) {
        try {
            return !entry->connection->is_open();
        } catch (...) {
            // A connection that cannot even tell its state counts as closed.
            return true;
        }
    });
}

bool standard_session_source::add_client(std::shared_ptr<source_client> client) {
    guard g(host_.lock());
    // Closed entries go first, so that they neither use up the limit nor match the key of a new
    // connection.
    forget_closed_clients();
    for (const auto& entry : clients_)
        if (entry->connection->connection_key() == client->connection_key()) return true;
    // The server bounds the connections, and so the open ones kept here; no connection in use
    // leaves for another.
    if (clients_.size() >= kMaxClients) return false;
    // The counter starts at 0 and is raised before use, so the client's first ANNOUNCE carries
    // CSeq 1.
    clients_.push_back(std::make_shared<client_entry>(client_entry{std::move(client), 0}));
    return true;
}

std::size_t standard_session_source::client_count() {
    guard g(host_.lock());
    forget_closed_clients();
    return clients_.size();
}

// Fills in only what the settings left empty: address, name, codec and frame size. A name that
// cannot be registered is logged and does not stop the rest.
void standard_session_source::initialize() {
    guard g(host_.lock());
    if (address_.empty()) {
        // The addresses of the other sources are collected so that the default can be chosen with
        // regard to them.
        std::vector<std::string> others;
        for (const auto& s : host_.all_sources()) {
            auto source = std::dynamic_pointer_cast<standard_session_source>(s);
            if (source && source.get() != this) others.push_back(source->address_);
        }
        address_ = default_source_address(host_.node_address(), others);
    }
    if (!name_.empty()) {
        try {
            register_name(name_);
        } catch (const std::exception& e) {
            DEVICE_PRINT("Could not register old name (%s)\r\n", e.what());
        }
    } else {
        try {
            // The id tells apart the default names of several sources on one node: identity "Node"
            // and id 3 give "Node_3".
            register_name(host_.identity_name() + "_" + std::to_string(id()));
        } catch (const std::exception& e) {
            DEVICE_PRINT("Could not register session name (%s)\r\n", e.what());
        }
    }
    // The RTP source's constructor already sets L24 and 64, so these defaults reach it only if a
    // setting has emptied the codec or zeroed the frame size.
    if (get_codec().empty()) set_codec("L16");
    if (frame_size_ == 0) frame_size_ = 128;
}

// Accepts two kinds of message: one for "$.sessions.sources" whose value holds io, name and map
// directly, and one whose path leads to this source or a member of it. Members that the message
// does not reach keep their values. A name alone does not set kChanged, because renaming needs no
// new stream.
void standard_session_source::configure(const Json::Value& message) {
    const Json::Value& path_value = Member(message, "path");
    const std::string path = path_value.isString() ? path_value.asString() : std::string();
    const Json::Value& value = Member(message, "value");
    guard g(host_.lock());
    if (path == "$.sessions.sources") {
        bool changed = false;
        if (value.isObject() && value.isMember("io")) {
            set_io(value["io"]);
            changed = true;
        }
        if (value.isObject() && value.isMember("name")) {
            const auto& n = value["name"];
            if (n.isString() && !n.asString().empty()) {
                register_name(n.asString());
            } else {
                // Raising the serial makes on_name_registered drop an answer still on its way,
                // which would otherwise restore the cleared name.
                ++registration_serial_;
                set_name("");
            }
        }
        if (value.isObject() && value.isMember("map")) {
            set_map(value["map"]);
            changed = true;
        }
        if (changed) status_ = kChanged;
    }
    const std::string base = settings_path();
    // Gives the message's value for one member of this source, or null when the message does not
    // concern it.
    auto reached = [&](const std::string& member) {
        return standard_device::resolve_path(base + member, value, path);
    };
    if (const auto* v = reached(".io")) {
        set_io(*v);
        status_ = kChanged;
    }
    if (const auto* v = reached(".name")) {
        // The old registration is given up before the new name is requested, and the new serial
        // outdates its pending answer.
        ++registration_serial_;
        registration_.reset();
        if (v->isString() && !v->asString().empty())
            register_name(v->asString());
        else
            set_name("");
    }
    // A message on the stream or on any of its members changes the stream.
    bool stream_reached = reached(".streams[0]") != nullptr;
    if (const auto* v = reached(".streams[0].address")) {
        address_ = text_of(*v);
        stream_reached = true;
    }
    if (const auto* v = reached(".streams[0].codec")) {
        set_codec(text_of(*v));
        stream_reached = true;
    }
    if (const auto* v = reached(".streams[0].frameSize")) {
        // A value that is no integer is stored as 0, which initialize treats as not set.
        frame_size_ = SettingInteger(*v).value_or(0);
        stream_reached = true;
    }
    if (const auto* v = reached(".streams[0].map")) {
        set_map(*v);
        stream_reached = true;
    }
    if (stream_reached) {
        status_ = kChanged;
    }
}

// Codec and frame size come from the virtual getters, so an RTP source reports the host's frame
// size and not its stored frame_size_.
void standard_session_source::get_state(Json::Value& out) const {
    guard g(host_.lock());
    out["id"] = id();
    out["name"] = name_;
    out["io"] = io_;
    out["state"]["code"] = status_;
    Json::Value& stream = out["streams"][0];
    stream["address"] = address_;
    stream["codec"] = get_codec();
    stream["frameSize"] = get_frame_size();
    stream["stats"] = Json::Value(Json::arrayValue);
    // Created as an array explicitly, because a default Json::Value is null and an empty map would
    // then be published as null.
    Json::Value map(Json::arrayValue);
    for (auto m : map_) map.append(m);
    stream["map"] = map;
}

void standard_session_source::announce() {
    std::vector<std::shared_ptr<client_entry>> copy;
    {
        guard g(host_.lock());
        forget_closed_clients();
        // The copy shares the entries: the loop is unaffected by changes to clients_, a removed
        // entry lives until its turn is over, and the CSeq counters still advance in the
        // originals.
        copy = clients_;
    }
    for (const auto& entry : copy) {
        try {
            const std::string local = entry->connection->local_address();
            const uint16_t port = entry->connection->local_port();
            std::string body;
            uint32_t cseq = 0;
            {
                guard g(host_.lock());
                // Without force, a source that is not streaming yields a description without
                // media. The SDP is built per client because its origin is the local address of
                // that connection.
                body = get_sdp(local, false);
                // Each connection counts its own requests; a number is used up even when the send
                // below fails.
                cseq = ++entry->cseq;
            }
            DEVICE_PRINT("\tsend announce from source(%s) to client(%s)\nSDP:\n%s\n\n",
                         name().c_str(), local.c_str(), body.c_str());
            // An IPv6 address needs brackets in a URL, since its colons would otherwise run into
            // the one before the port.
            const bool v6 = local.find(':') != std::string::npos;
            const std::string url = "rtsp://" + (v6 ? "[" + local + "]" : local) + ":" +
                                    std::to_string(port) + "/by-id/" + std::to_string(id());
            // Content-Length counts the bytes of the body alone, which starts after the blank
            // line.
            entry->connection->send("ANNOUNCE " + url +
                                    " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
                                    "\r\nContent-Type: application/sdp\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body);
        } catch (...) {
            // One unreachable client does not keep the others from hearing.
        }
    }
}

// Takes the name at once and asks the host to register it; the answer comes through
// on_name_registered. The check for another source of that name precedes every change here, so
// when it throws, name_, serial and registration are as they were on entry.
void standard_session_source::register_name(const std::string& name) {
    guard g(host_.lock());
    auto other = host_.find_source_by_name(name);
    if (other && other.get() != static_cast<session_source_base*>(this))
        throw std::runtime_error("session name already exists");
    // Kept for the callback, which falls back to this name if the new one is refused.
    const std::string old_name = name_;
    set_name(name);
    // A weak pointer, so that a pending registration does not keep a deleted source alive.
    std::weak_ptr<standard_session_source> self = weak_from_this();
    // Raised before the request goes out, so that even a very early answer finds its own serial in
    // place.
    const uint64_t serial = ++registration_serial_;
    registration_ = host_.register_session(
        name, "", [self, name, old_name, serial](registration_state s) {
            on_name_registered(self, name, old_name, s, serial);
        });
}

void standard_session_source::on_name_registered(const std::weak_ptr<standard_session_source>& weak,
                                                 const std::string& new_name,
                                                 const std::string& old_name,
                                                 registration_state state,
                                                 uint64_t serial) {
    // The shared pointer keeps the source alive to the end of the callback, even if its owner
    // drops it meanwhile.
    auto source = weak.lock();
    if (!source) return;
    guard g(source->host_.lock());
    // The answer for a name given up since (renamed again, or cleared while the answer was on
    // its way from the DNS-SD thread) must not bring that name back.
    if (serial != source->registration_serial_) return;
    if (state == registration_state::registered) {
        source->set_name(new_name);
    } else if (!old_name.empty()) {
        // The second request passes an empty old name, so a further refusal takes the last branch
        // and the attempts end. Renaming "A" to "B": if "B" is refused "A" is requested, and if
        // that is refused too the name is cleared.
        std::weak_ptr<standard_session_source> self = weak;
        const uint64_t again = ++source->registration_serial_;
        source->registration_ = source->host_.register_session(
            old_name, "", [self, old_name, again](registration_state s) {
                on_name_registered(self, old_name, "", s, again);
            });
    } else {
        source->registration_.reset();
        source->set_name("");
    }
    source->publish_state();
    source->announce();
}

// ---- rtp_session_source ---------------------------------------------------------------------

rtp_session_source::rtp_session_source(source_host& host, uint32_t id)
    : standard_session_source(host, id) {
    // A new source starts on the first entry of the host's ios, with stream channels 0 to 7 taken
    // from inputs 0 to 7. Stored settings may replace these values through configure.
    const Json::Value ios = host_.ios();
    io_ = text_of(Member(Element(ios, 0), "id"));
    ssrc_ = host_.NewSsrc();
    codec_ = "L24";
    frame_size_ = 64;
    map_ = {0, 1, 2, 3, 4, 5, 6, 7};
}

// The stream is removed here and not in the base destructor, which runs after the members of this
// class are gone. It therefore ends before the client connections are closed.
rtp_session_source::~rtp_session_source() {
    guard g(host_.lock());
    remove_stream();
    last_description_.reset();
}

void rtp_session_source::set_name(const std::string& name) {
    guard g(host_.lock());
    standard_session_source::set_name(name);
    // A running stream is renamed in place, without an interruption; stream id 0 means there is
    // none.
    if (stream_id_ != 0) host_.UpdateStream(stream_id_, name);
}

bool rtp_session_source::set_codec(const std::string& codec) {
    // The DSD formats are the engine's to choose by rate and mode, never a stored setting.
    const ::channel::RtpCodec* known = ::channel::FindRtpCodec(codec);
    // On refusal the previous codec stays. A name missing from the codec table is stored all the
    // same, and SetCodec in add_stream gets to judge it.
    if (known != nullptr && vncommon::IsDsd(known->mode)) return false;
    return standard_session_source::set_codec(codec);
}

unsigned rtp_session_source::get_frame_size() const {
    // The RTP stream follows the host's frame size; the stored frame_size_ has no influence on it.
    return host_.GetFrameSize();
}

void rtp_session_source::configure(const Json::Value& message) {
    standard_session_source::configure(message);
    guard g(host_.lock());
    // The base method has left kChanged only if io, map or stream were touched. Then the stream is
    // rebuilt, and started publishes the result itself; otherwise publishing the state is enough.
    if (status_ != kChanged)
        publish_state();
    else
        rtp_session_source::started();
}

void rtp_session_source::publish_state() {
    guard g(host_.lock());
    Json::Value message;
    message["path"] = settings_path();
    get_state(message["value"]);
    host_.publish_settings(message);
}

// Only kStreaming turns into kValid. An error code from an earlier attempt stays, so that the
// published state still gives the reason.
void rtp_session_source::stopped() {
    guard g(host_.lock());
    DEVICE_PRINT("session_source_base::stopped(): %s\n", name_.c_str());
    remove_stream();
    if (status_ == kStreaming) status_ = kValid;
}

// Also serves as a restart, since it first removes a running stream. If validate finds a problem,
// its code stays in status_ and no stream is added, but clients and settings are informed all the
// same.
void rtp_session_source::started() {
    {
        guard g(host_.lock());
        stopped();
        validate();
        if (status_ == kValid) {
            bool added = false;
            try {
                added = add_stream();
            } catch (const std::exception& e) {
                DEVICE_PRINT("unable to add the RTP Source Stream %s\n", e.what());
            }
            // A false return and an exception end in the same state.
            status_ = added ? kStreaming : kStreamFailed;
        }
        DEVICE_PRINT("session_source_base::started(): %s\n", name_.c_str());
        DEVICE_PRINT("@@start\n");
        // Must follow the assignment of status_, because get_sdp includes the media part only for
        // kStreaming. After a failure the clients thus get the incomplete description.
        announce();
        publish_state();
    }
}

// Rebuilds only a running stream; a source in an error state is not tried again here.
void rtp_session_source::restart() {
    guard g(host_.lock());
    if (status_ != kStreaming) return;
    stopped();
    rtp_session_source::started();
}

// The first check that fails decides the status: destination, duplicate, map, inputs, then codec.
// kValid is set only after the last one, and started adds a stream only in that state.
void rtp_session_source::validate() {
    guard g(host_.lock());
    // A destination the stream cannot be sent to is as good as none.
    const auto mine = parse_destination(address_);
    if (!mine) {
        status_ = kNoAddress;
        return;
    }
    for (const auto& s : host_.all_sources()) {
        auto other = std::dynamic_pointer_cast<standard_session_source>(s);
        // The source itself is in the host's list and would otherwise count as its own duplicate.
        if (!other || other.get() == this) continue;
        const auto theirs = parse_destination(other->address());
        // One group and port carry one stream, however the address is written.
        if (theirs && theirs->group_address == mine->group_address && theirs->port == mine->port) {
            status_ = kDuplicateAddress;
            return;
        }
    }
    if (map_.empty()) {
        status_ = kNoMap;
        return;
    }
    if (check_inputs() && check_codec()) status_ = kValid;
}

// Fails only on an input known to be unusable: if the ios are no array, or none is named io_, the
// check passes. On failure it sets kBadInput itself.
bool rtp_session_source::check_inputs() {
    try {
        const Json::Value ios = host_.ios();
        if (!ios.isArray()) return true;
        for (const auto& io : ios) {
            const Json::Value& n = Member(io, "name");
            if (!n.isString() || n.asString() != io_) continue;
            const Json::Value& ins = Member(io, "ins");
            for (auto m : map_) {
                // The range tests come first, so ins is never indexed outside its bounds. With
                // eight inputs, entries 0 to 7 pass this part, while 8 and -1 fail; the input's
                // _status must then equal 1.
                const bool usable =
                    m >= 0 && ins.isArray() && static_cast<Json::ArrayIndex>(m) < ins.size() &&
                    SameJson(
                        Member(Member(ins[static_cast<Json::ArrayIndex>(m)], "state"), "_status"),
                        Json::Value(1));
                if (!usable) {
                    status_ = kBadInput;
                    return false;
                }
            }
        }
        return true;
    } catch (const std::exception&) {
        status_ = kBadInput;
        return false;
    }
}

// Collects what the SDP is built from, for both get_sdp and add_stream. Call with the lock held,
// since it reads the members directly.
source_description rtp_session_source::describe(const std::string& origin, bool with_media) {
    source_description d;
    d.id = id();
    d.version = description_version_;
    d.name = name_;
    d.origin_address = origin;
    d.clock_domain = host_.clock_domain();
    d.with_media = with_media;
    d.address = address_;
    d.payload_type = get_payload_type();
    d.codec = get_codec();
    d.sampling_rate = host_.GetSamplingRate();
    d.channels = map_.size();
    d.frame_size = host_.GetFrameSize();
    const auto p = compute_packetization(d.codec, d.channels, d.frame_size);
    // If no packetization is possible, the whole frame size stands in, so a description can still
    // be written.
    d.last_packet = p ? p->last_packet : d.frame_size;
    d.extra_media_attribute = extra_media_attribute();
    return d;
}

std::string rtp_session_source::get_sdp(const std::string& origin, bool force) {
    guard g(host_.lock());
    // force gives the full description even while no stream is running.
    const bool with_media = force || status_ == kStreaming;
    if (!with_media)
        DEVICE_PRINT(
            "the source is not streaming. So, provide an incomplete SDP to force sinks to "
            "disconnect from\n");
    return sdp::write(build_source_description(describe(origin, with_media)));
}

bool rtp_session_source::add_stream() {
    // One stream per source: the old one must be removed first, as started does through stopped.
    if (stream_id_ != 0) return false;
    CRTP_stream_info stream;
    stream.SetName(name_.empty() ? "source_" + std::to_string(id()) : name_);
    const std::string stream_name(stream.GetName());
    const unsigned frame_size = host_.GetFrameSize();
    stream.FrameSize = frame_size;
    const auto destination = parse_destination(address_);
    if (!destination) return false;
    stream.DSCP = static_cast<uint8_t>(host_.dscp());
    uint32_t node = 0;
    ParseIPv4Address(host_.server_address(), node);
    stream.RTCPSrcIP = node;
    stream.SrcIP = node;
    stream.DestIP = destination->group_address;
    stream.TTL = ttl_;
    stream.UDPPort = destination->port;
    stream.PayloadType = get_payload_type();

    // The description at the version in use: an unchanged one keeps version and SSRC.
    auto description = std::make_shared<sdp::session_description>(
        build_source_description(describe("127.0.0.1", true)));
    if (last_description_ && *last_description_ == *description) {
        DEVICE_PRINT("(%s) SDP has not changed\n", stream_name.c_str());
    } else if (last_description_) {
        // A changed description gets a new SSRC and the next version, and is then built again.
        // Storing the first build would leave the old version number in last_description_, and the
        // next unchanged start would look like a change. On the very first start neither branch
        // runs, and the constructor's SSRC is used.
        ssrc_ = host_.NewSsrc();
        ++description_version_;
        description = std::make_shared<sdp::session_description>(
            build_source_description(describe("127.0.0.1", true)));
    }
    // Stored even if a later step fails, so another attempt with the same settings keeps version
    // and SSRC.
    last_description_ = description;

    stream.SSRC = ssrc_;
    stream.SSRCValid = 1;
    stream.AbsoluteTime = 0;
    stream.RTPTimestamp = 0;
    stream.SamplingRate = host_.GetSamplingRate();
    if (!stream.SetCodec(get_codec())) {
        DEVICE_PRINT("Codec %s invalid\n", get_codec().c_str());
        return false;
    }
    // More channels than a stream carries would wrap the count and divide by zero below.
    const auto packets = compute_packetization(get_codec(), map_.size(), frame_size);
    if (!packets) {
        DEVICE_PRINT("unable to add the RTP Source Stream %s\n", stream_name.c_str());
        return false;
    }
    stream.Channels = static_cast<uint8_t>(map_.size());
    stream.Source = 1;
    stream.SessionNumber = id();
    // Stream channel k is fed from input map_[k], shifted by the source's offset: with offset 8
    // and map {2, 3}, channel 0 takes 10 and channel 1 takes 11.
    for (std::size_t k = 0; k < map_.size(); ++k)
        stream.SetRouting(static_cast<DWORD>(k), static_cast<DWORD>(channel_offset() + map_[k]));
    stream.PacketSamples = packets->frames_per_packet;
    if (!stream.IsValid()) return false;
    // From here on this local hides the method id(), which is why SessionNumber is filled in
    // above.
    uint64_t id = 0;
    if (!host_.AddStream(&stream, &id)) {
        DEVICE_PRINT("unable to add the RTP Source Stream %s\n", stream_name.c_str());
        stream_id_ = 0;
        return false;
    }
    // A nonzero id marks the stream as running for set_name, add_stream and remove_stream.
    stream_id_ = id;
    return true;
}

bool rtp_session_source::remove_stream() {
    if (stream_id_ == 0) return false;
    const bool removed = host_.RemoveStream(stream_id_);
    // If the host does not remove the stream, its id is kept. add_stream then refuses to add a
    // second one, and a later call can try the removal again.
    if (removed) stream_id_ = 0;
    return removed;
}

}  // namespace device
