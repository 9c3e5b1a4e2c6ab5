#pragma once
// What a studio's facets share: the manager and handle the studio is attached under, its
// stream, effect and logger lists, the transport's position and settings, the interrupt's own
// state, the chase, and the playback and record streaming. The studio owns it; each facet holds
// a reference to it. The locks are named beside what they guard.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/sync/critical_section.h"
#include "platform/sync/event.h"
#include "tarn/monitoring/debug_trace_feed.h"
#include "tarn/monitoring/monitoring_window.h"
#include "tarn/monitoring/playback_feed.h"
#include "tarn/streaming/chase_state.h"
#include "tarn/streaming/pid_servo.h"
#include "tarn/streaming/studio_playback.h"
#include "tarn/streaming/studio_record.h"
#include "tarn/studio/studio_interfaces.h"
#include "tarn/studio/studio_interrupt_work.h"
#include "tarn/studio/studio_manager.h"
#include "tarn/studio/studio_settings.h"
#include "tarn/studio/studio_surfaces.h"
#include "vncommon/time/time_value.h"

namespace tarn::studio {

struct CStudioState {
    CStudioState();
    ~CStudioState();
    CStudioState(const CStudioState&) = delete;
    CStudioState& operator=(const CStudioState&) = delete;

    static constexpr int kServoCount = 4;
    enum Servo { kVariServo = 0, kPositionServo = 1, kJogServo = 2, kJogTcServo = 3 };
    static constexpr ULONG kMaxStreamDelays = 384;
    static constexpr DWORD kStopWaitTimeoutMs = 21000;
    // The reference media's samples, provided for stream 1, must count up from their position.
    static constexpr ULONG kReferenceAudioStream = 1;

    // Wraps still ahead (forward) and behind (reverse) in the loop; the cache fill adds them.
    struct CLoop {
        LONGLONG loopIn;
        LONGLONG loopOut;
        ULONG track;
    };
    struct ExtraProcessEntry {
        LONG first;
        LONG second;
        std::vector<ITarnExtraProcess*> processes;
    };

    struct LoopPoints {
        bool on = false;
        LONGLONG in = 0;   // ticks
        LONGLONG out = 0;  // ticks
    };
    // One interrupt's view of rate, frame and kernel position, and its suspend/resume pair.
    struct Frame {
        LONG snapshot = 0;
        LONGLONG lxi = 0;
        ULONG w = 0;
        LONGLONG tps = 1;  // ticks per sample
        LONGLONG tpf = 1;  // ticks per frame
        double frameSamples = 1;
        TimeCodeType frameType = TCT_PAL_25;
        tagTarnSamplingRate rate = TarnSR_48000;
        LONGLONG delay = 0;  // D, samples
        bool kValid = false;
        LONGLONG k = 0;
        LONG platform = 0;
        tagTarnRunningMode running = TarnRM_REALTIME;
        bool suspendTried = false;
        bool suspended = false;
        bool cachePause = false;  // the pause is the playback caches', not the user's
    };

    ULONG_PTR Handle() const;
    // The engine's rates, as the manager reads them, in one interrupt's units.
    void ReadRates(Frame& f) const;
    LONGLONG TicksPerSample() const;
    LONGLONG TicksPerFrame() const;
    // The internal time and every entry of the output-time history to `ticks` (positionLock_
    // held).
    void Locate(LONGLONG ticks);
    bool HasPlayOrRecord() const { return (mode_.load() & (TarnSM_PLAY | TarnSM_RECORD)) != 0; }
    ULONG AlignmentDelay(ULONG stream) const {
        return stream < recordAlignmentDelay_.size() ? recordAlignmentDelay_[stream] : 0;
    }
    // One operation of the manager with the studio's handle; E_FAIL without a manager.
    template <typename Facet, typename... Params, typename... Args>
    HRESULT ToManager(HRESULT (Facet::*op)(ULONG_PTR, Params...), Args&&... args) {
        if (manager_ == nullptr) return E_FAIL;
        return (manager_->*op)(Handle(), std::forward<Args>(args)...);
    }
    std::vector<ULONG> PlaybackStreams() const;
    std::vector<ULONG> RecordStreams() const;
    // Playback-ready as the host reads it, and the stall flag.
    bool IsPlaybackReady() const;
    bool IsPlaybackStalled() const { return stalled_.load(); }
    // Held with a reference: the interrupt thread calls it.
    void SetClipCounter(ITarnClipCounter* counter);
    // The playback statistics feed while a window reads it, else null; any thread.
    monitoring::CPlaybackStatisticsFeed* StatisticsFeed() const;
    // Whether the manager runs the studio's engine.
    HRESULT StudioRunning(LONG* running) {
        return ToManager(&IStudioManager::IsStudioRunning, running);
    }

    StudioSettings settings_;
    std::array<CVNPID, kServoCount> servos_;

    IStudioManager* manager_ = nullptr;  // set at attach, with a reference on its unknown
    // The studio's kernel, set and cleared with manager_; kernelHold_ keeps it until teardown.
    IStudioKernel* kernel_ = nullptr;
    std::shared_ptr<IStudioKernel> kernelHold_;
    // Set once attach has laid out what the interrupt reads: the manager's map holds the studio
    // before that, and an interrupt that finds it then is let pass.
    std::atomic<bool> attached_{false};
    mutable platform::CriticalSection handleLock_;
    ULONG_PTR handle_ = 0;  // handleLock_

    // Main lock: the stream and effect lists.
    mutable std::recursive_mutex mainLock_;
    std::vector<ULONG> playbackStreams_;  // mainLock_ and streamLock_ to write
    std::vector<ULONG> recordStreams_;    // mainLock_ and streamLock_ to write
    // The interrupt reads the lists under this short lock alone: SetMode may hold the main
    // lock while it waits for the interrupt.
    mutable std::mutex streamLock_;
    std::vector<ULONG> irqPlayback_;  // interruptLock_: this interrupt's copies
    std::vector<ULONG> irqRecord_;
    std::vector<ITarnEffect*> effects_;  // one reference each
    // The logger list has a lock of its own: the interrupt feeds the loggers while SetMode may
    // hold the main lock waiting for it.
    mutable std::recursive_mutex loggerLock_;
    std::vector<ITarnPellixLogger*> loggers_;  // loggerLock_; one reference each
    bool loggingOn_ = false;                   // loggerLock_

    mutable std::mutex extraProcessLock_;
    std::vector<ExtraProcessEntry> extraProcesses_;  // one reference per process

    // Taken by every sync interrupt; teardown passes through it once. Recursive: the host's
    // sink may call back into the studio from the interrupt.
    std::recursive_mutex interruptLock_;

    std::mutex hostObjectLock_;
    IUnknown* hostObject_ = nullptr;  // hostObjectLock_

    std::atomic<LONG> mode_{TarnSM_STOP};
    std::atomic<LONG> ltcLock_{0};
    std::atomic<LONG> effectChanged_{0};

    // Position lock: internal time, pending locate, history, loop lists.
    mutable std::mutex positionLock_;
    LONGLONG internalTime_ = 0;
    LONGLONG previousInternalTime_ = 0;
    LONGLONG pendingLocate_ = CTimeValue::Invalid.GetTicks();
    std::vector<LONGLONG> outputTimeHistory_;  // newest first
    std::vector<CLoop> forwardLoops_;
    std::vector<CLoop> reverseLoops_;
    std::atomic<bool> frameAlignedLoops_{true};

    mutable std::mutex loopPointsLock_;
    LoopPoints loop_;           // loopPointsLock_
    LoopPoints temporaryLoop_;  // loopPointsLock_

    std::atomic<double> requestedSpeedRatio_{1.0};
    std::atomic<double> trackSpeedRatio_{1.0};
    std::atomic<double> scanStep_{1.0};
    std::atomic<LONG> loopPlayLength_{0};  // samples
    std::atomic<LONG> loopPlayNumberOfLoops_{0};
    std::atomic<LONGLONG> playOffset_{0};          // samples
    std::atomic<LONGLONG> latchedPlayOffset_{-1};  // samples, -1: not latched
    ULONG latencyExtraFrames_ = 0;
    std::atomic<ULONG> latencyFrames_{0};
    ULONG latencyFramesWithoutExtra_ = 0;
    bool dspDelayFlag_ = false;

    // The interrupt's own state (interruptLock_).
    bool haveLastCount_ = false;
    ULONG lastCount_ = 0;
    ULONG missedInterrupts_ = 0;
    // The playback interrupt's count, kept like the sync interrupt's.
    bool havePlaybackCount_ = false;
    ULONG lastPlaybackCount_ = 0;
    ULONG missedPlaybackInterrupts_ = 0;
    std::atomic<LONGLONG> lxiTime_{0};
    bool startLatch_ = false;
    bool frameAlignLatch_ = false;
    std::atomic<bool> playbackReady_{false};
    std::atomic<bool> pausedReady_{false};
    bool previousPlaybackReady_ = false;
    std::atomic<bool> stalled_{false};
    LONG lastVarispeed_ = 0;
    LONG lastTracksOff_ = 1;
    LONG lastRecordOff_ = 1;
    std::array<ULONG, 384> recordAlignmentDelay_{};  // samples, per record stream
    LONG lastReverse_ = 0;
    LONG lastLoopPlay_ = 0;
    LONGLONG lastLoopStart_ = CTimeValue::Invalid.GetTicks();
    LONGLONG startDelta_ = 0;
    LONG dubbingLatch_ = 0;
    LONGLONG pendingOffset_ = 0;  // ticks
    LONG videoCountdown_ = -1;
    LONG previousMode_ = TarnSM_STOP;
    ULONG varispeedCounter_ = 0;

    std::atomic<LONG> trackMode_{0};
    // An update of the playback tracks is open with the manager (studio_player.h).
    std::atomic<bool> playbackUpdateOpen_{false};
    std::atomic<bool> autoStopArmed_{false};
    std::atomic<LONGLONG> autoStopPosition_{0};
    std::atomic<bool> stopWaitPending_{false};
    std::atomic<DWORD> stopWaitTimeoutMs_{kStopWaitTimeoutMs};

    // Scrub quality.
    std::atomic<LONG> scrubQuality_{TarnSQ_STANDARD};
    std::atomic<LONG> scrubWishQuality_{TarnSQ_STANDARD};
    std::array<std::atomic<UINT>, 3> maxClips_{999, 6, 2};
    std::atomic<bool> autoScrubQuality_{false};
    LONGLONG lastScrubChange_ = 0;             // ticks of LXI time
    LONGLONG lastScrubStepDown_ = 0;           // ticks of LXI time
    ITarnClipCounter* clipCounter_ = nullptr;  // sinkLock_, one reference

    // Plain settings of the transport interface.
    // The host's sink and clip counter, called from the interrupt thread: each held with a
    // reference, released on replacement and at teardown.
    mutable std::mutex sinkLock_;
    ITarnSynchroAdviseSink* synchroSink_ = nullptr;  // sinkLock_, one reference
    platform::com::ComPtr<ITarnSynchroAdviseSink> SynchroSink() const {
        std::lock_guard lock(sinkLock_);
        return platform::com::ComPtr<ITarnSynchroAdviseSink>(synchroSink_);
    }
    std::atomic<LONG> timeCodeOutput_{0};
    std::atomic<LONG> varispeedFilter_{0};
    std::atomic<LONG> chaseMode_{TarnCM_OFF};
    std::atomic<LONG> chaseModeBeforeAutoJog_{TarnCM_OFF};
    std::atomic<LONGLONG> chaseOffset_{0};  // ticks
    std::atomic<LONGLONG> chaseDelta_{0};   // ticks
    std::atomic<LONG> chaseLocked_{0};
    std::atomic<ULONG> fineLockCount_{30};
    std::atomic<LONG> silentChasing_{1};
    std::atomic<ULONG> freeWheelThreshold_{1};
    std::atomic<LONG> safeRecord_{0};
    std::atomic<LONG> chaseBoundary_{TarnCB_FORCE_0_24};
    std::atomic<float> jogCeiling_{0.0f};
    std::atomic<LONG> mouseScrubTapeMode_{0};
    std::atomic<LONG> autoJog_{0};
    std::atomic<LONG> reverseJog_{0};
    std::atomic<LONG> dubbing_{0};
    std::array<std::atomic<LONG>, kMaxStreamDelays> streamDelays_{};

    platform::CriticalSection priorityLock_;
    ULONG priority_ = 0;  // priorityLock_
    std::atomic<LONGLONG> relativeDelta_{0};
    std::mutex jogLock_;
    LONG jogRememberedMode_ = TarnSM_STOP;  // jogLock_
    bool jogDirection_ = false;             // jogLock_
    std::u16string homeKey_;
    ULONG_PTR initFirst_ = 0;
    ULONG_PTR initSecond_ = 0;
    std::mutex stripOptionsLock_;
    ULONG stripsOption_ = 0;           // stripOptionsLock_
    std::vector<ULONG> stripOptions_;  // stripOptionsLock_
    struct Profile {
        ULONG cacheLength = 12288;
        ULONG threshold = 10240;
        ULONG stallThreshold = 2048;
        ULONG burst = 0;
        ULONG burstGranularity = 4096;
        ULONG videoFrameLoops = 1;
        ULONG recordCacheLength = 8192;
    };
    std::mutex profileLock_;
    Profile profile_;  // profileLock_
    CTraceFile playbackTraceFile_;
    CTraceFile recordTraceFile_;
    // Made on the first show and kept with the studio: the interrupt may hold it at any time.
    monitoring::PlaybackFeedPtr statisticsFeedOwner_;
    std::atomic<monitoring::CPlaybackStatisticsFeed*> statisticsFeed_{nullptr};
    monitoring::CWindowSlot statisticsWindow_;
    monitoring::CWindowSlot profilingWindow_;
    // The LTC-lock graph's traces ("LTCLock Graph" 1), written by the servo, read by the graph.
    std::shared_ptr<monitoring::CDebugTraceFeed> ltcGraph_;
    monitoring::CWindowSlot ltcGraphWindow_;

    StudioOwnWorkPtr ownWork_;
    std::atomic<IStudioInterruptWork*> work_{nullptr};

    std::unique_ptr<platform::Event> stopWaitEvent_;
    std::unique_ptr<CStudioPlayback> playback_;
    std::unique_ptr<CStudioRecord> record_;

    // Chase (interrupt lock), and what SetChaseMode hands the next interrupt.
    ChaseState chase_;
    std::atomic<bool> chaseResetRequest_{false};
    std::atomic<bool> jumpReset_{false};
    std::atomic<float> speedLimit_{8.0f};
    std::atomic<float> deadBand_{0.7f};
    std::atomic<LONGLONG> jogTimeCode_{0};  // ticks
    std::atomic<float> jogPositionTotal_{0.0f};
    std::atomic<float> jogSpeed_{0.0f};
};

}  // namespace tarn::studio
