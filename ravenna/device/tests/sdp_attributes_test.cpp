/*
 * Pins how the text of SDP attributes becomes attribute objects and how those objects are written
 * back. Tables of texts go through sdp::create_attribute, and the tests look at the rewritten
 * text, the class behind the returned pointer, or the sdp::bad_cast thrown. The description tests
 * do the same one level up with parse_description and write. Two seeded loops add random and
 * mutated input. The tests share no state and can run in any order.
 */
#include "ravenna/device/sdp_attributes.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// The two texts differ where reading is laxer than writing; written is then the normal form.
struct RoundTrip {
    const char* text;
    const char* written;
};

TEST(SdpAttributesTest, ReadAndWrittenBack) {
    // Repeated separators collapse on reading, and a channel count of 0 or a midi-pre port is not
    // written back. Names match case-sensitively: "RTPMAP:x" passes through as an unknown name,
    // while an rtpmap with payload type x is refused.
    const RoundTrip cases[] = {
        {"rtpmap:96 L24/48000/2", "rtpmap:96 L24/48000/2"},
        {"rtpmap:96 L24/48000", "rtpmap:96 L24/48000"},
        {"rtpmap:96\t\tL16//44100//0", "rtpmap:96 L16/44100"},
        {"rtpmap:+97 L24/48000/-1", "rtpmap:97 L24/48000"},  // -1 is 65535: no count
        {"framecount:64", "framecount:64"},
        {"framecount:32-64", "framecount:32-64"},
        {"framecount:32 64", "framecount:32-64"},
        {"framecount:32--64", "framecount:32-64"},
        {"sync-time:0", "sync-time:0"},
        {"sync-time:4294967295", "sync-time:4294967295"},
        {"midi-pre:5004 2;0 1", "midi-pre:2;0 1"},
        {"midi-pre:2;0 1 2 3", "midi-pre:2;0 1 2 3"},
        {"midi-pre:2;;0", "midi-pre:2;0"},
        {"recvonly", "recvonly"},
        {"clock-domain:PTPv2 0", "clock-domain:PTPv2 0"},
        {"RTPMAP:x", "RTPMAP:x"},
        {"x-anything:a:b", "x-anything:a:b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sdp::create_attribute(c.text)->text(), c.written) << c.text;
}

TEST(SdpAttributesTest, KnownNamesBecomeTheirClasses) {
    auto rtpmap = std::dynamic_pointer_cast<sdp::rtpmap_attribute>(
        sdp::create_attribute("rtpmap:96 L24/48000/2"));
    ASSERT_TRUE(rtpmap);
    EXPECT_EQ(rtpmap->payload_type(), 96);
    EXPECT_EQ(rtpmap->encoding(), "L24");
    EXPECT_EQ(rtpmap->clock_rate(), "48000");
    EXPECT_EQ(rtpmap->channels(), 2);
    // A missing channel count reads as 65535, the 16-bit value of -1, so real counts have to be
    // told apart from it.
    EXPECT_EQ(std::dynamic_pointer_cast<sdp::rtpmap_attribute>(
                  sdp::create_attribute("rtpmap:96 L24/48000"))
                  ->channels(),
              65535);

    auto frames = std::dynamic_pointer_cast<sdp::framecount_attribute>(
        sdp::create_attribute("framecount:64"));
    ASSERT_TRUE(frames);
    // One number fills both ends of the range, which is why equal ends are written as "64" and not
    // "64-64".
    EXPECT_EQ(frames->first(), 64u);
    EXPECT_EQ(frames->second(), 64u);

    auto with_port = std::dynamic_pointer_cast<sdp::midi_pre_attribute>(
        sdp::create_attribute("midi-pre:5004 2;0 1"));
    ASSERT_TRUE(with_port);
    EXPECT_EQ(with_port->port(), 5004);
    EXPECT_EQ(with_port->midi_channel(), 2u);
    EXPECT_EQ(with_port->pre_channels(), (std::vector<std::uint32_t>{0, 1}));
    auto plain =
        std::dynamic_pointer_cast<sdp::midi_pre_attribute>(sdp::create_attribute("midi-pre:2;0 1"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->port(), 5040);

    // A clock domain is compared as text.
    EXPECT_NE(sdp::create_attribute("clock-domain:PTPv2 0")->value(),
              sdp::create_attribute("clock-domain:PTPv2 00")->value());
}

// A value of the wrong shape is kept as a generic attribute with its text intact. Only a value of
// the right shape whose numbers do not convert throws, as the next test shows.
TEST(SdpAttributesTest, MalformedMidiPreStaysGeneric) {
    for (const char* text : {"midi-pre:2", "midi-pre:1 2 3;0", "midi-pre:1;2;3"}) {
        auto a = sdp::create_attribute(text);
        EXPECT_FALSE(std::dynamic_pointer_cast<sdp::midi_pre_attribute>(a)) << text;
        EXPECT_EQ(a->name(), "midi-pre");
        EXPECT_EQ(a->text(), text);
    }
}

TEST(SdpAttributesTest, NumbersThatDoNotConvertAreRefused) {
    // Several rows sit just past a limit: 65536 exceeds 16 bits and 4294967296 exceeds 32 bits,
    // while 4294967295 is accepted above. Trailing letters, leading blanks and empty fields are
    // refused too, not read as 0.
    const char* const cases[] = {
        "rtpmap:x L24/48000/2",
        "rtpmap:65536 L24/48000",
        "rtpmap:96 L24/48000/70000",
        "rtpmap:96 L24/48000/2a",
        "rtpmap:96",
        "rtpmap:96 L24",
        "rtpmap:",
        "rtpmap:96 /",
        "sync-time:",
        "sync-time:4294967296",
        "sync-time:1.5",
        "sync-time:--1",
        "sync-time: 1",
        "framecount:",
        "framecount:-",
        "framecount:a",
        "framecount:1-b",
        "midi-pre:70000 2;0",
        "midi-pre:2;0 x",
        "midi-pre:x;0",
        "midi-pre: ;0",
    };
    for (const char* text : cases) EXPECT_THROW(sdp::create_attribute(text), sdp::bad_cast) << text;
}

TEST(SdpAttributesTest, DescriptionParseEndsAtABadNumber) {
    const std::string good =
        "v=0\r\no=- 3 0 IN IP4 192.168.1.20\r\ns=Studio\r\nt=0 0\r\na=clock-domain:PTPv2 0\r\n"
        "m=audio 5678 RTP/AVP 98\r\nc=IN IP4 239.1.0.0\r\na=rtpmap:98 L24/48000/8\r\n"
        "a=sync-time:0\r\na=framecount:32-64\r\n";
    auto d = sdp::parse_description(good);
    EXPECT_EQ(sdp::write(d), good);
    ASSERT_EQ(d.media.size(), 1u);
    // Index 0 is the rtpmap because the clock-domain line comes before "m=" and so belongs to the
    // session, not to this media.
    EXPECT_TRUE(std::dynamic_pointer_cast<sdp::rtpmap_attribute>(d.media[0].attributes[0]));
    std::string bad = good;
    bad.replace(bad.find("sync-time:0"), 11, "sync-time:x");
    EXPECT_THROW(sdp::parse_description(bad), sdp::bad_cast);
}

TEST(SdpAttributesTest, RandomTextsConvertOrAreRefused) {
    // A fixed seed with plain modulo gives the same texts on every run, so a failing text can be
    // reproduced.
    std::mt19937 random(162);
    const char* const names[] = {"rtpmap:", "sync-time:", "framecount:", "midi-pre:", ""};
    const std::string alphabet = "0123456789 \t-+;/:Lx";
    for (int round = 0; round < 30000; ++round) {
        std::string text = names[random() % 5];
        auto length = random() % 24;
        for (unsigned i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
        try {
            auto a = sdp::create_attribute(text);
            ASSERT_TRUE(a);
            // What was read is written as text that reads back the same.
            EXPECT_EQ(sdp::create_attribute(a->text())->text(), a->text()) << text;
        } catch (const sdp::bad_cast&) {
        }
    }
}

TEST(SdpAttributesTest, MutatedDescriptionsParseOrAreRefused) {
    const std::string base =
        "v=0\r\no=- 3 0 IN IP4 192.168.1.20\r\ns=Studio\r\nt=0 0\r\na=clock-domain:PTPv2 0\r\n"
        "m=audio 5678 RTP/AVP 98\r\nc=IN IP4 239.1.0.0\r\na=rtpmap:98 L24/48000/8\r\n"
        "a=sync-time:0\r\na=framecount:32-64\r\na=midi-pre:5004 2;0 1\r\n";
    std::mt19937 random(7162);
    const std::string alphabet = "0123456789 -;/:\r\nax=";
    for (int round = 0; round < 20000; ++round) {
        std::string text = base;
        for (int e = 1 + static_cast<int>(random() % 6); e > 0; --e) {
            // The index is below the size and erase stops at the end of the string. Six edits
            // remove at most 18 characters, so the text never becomes empty and the modulo never
            // divides by zero.
            auto at = random() % text.size();
            if (random() % 2)
                text[at] = alphabet[random() % alphabet.size()];
            else
                text.erase(at, 1 + random() % 3);
        }
        try {
            auto d = sdp::parse_description(text);
            // Written forms are compared, not the mutated input, since an accepted text need not
            // be in normal form already.
            EXPECT_EQ(sdp::write(sdp::parse_description(sdp::write(d))), sdp::write(d));
        } catch (const sdp::bad_cast&) {
        } catch (const sdp::parse_error&) {
        }
    }
}

}  // namespace
