/*
 * Reads an audio engine's text log and turns its report lines into counts, places on the clock and
 * short sentences. The Read functions share one pattern: ForEachLine cuts the log at a marker
 * phrase, then Take and TakeNumber consume the rest piece by piece, and a line that departs from
 * the expected wording adds no figures. ReadLostPeriods goes further and lays each loss against
 * the programme's spans through Place; ReadCounts builds on it and gathers the losses of the two
 * directions. ReadPlayStalls feeds PlaceStalls in the same way. The functions keep no state
 * between calls, and the Describe overloads word the finished results.
 */
#include "examples/tic_lateness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace demo {

namespace {

// Takes `word` from the front of `text`.
bool Take(std::string_view* text, std::string_view word) {
    // A text shorter than `word` simply compares unequal, because substr stops at the end. On a
    // mismatch `text` stays as it was, so a caller may try another wording on the same view.
    if (text->substr(0, word.size()) != word) return false;
    text->remove_prefix(word.size());
    return true;
}

// An unsigned decimal that fits 32 bits, from the front of `text`.
bool TakeNumber64(std::string_view* text, std::uint64_t* value) {
    // Both outputs are written only on success: with no digit, or with a value beyond 64 bits,
    // `text` and `value` keep what they held. Signs and leading spaces are not accepted.
    std::uint64_t v = 0;
    std::size_t digits = 0;
    while (digits < text->size() && (*text)[digits] >= '0' && (*text)[digits] <= '9') {
        const unsigned d = static_cast<unsigned>((*text)[digits] - '0');
        // Tested before the multiplication, since afterwards the value would already have wrapped.
        // v * 10 + d fits exactly when v is at most (UINT64_MAX - d) / 10, rounded down.
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
        ++digits;
    }
    if (digits == 0) return false;
    text->remove_prefix(digits);
    *value = v;
    return true;
}

// Calls `each` with every line of `log` that holds `marker`, from just after it.
template <class Each>
void ForEachLine(std::string_view log, std::string_view marker, Each each) {
    while (!log.empty()) {
        // Without a newline find gives npos, which min turns into the log's size, so a last line
        // that was cut short is still read. The clamp on end + 1 below does the same for the
        // removal.
        const std::size_t end = std::min(log.find('\n'), log.size());
        std::string_view line = log.substr(0, end);
        log.remove_prefix(std::min(end + 1, log.size()));
        // Callers test line.empty() after the last phrase, so a carriage return left from a CRLF
        // log would make whole reports look malformed.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The first occurrence of the marker splits the line; a second one stays in the text after
        // it. Both parts are views into `log`, not copies, which ReadLostPeriods relies on to find
        // a line's position.
        const std::size_t at = line.find(marker);
        if (at == std::string_view::npos) continue;
        each(line.substr(0, at), line.substr(at + marker.size()));
    }
}

// The 32-bit counterpart of TakeNumber64, with the same promise to change nothing on failure.
bool TakeNumber(std::string_view* text, std::uint32_t* value) {
    std::uint64_t v = 0;
    std::size_t digits = 0;
    while (digits < text->size() && (*text)[digits] >= '0' && (*text)[digits] <= '9') {
        v = v * 10 + static_cast<unsigned>((*text)[digits] - '0');
        // Checked after each digit, so v is at most UINT32_MAX before the next step and ten times
        // that cannot overflow its 64 bits.
        if (v > UINT32_MAX) return false;
        ++digits;
    }
    if (digits == 0) return false;
    text->remove_prefix(digits);
    *value = static_cast<std::uint32_t>(v);
    return true;
}

}  // namespace

// Combines the reports of a log: the two latencies keep the highest value seen, while the period
// counts add up. The p99 of several reports is therefore the worst single p99, not a percentile
// over them all. Two reports with p99 40 and 70 and with 1 and 2 lost give p99 70 and 3 lost.
TicLateness ReadTicLateness(std::string_view log) {
    TicLateness result;
    // A process's print may put its own prefix before the report.
    ForEachLine(log, "TIC lateness: ", [&](std::string_view, std::string_view line) {
        std::uint32_t p99 = 0, worst = 0, caughtUp = 0, lost = 0;
        // The chain stops at the first piece that does not fit, and line.empty() at its end
        // refuses trailing text. The partly consumed `line` is the lambda's own copy, so nothing
        // needs to be restored.
        const bool whole = Take(&line, "p99 ") && TakeNumber(&line, &p99) &&
                           Take(&line, " us, worst ") && TakeNumber(&line, &worst) &&
                           Take(&line, " us; ") && TakeNumber(&line, &caughtUp) &&
                           Take(&line, " periods caught up, ") && TakeNumber(&line, &lost) &&
                           Take(&line, " lost") && line.empty();
        if (!whole) {
            // Counted rather than dropped, so that Describe can tell a log without reports from
            // one whose reports could not be read.
            ++result.malformed;
            return;
        }
        ++result.reports;
        result.p99 = std::max(result.p99, p99);
        result.worst = std::max(result.worst, worst);
        result.caughtUp += caughtUp;
        result.lost += lost;
    });
    return result;
}

namespace {

// Whether the text before a sink's marker ends with its name (after the node's own prefix).
bool Names(std::string_view head, std::string_view sink) {
    // Compares the end of `head`, because a prefix of unknown length may stand before the name.
    // The size test comes first to keep the subtraction from wrapping.
    if (head.size() < sink.size() || head.substr(head.size() - sink.size()) != sink) return false;
    // The name must be a whole word: for sink "in 1", a head "node in 1" matches and "main 1" does
    // not. An empty `sink` is no wildcard here; it matches only an empty head or one that ends in
    // a space.
    return head.size() == sink.size() || head[head.size() - sink.size() - 1] == ' ';
}

}  // namespace

// Adds up the loss reports of one sink, or of all sinks when `sink` is empty. The numbers are read
// as 32 bits but summed into the result's wider fields, and a line with a larger number is skipped
// whole.
SinkLosses ReadSinkLosses(std::string_view log, std::string_view sink) {
    SinkLosses result;
    ForEachLine(log, ": packets late ", [&](std::string_view head, std::string_view line) {
        const std::size_t at = head.find("sink ");
        if (at == std::string_view::npos) return;
        // The 5 is the length of "sink ". What follows it up to the marker must equal the name
        // exactly, unlike in Names, which looks at the end of the text only.
        if (!sink.empty() && head.substr(at + 5) != sink) return;
        std::uint32_t late = 0, missing = 0, outOfOrder = 0, duplicated = 0;
        if (!(TakeNumber(&line, &late) && Take(&line, ", missing ") &&
              TakeNumber(&line, &missing) && Take(&line, ", out of order ") &&
              TakeNumber(&line, &outOfOrder) && Take(&line, ", duplicated ") &&
              TakeNumber(&line, &duplicated) && line.empty()))
            return;
        ++result.reports;
        result.late += late;
        result.missing += missing;
        result.outOfOrder += outOfOrder;
        result.duplicated += duplicated;
    });
    return result;
}

// Returns the stamps in log order, repeated ones included. The value after " plays at " is not
// read; the phrase only confirms that the line has the expected form.
std::vector<std::uint32_t> ReadLateRuns(std::string_view log, std::string_view sink) {
    std::vector<std::uint32_t> runs;
    ForEachLine(log, ": RTP packet late: SAC ", [&](std::string_view head, std::string_view line) {
        std::uint32_t stamp = 0;
        if (Names(head, sink) && TakeNumber(&line, &stamp) && Take(&line, " plays at "))
            runs.push_back(stamp);
    });
    return runs;
}

// Keeps the gaps in which the packet that came is ahead of the awaited one. The unsigned
// difference read as signed handles the wrap: awaited 4294967291 and came 5 differ by 10, so the
// gap is kept, while the reverse gives -10 and is left out.
std::vector<TimestampGap> ReadTimestampGaps(std::string_view log, std::string_view sink) {
    std::vector<TimestampGap> gaps;
    ForEachLine(log, ": RTP packet with wrong SAC = ",
                [&](std::string_view head, std::string_view line) {
                    TimestampGap gap;
                    if (!Names(head, sink) || !TakeNumber(&line, &gap.came) ||
                        !Take(&line, " should be ") || !TakeNumber(&line, &gap.awaited))
                        return;
                    // Timestamps on a 32-bit ring: one that came before its awaited one is a
                    // packet out of order, or a sender that began anew.
                    if (static_cast<std::int32_t>(gap.came - gap.awaited) > 0) gaps.push_back(gap);
                });
    return gaps;
}

// Counts the allocation failures by the word that stands directly before the marker. A line that
// ends in neither word there goes into neither count.
PacketShortage ReadPacketShortage(std::string_view log) {
    PacketShortage result;
    ForEachLine(log, "(CreateTarnKernelAudioPacket): Out of Memory",
                [&](std::string_view head, std::string_view) {
                    // 8 and 6 are the lengths of the two words; the size tests keep the
                    // subtraction from wrapping on a short head.
                    if (head.size() >= 8 && head.substr(head.size() - 8) == "Playback")
                        ++result.playback;
                    else if (head.size() >= 6 && head.substr(head.size() - 6) == "Record")
                        ++result.record;
                });
    return result;
}

// What was lost between two readings of the same counters. A counter that went down gives 0
// instead of a huge unsigned number: 10 before and 4 now is 0.
SinkLosses Since(const SinkLosses& before, const SinkLosses& now) {
    const auto since = [](std::uint64_t a, std::uint64_t b) { return b > a ? b - a : 0; };
    SinkLosses result;
    // Not a difference: the later reading's report count is kept, so that Describe says "none" and
    // not "not reported" when reports exist but nothing was added.
    result.reports = now.reports;
    result.late = since(before.late, now.late);
    result.missing = since(before.missing, now.missing);
    result.outOfOrder = since(before.outOfOrder, now.outOfOrder);
    result.duplicated = since(before.duplicated, now.duplicated);
    return result;
}

std::string Describe(const PacketShortage& s) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "the engine's shared heap ran short %u times in playback and %u in record: "
                  "silence in place of the programme there",
                  s.playback, s.record);
    return text;
}

std::string Describe(const SinkLosses& l) {
    // Zero losses with no report behind them prove nothing, so this case is told apart before the
    // total is looked at.
    if (l.reports == 0) return "not reported";
    if (l.Total() == 0) return "none";
    char text[200];
    std::snprintf(text, sizeof text, "%llu late, %llu missing, %llu out of order, %llu duplicated",
                  static_cast<unsigned long long>(l.late),
                  static_cast<unsigned long long>(l.missing),
                  static_cast<unsigned long long>(l.outOfOrder),
                  static_cast<unsigned long long>(l.duplicated));
    return text;
}

namespace {

// Places `loss` against the programme's spans: the node lost the clock [end - periods x period,
// end), whole periods of it. A span need not begin on a period's boundary (the record's begins
// at the programme's first sounding frame): a period that lies partly in a span counts wholly
// for it, since it left silence in that direction's programme, and a count that fell short of
// the silence in place would call the file's deviations unexplained.
void Place(Loss* loss, const std::vector<ClockSpan>& programme, std::uint32_t period) {
    // The spans lie on a 32-bit clock, so only the low half of the 64-bit position is compared
    // with them.
    const auto end = static_cast<std::uint32_t>(loss->resumedAt);
    const std::uint64_t n = loss->periods;
    // A loss longer than half the clock's ring, or of periods of no known length, cannot be laid
    // out on the 32-bit clock: it lies wholly where it ended.
    const bool point = period == 0 || n > (std::uint64_t{1} << 31) / period;
    // With `point` ruled out, n * period is at most 2^31, so the product cannot overflow and the
    // loss cannot overlap itself on the clock's ring.
    const std::int64_t length = point ? 0 : static_cast<std::int64_t>(n * period);
    struct Touch {
        int span;
        std::int64_t begin;          // the loss's start against the span's start
        std::uint64_t first, limit;  // the periods [first, limit) that touch the span
    };
    std::vector<Touch> touches;
    // Starts at n, meaning no period lies after a span. With an empty programme it stays there,
    // and the whole loss ends up in `before`.
    std::uint64_t afterFrom = n;  // periods from here on lie after some span's end
    for (std::size_t i = 0; i < programme.size(); ++i) {
        const ClockSpan& span = programme[i];
        // The signed difference places the loss's end up to half the ring before or after the
        // span's start, across a wrap too.
        const std::int64_t ends = static_cast<std::int32_t>(end - span.start);
        // A loss that ends where a span begins lies before it, unless it has no length.
        const bool endsIn = ends >= (point ? 0 : 1) && ends <= std::int64_t{span.length};
        // Names the span in which the loss ended, which Describe reports. A loss that runs over a
        // span and ends past it still gets its periods in `inSpans`, but this index is not set for
        // that span.
        if (endsIn) loss->span = static_cast<int>(i);
        if (point) {
            // A loss without a usable length goes whole to the span it ended in. If it ended past
            // a span instead, all its periods are marked as after one.
            if (endsIn && n > 0)
                touches.push_back({static_cast<int>(i), ends, 0, n});
            else if (ends > std::int64_t{span.length})
                afterFrom = 0;
            continue;
        }
        const std::int64_t begin = ends - length;
        const std::int64_t p = period;
        // Period k covers [begin + k p, begin + (k + 1) p) against the span's start.
        const auto clamp = [n](std::int64_t k) {
            // Negative indexes become 0 before the cast, since as unsigned they would turn into
            // huge numbers and min would make them n.
            return k <= 0 ? std::uint64_t{0}
                          : std::min(n, static_cast<std::uint64_t>(k));
        };
        // The distance from the loss's start to the span's end, rounded up to whole periods, gives
        // the first period that begins at or after that end. The min below then keeps the earliest
        // such period over the spans.
        const std::int64_t untilEnd = std::int64_t{span.length} - begin;
        const std::uint64_t limit = clamp(untilEnd > 0 ? (untilEnd + p - 1) / p : 0);
        afterFrom = std::min(afterFrom, limit);
        // An empty span can hold no period, yet it has already helped to decide above what lies
        // after.
        if (span.length == 0) continue;
        // Rounded down, so the period that straddles the span's start is included. With period 64,
        // n 4 and an end 100 into a span of 1000, begin is -156, first is 2 and limit is 4:
        // periods 2 and 3 touch the span, and period 2 covers [-28, 36).
        const std::uint64_t first = clamp(begin >= 0 ? 0 : -begin / p);
        if (limit > first) touches.push_back({static_cast<int>(i), begin, first, limit});
    }
    // Each period once, to the span that reaches it first: spans do not overlap on the clock,
    // but two may lie within a period of each other.
    std::sort(touches.begin(), touches.end(),
              [](const Touch& a, const Touch& b) { return a.first < b.first; });
    // `next` is the first period not yet given to a span, which keeps a period shared by two close
    // spans from counting twice. `touchedAfter` counts periods that lie past one span's end but
    // inside another span.
    std::uint64_t next = 0, touchedAfter = 0;
    for (const Touch& t : touches) {
        const std::uint64_t first = std::max(t.first, next);
        if (t.limit <= first) continue;
        next = t.limit;
        // Where the counted part begins against the span's start. It is negative when its first
        // period straddles that start, -28 in the example above; for a loss without length it is
        // the place where it ended.
        const std::int64_t from =
            point ? t.begin : t.begin + static_cast<std::int64_t>(first) * period;
        loss->inSpans.push_back({t.span, from, t.limit - first});
        loss->during += t.limit - first;
        if (t.limit > afterFrom) touchedAfter += t.limit - std::max(first, afterFrom);
    }
    // Periods between two spans count as after. With n 10, a first span touching periods 1 and 2
    // and a second one touching 6 to 9, afterFrom is 3 and touchedAfter 4: after is 3, during 6
    // and before 1. Since `before` is the remainder, the three parts add up to n.
    loss->after = n - afterFrom - touchedAfter;
    loss->before = n - loss->during - loss->after;
}

}  // namespace

// Makes one pass for the engine's starts and a second for the losses, so a loss can be matched
// with a start wherever that start's line stands in the log. Each loss is kept in `losses`, while
// the sums split its periods by where they fell.
LostPeriods ReadLostPeriods(std::string_view log, const std::vector<ClockSpan>& programme,
                            std::uint32_t period) {
    LostPeriods result;
    result.spans = programme;
    // The engine's starts: a loss within a second after one is the start's, not the run's.
    std::vector<std::uint32_t> starts;
    ForEachLine(log, "The engine starts at ", [&](std::string_view, std::string_view line) {
        std::uint64_t sac = 0;
        if (TakeNumber64(&line, &sac) && line.empty()) starts.push_back(static_cast<std::uint32_t>(sac));
    });
    constexpr std::uint32_t kStartSpan = 48000;
    // Until the clock is set (locked to its master), the engine counts from its own start: a loss
    // then lies on no clock the programme's spans are on, and is the start's.
    const std::size_t clockSet = log.rfind("The clock was set anew: ");
    ForEachLine(log, " periods lost: the engine goes on at ",
                [&](std::string_view head, std::string_view line) {
                    // `line` is a view into `log`, so the difference of the two pointers is its
                    // offset. Losses logged before the last setting of the clock are the unset
                    // ones; without such a line in the log none is.
                    const bool unset = clockSet != std::string_view::npos &&
                                       static_cast<std::size_t>(line.data() - log.data()) < clockSet;
                    std::uint64_t count = 0, sac = 0;
                    // The count ends the text before the marker.
                    std::size_t digits = head.size();
                    // Walks back over the digits at the end of the text, so whatever prefix the
                    // line carries is dropped: "node: 12" leaves "12". With no digit there,
                    // nothing is left and the number fails to parse below.
                    while (digits > 0 && head[digits - 1] >= '0' && head[digits - 1] <= '9')
                        --digits;
                    head.remove_prefix(digits);
                    if (!TakeNumber64(&head, &count) || !TakeNumber64(&line, &sac) ||
                        !line.empty())
                        return;
                    Loss loss;
                    loss.periods = count;
                    loss.resumedAt = sac;
                    loss.clockUnset = unset;
                    // A loss on the unset clock must not be placed: its number could fall inside a
                    // span by chance and be counted as silence in the programme.
                    if (!unset) Place(&loss, programme, period);
                    loss.atStart = unset;
                    const auto at = static_cast<std::uint32_t>(sac);
                    for (std::uint32_t start : starts) {
                        // The signed difference works across the wrap of the clock, and a negative
                        // one means that the start came after the loss. A loss exactly kStartSpan
                        // after a start still belongs to it.
                        const auto since = static_cast<std::int32_t>(at - start);
                        if (since >= 0 && static_cast<std::uint32_t>(since) <= kStartSpan)
                            loss.atStart = true;
                    }
                    // What of a start's losses lies outside the programme is the start's.
                    result.during += loss.during;
                    // A loss near a start is split: its periods inside the programme went into
                    // `during` above, and only the rest goes to the start. Adding the full count
                    // there as well would count those periods twice.
                    if (unset)
                        result.atStart += count;
                    else if (loss.atStart)
                        result.atStart += loss.before + loss.after;
                    else {
                        result.before += loss.before;
                        result.after += loss.after;
                    }
                    result.losses.push_back(loss);
                });
    return result;
}

// Words the totals, then names the first eight losses with their place and gives the number of the
// rest. The place is that of the loss's end, in seconds of `rate`; a rate of 0 is taken as 48000
// to avoid a division by zero.
std::string Describe(const LostPeriods& l, unsigned rate) {
    if (l.losses.empty()) return "none";
    char text[300];
    std::snprintf(text, sizeof text,
                  "%llu at the engine's start, %llu before the programme, %llu while it played, "
                  "%llu after it",
                  static_cast<unsigned long long>(l.atStart),
                  static_cast<unsigned long long>(l.before),
                  static_cast<unsigned long long>(l.during),
                  static_cast<unsigned long long>(l.after));
    std::string said = text;
    constexpr std::size_t kNamed = 8;
    const double perSecond = rate != 0 ? rate : 48000.0;
    for (std::size_t i = 0; i < l.losses.size() && i < kNamed; ++i) {
        const Loss& loss = l.losses[i];
        std::string where;
        const auto at = static_cast<std::uint32_t>(loss.resumedAt);
        if (loss.span >= 0) {
            const ClockSpan& span = l.spans[static_cast<std::size_t>(loss.span)];
            std::snprintf(text, sizeof text, "%.3f s into the %s programme",
                          static_cast<std::int32_t>(at - span.start) / perSecond,
                          span.name.empty() ? "" : span.name.c_str());
            where = text;
        } else if (loss.clockUnset) {
            where = "at the engine's start, before its clock was set";
        } else {
            if (loss.atStart) where = "at the engine's start";
            // The nearest span, to say how far from the programme it lay.
            double nearest = 0;
            const ClockSpan* near = nullptr;
            for (const ClockSpan& span : l.spans) {
                // Negative distances lie before a span's start and positive ones past its end. At
                // 48000 a second, from -24000 gives "0.500 s before", and from 72000 on a span of
                // 48000 gives "0.500 s after".
                const auto from = static_cast<std::int32_t>(at - span.start);
                const double distance =
                    from < 0 ? from / perSecond
                             : (static_cast<double>(from) - span.length) / perSecond;
                if (near == nullptr || std::abs(distance) < std::abs(nearest)) {
                    nearest = distance;
                    near = &span;
                }
            }
            if (near != nullptr) {
                std::snprintf(text, sizeof text, "%s%.3f s %s the %s programme",
                              where.empty() ? "" : ", ", std::abs(nearest),
                              nearest < 0 ? "before" : "after", near->name.c_str());
                where += text;
            }
        }
        // `where` holds its own copy of the place, because `text` is now the destination and may
        // not also be a source of the same snprintf.
        std::snprintf(text, sizeof text, "%s%llu ending at engine clock %llu (%s)",
                      i == 0 ? "; " : ", ", static_cast<unsigned long long>(loss.periods),
                      static_cast<unsigned long long>(loss.resumedAt), where.c_str());
        said += text;
    }
    if (l.losses.size() > kNamed)
        said += "; and " + std::to_string(l.losses.size() - kNamed) + " more losses";
    return said;
}

// Adds events only. The frames and samples that belong to them are left out, as they measure the
// same losses in another unit, and so are the halves waited for, the samples skipped and the
// halves lost whole, which Describe lists as no loss.
std::uint64_t DirectionCounts::Total() const {
    return lostPeriods + dropFrames + unsentSpans + unsentPackets + overwritten + late + missing +
           outOfOrder + duplicated + stalls + halvesWrittenAgain + silentTurns;
}

// Gathers the losses of both directions from their separate report lines. `programme` and `period`
// serve to place what has a clock position; the other counts cover the whole log, whether or not
// the programme was running.
Counts ReadCounts(std::string_view log, const std::vector<ClockSpan>& programme,
                  std::uint32_t period) {
    Counts counts;
    const LostPeriods lost = ReadLostPeriods(log, programme, period);
    for (const Loss& loss : lost.losses)
        for (const LossInSpan& in : loss.inSpans) {
            // Only periods that touch a span count here, so losses outside the programme do not
            // appear. A span named "record" goes to the record direction and a span of any other
            // name to playback.
            const std::string& name = programme[static_cast<std::size_t>(in.span)].name;
            (name == "record" ? counts.record : counts.play).lostPeriods += in.periods;
        }
    // A drop leaves its silence in both directions: the half records none, and the turns the
    // kernels played as silence after it are said below, each with its place.
    ForEachLine(log, "Playback Drop frame ", [&](std::string_view, std::string_view line) {
        // The frame number is read to check the line's form; the line itself is what counts.
        std::uint64_t frame = 0;
        if (!TakeNumber64(&line, &frame) || !line.empty()) return;
        ++counts.play.dropFrames;
        ++counts.record.dropFrames;
    });
    // A turn the kernels played from the silent period: silence in place where its clock puts it.
    ForEachLine(log, "Playback: ", [&](std::string_view, std::string_view line) {
        std::uint64_t samples = 0, clock = 0;
        if (!(TakeNumber64(&line, &samples) && Take(&line, " samples from ") &&
              TakeNumber64(&line, &clock) &&
              Take(&line, " were played as silence, their period not rendered in time") &&
              line.empty()))
            return;
        ++counts.play.silentTurns;
        // The sum takes the whole turn, even the part outside the programme. Only the places below
        // are cut to the spans.
        counts.play.silentSamples += samples;
        for (std::size_t s = 0; s < programme.size(); ++s) {
            const ClockSpan& span = programme[s];
            const std::int64_t from =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(clock) - span.start);
            const std::int64_t end = from + static_cast<std::int64_t>(samples);
            // Skips a span the turn does not overlap. Otherwise the overlap is stored against the
            // span's start: a turn of 256 samples from -100 in a span of 1000 ends at 156 and is
            // kept as 156 samples from 0.
            if (end <= 0 || from >= std::int64_t{span.length}) continue;
            const std::int64_t first = std::max<std::int64_t>(from, 0);
            counts.play.silentPlaced.push_back(
                {static_cast<int>(s), first,
                 static_cast<std::uint64_t>(std::min<std::int64_t>(end, span.length) - first)});
        }
    });
    ForEachLine(log, "Playback deviations: ", [&](std::string_view, std::string_view line) {
        std::uint64_t drops = 0, waited = 0, skipped = 0;
        if (!(TakeNumber64(&line, &drops) && Take(&line, " drop frames, ") &&
              TakeNumber64(&line, &waited) && Take(&line, " halves waited for, ") &&
              TakeNumber64(&line, &skipped) &&
              Take(&line, " track samples skipped to follow the transport") && line.empty()))
            return;
        // `drops` is left out of the sums, since the drop frames are already counted from their
        // own lines above.
        counts.play.halvesWaited += waited;
        counts.play.samplesSkipped += skipped;
    });
    ForEachLine(log, "Record: ", [&](std::string_view, std::string_view line) {
        std::uint64_t halves = 0;
        // Two different reports begin with the same marker. The first wording is tried on a copy,
        // so `line` still stands at its number when the second is tried.
        std::string_view whole = line;
        if (TakeNumber64(&whole, &halves) &&
            Take(&whole, " halves lost whole went into no packet; what followed kept its place") &&
            whole.empty())
            counts.record.halvesLostWhole += halves;
        if (TakeNumber64(&line, &halves) &&
            Take(&line, " halves the kernels wrote again after a drop, before the thread came to "
                        "them, went into no packet") &&
            line.empty())
            counts.record.halvesWrittenAgain += halves;
    });
    // A track's stall: a playback track played silence while its data had not come, a record
    // track without an empty packet dropped what came. Either leaves silence in place.
    const struct {
        // `head` serves as the marker and `tail` must end the line, so one loop can read both
        // reports and `counts` picks the direction that takes them.
        const char* head;
        const char* tail;
        DirectionCounts* counts;
    } stalls[] = {
        {"Playback track ",
         " samples were played as silence while its data had not come; it goes on at its place",
         &counts.play},
        {"Record track ", " samples were not recorded while it had no empty packet",
         &counts.record},
    };
    for (const auto& stall : stalls) {
        ForEachLine(log, stall.head, [&](std::string_view, std::string_view line) {
            std::uint64_t track = 0, samples = 0;
            if (!(TakeNumber64(&line, &track) && Take(&line, ": ") &&
                  TakeNumber64(&line, &samples) && Take(&line, stall.tail) && line.empty()))
                return;
            // One stall for each line, whatever the track; the track number is only checked for
            // form. ReadRecordStalls and ReadPlayStalls keep the tracks apart.
            ++stall.counts->stalls;
            stall.counts->stallSamples += samples;
        });
    }
    ForEachLine(log, ": spans not sent ", [&](std::string_view head, std::string_view line) {
        std::uint64_t spans = 0, frames = 0;
        // The marker alone does not say whose report it is, so the text before it must name a
        // source.
        if (head.find("source ") == std::string_view::npos ||
            !(TakeNumber64(&line, &spans) && Take(&line, ", frames not sent ") &&
              TakeNumber64(&line, &frames) && line.empty()))
            return;
        counts.play.unsentSpans += spans;
        counts.play.unsentFrames += frames;
    });
    ForEachLine(log, ": packets that did not go out ",
                [&](std::string_view head, std::string_view line) {
                    std::uint64_t packets = 0, frames = 0;
                    if (head.find("source ") == std::string_view::npos ||
                        !(TakeNumber64(&line, &packets) && Take(&line, ", frames in them ") &&
                          TakeNumber64(&line, &frames) && line.empty()))
                        return;
                    counts.play.unsentPackets += packets;
                    counts.play.unsentPacketFrames += frames;
                });
    ForEachLine(log, " wakes wrote over what a source had not sent",
                [&](std::string_view head, std::string_view line) {
                    // Here too the count stands before the marker, and it is found by walking back
                    // over the digits as in ReadLostPeriods. An empty `line` then means that the
                    // marker ended the line.
                    std::size_t digits = head.size();
                    while (digits > 0 && head[digits - 1] >= '0' && head[digits - 1] <= '9')
                        --digits;
                    head.remove_prefix(digits);
                    std::uint64_t wakes = 0;
                    if (TakeNumber64(&head, &wakes) && line.empty())
                        counts.play.overwritten += wakes;
                });
    // The node's sinks are the record's road.
    const SinkLosses sinks = ReadSinkLosses(log);
    counts.record.late = sinks.late;
    counts.record.missing = sinks.missing;
    counts.record.outOfOrder = sinks.outOfOrder;
    counts.record.duplicated = sinks.duplicated;
    return counts;
}

// Gives the samples not recorded, indexed by track. The vector reaches only to the highest track
// that stalled and is empty when none did, so a caller must check its size before indexing.
std::vector<std::uint64_t> ReadRecordStalls(std::string_view log) {
    // A track index beyond the studio's streams is no track's.
    constexpr std::uint64_t kTracks = 384;
    std::vector<std::uint64_t> samples;
    ForEachLine(log, "Record track ", [&](std::string_view, std::string_view line) {
        std::uint64_t track = 0, n = 0;
        if (!(TakeNumber64(&line, &track) && Take(&line, ": ") && TakeNumber64(&line, &n) &&
              Take(&line, " samples were not recorded while it had no empty packet") &&
              line.empty() && track < kTracks))
            return;
        // Grows the vector just before the access. The test against kTracks above bounds it;
        // without that, a garbled track number could ask for an enormous allocation.
        if (samples.size() <= track) samples.resize(track + 1, 0);
        samples[track] += n;
    });
    return samples;
}

// Lists the samples that came too late for the host, one entry a line and in log order.
std::vector<Undelivered> ReadUndelivered(std::string_view log) {
    std::vector<Undelivered> said;
    ForEachLine(log, "Record pair ", [&](std::string_view, std::string_view line) {
        std::uint64_t pair = 0, channel = 0;
        Undelivered u;
        if (TakeNumber64(&line, &pair) && Take(&line, ": ") && TakeNumber64(&line, &u.samples) &&
            Take(&line, " samples of channel ") && TakeNumber64(&line, &channel) &&
            channel < 2 && Take(&line, " from ") && TakeNumber64(&line, &u.from) &&
            Take(&line, " came after their frames had gone to the host")) {
            // The pair's number is used as the index of its first channel, so pair 6 with channel
            // 1 becomes channel 7. That is why `channel` has to be below 2.
            u.channel = pair + channel;
            said.push_back(u);
        }
    });
    return said;
}

// Ties each track's stall to the transport stall logged last before it. This depends on the order
// of two kinds of line, so the function walks the log itself instead of calling ForEachLine once
// for each marker.
PlayStalls ReadPlayStalls(std::string_view log) {
    static constexpr std::string_view kTransport = "Playback stall at ", kTrack = "Playback track ",
                                      kTail = " samples were played as silence while its data "
                                              "had not come; it goes on at its place";
    PlayStalls stalls;
    std::vector<std::uint64_t> tracksSaid;  // of the latest transport stall
    while (!log.empty()) {
        const std::size_t end = std::min(log.find('\n'), log.size());
        std::string_view line = log.substr(0, end);
        log.remove_prefix(std::min(end + 1, log.size()));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find(kTransport) != std::string_view::npos) {
            ++stalls.transportStalls;
            // A new transport stall opens a new group, in which each track may be tied once more.
            tracksSaid.clear();
            continue;
        }
        const std::size_t at = line.find(kTrack);
        if (at == std::string_view::npos) continue;
        line.remove_prefix(at + kTrack.size());
        TrackStall stall;
        if (!(TakeNumber64(&line, &stall.track) && Take(&line, ": ") &&
              TakeNumber64(&line, &stall.samples) && Take(&line, kTail) && line.empty()))
            continue;
        // A track's second line after the same transport stall is a later stall of its own, so it
        // is stored without the tie. After one transport stall, two lines of track 3 give one
        // entry tied to index 0 and one untied.
        const bool said = std::find(tracksSaid.begin(), tracksSaid.end(), stall.track) !=
                          tracksSaid.end();
        if (stalls.transportStalls > 0 && !said) {
            stall.transportStall = static_cast<int>(stalls.transportStalls - 1);
            tracksSaid.push_back(stall.track);
        }
        stalls.tracks.push_back(stall);
    }
    return stalls;
}

// Turns the tied stalls into spans of the programme in which their silence may lie. `at` holds the
// place of each transport stall, `spread` the uncertainty before it, and `losses` the spans
// already known as lost. Samples that cannot be tied to a place are added to `unplaced`.
std::vector<LostSpan> PlaceStalls(const PlayStalls& stalls, const std::vector<long>& at,
                                  long programme, unsigned channels, long spread,
                                  std::uint64_t* unplaced, const std::vector<LostSpan>& losses) {
    std::vector<LostSpan> spans;
    *unplaced = 0;
    // The stalls and the places are matched by index alone, so with unequal counts no pairing can
    // be trusted and all samples go to `unplaced`. Equal counts also keep the index into `samples`
    // within its bounds.
    const bool paired = stalls.transportStalls == at.size();
    std::vector<std::uint64_t> samples(at.size(), 0);
    for (const TrackStall& t : stalls.tracks) {
        if (paired && t.transportStall >= 0)
            samples[static_cast<std::size_t>(t.transportStall)] += t.samples;
        else
            *unplaced += t.samples;
    }
    for (std::size_t k = 0; k < samples.size() && channels > 0; ++k) {
        if (samples[k] == 0) continue;
        // The tracks' samples are summed first and then rounded up to whole frames: 1000 samples
        // over 64 channels are 16 frames, not 15.
        const auto frames = static_cast<long>((samples[k] + channels - 1) / channels);
        // Cut at the programme's start: a place before it is none.
        if (at[k] - spread >= programme) continue;
        long point = at[k];
        // A loss shortly before the stall may have shifted its place, so the point moves back to
        // that loss's start, which can bring an earlier loss within reach. With spread 50 and
        // point 1000, a loss of 60 at 900 moves it to 900, and one of 160 at 700 then moves it to
        // 700. Each move goes strictly back and never below 0, so the loop ends.
        for (bool moved = true; moved;) {
            moved = false;
            for (const LostSpan& l : losses)
                if (l.from >= 0 && l.from < point && l.from + l.length + spread >= point) {
                    point = l.from;
                    moved = true;
                }
        }
        const long begin = point - spread;
        LostSpan span{std::max(begin, 0L), frames};
        // The silence may come later than the transport's stall, so the span may reach up to the
        // programme's end, while its length stays the number of frames lost.
        span.reach = programme - span.from;
        spans.push_back(span);
    }
    return spans;
}

// Says under which scheduling the engine's threads ran, judged by the first refusal in the log.
// `realTimeAllowed` decides only when there is none.
std::string EngineThreads(std::string_view log, bool realTimeAllowed) {
    static constexpr std::string_view kRefused = "real-time scheduling unavailable: ";
    static constexpr const char* kWhy = ": real-time scheduling was not permitted";
    const std::size_t at = log.find(kRefused);
    if (at == std::string_view::npos)
        return realTimeAllowed ? "real-time" : std::string("under normal scheduling") + kWhy;
    std::string_view line = log.substr(at);
    // Cut to this one line, so that a phrase further down the log cannot be taken for part of the
    // refusal.
    line = line.substr(0, line.find('\n'));
    std::uint64_t value = 0;
    static constexpr std::string_view kNice = "; threads asked higher get nice ",
                                      kFifo = "; threads asked higher get SCHED_FIFO ";
    std::size_t given = line.find(kNice);
    if (given != std::string_view::npos) {
        std::string_view rest = line.substr(given + kNice.size());
        // TakeNumber64 reads digits only, so the sign is taken first and put back in the wording.
        // If no number follows, the search goes on with the next phrase and ends at normal
        // scheduling.
        const bool negative = Take(&rest, "-");
        if (TakeNumber64(&rest, &value))
            return "at nice " + std::string(negative ? "-" : "") + std::to_string(value) + kWhy;
    }
    given = line.find(kFifo);
    if (given != std::string_view::npos) {
        std::string_view rest = line.substr(given + kFifo.size());
        if (TakeNumber64(&rest, &value))
            return "real-time, at priority " + std::to_string(value) +
                   " at most: a higher one was not permitted";
    }
    return std::string("under normal scheduling") + kWhy;
}

// Lists the counts that are not zero, then in brackets the events that are no loss. Unlike Total
// it also names frames and samples, so its numbers are not meant to be added up.
std::string Describe(const DirectionCounts& c) {
    std::string said;
    const auto add = [&](std::uint64_t n, const char* what) {
        if (n == 0) return;
        said += (said.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    add(c.lostPeriods, "lost periods");
    add(c.dropFrames, "playback drop frames");
    add(c.unsentSpans, "spans not sent");
    add(c.unsentFrames, "frames not sent");
    add(c.unsentPackets, "packets that did not go out");
    add(c.unsentPacketFrames, "frames in packets that did not go out");
    add(c.overwritten, "wakes that wrote over what a source had not sent");
    if (c.late > 0 && c.latePlaced) {
        // The min keeps the unsigned subtraction from wrapping if the placed packets outnumber the
        // late ones. With 10 late, 6 within and 3 after, 1 is said to be elsewhere.
        const std::uint64_t elsewhere = c.late - std::min(c.late, c.lateWithin + c.lateAfter);
        said += (said.empty() ? "" : ", ") + std::to_string(c.late) + " late packets (" +
                std::to_string(c.lateWithin) + " within the lost spans, " +
                std::to_string(c.lateAfter) + " after them" +
                (elsewhere > 0 ? ", " + std::to_string(elsewhere) + " elsewhere" : "") + ")";
    } else {
        add(c.late, "late packets");
    }
    add(c.missing, "missing packets");
    add(c.outOfOrder, "packets out of order");
    add(c.duplicated, "duplicated packets");
    add(c.halvesWrittenAgain, "halves written again after a drop");
    if (c.silentTurns > 0)
        said += (said.empty() ? "" : ", ") + std::to_string(c.silentTurns) +
                " halves played as silence after a drop (" + std::to_string(c.silentSamples) +
                " frames in place)";
    if (c.stalls > 0) {
        // Where the engine says no place, the silence may lie anywhere.
        static const std::string kPlaced = "where the transport stalled or later";
        // Three cases: all stalls have a place, some do, or none does. In the middle case the
        // number placed is given, so the reader does not take one place for all of them.
        const std::string where =
            c.stallsPlaced >= c.stalls ? kPlaced
            : c.stallsPlaced > 0
                ? std::to_string(c.stallsPlaced) + " " + kPlaced + ", the rest's place not said"
                : "their place not said";
        said += (said.empty() ? "" : ", ") + std::to_string(c.stalls) + " stalls (" +
                std::to_string(c.stallSamples) + " track samples of silence in place, " + where +
                ")";
    }
    // Set before the harmless events are added, so a run with only those reads "none (besides, no
    // loss: 3 halves waited for)".
    if (said.empty()) said = "none";
    std::string besides;
    if (c.halvesWaited > 0) besides += std::to_string(c.halvesWaited) + " halves waited for";
    if (c.samplesSkipped > 0)
        besides += (besides.empty() ? "" : ", ") + std::to_string(c.samplesSkipped) +
                   " track samples skipped to follow the transport";
    if (c.halvesLostWhole > 0)
        besides += (besides.empty() ? "" : ", ") + std::to_string(c.halvesLostWhole) +
                   " halves the lost periods took whole";
    return besides.empty() ? said : said + " (besides, no loss: " + besides + ")";
}

std::string Describe(const TicLateness& t) {
    // Unreadable lines are mentioned only when no report could be read at all; once one was, its
    // figures are given without them.
    if (t.reports == 0)
        return t.malformed == 0 ? "not reported"
                                : "not reported (" + std::to_string(t.malformed) +
                                      " lines that could not be read)";
    char text[160];
    std::snprintf(text, sizeof text, "p99 %u us, worst %u us; %llu periods caught up, %llu lost",
                  static_cast<unsigned>(t.p99), static_cast<unsigned>(t.worst),
                  static_cast<unsigned long long>(t.caughtUp),
                  static_cast<unsigned long long>(t.lost));
    return text;
}

}  // namespace demo
