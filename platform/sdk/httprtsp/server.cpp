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
#include <sys/resource.h>

#include <algorithm>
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
        : acceptor(io), backoff(io), handler(std::move(h)), bounds(b) {}
    void accept();
    void forget(const std::shared_ptr<connection>& c);
    // Under lock: whether a new connection of `peer` has a place.
    bool admit(const std::string& peer) const;
    // Under lock: whether a refused one of `peer` may wait for its first request's answer.
    bool may_refuse(const std::string& peer) const;

    std::mutex lock;  // acceptor, backoff, connections, per_peer, refused, closed
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::steady_timer backoff;
    std::shared_ptr<request_handler> handler;
    limits bounds;
    std::set<std::shared_ptr<connection>> connections;
    std::map<std::string, std::size_t> per_peer;  // connections of each peer address
    // Refused connections until their 503 is written, and their addresses.
    std::map<std::shared_ptr<connection>, std::string> refused;
    std::set<std::string> refused_peers;
    bool closed = false;
};

class connection : public server_connection, public std::enable_shared_from_this<connection> {
public:
    // A refused connection answers its first request 503 and ends.
    connection(boost::asio::ip::tcp::socket s, std::weak_ptr<server_state> owner,
               const limits& bounds, std::string peer, bool refused)
        : strand_(boost::asio::make_strand(s.get_executor())),
          socket_(std::move(s)),
          timer_(strand_),
          write_timer_(strand_),
          owner_(std::move(owner)),
          reader_(bounds),
          refused_(refused),
          remote_address_(std::move(peer)) {
        boost::system::error_code e;
        const auto local = socket_.local_endpoint(e);
        if (!e) {
            local_address_ = local.address().to_string();
            local_port_ = local.port();
        }
    }

    void start() {
        boost::asio::dispatch(strand_, [self = shared_from_this()] {
            // The first request's time runs from the acceptance: a connection that says nothing
            // holds its place no longer than one that trickles.
            self->waiting_ = waiting::request_end;
            self->arm(self->timer_, self->read_generation_, self->bounds().request_timeout);
            self->read();
        });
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
    // Between requests the idle time until one begins; from its first byte, one deadline for
    // the whole request that later bytes do not move. The first request's deadline runs from
    // the acceptance.
    void arm_read_timer() {
        const limits b = bounds();
        if (reader_.empty()) {
            // Kept for the handler's own requests: the peer need not send anything.
            if (kept_ || waiting_ != waiting::nothing) return;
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
            // The peer's answer to a request this side sent: nothing to reply. Whole, it ends the
            // deadline its first bytes started.
            if (!in.response) {
                serve(std::move(in));
                return true;
            }
            stop_read_timer();
        }
    }
    void refuse(int status) {
        stop_read_timer();
        write(refusal(reader_.buffered(), status), false);
    }
    void serve(request in) {
        stop_read_timer();
        if (refused_) {
            // The server is full, or the peer at its bound: told so in the request's protocol.
            reply out = reply::status_only(503, in.version);
            if (const std::string cseq = in.header("CSeq");
                !cseq.empty() && in.version.rfind("RTSP/", 0) == 0)
                out.headers.insert(out.headers.begin(), {"CSeq", cseq});
            return write(std::move(out), false);
        }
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
    std::atomic<bool> kept_{false};
    const bool refused_;
    std::string local_address_;
    uint16_t local_port_ = 0;
    const std::string remote_address_;
};

void server_state::accept() {
    constexpr auto readable = boost::asio::ip::tcp::acceptor::wait_read;
    acceptor.async_wait(readable, [self = shared_from_this()](boost::system::error_code e) {
        // Started outside the lock: ending a connection takes it to forget one.
        std::shared_ptr<connection> started;
        {
            std::lock_guard guard(self->lock);
            if (self->closed || e == boost::asio::error::operation_aborted) return;
            // Taken under the lock that closing takes, close-on-exec from the start (a program
            // the node's process starts would keep it otherwise).
            boost::asio::ip::tcp::socket s(self->acceptor.get_executor());
            if (!e) s = tools::accept_cloexec(self->acceptor, e);
            if (e == boost::asio::error::would_block || e == boost::asio::error::try_again) {
                // Another waiter took it, or the peer left before we did.
                self->accept();
                return;
            }
            if (e) {
                // Out of descriptors, most likely: accepting again at once would only spin.
                self->backoff.expires_after(self->bounds.accept_backoff);
                self->backoff.async_wait([self](const boost::system::error_code& waited) {
                    std::lock_guard again(self->lock);
                    if (!waited && !self->closed) self->accept();
                });
                return;
            }
            boost::system::error_code error;
            const auto remote = s.remote_endpoint(error);
            const std::string peer = error ? std::string() : remote.address().to_string();
            if (!error && self->admit(peer)) {
                started = std::make_shared<connection>(std::move(s), self, self->bounds, peer,
                                                       false);
                self->connections.insert(started);
                ++self->per_peer[peer];
            } else if (!error && self->may_refuse(peer)) {
                started = std::make_shared<connection>(std::move(s), self, self->bounds, peer,
                                                       true);
                self->refused.emplace(started, peer);
                self->refused_peers.insert(peer);
            } else {
                boost::system::error_code ignored;
                s.close(ignored);
            }
            self->accept();
        }
        if (started) started->start();
    });
}

bool server_state::admit(const std::string& peer) const {
    if (connections.size() >= bounds.max_connections) return false;
    if (bounds.max_connections_per_peer == 0) return true;
    const auto it = per_peer.find(peer);
    return it == per_peer.end() || it->second < bounds.max_connections_per_peer;
}

bool server_state::may_refuse(const std::string& peer) const {
    return refused.size() < bounds.max_refused && !refused_peers.count(peer);
}

namespace {

// Descriptors the process keeps for everything but the server's connections.
constexpr std::size_t kOtherDescriptors = 256;

// Every connection is a descriptor: the soft limit is raised toward the hard one to hold the
// table, and where the hard one is lower the table shrinks to fit it.
void fit_descriptor_limit(limits& bounds) {
    const std::size_t wanted = bounds.max_connections + bounds.max_refused + kOtherDescriptors;
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return;
    if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur < wanted) {
        rlimit raised = r;
        raised.rlim_cur = r.rlim_max == RLIM_INFINITY || r.rlim_max >= wanted
                              ? static_cast<rlim_t>(wanted)
                              : r.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
    }
    if (r.rlim_cur == RLIM_INFINITY || r.rlim_cur >= wanted) return;
    const std::size_t room =
        r.rlim_cur > 2 * kOtherDescriptors ? r.rlim_cur - kOtherDescriptors : r.rlim_cur / 2;
    const std::size_t refused = std::min(bounds.max_refused, room / 16);
    const std::size_t asked = bounds.max_connections;
    bounds.max_refused = refused;
    bounds.max_connections = std::min(bounds.max_connections, room - refused);
    std::printf("httprtsp::server: %llu descriptors allowed hold %zu connections of the %zu asked\n",
                static_cast<unsigned long long>(r.rlim_cur), bounds.max_connections, asked);
    std::fflush(stdout);
}

}  // namespace

void server_state::forget(const std::shared_ptr<connection>& c) {
    std::lock_guard guard(lock);
    if (connections.erase(c)) {
        auto it = per_peer.find(c->remote_address());
        if (it != per_peer.end() && --it->second == 0) per_peer.erase(it);
        return;
    }
    if (auto it = refused.find(c); it != refused.end()) {
        refused_peers.erase(it->second);
        refused.erase(it);
    }
}

server::server(const std::string& address, const std::string& port,
               std::shared_ptr<request_handler> handler, boost::asio::io_context& io,
               limits bounds)
    : handler_(std::move(handler)) {
    if (handler_) fit_descriptor_limit(bounds);
    state_ = std::make_shared<server_state>(io, handler_, bounds);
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
    std::vector<std::shared_ptr<connection>> open;
    {
        std::lock_guard guard(state_->lock);
        state_->closed = true;
        boost::system::error_code ignored;
        state_->acceptor.close(ignored);
        state_->backoff.cancel();
        open.assign(state_->connections.begin(), state_->connections.end());
        for (const auto& [c, peer] : state_->refused) open.push_back(c);
        state_->connections.clear();
        state_->per_peer.clear();
        state_->refused.clear();
        state_->refused_peers.clear();
    }
    for (const auto& c : open) c->close();
}

const limits& server::bounds() const { return state_->bounds; }

std::size_t server::connection_count() const {
    std::lock_guard guard(state_->lock);
    return state_->connections.size();
}

boost::asio::ip::tcp::endpoint server::local_endpoint() const {
    std::lock_guard guard(state_->lock);
    return state_->acceptor.local_endpoint();
}

}  // namespace httprtsp
