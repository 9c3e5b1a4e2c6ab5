#pragma once
// The plain bases through which the RAVENNA node's device and its preamp manager call the
// manager back on the node's threads (not reachable by QueryInterface), the node's preamp
// manager as the manager drives it, and the Tessel engine's I/O devices manager as the manager
// sends it requests.

#include "platform/core/hresult.h"
#include "platform/core/types.h"

#include "ravenna/device/tessel_callbacks.h"

// The 387-byte description of one network audio stream; its first 64 bytes are its name, a
// zero-terminated narrow text.
inline constexpr ULONG kRtpStreamInfoSize = 387;
inline constexpr ULONG kRtpStreamNameSize = 64;

namespace tarn::com {

class IEngineIODevices {
public:
    // One command to the device at `address`; S_OK when the device answered in time.
    virtual HRESULT SendIODeviceIOControl(const BYTE (&address)[4], DWORD command,
                                          const void* input, ULONG inputSize, void* output,
                                          ULONG outputSize, DWORD timeoutMs) = 0;

protected:
    ~IEngineIODevices() = default;
};

}  // namespace tarn::com
