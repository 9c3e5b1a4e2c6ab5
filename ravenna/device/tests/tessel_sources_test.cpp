// Sending sessions of the Tessel device: made from a settings message and from the configuration
// file, their streams handed to the manager (add, rename, remove as engine commands), the records
// read back by a reader written apart from the C++ layout, and their names advertised over DNS-SD.

#include "ravenna/device/tests/tessel_sources_fixture.h"

#include <cstring>

namespace device::testing {
namespace {

uint64_t StreamIdOf(const IODeviceCommand& c, size_t offset = 0) {
    uint64_t id = 0;
    std::memcpy(&id, c.input.data() + offset, 8);
    return id;
}

TEST_F(TesselSourcesTest, ASettingsMessageSourceStreamsIsRenamedAndRemovedThroughTheManager) {
    make_device();
    manager.clear();
    Json::Value value;
    value["io"] = "Audio Device";
    value["name"] = "Desk";
    value["map"] = Map(8);
    dev->configure(Message(SourcePath(0), value));
    ASSERT_EQ(dev->sources().size(), 1u);
    const uint32_t id = dev->sources().begin()->first;
    auto s = source(id);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->status(), standard_session_source::kStreaming);
    auto added = commands(5);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].input.size(), 387u);
    EXPECT_EQ(s->stream_id(), 0x1122334455667788ull);
    EXPECT_GE(manager.live_io_changed, 1);

    // The record as a reader that knows only the byte layout sees it.
    const std::string line = read_records();
    EXPECT_NE(line.find("name=Desk "), std::string::npos) << line;
    EXPECT_NE(line.find("frames=64 packet=32 "), std::string::npos) << line;
    EXPECT_NE(line.find("src=127.0.0.1 "), std::string::npos) << line;
    EXPECT_NE(line.find("dest=239.1.0.1 ttl=127 port=5678 "), std::string::npos) << line;
    EXPECT_NE(line.find("ssrc=" + std::to_string(s->ssrc()) + " ssrc_valid=1"), std::string::npos)
        << line;
    EXPECT_NE(line.find("rate=48000 codec=L24 word=3 channels=8 source=1 session=" +
                        std::to_string(id) + " routing=0,1,2,3,4,5,6,7 rest=0"),
              std::string::npos)
        << line;

    // A restart with an unchanged description keeps the SSRC: remove, then the same record.
    const uint32_t ssrc = s->ssrc();
    dev->RestartSources();
    ASSERT_EQ(commands(6).size(), 1u);
    EXPECT_EQ(StreamIdOf(commands(6)[0]), 0x1122334455667788ull);
    ASSERT_EQ(commands(5).size(), 2u);
    EXPECT_EQ(s->ssrc(), ssrc);
    EXPECT_EQ(commands(5)[0].input, commands(5)[1].input);

    // Rename: command 7 with the stream id in two halves and the new name.
    dev->configure(Rename(id, "Booth"));
    auto renamed = commands(7);
    ASSERT_EQ(renamed.size(), 1u);
    ASSERT_EQ(renamed[0].input.size(), 72u);
    EXPECT_EQ(StreamIdOf(renamed[0]), s->stream_id());
    EXPECT_STREQ(reinterpret_cast<const char*>(renamed[0].input.data() + 8), "Booth");

    // Removal: command 6 with the id, and the source is gone.
    const uint64_t stream = s->stream_id();
    dev->configure(Message(SourcePath(id), Json::Value()));
    EXPECT_TRUE(dev->sources().empty());
    ASSERT_EQ(commands(6).size(), 2u);
    EXPECT_EQ(StreamIdOf(commands(6)[1]), stream);
    EXPECT_EQ(s->stream_id(), 0u);
}

TEST_F(TesselSourcesTest, SourcesOfTheConfigurationFileStartWithTheirStoredSettings) {
    Json::Value stored;
    Json::Value& a = stored["sessions"]["sources"][0];
    a["io"] = "Audio Device";
    a["name"] = "Stage";
    a["streams"][0]["address"] = "239.9.8.7:6000";
    a["streams"][0]["codec"] = "L16";
    a["streams"][0]["map"] = Map(2);
    Json::Value& b = stored["sessions"]["sources"][1];
    b["io"] = "Audio Device";
    b["name"] = "Stage 2";
    b["streams"][0]["address"] = "239.9.8.7";  // same group, other port: no clash
    b["streams"][0]["codec"] = "L24";
    b["streams"][0]["map"] = Map(8);
    Json::Value& c = stored["sessions"]["sources"][2];
    c["io"] = "Audio Device";
    c["name"] = "Clash";
    c["streams"][0]["address"] = "239.9.8.7:6000";  // the first one's group and port
    c["streams"][0]["map"] = Map(2);
    std::ofstream(folder + "/Tessel_RAVENNA.cfg") << WriteCompactJson(stored);
    make_device();

    ASSERT_EQ(dev->sources().size(), 3u);
    std::vector<int32_t> status;
    for (auto& [id, s] : dev->sources())
        status.push_back(std::dynamic_pointer_cast<rtp_session_source>(s)->status());
    EXPECT_EQ(status, (std::vector<int32_t>{2, 2, standard_session_source::kDuplicateAddress}));
    const std::string text = read_records();
    const auto second = text.find('\n') + 1;
    ASSERT_EQ(text.find('\n', second), text.size() - 1) << text;  // two records
    EXPECT_EQ(text.rfind("name=Stage ", 0), 0u) << text;
    EXPECT_NE(text.find("dest=239.9.8.7 ttl=127 port=6000 pt=98"), std::string::npos) << text;
    EXPECT_NE(text.find("codec=L16 word=2 channels=2"), std::string::npos) << text;
    EXPECT_EQ(text.compare(second, 13, "name=Stage 2 "), 0) << text;
    EXPECT_NE(text.find("dest=239.9.8.7 ttl=127 port=5678 pt=98", second), std::string::npos);
    EXPECT_NE(text.find("codec=L24 word=3 channels=8", second), std::string::npos) << text;
}

TEST_F(TesselSourcesTest, ARateChangeOfTheManagerRestartsTheStreamUnderANewSsrc) {
    make_device();
    Json::Value value;
    value["io"] = "Audio Device";
    value["map"] = Map(2);
    dev->configure(Message(SourcePath(0), value));
    auto s = source(dev->sources().begin()->first);
    const uint32_t ssrc = s->ssrc();
    manager.clear();
    dev->SetSamplingRate(96000);
    std::string order;
    for (auto& c : manager.commands()) order += std::to_string(c.command);
    EXPECT_EQ(order, "6565");
    EXPECT_NE(s->ssrc(), ssrc);  // the description changed with the rate  // the description changed with the rate
    const std::string line = read_records();
    EXPECT_NE(line.find("ssrc=" + std::to_string(s->ssrc()) + " "), std::string::npos) << line;
    EXPECT_NE(line.find("rate=96000 "), std::string::npos) << line;
    EXPECT_EQ(s->status(), standard_session_source::kStreaming);
}

TEST_F(TesselSourcesTest, NamesAreAdvertisedAsSessionsAndAFailedNameFallsBack) {
    make_device();
    Json::Value value;
    value["io"] = "Audio Device";
    value["map"] = Map(2);
    dev->configure(Message(SourcePath(0), value));
    const uint32_t id = dev->sources().begin()->first;
    auto s = source(id);
    const std::string first = s->name();
    EXPECT_EQ(first, state()["identity"]["name"].asString() + "_" + std::to_string(id));
    answer_registrations();
    EXPECT_EQ(names->calls(), (Log{"register " + first + " _rtsp._tcp " + port() +
                                   " _ravenna_session"}));

    // Two renames before any answer: the first registration was withdrawn, only the last runs.
    auto registers = [&] {
        Log out;
        for (const auto& c : names->calls())
            if (c.rfind("register ", 0) == 0) out.push_back(c);
        return out;
    };
    dev->configure(Rename(id, "One"));
    dev->configure(Rename(id, "Two"));
    answer_registrations();
    ASSERT_EQ(registers().size(), 2u);
    EXPECT_EQ(registers()[1], "register Two _rtsp._tcp " + port() + " _ravenna_session");
    // The old name stays advertised until the rename, and only until then.
    EXPECT_EQ(names->calls()[1], "withdraw " + first + " _rtsp._tcp " + port() + " _ravenna_session");
    EXPECT_EQ(s->name(), "Two");

    // A refused name falls back to the old one; when that is refused too, the name is empty.
    names->fail_registration = true;
    b->clear();
    dev->configure(Rename(id, "Three"));
    answer_registrations();
    const Log calls = registers();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2].rfind("register Three ", 0), 0u);
    EXPECT_EQ(calls[3].rfind("register Two ", 0), 0u);
    EXPECT_EQ(s->name(), "");
    const auto published = Published(*b);
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.back()["value"]["name"], "");

    // A name another source of the device has is refused at once and nothing is advertised.
    value["name"] = "Taken";
    names->fail_registration = false;
    dev->configure(Message(SourcePath(0), value));
    answer_registrations();
    const auto before = registers().size();
    EXPECT_THROW(dev->configure(Rename(id, "Taken")), std::runtime_error);
    answer_registrations();
    EXPECT_EQ(registers().size(), before);
}

}  // namespace
}  // namespace device::testing
