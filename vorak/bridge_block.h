#pragma once
// The shared block and buffer-switch event that a bridge (host insert, VirtualASIO) hands to its
// peer process. The block lies below 4 GiB and in the core address space, so that the records in
// it can give the peer core addresses.

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/ipc/named_event.h"
#include "platform/ipc/shared_memory.h"
#include "platform/rtx/objects.h"
#include "vorak/core_address.h"
#include "vorak/nic_driver_export.h"

namespace vorak {

// The block `name` of `size` bytes, in the core address space; null when either fails.
inline std::unique_ptr<platform::SharedMemory> CreateBridgeBlock(std::u16string_view name,
                                                                 std::size_t size) {
    auto memory = platform::SharedMemory::Create(name, size, nullptr,
                                                 platform::SharedMemory::Placement::Below4GiB);
    if (memory && !CoreAddressSpace().AddBlock(memory->Data(), size)) memory.reset();
    return memory;
}

// The buffer-switch event `name`, auto-reset; null, said in `bridge`'s name, when it cannot be had.
inline std::unique_ptr<platform::NamedEvent> CreateBridgeEvent(const WCHAR* name,
                                                               const char* bridge) {
    auto event = platform::rtx::RtCreateEventW(FALSE, FALSE, name);
    if (!event) VorakPrint("%s: creation of BufferSwitch event failed\n", bridge);
    return event;
}

// Closes the event and the block, the block out of the core address space first; either may be
// missing.
inline void CloseBridgeBlock(std::unique_ptr<platform::SharedMemory>& memory,
                             std::unique_ptr<platform::NamedEvent>& bufferSwitch) {
    if (bufferSwitch) platform::rtx::RtCloseHandle(bufferSwitch);
    if (memory) {
        CoreAddressSpace().RemoveBlock(memory->Data());
        platform::rtx::RtCloseHandle(memory);
    }
}

}  // namespace vorak
