/*
 * Tests what the device reads from its configuration file and what it writes back. Most tests
 * build sessions on `dev` or load a file, save to `config`, and compare the saved text or the
 * device's state with what is expected. In LoadConfiguration the second argument keeps the running
 * sample rate and the third keeps the running sessions; the tests depend on both. The session id
 * counter is shared by the devices of the process, so tests that expect certain ids reset it
 * first.
 */
#include "ravenna/device/tests/device_fixture.h"

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace device::testing {
namespace {

// A file that cannot be opened reads as an empty string, so a missing file shows up as a mismatch
// in the comparisons.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before a load opens it.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// jq's own sorted compact form of the file, which must be the file itself.
std::string JqCompactSorted(const std::string& path) {
    // jq's error output is merged into the result so that a failure shows it. The path stands in
    // single quotes and must contain none itself.
    std::string command = std::string(DEVICE_TEST_JQ) + " -S -c . '" + path + "' 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    // pclose gives jq's exit status, which is not zero when the file is no valid JSON.
    EXPECT_EQ(::pclose(p), 0) << out;
    return out;
}

// As the tests below show, it names the node "Studio A", sets clock domain 3 and a rate of 96000,
// and holds two sources.
const std::string kFixture = std::string(DEVICE_TEST_FIXTURES) + "/configuration.cfg";

TEST_F(DeviceTest, GoldenRoundTripAndAnUnchangedSaveWritesNothing) {
    clear();
    ASSERT_TRUE(dev->LoadConfiguration(kFixture, true, false));
    // Loading publishes once, the full state, to every client.
    for (auto& c : {a, b}) {
        // One message, although the load changes the name, the clock domain and the sessions: the
        // parts are not published one by one. Publishing must be on again afterwards, which is
        // checked below.
        ASSERT_EQ(c->messages().size(), 1u);
        EXPECT_EQ(c->messages()[0]["data"]["path"].asString(), "$");
        EXPECT_EQ(c->messages()[0]["data"]["value"]["sessions"]["sources"].size(), 2u);
    }
    EXPECT_TRUE(handler->publishing());
    EXPECT_EQ(ads->registered, std::vector<std::string>{"Studio A"});
    EXPECT_TRUE(dev->identity_name_configured());
    EXPECT_EQ(dev->doc()["clockDomain"]["domain"].asInt(), 3);
    EXPECT_EQ(dev->rate, 48000u);  // the rate is kept

    ASSERT_TRUE(dev->SaveConfiguration(config));
    const std::string saved = ReadFile(config);
    // The saved text must match the golden file byte for byte, so a change in member order or
    // spacing counts as a change of the format.
    EXPECT_EQ(saved, ReadFile(std::string(DEVICE_TEST_FIXTURES) + "/configuration.golden"));
    EXPECT_EQ(JqCompactSorted(config), saved);
    // `writes` counts the times a file was really written. The second save has the same text to
    // store, so the count stays at 1.
    EXPECT_EQ(dev->writes, 1);
    ASSERT_TRUE(dev->SaveConfiguration(config));
    EXPECT_EQ(dev->writes, 1);

    // A file whose sessions equal the running ones leaves them be (an automatic address is not
    // stored, so only sessions with an address of their own compare equal).
    {
        // Takes the source with the highest id and the first sink, rebuilds just these two under
        // ids 2 and 3, and stores them. Loading that file must then find nothing to change.
        auto aux = dev->sources().rbegin()->second;
        Json::Value aux_state;
        aux->get_state(aux_state);
        auto desk = dev->sinks().begin()->second;
        Json::Value desk_state;
        desk->get_state(desk_state);
        dev->ClearSessions();
        dev->add_source(2, aux_state);
        auto running = dev->add_sink(3, desk_state);
        ASSERT_TRUE(dev->SaveConfiguration(folder + "/same.cfg"));
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(dev->LoadConfiguration(folder + "/same.cfg", true, false));
        EXPECT_NE(
            ::testing::internal::GetCapturedStdout().find("sources and Sinks are the very same"),
            std::string::npos);
        EXPECT_EQ(dev->sources().begin()->first, 2u);
        // The pointer is compared, not the content: a sink that was torn down and rebuilt with
        // equal settings would fail here.
        EXPECT_EQ(dev->sinks().begin()->second, running);
    }

    // A fresh device loads them anew and saves the same text.
    standard_device::reset_session_ids_for_tests();
    auto other = make_device();
    other->start();
    // This load does take the rate from the file. It is 48000 and not the fixture's 96000, because
    // the first load kept the running rate and the save stored that one.
    ASSERT_TRUE(other->LoadConfiguration(config, false, false));
    EXPECT_EQ(other->rate, 48000u);
    ASSERT_TRUE(other->SaveConfiguration(folder + "/again.cfg"));
    EXPECT_EQ(ReadFile(folder + "/again.cfg"), saved);
}

TEST_F(DeviceTest, LoadingTheRateAndKeepingSessions) {
    dev->add_source(8, Parse(R"({"name":"running","io":"x"})"));
    // The flags are the reverse of the first test's: the rate comes from the file and the sessions
    // stay.
    ASSERT_TRUE(dev->LoadConfiguration(kFixture, false, true));
    EXPECT_EQ(dev->rate, 96000u);
    ASSERT_EQ(dev->sources().size(), 1u);  // the running session stays and none is loaded
    EXPECT_EQ(dev->sources().begin()->first, 8u);
    EXPECT_TRUE(dev->sinks().empty());

    // A file without a rate leaves the engine alone.
    WriteFile(config, R"({"clockDomain":{"domain":1}})");
    // The log is emptied first, so that an entry found after the load would have to come from it.
    dev->log.clear();
    ASSERT_TRUE(dev->LoadConfiguration(config, false, true));
    EXPECT_EQ(dev->rate, 96000u);
    EXPECT_TRUE(dev->log.empty());
}

TEST_F(DeviceTest, MissingOrCorruptFileLeavesTheDeviceAsItWas) {
    // The source gives the device something to lose: a load that cleared the sessions before it
    // had read the file would fail the checks below.
    dev->add_source(2);
    const Json::Value before = dev->doc();
    struct Case {
        std::string content;  // empty: no file
        std::string printed;
    };
    const std::string path = folder + "/broken.cfg";
    // The three cases are no file, broken JSON, and sound JSON of the wrong kind. `{"ios": [` is
    // nine characters long, so the parser reports the error at column 10, just past the end.
    for (const Case& c : {Case{"", "Unable to read configuration from storage: " + path + "\n"},
                          Case{"{\"ios\": [", "Unable to parse Json document: " + path +
                                                  " -> corrupted (* Line 1, Column 10"},
                          Case{"[1, 2]", "Unable to parse Json document: " + path +
                                             " -> corrupted (the document is not an object)"}}) {
        std::filesystem::remove(path);
        if (!c.content.empty()) WriteFile(path, c.content);
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(dev->LoadConfiguration(path, false, false));
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        // rfind with position 0 can match at the start alone, so this tests for a prefix.
        EXPECT_EQ(printed.rfind("In device_base, line ", 0), 0u) << printed;
        EXPECT_EQ(Text(dev->doc()), Text(before));
        EXPECT_EQ(dev->sources().size(), 1u);
        // A load that gives up must also leave publishing on, or the clients would hear of no
        // later change.
        EXPECT_TRUE(handler->publishing());
    }
}

TEST_F(DeviceTest, ASessionThatFailsToLoadIsReportedAndSkipped) {
    // Creating a sink now fails. The load still returns true, prints the error and keeps the two
    // sources: one bad session does not spoil the rest.
    dev->fail_sinks = true;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(dev->LoadConfiguration(kFixture, true, false));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                  "runtime error while device_base::LoadConfiguration: no sink here\n"),
              std::string::npos);
    EXPECT_EQ(dev->sources().size(), 2u);
    EXPECT_TRUE(dev->sinks().empty());
}

// Every session a file or a message makes has an id a settings path can carry: a stored id at
// the end of that range is kept, and the ids after it start again below it.
TEST_F(DeviceTest, EverySessionALoadOrAMessageMakesCanBeRenamedAndRemoved) {
    struct stored_ids {
        const char* ids;       // the sinks' "id" members in the file
        const char* expected;  // the ids of the loaded sinks, then of two made by messages
    };
    // The largest id kept is 2147483647, which is 2^31 - 1. After 2147483646 the next ids are
    // 2147483647 and then 1. With 2147483647, 2147483646 and 2 loaded, the next is 1, and then 3
    // because 2 is taken. An id that is too large, zero, negative, fractional or a string is
    // replaced from the counter, so the last case loads as 1 to 4 and goes on with 5 and 6.
    const stored_ids cases[] = {
        {"2147483647", "2147483647, 1 2"},
        {"2147483646", "2147483646, 2147483647 1"},
        {"2147483647, 1", "1 2147483647, 2 3"},
        {"2147483647, 2147483646, 2", "2 2147483646 2147483647, 1 3"},
        {"2147483648", "1, 2 3"},
        {"4294967295", "1, 2 3"},
        {"0, -1, 1.5, \"7\"", "1 2 3 4, 5 6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ids);
        dev->ClearSessions();
        // The counter is reset for each case, since the expected ids count from 1.
        standard_device::reset_session_ids_for_tests();
        std::string sinks;
        std::istringstream ids(c.ids);
        // The pieces go into the JSON as they stand, so "7" keeps its quotes and arrives as a
        // string, and a leading space does no harm.
        for (std::string id; std::getline(ids, id, ',');) {
            sinks += std::string(sinks.empty() ? "" : ",") + R"({"id":)" + id +
                     R"(,"io":"Audio Device","name":"stored","source":"s"})";
        }
        WriteFile(config, R"({"sessions":{"sinks":[)" + sinks + "]}}");
        ASSERT_TRUE(dev->LoadConfiguration(config, true, false));
        std::string got;
        // The sinks are listed by ascending id, not in file order: "2147483647, 1" gives "1
        // 2147483647".
        for (const auto& [id, s] : dev->sinks())
            got += (got.empty() ? "" : " ") + std::to_string(id);
        got += ",";
        for (int i = 0; i < 2; ++i) {
            // The sinks from before the message are kept so that the new one can be found as the
            // id that was not there.
            const auto before = dev->sinks();
            // No session has the id 0, so a message to this path makes a new one.
            dev->configure(Settings("$.sessions.sinks[?(@.id==0)][0]", Parse(R"({"name":"new"})")));
            for (const auto& [id, s] : dev->sinks())
                if (!before.count(id)) got += " " + std::to_string(id);
        }
        EXPECT_EQ(got, c.expected);

        for (const auto& [id, s] : dev->sinks()) {
            const std::string path = "$.sessions.sinks[?(@.id==" + std::to_string(id) + ")][0]";
            dev->configure(Settings(path, Parse(R"({"name":"renamed"})")));
            EXPECT_EQ(s->name(), "renamed") << id;
            // A null value on a session's path removes that session.
            dev->configure(Settings(path, Json::Value()));
            EXPECT_EQ(dev->sinks().count(id), 0u) << id;
        }
        EXPECT_TRUE(dev->sinks().empty());
    }
}

// A file written by hand, or by a node that took them, may hold control characters in the texts
// that go into descriptions and requests: the sessions are kept, those texts without them.
TEST_F(DeviceTest, ControlCharactersOfALoadedTextAreLeftOutAndSaid) {
    WriteFile(config, R"({"identity":{"name":"Node\r\n"},"sessions":{
        "sources":[{"id":4,"io":"Audio Device","name":"Main\r\na=x-injected:1",
                    "streams":[{"address":"239.1.2.3\n","codec":"L\u000024","map":[0]}]}],
        "sinks":[{"id":5,"io":"Audio Device","name":"S\tink","source":"studio\r\nX: 1",
                  "delay":0,"streams":[{"map":[0]}]}]}})");
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(dev->LoadConfiguration(config, true, false));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // Each text that was changed is named in a line of its own, with the kind and id of its
    // session.
    for (const char* line :
         {"control characters left out of the name of the identity\n",
          "control characters left out of the name of source 4\n",
          "control characters left out of the address of source 4\n",
          "control characters left out of the codec of source 4\n",
          "control characters left out of the name of sink 5\n",
          "control characters left out of the source of sink 5\n"})
        EXPECT_NE(printed.find(line), std::string::npos) << line << printed;
    EXPECT_EQ(dev->doc()["identity"]["name"].asString(), "Node");
    ASSERT_EQ(dev->sources().size(), 1u);
    ASSERT_EQ(dev->sinks().size(), 1u);
    Json::Value source, sink;
    dev->sources().begin()->second->get_state(source);
    dev->sinks().begin()->second->get_state(sink);
    // With the line break gone, the rest of the name stays on the same line of a description and
    // cannot begin an attribute line there.
    EXPECT_EQ(source["name"].asString(), "Maina=x-injected:1");
    EXPECT_EQ(source["streams"][0]["address"].asString(), "239.1.2.3");
    EXPECT_EQ(source["streams"][0]["codec"].asString(), "L24");
    // The tab is turned into a space, whereas the carriage returns and line feeds are dropped.
    EXPECT_EQ(sink["name"].asString(), "S ink");
    EXPECT_EQ(sink["source"].asString(), "studioX: 1");
}

TEST_F(DeviceTest, AFailingWriterLeavesTheOldFileWholeAndSaysSo) {
    ASSERT_TRUE(dev->SaveConfiguration(config));
    const std::string old = ReadFile(config);
    // The new source makes the text longer than the stored one, so a limit at the old size must
    // stop the write.
    dev->add_source(
        1,
        Parse(
            R"({"name":"a source with a long name that makes the file grow","io":"Audio Device"})"));

    // A full disk, as the file-size limit shows it: writes stop part way.
    auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit small = previous;
    // The soft limit alone is lowered, so the process may raise it again without special rights.
    small.rlim_cur = old.size();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    ::testing::internal::CaptureStdout();
    // The result and the output are held in variables and checked after the limit is restored,
    // since the limit applies to the whole process, the test's own files included.
    const bool saved = dev->SaveConfiguration(config);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);

    EXPECT_FALSE(saved);
    EXPECT_NE(printed.find("failed to create file: " + config + " ("), std::string::npos)
        << printed;
    // The old file must be untouched although the write broke off part way.
    EXPECT_EQ(ReadFile(config), old);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);  // no temporary file is left beside it

    // A folder that does not exist fails the same way.
    EXPECT_FALSE(dev->SaveConfiguration(folder + "/missing/Tessel_RAVENNA.cfg"));
}

TEST_F(DeviceTest, AnAutomaticMulticastAddressIsNotStored) {
    struct Case {
        const char* address;
        bool stored;
    };
    // The node is 192.0.2.17.
    for (const Case& c :
         {Case{"239.1.2.17", false}, Case{"239.200.2.17", false}, Case{"239.1.2.18", true},
          Case{"239.1.3.17", true}, Case{"238.1.2.17", true}, Case{"not an address", true}}) {
        dev->ClearSessions();
        Json::Value st = Parse(R"({"io":"Audio Device","name":"n","streams":[{"codec":"L24"}]})");
        st["streams"][0]["address"] = c.address;
        dev->add_source(1, st);
        ASSERT_TRUE(dev->SaveConfiguration(config));
        Json::Value saved = Parse(ReadFile(config));
        EXPECT_EQ(saved["sessions"]["sources"][0]["streams"][0].isMember("address"), c.stored)
            << c.address;
        // "state" describes the running session and does not belong in the file.
        EXPECT_FALSE(saved["sessions"]["sources"][0].isMember("state"));
    }
}

// A stored address that is no text (a hand-edited file) is kept as it was, never read as one.
TEST_F(DeviceTest, AnAddressThatIsNoTextIsSavedAsItCame) {
    // The array must come back as an array, neither dropped nor turned into text.
    Json::Value st = Parse(R"({"io":"Audio Device","name":"n","streams":[{"address":[0,1]}]})");
    dev->add_source(1, st);
    ASSERT_TRUE(dev->SaveConfiguration(config));
    Json::Value saved = Parse(ReadFile(config));
    EXPECT_TRUE(saved["sessions"]["sources"][0]["streams"][0]["address"].isArray());
}

// Whatever kind a stored value has, the save reads it only as what it can write and writes the
// rest: one value of the wrong kind must not keep the sessions out of the file.
TEST_F(DeviceTest, AStoredValueOfTheWrongKindFailsNoSave) {
    dev->add_source(1, Parse(R"({"io":"Audio Device","name":"kept",)"
                             R"("streams":[{"address":"239.1.2.17","codec":"L24"}]})"));
    dev->add_sink(2, Parse(R"({"io":"Audio Device","name":"also kept","source":"s"})"));
    // Both flags are true, so the two sessions and the rate stay, and the load brings in the name
    // and the clock domain.
    ASSERT_TRUE(dev->LoadConfiguration(kFixture, true, true));  // names the node
    ASSERT_TRUE(dev->identity_name_configured());
    network->node_address = Parse(R"({"x":1})");
    // These values are put straight into the held state, past the handling a load or a message
    // would give them.
    dev->held_state()["identity"]["name"] = Parse("[1]");
    dev->held_state()["clockDomain"]["domain"] = "two";
    dev->held_state()["ios"][0]["configuration"] = "fast";

    ASSERT_TRUE(dev->SaveConfiguration(config));
    const Json::Value saved = Parse(ReadFile(config));
    EXPECT_EQ(Text(saved["sessions"]["sources"][0]["name"]), R"("kept")");
    // Without the node's address the stream address is kept as it is.
    EXPECT_EQ(Text(saved["sessions"]["sources"][0]["streams"][0]["address"]), R"("239.1.2.17")");
    EXPECT_EQ(Text(saved["sessions"]["sinks"][0]["name"]), R"("also kept")");
    // The unusable "fast" is replaced by an object that holds the engine's rate.
    EXPECT_EQ(Text(saved["ios"]), R"([{"configuration":{"sampleRate":48000}}])");
    // A name or domain of the wrong kind is left out of the file, and the save still succeeds.
    EXPECT_FALSE(saved["identity"].isMember("name"));
    EXPECT_FALSE(saved["clockDomain"].isMember("domain"));
}

TEST_F(DeviceTest, SameSourcesAndSameSinks) {
    dev->add_source(
        1,
        Parse(
            R"({"io":"A","name":"one","streams":[{"address":"239.1.1.1","codec":"L24","frameSize":64,"map":[0,1]}]})"));
    dev->add_source(
        2,
        Parse(
            R"({"io":"A","name":"two","streams":[{"address":"239.1.1.2","codec":"L16","frameSize":48,"map":[2]}]})"));
    const std::string one =
        R"({"io":"A","name":"one","streams":[{"address":"239.1.1.1","codec":"L24","frameSize":64,"map":[0,1]}]})";
    // The frame size is written as 48.0 here and as 48 in the running source. They must compare
    // equal, since the number counts and not its spelling.
    const std::string two =
        R"({"io":"A","name":"two","streams":[{"address":"239.1.1.2","codec":"L16","frameSize":48.0,"map":[2]}]})";
    struct Case {
        std::string array;
        bool same;
    };
    // The order of the sources does not matter, but the match must be one to one: [one, one] has
    // the right count and still fails, because "two" is left without a partner. A changed address
    // or map, or a missing address or name, is a difference too.
    for (
        const Case& c :
        {Case{"[" + one + "," + two + "]", true}, Case{"[" + two + "," + one + "]", true},
         Case{"[" + one + "]", false}, Case{"[" + one + "," + one + "]", false},
         Case{
             "[" + one +
                 R"(,{"io":"A","name":"two","streams":[{"address":"239.1.1.9","codec":"L16","frameSize":48,"map":[2]}]}])",
             false},
         Case{
             "[" + one +
                 R"(,{"io":"A","name":"two","streams":[{"address":"239.1.1.2","codec":"L16","frameSize":48,"map":[3]}]}])",
             false},
         Case{
             "[" + one +
                 R"(,{"io":"A","name":"two","streams":[{"codec":"L16","frameSize":48,"map":[2]}]}])",
             false},
         Case{
             "[" + one +
                 R"(,{"io":"A","streams":[{"address":"239.1.1.2","codec":"L16","frameSize":48,"map":[2]}]}])",
             false},
         Case{"null", false}}) {
        EXPECT_EQ(dev->SameSources(Parse(c.array)), c.same) << c.array;
    }

    // Null stands for a file without sinks, which matches a device without any. For the two
    // sources above, null is a difference.
    EXPECT_TRUE(dev->SameSinks(Parse("null")));  // no sinks and none stored
    dev->add_sink(
        3,
        Parse(
            R"({"io":"A","name":"k","source":"rtsp://x/y","delay":128,"streams":[{"map":[0,1],"codec":"L24"}]})"));
    // The codec differs from the running sink's on purpose: it does not count when sinks are
    // compared.
    const std::string sink =
        R"({"io":"A","name":"k","source":"rtsp://x/y","delay":128,"streams":[{"map":[0,1],"codec":"other"}]})";
    // Source, delay, io and map each count, and so does the order within the map: [1,0] is not
    // [0,1].
    for (
        const Case& c :
        {Case{"[" + sink + "]", true},
         Case{
             R"([{"io":"A","name":"k","source":"rtsp://x/z","delay":128,"streams":[{"map":[0,1]}]}])",
             false},
         Case{
             R"([{"io":"A","name":"k","source":"rtsp://x/y","delay":64,"streams":[{"map":[0,1]}]}])",
             false},
         Case{
             R"([{"io":"A","name":"k","source":"rtsp://x/y","delay":128,"streams":[{"map":[1,0]}]}])",
             false},
         Case{
             R"([{"io":"B","name":"k","source":"rtsp://x/y","delay":128,"streams":[{"map":[0,1]}]}])",
             false},
         Case{"[]", false}}) {
        EXPECT_EQ(dev->SameSinks(Parse(c.array)), c.same) << c.array;
    }
}

}  // namespace
}  // namespace device::testing
