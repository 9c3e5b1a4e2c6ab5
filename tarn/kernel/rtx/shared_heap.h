#pragma once
// The boundary-tag heap the Tessel control lays over the memory it shares with Vorak
// ("SMM_Allocator" or the memory driver's heap block). Everything Tarn hands the engine by
// address lives here: kernel modules, kernel audio packets, the packet rings.
//
// Layout of the region (all words 32-bit, blocks 4-byte aligned):
//   word 1 (a footer marked in use) | block | block | ... | word 1 (a header marked in use)
// A block is [header][payload: size - 8 bytes][footer]; header and footer both hold the block
// size, bit 0 set while the block is in use. A free block keeps its free-list links (offsets
// from the region start) in its first two payload words, so every block has at least 16 bytes.
// Allocation is next-fit over a circular free list; a release merges with free neighbours.
//
// Any thread may allocate and release; every operation takes the heap's own lock, never a lock
// of the caller. A release checks that the address is one this heap handed out and has not
// taken back, and that the block's header and footer agree; anything else is refused and the
// heap is left as it was.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tarn::kernel {

class CSharedHeap {
public:
    // Smallest block: header, two links, footer.
    static constexpr std::uint32_t kMinBlock = 16;
    // Header and footer.
    static constexpr std::uint32_t kBlockOverhead = 8;

    struct Statistics {
        std::uint64_t allocCalls = 0;
        std::uint64_t freeCalls = 0;
        std::uint32_t freeBytes = 0;
        std::uint32_t freeBlocks = 0;
        std::uint32_t splitBlocks = 0;
        // Releases refused (foreign, interior, misaligned or freed address, damaged tags).
        std::uint32_t refusedFrees = 0;
        // Most free blocks one allocation looked at.
        std::uint32_t longestWalk = 0;
    };

    CSharedHeap() = default;
    CSharedHeap(const CSharedHeap&) = delete;
    CSharedHeap& operator=(const CSharedHeap&) = delete;

    // Lays an empty heap over [address, address + length): the start moves up to a multiple
    // of 4. False, with no heap, when fewer than 24 bytes remain or the region exceeds what
    // 32-bit sizes describe. Replaces any heap laid before (its blocks are forgotten).
    bool InitRegion(void* address, std::size_t length);
    // Forgets the region; every later call fails or answers 0.
    void Reset();

    // The payload of a block of at least `bytes` bytes (4-byte aligned), or null for 0, for
    // more than the capacity, or when no free block fits.
    void* Allocate(std::size_t bytes);
    // True when the block was released. False, the heap unchanged, for null and for any
    // address that is not the payload of a block in use.
    bool Release(void* payload);

    // Bytes the largest free block can give a caller.
    std::uint32_t LargestFreeBlock() const;
    // Capacity minus free bytes (block overheads of used blocks count as used).
    std::uint32_t UsedBytes() const;
    // Usable bytes of the region: its length less the start and end words.
    std::uint32_t Capacity() const { return capacity_; }
    Statistics GetStatistics() const;

    // The region as laid out (after alignment); null before InitRegion.
    std::byte* RegionBase() const { return base_; }
    std::uint32_t RegionLength() const { return length_; }
    bool Contains(const void* address, std::size_t bytes) const;
    // True when all `bytes` bytes at `address` lie in the payload of one block in use.
    bool InLiveBlock(const void* address, std::size_t bytes) const;

    // Walks every block and the free list and checks that they agree with each other and with
    // the counters. Empty when they do, else what is wrong. For tests and debugging.
    std::string CheckConsistency() const;

private:
    std::uint32_t& Word(std::uint32_t offset) const {
        return *reinterpret_cast<std::uint32_t*>(base_ + offset);
    }
    // Free-list links of the block at `offset` (0 is the sentinel).
    std::uint32_t& Next(std::uint32_t block) { return block == 0 ? sentinelNext_ : Word(block + 4); }
    std::uint32_t& Prev(std::uint32_t block) { return block == 0 ? sentinelPrev_ : Word(block + 8); }
    void InsertTail(std::uint32_t block);
    void Unlink(std::uint32_t block);
    void SetTags(std::uint32_t block, std::uint32_t size, bool used);
    bool IsLive(std::uint32_t block) const;
    void MarkLive(std::uint32_t block, bool live);

    mutable std::mutex lock_;
    std::byte* base_ = nullptr;
    std::uint32_t length_ = 0;
    std::uint32_t capacity_ = 0;
    std::uint32_t sentinelNext_ = 0;
    std::uint32_t sentinelPrev_ = 0;
    std::uint32_t rover_ = 0;
    Statistics stats_;
    // One bit per word of the region: set at the header of every block handed out and not yet
    // taken back, so that a release can tell a real block from an address that only looks like
    // one.
    std::vector<std::uint64_t> live_;
};

}  // namespace tarn::kernel
