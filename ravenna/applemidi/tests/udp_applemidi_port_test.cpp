// The network node's AppleMIDI port over real UDP sockets on loopback: a peer socket pair
// stands for the remote end, datagrams are handed to the port as its receive handler would,
// and what the port answers is read from the peer's sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <random>
#include <string>
#include <vector>

#include "ravenna/applemidi/tests/applemidi_test_support.h"
#include "ravenna/applemidi/tests/mtc_test_support.h"
#include "ravenna/applemidi/udp_applemidi_port.h"

namespace {

using namespace applemidi_test;
using namespace applemidi;

// Runs CBoost_AppleMIDIPort without an I/O thread, so that every step happens in the test's own
// order. Offer() passes a datagram straight to ProcessPacket() under a chosen sender address, the
// port answers through its real sockets, and Take() drains those answers from the peer's two
// sockets. Most tests walk a table: clear what the setup left behind, offer or tick, then compare
// the answers, what RecordingUser was told and what was printed. In some tables the rows share one
// session, so their order matters.
constexpr DWORD kLoopback = 0x7F000001;

// A UDP socket of the test on loopback; -1 when the port is taken.
int BindLoopback(WORD port, bool reuse = false) {
    // Non-blocking, so that Take() can read until nothing is left instead of hanging on an empty
    // socket.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (reuse) {
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(kLoopback);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // The fixture tries many ports, so a failed bind must not leave its descriptor open.
        close(fd);
        return -1;
    }
    return fd;
}

struct Received {
    BYTE socket;  // the peer's: 0 control, 1 data
    WORD fromPort;
    std::vector<BYTE> bytes;
    // CommandOf() is reached only for bytes that IsCommandPacket() has accepted.
    bool Is(WORD command) const {
        return IsCommandPacket(bytes.data(), static_cast<DWORD>(bytes.size())) &&
               CommandOf(bytes.data()) == command;
    }
};

class UdpPortTest : public mtc_test::PrintTest {
protected:
    void SetUp() override {
        // Comes first, so that whatever the port prints from its creation on is captured.
        PrintTest::SetUp();
        port_ = CBoost_AppleMIDIPort::Create(io_, 0, &user_, &time_);
        // Free consecutive pairs for the port and the peer, from a per-process start.
        WORD base = static_cast<WORD>(20000 + (getpid() % 2000) * 8);
        // With process id 4321 the start is 20000 + 321 * 8 = 22568: the port takes 22568 and
        // 22569, the peer 22570 and 22571, and each further try moves on by four. The highest
        // start is 35992, so 200 tries stay well within a WORD.
        for (int tries = 0; tries < 200 && peer_[0] < 0;
             ++tries, base = static_cast<WORD>(base + 4)) {
            if (!port_->Init(kLoopback, base, "tarn-node")) continue;
            peer_[0] = BindLoopback(static_cast<WORD>(base + 2));
            peer_[1] = peer_[0] < 0 ? -1 : BindLoopback(static_cast<WORD>(base + 3));
            // Also true when the control bind failed, since peer_[1] is then set to -1. The whole
            // group of four is given up, and the port is destroyed because Init() refuses a port
            // that is already initialised.
            if (peer_[1] < 0) {
                if (peer_[0] >= 0) close(peer_[0]);
                peer_[0] = -1;
                port_->Destroy();
                continue;
            }
            portBase_ = base;
            peerBase_ = static_cast<WORD>(base + 2);
        }
        ASSERT_GE(peer_[0], 0);
    }
    void TearDown() override {
        // The port goes before the peer's sockets and before the print routine is reset, so
        // anything it prints while closing is still captured.
        port_->Destroy();
        port_.reset();
        for (int fd : peer_)
            if (fd >= 0) close(fd);
        PrintTest::TearDown();
    }

    // Socket 0 gives the peer's control port and 1 its data port. Another ip makes the same ports
    // look like a different host.
    AppleMIDIEndPoint Peer(BYTE socket = 0, DWORD ip = kLoopback) const {
        AppleMIDIEndPoint e;
        e.m_ui32IP = ip;
        e.m_ui16Port = static_cast<WORD>(peerBase_ + socket);
        return e;
    }
    void Offer(BYTE socket, const std::vector<BYTE>& bytes, DWORD ip = kLoopback) {
        port_->ProcessPacket(socket, Peer(socket, ip), bytes.data(),
                             static_cast<DWORD>(bytes.size()));
    }
    // Reads the control socket until it is empty, then the data socket, so the order of sending is
    // kept within a socket but not between the two. An empty socket ends the inner loop with -1.
    std::vector<Received> Take() {
        std::vector<Received> out;
        for (BYTE s = 0; s < 2; ++s) {
            BYTE buffer[2048];
            sockaddr_in from{};
            socklen_t n = sizeof from;
            ssize_t got;
            while ((got = recvfrom(peer_[s], buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr*>(&from), &n)) >= 0)
                out.push_back({s, ntohs(from.sin_port), std::vector<BYTE>(buffer, buffer + got)});
        }
        return out;
    }
    // Our invitation accepted on both ports: synchronized, clock sync pending.
    DWORD ConnectGuest() {
        EXPECT_TRUE(port_->Invite(Peer()));
        std::vector<Received> in = Take();
        EXPECT_EQ(in.size(), 1u);
        // The port picks the token itself; it stands at byte 8, after signature, command and
        // version, and the acceptances must carry it back. at() throws if no invitation came,
        // instead of reading past the end.
        const DWORD token = ReadU32(in.at(0).bytes.data() + 8);
        Offer(0, Session(kInvitationAccepted, token));
        Offer(1, Session(kInvitationAccepted, token));
        // Drops what the port sent during the handshake, so that a test's next Take() starts
        // empty.
        Take();
        EXPECT_TRUE(port_->IsParticipantSynchronized(Peer()));
        return token;
    }
    void ConnectRemote(DWORD token) {
        // Without this the port would refuse the invitations. The control port is then invited
        // before the data port, and only the second step completes the session.
        port_->AllowInvitationsFrom(kLoopback);
        Offer(0, Session(kInvitation, token));
        Offer(1, Session(kInvitation, token));
        Take();
    }

    // Declared before port_, which is created with it and so must not outlive it. One test runs
    // it; in the others no timer handler gets a chance to act.
    boost::asio::io_context io_;
    FakeTime time_;
    RecordingUser user_;
    std::shared_ptr<CBoost_AppleMIDIPort> port_;
    int peer_[2] = {-1, -1};
    WORD portBase_ = 0, peerBase_ = 0;
};

TEST_F(UdpPortTest, InitBindsTheGivenAddressAndClosesBothSocketsOnFailure) {
    EXPECT_EQ(port_->BoundPort(0), portBase_);
    EXPECT_EQ(port_->BoundPort(1), portBase_ + 1);
    EXPECT_FALSE(port_->Init(kLoopback, portBase_, "again"));  // already initialised

    // The data port taken: the control socket is released again.
    auto other = CBoost_AppleMIDIPort::Create(io_, 0, &user_, &time_);
    // Four further on, so clear of the ports the fixture holds. The blocker sits on base + 1,
    // which lets the control bind succeed and the data bind fail.
    const WORD base = static_cast<WORD>(portBase_ + 4);
    const int blocker = BindLoopback(static_cast<WORD>(base + 1));
    ASSERT_GE(blocker, 0);
    EXPECT_FALSE(other->Init(kLoopback, base, "x"));
    EXPECT_FALSE(other->IsInitialized());
    // Bound without address reuse, so this works only if the failed Init() has closed its control
    // socket.
    const int probe = BindLoopback(base);
    EXPECT_GE(probe, 0) << "control socket left open";
    if (probe >= 0) close(probe);
    close(blocker);

    // An address the host does not have cannot be bound; nothing falls back to every address.
    EXPECT_FALSE(other->Init(0xC0000263, base, "x"));  // 192.0.2.99
    EXPECT_EQ(CountPrinted("Init() error"), 0u);       // the console, not VNAL
}

// List size → header, packets sent; and the burst rules.
TEST_F(UdpPortTest, OutgoingListsAndBursts) {
    ConnectGuest();
    struct Case {
        const char* name;
        std::vector<WORD> messages;  // lengths of SysEx-free filler messages
        bool burst;
        std::vector<std::vector<BYTE>> headers;  // per packet, the section header
        bool accepted;
    };
    // Up to 15 bytes the length fits the header's low four bits; beyond that 0x80 marks a 12-bit
    // length, so 1010 = 0x3F2 gives 83 F2. In the burst the second and third message each gain a
    // one-byte delta time: 3 + 4 + 4 = 11 = 0x0B. Two messages of 600 do not fit the 1010-byte
    // limit together, so each leaves in its own packet with 0x258 as length.
    const Case cases[] = {
        {"15 bytes: one-byte header", {15}, false, {{0x0F}}, true},
        {"16 bytes: two-byte header", {16}, false, {{0x80, 0x10}}, true},
        {"1010 bytes alone", {1010}, false, {{0x83, 0xF2}}, true},
        {"1011 refused", {1011}, false, {}, false},
        {"three in a burst with delta times", {3, 3, 3}, true, {{0x0B}}, true},
        {"a burst that overflows sends twice",
         {600, 600},
         true,
         {{0x82, 0x58}, {0x82, 0x58}},
         true},
    };
    for (const Case& c : cases) {
        if (c.burst) {
            ASSERT_TRUE(port_->StartRTPMIDIListBurst());
        }
        bool all = true;
        for (WORD n : c.messages) {
            std::vector<BYTE> m(n, 0x10);
            m[0] = 0x90;
            // The compound form does not short-circuit, so later messages are still added after
            // one was refused.
            all &= port_->AddRTPMIDICommand(m.data(), n, 1234);
        }
        if (c.burst) {
            ASSERT_TRUE(port_->EndRTPMIDIListBurst(1234));
        }
        EXPECT_EQ(all, c.accepted) << c.name;
        std::vector<Received> got = Take();
        ASSERT_EQ(got.size(), c.headers.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const std::vector<BYTE>& b = got[i].bytes;
            EXPECT_EQ(got[i].socket, 1) << c.name;
            EXPECT_EQ(got[i].fromPort, portBase_ + 1) << c.name;
            // RTP version 2 without padding, extension or sources, followed by payload type 97
            // with the marker bit clear.
            EXPECT_EQ(b[0], 0x80);
            EXPECT_EQ(b[1], 0x61);
            EXPECT_EQ(ReadU32(b.data() + 8), CAppleMIDIPort::kSystemSSRC);
            EXPECT_TRUE(std::equal(c.headers[i].begin(), c.headers[i].end(), b.begin() + 12))
                << c.name;
            // Takes the length back out of the header: 83 F2 gives 3 << 8 | 0xF2 = 1010, and the
            // datagram must then measure 12 + 2 + 1010 = 1024 bytes.
            const DWORD listLength =
                c.headers[i].size() == 1 ? (b[12] & 0x0F) : ((b[12] & 0x0F) << 8 | b[13]);
            EXPECT_EQ(b.size(), 12 + c.headers[i].size() + listLength) << c.name;
        }
    }
    // Nested bursts send once, at the outermost end; an unopened end is refused.
    ASSERT_TRUE(port_->StartRTPMIDIListBurst());
    ASSERT_TRUE(port_->StartRTPMIDIListBurst());
    const BYTE cc[] = {0xB0, 0x07, 0x40};
    ASSERT_TRUE(port_->AddRTPMIDICommand(cc, 3, 1));
    ASSERT_TRUE(port_->EndRTPMIDIListBurst(1));
    EXPECT_TRUE(Take().empty());
    ASSERT_TRUE(port_->EndRTPMIDIListBurst(1));
    EXPECT_EQ(Take().size(), 1u);
    // The two ends above have closed both levels, so a third has nothing to close: it fails,
    // prints once and sends nothing.
    EXPECT_FALSE(port_->EndRTPMIDIListBurst(1));
    EXPECT_EQ(CountPrinted("Burst wasn't started"), 1u);
    EXPECT_TRUE(Take().empty());
}

TEST_F(UdpPortTest, ReceivedListsAreDecodedOrDropped) {
    ConnectRemote(41);
    std::vector<BYTE> sysEx4 = {0x06, 0xF0, 1, 2, 3, 4, 0xF7};
    auto bigSysEx = [](DWORD n) {
        // A 12-bit header holds at most 4095 bytes: the decoder's 8192-byte limit is out of
        // reach of one list, and the longest list's SysEx arrives whole.
        std::vector<BYTE> s = {0x8F, 0xFF, 0xF0};
        // Filling stops at 4096 bytes: two of header, F0 and 4093 of data. The closing F7 makes
        // the list exactly 4095 bytes long, whatever larger n was asked for.
        for (DWORD i = 0; i < n && s.size() < 4096; ++i) s.push_back(0x11);
        s.push_back(0xF7);
        return s;
    };
    struct Case {
        const char* name;
        BYTE socket;
        std::vector<BYTE> packet;  // whole RTP packet
        int shorts, sysEx;
        const char* printed;
    };
    std::vector<BYTE> paddingBit = Rtp(2, 1, {0x03, 0x90, 0x40, 0x7F});
    // 0x20 is RTP's padding flag; the 0x40 below puts 1 into the two version bits.
    paddingBit[0] |= 0x20;
    std::vector<BYTE> version1 = Rtp(2, 1, {0x03, 0x90, 0x40, 0x7F});
    version1[0] = 0x40;
    // The rows run in one session and their sequence numbers go on from row to row. The
    // control-socket row may use number 1 again because it is refused before it counts. After the
    // gap, 3 is delivered although 2 was expected, and the next row continues with 4. The header
    // 8F FF claims 4095 bytes where three follow; 02 ends the list before the note's last byte.
    const Case cases[] = {
        {"control socket refused", 0, Rtp(1, 1, {0x03, 0x90, 0x40, 0x7F}), 0, 0,
         "wrong port number"},
        {"11 bytes silent", 1, std::vector<BYTE>(11, 0x80), 0, 0, nullptr},
        {"padding", 1, paddingBit, 0, 0, "padding not supported"},
        {"version", 1, version1, 0, 0, "wrong version"},
        {"in sequence", 1, Rtp(1, 1, {0x03, 0x90, 0x40, 0x7F}), 1, 0, nullptr},
        {"gap decoded", 1, Rtp(3, 1, {0x03, 0x90, 0x40, 0x7F}), 1, 0,
         "wrong SeqNum = 3 should be 2"},
        {"SysEx of 3 not delivered", 1, Rtp(4, 1, {0x05, 0xF0, 1, 2, 3, 0xF7}), 0, 0, nullptr},
        {"SysEx of 4", 1, Rtp(5, 1, sysEx4), 0, 1, nullptr},
        {"truncated two-byte header", 1, Rtp(6, 1, {0x80}), 0, 0, "runs past the packet"},
        {"oversize header", 1, Rtp(7, 1, {0x8F, 0xFF, 0x90, 0x40, 0x7F}), 0, 0,
         "runs past the packet"},
        {"short header past the end", 1, Rtp(8, 1, {0x05, 0x90, 0x40}), 0, 0,
         "runs past the packet"},
        {"command cut by the list end", 1, Rtp(9, 1, {0x02, 0x90, 0x40, 0x7F}), 0, 0, nullptr},
        {"largest list, SysEx of 4093", 1, Rtp(10, 1, bigSysEx(8192)), 0, 1, nullptr},
    };
    for (const Case& c : cases) {
        user_.got.clear();
        mtc_test::Printed().clear();
        Offer(c.socket, c.packet);
        int shorts = 0, sysEx = 0;
        // The conditional picks the counter and the increment applies to the one picked.
        for (const Delivered& d : user_.got) (d.sysEx ? sysEx : shorts)++;
        EXPECT_EQ(shorts, c.shorts) << c.name;
        EXPECT_EQ(sysEx, c.sysEx) << c.name;
        if (c.printed) {
            EXPECT_EQ(CountPrinted(c.printed), 1u) << c.name;
        }
    }
    // Dropped packets included, a list that was begun for the user must also have been ended.
    EXPECT_EQ(user_.lists, user_.listEnds);
}

// Participant state × packet × socket → answer, state, notifications.
TEST_F(UdpPortTest, SessionCommandsAgainstParticipantState) {
    // How far the session is before the packet arrives: nobody known, our own invitation still
    // open, the peer accepted on the control port only, or accepted on both ports.
    enum Start { kNone, kOurs, kTheirs, kTheirsConnected };
    struct Case {
        const char* name;
        Start start;
        DWORD ourToken;  // when kOurs: our participant's token is forced to it
        BYTE socket;
        std::vector<BYTE> packet;
        WORD answer;  // 0: none
        int participants;
        bool synchronized;
        int connected, disconnected;
    };
    std::vector<BYTE> shortIN = Session(kInvitation, 7);
    // One byte less than the 16 fixed bytes of an invitation; the clock packet below is likewise
    // one short of its 36.
    shortIN.resize(15);
    std::vector<BYTE> shortCK = Clock(0);
    shortCK.resize(35);
    // When two invitations cross, the higher token wins: ours 9 against 5 answers NO, ours 3
    // against 5 gives way, and a tie is refused too. In the restart row token 99 replaces token 7,
    // so there is still one participant.
    const Case cases[] = {
        {"IN 1/2 from an allowed host", kNone, 0, 0, Session(kInvitation, 7), kInvitationAccepted,
         1, false, 0, 0},
        {"IN 2/2 on the data port", kTheirs, 0, 1, Session(kInvitation, 7), kInvitationAccepted, 1,
         true, 1, 0},
        {"IN crossing ours, ours higher", kOurs, 9, 0, Session(kInvitation, 5), kInvitationRejected,
         1, false, 0, 0},
        {"IN crossing ours, ours lower", kOurs, 3, 0, Session(kInvitation, 5), kInvitationAccepted,
         1, false, 0, 0},
        {"IN crossing ours, equal", kOurs, 5, 0, Session(kInvitation, 5), kInvitationRejected, 1,
         false, 0, 0},
        {"IN of a restarted peer", kTheirs, 0, 0, Session(kInvitation, 99), kInvitationAccepted, 1,
         false, 0, 0},
        {"NO removes", kOurs, 5, 0, Session(kInvitationRejected, 5), 0, 0, false, 0, 0},
        {"BY removes and tells", kTheirs, 0, 0, Session(kEnd, 7), 0, 0, false, 0, 1},
        {"CK0 from the initiator answered", kTheirsConnected, 0, 1, Clock(0), kClockSync, 1, true,
         0, 0},
        {"CK2 stored, not answered", kOurs, 5, 1, Clock(2), 0, 1, false, 0, 0},
        {"short IN ignored", kNone, 0, 0, shortIN, 0, 0, false, 0, 0},
        {"short CK ignored", kTheirsConnected, 0, 1, shortCK, 0, 1, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each row without participants and with loopback allowed, so no row depends on the
        // one before.
        port_->RemoveAllParticipants();
        port_->AllowInvitationsFrom(kLoopback);
        if (c.start == kOurs) {
            ASSERT_TRUE(port_->Invite(Peer()));
            CAppleMIDI_ParticipantRef list[16];
            ASSERT_EQ(port_->Participants(list, 16), 1u);
            // Writes through the reference into the port's own participant, because the outcome of
            // the crossing rows depends on a known token.
            list[0]->m_ui32InitiatorToken = c.ourToken;
        } else if (c.start != kNone) {
            Offer(0, Session(kInvitation, 7));
            if (c.start == kTheirsConnected) Offer(1, Session(kInvitation, 7));
        }
        // Drops the setup's traffic and counts, so that what follows is the effect of the row's
        // packet alone.
        Take();
        user_.connected = user_.disconnected = 0;
        Offer(c.socket, c.packet);
        std::vector<Received> got = Take();
        if (c.answer) {
            // More may follow the answer, so only the first datagram is compared, and it must come
            // on the socket that was addressed.
            ASSERT_GE(got.size(), 1u);
            EXPECT_TRUE(got[0].Is(c.answer));
            EXPECT_EQ(got[0].socket, c.socket);
            // Answers to an invitation repeat its token at byte 8. A clock packet has its count
            // there, so it is left out.
            if (c.answer != kClockSync) {
                EXPECT_EQ(ReadU32(got[0].bytes.data() + 8), ReadU32(c.packet.data() + 8));
            }
        } else {
            EXPECT_TRUE(got.empty());
        }
        CAppleMIDI_ParticipantRef list[16];
        ASSERT_EQ(port_->Participants(list, 16), static_cast<DWORD>(c.participants));
        // With no participant expected, list[0] holds nothing to look at.
        if (c.participants) {
            EXPECT_EQ(list[0]->m_bSynchronized != 0, c.synchronized);
        }
        EXPECT_EQ(user_.connected, c.connected);
        EXPECT_EQ(user_.disconnected, c.disconnected);
    }
}

TEST_F(UdpPortTest, EqualTokensReinviteFromTheTimerWithANewToken) {
    ASSERT_TRUE(port_->Invite(Peer()));
    const DWORD token = ReadU32(Take().at(0).bytes.data() + 8);
    // Sending the port's own token back forces the tie that neither side can win.
    Offer(0, Session(kInvitation, token));
    std::vector<Received> got = Take();
    // Exactly one datagram, the refusal, shows that nothing was invited again while the packet was
    // handled.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].Is(kInvitationRejected));
    // The invitation anew waits for the port's timer, not for the receive path.
    io_.run_one();
    got = Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].Is(kInvitation));
    // Repeating the old token could only run into the same tie.
    EXPECT_NE(ReadU32(got[0].bytes.data() + 8), token);
}

TEST_F(UdpPortTest, InvitationsOnlyFromAllowedHostsAndAtMostSixteen) {
    // A stranger is refused, and nothing of it is kept.
    Offer(0, Session(kInvitation, 5), 0x7F000002);
    // (the answer goes to 127.0.0.2, where no peer socket listens)
    CAppleMIDI_ParticipantRef list[16];
    EXPECT_EQ(port_->Participants(list, 16), 0u);
    EXPECT_EQ(CountPrinted("not allowed"), 1u);
    // The invited host may invite too.
    ASSERT_TRUE(port_->Invite(Peer()));
    Take();
    for (DWORD i = 0; i < 20; ++i) {
        AppleMIDIEndPoint e = Peer();
        // Ports 40000, 40002 and so on, two apart because a peer's data port follows its control
        // port. Offer() always uses the fixture's ports, so ProcessPacket() is called directly.
        e.m_ui16Port = static_cast<WORD>(40000 + 2 * i);
        const std::vector<BYTE> in = Session(kInvitation, 1000 + i);
        port_->ProcessPacket(0, e, in.data(), static_cast<DWORD>(in.size()));
    }
    // Our own invitation already holds one place, so of the 20 callers 15 get in and the rest are
    // turned away.
    EXPECT_EQ(port_->Participants(list, 16), 16u);
}

// Tick on a fake clock: the cycles of a guest that stops answering CK.
TEST_F(UdpPortTest, TickCycles) {
    ConnectGuest();
    struct Row {
        ULONGLONG now;
        std::vector<WORD> sends;  // in order
        bool synchronized;
        const char* printed;
    };
    // The peer never answers a CK. A step of 500 does nothing, while steps of 10'001 each start a
    // cycle: the second still counts the guest as synchronized, the third drops it but sends
    // another CK, and the fourth falls back to an invitation.
    const Row rows[] = {
        {100'000, {kClockSync}, true, nullptr},  // first tick: both cycles; CK0 of the pending sync
        {100'500, {}, true, nullptr},
        {110'001, {kClockSync}, true, nullptr},
        {120'002, {kClockSync}, false, "Give a second chance"},
        {130'003, {kInvitation}, false, "Send a new invitation"},
        // A clock that went back (midnight) counts as a long interval: the cycle runs again.
        {5, {kInvitation}, false, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.now);
        mtc_test::Printed().clear();
        port_->Tick(r.now);
        std::vector<Received> got = Take();
        std::vector<WORD> sends;
        // Receiver feedback is not part of the table, so it is left out before the order of the
        // sends is compared.
        for (const Received& g : got)
            if (!g.Is(kReceiverFeedback)) sends.push_back(CommandOf(g.bytes.data()));
        EXPECT_EQ(sends, r.sends);
        EXPECT_EQ(port_->IsParticipantSynchronized(Peer()), r.synchronized);
        if (r.printed) {
            EXPECT_EQ(CountPrinted(r.printed), 1u);
        }
    }
}

// Random and mutated datagrams on both sockets, from known and unknown senders.
TEST_F(UdpPortTest, RandomAndMutatedDatagramsAreHandledSafely) {
    ConnectGuest();
    ConnectRemote(77);
    // The fixed seed produces the same datagrams on every run, so a failure can be repeated.
    std::mt19937 random(1234);
    const std::vector<std::vector<BYTE>> seeds = {
        Session(kInvitation, 5),
        Session(kInvitationAccepted, 5),
        Session(kEnd, 5),
        Clock(0),
        Clock(1),
        Rtp(1, 1, {0x83, 0xF2, 0xF0, 1, 2, 3, 4, 0xF7}),
        Rtp(2, 1, {0x06, 0x90, 0x40, 0x7F, 0x00, 0xC0, 1}),
    };
    for (int i = 0; i < 100'000; ++i) {
        std::vector<BYTE> p;
        // Every third datagram is pure noise of 0 to 63 bytes. The others start from a valid
        // packet, which gets them past the first checks, with one to four bytes overwritten and a
        // quarter of them cut, possibly to nothing.
        if (i % 3 == 0) {
            p.resize(random() % 64);
            for (BYTE& b : p) b = static_cast<BYTE>(random());
        } else {
            p = seeds[random() % seeds.size()];
            const int edits = 1 + random() % 4;
            for (int e = 0; e < edits && !p.empty(); ++e)
                p[random() % p.size()] = static_cast<BYTE>(random());
            if (random() % 4 == 0) p.resize(random() % (p.size() + 1));
        }
        const BYTE socket = static_cast<BYTE>(random() % 2);
        Offer(socket, p, random() % 8 == 0 ? 0x7F000003 : kLoopback);
        // Empties the peer's sockets now and then, so that answers do not pile up in their
        // buffers.
        if (i % 512 == 0) Take();
        // The clock moves on by 4096 * 11 = 45'056 per call, more than the step that starts a
        // cycle in TickCycles, so timeouts and new invitations mix with the packets.
        if (i % 4096 == 0) port_->Tick(static_cast<ULONGLONG>(i) * 11);
    }
    Take();
    // Besides getting through the loop, the test asks that no damaged list leaves the user with a
    // begin that has no end.
    EXPECT_EQ(user_.lists, user_.listEnds);
}

}  // namespace
