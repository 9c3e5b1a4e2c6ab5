/*
 * Builds servers without ever running their io_context, so everything checked here, listening as
 * well as reporting a failure, is the constructor's own work.
 */
#include "platform/sdk/httprtsp/server.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/system/system_error.hpp>

namespace httprtsp {
namespace {

TEST(HttpRtspServer, ListensFromConstructionOnItsAddress) {
    boost::asio::io_context io;
    // Port "0" lets the system pick a free one, read back below; no request is served, so a null
    // handler is enough.
    server s("127.0.0.1", "0", nullptr, io);
    const auto endpoint = s.local_endpoint();
    EXPECT_EQ(endpoint.address().to_string(), "127.0.0.1");
    ASSERT_NE(endpoint.port(), 0);
    // Listening: a client connects (the kernel completes the handshake from the backlog).
    boost::asio::ip::tcp::socket client(io);
    boost::system::error_code error;
    client.connect(endpoint, error);
    EXPECT_FALSE(error) << error.message();
}

TEST(HttpRtspServer, AnAddressInUseOrUnknownIsReportedAndRaised) {
    boost::asio::io_context io;
    server first("127.0.0.1", "0", nullptr, io);
    // `first` has to outlive the loop, since its listening socket is what keeps this port taken
    // for the first case.
    const std::string port = std::to_string(first.local_endpoint().port());
    struct Case {
        const char* address;
        std::string port;
    };
    for (const Case& c :
         {Case{"127.0.0.1", port}, Case{"192.0.2.250", "0"}, Case{"127.0.0.1", "not-a-port"}}) {
        ::testing::internal::CaptureStdout();
        EXPECT_THROW(server(c.address, c.port, nullptr, io), boost::system::system_error)
            << c.address << ":" << c.port;
        // Reading the output also ends the capture, which must happen before the next round starts
        // another.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "Exception while constructing httprtsp::server for " + std::string(c.address) +
                      ":" + c.port + "\n");
    }
}

}  // namespace
}  // namespace httprtsp
