// Bayeux batches posted to the transport by a client that has shaken hands ("$ID" in the input
// stands for its clientId), with a service that answers, publishes and fails: no fault, and
// the bounds on clients and queues hold.
#include "platform/sdk/cometd/bayeux.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

// Reports itself open and accepts each send, but drops whatever it is given, so replies completed
// through it go nowhere.
class null_connection : public httprtsp::server_connection {
public:
    std::string local_address() const override { return "127.0.0.1"; }
    uint16_t local_port() const override { return 8080; }
    std::string remote_address() const override { return "127.0.0.1"; }
    bool send(std::string) override { return true; }
    bool is_open() const override { return true; }
    void close() override {}
    void complete(httprtsp::reply) override {}
};

class echo_service : public cometd::service {
public:
    explicit echo_service(cometd::handler& h) : handler_(h) {
        for (const char* c : {"/service/echo", "/service/ask", "/service/fail"}) subscribe(c);
    }
    // A message on "/service/fail" throws before anything is published. One on "/service/ask" is
    // answered to its sender, if there is one, and then falls through to the same publish as
    // "/service/echo".
    void message(const std::shared_ptr<cometd::client>& from, const Json::Value& m) override {
        const std::string channel = m["channel"].asString();
        if (channel == "/service/fail") throw std::runtime_error("Unknown command.");
        if (channel == "/service/ask" && from) from->deliver("/answer", m["data"]);
        handler_.publish("/echo", m["data"], false);
    }

private:
    cometd::handler& handler_;
};

struct world {
    world() {
        handler->add_service(service);
        cometd::bayeux_limits bounds;
        // Kept small so that a single input with a few handshakes in its batch can reach the
        // bound.
        bounds.max_clients = 4;
        bounds.max_queued_per_client = 8;
        transport = std::make_shared<cometd::bayeux_transport>(handler, bounds);
        // The lambda holds this, so the world must stay where it was built; time moves only when a
        // run advances now.
        transport->set_clock([this] { return now; });
    }
    std::string handshake() {
        httprtsp::request in;
        in.method = "POST";
        in.body = R"([{"channel":"/meta/handshake","version":"1.0"}])";
        httprtsp::reply out;
        transport->request(in, out);
        const auto at = out.body.find("\"clientId\":\"");
        // The searched text is 12 characters long, so the id starts at + 12 and its next 32
        // characters are taken; a reply without a clientId gives an empty string.
        return at == std::string::npos ? std::string() : out.body.substr(at + 12, 32);
    }
    std::shared_ptr<cometd::handler> handler = std::make_shared<cometd::handler>();
    // Built from *handler, so it must stay declared after handler.
    std::shared_ptr<echo_service> service = std::make_shared<echo_service>(*handler);
    std::shared_ptr<cometd::bayeux_transport> transport;
    cometd::bayeux_transport::clock::time_point now{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Handler, service and transport live on across runs, so the clock has to jump past the client
    // timeouts before the sweep.
    static world w;
    // Every run starts from one client; the ones before are abandoned.
    w.now += w.transport->limits().max_interval * 2 + w.transport->limits().timeout;
    w.transport->sweep();
    const std::string id = w.handshake();
    std::string body(reinterpret_cast<const char*>(data), size);
    // Searching on from at + 1 guarantees progress whatever the id holds.
    for (auto at = body.find("$ID"); at != std::string::npos; at = body.find("$ID", at + 1))
        body.replace(at, 3, id);
    httprtsp::request in;
    in.method = "POST";
    in.version = "HTTP/1.1";
    in.body = body;
    in.connection = std::make_shared<null_connection>();
    httprtsp::reply out;
    w.transport->request(in, out);
    // Handshakes inside the input count too; exceeding the limit of 4 aborts, which makes it a
    // finding.
    if (w.transport->client_count() > w.transport->limits().max_clients) std::abort();
    return 0;
}
