#include "examples/tic_lateness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace demo {

namespace {

// Takes `word` from the front of `text`.
bool Take(std::string_view* text, std::string_view word) {
    if (text->substr(0, word.size()) != word) return false;
    text->remove_prefix(word.size());
    return true;
}

// An unsigned decimal that fits 32 bits, from the front of `text`.
bool TakeNumber64(std::string_view* text, std::uint64_t* value) {
    std::uint64_t v = 0;
    std::size_t digits = 0;
    while (digits < text->size() && (*text)[digits] >= '0' && (*text)[digits] <= '9') {
        const unsigned d = static_cast<unsigned>((*text)[digits] - '0');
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
        const std::size_t end = std::min(log.find('\n'), log.size());
        std::string_view line = log.substr(0, end);
        log.remove_prefix(std::min(end + 1, log.size()));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t at = line.find(marker);
        if (at == std::string_view::npos) continue;
        each(line.substr(0, at), line.substr(at + marker.size()));
    }
}

bool TakeNumber(std::string_view* text, std::uint32_t* value) {
    std::uint64_t v = 0;
    std::size_t digits = 0;
    while (digits < text->size() && (*text)[digits] >= '0' && (*text)[digits] <= '9') {
        v = v * 10 + static_cast<unsigned>((*text)[digits] - '0');
        if (v > UINT32_MAX) return false;
        ++digits;
    }
    if (digits == 0) return false;
    text->remove_prefix(digits);
    *value = static_cast<std::uint32_t>(v);
    return true;
}

}  // namespace

TicLateness ReadTicLateness(std::string_view log) {
    TicLateness result;
    // A process's print may put its own prefix before the report.
    ForEachLine(log, "TIC lateness: ", [&](std::string_view, std::string_view line) {
        std::uint32_t p99 = 0, worst = 0, caughtUp = 0, lost = 0;
        const bool whole = Take(&line, "p99 ") && TakeNumber(&line, &p99) &&
                           Take(&line, " us, worst ") && TakeNumber(&line, &worst) &&
                           Take(&line, " us; ") && TakeNumber(&line, &caughtUp) &&
                           Take(&line, " periods caught up, ") && TakeNumber(&line, &lost) &&
                           Take(&line, " lost") && line.empty();
        if (!whole) {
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

SinkLosses ReadSinkLosses(std::string_view log) {
    SinkLosses result;
    ForEachLine(log, ": packets late ", [&](std::string_view head, std::string_view line) {
        if (head.find("sink ") == std::string_view::npos) return;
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

PacketShortage ReadPacketShortage(std::string_view log) {
    PacketShortage result;
    ForEachLine(log, "(CreateTarnKernelAudioPacket): Out of Memory",
                [&](std::string_view head, std::string_view) {
                    if (head.size() >= 8 && head.substr(head.size() - 8) == "Playback")
                        ++result.playback;
                    else if (head.size() >= 6 && head.substr(head.size() - 6) == "Record")
                        ++result.record;
                });
    return result;
}

SinkLosses Since(const SinkLosses& before, const SinkLosses& now) {
    const auto since = [](std::uint64_t a, std::uint64_t b) { return b > a ? b - a : 0; };
    SinkLosses result;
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

LostPeriods ReadLostPeriods(std::string_view log, const std::vector<ClockSpan>& programme) {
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
                    const bool unset = clockSet != std::string_view::npos &&
                                       static_cast<std::size_t>(line.data() - log.data()) < clockSet;
                    std::uint64_t count = 0, sac = 0;
                    // The count ends the text before the marker.
                    std::size_t digits = head.size();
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
                    const auto at = static_cast<std::uint32_t>(sac);
                    bool after = false;
                    for (std::size_t i = 0; i < programme.size() && !unset; ++i) {
                        const auto from = static_cast<std::int32_t>(at - programme[i].start);
                        if (from >= 0 && static_cast<std::uint32_t>(from) <= programme[i].length)
                            loss.span = static_cast<int>(i);
                        else if (from > 0 &&
                                 static_cast<std::uint32_t>(from) > programme[i].length)
                            after = true;
                    }
                    loss.atStart = unset;
                    for (std::uint32_t start : starts) {
                        const auto since = static_cast<std::int32_t>(at - start);
                        if (since >= 0 && static_cast<std::uint32_t>(since) <= kStartSpan)
                            loss.atStart = true;
                    }
                    // A start's losses are the start's wherever it lies against the programme.
                    if (loss.span >= 0)
                        result.during += count;
                    else if (loss.atStart)
                        result.atStart += count;
                    else if (after)
                        result.after += count;
                    else
                        result.before += count;
                    result.losses.push_back(loss);
                });
    return result;
}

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
        std::snprintf(text, sizeof text, "%s%llu ending at engine clock %llu (%s)",
                      i == 0 ? "; " : ", ", static_cast<unsigned long long>(loss.periods),
                      static_cast<unsigned long long>(loss.resumedAt), where.c_str());
        said += text;
    }
    if (l.losses.size() > kNamed)
        said += "; and " + std::to_string(l.losses.size() - kNamed) + " more losses";
    return said;
}

std::uint64_t DirectionCounts::Total() const {
    return lostPeriods + dropFrames + unsentSpans + overwritten + late + missing + outOfOrder +
           duplicated + stalls;
}

Counts ReadCounts(std::string_view log, const std::vector<ClockSpan>& programme) {
    Counts counts;
    const LostPeriods lost = ReadLostPeriods(log, programme);
    for (const Loss& loss : lost.losses) {
        if (loss.span < 0) continue;
        const std::string& name = programme[static_cast<std::size_t>(loss.span)].name;
        (name == "record" ? counts.record : counts.play).lostPeriods += loss.periods;
    }
    // A drop leaves its silence in both directions: the half plays none and records none.
    ForEachLine(log, "Playback Drop frame ", [&](std::string_view, std::string_view line) {
        std::uint64_t frame = 0;
        if (!TakeNumber64(&line, &frame) || !line.empty()) return;
        ++counts.play.dropFrames;
        ++counts.record.dropFrames;
    });
    ForEachLine(log, "Playback deviations: ", [&](std::string_view, std::string_view line) {
        std::uint64_t drops = 0, waited = 0, skipped = 0;
        if (!(TakeNumber64(&line, &drops) && Take(&line, " drop frames, ") &&
              TakeNumber64(&line, &waited) && Take(&line, " halves waited for, ") &&
              TakeNumber64(&line, &skipped) &&
              Take(&line, " track samples skipped to follow the transport") && line.empty()))
            return;
        counts.play.halvesWaited += waited;
        counts.play.samplesSkipped += skipped;
    });
    ForEachLine(log, "Playback track ", [&](std::string_view, std::string_view line) {
        std::uint64_t track = 0, samples = 0;
        if (!(TakeNumber64(&line, &track) && Take(&line, ": ") && TakeNumber64(&line, &samples) &&
              Take(&line, " samples were played as silence while its data had not come")))
            return;
        ++counts.play.stalls;
        counts.play.stallSamples += samples;
    });
    ForEachLine(log, ": spans not sent ", [&](std::string_view head, std::string_view line) {
        std::uint64_t spans = 0, frames = 0;
        if (head.find("source ") == std::string_view::npos ||
            !(TakeNumber64(&line, &spans) && Take(&line, ", frames not sent ") &&
              TakeNumber64(&line, &frames) && line.empty()))
            return;
        counts.play.unsentSpans += spans;
        counts.play.unsentFrames += frames;
    });
    ForEachLine(log, " wakes wrote over what a source had not sent",
                [&](std::string_view head, std::string_view line) {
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
    add(c.overwritten, "wakes that wrote over what a source had not sent");
    add(c.late, "late packets");
    add(c.missing, "missing packets");
    add(c.outOfOrder, "packets out of order");
    add(c.duplicated, "duplicated packets");
    if (c.stalls > 0)
        said += (said.empty() ? "" : ", ") + std::to_string(c.stalls) + " stalls (" +
                std::to_string(c.stallSamples) + " track samples of silence in place)";
    if (said.empty()) said = "none";
    std::string besides;
    if (c.halvesWaited > 0) besides += std::to_string(c.halvesWaited) + " halves waited for";
    if (c.samplesSkipped > 0)
        besides += (besides.empty() ? "" : ", ") + std::to_string(c.samplesSkipped) +
                   " track samples skipped to follow the transport";
    return besides.empty() ? said : said + " (besides, no loss: " + besides + ")";
}

std::string Describe(const TicLateness& t) {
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
