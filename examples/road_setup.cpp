/*
 * Builds the machine an example runs on, starts the engine on it and adds the node's streams.
 * RoadSetup::Create comes first: it fills the registry keys and names the registry and the bus in
 * the process's environment, and its flags tell the destructor which names to take back.
 * StartRoadEngine hands those keys to StartEngine. Sessions lays out channels, groups and ports,
 * and AddSessionStreams turns one session into a source and a sink.
 */
#include "examples/road_setup.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>

#include "examples/demo_host.h"
#include "examples/studio_host.h"
#include "tarn/com/tests/host_steps.h"
#include "tarn/com/tests/road_ramp.h"

namespace demo {

namespace fs = std::filesystem;
using namespace tarn::com::road;
using platform::testing::NetNamespaces;
using tessel_machine::Check;

std::unique_ptr<RoadSetup> RoadSetup::Create(const RoadPrograms& programs, std::string* why) {
    std::unique_ptr<RoadSetup> setup(new RoadSetup());
    setup->machine_ = RoadMachine::Create(why);
    if (!setup->machine_) {
        *why = "no network namespaces: " + *why;
        return nullptr;
    }
    RoadMachine& machine = *setup->machine_;
    Say("machine: network namespaces in %s\n", machine.Directory().c_str());
    // A registry the caller has named is used as it is: ownRegistry_ then stays false and the
    // destructor leaves the variable alone.
    if (std::getenv("TARN_REGISTRY_DIR") == nullptr) {
        const std::string registry = machine.Path("registry");
        std::error_code ec;
        fs::create_directories(registry, ec);
        if (ec || ::setenv("TARN_REGISTRY_DIR", registry.c_str(), 1) != 0) {
            *why = "no registry folder at " + registry;
            return nullptr;
        }
        setup->ownRegistry_ = true;
    }
    if (!machine.Join(why) || !machine.Install(programs, why) ||
        !machine.WriteSettings(&setup->config, &setup->home, why)) {
        *why = "the machine cannot be set up: " + *why;
        return nullptr;
    }
    Say("machine: Vorak's card at %s, memory and network drivers up\n", kCardAddress);
    // The node's mDNS client talks D-Bus, whose library keeps process-wide state that it never
    // frees: held here, it is not orphaned when the last release unloads the library.
    setup->dbus_ = ::dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_NODELETE);
    // The node announces its sessions through the card namespace's own mDNS daemon.
    const std::string bus = machine.Spaces().StartDnsSdInLocal("tarnnode", why);
    if (bus.empty() || ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1) != 0) {
        *why = "no mDNS daemon: " + *why;
        return nullptr;
    }
    setup->ownBus_ = true;
    if (machine.Spaces().RunInPeer(
            {"ip", "route", "replace", "224.0.0.0/4", "dev", NetNamespaces::kPeerInterface}) != 0 ||
        machine.StartMaster() <= 0) {
        *why = "ptp4l does not start";
        return nullptr;
    }
    Say("machine: ptp4l is master and an mDNS daemon answers in the namespaces\n");
    return setup;
}

// The keys are let go before the machine they were written for, and the environment after it. A
// Create that fails also ends here, where machine_ and dbus_ may still be null.
RoadSetup::~RoadSetup() {
    config = {};
    home = {};
    machine_.reset();
    // What names the machine's registry and bus goes with them.
    if (ownRegistry_) ::unsetenv("TARN_REGISTRY_DIR");
    if (ownBus_) ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (dbus_ != nullptr) ::dlclose(dbus_);
}

bool StartRoadEngine(ITarnManager9& manager, RoadSetup& setup,
                     platform::com::ComPtr<ITarnTimeCode>* timeCode, ULONG* period) {
    const auto type =
        static_cast<tagTarnPlateformType>(TarnPT_RTXNATIVE | TarnPT_IODEVICES | TarnPT_RAVENNA);
    const bool started =
        StartEngine(manager, type, "the Tessel platform starts with network I/O on Vorak's card",
                    setup.config, setup.home, timeCode, period);
    if (!started)
        Complain("the network driver said:\n%s",
                 ReadAll(setup.Machine().Path("driver.log")).c_str());
    else
        Say("platform: Tessel with network I/O on %s, 48 kHz, %lu-sample periods\n", kCardAddress,
            static_cast<unsigned long>(*period));
    return started;
}

bool Locked(ITarnTimeCode* timeCode) {
    LONG present = 0;
    return timeCode != nullptr && timeCode->IsTimeCodePresent(&present) == S_OK && present != 0;
}

std::vector<Session> Sessions(unsigned channels) {
    const unsigned each = channels == 2 ? 2 : 8;
    std::vector<Session> sessions;
    for (unsigned s = 0; s * each < channels; ++s)
        sessions.push_back({s, s * each, each, Format("239.1.19.%u", 2 + 2 * s),
                            Format("239.1.19.%u", 1 + 2 * s), static_cast<WORD>(5006 + 4 * s),
                            static_cast<WORD>(5004 + 4 * s)});
    return sessions;
}

bool AddSessionStreams(device::Ctessel_device_callback& device, const Session& s, bool numbered,
                       std::vector<ULONGLONG>* sources, std::vector<ULONGLONG>* sinks) {
    const std::string number = numbered ? Format(" %u", s.index + 1) : "";
    // Groups step by 2 a session from the two constants, as the last number of the addresses in
    // Sessions does. The session's own strings are not read here, so both places must change
    // together.
    CRTP_stream_info source = StreamInfo(true, ("Road Out" + number).c_str(),
                                         kSourceGroup + 2 * s.index, s.sourcePort, s.first);
    CRTP_stream_info sink = StreamInfo(false, ("Peer Ramp" + number).c_str(),
                                       kSinkGroup + 2 * s.index, s.sinkPort, s.first);
    source.Channels = sink.Channels = s.channels;
    for (DWORD i = 0; i < s.channels; ++i) {
        source.SetRouting(i, s.first + i);
        sink.SetRouting(i, s.first + i);
    }
    source.SSRC += s.index;
    sink.PlayOutDelay = kSinkPlayOutDelay;
    ULONGLONG sourceId = 0, sinkId = 0;
    // A source that was added is recorded even when the sink then fails, so the caller still has
    // its id; when the source fails the sink is not tried.
    bool added = device.add_stream(&source, &sourceId);
    if (sourceId != 0) sources->push_back(sourceId);
    added = added && device.add_stream(&sink, &sinkId);
    if (sinkId != 0) sinks->push_back(sinkId);
    return added;
}

}  // namespace demo
