#pragma once
// The playback and record engine as Vorak runs it: double-buffered, driven by a thread of its
// own, fed from the two circular buffers that Tarn fills with kernel audio packets, and paced
// by the engine master thread through a before-frame and an after-frame hook.
//
// A playback period spans frames-per-period engine frames. Every live buffer holds two
// periods: while the kernels read (playback) and write (record) one half frame by frame, the
// playback thread renders the next period into the other half and records from it. At every
// half boundary the after-frame hook wakes the thread for the half the kernels just left; a
// thread still busy with the previous period is not woken (a drop). The kernels play a half only
// when the thread has finished it for that very turn; any other turn they play from a silent
// period past the two halves, which nothing renders into, so that a late period, one the thread
// is still writing or one rendered for a turn gone by, never reaches them: a drop leaves silence
// in place, never a period twice or out of its place.
//
// Threads: the hooks run on the engine master thread and touch only the counters, the half
// offset, the next position and the wake word; the period runs on the playback thread. The
// sub-commands come from command threads, which hand them to the playback thread through a
// ring that it drains at the top of every period (or at once when it is idle) and wait for the
// answer: the period and the track operations never meet, so the playback thread takes no lock,
// and it is woken and sets the period event for the host without one either.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>

#include "kivo/playback/record_engine.h"
#include "platform/ipc/named_event.h"
#include "platform/sync/thread.h"
#include "vorak/core_address.h"
#include "vorak/engine_hooks.h"
#include "vorak/host_insert.h"
#include "vorak/playback_ring.h"

namespace vorak {

class CRTXPlayback : public kivo::CHostRecordEngine {
public:
    static constexpr char16_t kPeriodEventName[] = u"RTX_Playback_Event";
    static constexpr std::uint32_t kPeriodEventNameBytes = sizeof(kPeriodEventName);
    static constexpr int kThreadPriority = 8;
    // Frames per period are (64 / frame size) x 16: no period can be built from a larger frame.
    static constexpr std::uint32_t kMaxFrameSize = 64;
    static constexpr float kMaxSpeedRatio = 8.0f;
    static constexpr std::uint32_t kTracePeriod = 603;

    // `offsets` is the kernel engine's offset table, whose playback and record entries follow
    // the frames; the rings are the core addresses of the playback and record circular buffers
    // (0: none).
    CRTXPlayback(EngineOffsetTable offsets, CoreAddress playbackRing,
                 CoreAddress recordRing, std::uint32_t playbackChannels,
                 std::uint32_t recordChannels, const kivo::PlaybackEnvironment& environment);
    ~CRTXPlayback() override;

    // Builds the period from the I/O frame size (1 to 64), allocates the live buffers, creates
    // the period event, announces the period in "SM_PlaybackInterruptInfo" and starts the
    // playback thread. 0, or -1 (printed) for a frame size outside 1..64 or when the buffers or
    // the thread cannot be had.
    std::int32_t Init(std::uint32_t frameSize) override;
    // Stops the playback thread and closes the period event.
    void Wake() override;
    // The playback thread renders the period that the kernels read one period from now, and
    // records the one they wrote one period ago.
    std::int64_t GetTrackTime(std::uint32_t track) override;
    std::int64_t GetRecordTrackTime(std::uint32_t track) override;

    // Waits for the period in progress, then applies the rate on the playback thread.
    std::int32_t SetSamplingRate(std::uint32_t rate, std::uint32_t audioMode) override;

    // Runs `operation` on the playback thread and returns what it returned; on the calling
    // thread while there is no playback thread. Command threads only (any number).
    template <class Operation>
    std::invoke_result_t<Operation&> OnPlaybackThread(Operation&& operation) {
        using Result = std::invoke_result_t<Operation&>;
        if (IsPlaybackThread()) return operation();
        std::lock_guard submit(submitLock_);
        if (!thread_) return operation();
        struct Call {
            Operation* operation;
            Result result{};
        } call{&operation, {}};
        Submit([](void* context) {
            auto& c = *static_cast<Call*>(context);
            c.result = (*c.operation)();
        }, &call);
        return call.result;
    }

    // Engine master thread, around every frame.
    void OnBeforeFrame(std::int64_t time);
    void OnAfterFrame(std::int64_t time);

    // Queues every packet waiting in a ring. A packet the engine refuses is given back to the
    // host at once, marked done with kPacketContentRefused. Returns the packets taken.
    std::uint32_t DrainPlaybackRing();
    std::uint32_t DrainRecordRing();

    // Copies "RTX_Playback_Event" with its terminating NUL (kPeriodEventNameBytes) into
    // `buffer`: 0, or -1 when `size` bytes cannot hold it.
    std::int32_t CopyEventName(void* buffer, std::uint32_t size) const;
    // The drop flag; it is cleared one frame after the query.
    bool GetCommunicationOverload();

    // Holds the loop settings of every track still between the two calls. A second lock
    // without an unlock in between, or an unlock without a lock, changes nothing.
    void LockTracks();
    void UnlockTracks();

    std::uint32_t PlaybackChannelCount() const { return playbackChannelCount_; }
    std::uint32_t RecordChannelCount() const { return recordChannelCount_; }
    // Periods the thread has completed, starting from 1.
    std::uint32_t PeriodsDone() const { return periodsDone_.load(std::memory_order_acquire); }
    bool DropFlag() const { return dropFlag_.load(std::memory_order_relaxed); }
    // Since Init: halves the thread had not filled when due ("Playback Drop frame"), half
    // boundaries at which the master waited for it, and track samples passed over so that the
    // tracks stay where the transport is after a span that was not played.
    std::uint32_t DropCount() const { return dropCount_.load(std::memory_order_relaxed); }
    std::uint32_t BoundaryWaits() const { return boundaryWaits_.load(std::memory_order_relaxed); }
    std::int64_t FollowedSamples() const { return followed_.load(std::memory_order_relaxed); }
    // Turns the kernels played from the silent period since Init, a half whose period the
    // thread had not finished for it after a drop, each logged with its samples and its time.
    std::uint32_t SilentTurns() const { return silentTurns_.load(std::memory_order_relaxed); }
    // Whether the kernels play the silent period in the turn under way.
    bool PlayingSilence() const { return playingSilence_; }
    // Halves whose every frame was lost, which the record passed over rather than fill the
    // host's packets with their silence.
    std::uint32_t LostHalvesNotRecorded() const {
        return lostHalvesNotRecorded_.load(std::memory_order_relaxed);
    }
    // Since construction: the steps the master took through lost spans, each the frames of
    // one half silenced at once and at most one half boundary, and the half boundaries it
    // passed over without the thread, since no track needed their halves.
    std::uint32_t LostSpanBlocks() const { return lostSpanBlocks_.load(std::memory_order_relaxed); }
    std::uint32_t HalvesPassedOver() const {
        return halvesPassedOver_.load(std::memory_order_relaxed);
    }
    // Halves the kernels wrote again (a boundary dropped while the thread was late) before the
    // thread recorded them, which the record passed over rather than record what a later time
    // left there as theirs.
    std::uint32_t HalvesWrittenAgain() const {
        return halvesWrittenAgain_.load(std::memory_order_relaxed);
    }
    // The master is waiting at a half boundary for the thread.
    bool WaitingAtBoundary() const { return boundaryWaiting_.load(std::memory_order_acquire) != 0; }
    // How long the master waits at a half boundary for a thread still on the period before
    // (a burst of late frames runs faster than the thread renders) before the half is dropped.
    void SetBoundaryWait(std::int64_t nanoseconds) { boundaryWait_ = nanoseconds; }
    static constexpr std::int64_t kDefaultBoundaryWait = 50'000'000;
    std::uint32_t FrameCount() const { return frameCount_; }
    bool IsThreadRunning() const { return thread_ != nullptr; }
    const CPacketRing& PlaybackRing() const { return playbackRing_; }
    const CPacketRing& RecordRing() const { return recordRing_; }

private:
    struct Command {
        void (*run)(void*) = nullptr;
        void* context = nullptr;
    };
    static constexpr std::uint32_t kCommandSlots = 8;

    bool IsPlaybackThread() const;
    // Under the submit lock: queues the command, wakes the thread and waits for the answer.
    void Submit(void (*run)(void*), void* context);
    // Playback thread (or the submitter once the thread is gone): runs what is queued.
    void RunCommands();
    DWORD ThreadProc();
    void RunPeriod();
    bool StartPlaybackThread();
    void StopPlaybackThread();
    // At a half boundary: wakes the thread for `half`, or records a drop; and chooses what the
    // kernels play in the turn that begins.
    void HalfBoundary(std::uint32_t half, std::int64_t time);
    // Waits, up to the boundary wait, for the thread to end the period it was last woken for;
    // the periods it has done.
    std::uint32_t AwaitThread(std::uint32_t done);
    // Playback thread: moves every track on over a span of the transport that was not played.
    void FollowTransport(std::int64_t position);
    // Playback thread: the silent period of every track, in the mode's silence.
    void FillSilentPeriods();
    // One frame on, waking the thread at a half's end.
    void AdvanceFrame(std::int64_t time);
    // Frames the clock passed over since the last one (a lost span) go by as recorded silence.
    void SkipLostFrames(std::int64_t time);
    // A half boundary inside a lost span that no track needs: the half goes by unrendered.
    void PassOverHalf();
    // Whether the thread may still be working on the half that begins at `frame`.
    bool ThreadHoldsHalf(std::uint32_t frame) const;
    bool AnyTrackKeepsItsOwnTime();
    // Silences `count` frames of every record track from `frame` on, one fill per track.
    void SilenceRecordFrames(std::uint32_t frame, std::uint32_t count);
    void BindRing(CPacketRing& ring, CoreAddress address, const char* which);
    // Gives back a packet the queue refused: undoes the host's count when the track is in use.
    void GiveBackRefused(CoreAddress packet, bool record);

    const EngineOffsetTable offsets_;
    const kivo::PlaybackEnvironment environment_;
    const std::uint32_t playbackChannelCount_;
    const std::uint32_t recordChannelCount_;
    CPacketRing playbackRing_;
    CPacketRing recordRing_;

    std::unique_ptr<platform::Thread> thread_;
    // What the playback thread is woken for, one bit each; taken all at once by the thread.
    // Raised with an atomic change and a futex wake when the thread sleeps, so the master's
    // wake at a half boundary takes no lock.
    static constexpr std::uint32_t kSignalPeriod = 1;
    static constexpr std::uint32_t kSignalStop = 2;
    static constexpr std::uint32_t kSignalCommand = 4;
    void Signal(std::uint32_t what);
    // Playback thread: sleeps until something is signalled and takes it.
    std::uint32_t WaitForSignals();
    std::atomic<std::uint32_t> signals_{0};
    std::atomic<std::uint32_t> threadSleeps_{0};
    // Command threads queue one command at a time under the submit lock, which the playback
    // thread never takes; the thread counts the commands it ran in `commandsDone_`.
    std::mutex submitLock_;
    std::array<Command, kCommandSlots> commands_{};
    std::atomic<std::uint32_t> commandsQueued_{0};
    std::atomic<std::uint32_t> commandsDone_{0};
    std::atomic<DWORD> threadId_{0};
    // Set once the thread will run no more commands.
    std::atomic<bool> threadEnded_{false};
    std::unique_ptr<platform::NamedEvent> periodEvent_;
    std::atomic<bool> threadRunning_{false};

    std::atomic<std::int64_t> nextPosition_{0};
    std::atomic<std::uint32_t> periodsDone_{1};
    std::uint32_t periodsWoken_ = 0;
    std::atomic<bool> dropFlag_{false};
    std::atomic<std::uint32_t> dropCount_{0};
    std::atomic<std::uint32_t> boundaryWaits_{0};
    std::atomic<std::uint32_t> boundaryWaiting_{0};
    std::atomic<std::int64_t> followed_{0};
    // Master: frames of the half in hand that were lost; published with each wake, whether the
    // half woken for was lost whole.
    std::uint32_t lostInHalf_ = 0;
    std::atomic<bool> halfLost_{false};
    std::atomic<std::uint32_t> lostHalvesNotRecorded_{0};
    std::atomic<std::uint32_t> lostSpanBlocks_{0};
    std::atomic<std::uint32_t> halvesPassedOver_{0};
    // Master: the drops counted when the thread was last woken.
    std::atomic<std::uint32_t> wakeDrops_{0};
    std::atomic<std::uint32_t> halvesWrittenAgain_{0};
    // Master: the thread was woken at the last boundary for the half the kernels enter at the
    // next, whether the last boundary dropped, and whether the turn under way plays silence.
    bool nextTurnWoken_ = false;
    bool lastBoundaryDropped_ = false;
    bool playingSilence_ = false;
    std::atomic<std::uint32_t> silentTurns_{0};
    std::int64_t boundaryWait_ = kDefaultBoundaryWait;
    // Playback thread: the position of the last period rendered.
    std::int64_t lastRendered_ = 0;
    bool rendered_ = false;
    std::atomic<std::uint32_t> overloadQueries_{0};
    std::uint32_t overloadQueriesSeen_ = 0;
    std::uint32_t frameCount_ = 0;
    // The last frame's time, to find a lost span.
    std::int64_t lastTime_ = 0;
    bool haveTime_ = false;
    bool tracksLocked_ = false;
};

// The engine master thread's hooks on a playback engine that outlives the attachment. The
// engine's stop of it ends the playback thread; the controller destroys it afterwards.
class CRTXPlaybackHooks final : public IRtxEnginePlayback {
public:
    explicit CRTXPlaybackHooks(CRTXPlayback& playback) : playback_(playback) {}
    HRESULT Init(DWORD frameSize) override {
        return playback_.Init(frameSize) == 0 ? S_OK : E_FAIL;
    }
    void Stop() override { playback_.Wake(); }
    void SetSamplingRate(DWORD rate, DWORD mode) override { playback_.SetSamplingRate(rate, mode); }
    void OnBeforeFrame(ULONGLONG time) override {
        playback_.OnBeforeFrame(static_cast<std::int64_t>(time));
    }
    void OnAfterFrame(ULONGLONG time) override {
        playback_.OnAfterFrame(static_cast<std::int64_t>(time));
    }

private:
    CRTXPlayback& playback_;
};

}  // namespace vorak
