#pragma once
// The manager as a studio sees it, for tests and benchmarks: records every kernel call it is
// asked (or only counts them), answers what the test sets, and plays the manager's interrupt
// thread over its studio map.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "tarn/studio/studio.h"

namespace tarn::studio::fakes {

template <typename... Interfaces>
class Counted : public Interfaces... {
public:
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }  // owned by the test, never deleted here
    std::atomic<ULONG> refs{1};
};

class FakeManagerUnknown : public Counted<IUnknown> {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
};

template <typename... T>
void Ignore(const T&...) {}

struct KernelCall {
    const char* op;
    ULONG stream;
    LONGLONG a;
    LONGLONG b;
    friend bool operator==(const KernelCall& x, const KernelCall& y) {
        return std::strcmp(x.op, y.op) == 0 && x.stream == y.stream && x.a == y.a && x.b == y.b;
    }
};

class FakeStudioManager : public IStudioManager {
public:
    static constexpr ULONG kNoStream = 0xFFFFFFFF;

    IUnknown* ManagerUnknown() override { return &unknown; }
    HRESULT GetSamplingRate(tagTarnSamplingRate* r) override {
        *r = rate;
        return S_OK;
    }
    HRESULT GetBufferCapacity(ULONG channels, tagTarnSamplingRate, ULONG* samples) override {
        if (channels != 1) return E_INVALIDARG;
        *samples = capacity;
        return capacityResult;
    }
    bool IsDspCardPlatform() override { return dspCard; }
    bool GetDspCardDelayFlag() override { return dspDelay; }
    HRESULT InsertStudio(ULONG_PTR handle, CStudio* studio) override {
        std::unique_lock lock(mapLock);
        map[handle] = studio;
        return S_OK;
    }
    HRESULT RemoveStudio(ULONG_PTR handle) override {
        std::unique_lock lock(mapLock);
        map.erase(handle);
        return S_OK;
    }
    HRESULT DeleteStudio(ULONG_PTR handle) override {
        std::lock_guard lock(logLock);
        deleted.push_back(handle);
        return S_OK;
    }
    bool IsPlaybackStreamAvailable(ULONG_PTR, ULONG stream) override { return stream < 408; }
    bool IsRecordStreamAvailable(ULONG_PTR, ULONG stream) override { return stream < 384; }
    HRESULT AddEffectToStudio(ULONG_PTR, ITarnEffect*) override { return addEffectResult; }
    HRESULT RemoveEffectFromStudio(ULONG_PTR, ITarnEffect*) override { return removeEffectResult; }
    HRESULT GetPellixLoggingConfiguration(ULONG_PTR, PellixLoggingConfiguration* c) override {
        c->samplingRate = 48000;
        return S_OK;
    }
    HRESULT EnablePellixLogging(ULONG_PTR, bool enable) override {
        ++loggingCalls;
        return enable ? loggingResult : S_OK;
    }
    HRESULT GetTarnAudioData2(tagTarnStreamDataType type, LONGLONG sac, ULONG length,
                              ITarnAudioData2** out) override {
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
        return Record("RequestTimeCodeOutput", kNoStream, requested, applyNow);
    }
    HRESULT SendLTCTimeCode(const BYTE* record) override {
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
    HRESULT StudioComputePlaybackTrackPosition(ULONG_PTR, ULONG stream, LONGLONG target,
                                               LONGLONG* position) override {
        lastComputeTarget = target;
        *position = kernelPosition;
        Record("ComputePlaybackTrackPosition", stream, target, 0);
        return computeResult;
    }
    HRESULT StudioSetPlaybackTrackPosition(ULONG_PTR, ULONG stream, LONGLONG p) override {
        return Record("SetPlaybackTrackPosition", stream, p, 0);
    }
    HRESULT StudioGetPlaybackTrackPosition(ULONG_PTR, ULONG stream, LONGLONG* p) override {
        *p = stream < trackPositions.size() ? trackPositions[stream] : trackPosition;
        return Record("GetPlaybackTrackPosition", stream, 0, 0);
    }
    HRESULT StudioGetRecordTrackPosition(ULONG_PTR, ULONG stream, LONGLONG* p) override {
        *p = recordTrackPosition;
        return Record("GetRecordTrackPosition", stream, 0, 0);
    }
    HRESULT StudioSetPlaybackTrackReverse(ULONG_PTR, ULONG stream, LONG flag) override {
        return Record("SetPlaybackTrackReverse", stream, flag, 0);
    }
    HRESULT StudioSetPlaybackTrackState(ULONG_PTR, ULONG stream, LONG enable, LONGLONG start,
                                        LONGLONG end, LONG mode) override {
        lastTrackStart = start;
        lastTrackEnd = end;
        lastTrackMode = mode;
        return Record("SetPlaybackTrackState", stream, enable, start);
    }
    HRESULT StudioSetRecordTrackState(ULONG_PTR, ULONG stream, LONG enable,
                                      LONGLONG start) override {
        return Record("SetRecordTrackState", stream, enable, start);
    }
    HRESULT StudioEnablePlaybackTrackVarispeed(ULONG_PTR, ULONG stream, LONG flag) override {
        return Record("EnablePlaybackTrackVarispeed", stream, flag, 0);
    }
    HRESULT StudioEnablePlaybackTrackVarispeedFilter(ULONG_PTR, ULONG stream,
                                                     LONG flag) override {
        return Record("EnablePlaybackTrackVarispeedFilter", stream, flag, 0);
    }
    HRESULT StudioSetPlaybackTrackSpeedRatio(ULONG_PTR, ULONG stream, FLOAT ratio) override {
        return Record("SetPlaybackTrackSpeedRatio", stream, static_cast<LONGLONG>(ratio * 1000), 0);
    }
    HRESULT StudioGetPlaybackTrackSpeedRatio(ULONG_PTR, ULONG stream, FLOAT* ratio) override {
        *ratio = kernelSpeedRatio;
        return Record("GetPlaybackTrackSpeedRatio", stream, 0, 0);
    }
    HRESULT StudioSetPlaybackTrackScrubQuality(ULONG_PTR, ULONG stream, LONG q) override {
        return Record("SetPlaybackTrackScrubQuality", stream, q, 0);
    }
    HRESULT StudioSetScrubQuality(ULONG_PTR, ULONG stream, LONG q) override {
        return Record("SetScrubQuality", stream, q, 0);
    }
    HRESULT StudioEnablePlaybackTrackLoopPlay(ULONG_PTR, ULONG stream, LONG flag) override {
        return Record("EnablePlaybackTrackLoopPlay", stream, flag, 0);
    }
    HRESULT StudioSetPlaybackTrackLoopStart(ULONG_PTR, ULONG stream, LONGLONG start) override {
        return Record("SetPlaybackTrackLoopStart", stream, start, 0);
    }
    HRESULT StudioSetPlaybackTrackLoopPlayLength(ULONG_PTR, ULONG stream, LONG length) override {
        return Record("SetPlaybackTrackLoopPlayLength", stream, length, 0);
    }
    HRESULT StudioSetPlaybackTrackLoopPlayNumberOfLoop(ULONG_PTR, ULONG stream,
                                                       LONG count) override {
        return Record("SetPlaybackTrackLoopPlayNumberOfLoop", stream, count, 0);
    }
    HRESULT StudioSetPlaybackTrackOffset(ULONG_PTR, ULONG stream, LONGLONG increment) override {
        return Record("SetPlaybackTrackOffset", stream, increment, 0);
    }
    HRESULT StudioSetPlaybackTrackPendingSwitch(ULONG_PTR, ULONG stream, LONG flag) override {
        return Record("SetPlaybackTrackPendingSwitch", stream, flag, 0);
    }
    HRESULT StudioStopPlaybackProcessing(ULONG_PTR) override {
        Record("StopPlaybackProcessing", kNoStream, 0, 0);
        return stopProcessingResult;
    }
    HRESULT StudioStartPlaybackProcessing(ULONG_PTR) override {
        return Record("StartPlaybackProcessing", kNoStream, 0, 0);
    }
    HRESULT StudioLockPlaybackTracks(ULONG_PTR) override {
        return Record("LockPlaybackTracks", kNoStream, 0, 0);
    }
    HRESULT StudioUnlockPlaybackTracks(ULONG_PTR) override {
        return Record("UnlockPlaybackTracks", kNoStream, 0, 0);
    }
    HRESULT StudioApplyPlaybackTrackOffsets(ULONG_PTR) override {
        return Record("ApplyPlaybackTrackOffsets", kNoStream, 0, 0);
    }
    HRESULT StudioCommitPlaybackTrackSwitches(ULONG_PTR) override {
        return Record("CommitPlaybackTrackSwitches", kNoStream, 0, 0);
    }
    HRESULT StudioResetHostSamplePosition(ULONG_PTR) override {
        return Record("ResetHostSamplePosition", kNoStream, 0, 0);
    }
    HRESULT StudioGetVarispeedLimit(ULONG_PTR, ULONG* limit) override {
        *limit = 8;
        return S_OK;
    }
    bool StudioCheckCommunicationOverload(ULONG_PTR) override {
        Record("CheckCommunicationOverload", kNoStream, 0, 0);
        return overload;
    }
    HRESULT StudioPurgeSilentCrosspoints(ULONG_PTR) override {
        return Record("PurgeSilentCrosspoints", kNoStream, 0, 0);
    }

    // ---- playback streaming
    HRESULT GetAudioMode(tagTarnAudioMode* mode) override {
        *mode = audioMode;
        return S_OK;
    }
    HRESULT StudioGetPlaybackTrackForwardLength(ULONG_PTR, ULONG stream, ULONG* n) override {
        std::lock_guard lock(kernelLock);
        *n = stream < forwardLengths.size() ? forwardLengths[stream] : 0;
        return S_OK;
    }
    HRESULT StudioGetPlaybackTrackBackwardLength(ULONG_PTR, ULONG stream, ULONG* n) override {
        std::lock_guard lock(kernelLock);
        *n = stream < backwardLengths.size() ? backwardLengths[stream] : 0;
        return S_OK;
    }
    HRESULT StudioIsPlaybackTrackReversed(ULONG_PTR, ULONG, LONG* reversed) override {
        *reversed = kernelReversed;
        return S_OK;
    }
    HRESULT StudioGetPlaybackTrackLoopCount(ULONG_PTR, ULONG, LONG* count) override {
        *count = loopCount;
        return S_OK;
    }
    HRESULT StudioResetPlaybackPositions(ULONG_PTR) override {
        return Record("ResetPlaybackPositions", kNoStream, 0, 0);
    }
    HRESULT StudioGetPlaybackTrackPositions(ULONG_PTR, ULONG, LONGLONG* current,
                                            LONGLONG* posted) override {
        *current = -1;
        *posted = -1;
        return S_OK;
    }
    HRESULT StudioPostPlaybackTrackPosition(ULONG_PTR, ULONG stream, LONGLONG p) override {
        return Record("PostPlaybackTrackPosition", stream, p, 0);
    }
    HRESULT StudioPostPlaybackTrackEndPosition(ULONG_PTR, ULONG stream, LONGLONG p) override {
        return Record("PostPlaybackTrackEndPosition", stream, p, 0);
    }
    HRESULT StudioCommitPlaybackPositions(ULONG_PTR) override {
        return Record("CommitPlaybackPositions", kNoStream, 0, 0);
    }
    // The fake kernel keeps every queued packet (in queue order) and holds it until told.
    HRESULT StudioQueuePlaybackPacket(ULONG_PTR, __tagTarnKernelAudioPacket* p) override {
        std::lock_guard lock(kernelLock);
        queued.push_back({p->trackIndex, p->direction, p->sequence, p->start, p->byteLength / 4,
                          p->content});
        if (holdQueued) held.push_back(p);
        return queueResult;
    }
    HRESULT StudioFlushPlaybackTrack(ULONG_PTR, ULONG stream) override {
        return Record("FlushPlaybackTrack", stream, 0, 0);
    }
    HRESULT StudioApplyTrackFlushes(ULONG_PTR) override {
        return Record("ApplyTrackFlushes", kNoStream, 0, 0);
    }
    HRESULT AllocKernelAudioPacket(ULONG_PTR, __tagTarnKernelAudioPacket** p,
                                   ULONG bytes) override {
        std::lock_guard lock(kernelLock);
        if (allocFailures > 0) {
            --allocFailures;
            return E_OUTOFMEMORY;
        }
        auto* packet = static_cast<__tagTarnKernelAudioPacket*>(std::calloc(1, bytes + 72));
        packet->headerSize = 68;
        live.insert(packet);
        ++allocated;
        *p = packet;
        return S_OK;
    }
    HRESULT FreeKernelAudioPacket(ULONG_PTR, __tagTarnKernelAudioPacket* p) override {
        std::lock_guard lock(kernelLock);
        if (live.erase(p) == 0) ++badFrees;
        std::free(p);
        return S_OK;
    }
    HRESULT ResetKernelAudioPacket(ULONG_PTR, __tagTarnKernelAudioPacket* p) override {
        p->headerSize = 68;
        p->state = 0;
        return S_OK;
    }
    HRESULT WaitKernelAudioPacket(ULONG_PTR, __tagTarnKernelAudioPacket* p, ULONG,
                                  DWORD* result) override {
        std::lock_guard lock(kernelLock);
        *result = std::find(held.begin(), held.end(), p) != held.end() ? 258 : 0;
        return S_OK;
    }
    // ---- record path
    HRESULT StudioGetRecordTrackAvailableLength(ULONG_PTR, ULONG stream, ULONG* n) override {
        std::lock_guard lock(kernelLock);
        *n = stream < recordAvailable.size() ? recordAvailable[stream] : 0;
        return S_OK;
    }
    HRESULT StudioAddRecordSegment(ULONG_PTR, ULONG stream, LONGLONG start, LONGLONG end,
                                   LONG word) override {
        Record("AddRecordSegment", stream, start, end);
        return word == 0 || word == 1 ? S_OK : E_INVALIDARG;
    }
    HRESULT StudioFlushRecordTrack(ULONG_PTR, ULONG stream) override {
        return Record("FlushRecordTrack", stream, 0, 0);
    }
    // Record packets stay with the fake kernel until FillRecord lets them go.
    HRESULT StudioQueueRecordPacket(ULONG_PTR, __tagTarnKernelAudioPacket* p) override {
        std::lock_guard lock(kernelLock);
        recordQueued.push_back({p->trackIndex, p->direction, p->sequence, p->start,
                                p->byteLength / 4, p->content});
        recordHeld.push_back(p);
        held.push_back(p);
        return S_OK;
    }
    HRESULT StudioSetRecordTrackAlignmentDelay(ULONG_PTR, ULONG stream, LONGLONG d) override {
        return Record("SetRecordTrackAlignmentDelay", stream, d, 0);
    }
    HRESULT StudioSetRecordTrackMaxAlignmentDelay(ULONG_PTR, ULONG stream, LONGLONG d) override {
        return Record("SetRecordTrackMaxAlignmentDelay", stream, d, 0);
    }
    HRESULT StudioGetRecordTrackStall(ULONG_PTR, ULONG stream, LONG* flag) override {
        *flag = stream < recordStalls.size() ? recordStalls[stream] : 0;
        return S_OK;
    }
    HRESULT StudioClearRecordTrackStall(ULONG_PTR, ULONG stream) override {
        if (stream < recordStalls.size()) recordStalls[stream] = 0;
        return S_OK;
    }
    // The fake kernel records: the oldest `count` queued record packets are filled with a
    // counting ramp (sample i of position p holds (p + i) / 32768, truncated to 16 bits) from
    // each stream's record position, and let go. `samples` below a packet's room closes it
    // early; from position `flip` on every sample is wrong.
    void FillRecord(std::size_t count, ULONG samples = 0xFFFFFFFF, LONGLONG flip = -1) {
        std::lock_guard lock(kernelLock);
        for (std::size_t i = 0; i < count && !recordHeld.empty(); ++i) {
            __tagTarnKernelAudioPacket* p = recordHeld.front();
            recordHeld.erase(recordHeld.begin());
            held.erase(std::find(held.begin(), held.end(), p));
            const ULONG room = p->byteLength / 4;
            const ULONG n = std::min(room, samples);
            LONGLONG& at = recordPositions[p->trackIndex];
            p->start = at;
            p->byteLength = n * 4;
            if (n < room) p->content = 3;
            auto* f = reinterpret_cast<float*>(reinterpret_cast<char*>(p) + 68);
            for (ULONG k = 0; k < n; ++k) {
                const LONGLONG v = flip >= 0 && at + k >= flip ? at + k + 7 : at + k;
                f[k] = static_cast<float>(static_cast<std::int16_t>(v & 0xFFFF)) / 32768.0f;
            }
            at += n;
        }
    }
    std::size_t RecordHeld() const {
        std::lock_guard lock(kernelLock);
        return recordHeld.size();
    }

    // ---- chase
    LONG GetChaseSource() override { return chaseSource; }
    LONGLONG GetTimeCodeInTime(LONG source) override {
        return source >= 0 && source < 4 ? timeCodeIn[source] : CTimeValue::Invalid.GetTicks();
    }
    ULONG GetTimeCodeInCount() override { return timeCodeInCount; }
    bool IsTimeCodePresent() override { return timeCodePresent; }
    HRESULT SetVarispeedMode(tagTarnVarispeedMode mode) override {
        return Record("SetVarispeedMode", kNoStream, mode, 0);
    }
    HRESULT SetVarispeedRatio(FLOAT ratio) override {
        varispeedRatios.push_back(ratio);
        return Record("SetVarispeedRatio", kNoStream, static_cast<LONGLONG>(ratio * 1e6), 0);
    }

    // The kernel lets go of every packet it holds.
    void ReleaseHeld() {
        std::lock_guard lock(kernelLock);
        held.clear();
    }
    struct QueuedPacket {
        ULONG track;
        ULONG direction;
        ULONG sequence;
        LONGLONG start;
        ULONG samples;
        ULONG content;
    };
    std::vector<QueuedPacket> Queued() const {
        std::lock_guard lock(kernelLock);
        return queued;
    }
    std::size_t LivePackets() const {
        std::lock_guard lock(kernelLock);
        return live.size();
    }
    ~FakeStudioManager() {
        for (auto* p : live) std::free(p);
    }

    // What the manager's interrupt thread does: find the studio under the map lock, call it.
    // `nullBuffers`: as a software timecode generator calls, without LTC or VITC bytes.
    bool Interrupt(ULONG_PTR handle, ULONG count = 1, LONGLONG lxi = 0, LONGLONG lri = 0,
                   LONGLONG vli = 0, bool nullBuffers = false) {
        std::shared_lock lock(mapLock);
        const auto it = map.find(handle);
        if (it == map.end()) return false;
        BYTE ltc[8]{}, vitc[8]{};
        it->second->OnSyncInterrupt(lxi, lri, vli, nullBuffers ? nullptr : ltc,
                                    nullBuffers ? nullptr : vitc, count);
        return true;
    }

    // The calls recorded since the last Clear, by name (and by stream when given).
    std::size_t Count(const char* op, ULONG stream = kNoStream) const {
        std::lock_guard lock(logLock);
        std::size_t n = 0;
        for (const auto& c : calls)
            if (std::strcmp(c.op, op) == 0 && (stream == kNoStream || c.stream == stream)) ++n;
        return n;
    }
    std::vector<KernelCall> Calls(const char* op) const {
        std::lock_guard lock(logLock);
        std::vector<KernelCall> out;
        for (const auto& c : calls)
            if (std::strcmp(c.op, op) == 0) out.push_back(c);
        return out;
    }
    void Clear() {
        std::lock_guard lock(logLock);
        calls.clear();
        callCount = 0;
    }

    FakeManagerUnknown unknown;
    std::shared_mutex mapLock;
    std::map<ULONG_PTR, CStudio*> map;
    mutable std::mutex logLock;
    std::vector<ULONG_PTR> deleted;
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
    bool overload = false;
    FLOAT load = 0;
    FLOAT peakLoad = 0;
    std::vector<LONG> groupFlags;
    LONGLONG lastTrackStart = 0;
    LONGLONG lastTrackEnd = 0;
    LONG lastTrackMode = 0;
    BYTE lastLtc[20]{};

    tagTarnAudioMode audioMode = TarnAM_PCM;
    mutable std::mutex kernelLock;
    std::vector<ULONG> forwardLengths;
    std::vector<ULONG> backwardLengths;
    LONG kernelReversed = 0;
    LONG loopCount = 1;
    HRESULT queueResult = S_OK;
    bool holdQueued = false;
    int allocFailures = 0;
    std::size_t allocated = 0;
    std::size_t badFrees = 0;
    std::vector<QueuedPacket> queued;
    std::vector<__tagTarnKernelAudioPacket*> held;
    std::set<__tagTarnKernelAudioPacket*> live;
    ITarnMemoryManager* memory = nullptr;
    std::vector<ULONG> recordAvailable;
    std::vector<LONG> recordStalls;
    std::vector<QueuedPacket> recordQueued;
    std::vector<__tagTarnKernelAudioPacket*> recordHeld;
    std::map<ULONG, LONGLONG> recordPositions;
    LONG chaseSource = 1;
    LONGLONG timeCodeIn[4] = {CTimeValue::Invalid.GetTicks(), CTimeValue::Invalid.GetTicks(),
                              CTimeValue::Invalid.GetTicks(), CTimeValue::Invalid.GetTicks()};
    ULONG timeCodeInCount = 11;
    bool timeCodePresent = true;
    std::vector<FLOAT> varispeedRatios;

    // The COM surface's calls: (handle, operation, arguments) and Pellix positions with their
    // handle; each answers what surfaceResults holds for it (S_OK by default).
    struct SurfaceCall {
        ULONG_PTR handle;
        StudioKernelOp op;
        StudioKernelArgs args;
    };
    std::vector<SurfaceCall> surfaceCalls;
    std::map<StudioKernelOp, HRESULT> surfaceResults;
    std::vector<std::pair<ULONG_PTR, ULONG>> pellixCalls;
    HRESULT pellixResult = S_OK;
    bool engineStarted = false;
    LONG studioRunning = 0;
    ULONG frameSize = 0;
    HRESULT StudioKernelCall(ULONG_PTR handle, StudioKernelOp op,
                             const StudioKernelArgs& args) override {
        std::lock_guard lock(logLock);
        surfaceCalls.push_back({handle, op, args});
        if (op == StudioKernelOp::IsStudioRunning && args.out != nullptr)
            *static_cast<LONG*>(args.out) = studioRunning;
        if (op == StudioKernelOp::GetScaledFrameSize && args.out != nullptr)
            *static_cast<ULONG*>(args.out) = frameSize;
        const auto it = surfaceResults.find(op);
        return it == surfaceResults.end() ? S_OK : it->second;
    }
    bool IsEngineStarted() override { return engineStarted; }
#define TARN_FAKE_PELLIX(position, tag, name, params, args)                        \
    HRESULT StudioPellixMetering##tag TARN_STUDIO_PELLIX_PARAMS params override {  \
        std::lock_guard lock(logLock);                                             \
        Ignore args;                                                               \
        pellixCalls.emplace_back(handle, position);                                \
        return pellixResult;                                                       \
    }
    TARN_PELLIX_METERING_METHODS(TARN_FAKE_PELLIX)
#undef TARN_FAKE_PELLIX

    // Off: calls are only counted (benchmarks).
    bool recording = true;
    std::vector<KernelCall> calls;
    std::size_t callCount = 0;

private:
    HRESULT Record(const char* op, ULONG stream, LONGLONG a, LONGLONG b) {
        std::lock_guard lock(logLock);
        ++callCount;
        if (recording) calls.push_back({op, stream, a, b});
        return S_OK;
    }
};

}  // namespace tarn::studio::fakes
