/*
 * Finds the running JACK server and writes the registry settings that put the engine on the JACK
 * driver. The native road calls FindServer first, which touches no registry, then
 * InstallJackDriver, which registers the driver's module before it calls WriteSettings. That order
 * matters because the driver's own key is opened there, not created. The config and home keys
 * handed back are the ones the engine is started with.
 */
#include "examples/native_settings.h"

#include <jack/jack.h>
#include <unistd.h>

#include <cstdlib>
#include <span>
#include <vector>

#include "examples/demo_host.h"
#include "platform/devices/asio/jack_driver.h"
#include "tarn/com/tests/host_steps.h"

namespace demo {

namespace {

// Each byte becomes one UTF-16 unit with no decoding, so the text must be ASCII, as the client
// names are.
std::u16string Widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

}  // namespace

bool FindServer(JackServer* server, std::string* why) {
    jack_status_t status{};
    const std::string probe = "tarn-probe-" + std::to_string(::getpid());
    // Without JackNoStartServer the library could launch a server itself instead of failing. The
    // pid in the name keeps the probes of two hosts apart.
    jack_client_t* client =
        jack_client_open(probe.c_str(), static_cast<jack_options_t>(JackNoStartServer), &status);
    // Settled before the client is tested, because the failure message needs the name too. An
    // empty variable counts as unset.
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    server->name = name != nullptr && *name != '\0' ? name : "default";
    if (client == nullptr) {
        *why = "no JACK server named \"" + server->name + "\" is running";
        return false;
    }
    server->rate = jack_get_sample_rate(client);
    server->period = jack_get_buffer_size(client);
    // Closed before the rate is judged, so neither way out leaves the probe on the server.
    jack_client_close(client);
    if (server->rate != kRate) {
        *why = Format("the JACK server \"%s\" runs at %u Hz; the demo plays at 48000 Hz",
                      server->name.c_str(), server->rate);
        return false;
    }
    return true;
}

bool WriteSettings(const std::string& client, platform::RegistryKey* config,
                   platform::RegistryKey* home) {
    auto entry = platform::RegistryKey::LocalMachine().Open(u"software\\asio\\JACK",
                                                            platform::KEY_ALL_ACCESS);
    auto application = platform::RegistryKey::CurrentUser().Create(
        u"Software\\Corvane\\Tarn\\Application Specific");
    auto engine = platform::RegistryKey::CurrentUser().Create(u"Software\\Host\\Engine");
    auto root = platform::RegistryKey::CurrentUser().Create(u"Software\\Host");
    auto asio = platform::RegistryKey::CurrentUser().Create(u"Software\\Host\\Engine\\ASIO");
    if (!entry || !application || !engine || !root || !asio) return false;
    // For client "tarn-demo-42" the list is tarn-demo-42:out_1, tarn-demo-42:out_2.
    const std::vector<std::u16string> loop{Widen(client + ":out_1"), Widen(client + ":out_2")};
    const auto* clsid = reinterpret_cast<const BYTE*>(&platform::asio::CLSID_JackAsioDriver);
    // The chain stops at the first write that fails; values already written stay, and both keys
    // are still handed over.
    const bool written =
        entry.value.SetString(u"Client", Widen(client)) == ERROR_SUCCESS &&
        entry.value.SetDword(u"Inputs", 2) == ERROR_SUCCESS &&
        entry.value.SetDword(u"Outputs", 2) == ERROR_SUCCESS &&
        entry.value.SetMultiString(u"Input Connections", loop) == ERROR_SUCCESS &&
        application.value.SetDword(u"No Scheduling Priority Message", 1) == ERROR_SUCCESS &&
        engine.value.SetDword(u"HostPlatformType", 2) == ERROR_SUCCESS &&
        asio.value.SetBinary(u"ASIO Driver CLSID", std::span<const BYTE>(clsid, sizeof(CLSID))) ==
            ERROR_SUCCESS &&
        asio.value.SetDword(u"Realtime priority", 0) == ERROR_SUCCESS;
    *config = std::move(engine.value);
    *home = std::move(root.value);
    return written;
}

bool InstallJackDriver(const std::string& module, const std::string& client,
                       platform::RegistryKey* config, platform::RegistryKey* home) {
    const HRESULT hr =
        tessel_machine::CallServerEntry(module.c_str(), platform::com::kDllRegisterServer);
    tessel_machine::Check(hr == S_OK, "the JACK driver registers", hr);
    if (hr != S_OK) return false;
    if (WriteSettings(client, config, home)) return true;
    Complain("the native platform's settings cannot be written");
    // Counted by hand, since the native road takes its exit code from Failures().
    ++tessel_machine::Failures();
    return false;
}

}  // namespace demo
