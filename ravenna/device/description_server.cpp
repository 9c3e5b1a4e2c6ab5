/*
 * Serves the SDP descriptions of the device's session sources over HTTP and RTSP. A request has
 * its path decoded once, then goes by its version text to one of two branches that share the same
 * path lookup. The HTTP branch hands paths without a source on to the file handler, while an RTSP
 * DESCRIBE also enters the connection in the source's client list for later announcements. A
 * malformed session id travels as std::invalid_argument and becomes a 400 in either branch.
 */
#include "ravenna/device/description_server.h"

#include "ravenna/device/device_base.h"
#include "ravenna/device/sending_session.h"
#include "ravenna/device/source_stream.h"
#include "ravenna/device/standard_device.h"
#include "ravenna/preamp/device_print.h"

#include <charconv>
#include <stdexcept>

namespace device {
namespace {

constexpr const char* kSdpType = "application/sdp; charset=utf-8";

// Stands for a server connection in a source's client list without keeping it open.
class connection_client : public source_client {
public:
    // The raw pointer is kept beside the weak one so that the entry can still be matched to its
    // connection after that has gone. It is an identity only and is not dereferenced here.
    explicit connection_client(const std::shared_ptr<httprtsp::server_connection>& c)
        : connection_(c), key_(c.get()) {}
    std::string local_address() override { return open()->local_address(); }
    uint16_t local_port() override { return open()->local_port(); }
    // Throws both when the connection has already gone and when it refuses the text, so the caller
    // has one failure to handle.
    void send(const std::string& request) override {
        if (!open()->send(request)) throw std::runtime_error("connection closed");
    }
    void close() override {
        if (auto c = connection_.lock()) c->close();
    }
    bool is_open() override {
        auto c = connection_.lock();
        return c && c->is_open();
    }
    const void* connection_key() const override { return key_; }

private:
    // Returns a shared pointer, which keeps the connection alive for the length of the call made
    // on it.
    std::shared_ptr<httprtsp::server_connection> open() {
        auto c = connection_.lock();
        if (!c || !c->is_open()) throw std::runtime_error("connection closed");
        return c;
    }
    std::weak_ptr<httprtsp::server_connection> connection_;
    const void* key_;
};

// Sets status and reason together and leaves headers and body alone, so a later call can replace
// the status while headers already set remain.
void answer(httprtsp::reply& out, int status) {
    out.status = status;
    out.reason = httprtsp::reason_phrase(status);
}

// Whether the device has yet to load the sessions of its file: a description it does not have
// may be one it is about to load, and a peer told so asks again (as after any 503) where a 404
// would have ended its search.
bool starting(const standard_device* device) {
    // A null device casts to null and counts as not starting, so callers need no check of their
    // own.
    const auto* model = dynamic_cast<const device_base*>(device);
    return model && !model->settings_taken();
}

bool description_path(const std::string& path) {
    return path.rfind("/by-name/", 0) == 0 || path.rfind("/by-id/", 0) == 0;
}

// "+" is a space as in a form; "%2B" stays "+".
bool decode(const std::string& raw, std::string& out) {
    // Must come before percent-decoding, or a decoded "%2B" would become a space as well:
    // "a+b%2Bc" gives "a b+c".
    std::string plus_free = raw;
    for (auto& c : plus_free)
        if (c == '+') c = ' ';
    return httprtsp::percent_decode(plus_free, out);
}

}  // namespace

std::shared_ptr<session_source_base> find_source_by_path(standard_device& device,
                                                         const std::string& path) {
    // The DESCRIBE branch already holds this lock when it calls in, so the lock has to be a
    // recursive one.
    std::lock_guard guard(device.lock());
    std::size_t n = path.size();
    // Drops one trailing slash: "/by-id/7/" is read as id 7.
    if (n > 1 && path[n - 1] == '/') --n;
    static const std::string by_name = "/by-name/", by_id = "/by-id/";
    // The length check keeps the subtraction below from wrapping. "/by-name/" alone shrinks to 8
    // characters against a prefix of 9 and ends as not found.
    if (path.compare(0, by_name.size(), by_name) == 0 && n >= by_name.size()) {
        const std::string name = path.substr(by_name.size(), n - by_name.size());
        return device.find_source_by_name(name);  // the last of the id-ordered map wins
    }
    if (path.compare(0, by_id.size(), by_id) == 0 && n >= by_id.size()) {
        const std::string text = path.substr(by_id.size(), n - by_id.size());
        uint32_t id = 0;
        // The whole text must be a decimal number that fits 32 bits. "7a" stops early,
        // "4294967296" overflows and "/by-id//" leaves nothing, so each of them throws.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size())
            throw std::invalid_argument("Could not parse session id in URL path: " + path);
        // Held in a local so that find() and end() refer to the same map.
        auto sources = device.sources();
        auto found = sources.find(id);
        return found == sources.end() ? nullptr : found->second;
    }
    return nullptr;
}

// The device is held weakly, so this handler does not keep it alive. `files` may be null, and
// unmatched HTTP paths then get 404.
description_handler::description_handler(std::weak_ptr<standard_device> device,
                                         std::shared_ptr<httprtsp::handler> files)
    : device_(std::move(device)), files_(std::move(files)) {}

void description_handler::request(const httprtsp::request& in, httprtsp::reply& out) {
    // Split first, then decode: an escaped "?" or "#" belongs to the name.
    std::string path;
    if (!decode(in.path(), path)) {
        answer(out, 400);
        return;
    }
    if (in.version.rfind("HTTP/", 0) == 0)
        http(in, path, out);
    else if (in.version.rfind("RTSP/", 0) == 0)
        rtsp(in, path, out);
    else
        answer(out, 404);
}

void description_handler::http(const httprtsp::request& in, const std::string& path,
                               httprtsp::reply& out) {
    // HEAD is GET without the body (the server leaves the body out).
    if (in.method != "GET" && in.method != "HEAD") return answer(out, 404);
    // If the device has gone, `found` stays null and the request falls through to the files.
    auto device = device_.lock();
    std::shared_ptr<session_source_base> found;
    try {
        if (device) found = find_source_by_path(*device, path);
    } catch (const std::invalid_argument& e) {
        DEVICE_PRINT("%s\n", e.what());
        return answer(out, 400);
    }
    auto source = std::dynamic_pointer_cast<standard_session_source>(found);
    if (!source) {
        // Asked before the file handler, whose answer would otherwise hide that the session may
        // still be loading. Other paths go to the files even during start.
        if (starting(device.get()) && description_path(path)) return answer(out, 503);
        if (files_) return files_->request(in, out);
        return answer(out, 404);
    }
    const std::string local = in.connection ? in.connection->local_address() : "127.0.0.1";
    const std::string sdp = source->get_sdp(local, false);
    DEVICE_PRINT("get sdp: %s\n", sdp.c_str());
    answer(out, 200);
    out.set_header("Content-Type", kSdpType);
    out.body = sdp;
}

void description_handler::rtsp(const httprtsp::request& in, const std::string& path,
                               httprtsp::reply& out) {
    // Copied before any branch so that the error answers below carry it too.
    if (const std::string cseq = in.header("CSeq"); !cseq.empty()) out.set_header("CSeq", cseq);
    auto device = device_.lock();
    // May throw for a malformed id, so it is called only inside the try block.
    auto lookup = [&]() -> std::shared_ptr<standard_session_source> {
        if (!device) return nullptr;
        return std::dynamic_pointer_cast<standard_session_source>(
            find_source_by_path(*device, path));
    };
    try {
        if (in.method == "OPTIONS") {
            answer(out, 200);
            out.set_header("Public", "DESCRIBE, SETUP, TEARDOWN, PLAY");
        } else if (in.method == "DESCRIBE") {
            if (!device) return answer(out, 404);
            // Held from the lookup until the client is entered, so no change made under this lock
            // can fall between the description sent and the first announcement.
            std::lock_guard guard(device->lock());
            auto source = lookup();
            if (!source) return answer(out, starting(device.get()) ? 503 : 404);
            const std::string local =
                in.connection ? in.connection->local_address() : "127.0.0.1";
            const std::string sdp = source->get_sdp(local, false);
            // Without an open connection there is nobody to announce to, and the description is
            // still returned.
            if (in.connection && in.connection->is_open() &&
                !source->add_client(std::make_shared<connection_client>(in.connection))) {
                // Announcements could not reach this one: it is turned away, not half served.
                return answer(out, 503);
            }
            // The sink only listens from now on: its connection is not ended for that.
            if (in.connection) in.connection->keep_open();
            DEVICE_PRINT("DESCRIBE request (from %s)\nSDP:\n%s\n\n",
                         in.connection ? in.connection->remote_address().c_str() : "",
                         sdp.c_str());
            answer(out, 200);
            out.set_header("Content-Type", kSdpType);
            out.body = sdp;
        } else if (in.method == "SETUP") {
            // The 200 stands even if no source matches, only without a Transport header. A
            // malformed id still turns it into 400 in the catch below.
            answer(out, 200);
            out.set_header("Session", "0");
            // Standard receivers need to be told where the multicast stream is.
            auto source = std::dynamic_pointer_cast<rtp_session_source>(lookup());
            if (source && source->status() == standard_session_source::kStreaming) {
                // The port pair is the RTP port and the next one up, by convention RTCP's: 5004 is
                // given as "5004-5005". A destination that does not parse leaves the header out.
                if (const auto d = parse_destination(source->address())) {
                    out.set_header("Transport", "RTP/AVP;multicast;destination=" + d->group +
                                                    ";port=" + std::to_string(d->port) + "-" +
                                                    std::to_string(d->port + 1));
                }
            }
        } else if (in.method == "PLAY" || in.method == "TEARDOWN") {
            // Nothing is started or stopped here and the path is not looked up, so an unknown
            // session gets 200 as well.
            answer(out, 200);
        } else {
            answer(out, 404);
        }
    } catch (const std::invalid_argument& e) {
        DEVICE_PRINT("%s\n", e.what());
        answer(out, 400);
    }
}

}  // namespace device
