// The DSP card's command and allocation mailboxes against the card-side peer of the simulated
// DSP program.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/dspcard/dsp_mailbox_peer.h"
#include "platform/sync/debug_output.h"
#include "tarn/kernel/dspcard/tm_control.h"
#include "tarn/kernel/tests/tm_fixture.h"

namespace tarn::kernel::testing {
namespace {

using platform::devices::dspcard::DspMailboxPeer;
using platform::devices::dspcard::kCardMemoryBase;
using platform::devices::dspcard::MailboxAnswer;
using platform::devices::dspcard::MailboxRequest;

// Where the host sees the card's memory. The card has its own base, kCardMemoryBase, and the
// allocator's GetOffset is the difference between the two. The board and the peer must be given
// the same base and size, or they would not describe the same memory.
constexpr std::uint32_t kMemoryPhysical = 0x70000000;
constexpr std::uint32_t kMemorySize = 0x100000;
// Long enough that a card thread slow to get its turn is not mistaken for one that does not
// answer. The wait ends when the answer comes, so the length costs nothing in a test that passes.
constexpr TMWaits kPatient{std::chrono::milliseconds(5000), std::chrono::milliseconds(5000),
                           std::chrono::milliseconds(5000)};
// Only for requests meant to time out; late answers a test releases are there at once.
constexpr TMWaits kShort{std::chrono::milliseconds(20), std::chrono::milliseconds(20),
                         std::chrono::milliseconds(20)};

// Puts a simulated board, a peer that plays the card's side of the mailboxes, and a control under
// test together. The control writes requests, the peer records and answers them, and the tests
// compare both ends. The debug text is captured too, since a time-out shows itself there.
class TMControlTest : public TriMediaFixture {
protected:
    void SetUp() override {
        TriMediaFixture::SetUp();
        // The card memory is named device memory: one scope per test process.
        if (const char* old = std::getenv("TARN_IPC_PREFIX")) previousPrefix_ = old;
        // The process number keeps test processes that run side by side apart: process 4321 gets
        // "tarn-tmcontrol-4321". It has to be in the environment before Install sets the board up.
        const std::string prefix = "tarn-tmcontrol-" + std::to_string(::getpid());
        ::setenv("TARN_IPC_PREFIX", prefix.c_str(), 1);
        BoardSetup board;
        board.memoryPhysical = kMemoryPhysical;
        board.cardMemorySize = kMemorySize;
        Install({board});
        // The path must be known before Load, and the library loaded before a handle can be
        // opened. The peer is started after that, so it is ready when the first control opens.
        SetDllPath(TRIMEDIA_DIR);
        ASSERT_EQ(TMWrapper::Load(), 1);
        ASSERT_EQ(TMWrapper::tmmanDSPOpen(0, &dsp_), 0u);
        peer_ = DspMailboxPeer::Start(*machine_, 0, kMemoryPhysical, kMemorySize);
        ASSERT_NE(peer_, nullptr);
        // The sink captures `this`, which is why TearDown puts the previous one back before the
        // fixture goes. The text is stored before `onDebug_` runs, so the hook can already find it
        // in `debug_`.
        previousSink_ = platform::SetDebugOutputSink([this](std::string_view text) {
            debug_.emplace_back(text);
            if (onDebug_) onDebug_();
        });
    }
    void TearDown() override {
        // The control goes first, because closing it sends a last request that the peer has to
        // answer. The handle is closed after both, as the control was opened on it.
        control_.reset();
        platform::SetDebugOutputSink(previousSink_);
        peer_.reset();
        TMWrapper::tmmanDSPClose(dsp_);
        TriMediaFixture::TearDown();
        // An absent value means the variable was not set before, which differs from being set to
        // nothing: it is then removed rather than left empty.
        if (previousPrefix_)
            ::setenv("TARN_IPC_PREFIX", previousPrefix_->c_str(), 1);
        else
            ::unsetenv("TARN_IPC_PREFIX");
    }

    // The two counts give the lengths of the sections that Attach asks for with actions 40 and 41;
    // those answers carry an address and no count. Requests made while opening are dropped, so a
    // test's list starts with its own first call. The reference is good until `control_` is reset
    // or Open is called again.
    CTMControl& Open(TMWaits waits = kPatient, ULONG count40 = 4, ULONG count41 = 2) {
        control_ = std::make_unique<CTMControl>(64, count40, count41, waits);
        EXPECT_EQ(control_->Open(dsp_, 0), 1);
        peer_->ClearRequests();
        return *control_;
    }
    // Action codes in the order the peer took them. The peer works on its own thread, so after a
    // time-out a request may be missing here until WaitRequests or WaitHeld has returned.
    std::vector<std::int32_t> Actions() {
        std::vector<std::int32_t> out;
        for (const auto& r : peer_->Requests()) out.push_back(r.action);
        return out;
    }
    // A counted block of `count` items of the given types; the count word may lie.
    std::uint32_t CountedBlock(const std::vector<std::uint32_t>& types, std::uint32_t count) {
        // An item is 28 bytes with its type at byte 20. For types {1, 11} the buffer has 57 bytes
        // and the types lie at 20 and 48. The extra byte keeps the buffer from being empty when no
        // types are given.
        std::vector<std::uint8_t> items(types.size() * 28 + 1);
        for (std::size_t i = 0; i < types.size(); ++i)
            std::memcpy(&items[i * 28 + 20], &types[i], 4);
        const std::uint32_t at =
            peer_->Place(items.data(), static_cast<std::uint32_t>(items.size()));
        // The head is two words, count then item address. The count comes from the caller and not
        // from `types`, so a test can announce more items than were placed.
        const std::uint32_t head[2] = {count, at};
        return peer_->Place(head, sizeof(head));
    }

    std::optional<std::string> previousPrefix_;
    tmmanHandle dsp_ = 0;
    std::unique_ptr<DspMailboxPeer> peer_;
    std::unique_ptr<CTMControl> control_;
    std::vector<std::string> debug_;
    // Runs inside the control's own debug output, while the request that timed out is still in
    // progress.
    std::function<void()> onDebug_;
    platform::DebugOutputSink previousSink_;
};

// What one callback call carried, apart from the direction and writer, which Callback checks
// itself.
struct Announced {
    ULONG kind, number, item;
    LONG rate;
};
// Collects what Attach announces and decides how each announcement is answered. With `answer` left
// empty each one is accepted with 0.
struct Recorder {
    std::vector<Announced> seen;
    std::function<LONG(const Announced&)> answer;
    // A plain function pointer cannot carry state, so the Recorder travels as the context and must
    // outlive the Attach call. The announcement is stored before it is answered, so a refused one
    // counts in `seen` as well.
    static LONG Callback(void* context, ULONG kind, ULONG direction, ULONG number, ULONG item,
                         ULONG writer, LONG rate) {
        auto* self = static_cast<Recorder*>(context);
        EXPECT_EQ(direction, 2u);
        EXPECT_EQ(writer, 0u);
        self->seen.push_back({kind, number, item, rate});
        return self->answer ? self->answer(self->seen.back()) : 0;
    }
    // Keeps the order of the calls, so a comparison checks the sequence as well as the set of
    // numbers.
    std::vector<ULONG> Numbers(ULONG kind) const {
        std::vector<ULONG> out;
        for (const auto& a : seen)
            if (a.kind == kind) out.push_back(a.number);
        return out;
    }
};

// Checks the mapping from operations to mailbox words first, with the peer answering zeros, and
// then the way back, with answers set per action. The order matters for the request counter, which
// is read after the table has run.
TEST_F(TMControlTest, EveryActionWritesItsWordsAndReadsItsAnswer) {
    CTMControl& c = Open();
    // The expected words are named for their byte offsets in the block: w4, w8 and w12 match
    // words[0], words[1] and words[2] of the recorded request.
    struct Case {
        const char* name;
        std::function<LONG(CTMControl&)> call;
        std::int32_t action;
        std::uint32_t w4, w8, w12;
    };
    // Several rows show packing. SetBurnIn(1, 2, 3) becomes 0x030201, first argument lowest, and
    // SetVitcOutputLines(10, 12) becomes 0x0c0a. A ring setting is the number doubled plus the
    // flag: 8 with true gives 17, with false 16. SetVideoConfiguration(0xff, 0) sends 0x7f,
    // without the top bit. Other rows show fallbacks: frame rate 9 is sent as 1, while sync source
    // 16 and board role 5 are sent as 0. For patches, the flag of ConnectPatch picks the action,
    // 20 or 21.
    const std::vector<Case> cases = {
        {"AddModule is below", nullptr, 0, 0, 0, 0},
        {"RemoveModule", [](CTMControl& k) { return k.RemoveModule(0x80001000); }, 2, 0x80001000, 0,
         0},
        {"ReplaceModule", [](CTMControl& k) { return k.ReplaceModule(0x80001000, 5); }, 3,
         0x80001000, 0, 5},
        {"ConnectPatch pre", [](CTMControl& k) { return k.ConnectPatch(7, 8, 1, 9); }, 20, 7, 8, 9},
        {"ConnectPatch post", [](CTMControl& k) { return k.ConnectPatch(7, 8, 0, 9); }, 21, 7, 8,
         9},
        {"DisconnectPatch", [](CTMControl& k) { return k.DisconnectPatch(7, 8, 0); }, 23, 7, 8, 0},
        {"ReconnectPatch", [](CTMControl& k) { return k.ReconnectPatch(7, 8, 1, 3); }, 24, 7, 8, 3},
        {"SetSamplingRate",
         [](CTMControl& k) { return k.SetSamplingRate(48000, TarnAM_DSD64, 3, 9); }, 62, 48000,
         (3u << 16) | 0u, 2},
        {"SyncSamplingRate", [](CTMControl& k) { return k.SyncSamplingRate(44100); }, 63, 44100, 0,
         0},
        {"CommitSamplingRate", [](CTMControl& k) { return k.CommitSamplingRate(44100); }, 64, 44100,
         0, 0},
        {"StartTimeCode", [](CTMControl& k) { return k.StartTimeCode(); }, 66, 0, 0, 0},
        {"StopTimeCode", [](CTMControl& k) { return k.StopTimeCode(); }, 67, 0, 0, 0},
        {"SetFrameRate kept", [](CTMControl& k) { return k.SetFrameRate(TarnFR_FILM_2398DROP); },
         69, 0, 0, 7},
        {"SetFrameRate unknown",
         [](CTMControl& k) { return k.SetFrameRate(static_cast<tagTarnFrameRate>(9)); }, 69, 0, 0,
         1},
        {"SetReferenceSource video",
         [](CTMControl& k) { return k.SetReferenceSource(TarnRS_VIDEO); }, 70, 0, 0, 1},
        {"SetReferenceSource external",
         [](CTMControl& k) { return k.SetReferenceSource(TarnRS_EXTERNAL); }, 70, 0, 0, 0},
        {"SetTimeCodeByteB", [](CTMControl& k) { return k.SetTimeCodeByteB(0x42); }, 75, 0, 0,
         0x42},
        {"SetVideoConfiguration", [](CTMControl& k) { return k.SetVideoConfiguration(0xff, 0); },
         80, 0, 0, 0x7f},
        {"SetBurnIn", [](CTMControl& k) { return k.SetBurnIn(1, 2, 3); }, 81, 0, 0, 0x030201},
        {"SetVitcOutputLines", [](CTMControl& k) { return k.SetVitcOutputLines(10, 12); }, 83, 0, 0,
         0x0c0a},
        {"SetVitcInputLines", [](CTMControl& k) { return k.SetVitcInputLines(14, 16); }, 84, 0, 0,
         0x100e},
        {"SetTimeCodeValueD", [](CTMControl& k) { return k.SetTimeCodeValueD(99); }, 86, 0, 0, 99},
        {"SetSyncSource listed", [](CTMControl& k) { return k.SetSyncSource(TarnSS_ZORMA); }, 101,
         0, 0, 0x2000},
        {"SetSyncSource outside the list",
         [](CTMControl& k) { return k.SetSyncSource(static_cast<tagTarnSyncSource>(16)); }, 101, 0,
         0, 0},
        {"SetVideoFormat NTSC", [](CTMControl& k) { return k.SetVideoFormat(TarnVF_NTSC); }, 105, 0,
         0, 2},
        {"SetVideoFormat 750/24p",
         [](CTMControl& k) { return k.SetVideoFormat(TarnVF_TRILEVEL_750_24p); }, 105, 0, 0, 3},
        {"SetVideoFormat 1125/30p",
         [](CTMControl& k) { return k.SetVideoFormat(TarnVF_TRILEVEL_1125_30p); }, 105, 0, 0, 20},
        {"SetVideoFormat unknown", [](CTMControl& k) { return k.SetVideoFormat(TarnVF_UNKNOWN); },
         105, 0, 0, 0},
        {"SetInputSelection", [](CTMControl& k) { return k.SetInputSelection(TarnDCIS_MADI); }, 112,
         0, 0, 6},
        {"SetOutputSelection", [](CTMControl& k) { return k.SetOutputSelection(TarnDCOS_SDIF); },
         114, 0, 0, 8},
        {"SetMultiBoardRole kept", [](CTMControl& k) { return k.SetMultiBoardRole(2); }, 140, 0, 0,
         2},
        {"SetMultiBoardRole other", [](CTMControl& k) { return k.SetMultiBoardRole(5); }, 140, 0, 0,
         0},
        {"SetRoutingParameter", [](CTMControl& k) { return k.SetRoutingParameter(17); }, 144, 0, 0,
         17},
        {"SetAudioMode",
         [](CTMControl& k) {
             // The third argument is 8, yet the words sent are 1, 0 and 4: the values are
             // translated to the card's codes, not passed through.
             return k.SetAudioMode(TarnAM_DSD256, TarnADF_DXD,
                                   static_cast<tagTarnAudioDataFormat>(8));
         },
         160, 1, 0, 4},
        {"SetDsdMode other", [](CTMControl& k) { return k.SetDsdMode(3); }, 161, 0, 0, 0},
        {"SetTdmSlotModeA", [](CTMControl& k) { return k.SetTdmSlotModeA(5, 3); }, 164, 3, 0, 5},
        {"SetTdmSlotModeB", [](CTMControl& k) { return k.SetTdmSlotModeB(6, 7); }, 165, 0, 0, 6},
        {"daughter-card command",
         [](CTMControl& k) {
             // Only the request matters in this row and in the other rows with a local result; the
             // value read back is not looked at.
             ULONG r;
             return k.SendDCCommand(4, 5, &r);
         },
         130, 4, 5, 0},
        {"board setting", [](CTMControl& k) { return k.BoardSetting(1, 2, 0x33); }, 91, 1, 2, 0x33},
        {"varispeed", [](CTMControl& k) { return k.BoardVarispeed(7, 2); }, 93, 7, 0, 2},
        {"word-clock termination", [](CTMControl& k) { return k.SetBoardSwitch(1, 1); }, 96, 1, 0,
         0},
        {"RS-422 direction get",
         [](CTMControl& k) {
             ULONG v;
             return k.GetBoardSwitch(2, &v);
         },
         99, 0, 0, 0},
        {"work clock", [](CTMControl& k) { return k.SetDoubleWorkClock(1); }, 106, 0, 0, 1},
        {"timer start", [](CTMControl& k) { return k.StartDspTimer(10); }, 210, 0, 0, 10},
        {"timer stop", [](CTMControl& k) { return k.StopDspTimer(); }, 211, 0, 0, 0},
        {"timer period", [](CTMControl& k) { return k.SetDspTimerPeriod(5); }, 212, 0, 0, 5},
        {"direct-I/O buffer", [](CTMControl& k) { return k.SetDirectIoBufferSize(256); }, 300, 0, 0,
         256},
        {"direct-I/O step", [](CTMControl& k) { return k.DirectIoStep(303); }, 303, 0, 0, 0},
        {"second ring", [](CTMControl& k) { return k.SetDirectIoRing(false, 8, true); }, 304, 0, 0,
         17},
        {"first ring", [](CTMControl& k) { return k.SetDirectIoRing(true, 8, false); }, 306, 0, 0,
         16},
        {"first ring get",
         [](CTMControl& k) {
             // The ring is chosen by the action, 307 here for the first one, and the number 3
             // travels in the last word.
             ULONG v;
             return k.GetDirectIoRing(true, 3, &v);
         },
         307, 0, 0, 3},
        {"board parameter",
         [](CTMControl& k) {
             ULONG v;
             return k.GetBoardParameter(50, &v);
         },
         92, 50, 0, 0},
    };
    // The list is cleared before each call, so exactly one entry afterwards proves that the
    // operation sent its request once and nothing besides. The size check is an ASSERT because the
    // lines below index the first entry.
    for (const Case& t : cases) {
        if (!t.call) continue;
        peer_->ClearRequests();
        EXPECT_EQ(t.call(c), 0) << t.name;
        const auto requests = peer_->Requests();
        ASSERT_EQ(requests.size(), 1u) << t.name;
        EXPECT_EQ(requests[0].action, t.action) << t.name;
        EXPECT_EQ(requests[0].words[0], t.w4) << t.name;
        EXPECT_EQ(requests[0].words[1], t.w8) << t.name;
        EXPECT_EQ(requests[0].words[2], t.w12) << t.name;
    }

    // A non-zero card status is the operation's answer.
    peer_->SetAnswer(66, {77, 0, 0});
    // The same call gave 0 in the table; the card's first answer word is passed on unchanged.
    EXPECT_EQ(c.StartTimeCode(), 77);

    // Answers read back.
    peer_->SetAnswer(74, {0, 0x1234, 0});
    // Only the low byte is taken: 0x1234 reads as 0x34.
    LONG byte = 0;
    EXPECT_EQ(c.GetTimeCodeByteA(&byte), 0);
    EXPECT_EQ(byte, 0x34);
    peer_->SetAnswer(88, {5, 0xabc, 0});
    LONG value = 0;
    EXPECT_EQ(c.GetTimeCodeValueE(&value), 0) << "the word at 4 is not the answer";
    EXPECT_EQ(value, 0xabc);
    // The answer words are integers, so the floats are copied bit for bit; an assignment would
    // convert 0.25 to 0. Both values are exact in binary, which allows comparison without a
    // tolerance.
    const float loads[2] = {0.25f, 0.5f};
    MailboxAnswer load;
    std::memcpy(&load.word4, &loads[0], 4);
    std::memcpy(&load.word8, &loads[1], 4);
    peer_->SetAnswer(35, load);
    FLOAT l1 = 0, l2 = 0;
    EXPECT_EQ(c.GetLoad(0, &l1, &l2), 0);
    EXPECT_EQ(l1, 0.25f);
    EXPECT_EQ(l2, 0.5f);
    peer_->SetAnswer(120, {0x77, 0, 0});
    // The second result comes from the control's own counter. Clearing the peer's list does not
    // reset it, so it still covers the whole table above.
    ULONG type = 0, requests = 0;
    EXPECT_EQ(c.GetKernelType(&type, &requests), 0);
    EXPECT_EQ(type, 0x77u);
    EXPECT_GT(requests, 40u) << "every request of either path is counted";

    peer_->SetAnswer(90, {0x1ab, 0, 0});
    // The return value is the whole word, 0x1ab, while the output byte keeps its low eight bits,
    // 0xab.
    BYTE out = 0;
    EXPECT_EQ(c.BoardSettingByte(1, 2, &out), 0x1ab);
    EXPECT_EQ(out, 0xab);
    peer_->SetAnswer(94, {9, 6, 0});
    EXPECT_EQ(c.SetBoardSwitch(0, 1), 6) << "the status is the word at 8";
    peer_->SetAnswer(201, {0x1ff, 0, 0});
    // Of 0x1ff only the low four bits remain, 0x0f.
    LONG hardware = 0;
    EXPECT_EQ(c.GetHardwareStatus(&hardware), 0);
    EXPECT_EQ(hardware, 0x0f);
    // A real placed block gives an address that passes the range check; 0x10 below fails it. The
    // failed case still returns 0, so a caller has to test the address and not just the status.
    const std::uint32_t io = peer_->Place(nullptr, 4);
    peer_->SetAnswer(50, {io, 0, 0});
    ULONG address = 0;
    EXPECT_EQ(c.GetBoardIoBlock(&address), 0);
    EXPECT_EQ(address, io);
    peer_->SetAnswer(50, {0x10, 0, 0});
    EXPECT_EQ(c.GetBoardIoBlock(&address), 0);
    EXPECT_EQ(address, 0u) << "outside card memory";
    peer_->SetAnswer(68, {io, 0, 0});
    // Two calls and one recorded request: the located address is remembered after the first.
    peer_->ClearRequests();
    EXPECT_EQ(c.GetBoardInformationBlock(&address), 0);
    EXPECT_EQ(c.GetBoardInformationBlock(&address), 0);
    EXPECT_EQ(address, io);
    EXPECT_EQ(Actions(), std::vector<std::int32_t>{68});

    // Code 0 maps to unknown, but 31 maps to PAL just as 1 does, so a caller cannot rely on
    // unknown for an odd code. The last line sends one format through VideoCode and back.
    EXPECT_EQ(CTMControl::VideoFormatOf(0), TarnVF_UNKNOWN);
    EXPECT_EQ(CTMControl::VideoFormatOf(1), TarnVF_PAL);
    EXPECT_EQ(CTMControl::VideoFormatOf(31), TarnVF_PAL);
    EXPECT_EQ(CTMControl::VideoFormatOf(7), TarnVF_TRILEVEL_750_50p);
    EXPECT_EQ(CTMControl::VideoFormatOf(CTMControl::VideoCode(TarnVF_TRILEVEL_1125_2398p)),
              TarnVF_TRILEVEL_1125_2398p);
}

// LoadEffectCode and GetEntryPoint take their result from the word at 12, with the word at 4 as
// status. A payload too large for the block must be refused before anything is written.
TEST_F(TMControlTest, LongPathWritesItsOwnWordsAndRefusesLargePayloads) {
    CTMControl& c = Open();
    peer_->SetAnswer(30, {0, 0, 0x5150});
    ULONG handle = 0;
    ASSERT_EQ(c.LoadEffectCode("reverb.out", &handle), 0);
    EXPECT_EQ(handle, 0x5150u);
    auto r = peer_->Requests().back();
    EXPECT_EQ(r.action, 30);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.payload.data())), "reverb.out");
    // "reverb.out" has ten characters, so its terminator is byte 10, which the string comparison
    // already relies on; the byte after it must be zero too.
    EXPECT_EQ(r.payload[11], 0);

    peer_->SetAnswer(30, {3, 0, 0x5150});
    // The card still supplies 0x5150 at 12, but with status 3 it must not reach the caller, who
    // gets a zero handle.
    EXPECT_EQ(c.LoadEffectCode("reverb.out", &handle), ERROR_BAD_ARGUMENTS);
    EXPECT_EQ(handle, 0u);
    peer_->SetAnswer(7, {0, 0, 0x800});
    ULONG entry = 0;
    EXPECT_EQ(c.GetEntryPoint(7, &entry), 0);
    EXPECT_EQ(entry, 0x800u);

    // The raw shared block, compared before and after the refused call. Together with the empty
    // request list this shows that the refusal comes before the first write.
    auto* block = static_cast<std::uint8_t*>(machine_->CardBlock(0, "TM_Ctrl0"));
    ASSERT_NE(block, nullptr);
    std::vector<std::uint8_t> before(block, block + 276);
    std::vector<char> big(257, 'x');
    peer_->ClearRequests();
    // Starts at 1 so that the later 0 shows the refused call cleared it.
    ULONG answer = 1;
    EXPECT_EQ(c.ProcessSendAction(30, 0, 0, big.data(), 257, &answer), -1);
    EXPECT_EQ(answer, 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(block, block + 276), before);
    EXPECT_TRUE(peer_->Requests().empty());
}

// The debug line of a time-out is the moment at which the control is still busy, so a request made
// from the sink is a nested one. It has to fail at once and leave the outer request's words in
// place.
TEST_F(TMControlTest, NestedRequestIsRefusedAndTheBlockUntouched) {
    CTMControl& c = Open(kShort);
    auto* block = static_cast<std::uint8_t*>(machine_->CardBlock(0, "TM_Ctrl0"));
    LONG nested = 0;
    bool untouched = false;
    onDebug_ = [&] {
        std::vector<std::uint8_t> before(block, block + 276);
        ULONG a = 0;
        nested = c.SendAction(61, 1, 2, 3, &a);
        untouched = std::vector<std::uint8_t>(block, block + 276) == before;
    };
    // The peer notes this request but gives no answer, so the call below runs into its short wait
    // and writes the debug line.
    peer_->DropNext(1);
    EXPECT_EQ(c.SetSyncSource(TarnSS_WORDCLOCK), -1);
    // The hook refers to locals of this test, and TearDown closes the control after they are gone,
    // so it is removed here.
    onDebug_ = nullptr;
    EXPECT_EQ(nested, -1);
    EXPECT_TRUE(untouched);
    // One message means that the nested call was refused without a time-out of its own. 0x65 is
    // action 101, the outer request.
    ASSERT_EQ(debug_.size(), 1u);
    EXPECT_EQ(debug_[0], "[TIMEOUT] SendAction: 0x65\n");
    // The card thread records a dropped request when it gets to it, which on a loaded machine
    // may be after the short wait ran out.
    ASSERT_TRUE(peer_->WaitRequests(1));
    EXPECT_EQ(Actions(), std::vector<std::int32_t>{101});
}

// A request that timed out may still be answered later. If that answer were taken for the next
// request, GetKernelType would return 111, the answer to action 61, instead of 7.
TEST_F(TMControlTest, LateAnswerNeverBecomesTheNextRequestsAnswer) {
    CTMControl& c = Open(kShort);
    peer_->SetAnswer(61, {111, 0, 0});
    peer_->SetAnswer(120, {7, 0, 0});
    peer_->HoldNext();
    ULONG answer = 0;
    EXPECT_EQ(c.SendAction(61, 0, 0, 0, &answer), -1);
    // The short wait may run out before the card thread has even taken the request.
    ASSERT_TRUE(peer_->WaitHeld());
    // The late answer is now in place before the next request starts, which is the case to be
    // tested; without the release it could arrive at some other moment.
    ASSERT_TRUE(peer_->ReleaseHeld());
    c.SetWaits(kPatient);
    ULONG type = 0;
    EXPECT_EQ(c.GetKernelType(&type, nullptr), 0);
    EXPECT_EQ(type, 7u);
    // Each request was sent once: the late answer is discarded without repeating either request.
    EXPECT_EQ(Actions(), (std::vector<std::int32_t>{61, 120}));

    // A long-path time-out has its own message.
    c.SetWaits(kShort);
    peer_->DropNext(1);
    EXPECT_EQ(c.ProcessSendAction(9, 0, 0, nullptr, 0, &answer), -1);
    EXPECT_EQ(debug_.back(), "[TIMEOUT] ProcessSendAction: 0x9\n");
}

// A late answer to an allocation cannot simply be dropped, since the card has already set the
// memory aside. The allocator must recognise it at its next use and free it.
TEST_F(TMControlTest, LateAllocationIsFreedAndAnswersStayInStep) {
    CTMMemoryAllocation memory(kShort);
    ASSERT_EQ(memory.Open(dsp_, 0), 1);
    // 1 means opened now, 2 means it was open already.
    EXPECT_EQ(memory.Open(dsp_, 0), 2);
    peer_->HoldNext();
    EXPECT_EQ(memory.Alloc(64), 0u);
    ASSERT_TRUE(peer_->WaitHeld());
    ASSERT_TRUE(peer_->ReleaseHeld());
    memory.SetWaits(kPatient);
    EXPECT_EQ(peer_->LiveAllocations(), 1u) << "the card made it late";
    // Two things happen in this call: the 64-byte block that came late is freed with action 0, and
    // then 128 bytes are requested with action 1. With the first attempt that makes the three
    // requests checked below.
    const std::uint32_t next = memory.Alloc(128);
    ASSERT_NE(next, 0u);
    EXPECT_EQ(peer_->LiveAllocations(), 1u) << "the late one was given back";
    const auto requests = peer_->MemoryRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].action, 0);
    EXPECT_EQ(requests[2].action, 1);
    EXPECT_EQ(requests[2].words[0], 128u);
    auto* mapped = static_cast<std::uint8_t*>(memory.Map(next, 128));
    ASSERT_NE(mapped, nullptr);
    // Written through the host's mapping and read through the peer's pointer, so both must lead to
    // the same bytes.
    mapped[5] = 0x5a;
    EXPECT_EQ(static_cast<std::uint8_t*>(peer_->Host(next))[5], 0x5a) << "the card's own memory";
    // Starts 8 bytes before the end and asks for 16. The start is inside, but the range runs 8
    // bytes past, so the length has to be part of the check.
    EXPECT_EQ(memory.Map(kCardMemoryBase + kMemorySize - 8, 16), nullptr);
    EXPECT_EQ(memory.ToHost(next), next + memory.GetOffset());
    EXPECT_EQ(memory.GetOffset(), kMemoryPhysical - kCardMemoryBase);

    memory.Free(0x1000);  // outside card memory: nothing sent
    EXPECT_EQ(peer_->MemoryRequests().size(), 3u);
    // The count is read straight afterwards with no wait, so the card must have carried out the
    // release by the time Free returns.
    memory.Free(next);
    EXPECT_EQ(peer_->LiveAllocations(), 0u);
}

// The inner scope runs the destructor while the peer and the machine still exist to be asked.
// Closing sends action 2 and then has to give back the shared block and both events.
TEST_F(TMControlTest, AllocatorClosesAndReleasesItsBlock) {
    {
        CTMMemoryAllocation memory(kPatient);
        ASSERT_EQ(memory.Open(dsp_, 0), 1);
        EXPECT_TRUE(machine_->EventBound(0, "E_H_Mem0"));
    }
    ASSERT_FALSE(peer_->MemoryRequests().empty());
    EXPECT_EQ(peer_->MemoryRequests().back().action, 2);
    EXPECT_EQ(machine_->CardBlock(0, "TM_Mem0"), nullptr);
    EXPECT_FALSE(machine_->EventBound(0, "E_H_Mem0"));
    EXPECT_FALSE(machine_->EventBound(0, "E_TM_Mem0"));
}

// The second EnableMasterSync(1) sends nothing because the value has not changed, so three calls
// leave two requests with action 116. The interface query keeps its first answer.
TEST_F(TMControlTest, CachedAnswersAreAskedOnce) {
    CTMControl& c = Open();
    EXPECT_EQ(c.EnableMasterSync(1), 0);
    EXPECT_EQ(c.EnableMasterSync(1), 0);
    EXPECT_EQ(c.EnableMasterSync(0), 0);
    peer_->SetAnswer(104, {1, 0, 0});
    LONG present = 0;
    EXPECT_EQ(c.IsAudioInterfacePresent(TarnAI_MADI, &present), 0);
    EXPECT_EQ(present, 1);
    // A different answer is put in place between the calls; `present` staying 1 shows that the
    // card was not asked again.
    peer_->SetAnswer(104, {0, 0, 0});
    EXPECT_EQ(c.IsAudioInterfacePresent(TarnAI_MADI, &present), 0);
    EXPECT_EQ(present, 1);
    EXPECT_EQ(Actions(), (std::vector<std::int32_t>{116, 116, 104}));
}

// The card publishes its status in a block of its own memory. The control asks for the address
// once and then reads the words, at most every 20 ms, so changes show up without further requests.
TEST_F(TMControlTest, StatusCacheRefreshesEvery20MsAndSdifIsRemapped) {
    CTMControl& c = Open();
    std::uint32_t now = 1000;
    // A clock the test moves by hand makes the 20 ms limit exact and needs no sleeping.
    c.SetClock([&] { return now; });
    // The first word holds the present signals as bits, the second the current sync signal, and
    // the third the lock state.
    const std::uint32_t status[3] = {0x5, 0x20000, 1};
    const std::uint32_t at = peer_->Place(status, sizeof(status));
    // Points at the card's own copy, so the test can change the status as the card would, without
    // a request.
    auto* words = static_cast<std::uint32_t*>(peer_->Host(at));
    peer_->SetAnswer(103, {at, 0, 0});
    peer_->SetAnswer(130, {1, 0, 0});
    ULONG present = 0;
    EXPECT_EQ(c.IsInputSignalPresent(static_cast<tagTarnInputSignal>(0xff), &present), 0);
    EXPECT_EQ(present, 5u);
    // At 1020 exactly 20 ms have passed and the old 5 is still returned. At 1021 the block is read
    // again and the mask 0x2 applied to 7 gives 2.
    words[0] = 0x7;
    now += 20;
    EXPECT_EQ(c.IsInputSignalPresent(static_cast<tagTarnInputSignal>(0xff), &present), 0);
    EXPECT_EQ(present, 5u) << "not yet more than 20 ms";
    now += 1;
    EXPECT_EQ(c.IsInputSignalPresent(static_cast<tagTarnInputSignal>(0x2), &present), 0);
    EXPECT_EQ(present, 2u);
    tagTarnInputSignal signal = TarnIS_NONE;
    LONG locked = 0;
    EXPECT_EQ(c.GetSyncStatus(&signal, &locked), 0);
    // The block says 0x20000, and the result is SDIF2 because the daughter card answered 1 to
    // request 130 with words 0 and 6. That answer is kept, so the second GetSyncStatus adds no
    // request.
    EXPECT_EQ(signal, TarnIS_SDIF2);
    EXPECT_EQ(locked, 1);
    EXPECT_EQ(c.GetSyncStatus(&signal, &locked), 0);
    const auto requests = peer_->Requests();
    ASSERT_EQ(requests.size(), 2u) << "the block is located once, DC 0(6) is asked once";
    EXPECT_EQ(requests[0].action, 103);
    EXPECT_EQ(requests[1].action, 130);
    EXPECT_EQ(requests[1].words[0], 0u);
    EXPECT_EQ(requests[1].words[1], 6u);
}

TEST_F(TMControlTest, StatusBlockOutsideCardMemoryIsNotRead) {
    CTMControl& c = Open();
    peer_->SetAnswer(103, {0x1000, 0, 0});
    // Starts at 9 to show that the failing call sets it to 0 rather than leaving it alone.
    ULONG present = 9;
    EXPECT_EQ(c.IsInputSignalPresent(TarnIS_WORDCLOCK, &present), CTMControl::kNotOpen);
    EXPECT_EQ(present, 0u);
}

// A module block holds addresses of further blocks, and each checked one must lie wholly in card
// memory before the card hears of the module.
TEST_F(TMControlTest, AddModuleChecksEverySubBlock) {
    CTMControl& c = Open();
    std::vector<std::uint8_t> module(196);
    std::uint32_t sub[7];
    // Byte positions of the seven checked addresses in the 196-byte module block. The step from 44
    // to 52 passes over 48.
    const std::size_t offsets[7] = {32, 36, 40, 44, 52, 56, 60};
    for (int i = 0; i < 7; ++i) sub[i] = peer_->Place(nullptr, 400);
    auto place = [&](int outside) {
        for (int i = 0; i < 7; ++i) {
            // The address 100 bytes before the end is itself inside card memory. It is refused
            // because the sub-block would run past the end, so a check of the start alone would
            // fail this test.
            const std::uint32_t at = i == outside ? kCardMemoryBase + kMemorySize - 100 : sub[i];
            std::memcpy(&module[offsets[i]], &at, 4);
        }
        const std::uint32_t bad = 0x1234;  // offset 48 is not checked
        std::memcpy(&module[48], &bad, 4);
        return peer_->Place(module.data(), 196);
    };
    // Moves the one bad address through all seven positions, so leaving out a single check makes
    // its own position fail, and the message names it.
    for (int outside = 0; outside < 7; ++outside)
        EXPECT_EQ(c.AddModule(place(outside), 3), CTMControl::kOutsideMemory) << outside;
    EXPECT_EQ(c.AddModule(0x1000, 3), CTMControl::kOutsideMemory);
    EXPECT_TRUE(peer_->Requests().empty());
    // -1 matches no position, so the seven addresses are good while 48 still holds 0x1234. Success
    // here shows that the word is not examined.
    const std::uint32_t good = place(-1);
    EXPECT_EQ(c.AddModule(good, 3), 0);
    ASSERT_EQ(peer_->Requests().size(), 1u);
    EXPECT_EQ(peer_->Requests()[0].action, 1);
    EXPECT_EQ(peer_->Requests()[0].words[0], good);
    EXPECT_EQ(peer_->Requests()[0].words[2], 3u);
}

// Attach asks the card for its resource sections and reports each resource through the callback;
// the later queries answer from what it found. The last argument is a mode that changes which
// kinds are reported.
TEST_F(TMControlTest, AttachAnnouncesTheCardsResources) {
    CTMControl& c = Open(kPatient, 3, 2);
    peer_->SetAnswer(46, {CountedBlock({0, 0}, 2), 0, 0});
    peer_->SetAnswer(44, {CountedBlock({1, 11, 1, 1, 1}, 5), 0, 0});
    peer_->SetAnswer(45, {CountedBlock({10, 2, 2}, 3), 0, 0});
    peer_->SetAnswer(42, {CountedBlock({0, 0}, 2), 0, 0});
    peer_->SetAnswer(43, {CountedBlock({0}, 1), 0, 0});
    const std::uint32_t r40 = peer_->Place(nullptr, 3 * 28);
    peer_->SetAnswer(40, {r40, 0, 0});
    peer_->SetAnswer(41, {peer_->Place(nullptr, 2 * 28), 0, 0});
    peer_->SetAnswer(47, {peer_->Place(nullptr, 128 * 28), 0, 0});
    Recorder rec;
    ASSERT_EQ(c.Attach(&Recorder::Callback, &rec, 4, static_cast<ULONG>(-1), 1, 1, 1, 1, 2), 0);
    EXPECT_EQ(rec.Numbers(0), (std::vector<ULONG>{0, 1, 2, 3, 4}))
        << "3 live within the limit, 2 extra";
    EXPECT_EQ(rec.Numbers(9), (std::vector<ULONG>{0, 1, 2}));
    EXPECT_EQ(rec.Numbers(17), (std::vector<ULONG>{152, 153, 154}));
    EXPECT_EQ(rec.Numbers(10), (std::vector<ULONG>{0, 1}));
    EXPECT_EQ(rec.Numbers(22).size(), 128u);
    EXPECT_TRUE(rec.Numbers(23).empty()) << "a zero address skips the section";
    EXPECT_EQ(rec.Numbers(13), (std::vector<ULONG>{0, 1, 0})) << "inserts, then the type-11 input";
    EXPECT_EQ(rec.Numbers(12), (std::vector<ULONG>{0, 1, 0}));
    EXPECT_EQ(rec.seen[0].rate, 384000);
    EXPECT_EQ(rec.seen[2].rate, 48000);

    ULONG cls = 0, index = 0;
    // r40 + 28 is the second of three items. Section 40 is numbered from 152 here, so the second
    // is 153. An address that belongs to no item gives class 7 and index 0.
    c.LookupResource(r40 + 28, &cls, &index);
    EXPECT_EQ(cls, 4u);
    EXPECT_EQ(index, 153u);
    c.LookupResource(0x12, &cls, &index);
    EXPECT_EQ(cls, 7u);
    EXPECT_EQ(index, 0u);

    // Section 45 has two outputs of type 2, numbered 0 and 1. The single item of section 43
    // follows them, so the monitoring range is 2 to 2.
    ULONG first = 0, last = 0;
    EXPECT_EQ(c.GetMonitoringRange(&first, &last), 0);
    EXPECT_EQ(first, 2u);
    EXPECT_EQ(last, 2u);
    EXPECT_EQ(c.GetOutputRange(TarnDCOS_WAVE, &first, &last), 0);
    EXPECT_EQ(last, 1u);

    Recorder mode3;
    ASSERT_EQ(c.Attach(&Recorder::Callback, &mode3, 0, 0, 0, 0, 0, 0, 3), 0);
    EXPECT_TRUE(mode3.Numbers(1).empty());
    EXPECT_TRUE(mode3.Numbers(17).empty());

    // Section 40 stops only at a negative answer; the others at any non-zero one.
    Recorder positive;
    positive.answer = [](const Announced& a) { return a.kind == 1 ? 1 : 0; };
    EXPECT_EQ(c.Attach(&Recorder::Callback, &positive, 0, 0, 0, 0, 0, 0, 1), 0);
    EXPECT_EQ(positive.Numbers(1).size(), 3u);
    Recorder negative;
    // Section 40 is the first to be announced with these arguments, so -1 at its first item ends
    // Attach after one call.
    negative.answer = [](const Announced& a) { return a.kind == 1 ? -1 : 0; };
    EXPECT_EQ(c.Attach(&Recorder::Callback, &negative, 0, 0, 0, 0, 0, 0, 1), CTMControl::kRefused);
    EXPECT_EQ(negative.seen.size(), 1u);
    Recorder refusing;
    // The 1 that section 40 tolerated ends Attach here. One recorded call also shows that another
    // section was announced before section 40, which would have gone on.
    refusing.answer = [](const Announced&) { return 1; };
    EXPECT_EQ(c.Attach(&Recorder::Callback, &refusing, 0, 0, 0, 0, 1, 0, 1), CTMControl::kRefused);
    EXPECT_EQ(refusing.seen.size(), 1u);
}

// The counts and addresses come from card memory, so they are checked as a whole range before the
// first item is read. Both constructor counts are 0 to keep sections 40 and 41 out of the first
// cases.
TEST_F(TMControlTest, AttachRefusesLyingCountsAndAddresses) {
    CTMControl& c = Open(kPatient, 0, 0);
    struct Case {
        const char* name;
        std::uint32_t head;
    };
    const std::uint32_t bigItems = peer_->Place(nullptr, 8);
    // The byte length, 0x7fffffff times 28, does not fit in 32 bits, so the check cannot rest on a
    // plain 32-bit product.
    const std::uint32_t lying[2] = {0x7fffffff, bigItems};
    const std::uint32_t outside[2] = {2, 0x1000};
    // 40 items need 1120 bytes and 28 are left, room for just one. The first item alone would
    // pass.
    const std::uint32_t past[2] = {40, kCardMemoryBase + kMemorySize - 28};
    const Case cases[] = {
        {"huge count", peer_->Place(lying, 8)},
        {"items outside card memory", peer_->Place(outside, 8)},
        {"items running past its end", peer_->Place(past, 8)},
        {"block outside card memory", 0x2000},
    };
    for (const Case& t : cases) {
        peer_->SetAnswer(46, {t.head, 0, 0});
        Recorder rec;
        EXPECT_EQ(c.Attach(&Recorder::Callback, &rec, 0, 0, 0, 0, 1, 0, 1),
                  ERROR_BAD_ARGUMENTS)
            << t.name;
        // No announcement may precede the refusal; otherwise the caller would have registered part
        // of a section.
        EXPECT_TRUE(rec.seen.empty()) << t.name;
    }
    peer_->SetAnswer(46, {0, 0, 0});
    control_.reset();
    // Here the count comes from the constructor instead of the card: 100000 items of 28 bytes are
    // 2,800,000 bytes, more than the 1,048,576 of the whole card memory, although the start
    // address is good.
    CTMControl& d = Open(kPatient, 100000, 0);
    peer_->SetAnswer(40, {kCardMemoryBase + 0x100, 0, 0});
    Recorder rec;
    EXPECT_EQ(d.Attach(&Recorder::Callback, &rec, 0, 0, 0, 0, 0, 0, 1),
              ERROR_BAD_ARGUMENTS);
    EXPECT_TRUE(rec.seen.empty());

    peer_->SetAnswer(117, {5000, kCardMemoryBase + 0x100, 0});
    // The 9 must be replaced by 0, so that a caller who ignores the error does not walk a table it
    // did not get.
    ULONG count = 9;
    const ChannelTableEntry* entries = nullptr;
    EXPECT_EQ(d.GetInputChannelTable(TarnDCIS_MADI, &count, &entries), ERROR_BAD_ARGUMENTS);
    EXPECT_EQ(count, 0u);
    const ChannelTableEntry good[2] = {{3, 1, {0, 0}}, {4, 2, {0, 0}}};
    peer_->SetAnswer(135, {2, peer_->Place(good, sizeof(good)), 0});
    EXPECT_EQ(d.GetInputAuxTable(&count, &entries), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(entries[1].index, 4);
}

// Higher rates leave fewer channels, and the monitoring range moves down to follow the outputs.
// With 64 outputs and 4 monitoring channels it starts at 64, at 32 for 96000 and at 16 for 192000,
// with four channels each time.
TEST_F(TMControlTest, RangesFollowTheRateFamily) {
    CTMControl& c = Open(kPatient, 0, 0);
    std::vector<std::uint32_t> outputs(64, 2);
    peer_->SetAnswer(44, {CountedBlock(std::vector<std::uint32_t>(64, 1), 64), 0, 0});
    peer_->SetAnswer(45, {CountedBlock(outputs, 64), 0, 0});
    peer_->SetAnswer(42, {0, 0, 0});
    peer_->SetAnswer(43, {CountedBlock({0, 0, 0, 0}, 4), 0, 0});
    Recorder rec;
    // -1 becomes the largest ULONG, so as a limit it does not cut the 64 entries short.
    ASSERT_EQ(c.Attach(&Recorder::Callback, &rec, static_cast<ULONG>(-1), static_cast<ULONG>(-1), 1,
                       1, 0, 0, 3),
              0);
    ULONG first = 9, last = 9;
    c.GetOutputRange(TarnDCOS_WAVE, &first, &last);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 63u);
    c.GetMonitoringRange(&first, &last);
    EXPECT_EQ(first, 64u);
    EXPECT_EQ(last, 67u);
    ASSERT_EQ(c.SetSamplingRate(96000, TarnAM_PCM, 0, 0), 0);
    c.GetOutputRange(TarnDCOS_WAVE, &first, &last);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 31u);
    c.GetInputRange(TarnDCIS_WAVE, &first, &last);
    // `first` is all ones although `last` is 31, so a caller cannot compute a channel count from
    // the two without checking `first`.
    EXPECT_EQ(first, static_cast<ULONG>(-1));
    EXPECT_EQ(last, 31u);
    c.GetMonitoringRange(&first, &last);
    EXPECT_EQ(first, 32u);
    EXPECT_EQ(last, 35u);
    ASSERT_EQ(c.SetSamplingRate(192000, TarnAM_PCM, 0, 0), 0);
    c.GetMonitoringRange(&first, &last);
    EXPECT_EQ(first, 16u);
    EXPECT_EQ(last, 19u);
}

// Covers the control's life from never opened, through an Open that fails halfway, to a normal
// open and close. After each failure or close no event or block may stay behind, since their names
// are fixed for a board.
TEST_F(TMControlTest, OpenAndCloseOwnTheirBlockAndEvents) {
    CTMControl closed(64, 0, 0, kPatient);
    EXPECT_EQ(closed.SetSyncSource(TarnSS_WORDCLOCK), CTMControl::kNotOpen);
    EXPECT_EQ(closed.Open(0, 0), 0);
    // Makes creation of the shared block fail. Open has to undo the events it bound before that
    // point; the successful Open below shows that nothing is left in its way.
    machine_->FailEntry(platform::devices::dspcard::TriMediaEntry::SharedMemoryCreate, 0x103, 1);
    EXPECT_EQ(closed.Open(dsp_, 0), 0);
    EXPECT_FALSE(machine_->EventBound(0, "E_TM_Ctrl0")) << "events undone";
    {
        CTMControl& c = Open();
        EXPECT_EQ(c.Open(dsp_, 0), 2);
        for (const char* name : {"E_TM_Ctrl0", "E_H_Ctrl0", "TC_EV0", "E_TM_Timer0"})
            EXPECT_TRUE(machine_->EventBound(0, name)) << name;
        platform::Event* tc = nullptr;
        EXPECT_EQ(c.GetTimeCodeEvent(&tc), 0);
        ASSERT_NE(tc, nullptr);
        // Signalled from the card's side by name and seen through the pointer the control handed
        // out, so both are the same event. The pointer is not used after the control is reset.
        EXPECT_TRUE(machine_->SignalHost(0, "TC_EV0"));
        EXPECT_TRUE(tc->IsSet());
        control_.reset();
    }
    // Open cleared the list, so the one entry is the closing request. The repeated Open and the
    // event query sent nothing.
    EXPECT_EQ(Actions(), std::vector<std::int32_t>{0});
    EXPECT_EQ(machine_->CardBlock(0, "TM_Ctrl0"), nullptr);
    for (const char* name : {"E_TM_Ctrl0", "E_H_Ctrl0", "TC_EV0", "E_TM_Timer0"})
        EXPECT_FALSE(machine_->EventBound(0, name)) << name;
}

}  // namespace
}  // namespace tarn::kernel::testing
