// The road's machine as every example host on the real-time platform makes it: network
// namespaces with Vorak's card in the local one, the memory and network drivers, the host's
// settings, ptp4l as master and an mDNS daemon of its own; and the node's L24 sessions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/registry/registry.h"
#include "ravenna/device/tessel_callbacks.h"
#include "tarn/com/state/manager_later_interfaces.h"
#include "tarn/com/tests/road_machine.h"
#include "tarn/typelib/tarnlib.h"

namespace demo {

class RoadSetup {
public:
    // First thing, while the process has one thread: without root the namespaces need a user
    // namespace of its own. The settings live in the machine's folder unless TARN_REGISTRY_DIR
    // names a registry. Null with the reason when this machine cannot carry the road.
    static std::unique_ptr<RoadSetup> Create(const tarn::com::road::RoadPrograms& programs,
                                             std::string* why);
    // Every process, the drivers, the namespaces and the machine's folder go.
    ~RoadSetup();
    RoadSetup(const RoadSetup&) = delete;
    RoadSetup& operator=(const RoadSetup&) = delete;

    tarn::com::road::RoadMachine& Machine() { return *machine_; }
    // The keys a host hands to the manager.
    platform::RegistryKey config, home;

private:
    RoadSetup() = default;
    std::unique_ptr<tarn::com::road::RoadMachine> machine_;
    void* dbus_ = nullptr;
    bool ownRegistry_ = false, ownBus_ = false;
};

// The Tessel platform with network I/O on Vorak's card, at 48 kHz, its timecode started (the
// node's ticks on the PTP grid are the studios' heartbeat); what the network driver said when
// the platform does not start.
bool StartRoadEngine(ITarnManager9& manager, RoadSetup& setup,
                     platform::com::ComPtr<ITarnTimeCode>* timeCode, ULONG* period);
// Whether the node ticks, locked to ptp4l.
bool Locked(ITarnTimeCode* timeCode);

// A session of the programme's channels each way: an L24 source to `sourceGroup` on lives out
// first.., a sink from `sinkGroup` on lives in first...
// How long after its RTP timestamp a sink plays a packet's frames: 20 ms, room for a packet
// delayed by a loaded machine, well inside the sink's ring.
inline constexpr DWORD kSinkPlayOutDelay = 960;

struct Session {
    unsigned index, first, channels;
    std::string sourceGroup, sinkGroup;
    WORD sourcePort, sinkPort;
};

// One session of two channels, or sessions of eight.
std::vector<Session> Sessions(unsigned channels);

// The node's own operations: a host in the library's process reaches them on the manager's
// object, with the descriptors a network node writes from SDP. Adds the session's source
// ("Road Out") and sink ("Peer Ramp"), numbered when there are several; the ids of those added
// go to `sources` and `sinks`.
bool AddSessionStreams(device::Ctessel_device_callback& device, const Session& session,
                       bool numbered, std::vector<ULONGLONG>* sources,
                       std::vector<ULONGLONG>* sinks);

}  // namespace demo
