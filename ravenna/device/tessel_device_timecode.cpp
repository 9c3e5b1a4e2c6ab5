/*
 * Makes the engine's timecode ports, advertises them in DNS-SD and gives a port the host of its
 * chosen source as guest. A change runs from set_state through SetSinkSource to SetSource, which
 * starts a search; its events return through search_relay to resolved and removed, which update
 * the engine's guest. Events come on the DNS-SD thread, so a port's source, guest and handles are
 * guarded by its lock_. init must run before a source is set, since it stores the local address
 * the neighbour lookup needs.
 */
#include "ravenna/device/tessel_device_timecode.h"

#include "platform/sdk/tools/host_network.h"
#include "platform/sdk/tools/resolver.h"
#include "ravenna/device/collaborators.h"
#include "ravenna/device/device_helpers.h"
#include "ravenna/preamp/device_print.h"

#include <cstring>
#include <boost/regex.hpp>

namespace device {
namespace {

// index is the port's number at the engine and its slot in ports_, so the values must be distinct
// and lie in 0 to 2.
struct port_entry {
    uint8_t index;
    const char* name;
    uint16_t udp_port;
};
// In the order the engine creates them.
constexpr port_entry kPorts[] = {{0, "LTC_in", 5014}, {1, "TC_ref", 5010}, {2, "LTC_out", 5012}};
constexpr size_t kMaxRecordName = 63;

void PutLE32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutLE16(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}
// Needs room for up to 64 bytes at the target: a longer name is cut to 63 bytes and still gets its
// NUL.
void PutName(uint8_t* at, const std::string& name) {
    const size_t n = std::min(name.size(), kMaxRecordName);
    std::memcpy(at, name.data(), n);
    at[n] = 0;
}

// What the DNS-SD client holds while a search runs: the port is only reached, not kept.
class search_relay : public zeroconf::resolve_listener {
public:
    explicit search_relay(std::weak_ptr<CHOST_RTX_AppleMIDIPort_MTC> port)
        : port_(std::move(port)) {}
    void resolved(const std::string& name, const std::string& address,
                  unsigned short port) override {
        // lock() gives null once the port is gone and the event is dropped; otherwise the
        // temporary pointer keeps the port alive during the call.
        if (auto p = port_.lock()) p->resolved(name, address, port);
    }
    void removed(const std::string& name) override {
        if (auto p = port_.lock()) p->removed(name);
    }

private:
    std::weak_ptr<CHOST_RTX_AppleMIDIPort_MTC> port_;
};

}  // namespace

// Index is at byte 0, flag at 1, address at 2 to 5, port at 6 and 7, name from 8. Port 5014,
// 0x1396, is stored as 96 13.
std::array<uint8_t, kTimecodePortRecordSize> TimecodePortRecord(uint8_t index, uint8_t flag,
                                                                 uint32_t address, uint16_t port,
                                                                 const std::string& name) {
    std::array<uint8_t, kTimecodePortRecordSize> r{};
    r[0] = index;
    r[1] = flag;
    PutLE32(&r[2], address);
    PutLE16(&r[6], port);
    PutName(&r[8], name);
    return r;
}

// With set false the name is ignored and the bytes after the index stay 0; SetSource sends this to
// clear the port's source.
std::array<uint8_t, kTimecodePortSettingsSize> TimecodeSourceRecord(uint8_t index, bool set,
                                                                    const std::string& name) {
    std::array<uint8_t, kTimecodePortSettingsSize> r{};
    r[0] = index;
    r[1] = set ? 1 : 0;
    if (set) PutName(&r[2], name);
    return r;
}

// ---- one engine port ----

std::array<uint8_t, kTimecodeGuestRecordSize> CHOST_RTX_AppleMIDIPort_MTC::guest::record() const {
    std::array<uint8_t, kTimecodeGuestRecordSize> r{};
    r[0] = index;
    std::memcpy(&r[1], mac, 6);
    PutLE32(&r[7], address);
    PutLE16(&r[11], port);
    return r;
}

// The port must be owned by a shared_ptr, or weak_from_this in SetSource is empty and search
// events reach nobody.
CHOST_RTX_AppleMIDIPort_MTC::CHOST_RTX_AppleMIDIPort_MTC(
    std::shared_ptr<const timecode_context> context, uint8_t index)
    : context_(std::move(context)), index_(index) {}

// Fails when there is no callback or the engine refuses the port. A failed DNS-SD registration is
// only logged, and the port stays usable at the engine. Host studio and LTC_in give the service
// name studio_LTC_in.
bool CHOST_RTX_AppleMIDIPort_MTC::Init(uint8_t flag, uint32_t local_address, uint16_t port,
                                       const std::string& port_name) {
    std::string name;
    {
        std::lock_guard guard(lock_);
        full_name_ = context_->host_name + "_" + port_name;
        address_ = local_address;
        port_ = port;
        name = full_name_;
    }
    const auto record = TimecodePortRecord(index_, flag, local_address, port, name);
    if (!context_->callback || !context_->callback->init_timecode_port(record.data()))
        return false;
    try {
        if (!context_->zeroconf) throw std::runtime_error("no DNS-SD client");
        auto registration =
            context_->zeroconf->register_service(name, kServiceType, port, {kSubtype});
        std::lock_guard guard(lock_);
        registration_ = std::move(registration);
    } catch (const std::exception&) {
        DEVICE_PRINT(
            "CHOST_RTX_AppleMIDIPort_MTC::Init: failed to register %s AppleMIDI service in "
            "Bonjour\n",
            name.c_str());
    }
    return true;
}

// Takes the old guest from the engine, ends the old search, then gives the engine the new name and
// searches for it. An empty source stops after the old search has ended.
void CHOST_RTX_AppleMIDIPort_MTC::SetSource(const std::string& source) {
    zeroconf::handle dropped;
    {
        std::lock_guard guard(lock_);
        if (guest_.address != 0) {
            const auto record = guest_.record();
            context_->callback->remove_timecode_guest(record.data());
            const auto none = TimecodeSourceRecord(index_, false, std::string());
            context_->callback->configure_timecode_port(none.data());
            guest_ = guest{};
        }
        dropped = std::move(search_);
        // Stored before the old search ends, so an event of that search still waiting for the lock
        // finds another name and is ignored.
        source_ = source;
    }
    // The search ends outside the lock: its events take the lock on the DNS-SD thread.
    dropped.reset();
    if (source.empty()) return;
    const auto record = TimecodeSourceRecord(index_, true, source);
    context_->callback->configure_timecode_port(record.data());
    zeroconf::handle h;
    if (context_->zeroconf) {
        try {
            h = context_->zeroconf->resolve(source, kServiceType, std::string(),
                                            std::make_shared<search_relay>(weak_from_this()));
        } catch (const std::exception& e) {
            DEVICE_PRINT("CHOST_RTX_AppleMIDIPort_MTC::SetSource(%s): %s\n", source.c_str(),
                         e.what());
        }
    }
    // h is declared before this guard, so a handle that is not kept is destroyed after the unlock
    // and its search also ends outside the lock.
    std::lock_guard guard(lock_);
    // A newer source may have come meanwhile; its own search stands.
    if (source_ == source && !search_) search_ = std::move(h);
}

void CHOST_RTX_AppleMIDIPort_MTC::resolved(const std::string& name, const std::string& address,
                                           unsigned short port) {
    DEVICE_PRINT("CHOST_RTX_AppleMIDIPort_MTC::resolved(%s) IP = %s port = %u\n", name.c_str(),
                 address.c_str(), static_cast<unsigned>(port));
    uint32_t peer = 0;
    if (!ParseIPv4Address(address, peer)) return;
    uint32_t local;
    {
        std::lock_guard guard(lock_);
        // A late event of an earlier source's search.
        if (name != source_) return;
        local = address_;
    }
    uint8_t mac[6] = {};
    const bool found = context_->neighbour && context_->neighbour(local, peer, port, mac);
    if (!found) {
        DEVICE_PRINT(
            "CHOST_RTX_AppleMIDIPort_MTC::resolved(%s) ERROR: unable to retrieve MAC address of "
            "IP = %s\n",
            name.c_str(), address.c_str());
        return;
    }
    std::lock_guard guard(lock_);
    // The lookup ran without the lock, so the source may have changed; without this second test
    // the old host would become the new source's guest.
    if (name != source_) return;
    guest_.index = index_;
    std::memcpy(guest_.mac, mac, 6);
    guest_.address = peer;
    guest_.port = port;
    const auto record = guest_.record();
    context_->callback->add_timecode_guest(record.data());
}

// source_ and the search are kept, so a later resolved event for the same name can add the guest
// again.
void CHOST_RTX_AppleMIDIPort_MTC::removed(const std::string& name) {
    DEVICE_PRINT("CHOST_RTX_AppleMIDIPort_MTC::removed %s\n", name.c_str());
    std::lock_guard guard(lock_);
    if (name != source_) return;
    const auto record = guest_.record();
    context_->callback->remove_timecode_guest(record.data());
    guest_ = guest{};
}

// The handles are moved out under the lock but reset after it, as in SetSource; the engine's port
// is destroyed last, once search and advertisement are given up.
void CHOST_RTX_AppleMIDIPort_MTC::Release() {
    zeroconf::handle search, registration;
    {
        std::lock_guard guard(lock_);
        search = std::move(search_);
        registration = std::move(registration_);
    }
    search.reset();
    registration.reset();
    if (context_->callback) context_->callback->destroy_timecode_port(index_);
}

std::string CHOST_RTX_AppleMIDIPort_MTC::full_name() {
    std::lock_guard guard(lock_);
    return full_name_;
}

std::string CHOST_RTX_AppleMIDIPort_MTC::source() {
    std::lock_guard guard(lock_);
    return source_;
}

// ---- the device's timecode object ----

Ctessel_device_timecode::Ctessel_device_timecode(std::shared_ptr<const timecode_context> context)
    : context_(std::move(context)) {
    for (const auto& p : kPorts)
        ports_[p.index] = std::make_shared<CHOST_RTX_AppleMIDIPort_MTC>(context_, p.index);
}

Ctessel_device_timecode::~Ctessel_device_timecode() { destroy(); }

// The first port that fails ends the loop; ports made before it stay until destroy releases them.
bool Ctessel_device_timecode::init(const std::string& address) {
    uint32_t local = 0;
    if (!ParseIPv4Address(address, local)) return false;
    // Byte 1 of the port record, a flag, is 0 for these ports.
    for (const auto& p : kPorts)
        if (!ports_[p.index]->Init(0, local, p.udp_port, p.name))
            return false;
    return true;
}

void Ctessel_device_timecode::destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    DEVICE_PRINT("Ctessel_device_timecode::destroy\n");
    for (auto& p : ports_) p->Release();
}

tessel_device_timecode::port Ctessel_device_timecode::get_port(const std::string& id) {
    for (const auto& p : kPorts)
        if (id == p.name) {
            auto& port = ports_[p.index];
            return {port->full_name(), port->source(), p.index};
        }
    return {};
}

// Takes either an empty path with a whole sinks array, or a path to one sink, such as
// sinks[?(@.id==1)][0], with that sink's object as value. True means at least one source changed.
bool Ctessel_device_timecode::set_state(const std::string& path, const Json::Value& value) {
    DEVICE_PRINT("set_state: %s\n", WriteCompactJson(value).c_str());
    bool changed = false;
    const Json::Value& sinks = Member(value, "sinks");
    if (path.empty() && !sinks.isNull()) {
        if (!sinks.isArray()) return false;
        for (const auto& sink : sinks) {
            const Json::Value& id = Member(sink, "id");
            if (id.isNull()) continue;
            // The order matters: -1 is integral to jsoncpp, but asLargestUInt would throw on it,
            // so isConvertibleTo rules out negatives first. A bad id skips just its own sink.
            if (!id.isIntegral() || !id.isConvertibleTo(Json::uintValue) ||
                id.asLargestUInt() > UINT32_MAX)
                continue;
            changed |= SetSinkSource(id.asUInt(), sink);
        }
        return changed;
    }
    static const boost::regex kSinkPath(R"(sinks\[\?\(\@\.id==([0-9]+)\)\]\[0\])");
    boost::smatch m;
    if (boost::regex_search(path, m, kSinkPath)) {
        uint32_t id = 0;
        try {
            const unsigned long long n = std::stoull(m[1].str());
            // Without this test the cast would turn 4294967296 into 0 and change sink 0. Digits
            // beyond unsigned long long make stoull throw and are refused below.
            if (n > UINT32_MAX) return false;
            id = static_cast<uint32_t>(n);
        } catch (const std::exception&) {
            return false;
        }
        changed = SetSinkSource(id, value);
    }
    return changed;
}

// Sink ids and port indices cross over: sink 0 is TC_ref at index 1, sink 1 is LTC_in at index 0.
// LTC_out cannot be given a source here.
bool Ctessel_device_timecode::SetSinkSource(uint32_t id, const Json::Value& value) {
    CHOST_RTX_AppleMIDIPort_MTC* port = nullptr;
    if (id == 0)
        port = ports_[1].get();
    else if (id == 1)
        port = ports_[0].get();
    else
        return false;
    const Json::Value& source = Member(value, "source");
    if (!source.isString()) return false;
    const std::string name = source.asString();
    // Setting the same name again would drop the guest and restart the search, so it counts as no
    // change.
    if (name == port->source()) return false;
    DEVICE_PRINT("AppleMIDIPort(%s) connected to %s\n", port->full_name().c_str(), name.c_str());
    port->SetSource(name);
    return true;
}

// If no DNS-SD client can be resolved, context->zeroconf stays null: the ports are still made at
// the engine but neither advertised nor given a search.
std::unique_ptr<tessel_device_timecode> Ctessel_device_timecode::Make(
    Ctessel_device_timecode_callback* callback) {
    auto context = std::make_shared<timecode_context>();
    context->callback = callback;
    try {
        context->zeroconf = tools::resolver::resolve<zeroconf::client>();
    } catch (const std::exception&) {
    }
    context->neighbour = [](uint32_t local, uint32_t peer, uint16_t port, uint8_t* mac) {
        return platform::net::KernelNeighbourMAC(local, peer, port, mac);
    };
    context->host_name = platform::net::HostName().value_or(std::string());
    return std::make_unique<Ctessel_device_timecode>(std::move(context));
}

}  // namespace device
