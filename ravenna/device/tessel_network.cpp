/*
 * Keeps the node's network settings in one JSON document, filled with defaults by the constructor
 * and changed by configure. A message holds a path and a value; configure looks up each known
 * setting in it, checks kinds and ranges, and only then stores and publishes. state and the small
 * getters read the same document. After construction, access to the document's contents goes
 * through lock_, which is taken anew for each group of settings, so a reader may see one group
 * changed and the next not yet.
 */
#include "ravenna/device/tessel_network.h"

#include "platform/sdk/tools/host_network.h"
#include "ravenna/device/device_helpers.h"
#include "ravenna/device/json_keys.h"
#include "ravenna/device/node_services.h"
#include "ravenna/device/standard_device.h"

#include <stdexcept>

namespace device {
namespace {

const Json::Value* Find(const char* pattern, const Json::Value& message) {
    const Json::Value& p = Member(message, "path");
    if (!p.isString()) return nullptr;
    return standard_device::resolve_path(pattern, Member(message, "value"), p.asString());
}

// The block of settings under pattern concerns the message: its path leads to the block or
// lies inside it.
bool Concerns(const char* pattern, const Json::Value& message) {
    if (Find(pattern, message)) return true;
    const Json::Value& p = Member(message, "path");
    if (!p.isString()) return false;
    const std::string path = p.asString();
    const std::string block(pattern);
    // The next character must open a member or an index: $.network.clock.prio1 lies inside
    // $.network.clock, while $.network.clocks merely starts with the same letters.
    return path.size() > block.size() && path.compare(0, block.size(), block) == 0 &&
           (path[block.size()] == '.' || path[block.size()] == '[');
}

// Every setting of the network object and the kind of value it takes.
struct network_setting {
    const char* path;
    setting_kind kind;
};
// configure checks kinds from this table alone, so a setting it stores needs an entry here;
// otherwise a value of the wrong kind would first show up at the conversion, after other members
// were stored.
constexpr network_setting kSettings[] = {
    {"$.network.hostname", setting_kind::text},
    {"$.network.interfaces[0].config", setting_kind::integer},
    {"$.network.interfaces[0].address", setting_kind::text},
    {"$.network.interfaces[0].netmask", setting_kind::text},
    {"$.network.interfaces[0].gateway", setting_kind::text},
    {"$.network.qos.dscp", setting_kind::unsigned_integer},
    {"$.network.clock.domain", setting_kind::unsigned_integer},
    {"$.network.clock.prio1", setting_kind::unsigned_integer},
    {"$.network.clock.prio2", setting_kind::unsigned_integer},
    {"$.network.clock.announce", setting_kind::integer},
    {"$.network.clock.request", setting_kind::integer},
    {"$.network.clock.slaveOnly", setting_kind::boolean},
    {"$.network.clock.delayMechanism", setting_kind::unsigned_integer},
    {"$.network.clock.dscp", setting_kind::unsigned_integer},
};

// 254 is the highest value taken; 255 throws.
unsigned CheckedPriority(const Json::Value& v) {
    const unsigned priority = v.asUInt();
    if (priority > 254) throw std::runtime_error("Invalid priority.");
    return priority;
}

unsigned CheckedDelayMechanism(const Json::Value& v) {
    const unsigned mechanism = v.asUInt();
    if (mechanism > 1) throw std::runtime_error("Invalid delay mechanism.");
    return mechanism;
}

}  // namespace

// studio.local gives studio, and a.local.local gives a.local, because the search runs from the
// end.
std::string NodeHostName(const std::string& system_name) {
    const auto at = system_name.rfind(".local");
    return at == std::string::npos ? system_name : system_name.substr(0, at);
}

// No lock is needed while the object is being built. configure leaves the clock's id, state,
// master, offset and inner clock members as they are set here.
device_network_base::device_network_base(std::shared_ptr<cometd::handler> handler)
    : standard_network(std::move(handler)), document_(std::make_shared<Json::Value>()) {
    Json::Value& d = *document_;
    d["hostname"] = NodeHostName(platform::net::HostName().value_or(std::string()));
    Json::Value& i = d["interfaces"][0];
    i["ifname"] = "eth0";
    i["config"] = 0;
    i["address"] = ServerEndpoint().address().to_string();
    i["gateway"] = "0.0.0.0";
    i["netmask"] = "255.255.255.0";
    Json::Value& c = d["clock"];
    c["id"] = "PTPv2";
    c["domain"] = 0;
    c["prio1"] = 128;
    c["prio2"] = 128;
    c["announce"] = 0;
    c["sync"] = 0;
    c["state"] = 0;
    c["slaveOnly"] = true;
    c["master"] = "0.0.0.0";
    c["delayMechanism"] = 0;
    c["clock"]["class"] = 0;
    c["clock"]["accuracy"] = 0;
    c["offset"]["sec"] = 0;
    c["offset"]["nsec"] = 0;
    c["dscp"] = 48;
    d["qos"]["dscp"] = 34;
}

device_network_base::~device_network_base() = default;

// A priority or delay mechanism out of range throws before the document is touched. A clock block
// with domain 5 and prio1 255 is therefore refused whole, and the old domain stays.
void device_network_base::configure(const Json::Value& message) {
    // The whole message is looked at before any of it is stored.
    for (const network_setting& s : kSettings)
        if (const Json::Value* v = Find(s.path, message)) RequireSettingKind(*v, s.kind, s.path);
    // Ranges too: a clock block must not be stored in part and then refused.
    for (const char* path : {"$.network.clock.prio1", "$.network.clock.prio2"})
        if (const Json::Value* v = Find(path, message)) CheckedPriority(*v);
    if (const Json::Value* v = Find("$.network.clock.delayMechanism", message))
        CheckedDelayMechanism(*v);
    Json::Value& d = *document_;
    if (const Json::Value* v = Find("$.network.hostname", message)) {
        std::lock_guard guard(lock_);
        d["hostname"] = *v;
    }
    if (Concerns("$.network.interfaces[0]", message)) {
        std::lock_guard guard(lock_);
        bool changed = false;
        for (const char* member : {"config", "address", "netmask", "gateway"}) {
            const std::string pattern = std::string("$.network.interfaces[0].") + member;
            const Json::Value* v = Find(pattern.c_str(), message);
            if (!v) continue;
            Json::Value& stored = d["interfaces"][0][member];
            // A value that is no string is rebuilt as a signed int, so config keeps the type of
            // its default and is compared in that form.
            const Json::Value value = v->isString() ? *v : Json::Value(v->asInt());
            if (!SameJson(stored, value)) changed = true;
            stored = value;
        }
        // Called at most once per message, after all members are stored and before the message is
        // published. lock_ is held here, which an override must allow for.
        if (changed) OnInterfaceChanged();
        // Published even when the values equal the stored ones; changed governs just the hook.
        handler_->publish(channel::kSettings, message, false);
    }
    if (const Json::Value* v = Find("$.network.qos.dscp", message)) {
        std::lock_guard guard(lock_);
        d["qos"]["dscp"] = v->asUInt();
        handler_->publish(channel::kSettings, message, false);
    }
    if (Concerns("$.network.clock", message)) {
        std::lock_guard guard(lock_);
        Json::Value& c = d["clock"];
        // Stores one clock member if the message carries it, then publishes the whole message. A
        // block with domain and prio1 is thus published twice.
        const auto setting = [&](const char* name, auto store) {
            const std::string pattern = std::string("$.network.clock.") + name;
            if (const Json::Value* v = Find(pattern.c_str(), message)) {
                store(*v);
                handler_->publish(channel::kSettings, message, false);
            }
        };
        setting("domain", [&](const Json::Value& v) { c["domain"] = v.asUInt(); });
        setting("prio1", [&](const Json::Value& v) { c["prio1"] = CheckedPriority(v); });
        setting("prio2", [&](const Json::Value& v) { c["prio2"] = CheckedPriority(v); });
        setting("announce", [&](const Json::Value& v) { c["announce"] = v.asInt(); });
        // The setting is called request in messages but is kept, and shown by state, as sync.
        setting("request", [&](const Json::Value& v) { c["sync"] = v.asInt(); });
        setting("slaveOnly", [&](const Json::Value& v) { c["slaveOnly"] = v.asBool(); });
        setting("delayMechanism",
                [&](const Json::Value& v) { c["delayMechanism"] = CheckedDelayMechanism(v); });
        setting("dscp", [&](const Json::Value& v) { c["dscp"] = v.asUInt(); });
    }
}

void device_network_base::state(Json::Value& out) {
    std::lock_guard guard(lock_);
    // The assignment copies the document, so the caller can use out after the lock is released.
    out["network"] = *document_;
}

// Gives PTPv2 0 until a domain is configured.
std::string device_network_base::clock_domain() {
    std::lock_guard guard(lock_);
    return "PTPv2 " + std::to_string(AsUnsigned((*document_)["clock"]["domain"]));
}

// Reads the qos marking, 34 by default; the clock has a dscp of its own, which is not returned
// here.
int device_network_base::dscp() {
    std::lock_guard guard(lock_);
    return static_cast<int>(AsUnsigned((*document_)["qos"]["dscp"]));
}

// An address that is not a string gives an empty result.
std::string device_network_base::address() {
    std::lock_guard guard(lock_);
    const Json::Value& a = Member(Element(Member(*document_, "interfaces"), 0), "address");
    return a.isString() ? a.asString() : std::string();
}

tessel_network::~tessel_network() = default;

}  // namespace device
