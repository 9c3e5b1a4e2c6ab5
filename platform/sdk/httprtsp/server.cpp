#include "platform/sdk/httprtsp/server.h"

#include <boost/asio/ip/tcp.hpp>

#include <cstdio>
#include <exception>

namespace httprtsp {

server::server(const std::string& address, const std::string& port,
               std::shared_ptr<request_handler> handler, boost::asio::io_context& io)
    : handler_(std::move(handler)), acceptor_(io) {
    try {
        boost::asio::ip::tcp::resolver resolver(io);
        const auto endpoint = resolver.resolve(address, port)->endpoint();
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen();
    } catch (const std::exception&) {
        std::printf("Exception while constructing httprtsp::server for %s:%s\n", address.c_str(),
                    port.c_str());
        std::fflush(stdout);
        throw;
    }
}

server::~server() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
}

boost::asio::ip::tcp::endpoint server::local_endpoint() const {
    return acceptor_.local_endpoint();
}

}  // namespace httprtsp
