// The Tessel device against the manager double: identity, the I/O list, rate and frame size from
// the manager, stream and timecode operations as engine commands, the clock domain, the timecode
// ports settings and a rate change requested through a settings message.

#include "ravenna/device/tests/tessel_fixture.h"

#include "vncommon/channel/rtp_stream_info.h"

#include <fstream>
#include <functional>
#include <future>

namespace device::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Follows one device from a stored configuration through its start to its end, with the doubles
// logging what it does to the network.
TEST_F(TesselDeviceTest, StartWritesTheIdentityRegistersAndJoinsTheStoredDomain) {
    Json::Value stored;
    stored["clockDomain"]["domain"] = 1;
    std::ofstream(folder + "/Tessel_RAVENNA.cfg") << WriteCompactJson(stored);
    make_device();
    const Json::Value identity = state()["identity"];
    EXPECT_EQ(identity["vendor"], "Corvane");
    EXPECT_EQ(identity["product"], "Tessel");
    // The serial is the number in decimal text: 0x123456 is written as 1193046.
    EXPECT_EQ(identity["serial"], std::to_string(0x123456));
    const std::string name = identity["name"].asString();
    ASSERT_EQ(name.rfind("Tessel (on ", 0), 0u) << name;
    ASSERT_EQ(ads->registered.size(), 3u);
    EXPECT_EQ(ads->registered[0], "Corvane " + name);
    EXPECT_EQ(ads->registered[1], "  _corvane_tessel");
    EXPECT_EQ(ads->registered[2], name);
    EXPECT_EQ(timecode->calls.at(0), "init 127.0.0.1");
    EXPECT_EQ(dev->ready(), 1);
    EXPECT_EQ(groups->log, (Log{"join 224.0.1.130", "join 224.0.1.129"}));
    // Taken off the handler before the test's own pointer is dropped, so that the reset below can
    // end the device.
    handler->remove_service(dev);
    dev.reset();  // going down leaves both groups
    EXPECT_EQ(groups->log, (Log{"join 224.0.1.130", "join 224.0.1.129", "leave 224.0.1.130",
                                "leave 224.0.1.129"}));
}

// Offered to web clients before its start, the device refuses their settings and commands until
// the start is done; with no file to load it then publishes its state, which the clients refused
// meanwhile would otherwise not get.
TEST_F(TesselDeviceTest, SettingsWaitForTheStartAndAStartWithoutAFilePublishesTheState) {
    // Built by hand and not with make_device(), because the test needs the time between
    // add_service() and start(). For the same reason the manager is pointed at the device here.
    dev = std::make_shared<tessel_device>(&manager, nullptr, folder + "/Tessel_RAVENNA.cfg", "",
                                          handler, ads, nullptr, network);
    manager.device = dev.get();
    handler->add_service(dev);
    Json::Value name(Json::objectValue);
    name["channel"] = "/service/ravenna/settings";
    name["data"]["path"] = "$.identity.name";
    name["data"]["value"] = "Early";
    Json::Value update(Json::objectValue);
    update["channel"] = "/service/ravenna/commands";
    update["data"]["command"] = "update";
    // One setting and one command: both must be refused with a single message carrying the
    // starting text.
    for (const Json::Value& m : {name, update}) {
        a->clear();
        handler->handle(a, m);
        ASSERT_EQ(a->messages().size(), 1u) << WriteCompactJson(m);
        EXPECT_EQ(a->messages()[0]["error"].asString(), tessel_device::kStarting);
    }
    // The refused name was not stored either. An existing file would also change the case below,
    // which is a start with nothing to load.
    EXPECT_FALSE(std::filesystem::exists(folder + "/Tessel_RAVENNA.cfg"));

    a->clear();
    b->clear();
    ::testing::internal::CaptureStdout();
    dev->start();
    ::testing::internal::GetCapturedStdout();
    // Both clients get one publication with path "$", that is, the state as a whole and not a list
    // of changes.
    for (const auto* c : {a.get(), b.get()}) {
        const auto published = Published(*c);
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(published[0]["path"], "$");
        EXPECT_TRUE(published[0]["value"]["sessions"]["sources"].isArray());
    }
    a->clear();
    // The very message refused before the start is now accepted and saved.
    handler->handle(a, name);
    EXPECT_EQ(state()["identity"]["name"], "Early");
    EXPECT_TRUE(std::filesystem::exists(folder + "/Tessel_RAVENNA.cfg"));
}

TEST_F(TesselDeviceTest, AFailedTimecodeStartIsPrintedAndAFailedRegistrationEndsStartUp) {
    ::testing::internal::CaptureStdout();
    // With false the timecode initialisation fails. The device prints that and carries on, as
    // ready() shows below.
    make_device(false);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("m_tessel_device_timecode.init failed\n"), std::string::npos);
    EXPECT_EQ(dev->ready(), 1);
    EXPECT_EQ(groups->log, (Log{"join 224.0.1.129"}));  // no stored domain: 0

    auto other = std::make_shared<tessel_device>(&manager, nullptr, folder + "/x.cfg", "", handler,
                                                 ads, nullptr, network);
    // Unlike the timecode, the registration is essential: its failure is printed and also leaves
    // start() as an exception.
    ads->fail = true;
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(other->start(), std::runtime_error);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                  "runtime error Service registration failed.\n"),
              std::string::npos);
}

TEST_F(TesselDeviceTest, TheIoListFollowsTheRate) {
    struct Case {
        uint32_t rate;
        unsigned channels;
    };
    // Starts at the highest rate, so the first case below has to grow the list from 96 to 384
    // channels and the next has to shrink it again.
    manager.rate = 192000;
    make_device();
    // Channels times rate stays the same: 384 x 48000 = 192 x 96000 = 96 x 192000. Doubling the
    // rate halves the channels.
    for (const Case& c : {Case{48000, 384}, Case{192000, 96}, Case{96000, 192}}) {
        // The manager gets the new rate before the callback, as it is the device's source for rate
        // and frame size.
        manager.rate = c.rate;
        ASSERT_TRUE(dev->OnSamplingRateChanged(c.rate));
        const Json::Value io = state()["ios"][0];
        EXPECT_EQ(io["id"], "Audio Device");
        // Asserted, since the checks below index the last channel.
        ASSERT_EQ(io["outs"].size(), c.channels) << c.rate;
        ASSERT_EQ(io["ins"].size(), c.channels) << c.rate;
        // The directions cross over: the outs of the I/O carry the Tessel inputs, and its ins
        // carry the Tessel outputs.
        EXPECT_EQ(io["outs"][0]["name"], "Tessel Input 1");
        EXPECT_EQ(io["outs"][c.channels - 1]["name"], "Tessel Input " + std::to_string(c.channels));
        EXPECT_EQ(io["ins"][c.channels - 1]["name"], "Tessel Output " + std::to_string(c.channels));
        EXPECT_EQ(io["ins"][0]["state"]["_status"].asUInt(), 1u);
        EXPECT_EQ(io["configuration"]["sampleRate"].asUInt(), c.rate);
        EXPECT_EQ(Text(io["capabilities"]["sampleRate"]), "[44100,48000,88200,96000,192000]");
    }
}

TEST_F(TesselDeviceTest, FrameSizeAtSingleRateAndLatencies) {
    manager.rate = 96000;
    manager.frame_size = 64;
    make_device();
    // 96 kHz is twice the single rate, so a frame of 64 counts as 32 at 1FS. The input latency
    // below is two frames, 2 x 64 = 128, and the output latency one.
    EXPECT_EQ(state()["_frame_size_at_1FS"].asUInt(), 32u);
    EXPECT_EQ(dev->GetInputLatency(), 128u);
    EXPECT_EQ(dev->GetOutputLatency(), 64u);
    // The engine's frame at 64 kHz is two 1FS frames, as at 88.2 and 96 kHz.
    manager.rate = 64000;
    manager.frame_size = 128;
    EXPECT_EQ(state()["_frame_size_at_1FS"].asUInt(), 64u);
    manager.rate = 11025;  // no rate family: factor 1
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(state()["_frame_size_at_1FS"].asUInt(), 128u);
    ::testing::internal::GetCapturedStdout();
}

// Runs the three stream operations against an engine that succeeds, fails or does not answer, and
// compares the commands sent byte by byte.
TEST_F(TesselDeviceTest, StreamOperationsBecomeEngineCommandsAndMarkOnlySuccess) {
    make_device();
    CRTP_stream_info info;
    info.SetName("Desk 1-8");
    // The add command carries the first 387 bytes of the stream record as they lie in memory.
    const Bytes info_bytes(reinterpret_cast<uint8_t*>(&info),
                           reinterpret_cast<uint8_t*>(&info) + 387);
    // An update is 72 bytes long: eight for the stream id, then the name, with zeros filling the
    // rest.
    Bytes update(72, 0);
    // The id 0x1122334455667788 with its lowest byte first.
    const uint8_t id_bytes[8] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    std::memcpy(update.data(), id_bytes, 8);
    std::memcpy(update.data() + 8, "Desk", 4);

    struct Case {
        const char* what;
        std::function<bool()> call;
        uint32_t command;
        Bytes input;
    };
    uint64_t id = 0;
    const std::vector<Case> cases = {
        {"add", [&] { return dev->AddStream(&info, &id); }, 5, info_bytes},
        {"remove", [&] { return dev->RemoveStream(0x1122334455667788ull); }, 6,
         Bytes(id_bytes, id_bytes + 8)},
        {"update", [&] { return dev->UpdateStream(0x1122334455667788ull, "Desk"); }, 7, update},
    };
    for (auto answer : {manager_double::Answer::Success, manager_double::Answer::Failure,
                        manager_double::Answer::Stall}) {
        manager.answer = answer;
        // Keeps the stalled case short: an unanswered command is given up after a millisecond and
        // counts as a failure.
        manager.command_timeout = 1ms;
        for (const Case& c : cases) {
            // Resets the record between calls, so that the counts below belong to a single
            // operation.
            manager.clear();
            const bool ok = c.call();
            EXPECT_EQ(ok, answer == manager_double::Answer::Success) << c.what;
            const auto commands = manager.commands();
            ASSERT_EQ(commands.size(), 1u) << c.what;
            EXPECT_EQ(Bytes(commands[0].address, commands[0].address + 4),
                      (Bytes{0, 254, 254, 254}));
            EXPECT_EQ(commands[0].command, c.command) << c.what;
            EXPECT_EQ(commands[0].input, c.input) << c.what;
            // The manager is told of a changed live I/O after success, and not after a refusal or
            // a timeout.
            EXPECT_EQ(manager.live_io_changed, ok ? 1 : 0) << c.what;
        }
    }
    manager.answer = manager_double::Answer::Success;
    // The id handed back to the caller is the one in the engine's answer, not one the device makes
    // up.
    manager.next_stream_id = 0x1122334455667788ull;
    EXPECT_TRUE(dev->AddStream(&info, &id));
    EXPECT_EQ(id, 0x1122334455667788ull);
}

TEST_F(TesselDeviceTest, TimecodeOperationsReachTheEngineUnchanged) {
    make_device();
    // Called through the callback interface, the way a timecode object reaches the device.
    Ctessel_device_timecode_callback& tc = *dev;
    Bytes port(72), settings(66), guest(13);
    // The three patterns start at 1, 0x80 and 0x40, so a swapped buffer, a shifted start or a
    // shortened copy shows in the comparison.
    for (size_t i = 0; i < port.size(); ++i) port[i] = static_cast<uint8_t>(i + 1);
    for (size_t i = 0; i < settings.size(); ++i) settings[i] = static_cast<uint8_t>(0x80 + i);
    for (size_t i = 0; i < guest.size(); ++i) guest[i] = static_cast<uint8_t>(0x40 + i);
    struct Case {
        std::function<bool()> call;
        uint32_t command;
        Bytes input;
    };
    // The structures go out whole, at 72, 66 and 13 bytes. Ids are sent as a single byte: 0x102
    // arrives as 2 and 0x101 as 1.
    const std::vector<Case> cases = {
        {[&] { return tc.init_timecode_port(port.data()); }, 50, port},
        {[&] { return tc.destroy_timecode_port(0x102); }, 51, Bytes{2}},
        {[&] { return tc.configure_timecode_port(settings.data()); }, 54, settings},
        {[&] { return tc.add_timecode_guest(guest.data()); }, 52, guest},
        {[&] { return tc.remove_timecode_guest(guest.data()); }, 53, guest},
        {[&] { return tc.is_timecode_guest_synchronized(guest.data()); }, 55, guest},
        {[&] { return tc.is_any_timecode_guest_synchronized(0x101); }, 56, Bytes{1}},
    };
    // The return value has to follow the engine's answer, while the command sent is the same in
    // both rounds.
    for (bool success : {true, false}) {
        manager.answer =
            success ? manager_double::Answer::Success : manager_double::Answer::Failure;
        for (const Case& c : cases) {
            manager.clear();
            EXPECT_EQ(c.call(), success) << c.command;
            const auto commands = manager.commands();
            ASSERT_EQ(commands.size(), 1u);
            EXPECT_EQ(commands[0].command, c.command);
            EXPECT_EQ(commands[0].input, c.input) << c.command;
        }
    }
}

TEST_F(TesselDeviceTest, TimecodePortsInStateCarryTheEnginesSynchronisation) {
    make_device();
    // With the engine refusing, a sink is shown with code 1, not synchronised. Once it answers
    // with success, the code is 0.
    manager.answer = manager_double::Answer::Failure;
    manager.clear();
    const Json::Value ports = state()["_timecode_ports"];
    EXPECT_EQ(Text(ports["sources"]), R"([{"id":0,"name":"LTC out"}])");
    EXPECT_EQ(Text(ports["sinks"]),
              R"([{"id":0,"name":"Reference","source":"Desk TC","state":{"code":1}},)"
              R"({"id":1,"name":"LTC in","source":"Tape","state":{"code":1}}])");
    const auto commands = manager.commands();
    // Reading the state asks the engine once per sink, with the sink's id as the one input byte.
    // The source port causes no query.
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].input, Bytes{0});
    EXPECT_EQ(commands[1].input, Bytes{1});
    manager.answer = manager_double::Answer::Success;
    EXPECT_EQ(state()["_timecode_ports"]["sinks"][1]["state"]["code"].asUInt(), 0u);
}

TEST_F(TesselDeviceTest, TimecodePortsSettingsReachTheTimecodeObject) {
    make_device();
    struct Case {
        std::string path;
        const char* value;
        const char* call;  // empty: the ports are not reached
    };
    // The timecode object gets the path relative to its own node: what follows
    // "$._timecode_ports." or an empty path for the node itself. An empty message path works
    // through the member of the value, while "$" with the same value does not reach the ports. The
    // last row shows that a longer name with the same beginning is no match.
    const std::vector<Case> cases = {
        {"$._timecode_ports.sinks[?(@.id==1)][0]", R"({"source":"Tape"})",
         R"(set_state 'sinks[?(@.id==1)][0]' {"source":"Tape"})"},
        {"$._timecode_ports", R"({"sinks":[]})", R"(set_state '' {"sinks":[]})"},
        {"", R"({"_timecode_ports":{"sources":[]}})", R"(set_state '' {"sources":[]})"},
        {"$", R"({"_timecode_ports":{"sources":[]}})", ""},
        {"$._timecode_portsx", "1", ""},
    };
    for (const Case& c : cases) {
        timecode->calls.clear();
        a->clear();
        b->clear();
        dev->configure(Settings(c.path, Parse(c.value)));
        if (*c.call == 0) {
            EXPECT_TRUE(timecode->calls.empty()) << c.path;
            continue;
        }
        EXPECT_EQ(timecode->calls, (Log{c.call})) << c.path;
        // The other client receives the message as it was sent, with the original path and not the
        // shortened one.
        const auto published = Published(*b);
        ASSERT_EQ(published.size(), 1u) << c.path;
        EXPECT_EQ(published[0]["path"], c.path);
        EXPECT_EQ(Text(published[0]["value"]), c.value);
    }
    // The timecode object now reports that nothing changed, and so nothing is published.
    timecode->changes = false;
    b->clear();
    dev->configure(Settings("$._timecode_ports", Parse("{}")));
    EXPECT_TRUE(Published(*b).empty());
    // Every settings message is saved, changed or not.
    EXPECT_TRUE(std::filesystem::exists(folder + "/Tessel_RAVENNA.cfg"));
}

TEST_F(TesselDeviceTest, ClockDomainSettings) {
    make_device();
    groups->log.clear();
    handler->handle(a, Cometd("/service/ravenna/settings",
                              Settings("$.clockDomain", Parse(R"({"domain":2})"))));
    EXPECT_EQ(groups->log, (Log{"join 224.0.1.131", "join 224.0.1.129", "leave 224.0.1.129"}));
    EXPECT_EQ(state()["clockDomain"]["domain"].asUInt(), 2u);

    // An unknown domain is answered, to the sender too, with the domain in force.
    groups->log.clear();
    a->clear();
    ::testing::internal::CaptureStdout();
    // Domain 7 is unknown. The setting is refused with a printed error, and the groups stay as
    // they are.
    handler->handle(a, Cometd("/service/ravenna/settings", Settings("$.clockDomain.domain", 7)));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("runtime error while tessel_device::UpdateClockDomain: PTPClock "
                           "domain unknown 7\n"),
              std::string::npos)
        << printed;
    EXPECT_TRUE(groups->log.empty());
    // The sender has to hear this as well, because its own display would otherwise keep showing
    // the 7 it had sent.
    const auto replies = Published(*a);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(Text(replies[0]), R"({"path":"$.clockDomain","value":{"domain":2}})");
    EXPECT_EQ(state()["clockDomain"]["domain"].asUInt(), 2u);

    // The stored domain is the one the node comes back with.
    handler->remove_service(dev);
    dev.reset();
    groups->log.clear();
    make_device();
    EXPECT_EQ(groups->log, (Log{"join 224.0.1.131", "join 224.0.1.129"}));
}

// A rate change crosses threads: the request waits for the manager while the manager calls the
// device back from a thread of its own. Holding a lock that the callback needs would block both.
TEST_F(TesselDeviceTest, ARateSetBySettingsCompletesWhileTheManagersThreadCallsBack) {
    make_device();
    Json::Value rate(Json::objectValue);
    rate["sampleRate"] = 96000;
    // Run on a separate thread, so that the test thread can put a time limit on it.
    auto done = std::async(std::launch::async, [&] {
        handler->handle(
            a, Cometd("/service/ravenna/settings",
                      Settings(R"($.ios[?(@.id=="Audio Device")][0].configuration)", rate)));
    });
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready) << "the rate change hangs";
    // Passes on an exception thrown while the message was handled, which would go unnoticed
    // otherwise.
    done.get();
    EXPECT_EQ(manager.rate, 96000u);
    const Json::Value io = state()["ios"][0];
    EXPECT_EQ(io["configuration"]["sampleRate"].asUInt(), 96000u);
    // Half of the 384 channels at 48 kHz, so the I/O list was rebuilt along with the rate.
    EXPECT_EQ(io["outs"].size(), 192u);
    const auto calls = manager.calls();
    // The device asks the manager for the rate and does not merely note it in its own state.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "request_sampling_rate 96000"), calls.end());
    // Everyone hears of the new rate.
    bool announced = false;
    // Searches the client's publications, as the rate change need not be the sole message or come
    // first.
    for (const auto& m : Published(*a)) announced |= m["value"]["sampleRate"].asUInt() == 96000;
    EXPECT_TRUE(announced);
}

TEST_F(TesselDeviceTest, ARefusedRateLeavesTheDeviceAsItWas) {
    make_device();
    // Without a device to call back, the double cannot carry out the change that the message below
    // asks for.
    manager.device = nullptr;  // the manager cannot change the rate now
    Json::Value rate(Json::objectValue);
    rate["sampleRate"] = 96000;
    dev->configure(Settings(R"($.ios[?(@.id=="Audio Device")][0].configuration)", rate));
    // The state shows the rate really in force, not the one requested, and the channel list still
    // matches it: 384 at 48 kHz.
    EXPECT_EQ(state()["ios"][0]["configuration"]["sampleRate"].asUInt(), 48000u);
    EXPECT_EQ(state()["ios"][0]["outs"].size(), 384u);
}

TEST_F(TesselDeviceTest, SessionsOfTheEngineAreRefusedReadably) {
    make_device();
    // Sending sessions cannot be created on this device. The refusal is an exception, even for an
    // id the device has just handed out itself.
    EXPECT_THROW(dev->create_source(dev->new_session_id()), std::runtime_error);
    // A device without a manager is refused in the constructor, before start() could use the null
    // pointer.
    EXPECT_THROW(tessel_device(nullptr, nullptr, "", "", handler, ads, nullptr, network),
                 std::invalid_argument);
}

}  // namespace
}  // namespace device::testing
