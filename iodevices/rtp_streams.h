#pragma once
// What the network node and its RTP streams see of each other. The streams live above the
// node's folder in the link order (they use the card object of this folder), so the node
// reaches them through IRTPStreamsManager and they reach the node through
// IRavennaLivesAccess, both declared here.

#include "platform/core/hresult.h"
#include "platform/core/types.h"

class CRTP_stream_info;

namespace channel {
struct SinkLossRecord;
}

namespace iodevices {

// The node's stream services: its global sample counter and period timing, and the jitter
// rings of its live channels (indexes at the running rate).
class IRavennaLivesAccess {
public:
    virtual ~IRavennaLivesAccess() = default;
    virtual ULONGLONG get_global_SAC() = 0;
    // Real-time clock units (100 ns).
    virtual ULONGLONG get_period_start_time() = 0;
    // The sample counter, the clock time and the performance counter of the current period's
    // start, read together.
    virtual void get_period_timing(ULONGLONG* sac, ULONGLONG* clockTime,
                                   ULONGLONG* performanceCount) = 0;
    virtual DWORD get_frame_size() = 0;
    virtual DWORD get_rate_factor() = 0;
    virtual DWORD get_live_audio_data_format() = 0;
    // Null when the live channel has no ring.
    virtual void* get_live_in_jitter_buffer(DWORD live) = 0;
    virtual void* get_live_out_jitter_buffer(DWORD live) = 0;
    // Samples per ring.
    virtual DWORD get_jitter_buffer_size() = 0;
    virtual bool update_live_in_audio_data_format(DWORD live, const char* codec) = 0;
    virtual BYTE get_live_in_mute_pattern(DWORD live) = 0;
    // Where the engine's writing of the live-out rings stood at the last period's start: sources
    // send up to there. The global counter unless the node keeps them apart.
    virtual ULONGLONG get_written_SAC() { return get_global_SAC(); }
    // Where that writing began without a break: the periods before were lost, never written,
    // and their place in the rings still holds a ring's earlier audio. Read after
    // get_written_SAC; 0 when the node keeps no breaks.
    virtual ULONGLONG get_written_from_SAC() { return 0; }
    // Where the engine's writing before that break ended: what lies below was written whole.
    // Read after get_written_SAC; 0 when the node keeps no breaks.
    virtual ULONGLONG get_written_before_SAC() { return 0; }
    // Where the engine's writing of the live-out rings can reach before the next period's
    // start: a ring below it, what lies at or above get_written_SAC() - ring is still as written.
    // Read after get_written_SAC. Without it, the engine may be half a ring ahead.
    virtual ULONGLONG get_write_end() { return get_written_SAC() + get_jitter_buffer_size() / 2; }
};

// The node's view of its RTP streams manager.
class IRTPStreamsManager {
public:
    virtual ~IRTPStreamsManager() = default;
    virtual bool Init() = 0;
    virtual bool Destroy() = 0;
    virtual bool AddRTPStream(const CRTP_stream_info* info, ULONGLONG* handle) = 0;
    virtual bool RemoveRTPStream(ULONGLONG handle) = 0;
    // 72 bytes: the handle's low and high words, then a 64-byte name.
    virtual bool RenameRTPStream(const BYTE* request, DWORD size) = 0;
    virtual BYTE GetSinkCount() = 0;
    virtual bool GetSinkPeriodStatistic(BYTE index, DWORD* out) = 0;
    virtual bool GetMinSinkMargin(DWORD* out) = 0;
    virtual bool GetArrivalJitterRange(DWORD* out) = 0;
    virtual bool GetSinkStatistics(DWORD* out) = 0;
    virtual bool GetSendPassTimes(DWORD* out) = 0;
    // Each sink's lost packets, the first sinks in the table's order; true also with none.
    virtual bool GetSinkLosses(channel::SinkLossRecord* out) = 0;
    // 1: not taken (offer it to the next receiver), 2: taken.
    virtual int DispatchPacket(const BYTE* frame, DWORD size) = 0;
    virtual void MuteStarvedSinks() = 0;
    // The engine goes on at `sac` after periods it lost: the sinks pass over them now, before
    // the packets that came meanwhile are handed over (the period's thread).
    virtual void SinksGoOnAt(ULONGLONG) {}
    virtual void SendPass() = 0;
    // Makes sure every source has sent what lies below `position` (the engine is about to
    // write its ring slots anew): runs a pass, or waits for the one under way. False when a
    // source is still behind after the wait.
    virtual bool SendBefore(ULONGLONG) { return true; }
    // The sources' spans and frames not sent, and their packets that did not go out with
    // their frames, summed; the passes SendBefore ran.
    struct SourceDeviations {
        DWORD spans = 0, frames = 0;
        DWORD packets = 0, packetFrames = 0;
        DWORD passesKept = 0;
    };
    virtual SourceDeviations GetSourceDeviations() { return {}; }
    // Wakes the outgoing thread for one send pass; false when it does not run.
    virtual bool SignalOutgoing() = 0;
    // The largest play-out delay of the sinks, in samples: how much of a ring they fill ahead.
    virtual DWORD MaxPlayOutDelay() { return 0; }
    // Records of the I/O names: 0 found, 1 not found, E_FAIL for a null record.
    virtual HRESULT GetLiveInName(DWORD live, BYTE* record) = 0;
    virtual HRESULT GetLiveOutName(DWORD live, BYTE* record) = 0;
};

}  // namespace iodevices
