/*
 * Hands out and takes back blocks inside one caller-supplied memory region, addressing everything
 * by 32-bit offsets from its base. Each block carries its size and a used bit in a header and an
 * equal footer, so Release can find both neighbours and merge with free ones. Free blocks form a
 * circular list through a sentinel at offset 0, which Allocate searches from a moving rover. A
 * separate bitmap marks the blocks handed out, so a wrong or repeated release is refused.
 * InitRegion must succeed before anything can be allocated.
 */
#include "tarn/kernel/rtx/shared_heap.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tarn::kernel {
namespace {

// Sizes are multiples of 4, so the lowest bit of a tag is free to carry this mark.
constexpr std::uint32_t kUsed = 1;
// Equals a tag with the used bit set, so when Release looks below the first block or above the
// last one it sees a used neighbour and does not merge past the region.
constexpr std::uint32_t kStartWord = 1;
// Start word, a minimal block's header and footer and links, end word.
constexpr std::size_t kMinRegion = 24;

}  // namespace

// The old state is dropped before the new region is checked, so a refused region leaves the heap
// empty and Allocate returns null. The memory stays the caller's; only its address is kept.
bool CSharedHeap::InitRegion(void* address, std::size_t length) {
    std::lock_guard guard(lock_);
    base_ = nullptr;
    length_ = capacity_ = 0;
    sentinelNext_ = sentinelPrev_ = rover_ = 0;
    stats_ = Statistics{};
    live_.clear();
    if (address == nullptr) return false;
    const auto start = reinterpret_cast<std::uintptr_t>(address);
    // Rounds the start up to a multiple of 4 and then the length down. A region at 0x1002 of 103
    // bytes starts at 0x1004, loses 2 bytes to become 101, and is cut to 100.
    const std::uintptr_t aligned = (start + 3) & ~std::uintptr_t{3};
    if (length < aligned - start) return false;
    length -= aligned - start;
    length &= ~std::size_t{3};
    // The upper limit also protects Allocate: a request's size plus tags is at most the region's
    // length, so rounding it up by 3 cannot wrap in 32 bits.
    if (length <= kMinRegion - 1 || length > std::numeric_limits<std::uint32_t>::max() - 3) {
        return false;
    }
    base_ = reinterpret_cast<std::byte*>(aligned);
    length_ = static_cast<std::uint32_t>(length);
    capacity_ = length_ - kBlockOverhead;
    // One bit for each 4-byte word of the region, rounded up to whole 64-bit entries: 100 bytes
    // are 25 words and need one entry.
    live_.assign((length_ / 4 + 63) / 64, 0);
    Word(0) = kStartWord;
    Word(length_ - 4) = kStartWord;
    SetTags(4, capacity_, false);
    InsertTail(4);
    stats_.freeBytes = capacity_;
    stats_.freeBlocks = 1;
    return true;
}

void CSharedHeap::Reset() {
    std::lock_guard guard(lock_);
    base_ = nullptr;
    length_ = capacity_ = 0;
    sentinelNext_ = sentinelPrev_ = rover_ = 0;
    live_.clear();
}

void CSharedHeap::SetTags(std::uint32_t block, std::uint32_t size, bool used) {
    const std::uint32_t tag = size | (used ? kUsed : 0);
    Word(block) = tag;
    Word(block + size - 4) = tag;
}

void CSharedHeap::InsertTail(std::uint32_t block) {
    const std::uint32_t last = sentinelPrev_;
    Next(block) = 0;
    Prev(block) = last;
    Next(last) = block;
    sentinelPrev_ = block;
}

// Needs no special case for the first or last block, because their missing neighbour is offset 0,
// the sentinel. The block's own links are left as they are.
void CSharedHeap::Unlink(std::uint32_t block) {
    const std::uint32_t next = Next(block);
    const std::uint32_t prev = Prev(block);
    Next(prev) = next;
    Prev(next) = prev;
}

bool CSharedHeap::IsLive(std::uint32_t block) const {
    const std::uint32_t word = block / 4;
    return (live_[word / 64] >> (word % 64) & 1) != 0;
}

void CSharedHeap::MarkLive(std::uint32_t block, bool live) {
    const std::uint32_t word = block / 4;
    const std::uint64_t bit = std::uint64_t{1} << (word % 64);
    if (live) {
        live_[word / 64] |= bit;
    } else {
        live_[word / 64] &= ~bit;
    }
}

// Returns null for a zero size, an absent region or no block large enough. In a 100-byte region
// the first request for 20 bytes needs 28 with its tags; the free block at offset 4 is split, the
// rest starts at 32, and the payload lies at offset 8.
void* CSharedHeap::Allocate(std::size_t bytes) {
    std::lock_guard guard(lock_);
    ++stats_.allocCalls;
    // Refused before any arithmetic: no request above the capacity can fit, and none below it
    // can overflow what follows.
    if (bytes == 0 || base_ == nullptr || bytes > capacity_) return nullptr;
    std::uint32_t need = std::max<std::uint32_t>(static_cast<std::uint32_t>(bytes) + kBlockOverhead,
                                                 kMinBlock);
    need = (need + 3) & ~std::uint32_t{3};
    if (need > capacity_) return nullptr;

    // Next fit: from the rover once round the circular list (the sentinel is no block).
    std::uint32_t block = rover_ == 0 ? sentinelNext_ : rover_;
    std::uint32_t walked = 0;
    std::uint32_t found = 0;
    for (std::uint32_t seen = 0; seen < stats_.freeBlocks; ++seen) {
        if (block == 0) block = sentinelNext_;
        ++walked;
        if ((Word(block) & ~kUsed) >= need) {
            found = block;
            break;
        }
        block = Next(block);
    }
    stats_.longestWalk = std::max(stats_.longestWalk, walked);
    if (found == 0) return nullptr;

    // The rover moves on before the block leaves the list, so it never rests on a block in use. A
    // next offset of 0 makes the following search start at the head.
    rover_ = Next(found);
    Unlink(found);
    std::uint32_t size = Word(found) & ~kUsed;
    --stats_.freeBlocks;
    // A rest of 16 bytes or more becomes a free block; a smaller one could not hold tags and
    // links, so it stays in the block handed out.
    if (size - need > 15) {
        const std::uint32_t rest = found + need;
        SetTags(rest, size - need, false);
        InsertTail(rest);
        ++stats_.freeBlocks;
        ++stats_.splitBlocks;
        size = need;
    }
    SetTags(found, size, true);
    MarkLive(found, true);
    stats_.freeBytes -= size;
    return base_ + found + 4;
}

// False means nothing was released. A null payload is counted as a call but not as a refused one;
// a second release of the same payload fails on its cleared live mark.
bool CSharedHeap::Release(void* payload) {
    std::lock_guard guard(lock_);
    ++stats_.freeCalls;
    if (payload == nullptr) return false;
    const auto address = reinterpret_cast<std::uintptr_t>(payload);
    const auto base = reinterpret_cast<std::uintptr_t>(base_);
    // The first payload lies 8 bytes in (start word, header); the last word is the end word.
    if (base_ == nullptr || address < base + 8 || address >= base + length_ - 4 ||
        (address - base) % 4 != 0) {
        ++stats_.refusedFrees;
        return false;
    }
    std::uint32_t block = static_cast<std::uint32_t>(address - base) - 4;
    const std::uint32_t tag = Word(block);
    std::uint32_t size = tag & ~kUsed;
    // Only a block handed out and not taken back, whose tags still agree.
    if (!IsLive(block) || (tag & kUsed) == 0 || size < kMinBlock || size % 4 != 0 ||
        size > length_ - 4 - block || Word(block + size - 4) != tag) {
        ++stats_.refusedFrees;
        return false;
    }
    MarkLive(block, false);
    stats_.freeBytes += size;

    // The word just below the header is the lower neighbour's footer. When its used bit is clear
    // it equals that block's size, so subtracting it gives the block's start.
    const std::uint32_t below = Word(block - 4);
    if ((below & kUsed) == 0) {
        const std::uint32_t previous = block - below;
        Unlink(previous);
        --stats_.freeBlocks;
        if (rover_ == previous) rover_ = 0;
        block = previous;
        size += below;
    }
    const std::uint32_t above = block + size;
    const std::uint32_t aboveTag = Word(above);
    if ((aboveTag & kUsed) == 0) {
        Unlink(above);
        --stats_.freeBlocks;
        size += aboveTag;
        // The block above is about to vanish into the merged one, so a rover resting on it has to
        // move to the merged start.
        if (rover_ == above) rover_ = block;
    }
    SetTags(block, size, false);
    InsertTail(block);
    ++stats_.freeBlocks;
    if (rover_ == 0) rover_ = block;
    return true;
}

// Counts payload, not the whole block, so the two tags are taken off; with no free block the
// result is 0.
std::uint32_t CSharedHeap::LargestFreeBlock() const {
    std::lock_guard guard(lock_);
    std::uint32_t largest = 0;
    for (std::uint32_t b = sentinelNext_; b != 0; b = Word(b + 4)) {
        largest = std::max(largest, (Word(b) & ~kUsed) - kBlockOverhead);
    }
    return largest;
}

std::uint32_t CSharedHeap::UsedBytes() const {
    std::lock_guard guard(lock_);
    return capacity_ - stats_.freeBytes;
}

CSharedHeap::Statistics CSharedHeap::GetStatistics() const {
    std::lock_guard guard(lock_);
    return stats_;
}

// Compares by subtraction so that address plus bytes cannot overflow. With a length of 100, 4
// bytes at offset 96 fit, but 5 do not, since 96 is more than 95. Takes no lock itself;
// InLiveBlock calls it with lock_ held.
bool CSharedHeap::Contains(const void* address, std::size_t bytes) const {
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    const auto base = reinterpret_cast<std::uintptr_t>(base_);
    return base_ != nullptr && a >= base && bytes <= length_ && a - base <= length_ - bytes;
}

bool CSharedHeap::InLiveBlock(const void* address, std::size_t bytes) const {
    std::lock_guard guard(lock_);
    if (base_ == nullptr || bytes == 0 || !Contains(address, bytes)) return false;
    const auto offset = static_cast<std::uint32_t>(static_cast<const std::byte*>(address) - base_);
    if (offset < 8) return false;
    // The nearest block handed out at or below the address's header position.
    std::uint32_t word = (offset - 4) / 4;
    for (;;) {
        // Keeps only the marks at or below the wanted word: for word 70, bits 0 to 6 of the second
        // entry. If none is set, the search goes on from bit 63 of the entry before.
        const std::uint64_t bits = live_[word / 64] & (~std::uint64_t{0} >> (63 - word % 64));
        if (bits != 0) {
            word = word / 64 * 64 + (63 - static_cast<std::uint32_t>(__builtin_clzll(bits)));
            break;
        }
        if (word < 64) return false;
        word = word / 64 * 64 - 1;
    }
    const std::uint32_t block = word * 4;
    const std::uint32_t size = Word(block) & ~kUsed;
    // The footer is excluded. A 28-byte block at offset 4 has its payload from 8 up to 28, so 8
    // bytes at offset 20 pass and 9 do not.
    const std::uint32_t payloadEnd = block + size - 4;
    return offset >= block + 4 && offset < payloadEnd && bytes <= payloadEnd - offset;
}

// Changes nothing and stops at the first disagreement, returning its text. It walks the blocks by
// size first, then the free list, and compares both with each other and with the statistics.
std::string CSharedHeap::CheckConsistency() const {
    std::lock_guard guard(lock_);
    if (base_ == nullptr) return {};
    if (Word(0) != kStartWord) return "start word changed";
    if (Word(length_ - 4) != kStartWord) return "end word changed";
    std::uint32_t freeBytes = 0, freeBlocks = 0, liveBlocks = 0;
    bool previousFree = false;
    std::uint32_t offset = 4;
    while (offset < length_ - 4) {
        const std::uint32_t tag = Word(offset);
        const std::uint32_t size = tag & ~kUsed;
        if (size < kMinBlock || size % 4 != 0 || size > length_ - 4 - offset) {
            return "bad block size at " + std::to_string(offset);
        }
        if (Word(offset + size - 4) != tag) return "footer differs at " + std::to_string(offset);
        const bool used = (tag & kUsed) != 0;
        if (used != IsLive(offset)) return "live mark differs at " + std::to_string(offset);
        if (!used) {
            if (previousFree) return "two free neighbours at " + std::to_string(offset);
            freeBytes += size;
            ++freeBlocks;
        } else {
            ++liveBlocks;
        }
        previousFree = !used;
        offset += size;
    }
    if (offset != length_ - 4) return "blocks overrun the end";
    // The free list: every member free, links mutual, as many as the walk found.
    std::uint32_t listed = 0;
    std::uint32_t previous = 0;
    bool roverListed = rover_ == 0;
    for (std::uint32_t b = sentinelNext_; b != 0; b = Word(b + 4)) {
        // Also ends the loop if damaged links form a circle that never returns to 0.
        if (++listed > freeBlocks) return "free list longer than the free blocks";
        if (b % 4 != 0 || b < 4 || b >= length_ - 4) return "free list leaves the region";
        if ((Word(b) & kUsed) != 0) return "used block in the free list";
        if (Word(b + 8) != previous) return "free list back link broken";
        if (b == rover_) roverListed = true;
        previous = b;
    }
    if (sentinelPrev_ != previous) return "free list tail wrong";
    if (listed != freeBlocks) return "free list misses free blocks";
    if (!roverListed) return "rover off the free list";
    if (freeBytes != stats_.freeBytes) return "free byte count wrong";
    if (freeBlocks != stats_.freeBlocks) return "free block count wrong";
    (void)liveBlocks;
    return {};
}

}  // namespace tarn::kernel
