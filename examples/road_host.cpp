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

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "examples/demo_host.h"
#include "examples/native_road.h"
#include "examples/play_latency.h"
#include "examples/road_setup.h"
#include "examples/studio_host.h"
#include "examples/tic_lateness.h"
#include "platform/com/com_ptr.h"
#include "platform/com/runtime.h"
#include "platform/ipc/object_name.h"
#include "ravenna/device/tessel_callbacks.h"
#include "tarn/com/state/manager_later_interfaces.h"
#include "tarn/com/tests/host_steps.h"
#include "tarn/com/tests/road_machine.h"
#include "tarn/com/tests/road_ramp.h"
#include "tarn/kernel/rtx/rtx_native_factory.h"
#include "tarn/typelib/tarnlib.h"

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

// What the run found, for the summary.
struct Outcome {
    // The host's polls of the engine's status that found its lost-period flag raised (which a
    // clock set anew raises too): while the programme ran, and before, while the node started.
    int lostPeriods = 0, flaggedBefore = 0;
    unsigned channels = 2;
    std::vector<demo::Transfer> gst, recorded;  // a session each
    // What each receiver's sockets dropped for want of room in their buffers (a session each,
    // GStreamer's; then ffmpeg's on a stereo run), in packets; empty where not read.
    std::vector<std::uint64_t> receiverDrops;
    demo::Transfer ffmpeg;
    demo::PlayLatency play;
    bool recordLatencyKnown = false;
    std::int32_t recordLatency = 0;
    ULONG period = 0;  // the engine's period, in samples
    demo::Meters::Reading meters;
    demo::Loudness received;
    bool loadRead = false;
    demo::EngineLoad::Reading load;
    // The engine's sample clock while each direction carried the programme: for the play, from
    // the programme's first sounding frame on the wire; for the record, from that frame.
    std::vector<demo::ClockSpan> programme;
    LONGLONG firstSounding = 0;  // the programme's first sounding frame
    // A session's sender's RTP timestamp of the programme's first sounding frame, where it said
    // one: what places the sink's late packets in the programme.
    std::vector<std::optional<std::uint32_t>> recordFirst;
    // How far ahead of the engine's clock the play renders: the studio's transit delay.
    LONGLONG playAhead = 0;
    // The transport's position at each stall of the play the studio reported, in order.
    std::vector<LONGLONG> playStalls;
    LONGLONG programmeFrames = 0;
    // A session each: its pairs' deliveries that did not follow on, placed in its programme;
    // and, where its record is not bit-exact, each channel judged alone.
    std::vector<std::vector<demo::RecordBreak>> recordBreaks;
    std::vector<std::vector<demo::Transfer>> recordedChannels;
    std::vector<LONGLONG> recordStarts;  // a session each: the record position of its first frame
};

using demo::Session;

// A loss's silence lies where its count puts it, to the frame: the play's on the clock of the
// programme as it went on the wire, the record's on the clock of the periods that took it from
// the sinks, late and missing packets by the sender's timestamps.
constexpr long kLossSlack = 0;
// The peer's sender puts a millisecond in a packet; a playback drop silences a half.
constexpr long kSenderPacketFrames = 48;
constexpr long kDropFrames = 1024;
// A track's stall of the play begins where its data ran out: at most the engine's double buffer
// before the position the transport reported the stall at, and anywhere after it (the
// transport, late on a busy machine, reports a position behind the tracks': by up to half a
// second in runs held back).
constexpr long kStallSpread = 2 * kDropFrames;
// A lost span takes the engine's halves whole: the record's deliveries break up to a half
// before it and after it, and the span's place on the record's clock may lie a half off theirs.
constexpr long kBreakNear = 2 * kDropFrames;
// A receiver's socket buffer: some seconds of eight channels of L24 in packets of a millisecond.
constexpr int kReceiveBuffer = 4 << 20;

using demo::PeersPriority;

class RoadHost final : public demo::StudioHost {
public:
    RoadHost(demo::RoadSetup& setup, const demo::Options& options, const demo::Samples& programme)
        : StudioHost(programme, TarnHS_MSC_AUDIO_ENGINE_DROP), setup_(setup),
          machine_(setup.Machine()), options_(options), sessions_(demo::Sessions(options.channels)) {}
    ~RoadHost() { Release(); }

    void Run(ITarnManager9& manager) {
        manager_ = &manager;
        if (!StartPlatform() || Interrupted().load() || !AddStreams()) return;
        Play();
        if (!Interrupted().load()) Record();
    }

    // The studios, streams and timecode go before the manager: a running studio keeps the
    // manager, and with it Vorak, alive.
    void Release() {
        EndStudio();
        load_.Detach();
        if (device_ != nullptr) {
            for (ULONGLONG id : sourceIds_) Check(device_->remove_stream(id), "a source goes");
            for (ULONGLONG id : sinkIds_) Check(device_->remove_stream(id), "a sink goes");
        }
        sourceIds_.clear();
        sinkIds_.clear();
        if (timeCode_) timeCode_->Stop();
        timeCode_.Reset();
        device_ = nullptr;
        manager_ = nullptr;
    }

    Outcome Result() const {
        Outcome o = outcome_;
        o.lostPeriods = lostPeriods_;
        o.channels = Channels();
        return o;
    }

private:
    unsigned Channels() const { return options_.channels; }
    bool Stereo() const { return Channels() == 2; }

    bool StartPlatform() {
        // The session's rate, as a workstation sets it; the node's streams are 48 kHz.
        if (!demo::StartRoadEngine(*manager_, setup_, &timeCode_, &outcome_.period)) return false;
        progress_.lock = [this] { return Locked() ? "locked to ptp4l" : "not locked"; };
        progress_.lostPeriods = &lostPeriods_;
        const bool ticking = Until([&] { return Locked(); }, 30s);
        Check(ticking || Interrupted().load(), "the node ticks, locked to ptp4l");
        if (!ticking) {
            demo::Complain("ptp4l said:\n%s", ReadAll(machine_.Path("ptp4l.log")).c_str());
            return false;
        }
        Say("timecode: the node ticks on the PTP grid\n");
        return true;
    }
    bool Locked() { return demo::Locked(timeCode_.Get()); }

    // The node's own operations: a host in the library's process reaches them on the manager's
    // object, with the descriptors a network node writes from SDP.
    bool AddStreams() {
        device_ = dynamic_cast<device::Ctessel_device_callback*>(manager_);
        Check(device_ != nullptr, "the manager takes the node's operations");
        if (device_ == nullptr) return false;
        bool added = true;
        for (const Session& s : sessions_)
            added = added && demo::AddSessionStreams(*device_, s, !Stereo(), &sourceIds_, &sinkIds_);
        Check(added, Stereo() ? "an L24 source and sink are added to the node"
                              : Format("%zu L24 sources and sinks of 8 channels are added to the "
                                       "node", sessions_.size()).c_str());
        if (!added) return false;
        if (Stereo())
            Say("streams: source on lives out 1-2 to 239.1.19.2:5006, sink on lives in "
                "1-2 from 239.1.19.1:5004\n");
        for (const Session& s : sessions_) {
            if (Stereo()) break;
            Say("streams: source %u on lives out %u-%u to %s:%u, sink %u on lives in %u-%u from "
                "%s:%u\n", s.index + 1, s.first + 1, s.first + s.channels, s.sourceGroup.c_str(),
                s.sourcePort, s.index + 1, s.first + 1, s.first + s.channels,
                s.sinkGroup.c_str(), s.sinkPort);
        }
        return true;
    }

    // A session's file: the plain name on a stereo run, else numbered by session.
    std::string SessionFile(const char* stem, const Session& s) const {
        return Stereo() ? Format("%s.wav", stem) : Format("%s-%u.wav", stem, s.index + 1);
    }
    demo::Samples Expected(const Session& s) const {
        return Stereo() ? programme_ : demo::ChannelsOf(programme_, s.first, s.channels);
    }
    // A GStreamer receiver's file of eight channels: the depayloader lays them out as 7.1,
    // channels 5-6 after 7-8.
    static void ToWireOrder(demo::Samples& samples) {
        static constexpr unsigned kWire[8] = {0, 1, 2, 3, 6, 7, 4, 5};
        for (std::size_t frame = 0; frame + 8 <= samples.size(); frame += 8) {
            std::int32_t copy[8];
            std::copy_n(&samples[frame], 8, copy);
            for (unsigned k = 0; k < 8; ++k) samples[frame + k] = copy[kWire[k]];
        }
    }
    demo::Transfer CheckTransfer(const std::string& file, const Session& s) {
        unsigned channels = 0;
        demo::Samples received = ReadWav24(Output(file), &channels);
        if (channels == 8) ToWireOrder(received);
        if (!received.empty() && channels != s.channels) {
            demo::Transfer t;
            t.checked = true;
            t.why = Format("%s holds %u channels, not %u", file.c_str(), channels, s.channels);
            return t;
        }
        return demo::Compare(received, Expected(s), s.channels);
    }
    std::string Output(const std::string& name) const { return options_.output + "/" + name; }
    // The peers stand for other machines (each starts in a session of its own): ahead of the
    // machine's other work where this process may raise a priority.
    pid_t StartPeer(const std::vector<std::string>& argv, const std::string& log) {
        std::vector<std::string> command = PeersPriority().command;
        command.insert(command.end(), argv.begin(), argv.end());
        return machine_.Spaces().StartInPeer(command, machine_.Path(log));
    }

    // An interrupt lets a receiver finish its file; one still starting may not take it, and
    // then goes by force.
    void EndReceiver(pid_t pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGINT);
        NetNamespaces& spaces = machine_.Spaces();
        if (!Eventually([&] { return spaces.HasEnded(pid); }, 5s)) spaces.Stop(pid, SIGKILL);
    }
    // The datagrams the UDP sockets of process `pid` dropped for want of room in their
    // receive buffers (the kernel's per-socket count, in its network namespace).
    static std::uint64_t SocketDrops(pid_t pid) {
        std::vector<std::string> inodes;
        std::error_code error;
        const fs::path fds = Format("/proc/%d/fd", static_cast<int>(pid));
        for (const auto& fd : fs::directory_iterator(fds, error)) {
            const std::string target = fs::read_symlink(fd.path(), error).string();
            if (!error && target.rfind("socket:[", 0) == 0)
                inodes.push_back(target.substr(8, target.size() - 9));
        }
        std::uint64_t drops = 0;
        for (const char* table : {"udp", "udp6"}) {
            std::ifstream in(Format("/proc/%d/net/%s", static_cast<int>(pid), table));
            std::string line;
            std::getline(in, line);  // the heading
            while (std::getline(in, line)) {
                // sl local remote st queues timer retransmits uid timeout inode ref pointer drops
                std::istringstream fields(line);
                std::vector<std::string> f;
                for (std::string x; fields >> x;) f.push_back(x);
                if (f.size() < 13 || std::find(inodes.begin(), inodes.end(), f[9]) == inodes.end())
                    continue;
                drops += std::strtoull(f[12].c_str(), nullptr, 10);
            }
        }
        return drops;
    }
    std::uintmax_t FileSize(const std::string& name) const {
        std::error_code error;
        const auto size = fs::file_size(Output(name), error);
        return error ? std::uintmax_t{0} : size;
    }

    // Playback streams through strips and masters to the sources' lives out; GStreamer (and on
    // a stereo run ffmpeg) in the peer namespace write what they receive.
    void Play() {
        const ULONG channels = Channels();
        if (!CreateStudio(Stereo() ? 8 : channels, channels)) return;
        bool patched = true;
        for (ULONG channel = 0; channel < channels; ++channel) {
            patched = patched &&
                      studio_->Patch(Source(TarnST_PLAYSTREAM, channel),
                                     Target(TarnTT_MIXER, channel)) == S_OK &&
                      studio_->Patch(Source(TarnST_MASTER, channel),
                                     Target(TarnTT_LIVEOUT, channel)) == S_OK &&
                      studio_->RegisterPlaybackStream(channel) == S_OK;
        }
        Check(patched, Format("playback streams 1-%lu are patched through the mixer to lives out "
                              "1-%lu", static_cast<unsigned long>(channels),
                              static_cast<unsigned long>(channels)).c_str());
        if (!patched || !UnityMixer()) return EndStudio();
        const bool metered = meters_.Attach(studio_.Get());
        Check(metered, "the studio's Pellix meters read its buses");
        if (metered) progress_.meters = &meters_;
        player_.playback = playback_.Get();
        player_.programme = &programme_;
        player_.channels = channels;
        HRESULT hr = playback_->SetPlaybackDataClient(&stallClock_);
        if (hr == S_OK) hr = manager_->RunStudio(studio_.Get());
        Check(hr == S_OK, "the engine runs the playing studio", hr);
        if (hr != S_OK) return EndStudio();
        Say("play: studio runs, playback streams 1-%lu -> strips -> masters -> lives out\n",
            static_cast<unsigned long>(channels));

        std::vector<pid_t> receivers;
        std::vector<std::string> files;
        for (const Session& s : sessions_) {
            const std::string caps = Format(
                "application/x-rtp,media=audio,clock-rate=48000,encoding-name=L24,channels=%u,"
                "payload=98", s.channels);
            files.push_back(SessionFile("received-gst", s));
            std::vector<std::string> argv = {
                "gst-launch-1.0", "-e", "udpsrc", "address=" + s.sourceGroup,
                Format("port=%u", s.sourcePort),
                // Room for seconds of the stream: a receiver that the machine's other work held
                // back reads all of it when it comes back.
                Format("buffer-size=%d", kReceiveBuffer),
                std::string("multicast-iface=") + NetNamespaces::kPeerInterface, "caps=" + caps,
                // The socket is read on its own thread: a write to a disk that other work keeps
                // busy must not stall the reads until the socket's buffer overflows.
                "!", "queue", "max-size-buffers=0", "max-size-bytes=0", "max-size-time=0", "!",
                "rtpL24depay", "!"};
            // Eight channels are written in the depayloader's 7.1 order and put back in the
            // wire's order when read: a live interleave in the pipeline would fill a burst of
            // late packets with silence of its own.
            argv.insert(argv.end(), {"audioconvert", "!", "audio/x-raw,format=S24LE", "!", "wavenc",
                                     "!", "filesink", "location=" + Output(files.back())});
            receivers.push_back(StartPeer(argv, Stereo() ? std::string("gst-receiver.log")
                                                         : Format("gst-receiver-%u.log",
                                                                  s.index + 1)));
        }
        if (Stereo()) {
            std::ofstream(machine_.Path("road.sdp"))
                << "v=0\r\no=- 1 1 IN IP4 " << kCardAddress
                << "\r\ns=Road Out\r\nc=IN IP4 239.1.19.2/32\r\nt=0 0\r\n"
                << "m=audio 5006 RTP/AVP 98\r\n"
                << "a=rtpmap:98 L24/48000/2\r\n";
            files.push_back("received-ffmpeg.wav");
            receivers.push_back(
                StartPeer({"ffmpeg", "-nostdin", "-loglevel", "warning", "-protocol_whitelist",
                           "file,udp,rtp", "-i", machine_.Path("road.sdp"), "-c:a", "pcm_s24le",
                           "-y", Output("received-ffmpeg.wav")},
                          "ffmpeg-receiver.log"));
        }
        const bool started = std::all_of(receivers.begin(), receivers.end(),
                                         [](pid_t pid) { return pid > 0; });
        Check(started, Stereo() ? "GStreamer and ffmpeg receive in the peer namespace"
                                : "a GStreamer receiver a session starts in the peer namespace");
        // Every receiver takes the source's silence before the programme starts.
        const bool receiving =
            started && Until(
                           [&] {
                               return std::all_of(files.begin(), files.end(),
                                                  [&](const std::string& file) {
                                                      return FileSize(file) > 6 * 4800;
                                                  });
                           },
                           10s);
        Check(receiving || Interrupted().load(), Stereo()
                                                     ? "both receivers write the source's stream"
                                                     : "every receiver writes its source's stream");
        pid_t probe = -1;
        if (receiving) {
            if (Stereo()) Say("receivers: GStreamer and ffmpeg write the source's stream\n");
            else Say("receivers: %zu GStreamer pipelines write the sources' streams\n",
                     sessions_.size());
            // Times the programme's first sounding frame on the wire, in the first session.
            const Session& s = sessions_.front();
            probe = StartPeer({"/usr/bin/python3", options_.probe, s.sourceGroup,
                               std::to_string(s.sourcePort), NetNamespaces::kPeerInterface, "30",
                               std::to_string(s.channels)},
                              "probe.log");
            // Locate to a pre-roll: the engine starts the tracks at the sync tick it was told
            // on, which may already lie behind its output.
            hr = synchro_->Set(-kPreRollFrames);
            // What the engine lost while the node and the receivers started is not the run's.
            PollDrops();
            outcome_.flaggedBefore = lostPeriods_;
            lostPeriods_ = 0;
            meters_.Reset();
            if (load_.Attach(manager_)) {
                load_.Restart();
                progress_.load = &load_;
            }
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
            progress_.load = nullptr;
            outcome_.load = load_.Read();
            outcome_.loadRead = outcome_.load.samples > 0;
            outcome_.meters = meters_.Read();
            ReadTransitDelay();
            synchro_->SetMode(TarnSM_STOP);
            Say("play: transport stopped\n");
        }
        progress_.load = nullptr;
        // Read while their sockets are open: a packet the peer's buffer could not hold is the
        // receiver's loss, not the node's.
        if (receiving)
            for (pid_t pid : receivers) outcome_.receiverDrops.push_back(SocketDrops(pid));
        for (pid_t pid : receivers) EndReceiver(pid);
        if (probe > 0 && !Eventually([&] { return machine_.Spaces().HasEnded(probe); }, 2s))
            machine_.Spaces().Stop(probe, SIGKILL);
        LONGLONG offset = 0;
        const bool clocked = clock_.Offset(&offset);
        outcome_.firstSounding = FirstSounding();
        outcome_.programmeFrames = ProgrammeFrames();
        if (outcome_.play.delayKnown) outcome_.playAhead = outcome_.play.TransitDelay();
        // The clock of the programme as it went on the wire, which leads the transport by the
        // transit delay: a loss across its edge is cut where the receivers' files are.
        if (clocked)
            outcome_.programme.push_back(
                {static_cast<std::uint32_t>(offset + outcome_.firstSounding - outcome_.playAhead),
                 static_cast<std::uint32_t>(ProgrammeFrames() - outcome_.firstSounding), "play"});
        EndStudio();
        outcome_.playStalls = stallClock_.Stalls();
        if (!receiving || Interrupted().load()) return;
        // Judged in the summary, against the losses engine.log reports.
        for (const Session& s : sessions_)
            outcome_.gst.push_back(CheckTransfer(SessionFile("received-gst", s), s));
        if (Stereo()) outcome_.ffmpeg = CheckTransfer("received-ffmpeg.wav", sessions_.front());
        // The loudness of the first pair, which carries the stereo programme itself.
        const auto firstPair = [&](const std::string& file) {
            unsigned channels = 0;
            const demo::Samples all = ReadWav24(Output(file), &channels);
            if (channels == 2 || channels == 0) return all;
            demo::Samples pair;
            for (std::size_t i = 0; i + channels <= all.size(); i += channels)
                pair.insert(pair.end(), {all[i], all[i + 1]});
            return pair;
        };
        outcome_.received = demo::ReadLoudness(firstPair(files.front()));
        if (!outcome_.received.valid && Stereo())
            outcome_.received = demo::ReadLoudness(firstPair("received-ffmpeg.wav"));
        // play -> peer: the RTP timestamp of the first sounding frame against the engine's clock
        // time of its transport position. The frame the probe timed must be the first
        // programme frame of the first session's received-gst file, every channel of it.
        const LONGLONG first = FirstSounding();
        const demo::Transfer& gst = outcome_.gst.front();
        std::uint32_t stamp = 0;
        if (clocked && first < ProgrammeFrames() && gst.exact > 0 && gst.offset >= 0 &&
            ProbedFrame(files.front(), static_cast<std::size_t>(gst.offset), &stamp)) {
            const demo::PlayLatency delay = outcome_.play;
            outcome_.play = demo::MeasurePlayLatency(stamp, offset, first);
            outcome_.play.delayKnown = delay.delayKnown;
            outcome_.play.period = delay.period;
            outcome_.play.outputLatency = delay.outputLatency;
            Check(outcome_.play.Explained() || lostPeriods_ > 0,
                  "the RTP timestamp leads the transport by the studio's transit delay");
        }
        Say("play: studio stopped, receivers ended\n");
    }

    // The studio's playback transit delay as it starts its tracks with it: its delay without
    // the paths (the engine's period) and the output latency.
    void ReadTransitDelay() {
        ComPtr<tarn::studio::ITarnStudioPrivate2> studio;
        ULONG period = 0, output = 0;
        if (studio_->QueryInterface(tarn::studio::IID_ITarnStudioPrivate2,
                                    reinterpret_cast<void**>(studio.ReleaseAndGetAddressOf())) !=
                S_OK ||
            studio->GetTransitDelayNoPath(&period) != S_OK ||
            studio->GetOutputLatency(&output) != S_OK)
            return;
        outcome_.play.delayKnown = true;
        outcome_.play.period = period;
        outcome_.play.outputLatency = output;
    }

    // The probe's "first STAMP SAMPLE..." line: true, with the stamp, when its samples are the
    // frame `frame` of the received file `file`, every channel.
    bool ProbedFrame(const std::string& file, std::size_t frame, std::uint32_t* stamp) const {
        const std::string line = ReadAll(machine_.Path("probe.log"));
        std::istringstream in(line);
        std::string word;
        long long value = 0;
        if (!(in >> word) || word != "first" || !(in >> value) || value < 0 ||
            value > static_cast<long long>(UINT32_MAX))
            return false;
        *stamp = static_cast<std::uint32_t>(value);
        std::vector<long long> samples;
        while (in >> value) samples.push_back(value);
        unsigned channels = 0;
        demo::Samples received = ReadWav24(Output(file), &channels);
        if (channels == 8) ToWireOrder(received);
        if (channels == 0 || samples.size() != channels ||
            (frame + 1) * channels > received.size())
            return false;
        for (unsigned c = 0; c < channels; ++c)
            if (samples[c] != received[frame * channels + c]) return false;
        return true;
    }

    // A record request's ticket: pair p of the record streams.
    static GUID Ticket(ULONG pair) {
        return GUID{0x52616D70, 0x1, static_cast<unsigned short>(0x2 + pair),
                    {1, 2, 3, 4, 5, 6, 7, 8}};
    }

    // Lives in through strips and masters to record streams while a GStreamer sender a session
    // in the peer namespace plays the programme into its sink; the host writes what it gets.
    void Record() {
        const ULONG channels = Channels();
        if (!CreateStudio(Stereo() ? 8 : channels, channels)) return;
        bool patched = true;
        for (ULONG channel = 0; patched && channel < channels; ++channel) {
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
        Check(patched, Format("lives in 1-%lu are patched through the mixer to record streams "
                              "1-%lu", static_cast<unsigned long>(channels),
                              static_cast<unsigned long>(channels)).c_str());
        if (!patched || !UnityMixer()) return EndStudio();
        std::vector<GUID> tickets;
        for (ULONG pair = 0; pair < channels / 2; ++pair) tickets.push_back(Ticket(pair));
        recorder_.Expect(tickets);
        HRESULT hr = record_->SetRecordDataClient(&recorder_);
        for (ULONG pair = 0; hr == S_OK && pair < channels / 2; ++pair)
            hr = record_->AddInterleavedRecordDataRequest(tickets[pair], 2 * pair, 2 * pair + 1,
                                                          TarnSDT_24BIT, 4096);
        if (hr == S_OK) hr = manager_->RunStudio(studio_.Get());
        if (hr == S_OK) hr = synchro_->SetMode(TarnSM_RECORD);
        Check(hr == S_OK, "the engine runs the recording studio", hr);
        if (hr != S_OK) {
            for (const GUID& ticket : tickets) record_->RemoveRecordDataRequests(ticket);
            return EndStudio();
        }
        Say("record: studio runs and records, lives in -> strips -> masters -> record streams "
            "1-%lu\n", static_cast<unsigned long>(channels));
        // Recording runs before the senders start.
        const bool recording = Until([&] { return recorder_.frames > 4096; }, 10s);
        Check(recording || Interrupted().load(), "the host's record client receives");
        std::vector<pid_t> senders;
        const auto senderLog = [&](const Session& s) {
            return Stereo() ? std::string("sender.log") : Format("sender-%u.log", s.index + 1);
        };
        if (recording) {
            // Their packets carry wall-clock samples, as a sender on the media clock does.
            for (const Session& s : sessions_)
                senders.push_back(StartPeer({"/usr/bin/python3", options_.sender,
                                             Output(SessionFile("played", s)), s.sinkGroup,
                                             std::to_string(s.sinkPort),
                                             NetNamespaces::kPeerInterface},
                                            senderLog(s)));
            Check(std::all_of(senders.begin(), senders.end(), [](pid_t pid) { return pid > 0; }),
                  Stereo() ? "the GStreamer sender starts in the peer namespace"
                           : "a GStreamer sender a session starts in the peer namespace");
        }
        bool sent = false;
        if (!senders.empty()) {
            Say(Stereo() ? "record: the GStreamer sender plays the programme to the sink\n"
                         : "record: the GStreamer senders play the programme to the sinks\n");
            // A sender ends at the end of its file; the record goes on half a second past it.
            // Senders of eight channels read and cut up four times the data before they start;
            // on a loaded machine that alone has taken over half a minute. The bound only ends
            // a run whose sender hangs.
            const auto slack = Stereo() ? 30s : 120s;
            NetNamespaces& spaces = machine_.Spaces();
            sent = Until(
                [&] {
                    return std::all_of(senders.begin(), senders.end(), [&](pid_t pid) {
                        return pid <= 0 || spaces.HasEnded(pid);
                    });
                },
                std::chrono::milliseconds(ProgrammeFrames() * 1000 / demo::kRate) + slack);
            Check(sent || Interrupted().load(),
                  Stereo() ? "the sender plays its file to the end"
                           : "every sender plays its file to the end");
            for (std::size_t i = 0; i < senders.size(); ++i) {
                if (senders[i] <= 0 || spaces.HasEnded(senders[i])) continue;
                spaces.Stop(senders[i], SIGKILL);
                demo::Complain("the sender said:\n%s",
                               ReadAll(machine_.Path(senderLog(sessions_[i]))).c_str());
            }
            const std::uint64_t recorded = recorder_.frames;
            if (sent) Until([&] { return recorder_.frames > recorded + 24000; }, 5s);
        }
        synchro_->SetMode(TarnSM_STOP);
        PollDrops();
        bool removed = true;
        for (const GUID& ticket : tickets)
            removed = record_->RemoveRecordDataRequests(ticket) == S_OK && removed;
        Check(removed, "the record requests go");
        Check(recorder_.malformed == 0, "every delivery is 24-bit stereo");
        if (recorder_.breaks > 0)
            Say("record: %s%s\n", recorder_.FirstBreak().c_str(),
                recorder_.breaks > 1
                    ? Format("; %d breaks in all (the summary places each)",
                             recorder_.breaks.load()).c_str()
                    : "");
        Check(recorder_.breaks == 0 || lostPeriods_ > 0,
              "every delivery follows on from the one before, no period having been lost");
        LONGLONG offset = 0;
        const bool clocked = clock_.Offset(&offset);
        EndStudio();
        for (const Session& s : sessions_) {
            long long first = 0;
            const std::string said = ReadAll(machine_.Path(senderLog(s)));
            outcome_.recordFirst.push_back(
                std::sscanf(said.c_str(), "first %lld", &first) == 1
                    ? std::optional<std::uint32_t>(
                          static_cast<std::uint32_t>(first + FirstSounding()))
                    : std::nullopt);
        }
        // A session's channels from its pairs, each at its own record position; the record
        // position of the session's first frame.
        LONGLONG origin = 0;
        bool written = true;
        for (const Session& s : sessions_) {
            LONGLONG start = 0;
            bool any = false;
            for (unsigned pair = s.first / 2; pair < (s.first + s.channels) / 2; ++pair) {
                LONGLONG sac = 0;
                if (!recorder_.FirstSac(pair, &sac)) continue;
                if (!any || sac < start) start = sac;
                any = true;
            }
            demo::Samples samples;
            for (unsigned pair = s.first / 2; pair < (s.first + s.channels) / 2; ++pair) {
                LONGLONG sac = 0;
                if (!recorder_.FirstSac(pair, &sac)) continue;
                const demo::Samples got = recorder_.Samples(pair);
                const auto shift = static_cast<std::size_t>(sac - start);
                const std::size_t frames = shift + got.size() / 2;
                if (samples.size() < frames * s.channels) samples.resize(frames * s.channels, 0);
                const std::size_t at = 2 * pair - s.first;
                for (std::size_t n = 0; n < got.size() / 2; ++n) {
                    samples[(shift + n) * s.channels + at] = got[2 * n];
                    samples[(shift + n) * s.channels + at + 1] = got[2 * n + 1];
                }
            }
            if (s.index == 0) origin = start;
            written = WriteWav(Output(SessionFile("recorded", s)), samples, s.channels) && written;
            if (senders.empty() || Interrupted().load()) continue;
            const demo::Transfer t = demo::Compare(samples, Expected(s), s.channels);
            outcome_.recorded.push_back(t);
            outcome_.recordStarts.push_back(start);
            outcome_.recordedChannels.push_back(
                t.BitExact() ? std::vector<demo::Transfer>{}
                             : demo::CompareChannels(samples, Expected(s), s.channels));
            // Each break where the session's programme had it: the record position that was
            // next, from the session's first frame and the programme's place in the file.
            std::vector<demo::RecordBreak> breaks;
            for (const auto& b : recorder_.Breaks()) {
                if (b.pair < s.first / 2 || b.pair >= (s.first + s.channels) / 2) continue;
                breaks.push_back({static_cast<unsigned>(b.pair),
                                  static_cast<long>(b.next - start - t.offset),
                                  static_cast<long>(b.at - b.next)});
            }
            outcome_.recordBreaks.push_back(std::move(breaks));
        }
        Check(written, Stereo() ? "recorded.wav is written" : "the recorded files are written");
        Say("record: %llu frames recorded, studio stopped\n",
            static_cast<unsigned long long>(recorder_.frames.load()));
        if (outcome_.recorded.empty()) return;
        // peer -> record: the engine's clock time of the transport position that recorded the
        // first sounding frame against the RTP timestamp the sender gave it.
        long long stamp = 0;
        const demo::Transfer& first = outcome_.recorded.front();
        const std::string log = ReadAll(machine_.Path(senderLog(sessions_.front())));
        if (clocked && first.offset >= 0 && first.exact > 0 &&
            std::sscanf(log.c_str(), "first %lld", &stamp) == 1) {
            const LONGLONG position = origin + first.offset;
            // The record's programme on the engine's clock: where the sink played its first
            // sounding frame into the period that took it, which the recording transport has
            // later by the studio's record path. A lost period silences what it would have taken.
            outcome_.programme.push_back(
                {static_cast<std::uint32_t>(stamp + FirstSounding() + demo::kSinkPlayOutDelay),
                 static_cast<std::uint32_t>(ProgrammeFrames()), "record"});
            outcome_.recordLatency =
                demo::ClockDifference(offset + position, stamp + FirstSounding());
            outcome_.recordLatencyKnown = true;
        }
    }

    demo::RoadSetup& setup_;
    RoadMachine& machine_;
    const demo::Options& options_;
    const std::vector<Session> sessions_;
    device::Ctessel_device_callback* device_ = nullptr;
    std::vector<ULONGLONG> sourceIds_, sinkIds_;
    ComPtr<ITarnTimeCode> timeCode_;
    demo::EngineLoad load_;
    Outcome outcome_;
};

// One line a session: bit-exact, or bit-exact apart from the direction's own losses in place,
// or what was found and where.
using ByChannelOf = std::function<const demo::ByChannel*(std::size_t)>;

void DescribeSessions(demo::Summary& summary, const char* head,
                      const std::vector<demo::Transfer>& sessions, unsigned channels,
                      const std::function<std::vector<demo::LostSpan>(std::size_t)>& lost,
                      const ByChannelOf& byChannel = [](std::size_t) { return nullptr; }) {
    if (sessions.empty()) return summary.Add(std::string(head) + "not checked");
    if (sessions.size() == 1)
        return summary.Add(head + demo::Describe(sessions.front(), lost(0), kLossSlack,
                                                 byChannel(0)));
    if (std::all_of(sessions.begin(), sessions.end(),
                    [](const demo::Transfer& t) { return t.BitExact(); }))
        return summary.Add(head + Format("bit-exact, all %zu sessions (%u channels), %ld "
                                         "programme frames each",
                                         sessions.size(), channels, sessions.front().total));
    const unsigned each = channels / static_cast<unsigned>(sessions.size());
    summary.Add(head + Format("%zu sessions of %u channels:", sessions.size(), each));
    for (std::size_t s = 0; s < sessions.size(); ++s)
        summary.Add(Format("    session %zu (channels %zu-%zu): ", s + 1, s * each + 1,
                           (s + 1) * each) +
                    demo::Describe(sessions[s], lost(s), kLossSlack, byChannel(s)));
}

// A session's sink: its counts, where the node says each run of its late packets began (RTP
// timestamps) and the sender's timestamp of the programme's first sounding frame.
struct SinkRecord {
    demo::SinkLosses losses;
    std::vector<std::uint32_t> lateRuns;
    std::vector<demo::TimestampGap> gaps;
    std::optional<std::uint32_t> first;
};

// The play's track stalls, each from where the transport stalled on (frames from the
// programme's first sounding one); the samples of those of no place in `unplaced`.
std::vector<demo::LostSpan> PlacedStalls(const Outcome& o, const demo::PlayStalls& stalls,
                                         std::uint64_t* unplaced,
                                         const std::vector<demo::LostSpan>& losses) {
    std::vector<long> at;
    for (LONGLONG position : o.playStalls)
        at.push_back(static_cast<long>(position - o.firstSounding));
    return demo::PlaceStalls(stalls, at, static_cast<long>(o.programmeFrames - o.firstSounding),
                             o.channels, kStallSpread, unplaced, losses);
}

// What each count of a direction may have left silent in the programme (frames from the first
// sounding one), placed where the count says: a lost period where the engine's clock puts it;
// a run of a sink's late packets from where the node says it began (the RTP timestamp of its
// first packet against the sender's of the programme's first sounding frame), as long as that
// sink's late packets make together; a track's stall of the play from where the transport
// stalled on; a sink's missing packets, a playback drop and a record track's stall, of which the
// engine says no place, anywhere, as long as each count makes.
std::vector<demo::LostSpan> LostSpans(const Outcome& o, const demo::LostPeriods& lost,
                                      const char* direction, const demo::DirectionCounts& counts,
                                      const SinkRecord* sink = nullptr,
                                      const demo::PlayStalls* stalls = nullptr,
                                      bool trackStalls = true) {
    std::vector<demo::LostSpan> spans;
    for (const demo::Loss& loss : lost.losses)
        for (const demo::LossInSpan& in : loss.inSpans) {
            const demo::ClockSpan& span = lost.spans[static_cast<std::size_t>(in.span)];
            if (span.name != direction) continue;
            // Only what lay in the span: a loss across the programme's edge left its silence in
            // the file up to the edge.
            const auto length = static_cast<long>(in.periods * o.period);
            // A session whose sender began later than the first's holds the same clock's
            // silence that much earlier in its programme.
            long from = static_cast<long>(in.from);
            if (sink != nullptr && sink->first && !o.recordFirst.empty() && o.recordFirst[0])
                from += static_cast<std::int32_t>(*o.recordFirst[0] - *sink->first);
            // The play's loss is a gap in the source's timestamps, which the receivers close up.
            spans.push_back(span.name == "play"
                                ? demo::LostSpan{from, length, true}
                                : demo::LostSpan{from, length});
        }
    if (sink != nullptr) {
        if (sink->losses.late > 0) {
            std::vector<long> starts;
            if (sink->first)
                for (std::uint32_t stamp : sink->lateRuns)
                    starts.push_back(static_cast<std::int32_t>(stamp - *sink->first));
            // Late packets no run of which the node placed excuse nothing.
            if (!starts.empty())
                spans.push_back({-1, static_cast<long>(sink->losses.late) * kSenderPacketFrames,
                                 false, std::move(starts), kSenderPacketFrames});
        }
        // The frames of packets that never came: where the node says the sender's timestamps
        // jumped, else anywhere.
        if (sink->losses.missing > 0 && sink->first)
            for (const demo::TimestampGap& gap : sink->gaps)
                spans.push_back({static_cast<std::int32_t>(gap.awaited - *sink->first),
                                 static_cast<long>(gap.came - gap.awaited)});
        else if (sink->losses.missing > 0)
            spans.push_back({-1, static_cast<long>(sink->losses.missing) * kSenderPacketFrames});
    }
    // A drop of the playback thread leaves the record a half of silence, as does a half the
    // kernels wrote again after one, which their counts do not place; what it leaves the play
    // is the turns played as silence, each where the engine's clock puts it.
    const bool play = std::string_view(direction) == "play";
    const std::uint64_t unplacedHalves = (play ? 0 : counts.dropFrames) + counts.halvesWrittenAgain;
    if (unplacedHalves > 0) spans.push_back({-1, static_cast<long>(unplacedHalves) * kDropFrames});
    for (const demo::SilenceInSpan& in : counts.silentPlaced)
        if (lost.spans[static_cast<std::size_t>(in.span)].name == direction)
            spans.push_back({static_cast<long>(in.from), static_cast<long>(in.frames)});
    // A track's stall leaves silence in place, counted in samples of every track together.
    std::uint64_t unplaced = counts.stallSamples;
    if (stalls != nullptr) {
        const std::vector<demo::LostSpan> placed = PlacedStalls(o, *stalls, &unplaced, spans);
        spans.insert(spans.end(), placed.begin(), placed.end());
    }
    if (trackStalls && unplaced > 0 && o.channels > 0)
        spans.push_back({-1, static_cast<long>(unplaced / o.channels)});
    return spans;
}

void Summarise(const demo::Options& options, const Outcome& o, const demo::TicLateness& tic,
               const demo::LostPeriods& lostPeriods, const demo::Counts& counts,
               const demo::SinkLosses& sinks, const demo::PacketShortage& shortage,
               const std::string& log, demo::Summary& summary) {
    const bool stereo = o.channels == 2;
    // A gap in a transfer is a loss only where a loss of its own direction left it.
    const demo::PlayStalls playStalls = demo::ReadPlayStalls(log);
    const std::vector<demo::LostSpan> playLost =
        LostSpans(o, lostPeriods, "play", counts.play, nullptr, &playStalls);
    // Each session's record by its own sink's counts.
    const auto sinkOf = [&](std::size_t session) {
        SinkRecord sink;
        const std::string name =
            stereo ? std::string("Peer Ramp") : Format("Peer Ramp %zu", session + 1);
        sink.losses = demo::ReadSinkLosses(log, name);
        sink.lateRuns = demo::ReadLateRuns(log, name);
        sink.gaps = demo::ReadTimestampGaps(log, name);
        if (session < o.recordFirst.size()) sink.first = o.recordFirst[session];
        return sink;
    };
    const auto recordLost = [&](std::size_t session) {
        const SinkRecord sink = sinkOf(session);
        return LostSpans(o, lostPeriods, "record", counts.record, &sink);
    };
    // The record channel by channel: its pairs and tracks lose apart. Each channel's counts
    // are the frame's and its own track's stalls, placed first where its pair's deliveries broke.
    const std::vector<std::uint64_t> recordStalls = demo::ReadRecordStalls(log);
    const std::vector<demo::Undelivered> undelivered = demo::ReadUndelivered(log);
    const auto trackStalls = [&](unsigned channel) {
        return static_cast<long>(channel < recordStalls.size() ? recordStalls[channel] : 0);
    };
    const unsigned perSession =
        o.recorded.empty() ? o.channels : o.channels / static_cast<unsigned>(o.recorded.size());
    const auto frameLost = [&](std::size_t session) {
        const SinkRecord sink = sinkOf(session);
        return LostSpans(o, lostPeriods, "record", counts.record, &sink, nullptr, false);
    };
    std::vector<demo::ByChannel> recordByChannel(o.recorded.size());
    for (std::size_t s = 0; s < o.recorded.size() && s < o.recordedChannels.size(); ++s) {
        demo::ByChannel& b = recordByChannel[s];
        b.channels = o.recordedChannels[s];
        const std::vector<demo::LostSpan> frame = frameLost(s);
        for (unsigned c = 0; c < b.channels.size(); ++c) {
            const unsigned channel = static_cast<unsigned>(s) * perSession + c;
            std::vector<demo::RecordBreak> pair;
            if (s < o.recordBreaks.size())
                for (const demo::RecordBreak& k : o.recordBreaks[s])
                    if (k.pair == channel / 2) pair.push_back(k);
            b.lost.push_back(demo::ChannelLosses(frame, trackStalls(channel), pair, kBreakNear));
            // What the studio could not deliver of this channel, where it said.
            if (s < o.recordStarts.size())
                for (const demo::Undelivered& u : undelivered)
                    if (u.channel == channel)
                        b.lost.back().push_back(
                            {static_cast<long>(static_cast<LONGLONG>(u.from) - o.recordStarts[s] -
                                               o.recorded[s].offset),
                             static_cast<long>(u.samples)});
        }
    }
    const ByChannelOf recordChannels = [&](std::size_t s) -> const demo::ByChannel* {
        return s < recordByChannel.size() && !recordByChannel[s].channels.empty()
                   ? &recordByChannel[s]
                   : nullptr;
    };
    const ByChannelOf none = [](std::size_t) { return nullptr; };
    // A transfer that is not bit-exact fails the run: said in short, what it holds.
    const auto judge = [&](const std::vector<demo::Transfer>& sessions, const char* whose,
                           const std::function<std::vector<demo::LostSpan>(std::size_t)>& lost,
                           const ByChannelOf& byChannel) {
        for (std::size_t s = 0; s < sessions.size(); ++s)
            if (!sessions[s].BitExact())
                demo::Fail(Format("%s%s is %s", whose,
                                  stereo ? "" : Format(" of session %zu", s + 1).c_str(),
                                  demo::Shortfall(sessions[s], lost(s), kLossSlack,
                                                  byChannel(s)).c_str()));
    };
    // A packet a receiver's socket dropped is the receiver's loss: a gap it closed up.
    const auto receiverLost = [&](std::size_t receiver) {
        std::vector<demo::LostSpan> spans = playLost;
        if (receiver < o.receiverDrops.size() && o.receiverDrops[receiver] > 0)
            spans.push_back({-1, static_cast<long>(o.receiverDrops[receiver]) *
                                     kSenderPacketFrames,
                             true});
        return spans;
    };
    const std::size_t ffmpegIndex = o.gst.size();
    judge(o.gst, "the file GStreamer received", receiverLost, none);
    if (stereo && o.ffmpeg.checked)
        judge({o.ffmpeg}, "the file ffmpeg received",
              [&](std::size_t) { return receiverLost(ffmpegIndex); }, none);
    judge(o.recorded, "the record", recordLost, recordChannels);
    // Every break of the record's deliveries, where its session's programme had it.
    const long dropHalves =
        static_cast<long>(counts.record.dropFrames + counts.record.halvesWrittenAgain) *
        kDropFrames;
    std::string breaks;
    for (std::size_t s = 0; s < o.recordBreaks.size(); ++s) {
        if (o.recordBreaks[s].empty()) continue;
        std::vector<demo::LostSpan> placed;
        for (const demo::LostSpan& span : frameLost(s))
            if (span.from >= 0) placed.push_back(span);
        std::vector<long> stalls;
        for (unsigned c = 0; c < o.channels; ++c) stalls.push_back(trackStalls(c));
        breaks += (breaks.empty() ? "" : "; ") +
                  (stereo ? std::string() : Format("session %zu: ", s + 1)) +
                  demo::Describe(o.recordBreaks[s],
                                 demo::PlaceBreaks(o.recordBreaks[s], placed, kBreakNear,
                                                   dropHalves, stalls));
    }
    // The counts as they lay: the play's stalls by the transport's reports; the late packets
    // against the record's lost spans, by where each run began.
    demo::DirectionCounts play = counts.play, record = counts.record;
    if (playStalls.transportStalls == o.playStalls.size())
        for (const demo::TrackStall& t : playStalls.tracks)
            if (t.transportStall >= 0) ++play.stallsPlaced;
    for (std::size_t s = 0; s < o.recorded.size(); ++s) {
        const SinkRecord sink = sinkOf(s);
        if (!sink.first || sink.losses.late == 0) continue;
        std::vector<demo::LostSpan> spans;
        for (const demo::LostSpan& span : recordLost(s))
            if (span.from >= 0 && span.starts.empty()) spans.push_back(span);
        std::vector<long> starts;
        for (std::uint32_t stamp : sink.lateRuns)
            starts.push_back(static_cast<std::int32_t>(stamp - *sink.first));
        const demo::LatePlaces places =
            demo::PlaceLate(o.recorded[s], spans, starts, static_cast<long>(sink.losses.late),
                            kSenderPacketFrames);
        if (!places.placed) continue;
        record.latePlaced = true;
        record.lateWithin += static_cast<std::uint64_t>(places.within);
        record.lateAfter += static_cast<std::uint64_t>(places.after);
    }
    summary.Add(Format("summary%s:", Interrupted().load() ? " (interrupted)" : ""));
    DescribeSessions(summary, "  received by GStreamer  ", o.gst, o.channels, receiverLost);
    if (stereo)
        summary.Add("  received by ffmpeg     " +
                    demo::Describe(o.ffmpeg, receiverLost(ffmpegIndex), kLossSlack));
    DescribeSessions(summary, "  recorded by the host   ", o.recorded, o.channels, recordLost,
                     recordChannels);
    summary.Add("  lost periods           the node's reports: " +
                demo::Describe(lostPeriods, demo::kRate));
    summary.Add(Format("  lost-period flag       raised at %d of the host's status polls while the "
                       "programme ran, %d before (the engine's status flag, which a clock set "
                       "anew raises too; it counts polls, not periods)",
                       o.lostPeriods, o.flaggedBefore));
    summary.Add("  counted, play          " + demo::Describe(play));
    summary.Add("  counted, record        " + demo::Describe(record));
    summary.Add("  record's deliveries    " +
                (breaks.empty() ? std::string("each followed on from the one before")
                                : "broke: " + breaks) +
                " (the host's: a pair's delivery at another record position than the next)");
    std::uint64_t late = 0;
    for (const demo::Undelivered& u : undelivered) late += u.samples;
    if (late > 0)
        summary.Add(Format("  studio's record        %llu samples of %zu pair channels' runs came "
                           "after their frames had gone to the host (the studio's count, each "
                           "placed in its channel)",
                           static_cast<unsigned long long>(late), undelivered.size()));
    summary.Add("  late packets           " + demo::Describe(sinks) +
                " (the node's sinks, counted until they went)");
    std::string drops;
    std::uint64_t dropped = 0;
    for (std::size_t r = 0; r < o.receiverDrops.size(); ++r) {
        dropped += o.receiverDrops[r];
        if (o.receiverDrops[r] == 0) continue;
        drops += (drops.empty() ? "" : ", ") +
                 (r == ffmpegIndex ? std::string("ffmpeg")
                                   : stereo ? std::string("GStreamer")
                                            : Format("GStreamer of session %zu", r + 1)) +
                 Format(" %llu", static_cast<unsigned long long>(o.receiverDrops[r]));
    }
    summary.Add(
        "  receivers' sockets     " +
        (o.receiverDrops.empty()
             ? std::string("not read")
             : dropped == 0 ? std::string("dropped no packet")
                            : Format("dropped %llu packets their buffers could not hold (",
                                     static_cast<unsigned long long>(dropped)) +
                                  drops + "): the receivers' losses, gaps they closed up"));
    summary.Add(Format("  peers                  GStreamer%s each in a session of its own, as "
                       "other machines would be, %s",
                       stereo ? " and ffmpeg" : "", PeersPriority().said.c_str()));
    if (shortage.Total() > 0) summary.Add("  studio's packets       " + demo::Describe(shortage));
    summary.Add("  TIC lateness           " + demo::Describe(tic));
    if (!o.loadRead)
        summary.Add("  engine load            not read");
    else if (o.load.overloads == o.load.samples)
        summary.Add(Format("  engine load            overloaded in all %d readings while the "
                           "programme played (the engine then reports no load)",
                           o.load.samples));
    else
        summary.Add(Format("  engine load            mean %.1f %%, worst %.1f %% of one processor "
                           "while the programme played: the processor time the engine's "
                           "threads used (%s), every processor's added up; the busiest "
                           "processor's share mean %.1f %%, worst %.1f %% (a monitor interval "
                           "of 250 ms a reading, %d readings%s)",
                           o.load.totalMean * 100, o.load.totalWorst * 100,
                           demo::EngineThreads(log, demo::RealTimeSchedulingAllowed()).c_str(),
                           o.load.mean * 100,
                           o.load.worst * 100, o.load.samples,
                           o.load.overloads > 0
                               ? Format("; %d said overloaded and are left out",
                                        o.load.overloads).c_str()
                               : ""));
    const auto latency = [](bool known, std::int32_t samples) {
        return known ? Format("%d samples (%.2f ms)", samples, samples * 1000.0 / demo::kRate)
                     : std::string("not measured");
    };
    summary.Add("  latency play -> peer   " + demo::Describe(o.play, demo::kRate));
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
                (stereo ? "/{played,received-gst,received-ffmpeg,recorded}.wav, engine.log"
                        : Format("/{played,received-gst,recorded}-{1..%u}.wav (8 channels "
                                 "each), played.wav, engine.log",
                                 o.channels / 8)));
}

void UseLibrary(const demo::Options& options, const demo::Samples& programme,
                demo::RoadSetup& setup, demo::Summary& summary) {
    std::optional<Outcome> outcome;
    demo::WithManager(options.library, [&](ITarnManager9& manager) {
        RoadHost host(setup, options, programme);
        host.Run(manager);
        host.Release();
        outcome = host.Result();
    });
    if (!outcome) return;
    Check(Children(tarn::kernel::kVorakProgram).empty(), "the release stopped Vorak");
    Say("manager: released, Vorak stopped\n");
    // The node's reports of its clock are all in once Vorak has stopped.
    std::fflush(stdout);
    const std::string log = ReadAll(options.output + "/engine.log");
    const demo::TicLateness tic = demo::ReadTicLateness(log);
    const demo::SinkLosses sinks = demo::ReadSinkLosses(log);
    Check(sinks.Total() == 0, "the node's sinks played every packet as it was sent");
    const demo::PacketShortage shortage = demo::ReadPacketShortage(log);
    Check(shortage.Total() == 0, "the engine's shared heap held every packet the studios cached");
    Summarise(options, *outcome, tic,
              demo::ReadLostPeriods(log, outcome->programme, outcome->period),
              demo::ReadCounts(log, outcome->programme, outcome->period), sinks, shortage, log,
              summary);
}

// Named objects of this run's scope that outlived it: reported, then removed.
void RemoveLeftObjects() {
    for (const std::string& name : platform::ScopedObjectFiles()) {
        Check(false, ("a named object is left: " + name).c_str());
        ::unlink((std::string(platform::kSharedMemoryDirectory) + "/" + name).c_str());
    }
}

int RunRoad(const demo::Options& options, const demo::Samples& programme,
            demo::Summary& summary) {
    // First, while the process has one thread.
    std::string why;
    auto setup = demo::RoadSetup::Create({options.vorak, options.nicDriver, options.driverFiles},
                                         &why);
    if (!setup) {
        demo::Complain("%s", why.c_str());
        return 2;
    }
    if (Interrupted().load()) return 1;
    HRESULT hr = CallServerEntry(options.library.c_str(), platform::com::kDllRegisterServer);
    Check(hr == S_OK, "the library registers", hr);
    if (hr != S_OK) return 1;
    Say("library: registered %s\n", options.library.c_str());
    UseLibrary(options, programme, *setup, summary);
    hr = CallServerEntry(options.library.c_str(), platform::com::kDllUnregisterServer);
    Check(hr == S_OK, "the library unregisters", hr);
    setup.reset();  // every process, the drivers, the namespaces and the machine's folder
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
    // Beyond two channels each session's sender plays its own eight.
    for (const Session& s : options.channels == 2 ? std::vector<Session>{}
                                                  : demo::Sessions(options.channels)) {
        const std::string file = Format("%s/played-%u.wav", options.output.c_str(), s.index + 1);
        if (!WriteWav(file, demo::ChannelsOf(programme, s.first, s.channels), s.channels)) {
            std::fprintf(stderr, "example_road_host: cannot write %s\n", file.c_str());
            return 2;
        }
    }
    // What the library and its processes print goes to engine.log in the output folder; the
    // host's own lines and errors keep the terminal.
    if (!demo::PrintsToEngineLog(options.output + "/engine.log", "example_road_host")) return 2;
    Say("programme: %s, %zu frames (%.1f s) in played.wav\n",
        options.play.empty() ? "a 24-bit counting ramp, then music" : options.play.c_str(),
        programme.size() / 2, static_cast<double>(programme.size() / 2) / demo::kRate);

    // A session of its own (unless the host leads a process group, as a shell's job does,
    // where it already has one) gives the host and the engine it starts a share of the
    // processors as a whole, as an application started from a desktop has, rather than one
    // among every process of the session that started it: on a busy machine without real-time
    // rights that share is what keeps the periods on time.
    const bool ownSession = ::setsid() > 0;
    if (!demo::RealTimeSchedulingAllowed())
        Say("note: real-time scheduling is not permitted here; the engine's threads run under "
            "normal scheduling%s and may lose periods on a busy machine\n",
            ownSession ? " in a session of the host's own" : "");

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
        code = RunRoad(options, programme, summary);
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
    demo::CloseOutput();
    return code;
}
