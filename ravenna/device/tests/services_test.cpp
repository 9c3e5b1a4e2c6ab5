/*
 * Sends service messages to the handler as client a and checks what is answered, on which channel,
 * and whether client b hears of it. Queries are answered from fixed lists or from the names the
 * fixture's ads double has found, while commands act on the device double, which logs its calls.
 * The fixture's objects live through a whole test, so clear() has to run between steps or earlier
 * messages and log entries would be counted again.
 */
#include "ravenna/device/tests/device_fixture.h"

#include <filesystem>

#include "vncommon/channel/tests/rtp_codec_cases.h"

namespace device::testing {
namespace {

// The name is a Json::Value so that a number or null can be sent as well; null is still sent as a
// "query" member.
Json::Value Query(const Json::Value& name) {
    Json::Value data(Json::objectValue);
    data["query"] = name;
    return Cometd("/service/ravenna/query", data);
}

// A null name leaves "command" out altogether, which the handler takes as "update".
Json::Value Command(const Json::Value& name) {
    Json::Value data(Json::objectValue);
    if (!name.isNull()) data["command"] = name;
    return Cometd("/service/ravenna/commands", data);
}

TEST_F(DeviceTest, QueriesAnswerTheAskingClientAlone) {
    struct Case {
        Json::Value name;
        std::vector<std::string> found;
        std::string answer;  // the data on "/ravenna/query", or the error of the unsuccessful reply
    };
    // Found names come back in byte order, so "Bar" precedes "amp", and finding none gives an
    // empty array, not an error. A number or null as the query name is refused like an unknown
    // one.
    const Case cases[] = {
        {"sessionSinkDelays",
         {},
         R"({"query":"sessionSinkDelays","result":[0,128,192,256,320,1024,2048]})"},
        {"Sources", {"desk", "Bar", "amp"}, R"({"query":"Sources","result":["Bar","amp","desk"]})"},
        {"Sources", {}, R"({"query":"Sources","result":[]})"},
        {"sessions", {"b", "a"}, R"({"query":"sessions","result":["a","b"]})"},
        {"sessions", {}, R"({"query":"sessions","result":[]})"},
        {"sessionSourceCodecs",
         {},
         R"({"query":"sessionSourceCodecs","result":["L16","L24","DSD64","DSD64_32","DSD128","DSD128_32","DSD256"]})"},
        {"frameSize", {}, R"({"query":"frameSize","result":[64]})"},
        {"latency", {}, "Unknown query."},
        {Json::Value(5), {}, "Unknown query."},
        {Json::Value(), {}, "Unknown query."},
    };
    for (const Case& c : cases) {
        clear();
        ads->found = c.found;
        handler->handle(a, Query(c.name));
        ASSERT_EQ(a->messages().size(), 1u) << Text(c.name);
        const Json::Value got = a->messages()[0];
        // Only a refusal carries "successful". It comes back on the service channel the query was
        // sent to, whereas an answer uses "/ravenna/query".
        if (got.isMember("successful")) {
            EXPECT_FALSE(got["successful"].asBool());
            EXPECT_EQ(got["error"].asString(), c.answer);
            EXPECT_EQ(got["channel"].asString(), "/service/ravenna/query");
        } else {
            EXPECT_EQ(got["channel"].asString(), "/ravenna/query");
            EXPECT_EQ(Text(got["data"]), c.answer);
        }
        EXPECT_TRUE(b->messages().empty());
    }
}

TEST_F(DeviceTest, TheAdvertisedSourceCodecsAreTheFormatsOfTheCodecTableTheEngineConverts) {
    // Arrays compare element by element, so the handler's list must follow the order of the table
    // as well as its contents.
    Json::Value expected(Json::arrayValue);
    for (const auto& c : rtp_codec_cases::kRtpCodecCases) {
        if (c.advertised) expected.append(c.name);
    }
    handler->handle(a, Query("sessionSourceCodecs"));
    ASSERT_EQ(a->messages().size(), 1u);
    EXPECT_EQ(a->messages()[0]["data"]["result"], expected);
}

TEST_F(DeviceTest, Commands) {
    // log holds the device calls expected, banner the text expected on stdout, and error the
    // refusal. A refused command must leave the log empty.
    struct Case {
        Json::Value command;
        Log log;
        std::string banner;
        std::string error;
    };
    const Case cases[] = {
        {"shutdown", {"shutdown"}, "SHUTDOWN!!!!!!!!!!!!!!!!!!!!\n", ""},
        {"reboot", {"reboot"}, "REBOOT!!!!!!!!!!!!!!!!!!!!\n", ""},
        {"reboot_rescue", {"reboot_rescue"}, "REBOOT IN RESCUE MODE!!!!!!!!!!!!!!!!!!!!\n", ""},
        {"format", {}, "", "Unknown command."},
        {Json::Value(1), {}, "", "Unknown command."},
    };
    for (const Case& c : cases) {
        clear();
        ::testing::internal::CaptureStdout();
        handler->handle(a, Command(c.command));
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(dev->log, c.log);
        if (!c.banner.empty()) {
            // Only the start is pinned, since the source line number printed next changes with
            // every edit of the device code.
            EXPECT_EQ(printed.rfind("In device_base, line ", 0), 0u) << printed;
            EXPECT_NE(printed.find(c.banner), std::string::npos) << printed;
        }
        // An accepted command sends no reply, so silence means success here.
        if (c.error.empty()) {
            EXPECT_TRUE(a->messages().empty());
        } else {
            ASSERT_EQ(a->messages().size(), 1u);
            EXPECT_EQ(a->messages()[0]["error"].asString(), c.error);
        }
        EXPECT_TRUE(b->messages().empty());
    }
}

TEST_F(DeviceTest, UpdateAnswersTheSenderWithTheFullStateAndSaveWritesSilently) {
    for (const Json::Value& command : {Json::Value("update"), Json::Value()}) {
        clear();
        handler->handle(a, Command(command));
        ASSERT_EQ(a->messages().size(), 1u);
        EXPECT_EQ(a->messages()[0]["channel"].asString(), "/ravenna/settings");
        // "$" is the root of the settings document, so the value replaces the receiver's entire
        // state.
        EXPECT_EQ(a->messages()[0]["data"]["path"].asString(), "$");
        EXPECT_EQ(a->messages()[0]["data"]["value"]["_buildnr"].asString(), "vesk 1.0-0 (0)");
        EXPECT_TRUE(b->messages().empty());
    }
    clear();
    handler->handle(a, Command("save"));
    EXPECT_TRUE(std::filesystem::exists(config));
    // Exactly one write, and neither client is told of it.
    EXPECT_EQ(dev->writes, 1);
    EXPECT_TRUE(a->messages().empty());
    EXPECT_TRUE(b->messages().empty());
}

TEST_F(DeviceTest, IncludeSenderWithTwoClients) {
    // A name change goes to the others; a new session goes to everyone.
    handler->handle(a,
                    Cometd("/service/ravenna/settings", Settings("$.identity.name", "Studio B")));
    EXPECT_TRUE(a->messages().empty());
    ASSERT_EQ(b->messages().size(), 1u);
    EXPECT_EQ(Text(b->messages()[0]["data"]), R"({"path":"$.identity.name","value":"Studio B"})");
    clear();
    // No sink with id 0 exists yet, so this message creates one and its sender is included, unlike
    // with the name change above.
    handler->handle(a,
                    Cometd("/service/ravenna/settings",
                           Settings("$.sessions.sinks[?(@.id==0)][0]", Parse(R"({"name":"k"})"))));
    EXPECT_EQ(a->messages().size(), 1u);
    EXPECT_EQ(b->messages().size(), 1u);
    // A settings message without a path changes nothing and answers nothing.
    clear();
    Json::Value no_path(Json::objectValue);
    no_path["value"] = 1;
    // The document is compared as text, so a change to any member would show, and the empty log
    // rules out device calls.
    const std::string before = Text(dev->doc());
    handler->handle(a, Cometd("/service/ravenna/settings", no_path));
    EXPECT_EQ(Text(dev->doc()), before);
    EXPECT_TRUE(a->messages().empty());
    EXPECT_TRUE(dev->log.empty());
}

}  // namespace
}  // namespace device::testing
