#pragma once
// Playback streaming of a studio: the cache fill that sizes each interrupt's requests, the send
// thread that asks the host, the receive thread that turns provided audio into kernel audio
// packets, the ordered hand-off per track and direction, the packet pool and the flush.
//
// The interrupt only posts: every host call runs on the send thread, every conversion and
// extra process on the receive thread. Lock order: the cache lock, then the pool lock; the
// request-list lock is never held across a call into the host.

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/com/unknown.h"
#include "tarn/monitoring/playback_feed.h"
#include "tarn/streaming/playback_convert.h"
#include "tarn/streaming/streaming_manager.h"
#include "tarn/streaming/trace_file.h"
#include "tarn/typelib/tarnlib_studio.h"
#include "vncommon/channel/kernel_audio_packet.h"
#include "vncommon/threads/msg_thread.h"
#include "vncommon/time/time_value.h"

namespace tarn::studio {

using KernelAudioPacket = __tagTarnKernelAudioPacket;

// The host's playback data client: asked for data by ticket; a nonzero answer refuses.
class ITarnPlaybackDataClient : public IUnknown {
public:
    virtual HRESULT RequestData(GUID ticket, ULONG stream, LONGLONG start, ULONG length) = 0;
    virtual HRESULT NotifyStall(LONGLONG samples) = 0;
    virtual HRESULT NotifyValue(LONGLONG value) = 0;
    virtual HRESULT NotifyPosition(LONGLONG samples) = 0;
    virtual HRESULT NotifyCacheRequest() = 0;

protected:
    ~ITarnPlaybackDataClient() = default;
};

// The host's record data client.
class ITarnRecordDataClient : public IUnknown {
public:
    virtual HRESULT DeliverRecordData(ITarnAudioData2* data) = 0;
    virtual HRESULT RecordRequestDone(GUID ticket) = 0;
    virtual HRESULT NotifyRecordValue(ULONG a, ULONG b) = 0;

protected:
    ~ITarnRecordDataClient() = default;
};

// {2B6F4E90-7C1D-4A35-8E2F-6A0D3C9B5E21}
inline constexpr IID IID_ITarnPlaybackDataClient{
    0x2B6F4E90, 0x7C1D, 0x4A35, {0x8E, 0x2F, 0x6A, 0x0D, 0x3C, 0x9B, 0x5E, 0x21}};
// {2B6F4E91-7C1D-4A35-8E2F-6A0D3C9B5E21}
inline constexpr IID IID_ITarnRecordDataClient{
    0x2B6F4E91, 0x7C1D, 0x4A35, {0x8E, 0x2F, 0x6A, 0x0D, 0x3C, 0x9B, 0x5E, 0x21}};

// An extra-process entry as a request carries it: the streams and a reference on each process.
struct ExtraProcessCopy {
    LONG first = -1;
    LONG second = -1;
    std::vector<ITarnExtraProcess*> processes;
    bool IsPair() const { return second != -1; }
    void Release();
};

// What the streaming reads of its studio.
class IPlaybackStreamingOwner {
public:
    virtual IStreamingManager* StreamingManager() = 0;
    virtual ULONG_PTR StreamingHandle() = 0;
    virtual tagTarnSyncMode StreamingMode() = 0;
    // A wrap the transport follows (ticks).
    virtual void AddStreamingLoop(bool reverse, LONGLONG in, LONGLONG out, ULONG track) = 0;
    // The stream's extra-process entry, referenced; false when it has none.
    virtual bool CopyExtraProcessEntry(ULONG stream, ExtraProcessCopy& entry) = 0;
    virtual void ResetExtraProcesses() = 0;
    // Record packets into the host's buffers (the receive thread's record processing).
    virtual void ProcessRecord(bool /*all*/) {}

protected:
    ~IPlaybackStreamingOwner() = default;
};

// The free packets of a studio, pooled by exact size.
class CTarnFreeKernelAudioPacketList {
public:
    static constexpr std::uint64_t kByteLimit = 0x2000000;
    static constexpr std::size_t kEmptyPrefill = 3640;

    void Attach(IStreamingManager* manager, ULONG_PTR handle);
    // A packet for `sampleBytes`, reset; null when the kernel has none even after the pool is
    // given back to it.
    KernelAudioPacket* Allocate(ULONG sampleBytes);
    void Return(KernelAudioPacket* packet);
    // Every pooled packet back to the kernel.
    void FreeAll();
    std::uint64_t PooledBytes() const;
    std::size_t PooledCount() const;
    void SetByteLimit(std::uint64_t limit);

private:
    void FreeAllLocked();
    void TrimLocked();

    mutable std::mutex lock_;
    IStreamingManager* manager_ = nullptr;
    ULONG_PTR handle_ = 0;
    std::uint64_t limit_ = kByteLimit;
    std::uint64_t pooledBytes_ = 0;
    std::size_t count_ = 0;
    bool prefilled_ = false;
    std::unordered_map<ULONG, std::vector<KernelAudioPacket*>> bySize_;
};

// One playback data request, from the send thread's call to the host until its packet is
// handed off.
struct CTarnPlaybackDataRequest {
    GUID ticket{};
    ULONG stream = 0;
    LONGLONG start = 0;
    ULONG length = 0;
    ULONG reverse = 0;
    ULONG sequence = 0;
    ExtraProcessCopy extra;
    bool hasExtra = false;
    LONG outstanding = kPartsUnknown;
    KernelAudioPacket* packet = nullptr;
    float* samples = nullptr;

    static constexpr LONG kPartsUnknown = 1000000;
};

class CStudioPlayback;

class CTarnPlaybackSendThread : public CVNMsgThread {
public:
    enum : DWORD {
        MSG_STOP = 1025,
        MSG_REQUEST_DATA = 1026,
        MSG_NOTIFY_CACHE_REQUEST = 1027,
        MSG_NOTIFY_STALL = 1028,
        MSG_DELIVER_RECORD_DATA = 1034,
        MSG_RECORD_REQUEST_DONE = 1035,
        MSG_NOTIFY_POSITION = 1044,
    };
    explicit CTarnPlaybackSendThread(CStudioPlayback& owner) : owner_(owner) {}
    // The trace flags: the studio's trace files while a host has one open.
    std::atomic<CTraceFile*> playbackTrace{nullptr};
    std::atomic<CTraceFile*> recordTrace{nullptr};
    ~CTarnPlaybackSendThread() override;
    bool Stop() override;

    bool PostRequest(ULONG stream, LONGLONG start, ULONG length, ULONG reverse, ULONG sequence);
    void PostNotifyCacheRequest() { Post(MSG_NOTIFY_CACHE_REQUEST); }
    void PostNotifyStall(LONGLONG samples);
    void PostNotifyPosition(LONGLONG samples);
    void PostDeliverRecordData(ITarnAudioData2* data);  // takes the caller's reference
    void PostRecordRequestDone(const GUID& ticket);
    int PurgeRequests();

    void SetPlaybackDataClient(ITarnPlaybackDataClient* client);
    bool HasPlaybackDataClient() const;
    void SetRecordDataClient(ITarnRecordDataClient* client);
    bool HasRecordDataClient() const;

    VN_DECLARE_MESSAGE_MAP()
    void OnStopMessage(DWORD_PTR, DWORD) {}
    void OnRequestData(DWORD_PTR data, DWORD value);
    void OnNotifyCacheRequest(DWORD_PTR data, DWORD value);
    void OnNotifyStall(DWORD_PTR data, DWORD value);
    void OnNotifyPosition(DWORD_PTR data, DWORD value);
    void OnDeliverRecordData(DWORD_PTR data, DWORD value);
    void OnRecordRequestDone(DWORD_PTR data, DWORD value);

private:
    CStudioPlayback& owner_;
    mutable std::recursive_mutex clientLock_;
    ITarnPlaybackDataClient* client_ = nullptr;  // referenced
    mutable std::recursive_mutex recordClientLock_;
    ITarnRecordDataClient* recordClient_ = nullptr;  // referenced
};

class CTarnPlaybackReceiveThread : public CVNMsgThread {
public:
    enum : DWORD {
        MSG_STOP = 1025,
        MSG_SET_PART_COUNT = 1026,
        MSG_PROVIDE_DATA = 1027,
        MSG_PROVIDE_AUDIO_DATA = 1028,
        MSG_FLUSH = 1029,
        MSG_RESET_EXTRA_PROCESSES = 1030,
        MSG_PROCESS_RECORD = 1031,
    };
    explicit CTarnPlaybackReceiveThread(CStudioPlayback& owner) : owner_(owner) {}
    std::atomic<CTraceFile*> playbackTrace{nullptr};
    std::atomic<CTraceFile*> recordTrace{nullptr};
    ~CTarnPlaybackReceiveThread() override;
    bool Stop() override;

    // The posts take over the data (task memory) and the objects' references; on a failed post
    // they are freed here.
    void PostPartCount(const GUID& ticket, ULONG count);
    void PostProvideData(const GUID& ticket, void* data, LONG type, LONGLONG start, ULONG length,
                         tagTarnGainSegment* segments, ULONG segmentCount);
    void PostProvideAudioData(const GUID& ticket, ITarnAudioData* data,
                              ITarnGainSegments* segments);

    // Requests parked for their partner.
    std::size_t ParkedPairs() const { return pairs_.size(); }

    VN_DECLARE_MESSAGE_MAP()
    void OnStopMessage(DWORD_PTR data, DWORD value);
    void OnSetPartCount(DWORD_PTR data, DWORD value);
    void OnProvideData(DWORD_PTR data, DWORD value);
    void OnProvideAudioData(DWORD_PTR data, DWORD value);
    void OnFlush(DWORD_PTR data, DWORD value);
    void OnResetExtraProcesses(DWORD_PTR data, DWORD value);
    void OnDropRequest(DWORD_PTR data, DWORD value);
    void OnProcessRecord(DWORD_PTR all, DWORD value);

private:
    struct PairRecord {
        LONG first;
        LONG second;
        ULONG sequence;
        ULONG reverse;
        CTarnPlaybackDataRequest* parked;
    };
    // One provided part of a request.
    void Fill(const GUID& ticket, const void* data, LONG type, LONGLONG start, ULONG length,
              const tagTarnGainSegment* segments, ULONG segmentCount);
    void Complete(CTarnPlaybackDataRequest* request);
    void RunSingle(CTarnPlaybackDataRequest& request);
    void RunPair(CTarnPlaybackDataRequest& left, CTarnPlaybackDataRequest& right);
    void HandOff(CTarnPlaybackDataRequest* request);
    void FlushPairs();

    CStudioPlayback& owner_;
    std::list<PairRecord> pairs_;  // receive thread only
    GainPlan plan_;                // receive thread only
    std::vector<float> interleaved_;
    bool oomShown_ = false;  // one message box per shortage
};

// The interrupt's view of the transport for one fill.
struct PlaybackFillContext {
    tagTarnSyncMode mode = TarnSM_STOP;
    LONGLONG tps = 1;  // ticks per sample
    LONGLONG tpf = 1;  // ticks per frame of the timecode rate
    LONG rateFactor = 1;
    bool loopOn = false;
    LONGLONG loopIn = 0;   // ticks
    LONGLONG loopOut = 0;  // ticks
    bool frameAlignedLoops = false;
    double scanStep = 1.0;
    bool silentChase = false;
    bool playbackReady = false;
    const std::vector<ULONG>* streams = nullptr;
    // Where each track's buffered and pending samples go while a window reads them.
    ui::windows::CPlaybackStatisticsFeed* statistics = nullptr;
};

class CStudioPlayback {
public:
    static constexpr ULONG kTracks = 408;
    static constexpr ULONG kDefaultCacheLength = 12288;
    static constexpr ULONG kDefaultThreshold = 10240;
    static constexpr ULONG kDefaultStallThreshold = 2048;
    static constexpr ULONG kDefaultRequestChunk = 8192;
    static constexpr ULONG kDefaultMinimumRequest = 16384;
    static constexpr std::chrono::milliseconds kDefaultFlushTimeout{10000};
    // How long a track waits for the packet of a request before it plays on without it.
    static constexpr std::chrono::milliseconds kDefaultRequestTimeout{5000};
    using Clock = std::chrono::steady_clock;

    explicit CStudioPlayback(IPlaybackStreamingOwner& owner);
    ~CStudioPlayback();
    CStudioPlayback(const CStudioPlayback&) = delete;
    CStudioPlayback& operator=(const CStudioPlayback&) = delete;

    bool Start();
    // Stops both threads, drops every request and gives every packet back to the kernel.
    void Shutdown();
    void Attach(IStreamingManager* manager, ULONG_PTR handle) { pool_.Attach(manager, handle); }

    // The interrupt's work.
    int FillPlaybackCache(const PlaybackFillContext& context);
    void ResetPlaybackTracks(LONGLONG samples);
    // Waits for both threads, flushes the kernel's tracks, takes back what the kernel let go
    // of, all within one deadline; what it still holds stays in flight.
    void FlushPlayback(const std::vector<ULONG>& streams, LONGLONG resetSamples);
    void EmptyPacketPool() { pool_.FreeAll(); }
    void ClearCacheLevel() { cacheLevel_.store(0.0f); }

    // The ordered hand-off of a finished packet.
    void SubmitKernelAudioPacket(KernelAudioPacket* packet);
    void QueueSilencePacket(ULONG track, LONGLONG position, ULONG length, ULONG reverse,
                            ULONG sequence);

    // Settings.
    void SetProfile(ULONG cacheLength, ULONG threshold, ULONG stallThreshold);
    void SetRequestChunk(ULONG samples) { requestChunk_.store(samples); }
    void SetMinimumRequest(ULONG samples) { minimumRequest_.store(samples); }
    ULONG RequestChunk() const { return requestChunk_.load(); }
    ULONG MinimumRequest() const { return minimumRequest_.load(); }
    void SetFineRequestMode(bool on);
    bool IsFineRequestMode() const { return fineRequestMode_.load(); }
    void SetMaxRequestLength(LONG samples) { maxRequestLength_.store(samples); }
    void SetFlushTimeout(std::chrono::milliseconds timeout) { flushTimeout_.store(timeout); }
    void SetRequestTimeout(std::chrono::milliseconds timeout) { requestTimeout_.store(timeout); }
    // What the request time-outs are measured by; before the first fill.
    void SetClock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }
    // Requests skipped because their packet did not come in time, since start.
    ULONG SkippedRequests() const { return skippedRequests_.load(); }
    float CacheLevel() const { return cacheLevel_.load(); }

    CTarnPlaybackSendThread& SendThread() { return send_; }
    CTarnPlaybackReceiveThread& ReceiveThread() { return receive_; }
    CTarnFreeKernelAudioPacketList& Pool() { return pool_; }
    IPlaybackStreamingOwner& Owner() { return owner_; }

    // The request list (send thread appends, receive thread looks up and removes).
    void AddRequest(CTarnPlaybackDataRequest* request);
    // Removes and answers the request of the ticket, or null; `remove` false leaves it listed.
    CTarnPlaybackDataRequest* FindRequest(const GUID& ticket, bool remove);
    // The stream of the listed request of the ticket; false when none is listed.
    bool RequestStream(const GUID& ticket, ULONG* stream) const;
    // Every listed request goes, its packet back to the pool.
    void DropRequests();
    std::size_t RequestCount() const;
    void DeleteRequest(CTarnPlaybackDataRequest* request);

    // For tests and the statistics: the state of one track.
    struct TrackView {
        ULONG assignForward, assignReverse, expectedForward, expectedReverse;
        LONG pendingForward, pendingReverse;
        LONGLONG nextForward, nextReverse;
        std::size_t parkedForward, parkedReverse;
    };
    TrackView Track(ULONG track) const;
    std::size_t InFlight() const;
    // Refused provided parts (unknown type or outside the request) since start.
    ULONG RefusedParts() const { return refusedParts_.load(); }
    void CountRefusedPart() { refusedParts_.fetch_add(1); }

private:
    // A request posted to the host whose packet has not been queued yet.
    struct AwaitedRequest {
        ULONG sequence;
        ULONG length;
        Clock::time_point due;
    };
    struct TrackState {
        ULONG assign[2] = {0, 0};
        ULONG expected[2] = {0, 0};
        std::vector<KernelAudioPacket*> parked[2];
        std::deque<AwaitedRequest> awaited[2];  // in sequence order
        LONG pending[2] = {0, 0};
        LONGLONG next[2] = {0, 0};
    };
    void ResetTracksLocked(LONGLONG samples);
    void CollectReleasedLocked();
    // Queues the packet when its turn has come (and every parked one that is due after it),
    // parks one that is early and returns one that is late.
    void HandOffLocked(TrackState& track, KernelAudioPacket* packet);
    void QueueLocked(TrackState& track, KernelAudioPacket* packet);
    void QueueDueLocked(TrackState& track, int direction);
    void SkipOverdueLocked(Clock::time_point now);
    void QueueSilenceLocked(ULONG track, LONGLONG position, ULONG length, ULONG reverse,
                            ULONG sequence);
    void ServeTrack(const PlaybackFillContext& c, ULONG track, ULONG length, bool reverse,
                    LONGLONG loopIn, LONGLONG loopOut, bool& posted, Clock::time_point now);

    IPlaybackStreamingOwner& owner_;
    CTarnFreeKernelAudioPacketList pool_;

    mutable std::mutex cacheLock_;
    std::vector<TrackState> tracks_;              // cacheLock_
    std::vector<KernelAudioPacket*> inFlight_;    // cacheLock_
    bool streamingActive_ = false;                // cacheLock_

    std::atomic<float> cacheLevel_{0.0f};
    std::atomic<ULONG> cacheLength_{kDefaultCacheLength};
    std::atomic<ULONG> threshold_{kDefaultThreshold};
    std::atomic<ULONG> stallThreshold_{kDefaultStallThreshold};
    std::atomic<ULONG> requestChunk_{kDefaultRequestChunk};
    std::atomic<ULONG> minimumRequest_{kDefaultMinimumRequest};
    std::atomic<bool> fineRequestMode_{false};
    std::atomic<LONG> maxRequestLength_{-1};
    std::atomic<std::chrono::milliseconds> flushTimeout_{kDefaultFlushTimeout};
    std::atomic<ULONG> refusedParts_{0};
    std::atomic<std::chrono::milliseconds> requestTimeout_{kDefaultRequestTimeout};
    std::atomic<ULONG> skippedRequests_{0};
    std::function<Clock::time_point()> clock_ = [] { return Clock::now(); };

    struct GuidLess {
        bool operator()(const GUID& a, const GUID& b) const;
    };
    mutable std::mutex requestLock_;
    std::map<GUID, CTarnPlaybackDataRequest*, GuidLess> requests_;  // requestLock_

    CTarnPlaybackSendThread send_;
    CTarnPlaybackReceiveThread receive_;
};

}  // namespace tarn::studio

TARN_DECLARE_IID(tarn::studio::ITarnPlaybackDataClient, tarn::studio::IID_ITarnPlaybackDataClient);
TARN_DECLARE_IID(tarn::studio::ITarnRecordDataClient, tarn::studio::IID_ITarnRecordDataClient);
