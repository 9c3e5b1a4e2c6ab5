/*
 * Keeps the device's JSON state, its source and sink sessions, the engine's sampling rate and a
 * stored configuration file in step with each other. Messages from web clients enter through
 * message, which answers queries and commands itself and hands what it does not know to the base
 * class; settings go through configure, which picks a branch by the message's path.
 * LoadConfiguration turns the file back into the same kind of settings messages, and
 * SaveConfiguration writes the file from the live state. Document, session maps, identity flag and
 * joined group are shared under the device lock, which is taken again while already held, so it
 * has to be re-entrant. The virtual hooks are reached from these paths, many of them with that
 * lock held.
 */
#include "ravenna/device/device_base.h"

#include "platform/sdk/tools/cloexec.h"
#include "platform/sdk/tools/resolver.h"
#include "platform/xml/text_file.h"
#include "ravenna/device/device_helpers.h"
#include "ravenna/device/json_keys.h"
#include "ravenna/preamp/device_print.h"
#include "vncommon/channel/rtp_codecs.h"

#include <algorithm>
#include <boost/regex.hpp>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

namespace device {
namespace {

// The path and value pair that configure reads; LoadConfiguration feeds sessions with it and
// ChangeSamplingRate publishes it, so both directions share one shape.
Json::Value SettingsMessage(const std::string& path, Json::Value value) {
    Json::Value m(Json::objectValue);
    m["path"] = path;
    m["value"] = std::move(value);
    return m;
}

// The I/O id of a filter may be any quoted text: this device's own I/O is "Audio Device".
const boost::regex& IoInsPath() {
    // For $.ios[?(@.id=="Audio Device")][0].ins[3] the captures are the I/O id and "3". Either
    // kind of quote is accepted, and the id itself can hold neither.
    static const boost::regex re(
        R"(\$\.ios\[\?\(@\.id==["']([^"']*)["']\)\]\[0\]\.ins\[([0-9]+)\])");
    return re;
}
const boost::regex& IoOutsPath() {
    static const boost::regex re(
        R"(\$\.ios\[\?\(@\.id==["']([^"']*)["']\)\]\[0\]\.outs\[([0-9]+)\])");
    return re;
}
const boost::regex& IoPath() {
    // Matched against the whole path, so the path has to end in "]". The greedy parts also accept
    // a channel path such as ...[0].ins[3], which is why configure tries the two channel patterns
    // before this one.
    static const boost::regex re(R"(\$\.ios\[\?\(@\.id==["'](.*)["']\)\]\[.*\])");
    return re;
}
const boost::regex& IoConfigurationPath() {
    // Ends in a literal ".configuration", so no path can match both this and the I/O pattern,
    // which ends in "]".
    static const boost::regex re(R"(\$\.ios\[\?\(@\.id==["'](.*)["']\)\]\[0\]\.configuration)");
    return re;
}

// The kind is tested first because JsonCpp's isMember raises an error on a value that is neither
// an object nor null, and stored or received JSON can be of any kind.
bool HasMember(const Json::Value& v, const char* key) {
    return v.isObject() && v.isMember(key);
}

// The id a stored session had; 0 when the file gives none that could be one.
uint32_t StoredId(const Json::Value& entry) {
    // isUInt rejects negative numbers, texts and anything beyond 32 bits, so -1, "5" and
    // 4294967296 all come out as 0, which LoadedSessionId takes as no id.
    const Json::Value& id = Member(entry, "id");
    return id.isUInt() ? id.asUInt() : 0;
}

// A text of the file that holds control characters (written by hand, or by a node that took
// them) is taken without them: the session stays, and no description it gives gains a line.
void CleanLoadedText(Json::Value& holder, const char* member, const std::string& what) {
    // Edits the holder in place, so callers pass a copy of the stored entry. A missing member or
    // one that is not text is left alone here, for configure to judge.
    if (!holder.isObject() || !holder.isMember(member) || !holder[member].isString()) return;
    const std::string text = holder[member].asString();
    if (!HasControlCharacters(text)) return;
    DEVICE_PRINT("control characters left out of the %s of %s\n", member, what.c_str());
    holder[member] = WithoutControlCharacters(text);
}

// Turns publishing back on however the load ends.
struct publishing_off {
    cometd::handler& handler;
    // The destructor sets publishing on rather than restoring an earlier state, so two of these
    // must not be nested: the inner one would end the silence of the outer.
    explicit publishing_off(cometd::handler& h) : handler(h) { handler.set_publishing(false); }
    ~publishing_off() { handler.set_publishing(true); }
};

}  // namespace

// The path is just kept here; the file is first touched by LoadConfiguration or SaveConfiguration.
device_base::device_base(std::string configuration_file, std::string second,
                         std::shared_ptr<cometd::handler> handler, std::shared_ptr<adservice> ads,
                         std::shared_ptr<boost::asio::io_context> io,
                         std::shared_ptr<standard_network> network)
    : standard_device(std::move(handler), std::move(ads), std::move(io), std::move(network)),
      configuration_file_(std::move(configuration_file)),
      second_(second.empty() ? std::string("0") : std::move(second)) {}

device_base::~device_base() = default;

void device_base::start() {
    standard_device::start();
    // Reaches UpdateIOs and other pure virtual hooks, which could not be called from the
    // constructor, where the subclass does not exist yet.
    RefreshCapabilities();
}

void device_base::hold_settings() {
    // Set before subscribing, so that a message arriving through one of the new subscriptions
    // already finds the hold in place.
    settings_held_.store(true);
    subscribe(channel::kServiceSettings);
    subscribe(channel::kServiceCommands);
    subscribe(channel::kServiceQuery);
}

void device_base::release_settings() {
    // Lifts the refusal and nothing else: the subscriptions made by hold_settings stay.
    settings_held_.store(false);
}

bool device_base::identity_name_configured() {
    std::lock_guard guard(lock());
    return identity_name_configured_;
}

void device_base::set_joined_clock_group(std::string group) {
    std::lock_guard guard(lock());
    joined_clock_group_ = std::move(group);
}

std::string device_base::joined_clock_group() {
    std::lock_guard guard(lock());
    return joined_clock_group_;
}

// The two name hooks are called by configure with the device lock held, after the new name is in
// the document; an override that blocks holds up the whole device.
void device_base::OnInputNameChanged(std::string, int32_t, std::string) {}
void device_base::OnOutputNameChanged(std::string, int32_t, std::string) {}
// LoadConfiguration ignores this result, whereas a false from SaveExtraSettings makes
// SaveConfiguration give up before it writes anything.
bool device_base::LoadExtraSettings(const Json::Value&) {
    return true;
}
bool device_base::SaveExtraSettings(Json::Value&, bool) {
    return true;
}

void device_base::state(Json::Value& out) {
    standard_device::state(out);
    // The true tells the hook that it fills the state shown to clients and not the file; its
    // result does not matter here.
    SaveExtraSettings(out, true);
}

// Sessions and group name are taken away together under the lock, and the multicast group is left
// after the lock is released. A second call finds no group and returns early. A failure to leave
// is swallowed, since the sessions are gone by then.
void device_base::ClearSessions() {
    std::string group;
    {
        std::lock_guard guard(lock());
        DropSessions();
        group = std::move(joined_clock_group_);
        // A moved-from string has an unspecified value, so it is cleared explicitly; otherwise the
        // group might seem to be still joined.
        joined_clock_group_.clear();
    }
    if (group.empty()) return;
    try {
        tools::resolver::resolve<clock_group_membership>()->LeaveMulticastGroup(group);
    } catch (...) {
    }
}

// Expects the caller to hold the device lock, as ClearSessions and LoadConfiguration do.
void device_base::DropSessions() {
    // A reply a sink still waits for holds the sink, and the sink its connection: closed here,
    // or neither would ever go.
    for (auto& [id, s] : sink_entries()) s->close_connection();
    sink_entries().clear();
    source_entries().clear();
}

bool device_base::RestartSources() {
    std::lock_guard guard(lock());
    for (auto& [id, s] : source_map(source_entries())) s->restart();
    return true;
}

// Stops the sinks before the sources. The announcement comes after this function's own lock is
// released, although a caller may still hold the lock further out.
void device_base::StopSessions(bool announce) {
    {
        std::lock_guard guard(lock());
        for (auto& [id, s] : sink_map(sink_entries())) s->stop();
        for (auto& [id, s] : source_map(source_entries())) s->stopped();
    }
    if (announce) announce_sources();
}

// Counterpart of StopSessions: sinks resume by applying their session description again, sources
// by being told that the engine runs.
void device_base::StartSessions() {
    std::lock_guard guard(lock());
    for (auto& [id, s] : sink_map(sink_entries())) s->apply_sdp();
    for (auto& [id, s] : source_map(source_entries())) s->started();
}

// Compares the wanted rate with the one in the document, not with the engine's, and does nothing
// when they agree. Otherwise the sessions are stopped, the engine is switched and the sessions are
// started again, whether or not the switch worked. What is published is the rate the engine
// reports afterwards: if 96000 is refused and the engine stays at 48000, clients are told 48000.
void device_base::ChangeSamplingRate(unsigned rate) {
    std::lock_guard guard(lock());
    const Json::Value& io0 = Element(Member(document(), "ios"), 0);
    if (rate == AsUnsigned(Member(Member(io0, "configuration"), "sampleRate"))) return;
    // Passing false skips the announcement, as the sessions come back within this same call.
    StopSessions(false);
    // Applying may rebuild the I/O list: look the first I/O up again.
    if (ApplySamplingRate(rate) && Element(Member(document(), "ios"), 0).isObject())
        document()["ios"][0]["configuration"]["sampleRate"] = GetSamplingRate();
    StartSessions();
    Json::Value value(Json::objectValue);
    value["sampleRate"] = GetSamplingRate();
    // Read after the switch, because the I/O list may have been rebuilt and the first I/O may be
    // another one.
    const std::string id = Member(Element(Member(document(), "ios"), 0), "id").asString();
    handler().publish(channel::kSettings,
                      SettingsMessage("$.ios[?(@.id==\"" + id + "\")][0].configuration", value),
                      true);
}

void device_base::RefreshCapabilities() {
    std::lock_guard guard(lock());
    // The old list goes first, so UpdateIOs builds on nothing and no vanished I/O is left over.
    document().removeMember("ios");
    UpdateIOs();
    Json::Value rates(Json::arrayValue);
    // Tries 18 candidates: 44100 and 48000 times 1, 2, 4 and so on up to 256. The inner loop over
    // the two bases keeps the list ascending: 44100, 48000, 88200, 96000.
    for (unsigned f = 1; f <= 256; f *= 2) {
        for (unsigned base : {44100u, 48000u}) {
            if (IsSamplingRateSupported(base * f)) rates.append(base * f);
        }
    }
    Json::Value& ios = document()["ios"];
    // Indexing a missing member creates it as null in JsonCpp, so a device for which UpdateIOs
    // made no list ends here.
    if (!ios.isArray()) return;
    const unsigned rate = GetSamplingRate();
    for (auto& io : ios) {
        io["configuration"]["sampleRate"] = rate;
        io["capabilities"]["sampleRate"] = rates;
        io["configured"] = true;
    }
}

uint32_t device_base::NewSsrc() {
    const std::string address = tools::resolver::resolve<listening_endpoint>()->local_address();
    const uint32_t ip = ParseIPv4Address(address).value_or(0);
    std::lock_guard guard(lock());
    ++ssrc_counter_;
    return (static_cast<uint32_t>(ssrc_counter_) << 16) + (ip & 0xFFFF);
}

namespace {
// True when every stored entry matches one running session's state (each answers for one entry
// only) and the counts agree; `same` compares the fields beyond io and name.
template <class Map, class Same>
bool SameSessions(const Map& sessions, const Json::Value& array, Same same) {
    // Each session's state is fetched once and then serves as a pool to match against, so the
    // order of the stored entries does not matter.
    std::vector<Json::Value> list;
    for (const auto& [id, s] : sessions) {
        Json::Value st;
        s->get_state(st);
        list.push_back(std::move(st));
    }
    // A missing or malformed array counts as empty, and therefore equals a device with no
    // sessions.
    const Json::ArrayIndex n = array.isArray() ? array.size() : 0;
    if (list.size() != n) return false;
    for (Json::ArrayIndex i = 0; i < n; ++i) {
        const Json::Value& r = array[i];
        bool found = false;
        for (auto& s : list) {
            if (s.isNull()) continue;
            if (!HasMember(r, "io") || !SameJson(Member(s, "io"), r["io"])) continue;
            if (!HasMember(r, "name") || !HasMember(s, "name") || !SameJson(r["name"], s["name"]))
                continue;
            if (!same(r, s)) continue;
            // A matched state is blanked so that it cannot answer twice. Two identical stored
            // entries thus need two identical sessions, even when the counts agree.
            s = Json::Value();
            found = true;
            break;
        }
        if (!found) return false;
    }
    return true;
}
}  // namespace

// Compares the first stream only, and a stored entry without an address counts as different. Since
// SaveConfiguration leaves out default addresses, a file with such a source does not compare equal
// even when the source is unchanged.
bool device_base::SameSources(const Json::Value& array) {
    return SameSessions(sources(), array, [](const Json::Value& r, const Json::Value& s) {
        if (!HasMember(r, "streams")) return false;
        const Json::Value& r0 = Element(r["streams"], 0);
        const Json::Value& s0 = Element(Member(s, "streams"), 0);
        return HasMember(r0, "address") && SameJson(r0["address"], Member(s0, "address")) &&
               SameJson(Member(r0, "codec"), Member(s0, "codec")) &&
               AsUnsigned(Member(r0, "frameSize")) == AsUnsigned(Member(s0, "frameSize")) &&
               SameJson(Member(r0, "map"), Member(s0, "map"));
    });
}

// Takes a sink's source, delay and channel map into account. The stream address is not compared.
bool device_base::SameSinks(const Json::Value& array) {
    return SameSessions(sinks(), array, [](const Json::Value& r, const Json::Value& s) {
        return SameJson(Member(r, "source"), Member(s, "source")) &&
               SameJson(Member(r, "delay"), Member(s, "delay")) &&
               SameJson(Member(Element(Member(r, "streams"), 0), "map"),
                        Member(Element(Member(s, "streams"), 0), "map"));
    });
}

// Loading and saving reach the storage only through this method and WriteConfigurationFile, so a
// subclass can replace both to keep the text elsewhere.
bool device_base::ReadConfigurationFile(const std::string& path, std::string& text) {
    return tools::ReadWholeFile(path, text);
}

bool device_base::WriteConfigurationFile(const std::string& path, const std::string& text) {
    const HRESULT hr = platform::xml::WriteFileBytes(path, text);
    if (FAILED(hr)) {
        DEVICE_PRINT("failed to create file: %s (0x%08X)\n", path.c_str(),
                     static_cast<unsigned>(hr));
        return false;
    }
    return true;
}

// Reads each stored value only as the kind it can write, so that nothing stored fails the save.
bool device_base::SaveConfiguration(const std::string& path) {
    std::optional<uint32_t> node;
    try {
        node = ParseIPv4Address(network().address());
    } catch (const std::exception&) {
        // Without the node's address every stream address is kept as it is.
    }
    Json::Value d(Json::objectValue);
    {
        std::lock_guard guard(lock());
        const Json::Value& st = document();
        const Json::Value& name = Member(Member(st, "identity"), "name");
        // A name that nobody configured is left out, so that a default does not come back from the
        // file as a configured name.
        if (identity_name_configured_ && name.isString()) d["identity"]["name"] = name;
        const Json::Value& domain = Member(Member(st, "clockDomain"), "domain");
        if (IsSettingKind(domain, setting_kind::unsigned_integer))
            d["clockDomain"]["domain"] = domain.asUInt();
        else
            d["clockDomain"] = Json::Value();
        // Of the I/Os only the first one's configuration is stored, with the rate taken from the
        // engine even if the document says otherwise.
        const Json::Value& configuration = Member(Element(Member(st, "ios"), 0), "configuration");
        d["ios"][0]["configuration"] =
            configuration.isObject() ? configuration : Json::Value(Json::objectValue);
        d["ios"][0]["configuration"]["sampleRate"] = GetSamplingRate();
        Json::Value sources(Json::arrayValue);
        for (auto& [id, s] : source_entries()) {
            Json::Value o;
            s->get_state(o);
            if (!o.isObject()) continue;
            // The running state says nothing about how to recreate the session, so it is dropped
            // from the stored entry.
            o.removeMember("state");
            Json::Value& streams = o["streams"];
            if (streams.isArray() && streams.size() > 0 && HasMember(streams[0], "address") &&
                streams[0]["address"].isString()) {
                const auto a = ParseIPv4Address(streams[0]["address"].asString());
                // 239.x.c.d with the node's own c.d is the address chosen by default: not stored.
                if (a && node && (*a >> 24) == 239 && (*a & 0xFFFF) == (*node & 0xFFFF))
                    streams[0].removeMember("address");
            }
            // Asking for "streams" above creates a null member when the session gave none; it is
            // taken out again here.
            if (streams.isNull()) o.removeMember("streams");
            sources.append(std::move(o));
        }
        Json::Value sinks(Json::arrayValue);
        for (auto& [id, s] : sink_entries()) {
            Json::Value o;
            s->get_state(o);
            if (!o.isObject()) continue;
            o.removeMember("state");
            sinks.append(std::move(o));
        }
        d["sessions"]["sources"] = std::move(sources);
        d["sessions"]["sinks"] = std::move(sinks);
        if (!SaveExtraSettings(d, false)) return false;
    }
    const std::string text = WriteCompactJson(d) + "\n";
    std::string old;
    // An unchanged configuration counts as saved without writing, which spares the storage. An
    // unreadable old file simply leads to a write.
    if (ReadConfigurationFile(path, old) && old == text) return true;
    return WriteConfigurationFile(path, text);
}

// If two stored entries both carry id 7, the first to claim it keeps it and the second gets a new
// id. An entry with no usable id also gets a new one.
uint32_t device_base::LoadedSessionId(const Json::Value& entry) {
    const uint32_t stored = StoredId(entry);
    return stored != 0 && claim_session_id(stored) ? stored : new_session_id();
}

// Returns false only when the file cannot be read or parsed, before anything has changed. After
// that a session that fails is printed and skipped, and the result is still true. keep_rate leaves
// the engine's rate alone; keep_sessions keeps the running sessions even if the file lists others.
bool device_base::LoadConfiguration(const std::string& path, bool keep_rate, bool keep_sessions) {
    std::string text;
    if (!ReadConfigurationFile(path, text)) {
        DEVICE_PRINT("Unable to read configuration from storage: %s\n", path.c_str());
        return false;
    }
    Json::Value doc;
    std::string error;
    if (!ParseJson(text, doc, error) || !doc.isObject()) {
        if (error.empty()) error = "the document is not an object";
        DEVICE_PRINT("Unable to parse Json document: %s -> corrupted (%s)\n", path.c_str(),
                     error.c_str());
        return false;
    }

    std::lock_guard guard(lock());
    {
        // Covers the whole load, so clients do not see the half-loaded steps. The inner scope must
        // end before the full state is published below, or that message would be suppressed too.
        publishing_off quiet(handler());
        const Json::Value& identity = Member(doc, "identity");
        // A name of another kind in the file is left as if there were none.
        // This layer's own: a subclass's configure saves, and a save now would write the file
        // being read without its sessions.
        if (HasMember(identity, "name") && identity["name"].isString()) {
            // A copy, since the cleaning works in place and the parsed document is const from
            // here. Going through configure also marks the name as configured, so the next save
            // keeps it.
            Json::Value name = identity;
            CleanLoadedText(name, "name", "the identity");
            device_base::configure(SettingsMessage("$.identity.name", name["name"]));
        }

        const Json::Value& clock = Member(doc, "clockDomain");
        // Only recorded in the document at this point; UpdateClockDomain is not called here.
        if (IsSettingKind(Member(clock, "domain"), setting_kind::unsigned_integer))
            document()["clockDomain"]["domain"] = clock["domain"].asUInt();

        const Json::Value& stored = Member(doc, "sessions");
        bool load_sessions = false;
        // When the sessions match the file they keep running untouched, so reloading the same file
        // does not interrupt audio for their sake.
        if (SameSources(Member(stored, "sources")) && SameSinks(Member(stored, "sinks"))) {
            DEVICE_PRINT(
                "sources and Sinks are the very same; so, we don't load Sources and Sinks\n");
        } else if (!keep_sessions) {
            // Dropped before the rate change below, so that sessions about to disappear are not
            // stopped and restarted for it. The stored ones are created after the change and start
            // at the new rate.
            DropSessions();
            load_sessions = true;
        }

        // A file without a rate leaves the engine's: rate 0 would only stop and restart everything.
        const unsigned stored_rate = AsUnsigned(
            Member(Member(Element(Member(doc, "ios"), 0), "configuration"), "sampleRate"));
        if (!keep_rate && stored_rate != 0) ChangeSamplingRate(stored_rate);
        LoadExtraSettings(doc);

        if (load_sessions) {
            const Json::Value& sources = Member(stored, "sources");
            // Ends at the first null element, be it the end of the array or a null inside it;
            // entries behind such a null are not read.
            for (Json::ArrayIndex i = 0; !Element(sources, i).isNull(); ++i) {
                const Json::Value& entry = sources[i];
                // Checked before an id is claimed, so a skipped entry does not use one up.
                if (!HasMember(entry, "io")) continue;
                const uint32_t id = LoadedSessionId(entry);
                try {
                    auto s = create_source(id);
                    const std::string what = "source " + std::to_string(s->id());
                    // Built from chosen members instead of passing the entry on, so unknown
                    // members of the file do not reach the session. The id travels in the path.
                    Json::Value value(Json::objectValue);
                    if (entry.isMember("name")) value["name"] = entry["name"];
                    CleanLoadedText(value, "name", what);
                    value["io"] = entry["io"];
                    Json::Value stream = Element(Member(entry, "streams"), 0);
                    CleanLoadedText(stream, "address", what);
                    CleanLoadedText(stream, "codec", what);
                    // The session gets exactly one stream element, the first of the entry; further
                    // stored streams are not loaded.
                    value["streams"] = Json::Value(Json::arrayValue);
                    value["streams"].append(std::move(stream));
                    s->configure(SettingsMessage(
                        "$.sessions.sources[?(@.id==" + std::to_string(s->id()) + ")][0]", value));
                    // Entered into the map after configure has returned, so a source that refused
                    // its settings does not appear among the sessions.
                    source_entries()[s->id()] = s;
                } catch (const std::exception& e) {
                    // A freshly drawn id is given back, while an id taken from the file is not
                    // released here. The loop then goes on, so one bad entry does not cost the
                    // others.
                    if (id != StoredId(entry)) release_session_id(id);
                    DEVICE_PRINT("runtime error while device_base::LoadConfiguration: %s\n",
                                 e.what());
                }
            }
            const Json::Value& sinks = Member(stored, "sinks");
            for (Json::ArrayIndex i = 0; !Element(sinks, i).isNull(); ++i) {
                const Json::Value& entry = sinks[i];
                // A sink needs a stored source as well as an I/O. From here on it is loaded like
                // the sources above, with the same treatment of ids and failures.
                if (!HasMember(entry, "io") || !entry.isMember("source")) continue;
                const uint32_t id = LoadedSessionId(entry);
                try {
                    auto s = create_sink(id);
                    const std::string what = "sink " + std::to_string(s->id());
                    Json::Value value(Json::objectValue);
                    if (entry.isMember("name")) value["name"] = entry["name"];
                    value["io"] = entry["io"];
                    value["source"] = entry["source"];
                    CleanLoadedText(value, "name", what);
                    CleanLoadedText(value, "source", what);
                    value["streams"] = Json::Value(Json::arrayValue);
                    value["streams"].append(Element(Member(entry, "streams"), 0));
                    value["delay"] = Member(entry, "delay");
                    s->configure(SettingsMessage(
                        "$.sessions.sinks[?(@.id==" + std::to_string(s->id()) + ")][0]", value));
                    sink_entries()[s->id()] = s;
                } catch (const std::exception& e) {
                    if (id != StoredId(entry)) release_session_id(id);
                    DEVICE_PRINT("runtime error while device_base::LoadConfiguration: %s\n",
                                 e.what());
                }
            }
        }
    }
    // Stands in for the single messages that were held back during the load, still under the lock
    // so that no other change slips in between.
    handler().publish(channel::kSettings, full_state_message(), true);
    return true;
}

// The first branch whose path matches handles the message, and the order matters because the
// patterns overlap. A recognised path whose value lacks the expected member is dropped without
// reaching the base class. A value of the wrong kind raises an exception to the caller before
// anything is changed.
void device_base::configure(const Json::Value& message) {
    const Json::Value& p = Member(message, "path");
    const std::string path = p.isString() ? p.asString() : std::string();
    const Json::Value& value = Member(message, "value");

    if (const Json::Value* name = resolve_path("$.identity.name", value, path)) {
        // A name that cannot be read as one is the sender's mistake: refused to it, not only
        // printed.
        RequireSettingText(*name, "$.identity.name");
        try {
            // The flag is set after the base class has accepted the name, so a failed change is
            // not stored as a configured one. Failures from here are printed and do not reach the
            // sender.
            standard_device::configure(message);
            std::lock_guard guard(lock());
            identity_name_configured_ = true;
        } catch (const std::runtime_error& e) {
            DEVICE_PRINT("runtime error while standard_device::configure: %s\n", e.what());
        } catch (const std::exception& e) {
            DEVICE_PRINT("exception while standard_device::configure: %s\n", e.what());
        }
        return;
    }

    boost::smatch m;
    // Searches instead of matching the whole path, so text after the channel index is tolerated.
    // The match refers into path, which has to stay alive and unchanged while m is used.
    for (bool ins : {true, false}) {
        if (!boost::regex_search(path, m, ins ? IoInsPath() : IoOutsPath())) continue;
        if (!HasMember(value, "name")) return;
        RequireSettingKind(value["name"], setting_kind::text, path + ".name");
        const std::string io_id = m[1];
        const char* member = ins ? "ins" : "outs";
        std::lock_guard guard(lock());
        Json::Value& ios = document()["ios"];
        if (!ios.isArray()) return;
        for (auto& io : ios) {
            if (Member(io, "id").asString() != io_id) continue;
            const Json::Value& channels = Member(io, member);
            // The index is checked against the present number of channels before it is used to
            // write, because JsonCpp's operator[] would otherwise extend the array up to whatever
            // index a client sends.
            const Json::ArrayIndex n = CheckedIndex(m[2], channels.isArray() ? channels.size() : 0);
            io[member][n]["name"] = value["name"];
            const std::string name = value["name"].asString();
            if (ins)
                OnInputNameChanged(io_id, static_cast<int32_t>(n), name);
            else
                OnOutputNameChanged(io_id, static_cast<int32_t>(n), name);
            handler().publish(channel::kSettings, message, false);
            return;
        }
        return;
    }

    if (boost::regex_match(path, m, IoPath())) {
        const std::string io_id = m[1];
        std::lock_guard guard(lock());
        Json::Value& ios = document()["ios"];
        if (!ios.isArray() || !HasMember(value, "configured")) return;
        RequireSettingKind(value["configured"], setting_kind::boolean, path + ".configured");
        // Unlike the channel branch, this loop does not stop at the first hit: each I/O with that
        // id is updated, and the message is published once for each.
        for (auto& io : ios) {
            if (Member(io, "id").asString() != io_id) continue;
            io["configured"] = value["configured"];
            handler().publish(channel::kSettings, message, false);
        }
        return;
    }

    if (boost::regex_match(path, m, IoConfigurationPath())) {
        if (!HasMember(value, "sampleRate")) return;
        RequireSettingKind(value["sampleRate"], setting_kind::unsigned_integer,
                           path + ".sampleRate");
        // Called without taking the lock here. Nothing is published here either, since
        // ChangeSamplingRate, behind the default SetSamplingRate, reports the rate the engine
        // really took.
        SetSamplingRate(value["sampleRate"].asUInt());
        return;
    }

    // A frame-size setting ends here without effect; whatever no branch above has taken goes to
    // the base class.
    if (!resolve_path("$.frame_size_at_1FS", value, path)) standard_device::configure(message);
}

void device_base::message(const std::shared_ptr<cometd::client>& sender,
                          const Json::Value& message) {
    const std::string ch = Member(message, "channel").asString();
    const Json::Value& data = Member(message, "data");
    // The sender is told; its web client asks again (the full state follows the load anyway).
    if (settings_held_.load() &&
        (ch == channel::kServiceSettings || ch == channel::kServiceCommands))
        throw std::runtime_error(kStarting);
    if (ch == channel::kServiceQuery) {
        const Json::Value& query = Member(data, "query");
        const std::string name = query.isString() ? query.asString() : std::string();
        Json::Value result(Json::arrayValue);
        if (name == "sessionSinkDelays") {
            // Offers no delay, two to five frames, and two fixed values: with a frame size of 64
            // the list is 0, 128, 192, 256, 320, 1024, 2048.
            const Json::Int f = static_cast<Json::Int>(GetFrameSize());
            for (Json::Int d : {0, 2 * f, 3 * f, 4 * f, 5 * f, 1024, 2048}) result.append(d);
        } else if (name == "Sources") {
            auto names = advertisement().session_names();
            std::sort(names.begin(), names.end());
            for (auto& n : names) result.append(n);
        } else if (name == "sessionSourceCodecs") {
            // Codecs in the table that are not marked for the engine are left out of the answer.
            for (const ::channel::RtpCodec& codec : ::channel::kRtpCodecs)
                if (codec.engine) result.append(std::string(codec.name));
        } else if (name == "frameSize") {
            result.append(Json::UInt(GetFrameSize()));
        } else {
            // A query that is unknown or not a text goes to the base class, and the return keeps
            // it from also getting an empty answer from here.
            standard_device::message(sender, message);
            return;
        }
        Json::Value answer(Json::objectValue);
        answer["query"] = name;
        answer["result"] = std::move(result);
        // Goes to the asking client alone and not to the channel's other subscribers; with no
        // sender the result is discarded.
        if (sender) sender->deliver(channel::kQuery, answer);
        return;
    }
    if (ch == channel::kServiceCommands) {
        const Json::Value& command = Member(data, "command");
        const std::string name = command.isString() ? command.asString() : std::string();
        if (name == "shutdown") {
            DEVICE_PRINT("SHUTDOWN!!!!!!!!!!!!!!!!!!!!\n");
            OnShutdown();
            return;
        }
        if (name == "reboot") {
            DEVICE_PRINT("REBOOT!!!!!!!!!!!!!!!!!!!!\n");
            OnReboot();
            return;
        }
        if (name == "reboot_rescue") {
            DEVICE_PRINT("REBOOT IN RESCUE MODE!!!!!!!!!!!!!!!!!!!!\n");
            OnRebootRescue();
            return;
        }
        if (name == "save") {
            DEVICE_PRINT("SAVE!!!!!!!!!!!!!!!!!!!!\n");
            // Virtual, so a subclass decides what saving means; the default writes the
            // configuration file given to the constructor.
            Save();
            return;
        }
    }
    // Reached by other channels and by commands whose name is unknown or not a text; the commands
    // handled above return before this.
    standard_device::message(sender, message);
}

}  // namespace device
