#pragma once
// Playback streaming of a studio, below the streaming itself (studio_playback.h): the host's
// data client interfaces, the send thread that asks the host, the receive thread that turns
// provided audio into kernel audio packets, the packet pool and the requests they share.
//
// Every host call runs on the send thread, every conversion and extra process on the receive
// thread. The request-list lock is never held across a call into the host.

#include <array>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/com/unknown.h"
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

// The playback streaming as its two threads see it: the request list, the packet pool, the
// ordered hand-off and the studio it streams for. CStudioPlayback (studio_playback.h) is it.
class CTarnPlaybackReceiveThread;
class IPlaybackStreaming {
public:
    virtual IPlaybackStreamingOwner& Owner() = 0;
    virtual CTarnFreeKernelAudioPacketList& Pool() = 0;
    virtual CTarnPlaybackReceiveThread& ReceiveThread() = 0;
    virtual void AddRequest(CTarnPlaybackDataRequest* request) = 0;
    // Removes and answers the request of the ticket, or null; `remove` false leaves it listed.
    virtual CTarnPlaybackDataRequest* FindRequest(const GUID& ticket, bool remove) = 0;
    virtual void DeleteRequest(CTarnPlaybackDataRequest* request) = 0;
    // Every listed request goes, its packet back to the pool.
    virtual void DropRequests() = 0;
    virtual void CountRefusedPart() = 0;
    // The ordered hand-off of a finished packet.
    virtual void SubmitKernelAudioPacket(KernelAudioPacket* packet) = 0;

protected:
    ~IPlaybackStreaming() = default;
};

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
    explicit CTarnPlaybackSendThread(IPlaybackStreaming& owner) : owner_(owner) {}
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
    IPlaybackStreaming& owner_;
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
    explicit CTarnPlaybackReceiveThread(IPlaybackStreaming& owner) : owner_(owner) {}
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

    IPlaybackStreaming& owner_;
    std::list<PairRecord> pairs_;  // receive thread only
    GainPlan plan_;                // receive thread only
    std::vector<float> interleaved_;
    bool oomShown_ = false;  // one message box per shortage
};

}  // namespace tarn::studio

TARN_DECLARE_IID(tarn::studio::ITarnPlaybackDataClient, tarn::studio::IID_ITarnPlaybackDataClient);
TARN_DECLARE_IID(tarn::studio::ITarnRecordDataClient, tarn::studio::IID_ITarnRecordDataClient);
