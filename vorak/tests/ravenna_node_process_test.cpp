// A real Vorak with its network node on the local end of a veth pair: ptp4l is master in the
// peer namespace, GStreamer sends to the engine and receives from it, and the rtpmidi peer meets
// the network timecode's ports. The host's side is this test, over the command channel and the
// timecode link.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "iodevices/rtx_timecode.h"
#include "platform/devices/nic/nic_driver.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/sync/wait.h"
#include "platform/testing/net_namespaces.h"
#include "vncommon/channel/io_devices_layout.h"
#include "vncommon/channel/rtp_stream_info.h"
#include "vncommon/channel/timecode_commands.h"
#include "vorak/command_table.h"
#include "vorak/tests/channel_host.h"

namespace vorak {
namespace {

using namespace std::chrono_literals;
using platform::testing::NetNamespaces;

constexpr BYTE kMac[6] = {0x02, 0x00, 0x5e, 0x19, 0x00, 0x01};
constexpr const char* kMacText = "02:00:5e:19:00:01";
constexpr BYTE kNode = 0;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

long long FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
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

class RavennaNodeProcessTest : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        // Namespaces first, while the test is single-threaded.
        std::string whyNot;
        spaces_ = NetNamespaces::Create(&whyNot);
        if (!spaces_) GTEST_SKIP() << "no network namespaces: " << whyNot;
        IpcTest::SetUp();
        ASSERT_EQ(spaces_->RunInLocal({"ip", "link", "set", "dev", NetNamespaces::kLocalInterface,
                                       "address", kMacText}),
                  0);
        setenv(platform::devices::nic::kInterfacesVariable, NetNamespaces::kLocalInterface, 1);
    }
    void TearDown() override {
        if (!spaces_) return;
        if (host_) host_->Stop();
        if (vorak_ > 0) spaces_->Stop(vorak_, SIGKILL);
        unsetenv(platform::devices::nic::kInterfacesVariable);
        spaces_.reset();
        IpcTest::TearDown();
    }
    std::string Path(const std::string& name) const { return spaces_->Directory() + "/" + name; }

    void StartVorak() {
        auto ready = platform::NamedEvent::Create(kReadyEventName, platform::ResetMode::Auto, false);
        ASSERT_NE(ready, nullptr);
        host_ = std::make_unique<test::ChannelHost>();
        ASSERT_TRUE(host_->Start(true));
        vorak_ = spaces_->StartInLocal({VORAK_BINARY}, Path("vorak.log"));
        ASSERT_GT(vorak_, 0);
        ASSERT_EQ(platform::WaitOne(*ready, 10s).status, platform::WaitStatus::Signaled)
            << ReadAll(Path("vorak.log"));
        BYTE record[kRtxPayloadSize] = {};
        const DWORD frameSize = 64;
        std::memcpy(record + channel::kStartFrameSizeOffset, &frameSize, 4);
        channel::IODevicesNetworkConfig network{};
        network.enabled = 1;
        network.mode = channel::kNetworkModeRavenna;
        std::memcpy(network.macAddress, kMac, 6);
        std::memcpy(record + channel::kStartNetworkConfigOffset, &network, sizeof network);
        ASSERT_EQ(host_->SendCommand(RTX_MSG_CONTROLLER_INIT, 0, record, sizeof record), S_OK)
            << ReadAll(Path("vorak.log"));
    }

    pid_t StartMaster() {
        std::ofstream(Path("ptp4l.conf"))
            << "[global]\n"
            << "domainNumber 0\nnetwork_transport UDPv4\ntime_stamping software\n"
            << "twoStepFlag 1\nfree_running 1\nmasterOnly 1\nlogSyncInterval -3\n"
            << "logAnnounceInterval -3\nannounceReceiptTimeout 2\n"
            << "uds_address " << Path("ptp4l.sock") << "\n";
        return spaces_->StartInPeer({"ptp4l", "-f", Path("ptp4l.conf"), "-i",
                                     NetNamespaces::kPeerInterface, "-m", "-q"},
                                    Path("ptp4l.log"));
    }

    DWORD LockState() {
        DWORD state = 0xFFFFFFFF;
        if (host_->SendIODeviceCommand(kNode, channel::CONDUVA_IOCONTROL_NODE, 4, nullptr, 0,
                                       &state, 4) != S_OK) {
            return 0xFFFFFFFF;
        }
        return state;
    }
    // The largest TIC interval since the last query, in microseconds.
    DWORD LongestTIC() {
        DWORD intervals[2] = {};
        EXPECT_EQ(host_->SendIODeviceCommand(kNode, channel::CONDUVA_IOCONTROL_NODE, 34, nullptr,
                                             0, intervals, 8),
                  S_OK);
        return intervals[1];
    }

    std::unique_ptr<NetNamespaces> spaces_;
    std::unique_ptr<test::ChannelHost> host_;
    pid_t vorak_ = -1;
};

CRTP_stream_info StreamInfo(bool source, DWORD group, WORD port, DWORD firstLive) {
    CRTP_stream_info info;
    info.SetName(source ? "to the peer" : "from the peer");
    info.Source = source ? 1 : 0;
    info.PlayOutDelay = source ? 0 : 480;
    info.FrameSize = 64;
    info.PacketSamples = 48;
    info.DSCP = 34;
    info.RTCPSrcIP = 0xC0000202;  // 192.0.2.2
    info.SrcIP = source ? 0xC0000202 : 0;
    info.DestIP = group;
    info.UDPPort = port;
    info.PayloadType = 98;
    info.SSRC = source ? 0x1919 : 0;
    info.SSRCValid = source ? 1 : 0;
    info.SetCodec("L24");
    info.Channels = 2;
    for (DWORD i = 0; i < 2; ++i) info.SetRouting(i, firstLive + i);
    return info;
}

TEST_F(RavennaNodeProcessTest, TheEngineFollowsPtp4lAndStreamsWithGStreamer) {
    const pid_t master = StartMaster();
    ASSERT_GT(master, 0);
    StartVorak();
    if (HasFatalFailure()) return;

    // The node is on the configured card and reports its MAC.
    BYTE info[channel::kIODevicesInfoRecordSize] = {};
    ASSERT_EQ(host_->SendCommand(RTX_MSG_CONTROLLER_GET_IO_DEVICES_INFO, 0, nullptr, 0, info,
                                 sizeof info),
              S_OK);
    EXPECT_EQ(info[0], 1);
    EXPECT_EQ(std::memcmp(info + 8, kMac, 6), 0);
    DWORD count = 0;
    ASSERT_EQ(host_->SendCommand(RTX_MSG_CONTROLLER_GET_LIVES_IN_COUNT, 0, nullptr, 0, &count, 4),
              S_OK);
    EXPECT_EQ(count, 384u);

    ASSERT_TRUE(Eventually([&] { return LockState() >= 1 && LockState() <= 2; }, 15s))
        << ReadAll(Path("vorak.log")) << ReadAll(Path("ptp4l.log"));
    BYTE statistics[40] = {};
    EXPECT_EQ(host_->SendIODeviceCommand(kNode, channel::CONDUVA_IOCONTROL_NODE, 33, nullptr, 0,
                                         statistics, sizeof statistics),
              S_OK);
    EXPECT_GT(LongestTIC(), 0u);

    // A sink the peer feeds and a source the peer receives.
    const CRTP_stream_info sink = StreamInfo(false, 0xEF011301, 5004, 0);    // 239.1.19.1
    const CRTP_stream_info source = StreamInfo(true, 0xEF011302, 5006, 0);   // 239.1.19.2
    ULONGLONG handles[2] = {};
    ASSERT_EQ(host_->SendIODeviceCommand(kNode, channel::CONDUVA_IOCONTROL_NODE, 5, &sink,
                                         CRTP_stream_info::kSize, &handles[0], 8),
              S_OK) << ReadAll(Path("vorak.log"));
    ASSERT_EQ(host_->SendIODeviceCommand(kNode, channel::CONDUVA_IOCONTROL_NODE, 5, &source,
                                         CRTP_stream_info::kSize, &handles[1], 8),
              S_OK) << ReadAll(Path("vorak.log"));
    EXPECT_NE(handles[0], handles[1]);
    BYTE sinks = 0;
    ASSERT_EQ(host_->SendIODeviceCommand(kNode, channel::CONDUVA_IOCONTROL_NODE, 8, nullptr, 0,
                                         &sinks, 1),
              S_OK);
    EXPECT_EQ(sinks, 1);
    BYTE name[channel::kLiveInfoRecordSize] = {};
    const DWORD live = 1;
    ASSERT_EQ(host_->SendCommand(RTX_MSG_CONTROLLER_GET_LIVE_IN_INFO, 0, &live, 4, name,
                                 sizeof name),
              S_OK);
    EXPECT_EQ(name[channel::kLiveInfoValidOffset], 1);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(name)).find("from the peer"),
              std::string::npos);

    const pid_t receiver = spaces_->StartInPeer(
        {"gst-launch-1.0", "-e", "udpsrc", "address=239.1.19.2", "port=5006",
         "multicast-iface=peer0",
         "caps=application/x-rtp,media=audio,clock-rate=48000,encoding-name=L24,channels=2,"
         "payload=98",
         "!", "rtpL24depay", "!", "filesink", "location=" + Path("received.raw")},
        Path("receiver.log"));
    const pid_t sender = spaces_->StartInPeer(
        {"gst-launch-1.0", "audiotestsrc", "is-live=true", "wave=ticks", "!",
         "audio/x-raw,format=S24BE,rate=48000,channels=2", "!", "rtpL24pay", "pt=98",
         "min-ptime=1000000", "max-ptime=1000000", "!", "udpsink", "host=239.1.19.1",
         "port=5004", "multicast-iface=peer0", "auto-multicast=true"},
        Path("sender.log"));
    ASSERT_GT(receiver, 0);
    ASSERT_GT(sender, 0);
    // The source's packets reach the peer.
    EXPECT_TRUE(Eventually([&] { return FileSize(Path("received.raw")) > 6 * 48 * 100; }, 10s))
        << ReadAll(Path("receiver.log")) << ReadAll(Path("vorak.log"));
    // The sink takes the peer's packets: its margin statistics come from them.
    DWORD margin = 0;
    EXPECT_EQ(host_->SendIODeviceCommand(kNode, channel::CONDUVA_IOCONTROL_NODE, 11, nullptr, 0,
                                         &margin, 4),
              S_OK);
    DWORD sendTimes[2] = {};
    EXPECT_EQ(host_->SendIODeviceCommand(kNode, channel::CONDUVA_IOCONTROL_NODE, 14, nullptr, 0,
                                         sendTimes, 8),
              S_OK);
    spaces_->Stop(sender, SIGINT);
    spaces_->Stop(receiver, SIGINT);
    EXPECT_EQ(host_->SendIODeviceCommand(kNode, channel::CONDUVA_IOCONTROL_NODE, 6, &handles[0], 8,
                                         nullptr, 0),
              S_OK);
    ASSERT_EQ(host_->SendIODeviceCommand(kNode, channel::CONDUVA_IOCONTROL_NODE, 8, nullptr, 0,
                                         &sinks, 1),
              S_OK);
    EXPECT_EQ(sinks, 0);

    // Without the master the lock drops, and the periods go on free-running.
    ASSERT_TRUE(spaces_->Stop(master, SIGTERM));
    EXPECT_TRUE(Eventually([&] { return LockState() == 0; }, 4s)) << ReadAll(Path("vorak.log"));
    LongestTIC();
    EXPECT_TRUE(Eventually([&] { return LongestTIC() > 0; }, 2s));

    // The network timecode answers with its frame-rate code (25 frames a second).
    EXPECT_EQ(host_->SendIODeviceCommand(kNode, channel::CONDUVA_IOCONTROL_NODE, 49, nullptr, 0,
                                         &count, 4),
              S_OK);
    EXPECT_EQ(count, 3u);

    EXPECT_EQ(host_->SendCommand(RTX_MSG_CONTROLLER_UNINIT), S_OK);
    EXPECT_EQ(host_->Stop(), S_OK);
    host_.reset();
    EXPECT_TRUE(spaces_->Stop(vorak_, 0));
    vorak_ = -1;
}

}  // namespace
}  // namespace vorak

namespace vorak {
namespace {

TEST_F(RavennaNodeProcessTest, TheNetworkTimecodeTicksOnWholeHalfFramesOfPtpTime) {
    const pid_t master = StartMaster();
    ASSERT_GT(master, 0);
    StartVorak();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Eventually([&] { return LockState() == 2; }, 30s)) << ReadAll(Path("vorak.log"));

    // Tarn's side of the link, as the real-time factory's timecode thread reads it.
    CRTXTimeCode reader;
    ASSERT_EQ(reader.Create(), S_OK);
    std::vector<channel::TimeCodeSharedBlock> ticks;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    // Until the internal reference shows too: a late timer tick on a loaded machine starts the
    // count of frames that sets it again.
    const auto internal = [&] {
        return std::any_of(ticks.begin() + std::min<std::size_t>(8, ticks.size()), ticks.end(),
                           [](const auto& b) { return b.header.bInternalReference == 1; });
    };
    while ((ticks.size() < 24 || !internal()) && std::chrono::steady_clock::now() < deadline) {
        if (platform::WaitOne(*reader.InterruptEvent(), 500ms).status !=
            platform::WaitStatus::Signaled)
            continue;
        channel::TimeCodeSharedBlock b{};
        if (reader.ReadBlock(&b)) ticks.push_back(b);
    }
    ASSERT_GE(ticks.size(), 24u) << ReadAll(Path("vorak.log"));
    // The first ones may still follow the lock's jump of the media clock.
    ULONGLONG previous = 0;
    for (std::size_t i = 8; i < ticks.size(); ++i) {
        const channel::TimeCodeSharedBlock& b = ticks[i];
        const ULONGLONG position = b.ui64TickSamplePosition;
        const DWORD frameTick = b.ui32FrameTick;
        const DWORD frame = b.ui32FrameNumber;
        // 48 kHz at 25 frames a second: 960 samples a half frame, on the grid from the epoch.
        EXPECT_EQ(position % 960, 0u) << i;
        const ULONGLONG index = position / 960;  // of the tick served; the next one is armed
        EXPECT_EQ(frameTick, (index + 1) % 2 == 0 ? 1u : 0u) << i;
        EXPECT_EQ(frame, static_cast<DWORD>((index + 1) / 2)) << i;
        EXPECT_GT(position, previous) << i;
        previous = position;
    }
    // No reference pulses, and the internal reference once the node has counted its frames.
    for (std::size_t i = 8; i < ticks.size(); ++i)
        EXPECT_EQ(ticks[i].header.bRefSignalPresent, 0) << i;
    EXPECT_TRUE(internal());
    reader.Close();

    EXPECT_EQ(host_->SendCommand(RTX_MSG_CONTROLLER_UNINIT), S_OK);
    EXPECT_EQ(host_->Stop(), S_OK);
    host_.reset();
    EXPECT_TRUE(spaces_->Stop(vorak_, 0));
    vorak_ = -1;
    EXPECT_TRUE(spaces_->Stop(master, SIGTERM));
}

}  // namespace
}  // namespace vorak

namespace vorak {
namespace {

constexpr DWORD kPortAddress = 0xC0000202;  // 192.0.2.2, the engine's ports
constexpr DWORD kPeerAddress = 0xC0000201;  // 192.0.2.1
constexpr WORD kReferencePort = 5004;
constexpr WORD kOutputPort = 5008;
constexpr WORD kPeerReference = 5104;
constexpr WORD kPeerOutput = 5204;

ULONGLONG LtcWord(unsigned h, unsigned m, unsigned s, unsigned f) {
    return static_cast<ULONGLONG>(f % 10) | static_cast<ULONGLONG>(f / 10) << 8 |
           static_cast<ULONGLONG>(s % 10) << 16 | static_cast<ULONGLONG>(s / 10) << 24 |
           static_cast<ULONGLONG>(m % 10) << 32 | static_cast<ULONGLONG>(m / 10) << 40 |
           static_cast<ULONGLONG>(h % 10) << 48 | static_cast<ULONGLONG>(h / 10) << 56;
}

TEST_F(RavennaNodeProcessTest, TheTimecodePortsMeetTheAppleMidiPeerAndTheHostsLtcGoesOutAsMtc) {
    const pid_t master = StartMaster();
    ASSERT_GT(master, 0);
    StartVorak();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Eventually([&] { return LockState() == 2; }, 30s)) << ReadAll(Path("vorak.log"));
    CRTXTimeCode reader;
    ASSERT_EQ(reader.Create(), S_OK);
    const auto next = [&](channel::TimeCodeSharedBlock* b) {
        return platform::WaitOne(*reader.InterruptEvent(), 500ms).status ==
                   platform::WaitStatus::Signaled &&
               reader.ReadBlock(b);
    };

    // PTP time against this system's clock, in ns, for the peer's stamps. Each block is read
    // some time after its tick: on a loaded machine one read can be late by more than the age
    // a pulse may have (15 ms), so the read closest to its tick (the largest difference) of
    // many counts: with stamps that look older by a late read, every pulse would be refused.
    channel::TimeCodeSharedBlock b{};
    long long offset = 0;
    for (int tick = 0; tick < 48; ++tick) {
        ASSERT_TRUE(next(&b));
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        const long long ptp = static_cast<long long>(b.ui64TickSamplePosition / 48 * 1000000);
        const long long difference =
            ptp - (static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec);
        offset = tick == 0 ? difference : std::max(offset, difference);
    }

    // The ports, then the peer, then the guests the ports invite.
    ASSERT_EQ(spaces_->RunInPeer({"ip", "neigh", "replace", "192.0.2.2", "lladdr", kMacText,
                                  "dev", NetNamespaces::kPeerInterface, "nud", "permanent"}),
              0);
    for (const auto& [type, port] : {std::pair{BYTE{1}, kReferencePort}, {BYTE{2}, kOutputPort}}) {
        channel::TimeCodePortConfig config{};
        config.ui8PortType = type;
        config.ui8DSCP = 46;
        config.ui32IP = kPortAddress;
        config.ui16Port = port;
        std::strcpy(config.szName, type == 1 ? "tarn-reference" : "tarn-ltc-out");
        ASSERT_EQ(host_->SendIODeviceCommand(kNode, channel::CONDUVA_IOCONTROL_NODE, 50, &config,
                                             sizeof config, nullptr, 0),
                  S_OK);
    }
    const pid_t peer = spaces_->StartInPeer(
        {TIMECODE_PEER_NODE, TIMECODE_PEER_SCRIPT, TIMECODE_PEER_MODULES,
         std::to_string(kPeerReference), std::to_string(kPeerOutput), std::to_string(offset)},
        Path("peer.log"));
    ASSERT_GT(peer, 0);
    ASSERT_TRUE(Eventually([&] { return ReadAll(Path("peer.log")).find("listening peer-output") !=
                                        std::string::npos; },
                           5s));
    const pid_t link = spaces_->StartInPeer(
        {"ip", "-o", "link", "show", NetNamespaces::kPeerInterface}, Path("peer-link.txt"));
    ASSERT_TRUE(spaces_->Stop(link, 0));
    const std::string text = ReadAll(Path("peer-link.txt"));
    const auto at = text.find("link/ether ");
    ASSERT_NE(at, std::string::npos);
    unsigned mac[6];
    ASSERT_EQ(std::sscanf(text.c_str() + at + 11, "%x:%x:%x:%x:%x:%x", &mac[0], &mac[1], &mac[2],
                          &mac[3], &mac[4], &mac[5]),
              6);
    for (const auto& [type, port] : {std::pair{BYTE{1}, kPeerReference}, {BYTE{2}, kPeerOutput}}) {
        channel::TimeCodeGuestAddress guest{};
        guest.ui8PortType = type;
        for (int i = 0; i < 6; ++i) guest.aui8MAC[i] = static_cast<BYTE>(mac[i]);
        guest.ui32IP = kPeerAddress;
        guest.ui16Port = port;
        ASSERT_EQ(host_->SendIODeviceCommand(kNode, channel::CONDUVA_IOCONTROL_NODE, 52, &guest,
                                             sizeof guest, nullptr, 0),
                  S_OK);
    }

    // The reference port's guest synchronises its clock, and the block says a source is there.
    const BYTE referenceType = 1;
    EXPECT_TRUE(Eventually(
        [&] {
            return host_->SendIODeviceCommand(kNode, channel::CONDUVA_IOCONTROL_NODE, 56,
                                              &referenceType, 1, nullptr, 0) == S_OK;
        },
        5s));

    // Tarn writes one LTC word a frame; the output port sends it to the peer as MTC. The
    // ticks' positions are kept apart by whether a reference pulse has moved the grid's origin.
    unsigned frames = 0;
    bool source = false, pulsed = false, offGridSeen = false;
    std::vector<ULONGLONG> onEpochGrid, afterPulses;
    // Bounds for a loaded machine, where a late TIC restarts the lock; the loop ends as soon as
    // everything was seen.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!next(&b)) continue;
        source = source || b.header.bRefSourcePresent == 1;
        pulsed = pulsed || b.header.bRefSignalPresent == 1;
        const ULONGLONG position = b.ui64TickSamplePosition;  // the block is packed
        (pulsed ? afterPulses : onEpochGrid).push_back(position);
        if (b.ui32FrameTick == 1) {
            ++frames;
            reader.WriteLtcOutputWord(LtcWord(2, 0, frames / 25 % 60, frames % 25));
        }
        // The origin moves at the first pulse the node accepts, which may come a while after
        // the first it hears: the loop waits for a tick off the grid, not for a count of ticks.
        offGridSeen = offGridSeen || (pulsed && position % 960 != 0);
        if (source && frames > 50 && afterPulses.size() > 8 && offGridSeen &&
            ReadAll(Path("peer.log")).find("midi f1 72") != std::string::npos)
            break;
    }
    const std::string log = ReadAll(Path("peer.log"));
    EXPECT_TRUE(source);
    // Until the peer's quarter frames arrive the ticks stay on whole half frames of PTP time;
    // the pulses then move the origin off the epoch's grid, and the ticks still move forward.
    ASSERT_FALSE(onEpochGrid.empty());
    for (ULONGLONG position : onEpochGrid) EXPECT_EQ(position % 960, 0u) << position;
    ASSERT_GT(afterPulses.size(), 8u) << ReadAll(Path("vorak.log"));
    size_t offGrid = 0;
    for (size_t i = 0; i < afterPulses.size(); ++i) {
        offGrid += afterPulses[i] % 960 != 0 ? 1 : 0;
        if (i > 0) {
            EXPECT_GT(afterPulses[i], afterPulses[i - 1]) << i;
        }
    }
    EXPECT_GT(offGrid, 0u);
    // The hours of the words Tarn wrote, in the last two pieces of the quarter frames: 2 h at
    // 25 frames a second.
    EXPECT_NE(log.find("midi f1 62"), std::string::npos) << log;
    EXPECT_NE(log.find("midi f1 72"), std::string::npos) << log;

    // mido reassembles the quarter frames the peer received into the times Tarn wrote: 2 h,
    // minute 0, 25 frames a second, one cycle for every second frame.
    {
        std::ofstream bytes(Path("received.mtc"));
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("midi ", 0) == 0) bytes << line.substr(5) << "\n";
    }
    const pid_t decoder = spaces_->StartInPeer(
        {MTC_PEER_PYTHON, MTC_PEER_SCRIPT, "decode", Path("received.mtc"), Path("decoded.txt")},
        Path("decoder.log"));
    ASSERT_GT(decoder, 0);
    ASSERT_TRUE(spaces_->Stop(decoder, 0));
    std::istringstream decoded(ReadAll(Path("decoded.txt")));
    std::vector<int> counts;
    for (std::string line; std::getline(decoded, line);) {
        int h = -1, m = -1, s = -1, f = -1, rate = -1;
        if (std::sscanf(line.c_str(), "Q %d %d %d %d %d", &h, &m, &s, &f, &rate) != 5) continue;
        if (h == 2 && m == 0 && rate == 1 && s < 60 && f < 25) counts.push_back(s * 25 + f);
    }
    // The first set may join the tail of one cycle to the head of the next, and a lost
    // period skips a cycle: most steps, not all, are of two frames.
    ASSERT_GE(counts.size(), 3u) << ReadAll(Path("decoded.txt")) << ReadAll(Path("decoder.log"));
    size_t steps = 0;
    for (size_t i = 1; i < counts.size(); ++i) steps += counts[i] == counts[i - 1] + 2 ? 1 : 0;
    EXPECT_GE(steps * 2, counts.size() - 1) << ReadAll(Path("decoded.txt"));
    reader.Close();

    EXPECT_TRUE(spaces_->Stop(peer, SIGTERM));
    EXPECT_EQ(host_->SendCommand(RTX_MSG_CONTROLLER_UNINIT), S_OK);
    EXPECT_EQ(host_->Stop(), S_OK);
    host_.reset();
    EXPECT_TRUE(spaces_->Stop(vorak_, 0));
    vorak_ = -1;
    EXPECT_TRUE(spaces_->Stop(master, SIGTERM));
}

}  // namespace
}  // namespace vorak
