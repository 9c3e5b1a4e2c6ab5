// A host in a process of its own on the Tessel machine (tessel_machine.h) that holds the
// manager in its own image, so that it can ask the manager's handler what the engine was
// told. It starts the Tessel platform with the board, creates a studio of 8 inputs and 2
// buses, runs, stops and releases it: the Tessel handler holds the studio's kernel and says
// it runs while the studio runs, Vorak keeps running through card periods, and once the
// studio is released neither the manager nor the handler holds a record of it.
// Usage: tarn_com_tessel_studio_host <manager libraries> <driver files> <vorak> <nic driver>.
// Exit code 0 when every check held; each failed check is printed.

#include "platform/com/object.h"
#include "platform/com/runtime.h"
#include "tarn/com/manager.h"
#include "tarn/com/state/studio_data.h"
#include "tarn/com/tests/tessel_machine.h"
#include "tarn/kernel/ondrel/ondrel_factory.h"

namespace {

using namespace tessel_machine;
using tarn::com::CManager;
using tarn::com::CStudioData;

LONG RunningFlag(tarn::kernel::CKernelHandler& handler, tarn::kernel::CStudioKernel* kernel) {
    LONG running = -1;
    const HRESULT hr = handler.IsStudioRunning(kernel, &running);
    Check(hr == S_OK, "the handler answers for the studio's kernel", hr);
    return running;
}

void RunStudio(CManager& manager, TriMediaMachine& machine, DspCard& card) {
    platform::RegistryKey config, home;
    WriteSettings(config, home);
    const auto type = static_cast<tagTarnPlateformType>(TarnPT_RTXNATIVE | TarnPT_ONDREL);
    HRESULT hr = manager.InitPlatforms(TarnMT_STANDARD, type, nullptr, 0, &config, &home, nullptr);
    Check(hr == S_OK, "the Tessel platform starts with the board", hr);
    Check(machine.Starts(0) == 1, "the board's program was started");
    const std::set<pid_t> engines = Children(tarn::kernel::kVorakProgram);
    Check(engines.size() == 1, "Vorak runs beside the host");
    tarn::kernel::CKernelHandler* tessel = manager.State().TesselHandler();
    Check(tessel != nullptr, "the manager holds the Tessel handler");
    if (FAILED(hr) || tessel == nullptr) return;

    platform::com::ComPtr<ITarnStudio> studio;
    hr = manager.CreateStudio(8, 2, studio.ReleaseAndGetAddressOf());
    Check(hr == S_OK && studio, "a studio of 8 inputs and 2 buses is created", hr);
    if (!studio) return;
    ULONG_PTR handle = 0;
    hr = studio->GetData(&handle);
    Check(hr == S_OK && handle != 0, "the studio holds its record", hr);
    auto* record = reinterpret_cast<CStudioData*>(handle);
    if (record == nullptr) return;
    Check(record->m_bSingleEngine, "the studio runs on the engine alone");
    Check(record->m_pHandlers[0] == tessel && record->m_pHandlers[1] == nullptr,
          "its only kernel is on the Tessel handler");
    tarn::kernel::CStudioKernel* kernel = record->m_pStudioKernels[0];
    Check(tessel->HasStudioKernel(kernel) && tessel->StudioKernelCount() == 1,
          "the Tessel handler holds the studio's kernel");
    Check(RunningFlag(*tessel, kernel) == 0, "a new studio does not run");

    hr = manager.RunStudio(studio.Get());
    Check(hr == S_OK, "the engine runs the studio", hr);
    Check(RunningFlag(*tessel, kernel) == 1, "the handler says the studio's kernel runs");
    for (int period = 0; period < 16; ++period) card.Tick();
    for (pid_t pid : engines) Check(::kill(pid, 0) == 0, "Vorak runs the studio's periods");
    Check(RunningFlag(*tessel, kernel) == 1, "the kernel still runs after the periods");

    hr = manager.StopStudio(studio.Get());
    Check(hr == S_OK, "the engine stops the studio", hr);
    Check(RunningFlag(*tessel, kernel) == 0, "the handler says the kernel stopped");

    studio.Reset();
    Check(manager.Studios().StudioCount() == 0, "the manager holds no studio record");
    Check(tessel->StudioKernelCount() == 0 && !tessel->HasStudioKernel(kernel),
          "the Tessel handler holds no studio kernel");
    for (pid_t pid : engines) Check(::kill(pid, 0) == 0, "Vorak outlives the studio");
}

}  // namespace

int main(int argc, char** argv) {
    HostName() = "tarn_com_tessel_studio_host";
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: tarn_com_tessel_studio_host <libraries> <drivers> <vorak> <nic>\n");
        return 2;
    }
    // The back-ends the server registers when it loads.
    const auto tesselMaker = tarn::kernel::RegisterRtxNativeFactory();
    const auto cardMaker = tarn::kernel::RegisterOndrelFactory();
    const int code = RunOnMachine(
        Paths{argv[1], argv[2], argv[3], argv[4]},
        [](TriMediaMachine& machine, DspMailboxPeer&, DspCard& card) {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            {
                platform::com::ComPtr<platform::com::Object<CManager>> manager;
                const HRESULT hr = platform::com::MakeObject<CManager>(manager);
                Check(hr == S_OK && manager, "the manager is made", hr);
                if (manager) RunStudio(*manager, machine, card);
                machine.EndProgram(0);
                manager.Reset();
                Check(Children(tarn::kernel::kVorakProgram).empty(), "the release stopped Vorak");
                Check(machine.OpenHandles(0) == 0, "no manager handle is left open on the board");
            }
            CoUninitialize();
        });
    tarn::kernel::SetFactoryMaker(tarn::kernel::kPlatformDspCards, cardMaker);
    tarn::kernel::SetFactoryMaker(tarn::kernel::kPlatformTessel, tesselMaker);
    return code;
}
