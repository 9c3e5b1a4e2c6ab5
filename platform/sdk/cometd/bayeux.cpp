/*
 * Turns HTTP POST bodies into batches of Bayeux messages, passes subscriptions and publishes to
 * the handler, and carries what is sent to each client back over HTTP. request() parses the batch,
 * checks its clients, applies the messages in order, then answers or leaves the connect held in
 * the client's session. A delivery, a newer connect, the timer's sweep or the end of the client
 * finishes a held connect. The transport's lock guards the session table, and each session's lock
 * guards its queue and poll. A session's lock may be taken under the transport's, not the reverse.
 */
#include "platform/sdk/cometd/bayeux.h"

#include <boost/asio/post.hpp>

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <optional>
#include <random>
#include <sstream>

namespace cometd {
namespace {

// While a client's own message is handled, the replies the handler sends it are this request's
// answer, not deliveries for its next connect.
thread_local std::vector<Json::Value>* t_replies = nullptr;
// Compared with `this` in send(), so what the handler sends to other clients during the same call
// takes their normal queues.
thread_local const client* t_replying = nullptr;

// The destructor clears both pointers even when the handler throws, so t_replies does not outlive
// the vector it points at. It clears rather than restores, so scopes must not nest on one thread.
struct reply_scope {
    reply_scope(const client* c, std::vector<Json::Value>* r) {
        t_replying = c;
        t_replies = r;
    }
    ~reply_scope() {
        t_replying = nullptr;
        t_replies = nullptr;
    }
};

// Gives 32 hex digits: four random words of eight digits, lowest four bits first, so the word
// 0x1234abcd is written dcba4321. Threads share the one device, hence the lock. handshake() draws
// again if the id is taken.
std::string new_client_id() {
    static std::mutex lock;
    static std::random_device device;
    std::lock_guard guard(lock);
    static const char digits[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 4; ++i) {
        uint32_t word = device();
        for (int j = 0; j < 8; ++j, word >>= 4) id.push_back(digits[word & 15]);
    }
    return id;
}

// Builds a failed reply the client can match to its message: the id is copied with whatever JSON
// type it came in, the clientId only when it is a text.
Json::Value error_reply(const Json::Value& message, const std::string& error) {
    Json::Value r(Json::objectValue);
    r["channel"] = message["channel"];
    r["successful"] = false;
    r["error"] = error;
    if (message.isMember("id")) r["id"] = message["id"];
    if (message["clientId"].isString()) r["clientId"] = message["clientId"];
    return r;
}

// The empty indentation makes the writer put the whole batch on one line.
std::string to_text(const Json::Value& batch) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, batch);
}

// Completes a connection whose request was deferred earlier; when request() answers at once it
// fills its own reply instead.
void answer(const std::shared_ptr<httprtsp::server_connection>& connection,
            const std::vector<Json::Value>& messages) {
    Json::Value batch(Json::arrayValue);
    for (const auto& m : messages) batch.append(m);
    httprtsp::reply out;
    out.set_header("Content-Type", "application/json;charset=UTF-8");
    out.body = to_text(batch);
    connection->complete(std::move(out));
}

}  // namespace

// `out` is written only after every message has passed, so a false return leaves it as it was.
bool parse_batch(std::string_view body, const bayeux_limits& bounds, std::vector<Json::Value>& out,
                 std::string& error) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["allowComments"] = false;
    builder["strictRoot"] = true;
    builder["allowDroppedNullPlaceholders"] = false;
    builder["allowNumericKeys"] = false;
    builder["allowSingleQuotes"] = false;
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = true;
    builder["allowSpecialFloats"] = false;
    builder["stackLimit"] = static_cast<int>(bounds.max_depth);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors)) {
            error = "broken JSON";
            return false;
        }
    } catch (const std::exception&) {
        // jsoncpp raises when the nesting passes its stack limit.
        error = "JSON nested too deeply";
        return false;
    }
    std::vector<Json::Value> messages;
    if (root.isObject()) {
        messages.push_back(std::move(root));
    } else {
        // With the default of 32, an array of 33 is refused before its elements are copied. A lone
        // object is not measured against this limit.
        if (root.size() > bounds.max_messages_per_batch) {
            error = "too many messages in one batch";
            return false;
        }
        for (auto& m : root) messages.push_back(m);
    }
    if (messages.empty()) {
        error = "no message";
        return false;
    }
    // The order of the tests matters: indexing by name needs an object, and front() needs a text
    // that is not empty.
    for (const auto& m : messages) {
        if (!m.isObject() || !m["channel"].isString() || m["channel"].asString().empty() ||
            m["channel"].asString().front() != '/') {
            error = "a message without a channel";
            return false;
        }
        // A missing clientId passes, since a handshake has none yet; request() refuses it on other
        // channels.
        if (m.isMember("clientId") && !m["clientId"].isString()) {
            error = "a clientId that is not a text";
            return false;
        }
    }
    out = std::move(messages);
    return true;
}

// A connect whose HTTP answer is still owed, with what is needed to give it from another thread.
// It is moved out of the session under the session's lock before it is answered, so two threads
// cannot answer the same one.
struct bayeux_transport::held_poll {
    std::shared_ptr<httprtsp::server_connection> connection;
    std::vector<Json::Value> replies;  // the batch's replies before its connect
    // Built as successful when the connect arrives; finish() turns it into a failure if deliveries
    // were lost by then.
    Json::Value connect_reply;
    clock::time_point deadline;
};

// One client's waiting deliveries and at most one held connect. A connect is held only while the
// queue is empty, and the next delivery takes both out together, so the two do not wait side by
// side. Once lost_ or gone_ is set it stays set, and hold() then refuses.
class bayeux_transport::session : public client {
public:
    session(std::string id, std::string peer, std::size_t max_queued, clock::time_point now)
        : client(std::move(id)), peer_(std::move(peer)), max_queued_(max_queued),
          last_seen_(now) {}

    const std::string& peer() const { return peer_; }
    // Whether a connect of it is held now.
    bool holding() {
        std::lock_guard guard(lock_);
        return poll_.has_value();
    }

    // A reply to the publish being handled on this thread joins that request's answer. Any other
    // message ends the held connect if there is one, or else waits in the queue; after end() it is
    // discarded.
    void send(const Json::Value& message) override {
        if (t_replying == this && t_replies && message.isMember("successful")) {
            t_replies->push_back(message);
            return;
        }
        std::optional<held_poll> poll;
        std::deque<Json::Value> queued;
        bool lost = false;
        {
            std::lock_guard guard(lock_);
            if (gone_) return;
            queue_.push_back(message);
            // With the default limit of 512, the 513th waiting message pushes out the first.
            if (queue_.size() > max_queued_) {
                // A client that falls this far behind has lost its picture of the state: it
                // drops the oldest and is told to start again.
                queue_.pop_front();
                lost_ = true;
            }
            if (!poll_) return;
            // Poll and queue leave under one lock, so another thread can neither answer this poll
            // as well nor deliver the messages twice.
            poll.swap(poll_);
            queued.swap(queue_);
            lost = lost_;
        }
        finish(std::move(*poll), std::move(queued), lost);
    }

    // Takes the queued deliveries for a connect answered now.
    std::deque<Json::Value> take(bool& lost) {
        std::lock_guard guard(lock_);
        std::deque<Json::Value> queued;
        queued.swap(queue_);
        // lost_ is not reset here: the caller reports the loss and drops the client.
        lost = lost_;
        return queued;
    }

    // Holds the connect unless something is queued already; false when it must be answered now.
    bool hold(std::optional<held_poll>& poll, std::optional<held_poll>& replaced) {
        std::lock_guard guard(lock_);
        // On false, `poll` stays with the caller, which still has to answer it. On true, `poll`
        // comes back empty and `replaced` has the earlier connect, if any, which the caller must
        // answer.
        if (gone_ || !queue_.empty() || lost_) return false;
        replaced.swap(poll_);
        poll_.swap(poll);
        return true;
    }

    // The poll that is due at `now` (or any, with force), with what is queued.
    std::optional<held_poll> release(clock::time_point now, bool force,
                                     std::deque<Json::Value>& queued, bool& lost) {
        std::lock_guard guard(lock_);
        std::optional<held_poll> poll;
        // When no poll qualifies, the queue is left alone for the next connect.
        if (poll_ && (force || now >= poll_->deadline)) {
            poll.swap(poll_);
            queued.swap(queue_);
            lost = lost_;
            // Without this, a client held here for the default 30 s would look abandoned at the
            // next sweep, as max_interval is 10 s.
            last_seen_ = now;
        }
        return poll;
    }

    // handle() calls this for a publish or a subscribe as well as a connect, so those also put off
    // abandonment.
    void seen(clock::time_point now) {
        std::lock_guard guard(lock_);
        last_seen_ = now;
    }
    // Abandoned: no connect held and none seen for max_interval.
    bool abandoned(clock::time_point now, std::chrono::milliseconds max_interval) {
        std::lock_guard guard(lock_);
        // A held connect rules abandonment out, however old last_seen_ is. The comparison is
        // strict: at exactly 10000 ms of the default limit the client stays.
        return !poll_ && now - last_seen_ > max_interval;
    }
    bool lost() {
        std::lock_guard guard(lock_);
        return lost_;
    }
    // Call after release(), since this clears the queue. From then on send() discards and hold()
    // refuses, so a thread that still has the session cannot leave a connect waiting on it.
    void end() {
        std::lock_guard guard(lock_);
        gone_ = true;
        queue_.clear();
    }

    // Kept by handle() for the limit per client.
    std::atomic<std::size_t> subscriptions{0};

    // Puts the replies to the batch's other messages first, then the deliveries, then the
    // connect's own reply. It needs no lock, as it works on what the caller has already taken out
    // of the session.
    static void finish(held_poll poll, std::deque<Json::Value> queued, bool lost) {
        std::vector<Json::Value> messages = std::move(poll.replies);
        for (auto& m : queued) messages.push_back(std::move(m));
        if (lost) {
            Json::Value& r = poll.connect_reply;
            r["successful"] = false;
            r["error"] = "409::deliveries lost";
            r["advice"]["reconnect"] = "handshake";
        }
        messages.push_back(std::move(poll.connect_reply));
        answer(poll.connection, messages);
    }

private:
    const std::string peer_;  // the address it handshook from
    const std::size_t max_queued_;
    std::mutex lock_;
    std::deque<Json::Value> queue_;
    bool lost_ = false;
    bool gone_ = false;
    clock::time_point last_seen_;
    std::optional<held_poll> poll_;
};

bayeux_transport::bayeux_transport(std::shared_ptr<cometd::handler> handler, bayeux_limits bounds)
    : handler_(std::move(handler)), bounds_(bounds), now_([] { return clock::now(); }) {}

bayeux_transport::~bayeux_transport() { stop(); }

void bayeux_transport::set_clock(std::function<clock::time_point()> now) {
    std::lock_guard guard(lock_);
    now_ = std::move(now);
}

// Takes lock_, which is not recursive, so code that already holds it calls now_() directly, as
// admit() does.
bayeux_transport::clock::time_point bayeux_transport::now() {
    std::lock_guard guard(lock_);
    return now_();
}

// A shared_ptr must already own the transport: otherwise weak_from_this() is empty and the timer
// is not armed.
void bayeux_transport::start(boost::asio::io_context& io) {
    std::lock_guard guard(lock_);
    stopped_ = false;
    timer_ = std::make_unique<boost::asio::steady_timer>(io);
    // arm() takes the lock itself.
    boost::asio::post(io, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->arm();
    });
}

void bayeux_transport::arm() {
    std::lock_guard guard(lock_);
    if (stopped_ || !timer_) return;
    // A quarter of the shorter limit, kept between 10 ms and 1 s. The defaults give min(30000,
    // 10000) / 4 = 2500, cut to 1000, so a due connect may be answered about a second late.
    const auto tick = std::clamp(std::min(bounds_.timeout, bounds_.max_interval) / 4,
                                 std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
    timer_->expires_after(tick);
    // The weak pointer keeps the timer from holding the transport alive. Each pass arms the next,
    // and a cancelled wait arrives as an error and ends the chain.
    timer_->async_wait([weak = weak_from_this()](const boost::system::error_code& e) {
        if (e) return;
        if (auto self = weak.lock()) {
            self->sweep();
            self->arm();
        }
    });
}

void bayeux_transport::stop() {
    std::map<std::string, std::shared_ptr<session>> all;
    {
        std::lock_guard guard(lock_);
        stopped_ = true;
        // Gone with the stop: the I/O service it waits on may end before this transport.
        timer_.reset();
        // Taking the whole table lets the clients be ended below without lock_. A second stop(),
        // such as the destructor's, finds it empty.
        all.swap(sessions_);
        per_peer_.clear();
    }
    const auto t = now();
    for (auto& [id, s] : all) {
        handler_->remove_client(id);
        std::deque<Json::Value> queued;
        bool lost = false;
        // Forced, so a connect is answered even though its deadline has not come.
        auto poll = s->release(t, true, queued, lost);
        s->end();
        if (poll) session::finish(std::move(*poll), std::move(queued), lost);
    }
}

void bayeux_transport::sweep() {
    const auto t = now();
    std::vector<std::shared_ptr<session>> all;
    {
        std::lock_guard guard(lock_);
        // Copied so that lock_ is free when drop() takes it, and so that a session removed
        // meanwhile lives to the end of the pass.
        for (auto& [id, s] : sessions_) all.push_back(s);
    }
    for (auto& s : all) {
        std::deque<Json::Value> queued;
        bool lost = false;
        if (auto poll = s->release(t, false, queued, lost)) {
            session::finish(std::move(*poll), std::move(queued), lost);
            if (lost) drop(s);
        } else if (s->abandoned(t, bounds_.max_interval)) {
            drop(s);
        }
    }
}

std::size_t bayeux_transport::client_count() {
    std::lock_guard guard(lock_);
    return sessions_.size();
}

std::size_t bayeux_transport::held_count() {
    std::lock_guard guard(lock_);
    std::size_t n = 0;
    for (const auto& [id, s] : sessions_) n += s->holding();
    return n;
}

bool bayeux_transport::has_client(const std::string& id) { return find(id) != nullptr; }

// The pointer keeps the session alive after it leaves the table, so a caller may be working with
// one that has already ended.
std::shared_ptr<bayeux_transport::session> bayeux_transport::find(const std::string& id) {
    std::lock_guard guard(lock_);
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second;
}

void bayeux_transport::drop(const std::shared_ptr<session>& s) {
    {
        std::lock_guard guard(lock_);
        auto it = sessions_.find(s->id());
        // Whoever takes the session out of the table retires it, so two threads dropping the same
        // client end it once.
        if (it == sessions_.end() || it->second != s) return;
        erase(it);
    }
    retire(s);
}

void bayeux_transport::erase(std::map<std::string, std::shared_ptr<session>>::iterator it) {
    auto count = per_peer_.find(it->second->peer());
    // An address leaves the map with its last client, so per_peer_ does not grow with every
    // address ever seen. This comes before the session is erased, because the peer is read from
    // it.
    if (count != per_peer_.end() && --count->second == 0) per_peer_.erase(count);
    sessions_.erase(it);
}

// Must be called without lock_, which now() takes. The handler forgets the client first; a connect
// still held is then forced out and answered rather than left open.
void bayeux_transport::retire(const std::shared_ptr<session>& s) {
    handler_->remove_client(s->id());
    std::deque<Json::Value> queued;
    bool lost = false;
    auto poll = s->release(now(), true, queued, lost);
    s->end();
    if (poll) session::finish(std::move(*poll), std::move(queued), lost);
}

bool bayeux_transport::admit(const std::string& peer,
                             std::vector<std::shared_ptr<session>>& lapsed) {
    const auto held = [&] {
        auto it = per_peer_.find(peer);
        return it == per_peer_.end() ? std::size_t{0} : it->second;
    };
    // Counts afresh at each call, so the same test serves before and after the lapsed clients
    // leave.
    const auto room = [&] {
        return sessions_.size() < bounds_.max_clients &&
               (bounds_.max_clients_per_peer == 0 || held() < bounds_.max_clients_per_peer);
    };
    if (room()) return true;
    // Those that lapsed would leave at the next sweep; no client in use leaves for anyone. Looked
    // for at most every 100 ms: a crowd's refused handshakes do not each cost a pass over the
    // table.
    const auto t = now_();
    // After a pass at 0 ms, a handshake that finds no room at 40 ms is refused without another;
    // the next pass can come at 100 ms.
    if (t < next_lapse_check_) return false;
    next_lapse_check_ = t + std::chrono::milliseconds(100);
    // Lapsed clients of every peer go, not just this one's. `next` is taken first because erase()
    // invalidates `it`.
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        auto next = std::next(it);
        if (it->second->abandoned(t, bounds_.max_interval)) {
            lapsed.push_back(it->second);
            erase(it);
        }
        it = next;
    }
    return room();
}

Json::Value bayeux_transport::handshake(const Json::Value& message, const std::string& peer) {
    const auto t = now();
    std::shared_ptr<session> s;
    std::vector<std::shared_ptr<session>> lapsed;
    {
        std::lock_guard guard(lock_);
        // A max_clients of 0 refuses everyone, unlike max_clients_per_peer, where 0 means no
        // bound.
        if (!stopped_ && bounds_.max_clients != 0 && admit(peer, lapsed)) {
            std::string id;
            do id = new_client_id();
            while (sessions_.count(id));
            s = std::make_shared<session>(id, peer, bounds_.max_queued_per_client, t);
            sessions_[id] = s;
            ++per_peer_[peer];
        }
    }
    // Done even when this handshake is refused: admit() has already taken these out of the table,
    // so a sweep would no longer find them.
    for (const auto& gone : lapsed) retire(gone);
    if (!s) {
        Json::Value r = error_reply(message, "503::too many clients");
        r["advice"]["reconnect"] = "handshake";
        r["advice"]["interval"] = static_cast<Json::Int64>(bounds_.max_interval.count());
        return r;
    }
    handler_->add_client(s);
    Json::Value r(Json::objectValue);
    r["channel"] = "/meta/handshake";
    r["version"] = "1.0";
    r["supportedConnectionTypes"].append("long-polling");
    r["clientId"] = s->id();
    r["successful"] = true;
    r["advice"]["reconnect"] = "retry";
    r["advice"]["interval"] = static_cast<Json::Int64>(bounds_.interval.count());
    r["advice"]["timeout"] = static_cast<Json::Int64>(bounds_.timeout.count());
    r["advice"]["maxInterval"] = static_cast<Json::Int64>(bounds_.max_interval.count());
    if (message.isMember("id")) r["id"] = message["id"];
    return r;
}

void bayeux_transport::request(const httprtsp::request& in, httprtsp::reply& out) {
    if (in.method != "POST") {
        out = httprtsp::reply::status_only(405, in.version);
        out.set_header("Allow", "POST");
        return;
    }
    std::vector<Json::Value> messages;
    std::string error;
    if (!parse_batch(in.body, bounds_, messages, error)) {
        out = httprtsp::reply::status_only(400, in.version);
        out.body = error + "\n";
        return;
    }
    // Any client named in the batch must be known before any of it is applied.
    std::vector<Json::Value> replies;
    bool refused = false;
    // One unknown client refuses the whole batch: messages of known clients in it are then neither
    // applied nor answered. Handshakes are passed over, as they need no client yet.
    for (const auto& m : messages) {
        if (m["channel"].asString() == "/meta/handshake") continue;
        if (!m["clientId"].isString() || !find(m["clientId"].asString())) {
            Json::Value r = error_reply(m, "402::Unknown client");
            r["advice"]["reconnect"] = "handshake";
            r["advice"]["interval"] = 0;
            replies.push_back(std::move(r));
            refused = true;
        }
    }
    std::optional<held_poll> poll;
    std::shared_ptr<session> polling;
    if (!refused) {
        for (const auto& m : messages) {
            std::shared_ptr<session> from;
            // Looked up again for each message, because an earlier one in the batch, such as a
            // disconnect, may have ended the client; handle() then answers 402.
            if (m["clientId"].isString()) from = find(m["clientId"].asString());
            bool hold = false;
            Json::Value r = handle(from, m, in.connection, replies, hold);
            // The first connect is kept back, to be held or answered last. Another one in the same
            // batch gets a plain reply.
            if (hold && !poll) {
                poll = held_poll{in.connection, {}, std::move(r), {}};
                polling = from;
                continue;
            }
            if (!r.isNull()) replies.push_back(std::move(r));
        }
    }
    if (poll) {
        const Json::Value& m = *std::find_if(messages.begin(), messages.end(), [](auto& x) {
            return x["channel"].asString() == "/meta/connect";
        });
        auto wait = bounds_.timeout;
        const Json::Value& advice = m["advice"];
        // The client may shorten the wait but not lengthen it: against a limit of 30000, an
        // advised 5000 gives 5000 and 60000 gives 30000. 0 asks for an answer now, and a negative
        // value is ignored.
        if (advice.isObject() && advice["timeout"].isIntegral() && advice["timeout"].asInt64() >= 0)
            wait = std::min(wait, std::chrono::milliseconds(advice["timeout"].asInt64()));
        poll->replies = std::move(replies);
        poll->deadline = now() + wait;
        std::optional<held_poll> replaced;
        // hold() is tested last because it empties `poll` on success; the code below still needs
        // `poll` when the wait is 0 or there is no connection.
        if (wait.count() > 0 && in.connection && polling->hold(poll, replaced)) {
            // The older connect gets no deliveries: hold() succeeds only with an empty queue and
            // nothing lost.
            if (replaced) session::finish(std::move(*replaced), {}, false);
            out.deferred = true;
            return;
        }
        // Answered now, with whatever waits.
        bool lost = false;
        // From here the answer has the same order as in finish(), with the connect's reply last.
        auto queued = polling->take(lost);
        replies = std::move(poll->replies);
        for (auto& q : queued) replies.push_back(std::move(q));
        Json::Value r = std::move(poll->connect_reply);
        if (lost) {
            r["successful"] = false;
            r["error"] = "409::deliveries lost";
            r["advice"]["reconnect"] = "handshake";
        }
        replies.push_back(std::move(r));
        if (lost) drop(polling);
    }
    Json::Value batch(Json::arrayValue);
    for (auto& r : replies) batch.append(std::move(r));
    // Messages refused inside a batch also go out as 200, with the error in their replies; 400 and
    // 405 are for requests without a usable batch.
    out.status = 200;
    out.reason = "OK";
    out.set_header("Content-Type", "application/json;charset=UTF-8");
    out.body = to_text(batch);
}

// Applies one message and returns its reply, which the caller places after whatever was added to
// `replies`. `hold` is set only for a connect, whose reply may then be kept back.
Json::Value bayeux_transport::handle(const std::shared_ptr<session>& from,
                                     const Json::Value& message,
                                     const std::shared_ptr<httprtsp::server_connection>& connection,
                                     std::vector<Json::Value>& replies, bool& hold) {
    const std::string channel = message["channel"].asString();
    if (channel == "/meta/handshake")
        return handshake(message, connection ? connection->remote_address() : std::string());
    if (!from) return error_reply(message, "402::Unknown client");
    from->seen(now());

    Json::Value r(Json::objectValue);
    r["channel"] = channel;
    r["clientId"] = from->id();
    if (message.isMember("id")) r["id"] = message["id"];
    r["successful"] = true;

    if (channel == "/meta/connect") {
        r["advice"]["reconnect"] = "retry";
        r["advice"]["interval"] = static_cast<Json::Int64>(bounds_.interval.count());
        r["advice"]["timeout"] = static_cast<Json::Int64>(bounds_.timeout.count());
        hold = true;
        return r;
    }
    if (channel == "/meta/disconnect") {
        // Also answers a connect this client holds on another connection, before the disconnect's
        // own reply goes out.
        drop(from);
        return r;
    }
    if (channel == "/meta/subscribe" || channel == "/meta/unsubscribe") {
        const Json::Value& sub = message["subscription"];
        r["subscription"] = sub;
        if (!sub.isString() || sub.asString().empty() || sub.asString().front() != '/')
            return error_reply(message, "400::bad subscription");
        // The count moves only when the subscription is new or really ends, so repeating a
        // subscribe uses up nothing. With the default limit of 64, the 65th channel is refused
        // before the handler sees it.
        if (channel == "/meta/subscribe" && !from->subscribed(sub.asString())) {
            if (from->subscriptions >= bounds_.max_subscriptions_per_client)
                return error_reply(message, "403::too many subscriptions");
            ++from->subscriptions;
        } else if (channel == "/meta/unsubscribe" && from->subscribed(sub.asString())) {
            --from->subscriptions;
        }
        handler_->handle(from, message);
        return r;
    }
    // rfind at position 0 matches only a prefix, so a channel such as /a/meta/b is still a
    // publish.
    if (channel.rfind("/meta/", 0) == 0) return error_reply(message, "400::unknown meta channel");

    // A publish: the services subscribed to the channel get it; a failure of one of them is the
    // reply, with its text.
    std::vector<Json::Value> answered;
    {
        // The capture ends with this block, before `answered` is read. A message to this client
        // without a "successful" member goes to its queue even here.
        reply_scope scope(from.get(), &answered);
        handler_->handle(from, message);
    }
    for (auto& a : answered) {
        // The first failure becomes the reply to the publish, and the other collected replies are
        // left out.
        if (a["successful"].isBool() && !a["successful"].asBool()) {
            a["clientId"] = from->id();
            return a;
        }
    }
    for (auto& a : answered) replies.push_back(std::move(a));
    return r;
}

}  // namespace cometd
