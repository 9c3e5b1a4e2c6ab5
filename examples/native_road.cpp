// The example host on the native platform: the engine runs inside the library, its periods
// coming from the audio driver over a JACK server. One studio plays streams 1-2 through strips
// and masters to lives out 1-2 (the driver's JACK outputs); the driver's outputs are connected
// back to its own inputs, and lives in 1-2 go through strips and masters to record streams 1-2,
// which the host writes to recorded.wav. The host uses the server it finds (JACK_DEFAULT_SERVER,
// else the default one), as a workstation does: it starts none, and adds no connection but its
// own client's, which go with the client.
#include "examples/native_road.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "examples/native_settings.h"
#include "examples/studio_host.h"
#include "platform/com/com_ptr.h"
#include "platform/com/runtime.h"
#include "platform/registry/registry.h"
#include "tarn/com/state/manager_later_interfaces.h"
#include "tarn/com/tests/host_steps.h"
#include "tarn/com/tests/road_ramp.h"
#include "tarn/typelib/tarnlib.h"

namespace demo {

namespace {

namespace fs = std::filesystem;
using namespace tessel_machine;
using namespace tarn::com::road;
using namespace std::chrono_literals;
using platform::com::ComPtr;
using tarn::studio::ITarnPlayback;
using tarn::studio::ITarnRecord;

struct Outcome {
    int lostPeriods = 0;
    Transfer recorded;
    bool latencyKnown = false;
    LONGLONG latency = 0;
    Meters::Reading meters;
    Loudness loudness;
    ULONG period = 0;
};

class NativeHost final : public StudioHost {
public:
    NativeHost(const Options& options, const Samples& programme, const JackServer& server)
        : StudioHost(programme, kNativeLostPeriods), options_(options), server_(server) {}
    ~NativeHost() { Release(); }

    void Run(ITarnManager9& manager, platform::RegistryKey& config, platform::RegistryKey& home) {
        manager_ = &manager;
        if (StartPlatform(config, home) && !Interrupted().load()) PlayAndRecord();
    }

    // The studio and the timecode go before the manager.
    void Release() {
        EndStudio();
        if (timeCode_) timeCode_->Stop();
        timeCode_.Reset();
        manager_ = nullptr;
    }

    Outcome Result() const {
        Outcome o = outcome_;
        o.lostPeriods = lostPeriods_;
        return o;
    }

private:
    bool StartPlatform(platform::RegistryKey& config, platform::RegistryKey& home) {
        // The engine follows the server's rate; the frame timer's ticks, on the driver's
        // clock, move the transport.
        if (!StartEngine(*manager_, TarnPT_HOST, "the native platform starts on the JACK driver",
                         config, home, &timeCode_, &outcome_.period))
            return false;
        Say("platform: native, the JACK driver on server \"%s\", %lu-sample periods\n",
            server_.name.c_str(), static_cast<unsigned long>(outcome_.period));
        return true;
    }

    void PlayAndRecord() {
        // Buses 1-2 carry the playback, buses 3-4 what comes back.
        if (!CreateStudio(8, 4)) return;
        progress_.lock = [] { return std::string("JACK's clock"); };
        const bool patched = PatchPlayAndRecord(*manager_, *studio_);
        if (!patched || !UnityMixer()) return EndStudio();
        const bool metered = meters_.Attach(studio_.Get());
        Check(metered, "the studio's Pellix meters read its buses");
        if (metered) progress_.meters = &meters_;
        player_.playback = playback_.Get();
        player_.programme = &programme_;
        const GUID ticket{0x4E617476, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
        HRESULT hr = playback_->SetPlaybackDataClient(&player_);
        if (hr == S_OK) hr = record_->SetRecordDataClient(&recorder_);
        if (hr == S_OK)
            hr = record_->AddInterleavedRecordDataRequest(ticket, 0, 1, TarnSDT_24BIT, 4096);
        // The native engine runs its studios in the order of their priorities, and none of
        // priority 0.
        if (hr == S_OK) hr = studio_->SetPriority(1);
        if (hr == S_OK) hr = manager_->RunStudio(studio_.Get());
        Check(hr == S_OK, "the engine runs the studio", hr);
        if (hr != S_OK) return EndStudio();
        Say("studio: playback streams 1-2 -> strips -> masters -> lives out 1-2 -> JACK, "
            "looped back -> lives in 1-2 -> strips -> masters -> record streams 1-2\n");
        // A pre-roll: the engine starts the tracks at the sync tick it was told on, which may
        // already lie behind its output.
        hr = synchro_->Set(-kPreRollFrames);
        // What was lost while the driver started is not the run's.
        PollDrops();
        lostPeriods_ = 0;
        meters_.Reset();
        if (hr == S_OK)
            hr = synchro_->SetMode(static_cast<tagTarnSyncMode>(TarnSM_PLAY | TarnSM_RECORD));
        Check(hr == S_OK, "the transport locates, plays and records", hr);
        if (hr != S_OK) return EndStudio();
        Say("transport: located to %lld, playing and recording\n",
            static_cast<long long>(-kPreRollFrames));
        // Half a second past the programme's end, with room for the loop's latency.
        const bool played = Until(
            [&] {
                LONGLONG at = 0;
                return synchro_->Get(&at) == S_OK && at > ProgrammeFrames() + 24000;
            },
            std::chrono::milliseconds(ProgrammeFrames() * 1000 / kRate) + 10s);
        Check(played || Interrupted().load(), "the programme plays out");
        Check(player_.refused == 0, "the engine takes every block of the programme");
        outcome_.meters = meters_.Read();
        synchro_->SetMode(TarnSM_STOP);
        PollDrops();
        Check(record_->RemoveRecordDataRequests(ticket) == S_OK, "the record request goes");
        Check(recorder_.malformed == 0, "every delivery is 24-bit stereo");
        if (recorder_.breaks > 0) Say("record: %s\n", recorder_.FirstBreak().c_str());
        Check(recorder_.breaks == 0 || lostPeriods_ > 0,
              "every delivery follows on from the one before, no period having been lost");
        EndStudio();
        const Samples samples = recorder_.Samples();
        Check(WriteWav(options_.output + "/recorded.wav", samples), "recorded.wav is written");
        Say("play and record: %s (%d requests, %d stalls), %llu frames recorded, studio "
            "stopped\n",
            played ? Format("%lld programme frames played", static_cast<long long>(ProgrammeFrames()))
                         .c_str()
                   : "stopped before the programme's end",
            player_.requests.load(), player_.stalls.load(),
            static_cast<unsigned long long>(recorder_.frames.load()));
        if (!played || Interrupted().load()) return;
        // Judged in the summary, against the lost periods.
        outcome_.recorded = Compare(samples, programme_);
        outcome_.loudness = ReadLoudness(samples);
        // One transport for both: the loop's latency is how much later the programme's first
        // sounding frame was recorded than it was played.
        if (outcome_.recorded.offset >= 0 && outcome_.recorded.exact > 0) {
            outcome_.latency = recorder_.firstSac + outcome_.recorded.offset - FirstSounding();
            outcome_.latencyKnown = true;
        }
    }

    const Options& options_;
    const JackServer& server_;
    ComPtr<ITarnTimeCode> timeCode_;
    Outcome outcome_;
};

void Summarise(const Options& options, const JackServer& server, const Outcome& o,
               Summary& summary) {
    const bool lost = o.lostPeriods > 0;
    // The JACK road says how often it lost periods, not where: silence in place is theirs,
    // anything else is not.
    const std::vector<LostSpan> lostSpans =
        lost ? std::vector<LostSpan>{{-1, LONG_MAX}} : std::vector<LostSpan>{};
    if (o.recorded.checked && !o.recorded.BitExact())
        Fail("the record is " + Shortfall(o.recorded, lostSpans, 0));
    summary.Add(Format("summary%s:", Interrupted().load() ? " (interrupted)" : ""));
    summary.Add(Format("  platform               native, JACK server \"%s\", %lu-sample periods",
                       server.name.c_str(), static_cast<unsigned long>(o.period)));
    summary.Add("  recorded by the host   " + Describe(o.recorded, lostSpans, 0));
    summary.Add(lost ? Format("  lost periods           reported at %d of the host's status polls "
                              "while the programme ran (polls that found the flag, not periods)",
                              o.lostPeriods)
                     : std::string("  lost periods           none"));
    summary.Add("  latency play -> record " +
                (o.latencyKnown ? Format("%lld samples (%.2f ms)", static_cast<long long>(o.latency),
                                         static_cast<double>(o.latency) * 1000.0 / kRate)
                                : std::string("not measured")) +
                ", through JACK and back on one transport");
    if (o.meters.valid)
        summary.Add(Format("  studio's Pellix meters integrated %.1f LUFS, true peak %.1f dBTP",
                           o.meters.integrated, o.meters.truePeakMax));
    else
        summary.Add("  studio's Pellix meters not read");
    if (o.loudness.valid)
        summary.Add(Format("  libebur128, recorded   integrated %.1f LUFS, true peak %.1f dBTP",
                           o.loudness.integrated, o.loudness.truePeak));
    summary.Add("  files                  " + options.output + "/{played,recorded}.wav, engine.log");
}

// A registry of the run's own unless the caller gave one; removed with the object.
class RunRegistry {
public:
    bool Make(std::string* why) {
        if (std::getenv("TARN_REGISTRY_DIR") != nullptr) return true;
        std::string pattern = (fs::temp_directory_path() / "tarn-native-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr ||
            ::setenv("TARN_REGISTRY_DIR", pattern.c_str(), 1) != 0) {
            *why = "no registry folder in " + fs::temp_directory_path().string();
            return false;
        }
        folder_ = pattern;
        return true;
    }
    ~RunRegistry() {
        if (folder_.empty()) return;
        ::unsetenv("TARN_REGISTRY_DIR");
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

private:
    std::string folder_;
};

}  // namespace

int RunNativeRoad(const Options& options, const Samples& programme, Summary& summary) {
    JackServer server;
    std::string why;
    if (!FindServer(&server, &why)) {
        Complain("%s: the native road plays through a running JACK server (scripts/demo --native "
                 "starts one when none runs)",
                 why.c_str());
        return 2;
    }
    Say("jack: server \"%s\" at %u Hz, %u-frame periods\n", server.name.c_str(), server.rate,
        server.period);
    RunRegistry registry;
    if (!registry.Make(&why)) {
        Complain("%s", why.c_str());
        return 2;
    }
    HRESULT hr = CallServerEntry(options.library.c_str(), platform::com::kDllRegisterServer);
    Check(hr == S_OK, "the library registers", hr);
    if (hr != S_OK) return 1;
    platform::RegistryKey config, home;
    const std::string client = "tarn-demo-" + std::to_string(::getpid());
    if (InstallJackDriver(options.jackDriver, client, &config, &home) && !Interrupted().load()) {
        Say("library: registered %s, the JACK driver as client \"%s\"\n", options.library.c_str(),
            client.c_str());
        std::optional<Outcome> outcome;
        WithManager(options.library, [&](ITarnManager9& manager) {
            NativeHost host(options, programme, server);
            host.Run(manager, config, home);
            host.Release();
            outcome = host.Result();
        });
        if (outcome) {
            Say("manager: released\n");
            Summarise(options, server, *outcome, summary);
        }
    }
    Check(CallServerEntry(options.jackDriver.c_str(), platform::com::kDllUnregisterServer) == S_OK,
          "the JACK driver unregisters");
    Check(CallServerEntry(options.library.c_str(), platform::com::kDllUnregisterServer) == S_OK,
          "the library unregisters");
    return Failures() == 0 && !Interrupted().load() ? 0 : 1;
}

}  // namespace demo
