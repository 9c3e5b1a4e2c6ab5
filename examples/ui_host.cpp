// The example UI host: a Qt window over a studio that plays the programme in a loop and records
// it, whose "Windows" menu opens the library's property sheet and every monitoring window the
// platform offers. It registers the library and the UI module in a registry of its own, creates
// "Tarn.Manager" through the component runtime and releases everything at the end. With
// --screens it opens each page and window in turn, grabs it to a PNG and ends.
// The output folder keeps played.wav, recorded.wav and engine.log (what the library and its
// processes printed). Exit code 0 when every step held (and, where the platform loops its
// outputs back, the recording was bit-exact); 1 when one did not or on an interrupt; 2 for bad
// arguments or a machine that cannot carry the platform. Everything the run started goes on
// every exit path.

#include <QApplication>
#include <QScreen>
#include <QTimer>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "examples/demo_host.h"
#include "examples/studio_host.h"
#include "examples/ui_host_status.h"
#include "examples/ui_host_window.h"
#include "examples/ui_platforms.h"
#include "platform/com/com_ptr.h"
#include "platform/com/runtime.h"
#include "platform/ipc/object_name.h"
#include "platform/registry/registry.h"
#include "tarn/com/monitoring/debug_windows.h"
#include "tarn/com/state/monitoring_interfaces.h"
#include "tarn/com/state/property_page_interfaces.h"
#include "tarn/com/tests/host_steps.h"
#include "tarn/com/tests/road_ramp.h"

namespace {

namespace fs = std::filesystem;
using demo::Format;
using demo::Say;
using platform::com::ComPtr;
using tarn::com::road::WriteWav;
using tessel_machine::Check;
using tessel_machine::Interrupted;

struct Options {
    std::string platform = "native";
    std::string output;   // default out/demo/ui/<platform>
    std::string screens;  // empty: live
};

const char* Usage() {
    return "usage: example_ui_host [--platform native|road|tessel|dspcards] [--out DIR] "
           "[--screens DIR]\n";
}

// False with what was wrong; an empty error asks for the usage.
bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            error->clear();
            return false;
        }
        std::string* value = arg == "--platform"  ? &options->platform
                             : arg == "--out"     ? &options->output
                             : arg == "--screens" ? &options->screens
                                                  : nullptr;
        if (value == nullptr) {
            *error = "unknown argument " + arg;
            return false;
        }
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
            *error = arg + " needs a value";
            return false;
        }
        *value = argv[++i];
    }
    const std::string& p = options->platform;
    if (p != "native" && p != "road" && p != "tessel" && p != "dspcards") {
        *error = "unknown platform " + p;
        return false;
    }
    if (options->output.empty()) options->output = "out/demo/ui/" + p;
    return true;
}

ui_host::Paths DefaultPaths() {
    ui_host::Paths paths;
    paths.library = TARN_DEMO_LIBRARY;
    paths.uiModule = TARN_DEMO_UI_MODULE;
    paths.managerLibraries = TARN_DEMO_MANAGER_LIBRARIES;
    paths.driverFiles = TARN_DEMO_DRIVER_FILES;
    paths.vorak = TARN_DEMO_VORAK;
    paths.nicDriver = TARN_DEMO_NIC_DRIVER;
    paths.jackDriver = TARN_DEMO_JACK_DRIVER;
    paths.probe = TARN_DEMO_PROBE;
    return paths;
}

std::unique_ptr<ui_host::Platform> MakePlatform(const std::string& name,
                                                const ui_host::Paths& paths) {
    if (name == "native") return ui_host::MakeNativePlatform(paths);
    if (name == "road") return ui_host::MakeRoadPlatform(paths);
    if (name == "tessel") return ui_host::MakeTesselPlatform(paths);
    return ui_host::MakeDspCardsPlatform(paths);
}

// A setting from the environment (the test's short times), else `fallback`.
long Setting(const char* name, long fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return fallback;
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    return *end == '\0' && n >= 0 && n <= 600000 ? n : fallback;
}
std::chrono::milliseconds SettingMs(const char* name, long fallback) {
    return std::chrono::milliseconds(Setting(name, fallback));
}

// The record request's ticket.
constexpr GUID kTicket{0x55494854, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
// A live run keeps at most this much of the recording in memory.
constexpr std::uint64_t kMaxRecordFrames = 10ull * 60 * demo::kRate;

// What the host does with the manager: the platform started, the studio playing and recording,
// the window and its menu, the status line.
class UiHost final : public demo::StudioHost {
public:
    UiHost(ui_host::Platform& platform, const demo::Samples& programme)
        : StudioHost(programme, platform.LostPeriodBits()), platform_(platform) {}
    ~UiHost() { End(); }

    bool Begin(ITarnManager9& manager) {
        manager_ = &manager;
        if (!platform_.Start(manager) || Interrupted().load()) return false;
        Say("platform: %s started\n", platform_.Name());
        // The studio opens its LTC-lock graph when it is made.
        auto settings =
            platform::RegistryKey::LocalMachine().Create(u"Software\\Corvane\\Tarn\\Settings");
        Check(settings.ok() && settings.value.SetDword(u"LTCLock Graph", 1) == 0,
              "\"LTCLock Graph\" is set");
        studio_ = platform_.MakeStudio(manager);
        if (!studio_) return false;
        HRESULT hr = studio_->QueryInterface(tarn::studio::IID_ITarnPlayback,
                                             playback_.ReleaseAndGetVoidAddressOf());
        if (hr == S_OK)
            hr = studio_->QueryInterface(IID_ITarnSynchro, synchro_.ReleaseAndGetVoidAddressOf());
        if (hr == S_OK)
            hr = studio_->QueryInterface(tarn::studio::IID_ITarnRecord,
                                         record_.ReleaseAndGetVoidAddressOf());
        Check(hr == S_OK, "the studio offers its playback, transport and record faces", hr);
        if (hr != S_OK) return false;
        player_.playback = playback_.Get();
        player_.programme = &programme_;
        player_.loop = true;
        // The stall clock keeps where the transport stalled, for the summary.
        hr = playback_->SetPlaybackDataClient(&stallClock_);
        recorder_.Expect({kTicket});
        if (hr == S_OK) hr = record_->SetRecordDataClient(&recorder_);
        Check(hr == S_OK, "the studio takes the host's playback and record clients", hr);
        if (hr != S_OK) return false;
        // A studio without record streams (the simulated boards') runs without recording.
        recording_ =
            record_->AddInterleavedRecordDataRequest(kTicket, 0, 1, TarnSDT_24BIT, 4096) == S_OK;
        Check(recording_ || !platform_.LoopsBack(), "the studio records streams 1-2");
        if (!recording_) Say("record: the studio has no record streams here\n");
        // Where the recording is checked the mixer must pass the programme unchanged; elsewhere
        // (the boards' studio refuses gains) it keeps its own, and the meters are read if the
        // studio has them.
        if (platform_.LoopsBack()) {
            if (!UnityMixer()) return false;
            Check(meters_.Attach(studio_.Get()), "the studio's Pellix meters read its buses");
        } else if (!meters_.Attach(studio_.Get())) {
            Say("studio: no meters here\n");
        }
        hr = manager.RunStudio(studio_.Get());
        // A pre-roll: the engine starts the tracks at the sync tick it was told on, which may
        // already lie behind its output.
        if (hr == S_OK) hr = synchro_->Set(-tarn::com::road::kPreRollFrames);
        // What was lost while the platform started is not the run's.
        PollDrops();
        lostPeriods_ = 0;
        sinksAtStart_ = platform_.SinkLosses(manager);
        if (hr == S_OK)
            hr = synchro_->SetMode(static_cast<tagTarnSyncMode>(TarnSM_PLAY | TarnSM_RECORD));
        Check(hr == S_OK, "the studio runs, plays and records", hr);
        if (hr != S_OK) return false;
        Say(platform_.TransportWaitsForTimecode()
                ? "studio: set to play the programme in a loop and record it; its transport waits "
                  "for timecode\n"
                : "studio: plays the programme in a loop and records it\n");
        return true;
    }

    // The "Windows" menu: the manager's Show operations, the debug windows' and the studio's.
    std::vector<ui_host::WindowEntry> Entries() {
        std::vector<ui_host::WindowEntry> entries;
        IUnknown* manager = manager_;
        Add<ITarnDebugKivo>(entries, manager, IID_ITarnDebugKivo, "Debug Kivo",
                            &ITarnDebugKivo::ShowDebugKivoDialog,
                            &ITarnDebugKivo::IsDebugKivoDialogShown);
        // Closing a window that is not open asks, without opening it, whether the platform has
        // it: `missing` is the answer of one it lacks.
        const auto offered = [&entries](HRESULT missing, QString why) {
            ui_host::WindowEntry& entry = entries.back();
            if (entry.unavailable.isEmpty() && entry.show(0) == missing)
                entry.unavailable = std::move(why);
        };
        Add<ITarnCommunicationMeter>(entries, manager, IID_ITarnCommunicationMeter,
                                     "Communication Meter",
                                     &ITarnCommunicationMeter::ShowCommunicationMeterWindow,
                                     &ITarnCommunicationMeter::IsCommunicationMeterWindowShown);
        offered(E_FAIL, QStringLiteral("no DSP card's communication to meter on this platform"));
        entries.back().traces = true;
        Add<ITarnBoardMonitoring>(entries, manager, IID_ITarnBoardMonitoring, "Board Monitoring",
                                  &ITarnBoardMonitoring::ShowBoardMonitoringWindow,
                                  &ITarnBoardMonitoring::IsBoardMonitoringWindowShown);
        entries.back().later = true;
        Add<ITarnMemoryUsage>(entries, manager, IID_ITarnMemoryUsage, "Memory Usage",
                              &ITarnMemoryUsage::ShowMemoryUsageWindow,
                              &ITarnMemoryUsage::IsMemoryUsageWindowShown);
        Add<ITarnDebugLog>(entries, manager, IID_ITarnDebugLog, "Debug Log",
                           &ITarnDebugLog::ShowDebugLogDialog,
                           &ITarnDebugLog::IsDebugLogDialogShown);
        Add<ITarnDSPLoad>(entries, manager, IID_ITarnDSPLoad, "DSP Load",
                          &ITarnDSPLoad::ShowDSPLoadWindow, &ITarnDSPLoad::IsDSPLoadWindowShown);
        entries.back().traces = true;
        Add<ITarnDMALoad>(entries, manager, IID_ITarnDMALoad, "DMA Load",
                          &ITarnDMALoad::ShowDMALoadWindow, &ITarnDMALoad::IsDMALoadWindowShown);
        entries.back().traces = true;
        Add<ITarnHostInsertLoad>(entries, manager, IID_ITarnHostInsertLoad, "Host Insert Load",
                                 &ITarnHostInsertLoad::ShowHostInsertLoadWindow,
                                 &ITarnHostInsertLoad::IsHostInsertLoadWindowShown);
        offered(E_NOTIMPL, QStringLiteral("the manager has no host-insert load window"));
        entries.back().traces = true;
        Add<ITarnInputCheck>(entries, manager, IID_ITarnInputCheck, "Input Check",
                             &ITarnInputCheck::ShowInputCheckWindow,
                             &ITarnInputCheck::IsInputCheckWindowShown);
        Add<ITarnIOStatus>(entries, manager, IID_ITarnIOStatus, "I/O Status",
                           &ITarnIOStatus::ShowIOStatusWindow,
                           &ITarnIOStatus::IsIOStatusWindowShown);
        // Its rows come with its first few readings.
        entries.back().slowStart = true;
        // The private opener: the core loads of the real-time core and of each board, the
        // plug-in workers' load and the event logger.
        ComPtr<ITarnDebugWindows> debug;
        manager->QueryInterface(IID_ITarnDebugWindows, debug.ReleaseAndGetVoidAddressOf());
        const QString noDebug = QStringLiteral("the manager offers no debug windows");
        for (LONG board = -1; board < 2; ++board) {
            entries.push_back(Entry(
                board < 0 ? QStringLiteral("Core Load (real-time core)")
                          : QStringLiteral("Core Load (board %1)").arg(board + 1),
                debug,
                [board](ITarnDebugWindows& d, LONG show) {
                    return d.ShowCoreLoadWindow(board, show, nullptr);
                },
                [board](ITarnDebugWindows& d, LONG* shown) {
                    return d.IsCoreLoadWindowShown(board, shown);
                },
                noDebug));
            offered(E_INVALIDARG,
                    board < 0 ? QStringLiteral("no real-time core on this platform")
                              : QStringLiteral("no board %1 on this platform").arg(board + 1));
            entries.back().traces = true;
        }
        entries.push_back(Entry(
            QStringLiteral("Plug-in Worker Load"), debug,
            [](ITarnDebugWindows& d, LONG show) {
                return d.ShowHostInsertLoadWindow(show, nullptr);
            },
            [](ITarnDebugWindows& d, LONG* shown) { return d.IsHostInsertLoadWindowShown(shown); },
            noDebug));
        offered(E_FAIL, QStringLiteral("no plug-in workers on this platform"));
        entries.back().traces = true;
        entries.push_back(Entry(
            QStringLiteral("Event Logger"), debug,
            [](ITarnDebugWindows& d, LONG show) { return d.ShowEventLoggerWindow(show, nullptr); },
            [](ITarnDebugWindows& d, LONG* shown) { return d.IsEventLoggerWindowShown(shown); },
            noDebug));
        offered(E_FAIL, QStringLiteral("the engine keeps no event log on this platform"));
        // The studio's playback statistics and profiling.
        using tarn::studio::ITarnProfiling;
        ComPtr<ITarnProfiling> profiling;
        if (studio_)
            studio_->QueryInterface(tarn::studio::IID_ITarnProfiling,
                                    profiling.ReleaseAndGetVoidAddressOf());
        const QString noProfiling = QStringLiteral("no studio offers its profiling");
        entries.push_back(Entry(
            QStringLiteral("Playback Statistics"), profiling,
            [](ITarnProfiling& p, LONG show) { return p.ShowPlaybackStatistics(show, 0); },
            [](ITarnProfiling& p, LONG* shown) { return p.IsPlaybackStatisticsShown(shown); },
            noProfiling));
        entries.push_back(Entry(
            QStringLiteral("Playback Profiling"), profiling,
            [](ITarnProfiling& p, LONG show) { return p.ShowPlaybackProfiling(show, 0); },
            [](ITarnProfiling& p, LONG* shown) { return p.IsPlaybackProfilingShown(shown); },
            noProfiling));
        return entries;
    }

    HRESULT ShowSheet() {
        ComPtr<ITarnPropertyPages> pages;
        HRESULT hr =
            manager_->QueryInterface(IID_ITarnPropertyPages, pages.ReleaseAndGetVoidAddressOf());
        // The manager's pages and the boards'.
        if (hr == S_OK) hr = pages->ShowPropertySheet(0, 3, nullptr);
        return hr;
    }

    // The status line: position, lock, lost periods, meters.
    QString Status() {
        PollDrops();
        LONGLONG at = 0;
        const bool placed = synchro_ && synchro_->Get(&at) == S_OK;
        if (placed && !first_) first_ = at;
        if (placed && at != *first_) moved_ = true;
        // Where nothing ticks the transport (no timecode) its position would read as frozen.
        std::string line = !placed ? std::string("position -")
                           : moved_
                               ? Format("position %.1f s", static_cast<double>(at) / demo::kRate)
                               : Format("transport waits for a clock at %.1f s",
                                        static_cast<double>(at) / demo::kRate);
        line += "  |  " + platform_.Lock();
        // The record's gaps, as the summary counts them: the sinks' counts are the engine's
        // own and asked at most once a second.
        const auto now = std::chrono::steady_clock::now();
        if (manager_ != nullptr && sinksAtStart_ && now >= nextSinkRead_) {
            nextSinkRead_ = now + std::chrono::seconds(1);
            if (const auto read = platform_.SinkLosses(*manager_))
                sinksNow_ = demo::Since(*sinksAtStart_, *read);
        }
        line += "  |  " + ui_host::RecordGaps(lostPeriods_.load(), sinksNow_);
        const demo::Meters::Reading m = meters_.Read();
        line += m.valid ? Format("  |  %.1f LUFS, true peak %.1f dBTP", m.momentary, m.truePeakMax)
                        : std::string("  |  meters -");
        // A live run does not keep hours of audio in memory.
        if (recording_ && recorder_.frames.load() > kMaxRecordFrames) {
            record_->RemoveRecordDataRequests(kTicket);
            recording_ = false;
            Say("record: the recording stops at %llu frames; the studio goes on playing\n",
                static_cast<unsigned long long>(kMaxRecordFrames));
        }
        return QString::fromStdString(line);
    }

    // The studio stopped, recorded.wav written; the platform's own objects end.
    void End() {
        if (manager_ == nullptr) return;
        if (sinksAtStart_) {
            if (const auto now = platform_.SinkLosses(*manager_))
                sinkLosses_ = demo::Since(*sinksAtStart_, *now);
        }
        // The transport stops in EndStudio: a second stop would wait for the flush again.
        if (recording_ && record_) record_->RemoveRecordDataRequests(kTicket);
        recording_ = false;
        PollDrops();
        // A transport that never moved (no clock on the simulated boards) has nothing to flush:
        // its stop would only wait out the library's time-out. The studio's stop ends it.
        LONGLONG at = 0;
        if (synchro_ && !moved_ && synchro_->Get(&at) == S_OK && at == first_.value_or(0))
            synchro_.Reset();
        EndStudio();
        platform_.Stop();
        manager_ = nullptr;
    }

    demo::Samples Recorded() { return recorder_.Samples(0); }
    // The transport's position at each stall of the play the studio reported, in order.
    std::vector<long long> PlayStalls() const {
        const std::vector<LONGLONG> at = stallClock_.Stalls();
        return {at.begin(), at.end()};
    }
    // The host's polls of the engine's status that found its lost-period flag raised.
    int LostPeriodPolls() const { return lostPeriods_.load(); }
    // What the node's sinks lost while the studio ran; none where there are no sinks.
    std::optional<demo::SinkLosses> SinkLossesWhileRunning() const { return sinkLosses_; }
    demo::Meters::Reading MetersRead() { return meters_.Read(); }

private:
    // An entry over `face` (null: not offered, with `unavailable` as the reason): `show` opens
    // or closes its window, `shown` asks whether it is open.
    template <class Interface, class Show, class Shown>
    static ui_host::WindowEntry Entry(QString label, ComPtr<Interface> face, Show show, Shown shown,
                                      QString unavailable) {
        const bool offered = static_cast<bool>(face);
        return {std::move(label),
                [face, show](LONG open) { return face ? show(*face.Get(), open) : E_NOINTERFACE; },
                [face, shown] {
                    LONG is = 0;
                    return face && shown(*face.Get(), &is) == S_OK && is != 0;
                },
                offered ? QString() : std::move(unavailable)};
    }

    // One of the manager's monitoring interfaces, a window each.
    template <class Interface>
    void Add(std::vector<ui_host::WindowEntry>& entries, IUnknown* on, REFIID iid,
             const char* label, HRESULT (Interface::*show)(LONG, HWND),
             HRESULT (Interface::*is)(LONG*)) {
        ComPtr<Interface> face;
        on->QueryInterface(iid, face.ReleaseAndGetVoidAddressOf());
        entries.push_back(Entry(
            QString::fromUtf8(label), face,
            [show](Interface& f, LONG open) { return (f.*show)(open, nullptr); },
            [is](Interface& f, LONG* shown) { return (f.*is)(shown); },
            QStringLiteral("the manager does not offer it here")));
    }

    ui_host::Platform& platform_;
    bool recording_ = false;
    std::optional<LONGLONG> first_;  // the transport's position at the first status line
    bool moved_ = false;             // it changed since, while the window was open
    std::optional<demo::SinkLosses> sinksAtStart_, sinkLosses_;
    std::optional<demo::SinkLosses> sinksNow_;  // since the start, as last read
    std::chrono::steady_clock::time_point nextSinkRead_{};
};

struct Outcome {
    bool ran = false, screensOpened = true;
    int lostPeriodPolls = 0;
    std::vector<long long> playStalls;
    std::optional<demo::SinkLosses> sinkLosses;
    demo::PacketShortage shortage;
    std::optional<demo::Transfer> recorded;
    demo::Meters::Reading meters;
};

void UseManager(ITarnManager9& manager, ui_host::Platform& platform, const Options& options,
                const demo::Samples& programme, Outcome& outcome) {
    UiHost host(platform, programme);
    const bool begun = host.Begin(manager);
    int code = 0;
    if (begun) {
        ui_host::HostWindow window(
            QString::fromUtf8(platform.Name()), [&host] { return host.ShowSheet(); },
            host.Entries(), [&host] { return host.Status(); },
            QString::fromStdString(ui_host::StudioDoes(platform.TransportWaitsForTimecode())));
        window.show();
        // The library's windows open row by row from the screen's top left: the host keeps to
        // its bottom left, where they leave its title and menu clear as long as there is room.
        if (const QScreen* screen = window.screen()) {
            QCoreApplication::processEvents();
            const QRect area = screen->availableGeometry();
            window.move(area.left(), area.bottom() + 1 - window.frameGeometry().height());
        }
        // An interrupt ends the loop; everything after it is still done.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [] {
            if (Interrupted().load()) QCoreApplication::exit(1);
        });
        watch.start(100);
        if (!options.screens.empty()) {
            ui_host::ScreenTimes times;
            times.start = SettingMs("TARN_UI_HOST_START_MS", 3000);
            times.settle = SettingMs("TARN_UI_HOST_SETTLE_MS", 5000);
            times.page = SettingMs("TARN_UI_HOST_PAGE_MS", 400);
            times.later = SettingMs("TARN_UI_HOST_LATER_MS", 4000);
            times.traceRefreshes = static_cast<int>(Setting("TARN_UI_HOST_TRACE_REFRESHES", 40));
            times.slowLimit = SettingMs("TARN_UI_HOST_SLOW_LIMIT_MS", 60000);
            window.StartScreens(QString::fromStdString(options.screens), times,
                                [&outcome](bool opened) {
                                    outcome.screensOpened = opened;
                                    QCoreApplication::exit(0);
                                });
        }
        Say("window: open%s\n",
            options.screens.empty()
                ? "; the run goes on until it is closed"
                : Format("; pictures to %s/%s", options.screens.c_str(), platform.Name()).c_str());
        code = QApplication::exec();
        watch.stop();
        window.CloseAll();
        window.Release();
        window.hide();
        QCoreApplication::processEvents();
        outcome.ran = code == 0 && !Interrupted().load();
    }
    outcome.meters = host.MetersRead();
    host.End();
    outcome.lostPeriodPolls = host.LostPeriodPolls();
    outcome.playStalls = host.PlayStalls();
    outcome.sinkLosses = host.SinkLossesWhileRunning();
    if (!begun) return;
    const demo::Samples recorded = host.Recorded();
    Check(WriteWav(options.output + "/recorded.wav", recorded), "recorded.wav is written");
    Say("record: %zu frames in recorded.wav\n", recorded.size() / 2);
    // The programme plays over and over while the studio records: every copy is judged, in
    // the summary, against the losses engine.log reports.
    if (platform.LoopsBack() && !Interrupted().load())
        outcome.recorded = demo::Compare(recorded, programme, 2, true);
}

// Named objects of this run's scope that outlived it: reported, then removed.
void RemoveLeftObjects() {
    for (const std::string& name : platform::ScopedObjectFiles()) {
        Check(false, ("a named object is left: " + name).c_str());
        ::unlink((std::string(platform::kSharedMemoryDirectory) + "/" + name).c_str());
    }
}

void CatchHangUps() {
    struct sigaction action {};
    action.sa_handler = tessel_machine::OnInterrupt;
    ::sigaction(SIGHUP, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    tessel_machine::HostName() = "example_ui_host";
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) {
        if (error.empty()) return std::fputs(Usage(), stdout), 0;
        std::fprintf(stderr, "example_ui_host: %s\n%s", error.c_str(), Usage());
        return 2;
    }
    const ui_host::Paths paths = DefaultPaths();
    std::unique_ptr<ui_host::Platform> platform = MakePlatform(options.platform, paths);
    if (!platform) {
        std::fprintf(stderr, "example_ui_host: the %s platform is not built\n",
                     options.platform.c_str());
        return 2;
    }
    std::error_code ec;
    fs::create_directories(options.output, ec);
    if (ec || !fs::is_directory(options.output)) {
        std::fprintf(stderr, "example_ui_host: no output folder at %s\n", options.output.c_str());
        return 2;
    }
    const demo::Samples programme = demo::Programme(6.0);
    if (!WriteWav(options.output + "/played.wav", programme)) {
        std::fprintf(stderr, "example_ui_host: cannot write %s/played.wav\n",
                     options.output.c_str());
        return 2;
    }
    // What the library and its processes print goes to engine.log; the host's own lines and
    // errors keep the terminal.
    if (!demo::PrintsToEngineLog(options.output + "/engine.log", "example_ui_host")) return 2;

    tessel_machine::CatchInterrupts();
    CatchHangUps();
    // The run's named objects in a scope of its own, to find any it leaves.
    if (std::getenv("TARN_IPC_PREFIX") == nullptr)
        ::setenv("TARN_IPC_PREFIX", ("example_ui_host." + std::to_string(::getpid())).c_str(), 1);
    // A registry of the run's own unless the caller gave one.
    fs::path ownRegistry;
    if (std::getenv("TARN_REGISTRY_DIR") == nullptr) {
        // A TMPDIR that names no folder is said, not thrown.
        const fs::path temp = fs::temp_directory_path(ec);
        if (!ec) {
            ownRegistry = temp / ("example_ui_host-" + std::to_string(::getpid()) + "-registry");
            fs::create_directories(ownRegistry, ec);
        }
        if (ec || ::setenv("TARN_REGISTRY_DIR", ownRegistry.c_str(), 1) != 0) {
            demo::Complain("no registry folder at %s: %s",
                           ownRegistry.empty() ? "the temporary folder" : ownRegistry.c_str(),
                           ec.message().c_str());
            fs::remove_all(ownRegistry, ec);
            return 2;
        }
    }

    demo::Summary summary;
    Outcome outcome;
    int code = 0;
    // First, while the process has one thread.
    std::string why;
    if (!platform->Prepare(&why)) {
        demo::Complain("this machine cannot carry the %s platform: %s", platform->Name(),
                       why.c_str());
        code = 2;
    } else {
        Say("machine: the %s platform is prepared\n", platform->Name());
        // Qt would read --platform as its own.
        int qtArgc = 1;
        QApplication app(qtArgc, argv);
        HRESULT hr = tessel_machine::CallServerEntry(paths.library.c_str(),
                                                     platform::com::kDllRegisterServer);
        Check(hr == S_OK, "the library registers", hr);
        const HRESULT ui = tessel_machine::CallServerEntry(paths.uiModule.c_str(),
                                                           platform::com::kDllRegisterServer);
        Check(ui == S_OK, "the UI module registers", ui);
        if (hr == S_OK && ui == S_OK && !Interrupted().load()) {
            Say("library: registered %s and %s\n", paths.library.c_str(), paths.uiModule.c_str());
            bool made = false;
            demo::WithManager(paths.library, [&](ITarnManager9& manager) {
                made = true;
                UseManager(manager, *platform, options, programme, outcome);
            });
            if (made && !tessel_machine::IsLoaded(paths.library.c_str()))
                Say("manager: released, the library unloaded\n");
        }
        if (ui == S_OK)
            Check(tessel_machine::CallServerEntry(paths.uiModule.c_str(),
                                                  platform::com::kDllUnregisterServer) == S_OK,
                  "the UI module unregisters");
        if (hr == S_OK)
            Check(tessel_machine::CallServerEntry(paths.library.c_str(),
                                                  platform::com::kDllUnregisterServer) == S_OK,
                  "the library unregisters");
    }
    platform->End();
    RemoveLeftObjects();
    // What the studios could not hold, said in engine.log by the library as it happened.
    std::fflush(stdout);
    const std::string log = tarn::com::road::ReadAll(options.output + "/engine.log");
    outcome.shortage = demo::ReadPacketShortage(log);
    if (!ownRegistry.empty()) fs::remove_all(ownRegistry, ec);
    // A gap in the record is a loss only as far as a count says, and only silence in place:
    // frames inserted, repeated or skipped never are.
    const std::vector<demo::LostSpan> lost = ui_host::LoopedRecordLosses(
        log, platform->NodePeriod(), outcome.lostPeriodPolls > 0, outcome.sinkLosses,
        outcome.shortage.Total() > 0);
    if (outcome.recorded && !outcome.recorded->BitExact())
        demo::Fail("the record is " + demo::Shortfall(*outcome.recorded, lost, 0));

    if (code == 0) {
        if (Interrupted().load() || tessel_machine::Failures() != 0 || !outcome.ran ||
            !outcome.screensOpened || (outcome.recorded && !outcome.recorded->BitExact()))
            code = 1;
    } else if (Interrupted().load()) {
        code = 1;  // a set-up cut short by an interrupt is the interrupt's doing
    }
    summary.Add(Format("summary%s:", Interrupted().load() ? " (interrupted)" : ""));
    summary.Add(Format("  platform %s", platform->Name()));
    if (!options.screens.empty())
        summary.Add(Format("  pictures               %s/%s/index.html%s", options.screens.c_str(),
                           platform->Name(),
                           outcome.screensOpened ? "" : " (some did not open: see there)"));
    if (platform->LoopsBack())
        summary.Add("  recorded by the host   " +
                    (outcome.recorded ? demo::Describe(*outcome.recorded, lost, 0)
                                      : std::string("not checked")));
    summary.Add("  lost periods           " +
                ui_host::LostPeriods(outcome.lostPeriodPolls,
                                     ui_host::NodeLostPeriods(log, platform->NodePeriod())));
    for (const std::string& line : ui_host::CountedLines(log, platform->NodePeriod()))
        summary.Add(line);
    summary.Add("  transport stalls       " +
                ui_host::TransportStalls(log, outcome.playStalls,
                                         static_cast<long long>(programme.size() / 2)));
    if (outcome.sinkLosses)
        summary.Add("  late packets           " + demo::Describe(*outcome.sinkLosses) +
                    " (the node's sinks, while the studio ran)");
    if (outcome.shortage.Total() > 0)
        summary.Add("  studio's packets       " + demo::Describe(outcome.shortage));
    if (outcome.meters.valid)
        summary.Add(Format("  studio's Pellix meters integrated %.1f LUFS, true peak %.1f dBTP",
                           outcome.meters.integrated, outcome.meters.truePeakMax));
    summary.Add("  files                  " + options.output +
                "/{played,recorded}.wav, engine.log");
    Say("%s\n", code == 0 ? "done" : Interrupted().load() ? "interrupted" : "failed");
    demo::CloseOutput();
    return code;
}
