#include "examples/transfer_check.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string_view>
#include <unordered_map>

namespace demo {

namespace {

std::string Text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Text(const char* format, ...) {
    char text[400];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Frames of the programme are found again by runs of this many, hashed; a run is looked for
// at most this far on from where a deviation began.
constexpr std::size_t kRun = 8;
constexpr long kSearch = 96000;

class Frames {
public:
    Frames(const Samples& samples, unsigned channels)
        : s_(samples), channels_(channels), count_(static_cast<long>(samples.size() / channels)) {}
    long Count() const { return count_; }
    const std::int32_t* At(long frame) const { return &s_[channels_ * static_cast<std::size_t>(frame)]; }
    bool Silent(long frame) const {
        return std::all_of(At(frame), At(frame) + channels_, [](std::int32_t v) { return v == 0; });
    }
    bool Silent(long from, long to) const {
        for (long f = from; f < to; ++f)
            if (!Silent(f)) return false;
        return true;
    }
    bool Same(long frame, const Frames& other, long otherFrame, long frames = 1) const {
        if (frame < 0 || otherFrame < 0 || frame + frames > count_ ||
            otherFrame + frames > other.count_)
            return false;
        return std::equal(At(frame), At(frame) + channels_ * frames, other.At(otherFrame));
    }
    // The run of frames from `frame`: hashed, so runs are found again without a search.
    std::size_t Window(long frame) const {
        return std::hash<std::string_view>{}(std::string_view(
            reinterpret_cast<const char*>(At(frame)), channels_ * kRun * sizeof(std::int32_t)));
    }
    // Every run that does not begin with silence, by its hash: the frames it begins at, in order.
    const std::unordered_map<std::size_t, std::vector<long>>& Runs() const {
        if (!indexed_) {
            indexed_ = true;
            for (long f = 0; f + static_cast<long>(kRun) <= count_; ++f)
                if (!Silent(f)) runs_[Window(f)].push_back(f);
        }
        return runs_;
    }

private:
    const Samples& s_;
    const unsigned channels_;
    const long count_;
    mutable bool indexed_ = false;
    mutable std::unordered_map<std::size_t, std::vector<long>> runs_;
};

// Where in `file` the run of `programme` from `q` lies, from `notBefore` on: `prefer` when it is
// there, else the nearest to it less than `reach` away; -1 when nowhere. A run a whole programme
// away is a later copy of it (a recording of a programme played in a loop), not where this copy
// resumes.
long FindRun(const Frames& file, const Frames& programme, long q, long notBefore, long prefer,
             long reach) {
    if (file.Same(prefer, programme, q, kRun) && prefer >= notBefore) return prefer;
    const auto& runs = file.Runs();
    const auto hit = runs.find(programme.Window(q));
    if (hit == runs.end()) return -1;
    long best = -1;
    for (long g : hit->second) {
        if (g < notBefore || std::labs(g - prefer) >= reach || !file.Same(g, programme, q, kRun))
            continue;
        if (best < 0 || std::labs(g - prefer) < std::labs(best - prefer)) best = g;
    }
    return best;
}

// The programme frame from which `frames` frames of `file` from `at` repeat the programme, -1
// when they do not.
long RepeatedFrom(const Frames& file, long at, long frames, const Frames& programme) {
    if (frames < static_cast<long>(kRun) || file.Silent(at)) return -1;
    const auto& runs = programme.Runs();
    const auto hit = runs.find(file.Window(at));
    if (hit == runs.end()) return -1;
    for (long r : hit->second)
        if (programme.Same(r, file, at, frames)) return r;
    return -1;
}

}  // namespace

Transfer Compare(const Samples& received, const Samples& played, unsigned channels) {
    Transfer t;
    t.checked = true;
    if (channels == 0) return t.why = "no channels", t;
    const Frames programme(played, channels), file(received, channels);
    long first = 0;
    while (first < programme.Count() && programme.Silent(first)) ++first;
    if (first == programme.Count()) return t.why = "the programme is silent", t;
    t.total = programme.Count() - first;
    if (file.Silent(0, file.Count())) return t.why = "nothing but silence arrived", t;

    // Where the file holds the programme: the first of its runs found there (a file whose start
    // was lost holds later ones).
    long shift = 0;
    bool found = false;
    for (long q = first; !found && q + static_cast<long>(kRun) <= programme.Count(); ++q) {
        if (programme.Silent(q)) continue;
        const auto& runs = file.Runs();
        const auto hit = runs.find(programme.Window(q));
        if (hit == runs.end()) continue;
        for (long g : hit->second)
            if (file.Same(g, programme, q, kRun)) {
                shift = g - q;
                found = true;
                break;
            }
    }
    if (!found) return t.why = "the programme is nowhere in the file", t;
    t.offset = first + shift;

    const auto add = [&](Deviation d) {
        d.programmeFrame -= first;
        if (d.kind == Deviation::Kind::Changed)
            d.from = RepeatedFrom(file, d.fileFrame, d.length, programme);
        if (d.from >= 0) d.from -= first;
        t.deviations.push_back(d);
    };
    // Frames in place of as many of the programme's: each stretch of silence apart from the
    // sound around it.
    const auto inPlace = [&](long p, long f, long frames) {
        for (long n = 0; n < frames;) {
            const bool silent = file.Silent(f + n);
            long end = n + 1;
            while (end < frames && file.Silent(f + end) == silent) ++end;
            add({silent ? Deviation::Kind::Silence : Deviation::Kind::Changed, p + n, f + n,
                 end - n});
            n = end;
        }
    };
    long p = first;
    while (p < programme.Count()) {
        const long f = p + shift;
        if (f < 0) {
            // The file began after these programme frames.
            add({Deviation::Kind::Cut, p, 0, -f});
            p -= f;
            continue;
        }
        if (f >= file.Count()) {
            add({Deviation::Kind::Cut, p, f, programme.Count() - p});
            break;
        }
        if (file.Same(f, programme, p)) {
            ++t.exact;
            ++p;
            continue;
        }
        // The next run of the programme the file holds from here on: what lies between is the
        // deviation.
        long q = p, g = -1;
        const long last = std::min(programme.Count() - static_cast<long>(kRun), p + kSearch);
        for (; q <= last; ++q) {
            if (programme.Silent(q)) continue;
            g = FindRun(file, programme, q, f, q + shift, t.total);
            if (g >= 0) break;
        }
        if (g < 0) {
            // Nothing of the programme from here on: what the file holds in its place, then
            // what it does not hold at all.
            const long held = std::min(file.Count() - f, programme.Count() - p);
            inPlace(p, f, held);
            if (held < programme.Count() - p)
                add({Deviation::Kind::Cut, p + held, f + held, programme.Count() - p - held});
            break;
        }
        const long inFile = g - f, ofProgramme = q - p, common = std::min(inFile, ofProgramme);
        inPlace(p, f, common);
        if (inFile > ofProgramme) {
            Deviation d{Deviation::Kind::Inserted, q, f + common, inFile - ofProgramme};
            d.late = d.length;
            d.silent = file.Silent(d.fileFrame, g);
            if (!d.silent) {
                d.from = RepeatedFrom(file, d.fileFrame, d.length, programme);
                if (d.from >= 0) d.kind = Deviation::Kind::Repeated;
            }
            add(d);
        } else if (ofProgramme > inFile) {
            Deviation d{Deviation::Kind::Skipped, p + common, f + common, ofProgramme - inFile};
            d.late = -d.length;
            add(d);
        }
        ++t.resumed;
        shift = g - q;
        p = q;
    }
    if (!t.deviations.empty()) t.why = Describe(t.deviations.front());
    return t;
}

std::string Describe(const Deviation& d) {
    const long end = d.programmeFrame + d.length - 1;
    std::string text;
    switch (d.kind) {
        case Deviation::Kind::Silence:
            text = Text("silence in place of programme frames %ld-%ld (%ld frames)",
                        d.programmeFrame, end, d.length);
            break;
        case Deviation::Kind::Changed:
            text = d.from >= 0 ? Text("programme frames %ld-%ld (%ld frames) came as the "
                                      "programme's from frame %ld (%+ld)",
                                      d.programmeFrame, end, d.length, d.from,
                                      d.from - d.programmeFrame)
                               : Text("programme frames %ld-%ld (%ld frames) came changed",
                                      d.programmeFrame, end, d.length);
            break;
        case Deviation::Kind::Inserted:
            text = Text("%ld frames of %s inserted before programme frame %ld, the programme "
                        "resuming %ld frames late",
                        d.length, d.silent ? "silence" : "other sound", d.programmeFrame, d.late);
            break;
        case Deviation::Kind::Repeated:
            text = Text("%ld frames of the programme from frame %ld (%+ld) repeated before "
                        "programme frame %ld, the programme resuming %ld frames late",
                        d.length, d.from, d.from - d.programmeFrame, d.programmeFrame, d.late);
            break;
        case Deviation::Kind::Skipped:
            text = Text("programme frames %ld-%ld (%ld frames) skipped, the programme resuming "
                        "%ld frames early",
                        d.programmeFrame, end, d.length, -d.late);
            break;
        case Deviation::Kind::Cut:
            text = Text("programme frames %ld-%ld (%ld frames) are not in the file",
                        d.programmeFrame, end, d.length);
            break;
    }
    return text + Text(" at file frame %ld", d.fileFrame);
}

bool OnlyLosses(const Transfer& t, const std::vector<LostSpan>& lost, long slack) {
    if (!t.checked || t.deviations.empty()) return false;
    long unplaced = 0;
    for (const LostSpan& span : lost)
        if (span.from < 0) unplaced += span.length;
    for (const Deviation& d : t.deviations) {
        // A gap on the wire the receiver closed up: exactly a loss's frames, where it lay.
        if (d.kind == Deviation::Kind::Skipped &&
            std::any_of(lost.begin(), lost.end(), [&](const LostSpan& span) {
                return span.closedUp && span.from >= 0 && span.length == d.length &&
                       std::labs(d.programmeFrame - span.from) <= slack;
            }))
            continue;
        if (!d.InPlaceSilence()) return false;
        const bool placed = std::any_of(lost.begin(), lost.end(), [&](const LostSpan& span) {
            return span.from >= 0 && d.programmeFrame >= span.from - slack &&
                   d.programmeFrame + d.length <= span.from + span.length + slack;
        });
        if (placed) continue;
        if (d.length > unplaced) return false;
        unplaced -= d.length;
    }
    return true;
}

std::string Describe(const Transfer& t, const std::vector<LostSpan>& lost, long slack) {
    if (!t.checked) return "not checked";
    if (t.BitExact()) return Text("bit-exact, all %ld programme frames", t.total);
    if (t.deviations.empty())
        return Text("NOT bit-exact: %ld of %ld programme frames unchanged and in place; ",
                    t.exact, t.total) +
               t.why;
    if (OnlyLosses(t, lost, slack))
        return Text("bit-exact apart from the losses reported: %ld of %ld programme frames "
                    "unchanged and in place, %zu stretches of silence in place or timestamp gaps "
                    "closed up, each a reported loss's; first: ",
                    t.exact, t.total, t.deviations.size()) +
               Describe(t.deviations.front());
    std::size_t counts[6] = {};
    for (const Deviation& d : t.deviations) ++counts[static_cast<int>(d.kind)];
    static const char* const kNames[6] = {"silence in place", "changed in place", "inserted",
                                          "repeated", "skipped", "missing"};
    std::string kinds;
    for (int k = 0; k < 6; ++k)
        if (counts[k] > 0)
            kinds += Text("%s%zu %s", kinds.empty() ? "" : ", ", counts[k], kNames[k]);
    std::string text = Text("NOT bit-exact: %ld of %ld programme frames unchanged and in place; "
                            "%zu deviations (%s): ",
                            t.exact, t.total, t.deviations.size(), kinds.c_str());
    constexpr std::size_t kNamed = 4;
    for (std::size_t i = 0; i < std::min(kNamed, t.deviations.size()); ++i)
        text += (i > 0 ? "; " : "") + Describe(t.deviations[i]);
    if (t.deviations.size() > kNamed) text += Text("; and %zu more", t.deviations.size() - kNamed);
    return text;
}

}  // namespace demo
