#pragma once
// The kernel control every back-end factory holds; the interface lives beneath the back-ends.

#include "kivo/tmcontrol/host_base_control.h"
#include "kivo/tmcontrol/host_memory_allocator.h"
#include "tarn/typelib/tarnlib_types.h"

namespace tarn::kernel {

using kivo::ChannelTableEntry;
using kivo::CHostBaseControl;
using kivo::CHostBaseMemoryAllocator;
using kivo::HostAttachCallback;

}  // namespace tarn::kernel
