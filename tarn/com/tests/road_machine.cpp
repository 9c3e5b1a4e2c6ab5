/*
 * Builds the machine in stages that must run in order: Create makes the namespaces, Join moves the
 * calling thread into the card's, Install lays out the folders and starts the drivers, and
 * WriteSettings fills the registry. StartMaster needs only the namespaces and their folder. A
 * stage that fails stops at once with its reason in `why`, and leaves what it had already made to
 * the destructor. Paths and the interface name reach the other components through environment
 * variables and registry keys, and the variables belong to the whole process, so two machines at
 * once would overwrite each other's.
 */
#include "tarn/com/tests/road_machine.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/core/wstring.h"
#include "platform/devices/nic/nic_driver.h"
#include "tarn/kernel/rtx/rtx_native_factory.h"

namespace tarn::com::road {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::RegistryKey;
using platform::testing::NetNamespaces;

namespace {

// `key` is assigned only on success; after a failure it keeps what it held.
bool CreateKey(const RegistryKey& root, std::u16string_view path, RegistryKey* key) {
    auto created = root.Create(path);
    if (!created.ok()) return false;
    *key = std::move(created.value);
    return true;
}

}  // namespace

// The buffer iterators pass every character through, whitespace and zero bytes included, which
// ReadWav24 relies on.
std::string ReadAll(const std::string& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A source sends from the card's address with a fixed SSRC and no play-out delay. A sink has a
// delay of 480 and leaves the sender's address and SSRC at zero, with the SSRC marked not valid.
CRTP_stream_info StreamInfo(bool source, const char* name, DWORD group, WORD port,
                            DWORD firstLive) {
    CRTP_stream_info info;
    info.SetName(name);
    info.Source = source ? 1 : 0;
    info.PlayOutDelay = source ? 0 : 480;
    info.FrameSize = 64;
    info.PacketSamples = 48;
    info.DSCP = 34;
    // The address word has its first octet on top: 0xC0000202 is 192.0.2.2.
    info.RTCPSrcIP = kCardAddressWord;
    info.SrcIP = source ? kCardAddressWord : 0;
    info.DestIP = group;
    info.UDPPort = port;
    info.PayloadType = 98;
    info.SSRC = source ? 0x1919 : 0;
    info.SSRCValid = source ? 1 : 0;
    info.SetCodec("L24");
    info.Channels = 2;
    // The two channels take neighbouring lives: with firstLive 4, channel 0 goes to 4 and channel
    // 1 to 5.
    for (DWORD i = 0; i < 2; ++i) info.SetRouting(i, firstLive + i);
    return info;
}

std::unique_ptr<RoadMachine> RoadMachine::Create(std::string* whyNot) {
    auto spaces = NetNamespaces::Create(whyNot);
    if (!spaces) return nullptr;
    // The constructor is private, so std::make_unique could not reach it.
    std::unique_ptr<RoadMachine> machine(new RoadMachine());
    machine->spaces_ = std::move(spaces);
    return machine;
}

bool RoadMachine::Join(std::string* why) {
    // In these returns the assignment binds tighter than the comma: the reason is stored first,
    // then false is returned.
    if (spaces_->RunInLocal(
            {"ip", "link", "set", "dev", NetNamespaces::kLocalInterface, "address", kCardMac}) != 0)
        return *why = "the card's MAC cannot be set", false;
    if (!spaces_->AddLocalAddress(std::string(kCardAddress) + "/24"))
        return *why = "the card's address cannot be set", false;
    // Only the calling thread moves. Threads and processes it starts afterwards inherit the
    // namespace, so Join has to come before Install starts the network driver.
    if (!spaces_->EnterLocal()) return *why = "the card's namespace cannot be entered", false;
    setenv(platform::devices::nic::kInterfacesVariable, NetNamespaces::kLocalInterface, 1);
    return true;
}

bool RoadMachine::Install(const RoadPrograms& programs, std::string* why) {
    const fs::path root = Directory();
    std::error_code ec;
    fs::create_directories(root / "rtx", ec);
    fs::create_directories(root / "windows" / "system32" / "drivers", ec);
    if (ec) return *why = "the machine's folders: " + ec.message(), false;
    // Set before the driver starts, so that its process can inherit both variables.
    setenv("TARN_WINDOWS_DIR", (root / "windows").c_str(), 1);
    setenv("TARN_NIC_DRIVER_LOG", (root / "driver.log").c_str(), 1);
    // The links give the built programs the names looked for in the rtx folder. Each later step
    // runs only while `ec` is clear, so the first error is the one reported.
    fs::create_symlink(programs.nicDriver, root / "rtx" / kernel::kTesselNicProgram, ec);
    if (!ec) fs::create_symlink(programs.vorak, root / "rtx" / kernel::kVorakProgram, ec);
    if (!ec)
        fs::copy_file(fs::path(programs.driverFiles) / "v1_4_0_0.sys",
                      root / "windows" / "system32" / "drivers" / "TesselMemory.sys", ec);
    if (ec) return *why = "the machine's programs: " + ec.message(), false;
    std::ofstream(root / "rtx" / kernel::kTesselNicLibrary) << "library";
    // Counting a record track like a playback one, four 32 KiB packets each, 64 channels both ways
    // need 128 times 128 KiB, or 16 MiB, a quarter of the heap set here.
    platform::devices::tesselmemory::TesselMemoryLayout layout;
    // Every packet the studios cache for the engine lives in the heap block: a playback track
    // holds about four of 32 KiB, so 32 tracks already filled 4 MiB and the rest played as
    // silence. Room for the 64 channels a road carries at most, playback and record, with
    // margin; the pages are only taken as they are used.
    layout.heapSize = 64u << 20;
    layout.hostInsertSize = 4u << 20;
    layout.thirdSize = 4096;
    memoryDriver_ = platform::devices::tesselmemory::TesselMemoryDriver::Install(layout);
    if (memoryDriver_ == nullptr) return *why = "the memory driver cannot be installed", false;
    RegistryKey rtx;
    // Must name the same folder that received the links above.
    if (!CreateKey(RegistryKey::LocalMachine(), u"Software\\Corvane\\Tarn\\RTX", &rtx) ||
        rtx.SetString(u"Path", platform::Utf8ToUtf16((root / "rtx").string())) != ERROR_SUCCESS)
        return *why = "the RTX key cannot be written", false;
    // The reader succeeds but reports that there is no record.
    driverLauncher_.SetMemoryReader([](kernel::TesselMemoryRecord*, bool* haveRecord) {
        *haveRecord = false;
        return S_OK;
    });
    if (driverLauncher_.Open() != S_OK) return *why = "the network driver cannot be opened", false;
    // Set between opening and starting, so the destructor closes the launcher even when the driver
    // fails to start.
    launcherOpen_ = true;
    if (!driverLauncher_.StartDriver())
        return *why = "the network driver does not start: " + ReadAll(Path("driver.log")), false;
    return true;
}

bool RoadMachine::WriteSettings(RegistryKey* config, RegistryKey* home, std::string* why) {
    RegistryKey application, tessel, ravenna;
    // The order of the chain matters: `config` must exist before the Tessel key is created beneath
    // it.
    if (!CreateKey(RegistryKey::CurrentUser(), u"Software\\Corvane\\Tarn\\Application Specific",
                   &application) ||
        !CreateKey(RegistryKey::CurrentUser(), u"Software\\Host\\Engine", config) ||
        !CreateKey(RegistryKey::CurrentUser(), u"Software\\Host", home) ||
        !CreateKey(*config, u"Tessel", &tessel) ||
        !CreateKey(RegistryKey::LocalMachine(), u"Software\\Corvane\\Tarn\\Ravenna", &ravenna))
        return *why = "the settings' keys cannot be created", false;
    application.SetDword(u"No Scheduling Priority Message", 1);
    tessel.SetDword(u"Tessel Latency", 2);  // 64-sample periods
    const std::string web = Path("web");
    std::error_code ec;
    fs::create_directories(web, ec);
    std::ofstream(web + "/index.html") << "<p>web app</p>";
    // Keeps programs that honour this variable out of the user's own configuration folder.
    setenv("XDG_CONFIG_HOME", Path("config").c_str(), 1);
    if (ravenna.SetString(u"WebAppPath", platform::Utf8ToUtf16(web)) != ERROR_SUCCESS ||
        ravenna.SetString(u"HTTPRTSPPort", u"8080") != ERROR_SUCCESS)
        return *why = "the node's settings cannot be written", false;
    return true;
}

pid_t RoadMachine::StartMaster() {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before ptp4l reads it. Intervals are powers of two: -3 means 1/8 second, so an announce
    // timeout of 2 intervals is a quarter of a second.
    std::ofstream(Path("ptp4l.conf"))
        << "[global]\n"
        << "domainNumber 0\nnetwork_transport UDPv4\ntime_stamping software\n"
        << "twoStepFlag 1\nfree_running 1\nmasterOnly 1\nlogSyncInterval -3\n"
        << "logAnnounceInterval -3\nannounceReceiptTimeout 2\n"
        << "uds_address " << Path("ptp4l.sock") << "\n";
    // With -m and -q ptp4l prints its messages instead of sending them to the system log, so they
    // land in ptp4l.log.
    return spaces_->StartInPeer(
        {"ptp4l", "-f", Path("ptp4l.conf"), "-i", NetNamespaces::kPeerInterface, "-m", "-q"},
        Path("ptp4l.log"));
}

RoadMachine::~RoadMachine() {
    memoryDriver_.reset();
    // There is no process when Install was not reached or failed early, and it may also have ended
    // by itself.
    if (auto* driver = driverLauncher_.DriverProcess(); driver != nullptr && !driver->HasEnded()) {
        // SIGTERM gives the driver ten seconds to end in order before it is terminated.
        kill(static_cast<pid_t>(driver->Id()), SIGTERM);
        if (driver->Wait(10s) != platform::WaitStatus::Signaled) driver->Terminate(1);
    }
    if (launcherOpen_) driverLauncher_.Close();
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("TARN_NIC_DRIVER_LOG");
    unsetenv("TARN_WINDOWS_DIR");
    unsetenv(platform::devices::nic::kInterfacesVariable);
    // Last, because the driver ran inside these namespaces and Directory() reads from this object.
    spaces_.reset();  // the namespaces and their folder
}

}  // namespace tarn::com::road
