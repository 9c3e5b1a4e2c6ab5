// Whether what came back (a receiver's file, the host's recording) is the programme bit-exact,
// and where it is not, what was found there: silence or other frames in place of the
// programme's, frames inserted (silence, or the programme repeated from earlier), programme
// frames skipped, or a file that ends before the programme does. A file with any of these is not
// whole; it is whole "apart from the losses reported" only where every one is the silence of a
// reported loss of its own direction, in its own place.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace demo {

// One stretch of the file that is not the programme where it belongs. Programme frames count
// from the programme's first sounding frame.
struct Deviation {
    enum class Kind {
        Silence,   // digital silence in place of `length` programme frames
        Changed,   // other frames in place of `length` programme frames
        Inserted,  // `length` frames of silence or other sound before `programmeFrame`
        Repeated,  // `length` frames of the programme from `from` on, before `programmeFrame`
        Skipped,   // `length` programme frames from `programmeFrame` on never came
        Cut,       // the file holds none of the `length` programme frames from `programmeFrame`
    };
    Kind kind = Kind::Changed;
    long programmeFrame = 0;
    long fileFrame = 0;  // the file's frame where it begins
    long length = 0;
    long from = -1;            // Repeated: the programme frame the repeated frames began at
    bool silent = false;       // Inserted: the inserted frames are digital silence
    long late = 0;             // the programme after it lies this many frames later in the file
                               // than where the file began it (earlier when negative)
    long copy = -1;            // in a recording of the programme played in a loop: which copy
                               // (from 0) `programmeFrame` belongs to; -1 in any other
    long silentBefore = 0;     // Silence: frames of the programme's own silence, in place,
                               // between it and a stretch of silence just before it
    // Silence of the programme's own length with the programme after it where it belongs.
    bool InPlaceSilence() const { return kind == Kind::Silence && late == 0; }
};
std::string Describe(const Deviation& deviation);

// Where the programme lies in what came back, and how much of it came back bit-exact.
struct Transfer {
    bool checked = false;
    long offset = -1;     // the file's frame that holds (or should hold) the programme's first
                          // sounding frame
    long exact = 0;       // programme frames that came unchanged and where they belong
    long resumed = 0;     // times the programme was found again after a deviation
    long total = 0;       // programme frames from its first sounding one; in a loop, every
                          // copy's up to the file's end
    bool looped = false;  // the file was judged as a recording of the programme in a loop
    long copies = 0;      // in a loop: the copies the file holds or began
    std::string why;      // why nothing could be compared, or the first deviation
    std::vector<Deviation> deviations;  // in the file's order
    // Frames of the deviations of one kind: of the programme for silence and changed frames in
    // place, skipped and missing ones, of the file for inserted and repeated ones. The
    // programme's frames add up: exact + silence + changed + skipped + missing = total.
    long Frames(Deviation::Kind kind) const;
    bool BitExact() const {
        return checked && deviations.empty() && why.empty() && exact == total && total > 0;
    }
};
// Both interleaved, of `channels` channels.
using Samples = std::vector<std::int32_t>;
// The programme is found again after a deviation of any length by the values of its frames
// (its runs of frames hashed), its run in place taken before one elsewhere. With `looped`, the
// file is a recording of the programme played over and over: every copy it holds is judged, to
// the file's end.
Transfer Compare(const Samples& received, const Samples& programme, unsigned channels = 2,
                 bool looped = false);

// A count a direction reported, as the silence it may have left in place: up to `length`
// programme frames (from the first sounding one), each frame of it taken by one stretch only,
// and only where the count says it lies:
//  - `from` >= 0: within [from, from + length) (a lost span, placed by the engine's clock), or
//    within [from, from + reach) where `reach` is longer (a stall, placed by the transport's
//    report of it, which says where it began to within a spread);
//  - `from` < 0 with `starts`: in stretches that begin at one of them (a run of late packets,
//    of which the node names the first), or that follow such a stretch after fewer than
//    `joins` frames in place (a packet late in part has its later frames written, the run going
//    on after them);
//  - `from` < 0 without: anywhere (a count whose place is not said).
// A loss on the wire leaves a gap in the RTP timestamps, which a receiver that writes what it
// gets closes up: with `closedUp`, the loss may show as exactly its frames skipped in its place.
// A closed-up count of no place (`from` < 0: what a receiver's own socket dropped) is gaps only,
// anywhere, up to its frames, never silence.
struct LostSpan {
    LostSpan() = default;
    LostSpan(long from_, long length_, bool closedUp_ = false, std::vector<long> starts_ = {},
             long joins_ = 0)
        : from(from_),
          length(length_),
          closedUp(closedUp_),
          starts(std::move(starts_)),
          joins(joins_) {}
    long from = -1;
    long length = 0;
    bool closedUp = false;
    std::vector<long> starts;
    long joins = 0;
    long reach = 0;
};
// Whether every deviation of `transfer` is the silence of `lost` in place (or the gap a loss
// left, closed up), each place within `slack` frames of where its count puts it; false for a
// transfer with no deviation or none compared.
bool OnlyLosses(const Transfer& transfer, const std::vector<LostSpan>& lost, long slack);
// "bit-exact, all N programme frames", "bit-exact apart from the losses reported: ..." (each
// deviation the silence of a reported loss of the direction, in place), or "NOT bit-exact: ..."
// naming the deviations.
std::string Describe(const Transfer& transfer, const std::vector<LostSpan>& lost, long slack);
// The short verdict on a transfer that is not bit-exact, for a failed step's line: "not
// bit-exact: 768 frames of silence in 2 stretches, each a reported loss", or what it holds that
// the losses do not account for; empty for a bit-exact one.
std::string Shortfall(const Transfer& transfer, const std::vector<LostSpan>& lost, long slack);

// A file of several channels judged channel by channel as well: a record's channels come in
// pairs, each pair's deliveries and each channel's track of their own, so a frame may hold
// silence on some channels while the rest of it is in place. Each channel is compared with the
// programme's same channel and judged against its own counts: those of the whole frame and
// those of its track and pair alone.
struct ByChannel {
    std::vector<Transfer> channels;
    std::vector<std::vector<LostSpan>> lost;  // each channel's counts
};
// Each channel of `received` against the same of `programme` (both of `channels`).
std::vector<Transfer> CompareChannels(const Samples& received, const Samples& programme,
                                      unsigned channels);
// Whether every channel is bit-exact or holds only its counts' silence, in place, and one at
// least is not bit-exact.
bool OnlyLosses(const ByChannel& byChannel, long slack);
// As the verdicts above, where a file whose frames are not only silence in place is judged
// channel by channel: "bit-exact apart from the losses reported, channel by channel: ..." when
// each channel's deviations are its own counts' silence in its place.
std::string Describe(const Transfer& transfer, const std::vector<LostSpan>& lost, long slack,
                     const ByChannel* byChannel);
std::string Shortfall(const Transfer& transfer, const std::vector<LostSpan>& lost, long slack,
                      const ByChannel* byChannel);

// A pair's delivery that did not follow on from the one before: from programme frame `from`
// (the position that was next), `length` frames that none of the pair's deliveries held
// (negative: the delivery came that much before the next position).
struct RecordBreak {
    unsigned pair = 0;  // of the record's pairs, from 0: channels 2 x pair and the next
    long from = 0;
    long length = 0;
};
// What each of a pair's breaks was: the lost spans' (`placed`, the frame's counts with a
// place), where it lies within `near` frames of one (a loss takes the engine's halves whole, so
// the break is longer than the span and may begin before it); then up to `halves` frames of the
// drops' halves, of no place; then the pair's tracks' stalls (`stallSamples`, by the record's
// channel; the smaller of a pair's two, the frames both its channels left), which the break
// places; what is left no count holds.
struct BreakPlaces {
    std::size_t breaks = 0;
    long frames = 0, inLostSpans = 0, ofHalves = 0, ofStalls = 0, none = 0, backwards = 0;
};
BreakPlaces PlaceBreaks(const std::vector<RecordBreak>& breaks, const std::vector<LostSpan>& placed,
                        long near, long halves, const std::vector<long>& stallSamples);
// The counts that may have left one channel silent: the frame's (`frame`), and its track's
// stalls (`stallSamples`), placed first at its pair's breaks (`breaks`) that lie more than
// `near` frames from a span of the frame's, and anywhere with the rest, the track's samples
// being its frames.
std::vector<LostSpan> ChannelLosses(const std::vector<LostSpan>& frame, long stallSamples,
                                    const std::vector<RecordBreak>& breaks, long near);
// "3 breaks of 2 pairs, 3072 frames: 1024 at the lost spans, 0 the drops' halves, 2048 the
// tracks' stalls, 0 of no count; pair 4 at programme frame 125248 (1024 frames), ...", every
// one named.
std::string Describe(const std::vector<RecordBreak>& breaks, const BreakPlaces& places);

// Where a sink's late packets lay against the lost spans (`lost`, those with a place; each a
// run's packets from one of `starts` up to the next, `packetFrames` each). A run begun in a lost
// span lies there up to the span's end; what of it goes on after the span is the silence the
// record holds there, running on from the span's. What neither places lies elsewhere.
struct LatePlaces {
    bool placed = false;  // some run began within a lost span
    long within = 0, after = 0, elsewhere = 0;
};
LatePlaces PlaceLate(const Transfer& transfer, const std::vector<LostSpan>& lost,
                     std::vector<long> starts, long late, long packetFrames);

}  // namespace demo
