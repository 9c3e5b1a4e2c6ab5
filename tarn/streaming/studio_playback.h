#pragma once
// The studio's playback streaming: the cache fill that sizes each interrupt's requests from the
// interrupt's view of the transport, the request list its two threads share (send and receive,
// playback_send_thread.h and playback_receive_thread.h), the ordered hand-off of finished
// packets per track and direction to the kernel, the packet pool and the flush.
//
// The interrupt only posts: every host call runs on the send thread, every conversion and
// extra process on the receive thread. Lock order: the cache lock, then the pool lock; the
// request-list lock is never held across a call into the host.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "tarn/monitoring/playback_feed.h"
#include "tarn/streaming/free_kernel_audio_packet_list.h"
#include "tarn/streaming/playback_data_request.h"
#include "tarn/streaming/playback_receive_thread.h"
#include "tarn/streaming/playback_send_thread.h"
#include "tarn/streaming/playback_streaming.h"
#include "tarn/streaming/playback_streaming_owner.h"

namespace tarn::studio {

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
    monitoring::CPlaybackStatisticsFeed* statistics = nullptr;
};

class CStudioPlayback final : public IPlaybackStreaming {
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
    void Attach(IStudioKernel* kernel) { pool_.Attach(kernel); }

    // The interrupt's work.
    int FillPlaybackCache(const PlaybackFillContext& context);
    void ResetPlaybackTracks(LONGLONG samples);
    // Waits for both threads, flushes the kernel's tracks, takes back what the kernel let go
    // of, all within one deadline; what it still holds stays in flight.
    void FlushPlayback(const std::vector<ULONG>& streams, LONGLONG resetSamples);
    void EmptyPacketPool() { pool_.FreeAll(); }
    void ClearCacheLevel() { cacheLevel_.store(0.0f); }

    // The ordered hand-off of a finished packet.
    void SubmitKernelAudioPacket(KernelAudioPacket* packet) override;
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
    CTarnPlaybackReceiveThread& ReceiveThread() override { return receive_; }
    CTarnFreeKernelAudioPacketList& Pool() override { return pool_; }
    IPlaybackStreamingOwner& Owner() override { return owner_; }

    // The request list (send thread appends, receive thread looks up and removes).
    void AddRequest(CTarnPlaybackDataRequest* request) override;
    // Removes and answers the request of the ticket, or null; `remove` false leaves it listed.
    CTarnPlaybackDataRequest* FindRequest(const GUID& ticket, bool remove) override;
    // The stream of the listed request of the ticket; false when none is listed.
    bool RequestStream(const GUID& ticket, ULONG* stream) const;
    // Every listed request goes, its packet back to the pool.
    void DropRequests() override;
    std::size_t RequestCount() const;
    void DeleteRequest(CTarnPlaybackDataRequest* request) override;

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
    void CountRefusedPart() override { refusedParts_.fetch_add(1); }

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
