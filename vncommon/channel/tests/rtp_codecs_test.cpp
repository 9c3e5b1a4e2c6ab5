/*
 * Holds the RTP codec table and the lookups on it to the expected rows of kRtpCodecCases. The
 * names are compared first, then the word length that each name gives a stream record, then the
 * format found for each audio mode. Names outside the table must be refused by the lookups.
 */
#include "vncommon/channel/rtp_codecs.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "vncommon/channel/rtp_stream_info.h"
#include "vncommon/channel/tests/rtp_codec_cases.h"

namespace {

using rtp_codec_cases::kRtpCodecCases;

TEST(RtpCodecs, TheTableHoldsExactlyTheFormatsTheNodeKnows) {
    std::vector<std::string_view> table, cases;
    for (const channel::RtpCodec& codec : channel::kRtpCodecs) table.push_back(codec.name);
    for (const auto& c : kRtpCodecCases) cases.push_back(c.name);
    // Comparing whole vectors also pins the order of the table and catches a duplicate entry.
    EXPECT_EQ(table, cases);
}

TEST(RtpCodecs, EveryFormatGivesAStreamRecordItsWireWordLength) {
    for (const auto& c : kRtpCodecCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetCodecWordLength(c.name), c.wireBytes);
        CRTP_stream_info info;
        ASSERT_TRUE(info.SetCodec(c.name));
        EXPECT_EQ(info.WordLength, c.wireBytes);
        EXPECT_EQ(info.GetCodec(), c.name);
    }
    // These names differ from real ones by case, a trailing blank or a number, so a lookup that
    // folds case or trims would fail here.
    for (const char* name : rtp_codec_cases::kUnknownCodecNames) {
        EXPECT_EQ(channel::FindRtpCodec(name), nullptr) << '"' << name << '"';
        EXPECT_EQ(GetCodecWordLength(name), 0) << '"' << name << '"';
    }
}

// A DSD mode's sources send its 32-bit word, one format a mode; PCM, DXD and a mode of none have
// no such format.
TEST(RtpCodecs, EachDsdModeHasTheOneFormatItsSourcesSend) {
    for (std::uint32_t mode = 0; mode <= 5; ++mode) {
        SCOPED_TRACE(mode);
        const char* expected = nullptr;
        for (const auto& c : kRtpCodecCases) {
            // Rows with -1 match no mode. Mode 3, for example, selects DSD128_32, while 0, 1 and 5
            // leave expected null.
            if (c.sentInMode == static_cast<int>(mode)) expected = c.name;
        }
        const channel::RtpCodec* codec = channel::FindRtpContainerCodec(mode);
        if (expected == nullptr) {
            EXPECT_EQ(codec, nullptr);
        } else {
            ASSERT_NE(codec, nullptr);
            EXPECT_EQ(codec->name, expected);
        }
    }
}

}  // namespace
