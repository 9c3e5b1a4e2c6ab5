#pragma once
// Every RTP audio stream of the network node: sources in a list by descending channel count,
// sinks in a map by stream key (destination address and port, one sink per key). The node
// forwards the stream commands, offers every received UDP frame to DispatchPacket, and once a
// period mutes starved sinks and has the sources send (on the outgoing thread at real-time
// priority 12, or inline when that thread does not run).
//
// Handles are ids handed out in order from 1 and never reused while the manager lives.
//
// Two locks, never held together: the source lock (send pass, muting, source commands and
// names) and the named real-time sink mutex (dispatch, muting, sink commands, statistics and
// names). Dispatch, sending and muting allocate nothing.

#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

#include "iodevices/nic_object.h"
#include "iodevices/rtp_streams.h"
#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "ravenna/audio_streamer/rtp_audio_stream.h"
#include "vncommon/vnal/vnal_rtss.h"
#include "vncommon/vnal/vnal_synchronization.h"
#include "vncommon/vnal/vnal_working_thread.h"

namespace ravenna {

class CRTP_streams_manager;

class CRTPStreamsOutgoingThread : public CVNAL_WorkingThread {
public:
    static constexpr int kPriority = 12;
    explicit CRTPStreamsOutgoingThread(CRTP_streams_manager* manager) : m_pManager(manager) {}
    ~CRTPStreamsOutgoingThread() override { Stop(); }
    void OnStart() override;
    void OnProcess() override;

private:
    CRTP_streams_manager* const m_pManager;
};

class CRTP_streams_manager : public iodevices::IRTPStreamsManager {
public:
    static constexpr DWORD kRenameRequestSize = 72;
    static constexpr DWORD kStatisticSinks = 32;

    CRTP_streams_manager(iodevices::IRavennaLivesAccess* host, iodevices::CNICObject* adapter);
    ~CRTP_streams_manager() override;
    CRTP_streams_manager(const CRTP_streams_manager&) = delete;
    CRTP_streams_manager& operator=(const CRTP_streams_manager&) = delete;

    bool Init() override;
    bool Destroy() override;
    bool AddRTPStream(const CRTP_stream_info* info, ULONGLONG* handle) override;
    bool RemoveRTPStream(ULONGLONG handle) override;
    bool RenameRTPStream(const BYTE* request, DWORD size) override;
    BYTE GetSinkCount() override;
    bool GetSinkPeriodStatistic(BYTE index, DWORD* out) override;
    bool GetMinSinkMargin(DWORD* out) override;
    bool GetArrivalJitterRange(DWORD* out) override;
    bool GetSinkStatistics(DWORD* out) override;
    bool GetSendPassTimes(DWORD* out) override;
    int DispatchPacket(const BYTE* frame, DWORD size) override;
    void MuteStarvedSinks() override;
    void SendPass() override;
    bool SignalOutgoing() override;
    HRESULT GetLiveInName(DWORD live, BYTE* record) override;
    HRESULT GetLiveOutName(DWORD live, BYTE* record) override;
    DWORD MaxPlayOutDelay() override { return m_MaxPlayOutDelay.load(std::memory_order_relaxed); }

    // For tests and monitoring.
    DWORD SourceCount();
    std::vector<ULONGLONG> SourceHandles();
    bool IsOutgoingThreadRunning() const { return m_OutgoingThread.IsRunning(); }
    DWORD SendCount() {
        CVNAL_ScopedLock lock(m_csSources);
        return m_SendCount;
    }

private:
    void DeleteAll();
    // Under the sink lock.
    void UpdateMaxPlayOutDelay();

    DWORD m_SinkStatGeneration = 1;
    DWORD m_SinkStatSeen = 0;
    DWORD m_SinkStatMin = 0;
    DWORD m_SinkStatMax = 0;
    std::atomic<DWORD> m_SendStatGeneration{1};
    DWORD m_SendStatSeen = 0;
    DWORD m_SendTimeMin = 0;
    DWORD m_SendTimeMax = 0;
    DWORD m_SendCount = 0;
    DWORD m_SendTimeSum = 0;
    DWORD m_PassCountdown = 0;
    CVNAL_CriticalSection m_csSources{"csSources"};
    std::vector<std::unique_ptr<CRTP_audio_stream>> m_Sources;
    DWORD m_SourceCount = 0;
    CRTPStreamsOutgoingThread m_OutgoingThread{this};
    CVNAL_RTSSDLLMutex m_csSinks{u"csSinkRTPStreams"};
    std::unordered_map<ULONGLONG, std::unique_ptr<CRTP_audio_stream>> m_Sinks;
    iodevices::CNICObject* const m_pAdapter;
    iodevices::IRavennaLivesAccess* const m_pHost;
    ULONGLONG m_NextHandle = 1;
    std::atomic<DWORD> m_MaxPlayOutDelay{0};
};

}  // namespace ravenna
