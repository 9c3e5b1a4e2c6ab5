/*
 * Gives the playback engine its address lookups and its memory blocks, holding each block in a
 * locked list until it is freed by its data pointer.
 */
#include "vorak/playback_environment.h"

#include <algorithm>

namespace vorak {

void* CVorakCoreAddresses::ResolveBytes(std::uint32_t address, std::size_t bytes) const {
    return vorak::CoreAddressSpace().ToPointer(address, bytes);
}

kivo::CoreMemory::Block CVorakCoreMemory::Allocate(std::size_t bytes) {
    std::unique_ptr<CCoreBlock> block = CCoreBlock::Allocate(bytes);
    if (!block) return {};
    // Taken before the move below, which leaves block null.
    const Block result{block->Data(), block->Address()};
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
    return result;
}

void CVorakCoreMemory::Free(void* data) {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(blocks_.begin(), blocks_.end(),
                                    [data](const auto& block) { return block->Data() == data; });
    // A pointer that matches no held block is ignored.
    if (found != blocks_.end()) blocks_.erase(found);
}

}  // namespace vorak
