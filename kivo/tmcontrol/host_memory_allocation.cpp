/*
 * Carves 16-byte-aligned sizes out of large chunks and gives out their 32-bit addresses as
 * handles. Alloc searches the free ranges of the existing chunks and adds a chunk when none fits,
 * within the configured maximum. Free looks the handle up in blocks_, merges the range with its
 * free neighbours and may release the chunk. Map checks a range against the same table of live
 * blocks. One non-recursive mutex guards chunks_, blocks_ and arenaBytes_, and the private helpers
 * expect it to be held already.
 */
#include "kivo/tmcontrol/host_memory_allocation.h"

#include <algorithm>

namespace kivo {
namespace {

constexpr std::uint64_t kAlignment = 16;
// A chunk of its own for a large block is sized in these steps.
constexpr std::uint64_t kChunkGranule = std::uint64_t{64} << 10;

std::uint64_t RoundUp(std::uint64_t value, std::uint64_t step) {
    // Working in 64 bits keeps a 32-bit size near the maximum from wrapping to a small one. With a
    // step of 16, 20 becomes 32.
    return (value + step - 1) / step * step;
}

}  // namespace

CHostMemoryAllocation::CHostMemoryAllocation() : CHostMemoryAllocation(Settings{}) {}

CHostMemoryAllocation::CHostMemoryAllocation(const Settings& settings) : settings_(settings) {}

CHostMemoryAllocation::~CHostMemoryAllocation() = default;

std::uint32_t CHostMemoryAllocation::Carve(Chunk& chunk, std::uint64_t size) {
    // First fit in address order. The range's values are copied out before the erase invalidates
    // the iterator, and any remainder goes back as a smaller range behind the block.
    for (auto it = chunk.free.begin(); it != chunk.free.end(); ++it) {
        if (it->second < size) continue;
        const std::uint64_t start = it->first;
        const std::uint64_t left = it->second - size;
        chunk.free.erase(it);
        if (left != 0) chunk.free.emplace(start + size, left);
        return static_cast<std::uint32_t>(start);
    }
    return 0;
}

std::uint32_t CHostMemoryAllocation::Alloc(std::uint32_t size) {
    if (size == 0) return 0;
    const std::uint64_t wanted = RoundUp(size, kAlignment);
    std::lock_guard<std::mutex> hold(lock_);
    std::uint32_t handle = 0;
    for (auto& chunk : chunks_) {
        handle = Carve(*chunk, wanted);
        if (handle != 0) break;
    }
    if (handle == 0) {
        // A small request gets a standard chunk. With the default settings, a 100 MiB request gets
        // a chunk of 100 MiB.
        const std::uint64_t bytes = std::max<std::uint64_t>(RoundUp(wanted, kChunkGranule),
                                                            settings_.chunkBytes);
        // Capping arenaBytes_ at the maximum keeps the unsigned subtraction from wrapping. With
        // 960 MiB of the default 1 GiB in use, 64 MiB more is accepted and 100 MiB refused.
        if (bytes > settings_.maxBytes - std::min<std::uint64_t>(arenaBytes_, settings_.maxBytes)) {
            return 0;
        }
        auto block = dsp::CCoreBlock::Allocate(static_cast<std::size_t>(bytes));
        if (!block) return 0;
        auto chunk = std::make_unique<Chunk>();
        chunk->start = block->Address();
        chunk->size = bytes;
        chunk->block = std::move(block);
        chunk->free.emplace(chunk->start, bytes);
        // Cannot fail, as the fresh chunk is one free range at least as large as the request.
        handle = Carve(*chunk, wanted);
        arenaBytes_ += bytes;
        chunks_.push_back(std::move(chunk));
    }
    // Records the rounded size, so that Free returns exactly the range Carve took.
    blocks_.emplace(handle, wanted);
    return handle;
}

CHostMemoryAllocation::Chunk* CHostMemoryAllocation::ChunkOf(std::uint64_t address) {
    for (auto& chunk : chunks_) {
        if (address >= chunk->start && address - chunk->start < chunk->size) return chunk.get();
    }
    return nullptr;
}

void CHostMemoryAllocation::Free(std::uint32_t handle) {
    if (handle == 0) return;
    std::lock_guard<std::mutex> hold(lock_);
    const auto found = blocks_.find(handle);
    // A handle that names no live block (twice freed, never ours) is left alone.
    if (found == blocks_.end()) return;
    std::uint64_t start = found->first;
    std::uint64_t size = found->second;
    blocks_.erase(found);
    Chunk* chunk = ChunkOf(start);
    if (chunk == nullptr) return;
    auto& free = chunk->free;
    // First free range above the block. Its predecessor is the only other range that can touch it.
    // Freeing 0x20 bytes at 0x1040 between free ranges 0x1000 (0x40 long) and 0x1060 (0x100 long)
    // leaves a single range at 0x1000 of 0x160.
    auto next = free.lower_bound(start);
    if (next != free.begin()) {
        auto previous = std::prev(next);
        if (previous->first + previous->second == start) {
            start = previous->first;
            size += previous->second;
            free.erase(previous);
        }
    }
    if (next != free.end() && start + size == next->first) {
        size += next->second;
        free.erase(next);
    }
    free.emplace(start, size);
    // A spent chunk goes back, but the first stays for the next studio.
    if (size == chunk->size && chunks_.size() > 1) {
        // The size is read before the erase, which destroys the chunk and leaves the pointer
        // dangling.
        arenaBytes_ -= chunk->size;
        chunks_.erase(std::find_if(chunks_.begin(), chunks_.end(),
                                   [chunk](const auto& c) { return c.get() == chunk; }));
    }
}

void* CHostMemoryAllocation::Map(std::uint32_t handle, std::size_t bytes) {
    if (handle == 0) return nullptr;
    std::lock_guard<std::mutex> hold(lock_);
    // Stepping back from upper_bound finds the last block starting at or below the handle, so
    // addresses inside a block work too. For a 32-byte block, offset 16 allows 16 bytes, and 17
    // gives null.
    auto it = blocks_.upper_bound(handle);
    if (it == blocks_.begin()) return nullptr;
    --it;
    const std::uint64_t offset = handle - it->first;
    if (offset >= it->second || bytes > it->second - offset) return nullptr;
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(handle));
}

std::size_t CHostMemoryAllocation::BlocksInUse() const {
    std::lock_guard<std::mutex> hold(lock_);
    return blocks_.size();
}

std::size_t CHostMemoryAllocation::ArenaBytes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return arenaBytes_;
}

}  // namespace kivo
