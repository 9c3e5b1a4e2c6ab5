#pragma once
// The playback and record engine of the native host: the engine base run by the host kernel
// control's period (PlaybackPeriod before the kernels, RecordPeriod after them), fed with
// packets by pointer, and pacing the studios' data requests with the playback interrupt: an
// auto-reset named event set every divider periods (about 1024 samples), with an information
// block of what it announced.
//
// The track records and the interrupt block are this engine's alone: another host or the
// real-time engine on the same machine never sees them.
//
// In render mode (no live I/O) the engine thread paces itself: while no track is active a
// period waits for the wake or the playback event; Wake ends it (65).
//
// Stalls are marked by the period and reported outside it, by the engine's report thread or
// DrainReports: one log line, and for a playback track that does not loop one event-log error,
// per stall episode.
//
// Threads: the periods on the control's engine thread (or the live module's callback); the
// track operations from the studios' threads; DrainReports from any thread that may block.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "kivo/playback/record_engine.h"
#include "kivo/tmcontrol/host_codes.h"
#include "kivo/tmcontrol/host_control_playback.h"
#include "kivo/tmcontrol/host_memory_allocator.h"
#include "platform/ipc/named_event.h"
#include "platform/sync/event.h"

namespace kivo {

inline constexpr char16_t kNativePlaybackEventName[] = u"Native_Playback_Event";
inline constexpr std::uint32_t kInterruptSamples = 1024;
inline constexpr float kMaxSpeedRatio = 8.0f;
inline constexpr std::uint32_t kLoopLengthUnit = 1280;
// Playback and record lives as the control enumerates and identifies them.
inline constexpr ULONG kResourcePlaybackLive = 1;
inline constexpr ULONG kResourceRecordLive = 10;
inline constexpr ULONG kBufferPlaybackLive = 4;
inline constexpr ULONG kBufferRecordLive = 5;
inline constexpr ULONG kBufferUnknown = 7;

// Where the reports of stalls go; called outside the period.
class HostPlaybackReporter {
public:
    // One line at error level for the "Tarn.HostPlayback" logger.
    virtual void LogError(std::string_view line) = 0;
    // An event-log error of the message table.
    virtual void ReportEvent(DWORD code) = 0;

protected:
    ~HostPlaybackReporter() = default;
};

// Live buffers in the host allocator's memory (the native engine's arena).
class CHostCoreMemory final : public CoreMemory {
public:
    explicit CHostCoreMemory(CHostBaseMemoryAllocator& allocator) : allocator_(allocator) {}
    Block Allocate(std::size_t bytes) override;
    void Free(void* data) override;

private:
    CHostBaseMemoryAllocator& allocator_;
};

struct HostPlaybackSettings {
    bool renderMode = false;
    // The lives' maximum rates follow the join rule of the lives (multiples of 8: 384000, of
    // 4: 192000, even: 96000, odd: 48000) when the control scales its frame size with the
    // rate; otherwise every live serves 384000. Render mode always follows the rule.
    bool controlScalesFrame = true;
    // Sets a packet's completion event once the engine is done with it; null: none. Called
    // inside the period: must not block.
    void (*signalPacket)(void* user, KernelAudioPacketHeader* packet) = nullptr;
    void* signalUser = nullptr;
    // Null: lines to the environment's printer, events to the library's reporter.
    HostPlaybackReporter* reporter = nullptr;
    // A thread of the engine's own reports each stall as soon as the period marks it; without
    // it only DrainReports does.
    bool reportThread = true;
};

class CHostPlayback : public CHostRecordEngine, public CHostControlPlayback {
public:
    // `environment.addresses` must be the space packets are converted through (the arena's);
    // its blocks are forced private.
    CHostPlayback(std::uint32_t playbackChannels, std::uint32_t recordChannels,
                  const PlaybackEnvironment& environment, const HostPlaybackSettings& settings);
    ~CHostPlayback() override;

    // ---- the control's face
    // Allocates the lives; outside render mode creates the interrupt's named event. 64, 8.
    LONG Init(ULONG frameSize) override;
    // Render mode: ends a period's wait (65) and waits until that period has left. Closes the
    // interrupt event first.
    void Wake() override;
    using CHostRecordEngine::SetSamplingRate;
    LONG SetSamplingRate(ULONG rateHz, LONG engineMode) override;
    LONG PlaybackPeriod() override;
    LONG RecordPeriod() override;
    LONGLONG GetHostSamplePosition() override { return Position(); }
    bool IsRenderMode() override { return settings_.renderMode; }
    LONG EnumParameters(HostAttachCallback callback, void* context) override;
    LONG IdentifyBuffer(ULONG address, ULONG* kind, ULONG* index) override;

    // ---- engine slots the host form changes
    // Render mode: the live counts; otherwise as saved at the last interrupt.
    std::int32_t GetForwardLength(std::uint32_t track) override;
    // Track time: the sample position less the track's start time.
    std::int64_t GetPlaybackOffset(std::uint32_t track) { return GetTrackTime(track); }
    std::int64_t GetRecordOffset(std::uint32_t track) { return GetRecordTrackTime(track); }
    std::int32_t GetBackwardLength(std::uint32_t track) override;
    std::int32_t ProcessPlayback(std::uint32_t track) override;
    std::int32_t ProcessPlaybackVarispeed(std::uint32_t track) override;
    std::int32_t ProcessRecord(std::uint32_t track) override;
    std::int32_t ProcessAllRecord() override;
    std::uint32_t GetChannelMaxRate(std::uint32_t index);

    // ---- playback track operations
    LONG GetInterruptInfo(PlaybackInterruptInfo* info);
    LONG AddPlaybackPacket(KernelAudioPacketHeader* packet);
    LONG SetPlaybackTrackPosition(ULONG track, LONGLONG position);
    LONG FlushPlaybackTrack(ULONG track);
    LONG StopPlaybackProcessing();
    LONG StartPlaybackProcessing();
    LONG SetPlaybackTrackState(ULONG track, BOOL idle, LONGLONG startPoint, LONGLONG startTime,
                               BOOL fadeMode);
    LONG IsPlaybackTrackEnabled(ULONG track, BYTE* idle);
    LONG EnablePlaybackTrackVarispeed(ULONG track, BOOL enable);
    LONG IsPlaybackTrackVarispeedEnabled(ULONG track, BYTE* enabled);
    LONG EnablePlaybackTrackVarispeedFilter(ULONG track, BOOL enable);
    LONG IsPlaybackTrackVarispeedFilterEnabled(ULONG track, BYTE* enabled);
    // 160 for a negative ratio, NaN or an infinity; above 8 is stored as 8; one ratio for all.
    LONG SetPlaybackTrackSpeedRatio(ULONG track, float ratio);
    LONG GetPlaybackTrackSpeedRatio(ULONG track, float* ratio);
    LONG GetVarispeedLimit(ULONG* limit);
    LONG SetPlaybackTrackScrubQuality(ULONG track, ULONG quality);
    // Oversampling factor 1, 2, 4 or 8 for every resampler (160 otherwise).
    LONG SetScrubQuality(ULONG track, ULONG quality);
    LONG SetPlaybackTrackOffset(ULONG track, LONGLONG increment);
    LONG ApplyPlaybackTrackOffsets();
    LONG SetPlaybackTrackPendingSwitch(ULONG track, BYTE pending);
    LONG CommitPlaybackTrackSwitches();
    LONG GetPlaybackTrackStall(ULONG track, BYTE* stall);
    LONG ClearPlaybackTrackStall(ULONG track);
    LONG SetPlaybackTrackCacheThreshold(ULONG track, LONG samples);
    LONG SetPlaybackTrackStallThreshold(ULONG track, LONG samples);
    LONG SetPlaybackTrackReverse(ULONG track, BOOL reverse);
    LONG IsPlaybackTrackReversed(ULONG track, BYTE* reversed);
    LONG GetPlaybackTrackForwardLength(ULONG track, LONG* length);
    LONG GetPlaybackTrackBackwardLength(ULONG track, LONG* length);
    LONG GetPlaybackTrackPosition(ULONG track, LONGLONG* position);
    // From the 64-bit sample time; -1 (position 0) before the track started.
    LONG ComputePlaybackTrackPosition(ULONG track, LONGLONG sampleTime, LONGLONG* position);
    LONG PostPlaybackTrackPosition(ULONG track, LONGLONG position);
    LONG PostPlaybackTrackEndPosition(ULONG track, LONGLONG position);
    LONG GetPlaybackTrackPositions(ULONG track, LONGLONG* start, LONGLONG* end);
    LONG LockPlaybackTracks();
    LONG UnlockPlaybackTracks();
    LONG EnablePlaybackTrackLoopPlay(ULONG track, BYTE enable);
    LONG SetPlaybackTrackLoopStart(ULONG track, LONGLONG point);
    // 160 unless a positive multiple of 1280 samples.
    LONG SetPlaybackTrackLoopPlayLength(ULONG track, ULONG samples);
    LONG GetPlaybackTrackLoopCount(ULONG track, BYTE* count);
    LONG SetPlaybackTrackLoopPlayNumberOfLoop(ULONG track, ULONG loops);
    LONG ResetHostSamplePosition();

    // ---- record track operations
    LONG AddRecordPacket(KernelAudioPacketHeader* packet);
    LONG AddRecordSegment(ULONG track, BOOL hasStart, LONGLONG start, LONGLONG end);
    LONG FlushRecordTrack(ULONG track);
    LONG SetRecordTrackState(ULONG track, BOOL idle, LONGLONG start);
    LONG IsRecordTrackEnabled(ULONG track, BYTE* idle);
    LONG SetRecordTrackMaxAlignmentDelay(ULONG track, LONGLONG delay);
    LONG GetRecordTrackMaxAlignmentDelay(ULONG track, LONGLONG* delay);
    LONG SetRecordTrackAlignmentDelay(ULONG track, LONGLONG delay);
    LONG GetRecordTrackAlignmentDelay(ULONG track, LONGLONG* delay);
    LONG GetRecordTrackStall(ULONG track, BYTE* stall);
    LONG ClearRecordTrackStall(ULONG track);
    LONG GetRecordTrackAvailableLength(ULONG track, LONG* length);
    LONG GetRecordTrackPosition(ULONG track, LONGLONG* position);

    // ---- outside the period
    // Reports every stall episode begun since the last call. Returns the reports made.
    std::uint32_t DrainReports();

    // ---- state
    std::uint32_t InterruptDivider() const { return divider_; }
    std::int32_t EventIndex() const { return eventIndex_; }
    bool PlayedThisPeriod() const { return played_; }
    // A render-mode period waits for a track to become active.
    bool IsWaitingForTrack() const { return waiting_.load(); }

protected:
    void MarkDone(const QueuedPacket& packet) override;
    void OnPlaybackStall(std::uint32_t track, std::int32_t missing) override;
    void OnRecordStall(std::uint32_t track) override;

private:
    struct StallMark {
        std::atomic<std::uint32_t> episodes{0};  // period's
        std::uint32_t reported = 0;              // the drain's
        std::atomic<std::int32_t> missing{0};
        std::atomic<std::uint32_t> forward{0};
        std::atomic<bool> loops{false};
        bool inStall = false;  // period's
    };
    struct SavedLengths {
        std::atomic<std::int32_t> forward{0};
        std::atomic<std::int32_t> backward{0};
    };

    // Everything the constructor allocates is there.
    bool Ready() const;
    bool CreateInterruptEvent();
    bool AnyTrackActive();
    void Interrupt();
    void ReportThread();
    // Reports to the settings' reporter or the defaults.
    void Log(std::string_view line);
    void Event(DWORD code);

    const HostPlaybackSettings settings_;
    const std::uint32_t playbackChannelCount_;
    const std::uint32_t recordChannelCount_;
    CVNAL_CriticalSection reportLock_{"host playback reports"};

    platform::Event wake_{platform::ResetMode::Auto};
    platform::Event playbackEvent_{platform::ResetMode::Auto};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> inPeriod_{false};
    std::atomic<bool> waiting_{false};  // a render period waits for a track
    bool played_ = false;
    bool skipRecord_ = false;

    std::unique_ptr<platform::NamedEvent> interruptEvent_;
    std::atomic<platform::NamedEvent*> interruptTarget_{nullptr};  // what the period sets
    std::int32_t eventIndex_ = -1;
    std::uint32_t divider_ = 1;
    std::uint32_t periodCounter_ = 0;
    std::unique_ptr<SavedLengths[]> saved_;
    std::unique_ptr<StallMark[]> playbackStalls_;
    std::unique_ptr<StallMark[]> recordStalls_;

    platform::Event reportWake_{platform::ResetMode::Auto};
    std::atomic<bool> reportStop_{false};
    std::thread reporter_;
};

}  // namespace kivo
