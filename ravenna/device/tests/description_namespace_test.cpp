// Standard RTSP receivers record a node source straight from its URL: the node serves in its
// own network namespace, where GStreamer sends what the source describes (the engine's part,
// accepted by the manager double); ffmpeg and GStreamer's rtspsrc in the peer namespace ask for
// multicast delivery and record from the group the node's SETUP answer names.

#include "platform/testing/net_namespaces.h"
#include "ravenna/device/tests/description_fixture.h"

#include <csignal>
#include <sstream>

namespace device::testing {
namespace {

using platform::testing::NetNamespaces;

class DescriptionNamespaceTest : public DescriptionTest {
protected:
    void SetUp() override {
        // Made while the process has one thread only.
        std::string whyNot;
        spaces = NetNamespaces::Create(&whyNot);
        if (!spaces) GTEST_SKIP() << whyNot;
        ASSERT_TRUE(spaces->EnterLocal());
        ASSERT_TRUE(spaces->AddLocalAddress("192.0.2.2/24"));
        serve_address = "192.0.2.2";
        DescriptionTest::SetUp();
    }
    void TearDown() override {
        if (!spaces) return;
        DescriptionTest::TearDown();
        spaces.reset();  // its processes with it
    }
    // GStreamer sends source 1's stream (L24, two channels, 48 kHz) to its group and port.
    void send_stream() {
        sender = spaces->StartInLocal(
            {"gst-launch-1.0", "-q", "audiotestsrc", "is-live=true", "wave=sine", "!",
             "audio/x-raw,format=S24BE,rate=48000,channels=2", "!", "rtpL24pay", "pt=98",
             "max-ptime=1000000", "!", "udpsink", "host=239.3.0.1", "port=5678",
             "multicast-iface=" + std::string(NetNamespaces::kLocalInterface), "ttl-mc=1"},
            spaces->Directory() + "/sender.log");
        ASSERT_GT(sender, 0);
    }
    // channels and rate of a recorded file, as ffprobe reads them.
    std::string probe(const std::string& file) {
        std::string out;
        spaces->CaptureInLocal({"ffprobe", "-v", "error", "-show_entries",
                                "stream=codec_name,sample_rate,channels", "-of",
                                "compact=p=0:nk=0", file},
                               &out);
        return out;
    }
    std::string url() { return "rtsp://192.0.2.2:" + served_port() + "/by-id/1"; }

    std::unique_ptr<NetNamespaces> spaces;
    pid_t sender = -1;
};

TEST_F(DescriptionNamespaceTest, FfmpegRecordsTheMulticastStreamFromTheUrl) {
    ASSERT_EQ(source(1)->status(), standard_session_source::kStreaming);
    // tshark on the peer's end decodes the RTSP exchange.
    const std::string capture = spaces->Directory() + "/rtsp.log";
    const pid_t tshark = spaces->StartInPeer(
        {"tshark", "-l", "-i", NetNamespaces::kPeerInterface, "-f", "tcp port " + served_port(),
         "-d", "tcp.port==" + served_port() + ",rtsp", "-Y", "rtsp", "-T", "fields", "-E",
         "separator=|", "-e", "rtsp.method", "-e", "rtsp.status", "-e", "rtsp.transport"},
        capture);
    ASSERT_GT(tshark, 0);
    ASSERT_TRUE(platform::testing::WaitForFileText(capture, "Capturing on", 10000))
        << Output("cat " + capture);
    send_stream();
    const std::string file = spaces->Directory() + "/ffmpeg.wav";
    // timeout bounds a receiver that never gets a packet.
    EXPECT_EQ(spaces->RunInPeer({"timeout", "20", "ffmpeg", "-nostdin", "-loglevel", "error",
                                 "-rtsp_transport", "udp_multicast", "-i", url(), "-t", "0.5",
                                 "-c:a", "pcm_s24le", "-y", file}),
              0);
    EXPECT_EQ(probe(file), "codec_name=pcm_s24le|sample_rate=48000|channels=2\n");

    ASSERT_TRUE(spaces->Stop(tshark, SIGINT));
    std::vector<std::string> methods, statuses;
    std::string setup_reply;
    std::istringstream lines(Output("cat " + capture));
    for (std::string line; std::getline(lines, line);) {
        if (line.find('|') == std::string::npos) continue;  // tshark's own lines
        const std::string method = line.substr(0, line.find('|'));
        const std::string rest = line.substr(line.find('|') + 1);
        const std::string status = rest.substr(0, rest.find('|'));
        if (!method.empty()) methods.push_back(method);
        if (!status.empty()) statuses.push_back(status);
        if (!status.empty() && methods.size() == 3 && methods.back() == "SETUP")
            setup_reply = rest.substr(rest.find('|') + 1);
    }
    ASSERT_GE(methods.size(), 4u) << Output("cat " + capture);
    EXPECT_EQ(std::vector<std::string>(methods.begin(), methods.begin() + 4),
              (std::vector<std::string>{"OPTIONS", "DESCRIBE", "SETUP", "PLAY"}));
    EXPECT_GE(statuses.size(), 4u);
    for (const auto& s : statuses) EXPECT_EQ(s, "200");
    EXPECT_EQ(setup_reply, "RTP/AVP;multicast;destination=239.3.0.1;port=5678-5679");
}

TEST_F(DescriptionNamespaceTest, FfprobeReadsTheStreamFromTheUrl) {
    send_stream();
    const std::string out = spaces->Directory() + "/ffprobe.txt";
    EXPECT_EQ(spaces->RunInPeer({"sh", "-c",
                                 "exec timeout 20 ffprobe -v error -rtsp_transport udp_multicast "
                                 "-show_entries stream=codec_name,sample_rate,channels -of "
                                 "compact=p=0 " + url() + " >" + out + " 2>&1"}),
              0);
    EXPECT_EQ(Output("cat " + out), "codec_name=pcm_s24be|sample_rate=48000|channels=2\n");
}

TEST_F(DescriptionNamespaceTest, RtspsrcRecordsTheMulticastStreamFromTheUrl) {
    send_stream();
    const std::string file = spaces->Directory() + "/rtspsrc.wav";
    const std::string log = spaces->Directory() + "/rtspsrc.log";
    EXPECT_EQ(spaces->RunInPeer({"sh", "-c",
                                 "exec timeout 20 gst-launch-1.0 -e rtspsrc location=" + url() +
                                     " protocols=udp-mcast ! rtpL24depay ! identity eos-after=50 ! audioconvert "
                                     "! wavenc ! filesink location=" + file + " >" + log +
                                     " 2>&1"}),
              0)
        << Output("cat " + log);
    EXPECT_EQ(probe(file), "codec_name=pcm_s24le|sample_rate=48000|channels=2\n");
}

}  // namespace
}  // namespace device::testing
