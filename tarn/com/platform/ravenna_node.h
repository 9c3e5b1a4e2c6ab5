#pragma once
// The Tessel engine's RAVENNA node as the manager holds it: the node started on the engine's
// network card, its configuration in the user's configuration folder, stopped when destroyed.

#include <memory>
#include <string>
#include <string_view>

#include "platform/core/hresult.h"
#include "tarn/kernel/network/network_adapters.h"

namespace device {
class Ctessel_device_callback;
class Ctessel_device_interface;
class device;
}  // namespace device
class CPreamp_callback;
class CPreamp_interface;

namespace tarn::com {

// The Tessel engine's network node; destroyed to stop it.
class IRavennaNode {
public:
    virtual ~IRavennaNode() = default;
    // The preamp manager of the node's device; null while the node has no device. Lives as
    // long as the node.
    virtual CPreamp_interface* GetPreampInterface() { return nullptr; }
    // The node's device; null when it has none. Lives as long as the node.
    virtual device::device* GetRavennaDevice() { return nullptr; }
    // What the manager calls on the node's device; null when it has none.
    virtual device::Ctessel_device_interface* GetTesselDevice() { return nullptr; }
};

// "$XDG_CONFIG_HOME/Corvane", else "$HOME/.config/Corvane"; empty when neither is set.
std::string RavennaConfigurationFolder();

// Starts the node on the adapter's address; E_FAIL (node empty) when it does not start.
HRESULT StartTesselRavennaNode(device::Ctessel_device_callback* callback, CPreamp_callback* preamp,
                               const tarn::kernel::CNetworkInterfaceInfo& adapter,
                               std::u16string_view webAppPath, std::u16string_view port,
                               std::unique_ptr<IRavennaNode>* node);

}  // namespace tarn::com
