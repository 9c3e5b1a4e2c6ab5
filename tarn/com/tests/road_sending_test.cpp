// The sending road end to end: the node's configuration file declares a source, the node hands
// its stream to Vorak through the manager, Vorak sends it on its card, and standard receivers in
// the peer namespace record it from the SDP the node serves. tshark decodes what went over the
// link.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "ravenna/device/sending_session.h"
#include "ravenna/device/standard_device.h"
#include "tarn/com/tests/road_fixture.h"

namespace tarn::com {
namespace {

using namespace road;
using platform::com::ComPtr;

constexpr const char* kSendGroup = "239.1.19.8";
constexpr int kPort = 5004;
constexpr int kChannels = 8;

class RoadSendingTest : public RoadFixture {
protected:
    // The node's stored configuration: one source of eight channels, L24, on a fixed group.
    void WriteConfiguration() {
        fs::create_directories(Path("config/Corvane"));
        std::ostringstream map;
        for (int i = 0; i < kChannels; ++i) map << (i ? "," : "") << i;
        std::ofstream(Path("config/Corvane/Tessel_RAVENNA.cfg"))
            << "{\"clockDomain\":{\"domain\":0},\"sessions\":{\"sources\":[{\"id\":1,"
            << "\"io\":\"Audio Device\",\"name\":\"Road Out\",\"streams\":[{\"address\":\""
            << kSendGroup << ":" << kPort << "\",\"codec\":\"L24\",\"map\":[" << map.str()
            << "]}]}]}}";
    }

    // The node's source 1 once it streams; null when it does not within the bound.
    std::shared_ptr<device::rtp_session_source> StreamingSource() {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        do {
            auto* node = dynamic_cast<device::standard_device*>(device::GetRavennaDevice());
            if (node != nullptr) {
                auto sources = node->sources();
                auto found = sources.find(1);
                if (found != sources.end()) {
                    auto source =
                        std::dynamic_pointer_cast<device::rtp_session_source>(found->second);
                    if (source && source->status() ==
                                      device::standard_session_source::kStreaming)
                        return source;
                }
            }
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return nullptr;
    }

    std::string Probe(const std::string& file) {
        std::string out;
        spaces_->CaptureInPeer({"ffprobe", "-v", "error", "-show_entries",
                                "stream=codec_name,sample_rate,channels,duration_ts", "-of",
                                "compact=p=0:nk=0", file},
                               &out);
        return out;
    }

    pid_t StartPeer(const std::vector<std::string>& argv, const std::string& log) {
        const pid_t pid = spaces_->StartInPeer(argv, log);
        if (pid > 0) peers_.push_back(pid);
        return pid;
    }
};

TEST_F(RoadSendingTest, ReceiversRecordTheConfiguredSourceFromTheNodesDescription) {
    WriteConfiguration();
    ASSERT_GT(StartMaster(), 0);
    ASSERT_EQ(MakeObject<CManager>(manager_), S_OK);
    ASSERT_EQ(InitPlatform(), S_OK) << ReadAll(Path("driver.log"));
    auto source = StreamingSource();
    ASSERT_NE(source, nullptr);
    const uint32_t atFirstRate = source->ssrc();
    // The engine starts at 48 kHz. Each rate the host sets stops the node's source before the
    // change and starts it again after it, its description changed, under a new SSRC.
    ASSERT_EQ(manager_->SetSamplingRate(TarnSR_44100), S_OK);
    ASSERT_EQ(source->status(), device::standard_session_source::kStreaming);
    const uint32_t atOtherRate = source->ssrc();
    EXPECT_NE(atOtherRate, atFirstRate);
    ASSERT_EQ(manager_->SetSamplingRate(TarnSR_48000), S_OK);
    ASSERT_EQ(source->status(), device::standard_session_source::kStreaming);
    const uint32_t ssrc = source->ssrc();
    EXPECT_NE(ssrc, atOtherRate);
    // A studio as a host makes one: the engine runs its periods for it.
    ComPtr<ITarnStudio> studio;
    ASSERT_EQ(manager_->CreateStudio(8, 2, studio.ReleaseAndGetAddressOf()), S_OK);

    // The capture runs before any receiver joins, so it holds every packet they got; its
    // buffer holds seconds of the stream for a loaded machine.
    const std::string capture = Path("road.pcapng");
    const pid_t tshark =
        StartPeer({"tshark", "-i", NetNamespaces::kPeerInterface, "-B", "32", "-f",
                   "udp dst port " + std::to_string(kPort), "-a", "duration:60", "-w", capture},
                  Path("tshark.log"));
    ASSERT_GT(tshark, 0);
    ASSERT_TRUE(platform::testing::WaitForFileText(Path("tshark.log"), "Capturing on", 10000))
        << ReadAll(Path("tshark.log"));
    // The capture says so before it takes frames, and it drops a few of the stream's packets
    // between its first frames and the rest as it starts (a capture that ran before it on the
    // engine's end of the link holds them): the packets are held to their sequence from once it
    // has written some of the stream, before any receiver joins.
    const auto written = [&] {
        std::error_code error;
        const std::uintmax_t size = fs::file_size(capture, error);
        return error ? std::uintmax_t{0} : size;
    };
    const auto steadyBy = std::chrono::steady_clock::now() + 10s;
    while (written() < 64 * 1024 && std::chrono::steady_clock::now() < steadyBy)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(written(), 64u * 1024) << ReadAll(Path("tshark.log"));
    const double steadyFrom =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

    const std::string sdp = Path("road.sdp");
    ASSERT_EQ(spaces_->RunInPeer({"curl", "-q", "-s", "-f", "--max-time", "10", "-o", sdp,
                                  std::string("http://") + kCardAddress + ":8080/by-id/1"}),
              0);
    const std::string description = ReadAll(sdp);
    ASSERT_NE(description.find("c=IN IP4 " + std::string(kSendGroup)), std::string::npos)
        << description;
    ASSERT_NE(description.find("L24/48000/8"), std::string::npos) << description;

    // Both receivers at once; timeout bounds one that never gets a packet. Each keeps two
    // seconds of samples (identity ends the stream at its 201st buffer of 10 ms, unpassed): a
    // loaded machine may make the engine skip periods, which the stream carries as a jump of
    // its timestamps.
    const std::string ffmpegFile = Path("ffmpeg.wav");
    const pid_t ffmpeg = StartPeer(
        {"timeout", "30", "ffmpeg", "-nostdin", "-loglevel", "error", "-protocol_whitelist",
         "file,udp,rtp", "-i", sdp, "-af", "asetpts=N/SR/TB,atrim=end_sample=96000", "-c:a",
         "pcm_s24le", "-y", ffmpegFile},
        Path("ffmpeg.log"));
    const std::string gstFile = Path("gst.wav");
    const pid_t gst = StartPeer(
        {"timeout", "30", "gst-launch-1.0", "-q", "filesrc", "location=" + sdp, "!", "sdpdemux",
         "!", "rtpL24depay", "!", "audiobuffersplit", "output-buffer-duration=1/100",
         "strict-buffer-size=true", "!", "identity", "eos-after=201", "!", "audioconvert", "!",
         "wavenc", "!", "filesink", "location=" + gstFile},
        Path("gst.log"));
    ASSERT_GT(ffmpeg, 0);
    ASSERT_GT(gst, 0);
    EXPECT_TRUE(spaces_->Stop(ffmpeg, 0));
    EXPECT_TRUE(spaces_->Stop(gst, 0));
    ASSERT_TRUE(spaces_->Stop(tshark, SIGINT));

    EXPECT_EQ(Probe(ffmpegFile),
              "codec_name=pcm_s24le|sample_rate=48000|channels=8|duration_ts=96000\n")
        << ReadAll(Path("ffmpeg.log"));
    EXPECT_EQ(Probe(gstFile),
              "codec_name=pcm_s24le|sample_rate=48000|channels=8|duration_ts=96000\n")
        << ReadAll(Path("gst.log"));

    std::string packets;
    ASSERT_TRUE(spaces_->CaptureInPeer(
        {"tshark", "-r", capture, "-d", "udp.port==" + std::to_string(kPort) + ",rtp", "-T",
         "fields", "-E", "separator=|", "-e", "rtp.seq", "-e", "rtp.ssrc", "-e", "rtp.p_type", "-e",
         "frame.time_epoch"},
        &packets))
        << packets;
    char expectedSsrc[16];
    std::snprintf(expectedSsrc, sizeof expectedSsrc, "0x%08x", ssrc);
    std::istringstream lines(packets);
    size_t count = 0, others = 0;
    std::string gaps;
    long previous = -1;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string seq, packetSsrc, type, time;
        std::getline(fields, seq, '|');
        std::getline(fields, packetSsrc, '|');
        std::getline(fields, type, '|');
        std::getline(fields, time, '|');
        if (seq.empty() || seq.find_first_not_of("0123456789") != std::string::npos)
            continue;  // tshark's own lines
        if (std::strtod(time.c_str(), nullptr) < steadyFrom) continue;
        const long sequence = std::stol(seq);
        if (previous >= 0 && sequence != (previous + 1) % 65536)
            gaps += std::to_string(previous) + " to " + std::to_string(sequence) + "\n";
        if (packetSsrc != expectedSsrc || type != "98") ++others;
        previous = sequence;
        ++count;
    }
    // Two seconds for each receiver and more: at least as many packets as two seconds hold.
    EXPECT_GT(count, 96000u / 64u) << packets.substr(0, 2000);
    EXPECT_EQ(gaps, "") << count << " packets\n" << ReadAll(Path("tshark.log"));
    EXPECT_EQ(others, 0u) << expectedSsrc << "\n" << packets.substr(0, 2000);

    source.reset();
    studio.Reset();
    manager_.Reset();
}

}  // namespace
}  // namespace tarn::com
