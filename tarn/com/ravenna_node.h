#pragma once
// The Tessel engine's RAVENNA node as the manager holds it: the node started on the engine's
// network card, its configuration in the user's configuration folder, stopped when destroyed.

#include <memory>
#include <string>
#include <string_view>

#include "platform/core/hresult.h"
#include "tarn/com/platform_services.h"

namespace tarn::com {

// "$XDG_CONFIG_HOME/Corvane", else "$HOME/.config/Corvane"; empty when neither is set.
std::string RavennaConfigurationFolder();

// Starts the node on the adapter's address; E_FAIL (node empty) when it does not start.
HRESULT StartTesselRavennaNode(device::Ctessel_device_callback* callback, CPreamp_callback* preamp,
                               const CNetworkInterfaceInfo& adapter, std::u16string_view webAppPath,
                               std::u16string_view port, std::unique_ptr<IRavennaNode>* node);

}  // namespace tarn::com
