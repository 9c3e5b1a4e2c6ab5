/*
 * Checks the Internet checksum routines and the packet dump functions against hand-made packets.
 * UdpSegment() builds a UDP segment with an empty checksum field, UdpFrame() wraps it in IPv4 and
 * Ethernet headers and fills in both checksums, and the resulting frames feed the dump tests as
 * well as a capture file that tshark judges independently. The dump tests compare the captured
 * text exactly, including the messages for packets that are cut short.
 */
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vncommon/vnal/tests/vnal_test_support.h"
#include "vncommon/vnal/vnal_network.h"

namespace {

using vnal_test::PrintCapture;
using Bytes = std::vector<BYTE>;

// The data is summed as 16-bit words, high byte first, carries are added back in, and the result
// is inverted. For the first case the sum is 0x4500 and its inverse 0xBAFF; a lone last byte
// counts as if a zero followed it, so 0x45 gives the same.
TEST(VnalChecksum, KnownVectors) {
    struct Case {
        const char* what;
        Bytes data;
        WORD checksum;
    };
    const Case cases[] = {
        {"two bytes", {0x45, 0x00}, 0xBAFF},
        {"odd last byte is a high byte", {0x45}, 0xBAFF},
        {"empty", {}, 0xFFFF},
        // The example sum of RFC 1071: 0x2DDF0 folds to 0xDDF2.
        {"RFC 1071 example", {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}, 0x220D},
        // 0x2FFFF: the first fold gives 0x10001, which carries again.
        {"double carry", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x02}, 0xFFFD},
        // A real IPv4 header (checksum field zero).
        {"IPv4 header",
         {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11, 0x00, 0x00, 0xC0, 0xA8,
          0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7},
         0xB861},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VNAL_IPChecksum(c.data.data(), c.data.size()), c.checksum) << c.what;
    }
    // Many full words carry many times.
    const Bytes ones(1400, 0xFF);
    // 700 words of 0xFFFF add up to 0x2BBFD44; folding gives 0x02BB + 0xFD44 = 0xFFFF, whose
    // inverse is 0. Unlike the UDP routine, this one hands back the zero as it is.
    EXPECT_EQ(VNAL_IPChecksum(ones.data(), ones.size()), 0x0000);
}

// The result can be copied straight into a header or passed to VNAL_UDPChecksum().
// VNAL_PrintIPv4Address() takes the other form, a plain number with the first octet on top, so the
// two must not be mixed on a little-endian machine.
DWORD NetworkAddress(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;  // the bytes as they stand in a packet
}

// The vector starts zeroed and bytes 6 and 7 are never set here, so the checksum field counts as
// zero in the sum, as the calculation requires. The length field covers the 8 header bytes too and
// has to fit in 16 bits.
Bytes UdpSegment(WORD sourcePort, WORD destinationPort, const Bytes& payload) {
    Bytes udp(8 + payload.size());
    const WORD length = static_cast<WORD>(udp.size());
    udp[0] = static_cast<BYTE>(sourcePort >> 8), udp[1] = static_cast<BYTE>(sourcePort);
    udp[2] = static_cast<BYTE>(destinationPort >> 8), udp[3] = static_cast<BYTE>(destinationPort);
    udp[4] = static_cast<BYTE>(length >> 8), udp[5] = static_cast<BYTE>(length);
    std::copy(payload.begin(), payload.end(), udp.begin() + 8);
    return udp;
}

// In UDP over IPv4 a checksum field of zero means that no checksum was sent, so a computed zero
// has to go out as 0xFFFF.
TEST(VnalChecksum, UdpSumOfZeroIsSentAsAllOnes) {
    const DWORD source = NetworkAddress("10.0.0.1");
    const DWORD destination = NetworkAddress("10.0.0.2");
    Bytes payload = {0x00, 0x00};
    // The length 10 is 8 header bytes plus 2 of payload. Pseudo-header and segment sum to 0x3B40,
    // so the checksum is 0xC4BF; with that word as payload the sum becomes 0x3B40 + 0xC4BF =
    // 0xFFFF, which inverts to 0. The temporary segment lives until the call has returned.
    const WORD plain = VNAL_UDPChecksum(UdpSegment(5004, 5004, payload).data(), 10, source, destination);
    ASSERT_NE(plain, 0xFFFF);
    // A payload word equal to that checksum makes the sum all ones: the checksum computes to 0.
    payload = {static_cast<BYTE>(plain >> 8), static_cast<BYTE>(plain)};
    EXPECT_EQ(VNAL_UDPChecksum(UdpSegment(5004, 5004, payload).data(), 10, source, destination), 0xFFFF);
}

// An Ethernet frame with an IPv4 header and a UDP segment, both checksums by VNAL.
Bytes UdpFrame(const Bytes& payload, WORD identification, const char* source, const char* destination) {
    const Bytes udp = UdpSegment(5004, 5005, payload);
    // 14 bytes of Ethernet header and 20 of IPv4 header, zeroed so that the IP checksum field is
    // still empty when the header is summed.
    Bytes frame(14 + 20);
    // Destination first, then source. These stay the same whatever IP addresses are passed in.
    const BYTE macs[12] = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03, 0x00, 0x1B, 0x21, 0xAA, 0xBB, 0xCC};
    std::memcpy(frame.data(), macs, 12);
    frame[12] = 0x08, frame[13] = 0x00;
    BYTE* ip = frame.data() + 14;
    const WORD total = static_cast<WORD>(20 + udp.size());
    // 0x45 is version 4 with a header of 5 words, 20 bytes. The total length covers the IP header
    // and the segment: a payload of 3 bytes gives 20 + 8 + 3 = 31, the value the dump test
    // expects.
    ip[0] = 0x45, ip[1] = 0x00, ip[2] = static_cast<BYTE>(total >> 8), ip[3] = static_cast<BYTE>(total);
    ip[4] = static_cast<BYTE>(identification >> 8), ip[5] = static_cast<BYTE>(identification);
    // Do not fragment, offset 0, a time to live of 64, and protocol 17, which is UDP.
    ip[6] = 0x40, ip[7] = 0x00, ip[8] = 64, ip[9] = 17;
    const DWORD src = NetworkAddress(source), dst = NetworkAddress(destination);
    std::memcpy(ip + 12, &src, 4);
    std::memcpy(ip + 16, &dst, 4);
    // Has to come after the other header fields are filled in, since they all enter the sum. The
    // result is a number, so it is stored high byte first by hand.
    const WORD ipChecksum = VNAL_IPChecksum(ip, 20);
    ip[10] = static_cast<BYTE>(ipChecksum >> 8), ip[11] = static_cast<BYTE>(ipChecksum);
    frame.insert(frame.end(), udp.begin(), udp.end());
    // The insert above may have moved the buffer, which makes the old ip pointer invalid, so
    // offsets count from the start of the frame from here on: 14 + 12 = 26 and 14 + 16 = 30 for
    // the addresses, 14 + 20 = 34 for UDP, 34 + 6 = 40 for its checksum. Copying also avoids an
    // unaligned read.
    DWORD srcInFrame, dstInFrame;
    std::memcpy(&srcInFrame, frame.data() + 26, 4);
    std::memcpy(&dstInFrame, frame.data() + 30, 4);
    const WORD udpChecksum = VNAL_UDPChecksum(frame.data() + 34, udp.size(), srcInFrame, dstInFrame);
    frame[40] = static_cast<BYTE>(udpChecksum >> 8), frame[41] = static_cast<BYTE>(udpChecksum);
    return frame;
}

// Fields are written in the machine's own byte order; a pcap reader recognises the order from the
// magic number.
void WritePcap(const std::string& path, const std::vector<Bytes>& frames) {
    std::ofstream out(path, std::ios::binary);
    auto put32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    // Magic number, format version 2.4, time zone and accuracy left at 0, the longest captured
    // packet, and link type 1 for Ethernet.
    put32(0xA1B2C3D4), put16(2), put16(4), put32(0), put32(0), put32(65535), put32(1);
    std::uint32_t second = 1;
    for (const Bytes& frame : frames) {
        // Each record has seconds, microseconds, the captured length and the original length. The
        // last two are equal because no frame is cut.
        put32(second++), put32(0), put32(static_cast<std::uint32_t>(frame.size())),
            put32(static_cast<std::uint32_t>(frame.size()));
        out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    }
}

// The status is the raw value from pclose(), or -1 when the pipe could not be opened, so callers
// may only compare it with 0. The output is read to its end before closing, which lets the command
// finish writing.
std::string RunCommand(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        *status = -1;
        return output;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    *status = pclose(pipe);
    return output;
}

TEST(VnalChecksum, TsharkFindsEveryChecksumGood) {
    int status = 0;
    // When the tool is not installed the shell itself fails with a nonzero status, which skips the
    // test instead of failing it.
    RunCommand("tshark --version 2>/dev/null", &status);
    if (status != 0) GTEST_SKIP() << "tshark cannot run here";

    std::vector<Bytes> frames;
    std::vector<std::string> what;
    // Keeps frames and names in step, so that one index finds both when a line of output is wrong.
    // The identification is 0x1000 plus the frame's index.
    auto add = [&](std::string name, const Bytes& payload, const char* src = "192.168.1.10",
                   const char* dst = "239.1.2.3") {
        frames.push_back(UdpFrame(payload, static_cast<WORD>(0x1000 + frames.size()), src, dst));
        what.push_back(std::move(name));
    };
    add("empty", {});
    add("double carry", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x02});
    // 1472 is the largest payload that fits a 1500-byte packet after 20 bytes of IP and 8 of UDP
    // header. With the high addresses it makes the sum large, and the next case ends on an odd
    // byte.
    add("all ones", Bytes(1472, 0xFF), "255.255.255.254", "239.255.255.255");
    add("all ones, odd", Bytes(1471, 0xFF), "255.255.255.254", "239.255.255.255");
    {
        // A payload whose checksum computes to 0, sent as 0xFFFF.
        const Bytes probe = UdpFrame({0x00, 0x00}, 0x0FFF, "10.0.0.1", "10.0.0.2");
        const WORD plain = static_cast<WORD>((probe[40] << 8) | probe[41]);
        add("zero sum", {static_cast<BYTE>(plain >> 8), static_cast<BYTE>(plain)}, "10.0.0.1", "10.0.0.2");
        EXPECT_EQ(frames.back()[40], 0xFF);
        EXPECT_EQ(frames.back()[41], 0xFF);
    }
    // A fixed seed gives the same payloads on each run, so a failure can be repeated.
    std::mt19937 random(1071);
    for (std::size_t length : {1u, 2u, 3u, 17u, 64u, 255u, 1000u, 1471u, 1472u}) {
        Bytes payload(length);
        for (BYTE& b : payload) b = static_cast<BYTE>(random());
        add("random " + std::to_string(length), payload);
    }

    // The process id keeps test runs at the same time from overwriting each other's file.
    const std::string path = ::testing::TempDir() + "vnal_checksums_" + std::to_string(getpid()) + ".pcap";
    WritePcap(path, frames);
    const std::string output = RunCommand(
        "tshark -r '" + path +
            "' -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE -T fields "
            "-e ip.checksum.status -e udp.checksum.status 2>/dev/null",
        &status);
    // Deleted before the assertion, which would otherwise leave the file behind when it fails.
    std::remove(path.c_str());
    ASSERT_EQ(status, 0) << output;

    // Status 1 is "Good" (0 "Bad", 2 "Unverified").
    std::istringstream lines(output);
    std::string line;
    std::size_t index = 0;
    while (std::getline(lines, line)) {
        // Stops before reading past the list of names; the check after the loop catches the
        // opposite case, too few lines.
        ASSERT_LT(index, frames.size()) << line;
        EXPECT_EQ(line, "1\t1") << what[index];
        ++index;
    }
    EXPECT_EQ(index, frames.size());
}

TEST(VnalNetwork, AddressesPrintAndCompare) {
    PrintCapture capture;
    const BYTE mac[6] = {0x00, 0x1b, 0x21, 0xaa, 0x0b, 0xcc};
    BYTE other[6];
    std::memcpy(other, mac, 6);
    VNAL_PrintMacAddress(mac);
    // The flag asks for a line end: the second address has none, so the hex bytes that follow run
    // on directly after 10.0.0.1.
    VNAL_PrintIPv4Address(0xC0A8010Au, true);
    VNAL_PrintIPv4Address(0x0A000001u, false);
    // Printed from the lowest byte up, so 0xEF comes first.
    VNAL_Print64BitHex(0x0123456789ABCDEFull);
    EXPECT_EQ(capture.Messages(),
              "00:1b:21:aa:0b:cc\n192.168.1.10\n10.0.0.1EF:CD:AB:89:67:45:23:01\n");
    EXPECT_TRUE(VNAL_IsSameMacAddress(mac, other));
    other[5] ^= 1;
    EXPECT_FALSE(VNAL_IsSameMacAddress(mac, other));

    struct Case {
        DWORD address;
        bool multicast;
    };
    for (const Case& c : {Case{0xE0000000u, true}, Case{0xEFFFFFFFu, true}, Case{0xF0000001u, false},
                          Case{0xDFFFFFFFu, false}, Case{0xC0A8010Au, false}}) {
        EXPECT_EQ(VNAL_IsMulticastIPv4(c.address), c.multicast) << std::hex << c.address;
    }
}

TEST(VnalNetwork, DumpsReadTheFieldsInNetworkOrder) {
    PrintCapture capture;
    Bytes frame = UdpFrame({1, 2, 3}, 0x1234, "192.168.1.10", "239.1.2.3");
    VNAL_DumpEthernetHeader(frame.data(), frame.size());
    VNAL_DumpIPHeader(frame.data(), frame.size());
    VNAL_DumpUDPHeader(frame.data(), frame.size());
    char checksum[32];
    // Pads with blanks, not zeros, to match the dump's text even if the checksum has fewer than
    // four digits. Bytes 24 and 25 are 14 + 10 and the one after.
    std::snprintf(checksum, sizeof checksum, "0x%4x", (frame[24] << 8) | frame[25]);
    EXPECT_EQ(capture.Messages(),
              "Dump Ethernet Header\n\tSrc = 00:1b:21:aa:bb:cc\n\tDest = 01:00:5e:01:02:03\n"
              "\tType = 0x800\n"
              "Dump IP Header\n\tVersion_HLen = 0x45\n\tTOS = 0x0\n\tLen = 31\n"
              "\tIdentification: 0x1234\n\tOffset: 0x4000\n\tTTL: 0x40\n\tProtocol: 0x11\n"
              "\tChecksum = " + std::string(checksum) + "\n"
              "\tSource IP: 192.168.1.10\n\tDest   IP: 239.1.2.3\n"
              "Dump UDP Header\n\tSource Port = 5004\n\tDest   Port = 5005\n");
    capture.Clear();

    // A header with options moves the UDP header.
    Bytes withOptions = frame;
    // A header length of 6 words is 24 bytes. The four option bytes go in at 34, after the fixed
    // header, so UDP now begins at 38, and a dump with a fixed offset would print the wrong ports.
    withOptions[14] = 0x46;
    withOptions.insert(withOptions.begin() + 34, {0, 0, 0, 0});
    VNAL_DumpUDPHeader(withOptions.data(), withOptions.size());
    EXPECT_EQ(capture.Messages(), "Dump UDP Header\n\tSource Port = 5004\n\tDest   Port = 5005\n");
    capture.Clear();

    const BYTE pause[18] = {0x01, 0x80, 0xC2, 0, 0, 0x01, 0x00, 0x1b, 0x21, 0xaa, 0xbb, 0xcc,
                            0x88, 0x08, 0x00, 0x01, 0x12, 0x34};
    VNAL_DumpMacControlFrame(pause, sizeof pause);
    EXPECT_EQ(capture.Messages(),
              "Dump MAC Control Frame\n\tSrc = 00:1b:21:aa:bb:cc\n\tOpcode = 0x1\n\tQuanta = 0x1234\n");
}

TEST(VnalNetwork, DumpsOfShortPacketsStopAtTheirEnd) {
    PrintCapture capture;
    const Bytes frame = UdpFrame({}, 1, "10.0.0.1", "10.0.0.2");
    struct Case {
        void (*dump)(const BYTE*, std::size_t);
        std::size_t length;
        const char* expected;
    };
    // The lengths are one byte short of what each dump needs, except for the empty UDP packet.
    // That one asks for 34 bytes, not 42, because the IP header must be present before its length
    // can tell where UDP starts.
    const Case cases[] = {
        {VNAL_DumpEthernetHeader, 13, "Dump Ethernet Header\n\tPacket too short: 13 bytes of 14\n"},
        {VNAL_DumpMacControlFrame, 17, "Dump MAC Control Frame\n\tPacket too short: 17 bytes of 18\n"},
        {VNAL_DumpIPHeader, 33, "Dump IP Header\n\tPacket too short: 33 bytes of 34\n"},
        {VNAL_DumpUDPHeader, 41, "Dump UDP Header\n\tPacket too short: 41 bytes of 42\n"},
        {VNAL_DumpUDPHeader, 0, "Dump UDP Header\n\tPacket too short: 0 bytes of 34\n"},
        {VNAL_DumpAppleMIDI, 3, "Dump AppleMIDI\n\tPacket too short: 3 bytes of 4\n"},
    };
    for (const Case& c : cases) {
        // A copy of exactly that length, so that the sanitizer sees any read beyond it.
        const Bytes cut(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(c.length));
        c.dump(cut.data(), cut.size());
        EXPECT_EQ(capture.Messages(), c.expected);
        capture.Clear();
    }
    Bytes badLength = frame;
    // Four words make 16 bytes, less than the smallest IPv4 header of 20.
    badLength[14] = 0x44;
    VNAL_DumpUDPHeader(badLength.data(), badLength.size());
    EXPECT_EQ(capture.Messages(), "Dump UDP Header\n\tBad IP header length 16\n");
}

TEST(VnalNetwork, AppleMidiCommands) {
    PrintCapture capture;
    // Two 0xFF bytes, the two command letters, then version, initiator token and SSRC of 4 bytes
    // each, high byte first. The name after them is not printed.
    const Bytes invitation = {0xFF, 0xFF, 'I', 'N', 0, 0, 0, 2, 0x12, 0x34, 0x56, 0x78,
                              0xCA, 0xFE, 0xBA, 0xBE, 'n', 'a', 'm', 'e', 0};
    VNAL_DumpAppleMIDI(invitation.data(), invitation.size());
    EXPECT_EQ(capture.Messages(),
              "Dump AppleMIDI\n\tCommand = 0x494e Invitation\n\tProtocol Version = 2\n"
              "\tInitiator token = 0x12345678\n\tSender SSRC = 0xcafebabe\n");
    struct Case {
        Bytes packet;
        const char* expected;
    };
    // Only the session commands go on to the 12 bytes of version, token and SSRC, so the cut BY
    // packet prints its command before it reports 10 bytes of 16. For CK the number in brackets is
    // the count byte at offset 8. Hex values have no leading zeros.
    const Case cases[] = {
        {{0xFF, 0xFF, 'C', 'K', 1, 2, 3, 4, 2, 0, 0, 0}, "Dump AppleMIDI\n\tCommand = 0x434b Synchronization[2]\n"},
        {{0xFF, 0xFF, 'R', 'S', 1, 2, 3, 4}, "Dump AppleMIDI\n\tCommand = 0x5253 Receiver feedback\n"},
        {{0xFF, 0xFF, 'R', 'L', 1, 2, 3, 4}, "Dump AppleMIDI\n\tCommand = 0x524c Bitrate receive limit\n"},
        {{0xFF, 0xFF, 'Z', 'Z'}, "Dump AppleMIDI\n\tCommand = 0x5a5a Unknown\n"},
        {{0xFF, 0xFF, 'O', 'K', 0, 0, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8},
         "Dump AppleMIDI\n\tCommand = 0x4f4b Invitation Accepted\n\tProtocol Version = 2\n"
         "\tInitiator token = 0x1020304\n\tSender SSRC = 0x5060708\n"},
        {{0xFF, 0xFF, 'N', 'O', 0, 0, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8},
         "Dump AppleMIDI\n\tCommand = 0x4e4f Invitation Rejected\n\tProtocol Version = 2\n"
         "\tInitiator token = 0x1020304\n\tSender SSRC = 0x5060708\n"},
        {{0xFF, 0xFF, 'B', 'Y', 0, 0, 0, 2, 1, 2},
         "Dump AppleMIDI\n\tCommand = 0x4259 End Session\n\tPacket too short: 10 bytes of 16\n"},
    };
    for (const Case& c : cases) {
        capture.Clear();
        VNAL_DumpAppleMIDI(c.packet.data(), c.packet.size());
        EXPECT_EQ(capture.Messages(), c.expected);
    }
}

}  // namespace
