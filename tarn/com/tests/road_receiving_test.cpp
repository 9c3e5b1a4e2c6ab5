// The receiving road: a web client in the peer namespace points a sink of the node at an
// "rtsp://" source; the scripted RTSP server there describes the 8-channel L24 stream GStreamer
// sends, and Vorak receives it. Its figures come through the manager's I/O devices manager.

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>
#include <time.h>

#include <sstream>
#include <thread>

#include "platform/sdk/tools/resolver.h"
#include "ravenna/device/receiving_session.h"
#include "ravenna/device/standard_device.h"
#include "tarn/com/tests/road_fixture.h"
#include "tarn/kernel/rtx/io_devices_interfaces.h"

namespace tarn::com {
namespace {

using namespace road;
using platform::com::ComPtr;

constexpr const char* kSourcePort = "8554";
// What the description says: 48 kHz, eight channels, 48-sample packets to this group.
constexpr const char* kGroup = "239.69.1.10";
constexpr int kRate = 48000;
// How far ahead of the wall clock the sender's first timestamp is: more than GStreamer takes
// to start, and than a loaded machine stalls the sender or Vorak's receiving, so that the
// packets are never late.
constexpr long long kLeadSamples = kRate;
constexpr LONG kLeadMicroseconds = 1'000'000;
// The sink's play-out delay, in samples and in microseconds.
constexpr int kDelay = 128;
constexpr LONG kDelayMicroseconds = kDelay * 1'000'000 / kRate;

Json::Value Parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors)) return {};
    return v;
}

class RoadReceivingTest : public RoadFixture {
protected:
    // The scripted RTSP source on the peer's address; it ends by itself after a minute.
    bool StartRtspSource() {
        const std::string script = std::string(DEVICE_TEST_FIXTURES) + "/rtsp_source.py";
        const std::string sdp = std::string(DEVICE_TEST_FIXTURES) + "/sinks/eight_channels.sdp";
        const pid_t pid = spaces_->StartInPeer(
            {"python3", "-u", script, sdp, Path("rtsp_requests.log"), "--bind",
             NetNamespaces::kPeerAddress, "--port", kSourcePort, "--lifetime", "60"},
            Path("rtsp_source.log"));
        if (pid <= 0) return false;
        peers_.push_back(pid);
        rtspSource_ = pid;
        return platform::testing::WaitForFileText(Path("rtsp_source.log"), kSourcePort, 10000);
    }

    // GStreamer's stream as the description has it, for `seconds`, its RTP timestamps on the
    // media clock (the wall clock ptp4l serves) plus the lead.
    bool StartSender(int seconds) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const unsigned long long samples =
            static_cast<unsigned long long>(now.tv_sec) * kRate +
            static_cast<unsigned long long>(now.tv_nsec) * kRate / 1'000'000'000ull;
        const auto offset = static_cast<std::uint32_t>(samples + kLeadSamples);
        const pid_t pid = spaces_->StartInPeer(
            {"gst-launch-1.0", "-q", "audiotestsrc", "is-live=true", "samplesperbuffer=48",
             "num-buffers=" + std::to_string(seconds * 1000), "!",
             "audio/x-raw,format=S24BE,rate=48000,channels=8", "!", "rtpL24pay", "pt=98",
             "timestamp-offset=" + std::to_string(offset), "min-ptime=1000000",
             "max-ptime=1000000", "!", "udpsink", std::string("host=") + kGroup, "port=5004",
             "multicast-iface=" + std::string(NetNamespaces::kPeerInterface),
             "auto-multicast=true", "ttl-mc=1"},
            Path("sender.log"));
        if (pid <= 0) return false;
        peers_.push_back(pid);
        return true;
    }

    // tshark on the peer's end of the link: "METHOD<tab>URL" of every RTSP request.
    bool StartCapture() {
        const pid_t pid = spaces_->StartInPeer(
            {"tshark", "-l", "-n", "-i", NetNamespaces::kPeerInterface, "-f",
             std::string("tcp port ") + kSourcePort, "-d",
             std::string("tcp.port==") + kSourcePort + ",rtsp", "-Y", "rtsp.request", "-T",
             "fields", "-e", "rtsp.method", "-e", "rtsp.url", "-a",
             "duration:60"},
            Path("rtsp.capture"));
        if (pid <= 0) return false;
        peers_.push_back(pid);
        return platform::testing::WaitForFileText(Path("rtsp.capture"), "Capturing on", 10000);
    }
    // The captured requests, without tshark's own lines.
    std::vector<std::string> CapturedRequests() {
        std::vector<std::string> out;
        std::istringstream lines(ReadAll(Path("rtsp.capture")));
        for (std::string line; std::getline(lines, line);)
            if (line.find('\t') != std::string::npos) out.push_back(line);
        return out;
    }

    // A web client in the peer namespace: one Bayeux batch, its answer.
    Json::Value Post(const std::string& body, const std::string& path = "/cometd") {
        const std::string file = Path("bayeux.json");
        std::ofstream(file, std::ios::binary) << body;
        std::string out;
        spaces_->CaptureInPeer({"curl", "-q", "-s", "--max-time", "10", "-H",
                                "Content-Type: application/json", "-H", "Expect:",
                                "--data-binary", "@" + file,
                                std::string("http://") + kCardAddress + ":8080" + path},
                               &out);
        return Parse(out);
    }
    // Creates a sink of `source` on the node's first I/O, as the web page does.
    bool AddSink(const std::string& source) {
        const Json::Value hello = Post(
            R"([{"channel":"/meta/handshake","version":"1.0",)"
            R"("supportedConnectionTypes":["long-polling"],"id":"1"}])",
            "/cometd/handshake");
        if (!hello[0]["successful"].asBool()) {
            ADD_FAILURE() << hello;
            return false;
        }
        Json::Value message;
        message["channel"] = "/service/ravenna/settings";
        message["clientId"] = hello[0]["clientId"];
        message["data"]["path"] = "$.sessions.sinks[?(@.id==0)][0]";
        Json::Value& sink = message["data"]["value"];
        sink["name"] = "From the peer";
        sink["io"] = DeviceState()["ios"][0]["id"];
        sink["source"] = source;
        sink["delay"] = kDelay;
        Json::Value batch(Json::arrayValue);
        batch.append(message);
        const Json::Value answer = Post(Json::writeString(Json::StreamWriterBuilder(), batch));
        EXPECT_TRUE(answer[0]["successful"].asBool()) << answer;
        return answer[0]["successful"].asBool();
    }

    Json::Value DeviceState() {
        auto node = std::dynamic_pointer_cast<device::standard_device>(
            tools::resolver::resolve<device::device>());
        Json::Value state;
        if (node) node->state(state);
        return state;
    }
    // The status code of the node's only sink; 0 without one.
    int SinkStatus() {
        const Json::Value sinks = DeviceState()["sessions"]["sinks"];
        return sinks.isArray() && sinks.size() == 1 ? sinks[0]["state"]["code"].asInt() : 0;
    }

    // The engine's stream of the node's only sink; 0 without one.
    uint64_t SinkStream() {
        auto node = std::dynamic_pointer_cast<device::standard_device>(
            tools::resolver::resolve<device::device>());
        if (!node) return 0;
        const auto sinks = node->sinks();
        if (sinks.size() != 1) return 0;
        auto sink = std::dynamic_pointer_cast<device::rtp_session_sink>(sinks.begin()->second);
        return sink ? sink->stream_id() : 0;
    }

    // Polls `done` a bounded number of times, each a tenth of a second apart.
    template <typename F>
    bool Within(int tenths, F done) {
        for (int i = 0; i < tenths; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return done();
    }

    // The figures of the engine's sinks, in microseconds.
    struct Figures {
        HRESULT hr = E_FAIL;
        BYTE sinks = 0;
        LONG margin = 0, jitterLow = 0, jitterHigh = 0;
        friend std::ostream& operator<<(std::ostream& out, const Figures& f) {
            return out << "hr " << f.hr << ", sinks " << int(f.sinks) << ", margin " << f.margin
                       << ", arrival jitter " << f.jitterLow << ".." << f.jitterHigh;
        }
    };
    Figures Read(IIODeviceManagerMonitoring* monitoring) {
        Figures f;
        f.hr = monitoring->GetSinkCount(&f.sinks);
        if (SUCCEEDED(f.hr)) f.hr = monitoring->GetMinSinkMargin(&f.margin);
        if (SUCCEEDED(f.hr)) f.hr = monitoring->GetArrivalJitterRange(&f.jitterLow, &f.jitterHigh);
        return f;
    }

    pid_t rtspSource_ = -1;
};

TEST_F(RoadReceivingTest, ASinkFetchesGStreamersStreamFromTheRtspSourceAndVorakReceivesIt) {
    ASSERT_GT(StartMaster(), 0);
    ASSERT_TRUE(StartRtspSource()) << ReadAll(Path("rtsp_source.log"));
    ASSERT_TRUE(StartCapture()) << ReadAll(Path("rtsp.capture"));
    ASSERT_EQ(MakeObject<CManager>(manager_), S_OK);
    ASSERT_EQ(InitPlatform(), S_OK) << ReadAll(Path("driver.log"));
    ASSERT_EQ(manager_->SetSamplingRate(TarnSR_48000), S_OK);
    ComPtr<ITarnStudio> studio;
    ASSERT_EQ(manager_->CreateStudio(8, 2, studio.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IIODeviceManagerMonitoring> monitoring;
    ASSERT_EQ(manager_->QueryIODevices(IID_IIODeviceManagerMonitoring,
                                       reinterpret_cast<void**>(monitoring.ReleaseAndGetAddressOf())),
              S_OK);

    ASSERT_TRUE(StartSender(20)) << ReadAll(Path("sender.log"));
    const std::string url = std::string("rtsp://") + NetNamespaces::kPeerAddress + ":" +
                            kSourcePort + "/by-name/stage";
    ASSERT_TRUE(AddSink(url));
    ASSERT_TRUE(Within(100, [&] { return SinkStatus() == 3; }))
        << SinkStatus() << "\n" << DeviceState()["sessions"] << ReadAll(Path("rtsp_requests.log"));
    const std::vector<std::string> requests = {"DESCRIBE\t" + url};
    EXPECT_TRUE(Within(100, [&] { return !CapturedRequests().empty(); }));
    EXPECT_EQ(CapturedRequests(), requests);

    // Five seconds of figures, each read anew: one sink, packets landing ahead of the period
    // being played by less than the sender's lead (so their timestamps are on the media clock),
    // and gaps between them that vary by less than that margin.
    const auto inTime = [](const Figures& f) {
        return f.hr == S_OK && f.sinks == 1 && f.margin > 0 &&
               f.margin < kLeadMicroseconds + kDelayMicroseconds &&
               f.jitterHigh >= f.jitterLow && f.jitterHigh > 0 && f.jitterHigh < f.margin;
    };
    Figures f;
    ASSERT_TRUE(Within(50, [&] { return inTime(f = Read(monitoring.Get())); })) << f;
    // The stream plays on between the readings.
    const auto playFor = [&](int tenths) { Within(tenths, [] { return false; }); };
    for (int i = 0; i < 10; ++i) {
        playFor(5);
        f = Read(monitoring.Get());
        EXPECT_TRUE(inTime(f)) << i << ": " << f;
    }

    // The server hangs up: the sink says so and keeps its stream; the engine goes on receiving.
    const uint64_t stream = SinkStream();
    EXPECT_NE(stream, 0u);
    ASSERT_EQ(::kill(rtspSource_, SIGUSR1), 0);
    EXPECT_TRUE(Within(50, [&] { return SinkStatus() == 1; })) << DeviceState()["sessions"];
    EXPECT_EQ(SinkStream(), stream);
    playFor(5);
    f = Read(monitoring.Get());
    EXPECT_TRUE(inTime(f)) << f;
    // Nothing more was asked of the server: the sink did not reconnect.
    EXPECT_EQ(CapturedRequests(), requests);
    EXPECT_EQ(ReadAll(Path("rtsp_requests.log")), "DESCRIBE " + url + " 1\n");

    studio.Reset();
    monitoring.Reset();
    manager_.Reset();
}

}  // namespace
}  // namespace tarn::com
