/*
 * Keeps a table of memory blocks below 4 GiB and translates between pointers and core addresses,
 * which are the same number in a narrower type. Each slot packs a block's size and start into one
 * atomic word, 0 meaning free, so adding, removing and looking up need no lock. A CCoreBlock
 * enters its memory in the process-wide table when allocated and takes it out when destroyed. A
 * translated pointer does not keep its block alive.
 */
#include "dsp/kernel/core_address_space.h"

#include "platform/ipc/shared_memory.h"

namespace dsp {
namespace {

constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;

}  // namespace

bool CCoreAddressSpace::AddBlock(const void* base, std::size_t size) {
    const auto start = reinterpret_cast<std::uintptr_t>(base);
    // The start is tested first so that the subtraction cannot wrap. A block may end exactly at 4
    // GiB.
    if (start == 0 || size == 0 || start >= k4GiB || size > k4GiB - start) return false;
    // start >= 1, so size < 4 GiB: both halves fit one word.
    const std::uint64_t block = (std::uint64_t{size} << 32) | start;
    for (Slot& slot : slots_) {
        // Set afresh for each slot, because a failed exchange overwrites it with the value found.
        std::uint64_t expected = 0;
        if (slot.block.compare_exchange_strong(expected, block, std::memory_order_acq_rel)) {
            return true;
        }
    }
    return false;
}

void CCoreAddressSpace::RemoveBlock(const void* base) {
    const auto start = reinterpret_cast<std::uintptr_t>(base);
    for (Slot& slot : slots_) {
        std::uint64_t block = slot.block.load(std::memory_order_acquire);
        // The exchange clears the slot only if it still holds the word just read. An unknown base
        // changes nothing.
        if (block != 0 && (block & 0xFFFFFFFFu) == start &&
            slot.block.compare_exchange_strong(block, 0, std::memory_order_acq_rel)) {
            return;
        }
    }
}

void* CCoreAddressSpace::ToPointer(CoreAddress address, std::size_t length,
                                   std::size_t alignment) const {
    if (address == 0 || (alignment != 0 && address % alignment != 0)) return nullptr;
    const std::uintptr_t wanted = address;
    for (const Slot& slot : slots_) {
        // One load: a slot freed and taken again meanwhile can never pair one block's start
        // with another's size.
        const std::uint64_t block = slot.block.load(std::memory_order_acquire);
        if (block == 0) continue;
        const std::uintptr_t start = block & 0xFFFFFFFFu;
        const std::size_t size = block >> 32;
        if (wanted < start) continue;
        const std::uintptr_t offset = wanted - start;
        // Compared without adding, so a huge length cannot wrap. With size 0x100 and offset 0xF0,
        // length 0x10 fits and 0x11 does not. The range must lie in one block, even if another
        // adjoins it.
        if (offset < size && length <= size - offset) return reinterpret_cast<void*>(wanted);
    }
    return nullptr;
}

std::optional<CoreAddress> CCoreAddressSpace::ToCore(const void* pointer) const {
    const auto wanted = reinterpret_cast<std::uintptr_t>(pointer);
    // Checked before narrowing, which could otherwise turn a high pointer into the address of some
    // registered block.
    if (wanted == 0 || wanted >= k4GiB) return std::nullopt;
    if (ToPointer(static_cast<CoreAddress>(wanted), 1) == nullptr) return std::nullopt;
    return static_cast<CoreAddress>(wanted);
}

CCoreAddressSpace& ProcessCoreAddressSpace() {
    static CCoreAddressSpace space;
    return space;
}

CCoreBlock::CCoreBlock(std::unique_ptr<platform::SharedMemory> memory, std::size_t size)
    : memory_(std::move(memory)), data_(memory_->Data()), size_(size) {}

std::unique_ptr<CCoreBlock> CCoreBlock::Allocate(std::size_t size) {
    if (size == 0) return nullptr;
    auto memory = platform::SharedMemory::Create(u"", size, nullptr,
                                                 platform::SharedMemory::Placement::Below4GiB);
    if (!memory) return nullptr;
    // On failure the local owner releases the memory, so every CCoreBlock that exists has been
    // registered.
    if (!ProcessCoreAddressSpace().AddBlock(memory->Data(), size)) return nullptr;
    return std::unique_ptr<CCoreBlock>(new CCoreBlock(std::move(memory), size));
}

// The body runs before memory_ is destroyed, so the address stops translating before the memory
// goes away.
CCoreBlock::~CCoreBlock() { ProcessCoreAddressSpace().RemoveBlock(data_); }

CoreAddress CCoreBlock::Address() const {
    return static_cast<CoreAddress>(reinterpret_cast<std::uintptr_t>(data_));
}

}  // namespace dsp
