#pragma once
// The playback streaming's send thread: every call into the host's playback and record data
// clients runs on it, so that neither the interrupt nor the receive thread waits on a host.

#include <atomic>
#include <mutex>

#include "tarn/streaming/playback_data_client.h"
#include "tarn/streaming/record_data_client.h"
#include "tarn/streaming/trace_file.h"
#include "vncommon/threads/msg_thread.h"

namespace tarn::studio {

class IPlaybackStreaming;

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

}  // namespace tarn::studio
