// The example host on the main road: what a workstation does with the library when the engine's
// I/O is the network. It makes the road's machine (network namespaces with Vorak's card in the
// local one, the memory and network drivers, ptp4l as master and an mDNS daemon of its own),
// registers the library, creates "Tarn.Manager" in process through the component runtime,
// starts the Tessel platform with network I/O on Vorak's card and adds an L24 source and sink to
// the card's node. It then plays a 24-bit counting ramp through a studio to the source, which
// GStreamer and ffmpeg in the peer namespace write to WAV files, and records a GStreamer
// sender's ramp from the sink through a studio, which it writes to a WAV file itself.
// Usage: example_road_host <library> <driver files> <vorak> <nic driver> <sender script> <output>
// The output folder keeps played.wav, received-gst.wav, received-ffmpeg.wav and recorded.wav,
// and engine.log with what the library and its processes printed.
// Exit code 0 when every step held and every ramp arrived bit-exact; 1 when one did not (each is
// printed); 2 for bad arguments or a machine that cannot be set up. An interrupt ends the run
// early with 1. Everything the run started or made goes on every exit path.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/com/runtime.h"
#include "platform/ipc/object_name.h"
#include "ravenna/device/tessel_callbacks.h"
#include "tarn/com/manager_later_interfaces.h"
#include "tarn/com/tests/host_steps.h"
#include "tarn/com/tests/road_machine.h"
#include "tarn/com/tests/road_ramp.h"
#include "tarn/com/typelib/tarnlib.h"
#include "tarn/kernel/rtx_native_factory.h"

namespace {

namespace fs = std::filesystem;
using namespace tessel_machine;
using namespace tarn::com::road;
using namespace std::chrono_literals;
using platform::com::ComPtr;
using platform::testing::NetNamespaces;
using tarn::studio::ITarnPlayback;
using tarn::studio::ITarnRecord;

// The host's own lines: standard output itself goes to the engine's log, which the library's
// processes inherit.
std::FILE* g_out = stdout;

__attribute__((format(printf, 1, 2))) void Say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(g_out, format, args);
    va_end(args);
}

// Waits for `condition` within `limit`; false at once on an interrupt.
template <class F>
bool Until(F condition, std::chrono::milliseconds limit) {
    return Eventually([&] { return Interrupted().load() || condition(); }, limit) &&
           !Interrupted().load();
}

struct Arguments {
    std::string library, driverFiles, vorak, nicDriver, sender, output;
};

// What the run found, for the summary.
struct Outcome {
    bool periodsLost = false;
    long gstFrames = -1, ffmpegFrames = -1, recordedFrames = -1;
    std::string gstWhy, ffmpegWhy, recordedWhy;
};

class RoadHost {
public:
    RoadHost(RoadMachine& machine, const Arguments& args) : machine_(machine), args_(args) {}
    ~RoadHost() { Release(); }

    void Run(ITarnManager9& manager, platform::RegistryKey& config, platform::RegistryKey& home) {
        manager_ = &manager;
        if (!StartPlatform(config, home) || Interrupted().load() || !AddStreams()) return;
        Play();
        if (!Interrupted().load()) Record();
    }

    // The studios, streams and timecode go before the manager: a running studio keeps the
    // manager, and with it Vorak, alive.
    void Release() {
        EndStudio();
        if (device_ != nullptr) {
            if (sourceId_ != 0) Check(device_->remove_stream(sourceId_), "the source goes");
            if (sinkId_ != 0) Check(device_->remove_stream(sinkId_), "the sink goes");
            sourceId_ = sinkId_ = 0;
        }
        if (timeCode_) timeCode_->Stop();
        timeCode_.Reset();
        device_ = nullptr;
        manager_ = nullptr;
    }

    const Outcome& Result() const { return outcome_; }

private:
    bool StartPlatform(platform::RegistryKey& config, platform::RegistryKey& home) {
        const auto type =
            static_cast<tagTarnPlateformType>(TarnPT_RTXNATIVE | TarnPT_IODEVICES | TarnPT_RAVENNA);
        HRESULT hr =
            manager_->InitPlatforms(TarnMT_STANDARD, type, nullptr, 0, &config, &home, nullptr);
        Check(hr == S_OK, "the Tessel platform starts with network I/O on Vorak's card", hr);
        if (hr != S_OK) {
            std::fprintf(stderr, "%s", ReadAll(machine_.Path("driver.log")).c_str());
            return false;
        }
        ULONG frame = 0;
        manager_->GetFrameSize(&frame);
        Say("platform: Tessel with network I/O on %s, %lu-sample periods\n", kCardAddress,
            static_cast<unsigned long>(frame));
        // The node's ticks on the PTP grid are the studios' heartbeat.
        hr = manager_->QueryInterface(IID_ITarnTimeCode,
                                      reinterpret_cast<void**>(timeCode_.ReleaseAndGetAddressOf()));
        if (hr == S_OK) hr = timeCode_->Start();
        Check(hr == S_OK, "the timecode starts", hr);
        const bool ticking =
            hr == S_OK && Until(
                              [&] {
                                  LONG present = 0;
                                  return timeCode_->IsTimeCodePresent(&present) == S_OK &&
                                         present != 0;
                              },
                              30s);
        Check(ticking || Interrupted().load(), "the node ticks, locked to ptp4l");
        if (!ticking) {
            std::fprintf(stderr, "%s", ReadAll(machine_.Path("ptp4l.log")).c_str());
            return false;
        }
        Say("timecode: the node ticks on the PTP grid\n");
        return true;
    }

    // The node's own operations: a host in the library's process reaches them on the manager's
    // object, with the descriptors a network node writes from SDP.
    bool AddStreams() {
        device_ = dynamic_cast<device::Ctessel_device_callback*>(manager_);
        Check(device_ != nullptr, "the manager takes the node's operations");
        if (device_ == nullptr) return false;
        CRTP_stream_info source = StreamInfo(true, "Road Out", kSourceGroup, 5006, 0);
        CRTP_stream_info sink = StreamInfo(false, "Peer Ramp", kSinkGroup, 5004, 0);
        // 20 ms: room for a packet delayed by a loaded machine, well inside the sink's ring.
        sink.PlayOutDelay = 960;
        const bool added =
            device_->add_stream(&source, &sourceId_) && device_->add_stream(&sink, &sinkId_);
        Check(added, "an L24 source and sink are added to the node");
        if (added)
            Say("streams: source on lives out 1-2 to 239.1.19.2:5006, sink on lives in "
                "1-2 from 239.1.19.1:5004\n");
        return added;
    }

    bool CreateStudio() {
        HRESULT hr = manager_->CreateStudio(8, 2, studio_.ReleaseAndGetAddressOf());
        if (hr == S_OK)
            hr = studio_->QueryInterface(
                tarn::studio::IID_ITarnPlayback,
                reinterpret_cast<void**>(playback_.ReleaseAndGetAddressOf()));
        if (hr == S_OK)
            hr = studio_->QueryInterface(
                IID_ITarnSynchro, reinterpret_cast<void**>(synchro_.ReleaseAndGetAddressOf()));
        if (hr == S_OK)
            hr =
                studio_->QueryInterface(tarn::studio::IID_ITarnRecord,
                                        reinterpret_cast<void**>(record_.ReleaseAndGetAddressOf()));
        Check(hr == S_OK, "a studio of 8 inputs and 2 buses is created", hr);
        return hr == S_OK;
    }
    void EndStudio() {
        if (playback_) playback_->SetPlaybackDataClient(nullptr);
        if (record_) record_->SetRecordDataClient(nullptr);
        if (studio_ && manager_) {
            if (synchro_) synchro_->SetMode(TarnSM_STOP);
            manager_->StopStudio(studio_.Get());
        }
        synchro_.Reset();
        playback_.Reset();
        record_.Reset();
        studio_.Reset();
    }

    ULONG_PTR Source(tagTarnSourceType type, ULONG id) {
        tagTarnSOURCE source{type, id, TarnOM_EXCLUSIVE};
        ULONG_PTR handle = 0;
        Check(studio_->AcquireSource(&source, &handle) == S_OK, "a source is acquired");
        return handle;
    }
    ULONG_PTR Target(tagTarnTargetType type, ULONG id) {
        tagTarnTARGET target{type, id, TarnOM_EXCLUSIVE};
        ULONG_PTR handle = 0;
        Check(studio_->AcquireTarget(&target, &handle) == S_OK, "a target is acquired");
        return handle;
    }
    // Strip n on bus n alone, at unity, and every bus's master at unity without dither.
    bool UnityMixer() {
        ComPtr<ITarnMixer> mixer;
        ULONG strips = 0, buses = 0;
        bool ok =
            studio_->QueryInterface(
                IID_ITarnMixer, reinterpret_cast<void**>(mixer.ReleaseAndGetAddressOf())) == S_OK &&
            mixer->GetMixerType(&strips, &buses) == S_OK;
        for (ULONG bus = 0; ok && bus < buses; ++bus) {
            for (ULONG strip = 0; strip < strips; ++strip)
                ok = ok && mixer->SetGain(strip, bus, strip == bus ? 1.0f : 0.0f) == S_OK;
            ok = ok && mixer->SetMasterGain(bus, 1.0f) == S_OK &&
                 mixer->EnableDither(bus, FALSE) == S_OK;
        }
        Check(ok, "the mixer is set to unity without dither");
        return ok;
    }

    // The engine's lost periods (read and cleared by each call) since the ramp began.
    void PollDrops() {
        tagTarnHardwareStatus status = TarnHS_NOERROR;
        if (manager_->GetHardwareStatus(&status) == S_OK &&
            (status & TarnHS_MSC_AUDIO_ENGINE_DROP) != 0)
            outcome_.periodsLost = true;
    }
    long CheckRamp(const std::vector<std::int32_t>& samples, const char* what, std::string* why) {
        const long found = RampFrames(samples, kRampFrames, outcome_.periodsLost, why);
        Check(outcome_.periodsLost ? found > 0 : found == static_cast<long>(kRampFrames), what);
        return found;
    }
    std::string Output(const char* name) const { return args_.output + "/" + name; }
    pid_t StartPeer(const std::vector<std::string>& argv, const std::string& log) {
        return machine_.Spaces().StartInPeer(argv, machine_.Path(log));
    }

    // An interrupt lets a receiver finish its file; one still starting may not take it, and
    // then goes by force.
    void EndReceiver(pid_t pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGINT);
        NetNamespaces& spaces = machine_.Spaces();
        if (!Eventually([&] { return spaces.HasEnded(pid); }, 5s)) spaces.Stop(pid, SIGKILL);
    }

    // Playback streams 1 and 2 through strips and masters to the source's lives out; GStreamer
    // and ffmpeg in the peer namespace write what they receive.
    void Play() {
        if (!CreateStudio()) return;
        bool patched = true;
        for (ULONG channel = 0; channel < 2; ++channel) {
            patched = patched &&
                      studio_->Patch(Source(TarnST_PLAYSTREAM, channel),
                                     Target(TarnTT_MIXER, channel)) == S_OK &&
                      studio_->Patch(Source(TarnST_MASTER, channel),
                                     Target(TarnTT_LIVEOUT, channel)) == S_OK &&
                      studio_->RegisterPlaybackStream(channel) == S_OK;
        }
        Check(patched, "playback streams 1-2 are patched through the mixer to lives out 1-2");
        if (!patched || !UnityMixer()) return EndStudio();
        player_.playback = playback_.Get();
        HRESULT hr = playback_->SetPlaybackDataClient(&player_);
        if (hr == S_OK) hr = manager_->RunStudio(studio_.Get());
        Check(hr == S_OK, "the engine runs the playing studio", hr);
        if (hr != S_OK) return EndStudio();
        Say("play: studio runs, playback streams 1-2 -> strips -> masters -> lives out\n");

        const std::string caps =
            "application/x-rtp,media=audio,clock-rate=48000,encoding-name=L24,channels=2,"
            "payload=98";
        const pid_t gst = StartPeer(
            {"gst-launch-1.0", "-e", "udpsrc", "address=239.1.19.2", "port=5006",
             std::string("multicast-iface=") + NetNamespaces::kPeerInterface, "caps=" + caps, "!",
             "rtpL24depay", "!", "audioconvert", "!", "audio/x-raw,format=S24LE", "!", "wavenc",
             "!", "filesink", "location=" + Output("received-gst.wav")},
            "gst-receiver.log");
        std::ofstream(machine_.Path("road.sdp"))
            << "v=0\r\no=- 1 1 IN IP4 " << kCardAddress
            << "\r\ns=Road Out\r\nc=IN IP4 239.1.19.2/32\r\nt=0 0\r\n"
            << "m=audio 5006 RTP/AVP 98\r\n"
            << "a=rtpmap:98 L24/48000/2\r\n";
        const pid_t ffmpeg =
            StartPeer({"ffmpeg", "-nostdin", "-loglevel", "warning", "-protocol_whitelist",
                       "file,udp,rtp", "-i", machine_.Path("road.sdp"), "-c:a", "pcm_s24le", "-y",
                       Output("received-ffmpeg.wav")},
                      "ffmpeg-receiver.log");
        Check(gst > 0 && ffmpeg > 0, "GStreamer and ffmpeg receive in the peer namespace");
        const auto fileSize = [&](const char* name) {
            std::error_code error;
            const auto size = fs::file_size(Output(name), error);
            return error ? std::uintmax_t{0} : size;
        };
        // Both receivers take the source's silence before the ramp starts.
        const bool receiving = gst > 0 && ffmpeg > 0 &&
                               Until(
                                   [&] {
                                       return fileSize("received-gst.wav") > 6 * 4800 &&
                                              fileSize("received-ffmpeg.wav") > 6 * 4800;
                                   },
                                   10s);
        Check(receiving || Interrupted().load(), "both receivers write the source's stream");
        if (receiving) {
            Say("receivers: GStreamer and ffmpeg write the source's stream\n");
            // A pre-roll: the engine starts the tracks at the sync tick it was told on, which
            // may already lie behind its output.
            hr = synchro_->Set(-kPreRollFrames);
            // What the engine lost while the node and the receivers started is not the ramp's.
            PollDrops();
            outcome_.periodsLost = false;
            if (hr == S_OK) hr = synchro_->SetMode(TarnSM_PLAY);
            Check(hr == S_OK, "the transport plays", hr);
            // Played out once the transport is a second past the ramp's end.
            const bool played =
                hr == S_OK && Until(
                                  [&] {
                                      PollDrops();
                                      LONGLONG at = 0;
                                      return synchro_->Get(&at) == S_OK &&
                                             at > static_cast<LONGLONG>(kRampFrames) + 24000;
                                  },
                                  10s);
            Check(played || Interrupted().load(), "the ramp plays out");
            Check(player_.refused == 0, "the engine takes every block of the ramp");
            if (played)
                Say("play: %zu ramp frames played, %d requests, %d stalls\n", kRampFrames,
                    player_.requests.load(), player_.stalls.load());
            synchro_->SetMode(TarnSM_STOP);
        }
        EndReceiver(gst);
        EndReceiver(ffmpeg);
        EndStudio();
        if (!receiving || Interrupted().load()) return;
        PollDrops();
        outcome_.gstFrames = CheckRamp(ReadWav24(Output("received-gst.wav")),
                                       "GStreamer received the ramp bit-exact", &outcome_.gstWhy);
        outcome_.ffmpegFrames =
            CheckRamp(ReadWav24(Output("received-ffmpeg.wav")),
                      "ffmpeg received the ramp bit-exact", &outcome_.ffmpegWhy);
        Say("play: studio stopped, receivers ended\n");
    }

    // Lives in 1 and 2 through strips and masters to record streams 1 and 2 while a GStreamer
    // sender in the peer namespace plays the ramp into the sink; the host writes what it gets.
    void Record() {
        if (!CreateStudio()) return;
        bool patched = true;
        for (ULONG channel = 0; patched && channel < 2; ++channel) {
            // A record stream is the manager's: its patch gives it to this studio.
            tagTarnTARGET stream{TarnTT_RECORDSTREAM, channel, TarnOM_EXCLUSIVE};
            ULONG_PTR recordStream = 0;
            patched = studio_->Patch(Source(TarnST_LIVEIN, channel),
                                     Target(TarnTT_MIXER, channel)) == S_OK &&
                      manager_->AcquireTarget(&stream, &recordStream) == S_OK &&
                      studio_->PlaybackRecordPrePatch(Source(TarnST_MASTER, channel), recordStream,
                                                      TRUE) == S_OK &&
                      studio_->RegisterRecordStream(channel) == S_OK;
        }
        Check(patched, "lives in 1-2 are patched through the mixer to record streams 1-2");
        if (!patched || !UnityMixer()) return EndStudio();
        const GUID ticket{0x52616D70, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
        HRESULT hr = record_->SetRecordDataClient(&recorder_);
        if (hr == S_OK)
            hr = record_->AddInterleavedRecordDataRequest(ticket, 0, 1, TarnSDT_24BIT, 4096);
        if (hr == S_OK) hr = manager_->RunStudio(studio_.Get());
        if (hr == S_OK) hr = synchro_->SetMode(TarnSM_RECORD);
        Check(hr == S_OK, "the engine runs the recording studio", hr);
        if (hr != S_OK) return EndStudio();
        Say("record: studio runs, lives in -> strips -> masters -> record streams 1-2\n");
        // Recording runs before the sender starts.
        const bool recording = Until(
            [&] {
                PollDrops();
                return recorder_.frames > 4096;
            },
            10s);
        Check(recording || Interrupted().load(), "the host's record client receives");
        pid_t sender = -1;
        if (recording) {
            // Its packets carry wall-clock samples, as a sender on the media clock does.
            sender = StartPeer({"/usr/bin/python3", args_.sender, Output("played.wav"),
                                "239.1.19.1", "5004", NetNamespaces::kPeerInterface},
                               "sender.log");
            Check(sender > 0, "the GStreamer sender starts in the peer namespace");
        }
        if (sender > 0) {
            Say("record: the GStreamer sender plays the ramp to the sink\n");
            // The sender ends at the end of its file; the record goes on half a second past it.
            const bool sent = Until(
                [&] {
                    PollDrops();
                    return machine_.Spaces().HasEnded(sender);
                },
                15s);
            Check(sent || Interrupted().load(), "the sender plays its file to the end");
            if (!sent) {
                machine_.Spaces().Stop(sender, SIGKILL);
                std::fprintf(stderr, "%s", ReadAll(machine_.Path("sender.log")).c_str());
            }
            const std::uint64_t recorded = recorder_.frames;
            if (sent)
                Until(
                    [&] {
                        PollDrops();
                        return recorder_.frames > recorded + 24000;
                    },
                    5s);
        }
        synchro_->SetMode(TarnSM_STOP);
        PollDrops();
        Check(record_->RemoveRecordDataRequests(ticket) == S_OK, "the record request goes");
        Check(recorder_.malformed == 0, "every delivery is 24-bit stereo");
        EndStudio();
        const std::vector<std::int32_t> samples = recorder_.Samples();
        Check(WriteWav(Output("recorded.wav"), samples), "recorded.wav is written");
        Say("record: %llu frames recorded, studio stopped\n",
            static_cast<unsigned long long>(recorder_.frames.load()));
        if (sender > 0 && !Interrupted().load())
            outcome_.recordedFrames =
                CheckRamp(ReadWav24(Output("recorded.wav")), "the host recorded the ramp bit-exact",
                          &outcome_.recordedWhy);
    }

    RoadMachine& machine_;
    const Arguments& args_;
    ITarnManager9* manager_ = nullptr;
    device::Ctessel_device_callback* device_ = nullptr;
    ULONGLONG sourceId_ = 0, sinkId_ = 0;
    ComPtr<ITarnTimeCode> timeCode_;
    ComPtr<ITarnStudio> studio_;
    ComPtr<ITarnPlayback> playback_;
    ComPtr<ITarnRecord> record_;
    ComPtr<ITarnSynchro> synchro_;
    RampPlayer player_;
    RampRecorder recorder_;
    Outcome outcome_;
};

void PrintRamp(const char* what, long frames, const std::string& why, bool periodsLost) {
    if (frames < 0 && why.empty()) {
        Say("  %-20s not checked\n", what);
    } else if (frames == static_cast<long>(kRampFrames)) {
        Say("  %-20s %ld of %zu ramp frames, bit-exact\n", what, frames, kRampFrames);
    } else if (frames > 0 && periodsLost) {
        Say("  %-20s %ld of %zu ramp frames, bit-exact apart from lost periods\n", what, frames,
            kRampFrames);
    } else {
        Say("  %-20s NOT bit-exact: %s\n", what, why.empty() ? "frames missing" : why.c_str());
    }
}

void UseLibrary(const Arguments& args, RoadMachine& machine, platform::RegistryKey& config,
                platform::RegistryKey& home) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        CLSID clsid{};
        HRESULT hr = CLSIDFromProgID(u"Tarn.Manager", &clsid);
        Check(hr == S_OK, "the ProgID names the manager's class", hr);
        ComPtr<ITarnManager9> manager;
        if (SUCCEEDED(hr))
            hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITarnManager9,
                                  manager.ReleaseAndGetVoidAddressOf());
        Check(hr == S_OK && manager, "the manager is created in process", hr);
        if (manager) {
            Say("manager: created from %s\n", args.library.c_str());
            Outcome outcome;
            {
                RoadHost host(machine, args);
                host.Run(*manager, config, home);
                host.Release();
                outcome = host.Result();
            }
            manager.Reset();
            Check(Children(tarn::kernel::kVorakProgram).empty(), "the release stopped Vorak");
            Say("manager: released, Vorak stopped\n");
            Say("summary:%s\n", Interrupted().load() ? " (interrupted)" : "");
            PrintRamp("received-gst.wav", outcome.gstFrames, outcome.gstWhy, outcome.periodsLost);
            PrintRamp("received-ffmpeg.wav", outcome.ffmpegFrames, outcome.ffmpegWhy,
                      outcome.periodsLost);
            PrintRamp("recorded.wav", outcome.recordedFrames, outcome.recordedWhy,
                      outcome.periodsLost);
            Say("  lost periods        %s\n",
                outcome.periodsLost ? "yes (the engine reported dropped periods)" : "none");
        }
    }
    CoFreeUnusedLibrariesEx(0, 0);
    Check(!IsLoaded(args.library.c_str()), "the library unloads after the last release");
    CoUninitialize();
}

// Named objects of this run's scope that outlived it: reported, then removed.
void RemoveLeftObjects() {
    const std::string prefix = platform::ObjectFilePrefix();
    std::vector<std::string> left;
    if (DIR* dir = ::opendir(platform::kSharedMemoryDirectory)) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.compare(0, prefix.size(), prefix) == 0) left.push_back(name);
        }
        ::closedir(dir);
    }
    for (const std::string& name : left) {
        Check(false, ("a named object is left: " + name).c_str());
        ::unlink((std::string(platform::kSharedMemoryDirectory) + "/" + name).c_str());
    }
}

int RunRoad(const Arguments& args) {
    // First, while the process has one thread: without root the namespaces need a user
    // namespace of its own.
    std::string why;
    auto machine = RoadMachine::Create(&why);
    if (!machine) {
        std::fprintf(stderr, "example_road_host: no network namespaces: %s\n", why.c_str());
        return 2;
    }
    Say("machine: network namespaces in %s\n", machine->Directory().c_str());
    // The settings live in the machine's folder unless the caller gave a registry.
    if (std::getenv("TARN_REGISTRY_DIR") == nullptr) {
        const std::string registry = machine->Path("registry");
        std::error_code ec;
        fs::create_directories(registry, ec);
        if (ec || ::setenv("TARN_REGISTRY_DIR", registry.c_str(), 1) != 0) {
            std::fprintf(stderr, "example_road_host: no registry folder at %s\n", registry.c_str());
            return 2;
        }
    }
    platform::RegistryKey config, home;
    const bool ready = machine->Join(&why) &&
                       machine->Install({args.vorak, args.nicDriver, args.driverFiles}, &why) &&
                       machine->WriteSettings(&config, &home, &why);
    if (!ready) {
        std::fprintf(stderr, "example_road_host: the machine cannot be set up: %s\n", why.c_str());
        return 2;
    }
    Say("machine: Vorak's card at %s, memory and network drivers up\n", kCardAddress);
    // The node announces its sessions through the card namespace's own mDNS daemon.
    const std::string bus = machine->Spaces().StartDnsSdInLocal("tarnnode", &why);
    if (bus.empty() || ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1) != 0) {
        std::fprintf(stderr, "example_road_host: no mDNS daemon: %s\n", why.c_str());
        return 2;
    }
    if (machine->Spaces().RunInPeer(
            {"ip", "route", "replace", "224.0.0.0/4", "dev", NetNamespaces::kPeerInterface}) != 0 ||
        machine->StartMaster() <= 0) {
        std::fprintf(stderr, "example_road_host: ptp4l does not start\n");
        return 2;
    }
    Say("machine: ptp4l is master and an mDNS daemon answers in the namespaces\n");

    std::vector<std::int32_t> ramp;
    for (std::size_t n = 0; n < kRampFrames; ++n) {
        ramp.push_back(RampSample(n, 0));
        ramp.push_back(RampSample(n, 1));
    }
    if (!WriteWav(args.output + "/played.wav", ramp)) {
        std::fprintf(stderr, "example_road_host: cannot write %s/played.wav\n",
                     args.output.c_str());
        return 2;
    }
    Say("ramp: %zu frames of a 24-bit counting ramp in played.wav\n", kRampFrames);

    if (Interrupted().load()) return 1;
    HRESULT hr = CallServerEntry(args.library.c_str(), platform::com::kDllRegisterServer);
    Check(hr == S_OK, "the library registers", hr);
    if (hr != S_OK) return 1;
    Say("library: registered %s\n", args.library.c_str());
    UseLibrary(args, *machine, config, home);
    hr = CallServerEntry(args.library.c_str(), platform::com::kDllUnregisterServer);
    Check(hr == S_OK, "the library unregisters", hr);
    machine.reset();  // every process, the drivers, the namespaces and the machine's folder
    RemoveLeftObjects();
    return Failures() == 0 && !Interrupted().load() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    HostName() = "example_road_host";
    if (argc != 7) {
        std::fprintf(stderr,
                     "usage: example_road_host <library> <driver files> <vorak> <nic driver> "
                     "<sender script> <output folder>\n");
        return 2;
    }
    // The machine links to the programs from its own folder, and the peers run elsewhere: paths
    // must hold from anywhere.
    std::error_code ec;
    Arguments args{fs::absolute(argv[1], ec).string(), fs::absolute(argv[2], ec).string(),
                   fs::absolute(argv[3], ec).string(), fs::absolute(argv[4], ec).string(),
                   fs::absolute(argv[5], ec).string(), fs::absolute(argv[6], ec).string()};
    fs::create_directories(args.output, ec);
    if (ec || !fs::is_directory(args.output)) {
        std::fprintf(stderr, "example_road_host: no output folder at %s\n", args.output.c_str());
        return 2;
    }
    // What the library and Vorak print goes to engine.log in the output folder.
    const std::string engineLog = args.output + "/engine.log";
    const int own = ::dup(STDOUT_FILENO);
    std::FILE* out = own >= 0 ? ::fdopen(own, "w") : nullptr;
    std::fflush(stdout);
    if (out == nullptr || std::freopen(engineLog.c_str(), "w", stdout) == nullptr) {
        std::fprintf(stderr, "example_road_host: cannot write %s\n", engineLog.c_str());
        return 2;
    }
    g_out = out;
    std::setvbuf(g_out, nullptr, _IOLBF, 0);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    CatchInterrupts();
    // The run's named objects in a scope of its own, to find any it leaves.
    std::string scope;
    if (std::getenv("TARN_IPC_PREFIX") == nullptr) {
        scope = "example_road_host." + std::to_string(::getpid());
        ::setenv("TARN_IPC_PREFIX", scope.c_str(), 1);
    }

    // The node's mDNS client talks D-Bus, whose library keeps process-wide state that it never
    // frees: held here, it is not orphaned when the last release unloads the library.
    void* dbus = ::dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_NODELETE);
    const int code = RunRoad(args);
    if (dbus != nullptr) ::dlclose(dbus);
    Say("%s\n", code == 0 ? "done" : Interrupted().load() ? "interrupted" : "failed");
    std::fclose(g_out);
    return code;
}
