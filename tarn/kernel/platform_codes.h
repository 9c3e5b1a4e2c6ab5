#pragma once
// Platform codes of the back-ends (tagTarnPlateformType values).

#include "platform/core/types.h"

namespace tarn::kernel {

inline constexpr LONG kPlatformNativeHost = 1;
inline constexpr LONG kPlatformDspCards = 4;
inline constexpr LONG kPlatformTessel = 0x20000;

}  // namespace tarn::kernel
