/*
 * Switches the binding paths between network components and one adapter on or off. Both public
 * calls end in Change, which opens the configuration, sets the enabled flag of the selected paths
 * and then applies them all together. The adapter is identified by its name alone, so a record
 * filled by the adapter search is enough. A failure to open or apply leaves its explanation in the
 * error text.
 */
#include "tarn/kernel/network/network_bindings.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/core/wstring.h"
#include "platform/devices/nic/network_config.h"
#include "vncommon/vnal/vnal_print.h"

namespace tarn::kernel {
namespace {

using platform::devices::nic::ComponentClass;
using platform::devices::nic::NetworkConfig;

// The adapter may stand anywhere among the path's lower components, but its name must match one of
// them exactly, including case.
bool Reaches(const platform::devices::nic::BindingPath& path, const std::string& adapterName) {
    return std::find(path.lowerComponents.begin(), path.lowerComponents.end(), adapterName) !=
           path.lowerComponents.end();
}

}  // namespace

// The empty service name tells Change to take clients, services and protocols alike.
HRESULT CWindowsNetworkInterfaceHelper::SetAdapterBindings(const CNetworkInterfaceInfo& adapter, bool enable) {
    return Change({}, adapter, enable, false);
}

HRESULT CWindowsNetworkInterfaceHelper::SetServiceBindings(std::string_view serviceBindName,
                                                           const CNetworkInterfaceInfo& adapter, bool enable,
                                                           bool disableOthers) {
    // An empty name must stop here, because Change would read it as a request for every component.
    if (serviceBindName.empty()) return E_INVALIDARG;
    return Change(serviceBindName, adapter, enable, disableOthers);
}

HRESULT CWindowsNetworkInterfaceHelper::Change(std::string_view serviceBindName, const CNetworkInterfaceInfo& adapter,
                                               bool enable, bool disableOthers) {
    errorText_.clear();
    const std::string adapterName = platform::Utf16ToUtf8(adapter.name);
    // A path reaches no adapter without a name; changing "every path of no adapter" would be a
    // guess.
    if (adapterName.empty()) return E_INVALIDARG;
    std::unique_ptr<NetworkConfig> config;
    std::string holder, error;
    const HRESULT opened = NetworkConfig::Open(true, kClientName, lockTimeout_, &config, &holder, &error);
    // A held lock is told apart from other failures so that the caller can try again later; the
    // holder is named when it is known.
    if (opened == platform::devices::nic::NETCFG_E_NO_WRITE_LOCK) {
        char text[512];
        std::snprintf(text, sizeof text, "%s currently holds the lock, try later.",
                      holder.empty() ? "Another program" : holder.c_str());
        errorText_ = text;
        VNAL_DebugPrintf("%s\n", text);
        return opened;
    }
    if (FAILED(opened)) {
        errorText_ = "Couldn't get the notify object interface.";
        VNAL_DebugPrintf("%s %s\n", errorText_.c_str(), error.c_str());
        return opened;
    }
    const ComponentClass classes[] = {ComponentClass::Client, ComponentClass::Service, ComponentClass::Protocol};
    for (const ComponentClass componentClass : classes) {
        // With a service name given, clients and protocols are left out even if one carries the
        // same bind name.
        if (!serviceBindName.empty() && componentClass != ComponentClass::Service) continue;
        for (auto* component : config->ComponentsOf(componentClass)) {
            if (serviceBindName.empty()) {
                // These two are passed over only in the call without a service name; naming one of
                // them as a service does select it.
                if (component->bindName == "Tcpip" || component->bindName == "VBoxNetFlt") continue;
            } else if (component->bindName != serviceBindName) {
                continue;
            }
            // With enable and disableOthers both true, a service bound to adapters A and B ends up
            // bound to A only when A is the one given. With enable false and disableOthers true,
            // all of its paths end up off.
            for (auto& path : component->paths) {
                if (Reaches(path, adapterName)) {
                    path.enabled = enable;
                } else if (disableOthers && path.enabled) {
                    path.enabled = false;
                }
            }
        }
    }
    // The loop changes only the opened configuration's flags; this call writes them. It runs even
    // when no component matched, so an unknown service name gives the result of Apply and not an
    // error of its own.
    const HRESULT applied = config->Apply();
    if (FAILED(applied)) errorText_ = "The binding changes could not be written.";
    return applied;
}

}  // namespace tarn::kernel
