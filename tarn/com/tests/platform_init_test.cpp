/*
 * Runs a CManager through platform checks, initialisation, reset and teardown on logging back-ends
 * and faked machine services, then compares return codes, call order and state. The services, the
 * factories, the progress sink and the event and message-box sinks write to one shared Log(), so a
 * test clears it just before the step it judges and then picks out the entries it cares about.
 * Back-end behaviour is arranged through Made().configure, which has to be set before the
 * initialisation that makes the factories. The fixture holds the owning reference to its managers,
 * so resetting an entry of managers_ is what tears an engine down. After a test no named object of
 * its IPC scope may be left.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "iodevices/io_devices_manager.h"
#include "kivo/virtualasio/win32_bridge_server.h"
#include "platform/devices/rewire/mixer_library.h"
#include "platform/devices/sound/wave_mapper.h"
#include "platform/devices/rewire/test_peer.h"
#include "platform/com/task_memory.h"
#include "platform/core/format.h"
#include "platform/eventlog/eventlog.h"
#include "platform/eventlog/message_box.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/object_name.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/com/manager.h"
#include "tarn/com/platform/platform_services.h"
#include "tarn/com/tests/manager_fakes.h"
#include "tarn/kernel/rtx/io_devices_interfaces.h"
#include "vncommon/channel/io_devices_layout.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::com {
namespace {

using platform::RegistryKey;
using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;
using testing::FactoryScope;
using testing::Log;
using testing::LoggingFactory;
using testing::Made;
using testing::ServicesScope;

using Entries = std::vector<std::string>;

// The host's progress sink.
class InitSink : public ITarnInitAdviseSink {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // Fixed counts, because the sink is a member of the fixture and its lifetime does not depend
    // on references.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT ReportStatus(LPWSTR status) override {
        // The "status " prefix is part of the expected log lines, as in "status Load Effects", so
        // changing it breaks the sequence tests.
        Log().Add("status " + testing::Narrow(status));
        return S_OK;
    }
};

// Serves as the leak check: a named event still held by a manager shows up here as a file, so the
// list has to be empty once the managers are gone.
std::vector<std::string> ScopedObjects() { return platform::ScopedObjectFiles(); }

// Uses EXPECT and not ASSERT because a gtest ASSERT returns without a value, which a function
// returning a key cannot do. The explicit move is needed since returning a member of a local does
// not move it implicitly.
RegistryKey CreateKey(const RegistryKey& root, std::u16string_view path) {
    auto key = root.Create(path);
    EXPECT_TRUE(key.ok());
    return std::move(key.value);
}

class PlatformInitTest : public ::testing::Test {
public:
    void SetUp() override {
        // Comes first, so that the events the managers create later fall into this test's own
        // scope and the emptiness check at the end counts nothing from elsewhere.
        testing::UseOwnIpcScope();
        Log().Clear();
        // The setter hands back the sink it replaces, which is kept for TearDown. Codes are logged
        // as eight hex digits, so a test looks for text such as "report 0xC0020011".
        previousEvents_ = platform::SetEventSink([](const platform::EventRecord& r) {
            Log().Add(platform::Format("report 0x%08X", static_cast<unsigned>(r.code)));
        });
        // The caption filter is case sensitive: "Tarn error" is dropped, while a box captioned
        // "Tarn Error" is logged, and WithoutSettingsTheHostNamesItsBoards relies on that one.
        previousBoxes_ = platform::SetMessageBoxSink(
            [](const platform::MessageBoxRequest& box) {
                // The reporter's own boxes repeat its reports.
                if (box.caption == u"Tarn error") return platform::IDOK;
                Log().Add("box " + testing::Narrow(box.caption) + ": " + testing::Narrow(box.text));
                // The style can carry other flags beside the button type, so it is masked before
                // the comparison. A yes/no box gets the answer the test chose; other boxes are
                // simply acknowledged.
                return (box.style & platform::MB_TYPEMASK) == platform::MB_YESNO
                           ? g_boxAnswer.load()
                           : platform::IDOK;
            },
            false);
        // The answer is static and outlives a single test, so it is put back to yes before each
        // one.
        g_boxAnswer = platform::IDYES;
        // The privilege warning has a test of its own.
        CreateKey(RegistryKey::CurrentUser(), u"Software\\Corvane\\Tarn\\Application Specific")
            .SetDword(u"No Scheduling Priority Message", 1);
        // config_ is a subkey of home_. Board and Tessel settings go below config_, while the
        // effect list is read from home_.
        config_ = CreateKey(RegistryKey::CurrentUser(), u"Software\\Host\\Engine");
        home_ = CreateKey(RegistryKey::CurrentUser(), u"Software\\Host");
    }
    void TearDown() override {
        // The managers go before the sinks are put back, so what their teardown reports still
        // reaches this test's log, and before the scope is checked, because a live manager holds
        // named events. Entries that a test has already reset are empty by now.
        for (auto& m : managers_) m.Reset();
        platform::SetEventSink(std::move(previousEvents_));
        platform::SetMessageBoxSink(std::move(previousBoxes_), false);
        EXPECT_TRUE(ScopedObjects().empty());
    }

    // The owning reference stays in managers_ and the returned pointer is only borrowed: it
    // dangles after the matching Reset(). Tests that reset managers_.back() therefore depend on no
    // newer manager having been added.
    Object<CManager>* NewManager() {
        managers_.emplace_back();
        EXPECT_EQ(MakeObject<CManager>(managers_.back()), S_OK);
        managers_.back()->SetInitAdviseSink(&sink_);
        return managers_.back().Get();
    }

    // Two DSP cards with their drivers.
    void TwoDspCards() {
        // The device names and the DSP count have to agree: a TMOnd name for DSP 0 and for DSP 1,
        // and a count of 2.
        services_->openable = {u"\\\\.\\PNX1500", u"\\\\.\\TMOnd0", u"\\\\.\\TMOnd1"};
        services_->dspCount = 2;
    }
    // Writes the list below config_\Ondrel, with the position in the list as DSP number. {{1001,
    // 1}, {1002, 2}} gives BoardCount 2, Board0 with serial 1001 and mode 1, and Board1 with
    // serial 1002 and mode 2. Existing keys are written over, not cleared first.
    void ConfigureBoards(std::vector<std::pair<DWORD, DWORD>> boards /* serial, mode */) {
        RegistryKey ondrel = CreateKey(config_, u"Ondrel");
        ondrel.SetDword(u"BoardCount", static_cast<DWORD>(boards.size()));
        for (size_t n = 0; n < boards.size(); ++n) {
            RegistryKey b = CreateKey(ondrel, platform::FormatW(u"Board%d", static_cast<int>(n)));
            b.SetDword(u"TriMediaNumber", static_cast<DWORD>(n));
            b.SetDword(u"SerialNumber", boards[n].first);
            b.SetDword(u"DaughterCardType", 1);
            b.SetDword(u"ProcessingMode", boards[n].second);
        }
    }
    // Serial numbers of the boards as their back-ends report them, by DSP number.
    void BoardSerials(std::vector<LONG> serials) {
        // The list is captured by value because the function runs later, when a factory is made,
        // long after the parameter is gone. It replaces a configure function set earlier.
        Made().configure = [serials](LoggingFactory& f) {
            // Factories are made in board order; the DSP number is in the name's count.
            const size_t n =
                static_cast<size_t>(std::stoi(f.name.substr(f.name.find_first_of("0123456789"))));
            // A DSP number beyond the end of the list leaves the factory's own serial untouched.
            if (f.GetPlatformType() == kernel::kPlatformDspCards && n < serials.size())
                f.serial = serials[n];
        };
    }

    // Static so that the message-box lambda, which captures nothing, can read it.
    static inline std::atomic<int> g_boxAnswer{platform::IDYES};
    platform::testing::TempRegistry registry_;
    FactoryScope factories_;
    ServicesScope services_;
    InitSink sink_;
    RegistryKey config_, home_;
    // Declared after the registry, the factories, the services and the sink, so it is destroyed
    // before them; the managers hold a plain pointer to sink_. The deque grows without moving the
    // entries already in it.
    std::deque<ComPtr<Object<CManager>>> managers_;
    platform::EventSink previousEvents_;
    platform::MessageBoxSink previousBoxes_;
};

TEST_F(PlatformInitTest, IsPlateformPresentAnswersPerPlatformFlag) {
    TwoDspCards();
    Object<CManager>* m = NewManager();
    struct Case {
        const char* name;
        LONG type;
        std::function<void()> arrange;
        HRESULT hr;
        LONG present;
    };
    // The rows run in order on one manager and build on each other: a row's arrangement stays in
    // force for those after it. The ASIO key, for instance, is missing for "host without devices"
    // and exists from the next row on. Moving a row can change its expected answer.
    const Case cases[] = {
        {"no type", 0, {}, E_FAIL, 0},
        {"native", TarnPT_NATIVE, {}, S_OK, 0},
        {"kernel", TarnPT_KERNEL, {}, S_OK, 0},
        {"I/O devices alone", TarnPT_IODEVICES, {}, S_OK, 1},
        {"DSP cards", TarnPT_ONDREL, {}, S_OK, 1},
        // Asked once: the answer stays when the drivers go.
        {"DSP cards, cached", TarnPT_ONDREL, [&] { services_->openable.clear(); }, S_OK, 1},
        {"host without devices", TarnPT_HOST, {}, S_OK, 0},
        {"host with an ASIO driver", TarnPT_HOST,
         [] { CreateKey(RegistryKey::LocalMachine(), u"software\\asio\\Converter"); }, S_OK, 1},
        {"Tessel", TarnPT_RTXNATIVE, {}, S_OK, 1},
        {"Tessel without run time", TarnPT_RTXNATIVE, [&] { services_->runTime = false; }, S_OK, 0},
        {"Tessel, adapter service down", TarnPT_RTXNATIVE,
         [&] {
             // The run time, taken away by the row before, comes back first, so that the stopped
             // adapter service is the one reason left for a 0.
             services_->runTime = true;
             services_->nicService = false;
         },
         S_OK, 0},
        {"RAVENNA without adapter", TarnPT_RTXNATIVE | TarnPT_RAVENNA,
         [&] { services_->nicService = true; }, S_OK, 0},
        {"RAVENNA with adapter", TarnPT_RTXNATIVE | TarnPT_IODEVICES | TarnPT_RAVENNA,
         [&] { services_->nicPresent = true; }, S_OK, 1},
        {"RAVENNA and native", TarnPT_RAVENNA | TarnPT_NATIVE, {}, S_OK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows without an arrangement hold an empty std::function, and calling that would throw.
        if (c.arrange) c.arrange();
        // 7 is neither of the two answers, so the comparison also proves that the method writes
        // its result, even in the "no type" row, where it fails.
        LONG present = 7;
        EXPECT_EQ(m->IsPlateformPresent(static_cast<tagTarnPlateformType>(c.type), &present), c.hr);
        EXPECT_EQ(present, c.present);
    }
    EXPECT_EQ(m->IsPlateformPresent(TarnPT_HOST, nullptr), E_INVALIDARG);
    // The DSP check loads the DSP manager to get its answer and has to unload it again; a count
    // other than zero means that the pair came apart.
    EXPECT_EQ(services_->loads, 0);
}

// A wave system whose two devices report what a row gives.
class CapsWaveSystem final : public platform::wave::WaveSystem {
public:
    struct Device {
        platform::wave::MMRESULT result;
        WORD channels;
        DWORD formats;
    };
    CapsWaveSystem(Device in, Device out) : in_(in), out_(out) {}
    // The device number is ignored, so the row's description holds for whichever index is asked.
    // On an error the caps are left as the caller had them, and the result code is all the caller
    // can go by.
    platform::wave::MMRESULT GetCaps(UINT, bool input, platform::wave::WaveCaps* caps) override {
        const Device& d = input ? in_ : out_;
        if (d.result != platform::wave::MMSYSERR_NOERROR) return d.result;
        *caps = platform::wave::WaveCaps{};
        caps->channels = d.channels;
        caps->formats = d.formats;
        return platform::wave::MMSYSERR_NOERROR;
    }
    // No stream can be opened here, so the rows that expect true show that the check judges by
    // capabilities alone.
    platform::wave::MMRESULT Open(std::unique_ptr<platform::wave::WaveStream>*, UINT, bool,
                                  const platform::wave::WaveFormat*, platform::wave::WaveCallback,
                                  ULONG_PTR, DWORD) override {
        return platform::wave::MMSYSERR_NOTSUPPORTED;
    }

private:
    Device in_, out_;
};

TEST(WaveDevices, BothSidesMustTakeStereoAt44kIn16Bits) {
    using platform::wave::MMSYSERR_NODRIVER;
    // The stereo bit is the highest of the twelve in kAll, so kAll & ~k44Stereo16 is 0x7FF: a
    // device that claims the other formats and lacks just this one.
    constexpr DWORD kAll = 0xFFF, k44Stereo16 = 0x800;
    const CapsWaveSystem::Device stereo{0, 2, kAll};
    struct Case {
        const char* name;
        CapsWaveSystem::Device in, out;
        bool present;
    };
    // Each row that expects false spoils one property on one side and leaves the other side fully
    // able, so an input that is not checked cannot hide behind an output that is. The second row
    // has 8 output channels: two is a minimum, not an exact count.
    const Case cases[] = {
        {"stereo both ways", stereo, stereo, true},
        {"only the 44.1 kHz stereo 16-bit bit", {0, 2, k44Stereo16}, {0, 8, k44Stereo16}, true},
        {"mono input", {0, 1, kAll}, stereo, false},
        {"mono output", stereo, {0, 1, kAll}, false},
        {"no 44.1 kHz stereo 16-bit on output", stereo, {0, 2, kAll & ~k44Stereo16}, false},
        {"no 44.1 kHz stereo 16-bit on input", {0, 2, kAll & ~k44Stereo16}, stereo, false},
        {"no input device", {MMSYSERR_NODRIVER, 2, kAll}, stereo, false},
        {"no output device", stereo, {MMSYSERR_NODRIVER, 2, kAll}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapsWaveSystem system(c.in, c.out);
        EXPECT_EQ(HasStereoWaveDevices(system), c.present);
    }
}

// alsa-lib configured by the test alone: its default PCM is the one `definition` gives. Each
// configuration has a file of its own: alsa-lib rereads only a file it has not seen.
class AlsaDefaultPcm {
public:
    AlsaDefaultPcm(const std::string& definition, int index) {
        // The process id keeps test processes running side by side apart, and the index keeps the
        // configurations of one run apart.
        dir_ = std::filesystem::temp_directory_path() /
               ("tarn-wave-" + std::to_string(::getpid()) + "-" + std::to_string(index));
        std::filesystem::create_directories(dir_);
        // The stream is a temporary that closes at the end of the statement, so the text is in the
        // file before the environment variable points alsa-lib to it.
        std::ofstream(dir_ / "asoundrc") << "pcm.!default " << definition << "\n";
        ::setenv("ALSA_CONFIG_PATH", (dir_ / "asoundrc").c_str(), 1);
    }
    ~AlsaDefaultPcm() {
        ::unsetenv("ALSA_CONFIG_PATH");
        std::filesystem::remove_all(dir_);
    }

private:
    std::filesystem::path dir_;
};

// The wave devices of alsa-lib make the host platform present; no ASIO driver is registered.
TEST_F(PlatformInitTest, TheHostIsPresentWithAlsaWaveDevicesAndNoAsioDriver) {
    Object<CManager>* m = NewManager();
    // Switches the faked services over to the machine's real wave layer, which is alsa-lib with
    // the configuration given below.
    services_->realWaveDevices = true;
    // A registered ASIO driver would make the host present by itself, and the answers below would
    // then say nothing about the wave devices.
    ASSERT_FALSE(RegistryKey::LocalMachine().Open(u"software\\asio"));
    std::vector<std::pair<std::string, std::string>> pcms = {
        {"a null device", "{ type null }"},
        {"a device that is not there", "{ type hw card 99 }"},
    };
    // A loopback or dummy card, where the machine has one.
    std::ifstream cards("/proc/asound/cards");
    // Card names stand in brackets in this list, so the search is for "[Loopback" or "[Dummy". On
    // a machine without the file the loop does not run and the two fixed rows remain.
    for (std::string line; std::getline(cards, line);) {
        for (const char* card : {"Loopback", "Dummy"}) {
            if (line.find(std::string("[") + card) != std::string::npos)
                pcms.emplace_back(card, std::string("{ type hw card ") + card + " }");
        }
    }
    // The same manager is asked in each round and has to turn from 1 to 0 between the first two
    // rows. The host answer is thus worked out anew on each call, unlike the DSP answer, which is
    // kept.
    for (std::size_t i = 0; i < pcms.size(); ++i) {
        const auto& [name, definition] = pcms[i];
        SCOPED_TRACE(name);
        AlsaDefaultPcm pcm(definition, static_cast<int>(i));
        LONG present = 7;
        EXPECT_EQ(m->IsPlateformPresent(TarnPT_HOST, &present), S_OK);
        EXPECT_EQ(present, name == "a device that is not there" ? 0 : 1);
    }
}

TEST_F(PlatformInitTest, InitRefusesTesselTypesAndTheRealTimeHostBeforeAnything) {
    Object<CManager>* m = NewManager();
    const auto hive = registry_.Hive("HKEY_LOCAL_MACHINE.reg");
    // The whole hive file is compared before and after, so a refused call that wrote any value to
    // the local machine key would be noticed.
    const std::string before = platform::testing::ReadFile(hive);
    struct Case {
        LONG type;
        tagTarnRunningMode mode;
    };
    for (const Case& c : {Case{TarnPT_RTXNATIVE, TarnRM_RENDER}, Case{0x2FFFF, TarnRM_REALTIME},
                          Case{TarnPT_RTXNATIVE | TarnPT_IODEVICES, TarnRM_REALTIME},
                          Case{TarnPT_HOST, TarnRM_REALTIME}}) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(m->Init(static_cast<tagTarnPlateformType>(c.type), c.mode, &home_), E_INVALIDARG);
    }
    // Refusal has to come before any side effect: no registry write, no back-end made, no state
    // set. The same manager is then initialised successfully, so a refused call must not use it
    // up.
    EXPECT_EQ(platform::testing::ReadFile(hive), before);
    EXPECT_TRUE(Made().made.empty());
    EXPECT_FALSE(m->State().IsInitialised());
    // The host renders without a live device: no platform check holds it back.
    EXPECT_EQ(m->Init(TarnPT_HOST, TarnRM_RENDER, &home_), S_OK);
    EXPECT_TRUE(m->State().IsInitialised());
    EXPECT_EQ(m->State().BoardCount(), 1u);
    EXPECT_EQ(m->State().MainHandler()->PlatformType(), kernel::kPlatformNativeHost);
    // Initialised once; the engine reset is the way to start again.
    EXPECT_EQ(m->Init(TarnPT_HOST, TarnRM_RENDER, &home_), E_FAIL);
}

// The native host's one board lists what its engine carries (the live device's channels, the
// playback engine's streams), so that a studio can acquire and patch them like any board's.
TEST_F(PlatformInitTest, TheHostsBoardListsItsResources) {
    Object<CManager>* m = NewManager();
    ASSERT_EQ(m->Init(TarnPT_HOST, TarnRM_RENDER, &home_), S_OK);
    // A render on the host makes a single back-end, which is why index 0 below is the host's.
    ASSERT_EQ(Made().made.size(), 1u);
    const LoggingFactory* host = Made().made.at(0);
    int listed = 0;
    // The count must be exactly one: none would leave the board without resources, and a second
    // pass would list them twice.
    for (const auto& call : host->calls) listed += call.name == "EnumerateResources" ? 1 : 0;
    EXPECT_EQ(listed, 1);
}

// Every studio draws its audio data from one memory manager, made by the first initialisation.
TEST_F(PlatformInitTest, TheFirstInitialisationMakesTheSharedMemoryManager) {
    Object<CManager>* m = NewManager();
    ComPtr<ITarnAudioData2> data;
    // Before the first initialisation there is no memory manager to draw from, so both requests
    // fail instead of making one on demand.
    EXPECT_EQ(m->Studios().GetTarnAudioData2(TarnSDT_32BIT, 0, 16, data.ReleaseAndGetAddressOf()),
              E_FAIL);
    EXPECT_EQ(m->Studios().FreeAudioDataPool(), E_FAIL);
    ASSERT_EQ(m->Init(TarnPT_HOST, TarnRM_RENDER, &home_), S_OK);
    studio::CTarnMemoryManager* memory = m->Studios().GetMemoryManager();
    ASSERT_NE(memory, nullptr);
    ASSERT_EQ(m->Studios().GetTarnAudioData2(TarnSDT_32BIT, 0, 16, data.ReleaseAndGetAddressOf()),
              S_OK);
    data.Reset();
    // 16 samples of 32 bits are 16 * 4 = 64 bytes. They are counted after the buffer was released,
    // which shows that a released buffer stays in the pool until FreeAudioDataPool drops it.
    EXPECT_EQ(memory->AudioDataPool().Bytes(), 64u);
    EXPECT_EQ(m->Studios().FreeAudioDataPool(), S_OK);
    EXPECT_EQ(memory->AudioDataPool().Bytes(), 0u);
    ComPtr<ITarnGainSegments> gains;
    EXPECT_EQ(m->Studios().GetTarnGainSegments(2, gains.ReleaseAndGetAddressOf()), S_OK);
}

TEST_F(PlatformInitTest, DspCardsInitialiseStepByStepAndASecondEngineFindsThemTaken) {
    TwoDspCards();
    ConfigureBoards({{1001, 1}, {1002, 2}});
    BoardSerials({1001, 1002});
    Object<CManager>* first = NewManager();
    // Cleared after the manager is made, so that the sequence below starts with the initialisation
    // itself.
    Log().Clear();
    ASSERT_EQ(first->InitEx(TarnMT_STANDARD, nullptr, 0, &config_, &home_), S_OK);
    // The order is the contract. Both boards are identified before either is initialised, the
    // board number is read right after a board's Init, and the hardware checks wait until both
    // boards are up. Roles come last, 0 for the first board and 1 for the second. The modes 1 and
    // 2 are those from the settings. "report" is among the filters so that an unexpected report
    // breaks the comparison.
    EXPECT_EQ(Log().Only({"services.", "board", "status", "report"}),
              (Entries{
                  "services.LoadDspManager",
                  // the platform check
                  "services.LoadDspManager",
                  "services.UnloadDspManager",
                  // the programmable logic of boards not known to be clean
                  "services.IdentifyDSPBoard 0",
                  "services.IdentifyDSPBoard 1",
                  "status Initializing board 1",
                  "board0.Init dsp=0 first=1 monitor=1 config=2 mode=1 manager=1 depth=1 block=64",
                  "board0.GetBoardNumber",
                  "status Initializing board 2",
                  "board1.Init dsp=1 first=0 monitor=0 config=2 mode=2 manager=1 depth=1 block=64",
                  "board1.GetBoardNumber",
                  "board0.HardwareCheck",
                  "board1.HardwareCheck",
                  "status Initializing Multi-boards system",
                  "board0.SetMultiBoardRole 0",
                  "board1.SetMultiBoardRole 1",
                  "status Load Effects",
              }));
    EXPECT_TRUE(first->State().IsInitialised());
    EXPECT_EQ(first->State().BoardCount(), 2u);
    EXPECT_EQ(first->State().ProcessingMode(1), 2);
    EXPECT_EQ(first->State().BoardSerialNumber(1), 1002u);
    EXPECT_EQ(first->State().MainHandler(), first->State().BoardHandler(0));
    EXPECT_EQ(first->State().m_nPlateformType, TarnPT_ONDREL);
    // 99 stands for a missing key, so that it cannot be mistaken for a stored 0 or 1.
    auto fpga = [](int dsp) {
        auto key = RegistryKey::CurrentUser().Open(
            platform::FormatW(u"Software\\Corvane\\Tarn\\TriMedia\\Board%d", dsp));
        return key ? key.value.QueryDword(u"ResetFPGA").value : 99u;
    };
    // The flag is 1 while an engine runs and goes back to 0 on a clean stop, as checked further
    // down. An engine that ends without that stop leaves the 1 behind, which marks the board as
    // not known to be clean.
    EXPECT_EQ(fpga(0), 1u);
    EXPECT_EQ(fpga(1), 1u);

    // Another engine on the machine finds both boards running and opens none.
    Object<CManager>* second = NewManager();
    Log().Clear();
    EXPECT_EQ(second->InitEx(TarnMT_STANDARD, nullptr, 0, &config_, &home_), E_FAIL);
    EXPECT_TRUE(Log().Contains("report 0xC0020011"));
    // The refusal comes before the boards are touched: identifying one would disturb the engine
    // that is running on it.
    EXPECT_TRUE(Log().Only({"services.IdentifyDSPBoard", "board"}).empty());
    EXPECT_EQ(second->State().BoardCount(), 0u);

    // A clean stop leaves the boards known to be clean and free for the next engine.
    managers_.front().Reset();
    EXPECT_EQ(fpga(0), 0u);
    EXPECT_EQ(fpga(1), 0u);
    // The refused manager goes too before the loads are counted, so a load it kept after failing
    // would show.
    managers_.back().Reset();
    EXPECT_EQ(services_->loads, 0);
}

TEST_F(PlatformInitTest, DspCardsRefuseBadSettingsAndBoardFailures) {
    TwoDspCards();
    struct Case {
        const char* name;
        std::function<void(PlatformInitTest&)> arrange;
        HRESULT hr;
        const char* report;
    };
    // The first four rows concern the settings or their match with the boards and end in E_ABORT
    // without an expected report. The last two are failures of the boards themselves and end in
    // E_FAIL with a report code of their own.
    const Case cases[] = {
        {"no board count",
         [](PlatformInitTest& t) {
             // Deleting the key and making it again leaves an empty one, so that the missing value
             // is tested and not a missing key.
             t.config_.DeleteTree(u"Ondrel");
             CreateKey(t.config_, u"Ondrel");
         },
         E_ABORT, nullptr},
        {"more boards than DSPs",
         [](PlatformInitTest& t) { CreateKey(t.config_, u"Ondrel").SetDword(u"BoardCount", 3); },
         E_ABORT, nullptr},
        {"processing mode out of range",
         [](PlatformInitTest& t) {
             t.ConfigureBoards({{1001, 1}, {1002, 7}});
         },
         E_ABORT, nullptr},
        {"serial number mismatch",
         [](PlatformInitTest& t) {
             // The second board still reports 1002 while the settings now ask for 5555, so the
             // comparison of the two fails.
             t.ConfigureBoards({{1001, 1}, {5555, 2}});
         },
         E_ABORT, nullptr},
        {"hardware error",
         [](PlatformInitTest&) {
             Made().configure = [](LoggingFactory& f) {
                 // This function replaces the one from BoardSerials, so it has to supply the
                 // matching serials itself; otherwise the serial check could end the start before
                 // the hardware check is reached.
                 f.serial = f.name == "board0" ? 1001 : 1002;
                 if (f.name == "board1") f.hardwareError = 20;
             };
         },
         E_FAIL, "report 0xC0020010"},
        {"master role refused",
         [](PlatformInitTest&) {
             Made().configure = [](LoggingFactory& f) {
                 f.serial = f.name == "board0" ? 1001 : 1002;
                 // The cast relies on the logging factory's control being a LoggingControl. Only
                 // the first board refuses its role, so the start fails at the last stage before
                 // the effects.
                 if (f.name == "board0")
                     static_cast<testing::LoggingControl*>(f.control.get())->roleStatus = 1;
             };
         },
         E_FAIL, "report 0xC0020012"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Good settings, a new set of factories and matching serials come first, and the row then
        // spoils one thing. The arrangement has to come last because some rows replace what these
        // lines set. The new Factories object also matters to the rows that look for "board0" and
        // "board1" by name.
        ConfigureBoards({{1001, 1}, {1002, 2}});
        Made() = testing::Factories{};
        BoardSerials({1001, 1002});
        c.arrange(*this);
        Object<CManager>* m = NewManager();
        Log().Clear();
        EXPECT_EQ(m->InitEx(TarnMT_STANDARD, nullptr, 0, &config_, &home_), c.hr);
        EXPECT_FALSE(m->State().IsInitialised());
        if (c.report != nullptr) {
            EXPECT_TRUE(Log().Contains(c.report));
        }
        // The failed manager is released inside the loop, so that the next row finds the boards
        // free and a named object left by the failure is pinned on the row that caused it.
        managers_.back().Reset();
        EXPECT_TRUE(ScopedObjects().empty());
    }
}

TEST_F(PlatformInitTest, WithoutSettingsTheHostNamesItsBoards) {
    TwoDspCards();
    BoardSerials({1001, 1002});
    ULONG two[] = {0, 1};
    Object<CManager>* m = NewManager();
    // Naming two boards without a settings key is refused with a box. The refusal leaves no board
    // behind, and the same manager then starts with a null list and 0xFFFFFFFF as count.
    EXPECT_EQ(m->InitEx2(TarnMT_STANDARD, two, 2, nullptr, &home_, nullptr), E_FAIL);
    EXPECT_TRUE(Log().Contains("box Tarn Error: We support only one board"));
    EXPECT_EQ(m->State().BoardCount(), 0u);
    // Every DSP, in order.
    EXPECT_EQ(m->InitEx2(TarnMT_STANDARD, nullptr, 0xFFFFFFFFu, nullptr, &home_, nullptr), S_OK);
    EXPECT_EQ(m->State().BoardCount(), 2u);
    EXPECT_EQ(m->State().BoardSerialNumber(0), 1001u);
}

TEST_F(PlatformInitTest, OneDspCardGoesTheCoreWay) {
    services_->openable = {u"\\\\.\\PNX1700", u"\\\\.\\TMOnd0"};
    services_->dspCount = 1;
    Object<CManager>* m = NewManager();
    Log().Clear();
    ASSERT_EQ(m->InitEx(TarnMT_STANDARD, nullptr, 0, nullptr, &home_), S_OK);
    // Without settings the board gets config=0 and mode=6, where the configured pair got config=2
    // and modes 1 and 2. A lone board takes role 2 instead of 0 or 1, and the multi-board status
    // does not appear.
    EXPECT_EQ(
        Log().Only({"services.IdentifyDSPBoard", "board", "status"}),
        (Entries{"services.IdentifyDSPBoard 0", "status Initializing the board",
                 "board0.Init dsp=0 first=1 monitor=1 config=0 mode=6 manager=1 depth=1 block=64",
                 "board0.GetBoardNumber", "board0.HardwareCheck", "board0.SetMultiBoardRole 2",
                 "status Load Effects"}));
    EXPECT_EQ(m->State().BoardCount(), 1u);
    EXPECT_TRUE(m->State().IsInitialised());
}

// A Tessel engine with I/O device nodes, as the settings describe it.
void ConfigureTessel(RegistryKey& config, DWORD latency) {
    RegistryKey tessel = CreateKey(config, u"Tessel");
    tessel.SetDword(u"Tessel Latency", latency);
    RegistryKey devices = CreateKey(tessel, u"IODevices");
    // The count has to match the IODevicesNode keys made below it.
    devices.SetDword(u"IODevicesNodesCount", 2);
    CreateKey(devices, u"IODevicesNode0").SetQword(u"NodeID", 0x1122334455667788ull);
    CreateKey(devices, u"IODevicesNode1").SetQword(u"NodeID", 0x99ull);
    RegistryKey vasio = CreateKey(tessel, u"VirtualASIO");
    vasio.SetDword(u"Enabled", 1);
    // This number arrives at the back-end as startChannels when the network side starts.
    vasio.SetDword(u"NbOfChannels", 16);
    // The name is stored on config_ itself, not below the Tessel key, and is handed to the
    // back-end as startName.
    config.SetString(u"ApplicationName", u"Workstation");
}

TEST_F(PlatformInitTest, TesselEngineStartsOncePerMachine) {
    ConfigureTessel(config_, 1);
    const auto type = static_cast<tagTarnPlateformType>(TarnPT_RTXNATIVE | TarnPT_IODEVICES);
    Object<CManager>* first = NewManager();
    Log().Clear();
    ASSERT_EQ(first->InitPlatforms(TarnMT_STANDARD, type, nullptr, 0, &config_, &home_, nullptr),
              S_OK);
    // The boot selection is checked before the back-end is initialised, and the network starts
    // after that. Latency 1 gives block=32 here; latency 0 gives block=16 in the RAVENNA test.
    EXPECT_EQ(
        Log().Only({"services.IsTessel", "tessel", "report"}),
        (Entries{"services.IsTesselBootSelected",
                 "tessel0.Init dsp=0 first=1 monitor=0 config=5 mode=6 manager=1 depth=8 block=32",
                 "tessel0.StartCoreNetwork"}));
    EXPECT_TRUE(first->State().IsTesselEngine());
    EXPECT_EQ(first->State().MainHandler(), first->State().TesselHandler());
    EXPECT_TRUE(first->State().IsInitialised());
    // What the network side was given.
    const LoggingFactory* tessel = Made().made.at(0);
    EXPECT_EQ(tessel->startChannels, 16u);
    EXPECT_EQ(tessel->startName, u"Workstation");
    EXPECT_EQ(tessel->startBoards, 0u);
    // The block as checked here: a flag in byte 0, a 32-bit mode at 4, the node count in byte 8
    // and 8-byte node ids from 16 on, so node 1 lies at 16 + 8 = 24. The fields are copied out
    // with memcpy because the bytes are not objects of those types.
    const std::vector<BYTE>& settings = tessel->startSettings;
    ASSERT_EQ(settings.size(), kernel::kIODevicesSettingsSize);
    ULONG mode = 0;
    ULONGLONG node0 = 0, node1 = 0;
    std::memcpy(&mode, settings.data() + 4, 4);
    std::memcpy(&node0, settings.data() + 16, 8);
    std::memcpy(&node1, settings.data() + 24, 8);
    EXPECT_EQ(settings[0], 1);
    EXPECT_EQ(mode, 1u);
    EXPECT_EQ(settings[8], 2);
    EXPECT_EQ(node0, 0x1122334455667788ull);
    EXPECT_EQ(node1, 0x99ull);

    // A second engine on the same machine is refused through the engine's named event.
    Object<CManager>* second = NewManager();
    Log().Clear();
    EXPECT_EQ(second->InitPlatforms(TarnMT_STANDARD, type, nullptr, 0, &config_, &home_, nullptr),
              E_FAIL);
    EXPECT_TRUE(Log().Contains("report 0xC0020206"));
    EXPECT_FALSE(second->State().IsTesselEngine());
    // The refused start must leave no handler behind, or the manager would seem to drive an engine
    // that belongs to another.
    EXPECT_EQ(second->State().MainHandler(), nullptr);

    // Once the first is gone the engine is free again.
    managers_.front().Reset();
    Object<CManager>* third = NewManager();
    EXPECT_EQ(third->InitPlatforms(TarnMT_STANDARD, type, nullptr, 0, &config_, &home_, nullptr),
              S_OK);
}

TEST_F(PlatformInitTest, ReWireRunsOnTheEnginesVirtualASIOWhenEnabledForIt) {
    namespace rw = platform::rewire;
    ConfigureTessel(config_, 1);
    // ConfigureTessel wrote 1 here. The value 2 takes its place and is the one with which the
    // start also brings up ReWire.
    CreateKey(config_, u"Tessel\\VirtualASIO").SetDword(u"Enabled", 2);
    const std::string peerPath = TARN_REWIRE_PEER;
    // Each char is widened by itself, which is right for a path in plain ASCII.
    CreateKey(RegistryKey::LocalMachine(), rw::kLibraryKey)
        .SetString(rw::kLibraryValue, std::u16string(peerPath.begin(), peerPath.end()));
    // The manager loads the same file through the registry value above. The counters read through
    // this handle follow what the manager opens, so both work on one loaded instance.
    auto peer = platform::rtx::Library::Load(peerPath);
    ASSERT_TRUE(peer);
    // The peer's counters and devices are cleared first, so the counts below start from zero; then
    // a single device is added.
    peer->Find<rw::peer::ResetFunction>(rw::peer::kResetName)();
    peer->Find<rw::peer::AddDeviceFunction>(rw::peer::kAddDeviceName)(2, rw::peer::kConstant, 8);
    // Reads the counters afresh on each call, so the same helper serves both before and after the
    // teardown.
    const auto stats = [&] {
        rw::peer::Stats s{};
        peer->Find<rw::peer::GetStatsFunction>(rw::peer::kGetStatsName)(&s);
        return s;
    };
    // The engine's VirtualASIO block, served here in the test's process.
    std::array<std::int32_t, dsp::kOffsetTableSize> offsets{};
    kivo::virtualasio::CWin32VNASIOBridgeEngineServer server(
        kivo::virtualasio::EngineOffsetTable(offsets), nullptr, {0});
    // Served before the engine starts, so that the block is there when the ReWire side connects to
    // it during InitPlatforms.
    ASSERT_EQ(server.Open(2, 64, u"Engine"), S_OK);

    const auto type = static_cast<tagTarnPlateformType>(TarnPT_RTXNATIVE | TarnPT_IODEVICES);
    Object<CManager>* m = NewManager();
    ASSERT_EQ(m->InitPlatforms(TarnMT_STANDARD, type, nullptr, 0, &config_, &home_, nullptr),
              S_OK);
    EXPECT_TRUE(m->State().m_bReWireActive);
    EXPECT_EQ(stats().open, 1);
    EXPECT_EQ(stats().openDevices, 1u);
    ASSERT_NE(m->State().m_rewire.Client(), nullptr);
    EXPECT_EQ(std::u16string(m->State().m_rewire.Client()->GetConnectedEventName()),
              channel::kVirtualASIORtxClientMarkerName);
    // ITarnReWire answers for the library now.
    ITarnReWire& rewire = m->Effects();
    LONG closeOK = -1;
    // The peer's answer is set to 0 and then to 1, and the manager has to follow both times, so
    // the value comes from the library and is neither fixed nor remembered. The start value of -1
    // shows that it is written at all.
    peer->Find<rw::peer::SetCloseOKFunction>(rw::peer::kSetCloseOKName)(0);
    EXPECT_EQ(rewire.IsReWireCloseOK(&closeOK, 0), S_OK);
    EXPECT_EQ(closeOK, 0);
    peer->Find<rw::peer::SetCloseOKFunction>(rw::peer::kSetCloseOKName)(1);
    EXPECT_EQ(rewire.IsReWireCloseOK(&closeOK, 0), S_OK);
    EXPECT_EQ(closeOK, 1);
    // A studio the host cannot follow is refused with the query's answer.
    EXPECT_EQ(rewire.SetReWireStudio(static_cast<ITarnReWire*>(&rewire)), E_NOINTERFACE);

    managers_.back().Reset();
    // Releasing the manager has to close the device and the library. The counters can still be
    // read because the test's own handle keeps the peer loaded.
    EXPECT_EQ(stats().open, 0);
    EXPECT_EQ(stats().openDevices, 0u);
}

TEST_F(PlatformInitTest, TesselStopsWhereItsBackEndOrItsSettingsAreMissing) {
    struct Case {
        const char* name;
        LONG type;
        std::function<void(PlatformInitTest&)> arrange;
        HRESULT hr;
        const char* report;
    };
    const Case cases[] = {
        {"no latency setting", TarnPT_RTXNATIVE | TarnPT_IODEVICES,
         [](PlatformInitTest& t) {
             // As with the boards, an empty key replaces the full one, so the latency value is
             // missing but its parent exists.
             t.config_.DeleteTree(u"Tessel");
             CreateKey(t.config_, u"Tessel");
         },
         E_ABORT, nullptr},
        {"not booted for the engine", TarnPT_RTXNATIVE | TarnPT_IODEVICES,
         [](PlatformInitTest& t) { t.services_->bootSelected = false; }, E_FAIL,
         "report 0xC0020242"},
        {"no I/O devices key", TarnPT_RTXNATIVE | TarnPT_IODEVICES,
         [](PlatformInitTest& t) { t.config_.DeleteTree(u"Tessel\\IODevices"); }, E_FAIL, nullptr},
        {"neither boards nor I/O devices", TarnPT_RTXNATIVE, [](PlatformInitTest&) {}, E_ABORT,
         nullptr},
        {"the network side starts nothing", TarnPT_RTXNATIVE | TarnPT_IODEVICES,
         [](PlatformInitTest&) {
             // S_FALSE is a success code and passes a SUCCEEDED test, yet the start has to treat
             // it as nothing started and end with E_ABORT.
             Made().configure = [](LoggingFactory& f) { f.answers["StartCoreNetwork"] = S_FALSE; };
         },
         E_ABORT, nullptr},
        {"no back-end", TarnPT_RTXNATIVE | TarnPT_IODEVICES,
         [](PlatformInitTest&) { kernel::SetFactoryMaker(kernel::kPlatformTessel, nullptr); },
         E_FAIL, "report 0xC0020201"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes back what an earlier row deleted, then restores the boot selection, the configure
        // function and the registered maker. The row's own change follows, so these lines have to
        // stay above it.
        ConfigureTessel(config_, 2);
        services_->bootSelected = true;
        Made().configure = nullptr;
        kernel::SetFactoryMaker(kernel::kPlatformTessel,
                                &testing::MakeLoggingFactory<kernel::kPlatformTessel>);
        c.arrange(*this);
        Object<CManager>* m = NewManager();
        Log().Clear();
        EXPECT_EQ(m->InitPlatforms(TarnMT_STANDARD, static_cast<tagTarnPlateformType>(c.type),
                                   nullptr, 0, &config_, &home_, nullptr),
                  c.hr);
        if (c.report != nullptr) {
            EXPECT_TRUE(Log().Contains(c.report));
        }
        EXPECT_FALSE(m->State().IsTesselEngine());
        managers_.back().Reset();
        EXPECT_TRUE(ScopedObjects().empty());
    }
}

// The Tessel control as the host I/O devices manager reaches the engine's devices: two nodes;
// leaving configuration mode answers that the devices changed; the rate question `rateMask`.
class EngineDevices final : public iodevices::CIODevicesManagerBase {
public:
    HRESULT SendIODeviceIOControl(BYTE, BYTE, BYTE, DWORD code, BYTE subCode, const BYTE*, WORD,
                                  BYTE* output, WORD outputSize, DWORD) override {
        // Recorded before any check, so a request that is then refused is on the list too.
        codes.push_back(code);
        // Answers "changed" in the first byte, provided that there is a buffer of at least one
        // byte to take it.
        if (code == channel::CONDUVA_IOCONTROL_LEAVE_CONFIGURATION_MODE && output != nullptr &&
            outputSize >= 1)
            output[0] = 1;
        if (code == channel::CONDUVA_IOCONTROL_SAMPLING_RATE &&
            subCode == channel::kSamplingRateGet) {
            // The failure comes before the buffer is looked at, which lets a row play an engine
            // that does not answer. A successful answer is 8 bytes: the mask in the first four,
            // zeros in the rest.
            if (FAILED(rateResult)) return rateResult;
            if (output == nullptr || outputSize < 8) return E_INVALIDARG;
            std::memcpy(output, &rateMask, 4);
            std::memset(output + 4, 0, 4);
        }
        return S_OK;
    }
    HRESULT OpenDeviceSharedMemory(BYTE, BYTE, void**, DWORD*) override { return E_NOTIMPL; }
    HRESULT CloseDeviceSharedMemory(void*) override { return E_NOTIMPL; }
    // The record holds the count in byte 0 and 8-byte entries from offset 8, with the address in
    // the first six bytes of an entry. Node 0 lies at 8 and ends in 0x0C, node 1 lies at 16 and
    // ends in 0x0D. The record is filled even when infoResult is a failure, so a caller has to go
    // by the result and not by the content.
    HRESULT GetDevicesInfo(BYTE (&info)[channel::kIODevicesInfoRecordSize]) override {
        ++infoRequests;
        std::memset(info, 0, sizeof info);
        info[0] = 2;
        for (BYTE n = 0; n < 2; ++n) {
            const BYTE mac[6] = {0x00, 0x1D, 0xC1, 0x0A, 0x0B, static_cast<BYTE>(0x0C + n)};
            std::memcpy(info + 8 + 8 * n, mac, sizeof mac);
        }
        return infoResult;
    }
    HRESULT GetLiveInInfo(DWORD, BYTE*) override { return E_NOTIMPL; }
    HRESULT GetLiveOutInfo(DWORD, BYTE*) override { return E_NOTIMPL; }
    HRESULT GetMonitorInfo(DWORD, BYTE*) override { return E_NOTIMPL; }

    std::vector<DWORD> codes;
    int infoRequests = 0;
    HRESULT infoResult = S_OK;
    DWORD rateMask = 512;  // 48 kHz
    HRESULT rateResult = S_OK;
};

class ResetLoggingBus : public IBusRouting {
public:
    HRESULT ResetBusRouting() override {
        Log().Add("bus.Reset");
        return S_OK;
    }
};

TEST_F(PlatformInitTest, TheTesselStartHandsTheEngineDevicesToTheHostAndTheStopTakesThemBack) {
    struct Case {
        const char* name;
        LONG type;
        HRESULT infoResult;
        ULONG nodes;    // host nodes once the engine runs
        HRESULT query;  // the manager's answer for the I/O devices manager's interface
    };
    // In the second row the device query fails, but the engine still starts. What changes is that
    // the host has no nodes and the manager does not answer for the devices interface.
    const Case cases[] = {
        {"I/O devices platform", TarnPT_RTXNATIVE | TarnPT_IODEVICES, S_OK, 2, S_OK},
        {"the engine has no devices", TarnPT_RTXNATIVE | TarnPT_IODEVICES, E_FAIL, 0,
         E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigureTessel(config_, 1);
        // Lives for one round of the loop, and the handler is given its address, so the manager
        // has to be released before the round ends.
        EngineDevices devices;
        devices.infoResult = c.infoResult;
        Object<CManager>* m = NewManager();
        m->Platform().SetBusRouting(std::make_unique<ResetLoggingBus>());
        // How many host nodes were left when the Tessel handler, which owns the transport, went.
        ULONG nodesWhenTheEngineWent = 99;
        Made().configure = [&](LoggingFactory& f) {
            f.ioDevices = &devices;
            // Runs while the manager is being taken down, at a point where its state can still be
            // read. The nodes reach the devices through the handler's transport, so they have to
            // be gone by then.
            f.onDestroy = [&] {
                nodesWhenTheEngineWent = m->State().m_IODevicesManager.NodeCount();
            };
        };
        // Starts as a valid pointer to prove that a refused query sets it to null.
        void* out = &devices;
        EXPECT_EQ(m->QueryInterface(IID_IIODevicesManager, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        ASSERT_EQ(m->InitPlatforms(TarnMT_STANDARD, static_cast<tagTarnPlateformType>(c.type),
                                   nullptr, 0, &config_, &home_, nullptr),
                  S_OK);
        EXPECT_EQ(devices.infoRequests, 1);
        EXPECT_EQ(m->State().m_IODevicesManager.NodeCount(), c.nodes);
        EXPECT_EQ(m->QueryInterface(IID_IIODevicesManager, &out), c.query);
        if (c.query == S_OK) {
            auto* manager = static_cast<IIODevicesManager*>(out);
            IIODeviceNode* node = nullptr;
            // The address is passed as little-endian words: bytes 00 1D C1 0A read as 0x0AC11D00
            // and bytes 0B 0D as 0x0D0B. That is the second node, whose address ends in 0x0D.
            EXPECT_EQ(manager->FindNode(0x0AC11D00, 0x0D0B, &node), S_OK);
            EXPECT_EQ(node, m->State().m_IODevicesManager.Node(1));
            // FindNode handed out a reference, which is given back here.
            if (node != nullptr) node->Release();
            // A device change reaches the manager's routing through the sink it registered.
            Log().Clear();
            // Clears the codes sent during the start, so that the list below holds just the
            // entering and the leaving.
            devices.codes.clear();
            EXPECT_EQ(manager->EnterConfigurationMode(), S_OK);
            LONG changed = 0;
            EXPECT_EQ(manager->LeaveConfigurationMode(&changed), S_OK);
            EXPECT_EQ(changed, 1);
            EXPECT_EQ(Log().Only({"bus."}), Entries{"bus.Reset"});
            EXPECT_EQ(devices.codes,
                      (std::vector<DWORD>{channel::CONDUVA_IOCONTROL_ENTER_CONFIGURATION_MODE,
                                          channel::CONDUVA_IOCONTROL_LEAVE_CONFIGURATION_MODE}));
            // The reference from the query has to go before the Reset below, which counts on being
            // the last release.
            manager->Release();
        }
        managers_.back().Reset();
        // 99 would mean that the handler was not destroyed at all, 2 that it went while the nodes
        // still stood.
        EXPECT_EQ(nodesWhenTheEngineWent, 0u);
        Made().configure = nullptr;
    }
}

TEST_F(PlatformInitTest, TheManagerReportsTheRateTheEnginesDevicesStartedAt) {
    CreateKey(RegistryKey::LocalMachine(), u"Software\\Corvane\\Tarn\\Ravenna")
        .SetString(u"WebAppPath", u"/srv/node");
    services_->nicPresent = true;
    const LONG network = TarnPT_RTXNATIVE | TarnPT_IODEVICES;
    struct Case {
        const char* name;
        LONG type;
        DWORD rateMask;
        HRESULT rateResult;
        tagTarnSamplingRate reported;
        ULONG nodeHz;  // what the node heard as it started; 0: no node
    };
    // Mask 512 is read as 48000 and mask 64 as 96000. A failed question and an unknown mask both
    // fall back to 44100 without failing the start. In the row with RAVENNA the node hears the
    // rate as well.
    const Case cases[] = {
        {"network node at 48 kHz", network, 512, S_OK, TarnSR_48000, 0},
        {"network node at 96 kHz", network, 64, S_OK, TarnSR_96000, 0},
        {"node told before it starts", network | TarnPT_RAVENNA, 512, S_OK, TarnSR_48000, 48000},
        {"the engine does not answer", network, 512, E_FAIL, TarnSR_44100, 0},
        {"a rate the manager does not know", network, 0x80000000, S_OK, TarnSR_44100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigureTessel(config_, 1);
        EngineDevices devices;
        devices.rateMask = c.rateMask;
        devices.rateResult = c.rateResult;
        std::vector<LONG> rates;  // what the engine was asked to run at
        Made().configure = [&](LoggingFactory& f) {
            f.ioDevices = &devices;
            f.answers["IsSamplingRateSupported"] = S_OK;
            f.answers["IsAudioModeSupported"] = S_OK;
            f.answers["SetSamplingRate"] = S_OK;
            f.answers["SyncSamplingRate"] = S_OK;
            // The existing handler is copied before it is replaced, and the new one calls it
            // first, so the calls are still logged.
            auto logged = f.onCall;
            f.onCall = [&rates, logged](const kernel::testing::Call& call) {
                logged(call);
                // The second argument carries the address of a LONG that takes the answer; writing
                // 1 there says yes to any rate and any audio mode.
                if (call.name == "IsSamplingRateSupported" || call.name == "IsAudioModeSupported")
                    *reinterpret_cast<LONG*>(call.args[1]) = 1;
                if (call.name == "SetSamplingRate")
                    rates.push_back(static_cast<LONG>(call.args[0]));
            };
        };
        services_->nodeStartRate = 0;
        Object<CManager>* m = NewManager();
        ASSERT_EQ(m->InitPlatforms(TarnMT_STANDARD, static_cast<tagTarnPlateformType>(c.type),
                                   nullptr, 0, &config_, &home_, nullptr),
                  S_OK);
        // Taken from the engine, never sent to it.
        EXPECT_TRUE(rates.empty());
        // A start value that no row expects, so a getter that wrote nothing would be noticed.
        tagTarnSamplingRate rate = TarnSR_DONTCHANGE;
        EXPECT_EQ(m->GetSamplingRate(&rate), S_OK);
        EXPECT_EQ(rate, c.reported);
        ULONG hz = 0;
        EXPECT_EQ(m->GetRealSamplingRate(&hz), S_OK);
        EXPECT_EQ(hz, static_cast<ULONG>(GetSamplingRateHz(c.reported)));
        // Studio graphs are built at the handler's rate.
        EXPECT_EQ(m->State().TesselHandler()->SamplingRate(), c.reported);
        EXPECT_EQ(services_->nodeStartRate, c.nodeHz);

        // A host's own choice still reaches the engine.
        const tagTarnSamplingRate other = c.reported == TarnSR_44100 ? TarnSR_48000 : TarnSR_44100;
        EXPECT_EQ(m->SetSamplingRate(other), S_OK);
        // Exactly one entry: the start sent none, and the host's choice is sent once.
        EXPECT_EQ(rates, std::vector<LONG>{other});
        EXPECT_EQ(m->GetSamplingRate(&rate), S_OK);
        EXPECT_EQ(rate, other);
        // Released while the devices and the rate list of this round still exist, since the
        // configured functions refer to both. The function itself is cleared next for the same
        // reason.
        managers_.back().Reset();
        Made().configure = nullptr;
    }
}

TEST_F(PlatformInitTest, RavennaNeedsItsAdapterAndStartsTheNode) {
    ConfigureTessel(config_, 0);
    CreateKey(RegistryKey::LocalMachine(), u"Software\\Corvane\\Tarn\\Ravenna")
        .SetString(u"WebAppPath", u"/srv/node");
    services_->nicPresent = true;
    const auto type =
        static_cast<tagTarnPlateformType>(TarnPT_RTXNATIVE | TarnPT_IODEVICES | TarnPT_RAVENNA);
    Object<CManager>* m = NewManager();
    Log().Clear();
    ASSERT_EQ(m->InitPlatforms(TarnMT_STANDARD, type, nullptr, 0, &config_, &home_, nullptr), S_OK);
    // The adapter is looked for in the platform check and then on both sides of
    // SetAdapterBindings, before the back-end is initialised. The node starts last, once the
    // network side is up. The settings give a path but no port, and the node is started with 8080.
    EXPECT_EQ(
        Log().Only({"services.", "tessel"}),
        (Entries{"services.IsTesselNICPresent", "services.IsTesselBootSelected",
                 "services.IsTesselNICPresent", "services.SetAdapterBindings 0",
                 "services.IsTesselNICPresent",
                 "tessel0.Init dsp=0 first=1 monitor=0 config=5 mode=6 manager=1 depth=8 block=16",
                 "tessel0.StartCoreNetwork", "services.StartRavennaNode /srv/node 8080"}));
    const std::vector<BYTE>& settings = Made().made.at(0)->startSettings;
    ASSERT_EQ(settings.size(), kernel::kIODevicesSettingsSize);
    ULONG mode = 0;
    std::memcpy(&mode, settings.data() + 4, 4);
    // With RAVENNA the block differs from the plain Tessel one: the mode is 2 instead of 1, and
    // the two configured node ids give way to a single entry that holds the adapter's address.
    EXPECT_EQ(mode, 2u);
    EXPECT_EQ(settings[8], 1);
    const BYTE mac[6] = {0x00, 0x1B, 0x21, 0x0A, 0xFF, 0x03};
    EXPECT_EQ(std::memcmp(settings.data() + 16, mac, 6), 0);

    // An adapter that never gets its address back is reported after twenty looks.
    Object<CManager>* lost = NewManager();
    Log().Clear();
    services_->addressCalls = 2;  // the platform check and the first look only
    EXPECT_EQ(lost->InitPlatforms(TarnMT_STANDARD, type, nullptr, 0, &config_, &home_, nullptr),
              E_FAIL);
    EXPECT_TRUE(Log().Contains("report 0xC0020241"));
    // Twenty looks with a pause between them make 19 pauses, none after the last look. The
    // back-end is not reached.
    EXPECT_EQ(Log().Only({"services.Sleep"}).size(), 19u);
    EXPECT_EQ(Log().Only({"tessel"}).size(), 0u);
}

// A preamp object that holds the sinks it is given, as a back-end's does.
class FakePreamp : public IPreamp, public IRavennaASIO {
public:
    // Hands out the second interface without counting it, since the object lives on the test's
    // stack and its counts are fixed.
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IRavennaASIO) {
            *out = static_cast<IRavennaASIO*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    // Takes a reference on the sink as a real holder would. The tests can then see whether such
    // references keep the manager alive.
    HRESULT AdvisePreampSink(IPreampAdviseSink* sink) override {
        sink->AddRef();
        preampSink = sink;
        Log().Add("preamp.Advise");
        return S_OK;
    }
    HRESULT UnadvisePreampSink(IPreampAdviseSink* sink) override {
        // The sink taken back has to be the one that was given. The pointer is cleared before the
        // release, so the object is not left pointing at a sink it no longer holds.
        EXPECT_EQ(sink, preampSink);
        Log().Add("preamp.Unadvise");
        preampSink = nullptr;
        sink->Release();
        return S_OK;
    }
    HRESULT AdviseRavennaASIOSink(IRavennaASIOAdviseSink* sink) override {
        sink->AddRef();
        asioSink = sink;
        Log().Add("asio.Advise");
        return S_OK;
    }
    HRESULT UnadviseRavennaASIOSink(IRavennaASIOAdviseSink* sink) override {
        EXPECT_EQ(sink, asioSink);
        Log().Add("asio.Unadvise");
        asioSink = nullptr;
        sink->Release();
        return S_OK;
    }
    HRESULT Preamp_IsChannelAvailable(ULONG, LONG*) override { return E_NOTIMPL; }
    HRESULT Preamp_ActionA() override { return E_NOTIMPL; }
    HRESULT Preamp_ActionB() override { return E_NOTIMPL; }
    HRESULT Preamp_SetInputMode(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT Preamp_SetGain(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT Preamp_SetPhase(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT Preamp_SetLowCut(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT Preamp_Set48V(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT Preamp_SetPad(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT Preamp_SetInsert(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT Preamp_ResetChannel(ULONG) override { return E_NOTIMPL; }
    HRESULT Preamp_ActionC() override { return E_NOTIMPL; }
    IPreampAdviseSink* preampSink = nullptr;
    IRavennaASIOAdviseSink* asioSink = nullptr;
};

TEST_F(PlatformInitTest, TheHostsPreampHoldsTheManagerWithoutKeepingItAlive) {
    FakePreamp preamp;
    Made().configure = [&preamp](LoggingFactory& f) {
        // The object has two interface bases, and the cast chooses the IPreamp one; the other is
        // reached through QueryInterface.
        f.preampObject = static_cast<IPreamp*>(&preamp);
    };
    Object<CManager>* m = NewManager();
    ASSERT_EQ(m->Init(TarnPT_HOST, TarnRM_RENDER, &home_), S_OK);
    EXPECT_NE(preamp.preampSink, nullptr);
    EXPECT_NE(preamp.asioSink, nullptr);
    // Only the host's reference counts.
    EXPECT_EQ(m->AddRef(), 2u);
    EXPECT_EQ(m->Release(), 1u);
    bool destroyed = false;
    Made().made.at(0)->onDestroy = [&destroyed] { destroyed = true; };
    Log().Clear();
    // The last release tears the engine down; the sinks are let go on the way, once.
    managers_.back().Reset();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(preamp.preampSink, nullptr);
    EXPECT_EQ(preamp.asioSink, nullptr);
    // Exactly one entry for each sink, the preamp's first: a second unadvise would release a
    // reference that is no longer held.
    EXPECT_EQ(Log().Only({"preamp.", "asio."}), (Entries{"preamp.Unadvise", "asio.Unadvise"}));
}

TEST_F(PlatformInitTest, TheEngineResetRunsAloneAndBuildsTheHostEngineAgain) {
    FakePreamp preamp;
    Made().configure = [&preamp](LoggingFactory& f) {
        f.preampObject = static_cast<IPreamp*>(&preamp);
    };
    Object<CManager>* m = NewManager();
    ASSERT_EQ(m->Init(TarnPT_HOST, TarnRM_RENDER, &home_), S_OK);
    kernel::CKernelHandler* handler = m->State().MainHandler();
    CStudioData* studio = m->Studios().AddStudioData(std::make_unique<CStudioData>());
    // A registered studio blocks the reset, because its data was made on the engine that would go
    // away. Removing the record makes the same call succeed.
    EXPECT_EQ(m->Platform().ResetEngine(), E_FAIL);
    m->Studios().RemoveStudioData(studio);
    Log().Clear();
    ASSERT_EQ(m->Platform().ResetEngine(), S_OK);
    // The sinks are taken back from the old back-end before the new one is initialised and are
    // advised again after that. The name host1 shows that a second factory was made.
    EXPECT_EQ(
        Log().Only({"host", "preamp.", "asio."}),
        (Entries{"preamp.Unadvise", "asio.Unadvise",
                 "host1.Init dsp=0 first=1 monitor=0 config=0 mode=6 manager=1 depth=1 block=64",
                 "preamp.Advise", "asio.Advise"}));
    EXPECT_EQ(m->State().MainHandler(), handler);  // the handler stays, its back-end is new
    EXPECT_TRUE(m->State().IsInitialised());
    // The count is again 1 before and 2 after, so advising the sinks a second time added no
    // reference to the manager.
    EXPECT_EQ(m->AddRef(), 2u);
    EXPECT_EQ(m->Release(), 1u);
    managers_.back().Reset();
    EXPECT_EQ(preamp.preampSink, nullptr);
}

// A studio whose creation was inside, counted, when the reset asked to run alone registers its
// record before its call ends: the reset must look for studios and acquisitions once it runs
// alone, not only before, or it builds the engine again under a studio made on the old one.
TEST_F(PlatformInitTest, TheEngineResetLooksForStudiosInUseOnceItRunsAlone) {
    using namespace std::chrono_literals;
    Object<CManager>* m = NewManager();
    ASSERT_EQ(m->Init(TarnPT_HOST, TarnRM_RENDER, &home_), S_OK);
    std::atomic<CStudioData*> made{nullptr};
    std::thread creation([m, &made] {
        // Counts this thread as inside the manager until the end of its scope. The reset has to
        // wait for that, so the studio is registered before the reset can run alone.
        CManagerCallGuard call(m->State().m_guard);
        // Waits until the reset has asked to run alone, for at most 4000 * 5 ms = 20 s, so that a
        // reset that does not ask cannot hang the test.
        for (int i = 0; i < 4000 && !m->State().m_guard.IsExclusive(); ++i)
            std::this_thread::sleep_for(5ms);
        made = m->Studios().AddStudioData(std::make_unique<CStudioData>());
    });
    // The reset must not begin before the other thread is counted, or it would find the manager
    // idle and the case would not arise.
    for (int i = 0; i < 4000 && m->State().m_guard.BusyCount() == 0; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(m->State().m_guard.BusyCount(), 1);
    Log().Clear();
    EXPECT_EQ(m->Platform().ResetEngine(), E_FAIL);
    // Joined before the pointer and the studio count are read, so that the registration is
    // complete.
    creation.join();
    EXPECT_TRUE(Log().Only({"host"}).empty());  // no back-end was made again
    EXPECT_EQ(m->Studios().StudioCount(), 1u);
    EXPECT_TRUE(m->State().IsInitialised());

    m->Studios().RemoveStudioData(made.load());
    // Works once the studio is gone, so the refused reset gave up its claim to run alone.
    EXPECT_EQ(m->Platform().ResetEngine(), S_OK);
    EXPECT_TRUE(m->State().IsInitialised());
}

// An effect factory that answers its name.
class FakeEffectFactory : public ITarnEffectFactoryEx {
public:
    explicit FakeEffectFactory(std::u16string name) : name_(std::move(name)) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_ITarnEffectFactoryEx || iid == IID_IUnknown) {
            AddRef();
            *out = static_cast<ITarnEffectFactoryEx*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override { return static_cast<ULONG>(--refs); }
    HRESULT GetUID(GUID*) override { return E_NOTIMPL; }
    // The string is allocated with CoTaskMemAlloc, so the caller has to free it. The terminator is
    // counted: "Zeta" takes (4 + 1) * 2 = 10 bytes.
    HRESULT GetName(LPWSTR* name) override {
        *name = static_cast<LPWSTR>(CoTaskMemAlloc((name_.size() + 1) * sizeof(WCHAR)));
        std::memcpy(*name, name_.c_str(), (name_.size() + 1) * sizeof(WCHAR));
        return S_OK;
    }
    HRESULT GetUserInterfaceUID(GUID*) override { return E_NOTIMPL; }
    // Starts at 1 for the test's own hold on the stack object, so a value of 1 later means that
    // nobody else still has a reference. Reaching zero deletes nothing.
    std::atomic<int> refs{1};

private:
    std::u16string name_;
};

TEST_F(PlatformInitTest, EffectFactoriesLoadUnlessSwitchedOffAndKeepNameOrder) {
    const char* a = "{00000000-0000-0000-0000-00000000000A}";
    const char* b = "{00000000-0000-0000-0000-00000000000B}";
    const char* c = "{00000000-0000-0000-0000-00000000000C}";
    const char* d = "{00000000-0000-0000-0000-00000000000D}";
    RegistryKey effects = CreateKey(home_, u"TarnEffects");
    // The value decides whether an effect is loaded. "Disabled for now" and "OFF" switch it off,
    // while an empty text still loads it and merely leaves its status line without a name.
    effects.SetString(platform::W(a), u"Zeta Reverb");
    effects.SetString(platform::W(b), u"Disabled for now");
    effects.SetString(platform::W(c), u"");
    effects.SetString(platform::W(d), u"OFF");
    FakeEffectFactory zeta(u"Zeta"), alpha(u"alpha"), never(u"never");
    services_->instances[a] = &zeta;
    services_->instances[b] = &never;
    services_->instances[c] = &alpha;
    services_->instances[d] = &never;
    Object<CManager>* m = NewManager();
    Log().Clear();
    ASSERT_EQ(m->Init(TarnPT_HOST, TarnRM_RENDER, &home_), S_OK);
    EXPECT_EQ(Log().Only({"status Load", "services.CreateInstance", "host0.LoadEffectCode"}),
              (Entries{"status Load Effects", "status Load Effects - Zeta Reverb",
                       std::string("services.CreateInstance ") + a, "host0.LoadEffectCode",
                       "status Load Effects - ", std::string("services.CreateInstance ") + c,
                       "host0.LoadEffectCode"}));
    // Loading follows the registry, Zeta before alpha, but the list is sorted by the names that
    // the factories give. Case is ignored: by character code "Zeta" would come before "alpha".
    ASSERT_EQ(m->State().m_lstEffectFactories.size(), 2u);
    EXPECT_EQ(m->State().m_lstEffectFactories.at(0), &alpha);
    EXPECT_EQ(m->State().m_lstEffectFactories.at(1), &zeta);
    // The two switched-off entries share this object, and its untouched count shows that neither
    // was picked up.
    EXPECT_EQ(never.refs, 1);
    managers_.back().Reset();
    EXPECT_EQ(zeta.refs, 1);
    EXPECT_EQ(alpha.refs, 1);
}

TEST_F(PlatformInitTest, TimecodeEventsTakeTheFirstFreeIndexWhenAsked) {
    config_.SetDword(u"NewTimeCodeEventName", 1);
    // Makes the host platform count as present, so that InitPlatforms can get as far as the
    // events.
    CreateKey(RegistryKey::LocalMachine(), u"software\\asio\\Converter");
    // Held for the whole test, so that index 0 stays in use while the manager looks for a free
    // one.
    auto taken =
        platform::NamedEvent::Create(u"TarnTimecodeEvent0", platform::ResetMode::Manual, false);
    ASSERT_NE(taken, nullptr);
    Object<CManager>* m = NewManager();
    ASSERT_EQ(m->InitPlatforms(TarnMT_STANDARD, TarnPT_HOST, nullptr, 0, &config_, &home_, nullptr),
              S_OK);
    // Only the first name with index 0 is taken, yet both names move to 1: the two events share
    // one index.
    EXPECT_EQ(m->State().m_strTimeCodeEventName, u"TarnTimecodeEvent1");
    EXPECT_EQ(m->State().m_strMidFrameTimeCodeEventName, u"TarnMidFrameTimecodeEvent1");
    // The manager holds both events while it lives.
    EXPECT_NE(platform::NamedEvent::Open(u"TarnTimecodeEvent1"), nullptr);
    EXPECT_NE(platform::NamedEvent::Open(u"TarnMidFrameTimecodeEvent1"), nullptr);
    Object<CManager>* plain = NewManager();
    // A manager that has not been initialised still carries the default name, without an index.
    EXPECT_EQ(plain->State().m_strTimeCodeEventName, u"SorrelTimecodeEvent");
}

TEST_F(PlatformInitTest, DecliningThePrivilegeWarningEndsTheInitialisation) {
    // SetUp turned the warning off for the other tests; 0 turns it on again here.
    CreateKey(RegistryKey::CurrentUser(), u"Software\\Corvane\\Tarn\\Application Specific")
        .SetDword(u"No Scheduling Priority Message", 0);
    CreateKey(RegistryKey::LocalMachine(), u"software\\asio\\Converter");
    g_boxAnswer = platform::IDNO;
    Object<CManager>* m = NewManager();
    Log().Clear();
    EXPECT_EQ(m->InitPlatforms(TarnMT_STANDARD, TarnPT_HOST, nullptr, 0, &config_, &home_, nullptr),
              E_FAIL);
    EXPECT_TRUE(Log().Contains("report 0xC0020210"));
    EXPECT_EQ(Log().Only({"box Tarn Warning"}).size(), 1u);
    // The refusal comes before any back-end is made, and the same manager can be started
    // afterwards with the other answer.
    EXPECT_TRUE(Made().made.empty());
    // Answered yes, the engine starts.
    g_boxAnswer = platform::IDYES;
    EXPECT_EQ(m->InitPlatforms(TarnMT_STANDARD, TarnPT_HOST, nullptr, 0, &config_, &home_, nullptr),
              S_OK);
    // A process that holds the privilege is not asked, and neither is a render.
    services_->schedulingPrivilege = true;
    Object<CManager>* privileged = NewManager();
    Log().Clear();
    EXPECT_EQ(privileged->InitPlatforms(TarnMT_STANDARD, TarnPT_HOST, nullptr, 0, &config_, &home_,
                                        nullptr),
              S_OK);
    services_->schedulingPrivilege = false;
    Object<CManager>* render = NewManager();
    EXPECT_EQ(render->Init(TarnPT_HOST, TarnRM_RENDER, &home_), S_OK);
    // The log was last cleared before the privileged start, so this covers both that start and the
    // render.
    EXPECT_TRUE(Log().Only({"box", "report"}).empty());
}

}  // namespace
}  // namespace tarn::com
