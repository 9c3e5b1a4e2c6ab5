/*
 * Dispatches messages from the service channels: commands are answered with the full state,
 * queries with the advertised session names, and settings are checked, applied and published to
 * subscribers. Identity and channel names live in the state_ tree, while sources and sinks live in
 * two maps by id and are merged in when the state is read. Both are guarded by one recursive lock,
 * so a method holding it can call another that takes it. Session ids come from a counter shared by
 * the whole process. Settings are checked before a session sees them, so a refused message leaves
 * existing sessions as they were.
 */
#include "ravenna/device/standard_device.h"

#include "ravenna/device/device_helpers.h"
#include "ravenna/device/json_keys.h"
#include "ravenna/device/source_stream.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <limits>
#include <boost/regex.hpp>
#include <stdexcept>
#include <utility>
#include <vector>

namespace device {
namespace {

// Shared by every device of the process; 0 until the first id is taken.
std::atomic<uint32_t> session_counter{0};

// Used with regex_match, so the whole path must fit: "$.ios[0].ins[3]" captures 3, while a longer
// path such as "$.ios[0].ins[3].name" does not match.
const boost::regex& InsPath() {
    static const boost::regex re(R"(\$\.ios\[0\]\.ins\[([0-9]+)\])");
    return re;
}
const boost::regex& OutsPath() {
    static const boost::regex re(R"(\$\.ios\[0\]\.outs\[([0-9]+)\])");
    return re;
}
// Group 1 is the id, where 0 asks for a new session. Group 2 matches only when the path goes on to
// the stream, as in "$.sessions.sources[?(@.id==7)][0].streams[0]", and decides which member table
// is used.
const boost::regex& SourcePath() {
    static const boost::regex re(
        R"(\$\.sessions\.sources\[\?\(@\.id==([0-9]+)\)\]\[0\](\.streams\[0\])?)");
    return re;
}
const boost::regex& SinkPath() {
    static const boost::regex re(
        R"(\$\.sessions\.sinks\[\?\(@\.id==([0-9]+)\)\]\[0\](\.streams\[0\])?)");
    return re;
}

// How a session reads each member of a settings message. What it reads is checked here, before
// the session sees any of the message: a value it cannot read is refused whole, and a text that
// goes into a description or a request must not end or add a line there.
enum class session_setting {
    text,         // null "", a boolean or a number its JSON text
    plain_text,   // text without control characters
    destination,  // plain text, empty or an address a stream may be sent to
    delay,        // SettingDelay
    integer,      // SettingInteger
    map,          // null (no map) or an array of what SettingInteger reads
};

// A source takes a name only when it is a non-empty text, and none for any other value: its
// check is the sink's.
struct session_member {
    const char* name;
    session_setting sink, source;  // each read only where in_sink or in_source holds
    bool in_sink, in_source;
};
// A column whose in_ flag is false is never read; its kind is only a filler. "source" and "delay"
// are therefore checked for sinks and ignored for sources.
constexpr session_member kSessionMembers[] = {
    {"io", session_setting::text, session_setting::text, true, true},
    {"name", session_setting::plain_text, session_setting::plain_text, true, true},
    {"source", session_setting::plain_text, session_setting::text, true, false},
    {"delay", session_setting::delay, session_setting::text, true, false},
};
// Members of streams[0]. A source's address must be one it can send to, while a sink is checked
// for its map alone.
constexpr session_member kStreamMembers[] = {
    {"address", session_setting::text, session_setting::destination, false, true},
    {"codec", session_setting::text, session_setting::plain_text, false, true},
    {"frameSize", session_setting::text, session_setting::integer, false, true},
    {"map", session_setting::map, session_setting::map, true, true},
};

// The noreturn mark matters to callers: code after a Refuse can rely on the value having been
// readable.
[[noreturn]] void Refuse(const std::string& path, const char* expected) {
    throw std::runtime_error("Invalid type for " + path + ": " + expected + " expected.");
}

// Returns normally for an acceptable value and throws otherwise; it changes nothing. The path is
// used only for the error text.
void CheckSessionSetting(const Json::Value& v, session_setting kind, const std::string& path) {
    switch (kind) {
        case session_setting::text:
            if (!SettingText(v)) Refuse(path, "text");
            return;
        case session_setting::plain_text: {
            const auto text = SettingText(v);
            if (!text) Refuse(path, "text");
            RequirePlainText(*text, path);
            return;
        }
        case session_setting::destination: {
            const auto text = SettingText(v);
            if (!text) Refuse(path, "text");
            RequirePlainText(*text, path);
            // Empty text passes, as it means no address is set; anything else must parse as a
            // group with an optional port.
            if (!text->empty() && !parse_destination(*text))
                throw std::runtime_error("Invalid address for " + path +
                                         ": not an address a stream may be sent to.");
            return;
        }
        case session_setting::delay:
            if (SettingDelay(v)) return;
            // A string is an accepted type for a delay, so one that cannot be read is reported as
            // a bad value, not as a wrong type.
            if (v.isString())
                throw std::runtime_error("Invalid value for " + path + ": a whole number expected.");
            // Refuse throws, so control does not fall through into the integer case.
            Refuse(path, "integer");
        case session_setting::integer:
            if (!SettingInteger(v)) Refuse(path, "integer");
            return;
        case session_setting::map:
            if (v.isNull()) return;
            if (!v.isArray()) Refuse(path, "array of integers");
            for (const auto& e : v)
                if (!SettingInteger(e)) Refuse(path, "array of integers");
            return;
    }
}

// Checks only members that are present: a missing one means no change and passes. A value that is
// not an object, such as the null that removes a session, passes too.
void CheckMembers(const Json::Value& value, const std::string& at, bool sink,
                  const session_member* begin, const session_member* end) {
    if (!value.isObject()) return;
    for (const session_member* m = begin; m != end; ++m) {
        if (!(sink ? m->in_sink : m->in_source) || !value.isMember(m->name)) continue;
        CheckSessionSetting(value[m->name], sink ? m->sink : m->source, at + "." + m->name);
    }
}

// path is the message's path: a session's, or its stream's when `stream` holds. A new session
// (id 0) takes its members, the stream map among them, from the value itself.
void CheckSessionSettings(bool sink, uint32_t id, bool stream, const Json::Value& value,
                          const std::string& path) {
    const auto* members = std::begin(kSessionMembers);
    const auto* members_end = std::end(kSessionMembers);
    const auto* streams = std::begin(kStreamMembers);
    const auto* streams_end = std::end(kStreamMembers);
    // There is no stream path for a session that does not exist yet, so the map is looked up
    // directly in the value.
    if (id == 0) {
        CheckMembers(value, path, sink, members, members_end);
        if (value.isObject() && value.isMember("map"))
            CheckSessionSetting(value["map"], session_setting::map, path + ".map");
        return;
    }
    if (stream) {
        CheckMembers(value, path, sink, streams, streams_end);
        return;
    }
    CheckMembers(value, path, sink, members, members_end);
    // A message to the session may carry its stream inside "streams"; those members get the same
    // checks as if sent to the stream's own path, and errors name that longer path.
    CheckMembers(Element(Member(value, "streams"), 0), path + ".streams[0]", sink, streams,
                 streams_end);
}

// Takes the value by copy and moves it in, so a caller that hands over a whole state tree with
// std::move avoids a second deep copy.
Json::Value SettingsMessage(const std::string& path, Json::Value value) {
    Json::Value m(Json::objectValue);
    m["path"] = path;
    m["value"] = std::move(value);
    return m;
}

}  // namespace

standard_device::standard_device(std::shared_ptr<cometd::handler> handler,
                                 std::shared_ptr<adservice> ads,
                                 std::shared_ptr<boost::asio::io_context> io,
                                 std::shared_ptr<standard_network> network)
    : handler_(std::move(handler)),
      ads_(std::move(ads)),
      io_(std::move(io)),
      network_(std::move(network)),
      lock_(std::make_shared<std::recursive_mutex>()),
      state_(std::make_shared<Json::Value>(Json::objectValue)) {}

// Empties the maps while the lock and the other members still exist, because sessions may use
// their device until they are destroyed.
standard_device::~standard_device() {
    std::lock_guard guard(*lock_);
    sinks_.clear();
    sources_.clear();
}

void standard_device::start() {
    subscribe(channel::kServiceSettings);
    subscribe(channel::kServiceCommands);
    subscribe(channel::kServiceQuery);
}

// Runs once in effect: a counter other than 0 is left alone. With sinks up to id 4 and sources up
// to 9 the counter becomes 9, so the next id is 10. The maps are ordered, so the last key is the
// largest. The exchange expects 0, so a value set meanwhile by another device of the process
// stays. Call with the lock held, as the maps are read.
void standard_device::seed_session_ids() {
    if (session_counter.load() != 0) return;
    uint32_t largest = 0;
    if (!sinks_.empty()) largest = std::max(largest, sinks_.rbegin()->first);
    if (!sources_.empty()) largest = std::max(largest, sources_.rbegin()->first);
    uint32_t expected = 0;
    session_counter.compare_exchange_strong(expected, largest);
}

// Returns an id that no session of this device holds. The id is not entered in a map here; the
// caller does that.
uint32_t standard_device::new_session_id() {
    std::lock_guard guard(*lock_);
    seed_session_ids();
    uint32_t seen = session_counter.load();
    for (;;) {
        // Past the last id a settings path can carry the sequence starts again at the lowest
        // one no session of this device holds: only a file with ids near that end gets there.
        uint32_t next = seen >= kLargestSessionId ? 1 : seen + 1;
        while (sources_.count(next) != 0 || sinks_.count(next) != 0)
            next = next >= kLargestSessionId ? 1 : next + 1;
        // On failure the exchange stores the counter's present value in seen, and the search
        // starts again from there.
        if (session_counter.compare_exchange_weak(seen, next)) return next;
    }
}

// Accepts an id chosen elsewhere, if it is in range and not held by a source or sink of this
// device. The check looks only at the maps, so the caller must insert the session before the id
// counts as taken.
bool standard_device::claim_session_id(uint32_t id) {
    std::lock_guard guard(*lock_);
    if (id == 0 || id > kLargestSessionId || sources_.count(id) != 0 || sinks_.count(id) != 0)
        return false;
    seed_session_ids();
    uint32_t seen = session_counter.load();
    // Raises the counter to the id but never lowers it: at 5, claiming 12 makes it 12; at 20 it
    // stays 20. A failed exchange reloads seen, so the body is empty.
    while (seen < id && !session_counter.compare_exchange_weak(seen, id)) {
    }
    return true;
}

// Takes back an id only while it is the latest one given: with the counter at 7, releasing 7 makes
// it 6, but once 8 is out nothing changes. Id 0 is left out, as id - 1 would wrap round.
void standard_device::release_session_id(uint32_t id) {
    if (id == 0) return;
    uint32_t expected = id;
    session_counter.compare_exchange_strong(expected, id - 1);
}

// At 0 the next request for an id seeds the counter from the maps again.
void standard_device::reset_session_ids_for_tests() {
    session_counter.store(0);
}

// The loop does not stop at the first match, so if several sources share the name the one with the
// highest id is returned. Null when there is none.
std::shared_ptr<session_source_base> standard_device::find_source_by_name(const std::string& name) {
    std::lock_guard guard(*lock_);
    std::shared_ptr<session_source_base> found;
    for (auto& [id, s] : sources_) {
        if (s->name() == name) found = s;
    }
    return found;
}

// Works on a copy, so this method does not hold the lock while descriptions are sent. The shared
// pointers keep a source alive even if it is removed during the loop.
void standard_device::announce_sources() {
    source_map copy = sources();
    for (auto& [id, s] : copy) s->announce();
}

standard_device::source_map standard_device::sources() {
    std::lock_guard guard(*lock_);
    return sources_;
}

standard_device::sink_map standard_device::sinks() {
    std::lock_guard guard(*lock_);
    return sinks_;
}

// Finds the value meant by pattern inside node, which is the value sent for path. Each call takes
// one step off the pattern and descends. For pattern "$.identity.name", a message with path
// "$.identity" and value {"name": "A"} yields "A", and so does one with path "$" that holds the
// whole tree. Null when path does not lead to pattern or the value lacks it. The pointer refers
// into node, so it must not outlive the message.
const Json::Value* standard_device::resolve_path(const std::string& pattern,
                                                 const Json::Value& node, const std::string& path) {
    if (pattern == path) return &node;
    if (pattern.compare(0, path.size(), path) != 0 || pattern.size() < path.size()) return nullptr;
    // Never empty, since equal texts returned above, so rest[0] can be read.
    const std::string rest = pattern.substr(path.size());
    std::string step;
    if (rest[0] == '.') {
        // The search starts at 1 to pass over the step's own dot; without a further "." or "[" the
        // step is the whole rest.
        step = rest.substr(0, rest.find_first_of(".[", 1));
    } else if (rest.rfind("[?(", 0) == 0) {
        // This form also begins with "[", so it must be tried before the plain index. The added 5
        // is the length of ")][0]", which belongs to the step.
        auto end = rest.find(")][0]");
        if (end == std::string::npos) return nullptr;
        step = rest.substr(0, end + 5);
    } else if (rest[0] == '[') {
        auto end = rest.find(']');
        if (end == std::string::npos) return nullptr;
        step = rest.substr(0, end + 1);
    }
    // Catches a path that ends in the middle of a name: "$.id" is a text prefix of
    // "$.identity.name", but the rest "entity.name" begins no step. An empty path ends here too.
    if (step.size() < 2) return nullptr;
    const std::string next = path + step;
    if (step[0] == '.') {
        const std::string name = step.substr(1);
        if (!node.isObject() || !node.isMember(name)) return nullptr;
        return resolve_path(pattern, node[name], next);
    }
    static const boost::regex index(R"(\[([0-9]+)\])");
    static const boost::regex filter(R"(\[\?\(@\.id==(-?[0-9]+)\)\]\[0\])");
    boost::smatch m;
    if (boost::regex_match(step, m, index)) {
        if (!node.isArray()) return nullptr;
        Json::ArrayIndex i = 0;
        try {
            // An index past the end means that the message does not hold the value, which is no
            // error here, so the exception becomes null.
            i = CheckedIndex(m[1], node.size());
        } catch (const std::out_of_range&) {
            return nullptr;
        }
        return resolve_path(pattern, node[i], next);
    }
    if (boost::regex_match(step, m, filter)) {
        if (!node.isArray()) return nullptr;
        long long id = 0;
        try {
            // The pattern allows any number of digits, so stoll can overflow; such an id matches
            // nothing.
            id = std::stoll(m[1]);
        } catch (const std::exception&) {
            return nullptr;
        }
        for (const auto& element : node) {
            const Json::Value& v = Member(element, "id");
            // The type is tested before the conversion, so an element whose id is a text is
            // skipped. The first match wins, like the [0] in the path.
            if (v.isIntegral() && v.asLargestInt() == id)
                return resolve_path(pattern, element, next);
        }
    }
    return nullptr;
}

void standard_device::publish(const Json::Value& message, bool include_sender) {
    handler_->publish(channel::kSettings, message, include_sender);
}

// The path "$" stands for the whole tree.
Json::Value standard_device::full_state_message() {
    Json::Value st;
    state(st);
    return SettingsMessage("$", std::move(st));
}

void standard_device::state(Json::Value& out) {
    std::lock_guard guard(*lock_);
    // Must come first, as it replaces everything in out; the network and the sessions are then
    // added to the copy, and state_ itself stays unchanged.
    out = *state_;
    out["_buildnr"] = "vesk 1.0-0 (0)";
    network_->state(out);
    Json::Value& sessions = out["sessions"];
    // Starts from an empty array, so the list comes from the live sessions and not from anything
    // stored in state_. Map order lists them by rising id.
    sessions["sources"] = Json::Value(Json::arrayValue);
    for (auto& [id, s] : sources_) {
        Json::Value st;
        s->get_state(st);
        sessions["sources"].append(std::move(st));
    }
    sessions["sinks"] = Json::Value(Json::arrayValue);
    for (auto& [id, s] : sinks_) {
        Json::Value st;
        s->get_state(st);
        sessions["sinks"].append(std::move(st));
    }
}

// Throws on an unknown command or query, leaving the report to the caller. A message on any other
// channel is ignored. The sender may be null: the request is still checked, but nothing is
// delivered.
void standard_device::message(const std::shared_ptr<cometd::client>& sender,
                              const Json::Value& message) {
    const std::string ch = Member(message, "channel").asString();
    const Json::Value& data = Member(message, "data");
    if (ch == channel::kServiceCommands) {
        const Json::Value& command = Member(data, "command");
        // Data without a "command" member counts as a request for the state; only a command other
        // than "update" is refused.
        if (data.isObject() && data.isMember("command") &&
            (!command.isString() || command.asString() != "update"))
            throw std::runtime_error("Unknown command.");
        Json::Value answer;
        {
            // The lock covers building the answer and is released before delivery.
            std::lock_guard guard(*lock_);
            answer = full_state_message();
        }
        if (sender) sender->deliver(channel::kSettings, answer);
    } else if (ch == channel::kServiceQuery) {
        const Json::Value& query = Member(data, "query");
        if (!query.isString() || query.asString() != "sessions")
            throw std::runtime_error("Unknown query.");
        auto names = ads_->session_names();
        // Sorted so that the answer does not depend on the order in which names were found.
        std::sort(names.begin(), names.end());
        Json::Value answer(Json::objectValue);
        answer["query"] = "sessions";
        answer["result"] = Json::Value(Json::arrayValue);
        for (auto& n : names) answer["result"].append(n);
        if (sender) sender->deliver(channel::kQuery, answer);
    } else if (ch == channel::kServiceSettings) {
        configure(data);
    }
}

// Tries each kind of setting in turn by the message's path. A missing path, or one that is not
// text, becomes empty and matches nothing, so the message has no effect.
void standard_device::configure(const Json::Value& message) {
    const Json::Value& p = Member(message, "path");
    const std::string path = p.isString() ? p.asString() : std::string();
    const Json::Value& value = Member(message, "value");

    if (const Json::Value* name = resolve_path("$.identity.name", value, path)) {
        // The text is checked and registered before state_ is touched, so if either step throws
        // the old name stays and nothing is published.
        const std::string text = RequireSettingText(*name, "$.identity.name");
        ads_->register_node(text);
        std::lock_guard guard(*lock_);
        (*state_)["identity"]["name"] = text;
        publish(message, false);
    }

    if (path.rfind("$.network", 0) == 0) {
        const std::string before = network_->clock_domain();
        network_->configure(message);
        // Source descriptions carry the clock domain, so clients that fetched one need a new one
        // when it changes. Other network settings cause no announcement from here.
        if (network_->clock_domain() != before) announce_sources();
    }

    boost::smatch m;
    for (const auto& [re, member] :
         {std::pair{&InsPath(), "ins"}, std::pair{&OutsPath(), "outs"}}) {
        if (!boost::regex_match(path, m, *re) || !value.isObject() || !value.isMember("name"))
            continue;
        RequireSettingKind(value["name"], setting_kind::text, path + ".name");
        std::lock_guard guard(*lock_);
        const Json::Value& channels = Member(Element(Member(*state_, "ios"), 0), member);
        // Checks the index against the real channel count, which is 0 when there is no array. This
        // matters because the JSON library's non-const [] in the next line would extend the array
        // for an index past its end: with 8 channels, only 0 to 7 get through.
        const Json::ArrayIndex n = CheckedIndex(m[1], channels.isArray() ? channels.size() : 0);
        (*state_)["ios"][0][member][n]["name"] = value["name"];
        publish(message, false);
    }

    if (boost::regex_match(path, m, SourcePath())) {
        const uint32_t id = SessionIdFromPath(m[1]);
        // Runs before the lock is taken and before a session is created, so a bad member costs
        // neither an id nor a change.
        CheckSessionSettings(false, id, m[2].matched, value, path);
        std::lock_guard guard(*lock_);
        configure_sources(id, value, message);
    }
    if (boost::regex_match(path, m, SinkPath())) {
        const uint32_t id = SessionIdFromPath(m[1]);
        CheckSessionSettings(true, id, m[2].matched, value, path);
        std::lock_guard guard(*lock_);
        configure_sinks(id, value, message);
    }
}

// Expects the lock to be held. A nonzero id changes a source, or removes it when the value is
// null; id 0 creates one. An id that is not in the map is ignored without an error, as the source
// may already be gone.
void standard_device::configure_sources(uint32_t id, const Json::Value& value,
                                        const Json::Value& message) {
    uint32_t changed = 0;
    if (id != 0) {
        auto found = sources_.find(id);
        if (found == sources_.end()) return;
        auto s = found->second;
        if (value.isNull()) {
            publish(message, true);
            // Stops the stream before announcing, so that what clients receive describes the
            // source after it stopped. The erase comes last, and s keeps the object alive until
            // the return.
            s->stopped();
            s->announce();
            sources_.erase(id);
            return;
        }
        s->configure(message);
        changed = id;
    } else {
        auto s = create_source(new_session_id());
        changed = s->id();
        // Entered in the map before it is configured, so look-ups made during configure already
        // find it.
        sources_[changed] = s;
        try {
            s->configure(SettingsMessage("$.sessions.sources", value));
        } catch (...) {
            sources_.erase(changed);  // a session that could not take its settings is not kept
            throw;
        }
        // Publishes the state the source ended up with, not the value sent: it includes the new
        // id, which the sender learns only from here.
        Json::Value st;
        s->get_state(st);
        Json::Value list(Json::arrayValue);
        list.append(std::move(st));
        publish(SettingsMessage("$.sessions.sources", std::move(list)), true);
    }
    // The other sources get a null message, as their own validity can depend on the one that
    // changed. The loop runs over a copy, so a change to sources_ during a call cannot break the
    // iteration.
    for (auto& [other, s] : source_map(sources_)) {
        if (other != changed) s->configure(Json::Value());
    }
}

// Follows the same course as configure_sources, lock included; only the removal differs.
void standard_device::configure_sinks(uint32_t id, const Json::Value& value,
                                      const Json::Value& message) {
    uint32_t changed = 0;
    if (id != 0) {
        auto found = sinks_.find(id);
        if (found == sinks_.end()) return;
        auto s = found->second;
        if (value.isNull()) {
            publish(message, true);
            s->stop();
            // Needed besides the erase, since work still queued may hold the sink beyond its
            // removal; after this call such work does nothing.
            s->close_connection();
            sinks_.erase(id);
            return;
        }
        s->configure(message);
        changed = id;
    } else {
        auto s = create_sink(new_session_id());
        changed = s->id();
        sinks_[changed] = s;
        try {
            s->configure(SettingsMessage("$.sessions.sinks", value));
        } catch (...) {
            // Takes the half-made sink out again and passes the error on, so no subscriber hears
            // of it.
            sinks_.erase(changed);
            throw;
        }
        Json::Value st;
        s->get_state(st);
        Json::Value list(Json::arrayValue);
        list.append(std::move(st));
        publish(SettingsMessage("$.sessions.sinks", std::move(list)), true);
    }
    // Reached after a change or a creation, not after a removal, which returns earlier.
    for (auto& [other, s] : sink_map(sinks_)) {
        if (other != changed) s->configure(Json::Value());
    }
}

}  // namespace device
