#include "tarn/com/platform/ravenna_node.h"

#include <cstdlib>

#include "platform/core/wstring.h"
#include "ravenna/device/tessel_device.h"
#include "ravenna/device/tolan_base.h"

namespace tarn::com {
namespace {

class CTesselRavennaNode : public IRavennaNode {
public:
    device::CTessel_Tolan tolan;
    device::device* GetRavennaDevice() override { return device::GetRavennaDevice(); }
    device::Ctessel_device_interface* GetTesselDevice() override {
        return dynamic_cast<device::Ctessel_device_interface*>(device::GetRavennaDevice());
    }
    CPreamp_interface* GetPreampInterface() override {
        auto* tessel = dynamic_cast<device::tessel_device*>(device::GetRavennaDevice());
        return tessel != nullptr ? tessel->preamp_manager() : nullptr;
    }
};

}  // namespace

std::string RavennaConfigurationFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && *xdg == '/') return std::string(xdg) + "/Corvane";
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return std::string(home) + "/.config/Corvane";
    return {};
}

HRESULT StartTesselRavennaNode(device::Ctessel_device_callback* callback, CPreamp_callback* preamp,
                               const tarn::kernel::CNetworkInterfaceInfo& adapter, std::u16string_view webAppPath,
                               std::u16string_view port, std::unique_ptr<IRavennaNode>* node) {
    if (node == nullptr) return E_POINTER;
    node->reset();
    const std::string folder = RavennaConfigurationFolder();
    if (folder.empty()) return E_FAIL;
    device::CNetworkInterfaceInfo card;
    card.m_nIfIndex = adapter.interfaceIndex;
    card.m_strAdapterName = platform::Utf16ToUtf8(adapter.name);
    card.m_strAddress = adapter.ipAddress;
    card.m_strMAC = adapter.macAddress;
    auto started = std::make_unique<CTesselRavennaNode>();
    if (!started->tolan.Init({callback, preamp}, card, platform::Utf16ToUtf8(port),
                             platform::Utf16ToUtf8(webAppPath), folder))
        return E_FAIL;
    *node = std::move(started);
    return S_OK;
}

}  // namespace tarn::com
