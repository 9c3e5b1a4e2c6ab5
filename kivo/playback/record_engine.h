#pragma once
// The record half of the playback engine: every period each active record track takes its
// samples from its live buffer and writes them into the empty packets the host queued for it,
// inside the ranges (segments) the host asked for. Full packets, and packets ended by a
// segment's end, by a gap in the recording or by the track going idle, go back to the host
// marked done.
//
// Positions are media positions: the first sample of a period is at the track's record time
// plus its position offset. A segment records exactly the samples from its start to its end,
// both included; a segment that starts "when first reached" (start mode 0), or whose start has
// already passed when it is reached, is stamped with the track's record time plus its stamp
// offset and records from there to its end (the native engine reads the stamp offset as a
// lateness instead: PlaybackEnvironment::stampOffsetIsLateness). Every packet holds one unbroken run of samples:
// its start is the position of its first sample and its byte length the bytes filled.
//
// Threads: ProcessRecord runs on the period's thread; QueueRecordPacket and AddRecordSegment
// come from the controller thread. All three take the record lock. The free length is shared
// with the host and changed only by atomic adds on both sides.

#include <atomic>
#include <cstdint>
#include <memory>

#include "kivo/playback/host_playback_base.h"

namespace kivo {

using ::channel::kPacketContentRefused;

class CHostRecordEngine : public CHostPlaybackBase {
public:
    CHostRecordEngine(std::uint32_t playbackChannels, std::uint32_t recordChannels,
                      const PlaybackEnvironment& environment);
    ~CHostRecordEngine() override;

    // Queues an empty packet, given by core address, on the record track its header names:
    // its capacity becomes its byte length / 4 and its byte length 0, and the track's
    // overflow byte is cleared. The packet is left untouched when refused: ERROR_BAD_ARGUMENTS
    // for a header that does not resolve or a track not in use, kPlaybackBadParameter for a
    // packet without capacity or whose samples are not all in the shared memory,
    // kPlaybackNoMemory when the engine holds as many record packets as it can.
    std::int32_t QueueRecordPacket(std::uint32_t packetAddress);
    // Queues the range [start, end] (both included) on a track. startMode 0: the start is
    // stamped when the segment is first reached; 1: it starts at `start`. ERROR_BAD_ARGUMENTS,
    // kPlaybackBadParameter for another start mode, kPlaybackNoMemory when the engine holds
    // as many segments as it can (nothing is queued then).
    std::int32_t AddRecordSegment(std::uint32_t track, std::int32_t startMode, std::int64_t start,
                                  std::int64_t end);
    // The record half of a period: idle tracks close their packets, active ones record.
    std::int32_t ProcessAllRecord() override;
    // One period of one record track: an idle track closes its packet (CloseRecordPacket).
    // kPlaybackOk, kPlaybackNoEmptyPacket when samples had to be dropped for want of a packet
    // (the overflow byte is set), ERROR_BAD_ARGUMENTS.
    std::int32_t ProcessRecord(std::uint32_t track) override;
    // For an idle track: gives the partly filled packet back with content word 3; after the
    // track went idle with no packet filled, gives the next empty packet back that way, so
    // that the host sees where the recording ended.
    void CloseRecordPacket(std::uint32_t track);

    // Gives back a packet the engine did not take (see kPacketContentRefused). Only for a
    // packet that is neither queued nor already given back.
    static void MarkRefused(KernelAudioPacketHeader& header);

    // Since construction: samples the record tracks had to drop for want of an empty packet.
    // Each stall is said once it ends ("Record track N: M samples were not recorded ...").
    std::int64_t NotRecordedSamples() const {
        return notRecordedSamples_.load(std::memory_order_relaxed);
    }

    // Whether the period about to be recorded was lost (its time went by with no frame of
    // it): set around ProcessAllRecord by the engine that knows.
    void SetPeriodLost(bool lost) { periodLost_ = lost; }

private:
    // What the engine keeps of its own per record track: the fill index indexes memory, so it
    // is never taken back from the shared record.
    struct TrackState {
        std::int32_t fillIndex = 0;
        std::int64_t notRecorded = 0;  // of the stall under way
    };

    // Says and counts what the stall of `track` under way dropped; it ends.
    void EndStall(std::uint32_t track);

    // Gives the current packet back (done), the part not filled returned to the free length.
    void ReturnCurrentPacket(RecordTrackSlot& slot, std::uint32_t track, bool closedEarly);
    // The record samples of the period of `track` (P floats), null without live buffers.
    const float* PeriodSource(std::uint32_t track) const;

    const PlaybackEnvironment environment_;
    std::unique_ptr<TrackState[]> tracks_;
    std::atomic<std::int64_t> notRecordedSamples_{0};
    bool periodLost_ = false;
};

}  // namespace kivo
