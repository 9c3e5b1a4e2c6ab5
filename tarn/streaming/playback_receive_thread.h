#pragma once
// The playback streaming's receive thread: it turns the data the host provides into kernel
// audio packets (conversion, gain, extra processes, pairs), hands them off in order and runs
// the record processing.

#include <atomic>
#include <cstddef>
#include <list>
#include <vector>

#include "tarn/streaming/playback_convert.h"
#include "tarn/streaming/trace_file.h"
#include "tarn/typelib/tarnlib_studio.h"
#include "vncommon/threads/msg_thread.h"

namespace tarn::studio {

class IPlaybackStreaming;
struct CTarnPlaybackDataRequest;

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
