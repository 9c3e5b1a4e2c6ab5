#pragma once
// The node: it fills the kit's service registry with the kit's and its own services, builds the
// network object and the device, connects the HTTP/RTSP paths and the cometd service and starts
// the device; `Stop` (or a failed `Init`) takes all of it down again.

#include "ravenna/device/tessel_callbacks.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace zeroconf {
class client;
}

namespace device {

class device;
class standard_network;

// The network card that carries the node.
struct CNetworkInterfaceInfo {
    int m_nIfIndex = -1;
    std::string m_strAdapterName;
    std::string m_strAddress = "0.0.0.0";
    std::string m_strMAC;
    std::wstring m_wstrDescription;
    std::wstring m_wstrFriendlyName;
};

struct tolan_callbacks {
    Ctessel_device_callback* manager = nullptr;
    CPreamp_callback* preamp = nullptr;
};

class tolan_base {
public:
    // How the node makes its DNS-SD client (default: the system's mDNS daemon, whose absence
    // fails the start).
    using zeroconf_factory = std::function<std::shared_ptr<zeroconf::client>(int)>;

    tolan_base() = default;
    virtual ~tolan_base();
    tolan_base(const tolan_base&) = delete;
    tolan_base& operator=(const tolan_base&) = delete;

    bool Init(const tolan_callbacks* callbacks, const std::string& web_app_path,
              int interface_index, const std::string& address, const std::string& port,
              unsigned thread_count);
    bool Stop();
    bool initialised() const { return m_bInitialised; }
    const std::string& configuration_file() const { return m_strConfigurationFile; }

    static void set_zeroconf_factory(zeroconf_factory factory);

protected:
    virtual standard_network* CreateNetwork(const tolan_callbacks* callbacks) = 0;
    virtual device* CreateDevice(const tolan_callbacks* callbacks) = 0;

    bool m_bInitialised = false;
    std::string m_strConfigurationFile;
    std::string m_strSecond;

private:
    void Start(const tolan_callbacks* callbacks, const std::string& web_app_path,
               int interface_index, const std::string& address, const std::string& port,
               unsigned thread_count);
    // Stop's steps; `all` also drops what was registered before Init.
    void TearDown(bool all);

    std::shared_ptr<std::atomic<bool>> server_made_;
    bool own_io_ = false;
    bool own_cometd_ = false;
    bool own_transport_ = false;
};

class CTessel_Tolan : public tolan_base {
public:
    CTessel_Tolan();
    ~CTessel_Tolan() override;

    // The configuration lives in `configuration_folder` (created when missing) as
    // "Tessel_RAVENNA.cfg".
    bool Init(const tolan_callbacks& callbacks, const CNetworkInterfaceInfo& network,
              const std::string& port, const std::string& web_app_path,
              const std::string& configuration_folder);

protected:
    standard_network* CreateNetwork(const tolan_callbacks* callbacks) override;
    device* CreateDevice(const tolan_callbacks* callbacks) override;

private:
    CNetworkInterfaceInfo m_networkInterface;
};

// The registered device; null when there is none.
device* GetRavennaDevice();

}  // namespace device
