// What the example host does on every platform: its options, the programme it plays (a counting
// ramp, then music-like material), the check that what came back is the programme bit-exact,
// the studio's Pellix meters and libebur128's reading beside them, the transport's place on the
// engine's clock (for latencies), a progress line a second and the summary.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "examples/tic_lateness.h"
#include "examples/transfer_check.h"
#include "kivo/tmcontrol/pellix_metering_interface.h"
#include "platform/com/com_ptr.h"
#include "tarn/com/state/manager_later_interfaces.h"
#include "tarn/studio/studio_interfaces.h"
#include "tarn/typelib/tarnlib.h"

namespace demo {

struct Options {
    std::string platform = "rtx";  // "rtx" or "native"
    std::string output = "out/demo";
    std::string play;              // a WAV of the user's; empty: the generated programme
    double seconds = 6.0;          // of music after the ramp
    unsigned channels = 2;         // the programme's: 2, or sessions of 8 up to 64
    std::string library, driverFiles, vorak, nicDriver, sender, jackDriver;
    std::string probe;  // the script that times a stream's first sounding frame on the wire
};

// The options, with the build tree's programs as defaults; false with what was wrong.
bool ParseOptions(int argc, char** argv, Options* options, std::string* error);
const char* Usage();

// The host's own lines and errors (standard output and error themselves carry what the library
// and its processes print, into engine.log).
void SetOutput(std::FILE* out, std::FILE* errors);
// Sends what the library and its processes print (standard output and error) to `engineLog`
// and the host's own lines and errors to the terminal (SetOutput, and the failed checks'
// output), all line-buffered. False, said on the terminal, when it cannot.
bool PrintsToEngineLog(const std::string& engineLog, const char* host);
// The host's own streams, closed at its end.
void CloseOutput();
__attribute__((format(printf, 1, 2))) void Say(const char* format, ...);
__attribute__((format(printf, 1, 2))) void Complain(const char* format, ...);
// A step that did not hold, said as it is ("HOST: FAILED: what"), and counted as a failure.
void Fail(const std::string& what);

inline constexpr ULONG kRate = 48000;

// Whether this process may run threads under real-time scheduling (the engine's threads ask for
// it, and fall back to normal scheduling when refused).
bool RealTimeSchedulingAllowed();
// Whether this process may start programs at the nice value `nice` (below 0: ahead of the
// machine's other work).
bool NiceValueAllowed(int nice);

// How the peers, which stand for other machines, run ahead of the machine's other work: the
// lowest real-time priority, below every engine thread, where this process may give it; else a
// nice value below 0 where it may give that; else neither.
struct PeerPriority {
    std::vector<std::string> command;  // put before a peer's own
    std::string said;
};
const PeerPriority& PeersPriority();

// Interleaved stereo 24-bit samples (as int32).
using Samples = std::vector<std::int32_t>;

// The ramp's frames (left 1, 2, 3..., right -1, -2, -3...) followed by `seconds` of a
// deterministic piece: chords, a bass line and a melody with envelopes, peaks near -3 dBFS.
Samples Programme(double seconds);
// Channels first..first+count-1 of the programme carried on more channels than its two
// (tarn::com::road::ChannelSample), interleaved.
Samples ChannelsOf(const Samples& stereo, unsigned first, unsigned count);
// A 24-bit stereo 48 kHz WAV; false with the reason when it is anything else.
bool ReadProgramme(const std::string& file, Samples* samples, std::string* why);

// libebur128's integrated loudness (LUFS) and true peak (dBTP, the louder channel) of a WAV.
struct Loudness {
    bool valid = false;
    double integrated = 0, truePeak = 0;
};
Loudness ReadLoudness(const Samples& samples);

// The studio's Pellix meters on its two buses.
class Meters {
public:
    bool Attach(ITarnStudio* studio);
    void Reset();  // integration and holds from now
    struct Reading {
        bool valid = false;
        float momentary = -70, integrated = -70, truePeakMax = -70;
    };
    Reading Read();

private:
    platform::com::ComPtr<ITarnPellixMetering> face_;
};

// The engine's load as the library gives it to a host (ITarnTessel::GetCoreLoad): each
// processor's highest busy share of one of the engine monitor's intervals since the reading
// before, a share being the processor time the engine's threads used there. Read
// more often than the monitor's interval, each reading is one interval's, every processor's
// of the same interval: their sum is what the engine's threads used then, as /proc counts it,
// and the mean of the readings the engine's load over the span. Kept: the busiest processor's
// share, and the shares of all added up.
class EngineLoad {
public:
    // Readings at most this far apart: well within the monitor's interval (250 ms).
    static constexpr std::chrono::milliseconds kEvery{100};
    bool Attach(IUnknown* manager);
    void Detach() { face_.Reset(); }
    void Restart();  // readings from now
    // A reading when kEvery has passed since the last; call it often.
    void Poll();
    // Ends a line's stretch: `last` figures are the readings' since the previous Sample.
    void Sample();
    struct Reading {
        int samples = 0, overloads = 0;  // readings, and those that said overloaded
        double mean = 0, worst = 0, last = 0;  // shares of 1, over the others
        double totalMean = 0, totalWorst = 0, totalLast = 0;  // all processors' shares added up
    };
    Reading Read() const { return reading_; }

private:
    bool Busiest(float* load, bool* overload, float* total = nullptr);
    platform::com::ComPtr<ITarnTessel> face_;
    Reading reading_;
    double sum_ = 0, totalSum_ = 0;
    double lineSum_ = 0, lineTotalSum_ = 0;
    int lineReadings_ = 0;
    std::chrono::steady_clock::time_point next_{};
};

// The studio's transport against the engine's clock: at the first timecode interrupt that finds
// it moving, playing or recording, the clock's sample stamp (LXI) and the transport's position,
// so a position's clock time from the start on is known.
class TransportClock final : public ITarnSynchroAdviseSink {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override { return --references_; }
    HRESULT OnTcInterrupt(tagTarnSyncMode mode, LONGLONG lxi, LONGLONG lri, LONGLONG vli,
                          BYTE* ltc, BYTE* vitc, ULONG count) override;
    HRESULT AutoSetMode(tagTarnSyncMode, FLOAT) override { return S_OK; }
    HRESULT OnChasing(tagTarnChasingStatus, tagTarnSyncMode, FLOAT) override { return S_OK; }

    ITarnSynchro* synchro = nullptr;
    // Clock stamp minus transport position at that interrupt.
    bool Offset(LONGLONG* offset) const;
    void Clear();

private:
    std::atomic<ULONG> references_{1};
    mutable std::mutex lock_;
    bool have_ = false, seen_ = false;
    LONGLONG start_ = 0, last_ = 0;
};

// One line a second while something is waited for: transport position, lock, lost periods,
// meters.
class Progress {
public:
    std::function<std::string()> lock;
    ITarnSynchro* synchro = nullptr;
    Meters* meters = nullptr;
    const std::atomic<int>* lostPeriods = nullptr;
    EngineLoad* load = nullptr;  // sampled with each line
    void Poll();
    void Restart() {
        next_ = {};
        overloadsSaid_ = 0;
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), next_{};
    int overloadsSaid_ = 0;
};

// The summary, said and kept for summary.txt.
class Summary {
public:
    void Add(const std::string& line);
    bool Write(const std::string& file) const;
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace demo
