#pragma once
// The kit's HTTP/RTSP client side: a connection to one server that sends requests and hands each
// reply to the request's completion, and also takes the requests the server sends on it between
// the replies (an RTSP ANNOUNCE), each acknowledged with 200 after its handler has seen it.
// RTSP requests are numbered per connection ("CSeq" from 1); replies are matched by that number,
// in order when a server leaves it out. Connections come from the factory that the node registers.
// URL parsing and percent coding live here too.

#include "platform/sdk/httprtsp/message.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The factory only holds the context it is handed: its users include the header they run it
// with.
namespace boost::asio {
class io_context;
}

namespace httprtsp {

struct response {
    std::string version;
    int status = 0;
    header_list headers;
    std::string body;

    // The first header of that name (case-insensitive), empty when there is none.
    std::string header(std::string_view name) const;
};

class client_connection;

// Hears the requests a server sends on a client connection, and its end (`in` null), on an I/O
// thread. The connection answers the server itself.
class request_handler_base {
public:
    virtual ~request_handler_base() = default;
    virtual void handle_request(const std::shared_ptr<client_connection>& connection,
                                const request* in) = 0;
};

class client_connection {
public:
    // Gets the reply, or null when the connection ended (or failed) before it came. Runs on an
    // I/O thread, never inside send().
    using completion = std::function<void(const response* reply)>;

    virtual ~client_connection() = default;
    // Queues a request (sent once connected). An RTSP request gets the connection's next CSeq
    // in place of any it carries. Raises std::runtime_error once the connection is closed.
    virtual void send(request out, completion done) = 0;
    // Ends the connection: pending completions get null, the handler hears the end once.
    virtual void close() = 0;
    virtual bool is_open() const = 0;
    // The host and port it was made for.
    virtual const std::string& host() const = 0;
    virtual const std::string& port() const = 0;
    // The server's address once connected; empty before.
    virtual std::string remote_address() const = 0;
};

// Makes client connections on one I/O service. A connection that waits longer than the bounds'
// idle time-out for its connect or for a reply ends.
class client_factory {
public:
    explicit client_factory(std::shared_ptr<boost::asio::io_context> io, limits bounds = {});
    std::shared_ptr<client_connection> create(const std::string& host, const std::string& port,
                                              std::shared_ptr<request_handler_base> handler);
    // Ends every connection it made that is still open and waits, at most `patience`, until
    // each has closed its socket and failed the requests it held. The I/O service must run, on
    // threads other than the caller's. False when some had not ended in time.
    bool close_all(std::chrono::milliseconds patience);

private:
    std::shared_ptr<boost::asio::io_context> io_;
    limits bounds_;
    std::mutex lock_;  // made_
    std::vector<std::weak_ptr<client_connection>> made_;
};

// A request as the client writes it: request line, headers, Content-Length when there is a body.
std::string to_string(const request& out);

}  // namespace httprtsp
