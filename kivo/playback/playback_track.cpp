// Rendering of the playback tracks, one period at a time, and the packet queue operations.
//
// A track's samples are held in packets: the current one (read index and length kept by the
// engine), the ahead list (not reached yet, oldest first) and the behind list (played, most
// recent first). Forward play consumes upwards and sends a finished packet to the head of the
// behind list; reverse play consumes downwards and sends it to the head of the ahead list.
// ForwardLength and backward length follow every move exactly, with atomic adds, because the
// host adds to them when it queues packets.

#include <algorithm>
#include <cstring>

#include "kivo/playback/dsd_reverse.h"
#include "kivo/playback/host_playback_base.h"
#include "kivo/playback/shared_access.h"

namespace kivo {

using detail::AtomicAdd;
using detail::AtomicLoad;
using detail::Load;
using detail::SatAbs;
using detail::SatSub;
using detail::Store;
using detail::WrapAdd;
using detail::WrapSub;

namespace {

void Decrement(std::int32_t& field) {
    field = static_cast<std::int32_t>(static_cast<std::uint32_t>(field) - 1u);
}

std::int64_t PacketEnd(const QueuedPacket& packet) { return WrapAdd(packet.start, packet.length); }

}  // namespace

// What one period of one track carries from step to step.
struct CHostPlaybackBase::TrackRender {
    PlaybackTrackVars* v;
    float* period;        // the period's first sample
    float* dest;          // where the next chunk goes
    std::int32_t P;
    std::int32_t remaining;
    std::int64_t D;       // > 0 silence still to insert, < 0 samples still to drop
    std::int64_t consumed = 0;
    std::int32_t result = kPlaybackOk;
    bool reverse;
    bool mute;
    bool loopHit = false;
};

bool CHostPlaybackBase::IsDsd() const {
    return audioMode_ >= dsp::kAudioModeDsd64 && audioMode_ <= dsp::kAudioModeDsd256;
}

void CHostPlaybackBase::FillSilence(float* destination, std::size_t n) const {
    if (n == 0) return;
    if (IsDsd()) {
        std::memset(destination, 0x55, n * sizeof(float));
    } else {
        std::fill_n(destination, n, 0.0f);
    }
}

bool CHostPlaybackBase::CheckCopyDestination(std::uint32_t track, const float* destination,
                                             std::size_t n) {
    const float* buffer = TrackBuffer(track);
    const float* input = resamplerInput_.get();
    const auto inside = [&](const float* first, std::size_t length) {
        return first && destination >= first && destination <= first + length &&
               n <= static_cast<std::size_t>(first + length - destination);
    };
    if (inside(buffer, TrackBufferLength()) || inside(input, kResamplerInputSize)) return true;
    Print("Try to write to 0x%zx -> 0x%zx\n", reinterpret_cast<std::uintptr_t>(destination),
          reinterpret_cast<std::uintptr_t>(destination + n));
    Print("Should be in 0x%zx to 0x%zx \n", reinterpret_cast<std::uintptr_t>(buffer),
          reinterpret_cast<std::uintptr_t>(buffer ? buffer + TrackBufferLength() : nullptr));
    Print("or in 0x%zx to 0x%zx \n", reinterpret_cast<std::uintptr_t>(input),
          reinterpret_cast<std::uintptr_t>(input + kResamplerInputSize));
    return false;
}

// ---- queue and lists ------------------------------------------------------------------------

std::int32_t CHostPlaybackBase::QueuePlaybackPacket(std::uint32_t packetAddress) {
    if (!valid_) return kPlaybackBadTrack;
    auto* header = environment_.addresses->Resolve<KernelAudioPacketHeader>(packetAddress, 1);
    if (!header) {
        Print("QueuePlaybackPacket: no packet at 0x%x\n", packetAddress);
        return kPlaybackBadTrack;
    }
    // Read once: the host may change the header, the engine goes by what it checked.
    QueuedPacket packet;
    packet.header = header;
    packet.address = packetAddress;
    std::memcpy(&packet.start, reinterpret_cast<const char*>(header) + offsetof(KernelAudioPacketHeader, start),
                sizeof packet.start);
    packet.length = static_cast<std::int32_t>(Load(header->byteLength) / sizeof(float));
    const std::uint32_t track = Load(header->trackIndex);
    const bool behind = Load(header->direction) != kPacketAhead;
    if (packet.length > 0) {
        const std::uint32_t samples = dsp::OffsetCoreAddress(packetAddress, kPacketSamplesOffset);
        packet.samples = samples ? environment_.addresses->Resolve<float>(samples, packet.length)
                                 : nullptr;
    }
    if (!packet.samples && packet.length > 0 && Load(header->content) == kPacketContentSamples) {
        Print("QueuePlaybackPacket: the %d samples of packet 0x%x are not all in the shared memory; "
              "it plays as silence\n",
              packet.length, packetAddress);
    }

    CVNAL_ScopedLock playback(playbackLock_);
    PlaybackTrackSlot* slot = Slot(track);
    if (!slot) {
        Print("QueuePlaybackPacket: packet 0x%x names track %u\n", packetAddress, track);
        return kPlaybackBadTrack;
    }
    PlaybackTrackVars& v = *slot->vars;
    const std::int32_t node = playbackPool_.Allocate(packet);
    if (node == kNoNode) {
        // The host counted the packet in already; give it back as if played.
        AtomicAdd(behind ? v.backwardLength : v.ForwardLength, -std::int64_t{packet.length});
        MarkDone(packet);
        Print("QueuePlaybackPacket: no room for packet 0x%x of track %u\n", packetAddress, track);
        return kPlaybackBadTrack;
    }
    if (behind) {
        Decrement(v.startRequestsOutstanding);
        v.bufferedStart = packet.start;
        if (!v.hasData) {
            v.bufferedEnd = PacketEnd(packet);
            v.hasData = 1;
        }
        slot->behind.PushBack(node);
    } else {
        Decrement(v.endRequestsOutstanding);
        v.bufferedEnd = PacketEnd(packet);
        if (!v.hasData) {
            v.bufferedStart = packet.start;
            v.hasData = 1;
        }
        slot->ahead.PushBack(node);
    }
    Store(v.stall, std::uint8_t{0});
    return kPlaybackOk;
}

void CHostPlaybackBase::PublishReadState(PlaybackTrackSlot& slot) {
    Store(slot.vars->readIndex, slot.readIndex);
    Store(slot.vars->packetLength, slot.packetLength);
}

bool CHostPlaybackBase::LoadCurrentPacket(std::uint32_t track, bool reverse) {
    PlaybackTrackSlot* slot = Slot(track);
    if (!slot) return false;
    CVNAL_ScopedLock playback(playbackLock_);
    if (slot->current != kNoNode) return true;
    const std::int32_t node = reverse ? slot->behind.PopFront() : slot->ahead.PopFront();
    if (node == kNoNode) return false;
    slot->current = node;
    slot->packetLength = playbackPool_[node].length;
    slot->readIndex = reverse ? slot->packetLength : 0;
    PublishReadState(*slot);
    return true;
}

void CHostPlaybackBase::RetireCurrent(PlaybackTrackSlot& slot, bool reverse) {
    const std::int32_t node = slot.current;
    slot.current = kNoNode;
    slot.readIndex = 0;
    slot.packetLength = 0;
    PublishReadState(slot);
    std::atomic_ref<std::uint32_t> direction(playbackPool_[node].header->direction);
    if (!reverse) {
        direction.store(kPacketBehind, std::memory_order_relaxed);
        slot.behind.PushFront(node);
        TrimBehindList(slot);
    } else {
        direction.store(kPacketAhead, std::memory_order_relaxed);
        slot.ahead.PushFront(node);
        TrimAheadList(slot);
    }
}

void CHostPlaybackBase::Advance(PlaybackTrackSlot& slot, bool reverse, std::int32_t n,
                                std::int32_t positionBias) {
    PlaybackTrackVars& v = *slot.vars;
    const QueuedPacket& packet = playbackPool_[slot.current];
    if (!reverse) {
        slot.readIndex += n;
        AtomicAdd(v.ForwardLength, -std::int64_t{n});
        AtomicAdd(v.backwardLength, n);
    } else {
        slot.readIndex -= n;
        AtomicAdd(v.ForwardLength, n);
        AtomicAdd(v.backwardLength, -std::int64_t{n});
    }
    Store(v.currentPosition, WrapAdd(packet.start, std::int64_t{slot.readIndex} + positionBias));
    PublishReadState(slot);
    if (reverse ? slot.readIndex <= 0 : slot.readIndex >= slot.packetLength) {
        RetireCurrent(slot, reverse);
    }
}

void CHostPlaybackBase::TrimBehindList(PlaybackTrackSlot& slot) {
    PlaybackTrackVars& v = *slot.vars;
    if (v.startRequestsOutstanding > 0) return;
    const std::int32_t keep = Load(v.backwardKeep);
    while (!slot.behind.IsEmpty()) {
        const std::int64_t held = AtomicLoad(v.backwardLength);
        if (held <= keep) break;
        const std::int32_t oldest = slot.behind.Tail();
        const QueuedPacket& packet = playbackPool_[oldest];
        if (keep != 0 && held - packet.length < keep) break;
        if (held < packet.length) PrintAssert(__FILE__, __LINE__);
        AtomicAdd(v.backwardLength, -std::int64_t{packet.length});
        v.bufferedStart = PacketEnd(packet);
        slot.behind.Unlink(oldest);
        MarkDone(packet);
        playbackPool_.Free(oldest);
    }
}

void CHostPlaybackBase::TrimAheadList(PlaybackTrackSlot& slot) {
    PlaybackTrackVars& v = *slot.vars;
    if (v.endRequestsOutstanding > 0) return;
    const std::int32_t keep = Load(v.forwardKeep);
    while (!slot.ahead.IsEmpty()) {
        const std::int64_t held = AtomicLoad(v.ForwardLength);
        if (held <= keep) break;
        const std::int32_t farthest = slot.ahead.Tail();
        const QueuedPacket& packet = playbackPool_[farthest];
        if (keep != 0 && held - packet.length < keep) break;
        if (held < packet.length) PrintAssert(__FILE__, __LINE__);
        AtomicAdd(v.ForwardLength, -std::int64_t{packet.length});
        v.bufferedEnd = packet.start;
        slot.ahead.Unlink(farthest);
        MarkDone(packet);
        playbackPool_.Free(farthest);
    }
}

// ---- seek and copy --------------------------------------------------------------------------

std::int64_t CHostPlaybackBase::Seek(PlaybackTrackSlot& slot, std::int64_t n, bool reverse) {
    const auto track = static_cast<std::uint32_t>(&slot - playbackSlots_.get());
    while (n > 0) {
        if (!LoadCurrentPacket(track, reverse)) return n;
        const std::int32_t available = reverse ? slot.readIndex : slot.packetLength - slot.readIndex;
        const auto k = static_cast<std::int32_t>(std::min<std::int64_t>(n, available));
        // The position is that of the last sample passed over.
        Advance(slot, reverse, k, reverse ? 1 : -1);
        n -= k;
    }
    return 0;
}

std::int64_t CHostPlaybackBase::PlaybackSeek(std::uint32_t track, std::int64_t n) {
    Print("PlaybackSeek\n");
    PlaybackTrackSlot* slot = Slot(track);
    if (!slot || n < 0) return n;
    CVNAL_ScopedLock playback(playbackLock_);
    return Seek(*slot, n, slot->vars->activeReverse != 0);
}

std::int64_t CHostPlaybackBase::PlaybackSeek2(std::uint32_t track, std::int64_t n) {
    PlaybackTrackSlot* slot = Slot(track);
    if (!slot || n == 0) return n;
    const bool reverse = n < 0;
    CVNAL_ScopedLock playback(playbackLock_);
    const std::int64_t left = Seek(*slot, SatAbs(n), reverse);
    if (left != 0) return reverse ? -left : left;
    LoadCurrentPacket(track, reverse);
    return 0;
}

std::int32_t CHostPlaybackBase::PlaybackCopy(std::uint32_t track, float* destination,
                                             std::int32_t n) {
    PlaybackTrackSlot* slot = Slot(track);
    if (!slot) return kPlaybackBadTrack;
    if (n == 0) return kPlaybackOk;
    const bool reverse = n < 0;
    const std::int64_t count = SatAbs(n);
    if (!CheckCopyDestination(track, destination, static_cast<std::size_t>(count))) return kPlaybackOk;

    // `length` samples of a packet from `from` on, or zeros where it has none.
    const auto take = [](float* out, const QueuedPacket& packet, std::int64_t from,
                         std::int64_t length) {
        if (length <= 0) return;
        if (packet.samples && Load(packet.header->content) == kPacketContentSamples &&
            from >= 0 && from + length <= packet.length) {
            std::memcpy(out, packet.samples + from, static_cast<std::size_t>(length) * sizeof(float));
        } else {
            std::fill_n(out, length, 0.0f);
        }
    };

    CVNAL_ScopedLock playback(playbackLock_);
    if (!LoadCurrentPacket(track, reverse)) {
        std::fill_n(destination, count, 0.0f);
        return kPlaybackOk;
    }
    const QueuedPacket& current = playbackPool_[slot->current];
    const std::int64_t readIndex = slot->readIndex;
    if (!reverse) {
        std::int64_t written = std::min<std::int64_t>(count, slot->packetLength - readIndex);
        take(destination, current, readIndex, written);
        for (std::int32_t node = slot->ahead.Head(); node != kNoNode && written < count;
             node = slot->ahead.Next(node)) {
            const QueuedPacket& packet = playbackPool_[node];
            const std::int64_t part = std::min<std::int64_t>(packet.length, count - written);
            take(destination + written, packet, 0, part);
            written += part;
        }
        std::fill(destination + written, destination + count, 0.0f);
    } else if (readIndex >= count) {
        take(destination, current, readIndex - count, count);
    } else {
        // The current packet's first samples end the destination; the behind list, most recent
        // first, fills what precedes them.
        std::int64_t before = count - readIndex;
        take(destination + before, current, 0, readIndex);
        for (std::int32_t node = slot->behind.Head(); node != kNoNode && before > 0;
             node = slot->behind.Next(node)) {
            const QueuedPacket& packet = playbackPool_[node];
            const std::int64_t part = std::min<std::int64_t>(packet.length, before);
            take(destination + before - part, packet, packet.length - part, part);
            before -= part;
        }
        std::fill(destination, destination + before, 0.0f);
    }
    return kPlaybackOk;
}

// ---- the period -----------------------------------------------------------------------------

std::int32_t CHostPlaybackBase::ProcessAllPlayback() {
    if (!valid_) return kPlaybackNoLives;
    {
        CVNAL_ScopedLock frame(frameLock_);
        if (processingRunning_) LatchTrackSettings();
        if (loopLatchEnabled_) LatchLoopSettings();
    }
    if (!periodHoldsFlushLock_) {
        flushLock_.Lock();
        periodHoldsFlushLock_ = true;
    }
    // Looked at under the flush lock: the live buffers change only under it.
    if (!playbackLives_) return kPlaybackNoLives;
    const std::uint32_t period = PeriodLength();
    if (period == 0 || period > kMaxPeriod ||
        std::uint64_t{halfOffset_} + period > TrackBufferLength()) {
        // The period does not fit the live buffers as they were allocated.
        PrintAssert(__FILE__, __LINE__);
        return kPlaybackOk;
    }
    const std::uint32_t tracks = PlaybackTrackCount();
    for (std::uint32_t track = 0; track < tracks; ++track) {
        const PlaybackTrackVars& v = *playbackSlots_[track].vars;
        if (v.activeDisabled) {
            RenderIdle(track, TrackBuffer(track) + halfOffset_);
        } else if (v.activeVarispeed) {
            ProcessPlaybackVarispeed(track);
        } else {
            ProcessPlayback(track);
        }
    }
    return kPlaybackOk;
}

void CHostPlaybackBase::RenderIdle(std::uint32_t track, float* destination) {
    PlaybackTrackVars& v = *playbackSlots_[track].vars;
    if (v.silenceCount >= bufferHalves_) return;
    const std::uint32_t period = PeriodLength();
    if (!IsDsd() && v.activeDeClick && v.lastSample != 0.0f) {
        // Ramp out from where the track stopped instead of cutting to silence.
        const std::uint32_t ramp = std::min<std::uint32_t>(frameSizeAtRate_, 64);
        for (std::uint32_t j = 0; j < ramp; ++j) {
            destination[j] = v.lastSample * (1.0f - static_cast<float>(j) * kFadeStep);
        }
        std::fill(destination + ramp, destination + period, 0.0f);
        v.lastSample = 0.0f;
    } else {
        if (!IsDsd()) v.lastSample = 0.0f;
        FillSilence(destination, period);
        v.silenceCount += 1;
    }
    resamplers_[track].Reset();
}

std::int32_t CHostPlaybackBase::RenderData(TrackRender& r, PlaybackTrackSlot& slot, std::int32_t n) {
    PlaybackTrackVars& v = *r.v;
    const QueuedPacket& packet = playbackPool_[slot.current];
    const std::uint32_t content = Load(packet.header->content);
    bool silent = content != kPacketContentSamples || !packet.samples;
    if (content != kPacketContentSamples && content != kPacketContentSilence) {
        // Unusable samples: the chunk is consumed as silence, so read index and lengths agree.
        PrintAssert(__FILE__, __LINE__);
    }
    const std::int32_t lead =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(v.leadCount, 0, n));
    if (lead > 0) {
        FillSilence(r.dest, lead);
        v.leadCount -= lead;
    }
    float* out = r.dest + lead;
    const std::int32_t rest = n - lead;
    if (silent) {
        if (v.silenceCount < bufferHalves_) {
            FillSilence(out, rest);
            if (n == r.P) v.silenceCount += 1;
        }
    } else {
        v.silenceCount = 0;
        r.result = kPlaybackWritten;
        if (r.mute) {
            FillSilence(out, rest);
        } else if (CheckCopyDestination(static_cast<std::uint32_t>(&slot - playbackSlots_.get()),
                                        out, rest)) {
            // Sample j of the chunk is packet sample readIndex + j forward, readIndex - 1 - j
            // backward; the lead samples were the first of them.
            const bool fade = !IsDsd() && v.activeDeClick && v.fadeInPending;
            if (!r.reverse) {
                const float* src = packet.samples + slot.readIndex + lead;
                if (fade) {
                    float gain = v.fadeGain;
                    for (std::int32_t j = 0; j < rest; ++j) {
                        if (gain < 1.0f) {
                            out[j] = src[j] * gain;
                            gain += kFadeStep;
                        } else {
                            out[j] = src[j];
                        }
                    }
                    v.fadeGain = gain;
                    if (gain >= 1.0f) v.fadeInPending = 0;
                } else {
                    std::memcpy(out, src, static_cast<std::size_t>(rest) * sizeof(float));
                }
            } else {
                const float* top = packet.samples + (slot.readIndex - 1 - lead);
                if (IsDsd()) {
                    ReversedDsdCopy(audioMode_, top, out, static_cast<std::size_t>(rest));
                } else if (fade) {
                    float gain = v.fadeGain;
                    for (std::int32_t j = 0; j < rest; ++j) {
                        if (gain < 1.0f) {
                            out[j] = top[-j] * gain;
                            gain += kFadeStep;
                        } else {
                            out[j] = top[-j];
                        }
                    }
                    v.fadeGain = gain;
                    if (gain >= 1.0f) v.fadeInPending = 0;
                } else {
                    for (std::int32_t j = 0; j < rest; ++j) out[j] = top[-j];
                }
            }
        }
    }
    Advance(slot, r.reverse, n, 0);
    return n;
}

bool CHostPlaybackBase::LoopSeek(PlaybackTrackSlot& slot, std::int64_t target) {
    PlaybackTrackVars& v = *slot.vars;
    // +1 after moving to a later packet, -1 after moving to an earlier one. A target in a gap
    // between packets would send the search back and forth: it stops at the packet after the
    // gap instead.
    int moved = 0;
    while (slot.current != kNoNode) {
        // Give back what was read of the current packet.
        AtomicAdd(v.ForwardLength, slot.readIndex);
        AtomicAdd(v.backwardLength, -std::int64_t{slot.readIndex});
        slot.readIndex = 0;
        const QueuedPacket& packet = playbackPool_[slot.current];
        std::atomic_ref<std::uint32_t> direction(packet.header->direction);
        if (packet.start > target) {
            if (moved > 0 || slot.behind.IsEmpty()) break;
            moved = -1;
            direction.store(kPacketAhead, std::memory_order_relaxed);
            slot.ahead.PushFront(slot.current);
            slot.current = slot.behind.PopFront();
            const std::int32_t length = playbackPool_[slot.current].length;
            AtomicAdd(v.backwardLength, -std::int64_t{length});
            AtomicAdd(v.ForwardLength, length);
            slot.packetLength = length;
        } else if (PacketEnd(packet) <= target) {
            direction.store(kPacketBehind, std::memory_order_relaxed);
            AtomicAdd(v.ForwardLength, -std::int64_t{packet.length});
            AtomicAdd(v.backwardLength, packet.length);
            slot.behind.PushFront(slot.current);
            slot.current = slot.ahead.PopFront();
            slot.packetLength = slot.current != kNoNode ? playbackPool_[slot.current].length : 0;
            if (moved < 0) break;
            moved = 1;
        } else {
            slot.readIndex = static_cast<std::int32_t>(target - packet.start);
            AtomicAdd(v.ForwardLength, -std::int64_t{slot.readIndex});
            AtomicAdd(v.backwardLength, slot.readIndex);
            PublishReadState(slot);
            if (v.loopCountdown <= 1) {
                v.loopCountdown = v.loopPeriods;
                if (v.loopsDone < INT32_MAX) v.loopsDone += 1;
            } else {
                v.loopCountdown -= 1;
            }
            return true;
        }
    }
    PublishReadState(slot);
    return false;
}

std::int32_t CHostPlaybackBase::ProcessPlayback(std::uint32_t track) {
    PlaybackTrackSlot* slotPointer = Slot(track);
    float* buffer = TrackBuffer(track);
    if (!slotPointer || !buffer) return kPlaybackBadTrack;
    PlaybackTrackSlot& slot = *slotPointer;
    PlaybackTrackVars& v = *slot.vars;
    const auto P = static_cast<std::int32_t>(PeriodLength());
    if (P <= 0 || static_cast<std::uint32_t>(P) > kMaxPeriod ||
        std::uint64_t{halfOffset_} + static_cast<std::uint32_t>(P) > TrackBufferLength()) {
        PrintAssert(__FILE__, __LINE__);
        return kPlaybackOk;
    }

    TrackRender r{};
    r.v = &v;
    r.period = buffer + halfOffset_;
    r.dest = r.period;
    r.P = P;
    r.remaining = P;
    r.reverse = v.activeReverse != 0;
    r.mute = v.pendingOffset != 0 || v.switchActive != 0;
    const std::int64_t K = GetTrackTime(track);
    const bool loopPlay = v.activeLoopPlay && !r.reverse;

    if (v.activeLoopPlay && !v.started) v.leadCount = PlaybackSeek(track, v.leadCount);
    // The resampler follows the track even while the track does not render through it.
    resamplers_[track].SetRatio(r.reverse ? -1.0f : 1.0f);
    v.snapshot.time = WrapAdd(position_, std::int64_t{doubleBuffered_ ? 2 : 1} * P);
    v.snapshot.varispeed = v.activeVarispeed;

    bool late = false;
    if (!v.started) {
        const std::int64_t T = v.activeStartTime;
        if (T != K) r.D = SatSub(T, K);
        if (T < K) {
            r.mute = true;
            late = true;
        }
        if (SatAbs(r.D) <= P) v.started = 1;
    } else {
        const std::int64_t c = std::clamp<std::int64_t>(v.pendingOffset, -P, P);
        v.pendingOffset -= c;
        r.D = c;
    }

    // A pass counts as done once its last period begins: the limit goes by the passes done
    // before this period, so that the last allowed pass plays whole.
    const std::int32_t loopsDoneBefore = v.loopsDone;
    bool firstChunk = true;
    while (r.remaining > 0) {
        CVNAL_ScopedLock playback(playbackLock_);
        LoadCurrentPacket(track, r.reverse);
        if (firstChunk) {
            firstChunk = false;
            if (loopPlay) {
                const std::int64_t target =
                    WrapSub(v.activeLoopPoint, std::int64_t{v.loopCountdown} * P);
                r.loopHit = LoopSeek(slot, target);
            }
        }
        if (loopPlay && v.activeLoopLimit != 0 && loopsDoneBefore >= v.activeLoopLimit) r.mute = true;

        if (slot.current == kNoNode) {
            if (v.silenceCount < bufferHalves_) {
                FillSilence(r.dest, r.remaining);
                if (r.remaining == P) v.silenceCount += 1;
                r.result = kPlaybackWritten;
            }
            Store(v.stall, std::uint8_t{1});
            Print("[ PLAYBACK STALL ]\n");
            r.result = kPlaybackStall;
            r.remaining = 0;
            break;
        }
        const std::int32_t available =
            r.reverse ? slot.readIndex : slot.packetLength - slot.readIndex;
        if (r.D > 0) {
            const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(r.remaining, r.D));
            if (v.silenceCount < bufferHalves_) {
                FillSilence(r.dest, n);
                if (n == P) v.silenceCount += 1;
                r.result = kPlaybackWritten;
            }
            r.remaining -= n;
            r.D -= n;
            r.dest += n;
        } else if (r.D < 0) {
            // Dropping is a seek: the lengths and the position follow the read index.
            const auto k = static_cast<std::int32_t>(
                std::min<std::int64_t>({SatAbs(r.D), std::int64_t{P}, std::int64_t{available}}));
            Advance(slot, r.reverse, k, 0);
            r.D += k;
            r.consumed += k;
        } else {
            const std::int32_t n = std::min(r.remaining, available);
            RenderData(r, slot, n);
            r.remaining -= n;
            r.dest += n;
            r.consumed += n;
        }
    }

    if (late && !v.started) {
        // Still behind: the data consumed this period is data the start time has caught up on.
        v.activeStartTime = WrapAdd(v.activeStartTime, r.consumed);
    }
    {
        CVNAL_ScopedLock frame(frameLock_);
        if (v.activeLoopPoint == Load(v.loopPoint)) v.loopHit = r.loopHit;
    }
    if (loopPlay && !IsDsd()) {
        const std::int32_t L = static_cast<std::int32_t>(std::min<std::uint32_t>(baseFrameSize_, 64));
        if (v.loopCountdown == v.loopPeriods || v.loopPeriods == 1) {
            for (std::int32_t j = 0; j < L; ++j) r.period[P - 1 - j] *= static_cast<float>(j) * kFadeStep;
        }
        if (v.loopCountdown == v.loopPeriods - 1 || v.loopPeriods == 1) {
            for (std::int32_t j = 0; j < L; ++j) r.period[j] *= static_cast<float>(j) * kFadeStep;
        }
    }
    const std::int64_t current = Load(v.currentPosition);
    if (current != kNoPosition) {
        v.snapshot.position = current;
        v.snapshot.started = v.started;
    }
    v.lastSample = r.period[P - 1];
    return r.result;
}

std::int32_t CHostPlaybackBase::ProcessPlaybackVarispeed(std::uint32_t track) {
    PlaybackTrackSlot* slotPointer = Slot(track);
    float* buffer = TrackBuffer(track);
    if (!slotPointer || !buffer) return kPlaybackBadTrack;
    PlaybackTrackSlot& slot = *slotPointer;
    PlaybackTrackVars& v = *slot.vars;
    const std::uint32_t P = PeriodLength();
    if (P == 0 || P > kMaxPeriod || std::uint64_t{halfOffset_} + P > TrackBufferLength()) {
        PrintAssert(__FILE__, __LINE__);
        return kPlaybackOk;
    }
    float* period = buffer + halfOffset_;
    const bool reverse = v.activeReverse != 0;

    v.started = 1;
    v.pendingOffset = 0;
    v.snapshot.time = WrapAdd(position_, std::int64_t{doubleBuffered_ ? 2 : 1} * P);
    v.snapshot.reverse = reverse;
    v.snapshot.varispeed = 1;
    const float ratio = appliedRatio_[track];
    v.snapshot.ratio = ratio;
    v.silenceCount = 0;

    CVariSpeed& resampler = resamplers_[track];
    resampler.SetRatio(reverse ? -ratio : ratio);
    const auto limit = static_cast<LONG>(kResamplerInputSize);
    const LONG w = std::clamp<LONG>(resampler.GetInputCount(), -limit, limit);
    {
        CVNAL_ScopedLock playback(playbackLock_);
        // A packet queued while none was current is played, not skipped.
        LoadCurrentPacket(track, w < 0);
        const bool hasSamples =
            slot.current != kNoNode && playbackPool_[slot.current].samples &&
            Load(playbackPool_[slot.current].header->content) == kPacketContentSamples;
        if (hasSamples) {
            const LONG offset = resampler.GetInputOffset();
            PlaybackSeek2(track, offset);
            if (offset != 0) Print("PreProcessInputOffset = %d\n", static_cast<int>(offset));
            float* input = resamplerInput_.get();
            PlaybackCopy(track, input, w);
            resampler.Process(w >= 0 ? input : input + (-w - 1), w, period);
        } else {
            resampler.ProcessWithoutInput(period);
        }
        PlaybackSeek2(track, w);
    }
    v.lastSample = period[P - 1];
    const std::int64_t current = Load(v.currentPosition);
    if (current != kNoPosition) {
        v.snapshot.position = current;
        v.snapshot.started = v.started;
    }
    return kPlaybackOk;
}

}  // namespace kivo
