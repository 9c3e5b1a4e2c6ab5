#include "examples/tic_lateness.h"

#include <gtest/gtest.h>

#include <tuple>

namespace demo {
namespace {

struct Case {
    const char* name;
    const char* log;
    unsigned reports, malformed;
    std::uint32_t p99, worst;
    std::uint64_t caughtUp, lost;
};

const Case kCases[] = {
    {"none", "Vorak started\nnode up\n", 0, 0, 0, 0, 0, 0},
    {"empty", "", 0, 0, 0, 0, 0, 0},
    {"one", "x\nTIC lateness: p99 12 us, worst 80 us; 3 periods caught up, 0 lost\n", 1, 0, 12,
     80, 3, 0},
    {"one without its line end", "TIC lateness: p99 7 us, worst 9 us; 0 periods caught up, 2 lost",
     1, 0, 7, 9, 0, 2},
    {"several: largest lateness, summed counts",
     "TIC lateness: p99 40 us, worst 90 us; 2 periods caught up, 1 lost\n"
     "other line\n"
     "TIC lateness: p99 55 us, worst 70 us; 5 periods caught up, 0 lost\r\n"
     "TIC lateness: p99 10 us, worst 4294967295 us; 4294967295 periods caught up, 3 lost\n",
     3, 0, 55, 4294967295u, 4294967302ull, 4},
    {"malformed lines are counted and left out",
     "TIC lateness: p99 -1 us, worst 9 us; 0 periods caught up, 0 lost\n"
     "TIC lateness: p99 1 us, worst 9 us; 0 periods caught up\n"
     "TIC lateness: p99 1 us, worst 4294967296 us; 0 periods caught up, 0 lost\n"
     "TIC lateness: p99 1 us, worst 9 us; 0 periods caught up, 0 lost and more\n"
     "TIC lateness: p99 us, worst 9 us; 0 periods caught up, 0 lost\n"
     "TIC lateness: p99 3 us, worst 4 us; 1 periods caught up, 1 lost\n",
     1, 5, 3, 4, 1, 1},
    {"a print's prefix before the report", "[node] TIC lateness: p99 3 us, worst 4 us; 1 periods "
     "caught up, 1 lost\n", 1, 0, 3, 4, 1, 1},
};

TEST(TicLateness, ReadsEveryReportOfTheLog) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const TicLateness t = ReadTicLateness(c.log);
        EXPECT_EQ(t.reports, c.reports);
        EXPECT_EQ(t.malformed, c.malformed);
        EXPECT_EQ(t.p99, c.p99);
        EXPECT_EQ(t.worst, c.worst);
        EXPECT_EQ(t.caughtUp, c.caughtUp);
        EXPECT_EQ(t.lost, c.lost);
    }
}

TEST(TicLateness, DescribesWhatWasFoundOrThatNothingWas) {
    EXPECT_EQ(Describe(ReadTicLateness("")), "not reported");
    EXPECT_EQ(Describe(ReadTicLateness("TIC lateness: p99 x\n")),
              "not reported (1 lines that could not be read)");
    EXPECT_EQ(Describe(ReadTicLateness(
                  "TIC lateness: p99 12 us, worst 80 us; 3 periods caught up, 1 lost\n")),
              "p99 12 us, worst 80 us; 3 periods caught up, 1 lost");
}

// The sinks' reports are summed; a line that only looks like one is left out.
TEST(SinkLosses, SumsTheSinksReports) {
    const SinkLosses l = ReadSinkLosses(
        "sink in-1: packets late 2, missing 1, out of order 0, duplicated 3\n"
        "[vorak] sink in-2: packets late 1, missing 0, out of order 4, duplicated 0\n"
        "sink in-3: packets late x, missing 0, out of order 0, duplicated 0\n");
    EXPECT_EQ(l.reports, 2u);
    EXPECT_EQ(Describe(l), "3 late, 1 missing, 4 out of order, 3 duplicated");
    EXPECT_EQ(Describe(ReadSinkLosses("")), "not reported");
    EXPECT_EQ(Describe(ReadSinkLosses(
                  "sink in: packets late 0, missing 0, out of order 0, duplicated 0\n")),
              "none");
}

// Each session's record is excused by its own sink's counts, and its late packets where the
// node says each run of them began.
TEST(SinkLosses, ASinksOwnReportsAndWhereItsLatePacketsBegan) {
    const std::string log =
        "sink Peer Ramp: packets late 9, missing 9, out of order 0, duplicated 0\n"
        "sink Peer Ramp 2: packets late 3, missing 1, out of order 0, duplicated 0\n"
        "sink Peer Ramp 12: packets late 5, missing 0, out of order 0, duplicated 0\n"
        "239.1.19.3 Peer Ramp 2: RTP packet late: SAC 4000 plays at 4960, the period played "
        "is 5000\n"
        "239.1.19.1 Peer Ramp: RTP packet late: SAC 1 plays at 961, the period played is 1000\n"
        "239.1.19.23 Peer Ramp 12: RTP packet late: SAC 7 plays at 967, the period played is 9\n"
        "239.1.19.3 Peer Ramp 2: RTP packet late: SAC 4294967295 plays at 4294968255, the "
        "period played is 4294968300\n"
        "239.1.19.3 Peer Ramp 2: RTP packet late: SAC x plays at 1, the period played is 2\n"
        "239.1.19.3 Peer Ramp 2: RTP packet with wrong SAC = 9600 should be 9552, last size "
        "was: 48\n"
        "239.1.19.3 Peer Ramp 2: RTP packet with wrong SAC = 9504 should be 9648, last size "
        "was: 48\n"
        "239.1.19.3 Peer Ramp 2: RTP packet with wrong SAC = 32 should be 4294967280, last "
        "size was: 48\n"
        "239.1.19.1 Peer Ramp: RTP packet with wrong SAC = 480 should be 96, last size was: 48\n";
    const SinkLosses two = ReadSinkLosses(log, "Peer Ramp 2");
    EXPECT_EQ(two.reports, 1u);
    EXPECT_EQ(two.late, 3u);
    EXPECT_EQ(two.missing, 1u);
    EXPECT_EQ(ReadSinkLosses(log).late, 17u);
    EXPECT_EQ(ReadLateRuns(log, "Peer Ramp 2"), (std::vector<std::uint32_t>{4000, 4294967295u}));
    EXPECT_EQ(ReadLateRuns(log, "Peer Ramp"), (std::vector<std::uint32_t>{1}));
    EXPECT_TRUE(ReadLateRuns(log, "Peer Ramp 3").empty());
    // Where the sender's timestamps jumped ahead: packets that never came (one that came before
    // its awaited timestamp is out of order).
    const std::vector<TimestampGap> gaps = ReadTimestampGaps(log, "Peer Ramp 2");
    ASSERT_EQ(gaps.size(), 2u);
    EXPECT_EQ(gaps[0].awaited, 9552u);
    EXPECT_EQ(gaps[0].came, 9600u);
    EXPECT_EQ(gaps[1].awaited, 4294967280u);  // across the timestamps' wrap
    EXPECT_EQ(gaps[1].came, 32u);
    EXPECT_EQ(ReadTimestampGaps(log, "Peer Ramp").size(), 1u);
}

// Losses while the studio ran: those counted before it started are not its; a packet first
// counted missing that came later out of order takes its miss back.
TEST(SinkLosses, SinceASnapshotCountsOnlyWhatCameAfter) {
    SinkLosses before;
    before.reports = 1;
    before.late = 78;
    before.missing = 2;
    SinkLosses now = before;
    EXPECT_EQ(Describe(Since(before, now)), "none");
    now.late = 80;
    now.missing = 1;
    now.outOfOrder = 1;
    const SinkLosses during = Since(before, now);
    EXPECT_EQ(during.Total(), 3u);
    EXPECT_EQ(Describe(during), "2 late, 0 missing, 1 out of order, 0 duplicated");
}

// The studios' packet shortages as engine.log keeps their message boxes.
TEST(PacketShortageTest, CountsEachDirectionsShortages) {
    const PacketShortage s = ReadPacketShortage(
        "message box \"\" (no desktop): Playback(CreateTarnKernelAudioPacket): Out of Memory "
        "-> OK\n"
        "other line\n"
        "message box \"\" (no desktop): Playback(CreateTarnKernelAudioPacket): Out of Memory "
        "-> OK\n"
        "message box \"\" (no desktop): Record(CreateTarnKernelAudioPacket): Out of Memory "
        "-> OK\n"
        "Playback(CreateTarnKernelAudioPacket): fine\n");
    EXPECT_EQ(s.playback, 2u);
    EXPECT_EQ(s.record, 1u);
    EXPECT_EQ(s.Total(), 3u);
    EXPECT_EQ(ReadPacketShortage("").Total(), 0u);
}

// Periods lost are placed by the clock where the engine went on, against the programme's
// spans of the clock, which may cross its 32-bit wrap.
TEST(LostPeriodsTest, SaysWhetherBeforeWhileOrAfterTheProgrammePlayed) {
    const std::vector<ClockSpan> spans = {{0xFFFFF000u, 0x2000, "play"},
                                          {0x10000, 0x1000, "record"}};
    const LostPeriods l = ReadLostPeriods(
        "472 periods lost: the engine goes on at 4294901760\n"  // 0xFFFF0000: before
        "2 periods lost: the engine goes on at 4294967295\n"    // in the first span
        "[node] 3 periods lost: the engine goes on at 4294971392\n"  // 2^32 + 0x1000: wrapped
        "5 periods lost: the engine goes on at 40960\n"         // 0xA000: between, after
        "7 periods lost: the engine goes on at 66048\n"         // in the second span
        "1 periods lost: the engine goes on at 200000\n",       // after both
        spans, 64);
    EXPECT_EQ(l.before, 472u);
    EXPECT_EQ(l.during, 12u);
    EXPECT_EQ(l.after, 6u);
    EXPECT_EQ(l.atStart, 0u);
    ASSERT_EQ(l.losses.size(), 6u);
    EXPECT_EQ(l.losses[1].span, 0);
    EXPECT_EQ(l.losses[4].span, 1);
    EXPECT_EQ(Describe(l).rfind("0 at the engine's start, 472 before the programme, 12 while it "
                                "played, 6 after it; ",
                                0),
              0u)
        << Describe(l);
    EXPECT_NE(Describe(l).find("; 472 ending at engine clock 4294901760 (1.280 s before the play "
                               "programme)"),
              std::string::npos)
        << Describe(l);
    EXPECT_NE(Describe(l).find("7 ending at engine clock 66048 (0.011 s into the record "
                               "programme)"),
              std::string::npos)
        << Describe(l);
    EXPECT_EQ(Describe(ReadLostPeriods("", spans, 64)), "none");
}

// A loss covers the clock [end - periods x period, end): what of it lies within a span is that
// span's direction's, the rest before or after the programme as it lies. A period that lies
// partly in a span counts for it.
TEST(LostPeriodsTest, PlacesEachPeriodOfALossAgainstTheSpans) {
    const std::vector<ClockSpan> play = {{64000, 6400, "play"}};
    const std::vector<ClockSpan> record = {{64032, 6400, "record"}};  // off the periods' grid
    const std::vector<ClockSpan> wrapped = {{0xFFFFF000u, 0x2000, "play"}};
    const std::vector<ClockSpan> both = {{64000, 6432, "play"}, {70448, 6400, "record"}};
    struct Row {
        const char* name;
        const std::vector<ClockSpan>* spans;
        std::uint32_t period;
        const char* line;
        std::uint64_t before, during, after, play, record;
        int endsIn;  // the span its end lies in
    };
    const Row rows[] = {
        {"wholly inside", &play, 64, "10 periods lost: the engine goes on at 67200", 0, 10, 0,
         10, 0, 0},
        {"across the start", &play, 64, "10 periods lost: the engine goes on at 64256", 6, 4, 0,
         4, 0, 0},
        {"across the end", &play, 64, "74 periods lost: the engine goes on at 70656", 0, 70, 4,
         70, 0, -1},
        {"ending at the end", &play, 64, "3 periods lost: the engine goes on at 70400", 0, 3, 0,
         3, 0, 0},
        {"over the whole span", &play, 64, "200 periods lost: the engine goes on at 71040", 90,
         100, 10, 100, 0, -1},
        {"ending where it begins", &play, 64, "5 periods lost: the engine goes on at 64000", 5, 0,
         0, 0, 0, -1},
        {"wholly after", &play, 64, "5 periods lost: the engine goes on at 70720", 0, 0, 5, 0, 0,
         -1},
        {"across the start, off the grid", &record, 64,
         "10 periods lost: the engine goes on at 64256", 6, 4, 0, 0, 4, 0},
        {"across the end, off the grid", &record, 64,
         "74 periods lost: the engine goes on at 70656", 0, 71, 3, 0, 71, -1},
        {"across the clock's wrap and the start", &wrapped, 64,
         "100 periods lost: the engine goes on at 4294967936", 26, 74, 0, 74, 0, 0},
        {"across the clock's wrap and the end", &wrapped, 64,
         "100 periods lost: the engine goes on at 4294972672", 0, 80, 20, 80, 0, -1},
        {"a period that touches two spans is the first's", &both, 64,
         "4 periods lost: the engine goes on at 70528", 0, 4, 0, 3, 1, 1},
        {"no period known: where it ended", &play, 0,
         "74 periods lost: the engine goes on at 70656", 0, 0, 74, 0, 0, -1},
        {"longer than the clock can hold: where it ended", &play, 64,
         "40000000 periods lost: the engine goes on at 67200", 0, 40000000, 0, 40000000, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const LostPeriods l = ReadLostPeriods(row.line, *row.spans, row.period);
        EXPECT_EQ(l.before, row.before);
        EXPECT_EQ(l.during, row.during);
        EXPECT_EQ(l.after, row.after);
        EXPECT_EQ(l.atStart, 0u);
        ASSERT_EQ(l.losses.size(), 1u);
        EXPECT_EQ(l.losses[0].span, row.endsIn);
        const Counts c = ReadCounts(row.line, *row.spans, row.period);
        EXPECT_EQ(c.play.lostPeriods, row.play);
        EXPECT_EQ(c.record.lostPeriods, row.record);
    }
    // Where each span's part began, for the summary to find its silence in the files.
    const Loss across = ReadLostPeriods("74 periods lost: the engine goes on at 70656", play, 64)
                            .losses.at(0);
    ASSERT_EQ(across.inSpans.size(), 1u);
    EXPECT_EQ(across.inSpans[0].from, 1920);
    EXPECT_EQ(across.inSpans[0].periods, 70u);
    const Loss over = ReadLostPeriods("200 periods lost: the engine goes on at 71040", play, 64)
                          .losses.at(0);
    ASSERT_EQ(over.inSpans.size(), 1u);
    EXPECT_EQ(over.inSpans[0].from, 0);
    const Loss offGrid = ReadLostPeriods("10 periods lost: the engine goes on at 64256", record, 64)
                             .losses.at(0);
    ASSERT_EQ(offGrid.inSpans.size(), 1u);
    EXPECT_EQ(offGrid.inSpans[0].from, -32);
}

// What of a loss at the engine's start lies in the programme is the programme's.
TEST(LostPeriodsTest, OnlyWhatOfAStartsLossLiesOutsideTheProgrammeIsTheStarts) {
    const std::vector<ClockSpan> spans = {{64000, 6400, "play"}};
    const LostPeriods l = ReadLostPeriods(
        "The engine starts at 60000\n"
        "10 periods lost: the engine goes on at 64256\n",
        spans, 64);
    EXPECT_EQ(l.atStart, 6u);
    EXPECT_EQ(l.during, 4u);
    EXPECT_EQ(l.before + l.after, 0u);
}

// The periods an engine loses as it starts (for the record's studio, after the play's
// programme) are the start's, not losses after the programme.
TEST(LostPeriodsTest, LossesAtTheEnginesStartAreTheStarts) {
    const std::vector<ClockSpan> spans = {{100000, 48000, "play"}, {400000, 48000, "record"}};
    const LostPeriods l = ReadLostPeriods(
        "The engine starts at 300000\n"
        "243 periods lost: the engine goes on at 330000\n"  // after the play's, at the start
        "4 periods lost: the engine goes on at 340000\n"    // within the second after it
        "9 periods lost: the engine goes on at 380000\n",   // more than a second on
        spans, 64);
    EXPECT_EQ(l.atStart, 247u);
    EXPECT_EQ(l.after, 9u);
    EXPECT_EQ(l.during + l.before, 0u);
    EXPECT_NE(Describe(l).find("243 ending at engine clock 330000 (at the engine's start, "),
              std::string::npos)
        << Describe(l);
}

// Periods lost before the engine's clock was set lie on its own count from its start, not on the
// programme's clock: they are the start's, wherever their figure falls against the spans.
TEST(LostPeriodsTest, LossesBeforeTheClockWasSetAreTheStarts) {
    const std::vector<ClockSpan> spans = {{1000000, 48000, "play"}, {2000000, 48000, "record"}};
    const LostPeriods l = ReadLostPeriods(
        "PTP lock pending (1)\n"
        "345 periods lost: the engine goes on at 22272\n"
        "PTP locked\n"
        "The clock was set anew: the engine goes on at 900000\n"
        "2 periods lost: the engine goes on at 1010000\n",
        spans, 64);
    EXPECT_EQ(l.atStart, 345u);
    EXPECT_EQ(l.during, 2u);
    EXPECT_EQ(l.after + l.before, 0u);
    EXPECT_NE(Describe(l).find("345 ending at engine clock 22272 (at the engine's start, before its "
                               "clock was set)"),
              std::string::npos)
        << Describe(l);
}

// Each direction's counts: periods lost while it carried the programme, the playback thread's
// drop frames for the play, the sinks' packets and the record tracks' stalls for the record.
TEST(CountsTest, EachDirectionHasItsOwn) {
    const std::vector<ClockSpan> spans = {{1000, 10000, "play"}, {50000, 10000, "record"}};
    const char* log =
        "3 periods lost: the engine goes on at 5000\n"
        "2 periods lost: the engine goes on at 55000\n"
        "1 periods lost: the engine goes on at 90000\n"
        "Playback Drop frame 12\n"
        "Playback Drop frame 13\n"
        "Playback Drop frame x\n"
        "sink Peer Ramp: packets late 4, missing 1, out of order 0, duplicated 2\n"
        "source Road Out: spans not sent 1, frames not sent 128\n"
        "source Road Out: spans not sent 2\n"
        "source Road Out: packets that did not go out 2, frames in them 64\n"
        "source Road Out: packets that did not go out 5\n"
        "sink Road In: packets that did not go out 7, frames in them 300\n"
        "3 wakes wrote over what a source had not sent\n"
        "Playback deviations: 2 drop frames, 5 halves waited for, 640 track samples skipped to "
        "follow the transport\n"
        "Playback track 0: 1856 samples were played as silence while its data had not come; it "
        "goes on at its place\n"
        "Playback track 1: 1856 samples were played as silence while its data had not come; it "
        "goes on at its place\n"
        "Record track 0: 1024 samples were not recorded while it had no empty packet\n"
        "Record track 1: 960 samples were not recorded while it had no empty packet\n"
        "Record track 1: samples were not recorded while it had no empty packet\n"
        "Record: 1 halves the kernels wrote again after a drop, before the thread came to them, "
        "went into no packet\n"
        "Record: 3 halves lost whole went into no packet; what followed kept its place\n"
        "Record track 3: 2048 samples were not recorded while it had no empty packet\n"
        "Record track 400: 64 samples were not recorded while it had no empty packet\n";
    const Counts c = ReadCounts(log, spans, 64);
    // By track, each track's stalls together; a track no studio has is none.
    EXPECT_EQ(ReadRecordStalls(log), (std::vector<std::uint64_t>{1024, 960, 0, 2048}));
    const std::vector<Undelivered> late = ReadUndelivered(
        "WARN Tarn.Studio.PlaybackReceiveThread - Record pair 6: 512 samples of channel 1 from "
        "125248 came after their frames had gone to the host, which holds silence there\n"
        "Record pair 6: 512 samples of channel 2 from 125248 came after their frames had gone "
        "to the host, which holds silence there\n"
        "Record pair 0: 64 samples of channel 0 from 10 came after their frames had gone to the "
        "host, which holds silence there\n");
    ASSERT_EQ(late.size(), 2u);
    EXPECT_EQ(late[0].channel, 7u);
    EXPECT_EQ(late[0].from, 125248u);
    EXPECT_EQ(late[0].samples, 512u);
    EXPECT_EQ(late[1].channel, 0u);
    EXPECT_EQ(c.play.lostPeriods, 3u);
    EXPECT_EQ(c.play.dropFrames, 2u);
    EXPECT_EQ(c.play.unsentSpans, 1u);
    EXPECT_EQ(c.play.unsentFrames, 128u);
    EXPECT_EQ(c.play.unsentPackets, 2u);
    EXPECT_EQ(c.play.unsentPacketFrames, 64u);
    EXPECT_EQ(c.play.overwritten, 3u);
    EXPECT_EQ(c.play.halvesWaited, 5u);
    EXPECT_EQ(c.play.samplesSkipped, 640u);
    EXPECT_EQ(c.play.stalls, 2u);
    EXPECT_EQ(c.play.stallSamples, 2u * 1856u);
    EXPECT_EQ(c.record.stalls, 4u);
    EXPECT_EQ(c.record.stallSamples, 1024u + 960u + 2048u + 64u);
    EXPECT_EQ(c.record.halvesLostWhole, 3u);
    EXPECT_EQ(c.play.late + c.play.missing + c.play.duplicated, 0u);
    EXPECT_EQ(c.record.lostPeriods, 2u);
    EXPECT_EQ(c.record.dropFrames, 2u);
    EXPECT_EQ(c.record.unsentSpans, 0u);
    EXPECT_EQ(c.record.late, 4u);
    EXPECT_EQ(c.record.missing, 1u);
    EXPECT_EQ(c.record.duplicated, 2u);
    EXPECT_EQ(c.record.halvesWrittenAgain, 1u);
    EXPECT_EQ(c.play.halvesWrittenAgain, 0u);
    EXPECT_EQ(Describe(c.play),
              "3 lost periods, 2 playback drop frames, 1 spans not sent, 128 frames not "
              "sent, 2 packets that did not go out, 64 frames in packets that did not go out, 3 "
              "wakes that wrote over what a source had not sent, 2 stalls (3712 track "
              "samples of silence in place, their place not said) (besides, no loss: 5 halves "
              "waited for, 640 track samples skipped to follow the transport)");
    EXPECT_EQ(Describe(c.record),
              "2 lost periods, 2 playback drop frames, 4 late packets, 1 missing packets, 2 "
              "duplicated packets, 1 halves written again after a drop, 4 stalls (4096 track "
              "samples of silence in place, their place not said) (besides, no loss: 3 halves "
              "the lost periods took whole)");
    const Counts none = ReadCounts("", spans, 64);
    EXPECT_EQ(Describe(none.play), "none");
    EXPECT_EQ(Describe(none.record), "none");
}

// A turn the kernels played as silence after a playback drop: counted with its frames, and
// placed against each programme span it touched by the engine's clock (its low 32 bits, as the
// spans are), in part where it began before a span or ran past its end.
TEST(CountsTest, ATurnPlayedAsSilenceIsPlacedWhereItsClockPutsIt) {
    const std::vector<ClockSpan> spans = {{100000, 168000, "play"}, {400000, 10000, "record"}};
    const auto line = [](std::uint64_t clock) {
        return "Playback: 1024 samples from " + std::to_string(clock) +
               " were played as silence, their period not rendered in time\n";
    };
    const std::string log = line(100000 + 63936) + line(99488) + line(100000 + 167500) +
                            line((std::uint64_t{7} << 32) + 100000 + 2048) + line(50000) +
                            line(405000) +
                            "Playback: 1024 samples from x were played as silence, their period "
                            "not rendered in time\n"
                            "Playback: 1024 samples from 100000 were played\n";
    const Counts c = ReadCounts(log, spans, 64);
    EXPECT_EQ(c.play.silentTurns, 6u);
    EXPECT_EQ(c.play.silentSamples, 6u * 1024);
    EXPECT_EQ(c.record.silentTurns, 0u);
    const std::vector<std::tuple<int, std::int64_t, std::uint64_t>> want = {
        {0, 63936, 1024}, {0, 0, 512}, {0, 167500, 500}, {0, 2048, 1024}, {1, 5000, 1024}};
    ASSERT_EQ(c.play.silentPlaced.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c.play.silentPlaced[i].span, std::get<0>(want[i]));
        EXPECT_EQ(c.play.silentPlaced[i].from, std::get<1>(want[i]));
        EXPECT_EQ(c.play.silentPlaced[i].frames, std::get<2>(want[i]));
    }
    EXPECT_EQ(Describe(c.play), "6 halves played as silence after a drop (6144 frames in place)");
}

// A track's stall of the play follows the transport's stall it came of: the studio says "Playback
// stall at" as the transport stalls, each track its line once the stall ended. A track's line
// of no transport stall, or a second of one track, is of no place.
TEST(CountsTest, APlayTracksStallFollowsTheTransportsStall) {
    const std::string track0 =
        "Playback track 0: 2048 samples were played as silence while its data had not come; it "
        "goes on at its place\n";
    const std::string track1 =
        "Playback track 1: 2048 samples were played as silence while its data had not come; it "
        "goes on at its place\n";
    const std::string transport =
        "ERROR Tarn.Studio - [Jan 02, 10:11:12] Playback stall at 00:00:32:18\n";
    const struct {
        const char* name;
        std::string log;
        unsigned transportStalls;
        std::vector<int> of;  // each track line's transport stall
    } cases[] = {
        {"a transport stall, then its tracks", transport + track0 + track1, 1, {0, 0}},
        {"two, each with its tracks", transport + track0 + track1 + transport + track1 + track0,
         2, {0, 0, 1, 1}},
        {"a track's line before any transport stall", track0 + transport + track1, 1, {-1, 0}},
        {"a track's second line after one transport stall", transport + track0 + track0, 1,
         {0, -1}},
        {"no transport stall", track0 + track1, 0, {-1, -1}},
        {"a line cut short is none", transport + "Playback track 0: 2048 samples were played\n",
         1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PlayStalls stalls = ReadPlayStalls(c.log);
        EXPECT_EQ(stalls.transportStalls, c.transportStalls);
        std::vector<int> of;
        for (const TrackStall& t : stalls.tracks) {
            of.push_back(t.transportStall);
            EXPECT_EQ(t.samples, 2048u);
        }
        EXPECT_EQ(of, c.of);
    }
}

// A stall's silence is excused from where the transport reported it on, to the programme's end:
// not before, and a stall reported after the end excuses none of the programme.
TEST(CountsTest, APlayStallExcusesSilenceOnlyFromWhereTheTransportStalled) {
    Samples programme;
    for (std::int32_t n = 1; n <= 20000; ++n) programme.insert(programme.end(), {n, -n});
    Samples file(480 * 2, 0);
    file.insert(file.end(), programme.begin(), programme.end());
    // 2048 frames of silence at programme frame 12000.
    std::fill_n(file.begin() + (480 + 12000) * 2, 2048 * 2, 0);
    const Transfer received = Compare(file, programme);
    ASSERT_EQ(received.deviations.size(), 1u);
    const std::string stall =
        "ERROR Tarn.Studio - [Jan 02, 10:11:12] Playback stall at 00:00:00:05\n"
        "Playback track 0: 2048 samples were played as silence while its data had not come; it "
        "goes on at its place\n"
        "Playback track 1: 2048 samples were played as silence while its data had not come; it "
        "goes on at its place\n";
    const std::string unplaced =
        "Playback track 0: 2048 samples were played as silence while its data had not come; it "
        "goes on at its place\n"
        "Playback track 1: 2048 samples were played as silence while its data had not come; it "
        "goes on at its place\n";
    const struct {
        const char* name;
        std::string log;
        std::vector<long> at;  // where the transport reported its stalls
        bool excused;
        std::uint64_t unplaced;
        std::vector<LostSpan> losses = {};  // the play's, placed
    } cases[] = {
        {"reported there", stall, {12000}, true, 0},
        {"reported a little after it began", stall, {12500}, true, 0},
        {"reported before it, the transport running late", stall, {5000}, true, 0},
        {"reported after it", stall, {15000}, false, 0},
        {"reported after the programme's end", stall, {20100}, false, 0},
        // The play lost two spans after the stall's silence, one close behind the other: the
        // transport reported the stall after both.
        {"reported after lost spans that followed it", stall, {17500}, true, 0,
         {{14000, 640, true}, {15500, 320, true}}},
        {"reported after lost spans well after it", stall, {17500}, false, 0,
         {{15000, 640, true}, {16500, 320, true}}},
        {"no transport stall in the log: of no place", unplaced, {}, true, 4096},
        {"the host heard of another count of stalls: of no place", stall, {12000, 30000}, true,
         4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t left = 0;
        std::vector<LostSpan> lost =
            PlaceStalls(ReadPlayStalls(c.log), c.at, 20000, 2, 2048, &left, c.losses);
        EXPECT_EQ(left, c.unplaced);
        if (left > 0) lost.push_back({-1, static_cast<long>(left / 2)});
        EXPECT_EQ(OnlyLosses(received, lost, 0), c.excused);
    }
}

// The counts say where a count lay where the host placed it: the late packets against the lost
// spans, and the play's stalls by the transport's.
TEST(CountsTest, PlacedCountsSayWhereTheyLay) {
    DirectionCounts record;
    record.lostPeriods = 1016;
    record.late = 914;
    EXPECT_EQ(Describe(record), "1016 lost periods, 914 late packets");
    record.latePlaced = true;
    record.lateWithin = 898;
    record.lateAfter = 16;
    EXPECT_EQ(Describe(record),
              "1016 lost periods, 914 late packets (898 within the lost spans, 16 after them)");
    record.lateWithin = 890;
    EXPECT_EQ(Describe(record), "1016 lost periods, 914 late packets (890 within the lost spans, "
                                "16 after them, 8 elsewhere)");
    DirectionCounts play;
    play.stalls = 2;
    play.stallSamples = 4096;
    play.stallsPlaced = 2;
    EXPECT_EQ(Describe(play),
              "2 stalls (4096 track samples of silence in place, where the transport stalled or "
              "later)");
    play.stalls = 3;
    EXPECT_EQ(Describe(play), "3 stalls (4096 track samples of silence in place, 2 where the "
                              "transport stalled or later, the rest's place not said)");
}

// The engine-load line names the threads as they ran: what the platform said when real-time
// scheduling was refused, else what this process found.
TEST(EngineThreadsTest, SaysWhatTheEnginesThreadsRanAs) {
    const struct {
        const char* log;
        bool allowed;
        const char* said;
    } cases[] = {
        {"", true, "real-time"},
        {"", false, "under normal scheduling: real-time scheduling was not permitted"},
        {"x\nreal-time scheduling unavailable: Operation not permitted; threads keep normal "
         "priority\n",
         true, "under normal scheduling: real-time scheduling was not permitted"},
        {"real-time scheduling unavailable: Operation not permitted; threads asked higher get "
         "nice -10, the best allowed\n",
         false, "at nice -10: real-time scheduling was not permitted"},
        {"real-time scheduling unavailable: Operation not permitted; threads asked higher get "
         "SCHED_FIFO 20, the highest allowed\n",
         false, "real-time, at priority 20 at most: a higher one was not permitted"},
    };
    for (const auto& c : cases) EXPECT_EQ(EngineThreads(c.log, c.allowed), c.said) << c.log;
}

}  // namespace
}  // namespace demo
