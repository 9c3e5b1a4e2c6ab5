// The native host back-end: the live module chosen by "HostPlatformType" and what a failing
// module or engine leaves behind, render mode, the frame timer's interval per frame rate, the
// timecode callback from the tick, the frame callback and the ASIO sink, the operations without
// a module, and the handed-out counter.

#include "tarn/kernel/host/host_factory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <vector>

#include "kivo/livehost/host_asio.h"
#include "platform/com/task_memory.h"
#include "platform/core/guid.h"
#include "platform/devices/asio/simulated_driver.h"
#include "platform/registry/registry.h"
#include "tarn/kernel/effect_code.h"
#include "tarn/kernel/resource_list.h"
#include "vncommon/messages/message_codes.h"

namespace tarn::kernel {
namespace {

namespace fs = std::filesystem;
using kivo::HostLiveKind;
using namespace std::chrono_literals;

// A live module that clocks itself and answers what a test sets.
class FakeModule final : public kivo::CHostLiveBase {
public:
    FakeModule(kivo::CHostControl* control, HostLiveKind kind, void* window)
        : CHostLiveBase(control), kind_(kind), window(window) {}
    // A nonzero createResult is returned before the base class runs, so a test can make the module
    // fail at creation. With 0 the base's own Create decides the result.
    LONG Create(ULONG rateHz, LONG mode, const platform::RegistryKey* key) override {
        if (createResult != 0) return createResult;
        return CHostLiveBase::Create(rateHz, mode, key);
    }
    LONG Start() override { return startResult; }
    LONG Stop() override { return 0; }
    BYTE IsSelfClocked() override { return 1; }
    // Tells whoever waits for a period that the module is stopping, so this module delivers no
    // periods. The tests drive Tick and FrameCallback by hand instead.
    LONG WaitForPeriod() override { return kivo::kLiveStopping; }
    LONG Flush() override { return 0; }
    HostLiveKind Kind() const override { return kind_; }
    // Until timeInfo is set the call fails and leaves both outputs untouched. The stamp is on the
    // same scale as the fixture's now_, which lets a test choose exactly how old the position is.
    LONG GetTimeInfo(LONGLONG* position, LONGLONG* stamp) override {
        if (!timeInfo) return E_FAIL;
        *position = timePosition;
        *stamp = timeStamp;
        return 0;
    }
    // Fails in the same way until timeCode is set. The three values then reach the callback as the
    // LTC position, the LTC sequence and the LTC word.
    LONG GetTimeCodePosition(LONGLONG* position, ULONG* changes, LONGLONG* time) override {
        if (!timeCode) return E_FAIL;
        *position = timeCodePosition;
        *changes = timeCodeChanges;
        *time = timeCodeValue;
        return 0;
    }

    // These settings are static because Init creates the module itself, so a test has no object to
    // configure beforehand. Every FakeModule shares them. SetUp resets the results, the two flags
    // and the counters but not the positions, stamps and timecode values, so a test that raises a
    // flag must also set the values behind it.
    static inline LONG createResult = 0;
    static inline LONG startResult = 0;
    static inline bool timeInfo = false;
    static inline LONGLONG timePosition = 0, timeStamp = 0;
    static inline bool timeCode = false;
    static inline LONGLONG timeCodePosition = 0, timeCodeValue = 0;
    static inline ULONG timeCodeChanges = 0;
    // MakeFake raises made and the destructor raises destroyed. Equal counts after a failed Init
    // show that the module was deleted and did not leak.
    static inline int made = 0, destroyed = 0;
    ~FakeModule() override { ++destroyed; }

private:
    HostLiveKind kind_;

public:
    void* window;
};

// The kind is a template parameter because a maker receives nothing but the control and the
// window. Each instantiation therefore has the signature SetLiveModuleMaker takes and still knows
// its kind.
template <HostLiveKind K>
std::unique_ptr<kivo::CHostLiveBase> MakeFake(kivo::CHostControl* control, void* window) {
    ++FakeModule::made;
    return std::make_unique<FakeModule>(control, K, window);
}

// Every timecode callback's thirteen arguments, the pointed-to words read at the call.
struct Call {
    // In order: frameTick, tickLow, tickHigh, ltcLow, ltcHigh, vliLow, vliHigh, ltcSequence,
    // vliSequence, frameNumber, and a last slot that stays 0. The context is not stored, and the
    // two word pointers are replaced by the values below, so both sequences stand side by side
    // here, unlike in the callback's parameter list.
    ULONG args[11];
    ULONGLONG ltcWord, vliWord;
    // Compares member by member, the array element by element, so one EXPECT_EQ checks a whole
    // callback, including the arguments that have to be zero.
    bool operator==(const Call&) const = default;
};

class Recorder {
public:
    // The context has to be the Recorder handed over with the callback. Both word pointers are
    // read unconditionally, so the factory must pass valid ones even when there is no timecode;
    // the tests then expect a word of 0.
    static HRESULT Callback(void* context, ULONG frameTick, ULONG tickLow, ULONG tickHigh,
                            ULONG ltcLow, ULONG ltcHigh, ULONG vliLow, ULONG vliHigh,
                            ULONG ltcSequence, const ULONGLONG* ltcWord, ULONG vliSequence,
                            const ULONGLONG* vliWord, ULONG frameNumber) {
        auto* self = static_cast<Recorder*>(context);
        std::lock_guard hold(self->lock);
        self->calls.push_back(Call{{frameTick, tickLow, tickHigh, ltcLow, ltcHigh, vliLow,
                                    vliHigh, ltcSequence, vliSequence, frameNumber, 0},
                                   *ltcWord, *vliWord});
        self->changed.notify_all();
        return S_OK;
    }
    // Counts calls of the second callback, which arrive from a timer and not from the test's
    // thread, hence the lock and the notification.
    static HRESULT Second(void* context) {
        auto* self = static_cast<Recorder*>(context);
        std::lock_guard hold(self->lock);
        ++self->seconds;
        self->changed.notify_all();
        return S_OK;
    }
    // The predicate is checked before sleeping as well, so calls that came earlier count too.
    // False means ten seconds went by without enough calls.
    bool WaitFor(std::size_t count) {
        std::unique_lock hold(lock);
        return changed.wait_for(hold, 10s, [&] { return calls.size() >= count; });
    }
    bool WaitForSeconds(int count) {
        std::unique_lock hold(lock);
        return changed.wait_for(hold, 10s, [&] { return seconds >= count; });
    }
    // Guards calls and seconds. The lists are read without it where the test itself made the calls
    // on its own thread, with no timer running the callback.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Call> calls;
    int seconds = 0;
};

class HostFactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name and the process id keep the registry directory and the IPC prefix apart,
        // so tests running at the same time do not see each other's settings.
        const std::string tag = std::string(info->name()) + "-" + std::to_string(getpid());
        dir_ = fs::temp_directory_path() / ("host-factory-" + tag);
        fs::create_directories(dir_);
        // Has to be set before the first registry key is created, or the keys would not land in
        // this test's directory.
        setenv("TARN_REGISTRY_DIR", dir_.c_str(), 1);
        setenv("TARN_IPC_PREFIX", ("hostfactory." + tag).c_str(), 1);
        auto key = platform::RegistryKey::CurrentUser().Create(u"Software\\HostFactoryTest");
        ASSERT_TRUE(key);
        key_ = std::move(key.value);
        // The makers are global to the process, so the earlier ones are kept for TearDown. Without
        // the fakes, Init would reach for real audio devices.
        previous_[0] = SetLiveModuleMaker(HostLiveKind::DirectSound, &MakeFake<HostLiveKind::DirectSound>);
        previous_[1] = SetLiveModuleMaker(HostLiveKind::WaveInOut, &MakeFake<HostLiveKind::WaveInOut>);
        previous_[2] = SetLiveModuleMaker(HostLiveKind::Asio, &MakeFake<HostLiveKind::Asio>);
        FakeModule::createResult = FakeModule::startResult = 0;
        FakeModule::timeInfo = FakeModule::timeCode = false;
        FakeModule::made = FakeModule::destroyed = 0;
    }
    void TearDown() override {
        // The factory goes first: it was given a pointer to key_ and hooks into this fixture, and
        // its module should close while the registry directory still exists.
        factory_.reset();
        SetLiveModuleMaker(HostLiveKind::DirectSound, previous_[0]);
        SetLiveModuleMaker(HostLiveKind::WaveInOut, previous_[1]);
        SetLiveModuleMaker(HostLiveKind::Asio, previous_[2]);
        unsetenv("TARN_REGISTRY_DIR");
        unsetenv("TARN_IPC_PREFIX");
        fs::remove_all(dir_);
    }

    // Builds a factory and returns Init's result; a nonzero render selects render mode. The
    // factory stays in factory_ even if Init fails, so a test can inspect what was left behind. On
    // a repeated call the assignment destroys the previous factory before the new one's Init runs.
    HRESULT Make(LONG render = 0, ULONG frame = 64) {
        CHostFactory::Hooks hooks;
        hooks.report = [this](DWORD code) { reports_.push_back(code); };
        hooks.debug = [this](const std::string& line) { debug_.push_back(line); };
        // Replaces the clock with a value the test sets, in nanoseconds, so extrapolated positions
        // come out exact.
        hooks.now = [this] { return now_; };
        factory_ = std::make_unique<CHostFactory>(TarnSR_48000, TarnAM_PCM, hooks);
        FactoryInitArgs args;
        args.firstBoard = 1;
        args.option = render;
        args.playbackTracks = 8;
        args.recordTracks = 8;
        args.frameSize = frame;
        // A pointer to the member and not to a local, so the key is still there after Make
        // returns.
        args.settingsKey = &key_;
        return factory_->Init(args);
    }
    // Has to come before Make, because Init picks the module from this value.
    void SetType(DWORD type) { key_.SetDword(kHostPlatformTypeValue, type); }
    // The cast is unchecked, so use it only while the fake makers are installed; a module from
    // MakeSimulatedAsio is not a FakeModule. Without a module it gives null.
    FakeModule* Module() const { return static_cast<FakeModule*>(factory_->LiveModule()); }

    fs::path dir_;
    platform::RegistryKey key_;
    // Indexed 0 DirectSound, 1 WaveInOut, 2 Asio, the same numbers that "HostPlatformType" uses.
    LiveModuleMaker previous_[3] = {};
    std::unique_ptr<CHostFactory> factory_;
    std::vector<DWORD> reports_;
    std::vector<std::string> debug_;
    LONGLONG now_ = 0;
};

TEST_F(HostFactoryTest, HostPlatformTypeChoosesTheModule) {
    struct Case {
        DWORD type;
        HRESULT result;
        bool module;
        HostLiveKind kind;
    };
    // In the row for type 3 the kind has no meaning: without a module the checks below never look
    // at it.
    for (const Case& c : {Case{0, S_OK, true, HostLiveKind::DirectSound},
                          Case{1, S_OK, true, HostLiveKind::WaveInOut},
                          Case{2, S_OK, true, HostLiveKind::Asio},
                          Case{3, E_NOTIMPL, false, HostLiveKind::Asio}}) {
        SetType(c.type);
        EXPECT_EQ(Make(), c.result) << c.type;
        // An ASSERT, since the next lines go through the module's pointer and would crash on null.
        ASSERT_EQ(factory_->LiveModule() != nullptr, c.module) << c.type;
        if (c.module) {
            EXPECT_EQ(Module()->Kind(), c.kind);
            // Only DirectSound cooperates with the hidden window.
            EXPECT_EQ(Module()->window != nullptr, c.type == 0);
            if (c.type == 0) {
                EXPECT_EQ(factory_->Window()->className, u"TarnGhostWindow");
                EXPECT_EQ(factory_->Window()->title, u"GhostWindow for DSound");
                EXPECT_EQ(factory_->Window()->width, 100);
            }
        }
        // The ASIO module's options only on the ASIO module.
        ULONG option = 0;
        if (!c.module || c.kind != HostLiveKind::Asio) {
            EXPECT_EQ(factory_->GetAsioOption(256, &option), E_FAIL) << c.type;
        }
        // The engine is there either way.
        EXPECT_NE(factory_->Playback(), nullptr);
        EXPECT_NE(factory_->HostAllocator(), nullptr);
        // The window class is registered for every type, even where no window is made, and stays
        // until the factory is destroyed, as the check after the loop shows.
        EXPECT_TRUE(IsGhostWindowClassRegistered());
    }
    factory_.reset();
    EXPECT_FALSE(IsGhostWindowClassRegistered());
    EXPECT_TRUE(reports_.empty());
}

TEST_F(HostFactoryTest, AnAttachFailureIsReportedOnceAndInitGoesOnWithoutModule) {
    // Indexed by platform type: DirectSound, WaveInOut, ASIO. The codes do not rise with the type,
    // so they cannot be computed from it.
    const DWORD codes[] = {0xC0020051, 0xC0020050, 0xC0020060};
    for (DWORD type = 0; type < 3; ++type) {
        SetType(type);
        // All three rounds share one report list, and the comparison below wants exactly one code.
        reports_.clear();
        // Any nonzero result would do. The module's own number is not passed on: Init answers
        // E_FAIL, and the report carries the code for the type.
        FakeModule::createResult = 61;
        EXPECT_EQ(Make(), E_FAIL) << type;
        EXPECT_EQ(factory_->LiveModule(), nullptr);
        // Holds for DirectSound too, whose window was made for the module and has to go along with
        // it.
        EXPECT_EQ(factory_->Window(), nullptr);
        EXPECT_EQ(reports_, std::vector<DWORD>{codes[type]}) << type;
        ASSERT_NE(factory_->Playback(), nullptr);
        // Without module the frame timer keeps the timecode.
        EXPECT_NE(factory_->FrameTimer(), nullptr);
        LONGLONG position = -1;
        EXPECT_EQ(factory_->GetHostSamplePosition(&position), S_OK);
    }
}

TEST_F(HostFactoryTest, APlaybackAttachFailureLeavesNothing) {
    SetType(2);
    // A frame the playback engine cannot take: 2048 x 8 samples at the highest rate.
    EXPECT_EQ(Make(0, 2048), E_ACCESSDENIED);
    EXPECT_EQ(factory_->HostControl(), nullptr);
    EXPECT_EQ(factory_->Control(), nullptr);
    EXPECT_EQ(factory_->LiveModule(), nullptr);
    EXPECT_EQ(factory_->Playback(), nullptr);
    EXPECT_EQ(factory_->HostAllocator(), nullptr);
    // One made and one destroyed shows that the live module already existed when the playback
    // engine refused, and that Init took it down again before returning.
    EXPECT_EQ(FakeModule::made, 1);
    EXPECT_EQ(FakeModule::destroyed, 1);
}

TEST_F(HostFactoryTest, AModuleStartFailureDetachesAndDeletesIt) {
    SetType(1);
    // Here Create succeeds and Start fails, so the module is already attached and must be detached
    // before it is deleted.
    FakeModule::startResult = 61;
    EXPECT_EQ(Make(), E_FAIL);
    EXPECT_EQ(factory_->LiveModule(), nullptr);
    // Read while the factory still exists, so the module was deleted during Init and not by the
    // factory's destructor.
    EXPECT_EQ(FakeModule::destroyed, 1);
    EXPECT_NE(factory_->Playback(), nullptr);
    // Unlike a failure to attach, a failure to start shows up in Init's result alone and sends no
    // report.
    EXPECT_TRUE(reports_.empty());
}

TEST_F(HostFactoryTest, RenderModeHasNoModuleAndItsPeriodsDriveTheCallback) {
    // Names the ASIO module on purpose: render mode must win over the setting, as the count of 0
    // modules made shows.
    SetType(2);
    ASSERT_EQ(Make(1), S_OK);
    EXPECT_EQ(factory_->LiveModule(), nullptr);
    EXPECT_EQ(factory_->FrameTimer(), nullptr);
    EXPECT_EQ(FakeModule::made, 0);
    Recorder recorder;
    ASSERT_EQ(factory_->SetTimeCodeCallback(&recorder, &Recorder::Callback), S_OK);
    ASSERT_EQ(factory_->SetSecondTimeCodeCallback(&recorder, &Recorder::Second), S_OK);
    ASSERT_EQ(factory_->StartTimeCode(), S_OK);
    EXPECT_TRUE(factory_->IsRenderTimerRunning());
    // The multimedia timer calls the second callback every frame.
    EXPECT_TRUE(recorder.WaitForSeconds(2));
    kivo::HostFrameCallback callback = nullptr;
    void* user = nullptr;
    factory_->HostControl()->GetFrameCallback(&callback, &user);
    ASSERT_NE(callback, nullptr);
    // The user pointer is the address of the whole CHostFactory, so the frame callback has to cast
    // it back to that type and not to one of its bases.
    EXPECT_EQ(user, factory_.get());
    // Stopping removes both the timer and the frame callback, so from here on the calls below are
    // the only source. The callback set earlier stays set, which is why calling FrameCallback
    // directly still reaches the recorder.
    ASSERT_EQ(factory_->StopTimeCode(), S_OK);
    EXPECT_FALSE(factory_->IsRenderTimerRunning());
    factory_->HostControl()->GetFrameCallback(&callback, &user);
    EXPECT_EQ(callback, nullptr);

    // The period's position at 48 kHz, 25 fps: 1920 samples a frame.
    factory_->FrameCallback(1919);
    // 1919 / 1920 is still frame 0, so no frame has passed and nothing is called.
    EXPECT_TRUE(recorder.calls.empty());
    factory_->FrameCallback(1920);
    factory_->FrameCallback(3 * 1920 + 5);  // two frames passed: two counts handed out
    factory_->FrameCallback(1920);          // back: nothing, but remembered
    factory_->FrameCallback(2 * 1920);
    // Traced by whole frames: 1920 is frame 1 and gets number 0; 5765 is frame 3, two further, so
    // numbers 1 and 2 are used up and a single call carries 2; back at 1920 nothing is called;
    // 3840 is one frame on from there and gets 3. Had the step back not been remembered, 3840
    // would still lie behind frame 3 and give no call.
    ASSERT_EQ(recorder.calls.size(), 3u);
    EXPECT_EQ(recorder.calls[0], (Call{{0, 1920, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0}));
    EXPECT_EQ(recorder.calls[1], (Call{{0, 3 * 1920 + 5, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 0, 0}));
    EXPECT_EQ(recorder.calls[2], (Call{{0, 2 * 1920, 0, 0, 0, 0, 0, 0, 0, 3, 0}, 0, 0}));
    // 3845 samples between two interrupts is more than 2048.
    ASSERT_EQ(debug_.size(), 1u);
    EXPECT_EQ(debug_[0],
              "ERROR: HostFactoryFrameCallback: too long time between two TC interrupts 3845 [smpl]");
}

TEST_F(HostFactoryTest, SetFrameRateSetsTheFrameTimersInterval) {
    SetType(1);
    ASSERT_EQ(Make(), S_OK);
    ASSERT_NE(factory_->FrameTimer(), nullptr);
    // The interval before any rate has been set.
    EXPECT_EQ(factory_->FrameTimer()->Interval(), 15u);
    // Pairs of frame rate value and expected interval. The values 7 and 9 give 15, the same as the
    // timer starts with.
    const std::pair<LONG, ULONG> table[] = {{0, 14}, {1, 15}, {2, 16}, {3, 16}, {4, 17},
                                            {5, 17}, {6, 13}, {7, 15}, {9, 15}};
    for (const auto& [rate, interval] : table) {
        EXPECT_EQ(factory_->SetFrameRate(static_cast<tagTarnFrameRate>(rate)), S_OK) << rate;
        EXPECT_EQ(factory_->FrameTimer()->Interval(), interval) << rate;
        // The free function must agree with what the running timer was given.
        EXPECT_EQ(FrameTimerInterval(rate), interval) << rate;
    }
}

TEST_F(HostFactoryTest, TheTickHandsTheLiveSideTimeAndTheModulesTimeCode) {
    SetType(2);
    ASSERT_EQ(Make(), S_OK);
    Recorder recorder;
    // Nothing is called before a callback is set.
    factory_->Tick(0);
    ASSERT_EQ(factory_->SetTimeCodeCallback(&recorder, &Recorder::Callback), S_OK);

    // The live side stamped position 0x1'0000'0000 half a millisecond ago: 24 samples on.
    FakeModule::timeInfo = true;
    // Just above 32 bits, so a lost or swapped high word shows up in the recorded arguments.
    FakeModule::timePosition = 0x100000000LL;
    FakeModule::timeStamp = 1'000'000;
    // 500,000 ns after the stamp, and 48,000 samples a second times 0.0005 s is 24. The position
    // handed out is thus 0x100000018: low word 24, high word 1.
    now_ = 1'500'000;
    factory_->Tick(7);
    // With the module's timecode.
    FakeModule::timeCode = true;
    // Differs from the live position in both words, so the test can tell which of the two fills
    // the LTC arguments.
    FakeModule::timeCodePosition = 0x200000010LL;
    FakeModule::timeCodeChanges = 9;
    FakeModule::timeCodeValue = 0x1122334455667788LL;
    factory_->Tick(8);
    ASSERT_EQ(recorder.calls.size(), 2u);
    // Tick 7 splits into frame 3 and parity 1, as 7 = 3 * 2 + 1. With no timecode from the module,
    // the LTC position repeats the live position, and sequence and word are 0.
    EXPECT_EQ(recorder.calls[0], (Call{{1, 24, 1, 24, 1, 0, 0, 0, 0, 3, 0}, 0, 0}));
    // Tick 8 is frame 4 with parity 0. The live position is still 24 because now_ did not move;
    // the LTC position, the sequence 9 and the word now come from the module.
    EXPECT_EQ(recorder.calls[1],
              (Call{{0, 24, 1, 0x10, 2, 0, 0, 9, 0, 4, 0}, 0x1122334455667788ULL, 0}));
    // Timecode counts as present once the module has delivered some.
    LONG present = 0;
    EXPECT_EQ(factory_->IsTimeCodePresent(&present), S_OK);
    EXPECT_EQ(present, 1);
}

TEST_F(HostFactoryTest, TheAsioSinkNotificationsKeepTheirArgumentOrder) {
    SetType(2);
    ASSERT_EQ(Make(), S_OK);
    void* sink = nullptr;
    ASSERT_EQ(factory_->QueryInterface(platform::asio::IID_ITarnASIOTimeCodeAdviseSink, &sink),
              S_OK);
    EXPECT_EQ(factory_->QueryInterface(IID_IUnknown, &sink), E_NOINTERFACE);
    // The factory is not reference counted: both calls answer 0, and its life is ruled by its
    // owner alone. Whoever holds the sink must let go of it before the factory is destroyed.
    EXPECT_EQ(factory_->AddRef(), 0u);
    EXPECT_EQ(factory_->Release(), 0u);
    Recorder recorder;
    ASSERT_EQ(factory_->SetTimeCodeCallback(&recorder, &Recorder::Callback), S_OK);
    const ULONGLONG ltc = 0xAAAA, vli = 0xBBBB;
    // Each number is different and rising, so any swapped pair of arguments would show. The full
    // frame arrives with parity 0.
    EXPECT_EQ(factory_->OnTimeCode(TarnFR_SMPTENODROP, 1, 2, 3, 4, 5, 6, 7, &ltc, 8, &vli, 9),
              S_OK);
    // The 64-bit position is split into low 4 and high 3, the parity is 1 for the middle of the
    // frame, 11 is the frame number, and everything about timecode is zero.
    EXPECT_EQ(factory_->OnMidFrame(0x300000004LL, 11), S_OK);
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0], (Call{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, 0xAAAA, 0xBBBB}));
    EXPECT_EQ(recorder.calls[1], (Call{{1, 4, 3, 0, 0, 0, 0, 0, 0, 11, 0}, 0, 0}));
    // The first notification sets the frame rate on the control.
    EXPECT_EQ(factory_->HostControl()->FrameRate(), TarnFR_SMPTENODROP);
}

// The ASIO module over the simulated driver, whose timecode source the factory is a sink of.
platform::asio::CSimulatedAsioDriver* g_driver = nullptr;

// Makes a real CHostASIO whose load hook returns a simulated driver whatever CLSID is asked for.
// The driver is created deep inside Init, so g_driver is how the test gets hold of it.
std::unique_ptr<kivo::CHostLiveBase> MakeSimulatedAsio(kivo::CHostControl* control, void*) {
    kivo::CHostASIO::Hooks hooks;
    hooks.load = [](const CLSID&) -> platform::asio::IAsioDriver* {
        platform::asio::SimulatedAsioConfig config;
        config.timeCodeSource = true;
        g_driver = new platform::asio::CSimulatedAsioDriver(config);
        // Keeps the driver alive past the factory, so its sink list can still be read after
        // factory_.reset(). The Release at the end of the test pairs with this.
        g_driver->AddRef();  // the test's own reference
        return g_driver;
    };
    // Empty hooks: what the module reports does not end up in the fixture's reports_.
    hooks.report = [](DWORD) {};
    hooks.box = [](const std::u16string&, const std::u16string&, UINT) {};
    return std::make_unique<kivo::CHostASIO>(control, hooks);
}

TEST_F(HostFactoryTest, WithTheDriversTimeCodeTheFactoryIsItsSink) {
    SetType(2);
    auto asio = platform::RegistryKey::CurrentUser().Create(u"Software\\HostFactoryTest\\ASIO");
    ASSERT_TRUE(asio);
    // The same id has to be in two places: in binary under the settings key, as the chosen driver,
    // and as text in the list of installed drivers.
    const CLSID clsid{0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
    asio.value.SetBinary(u"ASIO Driver CLSID",
                         std::span<const BYTE>(reinterpret_cast<const BYTE*>(&clsid), sizeof clsid));
    // Listed as installed drivers are.
    auto list = platform::RegistryKey::LocalMachine().Create(u"software\\asio\\Simulated");
    ASSERT_TRUE(list);
    list.value.SetString(u"CLSID", platform::FormatGuidW(clsid));
    // Replaces the fake ASIO maker set in SetUp; TearDown puts the original back in any case.
    SetLiveModuleMaker(HostLiveKind::Asio, &MakeSimulatedAsio);
    ASSERT_EQ(Make(), S_OK) << (reports_.empty() ? 0 : reports_.front());
    ASSERT_NE(g_driver, nullptr);
    // The driver stores the interface pointer. Converting here makes the comparisons use the same
    // base address, which may differ from the factory's own.
    platform::asio::ITarnASIOTimeCodeAdviseSink* sink = factory_.get();
    EXPECT_TRUE(factory_->UsesModuleTimeCode());
    // There is a single source of ticks: with the driver's timecode in use, no frame timer is
    // made.
    EXPECT_EQ(factory_->FrameTimer(), nullptr);
    EXPECT_EQ(factory_->AsioHost(), factory_->LiveModule());
    // The pages' option of the module: whether engine drops are reported.
    ULONG report = 7;
    EXPECT_EQ(factory_->SetAsioOption(256, 1), S_OK);
    EXPECT_EQ(factory_->GetAsioOption(256, &report), S_OK);
    EXPECT_EQ(report, 1u);
    // With an ASIO module in place an unknown option is an invalid argument; without such a module
    // the answer is E_FAIL.
    EXPECT_EQ(factory_->GetAsioOption(255, &report), E_INVALIDARG);
    using Sinks = std::vector<platform::asio::ITarnASIOTimeCodeAdviseSink*>;
    // Init alone has registered the sink already. Stopping removes it and starting adds it again,
    // exactly once.
    EXPECT_EQ(g_driver->TimeCodeSinks(), Sinks{sink});
    EXPECT_EQ(factory_->StopTimeCode(), S_OK);
    EXPECT_EQ(g_driver->TimeCodeSinks(), Sinks{});
    EXPECT_EQ(factory_->StartTimeCode(), S_OK);
    EXPECT_EQ(g_driver->TimeCodeSinks(), Sinks{sink});
    EXPECT_EQ(factory_->SetFrameRate(TarnFR_FILM), S_OK);
    // A source that refuses the sink fails the frame rate.
    EXPECT_EQ(factory_->StopTimeCode(), S_OK);
    g_driver->RefuseTimeCodeSinks(true);
    // Setting the rate has the driver take the sink, so the driver's refusal becomes the result of
    // SetFrameRate.
    EXPECT_EQ(factory_->SetFrameRate(TarnFR_PAL), E_FAIL);
    g_driver->RefuseTimeCodeSinks(false);
    // Registers the sink again, so that the empty list after the reset proves that the factory's
    // destruction removed it.
    EXPECT_EQ(factory_->StartTimeCode(), S_OK);
    factory_.reset();
    // Gone with the factory: the driver never calls a sink that is no more.
    EXPECT_EQ(g_driver->TimeCodeSinks(), Sinks{});
    g_driver->Release();
    g_driver = nullptr;
}

TEST_F(HostFactoryTest, OperationsWithoutAModule) {
    SetType(3);
    ASSERT_EQ(Make(), E_NOTIMPL);
    ULONG samples = 0;
    LONG flag = 0;
    LPWSTR text = nullptr;
    EXPECT_EQ(factory_->GetInputLatency(&samples), E_FAIL);
    EXPECT_EQ(factory_->GetOutputLatency(&samples), E_FAIL);
    EXPECT_EQ(factory_->GetProcessingLatency(&samples), E_FAIL);
    EXPECT_EQ(factory_->IsSamplingRateSupported(TarnSR_48000, &flag), E_FAIL);
    EXPECT_EQ(factory_->GetDeviceLabel(&text), E_FAIL);
    EXPECT_EQ(factory_->HasControlPanel(&flag), E_FAIL);
    EXPECT_EQ(factory_->SetSyncSource(TarnSS_INTERNAL), E_FAIL);
    ULONG status = 99;
    // Not an error, unlike the calls above: with no device the status is simply 0, and the output
    // is written.
    EXPECT_EQ(factory_->GetHardwareStatus(&status), S_OK);
    EXPECT_EQ(status, 0u);
    FLOAT load = 1, load2 = 1;
    // S_FALSE says there is no load to tell. Both outputs are still set to 0, which starting from
    // 1 makes visible.
    EXPECT_EQ(factory_->GetCoreLoad(0, &load, &load2), S_FALSE);
    EXPECT_EQ(load, 0.0f);
    EXPECT_EQ(load2, 0.0f);
    ASSERT_EQ(factory_->GetDCName(&text), S_OK);
    EXPECT_EQ(std::u16string(text), u"");
    // The name is allocated for the caller, who must free it with CoTaskMemFree.
    CoTaskMemFree(text);
    EXPECT_EQ(factory_->AsioHost(), nullptr);
    // Starts out non-null so the test can see the failing call clear the pointer; a caller that
    // frees it after an error then frees null and not something stale.
    WCHAR stale[] = u"x";
    text = stale;
    EXPECT_EQ(factory_->GetAsioSampleFormat(&text, nullptr), E_FAIL);
    EXPECT_EQ(text, nullptr);
    // The sample rate is the stored one.
    EXPECT_EQ(factory_->GetSamplingRate(), TarnSR_48000);
}

// An effect whose code runs on the native host: it names a value and takes it back with the
// factory.
class HostCodeEffect : public ITarnHostEffectCode {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        // Clearing withCode refuses IUnknown too. No reference is added on success, as the object
        // lives on the test's stack and its counts are constants.
        if (withCode && (iid == IID_ITarnHostEffectCode || iid == IID_IUnknown)) {
            *out = static_cast<ITarnHostEffectCode*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    // Writes the value even when it returns an error, so the factory has to go by the result and
    // not by the output.
    HRESULT GetHostCodeValue(ULONG_PTR* value) override {
        *value = 0x77;
        return valueResult;
    }
    HRESULT SetHostEngine(void* factory, ULONG_PTR value) override {
        engine = factory;
        given = value;
        return engineResult;
    }
    bool withCode = true;
    HRESULT valueResult = S_OK, engineResult = S_OK;
    void* engine = nullptr;
    ULONG_PTR given = 0;
};

TEST_F(HostFactoryTest, EffectCodeGetsTheFactoryWithTheValueItNamed) {
    // Init answers E_NOTIMPL for this type, which is ignored: loading effect code needs no live
    // module.
    SetType(3);
    (void)Make();
    HostCodeEffect effect;
    EXPECT_EQ(factory_->LoadEffectCode(0, &effect), S_OK);
    // The effect receives a void pointer that must be cast back to CAbstractFactory. The factory
    // has another base as well, and through that one the address could differ.
    EXPECT_EQ(effect.engine, static_cast<CAbstractFactory*>(factory_.get()));
    EXPECT_EQ(effect.given, 0x77u);
    // The effect's own errors are the answer; an effect with no host code is refused.
    effect.engine = nullptr;
    effect.valueResult = E_ACCESSDENIED;
    EXPECT_EQ(factory_->LoadEffectCode(0, &effect), E_ACCESSDENIED);
    // When the effect cannot name its value, the factory stops there and does not call
    // SetHostEngine.
    EXPECT_EQ(effect.engine, nullptr);
    effect.valueResult = S_OK;
    effect.engineResult = E_OUTOFMEMORY;
    EXPECT_EQ(factory_->LoadEffectCode(0, &effect), E_OUTOFMEMORY);
    effect.withCode = false;
    EXPECT_EQ(factory_->LoadEffectCode(0, &effect), E_NOINTERFACE);
    EXPECT_EQ(factory_->LoadEffectCode(0, nullptr), E_INVALIDARG);
}

TEST_F(HostFactoryTest, TracksAndPacketsReachThePlaybackEngine) {
    SetType(2);
    ASSERT_EQ(Make(), S_OK);
    __tagTarnKernelAudioPacket* packet = nullptr;
    ASSERT_EQ(factory_->AllocKernelAudioPacket(&packet, 64 * 4), S_OK);
    // The header size is a fixed expectation, so a change to the packet's layout fails here first.
    EXPECT_EQ(packet->headerSize, 68u);
    packet->trackIndex = 0;
    packet->byteLength = 64 * 4;
    packet->content = 1;
    EXPECT_EQ(factory_->QueuePlaybackPacket(packet), S_OK);
    LONG enabled = -1;
    ASSERT_EQ(factory_->SetPlaybackTrackState(0, 1, 0, 0, 0), S_OK);
    EXPECT_EQ(factory_->IsPlaybackTrackEnabled(0, &enabled), S_OK);
    EXPECT_EQ(enabled, 1);
    ASSERT_EQ(factory_->SetPlaybackTrackState(0, 0, 0, 0, 0), S_OK);
    EXPECT_EQ(factory_->IsPlaybackTrackEnabled(0, &enabled), S_OK);
    EXPECT_EQ(enabled, 0);
    // The factory was set up with 8 playback tracks, so index 99 is out of range.
    EXPECT_EQ(factory_->SetPlaybackTrackState(99, 1, 0, 0, 0), E_FAIL);
    DOUBLE low = -1, high = -1;
    EXPECT_EQ(factory_->GetVarispeedLimit(&low, &high), S_OK);
    EXPECT_EQ(high, 8.0);
    // Alignment delays reach the engine signed and whole, and come back so.
    LONGLONG delay = 0;
    // A negative delay would come back as a large positive number if it passed through an unsigned
    // or narrower type on the way.
    EXPECT_EQ(factory_->SetRecordTrackAlignmentDelay(0, -5), S_OK);
    EXPECT_EQ(factory_->GetRecordTrackAlignmentDelay(0, &delay), S_OK);
    EXPECT_EQ(delay, -5);
    // Needs more than 32 bits; cut to a ULONG it would come back as 7.
    EXPECT_EQ(factory_->SetRecordTrackMaxAlignmentDelay(0, 0x100000007LL), S_OK);
    EXPECT_EQ(factory_->GetRecordTrackMaxAlignmentDelay(0, &delay), S_OK);
    EXPECT_EQ(delay, 0x100000007LL);
    // The flush is asked for per track and put into effect by ApplyTrackFlushes. The packet queued
    // above is freed only after both.
    EXPECT_EQ(factory_->FlushPlaybackTrack(0), S_OK);
    EXPECT_EQ(factory_->ApplyTrackFlushes(), S_OK);
    EXPECT_EQ(factory_->FreeKernelAudioPacket(packet), S_OK);
}

// The native host's answers where they differ from the base's: a daughter-card command is
// taken without anything done, the timecode record is filled, a null packet fails as the
// rings' refusal does, and the rate's first phase numbers the resources (the last phase only
// stores the rate).
TEST_F(HostFactoryTest, TheNativeHostsOwnAnswers) {
    SetType(2);
    ASSERT_EQ(Make(), S_OK);
    // A pattern that shows whether the command wrote to its answer; it has to survive unchanged.
    ULONG answer = 0xA5A5A5A5u;
    TimeCodeRecord record{};
    struct Row {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT expected;
    };
    // The calls are wrapped in lambdas so they run one after the other in the loop below.
    // SetSamplingRate in the last row leaves the 44100 that the checks after it rely on.
    const Row rows[] = {
        {"SendDCCommand", [&] { return factory_->SendDCCommand(0, 7, &answer); }, S_OK},
        {"SendDCCommand without answer", [&] { return factory_->SendDCCommand(1, 0, nullptr); }, S_OK},
        {"ReadTimeCode", [&] { return factory_->ReadTimeCode(&record); }, kTimeCodeRecordFilled},
        {"ReadTimeCode(null)", [&] { return factory_->ReadTimeCode(nullptr); }, E_INVALIDARG},
        {"QueuePlaybackPacket(null)", [&] { return factory_->QueuePlaybackPacket(nullptr); }, E_FAIL},
        {"QueueRecordPacket(null)", [&] { return factory_->QueueRecordPacket(nullptr); }, E_FAIL},
        {"SetSamplingRate", [&] { return factory_->SetSamplingRate(TarnSR_44100, TarnAM_PCM, TarnADF_PCM, TarnADF_PCM); }, S_OK},
    };
    for (const Row& row : rows) EXPECT_EQ(row.call(), row.expected) << row.name;
    EXPECT_EQ(answer, 0xA5A5A5A5u);  // nothing answered
    EXPECT_EQ(factory_->ResourceList()->RateHz(), 44100);
    // Commits a different rate from the one just set: the call succeeds, yet the resource list
    // stays at 44100, since only SetSamplingRate renumbers it.
    EXPECT_EQ(factory_->CommitSamplingRate(TarnSR_48000), S_OK);
    EXPECT_EQ(factory_->ResourceList()->RateHz(), 44100);
}

TEST_F(HostFactoryTest, TheHandedOutCounterGivesEachValueOnceUnderEightThreads) {
    SetType(3);
    (void)Make();
    constexpr int kThreads = 8, kEach = 2000;
    // Sized before the threads start, and each thread appends to its own entry, so the results
    // need no lock.
    std::vector<std::vector<ULONG>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                ULONG value = 0;
                // A failing ASSERT leaves only this thread's lambda; the missing values then make
                // the size check below fail as well.
                ASSERT_EQ(factory_->GetHostInterruptCount(&value), S_OK);
                got[t].push_back(value);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<ULONG> all;
    for (const auto& values : got) {
        // Within one thread the values have to rise, whatever the other threads take in between.
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
        all.insert(values.begin(), values.end());
    }
    // 8 * 2000 = 16000 different values with 15999 as the largest can only be 0 to 15999, so no
    // value was given twice and none was skipped.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(*all.rbegin(), static_cast<ULONG>(kThreads * kEach - 1));
    ULONG next = 0;
    EXPECT_EQ(factory_->GetHostInterruptCount(&next), S_OK);
    // The read itself moves the counter on, so the next caller gets 16000.
    EXPECT_EQ(next, static_cast<ULONG>(kThreads * kEach));
}

}  // namespace
}  // namespace tarn::kernel
