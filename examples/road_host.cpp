// The example host: what a workstation does with the library, and nothing more. It registers
// the library, creates "Tarn.Manager" in process through the component runtime, starts a
// platform, creates studios, registers playback and record streams, feeds playback from a WAV
// file when a studio asks for it, writes what it records to a WAV file, drives the transport
// (locate, play, record, stop), reads the studio's Pellix meters and releases everything.
//
// On the real-time platform (the default) it first makes the road's machine: network namespaces
// with Vorak's card in the local one, the memory and network drivers, ptp4l as master and an
// mDNS daemon of its own. It adds an L24 source and sink to the card's node, plays the programme
// through a studio to the source, which GStreamer and ffmpeg in the peer namespace write to WAV
// files, and records a GStreamer sender playing the same programme into the sink.
//
// The programme is a 24-bit counting ramp followed by music-like material, so that every frame
// can be checked bit-exact and the meters have something to read. The output folder keeps
// played.wav, received-gst.wav, received-ffmpeg.wav, recorded.wav, engine.log (what the library
// and its processes printed) and summary.txt.
// Exit code 0 when every step held and every transfer was bit-exact; 1 when one did not (each is
// printed); 2 for bad arguments or a machine that cannot be set up. An interrupt ends the run
// early with 1. Everything the run started or made goes on every exit path.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "examples/demo_host.h"
#include "examples/native_road.h"
#include "examples/studio_host.h"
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
using demo::Format;
using demo::Say;
using platform::com::ComPtr;
using platform::testing::NetNamespaces;
using tarn::studio::ITarnPlayback;
using tarn::studio::ITarnRecord;

// The RTP timestamps a peer saw: 32 bits of the engine's sample clock.
std::int32_t ClockDifference(LONGLONG later, LONGLONG earlier) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(later - earlier));
}

// What the run found, for the summary.
struct Outcome {
    int lostPeriods = 0;  // polls that found periods lost since the one before
    demo::Transfer gst, ffmpeg, recorded;
    bool playLatencyKnown = false, recordLatencyKnown = false;
    std::int32_t playLatency = 0, recordLatency = 0;
    demo::Meters::Reading meters;
    demo::Loudness received;
};

class RoadHost final : public demo::StudioHost {
public:
    RoadHost(RoadMachine& machine, const demo::Options& options, const demo::Samples& programme)
        : StudioHost(programme, TarnHS_MSC_AUDIO_ENGINE_DROP), machine_(machine), options_(options) {}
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

    Outcome Result() const {
        Outcome o = outcome_;
        o.lostPeriods = lostPeriods_;
        return o;
    }

private:
    bool StartPlatform(platform::RegistryKey& config, platform::RegistryKey& home) {
        const auto type =
            static_cast<tagTarnPlateformType>(TarnPT_RTXNATIVE | TarnPT_IODEVICES | TarnPT_RAVENNA);
        HRESULT hr =
            manager_->InitPlatforms(TarnMT_STANDARD, type, nullptr, 0, &config, &home, nullptr);
        Check(hr == S_OK, "the Tessel platform starts with network I/O on Vorak's card", hr);
        if (hr != S_OK) {
            demo::Complain("the network driver said:\n%s", ReadAll(machine_.Path("driver.log")).c_str());
            return false;
        }
        // The session's rate, as a workstation sets it; the node's streams are 48 kHz.
        hr = manager_->SetSamplingRate(TarnSR_48000);
        Check(hr == S_OK, "the platform runs at 48 kHz", hr);
        if (hr != S_OK) return false;
        ULONG frame = 0;
        manager_->GetFrameSize(&frame);
        Say("platform: Tessel with network I/O on %s, 48 kHz, %lu-sample periods\n", kCardAddress,
            static_cast<unsigned long>(frame));
        // The node's ticks on the PTP grid are the studios' heartbeat.
        hr = manager_->QueryInterface(IID_ITarnTimeCode,
                                      reinterpret_cast<void**>(timeCode_.ReleaseAndGetAddressOf()));
        if (hr == S_OK) hr = timeCode_->Start();
        Check(hr == S_OK, "the timecode starts", hr);
        progress_.lock = [this] { return Locked() ? "locked to ptp4l" : "not locked"; };
        progress_.lostPeriods = &lostPeriods_;
        const bool ticking = hr == S_OK && Until([&] { return Locked(); }, 30s);
        Check(ticking || Interrupted().load(), "the node ticks, locked to ptp4l");
        if (!ticking) {
            demo::Complain("ptp4l said:\n%s", ReadAll(machine_.Path("ptp4l.log")).c_str());
            return false;
        }
        Say("timecode: the node ticks on the PTP grid\n");
        return true;
    }
    bool Locked() {
        LONG present = 0;
        return timeCode_ && timeCode_->IsTimeCodePresent(&present) == S_OK && present != 0;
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

    demo::Transfer CheckTransfer(const char* file, const char* what) {
        demo::Transfer t = demo::Compare(ReadWav24(Output(file)), programme_);
        Check(t.BitExact(), what);
        return t;
    }
    std::string Output(const char* name) const { return options_.output + "/" + name; }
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
        if (!CreateStudio(8, 2)) return;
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
        const bool metered = meters_.Attach(studio_.Get());
        Check(metered, "the studio's Pellix meters read its buses");
        if (metered) progress_.meters = &meters_;
        player_.playback = playback_.Get();
        player_.programme = &programme_;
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
        // Both receivers take the source's silence before the programme starts.
        const bool receiving = gst > 0 && ffmpeg > 0 &&
                               Until(
                                   [&] {
                                       return fileSize("received-gst.wav") > 6 * 4800 &&
                                              fileSize("received-ffmpeg.wav") > 6 * 4800;
                                   },
                                   10s);
        Check(receiving || Interrupted().load(), "both receivers write the source's stream");
        pid_t probe = -1;
        if (receiving) {
            Say("receivers: GStreamer and ffmpeg write the source's stream\n");
            // Times the programme's first sounding frame on the wire.
            probe = StartPeer({"/usr/bin/python3", options_.probe, "239.1.19.2", "5006",
                               NetNamespaces::kPeerInterface, "30"},
                              "probe.log");
            // Locate to a pre-roll: the engine starts the tracks at the sync tick it was told
            // on, which may already lie behind its output.
            hr = synchro_->Set(-kPreRollFrames);
            // What the engine lost while the node and the receivers started is not the run's.
            PollDrops();
            lostPeriods_ = 0;
            meters_.Reset();
            if (hr == S_OK) hr = synchro_->SetMode(TarnSM_PLAY);
            Check(hr == S_OK, "the transport locates and plays", hr);
            if (hr == S_OK) Say("play: transport located to %lld and playing\n",
                                static_cast<long long>(-kPreRollFrames));
            // Played out once the transport is half a second past the programme's end.
            const bool played =
                hr == S_OK &&
                Until(
                    [&] {
                        LONGLONG at = 0;
                        return synchro_->Get(&at) == S_OK && at > ProgrammeFrames() + 24000;
                    },
                    std::chrono::milliseconds(ProgrammeFrames() * 1000 / demo::kRate) + 10s);
            Check(played || Interrupted().load(), "the programme plays out");
            Check(player_.refused == 0, "the engine takes every block of the programme");
            if (played)
                Say("play: %lld programme frames played, %d requests, %d stalls\n",
                    static_cast<long long>(ProgrammeFrames()), player_.requests.load(),
                    player_.stalls.load());
            outcome_.meters = meters_.Read();
            synchro_->SetMode(TarnSM_STOP);
            Say("play: transport stopped\n");
        }
        EndReceiver(gst);
        EndReceiver(ffmpeg);
        if (probe > 0 && !Eventually([&] { return machine_.Spaces().HasEnded(probe); }, 2s))
            machine_.Spaces().Stop(probe, SIGKILL);
        LONGLONG offset = 0;
        const bool clocked = clock_.Offset(&offset);
        EndStudio();
        if (!receiving || Interrupted().load()) return;
        outcome_.gst = CheckTransfer("received-gst.wav", "GStreamer received the programme bit-exact");
        outcome_.ffmpeg =
            CheckTransfer("received-ffmpeg.wav", "ffmpeg received the programme bit-exact");
        outcome_.received = demo::ReadLoudness(ReadWav24(Output("received-gst.wav")));
        if (!outcome_.received.valid)
            outcome_.received = demo::ReadLoudness(ReadWav24(Output("received-ffmpeg.wav")));
        // play -> peer: the RTP timestamp of the first sounding frame against the engine's clock
        // time of its transport position.
        long long stamp = 0, left = 0, right = 0;
        const LONGLONG first = FirstSounding();
        if (clocked && first < ProgrammeFrames() &&
            std::sscanf(ReadAll(machine_.Path("probe.log")).c_str(), "first %lld %lld %lld",
                        &stamp, &left, &right) == 3 &&
            left == programme_[2 * first] && right == programme_[2 * first + 1]) {
            outcome_.playLatency = ClockDifference(stamp, offset + first);
            outcome_.playLatencyKnown = true;
        }
        Say("play: studio stopped, receivers ended\n");
    }

    // Lives in 1 and 2 through strips and masters to record streams 1 and 2 while a GStreamer
    // sender in the peer namespace plays the programme into the sink; the host writes what it
    // gets.
    void Record() {
        if (!CreateStudio(8, 2)) return;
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
        Say("record: studio runs and records, lives in -> strips -> masters -> record streams "
            "1-2\n");
        // Recording runs before the sender starts.
        const bool recording = Until([&] { return recorder_.frames > 4096; }, 10s);
        Check(recording || Interrupted().load(), "the host's record client receives");
        pid_t sender = -1;
        if (recording) {
            // Its packets carry wall-clock samples, as a sender on the media clock does.
            sender = StartPeer({"/usr/bin/python3", options_.sender, Output("played.wav"),
                                "239.1.19.1", "5004", NetNamespaces::kPeerInterface},
                               "sender.log");
            Check(sender > 0, "the GStreamer sender starts in the peer namespace");
        }
        if (sender > 0) {
            Say("record: the GStreamer sender plays the programme to the sink\n");
            // The sender ends at the end of its file; the record goes on half a second past it.
            const bool sent =
                Until([&] { return machine_.Spaces().HasEnded(sender); },
                      std::chrono::milliseconds(ProgrammeFrames() * 1000 / demo::kRate) + 15s);
            Check(sent || Interrupted().load(), "the sender plays its file to the end");
            if (!sent) {
                machine_.Spaces().Stop(sender, SIGKILL);
                demo::Complain("the sender said:\n%s", ReadAll(machine_.Path("sender.log")).c_str());
            }
            const std::uint64_t recorded = recorder_.frames;
            if (sent) Until([&] { return recorder_.frames > recorded + 24000; }, 5s);
        }
        synchro_->SetMode(TarnSM_STOP);
        PollDrops();
        Check(record_->RemoveRecordDataRequests(ticket) == S_OK, "the record request goes");
        Check(recorder_.malformed == 0, "every delivery is 24-bit stereo");
        Check(recorder_.breaks == 0 || lostPeriods_ > 0,
              "every delivery follows on from the one before, no period having been lost");
        LONGLONG offset = 0;
        const bool clocked = clock_.Offset(&offset);
        EndStudio();
        const demo::Samples samples = recorder_.Samples();
        Check(WriteWav(Output("recorded.wav"), samples), "recorded.wav is written");
        Say("record: %llu frames recorded, studio stopped\n",
            static_cast<unsigned long long>(recorder_.frames.load()));
        if (sender <= 0 || Interrupted().load()) return;
        outcome_.recorded = demo::Compare(samples, programme_);
        Check(outcome_.recorded.BitExact(), "the host recorded the programme bit-exact");
        // peer -> record: the engine's clock time of the transport position that recorded the
        // first sounding frame against the RTP timestamp the sender gave it.
        long long stamp = 0;
        const std::string log = ReadAll(machine_.Path("sender.log"));
        if (clocked && outcome_.recorded.offset >= 0 && outcome_.recorded.exact > 0 &&
            std::sscanf(log.c_str(), "first %lld", &stamp) == 1) {
            const LONGLONG position = recorder_.firstSac + outcome_.recorded.offset;
            outcome_.recordLatency = ClockDifference(offset + position, stamp + FirstSounding());
            outcome_.recordLatencyKnown = true;
        }
    }

    RoadMachine& machine_;
    const demo::Options& options_;
    device::Ctessel_device_callback* device_ = nullptr;
    ULONGLONG sourceId_ = 0, sinkId_ = 0;
    ComPtr<ITarnTimeCode> timeCode_;
    Outcome outcome_;
};

void Summarise(const demo::Options& options, const Outcome& o, demo::Summary& summary) {
    const bool lost = o.lostPeriods > 0;
    summary.Add(Format("summary%s:", Interrupted().load() ? " (interrupted)" : ""));
    summary.Add("  received by GStreamer  " + demo::Describe(o.gst, lost));
    summary.Add("  received by ffmpeg     " + demo::Describe(o.ffmpeg, lost));
    summary.Add("  recorded by the host   " + demo::Describe(o.recorded, lost));
    summary.Add(lost ? Format("  lost periods           reported %d times while the programme "
                              "ran",
                              o.lostPeriods)
                     : std::string("  lost periods           none"));
    const auto latency = [](bool known, std::int32_t samples) {
        return known ? Format("%d samples (%.2f ms)", samples, samples * 1000.0 / demo::kRate)
                     : std::string("not measured");
    };
    summary.Add("  latency play -> peer   " + latency(o.playLatencyKnown, o.playLatency) +
                ", transport to the RTP timestamp on the wire");
    summary.Add("  latency peer -> record " + latency(o.recordLatencyKnown, o.recordLatency) +
                ", the sender's RTP timestamp to the recording transport");
    if (o.meters.valid)
        summary.Add(Format("  studio's Pellix meters integrated %.1f LUFS, true peak %.1f dBTP",
                           o.meters.integrated, o.meters.truePeakMax));
    else
        summary.Add("  studio's Pellix meters not read");
    if (o.received.valid)
        summary.Add(Format("  libebur128, received   integrated %.1f LUFS, true peak %.1f dBTP",
                           o.received.integrated, o.received.truePeak));
    summary.Add("  files                  " + options.output +
                "/{played,received-gst,received-ffmpeg,recorded}.wav, engine.log");
}

void UseLibrary(const demo::Options& options, const demo::Samples& programme,
                RoadMachine& machine, platform::RegistryKey& config, platform::RegistryKey& home,
                demo::Summary& summary) {
    std::optional<Outcome> outcome;
    demo::WithManager(options.library, [&](ITarnManager9& manager) {
        RoadHost host(machine, options, programme);
        host.Run(manager, config, home);
        host.Release();
        outcome = host.Result();
    });
    if (!outcome) return;
    Check(Children(tarn::kernel::kVorakProgram).empty(), "the release stopped Vorak");
    Say("manager: released, Vorak stopped\n");
    Summarise(options, *outcome, summary);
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

int RunRoad(const demo::Options& options, const demo::Samples& programme,
            demo::Summary& summary) {
    // First, while the process has one thread: without root the namespaces need a user
    // namespace of its own.
    std::string why;
    auto machine = RoadMachine::Create(&why);
    if (!machine) {
        demo::Complain("no network namespaces: %s", why.c_str());
        return 2;
    }
    Say("machine: network namespaces in %s\n", machine->Directory().c_str());
    // The settings live in the machine's folder unless the caller gave a registry.
    if (std::getenv("TARN_REGISTRY_DIR") == nullptr) {
        const std::string registry = machine->Path("registry");
        std::error_code ec;
        fs::create_directories(registry, ec);
        if (ec || ::setenv("TARN_REGISTRY_DIR", registry.c_str(), 1) != 0) {
            demo::Complain("no registry folder at %s", registry.c_str());
            return 2;
        }
    }
    platform::RegistryKey config, home;
    const bool ready =
        machine->Join(&why) &&
        machine->Install({options.vorak, options.nicDriver, options.driverFiles}, &why) &&
        machine->WriteSettings(&config, &home, &why);
    if (!ready) {
        demo::Complain("the machine cannot be set up: %s", why.c_str());
        return 2;
    }
    Say("machine: Vorak's card at %s, memory and network drivers up\n", kCardAddress);
    // The node announces its sessions through the card namespace's own mDNS daemon.
    const std::string bus = machine->Spaces().StartDnsSdInLocal("tarnnode", &why);
    if (bus.empty() || ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1) != 0) {
        demo::Complain("no mDNS daemon: %s", why.c_str());
        return 2;
    }
    if (machine->Spaces().RunInPeer(
            {"ip", "route", "replace", "224.0.0.0/4", "dev", NetNamespaces::kPeerInterface}) != 0 ||
        machine->StartMaster() <= 0) {
        demo::Complain("ptp4l does not start");
        return 2;
    }
    Say("machine: ptp4l is master and an mDNS daemon answers in the namespaces\n");

    if (Interrupted().load()) return 1;
    HRESULT hr = CallServerEntry(options.library.c_str(), platform::com::kDllRegisterServer);
    Check(hr == S_OK, "the library registers", hr);
    if (hr != S_OK) return 1;
    Say("library: registered %s\n", options.library.c_str());
    UseLibrary(options, programme, *machine, config, home, summary);
    hr = CallServerEntry(options.library.c_str(), platform::com::kDllUnregisterServer);
    Check(hr == S_OK, "the library unregisters", hr);
    machine.reset();  // every process, the drivers, the namespaces and the machine's folder
    RemoveLeftObjects();
    return Failures() == 0 && !Interrupted().load() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    HostName() = "example_road_host";
    demo::Options options;
    std::string error;
    if (!demo::ParseOptions(argc, argv, &options, &error)) {
        if (error.empty()) return std::fputs(demo::Usage(), stdout), 0;
        std::fprintf(stderr, "example_road_host: %s\n%s", error.c_str(), demo::Usage());
        return 2;
    }
    std::error_code ec;
    fs::create_directories(options.output, ec);
    if (ec || !fs::is_directory(options.output)) {
        std::fprintf(stderr, "example_road_host: no output folder at %s\n",
                     options.output.c_str());
        return 2;
    }
    // The programme: the user's file, or the ramp and the music; played.wav is what is played
    // (and what the sender sends) either way.
    demo::Samples programme;
    if (!options.play.empty()) {
        if (!demo::ReadProgramme(options.play, &programme, &error)) {
            std::fprintf(stderr, "example_road_host: %s\n", error.c_str());
            return 2;
        }
    } else {
        programme = demo::Programme(options.seconds);
    }
    if (!WriteWav(options.output + "/played.wav", programme)) {
        std::fprintf(stderr, "example_road_host: cannot write %s/played.wav\n",
                     options.output.c_str());
        return 2;
    }
    // What the library and its processes print goes to engine.log in the output folder; the
    // host's own lines and errors keep the terminal.
    const std::string engineLog = options.output + "/engine.log";
    const int ownOut = ::dup(STDOUT_FILENO), ownErr = ::dup(STDERR_FILENO);
    std::FILE* out = ownOut >= 0 ? ::fdopen(ownOut, "w") : nullptr;
    std::FILE* errors = ownErr >= 0 ? ::fdopen(ownErr, "w") : nullptr;
    std::fflush(stdout);
    std::fflush(stderr);
    if (out == nullptr || errors == nullptr ||
        std::freopen(engineLog.c_str(), "w", stdout) == nullptr ||
        ::dup2(STDOUT_FILENO, STDERR_FILENO) < 0) {
        std::fprintf(errors != nullptr ? errors : stderr, "example_road_host: cannot write %s\n",
                     engineLog.c_str());
        return 2;
    }
    demo::SetOutput(out, errors);
    FailureOutput() = errors;
    std::setvbuf(out, nullptr, _IOLBF, 0);
    std::setvbuf(errors, nullptr, _IOLBF, 0);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
    Say("programme: %s, %zu frames (%.1f s) in played.wav\n",
        options.play.empty() ? "a 24-bit counting ramp, then music" : options.play.c_str(),
        programme.size() / 2, static_cast<double>(programme.size() / 2) / demo::kRate);

    if (!demo::RealTimeSchedulingAllowed())
        Say("note: real-time scheduling is not permitted here; the engine's threads run under "
            "normal scheduling and may lose periods on a busy machine\n");

    CatchInterrupts();
    // The run's named objects in a scope of its own, to find any it leaves.
    if (std::getenv("TARN_IPC_PREFIX") == nullptr) {
        const std::string scope = "example_road_host." + std::to_string(::getpid());
        ::setenv("TARN_IPC_PREFIX", scope.c_str(), 1);
    }

    demo::Summary summary;
    int code = 0;
    if (options.platform == "native") {
        code = demo::RunNativeRoad(options, programme, summary);
    } else {
        // The node's mDNS client talks D-Bus, whose library keeps process-wide state that it
        // never frees: held here, it is not orphaned when the last release unloads the library.
        void* dbus = ::dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_NODELETE);
        code = RunRoad(options, programme, summary);
        if (dbus != nullptr) ::dlclose(dbus);
    }
    // A set-up cut short by an interrupt is the interrupt's doing, not the machine's.
    if (code == 2 && Interrupted().load()) code = 1;
    if (summary.Lines().empty())
        summary.Add(Interrupted().load() ? "summary: interrupted before anything was played"
                                         : "summary: the run failed before anything was played: "
                                           "see the messages above and engine.log");
    if (!summary.Write(options.output + "/summary.txt")) {
        demo::Complain("cannot write %s/summary.txt", options.output.c_str());
        if (code == 0) code = 1;
    }
    Say("%s\n", code == 0 ? "done" : Interrupted().load() ? "interrupted" : "failed");
    std::fclose(out);
    std::fclose(errors);
    return code;
}
