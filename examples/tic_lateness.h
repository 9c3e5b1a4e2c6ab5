// What the engine's network node says of its media clock's frame timer in engine.log: each time
// the timer stops, the lateness of its ticks and the periods it caught up or lost since the
// previous report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "examples/transfer_check.h"

namespace demo {

struct TicLateness {
    unsigned reports = 0;    // lines read
    unsigned malformed = 0;  // lines that begin like one and are not
    std::uint32_t p99 = 0, worst = 0;  // the largest over the reports, in microseconds
    std::uint64_t caughtUp = 0, lost = 0;  // summed over the reports
};

// What the node's sinks said of their packets as they went: "sink NAME: packets late N,
// missing N, out of order N, duplicated N", summed over the sinks.
struct SinkLosses {
    unsigned reports = 0;
    std::uint64_t late = 0, missing = 0, outOfOrder = 0, duplicated = 0;
    std::uint64_t Total() const { return late + missing + outOfOrder + duplicated; }
};
// With `sink`, that sink's reports only.
SinkLosses ReadSinkLosses(std::string_view log, std::string_view sink = {});
// Where each run of late packets of the sink named `sink` began: the RTP timestamp of its first
// packet, which the node names ("NAME: RTP packet late: SAC N plays at ..."), in the log's order.
std::vector<std::uint32_t> ReadLateRuns(std::string_view log, std::string_view sink);
// The gaps in the RTP timestamps of the sink named `sink` (packets that never came, or came
// later): the timestamp the node awaited and the one that came after it ("NAME: RTP packet with
// wrong SAC = CAME should be AWAITED, ..."), those that came later than awaited, in order.
struct TimestampGap {
    std::uint32_t awaited = 0, came = 0;
};
std::vector<TimestampGap> ReadTimestampGaps(std::string_view log, std::string_view sink);
std::string Describe(const SinkLosses& losses);
// What the sinks counted between two readings of their counts. A packet counted missing that
// came later out of order is taken back, so a count may also have fallen.
SinkLosses Since(const SinkLosses& before, const SinkLosses& now);

// The studios' "Playback(CreateTarnKernelAudioPacket): Out of Memory" and its record twin: each
// a run of requests the engine's shared heap could not hold, played or recorded as silence.
struct PacketShortage {
    unsigned playback = 0, record = 0;
    unsigned Total() const { return playback + record; }
};
PacketShortage ReadPacketShortage(std::string_view log);
// For the summary: how often each ran short, and what that left.
std::string Describe(const PacketShortage& shortage);

// When the node lost periods ("N periods lost: the engine goes on at SAC"), against the spans
// of the engine's sample clock (32 bits, as RTP timestamps are) that carried the programme, and
// where the engine started ("The engine starts at SAC"). A loss covers the clock
// [SAC - N x period, SAC): each of its periods lies before, within or after the programme.
struct ClockSpan {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::string name;  // the direction that carried the programme then: "play", "record"
};
// The periods of a loss that touched one programme span.
struct LossInSpan {
    int span = 0;            // its index among the spans
    // The clock where the first of them began, against the span's start (where the loss ended,
    // for one that could not be laid out)
    std::int64_t from = 0;
    std::uint64_t periods = 0;
};
struct Loss {
    std::uint64_t periods = 0;
    std::uint64_t resumedAt = 0;  // the engine clock the engine went on at, after the loss
    int span = -1;                // the programme span its end fell in, -1 for none
    std::vector<LossInSpan> inSpans;  // the spans it touched and how many of its periods each
    std::uint64_t before = 0, during = 0, after = 0;  // its periods against the programme
    bool atStart = false;         // within a second of the engine's start, or before its clock
                                  // was set
    bool clockUnset = false;      // before the clock was set ("The clock was set anew")
};
struct LostPeriods {
    // Periods; those of a loss at the engine's start that lie outside the programme are the
    // start's.
    std::uint64_t before = 0, during = 0, after = 0, atStart = 0;
    std::vector<Loss> losses;      // in the log's order
    std::vector<ClockSpan> spans;  // what they were placed against
};
// `period`: the engine's period in samples, which the node loses whole; 0 if not known, which
// places each loss wholly where it ended.
LostPeriods ReadLostPeriods(std::string_view log, const std::vector<ClockSpan>& programme,
                            std::uint32_t period);
// "none", or how many at the engine's start, before, while and after the programme played, then
// each loss: its periods, the engine clock it ended at and where that lies against the spans.
std::string Describe(const LostPeriods& lost, unsigned rate = 48000);

// Silence in place within one programme span: the span's index, where it begins against the
// span's start, its frames there.
struct SilenceInSpan {
    int span = 0;
    std::int64_t from = 0;
    std::uint64_t frames = 0;
};

// The deviations of one direction the engine counted: periods lost while it carried the
// programme, the playback thread's "Drop frame"s (each 1024 frames of silence in place in the
// record; the play's silence after a drop is its turns played as silence, placed), the spans the sources did not send and the packets of what they sent that did not
// go out (play), and the sinks' packets late, missing, out of order or duplicated (record).
// Besides, what the playback thread reports at its stop: halves the engine waited for (a burst
// caught up, nothing lost) and track samples passed over to follow the transport; neither is a
// deviation.
struct DirectionCounts {
    std::uint64_t lostPeriods = 0, dropFrames = 0, unsentSpans = 0, unsentFrames = 0;
    // play: packets of a span sent that the card refused or had no buffer for, their frames
    std::uint64_t unsentPackets = 0, unsentPacketFrames = 0;
    std::uint64_t overwritten = 0;  // play: wakes that wrote over what a source had not sent
    std::uint64_t late = 0, missing = 0, outOfOrder = 0, duplicated = 0;
    // play: a track's data came after its time: silence in place, then the programme at its
    // place; record: a track had no empty packet and dropped what came (silence in place)
    std::uint64_t stalls = 0, stallSamples = 0;
    // play: the stalls the transport's reports place (the rest's place is not said); set by
    // the host that knows where the transport stalled
    std::uint64_t stallsPlaced = 0;
    // record: where the late packets lay against the lost spans, where a run of them began in
    // one; set by the host that placed them
    bool latePlaced = false;
    std::uint64_t lateWithin = 0, lateAfter = 0;
    // record: halves the kernels wrote again after a drop before the late thread came to them,
    // recorded as none (each 1024 frames of silence in place)
    std::uint64_t halvesWrittenAgain = 0;
    // record: the engine's halves the lost periods took whole, which went into no packet (the
    // lost periods' own silence, rounded out to halves: no loss of their own)
    std::uint64_t halvesLostWhole = 0;
    // play: the turns of the double buffer the kernels played as silence after a drop, their
    // period not rendered in time ("Playback: N samples from CLOCK were played as silence"),
    // their samples, and each one's place in the programme spans it touched
    std::uint64_t silentTurns = 0, silentSamples = 0;
    std::vector<SilenceInSpan> silentPlaced;
    std::uint64_t halvesWaited = 0, samplesSkipped = 0;
    std::uint64_t Total() const;
};
struct Counts {
    DirectionCounts play, record;
};
// The counts from what the engine printed (engine.log); lost periods fall to the direction whose
// programme span they lie in (`period` as for ReadLostPeriods).
Counts ReadCounts(std::string_view log, const std::vector<ClockSpan>& programme,
                  std::uint32_t period);
// One direction's: "none" or its figures.
std::string Describe(const DirectionCounts& counts);

// The record tracks' stalls ("Record track N: M samples were not recorded ..."): the samples
// each track (its index, the record stream's) dropped, all its stalls together.
std::vector<std::uint64_t> ReadRecordStalls(std::string_view log);

// What the studio said of a pair channel's samples that came after their frames had gone to
// the host ("Record pair P: N samples of channel C from S came after their frames had gone to the
// host, ..."): the record's channel (P, the pair's first stream, plus C), the record position
// they began at and how many, in the log's order.
struct Undelivered {
    std::uint64_t channel = 0, from = 0, samples = 0;
};
std::vector<Undelivered> ReadUndelivered(std::string_view log);

// The play's track stalls ("Playback track N: M samples were played as silence ..."), each
// with the transport's stall it followed: the index among the log's "Playback stall at" lines
// (which the studio prints as its transport stalls), or -1 where it followed none or that stall
// already had a line of its track. A track's line comes once its stall has ended.
struct TrackStall {
    std::uint64_t track = 0, samples = 0;
    int transportStall = -1;
};
struct PlayStalls {
    unsigned transportStalls = 0;
    std::vector<TrackStall> tracks;  // in the log's order
};
PlayStalls ReadPlayStalls(std::string_view log);
// The silence each transport stall's tracks left, placed from `spread` frames before the
// programme frame the transport reported it at (`at`, one a transport stall, in order) to the
// programme's end (`programme` frames): a stall reported after that end excuses none of it.
// A track stall of no transport stall, or every one where `at` names another count of them
// than the log, is of no place: its samples go to `unplaced`. `channels` tracks a frame.
// The play's lost spans (`losses`, placed) that end within `spread` before a stall's place carry
// it back to `spread` before their start, one after another: the transport goes on past a lost
// span, so a stall whose data ran out before it is reported behind it.
std::vector<LostSpan> PlaceStalls(const PlayStalls& stalls, const std::vector<long>& at,
                                  long programme, unsigned channels, long spread,
                                  std::uint64_t* unplaced,
                                  const std::vector<LostSpan>& losses = {});

// How the engine's threads ran, from what the platform said when real-time scheduling was
// refused ("real-time scheduling unavailable: ...; threads keep normal priority", or the nice
// value or the real-time priority they got instead), else from `realTimeAllowed`, this
// process's own finding: "real-time", "under normal scheduling: real-time scheduling was not
// permitted", "at nice -10: ...", "real-time, at priority 20 at most: ...".
std::string EngineThreads(std::string_view log, bool realTimeAllowed);

// Every "TIC lateness: p99 N us, worst N us; N periods caught up, N lost" line of `log`.
TicLateness ReadTicLateness(std::string_view log);
// For the summary: the figures, or that the node reported none.
std::string Describe(const TicLateness& lateness);

}  // namespace demo
