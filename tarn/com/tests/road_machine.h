// The main road's machine, for the road tests and for a host program alike: network namespaces
// with the card's end in the local one, the memory driver, the network driver's process and
// Vorak in the folders the back-end looks in, the host's settings, and ptp4l as master in the
// peer namespace. Everything it made goes with the object.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/devices/tesselmemory/tessel_memory_driver.h"
#include "platform/registry/registry.h"
#include "platform/testing/net_namespaces.h"
#include "tarn/kernel/network/tessel_nic.h"
#include "vncommon/channel/rtp_stream_info.h"

namespace tarn::com::road {

inline constexpr const char* kCardAddress = "192.0.2.2";
inline constexpr DWORD kCardAddressWord = 0xC0000202;
// The adapter the platform's services report: the card's MAC.
inline constexpr const char* kCardMac = "00:1b:21:0a:ff:03";

// The whole file; empty when it cannot be read.
std::string ReadAll(const std::string& file);

// A stream as the node's sessions describe one: L24, two channels, 48-sample packets.
CRTP_stream_info StreamInfo(bool source, const char* name, DWORD group, WORD port, DWORD firstLive);

// The programs the machine runs, and the folder of the built driver files.
struct RoadPrograms {
    std::string vorak;
    std::string nicDriver;
    std::string driverFiles;
};

class RoadMachine {
public:
    // The namespaces alone; null with the reason when they cannot be made here.
    static std::unique_ptr<RoadMachine> Create(std::string* whyNot);
    // Stops the network driver, removes the memory driver, the variables set here and the
    // namespaces with their folder and every process started in them.
    ~RoadMachine();
    RoadMachine(const RoadMachine&) = delete;
    RoadMachine& operator=(const RoadMachine&) = delete;

    // The calling thread into the card's namespace, the card's MAC and address on its end of the
    // link, and the network driver pointed at it.
    bool Join(std::string* why);
    // The machine's files, the memory driver and the network driver's process.
    bool Install(const RoadPrograms& programs, std::string* why);
    // The host's settings (64-sample periods, no scheduling message) and the node's web app and
    // port; `config` and `home` are the keys a host hands to the manager.
    bool WriteSettings(platform::RegistryKey* config, platform::RegistryKey* home,
                       std::string* why);
    // ptp4l as master in the peer namespace; its pid, or -1.
    pid_t StartMaster();

    platform::testing::NetNamespaces& Spaces() { return *spaces_; }
    // The machine's folder, removed with it.
    const std::string& Directory() const { return spaces_->Directory(); }
    std::string Path(const std::string& name) const { return Directory() + "/" + name; }

private:
    RoadMachine() = default;

    std::unique_ptr<platform::testing::NetNamespaces> spaces_;
    std::unique_ptr<platform::devices::tesselmemory::TesselMemoryDriver> memoryDriver_;
    kernel::CTesselNICLauncher driverLauncher_;
    bool launcherOpen_ = false;
};

}  // namespace tarn::com::road
