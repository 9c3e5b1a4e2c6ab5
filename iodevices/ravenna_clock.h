#pragma once
// What the network node needs of its PTP-locked media clock, and how the image that links the
// clock and the RTP streams hands them to the manager: both live above this folder in the link
// order, so the node reaches them through these interfaces only.

#include <memory>

#include "iodevices/nic_object.h"
#include "iodevices/rtp_streams.h"
#include "iodevices/timecode_port.h"
#include "platform/core/types.h"

namespace iodevices {

class IAudioFrameListener {
public:
    virtual ~IAudioFrameListener() = default;
    // At each TIC, on the clock's timer thread.
    virtual void OnAudioFrame() = 0;
};

// Times are real-time clock units (100 ns).
class IRavennaClock {
public:
    virtual ~IRavennaClock() = default;
    // Listens to PTP on the card (port 1) / stops listening and the TIC.
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    // 1: not the clock's (offer it to the next receiver); 2: taken.
    virtual int ProcessSync(const BYTE* frame, DWORD length) = 0;
    virtual bool StartFrameTimer(DWORD frameSize, DWORD rate) = 0;
    virtual bool StopFrameTimer() = 0;
    virtual bool HasTICJumped(bool acknowledge) = 0;
    // Read without the lock.
    virtual ULONGLONG GetSampleTime() = 0;
    virtual ULONGLONG GetTICTime() = 0;
    // The sample time, TIC time and TIC performance count, read together.
    virtual void GetPeriodTiming(ULONGLONG* sampleTime, ULONGLONG* ticTime,
                                 ULONGLONG* performanceCount) = 0;
    // 0 not locked, 1 PTP locked, 2 PTP and TIC locked.
    virtual DWORD GetPTPLockState() = 0;
    // Ten 32-bit words.
    virtual bool GetPTPStatistics(DWORD* out) = 0;
    // Minimum and maximum TIC interval in microseconds since the previous query.
    virtual bool GetTICIntervalStats(DWORD* out) = 0;
    // False, with nothing changed, for a domain the clock cannot follow.
    virtual bool SetClockDomain(WORD domain) = 0;
    // The 99th percentile and the worst TIC lateness in microseconds since the previous query.
    virtual void GetTICLateness(DWORD* p99, DWORD* worst) = 0;
    // Times the clock was set to a time base (its first lock, or another master's) rather than
    // following its master on; a move of its sample time that comes with none is time that
    // passed.
    virtual DWORD GetSettings() = 0;
};

// Makes the network node's clock and streams manager; set on the manager by the image that
// links them. Either may answer null (out of memory).
struct RavennaNodeFactory {
    std::unique_ptr<IRavennaClock> (*makeClock)(IAudioFrameListener* listener,
                                                CNICObject* nic) = nullptr;
    std::unique_ptr<IRTPStreamsManager> (*makeStreams)(IRavennaLivesAccess* lives,
                                                       CNICObject* nic) = nullptr;
    // The network timecode's ports; without it the timecode runs with none.
    TimeCodePortMaker makeTimeCodePort = nullptr;
    explicit operator bool() const { return makeClock != nullptr && makeStreams != nullptr; }
};

}  // namespace iodevices
