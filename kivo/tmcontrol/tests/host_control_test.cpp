// The native host control: its period in both driving modes against a recording live module and
// playback, its kernel and effect lists, its lives, and a studio graph run end to end.

#include "kivo/tmcontrol/host_control.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kivo/tmcontrol/host_pellix_module.h"
#include "kivo/tmcontrol/tests/module_graph_fixture.h"
#include "platform/eventlog/message_box.h"
#include "platform/sync/priority.h"
#include "platform/testing/allocation_counter.h"

namespace kivo {
namespace {

// Period length in samples for the controls and fakes here. One period of float samples is 64 x 4
// = 256 bytes, and the playback position moves on by 64 each period.
constexpr ULONG kFrame = 64;

// What the collaborators were asked, in order.
class CallLog {
public:
    // The parameter is a string_view so that a literal reaches this point without a std::string
    // being built, which keeps quiet periods free of allocations. `quiet` is read before the lock
    // is taken, so change it only while no other thread can be logging.
    void Add(std::string_view call) {
        if (quiet) return;
        std::lock_guard<std::mutex> hold(lock_);
        calls_.emplace_back(call);
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> hold(lock_);
        // The exchange empties the log, so each comparison covers just the calls since the
        // previous Take. Tests also call it for that effect alone, to drop the calls made during
        // setup.
        return std::exchange(calls_, {});
    }
    // Nothing is recorded (a recording allocates).
    bool quiet = false;

private:
    std::mutex lock_;
    std::vector<std::string> calls_;
};

// Periods a test hands out one by one, or lets run free; closing ends every wait with 65.
class PeriodGate {
public:
    // -1: free running.
    explicit PeriodGate(int granted = -1) : granted_(granted) {}
    // A count of 0 blocks, a positive one is used up and -1 passes without end. Closed is tested
    // before the grants, so grants left over at Close are not spent. With 2 granted, two waits
    // pass, and the third blocks until Close and then answers kHostStop, with passed_ still at 2.
    LONG Wait() {
        std::unique_lock<std::mutex> hold(lock_);
        ready_.wait(hold, [&] { return closed_ || granted_ != 0; });
        if (closed_) return kHostStop;
        if (granted_ > 0) --granted_;
        ++passed_;
        // AwaitPassed sleeps on the same condition variable as Wait, so the notification must
        // reach all sleepers; waking just one could pick the wrong one.
        ready_.notify_all();
        return 0;
    }
    void Grant(int periods) {
        std::lock_guard<std::mutex> hold(lock_);
        // A free-running gate turns into a counted one: -1 granted 3 becomes 3, not 2. A gate that
        // is already counted adds the new periods to those left.
        granted_ = granted_ < 0 ? periods : granted_ + periods;
        ready_.notify_all();
    }
    void Close() {
        std::lock_guard<std::mutex> hold(lock_);
        closed_ = true;
        ready_.notify_all();
    }
    // Call this only once the thread that waited has ended. A waiter woken by Close that had not
    // yet retaken the lock would find closed_ false again and carry on. passed_ is kept, so the
    // count runs on over a reopening and callers wait for a number relative to Passed().
    void Reopen(int granted) {
        std::lock_guard<std::mutex> hold(lock_);
        closed_ = false;
        granted_ = granted;
    }
    // Blocks until `count` periods have gone through in all.
    void AwaitPassed(int count) {
        std::unique_lock<std::mutex> hold(lock_);
        ready_.wait(hold, [&] { return passed_ >= count; });
    }
    int Passed() {
        std::lock_guard<std::mutex> hold(lock_);
        return passed_;
    }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    int granted_;
    int passed_ = 0;
    bool closed_ = false;
};

// A live module whose answers are public fields that a test sets beforehand and whose notable
// calls go to the shared log. It serves both driving modes: an engine thread blocks in
// WaitForPeriod on the gate, or the test plays the device thread by calling Tick. Log and gate are
// held by reference and must outlive it.
class FakeLive final : public CHostLiveBase {
public:
    FakeLive(CallLog& log, PeriodGate& gate) : log_(log), gate_(gate) {}

    LONG Create(ULONG rate, LONG mode, const platform::RegistryKey*) override {
        log_.Add("live.Create " + std::to_string(rate) + " " + std::to_string(mode));
        return createResult;
    }
    // Closing the gate releases an engine thread blocked in WaitForPeriod, which gets kHostStop
    // and can leave its loop. A test that wants periods from an engine thread after this has to
    // reopen the gate first.
    LONG Close() override {
        log_.Add("live.Close");
        gate_.Close();
        return 0;
    }
    LONG Start() override {
        log_.Add("live.Start");
        return startResult;
    }
    // Not logged, so the expected call lists say nothing about when the control stops the module.
    LONG Stop() override { return 0; }
    BYTE IsSelfClocked() override { return selfClocked; }
    LONG SetProcessCallback(HostLiveProcessCallback cb, void* context) override {
        // Callback and context change under one lock, so a Tick on another thread can't pair a new
        // callback with an old context.
        std::lock_guard<std::mutex> hold(lock_);
        callback = cb;
        callbackContext = context;
        return 0;
    }
    LONG GetChannelCounts(ULONG* in, ULONG* out) override {
        *in = inputs;
        *out = outputs;
        return 0;
    }
    LONG SetSamplingRate(ULONG rate, LONG mode) override {
        log_.Add("live.SetSamplingRate " + std::to_string(rate) + " " + std::to_string(mode));
        return 0;
    }
    ULONG GetSamplingRate() override { return 48000; }
    LONG IsSamplingRateSupported(ULONG, BYTE*) override { return 0; }
    LONG IsAudioModeSupported(LONG, BYTE*, std::u16string*) override { return 0; }
    LONG GetDeviceSamplingRate(ULONG*, LONG*) override { return E_NOTIMPL; }
    LONG EndPeriod() override {
        log_.Add("live.EndPeriod");
        // The call numbered endStopsAt answers kHostStop, counting from 1. The default of -1 is
        // not reached, because `ended` only counts upwards from 0. The call is logged first, so a
        // stopping EndPeriod still shows in the log.
        return ++ended == endStopsAt ? kHostStop : 0;
    }
    LONG WaitForPeriod() override {
        // Logged after the wait, so the entry marks its end, not its beginning. A wait ended by
        // Close is logged too, which is why a run stopped here finishes with a lone
        // live.WaitForPeriod.
        const LONG result = gate_.Wait();
        log_.Add("live.WaitForPeriod");
        return result;
    }
    LONG GetInputLatency(ULONG*) override { return 0; }
    LONG GetProcessingLatency(ULONG*) override { return 0; }
    LONG GetOutputLatency(ULONG*) override { return 0; }
    LONG GetDeviceLabel(std::u16string*) override { return 0; }
    LONG GetSampleFormat(std::u16string*, ULONG*) override { return 0; }
    ULONG GetInputCount() override { return inputs; }
    LONG GetInputName(ULONG, std::u16string*, ULONG*, BYTE*) override { return 0; }
    ULONG GetOutputCount() override { return outputs; }
    LONG GetOutputName(ULONG, std::u16string*, ULONG*, BYTE*) override { return 0; }
    std::u16string GetInputBankName(ULONG) override { return {}; }
    std::u16string GetOutputBankName(ULONG) override { return {}; }
    LONG SetOption(ULONG, ULONG) override { return E_NOTIMPL; }
    LONG GetOption(ULONG, ULONG*) override { return E_NOTIMPL; }
    LONG GetHardwareStatus(ULONG*) override { return 0; }
    LONG Reserved29() override { return E_NOTIMPL; }
    LONG IsClockSourceAvailable(ULONG, ULONG, BYTE*) override { return 0; }
    LONG SetClockSource(ULONG) override { return E_NOTIMPL; }
    LONG GetClockSource(ULONG*) override { return E_NOTIMPL; }
    LONG Reserved33() override { return E_NOTIMPL; }
    LONG GetClockSourceName(ULONG, std::u16string*) override { return 0; }
    LONG GetClockSources(std::vector<ULONG>*, ULONG*) override { return 0; }
    LONG GetPeakLoad(void*, FLOAT*, FLOAT*) override { return 0; }
    LONG Reserved37() override { return E_FAIL; }
    LONG Reserved38() override { return E_FAIL; }
    LONG Reserved39() override { return E_FAIL; }
    LONG HasControlPanel(BYTE*) override { return 0; }
    LONG ShowControlPanel(ULONG, ULONG) override { return E_FAIL; }
    LONG GetTimeCodePosition(LONGLONG*, ULONG*, LONGLONG*) override { return E_FAIL; }
    LONG GetTimeInfo(LONGLONG*, LONGLONG*) override { return E_FAIL; }
    LONG GetPreampInterface(void**) override { return E_FAIL; }
    LONG LockTimeCodeSource(void**) override { return E_FAIL; }
    LONG UnlockTimeCodeSource(void*) override { return E_FAIL; }
    LONG Flush() override { return 0; }
    LONG AllocateRouterEntries() override { return 0; }
    LONG FreeRouterEntries() override { return 0; }
    ULONG GetChannelBufferSize() override { return kFrame; }
    ULONG GetChannelMaxRate(ULONG) override { return 48000; }
    LONG EnumerateLives(HostAttachCallback cb, void* context) override {
        // With the default two inputs this makes two reports, at 0x100 and 0x101. A non-zero
        // answer from the callback ends the walk, and the return value tells the control to stop
        // its own enumeration as well.
        for (ULONG i = 0; i < inputs; ++i) {
            if (cb(context, 0, 2, i, 0x100 + i, 0, 48000) != 0) return kHostEnumerationStopped;
        }
        return 0;
    }
    // Only 0x100 is recognised. Another address is not an error: the status stays 0 and the kind
    // says unknown, which leaves the control free to ask the playback next.
    LONG IdentifyEntry(ULONG address, ULONG* kind, ULONG* index) override {
        *kind = address == 0x100 ? 0 : kLiveUnknownEntry;
        *index = 0;
        return 0;
    }
    HostLiveKind Kind() const override { return kind; }

    // Calls the installed callback as the device thread would.
    void Tick(LONG skipKernels = 0, LONG skipPlayback = 0) {
        HostLiveProcessCallback cb;
        void* context;
        {
            // The pair is copied under the lock and called outside it, so a SetProcessCallback
            // made during a period doesn't have to wait for that period to end. After a detach the
            // callback is null and Tick does nothing.
            std::lock_guard<std::mutex> hold(lock_);
            cb = callback;
            context = callbackContext;
        }
        if (cb != nullptr) cb(context, skipKernels, skipPlayback);
    }

    // With 1 the control runs its period inside the callback and Start creates no engine thread;
    // with 0 an engine thread drives the period through WaitForPeriod and EndPeriod. The tests set
    // it before they attach the module.
    BYTE selfClocked = 0;
    HostLiveKind kind = HostLiveKind::Asio;
    LONG createResult = 0;
    LONG startResult = 0;
    ULONG inputs = 2;
    ULONG outputs = 2;
    int ended = 0;
    int endStopsAt = -1;
    HostLiveProcessCallback callback = nullptr;
    void* callbackContext = nullptr;

private:
    CallLog& log_;
    PeriodGate& gate_;
    std::mutex lock_;
};

// A playback in one of two modes, chosen by the pace gate. Without a gate its periods return at
// once and the live module sets the speed; with one it reports render mode and PlaybackPeriod
// itself blocks until a period is granted. A gate passed in must outlive the object.
class FakePlayback final : public CHostControlPlayback {
public:
    FakePlayback(CallLog& log, PeriodGate* pace = nullptr) : log_(log), pace_(pace) {}

    LONG Init(ULONG frame) override {
        log_.Add("playback.Init " + std::to_string(frame));
        return initResult;
    }
    void Wake() override {
        log_.Add("playback.Wake");
        // Releases a thread that is blocked in PlaybackPeriod, which then answers kHostStop.
        // Without this an engine thread paced by the gate could not be ended.
        if (pace_ != nullptr) pace_->Close();
    }
    LONG SetSamplingRate(ULONG rate, LONG mode) override {
        log_.Add("playback.SetSamplingRate " + std::to_string(rate) + " " + std::to_string(mode));
        return rateResult;
    }
    LONG PlaybackPeriod() override {
        log_.Add("playback.PlaybackPeriod");
        // A stop from the gate returns before `periods` is counted, so the counter holds only
        // periods that were let through. With periodStopsAt 3 the first two calls answer 0 and the
        // third kHostStop.
        if (pace_ != nullptr && pace_->Wait() == kHostStop) return kHostStop;
        return ++periods == periodStopsAt ? kHostStop : 0;
    }
    LONG RecordPeriod() override {
        log_.Add("playback.RecordPeriod");
        // The position moves on in the recording half of the period. The frame callback runs
        // before that, so it sees 0 in the first period, 64 in the second and 128 in the third.
        position += kFrame;
        return 0;
    }
    LONGLONG GetHostSamplePosition() override { return position; }
    bool IsRenderMode() override { return pace_ != nullptr; }
    LONG EnumParameters(HostAttachCallback cb, void* context) override {
        return cb(context, 1, 2, 0, 0x200, 0, 48000) != 0 ? kHostEnumerationStopped : 0;
    }
    LONG IdentifyBuffer(ULONG address, ULONG* kind, ULONG* index) override {
        *kind = address == 0x200 ? 4 : kLiveUnknownEntry;
        *index = 0;
        return 0;
    }

    LONG initResult = 0;
    LONG rateResult = 0;
    int periods = 0;
    int periodStopsAt = -1;
    LONGLONG position = 0;

private:
    CallLog& log_;
    PeriodGate* pace_;
};

struct CallbackRecord {
    CallLog* log;
    std::vector<LONGLONG> positions;
};

// Writes to the same log as the module and the playback, so the place of the callback within the
// period can be checked along with its position argument.
void RecordFrame(void* user, LONGLONG position) {
    auto* record = static_cast<CallbackRecord*>(user);
    record->log->Add("frame");
    record->positions.push_back(position);
}

// Polls until the control's engine thread has gone (it ends on its own).
bool EngineThreadEnds(CHostControl& control) {
    // The limit turns a thread that never ends into a failed check instead of a test run that
    // hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (control.HasEngineThread()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

using Calls = std::vector<std::string>;

// ---- rates and fixed answers ----------------------------------------------------------------

TEST(HostControl, HighestRateOfALiveFollowsItsIndex) {
    // The cases follow the alignment of the index: 0 and 8 are multiples of 8 and reach 384000, 4
    // reaches 192000, 2 reaches 96000, and the odd indices 3 and 383 stay at 48000.
    const struct {
        ULONG index;
        std::int32_t rate;
    } cases[] = {{0, 384000}, {8, 384000}, {4, 192000}, {2, 96000}, {3, 48000}, {383, 48000}};
    for (const auto& c : cases) EXPECT_EQ(HostLiveMaxRate(c.index), c.rate) << c.index;

    CHostControl control(kFrame);
    std::vector<std::int32_t> rates;
    // The lambda captures nothing because it has to convert to a plain function pointer, so the
    // vector travels through the context argument. The filter on kind and index leaves two reports
    // out of the whole enumeration, and answering 0 lets it run on.
    auto collect = [](void* context, ULONG kind, ULONG, ULONG index, ULONG, ULONG,
                      LONG rate) -> LONG {
        if (kind == 12 && (index == 4 || index == 8)) {
            static_cast<std::vector<std::int32_t>*>(context)->push_back(rate);
        }
        return 0;
    };
    EXPECT_EQ(control.Attach(collect, &rates, 0, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(rates, (std::vector<std::int32_t>{192000, 384000}));
}

TEST(HostControl, EntryPointsAndFixedAnswers) {
    CHostControl control(kFrame);
    // The control must hand out the same word as the kernel's own table for each of these kinds,
    // since the engine resolves routines by that word.
    for (const ULONG kind : {4u, 5u, 6u, 7u, 9u, 10u, 13u}) {
        ULONG word = 0;
        std::uint32_t engine = 0;
        EXPECT_EQ(control.GetEntryPoint(kind, &word), 0) << kind;
        ASSERT_TRUE(dsp::GetKernelEntryPoint(kind, &engine));
        EXPECT_EQ(word, engine);
    }
    // 77 marks the word as untouched. Kind 12 is accepted with 0 but writes nothing, while 8, 11,
    // 3 and 14 are refused with 160 and write nothing either, so a status of 0 alone doesn't prove
    // that the word was filled.
    ULONG word = 77;
    EXPECT_EQ(control.GetEntryPoint(12, &word), 0);
    EXPECT_EQ(word, 77u);
    for (const ULONG kind : {8u, 11u, 3u, 14u}) EXPECT_EQ(control.GetEntryPoint(kind, &word), 160);
    EXPECT_EQ(word, 77u);
    // The Pellix stub does nothing and asks to leave.
    std::uint32_t pellix = 0;
    ASSERT_TRUE(dsp::GetKernelEntryPoint(13, &pellix));
    EXPECT_EQ(dsp::ResolveKernelRoutine(control.Instance(), pellix)(control.Instance(), 0, 0, 0, 0,
                                                                     0),
              -1);

    // Both start at 1 so that the zeros below are seen to be written by the call.
    FLOAT load = 1, background = 1;
    EXPECT_EQ(control.GetLoad(0, &load, &background), 0);
    EXPECT_EQ(load, 0.0f);
    EXPECT_EQ(background, 0.0f);
    EXPECT_EQ(control.GetLoad(0, nullptr, &background), E_INVALIDARG);
    ULONG cores = 0;
    EXPECT_EQ(control.GetCoreCount(&cores), 0);
    EXPECT_EQ(cores, 1u);
    EXPECT_EQ(control.GetCoreCount(nullptr), E_INVALIDARG);
    EXPECT_EQ(control.SetSyncSource(TarnSS_INTERNAL), 0);
    EXPECT_EQ(control.SetSyncSource(TarnSS_WORDCLOCK), -1);
    // Source and lock flag start from values other than the expected ones, so the check also
    // proves that both were written.
    tagTarnInputSignal source = TarnIS_MADI;
    LONG locked = 0;
    EXPECT_EQ(control.GetSyncStatus(&source, &locked), 0);
    EXPECT_EQ(source, TarnIS_NONE);
    EXPECT_EQ(locked, 1);
    EXPECT_EQ(control.SetInputSelection(TarnDCIS_WAVE), 0);
    EXPECT_EQ(control.SetInputSelection(TarnDCIS_ADAT), -1);
    EXPECT_EQ(control.SetOutputSelection(TarnDCOS_MADI), -1);
    LONG supported = 0;
    EXPECT_EQ(control.IsOutputSupported(TarnDCOS_WAVE, &supported), 0);
    EXPECT_EQ(supported, 1);
    EXPECT_EQ(control.IsInputSupported(TarnDCIS_ADAT, &supported), 0);
    EXPECT_EQ(supported, 0);
    EXPECT_EQ(control.ConfigureControl(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), E_FAIL);
    EXPECT_EQ(control.ConfigureControl2(0, 0, 0), E_FAIL);

    // Channel ranges need a live module.
    ULONG first = 0, last = 0;
    EXPECT_EQ(control.GetInputRange(TarnDCIS_WAVE, &first, &last), 41);
    EXPECT_EQ(control.GetMonitoringRange(&first, &last), 41);
    CallLog log;
    PeriodGate gate;
    FakeLive live(log, gate);
    // An empty range comes back as -1 for both ends, not as 0..0, which would mean one channel.
    // The two inputs give 0..1, and the monitoring range follows the outputs, as its first channel
    // is -1 as well.
    live.outputs = 0;
    ASSERT_EQ(control.AttachLiveModule(&live, 48000, TarnAM_PCM, nullptr), 0);
    EXPECT_EQ(control.GetInputRange(TarnDCIS_WAVE, &first, &last), 0);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 1u);
    EXPECT_EQ(control.GetOutputRange(TarnDCOS_WAVE, &first, &last), 0);
    EXPECT_EQ(first, static_cast<ULONG>(-1));
    EXPECT_EQ(last, static_cast<ULONG>(-1));
    EXPECT_EQ(control.GetMonitoringRange(&first, &last), 0);
    EXPECT_EQ(first, static_cast<ULONG>(-1));
    EXPECT_EQ(control.DetachLiveModule(), 0);
}

TEST(HostControl, AttachRefusalsAndBufferIdentification) {
    CallLog log;
    PeriodGate gate;
    FakeLive live(log, gate), second(log, gate);
    FakePlayback playback(log);
    CHostControl control(kFrame);
    EXPECT_EQ(control.AttachLiveModule(nullptr, 48000, TarnAM_PCM, nullptr), 160);
    EXPECT_EQ(control.DetachLiveModule(), 41);
    live.createResult = 61;
    EXPECT_EQ(control.AttachLiveModule(&live, 48000, TarnAM_PCM, nullptr), 61);
    // A module whose Create fails is closed again and not kept. Attaching the same object next
    // succeeds, where a module still attached would bring the refusal 68.
    EXPECT_EQ(log.Take(), (Calls{"live.Create 48000 0", "live.Close"}));
    live.createResult = 0;
    ASSERT_EQ(control.AttachLiveModule(&live, 48000, TarnAM_PCM, nullptr), 0);
    EXPECT_EQ(control.AttachLiveModule(&second, 48000, TarnAM_PCM, nullptr), 68);
    EXPECT_EQ(control.AttachPlayback(nullptr, 48000, TarnAM_PCM), 160);
    ASSERT_EQ(control.AttachPlayback(&playback, 96000, TarnAM_DSD64), 0);
    EXPECT_EQ(control.AttachPlayback(&playback, 96000, TarnAM_DSD64), 67);

    // The kinds tell who knows the address: 3 is one of the control's own lives with its index, 0
    // comes from the live module, 4 from the playback, and 7 means nobody. An address 4 bytes past
    // the start of live 1 counts as unknown, so only exact starts are matched.
    const struct {
        ULONG address, kind, index;
    } cases[] = {{control.LiveAddress(0), 3, 0},
                 {control.LiveAddress(383), 3, 383},
                 {control.LiveAddress(1) + 4, 7, 0},
                 {0x100, 0, 0},
                 {0x200, 4, 0},
                 {0x300, 7, 0}};
    for (const auto& c : cases) {
        ULONG kind = 99, index = 99;
        EXPECT_EQ(control.IdentifyBuffer(c.address, &kind, &index), 0);
        EXPECT_EQ(kind, c.kind) << std::hex << c.address;
        EXPECT_EQ(index, c.index) << std::hex << c.address;
    }

    // The enumeration: 768 host reports, the module's, the playback's; a stop answers 63.
    struct Count {
        int reports = 0;
        int stopAt = -1;
    } count;
    auto counting = [](void* context, ULONG, ULONG, ULONG, ULONG, ULONG, LONG) -> LONG {
        auto& c = *static_cast<Count*>(context);
        // Answers 1 on the report numbered stopAt and 0 otherwise. The default of -1 never equals
        // the rising count, so the whole enumeration is seen.
        return ++c.reports == c.stopAt ? 1 : 0;
    };
    EXPECT_EQ(control.Attach(counting, &count, 0, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(count.reports, 768 + 2 + 1);
    // Report 769 is the live module's first, after the 768 of the host. The stop is thus raised
    // inside the module's own enumeration and has to be passed on by the control, and the count
    // staying at 769 shows that the playback is no longer asked.
    count = Count{0, 769};
    EXPECT_EQ(control.Attach(counting, &count, 0, 0, 0, 0, 0, 0, 0), 63);
    EXPECT_EQ(count.reports, 769);
}

TEST(HostControl, PlaybackInitFailureLeavesItDetached) {
    CallLog log;
    FakePlayback playback(log);
    CHostControl control(kFrame);
    playback.initResult = 8;
    EXPECT_EQ(control.AttachPlayback(&playback, 48000, TarnAM_PCM), 8);
    // After a failed Init the playback is woken and gets no rate. The second attach of the same
    // object then answers 0, where one still attached would be refused with 67.
    EXPECT_EQ(log.Take(), (Calls{"playback.Init 64", "playback.Wake"}));
    playback.initResult = 0;
    EXPECT_EQ(control.AttachPlayback(&playback, 48000, TarnAM_DXD), 0);
    EXPECT_EQ(log.Take(), (Calls{"playback.Init 64", "playback.SetSamplingRate 48000 1"}));
}

// ---- the period -----------------------------------------------------------------------------

TEST(HostControl, EngineLoopRunsThePeriodInOrderAndEndsOn65) {
    // The order matters to the data: the playback fills its part before the frame callback sees
    // the period, and recording takes the result afterwards. The kernels leave no entry in this
    // log.
    const Calls period = {"live.WaitForPeriod", "playback.PlaybackPeriod", "frame",
                          "playback.RecordPeriod", "live.EndPeriod"};
    struct Case {
        const char* name;
        int waitGrants;      // periods WaitForPeriod lets through before 65
        int playbackStops;   // period at which PlaybackPeriod answers 65
        int endStops;        // period at which EndPeriod answers 65
        std::size_t periods;  // whole periods logged before the end
        Calls tail;
    };
    // Each row stops the loop at another call. With 2 grants the third wait ends it; a stop in the
    // third PlaybackPeriod skips the frame callback, recording and EndPeriod of that period; a
    // stop in the second EndPeriod comes after a complete period, so the tail is a whole period.
    const Case cases[] = {
        {"wait", 2, -1, -1, 2, {"live.WaitForPeriod"}},
        {"playback", -1, 3, -1, 2, {"live.WaitForPeriod", "playback.PlaybackPeriod"}},
        {"end", -1, -1, 2, 1, {period}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallLog log;
        PeriodGate gate(c.waitGrants);
        FakeLive live(log, gate);
        FakePlayback playback(log);
        CHostControl control(kFrame);
        playback.periodStopsAt = c.playbackStops;
        live.endStopsAt = c.endStops;
        ASSERT_EQ(control.AttachLiveModule(&live, 48000, TarnAM_PCM, nullptr), 0);
        ASSERT_EQ(control.AttachPlayback(&playback, 48000, TarnAM_PCM), 0);
        CallbackRecord record{&log, {}};
        control.SetFrameCallback(&record, RecordFrame);
        // Drops the entries made by attaching, so the log holds the loop's calls only.
        log.Take();
        if (c.waitGrants >= 0) {
            // The module closes once the grants are spent.
            std::thread closer([&] {
                // Closing earlier would cut the run short, because the gate looks at closed_
                // before it looks at the grants left.
                gate.AwaitPassed(c.waitGrants);
                gate.Close();
            });
            // The loop runs on the test's own thread, without Start, so its exit code can be
            // checked directly and the log is complete once it returns.
            EXPECT_EQ(control.RunEngineLoop(), static_cast<DWORD>(kHostStop));
            closer.join();
        } else {
            EXPECT_EQ(control.RunEngineLoop(), static_cast<DWORD>(kHostStop));
        }
        Calls want;
        for (std::size_t p = 0; p < c.periods; ++p) want.insert(want.end(), period.begin(), period.end());
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(log.Take(), want);
        for (std::size_t p = 0; p < c.periods; ++p) {
            // Checked before the access, since a loop that ended too early would have recorded
            // fewer positions than the case expects.
            ASSERT_LT(p, record.positions.size());
            EXPECT_EQ(record.positions[p], static_cast<LONGLONG>(p * kFrame));
        }
    }
}

TEST(HostControl, WithNeitherModuleNorPlaybackTheLoopSaysSoAndEnds) {
    std::vector<std::u16string> boxes;
    const auto previous = platform::SetMessageBoxSink(
        [&](const platform::MessageBoxRequest& request) {
            boxes.push_back(request.text);
            return platform::IDOK;
        },
        false);
    CHostControl control(kFrame);
    EXPECT_EQ(control.RunEngineLoop(), 0u);
    // The previous sink goes back before the checks, because the lambda refers to the local
    // `boxes` and must not be reachable once this test has returned.
    platform::SetMessageBoxSink(previous, false);
    EXPECT_EQ(boxes, (std::vector<std::u16string>{u"Kernel Proc Ending"}));
}

TEST(HostControl, ASelfClockedModuleRunsThePeriodInItsCallbackWithTheSkipFlags) {
    CallLog log;
    PeriodGate gate;
    FakeLive live(log, gate);
    live.selfClocked = 1;
    FakePlayback playback(log);
    CHostControl control(kFrame);
    ASSERT_EQ(control.AttachLiveModule(&live, 48000, TarnAM_PCM, nullptr), 0);
    ASSERT_EQ(control.AttachPlayback(&playback, 48000, TarnAM_PCM), 0);
    CallbackRecord record{&log, {}};
    control.SetFrameCallback(&record, RecordFrame);
    test::ModuleGraph graph;
    ASSERT_EQ(graph.Build(), 0);
    // The kernel is on the list so that its ring position can tell whether a period ran the
    // kernels, which the call log doesn't show.
    ASSERT_EQ(control.AddModule(graph.kernel.StateHandle(), 1), 0);
    log.Take();
    EXPECT_EQ(control.Start(nullptr), 0);
    EXPECT_FALSE(control.HasEngineThread());
    EXPECT_EQ(log.Take(), (Calls{"live.Start"}));

    const dsp::KernelEngineState& state = *graph.kernel.State();
    // The two flags act separately. Skipping the kernels leaves playback, frame callback and
    // recording in place; skipping the playback drops PlaybackPeriod and RecordPeriod together,
    // but the frame callback and the kernels still run. WaitForPeriod and EndPeriod appear in none
    // of the lists, as the device does the pacing in this mode.
    const struct {
        LONG skipKernels, skipPlayback;
        Calls calls;
        bool kernelsRan;
    } cases[] = {
        {0, 0, {"playback.PlaybackPeriod", "frame", "playback.RecordPeriod"}, true},
        {1, 0, {"playback.PlaybackPeriod", "frame", "playback.RecordPeriod"}, false},
        {0, 1, {"frame"}, true},
    };
    for (const auto& c : cases) {
        const std::uint32_t before = state.mainRingPosition;
        live.Tick(c.skipKernels, c.skipPlayback);
        EXPECT_EQ(log.Take(), c.calls);
        EXPECT_EQ(state.mainRingPosition != before, c.kernelsRan);
    }
    // No frame callback once a null one is set.
    control.SetFrameCallback(&record, nullptr);
    live.Tick();
    EXPECT_EQ(log.Take(), (Calls{"playback.PlaybackPeriod", "playback.RecordPeriod"}));
    HostFrameCallback callback = RecordFrame;
    void* user = &record;
    // Both variables start with real values so that the nulls are seen to be written. The user
    // pointer given along with the null callback is not kept.
    control.GetFrameCallback(&callback, &user);
    EXPECT_EQ(callback, nullptr);
    EXPECT_EQ(user, nullptr);

    // Detached, the module's callback reaches nothing.
    EXPECT_EQ(control.DetachLiveModule(), 0);
    EXPECT_EQ(live.callback, nullptr);
    // Locals are destroyed in reverse order, so the graph goes before the control. Its kernel has
    // to leave the control's list first, or the list would refer to a kernel that no longer
    // exists.
    EXPECT_EQ(control.RemoveModule(graph.kernel.StateHandle()), 0);
}

TEST(HostControl, RenderModeIsStartedByAttachingThePlayback) {
    CallLog log;
    // With nothing granted the engine thread blocks in its first PlaybackPeriod, so the checks
    // after attaching can't race with running periods. Gate and fakes are declared outside the
    // inner scope because the thread uses them until the control is destroyed.
    PeriodGate pace(0);
    FakePlayback playback(log, &pace);
    PeriodGate gate;
    FakeLive live(log, gate);
    {
        CHostControl control(kFrame);
        ASSERT_EQ(control.AttachPlayback(&playback, 48000, TarnAM_PCM), 0);
        EXPECT_TRUE(control.HasEngineThread());
        // Render mode takes its pace from the playback, so a live module is refused here with 67,
        // the same answer that a second playback gets.
        EXPECT_EQ(control.AttachLiveModule(&live, 48000, TarnAM_PCM, nullptr), 67);
        pace.Grant(3);
        pace.AwaitPassed(3);
        // Destruction wakes the playback, whose period then answers 65.
    }
    EXPECT_GE(playback.periods, 3);
    const Calls calls = log.Take();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "playback.Wake"), calls.end());
}

// ---- lists ----------------------------------------------------------------------------------

std::vector<std::uint32_t> Items(std::uint32_t list) {
    // Walking a list only needs handles turned into pointers, so Allocate and Free are empty and
    // Map resolves the address in the process-wide core address space.
    struct Nodes final : dsp::ListAllocator {
        std::uint32_t Allocate(std::uint32_t) override { return 0; }
        void Free(std::uint32_t) override {}
        void* Map(std::uint32_t handle, std::size_t bytes) override {
            return dsp::ProcessCoreAddressSpace().ResolveBytes(handle, bytes);
        }
    } nodes;
    std::vector<std::uint32_t> items;
    auto collect = [](std::uint32_t item, void* context) -> std::int32_t {
        static_cast<std::vector<std::uint32_t>*>(context)->push_back(item);
        return 0;
    };
    dsp::ListForEach(list, collect, &items, nodes);
    return items;
}

TEST(HostControl, StudiosRunByPositionInInsertionOrderAndPositionZeroNever) {
    CallLog log;
    PeriodGate gate;
    FakeLive live(log, gate);
    CHostControl control(kFrame);
    live.selfClocked = 1;
    ASSERT_EQ(control.AttachLiveModule(&live, 48000, TarnAM_PCM, nullptr), 0);
    ASSERT_EQ(control.Start(nullptr), 0);
    test::ModuleGraph a, b, c, idle;
    for (test::ModuleGraph* g : {&a, &b, &c, &idle}) ASSERT_EQ(g->Build(), 0);
    const ULONG sa = a.kernel.StateHandle(), sb = b.kernel.StateHandle(),
                sc = c.kernel.StateHandle(), si = idle.kernel.StateHandle();
    // Kernels are sorted by position, and equal positions keep the order in which they were added:
    // idle at 0, b at 2, then a and c, both at 5. Adding b a second time answers 42 and doesn't
    // move it to position 9.
    EXPECT_EQ(control.AddModule(sa, 5), 0);
    EXPECT_EQ(control.AddModule(sb, 2), 0);
    EXPECT_EQ(control.AddModule(sc, 5), 0);
    EXPECT_EQ(control.AddModule(si, 0), 0);
    EXPECT_EQ(control.AddModule(sb, 9), 42);
    EXPECT_EQ(control.KernelOrder(), (std::vector<ULONG>{si, sb, sa, sc}));
    // The first statistics record is the mixer's whole channel range.
    const dsp::CoreSlice slice = a.kernel.State()->coreSlices[0];
    EXPECT_EQ(slice.inputCount, 4u);
    EXPECT_EQ(slice.outputCount, 2u);

    live.Tick();
    // A kernel at position 0 stays on the list but isn't run, so its ring stands still while that
    // of a moves on by one frame of 64.
    EXPECT_EQ(idle.kernel.State()->mainRingPosition, 0u);
    EXPECT_EQ(a.kernel.State()->mainRingPosition, kFrame);

    // Position 6 puts b behind a and c. The calls after it show that a kernel which is no longer
    // on the list gets 160 from removing and replacing alike, and that the order of the others is
    // unaffected.
    EXPECT_EQ(control.ReplaceModule(sb, 6), 0);
    EXPECT_EQ(control.KernelOrder(), (std::vector<ULONG>{si, sa, sc, sb}));
    EXPECT_EQ(control.RemoveModule(sa), 0);
    EXPECT_EQ(control.RemoveModule(sa), 160);
    EXPECT_EQ(control.ReplaceModule(sa, 1), 160);
    EXPECT_EQ(control.KernelOrder(), (std::vector<ULONG>{si, sc, sb}));
    for (const ULONG s : {sb, sc, si}) EXPECT_EQ(control.RemoveModule(s), 0);
    EXPECT_EQ(control.DetachLiveModule(), 0);
}

TEST(HostControl, EffectsGoToTheBandOfTheirPosition) {
    CHostControl control(kFrame);
    test::ModuleGraph graph;
    ASSERT_EQ(graph.Build(), 0);
    const ULONG state = graph.kernel.StateHandle();
    std::uint32_t first = 0, second = 0;
    graph.New<dsp::ModuleRecord>(first);
    graph.New<dsp::ModuleRecord>(second);
    const dsp::KernelEngineState& s = *graph.kernel.State();

    // The bands meet at 16384: position 16383 is the last that goes to the pre-insert list, 16384
    // the first that goes to the post-insert list. The third argument picks the side, 1 for inputs
    // and 0 for outputs.
    EXPECT_EQ(control.ConnectPatch(state, first, 1, 16383), 0);
    EXPECT_EQ(control.ConnectPatch(state, second, 1, 16384), 0);
    EXPECT_EQ(Items(s.inputPreInsert), (std::vector<std::uint32_t>{first}));
    EXPECT_EQ(Items(s.inputPostInsert), (std::vector<std::uint32_t>{second}));
    EXPECT_EQ(graph.At<dsp::ModuleRecord>(first)->effectContext, control.AudioModeContext());
    // The effect is refused with 42 although position 5 belongs to the other band, so an effect
    // can be connected once per side, not once per list.
    EXPECT_EQ(control.ConnectPatch(state, second, 1, 5), 42);
    EXPECT_EQ(control.ConnectPatch(state, first, 0, 5), 0);  // the other side is another list
    EXPECT_EQ(Items(s.outputPreInsert), (std::vector<std::uint32_t>{first}));

    // 20000 is above 16384, so the effect leaves the pre-insert list and joins the one already in
    // the post-insert list. A move within a side can therefore change the list as well as the
    // order.
    EXPECT_EQ(control.ReconnectPatch(state, first, 1, 20000), 0);
    EXPECT_TRUE(Items(s.inputPreInsert).empty());
    EXPECT_EQ(Items(s.inputPostInsert).size(), 2u);
    EXPECT_EQ(control.DisconnectPatch(state, second, 1), 0);
    // An effect that isn't connected on the given side answers 461 for disconnecting and moving.
    // That differs from the 160 below, which is for a kernel state the control can't resolve.
    EXPECT_EQ(control.DisconnectPatch(state, second, 1), 461);
    EXPECT_EQ(control.ReconnectPatch(state, second, 1, 3), 461);
    EXPECT_EQ(control.DisconnectPatch(state, first, 1), 0);
    EXPECT_EQ(control.DisconnectPatch(state, first, 0), 0);
    EXPECT_EQ(control.ConnectPatch(0x10, first, 1, 1), 160);

    // The mode context follows the rate change's mode.
    ASSERT_EQ(control.SetSamplingRate(352800, TarnAM_DSD128, 0, 0), 0);
    // The effects hold the address of this context, so a mode change has to be written in place.
    // Its first word reads 3 for DSD128.
    EXPECT_EQ(*static_cast<std::uint32_t*>(dsp::ProcessCoreAddressSpace().ResolveBytes(
                  control.AudioModeContext(), 4)),
              3u);
}

// ---- lives ----------------------------------------------------------------------------------

TEST(HostControl, AnUnwrittenLiveIsSilencedOnceAndAgainAfterItsWriterLeaves) {
    CallLog log;
    PeriodGate gate;
    FakeLive live(log, gate);
    CHostControl control(kFrame);
    live.selfClocked = 1;
    ASSERT_EQ(control.AttachLiveModule(&live, 48000, TarnAM_PCM, nullptr), 0);
    ASSERT_EQ(control.Start(nullptr), 0);

    struct Writer {
        CHostControl* control;
        ULONG live;
        float value;
    };
    // Stands for a host that fills a live during the frame callback. Setting writtenFlag is what
    // makes the control keep the samples; without it they would count as unwritten. The const_cast
    // is needed because Live hands out a pointer to const.
    auto write = [](void* user, LONGLONG) {
        auto& w = *static_cast<Writer*>(user);
        LiveRouterEntry& entry = const_cast<LiveRouterEntry&>(*w.control->Live(w.live));
        float* samples = static_cast<float*>(
            dsp::ProcessCoreAddressSpace().ResolveBytes(entry.buffer, kFrame * sizeof(float)));
        for (ULONG k = 0; k < kFrame; ++k) samples[k] = w.value;
        entry.writtenFlag = 1;
    };
    auto samples = [&](ULONG index, ULONG count) {
        return static_cast<float*>(dsp::ProcessCoreAddressSpace().ResolveBytes(
            control.Live(index)->buffer, count * sizeof(float)));
    };
    auto scribble = [&](ULONG index, ULONG count) {
        for (ULONG k = 0; k < count; ++k) samples(index, count)[k] = 0.5f;
    };
    // Compares bytes instead of floats, since DSD silence is a bit pattern and not a sample value.
    // The same helper checks PCM silence, which is all zero bytes.
    auto all = [&](ULONG index, ULONG count, std::uint8_t byte) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples(index, count));
        for (ULONG k = 0; k < count * 4; ++k) {
            if (bytes[k] != byte) return false;
        }
        return true;
    };

    // Cleared in the first period, then left alone.
    scribble(5, kFrame);
    live.Tick();
    EXPECT_TRUE(all(5, kFrame, 0));
    // The counter went from 0 to 1 with the period that cleared the buffer. The ten periods after
    // it write 0.5 each time and expect it to survive, so clearing is not repeated for a live that
    // stays unwritten.
    EXPECT_EQ(control.Live(5)->counter, 1u);
    for (int p = 0; p < 10; ++p) {
        scribble(5, kFrame);
        live.Tick();
    }
    EXPECT_FALSE(all(5, kFrame, 0));

    // A writer keeps its samples; once it leaves they are cleared once more.
    Writer writer{&control, 5, 0.25f};
    control.SetFrameCallback(&writer, write);
    live.Tick();
    EXPECT_EQ(samples(5, kFrame)[0], 0.25f);
    // A written period puts the counter back to 0. That is why the first period without the writer
    // clears the buffer again instead of leaving the old 0.25 to sound on.
    EXPECT_EQ(control.Live(5)->counter, 0u);
    control.SetFrameCallback(nullptr, nullptr);
    live.Tick();
    EXPECT_TRUE(all(5, kFrame, 0));

    // DSD: joined lives of eight frames, silenced with the idle pattern.
    ASSERT_EQ(control.SetSamplingRate(352800, TarnAM_DSD64, 0, 0), 0);
    live.Tick();
    // A joined live covers 8 x 64 = 512 floats, or 2048 bytes, all of which must hold 0x55. The
    // live had long been silent as PCM, so the mode change must have started the silencing afresh.
    EXPECT_TRUE(all(8, 8 * kFrame, 0x55));
    for (int p = 0; p < 5; ++p) {
        scribble(8, 8 * kFrame);
        live.Tick();
    }
    EXPECT_FALSE(all(8, 8 * kFrame, 0x55));
    EXPECT_EQ(control.DetachLiveModule(), 0);
}

// ---- threads --------------------------------------------------------------------------------

TEST(HostControl, FrameSizeAndRateChangesLandBetweenPeriods) {
    CallLog log;
    PeriodGate gate;
    FakeLive live(log, gate);
    live.selfClocked = 1;
    FakePlayback playback(log);
    CHostControl control(kFrame);
    ASSERT_EQ(control.AttachLiveModule(&live, 48000, TarnAM_PCM, nullptr), 0);
    ASSERT_EQ(control.AttachPlayback(&playback, 48000, TarnAM_PCM), 0);
    ASSERT_EQ(control.Start(nullptr), 0);
    test::ModuleGraph graph;
    ASSERT_EQ(graph.Build(), 0);
    // The studio writes host lives 0 and 383, the last one of the block.
    ASSERT_EQ(graph.outGain.SetOutputSlot(0, 0, control.LiveAddress(0)), 0);
    ASSERT_EQ(graph.outGain.SetOutputSlot(0, 1, control.LiveAddress(383)), 0);
    ASSERT_EQ(control.AddModule(graph.kernel.StateHandle(), 1), 0);

    std::atomic<bool> done{false};
    // The shared index pairs the two arrays, so the same four settings come round: 16 at 48000, 64
    // at 96000, 256 at 352800 in DSD64 and 32 at 192000 in DXD. Frame size and rate change in
    // separate calls, so periods also run with mixed pairs in between.
    std::thread changer([&] {
        const ULONG frames[] = {16, 64, 256, 32};
        const struct {
            ULONG rate;
            tagTarnAudioMode mode;
        } rates[] = {{48000, TarnAM_PCM}, {96000, TarnAM_PCM}, {352800, TarnAM_DSD64},
                     {192000, TarnAM_DXD}};
        for (unsigned n = 0; !done.load(); ++n) {
            control.SetFrameSize(frames[n % 4], -1);
            control.SetSamplingRate(rates[n % 4].rate, rates[n % 4].mode, 0, 0);
        }
    });
    // The test thread plays the device. No sample is checked here: the test holds if 10000 periods
    // and the changes get along without touching memory outside the buffers.
    for (int p = 0; p < 10000; ++p) live.Tick();
    done = true;
    // The changer uses the control by reference and must have ended before the kernel is removed
    // and the locals are destroyed.
    changer.join();
    playback.position = 0;
    log.Take();
    EXPECT_EQ(control.RemoveModule(graph.kernel.StateHandle()), 0);
    EXPECT_EQ(control.DetachLiveModule(), 0);
}

TEST(HostControl, DetachReattachAndDestructionWhileRunning) {
    CallLog log;
    PeriodGate gate;
    FakeLive live(log, gate);
    live.kind = HostLiveKind::WaveInOut;
    FakePlayback playback(log);
    test::ModuleGraph graph;
    ASSERT_EQ(graph.Build(), 0);
    {
        CHostControl control(kFrame);
        // Without a live module there is nothing to drive a period, and Start answers -1 instead
        // of creating a thread.
        EXPECT_EQ(control.Start(nullptr), -1);
        ASSERT_EQ(control.AttachLiveModule(&live, 48000, TarnAM_PCM, nullptr), 0);
        ASSERT_EQ(control.AttachPlayback(&playback, 48000, TarnAM_PCM), 0);
        ASSERT_EQ(control.AddModule(graph.kernel.StateHandle(), 1), 0);
        ASSERT_EQ(control.Start(nullptr), 0);
        EXPECT_TRUE(control.HasEngineThread());
        EXPECT_EQ(control.SetEngineThreadPriority(THREAD_PRIORITY_ABOVE_NORMAL), 0);
        // Fifty periods through the gate prove that the thread is running, so the detach that
        // follows meets it at work and not before its first wait.
        gate.AwaitPassed(50);

        // Detach ends the thread before the module may go.
        EXPECT_EQ(control.DetachLiveModule(), 0);
        EXPECT_FALSE(control.HasEngineThread());
        // The priority belongs to the thread, so without one the call answers 64; the same call
        // returned 0 while the thread was running.
        EXPECT_EQ(control.SetEngineThreadPriority(THREAD_PRIORITY_NORMAL), 64);

        // Re-attached and started, periods run again.
        gate.Reopen(-1);
        ASSERT_EQ(control.AttachLiveModule(&live, 48000, TarnAM_PCM, nullptr), 0);
        ASSERT_EQ(control.Start(nullptr), 0);
        // The gate's count still includes the periods from before the detach. Waiting for 50 in
        // all would return at once, so the target is set relative to the present count.
        const int before = gate.Passed();
        gate.AwaitPassed(before + 50);

        // A thread that ended on its own (65) is replaced by the next Start.
        gate.Close();
        // Nothing is detached here, so the thread has to leave by itself on the kHostStop from the
        // gate. Reopening before it has gone could let it carry on, and Start would then not be
        // tested on an ended thread.
        ASSERT_TRUE(EngineThreadEnds(control));
        gate.Reopen(-1);
        ASSERT_EQ(control.Start(nullptr), 0);
        const int again = gate.Passed();
        gate.AwaitPassed(again + 50);
        // Destroyed while the thread runs.
    }
    // The control was destroyed with the kernel still on its list. The graph lives outside that
    // scope, and its state must still be there and readable afterwards, with the four inputs of
    // the default shape.
    EXPECT_EQ(graph.kernel.State()->coreSlices[0].inputCount, 4u);
}

TEST(HostControl, ADirectSoundModuleReadsItsPriorityFromTheDeviceKey) {
    CallLog log;
    PeriodGate gate;
    FakeLive live(log, gate);
    live.kind = HostLiveKind::DirectSound;
    CHostControl control(kFrame);
    ASSERT_EQ(control.AttachLiveModule(&live, 48000, TarnAM_PCM, nullptr), 0);
    // A DirectSound module needs the device key for its thread priority, and a null key is refused
    // with 160. The refusal comes before the module is started: the log holds the Create from
    // attaching but no live.Start.
    EXPECT_EQ(control.Start(nullptr), 160);
    EXPECT_FALSE(control.HasEngineThread());
    EXPECT_EQ(log.Take(), (Calls{"live.Create 48000 0"}));
}

// ---- end to end -----------------------------------------------------------------------------

float Counting(std::int64_t n) { return static_cast<float>(n % 4096) / 4096.0f - 0.5f; }

TEST(HostControl, AStudioCarriesACountingPatternFromOneHostLiveToAnotherWithoutAllocating) {
    CallLog log;
    PeriodGate gate;
    FakeLive live(log, gate);
    live.selfClocked = 1;
    FakePlayback playback(log);
    CHostControl control(kFrame);
    ASSERT_EQ(control.AttachLiveModule(&live, 48000, TarnAM_PCM, nullptr), 0);
    ASSERT_EQ(control.AttachPlayback(&playback, 48000, TarnAM_PCM), 0);
    ASSERT_EQ(control.Start(nullptr), 0);

    test::GraphShape shape;
    shape.strips = 1;
    shape.buses = 1;
    test::ModuleGraph graph;
    ASSERT_EQ(graph.Build(shape), 0);
    // The path is live 0 to strip 0, strip 0 to bus 0, and bus 0 to live 1, with no delay and
    // unity gain at both stages. Nothing on the way may alter or shift a sample, which is what the
    // comparison below depends on.
    ASSERT_EQ(graph.inPatch.SetPatch(0, control.LiveAddress(0)), 0);
    ASSERT_EQ(graph.outGain.SetOutputSlot(0, 0, control.LiveAddress(1)), 0);
    ASSERT_EQ(graph.mixer.SetDelay(0, 0, 0), 0);
    ASSERT_EQ(graph.mixer.SetGainRamped(0, 0, 1.0f, 0), 0);
    ASSERT_EQ(graph.outGain.SetMasterGainRamped(0, 1.0f, 0), 0);
    ASSERT_EQ(control.AddModule(graph.kernel.StateHandle(), 1), 0);

    struct Source {
        CHostControl* control;
        std::int64_t written = 0;
    } source{&control};
    // Writes the next 64 values of the pattern into live 0 and marks it as written. `written` runs
    // on over the periods, so the pattern has no seam at a period boundary.
    auto feed = [](void* user, LONGLONG) {
        auto& s = *static_cast<Source*>(user);
        LiveRouterEntry& entry = const_cast<LiveRouterEntry&>(*s.control->Live(0));
        float* samples = static_cast<float*>(
            dsp::ProcessCoreAddressSpace().ResolveBytes(entry.buffer, kFrame * sizeof(float)));
        for (ULONG k = 0; k < kFrame; ++k) samples[k] = Counting(s.written + k);
        s.written += kFrame;
        entry.writtenFlag = 1;
    };
    control.SetFrameCallback(&source, feed);
    const float* out = static_cast<const float*>(dsp::ProcessCoreAddressSpace().ResolveBytes(
        control.Live(1)->buffer, kFrame * sizeof(float)));

    // The gains ramp up first; from then on the output is the input, sample for sample.
    log.quiet = true;
    // The log is quiet before this point, so its growth can't be taken for an allocation of the
    // engine. The hundred periods aren't compared, as the ramps are still changing the level.
    for (int p = 0; p < 100; ++p) live.Tick();
    std::uint64_t mismatches = 0;
    std::size_t allocations = 0;
    for (int p = 0; p < 200; ++p) {
        // Taken before the period, this is the pattern index of the first sample the callback is
        // about to write. Expecting it in the output of the same period means that the callback
        // runs before the kernels and that the studio adds no delay.
        const std::int64_t start = source.written;
        {
            // The inner scope limits the count to the period itself, so messages built for a
            // mismatch below are not counted.
            platform::testing::CountAllocations count;
            live.Tick();
            allocations += count.Count();
        }
        for (ULONG k = 0; k < kFrame; ++k) {
            // Exact comparison is possible because the pattern consists of multiples of 1/4096
            // between -0.5 and just under 0.5, which a float holds exactly. The pattern repeats
            // after 4096 samples, or 64 periods, so a shorter shift shows up. Counting inside the
            // condition reports the first five mismatches and still totals the rest.
            if (out[k] != Counting(start + k) && mismatches++ < 5) {
                ADD_FAILURE() << "sample " << start + k << ": " << out[k] << " for "
                              << Counting(start + k);
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(allocations, 0u);
    // The studio's output stage has to mark the live it writes, as the control would otherwise
    // silence it as unwritten.
    EXPECT_NE(control.Live(1)->writtenFlag, 0u);
    EXPECT_EQ(control.RemoveModule(graph.kernel.StateHandle()), 0);
    EXPECT_EQ(control.DetachLiveModule(), 0);
}

// ---- Pellix metering on the running control -------------------------------------------------

constexpr LONG kRate48000 = 6;  // rate indices
constexpr LONG kRate44100 = 7;
constexpr LONG kRate96000 = 3;

// A two-strip, two-bus studio on the control: host lives 0 and 1 into strips 0 and 1, each on
// its own bus at unity, the buses out to host lives 2 and 3, and the Pellix module reading them
// as its stereo pair.
struct MeteredStudio {
    // The studio joins the control's list last, so no period can meet it with patches or meters
    // half set up. The checks are EXPECT because ASSERT returns from the function, which a
    // constructor doesn't allow.
    explicit MeteredStudio(CHostControl& c) : control(c) {
        test::GraphShape shape;
        shape.strips = 2;
        shape.buses = 2;
        EXPECT_EQ(graph.Build(shape), 0);
        graph.kernel.SetControl(&control);
        EXPECT_EQ(face->SetSamplingRate(kRate48000), S_OK);
        EXPECT_EQ(graph.kernel.RegisterFilter(&pellix, test::EntryWord(13)), 0);
        // For k = 1 this connects live 1 to strip 1, strip 1 to bus 1 at unity, and bus 1 to live
        // 3. Strips and buses of unlike index are not connected here.
        for (std::uint32_t k = 0; k < 2; ++k) {
            EXPECT_EQ(graph.inPatch.SetPatch(k, control.LiveAddress(k)), 0);
            EXPECT_EQ(graph.mixer.SetDelay(k, k, 0), 0);
            EXPECT_EQ(graph.mixer.SetGainRamped(k, k, 1.0f, 0), 0);
            EXPECT_EQ(graph.outGain.SetMasterGainRamped(k, 1.0f, 0), 0);
            EXPECT_EQ(graph.outGain.SetOutputSlot(0, k, control.LiveAddress(2 + k)), 0);
        }
        EXPECT_EQ(SetLayout(), S_OK);
        EXPECT_EQ(control.AddModule(graph.kernel.StateHandle(), 1), 0);
    }
    // The destructor body runs before the members are destroyed, so the control lets go of the
    // kernel while graph and Pellix module still exist.
    ~MeteredStudio() { control.RemoveModule(graph.kernel.StateHandle()); }
    HRESULT SetLayout() {
        static constexpr LONG kPair[2] = {0, 1};
        return face->SetStereoLayout(2, kPair, 0, 0);
    }
    // BS.1770 loudness, true peak and correlation on both meters.
    HRESULT Measure() {
        // The elements of a braced list are evaluated in order, so all nine calls are made even if
        // an early one fails, and the first failure is the one returned.
        const HRESULT results[] = {
            face->SetPaused(0, 0),           face->SetRelativeGate(-10.0f),
            face->EnableMomentary(1, 1),     face->EnableShortTerm(1, 1),
            face->EnableIntegrated(1, 1),    face->EnableTruePeak(1, 1),
            face->EnableTruePeakMaximum(1, 1), face->EnableStereoCorrelation(1),
            face->SetLoudnessHoldTime(-1.0f)};
        for (const HRESULT hr : results)
            if (hr != S_OK) return hr;
        return S_OK;
    }

    // Order matters below: the Pellix module is built on the graph's kernel, so the graph is
    // declared first, which also makes it the later one to be destroyed.
    CHostControl& control;
    test::ModuleGraph graph;
    CHostPellixMeteringModule pellix{&graph.kernel};
    ITarnPellixMetering* face = &pellix;
};

// Writes a 997 Hz tone at -20 dBFS into host lives 0 and 1, period after period.
struct ToneSource {
    static void Feed(void* user, LONGLONG) {
        auto& s = *static_cast<ToneSource*>(user);
        for (ULONG live = 0; live < 2; ++live) {
            LiveRouterEntry& entry = const_cast<LiveRouterEntry&>(*s.control->Live(live));
            float* samples = static_cast<float*>(dsp::ProcessCoreAddressSpace().ResolveBytes(
                entry.buffer, kFrame * sizeof(float)));
            for (ULONG k = 0; k < kFrame; ++k) {
                // Time comes from the running sample count, so the sine goes on without a jump
                // from one period to the next. The count moves on after both lives are filled,
                // which gives them identical samples and makes the expected correlation 1.
                const double t = static_cast<double>(s.written + k) / 48000.0;
                samples[k] = static_cast<float>(0.1 * std::sin(2.0 * M_PI * 997.0 * t));
            }
            entry.writtenFlag = 1;
        }
        s.written += kFrame;
    }
    CHostControl* control;
    std::int64_t written = 0;
};

struct Ebur128Deleter {
    // ebur128_destroy takes the address of the pointer and clears it, so it is given the deleter's
    // own copy.
    void operator()(ebur128_state* st) const { ebur128_destroy(&st); }
};

TEST(HostControlPellix, ATenSecondToneOnTwoBusesReadsLikeLibebur128) {
    CallLog log;
    // Thousands of periods follow and no check reads the log, so recording is turned off before
    // anything is attached.
    log.quiet = true;
    PeriodGate gate;
    FakeLive live(log, gate);
    live.selfClocked = 1;
    FakePlayback playback(log);
    CHostControl control(kFrame);
    ASSERT_EQ(control.AttachLiveModule(&live, 48000, TarnAM_PCM, nullptr), 0);
    ASSERT_EQ(control.AttachPlayback(&playback, 48000, TarnAM_PCM), 0);
    ASSERT_EQ(control.Start(nullptr), 0);
    MeteredStudio studio(control);
    ASSERT_EQ(studio.Measure(), S_OK);
    ToneSource source{&control};
    control.SetFrameCallback(&source, &ToneSource::Feed);

    // libebur128 reads what the buses carried out to lives 2 and 3.
    std::unique_ptr<ebur128_state, Ebur128Deleter> reference(
        ebur128_init(2, 48000, EBUR128_MODE_M | EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK));
    ASSERT_NE(reference, nullptr);
    const float* out[2];
    for (ULONG k = 0; k < 2; ++k) {
        out[k] = static_cast<const float*>(dsp::ProcessCoreAddressSpace().ResolveBytes(
            control.Live(2 + k)->buffer, kFrame * sizeof(float)));
        ASSERT_NE(out[k], nullptr);
    }
    std::array<float, 2 * kFrame> frames{};
    // 10 s x 48000 / 64 = 7500 periods, which end exactly at ten seconds.
    constexpr int kPeriods = 10 * 48000 / static_cast<int>(kFrame);
    for (int p = 0; p < kPeriods; ++p) {
        live.Tick();
        for (ULONG k = 0; k < kFrame; ++k) {
            // libebur128 takes interleaved frames, so sample k of the two lives goes to places 2k
            // and 2k + 1. Reading after each Tick hands it the very samples that the buses put out
            // in that period.
            frames[2 * k] = out[0][k];
            frames[2 * k + 1] = out[1][k];
        }
        ASSERT_EQ(ebur128_add_frames_float(reference.get(), frames.data(), kFrame),
                  EBUR128_SUCCESS);
    }
    double momentary = 0, integrated = 0, peak0 = 0, peak1 = 0;
    ASSERT_EQ(ebur128_loudness_momentary(reference.get(), &momentary), EBUR128_SUCCESS);
    ASSERT_EQ(ebur128_loudness_global(reference.get(), &integrated), EBUR128_SUCCESS);
    ASSERT_EQ(ebur128_true_peak(reference.get(), 0, &peak0), EBUR128_SUCCESS);
    ASSERT_EQ(ebur128_true_peak(reference.get(), 1, &peak1), EBUR128_SUCCESS);
    // A full-scale 997 Hz sine in one channel reads about -3 LUFS, and two equal channels add 3
    // dB. The tone at -20 dBFS on both buses therefore reads about -20.
    EXPECT_NEAR(momentary, -20.0, 0.1);  // the buses did carry the tone

    ITarnPellixMetering* f = studio.face;
    // The Get calls answer from what the last Update calls read, so the updates come first, after
    // the final period.
    ASSERT_EQ(f->UpdateLoudness(1, 0), S_OK);
    ASSERT_EQ(f->UpdateLoudnessHistograms(1, 0), S_OK);
    ASSERT_EQ(f->UpdateTruePeak(1, 0), S_OK);
    ASSERT_EQ(f->UpdateStereoCorrelation(0.0f), S_OK);
    float values[3] = {}, maxima[3] = {}, seconds = 0;
    FLOAT* v = values;
    FLOAT* m = maxima;
    ASSERT_EQ(f->GetMomentaryValues(3, &v, &m, &seconds), S_OK);
    // The three values are the two channels followed by their total, and the total is what the
    // reference measures.
    EXPECT_NEAR(values[2], momentary, 0.1);
    float lufs = 0, duration = 0;
    LONG gated = -1;
    ASSERT_EQ(f->GetIntegratedLoudness(&lufs, nullptr, &gated, nullptr, &duration, nullptr), S_OK);
    EXPECT_NEAR(lufs, integrated, 0.1);
    EXPECT_NEAR(duration, 10.0, 0.5);
    float current[2] = {}, held[2] = {};
    FLOAT* c = current;
    FLOAT* h = held;
    ASSERT_EQ(f->GetTruePeakValues(2, &c, &h, &seconds), S_OK);
    // The reference gives linear peaks, which are turned into dB to match the meter. The limits
    // below are uneven: the meter may read up to 0.2 dB above the reference but 0.4 dB below it.
    const double theirs[2] = {20.0 * std::log10(peak0), 20.0 * std::log10(peak1)};
    for (int k = 0; k < 2; ++k) {
        EXPECT_LE(current[k], theirs[k] + 0.2) << k;
        EXPECT_GE(current[k], theirs[k] - 0.4) << k;
    }
    float maximum = 0;
    ASSERT_EQ(f->GetStereoTruePeakMaximum(&maximum), S_OK);
    EXPECT_NEAR(maximum, std::max(theirs[0], theirs[1]), 0.4);
    float correlation = 0;
    ASSERT_EQ(f->GetStereoCorrelation(&correlation), S_OK);
    EXPECT_NEAR(correlation, 1.0f, 1e-3f);

    control.SetFrameCallback(nullptr, nullptr);
    EXPECT_EQ(control.DetachLiveModule(), 0);
}

// The host changes the metering rate every 500 ms of engine time from its own thread while the
// device thread runs periods: every rebuild waits for the period in progress, so the engine never
// meets freed meters or downmix buffers (ASan), and the studio is back in its place after each.
TEST(HostControlPellix, RateChangesFromAnotherThreadWhilePeriodsRun) {
    CallLog log;
    log.quiet = true;
    PeriodGate gate;
    FakeLive live(log, gate);
    live.selfClocked = 1;
    FakePlayback playback(log);
    CHostControl control(kFrame);
    ASSERT_EQ(control.AttachLiveModule(&live, 48000, TarnAM_PCM, nullptr), 0);
    ASSERT_EQ(control.AttachPlayback(&playback, 48000, TarnAM_PCM), 0);
    ASSERT_EQ(control.Start(nullptr), 0);
    MeteredStudio studio(control);
    ASSERT_EQ(studio.Measure(), S_OK);
    // The downmix feeds the stereo meter too, so the rebuild frees buffers the engine writes.
    const LONG six[6] = {0, 1, 0, 1, 0, 1};
    // The six channels take buses 0 and 1 in turn, and both buses carry the same tone. The downmix
    // is thus a sum of equal signals whose level can be worked out in advance.
    ASSERT_EQ(studio.face->SetSurroundLayout(6, six, 0, 0), S_OK);
    ASSERT_EQ(studio.face->SetStereoSource(1), S_OK);
    ToneSource source{&control};
    control.SetFrameCallback(&source, &ToneSource::Feed);

    // Half a second is 24000 samples, or 375 periods. The eight changes fall due at 375, 750 and
    // so on up to 3000 periods.
    constexpr int kPeriodsPerChange = 48000 / 2 / static_cast<int>(kFrame);
    constexpr int kChanges = 8;
    std::atomic<int> periods{0};
    std::atomic<bool> done{false};
    std::thread device([&] {
        while (!done.load()) {
            live.Tick();
            periods.fetch_add(1);
        }
    });
    // The index is change % 3, so the first change picks 44100, the second 48000 and the third
    // 96000. The eighth has 8 % 3 = 2 and ends on 48000, the rate of the tone, which the final
    // checks depend on.
    const LONG rates[] = {kRate96000, kRate44100, kRate48000};
    int failures = 0;
    for (int change = 1; change <= kChanges; ++change) {
        while (periods.load() < change * kPeriodsPerChange) std::this_thread::yield();
        const LONG rate = rates[change % 3];
        // Failures are counted and checked after the join. Returning from inside the loop would
        // destroy a thread that is still joinable, which ends the whole program.
        if (studio.face->SetSamplingRate(rate) != S_OK) ++failures;
        // The host lays its meters out again after a rate change.
        if (studio.SetLayout() != S_OK || studio.face->SetSurroundLayout(6, six, 0, 0) != S_OK ||
            studio.face->SetStereoSource(1) != S_OK || studio.Measure() != S_OK)
            ++failures;
        // The rebuild has to put the studio back where it was. The constructor added it at
        // position 1, so another position, or a status other than 0, counts as a failure.
        ULONG position = 0;
        if (control.GetModulePosition(studio.graph.kernel.StateHandle(), &position) != 0 ||
            position != 1)
            ++failures;
    }
    // The switch to the downmix is a step in the stereo meter's input: its oversampling filter
    // rings past it for a few periods. The reading restarts once that has passed.
    int reached = periods.load();
    while (periods.load() < reached + kPeriodsPerChange) std::this_thread::yield();
    ASSERT_EQ(studio.face->UpdateTruePeak(1, 0), S_OK);
    // The count is taken anew after the update, so the next 375 periods all fall into the
    // restarted reading, and the step from before it no longer weighs on the peak.
    reached = periods.load();
    while (periods.load() < reached + kPeriodsPerChange) std::this_thread::yield();
    // The device thread is stopped before the last reading, so the values compared below come from
    // an engine that stands still.
    done.store(true);
    device.join();
    EXPECT_EQ(failures, 0);
    FLOAT hz = 0;
    ASSERT_EQ(studio.face->GetSamplingRate(&hz), S_OK);
    EXPECT_EQ(hz, 48000.0f);
    // The last rebuild's downmix reached the stereo meter: L + 0.708 C + 0.501 Ls of the tone.
    ASSERT_EQ(studio.face->UpdateTruePeak(1, 0), S_OK);
    float current[2] = {}, held[2] = {}, seconds = 0;
    FLOAT* c = current;
    FLOAT* h = held;
    ASSERT_EQ(studio.face->GetTruePeakValues(2, &c, &h, &seconds), S_OK);
    // The weights add up to 2.209, so the tone of 0.1 folds to 0.2209, about -13.1 dB. Without the
    // downmix the meter would stand near -20 dB, far outside the tolerance of 0.4.
    const double folded = 20.0 * std::log10(0.1 * (1.0 + 0.708 + 0.501));
    EXPECT_NEAR(current[0], folded, 0.4);
    EXPECT_NEAR(current[1], folded, 0.4);
    control.SetFrameCallback(nullptr, nullptr);
    EXPECT_EQ(control.DetachLiveModule(), 0);
}

}  // namespace
}  // namespace kivo
