// A host in a process of its own on the Tessel machine (tessel_machine.h) that processes a
// studio's strips through its insert client: the Tessel platform starts with two host-insert
// workers, the manager's pool takes the engine's to-host and from-host channels, and a studio
// of two strips of two inputs, each strip given to the client, is run for five seconds of card
// periods, each period paced until Vorak acknowledged it. The client is called once per
// host-insert block for the studio and once per block for each strip, with both of the strip's
// channels; Vorak reports no dropped block; and the engine's callback thread allocates nothing
// once it runs.
// Usage: tarn_com_tessel_insert_host <manager libraries> <driver files> <vorak> <nic driver>.
// Exit code 0 when every check held; each failed check is printed.

#include <atomic>
#include <optional>
#include <thread>

#include "platform/com/object.h"
#include "platform/com/runtime.h"
#include "platform/devices/dspcard/play_rec_info.h"
#include "platform/testing/allocation_counter.h"
#include "tarn/com/host_insert/manager_host_insert.h"
#include "tarn/com/manager.h"
#include "tarn/com/state/studio_data.h"
#include "tarn/com/tests/tessel_machine.h"
#include "tarn/kernel/ondrel/ondrel_factory.h"
#include "tarn/kernel/resource_list.h"
#include "tarn/kernel/rtx/host_rtx_controller.h"
#include "tarn/studio/studio_surfaces.h"
#include "vncommon/channel/host_insert_layout.h"

namespace {

using namespace tessel_machine;
using tarn::com::CManager;
using tarn::com::CStudioData;
using tarn::com::ITarnHostInsertClient;

// 5 s of 64-sample periods at 48 kHz.
constexpr std::uint32_t kPeriods = 3750;
constexpr ULONG kStripCookies[2] = {0x51, 0x52};

// Allocations made on the calling thread since its first call here.
std::size_t AllocationsSinceFirstCall() {
    thread_local std::optional<platform::testing::CountAllocations> counter;
    if (!counter) counter.emplace();
    return counter->Count();
}

class InsertClient final : public ITarnHostInsertClient {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid != IID_IUnknown && iid != tarn::com::IID_ITarnHostInsertClient)
            return *out = nullptr, E_NOINTERFACE;
        *out = static_cast<ITarnHostInsertClient*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }

    HRESULT BeginInsertPeriod(ULONG, ULONG) override {
        const std::size_t allocated = AllocationsSinceFirstCall();
        if (allocated > callbackAllocations.load()) callbackAllocations.store(allocated);
        periods.fetch_add(1);
        return S_OK;
    }
    HRESULT ProcessInsertChannel(ULONG cookie, float* const* inputs, float* const* outputs,
                                 ULONG count, ULONG samples) override {
        const std::size_t allocated = AllocationsSinceFirstCall();
        if (allocated > workerAllocations.load()) workerAllocations.store(allocated);
        const int strip = cookie == kStripCookies[0] ? 0 : cookie == kStripCookies[1] ? 1 : -1;
        if (strip < 0) {
            strayCookies.fetch_add(1);
            return S_OK;
        }
        calls[strip].fetch_add(1);
        if (count != 2 || samples == 0) badShapes.fetch_add(1);
        for (ULONG c = 0; c < count; ++c) {
            if (inputs[c] == nullptr || outputs[c] == nullptr) {
                badShapes.fetch_add(1);
                continue;
            }
            // The insert passes its input through, as a host's plug-in chain would.
            for (ULONG s = 0; s < samples; ++s) outputs[c][s] = inputs[c][s];
        }
        return S_OK;
    }

    std::atomic<ULONG> refs{1};
    std::atomic<ULONG> periods{0};
    std::atomic<ULONG> calls[2]{};
    std::atomic<ULONG> strayCookies{0};
    std::atomic<ULONG> badShapes{0};
    std::atomic<std::size_t> callbackAllocations{0};
    std::atomic<std::size_t> workerAllocations{0};
};

// Yields until `done` holds; false after `limit` (the machine is shared: generous).
template <class Done>
bool WaitFor(Done done, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

std::uint32_t Shared(const std::uint32_t& word) {
    return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(word))
        .load(std::memory_order_acquire);
}

// The engine's resources of `type` (a target type when `target`) and how many are taken.
void CountResources(tarn::kernel::CResourceList& list, bool target, LONG type, ULONG* listed,
                    ULONG* taken) {
    const LONG kind = target ? tarn::kernel::KindOfTargetType(type)
                             : tarn::kernel::KindOfSourceType(type);
    *listed = *taken = 0;
    tarn::kernel::ResourceRecord record;
    for (LONG n = 0; list.Get(n, &record); ++n) {
        if (record.kind != kind) continue;
        ++*listed;
        if (record.useCount > 0) ++*taken;
    }
}

void RunInserts(CManager& manager, DspCard& card) {
    platform::RegistryKey config, home;
    WriteSettings(config, home);
    // One worker thread beside the engine's callback: each strip to one of them.
    platform::RegistryKey settings =
        CreateKey(platform::RegistryKey::LocalMachine(), u"Software\\Corvane\\Tarn\\Settings");
    settings.SetDword(u"HostInsertNumberOfThreads", 2);
    settings.SetDword(u"HostInsertThreadAffinityEnabled", 0);

    const auto type = static_cast<tagTarnPlateformType>(TarnPT_RTXNATIVE | TarnPT_ONDREL);
    HRESULT hr = manager.InitPlatforms(TarnMT_STANDARD, type, nullptr, 0, &config, &home, nullptr);
    Check(hr == S_OK, "the Tessel platform starts with the board", hr);
    tarn::kernel::CKernelHandler* tessel = manager.State().TesselHandler();
    tarn::com::CManagerHostInsert* pool = manager.State().m_pHostInsert;
    Check(tessel != nullptr && pool != nullptr, "the manager holds the Tessel handler and pool");
    if (FAILED(hr) || tessel == nullptr || pool == nullptr) return;
    LONG enabled = 0;
    manager.IsHostInsertEnabled(&enabled);
    Check(enabled == 1, "host insert is on with the Tessel engine");
    Check(pool->Exists(), "the pool is built at the engine's start");
    Check(pool->WorkerCount() == 2, "the pool has the two workers the setting asks for");

    tarn::kernel::CRTXNativeFactory* factory = tarn::kernel::RtxFactoryOf(*tessel);
    tarn::kernel::CHostRtxController* control = factory ? factory->RtxControl() : nullptr;
    kivo::CHostHostInsert* insert = control ? control->HostInsert() : nullptr;
    Check(insert != nullptr && insert->Header() != nullptr, "the engine's host-insert block is open");
    if (insert == nullptr || insert->Header() == nullptr) return;
    const ULONG channels = insert->ChannelCount();

    // The pool holds every host-insert channel the engine lists, both ways.
    tarn::kernel::CResourceList* list = tessel->GetResourceList();
    Check(list != nullptr, "the handler has the engine's resource list");
    if (list == nullptr) return;
    ULONG listed = 0, taken = 0;
    CountResources(*list, true, TarnTT_DIRECTIO_TOHOST, &listed, &taken);
    Check(listed == channels && taken == listed,
          "the engine lists a to-host target per host-insert channel, all taken by the pool");
    CountResources(*list, false, TarnST_DIRECTIO_FROMHOST, &listed, &taken);
    Check(listed == channels && taken == listed,
          "the engine lists a from-host source per host-insert channel, all taken by the pool");

    ULONG strips[2] = {2, 2};
    ULONG buses[2] = {1, 1};
    platform::com::ComPtr<ITarnStudio> studio;
    hr = manager.CreateStudioEx(4, 2, strips, 2, 2, buses, studio.ReleaseAndGetAddressOf());
    Check(hr == S_OK && studio, "a studio of two strips of two inputs is created", hr);
    if (!studio) return;
    ULONG_PTR handle = 0;
    studio->GetData(&handle);
    auto* record = reinterpret_cast<CStudioData*>(handle);
    platform::com::ComPtr<tarn::studio::ITarnHostInsertProcess> process;
    hr = studio->QueryInterface(tarn::studio::IID_ITarnHostInsertProcess,
                                process.ReleaseAndGetVoidAddressOf());
    Check(hr == S_OK && process && record != nullptr, "the studio takes host inserts", hr);
    if (!process || record == nullptr) return;

    InsertClient client;
    hr = process->SetHostInsertClient(&client);
    Check(hr == S_OK, "the studio takes the host's insert client", hr);
    for (ULONG strip = 0; strip < 2; ++strip) {
        hr = process->SetInsertInput(kStripCookies[strip], strip,
                                     reinterpret_cast<ULONG_PTR>(&client));
        Check(hr == S_OK, "a strip is given to the insert client", hr);
    }

    hr = manager.RunStudio(studio.Get());
    Check(hr == S_OK, "the engine runs the studio", hr);
    Check(pool->IsStudioInPool(record), "the running studio is linked to the pool");
    Check(record->m_pInserts && record->m_pInserts->m_bInsertsLinked.load(),
          "the studio is marked linked");

    const channel::HostInsertHeader& header = *insert->Header();
    const auto& info = card.Info();
    const std::uint32_t switchesBefore = Shared(header.switchCount);
    const ULONG servedBefore = insert->ServedSwitches();
    bool paced = true;
    for (std::uint32_t period = 0; period < kPeriods && paced; ++period) {
        card.Tick();
        // Vorak has run the period and the host has finished every block it was handed.
        paced = WaitFor([&] {
            return platform::devices::dspcard::Load(info.acknowledgedFrameCounter) ==
                       platform::devices::dspcard::Load(info.frameCounter) &&
                   Shared(header.acknowledgeCount) == Shared(header.switchCount);
        });
    }
    Check(paced, "Vorak and the host keep up with every period");
    const ULONG blocks = Shared(header.switchCount) - switchesBefore;
    const ULONG served = insert->ServedSwitches() - servedBefore;
    std::fprintf(stderr, "%s: %u periods, %lu blocks, %lu client periods, strips %lu/%lu\n",
                 HostName(), kPeriods, static_cast<unsigned long>(blocks),
                 static_cast<unsigned long>(client.periods.load()),
                 static_cast<unsigned long>(client.calls[0].load()),
                 static_cast<unsigned long>(client.calls[1].load()));
    Check(blocks >= kPeriods / 8, "Vorak hands the host its blocks through the periods");
    Check(served == blocks && insert->RefusedSwitches() == 0 && insert->SkippedPeriods() == 0,
          "the host serves every block Vorak hands it");
    // The studio's first block may precede the link by one.
    Check(client.periods.load() + 1 >= blocks && client.periods.load() <= blocks,
          "the studio's client opens every block once");
    Check(client.calls[0].load() == client.periods.load() &&
              client.calls[1].load() == client.periods.load(),
          "each strip is processed once per block");
    Check(client.strayCookies.load() == 0 && client.badShapes.load() == 0,
          "each call carries its strip's cookie and both of its channels");
    Check(Shared(header.dropCount) == 0, "Vorak drops no block");
    Check(client.callbackAllocations.load() == 0,
          "nothing is allocated on the engine's callback thread");
    Check(client.workerAllocations.load() == 0, "nothing is allocated on the workers");

    hr = manager.StopStudio(studio.Get());
    Check(hr == S_OK, "the engine stops the studio", hr);
    Check(!pool->IsStudioInPool(record), "the stopped studio is unlinked");
    process->ClearHostInsertClient();
    process.Reset();
    studio.Reset();
    Check(client.refs.load() == 1, "no reference to the client is left");
}

}  // namespace

int main(int argc, char** argv) {
    HostName() = "tarn_com_tessel_insert_host";
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: tarn_com_tessel_insert_host <libraries> <drivers> <vorak> <nic>\n");
        return 2;
    }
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
                if (manager) RunInserts(*manager, card);
                machine.EndProgram(0);
                manager.Reset();
                Check(Children(tarn::kernel::kVorakProgram).empty(), "the release stopped Vorak");
            }
            CoUninitialize();
        });
    tarn::kernel::SetFactoryMaker(tarn::kernel::kPlatformDspCards, cardMaker);
    tarn::kernel::SetFactoryMaker(tarn::kernel::kPlatformTessel, tesselMaker);
    return code;
}
