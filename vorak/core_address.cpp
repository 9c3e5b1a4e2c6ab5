/*
 * Keeps a table of memory blocks below 4 GiB, whose addresses fit in a 32-bit CoreAddress, and
 * converts between such addresses and pointers. A CCoreBlock enters its memory in the shared table
 * when it is allocated and takes it out when it is destroyed; ToPointer and ToCore accept only
 * addresses inside an entered block. Slots are shared through atomics: a nonzero base claims a
 * slot, and a nonzero size opens it to lookups.
 */
#include "vorak/core_address.h"

namespace vorak {
namespace {

constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;

}  // namespace

bool CCoreAddressSpace::AddBlock(const void* base, std::size_t size) {
    const auto start = reinterpret_cast<std::uintptr_t>(base);
    // The end is checked by subtraction, so start + size cannot wrap. A block may end exactly at 4
    // GiB: start 0xFFFFF000 takes size 0x1000 but not 0x1001.
    if (start == 0 || size == 0 || start >= k4GiB || size > k4GiB - start) return false;
    for (Slot& slot : slots_) {
        std::uintptr_t expected = 0;
        // Only one caller can win a free slot. Until its size is stored, ToPointer reads 0 there
        // and skips it.
        if (slot.base.compare_exchange_strong(expected, start, std::memory_order_acq_rel)) {
            slot.size.store(size, std::memory_order_release);
            return true;
        }
    }
    return false;
}

void CCoreAddressSpace::RemoveBlock(const void* base) {
    const auto start = reinterpret_cast<std::uintptr_t>(base);
    for (Slot& slot : slots_) {
        if (slot.base.load(std::memory_order_acquire) == start &&
            slot.size.load(std::memory_order_acquire) != 0) {
            // The size is cleared first, so lookups skip the slot before a zero base lets another
            // AddBlock claim it.
            slot.size.store(0, std::memory_order_release);
            slot.base.store(0, std::memory_order_release);
            return;
        }
    }
}

void* CCoreAddressSpace::ToPointer(CoreAddress address, std::size_t length,
                                   std::size_t alignment) const {
    if (address == 0 || (alignment != 0 && address % alignment != 0)) return nullptr;
    const std::uintptr_t wanted = address;
    for (const Slot& slot : slots_) {
        const std::size_t size = slot.size.load(std::memory_order_acquire);
        if (size == 0) continue;
        const std::uintptr_t start = slot.base.load(std::memory_order_acquire);
        if (start == 0 || wanted < start) continue;
        const std::uintptr_t offset = wanted - start;
        // The whole range must lie in one block: with size 0x100 and offset 0xF0, length 0x10
        // passes and 0x11 does not.
        if (offset < size && length <= size - offset) return reinterpret_cast<void*>(wanted);
    }
    return nullptr;
}

std::optional<CoreAddress> CCoreAddressSpace::ToCore(const void* pointer) const {
    const auto wanted = reinterpret_cast<std::uintptr_t>(pointer);
    if (wanted == 0 || wanted >= k4GiB) return std::nullopt;
    if (ToPointer(static_cast<CoreAddress>(wanted), 1) == nullptr) return std::nullopt;
    return static_cast<CoreAddress>(wanted);
}

CCoreAddressSpace& CoreAddressSpace() {
    static CCoreAddressSpace space;
    return space;
}

std::unique_ptr<CCoreBlock> CCoreBlock::Allocate(std::size_t size) {
    if (size == 0) return nullptr;
    auto memory = platform::SharedMemory::Create(u"", size, nullptr,
                                                 platform::SharedMemory::Placement::Below4GiB);
    if (!memory) return nullptr;
    if (!CoreAddressSpace().AddBlock(memory->Data(), size)) return nullptr;
    return std::unique_ptr<CCoreBlock>(new CCoreBlock(std::move(memory), size));
}

// The body runs before the members are destroyed, so the range leaves the table while its memory
// is still held.
CCoreBlock::~CCoreBlock() { CoreAddressSpace().RemoveBlock(memory_->Data()); }

CoreAddress CCoreBlock::Address() const {
    return static_cast<CoreAddress>(reinterpret_cast<std::uintptr_t>(memory_->Data()));
}

}  // namespace vorak
