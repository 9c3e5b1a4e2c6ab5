// What the UI host's status line says of the record's gaps: the lost periods and the node's
// sinks' lost packets, in the words of the run's summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "examples/tic_lateness.h"
#include "examples/transfer_check.h"

namespace ui_host {

// "record: none" or the figures ("record: lost-period flag at 1 polls, 4 late packets"); where
// the platform has sinks that have not reported yet, that is said.
std::string RecordGaps(int lostPeriods, const std::optional<demo::SinkLosses>& sinks);
// The summary's: "none", or the periods the node's reports in engine.log say it lost after its
// start (`periods`) and how many of the host's status polls found the lost-period flag (the
// count the status line gave last).
std::string LostPeriods(int polls, std::uint64_t periods = 0);
// The node's lost periods after its start, from engine.log.
std::uint64_t NodeLostPeriods(std::string_view log, std::uint32_t period);
// The summary's "counted" lines: what else engine.log counts that may have left silence in the
// record, a line a direction that counted any ("counted, play  1 playback drop frames"); lost
// periods are the line above's.
std::vector<std::string> CountedLines(std::string_view log, std::uint32_t period);

// The summary's line of the transport's stalls: "none", or how many engine.log says ("Playback
// stall at") and where each lay, by the positions the studio reported to the host (`at`, in
// order) and the programme frame of the loop (`programme` frames) each falls on. Where the two
// counts differ, both are said and none is paired.
std::string TransportStalls(std::string_view log, const std::vector<long long>& at,
                            long long programme);

// What the studio does, as the host's window and its first lines say it.
std::string StudioDoes(bool transportWaitsForTimecode);

// What may have left silence in the record, which holds the programme as it came back through
// the node, so that a loss of either direction shows in it: the node's lost periods after its
// start (`period` frames each; a platform that only flags them, `period` 0 and
// `periodsFlagged`, or a heap that ran short, bound none), the playback thread's drops and the
// halves written again after one (a half each), either direction's track stalls (two tracks),
// what a source did not send, and the sinks' late and missing packets (a millisecond each). None
// is placed: where in the loop it lay is not known here.
std::vector<demo::LostSpan> LoopedRecordLosses(std::string_view log, std::uint32_t period,
                                               bool periodsFlagged,
                                               const std::optional<demo::SinkLosses>& sinks,
                                               bool shortage);

}  // namespace ui_host
