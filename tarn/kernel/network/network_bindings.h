#pragma once
// Takes the system's protocol bindings off a network adapter, or puts them back, through the
// network configuration store (platform/devices/nic/network_config.h).

#include <chrono>
#include <string>
#include <string_view>

#include "platform/core/hresult.h"
#include "tarn/kernel/network/network_adapters.h"

namespace tarn::kernel {

class CWindowsNetworkInterfaceHelper {
public:
    static constexpr std::chrono::milliseconds kDefaultLockTimeout{5000};
    static constexpr const char* kClientName = "CWindowsNetworkInterfaceHelper";

    explicit CWindowsNetworkInterfaceHelper(std::chrono::milliseconds lockTimeout = kDefaultLockTimeout)
        : lockTimeout_(lockTimeout) {}

    // Every binding path of the clients, services and protocols (but "Tcpip" and "VBoxNetFlt")
    // that reaches the adapter is enabled or disabled; other paths are left alone.
    HRESULT SetAdapterBindings(const CNetworkInterfaceInfo& adapter, bool enable);
    // The same for the services named `serviceBindName`; with `disableOthers` their enabled
    // paths that do not reach the adapter are disabled too.
    HRESULT SetServiceBindings(std::string_view serviceBindName, const CNetworkInterfaceInfo& adapter,
                               bool enable, bool disableOthers);

    // Why the last call failed; empty after a success.
    const std::string& ErrorText() const { return errorText_; }

private:
    HRESULT Change(std::string_view serviceBindName, const CNetworkInterfaceInfo& adapter, bool enable,
                   bool disableOthers);
    std::chrono::milliseconds lockTimeout_;
    std::string errorText_;
};

}  // namespace tarn::kernel
