/*
 * Builds the JACK driver's settings from the machine-wide list of audio drivers. It walks the
 * sub-keys and takes the first whose class id is the JACK driver's; later matches are not looked
 * at. A key or value that is absent or unreadable leaves the default of JackAsioConfig in place.
 */
#include <algorithm>

#include "platform/core/guid.h"
#include "platform/devices/asio/jack_driver.h"
#include "platform/registry/registry.h"

namespace platform::asio {

namespace {

// Works unit by unit, so a surrogate pair becomes two question marks.
std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

}  // namespace

JackAsioConfig ReadJackAsioConfig() {
    JackAsioConfig config;
    const auto list = RegistryKey::LocalMachine().Open(u"software\\asio");
    if (!list) return config;
    const auto names = list.value.EnumKeys();
    if (!names) return config;
    for (const std::u16string& name : names.value) {
        const auto entry = list.value.Open(name);
        if (!entry) continue;
        const auto text = entry.value.QueryString(u"CLSID");
        if (!text) continue;
        const auto clsid = ParseGuid(std::u16string_view(text.value));
        if (!clsid || *clsid != CLSID_JackAsioDriver) continue;
        const RegistryKey& key = entry.value;
        // An empty client name keeps the default, whereas an empty server name is stored: Init
        // reads it as the default server.
        if (const auto v = key.QueryString(u"Client"); v && !v.value.empty()) {
            config.client = Narrow(v.value);
        }
        if (const auto v = key.QueryString(u"Server")) config.server = Narrow(v.value);
        if (const auto v = key.QueryDword(u"Inputs")) {
            // The cap is applied while the value is still unsigned, so 0xFFFFFFFF becomes
            // kJackMaxPorts and not -1.
            config.inputs = static_cast<std::int32_t>(std::min<DWORD>(v.value, kJackMaxPorts));
        }
        if (const auto v = key.QueryDword(u"Outputs")) {
            config.outputs = static_cast<std::int32_t>(std::min<DWORD>(v.value, kJackMaxPorts));
        }
        if (const auto v = key.QueryMultiString(u"Input Connections")) {
            // Order matters: Start connects the entry at index i to the port at index i.
            for (const auto& port : v.value) config.inputSources.push_back(Narrow(port));
        }
        if (const auto v = key.QueryMultiString(u"Output Connections")) {
            for (const auto& port : v.value) config.outputDestinations.push_back(Narrow(port));
        }
        break;
    }
    return config;
}

}  // namespace platform::asio
