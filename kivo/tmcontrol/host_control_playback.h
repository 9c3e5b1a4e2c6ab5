#pragma once
// What the native host control needs of the host playback and record engine: its set-up, its two
// halves of every period, the running sample position and its patchable lives.

#include <cstdint>

#include "kivo/tmcontrol/host_base_control.h"
#include "platform/core/types.h"

namespace kivo {

class CHostControlPlayback {
public:
    CHostControlPlayback() = default;
    virtual ~CHostControlPlayback() = default;
    CHostControlPlayback(const CHostControlPlayback&) = delete;
    CHostControlPlayback& operator=(const CHostControlPlayback&) = delete;

    // Sizes the lives for `frameSize` samples at the base rate.
    virtual LONG Init(ULONG frameSize) = 0;
    // Ends a render-mode pacing wait: the period then answers 65.
    virtual void Wake() = 0;
    // `engineMode`: 0 PCM, 1 DXD, 2 to 4 DSD.
    virtual LONG SetSamplingRate(ULONG rateHz, LONG engineMode) = 0;
    // Before the kernels; 65 ends the engine thread. In render mode it paces the periods.
    virtual LONG PlaybackPeriod() = 0;
    // After the kernels; moves the sample position on.
    virtual LONG RecordPeriod() = 0;
    virtual LONGLONG GetHostSamplePosition() = 0;
    // True when the engine runs without live I/O.
    virtual bool IsRenderMode() = 0;
    // Playback lives as kind 1, record lives as kind 10; 63 when the callback stops it.
    virtual LONG EnumParameters(HostAttachCallback callback, void* context) = 0;
    // Kind 4 for a playback live, 5 for a record live, else 7 and index 0.
    virtual LONG IdentifyBuffer(ULONG address, ULONG* kind, ULONG* index) = 0;
};

}  // namespace kivo
