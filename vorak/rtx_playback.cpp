#include "vorak/rtx_playback.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "kivo/playback/shared_access.h"
#include "platform/rtx/objects.h"
#include "platform/rtx/priority.h"
#include "platform/rtx/trace.h"
#include "platform/sync/critical_section.h"
#include "platform/sync/futex_word.h"
#include "platform/sync/thread_ref.h"
#include "vncommon/time/audio_format.h"
#include "vorak/hardware.h"
#include "vorak/monotonic_deadline.h"
#include "vorak/perf_measure.h"

namespace vorak {

using kivo::detail::AtomicAdd;
using kivo::detail::Load;
using kivo::detail::WrapAdd;
using kivo::detail::WrapSub;

CRTXPlayback::CRTXPlayback(EngineOffsetTable offsets, CoreAddress playbackRing,
                           CoreAddress recordRing, std::uint32_t playbackChannels,
                           std::uint32_t recordChannels,
                           const kivo::PlaybackEnvironment& environment)
    : CHostRecordEngine(playbackChannels, recordChannels, environment),
      offsets_(offsets),
      environment_(environment),
      playbackChannelCount_(std::min(playbackChannels, channel::kPlaybackChannels)),
      recordChannelCount_(std::min(recordChannels, channel::kRecordChannels)) {
    // Every track operation runs on the playback thread, or with none.
    SetSingleThreaded(true);
    bufferHalves_ = 2;
    framesPerPeriod_ = 16;
    doubleBuffered_ = 1;
    silentPeriod_ = 1;
    BindRing(playbackRing_, playbackRing, "Playback");
    BindRing(recordRing_, recordRing, "Record");
}

CRTXPlayback::~CRTXPlayback() { Wake(); }

void CRTXPlayback::BindRing(CPacketRing& ring, CoreAddress address, const char* which) {
    if (address == 0 || !environment_.addresses) {
        Print("%s circular buffer: none given\n", which);
        return;
    }
    switch (ring.Bind(*environment_.addresses, address)) {
    case CPacketRing::BindResult::Bound:
        return;
    case CPacketRing::BindResult::NoHeader:
        Print("%s circular buffer 0x%x is not in the shared memory\n", which, address);
        return;
    case CPacketRing::BindResult::BadCapacity:
        Print("%s circular buffer 0x%x has no room for packets\n", which, address);
        return;
    case CPacketRing::BindResult::NoSlots:
        Print("%s circular buffer 0x%x: its slots are not all in the shared memory\n", which,
              address);
        return;
    case CPacketRing::BindResult::BadReadIndex:
        Print("%s circular buffer 0x%x: read index outside the buffer\n", which, address);
        return;
    }
}

// ---- start and stop -------------------------------------------------------------------------

std::int32_t CRTXPlayback::Init(std::uint32_t frameSize) {
    if (frameSize == 0 || frameSize > kMaxFrameSize) {
        Print("CRTXPlayback::Init: no playback period can be built from frames of %u samples\n",
              frameSize);
        return -1;
    }
    StopPlaybackThread();
    framesPerPeriod_ = (kMaxFrameSize / frameSize) * 16;
    if (CHostPlaybackBase::Init(frameSize) != kivo::kPlaybackOk) {
        PrintAssert(__FILE__, __LINE__);
        return -1;
    }
    frameCount_ = 0;
    haveTime_ = false;
    periodsDone_.store(1, std::memory_order_release);
    periodsWoken_ = 0;
    dropFlag_.store(false, std::memory_order_relaxed);
    dropCount_.store(0, std::memory_order_relaxed);
    wakeDrops_.store(0, std::memory_order_relaxed);
    nextTurnWoken_ = false;
    lastBoundaryDropped_ = false;
    playingSilence_ = false;
    silentTurns_.store(0, std::memory_order_relaxed);
    boundaryWaits_.store(0, std::memory_order_relaxed);
    followed_.store(0, std::memory_order_relaxed);
    rendered_ = false;

    if (!periodEvent_) {
        periodEvent_ = platform::rtx::RtCreateEventW(FALSE, FALSE, kPeriodEventName);
        // The host cannot follow the periods, but the engine plays on.
        if (!periodEvent_) PrintAssert(__FILE__, __LINE__);
    }
    if (channel::PlaybackInterruptInfo* info = InterruptInfo()) {
        kivo::detail::Store(info->hostEventHandle, std::uint32_t{0});
        kivo::detail::Store(info->samplesPerPeriod, framesPerPeriod_ * frameSize);
        kivo::detail::Store(info->dropCount, std::uint32_t{0});
        std::memcpy(info->eventName, kPeriodEventName, sizeof kPeriodEventName);
    }
    if (!StartPlaybackThread()) {
        PrintAssert(__FILE__, __LINE__);
        return -1;
    }
    return 0;
}

void CRTXPlayback::Wake() {
    StopPlaybackThread();
    periodEvent_.reset();
}

bool CRTXPlayback::StartPlaybackThread() {
    std::lock_guard submit(submitLock_);
    // What was signalled to a thread before this one is not this one's; cleared before the
    // hooks may wake this one.
    signals_.store(0, std::memory_order_seq_cst);
    threadRunning_.store(true, std::memory_order_release);
    threadEnded_.store(false, std::memory_order_seq_cst);
    thread_ = platform::Thread::Start([this] { return ThreadProc(); },
                                      platform::ThreadOptions().Suspended().Name("playback"));
    if (!thread_) {
        Print("[ Thread: CreateThread FAIL ]\n");
        threadRunning_.store(false, std::memory_order_release);
        return false;
    }
    platform::rtx::SetRealTimePriority(thread_->Ref(), kThreadPriority);
    thread_->Resume();
    return true;
}

void CRTXPlayback::StopPlaybackThread() {
    // No command is under way while the thread goes: the next ones run on their callers.
    std::lock_guard submit(submitLock_);
    if (!thread_) return;
    threadRunning_.store(false, std::memory_order_release);
    Signal(kSignalStop);
    // The thread finishes the period in hand, then leaves.
    thread_->Join();
    Print("[  Playback Thread is terminated ]\n");
    Print("Playback deviations: %u drop frames, %u halves waited for, %lld track samples skipped "
          "to follow the transport\n",
          DropCount(), BoundaryWaits(), static_cast<long long>(FollowedSamples()));
    if (LostHalvesNotRecorded() != 0)
        Print("Record: %u halves lost whole went into no packet; what followed kept its place\n",
              LostHalvesNotRecorded());
    if (HalvesWrittenAgain() != 0)
        Print("Record: %u halves the kernels wrote again after a drop, before the thread came to "
              "them, went into no packet\n",
              HalvesWrittenAgain());
    thread_.reset();
}

void CRTXPlayback::Signal(std::uint32_t what) {
    signals_.fetch_or(what, std::memory_order_seq_cst);
    // Said by the thread before its last look: either it sees the bit or we see it asleep.
    if (threadSleeps_.load(std::memory_order_seq_cst) != 0) {
        platform::detail::FutexWake(signals_, 1);
    }
}

std::uint32_t CRTXPlayback::WaitForSignals() {
    for (;;) {
        const std::uint32_t taken = signals_.exchange(0, std::memory_order_seq_cst);
        if (taken != 0) return taken;
        threadSleeps_.store(1, std::memory_order_seq_cst);
        if (signals_.load(std::memory_order_seq_cst) == 0) {
            platform::detail::FutexWait(signals_, 0, nullptr);
        }
        threadSleeps_.store(0, std::memory_order_relaxed);
    }
}

// ---- commands -------------------------------------------------------------------------------

bool CRTXPlayback::IsPlaybackThread() const {
    const DWORD id = threadId_.load(std::memory_order_acquire);
    return id != 0 && id == platform::CurrentThreadId();
}

void CRTXPlayback::Submit(void (*run)(void*), void* context) {
    const std::uint32_t ticket = commandsQueued_.load(std::memory_order_relaxed);
    commands_[ticket % kCommandSlots] = Command{run, context};
    commandsQueued_.store(ticket + 1, std::memory_order_seq_cst);
    Signal(kSignalCommand);
    for (;;) {
        const std::uint32_t done = commandsDone_.load(std::memory_order_seq_cst);
        if (static_cast<std::int32_t>(done - ticket) > 0) return;
        if (threadEnded_.load(std::memory_order_seq_cst)) {
            // The thread left without it (its wait failed): nobody else runs commands now.
            RunCommands();
            continue;
        }
        // A bounded sleep: a thread that ends meanwhile wakes nobody.
        const timespec deadline = MonotonicDeadline(10'000'000);
        platform::detail::FutexWait(commandsDone_, done, &deadline);
    }
}

void CRTXPlayback::RunCommands() {
    std::uint32_t done = commandsDone_.load(std::memory_order_relaxed);
    while (done != commandsQueued_.load(std::memory_order_acquire)) {
        const Command command = commands_[done % kCommandSlots];
        command.run(command.context);
        commandsDone_.store(++done, std::memory_order_seq_cst);
        platform::detail::FutexWake(commandsDone_, INT_MAX);
    }
}

std::int32_t CRTXPlayback::SetSamplingRate(std::uint32_t rate, std::uint32_t audioMode) {
    return OnPlaybackThread([&] {
        const std::int32_t result = CHostRecordEngine::SetSamplingRate(rate, audioMode);
        FillSilentPeriods();
        return result;
    });
}

// ---- the playback thread --------------------------------------------------------------------

DWORD CRTXPlayback::ThreadProc() {
    // Its locks are counted as the period's: it should take none.
    platform::MarkLockFreeThread();
    const DWORD id = platform::CurrentThreadId();
    threadId_.store(id, std::memory_order_release);
    Print("PlaybackThread    ID = %d(0x%x), priority %d\n", static_cast<int>(id),
          static_cast<unsigned>(id), platform::rtx::RtGetThreadPriority(platform::CurrentThreadRef()));
    // The processor monitor's busy time: the rendering, its commands and its wakes are the
    // engine's load as well.
    CPerfThreadMeter meter;
    while (threadRunning_.load(std::memory_order_acquire)) {
        const std::uint32_t signals = WaitForSignals();
        if (signals & kSignalCommand) RunCommands();
        if ((signals & kSignalPeriod) != 0 && threadRunning_.load(std::memory_order_acquire)) {
            RunPeriod();
        }
        meter.Record();
    }
    RunCommands();
    // A command queued from here on is run by the one who queued it.
    threadId_.store(0, std::memory_order_release);
    threadEnded_.store(true, std::memory_order_seq_cst);
    return 0;
}

void CRTXPlayback::RunPeriod() {
    // What the command threads asked for takes effect between periods, never within one.
    RunCommands();
    platform::rtx::RtTraceEvent(kTracePeriod, 1);
    SetDebugPortBits(kDebugBitPlayback, 0);
    const std::int64_t position = nextPosition_.load(std::memory_order_acquire);
    SetPosition(position);
    DrainPlaybackRing();
    FollowTransport(position);
    ProcessAllPlayback();
    if (channel::PlaybackInterruptInfo* info = InterruptInfo(); info && periodEvent_) {
        // The position first: a host that sees the new count finds the period's position.
        std::atomic_ref<std::int64_t>(info->periodPosition).store(position, std::memory_order_relaxed);
        std::atomic_ref<std::uint32_t>(info->periodCount).fetch_add(1, std::memory_order_release);
        periodEvent_->Set();
    }
    DrainRecordRing();
    bool lost = halfLost_.load(std::memory_order_relaxed);
    if (lost) lostHalvesNotRecorded_.fetch_add(1, std::memory_order_relaxed);
    // A boundary dropped since the wake: the kernels went on into this half and write it with a
    // later time's frames. Recorded, those would lie at this half's position; it goes into no
    // packet, as a lost half, and the host places what follows by its position.
    if (!lost && dropCount_.load(std::memory_order_acquire) !=
                     wakeDrops_.load(std::memory_order_relaxed)) {
        lost = true;
        halvesWrittenAgain_.fetch_add(1, std::memory_order_relaxed);
    }
    SetPeriodLost(lost);
    ProcessAllRecord();
    SetPeriodLost(false);
    periodsDone_.fetch_add(1, std::memory_order_seq_cst);
    // Said by the master before its last look: either it sees the count or we see it waiting.
    if (boundaryWaiting_.load(std::memory_order_seq_cst) != 0)
        platform::detail::FutexWake(periodsDone_, 1);
    SetDebugPortBits(0, kDebugBitPlayback);
    platform::rtx::RtTraceEvent(kTracePeriod, 2);
}

void CRTXPlayback::FollowTransport(std::int64_t position) {
    const std::int64_t expected = WrapAdd(lastRendered_, PeriodLength());
    const bool follows = rendered_;
    lastRendered_ = position;
    rendered_ = true;
    if (!follows) return;
    const std::int64_t skipped = WrapSub(position, expected);
    // Only a span forward was not played; anything else, or a clock that moved by more than a
    // second, is a new start of the clock, where the tracks' start times place them.
    if (skipped <= 0 || skipped > std::int64_t{SamplingRate()}) return;
    followed_.fetch_add(skipped, std::memory_order_relaxed);
    Print("Playback: %lld samples of the transport were not played; the tracks go on at %lld\n",
          static_cast<long long>(skipped), static_cast<long long>(position));
    SkipPlayback(skipped);
}

std::int64_t CRTXPlayback::GetTrackTime(std::uint32_t track) {
    return WrapAdd(CHostPlaybackBase::GetTrackTime(track), PeriodLength());
}

std::int64_t CRTXPlayback::GetRecordTrackTime(std::uint32_t track) {
    return WrapSub(CHostPlaybackBase::GetRecordTrackTime(track), PeriodLength());
}

// ---- the rings ------------------------------------------------------------------------------

std::uint32_t CRTXPlayback::DrainPlaybackRing() {
    return playbackRing_.Drain([this](CoreAddress packet) {
        if (QueuePlaybackPacket(packet) != kivo::kPlaybackOk) GiveBackRefused(packet, false);
    });
}

std::uint32_t CRTXPlayback::DrainRecordRing() {
    return recordRing_.Drain([this](CoreAddress packet) {
        if (QueueRecordPacket(packet) != kivo::kPlaybackOk) GiveBackRefused(packet, true);
    });
}

void CRTXPlayback::GiveBackRefused(CoreAddress packet, bool record) {
    auto* header = environment_.addresses->Resolve<channel::KernelAudioPacketHeader>(packet, 1);
    // Nothing outside the shared memory is touched: such an address names no packet of the host.
    if (!header) return;
    const std::uint32_t track = Load(header->trackIndex);
    const std::int64_t samples = Load(header->byteLength) / sizeof(float);
    if (record) {
        // The host counted the capacity in when it queued the packet; it never will be filled.
        if (channel::RecordTrackVars* vars = RecordVars(track)) AtomicAdd(vars->freeLength, -samples);
    } else if (PlaybackVars(track)) {
        // A packet for a track in use that the queue refused was given back by the queue itself.
        return;
    }
    MarkRefused(*header);
}

// ---- hooks of the engine master thread ------------------------------------------------------

void CRTXPlayback::OnBeforeFrame(std::int64_t time) {
    OnBeforeFrameNotice();
    SkipLostFrames(time);
    // One reading of the frame size for both, as the buffers' layout at any rate follows it.
    const std::uint32_t frameSize = FrameSizeAtRate();
    const std::uint32_t frames = FramesPerPeriod();
    const auto offset = static_cast<std::int32_t>(frameCount_ * frameSize);
    // The silent period follows the two halves.
    offsets_[dsp::kOffsetPlayback] =
        playingSilence_ && frames != 0
            ? static_cast<std::int32_t>((2 * frames + frameCount_ % frames) * frameSize)
            : offset;
    offsets_[dsp::kOffsetRecord] = offset;
}

void CRTXPlayback::OnAfterFrame(std::int64_t time) {
    OnAfterFrameNotice();
    const std::uint32_t queries = overloadQueries_.load(std::memory_order_relaxed);
    if (queries != overloadQueriesSeen_) {
        dropFlag_.store(false, std::memory_order_relaxed);
        overloadQueriesSeen_ = queries;
    }
    AdvanceFrame(time);
    lastTime_ = time;
    haveTime_ = true;
}

void CRTXPlayback::AdvanceFrame(std::int64_t time) {
    ++frameCount_;
    const std::uint32_t frames = FramesPerPeriod();
    if (frameCount_ == frames) {
        HalfBoundary(0, time);
    } else if (frameCount_ >= 2 * frames) {
        frameCount_ = 0;
        HalfBoundary(frames * FrameSizeAtRate(), time);
    }
}

void CRTXPlayback::SkipLostFrames(std::int64_t time) {
    const std::int64_t frameSize = FrameSizeAtRate();
    if (!haveTime_ || frameSize == 0) return;
    const std::int64_t expected = WrapAdd(lastTime_, frameSize);
    const std::int64_t gap = WrapSub(time, expected);
    // Only whole periods forward are a lost span; anything else is a new start of the clock.
    if (gap <= 0 || gap % frameSize != 0) return;
    const std::uint32_t frames = FramesPerPeriod();
    if (frames == 0) return;
    // The double buffer follows the clock: the lost frames go by in their places, recorded as
    // silence, a half's worth at a time, and a half boundary they pass wakes the thread as the
    // frames would have wherever a track needs that half: a half with frames of the programme
    // in it is recorded, and the halves the kernels play once the span ends are rendered for
    // their time. A half lost whole that nothing will play is passed over without a wait; the
    // thread's next period moves the tracks over it. A clock that moved by more than a second
    // was set anew: only the half in hand is ended, and the next starts afresh.
    std::int64_t lost = gap / frameSize;
    if (gap > std::int64_t{SamplingRate()}) {
        if (frameCount_ % frames == 0) return;
        lost = std::min<std::int64_t>(lost, frames - frameCount_ % frames);
    }
    int ownTime = -1;  // whether a track keeps a time of its own; looked at once, when needed
    std::uint32_t silencedWhole = 0;  // halves silenced whole in this span, one bit each
    std::int64_t done = 0;
    while (done < lost) {
        const std::uint32_t inHalf = frameCount_ % frames;
        const std::uint32_t n =
            static_cast<std::uint32_t>(std::min<std::int64_t>(lost - done, frames - inHalf));
        const std::uint32_t halfBit = frameCount_ < frames ? 1u : 2u;
        if (n < frames) {
            SilenceRecordFrames(frameCount_, n);
        } else if ((silencedWhole & halfBit) == 0 && !ThreadHoldsHalf(frameCount_ - inHalf)) {
            // Lost whole, it is recorded into no packet; once silent it stays so for the span.
            SilenceRecordFrames(frameCount_, n);
            silencedWhole |= halfBit;
        }
        lostSpanBlocks_.fetch_add(1, std::memory_order_relaxed);
        lostInHalf_ += n;
        done += n;
        if (inHalf + n < frames) {
            frameCount_ += n;  // the span ends inside the half
            break;
        }
        frameCount_ += n - 1;
        // The half left is recorded unless lost whole; the thread woken now renders it for
        // its next turn, which the kernels play unless the span goes on past that turn too.
        const std::int64_t after = lost - done;
        bool needed = after < 2 * std::int64_t{frames} || lostInHalf_ < frames;
        if (!needed) {
            if (ownTime < 0) ownTime = AnyTrackKeepsItsOwnTime() ? 1 : 0;
            needed = ownTime == 1;
        }
        if (needed) {
            AdvanceFrame(WrapAdd(expected, (done - 1) * frameSize));
        } else {
            PassOverHalf();
        }
    }
}

void CRTXPlayback::PassOverHalf() {
    if (++frameCount_ >= 2 * FramesPerPeriod()) frameCount_ = 0;
    lostInHalf_ = 0;
    // The turn after this one is lost whole as well; whatever follows was not woken for.
    nextTurnWoken_ = false;
    lastBoundaryDropped_ = false;
    playingSilence_ = true;
    if (!threadRunning_.load(std::memory_order_acquire)) return;
    // Its time went by with no frame of it: it would have gone into no record packet.
    lostHalvesNotRecorded_.fetch_add(1, std::memory_order_relaxed);
    halvesPassedOver_.fetch_add(1, std::memory_order_relaxed);
}

bool CRTXPlayback::ThreadHoldsHalf(std::uint32_t frame) const {
    return threadRunning_.load(std::memory_order_acquire) &&
           periodsDone_.load(std::memory_order_acquire) == periodsWoken_ &&
           HalfOffset() == frame * FrameSizeAtRate();
}

bool CRTXPlayback::AnyTrackKeepsItsOwnTime() {
    // Varispeed and loops keep a time of their own, which only a rendered period moves on;
    // what is asked for counts as well as what is in force, as the next period takes it.
    for (std::uint32_t track = 0; track < PlaybackTrackCount(); ++track) {
        channel::PlaybackTrackVars* vars = PlaybackVars(track);
        if (!vars || Load(vars->started) == 0) continue;
        if (Load(vars->activeDisabled) != 0 && Load(vars->disabled) != 0) continue;
        if (Load(vars->activeVarispeed) != 0 || Load(vars->varispeed) != 0 ||
            Load(vars->activeLoopPlay) != 0 || Load(vars->loopPlay) != 0)
            return true;
    }
    return false;
}

void CRTXPlayback::SilenceRecordFrames(std::uint32_t frame, std::uint32_t count) {
    const std::size_t frameSize = FrameSizeAtRate();
    const std::size_t offset = frame * frameSize;
    const std::size_t length = count * frameSize;
    if (offset + length > TrackBufferLength()) return;
    for (std::uint32_t track = 0; track < RecordTrackCount(); ++track) {
        if (float* samples = RecordTrackBuffer(track)) FillSilence(samples + offset, length);
    }
}

void CRTXPlayback::HalfBoundary(std::uint32_t half, std::int64_t time) {
    const bool lostWhole = lostInHalf_ >= FramesPerPeriod();
    lostInHalf_ = 0;
    if (!threadRunning_.load(std::memory_order_acquire)) return;
    std::uint32_t done = periodsDone_.load(std::memory_order_acquire);
    // A burst of late frames reaches the boundary sooner than the thread can render: the burst
    // waits for it rather than play a half it has not filled.
    if (done == periodsWoken_) done = AwaitThread(done);
    // The half the kernels enter holds this turn's period only if the thread was woken for it
    // at the last boundary and has finished it. Otherwise it holds a period gone by, or one
    // the late thread is still writing (which, finished, is of a turn gone by as well): the
    // kernels play the silent period instead, and the thread's next wake renders the half anew.
    const bool ready = nextTurnWoken_ && done != periodsWoken_;
    const bool dropped = done == periodsWoken_;
    if (!ready && (dropped || lastBoundaryDropped_)) {
        silentTurns_.fetch_add(1, std::memory_order_relaxed);
        Print(
            "Playback: %u samples from %lld were played as silence, their period not rendered "
            "in time\n",
            PeriodLength(), static_cast<long long>(WrapAdd(time, FrameSizeAtRate())));
    }
    playingSilence_ = !ready;
    lastBoundaryDropped_ = dropped;
    nextTurnWoken_ = !dropped;
    if (dropped) {
        Print("Playback Drop frame %d\n", static_cast<int>(done));
        dropFlag_.store(true, std::memory_order_relaxed);
        const std::uint32_t drops = dropCount_.fetch_add(1, std::memory_order_seq_cst) + 1;
        if (channel::PlaybackInterruptInfo* info = InterruptInfo())
            std::atomic_ref<std::uint32_t>(info->dropCount).store(drops, std::memory_order_relaxed);
        return;
    }
    SetHalfOffset(half);
    periodsWoken_ = done;
    halfLost_.store(lostWhole, std::memory_order_relaxed);
    wakeDrops_.store(dropCount_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    nextPosition_.store(WrapAdd(time, FrameSizeAtRate()), std::memory_order_release);
    Signal(kSignalPeriod);
}

std::uint32_t CRTXPlayback::AwaitThread(std::uint32_t done) {
    if (boundaryWait_ <= 0) return done;
    boundaryWaits_.fetch_add(1, std::memory_order_relaxed);
    const timespec deadline = MonotonicDeadline(boundaryWait_);
    boundaryWaiting_.store(1, std::memory_order_seq_cst);
    for (;;) {
        done = periodsDone_.load(std::memory_order_seq_cst);
        if (done != periodsWoken_ || !threadRunning_.load(std::memory_order_acquire)) break;
        if (!platform::detail::FutexWait(periodsDone_, done, &deadline)) {
            done = periodsDone_.load(std::memory_order_seq_cst);
            break;
        }
    }
    boundaryWaiting_.store(0, std::memory_order_release);
    return done;
}

void CRTXPlayback::FillSilentPeriods() {
    const std::uint32_t offset = SilentPeriodOffset();
    if (offset == 0) return;
    for (std::uint32_t track = 0; track < PlaybackTrackCount(); ++track) {
        if (float* samples = TrackBuffer(track)) FillSilence(samples + offset, PeriodLength());
    }
}

// ---- sub-command operations -----------------------------------------------------------------

std::int32_t CRTXPlayback::CopyEventName(void* buffer, std::uint32_t size) const {
    if (!buffer || size < kPeriodEventNameBytes) return -1;
    std::memcpy(buffer, kPeriodEventName, kPeriodEventNameBytes);
    return 0;
}

bool CRTXPlayback::GetCommunicationOverload() {
    overloadQueries_.fetch_add(1, std::memory_order_relaxed);
    return dropFlag_.load(std::memory_order_relaxed);
}

void CRTXPlayback::LockTracks() {
    if (tracksLocked_) return;
    tracksLocked_ = true;
    SetLoopLatchEnabled(false);
}

void CRTXPlayback::UnlockTracks() {
    if (!tracksLocked_) return;
    SetLoopLatchEnabled(true);
    tracksLocked_ = false;
}

}  // namespace vorak
