#pragma once
// One block of "shared" memory at a fixed core address, with a bump allocator, standing in for
// the blocks the real-time process registers. Serves both as the address space and as the
// allocator of shared lists; it counts live allocations so tests see leaks and double frees.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "dsp/kernel/core_address_space.h"
#include "dsp/kernel/ordered_list.h"

namespace dsp::test {

class FakeCoreMemory final : public CoreAddressSpace, public ListAllocator {
public:
    static constexpr std::uint32_t kBase = 0x10000000;

    explicit FakeCoreMemory(std::size_t bytes = 4 << 20) : memory_(bytes / 16 + 1) {}

    // ---- CoreAddressSpace
    void* ResolveBytes(std::uint32_t address, std::size_t bytes) const override {
        if (address < kBase) return nullptr;
        const std::size_t offset = address - kBase;
        if (offset > Size() || bytes > Size() - offset) return nullptr;
        return const_cast<unsigned char*>(Bytes()) + offset;
    }

    // ---- ListAllocator
    std::uint32_t Allocate(std::uint32_t size) override {
        if (failAfter_ == 0) return 0;
        if (failAfter_ > 0) --failAfter_;
        // An engine heap's blocks may lie on 4 bytes only.
        std::uint32_t address = Alloc(size + (fourByteBlocks ? 4 : 0));
        if (address != 0 && fourByteBlocks) address += 4;
        if (address != 0) live_[address] = size;
        return address;
    }
    // List allocations on addresses that are 4 bytes past an 8-byte boundary, as an engine heap
    // that aligns on 4 may hand them out.
    bool fourByteBlocks = false;
    void Free(std::uint32_t handle) override {
        ASSERT_EQ(live_.erase(handle), 1u) << "free of a handle not allocated: " << handle;
    }
    void* Map(std::uint32_t handle, std::size_t bytes) override { return ResolveBytes(handle, bytes); }

    // Lets `count` more list allocations succeed, then fails them; -1 never fails.
    void FailAfter(int count) { failAfter_ = count; }
    std::size_t LiveAllocations() const { return live_.size(); }

    // ---- test helpers
    // Zeroed memory, 16-byte aligned.
    std::uint32_t Alloc(std::size_t bytes) {
        const std::size_t start = (next_ + 15) & ~std::size_t{15};
        if (start + bytes > top_) return 0;
        next_ = start + bytes;
        std::memset(Bytes() + start, 0, bytes);
        return static_cast<std::uint32_t>(kBase + start);
    }
    // Zeroed memory, 4-byte aligned, taken from the top: the first such block ends where the
    // memory does, so that any access past it is one past the memory (which the sanitizer sees).
    std::uint32_t AllocAtEnd(std::size_t bytes) {
        if (bytes > top_ || (top_ - bytes) / 4 * 4 < next_) return 0;
        top_ = (top_ - bytes) / 4 * 4;
        std::memset(Bytes() + top_, 0, bytes);
        return static_cast<std::uint32_t>(kBase + top_);
    }
    template <class T>
    std::uint32_t New(std::size_t count = 1) {
        return Alloc(sizeof(T) * count);
    }
    template <class T>
    T* At(std::uint32_t address, std::size_t count = 1) const {
        T* p = Resolve<T>(address, count);
        EXPECT_NE(p, nullptr) << "address " << address;
        return p;
    }
    void PutWord(std::uint32_t address, std::uint32_t value) { *At<std::uint32_t>(address) = value; }
    std::uint32_t Word(std::uint32_t address) const { return *At<std::uint32_t>(address); }

private:
    std::size_t Size() const { return memory_.size() * 16; }
    unsigned char* Bytes() { return reinterpret_cast<unsigned char*>(memory_.data()); }
    const unsigned char* Bytes() const { return reinterpret_cast<const unsigned char*>(memory_.data()); }

    struct alignas(16) Chunk {
        unsigned char bytes[16];
    };
    std::vector<Chunk> memory_;
    std::size_t next_ = 16;  // core address kBase itself stays unused
    std::size_t top_ = Size();
    std::map<std::uint32_t, std::uint32_t> live_;
    int failAfter_ = -1;
};

// The address space of another one, with a host that writes while the engine reads: when the
// engine resolves a given address, a write runs, as the host could between the engine's check
// of a table and its use.
class RacingHost final : public CoreAddressSpace {
public:
    explicit RacingHost(const CoreAddressSpace& space) : space_(space) {}

    // On the `nth` resolution of `address`.
    void When(std::uint32_t address, std::function<void()> write, int nth = 1) {
        address_ = address;
        write_ = std::move(write);
        left_ = nth;
    }
    bool Fired() const { return fired_; }

    void* ResolveBytes(std::uint32_t address, std::size_t bytes) const override {
        void* resolved = space_.ResolveBytes(address, bytes);
        if (address == address_ && write_ && --left_ == 0) {
            fired_ = true;
            std::exchange(write_, nullptr)();
        }
        return resolved;
    }

private:
    const CoreAddressSpace& space_;
    std::uint32_t address_ = 0;
    mutable std::function<void()> write_;
    mutable bool fired_ = false;
    mutable int left_ = 0;
};

}  // namespace dsp::test
