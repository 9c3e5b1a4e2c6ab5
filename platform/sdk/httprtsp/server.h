#pragma once
// The kit's HTTP/RTSP server: it listens on its address and port from construction, so that the
// node's other sockets can share that address; serving requests goes through its request handler.

#include "platform/sdk/httprtsp/message.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>

namespace httprtsp {

class request_handler;
struct server_state;

class server {
public:
    // Resolves address and port (texts) and listens on the first result. On failure prints
    // "Exception while constructing httprtsp::server for <address>:<port>" and raises again.
    // With a handler it accepts connections on `io` and serves their requests through it, each
    // connection within `bounds`: a peer slow to send or to read, or one that opens many
    // connections, keeps no other peer out. The process's descriptor limit is raised to hold
    // the connections, or the bound lowered to what it holds.
    server(const std::string& address, const std::string& port,
           std::shared_ptr<request_handler> handler, boost::asio::io_context& io,
           limits bounds = {});
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // The listening socket's address; a system error "local_endpoint" when it has none.
    boost::asio::ip::tcp::endpoint local_endpoint() const;
    const std::shared_ptr<request_handler>& handler() const { return handler_; }
    // Stops listening and closes every connection; idempotent.
    void close();
    // Connections in the table, refused ones waiting for their answer not counted.
    std::size_t connection_count() const;
    // The bounds it serves within.
    const limits& bounds() const;

private:
    std::shared_ptr<request_handler> handler_;
    std::shared_ptr<server_state> state_;
};

}  // namespace httprtsp
