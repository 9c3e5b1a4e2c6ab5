/*
 * Builds a throwaway Tessel machine around one callback and turns the outcome into an exit code.
 * RunOnMachine first writes a folder tree, environment variables and registry values, then brings
 * up the memory driver, the network process, the board with its mailbox peer and the I/O card, and
 * calls the callback once these exist. HostName() has to be set beforehand, because it names the
 * temporary folder. WriteSettings is left to the callback, which passes the opened keys on to the
 * manager. Failed checks do not stop the run; they are counted and read back through Failures() at
 * the end.
 */
#pragma once
// The Tessel machine a host process runs on: the memory driver, the network driver's process,
// the engine program and one simulated DSP board used as I/O, with the files and settings the
// manager looks for. Shared by the hosts that start the Tessel platform.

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

#include "platform/core/wstring.h"
#include "platform/devices/dspcard/dsp_card.h"
#include "platform/devices/dspcard/dsp_mailbox_peer.h"
#include "platform/devices/dspcard/trimedia_machine.h"
#include "platform/devices/tesselmemory/tessel_memory_driver.h"
#include "platform/registry/registry.h"
#include "tarn/com/tests/host_steps.h"
#include "tarn/kernel/network/tessel_nic.h"
#include "tarn/kernel/rtx/rtx_native_factory.h"

namespace tessel_machine {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::devices::dspcard::BoardModel;
using platform::devices::dspcard::BoardSetup;
using platform::devices::dspcard::DspCard;
using platform::devices::dspcard::DspMailboxPeer;
using platform::devices::dspcard::MailboxAnswer;
using platform::devices::dspcard::TriMediaMachine;

inline constexpr std::uint32_t kMemoryPhysical = 0x75000000;
inline constexpr std::uint32_t kMemorySize = 0x100000;
// Lies 0x80000 bytes above the card memory's base, halfway into the 0x100000 bytes the board is
// set up with. The peer's answer 50 and the DspCard both take this address, so they must not drift
// apart.
inline constexpr std::uint32_t kIoBlock = platform::devices::dspcard::kCardMemoryBase + 0x80000;
// Goes into the registry as the board's SerialNumber and into the peer's answer 92, so that the
// two agree.
inline constexpr DWORD kSerial = 4711;

// The programs and folders the machine is made of.
struct Paths {
    const char* managerLibraries;
    const char* driverFiles;
    // Becomes the target of a symbolic link in the rtx folder, as nicDriver does. A link keeps its
    // path as given, so a relative one would be looked up from that folder, not from the working
    // directory.
    const char* vorak;
    const char* nicDriver;
};

// A failed creation yields a default-constructed key instead of an error; InstallFiles tells the
// difference by asking IsOpen.
inline platform::RegistryKey CreateKey(const platform::RegistryKey& root,
                                       std::u16string_view path) {
    auto key = root.Create(path);
    return key ? std::move(key.value) : platform::RegistryKey();
}

inline bool InstallFiles(const fs::path& root, const Paths& paths) {
    std::error_code ec;
    const fs::path drivers = root / "windows" / "system32" / "drivers";
    const fs::path built = paths.driverFiles;
    fs::create_directories(drivers, ec);
    fs::create_directories(root / "rtx", ec);
    fs::create_directories(root / "tm3260", ec);
    if (ec) return false;
    const auto copy = [&](const char* from, const char* name) {
        fs::copy_file(built / from, drivers / name, fs::copy_options::overwrite_existing, ec);
        return !ec;
    };
    // The built files are named by version and the installed ones by driver, so v1_4_0_0.sys
    // arrives as TesselMemory.sys. The first failed copy stops the later ones.
    bool ok = copy("v1_4_0_0.sys", "TesselMemory.sys") && copy("v6_4_8_0.sys", "TMOnd.sys");
    for (const char* model : {"PNX1300.sys", "PNX1500.sys", "PNX1700.sys"})
        ok = ok && copy("v6_0_5_3.sys", model);
    // Runs even after a failed copy and overwrites ec; ok is what carries the earlier failure on.
    fs::create_symlink(paths.vorak, root / "rtx" / tarn::kernel::kVorakProgram, ec);
    ok = ok && !ec;
    fs::create_symlink(paths.nicDriver, root / "rtx" / tarn::kernel::kTesselNicProgram, ec);
    ok = ok && !ec;
    std::ofstream(root / "rtx" / tarn::kernel::kTesselNicLibrary) << "library";
    std::ofstream(root / "tm3260" / "TarnCore.out") << "program";
    // Nothing is exported when a file step failed. The final 1 replaces a value the host
    // inherited, and processes started later inherit the new one.
    if (!ok || ::setenv("TARN_WINDOWS_DIR", (root / "windows").c_str(), 1) != 0 ||
        ::setenv("TARN_NIC_DRIVER_LOG", (root / "driver.log").c_str(), 1) != 0)
        return false;
    platform::RegistryKey rtx =
        CreateKey(platform::RegistryKey::LocalMachine(), u"Software\\Corvane\\Tarn\\RTX");
    platform::RegistryKey trimedia =
        CreateKey(platform::RegistryKey::LocalMachine(), u"Software\\Corvane\\Tarn\\Trimedia");
    return rtx.IsOpen() && trimedia.IsOpen() &&
           rtx.SetString(u"Path", platform::Utf8ToUtf16((root / "rtx").string())) == 0 &&
           trimedia.SetString(u"DllPath", platform::Utf8ToUtf16(paths.managerLibraries)) == 0 &&
           trimedia.SetString(u"Path_tm3260",
                              platform::Utf8ToUtf16((root / "tm3260").string())) == 0;
}

// The host's settings: the Tessel engine with one board in mode 6, 64-sample periods.
inline void WriteSettings(platform::RegistryKey& config, platform::RegistryKey& home) {
    // home is the parent of config. Both are handed back open for the caller to use.
    config = CreateKey(platform::RegistryKey::CurrentUser(), u"Software\\Host\\Engine");
    home = CreateKey(platform::RegistryKey::CurrentUser(), u"Software\\Host");
    platform::RegistryKey tessel = CreateKey(config, u"Tessel");
    tessel.SetDword(u"Tessel Latency", 2);  // 64-sample periods, as the card runs
    tessel.SetDword(u"BoardCount", 1);
    platform::RegistryKey board = CreateKey(tessel, u"Board0");
    board.SetDword(u"TriMediaNumber", 0);
    board.SetDword(u"SerialNumber", kSerial);
    board.SetDword(u"DaughterCardType", 1);
    board.SetDword(u"ProcessingMode", 6);
}

// Sets the machine up, hands it to `use` when every part is in place, and takes it down
// again. Returns the process's exit code: 0 when every check held, 2 when the machine's files
// cannot be installed.
template <class Use>
int RunOnMachine(const Paths& paths, Use use) {
    // The process id gives hosts that run at the same time folders of their own.
    const fs::path root = fs::temp_directory_path() /
                          (std::string(HostName()) + "-" + std::to_string(::getpid()));
    if (!InstallFiles(root, paths)) {
        std::fprintf(stderr, "%s: the machine's files cannot be installed\n", HostName());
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
        // Reports success without a record and leaves the record argument unwritten.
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
        // machine needs no test here, since peer stays null without it. When a part is absent the
        // callback is skipped, and the failed check above still makes the exit code 1.
        if (memoryDriver && networkUp && peer && card) {
            peer->SetAnswer(50, MailboxAnswer{kIoBlock, 0, 0});
            peer->SetAnswer(92, MailboxAnswer{kSerial, 0, 0});
            use(*machine, *peer, *card);
        }
        // The peer was started on *machine, so it goes before the board it works on.
        peer.reset();
        machine.reset();
        card.reset();
        // The process gets 10 seconds to end after SIGTERM before Terminate forces it.
        if (auto* driver = network.DriverProcess(); driver != nullptr && !driver->HasEnded()) {
            ::kill(static_cast<pid_t>(driver->Id()), SIGTERM);
            if (driver->Wait(10s) != platform::WaitStatus::Signaled) driver->Terminate(1);
        }
        network.Close();
    }
    // Comes after the block so that the drivers are gone and the network process has been ended
    // before their files and log are deleted.
    fs::remove_all(root);
    return Failures() == 0 ? 0 : 1;
}

}  // namespace tessel_machine
