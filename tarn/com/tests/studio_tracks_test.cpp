/*
 * These tests drive a manager's track operations against fake DSP boards and check which board was
 * asked, with which argument words, and which answer came back. The fixture swaps in a recording
 * back-end, attaches one handler per processing mode and registers studio records whose addresses
 * serve as handles. A call then goes from the kernel link or the track object, through the stream
 * tables, to a board's call log. The last part does the same for the Pellix metering methods,
 * whose call list and sample arguments are generated from one method macro. Boards have to be
 * attached before a studio is built from them, and a studio on a locally owned engine has to be
 * removed before that engine dies.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/registry/tests/temp_registry.h"
#include "tarn/com/studios/manager_studios.h"
#include "tarn/com/studios/pellix_word_table.h"
#include "tarn/com/studios/studio_kernel_link.h"
#include "tarn/com/tests/manager_fakes.h"

namespace tarn::com {
namespace {

using kernel::testing::Call;
using kernel::testing::Word;
using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;
using testing::FactoryOf;
using testing::FactoryScope;
using testing::MakeHandler;

// Highest playback stream id that is accepted: 407 reaches its board, while 408 is refused with
// E_INVALIDARG.
constexpr ULONG kLastPlay = 407;
// Highest record stream id that is accepted. The record table is shorter than the playback one, so
// 384 is a valid playback id but not a valid record id.
constexpr ULONG kLastRec = 383;
// Negative as a signed value and with two different halves, so a position cut to 32 bits or with
// its halves swapped would not match.
constexpr LONGLONG kPosition = static_cast<LONGLONG>(0x8123456789ABCDEFull);
// Also negative, but with a high half unlike that of kPosition, so that passing start and end in
// the wrong order is noticed.
constexpr LONGLONG kEnd = static_cast<LONGLONG>(0xF0000000FFFFFFF1ull);
// Matches any recorded word (the address of a local the manager passes on).
constexpr std::uint64_t kAny = ~0ull - 1;

// A back-end whose overload flag and host-sample reset a test sets and counts.
class TrackFactory : public testing::LoggingFactory {
public:
    using LoggingFactory::LoggingFactory;
    // Answers from the flag rather than from the answers map, because the result is a bool. The
    // call is recorded before returning, so a poll that finds no overload is logged too.
    bool CheckCommunicationOverload() override {
        Record("CheckCommunicationOverload", std::make_tuple());
        return overloaded;
    }
    // Off by default, so a board reports an overload only after a test sets this.
    bool overloaded = false;
};

// Ignores the rate and audio mode it is given. The control is attached here because some tests
// later write the frame size or status through it.
std::unique_ptr<kernel::CAbstractFactory> MakeTrackFactory(tagTarnSamplingRate, tagTarnAudioMode) {
    auto factory = std::make_unique<TrackFactory>(kernel::kPlatformDspCards, "track");
    factory->control = std::make_unique<testing::LoggingControl>("track");
    return factory;
}

class StudioTracksTest : public ::testing::Test {
protected:
    // The maker is replaced before any board is made, since Factory() casts back-ends to
    // TrackFactory. A failed manager creation is fatal here, and gtest then skips the test body.
    void SetUp() override {
        previous_ = kernel::SetFactoryMaker(kernel::kPlatformDspCards, &MakeTrackFactory);
        ASSERT_EQ(MakeObject<CManager>(manager_), S_OK);
    }
    // The manager is released while the test's maker is still installed; then the earlier maker
    // goes back, so that other tests in the process do not get this back-end.
    void TearDown() override {
        manager_.Reset();
        kernel::SetFactoryMaker(kernel::kPlatformDspCards, previous_);
    }
    // Makes one DSP-card handler per mode, in order, so that an index into modes is also the board
    // number. Ends with empty call logs, which lets tests compare them exactly.
    void Boards(std::vector<LONG> modes) {
        std::vector<std::unique_ptr<kernel::CKernelHandler>> handlers;
        for (LONG mode : modes) handlers.push_back(MakeHandler(kernel::kPlatformDspCards, mode));
        ASSERT_EQ(manager_->Platform().AttachHandlers(std::move(handlers), nullptr), S_OK);
        // The modes are also written into the manager's state by hand, at the index of the board
        // they belong to.
        for (ULONG i = 0; i < modes.size(); ++i) State().m_nProcessingMode[i] = modes[i];
        // Drops whatever the back-ends recorded while they were being attached.
        Forget();
    }
    CManagerState& State() { return manager_->State(); }
    CManagerStudioTracks& Tracks() { return manager_->Studios().Tracks(); }
    // The kernel a studio object would be given for the record.
    CStudioKernelLink Kernel(const CStudioData* studio) {
        // Built anew for each call from the pointer as given, with no check here, which lets tests
        // pass an address that belongs to no studio.
        return {manager_->Studios(), State(), studio};
    }
    kernel::CKernelHandler* Board(ULONG i) { return State().BoardHandler(i); }
    // The cast is unchecked and holds because boards from Boards() get their back-end from
    // MakeTrackFactory. Engines made for another platform are reached through FactoryOf instead.
    TrackFactory* Factory(ULONG i) { return static_cast<TrackFactory*>(Board(i)->Factory()); }
    // Puts board i in slot i, so it must run after Boards(). The manager takes ownership of the
    // record, and the returned pointer doubles as the studio's handle.
    CStudioData* MultiBoardStudio() {
        auto s = std::make_unique<CStudioData>();
        for (ULONG i = 0; i < State().BoardCount(); ++i) s->m_pHandlers[i] = Board(i);
        return manager_->Studios().AddStudioData(std::move(s));
    }
    // Slot 0 holds the engine whatever its own board number is. The record keeps a plain pointer,
    // so a test that owns the engine removes the studio before the engine is destroyed.
    CStudioData* SingleEngineStudio(kernel::CKernelHandler* engine) {
        auto s = std::make_unique<CStudioData>();
        s->m_bSingleEngine = true;
        s->m_pHandlers[0] = engine;
        return manager_->Studios().AddStudioData(std::move(s));
    }
    // Writes the playback route directly into the state, so stream ids must lie within the table.
    // Streams a test does not route count as having no board.
    void Play(ULONG stream, LONG board) { State().m_PlaybackStreamTable[stream].board = board; }
    void Rec(ULONG stream, LONG board) { State().m_RecordStreamTable[stream].board = board; }
    // Every call the boards' back-ends saw, named "<board>:<operation>".
    std::vector<std::string> Seen() {
        // Calls are grouped by board, not by time: if board 1 is called first and board 0 second,
        // board 0 still comes first in the list. Order is kept within one board only.
        std::vector<std::string> out;
        for (ULONG i = 0; i < State().BoardCount(); ++i)
            for (const Call& c : Factory(i)->calls) out.push_back(std::to_string(i) + ":" + c.name);
        return out;
    }
    // Clears the call logs but leaves prepared answers and overload flags in place, so a test can
    // reset between steps without setting its boards up again.
    void Forget() {
        for (ULONG i = 0; i < State().BoardCount(); ++i) Factory(i)->calls.clear();
    }

    // Declared ahead of the manager, so the temporary registry and the factory scope exist before
    // the manager is created in SetUp.
    platform::testing::TempRegistry registry_;
    FactoryScope factories_;
    // The maker that was installed before SetUp, kept so that TearDown can restore it.
    kernel::FactoryMaker previous_ = nullptr;
    ComPtr<Object<CManager>> manager_;
};

using Invoke = std::function<HRESULT(CManagerStudioTracks&, const CStudioData*)>;

// Every row: the boards it reaches on a mode-1 + mode-2 system whose playback stream 407 and
// record stream 383 live on board 1, the operation the back-end receives and its arguments.
TEST_F(StudioTracksTest, EveryRowReachesItsBoardsWithItsArguments) {
    // Two boards with different modes let one table cover stream rows, which go to board 1, rows
    // for all boards, and rows that go to board 0 alone.
    Boards({kernel::kProcessingPreMix, kernel::kProcessingPostMix});
    State().m_nPlateformType = TarnPT_NATIVE;  // no record-start shift here
    const CStudioData* studio = MultiBoardStudio();
    Play(kLastPlay, 1);
    Rec(kLastRec, 1);
    // The packets are zeroed apart from the track index, which is the field that picks the board.
    // What the board records is the packet's address.
    __tagTarnKernelAudioPacket playPacket{};
    playPacket.trackIndex = kLastPlay;
    __tagTarnKernelAudioPacket recPacket{};
    recPacket.trackIndex = kLastRec;
    // Targets for the getters. The test compares their addresses with the recorded words and does
    // not look at the values left in them.
    LONG flag = 0;
    ULONG count = 0;
    LONG loops = 0;
    LONGLONG position = 0, posted = 0, delay = 0;
    FLOAT ratio = 0.0f;
    tagTarnAudioDataFormat format{};
    ULONG limit = 0;
    // The expected words are computed with the same helper the recorder's tests use, so signed
    // 64-bit positions compare as plain bit patterns.
    const std::uint64_t P = Word(kPosition), E = Word(kEnd);
    const std::vector<int> one{1}, zero{0}, both{0, 1};
    // One operation: the name the back-end logs, how to invoke it, the boards expected to see it
    // in ascending order, and the argument words each of those boards should record.
    struct Row {
        const char* operation;
        Invoke invoke;
        std::vector<int> boards;
        std::vector<std::uint64_t> args;
    };
    using T = CManagerStudioTracks;
    using S = const CStudioData*;
    // Rows that use t call the track object directly; the others go through the kernel link. Some
    // arguments change on the way: SetScrubQuality drops the stream id, the speed ratio arrives
    // widened to double, and GetVarispeedLimit turns one pointer into two arguments. Where the
    // manager hands the board a local of its own, the address cannot be predicted and kAny stands
    // in for it.
    const Row rows[] = {
        {"QueuePlaybackPacket", [&](T&, S h) { return Kernel(h).StudioQueuePlaybackPacket(&playPacket); }, one, {Word(&playPacket)}},
        {"QueueRecordPacket", [&](T&, S h) { return Kernel(h).StudioQueueRecordPacket(&recPacket); }, one, {Word(&recPacket)}},
        {"SetPlaybackTrackPosition", [&](T&, S h) { return Kernel(h).StudioSetPlaybackTrackPosition(kLastPlay, kPosition); }, one, {kLastPlay, P}},
        {"AddRecordSegment", [&](T&, S h) { return Kernel(h).StudioAddRecordSegment(kLastRec, kPosition, kEnd, 0x80000009u); }, one, {kLastRec, P, E, 0x80000009u}},
        {"FlushPlaybackTrack", [&](T&, S h) { return Kernel(h).StudioFlushPlaybackTrack(kLastPlay); }, one, {kLastPlay}},
        {"FlushRecordTrack", [&](T&, S h) { return Kernel(h).StudioFlushRecordTrack(kLastRec); }, one, {kLastRec}},
        {"IsPlaybackTrackEnabled", [&](T& t, S h) { return t.StudioIsPlaybackTrackEnabled(h, kLastPlay, &flag); }, one, {kLastPlay, Word(&flag)}},
        {"SetPlaybackTrackState", [&](T&, S h) { return Kernel(h).StudioSetPlaybackTrackState(kLastPlay, 1, kPosition, kEnd, 7); }, one, {kLastPlay, 1, P, E, 7}},
        {"IsPlaybackTrackVarispeedEnabled", [&](T& t, S h) { return t.StudioIsPlaybackTrackVarispeedEnabled(h, kLastPlay, &flag); }, one, {kLastPlay, Word(&flag)}},
        {"EnablePlaybackTrackVarispeed", [&](T&, S h) { return Kernel(h).StudioEnablePlaybackTrackVarispeed(kLastPlay, 1); }, one, {kLastPlay, 1}},
        {"IsPlaybackTrackVarispeedFilterEnabled", [&](T& t, S h) { return t.StudioIsPlaybackTrackVarispeedFilterEnabled(h, kLastPlay, &flag); }, one, {kLastPlay, Word(&flag)}},
        {"EnablePlaybackTrackVarispeedFilter", [&](T&, S h) { return Kernel(h).StudioEnablePlaybackTrackVarispeedFilter(kLastPlay, 0); }, one, {kLastPlay, 0}},
        {"GetPlaybackTrackSpeedRatio", [&](T&, S h) { return Kernel(h).StudioGetPlaybackTrackSpeedRatio(kLastPlay, &ratio); }, one, {kLastPlay, kAny}},
        {"SetPlaybackTrackSpeedRatio", [&](T&, S h) { return Kernel(h).StudioSetPlaybackTrackSpeedRatio(kLastPlay, 0.3f); }, one, {kLastPlay, Word(static_cast<double>(0.3f))}},
        {"SetPlaybackTrackScrubQuality", [&](T&, S h) { return Kernel(h).StudioSetPlaybackTrackScrubQuality(kLastPlay, 2); }, one, {kLastPlay, 2}},
        {"SetScrubQuality", [&](T&, S h) { return Kernel(h).StudioSetScrubQuality(kLastPlay, 0); }, one, {0}},
        {"SetPlaybackTrackOffset", [&](T&, S h) { return Kernel(h).StudioSetPlaybackTrackOffset(kLastPlay, kPosition); }, one, {kLastPlay, P}},
        {"SetPlaybackTrackPendingSwitch", [&](T&, S h) { return Kernel(h).StudioSetPlaybackTrackPendingSwitch(kLastPlay, 1); }, one, {kLastPlay, 1}},
        {"GetPlaybackTrackStall", [&](T& t, S h) { return t.StudioGetPlaybackTrackStall(h, kLastPlay, &flag); }, one, {kLastPlay, Word(&flag)}},
        {"ClearPlaybackTrackStall", [&](T& t, S h) { return t.StudioClearPlaybackTrackStall(h, kLastPlay); }, one, {kLastPlay}},
        {"SetPlaybackTrackCacheThreshold", [&](T& t, S h) { return t.StudioSetPlaybackTrackCacheThreshold(h, kLastPlay, 4096); }, one, {kLastPlay, 4096}},
        {"SetPlaybackTrackStallThreshold", [&](T& t, S h) { return t.StudioSetPlaybackTrackStallThreshold(h, kLastPlay, 0xFFFFFFFFu); }, one, {kLastPlay, 0xFFFFFFFFu}},
        {"SetPlaybackTrackReverse", [&](T&, S h) { return Kernel(h).StudioSetPlaybackTrackReverse(kLastPlay, 1); }, one, {kLastPlay, 1}},
        {"IsPlaybackTrackReversed", [&](T&, S h) { return Kernel(h).StudioIsPlaybackTrackReversed(kLastPlay, &flag); }, one, {kLastPlay, Word(&flag)}},
        {"GetPlaybackTrackForwardLength", [&](T&, S h) { return Kernel(h).StudioGetPlaybackTrackForwardLength(kLastPlay, &count); }, one, {kLastPlay, Word(&count)}},
        {"GetPlaybackTrackBackwardLength", [&](T&, S h) { return Kernel(h).StudioGetPlaybackTrackBackwardLength(kLastPlay, &count); }, one, {kLastPlay, Word(&count)}},
        {"GetPlaybackTrackPosition", [&](T&, S h) { return Kernel(h).StudioGetPlaybackTrackPosition(kLastPlay, &position); }, one, {kLastPlay, Word(&position)}},
        {"ComputePlaybackTrackPosition", [&](T&, S h) { return Kernel(h).StudioComputePlaybackTrackPosition(kLastPlay, kPosition, &position); }, one, {kLastPlay, P, Word(&position)}},
        {"PostPlaybackTrackPosition", [&](T&, S h) { return Kernel(h).StudioPostPlaybackTrackPosition(kLastPlay, kPosition); }, one, {kLastPlay, P}},
        {"PostPlaybackTrackEndPosition", [&](T&, S h) { return Kernel(h).StudioPostPlaybackTrackEndPosition(kLastPlay, kEnd); }, one, {kLastPlay, E}},
        {"GetPlaybackTrackPositions", [&](T&, S h) { return Kernel(h).StudioGetPlaybackTrackPositions(kLastPlay, &position, &posted); }, one, {kLastPlay, Word(&position), Word(&posted)}},
        {"EnablePlaybackTrackLoopPlay", [&](T&, S h) { return Kernel(h).StudioEnablePlaybackTrackLoopPlay(kLastPlay, 1); }, one, {kLastPlay, 1}},
        {"SetPlaybackTrackLoopStart", [&](T&, S h) { return Kernel(h).StudioSetPlaybackTrackLoopStart(kLastPlay, kPosition); }, one, {kLastPlay, P}},
        {"SetPlaybackTrackLoopPlayLength", [&](T&, S h) { return Kernel(h).StudioSetPlaybackTrackLoopPlayLength(kLastPlay, 6400); }, one, {kLastPlay, 6400}},
        {"GetPlaybackTrackLoopCount", [&](T&, S h) { return Kernel(h).StudioGetPlaybackTrackLoopCount(kLastPlay, &loops); }, one, {kLastPlay, kAny}},
        {"SetPlaybackTrackLoopPlayNumberOfLoop", [&](T&, S h) { return Kernel(h).StudioSetPlaybackTrackLoopPlayNumberOfLoop(kLastPlay, 3); }, one, {kLastPlay, 3}},
        {"IsRecordTrackEnabled", [&](T& t, S h) { return t.StudioIsRecordTrackEnabled(h, kLastRec, &flag); }, one, {kLastRec, Word(&flag)}},
        {"SetRecordTrackState", [&](T&, S h) { return Kernel(h).StudioSetRecordTrackState(kLastRec, 1, kPosition); }, one, {kLastRec, 1, P}},
        {"SetRecordTrackMaxAlignmentDelay", [&](T&, S h) { return Kernel(h).StudioSetRecordTrackMaxAlignmentDelay(kLastRec, 900); }, one, {kLastRec, 900}},
        {"GetRecordTrackMaxAlignmentDelay", [&](T& t, S h) { return t.StudioGetRecordTrackMaxAlignmentDelay(h, kLastRec, &delay); }, one, {kLastRec, Word(&delay)}},
        {"SetRecordTrackAlignmentDelay", [&](T&, S h) { return Kernel(h).StudioSetRecordTrackAlignmentDelay(kLastRec, 12); }, one, {kLastRec, 12}},
        {"GetRecordTrackAlignmentDelay", [&](T& t, S h) { return t.StudioGetRecordTrackAlignmentDelay(h, kLastRec, &delay); }, one, {kLastRec, Word(&delay)}},
        {"GetRecordTrackStall", [&](T&, S h) { return Kernel(h).StudioGetRecordTrackStall(kLastRec, &flag); }, one, {kLastRec, Word(&flag)}},
        {"ClearRecordTrackStall", [&](T&, S h) { return Kernel(h).StudioClearRecordTrackStall(kLastRec); }, one, {kLastRec}},
        {"GetRecordTrackAvailableLength", [&](T&, S h) { return Kernel(h).StudioGetRecordTrackAvailableLength(kLastRec, &count); }, one, {kLastRec, Word(&count)}},
        {"GetRecordTrackPosition", [&](T&, S h) { return Kernel(h).StudioGetRecordTrackPosition(kLastRec, &position); }, one, {kLastRec, Word(&position)}},
        {"GetCurrentRecordStreamAudioDataFormat", [&](T& t, S h) { return t.StudioGetCurrentRecordStreamAudioDataFormat(h, kLastRec, &format); }, one, {kLastRec, Word(&format)}},
        {"StopPlaybackProcessing", [&](T&, S h) { return Kernel(h).StudioStopPlaybackProcessing(); }, both, {}},
        {"StartPlaybackProcessing", [&](T&, S h) { return Kernel(h).StudioStartPlaybackProcessing(); }, both, {}},
        {"RefreshStreamStatus", [&](T& t, S h) { return t.StudioRefreshStreamStatus(h); }, both, {}},
        {"AcknowledgeStreamStatus", [&](T& t, S h) { return t.StudioAcknowledgeStreamStatus(h); }, both, {}},
        {"ApplyTrackFlushes", [&](T&, S h) { return Kernel(h).StudioApplyTrackFlushes(); }, both, {}},
        {"CommitPlaybackTrackSwitches", [&](T&, S h) { return Kernel(h).StudioCommitPlaybackTrackSwitches(); }, both, {}},
        {"LockPlaybackTracks", [&](T&, S h) { return Kernel(h).StudioLockPlaybackTracks(); }, both, {}},
        {"UnlockPlaybackTracks", [&](T&, S h) { return Kernel(h).StudioUnlockPlaybackTracks(); }, both, {}},
        {"ApplyPlaybackTrackOffsets", [&](T&, S h) { return Kernel(h).StudioApplyPlaybackTrackOffsets(); }, both, {}},
        {"ResetPlaybackPositions", [&](T&, S h) { return Kernel(h).StudioResetPlaybackPositions(); }, zero, {}},
        {"CommitPlaybackPositions", [&](T&, S h) { return Kernel(h).StudioCommitPlaybackPositions(); }, zero, {}},
        {"GetVarispeedLimit", [&](T&, S h) { return Kernel(h).StudioGetVarispeedLimit(&limit); }, zero, {kAny, kAny}},
        {"GetHostSamplePosition", [&](T& t, S h) { return t.StudioGetHostSamplePosition(h, &position); }, zero, {Word(&position)}},
    };
    // Stays positive while it is counted up, so each value is a success HRESULT. The first row
    // answers 0x00770001, the second 0x00770002.
    HRESULT answer = 0x00770000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.operation);
        Forget();
        // A success code of its own, so the answer is seen passed back unchanged.
        ++answer;
        // Both boards get the same answer, so a call sent to the wrong board would still return
        // the right code; it is the log comparison below that tells the boards apart.
        for (ULONG b = 0; b < 2; ++b) Factory(b)->answers[row.operation] = answer;
        EXPECT_EQ(row.invoke(Tracks(), studio), answer);
        std::vector<std::string> expected;
        for (int b : row.boards) expected.push_back(std::to_string(b) + ":" + row.operation);
        // Comparing the whole log also catches an extra call, such as a stream row that asks board
        // 0 as well, or one board asked twice.
        EXPECT_EQ(Seen(), expected);
        for (int b : row.boards) {
            // Fatal, because front() on an empty log would be undefined. The size check below is
            // fatal for the same reason: the loop indexes both lists.
            ASSERT_FALSE(Factory(b)->calls.empty());
            const std::vector<std::uint64_t>& got = Factory(b)->calls.front().args;
            ASSERT_EQ(got.size(), row.args.size());
            for (size_t i = 0; i < got.size(); ++i) {
                // kAny skips the value only; the argument still has to be present, since the sizes
                // were compared first.
                if (row.args[i] != kAny) {
                    EXPECT_EQ(got[i], row.args[i]) << "argument " << i;
                }
            }
        }
    }
}

// The studio's update of its playback tracks opens and closes the track lock of every handler
// of the studio, whichever of them answers first; the update's answer is the last handler's.
TEST_F(StudioTracksTest, APlaybackUpdateReachesEveryHandlerAndAnswersTheLast) {
    Boards({kernel::kProcessingPreMix, kernel::kProcessingPostMix});
    const CStudioData* studio = MultiBoardStudio();
    // The interface a studio object uses to reach its manager. It takes handles as integers, hence
    // the casts of the record's address.
    studio::IStudioManager& link = manager_->Studios().StudioLink();
    const auto handle = reinterpret_cast<ULONG_PTR>(studio);
    // A live address that belongs to no studio record, used to show that an unknown handle is
    // refused.
    const auto stranger = reinterpret_cast<ULONG_PTR>(&link);
    using Update = HRESULT (studio::IStudioManager::*)(ULONG_PTR);
    const struct {
        const char* operation;
        Update update;
    } rows[] = {
        {"LockPlaybackTracks", &studio::IStudioManager::StudioBeginPlaybackUpdate},
        {"UnlockPlaybackTracks", &studio::IStudioManager::StudioEndPlaybackUpdate},
    };
    // The three pairs rule out other ways of combining answers. With E_FAIL then S_OK the result
    // is S_OK, so the first failure is not kept; with S_OK then E_ACCESSDENIED it is the failure;
    // with two different success codes it is the second.
    const struct {
        HRESULT first, last;
    } answers[] = {{E_FAIL, S_OK}, {S_OK, E_ACCESSDENIED}, {S_FALSE, 0x00770001}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.operation);
        for (const auto& a : answers) {
            Forget();
            Factory(0)->answers[row.operation] = a.first;
            Factory(1)->answers[row.operation] = a.last;
            EXPECT_EQ((link.*row.update)(handle), a.last);
            // Both boards are logged even when the first one failed. Stopping at E_FAIL would
            // leave board 1 without its lock or unlock call.
            EXPECT_EQ(Seen(), (std::vector<std::string>{std::string("0:") + row.operation,
                                                        std::string("1:") + row.operation}));
        }
        Forget();
        // An unknown handle gives E_FAIL, and the empty log below shows that no board was locked
        // on its behalf.
        EXPECT_EQ((link.*row.update)(stranger), E_FAIL);
        EXPECT_EQ(Seen(), std::vector<std::string>{});
    }
    // A single-engine studio's update is its engine's.
    const CStudioData* single = SingleEngineStudio(Board(1));
    Forget();
    Factory(1)->answers["LockPlaybackTracks"] = E_OUTOFMEMORY;
    EXPECT_EQ(link.StudioBeginPlaybackUpdate(reinterpret_cast<ULONG_PTR>(single)), E_OUTOFMEMORY);
    EXPECT_EQ(Seen(), std::vector<std::string>{"1:LockPlaybackTracks"});
}

// Stream ids at the tables' ends; streams without a board; unknown handles.
TEST_F(StudioTracksTest, StreamsOutsideTheTablesOrWithoutABoardMakeNoCall) {
    Boards({kernel::kProcessingPreMix, kernel::kProcessingPostMix});
    const CStudioData* studio = MultiBoardStudio();
    Play(kLastPlay, 1);
    Rec(kLastRec, 1);
    // One past the end, 408 and 384. The answer is E_INVALIDARG, distinct from the E_FAIL that a
    // valid stream without a board gets.
    EXPECT_EQ(Kernel(studio).StudioFlushPlaybackTrack(kLastPlay + 1), E_INVALIDARG);
    EXPECT_EQ(Kernel(studio).StudioFlushRecordTrack(kLastRec + 1), E_INVALIDARG);
    // Loop-play calls fall back to board 0 when a stream has no board, but the range check comes
    // first, so an id outside the table gets no fallback.
    EXPECT_EQ(Kernel(studio).StudioEnablePlaybackTrackLoopPlay(kLastPlay + 1, 1), E_INVALIDARG);
    __tagTarnKernelAudioPacket packet{};
    packet.trackIndex = kLastPlay + 1;
    EXPECT_EQ(Kernel(studio).StudioQueuePlaybackPacket(&packet), E_INVALIDARG);
    // The same packet now carries 384, which would be fine for playback. Its refusal shows that
    // the record path checks against the record table's own limit.
    packet.trackIndex = kLastRec + 1;
    EXPECT_EQ(Kernel(studio).StudioQueueRecordPacket(&packet), E_INVALIDARG);
    // A null packet is refused like a bad stream id, so the packet has to be tested before its
    // track index is read.
    EXPECT_EQ(Kernel(studio).StudioQueuePlaybackPacket(nullptr), E_INVALIDARG);
    EXPECT_EQ(Kernel(studio).StudioQueueRecordPacket(nullptr), E_INVALIDARG);
    // Stream 5 has no board: the loop-play rows alone go to board 0.
    EXPECT_EQ(Kernel(studio).StudioSetPlaybackTrackPosition(5, 0), E_FAIL);
    // Only stream 383 was given a record board, so stream 5 is in range but leads nowhere.
    EXPECT_EQ(Kernel(studio).StudioFlushRecordTrack(5), E_FAIL);
    EXPECT_EQ(Kernel(studio).StudioSetPlaybackTrackState(5, 1, 0, 0, 0), E_FAIL);
    EXPECT_EQ(Seen(), std::vector<std::string>{});
    // Both boards are prepared with S_OK, so the answer alone would not show which one was used;
    // the log below pins the fallback to board 0.
    for (ULONG b = 0; b < 2; ++b) Factory(b)->answers["EnablePlaybackTrackLoopPlay"] = S_OK;
    for (ULONG b = 0; b < 2; ++b) Factory(b)->answers["GetPlaybackTrackLoopCount"] = S_OK;
    LONG loops = 0;
    EXPECT_EQ(Kernel(studio).StudioEnablePlaybackTrackLoopPlay(5, 1), S_OK);
    EXPECT_EQ(Kernel(studio).StudioGetPlaybackTrackLoopCount(5, &loops), S_OK);
    EXPECT_EQ(Seen(), (std::vector<std::string>{"0:EnablePlaybackTrackLoopPlay",
                                                "0:GetPlaybackTrackLoopCount"}));
    Forget();
    // A handle that was never made, or whose studio went.
    const auto* stranger = reinterpret_cast<const CStudioData*>(&packet);
    // Stream 407 does have a board, so the E_FAIL here comes from the unknown handle and not from
    // the routing.
    EXPECT_EQ(Kernel(stranger).StudioFlushPlaybackTrack(kLastPlay), E_FAIL);
    EXPECT_EQ(Kernel(stranger).StudioApplyTrackFlushes(), E_FAIL);
    EXPECT_EQ(Kernel(stranger).StudioSetPlaybackTrackState(kLastPlay, 1, 0, 0, 0), E_FAIL);
    // This call returns a bool and has no error code to give, so an unknown studio reads as no
    // overload.
    EXPECT_FALSE(Kernel(stranger).StudioCheckCommunicationOverload());
    EXPECT_EQ(Seen(), std::vector<std::string>{});
}

// The packet's stream is read once and decides the board; the handler gets the packet itself.
TEST_F(StudioTracksTest, PacketsGoToTheirStreamsBoard) {
    Boards({kernel::kProcessingPreMix, kernel::kProcessingPostMix});
    const CStudioData* studio = MultiBoardStudio();
    // Neighbouring streams on different boards: a route taken from the wrong table entry would
    // swap the two calls.
    Play(3, 0);
    Play(4, 1);
    __tagTarnKernelAudioPacket a{}, b{};
    a.trackIndex = 3;
    b.trackIndex = 4;
    for (ULONG i = 0; i < 2; ++i) Factory(i)->answers["QueuePlaybackPacket"] = S_OK;
    EXPECT_EQ(Kernel(studio).StudioQueuePlaybackPacket(&a), S_OK);
    EXPECT_EQ(Kernel(studio).StudioQueuePlaybackPacket(&b), S_OK);
    EXPECT_EQ(Seen(), (std::vector<std::string>{"0:QueuePlaybackPacket", "1:QueuePlaybackPacket"}));
    // The recorded word is the address of the caller's packet, which shows that the board gets
    // that same object and not a copy.
    EXPECT_EQ(Factory(0)->calls[0].args, std::vector<std::uint64_t>{Word(&a)});
    EXPECT_EQ(Factory(1)->calls[0].args, std::vector<std::uint64_t>{Word(&b)});
}

// Covers both scrub calls, one that passes the stream on and one that sends the quality alone. The
// logs are not cleared between steps, so each check reads the latest call with back().
TEST_F(StudioTracksTest, ScrubQuality) {
    Boards({kernel::kProcessingPreMix, kernel::kProcessingPostMix});
    const CStudioData* studio = MultiBoardStudio();
    Play(9, 1);
    // The default sets "improved" and says the default is not one.
    Factory(1)->answers["SetPlaybackTrackScrubQuality"] = S_OK;
    // Asking for -1 sends quality 1 to the board. The board answers S_OK, yet the caller gets
    // E_NOTIMPL, so that code here does not mean that nothing was done.
    EXPECT_EQ(Kernel(studio).StudioSetPlaybackTrackScrubQuality(9, -1), E_NOTIMPL);
    EXPECT_EQ(Factory(1)->calls.back().args, (std::vector<std::uint64_t>{9, 1}));
    Factory(1)->answers["SetScrubQuality"] = S_OK;
    EXPECT_EQ(Kernel(studio).StudioSetScrubQuality(9, -1), E_NOTIMPL);
    EXPECT_EQ(Factory(1)->calls.back().args, std::vector<std::uint64_t>{1});
    // Two DSP boards: 3 is lowered to 2, and the board's refusal is the answer.
    Factory(1)->answers["SetScrubQuality"] = E_FAIL;
    EXPECT_EQ(Kernel(studio).StudioSetScrubQuality(9, 3), E_FAIL);
    EXPECT_EQ(Factory(1)->calls.back().args, std::vector<std::uint64_t>{2});
    Factory(1)->answers["SetPlaybackTrackScrubQuality"] = E_ACCESSDENIED;
    // Unlike the call without a stream argument, this one is not lowered on DSP boards: 3 arrives
    // as 3.
    EXPECT_EQ(Kernel(studio).StudioSetPlaybackTrackScrubQuality(9, 3), E_ACCESSDENIED);
    EXPECT_EQ(Factory(1)->calls.back().args, (std::vector<std::uint64_t>{9, 3}));

    // The Tessel engine takes 3 and its answer is returned.
    auto engine = MakeHandler(kernel::kPlatformTessel, kernel::kProcessingFull);
    const CStudioData* tessel = SingleEngineStudio(engine.get());
    // S_FALSE differs from both S_OK and E_NOTIMPL, so it can be recognised as the engine's own
    // answer passed back.
    FactoryOf(engine.get())->answers["SetScrubQuality"] = S_FALSE;
    EXPECT_EQ(Kernel(tessel).StudioSetScrubQuality(9, 3), S_FALSE);
    EXPECT_EQ(FactoryOf(engine.get())->calls.back().name, "SetScrubQuality");
    EXPECT_EQ(FactoryOf(engine.get())->calls.back().args, std::vector<std::uint64_t>{3});
    // The record points at the locally owned engine, so it has to leave the manager before the
    // engine is destroyed at the end of the test.
    manager_->Studios().RemoveStudioData(const_cast<CStudioData*>(tessel));
}

// Enabling in DSD64 answers E_FAIL without asking the board. Disabling still goes through, so a
// track whose varispeed was already on can be switched off.
TEST_F(StudioTracksTest, VarispeedIsRefusedInDsdModesOnlyWhenEnabling) {
    Boards({kernel::kProcessingPreMix, kernel::kProcessingPostMix});
    const CStudioData* studio = MultiBoardStudio();
    Play(2, 0);
    // Prepared with S_OK, so the E_FAIL below cannot be the board's answer.
    Factory(0)->answers["EnablePlaybackTrackVarispeed"] = S_OK;
    State().m_nAudioMode = TarnAM_DSD64;
    EXPECT_EQ(Kernel(studio).StudioEnablePlaybackTrackVarispeed(2, 1), E_FAIL);
    EXPECT_EQ(Seen(), std::vector<std::string>{});
    EXPECT_EQ(Kernel(studio).StudioEnablePlaybackTrackVarispeed(2, 0), S_OK);
    EXPECT_EQ(Seen(), std::vector<std::string>{"0:EnablePlaybackTrackVarispeed"});
}

// A post-mix board hears the other boards' audio later: the start moves by
// k x block x rate factor x 2, k = boards - pre-mix boards (1 without any).
TEST_F(StudioTracksTest, RecordStartMovesOnPostMixBoards) {
    // One system layout: the mode of each board, the board that records stream 7, the platform
    // type, and the number of samples by which the start should move.
    struct Case {
        std::vector<LONG> modes;
        ULONG board;
        LONG platform;
        LONGLONG shift;
    };
    // With a block of 256 and a rate factor of 2 at 96 kHz, three boards with one pre-mix board
    // give k = 2 and 2 x 256 x 2 x 2 = 2048. Without a pre-mix board k is 1, not 3, giving 1024.
    // The last row does record on a post-mix board, but the I/O-devices bit in the platform type
    // turns the shift off.
    const Case cases[] = {
        {{kernel::kProcessingPreMix, kernel::kProcessingPostMix, kernel::kProcessingMixAndPostMix}, 1, TarnPT_ONDREL, 2048},
        {{kernel::kProcessingPreMix, kernel::kProcessingPostMix, kernel::kProcessingMixAndPostMix}, 2, TarnPT_ONDREL, 2048},
        {{kernel::kProcessingMix, kernel::kProcessingPostMix, kernel::kProcessingPostMix}, 1, TarnPT_ONDREL, 1024},
        // Not a post-mix board, or not DSP cards alone: the start stays.
        {{kernel::kProcessingPreMix, kernel::kProcessingPostMix, kernel::kProcessingMix}, 0, TarnPT_ONDREL, 0},
        {{kernel::kProcessingPreMix, kernel::kProcessingPostMix, kernel::kProcessingMix}, 2, TarnPT_ONDREL, 0},
        {{kernel::kProcessingPreMix, kernel::kProcessingPostMix, kernel::kProcessingMix}, 1,
         static_cast<LONG>(TarnPT_ONDREL | TarnPT_IODEVICES), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        // Each case attaches its own set of boards, so those of the fixture's earlier round are
        // released first.
        manager_->Platform().ReleaseHandlers();
        Boards(c.modes);
        State().m_nPlateformType = static_cast<tagTarnPlateformType>(c.platform);
        State().m_nSamplingRate = TarnSR_96000;
        // The block size is set on board 0 alone, while the recording board is often another one.
        // The control must be one of the test kind for this cast to hold.
        static_cast<kernel::testing::TestControl*>(Factory(0)->Control())->frameSize = 256;
        const CStudioData* studio = MultiBoardStudio();
        Rec(7, static_cast<LONG>(c.board));
        Factory(c.board)->answers["SetRecordTrackState"] = S_OK;
        EXPECT_EQ(Kernel(studio).StudioSetRecordTrackState(7, 1, kPosition), S_OK);
        ASSERT_EQ(Factory(c.board)->calls.size(), 1u);
        // The shift is added to the start handed to the board, while stream and state pass
        // unchanged. kPosition is far below zero, so adding at most 2048 cannot overflow.
        EXPECT_EQ(Factory(c.board)->calls[0].args,
                  (std::vector<std::uint64_t>{7, 1, Word(kPosition + c.shift)}));
        // The record holds pointers to this round's handlers, so it is removed before the next
        // round releases them.
        manager_->Studios().RemoveStudioData(const_cast<CStudioData*>(studio));
    }
}

// A reset asked for in real-time mode answers E_FAIL, on a DSP board as well as on a native host
// engine.
TEST_F(StudioTracksTest, HostSamplePositionIsResetInRenderModeOnly) {
    Boards({kernel::kProcessingFull});
    const CStudioData* studio = MultiBoardStudio();
    State().m_nRunningMode = TarnRM_REALTIME;
    EXPECT_EQ(Kernel(studio).StudioResetHostSamplePosition(), E_FAIL);
    // The DSP-card handler has none to reset: its refusal is passed back.
    State().m_nRunningMode = TarnRM_RENDER;
    EXPECT_EQ(Kernel(studio).StudioResetHostSamplePosition(), E_FAIL);
    auto host = MakeHandler(kernel::kPlatformNativeHost, kernel::kProcessingFull);
    // A native host engine replaces the DSP board, so that the real-time refusal is checked on
    // both kinds of handler.
    const CStudioData* native = SingleEngineStudio(host.get());
    State().m_nRunningMode = TarnRM_REALTIME;
    EXPECT_EQ(Kernel(native).StudioResetHostSamplePosition(), E_FAIL);
    // The host handler is a local, so its studio is removed before it goes out of scope.
    manager_->Studios().RemoveStudioData(const_cast<CStudioData*>(native));
}

TEST_F(StudioTracksTest, OverloadPollStopsAtTheFirstBoardThatReportsOne) {
    Boards({kernel::kProcessingPreMix, kernel::kProcessingPostMix,
            kernel::kProcessingMixAndPostMix});
    const CStudioData* studio = MultiBoardStudio();
    // No flag is set yet, so the answer is false and the poll has to ask all three boards to reach
    // it.
    EXPECT_FALSE(Kernel(studio).StudioCheckCommunicationOverload());
    EXPECT_EQ(Seen(), (std::vector<std::string>{"0:CheckCommunicationOverload",
                                                "1:CheckCommunicationOverload",
                                                "2:CheckCommunicationOverload"}));
    Forget();
    // Boards 1 and 2 both report an overload. Board 2's absence from the log below shows that the
    // poll ends at the first positive answer and does not collect them all.
    Factory(1)->overloaded = true;
    Factory(2)->overloaded = true;
    EXPECT_TRUE(Kernel(studio).StudioCheckCommunicationOverload());
    EXPECT_EQ(Seen(), (std::vector<std::string>{"0:CheckCommunicationOverload",
                                                "1:CheckCommunicationOverload"}));
}

TEST_F(StudioTracksTest, ReWireHearsOfEveryPlaybackTrackStateFirst) {
    Boards({kernel::kProcessingPreMix});
    const CStudioData* studio = MultiBoardStudio();
    Play(1, 0);
    // What the callback needs: a log to write to and the board whose call count it notes, which is
    // how the order of callback and board call becomes visible.
    struct Heard {
        std::vector<std::string> log;
        TrackFactory* board;
    } heard{{}, Factory(0)};
    // The callback is a plain function pointer, so the lambda captures nothing and gets its state
    // through the context argument.
    Tracks().SetReWireTransport(
        [](void* context, LONG enable, LONGLONG start, LONGLONG end) {
            auto* h = static_cast<Heard*>(context);
            h->log.push_back("rewire " + std::to_string(enable) + " " + std::to_string(start) +
                             " " + std::to_string(end) + " after " +
                             std::to_string(h->board->calls.size()));
        },
        &heard);
    Factory(0)->answers["SetPlaybackTrackState"] = S_OK;
    EXPECT_EQ(Kernel(studio).StudioSetPlaybackTrackState(1, 1, 10, 20, 0), S_OK);
    // A stream without a board still tells ReWire (the studio was found) but reaches no board.
    EXPECT_EQ(Kernel(studio).StudioSetPlaybackTrackState(2, 0, 30, 40, 0), E_FAIL);
    // The number after each entry is the board's call count when ReWire was told. It is 0 for the
    // first state, so ReWire heard before the board did; it is 1 for the second, left over from
    // the first call.
    EXPECT_EQ(heard.log, (std::vector<std::string>{"rewire 1 10 20 after 0", "rewire 0 30 40 after 1"}));
    // The context points at a local of this test, while the manager lives on until TearDown, so
    // the callback is unhooked here.
    Tracks().SetReWireTransport(nullptr, nullptr);
}

// The direct-stream rows wait for the API guard; a refused guard answers E_FAIL and asks no
// board, while the position row, outside the guard, still goes through.
TEST_F(StudioTracksTest, ARefusedGuardStopsTheGuardedRowsOnly) {
    Boards({kernel::kProcessingPreMix, kernel::kProcessingPostMix});
    const CStudioData* studio = MultiBoardStudio();
    // Stream 1 has a board in both tables, so the E_FAIL answers below come from the guard and not
    // from a missing route.
    Play(1, 1);
    Rec(1, 1);
    Factory(1)->answers["SetPlaybackTrackPosition"] = S_OK;
    // Once the guard is marked as closing, calls that need it are refused instead of being let in.
    State().m_guard.SetClosing();
    __tagTarnKernelAudioPacket packet{};
    packet.trackIndex = 1;
    EXPECT_EQ(Kernel(studio).StudioQueuePlaybackPacket(&packet), E_FAIL);
    EXPECT_EQ(Kernel(studio).StudioQueueRecordPacket(&packet), E_FAIL);
    EXPECT_EQ(Kernel(studio).StudioAddRecordSegment(1, 0, 1, 0), E_FAIL);
    EXPECT_EQ(Kernel(studio).StudioFlushPlaybackTrack(1), E_FAIL);
    EXPECT_EQ(Kernel(studio).StudioFlushRecordTrack(1), E_FAIL);
    EXPECT_EQ(Seen(), std::vector<std::string>{});
    // The same stream and board that were just refused now answer S_OK, so this operation does not
    // depend on the guard.
    EXPECT_EQ(Kernel(studio).StudioSetPlaybackTrackPosition(1, 5), S_OK);
    EXPECT_EQ(Seen(), std::vector<std::string>{"1:SetPlaybackTrackPosition"});
}

// One engine: every stream row goes to the engine, whatever the tables say.
TEST_F(StudioTracksTest, OneEngineTakesEveryStream) {
    // This board is attached but is not part of the studio, so that a call routed through the
    // manager's boards instead of the engine would show in its log.
    Boards({kernel::kProcessingPreMix});
    auto engine = MakeHandler(kernel::kPlatformTessel, kernel::kProcessingFull);
    const CStudioData* studio = SingleEngineStudio(engine.get());
    FactoryOf(engine.get())->answers["FlushRecordTrack"] = S_OK;
    FactoryOf(engine.get())->answers["ResetPlaybackPositions"] = S_OK;
    // Stream 12 was never given a record board. In a studio of several boards that would be
    // E_FAIL, but a single engine takes it all the same.
    EXPECT_EQ(Kernel(studio).StudioFlushRecordTrack(12), S_OK);
    EXPECT_EQ(Kernel(studio).StudioResetPlaybackPositions(), S_OK);
    ASSERT_EQ(FactoryOf(engine.get())->calls.size(), 2u);
    EXPECT_EQ(FactoryOf(engine.get())->calls[0].args, std::vector<std::uint64_t>{12});
    EXPECT_EQ(Seen(), std::vector<std::string>{});
    // The engine is owned by this test, so the studio pointing at it is taken out first.
    manager_->Studios().RemoveStudioData(const_cast<CStudioData*>(studio));
}

// The studio object reaches the same operations through the kernel its manager link opens.
TEST_F(StudioTracksTest, TheStudioKernelPassesTrackCallsOn) {
    Boards({kernel::kProcessingPreMix, kernel::kProcessingPostMix});
    const CStudioData* studio = MultiBoardStudio();
    // The handle is the record's address as an integer, the form in which a studio object passes
    // it back to its manager.
    const auto handle = reinterpret_cast<ULONG_PTR>(studio);
    Play(kLastPlay, 1);
    Rec(kLastRec, 1);
    studio::IStudioManager& link = manager_->Studios().StudioLink();
    // The kernel is bound to the handle once here, so the calls below name streams but no studio.
    const auto kernel = link.OpenStudioKernel(handle);
    for (ULONG b = 0; b < 2; ++b) {
        Factory(b)->answers["FlushPlaybackTrack"] = S_OK;
        Factory(b)->answers["SetRecordTrackAlignmentDelay"] = S_OK;
        Factory(b)->answers["GetPlaybackTrackLoopCount"] = S_OK;
        Factory(b)->answers["ApplyTrackFlushes"] = S_OK;
    }
    EXPECT_EQ(kernel->StudioFlushPlaybackTrack(kLastPlay), S_OK);
    EXPECT_EQ(kernel->StudioApplyTrackFlushes(), S_OK);
    // Alignment delays are signed 64-bit all the way: a negative one reaches the board.
    EXPECT_EQ(kernel->StudioSetRecordTrackAlignmentDelay(kLastRec, -0x100000005ll), S_OK);
    // Starts at -1 so that the 0 expected after the call must have been written by it.
    LONG loops = -1;
    EXPECT_EQ(kernel->StudioGetPlaybackTrackLoopCount(kLastPlay, &loops), S_OK);
    EXPECT_EQ(loops, 0);
    // Grouped by board: board 0 saw the studio-wide flush only, although the flush of one track
    // was made before it. Board 1 shows its four calls in the order they were made.
    EXPECT_EQ(Seen(), (std::vector<std::string>{"0:ApplyTrackFlushes", "1:FlushPlaybackTrack",
                                                "1:ApplyTrackFlushes",
                                                "1:SetRecordTrackAlignmentDelay",
                                                "1:GetPlaybackTrackLoopCount"}));
    // Index 2 is board 1's third call, after its two flushes. The delay needs more than 32 bits:
    // cut to its low half it would arrive as -5.
    EXPECT_EQ(Factory(1)->calls[2].args,
              (std::vector<std::uint64_t>{kLastRec, Word(-0x100000005ll)}));
    // An address one byte past the record is not a studio. Opening a kernel for it still returns
    // an object that can be called, and the poll on it answers false.
    EXPECT_FALSE(link.OpenStudioKernel(handle + 1)->StudioCheckCommunicationOverload());
}

// ---- Pellix metering ----

// The words a call's arguments take: 64-bit values two, pointers one (their low half).
struct Words {
    std::vector<ULONG> words;
    // Appends one argument in order. Narrower values are stored in a zeroed word, 64-bit ones go
    // low half first: the double -2.5 has the bits 0xC004000000000000 and becomes 0 and then
    // 0xC0040000.
    template <typename T>
    void Add(T value) {
        // Tested before the size, because in a 64-bit build a pointer is 8 bytes long too and
        // would otherwise take two words.
        if constexpr (std::is_pointer_v<T>) {
            words.push_back(static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(value)));
        } else if constexpr (sizeof(T) == 8) {
            std::uint64_t bits;
            // The bits are copied rather than converted, so that a double keeps its exact pattern
            // instead of being rounded to an integer.
            std::memcpy(&bits, &value, 8);
            words.push_back(static_cast<ULONG>(bits));
            words.push_back(static_cast<ULONG>(bits >> 32));
        } else {
            ULONG bits = 0;
            std::memcpy(&bits, &value, sizeof(T));
            words.push_back(bits);
        }
    }
};
// The comma fold runs from left to right, so the words come out in argument order. With no
// arguments the result is an empty list.
template <typename... A>
std::vector<ULONG> Pack(A... args) {
    Words w;
    (w.Add(args), ...);
    return w.words;
}

// A value of each argument type that no default could produce.
template <typename T>
T Sample() {
    // The samples are chosen to expose lost bits. The 64-bit one packs to 2 and 0x80000001, so
    // halves that are swapped or dropped show up, and the pointer fits in 32 bits, so its low half
    // identifies it. The pointer leads to no object, so a callee may record it but must not follow
    // it.
    if constexpr (std::is_pointer_v<T>) return reinterpret_cast<T>(std::uintptr_t{0x5A5A50});
    else if constexpr (std::is_floating_point_v<T>) return static_cast<T>(-2.5);
    else if constexpr (sizeof(T) == 8) return static_cast<T>(0x8000000100000002ull);
    else return static_cast<T>(0x80000007u);
}

// A metering face that records which position was called with which words.
class RecordingMetering : public ITarnPellixMetering {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // A fixed count that deletes nothing: the tests keep these objects on the stack, so their
    // lifetime does not follow the references taken on them.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
// Expands to one override per metering method. The args parameter is a list with its own
// parentheses, so writing it after Pack forms the call.
#define TARN_TEST_PELLIX(position, tag, name, params, args) \
    HRESULT name params override {                          \
        seen.push_back({position, Pack args});              \
        return answer;                                      \
    }
    TARN_PELLIX_METERING_METHODS(TARN_TEST_PELLIX)
#undef TARN_TEST_PELLIX
    struct Seen {
        ULONG position;
        std::vector<ULONG> words;
    };
    // Calls in the order received. Tests clear it between positions so that exactly one entry is
    // expected.
    std::vector<Seen> seen;
    // Returned by every metering method alike. Tests overwrite it to tell the answers of different
    // positions apart.
    HRESULT answer = 0x00330000;
};

// One metering method in a uniform shape, so that methods with different signatures can be looped
// over: its position, a way to call it with samples, and the words those samples should turn into.
struct PellixCall {
    ULONG position;
    HRESULT (*invoke)(CManagerStudioTracks&, const CStudioData*);
    std::vector<ULONG> (*words)();
};
// The argument types are deduced from the method pointer, so a method whose signature changes gets
// matching samples without an edit here.
template <typename... P>
HRESULT InvokeWithSamples(CManagerStudioTracks& t,
                          HRESULT (CManagerStudioTracks::*f)(const CStudioData*, P...),
                          const CStudioData* h) {
    return (t.*f)(h, Sample<P>()...);
}
// Takes the method pointer for its type alone and does not call it. Because the types are deduced
// as in InvokeWithSamples, the expected words come from the same samples as the call.
template <typename... P>
std::vector<ULONG> SampleWords(HRESULT (CManagerStudioTracks::*)(const CStudioData*, P...)) {
    return Pack(Sample<P>()...);
}
// The list is built once, on first use. The macro pastes each tag onto StudioPellixMetering to
// name the method, and its lambdas capture nothing, which lets them convert to the plain function
// pointers of PellixCall.
const std::vector<PellixCall>& PellixCalls() {
    static const std::vector<PellixCall> calls = {
#define TARN_TEST_PELLIX_CALL(position, tag, name, params, args)                                  \
    {position,                                                                                  \
     [](CManagerStudioTracks& t, const CStudioData* h) {                                        \
         return InvokeWithSamples(t, &CManagerStudioTracks::StudioPellixMetering##tag, h);     \
     },                                                                                         \
     [] { return SampleWords(&CManagerStudioTracks::StudioPellixMetering##tag); }},
        TARN_PELLIX_METERING_METHODS(TARN_TEST_PELLIX_CALL)
#undef TARN_TEST_PELLIX_CALL
    };
    return calls;
}

// Adds real studio kernels to the fixture, because the metering calls go through a board's kernel
// to the module set on it.
class StudioPellixTest : public StudioTracksTest {
protected:
    // A real studio kernel on the board, so that its handler holds it.
    kernel::CStudioKernel* KernelOn(ULONG board) {
        static_cast<kernel::testing::TestControl*>(Factory(board)->Control())->status = 0;
        kernel::CStudioKernel* k = nullptr;
        EXPECT_EQ(Board(board)->CreateStudioKernel(2, 1, 1280, &k, 0), S_OK);
        return k;
    }
};

TEST_F(StudioPellixTest, EveryPositionReachesThePostMixBoardWithItsWords) {
    Boards({kernel::kProcessingPreMix, kernel::kProcessingPostMix});
    auto s = std::make_unique<CStudioData>();
    // One recorder per board, so that a call landing on the pre-mix board is seen and not merely
    // missed on the other.
    RecordingMetering meters[2];
    for (ULONG b = 0; b < 2; ++b) {
        s->m_pHandlers[b] = Board(b);
        s->m_pStudioKernels[b] = KernelOn(b);
        ASSERT_NE(s->m_pStudioKernels[b], nullptr);
        s->m_pStudioKernels[b]->SetPellixMetering(&meters[b]);
    }
    const CStudioData* studio = manager_->Studios().AddStudioData(std::move(s));
    // Checked before the loop, which would pass just as well over a list that had become shorter.
    ASSERT_EQ(PellixCalls().size(), 98u);
    for (const PellixCall& call : PellixCalls()) {
        SCOPED_TRACE(call.position);
        meters[1].seen.clear();
        // A different success code per position, for example 0x00330003 for position 3, so an
        // answer from another method would not match.
        meters[1].answer = static_cast<HRESULT>(0x00330000 + call.position);
        EXPECT_EQ(call.invoke(Tracks(), studio), meters[1].answer);
        ASSERT_EQ(meters[1].seen.size(), 1u);
        EXPECT_EQ(meters[1].seen[0].position, call.position);
        // Compares the number of words with the table the production code keeps for this position;
        // the next check compares their values and order.
        EXPECT_EQ(meters[1].seen[0].words.size(), kPellixWords.words[call.position]);
        EXPECT_EQ(meters[1].seen[0].words, call.words());
    }
    // The pre-mix board has a kernel and a module too, so it stays silent because of its mode and
    // not for lack of a receiver.
    EXPECT_TRUE(meters[0].seen.empty());
}

TEST_F(StudioPellixTest, NoPostMixBoardOrNoModuleAnswersForEveryPosition) {
    Boards({kernel::kProcessingPreMix, kernel::kProcessingPostMix});
    // One board, in mode 1: the single-board flag does not widen the post-mix rule.
    auto single = std::make_unique<CStudioData>();
    single->m_bSingleBoard = true;
    single->m_pHandlers[0] = Board(0);
    single->m_pStudioKernels[0] = KernelOn(0);
    RecordingMetering meter;
    // The module is present, which leaves the missing post-mix board as the cause of the E_FAIL
    // below.
    single->m_pStudioKernels[0]->SetPellixMetering(&meter);
    const CStudioData* one = manager_->Studios().AddStudioData(std::move(single));
    // A post-mix kernel without a metering module.
    auto bare = std::make_unique<CStudioData>();
    for (ULONG b = 0; b < 2; ++b) {
        bare->m_pHandlers[b] = Board(b);
        bare->m_pStudioKernels[b] = KernelOn(b);
    }
    const CStudioData* none = manager_->Studios().AddStudioData(std::move(bare));
    // The two refusals have different codes: E_FAIL when the studio has no post-mix board, S_FALSE
    // when that board's kernel has no metering module. S_FALSE is a success code, so a plain
    // FAILED test does not notice it.
    for (const PellixCall& call : PellixCalls()) {
        SCOPED_TRACE(call.position);
        EXPECT_EQ(call.invoke(Tracks(), one), E_FAIL);
        EXPECT_EQ(call.invoke(Tracks(), none), S_FALSE);
    }
    EXPECT_TRUE(meter.seen.empty());
    // A kernel the handler does not hold is never read.
    auto* stranger = reinterpret_cast<kernel::CStudioKernel*>(&meter);
    // Called on the handler directly, past the studio look-up. The pointer really leads to a
    // metering object, so it has to be compared with the kernels held and not followed. Two
    // methods with different argument lists are tried.
    EXPECT_EQ(Board(1)->PellixMetering03(stranger, 7), E_INVALIDARG);
    EXPECT_EQ(Board(1)->PellixMetering100(stranger), E_INVALIDARG);
    // Neither an I/O-devices platform nor a board: refused before the look-up.
    manager_->Platform().ReleaseHandlers();
    State().m_nPlateformType = TarnPT_ONDREL;
    // The same studio answered S_FALSE above and now gives E_FAIL. Its record still names the
    // released handlers, so the refusal has to come before they are used.
    EXPECT_EQ(PellixCalls().front().invoke(Tracks(), none), E_FAIL);
}

}  // namespace
}  // namespace tarn::com
