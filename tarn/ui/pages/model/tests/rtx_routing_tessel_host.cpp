// A host in a process of its own on the Tessel machine (tessel_machine.h) whose board carries
// an ADAT card, with the manager and the library's page factory in its own image. Starting the
// Tessel platform runs the six real-time core routing pages without a window: before any page
// set exists, the card's two groups reach bus slots 1 and 2 in every PCM mode, the names of its
// channels are kept at every PCM rate, the DXD and DSD modes route nothing for a card that has
// no such channels, and Vorak keeps running through the card's periods.
// Usage: tarn_ui_rtx_routing_tessel_host <manager libraries> <driver files> <vorak> <nic driver>.
// Exit code 0 when every check held; each failed check is printed.

#include "platform/com/object.h"
#include "platform/com/runtime.h"
#include "platform/devices/dspcard/daughter_card_sim.h"
#include "tarn/com/manager.h"
#include "tarn/com/tests/tessel_machine.h"
#include "tarn/kernel/daughter_cards.h"
#include "tarn/kernel/ondrel_factory.h"
#include "tarn/ui/pages/model/page_factory.h"

namespace {

using namespace tessel_machine;
using platform::devices::dspcard::SimulatedDaughterCard;
using tarn::com::CManager;

void Start(CManager& manager, DspCard& card) {
    platform::RegistryKey config, home;
    WriteSettings(config, home);
    const auto type = static_cast<tagTarnPlateformType>(TarnPT_RTXNATIVE | TarnPT_ONDREL);
    HRESULT hr = manager.InitPlatforms(TarnMT_STANDARD, type, nullptr, 0, &config, &home, nullptr);
    Check(hr == S_OK, "the Tessel platform starts with the board", hr);
    if (FAILED(hr)) return;
    tagTarnDCType dcType{};
    hr = manager.GetDCType(0, &dcType);
    Check(hr == S_OK && dcType == TarnDCT_ADAT, "the board carries the ADAT card", hr);

    const tarn::com::RoutingTables& tables = manager.Platform().Routing();
    for (size_t set = 0; set < 4; ++set) {
        const auto& in = tables[set].input[0];
        const auto& out = tables[set].output[0];
        Check(in[0] == 1 && in[1] == 2 && in[2] == 0, "the card's inputs reach slots 1 and 2");
        Check(out[0] == 1 && out[1] == 2 && out[2] == 0, "the card's outputs leave slots 1 and 2");
    }
    for (size_t set = 4; set < 6; ++set)
        Check(tables[set].input[0][0] == 0, "no DXD or DSD channel is routed for the card");
    const ULONG expected[8] = {16, 8, 4, 2, 0, 0, 0, 0};
    for (ULONG set = 0; set < 8; ++set) {
        ULONG inputs = 99, outputs = 99;
        hr = manager.Pages().GetNameSetSize(set, &inputs, &outputs);
        Check(hr == S_OK && inputs == expected[set] && outputs == expected[set],
              "each mode keeps a name per channel of the card", hr);
    }
    tarn::com::CLiveName name;
    manager.Pages().GetLiveName(0, 1, 15, &name);
    Check(name.id == 0, "the names are the board's");

    const std::set<pid_t> engines = Children(tarn::kernel::kVorakProgram);
    Check(engines.size() == 1, "Vorak runs beside the host");
    for (int period = 0; period < 16; ++period) card.Tick();
    for (pid_t pid : engines) Check(::kill(pid, 0) == 0, "Vorak is still running");
}

}  // namespace

int main(int argc, char** argv) {
    HostName() = "tarn_ui_rtx_routing_tessel_host";
    if (argc != 5) {
        std::fprintf(
            stderr, "usage: tarn_ui_rtx_routing_tessel_host <libraries> <drivers> <vorak> <nic>\n");
        return 2;
    }
    // The back-ends and the pages the server registers when it loads.
    const auto tesselMaker = tarn::kernel::RegisterRtxNativeFactory();
    const auto cardMaker = tarn::kernel::RegisterOndrelFactory();
    tarn::kernel::IBoardPageFactory* previousPages =
        tarn::kernel::SetBoardPageFactory(&tarn::ui::pages::LibraryPageFactory());
    const int code = RunOnMachine(
        Paths{argv[1], argv[2], argv[3], argv[4]},
        [](TriMediaMachine& machine, DspMailboxPeer& peer, DspCard& card) {
            SimulatedDaughterCard::Setup setup;
            setup.present = {tarn::kernel::kDCPresenceADAT};
            SimulatedDaughterCard adat(peer, setup);
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            {
                platform::com::ComPtr<platform::com::Object<CManager>> manager;
                const HRESULT hr = platform::com::MakeObject<CManager>(manager);
                Check(hr == S_OK && manager, "the manager is made", hr);
                if (manager) Start(*manager, card);
                machine.EndProgram(0);
                manager.Reset();
                Check(Children(tarn::kernel::kVorakProgram).empty(), "the release stopped Vorak");
                Check(machine.OpenHandles(0) == 0, "no manager handle is left open on the board");
            }
            CoUninitialize();
        });
    tarn::kernel::SetBoardPageFactory(previousPages);
    tarn::kernel::SetFactoryMaker(tarn::kernel::kPlatformDspCards, cardMaker);
    tarn::kernel::SetFactoryMaker(tarn::kernel::kPlatformTessel, tesselMaker);
    return code;
}
