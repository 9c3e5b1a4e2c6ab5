// The node's AppleMIDI port on a real link against the rtpmidi peer in the peer namespace:
// sessions in both directions, MIDI both ways, a restarted peer, a stranger; tshark dissects a
// capture of every exchange.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/net_namespaces.h"
#include "ravenna/applemidi/tests/applemidi_test_support.h"
#include "ravenna/applemidi/udp_applemidi_port.h"

namespace {

using platform::testing::NetNamespaces;
using platform::testing::WaitForFileText;
using namespace std::chrono_literals;

// Plays one long scenario in which a CBoost_AppleMIDIPort in the local network namespace talks to
// separate processes in the peer namespace. The test steers those processes by their arguments and
// learns what they saw by polling their log files, while what the port receives reaches User on
// the io_context thread. The steps build on each other: the capture runs before the first session,
// the port opens its sockets inside the local namespace, and the responder is invited before the
// initiator calls. At the end the port is destroyed, then tshark is stopped, and only then is the
// capture read back.
constexpr DWORD kUdpPortAddress = 0xC0000202;  // 192.0.2.2
constexpr DWORD kUdpPeerAddress = 0xC0000201;  // 192.0.2.1
constexpr WORD kUdpPortControl = 5040;
constexpr WORD kUdpPeerResponder = 5104;
constexpr WORD kUdpPeerInitiator = 5204;

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

template <class F>
bool WaitUntil(F condition, std::chrono::milliseconds limit) {
    // The steady clock keeps the limit right when the wall clock is set. The condition is tested
    // before the deadline, so it runs at least once, and a change during the last sleep still
    // counts.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Delivered on the I/O thread, read by the test.
class User : public CMIDIPort_transport_callback {
public:
    void BeginReceivedList() override {}
    void EndReceivedList() override {}
    void ReceiveRTPMIDIPacket(BYTE, const BYTE* b, DWORD n, DWORD, ULONGLONG) override {
        std::lock_guard lock(m_);
        // The bytes are copied because the test thread looks at them after this callback has
        // returned.
        shorts.emplace_back(b, b + n);
    }
    void ReceiveSysEx(BYTE, const BYTE* b, DWORD n, DWORD, ULONGLONG) override {
        std::lock_guard lock(m_);
        sysEx.emplace_back(b, b + n);
    }
    void ParticipantConnected() override { ++connected; }
    void ParticipantDisconnected() override { ++disconnected; }
    // True once both kinds have arrived, in either order, which is why callers poll it. A short
    // message needs the right size and first two bytes, so b0 07 41 matches b0 07 40; shortMessage
    // must therefore hold at least two bytes. SysEx data must match whole.
    bool Got(const std::vector<BYTE>& shortMessage, const std::vector<BYTE>& sysExData) {
        std::lock_guard lock(m_);
        bool s = false, x = false;
        // The control change's value counts the peer's sends; the first may precede the session.
        for (const auto& m : shorts)
            s |= m.size() == shortMessage.size() &&
                 std::equal(m.begin(), m.begin() + 2, shortMessage.begin());
        for (const auto& m : sysEx) x |= m == sysExData;
        return s && x;
    }
    std::string Dump() {
        std::lock_guard lock(m_);
        std::string s;
        char t[8];
        for (const auto& m : shorts) {
            // Each byte becomes two hex digits and a space, which with the terminator takes four
            // of the eight chars in t.
            for (BYTE b : m) std::snprintf(t, sizeof t, "%02x ", b), s += t;
            s += "| ";
        }
        for (const auto& m : sysEx) {
            s += "sysex ";
            for (BYTE b : m) std::snprintf(t, sizeof t, "%02x ", b), s += t;
            s += "| ";
        }
        return s;
    }
    // Forgets the messages so far, so that a later Got() needs new ones; the connection counters
    // keep their values.
    void Clear() {
        std::lock_guard lock(m_);
        shorts.clear();
        sysEx.clear();
    }
    std::atomic<int> connected{0}, disconnected{0};

private:
    // Guards shorts and sysEx; the two counters are atomic and are changed without it.
    std::mutex m_;
    std::vector<std::vector<BYTE>> shorts, sysEx;
};

TEST(UdpAppleMIDIPeerTest, SessionsBothWaysWithTheRtpmidiPeer) {
    applemidi_test::ScopeNamedObjects();
    std::string whyNot;
    auto spaces = NetNamespaces::Create(&whyNot);
    if (!spaces) GTEST_SKIP() << "no network namespaces: " << whyNot;
    ASSERT_EQ(spaces->RunInLocal(
                  {"ip", "addr", "add", "192.0.2.2/24", "dev", NetNamespaces::kLocalInterface}),
              0);
    // The stranger later sends from this second address, so the port sees a host other than the
    // invited 192.0.2.1.
    ASSERT_EQ(spaces->RunInPeer(
                  {"ip", "addr", "add", "192.0.2.9/24", "dev", NetNamespaces::kPeerInterface}),
              0);

    const std::string capture = spaces->Directory() + "/capture.pcap";
    const std::string tsharkLog = spaces->Directory() + "/tshark.log";
    const pid_t tshark = spaces->StartInLocal(
        {"tshark", "-i", NetNamespaces::kLocalInterface, "-f", "udp", "-w", capture}, tsharkLog);
    ASSERT_GT(tshark, 0);
    // Datagrams sent before tshark has opened the interface would be missing from the capture.
    ASSERT_TRUE(WaitForFileText(tsharkLog, "Capturing on", 10000)) << ReadWholeFile(tsharkLog);

    boost::asio::io_context io;
    // Without the guard, io.run() would return as soon as no handler was pending, and the I/O
    // thread would end early.
    auto work = boost::asio::make_work_guard(io);
    User user;
    CMonotonicMIDITime time;
    // A socket belongs to the namespace its creating thread is in, so Init() has to run before
    // LeaveLocal(). The I/O thread is also started in between and inherits the local namespace.
    ASSERT_TRUE(spaces->EnterLocal());
    auto port = CBoost_AppleMIDIPort::Create(io, 0, &user, &time);
    ASSERT_TRUE(port->Init(kUdpPortAddress, kUdpPortControl, "tarn-preamp"));
    std::thread ioThread([&] { io.run(); });
    // Declared after the thread, the port and the user, so it is destroyed before them, also when
    // an ASSERT returns early. It stops the loop and joins; destroying a thread that is still
    // joinable would end the process.
    struct Join {
        std::thread& t;
        boost::asio::io_context& io;
        ~Join() {
            io.stop();
            if (t.joinable()) t.join();
        }
    } join{ioThread, io};
    spaces->LeaveLocal();

    auto peer = [&](const std::vector<std::string>& args, const std::string& log) {
        std::vector<std::string> argv = {RTPMIDI_PEER_NODE, RTPMIDI_NODE_PEER_SCRIPT,
                                         RTPMIDI_PEER_MODULES};
        argv.insert(argv.end(), args.begin(), args.end());
        return spaces->StartInPeer(argv, spaces->Directory() + "/" + log);
    };
    const std::string dir = spaces->Directory() + "/";
    const std::vector<BYTE> cc = {0xB0, 0x07, 0x40};
    // Written without F0 and F7, the form in which ReceiveSysEx is expected to deliver it; the
    // outgoing ourSysEx carries both.
    const std::vector<BYTE> sysExData = {0x7D, 0x01, 0x02, 0x03, 0x04};
    const BYTE ourCC[] = {0xB0, 0x0A, 0x22};
    const BYTE ourSysEx[] = {0xF0, 0x7D, 0x11, 0x12, 0x13, 0x14, 0xF7};

    // We invite the responder.
    ASSERT_GT(peer({"responder", std::to_string(kUdpPeerResponder)}, "responder.log"), 0);
    // An invitation sent over UDP before the responder listens would simply be lost.
    ASSERT_TRUE(WaitForFileText(dir + "responder.log", "listening", 15000))
        << ReadWholeFile(dir + "responder.log");
    AppleMIDIEndPoint responder;
    responder.m_ui32IP = kUdpPeerAddress;
    responder.m_ui16Port = kUdpPeerResponder;
    ASSERT_TRUE(port->Invite(responder));
    ASSERT_TRUE(WaitUntil([&] { return port->IsParticipantSynchronized(responder); }, 5s));
    port->Tick(1'000'000);  // first tick: CK0 out
    ASSERT_TRUE(WaitUntil([&] { return user.Got(cc, sysExData); }, 5s))
        << ReadWholeFile(dir + "responder.log");
    ASSERT_TRUE(port->AddRTPMIDICommand(ourCC, 3, static_cast<DWORD>(time.GetTimeStamp())));
    ASSERT_TRUE(port->AddRTPMIDICommand(ourSysEx, sizeof ourSysEx,
                                        static_cast<DWORD>(time.GetTimeStamp())));
    ASSERT_TRUE(WaitForFileText(dir + "responder.log", "midi b0 0a 22", 5000))
        << ReadWholeFile(dir + "responder.log");
    ASSERT_TRUE(WaitForFileText(dir + "responder.log", "midi f0 7d 11 12 13 14 f7", 5000))
        << ReadWholeFile(dir + "responder.log");

    // The peer invites us; it is allowed, as the host we invited.
    user.Clear();
    const pid_t initiator = peer(
        {"initiator", std::to_string(kUdpPeerInitiator), "192.0.2.2", std::to_string(kUdpPortControl)},
        "initiator.log");
    ASSERT_GT(initiator, 0);
    ASSERT_TRUE(WaitForFileText(dir + "initiator.log", "joined", 10000))
        << ReadWholeFile(dir + "initiator.log");
    ASSERT_TRUE(WaitUntil([&] { return user.connected.load() >= 1; }, 5s));
    ASSERT_TRUE(WaitUntil([&] { return user.Got(cc, sysExData); }, 5s))
        << ReadWholeFile(dir + "initiator.log") << user.Dump();
    ASSERT_TRUE(port->AddRTPMIDICommand(ourCC, 3, static_cast<DWORD>(time.GetTimeStamp())));
    ASSERT_TRUE(WaitForFileText(dir + "initiator.log", "midi b0 0a 22", 5000))
        << ReadWholeFile(dir + "initiator.log");

    // Picks the sessions the initiator opened, by direction and control port, which leaves out the
    // responder we invited. The loop is bounded by the returned count and by the array size.
    auto remoteTokens = [&] {
        std::vector<DWORD> tokens;
        CAppleMIDI_ParticipantRef list[CAppleMIDIPort::kMaxParticipants];
        const DWORD n = port->Participants(list, CAppleMIDIPort::kMaxParticipants);
        for (DWORD i = 0; i < n && i < CAppleMIDIPort::kMaxParticipants; ++i)
            if (list[i]->m_bRemoteInitiator && list[i]->m_ui16ControlPort == kUdpPeerInitiator)
                tokens.push_back(list[i]->m_ui32InitiatorToken);
        return tokens;
    };
    const std::vector<DWORD> before = remoteTokens();
    ASSERT_EQ(before.size(), 1u);

    // The peer dies without BY and comes back with a new token: its ghost goes.
    ASSERT_TRUE(spaces->Stop(initiator, SIGKILL));
    const pid_t again = peer(
        {"initiator", std::to_string(kUdpPeerInitiator), "192.0.2.2", std::to_string(kUdpPortControl)},
        "initiator2.log");
    ASSERT_GT(again, 0);
    ASSERT_TRUE(WaitForFileText(dir + "initiator2.log", "joined", 10000))
        << ReadWholeFile(dir + "initiator2.log");
    std::vector<DWORD> after;
    // Polling goes on while the old token is listed alone or beside the new one; it ends when the
    // new one is the single entry.
    ASSERT_TRUE(WaitUntil(
        [&] {
            after = remoteTokens();
            return after.size() == 1 && after[0] != before[0];
        },
        5s));

    // A stranger is refused.
    ASSERT_GT(
        peer({"stranger", "192.0.2.9", "192.0.2.2", std::to_string(kUdpPortControl)}, "stranger.log"),
        0);
    ASSERT_TRUE(WaitForFileText(dir + "stranger.log", "answer NO", 10000))
        << ReadWholeFile(dir + "stranger.log");

    // Destroyed while the I/O thread and tshark still run, so the responder can log the end of the
    // session and the capture still holds those datagrams.
    port->Destroy();
    ASSERT_TRUE(WaitForFileText(dir + "responder.log", "left", 5000))
        << ReadWholeFile(dir + "responder.log");
    // SIGINT lets tshark finish the capture file before it is read below.
    ASSERT_TRUE(spaces->Stop(tshark, SIGINT));

    // Every datagram of the exchange as tshark's dissectors read it: none malformed.
    std::string fields;
    ASSERT_TRUE(
        spaces->CaptureInLocal({"tshark", "-r", capture, "-T", "fields", "-E", "separator=|", "-e",
                                "frame.protocols", "-e", "_ws.malformed"},
                               &fields));
    std::istringstream lines(fields);
    std::string line;
    int frames = 0, applemidi = 0, rtpmidi = 0;
    while (std::getline(lines, line)) {
        // A frame's line starts with its protocol stack, such as eth:ethertype:ip:udp:applemidi;
        // other output is skipped.
        if (line.rfind("eth:", 0) != 0) continue;
        ++frames;
        applemidi += line.find("applemidi") != std::string::npos;
        rtpmidi += line.find("rtpmidi") != std::string::npos;
        EXPECT_EQ(line.find("malformed"), std::string::npos) << line;
    }
    // Empty output would contain no malformed frame either, so these counts show that both
    // protocols were really dissected.
    EXPECT_GT(applemidi, 0) << fields;
    EXPECT_GT(rtpmidi, 0) << fields;
    EXPECT_GT(frames, 0);
}

}  // namespace
