#pragma once
// The DSP-card back-end's link to its board's card driver: the driver versions checked on
// open, the track counts, the kernel audio packets handed to the driver as overlapped
// requests that complete through each packet's own event, the host images of the per-track
// state moved to and from the driver in batches, positions and lengths, and the direct-I/O
// exchange with the host.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "platform/devices/device/device.h"
#include "platform/devices/dspcard/trimedia_abi.h"
#include "platform/sync/event.h"
#include "vncommon/channel/kernel_audio_packet.h"

namespace tarn::kernel {

// Answers of the driver interface.
inline constexpr LONG kTmNoDevice = 100;
inline constexpr LONG kTmIoControlFailed = 101;

inline constexpr ULONG kTmMaxPlaybackTracks = 152;
inline constexpr ULONG kTmMaxRecordTracks = 128;
// The lowest driver versions the interface works with (a.b.c.d as a·2^24 + b·2^16 + c·2^8 + d).
inline constexpr DWORD kTmOndRequiredVersion = 0x06040800;
inline constexpr DWORD kPnxRequiredVersion = 0x06000503;
// What the direct-I/O address lists hold, and the samples one buffer half holds.
inline constexpr ULONG kTmDirectIOMaxChannels = 128;
inline constexpr ULONG kTmDirectIOHalfSamples = 8192;

#pragma pack(push, 4)
// What OpenDirectIO and GetDirectIOInfo fill for the host (64 bytes).
struct TMDirectIODescriptor {
    std::uint32_t event;        // the direct-I/O event's manager handle
    std::uint64_t buffers[2];   // each two 32-bit buffer addresses, one per block index
    std::uint32_t block[7];     // the I/O block's words at 84..111; block[0] is the block index
    std::uint32_t extra[4];     // the I/O block's words at 120..135
};
#pragma pack(pop)
static_assert(sizeof(TMDirectIODescriptor) == 64);

// Called on the direct-I/O thread for each block: (user value, input list, output list,
// channel count, the block's word at 88, the four words at 120..135).
using TMDirectIOCallback = void (*)(void* user, const ULONG_PTR* inputs, const ULONG_PTR* outputs,
                                    ULONG channels, ULONG word88, const ULONG* words);

class CTMPlayback {
public:
    struct Settings {
        // How long ApplyTrackFlushes lets the card settle first.
        std::chrono::milliseconds flushSettle{40};
    };

    explicit CTMPlayback(ULONG processingMode);
    CTMPlayback(ULONG processingMode, Settings settings);
    // Stops the direct-I/O thread and cancels the packets still with the driver.
    virtual ~CTMPlayback();
    CTMPlayback(const CTMPlayback&) = delete;
    CTMPlayback& operator=(const CTMPlayback&) = delete;

    // 0; -2 for a driver file missing or too old (reported), -1 when the driver cannot be named,
    // opened or told its rate and board.
    LONG Open(tmmanHandle dsp, ULONG dspNumber);
    void Close();
    bool IsOpen() const { return device_ != nullptr; }

    // The driver's track counts, each bounded by what the host images hold.
    LONG ReadTrackCounts();
    // Track counts the board's boot read from the driver, bounded the same way.
    void SetTrackCounts(ULONG playback, ULONG record);
    ULONG PlaybackTrackCount() const { return playbackTracks_; }
    ULONG RecordTrackCount() const { return recordTracks_; }

    // The board-local track of a host playback track; ERROR_BAD_ARGUMENTS when refused or not
    // below P.
    LONG MapPlaybackTrack(ULONG track) const;

    // Every operation below answers 0, or kTmNoDevice, kTmIoControlFailed or ERROR_BAD_ARGUMENTS;
    // values come back through the pointers, which are left alone on failure.
    LONG QueuePlaybackPacket(__tagTarnKernelAudioPacket* packet);
    LONG QueueRecordPacket(__tagTarnKernelAudioPacket* packet);

    // ---- timing and the board ----------------------------------------------------------------
    LONG SetSamplingRate(ULONG rate, bool dsd64);
    LONG SetDsdFlag(bool dsd64);
    LONG SetFrameSize(ULONG frameSize);
    // Gives the driver the card address of the board I/O block and reads it from then on.
    LONG LinkBoardIoBlock(ULONG cardAddress);
    LONG GetHostSamplePosition(LONGLONG* position) const;
    LONG BoardCall(ULONG word, BYTE value);
    LONG BoardCall();
    LONG GetPCIOverloadCount(ULONG* count);
    LONG GetPCISecondCounter(ULONG* count);
    // The driver's count over 20: the load fraction of the PCI channel.
    LONG GetPCILoad(float* load);
    // 1.0 without a device or when the driver refuses.
    float GetPCILoad();

    // ---- state batches -----------------------------------------------------------------------
    LONG StopPlaybackProcessing();
    LONG StartPlaybackProcessing();
    LONG SetPlaybackTrackState(ULONG track, BYTE enabled, LONGLONG first, LONGLONG second);
    LONG IsPlaybackTrackEnabled(ULONG track, BYTE* enabled);
    LONG SetRecordTrackState(ULONG track, BYTE enabled, LONGLONG first);
    LONG IsRecordTrackEnabled(ULONG track, BYTE* enabled);
    LONG SetRecordTrackMaxAlignmentDelay(ULONG track, LONGLONG delay);
    LONG GetRecordTrackMaxAlignmentDelay(ULONG track, LONGLONG* delay) const;
    LONG SetRecordTrackAlignmentDelay(ULONG track, LONGLONG delay);
    LONG GetRecordTrackAlignmentDelay(ULONG track, LONGLONG* delay) const;
    LONG EnablePlaybackTrackVarispeed(ULONG track, BYTE on);
    LONG IsPlaybackTrackVarispeedEnabled(ULONG track, BYTE* on);
    LONG EnablePlaybackTrackVarispeedFilter(ULONG track, BYTE on);
    LONG IsPlaybackTrackVarispeedFilterEnabled(ULONG track, BYTE* on);

    // ---- flushes, stalls, offsets, switches --------------------------------------------------
    LONG FlushPlaybackTrack(ULONG track);
    LONG FlushRecordTrack(ULONG track);
    LONG ApplyTrackFlushes();
    LONG RefreshStreamStatus();
    LONG AcknowledgeStreamStatus();
    LONG GetPlaybackTrackStall(ULONG track, BYTE* stalled) const;
    LONG GetRecordTrackStall(ULONG track, BYTE* stalled) const;
    LONG ClearPlaybackTrackStall(ULONG track);
    LONG ClearRecordTrackStall(ULONG track);
    LONG SetPlaybackTrackOffset(ULONG track, LONGLONG offset);
    LONG ApplyPlaybackTrackOffsets();
    LONG SetPlaybackTrackPendingSwitch(ULONG track, BYTE pending);
    LONG CommitPlaybackTrackSwitches();

    // ---- per-track controls ------------------------------------------------------------------
    LONG SetPlaybackTrackSpeedRatio(ULONG track, float ratio);
    float GetPlaybackTrackSpeedRatio(ULONG track) const;
    static constexpr float GetVarispeedLimit() { return 8.0f; }
    LONG SetPlaybackTrackScrubQuality(ULONG track, ULONG quality);
    LONG SetScrubQuality(ULONG quality);
    LONG SetPlaybackTrackCacheThreshold(ULONG track, ULONG value);
    LONG SetPlaybackTrackStallThreshold(ULONG track, ULONG value);
    LONG SetPlaybackTrackReverse(ULONG track, BYTE reverse);
    LONG IsPlaybackTrackReversed(ULONG track, BYTE* reversed);

    // ---- positions and lengths ---------------------------------------------------------------
    LONG SetPlaybackTrackPosition(ULONG track, LONGLONG position);
    LONG GetPlaybackTrackPosition(ULONG track, LONGLONG* position);
    LONG GetRecordTrackPosition(ULONG track, LONGLONG* position);
    LONG ComputePlaybackTrackPosition(ULONG track, LONGLONG value, LONGLONG* position);
    LONG PostPlaybackTrackPosition(ULONG track, LONGLONG position);
    LONG PostPlaybackTrackEndPosition(ULONG track, LONGLONG position);
    LONG GetPlaybackTrackPositions(ULONG track, LONGLONG* first, LONGLONG* second);
    LONG GetPlaybackTrackForwardLength(ULONG track, LONG* length);
    LONG GetPlaybackTrackBackwardLength(ULONG track, LONG* length);
    LONG GetRecordTrackAvailableLength(ULONG track, LONG* length);
    // `words`: two 64-bit positions (low word first) and a word.
    LONG AddRecordSegment(ULONG track, const ULONG (&words)[5]);

    // ---- loop play ---------------------------------------------------------------------------
    LONG LockPlaybackTracks();
    LONG UnlockPlaybackTracks();
    LONG EnablePlaybackTrackLoopPlay(ULONG track, BYTE on);
    LONG SetPlaybackTrackLoopStart(ULONG track, LONG first, LONG second);
    LONG SetPlaybackTrackLoopPlayLength(ULONG track, LONG length);
    LONG SetPlaybackTrackLoopPlayNumberOfLoop(ULONG track, LONG loops);
    LONG GetPlaybackTrackLoopCount(ULONG track, BYTE* loops);

    // ---- direct I/O (HRESULTs) ---------------------------------------------------------------
    // Stores both; a callback starts the direct-I/O thread when none runs.
    HRESULT SetDirectIOCallback(TMDirectIOCallback callback, void* user);
    HRESULT OpenDirectIO(TMDirectIODescriptor* descriptor);
    HRESULT GetDirectIOInfo(TMDirectIODescriptor* descriptor);
    HRESULT CloseDirectIO(TMDirectIODescriptor* descriptor);
    HRESULT SignalDirectIOInput(TMDirectIODescriptor* descriptor);
    HRESULT SignalDirectIOOutput(TMDirectIODescriptor* descriptor);
    bool DirectIORunning() const { return directIORunning_.load(); }
    // What the driver signals when a direct-I/O block is ready ("E_TM_DIO<n>").
    platform::Event& DirectIOBlockEvent() { return directIOEvent_; }
    // Blocks the direct-I/O thread skipped because the card described them out of bounds.
    ULONG SkippedDirectIOBlocks() const { return skippedBlocks_.load(); }

private:
    struct Request {
        platform::devices::Overlapped overlapped;
        std::shared_ptr<platform::Event> event;
    };
    // A lock taken by one call and given back by a later one, perhaps on another thread.
    class Gate {
    public:
        void Enter();
        void Leave();

    private:
        std::mutex lock_;
        std::condition_variable free_;
        bool held_ = false;
    };
    LONG Control(DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength);
    template <class T>
    LONG SendImage(DWORD code, const std::vector<T>& image);
    LONG ReadImage(DWORD code, std::vector<BYTE>& image);
    LONG ReadDriverFlags();
    LONG DriverFlag(DWORD read, LONG local, BYTE* out);
    LONG QueuePacket(DWORD code, __tagTarnKernelAudioPacket* packet, DWORD length);
    void ReapRequests();
    LONG TrackValue(DWORD code, ULONG local, void* out, DWORD outLength);
    LONG RecordTrack(ULONG track) const;
    std::byte* IoBlock() const;
    void ReadBlockWords(TMDirectIODescriptor& descriptor) const;
    void AcknowledgeOutputBlock();
    void StopDirectIO();
    void DirectIOThread();

    ULONG mode_;
    Settings settings_;
    std::unique_ptr<platform::devices::DeviceFile> device_;
    tmmanHandle dsp_ = 0;
    ULONG dspNumber_ = 0;
    std::uint32_t cardOffset_ = 0;
    tmmanDSPInfo info_{};
    ULONG playbackTracks_ = kTmMaxPlaybackTracks;
    ULONG recordTracks_ = kTmMaxRecordTracks;
    ULONG samplingRate_ = 48000;
    ULONG frameSize_ = 64;
    bool dsd64_ = false;

    // The board I/O block, mapped from card memory when linked.
    std::byte* cardMemory_ = nullptr;
    std::atomic<std::byte*> ioBlock_{nullptr};
    ULONG ioBlockAddress_ = 0;

    // The host images, locked per board: setters from studio threads meet the driver's batches.
    // Never held over an I/O control.
    mutable std::mutex imageLock_;
    std::vector<BYTE> enabled_ = std::vector<BYTE>(kTmMaxPlaybackTracks, 1);
    std::vector<LONGLONG> firstPosition_ = std::vector<LONGLONG>(kTmMaxPlaybackTracks, 0);
    std::vector<LONGLONG> secondPosition_ = std::vector<LONGLONG>(kTmMaxPlaybackTracks, 0);
    std::vector<BYTE> varispeed_ = std::vector<BYTE>(kTmMaxPlaybackTracks, 0);
    std::vector<BYTE> filter_ = std::vector<BYTE>(kTmMaxPlaybackTracks, 1);
    std::vector<BYTE> stall_ = std::vector<BYTE>(kTmMaxPlaybackTracks, 0);
    std::vector<BYTE> flush_ = std::vector<BYTE>(kTmMaxPlaybackTracks, 0);
    std::vector<BYTE> pendingSwitch_ = std::vector<BYTE>(kTmMaxPlaybackTracks, 0);
    std::vector<BYTE> reverse_ = std::vector<BYTE>(kTmMaxPlaybackTracks, 0);
    std::vector<LONGLONG> offset_ = std::vector<LONGLONG>(kTmMaxPlaybackTracks, 0);
    std::vector<float> speedRatio_ = std::vector<float>(kTmMaxPlaybackTracks, 0.0f);
    std::vector<BYTE> loopPlay_ = std::vector<BYTE>(kTmMaxPlaybackTracks, 0);
    std::vector<std::int32_t> loopStart_ = std::vector<std::int32_t>(2 * kTmMaxPlaybackTracks, 0);
    std::vector<std::int32_t> loopLength_ = std::vector<std::int32_t>(kTmMaxPlaybackTracks, 5120);
    std::vector<std::int32_t> loops_ = std::vector<std::int32_t>(kTmMaxPlaybackTracks, 0);
    std::vector<BYTE> recordEnabled_ = std::vector<BYTE>(kTmMaxRecordTracks, 1);
    std::vector<LONGLONG> recordFirst_ = std::vector<LONGLONG>(kTmMaxRecordTracks, 0);
    std::vector<LONGLONG> maxAlignment_ = std::vector<LONGLONG>(kTmMaxRecordTracks, 0);
    std::vector<LONGLONG> alignment_ = std::vector<LONGLONG>(kTmMaxRecordTracks, 0);
    std::vector<BYTE> recordStall_ = std::vector<BYTE>(kTmMaxRecordTracks, 0);
    std::vector<BYTE> recordFlush_ = std::vector<BYTE>(kTmMaxRecordTracks, 0);

    Gate stateLock_;
    Gate loopLock_;

    std::mutex requestLock_;
    std::list<Request> requests_;

    // Direct I/O.
    platform::Event directIOEvent_{platform::ResetMode::Auto};
    tmmanHandle directIOHandle_ = 0;
    bool directIOEventMade_ = false;
    std::mutex callbackLock_;
    TMDirectIOCallback callback_ = nullptr;
    void* callbackUser_ = nullptr;
    std::mutex threadLock_;
    std::thread directIOThread_;
    std::atomic<bool> directIORunning_{false};
    std::atomic<ULONG> skippedBlocks_{0};
    std::uint64_t mappedBuffers_[2] = {0, 0};
};

}  // namespace tarn::kernel
