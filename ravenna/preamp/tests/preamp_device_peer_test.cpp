// The preamp manager against a preamp device played by the rtpmidi package in the peer
// namespace: a gain set by the host arrives as the SysEx fine part and the coarse command, a gain
// the device reports reaches the host under the source key; tshark reads the RTP-MIDI commands.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/net_namespaces.h"
#include "ravenna/preamp/preamp_manager.h"

namespace {

using namespace std::chrono_literals;
using platform::testing::NetNamespaces;
using platform::testing::WaitForFileText;

// A file that cannot be opened yields an empty string, so this can be used in a failure message
// before the log exists.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The condition is tested before the deadline, so it runs at least once even with a zero limit,
// and once more after the last sleep.
template <class F>
bool Eventually(F condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Keeps every reported gain instead of the latest, so a value the test waits for is still found
// when other reports follow it. The lock lets a report arrive on another thread while the test
// polls.
class Host : public CPreamp_callback {
public:
    void on_gain(uint32_t key, uint32_t value) override {
        std::lock_guard lock(m_);
        gains.emplace_back(key, value);
    }
    bool Got(uint32_t key, uint32_t value) {
        std::lock_guard lock(m_);
        for (const auto& g : gains)
            if (g.first == key && g.second == value) return true;
        return false;
    }

private:
    std::mutex m_;
    std::vector<std::pair<uint32_t, uint32_t>> gains;
};

TEST(PreampDevicePeerTest, GainsBothWaysWithARemoteDevice) {
    std::string whyNot;
    auto spaces = NetNamespaces::Create(&whyNot);
    if (!spaces) GTEST_SKIP() << "no network namespaces: " << whyNot;
    ASSERT_TRUE(spaces->AddLocalAddress("192.0.2.2/24"));
    const std::string dir = spaces->Directory() + "/";
    const std::string capture = dir + "capture.pcap";
    const pid_t tshark = spaces->StartInLocal(
        {"tshark", "-i", NetNamespaces::kLocalInterface, "-f", "udp", "-w", capture},
        dir + "tshark.log");
    ASSERT_GT(tshark, 0);
    // The device and the manager start only after tshark reports that it is capturing; otherwise
    // the first packets of the session could be missing from the file.
    ASSERT_TRUE(WaitForFileText(dir + "tshark.log", "Capturing on", 30000))
        << ReadAll(dir + "tshark.log");

    // MIDI channel 2, preamp channel 3, reported gain 12.3 dB.
    ASSERT_GT(spaces->StartInPeer({PREAMP_DEVICE_NODE, PREAMP_DEVICE_SCRIPT, PREAMP_DEVICE_MODULES,
                                   "5040", "2", "3", "123"},
                                  dir + "device.log"),
              0);
    ASSERT_TRUE(WaitForFileText(dir + "device.log", "listening", 30000)) << ReadAll(dir + "device.log");

    Host host;
    // The manager and its device session are created between EnterLocal and LeaveLocal, because a
    // socket belongs to the network namespace of the thread that creates it. It stays there after
    // this thread has left.
    ASSERT_TRUE(spaces->EnterLocal());
    CPreampManager::settings s;
    s.localAddress = [] { return DWORD(0xC0000202); };
    auto manager = std::make_unique<CPreampManager>(&host, std::move(s));
    CPreampSink sink;
    sink.status = 3;
    sink.hasDescription = sink.hasMedia = sink.hasMidiPre = true;
    sink.midiChannel = 2;
    // Entry 0 of preChannels pairs with entry 0 of map, so source key 42 means MIDI channel 2,
    // preamp channel 3. The 7 used below is the key of the sink, not of a source.
    sink.preChannels = {3};
    sink.map = {42};
    sink.originAddress = NetNamespaces::kPeerAddress;
    ASSERT_TRUE(manager->UpdateSessions({{7, sink}}));
    spaces->LeaveLocal();
    auto session = manager->SessionOf(0xC0000201);
    ASSERT_TRUE(session);
    AppleMIDIEndPoint device;
    device.m_ui32IP = 0xC0000201;
    device.m_ui16Port = 5040;
    ASSERT_TRUE(WaitForFileText(dir + "device.log", "joined", 10000)) << ReadAll(dir + "device.log");
    // Joining comes before clock synchronization. Waiting for both keeps session setup out of the
    // gain checks that follow.
    ASSERT_TRUE(Eventually([&] { return session->Port()->IsParticipantSynchronized(device); }, 15s));

    // 345 is sent as 34 (0x22) and 5 in the SysEx, then as coarse 11 (0x0b). Controller 0x39 is
    // preamp channel 3 with function 9.
    ASSERT_TRUE(manager->SetGain(42, 345));
    ASSERT_TRUE(WaitForFileText(dir + "device.log", "midi f0 42 7f 0a 0d 22 05 00 f7", 10000))
        << ReadAll(dir + "device.log");
    ASSERT_TRUE(WaitForFileText(dir + "device.log", "midi b2 39 0b", 10000))
        << ReadAll(dir + "device.log");
    // The device's 12.3 dB arrives as 123, in tenths of a dB, and under the source key 42 instead
    // of the channel numbers used on the wire.
    EXPECT_TRUE(Eventually([&] { return host.Got(42, 123); }, 10s)) << ReadAll(dir + "device.log");

    // Settings batched between BeginUpdate and EndUpdate reach the device.
    ASSERT_TRUE(manager->BeginUpdate());
    ASSERT_TRUE(manager->SetPad(42, true));
    ASSERT_TRUE(manager->Set48V(42, true));
    ASSERT_TRUE(manager->EndUpdate());
    // Controller 0x34 is preamp channel 3 with function 4, the 48 V switch, and it was set last in
    // the batch.
    ASSERT_TRUE(WaitForFileText(dir + "device.log", "midi b2 34 7f", 10000))
        << ReadAll(dir + "device.log");
    // No sink maps key 43, so there is no device to send to and the call fails.
    EXPECT_FALSE(manager->SetGain(43, 345));

    // The manager's end is the session's: BY to the device.
    session.reset();
    manager.reset();
    ASSERT_TRUE(WaitForFileText(dir + "device.log", "left", 5000)) << ReadAll(dir + "device.log");
    // SIGINT makes tshark end the capture in an orderly way, so the file is complete before it is
    // read back.
    ASSERT_TRUE(spaces->Stop(tshark, SIGINT));

    // The commands as tshark's RTP-MIDI dissector reads them.
    std::string verbose;
    ASSERT_TRUE(spaces->CaptureInLocal(
        {"tshark", "-r", capture, "-Y", "rtpmidi && ip.src == 192.0.2.2", "-V"}, &verbose));
    EXPECT_NE(verbose.find("Full Sysex-Command"), std::string::npos) << verbose;
    // The dissector counts MIDI channels from 1, so wire channel 2 shows as 3; 57 is controller
    // 0x39 and 11 the coarse gain.
    EXPECT_NE(verbose.find("Control Change (c=3, ctrl=Unknown: 57, v=11)"), std::string::npos)
        << verbose;
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;
}

}  // namespace
