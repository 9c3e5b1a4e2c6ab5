#pragma once
// HTTP/RTSP 1.x messages of server connections: the request a connection reads, the reply it
// writes, and the bounds beyond which a peer's message is refused and its connection closed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httprtsp {

using header_list = std::vector<std::pair<std::string, std::string>>;

struct limits {
    std::size_t max_header_bytes = 16 * 1024;
    std::size_t max_body_bytes = 64 * 1024;
    // A chunked body's bytes on the wire (sizes, extensions, trailers and line ends with the
    // data) as a multiple of max_body_bytes: room for one-byte chunks, which frame each byte in
    // six, and no more, so that a body of mostly framing ends early.
    std::size_t max_body_framing = 8;
    // Connections at once, and connections of one peer address at once (0: only the total
    // bounds them). A connection costs a few kilobytes, so the table holds what a crowd of a
    // hundred addresses can open at the per-address bound. A connection keeps its place until
    // its peer or a time-out ends it; a new one past either bound is refused: its first request
    // is answered 503 and the connection closed.
    std::size_t max_connections = 4096;
    std::size_t max_connections_per_peer = 32;
    // Refused connections waiting for their first request to be answered 503, at most one of
    // an address; past that a refused connection is closed at once.
    std::size_t max_refused = 256;
    // Waiting for the next request on a kept-alive connection. A connection a handler keeps for
    // its own requests (an RTSP ANNOUNCE) waits without one: a sink may listen for hours.
    std::chrono::milliseconds idle_timeout{60000};
    // A whole request, head and body: the first from the connection's acceptance, a later one
    // from its first byte. However slowly the bytes trickle in, a request that is not whole by
    // then ends its connection. A reply a handler holds (a long poll) is not counted: its
    // handler times it.
    std::chrono::milliseconds request_timeout{10000};
    // Writing one message to a peer that does not read it.
    std::chrono::milliseconds write_timeout{30000};
    // The wait before accepting again after an accept failed (out of descriptors).
    std::chrono::milliseconds accept_backoff{100};
};

// The server's end of one connection, as a handler sees it while it answers a request and as
// long as it keeps it: who is connected, and a way to send that peer requests of its own (an
// RTSP ANNOUNCE) on the same connection, written whole between the replies.
struct reply;

class server_connection {
public:
    virtual ~server_connection() = default;
    virtual std::string local_address() const = 0;  // dotted text
    virtual uint16_t local_port() const = 0;
    virtual std::string remote_address() const = 0;
    // Queues a whole message behind whatever the connection writes; false once it is closed.
    virtual bool send(std::string message) = 0;
    virtual bool is_open() const = 0;
    virtual void close() = 0;
    // Answers the request whose reply a handler deferred (a held long poll); the connection
    // reads nothing more until then. Ignored when no reply is pending or the connection closed.
    virtual void complete(reply out) = 0;
    // The handler keeps the connection to send its peer requests later (an RTSP ANNOUNCE): it
    // is no longer ended for sending nothing.
    virtual void keep_open() {}
};

struct request {
    std::string method;
    std::string uri;
    std::string version;  // "HTTP/1.1", "RTSP/1.0", ...
    header_list headers;
    std::string body;
    // A status line instead of a request line (the peer's answer to a message the server sent):
    // no method, `uri` holds the status code.
    bool response = false;
    // The connection the request came on; empty outside a server.
    std::shared_ptr<server_connection> connection;

    // The first header of that name (case-insensitive), empty when there is none.
    std::string header(std::string_view name) const;
    // The URI's path: the part before '?', without scheme and authority.
    std::string path() const;
    bool keep_alive() const;
};

struct reply {
    std::string version = "HTTP/1.1";
    int status = 200;
    std::string reason = "OK";
    header_list headers;
    std::string body;
    bool head_only = false;  // HEAD: Content-Length of the body, no body
    // The handler answers later through the request's connection (`complete`).
    bool deferred = false;

    void set_header(const std::string& name, const std::string& value);
    // Status line, headers, Content-Length, blank line and body.
    std::string to_string() const;
    static reply status_only(int status, std::string version = "HTTP/1.1");
};

enum class parse_status { incomplete, complete, bad, too_large };

// Reads the messages of one connection as its bytes arrive. Each call goes on where the last
// one stopped, so the work is in proportion to the bytes received however they are cut.
// A header block or body beyond the bounds is too_large; anything that is not a 1.x message is
// bad; either is final, and the bytes stay for the answer that refuses them.
class request_reader {
public:
    explicit request_reader(limits bounds = {});
    void append(std::string_view bytes);
    // The message at the front: on complete it leaves the buffer (its length in `consumed`).
    parse_status next(request& out, std::size_t* consumed = nullptr);
    // What is buffered of the message at the front (its head whole, its body from where the
    // reader is) and of the ones behind it.
    std::string_view buffered() const { return view(); }
    bool empty() const { return buffer_.size() == front_; }
    // Whether the head of the message at the front was read whole (its refusal is then about
    // its body).
    bool head_read() const { return stage_ != stage::head; }
    // Bytes looked at so far, all messages: the reader's work.
    std::size_t examined() const { return examined_; }

private:
    enum class stage { head, sized_body, chunk_line, chunk_data, trailers };
    parse_status read_head();
    parse_status read_chunks();
    // Reads the whole chunks with bare size lines from pos_ on, as far as it safely can.
    void read_whole_chunks(std::string_view buffer);
    // Room for `bytes` more bytes of the chunked body, at its end.
    char* body_room(std::size_t bytes);
    // The size of the chunk whose line starts at pos_, the line no longer than `max`.
    parse_status read_chunk_size(std::string_view buffer, std::size_t max, std::size_t& size);
    parse_status fail(parse_status s);
    void start_message();
    // Room left for the chunked body's wire bytes.
    std::size_t wire_room() const;
    // Drops the bytes of the chunks read from the buffer.
    void drop_read_chunks();
    // The message at the front starts at front_; the bytes before it were read.
    std::string_view view() const { return std::string_view(buffer_).substr(front_); }

    limits bounds_;
    std::string buffer_;
    std::size_t front_ = 0;
    std::size_t examined_ = 0;
    std::optional<parse_status> failed_;
    // The message at the front.
    stage stage_ = stage::head;
    std::size_t scanned_ = 0;  // head bytes searched for its end
    request message_;
    std::size_t body_start_ = 0;
    std::size_t length_ = 0;  // a sized body's, or the current chunk's
    std::size_t pos_ = 0;     // the next body byte to read
    std::size_t resume_ = 0;  // where the scan of the line at pos_ goes on
    std::size_t trailers_start_ = 0;
    std::size_t wire_bound_ = 0;  // of the whole chunked body
    std::size_t dropped_ = 0;     // bytes of the body dropped from the buffer so far
    // The chunked body read so far: its first decoded_ bytes; the rest is room to write in.
    std::string body_;
    std::size_t decoded_ = 0;
};

// Parses one request from the front of `buffer`; on complete `consumed` is its length.
// A header block or body beyond `bounds` is too_large; anything that is not a 1.x request is bad.
parse_status parse_request(std::string_view buffer, const limits& bounds, request& out,
                           std::size_t& consumed);

// The answer to a message the reader refused with `status` (400, 413 or 431): in RTSP when the
// message's first line names RTSP, with the message's CSeq when a whole numeric one can be read,
// so that an RTSP client can match it to its request.
reply refusal(std::string_view buffer, int status);

// %XX decoding; false for a malformed escape or a decoded NUL.
bool percent_decode(std::string_view text, std::string& out);
// %XX for every byte outside the unreserved set and '/'.
std::string percent_encode(std::string_view text);

// "scheme://host[:port][/path]"; the port defaults to "554" for "rtsp" and "80" for "http".
// An IPv6 host is written in brackets and kept without them.
struct url {
    std::string scheme;  // lower case
    std::string host;
    std::string port;
    std::string path = "/";  // with its query, as written
};
// False for anything else: no scheme, no host, a port that is not 1 to 65535, an unknown
// scheme without a port, control characters or spaces.
bool parse_url(std::string_view text, url& out);

const char* reason_phrase(int status);

}  // namespace httprtsp
