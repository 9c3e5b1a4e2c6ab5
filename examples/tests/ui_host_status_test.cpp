#include "examples/ui_host_status.h"

#include <gtest/gtest.h>

namespace ui_host {
namespace {

demo::SinkLosses Losses(std::uint64_t late, std::uint64_t missing) {
    demo::SinkLosses l;
    l.reports = 1;
    l.late = late;
    l.missing = missing;
    return l;
}

TEST(RecordGaps, SaysLostPeriodsAndTheSinksLostPackets) {
    struct Case {
        int periods;
        std::optional<demo::SinkLosses> sinks;
        const char* said;
    };
    const Case cases[] = {
        {0, std::nullopt, "record: none"},
        {3, std::nullopt, "record: lost-period flag at 3 polls"},
        {0, Losses(0, 0), "record: none"},
        {0, Losses(10452, 17), "record: 10452 late packets, 17 missing packets"},
        {1, Losses(0, 2), "record: lost-period flag at 1 polls, 2 missing packets"},
        {0, demo::SinkLosses{}, "record: none (sinks' packets not reported)"},
    };
    for (const Case& c : cases) EXPECT_EQ(RecordGaps(c.periods, c.sinks), c.said);
}

// The summary gives the count the status line gave last.
TEST(RecordGaps, TheSummaryGivesTheLostPeriodFlagsPolls) {
    EXPECT_EQ(LostPeriods(0), "none");
    EXPECT_EQ(LostPeriods(7),
              "reported: the lost-period flag raised at 7 of the host's status polls while the "
              "studio ran (it counts polls, not periods)");
    // The node's reports say periods the flag's polls missed: the record may hold their silence.
    EXPECT_EQ(LostPeriods(0, 17), "reported: 17 periods by the node's reports in engine.log");
    EXPECT_EQ(LostPeriods(2, 17),
              "reported: 17 periods by the node's reports in engine.log; the lost-period flag "
              "raised at 2 of the host's status polls while the studio ran (it counts polls, not "
              "periods)");
}

// Whatever excused silence in the record is in the summary's lines.
TEST(RecordGaps, TheSummaryCountsWhatMayHaveLeftSilence) {
    EXPECT_TRUE(CountedLines("", 64).empty());
    const std::string log =
        "17 periods lost: the engine goes on at 86283760650048\n"
        "Playback Drop frame 687\n";
    EXPECT_EQ(NodeLostPeriods(log, 64), 17u);
    const std::vector<std::string> lines = CountedLines(log, 64);
    // A drop leaves its silence in both directions.
    EXPECT_EQ(lines, (std::vector<std::string>{"  counted, play          1 playback drop frames",
                                               "  counted, record        1 playback drop frames"}));
}

// Where the transport waits for timecode nothing plays, and the host says so.
TEST(StudioDoes, SaysWhetherAnythingPlays) {
    EXPECT_EQ(StudioDoes(false),
              "One studio plays the programme in a loop and records it while the platform's clock "
              "moves its transport (below).");
    EXPECT_NE(StudioDoes(true).find("waits for timecode, so nothing plays"), std::string::npos);
    EXPECT_EQ(StudioDoes(true).find("plays the programme"), std::string::npos);
}

// The record holds the programme as it came back through the node: a loss of the play shows in
// it as much as one of the record. Each row leaves one stretch of silence in a looped record;
// the counts that engine.log and the sinks give excuse it, or not.
TEST(LoopedRecordLosses, EitherDirectionsCountsExcuseTheRecordsSilence) {
    demo::Samples programme;
    for (std::int32_t n = 1; n <= 48000; ++n) programme.insert(programme.end(), {n, -n});
    demo::Samples file(960 * 2, 0);
    file.insert(file.end(), programme.begin(), programme.end());
    std::fill_n(file.begin() + (960 + 20000) * 2, 4992 * 2, 0);
    const demo::Transfer record = demo::Compare(file, programme);
    ASSERT_EQ(record.deviations.size(), 1u);

    const std::string playStall =
        "Playback track 1: 4992 samples were played as silence while its data had not come; it "
        "goes on at its place\n"
        "Playback track 2: 4992 samples were played as silence while its data had not come; it "
        "goes on at its place\n";
    const std::string recordStall =
        "Record track 1: 4992 samples were not recorded while it had no empty packet\n"
        "Record track 2: 4992 samples were not recorded while it had no empty packet\n";
    struct Case {
        const char* what;
        std::string log;
        std::uint32_t period;
        bool flagged;
        std::optional<demo::SinkLosses> sinks;
        bool excused;
    };
    const Case cases[] = {
        {"a stall of the play", playStall, 64, false, std::nullopt, true},
        {"a stall of the record", recordStall, 64, false, std::nullopt, true},
        {"78 periods lost", "78 periods lost: the engine goes on at 100000\n", 64, false,
         std::nullopt, true},
        // The relay sends the node's own packets back, a node period each.
        {"78 late packets", "", 64, false, Losses(78, 0), true},
        {"too few late packets", "", 64, false, Losses(77, 0), false},
        {"78 missing packets", "", 64, false, Losses(0, 78), true},
        {"43 periods lost and 42 late packets", "43 periods lost: the engine goes on at 100000\n",
         64, false, Losses(42, 0), true},
        {"nothing counted, the lost-period flag up on a node that counts", "", 64, true,
         std::nullopt, false},
        {"a platform that only flags its lost periods", "", 0, true, std::nullopt, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(demo::OnlyLosses(
                      record, LoopedRecordLosses(c.log, c.period, c.flagged, c.sinks, false), 0),
                  c.excused)
            << c.what;
}

// Every "Playback stall at" line engine.log holds is named, and placed by the positions the
// studio reported where there are as many of them.
TEST(TransportStalls, NamesEveryStallTheLogHoldsAndPlacesThemWhenTheCountsAgree) {
    const std::string one = "[12:00:00.000] Playback stall at 00:01:27:04\n";
    const std::string two = one + "[12:01:27.000] Playback stall at 00:02:54:13\n";
    struct Case {
        const char* what;
        std::string log;
        std::vector<long long> at;
        const char* said;
    };
    const Case cases[] = {
        {"none", "", {}, "none"},
        {"one, placed in the loop", one, {4183680},
         "1 (engine.log's \"Playback stall at\"): the transport stalled at 4183680 (87.16 s, "
         "programme frame 151680 of its loop)"},
        {"two, placed", two, {4183680, 8378000},
         "2 (engine.log's \"Playback stall at\"): the transport stalled at 4183680 (87.16 s, "
         "programme frame 151680 of its loop) and 8378000 (174.54 s, programme frame 26000 of its "
         "loop)"},
        {"logged but never reported", one, {},
         "1 in engine.log (\"Playback stall at\"), 0 reported to the host: not paired, their "
         "places not said"},
        {"more reported than logged", one, {100, 200},
         "1 in engine.log (\"Playback stall at\"), 2 reported to the host at 100 (0.00 s, "
         "programme frame 100 of its loop) and 200 (0.00 s, programme frame 200 of its loop): "
         "not paired, their places not said"},
        {"before the programme", one, {-2400},
         "1 (engine.log's \"Playback stall at\"): the transport stalled at -2400 (-0.05 s)"},
    };
    for (const Case& c : cases) EXPECT_EQ(TransportStalls(c.log, c.at, 288000), c.said) << c.what;
}

}  // namespace
}  // namespace ui_host
