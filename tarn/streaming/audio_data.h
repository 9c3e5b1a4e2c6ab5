#pragma once
// The objects through which playback and record audio cross the component boundary: blocks of
// samples (CTarnAudioData), arrays of gain segments (CTarnGainSegments) and the memory manager
// that makes both and keeps released ones in two pools, so that a steady stream of equal sizes
// allocates nothing after warm-up.
//
// A pooled object returns to its manager when its last reference goes. While it is handed out it
// holds a reference to the manager, so the manager (and its pools) outlive every object a host
// still holds; once pooled it holds none, so pools and manager form no cycle.

#include <atomic>
#include <cstdint>

#include "platform/com/object.h"
#include "platform/sync/critical_section.h"
#include "tarn/typelib/tarnlib_studio.h"

namespace tarn::studio {

class CTarnMemoryManager;

// What a pool holds: an object that knows its size in bytes and how to destroy itself.
class CTarnMemoryBlock {
public:
    virtual ULONG GetBlockSize() const = 0;

protected:
    CTarnMemoryBlock() = default;
    virtual ~CTarnMemoryBlock() = default;

    // Unreferenced and unpooled: frees the object.
    virtual void DestroyBlock() = 0;

private:
    friend class CTarnMemoryBlockList;
    CTarnMemoryBlock* poolNewer_ = nullptr;
    CTarnMemoryBlock* poolOlder_ = nullptr;
};

// Free blocks, most recently released first, bounded by a byte limit.
class CTarnMemoryBlockList {
public:
    explicit CTarnMemoryBlockList(ULONG limit) : limit_(limit) {}
    ~CTarnMemoryBlockList() { DestroyAll(); }
    CTarnMemoryBlockList(const CTarnMemoryBlockList&) = delete;
    CTarnMemoryBlockList& operator=(const CTarnMemoryBlockList&) = delete;

    // Sets the limit and zeroes the byte count (what the pool holds is no longer counted).
    void SetLimit(ULONG limit);
    // Pools the block at the head, then destroys the oldest blocks while the pool holds more
    // than its limit; the pool may hold exactly its limit.
    void Add(CTarnMemoryBlock* block);
    // The most recently released block of exactly `size` bytes, taken out; null when none.
    CTarnMemoryBlock* TakeExact(ULONG size);
    void DestroyAll();

    ULONG Bytes() const;
    ULONG Limit() const;

private:
    void Unlink(CTarnMemoryBlock* block);

    mutable platform::CriticalSection lock_;
    CTarnMemoryBlock* newest_ = nullptr;  // lock_
    CTarnMemoryBlock* oldest_ = nullptr;  // lock_
    ULONG limit_;                         // lock_
    std::uint64_t bytes_ = 0;             // lock_
};

// Reference counting shared by the two pooled classes: the last Release returns the object to
// its owner's pool, or destroys an object that has no owner.
class CTarnPooledObject : public CTarnMemoryBlock {
public:
    CTarnMemoryManager* Owner() const { return owner_; }

protected:
    explicit CTarnPooledObject(CTarnMemoryManager* owner);
    ~CTarnPooledObject() override;

    ULONG AddRefObject() { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }
    ULONG ReleaseObject();
    // IMarshal through the aggregated free-threaded marshaler; `outer` is the object's unknown.
    HRESULT CreateMarshaler(IUnknown* outer);
    HRESULT QueryMarshaler(REFIID iid, void** out);

private:
    friend class CTarnMemoryManager;
    // Handed out by the manager: one reference for the caller, one on the manager.
    void HandOut();

    std::atomic<LONG> refs_{0};
    CTarnMemoryManager* owner_;
    IUnknown* marshaler_ = nullptr;
};

// Bytes of one sample of a stream data type; 0 for a type outside TarnSDT_32BIT..TarnSDT_8BIT.
ULONG BytesPerSample(tagTarnStreamDataType type);

class CTarnAudioData final : public CTarnPooledObject, public ITarnAudioData2 {
public:
    // A new object of `capacity` samples of `type`, its buffer allocated; null (and E_OUTOFMEMORY
    // in hr) when it cannot be, E_INVALIDARG for a type outside 0..3 or a size over 2 GiB.
    static CTarnAudioData* Create(CTarnMemoryManager* owner, tagTarnStreamDataType type,
                                  ULONG capacity, HRESULT& hr);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return AddRefObject(); }
    ULONG Release() override { return ReleaseObject(); }

    HRESULT GetDataType(tagTarnStreamDataType* type) override;
    HRESULT GetSAC(LONGLONG* sac) override;
    HRESULT GetLength(ULONG* length) override;
    HRESULT GetData(void** data) override;
    HRESULT SetSAC(LONGLONG sac) override;
    HRESULT SetLength(ULONG length) override;
    HRESULT SetTicket(GUID ticket) override;
    HRESULT GetTicket(GUID* ticket) override;
    HRESULT SetUserParam(ULONG_PTR param) override;
    HRESULT GetUserParam(ULONG_PTR* param) override;

    ULONG GetBlockSize() const override { return byteSize_; }
    ULONG Capacity() const { return capacity_; }

private:
    friend class CTarnMemoryManager;
    explicit CTarnAudioData(CTarnMemoryManager* owner) : CTarnPooledObject(owner) {}
    ~CTarnAudioData() override;
    void DestroyBlock() override { delete this; }
    // A pooled object reused for `length` samples of `type`; ticket and user parameter stay.
    void Reuse(tagTarnStreamDataType type, LONGLONG sac, ULONG length);

    tagTarnStreamDataType type_ = TarnSDT_8BIT;
    GUID ticket_{};
    LONGLONG sac_ = 0;
    ULONG length_ = 0;
    ULONG capacity_ = 0;
    ULONG byteSize_ = 0;
    void* data_ = nullptr;
    ULONG_PTR userParam_ = 0;
};

class CTarnGainSegments final : public CTarnPooledObject, public ITarnGainSegments {
public:
    static constexpr ULONG kRecordBytes = sizeof(tagTarnGainSegment);

    static CTarnGainSegments* Create(CTarnMemoryManager* owner, ULONG count, HRESULT& hr);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return AddRefObject(); }
    ULONG Release() override { return ReleaseObject(); }

    HRESULT GetNbGainSegments(ULONG* count) override;
    HRESULT GetGainSegments(tagTarnGainSegment** segments) override;

    ULONG GetBlockSize() const override { return count_ * kRecordBytes; }

private:
    explicit CTarnGainSegments(CTarnMemoryManager* owner) : CTarnPooledObject(owner) {}
    ~CTarnGainSegments() override;
    void DestroyBlock() override { delete this; }

    ULONG count_ = 0;
    tagTarnGainSegment* segments_ = nullptr;
};

// The memory manager: "Tarn.TarnAudioDataManager", aggregated by the manager, which serves every
// studio from it.
class CTarnMemoryManager : public platform::com::ObjectRoot, public ITarnMemoryManager {
public:
    static constexpr platform::com::Aggregation kAggregation = platform::com::Aggregation::Allowed;
    static constexpr ULONG kAudioDataLimit = 0x2000000;
    static constexpr ULONG kGainSegmentsLimit = 0x800000;

    using Interfaces =
        platform::com::InterfaceMap<platform::com::InterfaceEntry<ITarnMemoryManager>,
                                    platform::com::MarshalerEntry>;

    HRESULT GetTarnAudioData2(tagTarnStreamDataType type, LONGLONG sac, ULONG length,
                              ITarnAudioData2** out) override;
    HRESULT GetTarnGainSegments(ULONG count, ITarnGainSegments** out) override;

    void FreeAudioDataPool() { audioPool_.DestroyAll(); }
    void FreeGainSegmentsPool() { gainPool_.DestroyAll(); }
    // Each out pointer is optional. Reading a peak resets it to what is in use now.
    void GetUsage(ULONG* peakAudio, ULONG* pooledAudio, ULONG* peakGain, ULONG* pooledGain);
    ULONG GetMonitorScale() const { return kAudioDataLimit + kGainSegmentsLimit; }
    bool KeepsFreeObjects() const { return keepFreeObjects_; }

    CTarnMemoryBlockList& AudioDataPool() { return audioPool_; }
    CTarnMemoryBlockList& GainSegmentsPool() { return gainPool_; }

protected:
    CTarnMemoryManager();
    ~CTarnMemoryManager();
    HRESULT FinalConstruct();

private:
    friend class CTarnPooledObject;
    void Recycle(CTarnPooledObject* object);
    static void AddInUse(std::atomic<ULONG>& inUse, std::atomic<ULONG>& peak, ULONG bytes);

    CTarnMemoryBlockList audioPool_{kAudioDataLimit};
    CTarnMemoryBlockList gainPool_{kGainSegmentsLimit};
    std::atomic<ULONG> audioInUse_{0};
    std::atomic<ULONG> audioPeak_{0};
    std::atomic<ULONG> gainInUse_{0};
    std::atomic<ULONG> gainPeak_{0};
    bool keepFreeObjects_ = true;
};

// Class factory entries: the memory manager (aggregatable) and an audio data object without an
// owner, destroyed on its last release.
HRESULT CreateMemoryManagerInstance(IUnknown* outer, REFIID iid, void** out);
HRESULT CreateAudioDataInstance(IUnknown* outer, REFIID iid, void** out);

}  // namespace tarn::studio
