// The tessel and dspcards platforms of the example UI host: the real-time core with one
// simulated DSP board as I/O, or two simulated boards alone. Each board carries a daughter card
// (a MADI card, and an AES/EBU card on the second board) that its program answers for, so the
// pages list the card's channels; the programs also answer what the monitoring windows ask
// (presence, the input clock, sensors, loads), moving slowly.

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "examples/ui_platforms.h"
#include "platform/devices/dspcard/daughter_card_sim.h"
#include "platform/devices/dspcard/dsp_card.h"
#include "platform/devices/dspcard/dsp_driver.h"
#include "platform/devices/tesselmemory/tessel_memory_driver.h"
#include "tarn/com/tests/dspcard_machine.h"
#include "tarn/com/tests/tessel_machine.h"

namespace ui_host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::com::ComPtr;
using platform::devices::dspcard::DspCard;
using platform::devices::dspcard::DspCardClock;
using platform::devices::dspcard::DspMailboxPeer;
using platform::devices::dspcard::MailboxAnswer;
using platform::devices::dspcard::MailboxRequest;
using platform::devices::dspcard::SimulatedDaughterCard;
using platform::devices::dspcard::TriMediaMachine;
using tessel_machine::Check;

constexpr std::uint32_t kCardsMemoryPhysical = 0x77000000;
constexpr std::uint32_t kCardsMemorySize = 0x100000;
constexpr std::uint32_t kCardSerials[2] = {4811, 4812};

// The daughter card of a board, with what its program says of it to the windows: the audio
// interface it is and the signals it reports present (word clock, MADI and MADI's word clock
// on the MADI card; the first two pairs on the AES/EBU card). The manager's settings name the
// card's type.
struct Fitted {
    SimulatedDaughterCard::Setup (*setup)();
    std::uint32_t audioInterface;
    std::uint32_t present;
    DWORD type;
};
constexpr Fitted kMadi{&SimulatedDaughterCard::Madi, 6, 2 | 4096 | 8192, 2};
constexpr Fitted kAesEbu{&SimulatedDaughterCard::AesEbu, 7, 65536 | 131072, 4};
// The dspcards boards in order; the tessel board carries the first.
constexpr Fitted kFitted[2] = {kMadi, kAesEbu};

// A figure that drifts around `centre` by up to `swing` over a minute or so, each board a little
// apart, so a window read seconds later shows other digits.
float Drift(std::chrono::steady_clock::time_point since, std::uint32_t board, float centre,
            float swing) {
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    return centre + swing * static_cast<float>(std::sin(t / 9.0 + board));
}

// The figures a card program answers by parameter, drifting: the input clock's jitter (ns),
// the board's temperature (degrees), its rails (V) and the FPGA's current (A).
struct Sensor {
    std::uint32_t parameter;
    float centre, swing;
};
constexpr Sensor kSensors[] = {
    {49, 37.5f, 8},      {71, 41.5f, 3},      {72, 1.198f, 0.01f}, {73, 0.312f, 0.02f},
    {74, 2.503f, 0.01f}, {75, 3.297f, 0.01f}, {76, 5.012f, 0.02f},
};

std::uint32_t Bits(float v) {
    return std::bit_cast<std::uint32_t>(v);
}

// What a card program answers the windows: its parameters (serial, revision, sensors, input
// clock), its status block, its card's audio interface and its loads.
void AnswerWindows(DspMailboxPeer& peer, std::uint32_t board, std::uint32_t serial,
                   std::uint32_t ioBlock, const Fitted& card) {
    const auto since = std::chrono::steady_clock::now();
    if (ioBlock == 0) ioBlock = peer.Place("\0\0\0\0\0\0\0\0", 8);
    peer.SetAnswer(50, MailboxAnswer{ioBlock, 0, 0});
    const std::uint32_t status[3] = {card.present, 0, 0};
    peer.SetAnswer(103, MailboxAnswer{peer.Place(status, sizeof status), 0, 0});
    peer.SetResponder(92, [=](const MailboxRequest& r) {
        if (r.words[0] == 33) return MailboxAnswer{35, 0, 0};  // a revision whose sensors are read
        if (r.words[0] == 48)  // the input clock's deviation, in ppm
            return MailboxAnswer{
                static_cast<std::uint32_t>(std::lround(Drift(since, board, 150, 40))), 0, 0};
        if (r.words[0] == 77) return MailboxAnswer{0, 1, 0};  // the -12 V rail does not answer
        for (const Sensor& sensor : kSensors)
            if (sensor.parameter == r.words[0])
                return MailboxAnswer{Bits(Drift(since, board, sensor.centre, sensor.swing)), 0, 0};
        return MailboxAnswer{serial, 0, 0};
    });
    peer.SetResponder(104, [face = card.audioInterface](const MailboxRequest& r) {
        return MailboxAnswer{r.words[2] == face ? 1u : 0u, 0, 0};
    });
    // The processor's real-time and background loads.
    peer.SetResponder(35, [=](const MailboxRequest&) {
        return MailboxAnswer{Bits(Drift(since, board, 0.35f, 0.15f)),
                             Bits(Drift(since, board + 1, 0.1f, 0.05f)), 0};
    });
}

// What both platforms do on the manager: the timecode, the studio's patch, the lock.
class CardsPlatform : public Platform {
public:
    std::string Lock() override {
        LONG present = 0;
        if (!timeCode_ || timeCode_->IsTimeCodePresent(&present) != S_OK) return "no timecode";
        return present != 0 ? lockedTo_ : "timecode absent";
    }
    bool LoopsBack() const override { return false; }
    bool TransportWaitsForTimecode() const override { return true; }

    // Playback streams 1-2 through strips 1-2 and masters 1-2 to lives out 1-2; the masters
    // also feed record streams 1-2, the boards' inputs carrying nothing here. The host sets the
    // mixer to unity. Where the boards take no streams (`streams_` false) the studio runs
    // without them.
    ComPtr<ITarnStudio> MakeStudio(ITarnManager9& manager) override {
        ComPtr<ITarnStudio> studio;
        HRESULT hr = CreateStudio(manager, studio.ReleaseAndGetAddressOf());
        Check(hr == S_OK && studio, "a studio of 2 strips and 2 buses is created", hr);
        if (!studio || !streams_) return studio;
        const auto source = [&](tagTarnSourceType type, ULONG id) {
            tagTarnSOURCE s{type, id, TarnOM_EXCLUSIVE};
            ULONG_PTR handle = 0;
            return studio->AcquireSource(&s, &handle) == S_OK ? handle : 0;
        };
        const auto target = [&](tagTarnTargetType type, ULONG id) {
            tagTarnTARGET t{type, id, TarnOM_EXCLUSIVE};
            ULONG_PTR handle = 0;
            return studio->AcquireTarget(&t, &handle) == S_OK ? handle : 0;
        };
        // Each step said by itself, so a failed one is named.
        bool patched = true;
        const auto step = [&](HRESULT result, const std::string& what) {
            if (!patched) return;
            Check(result == S_OK, what.c_str(), result);
            patched = result == S_OK;
        };
        for (ULONG c = 0; c < 2; ++c) {
            const std::string n = std::to_string(c + 1);
            step(studio->Patch(source(TarnST_PLAYSTREAM, c), target(TarnTT_MIXER, c)),
                 "playback stream " + n + " is patched to strip " + n);
            const ULONG_PTR master = source(TarnST_MASTER, c);
            step(studio->Patch(master, target(TarnTT_LIVEOUT, c)),
                 "master " + n + " is patched to live out " + n);
            step(studio->RegisterPlaybackStream(c), "playback stream " + n + " is registered");
            tagTarnTARGET stream{TarnTT_RECORDSTREAM, c, TarnOM_EXCLUSIVE};
            ULONG_PTR recordStream = 0;
            step(manager.AcquireTarget(&stream, &recordStream),
                 "record stream " + n + " is acquired");
            step(studio->PlaybackRecordPrePatch(master, recordStream, TRUE),
                 "master " + n + " also feeds record stream " + n);
            step(studio->RegisterRecordStream(c), "record stream " + n + " is registered");
        }
        return patched ? studio : nullptr;
    }

    void Stop() override {
        if (timeCode_) timeCode_->Stop();
        timeCode_.Reset();
    }

protected:
    virtual HRESULT CreateStudio(ITarnManager9& manager, ITarnStudio** studio) {
        return manager.CreateStudio(2, 2, studio);
    }
    // 48 kHz and the timecode running.
    bool Run(ITarnManager9& manager) {
        HRESULT hr = manager.SetSamplingRate(TarnSR_48000);
        Check(hr == S_OK, "the platform runs at 48 kHz", hr);
        if (hr != S_OK) return false;
        hr = manager.QueryInterface(IID_ITarnTimeCode, timeCode_.ReleaseAndGetVoidAddressOf());
        if (hr == S_OK) hr = timeCode_->Start();
        Check(hr == S_OK, "the timecode starts", hr);
        return hr == S_OK;
    }

    std::string lockedTo_;
    bool streams_ = true;
    ComPtr<ITarnTimeCode> timeCode_;
};

// Two boards, a card program on each, the library alone on them.
class DspCardsPlatform final : public CardsPlatform {
public:
    explicit DspCardsPlatform(const Paths& paths) : paths_(paths) {
        // The studio's sync source is the master board's internal clock, which is what
        // "I/O Status" lights.
        lockedTo_ = "the boards' internal clock";
        // The boards' simulated programs carry no audio streams.
        streams_ = false;
    }
    ~DspCardsPlatform() override { End(); }
    const char* Name() const override { return "dspcards"; }
    ULONG LostPeriodBits() const override { return TarnHS_MSC_AUDIO_ENGINE_DROP; }

    bool Prepare(std::string* why) override {
        std::error_code ec;
        root_ =
            fs::temp_directory_path(ec) / ("example_ui_host-cards-" + std::to_string(::getpid()));
        if (ec) {
            *why = "no temporary folder: " + ec.message();
            root_.clear();
            return false;
        }
        if (!dspcard_files::InstallFiles(root_, paths_.managerLibraries, paths_.driverFiles)) {
            *why = "the boards' files cannot be installed in " + root_.string();
            return false;
        }
        boards_ = dspcard_files::InstallTwoBoards(kCardsMemoryPhysical, kCardsMemorySize);
        if (!boards_.machine || boards_.peers.size() != 2) {
            *why = "the two simulated boards cannot be installed";
            return false;
        }
        for (std::uint32_t i = 0; i < 2; ++i) {
            AnswerWindows(*boards_.peers[i], i, kCardSerials[i], 0, kFitted[i]);
            cards_[i] = std::make_unique<SimulatedDaughterCard>(*boards_.peers[i],
                                                                kFitted[i].setup());
            // The boards' PCI channels carry some load, as their drivers count it.
            if (auto* driver = boards_.machine->Driver(i)) driver->SetPciCounters(0, 3 + 2 * i, 0);
        }
        return true;
    }

    bool Start(ITarnManager9& manager) override {
        platform::RegistryKey config = tessel_machine::CreateKey(
            platform::RegistryKey::CurrentUser(), u"Software\\Host\\Engine");
        platform::RegistryKey home =
            tessel_machine::CreateKey(platform::RegistryKey::CurrentUser(), u"Software\\Host");
        platform::RegistryKey ondrel = tessel_machine::CreateKey(config, u"Ondrel");
        ondrel.SetDword(u"BoardCount", 2);
        for (DWORD n = 0; n < 2; ++n) {
            platform::RegistryKey b =
                tessel_machine::CreateKey(ondrel, n == 0 ? u"Board0" : u"Board1");
            b.SetDword(u"TriMediaNumber", n);
            b.SetDword(u"SerialNumber", kCardSerials[n]);
            b.SetDword(u"DaughterCardType", kFitted[n].type);
            b.SetDword(u"ProcessingMode", n + 1);
        }
        const HRESULT hr = manager.InitPlatforms(TarnMT_STANDARD, TarnPT_ONDREL, nullptr, 0,
                                                 &config, &home, nullptr);
        Check(hr == S_OK, "the DSP-card platform starts on both boards", hr);
        return hr == S_OK && Run(manager);
    }

    // On the first board alone: the boards' capacities for a studio spread over both are not
    // read.
    HRESULT CreateStudio(ITarnManager9& manager, ITarnStudio** studio) override {
        ULONG strips[2] = {1, 1}, buses[2] = {1, 1};
        return manager.CreateStudioEx3(1, 2, 2, strips, 2, 2, buses, 0, nullptr, 1280, studio);
    }

    void Stop() override {
        CardsPlatform::Stop();
        // Ended here, the back-ends do not wait out the programs' exit time.
        if (boards_.machine)
            for (std::uint32_t dsp = 0; dsp < 2; ++dsp) boards_.machine->EndProgram(dsp);
    }

    void End() override {
        for (auto& card : cards_) card.reset();
        boards_.peers.clear();
        boards_.machine.reset();
        if (!root_.empty()) {
            std::error_code ec;
            fs::remove_all(root_, ec);
            root_.clear();
        }
    }

private:
    const Paths paths_;
    fs::path root_;
    dspcard_files::TwoBoards boards_;
    // Answering on the peers: they go before them.
    std::unique_ptr<SimulatedDaughterCard> cards_[2];
};

// The real-time core with one board as I/O, its periods ticked at the audio rate's pace.
class TesselPlatform final : public CardsPlatform {
public:
    explicit TesselPlatform(const Paths& paths) : paths_(paths) {
        lockedTo_ = "the board's period clock";
    }
    ~TesselPlatform() override { End(); }
    const char* Name() const override { return "tessel"; }
    ULONG LostPeriodBits() const override { return TarnHS_MSC_AUDIO_ENGINE_DROP; }

    bool Prepare(std::string* why) override {
        std::error_code ec;
        root_ =
            fs::temp_directory_path(ec) / ("example_ui_host-tessel-" + std::to_string(::getpid()));
        if (ec) {
            *why = "no temporary folder: " + ec.message();
            root_.clear();
            return false;
        }
        const tessel_machine::Paths paths{paths_.managerLibraries.c_str(),
                                          paths_.driverFiles.c_str(), paths_.vorak.c_str(),
                                          paths_.nicDriver.c_str()};
        if (!tessel_machine::InstallFiles(root_, paths)) {
            *why = "the machine's files cannot be installed in " + root_.string();
            return false;
        }
        platform::devices::tesselmemory::TesselMemoryLayout layout;
        layout.heapSize = 4u << 20;
        layout.hostInsertSize = 4u << 20;
        layout.thirdSize = 4096;
        memory_ = platform::devices::tesselmemory::TesselMemoryDriver::Install(layout);
        if (!memory_) {
            *why = "the memory driver cannot be installed";
            return false;
        }
        // The network driver runs as a machine's earlier start left it.
        network_.SetMemoryReader([](tarn::kernel::TesselMemoryRecord*, bool* haveRecord) {
            *haveRecord = false;
            return S_OK;
        });
        if (network_.Open() != S_OK || !network_.StartDriver()) {
            *why = "the network driver does not start";
            return false;
        }
        platform::devices::dspcard::BoardSetup setup;
        setup.model = platform::devices::dspcard::BoardModel::PNX1500;
        setup.memoryPhysical = tessel_machine::kMemoryPhysical;
        setup.cardMemorySize = tessel_machine::kMemorySize;
        machine_ = TriMediaMachine::Install({setup});
        peer_ = machine_ ? DspMailboxPeer::Start(*machine_, 0, tessel_machine::kMemoryPhysical,
                                                 tessel_machine::kMemorySize)
                         : nullptr;
        card_ = DspCard::Create(tessel_machine::kIoBlock, kPeriod);
        if (!machine_ || !peer_ || !card_) {
            *why = "the board, its card program or its I/O block cannot be made";
            return false;
        }
        AnswerWindows(*peer_, 0, tessel_machine::kSerial, tessel_machine::kIoBlock, kFitted[0]);
        daughter_ = std::make_unique<SimulatedDaughterCard>(*peer_, kFitted[0].setup());
        if (auto* driver = machine_->Driver(0)) driver->SetPciCounters(0, 3, 0);
        return true;
    }

    bool Start(ITarnManager9& manager) override {
        platform::RegistryKey config, home;
        tessel_machine::WriteSettings(config, home);
        tessel_machine::CreateKey(config, u"Tessel\\Board0")
            .SetDword(u"DaughterCardType", kFitted[0].type);
        const auto type = static_cast<tagTarnPlateformType>(TarnPT_RTXNATIVE | TarnPT_ONDREL);
        const HRESULT hr =
            manager.InitPlatforms(TarnMT_STANDARD, type, nullptr, 0, &config, &home, nullptr);
        Check(hr == S_OK, "the Tessel platform starts with the board", hr);
        if (hr != S_OK || !Run(manager)) return false;
        const bool ticking = clock_.Start(
            {card_.get()}, std::chrono::nanoseconds(1'000'000'000LL * kPeriod / 48000));
        Check(ticking, "the board's periods tick");
        return ticking;
    }

    void Stop() override {
        CardsPlatform::Stop();
        clock_.Stop();
        if (machine_) machine_->EndProgram(0);
    }

    void End() override {
        clock_.Stop();
        daughter_.reset();
        peer_.reset();
        machine_.reset();
        card_.reset();
        if (auto* driver = network_.DriverProcess(); driver != nullptr && !driver->HasEnded()) {
            ::kill(static_cast<pid_t>(driver->Id()), SIGTERM);
            if (driver->Wait(10s) != platform::WaitStatus::Signaled) driver->Terminate(1);
        }
        network_.Close();
        memory_.reset();
        if (!root_.empty()) {
            std::error_code ec;
            fs::remove_all(root_, ec);
            root_.clear();
        }
    }

private:
    static constexpr std::uint32_t kPeriod = 64;  // samples, as the card runs
    const Paths paths_;
    fs::path root_;
    std::unique_ptr<platform::devices::tesselmemory::TesselMemoryDriver> memory_;
    tarn::kernel::CTesselNICLauncher network_;
    std::unique_ptr<TriMediaMachine> machine_;
    std::unique_ptr<DspMailboxPeer> peer_;
    std::unique_ptr<SimulatedDaughterCard> daughter_;  // answering on peer_
    std::unique_ptr<DspCard> card_;
    DspCardClock clock_;
};

}  // namespace

std::unique_ptr<Platform> MakeTesselPlatform(const Paths& paths) {
    return std::make_unique<TesselPlatform>(paths);
}

std::unique_ptr<Platform> MakeDspCardsPlatform(const Paths& paths) {
    return std::make_unique<DspCardsPlatform>(paths);
}

}  // namespace ui_host
