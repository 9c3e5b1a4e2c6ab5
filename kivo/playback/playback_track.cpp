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

#include "dsp/sample_converters.h"
#include "kivo/playback/host_playback_base.h"
#include "kivo/playback/shared_access.h"

namespace kivo {

using detail::AtomicAdd;
using detail::AtomicLoad;
using detail::Load;
using detail::SatAbs;
using detail::SatAdd;
using detail::SatSub;
using detail::Store;
using detail::WrapAdd;
using detail::WrapSub;

namespace {

// Nothing here stops the count from going below zero, when more packets arrive than were asked
// for. The trims test for a count above zero, so a negative one does not hold them back.
void Decrement(std::int32_t& field) { field = detail::SatAdd32(field, -1); }

// The end is exclusive: a packet that starts at 1000 with 256 samples ends at 1256, which is also
// where a packet following it without a gap starts.
std::int64_t PacketEnd(const QueuedPacket& packet) { return WrapAdd(packet.start, packet.length); }

}  // namespace

// What one period of one track carries from step to step.
struct CHostPlaybackBase::TrackRender {
    PlaybackTrackVars* vars;
    float* period;  // the period's first sample
    float* dest;    // where the next chunk goes
    std::int32_t periodLength;
    std::int32_t remaining;
    std::int64_t offsetLeft;  // > 0 silence still to insert, < 0 samples still to drop
    // Packet samples used up this period, both dropped and rendered. A track that starts late
    // moves its start time on by this amount.
    std::int64_t consumed = 0;
    std::int32_t result = kPlaybackOk;
    bool reverse;
    // Writes silence in place of samples but still consumes them, so the track keeps its place in
    // time while it cannot be heard.
    bool mute;
    bool loopHit = false;
};

// A mode that names none plays as PCM: no bit reversal, fades as for samples, and zeros for
// silence.
vncommon::AudioMode CHostPlaybackBase::Mode() const {
    return vncommon::SilenceModeOf(audioMode_);
}

bool CHostPlaybackBase::IsDsd() const {
    return vncommon::IsDsd(Mode());
}

void CHostPlaybackBase::FillSilence(float* destination, std::size_t count) const {
    vncommon::FillSilence(destination, count, Mode());
}

// Tests that `count` floats from `destination` lie wholly in the track's live buffer or wholly in
// the resampler input area. A refusal is printed with both ranges, and the caller then writes
// nothing. A track without a buffer can still pass through the resampler area.
bool CHostPlaybackBase::CheckCopyDestination(std::uint32_t track, const float* destination,
                                             std::size_t count) {
    const float* buffer = TrackBuffer(track);
    const float* input = resamplerInput_.get();
    // The room left is compared with `count`, instead of adding `count` to the pointer, so a huge
    // count cannot wrap round and pass. A destination at the very end of the area passes with a
    // count of 0 alone.
    const auto inside = [&](const float* first, std::size_t length) {
        return first && destination >= first && destination <= first + length &&
               count <= static_cast<std::size_t>(first + length - destination);
    };
    if (inside(buffer, TrackBufferLength()) || inside(input, kResamplerInputSize)) return true;
    Print("Try to write to 0x%zx -> 0x%zx\n", reinterpret_cast<std::uintptr_t>(destination),
          reinterpret_cast<std::uintptr_t>(destination + count));
    Print("Should be in 0x%zx to 0x%zx \n", reinterpret_cast<std::uintptr_t>(buffer),
          reinterpret_cast<std::uintptr_t>(buffer ? buffer + TrackBufferLength() : nullptr));
    Print("or in 0x%zx to 0x%zx \n", reinterpret_cast<std::uintptr_t>(input),
          reinterpret_cast<std::uintptr_t>(input + kResamplerInputSize));
    return false;
}

// ---- queue and lists ------------------------------------------------------------------------

std::int32_t CHostPlaybackBase::QueuePlaybackPacket(std::uint32_t packetAddress) {
    if (!valid_) return ERROR_BAD_ARGUMENTS;
    auto* header = environment_.addresses->Resolve<KernelAudioPacketHeader>(packetAddress, 1);
    if (!header) {
        Print("QueuePlaybackPacket: no packet at 0x%x\n", packetAddress);
        return ERROR_BAD_ARGUMENTS;
    }
    // Read once: the host may change the header, the engine goes by what it checked.
    QueuedPacket packet;
    packet.header = header;
    packet.address = packetAddress;
    // memcpy reads the 64-bit start whatever its alignment, since the header lies wherever the
    // host's address puts it.
    std::memcpy(&packet.start, reinterpret_cast<const char*>(header) + offsetof(KernelAudioPacketHeader, start),
                sizeof packet.start);
    // Whole samples count and a remainder is dropped: 1030 bytes give 257 samples. A packet of
    // length 0 is queued like any other and retires as soon as something tries to consume it.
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

    // The slot lookup, the node pool and the lists all need this lock, because the period takes
    // packets from the same pool and lists. Reading and checking the header comes before it, which
    // keeps the locked section short.
    Section playback(*this, playbackLock_);
    PlaybackTrackSlot* slot = Slot(track);
    if (!slot) {
        Print("QueuePlaybackPacket: packet 0x%x names track %u\n", packetAddress, track);
        return ERROR_BAD_ARGUMENTS;
    }
    PlaybackTrackVars& vars = *slot->vars;
    const std::int32_t node = playbackPool_.Allocate(packet);
    if (node == kNoNode) {
        // The host counted the packet in already; give it back as if played.
        AtomicAdd(behind ? vars.backwardLength : vars.ForwardLength, -std::int64_t{packet.length});
        MarkDone(packet);
        Print("QueuePlaybackPacket: no room for packet 0x%x of track %u\n", packetAddress, track);
        return ERROR_BAD_ARGUMENTS;
    }
    if (behind) {
        Decrement(vars.startRequestsOutstanding);
        // Packets for the behind side must arrive nearest first: each goes to the tail as the
        // oldest one held, so its start becomes the start of the whole range. The first packet of
        // a track also sets the other end, so that the range is complete from then on.
        vars.bufferedStart = packet.start;
        if (!vars.hasData) {
            vars.bufferedEnd = PacketEnd(packet);
            vars.hasData = 1;
        }
        slot->behind.PushBack(node);
    } else {
        // The mirror of the behind side: the newest packet goes to the tail and its end becomes
        // the end of the range. The order of arrival is the order of play, as nothing here sorts
        // by start.
        Decrement(vars.endRequestsOutstanding);
        vars.bufferedEnd = PacketEnd(packet);
        if (!vars.hasData) {
            vars.bufferedStart = packet.start;
            vars.hasData = 1;
        }
        slot->ahead.PushBack(node);
    }
    Store(vars.stall, std::uint8_t{0});
    return kPlaybackOk;
}

void CHostPlaybackBase::PublishReadState(PlaybackTrackSlot& slot) {
    Store(slot.vars->readIndex, slot.readIndex);
    Store(slot.vars->packetLength, slot.packetLength);
}

// Takes the playback lock although Seek, PlaybackCopy and the render loops call it with that lock
// held, so the lock must let its owner enter again. The lengths stay as they are: ForwardLength
// counts the unread part of the current packet plus the ahead list, the backward length its read
// part plus the behind list, and loading a packet changes neither sum.
bool CHostPlaybackBase::LoadCurrentPacket(std::uint32_t track, bool reverse) {
    PlaybackTrackSlot* slot = Slot(track);
    if (!slot) return false;
    Section playback(*this, playbackLock_);
    if (slot->current != kNoNode) return true;
    const std::int32_t node = reverse ? slot->behind.PopFront() : slot->ahead.PopFront();
    if (node == kNoNode) return false;
    slot->current = node;
    slot->packetLength = playbackPool_[node].length;
    // Reverse play starts one past the last sample and counts down, so a 512-sample packet loads
    // with read index 512 and sample 511 is played first.
    slot->readIndex = reverse ? slot->packetLength : 0;
    PublishReadState(*slot);
    return true;
}

// The read state is cleared and published before the packet goes on its list, because the trim
// that follows may hand that very packet back to the host and free its node. Callers must not
// touch the packet afterwards.
void CHostPlaybackBase::RetireCurrent(PlaybackTrackSlot& slot, bool reverse) {
    const std::int32_t node = slot.current;
    slot.current = kNoNode;
    slot.readIndex = 0;
    slot.packetLength = 0;
    PublishReadState(slot);
    // The header's direction follows the list the packet is on, so it must change whenever the
    // packet changes sides; LoopSeek does the same.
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

// Each sample leaves one length and enters the other, so their sum stays the same. With a packet
// that starts at 1000 and a read index of 100, 64 samples forward give a read index of 164, 64
// fewer ahead, 64 more behind and, with a bias of 0, position 1164. Needs a current packet and the
// playback lock.
void CHostPlaybackBase::Advance(PlaybackTrackSlot& slot, bool reverse, std::int32_t count,
                                std::int32_t positionBias) {
    PlaybackTrackVars& vars = *slot.vars;
    const QueuedPacket& packet = playbackPool_[slot.current];
    if (!reverse) {
        slot.readIndex += count;
        AtomicAdd(vars.ForwardLength, -std::int64_t{count});
        AtomicAdd(vars.backwardLength, count);
    } else {
        slot.readIndex -= count;
        AtomicAdd(vars.ForwardLength, count);
        AtomicAdd(vars.backwardLength, -std::int64_t{count});
    }
    Store(vars.currentPosition, WrapAdd(packet.start, std::int64_t{slot.readIndex} + positionBias));
    PublishReadState(slot);
    // Tested after a count of 0 as well, which is how empty packets, and packets with nothing left
    // in the direction of play, get out of the way. The position was stored first, because
    // retiring can free the packet it is worked out from.
    if (reverse ? slot.readIndex <= 0 : slot.readIndex >= slot.packetLength) {
        RetireCurrent(slot, reverse);
    }
}

void CHostPlaybackBase::TrimBehindList(PlaybackTrackSlot& slot) {
    PlaybackTrackVars& vars = *slot.vars;
    // The host still owes earlier packets, which will be put behind the present tail. Giving the
    // tail back now would leave a hole between it and them.
    if (vars.startRequestsOutstanding > 0) return;
    const std::int32_t keep = Load(vars.backwardKeep);
    while (!slot.behind.IsEmpty()) {
        const std::int64_t held = AtomicLoad(vars.backwardLength);
        if (held <= keep) break;
        const std::int32_t oldest = slot.behind.Tail();
        const QueuedPacket& packet = playbackPool_[oldest];
        // A packet goes back only if at least `keep` samples stay without it. With keep 1000 and
        // three packets of 512, the oldest goes (1536 - 512 = 1024) and the next stays (1024 - 512
        // = 512). With keep 0 this test is skipped and packets go until nothing is counted as
        // held.
        if (keep != 0 && held - packet.length < keep) break;
        if (held < packet.length) PrintAssert(__FILE__, __LINE__);
        AtomicAdd(vars.backwardLength, -std::int64_t{packet.length});
        // The range now begins where the released packet ended. The node is unlinked before it is
        // freed, as the pool reuses the same links for its free list, and MarkDone comes before
        // Free because it still reads the node's packet.
        vars.bufferedStart = PacketEnd(packet);
        slot.behind.Unlink(oldest);
        MarkDone(packet);
        playbackPool_.Free(oldest);
    }
}

// The same for the far end of the ahead list, run when reverse play retires a packet. Forward play
// never calls it, so data queued ahead is not given back before it was played. The end of the
// range moves down to the start of the released packet.
void CHostPlaybackBase::TrimAheadList(PlaybackTrackSlot& slot) {
    PlaybackTrackVars& vars = *slot.vars;
    if (vars.endRequestsOutstanding > 0) return;
    const std::int32_t keep = Load(vars.forwardKeep);
    while (!slot.ahead.IsEmpty()) {
        const std::int64_t held = AtomicLoad(vars.ForwardLength);
        if (held <= keep) break;
        const std::int32_t farthest = slot.ahead.Tail();
        const QueuedPacket& packet = playbackPool_[farthest];
        if (keep != 0 && held - packet.length < keep) break;
        if (held < packet.length) PrintAssert(__FILE__, __LINE__);
        AtomicAdd(vars.ForwardLength, -std::int64_t{packet.length});
        vars.bufferedEnd = packet.start;
        slot.ahead.Unlink(farthest);
        MarkDone(packet);
        playbackPool_.Free(farthest);
    }
}

// ---- seek and copy --------------------------------------------------------------------------

std::int64_t CHostPlaybackBase::Seek(PlaybackTrackSlot& slot, std::int64_t count, bool reverse) {
    const auto track = static_cast<std::uint32_t>(&slot - playbackSlots_.get());
    while (count > 0) {
        if (!LoadCurrentPacket(track, reverse)) return count;
        // This can be 0 after a turn of direction: a packet loaded forward and not yet read has
        // read index 0. The step of 0 then retires it to the ahead list and the next round takes
        // one from the behind list.
        const std::int32_t available = reverse ? slot.readIndex : slot.packetLength - slot.readIndex;
        const auto step = static_cast<std::int32_t>(std::min<std::int64_t>(count, available));
        // The position is that of the last sample passed over.
        Advance(slot, reverse, step, reverse ? 1 : -1);
        count -= step;
    }
    return 0;
}

std::int64_t CHostPlaybackBase::PlaybackSeek(std::uint32_t track, std::int64_t count) {
    Print("PlaybackSeek\n");
    PlaybackTrackSlot* slot = Slot(track);
    if (!slot || count < 0) return count;
    Section playback(*this, playbackLock_);
    return Seek(*slot, count, slot->vars->activeReverse != 0);
}

// The remainder keeps the sign of the request: -1000 with only 600 samples behind returns -400.
std::int64_t CHostPlaybackBase::PlaybackSeek2(std::uint32_t track, std::int64_t count) {
    PlaybackTrackSlot* slot = Slot(track);
    if (!slot || count == 0) return count;
    const bool reverse = count < 0;
    Section playback(*this, playbackLock_);
    const std::int64_t left = Seek(*slot, SatAbs(count), reverse);
    if (left != 0) return reverse ? -left : left;
    // The seek may have ended exactly at a packet's end and left none current. Loading the next
    // one lets the caller look at its samples straight away.
    LoadCurrentPacket(track, reverse);
    return 0;
}

// What the queue cannot supply is remembered in `owed`: skipping 4096 samples with 3000 queued
// consumes the 3000 and owes 1096, which ProcessPlayback seeks over before it renders again.
void CHostPlaybackBase::SkipPlayback(std::int64_t samples) {
    if (samples <= 0 || !valid_) return;
    const std::uint32_t tracks = PlaybackTrackCount();
    for (std::uint32_t track = 0; track < tracks; ++track) {
        PlaybackTrackSlot& slot = playbackSlots_[track];
        const PlaybackTrackVars& vars = *slot.vars;
        // A track not started yet is placed by its start time; varispeed and loops keep a
        // time of their own.
        if (!vars.started || vars.activeDisabled || vars.activeVarispeed || vars.activeLoopPlay)
            continue;
        Section playback(*this, playbackLock_);
        // What the host has not queued yet is passed over when it comes.
        const bool reverse = vars.activeReverse != 0;
        // A debt in one direction means nothing in the other, so a turn clears it before the new
        // amount is added.
        if (slot.owedReverse != reverse) slot.owed = 0;
        slot.owedReverse = reverse;
        slot.owed = SatAdd(slot.owed, Seek(slot, samples, reverse));
    }
}

// The read index and lengths stay as they are, though a packet may become current on the way. The
// destination is filled completely, with zeros where the packets run out. A destination that fails
// the check also returns kPlaybackOk, with nothing written.
std::int32_t CHostPlaybackBase::PlaybackCopy(std::uint32_t track, float* destination,
                                             std::int32_t signedCount) {
    PlaybackTrackSlot* slot = Slot(track);
    if (!slot) return ERROR_BAD_ARGUMENTS;
    if (signedCount == 0) return kPlaybackOk;
    const bool reverse = signedCount < 0;
    const std::int64_t count = SatAbs(signedCount);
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

    Section playback(*this, playbackLock_);
    if (!LoadCurrentPacket(track, reverse)) {
        std::fill_n(destination, count, 0.0f);
        return kPlaybackOk;
    }
    const QueuedPacket& current = playbackPool_[slot->current];
    const std::int64_t readIndex = slot->readIndex;
    if (!reverse) {
        // With read index 400 in a packet of 512 and a count of 1000, the current packet gives 112
        // samples, the next 512, and the one after its first 376.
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
        Section frame(*this, frameLock_);
        if (processingRunning_) LatchTrackSettings();
        if (loopLatchEnabled_) LatchLoopSettings();
    }
    // The flag keeps the lock from being taken twice if the playback half runs again without a
    // record half. Each return below leaves the lock held, so ProcessAllRecord must follow even
    // when this half rendered nothing.
    if (!periodHoldsFlushLock_ && !SingleThreaded()) {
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
        const PlaybackTrackVars& vars = *playbackSlots_[track].vars;
        if (vars.activeDisabled) {
            RenderIdle(track, TrackBuffer(track) + halfOffset_);
        } else if (vars.activeVarispeed) {
            ProcessPlaybackVarispeed(track);
        } else {
            ProcessPlayback(track);
        }
    }
    return kPlaybackOk;
}

// Writes the period of a disabled track. For a started track at normal speed the period is added
// to `owed` before the early return, because its time passes even when there is nothing left to
// write.
void CHostPlaybackBase::RenderIdle(std::uint32_t track, float* destination) {
    PlaybackTrackSlot& slot = playbackSlots_[track];
    PlaybackTrackVars& vars = *slot.vars;
    if (vars.started && !vars.activeLoopPlay && !vars.activeVarispeed) {
        // Off without a flush (the transport's answer to a stall): its time goes on, and the
        // track comes back where that time puts it.
        const bool reverse = vars.activeReverse != 0;
        if (slot.owedReverse != reverse) slot.owed = 0;
        slot.owedReverse = reverse;
        slot.owed = SatAdd(slot.owed, std::int64_t{PeriodLength()});
    }
    // Once as many silent periods in a row have been written as the buffer has halves, each half
    // is silent already and rewriting it would be wasted work.
    if (vars.silenceCount >= bufferHalves_) return;
    const std::uint32_t period = PeriodLength();
    if (!IsDsd() && vars.activeDeClick && vars.lastSample != 0.0f) {
        // Ramp out from where the track stopped instead of cutting to silence.
        const std::uint32_t ramp = std::min<std::uint32_t>(frameSizeAtRate_, 64);
        for (std::uint32_t j = 0; j < ramp; ++j) {
            destination[j] = vars.lastSample * (1.0f - static_cast<float>(j) * kFadeStep);
        }
        std::fill(destination + ramp, destination + period, 0.0f);
        vars.lastSample = 0.0f;
    } else {
        // In a DSD mode lastSample is a bit pattern and not a level, so it is neither ramped nor
        // cleared.
        if (!IsDsd()) vars.lastSample = 0.0f;
        FillSilence(destination, period);
        vars.silenceCount += 1;
    }
    resamplers_[track].Reset();
}

// Renders one chunk of the current packet and consumes it. The caller holds the playback lock and
// passes a count no larger than what the packet has left or the period still needs.
std::int32_t CHostPlaybackBase::RenderData(TrackRender& render, PlaybackTrackSlot& slot,
                                           std::int32_t count) {
    PlaybackTrackVars& vars = *render.vars;
    const QueuedPacket& packet = playbackPool_[slot.current];
    const std::uint32_t content = Load(packet.header->content);
    bool silent = content != kPacketContentSamples || !packet.samples;
    if (content != kPacketContentSamples && content != kPacketContentSilence) {
        // Unusable samples: the chunk is consumed as silence, so read index and lengths agree.
        PrintAssert(__FILE__, __LINE__);
    }
    // Lead samples are consumed but heard as silence. With leadCount 100 and chunks of 64, the
    // first chunk is all silent; the second has 36 silent samples, then 28 taken from 36 past its
    // read index.
    const std::int32_t lead =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(vars.leadCount, 0, count));
    if (lead > 0) {
        FillSilence(render.dest, lead);
        vars.leadCount -= lead;
    }
    float* out = render.dest + lead;
    const std::int32_t rest = count - lead;
    if (silent) {
        if (vars.silenceCount < bufferHalves_) {
            FillSilence(out, rest);
            // Only a chunk that fills the period counts, because a half that is silent in part may
            // still hold sound elsewhere.
            if (count == render.periodLength) vars.silenceCount += 1;
        }
    } else {
        vars.silenceCount = 0;
        render.result = kPlaybackWritten;
        if (render.mute) {
            FillSilence(out, rest);
        } else if (CheckCopyDestination(static_cast<std::uint32_t>(&slot - playbackSlots_.get()),
                                        out, rest)) {
            // Sample j of the chunk is packet sample readIndex + j forward, readIndex - 1 - j
            // backward; the lead samples were the first of them.
            const bool fade = !IsDsd() && vars.activeDeClick && vars.fadeInPending;
            if (!render.reverse) {
                const float* src = packet.samples + slot.readIndex + lead;
                if (fade) {
                    // The gain is carried in the track from chunk to chunk, so a fade goes on
                    // across packet and period boundaries. From 0 it reaches exactly 1 after 64
                    // samples, as 1/64 has no rounding error in binary, and the fade is then over.
                    float gain = vars.fadeGain;
                    for (std::int32_t j = 0; j < rest; ++j) {
                        if (gain < 1.0f) {
                            out[j] = src[j] * gain;
                            gain += kFadeStep;
                        } else {
                            out[j] = src[j];
                        }
                    }
                    vars.fadeGain = gain;
                    if (gain >= 1.0f) vars.fadeInPending = 0;
                } else {
                    std::memcpy(out, src, static_cast<std::size_t>(rest) * sizeof(float));
                }
            } else {
                const float* top = packet.samples + (slot.readIndex - 1 - lead);
                if (IsDsd()) {
                    // Played backwards the oldest DSD bit of each word must come out last.
                    const auto n = static_cast<std::size_t>(rest);
                    switch (Mode()) {
                        case vncommon::AudioMode::Dsd64: dsp::CopyReversedDSD8(top, out, n); break;
                        case vncommon::AudioMode::Dsd128: dsp::CopyReversedDSD16(top, out, n); break;
                        default: dsp::CopyReversedDSD32(top, out, n); break;
                    }
                } else if (fade) {
                    float gain = vars.fadeGain;
                    for (std::int32_t j = 0; j < rest; ++j) {
                        if (gain < 1.0f) {
                            out[j] = top[-j] * gain;
                            gain += kFadeStep;
                        } else {
                            out[j] = top[-j];
                        }
                    }
                    vars.fadeGain = gain;
                    if (gain >= 1.0f) vars.fadeInPending = 0;
                } else {
                    for (std::int32_t j = 0; j < rest; ++j) out[j] = top[-j];
                }
            }
        }
    }
    // The whole count is consumed, lead and muted samples included, so the position runs on with
    // time. This comes last because it may give the packet back and free its node.
    Advance(slot, render.reverse, count, 0);
    return count;
}

// Moves to the packet that holds `target` and sets the read index within it; false when no packet
// does. Packets change lists without being trimmed, so the start of the loop is still there for
// the next pass. The caller holds the playback lock.
bool CHostPlaybackBase::LoopSeek(PlaybackTrackSlot& slot, std::int64_t target) {
    PlaybackTrackVars& vars = *slot.vars;
    // +1 after moving to a later packet, -1 after moving to an earlier one. A target in a gap
    // between packets would send the search back and forth: it stops at the packet after the
    // gap instead.
    int moved = 0;
    while (slot.current != kNoNode) {
        // Give back what was read of the current packet.
        AtomicAdd(vars.ForwardLength, slot.readIndex);
        AtomicAdd(vars.backwardLength, -std::int64_t{slot.readIndex});
        slot.readIndex = 0;
        const QueuedPacket& packet = playbackPool_[slot.current];
        std::atomic_ref<std::uint32_t> direction(packet.header->direction);
        // With packets at 0 to 511 and 600 to 1111 and target 550, a search from the second goes
        // back to the first, finds that it ends too early, returns to the second and stops there.
        // From the first it steps on to the second and stops as well. Both searches report no hit.
        if (packet.start > target) {
            if (moved > 0 || slot.behind.IsEmpty()) break;
            moved = -1;
            direction.store(kPacketAhead, std::memory_order_relaxed);
            slot.ahead.PushFront(slot.current);
            slot.current = slot.behind.PopFront();
            const std::int32_t length = playbackPool_[slot.current].length;
            // The packet was counted as played while on the behind list. As the current one with
            // read index 0 it counts as unread, so its whole length changes sides.
            AtomicAdd(vars.backwardLength, -std::int64_t{length});
            AtomicAdd(vars.ForwardLength, length);
            slot.packetLength = length;
        } else if (PacketEnd(packet) <= target) {
            direction.store(kPacketBehind, std::memory_order_relaxed);
            AtomicAdd(vars.ForwardLength, -std::int64_t{packet.length});
            AtomicAdd(vars.backwardLength, packet.length);
            slot.behind.PushFront(slot.current);
            slot.current = slot.ahead.PopFront();
            slot.packetLength = slot.current != kNoNode ? playbackPool_[slot.current].length : 0;
            if (moved < 0) break;
            moved = 1;
        } else {
            slot.readIndex = static_cast<std::int32_t>(target - packet.start);
            AtomicAdd(vars.ForwardLength, -std::int64_t{slot.readIndex});
            AtomicAdd(vars.backwardLength, slot.readIndex);
            PublishReadState(slot);
            // The countdown moves on a hit alone, so after a miss the next period looks for the
            // same target again. Having found the last period, at countdown 1, it starts over and
            // counts a pass.
            if (vars.loopCountdown <= 1) {
                vars.loopCountdown = vars.loopPeriods;
                if (vars.loopsDone < INT32_MAX) vars.loopsDone += 1;
            } else {
                vars.loopCountdown -= 1;
            }
            return true;
        }
    }
    PublishReadState(slot);
    return false;
}

// Renders exactly one period, in chunks that end where a packet, an inserted silence or a lead
// ends. Start offset, owed samples and loop seek are settled before samples are written, since
// each decides which sample belongs at the period's beginning.
std::int32_t CHostPlaybackBase::ProcessPlayback(std::uint32_t track) {
    PlaybackTrackSlot* slotPointer = Slot(track);
    float* buffer = TrackBuffer(track);
    if (!slotPointer || !buffer) return ERROR_BAD_ARGUMENTS;
    PlaybackTrackSlot& slot = *slotPointer;
    PlaybackTrackVars& vars = *slot.vars;
    const auto periodLength = static_cast<std::int32_t>(PeriodLength());
    if (periodLength <= 0 || static_cast<std::uint32_t>(periodLength) > kMaxPeriod ||
        std::uint64_t{halfOffset_} + static_cast<std::uint32_t>(periodLength) >
            TrackBufferLength()) {
        PrintAssert(__FILE__, __LINE__);
        return kPlaybackOk;
    }

    TrackRender render{};
    render.vars = &vars;
    render.period = buffer + halfOffset_;
    render.dest = render.period;
    render.periodLength = periodLength;
    render.remaining = periodLength;
    render.reverse = vars.activeReverse != 0;
    render.mute = vars.pendingOffset != 0 || vars.switchActive != 0;
    const std::int64_t trackTime = GetTrackTime(track);
    // Loops work forward only; a reversed track plays on as if it had none.
    const bool loopPlay = vars.activeLoopPlay && !render.reverse;

    // A loop not yet started takes its lead out of the data at once instead of playing it as
    // silence. What the packets could not supply stays in leadCount.
    if (vars.activeLoopPlay && !vars.started) vars.leadCount = PlaybackSeek(track, vars.leadCount);
    // The resampler follows the track even while the track does not render through it.
    resamplers_[track].SetRatio(render.reverse ? -1.0f : 1.0f);
    // This is the engine time that goes with the position reached at the end of the period: at
    // 10000 with periods of 512 it is 10512, or 11024 when double buffered.
    vars.snapshot.time = WrapAdd(Position(), std::int64_t{doubleBuffered_ ? 2 : 1} * periodLength);
    vars.snapshot.varispeed = vars.activeVarispeed;

    bool late = false;
    if (!vars.started) {
        const std::int64_t startTime = vars.activeStartTime;
        // With track time 10000 and a period of 512, a start at 10200 gives 200 samples of silence
        // and then 312 of data. A start at 9700 drops 300 samples and plays the next 512 muted, so
        // that the track joins in at its right place.
        if (startTime != trackTime) render.offsetLeft = SatSub(startTime, trackTime);
        if (startTime < trackTime) {
            render.mute = true;
            late = true;
        }
        if (SatAbs(render.offsetLeft) <= periodLength) vars.started = 1;
    } else {
        // A correction larger than a period is spread over several: 1300 with periods of 512 is
        // applied as 512, 512 and 276. The track stays muted in each of them, as `mute` was set
        // from the amount pending before this step.
        const std::int64_t applied =
            std::clamp<std::int64_t>(vars.pendingOffset, -periodLength, periodLength);
        vars.pendingOffset -= applied;
        render.offsetLeft = applied;
    }
    if (!vars.started || loopPlay || vars.activeDisabled || slot.owedReverse != render.reverse)
        slot.owed = 0;
    if (slot.owed > 0) {
        // The time of a stall went by: the programme goes on where that time puts it.
        Section playback(*this, playbackLock_);
        const std::int64_t owed = slot.owed;
        slot.owed = Seek(slot, owed, render.reverse);
        if (slot.owed == 0) {
            stallSamples_.fetch_add(owed, std::memory_order_relaxed);
            Print("Playback track %u: %lld samples were played as silence while its data had "
                  "not come; it goes on at its place\n",
                  track, static_cast<long long>(owed));
        }
    }
    // Some of the owed data has still not come. The whole period then stays silent even if a
    // packet arrives meanwhile, because playing it now would put it too early.
    const bool owing = slot.owed > 0;

    // A pass counts as done once its last period begins: the limit goes by the passes done
    // before this period, so that the last allowed pass plays whole.
    const std::int32_t loopsDoneBefore = vars.loopsDone;
    bool firstChunk = true;
    while (render.remaining > 0) {
        // Taken afresh for each chunk so that other threads can queue packets in between. For the
        // same reason the current packet is looked up again each time and no reference to it is
        // kept.
        Section playback(*this, playbackLock_);
        LoadCurrentPacket(track, render.reverse);
        if (firstChunk) {
            firstChunk = false;
            if (loopPlay) {
                // With loop point 10000, four loop periods and a period of 512, countdowns 4, 3, 2
                // and 1 give targets 7952, 8464, 8976 and 9488, so the pass ends exactly at the
                // loop point.
                const std::int64_t target =
                    WrapSub(vars.activeLoopPoint, std::int64_t{vars.loopCountdown} * periodLength);
                render.loopHit = LoopSeek(slot, target);
            }
        }
        if (loopPlay && vars.activeLoopLimit != 0 && loopsDoneBefore >= vars.activeLoopLimit) {
            render.mute = true;
        }

        if (slot.current == kNoNode || owing) {
            if (vars.started && !loopPlay) {
                // The rest of the period goes by without data: if 200 of 512 samples were
                // rendered, 312 are owed. Loops owe nothing, as each of their periods seeks to its
                // own target.
                slot.owed = SatAdd(slot.owed, render.remaining);
                slot.owedReverse = render.reverse;
            }
            if (vars.silenceCount < bufferHalves_) {
                FillSilence(render.dest, render.remaining);
                if (render.remaining == periodLength) vars.silenceCount += 1;
                render.result = kPlaybackWritten;
            }
            Store(vars.stall, std::uint8_t{1});
            OnPlaybackStall(track, render.remaining);
            render.result = kPlaybackStall;
            render.remaining = 0;
            break;
        }
        const std::int32_t available =
            render.reverse ? slot.readIndex : slot.packetLength - slot.readIndex;
        // Inserted silence uses up the period but no packet data, whereas dropping uses up data
        // but none of the period. Many packets can therefore be dropped within one period.
        if (render.offsetLeft > 0) {
            const auto count = static_cast<std::int32_t>(
                std::min<std::int64_t>(render.remaining, render.offsetLeft));
            if (vars.silenceCount < bufferHalves_) {
                FillSilence(render.dest, count);
                if (count == periodLength) vars.silenceCount += 1;
                render.result = kPlaybackWritten;
            }
            render.remaining -= count;
            render.offsetLeft -= count;
            render.dest += count;
        } else if (render.offsetLeft < 0) {
            // Dropping is a seek: the lengths and the position follow the read index.
            const auto step = static_cast<std::int32_t>(std::min<std::int64_t>(
                {SatAbs(render.offsetLeft), std::int64_t{periodLength}, std::int64_t{available}}));
            Advance(slot, render.reverse, step, 0);
            render.offsetLeft += step;
            render.consumed += step;
        } else {
            const std::int32_t count = std::min(render.remaining, available);
            RenderData(render, slot, count);
            render.remaining -= count;
            render.dest += count;
            render.consumed += count;
        }
    }

    // With start 5000, track time 10000 and enough data, 5000 samples are dropped and 512 played
    // muted, which moves the start to 10512, where the track time will be one period later. If
    // data runs short, the start moves by what there was and the next period goes on from there.
    if (late && !vars.started) {
        // Still behind: the data consumed this period is data the start time has caught up on.
        vars.activeStartTime = WrapAdd(vars.activeStartTime, render.consumed);
    }
    {
        Section frame(*this, frameLock_);
        // The host may have set another loop point since the latch. A hit found for the old one
        // must not be reported for the new one.
        if (vars.activeLoopPoint == Load(vars.loopPoint)) vars.loopHit = render.loopHit;
    }
    if (loopPlay && !IsDsd()) {
        const std::int32_t fadeLength =
            static_cast<std::int32_t>(std::min<std::uint32_t>(baseFrameSize_, 64));
        // LoopSeek has already moved the countdown on, so a full countdown here means that the
        // pass's last period was just rendered. Its end is faded out, down to gain 0 on the last
        // sample.
        if (vars.loopCountdown == vars.loopPeriods || vars.loopPeriods == 1) {
            for (std::int32_t j = 0; j < fadeLength; ++j)
                render.period[periodLength - 1 - j] *= static_cast<float>(j) * kFadeStep;
        }
        // One below the full countdown means the pass's first period, whose beginning is faded in
        // from gain 0. A loop of a single period gets both fades.
        if (std::int64_t{vars.loopCountdown} == std::int64_t{vars.loopPeriods} - 1 ||
            vars.loopPeriods == 1) {
            for (std::int32_t j = 0; j < fadeLength; ++j)
                render.period[j] *= static_cast<float>(j) * kFadeStep;
        }
    }
    const std::int64_t current = Load(vars.currentPosition);
    if (current != kNoPosition) {
        vars.snapshot.position = current;
        vars.snapshot.started = vars.started;
    }
    // Taken after the fades, so that RenderIdle ramps down from the value that was really left in
    // the buffer.
    vars.lastSample = render.period[periodLength - 1];
    return render.result;
}

// Renders one period through the resampler, which decides how many input samples it takes. The
// packets are copied to the input area first and consumed afterwards by the same count.
std::int32_t CHostPlaybackBase::ProcessPlaybackVarispeed(std::uint32_t track) {
    PlaybackTrackSlot* slotPointer = Slot(track);
    float* buffer = TrackBuffer(track);
    if (!slotPointer || !buffer) return ERROR_BAD_ARGUMENTS;
    PlaybackTrackSlot& slot = *slotPointer;
    PlaybackTrackVars& vars = *slot.vars;
    const std::uint32_t periodLength = PeriodLength();
    if (periodLength == 0 || periodLength > kMaxPeriod ||
        std::uint64_t{halfOffset_} + periodLength > TrackBufferLength()) {
        PrintAssert(__FILE__, __LINE__);
        return kPlaybackOk;
    }
    float* period = buffer + halfOffset_;
    const bool reverse = vars.activeReverse != 0;

    // Start times and pending offsets do not apply here: the track runs from its first period and
    // any correction still waiting is dropped.
    vars.started = 1;
    vars.pendingOffset = 0;
    vars.snapshot.time = WrapAdd(Position(), std::int64_t{doubleBuffered_ ? 2 : 1} * periodLength);
    vars.snapshot.reverse = reverse;
    vars.snapshot.varispeed = 1;
    const float ratio = appliedRatio_[track];
    vars.snapshot.ratio = ratio;
    // The resampler fills the period whatever the packets hold, so the half can no longer be taken
    // as silent.
    vars.silenceCount = 0;

    CVariSpeed& resampler = resamplers_[track];
    resampler.SetRatio(reverse ? -ratio : ratio);
    const auto limit = static_cast<LONG>(kResamplerInputSize);
    // The sign gives the direction of reading. The clamp keeps the copy within the input area.
    const LONG inputCount = std::clamp<LONG>(resampler.GetInputCount(), -limit, limit);
    {
        Section playback(*this, playbackLock_);
        // A packet queued while none was current is played, not skipped.
        LoadCurrentPacket(track, inputCount < 0);
        // Only the current packet is looked at. Silent packets further on within the input are
        // read as zeros by PlaybackCopy.
        const bool hasSamples =
            slot.current != kNoNode && playbackPool_[slot.current].samples &&
            Load(playbackPool_[slot.current].header->content) == kPacketContentSamples;
        if (hasSamples) {
            const LONG offset = resampler.GetInputOffset();
            PlaybackSeek2(track, offset);
            if (offset != 0) Print("PreProcessInputOffset = %d\n", static_cast<int>(offset));
            float* input = resamplerInput_.get();
            PlaybackCopy(track, input, inputCount);
            // PlaybackCopy lays the samples out in ascending order. For a negative count the
            // resampler is given the newest of them, input + 299 for a count of -300.
            resampler.Process(inputCount >= 0 ? input : input + (-inputCount - 1), inputCount,
                              period);
        } else {
            resampler.ProcessWithoutInput(period);
        }
        // Done without usable samples too, so that silent packets are used up at the same speed.
        // If the packets run out, the shortfall is not remembered as owed. The lock is held from
        // the check to here, so what is consumed is what was copied.
        PlaybackSeek2(track, inputCount);
    }
    vars.lastSample = period[periodLength - 1];
    const std::int64_t current = Load(vars.currentPosition);
    if (current != kNoPosition) {
        vars.snapshot.position = current;
        vars.snapshot.started = vars.started;
    }
    return kPlaybackOk;
}

}  // namespace kivo
