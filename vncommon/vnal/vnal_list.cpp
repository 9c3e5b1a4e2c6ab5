/*
 * Hands out raw blocks linked newest first and later frees them from that end, without running
 * element destructors.
 */
#include "vncommon/vnal/vnal_list.h"

#include <cstdint>
#include <limits>

#include "vncommon/vnal/vnal_print.h"

void* VNAL_ListNewBlock(void** chain, UINT count, UINT elementSize) {
    if (count == 0 || elementSize == 0) VNAL_PrintAssert("VNAL_List.cpp", 13);
    // Widened first, since 65536 * 65536 would wrap to 0 in 32 bits.
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * elementSize;
    if (chain == nullptr ||
        bytes > std::numeric_limits<std::size_t>::max() - VNAL_LIST_BLOCK_HEADER) {
        return nullptr;
    }
    void* block = new (std::nothrow) unsigned char[static_cast<std::size_t>(bytes) + VNAL_LIST_BLOCK_HEADER];
    if (block == nullptr) return nullptr;
    *static_cast<void**>(block) = *chain;
    *chain = block;
    return block;
}

void FreeBlockChain(void* chain) {
    while (chain != nullptr) {
        // The link lies inside the block, so it is read before the delete.
        void* previous = *static_cast<void**>(chain);
        delete[] static_cast<unsigned char*>(chain);
        chain = previous;
    }
}
