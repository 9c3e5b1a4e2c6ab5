/*
 * Keeps the kernel's playback tracks supplied with samples. Each fill measures what the kernel has
 * buffered per track, sizes a request from the shortfall and posts it, giving every request or
 * silence packet a sequence number per track and direction. Finished packets come back through
 * SubmitKernelAudioPacket, are queued strictly in number order and stay in inFlight_ until the
 * kernel releases them to the pool. Track state and inFlight_ are guarded by cacheLock_, the
 * ticket map by requestLock_. A fill opens the hand-off; a flush or shutdown closes it, and
 * packets arriving then go straight to the pool.
 */
#include "tarn/streaming/studio_playback.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/sync/wait_result.h"
#include "vncommon/utilities/event_logger.h"

namespace tarn::studio {

namespace {

constexpr LONGLONG kNoPosition = -1;
constexpr ULONG kScanSnippet = 2048;

LONGLONG FloorTo(LONGLONG value, LONGLONG unit) {
    if (unit <= 0) return value;
    LONGLONG q = value / unit;
    // Integer division cuts toward zero, so a negative value with a remainder needs one step down:
    // -5 with unit 4 gives q = -1, then -2, hence -8. CeilTo builds on this and gives -4.
    if (value % unit != 0 && value < 0) --q;
    return q * unit;
}

LONGLONG CeilTo(LONGLONG value, LONGLONG unit) {
    const LONGLONG down = FloorTo(value, unit);
    return down == value ? value : down + unit;
}

}  // namespace

bool CStudioPlayback::GuidLess::operator()(const GUID& a, const GUID& b) const {
    // Byte order has no numeric meaning for a GUID, but it is consistent, which is all the map
    // needs.
    return std::memcmp(&a, &b, sizeof(GUID)) < 0;
}

CStudioPlayback::CStudioPlayback(IPlaybackStreamingOwner& owner)
    : owner_(owner), tracks_(kTracks), send_(*this), receive_(*this) {
    inFlight_.reserve(4096);
}

CStudioPlayback::~CStudioPlayback() {
    Shutdown();
}

bool CStudioPlayback::Start() {
    return send_.Start() && receive_.Start();
}

void CStudioPlayback::Shutdown() {
    // Both threads stop before anything is torn down, so neither can add a request or submit a
    // packet afterwards. Parked packets must reach the pool before FreeAll empties it, while
    // packets in flight are freed through the kernel directly.
    send_.Stop();
    receive_.Stop();
    DropRequests();
    std::lock_guard lock(cacheLock_);
    streamingActive_ = false;
    ResetTracksLocked(0);
    IStudioKernel* m = owner_.StreamingKernel();
    // The studio and its kernel go together: what the kernel still holds goes back with them.
    for (KernelAudioPacket* p : inFlight_)
        if (m != nullptr) m->FreeKernelAudioPacket(p);
    inFlight_.clear();
    pool_.FreeAll();
}

void CStudioPlayback::SetProfile(ULONG cacheLength, ULONG threshold, ULONG stallThreshold) {
    cacheLength_.store(cacheLength);
    threshold_.store(threshold);
    stallThreshold_.store(stallThreshold);
}

void CStudioPlayback::SetFineRequestMode(bool on) {
    fineRequestMode_.store(on);
    requestChunk_.store(1024);
    minimumRequest_.store(1024);
}

void CStudioPlayback::AddRequest(CTarnPlaybackDataRequest* request) {
    std::lock_guard lock(requestLock_);
    // The list holds the raw pointer from here until FindRequest removes it or DropRequests
    // deletes it.
    requests_[request->ticket] = request;
}

CTarnPlaybackDataRequest* CStudioPlayback::FindRequest(const GUID& ticket, bool remove) {
    std::lock_guard lock(requestLock_);
    const auto it = requests_.find(ticket);
    if (it == requests_.end()) return nullptr;
    CTarnPlaybackDataRequest* request = it->second;
    // Once removed, the request belongs to the caller, who ends it with DeleteRequest. Without
    // removal the pointer is good only as long as nobody else takes the request off the list.
    if (remove) requests_.erase(it);
    return request;
}

// Copies the stream number while the lock is held, so the caller needs no pointer to a request
// that another thread could delete.
bool CStudioPlayback::RequestStream(const GUID& ticket, ULONG* stream) const {
    std::lock_guard lock(requestLock_);
    const auto it = requests_.find(ticket);
    if (it == requests_.end()) return false;
    *stream = it->second->stream;
    return true;
}

void CStudioPlayback::DeleteRequest(CTarnPlaybackDataRequest* request) {
    if (request == nullptr) return;
    // A packet still attached goes back to the pool here, so code that passes the packet on must
    // clear this pointer first, or the packet would be returned twice.
    if (request->packet != nullptr) pool_.Return(request->packet);
    request->extra.Release();
    delete request;
}

void CStudioPlayback::DropRequests() {
    std::map<GUID, CTarnPlaybackDataRequest*, GuidLess> gone;
    {
        std::lock_guard lock(requestLock_);
        // Swapping the map out lets the deletions, which enter the pool, run without the request
        // lock.
        gone.swap(requests_);
    }
    for (auto& [ticket, request] : gone) DeleteRequest(request);
}

std::size_t CStudioPlayback::RequestCount() const {
    std::lock_guard lock(requestLock_);
    return requests_.size();
}

CStudioPlayback::TrackView CStudioPlayback::Track(ULONG track) const {
    std::lock_guard lock(cacheLock_);
    // at() throws for a track number of kTracks or more.
    const TrackState& t = tracks_.at(track);
    return {t.assign[0],   t.assign[1],  t.expected[0],        t.expected[1],
            t.pending[0],  t.pending[1], t.next[0],            t.next[1],
            t.parked[0].size(), t.parked[1].size()};
}

std::size_t CStudioPlayback::InFlight() const {
    std::lock_guard lock(cacheLock_);
    return inFlight_.size();
}

void CStudioPlayback::ResetPlaybackTracks(LONGLONG samples) {
    std::lock_guard lock(cacheLock_);
    ResetTracksLocked(samples);
}

void CStudioPlayback::ResetTracksLocked(LONGLONG samples) {
    for (TrackState& t : tracks_) {
        for (int d = 0; d < 2; ++d) {
            // The assigned and expected numbers must restart together; if only one went back to 0,
            // new packets would look early or late and never be queued in turn.
            t.assign[d] = 0;
            t.expected[d] = 0;
            t.pending[d] = 0;
            t.next[d] = samples;
            for (KernelAudioPacket* p : t.parked[d]) pool_.Return(p);
            t.parked[d].clear();
            t.awaited[d].clear();
        }
    }
}

void CStudioPlayback::CollectReleasedLocked() {
    IStudioKernel* m = owner_.StreamingKernel();
    if (m == nullptr) return;
    std::size_t kept = 0;
    for (KernelAudioPacket* p : inFlight_) {
        DWORD result = WAIT_TIMEOUT;
        // A timeout of 0 makes this a poll, so a fill never waits here. A failed wait counts as
        // still held, and the packets that stay are moved down in place, keeping their order.
        if (m->WaitKernelAudioPacket(p, 0, &result) == S_OK && result != WAIT_TIMEOUT)
            pool_.Return(p);
        else
            inFlight_[kept++] = p;
    }
    inFlight_.resize(kept);
}

void CStudioPlayback::SubmitKernelAudioPacket(KernelAudioPacket* packet) {
    if (packet == nullptr) return;
    std::lock_guard lock(cacheLock_);
    if (!streamingActive_ || packet->trackIndex >= kTracks) {
        pool_.Return(packet);
        return;
    }
    HandOffLocked(tracks_[packet->trackIndex], packet);
}

void CStudioPlayback::HandOffLocked(TrackState& t, KernelAudioPacket* packet) {
    const int d = packet->direction != 0 ? 1 : 0;
    // The signed difference keeps the order right when the counter wraps: with 0xFFFFFFFF
    // expected, packet 0 gives 1 and is parked. With 5 expected, packet 7 is parked and packet 4
    // gives -1, so it is returned as late.
    const auto ahead = static_cast<std::int32_t>(packet->sequence - t.expected[d]);
    if (ahead > 0) {
        t.parked[d].push_back(packet);
        return;
    }
    if (ahead < 0) {
        pool_.Return(packet);
        return;
    }
    QueueLocked(t, packet);
    QueueDueLocked(t, d);
}

void CStudioPlayback::QueueDueLocked(TrackState& t, int d) {
    // Each hit raises the expected number and invalidates the iterator, so the search starts over.
    // With 6 expected and 7, 6, 8 parked, three passes queue 6, 7 and 8, and a fourth finds
    // nothing and ends.
    for (bool found = true; found;) {
        found = false;
        auto& parked = t.parked[d];
        for (auto it = parked.begin(); it != parked.end(); ++it) {
            if ((*it)->sequence != t.expected[d]) continue;
            KernelAudioPacket* due = *it;
            parked.erase(it);
            QueueLocked(t, due);
            found = true;
            break;
        }
    }
}

void CStudioPlayback::SkipOverdueLocked(Clock::time_point now) {
    for (TrackState& t : tracks_) {
        for (int d = 0; d < 2; ++d) {
            auto& awaited = t.awaited[d];
            // Only the request the track waits for can hold it up; a later one's turn comes.
            while (!awaited.empty() && awaited.front().sequence == t.expected[d] &&
                   now >= awaited.front().due) {
                // The samples leave the pending count here because the packet will not be queued.
                // If it still arrives, HandOffLocked sees a number below the expected one and
                // returns it without subtracting again.
                t.pending[d] -= static_cast<LONG>(awaited.front().length);
                awaited.pop_front();
                ++t.expected[d];
                skippedRequests_.fetch_add(1);
                QueueDueLocked(t, d);
            }
        }
    }
}

void CStudioPlayback::QueueLocked(TrackState& t, KernelAudioPacket* packet) {
    const int d = packet->direction != 0 ? 1 : 0;
    // A sample takes 4 bytes. The count and the expected number move on even if the kernel refuses
    // the packet below, so one refusal cannot block the track.
    t.pending[d] -= static_cast<LONG>(packet->byteLength / 4);
    ++t.expected[d];
    auto& awaited = t.awaited[d];
    // Drops the time-out entry of this packet and of any lower number, so SkipOverdueLocked does
    // not skip a number that has already had its turn.
    while (!awaited.empty() &&
           static_cast<std::int32_t>(awaited.front().sequence - t.expected[d]) < 0) {
        awaited.pop_front();
    }
    IStudioKernel* m = owner_.StreamingKernel();
    // A packet the kernel refuses is not held by it.
    if (m == nullptr || FAILED(m->StudioQueuePlaybackPacket(packet))) {
        pool_.Return(packet);
        return;
    }
    inFlight_.push_back(packet);
}

void CStudioPlayback::QueueSilencePacket(ULONG track, LONGLONG position, ULONG length,
                                         ULONG reverse, ULONG sequence) {
    // The mutex is not recursive: code already holding the cache lock must call QueueSilenceLocked
    // instead.
    std::lock_guard lock(cacheLock_);
    QueueSilenceLocked(track, position, length, reverse, sequence);
}

void CStudioPlayback::QueueSilenceLocked(ULONG track, LONGLONG position, ULONG length,
                                         ULONG reverse, ULONG sequence) {
    KernelAudioPacket* p = pool_.Allocate(0);
    if (p == nullptr || track >= kTracks) {
        pool_.Return(p);
        return;
    }
    p->headerSize = channel::kKernelAudioPacketHeaderSize;
    p->content = channel::kPacketContentSilence;
    p->trackIndex = track;
    p->start = position;
    // The length is stated as if samples were present: 512 samples give 2048 bytes. QueueLocked
    // takes the same amount off the pending count, so the caller has to add it while holding the
    // same lock.
    p->byteLength = length * 4;
    p->recordCapacity = 0;
    p->direction = reverse;
    p->sequence = sequence;
    // The hand-off, with the cache lock already held.
    if (!streamingActive_) {
        pool_.Return(p);
        return;
    }
    HandOffLocked(tracks_[track], p);
}

namespace {
// Buffered and requested samples together, as a count.
ULONG WithPending(ULONG buffered, LONG pending) {
    // A negative pending count is treated as zero, and the sum is formed in 64 bits so that it is
    // capped instead of wrapping.
    const LONGLONG sum = LONGLONG{buffered} + std::max<LONG>(pending, 0);
    return static_cast<ULONG>(std::min<LONGLONG>(sum, 0xFFFFFFFFll));
}
}  // namespace

// Returns 0 when every stream has reached the threshold, 1 when one is below it and 2 when one is
// also below the stall threshold. Only samples already in the kernel count for this, not pending
// ones.
int CStudioPlayback::FillPlaybackCache(const PlaybackFillContext& c) {
    std::lock_guard lock(cacheLock_);
    // Reopens the hand-off that a flush closed.
    streamingActive_ = true;
    if (!send_.IsRunning()) return 0;
    CollectReleasedLocked();
    const Clock::time_point now = clock_();
    SkipOverdueLocked(now);
    IStudioKernel* m = owner_.StreamingKernel();
    static const std::vector<ULONG> kNone;
    const std::vector<ULONG>& streams = c.streams != nullptr ? *c.streams : kNone;

    if (m != nullptr) {
        m->StudioResetPlaybackPositions();
        for (ULONG s : streams) {
            if (s >= kTracks) continue;
            LONGLONG a = kNoPosition, b = kNoPosition;
            if (m->StudioGetPlaybackTrackPositions(s, &a, &b) != S_OK) continue;
            // The kernel's first position steers reverse reading and its second forward reading.
            // Where it reports kNoPosition, the track goes on from its own value.
            if (a != kNoPosition) tracks_[s].next[1] = a;
            if (b != kNoPosition) tracks_[s].next[0] = b;
        }
    }

    const LONGLONG factor = std::max<LONG>(1, c.rateFactor);
    const LONGLONG T = LONGLONG{threshold_.load()} * factor;
    const LONGLONG C = LONGLONG{cacheLength_.load()} * factor;
    const LONGLONG S = LONGLONG{stallThreshold_.load()} * factor;
    const bool reverse = (c.mode & TarnSM_REVERSE) != 0;
    const int d = reverse ? 1 : 0;
    const bool fine = fineRequestMode_.load();
    const LONGLONG chunk = std::max<ULONG>(1, requestChunk_.load());
    const LONGLONG minimum = minimumRequest_.load();
    LONGLONG R = 0;
    float M = static_cast<float>(T);
    int state = 0;
    for (ULONG s : streams) {
        if (s >= kTracks) continue;
        TrackState& t = tracks_[s];
        ULONG kf = 0, kb = 0;
        if (m != nullptr) {
            m->StudioGetPlaybackTrackForwardLength(s, &kf);
            m->StudioGetPlaybackTrackBackwardLength(s, &kb);
        }
        if (c.statistics != nullptr)
            c.statistics->AddPlaybackSample(s, {kf, WithPending(kf, t.pending[0]), kb,
                                                WithPending(kb, t.pending[1])});
        const LONGLONG k = reverse ? kb : kf;
        const LONGLONG total = k + t.pending[d];
        // Pending samples decide whether to ask, but the amount is measured from the kernel's
        // buffer alone. With the defaults and 9000 buffered, the gap of 3288 is raised to the
        // minimum of 16384, two chunks of 8192. In fine mode, forward, with chunks of 1024, it
        // becomes 4096. The largest need among the streams is then used for all of them.
        if (total < T && C > k) {
            R = std::max(R, C - k);
            if (!fine || reverse) R = std::max(R, minimum);
            R = (R + chunk - 1) / chunk * chunk;
        }
        M = std::min(M, static_cast<float>(k));
        if (k < T) {
            state = std::max(state, 1);
            if (k < S) state = 2;
        }
    }
    // The emptiest stream sets the level: 5120 buffered against a threshold of 10240 gives 0.5.
    // Without streams it is 1.
    cacheLevel_.store(T > 0 ? std::min(1.0f, M / static_cast<float>(T)) : 1.0f);

    if (m != nullptr && (c.mode & TarnSM_LOOP) == 0 && !streams.empty()) {
        LONG kernelReversed = 0;
        if (m->StudioIsPlaybackTrackReversed(streams.front(), &kernelReversed) == S_OK &&
            (kernelReversed != 0) != reverse)
            R = 0;  // nothing until the kernel has turned round
    }

    if (R > 0) {
        const LONG maximum = maxRequestLength_.load();
        // A negative maximum means no limit. Rounding up to 512 follows the cap, and scanning then
        // cuts to whole snippets but keeps at least one: 5120 becomes 4096, 1024 becomes 2048.
        if (maximum >= 0 && R >= maximum) R = maximum;
        if (!fine) R = (R + 511) & ~LONGLONG{511};
        if ((c.mode & TarnSM_SCAN) != 0) {
            R = R / kScanSnippet * kScanSnippet;
            if (R == 0) R = kScanSnippet;
        }
        const LONGLONG tps = std::max<LONGLONG>(1, c.tps);
        const LONGLONG loopIn = c.loopIn / tps;
        const LONGLONG loopOut = c.loopOut / tps;
        bool posted = false;
        // Chunks form the outer loop, so every stream gets its first chunk before any gets its
        // second and the tracks fill side by side.
        for (LONGLONG remaining = R; remaining > 0;) {
            const LONGLONG length = std::min(remaining, chunk);
            for (ULONG s : streams)
                if (s < kTracks)
                    ServeTrack(c, s, static_cast<ULONG>(length), reverse, loopIn, loopOut, posted,
                               now);
            remaining -= length;
        }
        if (m != nullptr) m->StudioCommitPlaybackPositions();
        // One wake-up covers all requests of this fill.
        if (posted) send_.PostNotifyCacheRequest();
    }
    return state;
}

void CStudioPlayback::ServeTrack(const PlaybackFillContext& c, ULONG track, ULONG length,
                                 bool reverse, LONGLONG loopIn, LONGLONG loopOut, bool& posted,
                                 Clock::time_point now) {
    IStudioKernel* m = owner_.StreamingKernel();
    TrackState& t = tracks_[track];
    if (reverse && m != nullptr && (c.mode & TarnSM_LOOP) != 0 && c.playbackReady) {
        LONG loops = 0;
        if (m->StudioGetPlaybackTrackLoopCount(track, &loops) == S_OK && loops == 0) return;
    }
    auto postEnd = [&](LONGLONG p) {
        if (m != nullptr) m->StudioPostPlaybackTrackEndPosition(track, p);
    };
    auto postStart = [&](LONGLONG p) {
        if (m != nullptr) m->StudioPostPlaybackTrackPosition(track, p);
    };
    // A request, or silence in its place when it cannot be posted: every sequence number
    // must reach the hand-off.
    // A request that is refused or never answered is skipped once its time-out has passed, so
    // that it does not hold up the packets behind it.
    auto request = [&](LONGLONG p, ULONG n, ULONG dir) {
        // The number is taken before posting, so the silence that replaces a failed request fills
        // the same place. That silence reaches the hand-off at once and needs no time-out entry.
        const ULONG seq = t.assign[dir]++;
        if (send_.PostRequest(track, p, n, dir, seq)) {
            posted = true;
            t.awaited[dir].push_back({seq, n, now + requestTimeout_.load()});
        } else {
            QueueSilenceLocked(track, p, n, dir, seq);
        }
    };
    auto silence = [&](LONGLONG p, ULONG n, ULONG dir) {
        QueueSilenceLocked(track, p, n, dir, t.assign[dir]++);
    };

    bool wrap = false;
    // Cuts the piece at the loop edge. Forward from 9000 with 8192 wanted and loopOut at 10000,
    // 1000 samples remain and wrap is set; at or past the edge the length is 0.
    if (c.loopOn) {
        if (!reverse) {
            const LONGLONG p = t.next[0];
            if (p + length >= loopOut) {
                wrap = true;
                length = p < loopOut ? static_cast<ULONG>(loopOut - p) : 0;
            }
        } else {
            const LONGLONG p = t.next[1];
            if (p - static_cast<LONGLONG>(length) <= loopIn) {
                wrap = true;
                length = p > loopIn ? static_cast<ULONG>(p - loopIn) : 0;
            }
        }
    }

    if ((c.mode & TarnSM_SCAN) != 0) {
        // A scan step of 2.7 is cut to 2, so each 2048-sample snippet is followed by a jump to
        // 4096 past its start. Reverse jumps first and then reads. Only the snippet counts as
        // pending, not the distance jumped.
        const LONGLONG step = static_cast<LONGLONG>(std::floor(c.scanStep)) * kScanSnippet;
        for (ULONG i = 0; i < length / kScanSnippet; ++i) {
            if (!reverse) {
                request(t.next[0], kScanSnippet, 0);
                t.pending[0] += kScanSnippet;
                t.next[0] += step;
                postEnd(t.next[0]);
            } else {
                t.next[1] -= step;
                request(t.next[1], kScanSnippet, 1);
                t.pending[1] += kScanSnippet;
                postStart(t.next[1]);
            }
        }
    } else if (!reverse) {
        const LONGLONG p = t.next[0];
        t.pending[0] += static_cast<LONG>(length);
        t.next[0] += length;
        if (c.silentChase)
            silence(p, length, 0);
        else
            request(p, length, 0);
        postEnd(t.next[0]);
    } else {
        // Reverse moves down first, so the request names the lower edge of its piece: from 20000
        // with length 8192 it starts at 11808.
        t.next[1] -= length;
        const LONGLONG p = t.next[1];
        t.pending[1] += static_cast<LONG>(length);
        if (c.silentChase)
            silence(p, length, 1);
        else
            request(p, length, 1);
        postStart(t.next[1]);
    }
    if (!wrap) return;

    const LONGLONG tps = std::max<LONGLONG>(1, c.tps);
    // Frame alignment widens the loop outward, and silence fills the added edges. With tpf 1000,
    // tps 10, loopIn 2300 and loopOut 7400, the loop becomes 2000 to 8000, leaving gaps of 30 and
    // 60 samples.
    const LONGLONG inT = c.frameAlignedLoops ? FloorTo(c.loopIn, c.tpf) : c.loopIn;
    const LONGLONG outT = c.frameAlignedLoops ? CeilTo(c.loopOut, c.tpf) : c.loopOut;
    const LONGLONG inGap = (c.loopIn - inT) / tps;
    const LONGLONG outGap = (outT - c.loopOut) / tps;
    if (!reverse) {
        if (outGap > 0) {
            const LONGLONG p = t.next[0];
            postEnd(p + outGap);
            // The count goes up before the silence is handed off, because a packet whose turn has
            // come is subtracted at once.
            t.pending[0] += static_cast<LONG>(outGap);
            silence(p, static_cast<ULONG>(outGap), 0);
        }
        if (inGap > 0) {
            postEnd(inT / tps);
            t.pending[0] += static_cast<LONG>(inGap);
            silence(inT / tps, static_cast<ULONG>(inGap), 0);
        }
        owner_.AddStreamingLoop(false, inT, outT, track);
        postEnd(loopIn);
        // With length 0 it leaves the pending count alone but still takes a sequence number, which
        // keeps it between the last packet before the wrap and the first after it.
        silence(loopIn, 0, 0);  // the marker of the wrap
        t.next[0] = loopIn;
    } else {
        if (inGap > 0) {
            postStart(inT / tps - inGap);
            t.pending[1] += static_cast<LONG>(inGap);
            silence(inT / tps, static_cast<ULONG>(inGap), 1);
        }
        if (outGap > 0) {
            const LONGLONG p = t.next[1] - outGap;
            postStart(p);
            t.pending[1] += static_cast<LONG>(outGap);
            silence(p, static_cast<ULONG>(outGap), 1);
        }
        owner_.AddStreamingLoop(true, inT, outT, track);
        postStart(loopOut);
        silence(loopOut, 0, 1);
        // Reverse play goes on downward from the end of the loop.
        t.next[1] = loopOut;
    }
}

void CStudioPlayback::FlushPlayback(const std::vector<ULONG>& streams, LONGLONG resetSamples) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + flushTimeout_.load();
    // All waits share one deadline: if the threads use 9400 of 10000 ms, the kernel waits get 600
    // between them. After that this gives 0 and each wait becomes a poll.
    auto remaining = [&]() -> DWORD {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
    };
    send_.PurgeRequests();
    // Both threads are waited for before the cache lock is taken, since a thread inside
    // SubmitKernelAudioPacket needs that lock to finish.
    if (send_.IsRunning()) send_.Synchronize(remaining());
    if (receive_.IsRunning()) {
        receive_.Post(CTarnPlaybackReceiveThread::MSG_FLUSH);
        receive_.Post(CTarnPlaybackReceiveThread::MSG_RESET_EXTRA_PROCESSES);
        receive_.Synchronize(remaining());
    }
    std::lock_guard lock(cacheLock_);
    IStudioKernel* m = owner_.StreamingKernel();
    if (m != nullptr) {
        for (ULONG s : streams) m->StudioFlushPlaybackTrack(s);
        m->StudioApplyTrackFlushes();
    }
    // Packets submitted from here until the next fill go to the pool, so they cannot mix with the
    // numbering that restarts below.
    streamingActive_ = false;
    // What the kernel still holds when the deadline has passed stays in flight: the next fill
    // takes it back, teardown frees it.
    std::size_t kept = 0;
    for (KernelAudioPacket* p : inFlight_) {
        DWORD result = WAIT_TIMEOUT;
        if (m != nullptr && m->WaitKernelAudioPacket(p, remaining(), &result) == S_OK &&
            result != WAIT_TIMEOUT)
            pool_.Return(p);
        else
            inFlight_[kept++] = p;
    }
    inFlight_.resize(kept);
    ResetTracksLocked(resetSamples);
}

}  // namespace tarn::studio
