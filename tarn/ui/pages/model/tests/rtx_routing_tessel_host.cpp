// A host in a process of its own on the Tessel machine (tessel_machine.h) whose board carries
// an ADAT card, with the manager and the library's page factory in its own image. Starting the
// Tessel platform runs the six real-time core routing pages without a window: before any page
// set exists, the card's two groups reach bus slots 1 and 2 in every PCM mode, the names of its
// channels are kept at every PCM rate, the DXD and DSD modes route nothing for a card that has
// no such channels, and Vorak keeps running through the card's periods.
// With "madi" the board carries the MADI card the example host's live boards carry: the
// manager names the card, its groups are routed in every mode, and the routing pages made on
// the running machine list its channels with their banks and names.
// Usage: tarn_ui_rtx_routing_tessel_host <manager libraries> <driver files> <vorak> <nic driver>
//        [madi].
// Exit code 0 when every check held; each failed check is printed.

#include "platform/com/object.h"
#include "platform/com/task_memory.h"
#include "platform/core/wstring.h"
#include "platform/com/runtime.h"
#include "platform/devices/dspcard/daughter_card_sim.h"
#include "tarn/com/manager.h"
#include "tarn/com/tests/tessel_machine.h"
#include "tarn/kernel/daughter_cards.h"
#include "tarn/kernel/ondrel/ondrel_factory.h"
#include "tarn/ui/pages/model/page_factory.h"
#include "tarn/ui/pages/model/rtx_routing_pages.h"

namespace {

using namespace tessel_machine;
using platform::devices::dspcard::SimulatedDaughterCard;
using tarn::com::CManager;

HRESULT InitTessel(CManager& manager, DWORD cardType) {
    platform::RegistryKey config, home;
    WriteSettings(config, home);
    CreateKey(config, u"Tessel\\Board0").SetDword(u"DaughterCardType", cardType);
    const auto type = static_cast<tagTarnPlateformType>(TarnPT_RTXNATIVE | TarnPT_ONDREL);
    HRESULT hr = manager.InitPlatforms(TarnMT_STANDARD, type, nullptr, 0, &config, &home, nullptr);
    Check(hr == S_OK, "the Tessel platform starts with the board", hr);
    return hr;
}

void CheckVorakRuns(DspCard& card) {
    const std::set<pid_t> engines = Children(tarn::kernel::kVorakProgram);
    Check(engines.size() == 1, "Vorak runs beside the host");
    for (int period = 0; period < 16; ++period) card.Tick();
    for (pid_t pid : engines) Check(::kill(pid, 0) == 0, "Vorak is still running");
}

void Start(CManager& manager, DspCard& card) {
    HRESULT hr = InitTessel(manager, TarnDCT_ADAT);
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
    CheckVorakRuns(card);
}

std::string Narrow(const std::u16string& text) {
    return platform::Utf16ToUtf8(text);
}

// A routing page of `kind` as the page set makes it on the running machine, its lists filled.
platform::com::ComPtr<IPropertyPage> ShownPage(CManager& manager, tarn::kernel::ManagerPageKind kind,
                                               tarn::ui::pages::CTarnRTXPCMRoutingPage** page) {
    platform::com::ComPtr<IUnknown> unknown;
    manager.QueryInterface(IID_IUnknown, unknown.ReleaseAndGetVoidAddressOf());
    tarn::kernel::ManagerPageArgs args;
    args.kind = kind;
    args.manager = unknown.Get();
    platform::com::ComPtr<IPropertyPage> held;
    held.Attach(tarn::ui::pages::LibraryPageFactory().CreateManagerPage(args));
    *page = held ? dynamic_cast<tarn::ui::pages::CTarnRTXPCMRoutingPage*>(
                       static_cast<IVNPropertyPage*>(held.Get()))
                 : nullptr;
    Check(*page != nullptr, "the routing page is made");
    if (*page != nullptr) {
        Check((*page)->LoadRouting() == S_OK, "the page loads the board's names");
        (*page)->OnPageShown();
    }
    return held;
}

// The MADI card of the live boards: 7 groups of 8 at base rates without its page (standard
// frame), 16 DSD channels in the DXD and DSD modes.
void StartWithMadi(CManager& manager, DspCard& card) {
    HRESULT hr = InitTessel(manager, TarnDCT_MADI);
    if (FAILED(hr)) return;
    tagTarnDCType dcType{};
    hr = manager.GetDCType(0, &dcType);
    Check(hr == S_OK && dcType == TarnDCT_MADI, "the board carries the MADI card", hr);
    LPWSTR cardName = nullptr;
    hr = manager.Pages().GetBoardDCTypeName(0, &cardName);
    Check(hr == S_OK && cardName != nullptr && std::u16string(cardName) == u"MADI",
          "the manager names the board's card", hr);
    CoTaskMemFree(cardName);

    const tarn::com::RoutingTables& tables = manager.Platform().Routing();
    const auto& pcm = tables[0].input[0];
    Check(pcm[0] == 1 && pcm[6] == 7 && pcm[7] == 0, "the card's 7 groups reach slots 1 to 7");
    for (size_t set = 4; set < 6; ++set)
        Check(tables[set].input[0][0] == 1 && tables[set].input[0][15] == 16 &&
                  tables[set].output[0][15] == 16,
              "the card's 16 DSD channels are routed in the DXD and DSD modes");
    // The DSD names are kept for DSD128 and DSD256 too.
    const ULONG expected[8] = {56, 28, 14, 7, 16, 16, 16, 16};
    for (ULONG set = 0; set < 8; ++set) {
        ULONG inputs = 99, outputs = 99;
        hr = manager.Pages().GetNameSetSize(set, &inputs, &outputs);
        Check(hr == S_OK && inputs == expected[set] && outputs == expected[set],
              ("name set " + std::to_string(set) + " keeps a name per channel of the card, not " +
               std::to_string(inputs) + " and " + std::to_string(outputs))
                  .c_str(),
              hr);
    }

    using tarn::kernel::ManagerPageKind;
    tarn::ui::pages::CTarnRTXPCMRoutingPage* page = nullptr;
    auto held = ShownPage(manager, ManagerPageKind::RtxPcmRouting, &page);
    if (page != nullptr) {
        Check(Narrow(page->GetBoardLabel(0)) == "MADI (# 4711)", "the legend names the card");
        const struct {
            int row;
            const char *id, *bank, *name;
        } rows[] = {{0, "1", "MADI 1-8", "1"}, {7, "8", "MADI 1-8", "8"},
                    {8, "9", "MADI 9-16", "9"}, {55, "56", "MADI 49-56", "56"}};
        for (tarn::ui::pages::CTesselListCtrl* list : {&page->InputList(), &page->OutputList()}) {
            Check(list->GetItemCount() == 56, "a list shows the card's 56 channels");
            for (const auto& r : rows)
                Check(Narrow(list->GetItemText(r.row, 0)) == r.id &&
                          Narrow(list->GetItemText(r.row, 1)) == r.bank &&
                          Narrow(list->GetItemText(r.row, 2)) == r.name,
                      (std::string("row ") + r.id + " shows its bank and name, not \"" +
                       Narrow(list->GetItemText(r.row, 1)) + "\" \"" +
                       Narrow(list->GetItemText(r.row, 2)) + "\"")
                          .c_str());
        }
    }
    held = ShownPage(manager, ManagerPageKind::RtxDsdRouting, &page);
    if (page != nullptr) {
        Check(page->InputList().GetItemCount() == 16, "the DSD page lists the 16 DSD channels");
        Check(Narrow(page->InputList().GetItemText(15, 2)) == "DSD Ch16",
              "the last DSD channel is named");
    }
    held.Reset();
    CheckVorakRuns(card);
}

}  // namespace

int main(int argc, char** argv) {
    HostName() = "tarn_ui_rtx_routing_tessel_host";
    const bool madi = argc == 6 && std::string(argv[5]) == "madi";
    if (argc != 5 && !madi) {
        std::fprintf(stderr,
                     "usage: tarn_ui_rtx_routing_tessel_host <libraries> <drivers> <vorak> <nic> "
                     "[madi]\n");
        return 2;
    }
    // The back-ends and the pages the server registers when it loads.
    const auto tesselMaker = tarn::kernel::RegisterRtxNativeFactory();
    const auto cardMaker = tarn::kernel::RegisterOndrelFactory();
    tarn::kernel::IBoardPageFactory* previousPages =
        tarn::kernel::SetBoardPageFactory(&tarn::ui::pages::LibraryPageFactory());
    const int code = RunOnMachine(
        Paths{argv[1], argv[2], argv[3], argv[4]},
        [madi](TriMediaMachine& machine, DspMailboxPeer& peer, DspCard& card) {
            SimulatedDaughterCard::Setup setup;
            setup.present = {tarn::kernel::kDCPresenceADAT};
            SimulatedDaughterCard fitted(peer, madi ? SimulatedDaughterCard::Madi() : setup);
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            {
                platform::com::ComPtr<platform::com::Object<CManager>> manager;
                const HRESULT hr = platform::com::MakeObject<CManager>(manager);
                Check(hr == S_OK && manager, "the manager is made", hr);
                if (manager) madi ? StartWithMadi(*manager, card) : Start(*manager, card);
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
