// The road's audio: a host's playback streams through the studio to a source on Vorak's node,
// received by GStreamer and ffmpeg in the peer namespace; and a GStreamer sender's ramp through
// a sink and the studio into the host's record buffers. Ramps are 24-bit counters, checked
// bit-exact from their first sample; 2.5 s long to keep the run short.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "tarn/com/tests/road_fixture.h"
#include "tarn/com/tests/road_ramp.h"
#include "tarn/studio/studio_interfaces.h"
#include "tarn/studio/studio_surfaces.h"

namespace tarn::com {
namespace {

using namespace road;
using platform::com::ComPtr;

class RoadAudioTest : public RoadFixture {
protected:
    // The studio stopped and released before the manager on every exit path: a running studio
    // keeps the manager, and with it Vorak, alive.
    void TearDown() override {
        if (playback_) playback_->SetPlaybackDataClient(nullptr);
        if (record_) record_->SetRecordDataClient(nullptr);
        if (studio_ && manager_) manager_->StopStudio(studio_.Get());
        synchro_.Reset();
        playback_.Reset();
        record_.Reset();
        studio_.Reset();
        if (timeCode_) timeCode_->Stop();
        timeCode_.Reset();
        RoadFixture::TearDown();
    }
    // A studio whose transport and playback the test drives.
    void CreateStudio() {
        ASSERT_EQ(manager_->CreateStudio(8, 2, studio_.ReleaseAndGetAddressOf()), S_OK);
        ASSERT_EQ(
            studio_->QueryInterface(studio::IID_ITarnPlayback,
                                    reinterpret_cast<void**>(playback_.ReleaseAndGetAddressOf())),
            S_OK);
        ASSERT_EQ(studio_->QueryInterface(IID_ITarnSynchro, reinterpret_cast<void**>(
                                                                synchro_.ReleaseAndGetAddressOf())),
                  S_OK);
        ASSERT_EQ(
            studio_->QueryInterface(studio::IID_ITarnRecord,
                                    reinterpret_cast<void**>(record_.ReleaseAndGetAddressOf())),
            S_OK);
    }
    // The node's PTP lock: 2 locked; ~0 when it does not answer.
    DWORD LockState() {
        DWORD state = 0xFFFFFFFF;
        iodevices::CIODevicesManagerBase* devices = EngineDevices();
        if (devices == nullptr ||
            devices->SendIODeviceIOControl(
                0, 255, 254, channel::CONDUVA_IOCONTROL_NODE, channel::kNodePTPLockState, nullptr,
                0, reinterpret_cast<BYTE*>(&state), 4, channel::kIODeviceCommandTimeout) != S_OK)
            return 0xFFFFFFFF;
        return state;
    }
    pid_t StartPeer(const std::vector<std::string>& argv, const std::string& log) {
        const pid_t pid = spaces_->StartInPeer(argv, Path(log));
        if (pid > 0) peers_.push_back(pid);
        return pid;
    }
    void StopPeer(pid_t pid, int signal) {
        spaces_->Stop(pid, signal);
        peers_.erase(std::remove(peers_.begin(), peers_.end(), pid), peers_.end());
    }
    // The manager up on Vorak's card with the node locked to the peer's master.
    void StartRoad() {
        ASSERT_EQ(spaces_->RunInPeer({"ip", "route", "replace", "224.0.0.0/4", "dev",
                                      NetNamespaces::kPeerInterface}),
                  0);
        ASSERT_GT(StartMaster(), 0);
        ASSERT_EQ(MakeObject<CManager>(manager_), S_OK);
        ASSERT_EQ(InitPlatform(), S_OK) << ReadAll(Path("driver.log"));
        // A timer tick more than a period late restarts the lock; on a shared virtual machine
        // such ticks come in bursts, so the lock is given room to outlast one.
        ASSERT_TRUE(Eventually([&] { return LockState() == 2; }, 90s))
            << ReadAll(Path("ptp4l.log"));
        // The node's ticks are the studios' heartbeat.
        ASSERT_EQ(
            manager_->QueryInterface(IID_ITarnTimeCode,
                                     reinterpret_cast<void**>(timeCode_.ReleaseAndGetAddressOf())),
            S_OK);
        ASSERT_EQ(timeCode_->Start(), S_OK);
        ASSERT_TRUE(Eventually(
            [&] {
                LONG present = 0;
                return timeCode_->IsTimeCodePresent(&present) == S_OK && present != 0;
            },
            5s));
    }
    // Strip n on bus n alone, at unity, and every bus's master at unity without dither.
    void UnityMixer(ITarnStudio& studio) {
        ComPtr<ITarnMixer> mixer;
        ASSERT_EQ(studio.QueryInterface(IID_ITarnMixer,
                                        reinterpret_cast<void**>(mixer.ReleaseAndGetAddressOf())),
                  S_OK);
        ULONG strips = 0, buses = 0;
        ASSERT_EQ(mixer->GetMixerType(&strips, &buses), S_OK);
        for (ULONG bus = 0; bus < buses; ++bus) {
            for (ULONG strip = 0; strip < strips; ++strip)
                ASSERT_EQ(mixer->SetGain(strip, bus, strip == bus ? 1.0f : 0.0f), S_OK);
            ASSERT_EQ(mixer->SetMasterGain(bus, 1.0f), S_OK);
            ASSERT_EQ(mixer->EnableDither(bus, FALSE), S_OK);
        }
    }
    ULONG_PTR Source(ITarnStudio& studio, tagTarnSourceType type, ULONG id) {
        tagTarnSOURCE source{type, id, TarnOM_EXCLUSIVE};
        ULONG_PTR handle = 0;
        EXPECT_EQ(studio.AcquireSource(&source, &handle), S_OK) << type << " " << id;
        return handle;
    }
    ULONG_PTR Target(ITarnStudio& studio, tagTarnTargetType type, ULONG id) {
        tagTarnTARGET target{type, id, TarnOM_EXCLUSIVE};
        ULONG_PTR handle = 0;
        EXPECT_EQ(studio.AcquireTarget(&target, &handle), S_OK) << type << " " << id;
        return handle;
    }

    // The engine's lost periods (command 30, read and cleared by each call) since the run began.
    void PollDrops() {
        tagTarnHardwareStatus status = TarnHS_NOERROR;
        if (manager_ && manager_->GetHardwareStatus(&status) == S_OK &&
            (status & TarnHS_MSC_AUDIO_ENGINE_DROP) != 0)
            enginePeriodsLost_ = true;
    }
    // The ramp whole from its first sample; where the engine lost periods, only what they lost
    // may be missing.
    void CheckRamp(const std::vector<std::int32_t>& samples, const std::string& log) {
        std::string why;
        const long found = RampFrames(samples, kRampFrames, enginePeriodsLost_, &why);
        if (enginePeriodsLost_) {
            EXPECT_GT(found, 0) << why << log;
            std::printf("the engine lost periods: %ld of %zu ramp frames arrived\n", found,
                        kRampFrames);
        } else {
            EXPECT_EQ(found, static_cast<long>(kRampFrames)) << why << log;
        }
    }

    LONGLONG TransportAt() {
        LONGLONG at = 0;
        return synchro_ && synchro_->Get(&at) == S_OK ? at : -1;
    }
    LONG TransportMode() {
        tagTarnSyncMode mode = TarnSM_STOP;
        return synchro_ && synchro_->GetMode(&mode) == S_OK ? static_cast<LONG>(mode) : -1;
    }

    bool enginePeriodsLost_ = false;
    RampPlayer player_;
    ComPtr<ITarnStudio> studio_;
    ComPtr<studio::ITarnPlayback> playback_;
    ComPtr<studio::ITarnRecord> record_;
    RampRecorder recorder_;
    ComPtr<ITarnSynchro> synchro_;
    ComPtr<ITarnTimeCode> timeCode_;
};

// Playback streams 1 and 2 carry the ramp's channels from the host to the source's lives out;
// GStreamer and ffmpeg in the peer namespace write what they receive.
TEST_F(RoadAudioTest, TheHostsPlaybackReachesGStreamerAndFfmpegBitExact) {
    StartRoad();
    if (HasFatalFailure()) return;
    device::Ctessel_device_callback& device = *manager_.Get();
    CRTP_stream_info source = StreamInfo(true, "Road Out", kSourceGroup, 5006, 0);
    ULONGLONG sourceId = 0;
    ASSERT_TRUE(device.add_stream(&source, &sourceId));

    CreateStudio();
    if (HasFatalFailure()) return;
    ITarnStudio* const studio = studio_.Get();
    // Each playback stream through a strip of its own onto a bus of the same number, whose
    // master feeds the live out: unity gains, no dither.
    for (ULONG channel = 0; channel < 2; ++channel) {
        ASSERT_EQ(studio->Patch(Source(*studio, TarnST_PLAYSTREAM, channel),
                                Target(*studio, TarnTT_MIXER, channel)),
                  S_OK)
            << channel;
        ASSERT_EQ(studio->Patch(Source(*studio, TarnST_MASTER, channel),
                                Target(*studio, TarnTT_LIVEOUT, channel)),
                  S_OK)
            << channel;
        ASSERT_EQ(studio->RegisterPlaybackStream(channel), S_OK) << channel;
    }
    UnityMixer(*studio);
    if (HasFatalFailure()) return;
    player_.playback = playback_.Get();
    ASSERT_EQ(playback_->SetPlaybackDataClient(&player_), S_OK);
    ASSERT_EQ(manager_->RunStudio(studio), S_OK);

    const std::string caps =
        "application/x-rtp,media=audio,clock-rate=48000,encoding-name=L24,channels=2,"
        "payload=98";
    const pid_t gstReceiver =
        StartPeer({"gst-launch-1.0", "-e", "udpsrc", "address=239.1.19.2", "port=5006",
                   std::string("multicast-iface=") + NetNamespaces::kPeerInterface, "caps=" + caps,
                   "!", "rtpL24depay", "!", "audioconvert", "!", "audio/x-raw,format=S24LE", "!",
                   "wavenc", "!", "filesink", "location=" + Path("gst.wav")},
                  "gst-receiver.log");
    std::ofstream(Path("road.sdp")) << "v=0\r\no=- 1 1 IN IP4 " << kCardAddress
                                    << "\r\ns=Road Out\r\nc=IN IP4 239.1.19.2/32\r\nt=0 0\r\n"
                                    << "m=audio 5006 RTP/AVP 98\r\n"
                                    << "a=rtpmap:98 L24/48000/2\r\n";
    const pid_t ffmpegReceiver = StartPeer(
        {"ffmpeg", "-nostdin", "-loglevel", "warning", "-protocol_whitelist", "file,udp,rtp", "-i",
         Path("road.sdp"), "-c:a", "pcm_s24le", "-y", Path("ffmpeg.wav")},
        "ffmpeg-receiver.log");
    ASSERT_GT(gstReceiver, 0);
    ASSERT_GT(ffmpegReceiver, 0);
    // Both receivers take the source's silence before the ramp starts.
    const auto fileSize = [&](const char* name) {
        std::error_code error;
        const auto size = fs::file_size(Path(name), error);
        return error ? std::uintmax_t{0} : size;
    };
    ASSERT_TRUE(Eventually(
        [&] { return fileSize("gst.wav") > 6 * 4800 && fileSize("ffmpeg.wav") > 6 * 4800; }, 10s))
        << ReadAll(Path("gst-receiver.log")) << ReadAll(Path("ffmpeg-receiver.log"));

    // A pre-roll: the engine starts the tracks at the sync tick it was told on, which may
    // already lie behind its output.
    ASSERT_EQ(synchro_->Set(-kPreRollFrames), S_OK);
    // What the engine lost while the node and the receivers started is not the ramp's.
    PollDrops();
    enginePeriodsLost_ = false;
    ASSERT_EQ(synchro_->SetMode(TarnSM_PLAY), S_OK);
    // Played out once the transport is a second past the ramp's end.
    const bool played = Eventually(
        [&] {
            PollDrops();
            LONGLONG at = 0;
            return synchro_->Get(&at) == S_OK && at > static_cast<LONGLONG>(kRampFrames) + 24000;
        },
        10s);
    LONGLONG at = 0;
    synchro_->Get(&at);
    FLOAT level = -1;
    playback_->GetPlaybackCacheLevel(&level);
    LONG ready = -1;
    playback_->IsPlaybackReady(&ready);
    EXPECT_TRUE(played) << "cache " << level << ", ready " << ready << ", transport at " << at
                        << ", " << player_.requests << " requests up to " << player_.furthest
                        << ", " << player_.stalls << " stalls";
    EXPECT_EQ(player_.refused, 0);
    EXPECT_EQ(synchro_->SetMode(TarnSM_STOP), S_OK);
    StopPeer(gstReceiver, SIGINT);
    StopPeer(ffmpegReceiver, SIGINT);

    PollDrops();
    for (const char* file : {"gst.wav", "ffmpeg.wav"}) {
        SCOPED_TRACE(file);
        CheckRamp(ReadWav24(Path(file)), ReadAll(Path("ffmpeg-receiver.log")));
    }

    EXPECT_EQ(playback_->SetPlaybackDataClient(nullptr), S_OK);
    EXPECT_EQ(manager_->StopStudio(studio), S_OK);
    synchro_.Reset();
    playback_.Reset();
    studio_.Reset();
    EXPECT_TRUE(device.remove_stream(sourceId));
    manager_.Reset();
}

// A GStreamer sender in the peer namespace plays the ramp from a WAV into a sink on lives in 1
// and 2, which record streams 1 and 2 take through the studio's mixer to the host; the host writes
// what it receives to a WAV.
TEST_F(RoadAudioTest, AGStreamerSendersRampIsRecordedByTheHostBitExact) {
    std::vector<std::int32_t> ramp;
    for (std::size_t n = 0; n < kRampFrames; ++n) {
        ramp.push_back(RampSample(n, 0));
        ramp.push_back(RampSample(n, 1));
    }
    StartRoad();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WriteWav(Path("ramp.wav"), ramp));
    device::Ctessel_device_callback& device = *manager_.Get();
    CRTP_stream_info sink = StreamInfo(false, "Peer Ramp", kSinkGroup, 5004, 0);
    // 20 ms: room for a packet delayed by a loaded machine, well inside the sink's ring.
    sink.PlayOutDelay = 960;
    ULONGLONG sinkId = 0;
    ASSERT_TRUE(device.add_stream(&sink, &sinkId));

    CreateStudio();
    if (HasFatalFailure()) return;
    ITarnStudio* const studio = studio_.Get();
    for (ULONG channel = 0; channel < 2; ++channel) {
        ASSERT_EQ(studio->Patch(Source(*studio, TarnST_LIVEIN, channel),
                                Target(*studio, TarnTT_MIXER, channel)),
                  S_OK)
            << channel;
        // A record stream is the manager's: its patch gives it to this studio.
        tagTarnTARGET stream{TarnTT_RECORDSTREAM, channel, TarnOM_EXCLUSIVE};
        ULONG_PTR recordStream = 0;
        ASSERT_EQ(manager_->AcquireTarget(&stream, &recordStream), S_OK) << channel;
        ASSERT_EQ(studio->PlaybackRecordPrePatch(Source(*studio, TarnST_MASTER, channel),
                                                 recordStream, TRUE),
                  S_OK)
            << channel;
        ASSERT_EQ(studio->RegisterRecordStream(channel), S_OK) << channel;
    }
    UnityMixer(*studio);
    if (HasFatalFailure()) return;
    ASSERT_EQ(record_->SetRecordDataClient(&recorder_), S_OK);
    const GUID ticket{0x52616D70, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
    ASSERT_EQ(record_->AddInterleavedRecordDataRequest(ticket, 0, 1, TarnSDT_24BIT, 4096), S_OK);
    ASSERT_EQ(manager_->RunStudio(studio), S_OK);
    ASSERT_EQ(synchro_->SetMode(TarnSM_RECORD), S_OK);
    // Recording runs before the sender starts.
    ASSERT_TRUE(Eventually(
        [&] {
            PollDrops();
            return recorder_.frames > 4096;
        },
        10s))
        << recorder_.frames << " frames, transport at " << TransportAt() << ", mode "
        << TransportMode();

    // GStreamer stamps its packets with wall-clock samples, as a sender on the media clock does.
    const pid_t sender = StartPeer({"/usr/bin/python3",
                                    std::string(AUDIO_STREAMER_TEST_FIXTURES) +
                                        "/media_clock_sender.py",
                                    Path("ramp.wav"), "239.1.19.1", "5004",
                                    NetNamespaces::kPeerInterface},
                                   "sender.log");
    ASSERT_GT(sender, 0);
    // The sender ends at the end of its file; the record goes on half a second past it.
    EXPECT_TRUE(Eventually(
        [&] {
            PollDrops();
            return spaces_->HasEnded(sender);
        },
        15s))
        << ReadAll(Path("sender.log"));
    const std::uint64_t recorded = recorder_.frames;
    EXPECT_TRUE(Eventually(
        [&] {
            PollDrops();
            return recorder_.frames > recorded + 24000;
        },
        5s));
    EXPECT_EQ(synchro_->SetMode(TarnSM_STOP), S_OK);
    PollDrops();
    EXPECT_EQ(record_->RemoveRecordDataRequests(ticket), S_OK);
    EXPECT_EQ(recorder_.malformed, 0);

    const std::vector<std::int32_t> samples = recorder_.Samples();
    EXPECT_TRUE(WriteWav(Path("recorded.wav"), samples));
    CheckRamp(ReadWav24(Path("recorded.wav")), ReadAll(Path("sender.log")));

    EXPECT_EQ(record_->SetRecordDataClient(nullptr), S_OK);
    EXPECT_EQ(manager_->StopStudio(studio), S_OK);
    synchro_.Reset();
    playback_.Reset();
    record_.Reset();
    studio_.Reset();
    EXPECT_TRUE(device.remove_stream(sinkId));
    manager_.Reset();
}

// A host that goes with a sink still on the node: Vorak mutes the sink's lives before it frees
// them, and leaves no named object behind.
TEST_F(RoadAudioTest, ASinkLeftOnTheNodeGoesWithTheEngine) {
    ASSERT_GT(StartMaster(), 0);
    ASSERT_EQ(MakeObject<CManager>(manager_), S_OK);
    ASSERT_EQ(InitPlatform(), S_OK) << ReadAll(Path("driver.log"));
    device::Ctessel_device_callback& device = *manager_.Get();
    CRTP_stream_info sink = StreamInfo(false, "Peer Ramp", kSinkGroup, 5004, 0);
    ULONGLONG sinkId = 0;
    ASSERT_TRUE(device.add_stream(&sink, &sinkId));
    manager_.Reset();
    // The fixture's end finds every named object of the run gone.
}

}  // namespace
}  // namespace tarn::com
