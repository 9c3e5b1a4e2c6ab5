#pragma once
// The studio's playback facet: the host's playback data client and the data it provides, the
// direct stream's packets and track moves, the transport members of the playback interface,
// and the manager's shared audio-data memory. The provided data goes to the studio's playback
// streaming (studio_playback.h), shared through its state; the facet is that streaming's
// owner, and fills its caches and flushes it for the interrupt.

#include "tarn/streaming/playback_streaming_owner.h"
#include "tarn/streaming/studio_kernel.h"
#include "tarn/studio/studio_facet.h"
#include "tarn/studio/studio_interfaces.h"
#include "tarn/studio/studio_surfaces.h"

namespace tarn::studio {

class CStudioPlayer final
    : public StudioFacet<ITarnPlayback2, ITarnDirectStream, ITarnMemoryManager>,
      public IPlaybackStreamingOwner {
public:
    using StudioFacet::StudioFacet;

    // ITarnPlayback
    HRESULT SetPlaybackDataClient(ITarnPlaybackDataClient* client) override;
    HRESULT IsPlaybackDataClientSet(LONG* set) override;
    HRESULT GetPlaybackCacheLevel(FLOAT* level) override;
    HRESULT SetRequestPartCount(GUID ticket, ULONG count) override;
    HRESULT ProvideData(GUID ticket, void* data, tagTarnStreamDataType type, LONGLONG start,
                        ULONG length, tagTarnGainSegment* segments, ULONG segmentCount) override;
    HRESULT ProvideAudioData(GUID ticket, ITarnAudioData* data,
                             ITarnGainSegments* segments) override;
    HRESULT SetMaxRequestLength(LONG samples) override;
    // The direct stream's playback side.
    HRESULT LocateAllPlaybackTracks(LONGLONG samples) override;
    HRESULT FlushPlaybackTracks() override;
    HRESULT GetPlaybackStreamForwardLength(ULONG stream, ULONG* samples) override;
    HRESULT GetPlaybackStreamBackwardLength(ULONG stream, ULONG* samples) override;
    HRESULT GetSmallestForwardLength(ULONG* samples) override;
    HRESULT GetSmallestBackwardLength(ULONG* samples) override;
    HRESULT OpenPlaybackTraceFile(const OLECHAR* path) override;
    // ITarnPlayback2's transport members: the pending offset (ticks) that the next interrupt
    // applies, the switch of every playback track, the host's clip counter (held with a
    // reference: the interrupt thread calls it).
    HRESULT SetPendingOffset(LONGLONG ticks) override;
    HRESULT SwitchPlaybackTracks(LONG on) override;
    HRESULT SetClipCounterObject(ITarnClipCounter* counter) override;
    HRESULT IsAudioRunning(LONG* running) override;
    // The word no operation sets: 0.
    HRESULT GetJogOption(LONG* option) override;
    HRESULT IsPlaybackReady(LONG* ready) override;
    HRESULT IsPlaybackStalled(LONG* stalled) override;
    // ITarnDirectStream (with the track moves above)
    HRESULT QueuePlaybackPacket(__tagTarnKernelAudioPacket* packet) override;
    HRESULT QueueRecordPacket(__tagTarnKernelAudioPacket* packet) override;
    HRESULT SetPlaybackTrackPosition(ULONG stream, LONGLONG position) override;
    HRESULT AddRecordSegment(ULONG stream, LONGLONG start, LONGLONG end, ULONG word) override;
    // ITarnMemoryManager: the manager's shared one.
    HRESULT GetTarnAudioData2(tagTarnStreamDataType type, LONGLONG sac, ULONG length,
                              ITarnAudioData2** out) override;
    HRESULT GetTarnGainSegments(ULONG count, ITarnGainSegments** out) override;

    // The interrupt's cache fill for `mode`, with its view of the transport: the worst state of
    // any playback track.
    int FillPlayback(tagTarnSyncMode mode);
    // The flush of a stop or pause: the caches, the loops still ahead and loop play.
    void FlushPlaybackStreaming();
    // Opens (closes) the manager's update of the studio's playback tracks unless it is open
    // (closed) already: 0 when the manager took it or there was nothing to do, 1 when it
    // refused; E_FAIL without a manager.
    LONG BeginPlaybackUpdateOnce();
    LONG EndPlaybackUpdateOnce();

    // IPlaybackStreamingOwner
    IStudioKernel* StreamingKernel() override;
    tagTarnSyncMode StreamingMode() override;
    void AddStreamingLoop(bool reverse, LONGLONG in, LONGLONG out, ULONG track) override;
    bool CopyExtraProcessEntry(ULONG stream, ExtraProcessCopy& entry) override;
    void ResetExtraProcesses() override;
    void ProcessRecord(bool all) override;

private:
    using TrackLength = HRESULT (IStudioKernel::*)(ULONG, ULONG*);
    // The least of the playback streams' lengths ahead or behind; 0 without a stream.
    HRESULT SmallestLength(TrackLength length, ULONG* samples);
    // The reference media's samples, provided for its stream, must count up from their position.
    void CheckReferenceAudio(const GUID& ticket, ITarnAudioData& data);
};

}  // namespace tarn::studio
