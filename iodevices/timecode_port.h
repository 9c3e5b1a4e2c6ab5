#pragma once
// What the network timecode node needs of its three AppleMIDI timecode ports (each a port with
// its MTC codec), and how the image that links them makes them: they live above this folder in
// the link order, so the node reaches them through these interfaces only.

#include <memory>

#include "iodevices/nic_object.h"
#include "platform/core/types.h"

namespace iodevices {

// A peer of a port: MAC, IPv4 address and UDP control port, host order.
struct TimeCodeEndPoint {
    BYTE mac[6] = {};
    DWORD ip = 0;
    WORD port = 0;
};

// What a port calls back on its node: decoded timecode, and the time its stamps count in.
class ITimeCodeNodeEvents {
public:
    // The port's type, the time as an LTC word, the low 32 bits of the event's PTP time in ns,
    // 1 when quarter frames completed it.
    virtual void OnTimeCodeEvent(BYTE portType, ULONGLONG ltcWord, DWORD timeStamp,
                                 DWORD fromQuarterFrames) = 0;
    // PTP time in ns of the latest media-clock period.
    virtual ULONGLONG GetCurrentTime() = 0;

protected:
    ~ITimeCodeNodeEvents() = default;
};

class ITimeCodePort {
public:
    // What ProcessPacket answers for a frame that is not the port's.
    static constexpr DWORD kNotMine = 1;

    virtual ~ITimeCodePort() = default;
    virtual bool Init(BYTE dscp, DWORD ip, WORD port, const char* name) = 0;
    virtual void Destroy() = 0;
    virtual bool AddGuest(const TimeCodeEndPoint& guest) = 0;
    virtual bool RemoveGuest(const TimeCodeEndPoint& guest) = 0;
    virtual bool IsGuestSynchronized(const TimeCodeEndPoint& guest) = 0;
    virtual bool IsAnyGuestSynchronized() = 0;
    // One received Ethernet frame: kNotMine, or what the port made of it.
    virtual DWORD ProcessPacket(const BYTE* frame, DWORD length) = 0;
    // The periodic AppleMIDI service, with the real-time clock in milliseconds.
    virtual void Service(ULONGLONG milliseconds) = 0;
    // The codec's MTC output at a frame-boundary tick.
    virtual bool Generate(DWORD ltcLow, DWORD ltcHigh, DWORD timeStamp, DWORD elapsedTicks) = 0;
    // The MTC frame-rate value (1 to 5) of the rate the codec measures on received quarter
    // frames.
    virtual DWORD MeasuredFrameRate() = 0;
};

// Null when out of memory.
using TimeCodePortMaker = std::unique_ptr<ITimeCodePort> (*)(CNICObject* nic, BYTE portType,
                                                            ITimeCodeNodeEvents* node);

// The node's time read: the media clock's sample count at the start of its current period, the
// real-time clock (100 ns) of that start and its performance count, as one snapshot.
class IRavennaTimeCodeCallback {
public:
    virtual void get_SAC_and_time(ULONGLONG* sac, ULONGLONG* clockTime,
                                  ULONGLONG* performanceCount) = 0;

protected:
    ~IRavennaTimeCodeCallback() = default;
};

}  // namespace iodevices
