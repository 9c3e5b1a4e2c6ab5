/*
 * Turns the text of engine.log and the host's own counts into the sentences of its status line and
 * summary, and into a list of possible silences in the looped record. The functions keep no state:
 * each reads the log afresh through the demo:: readers and returns its result by value. The node's
 * lost periods have their own count, which the silence list takes up again as frames.
 */
#include "examples/ui_host_status.h"

#include <climits>
#include <cstdio>

namespace ui_host {

std::string RecordGaps(int lostPeriods, const std::optional<demo::SinkLosses>& sinks) {
    demo::DirectionCounts record;
    if (sinks) {
        record.late = sinks->late;
        record.missing = sinks->missing;
        record.outOfOrder = sinks->outOfOrder;
        record.duplicated = sinks->duplicated;
    }
    // The lost-period flag counts polls of the engine's status that found it, not periods.
    std::string line = "record: ";
    if (lostPeriods > 0) {
        line += "lost-period flag at " + std::to_string(lostPeriods) + " polls";
        // Describe is added only for a non-zero total, so a raised flag is not followed by text
        // for an empty count.
        if (record.Total() > 0) line += ", " + demo::Describe(record);
    } else {
        line += demo::Describe(record);
    }
    // An empty optional stays silent here; only sinks that exist but have made no report get the
    // remark.
    if (sinks && sinks->reports == 0) line += " (sinks' packets not reported)";
    return line;
}

std::string LostPeriods(int polls, std::uint64_t periods) {
    if (polls <= 0 && periods == 0) return "none";
    std::string said = "reported: ";
    if (periods > 0) said += std::to_string(periods) + " periods by the node's reports in engine.log";
    if (periods > 0 && polls > 0) said += "; ";
    if (polls > 0)
        said += "the lost-period flag raised at " + std::to_string(polls) +
                " of the host's status polls while the studio ran (it counts polls, not periods)";
    return said;
}

std::uint64_t NodeLostPeriods(std::string_view log, std::uint32_t period) {
    std::uint64_t periods = 0;
    // Without a period length the log is not read for losses, and the result is 0 even if it holds
    // some.
    if (period == 0) return periods;
    for (const demo::Loss& loss : demo::ReadLostPeriods(log, {}, period).losses)
        if (!loss.atStart) periods += loss.periods;
    return periods;
}

std::vector<std::string> CountedLines(std::string_view log, std::uint32_t period) {
    std::vector<std::string> lines;
    demo::Counts counts = demo::ReadCounts(log, {}, period);
    // The pairs hold pointers, so the zeroing below changes `counts` itself and both Total and
    // Describe see what is left.
    for (auto [name, c] : {std::pair{"play", &counts.play}, std::pair{"record", &counts.record}}) {
        // The lines above say the lost periods and the sinks' packets.
        c->lostPeriods = 0;
        c->late = c->missing = c->outOfOrder = c->duplicated = 0;
        c->halvesWaited = 0;
        c->samplesSkipped = 0;
        if (c->Total() == 0) continue;
        // The padding brings both names to 14 characters, so the figures line up.
        lines.push_back(std::string("  counted, ") + name + (name[0] == 'p' ? "          " : "        ") +
                        demo::Describe(*c));
    }
    return lines;
}

std::string TransportStalls(std::string_view log, const std::vector<long long>& at,
                            long long programme) {
    const unsigned logged = demo::ReadPlayStalls(log).transportStalls;
    if (logged == 0 && at.empty()) return "none";
    const auto place = [programme](long long frame) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f s", static_cast<double>(frame) / 48000.0);
        std::string said = std::to_string(frame) + " (" + seconds;
        // Both tests guard the remainder: a zero loop length would divide by zero, and a negative
        // frame would give a negative place. Frame 100000 in a loop of 48000 reads "100000 (2.08
        // s, programme frame 4000 of its loop)".
        if (frame >= 0 && programme > 0)
            said += ", programme frame " + std::to_string(frame % programme) + " of its loop";
        return said + ")";
    };
    std::string places;
    // Three places join as "a, b and c", two as "a and b".
    for (std::size_t i = 0; i < at.size(); ++i)
        places += (i == 0 ? "" : i + 1 == at.size() ? " and " : ", ") + place(at[i]);
    // Only the totals are compared. Neither can be zero here, since two zeros returned "none"
    // above, so `places` has text.
    if (logged == at.size())
        return std::to_string(logged) +
               " (engine.log's \"Playback stall at\"): the transport stalled at " + places;
    return std::to_string(logged) + " in engine.log (\"Playback stall at\"), " +
           std::to_string(at.size()) + " reported to the host" +
           (at.empty() ? std::string() : " at " + places) + ": not paired, their places not said";
}

std::string StudioDoes(bool transportWaitsForTimecode) {
    if (transportWaitsForTimecode)
        return "One studio is set to play the programme in a loop and record it; its transport "
               "waits for timecode, so nothing plays.";
    return "One studio plays the programme in a loop and records it while the platform's clock "
           "moves its transport (below).";
}

std::vector<demo::LostSpan> LoopedRecordLosses(std::string_view log, std::uint32_t period,
                                               bool periodsFlagged,
                                               const std::optional<demo::SinkLosses>& sinks,
                                               bool shortage) {
    std::vector<demo::LostSpan> lost;
    const auto add = [&lost](std::uint64_t frames) {
        // Position -1 marks a span with no known place; zero counts add no span.
        if (frames > 0) lost.push_back({-1, static_cast<long>(frames)});
    };
    if (period > 0) {
        add(NodeLostPeriods(log, period) * period);
    } else if (periodsFlagged) {
        // The flag gives no length, so the span takes the largest one a long can hold.
        lost.push_back({-1, LONG_MAX});
    }
    const demo::Counts counts = demo::ReadCounts(log, {}, period);
    for (const demo::DirectionCounts* c : {&counts.play, &counts.record}) {
        // Both counts are in units of 1024 frames: 3 drops and 1 half written again make one span
        // of 4096.
        add((c->dropFrames + c->halvesWrittenAgain) * 1024);
        add(c->silentSamples);
        add(c->stallSamples / 2);
    }
    add(counts.play.unsentFrames + counts.play.unsentPacketFrames);
    // The sink hears the node's own source back through the relay: a packet is one node period
    // (a sender of its own would send a millisecond's).
    const std::uint64_t packetFrames = period > 0 ? period : 48;
    if (sinks) add((sinks->late + sinks->missing) * packetFrames);
    // This unbounded span joins the measured ones and does not replace them.
    if (shortage) lost.push_back({-1, LONG_MAX});
    return lost;
}

}  // namespace ui_host
