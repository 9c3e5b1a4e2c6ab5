// Raw frames the network card module hands the node, in the order the node offers them: to the
// PTP media clock first (Sync and Follow_Up of every domain and master), then to the RTP
// streams (sinks of each codec the tests use). Between frames the clock's time moves and its
// TIC runs. Each frame of the input is [length: 2 bytes][time step: 2 bytes][frame].
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "ravenna/audio_streamer/audio_streamer_clock.h"
#include "ravenna/audio_streamer/rtp_streams_manager.h"
#include "ravenna/audio_streamer/tests/rtp_test_support.h"
#include "vncommon/vnal/vnal_rtss.h"

namespace {

class Card final : public ravenna::testing::FakeNIC {
public:
    bool SetPTPPort(bool, WORD) override { return true; }
    bool GetPTPTimeStamp(ULONGLONG* value) override {
        *value = stamp;
        return true;
    }
    ULONGLONG stamp = 0;
};

class Clock final : public ravenna::Caudio_streamer_clock_PTP {
public:
    using Caudio_streamer_clock_PTP::Caudio_streamer_clock_PTP;
    ULONGLONG now = 100'000'000;

protected:
    ULONGLONG Now() override { return now; }
    ULONGLONG PerformanceCount() override { return now; }
    bool CreateTimer() override { return true; }
    bool ArmTimer(ULONGLONG) override { return true; }
    bool CancelTimer() override { return true; }
    void DeleteTimer() override {}
};

class Listener final : public ravenna::IAudioFrameListener {
public:
    void OnAudioFrame() override {}
};

int Quiet(const char*, ...) { return 0; }

struct Node {
    Node() {
        fuzz::ScopeNamedObjects("nic_frame");
        VNAL_SetPrintRoutine(&Quiet);
        clock.Start();
        clock.StartFrameTimer(64, 48000);
        streams.Init();
        ULONGLONG handle = 0;
        DWORD live = 0;
        DWORD port = 5004;
        for (const char* codec : {"L24", "L16", "L2432", "DSD64"}) {
            auto info = ravenna::testing::MakeInfo(false, codec, 2, live);
            info.UDPPort = static_cast<WORD>(port++);
            streams.AddRTPStream(&info, &handle);
            live += 2;
        }
    }
    ~Node() {
        streams.Destroy();
        clock.StopFrameTimer();
        clock.Stop();
    }
    Listener listener;
    Card card;
    ravenna::testing::FakeHost host{8, 1024};
    Clock clock{&listener, &card};
    ravenna::CRTP_streams_manager streams{&host, &card};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Node node;
    fuzz::Input in(data, size);
    for (int i = 0; i < 8 && in.size() > 0; ++i) {
        const std::size_t wanted = in.Take<uint16_t>() % 1515;
        const uint16_t step = in.Take<uint16_t>();
        const std::vector<BYTE> frame = in.Bytes(wanted);
        const std::size_t length = frame.size();
        node.clock.now += step * 1000ull;
        node.card.stamp = node.clock.now;
        node.host.sac += step % 4096;
        if (step & 1) node.clock.TICHandler();
        // As the node offers a frame: IPv4 UDP only, the clock first, then the streams.
        const bool udp = length > 41 && frame[12] == 0x08 && frame[13] == 0x00 && frame[23] == 17;
        if (!udp) continue;
        if (node.clock.ProcessSync(frame.data(), static_cast<DWORD>(length)) == 1)
            node.streams.DispatchPacket(frame.data(), static_cast<DWORD>(length));
    }
    node.streams.MuteStarvedSinks();
    return 0;
}
