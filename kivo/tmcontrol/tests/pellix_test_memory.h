/*
 * Backs the meter with a bump allocator: AllocMemory hands out pieces of one 32 MiB arena, rounded
 * up to 16 bytes, and FreeMemory only strikes a piece off the live set, so no address is used
 * twice. A core address is an arena offset plus kBase. GetMappingOffset gives the host that
 * mapping and ResolveBytes applies it for the engine, so the two must agree. The public counters
 * let tests spot leaks, stray frees and unbalanced references.
 */
#pragma once
// Engine memory for the Pellix tests: a module allocator over one arena whose core addresses
// start at kBase, counting live blocks, able to fail a chosen allocation, and resolving core
// addresses for the engine's routines.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "dsp/kernel/core_address_space.h"
#include "kivo/tmcontrol/memory_allocator_interface.h"

namespace kivo::test {

class ArenaAllocator final : public ITarnMemoryAllocator, public dsp::CoreAddressSpace {
public:
    static constexpr std::uintptr_t kBase = 4096;
    static constexpr std::size_t kSize = std::size_t{32} << 20;

    ArenaAllocator() : arena_(static_cast<std::byte*>(std::aligned_alloc(64, kSize))) {
        std::memset(arena_, 0xA5, 4096);
    }
    ~ArenaAllocator() { std::free(arena_); }
    ArenaAllocator(const ArenaAllocator&) = delete;
    ArenaAllocator& operator=(const ArenaAllocator&) = delete;

    HRESULT QueryInterface(REFIID, void** out) override {
        if (out != nullptr) *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    // Only records the balance; reaching zero deletes nothing, as the arena belongs to whoever
    // declared it.
    ULONG Release() override { return static_cast<ULONG>(--refs); }

    HRESULT GetMappingOffset(LONG_PTR* offset) override {
        if (offset == nullptr) return E_INVALIDARG;
        *offset = static_cast<LONG_PTR>(reinterpret_cast<std::intptr_t>(arena_) -
                                        static_cast<std::intptr_t>(kBase));
        return S_OK;
    }
    HRESULT AllocMemory(ULONG size, void** memory) override {
        *memory = nullptr;
        ++allocations;
        // Equality fails exactly one request: failAt 3 refuses the third and lets the fourth
        // through.
        if (failAt != 0 && allocations == failAt) return E_OUTOFMEMORY;
        const std::size_t rounded = (std::size_t{size} + 15) & ~std::size_t{15};
        if (size == 0 || next_ + rounded > kSize) return E_OUTOFMEMORY;
        void* p = arena_ + next_;
        next_ += rounded;
        live_.insert(p);
        *memory = p;
        return S_OK;
    }
    HRESULT FreeMemory(void* memory) override {
        // Nothing erased means a null, a foreign pointer or a second free.
        if (live_.erase(memory) == 0) {
            ++badFrees;
            return E_INVALIDARG;
        }
        return S_OK;
    }

    void* ResolveBytes(std::uint32_t address, std::size_t bytes) const override {
        // The size is compared with the room left, not added to the address, so a huge count
        // cannot wrap past the check.
        if (address < kBase || address - kBase > kSize || bytes > kSize - (address - kBase)) {
            return nullptr;
        }
        return arena_ + (address - kBase);
    }

    // A block of `bytes` zeroed bytes and its core address.
    std::uint32_t Record(std::size_t bytes) {
        void* p = nullptr;
        if (FAILED(AllocMemory(static_cast<ULONG>(bytes), &p))) return 0;
        std::memset(p, 0, bytes);
        return static_cast<std::uint32_t>(static_cast<std::byte*>(p) - arena_ + kBase);
    }

    std::size_t Live() const { return live_.size(); }

    int refs = 0;
    int badFrees = 0;
    unsigned allocations = 0;
    unsigned failAt = 0;  // 1-based; 0 never fails

private:
    std::byte* arena_;
    // Starts past the filled first page, so the first block has core address 4096 + 4096 = 8192.
    std::size_t next_ = 4096;
    std::set<void*> live_;
};

}  // namespace kivo::test
