/*
 * Builds the RAVENNA node from the adapter found by the kernel search, the port bounds in the
 * registry and a per-user configuration folder. StartTesselRavennaNode registers the bounds with
 * the process-wide resolver before it initialises the node, then gives the finished object to the
 * caller. The object remembers which bounds it registered and withdraws those when it is
 * destroyed, which also cleans up after a failed start.
 */
#include "tarn/com/platform/ravenna_node.h"

#include <cstdlib>

#include "platform/core/wstring.h"
#include "platform/registry/registry.h"
#include "platform/sdk/cometd/bayeux.h"
#include "platform/sdk/httprtsp/message.h"
#include "platform/sdk/tools/resolver.h"
#include "ravenna/device/tessel_device.h"
#include "ravenna/device/tolan_base.h"

namespace tarn::com {
namespace {

class CTesselRavennaNode : public IRavennaNode {
public:
    // The flags keep bounds registered by someone else in place. This body runs before the `tolan`
    // member is destroyed.
    ~CTesselRavennaNode() override {
        // The server read its bounds when it was made: what it holds stays as it was.
        if (ownsServerBounds) tools::resolver::unregister<httprtsp::limits>();
        if (ownsClientBounds) tools::resolver::unregister<cometd::bayeux_limits>();
    }
    device::CTessel_Tolan tolan;
    bool ownsServerBounds = false;
    bool ownsClientBounds = false;
    device::device* GetRavennaDevice() override { return device::GetRavennaDevice(); }
    // The cast gives null when there is no current device or when it doesn't implement this
    // interface, so callers must check.
    device::Ctessel_device_interface* GetTesselDevice() override {
        return dynamic_cast<device::Ctessel_device_interface*>(device::GetRavennaDevice());
    }
    CPreamp_interface* GetPreampInterface() override {
        auto* tessel = dynamic_cast<device::tessel_device*>(device::GetRavennaDevice());
        return tessel != nullptr ? tessel->preamp_manager() : nullptr;
    }
};

constexpr std::u16string_view kRavennaKey = u"Software\\Corvane\\Tarn\\Ravenna";

}  // namespace

// One non-zero value is enough to set the flag of its pair. With MaxConnections at 64 and
// MaxWebClients at 0, the server bounds hold 64 and are flagged, while the client bounds stay at
// their defaults and unflagged.
NodePortBounds ReadNodePortBounds() {
    NodePortBounds bounds;
    auto key = platform::RegistryKey::LocalMachine().Open(kRavennaKey);
    if (!key) return bounds;
    const struct {
        const char16_t* name;
        std::size_t* value;
        bool* set;
    } values[] = {
        {u"MaxConnections", &bounds.server.max_connections, &bounds.serverSet},
        {u"MaxConnectionsPerAddress", &bounds.server.max_connections_per_peer, &bounds.serverSet},
        {u"MaxWebClients", &bounds.clients.max_clients, &bounds.clientsSet},
        {u"MaxWebClientsPerAddress", &bounds.clients.max_clients_per_peer, &bounds.clientsSet},
    };
    for (const auto& v : values) {
        auto read = key.value.QueryDword(v.name);
        // 0 would take every place away: it keeps the default, as an absent value does.
        if (!read || read.value == 0) continue;
        *v.value = read.value;
        *v.set = true;
    }
    return bounds;
}

// A relative XDG_CONFIG_HOME is passed over and HOME is tried instead. With HOME at "/home/u" the
// result is "/home/u/.config/Corvane".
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
    // Destroys a node the caller still holds before a new one starts. That also withdraws the
    // bounds it registered, so the checks below don't mistake them for a program's own.
    node->reset();
    const std::string folder = RavennaConfigurationFolder();
    if (folder.empty()) return E_FAIL;
    device::CNetworkInterfaceInfo card;
    card.m_nIfIndex = adapter.interfaceIndex;
    card.m_strAdapterName = platform::Utf16ToUtf8(adapter.name);
    card.m_strAddress = adapter.ipAddress;
    card.m_strMAC = adapter.macAddress;
    // Created before the registrations so that its flags can record them: a failed Init returns
    // early and the destructor undoes them.
    auto started = std::make_unique<CTesselRavennaNode>();
    // A program that registered bounds of its own keeps them.
    const NodePortBounds bounds = ReadNodePortBounds();
    if (bounds.serverSet && !tools::resolver::is_registered<httprtsp::limits>()) {
        tools::resolver::register_instance(std::make_shared<httprtsp::limits>(bounds.server));
        started->ownsServerBounds = true;
    }
    if (bounds.clientsSet && !tools::resolver::is_registered<cometd::bayeux_limits>()) {
        tools::resolver::register_instance(std::make_shared<cometd::bayeux_limits>(bounds.clients));
        started->ownsClientBounds = true;
    }
    // The port goes before the web path here, the reverse of this function's own parameters.
    if (!started->tolan.Init({callback, preamp}, card, platform::Utf16ToUtf8(port),
                             platform::Utf16ToUtf8(webAppPath), folder))
        return E_FAIL;
    *node = std::move(started);
    return S_OK;
}

}  // namespace tarn::com
