// Whether what came back (a receiver's file, the host's recording) is the programme bit-exact,
// and where it is not, what was found there: silence or other frames in place of the
// programme's, frames inserted (silence, or the programme repeated from earlier), programme
// frames skipped, or a file that ends before the programme does. A file with any of these is not
// whole; it is whole "apart from the losses reported" only where every one is the silence of a
// reported loss of its own direction, in its own place.
#pragma once

#include <cstdint>
#include <string>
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
    long total = 0;       // programme frames from its first sounding one
    std::string why;      // why nothing could be compared, or the first deviation
    std::vector<Deviation> deviations;  // in the file's order
    bool BitExact() const {
        return checked && deviations.empty() && why.empty() && exact == total && total > 0;
    }
};
// Both interleaved, of `channels` channels.
using Samples = std::vector<std::int32_t>;
Transfer Compare(const Samples& received, const Samples& programme, unsigned channels = 2);

// A loss a direction reported: the programme frames (from its first sounding one) it silenced,
// or, with `from` below 0, a loss whose place is not known (a packet a sink counted late or
// missing), which may account for silence in place of up to `length` frames anywhere. A loss on
// the wire leaves a gap in the RTP timestamps, which a receiver that writes what it gets closes
// up: with `closedUp`, the loss may show as exactly its frames skipped in its place.
struct LostSpan {
    long from = -1;
    long length = 0;
    bool closedUp = false;
};
// Whether every deviation of `transfer` is the silence of one of `lost` in place (or the gap it
// left, closed up), within `slack` frames of where the loss put it; false for a transfer with no
// deviation or none compared.
bool OnlyLosses(const Transfer& transfer, const std::vector<LostSpan>& lost, long slack);
// "bit-exact, all N programme frames", "bit-exact apart from the losses reported: ..." (each
// deviation the silence of a reported loss of the direction, in place), or "NOT bit-exact: ..."
// naming the deviations.
std::string Describe(const Transfer& transfer, const std::vector<LostSpan>& lost, long slack);

}  // namespace demo
