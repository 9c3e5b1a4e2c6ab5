// The first example host: what a workstation does with the library, on the simulated Tessel
// machine (the memory driver, the network driver's process, Vorak and one DSP board as I/O).
// It registers the library as an installer would, creates "Tarn.Manager" in process through
// the component runtime, starts the Tessel platform, creates a studio, runs it for a number of
// card periods, stops and releases everything, unregisters the library and says what it did.
// Usage: example_host <library> <manager libraries> <driver files> <vorak> <nic driver> [periods]
// Exit code 0 when every step held; 1 when one failed (each is printed); 2 for bad arguments
// or a machine that cannot be set up.
// Without TARN_REGISTRY_DIR the settings go to a folder of this run, removed at the end.

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/com/runtime.h"
#include "platform/com/server_entry_points.h"
#include "tarn/com/state/manager_later_interfaces.h"
#include "tarn/com/tests/tessel_machine.h"
#include "tarn/typelib/tarnlib.h"

namespace {

using namespace tessel_machine;

constexpr int kDefaultPeriods = 64;
constexpr int kMaxPeriods = 1 << 20;


void RunStudio(ITarnManager9& manager, TriMediaMachine& machine, DspCard& card, int periods) {
    platform::RegistryKey config, home;
    WriteSettings(config, home);
    const auto type = static_cast<tagTarnPlateformType>(TarnPT_RTXNATIVE | TarnPT_ONDREL);
    HRESULT hr = manager.InitPlatforms(TarnMT_STANDARD, type, nullptr, 0, &config, &home, nullptr);
    Check(hr == S_OK, "the Tessel platform starts with the board", hr);
    if (FAILED(hr)) return;
    Check(machine.Starts(0) == 1, "the board's program was started");
    const std::set<pid_t> engines = Children(tarn::kernel::kVorakProgram);
    Check(engines.size() == 1, "Vorak runs beside the host");
    ULONG frame = 0;
    manager.GetFrameSize(&frame);
    std::printf("platform: Tessel with 1 board, Vorak pid %d, %lu-sample periods\n",
                engines.empty() ? 0 : *engines.begin(), static_cast<unsigned long>(frame));

    platform::com::ComPtr<ITarnStudio> studio;
    hr = manager.CreateStudio(8, 2, studio.ReleaseAndGetAddressOf());
    Check(hr == S_OK && studio, "a studio of 8 inputs and 2 buses is created", hr);
    if (!studio) return;
    std::printf("studio: 8 inputs, 2 buses\n");

    hr = manager.RunStudio(studio.Get());
    Check(hr == S_OK, "the engine runs the studio", hr);
    LONG running = 0;
    studio->IsRunning(&running);
    Check(running != 0, "the studio says it runs");
    int ran = 0;
    for (; ran < periods && !Interrupted().load(); ++ran) card.Tick();
    for (pid_t pid : engines) Check(::kill(pid, 0) == 0, "Vorak runs through the periods");
    std::printf("ran: %d card periods%s\n", ran, Interrupted().load() ? " (interrupted)" : "");

    hr = manager.StopStudio(studio.Get());
    Check(hr == S_OK, "the engine stops the studio", hr);
    running = 1;
    studio->IsRunning(&running);
    Check(running == 0, "the studio says it stopped");
    studio.Reset();
    std::printf("studio: stopped and released\n");
}

void UseLibrary(const char* library, TriMediaMachine& machine, DspCard& card, int periods) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        CLSID clsid{};
        HRESULT hr = CLSIDFromProgID(u"Tarn.Manager", &clsid);
        Check(hr == S_OK, "the ProgID names the manager's class", hr);
        platform::com::ComPtr<ITarnManager9> manager;
        if (SUCCEEDED(hr))
            hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITarnManager9,
                                  manager.ReleaseAndGetVoidAddressOf());
        Check(hr == S_OK && manager, "the manager is created in process", hr);
        if (manager) {
            std::printf("manager: created from %s\n", library);
            RunStudio(*manager, machine, card, periods);
            machine.EndProgram(0);
            manager.Reset();
            Check(Children(tarn::kernel::kVorakProgram).empty(), "the release stopped Vorak");
            Check(machine.OpenHandles(0) == 0, "no manager handle is left open on the board");
            std::printf("manager: released, Vorak stopped\n");
        }
    }
    CoFreeUnusedLibrariesEx(0, 0);
    Check(!IsLoaded(library), "the library unloads after the last release");
    CoUninitialize();
}

}  // namespace

int main(int argc, char** argv) {
    HostName() = "example_host";
    int periods = kDefaultPeriods;
    if (argc == 7) {
        char* end = nullptr;
        const long n = std::strtol(argv[6], &end, 10);
        periods = (*end == '\0' && n > 0 && n <= kMaxPeriods) ? static_cast<int>(n) : -1;
    }
    if ((argc != 6 && argc != 7) || periods < 0) {
        std::fprintf(stderr,
                     "usage: example_host <library> <manager libraries> <driver files> <vorak> "
                     "<nic driver> [periods, 1..%d]\n",
                     kMaxPeriods);
        return 2;
    }
    // The machine links to the programs from its own folder: paths must hold from anywhere.
    std::string absolute[6];
    for (int i = 1; i < 6; ++i) {
        absolute[i] = fs::absolute(argv[i]).string();
        argv[i] = absolute[i].data();
    }
    const char* library = argv[1];
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    CatchInterrupts();

    fs::path ownRegistry;
    if (std::getenv("TARN_REGISTRY_DIR") == nullptr) {
        ownRegistry = fs::temp_directory_path() /
                      ("example_host-" + std::to_string(::getpid()) + "-registry");
        std::error_code ec;
        fs::create_directories(ownRegistry, ec);
        if (ec || ::setenv("TARN_REGISTRY_DIR", ownRegistry.c_str(), 1) != 0) {
            std::fprintf(stderr, "example_host: no registry folder at %s\n", ownRegistry.c_str());
            fs::remove_all(ownRegistry, ec);
            return 2;
        }
    }

    int code = 2;
    HRESULT hr = CallServerEntry(library, platform::com::kDllRegisterServer);
    Check(hr == S_OK, "the library registers", hr);
    if (hr == S_OK) {
        std::printf("library: registered %s\n", library);
        code = RunOnMachine(Paths{argv[2], argv[3], argv[4], argv[5]},
                            [&](TriMediaMachine& machine, DspMailboxPeer&, DspCard& card) {
                                UseLibrary(library, machine, card, periods);
                            });
        hr = CallServerEntry(library, platform::com::kDllUnregisterServer);
        Check(hr == S_OK, "the library unregisters", hr);
        if (Failures() != 0 && code == 0) code = 1;
    }
    if (!ownRegistry.empty()) {
        std::error_code ec;
        fs::remove_all(ownRegistry, ec);
    }
    std::printf("%s\n", code == 0 ? "done" : "failed");
    return code;
}
