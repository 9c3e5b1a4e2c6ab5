/*
 * Drives sending sessions against a host double and checks the streams, status codes, SDP texts
 * and registrations that result. A test makes a source, calls started, configure or restart on it,
 * and then reads what the host recorded: streams added, streams live, names registered and
 * messages published. Registration answers arrive only when a test calls on_state, so each test
 * picks their order. Settings arrive as a path and a value, and the form of the path decides which
 * members are taken.
 */
#include "ravenna/device/tessel_session_source.h"
#include "ravenna/device/tests/manager_double.h"
#include "ravenna/device/tests/source_host_double.h"
#include "vncommon/channel/tests/rtp_codec_cases.h"

namespace {

using device::registration_state;
using device::rtp_session_source;
using device::standard_session_source;
using SourceHost = source_test::HostDouble;

Json::Value SettingsMessage(const std::string& path, const Json::Value& value) {
    Json::Value m;
    m["path"] = path;
    m["value"] = value;
    return m;
}

// An empty member addresses the whole source: Path(3, "") is "$.sessions.sources[?(@.id==3)][0]",
// the path under which a source publishes its state.
std::string Path(uint32_t id, const std::string& member) {
    return "$.sessions.sources[?(@.id==" + std::to_string(id) + ")][0]" + member;
}

// Map(2, -1) is [-1, 0] and Map(3, 2) is [2, 3, 4]. A count of 0 gives an empty array and not
// null, because the value starts as an array.
Json::Value Map(int count, int first = 0) {
    Json::Value map(Json::arrayValue);
    for (int i = 0; i < count; ++i) map.append(first + i);
    return map;
}

TEST(SendingSessionTest, StartsWithDefaultsAndHandsItsStreamToTheDevice) {
    SourceHost host;
    auto s = host.make(3);
    EXPECT_EQ(s->address(), "239.1.10.20");
    EXPECT_EQ(s->name(), "Studio_3");
    s->started();
    EXPECT_EQ(s->status(), standard_session_source::kStreaming);
    ASSERT_EQ(host.added.size(), 1u);
    const auto& st = host.added[0];
    EXPECT_EQ(st.GetName(), "Studio_3");
    EXPECT_EQ(+st.DestIP, 0xEF010A14u);
    EXPECT_EQ(+st.UDPPort, 5678);
    EXPECT_EQ(+st.SrcIP, 0xC000020Au);
    EXPECT_EQ(+st.RTCPSrcIP, 0xC000020Au);
    EXPECT_EQ(+st.TTL, 127);
    EXPECT_EQ(+st.DSCP, 34);
    EXPECT_EQ(+st.PayloadType, 98);
    EXPECT_EQ(+st.Channels, 8);
    // The same pair appears in the session's SDP as "framecount:32-64".
    EXPECT_EQ(+st.PacketSamples, 32u);
    EXPECT_EQ(+st.FrameSize, 64u);
    EXPECT_EQ(+st.Source, 1);
    EXPECT_EQ(+st.SessionNumber, 3u);
    EXPECT_EQ(st.GetCodec(), "L24");
    EXPECT_EQ(+st.WordLength, 3);
    // The last of the eight default channels maps to itself.
    EXPECT_EQ(st.GetRouting(7), 7u);
    EXPECT_EQ(+st.SSRC, s->ssrc());
    EXPECT_EQ(+st.SSRCValid, 1);
    ASSERT_FALSE(host.published.empty());
    EXPECT_EQ(host.published.back()["value"]["state"]["code"].asInt(), 2);
    EXPECT_EQ(host.published.back()["path"].asString(), Path(3, ""));
}

TEST(SendingSessionTest, Validation) {
    // An empty other means that no second source exists; map_count and first are the arguments for
    // Map().
    struct Row {
        const char* address;
        const char* other;
        int map_count;
        int first;
        int expected;
    };
    const Row rows[] = {
        {"239.9.9.9", "", 3, 0, 2},
        {"", "", 3, 0, -105},
        {"239.1.2.3:x", "", 3, 0, -105},
        {"stream.example", "", 3, 0, -105},
        {"239.1.2.3:5678", "239.1.2.3", 3, 0, -104},
        {"239.1.2.3:5004", "239.1.2.3", 3, 0, 2},
        {"239.1.2.3", "239.1.2.3::5678", 3, 0, -104},
        {"239.9.9.9", "", 0, 0, -102},
        {"239.9.9.9", "", 2, -1, -100},
        {"239.9.9.9", "", 3, 2, -100},  // the I/O has four inputs, input 3 unusable
    };
    for (const auto& r : rows) {
        SourceHost host;
        Json::Value io;
        io["id"] = "io0";
        io["name"] = "io0";
        for (int i = 0; i < 4; ++i) io["ins"][i]["state"]["_status"] = i < 3 ? 1 : 0;
        host.ios_value.append(io);
        auto s = host.make(1, "239.200.0.1");
        // The returned pointer can be dropped because host.sources keeps the second source alive,
        // and the clash depends on it being there.
        if (*r.other) host.make(2, r.other);
        s->set_address(r.address);
        s->configure(SettingsMessage(Path(1, ".streams[0].map"), Map(r.map_count, r.first)));
        EXPECT_EQ(s->status(), r.expected) << r.address << " / " << r.other;
    }
}

// The Tessel source announces what the engine sends at its rate and mode, and refuses a stored
// codec the engine cannot send with -106.
TEST(SendingSessionTest, TesselCodecFollowsTheEngine) {
    // stored is the codec set on the source and announced the one it reports, which differ when
    // the engine's mode dictates the format. fits is the expected result of check_codec.
    struct Row {
        unsigned rate, mode;
        const char* stored;
        const char* announced;
        int payload_type;
        bool fits;
    };
    // At 352800 Hz, modes 2 to 4 replace the stored codec, so L2432 fits in mode 4 although mode 0
    // refuses it. The unlisted mode 9 leaves the stored codec in place. The "l24" row shows that
    // the engine check is case-sensitive.
    const Row rows[] = {
        {48000, 0, "L24", "L24", 98, true},
        {48000, 0, "L16", "L16", 98, true},
        {96000, 0, "L2432", "L2432", 98, false},
        {48000, 0, "l24", "l24", 98, false},
        {48000, 2, "L24", "L24", 98, true},  // DSD words only at 352800 Hz
        {352800, 0, "L24", "L24", 98, true},
        {352800, 0, "L2432", "L2432", 98, false},
        {352800, 1, "L2432", "L2432", 98, true},  // DXD carries what it is given
        {352800, 2, "L24", "DSD64_32", 99, true},
        {352800, 3, "L24", "DSD128_32", 100, true},
        {352800, 4, "L2432", "DSD256", 101, true},
        {352800, 9, "L24", "L24", 98, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.rate) + " mode " + std::to_string(r.mode) + " " + r.stored);
        // Declared before the host so that it is destroyed after it: the source gets a raw pointer
        // to the engine and stays in host.sources until the host goes.
        device::testing::manager_double engine;
        engine.audio_mode = r.mode;
        SourceHost host;
        host.rate = r.rate;
        Json::Value io;
        io["id"] = "io0";
        io["name"] = "io0";
        for (int i = 0; i < 4; ++i) io["ins"][i]["state"]["_status"] = 1;
        host.ios_value.append(io);
        // Built by hand because it needs the engine, so adding it to host.sources and calling
        // initialize have to be done here as well.
        auto s = std::make_shared<device::tessel_session_source>(host, 1, &engine);
        host.sources.push_back(s);
        s->initialize();
        // Setting succeeds even for codecs the engine cannot send; the refusal shows later, as
        // status -106 after configure.
        ASSERT_TRUE(s->set_codec(r.stored));
        s->set_address("239.9.9.9");
        EXPECT_EQ(s->get_codec(), r.announced);
        EXPECT_EQ(+s->get_payload_type(), r.payload_type);
        EXPECT_EQ(s->check_codec(), r.fits);
        s->configure(SettingsMessage(Path(1, ".streams[0].map"), Map(3)));
        // For a codec that fits, only the codec refusal is ruled out; the status is not pinned any
        // further.
        if (r.fits)
            EXPECT_NE(s->status(), -106);
        else
            EXPECT_EQ(s->status(), -106);
    }
}

// Each format of the codec table: sent as set in the modes its row names (at any rate but
// 352.8 kHz, the PCM formats only), sent whatever the setting in its own DSD mode, and taken as
// a source's setting only where the row says so.
TEST(SendingSessionTest, EveryFormatOfTheCodecTableIsSentAndSetAsItsRowSays) {
    using rtp_codec_cases::kPcm;
    for (const auto& c : rtp_codec_cases::kRtpCodecCases) {
        SCOPED_TRACE(c.name);
        for (unsigned mode = 0; mode <= 4; ++mode) {
            // Bit n of sends stands for mode n, so a row with bit 2 set must be sendable in mode
            // 2.
            EXPECT_EQ(device::EngineSendsCodec(352800, mode, c.name), ((c.sends >> mode) & 1) != 0)
                << mode;
            EXPECT_EQ(device::EngineSendsCodec(48000, mode, c.name), (c.sends & kPcm) != 0) << mode;
        }
        // A negative sentInMode marks a format that no mode forces.
        if (c.sentInMode >= 0) {
            // The setting passed is L16, so getting the row's name back proves that the mode
            // overrode it. At 48000 Hz the same mode must leave L16 alone.
            EXPECT_EQ(device::EngineSourceCodec(352800, static_cast<unsigned>(c.sentInMode), "L16"),
                      c.name);
            EXPECT_EQ(device::EngineSourceCodec(48000, static_cast<unsigned>(c.sentInMode), "L16"),
                      "L16");
        }
        SourceHost host;
        auto s = host.make(1);
        // Starting from a known codec makes a refused set_codec visible: L16 must still be there
        // afterwards.
        ASSERT_TRUE(s->set_codec("L16"));
        EXPECT_EQ(s->set_codec(c.name), c.settable);
        EXPECT_EQ(s->get_codec(), c.settable ? c.name : "L16");
    }
    // Modes 0 and 1 and the unlisted mode 5 force no format, so the setting stands.
    for (unsigned mode : {0u, 1u, 5u})
        EXPECT_EQ(device::EngineSourceCodec(352800, mode, "L16"), "L16") << mode;
}

TEST(SendingSessionTest, StreamsThatCannotBeCutAreRefusedWithoutArithmetic) {
    struct Row {
        const char* codec;
        int channels;
        unsigned frames;
    };
    // With 487 channels of L24 a single sample frame takes 487 * 3 = 1461 bytes; adding 12 for
    // RTP, 8 for UDP and 20 for IPv4 gives 1501, one more than an Ethernet packet holds. 731
    // channels of L16 come to 1462 bytes. The 0 row would leave nothing to divide into packets.
    const Row rows[] = {{"L24", 65, 64},    {"L24", 257, 64}, {"L24", 487, 64}, {"L16", 731, 64},
                        {"L2432", 366, 64}, {"L24", 8, 0},    {"AM824", 8, 64}};
    for (const auto& r : rows) {
        SourceHost host;
        host.frame_size = r.frames;
        auto s = host.make(1);
        s->set_codec(r.codec);
        s->configure(SettingsMessage(Path(1, ".streams[0].map"), Map(r.channels)));
        EXPECT_EQ(s->status(), standard_session_source::kStreamFailed) << r.codec << r.channels;
        EXPECT_TRUE(host.live.empty());
        Json::Value state;
        // The refused map must still be in the state, so a failed stream does not lose the user's
        // setting.
        s->get_state(state);
        EXPECT_EQ(state["streams"][0]["map"].size(), static_cast<unsigned>(r.channels));
    }
}

TEST(SendingSessionTest, SsrcAndVersionFollowTheDescription) {
    SourceHost host;
    auto s = host.make(1);
    s->started();
    const auto first = s->ssrc();
    const auto text = s->get_sdp("192.0.2.10", false);
    // A restart that leaves the description unchanged keeps SSRC and version, and replaces the
    // stream instead of adding a second live one.
    s->restart();
    EXPECT_EQ(s->ssrc(), first);
    EXPECT_EQ(s->get_sdp("192.0.2.10", false), text);
    EXPECT_EQ(host.live.size(), 1u);
    s->configure(SettingsMessage(Path(1, ".streams[0].codec"), "L16"));
    EXPECT_EQ(s->status(), standard_session_source::kStreaming);
    EXPECT_NE(s->ssrc(), first);
    const auto changed = s->get_sdp("192.0.2.10", false);
    // In "o=- 1 1" the first number is the source id and the second the version, which went from 0
    // to 1 with the codec change.
    EXPECT_NE(changed.find("o=- 1 1 IN IP4 192.0.2.10"), std::string::npos) << changed;
    EXPECT_NE(changed.find("a=rtpmap:98 L16/48000/8"), std::string::npos);
    // Refused codecs keep the stored one but still restart.
    s->configure(SettingsMessage(Path(1, ".streams[0].codec"), "DSD128"));
    EXPECT_EQ(s->get_codec(), "L16");
    // One stream each for started, restart, the change to L16 and the refused DSD128.
    EXPECT_EQ(host.added.size(), 4u);
}

TEST(SendingSessionTest, RenameKeepsTheStreamAndMapRestartsIt) {
    SourceHost host;
    auto s = host.make(1);
    s->started();
    const auto streams = host.added.size();
    s->configure(SettingsMessage("$.sessions.sources", [] {
        Json::Value v;
        v["name"] = "Desk";
        v["codec"] = "L16";  // the collection form takes io, name and map only
        v["address"] = "239.5.5.5";
        return v;
    }()));
    EXPECT_EQ(host.added.size(), streams);
    EXPECT_EQ(s->status(), standard_session_source::kStreaming);
    // The live stream is renamed in place; no new one was added.
    EXPECT_EQ(host.live.begin()->second, "Desk");
    EXPECT_EQ(s->get_codec(), "L24");
    EXPECT_EQ(s->address(), "239.1.10.20");
    Json::Value v;
    v["map"] = Map(2);
    // Unlike the name, the map changes the channel count of the stream, so here a new stream has
    // to replace the old one.
    s->configure(SettingsMessage("$.sessions.sources", v));
    EXPECT_EQ(host.added.size(), streams + 1);
    EXPECT_EQ(+host.added.back().Channels, 2);
    EXPECT_EQ(host.live.size(), 1u);
}

TEST(SendingSessionTest, DescriptionsBeforeAndWhileStreaming) {
    SourceHost host;
    auto s = host.make(3, "239.1.0.0");
    s->register_name("Studio");
    // Before started there is no media section, only the session lines. Starting appends the "m="
    // part but leaves the version at 0.
    EXPECT_EQ(s->get_sdp("192.168.1.20", false),
              "v=0\r\no=- 3 0 IN IP4 192.168.1.20\r\ns=Studio\r\nt=0 0\r\n"
              "a=clock-domain:PTPv2 0\r\n");
    s->started();
    EXPECT_EQ(s->get_sdp("192.168.1.20", false),
              "v=0\r\no=- 3 0 IN IP4 192.168.1.20\r\ns=Studio\r\nt=0 0\r\n"
              "a=clock-domain:PTPv2 0\r\nm=audio 5678 RTP/AVP 98\r\nc=IN IP4 239.1.0.0\r\n"
              "a=rtpmap:98 L24/48000/8\r\na=sync-time:0\r\na=framecount:32-64\r\n");
}

// Records what a source sends to it. With broken set, asking for its address throws, like a
// connection that has gone away.
class ClientDouble : public device::source_client {
public:
    explicit ClientDouble(std::string address, bool broken = false)
        : address_(std::move(address)), broken_(broken) {}
    std::string local_address() override {
        if (broken_) throw std::runtime_error("closed");
        return address_;
    }
    uint16_t local_port() override { return 8080; }
    void send(const std::string& request) override { sent.push_back(request); }
    void close() override { closed = true; }
    std::vector<std::string> sent;
    bool closed = false;

private:
    std::string address_;
    bool broken_;
};

TEST(SendingSessionTest, AnnouncesToEachClientOnItsOwnAddress) {
    SourceHost host;
    auto s = host.make(4);
    auto a = std::make_shared<ClientDouble>("192.0.2.10");
    auto broken = std::make_shared<ClientDouble>("", true);
    auto b = std::make_shared<ClientDouble>("198.51.100.10");
    s->add_client(a);
    // Placed between the two working clients so that its exception would keep b from being served
    // if it ended the loop.
    s->add_client(broken);
    s->add_client(b);
    s->started();
    s->announce();
    // One request comes from started and one from announce.
    ASSERT_EQ(a->sent.size(), 2u);
    ASSERT_EQ(b->sent.size(), 2u);
    EXPECT_TRUE(broken->sent.empty());
    // rfind with position 0 can match only at the very start, which makes this a prefix test that
    // leaves the length open.
    EXPECT_EQ(a->sent[0].rfind("ANNOUNCE rtsp://192.0.2.10:8080/by-id/4 RTSP/1.0\r\nCSeq: 1\r\n"
                               "Content-Type: application/sdp\r\nContent-Length: ",
                               0),
              0u)
        << a->sent[0];
    EXPECT_NE(a->sent[1].find("CSeq: 2\r\n"), std::string::npos);
    EXPECT_NE(a->sent[1].find("o=- 4 0 IN IP4 192.0.2.10\r\n"), std::string::npos);
    EXPECT_NE(b->sent[1].find("o=- 4 0 IN IP4 198.51.100.10\r\n"), std::string::npos);
    // The body starts after the blank line, four characters past where "\r\n\r\n" is found;
    // Content-Length must equal its size in bytes.
    const auto body = a->sent[1].substr(a->sent[1].find("\r\n\r\n") + 4);
    EXPECT_NE(a->sent[1].find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    // The host holds a reference too, so both must go before the source is destroyed and closes
    // its clients.
    s.reset();
    host.sources.clear();
    EXPECT_TRUE(a->closed);
    EXPECT_TRUE(b->closed);
}

TEST(SendingSessionTest, NameRegistration) {
    SourceHost host;
    auto one = host.make(1);
    auto two = host.make(2);
    // A name held by another source is refused at once, and the old name stays.
    EXPECT_THROW(two->register_name("Studio_1"), std::runtime_error);
    EXPECT_EQ(two->name(), "Studio_2");

    // A conflict falls back to the old name once that registers again.
    two->register_name("Desk");
    EXPECT_EQ(two->name(), "Desk");
    // The conflict makes the source register its old name again, which appends an entry; back() on
    // the following lines is therefore the Studio_2 registration.
    host.registrations.back().on_state(registration_state::name_conflict);
    EXPECT_EQ(host.registrations.back().name, "Studio_2");
    host.registrations.back().on_state(registration_state::registered);
    EXPECT_EQ(two->name(), "Studio_2");

    // Without an old name the source is left without one.
    host.registrations.back().on_state(registration_state::failed);
    EXPECT_EQ(two->name(), "");
    // With no name left, the SDP session line falls back to the source id.
    EXPECT_NE(two->get_sdp("192.0.2.10", false).find("s=2\r\n"), std::string::npos);

    // A source that is gone is skipped.
    auto late = host.registrations.front().on_state;
    // Sources are kept in the order made, so the first is Studio_1. Dropping it here and in one
    // releases the last owners before the answer arrives.
    host.sources.erase(host.sources.begin());
    one.reset();
    late(registration_state::failed);
}

// Each answer belongs to the registration it was made for. One that arrives after the name was
// changed or cleared must not alter the name, register again or publish.
TEST(SendingSessionTest, AnAnswerForANameGivenUpSinceChangesNothing) {
    struct Case {
        const char* name;
        Json::Value then;  // the ".name" set before the first registration's answer arrives
        registration_state stale;
        const char* expected;
    };
    // A null value and an empty string both clear the name.
    for (const Case& c : {Case{"renamed, old registered", "Nine", registration_state::registered,
                               "Nine"},
                          Case{"renamed, old conflict", "Nine", registration_state::name_conflict,
                               "Nine"},
                          Case{"cleared, old registered", Json::Value(),
                               registration_state::registered, ""},
                          Case{"cleared, old failed", "", registration_state::failed, ""}}) {
        SCOPED_TRACE(c.name);
        SourceHost host;
        auto s = host.make(9);
        ASSERT_EQ(host.registrations.size(), 1u);
        ASSERT_EQ(host.registrations[0].name, "Studio_9");
        s->configure(SettingsMessage(Path(9, ".name"), c.then));
        ASSERT_EQ(s->name(), c.expected);
        // Counted after the configure call, so that only the effects of the stale answer are
        // measured.
        const std::size_t registrations = host.registrations.size();
        const std::size_t published = host.published.size();
        host.registrations[0].on_state(c.stale);
        EXPECT_EQ(s->name(), c.expected);
        EXPECT_EQ(host.registrations.size(), registrations);
        EXPECT_EQ(host.published.size(), published);
        // The answer for the name in force still counts.
        if (registrations == 2) {
            // Only a rename makes a second registration; clearing the name leaves just the first,
            // so there is no current answer to deliver.
            host.registrations[1].on_state(registration_state::registered);
            EXPECT_EQ(s->name(), c.expected);
            EXPECT_EQ(host.published.size(), published + 1);
        }
    }
}

}  // namespace
