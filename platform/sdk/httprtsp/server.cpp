#include "platform/sdk/httprtsp/server.h"

#include "platform/sdk/httprtsp/request_handler.h"
#include "platform/sdk/tools/cloexec.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <strings.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace httprtsp {

class connection;

// Shared with the accept and connection handlers, so that none of them outlives what it uses.
struct server_state : std::enable_shared_from_this<server_state> {
    server_state(boost::asio::io_context& io, std::shared_ptr<request_handler> h, limits b)
        : acceptor(io), handler(std::move(h)), bounds(b) {}
    void accept();
    void forget(const std::shared_ptr<connection>& c);
    // Takes a new connection from `peer` within the bounds: false when it must be refused.
    // A connection that makes room for it leaves the set, to be ended by the caller once
    // `lock`, held here, is released. `arrival` is the new connection's arrival number.
    bool make_room(const std::string& peer, std::uint64_t arrival,
                   std::shared_ptr<connection>& evicted);
    std::chrono::steady_clock::time_point now() const {
        return bounds.clock ? bounds.clock() : std::chrono::steady_clock::now();
    }

    std::mutex lock;  // acceptor, connections, closed
    boost::asio::ip::tcp::acceptor acceptor;
    std::shared_ptr<request_handler> handler;
    limits bounds;
    std::set<std::shared_ptr<connection>> connections;
    std::uint64_t arrivals = 0;  // connections accepted so far
    bool closed = false;
};

class connection : public server_connection, public std::enable_shared_from_this<connection> {
public:
    connection(boost::asio::ip::tcp::socket s, std::weak_ptr<server_state> owner,
               const limits& bounds, std::chrono::steady_clock::time_point accepted,
               std::uint64_t arrival)
        : strand_(boost::asio::make_strand(s.get_executor())),
          socket_(std::move(s)),
          timer_(strand_),
          write_timer_(strand_),
          owner_(std::move(owner)),
          reader_(bounds),
          heard_(accepted.time_since_epoch().count()),
          arrival_(arrival) {
        boost::system::error_code e;
        const auto local = socket_.local_endpoint(e);
        if (!e) {
            local_address_ = local.address().to_string();
            local_port_ = local.port();
        }
        const auto remote = socket_.remote_endpoint(e);
        if (!e) remote_address_ = remote.address().to_string();
    }

    void start() {
        boost::asio::dispatch(strand_, [self = shared_from_this()] { self->read(); });
    }

    using clock = std::chrono::steady_clock;

    // Whether the server may end it for a new peer: not while it answers a request (a long
    // poll included). One whose peer has never said anything goes before one that has had a
    // use, the oldest first, once enough connections have arrived after it to have read its
    // request; until then it counts as heard at its acceptance.
    bool answering() const { return answering_.load(); }
    bool spoken() const { return heard_any_.load(); }
    std::uint64_t arrival() const { return arrival_; }
    // The peer reached the node from the node itself: one of its own sinks.
    bool from_node() const { return !remote_address_.empty() && remote_address_ == local_address_; }
    clock::time_point last_heard() const override {
        return clock::time_point(clock::duration(heard_.load()));
    }

    std::string local_address() const override { return local_address_; }
    uint16_t local_port() const override { return local_port_; }
    std::string remote_address() const override { return remote_address_; }
    bool is_open() const override { return !closed_.load(); }
    bool send(std::string message) override {
        if (closed_.load()) return false;
        boost::asio::dispatch(strand_, [self = shared_from_this(), m = std::move(message)]() mutable {
            self->queue({std::move(m), false, false});
        });
        return true;
    }
    void close() override {
        boost::asio::dispatch(strand_, [self = shared_from_this()] { self->shut(); });
    }
    void keep_open() override {
        kept_ = true;
        boost::asio::dispatch(strand_, [self = shared_from_this()] {
            if (self->waiting_ == waiting::request_start) self->stop_read_timer();
        });
    }
    void complete(reply out) override {
        // Posted: a handler may complete from inside its own request call.
        boost::asio::post(strand_, [self = shared_from_this(), o = std::move(out)]() mutable {
            self->answer(std::move(o));
        });
    }

private:
    struct pending {
        std::string version;
        std::string cseq;
        bool keep = true;
        bool head = false;
    };
    struct outgoing {
        std::string text;
        bool reply = false;       // reading resumes once it is written
        bool close_after = false;
    };

    // What the read timer is counting.
    enum class waiting { nothing, request_start, request_end };

    limits bounds() {
        auto owner = owner_.lock();
        return owner ? owner->bounds : limits{};
    }
    // The peer said something: a request, or its reply to one of ours.
    void heard() {
        auto owner = owner_.lock();
        heard_ = (owner ? owner->now() : clock::now()).time_since_epoch().count();
        heard_any_ = true;
    }
    // Ends the connection when `timer` runs out, unless it has been armed again or stopped
    // since: a wait whose cancellation came too late must not end a connection that moved on.
    void arm(boost::asio::steady_timer& timer, unsigned& generation,
             std::chrono::milliseconds after) {
        const unsigned armed = ++generation;
        timer.expires_after(after);
        timer.async_wait([self = shared_from_this(), &generation, armed](
                             const boost::system::error_code& e) {
            if (!e && generation == armed) self->shut();
        });
    }
    void stop_read_timer() {
        ++read_generation_;
        waiting_ = waiting::nothing;
        timer_.cancel();
    }
    // The idle time until a request begins; from its first byte, one deadline for the whole
    // request that later bytes do not move.
    void arm_read_timer() {
        const limits b = bounds();
        if (reader_.empty()) {
            // Kept for the handler's own requests: the peer need not send anything.
            if (kept_ || waiting_ == waiting::request_start) return;
            waiting_ = waiting::request_start;
            arm(timer_, read_generation_, b.idle_timeout);
        } else {
            if (waiting_ == waiting::request_end) return;
            waiting_ = waiting::request_end;
            arm(timer_, read_generation_, b.request_timeout);
        }
    }
    void read() {
        if (done_) return;
        // A whole request may already wait in the buffer (pipelining).
        if (serve_buffered()) return;
        arm_read_timer();
        socket_.async_read_some(
            boost::asio::buffer(chunk_),
            boost::asio::bind_executor(strand_, [self = shared_from_this()](
                                                    const boost::system::error_code& e,
                                                    std::size_t n) {
                if (e) return self->shut();
                self->reader_.append(std::string_view(self->chunk_.data(), n));
                self->read();
            }));
    }
    // True when a reply is on its way (or the connection ends). The reader goes on where the
    // last read left it: a request that arrives a byte at a time costs what its bytes cost.
    bool serve_buffered() {
        for (;;) {
            request in;
            switch (reader_.next(in)) {
                case parse_status::incomplete: return false;
                case parse_status::bad: return refuse(400), true;
                case parse_status::too_large: return refuse(reader_.head_read() ? 413 : 431), true;
                case parse_status::complete: break;
            }
            // The peer's answer to a request this side sent: nothing to reply.
            if (!in.response) {
                serve(std::move(in));
                return true;
            }
            heard();
        }
    }
    void refuse(int status) {
        stop_read_timer();
        write(refusal(reader_.buffered(), status), false);
    }
    void serve(request in) {
        stop_read_timer();
        answering_ = true;
        heard();
        reply out;
        out.version = in.version;
        out.reason = "OK";
        auto owner = owner_.lock();
        if (!owner) return shut();
        in.connection = shared_from_this();
        pending_ = pending{in.version, in.header("CSeq"), in.keep_alive(),
                           in.method == "HEAD" && in.version.rfind("HTTP/", 0) == 0};
        try {
            owner->handler->request(in, out);
        } catch (const std::exception& e) {
            std::printf("exception while serving %s %s: %s\n", in.method.c_str(), in.uri.c_str(),
                        e.what());
            std::fflush(stdout);
            out = reply::status_only(500, in.version);
        }
        // Deferred: the handler answers later and times its own wait.
        if (out.deferred) return;
        answer(std::move(out));
    }
    void answer(reply out) {
        if (!pending_) return;
        const pending p = std::move(*pending_);
        pending_.reset();
        // Idle from the answer on, however long it was held.
        heard();
        answering_ = false;
        out.deferred = false;
        // Every RTSP reply names the request it answers, whoever made it.
        if (p.version.rfind("RTSP/", 0) == 0 && !p.cseq.empty()) {
            bool has = false;
            for (const auto& [name, value] : out.headers)
                has = has || (name.size() == 4 && ::strncasecmp(name.c_str(), "CSeq", 4) == 0);
            if (!has) out.headers.insert(out.headers.begin(), {"CSeq", p.cseq});
        }
        if (p.version == "HTTP/1.1" && p.keep) out.set_header("Connection", "Keep-Alive");
        // Whatever answered it, a reply to HEAD carries no body: the peer reads none, and one
        // sent anyway would be read as the head of the next reply.
        if (p.head) out.head_only = true;
        write(out, p.keep);
    }
    void write(reply out, bool keep) {
        if (!keep) out.set_header("Connection", "close");
        queue({out.to_string(), true, !keep});
    }
    void queue(outgoing item) {
        if (done_) return;
        outbox_.push_back(std::move(item));
        flush();
    }
    void flush() {
        if (writing_ || outbox_.empty() || done_) return;
        writing_ = true;
        // A peer that does not read what it is sent does not hold the connection.
        arm(write_timer_, write_generation_, bounds().write_timeout);
        boost::asio::async_write(
            socket_, boost::asio::buffer(outbox_.front().text),
            boost::asio::bind_executor(strand_, [self = shared_from_this()](
                                                    const boost::system::error_code& e,
                                                    std::size_t) {
                self->writing_ = false;
                ++self->write_generation_;
                self->write_timer_.cancel();
                if (self->outbox_.empty()) return;
                const outgoing item = std::move(self->outbox_.front());
                self->outbox_.pop_front();
                if (e || item.close_after) return self->shut();
                if (item.reply) self->read();
                self->flush();
            }));
    }
    void shut() {
        if (done_) return;
        done_ = true;
        boost::system::error_code ignored;
        timer_.cancel();
        write_timer_.cancel();
        socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        // Closed before it leaves the count: whoever sees the count drop sees it closed.
        closed_ = true;
        if (auto owner = owner_.lock()) owner->forget(shared_from_this());
    }

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer timer_;        // reading
    boost::asio::steady_timer write_timer_;  // writing
    unsigned read_generation_ = 0;
    unsigned write_generation_ = 0;
    waiting waiting_ = waiting::nothing;
    std::weak_ptr<server_state> owner_;
    std::array<char, 4096> chunk_{};
    request_reader reader_;
    std::deque<outgoing> outbox_;
    std::optional<pending> pending_;  // the request being answered
    bool writing_ = false;
    bool done_ = false;
    std::atomic<bool> closed_{false};
    std::atomic<bool> answering_{false};
    std::atomic<bool> kept_{false};
    std::atomic<clock::rep> heard_;
    std::atomic<bool> heard_any_{false};
    const std::uint64_t arrival_;
    std::string local_address_;
    uint16_t local_port_ = 0;
    std::string remote_address_;
};

void server_state::accept() {
    constexpr auto readable = boost::asio::ip::tcp::acceptor::wait_read;
    acceptor.async_wait(readable, [self = shared_from_this()](boost::system::error_code e) {
        // Started and ended outside the lock: ending a connection takes it to forget one.
        std::shared_ptr<connection> evicted, started;
        {
            std::lock_guard guard(self->lock);
            if (self->closed) return;
            // Taken under the lock that closing takes, close-on-exec from the start (a program
            // the node's process starts would keep it otherwise).
            boost::asio::ip::tcp::socket s(self->acceptor.get_executor());
            if (!e) s = tools::accept_cloexec(self->acceptor, e);
            if (!e) {
                boost::system::error_code error;
                const auto remote = s.remote_endpoint(error);
                const std::uint64_t arrival = self->arrivals++;
                if (error || !self->make_room(remote.address().to_string(), arrival, evicted)) {
                    boost::system::error_code ignored;
                    s.close(ignored);
                } else {
                    started = std::make_shared<connection>(std::move(s), self, self->bounds,
                                                           self->now(), arrival);
                    self->connections.insert(started);
                }
            } else if (e == boost::asio::error::operation_aborted) {
                return;
            }
            self->accept();
        }
        if (evicted) evicted->close();
        if (started) started->start();
    });
}

bool server_state::make_room(const std::string& peer, std::uint64_t arrival,
                             std::shared_ptr<connection>& evicted) {
    if (bounds.max_connections == 0) return false;
    std::map<std::string, std::size_t> held;
    for (const auto& c : connections) ++held[c->remote_address()];
    // A peer at its own bound makes room among its own connections, any other when the server
    // is full. A connection whose peer has never said anything goes first once young_arrivals
    // connections have arrived after it: one that has had a use is not ended for a crowd that
    // only connects; among them the oldest. Counted in arrivals, not time, which a crowd that
    // reopens often would beat: it shelters no more than that many, and a fresh request, read
    // within a few arrivals, is not ended by the next of a crowd. Until then it ranks as heard
    // at its acceptance. Then those that have spoken: the node's own last, so that its sinks do
    // not take each other's places; the peer holding the most first, so that neither slow peers
    // nor one peer, or a few, keep the others out; of that peer, the one silent the longest.
    const bool own =
        bounds.max_connections_per_peer != 0 && held[peer] >= bounds.max_connections_per_peer;
    if (!own && connections.size() < bounds.max_connections) return true;
    struct rank {
        bool spoken;
        bool from_node;
        std::size_t held;
        connection::clock::time_point heard;  // when it connected, until it has spoken
        // Whether it goes before `o`.
        bool before(const rank& o) const {
            if (spoken != o.spoken) return !spoken;
            if (from_node != o.from_node) return !from_node;
            if (held != o.held) return held > o.held;
            return heard < o.heard;
        }
    };
    std::shared_ptr<connection> idlest;
    rank idlest_rank{};
    for (const auto& c : connections) {
        if (c->answering() || (own && c->remote_address() != peer)) continue;
        const bool young = arrival - c->arrival() < bounds.young_arrivals;
        const rank r{c->spoken() || young, c->from_node(), held[c->remote_address()],
                     c->last_heard()};
        if (!idlest || r.before(idlest_rank)) {
            idlest = c;
            idlest_rank = r;
        }
    }
    if (!idlest) return false;
    connections.erase(idlest);
    evicted = std::move(idlest);
    return true;
}

void server_state::forget(const std::shared_ptr<connection>& c) {
    std::lock_guard guard(lock);
    connections.erase(c);
}

server::server(const std::string& address, const std::string& port,
               std::shared_ptr<request_handler> handler, boost::asio::io_context& io,
               limits bounds)
    : handler_(std::move(handler)), state_(std::make_shared<server_state>(io, handler_, bounds)) {
    try {
        boost::asio::ip::tcp::resolver resolver(io);
        const auto endpoint = resolver.resolve(address, port)->endpoint();
        tools::open_cloexec(state_->acceptor, endpoint.protocol());
        state_->acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
        state_->acceptor.bind(endpoint);
        state_->acceptor.listen();
    } catch (const std::exception&) {
        std::printf("Exception while constructing httprtsp::server for %s:%s\n", address.c_str(),
                    port.c_str());
        std::fflush(stdout);
        throw;
    }
    if (handler_) {
        std::lock_guard guard(state_->lock);
        state_->accept();
    }
}

server::~server() { close(); }

void server::close() {
    std::set<std::shared_ptr<connection>> open;
    {
        std::lock_guard guard(state_->lock);
        state_->closed = true;
        boost::system::error_code ignored;
        state_->acceptor.close(ignored);
        open.swap(state_->connections);
    }
    for (const auto& c : open) c->close();
}

std::size_t server::connection_count() const {
    std::lock_guard guard(state_->lock);
    return state_->connections.size();
}

boost::asio::ip::tcp::endpoint server::local_endpoint() const {
    std::lock_guard guard(state_->lock);
    return state_->acceptor.local_endpoint();
}

}  // namespace httprtsp
