#pragma once
// The size-class allocator: 28 fixed-size heaps, one for each power of two from 16 bytes to
// 2 GiB, behind a general allocate/free/reallocate interface. Each block carries a 16-byte
// header naming the bank it came from, so blocks stay aligned for any type.

#include <cstddef>
#include <memory>
#include <vector>

#include "vncommon/heaps/fixed_size_heap.h"

// A general-purpose memory manager.
class IAtlMemMgr {
public:
    // Null when the size cannot be served.
    virtual void* Allocate(std::size_t bytes) = 0;
    // Null is ignored.
    virtual void Free(void* block) = 0;
    // Null when the block is null or the new size cannot be served; the old block then stays
    // valid and unchanged.
    virtual void* Reallocate(void* block, std::size_t bytes) = 0;
    // The usable size of the block; 0 for null.
    virtual std::size_t GetSize(void* block) = 0;

protected:
    ~IAtlMemMgr() = default;
};

// A list that owns its heaps.
class CVNFixedSizeAllocHeapList {
public:
    CVNFixedSizeAllocHeapList() = default;
    virtual ~CVNFixedSizeAllocHeapList();
    CVNFixedSizeAllocHeapList(const CVNFixedSizeAllocHeapList&) = delete;
    CVNFixedSizeAllocHeapList& operator=(const CVNFixedSizeAllocHeapList&) = delete;

    // Appends at the tail and takes ownership.
    CVNFixedSizeAllocHeap* Add(std::unique_ptr<CVNFixedSizeAllocHeap> heap);
    // Removes and destroys every heap.
    void DeleteAll();
    std::size_t GetCount() const { return heaps_.size(); }
    CVNFixedSizeAllocHeap* GetAt(std::size_t index) const {
        return index < heaps_.size() ? heaps_[index].get() : nullptr;
    }

private:
    std::vector<std::unique_ptr<CVNFixedSizeAllocHeap>> heaps_;
};

class CVNFixedSizeAllocHeapCairn : public CVNFixedSizeAllocHeapList, public IAtlMemMgr {
public:
    static constexpr int kFirstBankShift = 4;  // 16 bytes
    static constexpr int kBankCount = 28;      // up to 2 GiB
    static constexpr std::size_t kHeaderSize = 16;
    static constexpr std::size_t kMaxBlockSize = std::size_t{1} << (kFirstBankShift + kBankCount - 1);

    // Banks named "FixedSizeCairn_0x10" ... "FixedSizeCairn_0x80000000" after their capacity.
    CVNFixedSizeAllocHeapCairn();
    ~CVNFixedSizeAllocHeapCairn() override;

    // From the smallest bank whose capacity holds `bytes`; null above kMaxBlockSize or when that
    // bank cannot give a block (larger banks are not tried). `capacity`, when given, receives
    // the block's usable size.
    void* Allocate(std::size_t bytes, std::size_t* capacity);
    void* Allocate(std::size_t bytes) override { return Allocate(bytes, nullptr); }
    // Blocks that did not come from this allocator are refused and left alone.
    void Free(void* block) override;
    void* Reallocate(void* block, std::size_t bytes) override;
    std::size_t GetSize(void* block) override;

    // The process's allocator, made on first use.
    static CVNFixedSizeAllocHeapCairn& Global();

private:
    // The bank a block belongs to, or null for a block that is not one of ours.
    CVNFixedSizeAllocHeap* BankOf(const void* block) const;
};
