#pragma once
// The record path of a studio: the host's record requests, the empty packets kept queued to the
// kernel's record tracks, their collection in queue order, their conversion into the host's
// audio data buffers on the receive thread, and the hand-over through the send thread.
//
// Lock order: the record lock, then the process-list lock, then the pool's lock. The record
// lock is held by the interrupt (check, flush) and by the host's request calls; the
// process-list lock also by the receive thread while it takes or finishes a process.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <list>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "tarn/monitoring/playback_feed.h"
#include "tarn/streaming/studio_playback.h"
#include "vncommon/heaps/fixed_size_heap.h"

namespace tarn::studio {

// One record request on one stream, from the host's add call until its last packet.
struct CTarnRecordDataRequest {
    GUID ticket{};
    ULONG stream = 0;
    LONG dataType = TarnSDT_32BIT;
    bool ranged = false;
    LONGLONG start = 0;
    LONGLONG end = 0;  // included
    ULONG bufferSize = 0;
    bool interleaved = false;
    ULONG pairIndex = 0;
    ULONG secondStream = 0;
    LONGLONG remaining = -1;    // samples not yet covered by queued packets; -1 open-ended
    LONGLONG outstanding = -1;  // samples not yet returned by the kernel
};

// Inserts a request into one stream's list, kept sorted by start and without a shared sample;
// false (nothing inserted) when the request does not fit.
bool InsertRecordRequest(std::vector<CTarnRecordDataRequest*>& list,
                         CTarnRecordDataRequest* request);

// The heap "CTarnRecordXXX" that every record process and packet item comes from (their own
// new and delete), made when the library loads so that the heaps' figures count them. Its
// elements are 60 bytes, or the larger of the two objects should one outgrow that.
CVNFixedSizeAllocHeap& RecordObjectHeap();
namespace record_detail {
// The next `count` record objects are refused, as by a heap the system gives nothing more.
void FailRecordObjectAllocationsForTesting(int count);
void* AllocRecordObject(std::size_t size) noexcept;
void FreeRecordObject(void* object) noexcept;
}  // namespace record_detail

// Allocation of a record object: from the record heap, null (nothrow) or std::bad_alloc when
// it has none.
template <class T>
struct RecordHeapObject {
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
        return record_detail::AllocRecordObject(size);
    }
    static void* operator new(std::size_t size) {
        void* object = record_detail::AllocRecordObject(size);
        if (object == nullptr) throw std::bad_alloc();
        return object;
    }
    static void operator delete(void* object) noexcept { record_detail::FreeRecordObject(object); }
    static void operator delete(void* object, const std::nothrow_t&) noexcept {
        record_detail::FreeRecordObject(object);
    }
};

// One collected packet with what the receive thread needs of its request.
struct CTarnRecordPacketToProcess : RecordHeapObject<CTarnRecordPacketToProcess> {
    KernelAudioPacket* packet = nullptr;
    GUID ticket{};
    LONG dataType = TarnSDT_32BIT;
    bool interleaved = false;
    ULONG pairIndex = 0;
    ULONG secondStream = 0;
    bool last = false;
    bool flush = false;
    ULONG bufferSize = 0;  // bytes of a new buffer
    CTarnRecordPacketToProcess* next = nullptr;  // in its process's list
};

// A process's items in collection order; it owns them.
class CTarnRecordPacketToProcessList {
public:
    class Iterator {
    public:
        explicit Iterator(CTarnRecordPacketToProcess* item) : item_(item) {}
        CTarnRecordPacketToProcess& operator*() const { return *item_; }
        Iterator& operator++() {
            item_ = item_->next;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return item_ != other.item_; }

    private:
        CTarnRecordPacketToProcess* item_;
    };

    CTarnRecordPacketToProcessList() = default;
    ~CTarnRecordPacketToProcessList() { clear(); }
    CTarnRecordPacketToProcessList(const CTarnRecordPacketToProcessList&) = delete;
    CTarnRecordPacketToProcessList& operator=(const CTarnRecordPacketToProcessList&) = delete;

    void push_back(CTarnRecordPacketToProcess* item) {
        item->next = nullptr;
        (tail_ != nullptr ? tail_->next : head_) = item;
        tail_ = item;
    }
    bool empty() const { return head_ == nullptr; }
    // Frees every item (the packets they name are the caller's).
    void clear() {
        while (head_ != nullptr) delete std::exchange(head_, head_->next);
        tail_ = nullptr;
    }
    Iterator begin() const { return Iterator(head_); }
    Iterator end() const { return Iterator(nullptr); }

private:
    CTarnRecordPacketToProcess* head_ = nullptr;
    CTarnRecordPacketToProcess* tail_ = nullptr;
};

struct CTarnRecordProcess : RecordHeapObject<CTarnRecordProcess> {
    bool busy = false;
    CTarnRecordPacketToProcessList items;
    std::vector<ITarnAudioData2*> finished;  // one reference each
};

inline constexpr std::size_t kRecordObjectSize =
    std::max({std::size_t{60}, sizeof(CTarnRecordProcess), sizeof(CTarnRecordPacketToProcess)});

// The interrupt's view for one record check.
struct RecordCheckContext {
    tagTarnSyncMode mode = TarnSM_STOP;
    bool dubbingPlay = false;  // play with the dubbing mode on
    bool render = false;       // the manager runs in render mode: process on this thread
    LONG rateFactor = 1;
    const std::vector<ULONG>* streams = nullptr;
    // Where each track's waiting samples go while a window reads them.
    monitoring::CPlaybackStatisticsFeed* statistics = nullptr;
};

class CStudioRecord {
public:
    static constexpr ULONG kStreams = 384;
    static constexpr ULONG kDefaultCacheLength = 8192;
    static constexpr LONGLONG kNoPosition = std::numeric_limits<LONGLONG>::min();

    CStudioRecord(CStudioPlayback& streaming, ITarnMemoryManager& memory);
    ~CStudioRecord();
    CStudioRecord(const CStudioRecord&) = delete;
    CStudioRecord& operator=(const CStudioRecord&) = delete;

    // The host's requests (E_FAIL when refused).
    HRESULT AddRequest(const GUID& ticket, ULONG stream, LONG type, ULONG bufferSize);
    HRESULT AddRangedRequest(const GUID& ticket, ULONG stream, LONG type, LONGLONG start,
                             LONGLONG end, ULONG bufferSize);
    HRESULT AddInterleavedRequest(const GUID& ticket, ULONG stream1, ULONG stream2, LONG type,
                                  bool ranged, LONGLONG start, LONGLONG end, ULONG bufferSize);
    void RemoveRequests(const GUID& ticket);

    // The interrupt's work.
    void RegisterSegments(const std::vector<ULONG>& streams);
    void Check(const RecordCheckContext& context);
    void Flush(const std::vector<ULONG>& streams, bool render);
    void ResetPositions();
    // Whether the data received on every stream of `streams` reaches `samples`.
    bool DataReached(const std::vector<ULONG>& streams, LONGLONG samples) const;
    // Hands finished buffers over, in order, up to the first process not done yet.
    void Deliver();

    // The receive thread's processing (or the interrupt's, in render mode).
    void OnProcessRecord(bool all);

    // Every packet back to the kernel, every buffer released, every request gone.
    void Shutdown();

    void SetCacheLength(ULONG samples) { cacheLength_.store(samples); }
    ULONG CacheLength() const { return cacheLength_.load(); }
    void SetReferenceAudioCheck(bool on) { referenceCheck_.store(on); }
    void SetFlushTimeout(std::chrono::milliseconds timeout) { flushTimeout_.store(timeout); }

    // For tests and the statistics.
    std::size_t RequestCount(ULONG stream) const;
    std::size_t InFlight() const;
    std::size_t Processes() const;
    LONGLONG NextPosition(ULONG stream) const { return next_[stream].load(); }
    // Since construction: record packets the engine refused, given back unread; samples of a
    // pair's channel that came after the buffer of their positions had gone to the host.
    std::uint64_t RefusedPackets() const { return refused_.load(); }
    std::uint64_t NotDeliveredSamples() const { return notDelivered_.load(); }

private:
    struct StreamState {
        std::vector<CTarnRecordDataRequest*> requests;  // recordLock_
        bool registered = false;
        ULONG sequence = 0;
    };
    struct Slot {
        ITarnAudioData2* buffer = nullptr;
        BYTE* data = nullptr;
        ULONG filled = 0;
        ULONG capacity = 0;
        LONGLONG sac = 0;
        GUID ticket{};
    };
    struct PairSlot {
        ITarnAudioData2* buffer = nullptr;
        BYTE* data = nullptr;
        ULONG frames = 0;  // positions covered, from start
        LONGLONG start = 0;
        bool last = false;
        GUID ticket{};
    };
    // A pair's buffers not handed over yet, in position order and sharing no position. The two
    // channels' packets need not start at the same positions (one channel's track may have lost
    // a span the other recorded): each channel's samples go to the buffer of their own
    // position, and a buffer goes out once both channels have passed its end.
    static constexpr std::size_t kPairOpen = 8;
    struct PairState {
        std::array<PairSlot, kPairOpen + 1> open{};  // one more while the oldest goes
        std::size_t count = 0;
        std::array<LONGLONG, 2> reach{kNoPosition, kNoPosition};  // per channel, kEnded at its end
        LONGLONG sent = kNoPosition;  // end of the last buffer handed over
    };
    static constexpr LONGLONG kEnded = std::numeric_limits<LONGLONG>::max();

    HRESULT Insert(CTarnRecordDataRequest* request);
    void RemoveFromStream(ULONG stream, const GUID& ticket);  // recordLock_
    CTarnRecordDataRequest* Current(ULONG stream);             // recordLock_
    CTarnRecordDataRequest* FindRequest(const KernelAudioPacket& packet);  // recordLock_
    // A new item for a packet of the request; null when the record heap has none.
    static CTarnRecordPacketToProcess* NewItem(KernelAudioPacket* packet,
                                               const CTarnRecordDataRequest& request, bool last);
    void QueueRounds(const RecordCheckContext& context);  // recordLock_
    void Collect();                                       // recordLock_
    void ReturnStale();                                   // recordLock_
    void Refused(KernelAudioPacket& packet);              // recordLock_
    void CheckReferenceAudio(const KernelAudioPacket& packet);
    void AppendProcess(CTarnRecordProcess* process);
    void AskProcessing(bool render);
    // Receive thread.
    void ProcessItem(CTarnRecordProcess& process, CTarnRecordPacketToProcess& item);
    void ProcessInterleaved(CTarnRecordProcess& process, CTarnRecordPacketToProcess& item);
    static void SendPairFront(CTarnRecordProcess& process, PairState& pair);
    bool NewBuffer(Slot& slot, LONG type, LONGLONG sac, ULONG samples, const GUID& ticket);
    void Finish(CTarnRecordProcess& process, Slot& slot, ULONG_PTR value);
    static void ReleaseProcess(CTarnRecordProcess* process, CTarnFreeKernelAudioPacketList& pool);

    CStudioPlayback& streaming_;
    ITarnMemoryManager& memory_;

    mutable std::mutex recordLock_;
    std::array<StreamState, kStreams> streams_{};
    std::vector<KernelAudioPacket*> inFlight_;  // queue order
    // Packets a flush left with the kernel: they belong to no request any more.
    std::vector<KernelAudioPacket*> stale_;
    bool oomShown_ = false;  // one message box per shortage

    mutable std::mutex processLock_;
    std::list<CTarnRecordProcess*> processes_;

    // Receive thread only (or the interrupt in render mode).
    std::array<Slot, kStreams> slots_{};
    std::array<PairState, kStreams> pairs_{};
    std::array<std::atomic<LONGLONG>, kStreams> next_;

    std::atomic<std::uint64_t> refused_{0}, notDelivered_{0};
    std::atomic<ULONG> cacheLength_{kDefaultCacheLength};
    std::atomic<bool> referenceCheck_{false};
    std::atomic<std::chrono::milliseconds> flushTimeout_{CStudioPlayback::kDefaultFlushTimeout};
};

}  // namespace tarn::studio
