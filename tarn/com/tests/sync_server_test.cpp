// The sync server, the distribution of sync and mid-frame interrupts, the timecode facade over
// the handlers and the playback-interrupt thread. LTC digits are checked against libltc.
#include <ltc.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kivo/virtualasio/bridge_client.h"
#include "platform/com/task_memory.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/shared_memory.h"
#include "platform/registry/tests/temp_registry.h"
#include "platform/sync/event.h"
#include "platform/sync/wait.h"
#include "tarn/com/cards/manager_cards.h"
#include "tarn/com/studios/manager_studios.h"
#include "vncommon/time/rate_helpers.h"
#include "tarn/com/timecode/manager_timecode.h"
#include "tarn/com/timecode/playback_interrupts.h"
#include "tarn/com/timecode/sync_clients.h"
#include "tarn/com/tests/manager_fakes.h"
#include "tarn/com/timecode/timecode_selection.h"
#include "vncommon/channel/virtualasio_layout.h"

namespace tarn::com {
namespace {

using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;
using testing::FactoryOf;
using testing::FactoryScope;
using testing::MakeHandler;

// A host object that is a sync client (with the mid-frame extension) and a playback client,
// counting its references and deleting itself at the last one; it logs its calls by name.
class Client final : public ITarnSyncClient2, public studio::ITarnPlaybackClient {
public:
    // The count starts at 1, which is the creator's own reference, so a test that makes a Client
    // must end with a Release. Without a log the sync, idle and mid-frame calls go unrecorded,
    // while playback calls still land in calls.
    explicit Client(std::string name, std::vector<std::string>* log = nullptr)
        : name_(std::move(name)), log_(log) {}

    // Both bases are COM interfaces, so IUnknown has to be answered through one fixed base for the
    // object to keep a single identity. The comma expression in the last branch clears the out
    // pointer before E_NOINTERFACE is returned, and no reference is taken on that path.
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_ITarnSyncClient || iid == IID_ITarnSyncClient2)
            *out = static_cast<ITarnSyncClient2*>(this);
        else if (iid == studio::IID_ITarnPlaybackClient && playback)
            *out = static_cast<studio::ITarnPlaybackClient*>(this);
        else
            return *out = nullptr, E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The new count is kept in a local because refs_ no longer exists once the object has
        // deleted itself.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT OnSyncInterrupt(LONGLONG lxi, LONGLONG, LONGLONG, BYTE*, BYTE*, ULONG) override {
        // The log entry comes before the hook, so the call is on record even when the hook revokes
        // this client or changes the list it is being called from.
        Note("sync " + std::to_string(lxi));
        if (onSync) onSync();
        return S_OK;
    }
    HRESULT OnIdle() override {
        Note("idle");
        return S_OK;
    }
    HRESULT OnMidFrameInterrupt(LONGLONG stamp, ULONG count) override {
        Note("mid " + std::to_string(stamp) + "/" + std::to_string(count));
        return S_OK;
    }
    HRESULT OnPlaybackInterrupt(ULONG count, LONGLONG position) override {
        // The entry is stored before the hook runs. Tests signal an event from onPlayback, so a
        // woken test can rely on the period being in calls. The vector has no lock, and tests read
        // it after the interrupt thread has stopped.
        calls.push_back({count, position});
        if (onPlayback) onPlayback();
        return S_OK;
    }
    ULONG Refs() const { return refs_; }

    std::function<void()> onSync;
    std::function<void()> onPlayback;
    std::vector<std::pair<ULONG, std::int64_t>> calls;
    bool playback = true;

private:
    // The private destructor leaves Release as the way to destroy a Client. It rules out one on
    // the stack, which is why the tests use new.
    virtual ~Client() = default;
    void Note(const std::string& what) {
        if (log_ != nullptr) log_->push_back(name_ + " " + what);
    }
    std::string name_;
    std::vector<std::string>* log_;
    std::atomic<ULONG> refs_{1};
};

// A host timecode sink, optionally answering the board-indexed and mid-frame extensions.
class Sink : public ITarnTimeCodeAdviseSink3, public ITarnTimeCodeAdviseSink2 {
public:
    // The two flags decide which extensions QueryInterface admits to, so one class can stand in
    // for a plain sink, a board-indexed one, a mid-frame one, or a sink with both.
    Sink(std::string name, std::vector<std::string>* log, bool second, bool third)
        : name_(std::move(name)), log_(log), second_(second), third_(third) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        // The plain sink interface and IUnknown are both answered through the
        // ITarnTimeCodeAdviseSink3 base. The second extension sits on the other base, so its
        // pointer needs its own cast.
        if (iid == IID_IUnknown || iid == IID_ITarnTimeCodeAdviseSink ||
            (third_ && iid == IID_ITarnTimeCodeAdviseSink3))
            *out = static_cast<ITarnTimeCodeAdviseSink3*>(this);
        else if (second_ && iid == IID_ITarnTimeCodeAdviseSink2)
            *out = static_cast<ITarnTimeCodeAdviseSink2*>(this);
        else
            return *out = nullptr, E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    // The count is kept for inspection and nothing is deleted at 0, because the tests hold their
    // sinks as local variables.
    ULONG Release() override { return --refs; }
    HRESULT OnTcInterrupt(LONGLONG lxi, LONGLONG, LONGLONG, BYTE*, BYTE*, ULONG) override {
        log_->push_back(name_ + " tc " + std::to_string(lxi));
        return S_OK;
    }
    // The answer comes from two fields that a test fills in beforehand. The byte area is left
    // untouched, and the mask is 0 by default.
    HRESULT GetExternalTimeCode(LONGLONG* tics, BYTE*, ULONG* mask) override {
        *tics = externalTics;
        *mask = externalMask;
        return S_OK;
    }
    HRESULT OnBoardTcInterrupt(ULONG board, LONGLONG lxi, LONGLONG, LONGLONG, BYTE*, BYTE*,
                               ULONG) override {
        // The words tc, tc2, mid2 and mid3 name the interface a call came through, so one shared
        // log shows both the order of the calls and the extension used.
        log_->push_back(name_ + " tc2 " + std::to_string(board) + " " + std::to_string(lxi));
        return S_OK;
    }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT OnBoardMidFrameInterrupt(ULONG board, LONGLONG stamp, ULONG) override {
        log_->push_back(name_ + " mid2 " + std::to_string(board) + " " + std::to_string(stamp));
        return S_OK;
    }
    HRESULT OnMidFrameInterrupt(LONGLONG stamp, ULONG) override {
        log_->push_back(name_ + " mid3 " + std::to_string(stamp));
        return S_OK;
    }
    HRESULT SelectExternalSource(ULONG) override { return S_OK; }
    HRESULT GetExternalSource(ULONG* index) override { return *index = 2, S_OK; }
    HRESULT ListExternalSources(LPWSTR**, ULONG*) override { return E_NOTIMPL; }

    std::atomic<ULONG> refs{1};
    LONGLONG externalTics = 0;
    ULONG externalMask = 0;

private:
    std::string name_;
    std::vector<std::string>* log_;
    bool second_;
    bool third_;
};

// ---- the client list ----

TEST(ClientListTest, AClientRegisteredTwiceIsCalledTwiceUntilRevokedTwice) {
    std::vector<std::string> log;
    CClientList<ITarnSyncClient> list;
    auto* a = new Client("a", &log);
    list.Register(a);
    list.Register(a);
    // One reference belongs to the creator and one to each of the two registrations: 1 + 2 = 3.
    EXPECT_EQ(a->Refs(), 3u);
    const auto round = [&] {
        log.clear();
        list.ForEach([](ITarnSyncClient* c) { c->OnSyncInterrupt(1, 0, 0, nullptr, nullptr, 0); });
        return log.size();
    };
    EXPECT_EQ(round(), 2u);
    // A revoke takes out a single entry, so the client still gets one call per round after the
    // first one.
    list.Revoke(a);
    EXPECT_EQ(round(), 1u);
    list.Revoke(a);
    list.Revoke(a);  // not registered: nothing
    EXPECT_EQ(round(), 0u);
    // The surplus revoke must not release anything. If it did, the count would fall to 0 here and
    // the object would delete itself while the test still used it.
    EXPECT_EQ(a->Refs(), 1u);
    a->Release();
}

TEST(ClientListTest, ACallbackThatRevokesAnotherOrRegistersOneIsSafe) {
    std::vector<std::string> log;
    CClientList<ITarnSyncClient> list;
    auto* a = new Client("a", &log);
    auto* b = new Client("b", &log);
    auto* c = new Client("c", &log);
    list.Register(a);
    list.Register(b);
    // a revokes b, whose only reference is the list's: b is gone before its turn.
    b->Release();
    // The hook changes the list from inside ForEach. Revoking b drops its last reference, so the
    // iteration must not touch b afterwards, and c is appended while the round is still running.
    a->onSync = [&] {
        list.Revoke(b);
        list.Register(c);
        a->onSync = nullptr;
    };
    list.ForEach([](ITarnSyncClient* x) { x->OnSyncInterrupt(7, 0, 0, nullptr, nullptr, 0); });
    // The log holds a single line: b was revoked before its turn, and c, registered during the
    // round, has to wait for the next one.
    EXPECT_EQ(log, std::vector<std::string>{"a sync 7"});
    log.clear();
    // c joins from the next round on; a revokes itself during it.
    a->onSync = [&] { list.Revoke(a); };
    list.ForEach([](ITarnSyncClient* x) { x->OnSyncInterrupt(8, 0, 0, nullptr, nullptr, 0); });
    // The list now holds a and c. Revoking a during its own call must not make the iteration skip
    // c, and afterwards c is the one entry left.
    EXPECT_EQ(log, (std::vector<std::string>{"a sync 8", "c sync 8"}));
    EXPECT_EQ(list.Count(), 1u);
    list.Clear();
    // The list's reference to a went with a's own revoke and the one to c with Clear, so both
    // objects are back to the creator's single reference.
    EXPECT_EQ(a->Refs(), 1u);
    EXPECT_EQ(c->Refs(), 1u);
    a->Release();
    c->Release();
}

// ---- the choice of the source in use ----

struct Interrupt {
    bool ltc;       // the LTC stamp moves
    bool vitc;      // the VITC stamp moves
    bool external;  // the sink delivers external timecode
};

struct AutoCase {
    const char* name;
    LONG startSource;
    // The runs are played in order on one selection object, so a later run starts from the
    // activity the earlier ones built up. {12, vitc} followed by {11, ltc} tests a return to LTC,
    // not a fresh start.
    std::vector<std::pair<int, Interrupt>> runs;  // k interrupts of a kind
    LONG expected;
};

TEST(TimeCodeSelectionTest, AutoPicksTheSourceThatMoves) {
    const Interrupt ltc{true, false, false}, vitc{false, true, false}, ext{false, false, true},
        none{false, false, false}, vitcExt{false, true, true};
    // Several run lengths sit close to the point where the selection switches. Ten VITC interrupts
    // leave LTC in use, while twelve and one more hand over to VITC. A change to the activity
    // limits in CTimeCodeSelection will show up here first.
    const std::vector<AutoCase> cases = {
        {"LTC alone stays LTC", TarnTCS_LTC, {{11, ltc}}, TarnTCS_LTC},
        {"VITC alone: LTC stalls, VITC takes over",
         TarnTCS_LTC,
         {{12, vitc}, {1, vitc}},
         TarnTCS_VITC},
        {"VITC for 10 interrupts is not enough", TarnTCS_LTC, {{10, vitc}}, TarnTCS_LTC},
        {"external alone is chosen", TarnTCS_LTC, {{12, ext}}, TarnTCS_EXTERNAL},
        {"external while VITC runs", TarnTCS_LTC, {{12, vitcExt}}, TarnTCS_EXTERNAL},
        {"external once active, before LTC has stalled long",
         TarnTCS_LTC,
         {{6, Interrupt{true, false, true}}, {5, ext}},
         TarnTCS_EXTERNAL},
        {"LTC comes back", TarnTCS_LTC, {{12, vitc}, {11, ltc}}, TarnTCS_LTC},
        {"LTC stops: VITC that ran before",
         TarnTCS_LTC,
         {{11, Interrupt{true, true, false}}, {12, vitc}},
         TarnTCS_VITC},
        {"nothing moves: stays", TarnTCS_LTC, {{20, none}}, TarnTCS_LTC},
    };
    for (const AutoCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new selection for each case keeps the activity of one case from leaking into the next.
        CTimeCodeSelection s;
        LONGLONG lri = 0, vli = 0, stamp = 0;
        for (const auto& [count, kind] : c.runs)
            for (int i = 0; i < count; ++i) {
                // The stamp grows on each interrupt, whatever its kind. The LTC and VITC counters
                // grow just when their source moves, so a standing counter is how a stalled source
                // appears to Update.
                ++stamp;
                if (kind.ltc) ++lri;
                if (kind.vitc) ++vli;
                // The record is built anew for each interrupt. An interrupt without external
                // timecode passes the default record and stamp 0. With it, the ticks stay at 1000
                // for the whole run and the changing stamp is what moves.
                ExternalTimeCode e;
                if (kind.external) e = {true, 1000, 0};
                s.Update(TarnFR_PAL, lri, vli, nullptr, nullptr, e, kind.external ? stamp : 0);
            }
        EXPECT_EQ(s.realSource.load(), c.expected);
    }
}

TEST(TimeCodeSelectionTest, AnAbsentLtcBecomesInvalidAndTheRecordsCarryTheDecodingRate) {
    CTimeCodeSelection s;
    // Byte 6 holds the units of the hours, so the 1 there makes one hour exactly and the result
    // can be compared with CTimeValue::Hour.
    BYTE ltc[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};  // 01:00:00:00
    s.Update(TarnFR_SMPTENODROP, 1, 0, ltc, nullptr, {}, 0);
    EXPECT_EQ(s.ltc.tics.load(), CTimeValue::Hour.GetTicks());
    EXPECT_EQ(s.ltc.frameRate.load(), TarnFR_SMPTENODROP);
    EXPECT_EQ(s.real.tics.load(), CTimeValue::Hour.GetTicks());
    // LTC stands still: once its activity is back to 0 its value is dropped.
    s.Update(TarnFR_SMPTENODROP, 1, 0, ltc, nullptr, {}, 0);
    // One interrupt with a standing stamp is enough to drop the value here, because just one
    // moving interrupt came before it.
    EXPECT_EQ(s.ltc.tics.load(), CTimeValue::Invalid.GetTicks());
    // The 0x04 in byte 1 is the drop-frame flag, which lies above the two bits of the frame tens.
    // The time itself is therefore 00:00:00:00, and the flag alone must set dropFrame.
    BYTE drop[8] = {0x00, 0x04, 0, 0, 0, 0, 0, 0};
    s.Update(TarnFR_SMPTEDROP, 2, 0, drop, nullptr, {}, 0);
    EXPECT_EQ(s.ltc.dropFrame.load(), 1);
    EXPECT_EQ(s.real.frameRate.load(), TarnFR_SMPTEDROP);
}

// ---- helpers against libltc ----

TEST(LtcDigitsTest, DigitsMatchLibltcAndOtherBitsAreKept) {
    struct Case {
        TimeCodeType type;
        LTC_TV_STANDARD standard;
        int h, m, s, f;
    };
    // Our type and the libltc standard in a row must name the same frame rate. The rows take the
    // last frame of the day at 25 and 30, the all-zero time, and a 24-frame time with mixed
    // digits.
    for (const Case& c : {Case{TCT_PAL_25, LTC_TV_625_50, 23, 59, 59, 24},
                          Case{TCT_SMPTE_30, LTC_TV_525_60, 23, 59, 59, 29},
                          Case{TCT_PAL_25, LTC_TV_625_50, 0, 0, 0, 0},
                          Case{TCT_FILM_24, LTC_TV_FILM_24, 12, 34, 56, 23}}) {
        // The trace number spells out the time: 23:59:59:24 gives 23595924.
        SCOPED_TRACE(c.h * 1000000 + c.m * 10000 + c.s * 100 + c.f);
        CTimeValue v;
        v.SetFields(false, static_cast<BYTE>(c.h), static_cast<BYTE>(c.m), static_cast<BYTE>(c.s),
                    c.f, 0, c.type);
        BYTE ours[8];
        // Starting from all ones makes both kinds of mistake visible. A zero digit has to be
        // written actively, and a bit outside the digits that gets cleared is noticed by the
        // second check in the loop.
        std::memset(ours, 0xFF, sizeof ours);
        WriteLTCDigits(c.type, v, ours);
        LTCFrame frame;
        ltc_frame_reset(&frame);
        SMPTETimecode tc{};
        tc.hours = static_cast<unsigned char>(c.h);
        tc.mins = static_cast<unsigned char>(c.m);
        tc.secs = static_cast<unsigned char>(c.s);
        tc.frame = static_cast<unsigned char>(c.f);
        ltc_time_to_frame(&frame, &tc, c.standard, 0);
        BYTE theirs[8];
        // An LTC frame is ten bytes long. The first eight carry the time and user bits, and the
        // two after them are the sync word, which plays no part here.
        std::memcpy(theirs, &frame, sizeof theirs);
        // The mask keeps four bits for units, two for the tens of frames and hours, and three for
        // the tens of seconds and minutes. For 23:59:59:24 byte 1 holds the frame tens 2: our 0xFF
        // becomes 0xFE, and 0xFE & 0x03 gives 2. User bits and flags are left out since the two
        // sides differ there.
        const BYTE digitMask[8] = {0x0F, 0x03, 0x0F, 0x07, 0x0F, 0x07, 0x0F, 0x03};
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(ours[i] & digitMask[i], theirs[i] & digitMask[i]) << "byte " << i;
            // The complement is an int, so it is cut back to eight bits before it is compared.
            EXPECT_EQ(ours[i] & ~digitMask[i] & 0xFF, ~digitMask[i] & 0xFF) << "byte " << i;
        }
    }
    BYTE untouched[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // An invalid time has no digits to write, so the buffer must come back as it was.
    WriteLTCDigits(TCT_PAL_25, CTimeValue::Invalid, untouched);
    EXPECT_EQ(untouched[7], 8);
}

TEST(GeneratorLevelTest, LevelsMapToBoardBytes) {
    // The rows mark the edges of the mapping: -25 mutes, -24 is the lowest audible step at 4,
    // levels around 0 give 12, and 9 to 12 give 15. Past the top, 13 returns the second argument,
    // here 7, which stands for the level set before.
    const std::vector<std::pair<LONG, BYTE>> table = {{-25, 0}, {-24, 4}, {-2, 12}, {-1, 12},
                                                      {0, 12},  {2, 12},  {9, 15},  {10, 15},
                                                      {12, 15}, {13, 7}};
    for (const auto& [level, expected] : table)
        EXPECT_EQ(GeneratorLevelByte(level, 7), expected) << level;
}

// ---- the playback-interrupt thread on a fake block ----

class PlaybackInterruptTest : public ::testing::Test {
protected:
    // The engine's side of one period: position first, then the count, then the event.
    void Period(LONGLONG position) {
        // The block's fields are plain integers that the interrupt thread reads at the same time,
        // hence the atomic_ref. Storing the position before the count means that a thread which
        // sees the new count also finds the position belonging to it.
        std::atomic_ref<std::int64_t>(block_.periodPosition).store(position);
        std::atomic_ref<std::uint32_t>(block_.periodCount).fetch_add(1);
        period_.Set();
    }
    channel::PlaybackInterruptInfo block_{};
    // With auto reset, one Set releases one wait. Two periods signalled before the thread wakes
    // would merge into a single wake-up, so the tests wait for the client after each period.
    platform::Event period_{platform::ResetMode::Auto};
    PlaybackClientList clients_;
};

TEST_F(PlaybackInterruptTest, EachPeriodCallsEveryClientOnceWithCountAndPosition) {
    auto* client = new Client("p");
    platform::Event seen(platform::ResetMode::Auto);
    client->onPlayback = [&] { seen.Set(); };
    clients_.Register(client);
    CPlaybackInterrupts thread(clients_);
    ASSERT_EQ(thread.Start(&block_, &period_), S_OK);
    // A second Start while the thread runs is refused and must leave the running one undisturbed.
    EXPECT_EQ(thread.Start(&block_, &period_), E_FAIL);
    constexpr int kPeriods = 20;
    for (int i = 1; i <= kPeriods; ++i) {
        // The large offset pushes the positions past 32 bits. The first is 1099511628800, which
        // would arrive as 1024 if it were cut to 32 bits somewhere on the way.
        Period(1024LL * i + (1LL << 40));
        // Waiting here keeps the periods apart, so the test can expect exactly one call per period
        // and counts that run from 1 to 20 without gaps.
        ASSERT_EQ(platform::WaitOne(seen, std::chrono::seconds(30)).status,
                  platform::WaitStatus::Signaled);
    }
    // Stop may be repeated. Once it has returned the thread makes no more calls, which lets the
    // test read client->calls without a lock.
    thread.Stop();
    thread.Stop();
    ASSERT_EQ(client->calls.size(), static_cast<size_t>(kPeriods));
    for (int i = 1; i <= kPeriods; ++i)
        EXPECT_EQ(client->calls[i - 1],
                  std::make_pair(static_cast<ULONG>(i),
                                 static_cast<std::int64_t>(1024LL * i + (1LL << 40))));
    EXPECT_EQ(thread.Block(), nullptr);
    clients_.Clear();
    client->Release();
}

TEST_F(PlaybackInterruptTest, ASlowClientDelaysTheStopButNeverOutlivesIt) {
    auto* client = new Client("slow");
    // Both events use manual reset, so they stay signalled once set and it does not matter which
    // thread reaches them first.
    platform::Event inCall(platform::ResetMode::Manual), gate(platform::ResetMode::Manual);
    std::atomic<bool> returned{false};
    client->onPlayback = [&] {
        inCall.Set();
        platform::WaitOne(gate);
        returned = true;
    };
    clients_.Register(client);
    // From here the list holds the last reference, so the client's life depends on the list and on
    // the round in progress.
    client->Release();
    CPlaybackInterrupts thread(clients_);
    // The threshold is tiny so that a Stop held up by the blocked callback can pass it without
    // making the test slow.
    thread.SetSlowStopWarning(std::chrono::milliseconds(1));
    ASSERT_EQ(thread.Start(&block_, &period_), S_OK);
    Period(64);
    ASSERT_EQ(platform::WaitOne(inCall, std::chrono::seconds(30)).status,
              platform::WaitStatus::Signaled);
    std::atomic<bool> stopped{false};
    // Stop has to run on its own thread, since it blocks until the callback returns and the
    // callback waits for the gate that this thread opens.
    std::thread stopper([&] {
        thread.Stop();
        stopped = true;
    });
    // The gate is still closed, so the callback cannot have returned and Stop cannot have
    // finished. This holds even if the stopper thread has not started yet.
    EXPECT_FALSE(stopped.load());
    gate.Set();
    stopper.join();
    // The join shows that Stop has returned, and by then the callback must have run to its end.
    EXPECT_TRUE(returned.load());
    // The round is over: revoking now frees the client at once.
    clients_.Clear();
}

// ---- the manager ----

class SyncManagerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MakeObject<CManager>(manager_), S_OK); }
    // The sinks live on the test's stack: the manager lets go of them before they go.
    void ForgetSinks() {
        // Board 0 has its sink in the slot without an index, so the loop over the others starts at
        // 1.
        TimeCode().SetTimeCodeAdviseSink(nullptr);
        for (ULONG b = 1; b < State().BoardCount(); ++b)
            TimeCode().SetBoardTimeCodeAdviseSink(b, nullptr);
    }
    void Boards(ULONG count, LONG platform = kernel::kPlatformNativeHost) {
        std::vector<std::unique_ptr<kernel::CKernelHandler>> handlers;
        for (ULONG i = 0; i < count; ++i) handlers.push_back(MakeHandler(platform, 0));
        // An ASSERT in a helper leaves just the helper, not the calling test. A failed attach is
        // reported, but the test body goes on.
        ASSERT_EQ(manager_->Platform().AttachHandlers(std::move(handlers), nullptr), S_OK);
        State().m_nPlateformType =
            platform == kernel::kPlatformDspCards ? TarnPT_ONDREL : TarnPT_HOST;
    }
    // The board answers its frame rate.
    void FrameRate(ULONG board, tagTarnFrameRate rate) {
        // This replaces the factory's onCall hook, so a later call overrides the rate set before,
        // and a hook that has to survive must be installed afterwards.
        // VirtualASIOTimeCodeTest::Wire wraps whatever hook it finds and is therefore called after
        // this one.
        auto* f = FactoryOf(State().BoardHandler(board));
        f->answers["GetFrameRate"] = S_OK;
        f->onCall = [rate](const kernel::testing::Call& call) {
            // The fake records arguments as integer words. Word 0 of GetFrameRate is the address
            // of the caller's variable, and the hook writes the rate through it unless it is 0.
            if (call.name == "GetFrameRate" && call.args[0] != 0)
                *reinterpret_cast<tagTarnFrameRate*>(call.args[0]) = rate;
        };
    }
    std::vector<std::string> Ops(ULONG board) {
        std::vector<std::string> names;
        for (const auto& call : FactoryOf(State().BoardHandler(board))->calls)
            names.push_back(call.name);
        return names;
    }
    std::vector<std::uint64_t> LevelsSent() {
        std::vector<std::uint64_t> levels;
        // Only the level calls are kept, in the order they were made. The result therefore shows
        // repeated sends and also missing ones.
        for (const auto& call : FactoryOf(State().BoardHandler(0))->calls)
            if (call.name == "SetLtcOutputLevel") levels.push_back(call.args[0]);
        return levels;
    }
    CManagerState& State() { return manager_->State(); }
    CManagerTimeCode& TimeCode() { return manager_->TimeCode(); }
    HRESULT Sync(ULONG board, LONGLONG lxi, LONGLONG lri = 0, LONGLONG vli = 0,
                 BYTE* ltc = nullptr) {
        return TimeCode().OnBoardSyncInterrupt(board, lxi, lri, vli, ltc, nullptr, 0);
    }

    // Members are destroyed in reverse order: the manager goes first, while the factories and the
    // temporary registry it was built on still exist.
    platform::testing::TempRegistry registry_;
    FactoryScope factories_;
    ComPtr<Object<CManager>> manager_;
};

TEST_F(SyncManagerTest, FacadeMethodsForwardToTheirHandlerOperation) {
    Boards(2);
    CManagerTimeCode& tc = TimeCode();
    LONG flag = 0;
    ULONG word = 0;
    BYTE byte = 0;
    tagTarnVideoFormat format{};
    tagTarnReferenceSource source{};
    tagTarnFrameRate rate{};
    LPWSTR text = nullptr;
    struct Row {
        const char* op;
        std::function<HRESULT()> call;
        ULONG board;
    };
    const std::vector<Row> rows = {
        {"GetFrameRate", [&] { return tc.GetFrameRate(&rate); }, 0},
        {"GetVideoFormat", [&] { return tc.GetVideoFormat(&format); }, 0},
        {"GetReferenceSource", [&] { return tc.GetReferenceSource(&source); }, 0},
        {"IsVitcInputSupported", [&] { return tc.IsVitcInputSupported(&flag); }, 0},
        {"IsVitcOutputSupported", [&] { return tc.IsVitcOutputSupported(&flag); }, 0},
        {"IsBurnInSupported", [&] { return tc.IsBurnInSupported(&flag); }, 0},
        {"SetTimeCodeByteA", [&] { return tc.SetTimeCodeByteA(3); }, 0},
        {"GetTimeCodeByteB", [&] { return tc.GetTimeCodeByteB(&byte); }, 0},
        {"SetTimeCodeByteC", [&] { return tc.SetTimeCodeByteC(4); }, 0},
        {"GetTimeCodeBoardStatus", [&] { return tc.GetTimeCodeBoardStatus(&word); }, 0},
        {"IsVideoFormatSupported", [&] { return tc.IsVideoFormatSupported(format, &flag); }, 0},
        {"IsFrameRateSupported", [&] { return tc.IsFrameRateSupported(TarnFR_PAL, &flag); }, 0},
        {"IsReferenceSourceSupported", [&] { return tc.IsReferenceSourceSupported(source, &flag); },
         0},
        {"IsTimeCodeSourceSupported",
         [&] { return tc.IsTimeCodeSourceSupported(TarnTCS_LTC, &flag); }, 0},
        {"SetTimeCodeValueD", [&] { return tc.SetTimeCodeValueD(5); }, 0},
        {"GetTimeCodeValueE", [&] { return tc.GetTimeCodeValueE(&flag); }, 0},
        {"GetCurrentReferenceSource", [&] { return tc.GetCurrentReferenceSource(&source); }, 0},
        {"GetReferenceSourceName", [&] { return tc.GetReferenceSourceName(&text); }, 0},
        {"GetReferenceStatus", [&] { return tc.GetReferenceStatus(&flag, &text); }, 0},
        {"SetBurnIn", [&] { return tc.SetBurnIn(1, 2, 3); }, 0},
        {"SetVitcOutputLines", [&] { return tc.SetVitcOutputLines(1, 2); }, 0},
        {"GetFrameRate", [&] { return tc.GetBoardFrameRate(1, &rate); }, 1},
        {"GetVideoFormat", [&] { return tc.GetBoardVideoFormat(1, &format); }, 1},
        {"GetReferenceSource", [&] { return tc.GetBoardReferenceSource(1, &source); }, 1},
        {"SetVideoConfiguration", [&] { return manager_->Cards().SetVideoConfiguration(1, 2); }, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.op);
        // The call list is emptied before each row, so the comparison below proves that the facade
        // made one single handler call with the expected name.
        FactoryOf(State().BoardHandler(row.board))->calls.clear();
        EXPECT_EQ(row.call(), kernel::testing::AnswerFor(row.op));
        EXPECT_EQ(Ops(row.board), std::vector<std::string>{row.op});
    }
    // A board index equal to the count is refused by every per-board method.
    EXPECT_EQ(tc.GetBoardFrameRate(2, &rate), E_FAIL);
    EXPECT_EQ(tc.SetBoardVideoFormat(2, format), E_FAIL);
    EXPECT_EQ(tc.SetBoardFrameRate(2, TarnFR_PAL), E_FAIL);
    EXPECT_EQ(tc.StartBoardTimeCode(2), E_FAIL);
    EXPECT_EQ(tc.StopBoardTimeCode(2), E_FAIL);
    EXPECT_EQ(tc.IsBoardTimeCodePresent(2, &flag), E_FAIL);
    EXPECT_EQ(tc.SetBoardTimeCodeAdviseSink(2, nullptr), E_FAIL);
    // A failed burn-in leaves the bytes stored before.
    BYTE p = 0, f = 0, s = 0;
    // The row above called SetBurnIn(1, 2, 3), but the fake answered with a failure, so nothing
    // was stored and the bytes are still 0.
    EXPECT_EQ(tc.GetBurnIn(&p, &f, &s), S_OK);
    EXPECT_EQ(p, 0);
    FactoryOf(State().BoardHandler(0))->answers["SetBurnIn"] = S_OK;
    EXPECT_EQ(tc.SetBurnIn(7, 8, 9), S_OK);
    EXPECT_EQ(tc.GetBurnIn(&p, &f, &s), S_OK);
    EXPECT_EQ(std::vector<int>({p, f, s}), std::vector<int>({7, 8, 9}));
    // Removing the prepared answer brings back the fake's default, a failure code. The stored 7
    // must outlive the rejected 1.
    FactoryOf(State().BoardHandler(0))->answers.erase("SetBurnIn");
    EXPECT_LT(tc.SetBurnIn(1, 1, 1), 0);
    EXPECT_EQ(tc.GetBurnIn(&p, &f, &s), S_OK);
    EXPECT_EQ(p, 7);
}

TEST_F(SyncManagerTest, WithoutHandlersTheFacadeFailsAndTheReadersStillAnswer) {
    CManagerTimeCode& tc = TimeCode();
    tagTarnFrameRate rate{};
    // The value 5 is one the method would not answer, so the 0 checked below proves that the out
    // value was written.
    LONG flag = 5;
    EXPECT_EQ(tc.GetFrameRate(&rate), E_FAIL);
    EXPECT_EQ(tc.SetTimeCodeSource(TarnTCS_LTC), E_FAIL);
    EXPECT_EQ(tc.SetFrameRate(TarnFR_PAL), E_FAIL);
    EXPECT_EQ(tc.GetRealFrameRate(nullptr, nullptr), E_FAIL);
    EXPECT_EQ(tc.Start(), E_FAIL);
    EXPECT_EQ(tc.IsTimeCodePresent(&flag), S_OK);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(tc.GetCurrentLTCFrameRate(&rate), S_OK);
    EXPECT_EQ(rate, TarnFR_PAL);
    // Out pointers are checked.
    EXPECT_EQ(tc.GetCurrentLTC(nullptr), E_INVALIDARG);
    EXPECT_EQ(tc.GetRealCurrentDropFrame(nullptr), E_INVALIDARG);
    EXPECT_EQ(tc.GetLtcOutputMode(nullptr), E_INVALIDARG);
    EXPECT_EQ(tc.GetTimeCodeSource(nullptr), E_INVALIDARG);
}

TEST_F(SyncManagerTest, FrameGettersAnswerPerFrameRate) {
    Boards(1);
    CManagerTimeCode& tc = TimeCode();
    LONGLONG frames = 0;
    LONGLONG tics = 0;
    // Before the first interrupt there is no LTC. The frame getter reports this with S_FALSE and
    // the largest 64-bit value, while the ticks getter answers S_OK with the invalid time's ticks,
    // so callers have to test for it differently.
    EXPECT_EQ(tc.GetCurrentLTC(&frames), S_FALSE);
    EXPECT_EQ(frames, 0x7FFFFFFFFFFFFFFFLL);
    EXPECT_EQ(tc.GetCurrentLTCTics(&tics), S_OK);
    EXPECT_EQ(tics, CTimeValue::Invalid.GetTicks());
    LONGLONG lri = 0;
    // The expected counts are one hour in frames: 3600 × 25 = 90000, 3600 × 30 = 108000 and 3600 ×
    // 24 = 86400.
    for (const auto& [rate, expected] : std::vector<std::pair<tagTarnFrameRate, LONGLONG>>{
             {TarnFR_PAL, 90000}, {TarnFR_SMPTENODROP, 108000}, {TarnFR_FILM, 86400}}) {
        SCOPED_TRACE(rate);
        FrameRate(0, rate);
        BYTE ltc[8] = {0, 0, 0, 0, 0, 0, 0x01, 0};  // 01:00:00:00
        // The LTC stamp has to move in each round. With a standing stamp the value would count as
        // stale and be dropped.
        ++lri;
        ASSERT_EQ(Sync(0, lri, lri, 0, ltc), S_OK);
        EXPECT_EQ(tc.GetCurrentLTC(&frames), S_OK);
        EXPECT_EQ(frames, expected);
        // LTC is the source in use here, so the selected timecode must equal the LTC value.
        EXPECT_EQ(tc.GetRealCurrentTC(&frames), S_OK);
        EXPECT_EQ(frames, expected);
        tagTarnFrameRate word{};
        EXPECT_EQ(tc.GetCurrentLTCFrameRate(&word), S_OK);
        EXPECT_EQ(word, rate);
        EXPECT_EQ(tc.GetRealCurrentFrameRate(&word), S_OK);
        EXPECT_EQ(word, rate);
    }
}

float PullDown(CManagerState&) {
    return 0.999001f;
}

TEST_F(SyncManagerTest, RealFrameRateFollowsThePullDown) {
    Boards(1);
    FrameRate(0, TarnFR_PAL);
    TimeCode().SetVarispeedFactorReader(&PullDown);
    State().m_nVarispeedMode = TarnVM_PULLDOWN;
    FLOAT fps = 0;
    LONG drop = 5;
    EXPECT_EQ(TimeCode().GetRealFrameRate(&fps, &drop), S_OK);
    // The reader's factor is applied to the nominal rate: 25 × 0.999001 is about 24.975.
    EXPECT_FLOAT_EQ(fps, 25.0f * 0.999001f);
    EXPECT_EQ(drop, 0);
    FrameRate(0, TarnFR_SMPTEDROP);
    State().m_nVarispeedMode = TarnVM_NOMINALSPEED;
    EXPECT_EQ(TimeCode().GetRealFrameRate(&fps, &drop), S_OK);
    // At nominal speed the factor is not applied although the reader is still installed. Drop
    // frame is reported through the flag, and the rate itself stays 30.
    EXPECT_FLOAT_EQ(fps, 30.0f);
    EXPECT_EQ(drop, 1);
}

TEST_F(SyncManagerTest, GeneratorLevelIsSentAndEndsTheFollowingMode) {
    Boards(1);
    CManagerTimeCode& tc = TimeCode();
    FactoryOf(State().BoardHandler(0))->answers["SetLtcOutputLevel"] = S_OK;
    EXPECT_EQ(tc.SetLtcOutputLevel(5), S_OK);
    EXPECT_EQ(tc.SetLtcOutputMode(1), S_OK);
    EXPECT_EQ(tc.SetLtcOutputLevel(6), S_OK);  // muted while following
    for (LONG level : {-25, -24, -2, 10, 13}) EXPECT_EQ(tc.SetGeneratorLevel(level), S_OK);
    // Traced in order: 5 is sent as it is, and 6 goes out as 0 because mode 1 mutes it. The five
    // generator levels then give 0, 4, 12, 15 and 6. The last one, 13, is past the table's top and
    // falls back to the stored 6.
    EXPECT_EQ(LevelsSent(), (std::vector<std::uint64_t>{5, 0, 0, 4, 12, 15, 6}));
    LONG mode = 1;
    EXPECT_EQ(tc.GetLtcOutputMode(&mode), S_OK);
    EXPECT_EQ(mode, 0);
    BYTE level = 0;
    EXPECT_EQ(tc.GetLtcOutputLevel(&level), S_OK);
    // Generator levels leave the stored level alone. It is still 6 and not the 15 sent for level
    // 10.
    EXPECT_EQ(level, 6);
}

TEST_F(SyncManagerTest, FailuresOfTheBoardAreReturned) {
    Boards(1);
    CManagerTimeCode& tc = TimeCode();
    auto* factory = FactoryOf(State().BoardHandler(0));
    // The base back-end cannot start timecode: the start's failure is the answer.
    EXPECT_EQ(tc.StartBoardTimeCode(0), E_FAIL);
    EXPECT_EQ(tc.Start(), E_FAIL);
    factory->answers["IsFrameRateSupported"] = S_OK;
    LONG supported = 0;
    // The hook captures supported by reference, so changing the variable later changes the board's
    // answer without a new hook.
    factory->onCall = [&](const kernel::testing::Call& call) {
        if (call.name == "IsFrameRateSupported") *reinterpret_cast<LONG*>(call.args[1]) = supported;
    };
    EXPECT_EQ(tc.SetFrameRate(TarnFR_PAL), E_FAIL);  // not supported
    supported = 1;
    // The rate is now supported, but the board's control reports an error when the setting is
    // applied. Both the plain and the per-board setter have to pass that failure on.
    static_cast<kernel::testing::TestControl*>(factory->Control())->status = 1;
    EXPECT_TRUE(FAILED(tc.SetFrameRate(TarnFR_PAL)));
    EXPECT_TRUE(FAILED(tc.SetBoardFrameRate(0, TarnFR_PAL)));
    static_cast<kernel::testing::TestControl*>(factory->Control())->status = 0;
    EXPECT_EQ(tc.SetFrameRate(TarnFR_PAL), S_OK);
}

TEST_F(SyncManagerTest, SinksAreHeldWithAReference) {
    Boards(2);
    std::vector<std::string> log;
    Sink sink("s", &log, false, false);
    CManagerTimeCode& tc = TimeCode();
    EXPECT_EQ(tc.SetTimeCodeAdviseSink(&sink), S_OK);
    // One reference is the test's own and one the manager's. The getter below adds a third for its
    // caller, who has to release it.
    EXPECT_EQ(sink.refs.load(), 2u);
    ITarnTimeCodeAdviseSink* got = nullptr;
    EXPECT_EQ(tc.GetTimeCodeAdviseSink(&got), S_OK);
    EXPECT_EQ(got, &sink);
    EXPECT_EQ(sink.refs.load(), 3u);
    got->Release();
    // The same sink now sits in two slots, and each slot releases its own reference when it is
    // cleared, so the count ends at 1 again.
    EXPECT_EQ(tc.SetBoardTimeCodeAdviseSink(1, &sink), S_OK);
    EXPECT_EQ(tc.SetTimeCodeAdviseSink(nullptr), S_OK);
    EXPECT_EQ(tc.SetBoardTimeCodeAdviseSink(1, nullptr), S_OK);
    EXPECT_EQ(sink.refs.load(), 1u);
}

TEST_F(SyncManagerTest, SyncInterruptsReachSinksAndClientsInOrder) {
    Boards(3);
    std::vector<std::string> log;
    Sink main("main", &log, true, true), board2("b2", &log, true, false),
        plain("b1", &log, false, false);
    CManagerTimeCode& tc = TimeCode();
    tc.SetTimeCodeAdviseSink(&main);
    tc.SetBoardTimeCodeAdviseSink(1, &plain);
    tc.SetBoardTimeCodeAdviseSink(2, &board2);
    auto* client = new Client("c", &log);
    EXPECT_EQ(tc.RegisterClient(client), S_OK);
    EXPECT_EQ(tc.RegisterClient(client), S_OK);
    ASSERT_EQ(Sync(0, 10), S_OK);
    // The board-indexed extension of the sink comes first, then the sink's plain call, then the
    // clients. The client was registered twice and so appears twice.
    EXPECT_EQ(log,
              (std::vector<std::string>{"main tc2 0 10", "main tc 10", "c sync 10", "c sync 10"}));
    log.clear();
    ASSERT_EQ(Sync(1, 11), S_OK);  // no extension: not called
    ASSERT_EQ(Sync(2, 12), S_OK);
    EXPECT_EQ(log, std::vector<std::string>{"b2 tc2 2 12"});
    // Three boards have delivered a sync by now, but the count is 1, since just board 0's
    // interrupts are counted.
    EXPECT_EQ(tc.InterruptCount(), 1u);
    log.clear();
    // Mid-frame: board 2 reaches only its sink.
    ASSERT_EQ(tc.OnMidFrameInterrupt(2, 13, 4), S_OK);
    EXPECT_EQ(log, std::vector<std::string>{"b2 mid2 2 13"});
    log.clear();
    ASSERT_EQ(tc.OnMidFrameInterrupt(0, 14, 5), S_OK);
    // The order matches the sync case: board-indexed extension, mid-frame extension, clients. The
    // clients also receive the count of 5 that was passed in.
    EXPECT_EQ(log, (std::vector<std::string>{"main mid2 0 14", "main mid3 14", "c mid 14/5",
                                             "c mid 14/5"}));
    EXPECT_EQ(tc.RevokeClient(client), S_OK);
    EXPECT_EQ(tc.RevokeClient(client), S_OK);
    // The third revoke finds nothing registered. It still answers S_OK and must leave the
    // reference count alone.
    EXPECT_EQ(tc.RevokeClient(client), S_OK);
    EXPECT_EQ(client->Refs(), 1u);
    client->Release();
    ForgetSinks();
}

TEST_F(SyncManagerTest, BoardZeroWithoutSinkStillAlternatesTheEvents) {
    Boards(1);
    // The process id in the name keeps test runs on the same machine from sharing these named
    // events.
    const std::u16string stem = u"TarnSyncTest" + platform::Utf8ToUtf16(std::to_string(getpid()));
    // The two events start in the opposite of the state that the first sync must leave: this one
    // is clear and the mid-frame one is set. Both therefore have to change for the checks to pass.
    State().m_hTimeCodeEvent =
        platform::NamedEvent::Create(stem + u"TC", platform::ResetMode::Manual, false);
    State().m_hMidFrameTimeCodeEvent =
        platform::NamedEvent::Create(stem + u"Mid", platform::ResetMode::Manual, true);
    std::vector<std::string> log;
    auto* client = new Client("c", &log);
    TimeCode().RegisterClient(client);
    ASSERT_EQ(Sync(0, 1), S_OK);
    EXPECT_TRUE(State().m_hTimeCodeEvent->IsSet());
    EXPECT_FALSE(State().m_hMidFrameTimeCodeEvent->IsSet());
    ASSERT_EQ(TimeCode().OnMidFrameInterrupt(0, 2, 1), S_OK);
    // The mid-frame interrupt swaps the pair back, so a waiter on either event sees which half of
    // the frame has begun.
    EXPECT_FALSE(State().m_hTimeCodeEvent->IsSet());
    EXPECT_TRUE(State().m_hMidFrameTimeCodeEvent->IsSet());
    EXPECT_EQ(log, (std::vector<std::string>{"c sync 1", "c mid 2/1"}));
    TimeCode().RevokeClient(client);
    client->Release();
    State().m_hTimeCodeEvent.reset();
    State().m_hMidFrameTimeCodeEvent.reset();
}

TEST_F(SyncManagerTest, LtcOutputFollowsTheTransportRequests) {
    Boards(1);
    CManagerTimeCode& tc = TimeCode();
    FactoryOf(State().BoardHandler(0))->answers["SetLtcOutputLevel"] = S_OK;
    tc.SetLtcOutputLevel(9);
    // Outside mode 1 a request changes nothing.
    tc.RequestTimeCodeOutput(1, 1);
    Sync(0, 1);
    EXPECT_EQ(LevelsSent(), std::vector<std::uint64_t>{9});
    tc.SetLtcOutputMode(1);
    tc.RequestTimeCodeOutput(0, 1);  // off, applied now: one interrupt on, then off
    Sync(0, 2);
    Sync(0, 3);
    Sync(0, 4);
    tc.RequestTimeCodeOutput(1, 0);
    Sync(0, 5);
    Sync(0, 6);
    // The first 9 is the level as it was set. Sync 2 sends 9 and sync 3 sends 0, and sync 4 adds
    // nothing as the output is already off. After the request to switch on, syncs 5 and 6 together
    // send a single 9.
    EXPECT_EQ(LevelsSent(), (std::vector<std::uint64_t>{9, 9, 0, 9}));
}

TEST_F(SyncManagerTest, ExternalTimeCodeOfTheSinkIsTaken) {
    Boards(1);
    std::vector<std::string> log;
    Sink main("main", &log, false, false);
    main.externalMask = 1;
    main.externalTics = CTimeValue::Minute.GetTicks();
    TimeCode().SetTimeCodeAdviseSink(&main);
    // Twelve interrupts match the selection test's case where external timecode alone takes over
    // from LTC. With too few, LTC would remain the source in use.
    for (int i = 1; i <= 12; ++i) ASSERT_EQ(Sync(0, i), S_OK);
    tagTarnTimeCodeSource source{};
    TimeCode().GetRealTimeCodeSource(&source);
    EXPECT_EQ(source, TarnTCS_EXTERNAL);
    LONGLONG tics = 0;
    TimeCode().GetRealCurrentTCTics(&tics);
    EXPECT_EQ(tics, CTimeValue::Minute.GetTicks());
    // The 9 is replaced by 0 although the call fails, so a caller finds a defined index even after
    // an error.
    ULONG index = 9;
    EXPECT_EQ(TimeCode().GetExternalTimeCodeSource(&index), E_FAIL);  // no third extension
    EXPECT_EQ(index, 0u);
    ForgetSinks();
}

TEST_F(SyncManagerTest, PlaybackClientsAreRefusedOnDspCards) {
    Boards(1, kernel::kPlatformDspCards);
    auto* client = new Client("p");
    EXPECT_EQ(TimeCode().RegisterPlaybackClient(client), E_FAIL);
    EXPECT_EQ(TimeCode().RevokePlaybackClient(client), E_FAIL);
    // A refused registration must not keep a reference, since the revoke that would give it back
    // is refused too.
    EXPECT_EQ(client->Refs(), 1u);
    client->Release();
}

TEST_F(SyncManagerTest, PlaybackInterruptsStartFromTheHandlersBlock) {
    Boards(1);
    channel::PlaybackInterruptInfo block{};
    const std::u16string name =
        u"TarnSyncTestPeriod" + platform::Utf8ToUtf16(std::to_string(getpid()));
    // The length includes the terminating zero, because the name is later read from the block as a
    // terminated string.
    std::memcpy(block.eventName, name.c_str(), (name.size() + 1) * sizeof(char16_t));
    block.samplesPerPeriod = 1024;
    auto period = platform::NamedEvent::Create(name, platform::ResetMode::Auto, false);
    ASSERT_TRUE(period);
    auto* factory = FactoryOf(State().BoardHandler(0));
    factory->answers["GetInterruptInfo"] = S_OK;
    // The handler gives out the address of the block itself, not a copy, so the periods written by
    // the test below are seen by the interrupt thread.
    factory->onCall = [&](const kernel::testing::Call& call) {
        if (call.name == "GetInterruptInfo") *reinterpret_cast<void**>(call.args[0]) = &block;
    };
    void* out = nullptr;
    // The manager offers this interface just after the interrupt thread has been started, so the
    // same query is made before and after the start.
    EXPECT_EQ(manager_->QueryInterface(IID_ITarnPlaybackInterruptManager, &out), E_NOINTERFACE);
    ASSERT_EQ(TimeCode().StartPlaybackInterruptThread(), S_OK);
    ASSERT_EQ(manager_->QueryInterface(IID_ITarnPlaybackInterruptManager, &out), S_OK);
    auto* pim = static_cast<ITarnPlaybackInterruptManager*>(out);
    LONG enabled = 0;
    ULONG size = 0;
    LPWSTR text = nullptr;
    EXPECT_EQ(pim->IsPlaybackInterruptEnabled(&enabled), S_OK);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(pim->GetPlaybackPeriodSize(&size), S_OK);
    EXPECT_EQ(size, 1024u);
    ASSERT_EQ(pim->GetPlaybackInterruptEventName(&text), S_OK);
    EXPECT_EQ(std::u16string(text), name);
    // The name was allocated for the caller, who has to free it.
    CoTaskMemFree(text);
    EXPECT_EQ(pim->GetPlaybackPeriodSize(nullptr), E_INVALIDARG);

    auto* client = new Client("p");
    platform::Event seen(platform::ResetMode::Auto);
    client->onPlayback = [&] { seen.Set(); };
    ASSERT_EQ(TimeCode().RegisterPlaybackClient(client), S_OK);
    for (int i = 1; i <= 3; ++i) {
        std::atomic_ref<std::int64_t>(block.periodPosition).store(i * 1024);
        std::atomic_ref<std::uint32_t>(block.periodCount).fetch_add(1);
        period->Set();
        ASSERT_EQ(platform::WaitOne(seen, std::chrono::seconds(30)).status,
                  platform::WaitStatus::Signaled);
    }
    TimeCode().StopPlaybackInterruptThread();
    TimeCode().StopPlaybackInterruptThread();
    // An interface pointer fetched earlier stays usable after the stop. It then reports interrupts
    // as disabled and refuses the period size, as there is no block to read it from.
    EXPECT_EQ(pim->IsPlaybackInterruptEnabled(&enabled), S_OK);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(pim->GetPlaybackPeriodSize(&size), E_FAIL);
    pim->Release();
    EXPECT_EQ(client->calls,
              (std::vector<std::pair<ULONG, std::int64_t>>{{1, 1024}, {2, 2048}, {3, 3072}}));
    TimeCode().RevokePlaybackClient(client);
    client->Release();
}

// The handlers' timecode threads do not wait for an engine reset, which may be stopping them.
TEST_F(SyncManagerTest, AnInterruptDuringAnExclusiveOperationIsDropped) {
    Boards(1);
    std::vector<std::string> log;
    auto* client = new Client("c", &log);
    TimeCode().RegisterClient(client);
    void* context = TimeCode().BoardContext(0);
    const ULONGLONG word = 0;
    // This thread holds the guard exclusively, so the interrupt has to come from another thread,
    // as it does in a real run. If the interrupt waited for the guard, the join below would not
    // return. Instead it gives up with E_FAIL and no client hears of it.
    State().m_guard.EnterExclusive();
    HRESULT answer = S_OK;
    std::thread timecode([&] {
        answer = CManagerTimeCode::OnBoardTimeCodeInterrupt(context, 1, 5, 0, 0, 0, 0, 0, 0, &word,
                                                            0, &word, 1);
    });
    timecode.join();
    State().m_guard.LeaveExclusive();
    EXPECT_EQ(answer, E_FAIL);
    EXPECT_TRUE(log.empty());
    // The first argument after the context tells the kinds apart: 1 is the sync interrupt and 0
    // the mid-frame one. The last argument is the count, which the client's mid-frame entry shows
    // as 7/2.
    EXPECT_EQ(CManagerTimeCode::OnBoardTimeCodeInterrupt(context, 1, 6, 0, 0, 0, 0, 0, 0, &word, 0,
                                                         &word, 2),
              S_OK);
    EXPECT_EQ(CManagerTimeCode::OnBoardTimeCodeInterrupt(context, 0, 7, 0, 0, 0, 0, 0, 0, &word, 0,
                                                         &word, 2),
              S_OK);
    EXPECT_EQ(log, (std::vector<std::string>{"c sync 6", "c mid 7/2"}));
    TimeCode().RevokeClient(client);
    client->Release();
}

// What a studio's transport and chase read of the manager's timecode.
TEST_F(SyncManagerTest, TheStudioLinkReadsTheTimeCodeOfTheInterrupts) {
    Boards(1);
    FrameRate(0, static_cast<tagTarnFrameRate>(TarnFR_NTSCNODROP));
    studio::IStudioManager& link = manager_->Studios().StudioLink();
    EXPECT_EQ(link.GetTimeCodeType(), FrameRateToTimeCodeType(TarnFR_NTSCNODROP));
    EXPECT_EQ(link.GetChaseSource(), TarnTCS_LTC);
    EXPECT_EQ(link.GetTimeCodeInTime(TarnTCS_AUTO), CTimeValue::Invalid.GetTicks());
    EXPECT_EQ(link.GetTimeCodeInTime(TarnTCS_LTC), link.GetLTCInTime());
    // Interrupts that bring no timecode: present until more than ten have passed.
    for (int i = 0; i < static_cast<int>(CTimeCodeSelection::kActive); ++i) ASSERT_EQ(Sync(0, 960 * i), S_OK);
    EXPECT_TRUE(link.IsTimeCodePresent());
    // One interrupt more than the loop above delivered, still without timecode, is enough for it
    // to count as absent.
    ASSERT_EQ(Sync(0, 960 * 20), S_OK);
    EXPECT_FALSE(link.IsTimeCodePresent());
    EXPECT_EQ(link.GetTimeCodeInCount(), 0u);

    // The initialiser sets the first three bytes and the rest are zero.
    const BYTE record[20] = {1, 2, 3};
    EXPECT_EQ(link.SendLTCTimeCode(nullptr), E_INVALIDARG);
    FactoryOf(State().BoardHandler(0))->answers["OutputLTCTimeCode"] = S_OK;
    EXPECT_EQ(link.SendLTCTimeCode(record), S_OK);
    EXPECT_EQ(Ops(0).back(), "OutputLTCTimeCode");
}

// ---- the engine's VirtualASIO clients ----

// The engine's VirtualASIO block, made here as the engine's server makes it, and the two sides
// of it the manager's timecode meets: the writer the back-end's control holds and a client
// program that reads what arrives.
class VirtualASIOTimeCodeTest : public SyncManagerTest {
protected:
    void SetUp() override {
        // The prefix has to be in the environment before anything opens an IPC object. With the
        // process id in it, the block made here cannot collide with that of a running engine or
        // another test run.
        const std::string prefix = "tcvasio" + std::to_string(::getpid()) + "_";
        ::setenv("TARN_IPC_PREFIX", prefix.c_str(), 1);
        SyncManagerTest::SetUp();
        // The factors 2 and 256 are the channelCount and halfCapacity written into the header
        // below, so these numbers have to change together.
        const DWORD size = sizeof(channel::VirtualASIOHeader) + 16 * 2 * 256;
        block_ = platform::SharedMemory::Create(channel::kVirtualASIOMemoryName, size);
        ASSERT_NE(block_, nullptr);
        auto& header = *static_cast<channel::VirtualASIOHeader*>(block_->Data());
        header.blockSize = size;
        header.channelCount = 2;
        header.halfCapacity = 256;
        header.frameSize = 64;
        // The block must exist with its header filled in before the two clients open it.
        ASSERT_EQ(writer_.Open(), S_OK);
        ASSERT_EQ(reader_.Open(), S_OK);
        // The callback is set before the thread starts, so no record can arrive while there is
        // nobody to receive it.
        reader_.SetTimeCodeCallback(this, &VirtualASIOTimeCodeTest::Seen);
        ASSERT_EQ(reader_.StartTimeCodeThread(), S_OK);
    }
    void TearDown() override {
        // The reader goes first, so that its callback no longer touches this object's members
        // while the rest is taken down. The block goes after both of its users.
        reader_.Close();
        writer_.Close();
        block_.reset();
        SyncManagerTest::TearDown();
        ::unsetenv("TARN_IPC_PREFIX");
    }
    // Board 0's control hands what the manager passes to the block's writer, as the Tessel
    // back-end's control does.
    void Wire() {
        auto* factory = FactoryOf(State().BoardHandler(0));
        // The hook already installed is kept and run first, so a frame rate answer prepared with
        // FrameRate still works after wiring.
        factory->onCall = [this, before = factory->onCall](const kernel::testing::Call& c) {
            if (before) before(c);
            const auto w = [&](std::size_t i) { return static_cast<ULONG>(c.args[i]); };
            // The byte areas come by address, read while the call lasts.
            const auto area = [&](std::size_t i) {
                return reinterpret_cast<const BYTE*>(static_cast<std::uintptr_t>(c.args[i]));
            };
            // ConfigureControl carries a whole frame in twelve words, two of which are addresses
            // of byte areas. ConfigureControl2 carries the three words of a mid-frame record.
            if (c.name == "ConfigureControl")
                writer_.WriteTimeCode(kivo::virtualasio::TimeCodeRecordFromWords(
                    w(0), w(1), w(2), w(3), w(4), w(5), w(6), w(7), area(8), w(9), area(10),
                    w(11)));
            else if (c.name == "ConfigureControl2")
                writer_.WriteMidTimeCode(
                    kivo::virtualasio::MidTimeCodeRecordFromWords(w(0), w(1), w(2)));
        };
    }
    static void Seen(void* context, DWORD kind, DWORD syncMode, ULONGLONG lxi, ULONGLONG lri,
                     ULONGLONG vli, DWORD ltcWord, const BYTE* ltcBytes, DWORD vitcWord,
                     const BYTE* vitcBytes, DWORD count) {
        auto* self = static_cast<VirtualASIOTimeCodeTest*>(context);
        // This runs on the reader's thread while the test waits in AwaitSeen, so both lists are
        // filled under the lock and the waiter is notified afterwards. The byte areas are copied
        // because the test looks at them after this call has ended.
        std::lock_guard lock(self->lock_);
        self->seen_.push_back({kind, syncMode, lxi, lri, vli, ltcWord, vitcWord, count});
        std::array<BYTE, 16> areas{};
        std::memcpy(areas.data(), ltcBytes, 8);
        std::memcpy(areas.data() + 8, vitcBytes, 8);
        self->areas_.push_back(areas);
        self->changed_.notify_all();
    }
    bool AwaitSeen(std::size_t n) {
        std::unique_lock lock(lock_);
        // The predicate is checked before waiting, so a record that came in earlier is not missed.
        // After 20 seconds without enough records the result is false and the test fails instead
        // of hanging.
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return seen_.size() >= n; });
    }
    std::size_t ConfigureCalls() {
        std::size_t n = 0;
        // A match at position 0 is a prefix test, so this counts ConfigureControl and
        // ConfigureControl2 together.
        for (const auto& call : FactoryOf(State().BoardHandler(0))->calls)
            n += call.name.rfind("ConfigureControl", 0) == 0 ? 1 : 0;
        return n;
    }

    std::unique_ptr<platform::SharedMemory> block_;
    kivo::virtualasio::CRTXVNASIOBridgeEngineClient writer_;
    kivo::virtualasio::CRTXVNASIOBridgeEngineClient reader_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::vector<ULONGLONG>> seen_;
    std::vector<std::array<BYTE, 16>> areas_;  // each call's LTC bytes, then its VITC bytes
};

// SMPTE timecode bytes: the BCD digits in the low nibbles (frame, second, minute and hour
// units and tens in turn), the eight user-bit groups in the high nibbles.
struct SmpteTime {
    int hours, minutes, seconds, frames;
    std::array<BYTE, 8> userBits;
    bool operator==(const SmpteTime&) const = default;
};

std::array<BYTE, 8> SmpteBytes(const SmpteTime& t) {
    // For 23:59:58:24 the digits are 4, 2, 8, 5, 9, 5, 3, 2. With the user bits 1 to 8 in the high
    // nibbles the bytes become 14 22 38 45 59 65 73 82 in hexadecimal.
    const int digits[8] = {t.frames % 10,  t.frames / 10,  t.seconds % 10, t.seconds / 10,
                           t.minutes % 10, t.minutes / 10, t.hours % 10,   t.hours / 10};
    std::array<BYTE, 8> bytes{};
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<BYTE>(digits[i] | (t.userBits[i] & 0x0F) << 4);
    return bytes;
}

// A client's reading of the eight bytes.
SmpteTime ReadSmpte(const BYTE* b) {
    // Units take four bits, but tens take two or three, since the remaining bits of the low nibble
    // can hold flags. From 0x73 and 0x82 the hours come out as 3 + 10 × 2 = 23.
    const auto digit = [&](int i, int bits) { return b[i] & ((1 << bits) - 1); };
    SmpteTime t{digit(6, 4) + 10 * digit(7, 2), digit(4, 4) + 10 * digit(5, 3),
                digit(2, 4) + 10 * digit(3, 3), digit(0, 4) + 10 * digit(1, 2), {}};
    for (int i = 0; i < 8; ++i) t.userBits[i] = static_cast<BYTE>(b[i] >> 4);
    return t;
}

TEST_F(VirtualASIOTimeCodeTest, AClientReadsTheTimeCodeOfBoardZero) {
    Boards(2);
    FrameRate(0, TarnFR_SMPTENODROP);
    // The wiring comes after FrameRate, which would otherwise overwrite the hook.
    Wire();
    State().m_bVirtualASIOEnabled = 1;
    void* context = TimeCode().BoardContext(0);
    // The user bits differ in each group and between the two times, so swapped bytes or swapped
    // areas cannot go unnoticed.
    const SmpteTime ltcTime{23, 59, 58, 24, {1, 2, 3, 4, 5, 6, 7, 8}};
    const SmpteTime vitcTime{12, 34, 56, 17, {9, 10, 11, 12, 13, 14, 15, 0}};
    ULONGLONG ltc = 0, vitc = 0;
    std::memcpy(&ltc, SmpteBytes(ltcTime).data(), 8);
    std::memcpy(&vitc, SmpteBytes(vitcTime).data(), 8);
    // A frame: LXI 0x1'00000005, LRI 6, VLI 7, LTC sequence 3 and its bytes, VITC sequence 4
    // and its bytes, count 9.
    ASSERT_EQ(CManagerTimeCode::OnBoardTimeCodeInterrupt(context, 1, 5, 1, 6, 0, 7, 0, 3, &ltc, 4,
                                                         &vitc, 9),
              S_OK);
    // Waiting for the first record before sending the second fixes which one ends up in seen_[0].
    ASSERT_TRUE(AwaitSeen(1));
    // Then the mid-frame interrupt.
    ASSERT_EQ(CManagerTimeCode::OnBoardTimeCodeInterrupt(context, 0, 11, 0, 0, 0, 0, 0, 0, &ltc, 0,
                                                         &vitc, 10),
              S_OK);
    ASSERT_TRUE(AwaitSeen(2));
    // The reader's thread is still running, so the lists are read under their lock.
    std::lock_guard lock(lock_);
    // The values are kind 0 for a frame, the board's frame rate as sync mode, the two LXI halves
    // joined to 4294967301, LRI, VLI, both sequence numbers and the count.
    EXPECT_EQ(seen_[0], (std::vector<ULONGLONG>{0, TarnFR_SMPTENODROP, (1ULL << 32) | 5, 6, 7, 3,
                                                4, 9}));
    // The client reads the whole of both: hours, minutes, seconds, frames and user bits.
    EXPECT_EQ(ReadSmpte(areas_[0].data()), ltcTime);
    EXPECT_EQ(ReadSmpte(areas_[0].data() + 8), vitcTime);
    // A mid-frame record has kind 1 and brings its stamp 11 and count 10. The stamps and sequence
    // numbers of LTC and VITC stay 0.
    EXPECT_EQ(seen_[1], (std::vector<ULONGLONG>{1, 1, 11, 0, 0, 0, 0, 10}));
}

TEST_F(VirtualASIOTimeCodeTest, NothingIsPassedForOtherBoardsOrWithoutVirtualASIO) {
    Boards(2);
    Wire();
    const ULONGLONG word = 0;
    // Sends one sync and one mid-frame interrupt through the given board, so a call that gets
    // through adds two to ConfigureCalls.
    const auto both = [&](ULONG board) {
        void* context = TimeCode().BoardContext(board);
        CManagerTimeCode::OnBoardTimeCodeInterrupt(context, 1, 5, 0, 0, 0, 0, 0, 0, &word, 0,
                                                   &word, 1);
        CManagerTimeCode::OnBoardTimeCodeInterrupt(context, 0, 6, 0, 0, 0, 0, 0, 0, &word, 0,
                                                   &word, 1);
    };
    both(0);  // VirtualASIO is off
    State().m_bVirtualASIOEnabled = 1;
    both(1);
    State().m_nRunningMode = TarnRM_RENDER;
    both(0);
    // Three conditions have each blocked a pair by now: VirtualASIO switched off, a board other
    // than 0, and render mode. The calls are counted at the fake handler, so there is no reader
    // thread to wait for.
    EXPECT_EQ(ConfigureCalls(), 0u);
    EXPECT_EQ(TimeCode().PassMidFrameToVirtualASIO(1, 1), E_FAIL);
    State().m_nRunningMode = TarnRM_REALTIME;
    both(0);
    // With the mode back at realtime the same call passes both records, one of each kind, which
    // shows that the conditions above were what held them back.
    EXPECT_EQ(ConfigureCalls(), 2u);
}

}  // namespace
}  // namespace tarn::com
