#include "kivo/playback/record_engine.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>

#include "kivo/playback/shared_access.h"

namespace kivo {

using detail::AtomicAdd;
using detail::Load;
using detail::SatSub;
using detail::Store;
using detail::WrapAdd;
using detail::WrapSub;

namespace {

// The packet header is packed to 4, so its 64-bit start may not be 8-aligned: copied, never
// accessed as a whole.
void WritePacketStart(KernelAudioPacketHeader& header, std::int64_t start) {
    std::memcpy(reinterpret_cast<char*>(&header) + offsetof(KernelAudioPacketHeader, start), &start,
                sizeof start);
}

}  // namespace

CHostRecordEngine::CHostRecordEngine(std::uint32_t playbackChannels, std::uint32_t recordChannels,
                                     const PlaybackEnvironment& environment)
    : CHostPlaybackBase(playbackChannels, recordChannels, environment),
      environment_(environment),
      tracks_(new (std::nothrow) TrackState[kRecordChannels]) {
    if (!tracks_) Print("CHostRecordEngine: out of memory\n");
}

CHostRecordEngine::~CHostRecordEngine() = default;

std::int32_t CHostRecordEngine::ProcessAllRecord() {
    // Idle tracks close their packets; the base records the active ones and ends the period.
    if (IsValid() && RecordLives() && tracks_) {
        for (std::uint32_t track = 0; track < RecordTrackCount(); ++track) {
            if (RecordVars(track)->activeDisabled) CloseRecordPacket(track);
        }
    }
    return CHostPlaybackBase::ProcessAllRecord();
}

void CHostRecordEngine::MarkRefused(KernelAudioPacketHeader& header) {
    Store(header.content, kPacketContentRefused);
    std::atomic_ref<std::uint32_t>(header.done).store(1, std::memory_order_release);
}

std::int32_t CHostRecordEngine::QueueRecordPacket(std::uint32_t packetAddress) {
    if (!IsValid() || !tracks_) return ERROR_BAD_ARGUMENTS;
    auto* header = environment_.addresses->Resolve<KernelAudioPacketHeader>(packetAddress, 1);
    if (!header) {
        Print("QueueRecordPacket: no packet at 0x%x\n", packetAddress);
        return ERROR_BAD_ARGUMENTS;
    }
    // Read once: the engine goes by what it checked, whatever the host writes afterwards.
    const std::uint32_t track = Load(header->trackIndex);
    const std::uint32_t capacity = Load(header->byteLength) / sizeof(float);
    QueuedPacket packet;
    packet.header = header;
    packet.address = packetAddress;
    packet.length = static_cast<std::int32_t>(capacity);
    if (capacity != 0) {
        const std::uint32_t samples = dsp::OffsetCoreAddress(packetAddress, kPacketSamplesOffset);
        packet.samples = samples ? environment_.addresses->Resolve<float>(samples, capacity) : nullptr;
    }
    if (!packet.samples) {
        Print("QueueRecordPacket: packet 0x%x has no room for samples in the shared memory "
              "(%u samples)\n",
              packetAddress, capacity);
        return kPlaybackBadParameter;
    }

    Section record(*this, RecordLock());
    RecordTrackSlot* slot = RecordSlot(track);
    if (!slot) {
        Print("QueueRecordPacket: packet 0x%x names track %u\n", packetAddress, track);
        return ERROR_BAD_ARGUMENTS;
    }
    const std::int32_t node = RecordPacketPool().Allocate(packet);
    if (node == kNoNode) {
        Print("QueueRecordPacket: no room for packet 0x%x of track %u\n", packetAddress, track);
        return kPlaybackNoMemory;
    }
    Store(header->recordCapacity, capacity);
    Store(header->byteLength, std::uint32_t{0});
    slot->packets.PushBack(node);
    Store(slot->vars->overflow, std::uint8_t{0});
    return kPlaybackOk;
}

std::int32_t CHostRecordEngine::AddRecordSegment(std::uint32_t track, std::int32_t startMode,
                                                 std::int64_t start, std::int64_t end) {
    Section record(*this, RecordLock());
    RecordTrackSlot* slot = RecordSlot(track);
    if (!slot) return ERROR_BAD_ARGUMENTS;
    // A segment of another mode would never start nor end: it would hold up every later one.
    if (startMode != 0 && startMode != 1) return kPlaybackBadParameter;
    const RecordSegment segment{static_cast<std::int32_t>(track), startMode, start, end, 0, 0, 0, 0};
    const std::int32_t node = SegmentPool().Allocate(segment);
    if (node == kNoNode) {
        Print("AddRecordSegment: no room for a segment of track %u\n", track);
        return kPlaybackNoMemory;
    }
    slot->segments.PushBack(node);
    return kPlaybackOk;
}

const float* CHostRecordEngine::PeriodSource(std::uint32_t track) const {
    const float* buffer = RecordTrackBuffer(track);
    if (!buffer || HalfOffset() + PeriodLength() > TrackBufferLength()) return nullptr;
    return buffer + HalfOffset();
}

void CHostRecordEngine::ReturnCurrentPacket(RecordTrackSlot& slot, std::uint32_t track,
                                            bool closedEarly) {
    const std::int32_t node = slot.currentPacket;
    QueuedPacket& packet = RecordPacketPool()[node];
    RecordTrackVars& v = *slot.vars;
    const std::int32_t fill = tracks_[track].fillIndex;
    // The host counted the whole capacity in; what was not filled goes back out.
    AtomicAdd(v.freeLength, std::int64_t{fill} - packet.length);
    Store(packet.header->byteLength, static_cast<std::uint32_t>(fill) * 4u);
    if (closedEarly) Store(packet.header->content, kPacketContentClosedEarly);
    MarkDone(packet);
    RecordPacketPool().Free(node);
    slot.currentPacket = kNoNode;
    tracks_[track].fillIndex = 0;
    Store(v.packetCapacity, 0);
    Store(v.fillIndex, 0);
}

void CHostRecordEngine::EndStall(std::uint32_t track) {
    TrackState& state = tracks_[track];
    if (state.notRecorded == 0) return;
    notRecordedSamples_.fetch_add(state.notRecorded, std::memory_order_relaxed);
    Print("Record track %u: %lld samples were not recorded while it had no empty packet\n", track,
          static_cast<long long>(state.notRecorded));
    state.notRecorded = 0;
}

void CHostRecordEngine::CloseRecordPacket(std::uint32_t track) {
    RecordTrackSlot* slot = RecordSlot(track);
    if (!slot || !tracks_) return;
    Section record(*this, RecordLock());
    // A recording that ends in a stall has dropped all it is going to.
    EndStall(track);
    RecordTrackVars& v = *slot->vars;
    const bool closeRequested = Load(v.closeRequest) != 0;
    if (closeRequested) {
        if (slot->currentPacket == kNoNode && !slot->packets.IsEmpty()) {
            // An empty packet marks where the recording ended.
            slot->currentPacket = slot->packets.PopFront();
            QueuedPacket& packet = RecordPacketPool()[slot->currentPacket];
            const std::int64_t last = Load(v.lastRecordedPosition);
            packet.start = last == kNoPosition ? kNoPosition : WrapAdd(last, 1);
            WritePacketStart(*packet.header, packet.start);
            tracks_[track].fillIndex = 0;
            Store(v.packetCapacity, packet.length);
            Store(v.fillIndex, 0);
        }
        Store(v.closeRequest, std::uint8_t{0});
    }
    if (v.activeDisabled && slot->currentPacket != kNoNode &&
        (tracks_[track].fillIndex > 0 || closeRequested)) {
        ReturnCurrentPacket(*slot, track, true);
    }
    Store(v.lastRecordedPosition, kNoPosition);
}

std::int32_t CHostRecordEngine::ProcessRecord(std::uint32_t track) {
    RecordTrackSlot* slot = RecordSlot(track);
    if (!slot || !tracks_) return ERROR_BAD_ARGUMENTS;
    RecordTrackVars& v = *slot->vars;
    if (v.activeDisabled) {
        CloseRecordPacket(track);
        return kPlaybackOk;
    }
    const float* source = PeriodSource(track);
    if (!source) return kPlaybackNoLives;
    if (periodLost_) {
        // Its silence goes into no packet: the host places what comes after it by its position,
        // and the packets it queued are kept for that. The run breaks here.
        Section record(*this, RecordLock());
        if (slot->currentPacket != kNoNode) ReturnCurrentPacket(*slot, track, false);
        Store(v.lastRecordedPosition, kNoPosition);
        return kPlaybackOk;
    }

    const std::int64_t period = PeriodLength();
    const std::int64_t recordTime = GetRecordTrackTime(track);
    // Media position of the period's first sample, and the time a start is stamped with.
    const std::int64_t periodStart = WrapAdd(recordTime, v.activePositionOffset);
    const bool lateness = environment_.stampOffsetIsLateness;
    const std::int64_t stampTime = lateness ? recordTime : WrapAdd(recordTime, v.activeStampOffset);
    // A segment not yet begun whose start lies before this has passed and is restamped.
    const std::int64_t passedBefore =
        lateness ? WrapSub(recordTime, v.activeStampOffset) : stampTime;
    TrackState& state = tracks_[track];
    NodePool<RecordSegment>& segments = SegmentPool();
    NodePool<QueuedPacket>& packets = RecordPacketPool();

    Section record(*this, RecordLock());
    std::int32_t result = kPlaybackOk;
    std::int64_t i = 0;  // next sample of the period
    bool stalled = false;
    while (i < period && !stalled) {
        if (slot->currentSegment == kNoNode) {
            slot->currentSegment = slot->segments.PopFront();
            if (slot->currentSegment == kNoNode) break;
        }
        RecordSegment& segment = segments[slot->currentSegment];
        if (segment.startMode == 0 || (!segment.inProgress && segment.start < passedBefore)) {
            if (segment.startMode == 0) segment.openEnded = 1;
            segment.startMode = 1;
            segment.start = stampTime;
            segment.freshlyStamped = 1;
            Store(v.segmentStamped, std::uint8_t{1});
        }
        // The segment's first and last samples as indexes into this period (an open-ended
        // request's segment comes with end 0, which it does not keep).
        const bool endless = segment.openEnded != 0;
        const std::int64_t first = SatSub(segment.start, periodStart);
        const std::int64_t last =
            endless ? std::numeric_limits<std::int64_t>::max() : SatSub(segment.end, periodStart);
        if (!endless && (last < i || segment.end < segment.start)) {
            // Over before it was reached, or empty: nothing of it is left to record.
            if (slot->currentPacket != kNoNode) ReturnCurrentPacket(*slot, track, false);
            segments.Free(slot->currentSegment);
            slot->currentSegment = kNoNode;
            continue;
        }
        if (first >= period) break;  // begins in a later period
        segment.inProgress = 1;
        if (first > i) i = first;
        const std::int64_t stop = last >= period ? period : last + 1;
        while (i < stop) {
            const std::int64_t position = WrapAdd(periodStart, i);
            if (slot->currentPacket != kNoNode) {
                // A packet holds one unbroken run: after a gap (a missed period) a new one starts.
                const QueuedPacket& packet = packets[slot->currentPacket];
                if (WrapAdd(packet.start, state.fillIndex) != position) {
                    ReturnCurrentPacket(*slot, track, false);
                }
            }
            if (slot->currentPacket == kNoNode) {
                slot->currentPacket = slot->packets.PopFront();
                if (slot->currentPacket == kNoNode) {
                    Store(v.overflow, std::uint8_t{1});
                    OnRecordStall(track);
                    result = kPlaybackNoEmptyPacket;
                    stalled = true;  // the rest of the period is lost
                    state.notRecorded += stop - i;
                    break;
                }
                EndStall(track);
                QueuedPacket& packet = packets[slot->currentPacket];
                packet.start = position;
                WritePacketStart(*packet.header, position);
                state.fillIndex = 0;
                Store(v.packetCapacity, packet.length);
            }
            QueuedPacket& packet = packets[slot->currentPacket];
            const std::int64_t n = std::min<std::int64_t>(packet.length - state.fillIndex, stop - i);
            if (n <= 0) {
                // The engine returns a packet as soon as it is full: it cannot be full here.
                PrintAssert(__FILE__, __LINE__);
                ReturnCurrentPacket(*slot, track, false);
                continue;
            }
            std::memcpy(packet.samples + state.fillIndex, source + i, n * sizeof(float));
            AtomicAdd(v.freeLength, -n);
            state.fillIndex += static_cast<std::int32_t>(n);
            Store(packet.header->byteLength, static_cast<std::uint32_t>(state.fillIndex) * 4u);
            Store(v.fillIndex, state.fillIndex);
            Store(v.lastRecordedPosition, WrapAdd(position, n - 1));
            i += n;
            if (state.fillIndex == packet.length) ReturnCurrentPacket(*slot, track, false);
        }
        if (!stalled && last < period && i > last) {
            // Its last sample is recorded: the segment is complete.
            if (slot->currentPacket != kNoNode) ReturnCurrentPacket(*slot, track, false);
            segments.Free(slot->currentSegment);
            slot->currentSegment = kNoNode;
        }
    }
    // A run that does not go on into the next period has no last position any more.
    if (slot->currentSegment == kNoNode || !segments[slot->currentSegment].inProgress) {
        Store(v.lastRecordedPosition, kNoPosition);
    }
    return result;
}

}  // namespace kivo
