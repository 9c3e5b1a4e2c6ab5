/*
 * Stands in for the device around receiving sinks, so that a test decides when work runs and which
 * calls fail. Sinks made here call back into the double, which records each request and answers
 * from plain fields the test can set. Immediate work goes to an io_context or to a queue that
 * run_posted empties, and delayed work waits until fire_timer. Publications and new timers wake
 * wait(), which lets a test follow sinks that work on other threads. The free functions at the end
 * read session descriptions and build JSON values, messages and paths.
 */
#pragma once
// A device for receiving sessions: one I/O of sixteen usable outputs, fixed node values, and a
// record of the streams it is handed, the groups joined and left, the device hooks called and
// the publications.

#include "ravenna/device/receiving_session.h"
#include "ravenna/device/sdp_attributes.h"
#include "ravenna/device/zeroconf_client.h"
#include "vncommon/channel/rtp_stream_info.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <condition_variable>
#include <functional>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace sink_test {

class HostDouble : public device::sink_host {
public:
    HostDouble() {
        Json::Value& io = ios_value[0];
        io["id"] = "Audio Device";
        io["name"] = "Audio Device";
        // Indexing past the end makes jsoncpp grow the array, so the loop creates outs[0] to
        // outs[15].
        for (int i = 0; i < 16; ++i) io["outs"][i]["state"]["_status"] = 1;
    }
    std::recursive_mutex& lock() override { return lock_; }
    std::vector<std::shared_ptr<device::session_sink_base>> all_sinks() override {
        std::vector<std::shared_ptr<device::session_sink_base>> out;
        // The list holds weak pointers, so sinks the test has already released are skipped.
        for (auto& s : sinks)
            if (auto l = s.lock()) out.push_back(l);
        return out;
    }
    Json::Value ios() override { return ios_value; }
    std::string clock_domain() override { return "PTPv2 0"; }
    std::string server_address() override { return "192.0.2.10"; }
    unsigned GetSamplingRate() override { return rate; }
    unsigned GetFrameSize() override { return frame_size; }
    bool AddStream(CRTP_stream_info* stream, uint64_t* id) override {
        log.push_back("add " + std::string(stream->GetName()));
        // Recorded before the refusal check: a refused stream shows up in log and added, but not
        // in live, and its id is left unset.
        added.push_back(*stream);
        if (refuse_add) return false;
        *id = ++next_stream;
        // Ids count up from 1, so 0 is never handed out.
        live[*id] = std::string(stream->GetName());
        return true;
    }
    bool RemoveStream(uint64_t id) override {
        log.push_back("remove " + std::to_string(id));
        if (refuse_remove) return false;
        // False for an id that is not live, for instance on a second removal. A refused removal
        // above leaves the stream live.
        return live.erase(id) == 1;
    }
    bool UpdateStream(uint64_t id, const std::string& name) override {
        log.push_back("rename " + std::to_string(id) + " " + name);
        if (!live.count(id)) return false;
        // Only live follows a rename; the copy in added keeps the name it came with.
        live[id] = name;
        return true;
    }
    void OnSinkStarted() override { log.push_back("started"); }
    void OnSinkStopped() override { log.push_back("stopped"); }
    bool JoinMulticastGroup(const std::string& group) override {
        log.push_back("join " + group);
        return !refuse_join;
    }
    bool LeaveMulticastGroup(const std::string& group) override {
        log.push_back("leave " + group);
        return true;
    }
    void publish_settings(const Json::Value& message) override {
        // The mutex is recursive, so a caller that already holds lock() can publish.
        std::lock_guard guard(lock_);
        published.push_back(message);
        changed.notify_all();
    }
    bool ready() override { return is_ready; }
    // Work runs on `io` when a test gives one, else it waits in `posted` for the test.
    void post(std::function<void()> work) override {
        // Returns before the queue is touched, so run_posted finds nothing while io is set.
        if (io) return boost::asio::post(*io, std::move(work));
        std::lock_guard guard(lock_);
        posted.push_back(std::move(work));
    }
    // Delayed work waits for the test, which plays the clock.
    std::shared_ptr<void> post_after(std::chrono::milliseconds delay,
                                     std::function<void()> work) override {
        std::lock_guard guard(lock_);
        // The caller's handle is the only owner and the timer keeps a weak pointer to it, so
        // dropping the handle cancels the work.
        auto held = std::make_shared<int>(0);
        // Stays here after the timer fires or is cancelled, so a test can check every delay asked
        // for, in milliseconds.
        delays.push_back(delay.count());
        timers.push_back({held, std::move(work)});
        changed.notify_all();
        return held;
    }
    std::shared_ptr<httprtsp::client_connection> make_connection(
        const std::string& host, const std::string& port,
        std::shared_ptr<httprtsp::request_handler_base> handler) override {
        {
            // Guarded in a scope of its own, so this lock is released before the factory is
            // called.
            std::lock_guard guard(lock_);
            log.push_back("connect " + host + ":" + port);
        }
        if (!factory) throw std::runtime_error("not registered: httprtsp::client_factory");
        return factory->create(host, port, std::move(handler));
    }
    zeroconf::handle resolve(const std::string& name, const std::string& type,
                             const std::string& subtype,
                             std::shared_ptr<zeroconf::resolve_listener> listener) override {
        return dns_sd.resolve(name, type, subtype, std::move(listener));
    }

    // Runs the delayed work whose handle is still held; false when there is none.
    bool fire_timer() {
        std::function<void()> work;
        {
            std::lock_guard guard(lock_);
            // Drops cancelled timers from the front and stops at the first one still held. Order
            // is that of the requests, not of the delays: 5000 ms asked for before 100 ms fires
            // first.
            while (!timers.empty() && !work) {
                if (!timers.front().first.expired()) work = std::move(timers.front().second);
                timers.erase(timers.begin());
            }
        }
        if (!work) return false;
        // Runs after the guard is gone, and its entry is already erased, so the work may set a new
        // timer.
        work();
        return true;
    }
    void run_posted() {
        std::vector<std::function<void()>> now;
        {
            std::lock_guard guard(lock_);
            // Taking the whole queue first lets work post more without disturbing the loop; what
            // it posts waits for the next call.
            now.swap(posted);
        }
        for (auto& w : now) w();
    }
    // Waits (bounded) until `done` holds, checked at every publication and timer.
    bool wait(const std::function<bool()>& done) {
        std::unique_lock guard(lock_);
        // Gives the last result of done, so false after ten seconds without success. The thread
        // must not hold lock_ already: waiting releases one level of the recursive mutex, and
        // other threads could then not publish.
        return changed.wait_for(guard, std::chrono::seconds(10), done);
    }

    // Sink must derive from rtp_session_sink and take the host and an id. The caller owns the
    // result, as only a weak pointer is kept here.
    template <class Sink = device::rtp_session_sink>
    std::shared_ptr<Sink> make(uint32_t id) {
        auto s = std::make_shared<Sink>(self, id);
        sinks.push_back(s);
        return s;
    }

    // Not owned by the sinks: the test's double outlives them.
    std::shared_ptr<HostDouble> self{std::shared_ptr<HostDouble>(), this};
    std::recursive_mutex lock_;
    // The _any form is needed because a plain condition_variable does not work with a recursive
    // mutex.
    std::condition_variable_any changed;
    std::vector<std::weak_ptr<device::rtp_session_sink>> sinks;
    Json::Value ios_value = Json::arrayValue;
    unsigned rate = 48000;
    unsigned frame_size = 128;
    uint64_t next_stream = 0;
    bool refuse_add = false;
    bool refuse_remove = false;
    bool refuse_join = false;
    std::vector<CRTP_stream_info> added;
    std::map<uint64_t, std::string> live;
    std::vector<std::string> log;
    std::vector<Json::Value> published;
    bool is_ready = true;
    std::shared_ptr<boost::asio::io_context> io;
    // Null until a test sets it; make_connection then throws, after logging the attempt.
    std::shared_ptr<httprtsp::client_factory> factory;
    zeroconf::scripted_client dns_sd{0};
    std::vector<std::function<void()>> posted;
    std::vector<long long> delays;
    std::vector<std::pair<std::weak_ptr<int>, std::function<void()>>> timers;
};

// A file that cannot be opened gives an empty string, not an error.
inline std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(DEVICE_TEST_FIXTURES) + "/sinks/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::shared_ptr<const sdp::session_description> Fixture(const std::string& name) {
    return std::make_shared<sdp::session_description>(sdp::parse_description(ReadFixture(name)));
}

// An empty list gives an empty array, not null.
inline Json::Value Ints(std::initializer_list<int> entries) {
    Json::Value out(Json::arrayValue);
    for (int e : entries) out.append(e);
    return out;
}

// Range(3, 4) gives [3,4,5,6]; a count of 0 gives an empty array.
inline Json::Value Range(int first, int count) {
    Json::Value out(Json::arrayValue);
    for (int i = 0; i < count; ++i) out.append(first + i);
    return out;
}

inline Json::Value Message(const std::string& path, const Json::Value& value) {
    Json::Value m(Json::objectValue);
    m["path"] = path;
    m["value"] = value;
    return m;
}

// The filter selects by id and [0] takes the first match, so 9 gives
// $.sessions.sinks[?(@.id==9)][0].
inline std::string SinkPath(uint32_t id) {
    return "$.sessions.sinks[?(@.id==" + std::to_string(id) + ")][0]";
}

}  // namespace sink_test
