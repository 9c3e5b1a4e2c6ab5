// Independent peers read what a sending session produces: a Python reader of the stream record
// written from its published layout, and ffprobe fed by GStreamer in a network namespace of its
// own.
#include "ravenna/device/tests/source_host_double.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using source_test::HostDouble;

struct TempDir {
    TempDir() {
        char pattern[] = "/tmp/source_peer_XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string path;
};

std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe)) out += buffer;
    ::pclose(pipe);
    return out;
}

Json::Value Map(std::initializer_list<int> entries) {
    Json::Value map(Json::arrayValue);
    for (int e : entries) map.append(e);
    return map;
}

Json::Value Message(uint32_t id, const std::string& member, const Json::Value& value) {
    Json::Value m;
    m["path"] = "$.sessions.sources[?(@.id==" + std::to_string(id) + ")][0]" + member;
    m["value"] = value;
    return m;
}

TEST(SourcePeerTest, StreamRecordsReadByAnIndependentReader) {
    TempDir dir;
    HostDouble host;
    auto a = host.make(5);
    a->started();
    auto b = host.make(6, "239.7.8.9:5004");
    b->set_codec("L16");
    b->configure(Message(6, ".streams[0].map", Map({3, 1})));
    const std::string file = dir.path + "/records.bin";
    {
        std::ofstream out(file, std::ios::binary);
        for (const auto& record : host.added)
            out.write(reinterpret_cast<const char*>(&record), sizeof(record));
    }
    const auto text = Output(std::string("python3 ") + DEVICE_TEST_FIXTURES +
                          "/read_stream_record.py " + file + " 2>&1");
    EXPECT_EQ(text,
              "name=Studio_5 delay=0 frames=64 packet=32 dscp=34 rtcp=192.0.2.10 src=192.0.2.10 "
              "dest=239.1.10.20 ttl=127 port=5678 pt=98 ssrc=1001 ssrc_valid=1 time=0/0 "
              "rate=48000 codec=L24 word=3 channels=8 source=1 session=5 "
              "routing=0,1,2,3,4,5,6,7 rest=0\n"
              "name=Studio_6 delay=0 frames=64 packet=64 dscp=34 rtcp=192.0.2.10 src=192.0.2.10 "
              "dest=239.7.8.9 ttl=127 port=5004 pt=98 ssrc=1002 ssrc_valid=1 time=0/0 "
              "rate=48000 codec=L16 word=2 channels=2 source=1 session=6 routing=3,1 rest=0\n");
}

TEST(SourcePeerTest, FfprobeReadsWhatTheDescriptionSays) {
    if (std::system("unshare -rn true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no namespaces";
    struct Row {
        const char* codec;
        const char* payloader;
        const char* format;
        int channels;
        const char* expected;
    };
    const Row rows[] = {
        {"L24", "rtpL24pay", "S24BE", 8, "codec_name=pcm_s24be|sample_rate=48000|channels=8"},
        {"L16", "rtpL16pay", "S16BE", 2, "codec_name=pcm_s16be|sample_rate=48000|channels=2"},
    };
    for (const auto& r : rows) {
        TempDir dir;
        HostDouble host;
        auto s = host.make(1, "239.1.0.0");
        s->set_codec(r.codec);
        Json::Value map(Json::arrayValue);
        for (int i = 0; i < r.channels; ++i) map.append(i);
        s->configure(Message(1, ".streams[0].map", map));
        ASSERT_EQ(s->status(), 2);
        const std::string sdp = dir.path + "/source.sdp";
        std::ofstream(sdp) << s->get_sdp("127.0.0.1", false);
        // The sender dies with the namespace's shell however that ends (the kernel's parent-death
        // signal), and the shell ends it itself when ffprobe is done (ffprobe is not the last
        // command, so the shell is not replaced by it). The inner shell's variables are escaped
        // from the outer one, which would expand them to nothing.
        const std::string script =
            "ip link set lo up && ip link set lo multicast on && "
            "ip route add 239.0.0.0/8 dev lo || exit 1; "
            "setpriv --pdeathsig KILL gst-launch-1.0 -q audiotestsrc is-live=true ! "
            "audio/x-raw,format=" +
            std::string(r.format) + ",rate=48000,channels=" + std::to_string(r.channels) + " ! " +
            r.payloader +
            " pt=98 ! udpsink host=239.1.0.0 port=5678 auto-multicast=true "
            "loop=true >/dev/null 2>&1 & G=\\$!; trap 'kill \\$G 2>/dev/null' EXIT INT TERM; "
            "timeout 15 ffprobe -v error -protocol_whitelist file,udp,rtp -show_entries "
            "stream=codec_name,sample_rate,channels -of compact -i " +
            sdp + "; R=\\$?; kill \\$G 2>/dev/null; wait \\$G; exit \\$R";
        const auto out = Output("timeout 30 unshare -rn sh -c \"" + script + "\" 2>&1");
        EXPECT_NE(out.find(r.expected), std::string::npos) << r.codec << ": " << out;
    }
}

}  // namespace
