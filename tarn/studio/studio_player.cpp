// The host's playback calls: its data client, the data it provides by ticket, the tracks it
// reads and moves directly, and the shared audio-data memory; the interrupt's cache fill and
// flush, and what the playback streaming asks of the studio.

#include "tarn/studio/studio_player.h"

#include <algorithm>
#include <limits>

#include "platform/com/task_memory.h"
#include "platform/core/wstring.h"
#include "tarn/streaming/reference_audio.h"
#include "tarn/studio/studio_state.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::studio {

// The client is kept by the send thread of the playback streaming, so it cannot be set before that
// streaming exists.
HRESULT CStudioPlayer::SetPlaybackDataClient(ITarnPlaybackDataClient* client) {
    if (!s_.playback_) return E_FAIL;
    s_.playback_->SendThread().SetPlaybackDataClient(client);
    return S_OK;
}

// Opens a playback update unless one is already open. The exchange sets the flag and reads its old
// value in one step, so of two callers arriving together only one reaches the manager. The result
// is 0 for success or already open, 1 if the manager did not answer S_OK, and E_FAIL without a
// manager, in which case the flag is left alone.
LONG CStudioPlayer::BeginPlaybackUpdateOnce() {
    if (s_.manager_ == nullptr) return E_FAIL;
    if (s_.playbackUpdateOpen_.exchange(true)) return 0;
    return s_.ToManager(&IStudioManager::StudioBeginPlaybackUpdate) == S_OK ? 0 : 1;
}

// The counterpart of BeginPlaybackUpdateOnce: only the caller that finds the flag set closes the
// update. A call with nothing open answers 0 and does not reach the manager.
LONG CStudioPlayer::EndPlaybackUpdateOnce() {
    if (s_.manager_ == nullptr) return E_FAIL;
    if (!s_.playbackUpdateOpen_.exchange(false)) return 0;
    return s_.ToManager(&IStudioManager::StudioEndPlaybackUpdate) == S_OK ? 0 : 1;
}

HRESULT CStudioPlayer::IsPlaybackDataClientSet(LONG* set) {
    if (set == nullptr) return E_POINTER;
    *set = s_.playback_ && s_.playback_->SendThread().HasPlaybackDataClient() ? 1 : 0;
    return S_OK;
}

HRESULT CStudioPlayer::GetPlaybackCacheLevel(FLOAT* level) {
    if (level == nullptr) return E_POINTER;
    *level = s_.playback_ ? s_.playback_->CacheLevel() : 0.0f;
    return S_OK;
}

// Only posts the count to the receive thread, so S_OK says that it was queued and not that the
// ticket was found.
HRESULT CStudioPlayer::SetRequestPartCount(GUID ticket, ULONG count) {
    if (!s_.playback_) return E_FAIL;
    s_.playback_->ReceiveThread().PostPartCount(ticket, count);
    return S_OK;
}

// Takes over both buffers. Even when there is no playback to give them to they are freed here, so
// the caller must not free them after E_FAIL, and they must come from the COM task allocator. A
// null segments pointer is fine for CoTaskMemFree.
HRESULT CStudioPlayer::ProvideData(GUID ticket, void* data, tagTarnStreamDataType type,
                                   LONGLONG start, ULONG length, tagTarnGainSegment* segments,
                                   ULONG segmentCount) {
    if (!s_.playback_) {
        CoTaskMemFree(data);
        CoTaskMemFree(segments);
        return E_FAIL;
    }
    s_.playback_->ReceiveThread().PostProvideData(ticket, data, type, start, length, segments,
                                                  segmentCount);
    return S_OK;
}

HRESULT CStudioPlayer::ProvideAudioData(GUID ticket, ITarnAudioData* data,
                                        ITarnGainSegments* segments) {
    if (!s_.playback_) return E_FAIL;
    // The check comes before the post, while the data has not yet been handed to the receive
    // thread. It reports nothing to the caller, and the data is posted whatever it finds.
    if (s_.settings_.referenceAudioCheck && data != nullptr) CheckReferenceAudio(ticket, *data);
    s_.playback_->ReceiveThread().PostProvideAudioData(ticket, data, segments);
    return S_OK;
}

void CStudioPlayer::CheckReferenceAudio(const GUID& ticket, ITarnAudioData& data) {
    ULONG stream = 0;
    // Only the stream reserved for reference audio is examined; a ticket that matches no request,
    // or another stream, ends the check.
    if (!s_.playback_->RequestStream(ticket, &stream) ||
        stream != CStudioState::kReferenceAudioStream)
        return;
    tagTarnStreamDataType type = TarnSDT_32BIT;
    LONGLONG start = 0;
    ULONG length = 0;
    void* samples = nullptr;
    // The reference media is a ramp of float samples; other sample types are not checked.
    if (FAILED(data.GetDataType(&type)) || type != TarnSDT_32BIT || FAILED(data.GetSAC(&start)) ||
        FAILED(data.GetLength(&length)) || FAILED(data.GetData(&samples)) || samples == nullptr)
        return;
    // The start position goes along with the samples because the expected ramp values depend on
    // where the block begins.
    CheckReferenceRamp("ProvideAudioData", static_cast<const float*>(samples), length, start);
}

// Without playback the value is not kept, and the call still answers S_OK.
HRESULT CStudioPlayer::SetMaxRequestLength(LONG samples) {
    if (s_.playback_) s_.playback_->SetMaxRequestLength(samples);
    return S_OK;
}

// Moves each playback stream to the same sample position. The results of the single moves are not
// collected, so S_OK only means that a manager was present.
HRESULT CStudioPlayer::LocateAllPlaybackTracks(LONGLONG samples) {
    if (s_.manager_ == nullptr) return E_FAIL;
    for (ULONG stream : s_.PlaybackStreams())
        s_.kernel_->StudioSetPlaybackTrackPosition(stream, samples);
    return S_OK;
}

HRESULT CStudioPlayer::FlushPlaybackTracks() {
    if (s_.manager_ == nullptr) return E_FAIL;
    for (ULONG stream : s_.PlaybackStreams()) s_.kernel_->StudioFlushPlaybackTrack(stream);
    // The flushes requested in the loop are applied by this one call, so it must come after the
    // loop; its result is the one the caller gets.
    return s_.kernel_->StudioApplyTrackFlushes();
}

HRESULT CStudioPlayer::GetPlaybackStreamForwardLength(ULONG stream, ULONG* samples) {
    if (samples == nullptr) return E_POINTER;
    if (s_.manager_ == nullptr) return E_FAIL;
    return s_.kernel_->StudioGetPlaybackTrackForwardLength(stream, samples);
}

HRESULT CStudioPlayer::GetPlaybackStreamBackwardLength(ULONG stream, ULONG* samples) {
    if (samples == nullptr) return E_POINTER;
    if (s_.manager_ == nullptr) return E_FAIL;
    return s_.kernel_->StudioGetPlaybackTrackBackwardLength(stream, samples);
}

// Shares its work with the backward form: SmallestLength receives the kernel method to query as a
// member pointer.
HRESULT CStudioPlayer::GetSmallestForwardLength(ULONG* samples) {
    return SmallestLength(&IStudioKernel::StudioGetPlaybackTrackForwardLength, samples);
}

HRESULT CStudioPlayer::GetSmallestBackwardLength(ULONG* samples) {
    return SmallestLength(&IStudioKernel::StudioGetPlaybackTrackBackwardLength, samples);
}

// Finds the stream with the least data by asking the kernel for each length and keeping the
// minimum. Lengths of 9600, 4800 and 7200 give 4800. With no streams the answer is 0, not the
// maximum value that the search starts from.
HRESULT CStudioPlayer::SmallestLength(TrackLength length, ULONG* samples) {
    if (samples == nullptr) return E_POINTER;
    if (s_.manager_ == nullptr) return E_FAIL;
    const std::vector<ULONG> streams = s_.PlaybackStreams();
    ULONG smallest = std::numeric_limits<ULONG>::max();
    for (ULONG stream : streams) {
        // Starts at zero, so a query that fails without writing pulls the minimum down to 0 and
        // does not pass unnoticed.
        ULONG n = 0;
        (s_.kernel_->*length)(stream, &n);
        smallest = std::min(smallest, n);
    }
    *samples = streams.empty() ? 0 : smallest;
    return S_OK;
}

HRESULT CStudioPlayer::QueuePlaybackPacket(__tagTarnKernelAudioPacket* packet) {
    if (s_.manager_ == nullptr) return E_FAIL;
    return s_.kernel_->StudioQueuePlaybackPacket(packet);
}

HRESULT CStudioPlayer::QueueRecordPacket(__tagTarnKernelAudioPacket* packet) {
    if (s_.manager_ == nullptr) return E_FAIL;
    return s_.kernel_->StudioQueueRecordPacket(packet);
}

HRESULT CStudioPlayer::SetPlaybackTrackPosition(ULONG stream, LONGLONG position) {
    if (s_.manager_ == nullptr) return E_FAIL;
    return s_.kernel_->StudioSetPlaybackTrackPosition(stream, position);
}

HRESULT CStudioPlayer::AddRecordSegment(ULONG stream, LONGLONG start, LONGLONG end, ULONG word) {
    if (s_.manager_ == nullptr) return E_FAIL;
    // The kernel takes the word as a signed value; the cast keeps its bits, so 0xFFFFFFFF arrives
    // as -1.
    return s_.kernel_->StudioAddRecordSegment(stream, start, end, static_cast<LONG>(word));
}

HRESULT CStudioPlayer::IsPlaybackReady(LONG* ready) {
    if (ready == nullptr) return E_POINTER;
    *ready = s_.IsPlaybackReady() ? 1 : 0;
    return S_OK;
}

HRESULT CStudioPlayer::IsPlaybackStalled(LONG* stalled) {
    if (stalled == nullptr) return E_POINTER;
    *stalled = s_.IsPlaybackStalled() ? 1 : 0;
    return S_OK;
}

HRESULT CStudioPlayer::SetClipCounterObject(ITarnClipCounter* counter) {
    s_.SetClipCounter(counter);
    return S_OK;
}

// Answers in one of two ways. While a chase mode is set, audio runs exactly when the chase is
// locked, and the transport mode is not consulted. Otherwise the transport mode decides, together
// with playback readiness.
HRESULT CStudioPlayer::IsAudioRunning(LONG* running) {
    if (running == nullptr) return E_POINTER;
    if (s_.chaseMode_.load() != TarnCM_OFF) {
        *running = s_.chaseLocked_.load() != 0 ? 1 : 0;
        return S_OK;
    }
    const LONG mode = s_.mode_.load();
    // Playing, with or without recording, counts as running only once playback is ready. Recording
    // alone does not wait for it: TarnSM_RECORD answers 1 even while playbackReady_ is false.
    const bool play = mode == TarnSM_PLAY || mode == (TarnSM_PLAY | TarnSM_RECORD);
    *running = mode == TarnSM_RECORD || (s_.playbackReady_.load() && play) ? 1 : 0;
    return S_OK;
}

HRESULT CStudioPlayer::GetJogOption(LONG* option) {
    if (option == nullptr) return E_POINTER;
    *option = 0;
    return S_OK;
}

HRESULT CStudioPlayer::SetPendingOffset(LONGLONG ticks) {
    // The offset is stored under the interrupt lock. A second call before it is used replaces the
    // first value; the two are not added.
    std::lock_guard lock(s_.interruptLock_);
    s_.pendingOffset_ = ticks;
    return S_OK;
}

// Works in two phases: each stream is marked with its pending switch, then one commit makes them
// take effect together. Committing inside the loop would let the tracks switch one after another.
// Any non-zero argument is passed on as 1.
HRESULT CStudioPlayer::SwitchPlaybackTracks(LONG on) {
    if (s_.manager_ == nullptr) return E_FAIL;
    for (ULONG stream : s_.PlaybackStreams())
        s_.kernel_->StudioSetPlaybackTrackPendingSwitch(stream, on != 0 ? 1 : 0);
    s_.kernel_->StudioCommitPlaybackTrackSwitches();
    return S_OK;
}

HRESULT CStudioPlayer::OpenPlaybackTraceFile(const OLECHAR* path) {
    if (path == nullptr) return E_INVALIDARG;
    // The file is opened before its address is given to the two threads, so neither can see a file
    // that is not open yet. If opening fails, the threads are left as they were.
    if (!s_.playbackTraceFile_.Open(platform::Utf16ToUtf8(path))) return E_FAIL;
    if (s_.playback_) {
        s_.playback_->SendThread().playbackTrace.store(&s_.playbackTraceFile_);
        s_.playback_->ReceiveThread().playbackTrace.store(&s_.playbackTraceFile_);
    }
    return S_OK;
}

HRESULT CStudioPlayer::GetTarnAudioData2(tagTarnStreamDataType type, LONGLONG sac, ULONG length,
                                         ITarnAudioData2** out) {
    if (s_.manager_ == nullptr) return E_FAIL;
    return s_.manager_->GetTarnAudioData2(type, sac, length, out);
}

HRESULT CStudioPlayer::GetTarnGainSegments(ULONG count, ITarnGainSegments** out) {
    if (s_.manager_ == nullptr) return E_FAIL;
    return s_.manager_->GetTarnGainSegments(count, out);
}

// ---- the interrupt's cache fill and the flush of a stop ---------------------------------------

int CStudioPlayer::FillPlayback(tagTarnSyncMode mode) {
    // With no playback the interrupt must not be held up, so the cache is reported as ready.
    if (!s_.playback_) return IStudioInterruptWork::kCacheReady;
    CStudioState::Frame f;
    s_.ReadRates(f);
    PlaybackFillContext c;
    c.mode = mode;
    c.tps = f.tps;
    c.tpf = f.tpf;
    c.rateFactor = SamplingRateFactor(f.rate).value_or(1);
    {
        // Held just long enough to copy one set of loop points. A temporary loop takes precedence
        // over the normal one, even if both are on.
        std::lock_guard lock(s_.loopPointsLock_);
        const CStudioState::LoopPoints& points =
            s_.temporaryLoop_.on ? s_.temporaryLoop_ : s_.loop_;
        c.loopOn = points.on;
        c.loopIn = points.in;
        c.loopOut = points.out;
    }
    c.frameAlignedLoops = s_.frameAlignedLoops_.load();
    c.scanStep = s_.scanStep_.load();
    // True only while chasing without a lock and with silent chasing enabled; once the chase
    // locks, the flag turns false.
    c.silentChase = s_.chaseMode_.load() != TarnCM_OFF && s_.chaseLocked_.load() == 0 &&
                    s_.silentChasing_.load() != 0;
    c.playbackReady = s_.playbackReady_.load();
    // The stream list is passed by address, not copied, so it has to stay unchanged until the fill
    // returns.
    c.streams = &s_.irqPlayback_;
    c.statistics = s_.StatisticsFeed();
    return s_.playback_->FillPlaybackCache(c);
}

// Brings playback streaming to rest at the current position: the cache is flushed first, then the
// recorded loop wraps are cleared, and last the kernel's loop play is switched off. Without a
// manager the first two steps still happen.
void CStudioPlayer::FlushPlaybackStreaming() {
    if (!s_.playback_) return;
    LONGLONG internal = 0;
    {
        std::lock_guard lock(s_.positionLock_);
        internal = s_.internalTime_;
    }
    // The internal time is in ticks and the flush expects samples: 48000 ticks at 200 ticks per
    // sample is sample 240. The lock is released before this call and taken again below.
    s_.playback_->FlushPlayback(s_.irqPlayback_, internal / s_.TicksPerSample());
    {
        std::lock_guard lock(s_.positionLock_);
        s_.forwardLoops_.clear();
        s_.reverseLoops_.clear();
    }
    // Loop play off, whatever the kernel was last told.
    if (s_.manager_ == nullptr) return;
    // The tracks stay locked while the loop goes through them, so the kernel does not run with
    // some tracks looping and others not. The unlock must follow on each path.
    s_.kernel_->StudioLockPlaybackTracks();
    for (ULONG stream : s_.irqPlayback_) s_.kernel_->StudioEnablePlaybackTrackLoopPlay(stream, 0);
    s_.kernel_->StudioUnlockPlaybackTracks();
    // Brings the remembered loop state in line with what the kernel was just told: off, with an
    // invalid start.
    s_.lastLoopPlay_ = 0;
    s_.lastLoopStart_ = CTimeValue::Invalid.GetTicks();
}

// ---- what the playback streaming asks of the studio --------------------------------------------

IStudioKernel* CStudioPlayer::StreamingKernel() {
    return s_.kernel_;
}

tagTarnSyncMode CStudioPlayer::StreamingMode() {
    return static_cast<tagTarnSyncMode>(s_.mode_.load());
}

void CStudioPlayer::AddStreamingLoop(bool reverse, LONGLONG in, LONGLONG out, ULONG track) {
    // Wraps are kept apart by direction. If track 3 reports first, its later wraps are added while
    // those of track 4 are ignored, because the front entry names track 3. FlushPlaybackStreaming
    // empties both lists, after which another track may become the first.
    std::lock_guard lock(s_.positionLock_);
    std::vector<CStudioState::CLoop>& loops = reverse ? s_.reverseLoops_ : s_.forwardLoops_;
    // One record per wrap: the first track's.
    if (loops.empty() || loops.front().track == track) loops.push_back({in, out, track});
}

// Copies the first entry that has the stream as either of its two members. On false, entry is left
// untouched. On true, the caller owns one reference per process and must release each of them.
bool CStudioPlayer::CopyExtraProcessEntry(ULONG stream, ExtraProcessCopy& entry) {
    const auto s = static_cast<LONG>(stream);
    std::lock_guard lock(s_.extraProcessLock_);
    for (const CStudioState::ExtraProcessEntry& e : s_.extraProcesses_) {
        if (e.first != s && e.second != s) continue;
        entry.first = e.first;
        entry.second = e.second;
        entry.processes = e.processes;
        // The references are added before the lock is dropped, so the processes outlive a removal
        // of the entry.
        for (ITarnExtraProcess* p : entry.processes) p->AddRef();
        return true;
    }
    return false;
}

void CStudioPlayer::ResetExtraProcesses() {
    // The reset calls are made with the lock held, which keeps the list stable without taking
    // references.
    std::lock_guard lock(s_.extraProcessLock_);
    for (const CStudioState::ExtraProcessEntry& e : s_.extraProcesses_)
        for (ITarnExtraProcess* p : e.processes) p->ResetExtraProcess();
}

void CStudioPlayer::ProcessRecord(bool all) {
    // Does nothing when the studio has no record path.
    if (s_.record_) s_.record_->OnProcessRecord(all);
}

}  // namespace tarn::studio
