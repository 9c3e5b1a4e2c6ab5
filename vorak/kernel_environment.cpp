/*
 * Gives the kernel engine three services: routine words in place of function pointers, printing
 * put off to a thread that may block, and shared-list nodes cut from registered blocks. A word is
 * a base plus a slot number, so a lookup is a range check and one atomic load. Lines wait in the
 * ring until Drain takes them. Nodes move between a free list and the chunks' used marks, which
 * let Free tell its own live nodes from other handles.
 */
#include "vorak/kernel_environment.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "vorak/nic_driver_export.h"

namespace vorak {
namespace {

// Words of the two kinds, apart from each other and from the engine's own kinds.
constexpr std::uint32_t kFilterWordBase = 0x45460000;
// With a capacity of 256 the filter words run from 0x45460001 to 0x45460100 and the background
// words from 0x45420001 to 0x45420100. A larger capacity must keep the two ranges apart.
constexpr std::uint32_t kBackgroundWordBase = 0x45420000;

constexpr std::uint32_t kNodeBytes = sizeof(dsp::SharedListNode);

// Claims the first empty slot by compare-and-exchange, so two threads adding at once cannot take
// the same one. Slot 0 gives base + 1, which leaves base itself naming nothing. Adding a routine
// twice yields two words.
template <class Routine>
std::uint32_t AddRoutine(std::atomic<Routine> (&slots)[CKernelRoutineTable::kCapacity],
                         Routine routine, std::uint32_t base) {
    if (routine == nullptr) return 0;
    for (std::uint32_t i = 0; i < CKernelRoutineTable::kCapacity; ++i) {
        Routine expected = nullptr;
        if (slots[i].compare_exchange_strong(expected, routine, std::memory_order_acq_rel)) {
            return base + i + 1;
        }
    }
    return 0;
}

template <class Routine>
Routine FindRoutine(const std::atomic<Routine> (&slots)[CKernelRoutineTable::kCapacity],
                    std::uint32_t word, std::uint32_t base) {
    // Valid words are base + 1 to base + 256; base + 3 reads slot 2. A word of the other kind
    // falls outside the range and gives null, as an emptied slot does.
    if (word <= base || word > base + CKernelRoutineTable::kCapacity) return nullptr;
    return slots[word - base - 1].load(std::memory_order_acquire);
}

}  // namespace

// ---- routine words --------------------------------------------------------------------------

std::uint32_t CKernelRoutineTable::AddFilterRoutine(dsp::KernelRoutine routine) {
    return AddRoutine(filters_, routine, kFilterWordBase);
}

std::uint32_t CKernelRoutineTable::AddBackgroundRoutine(dsp::KernelBackgroundRoutine routine) {
    return AddRoutine(backgrounds_, routine, kBackgroundWordBase);
}

// The next routine added can take the emptied slot, so a word kept past this call may come to name
// a different routine. Words in neither range are ignored.
void CKernelRoutineTable::Remove(std::uint32_t word) {
    if (word > kFilterWordBase && word <= kFilterWordBase + kCapacity) {
        filters_[word - kFilterWordBase - 1].store(nullptr, std::memory_order_release);
    } else if (word > kBackgroundWordBase && word <= kBackgroundWordBase + kCapacity) {
        backgrounds_[word - kBackgroundWordBase - 1].store(nullptr, std::memory_order_release);
    }
}

dsp::KernelRoutine CKernelRoutineTable::FilterRoutine(std::uint32_t word) const {
    return FindRoutine(filters_, word, kFilterWordBase);
}

dsp::KernelBackgroundRoutine CKernelRoutineTable::BackgroundRoutine(std::uint32_t word) const {
    return FindRoutine(backgrounds_, word, kBackgroundWordBase);
}

CKernelRoutineTable& KernelRoutines() {
    static CKernelRoutineTable table;
    return table;
}

// ---- print ring -----------------------------------------------------------------------------

void CKernelPrintRing::Printf(const char* format, ...) {
    char text[kLineBytes];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n <= 0) return;
    // vsnprintf returns the length the whole text would have had, so it is cut to what the buffer
    // holds without the terminator.
    Print(std::string_view(text, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1)));
}

void CKernelPrintRing::Drain() {
    std::lock_guard lock(drain_);
    // Cleared before the lines are taken: one pushed meanwhile sets it again.
    pending_.store(false, std::memory_order_seq_cst);
    // Each line comes terminated.
    lines_.Drain([](std::string_view line) { VorakPrint("%s", line.data()); });
    // Dropped() is a running total: if it reads 5 and later 8, the second report says 3.
    const std::uint64_t dropped = lines_.Dropped();
    if (dropped != droppedReported_) {
        VorakPrint("Audio engine: %llu lines were not printed\n",
                   static_cast<unsigned long long>(dropped - droppedReported_));
        droppedReported_ = dropped;
    }
}

// ---- list nodes -----------------------------------------------------------------------------

std::uint32_t CCoreListAllocator::Allocate(std::uint32_t size) {
    if (size == 0 || size > kNodeBytes) return 0;
    // A count of 2 lets two requests through and refuses those after them until FailAfter is
    // called again; a negative count switches this off.
    if (failAfter_ == 0) return 0;
    if (failAfter_ > 0) --failAfter_;
    if (free_.empty()) {
        if (chunks_.size() >= kMaxChunks) return 0;
        Chunk chunk;
        chunk.block = CCoreBlock::Allocate(kNodesPerChunk * kNodeBytes);
        if (!chunk.block) return 0;
        chunk.used.assign(kNodesPerChunk, false);
        const CoreAddress base = chunk.block->Address();
        free_.reserve(free_.size() + kNodesPerChunk);
        // Handed out lowest first.
        for (std::size_t i = kNodesPerChunk; i-- > 0;) {
            free_.push_back(base + static_cast<std::uint32_t>(i * kNodeBytes));
        }
        chunks_.push_back(std::move(chunk));
    }
    const std::uint32_t handle = free_.back();
    std::size_t chunk = 0;
    std::size_t node = 0;
    if (!Locate(handle, chunk, node)) return 0;
    free_.pop_back();
    chunks_[chunk].used[node] = true;
    ++inUse_;
    return handle;
}

void CCoreListAllocator::Free(std::uint32_t handle) {
    std::size_t chunk = 0;
    std::size_t node = 0;
    // Nodes that are not ours, and ours that are already free, are left alone.
    if (!Locate(handle, chunk, node) || !chunks_[chunk].used[node]) return;
    chunks_[chunk].used[node] = false;
    // Allocate does not clear a node, so a reused one starts from zeros because of this line.
    std::memset(space_.ToPointer(handle, kNodeBytes), 0, kNodeBytes);
    free_.push_back(handle);
    --inUse_;
}

bool CCoreListAllocator::Locate(std::uint32_t handle, std::size_t& chunk, std::size_t& node) const {
    for (std::size_t c = 0; c < chunks_.size(); ++c) {
        const CoreAddress base = chunks_[c].block->Address();
        // The subtraction below is unsigned and would wrap for a handle under this chunk's base.
        if (handle < base) continue;
        const std::uint64_t offset = handle - base;
        if (offset >= std::uint64_t{kNodesPerChunk} * kNodeBytes) continue;
        // Inside this chunk but between two nodes, so no other chunk can hold it. With 16-byte
        // nodes, base + 48 is node 3 and base + 50 is refused.
        if (offset % kNodeBytes != 0) return false;
        chunk = c;
        node = static_cast<std::size_t>(offset / kNodeBytes);
        return true;
    }
    return false;
}

}  // namespace vorak
