#pragma once
// Core addresses: how addresses cross between Tarn and Vorak. The space and its blocks live
// beneath both images (dsp/kernel/core_address_space.h); Vorak converts through the process's
// space.

#include "dsp/kernel/core_address_space.h"
#include "platform/core/types.h"

namespace vorak {

using CoreAddress = DWORD;
static_assert(sizeof(CoreAddress) == sizeof(dsp::CoreAddress));

using dsp::CCoreAddressSpace;
using dsp::CCoreBlock;

// The process's space, which every conversion goes through.
inline CCoreAddressSpace& CoreAddressSpace() { return dsp::ProcessCoreAddressSpace(); }

}  // namespace vorak
