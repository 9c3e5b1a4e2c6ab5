/*
 * Checks the pure functions behind a sending session by tables of input and expected result:
 * splitting a period into packets, parsing a destination, choosing a default group and writing the
 * session description. No host or network is involved. The description tests start from the record
 * that Studio() fills and change single fields, then compare the written text in full or by the
 * lines that matter.
 */
#include "ravenna/device/source_stream.h"

#include <gtest/gtest.h>

namespace {

TEST(SourceStreamTest, PacketsOfAPeriod) {
    struct Row {
        const char* codec;
        std::size_t channels;
        uint32_t frames;
        uint32_t per_packet;
        uint32_t last;
    };
    // With 64 channels of L16 a frame takes 128 bytes, and 64 frames go out as five packets of 11
    // and a last one of 9. For one channel and 4096 frames it is five packets of 683 and one of
    // 681, since 5 x 683 = 3415. Where the period divides evenly, the last packet equals the
    // others.
    const Row rows[] = {
        {"L24", 8, 64, 32, 32},  {"L24", 2, 64, 64, 64}, {"L16", 64, 64, 11, 9},
        {"L2432", 64, 64, 5, 4}, {"L24", 64, 1, 1, 1},   {"L16", 1, 4096, 683, 681},
    };
    for (const auto& r : rows) {
        auto p = device::compute_packetization(r.codec, r.channels, r.frames);
        ASSERT_TRUE(p) << r.codec << " " << r.channels;
        EXPECT_EQ(p->frames_per_packet, r.per_packet) << r.codec << " " << r.channels;
        EXPECT_EQ(p->last_packet, r.last) << r.codec << " " << r.channels;
    }
}

TEST(SourceStreamTest, PacketsRefusedBeforeTheArithmetic) {
    struct Row {
        const char* codec;
        std::size_t channels;
        uint32_t frames;
    };
    // Refused are an unknown or empty codec, no channels, no frames, and more than the 64 channels
    // accepted above. The large counts make a single frame very long: 487 channels of L24 are 1461
    // bytes, 731 channels of L16 are 1462.
    const Row rows[] = {
        {"AM824", 8, 64}, {"", 8, 64},      {"L24", 0, 64},     {"L24", 65, 64}, {"L24", 257, 64},
        {"L24", 487, 64}, {"L16", 731, 64}, {"L2432", 366, 64}, {"L24", 8, 0},
    };
    for (const auto& r : rows)
        EXPECT_FALSE(device::compute_packetization(r.codec, r.channels, r.frames))
            << r.codec << " " << r.channels << " " << r.frames;
}

TEST(SourceStreamTest, Destinations) {
    struct Row {
        const char* text;
        bool valid;
        const char* group;
        uint16_t port;
        uint32_t address = 0xEF010203u;
    };
    // Without a port, 5678 is used. An empty field between colons is skipped, so "::5004" still
    // gives 5004, while a further field as in ":5004:7" brings back 5678. A port that is no
    // number, zero, negative or above 65535 refuses the whole text. So does a host name, as no
    // lookup is done.
    const Row rows[] = {
        {"239.1.2.3", true, "239.1.2.3", 5678},
        {"239.1.2.3:5004", true, "239.1.2.3", 5004},
        {"239.1.2.3::5004", true, "239.1.2.3", 5004},
        {"239.1.2.3:5004:7", true, "239.1.2.3", 5678},
        {"239.1.2.3:x", false, "", 0},
        {"239.1.2.3:70000", false, "", 0},
        {"239.1.2.3:-2", false, "", 0},
        {"239.1.2.3:0", false, "", 0},
        {"239.1.2", false, "", 0},
        {"stream.example:5004", false, "", 0},
        {"", false, "", 0},
        {":::", false, "", 0},
        // Only addresses a stream may be sent to.
        {"224.0.1.0:5004", true, "224.0.1.0", 5004, 0xE0000100u},
        {"192.0.2.7:5004", true, "192.0.2.7", 5004, 0xC0000207u},
        {"223.255.255.254", true, "223.255.255.254", 5678, 0xDFFFFFFEu},
        {"224.0.0.1", false, "", 0},
        {"224.0.0.255:5004", false, "", 0},
        {"255.255.255.255", false, "", 0},
        {"240.0.0.1", false, "", 0},
        {"0.0.0.0", false, "", 0},
        {"0.1.2.3", false, "", 0},
        {"127.0.0.1:5004", false, "", 0},
    };
    for (const auto& r : rows) {
        auto d = device::parse_destination(r.text);
        // Stops at the first mismatch, because the checks below dereference d. For refused rows
        // the group and port in the table are mere fillers.
        ASSERT_EQ(d.has_value(), r.valid) << r.text;
        if (!d) continue;
        EXPECT_EQ(d->group, r.group) << r.text;
        EXPECT_EQ(d->port, r.port) << r.text;
        EXPECT_EQ(d->group_address, r.address) << r.text;
    }
}

TEST(SourceStreamTest, DefaultGroups) {
    struct Row {
        const char* node;
        std::vector<std::string> others;
        const char* expected;
    };
    std::vector<std::string> all;
    for (int n = 1; n < 128; ++n) all.push_back("239." + std::to_string(n) + ".10.20");
    const Row rows[] = {
        {"192.168.10.20", {}, "239.1.10.20"},
        {"192.168.10.20", {"239.1.10.20"}, "239.2.10.20"},
        {"192.168.10.20", {"239.1.10.20", "239.3.10.20"}, "239.2.10.20"},
        {"192.168.10.20", {"239.1.10.20:5004"}, "239.1.10.20"},
        {"192.168.10.20", {"239.1.10.21", "238.1.10.20", "239.200.10.20"}, "239.1.10.20"},
        {"0.0.0.0", {}, "239.1.0.0"},
        {"not an address", {"239.1.0.0"}, "239.2.0.0"},
        {"192.168.10.20", all, ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(device::default_source_address(r.node, r.others), r.expected) << r.node;
}

// A complete streaming source. Its last packet (32) differs from its frame size (64), which gives
// the range form "framecount:32-64".
device::source_description Studio() {
    device::source_description s;
    s.id = 3;
    s.name = "Studio";
    s.origin_address = "192.168.1.20";
    s.clock_domain = "PTPv2 0";
    s.with_media = true;
    s.address = "239.1.0.0";
    s.codec = "L24";
    s.sampling_rate = 48000;
    s.channels = 8;
    s.last_packet = 32;
    s.frame_size = 64;
    return s;
}

TEST(SourceStreamTest, DescriptionOfAStreamingSource) {
    EXPECT_EQ(sdp::write(device::build_source_description(Studio())),
              "v=0\r\no=- 3 0 IN IP4 192.168.1.20\r\ns=Studio\r\nt=0 0\r\n"
              "a=clock-domain:PTPv2 0\r\nm=audio 5678 RTP/AVP 98\r\nc=IN IP4 239.1.0.0\r\n"
              "a=rtpmap:98 L24/48000/8\r\na=sync-time:0\r\na=framecount:32-64\r\n");
    // With the last packet as long as the period, the framecount shrinks to one number. The
    // version becomes the second number of the o= line, and the port in the address moves to the
    // m= line.
    auto s = Studio();
    s.address = "239.1.2.3:5004";
    s.last_packet = 64;
    s.version = 4;
    auto text = sdp::write(device::build_source_description(s));
    EXPECT_NE(text.find("o=- 3 4 IN IP4"), std::string::npos);
    EXPECT_NE(text.find("m=audio 5004 RTP/AVP 98\r\nc=IN IP4 239.1.2.3\r\n"), std::string::npos);
    EXPECT_NE(text.find("a=framecount:64\r\n"), std::string::npos);
}

// The lines of a description, each checked to hold no control byte of its own.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find("\r\n", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "a description ends without CR LF";
            // Needed to end the loop: npos + 2 wraps round to 1, and the scan would start over.
            break;
        }
        lines.push_back(text.substr(at, end - at));
        // Read as unsigned, so that the bytes of UTF-8 characters count as 0x80 and above and not
        // as negative values below 0x20.
        for (unsigned char c : lines.back())
            EXPECT_TRUE(c >= 0x20 && c != 0x7F) << "control byte " << int(c) << " in a line";
        at = end + 2;
    }
    return lines;
}

TEST(SourceStreamTest, NoTextAddsALineOrAControlByteToADescription) {
    using namespace std::string_literals;
    struct Row {
        std::string name, s;
    };
    // Control characters are dropped, except that a tab becomes a blank. A name with nothing left
    // falls back to the id, here 3, and UTF-8 text passes unchanged. The s suffix on the fourth
    // name keeps the zero byte and what follows it, which a plain literal would cut off.
    const Row rows[] = {
        {"Main\r\na=x-injected:1", "s=Maina=x-injected:1"},
        {"Main\na=x-injected:1", "s=Maina=x-injected:1"},
        {"Main\r", "s=Main"},
        {"Ma\0in"s, "s=Main"},
        {"Tab\tbed", "s=Tab bed"},
        {"Esc\x1b[31m", "s=Esc[31m"},
        {"Del\x7f", "s=Del"},
        {"\r\n", "s=3"},
        {"Caf\xc3\xa9 \xe2\x80\x93 Main", "s=Caf\xc3\xa9 \xe2\x80\x93 Main"},
    };
    for (const auto& r : rows) {
        auto s = Studio();
        s.name = r.name;
        const auto lines = Lines(sdp::write(device::build_source_description(s)));
        const std::vector<std::string> expected = {
            "v=0", "o=- 3 0 IN IP4 192.168.1.20", r.s, "t=0 0", "a=clock-domain:PTPv2 0",
            "m=audio 5678 RTP/AVP 98", "c=IN IP4 239.1.0.0", "a=rtpmap:98 L24/48000/8",
            "a=sync-time:0", "a=framecount:32-64"};
        // Comparing the whole list catches an extra line wherever it might appear.
        EXPECT_EQ(lines, expected) << r.s;
    }
    // Every other text of the description likewise.
    auto s = Studio();
    s.address = "239.1.2.3\r\na=x-injected:1";
    s.codec = "L24\na=x-injected:2";
    s.origin_address = "192.168.1.20\r\na=x-injected:3";
    s.clock_domain = "PTPv2 0\r\na=x-injected:4";
    // rfind with position 0 is a prefix test: the text may remain inside a line but must not begin
    // one.
    for (const auto& line : Lines(sdp::write(device::build_source_description(s))))
        EXPECT_NE(line.rfind("a=x-injected", 0), 0u) << line;
}

TEST(SourceStreamTest, DescriptionWithoutMediaHasFiveLines) {
    const char* const five =
        "v=0\r\no=- 3 0 IN IP4 192.168.1.20\r\ns=Studio\r\nt=0 0\r\na=clock-domain:PTPv2 0\r\n";
    auto not_streaming = Studio();
    not_streaming.with_media = false;
    auto no_address = Studio();
    no_address.address.clear();
    auto no_map = Studio();
    no_map.channels = 0;
    // One missing piece is enough, be it the streaming flag, the address or the channels, to leave
    // out the whole media part from the m= line on.
    for (const auto& s : {not_streaming, no_address, no_map})
        EXPECT_EQ(sdp::write(device::build_source_description(s)), five);
    auto unnamed = not_streaming;
    // An empty name is written as the id in decimal, since the s= line must not be empty.
    unnamed.name.clear();
    unnamed.id = 7;
    EXPECT_NE(sdp::write(device::build_source_description(unnamed)).find("s=7\r\n"),
              std::string::npos);
}

}  // namespace
