/*
 * Tests the stream record CRTP_stream_info: its byte layout, its key, its validity rules, the
 * setters for codec and name, and its dump. The record reports problems as printed text, so the
 * fixture routes the print routine into g_printed, and tests compare that text along with the
 * return values. Most validity and dump checks start from the record that Valid builds and change
 * a few fields of it.
 */
#include "vncommon/channel/rtp_stream_info.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "vncommon/vnal/vnal_rtss.h"

namespace {

// Text accumulates here over several print calls, so a test that expects exact output must clear
// it after earlier output.
std::string g_printed;

// Text beyond 511 characters is cut in the buffer, while the return value is still the full
// length, as with printf.
int Capture(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    g_printed += text;
    return n;
}

// The print routine is shared state outside the fixture, so SetUp keeps the previous one and
// TearDown puts it back. Otherwise later tests would go on printing into g_printed.
class RtpStreamInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = VNAL_SetPrintRoutine(&Capture);
        g_printed.clear();
    }
    void TearDown() override { VNAL_SetPrintRoutine(previous_); }

    // Builds a record that IsValid accepts, as a source or a sink. The sink's delay equals the
    // frame size of 64, the smallest value that passes, so a row that sets 63 falls just below the
    // limit. SetCodec also fills in the word length, 3 for L24.
    static CRTP_stream_info Valid(bool source) {
        CRTP_stream_info info;
        info.SetName("stream");
        info.Source = source ? 1 : 0;
        info.PlayOutDelay = source ? 0 : 64;
        info.FrameSize = 64;
        info.RTCPSrcIP = 0xC0000202;
        info.SrcIP = source ? 0xC0000202 : 0;
        info.DestIP = 0xEF010203;
        info.UDPPort = 5004;
        info.SetCodec("L24");
        info.Channels = 2;
        return info;
    }

    VNAL_PrintRoutine previous_ = nullptr;
};

TEST_F(RtpStreamInfoTest, RecordIsThe387ByteLayoutOfTheCommand) {
    static_assert(sizeof(CRTP_stream_info) == 387);
    CRTP_stream_info info;
    unsigned char zero[387] = {};
    // All zero but the rate.
    info.SamplingRate = 0;
    // With the rate cleared, a non-zero default in any other field would show up here.
    EXPECT_EQ(std::memcmp(&info, zero, sizeof(zero)), 0);

    unsigned char bytes[387] = {};
    // The 10 bytes are the nine characters and the terminator. Routing entry 63 starts at 131 + 63
    // x 4 = 383, so its four bytes end the record at 387.
    std::memcpy(bytes + 114, "DSD128_32", 10);
    const DWORD routing = 0x01020304;
    std::memcpy(bytes + 131 + 63 * 4, &routing, 4);
    const WORD port = 5004;
    std::memcpy(bytes + 90, &port, 2);
    CRTP_stream_info copy;
    // The cast to void* tells the compiler that overwriting the bytes of a class with a
    // constructor is intended.
    std::memcpy(static_cast<void*>(&copy), bytes, sizeof(bytes));
    EXPECT_EQ(copy.GetCodec(), "DSD128_32");
    EXPECT_EQ(copy.GetRouting(63), routing);
    // Entry 64 is one past the last: reading it gives all ones and writing it is refused.
    EXPECT_EQ(copy.GetRouting(64), 0xFFFFFFFFu);
    EXPECT_FALSE(copy.SetRouting(64, 1));
    // The cast passes a copied value, not a reference to a field that may lie unaligned in the
    // packed record.
    EXPECT_EQ(static_cast<WORD>(copy.UDPPort), 5004);
    EXPECT_EQ(static_cast<DWORD>(CRTP_stream_info().SamplingRate), 48000u);
}

TEST_F(RtpStreamInfoTest, KeyIsPortThenGroupInNetworkOrder) {
    CRTP_stream_info info;
    info.DestIP = (239u << 24) | (1u << 16) | (2u << 8) | 3u;
    info.UDPPort = 5004;
    // The group's bytes EF 01 02 03 read as a little-endian number give 0x030201EF, which is
    // shifted up by 16 bits. Port 5004 is 0x138C, or 0x8C13 with its bytes swapped, and fills the
    // low 16 bits.
    EXPECT_EQ(info.GetKey(), 0x30201EF8C13ull);
    CRTP_stream_info other = info;
    // The name is not part of the key, so two records with the same group and port share one.
    other.SetName("other");
    EXPECT_EQ(other.GetKey(), info.GetKey());
}

TEST_F(RtpStreamInfoTest, ValidityTable) {
    struct Case {
        const char* what;
        bool source;
        std::function<void(CRTP_stream_info&)> change;
        bool valid;
        const char* message;
    };
    // Each row changes one field of a valid record, so a refusal can be traced to that field. The
    // limits are tried on both sides: delay 64 against 63, 64 channels against 65. The two rows
    // without a terminator fill the whole field, and the text printed for the codec must stop
    // after its ten characters.
    const Case cases[] = {
        {"valid sink", false, [](auto&) {}, true, ""},
        {"valid source", true, [](auto&) {}, true, ""},
        {"empty name", false, [](auto& i) { i.Name[0] = 0; }, false, "wrong Name = \n"},
        {"name without terminator", false,
         [](auto& i) { std::memset(i.Name, 'a', sizeof(i.Name)); }, false, "wrong Name = aaaa"},
        {"source without delay", true, [](auto& i) { i.PlayOutDelay = 0; }, true, ""},
        {"sink delay below frame", false, [](auto& i) { i.PlayOutDelay = 63; }, false,
         "PlayOutDelay (63) must be greatr or equal to frame size = 64\n"},
        {"no RTCP source", false, [](auto& i) { i.RTCPSrcIP = 0; }, false,
         "wrong RTCP Src IP = 0.0.0.0\n"},
        {"sink without source", false, [](auto& i) { i.SrcIP = 0; }, true, ""},
        {"source without source", true, [](auto& i) { i.SrcIP = 0; }, false,
         "wrong Src IP = 0.0.0.0\n"},
        {"no destination", false, [](auto& i) { i.DestIP = 0; }, false,
         "wrong Dest IP = 0.0.0.0\n"},
        {"port 1024", false, [](auto& i) { i.UDPPort = 1024; }, true, ""},
        {"port 1023", false, [](auto& i) { i.UDPPort = 1023; }, false,
         "wrong Stream Port = 1023\n"},
        {"port 5005", false, [](auto& i) { i.UDPPort = 5005; }, false,
         "wrong Stream Port = 5005\n"},
        {"unknown codec", false, [](auto& i) { std::memcpy(i.Codec, "L20", 4); }, false,
         "wrong codec = L20\n"},
        {"codec without terminator", false, [](auto& i) { std::memcpy(i.Codec, "L24L24L24L", 10); },
         false, "wrong codec = L24L24L24L\n"},
        {"L2432", false, [](auto& i) { i.SetCodec("L2432"); }, true, ""},
        {"rate 0", false, [](auto& i) { i.SamplingRate = 0; }, false,
         "wrong SamplingRate = 0 must be > 0\n"},
        {"no channels", false, [](auto& i) { i.Channels = 0; }, false,
         "wrong Number Of Channels = 0 must be > 0\n"},
        {"64 channels", false, [](auto& i) { i.Channels = 64; }, true, ""},
        {"65 channels", false, [](auto& i) { i.Channels = 65; }, false,
         "too many channels(65); max is 64\n"},
    };
    for (const auto& c : cases) {
        CRTP_stream_info info = Valid(c.source);
        c.change(info);
        g_printed.clear();
        EXPECT_EQ(info.IsValid(), c.valid) << c.what;
        // A valid record must print nothing at all. For a refused one the message is searched for,
        // so other text may surround it.
        if (c.valid) {
            EXPECT_EQ(g_printed, "") << c.what;
        } else {
            EXPECT_NE(g_printed.find(c.message), std::string::npos) << c.what << ": " << g_printed;
        }
    }
}

TEST_F(RtpStreamInfoTest, SetCodecStoresTheWordLengthOrLeavesTheRecord) {
    CRTP_stream_info info;
    EXPECT_TRUE(info.SetCodec("DSD128_32"));
    EXPECT_EQ(info.WordLength, 4);
    EXPECT_EQ(info.GetCodec(), "DSD128_32");
    EXPECT_TRUE(info.SetCodec("DSD64"));
    EXPECT_EQ(info.WordLength, 1);
    const CRTP_stream_info before = info;
    EXPECT_FALSE(info.SetCodec("L20"));
    EXPECT_EQ(g_printed, "CRTP_stream_info::SetCodec error Codec = L20\n");
    // A refused codec must leave every byte as it was, including the word length of 1 from DSD64.
    EXPECT_EQ(std::memcmp(&before, &info, sizeof(info)), 0);
    g_printed.clear();
    // Ten characters would fill the codec field and leave no room for the terminator. This name is
    // refused without a message, unlike L20.
    EXPECT_FALSE(info.SetCodec("DSD128_320"));
    EXPECT_EQ(g_printed, "");
    EXPECT_EQ(GetCodecWordLength("L2432"), 4);
    EXPECT_EQ(GetCodecWordLength("L20"), 0);
    info.SetName(std::string(100, 'x'));
    // A longer name is cut to 63 characters, not refused.
    EXPECT_EQ(info.GetName().size(), 63u);
}

TEST_F(RtpStreamInfoTest, DumpPrintsTheRoutingOfItsChannelsOnly) {
    CRTP_stream_info info = Valid(true);
    info.SetRouting(0, 7);
    info.SetRouting(1, 9);
    info.SetRouting(2, 11);
    info.Dump();
    EXPECT_NE(g_printed.find("RTP_stream_info Source\n\tKey: 0x"), std::string::npos) << g_printed;
    EXPECT_NE(g_printed.find("\tDestIP: 239.1.2.3\n"), std::string::npos);
    EXPECT_NE(g_printed.find("\tCodec: L24 WordLength: 3\n"), std::string::npos);
    // The record has 2 channels, so the entry 11 set for channel 2 must not appear. The line break
    // in the searched text makes the match fail if it does.
    EXPECT_NE(g_printed.find("\tRouting: 7  9  \n"), std::string::npos) << g_printed;
}

}  // namespace
