/*
 * Holds the state of a multi-track playback and recording engine: per-track records in shared
 * memory, packet lists drawn from common pools, live sample buffers and resamplers. The host
 * writes requested values into the shared records, and the latch methods copy them into active
 * fields, so a period works with settled values. Init sizes the live buffers and has to succeed
 * before audio can flow, while ApplyTrackFlushes returns queued packets and puts a track back to
 * its disabled state. Locks that are nested are taken in the order flush, frame, playback, record,
 * and some methods take a lock their caller already holds.
 */
#include "kivo/playback/host_playback_base.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "kivo/playback/shared_access.h"
#include "platform/core/hresult.h"
#include "vncommon/time/audio_format.h"

namespace kivo {

using detail::AtomicAdd;
using detail::Load;
using detail::Store;
using detail::WrapAdd;
using detail::WrapSub;

namespace {

// Starting value of forwardKeep and backwardKeep. Only a full reset writes it, so a track flush
// leaves whatever the record holds by then.
constexpr std::int32_t kResetKeep = 65536;

// Returns a pointer into the argument, not a copy: "a/b.cpp" gives "b.cpp", and a path without a
// slash comes back whole.
const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

// ---- construction ---------------------------------------------------------------------------

CHostPlaybackBase::CHostPlaybackBase(std::uint32_t playbackChannels,
                                     std::uint32_t recordChannels,
                                     const PlaybackEnvironment& environment)
    : environment_(environment),
      // The shared blocks hold a fixed number of records; no more channels than that.
      playbackChannels_(std::min(playbackChannels, kPlaybackChannels)),
      recordChannels_(std::min(recordChannels, kRecordChannels)),
      playbackPool_(environment.playbackPackets),
      recordPool_(environment.recordPackets),
      segmentPool_(environment.recordSegments) {
    // These allocations give null instead of throwing, and one test below covers them all. Each
    // early return leaves the constructor before valid_ is set, which is how the other methods
    // learn that the tracks are unusable.
    resamplerCommon_.reset(new (std::nothrow) CVariSpeedCommon());
    playbackSlots_.reset(new (std::nothrow) PlaybackTrackSlot[playbackChannels_ ? playbackChannels_ : 1]);
    recordSlots_.reset(new (std::nothrow) RecordTrackSlot[recordChannels_ ? recordChannels_ : 1]);
    resamplers_.reset(new (std::nothrow) CVariSpeed[playbackChannels_ ? playbackChannels_ : 1]);
    resamplerInput_.reset(new (std::nothrow) float[kResamplerInputSize]());

    if (!environment_.addresses || !environment_.memory) {
        Print("CHostPlaybackBase: no address space or core memory\n");
        return;
    }
    // A pool with no capacity counts as a failed allocation as well, since no packet or segment
    // could ever be queued from it.
    if (!resamplerCommon_ || !playbackSlots_ || !recordSlots_ || !resamplers_ ||
        !resamplerInput_ || playbackPool_.Capacity() == 0 || recordPool_.Capacity() == 0 ||
        segmentPool_.Capacity() == 0) {
        Print("CHostPlaybackBase: out of memory\n");
        return;
    }
    if (!CreateSharedBlocks()) return;

    // The block is an array with one record per channel, and slot i keeps a pointer to record i.
    // The lists of all tracks share one pool, so a long queue on one track leaves fewer nodes for
    // the others.
    auto* playbackVars = static_cast<PlaybackTrackVars*>(playbackVarsMemory_->Data());
    for (std::uint32_t i = 0; i < playbackChannels_; ++i) {
        PlaybackTrackSlot& slot = playbackSlots_[i];
        slot.vars = &playbackVars[i];
        slot.ahead.Bind(&playbackPool_);
        slot.behind.Bind(&playbackPool_);
        slot.vars->trackIndex = static_cast<std::int32_t>(i);
        ResetPlaybackVars(*slot.vars, true);
        // ResetPlaybackVars does not touch the loop points, so they get their first value here.
        // For the same reason a later flush keeps the loop point.
        slot.vars->loopPoint = 0;
        slot.vars->activeLoopPoint = 0;
    }
    interruptInfo_ = static_cast<PlaybackInterruptInfo*>(interruptInfoMemory_->Data());
    std::memset(interruptInfo_, 0, sizeof(PlaybackInterruptInfo));

    auto* recordVars = static_cast<RecordTrackVars*>(recordVarsMemory_->Data());
    for (std::uint32_t i = 0; i < recordChannels_; ++i) {
        RecordTrackSlot& slot = recordSlots_[i];
        slot.vars = &recordVars[i];
        slot.packets.Bind(&recordPool_);
        slot.segments.Bind(&segmentPool_);
        slot.vars->trackIndex = static_cast<std::int32_t>(i);
        ResetRecordVars(*slot.vars);
    }

    frameSizeAtRate_ = baseFrameSize_ * RateFactor();
    SetPosition(0);
    ResetResamplers();
    std::fill(std::begin(requestedRatio_), std::end(requestedRatio_), 1.0f);
    std::fill(std::begin(appliedRatio_), std::end(appliedRatio_), 1.0f);
    processingRunning_ = true;
    loopLatchEnabled_ = true;
    // Set last, once every slot points at its record. PlaybackVars, RecordVars, Slot and
    // RecordSlot return null until then.
    valid_ = true;
}

// Creates the three blocks or none: the first failure releases those already made, so the
// constructor never binds slots to a partial set.
bool CHostPlaybackBase::CreateSharedBlocks() {
    struct Wanted {
        const char16_t* name;
        const char* printable;
        std::size_t size;
        std::unique_ptr<platform::SharedMemory>* memory;
    };
    const Wanted blocks[] = {
        {kPlaybackVarsName, "SM_PlaybackVars", kPlaybackVarsSize, &playbackVarsMemory_},
        {kPlaybackInterruptInfoName, "SM_PlaybackInterruptInfo", sizeof(PlaybackInterruptInfo),
         &interruptInfoMemory_},
        {kRecordVarsName, "SM_RecordVars", kRecordVarsSize, &recordVarsMemory_},
    };
    for (const Wanted& block : blocks) {
        *block.memory = platform::SharedMemory::Create(
            environment_.privateBlocks ? std::u16string_view{} : std::u16string_view{block.name},
            block.size);
        if (!*block.memory) {
            // No track can work without its record: none is bound.
            Print("CHostPlaybackBase: cannot create shared memory %s (%zu bytes), error %u\n",
                  block.printable, block.size, static_cast<unsigned>(GetLastError()));
            // The error code has been read for the message by now, so the release cannot disturb
            // it. Resetting a block that was not created does nothing.
            ReleaseSharedBlocks();
            return false;
        }
    }
    return true;
}

// interruptInfo_ points into one of these blocks and is cleared before its memory goes. The vars
// pointers in the slots are not cleared, so valid_ must be false before anyone could follow them.
void CHostPlaybackBase::ReleaseSharedBlocks() {
    interruptInfo_ = nullptr;
    recordVarsMemory_.reset();
    interruptInfoMemory_.reset();
    playbackVarsMemory_.reset();
}

CHostPlaybackBase::~CHostPlaybackBase() {
    // The flush lock may be held across a period and is normally given back at the end of
    // ProcessAllRecord. If that call did not come, it is given back here.
    if (periodHoldsFlushLock_) flushLock_.Unlock();
    MemFreeLives();
    // Packets still held are not given back: the host reclaims its memory with the engine.
    resamplers_.reset();
    // Goes after the resamplers, which received a pointer to it in ResetResamplers.
    resamplerCommon_.reset();
    for (auto& event : initEvents_) event.reset();
    valid_ = false;
    ReleaseSharedBlocks();
}

// ---- resets ---------------------------------------------------------------------------------

void CHostPlaybackBase::ResetPlaybackVars(PlaybackTrackVars& v, bool full) const {
    // Requested fields and their active copies are written together, so the next latch finds no
    // difference to act on. With full false, as in a flush, lastSample, silenceCount and the two
    // keep lengths survive.
    v.started = 0;
    if (full) {
        v.lastSample = 0.0f;
        v.silenceCount = 0;
    }
    v.fadeGain = 0.0f;
    v.fadeInPending = 1;
    v.startTime = 0;
    v.activeStartTime = 0;
    v.startPosition = 0;
    v.leadCount = 0;
    v.currentPosition = kNoPosition;
    v.timeOffset = 0;
    v.activeTimeOffset = 0;
    // Both flags go to 1 because LatchTrackSettings takes offsets and start time only when an
    // actively disabled track is enabled. The next enable is then always seen as such a change.
    v.disabled = 1;
    v.activeDisabled = 1;
    v.varispeedFilter = 1;
    v.activeVarispeedFilter = 1;
    v.varispeed = 0;
    v.activeVarispeed = 0;
    v.switchActive = 0;
    v.switchCommitted = 0;
    v.switchPending = 0;
    // Clearing the request is what completes a flush; left set, the next ApplyTrackFlushes would
    // flush the track again.
    v.flushRequest = 0;
    v.stall = 0;
    v.reverse = 0;
    v.activeReverse = 0;
    v.loopPlay = 0;
    v.activeLoopPlay = 0;
    v.hasData = 0;
    std::memset(&v.snapshot, 0, sizeof v.snapshot);
    std::memset(&v.publishedSnapshot, 0, sizeof v.publishedSnapshot);
    v.readIndex = 0;
    v.packetLength = 0;
    // The two lengths are stored atomically because GetForwardLength and GetBackwardLength read
    // them without taking a lock.
    Store(v.ForwardLength, 0);
    Store(v.backwardLength, 0);
    v.bufferedStart = 0;
    v.bufferedEnd = 0;
    v.latchedStart = 0;
    v.latchedEnd = 0;
    v.requestedStart = 0;
    v.requestedEnd = 0;
    v.uncommittedRequestedStart = 0;
    v.uncommittedRequestedEnd = 0;
    v.uncommittedStartRequests = 0;
    v.uncommittedEndRequests = 0;
    v.startRequestsOutstanding = 0;
    v.endRequestsOutstanding = 0;
    v.loopLength = environment_.resetLoopLength;
    v.activeLoopLength = environment_.resetLoopLength;
    v.loopPeriods = environment_.resetLoopPeriods;
    // A countdown equal to loopPeriods marks the start of a pass, so LatchLoopSettings can take a
    // new loop point or length straight after a reset.
    v.loopCountdown = environment_.resetLoopPeriods;
    v.loopsDone = 0;
    v.loopHit = 0;
    v.loopLimit = 0;
    v.activeLoopLimit = 0;
    v.pendingOffset = 0;
    v.appliedIncrements = 0;
    v.increment = 0;
    if (full) {
        v.forwardKeep = kResetKeep;
        v.backwardKeep = kResetKeep;
    }
}

// Sets both disabled flags, so the track stays idle until the host enables it. It also keeps the
// next latch from raising closeRequest, which needs a track that was active.
void CHostPlaybackBase::ResetRecordVars(RecordTrackVars& v) {
    v.timeOffset = 0;
    v.activeTimeOffset = 0;
    v.stampOffset = 0;
    v.activeStampOffset = 0;
    v.positionOffset = 0;
    v.activePositionOffset = 0;
    v.disabled = 1;
    v.activeDisabled = 1;
    v.flushRequest = 0;
    v.overflow = 0;
    Store(v.freeLength, 0);
    v.packetCapacity = 0;
    v.fillIndex = 0;
    v.closeRequest = 0;
    v.lastRecordedPosition = kNoPosition;
    v.segmentStamped = 0;
    v.reserved92 = 0;
}

// SetSamplingRate calls this without checking valid_, so missing allocations have to be tolerated
// here. All resamplers share the one common object.
void CHostPlaybackBase::ResetResamplers() {
    if (!resamplers_ || !resamplerCommon_) return;
    const std::uint32_t period = PeriodLength();
    for (std::uint32_t i = 0; i < playbackChannels_; ++i) {
        resamplers_[i].Init(resamplerCommon_.get(), samplingRate_, period);
    }
}

// ---- engine operations ----------------------------------------------------------------------

std::int32_t CHostPlaybackBase::Init(std::uint32_t baseFrameSize) {
    if (!valid_) return kPlaybackNoMemory;
    // The period is checked at the highest rate factor, not the current one, so a later
    // SetSamplingRate up to that factor needs no new check.
    if (baseFrameSize == 0 || framesPerPeriod_ == 0 ||
        std::uint64_t{framesPerPeriod_} * baseFrameSize * kMaxRateFactor > kMaxPeriod) {
        Print("CHostPlaybackBase::Init: frame size %u with %u frames per period does not fit\n",
              baseFrameSize, framesPerPeriod_);
        return kPlaybackBadParameter;
    }
    // No period runs while the frame size and the live buffers change.
    Section flush(*this, flushLock_);
    {
        // Both sizes change under the frame lock, so a reader holding it never sees a new base
        // size with an old derived one.
        Section frame(*this, frameLock_);
        baseFrameSize_ = baseFrameSize;
        frameSizeAtRate_ = baseFrameSize_ * RateFactor();
    }
    // A resampler renders blocks of one period: it follows the new frame size.
    if (resamplers_) {
        for (std::uint32_t i = 0; i < playbackChannels_; ++i) {
            resamplers_[i].SetBlockSize(PeriodLength());
        }
    }
    stallSamples_.store(0, std::memory_order_relaxed);
    for (auto& event : initEvents_) {
        // Events from an earlier Init are kept; only missing ones are created.
        if (!event) event.reset(new (std::nothrow) platform::Event(platform::ResetMode::Auto));
        if (!event) return kPlaybackNoEvent;
    }
    // MemAllocLives takes flushLock_ again while it is held here, so the lock must let its owner
    // enter more than once.
    return MemAllocLives();
}

void CHostPlaybackBase::Wake() {}

// Takes all four locks because the rate affects the frame size, the buffers and the track records
// at once. Other code that needs several of them must follow the same order, or two threads could
// block each other.
std::int32_t CHostPlaybackBase::SetSamplingRate(std::uint32_t rate, std::uint32_t audioMode) {
    Section flush(*this, flushLock_);
    Section frame(*this, frameLock_);
    Section playback(*this, playbackLock_);
    Section record(*this, recordLock_);
    samplingRate_ = rate;
    audioMode_ = audioMode;
    if (const std::optional<std::uint32_t> factor = vncommon::RateFactorOfHz(rate)) {
        // Atomic because RateFactor is also read without a lock, for instance in
        // OnBeforeFrameNotice.
        rateFactor_.store(*factor, std::memory_order_relaxed);
    } else {
        PrintAssert(__FILE__, __LINE__);
    }
    frameSizeAtRate_ = baseFrameSize_ * RateFactor();
    // The channels of a track change with the rate: nothing written for the old layout may
    // play under the new one.
    if (playbackSamples_) {
        // The channels lie back to back in one block, so a single fill covers them all; all-zero
        // bytes are 0.0f.
        std::memset(playbackSamples_, 0,
                    std::size_t{playbackChannels_} * liveChannelLength_ * sizeof(float));
    }
    if (recordSamples_) {
        std::memset(recordSamples_, 0,
                    std::size_t{recordChannels_} * liveChannelLength_ * sizeof(float));
    }
    Print("Reset mute\n");
    if (valid_) {
        // Runs over channels rather than tracks, so records outside the current track count are
        // cleared too and hold no old count if another rate brings them into use.
        for (std::uint32_t i = 0; i < playbackChannels_; ++i) playbackSlots_[i].vars->silenceCount = 0;
    }
    // Comes after the new rate and factor are stored, because Init of each resampler takes the
    // rate and the period length.
    ResetResamplers();
    return kPlaybackOk;
}

// Reports usable tracks, not the channel counts given to the constructor. Either pointer may be
// null when the caller wants one value only.
std::int32_t CHostPlaybackBase::GetChannelCounts(std::uint32_t* playback, std::uint32_t* record) {
    if (playback) *playback = PlaybackTrackCount();
    if (record) *record = RecordTrackCount();
    return kPlaybackOk;
}

// Closes the period: whatever the result, a flush lock held for the period is given back here.
// Returning early on missing buffers would leave Init and ApplyTrackFlushes waiting.
std::int32_t CHostPlaybackBase::ProcessAllRecord() {
    std::int32_t result = kPlaybackOk;
    if (!valid_ || !recordLives_) {
        result = kPlaybackNoLives;
    } else {
        for (std::uint32_t track = 0; track < RecordTrackCount(); ++track) {
            // Tests the latched flag, so a host that disables a track during the period changes
            // nothing until the next latch.
            if (!recordSlots_[track].vars->activeDisabled) ProcessRecord(track);
        }
    }
    if (periodHoldsFlushLock_) {
        // The flag is cleared while the lock is still held; after the unlock another thread may
        // already be using both.
        periodHoldsFlushLock_ = false;
        flushLock_.Unlock();
    }
    return result;
}

// Moves no audio here; it only tells a valid track from an invalid one.
std::int32_t CHostPlaybackBase::ProcessRecord(std::uint32_t track) {
    return RecordVars(track) ? kPlaybackOk : ERROR_BAD_ARGUMENTS;
}

// An invalid track gives 0, the same answer as a track with nothing queued ahead.
std::int32_t CHostPlaybackBase::GetForwardLength(std::uint32_t track) {
    PlaybackTrackVars* v = PlaybackVars(track);
    return v ? detail::AtomicLoad(v->ForwardLength) : 0;
}

std::int32_t CHostPlaybackBase::GetBackwardLength(std::uint32_t track) {
    PlaybackTrackVars* v = PlaybackVars(track);
    return v ? detail::AtomicLoad(v->backwardLength) : 0;
}

// Engine position less the latched offset: position 1000 with offset 200 gives 800. An invalid
// track gets the engine position unchanged.
std::int64_t CHostPlaybackBase::GetTrackTime(std::uint32_t track) {
    PlaybackTrackVars* v = PlaybackVars(track);
    return v ? WrapSub(Position(), v->activeTimeOffset) : Position();
}

std::int64_t CHostPlaybackBase::GetRecordTrackTime(std::uint32_t track) {
    RecordTrackVars* v = RecordVars(track);
    return v ? WrapSub(Position(), v->activeTimeOffset) : Position();
}

std::int32_t CHostPlaybackBase::MemAllocLives() {
    Section flush(*this, flushLock_);
    MemFreeLives();
    // Samples per channel at the base rate. With double buffering, a silent period, 2 frames per
    // period and a frame size of 64 this is (2 + 1) * 2 * 64 = 384.
    const std::uint64_t channelLength =
        std::uint64_t{(doubleBuffered_ ? 2u : 1u) + (silentPeriod_ ? 1u : 0u)} * framesPerPeriod_ *
        baseFrameSize_;
    // A length of zero means no frame size or period is set. The old buffers are already freed, so
    // a refusal leaves the engine without any and ProcessAllRecord answers kPlaybackNoLives.
    if (channelLength == 0 ||
        channelLength > std::uint64_t{kMaxRateFactor} * (2u + silentPeriod_) * kMaxPeriod) {
        PrintAssert(__FILE__, __LINE__);
        return kPlaybackBadParameter;
    }
    struct Side {
        std::uint32_t channels;
        std::uint32_t offsetIndex;
        CoreMemory::Block* lives;
        CoreMemory::Block* samples;
    };
    const Side sides[] = {
        {playbackChannels_, dsp::kOffsetPlayback, &playbackLivesBlock_, &playbackSamplesBlock_},
        {recordChannels_, dsp::kOffsetRecord, &recordLivesBlock_, &recordSamplesBlock_},
    };
    for (const Side& side : sides) {
        // A side without channels keeps empty blocks, and its pointers below become null.
        if (side.channels == 0) continue;
        const std::size_t sampleBytes = side.channels * channelLength * sizeof(float);
        *side.lives = environment_.memory->Allocate(side.channels * sizeof(dsp::LiveEntry));
        *side.samples = environment_.memory->Allocate(sampleBytes);
        // A live entry stores a 32-bit address, so the end of the sample block must fit in 32 bits
        // as well; otherwise the addresses of later channels would be cut off.
        if (!side.lives->data || !side.samples->data ||
            std::uint64_t{side.samples->address} + sampleBytes > UINT32_MAX) {
            PrintAssert(__FILE__, __LINE__);
            // Frees both sides, including a playback side that was finished before the record side
            // failed.
            MemFreeLives();
            return kPlaybackNoMemory;
        }
        auto* lives = static_cast<dsp::LiveEntry*>(side.lives->data);
        for (std::uint32_t c = 0; c < side.channels; ++c) {
            lives[c] = dsp::LiveEntry{};
            // Byte address of channel c inside the block: with 384 samples per channel, channel 2
            // starts 2 * 384 * 4 = 3072 bytes in.
            lives[c].buffer = static_cast<std::uint32_t>(
                side.samples->address + c * channelLength * sizeof(float));
            lives[c].offsetIndex = side.offsetIndex;
            lives[c].runningIndex = c;
        }
    }
    // The members are set only after both sides succeed; on failure they stay null, as
    // MemFreeLives left them.
    liveChannelLength_ = static_cast<std::uint32_t>(channelLength);
    playbackLives_ = static_cast<dsp::LiveEntry*>(playbackLivesBlock_.data);
    playbackSamples_ = static_cast<float*>(playbackSamplesBlock_.data);
    recordLives_ = static_cast<dsp::LiveEntry*>(recordLivesBlock_.data);
    recordSamples_ = static_cast<float*>(recordSamplesBlock_.data);
    return kPlaybackOk;
}

// Empties each block descriptor after freeing it, so a repeated call frees nothing twice.
// MemAllocLives relies on this when it calls here first and again on failure.
std::int32_t CHostPlaybackBase::MemFreeLives() {
    Section flush(*this, flushLock_);
    for (CoreMemory::Block* block : {&playbackLivesBlock_, &playbackSamplesBlock_,
                                     &recordLivesBlock_, &recordSamplesBlock_}) {
        if (block->data) environment_.memory->Free(block->data);
        *block = CoreMemory::Block{};
    }
    playbackLives_ = nullptr;
    playbackSamples_ = nullptr;
    recordLives_ = nullptr;
    recordSamples_ = nullptr;
    liveChannelLength_ = 0;
    return kPlaybackOk;
}

void CHostPlaybackBase::OnBeforeFrameNotice() {
    if (!recordLives_) return;
    const std::uint32_t factor = RateFactor();
    // A track takes as many neighbouring channels as the rate factor, and only the first of each
    // group is cleared: with factor 2, channels 0, 2, 4 and so on.
    for (std::uint32_t c = 0; c < recordChannels_; c += factor) recordLives_[c].writtenFlag = 0;
}

void CHostPlaybackBase::OnAfterFrameNotice() {}

// The tests run from the largest multiple down, since channel 8 would also pass the test for 4.
// Channel 12 gives 192000, channel 6 gives 96000 and channel 3 gives 48000.
std::uint32_t CHostPlaybackBase::HighestRateOfChannel(std::uint32_t channel) {
    if (channel % 8 == 0) return 384000;
    if (channel % 4 == 0) return 192000;
    if (channel % 2 == 1) return 48000;
    return 96000;
}

// Null without live buffers or for a track out of range. The pointer goes stale when Init or
// MemFreeLives replaces the buffers, so it must not be kept across them.
float* CHostPlaybackBase::TrackBuffer(std::uint32_t track) const {
    if (!playbackSamples_ || track >= PlaybackTrackCount()) return nullptr;
    return playbackSamples_ + std::size_t{track} * TrackBufferLength();
}

float* CHostPlaybackBase::RecordTrackBuffer(std::uint32_t track) const {
    if (!recordSamples_ || track >= RecordTrackCount()) return nullptr;
    return recordSamples_ + std::size_t{track} * TrackBufferLength();
}

// ---- track access ---------------------------------------------------------------------------

PlaybackTrackVars* CHostPlaybackBase::PlaybackVars(std::uint32_t track) const {
    // The limit is the current track count, not the number of channels allocated, so callers must
    // handle null even for a slot that exists.
    if (!valid_ || track >= PlaybackTrackCount()) return nullptr;
    return playbackSlots_[track].vars;
}

RecordTrackVars* CHostPlaybackBase::RecordVars(std::uint32_t track) const {
    if (!valid_ || track >= RecordTrackCount()) return nullptr;
    return recordSlots_[track].vars;
}

PlaybackTrackSlot* CHostPlaybackBase::Slot(std::uint32_t track) {
    if (!valid_ || track >= PlaybackTrackCount()) return nullptr;
    return &playbackSlots_[track];
}

RecordTrackSlot* CHostPlaybackBase::RecordSlot(std::uint32_t track) {
    if (!valid_ || track >= RecordTrackCount()) return nullptr;
    return &recordSlots_[track];
}

void CHostPlaybackBase::SetProcessingRunning(bool running) {
    Section frame(*this, frameLock_);
    processingRunning_ = running;
}

void CHostPlaybackBase::SetLoopLatchEnabled(bool enabled) {
    Section frame(*this, frameLock_);
    loopLatchEnabled_ = enabled;
}

// Takes effect at the next LatchTrackSettings, which copies the values into appliedRatio_, so the
// ratio does not change within a period.
void CHostPlaybackBase::SetRequestedRatio(float ratio) {
    Section frame(*this, frameLock_);
    std::fill(std::begin(requestedRatio_), std::end(requestedRatio_), ratio);
}

bool CHostPlaybackBase::SetRequestedRatio(std::uint32_t track, float ratio) {
    if (track >= PlaybackTrackCount()) return false;
    Section frame(*this, frameLock_);
    requestedRatio_[track] = ratio;
    return true;
}

// ---- per-period latches ---------------------------------------------------------------------

void CHostPlaybackBase::LatchTrackSettings() {
    // No lock is taken here, although other methods guard publishedSnapshot and requestedRatio_
    // with frameLock_, so this relies on the caller holding it.
    const std::uint32_t tracks = PlaybackTrackCount();
    for (std::uint32_t t = 0; t < tracks; ++t) {
        PlaybackTrackVars& v = *playbackSlots_[t].vars;
        const bool disabled = Load(v.disabled) != 0;
        // Offsets, start time and de-click are taken only as the track goes from disabled to
        // enabled. To change them on a running track, the host must disable it, let a latch pass
        // and enable it again.
        if (v.activeDisabled && !disabled) {
            v.activeTimeOffset = Load(v.timeOffset);
            v.activeStartTime = Load(v.startTime);
            v.activeDeClick = Load(v.deClick) != 0;
            if (!v.started) {
                // Distance between start position and start time, without sign: 500 and 800 give
                // 300. Saturating arithmetic keeps extreme host values from overflowing.
                v.leadCount = detail::SatAbs(detail::SatSub(Load(v.startPosition), v.activeStartTime));
            }
        }
        v.activeReverse = Load(v.reverse) != 0;
        // ComputeTrackPosition reads this copy, so queries between two latches all work from the
        // same snapshot.
        v.publishedSnapshot = v.snapshot;
        // Uses the value loaded at the top of the loop. A second read could see a newer host write
        // and miss the change tested above.
        v.activeDisabled = disabled;
        v.activeVarispeed = Load(v.varispeed) != 0;
        v.activeVarispeedFilter = Load(v.varispeedFilter) != 0;
        // Moves the increments into the pending sum and clears them, so each is counted once: 10
        // pending and 5 applied become 15 and 0.
        v.pendingOffset = WrapAdd(v.pendingOffset, Load(v.appliedIncrements));
        v.appliedIncrements = 0;
        v.switchActive = Load(v.switchCommitted);
        appliedRatio_[t] = requestedRatio_[t];
    }

    const std::uint32_t recordTracks = RecordTrackCount();
    for (std::uint32_t t = 0; t < recordTracks; ++t) {
        RecordTrackVars& v = *recordSlots_[t].vars;
        const bool disabled = Load(v.disabled) != 0;
        if (v.activeDisabled && !disabled) {
            v.activeTimeOffset = Load(v.timeOffset);
            v.activeStampOffset = Load(v.stampOffset);
            v.activePositionOffset = Load(v.positionOffset);
        } else if (!v.activeDisabled && disabled) {
            // Raised once, on the latch that sees an active track disabled; ResetRecordVars clears
            // it.
            v.closeRequest = 1;
        }
        v.activeDisabled = disabled;
    }
}

// Loop play and loop limit are taken on every call, but loop point and length only between passes,
// so a running pass keeps its bounds. The period must not be zero, because the length is divided
// by it.
void CHostPlaybackBase::LatchLoopSettings() {
    const std::int64_t period = std::int64_t{framesPerPeriod_} * baseFrameSize_;
    const std::uint32_t tracks = PlaybackTrackCount();
    for (std::uint32_t t = 0; t < tracks; ++t) {
        PlaybackTrackVars& v = *playbackSlots_[t].vars;
        v.activeLoopPlay = Load(v.loopPlay) != 0;
        // Worked out once, before either change, so a new loop point and a new length can both be
        // taken in the same call.
        const bool passBoundary = v.loopCountdown == v.loopPeriods;
        const std::int64_t loopPoint = Load(v.loopPoint);
        // A change seen in the middle of a pass is not lost: the values still differ at the next
        // boundary and are compared again then.
        if (v.activeLoopPoint != loopPoint && passBoundary) {
            v.activeLoopPoint = loopPoint;
            v.loopsDone = 0;
        }
        v.activeLoopLimit = Load(v.loopLimit);
        const std::int32_t loopLength = Load(v.loopLength);
        if (v.activeLoopLength != loopLength && passBoundary) {
            v.activeLoopLength = loopLength;
            // A pass is at least one period, whatever the record holds.
            const std::int64_t periods = static_cast<std::uint32_t>(loopLength) / period;
            // The division rounds down: a length of 1000 with a period of 128 gives 7 periods, and
            // a length of 100 gives 0, raised to 1. The upper bound keeps the result within the
            // 32-bit field.
            v.loopPeriods = static_cast<std::int32_t>(std::clamp<std::int64_t>(periods, 1, INT32_MAX));
            v.loopCountdown = v.loopPeriods;
        }
    }
}

// ---- flush ----------------------------------------------------------------------------------

void CHostPlaybackBase::MarkDone(const QueuedPacket& packet) {
    // The release order makes earlier writes to the packet visible to a reader that sees done with
    // an acquiring load. It has to be the last access, as the owner may then reuse the packet.
    std::atomic_ref<std::uint32_t>(packet.header->done).store(1, std::memory_order_release);
}

void CHostPlaybackBase::OnPlaybackStall(std::uint32_t, std::int32_t) {
    Print("[ PLAYBACK STALL ]\n");
}

void CHostPlaybackBase::OnRecordStall(std::uint32_t) {
    Print("[ RECORD STALL ]\n");
}

// Gives back the current packet and both lists. MarkDone comes before Free each time because the
// header pointer is stored in the node.
void CHostPlaybackBase::ReleaseTrackPackets(PlaybackTrackSlot& slot) {
    if (slot.current != kNoNode) {
        MarkDone(playbackPool_[slot.current]);
        playbackPool_.Free(slot.current);
        slot.current = kNoNode;
    }
    for (PoolList<QueuedPacket>* list : {&slot.ahead, &slot.behind}) {
        for (std::int32_t node = list->PopFront(); node != kNoNode; node = list->PopFront()) {
            MarkDone(playbackPool_[node]);
            playbackPool_.Free(node);
        }
    }
    slot.readIndex = 0;
    slot.packetLength = 0;
    slot.owed = 0;
}

// Expects a valid track index and checks nothing; ApplyTrackFlushes supplies the index and holds
// the flush and playback locks. Afterwards the track is disabled and waits for the host to enable
// it.
void CHostPlaybackBase::FlushPlaybackTrack(std::uint32_t track) {
    PlaybackTrackSlot& slot = playbackSlots_[track];
    ReleaseTrackPackets(slot);
    ResetPlaybackVars(*slot.vars, false);
    // Only this track's resampler forgets its audio; the others play on.
    resamplers_[track].Flush();
}

// Packets are marked done for their owner, while segments carry no such mark and simply return to
// their pool. Index and locks are again the caller's duty.
void CHostPlaybackBase::FlushRecordTrack(std::uint32_t track) {
    RecordTrackSlot& slot = recordSlots_[track];
    if (slot.currentPacket != kNoNode) {
        MarkDone(recordPool_[slot.currentPacket]);
        recordPool_.Free(slot.currentPacket);
        slot.currentPacket = kNoNode;
    }
    for (std::int32_t node = slot.packets.PopFront(); node != kNoNode; node = slot.packets.PopFront()) {
        MarkDone(recordPool_[node]);
        recordPool_.Free(node);
    }
    if (slot.currentSegment != kNoNode) {
        segmentPool_.Free(slot.currentSegment);
        slot.currentSegment = kNoNode;
    }
    for (std::int32_t node = slot.segments.PopFront(); node != kNoNode; node = slot.segments.PopFront()) {
        segmentPool_.Free(node);
    }
    ResetRecordVars(*slot.vars);
}

// The flush lock spans both sides, but the playback lock is dropped before the record lock is
// taken, so neither side waits for the other's flush.
std::int32_t CHostPlaybackBase::ApplyTrackFlushes() {
    if (!valid_) return kPlaybackOk;
    Section flush(*this, flushLock_);
    {
        Section playback(*this, playbackLock_);
        for (std::uint32_t t = 0; t < PlaybackTrackCount(); ++t) {
            if (Load(playbackSlots_[t].vars->flushRequest)) FlushPlaybackTrack(t);
        }
    }
    Section record(*this, recordLock_);
    for (std::uint32_t t = 0; t < RecordTrackCount(); ++t) {
        if (Load(recordSlots_[t].vars->flushRequest)) FlushRecordTrack(t);
    }
    return kPlaybackOk;
}

// ---- queries and requests -------------------------------------------------------------------

std::int32_t CHostPlaybackBase::ComputeTrackPosition(std::uint32_t track, std::int64_t time,
                                                     std::int64_t* position) {
    PlaybackTrackVars* v = PlaybackVars(track);
    if (!v || !position) return ERROR_BAD_ARGUMENTS;
    Section frame(*this, frameLock_);
    const PlaybackSnapshot snapshot = v->publishedSnapshot;
    // A track that has not started still gets a written position, 0, along with the status that
    // tells it from a real one.
    if (!snapshot.started) {
        *position = 0;
        return kPlaybackNotStarted;
    }
    // Steps back from the snapshot: time 1000 at position 5000, asked for time 900, gives d = 100
    // and position 4900. With varispeed at ratio 2, d is 200 and the result 4800; in reverse
    // without varispeed it is 5100.
    std::int64_t d = detail::SatSub(snapshot.time, time);
    if (snapshot.varispeed) d = detail::SatFromDouble(static_cast<double>(d) * snapshot.ratio);
    if (v->activeReverse) d = detail::SatNeg(d);
    *position = detail::SatSub(snapshot.position, d);
    return kPlaybackOk;
}

// Rebuilds a full time from its low 32 bits, taking the value nearest the snapshot time. It must
// lie within about 2^31 of that time, or the wrong one is chosen.
std::int32_t CHostPlaybackBase::ComputeTrackPositionLow(std::uint32_t track, std::uint32_t timeLow,
                                                        std::int64_t* position) {
    PlaybackTrackVars* v = PlaybackVars(track);
    if (!v || !position) return ERROR_BAD_ARGUMENTS;
    Section frame(*this, frameLock_);
    const std::int64_t reference = v->publishedSnapshot.time;
    // The signed difference copes with a carry between the halves: reference 0x100000010 and low
    // part 0xFFFFFFF0 give 32, so the time is 0xFFFFFFF0.
    const auto back = static_cast<std::int32_t>(static_cast<std::uint32_t>(reference) - timeLow);
    // Called with the frame lock still held, so the reference and the snapshot used there come
    // from the same latch.
    return ComputeTrackPosition(track, WrapSub(reference, back), position);
}

// The new position replaces the previous one, while the count grows with each request.
// GetRequestRange reports the requested start for as long as that count is above zero.
std::int32_t CHostPlaybackBase::SetRequestedStart(std::uint32_t track, std::int64_t position) {
    PlaybackTrackVars* v = PlaybackVars(track);
    if (!v) return ERROR_BAD_ARGUMENTS;
    Section playback(*this, playbackLock_);
    v->requestedStart = position;
    v->startRequestsOutstanding = detail::SatAdd32(v->startRequestsOutstanding, 1);
    return kPlaybackOk;
}

std::int32_t CHostPlaybackBase::SetRequestedEnd(std::uint32_t track, std::int64_t position) {
    PlaybackTrackVars* v = PlaybackVars(track);
    if (!v) return ERROR_BAD_ARGUMENTS;
    Section playback(*this, playbackLock_);
    v->requestedEnd = position;
    v->endRequestsOutstanding = detail::SatAdd32(v->endRequestsOutstanding, 1);
    return kPlaybackOk;
}

std::int32_t CHostPlaybackBase::CommitRequests() {
    if (!valid_) return kPlaybackOk;
    Section playback(*this, playbackLock_);
    for (std::uint32_t t = 0; t < PlaybackTrackCount(); ++t) {
        PlaybackTrackVars& v = *playbackSlots_[t].vars;
        // The exchange takes the count and clears it in one step, so a request the host adds
        // meanwhile waits for the next commit. With 3 outstanding and 2 uncommitted, the total
        // becomes 5.
        if (const std::int32_t starts =
                std::atomic_ref<std::int32_t>(v.uncommittedStartRequests).exchange(0)) {
            // Read after the count, so the host has to write the position before it raises the
            // count.
            v.requestedStart = Load(v.uncommittedRequestedStart);
            // Both counts are the host's to write: held within range, never overflowed.
            v.startRequestsOutstanding = detail::SatAdd32(v.startRequestsOutstanding, starts);
        }
        if (const std::int32_t ends =
                std::atomic_ref<std::int32_t>(v.uncommittedEndRequests).exchange(0)) {
            v.requestedEnd = Load(v.uncommittedRequestedEnd);
            v.endRequestsOutstanding = detail::SatAdd32(v.endRequestsOutstanding, ends);
        }
    }
    return kPlaybackOk;
}

std::int32_t CHostPlaybackBase::GetRequestRange(std::uint32_t track, std::int64_t* start,
                                                std::int64_t* end) {
    PlaybackTrackVars* v = PlaybackVars(track);
    if (!v || !start || !end) return ERROR_BAD_ARGUMENTS;
    Section playback(*this, playbackLock_);
    // Without data both ends are -1, which goes with kPlaybackNotStarted; on bad arguments nothing
    // is written.
    if (!v->hasData) {
        *start = -1;
        *end = -1;
        return kPlaybackNotStarted;
    }
    *start = v->startRequestsOutstanding > 0 ? v->requestedStart : v->bufferedStart;
    *end = v->endRequestsOutstanding > 0 ? v->requestedEnd : v->bufferedEnd;
    // Each end was chosen on its own: one outstanding start request and no end request give the
    // requested start with the buffered end.
    return kPlaybackOk;
}

// Holds the playback lock over the whole loop, so the latched ranges of all tracks belong to the
// same moment. Tracks without data are latched as -1 to -1.
std::int32_t CHostPlaybackBase::LatchRequestRanges() {
    if (!valid_) return kPlaybackNotStarted;
    Section playback(*this, playbackLock_);
    std::int32_t result = kPlaybackNotStarted;
    for (std::uint32_t t = 0; t < PlaybackTrackCount(); ++t) {
        PlaybackTrackVars& v = *playbackSlots_[t].vars;
        std::int64_t start = -1;
        std::int64_t end = -1;
        result = GetRequestRange(t, &start, &end);
        v.latchedStart = start;
        v.latchedEnd = end;
    }
    return result == kPlaybackOk ? kPlaybackOk : kPlaybackNotStarted;
}

// ---- printing -------------------------------------------------------------------------------

void CHostPlaybackBase::Print(const char* format, ...) {
    // Without a printer every message is dropped before any formatting is done.
    if (!environment_.printer) return;
    char text[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n <= 0) return;
    // vsnprintf returns the length the full text needed, which can exceed the buffer. A message of
    // 300 characters is passed on as its first 255.
    environment_.printer->Print(std::string_view(text, std::min<std::size_t>(n, sizeof text - 1)));
}

// Only reports: execution goes on, and the caller decides whether to return an error.
void CHostPlaybackBase::PrintAssert(const char* file, int line) {
    Print("Assert in %s line %i\n", BaseName(file), line);
}

}  // namespace kivo
