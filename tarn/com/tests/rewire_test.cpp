// The ReWire mixer host over the test peer's devices and a VirtualASIO server in this process:
// the client flavours, the position conversions, device requests handed to the host at the next
// sync interrupt, the mix into the client's half, re-sizing, the tempo source replaced under
// the drive, and the native control hearing the devices on its VirtualASIO lives.
#include "tarn/com/state/rewire.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dsp/kernel/core_address_space.h"
#include "kivo/tmcontrol/host_control.h"
#include "kivo/virtualasio/win32_bridge_server.h"
#include "platform/devices/rewire/test_peer.h"
#include "platform/registry/registry.h"
#include "vncommon/channel/virtualasio_layout.h"

// Every method of the studio-side interfaces answering E_NOTIMPL, for fakes to override.
#define STUB_PARAM(direction, type, name) std::type_identity_t<type>
// Expands each interface in the included list into a Stub_ class derived from the real interface
// of the same name. The base, help text and version are dropped, since the real interface already
// settles them.
#define TARN_INTERFACE(Name, Base, helpString, major, minor) \
    class Stub_##Name : public ::Name {                      \
    public:
// The override keyword ties each stub to the real declaration: a signature that differs between
// the list and the interface stops the build.
#define TARN_METHOD(Method, ...)                                         \
    HRESULT Method(TARN_TYPELIB_MAP(STUB_PARAM, __VA_ARGS__)) override { \
        return E_NOTIMPL;                                                \
    }
#define TARN_METHOD_HELP(helpString, Method, ...) TARN_METHOD(Method, __VA_ARGS__)
#define TARN_END_INTERFACE(Name) \
    }                            \
    ;
namespace stubs {
#include "tarn/typelib/tarnlib_studio.inc"
}
#undef TARN_INTERFACE
#undef TARN_METHOD
#undef TARN_METHOD_HELP
#undef TARN_END_INTERFACE
#undef STUB_PARAM

namespace tarn::com {
namespace {

namespace fs = std::filesystem;
namespace rw = platform::rewire;
using kivo::LoadShared;
using kivo::virtualasio::CWin32VNASIOBridgeEngineServer;

// Samples per engine buffer at the start; the re-sizing test doubles it.
constexpr DWORD kFrame = 64;
// Divides without remainder to 47040 ticks a sample, so the expected locate position is exact.
constexpr LONGLONG kTicksPerSample48k = 2'257'920'000LL / 48000;

// Polls a word of the shared header until it equals the value, giving up with false after 20
// seconds. It tests equality, so the word must not be able to run past the value while someone
// waits; both callers hold the next period back until this returns.
bool AwaitWord(const DWORD& word, DWORD value) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (LoadShared(word) != value) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// A reference count shared by the interfaces of one fake.
template <class Self>
class Counted {
public:
    // The class passes itself as Self, so the delete in DoRelease runs the right destructor
    // without a virtual one.
    ULONG DoAddRef() { return ++refs_; }
    ULONG DoRelease() {
        // Kept in a local because the member is gone once the object has deleted itself.
        const ULONG left = --refs_;
        if (left == 0) delete static_cast<Self*>(this);
        return left;
    }

private:
    // Starts at 1: whoever calls new owns that reference and has to Release it.
    std::atomic<ULONG> refs_{1};
};

// Collects the calls the fakes receive, as text and in order, so a test can compare the whole
// sequence at once. The lock lets calls arrive from another thread than the one reading.
struct HostLog {
    std::mutex lock;
    std::vector<std::string> calls;
    void Add(std::string call) {
        std::lock_guard hold(lock);
        calls.push_back(std::move(call));
    }
    // Empties the log as it reads, so each check sees just the calls since the previous one.
    std::vector<std::string> Take() {
        std::lock_guard hold(lock);
        return std::exchange(calls, {});
    }
};

// The host's synchro advise sink, which also takes the transport requests.
class FakeSink final : public stubs::Stub_ITarnSynchroAdviseSink,
                       public IReWireTransportRequest,
                       public Counted<FakeSink> {
public:
    explicit FakeSink(HostLog& log) : log_(log) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        // IUnknown is always answered through the same base, which keeps the object's identity
        // stable.
        if (iid == IID_IUnknown || iid == IID_ITarnSynchroAdviseSink)
            *out = static_cast<ITarnSynchroAdviseSink*>(this);
        else if (iid == IID_IReWireTransportRequest)
            *out = static_cast<IReWireTransportRequest*>(this);
        else
            return *out = nullptr, E_NOINTERFACE;
        DoAddRef();
        return S_OK;
    }
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT RequestTransport(LONG play, FLOAT speed) override {
        // std::to_string prints six decimals, hence "request 1 1.000000" in the expected lists.
        log_.Add("request " + std::to_string(play) + " " + std::to_string(speed));
        return S_OK;
    }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT OnLoopStartChanged(LONGLONG sample) override {
        log_.Add("loop start changed " + std::to_string(sample));
        return S_OK;
    }
    HRESULT OnLoopEndChanged(LONGLONG sample) override {
        log_.Add("loop end changed " + std::to_string(sample));
        return S_OK;
    }

private:
    HostLog& log_;
};

class FakeStudio final : public stubs::Stub_ITarnSynchro,
                         public studio::ITarnPlayback,
                         public Counted<FakeStudio> {
public:
    // The new sink's first reference belongs to the studio, and the destructor gives it back. The
    // sink keeps a reference to the log, so the log must outlive anyone who still holds the sink.
    explicit FakeStudio(HostLog& log) : log_(log), sink_(new FakeSink(log)) {}
    ~FakeStudio() { sink_->Release(); }
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_ITarnSynchro)
            *out = static_cast<ITarnSynchro*>(this);
        else if (iid == studio::IID_ITarnPlayback)
            *out = static_cast<studio::ITarnPlayback*>(this);
        else
            return *out = nullptr, E_NOINTERFACE;
        DoAddRef();
        return S_OK;
    }
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }
    // Goes through ITarnSynchro, the base that QueryInterface also answers for IUnknown, so both
    // give the same pointer.
    IUnknown* Unknown() { return static_cast<ITarnSynchro*>(this); }

    HRESULT GetMode(tagTarnSyncMode* mode) override {
        *mode = mode_;
        return S_OK;
    }
    HRESULT GetSpeedRatio(FLOAT* ratio) override {
        *ratio = 1.0f;
        return S_OK;
    }
    HRESULT GetSynchroAdviseSink(ITarnSynchroAdviseSink** sink) override {
        // The caller receives a reference of its own and has to release it.
        sink_->AddRef();
        *sink = sink_;
        return S_OK;
    }
    // The setters log and also store, so a later getter answers with the value just set, as a real
    // host would.
    HRESULT SetLoop(LONG on) override {
        log_.Add("set loop " + std::to_string(on));
        loopOn_ = on;
        return S_OK;
    }
    HRESULT IsLoopOn(LONG* on) override {
        *on = loopOn_;
        return S_OK;
    }
    HRESULT SetLoopIn(LONGLONG sample) override {
        log_.Add("set loop in " + std::to_string(sample));
        loopIn_ = sample;
        return S_OK;
    }
    HRESULT GetLoopIn(LONGLONG* sample) override {
        *sample = loopIn_;
        return S_OK;
    }
    HRESULT SetLoopOut(LONGLONG sample) override {
        log_.Add("set loop out " + std::to_string(sample));
        loopOut_ = sample;
        return S_OK;
    }
    HRESULT GetLoopOut(LONGLONG* sample) override {
        *sample = loopOut_;
        return S_OK;
    }
    HRESULT SetNanotics(LONGLONG ticks) override {
        log_.Add("locate " + std::to_string(ticks));
        ticks_ = ticks;
        return S_OK;
    }
    HRESULT GetNanotics(LONGLONG* ticks) override {
        *ticks = ticks_;
        return S_OK;
    }

    // This base is the interface itself and not a generated stub, so its methods are answered by
    // hand to make the class complete.
    HRESULT SetPlaybackDataClient(studio::ITarnPlaybackDataClient*) override { return E_NOTIMPL; }
    HRESULT IsPlaybackDataClientSet(LONG*) override { return E_NOTIMPL; }
    HRESULT IsPlaybackReady(LONG*) override { return E_NOTIMPL; }
    HRESULT GetPlaybackCacheLevel(FLOAT*) override { return E_NOTIMPL; }
    HRESULT SetRequestPartCount(GUID, ULONG) override { return E_NOTIMPL; }
    HRESULT ProvideData(GUID, void*, tagTarnStreamDataType, LONGLONG, ULONG, tagTarnGainSegment*,
                        ULONG) override {
        return E_NOTIMPL;
    }
    HRESULT ProvideAudioData(GUID, ITarnAudioData*, ITarnGainSegments*) override {
        return E_NOTIMPL;
    }
    HRESULT SetMaxRequestLength(LONG) override { return E_NOTIMPL; }
    HRESULT IsPlaybackStalled(LONG*) override { return E_NOTIMPL; }

    // Public so that a test can set the host's state directly without leaving entries in the log.
    tagTarnSyncMode mode_ = TarnSM_STOP;
    LONG loopOn_ = 0;
    LONGLONG loopIn_ = 0;
    LONGLONG loopOut_ = 0;
    LONGLONG ticks_ = 0;

private:
    HostLog& log_;
    FakeSink* sink_;
};

class FakeTempo final : public IReWireTempoSource, public Counted<FakeTempo> {
public:
    // The log may be null for a source whose calls don't matter. The counter, when given, goes up
    // here and down in the destructor, so a test can see whether any source was kept too long.
    FakeTempo(HostLog* log, double bpm, std::atomic<int>* alive = nullptr)
        : log_(log), bpm_(bpm), alive_(alive) {
        if (alive_ != nullptr) ++*alive_;
    }
    ~FakeTempo() {
        if (alive_ != nullptr) --*alive_;
    }
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid != IID_IUnknown) return *out = nullptr, E_NOINTERFACE;
        *out = static_cast<IUnknown*>(this);
        DoAddRef();
        return S_OK;
    }
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }
    HRESULT IsTempoLocked(LONG* locked) override {
        *locked = tempoLocked_;
        return S_OK;
    }
    HRESULT IsSignatureLocked(LONG* locked) override {
        *locked = 0;
        return S_OK;
    }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    // Answers the same tempo at every position. SetTempo only logs and never changes it, so
    // conversions stay at the constructor's tempo even after a device has asked for another.
    HRESULT GetTempo(LONGLONG, double* bpm) override {
        *bpm = bpm_;
        return S_OK;
    }
    HRESULT GetConversionTempo(LONGLONG, double* bpm) override {
        *bpm = bpm_;
        return S_OK;
    }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT GetSignature(LONGLONG, LONG* numerator, LONG* denominator) override {
        *numerator = 4;
        *denominator = 4;
        return S_OK;
    }
    HRESULT SetTempo(double bpm) override {
        if (log_ != nullptr) log_->Add("set tempo " + std::to_string(bpm));
        return S_OK;
    }
    HRESULT SetSignature(LONG numerator, LONG denominator) override {
        if (log_ != nullptr)
            log_->Add("set signature " + std::to_string(numerator) + "/" +
                      std::to_string(denominator));
        return S_OK;
    }

    // A test sets this to 1 to play a host that accepts no tempo from devices.
    LONG tempoLocked_ = 0;

private:
    HostLog* log_;
    double bpm_;
    std::atomic<int>* alive_;
};

// Packs the arguments as the peer's devices send them: a in bytes 0 to 3, b in bytes 4 to 7, c in
// byte 8, the rest zero. A loop event thus carries its start, its end and the on flag.
rw::Event MakeEvent(rw::EventType type, std::uint32_t a = 0, std::uint32_t b = 0, BYTE c = 0) {
    rw::Event event{};
    event.type = type;
    std::memcpy(event.payload, &a, 4);
    std::memcpy(event.payload + 4, &b, 4);
    event.payload[8] = c;
    return event;
}

// The registry, names and peer of one test.
class ReWireScope {
public:
    // Process id and counter make the name unique, for example "rw4711_0" and then "rw4711_1", so
    // parallel runs and successive tests share neither registry folder nor shared-memory names.
    // The variables have to be set before a server or client opens anything.
    ReWireScope() {
        static int counter = 0;
        const std::string scope =
            "rw" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        ::setenv("TARN_IPC_PREFIX", (scope + "_").c_str(), 1);
        registry_ = fs::temp_directory_path() / scope;
        fs::create_directories(registry_);
        ::setenv("TARN_REGISTRY_DIR", registry_.c_str(), 1);
        // The path of the test peer goes where the ReWire library is looked up, so CRewire loads
        // the peer in its place.
        auto key = platform::RegistryKey::LocalMachine().Create(rw::kLibraryKey);
        const std::string peer = TARN_REWIRE_PEER;
        if (key) key.value.SetString(rw::kLibraryValue, std::u16string(peer.begin(), peer.end()));
        // Loaded here as well, so the test can add devices and read counters in the library that
        // CRewire drives.
        peer_ = platform::rtx::Library::Load(peer);
        if (peer_) peer_->Find<rw::peer::ResetFunction>(rw::peer::kResetName)();
    }
    ~ReWireScope() {
        ::unsetenv("TARN_REGISTRY_DIR");
        ::unsetenv("TARN_IPC_PREFIX");
        fs::remove_all(registry_);
    }
    template <class F>
    F* Peer(const char* name) const {
        // Name and function type are matched by hand: the compiler can't notice a wrong pair. The
        // library must have loaded.
        return peer_->Find<F>(name);
    }
    // With the constant signal, channel c carries the steady value c + 1, which lets the mixing
    // tests tell channels apart. The tests add their devices before opening ReWire.
    std::int32_t AddDevice(std::uint32_t channels, std::int32_t signal = rw::peer::kConstant) {
        return Peer<rw::peer::AddDeviceFunction>(rw::peer::kAddDeviceName)(channels, signal, 8);
    }
    // The event waits in the peer until the device is next driven, so a Period has to follow
    // before it has any effect.
    void Queue(std::int32_t device, const rw::Event& event) {
        Peer<rw::peer::QueueEventFunction>(rw::peer::kQueueEventName)(device, &event);
    }
    bool LastDrive(std::int32_t device, rw::DriveInput& input) {
        return Peer<rw::peer::LastDriveFunction>(rw::peer::kLastDriveName)(device, &input);
    }
    rw::peer::Stats Stats() {
        rw::peer::Stats stats{};
        Peer<rw::peer::GetStatsFunction>(rw::peer::kGetStatsName)(&stats);
        return stats;
    }

private:
    fs::path registry_;
    std::unique_ptr<platform::rtx::Library> peer_;
};

class ReWireTest : public ::testing::Test {
protected:
    // A failed ASSERT leaves only this helper, not the test that called it; the same goes for
    // OpenAll and Period.
    void StartServer(DWORD channels) {
        ASSERT_EQ(server_.Open(channels, kFrame, u"ReWire Host"), S_OK);
        ASSERT_EQ(server_.SetSamplingRate(48000, 0, 0, 0), S_OK);
    }
    // Opens the client and the devices and sizes the buffers after a first buffer.
    void OpenAll() {
        ASSERT_EQ(rewire_.Open(1), S_OK);
        ASSERT_EQ(rewire_.OpenReWire(), S_OK);
        Period();
        // Called by hand because the thread's period in this fixture is too long for it to come
        // round during a test.
        rewire_.Housekeep();
    }
    // One engine period, back once the client has answered it.
    void Period() {
        server_.FromHost(position_);
        server_.ToHost(position_);
        position_ += kFrame;
        const auto& header = *server_.Header();
        // Waiting for the acknowledgement makes the tests repeatable: when Period returns, the
        // client has finished this buffer and any queued event has been taken.
        ASSERT_TRUE(AwaitWord(header.acknowledgeCount, LoadShared(header.switchCount)));
    }
    // The client's half of the last buffer.
    std::vector<float> Output(DWORD channel) {
        // The client's buffers come in two halves, and the index names the current one. Call this
        // between periods, since the next one moves the index on.
        const DWORD toggle = LoadShared(server_.Header()->bufferIndex);
        float* samples = nullptr;
        EXPECT_EQ(rewire_.Client()->GetOutputBuffer(channel, toggle, &samples), S_OK);
        DWORD size = 0;
        rewire_.Client()->GetBufferSize(&size);
        // A copy, because the samples live in a buffer that later periods write again.
        return samples != nullptr ? std::vector<float>(samples, samples + size)
                                  : std::vector<float>{};
    }

    // Declared first, so the names and the registry are in place before the server and the client
    // are built, and go away only after both are destroyed.
    ReWireScope scope_;
    // Must come before the server, which is built on a table over this array.
    std::array<std::int32_t, dsp::kOffsetTableSize> offsets_{};
    CWin32VNASIOBridgeEngineServer server_{
        kivo::virtualasio::EngineOffsetTable(offsets_), nullptr, {0}};
    LONGLONG position_ = 0;
    // Housekeeping by hand unless a test starts the thread's period short.
    CRewire rewire_{CRewire::Settings{3'600'000}};
};

TEST_F(ReWireTest, PlatformTypesChooseTheClientFlavour) {
    StartServer(2);
    struct Case {
        LONG type;
        HRESULT result;
        const char16_t* marker;
    };
    // 0x20000 and 0x2FFFF are the two ends of the range that selects the RTX client, and 0x30000
    // lies just past it. The marker name shows which flavour was created.
    const Case cases[] = {
        {1, S_OK, channel::kVirtualASIOHostClientMarkerName},
        {0x20000, S_OK, channel::kVirtualASIORtxClientMarkerName},
        {0x2FFFF, S_OK, channel::kVirtualASIORtxClientMarkerName},
        {4, E_INVALIDARG, nullptr},
        {0x30000, E_INVALIDARG, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(rewire_.Open(c.type), c.result);
        if (c.marker == nullptr) {
            EXPECT_EQ(rewire_.Client(), nullptr);
        } else {
            ASSERT_NE(rewire_.Client(), nullptr);
            EXPECT_EQ(std::u16string(rewire_.Client()->GetConnectedEventName()), c.marker);
        }
        // Also runs after an Open that failed, so Close has to cope with there being no client.
        rewire_.Close();
        EXPECT_EQ(rewire_.Client(), nullptr);
    }
    // Without a client nothing opens.
    EXPECT_EQ(rewire_.OpenReWire(), E_FAIL);
    // With nothing open there is nothing that could object to closing.
    EXPECT_EQ(rewire_.IsCloseOK(), 1);
}

TEST_F(ReWireTest, PositionsConvertBetweenSamplesAndPpq) {
    // Tempo is in thousandths of a beat per minute and a quarter note is 15360 units. 44100
    // samples are one second, which at 90 BPM is 1.5 quarters, or 23040.
    EXPECT_EQ(CRewire::PpqFromSamples(44100, 90000, 44100), 23040);
    // A quarter at 120 BPM lasts half a second, which is 24000 samples at 48 kHz.
    EXPECT_EQ(CRewire::SamplesFromPpq(15360, 120000, 48000), 24000);
    EXPECT_EQ(CRewire::PpqFromSamples(24000, 120000, 48000), 15360);
    // Nothing divides by a tempo or a rate of 0.
    EXPECT_EQ(CRewire::SamplesFromPpq(15360, 0, 48000), 0);
    EXPECT_EQ(CRewire::PpqFromSamples(24000, 120000, 0), 0);

    struct Loop {
        LONGLONG position;
        bool on;
        LONGLONG start;
        LONGLONG end;
        LONGLONG folded;
    };
    // The loop is 48000 samples long. 100000 lies past its end and folds once to 52000; 500000
    // folds nine times to 68000. The end itself, 96000, is not folded.
    const Loop loops[] = {
        {100000, true, 48000, 96000, 52000},
        {96000, true, 48000, 96000, 96000},
        {500000, true, 48000, 96000, 68000},
        {100000, false, 48000, 96000, 100000},
        // An empty or reversed loop is no loop (and no endless subtraction).
        {100000, true, 48000, 48000, 100000},
        {100000, true, 96000, 48000, 100000},
    };
    for (const Loop& l : loops)
        EXPECT_EQ(CRewire::FoldIntoLoop(l.position, l.on, l.start, l.end), l.folded)
            << l.position << " in " << l.start << ".." << l.end;
}

TEST_F(ReWireTest, DeviceRequestsReachTheHostAtTheNextSyncInterrupt) {
    StartServer(2);
    const std::int32_t device = scope_.AddDevice(2);
    OpenAll();
    HostLog log;
    auto* studio = new FakeStudio(log);
    auto* tempo = new FakeTempo(&log, 120);
    ASSERT_EQ(rewire_.SetStudio(studio->Unknown()), S_OK);
    ASSERT_EQ(rewire_.SetTempoSource(tempo), S_OK);
    // Hands over whatever attaching the studio and the source has caused, so that the log can be
    // emptied and the checks start from nothing.
    rewire_.OnSyncInterrupt(0, 0);
    log.Take();

    // Play while stopped: the host is asked to play at 1.0.
    scope_.Queue(device, MakeEvent(rw::kEventPlay));
    // The order matters throughout this test: the period lets the drive pick up the event, and the
    // sync interrupt afterwards passes the request to the host. Without the interrupt the log
    // would stay empty.
    Period();
    rewire_.OnSyncInterrupt(0, 0);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"request 1 1.000000"}));

    // A tempo from a device holds for the next buffer and is handed to the source.
    scope_.Queue(device, MakeEvent(rw::kEventTempo, 140000));
    Period();
    EXPECT_EQ(rewire_.Tempo(), 140000);
    // The event came back from the previous drive, so the new tempo can first show in the input of
    // the one after it.
    Period();
    rw::DriveInput input{};
    ASSERT_TRUE(scope_.LastDrive(device, input));
    EXPECT_EQ(input.tempo, 140000u);
    rewire_.OnSyncInterrupt(0, 0);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"set tempo 140.000000"}));
    // ...unless the host locked its tempo.
    tempo->tempoLocked_ = 1;
    scope_.Queue(device, MakeEvent(rw::kEventTempo, 150000));
    Period();
    rewire_.OnSyncInterrupt(0, 0);
    EXPECT_TRUE(log.Take().empty());
    tempo->tempoLocked_ = 0;

    // A tempo of 0 is no tempo: the one in use stays.
    Period();
    // Read instead of assumed, since the point is only that the 0 leaves it alone.
    const LONG before = rewire_.Tempo();
    scope_.Queue(device, MakeEvent(rw::kEventTempo, 0));
    Period();
    EXPECT_EQ(rewire_.Tempo(), before);
    rewire_.OnSyncInterrupt(0, 0);
    EXPECT_TRUE(log.Take().empty());

    // A reposition while stopped locates the studio: a quarter note at 120 BPM.
    scope_.Queue(device, MakeEvent(rw::kEventReposition, 15360));
    Period();
    // 15360 units are a quarter note. The fake source still answers 120 BPM, so that makes 24000
    // samples, and times 47040 it is 1128960000 ticks.
    rewire_.OnSyncInterrupt(0, 0);
    EXPECT_EQ(log.Take(),
              (std::vector<std::string>{"locate " + std::to_string(24000 * kTicksPerSample48k)}));
    EXPECT_EQ(rewire_.SongPosition(), 15360);

    // A loop request goes to the studio and to the host's transport.
    scope_.Queue(device, MakeEvent(rw::kEventLoop, 15360, 30720, 1));
    Period();
    rewire_.OnSyncInterrupt(0, 0);
    // 15360 and 30720 units become samples 24000 and 48000 at 120 BPM. The studio is told each
    // bound before the host's sink hears of the change.
    EXPECT_EQ(log.Take(), (std::vector<std::string>{
                              "set loop 1", "set loop in 24000", "loop start changed 24000",
                              "set loop out 48000", "loop end changed 48000"}));
    // A loop that ends where it starts, or before, is ignored.
    scope_.Queue(device, MakeEvent(rw::kEventLoop, 30720, 30720, 1));
    // The reversed loop carries an off flag, yet not even that gets through: the whole event is
    // dropped.
    scope_.Queue(device, MakeEvent(rw::kEventLoop, 30720, 15360, 0));
    Period();
    rewire_.OnSyncInterrupt(0, 0);
    EXPECT_TRUE(log.Take().empty());

    // While the host plays, a stop from a device asks it to stop.
    studio->mode_ = TarnSM_PLAY;
    rewire_.UpdateTransport(0, 0, 0, 0);
    scope_.Queue(device, MakeEvent(rw::kEventStop));
    Period();
    rewire_.OnSyncInterrupt(0, 0);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"request 0 0.000000"}));

    // The client outlives this test body but the log does not, so the studio and the source are
    // detached before the test gives up its own references.
    ASSERT_EQ(rewire_.SetStudio(nullptr), S_OK);
    ASSERT_EQ(rewire_.SetTempoSource(nullptr), S_OK);
    studio->Release();
    tempo->Release();
}

TEST_F(ReWireTest, TheDrivePlaysTheFoldedPositionOfTheHostsLoop) {
    StartServer(2);
    const std::int32_t device = scope_.AddDevice(1);
    OpenAll();
    HostLog log;
    auto* studio = new FakeStudio(log);
    studio->loopOn_ = 1;
    studio->loopIn_ = 48000;
    studio->loopOut_ = 96000;
    ASSERT_EQ(rewire_.SetStudio(studio->Unknown()), S_OK);
    // Runs a sync interrupt with the studio attached before the transport is set, the same order
    // as in the test of device requests.
    rewire_.OnSyncInterrupt(0, 0);
    // The buffer ends 100000 samples after the transport started.
    rewire_.UpdateTransport(0, 0, 0, position_ + kFrame - 100000);
    Period();
    rw::DriveInput input{};
    ASSERT_TRUE(scope_.LastDrive(device, input));
    // The buffer ends 100000 samples after the start, which folds to 52000 in the loop. No tempo
    // source is attached, so 120 BPM applies and the result is 33280 units.
    EXPECT_EQ(input.songPosition, CRewire::PpqFromSamples(52000, 120000, 48000));
    EXPECT_EQ(input.playMode, rw::kPlayPlaying);
    // The loop's bounds of 48000 and 96000 samples are two and four quarters at 120 BPM, hence
    // 30720 and 61440.
    EXPECT_EQ(input.loopStart, 30720);
    EXPECT_EQ(input.loopEnd, 61440);
    EXPECT_EQ(input.loopOn, 1u);
    // A first argument of 1 stops the transport, and the devices hear of it with the next buffer.
    rewire_.UpdateTransport(1, 0, 0, 0);
    Period();
    ASSERT_TRUE(scope_.LastDrive(device, input));
    EXPECT_EQ(input.playMode, rw::kPlayStopped);
    ASSERT_EQ(rewire_.SetStudio(nullptr), S_OK);
    studio->Release();
}

TEST_F(ReWireTest, DevicesAreSummedIntoTheClientsChannelsOnly) {
    StartServer(6);
    const std::int32_t four = scope_.AddDevice(4);
    const std::int32_t eight = scope_.AddDevice(8);
    // Both claim every channel as served: only the ones asked for and present are mixed.
    std::uint32_t all[rw::kChannelWords];
    std::fill(std::begin(all), std::end(all), 0xFFFFFFFFu);
    const auto extra = scope_.Peer<rw::peer::SetExtraServedFunction>(rw::peer::kSetExtraServedName);
    extra(four, all);
    extra(eight, all);
    OpenAll();
    // Three buffers, so that one of the two halves is filled again: a mix added on top of old
    // samples would show as a doubled value.
    for (int buffer = 0; buffer < 3; ++buffer) {
        Period();
        for (DWORD c = 0; c < 6; ++c) {
            // Channels 0 to 3 are served by both devices and hold twice c + 1; channels 4 and 5
            // come from the eight-channel device alone. Channel 3 is 4 + 4 = 8, channel 4 just 5.
            const float expected = static_cast<float>(c < 4 ? 2 * (c + 1) : c + 1);
            const std::vector<float> out = Output(c);
            ASSERT_EQ(out.size(), kFrame);
            for (float sample : out) ASSERT_EQ(sample, expected) << "channel " << c;
        }
    }
    rw::DriveInput input{};
    ASSERT_TRUE(scope_.LastDrive(eight, input));
    // The client has six channels, so six bits are asked for even though the device offers eight.
    for (std::uint32_t c = 0; c < rw::kMaxChannels; ++c)
        EXPECT_EQ(rw::ChannelBit(input.requestedChannels, c), c < 6) << c;

    // A device whose drive fails is left out of that buffer only.
    const auto fail = scope_.Peer<rw::peer::SetDeviceResultFunction>(rw::peer::kSetDriveResultName);
    fail(four, rw::kResultFailed);
    Period();
    // Only the eight-channel device's 1.0 is left on channel 0, and the other device's share
    // returns with the next good drive.
    EXPECT_EQ(Output(0)[0], 1.0f);
    fail(four, rw::kResultSuccess);
    Period();
    EXPECT_EQ(Output(0)[0], 2.0f);
}

TEST_F(ReWireTest, ABufferSizeChangeWaitsForHousekeepingToResize) {
    StartServer(2);
    scope_.AddDevice(2);
    // The thread's own period, as in use.
    CRewire rewire;
    ASSERT_EQ(rewire.Open(1), S_OK);
    ASSERT_EQ(rewire.OpenReWire(), S_OK);
    // Runs periods until enough buffers were driven. How many that takes depends on when the
    // housekeeping thread comes round, as buffers before its re-size are suspended and not driven,
    // so the loop is bounded by time instead of by count.
    const auto driveUntil = [&](DWORD driven) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (rewire.DrivenBuffers() < driven) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            Period();
        }
        return true;
    };
    ASSERT_TRUE(driveUntil(1));
    EXPECT_EQ(scope_.Stats().audioMaxBuffer, kFrame);

    ASSERT_EQ(server_.SetFrameSize(2 * kFrame), S_OK);
    const DWORD suspended = rewire.SuspendedBuffers();
    const DWORD driven = rewire.DrivenBuffers();
    ASSERT_TRUE(driveUntil(driven + 1));
    // At least one buffer has to be held back between the new size and the re-size, or devices
    // would have been driven with buffers of the old size.
    EXPECT_GT(rewire.SuspendedBuffers(), suspended);
    EXPECT_EQ(scope_.Stats().audioMaxBuffer, 2 * kFrame);
    Period();
    // Output reads the fixture's client, which is not open in this test, so the buffer is fetched
    // from the local one.
    const DWORD toggle = LoadShared(server_.Header()->bufferIndex);
    float* samples = nullptr;
    ASSERT_EQ(rewire.Client()->GetOutputBuffer(1, toggle, &samples), S_OK);
    // Channel 1 carries 2.0, and checking all 128 samples shows that the second half of the larger
    // buffer is filled too.
    for (DWORD i = 0; i < 2 * kFrame; ++i) ASSERT_EQ(samples[i], 2.0f) << i;
    EXPECT_GT(scope_.Stats().idles, 0u);
    // The client goes first, so that no buffer can drive the devices while they are being closed.
    rewire.Close();
    rewire.CloseReWire();
    EXPECT_EQ(scope_.Stats().open, 0);
}

TEST_F(ReWireTest, ReplacingTheTempoSourceUnderTheDriveIsSafe) {
    StartServer(2);
    scope_.AddDevice(2);
    OpenAll();
    std::atomic<bool> stop{false};
    std::atomic<bool> broken{false};
    // Has a loop of its own because Period moves position_, which belongs to the test's thread. A
    // timeout is reported through the broken flag and ends the loop.
    std::thread engine([&] {
        const auto& header = *server_.Header();
        LONGLONG position = 1'000'000;
        while (!stop.load()) {
            server_.FromHost(position);
            server_.ToHost(position);
            position += kFrame;
            if (!AwaitWord(header.acknowledgeCount, LoadShared(header.switchCount))) {
                broken = true;
                return;
            }
        }
    });
    // The sources are replaced while the drive runs: on a busy machine the engine thread may
    // not have run yet, so the replacing starts once it has driven a buffer.
    const auto driving = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (rewire_.DrivenBuffers() == 0 && !broken.load() &&
           std::chrono::steady_clock::now() < driving) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (rewire_.DrivenBuffers() == 0) {
        stop = true;
        // FAIL returns from the test, and destroying a thread that is still joinable would end the
        // whole process, so it is joined first.
        engine.join();
        FAIL() << "the drive never ran";
    }
    std::atomic<int> alive{0};
    for (int i = 0; i < 10000; ++i) {
        // Tempos run from 60 to 179 and repeat. The log is null, as the calls themselves don't
        // matter here.
        auto* source = new FakeTempo(nullptr, 60 + i % 120, &alive);
        rewire_.SetTempoSource(source);
        // Leaves the client holding the only lasting reference, so the next replacement may free a
        // source just as the drive is using it. That is the race under test.
        source->Release();
        if (i % 100 == 0) rewire_.OnSyncInterrupt(0, 0);
    }
    rewire_.SetTempoSource(nullptr);
    stop = true;
    engine.join();
    EXPECT_FALSE(broken.load());
    // Checked after the join, when no drive can still hold a source. Anything but 0 means that a
    // reference was lost or released twice.
    EXPECT_EQ(alive.load(), 0);
    EXPECT_GT(rewire_.DrivenBuffers(), 0u);
}

TEST_F(ReWireTest, LibraryFailuresCloseEverythingAgain) {
    StartServer(2);
    scope_.AddDevice(2);
    ASSERT_EQ(rewire_.Open(1), S_OK);
    scope_.Peer<rw::peer::SetResultFunction>(rw::peer::kSetOpenResultName)(rw::kResultBadVersion);
    // The library's refusal becomes a general failure code, and the library must not count as open
    // afterwards, so that the second attempt starts afresh.
    EXPECT_EQ(rewire_.OpenReWire(), E_UNEXPECTED);
    EXPECT_FALSE(rewire_.IsReWireOpen());
    scope_.Peer<rw::peer::SetResultFunction>(rw::peer::kSetOpenResultName)(rw::kResultSuccess);
    ASSERT_EQ(rewire_.OpenReWire(), S_OK);
    EXPECT_EQ(scope_.Stats().openDevices, 1u);
    EXPECT_EQ(scope_.Stats().openRate, 48000u);
    // The devices are opened for 2048 samples although the server's frame is 64; the size in use
    // reaches them later, with the re-size.
    EXPECT_EQ(scope_.Stats().openMaxBuffer, 2048u);
    // The library may refuse to close: it stays open, the devices are closed all the same.
    scope_.Peer<rw::peer::SetCloseOKFunction>(rw::peer::kSetCloseOKName)(0);
    EXPECT_EQ(rewire_.IsCloseOK(), 0);
    // Succeeds even though the library stays open, so callers have to ask IsReWireOpen to learn
    // whether it closed.
    EXPECT_EQ(rewire_.CloseReWire(), S_OK);
    EXPECT_EQ(scope_.Stats().openDevices, 0u);
    EXPECT_TRUE(rewire_.IsReWireOpen());
    // Once the library agrees, a second call finishes what the first had to leave.
    scope_.Peer<rw::peer::SetCloseOKFunction>(rw::peer::kSetCloseOKName)(1);
    EXPECT_EQ(rewire_.CloseReWire(), S_OK);
    EXPECT_FALSE(rewire_.IsReWireOpen());
    EXPECT_EQ(scope_.Stats().open, 0);
}

// An ASIO module that the test clocks by calling the control's period itself.
class QuietAsio final : public kivo::CHostLiveBase {
public:
    LONG Create(ULONG, LONG, const platform::RegistryKey*) override { return 0; }
    LONG Close() override { return 0; }
    LONG Start() override { return 0; }
    LONG Stop() override { return 0; }
    // Answers at once that the module is stopping, so no thread waits here for a clock and periods
    // come only from the test's RunPeriod.
    LONG WaitForPeriod() override { return kivo::kLiveStopping; }
    LONG Flush() override { return 0; }
    LONG GetInputLatency(ULONG* samples) override {
        *samples = 0;
        return 0;
    }
    LONG GetOutputLatency(ULONG* samples) override {
        *samples = 0;
        return 0;
    }
    LONG EnumerateLives(kivo::HostAttachCallback, void*) override { return 0; }
    kivo::HostLiveKind Kind() const override { return kivo::HostLiveKind::Asio; }
};

TEST(ReWireNativeControlTest, DeviceChannelsReachTheVirtualASIOLiveInputs) {
    // Made before the registry keys, as it points the registry at a folder of its own. The fixture
    // is not used because the control brings its own VirtualASIO server.
    ReWireScope scope;
    scope.AddDevice(2);
    auto device = platform::RegistryKey::CurrentUser().Create(u"Software\\ReWireTest\\Device");
    ASSERT_TRUE(device);
    auto bridge = device.value.Create(u"ASIO\\VirtualASIO");
    ASSERT_TRUE(bridge);
    bridge.value.SetDword(u"Enabled", 1);
    bridge.value.SetDword(u"NbOfChannels", 2);
    // Declared before the control, so the module is still there when the control is destroyed.
    QuietAsio asio;
    kivo::CHostControl control(kFrame);
    control.SetFixedBlock(true);
    ASSERT_EQ(control.AttachLiveModule(&asio, 48000, 0, &device.value), 0);
    CWin32VNASIOBridgeEngineServer& server = *control.VirtualASIOServer();

    CRewire rewire{CRewire::Settings{3'600'000}};
    ASSERT_EQ(rewire.Open(1), S_OK);
    ASSERT_EQ(rewire.OpenReWire(), S_OK);

    // The graph reads what the client's outputs bring on the live records.
    struct Graph {
        CWin32VNASIOBridgeEngineServer* server;
        dsp::KernelEngineInstance* instance;
        std::vector<float> heard[2];
    } graph{&server, control.Instance(), {}};
    // The callback is a plain function pointer and can capture nothing, so the graph travels
    // through the user argument.
    control.SetFrameCallback(&graph, [](void* user, LONGLONG) {
        auto& g = *static_cast<Graph*>(user);
        // The control's offset table says where in the live's buffer the current block starts; the
        // range resolved below therefore covers the offset plus one frame.
        const std::int32_t offset = g.instance->offsets[dsp::kOffsetVirtualAsio];
        for (DWORD c = 0; c < 2; ++c) {
            const dsp::LiveEntry& live = *g.server->LiveOut(c);
            float* base =
                dsp::ProcessCoreAddressSpace().Resolve<float>(live.buffer, kFrame + offset);
            float* samples = base != nullptr ? base + offset : nullptr;
            // A block counts only if all its samples are equal. Otherwise -1 is recorded, which
            // none of the expected values 0, 1 and 2 can match, so a torn or missing block fails
            // the test.
            bool whole = samples != nullptr;
            for (DWORD i = 1; whole && i < kFrame; ++i) whole = samples[i] == samples[0];
            g.heard[c].push_back(whole ? samples[0] : -1.0f);
            g.server->LiveOut(c)->readFlag = 1;
        }
    });
    const auto& header = *server.Header();
    // The acknowledge count is compared with p itself, so the calls must run 1, 2, 3 without a
    // gap.
    const auto period = [&](DWORD p) {
        control.RunPeriod();
        return AwaitWord(header.acknowledgeCount, p);
    };
    ASSERT_TRUE(period(1));
    rewire.Housekeep();
    // The first buffer after the re-size is driven at period 2 and heard by the engine one
    // client buffer later, at period 3, and at every period after.
    for (DWORD p = 2; p <= 20; ++p) ASSERT_TRUE(period(p)) << p;
    // Taken away while the graph still exists, since the control outlives it and would otherwise
    // keep a dangling pointer.
    control.SetFrameCallback(nullptr, nullptr);
    rewire.Close();
    rewire.CloseReWire();
    for (DWORD c = 0; c < 2; ++c) {
        // One entry for the period before housekeeping and 19 for periods 2 to 20.
        ASSERT_EQ(graph.heard[c].size(), 20u);
        // Entries 0 and 1 are periods 1 and 2, which are silent; from entry 2, period 3, channel c
        // carries c + 1.
        for (std::size_t p = 0; p < 2; ++p) EXPECT_EQ(graph.heard[c][p], 0.0f) << p;
        for (std::size_t p = 2; p < 20; ++p)
            EXPECT_EQ(graph.heard[c][p], static_cast<float>(c + 1)) << "period " << p + 1;
    }
}

}  // namespace
}  // namespace tarn::com
