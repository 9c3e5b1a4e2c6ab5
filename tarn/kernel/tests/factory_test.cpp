/*
 * Exercises the shared factory base through FakeFactory. Calls written with the CAbstractFactory::
 * prefix bypass the fake's recording overrides and run the base bodies themselves. The tests cover
 * audio packets, the timecode worker and the settings that go through the control. For timecode,
 * the test fills a record and signals the event, the worker thread reads the record and runs the
 * callback, and the test polls for the result. A control has to be stored in the fake before Init,
 * which moves it into the base.
 */
#include "tarn/kernel/factory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <thread>

#include "platform/com/task_memory.h"
#include "tarn/kernel/resource_list.h"
#include "tarn/kernel/tests/fake_factory.h"
#include "tarn/kernel/tests/test_control.h"

namespace tarn::kernel {
namespace {

using namespace std::chrono_literals;
using testing::FakeFactory;

// Builds a factory that is ready for the timecode worker. The order matters: Init takes the
// control over, and CompleteInit fails with E_FAIL when there is none.
std::unique_ptr<FakeFactory> Ready() {
    auto f = std::make_unique<FakeFactory>(kPlatformDspCards);
    f->control = std::make_unique<testing::TestControl>();
    EXPECT_EQ(f->Init(FactoryInitArgs{}), S_OK);
    EXPECT_EQ(f->CompleteInit(), S_OK);
    return f;
}

TEST(FactoryPacketTest, APacketHoldsItsSamplesAndSeventyTwoBytesMore) {
    FakeFactory factory(kPlatformNativeHost);
    for (ULONG bytes : {0u, 4u, 4096u}) {
        SCOPED_TRACE(bytes);
        // The figures are compared as differences, so nothing else may allocate task memory
        // between the two readings. A packet of 4 bytes adds 76 live bytes, and one of 0 bytes
        // still adds 72.
        const auto before = platform::com::GetTaskMemoryStats();
        __tagTarnKernelAudioPacket* packet = nullptr;
        ASSERT_EQ(factory.CAbstractFactory::AllocKernelAudioPacket(&packet, bytes), S_OK);
        const auto after = platform::com::GetTaskMemoryStats();
        EXPECT_EQ(after.liveBytes - before.liveBytes, bytes + 72u);
        // The stored header size is 68, four less than the 72 bytes a packet adds to its samples.
        EXPECT_EQ(packet->headerSize, 68u);
        EXPECT_EQ(packet->state, 0u);
        EXPECT_EQ(packet->content, 0u);
        EXPECT_EQ(packet->byteLength, 0u);
        EXPECT_NE(packet->completionEvent, 0u);
        EXPECT_EQ(factory.CAbstractFactory::FreeKernelAudioPacket(packet), S_OK);
        EXPECT_EQ(platform::com::GetTaskMemoryStats().liveBlocks, before.liveBlocks);
    }
}

TEST(FactoryPacketTest, SizesThatWouldWrapAndNullPointersAreRefused) {
    FakeFactory factory(kPlatformNativeHost);
    // Starts as a non-null value, so the null seen after the refused call shows that the call
    // itself cleared the pointer.
    __tagTarnKernelAudioPacket* packet = reinterpret_cast<__tagTarnKernelAudioPacket*>(1);
    const ULONG max = std::numeric_limits<ULONG>::max();
    EXPECT_EQ(factory.CAbstractFactory::AllocKernelAudioPacket(&packet, max), E_INVALIDARG);
    EXPECT_EQ(packet, nullptr);
    // The smallest size that wraps: max - 71 plus the 72 extra bytes is max + 1, which becomes 0.
    // A size of max - 72 would still fit.
    EXPECT_EQ(factory.CAbstractFactory::AllocKernelAudioPacket(&packet, max - 71), E_INVALIDARG);
    EXPECT_EQ(factory.CAbstractFactory::AllocKernelAudioPacket(nullptr, 4), E_INVALIDARG);
    EXPECT_EQ(factory.CAbstractFactory::FreeKernelAudioPacket(nullptr), E_INVALIDARG);
    DWORD result = 0;
    // Waiting on a null packet answers E_FAIL, unlike allocating and freeing, which answer
    // E_INVALIDARG.
    EXPECT_EQ(factory.CAbstractFactory::WaitKernelAudioPacket(nullptr, 0, &result), E_FAIL);
}

TEST(FactoryPacketTest, WaitingSeesTheEngineGiveThePacketBackAndResetClearsIt) {
    FakeFactory factory(kPlatformNativeHost);
    __tagTarnKernelAudioPacket* packet = nullptr;
    ASSERT_EQ(factory.CAbstractFactory::AllocKernelAudioPacket(&packet, 16), S_OK);
    packet->trackIndex = 5;
    packet->start = 1234;
    packet->sequence = 42;
    DWORD result = 0;
    // A timeout is not an error: the call returns S_OK and the outcome of the wait is given in
    // result, so callers have to look at both.
    EXPECT_EQ(factory.CAbstractFactory::WaitKernelAudioPacket(packet, 0, &result), S_OK);
    EXPECT_EQ(result, WAIT_TIMEOUT);
    ASSERT_TRUE(SignalKernelAudioPacket(packet));
    EXPECT_EQ(factory.CAbstractFactory::WaitKernelAudioPacket(packet, 1000, &result), S_OK);
    EXPECT_EQ(result, WAIT_OBJECT_0);

    // Signals again and spoils two fields, so that each effect of the reset can be seen: the
    // timeout at the end proves the event was cleared, while the track, start and sequence set
    // earlier must survive.
    SignalKernelAudioPacket(packet);
    packet->headerSize = 0;
    packet->state = 9;
    EXPECT_EQ(factory.CAbstractFactory::ResetKernelAudioPacket(packet), S_OK);
    EXPECT_EQ(packet->headerSize, 68u);
    EXPECT_EQ(packet->state, 0u);
    EXPECT_EQ(packet->trackIndex, 5u);
    EXPECT_EQ(packet->start, 1234);
    EXPECT_EQ(packet->sequence, 42u);
    EXPECT_EQ(factory.CAbstractFactory::WaitKernelAudioPacket(packet, 0, &result), S_OK);
    EXPECT_EQ(result, WAIT_TIMEOUT);
    factory.CAbstractFactory::FreeKernelAudioPacket(packet);
}

// Filled by the worker thread and read by the test thread. The plain fields need no lock because
// the callback writes them before it raises calls, and the test reads them only after seeing that
// count.
struct Delivered {
    std::atomic<int> calls{0};
    // Starts at -1 so that a callback that never ran differs from one that saw presence as 0 or 1.
    std::atomic<LONG> presentAtCall{-1};
    FakeFactory* factory = nullptr;
    ULONG frameTick = 0, tickLow = 0, tickHigh = 0, ltcSequence = 0, frameNumber = 0;
    ULONGLONG ltcWord = 0;
};

HRESULT Callback(void* context, ULONG frameTick, ULONG tickLow, ULONG tickHigh, ULONG, ULONG,
                 ULONG, ULONG, ULONG ltcSequence, const ULONGLONG* ltcWord, ULONG, const ULONGLONG*,
                 ULONG frameNumber) {
    auto* d = static_cast<Delivered*>(context);
    LONG present = 0;
    // Asks for presence from inside the callback, so the base must be able to answer on the worker
    // thread while a callback is running.
    d->factory->CAbstractFactory::IsTimeCodePresent(&present);
    d->presentAtCall = present;
    d->frameTick = frameTick;
    d->tickLow = tickLow;
    d->tickHigh = tickHigh;
    d->ltcSequence = ltcSequence;
    d->ltcWord = *ltcWord;
    d->frameNumber = frameNumber;
    // Raised last, since this atomic step is what publishes the fields above to the test thread.
    ++d->calls;
    return S_OK;
}

// Bounded for a failing run only: a loaded machine may leave the worker unscheduled for seconds.
template <typename Predicate>
bool Eventually(Predicate p) {
    // 6000 tries with 5 ms between them allow at least 30 seconds; a condition that holds returns
    // at once. The check after the loop covers the last sleep.
    for (int i = 0; i < 6000; ++i) {
        if (p()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return p();
}

TEST(FactoryTimeCodeTest, TheWorkerHandsOnFilledRecordsOnlyAndTracksPresence) {
    auto factory = Ready();
    Delivered d;
    d.factory = factory.get();
    // The callback and its context are in place before the worker starts, so the first event
    // already finds them.
    factory->CAbstractFactory::SetTimeCodeCallback(&d, &Callback);
    ASSERT_EQ(factory->StartTimeCodeWorker(), S_OK);
    EXPECT_TRUE(factory->IsTimeCodeWorkerRunning());

    // A record the back-end did not fill is not handed on, but the event still counts.
    factory->SignalTimeCode();
    LONG present = 0;
    ASSERT_TRUE(Eventually([&] {
        factory->CAbstractFactory::IsTimeCodePresent(&present);
        return present == 1;
    }));
    EXPECT_EQ(d.calls.load(), 0);

    // The callback gets the 64-bit position in two halves: 0x0000000500000007 arrives as tickHigh
    // 5 and tickLow 7.
    factory->timeCode.tickPosition = 0x0000000500000007ull;
    factory->timeCode.frameTick = 3;
    factory->timeCode.ltcSequence = 9;
    factory->timeCode.ltcWord = 0x1122334455667788ull;
    factory->timeCode.frameNumber = 42;
    // Set after the fields and before the signal, so the read that this event causes finds a
    // complete record.
    factory->fillTimeCode = true;
    factory->SignalTimeCode();
    ASSERT_TRUE(Eventually([&] { return d.calls.load() == 1; }));
    // Presence was already 1 inside the callback, so the worker updates it before handing the
    // record on.
    EXPECT_EQ(d.presentAtCall.load(), 1);
    EXPECT_EQ(d.frameTick, 3u);
    EXPECT_EQ(d.tickLow, 7u);
    EXPECT_EQ(d.tickHigh, 5u);
    EXPECT_EQ(d.ltcSequence, 9u);
    EXPECT_EQ(d.ltcWord, 0x1122334455667788ull);
    EXPECT_EQ(d.frameNumber, 42u);

    // Silence for more than 45 ms: timecode is gone.
    ASSERT_TRUE(Eventually([&] {
        factory->CAbstractFactory::IsTimeCodePresent(&present);
        return present == 0;
    }));

    EXPECT_EQ(factory->StopTimeCodeWorker(), S_OK);
    EXPECT_FALSE(factory->IsTimeCodeWorkerRunning());
    // Stopping a worker that is already stopped succeeds as well.
    EXPECT_EQ(factory->StopTimeCodeWorker(), S_OK);
}

// Once SetTimeCodeCallback returns, the old callback is no longer running, so its context may be
// destroyed. The test holds a callback open, replaces it from a second thread and checks that the
// replacement waits.
TEST(FactoryTimeCodeTest, SettingTheCallbackWaitsForARunningCallback) {
    auto factory = Ready();
    std::atomic<bool> inside{false}, release{false};
    struct Ctx {
        std::atomic<bool>* inside;
        std::atomic<bool>* release;
    } ctx{&inside, &release};
    // Without a filled record the worker would skip the callback and inside would never become
    // true.
    factory->fillTimeCode = true;
    factory->CAbstractFactory::SetTimeCodeCallback(
        &ctx, [](void* c, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, const ULONGLONG*,
                 ULONG, const ULONGLONG*, ULONG) -> HRESULT {
            auto* x = static_cast<Ctx*>(c);
            *x->inside = true;
            while (!*x->release) std::this_thread::sleep_for(1ms);
            return S_OK;
        });
    ASSERT_EQ(factory->StartTimeCodeWorker(), S_OK);
    factory->SignalTimeCode();
    ASSERT_TRUE(Eventually([&] { return inside.load(); }));
    std::atomic<bool> set{false};
    std::thread setter([&] {
        factory->CAbstractFactory::SetTimeCodeCallback(nullptr, nullptr);
        set = true;
    });
    // Gives the setter time to return too early; it must still be blocked, because the callback
    // has not been released.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(set.load());
    // Release has to come before join: the setter waits for the callback, and the callback waits
    // for this flag.
    release = true;
    setter.join();
    EXPECT_TRUE(set.load());
}

TEST(FactoryTest, WithoutControlTheSharedSettingsAnswerAsDocumented) {
    FakeFactory factory(kPlatformNativeHost);
    EXPECT_EQ(factory.CompleteInit(), E_FAIL);
    EXPECT_EQ(factory.StartTimeCodeWorker(), E_FAIL);
    tagTarnFrameRate rate{};
    EXPECT_EQ(factory.CAbstractFactory::GetFrameRate(&rate), E_FAIL);
    EXPECT_EQ(factory.CAbstractFactory::SetFrameRate(rate), S_OK);
    EXPECT_EQ(factory.CAbstractFactory::SetTimeCodeByteA(1), S_OK);
    EXPECT_EQ(factory.CAbstractFactory::SetInputSelection(TarnDCIS_SPDIF),
              S_FALSE);
    LPWSTR name = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(factory.CAbstractFactory::GetReferenceSourceName(&name), E_FAIL);
    EXPECT_EQ(name, nullptr);
    ULONG count = 0;
    EXPECT_EQ(factory.CAbstractFactory::GetCoreCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    // Starts at 1 to show that the failing call still writes 0 to the first load.
    FLOAT load = 1, load2 = 1;
    EXPECT_EQ(factory.CAbstractFactory::GetCoreLoad(0, &load, &load2), E_FAIL);
    EXPECT_EQ(load, 0.0f);
}

// The base bodies a back-end keeps unless it replaces them: the timecode record answers that
// nothing was read, the card-only operations are not available, the control's refusal of a
// setting is a failure, and the rate's last phase stores the rate without renumbering.
TEST(FactoryTest, TheBaseBodiesAnswerAsTheTableGives) {
    struct Control : testing::TestControl {
        LONG SetVideoFormat(tagTarnVideoFormat) override { return 1; }
        LONG SetReferenceSource(tagTarnReferenceSource) override { return 1; }
    };
    FakeFactory f(kPlatformDspCards);
    f.control = std::make_unique<Control>();
    ASSERT_EQ(f.Init(FactoryInitArgs{}), S_OK);
    TimeCodeRecord record{};
    ULONG answer = 0;
    ULONG_PTR event = 0;
    LONG flag = 0;
    // Each call is wrapped in a function so that it runs inside the loop, where a mismatch is
    // reported with the row's name.
    struct Row {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT expected;
    };
    const Row rows[] = {
        {"ReadTimeCode", [&] { return f.CAbstractFactory::ReadTimeCode(&record); }, S_OK},
        {"SendDCCommand", [&] { return f.CAbstractFactory::SendDCCommand(0, 0, &answer); }, E_FAIL},
        {"StartTimer", [&] { return f.CAbstractFactory::StartTimer(10); }, E_FAIL},
        {"StopTimer", [&] { return f.CAbstractFactory::StopTimer(); }, E_FAIL},
        {"SetTimerPeriod", [&] { return f.CAbstractFactory::SetTimerPeriod(10); }, E_FAIL},
        {"GetTimerEvent", [&] { return f.CAbstractFactory::GetTimerEvent(&event); }, E_FAIL},
        {"EnableWorkClock2FS", [&] { return f.CAbstractFactory::EnableWorkClock2FS(1); }, E_FAIL},
        {"SetVideoFormat refused", [&] { return f.CAbstractFactory::SetVideoFormat(TarnVF_NTSC); }, E_FAIL},
        {"SetReferenceSource refused", [&] { return f.CAbstractFactory::SetReferenceSource(TarnRS_VIDEO); }, E_FAIL},
        {"OutputLTCTimeCode", [&] { return f.CAbstractFactory::OutputLTCTimeCode(nullptr); }, E_NOTIMPL},
        {"GetTimeCodeValueD", [&] { return f.CAbstractFactory::GetTimeCodeValueD(&flag); }, E_NOTIMPL},
    };
    for (const Row& row : rows) EXPECT_EQ(row.call(), row.expected) << row.name;

    // Gives the list a known rate first. Committing 96000 then changes what GetSamplingRate
    // answers, while the list stays at 48000.
    f.ResourceList()->Renumber(48000);
    EXPECT_EQ(f.CAbstractFactory::CommitSamplingRate(TarnSR_96000), S_OK);
    EXPECT_EQ(f.CAbstractFactory::GetSamplingRate(), TarnSR_96000);
    EXPECT_EQ(f.ResourceList()->RateHz(), 48000);
}

TEST(FactoryTest, StatusConversionOfTheTimeCodeBytes) {
    struct Control : testing::TestControl {
        // Returns its argument, so the value passed to the setter doubles as the control's status:
        // passing 7 makes the control answer 7, which becomes E_FAIL.
        LONG SetTimeCodeByteA(LONG v) override { return v; }
    };
    for (auto [status, expected] : {std::pair{0, S_OK}, std::pair{1, E_NOTIMPL},
                                    std::pair{7, E_FAIL}}) {
        FakeFactory f(kPlatformDspCards);
        f.control = std::make_unique<Control>();
        f.Init(FactoryInitArgs{});
        EXPECT_EQ(f.CAbstractFactory::SetTimeCodeByteA(status), expected);
    }
}

TEST(FactoryTest, ReferenceSourceNames) {
    // The base name lookup over the base reference-source getter.
    struct Factory : FakeFactory {
        using FakeFactory::FakeFactory;
        // Sends the virtual call back to the base body, so the name lookup reads the source from
        // the control.
        HRESULT GetReferenceSource(tagTarnReferenceSource* s) override {
            return CAbstractFactory::GetReferenceSource(s);
        }
    };
    struct Control : testing::TestControl {
        tagTarnReferenceSource source{};
        tagTarnReferenceSource ReferenceSource() const override { return source; }
    };
    for (auto [code, text] : {std::pair{0, u"Internal"}, std::pair{1, u"Video"},
                              std::pair{2, u"External"}}) {
        Factory f(kPlatformDspCards);
        // Kept under its own type until source is set, because f.control takes ownership straight
        // afterwards.
        auto control = std::make_unique<Control>();
        control->source = static_cast<tagTarnReferenceSource>(code);
        f.control = std::move(control);
        f.Init(FactoryInitArgs{});
        LPWSTR name = nullptr;
        ASSERT_EQ(f.CAbstractFactory::GetReferenceSourceName(&name), S_OK);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::u16string(name), text);
        // The name is allocated for the caller, who has to free it with CoTaskMemFree.
        CoTaskMemFree(name);
    }
}

}  // namespace
}  // namespace tarn::kernel
