// Independent peers look at receiving sessions: a Python reader of the stream record reads what
// the Tessel device hands the manager, and ffprobe accepts each description fixture while
// GStreamer sends its streams in a network namespace of its own.
#include "ravenna/device/tessel_session_sink.h"
#include "ravenna/device/tests/sink_host_double.h"
#include "ravenna/device/tests/tessel_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace device::testing {
namespace {

using sink_test::Fixture;
using sink_test::Message;
using sink_test::Range;
using sink_test::SinkPath;

// Checks the sinks' output and the description fixtures with programs that share no code with the
// device. The first test configures two sinks, dumps the stream records the manager double
// received into a file in a temporary directory, and compares a Python reader's text with the
// expected fields. The second starts GStreamer senders and ffprobe together in a fresh namespace
// for each fixture and compares the streams ffprobe reports. Both run their tools through one
// helper that returns the printed text.
struct TempDir {
    TempDir() {
        // A writable array, because mkdtemp replaces the X characters in place; path then keeps
        // its own copy of the name.
        char pattern[] = "/tmp/sink_peer_XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string path;
};

// Runs the command through the shell and collects its standard output. The exit status is dropped,
// so callers judge the text alone and add 2>&1 to make error messages show up in a failed
// comparison. If the pipe cannot be opened the result is empty.
std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe)) out += buffer;
    ::pclose(pipe);
    return out;
}

using SinkRecordTest = TesselDeviceTest;

TEST_F(SinkRecordTest, RecordsReadByAnIndependentReader) {
    make_device();
    std::vector<uint32_t> ids;
    for (const auto& [fixture, extra] : std::vector<std::pair<std::string, Json::Value>>{
             {"eight_channels.sdp", Json::Value()}, {"unicast.sdp", Json::Value()}}) {
        const auto before = dev->sinks();
        Json::Value value;
        value["io"] = "Audio Device";
        value["source"] = "ravenna_session:" + fixture;
        // Only this sink sets a delay and a channel map. The other shows the defaults: delay 128
        // and routing 0 to 7 for its eight channels.
        if (fixture == "unicast.sdp") {
            value["delay"] = 1000;
            value["map"] = sink_test::Ints({10, 11});
        }
        dev->configure(Message(SinkPath(0), value));
        for (auto& [id, s] : dev->sinks()) {
            if (before.count(id)) continue;
            auto sink = std::dynamic_pointer_cast<tessel_session_sink>(s);
            sink->set_sdp(Fixture(fixture));
            sink->apply_sdp();
            ASSERT_EQ(sink->status(), 3) << fixture;
            // Kept in creation order, which is also the order of the records, so ids[0] and ids[1]
            // match the first and second line of the expected text.
            ids.push_back(id);
        }
    }
    ASSERT_EQ(ids.size(), 2u);
    TempDir dir;
    const std::string file = dir.path + "/records.bin";
    {
        // The inner scope closes the stream, and so flushes it, before the reader opens the file.
        // Records of 387 bytes follow one another without a separator.
        std::ofstream out(file, std::ios::binary);
        for (const auto& c : manager.commands())
            if (c.command == 5) out.write(reinterpret_cast<const char*>(c.input.data()), 387);
    }
    const auto text = Output(std::string("python3 ") + DEVICE_TEST_FIXTURES +
                             "/read_stream_record.py " + file + " 2>&1");
    EXPECT_EQ(text,
              "name=Stage Box 1 delay=128 frames=64 packet=0 dscp=0 rtcp=127.0.0.1 src=127.0.0.1 "
              "dest=239.69.1.10 ttl=0 port=5004 pt=98 ssrc=0 ssrc_valid=0 time=0/0 rate=48000 "
              "codec=L24 word=3 channels=8 source=0 session=" +
                  std::to_string(ids[0]) +
                  " routing=0,1,2,3,4,5,6,7 rest=0\n"
                  "name=Stage Box 6 delay=1000 frames=64 packet=0 dscp=0 rtcp=127.0.0.1 "
                  "src=127.0.0.1 dest=192.0.2.10 ttl=0 port=5004 pt=98 ssrc=0 ssrc_valid=0 "
                  "time=0/0 rate=48000 codec=L24 word=3 channels=2 source=0 session=" +
                  std::to_string(ids[1]) + " routing=10,11 rest=0\n");
}

TEST(SinkPeerTest, FfprobeAcceptsEachDescriptionWhileGStreamerSends) {
    // Tries the same kind of namespace the rows need, so a host that forbids it to ordinary users
    // skips the test.
    if (std::system("unshare -rn true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no namespaces";
    struct Stream {
        const char* host;
        int port;
        const char* payloader;
        const char* format;
        int rate;
        int channels;
        int pt;
    };
    struct Row {
        const char* fixture;
        std::vector<Stream> streams;
        // Leaves out the first "stream|", which the comparison adds; a second stream has to bring
        // its own, as in two_media.sdp.
        const char* expected;
    };
    // Host, port, rate, channels and payload type must agree with the fixture's description, or
    // ffprobe would wait for packets that do not come or report something else.
    const std::vector<Row> rows = {
        {"eight_channels.sdp",
         {{"239.69.1.10", 5004, "rtpL24pay", "S24BE", 48000, 8, 98}},
         "codec_name=pcm_s24be|sample_rate=48000|channels=8\n"},
        {"two_media.sdp",
         {{"239.69.1.12", 5004, "rtpL24pay", "S24BE", 48000, 2, 98},
          {"239.69.1.13", 5006, "rtpL24pay", "S24BE", 48000, 2, 98}},
         "codec_name=pcm_s24be|sample_rate=48000|channels=2\n"
         "stream|codec_name=pcm_s24be|sample_rate=48000|channels=2\n"},
        {"other_domain.sdp",
         {{"239.69.1.14", 5004, "rtpL24pay", "S24BE", 48000, 2, 98}},
         "codec_name=pcm_s24be|sample_rate=48000|channels=2\n"},
        {"rate_44100.sdp",
         {{"239.69.1.15", 5004, "rtpL24pay", "S24BE", 44100, 2, 97}},
         "codec_name=pcm_s24be|sample_rate=44100|channels=2\n"},
        {"sixty_five_channels.sdp",
         {{"239.69.1.16", 5004, "rtpL16pay", "S16BE", 48000, 65, 98}},
         "codec_name=pcm_s16be|sample_rate=48000|channels=65\n"},
        {"unicast.sdp",
         {{"192.0.2.10", 5004, "rtpL24pay", "S24BE", 48000, 2, 98}},
         "codec_name=pcm_s24be|sample_rate=48000|channels=2\n"},
        {"mono_no_count.sdp",
         {{"239.69.1.17", 5008, "rtpL24pay", "S24BE", 48000, 1, 96}},
         "codec_name=pcm_s24be|sample_rate=48000|channels=1\n"},
    };
    for (const auto& r : rows) {
        // Each sender dies with the namespace's shell however that ends (the kernel's
        // parent-death signal); the shell ends them itself when ffprobe is done. Variables of
        // the inner shell are escaped from the outer one.
        std::string script =
            "ip link set lo up && ip link set lo multicast on && "
            "ip route add 239.0.0.0/8 dev lo && ip addr add 192.0.2.10/32 dev lo || exit 1; "
            "P=; trap 'kill \\$P 2>/dev/null' EXIT INT TERM; ";
        for (const auto& s : r.streams) {
            // The zero channel mask marks the channels as having no speaker positions, which
            // GStreamer needs for layouts such as 8 or 65 plain channels. Each sender runs in the
            // background and its process id is appended to P.
            script +=
                "setpriv --pdeathsig KILL gst-launch-1.0 -q audiotestsrc is-live=true ! "
                "'audio/x-raw,format=" +
                std::string(s.format) + ",rate=" + std::to_string(s.rate) +
                ",channels=" + std::to_string(s.channels) +
                ",channel-mask=(bitmask)0,layout=interleaved' ! " + s.payloader +
                " pt=" + std::to_string(s.pt) + " ! udpsink host=" + s.host +
                " port=" + std::to_string(s.port) +
                " auto-multicast=true loop=true >/dev/null 2>&1 & P=\\\"\\$P \\$!\\\"; ";
        }
        // The whitelist is needed because the description is a file that makes ffprobe open RTP
        // over UDP. Its 15 s limit lies below the outer 30 s, so a silent stream still leaves time
        // to end the senders.
        script +=
            "timeout 15 ffprobe -v error -protocol_whitelist file,udp,rtp -show_entries "
            "stream=codec_name,sample_rate,channels -of compact -i " +
            std::string(DEVICE_TEST_FIXTURES) + "/sinks/" + r.fixture +
            "; R=\\$?; kill \\$P 2>/dev/null; wait; exit \\$R";
        const auto out = Output("timeout 30 unshare -rn sh -c \"" + script + "\" 2>&1");
        // Senders write to /dev/null, so the text holds only what ffprobe and the set-up commands
        // print; one warning is enough to fail the row.
        EXPECT_EQ(out, std::string("stream|") + r.expected) << r.fixture;
    }
}

}  // namespace
}  // namespace device::testing
