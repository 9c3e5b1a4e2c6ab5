/*
 * Binds the device model to an audio engine reached through the manager's callback: rate, frame
 * size, channel counts and streams are asked for there, not kept here. Settings messages pass
 * through up to three layers, timecode ports, clock domain and base class, before the
 * configuration is saved. The clock domain is held as multicast memberships, and preamp sessions
 * are rebuilt from a snapshot of the sinks. Settings are held from construction until start() has
 * loaded the file and joined the clock group. The device lock is recursive, so methods that take
 * it may call one another.
 */
#include "ravenna/device/tessel_device.h"
#include "ravenna/device/tessel_session_source.h"

#include "platform/sdk/tools/host_network.h"
#include "platform/sdk/tools/resolver.h"
#include "ravenna/device/device_helpers.h"
#include "ravenna/device/json_keys.h"
#include "ravenna/device/node_services.h"
#include "ravenna/device/receiving_session.h"
#include "ravenna/device/sdp_attributes.h"
#include "ravenna/device/sending_session.h"
#include "ravenna/preamp/device_print.h"

#include <algorithm>
#include <stdexcept>

namespace device {
namespace {

// Also the group of domain 0, so for that domain the general group and the domain's own are one
// membership, not two.
constexpr const char* kGeneralPtpGroup = "224.0.1.129";
// The bare name indexes JSON objects, while kPortsPath is the same name behind "$."; configure()
// counts on that when it cuts a path by length.
constexpr const char* kPortsMember = "_timecode_ports";
constexpr const char* kPortsPath = "$._timecode_ports";

Json::Value Reply(const std::string& path, const Json::Value& value) {
    Json::Value reply(Json::objectValue);
    reply["path"] = path;
    reply["value"] = value;
    return reply;
}

// The type test must come first: jsoncpp's isMember accepts only objects and null and throws on
// other values.
bool HasSource(const Json::Value& v) {
    return v.isObject() && v.isMember("source");
}

// The ports take a sink's source as text only.
void CheckPortSources(const Json::Value& ports) {
    // Ports without a sinks array pass, as do sinks without a source. A source of the wrong kind
    // in the second sink is reported under $._timecode_ports.sinks[1].source.
    const Json::Value& sinks = Member(ports, "sinks");
    if (!sinks.isArray()) return;
    for (Json::ArrayIndex i = 0; i < sinks.size(); ++i)
        if (HasSource(sinks[i]))
            RequireSettingKind(
                sinks[i]["source"], setting_kind::text,
                std::string(kPortsPath) + ".sinks[" + std::to_string(i) + "].source");
}

}  // namespace

// The last number is 129 plus the domain, so domain 2 gives 224.0.1.131. The empty result is what
// makes UpdateClockDomain refuse a domain.
std::string ClockDomainGroup(unsigned domain) {
    switch (domain) {
        case 0:
            return "224.0.1.129";
        case 1:
            return "224.0.1.130";
        case 2:
            return "224.0.1.131";
        case 3:
            return "224.0.1.132";
        default:
            return std::string();
    }
}

std::vector<std::string> HeldClockGroups(const std::string& group) {
    if (group.empty()) return {};
    if (group == kGeneralPtpGroup) return {group};
    return {group, kGeneralPtpGroup};
}

tessel_device::tessel_device(Ctessel_device_callback* callback, CPreamp_callback* preamp,
                             std::string configuration_file, std::string second,
                             std::shared_ptr<cometd::handler> handler,
                             std::shared_ptr<adservice> ads,
                             std::shared_ptr<boost::asio::io_context> io,
                             std::shared_ptr<standard_network> network, timecode_factory timecode)
    : device_base(std::move(configuration_file), std::move(second), std::move(handler),
                  std::move(ads), std::move(io), std::move(network)),
      callback_(callback),
      preamp_(preamp),
      source_host_(MakeTesselSourceHost(*this)) {
    // Later calls use callback_ without testing it, so a device without a manager must not come
    // into being. A null preamp callback is allowed and just means no preamp manager.
    if (callback_ == nullptr) throw std::invalid_argument("tessel_device needs the manager");
    // The node offers it to web clients before its start has read the file.
    hold_settings();
    // Made once the manager is known: its ports go to the engine through it.
    if (timecode) m_tessel_device_timecode = timecode(this);
    if (preamp_ != nullptr) {
        CPreampManager::settings s;
        s.localAddress = [] {
            try {
                const auto address = ServerEndpoint().address();
                return address.is_v4() ? static_cast<DWORD>(address.to_v4().to_uint()) : DWORD(0);
            } catch (const std::exception&) {
                return DWORD(0);
            }
        };
        preamp_manager_ = std::make_unique<CPreampManager>(preamp_, std::move(s));
    }
}

// Order matters: ClearSessions still updates the preamp manager, so that goes second. The timecode
// object was given this device as its callback, so it is destroyed while callback_ and the
// forwarding methods still exist.
tessel_device::~tessel_device() {
    ClearSessions();
    preamp_manager_.reset();
    m_tessel_device_timecode.reset();
}

CPreampSinks PreampSinks(const std::map<uint32_t, std::shared_ptr<session_sink_base>>& sinks) {
    CPreampSinks out;
    for (const auto& [id, base] : sinks) {
        // Indexing creates the entry, so a sink of another type still appears under its id, marked
        // as not present, instead of being left out.
        CPreampSink& view = out[id];
        const auto* sink = dynamic_cast<const standard_session_sink*>(base.get());
        if (sink == nullptr) {
            view.present = false;
            continue;
        }
        view.status = sink->status();
        view.map = sink->map();
        // Fetched once, so the null test and the reads below concern the same description. The
        // view is filled step by step and stops at the first thing lacking: description, then
        // media, then the midi-pre attribute.
        const auto description = sink->sdp();
        view.hasDescription = description != nullptr;
        if (!description) continue;
        view.originAddress = description->orig.address;
        view.hasMedia = !description->media.empty();
        if (!view.hasMedia) continue;
        // Only the first media section is searched. The name alone does not prove the type, so the
        // cast decides whether hasMidiPre and the fields with it are set.
        for (const auto& a : description->media[0].attributes) {
            if (!a || a->name() != "midi-pre") continue;
            if (const auto* pre = dynamic_cast<const sdp::midi_pre_attribute*>(a.get())) {
                view.hasMidiPre = true;
                view.port = pre->port();
                view.midiChannel = pre->midi_channel();
                view.preChannels.assign(pre->pre_channels().begin(), pre->pre_channels().end());
            }
            // The first attribute named midi-pre ends the search, even when the cast failed.
            break;
        }
    }
    return out;
}

// Passes the whole set of sinks each time rather than a single change, so starting, stopping and
// clearing can share it. Without a preamp manager it does nothing.
void tessel_device::UpdatePreampSessions() {
    if (!preamp_manager_) return;
    preamp_manager_->UpdateSessions(PreampSinks(sinks()));
}

void tessel_device::OnSinkStarted() {
    UpdatePreampSessions();
}

void tessel_device::OnSinkStopped() {
    UpdatePreampSessions();
}

void tessel_device::start() {
    device_base::start();
    const std::string host = platform::net::HostName().value_or(std::string());
    std::string vendor, product, name;
    {
        // The lock covers only the document; the names are copied out so that the timecode and
        // advertisement calls below run without it.
        std::lock_guard guard(lock());
        Json::Value& identity = document()["identity"];
        identity["vendor"] = "Corvane";
        identity["serial"] = std::to_string(callback_->get_device_serial());
        identity["product"] = "Tessel";
        identity["name"] = "Tessel (on " + host + ")";
        vendor = identity["vendor"].asString();
        product = identity["product"].asString();
        name = identity["name"].asString();
    }

    // A timecode failure, a missing timecode object included, is printed and start-up goes on; the
    // rest of the device does not depend on it.
    bool timecode = false;
    try {
        const std::string address = ServerEndpoint().address().to_string();
        timecode = m_tessel_device_timecode && m_tessel_device_timecode->init(address);
    } catch (const std::exception&) {
    }
    if (!timecode) DEVICE_PRINT("m_tessel_device_timecode.init failed\n");
    // Set whether or not the timecode ports came up, and before the stored configuration is
    // loaded.
    ready_ = 1;

    try {
        advertisement().register_node_subtypes(vendor + " " + product + " (on " + host + ")",
                                               {"_corvane_tessel"});
        advertisement().register_node(name);
    } catch (const std::runtime_error& e) {
        // Unlike a timecode failure, a failed registration ends start(): it is printed and passed
        // on to the caller. The runtime_error handler has to stand before the one for its base
        // class.
        DEVICE_PRINT("runtime error %s\n", e.what());
        throw;
    } catch (const std::exception& e) {
        DEVICE_PRINT("exception while %s\n", e.what());
        throw;
    }

    const bool loaded = LoadConfiguration(configuration_file(), true, false);
    Json::Value domain;
    {
        std::lock_guard guard(lock());
        domain = Member(Member(document(), "clockDomain"), "domain");
    }
    // Called even when no file was loaded: jsoncpp reads a null domain as 0, which joins
    // 224.0.1.129. The result is not used, so an unknown stored domain leaves the memberships as
    // they were.
    UpdateClockDomain(domain);
    // Comes after the file and the clock domain are applied, so that settings from web clients
    // cannot mix with the stored ones.
    release_settings();
    // A loaded file has published the full state; without one the web clients refused
    // meanwhile still learn that the device is up.
    if (!loaded) handler().publish(channel::kSettings, full_state_message(), true);
}

void tessel_device::configure(const Json::Value& message) {
    const Json::Value& p = Member(message, "path");
    const std::string path = p.isString() ? p.asString() : std::string();
    const Json::Value& value = Member(message, "value");
    Json::Value reply(Json::objectValue);
    bool include_sender = false;

    // Settings one message may reach in more than one layer are looked at before any is applied.
    // A clock domain that cannot be read is one that cannot be applied: answered below.
    if (const Json::Value* name = resolve_path("$.identity.name", value, path))
        RequireSettingText(*name, "$.identity.name");

    const std::string ports(kPortsMember);
    // True when the path is a beginning of the member's name. An empty path, which a message
    // without a text path also gives, counts as one, and the whole name is then looked up in the
    // value.
    if (path.size() <= ports.size() && ports.compare(0, path.size(), path) == 0) {
        // The rest of the member's name after the path is one step into the value.
        const Json::Value& member = Member(value, ports.substr(path.size()).c_str());
        CheckPortSources(member);
        // set_state reports whether something changed, so settings equal to the present ones
        // produce no reply.
        if (!member.isNull() && m_tessel_device_timecode) {
            std::lock_guard guard(lock());
            if (m_tessel_device_timecode->set_state(std::string(), member))
                reply = Reply(path, value);
        }
    } else if (path == kPortsPath) {
        // The whole ports object: nothing after the prefix names a part.
        CheckPortSources(value);
        if (m_tessel_device_timecode) {
            std::lock_guard guard(lock());
            if (m_tessel_device_timecode->set_state(std::string(), value))
                reply = Reply(path, value);
        }
    } else if (path.rfind(std::string(kPortsPath) + ".", 0) == 0) {
        if (HasSource(value))
            RequireSettingKind(value["source"], setting_kind::text, path + ".source");
        if (m_tessel_device_timecode) {
            std::lock_guard guard(lock());
            // The 3 stands for "$." and the dot after the name: 15 + 3 = 18 characters go, and
            // $._timecode_ports.sinks[0] becomes sinks[0].
            if (m_tessel_device_timecode->set_state(path.substr(ports.size() + 3), value))
                reply = Reply(path, value);
        }
    }

    bool hand_on = true;
    if (const Json::Value* domain = resolve_path("$.clockDomain.domain", value, path)) {
        std::lock_guard guard(lock());
        // The memberships change first and the document follows only on success, so the stored
        // domain is one that was joined. The second asUInt cannot throw, as UpdateClockDomain has
        // just done the same conversion.
        if (UpdateClockDomain(*domain)) {
            document()["clockDomain"]["domain"] = domain->asUInt();
            publish(message, false);
        } else {
            // The stored clock domain goes to the sender too, because its value was not taken and
            // it must learn the one in force. Nothing of the message is then handed to the base
            // class.
            reply = Reply("$.clockDomain", Member(document(), "clockDomain"));
            include_sender = true;
            hand_on = false;
        }
    }
    if (hand_on) device_base::configure(message);

    if (!reply.empty()) handler().publish(channel::kSettings, reply, include_sender);
    // The message is applied: a save that fails is the file's trouble, not the sender's.
    try {
        SaveConfiguration(configuration_file());
    } catch (const std::exception& e) {
        DEVICE_PRINT("runtime error while device_base::SaveConfiguration: %s\n", e.what());
    }
}

std::shared_ptr<session_source_base> tessel_device::create_source(uint32_t id) {
    auto s = std::make_shared<tessel_session_source>(*source_host_, id, callback_);
    s->initialize();
    return s;
}

std::shared_ptr<session_sink_base> tessel_device::create_sink(uint32_t id) {
    return MakeTesselSink(*this, id);
}

// Must not be reached with the device lock held: the request waits for the change to finish, while
// OnSamplingRateChanged takes that lock.
void tessel_device::SetSamplingRate(unsigned rate) {
    callback_->request_sampling_rate(rate);
}

void tessel_device::UpdateIOs() {
    std::lock_guard guard(lock());
    Json::Value& io = document()["ios"][0];
    io["name"] = "Audio Device";
    io["id"] = "Audio Device";
    // The zeros matter: a manager that cannot answer leaves both untouched, and the lists then
    // come out empty.
    uint32_t inputs = 0, outputs = 0;
    callback_->get_channel_count(&inputs, &outputs);
    // Refuse counts beyond the engine's widest I/O list rather than build a huge document.
    constexpr uint32_t kMaxChannels = 384;
    Json::Value outs(Json::arrayValue), ins(Json::arrayValue);
    // The directions cross: the engine's inputs fill outs and its outputs fill ins, while the
    // entry names keep the engine's view.
    for (uint32_t i = 0; i < std::min(inputs, kMaxChannels); ++i) {
        Json::Value& c = outs[i];
        c["name"] = "Tessel Input " + std::to_string(i + 1);
        c["state"]["_status"] = 1;
    }
    for (uint32_t i = 0; i < std::min(outputs, kMaxChannels); ++i) {
        Json::Value& c = ins[i];
        c["name"] = "Tessel Output " + std::to_string(i + 1);
        c["state"]["_status"] = 1;
    }
    // The lists are replaced whole, so when the count falls from 384 to 192 no old channels stay
    // behind.
    io["outs"] = std::move(outs);
    io["ins"] = std::move(ins);
}

// The parameter hides the document() accessor: the ports are read from the document passed in, not
// from the live state. Missing or unchanged ports are no failure, and only a change is published.
bool tessel_device::LoadExtraSettings(const Json::Value& document) {
    std::lock_guard guard(lock());
    const Json::Value& ports = Member(document, kPortsMember);
    if (!ports.isNull() && m_tessel_device_timecode &&
        m_tessel_device_timecode->set_state(std::string(), ports))
        handler().publish(channel::kSettings, Reply(kPortsPath, ports), true);
    return true;
}

bool tessel_device::SaveExtraSettings(Json::Value& document, bool) {
    std::lock_guard guard(lock());
    const unsigned factor = SamplingRateFactor(GetSamplingRate());
    // Stored without the rate factor, so the value does not depend on the current rate: 256
    // samples at factor 4 are saved as 64.
    document["_frame_size_at_1FS"] = Json::UInt(GetFrameSize() / factor);
    if (!m_tessel_device_timecode) return true;
    Json::Value& ports = document[kPortsMember];
    const auto out = m_tessel_device_timecode->get_port("LTC_out");
    ports["sources"][0]["id"] = 0;
    ports["sources"][0]["name"] = out.name;
    int id = 0;
    // The order here fixes the ids: TC_ref is sink 0 and LTC_in is sink 1. The state code is 0
    // when a guest of the port is synchronized, else 1.
    for (const char* name : {"TC_ref", "LTC_in"}) {
        const auto port = m_tessel_device_timecode->get_port(name);
        Json::Value& sink = ports["sinks"][id];
        sink["id"] = id;
        sink["name"] = port.name;
        sink["source"] = port.source;
        sink["state"]["code"] = callback_->is_any_timecode_guest_synchronized(port.index) ? 0 : 1;
        ++id;
    }
    return true;
}

// The live I/O is marked as changed only after the manager accepted the stream; removing and
// renaming follow the same rule.
bool tessel_device::AddStream(CRTP_stream_info* stream, uint64_t* id) {
    const bool added = callback_->add_stream(stream, id);
    if (added) callback_->set_live_io_changed();
    return added;
}

bool tessel_device::RemoveStream(uint64_t id) {
    const bool removed = callback_->remove_stream(id);
    if (removed) callback_->set_live_io_changed();
    return removed;
}

bool tessel_device::UpdateStream(uint64_t id, const std::string& name) {
    // The manager takes the identifier in halves: 0x0000000500000007 goes as low 7 and high 5.
    const bool updated = callback_->update_stream(static_cast<uint32_t>(id),
                                                  static_cast<uint32_t>(id >> 32), name.c_str());
    if (updated) callback_->set_live_io_changed();
    return updated;
}

bool tessel_device::UpdateClockDomain(const Json::Value& value) {
    try {
        // jsoncpp throws for text or a negative number; the handler below turns that into false,
        // the same answer as for an unknown domain.
        const unsigned domain = value.asUInt();
        const std::string group = ClockDomainGroup(domain);
        if (group.empty()) {
            DEVICE_PRINT(
                "runtime error while tessel_device::UpdateClockDomain: PTPClock domain unknown "
                "%u\n",
                domain);
            return false;
        }
        std::lock_guard guard(lock());
        const std::string joined = joined_clock_group();
        if (group == joined) return true;
        auto membership = tools::resolver::resolve<clock_group_membership>();
        // Join before leaving: the general group, held for both, is never dropped in between.
        for (const auto& g : HeldClockGroups(group)) membership->JoinMulticastGroup(g);
        for (const auto& g : HeldClockGroups(joined)) membership->LeaveMulticastGroup(g);
        // Recorded last, so when a join or leave throws, the old group stays on record and the
        // same domain can be asked for again.
        set_joined_clock_group(group);
        return true;
    } catch (const std::exception& e) {
        DEVICE_PRINT("runtime error while tessel_device::UpdateClockDomain: %s\n", e.what());
        return false;
    }
}

bool tessel_device::IsSamplingRateSupported(unsigned rate) {
    return callback_->is_sampling_rate_supported(rate);
}

// The rate is not stored here, since GetSamplingRate asks the manager each time; only the
// capabilities need refreshing.
bool tessel_device::ApplySamplingRate(unsigned) {
    RefreshCapabilities();
    return true;
}

unsigned tessel_device::GetSamplingRate() {
    return callback_->get_sampling_rate();
}
unsigned tessel_device::GetFrameSize() {
    return callback_->get_frame_size();
}

void tessel_device::ClearSessions() {
    // Read before the base class clears, as the test below needs the group held on entry. With
    // domain 0 there is no second membership to give up.
    const std::string joined = joined_clock_group();
    device_base::ClearSessions();
    UpdatePreampSessions();
    if (joined.empty() || joined == kGeneralPtpGroup) return;
    try {
        // The destructor comes through here, so an exception must not get out: it would end the
        // process.
        tools::resolver::resolve<clock_group_membership>()->LeaveMulticastGroup(kGeneralPtpGroup);
    } catch (const std::exception&) {
    }
}

// The manager gets true once the base class returns; no result of single sessions is passed on,
// here or in StopSessions.
bool tessel_device::StartSessions() {
    device_base::StartSessions();
    return true;
}

bool tessel_device::StopSessions() {
    device_base::StopSessions(true);
    return true;
}

bool tessel_device::OnSamplingRateChanged(uint32_t rate) {
    std::lock_guard guard(lock());
    const Json::Value& io0 = Element(Member(document(), "ios"), 0);
    // A report of the rate already stored is ignored, so the change is not run twice. The lock is
    // held from the comparison through the change.
    if (AsUnsigned(Member(Member(io0, "configuration"), "sampleRate")) != rate)
        ChangeSamplingRate(rate);
    return true;
}

// Latencies are in samples: with a period of 64, input is 128 and output 64. Both follow the
// current frame size and are 0 when the manager cannot tell it.
uint32_t tessel_device::GetInputLatency() {
    return 2 * callback_->get_frame_size();
}
uint32_t tessel_device::GetOutputLatency() {
    return callback_->get_frame_size();
}

// The timecode calls pass through without looking into the record or taking the device lock;
// configure() runs set_state with that lock held.
bool tessel_device::init_timecode_port(const void* r) {
    return callback_->init_timecode_port(r);
}
bool tessel_device::destroy_timecode_port(uint32_t p) {
    return callback_->destroy_timecode_port(p);
}
bool tessel_device::configure_timecode_port(const void* r) {
    return callback_->configure_timecode_port(r);
}
bool tessel_device::add_timecode_guest(const void* r) {
    return callback_->add_timecode_guest(r);
}
bool tessel_device::remove_timecode_guest(const void* r) {
    return callback_->remove_timecode_guest(r);
}
bool tessel_device::is_timecode_guest_synchronized(const void* r) {
    return callback_->is_timecode_guest_synchronized(r);
}
bool tessel_device::is_any_timecode_guest_synchronized(uint32_t p) {
    return callback_->is_any_timecode_guest_synchronized(p);
}

}  // namespace device
