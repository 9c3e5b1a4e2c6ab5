// RTP streams against independent peers on a link of their own: GStreamer sends into a sink,
// a source's rings are received by GStreamer and ffmpeg into WAV files, and tshark dissects
// what the source put on the wire. The streams run over the network driver and CNICObject as
// the engine runs them; the test's stream services stand in for the node.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "iodevices/nic_object.h"
#include "platform/devices/nic/nic_driver.h"
#include "platform/testing/net_namespaces.h"
#include "ravenna/audio_streamer/rtp_streams_manager.h"
#include "ravenna/audio_streamer/tests/rtp_test_support.h"

namespace ravenna {
namespace {

using platform::testing::NetNamespaces;
using namespace std::chrono_literals;
using namespace ravenna::testing;

constexpr DWORD kRate = 48000;
constexpr DWORD kFrame = 64;
constexpr DWORD kRing =
    65536;  // divides 2^32: a ring index does not depend on the counter's upper half
constexpr DWORD kRampSamples = 12000;
constexpr DWORD kOwnAddress = 0xC0000202;  // 192.0.2.2

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The counting ramp of channel c at sample i: 24-bit, never 0.
DWORD Ramp(DWORD c, DWORD i) {
    return (1 + i * 97 + c * 0x200000) & 0x7FFFFF;
}

ULONGLONG WallSamples() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Seconds and nanoseconds apart: nanoseconds since 1970 times the rate overflow 64 bits.
    return static_cast<ULONGLONG>(now.tv_sec) * kRate +
           static_cast<ULONGLONG>(now.tv_nsec) * kRate / 1'000'000'000ull;
}

// The node's services: rings per live, and a sample counter on the wall clock (the timescale
// the PTP master would give) or one the test advances period by period.
class InteropHost : public FakeHost {
public:
    InteropHost() : FakeHost(4, kRing) { frameSize = kFrame; }
    ULONGLONG get_global_SAC() override { return wallClock ? WallSamples() : counter.load(); }
    ULONGLONG get_period_start_time() override { return VNAL_GetClockTime(); }
    bool wallClock = true;
    std::atomic<ULONGLONG> counter{0};
};

class Dispatcher : public iodevices::IPacketReceiver {
public:
    explicit Dispatcher(CRTP_streams_manager& manager) : manager_(manager) {}
    int OnPacket(const BYTE* frame, DWORD length) override {
        if (length <= 41 || frame[12] != 0x08 || frame[13] != 0x00 || frame[23] != 17) return 1;
        const int result = manager_.DispatchPacket(frame, length);
        if (result == 2) taken.fetch_add(1);
        return result;
    }
    std::atomic<int> taken{0};

private:
    CRTP_streams_manager& manager_;
};

// Samples of a PCM WAV file (little-endian, `bytes` per sample), interleaved.
std::vector<int32_t> ReadWav(const std::string& path, int bytes, int* channels) {
    const std::string file = ReadAll(path);
    std::vector<int32_t> samples;
    if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0) return samples;
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        const std::string id = file.substr(at, 4);
        uint32_t size = 0;
        std::memcpy(&size, file.data() + at + 4, 4);
        if (id == "fmt ") {
            uint16_t n = 0;
            std::memcpy(&n, file.data() + at + 10, 2);
            *channels = n;
        } else if (id == "data") {
            // Writers stopped by a signal may leave the size unset: take what is there.
            const std::size_t end = std::min<std::size_t>(
                file.size(), size == 0 || size == 0xFFFFFFFF ? file.size() : at + 8 + size);
            for (std::size_t p = at + 8; p + bytes <= end; p += bytes) {
                int32_t v = 0;
                for (int b = bytes - 1; b >= 0; --b) v = v << 8 | static_cast<uint8_t>(file[p + b]);
                if (bytes < 4) v = (v << (32 - 8 * bytes)) >> (32 - 8 * bytes);
                samples.push_back(v);
            }
            break;
        }
        at += 8 + size + (size & 1);
    }
    return samples;
}

void WriteWav24(const std::string& path, DWORD channels, DWORD frames) {
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t data = channels * frames * 3;
    out.write("RIFF", 4);
    u32(36 + data);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(static_cast<uint16_t>(channels));
    u32(kRate);
    u32(kRate * channels * 3);
    u16(static_cast<uint16_t>(channels * 3));
    u16(24);
    out.write("data", 4);
    u32(data);
    for (DWORD i = 0; i < frames; ++i) {
        for (DWORD c = 0; c < channels; ++c) {
            const DWORD v = Ramp(c, i);
            const char b[3] = {static_cast<char>(v), static_cast<char>(v >> 8),
                               static_cast<char>(v >> 16)};
            out.write(b, 3);
        }
    }
}

// Where the ramp (as `shift`-bit values) starts in the interleaved samples, or -1; then every
// ramp frame must follow.
std::string CheckRamp(const std::vector<int32_t>& samples, int channels, int shift) {
    if (channels != 2) return "channels " + std::to_string(channels);
    const std::size_t frames = samples.size() / 2;
    auto expected = [&](DWORD c, DWORD i) { return static_cast<int32_t>(Ramp(c, i) >> shift); };
    std::size_t start = frames;
    for (std::size_t f = 0; f + kRampSamples <= frames; ++f) {
        if (samples[2 * f] == expected(0, 0) && samples[2 * f + 1] == expected(1, 0) &&
            samples[2 * f + 2] == expected(0, 1)) {
            start = f;
            break;
        }
    }
    if (start == frames) return "ramp not found in " + std::to_string(frames) + " frames";
    for (DWORD i = 0; i < kRampSamples; ++i) {
        for (DWORD c = 0; c < 2; ++c) {
            if (samples[2 * (start + i) + c] != expected(c, i)) {
                return "sample " + std::to_string(i) + " channel " + std::to_string(c) + ": " +
                       std::to_string(samples[2 * (start + i) + c]) +
                       " != " + std::to_string(expected(c, i));
            }
        }
    }
    return "";
}

class RtpInteropTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        spaces_ = NetNamespaces::Create(&whyNot);
        if (!spaces_) GTEST_SKIP() << "no network namespaces: " << whyNot;
        ASSERT_EQ(spaces_->RunInPeer(
                      {"ip", "route", "add", "224.0.0.0/4", "dev", NetNamespaces::kPeerInterface}),
                  0);
        ASSERT_TRUE(spaces_->EnterLocal());
        setenv("TARN_IPC_PREFIX", ("rtpinterop" + std::to_string(getpid()) + "_").c_str(), 1);
        previous_ = VNAL_SetPrintRoutine(&Printed::Capture);
        setenv(platform::devices::nic::kInterfacesVariable, NetNamespaces::kLocalInterface, 1);
        std::string error;
        driver_ = platform::devices::nic::Driver::StartFromEnvironment(&error);
        ASSERT_NE(driver_, nullptr) << error;
        ASSERT_TRUE(nic_.SelectNIC(0));
        manager_ = std::make_unique<CRTP_streams_manager>(&host_, &nic_);
        dispatcher_ = std::make_unique<Dispatcher>(*manager_);
        ASSERT_TRUE(nic_.RegisterPacketReceiver(dispatcher_.get()));
        ASSERT_TRUE(nic_.EnableReceive(true));
    }
    void TearDown() override {
        nic_.RegisterPacketReceiver(nullptr);
        driver_.reset();
        dispatcher_.reset();
        manager_.reset();
        unsetenv(platform::devices::nic::kInterfacesVariable);
        VNAL_SetPrintRoutine(previous_);
        if (HasFailure()) std::fprintf(stderr, "%s", Printed::Take().c_str());
        spaces_.reset();
    }

    std::string Path(const std::string& name) const { return spaces_->Directory() + "/" + name; }

    std::unique_ptr<NetNamespaces> spaces_;
    std::unique_ptr<platform::devices::nic::Driver> driver_;
    iodevices::CNICObject nic_;
    InteropHost host_;
    std::unique_ptr<CRTP_streams_manager> manager_;
    std::unique_ptr<Dispatcher> dispatcher_;
    VNAL_PrintRoutine previous_ = nullptr;
};


TEST_F(RtpInteropTest, GStreamerL24LandsInTheSinkRingsBitExact) {
    CRTP_stream_info info = MakeInfo(false, "L24", 2);
    // 200 ms: the sender is a script on a machine that may be running the whole test suite,
    // which can hold it back far longer than a network's jitter; a packet later than the
    // delay is dropped as late, and the ramp would have a hole.
    info.PlayOutDelay = 9600;
    ULONGLONG handle = 0;
    ASSERT_TRUE(manager_->AddRTPStream(&info, &handle));

    const std::string wav = Path("ramp.wav");
    WriteWav24(wav, 2, kRampSamples);
    const pid_t sender = spaces_->StartInPeer(
        {"/usr/bin/python3", std::string(AUDIO_STREAMER_TEST_FIXTURES) + "/media_clock_sender.py",
         wav, "239.1.2.3", "5004", NetNamespaces::kPeerInterface},
        Path("send.log"));
    ASSERT_GT(sender, 0);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!spaces_->HasEnded(sender)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << ReadAll(Path("send.log"));
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(ReadAll(Path("send.log")).find("sent"), std::string::npos)
        << ReadAll(Path("send.log"));
    // The last frames may still be on their way through the card's receive thread.
    const auto received = std::chrono::steady_clock::now() + 5s;
    while (dispatcher_->taken.load() < static_cast<int>(kRampSamples / 48) &&
           std::chrono::steady_clock::now() < received) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(dispatcher_->taken.load(), static_cast<int>(kRampSamples / 48))
        << ReadAll(Path("send.log"));

    // The ramp lies in the rings as one run, each sample where its timestamp put it.
    const auto& ring0 = host_.in[0];
    DWORD start = kRing;
    for (DWORD i = 0; i < kRing; ++i) {
        if (ring0[i] == L24Value(Ramp(0, 0)) && ring0[(i + kRing - 1) % kRing] == 0.0f) start = i;
    }
    ASSERT_NE(start, kRing);
    for (DWORD i = 0; i < kRampSamples; ++i) {
        ASSERT_EQ(ring0[(start + i) % kRing], L24Value(Ramp(0, i))) << i;
        ASSERT_EQ(host_.in[1][(start + i) % kRing], L24Value(Ramp(1, i))) << i;
    }
    EXPECT_EQ(ring0[(start + kRampSamples) % kRing], 0.0f);
    // One timestamp line, for the first packet: the others follow on sample by sample.
    const std::string text = Printed::Take();
    EXPECT_EQ(Printed::Count(text, "wrong SAC"), 1u) << text;
}

TEST_F(RtpInteropTest, SourceRingsComeOutOfGStreamerAndFfmpegAndTsharkReadsEveryFrame) {
    host_.wallClock = false;
    host_.counter = 1'000'000;
    struct Stream {
        const char* codec;
        const char* group;
        WORD port;
        DWORD firstLive;
        int shift;  // bits dropped on the wire
    };
    const Stream streams[2] = {{"L24", "239.1.2.3", 5004, 0, 0}, {"L16", "239.1.2.4", 5006, 2, 8}};
    for (const auto& s : streams) {
        CRTP_stream_info info = MakeInfo(true, s.codec, 2, s.firstLive);
        info.DestIP = s.port == 5004 ? 0xEF010203 : 0xEF010204;
        info.UDPPort = s.port;
        info.SrcIP = info.RTCPSrcIP = kOwnAddress;
        info.DSCP = 34;
        ULONGLONG handle = 0;
        ASSERT_TRUE(manager_->AddRTPStream(&info, &handle));
    }

    // Receivers in the peer namespace, and tshark on our end of the link.
    std::vector<pid_t> receivers;
    for (const auto& s : streams) {
        const std::string port = std::to_string(s.port);
        const std::string name = std::string(s.codec);
        receivers.push_back(spaces_->StartInPeer(
            {"gst-launch-1.0", "-e", "udpsrc", "address=" + std::string(s.group), "port=" + port,
             "multicast-iface=peer0",
             "caps=application/x-rtp,media=audio,clock-rate=48000,encoding-name=" + name +
                 ",channels=2,payload=98",
             "!", "rtp" + name + "depay", "!", "audioconvert", "!",
             std::string("audio/x-raw,format=") + (s.shift ? "S16LE" : "S24LE"), "!", "wavenc", "!",
             "filesink", "location=" + Path("gst-" + name + ".wav")},
            Path("gst-" + name + ".log")));
        std::ofstream(Path(name + ".sdp"))
            << "v=0\r\no=- 1 1 IN IP4 192.0.2.2\r\ns=ramp\r\nc=IN IP4 " << s.group
            << "/15\r\nt=0 0\r\nm=audio " << port << " RTP/AVP 98\r\na=rtpmap:98 " << name
            << "/48000/2\r\n";
        receivers.push_back(spaces_->StartInPeer(
            {"ffmpeg", "-nostdin", "-loglevel", "warning", "-probesize", "32", "-analyzeduration",
             "0", "-protocol_whitelist", "file,udp,rtp", "-i", Path(name + ".sdp"), "-c:a",
             s.shift ? "pcm_s16le" : "pcm_s24le", "-y", Path("ff-" + name + ".wav")},
            Path("ff-" + name + ".log")));
    }
    for (pid_t p : receivers) ASSERT_GT(p, 0);
    const pid_t tshark = spaces_->StartInLocal(
        {"tshark", "-B", "64", "-i", NetNamespaces::kLocalInterface, "-f", "udp", "-w", Path("rtp.pcap")},
        Path("tshark.log"));
    ASSERT_GT(tshark, 0);
    ASSERT_TRUE(platform::testing::WaitForFileText(Path("tshark.log"), "Capturing on", 10000))
        << ReadAll(Path("tshark.log"));

    // The engine's side: each period writes the ramp (or silence around it) into the live-out
    // rings and sends the period before. Periods are paced on the clock as the node's TIC
    // would; lead-in silence until every receiver holds its socket.
    auto run = [&](DWORD periods, bool ramp, DWORD* rampAt) {
        auto next = std::chrono::steady_clock::now();
        for (DWORD p = 0; p < periods; ++p) {
            const ULONGLONG sac = host_.counter.load();
            for (DWORD k = 0; k < kFrame; ++k) {
                const DWORD i = *rampAt + k;
                for (DWORD live = 0; live < 4; ++live) {
                    host_.out[live][(sac + k) % kRing] =
                        ramp && i < kRampSamples ? L24Value(Ramp(live % 2, i)) : 0.0f;
                }
            }
            if (ramp) *rampAt += kFrame;
            host_.counter = sac + kFrame;
            manager_->SendPass();
            next += std::chrono::microseconds(1333);
            std::this_thread::sleep_until(next);
        }
    };
    DWORD at = 0;
    const auto ready = std::chrono::steady_clock::now() + 20s;
    const std::string sockets = Path("sockets.txt");
    while (spaces_->RunInPeer({"sh", "-c",
                               "ss -Huan > " + sockets + "; test $(grep -c -E ':500[46] ' " +
                                   sockets + ") -ge 4"}) != 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), ready)
            << ReadAll(sockets) << ReadAll(Path("ff-L24.log")) << ReadAll(Path("gst-L24.log"));
        run(8, false, &at);
    }
    // tshark says it captures before its writer really runs on a loaded machine: the lead-in
    // goes on until the capture file grows, so the ramp is never sent into an unwatched link.
    const auto fileSize = [&] {
        std::ifstream in(Path("rtp.pcap"), std::ios::binary | std::ios::ate);
        return in ? static_cast<long>(in.tellg()) : -1L;
    };
    const long emptyCapture = fileSize();
    const auto watching = std::chrono::steady_clock::now() + 20s;
    while (fileSize() <= emptyCapture + 4096 && std::chrono::steady_clock::now() < watching) run(8, false, &at);
    DWORD periods = 0;
    run(100, false, &at);
    run(kRampSamples / kFrame + 2, true, &at);
    // ffmpeg looks at SIGINT between packets: it is told while the trailing silence still
    // flows, which runs on until it has written its files.
    run(50, false, &at);
    std::vector<pid_t> ffmpegs;
    for (std::size_t i = 1; i < receivers.size(); i += 2) {
        kill(receivers[i], SIGINT);
        ffmpegs.push_back(receivers[i]);
    }
    const auto ended = std::chrono::steady_clock::now() + 10s;
    while (!ffmpegs.empty() && std::chrono::steady_clock::now() < ended) {
        run(8, false, &at);
        std::erase_if(ffmpegs, [&](pid_t p) { return spaces_->HasEnded(p); });
    }
    EXPECT_TRUE(ffmpegs.empty());
    periods = manager_->SendCount();
    for (std::size_t i = 0; i < receivers.size(); i += 2) spaces_->Stop(receivers[i], SIGINT);

    for (const auto& s : streams) {
        for (const std::string tool : {"gst-", "ff-"}) {
            int channels = 0;
            const auto samples = ReadWav(Path(tool + s.codec + ".wav"), s.shift ? 2 : 3, &channels);
            EXPECT_EQ(CheckRamp(samples, channels, s.shift), "")
                << tool << s.codec << ": " << ReadAll(Path(tool + s.codec + ".log"));
        }
    }

    // tshark's dissection of the capture, once it holds the last frame sent (two packets, 48
    // and 16 samples, a period in each stream). Its first frames depend on when capturing
    // really began; from there on every sent frame must be there, in order.
    const unsigned last = periods * 2 - 1;
    std::vector<std::string> fields;
    auto lastSequence = [&](unsigned port) {
        unsigned found = 0;
        for (const auto& f : fields) {
            unsigned sequence = 0, dstport = 0;
            std::string skip;
            std::istringstream in(f);
            in >> skip >> skip >> skip >> skip >> skip >> sequence >> dstport;
            if (dstport == port) found = sequence;
        }
        return found;
    };
    const auto captured = std::chrono::steady_clock::now() + 10s;
    do {
        std::remove(Path("fields.txt").c_str());
        const pid_t reader = spaces_->StartInLocal({"tshark",
                                                    "-r",
                                                    Path("rtp.pcap"),
                                                    "-d",
                                                    "udp.port==5004,rtp",
                                                    "-d",
                                                    "udp.port==5006,rtp",
                                                    "-o",
                                                    "ip.check_checksum:TRUE",
                                                    "-Y",
                                                    "ip.src==192.0.2.2",
                                                    "-T",
                                                    "fields",
                                                    "-e",
                                                    "ip.ttl",
                                                    "-e",
                                                    "ip.dsfield.dscp",
                                                    "-e",
                                                    "ip.checksum.status",
                                                    "-e",
                                                    "rtp.version",
                                                    "-e",
                                                    "rtp.p_type",
                                                    "-e",
                                                    "rtp.seq",
                                                    "-e",
                                                    "udp.dstport"},
                                                   Path("fields.txt"));
        ASSERT_GT(reader, 0);
        spaces_->Stop(reader, 0);
        fields.clear();
        std::istringstream lines(ReadAll(Path("fields.txt")));
        std::string line;
        while (std::getline(lines, line)) {
            if (line.find('\t') != std::string::npos)
                fields.push_back(line);  // not tshark's own notes
        }
    } while ((lastSequence(5004) != last || lastSequence(5006) != last) &&
             std::chrono::steady_clock::now() < captured);
    spaces_->Stop(tshark, SIGINT);

    // The receivers' files prove every frame arrived; the capture is a passive observer that a
    // loaded machine may miss a frame of. Its sequence numbers must still only go up, and what
    // it misses stays rare.
    std::size_t seen[2] = {0, 0};
    std::size_t missed[2] = {0, 0};
    long next[2] = {-1, -1};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::istringstream in(fields[i]);
        std::string ttl, dscp, checksum, version, type;
        unsigned sequence = 0, port = 0;
        in >> ttl >> dscp >> checksum >> version >> type >> sequence >> port;
        EXPECT_EQ(ttl + " " + dscp + " " + checksum + " " + version + " " + type, "15 34 1 2 98")
            << i;
        const int k = port == 5004 ? 0 : 1;
        if (next[k] >= 0) {
            EXPECT_GE(static_cast<long>(sequence), next[k]) << i << ": " << fields[i];
            if (static_cast<long>(sequence) > next[k])
                missed[k] += static_cast<std::size_t>(static_cast<long>(sequence) - next[k]);
        }
        next[k] = sequence + 1;
        ++seen[k];
    }
    EXPECT_EQ(next[0], static_cast<long>(last) + 1);
    EXPECT_EQ(next[1], static_cast<long>(last) + 1);
    // The capture covers at least the ramp.
    EXPECT_GT(seen[0], 2u * (kRampSamples / kFrame));
    EXPECT_GT(seen[1], 2u * (kRampSamples / kFrame));
    EXPECT_LE(missed[0], seen[0] / 100);
    EXPECT_LE(missed[1], seen[1] / 100);
}

}  // namespace
}  // namespace ravenna
