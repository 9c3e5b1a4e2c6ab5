// The playback and record sub-commands and the lives commands, as the command table runs them:
// every sub-code that names a track with a valid index, the index equal to the track count
// and a huge one; then what the engine-wide sub-codes and the special cases answer.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/rtx/console.h"
#include "vorak/command_table.h"
#include "vorak/playback_commands.h"
#include "vorak/rtx_controller.h"
#include "vorak/tests/playback_test_support.h"

namespace vorak::test {
namespace {

// A case that expects this value says that the sub-code leaves the result word alone, so it has to
// differ from 0, -1 and the error codes the other cases expect.
constexpr HRESULT kSentinel = 0x5A5A;  // the result word as the command came in
// Needs 41 bits, so a handler that moves only the low 32 bits of a position fails the comparison;
// its negative also checks that the sign survives.
constexpr std::int64_t kValue = 0x123456789AB;
constexpr HRESULT kBadTrack = ERROR_BAD_ARGUMENTS;

// Builds a playback engine, attaches it to a controller and sends command blocks through the real
// dispatcher. Answers come back in the payload of block_, which W, W64 and F0 read after a Send;
// effects on a track are seen through PV and RV.
class PlaybackCommandsTest : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        // Set before the engine exists, so that whatever is printed from its construction on lands
        // in console_.
        previousSink_ = platform::rtx::SetConsoleSink(
            [this](std::string_view text) { console_ += std::string(text); });
        ASSERT_TRUE(host_.IsValid());
        playback_ = std::make_unique<CRTXPlayback>(EngineOffsetTable(offsets_), 0, 0, channel::kPlaybackChannels,
                                                   channel::kRecordChannels,
                                                   environment_.Environment());
        ASSERT_EQ(playback_->Init(64), 0);
        // 48 kHz gives the full track counts, 408 for playback and 384 for record; the tests that
        // raise the rate get fewer.
        ASSERT_EQ(playback_->SetSamplingRate(48000, 0), kivo::kPlaybackOk);
        attachment_ = std::make_unique<CPlaybackAttachment>(controller_, playback_.get());
    }
    void TearDown() override {
        // The attachment goes first because it was made from a raw pointer to the engine. A test
        // may already have dropped it, and resetting an empty pointer does nothing.
        attachment_.reset();
        playback_.reset();
        // The sink's lambda holds this fixture's address, so it must not stay installed once the
        // fixture is gone.
        platform::rtx::SetConsoleSink(previousSink_);
        IpcTest::TearDown();
    }

    // Dispatches a command whose payload `fill` wrote, with the result word preset.
    HRESULT Send(LONG type, LONG sub, const std::function<void(RtxCommandBlock&)>& fill = {}) {
        // Starting from zeros keeps the previous answer out of the next command; a command sent
        // without a fill therefore names track 0.
        block_ = RtxCommandBlock{};
        block_.type = type;
        block_.subType = sub;
        if (fill) fill(block_);
        // Written after the fill, which is given the whole block and could otherwise overwrite the
        // preset.
        block_.result = kSentinel;
        return DispatchCommand(controller_.Context(), block_);
    }
    HRESULT Playback(LONG sub, const std::function<void(RtxCommandBlock&)>& fill = {}) {
        return Send(RTX_MSG_CONTROLLER_PLAYBACK_MSG, sub, fill);
    }
    HRESULT Record(LONG sub, const std::function<void(RtxCommandBlock&)>& fill = {}) {
        return Send(RTX_MSG_CONTROLLER_RECORD_MSG, sub, fill);
    }
    // Returns the shared record itself, not a copy: tests use it both to set a track up behind the
    // engine's back and to see what a command wrote.
    channel::PlaybackTrackVars& PV(std::uint32_t track) { return *playback_->PlaybackVars(track); }
    channel::RecordTrackVars& RV(std::uint32_t track) { return *playback_->RecordVars(track); }

    DWORD W(std::size_t i) const { return PayloadWord(block_, i); }
    // The index counts 32-bit words, not 64-bit ones: W64(2) reads bytes 8 to 15. The copy avoids
    // reading the byte payload through a pointer of another type.
    std::int64_t W64(std::size_t i) const {
        std::int64_t value;
        std::memcpy(&value, block_.payload + i * 4, 8);
        return value;
    }
    float F0() const {
        float value;
        std::memcpy(&value, block_.payload, 4);
        return value;
    }
    static void Put(RtxCommandBlock& b, std::size_t i, DWORD value) { SetPayloadWord(b, i, value); }
    // Fills words i and i + 1. The commands with a 64-bit argument take it from word 2, which
    // leaves word 1 unused or free for a small argument.
    static void Put64(RtxCommandBlock& b, std::size_t i, std::int64_t value) {
        std::memcpy(b.payload + i * 4, &value, 8);
    }
    static void PutFloat(RtxCommandBlock& b, std::size_t i, float value) {
        std::memcpy(b.payload + i * 4, &value, 4);
    }

    // Both shared blocks, to see that a refused command changed nothing.
    std::vector<char> Shared() const {
        std::vector<char> bytes(channel::kPlaybackVarsSize + channel::kRecordVarsSize);
        // Track 0's record is the start of the block, so copying the block's size from there takes
        // in the records of all tracks, not just the first.
        std::memcpy(bytes.data(), playback_->PlaybackVars(0), channel::kPlaybackVarsSize);
        std::memcpy(bytes.data() + channel::kPlaybackVarsSize, playback_->RecordVars(0),
                    channel::kRecordVarsSize);
        return bytes;
    }

    TestEnvironment environment_;
    std::array<std::int32_t, dsp::kOffsetTableSize> offsets_{};
    PlaybackHostMemory host_{1u << 20};
    // Declared before the engine and the attachment, so it is destroyed after both of them.
    CRTXController controller_{0};
    std::unique_ptr<CRTXPlayback> playback_;
    std::unique_ptr<CPlaybackAttachment> attachment_;
    // Kept after a Send: it holds the answer, and Run compares it with what was sent.
    RtxCommandBlock block_{};
    std::string console_;
    platform::rtx::ConsoleSink previousSink_;
};

// Declared ahead because the two types name each other: Run takes a case, and a case's functions
// take the fixture.
struct TrackCase;

// Gives the fixture's protected parts to the case tables.
class TrackCommandsTest : public PlaybackCommandsTest {
public:
    using PlaybackCommandsTest::Put;
    using PlaybackCommandsTest::Put64;
    using PlaybackCommandsTest::PutFloat;
    using PlaybackCommandsTest::PV;
    using PlaybackCommandsTest::RV;
    using PlaybackCommandsTest::W;
    using PlaybackCommandsTest::W64;
    using PlaybackCommandsTest::F0;
    CRTXPlayback& Engine() { return *playback_; }

protected:
    // Runs a case with a valid index, then with the track count and a huge index, which are
    // answered 160 and change nothing, not even the payload.
    void Run(LONG type, const TrackCase& c, std::uint32_t count);
};

// One sub-code with its arguments, its expected result and the effect to look for. Both functions
// may be empty. The cases of a table run in order on one engine, so a case can rely on what an
// earlier one left on the same track.
struct TrackCase {
    const char* name;
    LONG sub;
    // Writes the arguments after w0 (the track) and may set the track up first.
    std::function<void(TrackCommandsTest&, std::uint32_t track, RtxCommandBlock&)> in;
    HRESULT result;  // for a valid track
    std::function<void(TrackCommandsTest&, std::uint32_t track)> check;
};

void TrackCommandsTest::Run(LONG type, const TrackCase& c, std::uint32_t count) {
    SCOPED_TRACE(c.name);
    // The last valid index, so that together with the count itself both sides of the limit are
    // tried: 407 is taken and 408 refused.
    const std::uint32_t valid = count - 1;
    const HRESULT result = Send(type, c.sub, [&](RtxCommandBlock& b) {
        Put(b, 0, valid);
        // Calling an empty std::function throws, hence the test here and before the check.
        if (c.in) c.in(*this, valid, b);
    });
    EXPECT_EQ(result, c.result);
    if (c.check) c.check(*this, valid);
    // The two huge values are negative when read as signed numbers, so a signed comparison with
    // the count alone would let them through.
    for (const std::uint32_t bad : {count, 0xFFFFFFFFu, 0x80000000u}) {
        SCOPED_TRACE(bad);
        RtxCommandBlock sent{};
        std::vector<char> before;
        EXPECT_EQ(Send(type, c.sub,
                       [&](RtxCommandBlock& b) {
                           Put(b, 0, bad);
                           // The setup is given track 0, because a bad index has no record of its
                           // own to write to; only word 0 of the payload carries the bad one.
                           if (c.in) c.in(*this, 0, b);
                           sent = b;
                           // Taken inside the fill, after the setup has written to the shared
                           // records, so that only changes made by the command itself show up as a
                           // difference.
                           before = Shared();
                       }),
                  kBadTrack);
        EXPECT_TRUE(Shared() == before);
        // Only the payload is compared, because the result word does change, from the preset to
        // the refusal.
        EXPECT_EQ(std::memcmp(sent.payload, block_.payload, kRtxPayloadSize), 0);
    }
}

using T = TrackCommandsTest;

// Order matters within the table. The speed ratio read back as 0.5 is the one set by the case
// before it, and the varispeed filter is read at its initial 1 before the next case clears it.
// Answers that are a single flag are masked with 0xFF, since the other bytes of word 0 may still
// hold the track index that was sent.
TEST_F(TrackCommandsTest, PlaybackSubCodesOfATrack) {
    const TrackCase cases[] = {
        {"set position", RTX_MSG_PLAYBACK_SET_TRACK_POSITION,
         [](T&, std::uint32_t, RtxCommandBlock& b) { T::Put64(b, 2, kValue); }, 0,
         [](T& t, std::uint32_t k) {
             // One command moves both positions: where the track starts and where it is now.
             EXPECT_EQ(t.PV(k).startPosition, kValue);
             EXPECT_EQ(t.PV(k).currentPosition, kValue);
         }},
        {"request flush", RTX_MSG_PLAYBACK_REQUEST_TRACK_FLUSH, {}, 0,
         [](T& t, std::uint32_t k) { EXPECT_EQ(t.PV(k).flushRequest, 1); }},
        {"get active", RTX_MSG_PLAYBACK_GET_TRACK_ACTIVE, {}, 0,
         [](T& t, std::uint32_t) { EXPECT_EQ(t.W(0) & 0xFF, 1u); }},
        {"set up", RTX_MSG_PLAYBACK_SETUP_TRACK,
         [](T&, std::uint32_t, RtxCommandBlock& b) {
             // The layout is: byte 4 the disabled flag, words 2 and 3 the start time, words 4 and
             // 5 the time offset, byte 24 the de-click flag.
             b.payload[4] = 0;
             T::Put64(b, 2, kValue);
             T::Put64(b, 4, -kValue);
             b.payload[24] = 1;
         },
         0,
         [](T& t, std::uint32_t k) {
             EXPECT_EQ(t.PV(k).disabled, 0);
             EXPECT_EQ(t.PV(k).startTime, kValue);
             EXPECT_EQ(t.PV(k).timeOffset, -kValue);
             EXPECT_EQ(t.PV(k).deClick, 1);
         }},
        {"get varispeed", RTX_MSG_PLAYBACK_GET_TRACK_OPTION_A,
         [](T& t, std::uint32_t k, RtxCommandBlock&) { t.PV(k).varispeed = 1; }, 0,
         [](T& t, std::uint32_t) { EXPECT_EQ(t.W(0) & 0xFF, 1u); }},
        {"set varispeed", RTX_MSG_PLAYBACK_SET_TRACK_OPTION_A,
         [](T&, std::uint32_t, RtxCommandBlock& b) { b.payload[4] = 1; }, 0,
         [](T& t, std::uint32_t k) { EXPECT_EQ(t.PV(k).varispeed, 1); }},
        {"get varispeed filter", RTX_MSG_PLAYBACK_GET_TRACK_OPTION_B, {}, 0,
         [](T& t, std::uint32_t) { EXPECT_EQ(t.W(0) & 0xFF, 1u); }},
        {"set varispeed filter", RTX_MSG_PLAYBACK_SET_TRACK_OPTION_B,
         [](T&, std::uint32_t, RtxCommandBlock& b) { b.payload[4] = 0; }, 0,
         [](T& t, std::uint32_t k) { EXPECT_EQ(t.PV(k).varispeedFilter, 0); }},
        {"get stall", RTX_MSG_PLAYBACK_GET_TRACK_UNDERRUN,
         [](T& t, std::uint32_t k, RtxCommandBlock&) { t.PV(k).stall = 1; }, 0,
         [](T& t, std::uint32_t) { EXPECT_EQ(t.W(0) & 0xFF, 1u); }},
        {"clear stall", RTX_MSG_PLAYBACK_CLEAR_TRACK_UNDERRUN,
         [](T& t, std::uint32_t k, RtxCommandBlock&) { t.PV(k).stall = 1; }, 0,
         [](T& t, std::uint32_t k) { EXPECT_EQ(t.PV(k).stall, 0); }},
        {"get position", RTX_MSG_PLAYBACK_GET_TRACK_POSITION,
         [](T& t, std::uint32_t k, RtxCommandBlock&) { t.PV(k).currentPosition = kValue; },
         kSentinel, [](T& t, std::uint32_t) { EXPECT_EQ(t.W64(0), kValue); }},
        {"compute position, not started", RTX_MSG_PLAYBACK_COMPUTE_TRACK_POSITION,
         [](T&, std::uint32_t, RtxCommandBlock& b) {
             // The 64-bit zero expected in words 0 and 1 can only be there if the answer replaced
             // both the track index and this 0x77, even though the command fails with -1.
             T::Put(b, 1, 0x77);
             T::Put(b, 2, 5000);
         },
         -1, [](T& t, std::uint32_t) { EXPECT_EQ(t.W64(0), 0); }},
        {"pending start", RTX_MSG_PLAYBACK_SET_TRACK_PENDING_START,
         [](T&, std::uint32_t, RtxCommandBlock& b) { T::Put64(b, 2, kValue); }, 0,
         [](T& t, std::uint32_t k) {
             EXPECT_EQ(t.PV(k).requestedStart, kValue);
             // The request is counted as well as stored. The count is exactly 1 because the three
             // refused calls that follow add nothing and no earlier case touched this track's
             // count.
             EXPECT_EQ(t.PV(k).startRequestsOutstanding, 1);
         }},
        {"pending end", RTX_MSG_PLAYBACK_SET_TRACK_PENDING_END,
         [](T&, std::uint32_t, RtxCommandBlock& b) { T::Put64(b, 2, kValue); }, 0,
         [](T& t, std::uint32_t k) {
             EXPECT_EQ(t.PV(k).requestedEnd, kValue);
             EXPECT_EQ(t.PV(k).endRequestsOutstanding, 1);
         }},
        {"pending positions without data", RTX_MSG_PLAYBACK_GET_TRACK_PENDING_POSITIONS, {}, -1,
         [](T& t, std::uint32_t) {
             // The two ends of the range come back as 64-bit values at words 0 and 2, each -1 when
             // the track has no data.
             EXPECT_EQ(t.W64(0), -1);
             EXPECT_EQ(t.W64(2), -1);
         }},
        {"forward keep", RTX_MSG_PLAYBACK_SET_TRACK_WORD_A,
         [](T&, std::uint32_t, RtxCommandBlock& b) { T::Put(b, 1, 4096); }, kSentinel,
         [](T& t, std::uint32_t k) { EXPECT_EQ(t.PV(k).forwardKeep, 4096); }},
        {"backward keep", RTX_MSG_PLAYBACK_SET_TRACK_WORD_B,
         [](T&, std::uint32_t, RtxCommandBlock& b) { T::Put(b, 1, 2048); }, kSentinel,
         [](T& t, std::uint32_t k) { EXPECT_EQ(t.PV(k).backwardKeep, 2048); }},
        {"set reverse", RTX_MSG_PLAYBACK_SET_TRACK_REVERSE,
         [](T&, std::uint32_t, RtxCommandBlock& b) { T::Put(b, 1, 0x100); }, kSentinel,
         [](T& t, std::uint32_t k) { EXPECT_EQ(t.PV(k).reverse, 1); }},
        {"get reverse", RTX_MSG_PLAYBACK_GET_TRACK_REVERSE,
         [](T& t, std::uint32_t k, RtxCommandBlock& b) {
             t.PV(k).activeReverse = 1;
             // The answer is compared as a full word, without a mask, so it must replace the whole
             // track index and not just its low byte.
             T::Put(b, 1, 0xFFFF);
         },
         kSentinel, [](T& t, std::uint32_t) { EXPECT_EQ(t.W(0), 1u); }},
        {"forward length", RTX_MSG_PLAYBACK_GET_TRACK_FORWARD_LEVEL,
         [](T& t, std::uint32_t k, RtxCommandBlock&) { t.PV(k).ForwardLength = 1234; }, kSentinel,
         [](T& t, std::uint32_t) { EXPECT_EQ(t.W(0), 1234u); }},
        {"backward length", RTX_MSG_PLAYBACK_GET_TRACK_REVERSE_LEVEL,
         [](T& t, std::uint32_t k, RtxCommandBlock&) { t.PV(k).backwardLength = 4321; }, kSentinel,
         [](T& t, std::uint32_t) { EXPECT_EQ(t.W(0), 4321u); }},
        {"set speed ratio", RTX_MSG_PLAYBACK_SET_TRACK_SPEED_RATIO,
         [](T&, std::uint32_t, RtxCommandBlock& b) { T::PutFloat(b, 1, 0.5f); }, 0,
         [](T& t, std::uint32_t k) { EXPECT_EQ(t.Engine().RequestedRatio(k), 0.5f); }},
        {"get speed ratio", RTX_MSG_PLAYBACK_GET_TRACK_SPEED_RATIO, {}, 0,
         [](T& t, std::uint32_t) { EXPECT_EQ(t.F0(), 0.5f); }},
        {"track scrub quality", RTX_MSG_PLAYBACK_SET_TRACK_SCRUB_QUALITY,
         [](T&, std::uint32_t, RtxCommandBlock& b) { T::Put(b, 1, 4); }, 0, {}},
        {"scrub quality", RTX_MSG_PLAYBACK_SET_SCRUB_QUALITY,
         [](T&, std::uint32_t, RtxCommandBlock& b) { T::Put(b, 1, 2); }, 0,
         [](T& t, std::uint32_t) {
             // The factor applies to every resampler, not only the named track's, so channels from
             // the start, the middle and the end are sampled. A bad track index is refused all the
             // same, as Run checks.
             for (std::uint32_t channel : {0u, 200u, 407u}) {
                 t.Engine().Resampler(channel).SetRatio(1.0f);
                 EXPECT_EQ(t.Engine().Resampler(channel).Factor(), 2u) << channel;
             }
         }},
        {"set offset", RTX_MSG_PLAYBACK_SET_TRACK_OFFSET,
         [](T&, std::uint32_t, RtxCommandBlock& b) { T::Put64(b, 2, -kValue); }, 0,
         [](T& t, std::uint32_t k) { EXPECT_EQ(t.PV(k).increment, -kValue); }},
        {"pending switch", RTX_MSG_PLAYBACK_SET_TRACK_PENDING_SWITCH,
         [](T&, std::uint32_t, RtxCommandBlock& b) { b.payload[4] = 1; }, 0,
         [](T& t, std::uint32_t k) { EXPECT_EQ(t.PV(k).switchPending, 1); }},
        {"loop play", RTX_MSG_PLAYBACK_ENABLE_TRACK_LOOP_PLAY,
         [](T&, std::uint32_t, RtxCommandBlock& b) { b.payload[4] = 1; }, 0,
         [](T& t, std::uint32_t k) { EXPECT_EQ(t.PV(k).loopPlay, 1); }},
        {"loop start", RTX_MSG_PLAYBACK_SET_TRACK_LOOP_START,
         [](T& t, std::uint32_t k, RtxCommandBlock& b) {
             // Preset so that the check can tell that a new loop start clears an earlier hit.
             t.PV(k).loopHit = 1;
             T::Put64(b, 2, kValue);
         },
         0,
         [](T& t, std::uint32_t k) {
             EXPECT_EQ(t.PV(k).loopPoint, kValue);
             EXPECT_EQ(t.PV(k).loopHit, 0);
         }},
        {"loop length", RTX_MSG_PLAYBACK_SET_TRACK_LOOP_PLAY_LENGTH,
         [](T&, std::uint32_t, RtxCommandBlock& b) { T::Put(b, 1, 2560); }, 0,
         [](T& t, std::uint32_t k) { EXPECT_EQ(t.PV(k).loopLength, 2560); }},
        {"loops played", RTX_MSG_PLAYBACK_GET_TRACK_LOOP_COUNT,
         [](T& t, std::uint32_t k, RtxCommandBlock&) {
             t.PV(k).loopsDone = 3;
             t.PV(k).loopHit = 1;
         },
         0, [](T& t, std::uint32_t) { EXPECT_EQ(t.W(0), 3u); }},
        {"loop limit", RTX_MSG_PLAYBACK_SET_TRACK_LOOP_PLAY_NUMBER_OF_LOOP,
         [](T&, std::uint32_t, RtxCommandBlock& b) { T::Put(b, 1, 7); }, 0,
         [](T& t, std::uint32_t k) { EXPECT_EQ(t.PV(k).loopLimit, 7); }},
    };
    for (const TrackCase& c : cases) Run(RTX_MSG_CONTROLLER_PLAYBACK_MSG, c, 408);

    // At 96 kHz there are half as many tracks: 204 is refused though its record exists.
    ASSERT_EQ(playback_->SetSamplingRate(96000, 0), kivo::kPlaybackOk);
    // This pass names track 203, which no case of the first pass named, so its record still has
    // the initial values. Without that the request counts of exactly 1 and the filter's initial 1
    // would not hold a second time.
    for (const TrackCase& c : cases) Run(RTX_MSG_CONTROLLER_PLAYBACK_MSG, c, 204);
}

// The record side of the same scheme: valid, one past the end and huge indexes for each sub-code
// that names a track. Getters set the field in the shared record first and expect it in the
// payload; setters do the reverse.
TEST_F(TrackCommandsTest, RecordSubCodesOfATrack) {
    const TrackCase cases[] = {
        {"add segment", RTX_MSG_RECORD_ADD_SEGMENT,
         [](T&, std::uint32_t, RtxCommandBlock& b) {
             // Word 1 is the segment's mode, here the accepted value 1, followed by two 64-bit
             // values at words 2 and 4.
             T::Put(b, 1, 1);
             T::Put64(b, 2, 100);
             T::Put64(b, 4, 200);
         },
         0, {}},
        {"request flush", RTX_MSG_RECORD_REQUEST_TRACK_FLUSH, {}, 0,
         [](T& t, std::uint32_t k) { EXPECT_EQ(t.RV(k).flushRequest, 1); }},
        {"get active", RTX_MSG_RECORD_GET_TRACK_ACTIVE, {}, 0,
         [](T& t, std::uint32_t) { EXPECT_EQ(t.W(0) & 0xFF, 1u); }},
        {"set up", RTX_MSG_RECORD_SETUP_TRACK,
         [](T&, std::uint32_t, RtxCommandBlock& b) {
             // As for playback, byte 4 is the disabled flag, but words 2 and 3 hold the time
             // offset, as a record track's setup has no start time.
             b.payload[4] = 0;
             T::Put64(b, 2, kValue);
         },
         0,
         [](T& t, std::uint32_t k) {
             EXPECT_EQ(t.RV(k).disabled, 0);
             EXPECT_EQ(t.RV(k).timeOffset, kValue);
         }},
        {"get stamp offset", RTX_MSG_RECORD_GET_TRACK_POSITION_A,
         [](T& t, std::uint32_t k, RtxCommandBlock&) { t.RV(k).stampOffset = -kValue; }, 0,
         [](T& t, std::uint32_t) { EXPECT_EQ(t.W64(0), -kValue); }},
        {"set stamp offset", RTX_MSG_RECORD_SET_TRACK_POSITION_A,
         [](T&, std::uint32_t, RtxCommandBlock& b) { T::Put64(b, 2, kValue); }, 0,
         [](T& t, std::uint32_t k) { EXPECT_EQ(t.RV(k).stampOffset, kValue); }},
        {"get position offset", RTX_MSG_RECORD_GET_TRACK_POSITION_B,
         [](T& t, std::uint32_t k, RtxCommandBlock&) { t.RV(k).positionOffset = kValue; }, 0,
         [](T& t, std::uint32_t) { EXPECT_EQ(t.W64(0), kValue); }},
        {"set position offset", RTX_MSG_RECORD_SET_TRACK_POSITION_B,
         [](T&, std::uint32_t, RtxCommandBlock& b) { T::Put64(b, 2, -kValue); }, 0,
         [](T& t, std::uint32_t k) { EXPECT_EQ(t.RV(k).positionOffset, -kValue); }},
        {"get overflow", RTX_MSG_RECORD_GET_TRACK_OVERFLOW,
         [](T& t, std::uint32_t k, RtxCommandBlock&) { t.RV(k).overflow = 1; }, 0,
         [](T& t, std::uint32_t) { EXPECT_EQ(t.W(0) & 0xFF, 1u); }},
        {"clear overflow", RTX_MSG_RECORD_CLEAR_TRACK_OVERFLOW,
         [](T& t, std::uint32_t k, RtxCommandBlock&) { t.RV(k).overflow = 1; }, 0,
         [](T& t, std::uint32_t k) { EXPECT_EQ(t.RV(k).overflow, 0); }},
        {"free length", RTX_MSG_RECORD_GET_TRACK_WORD,
         [](T& t, std::uint32_t k, RtxCommandBlock&) { t.RV(k).freeLength = 777; }, kSentinel,
         [](T& t, std::uint32_t) { EXPECT_EQ(t.W(0), 777u); }},
        {"last recorded position", RTX_MSG_RECORD_GET_TRACK_POSITION_C, {}, kSentinel,
         [](T& t, std::uint32_t) { EXPECT_EQ(t.W64(0), channel::kNoPosition); }},
    };
    for (const TrackCase& c : cases) Run(RTX_MSG_CONTROLLER_RECORD_MSG, c, 384);
    ASSERT_EQ(playback_->SetSamplingRate(192000, 0), kivo::kPlaybackOk);
    // At 192 kHz a quarter of the 384 tracks remain: 95 is the last one taken, and 96 is refused
    // although its record is still in the shared block.
    for (const TrackCase& c : cases) Run(RTX_MSG_CONTROLLER_RECORD_MSG, c, 96);
}

// The rows depend on each other. Track 1 is first set to 9.5 and clamped to 8; the negative ratio
// and the NaN after it are refused and must leave that 8 in place. Infinity is clamped like any
// ratio that is too large, and 0 is a valid ratio.
TEST_F(PlaybackCommandsTest, SpeedRatiosAreKeptPerTrackAndClampedOrRefused) {
    struct Case {
        std::uint32_t track;
        float ratio;
        HRESULT result;
        float kept;
    } cases[] = {
        {1, 9.5f, 0, 8.0f},
        {1, -0.1f, kBadTrack, 8.0f},
        {1, std::numeric_limits<float>::quiet_NaN(), kBadTrack, 8.0f},
        {2, std::numeric_limits<float>::infinity(), 0, 8.0f},
        {3, 0.0f, 0, 0.0f},
        {4, 0.25f, 0, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.track << " " << c.ratio);
        EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_SET_TRACK_SPEED_RATIO,
                           [&](RtxCommandBlock& b) {
                               Put(b, 0, c.track);
                               PutFloat(b, 1, c.ratio);
                           }),
                  c.result);
        // Reading back through the command rather than the engine also checks the answer's format.
        // It replaces block_, which is what F0 then reads.
        EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_GET_TRACK_SPEED_RATIO,
                           [&](RtxCommandBlock& b) { Put(b, 0, c.track); }),
                  0);
        EXPECT_EQ(F0(), c.kept);
    }
    // The others keep theirs, and each track plays at its own after the next period.
    EXPECT_EQ(playback_->RequestedRatio(0), 1.0f);
    EXPECT_EQ(playback_->RequestedRatio(5), 1.0f);
    Pacer pacer(*playback_);
    // A command changes only the requested ratio; the applied one follows when a period runs, so
    // it is checked after one.
    ASSERT_TRUE(pacer.Period());
    EXPECT_EQ(playback_->AppliedRatio(1), 8.0f);
    EXPECT_EQ(playback_->AppliedRatio(3), 0.0f);
    EXPECT_EQ(playback_->AppliedRatio(4), 0.25f);
    EXPECT_EQ(playback_->AppliedRatio(5), 1.0f);

    EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_GET_MAX_SPEED_RATIO), 0);
    // Answered as an integer word, unlike the ratios themselves, and equal to the 8.0 that larger
    // ratios are clamped to.
    EXPECT_EQ(W(0), 8u);
}

// A length must be a positive multiple of 1280: 2048 is 1.6 times that and is refused, and so are
// 0 and -1280, which divide evenly but are not positive. All rows use track 9, so a refused row
// expects the length of the last accepted one, 1280.
TEST_F(PlaybackCommandsTest, LoopLengthsAreWholeMultiplesOf1280) {
    struct Case {
        LONG length;
        HRESULT result;
        std::int32_t kept;
    } cases[] = {
        {2560, 0, 2560}, {1280, 0, 1280}, {2048, kBadTrack, 1280}, {0, kBadTrack, 1280},
        {-1280, kBadTrack, 1280}, {1280 * 1000, 0, 1280 * 1000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_SET_TRACK_LOOP_PLAY_LENGTH,
                           [&](RtxCommandBlock& b) {
                               Put(b, 0, 9);
                               Put(b, 1, static_cast<DWORD>(c.length));
                           }),
                  c.result)
            << c.length;
        EXPECT_EQ(PV(9).loopLength, c.kept) << c.length;
    }
}

TEST_F(PlaybackCommandsTest, ScrubQualityTakesOnlyFactorsTheResamplerHas) {
    // A bad factor has an error code of its own, different from that of a bad track. Word 0 stays
    // 0, a valid track, so the factor is the only thing that can be refused here.
    for (DWORD factor : {0u, 3u, 16u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_SET_SCRUB_QUALITY,
                           [&](RtxCommandBlock& b) { Put(b, 1, factor); }),
                  kivo::kPlaybackBadParameter)
            << factor;
    }
    for (DWORD factor : {1u, 2u, 4u, 8u}) {
        EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_SET_SCRUB_QUALITY,
                           [&](RtxCommandBlock& b) { Put(b, 1, factor); }),
                  0)
            << factor;
    }
}

// Covers the sub-codes that act on all tracks at once. Each part writes to the records of a few
// tracks, sends one command without a track index and looks at those tracks, with the first and
// the last among them where the range matters.
TEST_F(PlaybackCommandsTest, EngineWideSubCodes) {
    EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_STOP_PROCESSING), 0);
    EXPECT_FALSE(playback_->ProcessingRunning());
    EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_START_PROCESSING), 0);
    EXPECT_TRUE(playback_->ProcessingRunning());

    // Offsets: every track's increment is applied, and stays to be applied again.
    PV(1).increment = 10;
    // Two commands follow, so the totals are 10 + 10 = 20 and -3 - 3 = -6, while the increment
    // itself stays at 10.
    PV(407).increment = -3;
    EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_APPLY_TRACK_OFFSETS), 0);
    EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_APPLY_TRACK_OFFSETS), 0);
    EXPECT_EQ(PV(1).appliedIncrements, 20);
    EXPECT_EQ(PV(407).appliedIncrements, -6);
    EXPECT_EQ(PV(1).increment, 10);

    PV(0).switchPending = 1;
    PV(407).switchPending = 1;
    EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_COMMIT_TRACK_SWITCHES), 0);
    EXPECT_EQ(PV(0).switchCommitted, 1);
    EXPECT_EQ(PV(407).switchCommitted, 1);
    // A track without a pending switch is not committed along with the others.
    EXPECT_EQ(PV(1).switchCommitted, 0);
    EXPECT_EQ(PV(0).switchPending, 0);

    // The uncommitted fields stand for requests that are prepared but not yet visible. The commit
    // publishes the position and the number of requests together: 77 and 2.
    PV(6).uncommittedRequestedStart = 77;
    PV(6).uncommittedStartRequests = 2;
    EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_COMMIT_PENDING_POSITIONS), 0);
    EXPECT_EQ(PV(6).requestedStart, 77);
    EXPECT_EQ(PV(6).startRequestsOutstanding, 2);

    EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_GET_COMMUNICATION_OVERLOAD,
                       [](RtxCommandBlock& b) { b.payload[0] = 0xEE; }),
              kSentinel);
    EXPECT_EQ(block_.payload[0], 0);
}

// Follows packets from the queue to the flush. The reset command latches a range for every track
// but answers for the last one alone, which is why its result changes only when track 407 gets a
// packet.
TEST_F(PlaybackCommandsTest, RangesLatchByTheLastTrackAndPacketsQueueThroughTheCommands) {
    // No track holds data: -1.
    EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_RESET_TRACK_POSITIONS), -1);
    EXPECT_EQ(PV(0).latchedStart, -1);

    const CoreAddress first = host_.MakePacket(0, 100);
    host_.At<channel::KernelAudioPacketHeader>(first)->start = 1000;
    // The test adds the packet's length to the track itself before queuing. With the start at 1000
    // and a length of 100, the latched range is 1000 to 1100.
    PV(0).ForwardLength += 100;
    EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_QUEUE_PACKET, [&](RtxCommandBlock& b) { Put(b, 0, first); }),
              0);
    EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_RESET_TRACK_POSITIONS), -1);  // the last track has none
    // Track 0's range is latched although the command answered -1, so the result says nothing
    // about the other tracks.
    EXPECT_EQ(PV(0).latchedStart, 1000);
    EXPECT_EQ(PV(0).latchedEnd, 1100);

    const CoreAddress last = host_.MakePacket(407, 10);
    PV(407).ForwardLength += 10;
    EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_QUEUE_PACKET, [&](RtxCommandBlock& b) { Put(b, 0, last); }),
              0);
    EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_RESET_TRACK_POSITIONS), 0);

    // Packets the engine cannot reach or place are refused.
    for (const CoreAddress bad : {CoreAddress{0}, CoreAddress{0x40}, host_.End() - 8}) {
        // Address 0, one near the bottom, and one with just 8 bytes left before the end of the
        // host's memory, too few for a packet header. Both queues must turn them down.
        EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_QUEUE_PACKET, [&](RtxCommandBlock& b) { Put(b, 0, bad); }),
                  kBadTrack);
        EXPECT_EQ(Record(RTX_MSG_RECORD_QUEUE_PACKET, [&](RtxCommandBlock& b) { Put(b, 0, bad); }),
                  kBadTrack);
    }
    // The memory is good this time, but the header names track 408, one past the last, so there is
    // no queue to put it in.
    const CoreAddress elsewhere = host_.MakePacket(408, 10);
    EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_QUEUE_PACKET, [&](RtxCommandBlock& b) { Put(b, 0, elsewhere); }),
              kBadTrack);

    const CoreAddress empty = host_.MakePacket(3, 50);
    EXPECT_EQ(Record(RTX_MSG_RECORD_QUEUE_PACKET, [&](RtxCommandBlock& b) { Put(b, 0, empty); }), 0);
    // Queuing an empty record packet gives it a capacity equal to the length it was made with.
    EXPECT_EQ(host_.At<channel::KernelAudioPacketHeader>(empty)->recordCapacity, 50u);

    // A flush gives back what the track held.
    EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_REQUEST_TRACK_FLUSH, [](RtxCommandBlock& b) { Put(b, 0, 0); }), 0);
    EXPECT_EQ(Record(RTX_MSG_RECORD_REQUEST_TRACK_FLUSH, [](RtxCommandBlock& b) { Put(b, 0, 3); }), 0);
    // Flushing takes two steps: the requests only mark the tracks, and this one playback command
    // then carries them out for playback and record alike. Packets given back are marked done;
    // track 407 asked for nothing and keeps its packet.
    EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_APPLY_TRACK_FLUSHES), 0);
    EXPECT_EQ(host_.At<channel::KernelAudioPacketHeader>(first)->done, 1u);
    EXPECT_EQ(host_.At<channel::KernelAudioPacketHeader>(empty)->done, 1u);
    EXPECT_EQ(host_.At<channel::KernelAudioPacketHeader>(last)->done, 0u);
}

// Modes other than 1 are refused here with a bad parameter, and a full list with a different code,
// so a caller can tell the two apart.
TEST_F(PlaybackCommandsTest, SegmentsWithAnotherModeOrNoRoomAreRefused) {
    auto add = [&](std::uint32_t track, DWORD mode) {
        return Record(RTX_MSG_RECORD_ADD_SEGMENT, [&](RtxCommandBlock& b) {
            Put(b, 0, track);
            Put(b, 1, mode);
            Put64(b, 2, 0);
            Put64(b, 4, 100);
        });
    };
    EXPECT_EQ(add(0, 2), kivo::kPlaybackBadParameter);
    EXPECT_EQ(add(0, 0xFFFFFFFF), kivo::kPlaybackBadParameter);
    HRESULT result = 0;
    std::size_t added = 0;
    while ((result = add(1, 1)) == 0) ++added;
    EXPECT_EQ(result, kivo::kPlaybackNoMemory);
    // Exactly the configured number fits, which also shows that the two refused calls used up no
    // entry. The figure is taken from a default environment, so it holds only while
    // TestEnvironment leaves that setting at its default.
    EXPECT_EQ(added, kivo::PlaybackEnvironment{}.recordSegments);
}

// A period copies a track's loopPlay request to activeLoopPlay only while the latch is enabled.
// The lock stops that copying, so the request set in between stays pending and takes effect in the
// first period after the unlock.
TEST_F(PlaybackCommandsTest, TrackLockFreezesTheLoopLatchUntilUnlocked) {
    EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_LOCK_TRACKS), 0);
    EXPECT_FALSE(playback_->LoopLatchEnabled());
    EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_LOCK_TRACKS), 0);  // once is enough
    PV(2).loopPlay = 1;
    Pacer pacer(*playback_);
    ASSERT_TRUE(pacer.Period());
    EXPECT_EQ(PV(2).activeLoopPlay, 0);
    // One unlock is enough after two locks: the lock is a state and not a count.
    EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_UNLOCK_TRACKS), 0);
    EXPECT_TRUE(playback_->LoopLatchEnabled());
    ASSERT_TRUE(pacer.Period());
    EXPECT_EQ(PV(2).activeLoopPlay, 1);
    EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_UNLOCK_TRACKS), 0);  // nothing to undo
    EXPECT_TRUE(playback_->LoopLatchEnabled());
}

TEST_F(PlaybackCommandsTest, UnknownSubCodesAreRefusedAsSuch) {
    // Gaps between the known sub-codes are tried as well as values outside their range, on both
    // sides.
    for (const LONG sub : {27, 29, 35, 39, 44, 49, 57, -1, 1000}) {
        EXPECT_EQ(Playback(sub), RTX_E_UNKNOWN_MESSAGE) << sub;
    }
    for (const LONG sub : {13, -1, 0x10000}) EXPECT_EQ(Record(sub), RTX_E_UNKNOWN_MESSAGE) << sub;
    EXPECT_NE(console_.find("Playback Unknown sub message 0x1b\n"), std::string::npos);
    // The record commands report an unknown sub-code with the same text as playback. 13 was sent
    // only to record, so this line must be from there.
    EXPECT_NE(console_.find("Playback Unknown sub message 0xd\n"), std::string::npos);
}

// A live is handed out as an address: the table's base plus 28 bytes for each index, so playback
// live 407 is 11396 bytes in. Unlike a refused track sub-code, a refused index does change the
// payload: word 0 comes back as 0, so the caller is not left with its own index as an address.
TEST_F(PlaybackCommandsTest, LivesAreHandedOutByIndexWithinTheCounts) {
    struct Case {
        LONG type;
        DWORD w0;
        HRESULT result;
        DWORD answer;
    };
    const DWORD playbackLives = playback_->PlaybackLivesAddress();
    const DWORD recordLives = playback_->RecordLivesAddress();
    const Case cases[] = {
        {RTX_MSG_CONTROLLER_GET_PLAYBACK_LIVES_COUNT, 0x99, S_OK, 408},
        {RTX_MSG_CONTROLLER_GET_RECORD_LIVES_COUNT, 0x99, S_OK, 384},
        {RTX_MSG_CONTROLLER_GET_PLAYBACK_LIVE, 0, S_OK, playbackLives},
        {RTX_MSG_CONTROLLER_GET_PLAYBACK_LIVE, 407, S_OK, playbackLives + 407 * 28},
        {RTX_MSG_CONTROLLER_GET_PLAYBACK_LIVE, 408, E_INVALIDARG, 0},
        {RTX_MSG_CONTROLLER_GET_PLAYBACK_LIVE, 0xFFFFFFFF, E_INVALIDARG, 0},
        {RTX_MSG_CONTROLLER_GET_RECORD_LIVE, 383, S_OK, recordLives + 383 * 28},
        {RTX_MSG_CONTROLLER_GET_RECORD_LIVE, 384, E_INVALIDARG, 0},
        {RTX_MSG_CONTROLLER_GET_RECORD_LIVE, 0x80000000, E_INVALIDARG, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.w0);
        // The counts take no argument; the 0x99 sent with them has to be replaced by the answer.
        EXPECT_EQ(Send(c.type, 0, [&](RtxCommandBlock& b) { Put(b, 0, c.w0); }), c.result);
        EXPECT_EQ(W(0), c.answer);
    }
    // What is handed out is the record the kernels read.
    ASSERT_EQ(Send(RTX_MSG_CONTROLLER_GET_RECORD_LIVE, 0, [](RtxCommandBlock& b) { Put(b, 0, 5); }),
              S_OK);
    // Turns the address back into an object and compares pointers, so it must be the very record
    // of live 5 and not a copy of it.
    EXPECT_EQ(CoreAddressSpace().ToObject<dsp::LiveEntry>(W(0)), playback_->RecordLives() + 5);
}

// Only the attachment is dropped: the engine still exists, but the controller no longer knows it.
// The track commands then fail and print the sub-code in decimal, 1 and 12 here.
TEST_F(PlaybackCommandsTest, WithoutAPlaybackEngineNothingReadsAsDone) {
    attachment_.reset();
    EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_SET_TRACK_POSITION), E_FAIL);
    EXPECT_EQ(Record(RTX_MSG_RECORD_GET_TRACK_POSITION_C), E_FAIL);
    EXPECT_NE(console_.find("RTX_MSG_CONTROLLER_PLAYBACK_MSG: 1 error:  m_pRTXPlayback is NULL\n"),
              std::string::npos);
    EXPECT_NE(console_.find("RTX_MSG_CONTROLLER_RECORD_MSG: 12 error:  m_pRTXPlayback is NULL\n"),
              std::string::npos);
    // These types answer S_OK even without an engine but leave the payload alone, so the caller
    // finds its own 0x77 and not an answer.
    for (const LONG type : {70, 71, 72, 73}) {
        EXPECT_EQ(Send(type, 0, [](RtxCommandBlock& b) { Put(b, 0, 0x77); }), S_OK) << type;
        EXPECT_EQ(W(0), 0x77u) << type;
    }
}

}  // namespace
}  // namespace vorak::test

namespace vorak::test {
namespace {

// The payloads as the host writes them, through their declared records, and the answers read
// back the same way.
TEST_F(PlaybackCommandsTest, DeclaredPayloadsReachTheTracksAndAnswersReadBack) {
    const std::uint32_t track = 5;
    // Captures the record by value, so the temporary passed in may be gone by the time Send calls
    // the fill.
    const auto put = [](auto record) {
        return [record](RtxCommandBlock& b) { WritePayload(b, record); };
    };
    EXPECT_EQ(
        Playback(RTX_MSG_PLAYBACK_SET_TRACK_POSITION, put(TrackValuePayload{track, 0, kValue})), 0);
    EXPECT_EQ(PV(track).currentPosition, kValue);
    // The result is not compared because this sub-code leaves the result word as it came in; the
    // position in the payload is the whole answer.
    Playback(RTX_MSG_PLAYBACK_GET_TRACK_POSITION, put(TrackPayload{track}));
    EXPECT_EQ(ReadPayload<std::int64_t>(block_), kValue);

    EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_SETUP_TRACK,
                       [&](RtxCommandBlock& b) {
                           // Zeroed first, so the disabled flag that is never set here goes out as
                           // 0 and the track ends up enabled.
                           PlaybackTrackSetupPayload setup{};
                           setup.track = track;
                           setup.startTime = -kValue;
                           setup.timeOffset = 7;
                           setup.deClick = 1;
                           WritePayload(b, setup);
                       }),
              0);
    EXPECT_EQ(PV(track).disabled, 0);
    EXPECT_EQ(PV(track).startTime, -kValue);
    EXPECT_EQ(PV(track).timeOffset, 7);
    EXPECT_EQ(PV(track).deClick, 1);

    EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_ENABLE_TRACK_LOOP_PLAY, put(TrackWordPayload{track, 1})),
              0);
    EXPECT_EQ(PV(track).loopPlay, 1);
    EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_SET_TRACK_SPEED_RATIO, put(TrackRatioPayload{track, 1.5f})),
              0);
    // The ratio is read back as a float from the start of the payload, over the track index that
    // was sent there.
    Playback(RTX_MSG_PLAYBACK_GET_TRACK_SPEED_RATIO, put(TrackPayload{track}));
    EXPECT_EQ(ReadPayload<float>(block_), 1.5f);

    // No data on the track: neither end of the range is known.
    EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_GET_TRACK_PENDING_POSITIONS, put(TrackPayload{track})), -1);
    // The record names the two 64-bit values that the track cases read as W64(0) and W64(2).
    const auto range = ReadPayload<PositionRangeAnswer>(block_);
    EXPECT_EQ(range.start, -1);
    EXPECT_EQ(range.end, -1);

    EXPECT_EQ(Record(RTX_MSG_RECORD_SETUP_TRACK,
                     [&](RtxCommandBlock& b) {
                         RecordTrackSetupPayload setup{};
                         setup.track = track;
                         setup.timeOffset = -3;
                         WritePayload(b, setup);
                     }),
              0);
    EXPECT_EQ(RV(track).disabled, 0);
    EXPECT_EQ(RV(track).timeOffset, -3);
    EXPECT_EQ(Record(RTX_MSG_RECORD_ADD_SEGMENT, put(RecordSegmentPayload{track, 1, 100, 200})), 0);
    // The same segment with mode 2 is refused, which shows that the record's second field arrives
    // as the mode.
    EXPECT_EQ(Record(RTX_MSG_RECORD_ADD_SEGMENT, put(RecordSegmentPayload{track, 2, 100, 200})),
              kivo::kPlaybackBadParameter);
}

}  // namespace
}  // namespace vorak::test
