// The native platform as every example host sets it up: the engine in the library, its periods
// coming from the audio driver over the JACK server the host finds, the driver's outputs looped
// back into its own inputs.
#pragma once

#include <string>

#include "platform/registry/registry.h"
#include "tarn/typelib/tarnlib.h"

namespace demo {

// The JACK server a run uses, as it answers a client of ours.
struct JackServer {
    std::string name;
    unsigned rate = 0, period = 0;
};

// The server JACK_DEFAULT_SERVER names, else the default one; false with the reason when none
// answers or it does not run at 48 kHz. Starts none.
bool FindServer(JackServer* server, std::string* why);

// The settings a workstation writes for the native platform: the live device is the JACK
// driver, whose client `client` loops its outputs back into its inputs.
bool WriteSettings(const std::string& client, platform::RegistryKey* config,
                   platform::RegistryKey* home);

// Registers the JACK driver's server module `module` and writes the settings for its client
// `client`; each step checked. The module is unregistered by the caller in any case.
bool InstallJackDriver(const std::string& module, const std::string& client,
                       platform::RegistryKey* config, platform::RegistryKey* home);

// The driver's lost periods (JACK's xruns reach the status as resync requests) and the
// engine's dropped ones.
inline constexpr ULONG kNativeLostPeriods =
    TarnHS_HOST_DROP_AUDIO_FRAME | TarnHS_HOST_RESYNC_REQUESTED | TarnHS_MSC_AUDIO_ENGINE_DROP;

}  // namespace demo
