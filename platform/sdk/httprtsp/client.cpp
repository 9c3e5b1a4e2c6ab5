/*
 * Runs the client side of HTTP and RTSP connections on Boost.Asio. The factory makes a connection,
 * lists it weakly and starts it; the connection then resolves, connects, and keeps a read and at
 * most one write going. send() and close() post to the connection's strand, where most of its
 * state lives without locks, and each pending step holds a shared_ptr that keeps the connection
 * alive. A request goes through queue() to the waiting list and the outbox; bytes read go through
 * the reader to answer() or serve(). Errors, time-outs and close() all lead to shut(), which acts
 * once.
 */
#include "platform/sdk/httprtsp/client.h"
#include "platform/sdk/tools/cloexec.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <strings.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <stdexcept>

namespace httprtsp {
namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
    // The sizes are compared first because a string_view need not end in NUL: strncasecmp then
    // stays inside both.
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool is_rtsp(std::string_view version) {
    return version.rfind("RTSP/", 0) == 0;
}

class client_impl : public client_connection, public std::enable_shared_from_this<client_impl> {
public:
    client_impl(boost::asio::io_context& io, std::string host, std::string port,
                std::shared_ptr<request_handler_base> handler, limits bounds)
        : strand_(boost::asio::make_strand(io)),
          socket_(strand_),
          resolver_(strand_),
          timer_(strand_),
          host_(std::move(host)),
          port_(std::move(port)),
          handler_(std::move(handler)),
          bounds_(bounds),
          reader_(bounds) {}

    // Apart from the constructor because shared_from_this() works only once a shared_ptr owns the
    // object.
    void start() {
        boost::asio::post(strand_, [self = shared_from_this()] { self->open(); });
    }

    void send(request out, completion done) override {
        // An early refusal only: the connection may still end between this check and the posted
        // step, and queue() then completes the request with null.
        if (closed_.load()) throw std::runtime_error("the connection to " + host_ + ":" + port_ +
                                                     " is closed");
        boost::asio::post(strand_, [self = shared_from_this(), out = std::move(out),
                                    done = std::move(done)]() mutable {
            self->queue(std::move(out), std::move(done));
        });
    }
    void close() override {
        boost::asio::post(strand_, [self = shared_from_this()] { self->shut(); });
    }
    // close(), then `done` once it has run.
    void close_then(std::function<void()> done) {
        boost::asio::post(strand_, [self = shared_from_this(), done = std::move(done)] {
            // shut() returns at once on a connection that has already ended, and `done` still
            // runs, so close_all() can count it.
            self->shut();
            done();
        });
    }
    bool is_open() const override { return !closed_.load(); }
    const std::string& host() const override { return host_; }
    const std::string& port() const override { return port_; }
    std::string remote_address() const override {
        std::lock_guard guard(address_lock_);
        return remote_address_;
    }

private:
    struct pending {
        std::string cseq;  // empty outside RTSP
        completion done;
    };

    void open() {
        // create() lists the connection before starting it, so a shut() posted by close_all() can
        // run first; nothing is opened then.
        if (done_) return;
        arm_timer();
        resolver_.async_resolve(
            host_, port_,
            boost::asio::bind_executor(
                strand_, [self = shared_from_this()](
                             const boost::system::error_code& e,
                             const boost::asio::ip::tcp::resolver::results_type& results) {
                    if (e || self->done_) return self->shut();
                    self->connect(results, results.begin());
                }));
    }

    // Tries the resolved endpoints in turn, as the range form of async_connect does, on a
    // socket of its own opening.
    void connect(const boost::asio::ip::tcp::resolver::results_type& results,
                 boost::asio::ip::tcp::resolver::results_type::const_iterator at) {
        for (; at != results.end(); ++at) {
            boost::system::error_code e;
            // A failed attempt leaves the socket open, so it is closed before the next endpoint's
            // protocol opens it again.
            socket_.close(e);
            tools::open_cloexec(socket_, at->endpoint().protocol(), e);
            if (!e) break;
        }
        if (at == results.end()) return shut();
        const boost::asio::ip::tcp::endpoint peer = at->endpoint();
        // The handler carries the list and the position. With two endpoints, a refusal by the
        // first calls connect() at the second; a refusal by that one reaches the end of the list
        // and shuts the connection.
        socket_.async_connect(
            peer, boost::asio::bind_executor(strand_, [self = shared_from_this(), results, at,
                                                       peer](const boost::system::error_code& e) {
                if (self->done_) return;
                if (e) return self->connect(results, std::next(at));
                {
                    // The strand does not cover this field: remote_address() reads it from the
                    // caller's thread.
                    std::lock_guard guard(self->address_lock_);
                    self->remote_address_ = peer.address().to_string();
                }
                // Set before the two calls that test it: arm_timer() stops the timer if no request
                // waits, and flush() sends what was queued during the connect.
                self->connected_ = true;
                self->arm_timer();
                self->read();
                self->flush();
            }));
    }

    // Runs while the connection is being made or a reply is awaited; a server that goes quiet
    // then does not hold the caller forever.
    void arm_timer() {
        if (connected_ && waiting_.empty()) {
            timer_.cancel();
            return;
        }
        // Setting a new expiry cancels the wait in progress, whose handler then gets an error and
        // does nothing. Each call so restarts the full time-out.
        timer_.expires_after(bounds_.idle_timeout);
        // Needs no bind_executor: the timer was made on the strand, and its handlers run there by
        // default.
        timer_.async_wait([self = shared_from_this()](const boost::system::error_code& e) {
            if (!e) self->shut();
        });
    }

    void queue(request out, completion done) {
        if (done_) {
            if (done) done(nullptr);
            return;
        }
        pending p;
        if (is_rtsp(out.version)) {
            // The first RTSP request gets "1", the next "2". A caller's own "cseq: 40" is removed
            // below whatever its case, so the server sees one number, the one answer() looks for.
            p.cseq = std::to_string(next_cseq_++);
            out.headers.erase(std::remove_if(out.headers.begin(), out.headers.end(),
                                             [](const auto& h) {
                                                 return same_ignoring_case(h.first, "CSeq");
                                             }),
                              out.headers.end());
            out.headers.insert(out.headers.begin(), {"CSeq", p.cseq});
        }
        p.done = std::move(done);
        // Goes in before arm_timer(), which would stop the timer on an empty list. Requests enter
        // this list and the outbox in the same order, which matching replies without a CSeq relies
        // on.
        waiting_.push_back(std::move(p));
        outbox_.push_back(to_string(out));
        arm_timer();
        flush();
    }

    void flush() {
        // One write at a time: a second async_write on the socket could mix its bytes with the
        // first. The message being written stays at the front of the outbox, since the write reads
        // from it; adding to the back of a deque does not move it.
        if (!connected_ || writing_ || outbox_.empty() || done_) return;
        writing_ = true;
        boost::asio::async_write(
            socket_, boost::asio::buffer(outbox_.front()),
            boost::asio::bind_executor(strand_, [self = shared_from_this()](
                                                    const boost::system::error_code& e,
                                                    std::size_t) {
                self->writing_ = false;
                if (e) return self->shut();
                // shut() may have emptied the outbox while the write was under way.
                if (!self->outbox_.empty()) self->outbox_.pop_front();
                self->flush();
            }));
    }

    void read() {
        if (done_) return;
        socket_.async_read_some(
            boost::asio::buffer(chunk_),
            boost::asio::bind_executor(strand_, [self = shared_from_this()](
                                                    const boost::system::error_code& e,
                                                    std::size_t n) {
                if (e || self->done_) return self->shut();
                // append() copies the bytes, so the next read can reuse chunk_.
                self->reader_.append(std::string_view(self->chunk_.data(), n));
                if (!self->take_buffered()) return self->shut();
                self->read();
            }));
    }

    // Hands on every whole message in the buffer; false when the server sent something that
    // is no message (the connection then ends). The reader goes on where the last read left it.
    bool take_buffered() {
        for (;;) {
            if (done_) return true;
            request in;
            switch (reader_.next(in)) {
                case parse_status::incomplete: return true;
                case parse_status::bad:
                case parse_status::too_large: return false;
                case parse_status::complete: break;
            }
            if (in.response) {
                if (!answer(std::move(in))) return false;
            } else {
                serve(std::move(in));
            }
        }
    }

    // A reply to one of our requests: by its CSeq, else the oldest one waiting.
    bool answer(request in) {
        // A reply while no request waits is a protocol error and ends the connection, unlike an
        // unknown CSeq below.
        if (waiting_.empty()) return false;
        auto it = waiting_.begin();
        const std::string cseq = in.header("CSeq");
        if (!cseq.empty()) {
            // With 3 and 4 waiting, a reply numbered 4 completes the second and leaves 3 waiting;
            // a reply without a number completes 3.
            it = std::find_if(waiting_.begin(), waiting_.end(),
                              [&](const pending& p) { return p.cseq == cseq; });
            if (it == waiting_.end()) return true;  // an answer to nothing we asked: ignored
        }
        pending p = std::move(*it);
        waiting_.erase(it);
        // After the erase, so that the timer stops if this was the last reply awaited and restarts
        // otherwise.
        arm_timer();
        response r;
        r.version = std::move(in.version);
        // For a response the parser leaves the status code in `uri`, already checked to be three
        // digits: "404" becomes 404.
        std::from_chars(in.uri.data(), in.uri.data() + in.uri.size(), r.status);
        r.headers = std::move(in.headers);
        r.body = std::move(in.body);
        // The reply lives on this stack frame; a completion that needs it later must copy it.
        if (p.done) p.done(&r);
        return true;
    }

    void serve(request in) {
        // Called on the strand with a pointer to a local: the message is valid only during the
        // call, and a slow handler holds up this connection's reads and writes.
        if (handler_) handler_->handle_request(shared_from_this(), &in);
        if (done_) return;
        reply out;
        out.version = in.version;
        const std::string cseq = in.header("CSeq");
        if (!cseq.empty()) out.headers.emplace_back("CSeq", cseq);
        // The acknowledgement shares the outbox with our own requests, so it waits for a write in
        // progress.
        outbox_.push_back(out.to_string());
        flush();
    }

    void shut() {
        if (done_) return;
        // Both flags are set before any callback runs, so a completion or handler told of the end
        // already sees is_open() false.
        done_ = true;
        closed_ = true;
        boost::system::error_code ignored;
        timer_.cancel();
        resolver_.cancel();
        socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        // Closing makes outstanding socket operations finish with an error, which releases the
        // references their handlers hold.
        socket_.close(ignored);
        outbox_.clear();
        auto failed = std::move(waiting_);
        waiting_.clear();
        for (auto& p : failed)
            if (p.done) p.done(nullptr);
        // Moved out so that the connection lets go of the handler; if the handler holds the
        // connection, the two would otherwise keep each other alive.
        auto handler = std::move(handler_);
        if (handler) handler->handle_request(shared_from_this(), nullptr);
    }

    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::ip::tcp::resolver resolver_;
    boost::asio::steady_timer timer_;
    const std::string host_;
    const std::string port_;
    std::shared_ptr<request_handler_base> handler_;
    const limits bounds_;

    std::array<char, 4096> chunk_{};
    request_reader reader_;
    std::deque<std::string> outbox_;
    std::deque<pending> waiting_;
    uint32_t next_cseq_ = 1;
    bool connected_ = false;
    bool writing_ = false;
    bool done_ = false;
    // Tells other threads what done_ tells the strand.
    std::atomic<bool> closed_{false};
    mutable std::mutex address_lock_;
    std::string remote_address_;
};

}  // namespace

std::string response::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (same_ignoring_case(n, name)) return v;
    return {};
}

client_factory::client_factory(std::shared_ptr<boost::asio::io_context> io, limits bounds)
    : io_(std::move(io)), bounds_(bounds) {
    if (!io_) throw std::invalid_argument("a client factory needs an I/O service");
}

std::shared_ptr<client_connection> client_factory::create(
    const std::string& host, const std::string& port,
    std::shared_ptr<request_handler_base> handler) {
    auto c = std::make_shared<client_impl>(*io_, host, port, std::move(handler), bounds_);
    {
        std::lock_guard guard(lock_);
        // Ended connections leave expired entries; dropping them here keeps the list from growing
        // with each one made.
        std::erase_if(made_, [](const auto& w) { return w.expired(); });
        made_.push_back(c);
    }
    c->start();
    return c;
}

bool client_factory::close_all(std::chrono::milliseconds patience) {
    std::vector<std::shared_ptr<client_impl>> open;
    {
        std::lock_guard guard(lock_);
        // The cast holds because create() is the only place that adds to the list, and it makes
        // client_impl objects.
        for (const auto& w : made_)
            if (auto c = w.lock()) open.push_back(std::static_pointer_cast<client_impl>(c));
        made_.clear();
    }
    struct countdown {
        std::mutex lock;
        std::condition_variable zero;
        std::size_t left = 0;
    };
    // Shared with the posted callbacks, since they may still count down after a time-out has made
    // this function return.
    auto left = std::make_shared<countdown>();
    left->left = open.size();
    for (const auto& c : open)
        c->close_then([left] {
            std::lock_guard guard(left->lock);
            if (--left->left == 0) left->zero.notify_all();
        });
    open.clear();
    std::unique_lock wait(left->lock);
    // The condition is tested before waiting, so a count already at 0, as with no open
    // connections, returns true at once.
    return left->zero.wait_for(wait, patience, [&left] { return left->left == 0; });
}

std::string to_string(const request& out) {
    std::string text = out.method + " " + out.uri + " " + out.version + "\r\n";
    for (const auto& [n, v] : out.headers)
        if (!same_ignoring_case(n, "Content-Length")) text += n + ": " + v + "\r\n";
    // The length comes from the body, not from the caller's header, which was skipped above: a
    // body of "abc" gives 3, and an empty one gives no header.
    if (!out.body.empty()) text += "Content-Length: " + std::to_string(out.body.size()) + "\r\n";
    text += "\r\n";
    text += out.body;
    return text;
}

}  // namespace httprtsp
