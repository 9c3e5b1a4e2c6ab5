/*
 * Gives a demo audio host its output streams, command-line options, test programme, meter and load
 * readings, and progress lines. PrintsToEngineLog splits the terminal from the log first, and from
 * then on Say, Complain and the progress and summary lines go through two shared stream pointers
 * until CloseOutput puts them back. ParseOptions settles the settings; Programme or ReadProgramme
 * yields interleaved stereo samples, which ChannelsOf spreads over more channels. While something
 * plays, Progress::Poll is called often: it drives EngineLoad's readings and, once a second, joins
 * them with the transport position and Meters into one line. TransportClock is filled from the
 * engine's timecode callback, under its own lock.
 */
#include "examples/demo_host.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "tarn/com/tests/host_steps.h"
#include "tarn/com/tests/road_ramp.h"

namespace demo {

namespace {

// Being equal to stdout and stderr means "not replaced": CloseOutput compares against them to
// decide what it has to close.
std::FILE* g_out = stdout;
std::FILE* g_errors = stderr;

// Formats in two passes, the first to measure and the second to write. A va_list is used up by one
// pass, hence the copy. A formatting error, which gives a negative size, comes back as an empty
// string.
std::string FormatList(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    // The size leaves out the terminating null, so "%d" with -10 measures 3. The extra byte
    // allowed here is the string's own terminator, which is overwritten with the same null.
    if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

// The build tree's own programs, compiled in by the examples' CMake.
#ifndef TARN_DEMO_LIBRARY
#define TARN_DEMO_LIBRARY ""
// The guard tests TARN_DEMO_LIBRARY alone, so a build that defines it has to define all the others
// as well.
#define TARN_DEMO_DRIVER_FILES ""
#define TARN_DEMO_VORAK ""
#define TARN_DEMO_NIC_DRIVER ""
#define TARN_DEMO_SENDER ""
#define TARN_DEMO_JACK_DRIVER ""
#define TARN_DEMO_PROBE ""
#endif

// Takes the text only if all of it is a finite number: "6s", an empty text, "nan" and "inf" are
// refused. *value is written even then, so callers must look at the result first.
bool Number(const char* text, double* value) {
    char* end = nullptr;
    *value = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(*value);
}

}  // namespace

// Takes over the streams without closing the ones they replace.
void SetOutput(std::FILE* out, std::FILE* errors) {
    g_out = out;
    g_errors = errors;
}

// The terminal's descriptors are duplicated before anything else, because reopening stdout onto
// the log would otherwise lose the way back to the terminal.
bool PrintsToEngineLog(const std::string& engineLog, const char* host) {
    const int ownOut = ::dup(STDOUT_FILENO), ownErr = ::dup(STDERR_FILENO);
    std::FILE* out = ownOut >= 0 ? ::fdopen(ownOut, "w") : nullptr;
    std::FILE* errors = ownErr >= 0 ? ::fdopen(ownErr, "w") : nullptr;
    std::fflush(stdout);
    std::fflush(stderr);
    // stderr is made a duplicate of the reopened stdout instead of opening the log again: both
    // then share one file position, and neither overwrites the other's text.
    if (out == nullptr || errors == nullptr ||
        std::freopen(engineLog.c_str(), "w", stdout) == nullptr ||
        ::dup2(STDOUT_FILENO, STDERR_FILENO) < 0) {
        // The message goes to the duplicate of the terminal's stderr where there is one, since
        // stderr itself may already have been redirected.
        std::fprintf(errors != nullptr ? errors : stderr, "%s: cannot write %s\n", host,
                     engineLog.c_str());
        if (out != nullptr) std::fclose(out);
        if (errors != nullptr) std::fclose(errors);
        return false;
    }
    SetOutput(out, errors);
    // Fail and the machine's checks write to this stream and not to g_errors, so it has to be
    // redirected separately.
    tessel_machine::FailureOutput() = errors;
    // Buffering is set before the first write to the new streams. A stream on a file is fully
    // buffered by default, which would delay lines and mix up the order of stdout and stderr in
    // the log.
    std::setvbuf(out, nullptr, _IOLBF, 0);
    std::setvbuf(errors, nullptr, _IOLBF, 0);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
    return true;
}

// The probes run once, on the first call, and the answer is kept for the life of the process. The
// choices are tried from strongest to weakest, and `said` describes the one taken.
const PeerPriority& PeersPriority() {
    static const PeerPriority priority = [] {
        // The probe asks for SCHED_FIFO while chrt sets round robin. Linux grants both under the
        // same permission and the same priority range, so one answer serves for the other.
        if (RealTimeSchedulingAllowed())
            return PeerPriority{{"chrt", "--rr", "1"},
                                "at real-time priority 1 (round robin, below every engine "
                                "thread), ahead of the machine's other work"};
        constexpr int kAhead = -10;
        if (NiceValueAllowed(kAhead))
            return PeerPriority{{"nice", "-n", std::to_string(kAhead)},
                                Format("at nice %d, ahead of the machine's other work", kAhead)};
        return PeerPriority{{}, "at the priority this user may have (no higher one allowed)"};
    }();
    return priority;
}

// Closes only streams that were replaced, so a second call does nothing. The pointers go back to
// stdout and stderr so that a later Say or Complain does not write to a closed stream.
void CloseOutput() {
    if (g_out != stdout) std::fclose(g_out);
    if (g_errors != stderr) std::fclose(g_errors);
    g_out = stdout;
    g_errors = stderr;
    // PrintsToEngineLog made this the same stream as g_errors, which has just been closed.
    tessel_machine::FailureOutput() = stderr;
}

// Adds the host's name and the newline itself, so formats passed here carry neither.
void Complain(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fprintf(g_errors, "%s: ", tessel_machine::HostName());
    std::vfprintf(g_errors, format, args);
    std::fputc('\n', g_errors);
    va_end(args);
}

// The text is printed through "%s", so percent signs in it are harmless.
void Fail(const std::string& what) {
    ++tessel_machine::Failures();
    std::fprintf(tessel_machine::FailureOutput(), "%s: FAILED: %s\n", tessel_machine::HostName(),
                 what.c_str());
}

// Adds no newline: callers end their own lines, and on a line-buffered stream the text shows once
// they do.
void Say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(g_out, format, args);
    va_end(args);
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatList(format, args);
    va_end(args);
    return text;
}

// Tries it on a short-lived thread, because success would otherwise leave the caller itself
// running at real-time priority. The join comes before the result is read.
bool RealTimeSchedulingAllowed() {
    bool allowed = false;
    std::thread probe([&] {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();
    return allowed;
}

bool NiceValueAllowed(int nice) {
    bool allowed = false;
    // On its own thread, which takes the value alone and ends with it.
    std::thread probe([&] {
        // Linux keeps a nice value per thread, so the thread's id limits the change to it. Without
        // privilege a thread may go down to 20 minus RLIMIT_NICE: -10 needs a limit of at least
        // 30.
        allowed = ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice) == 0;
    });
    probe.join();
    return allowed;
}

// The defaults and ranges named here are repeated from Options and ParseOptions; a change in one
// place needs the same change in the others.
const char* Usage() {
    return "usage: example_road_host [--platform rtx|native] [--out DIR] [--play FILE.wav]\n"
           "                         [--length SECONDS] [--library PATH] [--driver-files DIR]\n"
           "                         [--vorak PATH] [--nic-driver PATH] [--sender PATH]\n"
           "                         [--jack-driver PATH] [--channels N]\n"
           "  --platform  rtx: the real-time engine on its network card (default);\n"
           "              native: the native platform on a JACK server\n"
           "  --out       the folder for the WAV files, engine.log and summary.txt (out/demo)\n"
           "  --play      a 24-bit stereo 48 kHz WAV to play instead of the generated programme\n"
           "  --length    seconds of music after the ramp in the generated programme (6)\n"
           "  --channels  the programme's channels on the rtx platform: 2 (one session each\n"
           "              way), or 8, 16, ... 64 (sessions of 8 channels each way) (2)\n";
}

// Works on a local copy, so *options is untouched on failure. False with an empty *error means
// help was asked for; false with a text means a mistake.
bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
    Options o;
    o.library = TARN_DEMO_LIBRARY;
    o.driverFiles = TARN_DEMO_DRIVER_FILES;
    o.vorak = TARN_DEMO_VORAK;
    o.nicDriver = TARN_DEMO_NIC_DRIVER;
    o.sender = TARN_DEMO_SENDER;
    o.jackDriver = TARN_DEMO_JACK_DRIVER;
    o.probe = TARN_DEMO_PROBE;
    struct Text {
        const char* name;
        std::string* value;
    };
    // Options that are stored as given need only a row here. The probe script has no row, so its
    // path comes from the build alone.
    const Text texts[] = {{"--platform", &o.platform},      {"--out", &o.output},
                          {"--play", &o.play},              {"--library", &o.library},
                          {"--driver-files", &o.driverFiles}, {"--vorak", &o.vorak},
                          {"--nic-driver", &o.nicDriver},   {"--sender", &o.sender},
                          {"--jack-driver", &o.jackDriver}};
    // Every option but help takes the next argument as its value, whatever that looks like. An
    // option given twice keeps the last value.
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") return error->clear(), false;
        if (i + 1 >= argc) return *error = name + " needs a value", false;
        const char* value = argv[++i];
        if (name == "--length") {
            // Up to ten minutes: the programme is held in memory twice over.
            if (!Number(value, &o.seconds) || o.seconds < 0 || o.seconds > 600)
                return *error = std::string("--length wants seconds from 0 to 600, not ") + value,
                       false;
            continue;
        }
        if (name == "--channels") {
            double channels = 0;
            // 24 passes; 12 fails with a remainder of 4 and 8.5 with 0.5. What passes is therefore
            // a whole number, and the cast below loses nothing.
            if (!Number(value, &channels) || (channels != 2 && (channels < 8 || channels > 64 ||
                                                               std::fmod(channels, 8) != 0)))
                return *error = std::string("--channels is 2 or a multiple of 8 up to 64, not ") +
                                value,
                       false;
            o.channels = static_cast<unsigned>(channels);
            continue;
        }
        const Text* text = std::find_if(std::begin(texts), std::end(texts),
                                        [&](const Text& t) { return name == t.name; });
        if (text == std::end(texts)) return *error = "unknown option " + name, false;
        *text->value = value;
    }
    // Checks across options wait until all are read, so their order on the command line does not
    // matter.
    if (o.platform != "rtx" && o.platform != "native")
        return *error = "--platform is rtx or native, not " + o.platform, false;
    if (o.output.empty()) return *error = "--out names no folder", false;
    if (o.platform == "native" && o.channels != 2)
        return *error = "--channels beyond 2 is for the rtx platform", false;
    // The machine links the programs from its own folder and the peers run elsewhere: paths
    // must hold from anywhere.
    namespace fs = std::filesystem;
    for (std::string* path : {&o.output, &o.play, &o.library, &o.driverFiles, &o.vorak,
                              &o.nicDriver, &o.sender, &o.jackDriver, &o.probe}) {
        std::error_code ec;
        // Empty paths stay empty: for `play` that selects the generated programme. The files need
        // not exist yet.
        if (!path->empty()) *path = fs::absolute(*path, ec).string();
    }
    *options = std::move(o);
    return true;
}

Samples Programme(double seconds) {
    using tarn::com::road::kRampFrames;
    using tarn::com::road::RampSample;
    Samples samples;
    // Whole frames, the fraction dropped: 6 s gives 288000 frames, or 576000 interleaved samples
    // after the ramp.
    const auto music = static_cast<std::size_t>(seconds * kRate);
    samples.reserve(2 * (kRampFrames + music));
    // The ramp goes in as it is, ahead of the music, and the scaling at the end does not touch it,
    // so its values stay exact.
    for (std::size_t n = 0; n < kRampFrames; ++n) {
        samples.push_back(RampSample(n, 0));
        samples.push_back(RampSample(n, 1));
    }
    // A minor, F, C, G: a chord a second at 120 beats a minute, a plucked bass on each beat and
    // an arpeggio in eighths moving between the sides.
    static constexpr double kChords[4][3] = {
        {57, 60, 64}, {53, 57, 60}, {48, 52, 55}, {55, 59, 62}};
    // Note numbers count semitones with 69 at 440 Hz: 57 is an octave lower, 220 Hz.
    const auto hz = [](double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); };
    std::vector<double> left(music), right(music);
    for (std::size_t n = 0; n < music; ++n) {
        const double t = static_cast<double>(n) / kRate;
        // The whole seconds choose the chord: t = 5.3 gives 5 % 4 = 1, the second row, with
        // inChord = 0.3.
        const auto bar = static_cast<std::size_t>(t) % 4;
        const double inChord = t - std::floor(t);
        const double* chord = kChords[bar];
        // The pad swells in and out with each chord.
        const double swell = std::min(1.0, inChord / 0.08) * std::min(1.0, (1.0 - inChord) / 0.05);
        double pad = 0;
        for (int k = 0; k < 3; ++k) {
            const double f = hz(chord[k]);
            pad += std::sin(2 * M_PI * f * t) + 0.3 * std::sin(2 * M_PI * 2 * f * t + k);
        }
        pad *= 0.08 * swell;
        // The fraction of the current half-second beat that has passed, restarting at 0 on each
        // beat: t = 5.3 gives 0.6.
        const double beat = t * 2.0 - std::floor(t * 2.0);
        const double bassFreq = hz(chord[0] - 12);
        double bass = 0;
        for (int h = 1; h <= 5; ++h) bass += std::sin(2 * M_PI * h * bassFreq * t) / h;
        // The decay leaves under 1 % by the end of the beat. The short rise over the first 0.005
        // of a beat, 2.5 ms, keeps the note from starting with a click.
        bass *= 0.25 * std::exp(-beat * 5.0) * std::min(1.0, beat / 0.005);
        const double eighth = t * 4.0 - std::floor(t * 4.0);
        // Four eighths to a chord: steps 0 to 2 play its notes an octave up, step 3 its middle
        // note two octaves up. At t = 5.3 the step is 21 % 4 = 1, note 57 + 12 = 69, so 440 Hz.
        const auto step = static_cast<int>(std::floor(t * 4.0)) % 4;
        const double note = step < 3 ? chord[step] + 12 : chord[1] + 24;
        const double pluck = 0.22 * std::exp(-eighth * 6.0) * std::min(1.0, eighth / 0.003) *
                             (std::sin(2 * M_PI * hz(note) * t) +
                              0.4 * std::sin(2 * M_PI * 3 * hz(note) * t));
        // The squares of the two side gains add up to 1, so the pluck keeps its power as it moves.
        // Even steps lean right: 0.5 on the left, about 0.87 on the right.
        const double pan = step % 2 == 0 ? 0.75 : 0.25;
        left[n] = pad + bass + pluck * std::sqrt(1 - pan);
        right[n] = pad + bass + pluck * std::sqrt(pan);
    }
    // Starts just above zero so that the division below holds when no music was asked for.
    double peak = 1e-9;
    for (std::size_t n = 0; n < music; ++n)
        peak = std::max({peak, std::fabs(left[n]), std::fabs(right[n])});
    const double scale = 0.7 * 8388607.0 / peak;  // about -3 dBFS at the loudest sample
    for (std::size_t n = 0; n < music; ++n) {
        samples.push_back(static_cast<std::int32_t>(std::lround(left[n] * scale)));
        samples.push_back(static_cast<std::int32_t>(std::lround(right[n] * scale)));
    }
    return samples;
}

// Walks the chunks itself to be able to say what is wrong with a file, and leaves the samples to
// ReadWav24 once the format is known to fit.
bool ReadProgramme(const std::string& file, Samples* samples, std::string* why) {
    const std::string bytes = tarn::com::road::ReadAll(file);
    // 44 bytes is the smallest plain WAV header: 12 for RIFF and WAVE, 24 for the format chunk, 8
    // for the data chunk's header.
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return *why = file + " is no WAV file", false;
    // WAV numbers are little-endian. The cast through unsigned char keeps bytes from 0x80 up from
    // being sign-extended into the upper bits.
    const auto u16 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::size_t size = u32(at + 4);
        if (bytes.compare(at, 4, "fmt ") == 0) {
            // The fields read below lie in the chunk's first 16 bytes. A shorter or cut-off chunk
            // ends the search and is reported like a missing one.
            if (size < 16 || at + 8 + 16 > bytes.size()) break;
            const unsigned format = u16(at + 8), channels = u16(at + 10), bits = u16(at + 22);
            const unsigned rate = u32(at + 12);
            // Format 1 is plain PCM. A file with the extensible tag, 65534, is refused even if its
            // samples are 24-bit.
            if (format != 1 || channels != 2 || rate != kRate || bits != 24)
                return *why = Format("%s is not 24-bit stereo PCM at 48 kHz (format %u, %u "
                                     "channels, %u Hz, %u bits)",
                                     file.c_str(), format, channels, rate, bits),
                       false;
            *samples = tarn::com::road::ReadWav24(file);
            if (samples->size() < 2) return *why = file + " holds no samples", false;
            // Clears the lowest bit so that only whole stereo frames remain: 7 samples become 6.
            samples->resize(samples->size() & ~std::size_t{1});
            return true;
        }
        // Chunks start on even offsets, so an odd size has a padding byte after it: a size of 5
        // moves on by 14.
        at += 8 + size + (size & 1);
    }
    return *why = file + " has no format chunk", false;
}

// Even-numbered carried channels take the left side and odd ones the right, by their number in the
// whole programme and not within this group. With first = 8 and count = 8, output index 10 is
// frame 1 of channel 10, taken from the left.
Samples ChannelsOf(const Samples& stereo, unsigned first, unsigned count) {
    const std::size_t frames = stereo.size() / 2;
    Samples samples(frames * count);
    for (std::size_t n = 0; n < frames; ++n)
        for (unsigned c = 0; c < count; ++c)
            samples[n * count + c] =
                tarn::com::road::ChannelSample(stereo[2 * n + (first + c) % 2], first + c);
    return samples;
}

// After a false return no meter is held, and Reset and Read do nothing useful but stay callable.
bool Meters::Attach(ITarnStudio* studio) {
    if (studio == nullptr ||
        studio->QueryInterface(IID_ITarnPellixMetering,
                               reinterpret_cast<void**>(face_.ReleaseAndGetAddressOf())) != S_OK)
        return false;
    static constexpr LONG kBuses[2] = {0, 1};
    // Braced initialisers run left to right, so the calls are made in this order, and all of them
    // even when one fails. Anything but S_OK counts as a failure.
    const HRESULT results[] = {face_->SetStereoLayout(2, kBuses, 0, 0),
                               face_->SetPaused(0, 0),
                               face_->SetRelativeGate(-10.0f),  // BS.1770's gate
                               face_->EnableMomentary(1, 0),
                               face_->EnableIntegrated(1, 0),
                               face_->EnableTruePeak(1, 0),
                               face_->EnableTruePeakMaximum(1, 0),
                               face_->SetLoudnessHoldTime(-1.0f)};
    const bool ok = std::all_of(std::begin(results), std::end(results),
                                [](HRESULT hr) { return hr == S_OK; });
    if (!ok) face_.Reset();
    return ok;
}

void Meters::Reset() {
    if (!face_) return;
    face_->ResetIntegration(1, 0);
    face_->ResetTruePeakHold(1, 0);
}

// Callers must check `valid`: the chain stops at the first call that fails, and the other fields
// may then be only partly filled.
Meters::Reading Meters::Read() {
    Reading r;
    if (!face_) return r;
    float values[3] = {-70, -70, -70}, maxima[3] = {}, seconds = 0;
    FLOAT* v = values;
    FLOAT* m = maxima;
    LONG gated = 0;
    // The updates come before the getters, so that the figures fetched are the ones just computed.
    r.valid = face_->UpdateLoudness(1, 0) == S_OK &&
              face_->UpdateLoudnessHistograms(1, 0) == S_OK && face_->UpdateTruePeak(1, 0) == S_OK &&
              face_->GetMomentaryValues(3, &v, &m, &seconds) == S_OK &&
              face_->GetIntegratedLoudness(&r.integrated, nullptr, &gated, nullptr, &seconds,
                                           nullptr) == S_OK &&
              face_->GetStereoTruePeakMaximum(&r.truePeakMax) == S_OK;
    // The pair's own momentary loudness follows its channels'.
    r.momentary = values[2];
    return r;
}

bool EngineLoad::Attach(IUnknown* manager) {
    face_.Reset();
    if (manager == nullptr ||
        manager->QueryInterface(IID_ITarnTessel,
                                reinterpret_cast<void**>(face_.ReleaseAndGetAddressOf())) != S_OK)
        return false;
    float load = 0;
    bool overload = false;
    // A trial reading: an interface that is present but gives no loads counts as not attached.
    if (!Busiest(&load, &overload)) face_.Reset();
    return static_cast<bool>(face_);
}

// Also drops the unfinished line's sums, so that the next Sample holds nothing from before.
void EngineLoad::Restart() {
    reading_ = {};
    sum_ = totalSum_ = lineSum_ = lineTotalSum_ = 0;
    lineReadings_ = 0;
    float load = 0;
    bool overload = false;
    Busiest(&load, &overload);  // the peak so far is not this stretch's
    next_ = std::chrono::steady_clock::now() + kEvery;
}

void EngineLoad::Poll() {
    const auto now = std::chrono::steady_clock::now();
    if (!face_ || now < next_) return;
    // Counted from now and not from the missed time, so a late call is not followed by a burst of
    // readings.
    next_ = now + kEvery;
    float load = 0, total = 0;
    bool overload = false;
    if (!Busiest(&load, &overload, &total)) return;
    ++reading_.samples;
    // An overloaded engine reports the overload in place of its load.
    if (overload) {
        ++reading_.overloads;
        return;
    }
    // At least 1 here, as this reading is counted and was not overloaded. With 10 readings of
    // which 2 overloaded, the means divide by 8.
    const int counted = reading_.samples - reading_.overloads;
    sum_ += load;
    totalSum_ += total;
    lineSum_ += load;
    lineTotalSum_ += total;
    ++lineReadings_;
    reading_.mean = sum_ / counted;
    reading_.totalMean = totalSum_ / counted;
    reading_.worst = std::max(reading_.worst, static_cast<double>(load));
    reading_.totalWorst = std::max(reading_.totalWorst, static_cast<double>(total));
}

// Polls first so that a reading already due still falls in the stretch being ended. With no usable
// reading in it, the previous `last` figures stand and nothing is divided by zero.
void EngineLoad::Sample() {
    Poll();
    if (lineReadings_ == 0) return;
    reading_.last = lineSum_ / lineReadings_;
    reading_.totalLast = lineTotalSum_ / lineReadings_;
    lineSum_ = lineTotalSum_ = 0;
    lineReadings_ = 0;
}

// Shares of 0.2, 0.5 and 0.1 give a load of 0.5 and a total of 0.8. On false the outputs may be
// partly filled.
bool EngineLoad::Busiest(float* load, bool* overload, float* total) {
    ULONG cores = 0;
    if (!face_ || face_->GetCoreCount(&cores) != S_OK || cores == 0) return false;
    // The engine's figure, not a count to walk memory by: a machine has no more than this.
    constexpr ULONG kMaxCores = 1024;
    *load = 0;
    *overload = false;
    if (total != nullptr) *total = 0;
    // Goes on after an overload, as a reading also begins the next span for the processor it asks
    // about.
    for (ULONG core = 0; core < std::min(cores, kMaxCores); ++core) {
        FLOAT share = 0, background = 0;
        LONG over = 0;
        if (face_->GetCoreLoad(core, 1, &share, &background, &over) != S_OK) return false;
        *load = std::max(*load, share);
        if (total != nullptr) *total += share;
        *overload = *overload || over != 0;
    }
    return true;
}

// A successful query hands the caller a reference it must release. Release never deletes the
// object, whose lifetime is its owner's affair.
HRESULT TransportClock::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ITarnSynchroAdviseSink) {
        *out = static_cast<ITarnSynchroAdviseSink*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT TransportClock::OnTcInterrupt(tagTarnSyncMode mode, LONGLONG lxi, LONGLONG, LONGLONG,
                                      BYTE*, BYTE*, ULONG) {
    // Ignores the interrupt unless the mode is play, record or both, with no other bit set.
    if (synchro == nullptr || (mode & (TarnSM_PLAY | TarnSM_RECORD)) == 0 ||
        (mode & ~(TarnSM_PLAY | TarnSM_RECORD)) != 0)
        return S_OK;
    std::lock_guard hold(lock_);
    LONGLONG position = 0;
    // The first offset found stands until Clear; later interrupts return here without asking for
    // the position.
    if (have_ || synchro->Get(&position) != S_OK) return S_OK;
    // A playing transport may wait on its first interrupts for the playback to be ready: its
    // clock is taken once it moves.
    if (seen_ && position != last_) {
        // Positions 0, 0, 480 are taken at the third interrupt. With a stamp of 96000 there,
        // start_ is 95520, and position 48000 falls at stamp 143520.
        start_ = lxi - position;
        have_ = true;
    }
    last_ = position;
    seen_ = true;
    return S_OK;
}

// *offset is written even when nothing was taken yet; it means something only on true.
bool TransportClock::Offset(LONGLONG* offset) const {
    std::lock_guard hold(lock_);
    *offset = start_;
    return have_;
}

// The old start_ and last_ may stay, since they are not relied on until these flags are set again.
// Needed before each new start whose offset is wanted.
void TransportClock::Clear() {
    std::lock_guard hold(lock_);
    have_ = seen_ = false;
}

void Progress::Poll() {
    const auto now = std::chrono::steady_clock::now();
    // Comes before the once-a-second check because the load wants a reading every 100 ms: calling
    // this only once a second would leave one reading to a line.
    if (load != nullptr) load->Poll();
    if (now < next_) return;
    next_ = now + std::chrono::seconds(1);
    // The time runs from the object's construction; Restart brings the next line forward but does
    // not set this back to zero.
    std::string line =
        Format("  %5.1f s", std::chrono::duration<double>(now - start_).count());
    LONGLONG position = 0;
    if (synchro != nullptr && synchro->Get(&position) == S_OK)
        line += Format("  position %9lld (%+.2f s)", static_cast<long long>(position),
                       static_cast<double>(position) / kRate);
    if (lock) line += "  " + lock();
    // Polls of the engine's status that found its lost-period flag, as the summary counts them.
    if (lostPeriods != nullptr) line += Format("  lost-period flag %d", lostPeriods->load());
    if (load != nullptr) {
        // Sample closes the line's stretch and must come before Read, or the line would show the
        // previous stretch's figures.
        load->Sample();
        const EngineLoad::Reading r = load->Read();
        // Tells of an overload only when the count has grown since the last line: going from 2 to
        // 3 is reported, staying at 3 is not.
        const bool overloaded = r.overloads > overloadsSaid_;
        overloadsSaid_ = r.overloads;
        if (overloaded) line += "  engine overloaded";
        // The summary's figure, every processor's share added up, so that the lines add up to it.
        else if (r.samples > 0)
            line += Format("  engine load %.1f %% (busiest processor %.1f %%)", r.totalLast * 100,
                           r.last * 100);
    }
    if (meters != nullptr) {
        const Meters::Reading r = meters->Read();
        if (r.valid)
            line += Format("  momentary %6.1f LUFS  integrated %6.1f LUFS  true peak %5.1f dBTP",
                           r.momentary, r.integrated, r.truePeakMax);
    }
    Say("%s\n", line.c_str());
}

void Summary::Add(const std::string& line) {
    lines_.push_back(line);
    Say("%s\n", line.c_str());
}

// Replaces an existing file. One that cannot be opened leaves the stream failed, and the result is
// false.
bool Summary::Write(const std::string& file) const {
    std::ofstream out(file);
    for (const std::string& line : lines_) out << line << '\n';
    return static_cast<bool>(out);
}

}  // namespace demo
