/*
 * Hands out reference-counted sample buffers and gain segment arrays and keeps the released ones
 * for reuse. A request first looks in the pool for a block of exactly the wanted byte size and
 * allocates only when there is none; HandOut then gives it its first reference and takes one on
 * the manager. The last release goes through Recycle, which lowers the in-use counter and pools or
 * destroys the block, and only afterwards drops the reference on the manager. Each pool guards its
 * list with its own lock, while the usage counters are atomics outside those locks.
 */
#include "tarn/streaming/audio_data.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "platform/com/marshal.h"
#include "platform/com/module.h"
#include "platform/com/task_memory.h"
#include "platform/registry/registry.h"

namespace tarn::studio {

namespace {
// The usage counters are 32-bit: one object may not be larger than they can count.
constexpr std::uint64_t kMaxObjectBytes = std::numeric_limits<LONG>::max();
}  // namespace

// ---------------------------------------------------------------------------------------------
// CTarnMemoryBlockList

void CTarnMemoryBlockList::SetLimit(ULONG limit) {
    std::lock_guard hold(lock_);
    limit_ = limit;
    bytes_ = 0;
}

// Needs lock_ held by the caller. A missing neighbour means the block is an end of the list, so
// newest_ or oldest_ moves on instead of a neighbour's link.
void CTarnMemoryBlockList::Unlink(CTarnMemoryBlock* block) {
    if (block->poolNewer_ != nullptr)
        block->poolNewer_->poolOlder_ = block->poolOlder_;
    else
        newest_ = block->poolOlder_;
    if (block->poolOlder_ != nullptr)
        block->poolOlder_->poolNewer_ = block->poolNewer_;
    else
        oldest_ = block->poolNewer_;
    block->poolNewer_ = block->poolOlder_ = nullptr;
}

void CTarnMemoryBlockList::Add(CTarnMemoryBlock* block) {
    CTarnMemoryBlock* trimmed = nullptr;
    {
        std::lock_guard hold(lock_);
        block->poolNewer_ = nullptr;
        block->poolOlder_ = newest_;
        if (newest_ != nullptr)
            newest_->poolNewer_ = block;
        else
            oldest_ = block;
        newest_ = block;
        bytes_ += block->GetBlockSize();
        // Trims from the old end: with a limit of 100 and 90 counted, adding 20 gives 110, and
        // dropping an oldest block of 30 brings it to 80. The oldest_ test ends the loop when
        // nothing is left to drop.
        while (bytes_ > limit_ && oldest_ != nullptr) {
            CTarnMemoryBlock* old = oldest_;
            Unlink(old);
            // SetLimit may have zeroed the count while blocks stayed pooled, so the subtraction is
            // clamped at 0 instead of wrapping.
            bytes_ -= std::min<std::uint64_t>(bytes_, old->GetBlockSize());
            old->poolOlder_ = trimmed;  // destroyed once the lock is let go
            trimmed = old;
        }
    }
    // DestroyBlock frees memory and releases the marshaler, so it runs after the lock is gone and
    // other threads can use the pool meanwhile. The next link is read first because the block no
    // longer exists afterwards.
    while (trimmed != nullptr) {
        CTarnMemoryBlock* next = trimmed->poolOlder_;
        trimmed->poolOlder_ = nullptr;
        trimmed->DestroyBlock();
        trimmed = next;
    }
}

CTarnMemoryBlock* CTarnMemoryBlockList::TakeExact(ULONG size) {
    std::lock_guard hold(lock_);
    // Starts at the newest, so among equal sizes the last one released comes back first. Near
    // sizes are passed over, even larger ones; the search is linear in the pool.
    for (CTarnMemoryBlock* b = newest_; b != nullptr; b = b->poolOlder_) {
        if (b->GetBlockSize() != size) continue;
        Unlink(b);
        bytes_ -= std::min<std::uint64_t>(bytes_, size);
        return b;
    }
    return nullptr;
}

void CTarnMemoryBlockList::DestroyAll() {
    CTarnMemoryBlock* all = nullptr;
    {
        // Detaches the whole chain under the lock, so a concurrent Add or TakeExact sees an empty
        // pool and no block is reached from two sides.
        std::lock_guard hold(lock_);
        all = newest_;
        newest_ = oldest_ = nullptr;
        bytes_ = 0;
    }
    while (all != nullptr) {
        CTarnMemoryBlock* next = all->poolOlder_;
        all->poolNewer_ = all->poolOlder_ = nullptr;
        all->DestroyBlock();
        all = next;
    }
}

ULONG CTarnMemoryBlockList::Bytes() const {
    std::lock_guard hold(lock_);
    return static_cast<ULONG>(std::min<std::uint64_t>(bytes_, std::numeric_limits<ULONG>::max()));
}

ULONG CTarnMemoryBlockList::Limit() const {
    std::lock_guard hold(lock_);
    return limit_;
}

// ---------------------------------------------------------------------------------------------
// CTarnPooledObject

CTarnPooledObject::CTarnPooledObject(CTarnMemoryManager* owner) : owner_(owner) {
    // The lock lasts as long as the object, so pooled blocks hold it too, not only those handed
    // out.
    platform::com::LockModule();
}

CTarnPooledObject::~CTarnPooledObject() {
    if (marshaler_ != nullptr) marshaler_->Release();
    platform::com::UnlockModule();
}

HRESULT CTarnPooledObject::CreateMarshaler(IUnknown* outer) {
    return CoCreateFreeThreadedMarshaler(outer, &marshaler_);
}

HRESULT CTarnPooledObject::QueryMarshaler(REFIID iid, void** out) {
    if (marshaler_ == nullptr) return E_NOINTERFACE;
    return marshaler_->QueryInterface(iid, out);
}

void CTarnPooledObject::HandOut() {
    // A plain store is enough: the object is new or just taken from the pool, in no list and not
    // yet with a caller. The manager is referenced through its controlling unknown, so an
    // aggregated manager keeps its outer object alive.
    refs_.store(1, std::memory_order_relaxed);
    if (owner_ != nullptr) owner_->ControllingUnknown()->AddRef();
}

ULONG CTarnPooledObject::ReleaseObject() {
    // Acquire-release makes writes by threads that released earlier visible to the one that
    // recycles or destroys the object.
    const LONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n > 0) return static_cast<ULONG>(n);
    if (n < 0) {
        // Released more often than referenced: the count stays at zero, nothing is freed twice.
        refs_.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    CTarnMemoryManager* owner = owner_;
    if (owner == nullptr) {
        DestroyBlock();
        return 0;
    }
    // The object may be handed out again as soon as it is pooled: nothing of it is read after.
    IUnknown* ownerUnknown = owner->ControllingUnknown();
    owner->Recycle(this);
    // This must come last: it may drop the manager's final reference, and Recycle still needs the
    // manager's pools and counters.
    ownerUnknown->Release();
    return 0;
}

ULONG BytesPerSample(tagTarnStreamDataType type) {
    switch (type) {
        case TarnSDT_32BIT:
            return 4;
        case TarnSDT_24BIT:
            return 3;
        case TarnSDT_16BIT:
            return 2;
        case TarnSDT_8BIT:
            return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// CTarnAudioData

CTarnAudioData* CTarnAudioData::Create(CTarnMemoryManager* owner, tagTarnStreamDataType type,
                                       ULONG capacity, HRESULT& hr) {
    const ULONG bytesPerSample = BytesPerSample(type);
    // Computed in 64 bits, so a large capacity cannot wrap to a small size: 0x40000001 samples of
    // 4 bytes would come out as 4 in 32 bits.
    const std::uint64_t bytes = std::uint64_t{capacity} * bytesPerSample;
    if (bytesPerSample == 0 || bytes > kMaxObjectBytes) {
        hr = E_INVALIDARG;
        return nullptr;
    }
    CTarnAudioData* object = new (std::nothrow) CTarnAudioData(owner);
    if (object == nullptr) {
        hr = E_OUTOFMEMORY;
        return nullptr;
    }
    // Asks for at least one byte, so a zero-length object still gets a buffer of its own and null
    // can only mean failure.
    object->data_ = CoTaskMemAlloc(std::max<std::uint64_t>(bytes, 1));
    hr = object->data_ == nullptr ? E_OUTOFMEMORY
                                  : object->CreateMarshaler(static_cast<ITarnAudioData2*>(object));
    if (FAILED(hr)) {
        delete object;
        return nullptr;
    }
    object->type_ = type;
    object->capacity_ = object->length_ = capacity;
    // Fixed for the object's life: the pool matches on it, and Reuse leaves it alone.
    object->byteSize_ = static_cast<ULONG>(bytes);
    return object;
}

CTarnAudioData::~CTarnAudioData() {
    CoTaskMemFree(data_);
}

// The buffer and byteSize_ are untouched, so length times the sample size must equal byteSize_;
// the manager ensures it through TakeExact. A 400-byte block can return as 100 samples of 32 bits
// or 200 of 16 bits.
void CTarnAudioData::Reuse(tagTarnStreamDataType type, LONGLONG sac, ULONG length) {
    type_ = type;
    sac_ = sac;
    length_ = capacity_ = length;
}

HRESULT CTarnAudioData::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_ITarnAudioData || iid == IID_ITarnAudioData2) {
        *out = static_cast<ITarnAudioData2*>(this);
        AddRef();
        return S_OK;
    }
    if (iid == IID_IMarshal) return QueryMarshaler(iid, out);
    return E_NOINTERFACE;
}

HRESULT CTarnAudioData::GetDataType(tagTarnStreamDataType* type) {
    if (type == nullptr) return E_INVALIDARG;
    *type = type_;
    return S_OK;
}
HRESULT CTarnAudioData::GetSAC(LONGLONG* sac) {
    if (sac == nullptr) return E_INVALIDARG;
    *sac = sac_;
    return S_OK;
}
HRESULT CTarnAudioData::GetLength(ULONG* length) {
    if (length == nullptr) return E_INVALIDARG;
    *length = length_;
    return S_OK;
}
// The pointer is lent, not copied: it stays valid while the caller holds a reference, and the
// destructor frees the buffer.
HRESULT CTarnAudioData::GetData(void** data) {
    if (data == nullptr) return E_INVALIDARG;
    *data = data_;
    return S_OK;
}
HRESULT CTarnAudioData::SetSAC(LONGLONG sac) {
    sac_ = sac;
    return S_OK;
}
HRESULT CTarnAudioData::SetLength(ULONG length) {
    // Only a length below the capacity is taken; a buffer is handed out full.
    if (length >= capacity_) return E_INVALIDARG;
    length_ = length;
    return S_OK;
}
HRESULT CTarnAudioData::SetTicket(GUID ticket) {
    ticket_ = ticket;
    return S_OK;
}
HRESULT CTarnAudioData::GetTicket(GUID* ticket) {
    if (ticket == nullptr) return E_INVALIDARG;
    *ticket = ticket_;
    return S_OK;
}
HRESULT CTarnAudioData::SetUserParam(ULONG_PTR param) {
    userParam_ = param;
    return S_OK;
}
HRESULT CTarnAudioData::GetUserParam(ULONG_PTR* param) {
    if (param == nullptr) return E_INVALIDARG;
    *param = userParam_;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// CTarnGainSegments

CTarnGainSegments* CTarnGainSegments::Create(CTarnMemoryManager* owner, ULONG count, HRESULT& hr) {
    const std::uint64_t bytes = std::uint64_t{count} * kRecordBytes;
    if (bytes > kMaxObjectBytes) {
        hr = E_INVALIDARG;
        return nullptr;
    }
    CTarnGainSegments* object = new (std::nothrow) CTarnGainSegments(owner);
    if (object == nullptr) {
        hr = E_OUTOFMEMORY;
        return nullptr;
    }
    object->segments_ =
        static_cast<tagTarnGainSegment*>(CoTaskMemAlloc(std::max<std::uint64_t>(bytes, 1)));
    hr = object->segments_ == nullptr
             ? E_OUTOFMEMORY
             : object->CreateMarshaler(static_cast<ITarnGainSegments*>(object));
    if (FAILED(hr)) {
        delete object;
        return nullptr;
    }
    std::fill_n(object->segments_, count, tagTarnGainSegment{});
    // The block size follows from this count, so equal byte sizes mean equal counts and a pooled
    // array fits a request without resizing.
    object->count_ = count;
    return object;
}

CTarnGainSegments::~CTarnGainSegments() {
    CoTaskMemFree(segments_);
}

HRESULT CTarnGainSegments::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_ITarnGainSegments) {
        *out = static_cast<ITarnGainSegments*>(this);
        AddRef();
        return S_OK;
    }
    if (iid == IID_IMarshal) return QueryMarshaler(iid, out);
    return E_NOINTERFACE;
}

HRESULT CTarnGainSegments::GetNbGainSegments(ULONG* count) {
    if (count == nullptr) return E_INVALIDARG;
    *count = count_;
    return S_OK;
}
HRESULT CTarnGainSegments::GetGainSegments(tagTarnGainSegment** segments) {
    if (segments == nullptr) return E_INVALIDARG;
    *segments = segments_;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// CTarnMemoryManager

CTarnMemoryManager::CTarnMemoryManager() = default;

CTarnMemoryManager::~CTarnMemoryManager() = default;

HRESULT CTarnMemoryManager::FinalConstruct() {
    auto key = platform::RegistryKey::LocalMachine().Open(u"Software\\Corvane\\Tarn\\Settings");
    if (key) {
        // An absent key or value leaves the default of true; only a stored 0 turns pooling off.
        if (auto keep = key.value.QueryDword(u"PlaybackEngineKeepFreeObject"))
            keepFreeObjects_ = keep.value != 0;
    }
    return CreateFreeThreadedMarshaler();
}

void CTarnMemoryManager::AddInUse(std::atomic<ULONG>& inUse, std::atomic<ULONG>& peak,
                                  ULONG bytes) {
    const ULONG now = inUse.fetch_add(bytes) + bytes;
    ULONG seen = peak.load();
    // A failed exchange reloads seen, and the loop ends once the peak is at least now, so this
    // loop never lowers the peak.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}

HRESULT CTarnMemoryManager::GetTarnAudioData2(tagTarnStreamDataType type, LONGLONG sac,
                                              ULONG length, ITarnAudioData2** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    const ULONG bytesPerSample = BytesPerSample(type);
    const std::uint64_t bytes = std::uint64_t{length} * bytesPerSample;
    if (bytesPerSample == 0 || bytes > kMaxObjectBytes) return E_INVALIDARG;

    // The downcast holds because Recycle sorts blocks by type and puts only audio objects in this
    // pool.
    CTarnAudioData* object =
        static_cast<CTarnAudioData*>(audioPool_.TakeExact(static_cast<ULONG>(bytes)));
    if (object != nullptr) {
        object->Reuse(type, sac, length);
    } else {
        HRESULT hr = S_OK;
        object = CTarnAudioData::Create(this, type, length, hr);
        if (object == nullptr) return hr;
        object->sac_ = sac;
    }
    object->HandOut();
    *out = object;
    AddInUse(audioInUse_, audioPeak_, object->GetBlockSize());
    return S_OK;
}

HRESULT CTarnMemoryManager::GetTarnGainSegments(ULONG count, ITarnGainSegments** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    const std::uint64_t bytes = std::uint64_t{count} * CTarnGainSegments::kRecordBytes;
    if (bytes > kMaxObjectBytes) return E_INVALIDARG;

    CTarnGainSegments* object =
        static_cast<CTarnGainSegments*>(gainPool_.TakeExact(static_cast<ULONG>(bytes)));
    if (object == nullptr) {
        HRESULT hr = S_OK;
        object = CTarnGainSegments::Create(this, count, hr);
        if (object == nullptr) return hr;
    }
    object->HandOut();
    *out = object;
    AddInUse(gainInUse_, gainPeak_, object->GetBlockSize());
    return S_OK;
}

void CTarnMemoryManager::Recycle(CTarnPooledObject* object) {
    // Size and type are read before the object is destroyed or pooled; afterwards another thread
    // may already have it.
    const ULONG size = object->GetBlockSize();
    const bool audio = dynamic_cast<CTarnAudioData*>(object) != nullptr;
    (audio ? audioInUse_ : gainInUse_).fetch_sub(size);
    if (!keepFreeObjects_) {
        object->DestroyBlock();
        return;
    }
    (audio ? audioPool_ : gainPool_).Add(object);
}

void CTarnMemoryManager::GetUsage(ULONG* peakAudio, ULONG* pooledAudio, ULONG* peakGain,
                                  ULONG* pooledGain) {
    // The exchange returns the old peak and stores the bytes in use now, so each reading covers
    // the time since the previous one.
    if (peakAudio != nullptr) *peakAudio = audioPeak_.exchange(audioInUse_.load());
    if (pooledAudio != nullptr) *pooledAudio = audioPool_.Bytes();
    if (peakGain != nullptr) *peakGain = gainPeak_.exchange(gainInUse_.load());
    if (pooledGain != nullptr) *pooledGain = gainPool_.Bytes();
}

HRESULT CreateMemoryManagerInstance(IUnknown* outer, REFIID iid, void** out) {
    return platform::com::CreateInstance<CTarnMemoryManager>(outer, iid, out);
}

HRESULT CreateAudioDataInstance(IUnknown* outer, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    HRESULT hr = S_OK;
    CTarnAudioData* object = CTarnAudioData::Create(nullptr, TarnSDT_8BIT, 0, hr);
    if (object == nullptr) return hr;
    // Holds the object during the query, since the count starts at 0 without HandOut. The Release
    // below then leaves only the caller's reference, or destroys the object when the interface is
    // refused.
    object->AddRef();
    hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

}  // namespace tarn::studio
