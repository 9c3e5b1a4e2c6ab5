// A host in a process of its own with the Tessel machine: the memory driver, the network
// driver's process, the engine program and one simulated DSP board used as I/O. It creates
// "Tarn.Manager" through the component runtime and starts the Tessel platform with the board:
// the board boots, gives the engine its DMA word through its own control, Vorak starts; the
// release stops Vorak and leaves the board closed.
// Usage: tarn_com_tessel_host <library> <manager libraries> <driver files> <vorak> <nic driver>.
// Exit code 0 when every check held; each failed check is printed.

#include "platform/com/com_ptr.h"
#include "platform/com/runtime.h"
#include "tarn/com/state/manager_later_interfaces.h"
#include "tarn/com/tests/tessel_machine.h"
#include "tarn/typelib/tarnlib.h"

namespace {

using namespace tessel_machine;

void UseManager(TriMediaMachine& machine, DspMailboxPeer& peer, DspCard& card) {
    platform::RegistryKey config, home;
    WriteSettings(config, home);

    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(u"Tarn.Manager", &clsid);
    Check(hr == S_OK, "the ProgID names the manager's class", hr);
    platform::com::ComPtr<ITarnManager9> manager;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITarnManager9,
                          manager.ReleaseAndGetVoidAddressOf());
    Check(hr == S_OK && manager, "the manager is created by ProgID", hr);
    if (!manager) return;

    const auto type = static_cast<tagTarnPlateformType>(TarnPT_RTXNATIVE | TarnPT_ONDREL);
    hr = manager->InitPlatforms(TarnMT_STANDARD, type, nullptr, 0, &config, &home, nullptr);
    Check(hr == S_OK, "the Tessel platform starts with the board", hr);
    Check(machine.Starts(0) == 1, "the board's program was started");
    bool asked = false;
    for (const auto& r : peer.Requests()) asked = asked || r.action == 50;
    Check(asked, "the engine's DMA word came from the board's control");
    const std::set<pid_t> engines = Children(tarn::kernel::kVorakProgram);
    Check(engines.size() == 1, "Vorak runs beside the host");
    // The card's clock paces the engine; the engine keeps running through its periods.
    for (int period = 0; period < 16; ++period) card.Tick();
    for (pid_t pid : engines) Check(::kill(pid, 0) == 0, "Vorak is still running");

    machine.EndProgram(0);
    manager.Reset();
    Check(Children(tarn::kernel::kVorakProgram).empty(), "the release stopped Vorak");
    Check(machine.OpenHandles(0) == 0, "no manager handle is left open on the board");
}

}  // namespace

int main(int argc, char** argv) {
    HostName() = "tarn_com_tessel_host";
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: tarn_com_tessel_host <library> <libraries> <drivers> <vorak> <nic>\n");
        return 2;
    }
    const char* library = argv[1];
    return RunOnMachine(Paths{argv[2], argv[3], argv[4], argv[5]},
                        [&](TriMediaMachine& machine, DspMailboxPeer& peer, DspCard& card) {
                            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                            UseManager(machine, peer, card);
                            CoFreeUnusedLibrariesEx(0, 0);
                            Check(!IsLoaded(library), "the library unloads after the last release");
                            CoUninitialize();
                        });
}
