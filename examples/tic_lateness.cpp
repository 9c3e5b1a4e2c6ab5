#include "examples/tic_lateness.h"

#include <algorithm>
#include <cstdio>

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
    ForEachLine(log, " periods lost: the engine goes on at ",
                [&](std::string_view head, std::string_view line) {
                    std::uint64_t count = 0, sac = 0;
                    // The count ends the text before the marker.
                    std::size_t digits = head.size();
                    while (digits > 0 && head[digits - 1] >= '0' && head[digits - 1] <= '9')
                        --digits;
                    head.remove_prefix(digits);
                    if (!TakeNumber64(&head, &count) || !TakeNumber64(&line, &sac) ||
                        !line.empty())
                        return;
                    const auto at = static_cast<std::uint32_t>(sac);
                    bool during = false, after = false;
                    for (const ClockSpan& span : programme) {
                        const auto from = static_cast<std::int32_t>(at - span.start);
                        if (from >= 0 && static_cast<std::uint32_t>(from) <= span.length)
                            during = true;
                        else if (from > 0)
                            after = true;
                    }
                    (during ? result.during : after ? result.after : result.before) += count;
                });
    return result;
}

std::string Describe(const LostPeriods& l) {
    if (l.before + l.during + l.after == 0) return "none";
    char text[200];
    std::snprintf(text, sizeof text, "%llu before the programme, %llu while it played, %llu after it",
                  static_cast<unsigned long long>(l.before),
                  static_cast<unsigned long long>(l.during),
                  static_cast<unsigned long long>(l.after));
    return text;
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
