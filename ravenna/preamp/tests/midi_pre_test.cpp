// The preamp control codec against a recording transport: every function's bytes out and the
// events decoded from them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ravenna/preamp/midi_pre.h"

namespace {

using Bytes = std::vector<BYTE>;

// Stands on both sides of the codec: as the transport it keeps each outgoing message in sent, as
// the host callback it turns each decoded setting into a line of text in events. The burst calls
// write to the same events list, so one comparison checks both what was decoded and its order
// between "begin" and "end".
class Recorder : public CMIDI_PRE_callback, public CMIDI_PRE_transport_callback {
public:
    bool SendShortMessage(const BYTE* b, BYTE n, DWORD) override {
        // The bytes are copied, so a test may look at them after the codec's own buffer has gone
        // or been reused.
        sent.emplace_back(b, b + n);
        return true;
    }
    bool SendSysEx(const BYTE* b, WORD n, DWORD) override {
        sent.emplace_back(b, b + n);
        return true;
    }
    bool BeginBurst() override { return events.push_back("begin"), true; }
    bool EndBurst(DWORD) override { return events.push_back("end"), true; }
    DWORD GetTime() override { return 7; }

    void OnInputMode(BYTE c, BYTE p, bool s) override { Note("input", c, p, s); }
    void OnGain(BYTE c, BYTE p, DWORD g) override { Note("gain", c, p, g); }
    void OnPhase(BYTE c, BYTE p, bool s) override { Note("phase", c, p, s); }
    void OnLowCut(BYTE c, BYTE p, bool s) override { Note("lowcut", c, p, s); }
    void On48V(BYTE c, BYTE p, bool s) override { Note("48v", c, p, s); }
    void OnPad(BYTE c, BYTE p, bool s) override { Note("pad", c, p, s); }
    void OnInsert(BYTE c, BYTE p, bool s) override { Note("insert", c, p, s); }
    void OnStateRequest(BYTE c, BYTE p) override { Note("state", c, p, 0); }

    // The text is "name MIDI-channel/preamp-channel value" in decimal. A bool arrives here as 0 or
    // 1, so phase on for channels 1 and 2 reads "phase 1/2 1".
    void Note(const char* what, BYTE c, BYTE p, DWORD v) {
        events.push_back(std::string(what) + " " + std::to_string(c) + "/" + std::to_string(p) +
                         " " + std::to_string(v));
    }

    std::vector<Bytes> sent;
    std::vector<std::string> events;
};

// The codec is given two pointers to the same Recorder. The recorder must stay declared before the
// codec: members are built in this order and destroyed in reverse, so it outlives the codec that
// calls it.
struct Fixture {
    explicit Fixture(bool reply = false) : codec(&r, &r, reply) {}
    void Receive(const Bytes& m) { codec.ReceiveRTPMIDIPacket(0, m.data(), m.size(), 0, 0); }
    void ReceiveSysEx(const Bytes& m) { codec.ReceiveSysEx(0, m.data(), m.size(), 0, 0); }
    Recorder r;
    CMIDI_PRE codec;
};

// Sends each setting on MIDI channel 3, preamp channel 5. The status byte is 0xB0 plus the MIDI
// channel; the controller byte has the preamp channel in its high four bits and the function in
// the low four, so 48 V (function 4) gives 0x54. Input mode is the exception among the values:
// true goes out as 0x00 and false as 0x01, where the other switches use 0x7F and 0x00.
TEST(MidiPreCodec, SettingsGoOutAsControlChangesOnTheDevicesChannel) {
    struct Case {
        const char* name;
        bool (CMIDI_PRE::*send)(BYTE, BYTE, bool);
        bool state;
        Bytes bytes;
    };
    const Case cases[] = {
        {"input mode true", &CMIDI_PRE::SendInputMode, true, {0xB3, 0x50, 0x00}},
        {"input mode false", &CMIDI_PRE::SendInputMode, false, {0xB3, 0x50, 0x01}},
        {"pad", &CMIDI_PRE::SendPad, true, {0xB3, 0x52, 0x7F}},
        {"insert", &CMIDI_PRE::SendInsert, false, {0xB3, 0x53, 0x00}},
        {"48 V", &CMIDI_PRE::Send48V, true, {0xB3, 0x54, 0x7F}},
        {"phase", &CMIDI_PRE::SendPhase, true, {0xB3, 0x55, 0x7F}},
        {"low cut", &CMIDI_PRE::SendLowCut, false, {0xB3, 0x56, 0x00}},
    };
    for (const auto& c : cases) {
        Fixture f;
        // The parentheses around the member pointer expression are required, because a call binds
        // tighter than the .* operator.
        EXPECT_TRUE((f.codec.*c.send)(3, 5, c.state)) << c.name;
        // Fatal on purpose: the next line indexes the first message, which must exist.
        ASSERT_EQ(f.r.sent.size(), 1u) << c.name;
        EXPECT_EQ(f.r.sent[0], c.bytes) << c.name;
    }
    Fixture f;
    EXPECT_TRUE(f.codec.SendStateRequest(3, 5));
    EXPECT_EQ(f.r.sent.at(0), (Bytes{0xB3, 0x5D, 0x00}));
}

// A gain is split twice. The SysEx carries gain / 10 and gain % 10, the command carries gain / 30.
// For 345 that is 34 (0x22) and 5, then 11 (0x0B). The receiver rebuilds it as 11 * 30 plus 345 %
// 30, or 330 + 15.
TEST(MidiPreCodec, GainIsTheFinePartAsSysExThenTheFourByteCoarseCommand) {
    struct Case {
        DWORD gain;
        BYTE t, u, coarse;
    };
    for (const Case& c : {Case{0, 0, 0, 0}, Case{29, 2, 9, 0}, Case{30, 3, 0, 1},
                          Case{345, 0x22, 5, 0x0B}, Case{690, 69, 0, 23}}) {
        Fixture f;
        ASSERT_TRUE(f.codec.SendGain(2, 1, c.gain)) << c.gain;
        ASSERT_EQ(f.r.sent.size(), 2u);
        EXPECT_EQ(f.r.sent[0], (Bytes{0xF0, 0x42, 0x7F, 0x0A, 0x0D, c.t, c.u, 0x00, 0xF7}))
            << c.gain;
        EXPECT_EQ(f.r.sent[1], (Bytes{0xB2, 0x19, c.coarse, 0x00})) << c.gain;

        // What a device sends back decodes to the same gain.
        Fixture back;
        // The receiving side takes the SysEx without its 0xF0 and 0xF7 frame, and the coarse
        // command without the fourth byte. The SysEx has to come first: it only stores the fine
        // part, and the coarse command then raises the single gain event.
        back.ReceiveSysEx(Bytes(f.r.sent[0].begin() + 1, f.r.sent[0].end() - 1));
        back.Receive(Bytes(f.r.sent[1].begin(), f.r.sent[1].begin() + 3));
        ASSERT_EQ(back.r.events.size(), 1u);
        EXPECT_EQ(back.r.events[0], "gain 2/1 " + std::to_string(c.gain));
    }
    Fixture f;
    // 690 is the highest gain that can be sent. One step more is refused before either message
    // goes out, so no lone fine part is left at the device.
    EXPECT_FALSE(f.codec.SendGain(2, 1, 691));
    EXPECT_TRUE(f.r.sent.empty());
}

// Both channels have four bits, so 15 is the highest. A MIDI channel of 16 would turn status 0xB0
// into 0xC0, another kind of message, and a preamp channel of 16 would not fit the controller
// byte.
TEST(MidiPreCodec, ChannelsThatWouldChangeTheMessageAreRefused) {
    Fixture f;
    EXPECT_FALSE(f.codec.SendPad(16, 0, true));
    EXPECT_FALSE(f.codec.SendGain(16, 0, 100));
    EXPECT_FALSE(f.codec.SendPhase(0, 16, true));
    EXPECT_TRUE(f.r.sent.empty());
}

// Status 0xB1 with controllers 0x20 to 0x2F addresses MIDI channel 1, preamp channel 2. Input mode
// is inverted here as it is when sending, and 0x40 already counts as on. Reception accepts a
// coarse gain up to 24, or 720, which is above the 690 allowed for sending. Function 7 is echoed
// unchanged, while function 0xA is answered with the preamp channel bits cleared.
TEST(MidiPreCodec, ReceivedControlChangesBecomeEvents) {
    struct Case {
        Bytes message;
        std::vector<std::string> events;
        std::vector<Bytes> answers;
    };
    const Case cases[] = {
        {{0xB1, 0x20, 0x00}, {"input 1/2 1"}, {}},
        {{0xB1, 0x20, 0x01}, {"input 1/2 0"}, {}},
        {{0xB1, 0x22, 0x40}, {"pad 1/2 1"}, {}},
        {{0xB1, 0x23, 0x00}, {"insert 1/2 0"}, {}},
        {{0xB1, 0x24, 0x7F}, {"48v 1/2 1"}, {}},
        {{0xB1, 0x25, 0x7F}, {"phase 1/2 1"}, {}},
        {{0xB1, 0x26, 0x7F}, {"lowcut 1/2 1"}, {}},
        // The coarse gain before any fine part, the highest accepted and one too many.
        {{0xB1, 0x29, 0x0B}, {"gain 1/2 330"}, {}},
        {{0xB1, 0x29, 24}, {"gain 1/2 720"}, {}},
        {{0xB1, 0x29, 25}, {}, {}},
        {{0xB1, 0x27, 0x33}, {}, {{0xB1, 0x27, 0x33}}},
        {{0xB1, 0x2A, 0x00}, {}, {{0xB1, 0x0A, 0x7F}}},
        // Without reply-enable a state request is not answered.
        {{0xB1, 0x2D, 0x00}, {}, {}},
        {{0xB1, 0x21, 0x7F}, {}, {}},
        {{0xB1, 0x2F, 0x7F}, {}, {}},
        // Another status, and a message too short.
        {{0x91, 0x24, 0x7F}, {}, {}},
        {{0xB1, 0x24}, {}, {}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.Receive(c.message);
        EXPECT_EQ(f.r.events, c.events) << int(c.message[1]) << " " << int(c.message.back());
        EXPECT_EQ(f.r.sent, c.answers) << int(c.message[1]);
    }
}

// Bytes 4 and 5 give 34 * 10 + 5 = 345, and 345 % 30 leaves the fine part 15. The two messages
// that are not recognised would have given 11, so an unchanged 15 shows they were dropped. The
// stored part then joins the next coarse command: 2 * 30 + 15 = 75, on the channels named by that
// command.
TEST(MidiPreCodec, FinePartIsRecognisedOnlyInTheGainSysEx) {
    Fixture f;
    f.ReceiveSysEx({0x42, 0x55, 0x0A, 0x0D, 0x22, 0x05, 0x00});  // byte 1 is not checked
    EXPECT_EQ(f.codec.GainFinePart(), 15u);
    f.ReceiveSysEx({0x43, 0x7F, 0x0A, 0x0D, 0x01, 0x01, 0x00});
    f.ReceiveSysEx({0x42, 0x7F, 0x0A, 0x0D, 0x01, 0x01});  // too short
    EXPECT_EQ(f.codec.GainFinePart(), 15u);
    f.Receive({0xB0, 0x09, 0x02});
    EXPECT_EQ(f.r.events.at(0), "gain 0/0 75");
}

// With replies enabled, the begin and end of a received list open and close a burst, so the answer
// to the state request falls inside it. Without replies the same two calls do nothing, and only
// BeginUpdate and EndUpdate make a burst.
TEST(MidiPreCodec, WithRepliesAReceivedPacketIsOneBurstAndStateRequestsAreAnswered) {
    Fixture f(true);
    f.codec.BeginReceivedList();
    f.Receive({0xB4, 0x3D, 0x00});
    f.codec.EndReceivedList();
    EXPECT_EQ(f.r.events, (std::vector<std::string>{"begin", "state 4/3 0", "end"}));
    EXPECT_EQ(f.r.sent, (std::vector<Bytes>{{0xB4, 0x3D, 0x00}}));

    Fixture node;
    node.codec.BeginReceivedList();
    node.codec.EndReceivedList();
    EXPECT_TRUE(node.r.events.empty());
    EXPECT_TRUE(node.codec.BeginUpdate());
    EXPECT_TRUE(node.codec.EndUpdate());
    EXPECT_EQ(node.r.events, (std::vector<std::string>{"begin", "end"}));
    EXPECT_FALSE(node.codec.Visit());
}

}  // namespace
