#pragma once
// The plain bases through which the RAVENNA node's device and its preamp manager call the
// manager back on the node's threads (not reachable by QueryInterface), and the node's preamp
// manager as the manager drives it.

#include "platform/core/hresult.h"
#include "platform/core/types.h"

#include "ravenna/device/tessel_callbacks.h"

// The 387-byte description of one network audio stream; its first 64 bytes are its name, a
// zero-terminated narrow text.
inline constexpr ULONG kRtpStreamInfoSize = 387;
inline constexpr ULONG kRtpStreamNameSize = 64;
