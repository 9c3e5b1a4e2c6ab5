/*
 * Lets a test see what was sent to a client: one mutex guards the list, so another thread can add
 * to it while the test reads or clears.
 */
#pragma once
// A cometd client that keeps every message sent to it.

#include "platform/sdk/cometd/client.h"

#include <mutex>
#include <vector>

namespace cometd::testing {

class recording_client : public client {
public:
    using client::client;
    void send(const Json::Value& message) override {
        std::lock_guard guard(lock_);
        messages_.push_back(message);
    }
    // Returns a copy, so the caller can index it without the lock.
    std::vector<Json::Value> messages() const {
        std::lock_guard guard(lock_);
        return messages_;
    }
    void clear() {
        std::lock_guard guard(lock_);
        messages_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<Json::Value> messages_;
};

}  // namespace cometd::testing
