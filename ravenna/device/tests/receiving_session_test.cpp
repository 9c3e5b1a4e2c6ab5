// Receiving sessions against a device double: description and map checks, the default map,
// stream set-up and removal, settings messages and the published state; then the Tessel
// device's own sinks over the manager double.
#include "ravenna/device/tessel_session_sink.h"
#include "ravenna/device/tests/sink_host_double.h"
#include "ravenna/device/tests/tessel_fixture.h"
#include "vncommon/channel/tests/rtp_codec_cases.h"

#include <gtest/gtest.h>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <optional>

namespace {

using device::rtp_session_sink;
using device::standard_session_sink;
using sink_test::Fixture;
using sink_test::HostDouble;
using sink_test::Ints;
using sink_test::Message;
using sink_test::Range;
using sink_test::ReadFixture;
using sink_test::SinkPath;

// Published state shows this source without its "ravenna_session:" prefix, as "Stage Box 1@stage",
// while source() keeps the whole string. An rtsp address is published unchanged.
constexpr const char* kSource = "ravenna_session:Stage Box 1@stage";

std::shared_ptr<const sdp::session_description> Parse(const std::string& text) {
    return std::make_shared<sdp::session_description>(sdp::parse_description(text));
}

// The fixture text with one line replaced (or dropped when `with` is empty).
std::string Edited(const std::string& fixture, const std::string& line, const std::string& with) {
    // The match includes the CRLF, hence size() + 2 below: an empty replacement takes the line
    // ending with it and leaves no blank line in the description. A line that is not found gives
    // back the fixture unchanged and reports nothing, so callers must spell it exactly as the
    // fixture does.
    std::string text = ReadFixture(fixture);
    const auto at = text.find(line + "\r\n");
    if (at == std::string::npos) return text;
    text.replace(at, line.size() + 2, with.empty() ? "" : with + "\r\n");
    return text;
}

// A sink with the settings given and the description by hand, checked once.
std::shared_ptr<rtp_session_sink> Sink(HostDouble& host, uint32_t id,
                                       std::shared_ptr<const sdp::session_description> sdp,
                                       const Json::Value& map = Json::Value(),
                                       const std::string& io = "Audio Device") {
    // Settings come before the description, because a changed source drops the description in
    // force. A null map leaves the member out, which makes the sink choose its default map. A null
    // description is allowed: apply_sdp() then leaves the status at 0.
    auto s = host.make(id);
    Json::Value value(Json::objectValue);
    value["io"] = io;
    value["source"] = kSource;
    value["name"] = "Sink " + std::to_string(id);
    if (!map.isNull()) value["map"] = map;
    s->configure(Message("$.sessions.sinks", value));
    s->set_sdp(std::move(sdp));
    s->apply_sdp();
    return s;
}

// The expected delays fit twice the framecount, with twice the engine's FrameSize of 128 as the
// floor: 64 gives 128 and is raised to 256, 300 gives 600. For a range such as 48-300 the upper
// number counts. A configured delay is not doubled: 100 is raised to 256, 1000 stays 1000. The
// message about the missing attribute is expected only when neither a framecount nor a setting is
// there.
TEST(ReceivingSessionTest, PlayoutDelayFromFramecountOrSettings) {
    struct Row {
        const char* framecount;  // empty: the line is dropped
        int configured;
        uint32_t delay;
        bool missing_message;
    };
    const Row rows[] = {
        {"a=framecount:64", 0, 256, false},
        {"a=framecount:300", 0, 600, false},
        {"a=framecount:48-300", 0, 600, false},
        {"", 0, 256, true},
        {"", 100, 256, false},
        {"", 1000, 1000, false},
    };
    for (const auto& r : rows) {
        HostDouble host;
        auto sdp = Parse(Edited("eight_channels.sdp", "a=framecount:48", r.framecount));
        auto s = host.make(1);
        Json::Value value;
        value["source"] = kSource;
        // Zero stands for "no setting": the member is left out of the message instead of being
        // sent as 0.
        if (r.configured) value["delay"] = r.configured;
        s->configure(Message("$.sessions.sinks", value));
        s->set_sdp(sdp);
        // Capture covers apply_sdp() alone and ends before the first ASSERT. An ASSERT that
        // returned with the capture still open would make the next CaptureStdout() abort the run,
        // since googletest allows one stdout capture at a time.
        testing::internal::CaptureStdout();
        s->apply_sdp();
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(s->status(), 3) << r.framecount << " " << r.configured << out;
        ASSERT_EQ(host.added.size(), 1u);
        // The unary plus passes a promoted copy instead of a reference to the record's field, and
        // a byte-wide field then prints as a number, not as a character.
        EXPECT_EQ(+host.added[0].PlayOutDelay, r.delay) << r.framecount << " " << r.configured;
        EXPECT_EQ(+host.added[0].FrameSize, 128u);
        EXPECT_EQ(out.find("sdp.framecount attribute is missing. Playout delay is set to = 256") !=
                      std::string::npos,
                  r.missing_message)
            << out;
        EXPECT_NE(out.find("In session_sink_base, line "), std::string::npos) << out;
        EXPECT_NE(out.find("Sink Stage Box 1; Playout delay = " + std::to_string(r.delay)),
                  std::string::npos)
            << out;
    }
}

// The final maps also pin the order of the checks. Two media (-99) and a foreign clock domain
// (-21) are refused before a default map is chosen, so the map stays empty. The rate mismatch
// (-19) comes after that step and leaves the map 0, 1 behind. A map given in the settings is kept
// even when the sink refuses it.
TEST(ReceivingSessionTest, DescriptionAndMapChecks) {
    struct Other {
        Json::Value map;
        bool streaming;
    };
    struct Row {
        const char* what;
        const char* fixture;
        Json::Value map;  // null: the default map
        // A second sink, id 9, set up first on output 7. While it streams, a map of 0 to 7
        // collides with it and gives -30; once it is stopped the same map is accepted, so an
        // output is claimed by a running stream and not by a mere setting.
        std::optional<Other> other;
        const char* io;
        int status;
        Json::Value final_map;
        // Group the sink must have joined, or empty when no join is expected: the refused rows and
        // the unicast session, which streams without a group.
        const char* group;
    };
    const Row rows[] = {
        {"eight channels",
         "eight_channels.sdp",
         Json::Value(),
         {},
         "Audio Device",
         3,
         Range(0, 8),
         "239.69.1.10"},
        {"two media", "two_media.sdp", Json::Value(), {}, "Audio Device", -99, Ints({}), ""},
        {"other clock domain",
         "other_domain.sdp",
         Json::Value(),
         {},
         "Audio Device",
         -21,
         Ints({}),
         ""},
        {"44100 against 48000",
         "rate_44100.sdp",
         Json::Value(),
         {},
         "Audio Device",
         -19,
         Range(0, 2),
         ""},
        {"an output twice",
         "eight_channels.sdp",
         Ints({0, 1, 1, 3, 4, 5, 6, 7}),
         {},
         "Audio Device",
         -30,
         Ints({0, 1, 1, 3, 4, 5, 6, 7}),
         ""},
        {"output of a streaming sink", "eight_channels.sdp", Range(0, 8), Other{Ints({7}), true},
         "Audio Device", -30, Range(0, 8), ""},
        {"output of a stopped sink", "eight_channels.sdp", Range(0, 8), Other{Ints({7}), false},
         "Audio Device", 3, Range(0, 8), "239.69.1.10"},
        {"map longer than the session",
         "eight_channels.sdp",
         Range(0, 9),
         {},
         "Audio Device",
         -20,
         Range(0, 9),
         ""},
        {"65 channels",
         "sixty_five_channels.sdp",
         Range(0, 65),
         {},
         "Audio Device",
         -98,
         Range(0, 65),
         ""},
        {"unicast", "unicast.sdp", Json::Value(), {}, "Audio Device", 3, Range(0, 2), ""},
        {"no channel count",
         "mono_no_count.sdp",
         Json::Value(),
         {},
         "Audio Device",
         3,
         Ints({0}),
         "239.69.1.17"},
        {"io matching no I/O",
         "eight_channels.sdp",
         Range(0, 8),
         {},
         "Nowhere",
         -103,
         Range(0, 8),
         ""},
        {"output beyond the I/O",
         "eight_channels.sdp",
         Range(9, 8),
         {},
         "Audio Device",
         -103,
         Range(9, 8),
         ""},
        {"unusable output",
         "mono_no_count.sdp",
         Ints({3}),
         {},
         "Audio Device",
         -103,
         Ints({3}),
         ""},
        {"negative output",
         "mono_no_count.sdp",
         Ints({-1}),
         {},
         "Audio Device",
         -103,
         Ints({-1}),
         ""},
    };
    for (const auto& r : rows) {
        HostDouble host;
        host.ios_value[0]["outs"] = Json::Value(Json::arrayValue);
        for (int i = 0; i < 16; ++i) host.ios_value[0]["outs"][i]["state"]["_status"] = 1;
        // 65 usable outputs for the widest session.
        for (int i = 16; i < 65; ++i) host.ios_value[0]["outs"][i]["state"]["_status"] = 1;
        // Cuts the outputs to 0 to 15. The row's map is eight outputs from 9, so 9 to 16, and just
        // its last entry falls outside. With the 65 outputs set above, the map would fit.
        if (std::string(r.what) == "output beyond the I/O") host.ios_value[0]["outs"].resize(16);
        if (std::string(r.what) == "unusable output")
            host.ios_value[0]["outs"][3]["state"]["_status"] = 0;
        std::shared_ptr<rtp_session_sink> other;
        if (r.other) {
            // The ASSERT below matters to the row: if sink 9 did not stream, output 7 would be
            // free and the collision would not be tested.
            other = Sink(host, 9, Fixture("mono_no_count.sdp"), r.other->map);
            ASSERT_EQ(other->status(), 3) << r.what;
            if (!r.other->streaming) other->stop();
        }
        // Sink 9 has logged a join of its own by now; clearing keeps it out of the search for the
        // join of sink 1.
        host.log.clear();
        testing::internal::CaptureStdout();
        auto s = Sink(host, 1, Fixture(r.fixture), r.map, r.io);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(s->status(), r.status) << r.what << "\n" << out;
        Json::Value map(Json::arrayValue);
        for (auto e : s->map()) map.append(e);
        EXPECT_EQ(map, r.final_map) << r.what;
        EXPECT_EQ(s->group(), r.group) << r.what;
        // Compares whole log entries. For an empty group it looks for the bare text "join ", which
        // a sink that wrongly joined an empty group would leave.
        const bool joined = std::find(host.log.begin(), host.log.end(),
                                      std::string("join ") + r.group) != host.log.end();
        EXPECT_EQ(joined, std::string(r.group) != "") << r.what;
        // A stream id other than 0 goes with status 3 alone: whatever check refuses the session,
        // no stream may stay on the engine.
        EXPECT_EQ(s->stream_id() != 0, r.status == 3) << r.what;
        if (r.status == -98) {
            EXPECT_NE(out.find("Too many channels 65 > 64"), std::string::npos);
        }
    }
}

// Fields come from three places: name, port, payload type and format from the description,
// SessionNumber from the sink's id, and Routing from its map. The name is therefore "Stage Box 6"
// and not the configured "Sink 4". WordLength counts bytes, so L24 gives 24 / 8 = 3.
TEST(ReceivingSessionTest, StreamRecordOfAnAcceptedSession) {
    HostDouble host;
    auto s = Sink(host, 4, Fixture("unicast.sdp"), Ints({5, 3}));
    ASSERT_EQ(s->status(), 3);
    ASSERT_EQ(host.added.size(), 1u);
    const CRTP_stream_info& r = host.added[0];
    EXPECT_EQ(r.GetName(), "Stage Box 6");
    // The node's address as RTCP source: a record without one is refused by the engine.
    EXPECT_EQ(+r.RTCPSrcIP, 0xC000020Au);
    EXPECT_EQ(+r.SrcIP, 0xC000020Au);
    EXPECT_EQ(+r.DestIP, 0xC000020Au);  // the session-level connection
    EXPECT_EQ(+r.UDPPort, 5004);
    EXPECT_EQ(+r.PayloadType, 98);
    EXPECT_EQ(+r.SamplingRate, 48000u);
    EXPECT_EQ(r.GetCodec(), "L24");
    EXPECT_EQ(+r.WordLength, 3);
    EXPECT_EQ(+r.Channels, 2);
    EXPECT_EQ(+r.Source, 0);
    EXPECT_EQ(+r.SessionNumber, 4u);
    // Routing is indexed by stream channel and holds the output: with the map 5, 3, channel 0 goes
    // to output 5 and channel 1 to output 3. The order of the map must survive, so the row uses a
    // descending one.
    EXPECT_EQ(+r.Routing[0], 5u);
    EXPECT_EQ(+r.Routing[1], 3u);
    EXPECT_TRUE(r.IsValid());
    // Unicast: nothing to join, nothing to leave.
    s->stop();
    // The log was not cleared after set-up, so it shows the whole life of the stream, and the lack
    // of a join and a leave is checked for both ends.
    EXPECT_EQ(host.log,
              (std::vector<std::string>{"add Stage Box 6", "started", "remove 1", "stopped"}));
}

// The first sink must be streaming before the second is made, since running streams are what
// occupy outputs. With 0 to 7 taken, the search for eight free outputs in a row gives 8 to 15.
// When no such block is left, the sink reports -101 and keeps an empty map instead of a partial
// one.
TEST(ReceivingSessionTest, DefaultMapTakesTheFirstFreeBlock) {
    HostDouble host;
    auto a = Sink(host, 1, Fixture("eight_channels.sdp"), Range(0, 8));
    ASSERT_EQ(a->status(), 3);
    auto b = Sink(host, 2, Fixture("eight_channels.sdp"));
    EXPECT_EQ(b->status(), 3);
    EXPECT_EQ(b->map(), (std::vector<int32_t>{8, 9, 10, 11, 12, 13, 14, 15}));
    Json::Value state;
    b->get_state(state);
    EXPECT_EQ(state["streams"][0]["map"], Range(8, 8));
    // No room for a third block of eight among sixteen outputs.
    auto c = Sink(host, 3, Fixture("eight_channels.sdp"));
    EXPECT_EQ(c->status(), -101);
    EXPECT_TRUE(c->map().empty());
}

// The group is joined before the stream is added, so a refused add has to undo the join; otherwise
// the node would go on receiving a group that no stream uses. The "started" hook still runs after
// the failure, and the refusal is published as code -98.
TEST(ReceivingSessionTest, RefusedStreamLeavesItsGroup) {
    HostDouble host;
    host.refuse_add = true;
    testing::internal::CaptureStdout();
    auto s = Sink(host, 1, Fixture("eight_channels.sdp"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s->status(), -98);
    EXPECT_EQ(s->stream_id(), 0u);
    EXPECT_EQ(s->group(), "");
    EXPECT_NE(out.find("unable to add the RTP Sink Stream Stage Box 1"), std::string::npos);
    EXPECT_EQ(host.log, (std::vector<std::string>{"join 239.69.1.10", "add Stage Box 1",
                                                  "leave 239.69.1.10", "started"}));
    ASSERT_FALSE(host.published.empty());
    EXPECT_EQ(host.published.back()["value"]["state"]["code"], -98);
}

// As long as the engine keeps the stream, the sink keeps the stream id and the group too, which
// lets a later stop() try the same removal again. Forgetting them on the first refusal would leave
// a stream that nothing could remove. The "stopped" hook runs after both attempts.
TEST(ReceivingSessionTest, GroupIsLeftOnlyOnceTheEngineLetTheStreamGo) {
    HostDouble host;
    auto s = Sink(host, 1, Fixture("eight_channels.sdp"));
    ASSERT_EQ(s->status(), 3);
    host.log.clear();
    host.refuse_remove = true;
    s->stop();
    EXPECT_EQ(host.log, (std::vector<std::string>{"remove 1", "stopped"}));
    EXPECT_EQ(s->group(), "239.69.1.10");
    EXPECT_EQ(s->stream_id(), 1u);
    host.log.clear();
    host.refuse_remove = false;
    s->stop();
    EXPECT_EQ(host.log, (std::vector<std::string>{"remove 1", "leave 239.69.1.10", "stopped"}));
    EXPECT_EQ(s->stream_id(), 0u);
    // A completed stop gives status 1, unlike disconnect(), which goes back to 0.
    EXPECT_EQ(s->status(), 1);
    // Nothing left to remove: no further hook.
    host.log.clear();
    s->stop();
    EXPECT_TRUE(host.log.empty());
}

// The log ends without a leave: nothing was joined, so there is nothing to undo. As with a refused
// add, the status is -98 and the "started" hook still runs.
TEST(ReceivingSessionTest, FailedJoinAddsNoStream) {
    HostDouble host;
    host.refuse_join = true;
    auto s = Sink(host, 1, Fixture("eight_channels.sdp"));
    EXPECT_EQ(s->status(), -98);
    EXPECT_EQ(host.log, (std::vector<std::string>{"join 239.69.1.10", "started"}));
}

TEST(ReceivingSessionTest, ChecksThatLeaveTheStatus) {
    HostDouble host;
    // No description yet.
    auto s = Sink(host, 1, nullptr);
    EXPECT_EQ(s->status(), 0);
    // No mapping for the media's format.
    s->set_sdp(
        Parse(Edited("eight_channels.sdp", "a=rtpmap:98 L24/48000/8", "a=rtpmap:97 L24/48000/8")));
    // The media line still names format 98 while the only edited mapping now speaks of 97, so the
    // format cannot be resolved. The sink returns early and keeps status 0 instead of setting an
    // error code.
    s->apply_sdp();
    EXPECT_EQ(s->status(), 0);
    // No source: the map is not checked.
    auto t = host.make(2);
    t->set_sdp(Fixture("eight_channels.sdp"));
    t->apply_sdp();
    EXPECT_EQ(t->status(), 0);
    // One host serves both sinks, so this covers the three cases above together.
    EXPECT_TRUE(host.added.empty());
}

// Text where the port, payload type or sample rate should be a number makes apply_sdp() throw
// instead of setting a status. A negative port is refused too, not wrapped into an unsigned value.
TEST(ReceivingSessionTest, NumbersOfTheDescriptionThatDoNotConvert) {
    for (const auto& [line, with] : std::vector<std::pair<std::string, std::string>>{
             {"m=audio 5004 RTP/AVP 98", "m=audio x RTP/AVP 98"},
             {"m=audio 5004 RTP/AVP 98", "m=audio -5004 RTP/AVP 98"},
             {"m=audio 5004 RTP/AVP 98", "m=audio 5004 RTP/AVP L24"},
             {"a=rtpmap:98 L24/48000/8", "a=rtpmap:98 L24/48k/8"}}) {
        HostDouble host;
        // Made without a description, so that the apply_sdp() inside Sink() does nothing and the
        // throwing call is the one under EXPECT_THROW.
        auto s = Sink(host, 1, nullptr);
        s->set_sdp(Parse(Edited("eight_channels.sdp", line, with)));
        // The exception must release the host's lock on its way out. The thread below takes that
        // lock from outside; were it still held, join() would hang the test instead of failing it.
        EXPECT_THROW(s->apply_sdp(), sdp::bad_cast) << with;
        // The lock is free again and the state still readable.
        std::thread([&] { std::lock_guard g(host.lock()); }).join();
        Json::Value state;
        EXPECT_NO_THROW(s->get_state(state)) << with;
        EXPECT_TRUE(host.added.empty());
    }
}

// The form of the message decides how much happens. A name sent to its own path renames the
// running stream in place; the same name in the collection form renames it and then sets it up
// again. A delay or map sent to its path also sets the stream up again. A change the sink cannot
// stream with ends in a removal.
TEST(ReceivingSessionTest, ConfigureRunsTheSettersAndSetsUpAgain) {
    struct Row {
        const char* what;
        Json::Value message;
        int status;
        std::vector<std::string> log;  // device calls after the message
        std::function<void(const rtp_session_sink&)> check;
    };
    auto member = [](const std::string& m, const Json::Value& v) {
        return Message(SinkPath(1) + m, v);
    };
    Json::Value name_only;
    name_only["name"] = "Front";
    // Two entries against the eight channels of the session: refused with -20, but the new map is
    // kept.
    Json::Value short_map;
    short_map["map"] = Ints({0, 1});
    Json::Value whole;  // as the configuration file is loaded: the sink's own path
    whole["name"] = "Loaded";
    whole["io"] = "Audio Device";
    whole["source"] = "rtsp://192.0.2.20/by-id/1";
    // A null delay is read as 65535, which the row's check expects below.
    whole["delay"] = Json::Value();
    // The map may sit under streams[0] as here, or directly in the sink's object as in short_map.
    whole["streams"][0]["map"] = Range(8, 8);
    // A restart leaves and joins the group again and has no "stopped" entry between removal and
    // join; that hook belongs to a stream that ends for good, as in the list of a removal below.
    const std::vector<std::string> again = {"remove 1", "leave 239.69.1.10", "join 239.69.1.10",
                                            "add Stage Box 1", "started"};
    // A running stream is renamed in place first, then set up again.
    std::vector<std::string> renamed_again = again;
    renamed_again.insert(renamed_again.begin(), "rename 1 Front");
    const std::vector<std::string> removed = {"remove 1", "leave 239.69.1.10", "stopped"};
    std::vector<std::string> loaded_removed = removed;
    // The name is handled before the source, so the stream is still renamed just before the new
    // source takes it away.
    loaded_removed.insert(loaded_removed.begin(), "rename 1 Loaded");
    const std::vector<Row> rows = {
        {"collection form, name only", Message("$.sessions.sinks", name_only), 3, renamed_again,
         [](const auto& s) { EXPECT_EQ(s.name(), "Front"); }},
        {"name path",
         member(".name", "Front"),
         3,
         {"rename 1 Front"},
         [](const auto& s) { EXPECT_EQ(s.name(), "Front"); }},
        {"delay path", member(".delay", 1000), 3, again,
         [](const auto& s) { EXPECT_EQ(s.delay(), 1000); }},
        {"map path", member(".streams[0].map", Range(8, 8)), 3, again,
         [](const auto& s) { EXPECT_EQ(s.map().front(), 8); }},
        // Another source: the description in force is dropped with its stream.
        {"source path", member(".source", "rtsp://192.0.2.20/by-id/1"), 0, removed,
         [](const auto& s) { EXPECT_EQ(s.source(), "rtsp://192.0.2.20/by-id/1"); }},
        {"io path to no I/O", member(".io", "Nowhere"), -103, removed,
         [](const auto& s) { EXPECT_EQ(s.get_io(), "Nowhere"); }},
        {"collection form, short map", Message("$.sessions.sinks", short_map), -20, removed,
         [](const auto& s) { EXPECT_EQ(s.map().size(), 2u); }},
        {"another sink changed", Json::Value(), 3, {}, [](const auto&) {}},
        {"another sink's path",
         Message(SinkPath(2) + ".name", "Else"),
         3,
         {},
         [](const auto& s) { EXPECT_EQ(s.name(), "Sink 1"); }},
        {"whole sink at its path", Message(SinkPath(1), whole), 0, loaded_removed,
         [](const auto& s) {
             EXPECT_EQ(s.name(), "Loaded");
             EXPECT_EQ(s.delay(), 65535);
             EXPECT_EQ(s.map().front(), 8);
         }},
    };
    // A new host and a freshly streaming sink for each row, so the stream id is 1 again and no row
    // sees the settings of the one before it.
    for (const auto& r : rows) {
        HostDouble host;
        auto s = Sink(host, 1, Fixture("eight_channels.sdp"));
        ASSERT_EQ(s->status(), 3);
        host.log.clear();
        s->configure(r.message);
        EXPECT_EQ(s->status(), r.status) << r.what;
        EXPECT_EQ(host.log, r.log) << r.what;
        r.check(*s);
    }
}

// Numbers, booleans and numeric strings are converted to an integer and then kept in 16 bits:
// 70000 becomes 70000 - 65536 = 4464, and -1 becomes 65535. Fractions are cut off, so 1.5 gives 1.
// Strings must be a number from end to end with at most one sign. Arrays and integers as large as
// 2 to the 63rd are refused with an exception.
TEST(ReceivingSessionTest, DelaySettings) {
    struct Row {
        Json::Value value;
        std::optional<int> delay;  // none: refused
    };
    const Row rows[] = {
        {Json::Value(), 65535},
        {0, 0},
        {65535, 65535},
        {"+12", 12},
        {"12", 12},
        // Kept in 16 bits, as the delay is held.
        {70000, 4464},
        {-1, 65535},
        {"-1", 65535},
        {"70000", 4464},
        {1.5, 1},
        {true, 1},
        {"12x", {}},
        {"", {}},
        {"-", {}},
        {"+-5", {}},
        {Ints({1}), {}},
        {Json::Value(Json::UInt64(1) << 63), {}},
    };
    for (const auto& r : rows) {
        HostDouble host;
        auto s = host.make(1);
        Json::Value value;
        value["name"] = "Before";
        // No row expects 7, so a delay of 7 after the change shows that the refused value left the
        // old one in place.
        value["delay"] = 7;
        s->configure(Message("$.sessions.sinks", value));
        Json::Value change;
        change["name"] = "After";
        change["delay"] = r.value;
        if (r.delay) {
            s->configure(Message("$.sessions.sinks", change));
            EXPECT_EQ(s->delay(), *r.delay) << device::WriteCompactJson(r.value);
        } else {
            // A message is not applied as a unit: the exception stops it at the delay, and members
            // handled earlier stay changed. That is why the name is "After" while the delay is
            // still 7.
            EXPECT_ANY_THROW(s->configure(Message("$.sessions.sinks", change)))
                << device::WriteCompactJson(r.value);
            EXPECT_EQ(s->delay(), 7) << device::WriteCompactJson(r.value);
            EXPECT_EQ(s->name(), "After");  // handled before the delay
        }
    }
}

// Compares the last published message, which carries the whole sink under its own path. What the
// description says is shown even when the session is refused, so a user can see why; reception
// statistics appear only for a running stream.
TEST(ReceivingSessionTest, PublishedState) {
    struct Row {
        const char* what;
        const char* source;
        Json::Value delay;
        std::shared_ptr<const sdp::session_description> sdp;
        std::function<void(const Json::Value&)> check;
    };
    const std::vector<Row> rows = {
        {"no description", kSource, 5, nullptr,
         [](const Json::Value& v) {
             const Json::Value& d = v["state"]["sdp"];
             // Without a description the members are still present, as empty strings and a zero
             // count, so a reader of the state need not test for them.
             EXPECT_EQ(d["name"], "");
             EXPECT_EQ(d["clockDomain"], "");
             EXPECT_EQ(d["address"], "");
             EXPECT_EQ(d["payload"], "");
             EXPECT_EQ(d["channelCount"], 0);
             EXPECT_EQ(v["state"]["rtspHost"], "");
             EXPECT_EQ(v["source"], "Stage Box 1@stage");
             EXPECT_EQ(v["delay"], 5);
             EXPECT_EQ(v["state"]["code"], 0);
             // An empty object, not null: the stream entry keeps its shape while nothing is
             // received.
             EXPECT_EQ(v["streams"][0]["stats"], Json::Value(Json::objectValue));
         }},
        {"streaming", "rtsp://192.0.2.20/by-id/7", Json::Value(), Fixture("eight_channels.sdp"),
         [](const Json::Value& v) {
             const Json::Value& d = v["state"]["sdp"];
             EXPECT_EQ(d["name"], "Stage Box 1");
             EXPECT_EQ(d["clockDomain"], "PTPv2 0");
             // Published as the connection line has it, with the /32 suffix, whereas group() gives
             // the bare group.
             EXPECT_EQ(d["address"], "239.69.1.10/32");
             EXPECT_EQ(d["payload"], "98 L24/48000/8");
             // Read through asInt() because comparing two Json::Value objects treats signed and
             // unsigned integers as different types, even when the numbers are equal.
             EXPECT_EQ(d["channelCount"].asInt(), 8);
             EXPECT_EQ(v["source"], "rtsp://192.0.2.20/by-id/7");
             EXPECT_EQ(v["delay"], 65535);
             EXPECT_EQ(v["state"]["code"], 3);
             EXPECT_EQ(v["streams"][0]["map"], Range(0, 8));
             // No reception figures: none are claimed.
             EXPECT_EQ(v["streams"][0]["stats"]["rtcpPackets"], Json::Value(Json::arrayValue));
             EXPECT_EQ(v["streams"][0]["stats"]["cname"], rtp_session_sink::kCanonicalName);
         }},
        {"refused", kSource, 0, Fixture("other_domain.sdp"),
         [](const Json::Value& v) {
             EXPECT_EQ(v["state"]["code"], -21);
             EXPECT_EQ(v["state"]["sdp"]["clockDomain"], "PTPv2 1");
             EXPECT_FALSE(v["streams"][0]["stats"].isMember("rtcpPackets"));
         }},
        {"no channel count", kSource, 0, Fixture("mono_no_count.sdp"),
         [](const Json::Value& v) {
             // The payload text is not completed with a count, but a format without one is taken
             // as one channel.
             EXPECT_EQ(v["state"]["sdp"]["payload"], "96 L24/48000");
             EXPECT_EQ(v["state"]["sdp"]["channelCount"].asInt(), 1);
             EXPECT_EQ(v["state"]["sdp"]["address"], "239.69.1.17/32");
         }},
    };
    for (const auto& r : rows) {
        HostDouble host;
        auto s = host.make(3);
        Json::Value value;
        value["source"] = r.source;
        value["delay"] = r.delay;
        s->configure(Message("$.sessions.sinks", value));
        // Without a description, the message checked below is the one configure() published by
        // itself.
        if (r.sdp) {
            s->set_sdp(r.sdp);
            s->apply_sdp();
        }
        ASSERT_FALSE(host.published.empty()) << r.what;
        const Json::Value& m = host.published.back();
        EXPECT_EQ(m["path"], SinkPath(3)) << r.what;
        r.check(m["value"]);
    }
}

// After disconnect() the status is 0 and the description is gone, as for a sink that has not yet
// received one. The new state is published, so clients do not go on seeing a running stream.
TEST(ReceivingSessionTest, DisconnectStopsAndWaitsForANewDescription) {
    HostDouble host;
    auto s = Sink(host, 1, Fixture("eight_channels.sdp"));
    ASSERT_EQ(s->status(), 3);
    host.log.clear();
    s->disconnect();
    EXPECT_EQ(s->status(), 0);
    EXPECT_EQ(s->sdp(), nullptr);
    EXPECT_EQ(host.log, (std::vector<std::string>{"remove 1", "leave 239.69.1.10", "stopped"}));
    EXPECT_EQ(host.published.back()["value"]["state"]["code"], 0);
}

// The destructor takes the stream off the engine and leaves the group, but calls no "stopped"
// hook. The inner block ends the life of the sink while the host is still there to log it; another
// owner of the sink would keep the log empty at that point.
TEST(ReceivingSessionTest, DestructionRemovesTheStreamWithoutTheHook) {
    HostDouble host;
    {
        auto s = Sink(host, 1, Fixture("eight_channels.sdp"));
        host.log.clear();
    }
    EXPECT_EQ(host.log, (std::vector<std::string>{"remove 1", "leave 239.69.1.10"}));
}

// A removal that comes between the read of a description and its application (a sink added
// and removed in one batch while its source answers) leaves nothing: the sink puts no stream on
// the engine, joins no group and publishes no state of a session that is gone.
TEST(ReceivingSessionTest, ASinkThatLeftItsDeviceAppliesNoDescription) {
    HostDouble host;
    auto s = host.make(1);
    Json::Value value(Json::objectValue);
    value["io"] = "Audio Device";
    value["source"] = kSource;
    value["name"] = "Sink 1";
    s->configure(Message("$.sessions.sinks", value));
    s->set_sdp(Fixture("eight_channels.sdp"));
    // Stands for the removal by the device: stop() first, then close_connection(). The source and
    // the description are both set by now, so having left is the one thing that can hold back the
    // apply_sdp() below.
    s->stop();
    s->close_connection();
    host.log.clear();
    host.published.clear();
    s->apply_sdp();
    EXPECT_TRUE(host.log.empty()) << host.log.front();
    EXPECT_TRUE(host.published.empty());
    EXPECT_EQ(s->stream_id(), 0u);
}

// The mode matters at 352800 alone. At 48000 the DSD names are refused even in mode 1, where
// DSD256 is accepted at the high rate, and L24 is refused in modes 2 and 7 at 352800. Names are
// compared with their case, so "l24" is unknown.
TEST(ReceivingSessionTest, EngineEncodings) {
    struct Row {
        unsigned rate, mode;
        const char* encoding;
        bool accepted;
    };
    const Row rows[] = {
        {48000, 0, "L24", true},         {48000, 0, "L16", true},     {48000, 0, "L2432", false},
        {48000, 0, "DSD64", false},      {48000, 0, "l24", false},    {48000, 1, "DSD256", false},
        {352800, 1, "DSD256", true},     {352800, 0, "DSD64", false}, {352800, 2, "DSD64_32", true},
        {352800, 2, "L24", false},       {352800, 3, "DSD128", true}, {352800, 4, "DSD256", true},
        {352800, 4, "DSD128_32", false}, {352800, 7, "L24", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(device::EngineAcceptsEncoding(r.rate, r.mode, r.encoding), r.accepted)
            << r.rate << " " << r.mode << " " << r.encoding;
}

// At 352.8 kHz a sink plays each format of the codec table in the modes its row names; at any
// other rate, the PCM formats only, whatever the mode.
TEST(ReceivingSessionTest, EveryFormatOfTheCodecTableIsPlayedInItsModes) {
    using rtp_codec_cases::kPcm;
    for (const auto& c : rtp_codec_cases::kRtpCodecCases) {
        for (unsigned mode = 0; mode <= 5; ++mode) {
            SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(mode));
            // Bit n of plays stands for mode n: a row with bits 1 and 4 set, value 18, must be
            // accepted in modes 1 and 4 and refused in 0, 2, 3 and 5.
            EXPECT_EQ(device::EngineAcceptsEncoding(352800, mode, c.name),
                      ((c.plays >> mode) & 1) != 0);
            EXPECT_EQ(device::EngineAcceptsEncoding(48000, mode, c.name), (c.plays & kPcm) != 0);
        }
    }
    for (const char* name : rtp_codec_cases::kUnknownCodecNames) {
        for (unsigned mode = 0; mode <= 5; ++mode)
            EXPECT_FALSE(device::EngineAcceptsEncoding(352800, mode, name)) << name << mode;
    }
}

// Replaces the description of a running stream with one whose encoding differs only in case. The
// sink must take the old stream off before it reports -104, since that stream no longer matches
// the description in force. The engine double is declared first, so it outlives the sink that
// points to it.
TEST(ReceivingSessionTest, RefusedEncodingStopsTheSink) {
    device::testing::manager_double engine;
    HostDouble host;
    auto s = std::make_shared<device::tessel_session_sink>(host.self, 1, &engine);
    host.sinks.push_back(s);
    Json::Value value;
    value["source"] = kSource;
    s->configure(Message("$.sessions.sinks", value));
    s->set_sdp(Fixture("eight_channels.sdp"));
    s->apply_sdp();
    ASSERT_EQ(s->status(), 3);
    s->set_sdp(
        Parse(Edited("eight_channels.sdp", "a=rtpmap:98 L24/48000/8", "a=rtpmap:98 l24/48000/8")));
    s->apply_sdp();
    EXPECT_EQ(s->status(), -104);
    EXPECT_EQ(s->stream_id(), 0u);
    EXPECT_EQ(host.published.back()["value"]["state"]["code"], -104);
}

}  // namespace

namespace device::testing {
namespace {

using SinkDeviceTest = TesselDeviceTest;

// Stream commands only: state queries also ask the engine about its timecode ports.
std::vector<IODeviceCommand> StreamCommands(manager_double& manager) {
    // Of the commands kept, 5 adds a stream, 6 removes one and 7 renames one. The manager's log
    // grows until it is cleared, so tests index into the list in the order the commands were sent.
    std::vector<IODeviceCommand> out;
    for (auto& c : manager.commands())
        if (c.command >= 5 && c.command <= 7) out.push_back(c);
    return out;
}

Json::Value SinkObject(const std::string& name) {
    Json::Value value;
    value["io"] = "Audio Device";
    value["name"] = name;
    value["source"] = kSource;
    return value;
}

// Follows one sink from the settings message to the bytes the engine receives. It is made through
// path 0, and the device gives it its real id, which the later messages must use. The test keeps
// its own pointer to the sink, so its stream id can still be read after the device has dropped it.
TEST_F(SinkDeviceTest, SinksOfTheDeviceReachTheEngine) {
    make_device();
    dev->configure(Message(SinkPath(0), SinkObject("Desk")));
    auto sinks = dev->sinks();
    ASSERT_EQ(sinks.size(), 1u);
    auto sink = std::dynamic_pointer_cast<tessel_session_sink>(sinks.begin()->second);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->get_io(), "Audio Device");
    // Making the device and the sink may already have logged calls; from here on, the command and
    // group logs hold what the description sets off.
    manager.clear();
    groups->log.clear();

    sink->set_sdp(Fixture("eight_channels.sdp"));
    sink->apply_sdp();
    ASSERT_EQ(sink->status(), 3);
    auto commands = StreamCommands(manager);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].command, 5u);
    ASSERT_EQ(commands[0].input.size(), 387u);
    CRTP_stream_info record;
    // The size was asserted just above, so the copy does not read past the command's input.
    std::memcpy(static_cast<void*>(&record), commands[0].input.data(), 387);
    EXPECT_EQ(+record.RTCPSrcIP, 0x7F000001u);
    EXPECT_EQ(+record.PlayOutDelay, 128u);  // framecount 48 against 64 frames a period
    EXPECT_EQ(groups->log, (std::vector<std::string>{"join 239.69.1.10"}));
    EXPECT_EQ(state()["sessions"]["sinks"][0]["state"]["code"], 3);

    const std::string path = SinkPath(sink->id());
    // The device hands a sink its own path or its stream's; members are inside the value.
    Json::Value rename;
    rename["name"] = "Front";
    dev->configure(Message(path, rename));
    commands = StreamCommands(manager);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[1].command, 7u);
    // The first 8 bytes of the input hold the stream's handle, as in the removal further down; the
    // zero-terminated name starts behind them.
    EXPECT_STREQ(reinterpret_cast<const char*>(commands[1].input.data() + 8), "Front");

    // A null value at a sink's own path removes the sink, and with it the stream and the group
    // membership.
    dev->configure(Message(path, Json::Value()));
    commands = StreamCommands(manager);
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[2].command, 6u);
    uint64_t removed = 0;
    std::memcpy(&removed, commands[2].input.data(), 8);
    EXPECT_EQ(removed, 0x1122334455667788ull);
    EXPECT_EQ(groups->log, (std::vector<std::string>{"join 239.69.1.10", "leave 239.69.1.10"}));
    EXPECT_TRUE(dev->sinks().empty());
    EXPECT_EQ(sink->stream_id(), 0u);
}

// The settings have to survive the device object: the first device is taken out of the handler and
// released before a second one is made, which then finds the sink in the stored configuration. The
// map is sent separately through the stream's path, so that form is saved as well.
TEST_F(SinkDeviceTest, SinksAreSavedAndLoadedAgain) {
    make_device();
    Json::Value value = SinkObject("Desk");
    value["delay"] = 300;
    dev->configure(Message(SinkPath(0), value));
    const uint32_t id = dev->sinks().begin()->first;
    Json::Value stream;
    stream["map"] = Range(4, 8);
    dev->configure(Message(SinkPath(id) + ".streams[0]", stream));
    handler->remove_service(dev);
    dev.reset();
    make_device();
    auto sinks = dev->sinks();
    ASSERT_EQ(sinks.size(), 1u);
    auto sink = std::dynamic_pointer_cast<tessel_session_sink>(sinks.begin()->second);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->name(), "Desk");
    EXPECT_EQ(sink->delay(), 300);
    EXPECT_EQ(sink->source(), "ravenna_session:Stage Box 1@stage");
    // Eight outputs from 4. The default map would have started at 0, so this cannot pass without
    // the saved map.
    EXPECT_EQ(sink->map(), (std::vector<int32_t>{4, 5, 6, 7, 8, 9, 10, 11}));
}

// An RTSP source on the test's I/O service: answers every DESCRIBE with the eight-channel
// description and keeps the request line of each.
class DescribingPeer {
public:
    // Port 0 lets the system pick a free port, which url() reads back from the acceptor. The
    // constructor only queues the first accept; nothing is answered until the test runs the I/O
    // service.
    explicit DescribingPeer(boost::asio::io_context& io)
        : acceptor_(io, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        accept();
    }
    std::string url(const std::string& name) const {
        return "rtsp://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) +
               "/by-name/" + name;
    }
    std::vector<std::string> heard;

private:
    // State of one connection, shared by its pending handlers. They keep the socket and both
    // buffers alive; out in particular must last until async_write is done, since the buffer
    // passed to it does not own the text.
    struct client {
        explicit client(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}
        boost::asio::ip::tcp::socket socket;
        boost::asio::streambuf in;
        std::string out;
    };
    void accept() {
        acceptor_.async_accept([this](const boost::system::error_code& e,
                                      boost::asio::ip::tcp::socket s) {
            // An error, such as the acceptor being closed, ends the chain without touching the
            // peer, which may be gone by then.
            if (e) return;
            serve(std::make_shared<client>(std::move(s)));
            accept();
        });
    }
    void serve(std::shared_ptr<client> c) {
        // Answers one request and, once the reply is written, waits for the next on the same
        // connection. The read may bring in more than one header block: n counts up to the end of
        // the first, and consume(n) leaves the rest for the next round.
        boost::asio::async_read_until(
            c->socket, c->in, "\r\n\r\n", [this, c](const boost::system::error_code& e, std::size_t n) {
                if (e) return;
                std::string head(boost::asio::buffers_begin(c->in.data()),
                                 boost::asio::buffers_begin(c->in.data()) + n);
                c->in.consume(n);
                heard.push_back(head.substr(0, head.find("\r\n")));
                const auto at = head.find("CSeq: ");
                // The reply must repeat the request's sequence number for the client to match the
                // two. "CSeq: " is 6 characters long: with the header at 40 and its line end at
                // 47, the value starts at 46 and is 47 - 40 - 6 = 1 character long.
                const std::string cseq =
                    at == std::string::npos ? "0" : head.substr(at + 6, head.find("\r\n", at) - at - 6);
                const std::string body = sink_test::ReadFixture("eight_channels.sdp");
                c->out = "RTSP/1.0 200 OK\r\nCSeq: " + cseq +
                         "\r\nContent-Type: application/sdp\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body;
                boost::asio::async_write(c->socket, boost::asio::buffer(c->out),
                                         [this, c](const boost::system::error_code& e, std::size_t) {
                                             if (!e) serve(c);
                                         });
            });
    }
    boost::asio::ip::tcp::acceptor acceptor_;
};

// Adding a sink only queues its connect on the I/O service, which this test holds still, so the
// sink can leave in between. The second sink proves that the queue was worked through: its request
// arrives, and by then the earlier connect of the first would have run as well.
TEST_F(SinkDeviceTest, ASinkThatLeftBeforeItsConnectRanDoesNothing) {
    struct Case {
        const char* name;
        std::function<void(tessel_device&, uint32_t)> leave;
    };
    for (const Case& c : {
             Case{"removed by a settings message",
                  [](tessel_device& d, uint32_t id) {
                      d.configure(Message(SinkPath(id), Json::Value()));
                  }},
             Case{"cleared as the node stops", [](tessel_device& d, uint32_t) { d.ClearSessions(); }},
         }) {
        SCOPED_TRACE(c.name);
        // The node's I/O service runs only when the test says.
        auto io = std::make_shared<boost::asio::io_context>();
        // Both are registered before make_device(), so that the connections run on the service
        // this test steps by hand.
        tools::resolver::register_instance<boost::asio::io_context>(io);
        tools::resolver::register_instance<httprtsp::client_factory>(
            std::make_shared<httprtsp::client_factory>(io));
        std::optional<DescribingPeer> peer(std::in_place, *io);
        make_device();
        ASSERT_EQ(dev->ready(), 1);
        manager.clear();
        // Its connect is queued when it leaves; a sink made after it connects after it.
        Json::Value ghost = SinkObject("ghost");
        ghost["source"] = peer->url("ghost");
        ::testing::internal::CaptureStdout();
        dev->configure(Message(SinkPath(0), ghost));
        // A weak pointer, so that the test does not itself keep alive the sink whose release it
        // checks at the end.
        std::weak_ptr<session_sink_base> left;
        uint32_t id = 0;
        for (const auto& [i, sink] : dev->sinks()) {
            id = i;
            left = sink;
        }
        c.leave(*dev, id);
        Json::Value kept = SinkObject("kept");
        kept["source"] = peer->url("kept");
        dev->configure(Message(SinkPath(0), kept));
        // Runs until the kept sink has added its stream, for at most 1000 steps of 10 ms, about 10
        // seconds. restart() is needed before each run because an io_context that ran out of work
        // stays stopped.
        for (int step = 0; step < 1000 && StreamCommands(manager).empty(); ++step) {
            io->restart();
            io->run_for(std::chrono::milliseconds(10));
        }
        // One more pass over the handlers that are ready, so that a late request or stream command
        // of the removed sink would still show up in the checks below.
        io->restart();
        io->poll();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(peer->heard,
                  (std::vector<std::string>{"DESCRIBE " + peer->url("kept") + " RTSP/1.0"}));
        EXPECT_EQ(StreamCommands(manager).size(), 1u);
        EXPECT_EQ(out.find("for Sink ghost"), std::string::npos) << out;
        EXPECT_NE(out.find("received SDP (DESCRIBE) for Sink kept"), std::string::npos) << out;
        // Nothing holds it: no connection of its own that would hold it in turn.
        EXPECT_TRUE(left.expired());

        // The order of the teardown matters. The device goes first, then the client connections
        // are closed, and the poll lets their handlers finish while the peer they point to still
        // exists. Only then are the peer and the registrations dropped.
        handler->remove_service(dev);
        dev.reset();
        tools::resolver::resolve<httprtsp::client_factory>()->close_all(std::chrono::milliseconds(0));
        io->restart();
        io->poll();
        peer.reset();
        // Without this, the device of the next case would load the kept sink from the stored
        // configuration, and its request would be heard as well.
        std::filesystem::remove(folder + "/Tessel_RAVENNA.cfg");
        tools::resolver::unregister<httprtsp::client_factory>();
        tools::resolver::unregister<boost::asio::io_context>();
    }
}

}  // namespace
}  // namespace device::testing
