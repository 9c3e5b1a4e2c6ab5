#pragma once
// The Bayeux long-polling transport of the cometd handler, served over HTTP at "/cometd" (and
// every "/cometd/..." suffix the clients add): handshake, connect held until a delivery or the
// advised timeout, subscribe, unsubscribe, disconnect and publish, each request a batch of
// messages. Every input is bounded: messages per batch, queued deliveries per client, clients at
// once and clients of one peer address; a client that stops connecting for max_interval is
// dropped with its subscriptions, and is the only one that makes room for another.

#include "platform/sdk/cometd/handler.h"
#include "platform/sdk/httprtsp/request_handler.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <json/value.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace cometd {

struct bayeux_limits {
    std::size_t max_messages_per_batch = 32;
    std::size_t max_queued_per_client = 512;
    // Clients at once, and clients of one peer address at once (0: only max_clients bounds
    // them). A client costs a few kilobytes, so the table holds every client a crowd of a
    // hundred addresses can make at its per-address bound. A client keeps its place for as long
    // as it keeps connecting: only one that has lapsed (no connect for max_interval) makes room.
    // A handshake past either bound is refused ("503::too many clients"), never given the place
    // of a client in use.
    std::size_t max_clients = 2048;
    std::size_t max_clients_per_peer = 16;
    std::size_t max_subscriptions_per_client = 64;
    // How long a "/meta/connect" is held when nothing is queued (the advice "timeout").
    std::chrono::milliseconds timeout{30000};
    // The advice "interval": how long a client waits between a connect reply and its next one.
    std::chrono::milliseconds interval{0};
    // A client that has not connected for this long is dropped (the advice "maxInterval").
    std::chrono::milliseconds max_interval{10000};
    // How deeply a message's JSON may nest.
    unsigned max_depth = 32;
};

// Parses a request body: one message object or an array of them, each with a text "channel".
// Returns false with a short reason for anything else, also for more than `max_messages`.
bool parse_batch(std::string_view body, const bayeux_limits& bounds, std::vector<Json::Value>& out,
                 std::string& error);

class bayeux_transport : public httprtsp::handler,
                         public std::enable_shared_from_this<bayeux_transport> {
public:
    using clock = std::chrono::steady_clock;

    bayeux_transport(std::shared_ptr<cometd::handler> handler, bayeux_limits bounds = {});
    ~bayeux_transport() override;

    // Starts the timer that drops abandoned clients and ends held connects on `io`.
    void start(boost::asio::io_context& io);
    // Stops the timer, answers every held connect and forgets every client.
    void stop();

    // A POST with a JSON batch; the answer is a JSON array of replies and deliveries. A body that
    // is not a batch, or too long a batch, is 400 and nothing of it is applied.
    void request(const httprtsp::request& in, httprtsp::reply& out) override;

    // Drops the clients that stopped connecting and answers held connects that are due; the
    // timer calls it, a test calls it after moving its clock.
    void sweep();
    void set_clock(std::function<clock::time_point()> now);

    std::size_t client_count();
    // Clients whose connect is held now.
    std::size_t held_count();
    bool has_client(const std::string& id);
    const bayeux_limits& limits() const { return bounds_; }

private:
    class session;
    struct held_poll;

    Json::Value handle(const std::shared_ptr<session>& from, const Json::Value& message,
                       const std::shared_ptr<httprtsp::server_connection>& connection,
                       std::vector<Json::Value>& replies, bool& hold);
    Json::Value handshake(const Json::Value& message, const std::string& peer);
    // Under lock_: whether a new client of `peer` has a place. At a bound, the clients that
    // have lapsed leave the table first, into `lapsed`, to be ended once the lock is released.
    bool admit(const std::string& peer, std::vector<std::shared_ptr<session>>& lapsed);
    // Under lock_: takes the client out of the table and out of its peer's count.
    void erase(std::map<std::string, std::shared_ptr<session>>::iterator it);
    // Ends a client already out of the table.
    void retire(const std::shared_ptr<session>& s);
    std::shared_ptr<session> find(const std::string& id);
    void drop(const std::shared_ptr<session>& s);
    void arm();
    clock::time_point now();

    std::shared_ptr<cometd::handler> handler_;
    const bayeux_limits bounds_;
    std::mutex lock_;  // sessions_, per_peer_, next_lapse_check_, now_
    std::map<std::string, std::shared_ptr<session>> sessions_;
    std::map<std::string, std::size_t> per_peer_;  // clients of each peer address
    clock::time_point next_lapse_check_{};
    std::function<clock::time_point()> now_;
    std::unique_ptr<boost::asio::steady_timer> timer_;
    bool stopped_ = false;
};

}  // namespace cometd
