/*
 * Lets a studio run without real hardware: one object acts as both its manager and its kernel, and
 * the test owns it. A studio's track calls end in Record and its mixer, patch and dither calls in
 * Surface, which log the arguments so that Count, Calls and surfaceCalls can be checked; the
 * answers come from public fields the test sets beforehand. Audio packets are allocated, queued,
 * held and given back here, with FillRecord and RefuseRecord playing the recording engine.
 * Interrupt drives a studio that InsertStudio has put in the map. mapLock guards that map, logLock
 * the call logs and kernelLock the packet lists, while most answer fields are read without a lock
 * and should be set before other threads run.
 */
#pragma once
// The manager as a studio sees it, for tests and benchmarks: records every kernel call it is
// asked (or only counts them), answers what the test sets, and plays the manager's interrupt
// thread over its studio map.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "tarn/studio/studio.h"

namespace tarn::studio::fakes {

// Supplies the reference counting for whatever interfaces a fake implements, leaving only their
// own methods to write. Reaching 0 has no effect beyond the number, so a test can read refs after
// the studio has let go.
template <typename... Interfaces>
class Counted : public Interfaces... {
public:
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }  // owned by the test, never deleted here
    // Starts at 1 for the test's own reference; a user that balances AddRef and Release brings it
    // back to 1.
    std::atomic<ULONG> refs{1};
};

class FakeManagerUnknown : public Counted<IUnknown> {
public:
    // Refuses every interface and leaves the out pointer unwritten, so callers have to go by the
    // result.
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
};

// Takes any arguments and does nothing. The metering macro further down uses it to mark its
// parameters as used.
template <typename... T>
void Ignore(const T&...) {}

// The studio behind any of its interfaces (the caller holds the studio).
inline CStudio* StudioOf(IUnknown* face) {
    // Asks for ITarnStudio first, because a face may be any of the studio's interfaces and its
    // address need not be that of the CStudio. A null face or a refused query gives null.
    ITarnStudio* studio = nullptr;
    if (face == nullptr || FAILED(face->QueryInterface(IID_ITarnStudio, reinterpret_cast<void**>(&studio))))
        return nullptr;
    // Gives back the reference QueryInterface added. The pointer stays valid only through the
    // reference the caller already holds.
    studio->Release();
    // The cast is unchecked, so the face must belong to a real CStudio and not to some other
    // implementation of ITarnStudio.
    return static_cast<CStudio*>(studio);
}

// One logged kernel call. The two numbers hold the arguments in the form the logging method chose,
// with 0 where there is none, and stream is kNoStream for calls that concern no single track.
struct KernelCall {
    // Only the pointer is kept, so the name must outlive the log; the methods here pass string
    // literals.
    const char* op;
    ULONG stream;
    LONGLONG a;
    LONGLONG b;
    friend bool operator==(const KernelCall& x, const KernelCall& y) {
        // Names are compared by their text, since equal literals in different places need not
        // share an address.
        return std::strcmp(x.op, y.op) == 0 && x.stream == y.stream && x.a == y.a && x.b == y.b;
    }
};

class FakeStudioManager : public IStudioManager, public IStudioKernel {
public:
    // Every studio's kernel is the fake itself, which the test owns.
    std::shared_ptr<IStudioKernel> OpenStudioKernel(ULONG_PTR) override {
        // The aliasing constructor with an empty owner gives a non-null pointer that counts and
        // deletes nothing. The fake must therefore outlive each studio that holds this kernel.
        return std::shared_ptr<IStudioKernel>(std::shared_ptr<void>(), this);
    }
    // Marks a logged call without a track. As the stream argument of Count it means any stream.
    static constexpr ULONG kNoStream = 0xFFFFFFFF;

    IUnknown* ManagerUnknown() override { return &unknown; }
    HRESULT GetSamplingRate(tagTarnSamplingRate* r) override {
        *r = rate;
        return S_OK;
    }
    HRESULT GetBufferCapacity(ULONG channels, tagTarnSamplingRate, ULONG* samples) override {
        // Only a question about one channel is answered; for other counts the capacity is left
        // unwritten.
        if (channels != 1) return E_INVALIDARG;
        *samples = capacity;
        return capacityResult;
    }
    bool IsDspCardPlatform() override { return dspCard; }
    bool GetDspCardDelayFlag() override { return dspDelay; }
    HRESULT InsertStudio(ULONG_PTR handle, CStudio* studio) override {
        // Inserting and removing need the map exclusively, while Interrupt holds it shared for the
        // length of its call.
        std::unique_lock lock(mapLock);
        // A second insert under the same handle replaces the first studio. The map does not own
        // what it points to.
        map[handle] = studio;
        return S_OK;
    }
    HRESULT RemoveStudio(ULONG_PTR handle) override {
        // Waits until running interrupts have returned, so once this is done Interrupt can no
        // longer reach the studio. Calling it from inside an interrupt on the same thread would
        // deadlock.
        std::unique_lock lock(mapLock);
        map.erase(handle);
        return S_OK;
    }
    HRESULT DeleteStudio(ULONG_PTR handle) override {
        // Only notes the handle: the studio is neither destroyed nor taken out of the map.
        std::lock_guard lock(logLock);
        deleted.push_back(handle);
        return S_OK;
    }
    // Playback streams 0 to 407 exist, and record streams 0 to 383; a test for a refused stream
    // can use 408 or 384.
    bool IsPlaybackStreamAvailable(ULONG_PTR, ULONG stream) override { return stream < 408; }
    bool IsRecordStreamAvailable(ULONG_PTR, ULONG stream) override { return stream < 384; }
    HRESULT AddEffectToStudio(ULONG_PTR, ITarnEffect*) override { return addEffectResult; }
    HRESULT RemoveEffectFromStudio(ULONG_PTR, ITarnEffect*) override { return removeEffectResult; }
    HRESULT GetPellixLoggingConfiguration(ULONG_PTR, PellixLoggingConfiguration* c) override {
        // Fixed, whatever sampling rate the test has put in the rate field.
        c->samplingRate = 48000;
        return S_OK;
    }
    HRESULT EnablePellixLogging(ULONG_PTR, bool enable) override {
        // Counts switching on and switching off alike, but only switching on can be made to fail
        // through loggingResult.
        ++loggingCalls;
        return enable ? loggingResult : S_OK;
    }
    HRESULT GetTarnAudioData2(tagTarnStreamDataType type, LONGLONG sac, ULONG length,
                              ITarnAudioData2** out) override {
        // Audio buffers come from the memory manager the test supplies; until one is set, each
        // request fails without touching the out pointer.
        if (memory == nullptr) return E_FAIL;
        return memory->GetTarnAudioData2(type, sac, length, out);
    }
    HRESULT GetTarnGainSegments(ULONG, ITarnGainSegments**) override { return E_FAIL; }
    HRESULT FreeAudioDataPool() override { return S_OK; }
    HRESULT FreeGainSegmentsPool() override { return S_OK; }

    // ---- transport queries
    TimeCodeType GetTimeCodeType() override { return frameType; }
    HRESULT GetStudioPlatformType(ULONG_PTR, LONG* code) override {
        *code = platform;
        return S_OK;
    }
    HRESULT GetRunningMode(tagTarnRunningMode* mode) override {
        *mode = running;
        return S_OK;
    }
    HRESULT GetTransitProcessingDelay(ULONG_PTR, ULONG* samples, LONG, LONG) override {
        *samples = transitDelay;
        return S_OK;
    }
    HRESULT GetIOLatency(ULONG* samples) override {
        *samples = ioLatency;
        return S_OK;
    }
    HRESULT RequestTimeCodeOutput(LONG requested, LONG applyNow) override {
        // Both flags are logged as numbers, the request first and applyNow second.
        return Record("RequestTimeCodeOutput", kNoStream, requested, applyNow);
    }
    HRESULT SendLTCTimeCode(const BYTE* record) override {
        // Copies as many bytes as lastLtc holds, 20, so the record must be at least that long. The
        // log entry carries no bytes; a test looks at lastLtc for the last record sent.
        std::memcpy(lastLtc, record, sizeof lastLtc);
        return Record("SendLTCTimeCode", kNoStream, 0, 0);
    }
    LONGLONG GetLTCInTime() override { return 0; }
    HRESULT SetTimeCodeDirection(LONG reverse) override {
        return Record("SetTimeCodeDirection", kNoStream, reverse, 0);
    }
    HRESULT GetEngineLoad(FLOAT* current, FLOAT* peak) override {
        *current = load;
        *peak = peakLoad;
        return S_OK;
    }
    HRESULT GetRecordStreamGroupFlag(ULONG_PTR, ULONG stream, LONG* flag) override {
        *flag = stream < groupFlags.size() ? groupFlags[stream] : 0;
        return S_OK;
    }

    // ---- kernel track operations
    HRESULT StudioComputePlaybackTrackPosition(ULONG stream, LONGLONG target,
                                               LONGLONG* position) override {
        // The answer is kernelPosition whatever the target was. The position is written and the
        // call logged even when computeResult is a failure, so a test can check that the studio
        // ignores the value then.
        lastComputeTarget = target;
        *position = kernelPosition;
        Record("ComputePlaybackTrackPosition", stream, target, 0);
        return computeResult;
    }
    HRESULT StudioSetPlaybackTrackPosition(ULONG stream, LONGLONG p) override {
        return Record("SetPlaybackTrackPosition", stream, p, 0);
    }
    HRESULT StudioGetPlaybackTrackPosition(ULONG stream, LONGLONG* p) override {
        *p = stream < trackPositions.size() ? trackPositions[stream] : trackPosition;
        // The stream's own entry in trackPositions wins, and streams past its end get the common
        // trackPosition. Reads are logged too, so they count in callCount.
        return Record("GetPlaybackTrackPosition", stream, 0, 0);
    }
    HRESULT StudioGetRecordTrackPosition(ULONG stream, LONGLONG* p) override {
        *p = recordTrackPosition;
        return Record("GetRecordTrackPosition", stream, 0, 0);
    }
    HRESULT StudioSetPlaybackTrackReverse(ULONG stream, LONG flag) override {
        return Record("SetPlaybackTrackReverse", stream, flag, 0);
    }
    HRESULT StudioSetPlaybackTrackState(ULONG stream, LONG enable, LONGLONG start, LONGLONG end,
                                        LONG mode) override {
        // A log entry has room for only two numbers, here enable and start. The end and the mode
        // are kept in these fields instead, which hold the latest call on whichever stream it was.
        lastTrackStart = start;
        lastTrackEnd = end;
        lastTrackMode = mode;
        return Record("SetPlaybackTrackState", stream, enable, start);
    }
    HRESULT StudioSetRecordTrackState(ULONG stream, LONG enable, LONGLONG start) override {
        return Record("SetRecordTrackState", stream, enable, start);
    }
    HRESULT StudioEnablePlaybackTrackVarispeed(ULONG stream, LONG flag) override {
        return Record("EnablePlaybackTrackVarispeed", stream, flag, 0);
    }
    HRESULT StudioEnablePlaybackTrackVarispeedFilter(ULONG stream, LONG flag) override {
        return Record("EnablePlaybackTrackVarispeedFilter", stream, flag, 0);
    }
    HRESULT StudioSetPlaybackTrackSpeedRatio(ULONG stream, FLOAT ratio) override {
        // Logged in thousandths with the rest cut off: a ratio of 0.5 appears as 500.
        return Record("SetPlaybackTrackSpeedRatio", stream, static_cast<LONGLONG>(ratio * 1000), 0);
    }
    HRESULT StudioGetPlaybackTrackSpeedRatio(ULONG stream, FLOAT* ratio) override {
        *ratio = kernelSpeedRatio;
        // Every stream reports kernelSpeedRatio, no matter what was set. With the default, a
        // SetSpeedRatio(0.5) on a studio with playback streams ends with 0.5 requested and 1.0 as
        // the track ratio.
        return Record("GetPlaybackTrackSpeedRatio", stream, 0, 0);
    }
    HRESULT StudioSetPlaybackTrackScrubQuality(ULONG stream, LONG q) override {
        return Record("SetPlaybackTrackScrubQuality", stream, q, 0);
    }
    HRESULT StudioSetScrubQuality(ULONG stream, LONG q) override {
        return Record("SetScrubQuality", stream, q, 0);
    }
    HRESULT StudioEnablePlaybackTrackLoopPlay(ULONG stream, LONG flag) override {
        return Record("EnablePlaybackTrackLoopPlay", stream, flag, 0);
    }
    HRESULT StudioSetPlaybackTrackLoopStart(ULONG stream, LONGLONG start) override {
        return Record("SetPlaybackTrackLoopStart", stream, start, 0);
    }
    HRESULT StudioSetPlaybackTrackLoopPlayLength(ULONG stream, LONG length) override {
        return Record("SetPlaybackTrackLoopPlayLength", stream, length, 0);
    }
    HRESULT StudioSetPlaybackTrackLoopPlayNumberOfLoop(ULONG stream, LONG count) override {
        return Record("SetPlaybackTrackLoopPlayNumberOfLoop", stream, count, 0);
    }
    HRESULT StudioSetPlaybackTrackOffset(ULONG stream, LONGLONG increment) override {
        return Record("SetPlaybackTrackOffset", stream, increment, 0);
    }
    HRESULT StudioSetPlaybackTrackPendingSwitch(ULONG stream, LONG flag) override {
        return Record("SetPlaybackTrackPendingSwitch", stream, flag, 0);
    }
    HRESULT StudioStopPlaybackProcessing() override {
        // The stop is logged before the chosen result is returned, so a refused one appears as
        // well. EnableVarispeedFilter then makes no further kernel call, which the log shows by
        // the absence of a start.
        Record("StopPlaybackProcessing", kNoStream, 0, 0);
        return stopProcessingResult;
    }
    HRESULT StudioStartPlaybackProcessing() override {
        return Record("StartPlaybackProcessing", kNoStream, 0, 0);
    }
    HRESULT StudioLockPlaybackTracks() override {
        return Record("LockPlaybackTracks", kNoStream, 0, 0);
    }
    HRESULT StudioUnlockPlaybackTracks() override {
        return Record("UnlockPlaybackTracks", kNoStream, 0, 0);
    }
    HRESULT StudioApplyPlaybackTrackOffsets() override {
        return Record("ApplyPlaybackTrackOffsets", kNoStream, 0, 0);
    }
    HRESULT StudioCommitPlaybackTrackSwitches() override {
        return Record("CommitPlaybackTrackSwitches", kNoStream, 0, 0);
    }
    HRESULT StudioResetHostSamplePosition() override {
        return Record("ResetHostSamplePosition", kNoStream, 0, 0);
    }
    HRESULT StudioGetVarispeedLimit(ULONG* limit) override {
        // A chosen failure leaves the limit unwritten, which lets a test check that
        // GetVarispeedLimit itself supplies the 0. This query is not logged.
        if (FAILED(varispeedLimitResult)) return varispeedLimitResult;
        *limit = 8;
        return S_OK;
    }
    bool StudioCheckCommunicationOverload() override {
        // The check is logged, so a test can count how often the studio asks as well as choose the
        // answer.
        Record("CheckCommunicationOverload", kNoStream, 0, 0);
        return overload;
    }
    HRESULT StudioPurgeSilentCrosspoints(ULONG_PTR) override {
        return Record("PurgeSilentCrosspoints", kNoStream, 0, 0);
    }
    HRESULT StudioBeginPlaybackUpdate(ULONG_PTR handle) override {
        // The handle is logged as the first number, which shows which studio opened the update.
        // Begin and end share one result, so they fail together.
        Record("BeginPlaybackUpdate", kNoStream, static_cast<LONGLONG>(handle), 0);
        return playbackUpdateResult;
    }
    HRESULT StudioEndPlaybackUpdate(ULONG_PTR handle) override {
        Record("EndPlaybackUpdate", kNoStream, static_cast<LONGLONG>(handle), 0);
        return playbackUpdateResult;
    }

    // ---- playback streaming
    HRESULT GetAudioMode(tagTarnAudioMode* mode) override {
        *mode = audioMode;
        return S_OK;
    }
    HRESULT StudioGetPlaybackTrackForwardLength(ULONG stream, ULONG* n) override {
        // Tests may change the lengths while a studio thread reads them if they hold kernelLock
        // too. Streams past the end of the list have length 0.
        std::lock_guard lock(kernelLock);
        *n = stream < forwardLengths.size() ? forwardLengths[stream] : 0;
        return S_OK;
    }
    HRESULT StudioGetPlaybackTrackBackwardLength(ULONG stream, ULONG* n) override {
        std::lock_guard lock(kernelLock);
        *n = stream < backwardLengths.size() ? backwardLengths[stream] : 0;
        return S_OK;
    }
    HRESULT StudioIsPlaybackTrackReversed(ULONG, LONG* reversed) override {
        *reversed = kernelReversed;
        return S_OK;
    }
    HRESULT StudioGetPlaybackTrackLoopCount(ULONG, LONG* count) override {
        *count = loopCount;
        return S_OK;
    }
    HRESULT StudioResetPlaybackPositions() override {
        return Record("ResetPlaybackPositions", kNoStream, 0, 0);
    }
    // The range the kernel latched per track: none (-1, -1) unless a test sets one.
    HRESULT StudioGetPlaybackTrackPositions(ULONG stream, LONGLONG* current,
                                            LONGLONG* posted) override {
        std::lock_guard lock(kernelLock);
        // Looked up with find, since indexing the map would add a (0, 0) entry for each track
        // asked about. The pair is written even when latchedPositionsAnswer is a failure.
        const auto it = latchedPositions.find(stream);
        *current = it == latchedPositions.end() ? -1 : it->second.first;
        *posted = it == latchedPositions.end() ? -1 : it->second.second;
        return latchedPositionsAnswer;
    }
    HRESULT StudioPostPlaybackTrackPosition(ULONG stream, LONGLONG p) override {
        return Record("PostPlaybackTrackPosition", stream, p, 0);
    }
    HRESULT StudioPostPlaybackTrackEndPosition(ULONG stream, LONGLONG p) override {
        return Record("PostPlaybackTrackEndPosition", stream, p, 0);
    }
    HRESULT StudioCommitPlaybackPositions() override {
        return Record("CommitPlaybackPositions", kNoStream, 0, 0);
    }
    // The fake kernel keeps every queued packet (in queue order) and holds it until told.
    HRESULT StudioQueuePlaybackPacket(__tagTarnKernelAudioPacket* p) override {
        std::lock_guard lock(kernelLock);
        // The fields are copied, so the entry stays readable after the packet has been freed or
        // reused. Lengths are turned into samples of 4 bytes: 1024 bytes count as 256.
        queued.push_back({p->trackIndex, p->direction, p->sequence, p->start, p->byteLength / 4,
                          p->content});
        // With holdQueued off the packet counts as finished at once and a wait on it answers
        // immediately. With it on, the packet stays busy until ReleaseHeld.
        if (holdQueued) held.push_back(p);
        // A failing queueResult does not undo the entry, so Queued also lists packets the studio
        // was told were refused.
        return queueResult;
    }
    HRESULT StudioFlushPlaybackTrack(ULONG stream) override {
        return Record("FlushPlaybackTrack", stream, 0, 0);
    }
    HRESULT StudioApplyTrackFlushes() override {
        return Record("ApplyTrackFlushes", kNoStream, 0, 0);
    }
    HRESULT AllocKernelAudioPacket(__tagTarnKernelAudioPacket** p, ULONG bytes) override {
        std::lock_guard lock(kernelLock);
        // Counts down the failures still to come: with 2, the next two allocations fail without
        // writing the pointer and the third succeeds.
        if (allocFailures > 0) {
            --allocFailures;
            return E_OUTOFMEMORY;
        }
        // The memory is zeroed and has room for the 68-byte header, the payload and 4 bytes more.
        auto* packet = static_cast<__tagTarnKernelAudioPacket*>(std::calloc(1, bytes + 72));
        packet->headerSize = 68;
        // Each packet is remembered until it is freed, which is what LivePackets counts and the
        // destructor cleans up.
        live.insert(packet);
        ++allocated;
        *p = packet;
        return S_OK;
    }
    HRESULT FreeKernelAudioPacket(__tagTarnKernelAudioPacket* p) override {
        std::lock_guard lock(kernelLock);
        // Erasing answers 0 for a pointer that is not in live, and badFrees counts those.
        if (live.erase(p) == 0) ++badFrees;
        std::free(p);
        return S_OK;
    }
    HRESULT ResetKernelAudioPacket(__tagTarnKernelAudioPacket* p) override {
        // Only the header size and the state are reset; content, lengths and samples keep their
        // earlier values.
        p->headerSize = 68;
        p->state = 0;
        return S_OK;
    }
    HRESULT WaitKernelAudioPacket(__tagTarnKernelAudioPacket* p, ULONG, DWORD* result) override {
        // The hook runs before kernelLock is taken, because it may want to call ReleaseHeld or
        // FillRecord. Those take the same non-recursive lock and would deadlock under it.
        if (onWait) onWait();
        // The wait returns at once, whatever timeout was given. Being held is tested first: such a
        // packet answers 258, one given back as refused answers kPacketContentRefused, and any
        // other answers 0.
        std::lock_guard lock(kernelLock);
        *result = std::find(held.begin(), held.end(), p) != held.end() ? 258
                  : p->content == channel::kPacketContentRefused ? channel::kPacketContentRefused
                                                                 : 0;
        return S_OK;
    }
    // ---- record path
    HRESULT StudioGetRecordTrackAvailableLength(ULONG stream, ULONG* n) override {
        std::lock_guard lock(kernelLock);
        *n = stream < recordAvailable.size() ? recordAvailable[stream] : 0;
        return S_OK;
    }
    HRESULT StudioAddRecordSegment(ULONG stream, LONGLONG start, LONGLONG end, LONG word) override {
        // The segment is logged before its word is checked, and the word is not part of the entry.
        // Values other than 0 and 1 are refused.
        Record("AddRecordSegment", stream, start, end);
        return word == 0 || word == 1 ? S_OK : E_INVALIDARG;
    }
    HRESULT StudioFlushRecordTrack(ULONG stream) override {
        return Record("FlushRecordTrack", stream, 0, 0);
    }
    // Record packets stay with the fake kernel until FillRecord lets them go.
    HRESULT StudioQueueRecordPacket(__tagTarnKernelAudioPacket* p) override {
        std::lock_guard lock(kernelLock);
        // Copies the packet as it was queued, so the entry shows the room asked for and not the
        // length FillRecord gives it later.
        recordQueued.push_back({p->trackIndex, p->direction, p->sequence, p->start,
                                p->byteLength / 4, p->content});
        // A record packet goes into two lists: recordHeld keeps the order in which FillRecord and
        // RefuseRecord take packets, and held makes a wait on it report that it is busy.
        // holdQueued plays no part here.
        recordHeld.push_back(p);
        held.push_back(p);
        return S_OK;
    }
    HRESULT StudioSetRecordTrackAlignmentDelay(ULONG stream, LONGLONG d) override {
        return Record("SetRecordTrackAlignmentDelay", stream, d, 0);
    }
    HRESULT StudioSetRecordTrackMaxAlignmentDelay(ULONG stream, LONGLONG d) override {
        return Record("SetRecordTrackMaxAlignmentDelay", stream, d, 0);
    }
    HRESULT StudioGetRecordTrackStall(ULONG stream, LONG* flag) override {
        *flag = stream < recordStalls.size() ? recordStalls[stream] : 0;
        return S_OK;
    }
    HRESULT StudioClearRecordTrackStall(ULONG stream) override {
        // Clears the test's own flag, so the stall stays gone until the test sets it again.
        if (stream < recordStalls.size()) recordStalls[stream] = 0;
        return S_OK;
    }
    // The fake kernel records: the oldest `count` queued record packets are filled with a
    // counting ramp (sample i of position p holds (p + i) / 32768, truncated to 16 bits) from
    // each stream's record position, and let go. `samples` below a packet's room closes it
    // early; from position `flip` on every sample is wrong.
    void FillRecord(std::size_t count, ULONG samples = 0xFFFFFFFF, LONGLONG flip = -1) {
        std::lock_guard lock(kernelLock);
        // Stops early when there are fewer packets than asked for, so a large count simply empties
        // the queue.
        for (std::size_t i = 0; i < count && !recordHeld.empty(); ++i) {
            __tagTarnKernelAudioPacket* p = recordHeld.front();
            recordHeld.erase(recordHeld.begin());
            // Leaving held is what completes the packet for WaitKernelAudioPacket. The lock is
            // kept until the samples are written, so a waiting thread cannot see a finished packet
            // half filled.
            held.erase(std::find(held.begin(), held.end(), p));
            const ULONG room = p->byteLength / 4;
            const ULONG n = std::min(room, samples);
            // A reference into the map, so the advance below is kept for the next packet. A track
            // seen for the first time starts at 0 unless the test has set its position.
            LONGLONG& at = recordPositions[p->trackIndex];
            p->start = at;
            p->byteLength = n * 4;
            // A short packet is marked by its content. With room for 256 samples, a limit of 100
            // and position 0, it gets start 0, 400 bytes and content 3, and the track's next
            // packet starts at 100.
            if (n < room) p->content = 3;
            // The samples follow directly after the 68 bytes of header.
            auto* f = reinterpret_cast<float*>(reinterpret_cast<char*>(p) + 68);
            for (ULONG k = 0; k < n; ++k) {
                // Positions from flip on are shifted by 7: with flip at 10, position 9 holds the
                // value for 9 and position 10 the value for 17. Any negative flip turns this off.
                const LONGLONG v = flip >= 0 && at + k >= flip ? at + k + 7 : at + k;
                // Only the low 16 bits are used, read as signed: position 32767 gives just under
                // 1.0, position 32768 gives -1.0, and the ramp repeats every 65536 samples. Each
                // of these values is exact in a float, so a test may compare for equality.
                f[k] = static_cast<float>(static_cast<std::int16_t>(v & 0xFFFF)) / 32768.0f;
            }
            at += n;
        }
    }
    // The fake kernel refuses the oldest `count` queued record packets, as an engine that
    // cannot take them does: given back done, their content and length as they were.
    void RefuseRecord(std::size_t count) {
        // The stream's record position is not advanced, so the next packet that is filled carries
        // on where the last filled one ended.
        std::lock_guard lock(kernelLock);
        for (std::size_t i = 0; i < count && !recordHeld.empty(); ++i) {
            __tagTarnKernelAudioPacket* p = recordHeld.front();
            recordHeld.erase(recordHeld.begin());
            held.erase(std::find(held.begin(), held.end(), p));
            // Set under the lock, after the packet has left held, so the next wait on it answers
            // with this value.
            p->content = channel::kPacketContentRefused;
        }
    }
    std::size_t RecordHeld() const {
        // Locked because studio threads may be queueing record packets while the test asks.
        std::lock_guard lock(kernelLock);
        return recordHeld.size();
    }

    // ---- chase
    LONG GetChaseSource() override { return chaseSource; }
    LONGLONG GetTimeCodeInTime(LONG source) override {
        // Sources outside 0 to 3 give the invalid time, the same answer as an input the test has
        // not set.
        return source >= 0 && source < 4 ? timeCodeIn[source] : CTimeValue::Invalid.GetTicks();
    }
    ULONG GetTimeCodeInCount() override { return timeCodeInCount; }
    bool IsTimeCodePresent() override { return timeCodePresent; }
    HRESULT SetVarispeedMode(tagTarnVarispeedMode mode) override {
        return Record("SetVarispeedMode", kNoStream, mode, 0);
    }
    HRESULT SetVarispeedRatio(FLOAT ratio) override {
        // The exact ratio is kept here, since the log entry holds only whole millionths: 1.5
        // appears there as 1500000.
        varispeedRatios.push_back(ratio);
        return Record("SetVarispeedRatio", kNoStream, static_cast<LONGLONG>(ratio * 1e6), 0);
    }

    // The kernel lets go of every packet it holds.
    void ReleaseHeld() {
        // The packets stay allocated and belong to the studio, which still has to free them; only
        // a wait on them now stops reporting them as busy.
        std::lock_guard lock(kernelLock);
        held.clear();
    }
    // A copy of the packet fields the tests check, taken at the moment of queueing; samples is the
    // byte length divided by 4.
    struct QueuedPacket {
        ULONG track;
        ULONG direction;
        ULONG sequence;
        LONGLONG start;
        ULONG samples;
        ULONG content;
    };
    std::vector<QueuedPacket> Queued() const {
        // Returns a copy made under the lock, so the test can go through it while the studio keeps
        // queueing.
        std::lock_guard lock(kernelLock);
        return queued;
    }
    std::size_t LivePackets() const {
        // The packets allocated and not yet freed. A test that expects 0 after a studio is gone
        // finds leaked packets this way.
        std::lock_guard lock(kernelLock);
        return live.size();
    }
    ~FakeStudioManager() {
        // Frees what the studio left behind. No lock is taken, so threads using the fake must have
        // ended by now.
        for (auto* p : live) std::free(p);
    }

    // What the manager's interrupt thread does: find the studio under the map lock, call it.
    // `nullBuffers`: as a software timecode generator calls, without LTC or VITC bytes.
    bool Interrupt(ULONG_PTR handle, ULONG count = 1, LONGLONG lxi = 0, LONGLONG lri = 0,
                   LONGLONG vli = 0, bool nullBuffers = false) {
        // The shared lock covers the whole call into the studio. Interrupts of different studios
        // can overlap, but none can be removed from the map while it is being called.
        std::shared_lock lock(mapLock);
        const auto it = map.find(handle);
        // An unknown handle gives false and calls nothing, which is how a test sees that a studio
        // has left the map.
        if (it == map.end()) return false;
        // Both buffers are zeroed and live only for this call, so the studio may not keep pointers
        // to them.
        BYTE ltc[8]{}, vitc[8]{};
        it->second->Transport().OnSyncInterrupt(lxi, lri, vli, nullBuffers ? nullptr : ltc,
                                                nullBuffers ? nullptr : vitc, count);
        // True says only that the studio was called; the result of its interrupt is dropped.
        return true;
    }

    // The calls recorded since the last Clear, by name (and by stream when given).
    std::size_t Count(const char* op, ULONG stream = kNoStream) const {
        // Searches the log, so with recording off it answers 0 even though callCount goes on
        // rising.
        std::lock_guard lock(logLock);
        std::size_t n = 0;
        for (const auto& c : calls)
            if (std::strcmp(c.op, op) == 0 && (stream == kNoStream || c.stream == stream)) ++n;
        return n;
    }
    std::vector<KernelCall> Calls(const char* op) const {
        // Returns copies in the order the calls were made, so the order within one operation can
        // be compared.
        std::lock_guard lock(logLock);
        std::vector<KernelCall> out;
        for (const auto& c : calls)
            if (std::strcmp(c.op, op) == 0) out.push_back(c);
        return out;
    }
    void Clear() {
        std::lock_guard lock(logLock);
        // Empties only the kernel call log and its counter. Surface calls, metering calls, queued
        // packets and the last-value fields stay as they are.
        calls.clear();
        callCount = 0;
    }

    FakeManagerUnknown unknown;
    std::shared_mutex mapLock;
    std::map<ULONG_PTR, CStudio*> map;
    // Guards calls, callCount, deleted, surfaceCalls and pellixCalls. It is mutable because Count
    // and Calls are const.
    mutable std::mutex logLock;
    std::vector<ULONG_PTR> deleted;
    // Zero until the test sets it, so a studio that needs buffers has to be given a capacity
    // first.
    ULONG capacity = 0;
    HRESULT capacityResult = S_OK;
    bool dspCard = false;
    bool dspDelay = false;
    HRESULT addEffectResult = S_OK;
    HRESULT removeEffectResult = S_OK;
    HRESULT loggingResult = S_OK;
    int loggingCalls = 0;

    tagTarnSamplingRate rate = TarnSR_48000;
    TimeCodeType frameType = TCT_PAL_25;
    LONG platform = TarnPT_RTXNATIVE;
    tagTarnRunningMode running = TarnRM_REALTIME;
    ULONG transitDelay = 0;
    ULONG ioLatency = 0;
    HRESULT computeResult = S_OK;
    LONGLONG kernelPosition = 0;
    LONGLONG lastComputeTarget = 0;
    LONGLONG trackPosition = 0;
    std::vector<LONGLONG> trackPositions;
    LONGLONG recordTrackPosition = 0;
    FLOAT kernelSpeedRatio = 1.0f;
    HRESULT stopProcessingResult = S_OK;
    HRESULT playbackUpdateResult = S_OK;
    // Called as a packet is waited for, before the fake kernel answers.
    std::function<void()> onWait;
    bool overload = false;
    // What the varispeed limit answers; a failure writes nothing.
    HRESULT varispeedLimitResult = S_OK;
    FLOAT load = 0;
    FLOAT peakLoad = 0;
    std::vector<LONG> groupFlags;
    LONGLONG lastTrackStart = 0;
    LONGLONG lastTrackEnd = 0;
    LONG lastTrackMode = 0;
    BYTE lastLtc[20]{};

    tagTarnAudioMode audioMode = TarnAM_PCM;
    // Guards the packet lists, the stream lengths and the latched positions. No method here holds
    // it together with logLock, so the two have no order to respect; a new method should keep to
    // that.
    mutable std::mutex kernelLock;
    std::vector<ULONG> forwardLengths;
    // What StudioGetPlaybackTrackPositions answers: the latched (current, posted) pair per track.
    std::map<ULONG, std::pair<LONGLONG, LONGLONG>> latchedPositions;
    HRESULT latchedPositionsAnswer = S_OK;
    std::vector<ULONG> backwardLengths;
    LONG kernelReversed = 0;
    LONG loopCount = 1;
    HRESULT queueResult = S_OK;
    bool holdQueued = false;
    int allocFailures = 0;
    // The total number of successful allocations. It does not fall when packets are freed;
    // LivePackets gives the current number.
    std::size_t allocated = 0;
    std::size_t badFrees = 0;
    std::vector<QueuedPacket> queued;
    // The packets a wait reports as busy: record packets, and playback packets queued while
    // holdQueued was on.
    std::vector<__tagTarnKernelAudioPacket*> held;
    std::set<__tagTarnKernelAudioPacket*> live;
    // Supplied and owned by the test.
    ITarnMemoryManager* memory = nullptr;
    std::vector<ULONG> recordAvailable;
    std::vector<LONG> recordStalls;
    std::vector<QueuedPacket> recordQueued;
    std::vector<__tagTarnKernelAudioPacket*> recordHeld;
    // The next position to record for each track. A test can preset an entry to make recording
    // start elsewhere than at 0.
    std::map<ULONG, LONGLONG> recordPositions;
    LONG chaseSource = 1;
    // Indexed by source. Inputs start out invalid, so a chase test has to set the entry of the
    // source it uses; chaseSource names entry 1 by default.
    LONGLONG timeCodeIn[4] = {CTimeValue::Invalid.GetTicks(), CTimeValue::Invalid.GetTicks(),
                              CTimeValue::Invalid.GetTicks(), CTimeValue::Invalid.GetTicks()};
    ULONG timeCodeInCount = 11;
    bool timeCodePresent = true;
    std::vector<FLOAT> varispeedRatios;

    // The COM surface's calls: (handle, operation, arguments in the order the studio gives
    // them) and Pellix positions with their handle; each answers what surfaceResults holds for
    // it (S_OK by default).
    struct SurfaceArgs {
        LONGLONG a = 0;
        LONGLONG b = 0;
        LONGLONG c = 0;
        // Gains have a field of their own so that they are compared as given, without being turned
        // into whole numbers.
        FLOAT gain = 0.0f;
        // The pointers are logged as addresses, to check that the studio passed on the caller's
        // own. They may be dangling by the time a test looks, so they should be compared and not
        // followed.
        const void* in = nullptr;
        void* out = nullptr;
        void* out2 = nullptr;
        // Compares each field, so arguments an operation does not use must be left at their
        // defaults in the expected value.
        bool operator==(const SurfaceArgs&) const = default;
    };
    struct SurfaceCall {
        ULONG_PTR handle;
        std::string op;
        SurfaceArgs args;
    };
    std::vector<SurfaceCall> surfaceCalls;
    // Results by operation name. An operation without an entry succeeds, so a test lists only the
    // ones that should fail.
    std::map<std::string, HRESULT> surfaceResults;
    std::vector<std::pair<ULONG_PTR, ULONG>> pellixCalls;
    HRESULT pellixResult = S_OK;
    bool engineStarted = false;
    LONG studioRunning = 0;
    ULONG frameSize = 0;
    HRESULT Surface(ULONG_PTR handle, const char* op, const SurfaceArgs& args) {
        std::lock_guard lock(logLock);
        // The call is logged before its result is looked up, so failing calls are listed too.
        surfaceCalls.push_back({handle, op, args});
        // Uses find so that a lookup does not add an entry to the results the test has set.
        const auto it = surfaceResults.find(op);
        return it == surfaceResults.end() ? S_OK : it->second;
    }
    // Handles are unsigned, and the braced argument lists below do not accept an implicit
    // narrowing to a signed number, so the cast is spelled out.
    static LONGLONG W(ULONG_PTR v) { return static_cast<LONGLONG>(v); }
    HRESULT IsStudioRunning(ULONG_PTR handle, LONG* running) override {
        const HRESULT hr = Surface(handle, "IsStudioRunning", {.out = running});
        // The value is written even when the chosen result is a failure, and a null pointer is
        // accepted.
        if (running != nullptr) *running = studioRunning;
        return hr;
    }
    HRESULT SetStudioPriority(ULONG_PTR handle, ULONG priority) override {
        return Surface(handle, "SetStudioPriority", {.a = priority});
    }
    HRESULT ListStudioSources(ULONG_PTR handle, bool usedOnly, ITarnSources** out) override {
        // The out pointer is only logged, as in most getters below: the caller's variable keeps
        // its old content, so a test should give it a value before the call.
        return Surface(handle, "ListStudioSources", {.a = usedOnly, .out = out});
    }
    HRESULT ListStudioTargets(ULONG_PTR handle, bool usedOnly, ITarnTargets** out) override {
        return Surface(handle, "ListStudioTargets", {.a = usedOnly, .out = out});
    }
    HRESULT AcquireStudioSource(ULONG_PTR handle, const tagTarnSOURCE* source,
                                ULONG_PTR* resource) override {
        // The source is logged by address, not by content, and no handle is written to resource.
        return Surface(handle, "AcquireStudioSource", {.in = source, .out = resource});
    }
    HRESULT AcquireStudioTarget(ULONG_PTR handle, const tagTarnTARGET* target,
                                ULONG_PTR* resource) override {
        return Surface(handle, "AcquireStudioTarget", {.in = target, .out = resource});
    }
    HRESULT ReleaseStudioResource(ULONG_PTR handle, ULONG_PTR resource) override {
        return Surface(handle, "ReleaseStudioResource", {.a = W(resource)});
    }
    HRESULT PlaybackRecordPrePatch(ULONG_PTR handle, ULONG_PTR source, ULONG_PTR target,
                                   LONG flag) override {
        return Surface(handle, "PlaybackRecordPrePatch",
                       {.a = W(source), .b = W(target), .c = flag});
    }
    HRESULT Patch(ULONG_PTR handle, ULONG_PTR source, ULONG_PTR target) override {
        return Surface(handle, "Patch", {.a = W(source), .b = W(target)});
    }
    HRESULT UnPatch(ULONG_PTR handle, ULONG_PTR source, ULONG_PTR target) override {
        return Surface(handle, "UnPatch", {.a = W(source), .b = W(target)});
    }
    HRESULT UnPatchByHandle(ULONG_PTR handle, ULONG_PTR resource) override {
        return Surface(handle, "UnPatchByHandle", {.a = W(resource)});
    }
    HRESULT ResetPatches(ULONG_PTR handle) override { return Surface(handle, "ResetPatches", {}); }
    HRESULT GetResourceState(ULONG_PTR handle, ULONG_PTR resource, LONG* state) override {
        return Surface(handle, "GetResourceState", {.a = W(resource), .out = state});
    }
    HRESULT GetResourceState2(ULONG_PTR handle, ULONG_PTR resource, LONG* state) override {
        return Surface(handle, "GetResourceState2", {.a = W(resource), .out = state});
    }
    HRESULT GetCurrentRecordStreamAudioDataFormat(ULONG_PTR handle, ULONG stream,
                                                  tagTarnAudioDataFormat* format) override {
        return Surface(handle, "GetCurrentRecordStreamAudioDataFormat",
                       {.a = stream, .out = format});
    }
    HRESULT GetNumberOfBoard(ULONG_PTR handle, ULONG* boards) override {
        return Surface(handle, "GetNumberOfBoard", {.out = boards});
    }
    HRESULT GetPeakLoad(ULONG_PTR handle, ULONG board, LONG reset, FLOAT* load) override {
        // The board comes first and the reset flag second, in the order the studio passes them.
        return Surface(handle, "GetPeakLoad", {.a = board, .b = reset, .out = load});
    }
    HRESULT GetStudioBufferingDelay(ULONG_PTR handle, ULONG* samples) override {
        return Surface(handle, "GetStudioBufferingDelay", {.out = samples});
    }
    HRESULT GetOutputLatency(ULONG_PTR handle, ULONG* samples) override {
        return Surface(handle, "GetOutputLatency", {.out = samples});
    }
    HRESULT GetHostSamplePosition(ULONG_PTR handle, LONGLONG* position) override {
        return Surface(handle, "GetHostSamplePosition", {.out = position});
    }
    HRESULT GetHostInterruptCount(ULONG_PTR handle, ULONG* count) override {
        return Surface(handle, "GetHostInterruptCount", {.out = count});
    }
    HRESULT SetPlaybackTrackCacheThreshold(ULONG_PTR handle, ULONG stream, ULONG samples) override {
        return Surface(handle, "SetPlaybackTrackCacheThreshold", {.a = stream, .b = samples});
    }
    HRESULT SetPlaybackTrackStallThreshold(ULONG_PTR handle, ULONG stream, ULONG samples) override {
        return Surface(handle, "SetPlaybackTrackStallThreshold", {.a = stream, .b = samples});
    }
    HRESULT GetMixerType(ULONG_PTR handle, ULONG* strips, ULONG* buses) override {
        // The two results need two pointers, so strips is logged as out and buses as out2.
        return Surface(handle, "GetMixerType", {.out = strips, .out2 = buses});
    }
    HRESULT GetScaledFrameSize(ULONG_PTR handle, ULONG* frame) override {
        const HRESULT hr = Surface(handle, "GetScaledFrameSize", {.out = frame});
        // As with IsStudioRunning, the value is written whatever the result; it is 0 until a test
        // sets frameSize.
        if (frame != nullptr) *frame = frameSize;
        return hr;
    }
    HRESULT SetGain(ULONG_PTR handle, ULONG strip, ULONG bus, FLOAT gain, ULONG ramp) override {
        // The gain goes into its own field, so the ramp is the third number here.
        return Surface(handle, "SetGain", {.a = strip, .b = bus, .c = ramp, .gain = gain});
    }
    HRESULT GetGain(ULONG_PTR handle, ULONG strip, ULONG bus, FLOAT* gain) override {
        return Surface(handle, "GetGain", {.a = strip, .b = bus, .out = gain});
    }
    HRESULT SetDelay(ULONG_PTR handle, ULONG strip, ULONG bus, ULONG delay) override {
        return Surface(handle, "SetDelay", {.a = strip, .b = bus, .c = delay});
    }
    HRESULT GetDelay(ULONG_PTR handle, ULONG strip, ULONG bus, ULONG* delay) override {
        return Surface(handle, "GetDelay", {.a = strip, .b = bus, .out = delay});
    }
    HRESULT GetMaxDelay(ULONG_PTR handle, ULONG* delay) override {
        return Surface(handle, "GetMaxDelay", {.out = delay});
    }
    HRESULT SetMasterGain(ULONG_PTR handle, ULONG bus, FLOAT gain, ULONG ramp) override {
        // With no strip to log, the ramp moves up to the second number, unlike in SetGain.
        return Surface(handle, "SetMasterGain", {.a = bus, .b = ramp, .gain = gain});
    }
    HRESULT GetMasterGain(ULONG_PTR handle, ULONG bus, FLOAT* gain) override {
        return Surface(handle, "GetMasterGain", {.a = bus, .out = gain});
    }
    HRESULT EnableDither(ULONG_PTR handle, ULONG bus, LONG enable) override {
        return Surface(handle, "EnableDither", {.a = bus, .b = enable});
    }
    HRESULT IsDitherEnabled(ULONG_PTR handle, ULONG bus, LONG* enabled) override {
        return Surface(handle, "IsDitherEnabled", {.a = bus, .out = enabled});
    }
    HRESULT SetMixingMode(ULONG_PTR handle, __tagTarnMixingMode mode) override {
        return Surface(handle, "SetMixingMode", {.a = mode});
    }
    HRESULT GetMixingMode(ULONG_PTR handle, __tagTarnMixingMode* mode) override {
        return Surface(handle, "GetMixingMode", {.out = mode});
    }
    HRESULT SetRoutingMixing(ULONG_PTR handle, ULONG strip, ULONG bus) override {
        return Surface(handle, "SetRoutingMixing", {.a = strip, .b = bus});
    }
    HRESULT GetRoutingMixing(ULONG_PTR handle, ULONG strip, ULONG* bus) override {
        return Surface(handle, "GetRoutingMixing", {.a = strip, .out = bus});
    }
    HRESULT SetOutputSlotGain(ULONG_PTR handle, ULONG bus, ULONG slot, FLOAT gain,
                              ULONG ramp) override {
        return Surface(handle, "SetOutputSlotGain", {.a = bus, .b = slot, .c = ramp, .gain = gain});
    }
    HRESULT GetOutputSlotGain(ULONG_PTR handle, ULONG bus, ULONG slot, FLOAT* gain) override {
        return Surface(handle, "GetOutputSlotGain", {.a = bus, .b = slot, .out = gain});
    }
    HRESULT SynchronizeLevels(ULONG_PTR handle, tagTarnSourceType type) override {
        return Surface(handle, "SynchronizeLevels", {.a = type});
    }
    HRESULT GetLevel(ULONG_PTR handle, tagTarnSourceType type, ULONG source,
                     FLOAT* level) override {
        return Surface(handle, "GetLevel", {.a = type, .b = source, .out = level});
    }
    HRESULT SetBusDither(ULONG_PTR handle, ULONG v, ULONG bus) override {
        // In the setters for one bus the value is the first number and the bus the second.
        return Surface(handle, "SetBusDither", {.a = v, .b = bus});
    }
    HRESULT SetDither(ULONG_PTR handle, ULONG v) override {
        return Surface(handle, "SetDither", {.a = v});
    }
    HRESULT GetBusDither(ULONG_PTR handle, ULONG* v, ULONG bus) override {
        // In the getters for one bus the bus is the first number, because the value is an out
        // pointer. An expected entry copied from the setter would have the bus in the wrong field.
        return Surface(handle, "GetBusDither", {.a = bus, .out = v});
    }
    HRESULT GetDither(ULONG_PTR handle, ULONG* v) override {
        return Surface(handle, "GetDither", {.out = v});
    }
    HRESULT SetBusDitherMode(ULONG_PTR handle, LONG v, ULONG bus) override {
        return Surface(handle, "SetBusDitherMode", {.a = v, .b = bus});
    }
    HRESULT SetDitherMode(ULONG_PTR handle, LONG v) override {
        return Surface(handle, "SetDitherMode", {.a = v});
    }
    HRESULT GetBusDitherMode(ULONG_PTR handle, LONG* v, ULONG bus) override {
        return Surface(handle, "GetBusDitherMode", {.a = bus, .out = v});
    }
    HRESULT GetDitherMode(ULONG_PTR handle, LONG* v) override {
        return Surface(handle, "GetDitherMode", {.out = v});
    }
    HRESULT SetBusNoiseType(ULONG_PTR handle, NoiseType v, ULONG bus) override {
        return Surface(handle, "SetBusNoiseType", {.a = v, .b = bus});
    }
    HRESULT SetNoiseType(ULONG_PTR handle, NoiseType v) override {
        return Surface(handle, "SetNoiseType", {.a = v});
    }
    HRESULT GetBusNoiseType(ULONG_PTR handle, NoiseType* v, ULONG bus) override {
        return Surface(handle, "GetBusNoiseType", {.a = bus, .out = v});
    }
    HRESULT GetNoiseType(ULONG_PTR handle, NoiseType* v) override {
        return Surface(handle, "GetNoiseType", {.out = v});
    }
    HRESULT SetBusFilterType(ULONG_PTR handle, FilterType v, ULONG bus) override {
        return Surface(handle, "SetBusFilterType", {.a = v, .b = bus});
    }
    HRESULT SetFilterType(ULONG_PTR handle, FilterType v) override {
        return Surface(handle, "SetFilterType", {.a = v});
    }
    HRESULT GetBusFilterType(ULONG_PTR handle, FilterType* v, ULONG bus) override {
        return Surface(handle, "GetBusFilterType", {.a = bus, .out = v});
    }
    HRESULT GetFilterType(ULONG_PTR handle, FilterType* v) override {
        return Surface(handle, "GetFilterType", {.out = v});
    }
    HRESULT SetBusDitherOption(ULONG_PTR handle, LONG v, ULONG bus) override {
        return Surface(handle, "SetBusDitherOption", {.a = v, .b = bus});
    }
    HRESULT SetDitherOption(ULONG_PTR handle, LONG v) override {
        return Surface(handle, "SetDitherOption", {.a = v});
    }
    HRESULT GetBusDitherOption(ULONG_PTR handle, LONG* v, ULONG bus) override {
        return Surface(handle, "GetBusDitherOption", {.a = bus, .out = v});
    }
    HRESULT GetDitherOption(ULONG_PTR handle, LONG* v) override {
        return Surface(handle, "GetDitherOption", {.out = v});
    }
    HRESULT GetDitherBusCount(ULONG_PTR handle, ULONG* v) override {
        return Surface(handle, "GetDitherBusCount", {.out = v});
    }
    HRESULT SetHostInsertClient(ULONG_PTR handle, IUnknown* client) override {
        // The client is logged by address and gets no extra reference here.
        return Surface(handle, "SetHostInsertClient", {.in = client});
    }
    HRESULT ClearHostInsertClient(ULONG_PTR handle) override {
        return Surface(handle, "ClearHostInsertClient", {});
    }
    HRESULT SetInsertInput(ULONG_PTR handle, ULONG_PTR client, ULONG channel,
                           ULONG_PTR value) override {
        // The client, the channel and the value are logged in that order.
        return Surface(handle, "SetInsertInput", {.a = W(client), .b = channel, .c = W(value)});
    }
    HRESULT ClearInsertInput(ULONG_PTR handle, ULONG channel) override {
        // The channel stays in the second field, where SetInsertInput logs it, and the first
        // remains 0. ClearInsertOutput does the same.
        return Surface(handle, "ClearInsertInput", {.b = channel});
    }
    HRESULT SetInsertOutput(ULONG_PTR handle, ULONG_PTR client, ULONG channel,
                            ULONG_PTR value) override {
        return Surface(handle, "SetInsertOutput", {.a = W(client), .b = channel, .c = W(value)});
    }
    HRESULT ClearInsertOutput(ULONG_PTR handle, ULONG channel) override {
        return Surface(handle, "ClearInsertOutput", {.b = channel});
    }
    HRESULT ResetHostInsert(ULONG_PTR handle) override {
        return Surface(handle, "ResetHostInsert", {});
    }
    bool IsEngineStarted() override { return engineStarted; }
// Defines one metering override. The call is logged as the studio's handle and the method's
// position in the list; its other arguments are passed to Ignore. The parameter list has to supply
// the name handle, and args must come in parentheses because it is used as the argument list of a
// call.
#define TARN_FAKE_PELLIX(position, tag, name, params, args)                        \
    HRESULT StudioPellixMetering##tag TARN_STUDIO_PELLIX_PARAMS params override {  \
        std::lock_guard lock(logLock);                                             \
        Ignore args;                                                               \
        pellixCalls.emplace_back(handle, position);                                \
        return pellixResult;                                                       \
    }
    // Expands the macro once for each method in the list, so the fake follows the list without
    // being edited by hand.
    TARN_PELLIX_METERING_METHODS(TARN_FAKE_PELLIX)
#undef TARN_FAKE_PELLIX

    // Off: calls are only counted (benchmarks).
    bool recording = true;
    std::vector<KernelCall> calls;
    // Rises with each recorded kernel call even while recording is off, which gives benchmarks a
    // count without the log growing.
    std::size_t callCount = 0;

private:
    // The one place where kernel calls enter the log, under logLock so that calls from several
    // threads are kept whole. It always answers S_OK; a method with a settable result ignores that
    // and returns its own.
    HRESULT Record(const char* op, ULONG stream, LONGLONG a, LONGLONG b) {
        std::lock_guard lock(logLock);
        ++callCount;
        if (recording) calls.push_back({op, stream, a, b});
        return S_OK;
    }
};

}  // namespace tarn::studio::fakes
