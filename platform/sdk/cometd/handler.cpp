/*
 * Routes client messages to services and server messages back to clients, on the caller's thread
 * or through a queue emptied by one worker. Two mutexes split the state: lock_ covers the services
 * and clients, queue_lock_ the queue with its busy and stopping flags. Neither is held while a
 * service's message or a client's send runs, so a service may call publish or submit from inside
 * message without deadlock.
 */
#include "platform/sdk/cometd/handler.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace cometd {
namespace {

// The client whose message this thread is handling, for publish's include_sender.
thread_local const client* current_sender = nullptr;

// Keeps the previous sender so that a nested handle on the same thread puts it back when it ends,
// also by an exception.
struct sender_scope {
    const client* previous;
    explicit sender_scope(const client* c) : previous(current_sender) { current_sender = c; }
    ~sender_scope() { current_sender = previous; }
};

}  // namespace

// worker_ is the last member declared, so the mutex, queue and flags the thread uses exist before
// it starts.
handler::handler() : worker_([this] { worker(); }) {}

handler::~handler() {
    {
        std::lock_guard guard(queue_lock_);
        stopping_ = true;
    }
    queue_changed_.notify_all();
    worker_.join();
}

void handler::add_service(const std::shared_ptr<service>& s) {
    std::lock_guard guard(lock_);
    if (std::find(services_.begin(), services_.end(), s) == services_.end()) services_.push_back(s);
}

void handler::remove_service(const std::shared_ptr<service>& s) {
    std::lock_guard guard(lock_);
    services_.erase(std::remove(services_.begin(), services_.end(), s), services_.end());
}

void handler::add_client(const std::shared_ptr<client>& c) {
    std::lock_guard guard(lock_);
    clients_[c->id()] = c;
}

void handler::remove_client(const std::string& id) {
    std::lock_guard guard(lock_);
    clients_.erase(id);
}

// Collects the clients that are still alive and erases entries whose weak_ptr has expired. The
// returned shared pointers keep each client alive while publish sends without lock_.
std::vector<std::shared_ptr<client>> handler::clients_snapshot() {
    std::vector<std::shared_ptr<client>> out;
    std::lock_guard guard(lock_);
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (auto c = it->second.lock()) {
            out.push_back(std::move(c));
            ++it;
        } else {
            it = clients_.erase(it);
        }
    }
    return out;
}

void handler::handle(const std::shared_ptr<client>& sender, const Json::Value& message) {
    const std::string channel =
        message.isObject() ? message.get("channel", "").asString() : std::string();
    if (channel == "/meta/subscribe" || channel == "/meta/unsubscribe") {
        const Json::Value& sub = message["subscription"];
        if (sender && sub.isString()) {
            if (channel == "/meta/subscribe")
                sender->subscribe(sub.asString());
            else
                sender->unsubscribe(sub.asString());
        }
        return;
    }
    std::vector<std::shared_ptr<service>> targets;
    {
        std::lock_guard guard(lock_);
        for (auto& s : services_) {
            if (s->subscribed(channel)) targets.push_back(s);
        }
    }
    sender_scope scope(sender.get());
    for (auto& s : targets) {
        try {
            s->message(sender, message);
        } catch (const std::exception& e) {
            std::printf("runtime error while handling cometd request: %s\n", e.what());
            std::fflush(stdout);
            if (!sender) continue;
            Json::Value reply(Json::objectValue);
            reply["channel"] = channel;
            reply["successful"] = false;
            reply["error"] = e.what();
            if (message.isMember("id")) reply["id"] = message["id"];
            sender->send(reply);
        }
    }
}

void handler::submit(const std::shared_ptr<client>& sender, Json::Value message) {
    {
        std::lock_guard guard(queue_lock_);
        queue_.emplace_back(sender, std::move(message));
    }
    queue_changed_.notify_all();
}

void handler::drain() {
    std::unique_lock guard(queue_lock_);
    queue_changed_.wait(guard, [this] { return queue_.empty() && !busy_; });
}

void handler::worker() {
    std::unique_lock guard(queue_lock_);
    for (;;) {
        queue_changed_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        auto item = std::move(queue_.front());
        queue_.pop_front();
        // Set before the lock is released: the queue may already be empty here, and drain must not
        // return until this message is done.
        busy_ = true;
        guard.unlock();
        // Catches what handle throws outside its own try, such as asString on a channel that is an
        // object; an exception leaving the thread would end the process.
        try {
            handle(item.first, item.second);
        } catch (const std::exception& e) {
            std::printf("runtime error while handling cometd request: %s\n", e.what());
            std::fflush(stdout);
        }
        guard.lock();
        busy_ = false;
        queue_changed_.notify_all();
    }
}

void handler::publish(const std::string& channel, const Json::Value& message, bool include_sender) {
    if (!publishing()) return;
    // current_sender belongs to this thread, so a publish from a thread that is handling no
    // message leaves nobody out, even with include_sender false.
    const client* skip = include_sender ? nullptr : current_sender;
    for (auto& c : clients_snapshot()) {
        if (c.get() == skip) continue;
        c->deliver(channel, message);
    }
}

}  // namespace cometd
