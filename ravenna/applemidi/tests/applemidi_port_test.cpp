// The real-time AppleMIDI port over a card that keeps its frames: sessions, clock
// synchronisation, receiver feedback, RTP-MIDI in and out, and malformed packets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ravenna/applemidi/rtx_applemidi_port.h"
#include "ravenna/applemidi/tests/applemidi_test_support.h"
#include "ravenna/applemidi/tests/mtc_test_support.h"

namespace {

using namespace applemidi_test;
using namespace applemidi;

// Drives one port from outside: a test hands it Ethernet frames as the peer would send them, calls
// Service with a time in milliseconds and reads back the frames left on the fake card. Offer is
// the way in and TakeSent the way out; TakeSent empties the card, so a count covers what was sent
// since the previous call. ConnectGuest and ConnectRemote bring a session up from either side,
// control port first, then data port. SetUp makes a new port, but nic_, time_ and user_ keep their
// state when a test calls it again between cases.
class PortTest : public mtc_test::PrintTest {
protected:
    // The prefix for named objects has to be in the environment before SetUp creates a port.
    PortTest() { ScopeNamedObjects(); }
    void SetUp() override {
        PrintTest::SetUp();
        // On a repeated SetUp the new port is built before the assignment destroys the old one, so
        // both exist for a moment.
        port_ = std::make_unique<CRTX_AppleMIDIPort>(CAppleMIDIPort::kReference, &user_, &time_,
                                                     &nic_);
        // 46 is the DSCP value; it fills the upper six bits of the IP header's second byte, so
        // frames carry 46 << 2 = 184 there.
        ASSERT_EQ(port_->Init(46, kPortIP, kPortControl, "tarn-ref"), 1);
    }
    void TearDown() override {
        port_.reset();
        PrintTest::TearDown();
    }

    // The result is the port's verdict on the frame: the tests expect 8 when the port took it,
    // even if it then dropped the content, and 1 when the frame is left to others.
    DWORD Offer(WORD fromPort, WORD toPort, const std::vector<BYTE>& payload) {
        const std::vector<BYTE> f = Frame(fromPort, toPort, payload);
        return port_->ProcessPacket(f.data(), static_cast<DWORD>(f.size()));
    }
    std::vector<Sent> TakeSent() {
        std::vector<Sent> sent;
        for (const auto& f : nic_.frames) sent.emplace_back(f);
        nic_.frames.clear();
        return sent;
    }
    static AppleMIDIEndPoint Peer(WORD port = kPeerControl) {
        AppleMIDIEndPoint e;
        std::memcpy(e.m_aui8MAC, kPeerMAC, 6);
        e.m_ui32IP = kPeerIP;
        e.m_ui16Port = port;
        return e;
    }
    // The expectation does not stop the test, so with no participant the caller gets an empty
    // reference.
    CAppleMIDI_ParticipantRef Only() {
        CAppleMIDI_ParticipantRef list[CAppleMIDIPort::kMaxParticipants];
        EXPECT_EQ(port_->Participants(list, CAppleMIDIPort::kMaxParticipants), 1u);
        return list[0];
    }
    DWORD Count() {
        CAppleMIDI_ParticipantRef list[CAppleMIDIPort::kMaxParticipants];
        return port_->Participants(list, CAppleMIDIPort::kMaxParticipants);
    }
    // Our guest through both invitations; its token.
    DWORD ConnectGuest() {
        // Nothing may be waiting on the card here, since exactly one frame, the invitation to the
        // control port, is expected next.
        EXPECT_TRUE(port_->AddGuest(Peer()));
        std::vector<Sent> in = TakeSent();
        EXPECT_EQ(in.size(), 1u);
        const DWORD token = in.at(0).Token();
        Offer(kPeerControl, kPortControl, Session(kInvitationAccepted, token));
        in = TakeSent();
        // The accepted control port makes the port invite the data port at once, without a Service
        // call. The peer answers both with the same token.
        EXPECT_EQ(in.size(), 1u);
        EXPECT_TRUE(in.at(0).IsCommand(kInvitation));
        EXPECT_EQ(in.at(0).dstPort, kPeerControl + 1);
        EXPECT_EQ(in.at(0).srcPort, kPortControl + 1);
        Offer(kPeerControl + 1, kPortControl + 1, Session(kInvitationAccepted, token));
        EXPECT_TRUE(port_->IsGuestSynchronized(Peer()));
        return token;
    }
    // The peer invites on both ports.
    void ConnectRemote(DWORD token, DWORD ssrc = 0x11223344) {
        // The order matters: the control invitation creates the participant, and the data
        // invitation then makes it synchronised. Both answers are discarded so that a test starts
        // with an empty card.
        Offer(kPeerControl, kPortControl, Session(kInvitation, token, ssrc));
        Offer(kPeerControl + 1, kPortControl + 1, Session(kInvitation, token, ssrc));
        TakeSent();
    }

    FakeNIC nic_;
    FakeTime time_;
    RecordingUser user_;
    // Declared last and so destroyed first: the port was given the addresses of the three objects
    // above.
    std::unique_ptr<CRTX_AppleMIDIPort> port_;
};

TEST_F(PortTest, FramesCarryTheTemplateAndAValidHeaderChecksum) {
    ASSERT_TRUE(port_->AddGuest(Peer()));
    const std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    const Sent& in = sent[0];
    EXPECT_EQ(std::memcmp(in.dstMAC, kPeerMAC, 6), 0);
    EXPECT_EQ(std::memcmp(in.frame.data() + 6, kCardMAC, 6), 0);
    EXPECT_EQ(in.frame[15], 46 << 2);
    EXPECT_EQ(in.frame[22], 15);
    EXPECT_EQ(in.srcIP, kPortIP);
    EXPECT_EQ(in.dstIP, kPeerIP);
    EXPECT_EQ(in.srcPort, kPortControl);
    EXPECT_EQ(in.dstPort, kPeerControl);
    // The UDP length counts its own 8 header bytes, the IP length another 20, hence 8 and 28 on
    // top of the payload.
    EXPECT_EQ(ReadU16(in.frame.data() + 38), in.payload.size() + 8);
    EXPECT_EQ(ReadU16(in.frame.data() + 16), in.payload.size() + 28);
    DWORD sum = 0;
    // Adds the ten 16-bit words of the IP header, checksum included. With the carries folded back
    // in, a correct header gives 0xFFFF.
    for (int i = 14; i < 34; i += 2) sum += ReadU16(in.frame.data() + i);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    EXPECT_EQ(sum, 0xFFFFu);
    // 16 fixed bytes, the 8 characters of the name and its terminating zero make 25.
    EXPECT_EQ(in.payload.size(), std::string("tarn-ref").size() + 17);
    EXPECT_EQ(ReadU32(in.payload.data() + 12), CAppleMIDIPort::kSystemSSRC);
}

// Both sides invited each other: the higher token keeps its invitation.
TEST_F(PortTest, CrossedInvitationsAreResolvedByToken) {
    struct Case {
        const char* name;
        // Relative, because the port picks our token itself and the test learns it from the
        // invitation.
        long long theirsMinusOurs;
        WORD answer;
        BYTE remainsRemote;  // the one participant left is the peer's
        bool newTokenOnService;
    };
    const Case cases[] = {
        {"ours 100, theirs 50", -50, kInvitationRejected, 0, false},
        {"ours 50, theirs 100", +50, kInvitationAccepted, 1, false},
        {"equal", 0, kInvitationRejected, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a port without participants, so the one from the fixture's own SetUp is
        // replaced.
        SetUp();
        ASSERT_TRUE(port_->AddGuest(Peer()));
        const DWORD ours = TakeSent().at(0).Token();
        // Keeps ours - 50 from wrapping below zero, which would turn the lower token into a very
        // high one.
        ASSERT_GT(ours, 100u);
        const DWORD theirs = static_cast<DWORD>(ours + c.theirsMinusOurs);
        EXPECT_EQ(Offer(kPeerControl, kPortControl, Session(kInvitation, theirs)), 8u);
        // The answer goes out at once, from the receive path.
        std::vector<Sent> sent = TakeSent();
        // One frame whichever side wins: the peer's invitation is answered with its own token, and
        // no new invitation of ours goes along with it.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(sent[0].IsCommand(c.answer));
        EXPECT_EQ(sent[0].Token(), theirs);
        EXPECT_EQ(sent[0].dstPort, kPeerControl);
        CAppleMIDI_ParticipantRef left = Only();
        ASSERT_TRUE(left);
        EXPECT_EQ(left->m_bRemoteInitiator, c.remainsRemote);
        // With equal tokens neither side can win, so ours is rejected too and the next service
        // invites again under a fresh token. The other two cases check nothing after this call.
        port_->Service(50'000);
        sent = TakeSent();
        if (c.newTokenOnService) {
            ASSERT_FALSE(sent.empty());
            EXPECT_TRUE(sent[0].IsCommand(kInvitation));
            EXPECT_NE(sent[0].Token(), ours);
            EXPECT_EQ(sent[0].Token(), left->m_ui32InitiatorToken);
            EXPECT_EQ(CountPrinted("two same token"), 1u);
        }
        // The test's own reference to the participant is given up before the port goes.
        left.reset();
        port_.reset();
    }
}

TEST_F(PortTest, ASecondInvitationFromTheSameEndPointRemovesTheGhost) {
    ConnectRemote(7);
    EXPECT_EQ(user_.connected, 1);
    ASSERT_TRUE(Only()->m_bSynchronized);
    // Token 8 comes from the end point that already holds a session under token 7. The old
    // participant has to go, or Only would find two. The new one is not synchronised until the
    // data port is invited as well.
    Offer(kPeerControl, kPortControl, Session(kInvitation, 8));
    EXPECT_EQ(CountPrinted("Gost participant with token = 7"), 1u);
    EXPECT_EQ(Only()->m_ui32InitiatorToken, 8u);
    EXPECT_EQ(Only()->m_bSynchronized, 0);
}

// Guest timeline: CK0 answered (CK2 follows), then unanswered: unsynchronised a cycle later,
// re-invited the cycle after.
TEST_F(PortTest, AnUnansweredClockSyncLeadsToReinvitation) {
    ConnectGuest();
    ULONGLONG ms = 20'000;
    port_->Service(ms);
    std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent[0].IsCommand(kClockSync));
    EXPECT_EQ(sent[0].dstPort, kPeerControl + 1);
    EXPECT_EQ(sent[0].payload[8], 0);
    // The first slot carries the low 32 bits of the time source. At 1'000'000'000 they are the
    // whole value.
    EXPECT_EQ(ReadU64(sent[0].payload.data() + 12), static_cast<DWORD>(time_.now));

    // CK1 gets CK2 with our time in the third slot.
    std::vector<BYTE> ck1 = sent[0].payload;
    ck1[8] = 1;
    WriteU32(ck1.data() + 4, 0x11223344);
    WriteU64(ck1.data() + 20, 777);
    // Two milliseconds pass between CK0 and the answer, so CK2 must carry a later time than CK0
    // did.
    time_.now += 2'000'000;
    Offer(kPeerControl + 1, kPortControl + 1, ck1);
    sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload[8], 2);
    EXPECT_EQ(ReadU64(sent[0].payload.data() + 20), 777u);
    // A peer not of this system gets 100 us units.
    EXPECT_EQ(ReadU64(sent[0].payload.data() + 28), port_->Clock() / 100000 + 20);

    struct Cycle {
        WORD sends;
        bool synchronised;
        const char* printed;
    };
    // The first CK0 still finds the guest synchronised because the one before it was answered. The
    // second goes out with the guest already marked unsynchronised, and the third cycle sends an
    // invitation in its place.
    const Cycle cycles[] = {
        {kClockSync, true, nullptr},
        {kClockSync, false, "Give a second chance"},
        {kInvitation, false, "Send a new invitation"},
    };
    for (const Cycle& c : cycles) {
        // Just over ten seconds, so that each service call finds the next cycle due.
        ms += 10'001;
        port_->Service(ms);
        sent = TakeSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(sent[0].IsCommand(c.sends));
        EXPECT_EQ(port_->IsGuestSynchronized(Peer()), c.synchronised);
        if (c.printed) {
            EXPECT_EQ(CountPrinted(c.printed), 1u);
        }
    }
    // The new invitation begins again at the control port, although the clock messages went to the
    // data port.
    EXPECT_EQ(sent[0].dstPort, kPeerControl);
}

TEST_F(PortTest, ReceiverFeedbackOnlyWhenTheSequenceMoved) {
    ConnectRemote(9);
    // A section of three bytes: the header 0x03 is the length, then one note-on.
    const std::vector<BYTE> note = {0x03, 0x90, 0x40, 0x7F};
    struct Step {
        int packetSequence;  // -1: none
        bool rs;
    };
    // Step two has no packet at all; step four repeats sequence 6. The repeat is still taken with
    // 8, but the sequence has not moved, so no feedback follows.
    const Step steps[] = {{5, true}, {-1, false}, {6, true}, {6, false}};
    ULONGLONG ms = 100'000;
    for (const Step& s : steps) {
        if (s.packetSequence >= 0) {
            EXPECT_EQ(Offer(kPeerControl + 1, kPortControl + 1,
                            Rtp(static_cast<WORD>(s.packetSequence), 0, note)),
                      8u);
        }
        port_->Service(ms);
        // More than a second between calls, so a missing feedback comes from the sequence and not
        // from the interval.
        ms += 1001;
        std::vector<Sent> rs;
        // Service may send other messages in the same call, so the feedback is picked out before
        // counting.
        for (const Sent& sent : TakeSent())
            if (sent.IsCommand(kReceiverFeedback)) rs.push_back(sent);
        ASSERT_EQ(rs.size(), s.rs ? 1u : 0u);
        if (s.rs) {
            // Feedback goes to the control port although the MIDI came in on the data port; bytes
            // 8 and 9 hold the last sequence received.
            EXPECT_EQ(rs[0].dstPort, kPeerControl);
            EXPECT_EQ(ReadU16(rs[0].payload.data() + 8), s.packetSequence);
            EXPECT_EQ(rs[0].payload.size(), 12u);
        }
    }
}

TEST_F(PortTest, GuestOperations) {
    EXPECT_FALSE(port_->IsAnyGuestSynchronized());
    ASSERT_TRUE(port_->AddGuest(Peer()));
    EXPECT_EQ(TakeSent().size(), 1u);
    // A second add of the same end point is refused and sends no invitation.
    EXPECT_FALSE(port_->AddGuest(Peer()));
    EXPECT_TRUE(TakeSent().empty());

    // Refused: dropped, the host must add it again.
    Offer(kPeerControl, kPortControl, Session(kInvitationRejected, 0));
    EXPECT_EQ(Count(), 0u);
    ConnectGuest();
    EXPECT_TRUE(port_->IsAnyGuestSynchronized());
    EXPECT_TRUE(port_->RemoveGuest(Peer()));
    std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].IsCommand(kEnd));
    EXPECT_FALSE(port_->RemoveGuest(Peer()));

    // Destroy says goodbye to everyone; the peer's BY removes its own.
    ConnectRemote(11);
    Offer(kPeerControl, kPortControl, Session(kEnd, 11));
    // user_ is not reset between steps, so this total of 1 also covers the guest removed above.
    EXPECT_EQ(user_.disconnected, 1);
    EXPECT_EQ(Count(), 0u);
    ConnectRemote(12);
    EXPECT_EQ(port_->Destroy(), 1);
    sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].IsCommand(kEnd));
    EXPECT_FALSE(port_->IsInitialized());
    // After Destroy a frame for the old address is left to others with 1, where a running port
    // would have answered it.
    EXPECT_EQ(Offer(kPeerControl, kPortControl, Session(kInvitation, 13)), 1u);
    EXPECT_EQ(CountPrinted("not yet initialized"), 1u);
}

TEST_F(PortTest, ClockSyncCountsAnsweredAndStored) {
    struct Case {
        bool ours;
        BYTE count;
        bool answered;
    };
    // Whoever sent the invitation starts the clock exchange and closes it with CK2. CK0 is
    // therefore answered on either side, CK1 only in a session of ours, and CK2 in neither.
    const Case cases[] = {{false, 0, true}, {false, 1, false}, {false, 2, false},
                          {true, 0, true},  {true, 1, true},   {true, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.ours ? "ours " : "theirs ") << int(c.count));
        SetUp();
        if (c.ours) {
            ConnectGuest();
        } else {
            ConnectRemote(21);
        }
        Offer(kPeerControl + 1, kPortControl + 1, Clock(c.count));
        const std::vector<Sent> sent = TakeSent();
        ASSERT_EQ(sent.size(), c.answered ? 1u : 0u);
        if (c.answered) {
            EXPECT_EQ(sent[0].payload[8], c.count + 1);
        }
        // The count is stored for unanswered messages as well.
        EXPECT_EQ(Only()->m_ui8LastCKCount, c.count);
    }
}

// The estimate of a peer's units per second from its CK0 stamps against the port's clock.
TEST_F(PortTest, EstimatedRateOfAPeerStampingIn100us) {
    ConnectRemote(22);
    ULONGLONG remote = 40'000;
    // The stamps run from 40'000 to 75'000 over 3.5 seconds, which is 10'000 a second. By the last
    // CK0 the time source stands at 4'500'000'000, beyond 32 bits, so the estimate also has to
    // hold across that wrap.
    for (int i = 0; i < 8; ++i) {
        Offer(kPeerControl + 1, kPortControl + 1, Clock(0, 0x11223344, remote));
        // Takes a clock reading in every round, before the time moves on.
        port_->UpdateClock();
        remote += 5'000;              // half a second in 100 us units
        time_.now += 500'000'000;     // half a second in ns
    }
    // Without a list the call still returns the number of participants.
    EXPECT_EQ(port_->Participants(nullptr, 0), 1u);
    const ULONGLONG rate = Only()->EstimatedRate();
    EXPECT_EQ(rate, 10'000u);
}

TEST_F(PortTest, FrameIntake) {
    ConnectRemote(31);
    struct Case {
        const char* name;
        WORD toPort;
        DWORD toIP;
        std::vector<BYTE> payload;
        DWORD result;
    };
    // The first two frames miss the port's UDP port or IP address and are left to others. The
    // third is addressed correctly, so it is taken, but 6 bytes cannot hold the 12-byte RTP
    // header.
    const Case cases[] = {
        {"control port of another port", 6004, kPortIP, Session(kInvitation, 1), 1},
        {"another address", kPortControl, kPeerIP, Session(kInvitation, 1), 1},
        {"6-byte payload on the data port", kPortControl + 1, kPortIP, {1, 2, 3, 4, 5, 6}, 8},
    };
    for (const Case& c : cases) {
        const std::vector<BYTE> f = Frame(kPeerControl + 1, c.toPort, c.payload, c.toIP);
        EXPECT_EQ(port_->ProcessPacket(f.data(), static_cast<DWORD>(f.size())), c.result) << c.name;
    }
    // MIDI belongs on the data port. On the control port, printed as number 0, it is taken but not
    // delivered.
    EXPECT_EQ(Offer(kPeerControl, kPortControl, Rtp(1, 0, {0x03, 0x90, 0x40, 0x7F})), 8u);
    EXPECT_EQ(CountPrinted("ProcessRTPMIDIPacket: wrong port number 0"), 1u);
    EXPECT_TRUE(user_.got.empty());
}

TEST_F(PortTest, CommandSectionsAreRead) {
    ConnectRemote(41);
    std::vector<BYTE> longList;
    // 97 messages of three bytes are 291 = 0x123 bytes, more than the 15 a one-byte header can
    // express.
    for (int i = 0; i < 97; ++i) longList.insert(longList.end(), {0x90, 0x40, BYTE(i)});
    ASSERT_EQ(longList.size(), 0x123u);
    // The long header: flag 0x80 with the upper four bits of the length, 1, then the lower eight,
    // 0x23.
    std::vector<BYTE> b = {0x81, 0x23};
    b.insert(b.end(), longList.begin(), longList.end());

    struct Case {
        const char* name;
        std::vector<BYTE> section;
        int commands;
        int sysEx;
        std::vector<BYTE> firstSysEx;
        DWORD answer = 8u;  // a dropped list leaves the frame to others
    };
    // A SysEx arrives without its F0 and F7, and one of three bytes is not delivered at all. In
    // 0x24 the flag 0x20 announces a delta time before the first command, and 4 is the length.
    // 0x8F 0xFF claims 4095 bytes where four follow. In the last case the length 2 cuts the
    // note-on before its velocity.
    const Case cases[] = {
        {"B list 0x123", b, 97, 0, {}},
        {"SysEx of 3", {0x05, 0xF0, 1, 2, 3, 0xF7}, 0, 0, {}},
        {"SysEx of 8", {0x0A, 0xF0, 0x7F, 0x7F, 1, 1, 1, 2, 3, 4, 0xF7}, 0, 1,
         {0x7F, 0x7F, 1, 1, 1, 2, 3, 4}},
        {"Z skips a delta time", {0x24, 0x00, 0xF1, 0x25, 0x00}, 1, 0, {}},
        {"list longer than the packet", {0x8F, 0xFF, 0x90, 0x40, 0x7F, 0xC0}, 0, 0, {}, 1u},
        {"data bytes past the list", {0x02, 0x90, 0x40, 0x7F}, 0, 0, {}},
    };
    WORD sequence = 1;
    for (const Case& c : cases) {
        user_.got.clear();
        // Every case gets a new sequence number, so none looks like a repeat of the one before.
        EXPECT_EQ(Offer(kPeerControl + 1, kPortControl + 1, Rtp(sequence++, 1234, c.section)), c.answer)
            << c.name;
        int commands = 0, sysEx = 0;
        for (const Delivered& d : user_.got) {
            (d.sysEx ? sysEx : commands)++;
            // Each message is delivered with the time stamp of its packet's RTP header.
            EXPECT_EQ(d.timeStamp, 1234u);
            EXPECT_EQ(d.unitsPerSecond, 0u);  // no estimate yet for this peer
        }
        EXPECT_EQ(commands, c.commands) << c.name;
        EXPECT_EQ(sysEx, c.sysEx) << c.name;
        if (c.sysEx) {
            EXPECT_EQ(user_.got[0].bytes, c.firstSysEx) << c.name;
        }
    }
    // A peer of this system stamps in nanoseconds.
    SetUp();
    ConnectRemote(42, CAppleMIDIPort::kSystemSSRC);
    Offer(kPeerControl + 1, kPortControl + 1, Rtp(1, 99, {0x02, 0xF1, 0x10}, CAppleMIDIPort::kSystemSSRC));
    // user_.got survives the SetUp above. The count of 1 holds because the last case of the table
    // delivers nothing.
    ASSERT_EQ(user_.got.size(), 1u);
    EXPECT_EQ(user_.got[0].unitsPerSecond, 1'000'000'000u);
}

TEST_F(PortTest, OutgoingListsAndBursts) {
    ConnectRemote(51);
    const BYTE m1[] = {0xF1, 0x01}, m2[] = {0xF1, 0x12}, m3[] = {0xF1, 0x23};

    ASSERT_TRUE(port_->BeginRTPMIDIListBurst());
    for (const BYTE* m : {m1, m2, m3}) EXPECT_EQ(port_->AddToRTPMIDIList(m, 2, 0), 1u);
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_TRUE(port_->EndRTPMIDIListBurst(0));
    std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<BYTE> section(sent[0].payload.begin() + 12, sent[0].payload.end());
    // The first message has no delta time, each later one a zero byte before it: 2 + 3 + 3 = 8,
    // the length in the header.
    EXPECT_EQ(section, (std::vector<BYTE>{0x08, 0xF1, 0x01, 0x00, 0xF1, 0x12, 0x00, 0xF1, 0x23}));
    EXPECT_EQ(sent[0].payload[0], 0x80);
    EXPECT_EQ(sent[0].payload[1], 0x61);
    EXPECT_EQ(sent[0].dstPort, kPeerControl + 1);
    // The starting sequence is the port's choice, so the later packets are checked relative to it.
    const WORD n = ReadU16(sent[0].payload.data() + 2);

    // Without a burst every message goes alone, in sequence.
    for (const BYTE* m : {m1, m2}) EXPECT_EQ(port_->AddToRTPMIDIList(m, 2, 0), 1u);
    sent = TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    // The cast lets the expected number wrap from 65535 to 0 as the 16-bit field does.
    EXPECT_EQ(ReadU16(sent[0].payload.data() + 2), WORD(n + 1));
    EXPECT_EQ(ReadU16(sent[1].payload.data() + 2), WORD(n + 2));
    EXPECT_EQ(sent[1].payload.size(), 12u + 3u);

    // An end without a begin fails, prints and sends no packet.
    EXPECT_FALSE(port_->EndRTPMIDIListBurst(0));
    EXPECT_EQ(CountPrinted("EndRTPMIDIListBurst: error Burst wasn't started"), 1u);
    EXPECT_TRUE(TakeSent().empty());
}

TEST_F(PortTest, LongMessagesAndFullLists) {
    ConnectRemote(61);
    // As long as the largest case, since AddToRTPMIDIList reads the given length from it.
    std::vector<BYTE> big(1012, 0x01);
    big[0] = 0xF0;
    struct Case {
        DWORD length;
        DWORD result;
        std::size_t packets;
    };
    // 1010 bytes is the longest message that goes out; 1011 and 1012 are refused with 768 and send
    // nothing.
    for (const Case c : {Case{1012, 768, 0}, Case{1011, 768, 0}, Case{1010, 1, 1}}) {
        EXPECT_EQ(port_->AddToRTPMIDIList(big.data(), c.length, 0), c.result) << c.length;
        const std::vector<Sent> sent = TakeSent();
        ASSERT_EQ(sent.size(), c.packets);
        if (c.packets) {
            // 1010 is 0x3F2, so the two header bytes are 0x83 and 0xF2.
            EXPECT_EQ(sent[0].payload[12], 0x80 | (1010 >> 8));
            EXPECT_EQ(sent[0].payload[13], 1010 & 0xFF);
            EXPECT_EQ(sent[0].payload.size(), 12u + 2u + 1010u);
        }
    }
    // Inside a burst a message that no longer fits flushes what was gathered first.
    port_->BeginRTPMIDIListBurst();
    EXPECT_EQ(port_->AddToRTPMIDIList(big.data(), 600, 0), 1u);
    // 600 bytes plus a delta time and 1010 exceed one list, so the 600 leave in a packet of their
    // own. The 1010 wait for the end of the burst.
    EXPECT_EQ(port_->AddToRTPMIDIList(big.data(), 1010, 0), 1u);
    EXPECT_EQ(TakeSent().size(), 1u);
    port_->EndRTPMIDIListBurst(0);
    const std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload.size(), 12u + 2u + 1010u);
}

// A peer not of this system gets the time of timeStamp, which lies before the clock's last
// reading, in 100 us units.
TEST_F(PortTest, ForeignPeersGetTheTimeOfTheStampIn100us) {
    ConnectRemote(71);
    // Brings the clock's last reading up to time_.now, so the stamp below lies exactly 200 ms
    // before it.
    port_->UpdateClock();
    const ULONGLONG clock = port_->Clock();
    const DWORD stamp = static_cast<DWORD>(time_.now - 200'000'000);  // 200 ms earlier
    const BYTE m[] = {0xF1, 0x01};
    port_->AddToRTPMIDIList(m, 2, stamp);
    const std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    // The expected stamp is worked back from the clock: a reading of 1'000'000'000 ns less 200 ms
    // would give 8'000 units.
    EXPECT_EQ(ReadU32(sent[0].payload.data() + 4), (clock - 200'000'000) / 100'000);
}

TEST_F(PortTest, MalformedPacketsAreRefused) {
    // Short session commands and CK get no answer and change nothing.
    std::vector<BYTE> shortIn = Session(kInvitation, 5);
    // One byte less than the fixed part of a session command, which ends after the SSRC at byte
    // 16.
    shortIn.resize(15);
    EXPECT_EQ(Offer(kPeerControl, kPortControl, shortIn), 8u);
    EXPECT_EQ(Count(), 0u);
    ConnectRemote(5);
    std::vector<BYTE> shortCk = Clock(0);
    // A clock message has 36 bytes, its third stamp starting at byte 28; here the last byte is
    // missing.
    shortCk.resize(35);
    Offer(kPeerControl + 1, kPortControl + 1, shortCk);
    EXPECT_TRUE(TakeSent().empty());

    // An overlong name without its end is cut at the name's maximum.
    SetUp();
    std::vector<BYTE> in = Session(kInvitation, 6, 1, "");
    // Takes off the name's terminator, so the 200 letters run up to the end of the packet with
    // nothing to stop a reader.
    in.pop_back();
    in.insert(in.end(), 200, 'n');
    Offer(kPeerControl, kPortControl, in);
    EXPECT_EQ(std::string(Only()->GetName()), std::string(CAppleMIDI_Participant::kMaxNameLength, 'n'));

    // Ethernet padding behind the UDP payload is no MIDI.
    SetUp();
    ConnectRemote(7);
    // The MIDI list itself has length zero, but the padding would read as a note-on if the port
    // went by the frame's size instead of the UDP length.
    const std::vector<BYTE> padded =
        Frame(kPeerControl + 1, kPortControl + 1, Rtp(1, 0, {0x00}), kPortIP, {0x03, 0x90, 0x40, 0x7F});
    EXPECT_EQ(port_->ProcessPacket(padded.data(), static_cast<DWORD>(padded.size())), 8u);
    EXPECT_TRUE(user_.got.empty());
    // A UDP length beyond the frame is dropped.
    std::vector<BYTE> truncated = Frame(kPeerControl + 1, kPortControl + 1, Rtp(2, 0, {0x03, 0x90, 0x40, 0x7F}));
    // The UDP part really has 24 bytes: 8 of header, 12 of RTP and 4 of MIDI. The frame is the
    // port's, so it is still taken with 8.
    WriteU16(truncated.data() + 38, 200);
    EXPECT_EQ(port_->ProcessPacket(truncated.data(), static_cast<DWORD>(truncated.size())), 8u);
    EXPECT_TRUE(user_.got.empty());
    // Frames too short for their headers, or not IPv4 UDP, are not the port's.
    std::vector<BYTE> tiny(30, 0);
    EXPECT_EQ(port_->ProcessPacket(tiny.data(), 30), 1u);
    std::vector<BYTE> tcp = Frame(kPeerControl, kPortControl, Session(kInvitation, 8));
    // Byte 23 is the IP protocol; 6 is TCP. Addresses and ports still match, so this byte alone
    // decides.
    tcp[23] = 6;
    EXPECT_EQ(port_->ProcessPacket(tcp.data(), static_cast<DWORD>(tcp.size())), 1u);
}

TEST_F(PortTest, AFullParticipantTableAnswersNo) {
    // Steps of two leave each peer its data port, one above its control port; 7000 and 7002 are
    // different end points.
    for (DWORD i = 0; i < CAppleMIDIPort::kMaxParticipants; ++i)
        Offer(static_cast<WORD>(7000 + 2 * i), kPortControl, Session(kInvitation, 100 + i));
    std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), CAppleMIDIPort::kMaxParticipants);
    for (const Sent& s : sent) EXPECT_TRUE(s.IsCommand(kInvitationAccepted));
    Offer(9000, kPortControl, Session(kInvitation, 999));
    sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].IsCommand(kInvitationRejected));
    EXPECT_FALSE(port_->AddGuest(Peer(9100)));
    // One leaves: a place again.
    Offer(7000, kPortControl, Session(kEnd, 100));
    Offer(9000, kPortControl, Session(kInvitation, 999));
    sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].IsCommand(kInvitationAccepted));
}

TEST_F(PortTest, AcceptanceFromAnotherHostIsIgnored) {
    ASSERT_TRUE(port_->AddGuest(Peer()));
    const DWORD token = TakeSent().at(0).Token();
    std::vector<BYTE> ok = Frame(kPeerControl, kPortControl, Session(kInvitationAccepted, token));
    // Bytes 26 to 29 are the source address. Token, ports and MAC still match the invitation, so
    // the address alone makes the port ignore it.
    WriteU32(ok.data() + 26, 0xC6336401);  // 198.51.100.1
    port_->ProcessPacket(ok.data(), static_cast<DWORD>(ok.size()));
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(Only()->m_bControlAccepted, 0);
}

TEST_F(PortTest, NoTransmitBufferSendsNothing) {
    nic_.lendable = false;
    // False here means that no invitation went out; the guest stays in the table.
    EXPECT_FALSE(port_->AddGuest(Peer()));
    EXPECT_EQ(Count(), 1u);  // the service invites it later
    nic_.lendable = true;
    // Less than the 42 bytes of Ethernet, IP and UDP headers. The port borrows the buffer, finds
    // it too small and must hand it back with length 0.
    nic_.bufferSize = 40;
    port_->Service(50'000);
    EXPECT_EQ(nic_.returnedUnsent, 1);
    // The total of 2 spans both attempts, the one without a buffer and the one with 40 bytes.
    EXPECT_EQ(CountPrinted("not enough space in the packet"), 2u);
}

}  // namespace
