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
    static constexpr std::string_view kStart = "TIC lateness: ";
    TicLateness result;
    while (!log.empty()) {
        const std::size_t end = std::min(log.find('\n'), log.size());
        std::string_view line = log.substr(0, end);
        log.remove_prefix(std::min(end + 1, log.size()));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A process's print may put its own prefix before the report.
        const std::size_t at = line.find(kStart);
        if (at == std::string_view::npos) continue;
        line.remove_prefix(at + kStart.size());
        std::uint32_t p99 = 0, worst = 0, caughtUp = 0, lost = 0;
        const bool whole = Take(&line, "p99 ") && TakeNumber(&line, &p99) &&
                           Take(&line, " us, worst ") && TakeNumber(&line, &worst) &&
                           Take(&line, " us; ") && TakeNumber(&line, &caughtUp) &&
                           Take(&line, " periods caught up, ") && TakeNumber(&line, &lost) &&
                           Take(&line, " lost") && line.empty();
        if (!whole) {
            ++result.malformed;
            continue;
        }
        ++result.reports;
        result.p99 = std::max(result.p99, p99);
        result.worst = std::max(result.worst, worst);
        result.caughtUp += caughtUp;
        result.lost += lost;
    }
    return result;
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
