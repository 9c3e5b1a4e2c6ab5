/*
 * Checks that the SDP writer and parser undo each other and that malformed text is refused. One
 * description exists twice, as text in kFull and as a model from Built, and several tests change a
 * copy of one and compare the result with the expected text. The later tests cover control bytes
 * inside fields, malformed lines, failing factories and thousands of randomly edited texts. The
 * two forms must be changed together, or the comparisons fail.
 */
#include "platform/sdk/sdp/sdp.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Must match what write makes of Built() byte for byte. Other tests search it for "s=Studio" and
// "m=audio" to splice text in, so both must stay in it.
const char* const kFull =
    "v=0\r\no=- 3 0 IN IP4 192.168.1.20\r\ns=Studio\r\nt=0 0\r\na=clock-domain:PTPv2 0\r\n"
    "m=audio 5678 RTP/AVP 98\r\nc=IN IP4 239.1.0.0\r\na=rtpmap:98 L24/48000/8\r\n"
    "a=sync-time:0\r\na=framecount:32-64\r\n";

// Sets just what differs from the model's defaults. The version, the user "-", the session
// version, the times, "audio" and "RTP/AVP" come from the structs, so the comparison with kFull
// checks those defaults too.
sdp::session_description Built() {
    sdp::session_description d;
    d.orig.session_id = "3";
    d.orig.address = "192.168.1.20";
    d.session_name = "Studio";
    d.attributes.push_back(std::make_shared<sdp::basic_attribute>("clock-domain", "PTPv2 0"));
    sdp::media_description m;
    m.port = "5678";
    m.formats = {"98"};
    m.conn = sdp::connection{"IN", "IP4", "239.1.0.0"};
    m.attributes.push_back(std::make_shared<sdp::basic_attribute>("rtpmap", "98 L24/48000/8"));
    m.attributes.push_back(std::make_shared<sdp::basic_attribute>("sync-time", "0"));
    m.attributes.push_back(std::make_shared<sdp::basic_attribute>("framecount", "32-64"));
    d.media.push_back(std::move(m));
    return d;
}

TEST(SdpTest, WritesBuiltDescriptionLineByLineAndParsesItBack) {
    auto d = Built();
    EXPECT_EQ(sdp::write(d), kFull);
    auto parsed = sdp::parse(kFull);
    EXPECT_EQ(sdp::write(parsed), kFull);
    EXPECT_TRUE(parsed == d);
    // An ASSERT, so that the test stops before indexing a media description that is not there.
    ASSERT_EQ(parsed.media.size(), 1u);
    EXPECT_EQ(parsed.media[0].conn->address(), "239.1.0.0");
    EXPECT_EQ(parsed.attributes[0]->name(), "clock-domain");
    EXPECT_EQ(parsed.attributes[0]->value(), "PTPv2 0");
}

TEST(SdpTest, DescriptionWithoutMediaHasFiveLines) {
    auto d = Built();
    d.media.clear();
    EXPECT_EQ(
        sdp::write(d),
        "v=0\r\no=- 3 0 IN IP4 192.168.1.20\r\ns=Studio\r\nt=0 0\r\na=clock-domain:PTPv2 0\r\n");
    // The copy shares the attribute objects with d, so the session version in the o line is the
    // one difference: "- 3 1" against "- 3 0".
    auto other = d;
    other.orig.session_version = "1";
    EXPECT_FALSE(other == d);
}

// The i= line is skipped, and c= before t= is accepted because the parser does not enforce the
// order of lines after v=. The last c= line has two words, so its address must come out empty.
TEST(SdpTest, ReadsBareLineFeedsPropertiesAndConnectionSuffixes) {
    auto d = sdp::parse(
        "v=0\no=- 1 2 IN IP4 10.0.0.1\ns=\ni=info\nc=IN IP4 239.2.3.4/32/2\nt=0 0\na=recvonly\n"
        "m=audio 5004 RTP/AVP 96 97\nc=IN IP4\n");
    ASSERT_TRUE(d.conn);
    EXPECT_EQ(d.conn->address_text, "239.2.3.4/32/2");
    EXPECT_EQ(d.conn->address(), "239.2.3.4");
    EXPECT_EQ(d.attributes[0]->text(), "recvonly");
    EXPECT_EQ(d.attributes[0]->value(), "");
    ASSERT_EQ(d.media.size(), 1u);
    EXPECT_EQ(d.media[0].formats, (std::vector<std::string>{"96", "97"}));
    EXPECT_EQ(d.media[0].conn->address_type, "IP4");
    EXPECT_EQ(d.media[0].conn->address_text, "");
}

// No field ends its line or adds one: what the model holds is written without control bytes
// (a tab as a blank), and a description read with them reads as it is written.
TEST(SdpTest, NoFieldEndsALineOrCarriesAControlByte) {
    using namespace std::string_literals;
    // name is the raw text put into a field; line is the whole s= line expected from it.
    struct Row {
        std::string name, line;
    };
    // The row with a NUL needs the s suffix, since a plain literal would end at that byte. Where a
    // CR LF is dropped, the text on both sides joins up: "Main" and "a=x" become "Maina=x".
    const Row rows[] = {
        {"Main\r\na=x-injected:1", "s=Maina=x-injected:1"},
        {"Main\ra=x", "s=Maina=x"},
        {"Ma\0in"s, "s=Main"},
        {"Tab\tbed", "s=Tab bed"},
        {"\x1b[1mBold\x7f", "s=[1mBold"},
    };
    for (const auto& r : rows) {
        auto d = Built();
        d.session_name = r.name;
        // The same raw text goes into an attribute value, so the filter is checked on an a= line
        // as well.
        d.attributes.push_back(std::make_shared<sdp::basic_attribute>("x", r.name));
        const std::string written = sdp::write(d);
        std::string expected = kFull;
        // 8 is the length of "s=Studio".
        expected.replace(expected.find("s=Studio"), 8, r.line);
        // substr(2) takes off "s=" to leave the cleaned text. The new attribute is the last of the
        // session's, so its line belongs just before the m line.
        expected.insert(expected.find("m=audio"), "a=x:" + r.line.substr(2) + "\r\n");
        EXPECT_EQ(written, expected);
        // Read with them (a line feed ends the line, as it does anywhere), it reads as written.
        if (r.name.find('\n') != std::string::npos) continue;
        std::string raw = kFull;
        raw.replace(raw.find("s=Studio"), 8, "s=" + r.name);
        const auto parsed = sdp::parse(raw);
        EXPECT_EQ(parsed.session_name, r.line.substr(2));
        // Writing, reading and writing again must change nothing.
        EXPECT_EQ(sdp::write(sdp::parse(sdp::write(parsed))), sdp::write(parsed));
    }
    // A field of nothing but control bytes leaves too few: refused, not written back short.
    EXPECT_THROW(sdp::parse("v=0\r\no=- 1 2 IN \x01 10.0.0.1\r\n"), sdp::parse_error);
}

// Each text breaks one rule of the parser, and the failing text is printed to tell the cases
// apart.
TEST(SdpTest, RefusesMalformedDescriptions) {
    const char* const cases[] = {
        "",
        "o=- 1 2 IN IP4 1.2.3.4\r\n",       // no v= first
        "v=0\r\nx\r\n",                     // not type=
        "v=0\r\no=- 1 IN IP4 1.2.3.4\r\n",  // five origin fields
        "v=0\r\nt=0\r\n",                   // one time field
        "v=0\r\nm=audio 5004 RTP/AVP\r\n",  // no format
        "v=0\r\n=a\r\n",
        // no origin: its place-holder would be written back as "o=- 0 0 IN IP4 "
        "v=0\r\ns=Studio\r\nt=0 0\r\nm=audio 5004 RTP/AVP 98\r\nc=IN IP4 239.1.0.0\r\n",
    };
    for (const char* text : cases) EXPECT_THROW(sdp::parse(text), sdp::parse_error) << text;
}

// A factory can fail in two ways: its own exception must reach the caller, and a null attribute
// must turn into a parse_error.
TEST(SdpTest, FactoryErrorsEndTheParse) {
    auto refuse = [](const std::string&) -> sdp::attribute_ptr {
        throw std::runtime_error("bad cast");
    };
    EXPECT_THROW(sdp::parse(kFull, refuse), std::runtime_error);
    auto none = [](const std::string&) -> sdp::attribute_ptr { return nullptr; };
    EXPECT_THROW(sdp::parse(kFull, none), sdp::parse_error);
}

TEST(SdpTest, MutatedInputEitherParsesOrIsRefused) {
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 random(71);
    const std::string base = kFull;
    // Characters the parser acts on, such as type letters, "=", separators and line ends, so that
    // many edits hit the structure of a line.
    const std::string alphabet = "v=o-as:/ \r\n0123456789mc";
    for (int round = 0; round < 20000; ++round) {
        std::string text = base;
        int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e) {
            // May equal the size, which is a valid place to insert; the other two cases leave the
            // text alone then.
            auto at = random() % (text.size() + 1);
            switch (random() % 3) {
                case 0:
                    text.insert(at, 1, alphabet[random() % alphabet.size()]);
                    break;
                case 1:
                    // Removes one to four bytes, or fewer at the end of the text.
                    if (at < text.size()) text.erase(at, 1 + random() % 4);
                    break;
                default:
                    if (at < text.size()) text[at] = static_cast<char>(random() % 256);
                    break;
            }
        }
        sdp::session_description d;
        // Nothing but parse_error counts as a refusal; any other exception fails the test.
        try {
            d = sdp::parse(text);
        } catch (const sdp::parse_error&) {
            continue;
        }
        // What parses is written back and reads the same; the written text is never refused.
        EXPECT_NO_THROW(EXPECT_TRUE(sdp::parse(sdp::write(d)) == d)) << text;
    }
}

}  // namespace
