#pragma once
// The native host's allocator. A handle is the block's address, which only holds for memory
// below 4 GiB on this machine, so blocks are carved from an arena placed there and registered
// with the process's core address space, through which the native engine resolves every handle.
// When the arena is spent the answer is 0.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "dsp/kernel/core_address_space.h"
#include "kivo/tmcontrol/host_memory_allocator.h"

namespace kivo {

class CHostMemoryAllocation final : public CHostBaseMemoryAllocator {
public:
    struct Settings {
        // The arena grows by chunks of this size; a larger block gets a chunk of its own.
        std::size_t chunkBytes = std::size_t{64} << 20;
        // All chunks together never exceed this.
        std::size_t maxBytes = std::size_t{1} << 30;
    };

    CHostMemoryAllocation();
    explicit CHostMemoryAllocation(const Settings& settings);
    ~CHostMemoryAllocation() override;
    CHostMemoryAllocation(const CHostMemoryAllocation&) = delete;
    CHostMemoryAllocation& operator=(const CHostMemoryAllocation&) = delete;

    std::uint32_t Alloc(std::uint32_t size) override;
    void Free(std::uint32_t handle) override;
    void* Map(std::uint32_t handle, std::size_t bytes) override;
    std::uint32_t GetOffset() override { return 0; }
    bool GetHostOffset(std::intptr_t* offset) override {
        if (offset == nullptr) return false;
        *offset = 0;
        return true;
    }
    std::uint32_t AllocLarge(std::uint32_t size) override { return Alloc(size); }
    void FreeLarge(std::uint32_t handle) override { Free(handle); }

    // The space the native engine instance converts through.
    const dsp::CCoreAddressSpace& AddressSpace() const { return dsp::ProcessCoreAddressSpace(); }
    std::size_t BlocksInUse() const;
    std::size_t ArenaBytes() const;

private:
    struct Chunk {
        std::unique_ptr<dsp::CCoreBlock> block;
        std::uint64_t start = 0;
        std::uint64_t size = 0;
        std::map<std::uint64_t, std::uint64_t> free;  // start -> size, coalesced
    };
    // A block from the chunk's free ranges, or 0.
    static std::uint32_t Carve(Chunk& chunk, std::uint64_t size);
    Chunk* ChunkOf(std::uint64_t address);

    const Settings settings_;
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::size_t arenaBytes_ = 0;
    std::map<std::uint64_t, std::uint64_t> blocks_;  // live: start -> size
};

}  // namespace kivo
