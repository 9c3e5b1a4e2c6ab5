/*
 * Runs a real server for the device's descriptions on a thread of its own and gives tests a bare
 * TCP client to talk to it. SetUp stores the sources, builds the device from them, mounts its
 * handler on the router and then starts the server, and TearDown undoes this in an order that ends
 * the thread before the server is destroyed. A test connects a raw_client to the server's endpoint
 * and reads replies one whole message at a time.
 */
#pragma once
// The Tessel device with sources from its configuration file, served over HTTP and RTSP on
// loopback by the kit's server as the node mounts it, with the web application's files beside.

#include "ravenna/device/description_server.h"
#include "ravenna/device/tests/tessel_sources_fixture.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <chrono>
#include <optional>
#include <thread>

namespace device::testing {

// Stored sources: ids 1 to 4 in file order.
inline Json::Value StoredSources() {
    // No ids are stored, so the load assigns them. The name "a?b%" holds characters that must be
    // escaped in a URL.
    Json::Value stored;
    const char* names[] = {"Desk 1", "Twin", "Other", "a?b%"};
    for (Json::ArrayIndex i = 0; i < 4; ++i) {
        Json::Value& s = stored["sessions"]["sources"][i];
        s["io"] = "Audio Device";
        s["name"] = names[i];
        s["streams"][0]["address"] = "239.3.0." + std::to_string(i + 1);
        s["streams"][0]["codec"] = "L24";
        s["streams"][0]["map"] = Map(2);
    }
    return stored;
}

class DescriptionTest : public TesselSourcesTest {
protected:
    void SetUp() override {
        TesselSourcesTest::SetUp();
        std::filesystem::create_directories(folder + "/web");
        std::ofstream(folder + "/web/index.html") << "<p>node</p>";
        // The file must be there before make_device(), since the device takes its sources from it.
        std::ofstream(folder + "/Tessel_RAVENNA.cfg") << WriteCompactJson(StoredSources());
        make_device();
        router->add("/", std::make_shared<description_handler>(
                             dev, std::make_shared<httprtsp::file_request_handler>(folder + "/web")));
        // Port "0" lets the system pick a free port, which served_port() reads back.
        served = std::make_unique<httprtsp::server>(serve_address, "0", router, serve_io,
                                                    serve_bounds);
        // The guard keeps run() from returning while the server has nothing to do, so it is set
        // before the thread starts.
        work.emplace(serve_io.get_executor());
        thread = std::thread([this] { serve_io.run(); });
    }
    void TearDown() override {
        served->close();
        work.reset();
        serve_io.stop();
        // After the join no handler can be running, so the server and the router can be destroyed.
        thread.join();
        served.reset();
        router.reset();
        TesselSourcesTest::TearDown();
    }
    std::string served_port() { return std::to_string(served->local_endpoint().port()); }

    std::string serve_address = "127.0.0.1";  // set before SetUp to serve elsewhere
    httprtsp::limits serve_bounds;             // likewise
    boost::asio::io_context serve_io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::thread thread;
    std::shared_ptr<httprtsp::request_handler> router = std::make_shared<httprtsp::request_handler>();
    std::unique_ptr<httprtsp::server> served;
};

// A plain TCP client that writes requests and reads whole messages.
class raw_client {
public:
    explicit raw_client(const boost::asio::ip::tcp::endpoint& to) { socket.connect(to); }
    // From `from`, any 127/8 address (this host).
    raw_client(const boost::asio::ip::tcp::endpoint& to, const char* from) {
        // Binding before connecting fixes the source address the server sees; port 0 leaves the
        // port to the system.
        socket.open(boost::asio::ip::tcp::v4());
        socket.bind({boost::asio::ip::make_address(from), 0});
        socket.connect(to);
    }
    void send(const std::string& text) { boost::asio::write(socket, boost::asio::buffer(text)); }
    std::string read_message() {
        // read_until may take in more than the header, and the surplus stays in `in` for the steps
        // below.
        boost::asio::read_until(socket, in, "\r\n\r\n");
        std::string all(boost::asio::buffers_begin(in.data()), boost::asio::buffers_end(in.data()));
        const auto end = all.find("\r\n\r\n") + 4;
        std::size_t length = 0;
        // A match beyond the header's end belongs to the body and is ignored. Without a length the
        // message ends with its header.
        if (auto at = all.find("Content-Length: "); at != std::string::npos && at < end)
            length = std::stoul(all.substr(at + 16));
        // With a header of 100 bytes, a length of 20 and 110 bytes already read, exactly 10 more
        // are fetched.
        if (all.size() < end + length)
            boost::asio::read(socket, in, boost::asio::transfer_exactly(end + length - all.size()));
        std::string message(boost::asio::buffers_begin(in.data()),
                            boost::asio::buffers_begin(in.data()) + end + length);
        // Just this message is removed, so the start of a following one is kept for the next call.
        in.consume(end + length);
        return message;
    }
    std::string ask(const std::string& text) {
        send(text);
        return read_message();
    }
    void close() {
        boost::system::error_code ignored;
        socket.close(ignored);
    }
    // Whether the server ends the connection within a few seconds with nothing more to read.
    bool ends_quietly() {
        // Reads now return at once instead of waiting, so the loop can give up after 5000 tries a
        // millisecond apart. The socket stays in this mode, so use this as the last call on a
        // client.
        socket.non_blocking(true);
        // Bytes left over from read_message() count as something more to read.
        std::size_t got = in.size();
        for (int i = 0; i < 5000; ++i) {
            boost::system::error_code e;
            std::array<char, 256> chunk{};
            got += socket.read_some(boost::asio::buffer(chunk), e);
            if (e && e != boost::asio::error::would_block) return got == 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Declared before the socket, which is built on it and must be destroyed first.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket{io};
    boost::asio::streambuf in;
};

}  // namespace device::testing
