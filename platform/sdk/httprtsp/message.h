#pragma once
// HTTP/RTSP 1.x messages of server connections: the request a connection reads, the reply it
// writes, and the bounds beyond which a peer's message is refused and its connection closed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httprtsp {

using header_list = std::vector<std::pair<std::string, std::string>>;

struct limits {
    std::size_t max_header_bytes = 16 * 1024;
    std::size_t max_body_bytes = 64 * 1024;
    std::size_t max_connections = 64;
    // Connections of one peer address at once (0: only the total bounds them). A peer at its
    // bound gets a new connection in place of its own connection idle the longest.
    std::size_t max_connections_per_peer = 32;
    // Waiting for a request to begin, on a new or kept-alive connection.
    std::chrono::milliseconds idle_timeout{60000};
    // A whole request, head and body, from its first byte: however slowly the bytes trickle
    // in, a request that is not whole by then ends its connection. A reply a handler holds (a
    // long poll) is not counted: its handler times it.
    std::chrono::milliseconds request_timeout{10000};
    // Writing one message to a peer that does not read it.
    std::chrono::milliseconds write_timeout{30000};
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
