#pragma once
// Every RTP audio stream of the network node: sources in a list by descending channel count,
// sinks in a map by stream key (destination address and port, one sink per key). The node
// forwards the stream commands, offers every received UDP frame to DispatchPacket, and once a
// period mutes starved sinks and has the sources send (on the outgoing thread at real-time
// priority 12, or inline when that thread does not run).
//
// Handles are ids handed out in order from 1 and never reused while the manager lives.
//
// Dispatch, sending and muting take no lock, make no system call and allocate nothing: they
// read immutable snapshots of the stream lists, which the commands build off the period and
// publish with one exchange. A removed stream is destroyed only once no reader can still hold
// a snapshot that names it. Two command locks, never held together, in this process only:
// the source lock (source commands, names and send statistics) and the sink lock (sink
// commands, statistics and names). DispatchPacket runs on one thread at a time (the receive
// path), MuteStarvedSinks and SinksGoOnAt on another (the period); overlapping send passes leave
// the work to the one under way.

#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

#include "iodevices/nic_object.h"
#include "iodevices/rtp_streams.h"
#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "ravenna/audio_streamer/rtp_audio_stream.h"
#include "vncommon/threads/snapshots.h"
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
    bool GetSinkLosses(channel::SinkLossRecord* out) override;
    int DispatchPacket(const BYTE* frame, DWORD size) override;
    void MuteStarvedSinks() override;
    void SinksGoOnAt(ULONGLONG sac) override;
    void SendPass() override;
    bool SendBefore(ULONGLONG position) override;
    SourceDeviations GetSourceDeviations() override;
    // The longest a send pass waits for room on the card, in microseconds (half a period at
    // most).
    void SetSendWait(DWORD microseconds) {
        m_SendWait.store(microseconds, std::memory_order_relaxed);
    }
    void SetSendBeforeWait(std::int64_t nanoseconds) { m_SendBeforeWait = nanoseconds; }
    // Passes the engine ran itself for a source that had not sent what it was about to write.
    DWORD PassesKept() const { return m_PassesKept.load(std::memory_order_relaxed); }
    bool SignalOutgoing() override;
    HRESULT GetLiveInName(DWORD live, BYTE* record) override;
    HRESULT GetLiveOutName(DWORD live, BYTE* record) override;
    DWORD MaxPlayOutDelay() override { return m_MaxPlayOutDelay.load(std::memory_order_relaxed); }

    // For tests and monitoring.
    DWORD SourceCount();
    std::vector<ULONGLONG> SourceHandles();
    bool IsOutgoingThreadRunning() const { return m_OutgoingThread.IsRunning(); }
    DWORD SendCount() const { return m_SendCount.load(std::memory_order_relaxed); }
    // Replaced snapshots not freed yet.
    std::size_t RetiredSnapshots() {
        return m_SourceLists.RetiredCount() + m_SinkTables.RetiredCount();
    }

private:
    // What the send pass reads: the sources in send order.
    struct SourceList {
        std::uint64_t generation = 0;
        std::vector<CRTP_audio_stream*> streams;
    };
    // What dispatch and muting read: the sinks by key in an open-addressed table of a power
    // of two entries (at most half of them used), and all of them in a row.
    struct SinkTable {
        struct Entry {
            ULONGLONG key = 0;
            CRTP_audio_stream* stream = nullptr;
        };
        std::uint64_t generation = 0;
        std::vector<Entry> entries;
        std::vector<CRTP_audio_stream*> streams;
        CRTP_audio_stream* Find(ULONGLONG key) const;
    };
    enum : std::size_t { kDispatchSlot, kMuteSlot, kSinkSlots };
    enum : std::size_t { kSendSlot, kKeepSlot, kSourceSlots };
    // One send pass unless one is under way; false when one was.
    bool TrySendPass();
    // Some source has not sent what lies below `position`.
    bool SourcesBehind(ULONGLONG position);
    std::int64_t m_SendBeforeWait = 20'000'000;
    std::atomic<DWORD> m_SendWait{500};
    std::atomic<DWORD> m_PassesKept{0};

    void DeleteAll();
    // Under the source lock: a snapshot of m_Sources, published; a stream left out of it may
    // be destroyed once this returns with `awaitReaders`.
    void PublishSources(bool awaitReaders);
    // Under the sink lock, the same for m_Sinks, and the largest play-out delay.
    void PublishSinks(bool awaitReaders);

    DWORD m_SinkStatGeneration = 1;
    DWORD m_SinkStatSeen = 0;
    DWORD m_SinkStatMin = 0;
    DWORD m_SinkStatMax = 0;
    // Written by the send pass, read by commands.
    std::atomic<DWORD> m_SendStatGeneration{1};
    DWORD m_SendStatSeen = 0;
    std::atomic<DWORD> m_SendTimeMin{0};
    std::atomic<DWORD> m_SendTimeMax{0};
    std::atomic<DWORD> m_SendCount{0};
    DWORD m_SendTimeSum = 0;
    DWORD m_PassCountdown = 0;
    std::atomic_flag m_SendBusy = ATOMIC_FLAG_INIT;
    CVNAL_CriticalSection m_csSources{"csSources"};
    std::vector<std::unique_ptr<CRTP_audio_stream>> m_Sources;
    DWORD m_SourceCount = 0;
    vncommon::CSnapshots<SourceList, kSourceSlots> m_SourceLists;
    CRTPStreamsOutgoingThread m_OutgoingThread{this};
    // No other process reaches the sinks: an in-process lock.
    CVNAL_CriticalSection m_csSinks{"csSinkRTPStreams"};
    std::unordered_map<ULONGLONG, std::unique_ptr<CRTP_audio_stream>> m_Sinks;
    vncommon::CSnapshots<SinkTable, kSinkSlots> m_SinkTables;
    iodevices::CNICObject* const m_pAdapter;
    iodevices::IRavennaLivesAccess* const m_pHost;
    std::atomic<ULONGLONG> m_NextHandle{1};
    std::atomic<DWORD> m_MaxPlayOutDelay{0};
};

}  // namespace ravenna
