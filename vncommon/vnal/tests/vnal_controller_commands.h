#pragma once
// Commands that the controller tests' target understands.

#include "platform/core/types.h"

namespace vnal_test {

inline constexpr DWORD kCommandEcho = 1;       // payload bytes + 1; result from the words
inline constexpr DWORD kCommandNoResult = 2;   // answers without writing a result
inline constexpr DWORD kCommandAskHost = 3;    // sends kRequestToHost first (full duplex)
inline constexpr DWORD kCommandDie = 4;        // the target ends without answering
inline constexpr DWORD kRequestToHost = 7;

}  // namespace vnal_test
