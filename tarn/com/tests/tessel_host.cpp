// A host in a process of its own with the Tessel machine: the memory driver, the network
// driver's process, the engine program and one simulated DSP board used as I/O. It creates
// "Tarn.Manager" through the component runtime and starts the Tessel platform with the board:
// the board boots, gives the engine its DMA word through its own control, Vorak starts; the
// release stops Vorak and leaves the board closed.
// Usage: tarn_com_tessel_host <library> <manager libraries> <driver files> <vorak> <nic driver>.
// Exit code 0 when every check held; each failed check is printed.

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/com/runtime.h"
#include "platform/core/wstring.h"
#include "platform/devices/dspcard/dsp_card.h"
#include "platform/devices/dspcard/dsp_mailbox_peer.h"
#include "platform/devices/dspcard/trimedia_machine.h"
#include "platform/devices/tesselmemory/tessel_memory_driver.h"
#include "platform/registry/registry.h"
#include "tarn/com/manager_later_interfaces.h"
#include "tarn/com/typelib/tarnlib.h"
#include "tarn/kernel/rtx_native_factory.h"
#include "tarn/kernel/tessel_nic.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::devices::dspcard::BoardModel;
using platform::devices::dspcard::BoardSetup;
using platform::devices::dspcard::DspCard;
using platform::devices::dspcard::DspMailboxPeer;
using platform::devices::dspcard::MailboxAnswer;
using platform::devices::dspcard::TriMediaMachine;

constexpr std::uint32_t kMemoryPhysical = 0x75000000;
constexpr std::uint32_t kMemorySize = 0x100000;
constexpr std::uint32_t kIoBlock = platform::devices::dspcard::kCardMemoryBase + 0x80000;
constexpr DWORD kSerial = 4711;

int g_failures = 0;

void Check(bool ok, const char* what, HRESULT hr = S_OK) {
    if (ok) return;
    ++g_failures;
    std::fprintf(stderr, "tarn_com_tessel_host: FAILED: %s (hr 0x%08X)\n", what,
                 static_cast<unsigned>(hr));
}

bool IsLoaded(const char* path) {
    void* handle = ::dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

platform::RegistryKey CreateKey(const platform::RegistryKey& root, std::u16string_view path) {
    auto key = root.Create(path);
    return key ? std::move(key.value) : platform::RegistryKey();
}

// The process ids of this process's children running `program`.
std::set<pid_t> Children(const std::string& program) {
    std::set<pid_t> found;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream children(task.path() / "children");
        pid_t pid = 0;
        while (children >> pid) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == program) found.insert(pid);
        }
    }
    return found;
}

bool InstallFiles(const fs::path& root, char** argv) {
    std::error_code ec;
    const fs::path drivers = root / "windows" / "system32" / "drivers";
    const fs::path built = argv[3];
    fs::create_directories(drivers, ec);
    fs::create_directories(root / "rtx", ec);
    fs::create_directories(root / "tm3260", ec);
    if (ec) return false;
    const auto copy = [&](const char* from, const char* name) {
        fs::copy_file(built / from, drivers / name, fs::copy_options::overwrite_existing, ec);
        return !ec;
    };
    bool ok = copy("v1_4_0_0.sys", "TesselMemory.sys") && copy("v6_4_8_0.sys", "TMOnd.sys");
    for (const char* model : {"PNX1300.sys", "PNX1500.sys", "PNX1700.sys"})
        ok = ok && copy("v6_0_5_3.sys", model);
    fs::create_symlink(argv[4], root / "rtx" / tarn::kernel::kVorakProgram, ec);
    ok = ok && !ec;
    fs::create_symlink(argv[5], root / "rtx" / tarn::kernel::kTesselNicProgram, ec);
    ok = ok && !ec;
    std::ofstream(root / "rtx" / tarn::kernel::kTesselNicLibrary) << "library";
    std::ofstream(root / "tm3260" / "TarnCore.out") << "program";
    if (!ok || ::setenv("TARN_WINDOWS_DIR", (root / "windows").c_str(), 1) != 0 ||
        ::setenv("TARN_NIC_DRIVER_LOG", (root / "driver.log").c_str(), 1) != 0)
        return false;
    platform::RegistryKey rtx =
        CreateKey(platform::RegistryKey::LocalMachine(), u"Software\\Corvane\\Tarn\\RTX");
    platform::RegistryKey trimedia =
        CreateKey(platform::RegistryKey::LocalMachine(), u"Software\\Corvane\\Tarn\\Trimedia");
    return rtx.IsOpen() && trimedia.IsOpen() &&
           rtx.SetString(u"Path", platform::Utf8ToUtf16((root / "rtx").string())) == 0 &&
           trimedia.SetString(u"DllPath", platform::Utf8ToUtf16(argv[2])) == 0 &&
           trimedia.SetString(u"Path_tm3260",
                              platform::Utf8ToUtf16((root / "tm3260").string())) == 0;
}

void UseManager(TriMediaMachine& machine, DspMailboxPeer& peer, DspCard& card) {
    platform::RegistryKey config =
        CreateKey(platform::RegistryKey::CurrentUser(), u"Software\\Host\\Engine");
    platform::RegistryKey home = CreateKey(platform::RegistryKey::CurrentUser(), u"Software\\Host");
    platform::RegistryKey tessel = CreateKey(config, u"Tessel");
    tessel.SetDword(u"Tessel Latency", 2);  // 64-sample periods, as the card runs
    tessel.SetDword(u"BoardCount", 1);
    platform::RegistryKey board = CreateKey(tessel, u"Board0");
    board.SetDword(u"TriMediaNumber", 0);
    board.SetDword(u"SerialNumber", kSerial);
    board.SetDword(u"DaughterCardType", 1);
    board.SetDword(u"ProcessingMode", 6);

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
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: tarn_com_tessel_host <library> <libraries> <drivers> <vorak> <nic>\n");
        return 2;
    }
    const char* library = argv[1];
    const fs::path root =
        fs::temp_directory_path() / ("tarn-tessel-host-" + std::to_string(::getpid()));
    if (!InstallFiles(root, argv)) {
        std::fprintf(stderr, "tarn_com_tessel_host: the machine's files cannot be installed\n");
        fs::remove_all(root);
        return 2;
    }
    {
        platform::devices::tesselmemory::TesselMemoryLayout layout;
        layout.heapSize = 4u << 20;
        layout.hostInsertSize = 4u << 20;
        layout.thirdSize = 4096;
        auto memoryDriver = platform::devices::tesselmemory::TesselMemoryDriver::Install(layout);
        Check(memoryDriver != nullptr, "the memory driver is installed");
        // The network driver runs as a machine's earlier start left it; this host ends it.
        tarn::kernel::CTesselNICLauncher network;
        network.SetMemoryReader([](tarn::kernel::TesselMemoryRecord*, bool* haveRecord) {
            *haveRecord = false;
            return S_OK;
        });
        const bool networkUp = network.Open() == S_OK && network.StartDriver();
        Check(networkUp, "the network driver runs");

        BoardSetup setup;
        setup.model = BoardModel::PNX1500;
        setup.memoryPhysical = kMemoryPhysical;
        setup.cardMemorySize = kMemorySize;
        auto machine = TriMediaMachine::Install({setup});
        Check(machine != nullptr, "the board is installed");
        auto peer = machine ? DspMailboxPeer::Start(*machine, 0, kMemoryPhysical, kMemorySize)
                            : nullptr;
        Check(peer != nullptr, "a card program answers on the board");
        auto card = DspCard::Create(kIoBlock, 64);
        Check(card != nullptr, "the card's I/O block is in place");
        if (memoryDriver && networkUp && peer && card) {
            peer->SetAnswer(50, MailboxAnswer{kIoBlock, 0, 0});
            peer->SetAnswer(92, MailboxAnswer{kSerial, 0, 0});
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            UseManager(*machine, *peer, *card);
            CoFreeUnusedLibrariesEx(0, 0);
            Check(!IsLoaded(library), "the library unloads after the last release");
            CoUninitialize();
        }
        peer.reset();
        machine.reset();
        card.reset();
        if (auto* driver = network.DriverProcess(); driver != nullptr && !driver->HasEnded()) {
            ::kill(static_cast<pid_t>(driver->Id()), SIGTERM);
            if (driver->Wait(10s) != platform::WaitStatus::Signaled) driver->Terminate(1);
        }
        network.Close();
    }
    fs::remove_all(root);
    return g_failures == 0 ? 0 : 1;
}
