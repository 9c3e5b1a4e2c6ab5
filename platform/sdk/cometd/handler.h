#pragma once
// The cometd handler: it knows the connected clients and the services, passes each message a
// client publishes to the services subscribed to its channel, publishes server messages to the
// subscribed clients and answers a failed message with an unsuccessful reply.
//
// Messages handed in with `submit` are handled in order on the handler's one worker thread;
// `handle` does the same work on the calling thread (the transport's or a test's).

#include "platform/sdk/cometd/client.h"
#include "platform/sdk/cometd/service.h"

#include <json/value.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace cometd {

class handler {
public:
    handler();
    ~handler();
    handler(const handler&) = delete;
    handler& operator=(const handler&) = delete;

    void add_service(const std::shared_ptr<service>& s);
    void remove_service(const std::shared_ptr<service>& s);

    void add_client(const std::shared_ptr<client>& c);
    void remove_client(const std::string& id);

    // Handles one message from a client: "/meta/subscribe" and "/meta/unsubscribe" change the
    // client's subscriptions ("subscription" names the channel); any other channel goes to
    // every service subscribed to it.
    void handle(const std::shared_ptr<client>& sender, const Json::Value& message);

    // Queues the message for the worker thread.
    void submit(const std::shared_ptr<client>& sender, Json::Value message);
    // Waits until every submitted message has been handled.
    void drain();

    // Sends {"channel", "data": message} to every client subscribed to the channel; with
    // include_sender false the client whose message this thread is handling is left out.
    // Nothing is sent while publishing is off.
    void publish(const std::string& channel, const Json::Value& message, bool include_sender);

    void set_publishing(bool on) { publishing_.store(on); }
    bool publishing() const { return publishing_.load(); }

private:
    void worker();
    std::vector<std::shared_ptr<client>> clients_snapshot();

    std::mutex lock_;
    std::vector<std::shared_ptr<service>> services_;
    std::map<std::string, std::weak_ptr<client>> clients_;
    std::atomic<bool> publishing_{true};

    std::mutex queue_lock_;
    std::condition_variable queue_changed_;
    std::deque<std::pair<std::shared_ptr<client>, Json::Value>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace cometd
