#pragma once
// Starting the Tessel engine's RAVENNA node on the engine's network card, its configuration in
// the user's configuration folder; the node (state/ravenna_node_interface.h) stops when destroyed.

#include <memory>
#include <string>
#include <string_view>

#include "platform/core/hresult.h"
#include "platform/sdk/cometd/bayeux.h"
#include "platform/sdk/httprtsp/message.h"
#include "tarn/com/state/ravenna_node_interface.h"
#include "tarn/kernel/network/network_adapters.h"

namespace device {
class Ctessel_device_callback;
}  // namespace device
class CPreamp_callback;

namespace tarn::com {

// The bounds of the node's port that "MaxConnections", "MaxConnectionsPerAddress", "MaxWebClients"
// and "MaxWebClientsPerAddress" under HKEY_LOCAL_MACHINE\Software\Corvane\Tarn\Ravenna raise or
// lower (a value absent or 0 keeps the default); the flags say whether any value of each was set.
struct NodePortBounds {
    httprtsp::limits server;
    cometd::bayeux_limits clients;
    bool serverSet = false;
    bool clientsSet = false;
};
NodePortBounds ReadNodePortBounds();

// "$XDG_CONFIG_HOME/Corvane", else "$HOME/.config/Corvane"; empty when neither is set.
std::string RavennaConfigurationFolder();

// Starts the node on the adapter's address; E_FAIL (node empty) when it does not start.
HRESULT StartTesselRavennaNode(device::Ctessel_device_callback* callback, CPreamp_callback* preamp,
                               const tarn::kernel::CNetworkInterfaceInfo& adapter,
                               std::u16string_view webAppPath, std::u16string_view port,
                               std::unique_ptr<IRavennaNode>* node);

}  // namespace tarn::com
