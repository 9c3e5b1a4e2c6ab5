// Playback streaming against the recording fake manager: the cache fill's requests, the receive
// thread's packets, the ordered hand-off, the pool and the flush.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/com/task_memory.h"
#include "tarn/streaming/studio_playback.h"
#include "tarn/studio/tests/fake_studio_manager.h"
#include "vncommon/utilities/event_logger.h"

namespace tarn::studio {
namespace {

using fakes::Counted;
using fakes::FakeStudioManager;

// Ticks in one sample at 48 kHz: 2'257'920'000 / 48000 = 47040 with no remainder, so a sample
// position times this constant is an exact tick position.
constexpr LONGLONG kTps48 = 2'257'920'000 / 48000;

// Stands in for the object that owns the playback. The fixture and the tests set its fields
// directly, and the playback code reads the mode, the kernel and the extra processes through this
// interface.
class FakeOwner : public IPlaybackStreamingOwner {
public:
    IStudioKernel* StreamingKernel() override { return manager; }
    tagTarnSyncMode StreamingMode() override { return mode; }
    void AddStreamingLoop(bool reverse, LONGLONG in, LONGLONG out, ULONG track) override {
        // Stored as four numbers in the order reverse, in, out, track, so a test reads loop out as
        // index 2. In and out are ticks, not samples.
        loops.push_back({reverse ? 1 : 0, in, out, static_cast<LONGLONG>(track)});
    }
    bool CopyExtraProcessEntry(ULONG stream, ExtraProcessCopy& entry) override {
        for (const auto& e : extras) {
            // An entry matches by either of its two streams, so both halves of a pair find the
            // same processes. A second of -1 marks an entry for one stream alone.
            if (e.first != static_cast<LONG>(stream) && e.second != static_cast<LONG>(stream))
                continue;
            entry.first = e.first;
            entry.second = e.second;
            entry.processes = e.processes;
            // The caller gets its own reference to each process, in addition to the pointers kept
            // in extras.
            for (auto* p : entry.processes) p->AddRef();
            return true;
        }
        return false;
    }
    void ResetExtraProcesses() override { ++resets; }

    IStudioKernel* manager = nullptr;
    tagTarnSyncMode mode = TarnSM_PLAY;
    std::vector<std::array<LONGLONG, 4>> loops;
    std::vector<ExtraProcessCopy> extras;
    int resets = 0;
};

// One request as the client saw it. The ticket is what ties a later Provide or PostPartCount back
// to this request.
struct Asked {
    GUID ticket;
    ULONG stream;
    LONGLONG start;
    ULONG length;
};

// Plays the host that is asked for samples. It only writes down what was asked; the test decides
// later whether, when and in which order to answer.
class RecordingClient : public Counted<ITarnPlaybackDataClient> {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    HRESULT RequestData(GUID ticket, ULONG stream, LONGLONG start, ULONG length) override {
        std::lock_guard lock(m);
        // Recorded before the refusal is decided, so a refused request still shows up in Take with
        // its ticket.
        asked.push_back({ticket, stream, start, length});
        // A countdown: with refuseNext at 1 the next request gets S_FALSE and the one after it is
        // accepted again.
        if (refuseNext > 0) {
            --refuseNext;
            return S_FALSE;
        }
        return refuse ? S_FALSE : S_OK;
    }
    HRESULT NotifyStall(LONGLONG) override { return S_OK; }
    HRESULT NotifyValue(LONGLONG) override { return S_OK; }
    HRESULT NotifyPosition(LONGLONG) override { return S_OK; }
    HRESULT NotifyCacheRequest() override {
        ++cacheRequests;
        return S_OK;
    }
    // Hands over what has been recorded and leaves the list empty, so each call shows only the
    // requests made since the previous one. Call it after the send thread has been synchronized,
    // or late requests are missed.
    std::vector<Asked> Take() {
        std::lock_guard lock(m);
        std::vector<Asked> out;
        out.swap(asked);
        return out;
    }
    std::mutex m;
    std::vector<Asked> asked;
    std::atomic<int> cacheRequests{0};
    bool refuse = false;
    int refuseNext = 0;
};

// Doubles every sample (or each interleaved pair's left by 2, right by 3), counting calls.
class Doubler : public Counted<ITarnExtraProcess> {
public:
    explicit Doubler(LONG interleaved) : interleaved_(interleaved) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    HRESULT IsExtraProcessEnabled(LONG* on) override {
        *on = 1;
        return S_OK;
    }
    HRESULT IsExtraProcessInterleaved(LONG* on) override {
        *on = interleaved_;
        return S_OK;
    }
    HRESULT ExtraProcess(FLOAT* data, ULONG n) override {
        ++calls;
        // The length is kept as passed. For an interleaved pair it counts both channels, so 1024
        // samples a stream show up as 2048.
        lengths.push_back(n);
        for (ULONG i = 0; i < n; ++i) data[i] *= 2;
        return S_OK;
    }
    HRESULT ExtraProcessByBlock(FLOAT** data, ULONG n) override {
        ++calls;
        lengths.push_back(n);
        // Records the first sample it sees: a reverse request starts at its end.
        firstSeen = data[0][0];
        for (ULONG i = 0; i < n; ++i) data[0][i] *= 2;
        return S_OK;
    }
    HRESULT ResetExtraProcess() override { return S_OK; }
    int calls = 0;
    float firstSeen = 0;
    std::vector<ULONG> lengths;

private:
    LONG interleaved_;
};

// Runs a real CStudioPlayback with its threads against the fake manager, owner and client. A usual
// test fills, takes the recorded requests, answers them by ticket, calls Sync and then looks at
// what the manager was given. The playback is declared after the three fakes it points to, so it
// is destroyed before them.
class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The owner must know the manager before the playback is built on that owner, and the
        // client is set only once Start has succeeded.
        owner.manager = &manager;
        playback = std::make_unique<CStudioPlayback>(owner);
        playback->Attach(&manager);
        ASSERT_TRUE(playback->Start());
        playback->SendThread().SetPlaybackDataClient(&client);
    }
    void TearDown() override {
        playback->Shutdown();
        // Checked after Shutdown, when neither the pool nor the threads may keep a packet. Every
        // test thus also checks for leaked packets and bad frees, including those that leave
        // requests unanswered.
        EXPECT_EQ(manager.LivePackets(), 0u);
        EXPECT_EQ(manager.badFrees, 0u);
    }

    // A plain 48 kHz, 25 frames a second context: 47040 ticks a sample and 90'316'800 a frame,
    // which is 1920 samples a frame.
    PlaybackFillContext Context(tagTarnSyncMode mode = TarnSM_PLAY) {
        PlaybackFillContext c;
        c.mode = mode;
        c.tps = kTps48;
        c.tpf = 2'257'920'000 / 25;
        // Points at the fixture's own vector, so a test that assigns streams before calling
        // Context changes which tracks the next fill serves.
        c.streams = &streams;
        return c;
    }
    int Fill(const PlaybackFillContext& c) {
        // The mode lives in two places, the context for the fill and the owner for the callbacks,
        // and both must agree before the fill starts.
        owner.mode = c.mode;
        const int state = playback->FillPlaybackCache(c);
        // The fill only posts the requests; they reach the client on the send thread. Waiting here
        // lets a test call Take straight after Fill and see them all.
        playback->SendThread().Synchronize(5000);
        return state;
    }
    void Sync() {
        // The send thread comes first and the receive thread second, following the path of the
        // data. After this, the parts and counts posted earlier have been worked through and the
        // manager's queue can be checked.
        playback->SendThread().Synchronize(5000);
        playback->ReceiveThread().Synchronize(5000);
    }
    // Float samples in task memory, handed over with ProvideData.
    void Provide(const GUID& ticket, LONGLONG start, const std::vector<float>& samples,
                 std::vector<tagTarnGainSegment> segments = {}, LONG type = TarnSDT_32BIT) {
        // Task memory because the receiver takes over both blocks: nothing here frees them. The
        // extra 4 bytes keep the size above zero for an empty sample vector.
        void* data = CoTaskMemAlloc(samples.size() * 4 + 4);
        std::memcpy(data, samples.data(), samples.size() * 4);
        // Stays null with a count of 0 when the part has no gain segments.
        tagTarnGainSegment* s = nullptr;
        if (!segments.empty()) {
            s = static_cast<tagTarnGainSegment*>(CoTaskMemAlloc(segments.size() * sizeof(*s)));
            std::memcpy(s, segments.data(), segments.size() * sizeof(*s));
        }
        playback->ReceiveThread().PostProvideData(ticket, data, type, start,
                                                  static_cast<ULONG>(samples.size()), s,
                                                  static_cast<ULONG>(segments.size()));
    }
    // The samples of the last packet the kernel received.
    std::vector<float> Samples(std::size_t index) {
        // Reads through the pointers that Collect copied, so Collect must run first and the
        // manager must still hold the packets. The index follows the order of the held list, and
        // an index past its end throws.
        std::lock_guard lock(manager.kernelLock);
        auto* p = sent.at(index);
        // The samples begin 68 bytes into the packet, so the pointer is stepped as bytes before it
        // becomes a float pointer. byteLength counts bytes, hence the division by 4.
        const auto* s = reinterpret_cast<const float*>(reinterpret_cast<const char*>(p) + 68);
        return {s, s + p->byteLength / 4};
    }

    FakeStudioManager manager;
    FakeOwner owner;
    RecordingClient client;
    std::vector<ULONG> streams{0, 1};
    std::unique_ptr<CStudioPlayback> playback;
    std::vector<__tagTarnKernelAudioPacket*> sent;
};

// Keeps the kernel's packets so their samples can be read.
class HeldPlaybackTest : public PlaybackTest {
protected:
    void SetUp() override {
        // Set before the base SetUp starts the playback, so that no packet can be queued and given
        // back before holding is on.
        manager.holdQueued = true;
        PlaybackTest::SetUp();
    }
    void Collect() {
        std::lock_guard lock(manager.kernelLock);
        // Copies pointers, not samples. After ReleaseHeld the old pointers must not be read; call
        // Collect again first.
        sent = manager.held;
    }
};

// The track with the fewest samples decides for all of them. In the first case track 0 holds
// 12000, more than the 10240 that asks for nothing in the last case, yet it gets two requests
// because track 1 holds only 9000.
TEST_F(PlaybackTest, FillSizesRequestsFromTheNeediestTrack) {
    struct Case {
        tagTarnSamplingRate rate;
        LONG factor;
        std::vector<ULONG> kernel;
        std::size_t requests;  // per track
        // The fill's return value: 0 when nothing is needed, 1 when a track is below the
        // threshold, 2 when one is far below it. With 2000 samples left the state rises to 2, but
        // the number of requests stays at two a track.
        int state;
    };
    const Case cases[] = {
        {TarnSR_48000, 1, {12000, 9000}, 2, 1},
        {TarnSR_96000, 2, {24000, 18000}, 2, 1},  // C, T and S double; chunk and minimum do not
        {TarnSR_48000, 1, {12000, 2000}, 2, 2},
        {TarnSR_48000, 1, {12288, 10240}, 0, 0},
    };
    for (const Case& c : cases) {
        // Clears the positions and the pending samples of the previous case. Without it the 16384
        // samples already asked for would count, and the next case would ask for less.
        playback->ResetPlaybackTracks(0);
        manager.forwardLengths = c.kernel;
        auto context = Context();
        // With a factor of 2 the threshold moves too: 18000 samples still trigger requests, though
        // 10240 are enough at factor 1.
        context.rateFactor = c.factor;
        EXPECT_EQ(Fill(context), c.state);
        const auto asked = client.Take();
        ASSERT_EQ(asked.size(), c.requests * 2);
        for (std::size_t i = 0; i < asked.size(); ++i) {
            EXPECT_EQ(asked[i].stream, i % 2);  // round-robin over the tracks
            EXPECT_EQ(asked[i].length, 8192u);
            // Requests 0 and 1 start at 0, one for each track, and requests 2 and 3 start at 8192.
            EXPECT_EQ(asked[i].start, static_cast<LONGLONG>(i / 2) * 8192);
        }
    }
}

// The kernel's latched range moves the next requests: its start becomes the next reverse
// request's place and its end the next forward one's, each unless it is -1; a failed query
// leaves both alone.
TEST_F(PlaybackTest, TheKernelsLatchedPositionsPlaceTheNextRequests) {
    streams = {0};
    struct Case {
        const char* name;
        LONGLONG current, posted;
        HRESULT answer;
        LONGLONG forward, reverse;  // the next request positions after the fill
    };
    const Case cases[] = {
        {"none latched", -1, -1, S_OK, 0, 0},
        {"both", 30000, 45000, S_OK, 45000, 30000},
        {"end only", -1, 45000, S_OK, 45000, 0},
        {"start only", 30000, -1, S_OK, 0, 30000},
        {"zero is a place", 0, 0, S_OK, 0, 0},
        {"query failed", 30000, 45000, E_FAIL, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts both next positions at 0, so an expected 0 in the table means that the latched
        // value was not taken, except where the latched value is itself 0.
        playback->ResetPlaybackTracks(0);
        manager.forwardLengths = {100000};  // full: no request is made
        {
            std::lock_guard lock(manager.kernelLock);
            manager.latchedPositions[0] = {c.current, c.posted};
            manager.latchedPositionsAnswer = c.answer;
        }
        Fill(Context());
        EXPECT_TRUE(client.Take().empty());
        EXPECT_EQ(playback->Track(0).nextForward, c.forward);
        EXPECT_EQ(playback->Track(0).nextReverse, c.reverse);
    }
    // A track below its threshold asks from the latched end on.
    playback->ResetPlaybackTracks(0);
    manager.forwardLengths = {0};
    {
        // The last case left the query failing, so the answer has to be put back to S_OK before
        // the latched end can take effect.
        std::lock_guard lock(manager.kernelLock);
        manager.latchedPositions[0] = {-1, 45000};
        manager.latchedPositionsAnswer = S_OK;
    }
    Fill(Context());
    const auto asked = client.Take();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].start, 45000);
}

// A request counts from the moment it is made, not from when its samples arrive. Otherwise each
// fill during a slow answer would ask again for more and more data.
TEST_F(PlaybackTest, PendingSamplesCountTowardsTheThreshold) {
    manager.forwardLengths = {9000, 9000};
    EXPECT_EQ(Fill(Context()), 1);
    EXPECT_EQ(client.Take().size(), 4u);
    // Two requests of 8192 samples. Together with the 9000 in the kernel that makes 25384, well
    // over the threshold.
    EXPECT_EQ(playback->Track(0).pendingForward, 16384);
    // Kernel still below the threshold, but with what is pending the track asks nothing.
    EXPECT_EQ(Fill(Context()), 1);
    EXPECT_TRUE(client.Take().empty());
    // Two fills but one notification: the fill that asked for nothing did not raise it.
    EXPECT_EQ(client.cacheRequests.load(), 1);
}

// A request may not run past loop out, so the fill cuts it there and puts an empty marker packet
// after it in the same sequence.
TEST_F(PlaybackTest, ForwardLoopRequestsUpToLoopOutThenMarksTheWrap) {
    streams = {0};
    // Starting at 5000 with loop out at 6000 leaves room for 1000 samples, far less than a full
    // request.
    playback->ResetPlaybackTracks(5000);
    auto c = Context(static_cast<tagTarnSyncMode>(TarnSM_PLAY | TarnSM_LOOP));
    c.loopOn = true;
    c.loopIn = 0;
    c.loopOut = 6000 * kTps48;
    Fill(c);
    const auto asked = client.Take();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].start, 5000);
    EXPECT_EQ(asked[0].length, 1000u);
    EXPECT_EQ(asked[1].start, 0);  // the next pass starts at loop in
    // The second pass runs from 0 to 6000 and reaches loop out as well, so one fill reports two
    // loops and makes two markers.
    ASSERT_EQ(owner.loops.size(), 2u);
    EXPECT_EQ(owner.loops[0][2], 6000 * kTps48);
    // The markers wait (parked) behind their requests.
    EXPECT_EQ(playback->Track(0).parkedForward, 2u);
    // Answers the first request only. Its packet and the marker behind it then go out, while the
    // second marker stays parked behind the second request.
    Provide(asked[0].ticket, 5000, std::vector<float>(1000, 0.5f));
    playback->ReceiveThread().PostPartCount(asked[0].ticket, 1);
    Sync();
    const auto q = manager.Queued();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].samples, 1000u);
    // The marker carries no samples, and its start is loop in, where the next pass begins.
    EXPECT_EQ(q[1].samples, 0u);
    EXPECT_EQ(q[1].start, 0);
}

TEST_F(PlaybackTest, ScanRequestsSnippetsAStepApart) {
    streams = {0};
    Fill([&] {
        auto c = Context(static_cast<tagTarnSyncMode>(TarnSM_PLAY | TarnSM_SCAN));
        // The step is floored to 2, so each 2048-sample snippet starts 2 x 2048 = 4096 after the
        // one before, and every other stretch of 2048 is left out.
        c.scanStep = std::floor(2.7);
        return c;
    }());
    const auto asked = client.Take();
    ASSERT_EQ(asked.size(), 8u);  // 16384 / 2048
    for (std::size_t i = 0; i < asked.size(); ++i) {
        EXPECT_EQ(asked[i].length, 2048u);
        EXPECT_EQ(asked[i].start, static_cast<LONGLONG>(i) * 4096);
    }
}

TEST_F(PlaybackTest, NoRequestsUntilTheKernelTurnsRound) {
    // The mode already says reverse while the kernel still reports forward. Samples asked for now
    // would be for the wrong direction, so the fill makes no request.
    manager.kernelReversed = 0;
    Fill(Context(static_cast<tagTarnSyncMode>(TarnSM_PLAY | TarnSM_REVERSE)));
    EXPECT_TRUE(client.Take().empty());
    manager.kernelReversed = 1;
    playback->ResetPlaybackTracks(100000);
    Fill(Context(static_cast<tagTarnSyncMode>(TarnSM_PLAY | TarnSM_REVERSE)));
    const auto asked = client.Take();
    ASSERT_EQ(asked.size(), 4u);
    // A reverse request covers the samples before the current position: 100000 - 8192 = 91808 is
    // its start, and the position is its end.
    EXPECT_EQ(asked[0].start, 100000 - 8192);
}

// Packets reach the kernel in sequence order, counted apart for each track and direction. An early
// one is parked until the gap before it closes; a late or repeated one goes back to the pool.
TEST_F(PlaybackTest, HandOffQueuesInSequenceOrderPerTrackAndDirection) {
    // With no streams the fill makes no requests, which leaves all sequence numbers free for the
    // packets built by hand here.
    streams = {};
    Fill(Context());  // streaming on
    auto packet = [&](ULONG track, ULONG dir, ULONG seq) {
        auto* p = playback->Pool().Allocate(16);
        p->trackIndex = track;
        p->direction = dir;
        p->sequence = seq;
        p->byteLength = 16;
        p->content = 1;
        return p;
    };
    playback->SubmitKernelAudioPacket(packet(3, 0, 1));  // 5 before 4
    playback->SubmitKernelAudioPacket(packet(3, 1, 0));  // the other direction is its own
    // Only the packet of the other direction went through; number 1 of direction 0 is parked,
    // waiting for number 0.
    EXPECT_EQ(manager.Queued().size(), 1u);
    playback->SubmitKernelAudioPacket(packet(3, 0, 0));
    playback->SubmitKernelAudioPacket(packet(3, 0, 0));  // too late: back to the pool
    playback->SubmitKernelAudioPacket(packet(500, 0, 0));  // no such track
    const auto q = manager.Queued();
    // Number 0 releases itself and the parked number 1, after the packet of the other direction.
    // The duplicate and the one for track 500 add nothing, and TearDown checks that they were not
    // leaked.
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[1].sequence, 0u);
    EXPECT_EQ(q[2].sequence, 1u);
    EXPECT_EQ(playback->Track(3).expectedForward, 2u);
}

// One lost answer must not stop a track for good. Once the request's time-out has passed, a fill
// gives up on its sequence number and lets the parked packets behind it go.
TEST_F(PlaybackTest, ATrackPlaysOnPastARequestThatNeverCameOnceItsTimeOutHasPassed) {
    struct Case {
        const char* what;
        bool refused;  // else never answered until after the skip
    };
    const Case cases[] = {{"unanswered", false}, {"refused", true}};
    using namespace std::chrono_literals;
    auto now = std::chrono::steady_clock::time_point{};
    // The test moves the clock by hand, so the time-out does not depend on how fast the machine
    // runs.
    playback->SetClock([&now] { return now; });
    playback->SetRequestTimeout(100ms);
    streams = {0};
    ULONG skipped = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        playback->ResetPlaybackTracks(0);
        // The manager's queue grows over both cases, so the packets of the earlier one are cut off
        // by count.
        const std::size_t before = manager.Queued().size();
        // What the kernel got in this case.
        auto queued = [&] {
            auto q = manager.Queued();
            q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(before));
            return q;
        };
        manager.forwardLengths = {0};
        // Refuses only the first request, the one with sequence 0. The second is accepted and
        // answered below.
        client.refuseNext = c.refused ? 1 : 0;
        Fill(Context());
        const auto asked = client.Take();
        ASSERT_EQ(asked.size(), 2u);  // sequences 0 and 1
        // A count of 0 completes a request without any data. It still gives a packet, which takes
        // its place in the sequence.
        playback->ReceiveThread().PostPartCount(asked[1].ticket, 0);
        Sync();
        EXPECT_TRUE(queued().empty());  // 1 waits for 0
        EXPECT_EQ(playback->Track(0).parkedForward, 1u);

        manager.forwardLengths = {12288};  // the kernel is full: no more requests
        // One step short of the 100 ms time-out nothing is skipped; the further 1 ms reaches it
        // exactly, and that is enough. The skip happens inside a fill, so each step of the clock
        // needs one.
        now += 99ms;
        Fill(Context());
        EXPECT_TRUE(queued().empty());
        now += 1ms;
        Fill(Context());
        ASSERT_EQ(queued().size(), 1u);
        EXPECT_EQ(queued()[0].sequence, 1u);
        EXPECT_EQ(playback->SkippedRequests(), ++skipped);
        const auto track = playback->Track(0);
        // The skip passes number 0 and the parked number 1 then goes out, which makes 2 the next
        // one expected. The 8192 samples of the lost request are taken off the pending count too,
        // or the track would later ask for too little.
        EXPECT_EQ(track.expectedForward, 2u);
        EXPECT_EQ(track.pendingForward, 0);
        EXPECT_EQ(track.parkedForward, 0u);

        if (!c.refused) {
            // Its late packet is not played.
            playback->ReceiveThread().PostPartCount(asked[0].ticket, 0);
            Sync();
            EXPECT_EQ(queued().size(), 1u);
        }
        // And the stream goes on.
        manager.forwardLengths = {0};
        Fill(Context());
        const auto next = client.Take();
        ASSERT_EQ(next.size(), 2u);
        for (const Asked& a : next) playback->ReceiveThread().PostPartCount(a.ticket, 0);
        Sync();
        const auto q = queued();
        // Numbers 1, 2 and 3: the gap left by 0 does not upset the numbering of later requests.
        ASSERT_EQ(q.size(), 3u);
        EXPECT_EQ(q[1].sequence, 2u);
        EXPECT_EQ(q[2].sequence, 3u);
        EXPECT_EQ(playback->SkippedRequests(), skipped);
    }
}

// A request is complete once as many parts have arrived as its part count says, in whichever order
// parts and count come. Parts are added together, and places no part covers stay silent.
TEST_F(HeldPlaybackTest, PartsAreCountedAndSummedWhereTheyOverlap) {
    streams = {0};
    Fill(Context());
    auto asked = client.Take();
    ASSERT_EQ(asked.size(), 2u);
    // Count first: completes on the last part. Count last: completes on the count.
    playback->ReceiveThread().PostPartCount(asked[0].ticket, 2);
    Provide(asked[0].ticket, 100, std::vector<float>(200, 0.25f));
    Sync();
    // One of two parts is in, so nothing may go to the kernel yet.
    EXPECT_TRUE(manager.Queued().empty());
    Provide(asked[0].ticket, 200, std::vector<float>(200, 0.5f));
    Provide(asked[1].ticket, 8192, std::vector<float>(10, 1.0f));
    Sync();
    // The second request already has its data but no count. The receiver cannot tell whether more
    // parts follow, so only the first request is out.
    EXPECT_EQ(manager.Queued().size(), 1u);
    playback->ReceiveThread().PostPartCount(asked[1].ticket, 1);
    Sync();
    ASSERT_EQ(manager.Queued().size(), 2u);
    Collect();
    const auto s = Samples(0);
    ASSERT_EQ(s.size(), 8192u);
    EXPECT_EQ(s[99], 0.0f);
    EXPECT_EQ(s[100], 0.25f);
    // The parts cover 100 to 299 and 200 to 399. Sample 250 lies in both and gets 0.25 + 0.5,
    // sample 350 only in the second.
    EXPECT_EQ(s[250], 0.75f);
    EXPECT_EQ(s[350], 0.5f);
    EXPECT_EQ(s[400], 0.0f);
}

TEST_F(HeldPlaybackTest, TheLibrarysLogHoldsEachSendAndReceivePass) {
    auto log = std::make_shared<CVNEventLogger>(64);
    // Published before the fill so that the send passes are logged as well.
    PublishLibraryEventLogger(log);
    ASSERT_EQ(log->Start(), S_OK);
    streams = {0};
    Fill(Context());
    const auto asked = client.Take();
    ASSERT_EQ(asked.size(), 2u);
    // No part count follows, so this request is still unfinished at the end. TearDown expects its
    // packet to be freed all the same.
    Provide(asked[0].ticket, 0, std::vector<float>(16, 0.5f));
    Sync();
    // Withdrawn only after Sync, so that both threads have written the end of their passes.
    WithdrawLibraryEventLogger(log.get());
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(log->WriteTdi(file, u"", FALSE, u""), S_OK);
    std::rewind(file);
    std::map<std::string, int> counts;
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        const std::string text(line);
        // The search for a space starts at index 6, just past the two leading fields. In a line
        // starting "STA 8 500 " it finds index 9, which leaves "STA 8 500" as the key.
        if (text.rfind("STA 8 ", 0) == 0 || text.rfind("STO 8 ", 0) == 0)
            ++counts[text.substr(0, text.find(' ', 6))];
    }
    std::fclose(file);
    EXPECT_EQ(counts["STA 8 500"], 2) << "one a request";
    EXPECT_EQ(counts["STO 8 500"], 2);
    EXPECT_EQ(counts["STA 8 501"], 1) << "one a delivery";
    EXPECT_EQ(counts["STO 8 501"], 1);
}

// One-bit audio cannot be mixed or scaled as floats, so a later part replaces an earlier one, gain
// segments are ignored, and gaps are filled with a bit pattern instead of zeros.
TEST_F(HeldPlaybackTest, DsdSilenceIsTheIdlePatternAndPartsOverwriteWithoutGain) {
    manager.audioMode = TarnAM_DSD64;
    streams = {0};
    Fill(Context());
    const auto asked = client.Take();
    const tagTarnGainSegment half{TarnGST_CONSTANT, TarnGSM_LINEAR, 0, 0.5f, 0, 0.5f};
    Provide(asked[0].ticket, 10, std::vector<float>(10, 1.0f), {half});
    Provide(asked[0].ticket, 15, std::vector<float>(2, 3.0f), {half});
    playback->ReceiveThread().PostPartCount(asked[0].ticket, 2);
    Sync();
    Collect();
    const auto s = Samples(0);
    std::uint32_t idle = 0;
    // Copied into an integer because the pattern matters bit by bit; as a float it would have no
    // meaning.
    std::memcpy(&idle, &s[0], 4);
    EXPECT_EQ(idle, 0x55555555u);
    EXPECT_EQ(s[10], 1.0f);
    // The second part covers samples 15 and 16. Adding would give 4 and the gain 1.5, so 3 shows
    // that it was a plain overwrite. Sample 17 belongs to the first part again.
    EXPECT_EQ(s[15], 3.0f);
    EXPECT_EQ(s[17], 1.0f);
}

TEST_F(HeldPlaybackTest, ScanFadesOnlyFromFiftySamples) {
    streams = {0};
    for (ULONG n : {49u, 50u}) {
        // Drops the packets of the previous round, so that Samples(0) reads the one made in this
        // round.
        manager.ReleaseHeld();
        playback->ResetPlaybackTracks(0);
        playback->SetMaxRequestLength(static_cast<LONG>(n));
        playback->SetFineRequestMode(true);
        auto c = Context();
        Fill(c);
        auto asked = client.Take();
        ASSERT_FALSE(asked.empty());
        ASSERT_EQ(asked[0].length, n);
        // Switched only after the requests are made: the fill ran in plain play mode and kept the
        // length n, while the receive thread takes the mode from the owner when the data arrives.
        owner.mode = static_cast<tagTarnSyncMode>(TarnSM_PLAY | TarnSM_SCAN);
        Provide(asked[0].ticket, 0, std::vector<float>(n, 1.0f));
        playback->ReceiveThread().PostPartCount(asked[0].ticket, 1);
        Sync();
        Collect();
        const auto s = Samples(0);
        if (n == 49) {
            EXPECT_EQ(s[0], 1.0f);
            EXPECT_EQ(s[48], 1.0f);
        } else {
            EXPECT_EQ(s[0], 0.0f);
            EXPECT_EQ(s[49], 0.0f);
            // For sample 1 of 50 the fade-in gives 1/50 = 0.02 and the fade-out 48/50 = 0.96, and
            // both apply. Sample 0 gets zero from the first ramp and sample 49 from the second.
            EXPECT_NEAR(s[1], 0.02f * 0.96f, 1e-6);  // both ramps over the same samples
        }
    }
}

// Gains come from constant or ramped segments, in linear values or in dB. PrepareGain turns them
// into a plan for the part's range, and ConvertPart applies it to a part of ones, so the output
// shows the gain itself.
TEST(PlaybackConvertTest, GainSegments) {
    struct Case {
        const char* name;
        tagTarnGainSegment segment;
        std::size_t index;
        float expected;
    };
    // 2^-24 is about -144.494 dB, so -144.5 lies just under it and a constant gives true silence.
    // The clipped ramp began 1000 samples before the part and is 2000 long, so at the part's first
    // sample it is already at 1000/2000 = 0.5.
    const Case cases[] = {
        {"-144.5 dB silences", {TarnGST_CONSTANT, TarnGSM_DB, 0, -144.5f, 0, 0}, 10, 0.0f},
        {"-6.0206 dB halves", {TarnGST_CONSTANT, TarnGSM_DB, 0, -6.0206f, 0, 0}, 10, 0.5f},
        {"dB ramp from 0 starts at 2^-24", {TarnGST_SEGMENT, TarnGSM_LINEAR, 0, 0, 0, 0}, 0, 0},
        {"linear ramp midpoint", {TarnGST_SEGMENT, TarnGSM_LINEAR, 0, 0.0f, 1000, 1.0f}, 500, 0.5f},
        {"ramp clipped to the part", {TarnGST_SEGMENT, TarnGSM_LINEAR, -1000, 0.0f, 1000, 1.0f}, 0, 0.5f},
    };
    std::vector<float> in(1000, 1.0f), out(1000);
    for (const Case& c : cases) {
        GainPlan plan;
        tagTarnGainSegment s = c.segment;
        // The dB ramp gets its real segment here, from -200 dB to 0 dB over 1000 samples, and is
        // judged by the first branch below instead of by the table's index and expected value.
        if (std::string(c.name).find("dB ramp") != std::string::npos)
            s = {TarnGST_SEGMENT, TarnGSM_DB, 0, -200.0f, 1000, 0.0f};  // 0 linear -> 1 linear
        PrepareGain(&s, 1, 0, 1000, plan);
        ASSERT_TRUE(ConvertPart(in.data(), TarnSDT_32BIT, 0, 1000, out.data(), false, &plan));
        if (s.nGainSegmentMapping == TarnGSM_DB && s.nGainSegmentType == TarnGST_SEGMENT) {
            // A ramp that is even in dB multiplies from sample to sample and could never leave
            // zero, so it starts from 2^-24 instead. Halfway it is at the square root of that,
            // about 0.000244, not at one half.
            EXPECT_FLOAT_EQ(out[0], 5.9604645e-8f) << c.name;
            EXPECT_NEAR(out[500], std::sqrt(5.9604645e-8), 1e-6) << c.name;
        } else {
            EXPECT_NEAR(out[c.index], c.expected, 1e-5) << c.name;
        }
    }
}

// Each gain must be as exact as if worked out from its own position. The step here is 1 /
// 4'000'000 = 0.00000025, and adding it up in floats would pile up rounding errors by the last
// sample.
TEST(PlaybackConvertTest, LongRampsDoNotDrift) {
    const std::size_t n = 4'000'000;
    std::vector<float> in(n, 1.0f), out(n);
    const tagTarnGainSegment ramp{TarnGST_SEGMENT, TarnGSM_LINEAR, 0, 0.0f,
                                  static_cast<LONGLONG>(n), 1.0f};
    GainPlan plan;
    PrepareGain(&ramp, 1, 0, static_cast<ULONG>(n), plan);
    ASSERT_TRUE(ConvertPart(in.data(), TarnSDT_32BIT, 0, n, out.data(), true, &plan));
    for (std::size_t i : {std::size_t{1}, n / 3, n - 1})
        EXPECT_FLOAT_EQ(out[i], static_cast<float>(static_cast<double>(i) / n));
}

// An unknown type gives false instead of being read as some default format. The receive thread
// counts such a part as refused. A null plan means no gain.
TEST(PlaybackConvertTest, UnknownTypeIsRefused) {
    float out[4]{};
    const std::int32_t in[4]{};
    EXPECT_FALSE(ConvertPart(in, 4, 0, 4, out, false, nullptr));
    EXPECT_FALSE(ConvertPart(in, -1, 0, 4, out, false, nullptr));
}

// sox, an independent converter, reads the same raw integers as floats.
TEST(PlaybackConvertTest, IntegersConvertAsSoxDoes) {
    // A fixed seed gives the same bytes on each run, so a mismatch can be repeated.
    std::mt19937 random(7);
    for (int bits : {8, 16, 24}) {
        const int bytes = bits / 8;
        std::vector<std::uint8_t> raw(4096 * bytes);
        for (auto& b : raw) b = static_cast<std::uint8_t>(random());
        // Both ends of the range.
        std::memset(raw.data(), 0, bytes);
        // Samples are little-endian, so the last byte holds the sign. 0x80 over zeros is the
        // lowest value; below, 0x7F over 0xFF bytes is the highest. With one byte a sample the
        // single byte is both filled and overwritten, so the fill has to come first.
        raw[bytes - 1] = 0x80;
        std::memset(raw.data() + bytes, 0xFF, bytes);
        raw[2 * bytes - 1] = 0x7F;
        const std::string dir = ::testing::TempDir();
        const std::string in = dir + "g29_in_" + std::to_string(bits) + ".raw";
        const std::string out = dir + "g29_out_" + std::to_string(bits) + ".f32";
        FILE* f = std::fopen(in.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(raw.data(), 1, raw.size(), f);
        std::fclose(f);
        // -D turns dithering off, without which the output could not be compared exactly. The test
        // needs sox on the path: if it cannot be run, the check of the exit status fails.
        const std::string command = "sox -D -t raw -r 48000 -c 1 -e signed-integer -b " +
                                    std::to_string(bits) + " -L " + in +
                                    " -t raw -e floating-point -b 32 -L " + out;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::vector<float> expected(4096);
        f = std::fopen(out.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fread(expected.data(), 4, expected.size(), f), expected.size());
        std::fclose(f);
        std::remove(in.c_str());
        std::remove(out.c_str());
        const LONG type = bits == 8 ? TarnSDT_8BIT : bits == 16 ? TarnSDT_16BIT : TarnSDT_24BIT;
        std::vector<float> got(4096);
        // Compared with ASSERT_EQ, not within a tolerance: scaling must match to the last bit, at
        // both ends of the range as well.
        ASSERT_TRUE(ConvertPart(raw.data(), type, 0, got.size(), got.data(), false, nullptr));
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], expected[i]) << bits << " bits, sample " << i;
    }
}

TEST_F(HeldPlaybackTest, PartsOutsideTheirRequestAreClippedOrRefused) {
    streams = {0};
    Fill(Context());
    const auto asked = client.Take();
    // Starts before the request, ends past it, lies wholly outside, unknown type.
    Provide(asked[0].ticket, -100, std::vector<float>(200, 1.0f));
    // Only the 92 samples from 8100 to 8191 fit into the request; the other 108 are cut off.
    Provide(asked[0].ticket, 8100, std::vector<float>(200, 2.0f));
    // An offset squeezed into 32 bits would turn 2^32 + 10 into 10 and put this part inside the
    // request. It must be found to lie outside.
    Provide(asked[0].ticket, (LONGLONG{1} << 32) + 10, std::vector<float>(50, 4.0f));
    Provide(asked[0].ticket, 20, std::vector<float>(4, 8.0f), {}, 7);
    // All four are counted, the refused ones too. If a refused part did not count, the request
    // would never complete.
    playback->ReceiveThread().PostPartCount(asked[0].ticket, 4);
    Sync();
    Collect();
    const auto s = Samples(0);
    EXPECT_EQ(s[0], 1.0f);
    EXPECT_EQ(s[99], 1.0f);
    EXPECT_EQ(s[10], 1.0f);  // not the part 2^32 samples later
    EXPECT_EQ(s[20], 1.0f);  // nor the unknown type
    EXPECT_EQ(s[100], 0.0f);
    EXPECT_EQ(s[8191], 2.0f);
    // The part far outside and the one of unknown type. Clipped parts are not refused.
    EXPECT_EQ(playback->RefusedParts(), 2u);
}

// A process for one stream runs as soon as that stream's request is complete. One for a pair needs
// both streams, so the first to finish is parked until its partner with the same number arrives.
TEST_F(HeldPlaybackTest, ExtraProcessesAndPairs) {
    Doubler single(0), pair(1);
    owner.extras.push_back({5, -1, {&single}});
    owner.extras.push_back({0, 1, {&pair}});
    streams = {0, 1, 5};
    // In this mode a fill makes one request a track, here of 1024 samples, so asked holds streams
    // 0, 1 and 5 in that order.
    playback->SetFineRequestMode(true);
    playback->SetMaxRequestLength(1024);
    Fill(Context());
    auto asked = client.Take();
    ASSERT_EQ(asked.size(), 3u);
    // The second stream's request waits for its partner.
    Provide(asked[1].ticket, 0, std::vector<float>(1024, 1.0f));
    playback->ReceiveThread().PostPartCount(asked[1].ticket, 1);
    // No data at all: an empty packet with samples for the process, still in sequence.
    playback->ReceiveThread().PostPartCount(asked[2].ticket, 0);
    Sync();
    EXPECT_EQ(playback->ReceiveThread().ParkedPairs(), 1u);
    // Stream 5 has no partner and goes straight through, while stream 1 is held back although it
    // was finished first.
    EXPECT_EQ(manager.Queued().size(), 1u);
    EXPECT_EQ(single.calls, 1);
    Provide(asked[0].ticket, 0, std::vector<float>(1024, 1.0f));
    playback->ReceiveThread().PostPartCount(asked[0].ticket, 1);
    Sync();
    EXPECT_EQ(pair.calls, 1);
    // Both streams go through the process in one interleaved buffer: 2 x 1024 samples in a single
    // call.
    EXPECT_EQ(pair.lengths.at(0), 2048u);
    EXPECT_EQ(manager.Queued().size(), 3u);
    EXPECT_EQ(playback->ReceiveThread().ParkedPairs(), 0u);
    // The doublers are locals and end before TearDown runs, so the owner must not keep pointers to
    // them.
    owner.extras.clear();
}

// The process should hear the samples in playing order, so they are turned round for it and turned
// back afterwards. The packet itself stays in rising time order.
TEST_F(HeldPlaybackTest, AReverseRequestIsProcessedBackToFront) {
    Doubler single(0);
    owner.extras.push_back({0, -1, {&single}});
    streams = {0};
    manager.kernelReversed = 1;
    playback->ResetPlaybackTracks(100000);
    playback->SetFineRequestMode(true);
    playback->SetMaxRequestLength(1024);
    Fill(Context(static_cast<tagTarnSyncMode>(TarnSM_PLAY | TarnSM_REVERSE)));
    auto asked = client.Take();
    ASSERT_EQ(asked.size(), 1u);
    std::vector<float> ramp(1024);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
    Provide(asked[0].ticket, asked[0].start, ramp);
    playback->ReceiveThread().PostPartCount(asked[0].ticket, 1);
    Sync();
    Collect();
    // The ramp's last value comes first. In the packet it is last again and doubled: 2 x 1023 =
    // 2046.
    EXPECT_EQ(single.firstSeen, 1023.0f);
    const auto s = Samples(0);
    EXPECT_EQ(s[0], 0.0f);
    EXPECT_EQ(s[1023], 2046.0f);
    owner.extras.clear();
}

// Unequal lengths, a stream meeting its own parked request, a partner that never comes.
TEST_F(PlaybackTest, PairEdgeCasesStayInBoundsAndInSequence) {
    Doubler pair(1);
    owner.extras.push_back({0, 1, {&pair}});
    streams = {0, 1};
    playback->SetFineRequestMode(true);
    playback->SetMaxRequestLength(1024);
    Fill(Context());
    // Left unanswered while the direction changes, so that requests of both directions are open at
    // the same time.
    auto first = client.Take();
    // Forward and reverse both numbered 0 on stream 0: they never pair.
    manager.kernelReversed = 1;
    playback->SetMaxRequestLength(512);
    Fill(Context(static_cast<tagTarnSyncMode>(TarnSM_PLAY | TarnSM_REVERSE)));
    auto reverse = client.Take();
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(reverse.size(), 2u);
    Provide(first[0].ticket, 0, std::vector<float>(1024, 1.0f));
    playback->ReceiveThread().PostPartCount(first[0].ticket, 1);
    Provide(reverse[0].ticket, reverse[0].start, std::vector<float>(512, 1.0f));
    playback->ReceiveThread().PostPartCount(reverse[0].ticket, 1);
    Sync();
    // Two on stream 0, one forward and one reverse. They share the number 0 but wait for stream 1,
    // not for each other.
    EXPECT_EQ(playback->ReceiveThread().ParkedPairs(), 2u);
    // Unequal pair: forward 1024 on stream 0 with the reverse 512 on stream 1? No: directions
    // differ. Stream 1 reverse (512) meets stream 0 reverse (512); stream 1 forward pairs with
    // stream 0 forward.
    Provide(reverse[1].ticket, reverse[1].start, std::vector<float>(512, 1.0f));
    playback->ReceiveThread().PostPartCount(reverse[1].ticket, 1);
    // A partner without data still completes the pair, so the parked request does not wait for
    // ever.
    playback->ReceiveThread().PostPartCount(first[1].ticket, 0);
    Sync();
    EXPECT_EQ(pair.calls, 2);
    EXPECT_EQ(manager.Queued().size(), 4u);
    // The same stream twice with one number: a new fill after a reset numbers from 0 again.
    playback->ResetPlaybackTracks(0);
    manager.kernelReversed = 0;
    Fill(Context());
    auto again = client.Take();
    // The second reset starts the numbering at 0 once more, so again[0] and twice[0] are both
    // stream 0, forward, number 0.
    playback->ResetPlaybackTracks(0);
    Fill(Context());
    auto twice = client.Take();
    playback->ReceiveThread().PostPartCount(again[0].ticket, 0);
    playback->ReceiveThread().PostPartCount(twice[0].ticket, 0);
    Sync();
    // The parked request is replaced, not paired with one of its own stream, which would feed the
    // same stream into both channels.
    EXPECT_EQ(playback->ReceiveThread().ParkedPairs(), 1u);  // the newer one waits
    // No partner will come for this one. The flush clears what is parked, so an abandoned pair
    // does not outlive it.
    playback->ReceiveThread().Post(CTarnPlaybackReceiveThread::MSG_FLUSH);
    Sync();
    EXPECT_EQ(playback->ReceiveThread().ParkedPairs(), 0u);
    owner.extras.clear();
}

// Two fills with different maximum lengths give the partners 1024 and 512 samples. Both are number
// 0 of their own stream, so they do pair, and only the shorter length may be processed or the
// process would run past the shorter buffer.
TEST_F(PlaybackTest, UnequalPairProcessesTheCommonLength) {
    Doubler pair(1);
    owner.extras.push_back({0, 1, {&pair}});
    streams = {0};
    playback->SetFineRequestMode(true);
    playback->SetMaxRequestLength(1024);
    Fill(Context());
    streams = {1};
    playback->SetMaxRequestLength(512);
    Fill(Context());
    auto asked = client.Take();
    ASSERT_EQ(asked.size(), 2u);
    ASSERT_NE(asked[0].length, asked[1].length);
    playback->ReceiveThread().PostPartCount(asked[0].ticket, 0);
    playback->ReceiveThread().PostPartCount(asked[1].ticket, 0);
    Sync();
    ASSERT_EQ(pair.calls, 1);
    EXPECT_EQ(pair.lengths[0], 1024u);  // 2 x 512 interleaved
    owner.extras.clear();
}

// A host on its own threads answers two tracks' requests out of order.
TEST_F(PlaybackTest, OutOfOrderHostStillFeedsTheKernelInOrder) {
    // A fixed seed keeps the shuffles the same; only the timing of the two threads varies between
    // runs.
    std::mt19937 random(3);
    playback->SetFineRequestMode(true);
    playback->SetMaxRequestLength(1024);
    manager.forwardLengths = {0, 0};
    std::size_t total = 0;
    // Each round fills until the pending requests reach the threshold: 10 interrupts.
    for (int round = 0; round < 1000; ++round) {
        // One request of 1024 a track and fill makes 10240 pending after ten fills. All are
        // answered within the round, so the next round starts from nothing pending.
        for (int i = 0; i < 10; ++i) playback->FillPlaybackCache(Context());
        playback->SendThread().Synchronize(5000);
        auto asked = client.Take();
        total += asked.size();
        std::shuffle(asked.begin(), asked.end(), random);
        // One thread answers the even places of the shuffled list and the other the odd ones, so
        // each request is answered once and neither track belongs to one thread.
        std::thread a([&] {
            for (std::size_t i = 0; i < asked.size(); i += 2)
                playback->ReceiveThread().PostPartCount(asked[i].ticket, 0);
        });
        std::thread b([&] {
            for (std::size_t i = 1; i < asked.size(); i += 2)
                playback->ReceiveThread().PostPartCount(asked[i].ticket, 0);
        });
        a.join();
        b.join();
        Sync();
    }
    const auto q = manager.Queued();
    // As many packets as requests: none lost, none queued twice.
    ASSERT_EQ(q.size(), total);
    ULONG next[2] = {0, 0};
    // Each track must count up from 0 without a gap, to 1000 x 10 = 10000, even though the tracks
    // may mix in the queue.
    for (const auto& p : q) ASSERT_EQ(p.sequence, next[p.track]++);
    EXPECT_EQ(next[0], 10000u);
    EXPECT_EQ(next[1], 10000u);
}

// A flush cannot take back packets the kernel still holds. They must stay counted as in flight and
// return to the pool only when the kernel lets go of them.
TEST_F(PlaybackTest, FlushWhileTheKernelHoldsPacketsLosesAndLeaksNone) {
    manager.holdQueued = true;
    // With no waiting time the flush returns while the packets are still held, which is the
    // situation wanted here.
    playback->SetFlushTimeout(std::chrono::milliseconds(0));
    streams = {0};
    Fill(Context());
    for (const auto& a : client.Take()) playback->ReceiveThread().PostPartCount(a.ticket, 0);
    Sync();
    ASSERT_EQ(playback->InFlight(), 2u);
    playback->FlushPlayback(streams, 0);
    EXPECT_EQ(playback->InFlight(), 2u);  // still the kernel's
    EXPECT_EQ(manager.Count("ApplyTrackFlushes"), 1u);
    manager.ReleaseHeld();
    // A fill is also where packets the kernel has finished with are collected, so the count drops
    // to 0 only here.
    Fill(Context());
    EXPECT_EQ(playback->InFlight(), 0u);
    // Every packet is pooled or in flight: nothing was lost.
    EXPECT_EQ(manager.LivePackets(), playback->Pool().PooledCount());
}

// A flush purges the requests still queued for the host; each carries its own payload, which
// goes with it (LeakSanitizer reports any left behind when the program ends).
TEST_F(PlaybackTest, PurgedRequestsFreeWhatTheyCarry) {
    // With the thread stopped, posted requests stay in the queue, so the purge finds all three of
    // them.
    ASSERT_TRUE(playback->SendThread().Stop());
    for (ULONG i = 0; i < 3; ++i)
        ASSERT_TRUE(playback->SendThread().PostRequest(0, i * 256, 256, 0, i));
    EXPECT_EQ(playback->SendThread().PurgeRequests(), 3);
    EXPECT_EQ(playback->SendThread().GetQueue()->GetCount(), 0);
}

// Trimming gives back packets with samples until the pool fits its limit. The empty ones are kept,
// so when only they are left it has to stop even though the limit is still exceeded, or it would
// never end.
TEST_F(PlaybackTest, PoolTrimStopsWhenOnlyEmptyPacketsRemain) {
    auto& pool = playback->Pool();
    auto* empty = pool.Allocate(0);
    ASSERT_NE(empty, nullptr);
    std::vector<__tagTarnKernelAudioPacket*> full;
    for (int i = 0; i < 4; ++i) full.push_back(pool.Allocate(4096));
    pool.SetByteLimit(100);  // below what the empties alone take
    pool.Return(empty);
    for (auto* p : full) {
        p->content = 1;
        p->byteLength = 4096;
        pool.Return(p);
    }
    // The four full packets are gone and the borrowed empty one is back, so the count equals the
    // prefill. Each empty packet counts as 72 bytes.
    EXPECT_EQ(pool.PooledCount(), CTarnFreeKernelAudioPacketList::kEmptyPrefill);
    EXPECT_EQ(pool.PooledBytes(), CTarnFreeKernelAudioPacketList::kEmptyPrefill * 72);
}

// When the manager cannot supply a packet, the pool frees all it holds and asks once more. The
// caller gets null only if that second attempt fails too.
TEST_F(PlaybackTest, AFailedAllocationGivesThePoolBackAndTriesOnce) {
    auto& pool = playback->Pool();
    auto* p = pool.Allocate(64);
    pool.Return(p);
    manager.allocFailures = 1;
    auto* q = pool.Allocate(128);
    ASSERT_NE(q, nullptr);
    // The first attempt failed and emptied the pool, including the packet returned above; the
    // second one succeeded.
    EXPECT_EQ(pool.PooledCount(), 0u);
    pool.Return(q);
    // Both the attempt and its single retry fail, so the call gives up and returns null.
    manager.allocFailures = 2;
    EXPECT_EQ(pool.Allocate(256), nullptr);
}

}  // namespace
}  // namespace tarn::studio

namespace tarn::studio {
namespace {

// Splits each line at tabs. Empty fields in the middle are kept, but an empty one after the last
// tab is dropped, which matters when the number of fields is checked.
std::vector<std::vector<std::string>> ReadTrace(const std::string& path) {
    std::vector<std::vector<std::string>> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t')) fields.push_back(field);
        lines.push_back(fields);
    }
    return lines;
}

TEST_F(PlaybackTest, TheTraceFileGetsTheRequestAndHandOffLines) {
    const char* tmp = std::getenv("TMPDIR");
    // mkstemp replaces the six X characters in place, so the path must be a writable string, and
    // afterwards it holds the real name.
    std::string path = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/traceXXXXXX";
    const int fd = ::mkstemp(path.data());
    ASSERT_GE(fd, 0);
    ::close(fd);
    CTraceFile trace;
    ASSERT_TRUE(trace.Open(path));
    // The threads get a bare pointer to a local object. It is stored only once the file is open
    // and taken away again after Sync and before Close, so that no thread writes to a closed file.
    playback->SendThread().playbackTrace.store(&trace);
    playback->ReceiveThread().playbackTrace.store(&trace);
    streams = {0};
    manager.forwardLengths = {9000};
    Fill(Context());
    const auto asked = client.Take();
    ASSERT_FALSE(asked.empty());
    Provide(asked[0].ticket, asked[0].start, std::vector<float>(asked[0].length, 0.5f));
    playback->ReceiveThread().PostPartCount(asked[0].ticket, 1);
    Sync();
    playback->SendThread().playbackTrace.store(nullptr);
    playback->ReceiveThread().playbackTrace.store(nullptr);
    trace.Close();

    const auto lines = ReadTrace(path);
    std::remove(path.c_str());
    // One line for each request and one for the delivered part; posting the part count adds none.
    ASSERT_EQ(lines.size(), asked.size() + 1);
    for (const auto& fields : lines) {
        ASSERT_EQ(fields.size(), 8u);
        EXPECT_NE(fields[1].find(" ms = "), std::string::npos);
        EXPECT_EQ(fields[2], "1000000000");
        // 36 characters for the digits and hyphens, plus two braces.
        EXPECT_EQ(fields[3].size(), 38u);  // a registry-form GUID
        EXPECT_EQ(fields[4], "0");         // the stream
    }
    EXPECT_EQ(lines[0][0], "TARNPLAYBACK_ONREQUESTDATA");
    EXPECT_EQ(lines[0][6], std::to_string(asked[0].length));
    EXPECT_EQ(lines.back()[0], "TARNPLAYBACK_PROVIDEREQUESTEDDATA");
    EXPECT_EQ(lines.back()[3], "{00000000-0000-0000-0000-000000000000}");
    // The delivery line is last because the part was provided only after all requests had been
    // sent. It gives the start of the part that was handed over.
    EXPECT_EQ(lines.back()[5], std::to_string(asked[0].start));
}

}  // namespace
}  // namespace tarn::studio
