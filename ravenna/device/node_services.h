#pragma once
// The node's shared services as its objects reach them through the kit's service registry: the
// HTTP/RTSP server whose listening address the node's other sockets share.

#include "platform/sdk/httprtsp/server.h"
#include "ravenna/device/collaborators.h"

#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>

namespace device {

// The registered HTTP/RTSP server's listening endpoint; the registry's error when there is no
// server, a system error "local_endpoint" when it does not listen.
boost::asio::ip::tcp::endpoint ServerEndpoint();

// The server's listening address for those who only need the address.
class server_listening_endpoint : public listening_endpoint {
public:
    explicit server_listening_endpoint(std::shared_ptr<httprtsp::server> server)
        : server_(std::move(server)) {}
    std::string local_address() override { return server_->local_endpoint().address().to_string(); }

private:
    std::shared_ptr<httprtsp::server> server_;
};

}  // namespace device
