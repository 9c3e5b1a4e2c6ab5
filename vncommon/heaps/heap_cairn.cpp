#include "vncommon/heaps/heap_cairn.h"

#include <cstdint>
#include <cstring>

#include "platform/core/format.h"

namespace {

// Written beside the bank's address so that a block that is not ours is recognised before its
// "bank" is trusted.
constexpr std::uintptr_t kHeaderTag = 0x5A17C0DE5A17C0DEu;

struct BlockHeader {
    CVNFixedSizeAllocHeap* bank;
    std::uintptr_t check;
};
static_assert(sizeof(BlockHeader) == CVNFixedSizeAllocHeapCairn::kHeaderSize);

BlockHeader* HeaderOf(void* block) {
    return reinterpret_cast<BlockHeader*>(static_cast<std::byte*>(block) -
                                          CVNFixedSizeAllocHeapCairn::kHeaderSize);
}

}  // namespace

CVNFixedSizeAllocHeapList::~CVNFixedSizeAllocHeapList() { DeleteAll(); }

CVNFixedSizeAllocHeap* CVNFixedSizeAllocHeapList::Add(std::unique_ptr<CVNFixedSizeAllocHeap> heap) {
    heaps_.push_back(std::move(heap));
    return heaps_.back().get();
}

void CVNFixedSizeAllocHeapList::DeleteAll() {
    // Last in, first out, as they were made.
    while (!heaps_.empty()) heaps_.pop_back();
}

CVNFixedSizeAllocHeapCairn::CVNFixedSizeAllocHeapCairn() {
    for (int i = 0; i < kBankCount; ++i) {
        const std::size_t capacity = std::size_t{1} << (kFirstBankShift + i);
        const std::u16string name =
            platform::FormatW(u"FixedSizeCairn_0x%I64X", static_cast<ULONGLONG>(capacity));
        Add(std::make_unique<CVNFixedSizeAllocHeap>(capacity + kHeaderSize, name.c_str()));
    }
}

CVNFixedSizeAllocHeapCairn::~CVNFixedSizeAllocHeapCairn() = default;

void* CVNFixedSizeAllocHeapCairn::Allocate(std::size_t bytes, std::size_t* capacity) {
    // Compared against capacities, never as bytes + header, so no request can wrap round to a
    // small bank.
    if (bytes > kMaxBlockSize) return nullptr;
    for (std::size_t i = 0; i < GetCount(); ++i) {
        CVNFixedSizeAllocHeap* bank = GetAt(i);
        const std::size_t bankCapacity = bank->ElementSize() - kHeaderSize;
        if (bankCapacity < bytes) continue;
        void* element = bank->Alloc(bank->ElementSize());
        if (element == nullptr) return nullptr;
        auto* header = static_cast<BlockHeader*>(element);
        header->bank = bank;
        header->check = reinterpret_cast<std::uintptr_t>(bank) ^ kHeaderTag;
        if (capacity != nullptr) *capacity = bankCapacity;
        return static_cast<std::byte*>(element) + kHeaderSize;
    }
    return nullptr;
}

CVNFixedSizeAllocHeap* CVNFixedSizeAllocHeapCairn::BankOf(const void* block) const {
    if (block == nullptr || reinterpret_cast<std::uintptr_t>(block) % kHeaderSize != 0) {
        return nullptr;
    }
    const BlockHeader* header = HeaderOf(const_cast<void*>(block));
    if (header->check != (reinterpret_cast<std::uintptr_t>(header->bank) ^ kHeaderTag)) {
        return nullptr;
    }
    for (std::size_t i = 0; i < GetCount(); ++i) {
        if (GetAt(i) == header->bank) return header->bank;
    }
    return nullptr;
}

void CVNFixedSizeAllocHeapCairn::Free(void* block) {
    CVNFixedSizeAllocHeap* bank = BankOf(block);
    if (bank == nullptr) return;
    BlockHeader* header = HeaderOf(block);
    // The heap refuses an element that is not in use; only then is the header cleared, so a
    // second free of the same block is refused as well.
    const BlockHeader saved = *header;
    header->check = 0;
    if (!bank->Free(header)) *header = saved;
}

std::size_t CVNFixedSizeAllocHeapCairn::GetSize(void* block) {
    CVNFixedSizeAllocHeap* bank = BankOf(block);
    return bank == nullptr ? 0 : bank->ElementSize() - kHeaderSize;
}

void* CVNFixedSizeAllocHeapCairn::Reallocate(void* block, std::size_t bytes) {
    const std::size_t current = GetSize(block);
    if (current == 0) return nullptr;
    if (current >= bytes) return block;
    void* grown = Allocate(bytes, nullptr);
    if (grown == nullptr) return nullptr;
    std::memcpy(grown, block, current);
    Free(block);
    return grown;
}

CVNFixedSizeAllocHeapCairn& CVNFixedSizeAllocHeapCairn::Global() {
    static CVNFixedSizeAllocHeapCairn cairn;
    return cairn;
}
