// The port on a real link: frames reach it from the network driver through CNICObject as the
// network node hands them on, and it sends through the card. The peer is the pinned rtpmidi
// package run by Node.js in the peer namespace; tshark dissects every frame the port sent.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "iodevices/nic_object.h"
#include "platform/devices/nic/nic_driver.h"
#include "platform/testing/net_namespaces.h"
#include "ravenna/applemidi/applemidi_session.h"
#include "ravenna/applemidi/rtx_applemidi_port.h"
#include "ravenna/applemidi/tests/applemidi_test_support.h"
#include "vncommon/vnal/vnal_rtss.h"

namespace {

using platform::testing::NetNamespaces;
using namespace std::chrono_literals;

constexpr DWORD kPortAddress = 0xC0000202;  // 192.0.2.2
constexpr DWORD kPeerAddress = 0xC0000201;  // 192.0.2.1
constexpr WORD kPortControl = 5004;
constexpr WORD kPeerResponder = 5104;
constexpr WORD kPeerInitiator = 5204;

// The port's messages, kept for a failure's report.
std::mutex g_printLock;
std::string g_printed;

// Stands in for the print routine. Text beyond 511 characters is cut, and collecting stops once
// about 200,000 are held, so a chatty run cannot grow without bound. The lock allows messages from
// several threads.
int Keep(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard lock(g_printLock);
    if (g_printed.size() < 200'000) g_printed += text;
    return n;
}

// Returns a copy made under the lock, so the caller can read it while messages still come in.
std::string Printed() {
    std::lock_guard lock(g_printLock);
    return g_printed;
}

// The condition is tried before the deadline is looked at, so it runs at least once even with a
// limit of zero. The limit is not exact: a slow condition or the 5 ms sleep can overrun it.
template <class F>
bool Eventually(F condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A file that cannot be opened reads as empty, which suits the failure messages that print logs
// perhaps not yet written.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives nanoseconds from a clock that is not set back when the system time changes, so time stamps
// do not run backwards during a session.
class MonotonicTime : public CMIDIPort_timestamp_callback {
public:
    ULONGLONG GetTimeStamp() override {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<ULONGLONG>(t.tv_sec) * 1'000'000'000ull + static_cast<ULONGLONG>(t.tv_nsec);
    }
};

// The codec needs a sink, but this test looks at the wire and the peer's log, so decoded events
// are dropped.
class NullSink : public CMIDI_TimeCodeEventSink {
public:
    void OnTimeCodeEvent(BYTE, ULONGLONG, DWORD, DWORD) override {}
};

// The node's part: every frame of the card is offered to the port.
class Receiver : public iodevices::IPacketReceiver {
public:
    explicit Receiver(CRTX_AppleMIDIPort& port) : port_(port) {}
    // Passes the port's answer, kTaken or kNotMine, straight back to the caller.
    int OnPacket(const BYTE* frame, DWORD length) override {
        return static_cast<int>(port_.ProcessPacket(frame, length));
    }

private:
    CRTX_AppleMIDIPort& port_;
};

class AppleMIDIPeerTest : public ::testing::Test {
protected:
    // The order matters: the namespace is entered before the driver starts, so that the driver
    // finds the test interface, and the port unit exists before the receiver that refers to it.
    void SetUp() override {
        applemidi_test::ScopeNamedObjects();
        std::string whyNot;
        spaces_ = NetNamespaces::Create(&whyNot);
        // A machine that cannot create namespaces skips the test and does not fail it. TearDown
        // still runs then, with most members empty.
        if (!spaces_) GTEST_SKIP() << "no network namespaces: " << whyNot;
        ASSERT_TRUE(spaces_->EnterLocal());
        previous_ = VNAL_SetPrintRoutine(&Keep);
        // The driver takes its interface from the environment, so the variable has to be set
        // before it starts.
        setenv(platform::devices::nic::kInterfacesVariable, NetNamespaces::kLocalInterface, 1);
        std::string error;
        driver_ = platform::devices::nic::Driver::StartFromEnvironment(&error);
        ASSERT_NE(driver_, nullptr) << error;
        ASSERT_TRUE(nic_.SelectNIC(0));
        unit_ = std::make_unique<CRTX_AppleMIDIPort_MTC>(&nic_, CAppleMIDIPort::kReference, &sink_, &time_);
        receiver_ = std::make_unique<Receiver>(unit_->Port());
        // Registered before reception is switched on, so early frames already find a receiver.
        ASSERT_TRUE(nic_.RegisterPacketReceiver(receiver_.get()));
        ASSERT_TRUE(nic_.EnableReceive(true));
    }
    // Takes things down against the direction of the data: the receiver is unregistered and the
    // driver gone before the receiver object and the port it refers to are destroyed.
    void TearDown() override {
        if (HasFailure()) std::fprintf(stderr, "port messages:\n%s\n", Printed().c_str());
        nic_.RegisterPacketReceiver(nullptr);
        driver_.reset();
        receiver_.reset();
        unit_.reset();
        unsetenv(platform::devices::nic::kInterfacesVariable);
        // The print routine was replaced only if the namespaces were created; after a skip there
        // is nothing to put back.
        if (spaces_) VNAL_SetPrintRoutine(previous_);
        spaces_.reset();
    }

    std::string PeerMAC() {
        const std::string out = spaces_->Directory() + "/peer-link.txt";
        const pid_t pid = spaces_->StartInPeer({"ip", "-o", "link", "show", NetNamespaces::kPeerInterface}, out);
        EXPECT_TRUE(spaces_->Stop(pid, 0));
        const std::string text = ReadAll(out);
        const auto at = text.find("link/ether ");
        // 11 is the length of the text searched for, and 17 that of six hex pairs with five
        // colons. An empty result makes ParseMAC fail in the test.
        return at == std::string::npos ? std::string() : text.substr(at + 11, 17);
    }
    // Needs all six numbers; with fewer, out is left untouched.
    static bool ParseMAC(const std::string& text, BYTE out[6]) {
        unsigned v[6];
        if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
            return false;
        for (int i = 0; i < 6; ++i) out[i] = static_cast<BYTE>(v[i]);
        return true;
    }
    // Finds the first participant by who invited whom: false for the guest the port invited, true
    // for the session the peer opened. An empty reference means there is none, which the test also
    // uses to see a session end.
    CAppleMIDI_ParticipantRef FindRemote(bool remoteInitiator) {
        CAppleMIDI_ParticipantRef list[CAppleMIDIPort::kMaxParticipants];
        const DWORD n = unit_->Port().Participants(list, CAppleMIDIPort::kMaxParticipants);
        for (DWORD i = 0; i < n; ++i)
            if (list[i]->m_bRemoteInitiator == remoteInitiator) return list[i];
        return {};
    }

    std::unique_ptr<NetNamespaces> spaces_;
    std::unique_ptr<platform::devices::nic::Driver> driver_;
    iodevices::CNICObject nic_;
    MonotonicTime time_;
    NullSink sink_;
    std::unique_ptr<CRTX_AppleMIDIPort_MTC> unit_;
    std::unique_ptr<Receiver> receiver_;
    VNAL_PrintRoutine previous_ = nullptr;
};

// Runs a whole session life against a foreign implementation: invitation, clock sync, feedback,
// MTC data, an invitation from the peer and both ways of leaving. The steps build on each other,
// so most are ASSERTs that stop at the first failure. The peer's log proves what arrived, the
// tshark fields what was sent.
TEST_F(AppleMIDIPeerTest, SessionsWithTheRtpmidiPeerAsTsharkSeesThem) {
    CRTX_AppleMIDIPort& port = unit_->Port();
    ASSERT_EQ(port.Init(46, kPortAddress, kPortControl, "tarn-reference"), 1);
    BYTE cardMAC[6];
    port.GetMAC(cardMAC);
    char cardText[18];
    std::snprintf(cardText, sizeof cardText, "%02x:%02x:%02x:%02x:%02x:%02x", cardMAC[0], cardMAC[1], cardMAC[2],
                  cardMAC[3], cardMAC[4], cardMAC[5]);
    // The port answers no ARP.
    ASSERT_EQ(spaces_->RunInPeer({"ip", "neigh", "replace", "192.0.2.2", "lladdr", cardText, "dev",
                                  NetNamespaces::kPeerInterface, "nud", "permanent"}),
              0);
    AppleMIDIEndPoint guest;
    // Guests are addressed by MAC as well, because the port writes the Ethernet header itself and
    // has no address lookup to fall back on.
    ASSERT_TRUE(ParseMAC(PeerMAC(), guest.m_aui8MAC));
    guest.m_ui32IP = kPeerAddress;
    guest.m_ui16Port = kPeerResponder;

    // tshark dissects live, one flushed line per frame the port sends.
    const std::string fields = spaces_->Directory() + "/fields.txt";
    const pid_t tshark = spaces_->StartInLocal(
        {"tshark", "-i", NetNamespaces::kLocalInterface, "-l", "-f", "udp", "-Y", "ip.src == 192.0.2.2",
         "-T", "fields", "-E", "separator=|", "-e", "frame.protocols", "-e", "applemidi.signature", "-e",
         "applemidi.command", "-e", "applemidi.count", "-e", "_ws.malformed", "-e", "_ws.expert"},
        fields);
    ASSERT_GT(tshark, 0);
    // Frames sent before the capture runs would be missing from the counts at the end, so nothing
    // is sent until tshark reports that it has begun.
    ASSERT_TRUE(platform::testing::WaitForFileText(fields, "Capturing on", 10000)) << ReadAll(fields);

    const std::string peerLog = spaces_->Directory() + "/peer.log";
    const pid_t peer = spaces_->StartInPeer({RTPMIDI_PEER_NODE, RTPMIDI_PEER_SCRIPT, RTPMIDI_PEER_MODULES,
                                             std::to_string(kPeerResponder), "192.0.2.2",
                                             std::to_string(kPortControl), std::to_string(kPeerInitiator)},
                                            peerLog);
    ASSERT_GT(peer, 0);
    // An invitation sent before the peer listens could go unheard.
    ASSERT_TRUE(platform::testing::WaitForFileText(peerLog, "listening", 15000)) << ReadAll(peerLog);

    // Our invitation, on both ports.
    ASSERT_TRUE(port.AddGuest(guest));
    // Polled, because the answers arrive through the driver while this thread waits.
    ASSERT_TRUE(Eventually([&] { return port.IsGuestSynchronized(guest); }, 5s)) << ReadAll(peerLog);

    // A clock-synchronisation cycle: CK0 out, CK1 back (answered with CK2).
    ULONGLONG ms = 100'000;
    port.Service(ms);
    // The peer logs this only once the third message of the exchange has reached it, which shows
    // that the port answered.
    ASSERT_TRUE(platform::testing::WaitForFileText(peerLog, "control synchronization 2", 5000))
        << ReadAll(peerLog);

    // The peer's notes move the sequence; the next feedback cycle reports it.
    ASSERT_TRUE(Eventually([&] {
        // A sequence number other than 0 shows that the peer's notes were received; without it the
        // feedback would have nothing to report.
        CAppleMIDI_ParticipantRef p = FindRemote(false);
        return p && p->m_ui16LastSeqNum != 0;
    }, 5s)) << ReadAll(peerLog);
    // Moves just over one second on, so that the next cycle is due.
    ms += 1001;
    port.Service(ms);

    // MTC in a burst: a quarter-frame message run.
    CMTC_transport_callback& transport = unit_->Transport();
    // Quarter frames and a full frame in one burst, as the codec sends them. (tshark 4.0 reads
    // past a list that ends with a quarter frame and calls it malformed; the full frame ends
    // this one.)
    const BYTE quarterFrames[] = {0xF1, 0x00, 0x00, 0xF1, 0x10, 0x00, 0xF1, 0x20, 0x00, 0xF1, 0x30};
    // A full-frame message for 01:02:03:04. The hour byte 0x21 holds rate code 1, 25 frames, above
    // hour 1.
    const BYTE fullFrame[] = {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x02, 0x03, 0x04, 0xF7};
    ASSERT_TRUE(transport.BeginRTPMIDIListBurst());
    // The braces pick the overload: a BYTE length here, a DWORD length for the full frame below,
    // so both paths of the transport are used.
    ASSERT_TRUE(transport.AddMIDI(quarterFrames, BYTE{sizeof quarterFrames}, static_cast<DWORD>(time_.GetTimeStamp())));
    ASSERT_TRUE(transport.AddMIDI(fullFrame, DWORD{sizeof fullFrame}, static_cast<DWORD>(time_.GetTimeStamp())));
    ASSERT_TRUE(transport.EndRTPMIDIListBurst(static_cast<DWORD>(time_.GetTimeStamp())));
    // This is the last quarter frame of the run, so its arrival shows that the list was split
    // correctly up to there.
    ASSERT_TRUE(platform::testing::WaitForFileText(peerLog, "midi f1 30", 5000)) << ReadAll(peerLog);

    // The peer invites the port itself, and ends that session with BY.
    ASSERT_TRUE(Eventually([&] {
        CAppleMIDI_ParticipantRef p = FindRemote(true);
        return p && p->m_bSynchronized;
    }, 5s)) << ReadAll(peerLog);
    // The log line shows that the peer has finished; the check after it shows that the port has
    // forgotten the participant too.
    ASSERT_TRUE(platform::testing::WaitForFileText(peerLog, "initiator ended", 10000)) << ReadAll(peerLog);
    ASSERT_TRUE(Eventually([&] { return !FindRemote(true); }, 5s)) << ReadAll(peerLog);

    // The port leaves: BY to its guest.
    ASSERT_EQ(port.Destroy(), 1);
    ASSERT_TRUE(platform::testing::WaitForFileText(peerLog, "responder left", 5000)) << ReadAll(peerLog);
    // 0x4259 is "BY" in ASCII. Waiting for it in the capture makes sure tshark has written the
    // last frame before it is stopped.
    ASSERT_TRUE(platform::testing::WaitForFileText(fields, "|0x4259|", 5000)) << ReadAll(fields);

    const std::string log = ReadAll(peerLog);
    EXPECT_NE(log.find("joined"), std::string::npos) << log;
    ASSERT_TRUE(spaces_->Stop(peer, SIGTERM));
    ASSERT_TRUE(spaces_->Stop(tshark, SIGINT));

    // Every frame the port sent is AppleMIDI or RTP-MIDI, none malformed.
    std::istringstream lines(ReadAll(fields));
    std::string line;
    int frames = 0, ck2 = 0, rs = 0, rtpmidi = 0, bye = 0;
    while (std::getline(lines, line)) {
        // The output file also holds tshark's own messages, such as the capture notice. Frame
        // lines begin with the protocol chain, so with "eth:".
        if (line.rfind("eth:", 0) != 0) continue;
        ++frames;
        EXPECT_TRUE(line.find("applemidi") != std::string::npos || line.find("rtpmidi") != std::string::npos)
            << line;
        EXPECT_EQ(line.find("malformed"), std::string::npos) << line;
        // Counted before the next line skips frames without AppleMIDI fields, since pure RTP-MIDI
        // frames have none.
        rtpmidi += line.find(":rtpmidi") != std::string::npos;
        if (line.find("applemidi") == std::string::npos) continue;
        std::vector<std::string> f;
        std::stringstream parts(line);
        std::string part;
        while (std::getline(parts, part, '|')) f.push_back(part);
        // Fewer than four fields would put the reads of f[2] and f[3] beyond the end.
        if (f.size() < 4) continue;
        // Base 0 accepts the 0x prefix that tshark prints, and an empty field is read as 0 because
        // stoul throws on empty text.
        const unsigned command = std::stoul(f[2].empty() ? "0" : f[2], nullptr, 0);
        // The sync messages count 0, 1, 2; a count of 2 is the closing one, which the port sends
        // as the initiator of the exchange.
        if (command == applemidi::kClockSync && f[3] == "2") ++ck2;
        if (command == applemidi::kReceiverFeedback) ++rs;
        if (command == applemidi::kEnd) ++bye;
    }
    // With no frames at all, the checks inside the loop would pass without having tested anything.
    EXPECT_GT(frames, 0) << ReadAll(fields);
    // Lower bounds only, because repeats depend on timing: a second sync cycle or feedback message
    // is no error.
    EXPECT_GE(ck2, 1) << ReadAll(fields);
    EXPECT_GE(rs, 1) << ReadAll(fields);
    EXPECT_GE(rtpmidi, 1) << ReadAll(fields);
    EXPECT_GE(bye, 1) << ReadAll(fields);
    
}

}  // namespace
