#pragma once
// What the DSP kernel engine works with inside Vorak: the checked conversion of core addresses,
// the table that turns effects' routine words into routines, a printer that never blocks, and
// the allocator of the nodes that the engine links into the host's effect lists.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "dsp/kernel/core_address_space.h"
#include "dsp/kernel/kernel_engine.h"
#include "dsp/kernel/ordered_list.h"
#include "vorak/core_address.h"
#include "vorak/print_road.h"

namespace vorak {

// The kernels' view of the process's core address space: the same one checked conversion.
class CKernelCoreAddresses final : public dsp::CoreAddressSpace {
public:
    explicit CKernelCoreAddresses(const CCoreAddressSpace& space) : space_(space) {}
    void* ResolveBytes(std::uint32_t address, std::size_t bytes) const override {
        return space_.ToPointer(address, bytes);
    }

private:
    const CCoreAddressSpace& space_;
};

// Routine words of the routines that effect modules bring. Function pointers never cross to the
// host: the host stores the word, and the kernels look the routine up here.
class CKernelRoutineTable final : public dsp::KernelRoutineResolver {
public:
    static constexpr std::uint32_t kCapacity = 256;

    // The word that names `routine` from now on; 0 for a null routine or a full table.
    std::uint32_t AddFilterRoutine(dsp::KernelRoutine routine);
    std::uint32_t AddBackgroundRoutine(dsp::KernelBackgroundRoutine routine);
    // The word names nothing any more. Only while no period can call the routine.
    void Remove(std::uint32_t word);

    dsp::KernelRoutine FilterRoutine(std::uint32_t word) const override;
    dsp::KernelBackgroundRoutine BackgroundRoutine(std::uint32_t word) const override;

private:
    std::atomic<dsp::KernelRoutine> filters_[kCapacity] = {};
    std::atomic<dsp::KernelBackgroundRoutine> backgrounds_[kCapacity] = {};
};

// The process's table.
CKernelRoutineTable& KernelRoutines();

// Lines printed from the period's threads wait here until a thread that may block prints them.
// Print never locks, blocks or allocates; when the ring is full the line is dropped and counted.
class CKernelPrintRing final : public dsp::KernelPrinter {
public:
    static constexpr std::size_t kLineBytes = CPrintLineQueue::kLineBytes;
    static constexpr std::size_t kLines = 256;

    CKernelPrintRing() : lines_(kLines) {}
    void Print(std::string_view text) override {
        lines_.Push(text);
        pending_.store(true, std::memory_order_release);
    }
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Prints every waiting line through VorakPrint, oldest first. Only for threads that may
    // block: drains take turns, so every line queued before the call is out when it returns.
    void Drain();
    std::uint64_t Dropped() const { return lines_.Dropped(); }
    // A line may wait: for a thread that must not take the drain's lock to ask.
    bool Pending() const { return pending_.load(std::memory_order_acquire); }

private:
    CPrintLineQueue lines_;
    std::atomic<bool> pending_{false};
    std::mutex drain_;
    std::uint64_t droppedReported_ = 0;
};

// Nodes of shared lists for the engine: 16-byte nodes in blocks that Vorak registers with the
// core address space, so that every walker resolves them through the one conversion. The host's
// heap in the allocator block is the host's alone (its lock does not cross processes), so the
// engine never carves nodes out of it. Maps any registered memory; frees only its own nodes.
// Used by the controller thread alone.
class CCoreListAllocator final : public dsp::ListAllocator {
public:
    static constexpr std::size_t kNodesPerChunk = 4096;
    static constexpr std::size_t kMaxChunks = 16;

    explicit CCoreListAllocator(const CCoreAddressSpace& space) : space_(space) {}
    std::uint32_t Allocate(std::uint32_t size) override;
    void Free(std::uint32_t handle) override;
    void* Map(std::uint32_t handle, std::size_t bytes) override {
        return space_.ToPointer(handle, bytes);
    }

    std::size_t NodesInUse() const { return inUse_; }
    // Makes the next `count` allocations fail (testing); -1 lets them all succeed.
    void FailAfter(long count) { failAfter_ = count; }

private:
    struct Chunk {
        std::unique_ptr<CCoreBlock> block;
        std::vector<bool> used;
    };
    // The chunk and node index of a handle that names one of ours.
    bool Locate(std::uint32_t handle, std::size_t& chunk, std::size_t& node) const;

    const CCoreAddressSpace& space_;
    std::vector<Chunk> chunks_;
    std::vector<std::uint32_t> free_;
    std::size_t inUse_ = 0;
    long failAfter_ = -1;
};

}  // namespace vorak
