// The Tessel control against a core that serves "SM_Controller" from its byte layout alone, on
// a thread of the test: every word of every request is recorded, and the answers are scripted.

#include "tarn/kernel/rtx/host_rtx_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/named_event.h"
#include "platform/ipc/shared_memory.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "kivo/virtualasio/bridge_client.h"
#include "platform/sync/wait.h"
#include "tarn/kernel/rtx/rtx_native_factory.h"
#include "tarn/kernel/tests/vorak_fixture.h"
#include "vncommon/channel/controller_payloads.h"
#include "vncommon/channel/engine_start_record.h"
#include "vncommon/channel/host_insert_layout.h"
#include "vncommon/channel/playback_messages.h"
#include "vncommon/channel/rtx_command_block.h"
#include "vncommon/channel/virtualasio_layout.h"

namespace tarn::kernel {
namespace {

using namespace std::chrono_literals;
using namespace ::channel;
using Bytes = std::vector<BYTE>;

// Appends the raw bytes of each argument in order with nothing between them, so the argument's
// type decides the width: DWORD{7} gives 07 00 00 00, and a LONGLONG gives eight bytes. A gap in a
// record has to be spelled out as a value of its own, as the SetPlaybackTrackLoopStart row does
// with DWORD{0} between the track and the 64-bit position.
template <class... T>
Bytes Pack(T... values) {
    Bytes out;
    (
        [&] {
            const auto* p = reinterpret_cast<const BYTE*>(&values);
            out.insert(out.end(), p, p + sizeof(values));
        }(),
        ...);
    return out;
}

// One request as Serve reads it from the mailbox: type at byte 0, sub at 4, the three argument
// words at 8, 12 and 16. Byte 20 is the result word, which Serve writes, and the payload starts at
// 24. It is a copy, so it stays valid after the answer has overwritten the mailbox.
struct Request {
    LONG type = 0;
    LONG sub = 0;
    LONG args[3] = {};
    Bytes payload;  // the whole 2048 bytes as the host left them
};

// What a script returns for one request. A default Answer is S_OK with no bytes, which leaves the
// payload area as the host wrote it. A script must keep out within kRtxPayloadSize, because Serve
// copies its full length.
struct Answer {
    HRESULT result = S_OK;
    Bytes out;
};

// The core's end of the channel, from the mailbox's bytes.
class MailboxPeer {
public:
    using Script = std::function<Answer(const Request&)>;

    // Opens the mailbox and the four events by name, so the control must have been initialised
    // first. The thread starts only when all five are there. Otherwise it stays unstarted and
    // Running() is false, which SetUp turns into a failed assertion instead of a test that hangs.
    MailboxPeer() {
        memory_ = platform::SharedMemory::Open(kControllerMemoryName);
        go_ = platform::NamedEvent::Open(kH2TGoEventName);
        done_ = platform::NamedEvent::Open(kH2TDoneEventName);
        t2hGo_ = platform::NamedEvent::Open(kT2HGoEventName);
        t2hDone_ = platform::NamedEvent::Open(kT2HDoneEventName);
        if (memory_ && go_ && done_ && t2hGo_ && t2hDone_) {
            thread_ = std::thread([this] { Serve(); });
        }
    }
    // Serve looks at quit_ between waits of 20 ms, so the join is short for a peer that is still
    // idle. After an exit command Serve has returned already, but its thread still has to be
    // joined here, or destroying the std::thread would end the process.
    ~MailboxPeer() {
        quit_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Tells that the thread was started and not yet joined. It stays true after an exit command
    // has ended Serve.
    bool Running() const { return thread_.joinable(); }

    // Takes the lock that Serve holds while it runs a script, so a script is not swapped in the
    // middle of a call. For the same reason a script must not call SetScript, Take or CountOf: the
    // mutex is not recursive and the peer's thread would block on itself.
    void SetScript(Script script) {
        std::lock_guard lock(lock_);
        script_ = std::move(script);
    }
    // Empties the record as it returns it, so each stage of a test sees only its own requests.
    // This also sets CountOf back to zero.
    std::vector<Request> Take() {
        std::lock_guard lock(lock_);
        return std::exchange(requests_, {});
    }
    // Count of requests of one type so far.
    std::size_t CountOf(LONG type) {
        // Counts what has arrived since the last Take and leaves the record in place, so a running
        // total can be read several times, as the allocator address tests do.
        std::lock_guard lock(lock_);
        std::size_t n = 0;
        for (const auto& r : requests_) n += r.type == type ? 1 : 0;
        return n;
    }

private:
    BYTE* Mailbox(std::size_t at) const { return static_cast<BYTE*>(memory_->Data()) + at; }
    static LONG Word(const BYTE* p, std::size_t at) {
        LONG v;
        std::memcpy(&v, p + at, 4);
        return v;
    }

    // Answers one request per signal of go_: copy the request out, record it, ask the script,
    // write result and output, echo the stamp, set done_. The request is recorded before the host
    // is released, so a test that calls Sent() after a sender has returned finds it there.
    void Serve() {
        while (!quit_) {
            // The timeout is there for quit_: with an endless wait the destructor's join would not
            // return when no further request comes.
            if (platform::WaitOne(*go_, 20ms).status != platform::WaitStatus::Signaled) continue;
            BYTE* box = Mailbox(0);
            auto& mailboxes = *static_cast<RtxControllerMemory*>(memory_->Data());
            // The stamp is read with the request and stored as the answer's stamp only after the
            // result and the output are in place, and before done_ is set. Whoever wakes on the
            // event then finds a complete answer under the stamp of its own request.
            const std::uint32_t stamp = RequestStamp(mailboxes).load();
            Request request;
            request.type = Word(box, 0);
            request.sub = Word(box, 4);
            for (int i = 0; i < 3; ++i) request.args[i] = Word(box, 8 + 4 * i);
            // The whole payload is copied before the script runs, because the answer goes into the
            // same bytes at 24 and would overwrite what the host sent.
            request.payload.assign(box + 24, box + 24 + kRtxPayloadSize);
            Answer answer;
            // The exit command is recorded but does not reach the script. TearDown stops the
            // control after the test body has ended, when the locals that many scripts capture by
            // reference no longer exist.
            if (request.type != RTX_MSG_CONTROLLER_EXIT) {
                std::lock_guard lock(lock_);
                requests_.push_back(request);
                if (script_) answer = script_(request);
            } else {
                std::lock_guard lock(lock_);
                requests_.push_back(request);
            }
            std::memcpy(box + 20, &answer.result, 4);
            // Only the answer's own length is written, so the bytes behind it still hold the
            // request. With a four-byte answer, payload bytes 4 and up are what the host sent.
            if (!answer.out.empty()) std::memcpy(box + 24, answer.out.data(), answer.out.size());
            AnswerStamp(mailboxes).store(stamp);
            done_->Set();
            // The exit is answered like the other commands first, and then the peer plays the end
            // of the process. It writes type 0 into the second block, right behind the first,
            // signals t2hGo_, gives the host up to 5 s to confirm, and signals the died event.
            // Serve then returns, so a control that has been stopped gets no more answers from
            // this peer.
            if (request.type == RTX_MSG_CONTROLLER_EXIT) {
                // The quit request back to the host, then the end of the process.
                BYTE* back = Mailbox(sizeof(RtxCommandBlock));
                const LONG zero = 0;
                std::memcpy(back, &zero, 4);
                t2hGo_->Set();
                platform::WaitOne(*t2hDone_, 5s);
                if (auto died = platform::NamedEvent::Create(kDiedEventName,
                                                             platform::ResetMode::Auto, false)) {
                    died->Set();
                }
                return;
            }
        }
    }

    std::unique_ptr<platform::SharedMemory> memory_;
    std::unique_ptr<platform::NamedEvent> go_, done_, t2hGo_, t2hDone_;
    std::mutex lock_;
    Script script_;
    std::vector<Request> requests_;
    // Atomic because the test's thread sets it while Serve reads it without taking lock_.
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

// Each test gets a fresh control and a peer that answers S_OK with no output until a script is
// set. The test calls a method of the control on its own thread, the peer answers on the other,
// and Sent() hands over what was recorded in between.
class HostRtxControllerTest : public ipc_test::IpcTest {
protected:
    static constexpr ULONG kFrame = 64;

    // The order matters: allocator size and timeout are set before Init, and the peer comes after
    // it because it opens by name what the control has made. The 5 s timeout bounds an exchange
    // that gets no answer. The heap is kept at 1 MiB, a size on which several address tests rely.
    void SetUp() override {
        IpcTest::SetUp();
        control_ = std::make_unique<CHostRtxController>(kFrame);
        control_->SetAllocatorSize(1u << 20);
        control_->SetExchangeTimeout(5s);
        ASSERT_TRUE(control_->Init(nullptr));
        peer_ = std::make_unique<MailboxPeer>();
        ASSERT_TRUE(peer_->Running());
    }
    // The control is stopped while the peer still runs, since Stop has to get its exit command
    // answered. Only then is the peer joined, and the control goes last. The null checks let
    // TearDown run after a SetUp that failed half way.
    void TearDown() override {
        if (control_) {
            EXPECT_EQ(control_->Stop(), S_OK);
        }
        peer_.reset();
        control_.reset();
        IpcTest::TearDown();
    }

    // Requests other than the exit command.
    std::vector<Request> Sent() { return peer_->Take(); }

    // The host-insert block and the track blocks, which Vorak makes when the engine starts.
    struct EngineBlocks {
        // Owned by the test that declares the struct. The blocks must stay alive from the engine
        // start until the control has stopped the engine.
        std::unique_ptr<platform::SharedMemory> insert, playback, record, info;
        // Called from a script on the peer's thread, before the start command is answered, so the
        // blocks exist by the time StartEngine goes on to open them. The check of insert makes a
        // second engine start in the same test reuse the first set.
        void MakeOnce() {
            if (insert) return;
            insert = platform::SharedMemory::Create(
                kHostInsertMemoryName,
                kHostInsertGeometry.BlockSize(CHostRtxController::kHostInsertChannels, kFrame));
            playback = platform::SharedMemory::Create(kPlaybackVarsName, kPlaybackVarsSize);
            record = platform::SharedMemory::Create(kRecordVarsName, kRecordVarsSize);
            info = platform::SharedMemory::Create(kPlaybackInterruptInfoName,
                                                  sizeof(PlaybackInterruptInfo));
        }
    };

    // In place from the fixture's construction, before SetUp makes the control. The control reads
    // the debug settings as it is constructed, so a machine's own settings would otherwise decide
    // whether LogEvent sends anything.
    platform::testing::TempRegistry registry_;
    std::unique_ptr<CHostRtxController> control_;
    std::unique_ptr<MailboxPeer> peer_;
};

// ---- the sender table -----------------------------------------------------------------------

TEST_F(HostRtxControllerTest, EverySenderWritesItsCommandWordsAndPayload) {
    // One sender per row: the call, the command words it must leave in the mailbox, the scripted
    // answer and the result the caller must see. The loop below runs the rows in order against one
    // control, so a row may rely only on state that is set before the table.
    struct Row {
        const char* name;
        std::function<LONG(CHostRtxController&)> call;
        LONG type;
        LONG sub;
        // Compared as a prefix, so a row states just the bytes that matter. An empty list checks
        // nothing of the payload, as for the commands that only ask.
        Bytes payload;             // what must lead the payload
        Answer answer;             // what the core answers
        LONG expected;             // what the call returns
        std::function<void()> check = [] {};
    };
    // These outputs are shared by many rows; word alone serves seven of them. That works because a
    // row's check runs straight after its own call, before the next row can overwrite the value.
    DWORD word = 0;
    FLOAT loads[2] = {};
    FLOAT ratio = 0;
    LONGLONG position = 0;
    BYTE byte = 0;
    BYTE info[kLiveInfoRecordSize] = {};
    BYTE devices[kIODevicesInfoRecordSize] = {};
    BYTE ioOut[8] = {};
    const BYTE ioIn[3] = {1, 2, 3};
    const BYTE board[28] = {1, 0, 0, 0, 9};
    // A full record of one repeated byte: the GetLiveInInfo row then looks at the last byte of
    // info, which shows that the copy reaches the record's end.
    Bytes longAnswer(kLiveInfoRecordSize, 0xAB);
    const FLOAT half = 0.5f;

    // Puts 0x12000 inside the heap, 0x10000 to 0x20000. A module address outside the heap is
    // refused with nothing sent, and the module rows would then fail on the count of requests.
    control_->SetHeapRange(0x10000, 0x10000);
    // The expected bytes show conversions in the senders. 96000 is 0x17700 and travels as 00 77 01
    // 00. The third argument of SetSamplingRate arrives as 4 when it is 4, but as 0 when it is 7.
    // AddModule and ReplaceModule send the place plus one, 3 as 4 and 9 as 10. DisconnectPatch
    // fills the priority it does not take with -1. The position 0x100000002 travels low half
    // first, as the words 2 and 1.
    const std::vector<Row> rows = {
        {"SetDbgPrintfMode", [](auto& c) { return c.SetDbgPrintfMode(7); }, 13, 0, Pack(DWORD{7}), {}, S_OK},
        {"EnableUserEventLog", [](auto& c) { return c.EnableUserEventLog(true); }, 14, 0, {1}, {}, S_OK},
        {"EnableParallelPortDebug", [](auto& c) { return c.EnableParallelPortDebug(true); }, 17, 0, {1}, {}, S_OK},
        // Whatever the core says, the debug bits answer 0.
        {"SetDebugOption", [](auto& c) { return c.SetDebugOption(0x12, 0x34); }, 18, 0, {0x34, 0x12, 0, 0}, {E_FAIL, {}}, 0},
        {"EnablePerfMonCounters", [](auto& c) { return c.EnablePerfMonCounters(false); }, 19, 0, {0}, {}, S_OK},
        {"GetHardwareStatus", [&](auto& c) { return c.GetHardwareStatus(&word); }, 30, 0, {}, {S_OK, Pack(DWORD{0x80010004})}, S_OK,
         [&] { EXPECT_EQ(word, 0x80010004u); }},
        {"SetDirectIOBlockSize", [](auto& c) { return c.SetDirectIOBlockSize(512); }, 33, 0, Pack(DWORD{512}), {}, S_OK},
        {"SetBoardDmaLayout", [&](auto& c) { return c.SetBoardDmaLayout(board, sizeof board); }, 34, 0, Bytes(board, board + 28), {}, S_OK},
        {"SetSamplingRate", [](auto& c) { return c.SetSamplingRate(96000, TarnAM_DSD64, 7, 3); }, 35, 0,
         {0x00, 0x77, 0x01, 0x00, 2, 3, 0, 0}, {}, S_OK},
        {"SetSamplingRate (requests and zero travel as 0)", [](auto& c) { return c.SetSamplingRate(44100, TarnAM_BESTCHOICE, 4, 0); }, 35, 0,
         {0x44, 0xAC, 0x00, 0x00, 0, 0, 4, 0}, {}, S_OK},
        {"SyncSamplingRate", [](auto& c) { return c.SyncSamplingRate(96000); }, 36, 0, Pack(DWORD{96000}), {}, S_OK},
        {"CommitSamplingRate", [](auto& c) { return c.CommitSamplingRate(96000); }, 37, 0, Pack(DWORD{96000}), {E_INVALIDARG, {}}, E_INVALIDARG},
        {"SetHostInsertBufferSize", [](auto& c) { return c.SetHostInsertBufferSize(256); }, 38, 0, Pack(DWORD{256}), {}, S_OK},
        {"GetHostInsertBufferSize", [&](auto& c) { return c.GetHostInsertBufferSize(&word); }, 39, 0, {}, {S_OK, Pack(DWORD{128})}, S_OK,
         [&] { EXPECT_EQ(word, 128u); }},
        {"SetVirtualASIOBufferSize", [](auto& c) { return c.SetVirtualASIOBufferSize(64); }, 40, 0, Pack(DWORD{64}), {}, S_OK},
        {"GetVirtualASIOBufferSize", [&](auto& c) { return c.GetVirtualASIOBufferSize(&word); }, 41, 0, {}, {S_OK, Pack(DWORD{32})}, S_OK,
         [&] { EXPECT_EQ(word, 32u); }},
        {"GetEntryPoint", [&](auto& c) { ULONG e = 0; LONG r = c.GetEntryPoint(7, &e); word = e; return r; }, 55, 0, Pack(DWORD{7}),
         {S_OK, Pack(DWORD{0x4000})}, S_OK, [&] { EXPECT_EQ(word, 0x4000u); }},
        {"AddModule", [](auto& c) { return c.AddModule(0x12000, 3); }, 56, 0, Pack(DWORD{0x12000}, DWORD{4}), {}, S_OK},
        {"RemoveModule", [](auto& c) { return c.RemoveModule(0x12000); }, 57, 0, Pack(DWORD{0x12000}), {}, S_OK},
        {"ReplaceModule", [](auto& c) { return c.ReplaceModule(0x12000, 9); }, 58, 0, Pack(DWORD{0x12000}, DWORD{10}), {}, S_OK},
        {"GetLiveInInfo", [&](auto& c) { return c.GetLiveInInfo(3, info); }, 125, 0, Pack(DWORD{3}), {S_OK, longAnswer}, S_OK,
         [&] { EXPECT_EQ(info[kLiveInfoRecordSize - 1], 0xAB); }},
        {"GetLiveOutInfo", [&](auto& c) { return c.GetLiveOutInfo(4, info); }, 126, 0, Pack(DWORD{4}), {S_OK, longAnswer}, S_OK},
        {"GetMonitorInfo", [&](auto& c) { return c.GetMonitorInfo(5, info); }, 127, 0, Pack(DWORD{5}), {S_OK, longAnswer}, S_OK},
        {"GetDevicesInfo", [&](auto& c) { return c.GetDevicesInfo(devices); }, 140, 0, {}, {S_OK, Bytes(40, 0x3C)}, S_OK,
         [&] { EXPECT_EQ(devices[39], 0x3C); }},
        {"LoadRtdll", [&](auto& c) { return c.LoadRtdll(u"ab", &word); }, 160, 0, {'a', 0, 'b', 0, 0, 0}, {S_OK, Pack(DWORD{77})}, S_OK,
         [&] { EXPECT_EQ(word, 77u); }},
        {"ConnectPatch", [](auto& c) { return c.ConnectPatch(1, 2, 1, 4); }, 161, 0, Pack(LONG{1}, LONG{2}, LONG{1}, LONG{4}), {}, S_OK},
        {"DisconnectPatch", [](auto& c) { return c.DisconnectPatch(1, 2, 0); }, 162, 0, Pack(LONG{1}, LONG{2}, LONG{0}, LONG{-1}), {}, S_OK},
        {"ReconnectPatch", [](auto& c) { return c.ReconnectPatch(5, 6, 0, 8); }, 163, 0, Pack(LONG{5}, LONG{6}, LONG{0}, LONG{8}), {}, S_OK},
        {"GetLoad", [&](auto& c) { return c.GetLoad(1, &loads[0], &loads[1]); }, 180, 0, Pack(DWORD{1}), {S_OK, Pack(0.25f, 0.75f)}, S_OK,
         [&] { EXPECT_EQ(loads[0], 0.25f); EXPECT_EQ(loads[1], 0.75f); }},
        {"SetPlaybackTrackPosition", [](auto& c) { return c.SetPlaybackTrackPosition(3, 0x100000002LL); }, 202, 1,
         Pack(DWORD{3}, DWORD{0}, DWORD{2}, DWORD{1}), {}, S_OK},
        {"StopPlaybackProcessing", [](auto& c) { return c.StopPlaybackProcessing(); }, 202, 3, {}, {}, S_OK},
        {"StartPlaybackProcessing", [](auto& c) { return c.StartPlaybackProcessing(); }, 202, 4, {}, {}, S_OK},
        {"ApplyTrackFlushes", [](auto& c) { return c.ApplyTrackFlushes(); }, 202, 5, {}, {}, S_OK},
        {"ComputePlaybackTrackPosition", [&](auto& c) { return c.ComputePlaybackTrackPosition(2, -5, &position); }, 202, 15,
         Pack(DWORD{2}, DWORD{0}, LONGLONG{-5}), {S_OK, Pack(LONGLONG{1} << 40)}, S_OK, [&] { EXPECT_EQ(position, LONGLONG{1} << 40); }},
        {"CommitPlaybackPositions", [](auto& c) { return c.CommitPlaybackPositions(); }, 202, 18, {}, {}, S_OK},
        {"ResetPlaybackPositions", [](auto& c) { return c.ResetPlaybackPositions(); }, 202, 20, {}, {}, S_OK},
        {"GetCommunicationOverload", [&](auto& c) { return c.GetCommunicationOverload(&byte); }, 202, 28, {}, {S_OK, {1, 0xEE}}, S_OK,
         [&] { EXPECT_EQ(byte, 1); }},
        {"SetPlaybackTrackSpeedRatio", [&](auto& c) { return c.SetPlaybackTrackSpeedRatio(6, half); }, 202, 30, Pack(DWORD{6}, half), {}, S_OK},
        {"GetPlaybackTrackSpeedRatio", [&](auto& c) { return c.GetPlaybackTrackSpeedRatio(6, &ratio); }, 202, 31, Pack(DWORD{6}),
         {S_OK, Pack(1.5f)}, S_OK, [&] { EXPECT_EQ(ratio, 1.5f); }},
        {"SetPlaybackTrackScrubQuality", [](auto& c) { return c.SetPlaybackTrackScrubQuality(6, 2); }, 202, 33, Pack(DWORD{6}, DWORD{2}), {}, S_OK},
        {"SetScrubQuality", [](auto& c) { return c.SetScrubQuality(1, 9); }, 202, 34, Pack(DWORD{1}, DWORD{9}), {}, S_OK},
        {"ApplyPlaybackTrackOffsets", [](auto& c) { return c.ApplyPlaybackTrackOffsets(); }, 202, 41, {}, {}, S_OK},
        {"CommitPlaybackTrackSwitches", [](auto& c) { return c.CommitPlaybackTrackSwitches(); }, 202, 43, {}, {}, S_OK},
        {"LockPlaybackTracks", [](auto& c) { return c.LockPlaybackTracks(); }, 202, 50, {}, {}, S_OK},
        {"UnlockPlaybackTracks", [](auto& c) { return c.UnlockPlaybackTracks(); }, 202, 51, {}, {}, S_OK},
        {"EnablePlaybackTrackLoopPlay", [](auto& c) { return c.EnablePlaybackTrackLoopPlay(4, 1); }, 202, 52, Pack(DWORD{4}, DWORD{1}), {}, S_OK},
        {"SetPlaybackTrackLoopStart", [](auto& c) { return c.SetPlaybackTrackLoopStart(4, 96000); }, 202, 53,
         Pack(DWORD{4}, DWORD{0}, LONGLONG{96000}), {}, S_OK},
        {"SetPlaybackTrackLoopPlayLength", [](auto& c) { return c.SetPlaybackTrackLoopPlayLength(4, 480); }, 202, 54, Pack(DWORD{4}, DWORD{480}), {}, S_OK},
        {"GetPlaybackTrackLoopCount", [&](auto& c) { return c.GetPlaybackTrackLoopCount(4, &byte); }, 202, 55, Pack(DWORD{4}), {S_OK, {3, 0xEE}}, S_OK,
         [&] { EXPECT_EQ(byte, 3); }},
        {"SetPlaybackTrackLoopPlayNumberOfLoop", [](auto& c) { return c.SetPlaybackTrackLoopPlayNumberOfLoop(4, 2); }, 202, 56, Pack(DWORD{4}, DWORD{2}), {}, S_OK},
        {"AddRecordSegment", [](auto& c) { return c.AddRecordSegment(7, 1, 100, 200); }, 203, 1,
         Pack(DWORD{7}, LONG{1}, LONGLONG{100}, LONGLONG{200}), {}, S_OK},
        {"SetDsdMode", [](auto& c) { return c.SetDsdMode(2); }, 220, 0, Pack(DWORD{2}), {}, S_OK},
        {"SetDsdMode (other options travel as 0)", [](auto& c) { return c.SetDsdMode(3); }, 220, 0, Pack(DWORD{0}), {}, S_OK},
        {"GetChannelAudioDataFormat", [&](auto& c) { return c.GetChannelAudioDataFormat(0x1234, &word); }, 240, 0, Pack(DWORD{0x1234}),
         {S_OK, Pack(DWORD{16})}, S_OK, [&] { EXPECT_EQ(word, 16u); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The row is captured by reference, which holds because rows outlives the loop. The next
        // iteration replaces the script before it makes its call.
        peer_->SetScript([&](const Request&) { return row.answer; });
        EXPECT_EQ(row.call(*control_), row.expected);
        const auto sent = Sent();
        // Exactly one request per call: a sender that asked something extra, or nothing at all,
        // fails here before its words are looked at.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, row.type);
        EXPECT_EQ(sent[0].sub, row.sub);
        // The senders in the table put their values in the payload and leave the three argument
        // words at 0. The device command below is the one that uses them.
        for (LONG a : sent[0].args) EXPECT_EQ(a, 0);
        EXPECT_EQ(Bytes(sent[0].payload.begin(), sent[0].payload.begin() + row.payload.size()), row.payload);
        row.check();
    }

    // The I/O device command carries its own argument words.
    peer_->SetScript([](const Request&) { return Answer{S_OK, {9, 8, 7, 6, 5, 4, 3, 2, 1}}; });
    // The packing, with this call's numbers: 2, 5 and 6 go into one word as 0x020506, 16 and 4
    // into sub as 0x1004, and the sizes 3 in and 8 out into the third word as 0x00030008. The time
    // of 500 has the second word to itself. The core offers nine bytes, and the eighth of them, 2,
    // must be the last one stored.
    EXPECT_EQ(control_->SendIODeviceIOControl(2, 5, 6, 16, 4, ioIn, 3, ioOut, 8, 500), S_OK);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 128);
    EXPECT_EQ(sent[0].sub, (16 << 8) | 4);
    EXPECT_EQ(sent[0].args[0], 0x020506);
    EXPECT_EQ(sent[0].args[1], 500);
    EXPECT_EQ(sent[0].args[2], (3 << 16) | 8);
    EXPECT_EQ(Bytes(sent[0].payload.begin(), sent[0].payload.begin() + 3), Bytes(ioIn, ioIn + 3));
    EXPECT_EQ(ioOut[7], 2);  // eight bytes taken, not nine
}

// Each payload of more than one field, as this side writes it, read back through the declared
// record that Vorak reads.
TEST_F(HostRtxControllerTest, EveryPayloadReadsBackAsItsDeclaredRecord) {
    // Both settings are needed for the rows to send at all: LogEvent and LogEventValue send
    // nothing while the user event log is off, and the module row needs 0x12000 inside the heap.
    control_->SetUserEventLogEnabled(true);
    control_->SetHeapRange(0x10000, 0x10000);
    struct Row {
        const char* name;
        std::function<LONG(CHostRtxController&)> call;
        std::function<void(const RtxCommandBlock&)> check;
    };
    // The values are picked so that a wrong width or order shows. -(1LL << 40) survives only if
    // both halves and the sign arrive, and the record segment's end, 1LL << 33, would read as 0 if
    // it were cut to 32 bits. SetSamplingRate uses 3 and 2 for its last two arguments, which tells
    // valueA from valueB.
    const std::vector<Row> rows = {
        {"SetSamplingRate", [](auto& c) { return c.SetSamplingRate(96000, TarnAM_DSD64, 3, 2); },
         [](const RtxCommandBlock& b) {
             const auto p = ReadPayload<SamplingRatePayload>(b);
             EXPECT_EQ(p.rateHz, 96000);
             EXPECT_EQ(p.audioMode, 2);
             EXPECT_EQ(p.valueB, 2);
             EXPECT_EQ(p.valueA, 3);
         }},
        {"AddModule", [](auto& c) { return c.AddModule(0x12000, 3); },
         [](const RtxCommandBlock& b) {
             EXPECT_EQ(ReadPayload<KernelPayload>(b).kernel, 0x12000u);
             EXPECT_EQ(ReadPayload<KernelPayload>(b).priority, 4u);
         }},
        {"ReconnectPatch", [](auto& c) { return c.ReconnectPatch(5, 6, 1, 8); },
         [](const RtxCommandBlock& b) {
             const auto p = ReadPayload<EffectPayload>(b);
             EXPECT_EQ(p.kernel, 5u);
             EXPECT_EQ(p.effect, 6u);
             EXPECT_EQ(p.inputSide, 1);
             EXPECT_EQ(p.priority, 8);
         }},
        {"DisconnectPatch", [](auto& c) { return c.DisconnectPatch(5, 6, 0); },
         [](const RtxCommandBlock& b) { EXPECT_EQ(ReadPayload<EffectPayload>(b).priority, -1); }},
        {"LogEvent", [](auto& c) { return c.LogEvent(1, 2, 3, 4); },
         [](const RtxCommandBlock& b) {
             const auto p = ReadPayload<LogEventPayload>(b);
             EXPECT_EQ(p.id, 1);
             EXPECT_EQ(p.value, 2);
             EXPECT_EQ(p.object, 3);
             EXPECT_EQ(p.detail, 4);
         }},
        {"LogEventValue", [](auto& c) { return c.LogEventValue(5, -9); },
         [](const RtxCommandBlock& b) {
             EXPECT_EQ(ReadPayload<LogEventValuePayload>(b).id, 5);
             EXPECT_EQ(ReadPayload<LogEventValuePayload>(b).value, -9);
         }},
        {"SetPlaybackTrackPosition",
         [](auto& c) { return c.SetPlaybackTrackPosition(3, -(1LL << 40)); },
         [](const RtxCommandBlock& b) {
             EXPECT_EQ(ReadPayload<TrackValuePayload>(b).track, 3u);
             EXPECT_EQ(ReadPayload<TrackValuePayload>(b).value, -(1LL << 40));
         }},
        {"SetPlaybackTrackLoopStart", [](auto& c) { return c.SetPlaybackTrackLoopStart(4, 96000); },
         [](const RtxCommandBlock& b) {
             EXPECT_EQ(ReadPayload<TrackValuePayload>(b).value, 96000);
         }},
        {"SetPlaybackTrackSpeedRatio",
         [](auto& c) { return c.SetPlaybackTrackSpeedRatio(6, 0.5f); },
         [](const RtxCommandBlock& b) {
             EXPECT_EQ(ReadPayload<TrackRatioPayload>(b).track, 6u);
             EXPECT_EQ(ReadPayload<TrackRatioPayload>(b).ratio, 0.5f);
         }},
        {"SetPlaybackTrackLoopPlayLength",
         [](auto& c) { return c.SetPlaybackTrackLoopPlayLength(4, 2560); },
         [](const RtxCommandBlock& b) {
             EXPECT_EQ(ReadPayload<TrackWordPayload>(b).track, 4u);
             EXPECT_EQ(ReadPayload<TrackWordPayload>(b).value, 2560u);
         }},
        {"SetScrubQuality", [](auto& c) { return c.SetScrubQuality(1, 4); },
         [](const RtxCommandBlock& b) {
             EXPECT_EQ(ReadPayload<ScrubQualityPayload>(b).factor, 4u);
         }},
        {"AddRecordSegment", [](auto& c) { return c.AddRecordSegment(7, -1, 100, 1LL << 33); },
         [](const RtxCommandBlock& b) {
             const auto p = ReadPayload<RecordSegmentPayload>(b);
             EXPECT_EQ(p.track, 7u);
             EXPECT_EQ(p.value, -1);
             EXPECT_EQ(p.start, 100);
             EXPECT_EQ(p.end, 1LL << 33);
         }},
    };
    // No script is set, so the peer's default Answer gives each call its S_OK.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(*control_), S_OK);
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        // ReadPayload takes a whole command block, so the recorded payload is put into an
        // otherwise zero one. What the check reads is thus the sender's bytes and not leftovers of
        // the mailbox.
        RtxCommandBlock block{};
        std::memcpy(block.payload, sent[0].payload.data(), kRtxPayloadSize);
        row.check(block);
    }
}

// The record the factory builds, sent by the engine start, read the way Vorak reads it.
TEST_F(HostRtxControllerTest, TheEngineStartRecordReadsBackAsVorakReadsIt) {
    // The rings go into the heap: the core's address of it is known first.
    peer_->SetScript([](const Request&) { return Answer{S_OK, Pack(DWORD{0x1000})}; });
    // Makes the control ask for the allocator's address now, while the script still answers
    // 0x1000. The answer is kept, so the next script need not know that command, and StartEngine
    // can place its rings.
    ASSERT_NE(control_->GetOffset(), 0u);
    // Drops the address query from the record, so that the engine start is the only request
    // counted below.
    Sent();
    EngineBlocks blocks;
    peer_->SetScript([&](const Request& r) {
        if (r.type == RTX_MSG_CONTROLLER_INIT) blocks.MakeOnce();
        return Answer{};
    });
    TesselMemoryRecord memory{};
    // Each word gets its own number, so a field filled from the wrong word shows which one it
    // took: 0x2001 is word 1 and 0x200D is word 13. Equal values would let two swapped fields
    // pass.
    for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<LONG>(0x2000 + i);
    IODevicesNetworkConfig network{};
    network.enabled = 1;
    network.mode = kNetworkModeRavenna;
    network.macAddress[5] = 0x5E;
    const std::vector<BYTE> built = BuildEngineStartRecord(
        memory, kFrame, 0, u"Host", reinterpret_cast<const BYTE*>(&network), {0x1111, 0x2222});
    ASSERT_EQ(built.size(), EngineStartRecordSize(2));
    // The built record carries no ring addresses of its own; StartEngine puts them into the copy
    // it sends. That is why the ring fields below are compared with the control's getters, and
    // with 0 to show that the rings were really allocated.
    ASSERT_EQ(control_->StartEngine(built.data(), static_cast<DWORD>(built.size())), S_OK);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EngineStartPayload payload;
    std::memcpy(payload, sent[0].payload.data(), sizeof payload);
    const EngineStartRecord start = ReadEngineStartRecord(payload);
    EXPECT_EQ(start.heapAddress, 0x2001u);
    EXPECT_EQ(start.heapSize, 0x2003u);
    EXPECT_EQ(start.hostInsertAddress, 0x2004u);
    EXPECT_EQ(start.hostInsertSize, 0x2006u);
    EXPECT_EQ(start.thirdBlockAddress, 0x2007u);
    EXPECT_EQ(start.thirdBlockSize, 0x2009u);
    EXPECT_EQ(start.regionAddresses[3], 0x200Du);
    EXPECT_EQ(start.regionSizes[0], 0x200Eu);
    EXPECT_EQ(start.frameSize, kFrame);
    EXPECT_EQ(start.virtualAsioChannels, 0u);
    EXPECT_EQ(std::u16string(start.virtualAsioName), u"Host");
    EXPECT_EQ(start.network.mode, kNetworkModeRavenna);
    EXPECT_EQ(start.network.macAddress[5], 0x5E);
    EXPECT_EQ(start.playbackRing, control_->PlaybackRingAddress());
    EXPECT_EQ(start.recordRing, control_->RecordRingAddress());
    EXPECT_NE(start.playbackRing, 0u);
    EXPECT_EQ(start.boardTable.count, 2u);
    EXPECT_EQ(start.boards[0].dmaWord, 0x1111u);
    EXPECT_EQ(start.boards[1].dmaWord, 0x2222u);
    // What the I/O devices manager parses starts at the table.
    const auto table = BoardTableBytes(payload);
    // The view runs from the table's offset to the end of the payload, not just over the boards in
    // use. Its first byte is the low byte of the count, 2 for the two boards given.
    EXPECT_EQ(table.size(), kRtxPayloadSize - offsetof(EngineStartRecord, boardTable));
    EXPECT_EQ(table[0], 2);
    EXPECT_EQ(control_->StopEngine(), S_OK);
    // More boards than the table holds build no record.
    EXPECT_TRUE(BuildEngineStartRecord(memory, kFrame, 0, nullptr, nullptr,
                                       std::vector<ULONG>(kMaxDspBoards + 1, 1))
                    .empty());
}

TEST_F(HostRtxControllerTest, SendersThatSendNothing) {
    // The calls down to the empty Sent() are refused or answered on the host's side. The event log
    // is off, a needed output pointer is null, or no engine runs for ConfigureControl to go
    // through.
    FLOAT load = 7, load2 = 7;
    EXPECT_EQ(control_->LogEvent(1, 2, 3, 4), E_FAIL);       // the user event log is off
    EXPECT_EQ(control_->LogEventValue(1, 2), E_FAIL);
    EXPECT_EQ(control_->SetTdmSlotModeA(1, 2), 0);
    EXPECT_EQ(control_->SetTdmSlotModeB(1, 2), 0);
    EXPECT_EQ(control_->ConfigureControl(1, 2, 3, 4, 5, 6, 7, 8, nullptr, 10, nullptr, 12), E_FAIL);
    EXPECT_EQ(control_->ConfigureControl2(1, 2, 3), E_FAIL);
    EXPECT_EQ(control_->GetLoad(0, nullptr, &load2), E_INVALIDARG);
    EXPECT_EQ(control_->GetCoreCount(nullptr), E_INVALIDARG);
    EXPECT_EQ(control_->LoadRtdll(std::u16string(1024, u'x').c_str(), nullptr), E_INVALIDARG);
    DWORD module = 0;
    // 1024 characters and the terminator take 1025 * 2 = 2050 bytes, two more than the payload of
    // 2048, so the name is refused before it is sent. The call before this one has the same name
    // but gets E_INVALIDARG, since a null output pointer is looked at first.
    EXPECT_EQ(control_->LoadRtdll(std::u16string(1024, u'x').c_str(), &module), -1);
    EXPECT_TRUE(Sent().empty());
    (void)load;

    // The switch also works on a live control: the same two calls that gave E_FAIL above now send
    // one request each.
    control_->SetUserEventLogEnabled(true);
    EXPECT_EQ(control_->LogEvent(1, 2, 3, 4), S_OK);
    EXPECT_EQ(control_->LogEventValue(5, 9), S_OK);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, 15);
    EXPECT_EQ(Bytes(sent[0].payload.begin(), sent[0].payload.begin() + 16), Pack(LONG{1}, LONG{2}, LONG{3}, LONG{4}));
    EXPECT_EQ(sent[1].type, 16);
    // The value sits in the fourth word, where LogEvent has its last argument, and the two words
    // between are sent as 0 instead of being left over from the LogEvent before.
    EXPECT_EQ(Bytes(sent[1].payload.begin(), sent[1].payload.begin() + 16), Pack(LONG{5}, LONG{0}, LONG{0}, LONG{9}));
}

TEST_F(HostRtxControllerTest, TheUserEventLogFollowsTheDebugSettings) {
    // The log is on only when both values are present and not 0; a missing value counts as off.
    // The last case uses 2 for the second value, so a comparison with exactly 1 would fail it.
    struct Case {
        std::optional<DWORD> core;
        std::optional<DWORD> inTarn;
        bool on;
    };
    for (const Case c : {Case{std::nullopt, 1, false}, Case{0, 1, false}, Case{1, std::nullopt, false},
                         Case{1, 0, false}, Case{1, 2, true}}) {
        auto key = platform::RegistryKey::LocalMachine().Create(u"Software\\Corvane\\Tarn\\Debug");
        ASSERT_TRUE(key);
        // Both values are removed first, because the key outlives a pass of the loop: without
        // this, nullopt would mean the value of the case before and not a missing one.
        key.value.DeleteValue(u"DebugEnableRTXUserEventLog");
        key.value.DeleteValue(u"DebugEnableRTXUserEventLogInTarn");
        if (c.core) key.value.SetDword(u"DebugEnableRTXUserEventLog", *c.core);
        if (c.inTarn) key.value.SetDword(u"DebugEnableRTXUserEventLogInTarn", *c.inTarn);
        // A new control for each case, since the settings are read at construction. It needs no
        // Init and no peer for this question.
        CHostRtxController control(kFrame);
        EXPECT_EQ(control.UserEventLogEnabled(), c.on);
    }
}

TEST_F(HostRtxControllerTest, TheCoreCountIsAskedOnceAndALoadFailureClearsTheOutputs) {
    // The failing answer carries 1.0 and 2.0 on purpose. The loads must then read 0, which rules
    // out both copying the output of a failed call and leaving the caller's 7 in place.
    peer_->SetScript([](const Request& r) {
        if (r.type == RTX_MSG_CONTROLLER_GET_CORE_COUNT) return Answer{S_OK, Pack(DWORD{6})};
        return Answer{E_FAIL, Pack(1.0f, 2.0f)};
    });
    ULONG count = 0;
    EXPECT_EQ(control_->GetCoreCount(&count), S_OK);
    EXPECT_EQ(count, 6u);
    // Set back to 0 so that the second 6 must have been written by the second call, while CountOf
    // shows that no second request was made for it.
    count = 0;
    EXPECT_EQ(control_->GetCoreCount(&count), S_OK);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(peer_->CountOf(RTX_MSG_CONTROLLER_GET_CORE_COUNT), 1u);

    FLOAT load = 7, load2 = 7;
    EXPECT_EQ(control_->GetLoad(0, &load, &load2), E_FAIL);
    EXPECT_EQ(load, 0.0f);
    EXPECT_EQ(load2, 0.0f);
}

// The engine-load figure is the busiest core's share by the processor monitor, the engine's
// overload answer (10.0) included; a failed reading writes nothing.
TEST_F(HostRtxControllerTest, TheEngineLoadFigureIsTheBusiestCoresShare) {
    // Each case lists three cores, and a new one must do so too: the control keeps the first core
    // count it gets, so the count scripted for the first case serves the others as well.
    const struct {
        const char* name;
        std::vector<float> loads;  // per core; a negative one fails
        LONG result;
        FLOAT figure;
    } cases[] = {
        {"idle", {0.0f, 0.0f, 0.0f}, S_OK, 0.0f},
        {"one busy core", {0.25f, 0.75f, 0.5f}, S_OK, 0.75f},
        {"overloaded", {0.25f, 10.0f, 0.5f}, S_OK, 10.0f},
        {"a core fails", {0.25f, -1.0f, 0.5f}, E_FAIL, 42.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first payload word names the core asked about. The second load in the answer is a
        // fixed 0.125, above the first load in the idle case, so a figure that mixed it in would
        // not come out as 0.
        peer_->SetScript([&c](const Request& r) {
            if (r.type == RTX_MSG_CONTROLLER_GET_CORE_COUNT)
                return Answer{S_OK, Pack(static_cast<DWORD>(c.loads.size()))};
            DWORD core = 0;
            std::memcpy(&core, r.payload.data(), sizeof core);
            const float load = core < c.loads.size() ? c.loads[core] : 0.0f;
            return load < 0 ? Answer{E_FAIL, {}} : Answer{S_OK, Pack(load, 0.125f)};
        });
        // A start value that no case can produce. It is also the figure expected of the failing
        // case, which proves that the output was left untouched.
        FLOAT figure = 42.0f;
        EXPECT_EQ(control_->GetEngineLoadFigure(&figure), c.result);
        EXPECT_EQ(figure, c.figure);
        if (c.result == S_OK) {
            // One query per core. A failed case is left out because the number of cores asked by
            // then is not part of what is tested.
            EXPECT_EQ(peer_->CountOf(RTX_MSG_CONTROLLER_GET_CORE_LOAD), 3u);
        }
        // Empties the record so that the count of load queries starts from zero in the next case.
        Sent();
    }
    EXPECT_EQ(control_->GetEngineLoadFigure(nullptr), E_INVALIDARG);
}

// ---- module range ---------------------------------------------------------------------------

TEST_F(HostRtxControllerTest, ModulesOutsideTheHeapAreRefusedWithoutSending) {
    struct Case {
        ULONG base, size, address;
        LONG expected;
    };
    // An address passes when it lies strictly above the base and address + 752 stays strictly
    // below the end. With the end at 0x20000, 0x20000 - 753 passes and 0x20000 - 752 does not. The
    // sums need 64 bits: 0xFFFFFFF0 + 752 wraps to 736 in 32 bits, which would look like a place
    // well inside the heap of the last case.
    const Case cases[] = {
        {0x10000, 0x10000, 0, 48},                   // no module
        {0x10000, 0x10000, 0x10000, 48},             // at the base: not strictly above
        {0x10000, 0x10000, 0x10001, S_OK},
        {0x10000, 0x10000, 0x20000 - 752, 48},       // ends at the heap's end
        {0x10000, 0x10000, 0x20000 - 753, S_OK},
        {0x10000, 0x10000, 0x30000, 48},
        // A heap at the top of the address space: the end would wrap in 32 bits.
        {0xFFFF0000, 0xFFFF, 0xFFFFFFF0, 48},
        {0xFFFF0000, 0xFFFF, 0xFFFF1000, S_OK},
        // A heap below an address near 2^32: a + 752 wraps to a small number in 32 bits.
        {0x100, 0x10000, 0xFFFFFFF0, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        control_->SetHeapRange(c.base, c.size);
        // Add, remove and replace share one range check, so each address must get the same answer
        // from all three, and either all three requests go out or none.
        EXPECT_EQ(control_->AddModule(c.address, 1), c.expected);
        EXPECT_EQ(control_->RemoveModule(c.address), c.expected);
        EXPECT_EQ(control_->ReplaceModule(c.address, 2), c.expected);
        EXPECT_EQ(Sent().size(), c.expected == S_OK ? 3u : 0u);
    }
}

// A Pellix rebuild takes a studio out of Vorak's list and back at its place: the control keeps
// the place Vorak accepted, and forgets it when Vorak refuses or the studio leaves.
TEST_F(HostRtxControllerTest, TheKernelPositionIsWhatVorakLastAccepted) {
    control_->SetHeapRange(0x10000, 0x10000);
    // Atomic because the test's thread changes it while the script reads it on the peer's thread.
    // One script can then answer both the accepted and the refused calls.
    std::atomic<LONG> status{S_OK};
    peer_->SetScript([&](const Request&) { return Answer{status.load(), {}}; });
    ULONG position = 77;
    // 160 is the answer for an address without a recorded place. It comes before the output
    // pointer is used, so a null pointer gets the same answer here.
    EXPECT_EQ(control_->GetModulePosition(0x12000, &position), 160);
    EXPECT_EQ(control_->GetModulePosition(0x12000, nullptr), 160);
    ASSERT_EQ(control_->AddModule(0x12000, 3), S_OK);
    ASSERT_EQ(control_->GetModulePosition(0x12000, &position), 0);
    // The place is kept as the caller gave it, 3, and not as the 4 that travels in the payload.
    EXPECT_EQ(position, 3u);
    status = E_FAIL;
    // A refused replace changes nothing: the recorded place stays 3 and does not become 9. A
    // refused remove likewise leaves the module known, since it is still in the core's list.
    EXPECT_EQ(control_->ReplaceModule(0x12000, 9), E_FAIL);
    ASSERT_EQ(control_->GetModulePosition(0x12000, &position), 0);
    EXPECT_EQ(position, 3u);
    EXPECT_EQ(control_->RemoveModule(0x12000), E_FAIL);
    EXPECT_EQ(control_->GetModulePosition(0x12000, &position), 0);
    status = S_OK;
    ASSERT_EQ(control_->ReplaceModule(0x12000, 9), S_OK);
    ASSERT_EQ(control_->GetModulePosition(0x12000, &position), 0);
    EXPECT_EQ(position, 9u);
    ASSERT_EQ(control_->RemoveModule(0x12000), S_OK);
    EXPECT_EQ(control_->GetModulePosition(0x12000, &position), 160);
    EXPECT_EQ(control_->AddModule(0x13000, 4), S_OK);
    status = E_INVALIDARG;
    // A refused add records no place for its own address and leaves that of the other module,
    // 0x13000, alone.
    EXPECT_EQ(control_->AddModule(0x12000, 5), E_INVALIDARG);
    EXPECT_EQ(control_->GetModulePosition(0x12000, &position), 160);
    ASSERT_EQ(control_->GetModulePosition(0x13000, &position), 0);
    EXPECT_EQ(position, 4u);
}

TEST_F(HostRtxControllerTest, TheHeapMappingOffsetIsAskedOnce) {
    peer_->SetScript([](const Request&) { return Answer{S_OK, Pack(DWORD{0x1000})}; });
    LONG offset = 0;
    ASSERT_EQ(control_->GetHeapMappingOffset(&offset), S_OK);
    const auto host = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(control_->AllocatorHeap()));
    // The offset is the host address minus the core address, cut to 32 bits, so core plus offset
    // gives the low 32 bits of the host address. The unsigned arithmetic makes the comparison hold
    // when the difference wraps.
    EXPECT_EQ(static_cast<std::uint32_t>(offset), host - 0x1000u);
    ASSERT_EQ(control_->GetHeapMappingOffset(&offset), S_OK);
    EXPECT_EQ(peer_->CountOf(RTX_MSG_CONTROLLER_GET_ALLOCATOR_ADDRESS), 1u);
    // The heap now lies where the core said.
    EXPECT_EQ(control_->AddModule(0x1000 + 4, 0), S_OK);
    // The first address past the heap. It is refused with 48 without a request, which shows that
    // the range now comes from the core's answer and the allocator's size.
    EXPECT_EQ(control_->AddModule(0x1000 + control_->AllocatorHeapSize(), 0), 48);
}

TEST_F(HostRtxControllerTest, StudioThreadsAskingTogetherSendTheAllocatorQueryOnce) {
    peer_->SetScript([](const Request&) { return Answer{S_OK, Pack(DWORD{0x1000})}; });
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread writes just its own element, so no lock is
    // needed and the vector does not move under them. The index t is captured by value, because
    // the loop goes on changing it.
    std::vector<std::uint32_t> blocks(8);
    for (std::size_t t = 0; t < blocks.size(); ++t) {
        threads.emplace_back([&, t] { blocks[t] = control_->Alloc(100); });
    }
    // Joined before the blocks are read, and before the threads vector is destroyed.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(peer_->CountOf(RTX_MSG_CONTROLLER_GET_ALLOCATOR_ADDRESS), 1u);
    for (const std::uint32_t core : blocks) {
        ASSERT_NE(core, 0u);
        // The core address names the same byte here through the offset, modulo 2^32.
        auto* host = static_cast<BYTE*>(control_->Map(core, 100));
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(host)),
                  core + control_->GetOffset());
        // A mapping must fit in the block it names: 100 bytes were allocated, so 100 map and 101
        // do not. After Free the same address maps nothing, not even 4 bytes.
        EXPECT_EQ(control_->Map(core, 101), nullptr);
        control_->Free(core);
        EXPECT_EQ(control_->Map(core, 4), nullptr);
    }
    EXPECT_EQ(control_->Heap().UsedBytes(), 0u);
    EXPECT_EQ(control_->Heap().CheckConsistency(), "");
    // Addresses outside the heap, and the heap's first byte, are ignored.
    control_->Free(0);
    control_->Free(0x1000);
    control_->Free(0x1000 + control_->AllocatorHeapSize() + 8);
    // The three frees above are dropped before they reach the heap, so they do not show up among
    // its refused frees.
    EXPECT_EQ(control_->Heap().GetStatistics().refusedFrees, 0u);
}

// A core heap above the host's mapping: the 32-bit offset wraps, and only the pointer-sized one
// names a block's bytes by addition; none is known before the core base is.
TEST_F(HostRtxControllerTest, ThePointerSizedOffsetReachesBlocksWhenTheCoreHeapLiesAbove) {
    // 2 MiB below 4 GiB. The 1 MiB heap that SetUp asks for then ends at 0xFFF00000 and still fits
    // in 32 bits. The two assertions keep the test's premises honest: the core heap must fit, and
    // the host's mapping must really lie below it.
    constexpr DWORD kCore = 0xFFE00000u;
    ASSERT_LE(std::uint64_t{kCore} + control_->AllocatorHeapSize(), 0x100000000ull);
    ASSERT_LT(reinterpret_cast<std::uintptr_t>(control_->AllocatorHeap()), std::uintptr_t{kCore});
    std::intptr_t offset = 0;
    // A refused query is not kept, so the next GetHostOffset asks again and gets the base from the
    // second script.
    peer_->SetScript([](const Request&) { return Answer{E_FAIL, {}}; });
    EXPECT_FALSE(control_->GetHostOffset(&offset));
    peer_->SetScript([](const Request&) { return Answer{S_OK, Pack(kCore)}; });
    ASSERT_TRUE(control_->GetHostOffset(&offset));
    EXPECT_EQ(static_cast<std::uint32_t>(offset), control_->GetOffset());
    const std::uint32_t core = control_->Alloc(64);
    ASSERT_GT(core, kCore);
    // An example with the host's heap at 0x10000000: the 32-bit offset is 0x10200000, and adding
    // it to core address 0xFFE00040 in 64 bits gives 0x110000040, 4 GiB too high. The
    // pointer-sized offset is -0xEFE00000 and gives 0x10000040.
    EXPECT_EQ(reinterpret_cast<void*>(static_cast<std::intptr_t>(core) + offset),
              control_->Map(core, 64));
    control_->Free(core);
    EXPECT_FALSE(control_->GetHostOffset(nullptr));
}

TEST_F(HostRtxControllerTest, AnAllocatorAddressTheHeapCannotUseIsAskedAgain) {
    struct Case {
        const char* what;
        HRESULT result;
        DWORD core;
    };
    // Four ways for an answer to be of no use: a failure code, address 0, an address that is not a
    // multiple of four, and a base too high for the heap. 0xFFFFF000 leaves only 4096 bytes below
    // 4 GiB, and the heap has 1 MiB.
    const Case cases[] = {
        {"refused", E_FAIL, 0x1000},
        {"no allocator", S_OK, 0},
        {"misaligned", S_OK, 0x1002},
        {"past 4 GiB", S_OK, 0xFFFFF000},
    };
    std::size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peer_->SetScript([c](const Request&) { return Answer{c.result, Pack(c.core)}; });
        LONG offset = 0;
        EXPECT_NE(control_->GetHeapMappingOffset(&offset), S_OK);
        EXPECT_EQ(control_->Alloc(16), 0u);
        EXPECT_EQ(control_->GetOffset(), 0u);
        // Each of the three calls above asks anew, because an answer that cannot be used is not
        // kept. The total runs on, since nothing empties the record between the cases: 3, 6, 9,
        // 12.
        sent += 3;
        EXPECT_EQ(peer_->CountOf(RTX_MSG_CONTROLLER_GET_ALLOCATOR_ADDRESS), sent);
    }
    EXPECT_EQ(control_->Heap().UsedBytes(), 0u);
}

TEST(TesselAllocatorSizeTest, TheSettingChoosesSixteenTo256MiB) {
    platform::testing::TempRegistry registry;
    constexpr std::size_t kDefault = std::size_t{256} << 20;
    EXPECT_EQ(TesselAllocatorSize(), kDefault);  // no settings key at all
    auto key = platform::RegistryKey::LocalMachine().Create(u"Software\\Corvane\\Tarn\\Settings");
    ASSERT_TRUE(key);
    EXPECT_EQ(TesselAllocatorSize(), kDefault);  // no value
    struct Case {
        DWORD mib;
        std::size_t bytes;
    };
    // A value outside 16 to 256 is replaced by the default and not pulled to the nearest limit: 15
    // gives 256 MiB, not 16. The 256 case cannot tell a value that was taken from the default,
    // since both are the same size.
    for (const Case c : {Case{15, kDefault}, Case{16, std::size_t{16} << 20},
                         Case{100, std::size_t{100} << 20}, Case{256, kDefault},
                         Case{257, kDefault}, Case{0, kDefault}, Case{0xFFFFFFFF, kDefault}}) {
        SCOPED_TRACE(c.mib);
        ASSERT_EQ(key.value.SetDword(u"TesselMemorySize", c.mib), 0u);
        EXPECT_EQ(TesselAllocatorSize(), c.bytes);
    }
    // A number stored as text is not taken as a setting, even though 32 lies in the range.
    ASSERT_EQ(key.value.SetString(u"TesselMemorySize", u"32"), 0u);
    EXPECT_EQ(TesselAllocatorSize(), kDefault);
}

// ---- attach ---------------------------------------------------------------------------------

struct AttachCall {
    // One call of the attach callback, its arguments in order. The defaulted comparison lets a
    // test compare the whole sequence at once, order included.
    ULONG kind, direction, number, item, writer;
    LONG rate;
    bool operator==(const AttachCall&) const = default;
};

// Stands in for the receiver of an attach: it is passed as the context pointer, so it must outlive
// the Attach call.
struct AttachRecorder {
    std::vector<AttachCall> calls;
    std::size_t stopAt = SIZE_MAX;  // the call that answers non-zero
    static LONG Callback(void* context, ULONG kind, ULONG direction, ULONG number, ULONG item,
                         ULONG writer, LONG rate) {
        auto* self = static_cast<AttachRecorder*>(context);
        self->calls.push_back({kind, direction, number, item, writer, rate});
        // The call has already been added, so size() - 1 is its index from zero. With stopAt at 4
        // the fifth call is recorded and then refused, and five calls are in the list. SIZE_MAX
        // matches no call.
        return self->calls.size() - 1 == self->stopAt ? 1 : 0;
    }
};

// A core with `counts[list]` items in each list; item i of the list whose count command is c
// sits at c << 16 | i * 28.
struct ScriptedCore {
    std::map<LONG, DWORD> counts;
    LONG refuse = -1;  // a command answered E_ACCESSDENIED

    // The refused command is looked at first, so it wins even over a command that has a count.
    // What is neither refused nor counted is answered as an item: command 75 with index 1 gives 75
    // << 16 | 28, which is 0x4B001C. The values are unique per command and index, so a mixed-up
    // list shows.
    Answer operator()(const Request& r) const {
        if (r.type == refuse) return {E_ACCESSDENIED, {}};
        if (auto it = counts.find(r.type); it != counts.end()) return {S_OK, Pack(it->second)};
        DWORD index;
        std::memcpy(&index, r.payload.data(), 4);
        return {S_OK, Pack(static_cast<DWORD>(r.type << 16 | index * 28))};
    }
};

TEST_F(HostRtxControllerTest, AttachWalksTheTenListsInOrder) {
    // SetScript stores a copy of the core. A later change to counts or refuse has no effect until
    // the script is set again.
    ScriptedCore core;
    core.counts = {{84, 1}, {74, 2}, {76, 3}, {78, 2}, {70, 2}, {72, 1}, {86, 1}, {88, 1}, {100, 1}, {102, 1}};
    peer_->SetScript(core);
    AttachRecorder recorder;
    ASSERT_EQ(control_->Attach(&AttachRecorder::Callback, &recorder, 0, 0, 1, 1, 1, 0, 0), 0);

    auto item = [](LONG command, ULONG i) { return static_cast<ULONG>(command << 16 | i * 28); };
    // The numbering restarts at 0 with each kind, except that the monitors go on from the live
    // outputs: three outputs take 0 to 2, so the two monitors get 3 and 4. The item addresses come
    // from the item commands, so each line also tells which list it was read from.
    const std::vector<AttachCall> expected = {
        {12, 2, 0, item(85, 0), 0, 384000}, {13, 2, 0, item(85, 0), 0, 384000},
        {0, 2, 0, item(75, 0), 0, 384000},  {0, 2, 1, item(75, 1), 0, 48000},
        {9, 2, 0, item(77, 0), 0, 384000},  {9, 2, 1, item(77, 1), 0, 48000},
        {9, 2, 2, item(77, 2), 0, 96000},
        // Monitors carry on the live-output numbering and have no rate.
        {9, 2, 3, item(83, 0), 0, -1},      {9, 2, 4, item(83, 1), 0, -1},
        {1, 2, 0, item(71, 0), 0, 384000},  {1, 2, 1, item(71, 1), 0, 48000},
        {10, 2, 0, item(73, 0), 0, 384000},
        {22, 2, 0, item(87, 0), 0, 384000}, {23, 2, 0, item(89, 0), 0, 384000},
        {24, 2, 0, item(101, 0), 0, 384000}, {25, 2, 0, item(103, 0), 0, 384000},
    };
    EXPECT_EQ(recorder.calls, expected);
    // Three live outputs make 2 the last index. The monitors share the numbering towards the
    // callback but are not counted here.
    EXPECT_EQ(control_->LastLiveOutputIndex(), 2);
    EXPECT_EQ(control_->ListCount(TesselList::Monitors), 2u);
    EXPECT_EQ(control_->ListItems(TesselList::Playback), (std::vector<ULONG>{item(71, 0), item(71, 1)}));

    // Every command in order: count, then each item with its index.
    const auto sent = Sent();
    std::vector<LONG> types;
    for (const auto& r : sent) types.push_back(r.type);
    // The item command is the count command plus one, except for the monitors, which are counted
    // by 78 and read by 83.
    EXPECT_EQ(types, (std::vector<LONG>{84, 85, 74, 75, 75, 76, 77, 77, 77, 78, 83, 83, 70, 71, 71,
                                        72, 73, 86, 87, 88, 89, 100, 101, 102, 103}));
}

TEST_F(HostRtxControllerTest, AttachRatesByIndexAndSwitchesLeaveListsOut) {
    ScriptedCore core;
    core.counts = {{74, 9}, {70, 0}, {72, 0}, {86, 0}, {88, 0}, {100, 0}, {102, 0}};
    peer_->SetScript(core);
    AttachRecorder recorder;
    // Live I/O only for inputs and outputs; no inserts, no monitors.
    core.counts[76] = 0;
    // The script holds its own copy of the core, so the changed count reaches the peer only by
    // setting it again.
    peer_->SetScript(core);
    ASSERT_EQ(control_->Attach(&AttachRecorder::Callback, &recorder, 0, 0, 1, 0, 0, 0, 0), 0);
    std::vector<LONG> rates;
    for (const auto& c : recorder.calls) rates.push_back(c.rate);
    // The rate depends on how evenly the index divides: multiples of 8 get 384000, other multiples
    // of 4 get 192000, other even ones 96000 and the odd ones 48000. Nine inputs are the fewest
    // that show the pattern starting over at index 8.
    EXPECT_EQ(rates, (std::vector<LONG>{384000, 48000, 96000, 48000, 192000, 48000, 96000, 48000, 384000}));
    // No live output was attached, which is told apart from a single one at index 0.
    EXPECT_EQ(control_->LastLiveOutputIndex(), -1);
    for (const auto& r : Sent()) {
        // A list that is switched off is not even counted: neither the count command of the
        // inserts nor that of the monitors is sent.
        EXPECT_NE(r.type, 84);
        EXPECT_NE(r.type, 78);
    }
}

TEST_F(HostRtxControllerTest, AttachStopsAtTheFirstRefusalAndKeepsWhatItFilled) {
    ScriptedCore core;
    core.counts = {{84, 0}, {74, 2}, {76, 2}, {78, 0}, {70, 3}, {72, 1}, {86, 0}, {88, 0}, {100, 0}, {102, 0}};
    peer_->SetScript(core);
    {
        AttachRecorder recorder;
        recorder.stopAt = 4;  // the first playback track
        // A callback that answers non-zero ends the attach with 63, and its own value, 1 here, is
        // not passed on. Index 4 is the first playback track because two live inputs and two live
        // outputs come before it.
        EXPECT_EQ(control_->Attach(&AttachRecorder::Callback, &recorder, 0, 0, 1, 1, 1, 0, 0), 63);
        EXPECT_EQ(recorder.calls.size(), 5u);
        EXPECT_EQ(control_->ListItems(TesselList::LiveInputs).size(), 2u);
        EXPECT_EQ(control_->ListItems(TesselList::LiveOutputs).size(), 2u);
        EXPECT_EQ(control_->LastLiveOutputIndex(), 1);
        // The record list comes after the playback list, where the attach stopped, so it was not
        // asked for.
        EXPECT_EQ(control_->ListCount(TesselList::Record), 0u);
        Sent();
    }
    {
        // A command the core refuses stops the attach with its answer.
        core.refuse = 72;
        peer_->SetScript(core);
        AttachRecorder recorder;
        // A refusal by the core is returned as it is, unlike one by the callback. The playback
        // list, read before command 72, keeps its three items.
        EXPECT_EQ(control_->Attach(&AttachRecorder::Callback, &recorder, 0, 0, 1, 1, 1, 0, 0), E_ACCESSDENIED);
        EXPECT_EQ(control_->ListItems(TesselList::Playback).size(), 3u);
        Sent();
    }
    // Counts beyond what a list holds: refused, lists already filled kept.
    struct Oversize {
        LONG command;
        DWORD count;
        TesselList list;
    };
    // Each count is one more than its list holds. The counts just below are tried further down for
    // playback and record: 408 and 384 pass.
    for (const Oversize o : {Oversize{70, 409, TesselList::Playback}, Oversize{72, 385, TesselList::Record},
                             Oversize{86, 385, TesselList::HostInsertSends}, Oversize{74, 769, TesselList::LiveInputs}}) {
        SCOPED_TRACE(o.command);
        ScriptedCore big = core;
        // The shared core still refuses command 72 from the block above, and that would stop the
        // attach before some of these lists are reached.
        big.refuse = -1;
        big.counts[o.command] = o.count;
        peer_->SetScript(big);
        AttachRecorder recorder;
        EXPECT_EQ(control_->Attach(&AttachRecorder::Callback, &recorder, 0, 0, 1, 1, 1, 0, 0),
                  E_FAIL);
        EXPECT_LT(control_->ListItems(o.list).size(), static_cast<std::size_t>(o.count));
        // The count is checked before the first item is asked for, so a list that is too long
        // costs one request and nothing is written past its end.
        for (const auto& r : Sent()) EXPECT_NE(r.type, o.command + 1) << "no item of the oversized list";
    }
    // The largest counts pass.
    ScriptedCore full = core;
    full.refuse = -1;
    full.counts[70] = 408;
    full.counts[72] = 384;
    peer_->SetScript(full);
    // Attach accepts a null callback: it fills the lists and reports to nobody.
    EXPECT_EQ(control_->Attach(nullptr, nullptr, 0, 0, 1, 1, 1, 0, 0), 0);
    EXPECT_EQ(control_->ListItems(TesselList::Playback).size(), 408u);
}

TEST_F(HostRtxControllerTest, KeysAreLookedUpInTheFixedOrder) {
    // The same address in the live inputs and the playback tracks: the live inputs win.
    peer_->SetScript([](const Request& r) -> Answer {
        static const std::map<LONG, DWORD> counts = {{84, 1}, {74, 2}, {76, 1}, {78, 1}, {70, 2}, {72, 1},
                                                     {86, 1}, {88, 1}, {100, 1}, {102, 1}};
        if (auto it = counts.find(r.type); it != counts.end()) return {S_OK, Pack(it->second)};
        DWORD index;
        std::memcpy(&index, r.payload.data(), 4);
        // Gives playback track 1 the address of live input 1, 75 << 16 | 1. The first case then
        // looks that key up and must get kind 2, the live inputs, and not kind 4.
        if (r.type == 71 && index == 1) return {S_OK, Pack(DWORD{75 << 16 | 1})};
        return {S_OK, Pack(static_cast<DWORD>(r.type << 16 | index))};
    });
    ASSERT_EQ(control_->Attach(nullptr, nullptr, 0, 0, 1, 1, 1, 0, 0), 0);
    struct Case {
        ULONG key, kind, index;
    };
    auto at = [](ULONG command, ULONG i) { return command << 16 | i; };
    // The lists share kinds in places: 87 and 89 both give 15, and 101 and 103 both give 24. A key
    // found in no list is no error: the call still returns 0, with kind 7 and index 0.
    for (const Case c : {Case{at(75, 1), 2, 1}, Case{at(77, 0), 3, 0}, Case{at(83, 0), 1, 0}, Case{at(85, 0), 12, 0},
                         Case{at(71, 0), 4, 0}, Case{at(73, 0), 5, 0}, Case{at(87, 0), 15, 0}, Case{at(89, 0), 15, 0},
                         Case{at(101, 0), 24, 0}, Case{at(103, 0), 24, 0}, Case{0x12345, 7, 0}}) {
        SCOPED_TRACE(c.key);
        // Start values that no case expects, so an output that was not written would show.
        ULONG kind = 99, index = 99;
        EXPECT_EQ(control_->GetResourceKindAndIndex(c.key, &kind, &index), 0);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(index, c.index);
    }
}

TEST_F(HostRtxControllerTest, TheMonitoringRangeFollowsTheLiveOutputsAndTheRate) {
    ScriptedCore core;
    core.counts = {{84, 0}, {74, 0}, {76, 16}, {78, 4}, {70, 0}, {72, 0}, {86, 0}, {88, 0}, {100, 0}, {102, 0}};
    peer_->SetScript(core);
    ASSERT_EQ(control_->Attach(nullptr, nullptr, 0, 0, 1, 1, 0, 0, 0), 0);
    struct Case {
        ULONG rate, first, last;
    };
    // The first index is the number of live outputs divided by the rate's multiple of 48000, and
    // the range then covers the four monitors. For 96000 that is 16 / 2 = 8, up to 8 + 4 - 1 = 11;
    // for 384000 it is 16 / 8 = 2, up to 5.
    for (const Case c : {Case{48000, 16, 19}, Case{96000, 8, 11}, Case{384000, 2, 5}}) {
        SCOPED_TRACE(c.rate);
        // The range uses the rate that the control last sent, so it has to be set first. The
        // scripted core answers S_OK to it, as it does to commands that it has no count for.
        ASSERT_EQ(control_->SetSamplingRate(c.rate, TarnAM_PCM, 0, 0), S_OK);
        ULONG first = 0, last = 0;
        EXPECT_EQ(control_->GetMonitoringRange(&first, &last), 0);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
}

// ---- device shared memory -------------------------------------------------------------------

TEST_F(HostRtxControllerTest, DeviceMemoryIsOpenedOnlyByANameThatEndsInTheAnswer) {
    auto block = platform::SharedMemory::Create(u"SM_DeviceTest", 4096);
    ASSERT_NE(block, nullptr);
    // A mark in the block, read back through the returned location to show that it maps this very
    // memory and not another block.
    static_cast<BYTE*>(block->Data())[100] = 0x5C;
    // Builds the 512-byte answer with the name at its start. The copy is limited to 512 bytes, so
    // 256 characters fill the answer exactly and leave no room for a terminator, which is the case
    // that must be refused without reading on.
    auto named = [](std::u16string name, bool terminated) {
        Bytes out(512, 0);
        std::memcpy(out.data(), name.data(), std::min<std::size_t>(name.size() * 2, 512));
        if (!terminated) std::fill(out.begin() + name.size() * 2, out.end(), 'x');
        return out;
    };
    struct Case {
        const char* what;
        Answer answer;
        HRESULT expected;
    };
    const Case cases[] = {
        {"a name to its end", {S_OK, named(u"SM_DeviceTest", true)}, S_OK},
        {"no end inside the answer", {S_OK, named(std::u16string(256, u'A'), false)}, E_FAIL},
        {"an empty name", {S_OK, named(u"", true)}, E_FAIL},
        {"a name nobody made", {S_OK, named(u"SM_Nothing", true)}, E_FAIL},
        {"a refusal", {E_ACCESSDENIED, named(u"SM_DeviceTest", true)}, E_ACCESSDENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peer_->SetScript([&](const Request&) { return c.answer; });
        platform::SharedMemory* handle = nullptr;
        void* location = nullptr;
        EXPECT_EQ(control_->OpenDeviceSharedMemory(1, 2, &handle, &location), c.expected);
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, 128);
        // The request is packed like the general device command tested above: 1 and 2, the
        // caller's arguments, end up in the first argument word, and the third says 0 bytes in and
        // 512 out.
        EXPECT_EQ(sent[0].sub, (254 << 8) | 3);
        EXPECT_EQ(sent[0].args[0], (1 << 16) | (2 << 8) | 254);
        EXPECT_EQ(sent[0].args[1], 500);
        EXPECT_EQ(sent[0].args[2], 512);
        if (c.expected == S_OK) {
            ASSERT_NE(handle, nullptr);
            EXPECT_EQ(static_cast<BYTE*>(location)[100], 0x5C);
            // A successful open hands the block to the caller, who gives it back through
            // CloseDeviceSharedMemory.
            EXPECT_EQ(control_->CloseDeviceSharedMemory(handle), S_OK);
        } else {
            // After a failure both outputs are null, also where the core's answer held a good name
            // but its result was a refusal.
            EXPECT_EQ(handle, nullptr);
            EXPECT_EQ(location, nullptr);
        }
    }
    EXPECT_EQ(control_->OpenDeviceSharedMemory(1, 2, static_cast<platform::SharedMemory**>(nullptr), nullptr),
              E_INVALIDARG);
}

// ---- the engine and the host insert ---------------------------------------------------------

TEST_F(HostRtxControllerTest, TheHostInsertClientLivesFromTheEngineStartToItsStop) {
    // The rings go into the heap: the core's address of it is known first.
    peer_->SetScript([](const Request&) { return Answer{S_OK, Pack(DWORD{0x1000})}; });
    ASSERT_NE(control_->GetOffset(), 0u);
    Sent();
    EngineBlocks blocks;
    peer_->SetScript([&](const Request& r) {
        if (r.type == RTX_MSG_CONTROLLER_INIT) blocks.MakeOnce();
        return Answer{};
    });
    // Filled with 0x01 so that a byte that StartEngine changes stands out. Only the word at 60,
    // the channel count, has to be 0 here, because a non-zero count makes the start depend on the
    // VirtualASIO block.
    Bytes record(656, 0x01);
    // No VirtualASIO channels.
    std::fill(record.begin() + 60, record.begin() + 64, 0);
    EXPECT_EQ(control_->StartEngine(record.data(), static_cast<DWORD>(record.size())), S_OK);
    ASSERT_NE(control_->HostInsert(), nullptr);
    EXPECT_EQ(control_->HostInsert()->ChannelCount(), CHostRtxController::kHostInsertChannels);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 31);
    // The record as given, with the two rings' core addresses put in.
    EXPECT_EQ(Bytes(sent[0].payload.begin(), sent[0].payload.begin() + 632),
              Bytes(record.begin(), record.begin() + 632));
    EXPECT_EQ(Bytes(sent[0].payload.begin() + 640, sent[0].payload.begin() + 656),
              Bytes(record.begin() + 640, record.end()));
    DWORD rings[2];
    // The two words at 632 and 636 are the only part of the record that the control replaces. The
    // comparisons on either side, 0 to 631 and 640 to 655, cover the rest of the 656 bytes.
    std::memcpy(rings, sent[0].payload.data() + 632, 8);
    EXPECT_EQ(rings[0], control_->PlaybackRingAddress());
    EXPECT_EQ(rings[1], control_->RecordRingAddress());

    EXPECT_EQ(control_->StopEngine(), S_OK);
    // Stopping gives the rings back and drops the client, so neither outlives the engine it was
    // made for.
    EXPECT_EQ(control_->PlaybackRingAddress(), 0u);
    EXPECT_EQ(control_->HostInsert(), nullptr);
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 32);
    blocks.insert.reset();
}

TEST_F(HostRtxControllerTest, AnEngineStartThatFailsMakesNoHostInsertClient) {
    // The rings go into the heap: the core's address of it is known first.
    peer_->SetScript([](const Request&) { return Answer{S_OK, Pack(DWORD{0x1000})}; });
    ASSERT_NE(control_->GetOffset(), 0u);
    Sent();
    peer_->SetScript([](const Request& r) {
        return Answer{r.type == RTX_MSG_CONTROLLER_INIT ? E_INVALIDARG : S_OK, {}};
    });
    const Bytes record(656, 0);
    EXPECT_EQ(control_->StartEngine(nullptr, 0), E_INVALIDARG);
    // A null record is refused on the host's side, before the core hears of it.
    EXPECT_EQ(Sent().size(), 0u);
    EXPECT_EQ(control_->StartEngine(record.data(), 656), E_INVALIDARG);
    EXPECT_EQ(control_->HostInsert(), nullptr);
    // One request only: the core refused the start, so there is no running engine and no stop
    // command to send.
    EXPECT_EQ(Sent().size(), 1u);

    // Started, but without the block the client needs: the engine is stopped again.
    peer_->SetScript([](const Request&) { return Answer{}; });
    EXPECT_EQ(control_->StartEngine(record.data(), 656), E_FAIL);
    EXPECT_EQ(control_->HostInsert(), nullptr);
    const auto sent = Sent();
    // The core accepted the start, but no script makes the blocks this time. The start is
    // therefore undone with command 32 before E_FAIL is returned, so the core is not left with an
    // engine that the host has no client for.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].type, 32);
}

// Timecode of the real-time engine's VirtualASIO clients goes through a client of its block.
TEST_F(HostRtxControllerTest, VirtualASIOChannelsOpenTheEnginesBlockForTheTimeCodeRelay) {
    peer_->SetScript([](const Request&) { return Answer{S_OK, Pack(DWORD{0x1000})}; });
    ASSERT_NE(control_->GetOffset(), 0u);
    Sent();
    constexpr DWORD kChannels = 2;
    constexpr DWORD kCapacity = kFrame * 64;
    EngineBlocks blocks;
    std::unique_ptr<platform::SharedMemory> bridge;
    // False for the first start, so that the path without the block is tried first. The
    // host-insert and track blocks are made in both rounds, which leaves the bridge as the one
    // thing missing.
    bool makeBridge = false;
    peer_->SetScript([&](const Request& r) {
        if (r.type == RTX_MSG_CONTROLLER_INIT) blocks.MakeOnce();
        // The engine's server: a block whose header describes it.
        if (r.type == RTX_MSG_CONTROLLER_INIT && makeBridge && !bridge) {
            // The header plus 16 bytes per channel and frame of capacity: 16 * 2 * 4096 = 131072
            // bytes. The header fields below have to agree with this size, because the client
            // learns the layout of the block from them.
            const DWORD size = sizeof(VirtualASIOHeader) + 16 * kChannels * kCapacity;
            bridge = platform::SharedMemory::Create(kVirtualASIOMemoryName, size);
            auto& header = *static_cast<VirtualASIOHeader*>(bridge->Data());
            header.blockSize = size;
            header.channelCount = kChannels;
            header.halfCapacity = kCapacity;
            header.frameSize = kFrame;
        }
        return Answer{};
    });
    Bytes start(656, 0);
    // The low byte of the channel count at 60. The three bytes above it are 0, so the word reads
    // 2.
    start[60] = kChannels;
    // Without the engine's block the engine is stopped again.
    EXPECT_EQ(control_->StartEngine(start.data(), 656), E_FAIL);
    EXPECT_EQ(control_->VirtualASIOClient(), nullptr);
    // The failed start takes the host-insert client down as well, although that block was there.
    EXPECT_EQ(control_->HostInsert(), nullptr);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].type, 32);
    EXPECT_EQ(control_->ConfigureControl(1, 2, 3, 4, 5, 6, 7, 8, nullptr, 10, nullptr, 12), E_FAIL);

    // Read by the script on the peer's thread without a lock. That holds because it is changed
    // between two exchanges, while no request is being answered.
    makeBridge = true;
    ASSERT_EQ(control_->StartEngine(start.data(), 656), S_OK);
    ASSERT_NE(control_->VirtualASIOClient(), nullptr);
    // Another client of the block (a program attached to the engine) sees each record once.
    kivo::virtualasio::CRTXVNASIOBridgeEngineClient client;
    ASSERT_EQ(client.Open(), S_OK);
    // Filled by the client's time code thread and read by the test, hence the lock. The condition
    // variable lets the test wait for an exact number of calls.
    struct Seen {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::vector<ULONGLONG>> calls;
    } seen;
    client.SetTimeCodeCallback(&seen, [](void* context, DWORD kind, DWORD sync, ULONGLONG lxi,
                                         ULONGLONG, ULONGLONG vli, DWORD, const BYTE* ltc, DWORD,
                                         const BYTE* vitc, DWORD count) {
        auto& s = *static_cast<Seen*>(context);
        // The eight bytes are read as one 64-bit number so that a call fits in a row of ULONGLONG.
        // The first byte ends up lowest: 0x11 to 0x88 in order become 0x8877665544332211.
        ULONGLONG ltcBytes = 0, vitcBytes = 0;
        std::memcpy(&ltcBytes, ltc, 8);
        std::memcpy(&vitcBytes, vitc, 8);
        std::lock_guard<std::mutex> hold(s.lock);
        s.calls.push_back({kind, sync, lxi, vli, ltcBytes, vitcBytes, count});
        s.changed.notify_all();
    });
    ASSERT_EQ(client.StartTimeCodeThread(), S_OK);
    // The predicate is checked before waiting, so a call that came in earlier is not missed. A
    // lost record ends in false after 20 s instead of hanging the test.
    const auto awaitCalls = [&](std::size_t n) {
        std::unique_lock<std::mutex> hold(seen.lock);
        return seen.changed.wait_for(hold, 20s, [&] { return seen.calls.size() == n; });
    };
    // Both byte areas arrive whole, their hours and minutes as well.
    const BYTE ltc[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    const BYTE vitc[8] = {0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7, 0x08};
    EXPECT_EQ(control_->ConfigureControl(25, 10, 0, 0, 0, 30, 1, 0, ltc, 0, vitc, 7), S_OK);
    // Each record is awaited before the next is sent, which fixes the order of the calls in the
    // comparison below.
    ASSERT_TRUE(awaitCalls(1));
    // This form reaches the client as kind 1. Its first two arguments are the halves of one 64-bit
    // value, low half first: 11 and 2 arrive as (2 << 32) | 11. In the call before, 30 and 1
    // became (1 << 32) | 30 in the same way.
    EXPECT_EQ(control_->ConfigureControl2(11, 2, 8), S_OK);
    ASSERT_TRUE(awaitCalls(2));
    // Closed before seen.calls is read without the lock below, and before seen goes out of scope:
    // it is declared after the client, so it would be destroyed first.
    client.Close();
    const std::vector<std::vector<ULONGLONG>> expected = {
        {0, 25, 10, (1ULL << 32) | 30, 0x8877665544332211ULL, 0x08F7E6D5C4B3A291ULL, 7},
        {1, 1, (2ULL << 32) | 11, 0, 0, 0, 8}};
    EXPECT_EQ(seen.calls, expected);

    EXPECT_EQ(control_->StopEngine(), S_OK);
    EXPECT_EQ(control_->VirtualASIOClient(), nullptr);
    // With the engine stopped the relay has no client, and the call is back to the answer it gave
    // before the start.
    EXPECT_EQ(control_->ConfigureControl2(1, 0, 1), E_FAIL);
}

// ---- against the real Vorak -----------------------------------------------------------------

using RealVorakTest = testing::VorakFixture<CHostRtxController>;

TEST_F(RealVorakTest, TheSendersThatNeedNoEngine) {
    // Starts a real Vorak process, so the answers below come from its own code and not from a
    // script. An assertion, because without the process none of the calls could succeed.
    ASSERT_TRUE(Launch(true));
    EXPECT_EQ(host_.SetDbgPrintfMode(1), S_OK);
    EXPECT_EQ(host_.EnableUserEventLog(false), S_OK);
    EXPECT_EQ(host_.EnableParallelPortDebug(false), S_OK);
    EXPECT_EQ(host_.EnablePerfMonCounters(true), S_OK);
    EXPECT_EQ(host_.SetDebugOption(0, 0), 0);
    // The drop status is the running engine's.
    DWORD drops = 0;
    EXPECT_EQ(host_.GetHardwareStatus(&drops), E_FAIL);
    EXPECT_EQ(host_.SetDsdMode(1), S_OK);
    ULONG entry = 0;
    EXPECT_EQ(host_.GetEntryPoint(4, &entry), S_OK);
    EXPECT_NE(entry, 0u);

    // A key Vorak never handed out names no live channel.
    DWORD format = 0x77;
    EXPECT_EQ(host_.GetChannelAudioDataFormat(0x12345678, &format), E_INVALIDARG);

    // A processor Vorak does not have: refused, and both loads read 0.
    FLOAT load = 7, load2 = 7;
    EXPECT_NE(host_.GetLoad(0x7FFFFFFF, &load, &load2), S_OK);
    EXPECT_EQ(load, 0.0f);
    EXPECT_EQ(load2, 0.0f);

    // The core count is asked once: once Vorak is gone the cached answer still comes.
    ULONG count = 0;
    // Must come before the process is ended, since this answer is the one the control keeps.
    ASSERT_EQ(host_.GetCoreCount(&count), S_OK);
    EXPECT_GE(count, 1u);
    EXPECT_EQ(host_.GetLoad(0, &load, &load2), S_OK);
    vorak_->Terminate(1);
    // Waits for the process to be really gone. Otherwise the load query at the end could still
    // reach it and be answered.
    ASSERT_EQ(vorak_->Wait(10s), platform::WaitStatus::Signaled);
    ULONG again = 0;
    EXPECT_EQ(host_.GetCoreCount(&again), S_OK);
    EXPECT_EQ(again, count);
    // Loads change and are not kept, so this call has to reach the process and reports that its
    // peer is gone. Together with the count just above it shows which of the two answers is
    // cached.
    EXPECT_EQ(host_.GetLoad(0, &load, &load2), RTX_E_PEER_GONE);
}

}  // namespace
}  // namespace tarn::kernel
