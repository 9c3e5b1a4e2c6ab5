// A host in a process of its own with a machine of two simulated DSP boards: it creates
// "Tarn.Manager" through the component runtime, initialises the DSP-card platform, and checks
// that both boards boot through the server's own back-end (their drivers, programs and
// serials), that a studio runs on them, that direct I/O on the first board runs block by block
// as its card signals them, and that releasing the manager stops both cards.
// Usage: tarn_com_dspcard_host <library> <manager libraries folder> <driver files folder>.
// Exit code 0 when every check held; each failed check is printed.

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/runtime.h"
#include "platform/core/format.h"
#include "platform/core/wstring.h"
#include "platform/devices/dspcard/dsp_driver.h"
#include "platform/devices/dspcard/dsp_mailbox_peer.h"
#include "platform/devices/dspcard/trimedia_machine.h"
#include "platform/registry/registry.h"
#include "platform/sync/event.h"
#include "platform/sync/wait.h"
#include "tarn/com/state/direct_io_interfaces.h"
#include "tarn/com/state/manager_later_interfaces.h"
#include "tarn/com/tests/dspcard_machine.h"
#include "tarn/typelib/tarnlib.h"

namespace {

namespace fs = std::filesystem;
using platform::devices::dspcard::DspMailboxPeer;
using platform::devices::dspcard::MailboxAnswer;
using platform::devices::dspcard::TriMediaMachine;
using dspcard_files::CreateKey;
using dspcard_files::InstallFiles;
using dspcard_files::kProgram;

constexpr std::uint32_t kMemoryPhysical = 0x73000000;
constexpr std::uint32_t kMemorySize = 0x100000;
constexpr std::uint32_t kSerials[2] = {4711, 4712};
// The manager's hardware-status poll: it asks each board on a timer of its own.
constexpr std::int32_t kStatusPollAction = 201;

int g_failures = 0;

void Check(bool ok, const char* what, HRESULT hr = S_OK) {
    if (ok) return;
    ++g_failures;
    std::fprintf(stderr, "tarn_com_dspcard_host: FAILED: %s (hr 0x%08X)\n", what,
                 static_cast<unsigned>(hr));
}

bool IsLoaded(const char* path) {
    void* handle = ::dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

std::uint32_t BlockWord(const TriMediaMachine& machine, std::size_t at) {
    const std::byte* block = machine.Driver(0)->IoBlock();
    std::uint32_t word = 0;
    if (block != nullptr) std::memcpy(&word, block + at, sizeof word);
    return word;
}

// The host's direct-I/O client: notes each block's index and tells the host it was called.
class Client final : public ITarnDirectIOClient {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_ITarnDirectIOClient) {
            AddRef();
            *out = static_cast<ITarnDirectIOClient*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override { return static_cast<ULONG>(--refs); }
    HRESULT OnDirectIOBlock(tagTarnDirectIODescriptor* d) override {
        index.store(d->dwWords[5]);
        ++calls;
        called.Set();
        return S_OK;
    }
    std::atomic<int> refs{1};
    std::atomic<std::uint32_t> calls{0};
    std::atomic<std::uint32_t> index{99};
    platform::Event called{platform::ResetMode::Auto};
};

// Direct I/O on the first board: the card posts blocks, the manager's thread hands each to the
// client between the driver's input and output signals and acknowledges it in the I/O block.
void RunDirectIO(ITarnManager* manager, TriMediaMachine& machine) {
    using namespace std::chrono_literals;
    platform::devices::dspcard::DspDriver* driver = machine.Driver(0);
    platform::com::ComPtr<ITarnDirectIO> directIO;
    HRESULT hr = manager->QueryInterface(IID_ITarnDirectIO, directIO.ReleaseAndGetVoidAddressOf());
    Check(hr == S_OK && directIO && driver != nullptr, "the DSP cards serve direct I/O", hr);
    if (!directIO || driver == nullptr) return;
    driver->SetDirectIOBuffers(0x2000'0000'1000'0000ULL, 0x4000'0000'3000'0000ULL);

    tagTarnDirectIODescriptor descriptor{};
    hr = directIO->OpenDirectIO(&descriptor);
    Check(hr == S_OK && driver->DirectIOMapped(), "direct I/O maps the board's buffers", hr);
    Check(descriptor.dwWords[0] != 0, "the descriptor names the board's block event");
    Check(descriptor.dwWords[1] == 0x1000'0000 && descriptor.dwWords[2] == 0x2000'0000 &&
              descriptor.dwWords[3] == 0x3000'0000 && descriptor.dwWords[4] == 0x4000'0000,
          "the descriptor holds the mapped buffers");

    Client client;
    hr = directIO->StartDirectIO(&client);
    Check(hr == S_OK && client.refs.load() == 2, "direct I/O starts holding the client", hr);
    const std::uint32_t words[4] = {1, 2, 3, 4};
    constexpr std::uint32_t kBlocks = 8;
    bool ok = hr == S_OK;
    for (std::uint32_t n = 0; ok && n < kBlocks; ++n) {
        ok = machine.PostDirectIOBlock(0, n % 2, 0, 64, 2, words) &&
             platform::WaitOne(client.called, 30s).status == platform::WaitStatus::Signaled;
        Check(ok, "each block the card posts reaches the client");
        Check(!ok || client.index.load() == n % 2, "the client is told the block's buffer");
    }
    hr = directIO->StopDirectIO();
    Check(hr == S_OK, "direct I/O stops", hr);
    Check(client.calls.load() == kBlocks, "one client call per block");
    Check(driver->DirectIOInputs() == kBlocks && driver->DirectIOOutputs() == kBlocks,
          "the driver is told of each block's input and output");
    Check(BlockWord(machine, 108) == BlockWord(machine, 104) && BlockWord(machine, 104) != 0,
          "the last block is acknowledged");
    Check(client.refs.load() == 1, "the client's reference is given back as the run ends");

    hr = directIO->CloseDirectIO();
    Check(hr == S_OK && !driver->DirectIOMapped(), "direct I/O closes the board's buffers", hr);
}

// The engine's varispeed reaches every board's card as its varispeed action, the code and its
// value together: the ratio's bits under code 6, then the mode under code 7; the card then runs
// at the ratio.
void CheckVarispeed(ITarnManager* manager,
                    std::vector<std::unique_ptr<DspMailboxPeer>>& peers) {
    platform::com::ComPtr<ITarnManager9> manager9;
    manager->QueryInterface(IID_ITarnManager9, manager9.ReleaseAndGetVoidAddressOf());
    if (!manager9) return;
    for (auto& peer : peers) peer->ClearRequests();
    const FLOAT ratio = 1.0625f;
    HRESULT hr = manager9->SetVarispeedRatio(ratio);
    Check(hr == S_OK, "the varispeed ratio is taken", hr);
    hr = manager9->SetVarispeedMode(TarnVM_VARISPEED);
    Check(hr == S_OK, "the varispeed mode is taken", hr);
    std::uint32_t bits = 0;
    std::memcpy(&bits, &ratio, sizeof bits);
    for (auto& peer : peers) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sent;
        for (const auto& r : peer->Requests())
            if (r.action == 93) sent.emplace_back(r.words[0], r.words[2]);
        Check(sent.size() == 4 && sent[2] == std::make_pair(6u, bits) &&
                  sent[3] == std::make_pair(7u, static_cast<std::uint32_t>(TarnVM_VARISPEED)),
              "each card hears the varispeed ratio and then its mode, each with its code");
        Check(peer->Speed() == double{ratio}, "each card runs at the varispeed ratio");
    }
}

void UseManager(const fs::path& root, TriMediaMachine& machine,
                std::vector<std::unique_ptr<DspMailboxPeer>>& peers) {
    platform::RegistryKey config = CreateKey(platform::RegistryKey::CurrentUser(),
                                             u"Software\\Host\\Engine");
    platform::RegistryKey home = CreateKey(platform::RegistryKey::CurrentUser(), u"Software\\Host");
    platform::RegistryKey ondrel = CreateKey(config, u"Ondrel");
    ondrel.SetDword(u"BoardCount", 2);
    for (DWORD n = 0; n < 2; ++n) {
        platform::RegistryKey b =
            CreateKey(ondrel, platform::FormatW(u"Board%d", static_cast<int>(n)));
        b.SetDword(u"TriMediaNumber", n);
        b.SetDword(u"SerialNumber", kSerials[n]);
        b.SetDword(u"DaughterCardType", 1);
        b.SetDword(u"ProcessingMode", n + 1);
    }

    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(u"Tarn.Manager", &clsid);
    Check(hr == S_OK, "the ProgID names the manager's class", hr);
    platform::com::ComPtr<ITarnManager> manager;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITarnManager,
                          manager.ReleaseAndGetVoidAddressOf());
    Check(hr == S_OK && manager, "the manager is created by ProgID", hr);
    if (!manager) return;

    LONG present = 0;
    hr = manager->IsPlateformPresent(TarnPT_ONDREL, &present);
    Check(hr == S_OK && present == 1, "the server sees the host's DSP cards", hr);

    hr = manager->InitEx(TarnMT_STANDARD, nullptr, 0, &config, &home);
    Check(hr == S_OK, "the DSP-card platform initialises on both boards", hr);
    const char* families[2] = {"tm32", "tm3260"};
    for (std::uint32_t dsp = 0; dsp < 2; ++dsp) {
        Check(machine.Starts(dsp) == 1, "each board's program was started once");
        Check(machine.LoadedProgram(dsp) == (root / families[dsp] / kProgram).string(),
              "each board runs its family's program");
        const auto requests = peers[dsp]->Requests();
        Check(std::any_of(requests.begin(), requests.end(),
                          [](const auto& r) { return r.action == 92; }),
              "each board was asked its serial");
    }

    if (hr == S_OK) {
        platform::com::ComPtr<ITarnStudio> studio;
        ULONG strips[2] = {1, 1};
        ULONG buses[2] = {1, 1};
        platform::com::ComPtr<ITarnManager9> manager9;
        manager->QueryInterface(IID_ITarnManager9, manager9.ReleaseAndGetVoidAddressOf());
        Check(manager9 != nullptr, "the manager's later interface");
        // On the first board alone: the boards' capacities for a studio spread over both are
        // not read yet.
        if (manager9)
            hr = manager9->CreateStudioEx3(1, 2, 2, strips, 2, 2, buses, 0, nullptr, 1280,
                                           studio.ReleaseAndGetAddressOf());
        Check(hr == S_OK && studio, "a studio is created on the boards", hr);
        if (studio) {
            for (auto& peer : peers) peer->ClearRequests();
            hr = manager->RunStudio(studio.Get());
            Check(hr == S_OK, "the studio runs", hr);
            // The studio's kernel entered the first board's engine once its module had passed
            // the memory check: one add request naming a descriptor in card memory. The
            // manager's hardware-status poll asks every board on its own time, also meanwhile.
            const auto asked = [&](std::size_t board) {
                std::vector<platform::devices::dspcard::MailboxRequest> kept;
                for (const auto& r : peers[board]->Requests())
                    if (r.action != kStatusPollAction) kept.push_back(r);
                return kept;
            };
            const auto said = [](const auto& requests) {
                std::string actions;
                for (const auto& r : requests) actions += " " + std::to_string(r.action);
                return actions.empty() ? std::string(" none") : actions;
            };
            // A poll that comes between the run and the reading must not count as the studio's:
            // the reading waits for one on the second board.
            const auto polled = [&] {
                const auto all = peers[1]->Requests();
                return std::any_of(all.begin(), all.end(),
                                   [](const auto& r) { return r.action == kStatusPollAction; });
            };
            for (int i = 0; i < 400 && !polled(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            Check(polled(), "the manager polls the boards' hardware status");
            const auto first = asked(0);
            Check(first.size() == 1 && first[0].action == 1 &&
                      first[0].words[0] >= platform::devices::dspcard::kCardMemoryBase &&
                      first[0].words[0] < platform::devices::dspcard::kCardMemoryBase + kMemorySize,
                  ("the studio's module was added on the first board (asked:" + said(first) + ")")
                      .c_str());
            const auto second = asked(1);
            Check(second.empty(),
                  ("the second board was not asked (asked:" + said(second) + ")").c_str());
            hr = manager->StopStudio(studio.Get());
            Check(hr == S_OK, "the studio stops", hr);
        }
    }

    if (hr == S_OK) CheckVarispeed(manager.Get(), peers);
    if (hr == S_OK) RunDirectIO(manager.Get(), machine);

    // The card programs end as their boards are told to stop; ended here, the back-ends do
    // not wait out their exit time.
    for (std::uint32_t dsp = 0; dsp < 2; ++dsp) machine.EndProgram(dsp);
    manager.Reset();
    for (std::uint32_t dsp = 0; dsp < 2; ++dsp) {
        Check(machine.OpenHandles(dsp) == 0, "no manager handle is left open on a board");
        Check(machine.Stops(dsp) == 1, "each board was stopped once");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: tarn_com_dspcard_host <library> <libraries> <drivers>\n");
        return 2;
    }
    const char* library = argv[1];
    const fs::path root =
        fs::temp_directory_path() / ("tarn-dspcard-host-" + std::to_string(::getpid()));
    if (!InstallFiles(root, argv[2], argv[3])) {
        std::fprintf(stderr, "tarn_com_dspcard_host: the machine's files cannot be installed\n");
        fs::remove_all(root);
        return 2;
    }
    {
        dspcard_files::TwoBoards made = dspcard_files::InstallTwoBoards(kMemoryPhysical, kMemorySize);
        Check(made.machine != nullptr && made.peers.size() == 2,
              "the machine's boards are installed, a card program answering on each");
        auto& machine = made.machine;
        auto& peers = made.peers;
        for (std::uint32_t i = 0; i < peers.size(); ++i) {
            const std::uint32_t ioBlock = peers[i]->Place("\0\0\0\0\0\0\0\0", 8);
            peers[i]->SetAnswer(50, MailboxAnswer{ioBlock, 0, 0});
            peers[i]->SetAnswer(92, MailboxAnswer{kSerials[i], 0, 0});
        }
        if (peers.size() == 2) {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            UseManager(root, *machine, peers);
            CoFreeUnusedLibrariesEx(0, 0);
            Check(!IsLoaded(library), "the library unloads after the last release");
            CoUninitialize();
        }
        peers.clear();
    }
    fs::remove_all(root);
    return g_failures == 0 ? 0 : 1;
}
