/*
 * Lets a test drive real sending sessions without an engine or a name service. make() builds a
 * session on this host, keeps it in sources and initializes it; the session then calls back
 * through the source_host interface. Stream calls update added and live, and messages and
 * registrations are appended to lists the test reads afterwards. Tests steer the answers by
 * setting fields such as refuse_add, rate or frame_size beforehand.
 */
#pragma once
// A device for sending sessions: records the streams it is handed, the publications and the
// name registrations, and answers with fixed node values.

#include "ravenna/device/sending_session.h"
#include "vncommon/channel/rtp_stream_info.h"

#include <gtest/gtest.h>

#include <map>

namespace source_test {

using device::registration_state;
using device::rtp_session_source;

struct Registration {
    std::string name;
    std::function<void(registration_state)> on_state;
};

class HostDouble : public device::source_host {
public:
    // Sessions hold a reference to this host. Releasing them in the destructor body lets their
    // last calls still find the overrides and the members declared after sources.
    ~HostDouble() override { sources.clear(); }
    std::recursive_mutex& lock() override { return lock_; }
    std::vector<std::shared_ptr<device::session_source_base>> all_sources() override {
        std::vector<std::shared_ptr<device::session_source_base>> out;
        for (auto& s : sources) out.push_back(s);
        return out;
    }
    std::shared_ptr<device::session_source_base> find_source_by_name(
        const std::string& name) override {
        for (auto& s : sources)
            if (s->name() == name) return s;
        return nullptr;
    }
    Json::Value ios() override { return ios_value; }
    std::string identity_name() override { return "Studio"; }
    std::string clock_domain() override { return "PTPv2 0"; }
    int dscp() override { return 34; }
    std::string node_address() override { return "192.168.10.20"; }
    std::string server_address() override { return "192.0.2.10"; }
    // Counts before returning, so the first session gets 1001.
    uint32_t NewSsrc() override { return ++ssrc; }
    unsigned GetSamplingRate() override { return rate; }
    unsigned GetFrameSize() override { return frame_size; }
    bool AddStream(CRTP_stream_info* stream, uint64_t* id) override {
        // Recorded before the refusal, so a test can also inspect a stream that was turned down.
        // In that case *id stays untouched.
        added.push_back(*stream);
        if (refuse_add) return false;
        *id = ++next_stream;
        live[*id] = stream->GetName();
        return true;
    }
    bool RemoveStream(uint64_t id) override { return live.erase(id) == 1; }
    bool UpdateStream(uint64_t id, const std::string& name) override {
        if (!live.count(id)) return false;
        live[id] = name;
        return true;
    }
    void publish_settings(const Json::Value& message) override { published.push_back(message); }
    std::shared_ptr<void> register_session(
        const std::string& name, const std::string& subtype,
        std::function<void(registration_state)> on_state) override {
        EXPECT_EQ(subtype, "");
        // The callback is kept so that a test can report a registration state itself.
        registrations.push_back({name, std::move(on_state)});
        return std::make_shared<int>(0);
    }

    std::shared_ptr<rtp_session_source> make(uint32_t id, const std::string& address = "") {
        auto s = std::make_shared<rtp_session_source>(*this, id);
        if (!address.empty()) s->set_address(address);
        // Listed before initialize(), so all_sources() and find_source_by_name() already include
        // the session if it asks during its own start.
        sources.push_back(s);
        s->initialize();
        return s;
    }

    std::recursive_mutex lock_;
    std::vector<std::shared_ptr<rtp_session_source>> sources;
    Json::Value ios_value = Json::arrayValue;
    unsigned frame_size = 64;
    unsigned rate = 48000;
    uint32_t ssrc = 1000;
    uint64_t next_stream = 0;
    bool refuse_add = false;
    std::vector<CRTP_stream_info> added;
    std::map<uint64_t, std::string> live;
    std::vector<Json::Value> published;
    std::vector<Registration> registrations;
};

}  // namespace source_test
