#include "examples/transfer_check.h"

#include <algorithm>
#include <climits>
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

// Frames of the programme are found again by runs of this many, hashed.
constexpr std::size_t kRun = 8;

class Frames {
public:
    Frames(const Samples& samples, unsigned channels)
        : s_(samples), channels_(channels), count_(static_cast<long>(samples.size() / channels)) {}
    long Count() const { return count_; }
    unsigned Channels() const { return channels_; }
    const std::int32_t* At(long frame) const { return &s_[channels_ * static_cast<std::size_t>(frame)]; }
    bool Silent(long frame) const {
        return std::all_of(At(frame), At(frame) + channels_, [](std::int32_t v) { return v == 0; });
    }
    bool Silent(long from, long to) const {
        for (long f = from; f < to; ++f)
            if (!Silent(f)) return false;
        return true;
    }
    // The run of frames from `frame`, hashed (it must lie in the file).
    std::size_t Window(long frame) const { return Hash(At(frame)); }
    std::size_t Hash(const std::int32_t* run) const {
        return std::hash<std::string_view>{}(std::string_view(
            reinterpret_cast<const char*>(run), channels_ * kRun * sizeof(std::int32_t)));
    }

private:
    const Samples& s_;
    const unsigned channels_;
    const long count_;
};

// The programme as the file should hold it: once, or over and over (a recording of a programme
// played in a loop), position P being its frame P mod its length. Its runs are indexed by their
// frames' values, so that a run of the file is found in it wherever it lies, however far on.
class Programme {
public:
    Programme(const Frames& frames, bool looped) : f_(frames), looped_(looped) {}
    long Length() const { return f_.Count(); }
    bool Looped() const { return looped_; }
    // Whether position `p` exists (it always does in a loop).
    bool Has(long p) const { return p >= 0 && (looped_ || p < Length()); }
    const std::int32_t* At(long p) const { return f_.At(looped_ ? p % Length() : p); }
    bool Silent(long p) const { return f_.Silent(looped_ ? p % Length() : p); }
    // Whether `frames` frames of `file` from `g` are the programme's from position `p`.
    bool Same(const Frames& file, long g, long p, long frames = 1) const {
        if (g < 0 || g + frames > file.Count() || !Has(p) || !Has(p + frames - 1)) return false;
        const unsigned c = file.Channels();
        for (long n = 0; n < frames; ++n)
            if (!std::equal(file.At(g + n), file.At(g + n) + c, At(p + n))) return false;
        return true;
    }
    // How many frames of `file` from `g` are the programme's from `p` on, one after the other.
    long Matching(const Frames& file, long g, long p) const {
        long n = 0;
        while (Same(file, g + n, p + n)) ++n;
        return n;
    }
    // The positions of one copy (the first) at which the file's run from `g` begins; a run
    // beginning with silence is never indexed (silence is everywhere).
    const std::vector<long>* Find(const Frames& file, long g) const {
        const auto& runs = Runs();
        const auto hit = runs.find(file.Window(g));
        return hit == runs.end() ? nullptr : &hit->second;
    }

private:
    const std::unordered_map<std::size_t, std::vector<long>>& Runs() const {
        if (indexed_) return runs_;
        indexed_ = true;
        const long length = Length();
        const long last = looped_ ? length - 1 : length - static_cast<long>(kRun);
        std::vector<std::int32_t> run(kRun * f_.Channels());
        for (long q = 0; q <= last; ++q) {
            if (f_.Silent(q)) continue;
            // A loop's runs across its end go on into its next copy.
            for (long n = 0; n < static_cast<long>(kRun); ++n)
                std::copy_n(At(q + n), f_.Channels(), &run[static_cast<std::size_t>(n) * f_.Channels()]);
            runs_[f_.Hash(run.data())].push_back(q);
        }
        return runs_;
    }
    const Frames& f_;
    const bool looped_;
    mutable bool indexed_ = false;
    mutable std::unordered_map<std::size_t, std::vector<long>> runs_;
};

// The position of the file's run from `g` in the programme, not before `notBefore`, nearest to
// `prefer` (where it would lie in place); -1 where it is none of the programme's.
long Position(const Frames& file, const Programme& programme, long g, long notBefore,
              long prefer) {
    if (file.Silent(g) || g + static_cast<long>(kRun) > file.Count()) return -1;
    const std::vector<long>* at = programme.Find(file, g);
    if (at == nullptr) return -1;
    long best = -1;
    const long length = programme.Length();
    for (long q0 : *at) {
        long q = q0;
        // In a loop, the copy nearest to where it would lie in place.
        if (programme.Looped() && prefer > q0) q = q0 + (prefer - q0 + length / 2) / length * length;
        if (programme.Looped() && q < notBefore) q += (notBefore - q + length - 1) / length * length;
        if (q < notBefore || !programme.Same(file, g, q, kRun)) continue;
        if (best < 0 || std::labs(q - prefer) < std::labs(best - prefer)) best = q;
    }
    return best;
}

// The programme frame from which `frames` frames of `file` from `at` repeat the programme, -1
// when they do not.
long RepeatedFrom(const Frames& file, long at, long frames, const Programme& programme) {
    if (frames < static_cast<long>(kRun) || file.Silent(at)) return -1;
    const std::vector<long>* runs = programme.Find(file, at);
    if (runs == nullptr) return -1;
    for (long r : *runs)
        if (programme.Same(file, at, r, frames)) return r;
    return -1;
}

// Where, from the file's frame `f` on, the programme is found again after a deviation that
// began there (`p` being the position that belongs at `f`): the file's frame and the position.
// Runs of the programme in place are taken before any other.
bool Resume(const Frames& file, const Programme& programme, long f, long p, long* g, long* q) {
    const long shift = f - p;
    for (long at = f; at + static_cast<long>(kRun) <= file.Count(); ++at) {
        if (programme.Same(file, at, at - shift, kRun)) {
            *g = at;
            *q = at - shift;
            return true;
        }
        const long elsewhere = Position(file, programme, at, p, at - shift);
        if (elsewhere < 0) continue;
        // Frames of another place may stand in the programme's, the programme coming back in
        // place after them: they are frames changed in place, unless they are so many that a
        // jump there and back names fewer frames.
        const long jump = std::labs(elsewhere - (at - shift));
        const long last = std::min(f + 2 * jump, file.Count() - static_cast<long>(kRun));
        for (long x = at + programme.Matching(file, at, elsewhere); x <= last; ++x)
            if (programme.Same(file, x, x - shift, kRun)) {
                *g = x;
                *q = x - shift;
                return true;
            }
        *g = at;
        *q = elsewhere;
        return true;
    }
    return false;
}

}  // namespace

long Transfer::Frames(Deviation::Kind kind) const {
    long frames = 0;
    for (const Deviation& d : deviations)
        if (d.kind == kind) frames += d.length;
    return frames;
}

Transfer Compare(const Samples& received, const Samples& played, unsigned channels, bool looped) {
    Transfer t;
    t.checked = true;
    t.looped = looped;
    if (channels == 0) return t.why = "no channels", t;
    const Frames played_(played, channels), file(received, channels);
    const Programme programme(played_, looped);
    const long length = programme.Length();
    long first = 0;
    while (first < length && played_.Silent(first)) ++first;
    if (first == length) return t.why = "the programme is silent", t;
    t.total = length - first;
    if (file.Silent(0, file.Count())) return t.why = "nothing but silence arrived", t;

    // Where the file holds the programme: its first run the programme holds (a file whose
    // start was lost holds later ones). In a loop, that run is in the first copy.
    long shift = 0;
    bool found = false;
    for (long g = 0; !found && g + static_cast<long>(kRun) <= file.Count(); ++g) {
        if (file.Silent(g)) continue;
        const std::vector<long>* at = programme.Find(file, g);
        if (at == nullptr) continue;
        for (long q : *at)
            if (q >= first && programme.Same(file, g, q, kRun) && (!found || g - q > shift)) {
                shift = g - q;
                found = true;
            }
    }
    if (!found) return t.why = "the programme is nowhere in the file", t;
    t.offset = first + shift;

    const auto add = [&](Deviation d) {
        // Positions of a loop's later copies are named as the copy's own frames.
        if (looped) d.copy = d.programmeFrame / length;
        d.programmeFrame = d.programmeFrame % length - first;
        if (d.kind == Deviation::Kind::Changed)
            d.from = RepeatedFrom(file, d.fileFrame, d.length, programme);
        if (d.from >= 0) d.from = d.from % length - first;
        t.deviations.push_back(d);
    };
    // Frames in place of as many of the programme's: each stretch of silence apart from the
    // sound around it, and a frame that is the programme's after all (its own silence) apart
    // from both.
    const auto inPlace = [&](long p, long f, long frames) {
        enum { kExact, kSilent, kChanged };
        const auto kind = [&](long n) {
            return programme.Same(file, f + n, p + n) ? kExact
                   : file.Silent(f + n)              ? kSilent
                                                     : kChanged;
        };
        long silentSince = -1;  // where the last stretch of silence ended, while only the
                                // programme's own silence has followed it
        for (long n = 0; n < frames;) {
            const int k = kind(n);
            long end = n + 1;
            while (end < frames && kind(end) == k) ++end;
            if (k == kExact) {
                t.exact += end - n;
                if (silentSince >= 0 && !file.Silent(f + n, f + end)) silentSince = -1;
            } else {
                Deviation d{k == kSilent ? Deviation::Kind::Silence : Deviation::Kind::Changed,
                            p + n, f + n, end - n};
                // One loss split by a frame its programme had silent.
                if (k == kSilent && silentSince >= 0) d.silentBefore = n - silentSince;
                add(d);
                silentSince = k == kSilent ? end : -1;
            }
            n = end;
        }
    };
    // A loop is judged to the file's end: every copy it holds, the last as far as it goes.
    long p = first;
    while (programme.Has(p)) {
        const long f = p + shift;
        if (f < 0) {
            // The file began after these programme frames.
            add({Deviation::Kind::Cut, p, 0, -f});
            p -= f;
            continue;
        }
        if (f >= file.Count()) {
            if (!looped) add({Deviation::Kind::Cut, p, f, length - p});
            break;
        }
        if (programme.Same(file, f, p)) {
            ++t.exact;
            ++p;
            continue;
        }
        // The next run of the programme the file holds from here on: what lies between is the
        // deviation.
        long g = -1, q = -1;
        if (!Resume(file, programme, f, p, &g, &q)) {
            // Nothing of the programme from here on: what the file holds in its place, then
            // what it does not hold at all.
            const long held = looped ? file.Count() - f : std::min(file.Count() - f, length - p);
            inPlace(p, f, held);
            if (!looped && held < length - p)
                add({Deviation::Kind::Cut, p + held, f + held, length - p - held});
            p += held;
            break;
        }
        const long inFile = g - f, ofProgramme = q - p;
        long common = std::min(inFile, ofProgramme);
        // A gap closed up just before a frame the programme has silent: that frame is the
        // programme's, after the gap, not silence in place of the frame the gap began with
        // (a run that begins with silence is never found, so the resumption comes a frame late).
        long tail = 0;
        if (ofProgramme > inFile)
            while (tail < common && programme.Same(file, g - 1 - tail, q - 1 - tail)) ++tail;
        common -= tail;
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
            t.exact += tail;
        }
        ++t.resumed;
        shift = g - q;
        p = q;
    }
    if (looped) {
        t.total = p - first;
        t.copies = (p - 1) / length + 1;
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
    if (d.copy >= 0) text += Text(" in copy %ld", d.copy + 1);
    return text + Text(" at file frame %ld", d.fileFrame);
}

bool OnlyLosses(const Transfer& t, const std::vector<LostSpan>& lost, long slack) {
    if (!t.checked || t.deviations.empty()) return false;
    // What of each count is still to take, and for a run, how far it has been taken: a run
    // covers its frames from where it began, those a lost span took as well.
    std::vector<long> left, takenTo(lost.size(), LONG_MIN);
    for (const LostSpan& span : lost) left.push_back(std::max(span.length, 0L));
    // The stretches of silence in place so far. A run begun in one covers the next where only
    // frames of the programme's own silence lie between them, or fewer than the run's `joins`.
    struct Stretch {
        long begin, end, silentBefore;
    };
    std::vector<Stretch> seen;
    const auto runFrom = [&seen](long begin, long silentBefore, long joins) {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
            const long gap = begin - it->end;
            if (!(silentBefore > 0 && gap == silentBefore) && !(gap >= 0 && gap < joins)) break;
            begin = it->begin;
            silentBefore = it->silentBefore;
        }
        return begin;
    };
    for (const Deviation& d : t.deviations) {
        // A gap on the wire the receiver closed up: exactly a loss's frames, where it lay. Closed
        // up within silence in place (a loss inside a playback drop's silence), it shows at the
        // silence's end: anywhere in that stretch is its place.
        if (d.kind == Deviation::Kind::Skipped) {
            const long earliest = !seen.empty() && seen.back().end == d.programmeFrame
                                      ? seen.back().begin
                                      : d.programmeFrame;
            bool closed = false;
            for (std::size_t i = 0; i < lost.size() && !closed; ++i) {
                const LostSpan& span = lost[i];
                if (span.closedUp && span.from < 0) {
                    // A receiver's own loss, of no place: as many frames as it counted.
                    closed = d.length <= left[i];
                    if (closed) left[i] -= d.length;
                    continue;
                }
                closed = span.closedUp && span.from >= 0 && left[i] == span.length &&
                         span.length == d.length && span.from >= earliest - slack &&
                         span.from <= d.programmeFrame + slack;
                if (closed) left[i] = 0;
            }
            if (closed) continue;
        }
        if (!d.InPlaceSilence()) return false;
        // Frame by frame from the stretch's start, each taken from one count: first a span
        // placed there (a gap on the wire last, which the receiver may yet have closed up after
        // the silence), then a run begun within the stretch, then a count of no place.
        const long begin = d.programmeFrame, end = d.programmeFrame + d.length;
        for (long at = begin; at < end;) {
            long took = 0;
            for (int step = 0; step < 4 && took == 0; ++step)
                for (std::size_t i = 0; i < lost.size() && took == 0; ++i) {
                    const LostSpan& span = lost[i];
                    if (left[i] == 0) continue;
                    if (step <= 1 && span.closedUp != (step == 1)) continue;
                    const int pass = std::max(step - 1, 0);
                    long until = end, since = at;
                    if (pass == 0) {
                        const long window = std::max(span.length, span.reach);
                        if (span.from < 0 || at < span.from - slack ||
                            at >= span.from + window + slack)
                            continue;
                        until = std::min(end, span.from + window + slack);
                    } else if (pass == 1) {
                        if (span.from >= 0 || span.starts.empty()) continue;
                        // The latest run begun within the stretch up to here.
                        const long from = runFrom(begin, d.silentBefore, span.joins);
                        long start = LONG_MIN;
                        for (long s : span.starts)
                            if (s >= from - slack && s <= at + slack) start = std::max(start, s);
                        if (start == LONG_MIN) continue;
                        since = std::max(std::min(start, at), takenTo[i]);
                    } else if (span.from >= 0 || !span.starts.empty() || span.closedUp) {
                        continue;
                    }
                    const long before = std::max(at - since, 0L);
                    if (left[i] <= before) continue;
                    took = std::min(until - at, left[i] - before);
                    left[i] -= before + took;
                    takenTo[i] = at + took;
                }
            if (took == 0) return false;
            at += took;
        }
        seen.push_back({begin, end, d.silentBefore});
    }
    return true;
}

std::string Describe(const Transfer& t, const std::vector<LostSpan>& lost, long slack) {
    if (!t.checked) return "not checked";
    // How much of the programme was judged: a loop's every copy in the file.
    const std::string frames =
        t.looped ? Text("%ld programme frames (%ld %s of the programme, the last as far as the "
                        "file goes)",
                        t.total, t.copies, t.copies == 1 ? "copy" : "copies")
                 : Text("%ld programme frames", t.total);
    if (t.BitExact()) return "bit-exact, all " + frames;
    if (t.deviations.empty())
        return Text("NOT bit-exact: %ld of ", t.exact) + frames + " unchanged and in place; " +
               t.why;
    constexpr int kKinds = 6;
    std::size_t counts[kKinds] = {};
    for (const Deviation& d : t.deviations) ++counts[static_cast<int>(d.kind)];
    static const char* const kNames[kKinds] = {"silence in place", "changed in place", "inserted",
                                               "repeated", "skipped", "missing"};
    std::string kinds;
    for (int k = 0; k < kKinds; ++k)
        if (counts[k] > 0)
            kinds += Text("%s%zu %s (%ld frames)", kinds.empty() ? "" : ", ", counts[k], kNames[k],
                          t.Frames(static_cast<Deviation::Kind>(k)));
    if (OnlyLosses(t, lost, slack))
        return Text("bit-exact apart from the losses reported: %ld of ", t.exact) + frames +
               Text(" unchanged and in place, %zu stretches (", t.deviations.size()) + kinds +
               "), each the silence of a reported loss in its place or its gap on the wire "
               "closed up; first: " +
               Describe(t.deviations.front());
    std::string text = Text("NOT bit-exact: %ld of ", t.exact) + frames +
                       Text(" unchanged and in place; %zu deviations (", t.deviations.size()) +
                       kinds + "): ";
    constexpr std::size_t kNamed = 4;
    for (std::size_t i = 0; i < std::min(kNamed, t.deviations.size()); ++i)
        text += (i > 0 ? "; " : "") + Describe(t.deviations[i]);
    if (t.deviations.size() > kNamed) text += Text("; and %zu more", t.deviations.size() - kNamed);
    return text;
}

std::string Shortfall(const Transfer& t, const std::vector<LostSpan>& lost, long slack) {
    if (t.BitExact()) return {};
    if (!t.checked) return "not checked";
    if (t.deviations.empty()) return "not bit-exact: " + (t.why.empty() ? "nothing found" : t.why);
    static const char* const kWhat[] = {"%ld frames of silence", "%ld frames changed",
                                        "%ld frames inserted",   "%ld frames repeated",
                                        "%ld frames skipped",    "%ld frames missing"};
    std::string held;
    for (int k = 0; k < 6; ++k) {
        const long frames = t.Frames(static_cast<Deviation::Kind>(k));
        if (frames > 0) held += (held.empty() ? "" : ", ") + Text(kWhat[k], frames);
    }
    const std::size_t stretches = t.deviations.size();
    if (stretches > 1) held += Text(" in %zu stretches", stretches);
    if (OnlyLosses(t, lost, slack))
        return "not bit-exact: " + held + (stretches > 1 ? ", each a reported loss"
                                                        : ", a reported loss");
    return "not bit-exact: " + held +
           (stretches > 1 ? ", not each a reported loss" : ", no reported loss");
}

std::vector<Transfer> CompareChannels(const Samples& received, const Samples& programme,
                                      unsigned channels) {
    std::vector<Transfer> each;
    if (channels == 0) return each;
    for (unsigned c = 0; c < channels; ++c) {
        Samples file, played;
        file.reserve(received.size() / channels);
        played.reserve(programme.size() / channels);
        for (std::size_t i = c; i < received.size(); i += channels) file.push_back(received[i]);
        for (std::size_t i = c; i < programme.size(); i += channels) played.push_back(programme[i]);
        each.push_back(Compare(file, played, 1));
    }
    return each;
}

bool OnlyLosses(const ByChannel& b, long slack) {
    bool any = false;
    for (std::size_t c = 0; c < b.channels.size(); ++c) {
        const Transfer& t = b.channels[c];
        if (t.BitExact()) continue;
        static const std::vector<LostSpan> kNone;
        if (!OnlyLosses(t, c < b.lost.size() ? b.lost[c] : kNone, slack)) return false;
        any = true;
    }
    return any;
}

namespace {

// Whether a file's deviations are all frames in place (silence or other frames), so that its
// channels may be judged one by one.
bool AllInPlace(const Transfer& t) {
    return t.checked && !t.deviations.empty() &&
           std::all_of(t.deviations.begin(), t.deviations.end(), [](const Deviation& d) {
               return d.kind == Deviation::Kind::Changed || d.InPlaceSilence();
           });
}

// "channel 7 1024 frames in 2 stretches, ..." for the channels that are not bit-exact.
std::string ChannelSilence(const ByChannel& b, long slack, bool sayCounted) {
    std::string text;
    for (std::size_t c = 0; c < b.channels.size(); ++c) {
        const Transfer& t = b.channels[c];
        if (t.BitExact()) continue;
        text += Text("%schannel %zu %ld frames", text.empty() ? "" : ", ", c + 1,
                     t.total - t.exact);
        if (t.deviations.size() > 1) text += Text(" in %zu stretches", t.deviations.size());
        if (!t.deviations.empty())
            text += Text(" from programme frame %ld", t.deviations.front().programmeFrame);
        static const std::vector<LostSpan> kNone;
        if (sayCounted && !OnlyLosses(t, c < b.lost.size() ? b.lost[c] : kNone, slack))
            text += " (not its counts')";
    }
    return text;
}

}  // namespace

std::string Describe(const Transfer& t, const std::vector<LostSpan>& lost, long slack,
                     const ByChannel* b) {
    if (b == nullptr || t.BitExact() || OnlyLosses(t, lost, slack) || !AllInPlace(t))
        return Describe(t, lost, slack);
    long whole = t.total;  // frames in place on every channel
    for (const Deviation& d : t.deviations) whole -= d.length;
    if (OnlyLosses(*b, slack))
        return Text("bit-exact apart from the losses reported, channel by channel: %ld of %ld "
                    "programme frames unchanged and in place on every channel; silence in place "
                    "on ",
                    whole, t.total) +
               ChannelSilence(*b, slack, false) +
               ", each the silence of a reported loss of its channel in its place";
    return Describe(t, lost, slack) + "; by channel, not the programme's: " +
           ChannelSilence(*b, slack, true);
}

std::string Shortfall(const Transfer& t, const std::vector<LostSpan>& lost, long slack,
                      const ByChannel* b) {
    if (b == nullptr || t.BitExact() || OnlyLosses(t, lost, slack) || !AllInPlace(t))
        return Shortfall(t, lost, slack);
    long frames = 0, silent = 0;
    std::size_t channels = 0;
    for (const Transfer& c : b->channels) {
        if (c.BitExact()) continue;
        ++channels;
        frames += c.total - c.exact;
        silent += c.Frames(Deviation::Kind::Silence);
    }
    return Text("not bit-exact: %ld frames of %zu channels not in place, %ld of them silence%s",
                frames, channels, silent,
                OnlyLosses(*b, slack) ? ", each a reported loss of its channel"
                                      : ", not each a reported loss of its channel");
}

namespace {

// Whether [from, from + length) lies within `near` frames of a placed span.
bool NearASpan(long from, long length, const std::vector<LostSpan>& placed, long near) {
    return std::any_of(placed.begin(), placed.end(), [&](const LostSpan& span) {
        const long end = span.from + std::max(span.length, span.reach);
        return span.from >= 0 && from < end + near && from + length > span.from - near;
    });
}

}  // namespace

BreakPlaces PlaceBreaks(const std::vector<RecordBreak>& breaks, const std::vector<LostSpan>& placed,
                        long near, long halves, const std::vector<long>& stallSamples) {
    BreakPlaces p;
    // What of each pair's stall is still to take: the frames both its channels left.
    std::vector<long> stalls;
    const auto stallOf = [&](unsigned pair) -> long& {
        const auto at = [&](std::size_t c) {
            return c < stallSamples.size() ? stallSamples[c] : 0L;
        };
        while (stalls.size() <= pair) {
            const std::size_t q = stalls.size();
            stalls.push_back(std::min(at(2 * q), at(2 * q + 1)));
        }
        return stalls[pair];
    };
    // The drops' halves are the engine's, every pair's: each pair takes from them alone.
    std::vector<long> halvesLeft;
    const auto halvesOf = [&](unsigned pair) -> long& {
        while (halvesLeft.size() <= pair) halvesLeft.push_back(std::max(halves, 0L));
        return halvesLeft[pair];
    };
    for (const RecordBreak& b : breaks) {
        ++p.breaks;
        if (b.length <= 0) {
            p.backwards += -b.length;
            continue;
        }
        p.frames += b.length;
        if (NearASpan(b.from, b.length, placed, near)) {
            p.inLostSpans += b.length;
            continue;
        }
        long open = b.length;
        long& dropped = halvesOf(b.pair);
        const long fromHalves = std::min(open, dropped);
        dropped -= fromHalves;
        open -= fromHalves;
        p.ofHalves += fromHalves;
        long& stall = stallOf(b.pair);
        const long made = std::min(open, stall);
        stall -= made;
        p.ofStalls += made;
        p.none += open - made;
    }
    return p;
}

std::vector<LostSpan> ChannelLosses(const std::vector<LostSpan>& frame, long stallSamples,
                                    const std::vector<RecordBreak>& breaks, long near) {
    std::vector<LostSpan> spans = frame;
    long left = std::max(stallSamples, 0L);
    for (const RecordBreak& b : breaks) {
        if (b.length <= 0 || NearASpan(b.from, b.length, frame, near)) continue;
        const long n = std::min(b.length, left);
        if (n <= 0) continue;
        spans.push_back({b.from, n});
        left -= n;
    }
    if (left > 0) spans.push_back({-1, left});
    return spans;
}

std::string Describe(const std::vector<RecordBreak>& breaks, const BreakPlaces& p) {
    if (breaks.empty()) return "none";
    std::vector<unsigned> pairs;
    for (const RecordBreak& b : breaks)
        if (std::find(pairs.begin(), pairs.end(), b.pair) == pairs.end()) pairs.push_back(b.pair);
    std::string text = Text("%zu %s of %zu %s, %ld frames: %ld at the lost spans, %ld the drops' "
                            "halves, %ld the tracks' stalls, %ld of no count",
                            p.breaks, p.breaks == 1 ? "break" : "breaks", pairs.size(),
                            pairs.size() == 1 ? "pair" : "pairs", p.frames, p.inLostSpans,
                            p.ofHalves, p.ofStalls, p.none);
    if (p.backwards > 0) text += Text(", %ld frames delivered again", p.backwards);
    for (std::size_t i = 0; i < breaks.size(); ++i) {
        const RecordBreak& b = breaks[i];
        text += Text("%spair %u at programme frame %ld (%ld frames)", i == 0 ? "; " : ", ",
                     b.pair + 1, b.from, b.length);
    }
    return text;
}

LatePlaces PlaceLate(const Transfer& t, const std::vector<LostSpan>& lost,
                     std::vector<long> starts, long late, long packetFrames) {
    LatePlaces places;
    if (late <= 0 || packetFrames <= 0) return places;
    std::sort(starts.begin(), starts.end());
    // The silence in place that runs on from programme frame `at`: where it ends.
    const auto silentUntil = [&t](long at) {
        long end = at;
        for (const Deviation& d : t.deviations) {
            if (!d.InPlaceSilence()) continue;
            const long from = d.programmeFrame, to = d.programmeFrame + d.length;
            // A stretch split by a frame of the programme's own silence runs on.
            if (from <= end && to > end) end = to;
            else if (d.silentBefore > 0 && from - d.silentBefore == end) end = to;
        }
        return end;
    };
    const auto packets = [packetFrames](long frames) {
        return frames > 0 ? (frames + packetFrames - 1) / packetFrames : 0;
    };
    long within = 0, after = 0;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const long s = starts[i];
        const long next = i + 1 < starts.size() ? starts[i + 1] : LONG_MAX;
        const LostSpan* in = nullptr;
        for (const LostSpan& span : lost)
            if (span.from >= 0 && span.starts.empty() && s >= span.from &&
                s < span.from + span.length)
                in = &span;
        if (in == nullptr) continue;
        places.placed = true;
        const long spanEnd = in->from + in->length;
        within += packets(std::min(spanEnd, next) - s);
        if (next > spanEnd && t.checked)
            after += packets(std::min(silentUntil(spanEnd), next) - spanEnd);
    }
    if (!places.placed) return places;
    places.after = std::min(after, late);
    places.within = std::min(within, late - places.after);
    places.elsewhere = late - places.after - places.within;
    return places;
}

}  // namespace demo
