// The road's audio: a host's playback streams through the studio to a source on Vorak's node,
// received by GStreamer and ffmpeg in the peer namespace; and a GStreamer sender's ramp through
// a sink and the studio into the host's record buffers. Ramps are 24-bit counters, checked
// bit-exact from their first sample; 2.5 s long to keep the run short.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/com/task_memory.h"
#include "tarn/com/tests/road_fixture.h"
#include "tarn/studio/playback_streaming.h"
#include "tarn/studio/studio_interfaces.h"
#include "tarn/studio/studio_surfaces.h"

namespace tarn::com {
namespace {

using namespace road;
using platform::com::ComPtr;

constexpr std::size_t kRampFrames = 120000;
constexpr LONGLONG kPreRollFrames = 24000;
constexpr DWORD kSinkGroup = 0xEF011301;    // 239.1.19.1
constexpr DWORD kSourceGroup = 0xEF011302;  // 239.1.19.2

// The ramp's frame n: left counts up from 1, right counts down from -1.
constexpr std::int32_t RampSample(std::size_t n, ULONG channel) {
    return channel == 0 ? static_cast<std::int32_t>(n + 1) : -static_cast<std::int32_t>(n + 1);
}

// A stereo 24-bit WAV at 48 kHz.
bool WriteWav(const std::string& file, const std::vector<std::int32_t>& interleaved) {
    std::ofstream out(file, std::ios::binary);
    const auto word = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const auto data = static_cast<std::uint32_t>(interleaved.size() * 3);
    out << "RIFF";
    word(36 + data, 4);
    out << "WAVEfmt ";
    word(16, 4);
    word(1, 2);
    word(2, 2);
    word(48000, 4);
    word(48000 * 6, 4);
    word(6, 2);
    word(24, 2);
    out << "data";
    word(data, 4);
    for (std::int32_t v : interleaved) word(static_cast<std::uint32_t>(v), 3);
    return static_cast<bool>(out);
}

// The samples of a 24-bit WAV, interleaved; empty when it is not one.
std::vector<std::int32_t> ReadWav24(const std::string& file) {
    const std::string bytes = ReadAll(file);
    std::vector<std::int32_t> samples;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return samples;
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        return v;
    };
    bool is24 = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        std::size_t size = u32(at + 4);
        if (id == "fmt " && at + 8 + 16 <= bytes.size())
            is24 = static_cast<unsigned char>(bytes[at + 8 + 14]) == 24;
        if (id == "data") {
            // A writer stopped by a signal may leave the size it began with.
            if (size == 0 || size == 0xFFFFFFFFu || at + 8 + size > bytes.size())
                size = bytes.size() - at - 8;
            if (!is24) return samples;
            for (std::size_t i = at + 8; i + 3 <= at + 8 + size; i += 3) {
                const std::uint32_t v = static_cast<unsigned char>(bytes[i]) |
                                        static_cast<unsigned char>(bytes[i + 1]) << 8 |
                                        static_cast<unsigned char>(bytes[i + 2]) << 16;
                samples.push_back(static_cast<std::int32_t>(v << 8) >> 8);
            }
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return samples;
}

// The ramp frames `samples` (interleaved stereo) holds after the silence before the ramp,
// which must begin with the ramp's first frame unless gaps are allowed. Without `gapsAllowed` every
// frame must be the ramp's next one. With it (the engine counted lost periods, whose network
// packets hold what the source's ring held) silence and other ramp frames may come between, but
// every frame must still be silence or a ramp frame, bit-exact. -1 with `why` when a frame is wrong
// or there is no ramp.
long RampFrames(const std::vector<std::int32_t>& samples, std::size_t rampFrames, bool gapsAllowed,
                std::string* why) {
    std::size_t at = 0;
    while (at + 1 < samples.size() && samples[at] == 0 && samples[at + 1] == 0) at += 2;
    if (at + 1 >= samples.size()) return *why = "no signal", -1;
    std::size_t next = 0;
    if (gapsAllowed && samples[at] > 0 && samples[at + 1] == -samples[at] &&
        static_cast<std::size_t>(samples[at]) <= rampFrames)
        next = static_cast<std::size_t>(samples[at]) - 1;  // the first frames went with a period
    long found = 0;
    for (; next < rampFrames && at + 1 < samples.size(); at += 2) {
        const std::int32_t l = samples[at], r = samples[at + 1];
        if (l == RampSample(next, 0) && r == RampSample(next, 1)) {
            ++next;
            ++found;
            continue;
        }
        const bool rampFrame = l > 0 && r == -l && static_cast<std::size_t>(l) <= rampFrames;
        if (next > 0 && gapsAllowed && ((l == 0 && r == 0) || rampFrame)) {
            // Back in step from a later frame on; an earlier one is a lost period's stale data.
            if (rampFrame && static_cast<std::size_t>(l) > next) {
                next = static_cast<std::size_t>(l);
                ++found;
            }
            continue;
        }
        *why = "frame " + std::to_string(found) + " (ramp frame " + std::to_string(next) +
               "): " + std::to_string(l) + " " + std::to_string(r);
        return -1;
    }
    return found;
}

template <class F>
bool Eventually(F condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A host's playback data client: answers each request from the ramp, one channel per stream,
// as 24-bit samples the way they lie in a WAV.
class RampPlayer final : public studio::ITarnPlaybackDataClient {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == studio::IID_ITarnPlaybackDataClient) {
            *out = static_cast<studio::ITarnPlaybackDataClient*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override { return --references_; }

    HRESULT RequestData(GUID ticket, ULONG stream, LONGLONG start, ULONG length) override {
        ++requests;
        if (playback == nullptr || stream > 1) return E_FAIL;
        auto* data = static_cast<std::uint8_t*>(CoTaskMemAlloc(std::size_t{length} * 3 + 3));
        if (data == nullptr) return E_OUTOFMEMORY;
        for (ULONG i = 0; i < length; ++i) {
            // Silence before the ramp's first frame and after its last.
            const LONGLONG frame = start + i;
            const std::int32_t v = frame >= 0 && frame < static_cast<LONGLONG>(kRampFrames)
                                       ? RampSample(static_cast<std::size_t>(frame), stream)
                                       : 0;
            for (int b = 0; b < 3; ++b) data[i * 3 + b] = static_cast<std::uint8_t>(v >> (8 * b));
        }
        // One part per request.
        if (playback->SetRequestPartCount(ticket, 1) != S_OK) ++refused;
        const HRESULT hr =
            playback->ProvideData(ticket, data, TarnSDT_24BIT, start, length, nullptr, 0);
        if (hr != S_OK) ++refused;
        furthest = std::max<LONGLONG>(furthest.load(), start + length);
        return S_OK;
    }
    HRESULT NotifyStall(LONGLONG) override {
        ++stalls;
        return S_OK;
    }
    HRESULT NotifyValue(LONGLONG) override { return S_OK; }
    HRESULT NotifyPosition(LONGLONG) override { return S_OK; }
    HRESULT NotifyCacheRequest() override { return S_OK; }

    studio::ITarnPlayback* playback = nullptr;
    std::atomic<int> requests{0}, refused{0}, stalls{0};
    std::atomic<LONGLONG> furthest{0};

private:
    std::atomic<ULONG> references_{1};
};

// A host's record data client: keeps what each delivery holds, 24-bit stereo interleaved, in
// the order of the record positions.
class RampRecorder final : public studio::ITarnRecordDataClient {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == studio::IID_ITarnRecordDataClient) {
            *out = static_cast<studio::ITarnRecordDataClient*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override { return --references_; }

    HRESULT DeliverRecordData(ITarnAudioData2* data) override {
        if (data == nullptr) return E_POINTER;
        LONGLONG sac = 0;
        ULONG length = 0;
        void* bytes = nullptr;
        tagTarnStreamDataType type = TarnSDT_32BIT;
        if (data->GetSAC(&sac) != S_OK || data->GetLength(&length) != S_OK ||
            data->GetData(&bytes) != S_OK || data->GetDataType(&type) != S_OK ||
            type != TarnSDT_24BIT || bytes == nullptr) {
            ++malformed;
            return S_OK;
        }
        // An interleaved buffer's length counts the samples of both channels.
        if (length % 2 != 0) {
            ++malformed;
            return S_OK;
        }
        std::lock_guard lock(lock_);
        const auto* b = static_cast<const std::uint8_t*>(bytes);
        for (ULONG i = 0; i < length; ++i) {
            const std::uint32_t v = b[i * 3] | b[i * 3 + 1] << 8 | b[i * 3 + 2] << 16;
            samples_.push_back(static_cast<std::int32_t>(v << 8) >> 8);
        }
        frames += length / 2;
        return S_OK;
    }
    HRESULT RecordRequestDone(GUID) override { return S_OK; }
    HRESULT NotifyRecordValue(ULONG, ULONG) override { return S_OK; }

    std::vector<std::int32_t> Samples() {
        std::lock_guard lock(lock_);
        return samples_;
    }
    std::atomic<std::uint64_t> frames{0};
    std::atomic<int> malformed{0};

private:
    std::mutex lock_;
    std::vector<std::int32_t> samples_;
    std::atomic<ULONG> references_{1};
};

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
        ASSERT_TRUE(Eventually([&] { return LockState() == 2; }, 30s))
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
