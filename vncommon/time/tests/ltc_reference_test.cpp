// Drop-frame counting and LTC words checked against libltc, an independent implementation of
// SMPTE 12M timecode, and the frame pairs above 30 frames a second against libavutil's SMPTE
// words.
#include <ltc.h>
extern "C" {
#include <libavutil/timecode.h>
}

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/core/wstring.h"
#include "vncommon/time/time_value.h"

namespace {

// DataBytes copies from the start of the struct, so the struct must be at least as large as the
// 80-bit frame.
static_assert(sizeof(LTCFrame) >= 10, "80-bit LTC frame, data bytes first");

// Takes the first 64 of the 80 bits: time digits, flags and user bits. The 16-bit sync word that
// follows is the same in each frame and is left out of the comparison.
std::array<BYTE, 8> DataBytes(const LTCFrame& frame) {
    std::array<BYTE, 8> b{};
    std::memcpy(b.data(), &frame, b.size());
    return b;
}

// ToTimeCodeBytes fills a 20-byte record, and its first eight bytes are the LTC data bytes, in the
// same order as DataBytes returns them.
std::array<BYTE, 8> OurLtcBytes(const CTimeValue& v, TimeCodeType type) {
    std::array<BYTE, 20> record{};
    v.ToTimeCodeBytes(record, type);
    std::array<BYTE, 8> b{};
    std::memcpy(b.data(), record.data(), b.size());
    return b;
}

// Eight pairs of digits and seven spaces make 23 characters, so the buffer has room for the
// terminator.
std::string Hex(const std::array<BYTE, 8>& b) {
    char text[32];
    std::snprintf(text, sizeof text, "%02x %02x %02x %02x %02x %02x %02x %02x", b[0], b[1], b[2], b[3], b[4],
                  b[5], b[6], b[7]);
    return text;
}

// The sign is fixed to positive, so n must not be negative.
CTimeValue FrameTime(LONGLONG n, TimeCodeType type) {
    CTimeValue v;
    v.SetUnits(false, n, 0, type);
    return v;
}

// libltc advances a drop-frame label by counting; we compute the label from the frame count.
// Every frame of a day must agree, in fields, text, LTC bytes and back.
TEST(LtcReference, DropFrameFieldsForEveryFrameOfADay) {
    for (const TimeCodeType type : {TCT_NTSC_2997_DROP, TCT_SMPTE_30_DROP}) {
        SCOPED_TRACE(type);
        LTCFrame frame;
        ltc_frame_reset(&frame);
        // With dfbit set, ltc_frame_increment skips the dropped labels by itself, and the flag is
        // part of the bytes compared below.
        frame.dfbit = 1;
        // The correction bit depends on the other bits of the frame, so it has to be set after
        // dfbit. Later frames get it from ltc_frame_increment; only this first one needs the
        // explicit call.
        ltc_frame_set_parity(&frame, LTC_TV_525_60);
        // 24 hours of 107'892 frames each.
        constexpr LONGLONG kFramesPerDay = 2'589'408;
        for (LONGLONG n = 0; n < kFramesPerDay; ++n) {
            const CTimeValue v = FrameTime(n, type);
            const int h = frame.hours_tens * 10 + frame.hours_units;
            const int m = frame.mins_tens * 10 + frame.mins_units;
            const int s = frame.secs_tens * 10 + frame.secs_units;
            const int f = frame.frame_tens * 10 + frame.frame_units;
            // A plain comparison with FAIL inside it stops at the first wrong frame. After one
            // slip the following labels would very likely differ too and flood the output.
            if (v.GetHours(type) != h || v.GetMinutes(type) != m || v.GetSeconds(type) != s ||
                v.GetFrames(type) != f) {
                FAIL() << "frame " << n << ": libltc " << h << ":" << m << ":" << s << ";" << f << ", ours "
                       << int(v.GetHours(type)) << ":" << int(v.GetMinutes(type)) << ":"
                       << int(v.GetSeconds(type)) << ";" << v.GetFrames(type);
            }
            const std::array<BYTE, 8> theirs = DataBytes(frame);
            if (OurLtcBytes(v, type) != theirs) {
                FAIL() << "frame " << n << ": libltc " << Hex(theirs) << ", ours " << Hex(OurLtcBytes(v, type));
            }
            CTimeValue back;
            // Reads libltc's bytes and not our own, so an error made the same way in writing and
            // reading cannot cancel out.
            if (!back.FromLTCBytes(theirs, type) || back != v) {
                FAIL() << "frame " << n << " read back as " << back.GetUnits(type);
            }
            // Text is checked on a sample only. 11 shares no factor with 30, so the samples do not
            // settle on a few frame numbers.
            if (n % 11 == 0) {
                char expected[16];
                std::snprintf(expected, sizeof expected, "%02d:%02d:%02d;%02d", h, m, s, f);
                const std::string text = platform::Utf16ToUtf8(v.Format(type, TDS_HMS_FRAMES));
                if (text != expected) FAIL() << "frame " << n << ": " << text << " != " << expected;
            }
            // Must be the last step of the loop, so that the libltc frame and n describe the same
            // moment at the top. Flags of 0 leave the correction bit switched on, so it is
            // recomputed for the new label.
            ltc_frame_increment(&frame, 30, LTC_TV_525_60, 0);
        }
        // After a whole day both wrap to midnight.
        EXPECT_EQ(frame.hours_tens + frame.hours_units + frame.mins_tens + frame.mins_units + frame.secs_tens +
                      frame.secs_units + frame.frame_tens + frame.frame_units,
                  0u);
        // The first frame of the next day must have a time of day of exactly zero ticks, which
        // shows that the day length used for this type agrees with the frame count.
        EXPECT_EQ(FrameTime(kFramesPerDay, type).TimeOfDay(type), CTimeValue::Zero);
    }
}

struct EncoderRate {
    TimeCodeType type;
    double fps;
    LTC_TV_STANDARD standard;
    int framesPerSecond;
};

struct EncoderDeleter {
    void operator()(LTCEncoder* e) const { ltc_encoder_free(e); }
};

// The 80-bit word of libltc's encoder, data bytes only, for one time.
std::array<BYTE, 8> EncoderWord(LTCEncoder* encoder, int h, int m, int s, int f) {
    SMPTETimecode tc;
    // Clears the members not assigned below, among them the date, so no stray stack bytes reach
    // the encoder.
    std::memset(&tc, 0, sizeof tc);
    std::strcpy(tc.timezone, "+0000");
    tc.hours = static_cast<unsigned char>(h);
    tc.mins = static_cast<unsigned char>(m);
    tc.secs = static_cast<unsigned char>(s);
    tc.frame = static_cast<unsigned char>(f);
    // The encoder keeps its time between calls, so it must be set before each
    // ltc_encoder_get_frame. That also lets one encoder serve a whole rate.
    ltc_encoder_set_timecode(encoder, &tc);
    LTCFrame frame;
    ltc_encoder_get_frame(encoder, &frame);
    return DataBytes(frame);
}

TEST(LtcReference, WordsMatchTheEncoderAt24_25And30) {
    const EncoderRate rates[] = {
        {TCT_FILM_24, 24.0, LTC_TV_FILM_24, 24},
        {TCT_PAL_25, 25.0, LTC_TV_625_50, 25},
        {TCT_SMPTE_30, 30.0, LTC_TV_525_60, 30},
    };
    for (const EncoderRate& r : rates) {
        SCOPED_TRACE(r.fps);
        std::unique_ptr<LTCEncoder, EncoderDeleter> encoder(ltc_encoder_create(48000, r.fps, r.standard, 0));
        ASSERT_NE(encoder, nullptr);
        const LONGLONG perHour = 3'600LL * r.framesPerSecond;
        const LONGLONG perDay = 24 * perHour;
        // No labels are skipped at these rates, so plain division gives the expected time. At 25
        // frames a second, n = 100'000 is 4'000 seconds, which is 01:06:40:00.
        auto check = [&](LONGLONG n) {
            const int f = static_cast<int>(n % r.framesPerSecond);
            const int s = static_cast<int>(n / r.framesPerSecond % 60);
            const int m = static_cast<int>(n / r.framesPerSecond / 60 % 60);
            const int h = static_cast<int>(n / perHour);
            const std::array<BYTE, 8> theirs = EncoderWord(encoder.get(), h, m, s, f);
            const CTimeValue v = FrameTime(n, r.type);
            const std::array<BYTE, 8> ours = OurLtcBytes(v, r.type);
            if (ours != theirs) {
                // FAIL returns from a void function and cannot be used in a lambda that returns
                // bool. ADD_FAILURE records the message, and the false result makes ASSERT_TRUE in
                // the caller end the test.
                ADD_FAILURE() << h << ":" << m << ":" << s << ":" << f << " libltc " << Hex(theirs) << ", ours "
                              << Hex(ours);
                return false;
            }
            CTimeValue back;
            if (!back.FromLTCBytes(theirs, r.type) || back != v) {
                ADD_FAILURE() << h << ":" << m << ":" << s << ":" << f << " read back wrong";
                return false;
            }
            return true;
        };
        // Every frame of the first hour, then a spread over the day up to its last frame.
        for (LONGLONG n = 0; n < perHour; ++n) ASSERT_TRUE(check(n));
        // 997 is prime and divides none of the label periods, so the steps land on varying frames,
        // seconds and minutes.
        for (LONGLONG n = perHour; n < perDay; n += 997) ASSERT_TRUE(check(n));
        // The stepping above need not hit the last frame of the day, so it is checked separately.
        ASSERT_TRUE(check(perDay - 1));
    }
}

// Nothing sets the drop flag by hand here; it comes from the encoder created at 30000/1001. The
// values are built from labels and not from frame counts, which tests that path as well.
TEST(LtcReference, DropFrameWordMatchesTheEncoderAt2997) {
    std::unique_ptr<LTCEncoder, EncoderDeleter> encoder(ltc_encoder_create(48000, 30000.0 / 1001.0, LTC_TV_525_60, 0));
    ASSERT_NE(encoder, nullptr);
    struct Label {
        int h, m, s, f;
    };
    // The labels sit at the edges of the rule: the first label left after a skip, the last before
    // the tenth minute, the tenth minute itself, which skips nothing, and the last of the day.
    for (const Label& l : {Label{0, 0, 0, 0}, Label{0, 1, 0, 2}, Label{0, 9, 59, 29}, Label{0, 10, 0, 0},
                           Label{10, 20, 30, 15}, Label{23, 59, 59, 29}}) {
        CTimeValue v;
        v.SetFields(false, static_cast<BYTE>(l.h), static_cast<BYTE>(l.m), static_cast<BYTE>(l.s), l.f, 0,
                    TCT_NTSC_2997_DROP);
        EXPECT_EQ(Hex(OurLtcBytes(v, TCT_NTSC_2997_DROP)), Hex(EncoderWord(encoder.get(), l.h, l.m, l.s, l.f)))
            << l.h << ":" << l.m << ":" << l.s << ";" << l.f;
    }
}

// libavutil's 32-bit SMPTE word (frames in the top byte, hours in the bottom one) laid out as
// the eight data bytes of an LTC frame.
std::array<BYTE, 8> LtcBytesOfSmpteWord(uint32_t w) {
    const auto byte = [w](int shift) { return static_cast<unsigned>(w >> shift) & 0xFFu; };
    const unsigned frames = byte(24), seconds = byte(16), minutes = byte(8), hours = byte(0);
    // Each packed byte is split into its low and high digit, so a frames byte of 0x12 becomes 2
    // and 1. The 0x07 drops the top bit of the frames byte. The top bits of the seconds and hours
    // bytes are kept and land on 0x08 of bytes 3 and 7, the two places where the pair flag can
    // appear.
    return {static_cast<BYTE>(frames & 0x0F), static_cast<BYTE>(frames >> 4 & 0x07),
            static_cast<BYTE>(seconds & 0x0F), static_cast<BYTE>(seconds >> 4),
            static_cast<BYTE>(minutes & 0x0F), static_cast<BYTE>(minutes >> 4),
            static_cast<BYTE>(hours & 0x0F), static_cast<BYTE>(hours >> 4)};
}

// Every frame of the first two minutes and a spread over the day, above 30 frames a second:
// our LTC bytes are libavutil's word (frame pairs, the second frame flagged) and, but for the
// flag and correction bits, libltc's word for the pair at the base rate; they read back.
TEST(LtcReference, HighFrameRatesMatchLibavutilAndLibltc) {
    struct HighRate {
        TimeCodeType type;
        AVRational rate;
        LONGLONG framesPerSecond;
        double baseFps;
        LTC_TV_STANDARD standard;
    };
    // framesPerSecond is the number of labels in a second, so the 47.952 row counts 48. baseFps is
    // half of that, because LTC has no room for frame numbers above 39 and counts pairs instead.
    const HighRate rates[] = {
        {TCT_HFR_47952, {48000, 1001}, 48, 24.0, LTC_TV_FILM_24},
        {TCT_HFR_48, {48, 1}, 48, 24.0, LTC_TV_FILM_24},
        {TCT_HFR_50, {50, 1}, 50, 25.0, LTC_TV_625_50},
        {TCT_HFR_5994, {60000, 1001}, 60, 30.0, LTC_TV_525_60},
        {TCT_HFR_60, {60, 1}, 60, 30.0, LTC_TV_525_60},
        {TCT_HFR_71928, {72000, 1001}, 72, 36.0, LTC_TV_525_60},
        {TCT_HFR_72, {72, 1}, 72, 36.0, LTC_TV_525_60},
        {TCT_HFR_75, {75, 1}, 75, 37.5, LTC_TV_625_50},
    };
    for (const HighRate& r : rates) {
        SCOPED_TRACE(r.type);
        std::unique_ptr<LTCEncoder, EncoderDeleter> encoder(ltc_encoder_create(48000, r.baseFps, r.standard, 0));
        ASSERT_NE(encoder, nullptr);
        // Our correction bit (at 75 frames, the 25 family's bit 59) is no part of their word.
        const BYTE correction59 = r.type == TCT_HFR_75 ? 0x08 : 0x00;
        auto check = [&](LONGLONG n) {
            const CTimeValue v = FrameTime(n, r.type);
            const int h = v.GetHours(r.type), m = v.GetMinutes(r.type), s = v.GetSeconds(r.type);
            const int f = static_cast<int>(v.GetFrames(r.type));
            std::array<BYTE, 8> ours = OurLtcBytes(v, r.type);
            CTimeValue back;
            // The read-back comes before any bit is cleared, so FromLTCBytes sees the word exactly
            // as it was written.
            if (!back.FromLTCBytes(ours, r.type) || back != v) {
                ADD_FAILURE() << h << ":" << m << ":" << s << ":" << f << " read back wrong: " << Hex(ours);
                return false;
            }
            // libavutil takes the full frame number and forms the pair itself, while the encoder
            // below is handed f / 2. At 60 frames a second, frame 59 becomes pair 29 with the flag
            // for the second frame set.
            std::array<BYTE, 8> av = LtcBytesOfSmpteWord(av_timecode_get_smpte(r.rate, 0, h, m, s, f));
            // Bit 59 is bit 3 of byte 7, hence the mask 0x08. At the other rates the mask is 0 and
            // nothing changes.
            ours[7] = static_cast<BYTE>(ours[7] & ~correction59);
            std::array<BYTE, 8> ltc = EncoderWord(encoder.get(), h, m, s, f / 2);
            // A separate copy, so that ours keeps its pair flag for the libavutil comparison while
            // the libltc one ignores it.
            std::array<BYTE, 8> masked = ours;
            // Bytes 3 and 7 hold bits 27 and 59 at 0x08. Depending on the rate one carries the
            // pair flag and the other a correction bit, so both are cleared on both sides.
            for (const std::size_t i : {std::size_t{3}, std::size_t{7}}) {
                ltc[i] = static_cast<BYTE>(ltc[i] & ~0x08);
                masked[i] = static_cast<BYTE>(masked[i] & ~0x08);
            }
            if (ours != av || masked != ltc) {
                ADD_FAILURE() << h << ":" << m << ":" << s << ":" << f << " libavutil " << Hex(av) << ", libltc "
                              << Hex(ltc) << ", ours " << Hex(ours);
                return false;
            }
            return true;
        };
        const LONGLONG perDay = 86'400 * r.framesPerSecond;
        for (LONGLONG n = 0; n < 120 * r.framesPerSecond; ++n) ASSERT_TRUE(check(n));
        // 9973 is prime and shares no factor with these rates, so both frames of a pair and all
        // parts of the label keep changing from step to step.
        for (LONGLONG n = 0; n < perDay; n += 9973) ASSERT_TRUE(check(n));
        ASSERT_TRUE(check(perDay - 1));
    }
}

}  // namespace
